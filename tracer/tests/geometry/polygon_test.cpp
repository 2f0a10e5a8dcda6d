#include "tracer/polygon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>

namespace {

using namespace tracer;

Polyline square(double x0, double y0, double size)
{
    return {{x0, y0}, {x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}};
}

Polyline reversed(Polyline ring)
{
    std::reverse(ring.begin(), ring.end());
    return ring;
}

void expect_well_formed(const PolygonSet& set)
{
    for (const Polygon& polygon : set) {
        ASSERT_FALSE(polygon.empty());
        EXPECT_GT(signed_ring_area(polygon.front()), 0.0) << "outer ring first, positive";
        for (std::size_t i = 1; i < polygon.size(); ++i)
            EXPECT_LT(signed_ring_area(polygon[i]), 0.0) << "holes negative";
        for (const Polyline& ring : polygon) {
            EXPECT_GE(ring.size(), 3u);
            EXPECT_NE(ring.front(), ring.back()) << "closing point is never repeated";
        }
    }
}

TEST(PolygonBooleans, FillRulesDecideOverlaps)
{
    // Two overlapping 10x10 squares sharing a 5x10 strip, and a copy of the first.
    const std::vector<Polyline> pair = {square(0, 0, 10), {{5, 0}, {15, 0}, {15, 10}, {5, 10}}};
    struct Case {
        const char* name;
        std::vector<Polyline> rings;
        FillRule rule;
        double area;
        std::size_t polygons;
    } cases[] = {
        {"nonzero unites", pair, FillRule::NonZero, 150, 1},
        {"even-odd drops the overlap", pair, FillRule::EvenOdd, 100, 2},
        {"even-odd cancels a copy", {square(0, 0, 10), square(0, 0, 10)}, FillRule::EvenOdd, 0, 0},
        {"nonzero cancels a reversed copy", {square(0, 0, 10), reversed(square(0, 0, 10))},
         FillRule::NonZero, 0, 0},
        {"either sense in", {reversed(square(0, 0, 4))}, FillRule::NonZero, 16, 1},
        {"positive keeps positive windings", {square(0, 0, 10), square(5, 0, 10)}, FillRule::Positive, 150, 1},
        {"positive drops a negative ring", {reversed(square(0, 0, 4))}, FillRule::Positive, 0, 0},
        {"positive: a negative ring cuts a hole", {square(0, 0, 10), reversed(square(2, 2, 6))},
         FillRule::Positive, 64, 1},
        {"rings of two points ignored", {{{0, 0}, {5, 5}}}, FillRule::NonZero, 0, 0},
        {"empty subject", {}, FillRule::NonZero, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = polygon_union(c.rings, c.rule);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        expect_well_formed(*result);
        EXPECT_NEAR(signed_area(*result), c.area, 1e-9);
        EXPECT_EQ(result->size(), c.polygons);
    }
}

TEST(PolygonBooleans, HolesGoToTheSmallestEnclosingOuterRing)
{
    // Nested squares 0-100, 10-90, 20-80, 30-70 under even-odd, and a second
    // outer ring far away with a hole of its own listed first.
    const std::vector<Polyline> rings = {square(210, 10, 20), square(200, 0, 40), square(0, 0, 100),
                                         square(10, 10, 80), square(20, 20, 60), square(30, 30, 40)};
    const auto result = polygon_union(rings, FillRule::EvenOdd);
    ASSERT_TRUE(result.has_value());
    expect_well_formed(*result);
    ASSERT_EQ(result->size(), 3u);

    std::vector<std::pair<double, double>> outer_and_hole; // |outer|, |hole|
    for (const Polygon& polygon : *result) {
        ASSERT_EQ(polygon.size(), 2u);
        outer_and_hole.emplace_back(signed_ring_area(polygon[0]), -signed_ring_area(polygon[1]));
    }
    std::sort(outer_and_hole.begin(), outer_and_hole.end());
    EXPECT_DOUBLE_EQ(outer_and_hole[0].first, 40 * 40);
    EXPECT_DOUBLE_EQ(outer_and_hole[0].second, 20 * 20);
    EXPECT_DOUBLE_EQ(outer_and_hole[1].first, 60 * 60);
    EXPECT_DOUBLE_EQ(outer_and_hole[1].second, 40 * 40);
    EXPECT_DOUBLE_EQ(outer_and_hole[2].first, 100 * 100);
    EXPECT_DOUBLE_EQ(outer_and_hole[2].second, 80 * 80);

    // The island 20-80 comes after the polygon whose hole holds it.
    const auto position = [&](double outer_area) {
        for (std::size_t i = 0; i < result->size(); ++i)
            if (signed_ring_area((*result)[i][0]) == outer_area)
                return i;
        return result->size();
    };
    EXPECT_LT(position(100 * 100), position(60 * 60));
}

TEST(PolygonBooleans, DifferenceAndIntersection)
{
    const std::vector<Polyline> a = {square(0, 0, 10)};
    const std::vector<Polyline> b = {square(5, 5, 10)};
    const std::vector<Polyline> inner = {square(2, 2, 6)};

    const auto cut = polygon_difference(a, b, FillRule::NonZero);
    ASSERT_TRUE(cut.has_value());
    EXPECT_NEAR(signed_area(*cut), 75, 1e-9);

    const auto both = polygon_intersection(a, b, FillRule::EvenOdd);
    ASSERT_TRUE(both.has_value());
    EXPECT_NEAR(signed_area(*both), 25, 1e-9);

    const auto holed = polygon_difference(a, inner, FillRule::EvenOdd);
    ASSERT_TRUE(holed.has_value());
    expect_well_formed(*holed);
    ASSERT_EQ(holed->size(), 1u);
    EXPECT_EQ((*holed)[0].size(), 2u);
    EXPECT_NEAR(signed_area(*holed), 64, 1e-9);

    const auto nothing = polygon_intersection(a, {}, FillRule::NonZero);
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(nothing->empty());
}

TEST(PolygonBooleans, ScaleFollowsTheBounds)
{
    // Fractional, huge and tiny coordinates all survive the integer grid.
    for (double unit : {1e-6, 0.1, 1.0, 3.7795275590551185, 1e6, 1e12}) {
        SCOPED_TRACE(unit);
        const Polyline tri = {{0.1 * unit, 0.3 * unit}, {7.7 * unit, 0.3 * unit}, {2.9 * unit, 5.3 * unit}};
        const auto result = polygon_union({tri}, FillRule::NonZero);
        ASSERT_TRUE(result.has_value());
        ASSERT_EQ(result->size(), 1u);
        EXPECT_NEAR(signed_area(*result) / (unit * unit), ring_area(tri) / (unit * unit), 1e-6);
        for (const Point& p : (*result)[0][0]) {
            const bool near_a_corner = std::any_of(tri.begin(), tri.end(), [&](Point q) {
                return std::abs(p.x - q.x) <= 1e-7 * unit && std::abs(p.y - q.y) <= 1e-7 * unit;
            });
            EXPECT_TRUE(near_a_corner) << p.x << "," << p.y;
        }
    }
}

TEST(PolygonBooleans, NonFinitePointsAreRefused)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (Point bad : {Point{nan, 0}, Point{0, inf}, Point{-inf, 1}}) {
        Polyline ring = square(0, 0, 5);
        ring[2] = bad;
        EXPECT_FALSE(polygon_union({ring}, FillRule::NonZero).has_value());
        EXPECT_FALSE(polygon_difference({square(0, 0, 5)}, {ring}, FillRule::EvenOdd).has_value());
        EXPECT_FALSE(polygon_intersection({ring}, {square(0, 0, 5)}, FillRule::NonZero).has_value());
        EXPECT_FALSE(offset_rings({ring}, 1.0, OffsetJoin::square()).has_value());
    }
    const auto refused = offset_rings({square(0, 0, 5)}, nan, OffsetJoin::square());
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().message.empty());
}

TEST(PolygonOffset, JoinsGrowAndShrinkAsExpected)
{
    const std::vector<Polyline> ten = {square(0, 0, 10)};
    struct Case {
        const char* name;
        double delta;
        OffsetJoin join;
        double area;
        double tolerance;
    } cases[] = {
        {"miter keeps square corners", 2, OffsetJoin::miter(4), 14 * 14, 1e-6},
        {"round adds quarter circles", 2, OffsetJoin::round(0.01), 100 + 4 * 20 + std::numbers::pi * 4, 0.2},
        {"shrinking", -2, OffsetJoin::miter(4), 6 * 6, 1e-6},
        {"shrinking past the middle", -6, OffsetJoin::round(0.01), 0, 0},
        {"zero distance", 0, OffsetJoin::square(), 100, 1e-9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = offset_rings(ten, c.delta, c.join);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        expect_well_formed(*result);
        EXPECT_NEAR(signed_area(*result), c.area, c.tolerance);
    }

    // A square frame: growing outward shrinks its hole, both sides by the distance.
    const auto frame = offset_rings({square(0, 0, 20), reversed(square(5, 5, 10))}, 1, OffsetJoin::miter(4));
    ASSERT_TRUE(frame.has_value());
    ASSERT_EQ(frame->size(), 1u);
    ASSERT_EQ((*frame)[0].size(), 2u);
    EXPECT_NEAR(signed_ring_area((*frame)[0][1]), -8 * 8, 1e-6);
    EXPECT_FALSE(offset_rings(ten, 1, OffsetJoin::round(0)).has_value());
}

} // namespace

TEST(PolygonOffset, LinesCoverTheirWidth)
{
    const double pi = std::numbers::pi;
    const struct {
        const char* name;
        std::vector<Polyline> lines;
        std::vector<bool> closed;
        double width, area; // holes taken off
    } cases[] = {
        {"a dot", {{{5, 5}}}, {false}, 4, pi * 4},
        {"an open line with round ends", {{{0, 0}, {10, 0}}}, {false}, 2, 10 * 2 + pi},
        {"a ring joined back to its start", {square(0, 0, 10)}, {true}, 2, 12 * 12 - (4 - pi) - 8 * 8},
        // three sides: their lengths, the two ends' half discs, two joins' quarter discs less their overlaps
        {"the same ring left open", {square(0, 0, 10)}, {false}, 2, 30 * 2 + pi + 2 * (pi / 4 - 1)},
        {"no width", {square(0, 0, 10)}, {true}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto area = stroke_area(c.lines, c.closed, c.width, 0.001);
        ASSERT_TRUE(area);
        expect_well_formed(*area);
        double total = 0;
        for (const Polyline& ring : rings_of(*area))
            total += signed_ring_area(ring);
        EXPECT_NEAR(total, c.area, 0.05);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(stroke_area({{{0, 0}, {nan, 1}}}, {false}, 1, 0.01));
    EXPECT_FALSE(stroke_area({{{0, 0}, {1, 1}}}, {false}, nan, 0.01));
}

namespace {

double total_area(const PolygonSet& set)
{
    double total = 0;
    for (const Polyline& ring : rings_of(set))
        total += signed_ring_area(ring);
    return total;
}

StrokeStyle style(StrokeStyle::Join join, StrokeStyle::Cap cap, double limit = 10)
{
    return {join, cap, limit, 0.001};
}

} // namespace

// Lines 2 px wide (half width 1) with the joins and ends PDF and PostScript print.
TEST(PolygonOffset, LinesMeetAndEndAsTheyPrint)
{
    using J = StrokeStyle::Join;
    using C = StrokeStyle::Cap;
    const double pi = std::numbers::pi, r3 = std::sqrt(3.0);
    const Polyline corner = {{0, 0}, {10, 0}, {10, 10}}; // a right angle
    // Equilateral, inradius 5: its sides grown and shrunk by 1 differ by 12 * sqrt(3) * 5.
    const Polyline triangle = {{0, 10}, {-5 * r3, -5}, {5 * r3, -5}};
    const struct {
        const char* name;
        Polyline line;
        bool closed;
        StrokeStyle style;
        double area;
    } cases[] = {
        // two 10 x 2 bands less their overlap, and the corner square the miter fills
        {"a right angle mitred, butt ends", corner, false, style(J::Miter, C::Butt), 40},
        {"a right angle rounded", corner, false, style(J::Round, C::Butt), 39 + pi / 4},
        {"square ends reach half the width past the line", corner, false, style(J::Miter, C::Square), 44},
        {"round ends", corner, false, style(J::Round, C::Round), 39 + pi / 4 + pi},
        {"a closed triangle mitred", triangle, true, style(J::Miter, C::Butt), 60 * r3},
        {"a closed triangle rounded", triangle, true, style(J::Round, C::Square), 60 * r3 - 3 * r3 + pi},
        {"a closed line of two points rounded", {{0, 0}, {10, 0}}, true, style(J::Round, C::Butt), 20 + pi},
        {"a closed line of two points mitred, flat", {{0, 0}, {10, 0}}, true, style(J::Miter, C::Round), 20},
        {"a dot with round ends", {{3, 3}, {3, 3}}, false, style(J::Miter, C::Round), pi},
        {"a dot with square ends", {{3, 3}}, false, style(J::Round, C::Square), 4},
        {"a dot with butt ends prints nothing", {{3, 3}, {3, 3}}, false, style(J::Round, C::Butt), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto area = stroke_area({c.line}, {c.closed}, 2, c.style);
        ASSERT_TRUE(area) << area.error().message;
        expect_well_formed(*area);
        EXPECT_NEAR(total_area(*area), c.area, 0.01);
    }

    // A 45 degree corner: its miter reaches 1 / sin(22.5 deg) = 2.61 half widths.
    const Polyline sharp = {{0, 0}, {10, 0}, {10 - 5 * std::sqrt(2.0), 5 * std::sqrt(2.0)}};
    const auto area_of = [&](StrokeStyle s) { return total_area(*stroke_area({sharp}, {false}, 2, s)); };
    const double round = area_of(style(J::Round, C::Butt));
    const double tip = 1 / std::sin(pi / 8), turn = 3 * pi / 4; // the normals turn 135 degrees
    // Within the limit: the kite up to the tip instead of the round join's sector.
    EXPECT_NEAR(area_of(style(J::Miter, C::Butt, 3)) - round, std::sqrt(tip * tip - 1) - turn / 2, 0.01);
    // Past it the tip is cut off, no farther out than half the width.
    for (const StrokeStyle s : {style(J::Miter, C::Butt, 2.5), style(J::Bevel, C::Butt)}) {
        const double cut = area_of(s) - round;
        EXPECT_GE(cut, -(turn / 2 - std::sin(turn) / 2) - 0.01); // at least the bevel
        EXPECT_LE(cut, 0.2);
    }

    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(stroke_area({corner}, {false}, 2, style(J::Miter, C::Butt, nan)));
    EXPECT_FALSE(stroke_area({{{0, 0}, {nan, 1}}}, {false}, 2, style(J::Round, C::Round)));
    EXPECT_FALSE(stroke_area({corner}, {false}, 2, style(J::Round, C::Round)).value().empty());
    EXPECT_TRUE(stroke_area({corner}, {false}, 0, style(J::Round, C::Round)).value().empty());
}

namespace {

// Small stars and triangles scattered a few deep over a wide strip, with gaps
// between them, as an expanded pattern exports them.
std::vector<Polyline> mosaic_of(int count, double width, double height, std::uint32_t seed)
{
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    std::vector<Polyline> shapes;
    for (int k = 0; k < count; ++k) {
        const double x = width * next(), y = height * next(), s = 2 + 6 * next();
        Polyline shape;
        if (k % 2 == 0) {
            for (int i = 0; i < 10; ++i) {
                const double a = std::numbers::pi / 2 + i * std::numbers::pi / 5, r = s * (i % 2 == 0 ? 0.5 : 0.2);
                shape.push_back({x + r * std::cos(a), y + r * std::sin(a)});
            }
        } else {
            shape = {{x, y}, {x + s, y + s * 0.2}, {x + s * 0.4, y + s}};
        }
        shapes.push_back(std::move(shape));
    }
    return shapes;
}

} // namespace

// Many overlapping shapes (rings, and rings with holes, as resolved shapes
// come) are united tile by tile; the rings must be those of one plain union:
// the same count, the same areas, holes negative, and nothing doubled or lost
// where a tile's edge runs through a shape, a hole or a gap.
TEST(PolygonBooleans, TiledUnionHasThePlainUnionsRings)
{
    std::vector<Polyline> rings;
    std::uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    const auto circle = [](double cx, double cy, double r, int n, bool hole) {
        Polyline ring;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * std::numbers::pi * (hole ? -i : i) / n;
            ring.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
        }
        return ring;
    };
    for (int k = 0; k < 400; ++k) {
        const double cx = 1000 * next(), cy = 700 * next(), r = 5 + 40 * next();
        rings.push_back(circle(cx, cy, r, 200, false));
        if (k % 3 == 0) // a ring with a hole: the hole shows wherever nothing else covers it
            rings.push_back(circle(cx, cy, r / 2, 100, true));
    }
    // A square frame larger than a tile, its hole crossed by the tile edges.
    rings.push_back(square(300, 200, 400));
    rings.push_back(reversed(square(320, 220, 360)));

    // A mosaic of small stars and triangles a few deep, with gaps between them,
    // as an expanded pattern exports: its tiles are much narrower than tall, so
    // nearly every shape is cut by a column's edge and the columns are joined
    // in blocks long after the rows are.
    const std::vector<Polyline> mosaic = mosaic_of(5000, 600, 150, 85);

    const auto areas = [](const std::vector<Polyline>& found) {
        std::vector<double> a;
        for (const Polyline& ring : found)
            a.push_back(signed_ring_area(ring));
        std::sort(a.begin(), a.end());
        return a;
    };
    const auto area_of = [](const Result<PolygonSet>& set) {
        double a = 0;
        for (const Polyline& ring : rings_of(set.value()))
            a += signed_ring_area(ring);
        return a;
    };
    for (const std::vector<Polyline>* set : {&mosaic, const_cast<const std::vector<Polyline>*>(&rings)}) {
        const auto plain = polygon_union(*set, FillRule::NonZero);
        ASSERT_TRUE(plain);
        const auto tiled = polygon_union_rings(*set, 0, StopProbe{});
        ASSERT_TRUE(tiled && *tiled) << (tiled ? "" : tiled.error().message);
        // The same area, nothing covered by one only. Where holes pinch at a
        // point (the mosaic's do, at edges that cross) the engine keeps them one
        // ring and the tiles keep them apart, so only the circles' rings are
        // compared one by one.
        // Crossings at the tiles' edges are rounded to the grid: slivers of a
        // hair are left, not islands.
        const std::vector<Polyline> plain_rings = rings_of(*plain);
        const std::vector<double> expected = areas(plain_rings), got = areas(**tiled);
        const double whole = std::accumulate(expected.begin(), expected.end(), 0.0);
        EXPECT_NEAR(area_of(polygon_difference(**tiled, plain_rings, FillRule::NonZero)), 0, 1e-7 * whole);
        EXPECT_NEAR(area_of(polygon_difference(plain_rings, **tiled, FillRule::NonZero)), 0, 1e-7 * whole);
        EXPECT_NEAR(std::accumulate(got.begin(), got.end(), 0.0), whole, 1e-6 * whole);
        ASSERT_GT(got.size(), 50u);
        // Pieces left apart at a tile's edge would still cover the same area:
        // united once more, they would join.
        EXPECT_EQ(rings_of(polygon_union(**tiled, FillRule::NonZero).value()).size(), got.size());
        if (set == &mosaic)
            continue;
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], expected[i], 1e-6 * std::max(1.0, std::abs(expected[i]))) << i;
    }

    // A stop leaves nothing, whenever it comes: at the first ask, amid the tiles,
    // in the last join, or at the very end.
    for (const std::vector<Polyline>* set : {&mosaic, const_cast<const std::vector<Polyline>*>(&rings)}) {
        std::atomic<int> asks{0};
        ASSERT_TRUE(polygon_union_rings(*set, 0, [&] { return ++asks, false; }));
        const int all = asks.load();
        for (const int yes_from : {1, all / 2, all - 1, all}) {
            std::atomic<int> asked{0};
            const auto stopped = polygon_union_rings(*set, 0, [&] { return ++asked >= yes_from; });
            ASSERT_TRUE(stopped) << stopped.error().message;
            EXPECT_FALSE(*stopped) << "stopped from ask " << yes_from << " of " << all;
        }
    }

    // A set too small to tile is one run; a bad point is refused.
    const auto small = polygon_union_rings({square(0, 0, 10), square(5, 5, 10)}, 0, StopProbe{});
    ASSERT_TRUE(small && *small);
    EXPECT_EQ(areas(**small), (std::vector<double>{175}));
    Polyline bad = square(0, 0, 5);
    bad[1].x = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(polygon_union_rings({bad}, 0, StopProbe{}));
}

// Many copies of one stencil, laid over each other a little apart, as a sheet
// of one design pasted many times or a long line's overlapping pieces: every
// tile holds hundreds of rings, which are united a part at a time. Each copy
// is a square with a grid of pairs of round holes (its holes after it); every
// fifth copy leaves the right hole of each pair out, so the union keeps the
// left ones only, and the copies hold two rings or three in a tile.
std::vector<Polyline> stencil_copies(int copies)
{
    std::uint32_t seed = 2024;
    const auto jitter = [&](double by) {
        seed = seed * 1664525u + 1013904223u;
        return by * (2 * double(seed >> 8) / double(1u << 24) - 1);
    };
    std::vector<Polyline> rings;
    for (int k = 0; k < copies; ++k) {
        rings.push_back(square(jitter(3), jitter(3), 1000));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                for (const int side : {-1, 1}) {
                    if (side > 0 && k % 5 == 0)
                        continue;
                    const double cx = 200 + 300 * x + 30 * side + jitter(2), cy = 200 + 300 * y + jitter(2);
                    const double r = 20 + jitter(1);
                    Polyline hole;
                    for (int i = 0; i < 24; ++i) {
                        const double a = -2 * std::numbers::pi * i / 24;
                        hole.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
                    }
                    rings.push_back(std::move(hole));
                }
            }
    }
    return rings;
}

TEST(PolygonBooleans, CrowdedTilesUniteAsOneRunWouldWhateverTheRingOrder)
{
    // A union of a part of the rings covers a hole of a shape whose outer ring
    // went to another part; the parts must keep each shape whole, or the holes
    // every copy shares are lost. Listed apart from their outer rings, or
    // turned the other way round, the rings still unite as in one run.
    const std::vector<Polyline> copies = stencil_copies(150);
    std::vector<Polyline> holes_last, turned;
    for (const bool outer : {true, false})
        for (std::size_t i = 0; i < copies.size(); ++i)
            if ((signed_ring_area(copies[i]) > 0) == outer)
                holes_last.push_back(copies[i]);
    for (const Polyline& ring : copies)
        turned.push_back(reversed(ring));
    const struct {
        const char* name;
        const std::vector<Polyline>* rings;
    } cases[] = {{"each copy's holes after it", &copies},
                 {"every hole after every outer ring", &holes_last},
                 {"every ring turned round", &turned}};
    const auto area_of = [](const std::vector<Polyline>& rings) {
        double a = 0;
        for (const Polyline& ring : rings)
            a += signed_ring_area(ring);
        return a;
    };
    const auto hole_areas = [](const std::vector<Polyline>& rings) {
        std::vector<double> a;
        for (const Polyline& ring : rings)
            if (signed_ring_area(ring) < 0)
                a.push_back(-signed_ring_area(ring));
        std::sort(a.begin(), a.end());
        return a;
    };
    const auto plain = polygon_union(copies, FillRule::NonZero);
    ASSERT_TRUE(plain);
    const std::vector<Polyline> expected = rings_of(*plain);
    const double whole = area_of(expected);
    // Nine holes where every copy has one, each about the size of the
    // smallest of its copies' holes (radius 19).
    ASSERT_EQ(hole_areas(expected).size(), 9u);
    EXPECT_GT(hole_areas(expected).front(), 500);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tiled = polygon_union_rings(*c.rings, 0, StopProbe{});
        ASSERT_TRUE(tiled && *tiled) << (tiled ? "" : tiled.error().message);
        // Crossings are rounded to the grid (about 1e-6 here) in other orders:
        // what one covers and the other does not is slivers of a hair.
        EXPECT_NEAR(area_of(rings_of(polygon_difference(**tiled, expected, FillRule::NonZero).value())), 0,
                    1e-9 * whole);
        EXPECT_NEAR(area_of(rings_of(polygon_difference(expected, **tiled, FillRule::NonZero).value())), 0,
                    1e-9 * whole);
        const std::vector<double> want = hole_areas(expected), got = hole_areas(**tiled);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], want[i], 1e-6 * want[i]) << i;
    }

    // A stop leaves nothing wherever it comes, the parts of a tile included.
    std::atomic<int> asks{0};
    ASSERT_TRUE(polygon_union_rings(copies, 0, [&] { return ++asks, false; }));
    const int all = asks.load();
    for (const int yes_from : {1, all / 3, all / 2, all - 1, all}) {
        std::atomic<int> asked{0};
        const auto stopped = polygon_union_rings(copies, 0, [&] { return ++asked >= yes_from; });
        ASSERT_TRUE(stopped) << stopped.error().message;
        EXPECT_FALSE(*stopped) << "stopped from ask " << yes_from << " of " << all;
    }
}

// Shapes packed on the grid, as a large outline holds them, unpack to the
// points they were made of when these lay on the grid, and are put on it when
// asked; a point past the grid's reach, or not a number, is never packed.
TEST(PackedRings, KeepPointsOnTheGridAndRefuseTheRest)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double step = std::ldexp(1.0, -22); // the grid of an extent of 100
    struct Case {
        const char* what;
        Point point;
        bool exact, rounded;
    };
    for (const Case& c : {Case{"on the grid", {1.5, 99.25 + step}, true, true},
                          Case{"off the grid", {0.1, 2}, false, true},
                          Case{"negative, on the grid", {-127.75, -step}, true, true},
                          Case{"past the grid's reach", {128, 5}, false, false},
                          Case{"not a number", {nan, 5}, false, false}}) {
        SCOPED_TRACE(c.what);
        const std::vector<Polyline> rings{square(10, 20, 30), {{0, 0}, c.point, {3, 4}}, {}};
        const auto exact = PackedRings::pack(rings, 100, false);
        ASSERT_EQ(exact.has_value(), c.exact);
        if (exact) {
            EXPECT_EQ(exact->unpack(), rings);
            EXPECT_EQ(exact->points(), 7u);
        }
        const auto rounded = PackedRings::pack(rings, 100, true);
        ASSERT_EQ(rounded.has_value(), c.rounded);
        if (rounded) {
            const std::vector<Polyline> back = rounded->unpack();
            ASSERT_EQ(back.size(), 3u);
            EXPECT_EQ(back[0], rings[0]);
            EXPECT_NEAR(back[1][1].x, c.point.x, step / 2);
            EXPECT_NEAR(back[1][1].y, c.point.y, step / 2);
        }
    }
    // Points are held as steps from the one before: steps across the whole
    // reach, either way, and the smallest, come back whole.
    const std::vector<Polyline> wide{{{-127.75, 127.75}, {127.75, -127.75}, {-127.75, -127.75}, {step, -step}, {0, 0}}};
    const auto packed = PackedRings::pack(wide, 100, false);
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->unpack(), wide);
    EXPECT_EQ(packed->points(), 5u);
}

// United packed, shapes give the very rings that their points give as rings on
// one grid, and the same of them count as buried: a backdrop over part of a
// mosaic buries what lies wholly on it.
TEST(PackedRings, UniteAndBuryAsTheirRings)
{
    std::vector<std::vector<Polyline>> shapes{{square(100, 20, 200)}};
    const std::vector<Polyline> mosaic = mosaic_of(4000, 600, 150, 7);
    for (std::size_t i = 0; i < mosaic.size(); i += 2) // two rings a shape
        shapes.push_back({mosaic[i], mosaic[i + 1]});
    const double extent = 700;
    std::vector<PackedRings> packed;
    std::vector<Polyline> all;
    for (const auto& shape : shapes) {
        packed.push_back(PackedRings::pack(shape, extent, true).value());
        for (const Polyline& ring : packed.back().unpack())
            all.push_back(ring);
    }
    std::vector<std::vector<Polyline>> on_grid;
    for (const PackedRings& shape : packed)
        on_grid.push_back(shape.unpack());
    const auto buried = shapes_inside_others(packed, StopProbe{});
    ASSERT_TRUE(buried);
    EXPECT_EQ(*buried, shapes_inside_others(on_grid, StopProbe{}).value());
    EXPECT_GT(std::count(buried->begin(), buried->end(), 1), 100);

    const auto as_rings = polygon_union_rings(all, extent, StopProbe{});
    const auto as_packed = polygon_union_rings(packed, extent, StopProbe{});
    ASSERT_TRUE(as_rings && *as_rings && as_packed && *as_packed);
    ASSERT_GT((*as_rings)->size(), 50u);
    EXPECT_EQ(**as_packed, **as_rings);
}

TEST(PolygonBooleans, SharedEdgeUnionCoversWhatThePlainUnionCovers)
{
    // Opposite edges cancel before the engine runs; whatever the rings, the
    // covered area and its rings stay those of the plain union.
    struct Case {
        const char* name;
        std::vector<Polyline> rings;
        FillRule rule;
        std::size_t polygons, holes;
        double area;
    };
    std::vector<Polyline> grid, frame;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            grid.push_back(square(x, y, 1));
            if (x != 1 || y != 1)
                frame.push_back(square(x, y, 1));
        }
    const std::vector<Case> cases = {
        {"tiles", grid, FillRule::NonZero, 1, 0, 9},
        {"tiles round an empty middle", frame, FillRule::NonZero, 1, 1, 8},
        {"tiles meeting at a corner", {square(0, 0, 1), square(1, 1, 1)}, FillRule::NonZero, 2, 0, 2},
        {"an edge split on one side only", {{{0, 0}, {2, 0}, {2, 1}, {0, 1}}, square(0, 1, 1), square(1, 1, 1)},
         FillRule::NonZero, 1, 0, 4},
        {"overlapping squares", {square(0, 0, 2), square(1, 1, 2)}, FillRule::NonZero, 1, 0, 7},
        {"a hole ring and the island filling it",
         {square(0, 0, 3), reversed(square(1, 1, 1)), square(1, 1, 1)}, FillRule::NonZero, 1, 0, 9},
        {"a ring and its reverse", {square(0, 0, 2), reversed(square(0, 0, 2))}, FillRule::EvenOdd, 0, 0, 0},
        {"the same ring twice", {square(0, 0, 2), square(0, 0, 2)}, FillRule::EvenOdd, 0, 0, 0},
        {"the same ring twice, nonzero", {square(0, 0, 2), square(0, 0, 2)}, FillRule::NonZero, 1, 0, 4},
        {"a square beside a hole of another", {square(0, 0, 4), reversed(square(1, 1, 2)), square(4, 1, 1)},
         FillRule::NonZero, 1, 1, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plain = polygon_union(c.rings, c.rule);
        const auto shared = polygon_union_shared_edges(c.rings, c.rule);
        ASSERT_TRUE(plain && shared);
        expect_well_formed(*shared);
        std::size_t holes = 0;
        for (const Polygon& polygon : *shared)
            holes += polygon.size() - 1;
        EXPECT_EQ(shared->size(), c.polygons);
        EXPECT_EQ(holes, c.holes);
        EXPECT_NEAR(signed_area(*shared), c.area, 1e-9);
        EXPECT_NEAR(signed_area(*plain), c.area, 1e-9);
    }
    // A fixed extent puts separate results on one grid: the two halves of a
    // square cut at a third meet point for point and unite into one square.
    const Polyline left{{0, 0}, {1.0 / 3, 0}, {1.0 / 3, 1}, {0, 1}};
    const Polyline right{{1.0 / 3, 0}, {700, 0}, {700, 1}, {1.0 / 3, 1}};
    const auto a = polygon_union_on_grid({left}, FillRule::NonZero, 700);
    const auto b = polygon_union_on_grid({right}, FillRule::NonZero, 700);
    ASSERT_TRUE(a && b);
    std::vector<Polyline> both = rings_of(*a);
    both.push_back(rings_of(*b).front());
    const auto whole = polygon_union_shared_edges(both, FillRule::NonZero, 700);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->size(), 1u);
    EXPECT_EQ(whole->front().size(), 1u);
    EXPECT_NEAR(signed_area(*whole), 700, 1e-6);
}

TEST(PolygonBooleans, SharedEdgeUnionStopsAtAnyCheck)
{
    // 200 x 150 tiles with two left out: edges enough for many blocks, worked
    // on the workers. A stop at any check gives nothing; never stopped, the
    // result is the one made without asking.
    std::vector<Polyline> tiles;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x)
            if (!(x == 20 && y == 30) && !(x == 150 && y == 100))
                tiles.push_back(square(x, y, 1));
    const auto plain = polygon_union_shared_edges(tiles, FillRule::NonZero);
    ASSERT_TRUE(plain);
    expect_well_formed(*plain);
    ASSERT_EQ(plain->size(), 1u);
    EXPECT_EQ(plain->front().size(), 3u);
    EXPECT_NEAR(signed_area(*plain), 29998, 1e-9);

    std::atomic<int> asked{0};
    const auto never = polygon_union_shared_edges(tiles, FillRule::NonZero, 0.0, [&] {
        ++asked;
        return false;
    });
    ASSERT_TRUE(never && *never);
    EXPECT_EQ(**never, *plain);
    const int checks = asked;
    ASSERT_GT(checks, 8);
    for (int at : {1, 2, checks / 3, checks / 2, checks - 1, checks}) {
        std::atomic<int> count{0};
        const auto stopped = polygon_union_shared_edges(tiles, FillRule::NonZero, 0.0, [&] { return ++count >= at; });
        ASSERT_TRUE(stopped);
        EXPECT_FALSE(*stopped) << "stopped at check " << at << " of " << checks;
    }
}
