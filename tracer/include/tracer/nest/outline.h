// Outlines of nesting and the small geometric services on them: growing an
// outline outward with round joins (the clearance outlines and footprints),
// moving it, and listing the edges that come near a box (the broad phase of
// collision tests).
//
// An Outline is a list of shapes; a shape is its outer contour followed by its
// holes; a contour is a list of points in px, closed implicitly.
#pragma once

#include <limits>
#include <vector>

#include "tracer/polygon.h"

namespace tracer {

using Outline = PolygonSet;

using OutlineBox = PointBounds;

OutlineBox outline_bounds(const Outline& outline);

// One edge near a query box: its box, its end points and its length.
struct EdgeEntry {
    double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;
    double x0 = 0.0, y0 = 0.0;
    double x1 = 0.0, y1 = 0.0;
    double length = 0.0;
    friend bool operator==(const EdgeEntry&, const EdgeEntry&) = default;
};

// The angular step of round joins for a growth by d px:
// sqrt(0.16 / max(|d|, 0.02)) clamped to 0.005 .. 0.3 radians.
double nest_arc_step(double d);

// The shapes grown by `distance` px (outer contours and holes alike), with
// round joins. A set whose edges mostly share one direction is first turned so
// that direction lies along an axis and turned back after, so its long
// straight edges stay straight on the integer grid. Coordinates must be finite.
Outline offset_outline(const Outline& shapes, double distance);

// Every point moved by (x, y).
Outline place_outlines(const Outline& shapes, double x, double y);

// The edges (closing edges included) whose box meets `box` widened by 1e-4 on
// every side, in walk order; edges of length 1e-12 or less are left out.
std::vector<EdgeEntry> collect_edges_in_box(const Outline& shapes, const OutlineBox& box);

} // namespace tracer
