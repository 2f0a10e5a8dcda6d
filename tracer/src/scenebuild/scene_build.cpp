// Scene building. Shapes reuse the chains that the trace pipeline fitted once,
// so a rebuild after a mask or mode change only copies and reverses paths, for
// blocks of regions side by side.
//
// Seamless shapes are stacked: every region fills its whole outer ring and the
// regions inside its holes are drawn on top (the sort by outer area guarantees
// that), which leaves no hairline between neighbours. A hole must stay open
// only when something removed lies inside it; a flood over the neighbour graph
// that never enters the region itself finds that out.
#include "tracer/scene_build.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "invariant.h"
#include "left_out.h"
#include "tracer/fit.h"
#include "tracer/parallel_for.h"
#include "tracer/polygon.h"

namespace tracer {
namespace {

using scenebuild::require;

bool is_removed(std::span<const std::uint8_t> mask, std::size_t region)
{
    return region < mask.size() && mask[region] != 0;
}

bool anything_removed(std::span<const std::uint8_t> mask)
{
    return std::any_of(mask.begin(), mask.end(), [](std::uint8_t b) { return b != 0; });
}

// Regions seen by one flood, marked with the flood's own number so that the
// marks need no clearing between floods.
struct FloodMarks {
    std::vector<std::uint32_t> seen;
    std::uint32_t flood = 0;
    std::vector<std::uint32_t> stack;
};

// Whether a removed region lies inside `hole` of region `self`.
bool hole_shows_removed(const TraceResult& result, std::span<const std::uint8_t> mask, std::uint32_t self,
                        const Ring& hole, FloodMarks& marks)
{
    const std::size_t region_count = result.region_rings.size();
    if (marks.seen.size() != region_count || marks.flood == UINT32_MAX) {
        marks.seen.assign(region_count, 0);
        marks.flood = 0;
    }
    const std::uint32_t flood = ++marks.flood;
    std::vector<std::uint32_t>& stack = marks.stack;
    stack.clear();
    const auto visit = [&](std::int64_t region) {
        if (region < 0 || region == self)
            return;
        require(static_cast<std::size_t>(region) < region_count, "region id beyond the region count");
        if (marks.seen[region] != flood) {
            marks.seen[region] = flood;
            stack.push_back(static_cast<std::uint32_t>(region));
        }
    };
    for (const EdgeRef& ref : hole.refs) {
        require(ref.edge < result.edges.size(), "ring refers to a chain beyond the edge list");
        const BoundaryEdge& edge = result.edges[ref.edge];
        visit(edge.left == static_cast<std::int32_t>(self) ? edge.right : edge.left);
    }
    while (!stack.empty()) {
        const std::uint32_t region = stack.back();
        stack.pop_back();
        if (is_removed(mask, region))
            return true;
        if (region < result.neighbours.size())
            for (std::uint32_t next : result.neighbours[region])
                visit(next);
    }
    return false;
}

void count_segments(const std::vector<SceneShape>& shapes, SceneBuild& build)
{
    for (const SceneShape& shape : shapes)
        for (const ScenePath& ring : shape.rings)
            for (const PathSegment& s : ring.segments)
                ++(s.is_line() ? build.line_count : build.curve_count);
}

} // namespace

std::optional<ScenePath> ring_path(const std::vector<BoundaryEdge>& edges, std::span<const EdgeRef> refs)
{
    if (refs.empty())
        return std::nullopt;
    ScenePath path;
    std::size_t total = 0;
    for (const EdgeRef& ref : refs) {
        require(ref.edge < edges.size(), "ring refers to a chain beyond the edge list");
        total += edges[ref.edge].path.segments.size();
    }
    path.segments.reserve(total);
    bool first = true;
    for (const EdgeRef& ref : refs) {
        const ScenePath& fitted = edges[ref.edge].path;
        if (ref.forward) {
            if (first)
                path.start = fitted.start;
            path.segments.insert(path.segments.end(), fitted.segments.begin(), fitted.segments.end());
        } else {
            // The chain walked from its end: each segment runs to the end of the one before it.
            if (first)
                path.start = fitted.segments.empty() ? fitted.start : fitted.segments.back().end();
            for (std::size_t i = fitted.segments.size(); i-- > 0;) {
                const Point to = i == 0 ? fitted.start : fitted.segments[i - 1].end();
                const PathSegment& seg = fitted.segments[i];
                if (seg.is_line()) {
                    path.segments.push_back(PathSegment::line(to));
                } else {
                    const CubicSegment& c = seg.as_cubic();
                    path.segments.push_back(PathSegment::cubic(c.control2, c.control1, to));
                }
            }
        }
        first = false;
    }
    return path;
}

SceneBuild build_scene(const TraceResult& result, std::span<const std::uint8_t> caller_mask, bool seamless)
{
    return *build_scene(result, caller_mask, seamless, [] { return false; });
}

std::optional<SceneBuild> build_scene(const TraceResult& result, std::span<const std::uint8_t> caller_mask,
                                      bool seamless, const StopProbe& stopped)
{
    std::vector<std::uint8_t> storage;
    const std::span<const std::uint8_t> removal_mask = scenebuild::left_out_regions(result, caller_mask, storage);
    struct Keyed {
        SceneShape shape;
        double key;
        std::uint32_t region;
    };
    const bool removed_any = anything_removed(removal_mask);
    // Regions in blocks built side by side, each block's shapes in region order,
    // so the joined list is the one a single pass gives.
    constexpr std::size_t kBlock = 512;
    const std::size_t regions = result.region_rings.size();
    std::vector<std::vector<Keyed>> blocks((regions + kBlock - 1) / kBlock);
    std::atomic<bool> halted{false};
    const auto build_block = [&](std::size_t b) {
        if (halted.load(std::memory_order_relaxed) || stopped()) {
            halted.store(true, std::memory_order_relaxed);
            return;
        }
        FloodMarks marks;
        std::vector<Keyed>& out = blocks[b];
        for (std::size_t j = b * kBlock; j < std::min(regions, (b + 1) * kBlock); ++j) {
            const RegionRings& rings = result.region_rings[j];
            if (is_removed(removal_mask, j) || !rings.outer)
                continue;
            require(j < result.region_colours.size(), "region without a colour");
            SceneShape shape;
            if (auto outer = ring_path(result.edges, rings.outer->refs))
                shape.rings.push_back(std::move(*outer));
            for (const Ring& hole : rings.others) {
                if (seamless && (!removed_any || !hole_shows_removed(result, removal_mask,
                                                                     static_cast<std::uint32_t>(j), hole, marks)))
                    continue;
                if (auto path = ring_path(result.edges, hole.refs))
                    shape.rings.push_back(std::move(*path));
            }
            const RgbColour& c = result.region_colours[j];
            shape.fill = SceneColour::rgb(c.red, c.green, c.blue);
            const double key = std::abs(rings.outer->area);
            require(!std::isnan(key), "ring area is not a number");
            out.push_back({std::move(shape), key, static_cast<std::uint32_t>(j)});
        }
    };
    std::size_t segments = 0;
    for (const BoundaryEdge& edge : result.edges)
        segments += edge.path.segments.size();
    parallel_for(blocks.size(), segments, build_block);
    if (halted.load(std::memory_order_relaxed))
        return std::nullopt;
    // The order is sorted by key and position alone, equal keys keeping region
    // order, so that the shapes themselves are moved once, not on every swap.
    std::vector<Keyed*> keyed;
    std::size_t kept = 0;
    for (const auto& block : blocks)
        kept += block.size();
    keyed.reserve(kept);
    for (auto& block : blocks)
        for (Keyed& k : block)
            keyed.push_back(&k);
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed* a, const Keyed* b) { return a->key > b->key; });
    if (stopped())
        return std::nullopt;

    SceneBuild build;
    build.scene.shapes.reserve(keyed.size());
    build.shape_regions.reserve(keyed.size());
    for (Keyed* k : keyed) {
        build.scene.shapes.push_back(std::move(k->shape));
        build.shape_regions.push_back(k->region);
    }
    count_segments(build.scene.shapes, build);
    if (seamless)
        build.scene.seam_stroke_width = 1.0;
    build.scene.page_size = {static_cast<double>(result.width), static_cast<double>(result.height)};
    return build;
}

std::vector<ScenePath> region_ring_paths(const TraceResult& result, std::span<const std::uint32_t> regions)
{
    std::vector<ScenePath> paths;
    for (std::uint32_t region : regions) {
        require(region < result.region_rings.size(), "region id beyond the region count");
        const RegionRings& rings = result.region_rings[region];
        if (rings.outer)
            if (auto path = ring_path(result.edges, rings.outer->refs))
                paths.push_back(std::move(*path));
        for (const Ring& ring : rings.others)
            if (auto path = ring_path(result.edges, ring.refs))
                paths.push_back(std::move(*path));
    }
    return paths;
}

CutAreaScene build_scene_in_cut_area(const TraceResult& result, const std::vector<ScenePath>& cut_paths,
                                     bool seamless)
{
    const std::vector<std::uint8_t> mask = cut_area_mask(cut_paths, result.width, result.height);
    const std::size_t region_count = result.region_rings.size();
    std::vector<std::uint64_t> total(region_count, 0);
    std::vector<std::uint64_t> inside(region_count, 0);
    const std::size_t pixels = std::min(result.labels.size(), mask.size());
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint32_t region = result.labels[i];
        if (region >= region_count)
            continue;
        ++total[region];
        inside[region] += mask[i];
    }
    std::vector<std::uint8_t> removal(region_count, 0);
    for (std::size_t r = 0; r < region_count; ++r)
        removal[r] = inside[r] == 0 ? 1 : 0;

    SceneBuild build = build_scene(result, removal, seamless);
    const PolygonSet cut_area = paths_to_polygons(cut_paths);
    const std::vector<Polyline> cut_rings = rings_of(cut_area);

    CutAreaScene out;
    out.scene = std::move(build.scene);
    std::vector<SceneShape> kept;
    kept.reserve(out.scene.shapes.size());
    for (std::size_t i = 0; i < out.scene.shapes.size(); ++i) {
        SceneShape& shape = out.scene.shapes.edit()[i];
        const std::uint32_t region = build.shape_regions[i];
        if (inside[region] >= total[region]) {
            kept.push_back(std::move(shape));
            continue;
        }
        ++out.clipped_count;
        if (cut_area.empty())
            continue;
        const PolygonSet area = paths_to_polygons(shape.rings);
        if (area.empty())
            continue;
        auto clipped = polygon_intersection(rings_of(area), cut_rings, FillRule::NonZero);
        require(clipped.has_value(), "clipping clean polygons failed");
        std::vector<ScenePath> rings = polygons_to_paths(*clipped);
        if (rings.empty())
            continue;
        shape.rings = std::move(rings);
        kept.push_back(std::move(shape));
    }
    out.scene.shapes = std::move(kept);
    return out;
}

} // namespace tracer
