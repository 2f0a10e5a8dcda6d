// Cut-line smoothing: corners stay, curves keep their size, short lines stay as they are.
#include <gtest/gtest.h>

#include <cmath>

#include "cut_test_support.h"
#include "tracer/fit.h"

namespace tracer {
namespace {

using namespace tracer::testing;

TEST(SmoothCutPath, LeavesPathsItCannotSmoothUnchanged)
{
    const ScenePath square = polygon_path(rect(0, 0, 40, 40));
    EXPECT_EQ(smooth_cut_path(square, 0, 55), square);
    EXPECT_EQ(smooth_cut_path(square, -1, 55), square);
    // 3 mm smoothing needs 18 mm of line: a round line of 16 mm is left alone, one of
    // 20 mm is smoothed (and refitted).
    const double d = 3 * kPxPerMm;
    const auto round_line = [](double length_mm) {
        return polygon_path(circle_points({0, 0}, length_mm * kPxPerMm / (2 * std::numbers::pi), 200));
    };
    EXPECT_EQ(smooth_cut_path(round_line(16), d, 55), round_line(16));
    EXPECT_NE(smooth_cut_path(round_line(20), d, 55), round_line(20));
    // Fewer than 12 samples.
    const ScenePath tiny = polygon_path(rect(0, 0, 1, 1.5));
    EXPECT_EQ(smooth_cut_path(tiny, 0.1, 55), tiny);
}

TEST(SmoothCutPath, CircleKeepsItsRadius)
{
    // A jagged circle: radius 100 with a 1 px ripple.
    std::vector<Point> pts;
    for (int i = 0; i < 720; ++i) {
        const double a = 2 * std::numbers::pi * i / 720;
        const double r = 100 + (i % 2 ? 0.5 : -0.5);
        pts.push_back({200 + r * std::cos(a), 200 + r * std::sin(a)});
    }
    const ScenePath out = smooth_cut_path(polygon_path(pts), 8, 55);
    const Polyline f = flatten_path(out, 0.01);
    double lo = 1e9, hi = 0;
    for (const Point& p : f) {
        const double r = std::hypot(p.x - 200, p.y - 200);
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
    // One Gaussian pass of sigma 8 would pull it in by about sigma^2 / 2r = 0.32 px; the
    // compensated result stays within the refit tolerance (0.04) and the ripple is gone.
    EXPECT_GT(lo, 99.95);
    EXPECT_LT(hi, 100.05);
}

TEST(SmoothCutPath, SquareKeepsCornersAndStraightSides)
{
    // Sides of 100 px, a multiple of the 1 px sample spacing, so each corner is a sample.
    const ScenePath out = smooth_cut_path(polygon_path(rect(10, 10, 100, 100)), 6, 55);
    const Point corners[4] = {{10, 10}, {110, 10}, {110, 110}, {10, 110}};
    for (const Point& c : corners) {
        bool found = c == out.start;
        for (const PathSegment& s : out.segments)
            found = found || (std::fabs(s.end().x - c.x) < 1e-9 && std::fabs(s.end().y - c.y) < 1e-9);
        EXPECT_TRUE(found) << c.x << "," << c.y;
    }
    for (const Point& p : flatten_path(out, 0.01)) {
        const double off = std::min({std::fabs(p.x - 10), std::fabs(p.x - 110), std::fabs(p.y - 10),
                                     std::fabs(p.y - 110)});
        EXPECT_LT(off, 0.05) << p.x << "," << p.y;
    }
}

TEST(SmoothCutPath, ShallowBendIsRoundedOff)
{
    // A long thin shape whose top has a 30 degree bend at (150, 0): below the corner
    // angle, so the point at the bend moves.
    const double rise = 150 * std::tan(30 * std::numbers::pi / 180);
    const std::vector<Point> pts{{0, 0}, {150, 0}, {300, rise}, {300, rise + 60}, {0, 60}};
    const ScenePath out = smooth_cut_path(polygon_path(pts), 8, 55);
    double nearest = 1e9;
    for (const Point& p : flatten_path(out, 0.01))
        nearest = std::min(nearest, std::hypot(p.x - 150, p.y));
    EXPECT_GT(nearest, 0.5);
    // The corner of 74 degrees at (0, 60) stays sharp: the line still passes within one
    // sample spacing (8 / 6 px) of it.
    double corner = 1e9;
    for (const Point& p : flatten_path(out, 0.01))
        corner = std::min(corner, std::hypot(p.x, p.y - 60));
    EXPECT_LT(corner, 8.0 / 6.0);
}

} // namespace
} // namespace tracer
