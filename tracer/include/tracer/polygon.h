// The polygon layer: boolean operations and offsetting on rings of float px
// points. Every cut-line, bleed and nesting operation reaches the clipping
// engine through these functions and nothing else.
//
// Rings are Polylines taken as closed (the last point joins the first, never
// repeated). A Polygon is its outer ring followed by its holes; a PolygonSet
// holds polygons that do not overlap. Results are deterministic: outer rings
// have positive signed area (shoelace with y down), holes negative, each hole
// grouped under the smallest outer ring that encloses it, islands inside a
// hole as polygons of their own after their parent. Rings of results have at
// least three points.
//
// Coordinates are scaled per call onto the engine's integer grid by a power of
// two fitted to the bounds of all input points, so the round trip is exact up
// to that grid (about 2^-29 of the largest coordinate).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "tracer/error.h"
#include "tracer/flatten.h"
#include "tracer/topology.h"

namespace tracer {

using Polygon = std::vector<Polyline>;
using PolygonSet = std::vector<Polygon>;

// Positive: only where rings of positive signed area outnumber those of
// negative area (the winding number is above zero), as raw offset contours
// are united.
enum class FillRule { EvenOdd, NonZero, Positive };

// The area covered by the rings under the rule: overlaps resolved, the rings
// made into clean polygons.
Result<PolygonSet> polygon_union(const std::vector<Polyline>& subject, FillRule rule);

// The union of many rings that meet along shared edges, as the shapes of a
// trace tile the picture. Every edge met once in each direction is dropped
// before the engine runs: that leaves the winding number, and so the covered
// area under any rule, as it was, and spares the engine joining thousands of
// common edges one by one. `extent` fixes the grid (as if it were the largest
// coordinate, at least the rings' own largest), so rings that earlier calls
// with the same extent produced lie on this call's grid exactly and their
// shared edges meet point for point; zero fits the grid to the rings.
Result<PolygonSet> polygon_union_shared_edges(const std::vector<Polyline>& subject, FillRule rule,
                                              double extent = 0.0);

// The same, asking `stopped` (possibly from worker threads) for every block of
// rings and edges: empty when it said yes. On a photo this union takes
// seconds, nearly all of it before the engine runs.
Result<std::optional<PolygonSet>> polygon_union_shared_edges(const std::vector<Polyline>& subject, FillRule rule,
                                                             double extent, const StopProbe& stopped);

// Rings on the grid that `extent` fixes (see polygon_union_shared_edges), held
// in one block a shape rather than one a ring, for the hundreds of thousands
// of shapes that a large union gathers before it runs. Neighbouring points of
// a ring lie close, so each is held as its step from the one before, in as few
// bytes as the step needs: about 6 bytes a point where floats take 16.
class PackedRings {
public:
    PackedRings() = default;
    // None when a point lies off the grid (put on its nearest grid point instead
    // when `rounded`), or past the grid's reach, where a union given `extent`
    // would fit a coarser grid than this.
    static std::optional<PackedRings> pack(const std::vector<Polyline>& rings, double extent, bool rounded);
    // The rings again; the points exactly as packed when they lay on the grid.
    std::vector<Polyline> unpack() const;
    bool empty() const { return data_.empty(); }
    std::size_t points() const { return points_; }
    // Where the rings start: the first at 0, the next where the one before
    // ends, the last ending at end().
    std::size_t end() const { return data_.size(); }
    // The point count of the ring that starts at `at`.
    std::size_t ring_points(std::size_t at) const { return next(at); }
    // f(x, y) for each point of the ring that starts at `at`, as integers =
    // round(value * 2^exponent); gives where the next ring starts.
    template <class F>
    std::size_t each_point(std::size_t at, const F& f) const
    {
        const std::uint32_t n = next(at);
        std::uint32_t x = 0, y = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            x += step(next(at));
            y += step(next(at));
            f(std::int32_t(x), std::int32_t(y));
        }
        return at;
    }
    int exponent() const { return exponent_; }

private:
    // A number of 7 bits a byte, low bits first, the top bit set while more follow.
    std::uint32_t next(std::size_t& at) const
    {
        std::uint32_t v = 0;
        for (int shift = 0;; shift += 7) {
            const std::uint8_t byte = data_[at++];
            v |= std::uint32_t(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return v;
        }
    }
    // A step of either sign from its number: 0, -1, 1, -2, ... as 0, 1, 2, 3, ...
    static std::uint32_t step(std::uint32_t v) { return (v >> 1) ^ (0u - (v & 1)); }

    // Per ring: its point count, then for each point its steps in x and y from
    // the point before (the first from 0, 0).
    std::vector<std::uint8_t> data_;
    std::uint32_t rings_ = 0;
    std::uint32_t points_ = 0;
    int exponent_ = 0;
};

// The nonzero union of the rings as rings alone, outer rings with positive
// area and holes with negative, not grouped into polygons; on the grid fitted
// to `extent` (see above). A large set is resolved tile by tile on the workers,
// and only the rings that reach a tile's edge are united once more, so no run
// of the engine sweeps the whole page (a drawing of thousands of crossing lines
// takes seconds in one run). `stopped` is asked for every tile: empty when it
// said yes.
Result<std::optional<std::vector<Polyline>>> polygon_union_rings(std::vector<Polyline> subject, double extent,
                                                                 const StopProbe& stopped);

// The same over the rings of packed shapes, all packed with this `extent`; each
// shape is let go once every tile it reaches has taken its rings.
Result<std::optional<std::vector<Polyline>>> polygon_union_rings(std::vector<PackedRings> shapes, double extent,
                                                                 const StopProbe& stopped);

// Which of the shapes lie wholly inside the others, by a cheap test on a grid of
// cells over them all: a shape is inside when every cell its bounding box meets
// lies wholly inside larger shapes ranked before it, largest box first. No shape's
// rings are to wind below zero (outer rings positive, holes negative, as a
// union gives them); then dropping the shapes marked 1 leaves the nonzero union
// of all as it was; where a shape is found winding below zero, none is marked.
// The same on any number of threads. `stopped` is asked now and then: empty
// when it said yes.
std::optional<std::vector<std::uint8_t>> shapes_inside_others(const std::vector<std::vector<Polyline>>& shapes,
                                                              const StopProbe& stopped);
std::optional<std::vector<std::uint8_t>> shapes_inside_others(const std::vector<PackedRings>& shapes,
                                                              const StopProbe& stopped);

// polygon_union on the grid fitted to `extent` (see above): results of
// separate calls with one extent share a grid.
Result<PolygonSet> polygon_union_on_grid(const std::vector<Polyline>& subject, FillRule rule, double extent);

// Subject minus clip, the rule applying to both.
Result<PolygonSet> polygon_difference(const std::vector<Polyline>& subject,
                                      const std::vector<Polyline>& clip, FillRule rule);

// Monotone chain; collinear points dropped. Fewer than 2 points are returned
// as they are; 2 or fewer distinct points sorted without repeats.
std::vector<Point> convex_hull(std::vector<Point> points);

// The part of the subject inside the clip, the rule applying to both.
Result<PolygonSet> polygon_intersection(const std::vector<Polyline>& subject,
                                        const std::vector<Polyline>& clip, FillRule rule);

// Corner joins of an offset. Round: arcs within `arc_tolerance` px of the true
// arc. Miter: corners cut off square once the miter would reach past
// `miter_limit` times the distance. Square: every convex corner squared off at
// the offset distance.
struct OffsetJoin {
    enum class Kind { Round, Miter, Square };
    Kind kind = Kind::Round;
    double arc_tolerance = 0.25;
    double miter_limit = 2.0;

    static OffsetJoin round(double arc_tolerance) { return {Kind::Round, arc_tolerance, 2.0}; }
    static OffsetJoin miter(double limit) { return {Kind::Miter, 0.25, limit}; }
    static OffsetJoin square() { return {Kind::Square, 0.25, 2.0}; }
};

// The rings, taken as one area under the nonzero rule (hole rings oriented
// against their outer ring), grown by `delta` px (negative shrinks).
Result<PolygonSet> offset_rings(const std::vector<Polyline>& rings, double delta, OffsetJoin join);

// The area a line `width` px wide covers along each of `lines`, a line whose
// `closed` flag is set joined back to its start, with round joins and ends
// within `arc_tolerance` px of the true arcs. A line of one point is a dot.
Result<PolygonSet> stroke_area(const std::vector<Polyline>& lines, const std::vector<bool>& closed, double width,
                               double arc_tolerance);

// How a stroke's lines meet and end, as PDF and PostScript print them. A miter
// joint whose tip lies farther from the corner than `miter_limit` times half the
// width is cut off; the area cuts it square at half the width past the corner,
// which holds the printed bevel, and takes limits below 2 as 2. A bevel joint is
// held the same way. Arcs are within `arc_tolerance` px of the true arcs.
struct StrokeStyle {
    enum class Join { Round, Miter, Bevel };
    enum class Cap { Butt, Round, Square };
    Join join = Join::Round;
    Cap cap = Cap::Round;
    double miter_limit = 10.0;
    double arc_tolerance = 0.25;
};

// The area a line `width` px wide covers along each of `lines` with the style's
// joins and ends. A closed line has no ends; one of two distinct points doubles
// back on itself, so its ends are its joins (round, or cut flat). A line that
// stays on one point prints a dot for round ends, a square for square ones and
// nothing for butt ends.
Result<PolygonSet> stroke_area(const std::vector<Polyline>& lines, const std::vector<bool>& closed, double width,
                               const StrokeStyle& style);

// The same area as rings alone (outer rings positive, holes negative, not
// grouped into polygons), on the grid fitted to `extent` (see
// polygon_union_shared_edges) or to the lines and their reach if that is larger.
// A long line is offset a few hundred segments at a time on the workers, pieces
// that share a segment so that every joint is whole in one of them, and the
// pieces are united tile by tile: the work grows with the line, not with the
// times it crosses itself. `stopped` is asked for every piece and every tile:
// empty when it said yes.
Result<std::optional<std::vector<Polyline>>> stroke_rings(const std::vector<Polyline>& lines,
                                                          const std::vector<bool>& closed, double width,
                                                          const StrokeStyle& style, double extent,
                                                          const StopProbe& stopped);

// Every ring of the set in order, outer rings before their holes: the input
// form of the operations above.
std::vector<Polyline> rings_of(const PolygonSet& polygons);

// The signed shoelace area, positive for outer rings of results.
double signed_ring_area(const Polyline& ring);
// The sum of the rings' signed areas: for a result, the area it covers (holes
// counted negative).
double signed_area(const PolygonSet& polygons);

// Bounds of points; points whose coordinate is not a number are ignored on
// that axis. An empty box has min > max (infinities).
struct PointBounds {
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = std::numeric_limits<double>::infinity();
    double max_x = -std::numeric_limits<double>::infinity();
    double max_y = -std::numeric_limits<double>::infinity();

    void add(Point p)
    {
        if (!std::isnan(p.x)) {
            min_x = std::min(min_x, p.x);
            max_x = std::max(max_x, p.x);
        }
        if (!std::isnan(p.y)) {
            min_y = std::min(min_y, p.y);
            max_y = std::max(max_y, p.y);
        }
    }
    bool empty() const { return !(min_x <= max_x) || !(min_y <= max_y); }
    friend bool operator==(const PointBounds&, const PointBounds&) = default;
};

PointBounds bounds_of(const Polygon& polygon);
PointBounds bounds_of(const PolygonSet& polygons);

// Scene paths and polygons. A ring whose points are not all finite is
// degenerate geometry and is dropped, like a ring of two points or fewer.

// The paths flattened at kFlattenContour, rings of more than two points kept,
// made into clean polygons under the even-odd rule: a path inside another
// becomes a hole, two copies of one path cancel.
PolygonSet paths_to_polygons(const std::vector<ScenePath>& paths);

// One straight-line path per ring of three or more points, outer ring of each
// polygon first; the closing edge is implied, never written as a segment.
std::vector<ScenePath> polygons_to_paths(const PolygonSet& polygons);

// The part of the area of `paths` inside the area of `clip` (each area as
// paths_to_polygons makes it, then intersected under the nonzero rule).
std::vector<ScenePath> intersect_path_areas(const std::vector<ScenePath>& paths,
                                            const std::vector<ScenePath>& clip);

} // namespace tracer
