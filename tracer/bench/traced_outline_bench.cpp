// The outline of a traced photo, as the Wizard's first step after a trace
// builds it: every shape of a 720 x 477 photo-like picture (about 5,000 shapes
// that tile it) united into one outline. Two routes in one run: the outline as
// the program builds it, and the single union of all flattened shapes that it
// replaced, which joins every shared edge inside the clipping engine (expect
// minutes). The counters show both give the same outer rings and area; the
// replaced route's holes are slivers of no real area (largest_hole, px²) left
// where two neighbours flatten their shared curve a hair apart, which the
// program's route drops.
// A small picture lets the replaced route finish in seconds for comparison;
// the outline of a 10.6-megapixel picture shows how the program's route grows.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "tracer/import/artwork_scene.h"
#include "tracer/import/traced_artwork.h"
#include "tracer/polygon.h"
#include "tracer/trace.h"

#include "../tests/support/photo_like.h"

namespace {

using namespace tracer;

const import::ImportedArtwork& traced(std::uint32_t w = 720, std::uint32_t h = 477)
{
    static std::map<std::pair<std::uint32_t, std::uint32_t>, import::ImportedArtwork> made;
    auto [it, added] = made.try_emplace({w, h});
    if (added) {
        auto trace = trace_image_uncancellable(fixture::photo_like(w, h), TraceOptions{});
        if (!trace)
            std::abort();
        auto art = import::traced_image_to_artwork(trace->result, true);
        if (!art)
            std::abort();
        it->second = std::move(*art);
    }
    return it->second;
}

// The replaced route: each shape resolved on its own grid, then one union.
PolygonSet one_union(const import::ImportedArtwork& artwork)
{
    std::vector<Polyline> all;
    for (const import::ArtworkObject& o : artwork.objects) {
        std::vector<Polyline> rings;
        for (const ScenePath& p : o.paths)
            rings.push_back(flatten_path(p, 0.01));
        if (auto area = polygon_union(rings, o.even_odd ? FillRule::EvenOdd : FillRule::NonZero))
            for (Polyline& ring : rings_of(*area))
                all.push_back(std::move(ring));
    }
    return polygon_union(all, FillRule::NonZero).value_or(PolygonSet{});
}

void report(benchmark::State& state, const import::ImportedArtwork& artwork, std::size_t outers, std::size_t holes,
            double area)
{
    state.counters["shapes"] = double(artwork.objects.size());
    state.counters["outers"] = double(outers);
    state.counters["holes"] = double(holes);
    state.counters["area"] = area;
}

// Arguments: the picture's width and height.
void BM_TracedOutline(benchmark::State& state)
{
    const auto& artwork = traced(std::uint32_t(state.range(0)), std::uint32_t(state.range(1)));
    CutOutline outline;
    for (auto _ : state)
        benchmark::DoNotOptimize(outline = import::outline_artwork(artwork, {}, {}).value());
    double area = 0;
    for (const ScenePath& p : outline.outers)
        area += signed_ring_area(flatten_path(p, 0.01));
    double largest_hole = 0;
    for (const ScenePath& p : outline.holes) {
        const double a = signed_ring_area(flatten_path(p, 0.01));
        area += a;
        largest_hole = std::max(largest_hole, std::abs(a));
    }
    state.counters["largest_hole"] = largest_hole;
    report(state, artwork, outline.outers.size(), outline.holes.size(), area);
}

void BM_TracedOutlineOneUnion(benchmark::State& state)
{
    const auto& artwork = traced(std::uint32_t(state.range(0)), std::uint32_t(state.range(1)));
    PolygonSet united;
    for (auto _ : state)
        benchmark::DoNotOptimize(united = one_union(artwork));
    std::size_t holes = 0;
    double largest_hole = 0;
    for (const Polygon& polygon : united) {
        holes += polygon.size() - 1;
        for (std::size_t k = 1; k < polygon.size(); ++k)
            largest_hole = std::max(largest_hole, std::abs(signed_ring_area(polygon[k])));
    }
    state.counters["largest_hole"] = largest_hole;
    report(state, artwork, united.size(), holes, signed_area(united));
}

} // namespace

BENCHMARK(BM_TracedOutline)->Args({240, 160})->Args({720, 477})->Args({4000, 2650})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TracedOutlineOneUnion)->Args({240, 160})->Args({720, 477})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
