// build_bleed runs on the UI thread in the view refresh. The sheet: 50 wavy
// stickers of about 2000 px perimeter, 8 px apart (closer than twice the
// bleed width, so facing edges shorten wedges), at 3 mm bleed. The sampler is
// the kind the document passes: a grid lookup, a box test and an even-odd test
// on the artwork object's outline.
//   total_ms      the whole call, document-like sampler (worker threads for
//                 the offsets, the differences, the unions and the clipping)
//   sampler_ms    total minus the same call with a sampler that costs nothing
// Where the work goes, each stage timed on its own on this thread:
//   offsets_ms    offset_cut_lines and the region polygons, every sticker
//   wedges_ms     edge grid and the wedges of every contour (free sampler)
//   unite_ms      the union of each sticker's wedges (from their runs)
//   clip_ms       each union cut to its sticker's offset region (in the call,
//                 in waves of stickers that do not touch each other's bleed)
// The peer is offset_cut_lines on the same sheet at a 2 mm cut offset, which
// every view refresh runs anyway: "over_cut_offset" is total_ms against it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>

#include "tracer/bleed.h"
#include "tracer/cutline.h"
#include "tracer/polygon.h"

namespace {

using namespace tracer;

constexpr int kCols = 10;
constexpr int kRows = 5;
constexpr double kRadius = 300.0;
constexpr double kWobble = 20.0;
constexpr double kPitch = 2 * (kRadius + kWobble) + 8.0;
constexpr double kBleedMm = 3.0;

Polyline wavy_blob(Point c, int lobes, int samples)
{
    Polyline out;
    for (int i = 0; i < samples; ++i) {
        const double a = 2 * std::numbers::pi * i / samples;
        const double r = kRadius + kWobble * std::cos(lobes * a);
        out.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
    return out;
}

ScenePath path_of(const Polyline& ring)
{
    ScenePath p{{}, ring.front()};
    for (std::size_t i = 1; i < ring.size(); ++i)
        p.segments.push_back(PathSegment::line(ring[i]));
    p.segments.push_back(PathSegment::line(ring.front()));
    return p;
}

struct Sheet {
    std::vector<StickerOutline> stickers;
    std::vector<Polyline> rings;
    double perimeter = 0.0;
};

Sheet make_sheet()
{
    Sheet s;
    for (int i = 0; i < kCols * kRows; ++i) {
        const Point c{kPitch / 2 + kPitch * (i % kCols), kPitch / 2 + kPitch * (i / kCols)};
        Polyline ring = wavy_blob(c, 3 + i % 4, 640);
        s.stickers.push_back({path_of(ring), {}});
        for (std::size_t k = 0; k < ring.size(); ++k) {
            const Point a = ring[k], b = ring[(k + 1) % ring.size()];
            s.perimeter += std::hypot(b.x - a.x, b.y - a.y);
        }
        s.rings.push_back(std::move(ring));
    }
    s.perimeter /= kCols * kRows;
    return s;
}

int cell_of(double x, double y)
{
    const int col = std::clamp(static_cast<int>(std::floor(x / kPitch)), 0, kCols - 1);
    const int row = std::clamp(static_cast<int>(std::floor(y / kPitch)), 0, kRows - 1);
    return col + row * kCols;
}

// What the document's sampler does per call: find the candidates, test the box, test the outline.
BleedSampler document_sampler(const Sheet& sheet)
{
    return [&sheet](double x, double y) {
        const int i = cell_of(x, y);
        const Polyline& ring = sheet.rings[i];
        const double cx = kPitch / 2 + kPitch * (i % kCols), cy = kPitch / 2 + kPitch * (i / kCols);
        const double reach = kRadius + kWobble;
        if (std::fabs(x - cx) > reach || std::fabs(y - cy) > reach || !point_in_ring({x, y}, ring))
            return BleedSample{};
        return BleedSample{kBleedPaint, static_cast<std::uint64_t>(i)};
    };
}

BleedSampler free_sampler()
{
    return [](double x, double y) { return BleedSample{kBleedPaint, static_cast<std::uint64_t>(cell_of(x, y))}; };
}

double millis(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <class F>
double timed(F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return millis(std::chrono::steady_clock::now() - t0);
}

void BM_BleedFiftyStickers(benchmark::State& state)
{
    static const Sheet sheet = make_sheet();
    const double bleed_px = kBleedMm * kPxPerMm;
    const double step = std::min(1.0, std::max(0.35, bleed_px / 6));
    const BleedSampler doc = document_sampler(sheet);
    const BleedSampler cheap = free_sampler();
    CutOutline whole;
    for (const StickerOutline& s : sheet.stickers)
        whole.outers.push_back(s.outline);

    double total = 0, cheap_total = 0, offsets = 0, wedges = 0, unite = 0, clip = 0, peer = 0;
    std::size_t pieces = 0;
    double coloured_share = 0, shortened_share = 0;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        BleedResult r;
        total += timed([&] { r = build_bleed(sheet.stickers, kBleedMm, doc); });
        benchmark::DoNotOptimize(r);
        pieces = r.pieces.size();
        coloured_share = r.coloured_length / r.edge_length;
        shortened_share = r.shortened_length / r.edge_length;
        cheap_total += timed([&] { benchmark::DoNotOptimize(build_bleed(sheet.stickers, kBleedMm, cheap)); });

        std::vector<PolygonSet> regions;
        offsets += timed([&] {
            for (const StickerOutline& s : sheet.stickers) {
                const OffsetCutResult o =
                    offset_cut_lines({{s.outline}, s.holes, false}, true, kBleedMm, kPxPerMm, 0, kCutPointLimit);
                regions.push_back(paths_to_polygons(o.outlines));
            }
        });

        std::vector<WedgeRunMap> maps(sheet.stickers.size());
        wedges += timed([&] {
            const EdgeGrid grid = build_edge_grid(sheet.rings, bleed_px);
            BleedLengths lengths;
            for (std::size_t i = 0; i < sheet.rings.size(); ++i)
                build_contour_wedge_runs(sheet.rings[i], false, step, bleed_px, grid, cheap, maps[i], lengths);
        });

        std::vector<std::vector<PolygonSet>> united(maps.size());
        unite += timed([&] {
            for (std::size_t i = 0; i < maps.size(); ++i)
                for (const auto& entry : maps[i])
                    united[i].push_back(unite_wedge_runs(entry.second));
        });
        clip += timed([&] {
            for (std::size_t i = 0; i < united.size(); ++i)
                for (const PolygonSet& u : united[i])
                    benchmark::DoNotOptimize(polygon_intersection(rings_of(u), rings_of(regions[i]), FillRule::NonZero));
        });

        peer += timed([&] {
            benchmark::DoNotOptimize(offset_cut_lines(whole, true, 2.0, kPxPerMm, 0, kCutPointLimit));
        });
        ++rounds;
    }
    const double n = static_cast<double>(rounds);
    state.counters["perimeter_px"] = sheet.perimeter;
    state.counters["pieces"] = static_cast<double>(pieces);
    state.counters["coloured_share"] = coloured_share;
    state.counters["shortened_share"] = shortened_share;
    state.counters["total_ms"] = total / n;
    state.counters["sampler_ms"] = (total - cheap_total) / n;
    state.counters["offsets_ms"] = offsets / n;
    state.counters["wedges_ms"] = wedges / n;
    state.counters["unite_ms"] = unite / n;
    state.counters["clip_ms"] = clip / n;
    state.counters["over_cut_offset"] = total / peer;
}
BENCHMARK(BM_BleedFiftyStickers)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
