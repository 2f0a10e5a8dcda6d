// Bleed: the artwork's own edge colours carried a short way past each
// sticker's cut line, so that a cut landing slightly off its line shows colour
// instead of a thin white edge.
//
// build_bleed walks every sticker contour in short steps, asks the caller's
// sampler which paint lies just inside the edge, lays a wedge across the edge
// in that paint, and merges the wedges per paint into pieces clipped to the
// sticker's bleed region: the sticker grown by the bleed width, minus every
// other sticker, minus the bleed already given to earlier stickers. Where a
// facing cut edge is nearer than twice the bleed width the wedge stops half-way,
// so neighbours meet in the middle.
//
// All lengths are scene px (96 per inch) unless a name says mm.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include "tracer/flatten.h"
#include "tracer/polygon.h"
#include "tracer/scene.h"

namespace tracer {

// ---- what the caller supplies ----

// What paint lies at a point. tag 0: nothing to extend; 1: a paint that bleed
// continues; 2: a paint that bleed cannot continue. Any other tag counts as 1.
// key names the paint (for the document, the artwork object's index).
struct BleedSample {
    std::uint32_t tag = 0;
    std::uint64_t key = 0;
    friend bool operator==(const BleedSample&, const BleedSample&) = default;
};

inline constexpr std::uint32_t kBleedNothing = 0;
inline constexpr std::uint32_t kBleedPaint = 1;
inline constexpr std::uint32_t kBleedUnsupported = 2;

// Answers for any point (x, y) in px, inside or outside the design. It is called
// up to three times per step and must not change what the pass relies on.
using BleedSampler = std::function<BleedSample(double x, double y)>;

// One sticker's cut geometry.
struct StickerOutline {
    ScenePath outline;            // the outer cut line
    std::vector<ScenePath> holes; // the cut lines of its holes
    friend bool operator==(const StickerOutline&, const StickerOutline&) = default;
};

// ---- the result ----

// How much of the cut edge got colour. Every step adds the step length.
// coloured + blank + unsupported = edge; shortened <= coloured.
struct BleedLengths {
    double edge_length = 0.0;
    double coloured_length = 0.0;
    double blank_length = 0.0;       // the sampler found nothing
    double unsupported_length = 0.0; // the first paint found cannot be continued
    double shortened_length = 0.0;   // coloured steps stopped short by a facing edge
    friend bool operator==(const BleedLengths&, const BleedLengths&) = default;
};

struct BleedPiece {
    std::vector<ScenePath> paths; // closed straight-line rings, outer ring of each polygon first
    std::uint64_t sticker = 0;    // position in the input list
    std::uint64_t key = 0;        // the paint it continues
    friend bool operator==(const BleedPiece&, const BleedPiece&) = default;
};

struct BleedResult {
    std::vector<BleedPiece> pieces;  // by key, ascending; one key's pieces in sticker order
    std::vector<ScenePath> outlines; // per sticker: its bleed offset, outer paths then hole paths
    double edge_length = 0.0;
    double coloured_length = 0.0;
    double blank_length = 0.0;
    double unsupported_length = 0.0;
    double shortened_length = 0.0;
    friend bool operator==(const BleedResult&, const BleedResult&) = default;
};

// The bleed of the stickers at bleed_mm. Empty for no stickers or a bleed that
// is not a positive finite number. Pure apart from the sampler calls.
BleedResult build_bleed(const std::vector<StickerOutline>& stickers, double bleed_mm,
                        const BleedSampler& sampler);

// ---- uniform grid of item indices by bounding box ----

struct BoxGrid {
    std::vector<std::vector<std::uint32_t>> cells; // cols * rows, cell index = column + row * cols
    double cell = 1.0;
    Point origin;
    std::uint64_t cols = 0;
    std::uint64_t rows = 0;
    // Query state: each index is collected once per query by comparing its
    // stamp with the counter, so no set has to be built.
    std::uint32_t stamp = 0;
    std::vector<std::uint32_t> stamps;
};

// An empty grid of cols x rows cells of size `cell` from `origin`.
BoxGrid make_box_grid(Point origin, double cell, std::uint64_t cols, std::uint64_t rows);

// Puts `index` into every cell that the box covers (cell range clamped to the
// grid, rows outer, columns inner) and grows the stamps to cover the index.
// Must not run while a query on the same grid is under way.
void box_grid_insert(BoxGrid& grid, std::uint32_t index, Point box_min, Point box_max);

// The indices in the cells that the box covers (clamped to the grid), each
// once, ascending. A query is exclusive: one at a time per grid.
std::vector<std::uint32_t> box_grid_query(BoxGrid& grid, Point box_min, Point box_max);

// ---- edge wedges ----

struct EdgeSegment {
    Point a;
    Point b;
    friend bool operator==(const EdgeSegment&, const EdgeSegment&) = default;
};

// Every contour edge of every sticker in a uniform grid, for the ray that finds
// a facing edge. The cell is at least twice the bleed width and at least 4 px;
// it is enlarged so that neither axis exceeds kEdgeGridMaxAxis cells, which
// changes which edges a ray tests but never which one it hits first.
struct EdgeGrid {
    double cell = 4.0;
    Point origin;
    std::uint64_t cols = 2;
    std::uint64_t rows = 2;
    // Cell c holds entries[starts[c] .. starts[c + 1]), cell index = column + row * cols.
    std::vector<std::size_t> starts;
    std::vector<EdgeSegment> entries;

    std::span<const EdgeSegment> cell_edges(std::uint64_t column, std::uint64_t row) const;
};

inline constexpr std::uint64_t kEdgeGridMaxAxis = 1024;

// The grid over the edges of the contours (each ring closed, last point to
// first), at most max_axis cells along either axis (at least 4). No edges give
// a 2 x 2 grid.
EdgeGrid build_edge_grid(const std::vector<Polyline>& contours, double bleed_px,
                         std::uint64_t max_axis = kEdgeGridMaxAxis);

// Wedge rings by paint key, ascending; one map serves all contours of a sticker.
using WedgeMap = std::map<std::uint64_t, std::vector<Polyline>>;

// One contour of a sticker (flattened, more than 2 points; the outer cut line
// or, with is_hole, a hole) walked in `step` px steps: a wedge per step that
// found paint, added under its key, and the step counted in `lengths`.
void build_contour_wedges(const Polyline& ring, bool is_hole, double step, double bleed_px,
                          const EdgeGrid& edges, const BleedSampler& sampler, WedgeMap& wedges,
                          BleedLengths& lengths);

// The wedges of consecutive samples of one contour that found one key. Each
// shares its side edges with its neighbours, so the run's area is bounded by
// its outer sides and inner ends alone; closed: every sample of the contour.
struct WedgeRun {
    std::vector<Polyline> wedges;
    bool closed = false;
    friend bool operator==(const WedgeRun&, const WedgeRun&) = default;
};

using WedgeRunMap = std::map<std::uint64_t, std::vector<WedgeRun>>;

// build_contour_wedges, with the wedges gathered in runs; a run that reaches
// the last sample continues into the one that began at sample 0.
void build_contour_wedge_runs(const Polyline& ring, bool is_hole, double step, double bleed_px,
                              const EdgeGrid& edges, const BleedSampler& sampler, WedgeRunMap& runs,
                              BleedLengths& lengths);

// Rings whose winding numbers add up to those of the run's wedges together
// (the shared side edges cancel): one ring, or an outer and an inner ring for a
// closed run.
std::vector<Polyline> wedge_run_boundary(const WedgeRun& run);

// The union of the runs' wedges under the nonzero rule, as one union of their
// boundaries: a fraction of the points, and no pile of overlapping rings for
// the clipping engine to sweep.
PolygonSet unite_wedge_runs(const std::vector<WedgeRun>& runs);

} // namespace tracer
