// One outline around the design: joining, bridging, nesting and holes.
#include <gtest/gtest.h>

#include <cmath>

#include "cut_test_support.h"

namespace tracer {
namespace {

using namespace tracer::testing;

TEST(BuildCutLines, EmptyOutlineKeepsCoversImage)
{
    CutOutline o;
    o.covers_image = true;
    o.outers = {ScenePath{{PathSegment::line({4, 4})}, {0, 0}}}; // flattens to two points
    const CutOutline r = build_cut_lines(o, 2, true);
    EXPECT_TRUE(r.outers.empty());
    EXPECT_TRUE(r.holes.empty());
    EXPECT_TRUE(r.covers_image);
}

TEST(BuildCutLines, JoinDistanceDecidesWhetherShapesShareAnOutline)
{
    // Two 10 mm squares 1 mm apart.
    const CutOutline o = outline_of({mm_rect(0, 0, 10, 10), mm_rect(11, 0, 10, 10)});
    struct Case {
        double join_mm;
        std::size_t outlines;
    };
    for (const Case c : {Case{2.0, 1}, Case{0.5, 2}, Case{0.0, 2}, Case{-3.0, 2}, Case{5e-7, 2}}) {
        const CutOutline r = build_cut_lines(o, c.join_mm, false);
        EXPECT_EQ(r.outers.size(), c.outlines) << c.join_mm;
    }
    const CutOutline joined = build_cut_lines(o, 2.0, false);
    // The joined outline covers both squares and the 1 mm gap between them, but for a
    // shallow dip (half a px deep) that closing leaves at each mouth of the gap.
    const double full = 21 * 10 * kMm * kMm;
    EXPECT_LT(path_area(joined.outers[0]), full);
    EXPECT_GT(path_area(joined.outers[0]), full - 1.0 * kMm * 1.0);
}

TEST(BuildCutLines, UnjoinedKeepsCurvesAndDropsNestedOutlines)
{
    CutOutline o = outline_of({mm_rect(0, 0, 30, 30), mm_rect(5, 5, 4, 4), mm_rect(14, 14, 4, 4), mm_rect(40, 0, 5, 5)},
                              {mm_rect(12, 12, 10, 10)});
    o.outers[3].segments[1] = PathSegment::cubic({46 * kMm, 1 * kMm}, {47 * kMm, 4 * kMm}, o.outers[3].segments[1].end());
    const CutOutline with = build_cut_lines(o, 0, true);
    // The square inside the hole stays; the one inside the material is dropped.
    ASSERT_EQ(with.outers.size(), 3u);
    EXPECT_EQ(with.outers[0], o.outers[0]);
    EXPECT_EQ(with.outers[1], o.outers[2]);
    EXPECT_EQ(with.outers[2], o.outers[3]); // its curve unchanged
    EXPECT_EQ(with.holes, o.holes);
    const CutOutline without = build_cut_lines(o, 0, false);
    ASSERT_EQ(without.outers.size(), 2u);
    EXPECT_TRUE(without.holes.empty());
}

TEST(BuildCutLines, PiecesLeftApartAfterClosingAreBridged)
{
    // Two 5 mm squares meeting corner to corner across a 1.5 mm diagonal gap, joined at
    // 2 mm: the grown squares overlap, so they form one group, but closing cannot fill
    // a neck that narrow at a corner, so a bridge 2 * max(r / 2, 0.945) px wide joins them.
    const double g = 1.5 / std::sqrt(2.0);
    const CutOutline o = outline_of({mm_rect(0, 0, 5, 5), mm_rect(5 + g, 5 + g, 5, 5)});
    const CutOutline r = build_cut_lines(o, 2.0, false);
    ASSERT_EQ(r.outers.size(), 1u);
    const double squares = 2 * 25 * kMm * kMm;
    const double bridge_width = 2 * std::max(1.0 * kMm / 2, 0.9448818897637796); // r = 1 mm
    EXPECT_GT(path_area(r.outers[0]), squares + bridge_width * 1.5 * kMm);
    // Closing alone leaves them apart.
    const PreparedPolygons p = prepare_cut_polygons(o, true);
    EXPECT_EQ(close_gaps(p.polygons, 1.0 * kMm, false).closed.size(), 2u);
}

TEST(BuildCutLines, ShapeInsideARingHoleNeedsHolesToKeepItsOutline)
{
    // A ring-shaped shape (40 mm with a 20 mm hole) and a 4 mm square in the hole.
    const CutOutline o = outline_of({mm_rect(0, 0, 40, 40), mm_rect(18, 18, 4, 4)}, {mm_rect(10, 10, 20, 20)});
    const CutOutline with = build_cut_lines(o, 1, true);
    EXPECT_EQ(with.outers.size(), 2u);
    EXPECT_EQ(with.holes.size(), 1u);
    const CutOutline without = build_cut_lines(o, 1, false);
    EXPECT_EQ(without.outers.size(), 1u);
    EXPECT_TRUE(without.holes.empty());
    EXPECT_NEAR(path_area(without.outers[0]), 40 * 40 * kMm * kMm, 5.0);
}

TEST(BuildCutLines, TinyPiecesAreDropped)
{
    const CutOutline o = outline_of({mm_rect(0, 0, 10, 10), rect(100, 100, 0.2, 0.2)});
    const CutOutline r = build_cut_lines(o, 0.001, false);
    EXPECT_EQ(r.outers.size(), 1u);
}

} // namespace
} // namespace tracer
