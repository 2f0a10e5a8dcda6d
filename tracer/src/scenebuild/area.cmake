# Scene building, background detection and the outline of kept regions.
kl_tracer_area(scenebuild DEPS tracer_scene tracer_topology tracer_fit tracer_geometry)
