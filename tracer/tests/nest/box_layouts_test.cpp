// The conventional and rectangular comparison layouts.
#include <gtest/gtest.h>

#include "tracer/nest/box_layouts.h"

namespace tracer {
namespace {

// The box has a corner at (0, 0), so the x and y of an unturned instance are the box's own lower
// bounds and can be compared with margins and gaps directly.
NestDesign rect_design(const char* name, double w, double h, std::uint64_t copies)
{
    NestDesign d;
    d.name = name;
    d.footprint = {{{{0, 0}, {w, 0}, {w, h}, {0, h}}}};
    d.copies = copies;
    return d;
}

// Margins of 10 on both sides leave width - 20 for boxes: 980 by default, and exactly 100 on the
// roll of 120 used below.
NestMedia media(double width = 1000, bool rotation = true)
{
    return NestMedia{width, 10, 10, 10, 4, 2, rotation, false};
}

// Distance expected between neighbouring boxes, along a row and between rows. It is not added at
// the margins: a second box 100 wide starts at 10 + 100 + 4.36 = 114.36.
constexpr double g = 4.36;

TEST(NestConventional, RowsColumnsAndBlocks)
{
    const NestLayout l = layout_conventional({rect_design("A", 100, 50, 10)}, media()).value();
    ASSERT_EQ(l.instances.size(), 10u);
    // Nine boxes and eight gaps take 934.88 of the usable 980. A tenth would need 1039.24, so
    // index 9 opens the second row.
    EXPECT_EQ(l.instances[8].x, 10 + 8 * (100 + g));
    EXPECT_EQ(l.instances[9].x, 10);
    EXPECT_EQ(l.instances[9].y, 10 + 50 + g);
    EXPECT_DOUBLE_EQ(l.length, 2 * 50 + g + 2 * 10);
    EXPECT_EQ(l.baseline_length, l.length);
    ASSERT_EQ(l.stages.size(), 1u);
    EXPECT_EQ(l.stages[0].name, "Conventional Nesting");
    EXPECT_EQ(l.stages[0].length, l.length);
    EXPECT_EQ(l.design_area, 10 * 5000);

    // Nine copies fill one row exactly; three designs stack with one gap between blocks.
    const NestLayout three = layout_conventional({rect_design("A", 100, 50, 9), rect_design("B", 200, 30, 1),
                                                  rect_design("C", 10, 10, 2)},
                                                 media())
                                 .value();
    EXPECT_EQ(three.instances[9].y, 10 + 50 + g);
    // Each design starts a row of its own. C would fit beside B, yet its first copy lies at 10 +
    // 50 + 4.36 + 30 + 4.36 = 98.72.
    EXPECT_EQ(three.instances[10].y, 10 + 50 + g + 30 + g);
    EXPECT_DOUBLE_EQ(three.length, 50 + 30 + 10 + 2 * g + 20);
}

TEST(NestConventional, QuarterTurnOnlyWhenAllowed)
{
    const NestDesign wide = rect_design("Banner", 1200, 40, 2);
    const NestLayout turned = layout_conventional({wide}, media()).value();
    // 1200 exceeds the usable 980, so only the turned box fits. The turn takes (x, y) to (-y, x),
    // which puts the box on the low side of its origin. Both copies, now 40 wide, share one row,
    // so the length counts 1200 once.
    EXPECT_EQ(turned.instances[0].rotation, 90);
    EXPECT_NEAR(turned.instances[0].x, 10 + 40, 1e-9); // the turned box starts at x - 40
    EXPECT_NEAR(turned.length, 1200 + 20, 1e-6);
    EXPECT_EQ(layout_conventional({wide}, media(1000, false)).error().message,
              "Banner cannot fit the usable width with the allowed rotations.");
    NestMedia free = media();
    free.free_angles = true;
    EXPECT_EQ(layout_conventional({wide}, free).value().instances[0].rotation, 90);
    EXPECT_EQ(layout_conventional({rect_design("A", 1, 1, 0)}, media()).error().message,
              "Use 1–150 total copies, with at least one per design.");
}

TEST(NestRectangular, BottomLeftPlacement)
{
    const NestLayout one = layout_rectangular({rect_design("A", 100, 50, 1)}, media()).value();
    EXPECT_EQ(one.instances[0], (NestInstance{0, 0, 10, 10}));
    EXPECT_DOUBLE_EQ(one.length, 50 + 20);
    ASSERT_EQ(one.stages.size(), 1u);
    EXPECT_EQ(one.stages[0].name, "Rectangular");
    // The baseline stays 0 here, whereas layout_conventional sets it to its own length.
    EXPECT_EQ(one.baseline_length, 0);

    const NestLayout two = layout_rectangular({rect_design("A", 100, 50, 2)}, media(1000, false)).value();
    EXPECT_EQ(two.instances[1], (NestInstance{0, 0, 10 + 100 + g, 10}));

    // A roll as wide as one box: the second copy goes above the first.
    const NestLayout narrow = layout_rectangular({rect_design("A", 100, 50, 2)}, media(120, false)).value();
    EXPECT_EQ(narrow.instances[1], (NestInstance{0, 0, 10, 10 + 50 + g}));

    // A long thin design lies across the roll when turned; its box lands at the margins.
    const NestLayout thin = layout_rectangular({rect_design("A", 20, 300, 1)}, media()).value();
    EXPECT_EQ(thin.instances[0].rotation, 90);
    EXPECT_NEAR(thin.instances[0].x, 10 + 300, 1e-9);
    EXPECT_NEAR(thin.length, 20 + 20, 1e-9);

    // Both sides exceed 980, so a quarter turn does not help either.
    EXPECT_EQ(layout_rectangular({rect_design("A", 2000, 1990, 1)}, media()).error().message,
              "A design cannot fit the usable width with the allowed rotations.");
}

TEST(NestRectangular, FillsGapsAndStaysValid)
{
    // Tall and short boxes: short ones fill in beside the tall ones before rising.
    const std::vector<NestDesign> designs{rect_design("T", 150, 400, 3), rect_design("S", 120, 90, 12)};
    const NestLayout l = layout_rectangular(designs, media()).value();
    EXPECT_TRUE(validate_layout(designs, l).has_value());
    // The limit is the tall row plus one row of short boxes. Three tall boxes leave 516.92 of the
    // width, enough for four columns and four rows of short ones (493.08 by 373.08), so all twelve
    // can lie beside them.
    EXPECT_LT(l.length, 400 + 90 + 20 + 2 * g);
    const NestLayout c = layout_conventional(designs, media()).value();
    EXPECT_LE(l.length, c.length);
}

TEST(NestRectangular, OrderWithoutAPlaceFails)
{
    const std::vector<NestDesign> designs{rect_design("A", 100, 50, 1)};
    // The design has an empty list of rotations, so there is nothing to try at any position. The
    // call must then return an error instead of a layout that lacks a copy.
    std::vector<std::vector<DesignRotation>> none(1);
    EXPECT_EQ(place_rectangular_order(designs, none, media(), g, {0}).error().message, "No rectangular placement");
}

} // namespace
} // namespace tracer
