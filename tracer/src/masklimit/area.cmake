# A traced scene limited to a mask drawn over the image.
kl_tracer_area(masklimit DEPS tracer_scenebuild tracer_geometry)
