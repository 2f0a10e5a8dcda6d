// Growth through the cut lines' offsetting about a local origin: the polygon
// layer fits its integer grid to the largest coordinate, so shapes far from
// the origin would lose the resolution that the spacing rules need.
#pragma once

#include "tracer/cutline.h"
#include "tracer/nest/outline.h"

namespace tracer::nest {

Outline grow_locally(const Outline& shapes, const OffsetStyle& style);

} // namespace tracer::nest
