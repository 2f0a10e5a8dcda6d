# Nesting: media, layouts and their validation, outline geometry and the
# footprint of a design, on the polygon layer and the cut lines' offsetting;
# the prepared PDF of a design is read and flattened through the import area's
# PDF helpers (qpdf).
kl_tracer_area(nest DEPS tracer_scene tracer_geometry tracer_cut tracer_export tracer_import)
# The sample EPS artwork of the grouped benchmark fixtures (data/nest_samples)
# is read from beside the program; packaging/ puts it there.
