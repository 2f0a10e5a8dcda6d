// How soon the preview's SVG writing answers a stop, on the scene of a 1500 x 1500
// picture of noise (about 160,000 shapes, the most a trace still takes). Two
// figures in one run: the whole write, which is how long a stop waited when the
// writing did not ask for one, and the time from a stop raised at moments spread
// over the write to the writer's return (median and max over the moments).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "tracer/svg_writer.h"
#include "tracer/trace.h"

#include "stop_moments.h"

namespace {

using namespace tracer;

const Scene& noisy_scene()
{
    static const Scene scene = [] {
        const std::uint32_t side = 1500;
        RgbRaster image{side, side, tracer::FreshBytes(std::size_t(side) * side * 3, 0)};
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

void BM_SvgWriteStop(benchmark::State& state)
{
    const Scene& scene = noisy_scene();
    bench::measure_stop_answers(state, 12, [&](const std::function<bool()>& stopped) {
        auto written = write_scene_svg(scene, false, stopped);
        return written && !written->has_value();
    });
    state.counters["shapes"] = double(scene.shapes.size());
}
BENCHMARK(BM_SvgWriteStop)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
