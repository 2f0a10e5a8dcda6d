// Offset cut lines and the notes they give the user.
#include <gtest/gtest.h>

#include <cmath>

#include "cut_test_support.h"

namespace tracer {
namespace {

using namespace tracer::testing;

// Distances are passed in millimetres while paths are in pixels, so expected sizes below are
// multiplied by kMm.
OffsetCutResult offset(const CutOutline& o, bool holes, double mm, std::uint8_t style = 0)
{
    return offset_cut_lines(o, holes, mm, kMm, style, kCutPointLimit);
}

TEST(OffsetCutLines, ZeroDistanceCopiesThePaths)
{
    CutOutline o = outline_of({mm_rect(0, 0, 10, 10)}, {mm_rect(2, 2, 2, 2)});
    // The curve makes the comparison strict: a path that had been flattened and refitted would not
    // come back equal. The segment keeps its old end, so the next one still starts in the same
    // place.
    o.outers[0].segments[0] = PathSegment::cubic({1, -3}, {20, -3}, o.outers[0].segments[0].end());
    for (const double d : {0.0, 5e-10, -5e-10}) {
        const OffsetCutResult with = offset(o, true, d);
        EXPECT_EQ(with.outlines, o.outers);
        EXPECT_EQ(with.holes, o.holes);
        EXPECT_TRUE(with.messages.empty());
        // Switching holes off drops them even when nothing is offset.
        const OffsetCutResult without = offset(o, false, d);
        EXPECT_EQ(without.outlines, o.outers);
        EXPECT_TRUE(without.holes.empty());
    }
}

TEST(OffsetCutLines, GrowsByTheDistanceWithEachCornerStyle)
{
    const CutOutline o = outline_of({mm_rect(0, 0, 20, 10)});
    const double s = 20 * kMm, t = 10 * kMm, d = 2 * kMm;
    struct Case {
        std::uint8_t style;
        double area;
        double tolerance;
    };
    // The strips along the sides add 2d(s + t) for every style; the styles differ at the four
    // corners. In square millimetres with s = 20, t = 10 and d = 2, body and strips give 200 + 120
    // = 320. Round corners add 4 pi, about 12.6, miter adds 16 (24 x 14 = 336) and bevel adds 8.
    const Case cases[] = {
        {0, s * t + 2 * d * (s + t) + std::numbers::pi * d * d, 0.5},
        {1, (s + 2 * d) * (t + 2 * d), 0.5},
        {2, s * t + 2 * d * (s + t) + 2 * d * d, 0.5},
        {7, s * t + 2 * d * (s + t) + 2 * d * d, 0.5}, // any other value is bevel
    };
    for (const Case& c : cases) {
        const OffsetCutResult r = offset(o, true, 2, c.style);
        ASSERT_EQ(r.outlines.size(), 1u) << int(c.style);
        EXPECT_NEAR(path_area(r.outlines[0]), c.area, c.tolerance) << int(c.style);
        EXPECT_TRUE(r.messages.empty()) << int(c.style);
    }
}

TEST(OffsetCutLines, MessagesSayWhatTheOffsetDid)
{
    struct Case {
        const char* name;
        CutOutline outline;
        bool holes;
        double mm;
        std::size_t outlines, hole_lines;
        std::vector<std::string> messages;
    };
    // A 10 x 6 mm shape with a 1 mm waist in the middle.
    const std::vector<Point> waisted{{0, 0}, {4.5 * kMm, 0}, {4.5 * kMm, 2.5 * kMm}, {5.5 * kMm, 2.5 * kMm},
                                     {5.5 * kMm, 0}, {10 * kMm, 0}, {10 * kMm, 6 * kMm}, {5.5 * kMm, 6 * kMm},
                                     {5.5 * kMm, 3.5 * kMm}, {4.5 * kMm, 3.5 * kMm}, {4.5 * kMm, 6 * kMm},
                                     {0, 6 * kMm}};
    // A frame 20 mm wide whose 10 mm hole is open to the outside by a 1 mm slit.
    const std::vector<Point> slit_frame{{0, 0}, {9.5 * kMm, 0}, {9.5 * kMm, 5 * kMm}, {5 * kMm, 5 * kMm},
                                        {5 * kMm, 15 * kMm}, {15 * kMm, 15 * kMm}, {15 * kMm, 5 * kMm},
                                        {10.5 * kMm, 5 * kMm}, {10.5 * kMm, 0}, {20 * kMm, 0},
                                        {20 * kMm, 20 * kMm}, {0, 20 * kMm}};
    // Two facing edges both move, so merging and splitting are judged against twice the distance.
    // A 2 mm gap is under 2 x 1.5 = 3.0 mm and merges; a 1 mm waist is under 2 x 0.75 = 1.5 mm and
    // splits. The frame's 1 mm slit fills at 1 mm, while its 10 mm hole shrinks to 8 mm and
    // remains as a gap.
    const Case cases[] = {
        {"collapsed", outline_of({mm_rect(0, 0, 4, 4)}), true, -3, 0, 0,
         {"The cut line collapsed: 3.0 mm inward is larger than the artwork."}},
        {"merged", outline_of({mm_rect(0, 0, 10, 10), mm_rect(12, 0, 10, 10)}), true, 1.5, 1, 0,
         {"Cut lines merged: 2 \u2192 1 (shapes closer than 3.0 mm now share one cut line)."}},
        {"disappeared", outline_of({mm_rect(0, 0, 30, 30), mm_rect(40, 0, 3, 3)}), true, -2, 1, 0,
         {"1 small cut line(s) disappeared at -2.0 mm."}},
        {"split", outline_of({waisted}), true, -0.75, 2, 0,
         {"A cut line split into pieces: 1 \u2192 2 (a narrow part is thinner than 1.5 mm)."}},
        {"hole closed", outline_of({mm_rect(0, 0, 10, 10)}, {mm_rect(4, 4, 1, 1)}), true, 1, 1, 0,
         {"1 interior hole(s) closed at +1.0 mm."}},
        // Shrinking the material lets a hole near the edge open to the outside: the
        // value keeps its minus sign.
        {"hole opened", outline_of({mm_rect(0, 0, 10, 10)}, {mm_rect(1, 1, 3, 3)}), true, -1, 1, 0,
         {"1 interior hole(s) closed at -1.0 mm."}},
        {"new gap", outline_of({slit_frame}), true, 1, 1, 1, {"1 new enclosed gap(s) are cut as holes."}},
        {"gap not cut", outline_of({slit_frame}), false, 1, 1, 0,
         {"1 enclosed gap(s) formed by the offset are not cut (interior holes off)."}},
        {"holes kept", outline_of({mm_rect(0, 0, 10, 10)}, {mm_rect(3, 3, 4, 4)}), true, 1, 1, 1, {}},
    };
    for (const Case& c : cases) {
        const OffsetCutResult r = offset(c.outline, c.holes, c.mm);
        EXPECT_EQ(r.outlines.size(), c.outlines) << c.name;
        EXPECT_EQ(r.holes.size(), c.hole_lines) << c.name;
        // The whole list is compared, so wording, number format, order and the absence of further
        // messages are all fixed here.
        EXPECT_EQ(r.messages, c.messages) << c.name;
    }
}

TEST(OffsetCutLines, CutLinesAreRefittedClosedPaths)
{
    const CutOutline o = outline_of({circle_points({100, 100}, 60, 400)});
    const OffsetCutResult r = offset(o, true, 2);
    ASSERT_EQ(r.outlines.size(), 1u);
    const ScenePath& p = r.outlines[0];
    EXPECT_EQ(p.segments.back().end(), p.start);
    EXPECT_LT(p.segments.size(), 40u); // curves, not the offset polygon's many points
    const double radius = 60 + 2 * kMm;
    // The 0.1 px allowance has to cover the refit and the input polygon, whose 400 chords lie at
    // most about 60 (1 - cos(pi / 400)) = 0.002 px inside the circle.
    for (const Point& q : flatten_path(p, 0.01))
        EXPECT_NEAR(std::hypot(q.x - 100, q.y - 100), radius, 0.1);
}

} // namespace
} // namespace tracer
