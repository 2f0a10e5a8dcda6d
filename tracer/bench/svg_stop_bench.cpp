// How soon the preview's SVG writing answers a stop, on the scene of a 1500 x 1500
// picture of noise (about 160,000 shapes, the most a trace still takes). Two
// figures in one run: the whole write, which is how long a stop waited when the
// writing did not ask for one, and the time from a stop raised at moments spread
// over the write to the writer's return (median and max over the moments).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "tracer/svg_writer.h"
#include "tracer/trace.h"

namespace {

using namespace tracer;
using Clock = std::chrono::steady_clock;

const Scene& noisy_scene()
{
    static const Scene scene = [] {
        const std::uint32_t side = 1500;
        RgbRaster image{side, side, std::vector<std::uint8_t>(std::size_t(side) * side * 3)};
        std::mt19937 random(3);
        for (auto& v : image.data)
            v = std::uint8_t(random());
        auto trace = trace_image_uncancellable(image, TraceOptions{});
        if (!trace)
            std::abort();
        return std::move(trace->scene);
    }();
    return scene;
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

void BM_SvgWriteStop(benchmark::State& state)
{
    const Scene& scene = noisy_scene();
    const int moments = 12;
    double whole = 0;
    std::vector<double> answers;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(write_scene_svg(scene, false));
        whole = ms_since(start);
        for (int k = 1; k <= moments; ++k) {
            std::atomic<bool> stop{false};
            Clock::time_point raised;
            const auto began = Clock::now();
            std::thread raiser([&] {
                std::this_thread::sleep_until(began + std::chrono::duration<double, std::milli>(whole * k / (moments + 1)));
                raised = Clock::now();
                stop.store(true);
            });
            auto written = write_scene_svg(scene, false, [&] { return stop.load(std::memory_order_relaxed); });
            const auto returned = Clock::now();
            raiser.join();
            if (written && !written->has_value())
                answers.push_back(std::chrono::duration<double, std::milli>(returned - raised).count());
        }
    }
    std::sort(answers.begin(), answers.end());
    state.counters["shapes"] = double(scene.shapes.size());
    state.counters["whole_ms"] = whole;
    state.counters["stopped"] = double(answers.size());
    state.counters["answer_median_ms"] = answers.empty() ? -1 : answers[answers.size() / 2];
    state.counters["answer_max_ms"] = answers.empty() ? -1 : answers.back();
}
BENCHMARK(BM_SvgWriteStop)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
