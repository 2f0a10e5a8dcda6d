# Nest search: a parallel, time-budgeted search for shorter layouts on top of
# the nesting engine's placement primitives and validation.
kl_tracer_area(nestsearch DEPS tracer_nest)
