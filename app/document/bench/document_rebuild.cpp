// The UI-thread cost of one option change on a large trace: the scene rebuild
// and the cut-preview refresh after it. The trace is made once, outside the
// timing: a 1200 x 1200 mosaic of 40 000 cells in four colours, about 20 000 paths once equal neighbours merge.
#include "document/scene_rebuild.h"

#include "mosaic_document.h"
#include "tracer/scene_build.h"
#include "tracer/svg_writer.h"

#include <benchmark/benchmark.h>

namespace {

struct Fixture : kl::bench::BenchDocument {
    std::uint64_t paths = load_traced_mosaic();
};

void BM_RebuildAfterOptionChange(benchmark::State& state)
{
    static Fixture fixture;
    bool remove = false;
    for (auto _ : state) {
        remove = !remove; // the option that changed: background removal
        fixture.window->set_bg_remove(remove);
        kl::rebuild_scene(fixture.ctx);
    }
    state.counters["paths"] = double(fixture.paths);
}

void BM_CutPreviewRefreshWithTrim(benchmark::State& state)
{
    static Fixture fixture;
    kl::rebuild_scene(fixture.ctx);
    {
        auto doc = fixture.ctx.document->borrow_mut();
        kl::OutputScene output{doc->prepared->scene, {}};
        output.scene.trim_path = std::vector<tracer::ScenePath>{}; // an overlay, so the round trip runs
        doc->output_scene = std::move(output);
    }
    for (auto _ : state)
        kl::refresh_cut_preview(fixture.ctx);
    state.counters["paths"] = double(fixture.paths);
}

// The two halves of the preview round trip on the same drawing, to show where
// the rebuild's time goes.
void BM_WriteSceneSvg(benchmark::State& state)
{
    static Fixture fixture;
    kl::rebuild_scene(fixture.ctx);
    const tracer::Scene scene = fixture.ctx.document->borrow()->prepared->scene;
    for (auto _ : state)
        benchmark::DoNotOptimize(tracer::write_scene_svg(scene, false));
}

void BM_ParseSceneSvg(benchmark::State& state)
{
    static Fixture fixture;
    kl::rebuild_scene(fixture.ctx);
    const auto svg = tracer::write_scene_svg(fixture.ctx.document->borrow()->prepared->scene, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(kl::parse_svg(*svg));
}

void BM_BuildSceneOnly(benchmark::State& state)
{
    static Fixture fixture;
    const auto result = fixture.ctx.document->borrow()->trace_result;
    const std::vector<std::uint8_t> mask(result->region_colours.size(), 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tracer::build_scene(*result, mask, true));
        benchmark::DoNotOptimize(tracer::outline_selected_regions(*result, mask));
    }
}

} // namespace

BENCHMARK(BM_WriteSceneSvg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSceneSvg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSceneOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildAfterOptionChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CutPreviewRefreshWithTrim)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
