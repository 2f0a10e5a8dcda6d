kl_tracer_area(fit DEPS tracer_scene)
