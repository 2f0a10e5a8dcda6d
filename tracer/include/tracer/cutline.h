// Cut lines: the polygon core under them (preparing the design outline as
// oriented rings, offsetting with round, miter or bevel corners, gap closing),
// the offset cut lines with their notes for the user, smoothing of a cut line,
// and the one outline around a whole design.
//
// Everything is in scene px unless a name says mm. Outer rings have positive
// signed area (shoelace with y down), hole rings negative. Non-finite or
// degenerate rings (two points or fewer) are dropped, never passed on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tracer/cut_outline.h"
#include "tracer/polygon.h"
#include "tracer/scene.h"

namespace tracer {

// ---- polygon preparation and offsetting ----

struct PreparedPolygons {
    std::vector<Polyline> outer_rings;
    std::vector<Polyline> inner_rings;
    PolygonSet polygons; // one per outer ring: the ring, then the holes assigned to it
    friend bool operator==(const PreparedPolygons&, const PreparedPolygons&) = default;
};

// Round corners step by `angle` radians; a miter whose corner angle is below
// `angle` radians is cut off as a bevel; a bevel takes no parameter.
struct CutJoin {
    enum class Kind : std::uint8_t { Round, Miter, Bevel };
    Kind kind = Kind::Round;
    double angle = 0.3;

    static CutJoin round(double step) { return {Kind::Round, step}; }
    static CutJoin miter(double limit) { return {Kind::Miter, limit}; }
    static CutJoin bevel() { return {Kind::Bevel, 0.0}; }
    friend bool operator==(const CutJoin&, const CutJoin&) = default;
};

// Positive offsets grow the area, negative ones shrink it; outer_offset moves
// outer rings, inner_offset hole rings.
struct OffsetStyle {
    CutJoin join;
    double outer_offset = 0.0;
    double inner_offset = 0.0;
    friend bool operator==(const OffsetStyle&, const OffsetStyle&) = default;
};

// 2 asin(1/4): the corner angle at which a miter reaches 4 times the offset.
inline constexpr double kMiterLimitAngle = 0.505360510284157;

struct ClosedGaps {
    PolygonSet closed;
    PolygonSet grown;
};

// Even-odd crossing test; an empty ring contains nothing.
bool point_in_ring(Point point, const Polyline& ring);

// clamp(sqrt(0.16 / |d|), 0.005, 0.3) radians; 0.3 when d is 0.
double round_join_step(double d);

PreparedPolygons prepare_cut_polygons(const CutOutline& outline, bool with_holes);

// The offset area. The set is first turned so that its dominant edge direction
// lies along an axis, and turned back after, so long straight edges stay straight.
PolygonSet offset_polygons(const PolygonSet& polygons, const OffsetStyle& style);

// The same, in halves joined again when the set holds more than point_limit points.
PolygonSet offset_polygons_split(const PolygonSet& polygons, const OffsetStyle& style,
                                 std::uint64_t point_limit);

// Grow by radius, drop holes unless kept, shrink back, unite with the input.
ClosedGaps close_gaps(const PolygonSet& polygons, double radius, bool keep_holes);

// Every point turned about centre: x' = cx + dx cos - dy sin, y' = cy + dy cos + dx sin.
PolygonSet rotate_polygons(const PolygonSet& polygons, Point centre, double cos, double sin);

// The boolean intersection under the nonzero rule.
PolygonSet intersect_polygons(const PolygonSet& subject, const PolygonSet& clip);

// ---- offset cut lines ----

struct OffsetCutResult {
    std::vector<ScenePath> outlines; // outer cut lines
    std::vector<ScenePath> holes;    // cut lines of holes and enclosed gaps
    std::vector<std::string> messages;
    friend bool operator==(const OffsetCutResult&, const OffsetCutResult&) = default;
};

inline constexpr std::uint64_t kCutPointLimit = 120000;

// corner_style 0 round, 1 miter, anything else bevel.
OffsetCutResult offset_cut_lines(const CutOutline& outline, bool with_holes, double distance_mm,
                                 double px_per_mm, std::uint8_t corner_style,
                                 std::uint64_t point_limit);

// ---- smoothing ----

// Smooths a closed cut line over distance d px, keeping corners sharper than
// corner_angle degrees where they are and compensating the shrink of smoothing.
ScenePath smooth_cut_path(const ScenePath& path, double d, double corner_angle);

// ---- one outline around the design ----

// join: the join distance in mm times the document's scale factor.
CutOutline build_cut_lines(const CutOutline& outline, double join, bool with_holes);

} // namespace tracer
