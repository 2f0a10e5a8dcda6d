// Thinning of outlines (Ramer-Douglas-Peucker at 0.25 px) and growth that
// keeps the grown outline small: detailed outlines are thinned before or after
// growing. The thinned chords are moved out past the points they drop, so the
// thinned outline holds the exact one without standing off it where it runs
// straight; where that cannot be done cleanly, the plain thinning is grown a
// little further instead.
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
// to at most half is thinned first (and grown by d + 0.28 when the chords
// could not be moved out), any other result is tidied after growing.
Outline offset_outline_simplified(const Outline& outline, double d);

// When thinning keeps at most half of a grown outline's points: the outline
// replaced by its thinned form moved out to hold it (or, failing that, the
// plain thinned form grown by 0.28).
Outline tidy_offset_outline(const Outline& grown);

// Points of all contours of all shapes.
std::size_t outline_points(const Outline& outline);

} // namespace tracer
