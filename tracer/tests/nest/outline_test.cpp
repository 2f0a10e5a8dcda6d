// Growth of outlines with its tilt rule, moving, and the edge broad phase.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tracer/nest/footprint.h"
#include "tracer/nest/layout.h"
#include "tracer/nest/outline.h"

namespace tracer {
namespace {

Outline square(double side) { return {{{{0, 0}, {side, 0}, {side, side}, {0, side}}}}; }

Outline turned(const Outline& o, double degrees, Point centre)
{
    const double r = degrees * std::numbers::pi / 180.0;
    Outline out = o;
    for (Polygon& s : out)
        for (Polyline& c : s)
            for (Point& p : c) {
                const double dx = p.x - centre.x, dy = p.y - centre.y;
                p = {centre.x + dx * std::cos(r) - dy * std::sin(r), centre.y + dx * std::sin(r) + dy * std::cos(r)};
            }
    return out;
}

// Distance from p to the boundary of the axis-aligned square [0, side]^2 from outside.
double distance_to_square(Point p, double side)
{
    const double dx = std::max({0.0, -p.x, p.x - side});
    const double dy = std::max({0.0, -p.y, p.y - side});
    return std::hypot(dx, dy);
}

TEST(NestOffset, ArcStep)
{
    EXPECT_DOUBLE_EQ(nest_arc_step(5), std::sqrt(0.16 / 5));
    EXPECT_EQ(nest_arc_step(0.001), 0.3);
    EXPECT_EQ(nest_arc_step(0), 0.3);
    EXPECT_EQ(nest_arc_step(10000), 0.005);
    EXPECT_DOUBLE_EQ(nest_arc_step(-5), std::sqrt(0.16 / 5));
}

TEST(NestOffset, SquareGrowsByDistanceWithRoundCorners)
{
    const Outline grown = offset_outline(square(100), 5);
    ASSERT_EQ(grown.size(), 1u);
    ASSERT_EQ(grown[0].size(), 1u);
    const OutlineBox box = outline_bounds(grown);
    EXPECT_NEAR(box.min_x, -5, 1e-6);
    EXPECT_NEAR(box.max_x, 105, 1e-6);
    EXPECT_NEAR(box.min_y, -5, 1e-6);
    EXPECT_NEAR(box.max_y, 105, 1e-6);
    std::size_t corner_points = 0;
    for (const Point& p : grown[0][0]) {
        EXPECT_NEAR(distance_to_square(p, 100), 5, 1e-4);
        if (p.x < 0 && p.y < 0)
            ++corner_points;
    }
    // A quarter arc in steps of about 0.179 rad: nine steps, eight inner points.
    EXPECT_GE(corner_points, 7u);
    EXPECT_LE(corner_points, 10u);
    // Area of the rounded square: 100^2 + 4*100*5 + pi*25, a little less for the chords.
    EXPECT_NEAR(outline_area(grown), 10000 + 2000 + std::numbers::pi * 25, 0.5);
}

TEST(NestOffset, TiltedSquaresGrowAsTheUprightOne)
{
    const Outline upright = offset_outline(square(100), 5);
    for (const double degrees : {30.0, 60.0, -20.0}) {
        const Outline input = turned(square(100), degrees, {50, 50});
        // Turned back, the grown tilted square is the grown upright one: its
        // straight edges lie on the lines x = -5, x = 105 and so on.
        const Outline back = turned(offset_outline(input, 5), -degrees, {50, 50});
        ASSERT_EQ(back.size(), 1u) << degrees;
        std::size_t on_left_edge = 0;
        for (const Point& p : back[0][0]) {
            EXPECT_NEAR(distance_to_square(p, 100), 5, 1e-4) << degrees;
            if (std::fabs(p.x + 5) < 1e-7)
                ++on_left_edge;
        }
        EXPECT_GE(on_left_edge, 2u) << degrees;
        EXPECT_NEAR(outline_area(back), outline_area(upright), 1e-3) << degrees;
    }
}

TEST(NestOffset, CircleGrowsWithoutTurning)
{
    Polyline circle;
    for (int i = 0; i < 64; ++i) {
        const double a = 2 * std::numbers::pi * i / 64;
        circle.push_back({200 + 50 * std::cos(a), 200 + 50 * std::sin(a)});
    }
    const Outline grown = offset_outline({{circle}}, 3);
    ASSERT_EQ(grown.size(), 1u);
    for (const Point& p : grown[0][0]) {
        const double r = std::hypot(p.x - 200, p.y - 200);
        EXPECT_GT(r, 52.5);
        EXPECT_LT(r, 53.01);
    }
}

TEST(NestOffset, HolesShrinkAndFarShapesKeepFineGrid)
{
    // Either way round the contours come, the outer grows and the hole shrinks.
    const Polyline outer{{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    const Polyline hole_ring{{20, 20}, {20, 80}, {80, 80}, {80, 20}};
    for (const bool reversed : {false, true}) {
        Outline frame{{outer, hole_ring}};
        if (reversed)
            for (Polyline& r : frame[0])
                std::reverse(r.begin(), r.end());
        const Outline grown = offset_outline(frame, 2);
        ASSERT_EQ(grown.size(), 1u);
        ASSERT_EQ(grown[0].size(), 2u);
        const OutlineBox hole = outline_bounds({{grown[0][1]}});
        EXPECT_NEAR(hole.min_x, 22, 1e-6);
        EXPECT_NEAR(hole.max_x, 78, 1e-6);
        EXPECT_NEAR(outline_bounds(grown).min_x, -2, 1e-6);
    }
    EXPECT_TRUE(offset_outline({}, 5).empty());

    // Far along the roll the growth is as exact as near the origin.
    const Outline far = offset_outline(place_outlines(square(10), 3e5, 7e5), 0.5);
    const OutlineBox b = outline_bounds(far);
    EXPECT_NEAR(b.min_x, 3e5 - 0.5, 1e-6);
    EXPECT_NEAR(b.max_y, 7e5 + 10.5, 1e-6);
}

TEST(NestOffset, PlaceMovesEveryPoint)
{
    const Outline moved = place_outlines(square(2), 10, -3);
    EXPECT_EQ(moved, (Outline{{{{10, -3}, {12, -3}, {12, -1}, {10, -1}}}}));
}

TEST(NestEdges, BoxWithSlackAndZeroLengthEdges)
{
    // Edges: bottom, right, top, left (closing), with a repeated point.
    const Outline shapes{{{{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}}}};
    const auto right_of = [&](double x0) { return collect_edges_in_box(shapes, {x0, -1, x0 + 5, 11}); };
    const std::vector<EdgeEntry> near = right_of(10.00005);
    // bottom, right and top touch the widened box; the repeated point is dropped.
    ASSERT_EQ(near.size(), 3u);
    EXPECT_EQ(near[0], (EdgeEntry{0, 0, 10, 0, 0, 0, 10, 0, 10}));
    EXPECT_EQ(near[1].x0, 10);
    EXPECT_EQ(near[1].y1, 10);
    EXPECT_EQ(near[2].length, 10);
    EXPECT_TRUE(right_of(10.001).empty());
    const std::vector<EdgeEntry> all = collect_edges_in_box(shapes, {-1, -1, 11, 11});
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[3], (EdgeEntry{0, 0, 0, 10, 0, 10, 0, 0, 10}));
    EXPECT_TRUE(collect_edges_in_box({{{{5, 5}}}}, {0, 0, 10, 10}).empty());
}

TEST(NestPlacement, FootprintTurnsAboutItsOrigin)
{
    const Outline placed = place_footprint(square(10), 90, 100, 200);
    const OutlineBox b = outline_bounds(placed);
    EXPECT_NEAR(b.min_x, 90, 1e-12);
    EXPECT_NEAR(b.max_x, 100, 1e-12);
    EXPECT_NEAR(b.min_y, 200, 1e-12);
    EXPECT_NEAR(b.max_y, 210, 1e-12);
}

} // namespace
} // namespace tracer
