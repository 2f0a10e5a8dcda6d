/*
 * Checks how a roll layout becomes an SVG document and then a bitmap. The text tests compare
 * number format, identifier prefixes and the whole document with exact strings, so even a changed
 * attribute order fails. The picture tests build designs with square_design and a roll with
 * layout_of, render them and read single pixels at places worked out from the layout. Those places
 * are in layout pixels, which the local `at` helpers shift by the 8 px border and double to reach
 * picture pixels. The last two tests give raw SVG straight to the rasteriser.
 */
#include "smartnest/layout_preview.h"
#include "tracer/svg_writer.h"

#include "rect_paths.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace kl {
namespace {

using tracer::Point;

using tracer::testing::rect;

// A filled square of `size` px on its own page; its footprint is the same square.
tracer::NestDesign square_design(double size, tracer::SceneColour fill)
{
    tracer::NestDesign design;
    design.name = "square";
    design.scene.page_size = {size, size};
    tracer::SceneShape shape;
    shape.rings.push_back(rect(0, 0, size, size));
    shape.fill = std::move(fill);
    design.scene.shapes.push_back(std::move(shape));
    // The footprint is separate data from the drawn ring: the ring gives the artwork, these
    // corners give the dashed box. Both must use the same size for the expected boxes to match.
    design.footprint = {{{Point{0, 0}, Point{size, 0}, Point{size, size}, Point{0, size}}}};
    return design;
}

// Since the three margins differ, a swapped pair shows up in the expected text. For width 100 and
// length 60 the usable area starts at (4, 5), is 100 - 4 - 6 = 90 wide and 60 - 2 * 5 = 50 high,
// because the end margin counts at both ends.
tracer::NestLayout layout_of(std::vector<tracer::NestInstance> instances, double width, double length)
{
    tracer::NestLayout layout;
    layout.media.width = width;
    layout.media.left_margin = 4;
    layout.media.right_margin = 6;
    layout.media.end_margin = 5;
    layout.instances = std::move(instances);
    layout.length = length;
    return layout;
}

// Reads one RGBA pixel from tightly packed rows of four bytes per pixel. There is no bounds check,
// so x and y must lie inside the picture. Widening y first keeps the offset out of 32-bit
// arithmetic.
std::array<std::uint8_t, 4> pixel(const Pixmap& p, std::uint32_t x, std::uint32_t y)
{
    const std::uint8_t* d = p.data.data() + (std::size_t(y) * p.width + x) * 4;
    return {d[0], d[1], d[2], d[3]};
}

TEST(PreviewNumber, ShortestRoundTripWithoutExponent)
{
    // The tiny value is what cos(90°) gives in double arithmetic. It appears in the matrix of each
    // quarter-turned copy, so it must print in full, without an exponent.
    const std::pair<double, const char*> cases[] = {
        {5, "5"},
        {0, "0"},
        {0.8, "0.8"},
        {-12.25, "-12.25"},
        {6.123233995736766e-17, "0.00000000000000006123233995736766"},
        {1e21, "1000000000000000000000"},
        {1.0 / 3, "0.3333333333333333"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(preview_number(value), text) << value;
}

TEST(PrefixedDesignSvg, EveryReferenceAndIdentifierGetsTheDesignPrefix)
{
    const std::string svg = "<svg xmlns=\"a\" viewBox=\"0 0 1 1\"><defs><linearGradient id=\"g1\"/>"
                            "<clipPath id=\"trim\"/></defs><path fill=\"url(#g1)\" clip-path=\"url(#trim)\"/>"
                            "<use href=\"#g1\"/><use xlink:href=\"#trim\"/><a href=\"http://x\"/></svg>";
    // The design index 3 becomes the prefix "s3_" on the ids, the url(#...) values and both kinds
    // of href that start with '#'. The web address has no '#', so it stays as it is. The position
    // goes in as x and y, ahead of the attributes already there.
    EXPECT_EQ(prefixed_design_svg(svg, 3, 1.5, -2),
              "<svg x=\"1.5\" y=\"-2\" xmlns=\"a\" viewBox=\"0 0 1 1\"><defs><linearGradient id=\"s3_g1\"/>"
              "<clipPath id=\"s3_trim\"/></defs><path fill=\"url(#s3_g1)\" clip-path=\"url(#s3_trim)\"/>"
              "<use href=\"#s3_g1\"/><use xlink:href=\"#s3_trim\"/><a href=\"http://x\"/></svg>");
}

TEST(LayoutPreviewSvg, DocumentInOrderWithMatricesFootprintsAndRollEnd)
{
    const std::vector<tracer::NestDesign> designs{square_design(10, tracer::SceneColour::rgb(255, 0, 0))};
    // Each instance is design index, angle in degrees, x and y. The quarter turn maps (x, y) to
    // (50 - y, 30 + x), so the 10 px square covers x 40 to 50 and y 30 to 40, which is why its box
    // starts at (40, 30) and not at the insertion point (50, 30).
    const auto layout = layout_of({{0, 0, 20, 30}, {0, 90, 50, 30}}, 100, 60);
    // The roll is 80 long and the layout uses 60 of it, so the dark and white rectangles differ.
    // The view box adds 8 px left, right and above but 28 below: 100 + 16 = 116 wide and 80 + 36 =
    // 116 high.
    const auto svg = layout_preview_svg(designs, layout, 80, true, false);
    ASSERT_TRUE(svg) << svg.error().message;
    const std::string own = *tracer::write_scene_svg(designs[0].scene, false);
    const std::string expected =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"116\""
        " height=\"116\" viewBox=\"-8 -8 116 116\">"
        "<rect x=\"0\" y=\"0\" width=\"100\" height=\"80\" fill=\"#172b25\"/>"
        "<rect x=\"0\" y=\"0\" width=\"100\" height=\"60\" fill=\"#ffffff\"/>"
        "<defs><g id=\"source-0\">"
        + prefixed_design_svg(own, 0, 0, 0)
        + "</g></defs>"
          "<rect x=\"4\" y=\"5\" width=\"90\" height=\"50\" fill=\"none\" stroke=\"#b5bac6\" stroke-width=\"0.8\""
          " stroke-dasharray=\"5 5\"/>"
          "<use xlink:href=\"#source-0\" transform=\"matrix(1 0 -0 1 20 30)\"/>"
          "<rect x=\"20\" y=\"30\" width=\"10\" height=\"10\" fill=\"none\" stroke=\"#606b87\" stroke-opacity=\"0.5\""
          " stroke-width=\"0.9\" stroke-dasharray=\"3 3\"/>"
          "<use xlink:href=\"#source-0\" transform=\"matrix(0.00000000000000006123233995736766 1 -1"
          " 0.00000000000000006123233995736766 50 30)\"/>"
          "<rect x=\"40\" y=\"30\" width=\"10\" height=\"10\" fill=\"none\" stroke=\"#606b87\" stroke-opacity=\"0.5\""
          " stroke-width=\"0.9\" stroke-dasharray=\"3 3\"/>"
          "<path d=\"M0 60H100\" fill=\"none\" stroke=\"#626f8d\" stroke-width=\"2\" stroke-dasharray=\"8 5\"/>"
          "</svg>";
    EXPECT_EQ(*svg, expected);
}

TEST(LayoutPreviewSvg, WithoutFootprintsNoBoxesAndTheSmartEndLine)
{
    const std::vector<tracer::NestDesign> designs{square_design(10, tracer::SceneColour::rgb(255, 0, 0))};
    const auto svg = layout_preview_svg(designs, layout_of({{0, 0, 20, 30}}, 100, 60), 60, false, true);
    ASSERT_TRUE(svg);
    // This colour belongs to the footprint boxes alone in the full document above, so its absence
    // means that no box was drawn.
    EXPECT_EQ(svg->find("#606b87"), std::string::npos);
    EXPECT_NE(svg->find("stroke=\"#25ac79\""), std::string::npos);
}

TEST(LayoutPreviewSvg, TrimBoxCornerPlacesTheNestedDrawing)
{
    auto design = square_design(10, tracer::SceneColour::rgb(255, 0, 0));
    // The first corner of the trim box, not the page origin, becomes the x and y of the nested
    // drawing. The layout holds no copies, yet the design is still expected among the definitions.
    design.scene.trim_box = tracer::TrimBox{{-3, 2.5}, {13, 12}};
    const auto svg = layout_preview_svg({design}, layout_of({}, 100, 60), 60, false, false);
    ASSERT_TRUE(svg);
    EXPECT_NE(svg->find("<g id=\"source-0\"><svg x=\"-3\" y=\"2.5\" xmlns="), std::string::npos);
}

TEST(RenderLayoutPreview, RollLayoutAndCopiesAtTheirPlaces)
{
    // 200 x 300 px of media: the picture is 216 x 336 at scale 2, within the caps.
    const std::vector<tracer::NestDesign> designs{square_design(40, tracer::SceneColour::rgb(255, 0, 0))};
    const auto layout = layout_of({{0, 0, 20, 20}, {0, 90, 120, 20}}, 200, 150);
    const auto image = render_layout_preview(designs, layout, 300, false, true);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width, 432u);
    EXPECT_EQ(image->height, 672u);
    auto at = [&](double x, double y) { return pixel(*image, std::uint32_t((x + 8) * 2), std::uint32_t((y + 8) * 2)); };
    EXPECT_EQ(at(100, 250), (std::array<std::uint8_t, 4>{0x17, 0x2b, 0x25, 255})); // roll beyond the layout
    EXPECT_EQ(at(190, 140), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));   // media used
    EXPECT_EQ(at(30, 30), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));         // first copy
    EXPECT_EQ(at(100, 30), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));        // turned copy: x 80..120
    EXPECT_EQ(at(70, 30), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));     // between them
    EXPECT_EQ(at(-4, -4)[3], 0);                                                  // the margin is transparent
}

TEST(RenderLayoutPreview, LargeMediaIsCappedToTheMaximumPicture)
{
    const auto image = render_layout_preview({}, layout_of({}, 5000, 4000), 4000, false, false);
    ASSERT_TRUE(image);
    // s = min(1200 / 5016, 1500 / 4036): width bound.
    EXPECT_EQ(image->width, 1200u);
    // The height follows from the width-bound scale: 4036 * 1200 / 5016 is 965.55, which becomes
    // 966 rows.
    EXPECT_EQ(image->height, 966u);
}

TEST(RenderLayoutPreview, IdenticalIdentifiersOfTwoDesignsDoNotInterfere)
{
    // Both designs clip their artwork with a clip path the writer names "trim": the
    // first keeps its left half, the second its right half.
    auto left = square_design(40, tracer::SceneColour::rgb(255, 0, 0));
    left.scene.trim_path = std::vector{rect(0, 0, 20, 40)};
    auto right = square_design(40, tracer::SceneColour::rgb(0, 0, 255));
    right.scene.trim_path = std::vector{rect(20, 0, 40, 40)};
    // The first design keeps x 10 to 30 of its place and the second x 130 to 150. If both used the
    // first clip path, the blue square would show at x 120 and be missing at x 140, the reverse of
    // what is checked below.
    const auto layout = layout_of({{0, 0, 10, 10}, {1, 0, 110, 10}, {0, 0, 10, 100}}, 200, 200);
    const auto image = render_layout_preview({left, right}, layout, 200, false, false);
    ASSERT_TRUE(image) << image.error().message;
    auto at = [&](double x, double y) { return pixel(*image, std::uint32_t((x + 8) * 2), std::uint32_t((y + 8) * 2)); };
    EXPECT_EQ(at(15, 30), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(at(40, 30), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(at(120, 30), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(at(140, 30), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(at(15, 120), (std::array<std::uint8_t, 4>{255, 0, 0, 255})); // second copy of the first design
}

TEST(RasteriseLayoutSvg, RejectedSvgReturnsTheReadersMessage)
{
    const auto image = rasterise_layout_svg("<svg this is not xml");
    ASSERT_FALSE(image);
    EXPECT_FALSE(image.error().message.empty());
}

TEST(RasteriseLayoutSvg, FilesOutsideTheDocumentAreNeverLoaded)
{
    // A red picture on disk, referenced by the SVG: drawn from memory with no base
    // address, the reference stays unresolved and the canvas stays empty.
    const auto dir = std::filesystem::temp_directory_path() / ("kl-preview-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "red.svg";
    std::ofstream(file) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
                           "<rect width=\"10\" height=\"10\" fill=\"red\"/></svg>";
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\""
                            " width=\"10\" height=\"10\"><image width=\"10\" height=\"10\" xlink:href=\"file://"
                            + file.string() + "\"/></svg>";
    const auto image = rasterise_layout_svg(svg);
    // The directory goes before the first assertion, so a failed check leaves nothing on disk. The
    // process id in its name keeps parallel runs apart.
    std::filesystem::remove_all(dir);
    // An unresolved reference is not an error: rendering must succeed and simply leave the picture
    // transparent there.
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(pixel(*image, 10, 10)[3], 0);
}

} // namespace
} // namespace kl
