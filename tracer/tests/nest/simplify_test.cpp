// Thinning of contours and the growth that keeps grown outlines small.
#include <gtest/gtest.h>

#include <algorithm>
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
    // half, and the thinned circle is moved out just enough to hold it.
    const Outline fine{{circle(3000, 500)}};
    const Outline grown = offset_outline_simplified(fine, 2);
    const double r_fine = std::sqrt(outline_area(grown) / std::numbers::pi);
    EXPECT_NEAR(r_fine, 502.1, 0.12);
    EXPECT_LT(outline_points(grown), 1500u);

    // 3001 points: thinned first, the thinning moved out to hold the circle.
    const Outline finer{{circle(3001, 500)}};
    const Outline grown2 = offset_outline_simplified(finer, 2);
    EXPECT_NEAR(std::sqrt(outline_area(grown2) / std::numbers::pi), 502.1, 0.12);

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
    // Straight edges need no regrowth: the thinned squares are the squares.
    EXPECT_EQ(outline_points(tidied), 8u);
    EXPECT_EQ(outline_bounds(tidied).min_x, 0.0);
    // One point more than half kept (m = 9 of g = 16 with a 9-point contour kept whole): unchanged.
    Outline more = halved;
    more[1][0] = {{500, 0}, {550, 3}, {600, 0}, {600, 100}, {500, 100}, {450, 50}, {520, 50}};
    more[0][0].push_back({-0.0, 0});
    EXPECT_EQ(outline_points(more), 16u);
    ASSERT_EQ(outline_points(simplify_outline(more)), 4u + 7u);
    EXPECT_EQ(tidy_offset_outline(more), more);
}

double distance_to(Point p, const Outline& outline)
{
    double best = 1e300;
    for (const Polygon& shape : outline)
        for (const Polyline& ring : shape)
            for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
                const Point a = ring[j];
                const Point b = ring[i];
                const double len2 = (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
                const double along = (p.x - a.x) * (b.x - a.x) + (p.y - a.y) * (b.y - a.y);
                const double t = len2 > 0 ? std::clamp(along / len2, 0.0, 1.0) : 0.0;
                best = std::min(best, std::hypot(p.x - a.x - t * (b.x - a.x), p.y - a.y - t * (b.y - a.y)));
            }
    return best;
}

bool inside_or_on(Point p, const Outline& outline)
{
    if (distance_to(p, outline) < 1e-7)
        return true;
    bool in = false;
    for (const Polygon& shape : outline)
        for (const Polyline& ring : shape)
            for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
                const Point a = ring[j];
                const Point b = ring[i];
                if ((p.y < a.y) != (p.y < b.y) && p.x < a.x + (b.x - a.x) * (p.y - a.y) / (b.y - a.y))
                    in = !in;
            }
    return in;
}

double perimeter(const Outline& outline)
{
    double sum = 0;
    for (const Polygon& shape : outline)
        for (const Polyline& ring : shape)
            for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
                sum += std::hypot(ring[i].x - ring[j].x, ring[i].y - ring[j].y);
    return sum;
}

Polyline rounded_card(double w, double h, double r)
{
    Polyline out;
    const Point centres[] = {{w - r, r}, {w - r, h - r}, {r, h - r}, {r, r}};
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i <= 24; ++i) {
            const double a = std::numbers::pi / 2 * (c - 1 + i / 24.0);
            out.push_back({centres[c].x + r * std::cos(a), centres[c].y + r * std::sin(a)});
        }
    return out;
}

// A traced blob: a wobbly closed curve of many points, so it is thinned
// before it is grown.
Polyline traced_blob(std::size_t n)
{
    Polyline out;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        const double r = 80 + 12 * std::sin(5 * a) + 0.2 * std::sin(97 * a);
        out.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return out;
}

// The grown outlines every placement tests against stand the asked distance
// from the footprint: they hold the exact growth, and stand off it by far
// less than a uniform regrowth of the thinned outline would, while still
// being thinned.
TEST(NestSimplify, ThinnedGrowthHoldsTheExactGrowthWithoutStandingOff)
{
    Polyline hole = circle(120, 25, {0, 0});
    std::reverse(hole.begin(), hole.end());
    const struct {
        const char* name;
        Outline footprint;
        double d;
        double most_excess; // per unit of perimeter
    } cases[] = {
        {"round sticker", {{circle(200, 60)}}, 3.96, 0.12},
        {"round sticker, no spacing", {{circle(200, 60)}}, 0.18, 0.12},
        {"card", {{{{0, 0}, {320, 0}, {320, 200}, {0, 200}}}}, 5.85, 0.12},
        {"rounded card", {{rounded_card(320, 200, 12)}}, 2.07, 0.12},
        {"washer", {{circle(200, 60), hole}}, 3.96, 0.12},
        {"star", {{{{0, -50}, {12, -14}, {50, -14}, {20, 8}, {31, 45}, {0, 22}, {-31, 45}, {-20, 8}, {-50, -14},
                     {-12, -14}}}},
         3.96, 0.12},
        {"traced blob", {{traced_blob(4000)}}, 3.96, 0.12},
        // Grown, the circles are 0.08 px apart; moved out, their thinned
        // forms would touch, so the plain thinning grown further holds them.
        {"two circles almost touching", {{circle(200, 30, {0, 0})}, {circle(200, 30, {68.0, 0})}}, 3.96, 0.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outline exact = offset_outline(c.footprint, c.d);
        const Outline grown = offset_outline_simplified(c.footprint, c.d);
        EXPECT_LT(outline_points(grown), outline_points(exact));
        for (const Polygon& shape : exact)
            for (const Polyline& ring : shape)
                for (const Point& p : ring)
                    ASSERT_TRUE(inside_or_on(p, grown)) << p.x << ", " << p.y << " off by " << distance_to(p, grown);
        // A uniform 0.28 regrowth adds about 0.28 x the perimeter.
        const double excess = (outline_area(grown) - outline_area(exact)) / perimeter(exact);
        EXPECT_GE(excess, -1e-9);
        EXPECT_LT(excess, c.most_excess);
    }
}

} // namespace
} // namespace tracer
