/*
 * Checks limit_trace_to_mask on traces of tiny letter pictures, one letter per pixel. Shapes are
 * found again by their fill colour and then compared with the unlimited scene, measured by area,
 * or checked for absence. The strongest check rasterizes both the limited scene and the mask with
 * cut_area_mask and requires the same pixels. Where the tests run both modes, exact and seamless,
 * the painted pixels must agree although the shapes differ.
 */
#include "tracer/mask_limit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "../scenebuild/trace_fixture.h"
#include "tracer/polygon.h"
#include "tracer/scene_build.h"

namespace {

using namespace tracer;
using fixture::trace_of;

// Needs at least one point. The first point is not repeated at the end, so the closing edge is
// implied.
ScenePath polygon(const std::vector<Point>& points)
{
    ScenePath p;
    p.start = points.front();
    for (std::size_t i = 1; i < points.size(); ++i)
        p.segments.push_back(PathSegment::line(points[i]));
    return p;
}

ScenePath rect(double x0, double y0, double x1, double y1) { return polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}); }

// Adds signed areas, so a hole wound against its outer ring is subtracted. The absolute value
// comes last, on the sum, because taking it per ring would add the holes.
double area_of(const std::vector<ScenePath>& rings)
{
    double sum = 0;
    for (const ScenePath& ring : rings)
        sum += signed_ring_area(flatten_path(ring, 0.05));
    return std::abs(sum);
}

// Returns the first shape with exactly this fill, or null. The pointer leads into the scene and
// holds only as long as the scene does.
const SceneShape* shape_filled(const Scene& scene, const SceneColour& colour)
{
    for (const SceneShape& s : scene.shapes)
        if (s.fill == colour)
            return &s;
    return nullptr;
}

bool all_lines(const SceneShape& shape)
{
    for (const ScenePath& ring : shape.rings)
        for (const PathSegment& s : ring.segments)
            if (!s.is_line())
                return false;
    return true;
}

// Pixel centres painted by any shape of the scene.
std::vector<std::uint8_t> painted(const Scene& scene, std::uint64_t w, std::uint64_t h)
{
    // A union: a pixel under several shapes is marked once, so the overlaps of seamless shapes do
    // not show here.
    std::vector<std::uint8_t> covered(w * h, 0);
    for (const SceneShape& s : scene.shapes) {
        const auto mask = cut_area_mask(s.rings, w, h);
        for (std::size_t i = 0; i < covered.size(); ++i)
            covered[i] |= mask[i];
    }
    return covered;
}

// The lookup compares colours exactly, so these have to equal the colours the fixture gives its
// letters.
const SceneColour kRed = SceneColour::rgb(255, 0, 0);
const SceneColour kGreen = SceneColour::rgb(0, 160, 0);
const SceneColour kBlue = SceneColour::rgb(0, 0, 255);
const SceneColour kWhite = SceneColour::rgb(255, 255, 255);

// Three 4-wide columns, red, green and blue, fitted with cubics.
const std::vector<std::string> kColumns = {"RRRRGGGGBBBB", "RRRRGGGGBBBB", "RRRRGGGGBBBB"};

TEST(LimitTraceToMask, KeepsClipsOrDropsEachShape)
{
    const TraceResult r = trace_of(kColumns, true);
    // The three lists sort the colours by what the mask does to them: left whole, clipped, or
    // dropped. Each colour appears in one of them.
    struct Case {
        const char* name;
        std::vector<ScenePath> mask;
        std::vector<const SceneColour*> whole, cut, gone;
        double cut_area; // of each cut shape
    };
    // The columns span x 0 to 4, 4 to 8 and 8 to 12 at height 3. A mask ending at x = 6 leaves 2 x
    // 3 of the green, and the band from y = 1 to 2 leaves 4 x 1 of each. A mask that only touches
    // red's edge does not cut it.
    const Case cases[] = {
        {"around everything", {rect(-2, -2, 14, 5)}, {&kRed, &kGreen, &kBlue}, {}, {}, 0},
        {"red and half the green", {rect(-1, -1, 6, 4)}, {&kRed}, {&kGreen}, {&kBlue}, 2 * 3},
        {"edge along the red's own edge", {rect(0, 0, 4, 3)}, {&kRed}, {}, {&kGreen, &kBlue}, 0},
        {"a band through all three", {rect(-1, 1, 13, 2)}, {}, {&kRed, &kGreen, &kBlue}, {}, 4 * 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto limited = limit_trace_to_mask(r, c.mask, false);
        ASSERT_TRUE(limited.has_value());
        EXPECT_EQ(limited->edge_count, c.cut.size());
        EXPECT_EQ(limited->scene.shapes.size(), c.whole.size() + c.cut.size());
        EXPECT_EQ(limited->scene.page_size, (PageSize{12, 3}));
        // The unlimited build of the same trace is the reference for shapes the mask leaves whole.
        const SceneBuild full = build_scene(r, {}, false);
        for (const SceneColour* colour : c.whole) {
            const SceneShape* s = shape_filled(limited->scene, *colour);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(*s, *shape_filled(full.scene, *colour)) << "a shape inside keeps its fitted rings";
        }
        for (const SceneColour* colour : c.cut) {
            const SceneShape* s = shape_filled(limited->scene, *colour);
            ASSERT_NE(s, nullptr);
            // Clipped shapes come back as straight lines even though this trace was fitted with
            // cubics. With even_odd off, the signed sum of the rings is the painted area.
            EXPECT_TRUE(all_lines(*s));
            EXPECT_FALSE(s->even_odd);
            EXPECT_NEAR(area_of(s->rings), c.cut_area, 1e-6);
        }
        for (const SceneColour* colour : c.gone)
            EXPECT_EQ(shape_filled(limited->scene, *colour), nullptr);
    }
}

TEST(LimitTraceToMask, NoneWithoutAreaOrWithoutShapesInside)
{
    const TraceResult r = trace_of(kColumns);
    EXPECT_FALSE(limit_trace_to_mask(r, {}, false));
    EXPECT_FALSE(limit_trace_to_mask(r, {polygon({{0, 0}, {5, 0}})}, false)) << "a ring of two points has no area";
    EXPECT_FALSE(limit_trace_to_mask(r, {rect(20, 0, 30, 3)}, false)) << "beside the image";
    // The nearest pixel centre is (5.5, 1.5). This rectangle has an area but contains no centre,
    // and that counts as nothing inside.
    EXPECT_FALSE(limit_trace_to_mask(r, {rect(5.1, 1.1, 5.3, 1.3)}, false)) << "between pixel centres";
    EXPECT_FALSE(limit_trace_to_mask(TraceResult{}, {rect(0, 0, 4, 4)}, false));
}

// A white page holding a red frame; the frame's hole holds a blue square.
const std::vector<std::string> kLogo = {
    "WWWWWWWW", "WWWWWWWW", "WWRRRRWW", "WWRBBRWW", "WWRBBRWW", "WWRRRRWW", "WWWWWWWW", "WWWWWWWW",
};

TEST(LimitTraceToMask, MaskHolesAreCutOut)
{
    // Blue fills (3, 3)-(5, 5). The hole takes x 3 to 4, which leaves 1 x 2 = 2 of it.
    const TraceResult r = trace_of(kLogo);
    // The whole page minus a hole over the left half of the blue square.
    const std::vector<ScenePath> mask = {rect(0, 0, 8, 8), rect(3, 3, 4, 5)};
    for (const bool seamless : {false, true}) {
        SCOPED_TRACE(seamless ? "seamless" : "exact");
        const auto limited = limit_trace_to_mask(r, mask, seamless);
        ASSERT_TRUE(limited.has_value());
        const SceneShape* blue = shape_filled(limited->scene, kBlue);
        ASSERT_NE(blue, nullptr);
        EXPECT_NEAR(area_of(blue->rings), 2, 1e-6);
        // Seamless shapes fill their holes, so the white page and the red frame
        // reach over the mask's hole too and are cut; exact shapes leave the
        // hole to the blue.
        EXPECT_EQ(limited->edge_count, seamless ? 3u : 1u);
        // The seam stroke belongs to the seamless mode alone, so the exact scene must carry no
        // width.
        EXPECT_EQ(limited->scene.seam_stroke_width.has_value(), seamless);

        const auto covered = painted(limited->scene, 8, 8);
        const auto inside = cut_area_mask(mask, 8, 8);
        // With the areas this closes the case: nothing is painted in the hole, and no pixel of the
        // rest is lost.
        EXPECT_EQ(covered, inside);
    }
}

TEST(LimitTraceToMask, SeamlessShapesOpenHolesOverLeftOutRegions)
{
    const TraceResult r = trace_of(kLogo);
    // The mask's hole is exactly the blue square: the blue goes, the frame
    // keeps its hole and stays as fitted.
    const std::vector<ScenePath> mask = {rect(0, 0, 8, 8), rect(3, 3, 5, 5)};
    const auto limited = limit_trace_to_mask(r, mask, true);
    ASSERT_TRUE(limited.has_value());
    // No shape counts as cut, although the mask has a hole inside the red frame: that hole
    // coincides with a region that is left out whole.
    EXPECT_EQ(limited->edge_count, 0u);
    EXPECT_EQ(shape_filled(limited->scene, kBlue), nullptr);
    const SceneShape* red = shape_filled(limited->scene, kRed);
    ASSERT_NE(red, nullptr);
    // The outer ring and the hole. Had the frame been filled as seamless shapes usually are, there
    // would be one ring and the hole would be painted red.
    EXPECT_EQ(red->rings.size(), 2u);
    EXPECT_EQ(limited->scene.seam_stroke_width, 1.0);
    EXPECT_EQ(painted(limited->scene, 8, 8), cut_area_mask(mask, 8, 8));
}

// On random drawings, whatever the mask: exactly the pixel centres inside the
// mask are painted, in both modes.
TEST(LimitTraceToMask, PaintsExactlyThePixelsInsideTheMask)
{
    // Corners lie on quarter or whole coordinates, away from the pixel centres at one half. The
    // second ring is a hole in the first, and the third runs to x = 30 on a picture 22 wide.
    const std::vector<ScenePath> mask = {
        polygon({{3.25, 0.75}, {12.75, 1.25}, {15.25, 6.25}, {11.75, 11.25}, {2.25, 10.75}, {0.75, 5.25}}),
        polygon({{6.25, 4.25}, {9.75, 4.75}, {8.25, 7.75}}),
        // A concave ring reaching past the right edge, its notch open to the left.
        polygon({{16.25, 1.25}, {30, 1.25}, {30, 10.75}, {16.25, 10.75}, {16.25, 8.25}, {19.75, 8.25}, {19.75, 3.75},
                 {16.25, 3.75}}),
    };
    for (std::uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        // Odd seeds draw in two colours, even ones in four, and each third seed is fitted with
        // cubics. Seed 3 is thus two colours with cubics, seed 6 four colours with cubics. The
        // seed is fixed per round, so a failure can be repeated.
        const TraceResult r = trace_of(fixture::random_picture(22, 12, seed % 2 ? "RW" : "RGBW", seed), seed % 3 == 0);
        const auto inside = cut_area_mask(mask, r.width, r.height);
        for (const bool seamless : {false, true}) {
            const auto limited = limit_trace_to_mask(r, mask, seamless);
            ASSERT_TRUE(limited.has_value());
            EXPECT_EQ(painted(limited->scene, r.width, r.height), inside) << (seamless ? "seamless" : "exact");
            // Each shape can be counted as cut once at most.
            EXPECT_LE(limited->edge_count, limited->scene.shapes.size());
        }
    }
}

} // namespace
