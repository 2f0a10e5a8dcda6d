// Whether two outlines share interior area (touching boundaries do not count).
#pragma once

#include "tracer/nest/outline.h"

#include <vector>

namespace tracer::nest {

// The boxes are the outlines' bounds and must overlap strictly.
bool outlines_overlap(const Outline& a, const OutlineBox& box_a, const Outline& b, const OutlineBox& box_b);

// The exact test: the intersection, computed about `origin` so the integer
// grid stays fine, has area.
bool intersection_has_area(const Outline& a, const Outline& b, Point origin);

// The first point of every contour of the outline that has one, in order.
std::vector<Point> first_points(const Outline& o);

} // namespace tracer::nest
