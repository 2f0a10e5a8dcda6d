#include "document/preview_render.h"

#include "../support/doc_fixtures.h"
#include "peer_kit.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <sstream>
#include <optional>
#include <vector>
#include <string>
#include <thread>

namespace kl {
namespace {

using Px = std::array<int, 4>;

Px pixel(const Image& image, int x, int y)
{
    const auto* r = image.raster();
    if (!r || x < 0 || y < 0 || x >= int(r->width) || y >= int(r->height))
        return {-1, -1, -1, -1};
    const std::size_t at = (std::size_t(y) * r->width + std::size_t(x)) * 4;
    return {r->data[at], r->data[at + 1], r->data[at + 2], r->data[at + 3]};
}

std::shared_ptr<const SvgTree> tree_of(const std::string& svg)
{
    auto tree = parse_svg(svg);
    EXPECT_TRUE(tree.has_value()) << (tree ? "" : tree.error().message);
    return tree ? *tree : nullptr;
}

// A 100 x 50 page filled red, with a blue square drawn past its right edge.
const std::string page_svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50" overflow="visible">
<rect x="0" y="0" width="100" height="50" fill="#ff0000"/>
<rect x="100" y="0" width="50" height="50" fill="#0000ff"/></svg>)";

const std::string empty_svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"/>)";

PreviewView pane(double w, double h, double scale = 1, int backdrop = 1)
{
    PreviewView v;
    v.width = w;
    v.height = h;
    v.scale = scale;
    v.backdrop = backdrop;
    return v;
}

TEST(PreviewFit, MarginZoomPanAndPaneLimits)
{
    auto fit = fit_preview(pane(1072, 572), 1000, 500);
    ASSERT_TRUE(fit);
    EXPECT_DOUBLE_EQ(fit->scale, 1.0);
    EXPECT_DOUBLE_EQ(fit->x0, 36);
    EXPECT_DOUBLE_EQ(fit->y0, 36);
    EXPECT_DOUBLE_EQ(fit->drawn_width, 1000);

    // A pane narrower than its margins still leaves 16 pixels of room.
    fit = fit_preview(pane(40, 1000), 100, 100);
    ASSERT_TRUE(fit);
    EXPECT_DOUBLE_EQ(fit->scale, 0.16);

    PreviewView zoomed = pane(1072, 572);
    zoomed.zoom = 2;
    zoomed.pan_x = 10;
    fit = fit_preview(zoomed, 1000, 500);
    EXPECT_DOUBLE_EQ(fit->scale, 2.0);
    EXPECT_DOUBLE_EQ(fit->x0, 536 + 10 - 1000);

    EXPECT_FALSE(fit_preview(pane(0.5, 100), 10, 10));
    EXPECT_FALSE(fit_preview(pane(100, 16385), 10, 10));
    EXPECT_TRUE(fit_preview(pane(16384.9, 1), 10, 10));
}

// An overlay whose green square lies right of the 100 x 50 page.
const char* const green_square_outside_page = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50" overflow="visible">
<rect x="120" y="0" width="10" height="10" fill="#00ff00"/></svg>)";

TEST(PreviewRender, PageIsClippedOverlayIsNotOutlineIsFaint)
{
    auto page = tree_of(page_svg);
    const std::string overlay_svg = green_square_outside_page;
    auto overlay = tree_of(overlay_svg);
    ASSERT_TRUE(page && overlay);
    // Page 100 x 50 at (36, 36) in a 172 x 122 pane.
    const Image image = render_tree_preview(*page, overlay.get(), pane(172, 122, 1, 2));
    ASSERT_EQ(image.width(), 172);
    ASSERT_EQ(image.height(), 122);
    EXPECT_EQ(pixel(image, 86, 61), (Px{255, 0, 0, 255}));   // inside the page
    EXPECT_EQ(pixel(image, 150, 61), (Px{0, 0, 0, 0}));      // the blue square lies outside: hidden
    EXPECT_EQ(pixel(image, 161, 40), (Px{0, 255, 0, 255}));  // the overlay is not clipped
    EXPECT_EQ(pixel(image, 35, 61), (Px{255, 255, 255, 20})); // the faint outline one pixel out
    EXPECT_EQ(pixel(image, 10, 10), (Px{0, 0, 0, 0}));
}

// An overlay parsed when it is first drawn draws as the parsed tree does, from two
// panes' threads at once; one whose text does not parse draws nothing.
TEST(PreviewRender, AnOverlayParsedWhenDrawnDrawsAsTheParsedTree)
{
    auto page = tree_of(page_svg);
    const std::string overlay_svg = green_square_outside_page;
    auto parsed = tree_of(overlay_svg);
    ASSERT_TRUE(page && parsed);
    const Image want = render_tree_preview(*page, parsed.get(), pane(172, 122, 1, 2));
    const auto later = svg_parsed_when_drawn(overlay_svg, 100, 50);
    EXPECT_DOUBLE_EQ(later->width(), 100);
    Image got[2];
    std::thread other([&] { got[1] = render_tree_preview(*page, later.get(), pane(172, 122, 1, 2)); });
    got[0] = render_tree_preview(*page, later.get(), pane(172, 122, 1, 2));
    other.join();
    for (const Image& image : got)
        EXPECT_EQ(*image.raster(), *want.raster());

    const auto broken = svg_parsed_when_drawn("not an svg at all", 100, 50);
    EXPECT_EQ(*render_tree_preview(*page, broken.get(), pane(172, 122, 1, 2)).raster(),
              *render_tree_preview(*page, nullptr, pane(172, 122, 1, 2)).raster());
}

TEST(PreviewRender, Backdrops)
{
    auto empty = tree_of(empty_svg);
    ASSERT_TRUE(empty);
    EXPECT_EQ(pixel(render_tree_preview(*empty, nullptr, pane(172, 122, 1, 1)), 50, 50), (Px{255, 255, 255, 255}));
    EXPECT_EQ(pixel(render_tree_preview(*empty, nullptr, pane(172, 122, 1, 2)), 50, 50), (Px{0, 0, 0, 255}));

    const Px dark{198, 201, 208, 255}, light{236, 237, 240, 255};
    struct Case {
        double scale;
        int square;
    };
    for (const Case c : {Case{0.25, 4}, Case{1, 8}, Case{2, 16}}) {
        // Page origin on a whole pixel so the squares start there.
        const double w = 100 + 72 * c.scale, h = 50 + 72 * c.scale;
        const Image image = render_tree_preview(*empty, nullptr, pane(w, h, c.scale, 0));
        const int x0 = int(36 * c.scale), y0 = int(36 * c.scale);
        EXPECT_EQ(pixel(image, x0, y0), dark) << c.scale;
        EXPECT_EQ(pixel(image, x0 + c.square - 1, y0), dark) << c.scale;
        EXPECT_EQ(pixel(image, x0 + c.square, y0), light) << c.scale;
        EXPECT_EQ(pixel(image, x0 + c.square, y0 + c.square), dark) << c.scale;
    }
}

TEST(PreviewRender, ZoomedPastThePaneEdgeDrawsOnlyTheVisiblePart)
{
    auto page = tree_of(page_svg);
    PreviewView view = pane(172, 122, 1, 1);
    view.zoom = 4;
    view.pan_x = 150; // 400 x 200 at (36, 41): the page's right and bottom leave the pane
    view.pan_y = 80;
    const Image image = render_tree_preview(*page, nullptr, view);
    EXPECT_EQ(pixel(image, 0, 61), (Px{0, 0, 0, 0}));             // left of the page
    EXPECT_EQ(pixel(image, 35, 61), (Px{255, 255, 255, 20}));     // the outline on the visible edge
    EXPECT_EQ(pixel(image, 171, 121), (Px{255, 0, 0, 255}));      // the page runs to the corner
    EXPECT_EQ(pixel(image, 171, 40), (Px{255, 255, 255, 20}));    // outline above it
    EXPECT_EQ(pixel(image, 171, 10), (Px{0, 0, 0, 0}));           // above the page
}

TEST(PreviewRender, RasterSamplingTurnsNearestAtTwoTimes)
{
    // Left half red, right half blue.
    tracer::RgbaRaster rgba{200, 100, {}};
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            rgba.data.insert(rgba.data.end(), {std::uint8_t(x < 100 ? 255 : 0), 0, std::uint8_t(x < 100 ? 0 : 255), 255});
    const auto pixmap = premultiply_rgba(rgba);
    ASSERT_TRUE(pixmap);

    // 1.5 times: smooth sampling blends across the boundary at x = 36 + 150.
    const Image smooth = render_raster_preview(*pixmap, 200, 100, nullptr, pane(372, 222));
    const Px mixed = pixel(smooth, 186, 111);
    EXPECT_GT(mixed[0], 20);
    EXPECT_GT(mixed[2], 20);
    // 2 times: every screen pixel is one source pixel.
    const Image crisp = render_raster_preview(*pixmap, 200, 100, nullptr, pane(472, 272));
    EXPECT_EQ(pixel(crisp, 235, 136), (Px{255, 0, 0, 255}));
    EXPECT_EQ(pixel(crisp, 236, 136), (Px{0, 0, 255, 255}));

    // A half-size pixmap of a larger source fills the same page.
    const Image scaled = render_raster_preview(*pixmap, 400, 200, nullptr, pane(472, 272));
    EXPECT_EQ(pixel(scaled, 40, 136), (Px{255, 0, 0, 255}));
    EXPECT_EQ(pixel(scaled, 430, 136), (Px{0, 0, 255, 255}));
}

TEST(PreviewPixels, PremultiplyRoundsAndRefusesEmptyOrHugeImages)
{
    struct Case {
        std::array<std::uint8_t, 4> in, out;
    };
    for (const Case c : {Case{{200, 100, 50, 128}, {100, 50, 25, 128}}, Case{{10, 20, 30, 255}, {10, 20, 30, 255}},
                         Case{{255, 255, 255, 0}, {0, 0, 0, 0}}, Case{{255, 1, 128, 1}, {1, 0, 1, 1}}}) {
        const auto p = premultiply_rgba(tracer::RgbaRaster{1, 1, {c.in.begin(), c.in.end()}});
        ASSERT_TRUE(p);
        EXPECT_EQ(p->data, std::vector<std::uint8_t>(c.out.begin(), c.out.end()));
    }
    EXPECT_FALSE(premultiply_rgba(tracer::RgbaRaster{0, 5, {}}));
    EXPECT_FALSE(premultiply_rgba(tracer::RgbaRaster{536870912, 1, {}}));
}

std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png)
{
    const auto be = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16)
               | (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
    };
    return {be(16), be(20)};
}

TEST(PreviewExport, SizeFromWidthNeverZeroRows)
{
    auto wide = tree_of(R"(<svg xmlns="http://www.w3.org/2000/svg" width="1000" height="333"/>)");
    auto thin = tree_of(R"(<svg xmlns="http://www.w3.org/2000/svg" width="1000" height="0.1"/>)");
    ASSERT_TRUE(wide && thin);
    auto png = render_export_raster(*wide, 3000);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->substr(1, 3), "PNG");
    EXPECT_EQ(png_size(*png), std::pair(3000u, 999u));
    png = render_export_raster(*thin, 3000);
    ASSERT_TRUE(png);
    EXPECT_EQ(png_size(*png), std::pair(3000u, 1u));
    EXPECT_FALSE(render_export_raster(*wide, 0));
}

// The "pHYs" chunks of a PNG as (x per unit, y per unit, unit), each checked
// against its CRC, and whether one stands before the image data.
struct PngResolution {
    std::vector<std::array<std::uint32_t, 3>> chunks;
    bool before_data = true;
};

PngResolution png_resolution(const std::string& png)
{
    const auto be = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16)
               | (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
    };
    PngResolution r;
    bool data_seen = false;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = be(at);
        const std::string type = png.substr(at + 4, 4);
        EXPECT_LE(at + 12 + length, png.size());
        EXPECT_EQ(be(at + 8 + length), testing::crc32(png.substr(at + 4, 4 + length))) << type;
        if (type == "IDAT")
            data_seen = true;
        if (type == "pHYs" && length == 9) {
            r.chunks.push_back({be(at + 8), be(at + 12), std::uint8_t(png[at + 16])});
            r.before_data = r.before_data && !data_seen;
        }
        at += 12 + std::size_t(length);
    }
    return r;
}

// A PNG export prints at the design's size: the tree's units are 1/ppi inch, and
// the picture's pixels per metre make its width in millimetres the same.
TEST(PreviewExport, CarriesThePrintedSize)
{
    auto tree = tree_of(R"(<svg xmlns="http://www.w3.org/2000/svg" width="1000" height="333"/>)");
    ASSERT_TRUE(tree);
    const struct {
        std::uint32_t width;
        double design_ppi;
    } cases[] = {{3000, 96}, {2000, 300}, {500, 72}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        auto png = render_export_raster(*tree, c.width, c.design_ppi);
        ASSERT_TRUE(png);
        const PngResolution r = png_resolution(*png);
        ASSERT_EQ(r.chunks.size(), 1u);
        EXPECT_TRUE(r.before_data);
        EXPECT_EQ(r.chunks[0][0], r.chunks[0][1]);
        EXPECT_EQ(r.chunks[0][2], 1u); // per metre
        const double design_mm = 1000 / c.design_ppi * 25.4;
        EXPECT_NEAR(c.width * 1000.0 / r.chunks[0][0], design_mm, 0.1); // whole pixels per metre
        EXPECT_EQ(png_size(*png).first, c.width);
    }
    // An outside reader sees the same size: 3000 pixels at 113.39 per cm are 264.58 mm.
    if (peer::have_tool("identify")) {
        peer::Scratch dir("kl-png-size");
        dir.write("design.png", *render_export_raster(*tree, 3000, 96.0));
        const peer::RunResult seen = peer::run({"identify", "-format", "%x %y %U", dir.path("design.png")}, dir);
        ASSERT_EQ(seen.status, 0) << seen.output;
        std::istringstream in(seen.output);
        double x = 0, y = 0;
        std::string unit;
        in >> x >> y >> unit;
        ASSERT_TRUE(unit == "PixelsPerCentimeter" || unit == "PixelsPerInch") << seen.output;
        EXPECT_NEAR(3000 / x * (unit == "PixelsPerInch" ? 25.4 : 10), 1000 / 96.0 * 25.4, 0.1);
        EXPECT_NEAR(x, y, 1e-9);
    }
    // Without a size to keep (the window icon), no resolution is claimed.
    for (const std::optional<double> ppi : {std::optional<double>(), std::optional<double>(0.0),
                                            std::optional<double>(std::numeric_limits<double>::quiet_NaN())}) {
        auto png = render_export_raster(*tree, 300, ppi);
        ASSERT_TRUE(png);
        EXPECT_TRUE(png_resolution(*png).chunks.empty());
    }
}

TEST(PreviewParse, ReaderErrorsAreMessages)
{
    for (const char* bad : {"not an svg at all", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "\xff\xfe<svg"}) {
        auto tree = parse_svg(bad);
        ASSERT_FALSE(tree) << bad;
        EXPECT_FALSE(tree.error().message.empty());
    }
    auto viewbox_only = parse_svg(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 30"/>)");
    ASSERT_TRUE(viewbox_only);
    EXPECT_DOUBLE_EQ((*viewbox_only)->width(), 40);
    EXPECT_DOUBLE_EQ((*viewbox_only)->height(), 30);
}

} // namespace
} // namespace kl
