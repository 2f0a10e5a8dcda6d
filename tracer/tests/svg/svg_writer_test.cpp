// The SVG text of scenes, element by element.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "tracer/svg_writer.h"

namespace tracer {
namespace {

// Compares the writer's text with whole expected literals on small scenes, so a change in number
// format, attribute order or line breaks fails here. The helpers build one-ring shapes, and svg()
// writes a scene and records a failure when the writer returns an error; tests that expect an
// error or a stop therefore call write_scene_svg themselves. Larger scenes from many_shapes are
// too long for literals, so their tests check order, numbering, stopping and counted size by
// reading the text back or comparing two results.
const std::string kRoot =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" ";

// Lists three sides and leaves the fourth to the closing of the path. Written closed it ends in Z;
// written open it stops at the lower left corner, which lets the expected texts tell the two
// apart.
ScenePath square(double x, double y, double size)
{
    ScenePath p;
    p.start = {x, y};
    p.segments = {PathSegment::line({x + size, y}), PathSegment::line({x + size, y + size}),
                  PathSegment::line({x, y + size})};
    return p;
}

// Takes the ring by value and moves it in, so a caller can pass a temporary or keep its own copy.
SceneShape filled(ScenePath ring, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    SceneShape s;
    s.rings = {std::move(ring)};
    s.fill = SceneColour::rgb(r, g, b);
    return s;
}

std::string svg(const Scene& scene, bool embed = false)
{
    auto text = write_scene_svg(scene, embed);
    // EXPECT does not leave the function, so the next line must cope with an error too and hands
    // back an empty string instead of reading a missing value.
    EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().message);
    return text ? *text : std::string();
}

TEST(SvgWriter, EmptySceneAndViewBox)
{
    Scene scene;
    scene.page_size = {793.7007874, 1122.519685};
    // Sizes are rounded to two decimals and lose trailing zeros: 793.7007874 becomes 793.7 and
    // 1122.519685 becomes 1122.52.
    EXPECT_EQ(svg(scene), kRoot + "viewBox=\"0 0 793.7 1122.52\" width=\"793.7\" height=\"1122.52\">\n</svg>\n");

    // The trim box holds two corners, while a viewBox wants an origin and a size: 110 - 10 = 100
    // wide and 70 - 20 = 50 high. With a trim box set, the page size no longer shows in the
    // header.
    scene.trim_box = TrimBox{{10, 20}, {110, 70}};
    scene.shapes = {filled(square(0, 0, 5), 255, 0, 0)};
    EXPECT_EQ(svg(scene), kRoot + "viewBox=\"10 20 100 50\" width=\"100\" height=\"50\">\n"
                                  "<path fill=\"#ff0000\" d=\"M0 0L5 0L5 5L0 5Z\"/>\n</svg>\n");
}

TEST(SvgWriter, PathData)
{
    ScenePath p;
    p.start = {10, 20};
    // Each segment starts where the one before it ended, so the curve's start at 30 20 is not
    // written again.
    p.segments = {PathSegment::line({30, 20}), PathSegment::cubic({35, 20}, {40, 25}, {40, 30})};
    EXPECT_EQ(svg_path_data(std::vector<ScenePath>{p}, true), "M10 20L30 20C35 20 40 25 40 30Z");
    // Two rings follow each other with no separator. The second also shows that -0.001 is written
    // as 0 with no minus sign, and that its far side, at -0.001 + 2 = 1.999, becomes 2.
    EXPECT_EQ(svg_path_data(std::vector<ScenePath>{p, square(-0.001, 1.005, 2)}, false),
              "M10 20L30 20C35 20 40 25 40 30M0 1L2 1L2 3L0 3"); // 1.005 lies below the tie
    // No rings give no text, not a lone Z, even when closing is asked for.
    EXPECT_EQ(svg_path_data({}, true), "");
}

TEST(SvgWriter, StrokesAndStops)
{
    SceneShape s;
    EXPECT_EQ(svg_stroke_attributes(s), "");
    // Full magenta and yellow without cyan or black become #ff0000, and a third is cut to 0.33.
    // The last value asks for a round join, so no miter limit follows.
    s.stroke = ShapeStroke{SceneColour::cmyk(0, 1, 1, 0), 1.0 / 3.0, true};
    EXPECT_EQ(svg_stroke_attributes(s), " stroke=\"#ff0000\" stroke-width=\"0.33\" stroke-linejoin=\"round\"");
    // A miter is drawn to the limit the line has (10 unless set), not the drawing's unset 4.
    const std::string line = " stroke=\"#ff0000\" stroke-width=\"0.33\"";
    const auto dashes = std::make_shared<const StrokeDash>(StrokeDash{{6, 2.5}, 1.25});
    // Expected attributes for joins, caps, limits and dashes. Cap 0 writes nothing, 1 is round and
    // 2 is square. A limit of 4 is SVG's own default and is left out, as is a limit beside a round
    // or bevel join and a dash offset of 0.
    const struct {
        bool round, bevel;
        std::uint8_t cap;
        double limit;
        std::shared_ptr<const StrokeDash> dash;
        std::string attributes;
    } cases[] = {
        {false, false, 0, 10, nullptr, line + " stroke-miterlimit=\"10\""},
        {false, false, 0, 4, nullptr, line},
        {false, true, 1, 10, nullptr, line + " stroke-linejoin=\"bevel\" stroke-linecap=\"round\""},
        {true, false, 2, 10, dashes,
         line + " stroke-linejoin=\"round\" stroke-linecap=\"square\" stroke-dasharray=\"6 2.5\" "
                "stroke-dashoffset=\"1.25\""},
        {false, false, 0, 1.5, std::make_shared<const StrokeDash>(StrokeDash{{3}, 0}),
         line + " stroke-miterlimit=\"1.5\" stroke-dasharray=\"3\""},
    };
    // One stroke is reused, so each case sets all five fields; otherwise a dash or cap would carry
    // over into the next case.
    for (const auto& c : cases) {
        s.stroke->round_join = c.round;
        s.stroke->bevel_join = c.bevel;
        s.stroke->cap = c.cap;
        s.stroke->miter_limit = c.limit;
        s.stroke->dash = c.dash;
        EXPECT_EQ(svg_stroke_attributes(s), c.attributes);
    }

    // Stop offsets keep six decimals where lengths keep two: a third is 0.333333 here. The colour
    // 0, 10, 255 checks that a small byte keeps its leading zero, as 0a.
    EXPECT_EQ(svg_gradient_stops(std::vector<GradientStop>{{0, {0, 10, 255}}, {1.0 / 3.0, {171, 205, 239}}}),
              "<stop offset=\"0\" stop-color=\"#000aff\"/><stop offset=\"0.333333\" stop-color=\"#abcdef\"/>");
}

TEST(SvgWriter, ClipsGradientsAndImages)
{
    Scene scene;
    scene.page_size = {100, 100};
    SceneShape clipped = filled(square(0, 0, 10), 1, 2, 3);
    clipped.clip = std::vector<ScenePath>{square(0, 0, 5)};
    clipped.even_odd = true;
    // An open shape with its fill taken away: the expected path has fill none and no Z at its end.
    SceneShape open = filled(square(1, 1, 1), 0, 0, 0);
    open.open = true;
    open.fill.reset();
    SceneShape gradient = filled(square(0, 0, 2), 0, 0, 0);
    auto g = std::make_shared<ShapeGradient>();
    g->stops = {{0, {255, 0, 0}}, {1, {0, 0, 255}}};
    // For this linear gradient the first four numbers become x1, y1, x2 and y2; the last two do
    // not appear in the text.
    g->geometry = {0, 0, 10, 0, 0, 0};
    gradient.gradient = g;
    SceneShape image = filled(square(0, 0, 50), 9, 9, 9); // the fill is not written
    auto img = std::make_shared<ShapeImage>();
    // The ampersand and the quotes would end or break the attribute if written raw, so the
    // expected href has &amp; and &quot; in their place.
    img->href = "pic.png?a=1&b=\"2\"";
    img->width = 40;
    img->height = 20;
    img->transform = {0.5, 0, 0, 0.5, 3, 4};
    image.image = img;
    // Clips on images share the counter of clips on paths, so this one becomes clip3 although it
    // is the first on an image.
    image.clip = std::vector<ScenePath>{square(0, 0, 1)};
    // The clipped shape appears twice to show that equal clips are not shared: each gets its own
    // element and number, clip1 and clip2.
    scene.shapes = {clipped, clipped, open, gradient, image};

    const std::string text = svg(scene);
    const std::string expected =
        kRoot + "viewBox=\"0 0 100 100\" width=\"100\" height=\"100\">\n"
        "<clipPath id=\"clip1\"><path d=\"M0 0L5 0L5 5L0 5Z\"/></clipPath>\n"
        "<g clip-path=\"url(#clip1)\"><path fill=\"#010203\" fill-rule=\"evenodd\" d=\"M0 0L10 0L10 10L0 10Z\"/></g>\n"
        "<clipPath id=\"clip2\"><path d=\"M0 0L5 0L5 5L0 5Z\"/></clipPath>\n"
        "<g clip-path=\"url(#clip2)\"><path fill=\"#010203\" fill-rule=\"evenodd\" d=\"M0 0L10 0L10 10L0 10Z\"/></g>\n"
        "<path fill=\"none\" d=\"M1 1L2 1L2 2L1 2\"/>\n"
        "<defs><linearGradient id=\"grad1\" gradientUnits=\"userSpaceOnUse\" gradientTransform=\"matrix(1 0 0 1 0 0)\" "
        "x1=\"0\" y1=\"0\" x2=\"10\" y2=\"0\"><stop offset=\"0\" stop-color=\"#ff0000\"/>"
        "<stop offset=\"1\" stop-color=\"#0000ff\"/></linearGradient></defs>\n"
        "<path fill=\"url(#grad1)\" d=\"M0 0L2 0L2 2L0 2Z\"/>\n"
        "<clipPath id=\"clip3\"><path d=\"M0 0L1 0L1 1L0 1Z\"/></clipPath>\n"
        "<g clip-path=\"url(#clip3)\"><image width=\"40\" height=\"20\" preserveAspectRatio=\"none\" "
        "transform=\"matrix(0.5 0 0 0.5 3 4)\" href=\"pic.png?a=1&amp;b=&quot;2&quot;\"/></g>\n"
        "</svg>\n";
    EXPECT_EQ(text, expected);

    // Embedding without a decoded raster keeps the image's own href and size.
    EXPECT_EQ(svg(scene, true), expected);

    // With a raster of 80 x 10 pixels the matrix is scaled onto it.
    auto with_pixels = std::make_shared<ShapeImage>(*img);
    // 80 x 10 pixels of four bytes make 3200. The image was 40 x 20 units, so the matrix is scaled
    // by 40 / 80 across and 20 / 10 down: 0.5 becomes 0.25 and 1, while the offset 3, 4 stays.
    with_pixels->pixels = std::make_shared<RgbaRaster>(RgbaRaster{80, 10, tracer::FreshBytes(3200, 255)});
    scene.shapes.edit().back().image = with_pixels;
    const std::string embedded = svg(scene, true);
    // The search stops at iVBOR, the base64 form of the start of the PNG signature, so the test
    // does not depend on how the pixels were compressed.
    EXPECT_NE(embedded.find("<image width=\"80\" height=\"10\" preserveAspectRatio=\"none\" "
                            "transform=\"matrix(0.25 0 0 1 3 4)\" href=\"data:image/png;base64,iVBOR"),
              std::string::npos);
}

TEST(SvgWriter, SeamModeLayersAndCuts)
{
    Scene scene;
    scene.page_size = {20, 20};
    // A seam width puts the artwork into defs and draws it twice: first with a stroke of this
    // width in each shape's own colour, then plain on top. The stroke says currentColor, which is
    // why each path also carries a color attribute equal to its fill.
    scene.seam_stroke_width = 0.5;
    SceneShape shape = filled(square(0, 0, 4), 0x12, 0x34, 0x56);
    shape.clip = std::vector<ScenePath>{square(0, 0, 1)}; // not written in seam mode
    scene.shapes = {shape};
    // The bleed is expected before the trim clip opens; inside it, the part beyond the trim would
    // be cut off.
    scene.bleed = {filled(square(-1, -1, 6), 0, 0, 0)};
    scene.trim_path = std::vector<ScenePath>{square(0, 0, 4)};
    // Two segments are left, giving the triangle M0 0L4 0L4 4Z.
    scene.trim_path->front().segments.pop_back(); // still closed
    InkLayer white;
    InkLayer gloss;
    // A gloss value above zero changes the layer's name from RUR_White to RUR_Gloss. The white
    // layer has no shapes, yet its group is still expected, hidden and empty.
    gloss.gloss = 3;
    gloss.shapes = {filled(square(0, 0, 1), 255, 255, 255)};
    gloss.shapes[0].even_odd = true;
    scene.ink_layers = {white, gloss};
    SceneShape cut;
    cut.rings = {square(0, 0, 4)};
    cut.stroke = ShapeStroke{SceneColour::rgb(0, 0, 0), 1, false};
    // Same outline with a named spot ink. Both cuts land in one group, which takes its name from
    // this second cut because the first has a plain colour.
    SceneShape spot_cut = cut;
    SpotColour spot;
    spot.name = "Perf<Cut>&\"x\"";
    spot.rgb = {255, 0, 255};
    spot_cut.stroke = ShapeStroke{SceneColour::spot(spot), 1.0 / 3.0, true};
    scene.cut_layers = {cut, spot_cut};

    EXPECT_EQ(svg(scene),
              kRoot + "viewBox=\"0 0 20 20\" width=\"20\" height=\"20\">\n"
                      "<g id=\"Bleed\">\n<path fill=\"#000000\" fill-rule=\"evenodd\" d=\"M-1 -1L5 -1L5 5L-1 5Z\"/>\n</g>\n"
                      "<clipPath id=\"trim\"><path clip-rule=\"evenodd\" d=\"M0 0L4 0L4 4Z\"/></clipPath>"
                      "<g clip-path=\"url(#trim)\">\n"
                      "<defs><g id=\"art\">\n"
                      "<path fill=\"#123456\" color=\"#123456\" d=\"M0 0L4 0L4 4L0 4Z\"/>\n"
                      "</g></defs>\n"
                      "<use xlink:href=\"#art\" href=\"#art\" stroke=\"currentColor\" stroke-width=\"0.5\" "
                      "stroke-miterlimit=\"2\"/>\n"
                      "<use xlink:href=\"#art\" href=\"#art\"/>\n"
                      "</g>\n"
                      "<g id=\"RUR_White\" data-spot-color=\"RUR_White\" visibility=\"hidden\">\n</g>\n"
                      "<g id=\"RUR_Gloss\" data-spot-color=\"RUR_Gloss\" visibility=\"hidden\">\n"
                      "<path fill=\"#ffffff\" fill-rule=\"evenodd\" d=\"M0 0L1 0L1 1L0 1Z\"/>\n</g>\n"
                      "<g id=\"Perf&lt;Cut&gt;&amp;&quot;x&quot;\" fill=\"none\" "
                      "data-spot-color=\"Perf&lt;Cut&gt;&amp;&quot;x&quot;\">\n"
                      "<path fill=\"none\" stroke=\"#000000\" stroke-width=\"1\" stroke-miterlimit=\"10\" d=\"M0 0L4 0L4 4L0 4Z\"/>\n"
                      "<path fill=\"none\" stroke=\"#ff00ff\" stroke-width=\"0.33\" stroke-linejoin=\"round\" "
                      "d=\"M0 0L4 0L4 4L0 4Z\"/>\n"
                      "</g>\n</svg>\n");

    // With no spot colour among the cuts the group falls back to the name CutContour; with no
    // cuts, checked next, there is no group at all.
    scene.cut_layers = {cut};
    EXPECT_NE(svg(scene).find("<g id=\"CutContour\" fill=\"none\" data-spot-color=\"CutContour\">"), std::string::npos);
    scene.cut_layers.clear();
    EXPECT_EQ(svg(scene).find("CutContour"), std::string::npos);
}

TEST(SvgWriter, OutsideTextCannotBreakTheDocument)
{
    Scene scene;
    scene.page_size = {10, 10};
    SceneShape cut;
    cut.rings = {square(0, 0, 4)};
    SpotColour spot;
    spot.name = std::string("Cut\x01\xff\xc3(", 7) + "\xe2\x82\xac"; // control byte, broken UTF-8, then a euro sign
    cut.stroke = ShapeStroke{SceneColour::spot(spot), 1, false};
    scene.cut_layers = {cut};
    // Each of the three bad bytes turns into its own replacement character, EF BF BD. The bracket
    // after the broken lead byte is kept, not swallowed with it, and the valid euro sign passes
    // unchanged.
    EXPECT_NE(svg(scene).find("<g id=\"Cut\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD(\xe2\x82\xac\""), std::string::npos);
}

TEST(SvgWriter, NonFiniteNumbersAreRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A scene that writes without error, so each case below fails through the one number it
    // spoils.
    auto base = [] {
        Scene s;
        s.page_size = {10, 10};
        s.shapes = {filled(square(0, 0, 1), 0, 0, 0)};
        return s;
    };
    std::vector<std::pair<const char*, Scene>> cases;
    {
        Scene s = base();
        s.page_size.width = inf;
        cases.emplace_back("page size", s);
    }
    {
        Scene s = base();
        s.shapes.edit()[0].rings[0].segments[1] = PathSegment::cubic({nan, 0}, {0, 0}, {1, 1});
        cases.emplace_back("control point", s);
    }
    {
        Scene s = base();
        s.shapes.edit()[0].stroke = ShapeStroke{SceneColour::rgb(0, 0, 0), -inf, false};
        cases.emplace_back("stroke width", s);
    }
    {
        Scene s = base();
        // A comparison with NaN is false, so a bare test for a width above zero would take this
        // scene for one without seams and not report it.
        s.seam_stroke_width = nan;
        cases.emplace_back("seam width", s);
    }
    {
        Scene s = base();
        auto g = std::make_shared<ShapeGradient>();
        g->stops = {{nan, {0, 0, 0}}};
        s.shapes.edit()[0].gradient = g;
        cases.emplace_back("stop offset", s);
    }
    {
        Scene s = base();
        auto img = std::make_shared<ShapeImage>();
        img->transform = {1, 0, 0, inf, 0, 0};
        s.shapes.edit()[0].image = img;
        cases.emplace_back("image matrix", s);
    }
    {
        Scene s = base();
        InkLayer layer;
        // Ink layers are written hidden, but their numbers end up in the text all the same and
        // must be refused too.
        layer.shapes = {filled(square(nan, 0, 1), 0, 0, 0)};
        s.ink_layers = {layer};
        cases.emplace_back("ink shape", s);
    }
    for (const auto& [what, scene] : cases) {
        const auto r = write_scene_svg(scene, false);
        // ASSERT, because error() may be read only once it is known that there is no value.
        ASSERT_FALSE(r.has_value()) << what;
        EXPECT_NE(r.error().message.find("not a finite number"), std::string::npos) << what;
    }
    // The helpers write what they are given.
    EXPECT_EQ(svg_path_data(std::vector<ScenePath>{square(nan, 0, 1)}, false), "MNaN 0LNaN 0LNaN 1LNaN 1");
}

TEST(SvgWriter, AnImageThatCannotBeEncodedIsAnError)
{
    Scene s;
    s.page_size = {10, 10};
    SceneShape shape;
    auto img = std::make_shared<ShapeImage>();
    img->width = 4;
    img->height = 4;
    // 4 x 4 pixels of four bytes need 64 bytes; these are 10.
    img->pixels = std::make_shared<RgbaRaster>(RgbaRaster{4, 4, tracer::FreshBytes(10, 0)}); // too short
    shape.image = img;
    s.shapes = {shape};
    EXPECT_FALSE(write_scene_svg(s, true).has_value());
    EXPECT_TRUE(write_scene_svg(s, false).has_value()); // not embedded: the href is written
}

// A scene large enough to be written in pieces side by side: shapes of 16
// segments, every third clipped, every fifth with a gradient, every seventh an image.
Scene many_shapes(std::size_t count)
{
    Scene scene;
    // The last outline starts at count - 1 and reaches 4 units further, so the extra 20 keeps the
    // whole row on the page.
    scene.page_size = {double(count) + 20, 40};
    // One gradient and one image are shared by pointer among all shapes that use them; the text
    // still gets a gradient element per shape.
    auto g = std::make_shared<ShapeGradient>();
    g->stops = {{0, {255, 0, 0}}, {1, {0, 0, 255}}};
    g->geometry = {0, 0, 10, 0, 0, 0};
    auto img = std::make_shared<ShapeImage>();
    img->href = "a&b.png";
    img->width = 4;
    img->height = 4;
    for (std::size_t i = 0; i < count; ++i) {
        ScenePath ring;
        ring.start = {double(i), 0};
        for (int k = 1; k <= 16; ++k)
            ring.segments.push_back(PathSegment::line({double(i) + k * 0.25, double(k % 4)}));
        // The red value wraps at 256, so colours repeat and cannot identify a shape; its start at
        // x = i does.
        SceneShape shape = filled(ring, std::uint8_t(i), 0, 0);
        if (i % 3 == 0)
            shape.clip = std::vector<ScenePath>{square(double(i), 0, 2)};
        if (i % 5 == 0)
            shape.gradient = g;
        if (i % 7 == 0)
            shape.image = img;
        scene.shapes.push_back(std::move(shape));
    }
    return scene;
}

// The numbers that follow each occurrence of `marker`, in the text's order.
std::vector<double> numbers_after(const std::string& text, const std::string& marker)
{
    // stod reads the longest number at the start of the piece, so "7 0L7.25 1" gives 7. The 24
    // characters are ample for the whole numbers used here and avoid copying the rest of a long
    // text each time. It throws if no number follows the marker.
    std::vector<double> out;
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
        out.push_back(std::stod(text.substr(at + marker.size(), 24)));
    return out;
}

TEST(SvgWriter, LargeArtworkKeepsItsOrderAndNumbering)
{
    const std::size_t count = 3000;
    const Scene scene = many_shapes(count);
    const std::string text = svg(scene);

    // Shapes in scene order; clip and gradient numbers running on across the pieces.
    const auto starts = numbers_after(text, "\" d=\"M"); // a shape's own path, not a clip's
    // An image writes no path of its own, so shapes 0, 7, 14 and so on are missing from the
    // starts.
    std::vector<double> expected_starts;
    for (std::size_t i = 0; i < count; ++i)
        if (i % 7 != 0)
            expected_starts.push_back(double(i));
    EXPECT_EQ(starts, expected_starts);
    const auto clips = numbers_after(text, "<clipPath id=\"clip");
    const auto grads = numbers_after(text, "Gradient id=\"grad");
    // A clip is written for images as well, so each third shape counts. A gradient on an image is
    // not, so shape 35, a multiple of both 5 and 7, adds no number.
    std::vector<double> ones_to_clips, ones_to_grads;
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 3 == 0)
            ones_to_clips.push_back(double(ones_to_clips.size() + 1));
        if (i % 5 == 0 && i % 7 != 0)
            ones_to_grads.push_back(double(ones_to_grads.size() + 1));
    }
    EXPECT_EQ(clips, ones_to_clips);
    EXPECT_EQ(grads, ones_to_grads);
    // 999 is a multiple of 3, so each sampled shape has a clip: shapes 0, 999, 1998 and 2997 must
    // own clips 1, 334, 667 and 1000.
    for (std::size_t i = 0; i < count; i += 999) // each clip's number with its own shape's clip path
        EXPECT_NE(text.find("<clipPath id=\"clip" + std::to_string(i / 3 + 1) + "\"><path d=\"M" + std::to_string(i)
                            + " 0"),
                  std::string::npos)
            << i;
}

TEST(SvgWriter, AStopAtAnyBlockOfShapesGivesNothing)
{
    // 3000 shapes are written on this thread, 6000 on the workers.
    for (const std::size_t count : {std::size_t{3000}, std::size_t{6000}}) {
        SCOPED_TRACE(count);
        const Scene scene = many_shapes(count);
        // Atomic, since the workers may ask from several threads at once.
        std::atomic<std::uint64_t> checks{0};
        const auto whole = write_scene_svg(scene, false, [&] {
            ++checks;
            return false;
        });
        // Two levels of result: the outer one is missing on an error, the inner one when the
        // writing was stopped. A stop is thus not an error.
        ASSERT_TRUE(whole.has_value());
        ASSERT_TRUE(whole->has_value());
        EXPECT_EQ(**whole, svg(scene));
        // 3000 shapes need at least 5 checks and 6000 at least 11.
        ASSERT_GE(checks.load(), count / 512) << "not asked once per block";

        for (const std::uint64_t at : {std::uint64_t{1}, checks.load() / 2, checks.load()}) {
            std::atomic<std::uint64_t> asked{0};
            // The answer stays yes from the chosen check on, so other workers that ask later hear
            // the same. The last position relies on each run asking equally often.
            const auto stopped = write_scene_svg(scene, false, [&] { return ++asked >= at; });
            ASSERT_TRUE(stopped.has_value()) << "stop at check " << at;
            EXPECT_FALSE(stopped->has_value()) << "stop at check " << at;
        }
    }
}

TEST(SvgWriter, TheCountedSizeIsTheWrittenLength)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Scene seams = many_shapes(2500);
    seams.seam_stroke_width = 1;
    seams.bleed = {filled(square(-1, -1, 6), 0, 0, 0)};
    seams.trim_path = std::vector<ScenePath>{square(0, 0, 30)};
    seams.ink_layers = {InkLayer{}};
    SceneShape cut;
    cut.rings = {square(0, 0, 4)};
    SpotColour spot;
    // Here the written length differs from the name's: < grows from one byte to the four of &lt;,
    // and each bad byte to the three of a replacement character.
    spot.name = std::string("Cut<\x01\xff", 6) + "\xe2\x82\xac"; // escaped and replaced bytes
    cut.stroke = ShapeStroke{SceneColour::spot(spot), 0.5, true};
    seams.cut_layers = {cut};
    Scene broken = many_shapes(2500);
    // Shape 2400 is not a multiple of 7, so it writes its own outline, and the bad number comes
    // late in the scene.
    broken.shapes.edit()[2400].rings[0].segments[3] = PathSegment::line({nan, 0});
    Scene empty;
    empty.page_size = {10, 10};

    // The scenes are held by reference. The temporary from many_shapes lives as long as the array
    // because the braces initialise an aggregate; a constructor taking the reference would not
    // extend its life.
    const struct {
        const char* name;
        const Scene& scene;
    } cases[] = {{"empty page", empty}, {"large plain artwork", many_shapes(2500)}, {"seams and layers", seams},
                 {"a number that is not finite", broken}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto text = write_scene_svg(c.scene, false);
        const auto size = scene_svg_size(c.scene);
        // Counting and writing must agree on failure as well, down to an equal error, so one can
        // stand in for the other.
        ASSERT_EQ(size.has_value(), text.has_value());
        if (text)
            EXPECT_EQ(*size, text->size());
        else
            EXPECT_EQ(size.error(), text.error());
    }
}

} // namespace
} // namespace tracer
