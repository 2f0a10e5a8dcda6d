// The UI-thread cost of one option change on a large trace: the scene rebuild
// and the cut-preview refresh after it. The trace is made once, outside the
// timing: a 1200 x 1200 mosaic of 40 000 cells in four colours, about 20 000 paths once equal neighbours merge.
#include "document/scene_rebuild.h"

#include "main_window/recording_main_window.h"
#include "platform/environment.h"
#include "tracer/scene_build.h"
#include "tracer/svg_writer.h"
#include "tracer/trace.h"

#include <benchmark/benchmark.h>

namespace {

tracer::RgbRaster mosaic()
{
    const std::uint32_t size = 1200, cell = 6; // 200 x 200 cells
    tracer::RgbRaster image{size, size, std::vector<std::uint8_t>(std::size_t(size) * size * 3)};
    const std::array<std::array<std::uint8_t, 3>, 4> colours{{{230, 40, 40}, {40, 160, 60}, {40, 60, 210}, {250, 250, 250}}};
    for (std::uint32_t y = 0; y < size; ++y)
        for (std::uint32_t x = 0; x < size; ++x) {
            const std::uint32_t cx = x / cell, cy = y / cell;
            const auto& c = colours[(cx * 7 + cy * 13 + (cx * cy) % 5) % 4];
            for (int k = 0; k < 3; ++k)
                image.data[(std::size_t(y) * size + x) * 3 + k] = c[k];
        }
    return image;
}

struct Fixture {
    platform::FixedEnvironment env;
    std::shared_ptr<kl::RecordingMainWindow> window = std::make_shared<kl::RecordingMainWindow>();
    kl::DocumentContext ctx;
    std::uint64_t paths = 0;

    Fixture()
    {
        ctx = kl::make_document_context(kl::make_app_context(window, kl::default_settings(env)));
        ctx.env = &env;
        tracer::TraceOptions options;
        options.colours = 4;
        options.noise = 1;
        auto output = tracer::trace_image_uncancellable(mosaic(), options);
        if (!output)
            std::abort();
        paths = output->path_count;
        ctx.document->borrow_mut()->trace_result = std::make_shared<const tracer::TraceResult>(output->result);
    }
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
