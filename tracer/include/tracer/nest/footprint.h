// Footprint geometry of a design: paths checked and filled, the area a stroke
// covers, unions, areas, the convex hull and its bounded form, and the reserve
// that cut-line strokes need. Everything is an Outline in px at 96 per inch;
// every overlay uses the non-zero fill rule.
#pragma once

#include <vector>

#include "tracer/error.h"
#include "tracer/nest/outline.h"
#include "tracer/polygon.h"
#include "tracer/scene.h"

namespace tracer {

// Limits of a path that nesting accepts.
inline constexpr std::size_t kNestMaxSegments = 10000;
inline constexpr double kNestMaxCoordinate = 1e6;
inline constexpr std::size_t kNestMaxFlatPoints = 20000;
inline constexpr std::size_t kNestHullCorners = 512;

// Each path (closed implicitly) filled on its own, flattened at 0.02 px, plus
// the grown control box of every cubic whose control points project beyond
// its chord; all united. Refuses a path over 10,000 segments, with a
// coordinate that is not finite or beyond 1e6, or of more than 20,000
// flattened points, with the sentence for the user.
Result<Outline> check_path_complexity(const std::vector<ScenePath>& paths);

// The area a stroke of width 2h covers: the filled paths grown by h + 0.04, a
// round-joined band of that half width along every path (as a closed ring) and,
// with `miter`, the spikes of mitred corners up to a miter ratio of 10.01.
Result<Outline> stroke_footprint(const std::vector<ScenePath>& paths, double h, bool miter);

// The union of all, in balanced pairwise passes; empty outlines are skipped.
Outline union_outline_list(std::vector<Outline> outlines);
Outline union_outlines(const Outline& a, const Outline& b);

// One four-point contour: min, (max.x, min.y), max, (min.x, max.y).
Outline rect_outline(Point min, Point max);

// Sum over shapes of |sum of the signed shoelace areas of its contours|.
double outline_area(const Outline& outline);

// A convex contour of more than 512 points replaced by the 512-gon of its
// support lines, standing 0.01 px clear of it.
Polyline limit_hull_vertices(const Polyline& hull);

// The largest |width| / 2 (times 10 for mitred joins) over the stroked cut
// layers; 0 without strokes. Widths that are not numbers are ignored.
double cut_stroke_reserve(const std::vector<CutLayer>& layers);

// A polyline stroked as a closed ring: every edge a band of half width `half`,
// every corner joined round (steps of `step` radians) or, with step 0, bevelled.
Outline stroke_closed_ring(const Polyline& ring, double half, double step);

// The subject-only overlay (non-zero rule): overlaps resolved, contours oriented.
Outline clean_outline(const std::vector<Polyline>& contours);

} // namespace tracer
