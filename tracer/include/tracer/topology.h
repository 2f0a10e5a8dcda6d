// Region topology: turns a per-pixel label map into the boundaries between
// regions, cut into chains that run from junction to junction, and gives every
// region its rings as references to those chains. Neighbouring regions share
// the chains between them, so a chain is fitted once and every shape that uses
// it gets exactly the same curve: traced shapes meet without gaps or overlaps.
//
// Geometry is on the pixel-corner grid: vertex (x, y) with 0 <= x <= width and
// 0 <= y <= height; pixel (x, y) is the square between vertices (x, y) and
// (x + 1, y + 1); y points down. Walking east the left side is the pixel row
// above, walking south the left side is the pixel column to the east.
//
// Grid edges are numbered: horizontal edge (x, y)-(x + 1, y) is x + y * width
// (H = width * (height + 1) of them), vertical edge (x, y)-(x, y + 1) is
// H + y * (width + 1) + x. A position outside the image has label -1.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tracer/scene.h"

namespace tracer {

struct GridPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const GridPoint&, const GridPoint&) = default;
};

// At least two points, consecutive points one unit apart. An open chain runs
// from a node to a node; a closed one is a loop whose last point equals its first.
struct BoundaryChain {
    std::vector<GridPoint> points;
    bool closed = false;
    friend bool operator==(const BoundaryChain&, const BoundaryChain&) = default;
};

// A ring's use of a chain: forward walks it from its first point to its last.
struct EdgeRef {
    std::uint32_t edge = 0;
    bool forward = true;
    friend bool operator==(const EdgeRef&, const EdgeRef&) = default;
};

// refs in walking order; area in square pixels, negative for an outer ring,
// positive for a hole.
struct Ring {
    std::vector<EdgeRef> refs;
    double area = 0.0;
    friend bool operator==(const Ring&, const Ring&) = default;
};

struct RegionRings {
    std::optional<Ring> outer;
    std::vector<Ring> others;
    friend bool operator==(const RegionRings&, const RegionRings&) = default;
};

struct TopologyResult {
    std::vector<BoundaryChain> chains;
    std::vector<RegionRings> region_rings; // index = region id
    friend bool operator==(const TopologyResult&, const TopologyResult&) = default;
};

// One chain of a traced image with its fitted path (scene px). left and right
// are the regions on either side of its first step, -1 for outside.
struct BoundaryEdge {
    ScenePath path;
    std::vector<GridPoint> points;
    std::int32_t left = -1;
    std::int32_t right = -1;
    bool closed = false;
    friend bool operator==(const BoundaryEdge&, const BoundaryEdge&) = default;
};

// The whole region structure of one traced image.
struct TraceResult {
    std::vector<std::uint32_t> labels;        // one region id per pixel, row-major
    std::vector<RgbColour> region_colours;    // per region; white when its colour is removed
    std::vector<RegionRings> region_rings;    // per region
    std::vector<BoundaryEdge> edges;          // same order and index as the chains
    std::vector<std::vector<std::uint32_t>> neighbours; // per region, first appearance, no repeats
    std::vector<std::uint32_t> border_edge_counts;      // per region: unit edges on the image frame
    std::vector<std::uint8_t> removed_regions; // per region 1 when removed; empty when none is
    // Per region 1 when it is a scan's soft-edge shade, which stands for the
    // side of the edge it was blended from (RegionMap::edge_side); empty
    // when none is.
    std::vector<std::uint8_t> edge_shade_regions;
    // Per region, for a shade the colour of the side it stands for; empty
    // when no region is a shade.
    std::vector<RgbColour> edge_shade_sides;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    friend bool operator==(const TraceResult&, const TraceResult&) = default;
};

// A chain paired with the path the trace pipeline fitted to it.
struct FittedChain {
    BoundaryChain chain;
    ScenePath path;
};

// A boundary edge meeting a vertex: its index and the vertex at its far end.
struct IncidentEdge {
    std::uint32_t edge = 0;
    GridPoint far;
    friend bool operator==(const IncidentEdge&, const IncidentEdge&) = default;
};

// One directed step along a grid edge. side_bit (1 or 2) tells the two ways
// along one edge apart.
struct EdgeStep {
    std::uint32_t edge = 0;
    std::int32_t left = -1;
    std::int32_t right = -1;
    std::uint8_t side_bit = 0;
    friend bool operator==(const EdgeStep&, const EdgeStep&) = default;
};

// Directions: 0 east (+x), 1 south (+y), 2 west, 3 north.
inline constexpr int kStepDx[4] = {1, 0, -1, 0};
inline constexpr int kStepDy[4] = {0, 1, 0, -1};

// Asked at intervals inside a long stage (a band of rows, a few thousand rings
// or shapes), possibly from worker threads; true stops the stage, which then
// returns nothing and leaves nothing behind. Reading a cancel flag is enough.
using StopProbe = std::function<bool()>;

// Chains and per-region rings of a label map. Every label must be below
// region_count (checked; a violation is a programming error). The passes over
// the whole map run on up to `threads` workers; the result is the same for any count.
TopologyResult follow_boundaries(std::span<const std::uint32_t> labels, std::uint32_t width,
                                 std::uint32_t height, std::uint32_t region_count, std::uint64_t threads = 1);

// The same, asking `stopped` between rows and every few thousand chains and
// rings; empty when it said yes.
std::optional<TopologyResult> follow_boundaries(std::span<const std::uint32_t> labels, std::uint32_t width,
                                                std::uint32_t height, std::uint32_t region_count,
                                                std::uint64_t threads, const StopProbe& stopped);

// Fills `out` (cleared first) with the boundary edges meeting vertex (x, y), in
// the order west, east, north, south.
void incident_edges(std::span<const std::uint32_t> labels, std::uint32_t width,
                    std::uint32_t height, std::int32_t x, std::int32_t y,
                    std::vector<IncidentEdge>& out);

// The step from vertex (x, y) in direction d, or nothing when it leaves the grid.
std::optional<EdgeStep> edge_step(std::span<const std::uint32_t> labels, std::uint32_t width,
                                  std::uint32_t height, std::int32_t x, std::int32_t y, int d);

// The TraceResult of fitted chains (in chain order) and their region rings;
// neighbours and border counts are derived here, removed_regions left empty.
TraceResult assemble_trace_result(std::uint64_t width, std::uint64_t height,
                                  std::vector<std::uint32_t> labels,
                                  std::vector<RgbColour> region_colours,
                                  std::vector<RegionRings> region_rings,
                                  std::vector<FittedChain> fitted_chains);

// The same, asking `stopped` every few thousand chains; empty when it said yes.
std::optional<TraceResult> assemble_trace_result(std::uint64_t width, std::uint64_t height,
                                                 std::vector<std::uint32_t> labels,
                                                 std::vector<RgbColour> region_colours,
                                                 std::vector<RegionRings> region_rings,
                                                 std::vector<FittedChain> fitted_chains, const StopProbe& stopped);

} // namespace tracer
