kl_tracer_area(segment DEPS tracer_scene LIBS Threads::Threads)
