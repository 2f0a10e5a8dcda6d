// The full-size mask work on a 24-megapixel photo. Feathering should cost the same
// for any radius, and every step should grow linearly with the pixel count: compare
// the radius rows with each other and the two photo sizes with each other.
#include "aipkg/mask.h"

#include <benchmark/benchmark.h>
#include <cmath>

using namespace aipkg;

namespace {

std::vector<float> disk_logits()
{
    std::vector<float> g(kMaskCells);
    for (std::uint32_t r = 0; r < kMaskSide; ++r)
        for (std::uint32_t c = 0; c < kMaskSide; ++c)
            g[r * kMaskSide + c] = 90.0f - std::hypot(float(r) - 128.0f, float(c) - 128.0f);
    return g;
}

void upscale(benchmark::State& state)
{
    const auto w = std::uint32_t(state.range(0)), h = w * 2 / 3;
    const auto logits = disk_logits();
    for (auto _ : state)
        benchmark::DoNotOptimize(upscale_mask(logits, kMaskSide, w, h));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * w * h);
}

void fill_holes(benchmark::State& state)
{
    const auto w = std::uint32_t(state.range(0)), h = w * 2 / 3;
    const auto mask = upscale_mask(disk_logits(), kMaskSide, w, h);
    for (auto _ : state) {
        auto copy = mask;
        benchmark::DoNotOptimize(fill_small_holes(copy, w, h, std::uint64_t(w) * h / 100));
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * w * h);
}

void feather(benchmark::State& state)
{
    const std::uint32_t w = 6000, h = 4000;
    const auto mask = upscale_mask(disk_logits(), kMaskSide, w, h);
    for (auto _ : state) {
        auto copy = mask;
        feather_mask(copy, w, h, std::uint32_t(state.range(0)));
        benchmark::DoNotOptimize(copy.data());
    }
}

void encoder_image(benchmark::State& state)
{
    const auto w = std::uint32_t(state.range(0)), h = w * 2 / 3;
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4, 128);
    for (auto _ : state)
        benchmark::DoNotOptimize(prepare_encoder_image(rgba, w, h));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * w * h);
}

} // namespace

BENCHMARK(upscale)->Arg(3000)->Arg(6000)->Unit(benchmark::kMillisecond);
BENCHMARK(fill_holes)->Arg(3000)->Arg(6000)->Unit(benchmark::kMillisecond);
BENCHMARK(feather)->Arg(2)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(encoder_image)->Arg(3000)->Arg(6000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
