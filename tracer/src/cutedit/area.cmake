# Cut-line editing: the edit record and the straightening geometry.
kl_tracer_area(cutedit DEPS tracer_scene tracer_geometry)
