// Placement primitives: copies and orders, rotations, the overlap test of a
// moving outline, contact candidates, decimation and the layout constructor.
#include <gtest/gtest.h>

#include <cmath>

#include "tracer/nest/placement.h"

namespace tracer {
namespace {

// Tests the building blocks of placement on shapes small enough to work out by hand: collision of
// a moving outline with fixed ones, contact offsets, point reduction, allowed rotations, copy
// lists, placing orders and the new layout record. Small helpers make boxes, obstacles, designs
// and media, and each test calls the placement functions directly. Collision is checked at two
// levels, first the edge classification by itself and then the full answer, so a case left
// undecided by the edges must still be settled correctly.
Outline box(double x0, double y0, double x1, double y1) { return {{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}}; }

// Fills in just the clearance outline and places it at zero offset, so the obstacle stays where
// the test drew it.
PlacedOutline obstacle(const Outline& o)
{
    DesignRotation r;
    r.clearance_outline = o;
    return place_rotation(r, 0, 0);
}

EdgeContact contact(const Outline& moving, const Outline& fixed)
{
    const double inf = INFINITY;
    const OutlineBox mb = outline_bounds(moving);
    const OutlineBox fb = outline_bounds(fixed);
    // The overlap of the two bounding boxes, widened by 1e-4 on each side so that edges lying
    // exactly on its border are still collected. The moving outline instead contributes its edges
    // from an unbounded box.
    const OutlineBox common{std::max(mb.min_x, fb.min_x) - 1e-4, std::max(mb.min_y, fb.min_y) - 1e-4,
                            std::min(mb.max_x, fb.max_x) + 1e-4, std::min(mb.max_y, fb.max_y) + 1e-4};
    return classify_edge_contact(moving, collect_edges_in_box(moving, {-inf, -inf, inf, inf}), mb, {0, 0}, fixed,
                                 collect_edges_in_box(fixed, common), common);
}

TEST(NestCollision, EdgeStagesAndExactTest)
{
    struct Case {
        const char* what;
        Outline moving, fixed;
        std::optional<EdgeContact> edges; // nullopt: boxes do not overlap strictly
        bool collides;
    };
    const Outline tri_a{{{{0, 0}, {10, 0}, {0, 10}}}};
    const Outline tri_b{{{{2, 8}, {10, 0}, {10, 10}}}}; // shares part of the hypotenuse
    // The strip and the triangles are both undecided by edges but end differently: the strip
    // really overlaps by 5e-5, while the triangles share part of the line x + y = 10 and merely
    // touch. In the last case the boxes overlap, but the slanted edge lies on x + y = 20.2 and
    // passes the corner at (10, 10) without meeting it.
    const Case cases[] = {
        {"side by side", box(0, 0, 1, 1), box(1, 0, 2, 1), std::nullopt, false},
        {"edges cross", box(0, 0, 1, 1), box(0.5, 0.25, 1.5, 0.75), EdgeContact::Overlap, true},
        {"strip 5e-5 wide", box(0, 0, 1, 1), box(1 - 5e-5, 0, 2, 1), EdgeContact::Undecided, true},
        {"triangles touching along an edge", tri_a, tri_b, EdgeContact::Undecided, false},
        {"small inside large", box(4, 4, 5, 5), box(0, 0, 10, 10), EdgeContact::Overlap, true},
        {"large around small", box(0, 0, 10, 10), box(4, 4, 5, 5), EdgeContact::Overlap, true},
        {"apart in a corner", box(0, 0, 10, 10), {{{{9.6, 10.6}, {20, 0.2}, {20, 20}}}}, EdgeContact::None, false},
    };
    for (const Case& c : cases) {
        if (c.edges) {
            EXPECT_EQ(contact(c.moving, c.fixed), *c.edges) << c.what;
        }
        // The distant obstacle comes first, so a miss there must not end the search before the
        // second one is tested.
        EXPECT_EQ(collides_with_any(c.moving, {obstacle(box(100, 100, 101, 101)), obstacle(c.fixed)}), c.collides)
            << c.what;
    }
    EXPECT_FALSE(collides_with_any(box(0, 0, 1, 1), {}));
    // The displaced form: a square moved onto another by the offset.
    const OutlineBox mb = outline_bounds(box(0, 0, 1, 1));
    const double inf = INFINITY;
    // The outline, its edges and its bounds are all passed unmoved, and the offset alone shifts
    // them. The unit square then covers x 5.5 to 6.5 and y 0.25 to 1.25, which crosses the box
    // from 5 to 6.
    EXPECT_EQ(classify_edge_contact(box(0, 0, 1, 1), collect_edges_in_box(box(0, 0, 1, 1), {-inf, -inf, inf, inf}), mb,
                                    {5.5, 0.25}, box(5, 0, 6, 1), collect_edges_in_box(box(5, 0, 6, 1), {5, 0, 6, 1}),
                                    {5, 0, 6, 1}),
              EdgeContact::Overlap);
}

TEST(NestCollision, EdgeCrossingsAlongTheRoll)
{
    // A point above a slanted edge: the y offset that brings it onto the edge, plus 0.003.
    std::vector<double> out;
    // At x = 5 the edge from (0, 10) to (10, 20) is halfway up, at y = 15. The list is emptied
    // between calls so that each size check counts the values of one call.
    collect_edge_crossings({{{5, 0}}}, {{{0, 10}, {10, 20}}}, 0, out);
    // The obstacle's two edges (there and back) both give 15 - 0 + 0.003.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_DOUBLE_EQ(out[0], 15.003);
    out.clear();
    collect_edge_crossings({{{5, 0}}}, {{{5, 10}, {5, 20}}}, 0, out);
    EXPECT_TRUE(out.empty()); // vertical edges never yield a value
    // The obstacle's points against the moving edges, shifted by dx.
    out.clear();
    // Shifted by dx = 2, the moving edge spans x 2 to 12 and so passes under the obstacle's point
    // at x = 7. The offset is 30 - 0 + 0.003.
    collect_edge_crossings({{{0, 0}, {10, 0}}}, {{{7, 30}}}, 2, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_DOUBLE_EQ(out[1], 30.003);
}

TEST(NestDecimate, EveryKthPoint)
{
    Polyline p25, p12;
    for (int i = 0; i < 25; ++i) p25.push_back({double(i), 0});
    for (int i = 0; i < 12; ++i) p12.push_back({double(i), 1});
    // For 25 points and a limit of 12 the step is 25 / 12 rounded up, 3, which keeps indices 0, 3
    // and so on to 24, nine points. Rounding down would keep 13 and break the limit. A contour of
    // exactly 12 is unchanged, and an empty one stays in the list as an empty entry.
    const std::vector<Polyline> d = decimate_rings({{p25, p12}, {{}}}, 12);
    ASSERT_EQ(d.size(), 3u);
    ASSERT_EQ(d[0].size(), 9u);
    EXPECT_EQ(d[0][1], (Point{3, 0}));
    EXPECT_EQ(d[0][8], (Point{24, 0}));
    EXPECT_EQ(d[1], p12);
    EXPECT_TRUE(d[2].empty());
}

NestDesign design_of(Outline footprint, std::uint64_t copies)
{
    NestDesign d;
    d.footprint = std::move(footprint);
    d.copies = copies;
    return d;
}

NestMedia roll(double width = 1000)
{
    // The values are matched to the fields by position, so a change in the field order of
    // NestMedia has to be followed here.
    return NestMedia{width, 10, 5, 5, 4, 2, true, false};
}

TEST(NestRotations, StepsAndFit)
{
    const NestDesign bar = design_of(box(0, 0, 300, 20), 1);
    NestMedia free = roll();
    free.free_angles = true;
    // Free angles advance by 15 degrees a step, so step 7 is 105. Otherwise a step is a quarter
    // turn, and step 3 is 270.
    EXPECT_EQ(rotation_for_step(bar, free, 7, true)->rotation, 105);
    EXPECT_EQ(rotation_for_step(bar, roll(), 3, true)->rotation, 270);
    // 300 wide does not fit a usable width of 290; turned upright it does.
    const auto rotations = prepare_design_rotations({bar}, roll(300), false);
    ASSERT_EQ(rotations[0].size(), 2u);
    EXPECT_EQ(rotations[0][0].rotation, 90);
    EXPECT_EQ(rotations[0][1].rotation, 270);
    const DesignRotation& r = rotations[0][0];
    // Turned by 90 about its origin, the 300 by 20 bar covers x -20 to 0 and y 0 to 300.
    EXPECT_NEAR(r.min_x, -20, 1e-9);
    EXPECT_NEAR(r.max_y, 300, 1e-9);
    // Grown by spacing / 2 + 0.18, sampled to at most 12 points per contour.
    EXPECT_NEAR(outline_bounds(r.clearance_outline).min_x, -22.18, 1e-4);
    for (const Polyline& c : r.sample_contours)
        EXPECT_LE(c.size(), 12u);
    // With the last argument true the rotation is still returned, but without a clearance outline.
    EXPECT_TRUE(prepare_design_rotations({bar}, roll(300), true)[0][0].clearance_outline.empty());
    NestMedia fixed = roll(300);
    fixed.allow_rotation = false;
    // Upright is the one angle left, and 300 does not fit into 290. The result is an empty list
    // for that design, not an error.
    EXPECT_TRUE(prepare_design_rotations({bar}, fixed, true)[0].empty());
    // At the default width of 1000 the bar fits at each of the 24 steps of 15 degrees that make a
    // full turn.
    EXPECT_EQ(prepare_design_rotations({bar}, free, true)[0].size(), 24u);
}

TEST(NestCopies, ExpandAndRefuse)
{
    const std::vector<NestDesign> designs{design_of(box(0, 0, 1, 1), 2), design_of(box(0, 0, 2, 1), 1)};
    EXPECT_EQ(expand_nest_copies(designs, roll()).value(), (std::vector<std::uint64_t>{0, 0, 1}));
    const std::string counts = "Use 1–150 total copies, with at least one per design.";
    EXPECT_EQ(expand_nest_copies({}, roll()).error().message, counts);
    EXPECT_EQ(expand_nest_copies({design_of(box(0, 0, 1, 1), 151)}, roll()).error().message, counts);
    EXPECT_EQ(expand_nest_copies({design_of(box(0, 0, 1, 1), 150)}, roll()).value().size(), 150u);
    EXPECT_EQ(expand_nest_copies({designs[0], design_of(box(0, 0, 1, 1), 0)}, roll()).error().message, counts);
    // The sum of the largest 64-bit value and 2 wraps round to 1, which would look like a valid
    // total. The overflow has to be noticed while adding, and it has its own message.
    EXPECT_EQ(expand_nest_copies({design_of(box(0, 0, 1, 1), ~0ull), design_of(box(0, 0, 1, 1), 2)}, roll())
                  .error()
                  .message,
              "Too many copies");
    NestMedia bad = roll();
    bad.quality = 0;
    EXPECT_EQ(expand_nest_copies(designs, bad).error().message, "Check nominal width, margins, spacing and quality.");
}

TEST(NestOrders, KeysSortedLargestFirstThenReversed)
{
    // Design 0: 10 x 2 (area 20); 1: 4 x 4 (16); 2: 1 x 30 (30).
    const std::vector<NestDesign> designs{design_of(box(0, 0, 10, 2), 1), design_of(box(0, 0, 4, 4), 1),
                                          design_of(box(0, 0, 1, 30), 1)};
    // A key holds one number per design, and larger numbers are placed first. Key 6 is the negated
    // index, which keeps the designs in their given order.
    EXPECT_EQ(design_order_key(designs, 0), (std::vector<double>{20, 16, 30}));
    EXPECT_EQ(design_order_key(designs, 6), (std::vector<double>{-0.0, -1, -2}));
    // Orders 0 to 6 sort by the keys and 7 to 13 are the same orders reversed: order 0 is 2, 0, 1,
    // 1 and order 7 is 1, 1, 0, 2. Both copies of design 1 stay in each order.
    const auto orders = build_design_orders({0, 1, 1, 2}, designs, 14);
    ASSERT_EQ(orders.size(), 14u);
    EXPECT_EQ(orders[0], (std::vector<std::uint64_t>{2, 0, 1, 1}));
    EXPECT_EQ(orders[3], (std::vector<std::uint64_t>{2, 1, 1, 0})); // height
    EXPECT_EQ(orders[4], (std::vector<std::uint64_t>{0, 1, 1, 2})); // width
    EXPECT_EQ(orders[6], (std::vector<std::uint64_t>{0, 1, 1, 2}));
    EXPECT_EQ(orders[7], (std::vector<std::uint64_t>{1, 1, 0, 2}));
    EXPECT_EQ(orders[13], (std::vector<std::uint64_t>{2, 1, 1, 0}));
}

TEST(NestLayoutConstructor, LengthAndArea)
{
    const std::vector<NestDesign> designs{design_of(box(0, 0, 10, 2), 3), design_of({{{{0, 0}, {1, 1}}}}, 1)};
    // The length is the given 100 plus the end margin of 10. The area counts copies, not placed
    // instances: 3 times 20, plus nothing for the two-point outline, gives 60 although one
    // instance is passed.
    const NestLayout l = new_nest_layout(designs, roll(), {{0, 0, 5, 12}}, 100);
    EXPECT_EQ(l.length, 110);
    EXPECT_EQ(l.design_area, 60);
    EXPECT_TRUE(l.stages.empty());
    EXPECT_EQ(l.baseline_length, 0);
    EXPECT_EQ(l.instances.size(), 1u);
}

TEST(NestCandidates, RangeSortAndMerge)
{
    // Values up to 5e-8 outside the range are kept as they are, not clamped, while 10.1 and NaN
    // are dropped. 1.0005 is so close to 1 that they merge, and the smaller value survives.
    EXPECT_EQ(normalise_candidates({5, 1, 1.0005, 10 + 5e-8, 10.1, -1e-8, 3, NAN}, 0, 10),
              (std::vector<double>{-1e-8, 1, 3, 5, 10 + 5e-8}));
    // Without a range nothing is cut off. 2 merges into 1.9995, but 2.002 is far enough away to
    // stay.
    EXPECT_EQ(normalise_candidates({2, 1.9995, 2.002}), (std::vector<double>{1.9995, 2.002}));
}

} // namespace
} // namespace tracer
