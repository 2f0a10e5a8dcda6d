/*
 * Checks the ready-made benchmark designs: their order, copy counts, page geometry, cut lines and
 * colours. The outlines are drawn in mm; fixture_scene scales them to px and uses one ring for
 * both the fill and the cut line, and build_fixture_designs pairs outlines with copy counts by
 * position. The finished sets are checked first and the steps behind them afterwards. The tests
 * share only the mm factor, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tracer/nest/fixtures.h"

namespace tracer {
namespace {

// Scene px per mm: a point drawn at 2 mm lies at about 7.56 px.
constexpr double kMm = 3.7795275590551185;

TEST(BenchmarkFixtures, BuiltinSetsInTableOrderWithTheirCounts)
{
    const std::vector<std::string> names{"Circle · bleed + white", "Star", "Crescent", "L-shape", "Narrow strip",
                                         "Irregular sticker"};
    // The counts add up to 36 and 150. The large set thus uses the full 150 copies that
    // layout_conventional accepts, and one more copy would have it refused.
    struct Case {
        bool large;
        std::vector<std::uint64_t> copies;
    } cases[] = {{false, {8, 6, 5, 7, 4, 6}}, {true, {28, 24, 20, 24, 30, 24}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.large);
        const std::vector<NestDesign> designs = builtin_fixture_shapes(c.large);
        // Stops the test here on a wrong size, because the loop indexes the names and counts by
        // the position of the design.
        ASSERT_EQ(designs.size(), 6u);
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < designs.size(); ++i) {
            SCOPED_TRACE(names[i]);
            const NestDesign& d = designs[i];
            EXPECT_EQ(d.name, names[i]);
            EXPECT_EQ(d.copies, c.copies[i]);
            total += d.copies;
            EXPECT_FALSE(d.footprint.empty());
            // A search from the back that may start no later than position 0 is a test for a
            // prefix, so the PDF header must be the very first bytes.
            EXPECT_EQ(d.source_pdf.rfind("%PDF-", 0), 0u);
            // Only the circle carries bleed and white; all lie on the page.
            EXPECT_EQ(d.scene.bleed.size(), i == 0 ? 1u : 0u);
            EXPECT_EQ(d.scene.ink_layers.size(), i == 0 ? 1u : 0u);
            EXPECT_FALSE(d.scene.trim_box);
            ASSERT_EQ(d.scene.cut_layers.size(), 1u);
            ASSERT_TRUE(d.scene.cut_layers[0].stroke);
        }
        EXPECT_EQ(total, c.large ? 150u : 36u);
    }
}

TEST(BenchmarkFixtures, CirclesAndTiltedSticker)
{
    const std::vector<NestDesign> circles = circles_fixture();
    ASSERT_EQ(circles.size(), 1u);
    EXPECT_EQ(circles[0].name, "Circle · bleed + white");
    EXPECT_EQ(circles[0].copies, 60u);
    EXPECT_EQ(circles[0].scene.bleed.size(), 1u);

    const std::vector<NestDesign> tilted = tilted_sticker_fixture();
    ASSERT_EQ(tilted.size(), 1u);
    const NestDesign& t = tilted[0];
    EXPECT_EQ(t.copies, 1u);
    EXPECT_EQ(t.scene.bleed.size(), 1u);
    EXPECT_EQ(t.scene.ink_layers.size(), 1u);
    // The sticker reaches beyond the 100 x 70 mm page: the trim box starts at
    // the page corner and holds the sticker with its 2 mm margin.
    ASSERT_TRUE(t.scene.trim_box);
    EXPECT_EQ(t.scene.trim_box->min.x, 0.0);
    EXPECT_EQ(t.scene.trim_box->min.y, 0.0);
    // Together with the upper bounds below, this allows a range of 3.5 mm: about 762.74 to 775.97
    // px in x. The exact edge depends on how the margin is added.
    EXPECT_GE(t.scene.trim_box->max.x, 201.808971406621 * kMm);
    EXPECT_GE(t.scene.trim_box->max.y, 190.22681344223264 * kMm);
    EXPECT_LE(t.scene.trim_box->max.x, (201.808971406621 + 1 + 2.5) * kMm);
    EXPECT_LE(t.scene.trim_box->max.y, (190.22681344223264 + 1 + 2.5) * kMm);
}

TEST(BenchmarkFixtures, OutlinesAsDrawn)
{
    const std::vector<FixtureShape> shapes = builtin_fixture_outlines();
    ASSERT_EQ(shapes.size(), 6u);
    EXPECT_EQ(shapes[0].outline.size(), 64u);
    EXPECT_EQ(shapes[1].outline.size(), 10u);
    EXPECT_EQ(shapes[1].outline.front(), (Point{58, 30}));
    // The crescent passes through each tip twice.
    const std::vector<Point>& c = shapes[2].outline;
    // Two arcs of 33 points each: indices 0 to 32 run from the tip at (32, 62) to the tip at (32,
    // 2), and 33 to 65 run back. Indices 16 and 49 are the middles of the arcs, at x = 2 and x =
    // 15.
    ASSERT_EQ(c.size(), 66u);
    EXPECT_NEAR(c[0].x, 32, 1e-9);
    EXPECT_NEAR(c[0].y, 62, 1e-9);
    EXPECT_NEAR(c[16].x, 2, 1e-9);
    EXPECT_NEAR(c[32].x, c[33].x, 1e-9);
    EXPECT_NEAR(c[32].y, c[33].y, 1e-9);
    EXPECT_NEAR(c[32].y, 2, 1e-9);
    EXPECT_NEAR(c[49].x, 15, 1e-9);
    EXPECT_NEAR(c[65].x, c[0].x, 1e-9);
    EXPECT_NEAR(c[65].y, c[0].y, 1e-9);
    // Points become px and the ring of the fill and the cut line alike.
    const Scene scene = fixture_scene(shapes[3].name, shapes[3].outline, false);
    ASSERT_EQ(scene.shapes.size(), 1u);
    ASSERT_EQ(scene.shapes[0].rings.size(), 1u);
    EXPECT_EQ(scene.shapes[0].rings[0].start, (Point{2 * kMm, 2 * kMm}));
    // Five segments and the start point make six corners. The last edge back to the start is
    // implied and not stored.
    EXPECT_EQ(scene.shapes[0].rings[0].segments.size(), 5u);
    EXPECT_EQ(scene.cut_layers[0].rings, scene.shapes[0].rings);
    EXPECT_FALSE(scene.shapes[0].stroke);
}

TEST(BenchmarkFixtures, ColourFromName)
{
    // The word may stand anywhere in the name and its case matters: "star" gets the default
    // colour. "Circle with L" holds two known words, and the circle has to win, so the order of
    // the checks counts.
    struct Case {
        const char* name;
        RgbColour colour;
    } cases[] = {
        {"Circle · bleed + white", {112, 145, 236}}, {"Circle with L", {112, 145, 236}},
        {"Crescent", {91, 188, 171}},                {"Star", {190, 137, 219}},
        {"L", {237, 178, 91}},                       {"Interlocking L", {237, 178, 91}},
        {"Narrow strip", {217, 130, 155}},           {"Irregular sticker", {102, 173, 216}},
        {"Tilted sticker · bleed + white", {102, 173, 216}}, {"star", {102, 173, 216}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fixture_colour(c.name), c.colour) << c.name;
}

TEST(BenchmarkFixtures, DesignsFollowTheirOwnList)
{
    std::vector<FixtureShape> two{{"First", {{2, 2}, {20, 2}, {20, 20}}}, {"Second", {{2, 2}, {30, 2}, {2, 30}}}};
    // There are six counts for two shapes; the list of shapes decides how many designs are made,
    // and the spare counts are ignored. The outlines are moved in, so `two` must not be read after
    // this call.
    const std::vector<NestDesign> designs = build_fixture_designs(std::move(two), {3, 9, 0, 0, 0, 0});
    ASSERT_EQ(designs.size(), 2u);
    EXPECT_EQ(designs[0].copies, 3u);
    EXPECT_EQ(designs[1].copies, 9u);
    EXPECT_EQ(designs[0].scene.bleed.size(), 1u); // the first is built with bleed and white
    EXPECT_TRUE(designs[1].scene.bleed.empty());
}

// An empty outline is treated as a programming error: the process ends with this text, and no
// Result is returned. EXPECT_DEATH runs the call in a child process, so the other tests go on.
TEST(BenchmarkFixturesDeath, EmptyOutlineEndsTheProgram)
{
    EXPECT_DEATH(build_benchmark_fixture("Empty", {}, 1, false), "Valid benchmark fixture");
}

} // namespace
} // namespace tracer
