// The kept drawing of a tree pane must give, repaint after repaint, exactly the
// image that drawing the tree from scratch gives for the same view, and must be
// reused only where that holds.
#include "document/preview_render.h"
#include "document/scene_drawing.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace kl {
namespace {

std::string base64(const std::string& bytes)
{
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k)
            v = (v << 8) | (k < n ? std::uint8_t(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

std::shared_ptr<const SvgTree> tree_of(const std::string& svg)
{
    auto tree = parse_svg(svg);
    EXPECT_TRUE(tree.has_value()) << (tree ? "" : tree.error().message);
    return tree ? *tree : nullptr;
}

// A small picture for an embedded image: four coloured bands.
std::string band_png()
{
    auto bands = parse_svg(R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="4">
<rect width="2" height="4" fill="#e02020"/><rect x="2" width="2" height="4" fill="#20a040"/>
<rect x="4" width="2" height="4" fill="#2040d0" fill-opacity="0.6"/><rect x="6" width="2" height="4" fill="#f0c020"/></svg>)");
    if (!bands)
        return {};
    return render_export_raster(**bands, 8).value_or(std::string());
}

// A page of 120 x 80 with what the program's drawings hold: curved and straight
// fills off the pixel grid, a translucent group, a stroke, an embedded picture, and
// a shape past the right edge that the pane must hide.
std::string design_svg(const std::string& fill = "#1f77b4")
{
    return R"(<svg xmlns="http://www.w3.org/2000/svg" width="120" height="80" overflow="visible">
<rect x="0" y="0" width="120" height="80" fill="#f4efe6"/>
<path d="M10.3 10.7 C30.1 2.2 50.9 30.4 40.6 44.9 L12.2 52.1 Z" fill=")"
           + fill + R"("/>
<g opacity="0.55"><circle cx="70.4" cy="38.2" r="21.7" fill="#d62728"/><rect x="58.1" y="20.3" width="33.3" height="29.9" fill="#2ca02c"/></g>
<path d="M5 70 Q60 50 115 72" fill="none" stroke="#222" stroke-width="2.3"/>
<image x="88.2" y="54.6" width="26.5" height="19.3" preserveAspectRatio="none" href="data:image/png;base64,)"
           + base64(band_png()) + R"("/>
<rect x="112" y="8" width="30" height="20" fill="#9467bd"/></svg>)";
}

const std::string overlay_svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="120" height="80" overflow="visible">
<path d="M-8 -6 L128 40" fill="none" stroke="#ffd400" stroke-opacity="0.85" stroke-width="3.1"/></svg>)";

PreviewView pane(double w, double h, double zoom = 1, double pan_x = 0, double pan_y = 0, double scale = 1,
                 int backdrop = 0)
{
    return PreviewView{w, h, scale, zoom, pan_x, pan_y, backdrop};
}

// Empty when the images are equal, else where they first differ and by how much.
std::string difference(const Image& got, const Image& want)
{
    const auto* g = got.raster();
    const auto* w = want.raster();
    if (!g || !w)
        return (!g && !w) ? "" : "one image is missing";
    if (g->width != w->width || g->height != w->height)
        return "sizes differ";
    std::size_t count = 0, first = 0;
    int worst = 0;
    for (std::size_t i = 0; i < g->data.size(); ++i)
        if (g->data[i] != w->data[i]) {
            if (count++ == 0)
                first = i / 4;
            worst = std::max(worst, std::abs(int(g->data[i]) - int(w->data[i])));
        }
    if (count == 0)
        return "";
    std::ostringstream out;
    out << count << " channel values differ, by up to " << worst << ", first at (" << first % g->width << ", "
        << first / g->width << ")";
    return out.str();
}

// The pane drawn the plain way, the tree straight onto a pane-sized surface at the
// origin fit_preview gives, as a check that the page lands where the fit says.
Image plain_render(const PreviewDrawing& tree, const PreviewDrawing* overlay, const PreviewView& view)
{
    const auto fit = fit_preview(view, tree.width(), tree.height());
    if (!fit)
        return {};
    cairo_surface_t* canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, fit->canvas_width, fit->canvas_height);
    cairo_surface_t* drawing = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, fit->canvas_width, fit->canvas_height);
    cairo_t* cr = cairo_create(canvas);
    draw_backdrop(cr, fit->canvas_width, fit->canvas_height, view.scale, view.backdrop, fit->x0, fit->y0,
                  fit->drawn_width, fit->drawn_height);
    cairo_t* d = cairo_create(drawing);
    tree.render(d, fit->scale, fit->scale, fit->x0, fit->y0);
    cairo_destroy(d);
    const double left = std::max(fit->x0, 0.0), top = std::max(fit->y0, 0.0);
    const double right = std::min(fit->x0 + fit->drawn_width, double(fit->canvas_width));
    const double bottom = std::min(fit->y0 + fit->drawn_height, double(fit->canvas_height));
    if (right > left && bottom > top) {
        cairo_save(cr);
        cairo_rectangle(cr, left, top, right - left, bottom - top);
        cairo_clip(cr);
        cairo_set_source_surface(cr, drawing, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    if (overlay)
        overlay->render(cr, fit->scale, fit->scale, fit->x0, fit->y0);
    cairo_destroy(cr);
    cairo_surface_flush(canvas);
    Pixmap pixels{std::uint32_t(fit->canvas_width), std::uint32_t(fit->canvas_height), {}};
    const unsigned char* base = cairo_image_surface_get_data(canvas);
    const int stride = cairo_image_surface_get_stride(canvas);
    for (std::uint32_t y = 0; y < pixels.height; ++y)
        for (std::uint32_t x = 0; x < pixels.width; ++x) {
            std::uint32_t p;
            std::memcpy(&p, base + std::size_t(y) * std::size_t(stride) + 4 * x, 4);
            pixels.data.insert(pixels.data.end(), {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p),
                                                   std::uint8_t(p >> 24)});
        }
    cairo_surface_destroy(drawing);
    cairo_surface_destroy(canvas);
    return Image::from(unpremultiply(pixels));
}

// Pixels whose channels differ by more than `slack`.
std::size_t pixels_off(const Image& a, const Image& b, int slack)
{
    const auto* ra = a.raster();
    const auto* rb = b.raster();
    if (!ra || !rb || ra->data.size() != rb->data.size())
        return std::size_t(-1);
    std::size_t off = 0;
    for (std::size_t i = 0; i < ra->data.size(); i += 4)
        for (std::size_t c = 0; c < 4; ++c)
            if (std::abs(int(ra->data[i + c]) - int(rb->data[i + c])) > slack) {
                ++off;
                break;
            }
    return off;
}

// The page drawn on its own surface differs from the plain drawing only where the
// rasteriser cuts shapes at a surface border: a few pixels by a few levels. A page
// moved by a pixel or drawn at the wrong phase differs along every edge.
TEST(PreviewRender, ThePageLandsWhereTheFitSays)
{
    const auto design = tree_of(design_svg());
    const auto overlay = tree_of(overlay_svg);
    ASSERT_TRUE(design && overlay);
    for (const PreviewView& view : {pane(301, 203, 1, 0, 0, 1.25), pane(301, 203, 1, 0.5, -0.25, 1.25),
                                    pane(300, 200, 4, -400.3, 77.6), pane(257.6, 181.3, 2.37, 11.318, -7.041, 1.5),
                                    pane(300, 200, 1, 140.7, 0.1)}) {
        const Image got = render_tree_preview(*design, overlay.get(), view);
        const Image plain = plain_render(*design, overlay.get(), view);
        const std::size_t total = std::size_t(got.width()) * std::size_t(got.height());
        EXPECT_LE(pixels_off(got, plain, 12), total / 500) << view.pan_x << ", " << view.pan_y;
        // Half a pixel off is far beyond that.
        PreviewView shifted = view;
        shifted.pan_x += 0.5;
        EXPECT_GT(pixels_off(got, plain_render(*design, overlay.get(), shifted), 12), total / 100);
    }
}

TEST(PaneCache, PansGiveTheFreshImageAndReuseOnlyWholePixelMoves)
{
    const auto design = tree_of(design_svg());
    const auto overlay = tree_of(overlay_svg);
    ASSERT_TRUE(design && overlay);
    struct Step {
        double pan_x, pan_y;
        bool reused;
    };
    struct Case {
        const char* what;
        PreviewView base; // its pan starts every step's pan
        std::vector<Step> steps;
    };
    const std::vector<Case> cases{
        {"page inside the pane, an odd pixel scale",
         pane(301, 203, 1, 0, 0, 1.25),
         {{0, 0, false},
          {5, -3, true},
          {-40, 22, true},
          {0.5, 0, false},      // a half pixel moves every edge: drawn again
          {7.5, -13, true},     // whole pixels from there
          {7.25, -13, false},
          {7.25, -12.75, false},
          {-92.75, 60.25, true},
          {200.25, 0.25, true}}}, // the page partly off the pane
        {"zoomed page larger than the pane",
         pane(300, 200, 4, 0, 0, 1),
         {{0, 0, false},
          {40, -30, true},
          {-400, 0, true}, // the whole page is kept: any part of it can come into view
          {-420.5, 9, false},
          {330, -130, false},
          {331, -131, true}}},
        {"fractional pane size and a pan from a wheel zoom",
         pane(257.6, 181.3, 2.37, 11.318, -7.041, 1.5),
         {{0, 0, false}, {3, 4, true}, {-17, 25, true}, {-17.001, 25, false}, {-16.001, 26, true}}},
    };
    for (const Case& c : cases) {
        PaneRenderCache cache;
        for (const Step& step : c.steps) {
            PreviewView view = c.base;
            view.pan_x += step.pan_x;
            view.pan_y += step.pan_y;
            const auto before = cache.stats();
            const Image got = cache.render(design, overlay.get(), view);
            ASSERT_FALSE(got.empty()) << c.what;
            EXPECT_EQ(difference(got, render_tree_preview(*design, overlay.get(), view)), "")
                << c.what << ", pan " << step.pan_x << ", " << step.pan_y;
            EXPECT_EQ(cache.stats().reuses - before.reuses, step.reused ? 1u : 0u)
                << c.what << ", pan " << step.pan_x << ", " << step.pan_y;
            EXPECT_EQ(cache.stats().direct, 0u) << c.what;
        }
    }
}

TEST(PaneCache, AnyOtherChangeDrawsAgainButBackdropAndOverlayNeedNot)
{
    const auto overlay = tree_of(overlay_svg);
    ASSERT_TRUE(overlay);
    struct State {
        std::shared_ptr<const SvgTree> tree;
        std::shared_ptr<const SvgTree> overlay;
        PreviewView view;
    };
    struct Case {
        const char* what;
        std::function<void(State&)> change;
        bool reused;
    };
    const std::vector<Case> cases{
        {"nothing", [](State&) {}, true},
        {"the backdrop", [](State& s) { s.view.backdrop = 2; }, true},
        {"the overlay shown", [&](State& s) { s.overlay = overlay; }, true},
        {"the same drawing parsed again", [](State& s) { s.tree = tree_of(design_svg()); }, false},
        {"the drawing replaced, the old one gone",
         [](State& s) {
             s.tree.reset();
             s.tree = tree_of(design_svg("#ff7f0e"));
         },
         false},
        {"the zoom", [](State& s) { s.view.zoom = 1.5; }, false},
        {"the pixel scale", [](State& s) { s.view.scale = 2; }, false},
        {"the pane's height, which sets the scale", [](State& s) { s.view.height += 1; }, false},
        // The height sets the scale here: two pixels wider keep it and move the page by one.
        {"the pane two pixels wider", [](State& s) { s.view.width += 2; }, true},
        {"the pane one pixel wider: half a pixel off", [](State& s) { s.view.width += 1; }, false},
    };
    for (const Case& c : cases) {
        State state{tree_of(design_svg()), nullptr, pane(280, 190, 1.2, 3, -2)};
        PaneRenderCache cache;
        cache.render(state.tree, state.overlay.get(), state.view);
        c.change(state);
        const auto before = cache.stats();
        const Image got = cache.render(state.tree, state.overlay.get(), state.view);
        EXPECT_EQ(difference(got, render_tree_preview(*state.tree, state.overlay.get(), state.view)), "") << c.what;
        EXPECT_EQ(cache.stats().reuses - before.reuses, c.reused ? 1u : 0u) << c.what;
        EXPECT_EQ(cache.stats().fills - before.fills, c.reused ? 0u : 1u) << c.what;
    }
}

TEST(PaneCache, APageBeyondTheSideLimitIsDrawnWithoutKeeping)
{
    // 1024 x 512 fills a 1096 x 584 pane at scale 1 with its origin on a whole pixel.
    const auto page = tree_of(R"(<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="512">
<circle cx="500.3" cy="250.7" r="200.1" fill="#1f77b4"/></svg>)");
    ASSERT_TRUE(page);
    struct Case {
        double zoom;
        std::size_t kept_bytes; // 0: drawn directly
    };
    for (const Case c : {Case{4, std::size_t(4096) * 4 * 2048}, Case{4.001, 0}, Case{400, 0}}) {
        PaneRenderCache cache;
        cache.render(page, nullptr, pane(1096, 584)); // something kept before
        const PreviewView view = pane(1096, 584, c.zoom, 13, -7);
        const Image image = cache.render(page, nullptr, view);
        EXPECT_EQ(difference(image, render_tree_preview(*page, nullptr, view)), "") << c.zoom;
        EXPECT_EQ(cache.bytes(), c.kept_bytes) << c.zoom;
        EXPECT_EQ(cache.stats().direct, c.kept_bytes == 0 ? 1u : 0u) << c.zoom;
    }

    // No drawing: no image, and the kept pixels are let go.
    PaneRenderCache cache;
    cache.render(page, nullptr, pane(400, 300));
    EXPECT_GT(cache.bytes(), 0u);
    EXPECT_TRUE(cache.render(nullptr, nullptr, pane(400, 300)).empty());
    EXPECT_EQ(cache.bytes(), 0u);
}

TEST(PaneCache, PageOutOfSightOrPaneInvalidKeepsWhatWasKept)
{
    const auto design = tree_of(design_svg());
    const auto overlay = tree_of(overlay_svg);
    ASSERT_TRUE(design && overlay);
    PaneRenderCache cache;
    cache.render(design, nullptr, pane(300, 200));
    const std::size_t kept = cache.bytes();
    ASSERT_GT(kept, 0u);

    // Panned out of the pane: only the overlay can show.
    const PreviewView away = pane(300, 200, 1, 5000, 0);
    EXPECT_EQ(difference(cache.render(design, overlay.get(), away), render_tree_preview(*design, overlay.get(), away)),
              "");
    EXPECT_TRUE(cache.render(design, nullptr, pane(0.5, 200)).empty());
    EXPECT_EQ(cache.bytes(), kept);
    const auto before = cache.stats();
    cache.render(design, nullptr, pane(300, 200, 1, 2, 2));
    EXPECT_EQ(cache.stats().reuses, before.reuses + 1);
}

// Pointers that own nothing all share one empty owner: they must not pass for the
// same tree.
TEST(PaneCache, TreesNotOwnedAreNeverTakenForOneAnother)
{
    const auto first = tree_of(design_svg());
    const auto second = tree_of(design_svg("#ff7f0e"));
    ASSERT_TRUE(first && second);
    const std::shared_ptr<const SvgTree> a(std::shared_ptr<const SvgTree>{}, first.get());
    const std::shared_ptr<const SvgTree> b(std::shared_ptr<const SvgTree>{}, second.get());
    PaneRenderCache cache;
    cache.render(a, nullptr, pane(300, 200));
    const PreviewView moved = pane(300, 200, 1, 3, 1);
    EXPECT_EQ(difference(cache.render(b, nullptr, moved), render_tree_preview(*second, nullptr, moved)), "");
    EXPECT_EQ(cache.stats().reuses, 0u);
}

// A 300 x 200 page of a scene drawn straight from the model: a grid of curved
// shapes in three colours, so that every tile of it has edges.
std::shared_ptr<tracer::Scene> grid_scene(int columns = 30, int rows = 20)
{
    auto scene = std::make_shared<tracer::Scene>();
    scene->page_size = {columns * 10.0, rows * 10.0};
    for (int gy = 0; gy < rows; ++gy)
        for (int gx = 0; gx < columns; ++gx) {
            const double x = gx * 10.0 + 0.37, y = gy * 10.0 + 0.61;
            tracer::ScenePath p;
            p.start = {x + 1, y + 1};
            p.segments = {tracer::PathSegment::line({x + 9, y + 1.5}),
                          tracer::PathSegment::cubic({x + 10.5, y + 4}, {x + 10, y + 8}, {x + 8, y + 9}),
                          tracer::PathSegment::line({x + 1.5, y + 9.2})};
            tracer::SceneShape shape;
            shape.rings = {p};
            const std::uint8_t k = std::uint8_t((gx * 7 + gy * 3) % 3);
            shape.fill = tracer::SceneColour::rgb(std::uint8_t(40 + 90 * k), std::uint8_t(200 - 70 * k), 90);
            scene->shapes.push_back(std::move(shape));
        }
    return scene;
}

std::shared_ptr<const PreviewDrawing> grid_drawing()
{
    auto drawing = SceneDrawing::make(grid_scene());
    EXPECT_TRUE(drawing.has_value());
    return drawing ? *drawing : nullptr;
}

// A drawing that draws its parts is shown from tiles: a fresh render, the kept
// tiles after pans and zooms, and one draw of the whole page must agree.
TEST(PaneTiles, KeptTilesGiveTheFreshImageAndOnlyUncoveredTilesAreDrawn)
{
    const auto drawing = grid_drawing();
    const auto overlay = tree_of(overlay_svg);
    ASSERT_TRUE(drawing && overlay);
    struct Step {
        double zoom, pan_x, pan_y;
        bool reused;     // the same scale and phase: the kept tiles serve
        bool all_drawn;  // every tile in view drawn anew
    };
    const std::vector<Step> steps{
        {1, 0, 0, false, true},
        {1, 40, -25, true, false},      // whole pixels: nothing new comes into view
        {4, 0, 0, false, true},         // a zoom step: the visible tiles only
        {4, -300, 0, true, false},      // a pan uncovers a strip
        {4, -300.5, 0, false, true},    // half a pixel moves every edge
        {4, -700.5, 210, true, false},
        {40, 1234.25, -987.75, false, true}, // a page of 50 000 pixels: still tiles
        {40, 1334.25, -987.75, true, false},
    };
    PaneRenderCache cache;
    for (const Step& step : steps) {
        const PreviewView view = pane(640, 420, step.zoom, step.pan_x, step.pan_y, 1.25);
        const auto before = cache.stats();
        const Image got = cache.render(drawing, overlay.get(), view);
        const std::string at = "zoom " + std::to_string(step.zoom) + ", pan " + std::to_string(step.pan_x);
        ASSERT_FALSE(got.empty()) << at;
        EXPECT_EQ(difference(got, render_tree_preview(*drawing, overlay.get(), view)), "") << at;
        const Image whole = plain_render(*drawing, overlay.get(), view);
        const std::size_t total = std::size_t(got.width()) * std::size_t(got.height());
        EXPECT_LE(pixels_off(got, whole, 12), total / 500) << at;
        EXPECT_EQ(cache.stats().reuses - before.reuses, step.reused ? 1u : 0u) << at;
        const std::uint64_t drawn = cache.stats().tiles - before.tiles;
        // 640 x 420 pixels show at most 4 x 3 tiles of 256.
        if (step.all_drawn)
            EXPECT_GE(drawn, 4u) << at;
        else
            EXPECT_LT(drawn, 6u) << at;
        EXPECT_LE(drawn, 12u) << at;
    }
    // The fresh render would show a tile off by a pixel: a page moved by half a
    // pixel differs along every edge.
    const PreviewView view = pane(640, 420, 4, -300, 0, 1.25);
    PreviewView shifted = view;
    shifted.pan_x += 0.5;
    EXPECT_GT(pixels_off(render_tree_preview(*drawing, nullptr, view), plain_render(*drawing, nullptr, shifted), 12),
              std::size_t(640 * 420 / 100));
}

TEST(PaneTiles, TilesOutOfViewGoPastTheLimitAndAnotherDrawingStartsAnew)
{
    const auto drawing = grid_drawing();
    ASSERT_TRUE(drawing);
    PaneRenderCache cache;
    // A sweep across a page of 24 000 x 16 000 pixels.
    for (int i = 0; i < 40; ++i)
        cache.render(drawing, nullptr, pane(1600, 1000, 60, -11000 + 600.0 * i, 300.0 * (i % 7)));
    const std::size_t view_bytes = std::size_t(8 * 5) * 256 * 256 * 4;
    EXPECT_LE(cache.bytes(), (std::size_t(64) << 20) + view_bytes);
    EXPECT_GT(cache.bytes(), 0u);

    const auto other = grid_drawing();
    const auto before = cache.stats();
    cache.render(other, nullptr, pane(1600, 1000, 60, -11000, 0));
    EXPECT_EQ(cache.stats().fills, before.fills + 1);
    EXPECT_TRUE(cache.render(nullptr, nullptr, pane(400, 300)).empty());
    EXPECT_EQ(cache.bytes(), 0u);
}

// Waits (at most ten seconds) until the tiles drawn behind are ready.
bool tiles_ready(PaneRenderCache& cache)
{
    for (int i = 0; i < 1000; ++i) {
        if (cache.take_tiles_ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// With drawing behind, a zoom step answers at once with the kept tiles stretched,
// close to the new picture; once the tiles are ready the next repaint is exactly
// the fresh image. Steps that outrun the drawing end on the last one; a drawing
// that replaces the shown one is stood in for by it, placed where its page lies.
TEST(PaneTiles, ZoomStepsDrawBehindAStretchedStandIn)
{
    const auto drawing = grid_drawing();
    const auto overlay = tree_of(overlay_svg);
    ASSERT_TRUE(drawing && overlay);
    PaneRenderCache cache;
    cache.draw_behind(true);
    const PreviewView fit = pane(640, 420, 1, 0, 0, 1.25);
    EXPECT_EQ(difference(cache.render(drawing, overlay.get(), fit), render_tree_preview(*drawing, overlay.get(), fit)),
              "");
    EXPECT_FALSE(cache.take_tiles_ready()) << "the first picture is drawn before the render returns";

    const std::size_t total = 640 * 420;
    for (const PreviewView& view : {pane(640, 420, 1.25, 0, 0, 1.25), pane(640, 420, 0.8, 30.5, -12.25, 1.25)}) {
        const auto before = cache.stats();
        const Image stand_in = cache.render(drawing, overlay.get(), view);
        const Image fresh = render_tree_preview(*drawing, overlay.get(), view);
        EXPECT_EQ(cache.stats().stand_ins, before.stand_ins + 1);
        EXPECT_EQ(cache.stats().tiles, before.tiles) << "nothing drawn while the pane waits";
        // Stretched pixels blur the edges a little; a stand-in placed a few pixels
        // off would differ along every cell edge.
        EXPECT_LE(pixels_off(stand_in, fresh, 64), total / 50) << view.zoom;
        PreviewView moved = view;
        moved.pan_x += 3;
        EXPECT_GT(pixels_off(stand_in, render_tree_preview(*drawing, overlay.get(), moved), 64), total / 25)
            << view.zoom;
        ASSERT_TRUE(tiles_ready(cache)) << view.zoom;
        EXPECT_EQ(difference(cache.render(drawing, overlay.get(), view), fresh), "") << view.zoom;
        EXPECT_EQ(cache.stats().reuses, before.reuses + 1) << view.zoom;
    }

    // Several steps before any is drawn: the last one's tiles are what is shown.
    PreviewView last;
    for (int i = 1; i <= 6; ++i) {
        last = pane(640, 420, 1 + 0.37 * i, 5.0 * i, 0, 1.25);
        cache.render(drawing, overlay.get(), last);
    }
    ASSERT_TRUE(tiles_ready(cache));
    EXPECT_EQ(difference(cache.render(drawing, overlay.get(), last), render_tree_preview(*drawing, overlay.get(), last)),
              "");

    // The drawing that replaces it (an option changed) on a page of the same size:
    // stood in for by the last picture, then shown exactly.
    const auto other = grid_drawing();
    auto before = cache.stats();
    const PreviewView view = pane(640, 420, 2, 0, 0, 1.25);
    cache.render(other, overlay.get(), view);
    EXPECT_EQ(cache.stats().stand_ins, before.stand_ins + 1);
    ASSERT_TRUE(tiles_ready(cache));
    EXPECT_EQ(difference(cache.render(other, overlay.get(), view), render_tree_preview(*other, overlay.get(), view)), "");

    // A page of another size round the same scene (a cut line moved out grows
    // it): stood in for by the last picture placed where its page lies, half a
    // cell from the new page's corner, then shown exactly.
    auto grown_scene = grid_scene();
    grown_scene->trim_box = tracer::TrimBox{{-25, -15}, {335, 225}};
    const std::shared_ptr<const PreviewDrawing> grown = SceneDrawing::make(grown_scene).value();
    before = cache.stats();
    const Image stood_in = cache.render(grown, overlay.get(), view);
    const Image exact = render_tree_preview(*grown, overlay.get(), view);
    EXPECT_EQ(cache.stats().stand_ins, before.stand_ins + 1);
    EXPECT_EQ(cache.stats().tiles, before.tiles) << "nothing drawn while the pane waits";
    EXPECT_LE(pixels_off(stood_in, exact, 64), total / 50);
    ASSERT_TRUE(tiles_ready(cache));
    EXPECT_EQ(difference(cache.render(grown, overlay.get(), view), exact), "");
    cache.clear();
    EXPECT_EQ(cache.bytes(), 0u);
}

// A drawing that replaces the shown one (an option changed) takes over the tiles
// where it draws what they show and draws only the others, before the render
// returns when they are few (or waits for them when drawn ahead); the picture is
// exactly its own either way. Anything
// that reaches a tile's pixels from outside its shapes (seams, the trim, the page's
// origin) makes every tile new.
TEST(PaneTiles, ANewDrawingKeepsTheTilesItDrawsAlike)
{
    enum class Drawn { none, one, all };
    struct Case {
        const char* what;
        std::function<void(tracer::Scene&)> change;
        Drawn drawn;
    };
    tracer::ScenePath frame;
    frame.start = {5, 5};
    frame.segments = {tracer::PathSegment::line({295, 5}), tracer::PathSegment::line({295, 195}),
                      tracer::PathSegment::line({5, 195})};
    const std::vector<Case> cases{
        {"the same scene built again", [](tracer::Scene&) {}, Drawn::none},
        {"the first shape in another colour",
         [](tracer::Scene& s) { s.shapes.edit().front().fill = tracer::SceneColour::rgb(250, 250, 10); }, Drawn::one},
        {"the first shape removed", [](tracer::Scene& s) { s.shapes.erase(s.shapes.begin()); }, Drawn::one},
        {"the first shape a hair thinner",
         [](tracer::Scene& s) {
             auto& seg = s.shapes.edit().front().rings.front().segments.front();
             seg = tracer::PathSegment::line({seg.end().x - 0.01, seg.end().y});
         },
         Drawn::one},
        {"seams under every shape", [](tracer::Scene& s) { s.seam_stroke_width = 1.0; }, Drawn::all},
        {"a trim", [frame](tracer::Scene& s) { s.trim_path = std::vector{frame}; }, Drawn::all},
        {"the page moved by a unit",
         [](tracer::Scene& s) { s.trim_box = tracer::TrimBox{{1, 1}, {301, 201}}; }, Drawn::all},
    };
    const PreviewView view = pane(640, 420, 1, 0, 0, 1.25);
    enum class Mode { at_once, behind, ahead };
    for (const Mode mode : {Mode::at_once, Mode::behind, Mode::ahead})
        for (const Case& c : cases) {
            const bool behind = mode != Mode::at_once;
            const std::string at = std::string(c.what) + (mode == Mode::behind  ? ", drawn behind"
                                                          : mode == Mode::ahead ? ", drawn ahead"
                                                                                : "");
            PaneRenderCache cache;
            cache.draw_behind(behind);
            cache.render(grid_drawing(), nullptr, view);
            const std::uint64_t all = cache.stats().tiles;
            ASSERT_GE(all, 4u) << at;
            auto scene = grid_scene();
            c.change(*scene);
            const std::shared_ptr<const PreviewDrawing> next = SceneDrawing::make(scene).value();
            const auto before = cache.stats();
            // Ahead: the rebuild starts the tiles before the pane asks.
            if (mode == Mode::ahead)
                cache.draw_ahead(next);
            Image got = cache.render(next, nullptr, view);
            const bool stood_in = cache.stats().stand_ins != before.stand_ins;
            // Tiles drawn ahead may be done before the pane asks: then they are shown
            // at once, exactly, and there is nothing to stand in for.
            if (mode == Mode::ahead && c.drawn == Drawn::all)
                EXPECT_TRUE(stood_in || difference(got, render_tree_preview(*next, nullptr, view)).empty()) << at;
            else
                EXPECT_EQ(stood_in, behind && c.drawn == Drawn::all) << at;
            if (stood_in) {
                ASSERT_TRUE(tiles_ready(cache)) << at;
                got = cache.render(next, nullptr, view);
            }
            EXPECT_EQ(difference(got, render_tree_preview(*next, nullptr, view)), "") << at;
            const std::uint64_t drawn = cache.stats().tiles - before.tiles;
            EXPECT_EQ(drawn, c.drawn == Drawn::none ? 0 : c.drawn == Drawn::one ? 1 : all) << at;
            EXPECT_FALSE(cache.take_tiles_ready()) << at << ": shown, so the pane need not ask again";
        }
}

// A raster pane kept as tiles shows what render_raster_preview draws, smooth when
// shrunk and crisp when enlarged, and a drag reuses it.
TEST(PaneTiles, ARasterKeptAsTilesLooksAsTheRasterPreview)
{
    Pixmap pixmap{300, 150, std::vector<std::uint8_t>(std::size_t(300) * 150 * 4)};
    for (std::uint32_t y = 0; y < 150; ++y)
        for (std::uint32_t x = 0; x < 300; ++x) {
            std::uint8_t* px = &pixmap.data[(std::size_t(y) * 300 + x) * 4];
            const bool cell = ((x / 7) + (y / 5)) % 2 == 0;
            px[0] = std::uint8_t(cell ? 220 : x % 256), px[1] = std::uint8_t(y * 1.7), px[2] = cell ? 40 : 160;
            px[3] = 255;
        }
    const auto drawing = make_pixmap_drawing(pixmap, 600, 300);
    const auto overlay = tree_of(overlay_svg);
    ASSERT_TRUE(drawing && overlay);
    PaneRenderCache cache;
    struct Step {
        double zoom, pan_x, pan_y;
        bool reused;
    };
    for (const Step& step : {Step{0.5, 0.3, 0, false}, Step{0.5, 20.3, -11, true}, Step{1, 0, 0, false},
                             Step{6, -400.25, 120.5, false}, Step{6, -380.25, 100.5, true}}) {
        const PreviewView view = pane(700, 450, step.zoom, step.pan_x, step.pan_y);
        const auto before = cache.stats();
        const Image got = cache.render(drawing, overlay.get(), view);
        const Image want = render_raster_preview(pixmap, 600, 300, overlay.get(), view);
        const std::size_t total = std::size_t(want.width()) * std::size_t(want.height());
        // Sampling positions are rounded to the renderer's fixed point from another
        // offset in a tile: a few samples land on the neighbouring source pixel. A
        // page a pixel off differs along every cell edge, several times as many.
        EXPECT_LE(pixels_off(got, want, 12), total / 100) << step.zoom << ", " << step.pan_x;
        PreviewView moved = view;
        moved.pan_x += 3;
        EXPECT_GT(pixels_off(got, render_raster_preview(pixmap, 600, 300, overlay.get(), moved), 12), total / 50)
            << step.zoom << ", " << step.pan_x;
        EXPECT_EQ(cache.stats().reuses - before.reuses, step.reused ? 1u : 0u) << step.zoom << ", " << step.pan_x;
    }
    EXPECT_FALSE(make_pixmap_drawing(Pixmap{}, 600, 300));
    EXPECT_FALSE(make_pixmap_drawing(pixmap, 0, 300));
}

// A pixmap drawn at another size straight from its own bytes (the opened page's
// thumbnail from its preview) gives the very pixels a drawing of a copy of it
// gives, and leaves the pixmap as it was: small and large pixmaps (these with a
// stand-in), partly transparent, reduced and enlarged, and none where there is
// nothing to draw.
TEST(PixmapDrawing, DrawnFromItsOwnBytesAsFromADrawingOfIt)
{
    struct Case {
        std::uint32_t width, height;
        double page_width, page_height, scale;
        std::uint32_t canvas_width, canvas_height;
    };
    const auto pixmap_of = [](std::uint32_t w, std::uint32_t h) {
        Pixmap p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                std::uint8_t* px = &p.data[(std::size_t(y) * w + x) * 4];
                const std::uint8_t a = std::uint8_t((x / 9 + y / 4) % 3 == 0 ? 255 : (x * 3 + y) % 256);
                px[0] = std::uint8_t(std::min<unsigned>(a, x % 256)), px[1] = std::uint8_t(std::min<unsigned>(a, y % 256));
                px[2] = std::uint8_t(std::min<unsigned>(a, (x ^ y) % 256)), px[3] = a;
            }
        return p;
    };
    for (const Case& c : {Case{300, 150, 600, 300, 0.25, 150, 75}, Case{300, 150, 600, 300, 1.5, 900, 450},
                          Case{1500, 900, 375, 225, 640.0 / 1500, 160, 96}, Case{1500, 900, 375.4, 225.1, 0.7, 263, 158},
                          Case{1, 1, 1, 1, 3, 3, 3}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " + std::to_string(c.scale));
        const Pixmap original = pixmap_of(c.width, c.height);
        const auto drawing = make_pixmap_drawing(original, c.page_width, c.page_height);
        ASSERT_TRUE(drawing);
        const auto want = render_tree_pixmap(*drawing, c.scale, c.canvas_width, c.canvas_height);
        ASSERT_TRUE(want);
        Pixmap own = original;
        const auto got = render_pixmap_drawing(own, c.page_width, c.page_height, c.scale, c.canvas_width, c.canvas_height);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->width, want->width);
        EXPECT_EQ(got->height, want->height);
        EXPECT_TRUE(got->data == want->data);
        EXPECT_TRUE(own.data == original.data);
    }
    Pixmap empty;
    EXPECT_FALSE(render_pixmap_drawing(empty, 600, 300, 1, 10, 10));
    Pixmap some = pixmap_of(20, 10);
    EXPECT_FALSE(render_pixmap_drawing(some, 0, 300, 1, 10, 10));
    EXPECT_FALSE(render_pixmap_drawing(some, 20, 10, 1, 0, 10));
}

// Rows of a reduction (or an enlargement) come out the same whatever lies in the
// source's rows outside those reduction_reads names for them: the opened page's
// thumbnail is reduced band by band while the preview's later rows are still
// being drawn. At the opening's own reduction and others, rows at the top, in the
// middle and at the bottom.
TEST(PixmapDrawing, ReductionReadsNamesEveryRowARowOfTheReductionReads)
{
    const auto textured = [](std::uint32_t w, std::uint32_t h, std::uint32_t salt) {
        Pixmap p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
        std::uint32_t seed = salt;
        for (std::size_t i = 0; i < p.data.size(); i += 4) {
            seed = seed * 1664525u + 1013904223u;
            const std::uint8_t a = (seed >> 29) < 5 ? 255 : std::uint8_t(seed >> 24);
            for (int c = 0; c < 3; ++c)
                p.data[i + std::size_t(c)] = std::uint8_t(std::min<unsigned>(a, (seed >> (8 * c)) & 0xff));
            p.data[i + 3] = a;
        }
        return p;
    };
    struct Case {
        std::uint32_t width, height;
        double factor;
    };
    for (const Case& c : {Case{1536, 864, 1 / 6.4}, Case{900, 700, 0.37}, Case{400, 300, 1}, Case{160, 90, 2.5},
                          Case{333, 257, 0.93}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " + std::to_string(c.factor));
        Pixmap source = textured(c.width, c.height, 7);
        const std::uint32_t rw = std::uint32_t(std::ceil(c.width * c.factor)), rh = std::uint32_t(std::ceil(c.height * c.factor));
        const auto whole = render_pixmap_drawing(source, c.width, c.height, c.factor, rw, rh);
        ASSERT_TRUE(whole);
        const std::uint32_t rows = std::max(1u, rh / 6);
        for (const std::uint32_t top : {0u, rh / 2 - rows / 2, rh - rows}) {
            const auto [first, last] = reduction_reads(c.factor, top, top + rows, c.height);
            ASSERT_LT(first, last);
            // Every row it does not name holds something else.
            Pixmap other = textured(c.width, c.height, 99);
            std::copy(source.data.begin() + std::ptrdiff_t(first) * c.width * 4,
                      source.data.begin() + std::ptrdiff_t(last) * c.width * 4,
                      other.data.begin() + std::ptrdiff_t(first) * c.width * 4);
            const auto got = render_pixmap_drawing(other, c.width, c.height, c.factor, rw, rh);
            ASSERT_TRUE(got);
            const std::size_t row = std::size_t(rw) * 4;
            EXPECT_TRUE(std::equal(got->data.begin() + std::ptrdiff_t(top * row),
                                   got->data.begin() + std::ptrdiff_t((top + rows) * row),
                                   whole->data.begin() + std::ptrdiff_t(top * row)))
                << "rows " << top << " to " << top + rows << ", said to read " << first << " to " << last;
        }
    }
}

// A photo's first picture with drawing behind: a photo larger than its stand-in
// answers at once with the small copy in the sharp picture's place, and the sharp
// one, drawn behind, is then exactly what drawing at once gives. A picture that
// was still being drawn when another photo was opened never lands. A small one is
// drawn at once.
// A design slow to draw, with no picture to stand in for its first one, shows its
// empty page at once where the pane asks for that, and the design once its tiles
// are drawn behind; a small design, or a pane that does not ask, draws it at once.
TEST(PaneTiles, ALargeDesignsFirstPictureIsDrawnBehindItsEmptyPage)
{
    struct Case {
        int columns, rows;
        bool empty_page_first, behind;
    };
    const PreviewView view = pane(640, 420, 1, 0, 0, 1.25);
    for (const Case c : {Case{30, 20, true, false}, Case{50, 25, true, true}, Case{50, 25, false, false}}) {
        const std::shared_ptr<const PreviewDrawing> drawing = SceneDrawing::make(grid_scene(c.columns, c.rows)).value();
        auto blank_scene = std::make_shared<tracer::Scene>();
        blank_scene->page_size = {c.columns * 10.0, c.rows * 10.0};
        const auto blank = SceneDrawing::make(blank_scene).value();
        const Image exact = render_tree_preview(*drawing, nullptr, view);
        PaneRenderCache cache;
        cache.draw_behind(true);
        cache.empty_page_first(c.empty_page_first);
        const Image first = cache.render(drawing, nullptr, view);
        if (!c.behind) {
            EXPECT_EQ(difference(first, exact), "") << c.columns << " x " << c.rows;
            EXPECT_FALSE(cache.take_tiles_ready()) << c.columns << " x " << c.rows;
            continue;
        }
        EXPECT_EQ(difference(first, render_tree_preview(*blank, nullptr, view)), "") << "the empty page first";
        EXPECT_EQ(cache.stats().tiles, 0u) << "nothing of the design drawn while the frame waits";
        ASSERT_TRUE(tiles_ready(cache));
        EXPECT_EQ(difference(cache.render(drawing, nullptr, view), exact), "");
    }
}

TEST(PaneTiles, APhotosFirstPictureIsDrawnBehindASmallCopy)
{
    // Flat blocks of 100 px with a gentle ramp: a copy of a sixth of the size keeps
    // them, a picture placed off does not.
    const auto photo = [](std::uint32_t w, std::uint32_t h, std::uint8_t tint) {
        Pixmap p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                std::uint8_t* px = &p.data[(std::size_t(y) * w + x) * 4];
                const bool block = ((x / 100) + (y / 100)) % 2 == 0;
                px[0] = std::uint8_t(block ? 210 : 30), px[1] = std::uint8_t(60 + y * 100 / h);
                px[2] = block ? tint : std::uint8_t(255 - tint), px[3] = 255;
            }
        return p;
    };
    const auto overlay = tree_of(overlay_svg);
    ASSERT_TRUE(overlay);
    const PreviewView view = pane(700, 450, 1, 0, 0, 1.25);
    const auto at_once = [&](const Pixmap& p, double w, double h) {
        PaneRenderCache plain;
        const Image image = plain.render(make_pixmap_drawing(p, w, h), overlay.get(), view);
        return std::pair(image, plain.stats().tiles);
    };
    struct Case {
        std::uint32_t width, height;
        bool behind;
    };
    for (const Case c : {Case{1900, 1000, true}, Case{640, 320, false}}) {
        const Pixmap pixmap = photo(c.width, c.height, 40);
        const auto [sharp, sharp_tiles] = at_once(pixmap, 2 * c.width, 2 * c.height);
        const std::size_t total = std::size_t(sharp.width()) * std::size_t(sharp.height());
        PaneRenderCache cache;
        cache.draw_behind(true);
        const auto drawing = make_pixmap_drawing(pixmap, 2 * c.width, 2 * c.height);
        ASSERT_TRUE(drawing);
        const Image first = cache.render(drawing, overlay.get(), view);
        EXPECT_EQ(cache.stats().stand_ins, c.behind ? 1u : 0u) << c.width;
        if (!c.behind) {
            EXPECT_EQ(difference(first, sharp), "") << c.width;
            EXPECT_FALSE(cache.take_tiles_ready()) << c.width;
            continue;
        }
        EXPECT_EQ(cache.stats().tiles, 0u) << "nothing of the sharp picture drawn while the frame waits";
        // Close to the sharp picture except along the block edges, and in its place.
        EXPECT_LE(pixels_off(first, sharp, 24), total / 20);
        PreviewView moved = view;
        moved.pan_x += 30;
        EXPECT_GT(pixels_off(first, [&] {
                      PaneRenderCache plain;
                      return plain.render(make_pixmap_drawing(pixmap, 2 * c.width, 2 * c.height), overlay.get(), moved);
                  }(), 24),
                  total / 10);
        // Asked again (the next frame): the copy again while the same job goes on,
        // or the sharp picture once it is done.
        cache.render(drawing, overlay.get(), view);
        if (cache.stats().stand_ins == 2) {
            ASSERT_TRUE(tiles_ready(cache));
        }
        EXPECT_EQ(difference(cache.render(drawing, overlay.get(), view), sharp), "");
        EXPECT_EQ(cache.stats().tiles, sharp_tiles) << "each tile drawn once";

        // Another photo (a page of another size) opened while the first one's
        // picture is still drawing: its own copy, then its own sharp picture.
        PaneRenderCache next_cache;
        next_cache.draw_behind(true);
        next_cache.render(drawing, overlay.get(), view);
        const Pixmap other = photo(1500, 1100, 230);
        const auto second = make_pixmap_drawing(other, 1500, 1100);
        const Image stand_in = next_cache.render(second, overlay.get(), view);
        EXPECT_EQ(next_cache.stats().stand_ins, 2u);
        const Image other_sharp = at_once(other, 1500, 1100).first;
        EXPECT_LE(pixels_off(stand_in, other_sharp, 24), total / 20);
        ASSERT_TRUE(tiles_ready(next_cache));
        EXPECT_EQ(difference(next_cache.render(second, overlay.get(), view), other_sharp), "");
        EXPECT_FALSE(next_cache.take_tiles_ready()) << "the first photo's stopped picture never lands";
    }
}

} // namespace
} // namespace kl
