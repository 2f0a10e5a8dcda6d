// Limiting a traced photo-like picture to a subject mask, against building the
// same trace's scene (what a rebuild without a subject does). The picture is
// 1600 x 1000 px of 1200 overlapping soft blobs traced to 48 colours (some 3700
// shapes); the mask is a wobbly ring of 3000 points with a hole, as a selected
// subject's outline is.
// The counter "ratio" is the limit's time over the plain build's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include "tracer/mask_limit.h"
#include "tracer/scene_build.h"
#include "tracer/trace.h"

namespace {

using namespace tracer;

RgbRaster blobs(std::uint32_t w, std::uint32_t h)
{
    // The fixed seed, and the left-to-right evaluation of the braces below, give the same sequence
    // of draws on every run, so timings are taken on one and the same picture.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    struct Blob {
        double x, y, r;
        std::uint8_t c[3];
    };
    std::vector<Blob> list;
    for (int i = 0; i < 1200; ++i)
        list.push_back({u(rng) * w, u(rng) * h, 8 + u(rng) * 60,
                        {std::uint8_t(u(rng) * 255), std::uint8_t(u(rng) * 255), std::uint8_t(u(rng) * 255)}});
    RgbRaster image{w, h, tracer::FreshBytes(std::size_t(w) * h * 3, 235)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            double acc[3] = {235, 235, 235};
            for (const Blob& b : list) {
                // Distance in units of the blob's radius: 0 at its centre, 1 at its rim, where it
                // stops painting.
                const double d = std::hypot(x - b.x, y - b.y) / b.r;
                if (d >= 1)
                    continue;
                // Opacity falls from 0.8 at the centre to 0 at the rim. At half the radius it is
                // 0.8 * 0.75 = 0.6, so a channel at 235 under a blob value of 35 becomes 94 + 21 =
                // 115. Later blobs paint over earlier ones, so list order matters.
                const double a = 0.8 * (1 - d * d);
                for (int k = 0; k < 3; ++k)
                    acc[k] = acc[k] * (1 - a) + b.c[k] * a;
            }
            for (int k = 0; k < 3; ++k)
                image.data[(std::size_t(y) * w + x) * 3 + k] = std::uint8_t(acc[k]);
        }
    return image;
}

// Whole-number wave counts make the wobble meet itself after a full turn. The first point becomes
// the start, so n points give n - 1 segments, and no segment leads back to the start.
ScenePath wobbly_ring(double cx, double cy, double r, double wobble, int points)
{
    ScenePath path;
    for (int i = 0; i < points; ++i) {
        const double t = 2 * M_PI * i / points;
        const double rr = r * (1 + wobble * std::sin(7 * t) + 0.5 * wobble * std::sin(23 * t));
        const Point p{cx + rr * std::cos(t), cy + rr * std::sin(t)};
        if (i == 0)
            path.start = p;
        else
            path.segments.push_back(PathSegment::line(p));
    }
    return path;
}

struct Fixture {
    TraceResult result;
    std::vector<ScenePath> mask;
    Fixture()
    {
        TraceOptions options;
        options.colours = 48;
        auto output = trace_image_uncancellable(blobs(1600, 1000), options);
        if (!output) {
            std::fprintf(stderr, "trace failed: %s\n", output.error().message.c_str());
            std::abort();
        }
        result = std::move(output->result);
        // The radius strays by at most 1.5 times the wobble: the outer ring stays within 344.4 to
        // 495.6 px, inside the picture, and the second reaches at most 117 px from a centre about
        // 28 px away, so it lies wholly within the first.
        mask = {wobbly_ring(800, 500, 420, 0.12, 3000), wobbly_ring(820, 480, 90, 0.2, 600)};
    }
};

const Fixture& fixture()
{
    // Built on the first call and shared by both benchmark arguments, so the costly trace runs
    // once, before the timed loop.
    static const Fixture f;
    return f;
}

template <class F>
double seconds_of(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LimitTraceToMask(benchmark::State& state)
{
    const Fixture& f = fixture();
    const bool seamless = state.range(0) != 0;
    double limit_total = 0, build_total = 0;
    std::size_t shapes = 0, cut = 0, traced = 0;
    for (auto _ : state) {
        // The result is local to the lambda, so freeing it counts in the time, as it does for the
        // build below.
        limit_total += seconds_of([&] {
            auto limited = limit_trace_to_mask(f.result, f.mask, seamless);
            shapes = limited ? limited->scene.shapes.size() : 0;
            cut = limited ? limited->edge_count : 0;
            benchmark::DoNotOptimize(limited);
        });
        // Pausing keeps the build out of the benchmark's reported time; the ratio comes from the
        // separate clock readings.
        state.PauseTiming();
        build_total += seconds_of([&] {
            auto build = build_scene(f.result, {}, seamless);
            traced = build.scene.shapes.size();
            benchmark::DoNotOptimize(build);
        });
        state.ResumeTiming();
    }
    state.counters["ratio"] = limit_total / build_total;
    state.counters["traced_shapes"] = double(traced);
    state.counters["kept_shapes"] = double(shapes);
    state.counters["cut_shapes"] = double(cut);
}
BENCHMARK(BM_LimitTraceToMask)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
