// The vector pane's repaint at 1600 x 1000 from a drawing of 20 000 paths, as the
// window asks for it while the user pans and zooms. BM_PlainTreeRepaint draws the
// tree for every repaint as the pane did before it kept its drawing, and
// BM_TreeRepaint the uncached render_tree_preview (the page drawn on its own
// surface, as a kept drawing is filled); beside them, the same repaints served from
// a pixmap of the tree rendered once, and the pane's own kept drawing
// (PaneRenderCache) over a drag and over zoom steps, which is the program's path
// now. One frame is 16 ms. The drag and zoom benchmarks take a second argument,
// the drawing: 0 the SVG text parsed into a tree (the route before the panes drew
// the scene themselves), 1 the scene drawn straight from the model.
#include "document/preview_render.h"
#include "document/scene_drawing.h"

#include "tracer/svg_writer.h"

#include <benchmark/benchmark.h>
#include <cairo/cairo.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

constexpr double pane_width = 1600, pane_height = 1000;

// 20 000 small shapes on a 4000 x 2500 page: a 200 x 100 grid of rounded
// quadrilaterals in four colours, half of them with a curved side.
tracer::Scene mosaic_scene()
{
    tracer::Scene scene;
    scene.page_size = {4000, 2500};
    const std::array<tracer::RgbColour, 4> colours{{{230, 40, 40}, {40, 160, 60}, {40, 60, 210}, {240, 190, 40}}};
    for (int gy = 0; gy < 100; ++gy)
        for (int gx = 0; gx < 200; ++gx) {
            const double x = gx * 20.0, y = gy * 25.0;
            tracer::ScenePath p;
            p.start = {x + 2, y + 2};
            p.segments.push_back(tracer::PathSegment::line({x + 18, y + 3}));
            if ((gx + gy) % 2 == 0)
                p.segments.push_back(tracer::PathSegment::cubic({x + 21, y + 8}, {x + 21, y + 16}, {x + 17, y + 22}));
            else
                p.segments.push_back(tracer::PathSegment::line({x + 17, y + 22}));
            p.segments.push_back(tracer::PathSegment::line({x + 3, y + 23}));
            p.segments.push_back(tracer::PathSegment::line({x + 2, y + 2}));
            tracer::SceneShape shape;
            shape.rings = {p};
            const auto& c = colours[std::size_t(gx * 7 + gy * 13) % 4];
            shape.fill = tracer::SceneColour::rgb(c.red, c.green, c.blue);
            scene.shapes.push_back(std::move(shape));
        }
    return scene;
}

const std::shared_ptr<const kl::SvgTree>& mosaic_tree_ptr()
{
    static const std::shared_ptr<const kl::SvgTree> tree = [] {
        auto svg = tracer::write_scene_svg(mosaic_scene(), false);
        if (!svg)
            std::abort();
        auto parsed = kl::parse_svg(*svg);
        if (!parsed)
            std::abort();
        return *parsed;
    }();
    return tree;
}

const kl::SvgTree& mosaic_tree() { return *mosaic_tree_ptr(); }

const std::shared_ptr<const kl::PreviewDrawing>& mosaic_drawing_ptr()
{
    static const std::shared_ptr<const kl::PreviewDrawing> drawing = [] {
        auto made = kl::SceneDrawing::make(std::make_shared<const tracer::Scene>(mosaic_scene()));
        if (!made)
            std::abort();
        return std::shared_ptr<const kl::PreviewDrawing>(*made);
    }();
    return drawing;
}

// The drawing a benchmark's second argument names.
std::shared_ptr<const kl::PreviewDrawing> drawing_of(const benchmark::State& state)
{
    if (state.range(1) == 0)
        return mosaic_tree_ptr();
    return mosaic_drawing_ptr();
}

// The views of one pan-and-zoom gesture: zoom steps out from fit, each with a pan.
kl::PreviewView view_at(std::int64_t i, double zoom)
{
    kl::PreviewView view;
    view.width = pane_width;
    view.height = pane_height;
    view.zoom = zoom;
    view.pan_x = std::sin(double(i) * 0.7) * 300 * zoom;
    view.pan_y = std::cos(double(i) * 0.5) * 200 * zoom;
    return view;
}

// The tree rendered for each repaint, as the pane does today.
void BM_TreeRepaint(benchmark::State& state)
{
    const auto& tree = mosaic_tree();
    const double zoom = double(state.range(0)) / 100;
    std::int64_t i = 0;
    for (auto _ : state) {
        auto image = kl::render_tree_preview(tree, nullptr, view_at(i++, zoom));
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_TreeRepaint)->Arg(100)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);

// The pane's repaint before it kept its drawing: the tree drawn straight into a
// pane-sized surface (only what the pane shows), then the page's backdrop, the clip
// to the page and the conversion into a window image.
void BM_PlainTreeRepaint(benchmark::State& state)
{
    const auto& tree = mosaic_tree();
    const double zoom = double(state.range(0)) / 100;
    std::int64_t i = 0;
    for (auto _ : state) {
        const auto fit = kl::fit_preview(view_at(i++, zoom), tree.width(), tree.height());
        const int w = fit->canvas_width, h = fit->canvas_height;
        cairo_surface_t* canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_surface_t* drawing = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* d = cairo_create(drawing);
        tree.render(d, fit->scale, fit->scale, fit->x0, fit->y0);
        cairo_destroy(d);
        cairo_t* cr = cairo_create(canvas);
        kl::draw_backdrop(cr, fit->canvas_width, fit->canvas_height, 1, 0, fit->x0, fit->y0, fit->drawn_width,
                          fit->drawn_height);
        const double left = std::max(fit->x0, 0.0), top = std::max(fit->y0, 0.0);
        cairo_rectangle(cr, left, top, std::min(fit->x0 + fit->drawn_width, pane_width) - left,
                        std::min(fit->y0 + fit->drawn_height, pane_height) - top);
        cairo_clip(cr);
        cairo_set_source_surface(cr, drawing, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(canvas);
        kl::Pixmap pixels{std::uint32_t(fit->canvas_width), std::uint32_t(fit->canvas_height), {}};
        const unsigned char* data = cairo_image_surface_get_data(canvas);
        const int stride = cairo_image_surface_get_stride(canvas);
        pixels.data.resize(std::size_t(pixels.width) * pixels.height * 4);
        for (std::uint32_t y = 0; y < pixels.height; ++y)
            std::copy_n(data + std::size_t(y) * std::size_t(stride), std::size_t(pixels.width) * 4,
                        pixels.data.begin() + std::ptrdiff_t(std::size_t(y) * pixels.width * 4));
        cairo_surface_destroy(drawing);
        cairo_surface_destroy(canvas);
        auto image = kl::Image::from(kl::unpremultiply(pixels));
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_PlainTreeRepaint)->Arg(100)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);

// The same repaints from the tree rendered once at the zoom's resolution (capped
// at 4096 pixels on its longer side, as the raster previews are).
void BM_CachedRepaint(benchmark::State& state)
{
    const auto& tree = mosaic_tree();
    const double zoom = double(state.range(0)) / 100;
    const auto fit = kl::fit_preview(view_at(0, zoom), tree.width(), tree.height());
    const double scale = std::min(fit->scale, 4096 / std::max(tree.width(), tree.height()));
    const auto cache = kl::render_tree_pixmap(tree, scale, std::uint32_t(std::ceil(tree.width() * scale)),
                                              std::uint32_t(std::ceil(tree.height() * scale)));
    if (!cache) {
        state.SkipWithError("the cache pixmap could not be made");
        return;
    }
    std::int64_t i = 0;
    for (auto _ : state) {
        auto image = kl::render_raster_preview(*cache, tree.width(), tree.height(), nullptr, view_at(i++, zoom));
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_CachedRepaint)->Arg(100)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);

// The cache that makes a pan fit in a frame: the tree rendered once at the zoom's
// own scale, so a pan is a blit at a whole-pixel offset with no resampling, then
// the page's backdrop and the conversion into a window image as in every repaint.
// (Beyond about 4096 pixels of drawn page the cache would have to hold tiles of
// the visible part instead.)
void BM_CachedBlitRepaint(benchmark::State& state)
{
    const auto& tree = mosaic_tree();
    const double zoom = double(state.range(0)) / 100;
    const auto fit0 = kl::fit_preview(view_at(0, zoom), tree.width(), tree.height());
    const int cw = int(std::ceil(fit0->drawn_width)), ch = int(std::ceil(fit0->drawn_height));
    cairo_surface_t* cache = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cw, ch);
    {
        cairo_t* cr = cairo_create(cache);
        tree.render(cr, fit0->scale, fit0->scale, 0, 0);
        cairo_destroy(cr);
    }
    std::int64_t i = 0;
    for (auto _ : state) {
        const auto fit = kl::fit_preview(view_at(i++, zoom), tree.width(), tree.height());
        cairo_surface_t* canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, fit->canvas_width, fit->canvas_height);
        cairo_t* cr = cairo_create(canvas);
        const double x0 = std::round(fit->x0), y0 = std::round(fit->y0);
        kl::draw_backdrop(cr, fit->canvas_width, fit->canvas_height, 1, 0, x0, y0, fit->drawn_width,
                          fit->drawn_height);
        cairo_rectangle(cr, std::max(x0, 0.0), std::max(y0, 0.0), fit->drawn_width, fit->drawn_height);
        cairo_clip(cr);
        cairo_set_source_surface(cr, cache, x0, y0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(canvas);
        kl::Pixmap pixels{std::uint32_t(fit->canvas_width), std::uint32_t(fit->canvas_height), {}};
        const unsigned char* data = cairo_image_surface_get_data(canvas);
        const int stride = cairo_image_surface_get_stride(canvas);
        pixels.data.resize(std::size_t(pixels.width) * pixels.height * 4);
        for (std::uint32_t y = 0; y < pixels.height; ++y)
            std::copy_n(data + std::size_t(y) * std::size_t(stride), std::size_t(pixels.width) * 4,
                        pixels.data.begin() + std::ptrdiff_t(std::size_t(y) * pixels.width * 4));
        cairo_surface_destroy(canvas);
        auto image = kl::Image::from(kl::unpremultiply(pixels));
        benchmark::DoNotOptimize(image);
    }
    cairo_surface_destroy(cache);
}
BENCHMARK(BM_CachedBlitRepaint)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

// The program's path during a drag: the pane's kept drawing at a pan that moves by
// whole pixels each frame from a fractional start (where a wheel zoom leaves it).
// At 800 the page is beyond the kept drawing's side limit and every repaint draws
// the tree: the fallback.
void BM_PaneDragRepaint(benchmark::State& state)
{
    const auto shared = drawing_of(state);
    const double zoom = double(state.range(0)) / 100;
    kl::PaneRenderCache cache;
    kl::PreviewView view = view_at(0, zoom);
    view.pan_x = 0.37;
    view.pan_y = -0.61;
    benchmark::DoNotOptimize(cache.render(shared, nullptr, view)); // the first frame fills it
    std::int64_t i = 0;
    for (auto _ : state) {
        // Back and forth over 300 pixels, 7 and 4 pixels a frame.
        const std::int64_t step = i++ % 86;
        const double along = double(step < 43 ? step : 86 - step);
        kl::PreviewView at = view;
        at.pan_x += 7 * along;
        at.pan_y -= 4 * along;
        auto image = cache.render(shared, nullptr, at);
        benchmark::DoNotOptimize(image);
    }
    const auto& stats = cache.stats();
    state.counters["reused"] = double(stats.reuses) / double(stats.reuses + stats.fills + stats.direct);
    state.counters["kept_MiB"] = double(cache.bytes()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_PaneDragRepaint)->ArgsProduct({{100, 200, 800}, {0, 1}})->Unit(benchmark::kMillisecond);

// The program's path during a wheel zoom: every repaint has another scale, so the
// kept drawing is filled again each time (the whole page, where BM_TreeRepaint
// draws only what the pane shows).
void BM_PaneZoomRepaint(benchmark::State& state)
{
    const auto shared = drawing_of(state);
    const double zoom = double(state.range(0)) / 100;
    kl::PaneRenderCache cache;
    std::int64_t i = 0;
    for (auto _ : state) {
        auto image = cache.render(shared, nullptr, view_at(i, zoom * (1 + 0.001 * double(i % 2))));
        ++i;
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_PaneZoomRepaint)->ArgsProduct({{100, 200, 800}, {0, 1}})->Unit(benchmark::kMillisecond);

// The raster pane ("Use original pixels") at 1600 x 1000 from a 4096 x 2560
// preview during a drag: first argument the zoom in percent, second 0 for
// render_raster_preview at every repaint (the route before the raster pane kept
// its drawing), 1 for the kept drawing.
void BM_RasterPaneDrag(benchmark::State& state)
{
    static const kl::Pixmap pixmap = [] {
        kl::Pixmap p{4096, 2560, std::vector<std::uint8_t>(std::size_t(4096) * 2560 * 4)};
        for (std::size_t i = 0; i < p.data.size(); i += 4) {
            const std::size_t x = (i / 4) % 4096, y = (i / 4) / 4096;
            p.data[i] = std::uint8_t(x * 7), p.data[i + 1] = std::uint8_t(y * 3), p.data[i + 2] = std::uint8_t(x ^ y);
            p.data[i + 3] = 255;
        }
        return p;
    }();
    static const auto drawing = kl::make_pixmap_drawing(pixmap, 4000, 2500);
    const double zoom = double(state.range(0)) / 100;
    const bool kept = state.range(1) == 1;
    kl::PaneRenderCache cache;
    kl::PreviewView view = view_at(0, zoom);
    view.pan_x = 0.37;
    std::int64_t i = 0;
    for (auto _ : state) {
        const std::int64_t step = i++ % 86;
        const double along = double(step < 43 ? step : 86 - step);
        kl::PreviewView at = view;
        at.pan_x += 7 * along;
        at.pan_y -= 4 * along;
        auto image = kept ? cache.render(drawing, nullptr, at) : kl::render_raster_preview(pixmap, 4000, 2500, nullptr, at);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_RasterPaneDrag)->ArgsProduct({{100, 400}, {0, 1}})->Unit(benchmark::kMillisecond);

// The first picture of a newly opened photo in the ORIGINAL pane and the Wizard
// canvas, as the frame that lays out the Import step waits for it: the pane's
// first render at 1600 x 1000 of the source's drawing, made from its 4096 x 3072
// preview (by the open worker, outside the timing). Argument 0 draws the picture
// before the render returns; 1 with draw_behind on, as the program sets it, where
// what the frame waits for is only what it shows at once (the sharp tiles are
// awaited outside the timing).
void BM_FirstPhotoPicture(benchmark::State& state)
{
    static const kl::Pixmap pixmap = [] {
        kl::Pixmap p{4096, 3072, std::vector<std::uint8_t>(std::size_t(4096) * 3072 * 4)};
        for (std::size_t i = 0; i < p.data.size(); i += 4) {
            const std::size_t x = (i / 4) % 4096, y = (i / 4) / 4096;
            p.data[i] = std::uint8_t(x * 7), p.data[i + 1] = std::uint8_t(y * 3), p.data[i + 2] = std::uint8_t(x ^ y);
            p.data[i + 3] = 255;
        }
        return p;
    }();
    const bool behind = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        auto cache = std::make_unique<kl::PaneRenderCache>();
        cache->draw_behind(behind);
        const auto drawing = kl::make_pixmap_drawing(pixmap, 7000, 5250);
        state.ResumeTiming();
        auto image = cache->render(drawing, nullptr, view_at(0, 1));
        benchmark::DoNotOptimize(image);
        state.PauseTiming();
        if (cache->stats().stand_ins > 0)
            while (!cache->take_tiles_ready())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cache.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstPhotoPicture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Making the scene's drawing: paid once per refresh where parsing its SVG was.
void BM_MakeSceneDrawing(benchmark::State& state)
{
    const auto scene = std::make_shared<const tracer::Scene>(mosaic_scene());
    for (auto _ : state) {
        auto drawing = kl::SceneDrawing::make(scene);
        benchmark::DoNotOptimize(drawing);
    }
}
BENCHMARK(BM_MakeSceneDrawing)->Unit(benchmark::kMillisecond);

// A page with one shape: the cost of a repaint that is not the drawing (canvas,
// backdrop, compositing and the conversion into a window image).
void BM_EmptyPageRepaint(benchmark::State& state)
{
    tracer::Scene scene = mosaic_scene();
    scene.shapes.resize(1);
    auto svg = tracer::write_scene_svg(scene, false);
    auto tree = svg ? kl::parse_svg(*svg) : tracer::Result<std::shared_ptr<const kl::SvgTree>>(tracer::fail(svg.error()));
    if (!tree) {
        state.SkipWithError("the page could not be parsed");
        return;
    }
    std::int64_t i = 0;
    for (auto _ : state) {
        auto image = kl::render_tree_preview(**tree, nullptr, view_at(i++, 1));
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_EmptyPageRepaint)->Unit(benchmark::kMillisecond);

// Filling the cache once: the cost paid when the drawing or the zoom changes.
void BM_CacheFill(benchmark::State& state)
{
    const auto& tree = mosaic_tree();
    const double zoom = double(state.range(0)) / 100;
    const auto fit = kl::fit_preview(view_at(0, zoom), tree.width(), tree.height());
    const double scale = std::min(fit->scale, 4096 / std::max(tree.width(), tree.height()));
    for (auto _ : state) {
        auto pix = kl::render_tree_pixmap(tree, scale, std::uint32_t(std::ceil(tree.width() * scale)),
                                          std::uint32_t(std::ceil(tree.height() * scale)));
        benchmark::DoNotOptimize(pix);
    }
}
BENCHMARK(BM_CacheFill)->Arg(100)->Arg(800)->Unit(benchmark::kMillisecond);

// Parsing the 20 000-path SVG: paid once per refresh, not per repaint.
void BM_ParseTree(benchmark::State& state)
{
    auto svg = tracer::write_scene_svg(mosaic_scene(), false);
    if (!svg) {
        state.SkipWithError("the scene could not be written");
        return;
    }
    for (auto _ : state) {
        auto tree = kl::parse_svg(*svg);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(std::int64_t(svg->size()) * state.iterations());
}
BENCHMARK(BM_ParseTree)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
