// Our SVG read back by real readers: xmllint must find it well-formed and
// rsvg-convert must draw it where the scene says.
#include <gtest/gtest.h>


#include "peer_kit.h"
#include "tracer/svg_writer.h"

namespace tracer {
namespace {


// Writes a scene to a scratch directory, has xmllint check it and rsvg-convert draw it, then
// compares single pixels of the picture with the colours the scene asks for. full_scene gives each
// feature its own area, so that one sample point tells whether that feature was drawn, clipped or
// hidden. render records the reason when a tool refuses the text and returns nothing, and the test
// stops there.
ScenePath rect(double x, double y, double w, double h)
{
    ScenePath p;
    p.start = {x, y};
    p.segments = {PathSegment::line({x + w, y}), PathSegment::line({x + w, y + h}), PathSegment::line({x, y + h})};
    return p;
}

SceneShape filled(ScenePath ring, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    SceneShape s;
    s.rings = {std::move(ring)};
    s.fill = SceneColour::rgb(r, g, b);
    return s;
}

// Everything the writer can write: bleed, trim clip, clip, gradient, embedded
// image, ink layers and a cut line with a spot name that needs escaping.
Scene full_scene()
{
    Scene scene;
    scene.page_size = {100, 60};
    scene.bleed = {filled(rect(-2, -2, 104, 64), 0, 0, 0)};
    scene.trim_path = std::vector<ScenePath>{rect(0, 0, 100, 60)};
    scene.shapes.push_back(filled(rect(0, 0, 100, 60), 255, 255, 255));
    scene.shapes.push_back(filled(rect(5, 5, 20, 20), 255, 0, 0));
    SceneShape clipped = filled(rect(30, 5, 20, 20), 0, 0, 255);
    // The clip covers the left half of the square, x from 30 to 40, so the sample at 35 is blue
    // and the one at 45 shows the white below.
    clipped.clip = std::vector<ScenePath>{rect(30, 5, 10, 20)};
    scene.shapes.push_back(clipped);
    SceneShape gradient = filled(rect(55, 5, 20, 20), 0, 0, 0);
    auto g = std::make_shared<ShapeGradient>();
    // Both stops are the same green, so the sample does not depend on where along the gradient it
    // falls.
    g->stops = {{0, {0, 255, 0}}, {1, {0, 255, 0}}};
    g->geometry = {55, 0, 75, 0, 0, 0};
    gradient.gradient = g;
    scene.shapes.push_back(gradient);
    SceneShape picture;
    auto img = std::make_shared<ShapeImage>();
    img->width = 20;
    img->height = 20;
    // Moves the 20 x 20 image to x 5 to 25 and y 32 to 52, with the sample at 15, 42 in its
    // centre.
    img->transform = {1, 0, 0, 1, 5, 32};
    RgbaRaster magenta{4, 4, {}};
    for (int i = 0; i < 16; ++i)
        magenta.data.insert(magenta.data.end(), {255, 0, 255, 255});
    img->pixels = std::make_shared<RgbaRaster>(std::move(magenta));
    picture.image = img;
    scene.shapes.push_back(picture);
    InkLayer white;
    white.shapes = {filled(rect(0, 0, 10, 10), 0, 0, 0)}; // would show if drawn
    scene.ink_layers = {white};
    SceneShape cut;
    // The cut line runs one unit inside the page edge and is a third of a unit wide, clear of all
    // sample points.
    cut.rings = {rect(1, 1, 98, 58)};
    SpotColour spot;
    spot.name = "Cut & \"Contour\" <1>";
    cut.stroke = ShapeStroke{SceneColour::spot(spot), 1.0 / 3.0, true};
    scene.cut_layers = {cut};
    return scene;
}

struct Rendered {
    RgbaRaster image;
    std::array<std::uint8_t, 4> at(unsigned x, unsigned y) const
    {
        // Pixels lie row by row, four bytes each: in a picture 100 wide, 15, 42 starts at byte 4 *
        // (42 * 100 + 15) = 16860. There is no range check, so the caller must stay inside the
        // picture.
        const std::size_t p = 4 * (std::size_t(y) * image.width + x);
        return {image.data[p], image.data[p + 1], image.data[p + 2], image.data[p + 3]};
    }
};

std::optional<Rendered> render(const std::string& svg_text, const peer::Scratch& dir)
{
    const std::string svg = dir.path("scene.svg"), png = dir.path("scene.png");
    dir.write("scene.svg", svg_text);
    // Asked first, so that malformed XML is reported as such and not as a drawing failure.
    if (peer::run_quiet({"xmllint", "--noout", svg}) != 0) {
        ADD_FAILURE() << "xmllint rejects:\n" << svg_text;
        return std::nullopt;
    }
    if (peer::run_quiet({"rsvg-convert", "-o", png, svg}) != 0) {
        ADD_FAILURE() << "rsvg-convert cannot render:\n" << svg_text;
        return std::nullopt;
    }
    auto image = peer::read_png(png);
    if (!image)
        return std::nullopt;
    return Rendered{std::move(*image)};
}

using Px = std::array<std::uint8_t, 4>;

TEST(SvgPeer, WellFormedAndDrawnWhereTheSceneSays)
{
    peer::Scratch dir("kl-svg");
    // Without embedding the picture has no pixels to show, so its sample is taken in the embedded
    // run only.
    for (const bool embed : {true, false}) {
        Scene scene = full_scene();
        const auto text = write_scene_svg(scene, embed);
        ASSERT_TRUE(text.has_value()) << text.error().message;
        const auto r = render(*text, dir);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->image.width, 100u);
        EXPECT_EQ(r->image.height, 60u);
        EXPECT_EQ(r->at(15, 15), (Px{255, 0, 0, 255}));
        EXPECT_EQ(r->at(35, 15), (Px{0, 0, 255, 255}));    // inside the clip
        EXPECT_EQ(r->at(45, 15), (Px{255, 255, 255, 255})); // clipped away
        EXPECT_EQ(r->at(65, 15), (Px{0, 255, 0, 255}));    // the gradient
        EXPECT_EQ(r->at(3, 3), (Px{255, 255, 255, 255})); // the white ink layer is hidden
        if (embed) {
            EXPECT_EQ(r->at(15, 42), (Px{255, 0, 255, 255})); // the embedded raster, scaled 4 -> 20
        }
    }

    // Seam mode draws the artwork twice; the inside of a shape must still have its plain colour.
    Scene seam = full_scene();
    seam.seam_stroke_width = 0.5;
    const auto r = render(*write_scene_svg(seam, false), dir);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->at(15, 15), (Px{255, 0, 0, 255}));
}

} // namespace
} // namespace tracer
