kl_tracer_area(topology DEPS tracer_scene LIBS Threads::Threads)
