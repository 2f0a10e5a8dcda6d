// offset_cut_lines runs on the UI thread in every view refresh: the figure to
// beat is 50 ms. Two designs: one traced outline of about 120k points (a wavy
// blob with holes, densely sampled as a flattened fitted outline is), and a
// sheet of 50 stickers; and raw pixel staircases, the slow kind of input. The peer, timed in the same run on the same rings, is
// the clipping engine's own round-join offset through the polygon layer (no
// refit, no notes); "union_ms" is one plain union of the rings, the floor of
// any offset that ends in the engine's union.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "tracer/cutline.h"
#include "tracer/polygon.h"

namespace {

using namespace tracer;

ScenePath path_of(const std::vector<Point>& pts)
{
    ScenePath p{{}, pts.front()};
    for (std::size_t i = 1; i < pts.size(); ++i)
        p.segments.push_back(PathSegment::line(pts[i]));
    p.segments.push_back(PathSegment::line(pts.front()));
    return p;
}

// A wavy blob with a fine ripple, sampled densely like a flattened fitted outline.
std::vector<Point> wavy_blob(Point c, double r, double wobble, int lobes, int samples, bool reverse,
                             double ripple = 0.3)
{
    std::vector<Point> out;
    for (int i = 0; i < samples; ++i) {
        const double a = 2 * std::numbers::pi * i / samples;
        const double rad = r + wobble * std::cos(lobes * a) + ripple * std::sin(211 * a);
        out.push_back({c.x + rad * std::cos(a), c.y + rad * std::sin(a)});
    }
    if (reverse)
        return {out.rbegin(), out.rend()};
    return out;
}

CutOutline traced_design()
{
    CutOutline o;
    o.outers.push_back(path_of(wavy_blob({10000, 10000}, 9000, 400, 9, 110000, false)));
    for (int i = 0; i < 6; ++i) {
        const double a = i * std::numbers::pi / 3;
        o.holes.push_back(path_of(wavy_blob({10000 + 5000 * std::cos(a), 10000 + 5000 * std::sin(a)}, 500, 60, 5,
                                            1700, true)));
    }
    return o;
}

CutOutline sticker_sheet()
{
    CutOutline o;
    for (int i = 0; i < 50; ++i)
        o.outers.push_back(
            path_of(wavy_blob({300.0 + 700 * (i % 10), 300.0 + 700 * (i / 10)}, 250, 30, 4 + i % 5, 1200, false, 0.0)));
    return o;
}

// The raw pixel outline of a traced disc: a staircase of unit steps, every
// vertex a right-angle corner.
std::vector<Point> pixel_disc(Point c, int r)
{
    std::vector<Point> out;
    const auto top = [&](int x) {
        const double h = std::sqrt(double(r) * r - (x + 0.5) * (x + 0.5));
        return std::floor(h);
    };
    for (int x = -r; x < r; ++x) { // lower edge, left to right (y down: the top of the page)
        const double y = top(x);
        if (out.empty() || out.back().y != c.y - y)
            out.push_back({c.x + x, c.y - y});
        out.push_back({c.x + x + 1, c.y - y});
    }
    for (int x = r - 1; x >= -r; --x) {
        const double y = top(x);
        if (out.back().y != c.y + y)
            out.push_back({c.x + x + 1, c.y + y});
        out.push_back({c.x + x, c.y + y});
    }
    std::vector<Point> clean;
    for (const Point& p : out)
        if (clean.empty() || !(p == clean.back()))
            clean.push_back(p);
    if (clean.size() > 1 && clean.back() == clean.front())
        clean.pop_back();
    return clean;
}

CutOutline staircase_design()
{
    CutOutline o;
    for (int i = 0; i < 4; ++i)
        o.outers.push_back(path_of(pixel_disc({2500.0 + 5000 * (i % 2), 2500.0 + 5000 * (i / 2)}, 2300)));
    return o;
}

std::size_t points_of(const CutOutline& o)
{
    std::size_t n = 0;
    for (const ScenePath& p : o.outers)
        n += p.segments.size();
    for (const ScenePath& p : o.holes)
        n += p.segments.size();
    return n;
}

double millis(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void run(benchmark::State& state, const CutOutline& design, std::uint8_t corner_style)
{
    const double mm = 3.7795275590551185;
    const PreparedPolygons prepared = prepare_cut_polygons(design, true);
    const std::vector<Polyline> rings = rings_of(prepared.polygons);
    double ours_total = 0, peer_total = 0, union_total = 0;
    double ours_min = INFINITY;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        OffsetCutResult r = offset_cut_lines(design, true, 2.0, mm, corner_style, kCutPointLimit);
        const auto t1 = std::chrono::steady_clock::now();
        auto peer = offset_rings(rings, 2.0 * mm, OffsetJoin::round(0.25));
        const auto t2 = std::chrono::steady_clock::now();
        auto united = polygon_union(rings, FillRule::NonZero);
        const auto t3 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(united);
        union_total += millis(t3 - t2);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(peer);
        ours_total += millis(t1 - t0);
        ours_min = std::min(ours_min, millis(t1 - t0));
        peer_total += millis(t2 - t1);
        ++rounds;
    }
    state.counters["points"] = double(points_of(design));
    state.counters["ours_ms"] = ours_total / double(rounds);
    // The least time of the rounds: on a busy machine the mean says more about the neighbours.
    state.counters["ours_min_ms"] = ours_min;
    state.counters["peer_ms"] = peer_total / double(rounds);
    state.counters["union_ms"] = union_total / double(rounds);
    state.counters["ours_over_peer"] = ours_total / peer_total;
    state.counters["ours_over_50ms"] = ours_total / double(rounds) / 50.0;
}

void BM_OffsetTracedDesign(benchmark::State& state)
{
    static const CutOutline design = traced_design();
    run(state, design, static_cast<std::uint8_t>(state.range(0)));
}
BENCHMARK(BM_OffsetTracedDesign)->Arg(0)->Arg(1)->Arg(2)->MinTime(3.0)->Unit(benchmark::kMillisecond);

void BM_OffsetFiftyStickers(benchmark::State& state)
{
    static const CutOutline design = sticker_sheet();
    run(state, design, static_cast<std::uint8_t>(state.range(0)));
}
BENCHMARK(BM_OffsetFiftyStickers)->Arg(0)->Arg(1)->Arg(2)->MinTime(3.0)->Unit(benchmark::kMillisecond);

// Raw pixel outlines, untraced: every vertex is a corner to join and to keep.
void BM_OffsetPixelStaircase(benchmark::State& state)
{
    static const CutOutline design = staircase_design();
    run(state, design, static_cast<std::uint8_t>(state.range(0)));
}
BENCHMARK(BM_OffsetPixelStaircase)->Arg(0)->Arg(1)->Arg(2)->MinTime(3.0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
