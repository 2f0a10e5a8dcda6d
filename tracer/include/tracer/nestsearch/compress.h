// Strip compression by overlap minimisation: the best layout's strip is shortened
// a little, the units that no longer fit are pushed inside, and the overlaps are
// then removed by moving one unit at a time to the position and rotation of least
// weighted overlap, the weight of a pair growing while it keeps overlapping. A
// layout without overlap at the shorter length is sent and shortened again; a
// failed attempt returns to the last layout without overlap with a smaller step.
#pragma once
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>
#include "tracer/nestsearch/collision.h"
#include "tracer/nestsearch/model.h"

namespace tracer {

// Interior points of a form, spread evenly over its clearance outline: counting
// those of one unit inside another estimates how much the two overlap.
std::vector<Point> interior_samples(const RotatedForm& form, std::size_t wanted);

// Whether a point lies inside the outline (even-odd over all its rings).
bool outline_contains(const Outline& outline, Point p);

struct Circle {
    double x = 0.0, y = 0.0, r = 0.0;
};

// The distance from the point to the outline's boundary; once an edge comes within
// `floor`, the search stops and gives that edge's distance, no more than `floor`.
double boundary_distance(const Outline& outline, Point p, double floor = 0.0);

// A few circles inside a form's clearance outline, the widest first, spread so
// that narrow parts get their own: circles of two units that overlap prove that
// the units overlap, and their depth ranks how much.
std::vector<Circle> inscribed_circles(const RotatedForm& form);

// A form's circles packed for the overlap sum: single precision, relative to the
// centre of the form's box so that the values stay small, padded to whole groups
// of four with circles far away that reach nothing. The circles are ordered along
// the box's longer side, so that the four of a group lie close together and a
// group whose box a circle cannot reach is skipped whole.
struct CircleSet {
    std::vector<float> x, y, r;
    // Per group of four, real circles only; padded to a multiple of four groups with
    // boxes that meet nothing, so that groups are always tested four at a time.
    std::vector<float> group_min_x, group_min_y, group_max_x, group_max_y;
    std::size_t groups = 0; // real groups, before the padding
    std::vector<std::uint32_t> widest; // the real circles, widest first: deep overlaps show, and a sum stops, soonest
    // The real circles again in that order, widened to double so that the box test
    // of a circle against the other set's box runs two at a time exactly as one at a
    // time; padded to an even count with a circle that reaches nothing.
    std::vector<double> wide_x, wide_y, wide_r;
    std::size_t count = 0; // real circles, before the padding
    double origin_x = 0.0, origin_y = 0.0;
    double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0; // box of the real circles, in the set's frame
};

CircleSet pack_circles(const RotatedForm& form, const std::vector<Circle>& circles);

// Summed depth by which the circles of two forms, offset to `at_a` and `at_b`,
// overlap; summing may stop once it reaches `limit`.
double circle_penetration(const CircleSet& a, Point at_a, const CircleSet& b, Point at_b,
                          double limit = std::numeric_limits<double>::infinity());

// How deep the form moved by (x, y) and the placed item overlap where their rims
// meet: the deepest vertex of either outline inside the other, measured to the
// other's boundary; zero when no vertex lies inside.
double sliver_depth(const RotatedForm& form, double x, double y, const PlacedItem& placed);

// An outline's edges bucketed by bands across its height: a point's inside test
// and its distance to the boundary look at the edges of the bands near it, not at
// every edge. Each edge is kept from ring[i] to ring[i - 1], in the outline's frame.
struct EdgeBands {
    struct Edge {
        double x0, y0, x1, y1;
    };
    double min_y = 0.0, max_y = 0.0, height = 0.0; // height of a band
    std::vector<std::uint32_t> start;              // per band, its first edge; one more at the end
    std::vector<Edge> edges;
    // A grid over the outline's box that settles the inside test of most points:
    // per cell, whether all of it lies outside or inside, or an edge comes near it
    // and a point there is tested against the edges. Empty for a flat outline.
    enum Cell : std::uint8_t { kOutside, kInside, kNearEdge };
    double grid_x = 0.0, grid_y = 0.0, cell_width = 0.0, cell_height = 0.0;
    std::uint32_t columns = 0, rows = 0;
    std::vector<Cell> cells; // row by row
};

EdgeBands band_edges(const Outline& outline);

// As outline_contains(outline, p) for the outline the bands were made of.
bool bands_contain(const EdgeBands& bands, Point p);

// As sliver_depth() above, for two outlines given by their bands and boxes at
// offsets: `a` at `at_a`, `b` at `at_b`.
double sliver_depth(const Outline& a, const EdgeBands& bands_a, const OutlineBox& box_a, Point at_a,
                    const Outline& b, const EdgeBands& bands_b, const OutlineBox& box_b, Point at_b);

// As sliver_depth() above, for two forms at offsets, each with its edge bands.
double outline_depth(const RotatedForm& a, const EdgeBands& bands_a, Point at_a, const RotatedForm& b,
                     const EdgeBands& bands_b, Point at_b);

// How much form `a` at `at_a` and form `b` at `at_b` (placed as `placed_b`) overlap,
// as the compression weighs a pair: zero when their outlines do not, otherwise one
// plus their depth relative to the pair's size. The depth is the circles'
// penetration, or the deepest vertex of either outline inside the other where the
// circles miss the overlap or say less than it.
double pair_overlap_cost(const RotatedForm& a, const CircleSet& circles_a, const EdgeBands& bands_a, Point at_a,
                         const RotatedForm& b, const CircleSet& circles_b, const EdgeBands& bands_b,
                         const PlacedItem& placed_b, Point at_b);

// The offsets along one axis (y when `along_y`, else x) within lo … hi at which the
// moving outline, offset by `cross` on the other axis, just parts from the obstacle:
// a vertex of either meets an edge of the other there, and the offsets a hair to
// either side are given. Where a unit slid along that line overlaps nothing, it
// does so from one of these on.
void axis_contacts(const Outline& moving, const Outline& obstacle, bool along_y, double cross, double lo, double hi,
                   std::vector<double>& out);

// The same for a slide along `toward` (any length but zero), the moving outline
// placed where it starts: the offsets within lo … hi, as distances along the unit
// direction, at which it just parts from the obstacle.
void slide_contacts(const Outline& moving, const Outline& obstacle, Point toward, double lo, double hi,
                    std::vector<double>& out);

// A coarse map of free space, per row of `stride` entries (its cells and one
// more): the covered cells and the summed free distance before each cell.
struct GapSums {
    const std::uint32_t* covered = nullptr;
    const float* distance = nullptr;
    std::size_t stride = 0;
    int columns = 0, rows = 0;
};

// Cells u0 … u1 − 1 of row v of a form's box of cells.
struct CellRun {
    int v = 0, u0 = 0, u1 = 0;
};

// Of the offsets (k, j), k within `slide` cells of `gk` and j of `gj`, where a box
// of `box_columns` × `box_rows` cells lies wholly on the map, the one whose runs
// meet the fewest covered cells and, of those, the least summed free distance
// (each summed in run order), the first in row order of equals: true when it
// betters (`met`, `snug`), which then hold its count and distance, with the
// offset in (k, j).
bool best_cell_offset(const GapSums& map, const std::vector<CellRun>& runs, int box_columns, int box_rows, int gk,
                      int gj, int slide, std::size_t& met, double& snug, int& k, int& j);

// Runs until the deadline or cancellation, starting from the shared best layout
// (which must have placements); improved layouts lower the bound, update the
// shared best and go out on the result channel.
void compress_worker(NestSearchContext& context, std::uint64_t seed);

// A compression run a few attempts at a time, which keeps its steps, weights and
// layout between them; it starts from the shared best once that has placements,
// takes up a shorter shared best at each attempt, and runs on whatever the search's
// best is: its caller decides when it ends.
// With the same start, seed and shared best at each call, it takes the same
// decisions, however long each call takes.
class CompressionRun {
public:
    CompressionRun(NestSearchContext& context, std::uint64_t seed);
    ~CompressionRun();
    CompressionRun(const CompressionRun&) = delete;
    CompressionRun& operator=(const CompressionRun&) = delete;
    // At most `attempts` more attempts at a length, fewer when stopped.
    void advance(std::size_t attempts);
    // Whether it has a layout to shorten: false while the shared best has none.
    bool started() const;
    // The exact pair queries it has made so far.
    std::uint64_t queries() const;

private:
    struct Held;
    std::unique_ptr<Held> held_;
};

// What a compression did: a digest of every placement its moves, settling and
// lowering made and every length it sent, in order, so that two builds can be shown
// to take the same decisions; and how much work that took.
struct CompressionReplay {
    std::uint64_t digest = 0xcbf29ce484222325ULL;
    std::uint64_t attempts = 0; // attempts at a length
    std::uint64_t layouts = 0;  // complete layouts without overlap
    std::uint64_t queries = 0;  // exact pair queries
    std::uint64_t longer = 0;   // attempts with more than the first patience, the strip stalled
    double length = 0.0;        // of the last layout sent, 0 when none was
};

// As compress_worker(), but stops after `attempts` attempts at a length as well.
// With a deadline that does not come, one thread and nothing else changing the
// shared best, the same start and seed give the same run on every build.
CompressionReplay replay_compression(NestSearchContext& context, std::uint64_t seed, std::size_t attempts);

} // namespace tracer
