# Mask to cut shape: runs the trace pipeline and the outline of kept regions.
kl_tracer_area(maskcut DEPS tracer_scene tracer_trace tracer_scenebuild)
