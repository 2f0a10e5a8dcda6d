// Region topology at photo size: time of follow_boundaries on a 20-megapixel
// label map, and the peak heap it needs per megapixel (its per-edge arrays are
// sized once from the number of boundary edges; the chains and rings come on
// top). Also the fit of every chain of a 1-megapixel map, as the trace
// pipeline does it.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "tracer/fit.h"
#include "tracer/topology.h"

// ---- heap accounting: current and peak bytes held ----
namespace {
std::atomic<std::int64_t> g_current{0};
std::atomic<std::int64_t> g_peak{0};

void note_alloc(void* p)
{
    if (!p)
        return;
    const auto now = g_current.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                     static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}
void note_free(void* p)
{
    if (p)
        g_current.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
}
} // namespace

// Replacing the global allocation functions pairs malloc with free by design.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n)
{
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    note_alloc(p);
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { note_free(p); std::free(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

struct LabelMap {
    std::vector<std::uint32_t> labels;
    std::uint32_t width = 0, height = 0, regions = 0;
};

// Artwork-like labels: overlapping discs and bands of a few colours with some
// speckle, split into 4-connected regions as segmentation delivers them.
LabelMap make_map(std::uint32_t w, std::uint32_t h, std::uint32_t seed)
{
    LabelMap m{std::vector<std::uint32_t>(std::size_t{w} * h), w, h, 0};
    std::mt19937 rng(seed);
    struct Disc { double x, y, r; std::uint32_t c; };
    std::vector<Disc> discs;
    for (int i = 0; i < 400; ++i)
        discs.push_back({double(rng() % w), double(rng() % h), 20.0 + rng() % 400, static_cast<std::uint32_t>(1 + rng() % 6)});
    std::vector<std::uint32_t> colour(m.labels.size());
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint32_t c = (x / 97 + y / 131) % 2;
            for (const Disc& d : discs)
                if ((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) < d.r * d.r)
                    c = d.c;
            if (rng() % 997 == 0)
                c = 7;
            colour[std::size_t{y} * w + x] = c;
        }
    // 4-connected components.
    std::vector<std::uint32_t>& out = m.labels;
    std::fill(out.begin(), out.end(), UINT32_MAX);
    std::vector<std::size_t> stack;
    for (std::size_t s = 0; s < out.size(); ++s) {
        if (out[s] != UINT32_MAX)
            continue;
        out[s] = m.regions;
        stack.assign(1, s);
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            const std::size_t x = i % w, y = i / w;
            const auto visit = [&](std::size_t j) {
                if (out[j] == UINT32_MAX && colour[j] == colour[i]) {
                    out[j] = m.regions;
                    stack.push_back(j);
                }
            };
            if (x > 0) visit(i - 1);
            if (x + 1 < w) visit(i + 1);
            if (y > 0) visit(i - w);
            if (y + 1 < h) visit(i + w);
        }
        ++m.regions;
    }
    return m;
}

const LabelMap& map_20mp()
{
    static const LabelMap m = make_map(5472, 3648, 7); // 19.96 MP
    return m;
}

void BM_FollowBoundaries20MP(benchmark::State& state)
{
    const LabelMap& m = map_20mp();
    const double megapixels = double(m.width) * m.height / 1e6;
    std::int64_t peak_extra = 0;
    std::size_t chains = 0;
    for (auto _ : state) {
        const std::int64_t base = g_current.load();
        g_peak.store(base);
        tracer::TopologyResult t = tracer::follow_boundaries(m.labels, m.width, m.height, m.regions);
        peak_extra = g_peak.load() - base;
        chains = t.chains.size();
        benchmark::DoNotOptimize(t);
    }
    state.counters["megapixels"] = megapixels;
    state.counters["regions"] = m.regions;
    state.counters["chains"] = double(chains);
    state.counters["peak_MB_per_MP"] = double(peak_extra) / 1e6 / megapixels;
    // The per-edge arrays hold boundary edges only (9 bytes each) beside a bit
    // and a 64th of a 32-bit count per grid edge; at worst every edge is a boundary.
    state.counters["edge_arrays_worst_MB_per_MP"] =
        (9.0 + 1.0 / 8.0 + 4.0 / 64.0) * (double(m.width) * (m.height + 1) + double(m.height) * (m.width + 1)) /
        1e6 / megapixels;
    state.counters["MP_per_s"] = benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FollowBoundaries20MP)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FitAllChains1MP(benchmark::State& state)
{
    static const LabelMap m = make_map(1224, 816, 11);
    static const tracer::TopologyResult t = tracer::follow_boundaries(m.labels, m.width, m.height, m.regions);
    const tracer::FitSettings settings{1.0, 60.0, 5, 0.5, 0.45};
    std::size_t segments = 0;
    for (auto _ : state) {
        segments = 0;
        std::vector<tracer::Point> points;
        for (const tracer::BoundaryChain& c : t.chains) {
            points.clear();
            for (const tracer::GridPoint& g : c.points)
                points.push_back({double(g.x), double(g.y)});
            if (c.closed)
                points.pop_back();
            segments += tracer::fit_cubic_curves(points, c.closed, settings).segments.size();
        }
        benchmark::DoNotOptimize(segments);
    }
    state.counters["chains"] = double(t.chains.size());
    state.counters["segments"] = double(segments);
}
BENCHMARK(BM_FitAllChains1MP)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
