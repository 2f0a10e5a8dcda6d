// The scene drawn straight from the model must look like the scene written as SVG
// and drawn by the SVG renderer, edge antialiasing aside: traced icons, imported
// artwork with gradients, a 20 000-path trace, and a small scene holding every
// kind of thing a prepared scene carries.
#include "document/preview_render.h"
#include "document/scene_drawing.h"

#include "../support/pdf_file.h"
#include "peer_kit.h"
#include "test_paths.h"
#include "tracer/background.h"
#include "tracer/import/artwork_scene.h"
#include "tracer/import/pdf_import.h"
#include "tracer/scene_build.h"
#include "tracer/svg_writer.h"
#include "tracer/trace.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <sstream>
#include <tuple>

namespace kl {
namespace {

PreviewView pane(double w, double h, double zoom = 1, double pan_x = 0, double pan_y = 0, int backdrop = 1)
{
    return PreviewView{w, h, 1, zoom, pan_x, pan_y, backdrop};
}

struct Likeness {
    double mean = 0;      // mean channel difference
    double far_share = 0; // share of pixels with a channel off by more than 64
};

Likeness compare(const Image& a, const Image& b)
{
    const auto* ra = a.raster();
    const auto* rb = b.raster();
    if (!ra || !rb || ra->data.size() != rb->data.size() || ra->data.empty())
        return {255, 1};
    double sum = 0;
    std::size_t far = 0;
    for (std::size_t i = 0; i < ra->data.size(); i += 4) {
        int worst = 0;
        for (std::size_t c = 0; c < 4; ++c) {
            const int d = std::abs(int(ra->data[i + c]) - int(rb->data[i + c]));
            sum += d;
            worst = std::max(worst, d);
        }
        far += worst > 64;
    }
    return {sum / double(ra->data.size()), double(far) / double(ra->data.size() / 4)};
}

// The scene through the SVG renderer, images embedded so that both draw the same pixels.
std::shared_ptr<const PreviewDrawing> through_svg(const tracer::Scene& scene)
{
    auto svg = tracer::write_scene_svg(scene, true);
    EXPECT_TRUE(svg.has_value());
    if (!svg)
        return nullptr;
    auto tree = parse_svg(*svg);
    EXPECT_TRUE(tree.has_value());
    return tree ? std::shared_ptr<const PreviewDrawing>(*tree) : nullptr;
}

std::shared_ptr<const PreviewDrawing> direct(const tracer::Scene& scene)
{
    auto drawing = SceneDrawing::make(std::make_shared<const tracer::Scene>(scene));
    EXPECT_TRUE(drawing.has_value()) << (drawing ? "" : drawing.error().message);
    return drawing ? std::shared_ptr<const PreviewDrawing>(*drawing) : nullptr;
}

// `mean_slack`: the mean channel difference allowed, `far_slack` the share of pixels
// far off; the SVG renderer resamples a pattern's tile, where ours lays it on the
// device's pixels, so a fine line's edge pixels in a pattern differ.
void expect_alike(const tracer::Scene& scene, const std::string& what, double mean_slack = 0.1,
                  double far_slack = 0.0005)
{
    const auto svg = through_svg(scene);
    const auto own = direct(scene);
    ASSERT_TRUE(svg && own) << what;
    EXPECT_NEAR(own->width(), svg->width(), 1e-6) << what;
    EXPECT_NEAR(own->height(), svg->height(), 1e-6) << what;
    for (const PreviewView& view : {pane(420, 330), pane(420, 330, 3.3, 57.25, -31.5, 0), pane(257.6, 181.3, 0.6)}) {
        const Likeness l = compare(render_tree_preview(*own, nullptr, view), render_tree_preview(*svg, nullptr, view));
        std::ostringstream at;
        at << what << " at zoom " << view.zoom;
        EXPECT_LT(l.mean, mean_slack) << at.str();
        EXPECT_LT(l.far_share, far_slack) << at.str();
    }
}

tracer::Scene traced(const tracer::RgbRaster& image, unsigned colours, bool seamless, unsigned noise = 4)
{
    tracer::TraceOptions options;
    options.colours = colours;
    options.noise = noise;
    auto output = tracer::trace_image_uncancellable(image, options);
    EXPECT_TRUE(output.has_value());
    if (!output)
        return {};
    const std::vector<std::uint8_t> keep(output->result.region_colours.size(), 0);
    return tracer::build_scene(output->result, keep, seamless).scene;
}

TEST(SceneDrawing, TracedIconsLookAsTheirSvgDoes)
{
    for (const char* name : {"image-x-generic.png", "input-gaming.png", "printer.png"}) {
        const auto rgba = peer::read_png(tracer::testing::bench_image(name));
        ASSERT_TRUE(rgba) << name;
        const auto image = peer::on_white(*rgba);
        expect_alike(traced(image, 8, false), std::string(name) + ", plain");
        expect_alike(traced(image, 8, true), std::string(name) + ", seamless");
    }
}

TEST(SceneDrawing, ImportedArtworkLooksAsItsSvgDoes)
{
    const std::string path = tracer::testing::bench_image("gvim.svg");
    auto art = tracer::import::import_svg_bytes(peer::read_file(path), path);
    ASSERT_TRUE(art.has_value()) << art.error().message;
    const std::vector<std::uint8_t> keep(art->objects.size(), 0);
    auto scene = tracer::import::artwork_to_scene(*art, keep, true);
    ASSERT_TRUE(scene);
    expect_alike(*scene, "gvim.svg");
}

TEST(SceneDrawing, TilingPatternsLookAsTheirSvgDoes)
{
    // A rotated and scaled pattern, one sized by its object's box, and one that
    // takes another's cell under a matrix of its own, each filling a shape; and
    // the first painting a line.
    const std::string svg =
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="320" height="200">)svg"
        R"svg(<defs><pattern id="dots" patternUnits="userSpaceOnUse" width="20" height="20" )svg"
        R"svg(patternTransform="rotate(20) scale(1.2)"><rect width="20" height="20" fill="#ffe9a8"/>)svg"
        R"svg(<circle cx="10" cy="10" r="6" fill="#d03030"/><path d="M0 0L20 20" stroke="#2050c0" stroke-width="2"/>)svg"
        R"svg(</pattern><pattern id="stripes" patternUnits="objectBoundingBox" width="0.1" height="0.25">)svg"
        R"svg(<rect width="6" height="12" fill="#208040"/></pattern>)svg"
        R"svg(<pattern id="inherit" xlink:href="#dots" patternTransform="scale(0.6)"/></defs>)svg"
        R"svg(<rect x="10" y="10" width="140" height="180" fill="url(#dots)" stroke="black" stroke-width="2"/>)svg"
        R"svg(<ellipse cx="235" cy="60" rx="75" ry="50" fill="url(#stripes)"/>)svg"
        R"svg(<circle cx="235" cy="150" r="45" fill="url(#inherit)"/>)svg"
        R"svg(<path d="M170 190 H310 M300 20 V120" fill="none" stroke="url(#dots)" stroke-width="9"/></svg>)svg";
    auto art = tracer::import::import_svg_bytes(svg, "patterns.svg");
    ASSERT_TRUE(art.has_value()) << art.error().message;
    auto scene = tracer::import::artwork_to_scene(*art, {}, false);
    ASSERT_TRUE(scene);
    EXPECT_EQ(std::count_if(scene->shapes.begin(), scene->shapes.end(),
                            [](const tracer::SceneShape& s) { return s.pattern != nullptr; }),
              3);
    EXPECT_EQ(std::count_if(scene->shapes.begin(), scene->shapes.end(),
                            [](const tracer::SceneShape& s) { return s.stroke && s.stroke->pattern; }),
              1);
    expect_alike(*scene, "patterns.svg", 1.5, 0.005);
}

TEST(SceneDrawing, ALargeTraceLooksAsItsSvgDoes)
{
    // 200 x 200 cells of 6 pixels in four colours: about 20 000 paths.
    const std::uint32_t size = 1200, cell = 6;
    tracer::RgbRaster image{size, size, tracer::FreshBytes(std::size_t(size) * size * 3, 0)};
    const std::array<std::array<std::uint8_t, 3>, 4> colours{
        {{230, 40, 40}, {40, 160, 60}, {40, 60, 210}, {250, 250, 250}}};
    for (std::uint32_t y = 0; y < size; ++y)
        for (std::uint32_t x = 0; x < size; ++x) {
            const std::uint32_t cx = x / cell, cy = y / cell;
            const auto& c = colours[(cx * 7 + cy * 13 + (cx * cy) % 5) % 4];
            std::copy(c.begin(), c.end(), image.data.begin() + std::ptrdiff_t((std::size_t(y) * size + x) * 3));
        }
    const tracer::Scene scene = traced(image, 4, true, 1);
    EXPECT_GT(scene.shapes.size(), 15000u);
    expect_alike(scene, "the mosaic");
}

tracer::ScenePath box(double x0, double y0, double x1, double y1)
{
    tracer::ScenePath p;
    p.start = {x0, y0};
    p.segments = {tracer::PathSegment::line({x1, y0}), tracer::PathSegment::line({x1, y1}),
                  tracer::PathSegment::line({x0, y1})};
    return p;
}

tracer::ScenePath blob(double cx, double cy, double r)
{
    const double k = 0.5523 * r;
    tracer::ScenePath p;
    p.start = {cx + r, cy};
    p.segments = {tracer::PathSegment::cubic({cx + r, cy + k}, {cx + k, cy + r}, {cx, cy + r}),
                  tracer::PathSegment::cubic({cx - k, cy + r}, {cx - r, cy + k}, {cx - r, cy}),
                  tracer::PathSegment::cubic({cx - r, cy - k}, {cx - k, cy - r}, {cx, cy - r}),
                  tracer::PathSegment::cubic({cx + k, cy - r}, {cx + r, cy - k}, {cx + r, cy})};
    return p;
}

tracer::SceneShape filled(std::vector<tracer::ScenePath> rings, tracer::SceneColour colour)
{
    tracer::SceneShape s;
    s.rings = std::move(rings);
    s.fill = std::move(colour);
    return s;
}

TEST(SceneDrawing, AFineTilingPatternKeepsItsEdgesAtAnyScale)
{
    // Stripes 4 wide every 8 from a pattern, and the same stripes as plain shapes:
    // at scales where a step is no whole number of pixels, the tiles must not be
    // resampled into soft edges.
    tracer::Scene tiled, plain;
    tiled.page_size = plain.page_size = {160, 120};
    auto stripes = std::make_shared<tracer::ShapePattern>();
    stripes->cell = {0, 0, 8, 8};
    stripes->x_step = stripes->y_step = 8;
    stripes->shapes.push_back(filled({box(1, 0, 5, 8)}, tracer::SceneColour::rgb(20, 40, 160)));
    stripes->transform = {1, 0, 0, 1, 0.37, 0};
    tracer::SceneShape patterned;
    patterned.rings = {box(10, 10, 150, 110)};
    patterned.pattern = stripes;
    tiled.shapes.push_back(patterned);
    for (double x = -8; x < 160; x += 8)
        if (x + 5.37 > 10 && x + 1.37 < 150)
            plain.shapes.push_back(filled({box(std::max(x + 1.37, 10.0), 10, std::min(x + 5.37, 150.0), 110)},
                                          tracer::SceneColour::rgb(20, 40, 160)));
    const auto own = direct(tiled), shapes = direct(plain);
    ASSERT_TRUE(own && shapes);
    for (const PreviewView& view : {pane(420, 330), pane(512, 384, 1.37, 11.5, -7.25, 0), pane(257.6, 181.3, 0.6)}) {
        const Likeness l = compare(render_tree_preview(*own, nullptr, view), render_tree_preview(*shapes, nullptr, view));
        EXPECT_LT(l.far_share, 0.0005) << "at zoom " << view.zoom;
        EXPECT_LT(l.mean, 0.5) << "at zoom " << view.zoom;
    }
}

// Every kind of thing a prepared and finished scene holds, on a 160 x 120 page.
tracer::Scene every_kind()
{
    tracer::Scene scene;
    scene.page_size = {160, 120};
    scene.trim_box = tracer::TrimBox{{-6, -6}, {166, 126}};
    scene.shapes.push_back(filled({box(0, 0, 160, 120)}, tracer::SceneColour::rgb(250, 244, 230)));
    auto ring = filled({blob(40, 40, 28), blob(40, 40, 12)}, tracer::SceneColour::cmyk(0.1f, 0.8f, 0.2f, 0));
    ring.even_odd = true;
    ring.stroke = tracer::ShapeStroke{tracer::SceneColour::rgb(20, 20, 20), 1.7, false};
    scene.shapes.push_back(ring);

    auto linear = std::make_shared<tracer::ShapeGradient>();
    linear->stops = {{0, {255, 0, 0}}, {0.4, {255, 220, 0}}, {1, {0, 90, 200}}};
    linear->geometry = {90, 10, 150, 50, 0, 0};
    linear->transform = {1, 0.2, 0, 1, 0, -5};
    tracer::SceneShape l;
    l.rings = {box(85, 8, 155, 55)};
    l.gradient = linear;
    scene.shapes.push_back(l);

    auto radial = std::make_shared<tracer::ShapeGradient>();
    radial->radial = true;
    radial->stops = {{0, {255, 255, 255}}, {1, {30, 120, 60}}};
    radial->geometry = {105, 80, 0, 115, 85, 30};
    tracer::SceneShape r;
    r.rings = {blob(115, 85, 30)};
    r.gradient = radial;
    scene.shapes.push_back(r);

    // A picture clipped to a circle.
    tracer::RgbaRaster pixels{8, 4, tracer::FreshBytes(8 * 4 * 4, 0)};
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) {
            std::uint8_t* px = &pixels.data[(y * 8 + x) * 4];
            px[0] = std::uint8_t(x * 30), px[1] = std::uint8_t(y * 60), px[2] = 200, px[3] = x < 6 ? 255 : 128;
        }
    auto picture = std::make_shared<tracer::ShapeImage>();
    picture->pixels = std::make_shared<const tracer::RgbaRaster>(pixels);
    picture->width = 8, picture->height = 4;
    picture->transform = {5, 0, 0, 6, 10, 80};
    tracer::SceneShape im;
    im.image = picture;
    im.clip = std::vector{blob(30, 92, 16)};
    scene.shapes.push_back(im);

    tracer::SceneShape open;
    open.open = true;
    open.rings = {box(70, 100, 150, 112)};
    open.stroke = tracer::ShapeStroke{tracer::SceneColour::rgb(0, 0, 0), 2.5, true};
    scene.shapes.push_back(open);

    // Opened artwork's lines: dashes with a phase and round ends, bevelled and
    // sharp mitred corners with square ends, and a gradient along a dashed line.
    const auto zigzag = [](double x, double y, double rise) {
        tracer::ScenePath p;
        p.start = {x, y};
        p.segments = {tracer::PathSegment::line({x + 8, y - rise}), tracer::PathSegment::line({x + 16, y})};
        return p;
    };
    const auto dash = [](std::vector<double> lengths, double phase) {
        return std::make_shared<const tracer::StrokeDash>(tracer::StrokeDash{std::move(lengths), phase});
    };
    tracer::SceneShape dashed;
    dashed.open = true;
    dashed.rings = {zigzag(70, 75, 10)};
    dashed.stroke = tracer::ShapeStroke{tracer::SceneColour::rgb(0, 60, 160), 2.5, true};
    dashed.stroke->cap = 1;
    dashed.stroke->dash = dash({5, 3, 0, 3}, 2);
    scene.shapes.push_back(dashed);
    tracer::SceneShape bevelled = dashed;
    bevelled.rings = {zigzag(90, 75, 10)};
    bevelled.stroke = tracer::ShapeStroke{tracer::SceneColour::rgb(160, 30, 0), 3, false};
    bevelled.stroke->bevel_join = true;
    bevelled.stroke->cap = 2;
    scene.shapes.push_back(bevelled);
    tracer::SceneShape sharp = bevelled;
    sharp.rings = {zigzag(110, 75, 25)};
    sharp.stroke->bevel_join = false;
    sharp.stroke->miter_limit = 12;
    scene.shapes.push_back(sharp);
    tracer::SceneShape shaded = dashed;
    shaded.rings = {box(128, 60, 156, 72)};
    shaded.open = false;
    shaded.stroke->gradient = linear;
    shaded.stroke->dash = dash({6, 2}, 0);
    shaded.stroke->cap = 0;
    scene.shapes.push_back(shaded);

    // Gradients that stop at one end or both: nothing painted past those ends.
    for (const auto& [start, end, x] : {std::tuple{false, false, 4.0}, {true, false, 24.0}, {false, true, 44.0}}) {
        auto stopped = std::make_shared<tracer::ShapeGradient>(*linear);
        stopped->geometry = {x + 4, 0, x + 12, 0, 0, 0};
        stopped->transform = {1, 0, 0, 1, 0, 0};
        stopped->extend_start = start;
        stopped->extend_end = end;
        tracer::SceneShape band;
        band.rings = {box(x, 60, x + 16, 70)};
        band.gradient = stopped;
        scene.shapes.push_back(band);
    }
    auto ring_stop = std::make_shared<tracer::ShapeGradient>(*radial);
    ring_stop->geometry = {140, 20, 4, 140, 20, 12};
    ring_stop->extend_start = ring_stop->extend_end = false;
    tracer::SceneShape rings;
    rings.rings = {box(124, 4, 156, 36)};
    rings.gradient = ring_stop;
    scene.shapes.push_back(rings);

    scene.bleed.push_back(filled({box(-6, -6, 166, 126), box(0, 0, 160, 120)}, tracer::SceneColour::rgb(250, 200, 120)));
    scene.bleed_sources = {0};
    scene.trim_path = std::vector{box(-2, -2, 162, 122)};
    tracer::InkLayer white;
    white.shapes.push_back(filled({box(0, 0, 160, 120)}, tracer::SceneColour::rgb(255, 255, 255)));
    scene.ink_layers.push_back(white);
    tracer::SceneShape cut;
    cut.rings = {blob(40, 40, 31)};
    cut.stroke = tracer::ShapeStroke{tracer::SceneColour::spot({"CutContour", {0, 1, 0, 0}, {236, 0, 140}}), 0.8, true};
    scene.cut_layers.push_back(cut);
    return scene;
}

TEST(SceneDrawing, EveryKindOfSceneContentLooksAsItsSvgDoes)
{
    expect_alike(every_kind(), "every kind");
    tracer::Scene seams = every_kind();
    seams.seam_stroke_width = 1.5;
    expect_alike(seams, "every kind, seams closed");
    tracer::Scene faded = every_kind();
    for (tracer::SceneShape& shape : faded.shapes.edit())
        if (shape.gradient || shape.image)
            shape.fill_opacity = 0.45;
    expect_alike(faded, "every kind, pictures and gradients at an opacity");

    // Over every kind: two boxes faded together, one multiplied onto what is
    // under it, one seen through a mask of a gradient, a knockout pair.
    tracer::Scene composed = every_kind();
    auto faded_group = std::make_shared<tracer::SceneGroup>();
    faded_group->opacity = 0.5;
    for (const auto& [rings, colour] : {std::pair{box(10, 10, 70, 60), tracer::SceneColour::rgb(255, 0, 0)},
                                        std::pair{box(40, 30, 100, 80), tracer::SceneColour::rgb(0, 0, 255)}}) {
        composed.shapes.push_back(filled({rings}, colour));
        composed.shapes.edit().back().group = faded_group;
    }
    composed.shapes.push_back(filled({box(60, 50, 150, 110)}, tracer::SceneColour::rgb(40, 200, 255)));
    composed.shapes.edit().back().blend = tracer::BlendMode::Multiply;
    auto mask = std::make_shared<tracer::SceneMask>();
    tracer::SceneShape ramp;
    ramp.rings = {box(0, 0, 160, 120)};
    ramp.gradient = composed.shapes[2].gradient;
    mask->shapes.push_back(ramp);
    composed.shapes.push_back(filled({blob(120, 40, 25)}, tracer::SceneColour::rgb(0, 120, 0)));
    composed.shapes.edit().back().mask = mask;
    composed.shapes.push_back(filled({box(5, 90, 60, 118)}, tracer::SceneColour::rgb(250, 250, 250)));
    auto knockout = std::make_shared<tracer::SceneGroup>();
    knockout->knockout = true;
    knockout->isolated = true;
    for (const auto& [rings, colour] : {std::pair{box(10, 95, 40, 115), tracer::SceneColour::rgb(200, 0, 200)},
                                        std::pair{box(25, 100, 55, 112), tracer::SceneColour::rgb(0, 150, 150)}}) {
        composed.shapes.push_back(filled({rings}, colour));
        composed.shapes.edit().back().group = knockout;
        composed.shapes.edit().back().fill_opacity = 0.6;
    }
    expect_alike(composed, "every kind, with groups, masks and blends");
}

// A hand-written PDF of one page (w x h pt) of `content`, and `resources`.
std::string one_page_pdf(int w, int h, const std::string& content, const std::string& resources = "<< >>")
{
    return testing::pdf_file({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " "
                                  + std::to_string(h) + "] /Contents 4 0 R /Resources " + resources + " >>",
                              "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content
                                  + "\nendstream"});
}

// Readers of PDF fill a box along the pixels on whole pixels, each edge at the
// pixel edge nearest to it and a box narrower than a pixel one pixel across
// (the cases are what both readers' renders showed, drawn at 384 dpi, where a
// unit of the page below is one pixel); an outline of another shape, and an
// SVG's boxes, keep their smooth edges.
TEST(SceneDrawing, OpenedBoxFillsTakeWholePixelsAsTheirReadersFillThem)
{
    struct Case {
        double x, y, w, h; // in pixels, y downwards
        int first_column, end_column, first_row, end_row;
    };
    const std::vector<Case> cases{
        {10.1, 10.3, 1.4, 4.4, 10, 12, 10, 15},   // edges a tenth and a half past a pixel
        {30.3, 10.6, 1.0, 0.6, 30, 31, 11, 12},   // a pixel wide but moved by 0.3; a sliver rounding to nothing
        {50.6, 10.7, 0.6, 3.5, 51, 52, 11, 14},
        {70.7, 10.9, 3.5, 1.4, 71, 74, 11, 12},
        {90.9, 10.1, 4.5, 0.2, 91, 95, 10, 11},
    };
    constexpr int kHeight = 144; // 27 pt
    std::string boxes = "0.1875 0 0 0.1875 0 0 cm 0 0 0 rg ";
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"36\">"
                      "<g transform=\"scale(0.25)\">";
    for (const Case& c : cases) {
        std::ostringstream box;
        box << c.x << ' ' << kHeight - c.y - c.h << ' ' << c.w << ' ' << c.h << " re f ";
        boxes += box.str();
        std::ostringstream rect;
        rect << "<rect x=\"" << c.x << "\" y=\"" << c.y << "\" width=\"" << c.w << "\" height=\"" << c.h << "\"/>";
        svg += rect.str();
    }
    // Below them: an L of axis-aligned edges, and a box multiplied onto a grey one
    // (drawn with the composed shapes).
    boxes += "10.3 80.3 m 20.7 80.3 l 20.7 84.7 l 14.7 84.7 l 14.7 90.7 l 10.3 90.7 l h f "
             "0.5 g 40 60 40 40 re f /M gs 1 0 0 rg 50.3 70.3 20.4 10.4 re f";
    const std::string pdf = one_page_pdf(30, 27, boxes, "<< /ExtGState << /M << /BM /Multiply >> >> >>");
    svg += "</g></svg>";

    const auto draw = [](const tracer::import::ImportedArtwork& art) {
        auto scene = tracer::import::artwork_to_scene(art, {}, false);
        EXPECT_TRUE(scene);
        auto drawing = SceneDrawing::make(std::make_shared<const tracer::Scene>(std::move(*scene)));
        EXPECT_TRUE(drawing) << (drawing ? "" : drawing.error().message);
        auto pixels = drawing ? render_tree_pixmap(**drawing, 4, 160, 144) : std::nullopt;
        EXPECT_TRUE(pixels);
        return pixels.value_or(Pixmap{});
    };
    const auto alpha = [](const Pixmap& p, int x, int y) { return int(p.data[(std::size_t(y) * p.width + x) * 4 + 3]); };

    auto art = tracer::import::import_pdf_bytes(pdf);
    ASSERT_TRUE(art) << art.error().message;
    const Pixmap fitted = draw(*art);
    ASSERT_EQ(fitted.width, 160u);
    for (const Case& c : cases) {
        std::ostringstream what;
        what << "the box at " << c.x << ", " << c.y << " of " << c.w << " x " << c.h;
        for (int x = c.first_column - 2; x < c.end_column + 2; ++x)
            for (int y = c.first_row - 2; y < c.end_row + 2; ++y) {
                const bool in = x >= c.first_column && x < c.end_column && y >= c.first_row && y < c.end_row;
                EXPECT_EQ(alpha(fitted, x, y), in ? 255 : 0) << what.str() << " at pixel " << x << ", " << y;
            }
    }
    // The L is smoothed; the multiplied box takes whole pixels of the grey one.
    EXPECT_GT(alpha(fitted, 10, 58), 0);
    EXPECT_LT(alpha(fitted, 10, 58), 255);
    const auto green = [](const Pixmap& p, int x, int y) { return int(p.data[(std::size_t(y) * p.width + x) * 4 + 1]); };
    const int grey = green(fitted, 45, 66);
    EXPECT_NEAR(grey, 128, 1);
    for (int i = 48; i < 77; ++i) {
        EXPECT_EQ(green(fitted, i, 66), i >= 50 && i < 71 ? 0 : grey) << "the multiplied box's row at " << i;
        if (i < 61)
            continue;
        EXPECT_EQ(green(fitted, 60, i), i >= 63 && i < 74 ? 0 : grey) << "the multiplied box's column at " << i;
    }

    // An SVG's boxes are drawn as their renderer draws them: smooth.
    auto drawn_svg = tracer::import::import_svg_bytes(svg, "boxes.svg");
    ASSERT_TRUE(drawn_svg) << drawn_svg.error().message;
    const Pixmap smooth = draw(*drawn_svg);
    ASSERT_EQ(smooth.width, 160u);
    const int left_edge = alpha(smooth, 10, 12);
    EXPECT_GT(left_edge, 0);
    EXPECT_LT(left_edge, 255);
}

// Readers of PDF fit a thin line that runs along the pixel rows and columns to
// whole pixels (a frame shows solid, not as a core between two pale rows): an
// open line either way, a closed frame and an open L; a slanted line and one
// with a curve keep their smooth edges. A unit of the page below is one pixel.
TEST(SceneDrawing, OpenedLinesAlongThePixelsTakeWholePixels)
{
    struct Case {
        const char* what;
        std::string path; // in pixels, y upwards from the page's foot (144)
        int x, y;         // a pixel the line crosses
        bool vertical;    // its neighbours to either side are left and right
        bool whole;       // fitted to whole pixels, or smooth
    };
    const std::vector<Case> cases{
        {"an open line across", "10 123.7 m 40 123.7 l", 25, 20, false, true},
        {"an open line down", "60.3 134 m 60.3 104 l", 60, 25, true, true},
        {"a closed frame", "80.3 113.7 20 20 re", 90, 30, false, true},
        {"an open L", "110.3 133.7 m 110.3 113.7 l 140.3 113.7 l", 110, 20, true, true},
        {"a slanted line", "10 90 m 40 60.4 l", 25, 68, false, false},
        {"a line with a curve", "60 80.3 m 70 80.3 80 80.3 90 70 c", 62, 63, false, false},
    };
    std::string content = "0.1875 0 0 0.1875 0 0 cm 0 0 0 RG 1 w ";
    for (const Case& c : cases)
        content += c.path + " S ";
    auto art = tracer::import::import_pdf_bytes(one_page_pdf(30, 27, content));
    ASSERT_TRUE(art) << art.error().message;
    auto scene = tracer::import::artwork_to_scene(*art, {}, false);
    ASSERT_TRUE(scene);
    auto drawing = SceneDrawing::make(std::make_shared<const tracer::Scene>(std::move(*scene)));
    ASSERT_TRUE(drawing) << drawing.error().message;
    const auto pixels = render_tree_pixmap(**drawing, 4, 160, 144);
    ASSERT_TRUE(pixels);
    const auto alpha = [&](int x, int y) { return int(pixels->data[(std::size_t(y) * pixels->width + x) * 4 + 3]); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = c.vertical ? alpha(c.x - 1, c.y) : alpha(c.x, c.y - 1);
        const int after = c.vertical ? alpha(c.x + 1, c.y) : alpha(c.x, c.y + 1);
        if (c.whole) {
            EXPECT_EQ(alpha(c.x, c.y), 255);
            EXPECT_EQ(before, 0);
            EXPECT_EQ(after, 0);
        } else {
            const int edge = std::max({alpha(c.x, c.y), before, after});
            EXPECT_GT(edge, 0);
            EXPECT_TRUE(alpha(c.x, c.y) % 255 != 0 || before % 255 != 0 || after % 255 != 0)
                << "the line's edge pixels are partly covered";
        }
    }
}

// Opened artwork may give every object a colour of its own: process colours that
// differ in one channel, equal ones met again later, spot colours of one name with
// different alternates, fills and strokes mixed.
TEST(SceneDrawing, ManyColoursOfTheirOwnEachDrawInTheirColour)
{
    tracer::Scene scene;
    scene.page_size = {160, 120};
    for (int i = 0; i < 192; ++i) {
        const double x = (i % 16) * 10.0, y = (i / 16) * 10.0;
        const float v = float(i % 48) / 47.0f;
        tracer::SceneColour colour = i % 3 == 0 ? tracer::SceneColour::cmyk(v, 1 - v, 0.3f, 0.05f)
                                     : i % 3 == 1
                                         ? tracer::SceneColour::spot({"Brand", {0, v, 1 - v, 0},
                                                                      {std::uint8_t(255 * v), 40, std::uint8_t(255 - 255 * v)}})
                                         : tracer::SceneColour::cmyk(0.2f, v, 1 - v, 0);
        auto shape = filled({box(x + 1, y + 1, x + 9, y + 9)}, colour);
        if (i % 5 == 0)
            shape.stroke = tracer::ShapeStroke{tracer::SceneColour::cmyk(1 - v, 0.1f, v, 0), 1.2, false};
        scene.shapes.push_back(shape);
    }
    expect_alike(scene, "192 colours of their own");
}

// A page of tens of thousands of objects, each of a colour of its own, as a
// mosaic exported from a drawing program: every object comes out in its own
// colour, colours met again after thousands of others in the same one, and the
// page drawn in bands on the helpers is the page drawn in one piece, to the byte.
TEST(SceneDrawing, APageOfManyObjectsOfTheirOwnColoursDrawsEachInItsColour)
{
    constexpr int columns = 160, rows = 120, cell = 4;
    tracer::Scene scene;
    scene.page_size = {double(columns * cell), double(rows * cell)};
    struct Expected {
        int x, y;                 // the pixel in the object's middle
        std::uint32_t rgb;        // red in the lowest byte
        double alpha;
    };
    std::vector<Expected> expected;
    std::vector<tracer::SceneColour> colours;
    for (int i = 0; i < columns * rows; ++i) {
        const int cx = (i % columns) * cell, cy = (i / columns) * cell;
        const auto channel = [&](int salt) { return std::uint8_t((i * (37 + salt) + salt * 11) % 256); };
        tracer::SceneColour colour = tracer::SceneColour::rgb(channel(0), channel(1), channel(2));
        if (i % 7 == 3 && i > 1000)
            colour = colours[std::size_t(i / 3)]; // met again, thousands of colours later
        else if (i % 4 == 1)
            colour = tracer::SceneColour::cmyk(channel(3) / 255.0f, channel(4) / 255.0f, channel(5) / 255.0f,
                                               (i % 9) / 30.0f);
        else if (i % 4 == 2)
            colour = tracer::SceneColour::spot({"Brand", {0, channel(6) / 255.0f, 1, 0}, {channel(7), 40, channel(8)}});
        colours.push_back(colour);
        tracer::SceneShape shape;
        double alpha = 1;
        if (i % 5 == 4) {
            // A line only, one unit wide, over the middle row of its cell.
            tracer::ScenePath line;
            line.start = {cx + 0.5, cy + 2.5};
            line.segments = {tracer::PathSegment::line({cx + 3.5, cy + 2.5})};
            shape.rings = {line};
            shape.open = true;
            shape.stroke = tracer::ShapeStroke{colour, 1.0, false};
            if (i % 3 == 0)
                shape.stroke_opacity = alpha = 0.5;
        } else {
            shape = filled({box(cx + 0.5, cy + 0.5, cx + 3.5, cy + 3.5)}, colour);
            if (i % 11 == 0)
                shape.fill_opacity = alpha = 0.25;
        }
        scene.shapes.push_back(std::move(shape));
        expected.push_back({cx + 2, cy + 2, tracer::colour_to_rgb(colour), alpha});
    }
    const auto drawing = direct(scene);
    ASSERT_TRUE(drawing);
    const auto whole = render_tree_pixmap(*drawing, 1, columns * cell, rows * cell);
    ASSERT_TRUE(whole);
    int wrong = 0;
    for (const Expected& e : expected) {
        const std::uint8_t* px = whole->data.data() + (std::size_t(e.y) * whole->width + std::size_t(e.x)) * 4;
        bool alike = std::abs(px[3] - std::lround(255 * e.alpha)) <= 1;
        for (int c = 0; c < 3; ++c)
            alike = alike && std::abs(px[c] - std::lround(((e.rgb >> (8 * c)) & 0xff) * e.alpha)) <= 1;
        if (!alike && ++wrong <= 5)
            ADD_FAILURE() << "the object at (" << e.x << ", " << e.y << ") is drawn " << int(px[0]) << " " << int(px[1])
                          << " " << int(px[2]) << " " << int(px[3]) << ", not its colour #" << std::hex << e.rgb
                          << std::dec << " at " << e.alpha;
    }
    EXPECT_EQ(wrong, 0);
    const auto banded = render_tree_pixmap_in_bands(*drawing, 1, columns * cell, rows * cell, {});
    ASSERT_TRUE(banded);
    EXPECT_TRUE(*banded == *whole);
    // Made again, it draws the same and tells its parts by the same numbers.
    const auto again = direct(scene);
    ASSERT_TRUE(again);
    EXPECT_TRUE(*render_tree_pixmap(*again, 1, columns * cell, rows * cell) == *whole);
    EXPECT_EQ(again->part_key(1, 0, 0, columns * cell, rows * cell), drawing->part_key(1, 0, 0, columns * cell, rows * cell));
    ASSERT_TRUE(drawing->part_key(1, 0, 0, columns * cell, rows * cell));
}

// Solids of the same bytes share one paint, that of the first asked for: shapes
// of one colour whose opacities round to the same byte all draw as the first of
// them, however many other colours come between, on pages both small and large.
TEST(SceneDrawing, ShapesOfOneColourDrawAsTheFirstOfThem)
{
    constexpr int cell = 4;
    // Two opacities that round to the same byte but draw apart.
    const double low = 127.51 / 255, high = 128.49 / 255;
    struct Case {
        int objects;
        bool low_first;
    };
    // The shared colour drawn alone at an opacity.
    const auto alone = [&](double opacity) {
        tracer::Scene scene;
        scene.page_size = {double(cell), double(cell)};
        auto shape = filled({box(0.5, 0.5, 3.5, 3.5)}, tracer::SceneColour::rgb(200, 80, 30));
        shape.fill_opacity = opacity;
        scene.shapes.push_back(std::move(shape));
        const auto page = render_tree_pixmap(*direct(scene), 1, cell, cell);
        const std::uint8_t* px = page->data.data() + (std::size_t(2) * page->width + 2) * 4;
        return std::array<std::uint8_t, 4>{px[0], px[1], px[2], px[3]};
    };
    // Otherwise a page could not tell which of the two was kept.
    ASSERT_NE(alone(low), alone(high));
    for (const Case& c : {Case{100, true}, Case{100, false}, Case{9000, true}, Case{9000, false}}) {
        const int columns = 100, rows = (c.objects + columns - 1) / columns;
        tracer::Scene scene;
        scene.page_size = {double(columns * cell), double(rows * cell)};
        std::vector<std::uint32_t> own(std::size_t(c.objects), 0); // 0 for the shared colour
        for (int i = 0; i < c.objects; ++i) {
            const double cx = (i % columns) * cell, cy = (i / columns) * cell;
            const bool shared = i % 10 == 0;
            const auto channel = [&](int salt) { return std::uint8_t((i * (41 + salt) + salt * 13) % 250 + 3); };
            const tracer::SceneColour colour = shared ? tracer::SceneColour::rgb(200, 80, 30)
                                                      : tracer::SceneColour::rgb(channel(0), channel(1), channel(2));
            auto shape = filled({box(cx + 0.5, cy + 0.5, cx + 3.5, cy + 3.5)}, colour);
            if (shared)
                shape.fill_opacity = (i / 10 % 2 == 0) == c.low_first ? low : high;
            else
                own[std::size_t(i)] = tracer::colour_to_rgb(colour);
            scene.shapes.push_back(std::move(shape));
        }
        const auto drawing = direct(scene);
        ASSERT_TRUE(drawing);
        const auto page = render_tree_pixmap(*drawing, 1, columns * cell, rows * cell);
        ASSERT_TRUE(page);
        const auto at = [&](int i) {
            const std::uint8_t* px =
                page->data.data() + (std::size_t((i / columns) * cell + 2) * page->width + std::size_t((i % columns) * cell + 2)) * 4;
            return std::array<std::uint8_t, 4>{px[0], px[1], px[2], px[3]};
        };
        const auto first = alone(c.low_first ? low : high);
        int wrong = 0;
        for (int i = 0; i < c.objects; ++i) {
            const auto px = at(i);
            const std::uint32_t rgb = own[std::size_t(i)];
            const bool alike = rgb == 0 ? px == first
                                        : px == std::array<std::uint8_t, 4>{std::uint8_t(rgb), std::uint8_t(rgb >> 8),
                                                                            std::uint8_t(rgb >> 16), 255};
            if (!alike && ++wrong <= 5)
                ADD_FAILURE() << "object " << i << " of " << c.objects << (c.low_first ? " (low first)" : " (high first)")
                              << " is drawn " << int(px[0]) << " " << int(px[1]) << " " << int(px[2]) << " " << int(px[3]);
        }
        EXPECT_EQ(wrong, 0) << c.objects;
    }
}

// A page of thousands of shapes in their own colours, some clipped, some
// outlined or only stroked, is made in runs side by side; a gradient or a
// composed shape between them breaks the runs. Each shape keeps its own paint,
// clip and line whichever run it falls in, as the SVG renderer draws them.
TEST(SceneDrawing, APageOfManyShapesMadeInRunsDrawsEachAsItsSvgDoes)
{
    struct Case {
        const char* what;
        bool gradients, composed;
    };
    for (const Case& c : {Case{"solid colours only", false, false}, Case{"gradients between", true, false},
                          Case{"a composed shape between", false, true}}) {
        constexpr int columns = 100, rows = 90, cell = 4;
        tracer::Scene scene;
        scene.page_size = {double(columns * cell), double(rows * cell)};
        auto gradient = std::make_shared<tracer::ShapeGradient>();
        gradient->stops = {{0, {255, 0, 0}}, {1, {0, 90, 200}}};
        gradient->geometry = {0, 0, double(columns * cell), 0, 0, 0};
        for (int i = 0; i < columns * rows; ++i) {
            const double x = (i % columns) * cell, y = (i / columns) * cell;
            const auto channel = [&](int salt) { return std::uint8_t((i * (37 + salt) + salt * 11) % 240 + 8); };
            auto shape = filled({box(x + 0.5, y + 0.5, x + 3.5, y + 3.5)},
                                tracer::SceneColour::rgb(channel(0), channel(1), channel(2)));
            if (i % 7 == 3)
                shape.clip = std::vector{box(x, y, x + 2, y + cell)};
            if (i % 11 == 5) {
                shape.stroke = tracer::ShapeStroke{tracer::SceneColour::rgb(channel(2), 20, channel(0)), 0.8, i % 2 == 0};
                shape.stroke_opacity = 0.6;
                if (i % 3 == 0)
                    shape.fill.reset();
            }
            if (c.gradients && i % 1500 == 700) {
                shape.fill.reset();
                shape.gradient = gradient;
            }
            if (c.composed && i == columns * rows / 2 + 17)
                shape.blend = tracer::BlendMode::Multiply;
            scene.shapes.push_back(std::move(shape));
        }
        const auto svg = through_svg(scene);
        const auto own = direct(scene);
        ASSERT_TRUE(svg && own) << c.what;
        const auto mine = render_tree_pixmap(*own, 1, columns * cell, rows * cell);
        const auto theirs = render_tree_pixmap(*svg, 1, columns * cell, rows * cell);
        ASSERT_TRUE(mine && theirs) << c.what;
        // Each shape's inside, and the pixel its clip (if any) leaves out.
        int wrong = 0;
        for (int i = 0; i < columns * rows; ++i)
            for (const int dx : {1, 3}) {
                const std::size_t at = (std::size_t((i / columns) * cell + 2) * mine->width
                                        + std::size_t((i % columns) * cell + dx)) * 4;
                for (std::size_t k = 0; k < 4; ++k)
                    if (std::abs(int(mine->data[at + k]) - int(theirs->data[at + k])) > 8) {
                        if (++wrong <= 5)
                            ADD_FAILURE() << c.what << ": shape " << i << " at +" << dx << " channel " << k << " is "
                                          << int(mine->data[at + k]) << ", its SVG " << int(theirs->data[at + k]);
                        break;
                    }
            }
        EXPECT_EQ(wrong, 0) << c.what;
    }
}

TEST(SceneDrawing, AGivenBleedAndTrimReplaceTheScenesAndLayersCanBeLeftOut)
{
    tracer::Scene scene = every_kind();
    const auto shared = std::make_shared<const tracer::Scene>(scene);
    struct Case {
        const char* what;
        DrawingLayers layers;
        std::function<void(tracer::Scene&)> same;
    };
    const std::vector<Case> cases{
        {"no artwork", {.artwork = false}, [](tracer::Scene& s) { s.shapes.clear(); }},
        {"no bleed", {.bleed = false}, [](tracer::Scene& s) { s.bleed.clear(); }},
        {"no cut", {.cut = false}, [](tracer::Scene& s) { s.cut_layers.clear(); }},
        {"bleed in one colour", {.bleed_colour = tracer::RgbColour{243, 182, 92}},
         [](tracer::Scene& s) { s.bleed[0].fill = tracer::SceneColour::rgb(243, 182, 92); }},
    };
    for (const Case& c : cases) {
        auto drawing = SceneDrawing::make(shared, c.layers);
        ASSERT_TRUE(drawing) << c.what;
        tracer::Scene want = scene;
        c.same(want);
        const auto svg = through_svg(want);
        const Likeness l = compare(render_tree_preview(**drawing, nullptr, pane(300, 240)),
                                   render_tree_preview(*svg, nullptr, pane(300, 240)));
        EXPECT_LT(l.far_share, 0.0005) << c.what;
    }

    tracer::Scene plain = scene;
    plain.bleed.clear();
    plain.trim_path.reset();
    tracer::Scene want = plain;
    want.bleed = scene.bleed;
    want.trim_path = std::vector{box(30, 30, 130, 90)};
    auto drawing = SceneDrawing::make(std::make_shared<const tracer::Scene>(plain), {}, {}, scene.bleed,
                                      std::optional(std::vector{box(30, 30, 130, 90)}));
    ASSERT_TRUE(drawing);
    const Likeness l = compare(render_tree_preview(**drawing, nullptr, pane(300, 240)),
                               render_tree_preview(*through_svg(want), nullptr, pane(300, 240)));
    EXPECT_LT(l.far_share, 0.0005);
}

// The premultiplied bytes of a w x h part of the page at `scale` (its top-left
// pixel at x, y), drawn at once or in bands of `rows` rows, each on a surface of
// its own over the part's rows, as a pane's workers share one tile.
std::vector<std::uint8_t> part_pixels(const PreviewDrawing& drawing, double scale, double x, double y, int w, int h,
                                      int rows)
{
    cairo_surface_t* part = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    const int stride = cairo_image_surface_get_stride(part);
    for (int top = 0; top < h; top += rows) {
        cairo_surface_t* band = cairo_image_surface_create_for_data(
            cairo_image_surface_get_data(part) + std::size_t(top) * std::size_t(stride), CAIRO_FORMAT_ARGB32, w,
            std::min(rows, h - top), stride);
        cairo_t* cr = cairo_create(band);
        drawing.render(cr, scale, scale, -x, -y - top);
        cairo_destroy(cr);
        cairo_surface_destroy(band);
    }
    cairo_surface_flush(part);
    const unsigned char* data = cairo_image_surface_get_data(part);
    std::vector<std::uint8_t> out(data, data + std::size_t(stride) * std::size_t(h));
    cairo_surface_destroy(part);
    return out;
}

// Where a drawing says a part comes out alike in bands of rows, it does, to the
// byte; a traced design of plain fills and seams says so.
TEST(SceneDrawing, APartSaidToDrawInBandsDrawsTheSameBytesInBands)
{
    const auto rgba = peer::read_png(tracer::testing::bench_image("printer.png"));
    ASSERT_TRUE(rgba);
    tracer::Scene seams = every_kind();
    seams.seam_stroke_width = 1.5;
    tracer::Scene untrimmed = every_kind();
    untrimmed.trim_path.reset();
    const struct {
        const char* what;
        tracer::Scene scene;
        bool some_in_bands;
    } cases[] = {
        {"a traced icon with its seams closed", traced(peer::on_white(*rgba), 8, true), true},
        {"every kind", every_kind(), false},
        {"every kind, seams closed", seams, false},
        {"every kind, no trim", untrimmed, false},
    };
    for (const auto& c : cases) {
        const auto drawing = direct(c.scene);
        ASSERT_TRUE(drawing) << c.what;
        int in_bands = 0;
        for (const double scale : {0.83, 2.1, 3.7})
            for (const auto& [x, y] : {std::pair{0.0, 0.0}, {-0.37, 0.63}, {61.25, 45.5}, {150.6, 90.3}}) {
                const int w = 96, h = 80;
                if (!drawing->draws_in_bands(scale, x, y, x + w, y + h))
                    continue;
                ++in_bands;
                const auto whole = part_pixels(*drawing, scale, x, y, w, h, h);
                for (const int rows : {1, 7, 32})
                    EXPECT_TRUE(part_pixels(*drawing, scale, x, y, w, h, rows) == whole)
                        << c.what << " at scale " << scale << ", (" << x << ", " << y << "), bands of " << rows;
            }
        if (c.some_in_bands) {
            EXPECT_GT(in_bands, 0) << c.what;
        }
    }
}

// A page drawn in bands asks its stop before each band: told to stop at any
// point it gives no picture at all, never one with bands missing; never told,
// it is the page drawn in one piece.
TEST(SceneDrawing, APageDrawnInBandsStopsWhenToldAndIsWholeOtherwise)
{
    const auto drawing = direct(every_kind());
    ASSERT_TRUE(drawing && drawing->draws_parts());
    const double scale = 6; // 960 x 720: several bands
    const auto whole = render_tree_pixmap(*drawing, scale, 960, 720);
    ASSERT_TRUE(whole);
    const struct {
        const char* what;
        int yes_from; // the ask from which the stop says yes; 0 for never
    } cases[] = {{"never", 0}, {"before the first band", 1}, {"after one band", 2}, {"after a few bands", 4}};
    for (const auto& c : cases) {
        std::atomic<int> asked{0};
        const auto got = render_tree_pixmap_in_bands(*drawing, scale, 960, 720,
                                                     [&] { return ++asked >= c.yes_from && c.yes_from > 0; });
        EXPECT_GE(asked.load(), 1) << c.what;
        if (c.yes_from == 0) {
            ASSERT_TRUE(got) << c.what;
            EXPECT_EQ(got->data.size(), whole->data.size());
            int far = 0;
            for (std::size_t i = 0; i < whole->data.size(); ++i)
                far += std::abs(int(got->data[i]) - int(whole->data[i])) > 2;
            EXPECT_EQ(far, 0) << c.what;
        } else {
            EXPECT_FALSE(got) << c.what;
        }
    }
}

// A page of `count` small objects scattered over width x height, overlapping, each
// of a colour of its own: boxes, stars and open zig-zag lines, some filled and
// outlined, some half clear.
tracer::Scene scattered(double width, double height, int count)
{
    tracer::Scene scene;
    scene.page_size = {width, height};
    std::uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    for (int i = 0; i < count; ++i) {
        const double s = 1 + next() * 5, x = next() * (width - s), y = next() * (height - s);
        const auto colour = tracer::SceneColour::rgb(std::uint8_t(next() * 255), std::uint8_t(next() * 255),
                                                     std::uint8_t(next() * 255));
        tracer::SceneShape shape;
        switch (i % 3) {
        case 0:
            shape = filled({box(x, y, x + s, y + s * 0.7)}, colour);
            break;
        case 1:
            shape = filled({blob(x + s / 2, y + s / 2, s / 2)}, colour);
            if (i % 4 == 1)
                shape.stroke = tracer::ShapeStroke{tracer::SceneColour::rgb(20, 40, std::uint8_t(i % 256)), 0.3, true};
            break;
        default: {
            tracer::ScenePath line;
            line.start = {x, y};
            line.segments = {tracer::PathSegment::line({x + s * 0.3, y + s}), tracer::PathSegment::line({x + s * 0.6, y}),
                             tracer::PathSegment::line({x + s, y + s})};
            shape.rings = {line};
            shape.open = true;
            shape.stroke = tracer::ShapeStroke{colour, 0.2 + next(), false};
        }
        }
        if (i % 7 == 0)
            shape.fill_opacity = shape.stroke_opacity = 0.5;
        scene.shapes.push_back(std::move(shape));
    }
    return scene;
}

// An opened page's preview and thumbnail, the thumbnail reduced band by band as
// the preview's rows land, are to the byte the preview drawn in bands and then
// reduced: on pages reduced by a sixth and a third, kept at their size, drawn in
// one piece (too few rows for bands) or not in bands at all; told to stop, there is none.
TEST(SceneDrawing, AThumbnailReducedAsThePreviewLandsIsTheOneReducedAfterIt)
{
    const struct {
        const char* what;
        tracer::Scene scene;
        double preview_scale, thumb_scale;
        bool in_bands; // asks its stop before each band
    } cases[] = {
        {"a wide page reduced by 6.4", scattered(1000, 560, 30000), 4.096, 0.64, true},
        {"a page reduced by a third", scattered(480, 300, 12000), 4, 4.0 / 3, true},
        {"an odd reduction", scattered(333.3, 251.7, 6000), 3.71, 0.93, true},
        {"a page kept at its size", scattered(150, 100, 2000), 4, 4, true},
        {"a page too short for bands", scattered(200, 12, 400), 4, 3.2, false},
        {"every kind", every_kind(), 6, 1, false},
    };
    const auto side = [](double v) { return std::uint32_t(std::ceil(v)); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto drawing = direct(c.scene);
        ASSERT_TRUE(drawing);
        const double w = c.scene.page_size.width, h = c.scene.page_size.height;
        const std::uint32_t pw = side(w * c.preview_scale), ph = side(h * c.preview_scale);
        const std::uint32_t tw = side(w * c.thumb_scale), th = side(h * c.thumb_scale);
        auto preview = render_tree_pixmap_in_bands(*drawing, c.preview_scale, pw, ph);
        ASSERT_TRUE(preview);
        const auto thumb = render_pixmap_drawing(*preview, pw / c.preview_scale, ph / c.preview_scale, c.thumb_scale, tw, th);
        ASSERT_TRUE(thumb);
        const auto got = render_preview_and_thumbnail(*drawing, c.preview_scale, pw, ph, c.thumb_scale, tw, th);
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->preview == *preview);
        EXPECT_TRUE(got->thumbnail == *thumb);
        for (const int yes_from : {1, 3}) {
            if (yes_from > 1 && !c.in_bands)
                continue;
            std::atomic<int> asked{0};
            EXPECT_FALSE(render_preview_and_thumbnail(*drawing, c.preview_scale, pw, ph, c.thumb_scale, tw, th,
                                                      [&] { return ++asked >= yes_from; }))
                << "stopped at ask " << yes_from;
        }
    }
}

TEST(SceneDrawing, AScenePastDrawingIsRefusedWithAReason)
{
    struct Case {
        const char* what;
        std::function<void(tracer::Scene&)> spoil;
    };
    const double nan = std::nan("");
    const std::vector<Case> cases{
        {"a point", [&](tracer::Scene& s) { s.shapes.edit()[1].rings[0].start.x = nan; }},
        {"a stroke width", [&](tracer::Scene& s) { s.cut_layers[0].stroke->width = INFINITY; }},
        {"a gradient", [&](tracer::Scene& s) {
             auto g = std::make_shared<tracer::ShapeGradient>(*s.shapes[2].gradient);
             g->geometry[1] = nan;
             s.shapes.edit()[2].gradient = g;
         }},
        {"the trim clip", [&](tracer::Scene& s) { s.trim_path->front().start.y = nan; }},
        {"a bleed piece", [&](tracer::Scene& s) { s.bleed[0].rings[0].start.y = nan; }},
        {"the page", [](tracer::Scene& s) {
             s.trim_box.reset();
             s.page_size = {0, 120};
         }},
    };
    for (const Case& c : cases) {
        tracer::Scene scene = every_kind();
        c.spoil(scene);
        auto drawing = SceneDrawing::make(std::make_shared<const tracer::Scene>(scene));
        ASSERT_FALSE(drawing) << c.what;
        EXPECT_FALSE(drawing.error().message.empty());
        EXPECT_FALSE(tracer::write_scene_svg(scene, false) && parse_svg(*tracer::write_scene_svg(scene, false)))
            << c.what << ": the SVG route shows it";
    }
    EXPECT_FALSE(SceneDrawing::make(nullptr));
}

} // namespace
} // namespace kl
