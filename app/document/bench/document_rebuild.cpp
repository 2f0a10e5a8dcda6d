// The UI-thread cost of one option change on a large trace: the scene rebuild
// and the cut-preview refresh after it, and from the change to the vector pane's
// new image (1600 x 1000) by the route the program takes and by the SVG round trip
// it took before (the scene written, parsed and the tree drawn); zoom steps and drags of that pane, and a
// zoom step as the program takes it, drawn behind a stand-in. The trace is made once, outside the
// timing: a 1200 x 1200 mosaic of 40 000 cells in four colours, about 20 000 paths once equal neighbours merge.
#include "document/preview_render.h"
#include "document/scene_drawing.h"
#include "document/scene_rebuild.h"

#include "mosaic_document.h"
#include "tracer/scene_build.h"
#include "tracer/svg_writer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>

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

// Argument 0: the SVG round trip (the rebuild, then its scene written and parsed,
// which the rebuild did before, and the tree drawn); 1: the rebuild and the scene's
// own drawing, drawn before the render returns; 2: the same as the vector pane
// takes it in the program, the new drawing's tiles drawn behind the last picture
// when more than a few differ (the time is the UI thread's; counters ready_ms, from
// the change until the new picture is ready, sharp_ms, the repaint that then shows
// it, and painted_ms, from the change until that repaint is done; stand_ins, the
// share of changes first shown by the last picture). Background removal finds no
// background in the mosaic, so that change leaves the picture as it was; argument 3
// is the change that alters part of it, a click that removes the shape at the page's
// centre, then restores it.
void BM_OptionChangeToPaintedPreview(benchmark::State& state)
{
    static Fixture fixture;
    const bool direct = state.range(0) >= 1;
    const bool behind = state.range(0) >= 2;
    const bool pick = state.range(0) == 3;
    // As the program takes it: the document's own vector pane, which the rebuild
    // asks to draw the new drawing's changed tiles ahead.
    kl::PaneRenderCache own;
    kl::PaneRenderCache& cache = behind ? fixture.ctx.drawings->borrow()->vector_pane_cache->settled_cache() : own;
    cache.clear();
    cache.draw_behind(behind);
    kl::PreviewView view;
    view.width = 1600;
    view.height = 1000;
    bool remove = false;
    fixture.window->set_bg_remove(false);
    fixture.ctx.app.state->borrow_mut()->background_picks.clear();
    if (behind) { // a picture shown before the first change
        kl::rebuild_scene(fixture.ctx);
        benchmark::DoNotOptimize(cache.render(fixture.ctx.drawings->borrow()->preview_tree, nullptr, view));
    }
    double ready_ms = 0, sharp_ms = 0;
    std::int64_t changes = 0, stand_ins = 0;
    for (auto _ : state) {
        cache.take_tiles_ready();
        const auto started = std::chrono::steady_clock::now();
        remove = !remove;
        if (pick) {
            auto& picks = fixture.ctx.app.state->borrow_mut()->background_picks;
            picks.clear();
            if (remove)
                picks.push_back(kl::ShapePick{{600, 600}, false});
        } else {
            fixture.window->set_bg_remove(remove);
        }
        kl::rebuild_scene(fixture.ctx);
        std::shared_ptr<const kl::PreviewDrawing> drawing;
        if (direct) {
            drawing = fixture.ctx.drawings->borrow()->preview_tree;
        } else {
            const auto prepared = fixture.ctx.document->borrow()->prepared;
            auto svg = tracer::write_scene_svg(prepared->scene, false);
            auto tree = svg ? kl::parse_svg(*svg) : tracer::Result<std::shared_ptr<const kl::SvgTree>>(tracer::fail(svg.error()));
            if (!tree) {
                state.SkipWithError("the scene could not be parsed");
                return;
            }
            drawing = *tree;
        }
        const std::uint64_t stood_in = cache.stats().stand_ins;
        auto image = cache.render(drawing, nullptr, view);
        benchmark::DoNotOptimize(image);
        if (behind) {
            state.PauseTiming();
            // The new picture came back at once, or after its tiles are drawn behind.
            auto ready = std::chrono::steady_clock::now();
            if (cache.stats().stand_ins != stood_in) {
                while (!cache.take_tiles_ready())
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                ready = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(cache.render(drawing, nullptr, view));
                ++stand_ins;
            }
            const auto sharp = std::chrono::steady_clock::now();
            ready_ms += std::chrono::duration<double, std::milli>(ready - started).count();
            sharp_ms += std::chrono::duration<double, std::milli>(sharp - ready).count();
            ++changes;
            state.ResumeTiming();
        }
    }
    state.counters["paths"] = double(fixture.paths);
    if (behind) {
        const double n = double(std::max<std::int64_t>(changes, 1));
        state.counters["ready_ms"] = ready_ms / n;
        state.counters["sharp_ms"] = sharp_ms / n;
        state.counters["painted_ms"] = (ready_ms + sharp_ms) / n;
        state.counters["stand_ins"] = double(stand_ins) / n;
    }
}
BENCHMARK(BM_OptionChangeToPaintedPreview)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// Zoom steps and a drag on the traced mosaic's drawing in the 1600 x 1000 pane:
// first argument the zoom in percent, second the drawing (0 the parsed SVG tree,
// 1 the scene's own drawing), third 0 for zoom steps (each repaint another scale)
// or 1 for a drag (whole-pixel moves at one scale).
void BM_TracedPaneRepaint(benchmark::State& state)
{
    static Fixture fixture;
    static const std::array<std::shared_ptr<const kl::PreviewDrawing>, 2> drawings = [] {
        fixture.window->set_bg_remove(false);
        kl::rebuild_scene(fixture.ctx);
        const auto prepared = fixture.ctx.document->borrow()->prepared;
        auto svg = tracer::write_scene_svg(prepared->scene, false);
        auto tree = kl::parse_svg(svg.value_or(std::string()));
        if (!tree)
            std::abort();
        std::shared_ptr<const kl::PreviewDrawing> own = fixture.ctx.drawings->borrow()->preview_tree;
        return std::array<std::shared_ptr<const kl::PreviewDrawing>, 2>{*tree, own};
    }();
    const double zoom = double(state.range(0)) / 100;
    const auto& drawing = drawings[state.range(1) == 1 ? 1 : 0];
    const bool drag = state.range(2) == 1;
    kl::PaneRenderCache cache;
    kl::PreviewView view;
    view.width = 1600;
    view.height = 1000;
    view.zoom = zoom;
    view.pan_x = 0.37;
    if (drag)
        benchmark::DoNotOptimize(cache.render(drawing, nullptr, view));
    std::int64_t i = 0;
    for (auto _ : state) {
        kl::PreviewView at = view;
        if (drag) {
            const std::int64_t step = i % 86;
            const double along = double(step < 43 ? step : 86 - step);
            at.pan_x += 7 * along;
            at.pan_y -= 4 * along;
        } else {
            at.zoom = zoom * (1 + 0.001 * double(i % 2));
        }
        ++i;
        auto image = cache.render(drawing, nullptr, at);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_TracedPaneRepaint)->ArgsProduct({{100, 400}, {0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// Zoom steps at fit on the traced mosaic's own drawing as the vector pane takes
// them in the program: the kept tiles stretched at once (the time shown, one
// frame's work on the UI thread), the new tiles drawn behind. Counters: ready_ms,
// from the step until the sharp tiles are ready, and sharp_ms, the UI thread's
// repaint that then shows them.
void BM_TracedZoomStepDrawnBehind(benchmark::State& state)
{
    static Fixture fixture;
    fixture.window->set_bg_remove(false);
    kl::rebuild_scene(fixture.ctx);
    const std::shared_ptr<const kl::PreviewDrawing> drawing = fixture.ctx.drawings->borrow()->preview_tree;
    kl::PaneRenderCache cache;
    cache.draw_behind(true);
    kl::PreviewView view;
    view.width = 1600;
    view.height = 1000;
    view.pan_x = 0.37;
    benchmark::DoNotOptimize(cache.render(drawing, nullptr, view));
    double ready_ms = 0, sharp_ms = 0;
    std::int64_t i = 0;
    for (auto _ : state) {
        kl::PreviewView at = view;
        at.zoom = 1 + 0.001 * double(++i % 2);
        const auto started = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(cache.render(drawing, nullptr, at));
        state.PauseTiming();
        while (!cache.take_tiles_ready())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto ready = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(cache.render(drawing, nullptr, at));
        const auto sharp = std::chrono::steady_clock::now();
        ready_ms += std::chrono::duration<double, std::milli>(ready - started).count();
        sharp_ms += std::chrono::duration<double, std::milli>(sharp - ready).count();
        state.ResumeTiming();
    }
    state.counters["ready_ms"] = ready_ms / double(std::max<std::int64_t>(i, 1));
    state.counters["sharp_ms"] = sharp_ms / double(std::max<std::int64_t>(i, 1));
}
BENCHMARK(BM_TracedZoomStepDrawnBehind)->Unit(benchmark::kMillisecond);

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

void BM_MakeSceneDrawing(benchmark::State& state)
{
    static Fixture fixture;
    kl::rebuild_scene(fixture.ctx);
    const auto prepared = fixture.ctx.document->borrow()->prepared;
    for (auto _ : state)
        benchmark::DoNotOptimize(kl::SceneDrawing::make(std::shared_ptr<const tracer::Scene>(prepared, &prepared->scene)));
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
BENCHMARK(BM_MakeSceneDrawing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildAfterOptionChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CutPreviewRefreshWithTrim)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
