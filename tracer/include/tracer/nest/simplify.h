// Thinning of outlines (Ramer-Douglas-Peucker at 0.25 px) and growth that
// keeps the grown outline small: detailed outlines are thinned before or after
// growing, and a thinned outline is grown a little further so that it still
// holds the exact one.
#pragma once

#include "tracer/nest/outline.h"

namespace tracer {

inline constexpr double kSimplifyTolerance = 0.25;
inline constexpr std::size_t kSimplifyBeforeGrowing = 3000;

// Contours of fewer than 8 points are returned unchanged.
Polyline simplify_ring(const Polyline& contour);

// Every contour thinned; contours left with fewer than 3 points and shapes
// left without contours are dropped.
Outline simplify_outline(const Outline& outline);

// Grows like offset_outline; an outline of more than 3000 points that thins
// to at most half is thinned first and grown by d + 0.28, any other result is
// tidied after growing.
Outline offset_outline_simplified(const Outline& outline, double d);

// A grown outline replaced by its thinned form grown by 0.28 when thinning
// keeps at most half of its points.
Outline tidy_offset_outline(const Outline& grown);

// Points of all contours of all shapes.
std::size_t outline_points(const Outline& outline);

} // namespace tracer
