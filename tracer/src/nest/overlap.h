// Whether two outlines share interior area (touching boundaries do not count).
#pragma once

#include "tracer/nest/outline.h"

namespace tracer::nest {

// The boxes are the outlines' bounds and must overlap strictly.
bool outlines_overlap(const Outline& a, const OutlineBox& box_a, const Outline& b, const OutlineBox& box_b);

} // namespace tracer::nest
