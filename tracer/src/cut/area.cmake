kl_tracer_area(cut DEPS tracer_scene tracer_geometry tracer_fit)
