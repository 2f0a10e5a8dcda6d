kl_tracer_area(trace DEPS tracer_scene tracer_segment)
