kl_tracer_area(export DEPS tracer_scene LIBS)
