// The area of a long stroke, worked out in pieces: it must be the area the
// whole line covers, every joint and end included once, and the stop must
// reach it while it runs.
#include "ring_checks.h"
#include "tracer/polygon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace tracer;
using J = StrokeStyle::Join;
using C = StrokeStyle::Cap;

double area_of(const PolygonSet& set) { return signed_area(set); }

// A square wave of `teeth` teeth, `side` px per segment: every turn a right
// angle, no two parts of the line nearer than `side`. Closed, it comes back
// along a straight bottom edge.
Polyline square_wave(int teeth, double side, bool closed)
{
    Polyline line{{0, 0}};
    double x = 0;
    for (int i = 0; i < teeth; ++i) {
        line.push_back({x, -side});
        line.push_back({x + side, -side});
        line.push_back({x + side, 0});
        line.push_back({x + 2 * side, 0});
        x += 2 * side;
    }
    if (closed) {
        line.push_back({x, side});
        line.push_back({0, side});
    }
    return line;
}

TEST(LongStroke, AreaInPiecesIsTheWholeLinesArea)
{
    constexpr double side = 10, width = 2;
    StrokeStyle base;
    base.arc_tolerance = 0.001;
    struct Case {
        const char* name;
        J join;
        C cap;
        bool closed;
    };
    const Case cases[] = {
        {"round joins and ends", J::Round, C::Round, false},
        {"mitred, butt ends", J::Miter, C::Butt, false},
        {"bevelled, square ends", J::Bevel, C::Square, false},
        {"mitred, round ends", J::Miter, C::Round, false},
        {"closed and rounded", J::Round, C::Butt, true},
        {"closed and mitred", J::Miter, C::Square, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StrokeStyle style = base;
        style.join = c.join;
        style.cap = c.cap;
        // What one right-angled joint and one end add, measured on lines short
        // enough for one run of the engine.
        const double joint = area_of(*stroke_area({{{0, 0}, {side, 0}, {side, side}}}, {false}, width,
                                                  StrokeStyle{c.join, C::Butt, style.miter_limit, 0.001})) -
                             2 * side * width;
        const double end = (area_of(*stroke_area({{{0, 0}, {side, 0}}}, {false}, width, style)) - side * width) / 2;

        const Polyline line = square_wave(300, side, c.closed); // 1200 segments or more: many pieces
        double length = 0;
        const std::size_t n = line.size();
        for (std::size_t i = 0; i + 1 < n + (c.closed ? 1 : 0); ++i) {
            const Point a = line[i], b = line[(i + 1) % n];
            length += std::hypot(b.x - a.x, b.y - a.y);
        }
        // Every point turns a right angle but the ends, and the start of the
        // closed wave, which its way back meets straight on.
        const double joints = c.closed ? double(n - 1) : double(n - 2);
        const double expected = length * width + joints * joint + (c.closed ? 0 : 2 * end);

        const auto area = stroke_area({line}, {c.closed}, width, style);
        ASSERT_TRUE(area) << area.error().message;
        EXPECT_NEAR(area_of(*area), expected, 0.05);
        // Its rings alone cover the same.
        const auto rings = stroke_rings({line}, {c.closed}, width, style, 0, StopProbe{});
        ASSERT_TRUE(rings && *rings);
        double ring_area = 0;
        for (const Polyline& ring : **rings)
            ring_area += signed_ring_area(ring);
        EXPECT_NEAR(ring_area, expected, 0.05);
    }
}

// A line that wanders over a small square and crosses itself everywhere.
Polyline scribble(std::size_t segments)
{
    Polyline line{{300, 300}};
    std::uint64_t state = 7;
    const auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) / double(1ull << 53) * 6 - 3;
    };
    for (std::size_t i = 0; i < segments; ++i) {
        Point p{line.back().x + next(), line.back().y + next()};
        p.x = std::clamp(p.x, 10.0, 590.0);
        p.y = std::clamp(p.y, 10.0, 590.0);
        line.push_back(p);
    }
    return line;
}

TEST(LongStroke, TheStopReachesItWhileItRuns)
{
    const Polyline line = scribble(40'000);
    StrokeStyle style;
    std::atomic<int> asked{0};
    const auto counted = stroke_rings({line}, {false}, 1, style, 0, [&] { return ++asked, false; });
    ASSERT_TRUE(counted && *counted);
    // Asked for every piece at the least.
    EXPECT_GT(asked.load(), 100);

    std::atomic<int> before_yes{0};
    const auto stopped = stroke_rings({line}, {false}, 1, style, 0, [&] { return ++before_yes > 50; });
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(*stopped);
}

// A spiral whose turns lie a fifth of its width apart: the gap between them is
// one channel that winds in from the outside. Its pieces cross every tile many
// times; the union must leave the whole channel open: one ring, no hole (a hole
// would be a stretch of the gap filled on either side of it), and every point
// of the page covered exactly where the line reaches it.
TEST(LongStroke, ASpiralsGapStaysOpenAllTheWayIn)
{
    constexpr int kSegments = 50'000;
    constexpr double kWidth = 1.0;
    Polyline line{{533.33, 533.33}};
    for (int i = 1; i <= kSegments; ++i) {
        const double r = (20 + 360.0 * i / kSegments) * 4 / 3, a = i * 0.05;
        line.push_back({533.33 + r * std::cos(a), 533.33 + r * std::sin(a)});
    }
    StrokeStyle style;
    style.join = J::Round;
    style.cap = C::Butt;
    style.arc_tolerance = 0.01;
    const auto rings = stroke_rings({line}, {false}, kWidth, style, 0, StopProbe{});
    ASSERT_TRUE(rings) << rings.error().message;
    ASSERT_TRUE(*rings);
    std::size_t holes = 0;
    for (const Polyline& ring : **rings)
        holes += signed_ring_area(ring) < 0;
    EXPECT_EQ(holes, 0u);
    EXPECT_EQ((*rings)->size(), 1u);

    const auto winding = [&](Point q) {
        int w = 0;
        for (const Polyline& ring : **rings)
            for (std::size_t i = 0; i < ring.size(); ++i) {
                const Point a = ring[i], b = ring[(i + 1) % ring.size()];
                const double cross = (b.x - a.x) * (q.y - a.y) - (q.x - a.x) * (b.y - a.y);
                if (a.y <= q.y && b.y > q.y && cross > 0)
                    ++w;
                else if (a.y > q.y && b.y <= q.y && cross < 0)
                    --w;
            }
        return w;
    };
    const auto distance = [&](Point q) {
        return tracer::testing::distance_to_polyline(line, q);
    };
    // Points along a ray from the middle out: across every turn and every gap.
    int wrong = 0, checked = 0;
    for (double r = 30; r < 500; r += 0.1173) {
        const Point q{533.33 + r * 0.6, 533.33 + r * 0.8};
        const double d = distance(q);
        if (std::abs(d - kWidth / 2) < 0.01)
            continue; // on the edge, within the rounding of arcs
        ++checked;
        wrong += (winding(q) != 0) != (d < kWidth / 2);
    }
    EXPECT_GT(checked, 3000);
    EXPECT_EQ(wrong, 0);
}

} // namespace
