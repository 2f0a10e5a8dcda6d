// Thinning of contours and the growth that keeps grown outlines small.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tracer/nest/footprint.h"
#include "tracer/nest/simplify.h"

namespace tracer {
namespace {

Polyline circle(std::size_t n, double r, Point c = {0, 0})
{
    Polyline out;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        out.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
    return out;
}

TEST(NestSimplify, ShortAndStraightContours)
{
    const Polyline seven{{0, 0}, {1, 0.01}, {2, 0}, {3, 0.01}, {4, 0}, {5, 0.01}, {6, 0}};
    EXPECT_EQ(simplify_ring(seven), seven);
    Polyline line;
    for (int i = 0; i < 8; ++i)
        line.push_back({static_cast<double>(i), 0});
    EXPECT_EQ(simplify_ring(line), (Polyline{{0, 0}, {7, 0}}));
    EXPECT_TRUE(simplify_outline({{line}}).empty());
}

TEST(NestSimplify, KeepsCornersAndTiesGoToTheLaterPoint)
{
    // A square with extra points along its edges keeps its four corners.
    Polyline sq;
    for (int i = 0; i < 10; ++i) sq.push_back({i * 10.0, 0});
    for (int i = 0; i < 10; ++i) sq.push_back({100, i * 10.0});
    for (int i = 0; i < 10; ++i) sq.push_back({100 - i * 10.0, 100});
    for (int i = 0; i < 10; ++i) sq.push_back({0, 100 - i * 10.0});
    EXPECT_EQ(simplify_ring(sq), (Polyline{{0, 0}, {100, 0}, {100, 100}, {0, 100}}));

    // Points 3 and 5 lie equally far from p0; the later one is the first split,
    // so point 3 must earn its place against the chord p0 -> p5 like any other.
    const Polyline tie{{0, 0}, {3, 0.1}, {4, 0.1}, {3, 4}, {2, 4.5}, {4, 3}, {2, 0.1}, {1, 0.1}};
    const Polyline kept = simplify_ring(tie);
    ASSERT_GE(kept.size(), 2u);
    EXPECT_EQ(kept[0], (Point{0, 0}));
    EXPECT_NE(std::find(kept.begin(), kept.end(), Point{4, 3}), kept.end());
}

TEST(NestSimplify, GrowthThresholds)
{
    // 3000 points: grown first, then tidied; a fine circle thins to well under
    // half, so the tidy step regrows the thinned outline by 0.28 more.
    const Outline fine{{circle(3000, 500)}};
    const Outline grown = offset_outline_simplified(fine, 2);
    const double r_fine = std::sqrt(outline_area(grown) / std::numbers::pi);
    EXPECT_NEAR(r_fine, 502.28, 0.2);
    EXPECT_LT(outline_points(grown), 1500u);

    // 3001 points: thinned first and grown by d + 0.28.
    const Outline finer{{circle(3001, 500)}};
    const Outline grown2 = offset_outline_simplified(finer, 2);
    EXPECT_NEAR(std::sqrt(outline_area(grown2) / std::numbers::pi), 502.28, 0.2);

    // Growing must always hold the exact grown outline.
    const Outline exact = offset_outline(fine, 2);
    for (const Point& p : exact[0][0])
        EXPECT_LT(std::hypot(p.x, p.y), r_fine + 0.3);
}

TEST(NestSimplify, TidyHalvingRule)
{
    // g = 16, simplification keeps the 4 corners of each of 2 squares: m = 8 = g / 2.
    const auto dense_square = [](double x0) {
        Polyline s;
        for (int i = 0; i < 2; ++i) s.push_back({x0 + i * 50.0, 0});
        for (int i = 0; i < 2; ++i) s.push_back({x0 + 100, i * 50.0});
        for (int i = 0; i < 2; ++i) s.push_back({x0 + 100 - i * 50.0, 100});
        for (int i = 0; i < 2; ++i) s.push_back({x0, 100 - i * 50.0});
        return s;
    };
    const Outline halved{{dense_square(0)}, {dense_square(500)}};
    const Outline tidied = tidy_offset_outline(halved);
    EXPECT_NE(tidied, halved);
    EXPECT_NEAR(outline_bounds(tidied).min_x, -0.28, 1e-6);
    // One point more than half kept (m = 9 of g = 16 with a 9-point contour kept whole): unchanged.
    Outline more = halved;
    more[1][0] = {{500, 0}, {550, 3}, {600, 0}, {600, 100}, {500, 100}, {450, 50}, {520, 50}};
    more[0][0].push_back({-0.0, 0});
    EXPECT_EQ(outline_points(more), 16u);
    ASSERT_EQ(outline_points(simplify_outline(more)), 4u + 7u);
    EXPECT_EQ(tidy_offset_outline(more), more);
}

} // namespace
} // namespace tracer
