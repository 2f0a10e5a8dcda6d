# Bleed: edge wedges merged per paint and cut to each sticker's bleed region.
kl_tracer_area(bleed DEPS tracer_scene tracer_geometry tracer_cut)
