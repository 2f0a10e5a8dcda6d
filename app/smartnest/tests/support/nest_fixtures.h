// Small layouts and states for the controller's tests.
#pragma once

#include "smartnest/smartnest_state.h"

#include <vector>

namespace kl::test {

// A layout of the given length whose media are the millimetre values in pixels.
inline tracer::NestLayout layout_with_length(double length_px, const Media& media = Media{},
                                             std::vector<tracer::NestInstance> instances = {})
{
    tracer::NestLayout layout;
    layout.length = length_px;
    layout.media.width = media.width * kPixelsPerMillimetre;
    layout.media.left_margin = media.left * kPixelsPerMillimetre;
    layout.media.right_margin = media.right * kPixelsPerMillimetre;
    layout.media.end_margin = media.margin * kPixelsPerMillimetre;
    layout.media.spacing = media.gap * kPixelsPerMillimetre;
    layout.instances = std::move(instances);
    return layout;
}

} // namespace kl::test
