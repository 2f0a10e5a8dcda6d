// The polygon core under the cut lines: ring preparation, offsetting with the
// three joins, dominant-direction alignment, splitting and gap closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "cut_test_support.h"

namespace tracer {
namespace {

using namespace tracer::testing;

TEST(CutPolygons, PointInRingAndJoinStep)
{
    const Polyline square = rect(0, 0, 10, 10);
    EXPECT_TRUE(point_in_ring({5, 5}, square));
    EXPECT_FALSE(point_in_ring({15, 5}, square));
    EXPECT_FALSE(point_in_ring({5, -1}, square));
    EXPECT_FALSE(point_in_ring({1, 1}, Polyline{}));
    EXPECT_TRUE(point_in_ring({5, 5}, reversed(square))); // orientation does not matter

    EXPECT_DOUBLE_EQ(round_join_step(4), 0.2);
    EXPECT_DOUBLE_EQ(round_join_step(-4), 0.2);
    EXPECT_DOUBLE_EQ(round_join_step(1), 0.3);
    EXPECT_DOUBLE_EQ(round_join_step(10000), 0.005);
    EXPECT_DOUBLE_EQ(round_join_step(0), 0.3);
}

TEST(CutPolygons, PrepareOrientsRingsAndAssignsHolesToTheSmallestOuter)
{
    CutOutline o;
    o.outers = {polygon_path(reversed(rect(0, 0, 100, 100))), // clockwise: reversed
                polygon_path(rect(10, 10, 50, 50)),
                ScenePath{{PathSegment::line({5, 5})}, {0, 0}}};  // two points: no ring
    o.holes = {polygon_path(rect(20, 20, 5, 5)),   // inside both outers: the smaller one
               polygon_path(rect(200, 200, 5, 5)), // inside none
               polygon_path(reversed(rect(70, 70, 5, 5)))};
    const PreparedPolygons p = prepare_cut_polygons(o, true);
    ASSERT_EQ(p.outer_rings.size(), 2u);
    ASSERT_EQ(p.inner_rings.size(), 3u);
    for (const Polyline& r : p.outer_rings)
        EXPECT_GT(signed_ring_area(r), 0);
    for (const Polyline& r : p.inner_rings)
        EXPECT_LT(signed_ring_area(r), 0);
    ASSERT_EQ(p.polygons.size(), 2u);
    ASSERT_EQ(p.polygons[0].size(), 2u); // the big square holds the hole at 70,70
    EXPECT_EQ(p.polygons[0][1].front(), (Point{70, 75}));
    ASSERT_EQ(p.polygons[1].size(), 2u);
    EXPECT_EQ(p.polygons[1][1], p.inner_rings[0]);

    const PreparedPolygons no_holes = prepare_cut_polygons(o, false);
    EXPECT_TRUE(no_holes.inner_rings.empty());
    EXPECT_EQ(no_holes.polygons[0].size(), 1u);
}

TEST(CutPolygons, NonFiniteRingsAreDropped)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    CutOutline o;
    o.outers = {polygon_path({{0, 0}, {nan, 0}, {5, 5}}), polygon_path(rect(0, 0, 4, 4))};
    const PreparedPolygons p = prepare_cut_polygons(o, true);
    ASSERT_EQ(p.outer_rings.size(), 1u);
    const PolygonSet grown = offset_polygons({{rect(0, 0, 4, 4)}, {{{0, 0}, {INFINITY, 1}, {3, 3}}}},
                                             {CutJoin::bevel(), 1, 1});
    ASSERT_EQ(grown.size(), 1u);
    EXPECT_NEAR(total_area(grown), 36 - 2, 1e-6);
}

TEST(CutPolygons, SquareOffsetAreaByJoin)
{
    // A 20 px square grown by 3: the corners are quarter circles, points or cut chords.
    const double s = 20, d = 3;
    struct Case {
        const char* name;
        CutJoin join;
        double area;
        double tolerance;
    };
    const Case cases[] = {
        {"round", CutJoin::round(0.05), s * s + 4 * s * d + std::numbers::pi * d * d, 0.05},
        {"miter", CutJoin::miter(kMiterLimitAngle), (s + 2 * d) * (s + 2 * d), 1e-6},
        {"bevel", CutJoin::bevel(), s * s + 4 * s * d + 2 * d * d, 1e-6},
    };
    for (const Case& c : cases) {
        for (const double sign : {1.0, -1.0}) {
            const PolygonSet out = offset_polygons({{rect(0, 0, s, s)}}, {c.join, sign * d, sign * d});
            ASSERT_EQ(out.size(), 1u) << c.name;
            // Shrinking keeps sharp corners whatever the join: the square is (s - 2d)^2.
            const double expected = sign > 0 ? c.area : (s - 2 * d) * (s - 2 * d);
            EXPECT_NEAR(total_area(out), expected, c.tolerance) << c.name << " " << sign;
        }
    }
}

TEST(CutPolygons, SharpMiterFallsBackToBevel)
{
    // A thin spike: its tip (about 6 degrees) is sharper than the miter limit and is
    // cut off as a bevel: the chord between the moved edges' ends, 2 sin(2.9) past the
    // tip, where a miter would reach 40 px further.
    const Polyline spike{{0, 0}, {100, 5}, {0, 10}};
    const PolygonSet miter = offset_polygons({{spike}}, {CutJoin::miter(kMiterLimitAngle), 2, 2});
    ASSERT_EQ(miter.size(), 1u);
    double reach = 0;
    for (const Point& p : miter[0][0])
        reach = std::max(reach, p.x);
    EXPECT_NEAR(reach, 100.0 + 2.0 * 5.0 / std::hypot(100.0, 5.0), 1e-6);
    // Its blunt corners (about 87 degrees) are still mitred: a point 2 / sin(43.6) out.
    double left = 0;
    for (const Point& p : miter[0][0])
        left = std::min(left, p.x);
    EXPECT_NEAR(left, -2.0, 1e-6);
}

TEST(CutPolygons, CircleOffsetKeepsItsRadius)
{
    const std::vector<Point> c = circle_points({50, 50}, 30, 720);
    for (const double d : {6.0, -6.0, 0.5}) {
        const PolygonSet out = offset_polygons({{c}}, {CutJoin::round(round_join_step(d)), d, d});
        ASSERT_EQ(out.size(), 1u);
        for (const Point& p : out[0][0])
            EXPECT_NEAR(std::hypot(p.x - 50, p.y - 50), 30 + d, 0.02) << d;
    }
}

TEST(CutPolygons, HolesShrinkWhenTheAreaGrows)
{
    // A 40 px square with a 20 px hole grown by 2: the hole becomes 16 px, with
    // sharp corners since they are inner corners of the area.
    const Polygon frame{rect(0, 0, 40, 40), reversed(rect(10, 10, 20, 20))};
    const PolygonSet out = offset_polygons({frame}, {CutJoin::round(0.1), 2, 2});
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), 2u);
    EXPECT_NEAR(signed_ring_area(out[0][1]), -16.0 * 16.0, 1e-6);
    // Grown by 10 the hole closes.
    const PolygonSet closed = offset_polygons({frame}, {CutJoin::round(0.1), 10, 10});
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].size(), 1u);
}

TEST(CutPolygons, TurnedRectanglesStayStraight)
{
    // Rectangles turned by 30 and 60 degrees, mitred: every point of the offset lies
    // on one of the four lines parallel to the input edges at the offset distance.
    for (const double degrees : {30.0, 60.0, 0.0}) {
        const double a = degrees * std::numbers::pi / 180;
        const Point c{100, 70};
        const PolygonSet input =
            rotate_polygons({{rect(40, 50, 120, 40)}}, c, std::cos(a), std::sin(a));
        const double d = 4.25;
        const PolygonSet out = offset_polygons(input, {CutJoin::miter(kMiterLimitAngle), d, d});
        ASSERT_EQ(out.size(), 1u);
        // Turn the result back: it must be the axis-aligned rectangle grown by d.
        const PolygonSet back = rotate_polygons(out, c, std::cos(a), -std::sin(a));
        for (const Point& p : back[0][0]) {
            const double off_x = std::min(std::fabs(p.x - (40 - d)), std::fabs(p.x - (160 + d)));
            const double off_y = std::min(std::fabs(p.y - (50 - d)), std::fabs(p.y - (90 + d)));
            EXPECT_LT(std::min(off_x, off_y), 1e-6) << degrees << ": " << p.x << "," << p.y;
        }
        EXPECT_NEAR(total_area(out), (120 + 2 * d) * (40 + 2 * d), 1e-4) << degrees;
    }
}

TEST(CutPolygons, EmptyInputGivesEmptyResults)
{
    const OffsetStyle style{CutJoin::round(0.3), 5, 5};
    EXPECT_TRUE(offset_polygons({}, style).empty());
    EXPECT_TRUE(offset_polygons_split({}, style, 10).empty());
    EXPECT_TRUE(close_gaps({}, 2, true).closed.empty());
    EXPECT_TRUE(intersect_polygons({}, {{rect(0, 0, 1, 1)}}).empty());
    EXPECT_TRUE(prepare_cut_polygons({}, true).polygons.empty());
}

TEST(CutPolygons, SplitOffsetMatchesTheWholeOffset)
{
    // Two circles with 120001 points in all are offset one per half; where the
    // grown halves overlap they are united again.
    std::vector<Point> a = circle_points({0, 0}, 100, 60000);
    std::vector<Point> b = circle_points({150, 0}, 100, 60001);
    const PolygonSet set{{a}, {b}};
    const OffsetStyle style{CutJoin::round(round_join_step(5)), 5, 5};
    const PolygonSet split = offset_polygons_split(set, style, kCutPointLimit);
    const PolygonSet whole = offset_polygons(set, style);
    ASSERT_EQ(split.size(), 1u);
    EXPECT_NEAR(total_area(split), total_area(whole), 1e-3 * total_area(whole));
    // Far apart they stay two polygons.
    b = circle_points({1000, 0}, 100, 60001);
    EXPECT_EQ(offset_polygons_split({{a}, {b}}, style, kCutPointLimit).size(), 2u);
}

TEST(CutPolygons, CloseGapsJoinsOnlyWhatTheRadiusBridges)
{
    const PolygonSet two{{rect(0, 0, 10, 10)}, {rect(11, 0, 10, 10)}};
    const ClosedGaps joined = close_gaps(two, 1.0, false);
    ASSERT_EQ(joined.closed.size(), 1u);
    EXPECT_NEAR(total_area(joined.closed), 210, 0.5);
    EXPECT_EQ(close_gaps(two, 0.4, false).closed.size(), 2u);

    // A frame with a small hole: closing fills it unless holes are kept.
    const PolygonSet frame{{rect(0, 0, 40, 40), reversed(rect(10, 10, 20, 20))}};
    EXPECT_EQ(close_gaps(frame, 2, false).closed[0].size(), 1u);
    EXPECT_EQ(close_gaps(frame, 2, true).closed[0].size(), 2u);
}

TEST(CutPolygons, RotateAndIntersect)
{
    const PolygonSet r = rotate_polygons({{{{2, 1}, {3, 1}, {3, 2}}}}, {1, 1}, 0, 1);
    EXPECT_NEAR(r[0][0][0].x, 1, 1e-12);
    EXPECT_NEAR(r[0][0][0].y, 2, 1e-12);
    const PolygonSet i = intersect_polygons({{rect(0, 0, 10, 10)}}, {{rect(5, 5, 10, 10)}});
    EXPECT_NEAR(total_area(i), 25, 1e-9);
}

} // namespace
} // namespace tracer
