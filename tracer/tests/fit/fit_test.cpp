// Curve fitting: the fitting core, corner detection and the distance between a
// fitted path and the points it replaces, measured on the result.
#include <gtest/gtest.h>

#include <numbers>
#include <random>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "ring_checks.h"
#include "tracer/fit.h"

namespace tracer {
namespace {

double dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

double dist_to_segment(Point p, Point a, Point b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double l2 = dx * dx + dy * dy;
    const double t = l2 == 0 ? 0 : std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / l2, 0.0, 1.0);
    return dist(p, {a.x + t * dx, a.y + t * dy});
}

// The path as a dense polyline.
std::vector<Point> sample(const ScenePath& path, int per_segment = 200)
{
    std::vector<Point> out{path.start};
    Point from = path.start;
    for (const PathSegment& s : path.segments) {
        if (s.is_line()) {
            out.push_back(s.end());
        } else {
            const CubicSegment& c = s.as_cubic();
            for (int i = 1; i <= per_segment; ++i) {
                const double u = double(i) / per_segment, v = 1 - u;
                out.push_back({v * v * v * from.x + 3 * u * v * v * c.control1.x +
                                   3 * u * u * v * c.control2.x + u * u * u * c.end.x,
                               v * v * v * from.y + 3 * u * v * v * c.control1.y +
                                   3 * u * u * v * c.control2.y + u * u * u * c.end.y});
            }
        }
        from = s.end();
    }
    return out;
}

double dist_to_polyline(Point p, const std::vector<Point>& line, bool closed)
{
    double best = INFINITY;
    for (std::size_t i = 0; i + 1 < line.size(); ++i)
        best = std::min(best, dist_to_segment(p, line[i], line[i + 1]));
    if (closed && line.size() > 1)
        best = std::min(best, dist_to_segment(p, line.back(), line.front()));
    return best;
}

// Largest distance from any input point to the path, and from the path to the polyline.
struct Deviation {
    double points_to_path;
    double path_to_points;
};

Deviation deviation(const std::vector<Point>& points, const ScenePath& path, bool closed)
{
    const std::vector<Point> dense = sample(path);
    Deviation d{0, 0};
    for (const Point& p : points)
        d.points_to_path = std::max(d.points_to_path, dist_to_polyline(p, dense, false));
    for (const Point& p : dense)
        d.path_to_points = std::max(d.path_to_points, dist_to_polyline(p, points, closed));
    return d;
}

std::vector<Point> circle(Point c, double r, int n, double phase = 0.3)
{
    std::vector<Point> out;
    for (int i = 0; i < n; ++i) {
        const double a = phase + 2 * std::numbers::pi * i / n;
        out.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
    return out;
}

std::vector<Point> square_ring(double x0, double y0, double side, int per_side)
{
    std::vector<Point> out;
    const Point corners[4] = {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
    for (int s = 0; s < 4; ++s) {
        const Point a = corners[s], b = corners[(s + 1) % 4];
        for (int i = 0; i < per_side; ++i) {
            const double t = double(i) / per_side;
            out.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
        }
    }
    return out;
}

int count_cubics(const ScenePath& p)
{
    return static_cast<int>(std::count_if(p.segments.begin(), p.segments.end(),
                                          [](const PathSegment& s) { return s.is_cubic(); }));
}

// ---- smoothing ----

TEST(Smoothing, SmallInputsAndNoSigmaComeBackUnchanged)
{
    const std::vector<Point> two{{0, 0}, {5, 1}};
    const std::vector<Point> zig{{0, 0}, {1, 3}, {2, -3}, {3, 3}, {4, 0}};
    EXPECT_EQ(smooth_open_polyline(two, 2.0), two);
    EXPECT_EQ(smooth_closed_polyline(two, 2.0), two);
    EXPECT_EQ(smooth_open_polyline(zig, 0.0), zig);
    EXPECT_EQ(smooth_closed_polyline(zig, -1.0), zig);
}

TEST(Smoothing, OpenKeepsEndsAndStraightLinesExactly)
{
    // Point reflection through the ends extends a straight run straight, so evenly
    // spaced collinear points stay where they are.
    std::vector<Point> line;
    for (int i = 0; i < 30; ++i)
        line.push_back({2.0 * i + 1, -0.5 * i});
    const std::vector<Point> s = smooth_open_polyline(line, 1.5);
    ASSERT_EQ(s.size(), line.size());
    EXPECT_EQ(s.front(), line.front());
    EXPECT_EQ(s.back(), line.back());
    for (std::size_t i = 0; i < line.size(); ++i) {
        EXPECT_NEAR(s[i].x, line[i].x, 1e-9) << i;
        EXPECT_NEAR(s[i].y, line[i].y, 1e-9) << i;
    }
    // A zig-zag is flattened but its ends stay put.
    const std::vector<Point> zig{{0, 0}, {1, 3}, {2, -3}, {3, 3}, {4, -3}, {5, 0}};
    const std::vector<Point> z = smooth_open_polyline(zig, 1.0);
    EXPECT_EQ(z.front(), zig.front());
    EXPECT_EQ(z.back(), zig.back());
    for (std::size_t i = 1; i + 1 < z.size(); ++i)
        EXPECT_LT(std::fabs(z[i].y), 3.0) << i;
}

TEST(Smoothing, ClosedMovesEveryPointSymmetrically)
{
    // A regular polygon stays regular: every vertex moves inward by the same amount.
    const std::vector<Point> ring = circle({10, 10}, 5, 12, 0);
    const std::vector<Point> s = smooth_closed_polyline(ring, 1.0);
    ASSERT_EQ(s.size(), ring.size());
    const double r0 = dist(s[0], {10, 10});
    EXPECT_LT(r0, 5.0);
    for (const Point& p : s)
        EXPECT_NEAR(dist(p, {10, 10}), r0, 1e-9);
    // Wide kernels (radius beyond the ring size) wrap around rather than read outside.
    const std::vector<Point> tiny{{0, 0}, {1, 0}, {0, 1}};
    const std::vector<Point> wide = smooth_closed_polyline(tiny, 5.0);
    for (const Point& p : wide) {
        EXPECT_NEAR(p.x, 1.0 / 3, 0.05);
        EXPECT_NEAR(p.y, 1.0 / 3, 0.05);
    }
}

// ---- the span fitter ----

TEST(FitCubicSpan, TwoPointsGiveOneSegment)
{
    struct Case {
        Point t1, t2;
        bool line;
    };
    const Case cases[] = {
        {{1, 0}, {-1, 0}, true},  // tangents along the chord
        {{0, 0}, {0, 0}, true},   // no tangents
        {{0, 1}, {0, 1}, false},  // tangents across the chord
    };
    for (const Case& c : cases) {
        PathSegments out;
        fit_cubic_span(std::vector<Point>{{0, 0}, {9, 0}}, c.t1, c.t2, 0.5, 0.45, out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].is_line(), c.line);
        EXPECT_EQ(out[0].end(), (Point{9, 0}));
        if (!c.line) {
            // Control points one third of the chord along the tangents.
            EXPECT_EQ(out[0].as_cubic().control1, (Point{0, 3}));
            EXPECT_EQ(out[0].as_cubic().control2, (Point{9, 3}));
        }
    }
}

TEST(FitCubicSpan, CollinearPointsGiveOneLine)
{
    std::vector<Point> pts;
    for (int i = 0; i <= 20; ++i)
        pts.push_back({1.5 * i, 0.75 * i});
    PathSegments out;
    fit_cubic_span(pts, {0.8944271909999159, 0.4472135954999579},
                   {-0.8944271909999159, -0.4472135954999579}, 0.5, 0.45, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].is_line());
    EXPECT_EQ(out[0].end(), pts.back());
}

TEST(FitCubicSpan, ArcStaysWithinToleranceAndEndsOnItsLastPoint)
{
    // A half circle of radius 40 needs more than one cubic at 0.1 px.
    std::vector<Point> arc;
    for (int i = 0; i <= 120; ++i) {
        const double a = std::numbers::pi * i / 120;
        arc.push_back({40 * std::cos(a), 40 * std::sin(a)});
    }
    for (const double tol : {1.0, 0.1, 0.01}) {
        ScenePath path{{}, arc.front()};
        fit_cubic_span(arc, {0, 1}, {0, 1}, tol, 0.45, path.segments);
        EXPECT_EQ(path.segments.back().end(), arc.back());
        EXPECT_EQ(count_cubics(path), static_cast<int>(path.segments.size()));
        const Deviation d = deviation(arc, path, false);
        EXPECT_LE(d.points_to_path, tol) << tol;
        EXPECT_LE(d.path_to_points, tol + 0.02) << tol; // chords of the arc sag by 0.014
    }
}

TEST(FitCubicSpan, NegativeToleranceSplitsDownToPairs)
{
    const std::vector<Point> pts{{0, 0}, {1, 2}, {3, 3}, {6, 2}, {8, 0}};
    PathSegments out;
    fit_cubic_span(pts, {0, 1}, {0, 1}, -1.0, 0.45, out);
    ASSERT_EQ(out.size(), pts.size() - 1);
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i].end(), pts[i + 1]);
}

TEST(FitCubicSpan, LoopWithCoincidentEndsIsSplitUntilItFits)
{
    std::vector<Point> loop = circle({0, 0}, 10, 60, 0);
    loop.push_back(loop.front());
    ScenePath path{{}, loop.front()};
    fit_cubic_span(loop, {0, 1}, {0, -1}, 0.2, 0.45, path.segments);
    EXPECT_GE(path.segments.size(), 2u);
    EXPECT_EQ(path.segments.back().end(), loop.front());
    EXPECT_LE(deviation(loop, path, false).points_to_path, 0.2);
}

// A span winding round many times: splits at the worst point take a few
// points at a time off its end, and a span still many turns long was once
// taken as one cubic whatever its error.
TEST(FitCubicSpan, ASpanOfManyTurnsKeepsToTheTolerance)
{
    std::vector<Point> spiral;
    for (int i = 0; i <= 1'000; ++i) {
        const double a = 2 * std::numbers::pi * 10 * i / 1'000, r = 30 + 1.2 * a / (2 * std::numbers::pi);
        spiral.push_back({r * std::cos(a), r * std::sin(a)});
    }
    const auto towards = [](Point from, Point to) {
        const double d = dist(from, to);
        return Point{(to.x - from.x) / d, (to.y - from.y) / d};
    };
    const Point t1 = towards(spiral[0], spiral[1]), t2 = towards(spiral.back(), spiral[spiral.size() - 2]);
    for (const double tolerance : {0.04, 0.3}) {
        SCOPED_TRACE(tolerance);
        ScenePath path{{}, spiral.front()};
        fit_cubic_span(spiral, t1, t2, tolerance, tolerance, path.segments);
        EXPECT_EQ(path.segments.back().end(), spiral.back());
        const Deviation d = deviation(spiral, path, false);
        EXPECT_LE(d.points_to_path, tolerance + 1e-9);
        EXPECT_LE(d.path_to_points, tolerance + 0.05);
    }
}

// A long straight side with a faint kink (where it meets another shape's
// corner) was drawn as one bow just inside the tolerance, off both lines
// over their whole length; a gentle round as long stays one cubic.
TEST(FitCubicSpan, ALongSideWithAFaintKinkIsSplitAtIt)
{
    struct Case {
        double rise; // px the second line rises over its 300 px; 0: a round instead
        bool split;
    };
    const Case cases[] = {{1.5, true}, {2.5, true}, {-2.0, true}, {0.0, false}};
    const Point kink{600, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rise);
        std::vector<Point> pts;
        for (double x = 0; x <= 900; x += 0.7) {
            const double y = c.rise != 0.0 ? (x <= kink.x ? 0.0 : c.rise * (x - kink.x) / 300)
                                            : 4.0 * (x / 900) * (1 - x / 900); // a round 1 px deep
            pts.push_back({x, y});
        }
        const auto towards = [](Point from, Point to) {
            const double d = dist(from, to);
            return Point{(to.x - from.x) / d, (to.y - from.y) / d};
        };
        const Point t1 = towards(pts[0], pts[1]), t2 = towards(pts.back(), pts[pts.size() - 2]);
        ScenePath path{{}, pts.front()};
        fit_cubic_span(pts, t1, t2, 0.5, 0.45, path.segments);
        EXPECT_EQ(path.segments.back().end(), pts.back());
        EXPECT_LE(deviation(pts, path, false).points_to_path, 0.5 + 1e-9);
        double nearest = INFINITY;
        for (const PathSegment& s : path.segments)
            nearest = std::min(nearest, dist(s.end(), kink));
        if (c.split) {
            EXPECT_LT(nearest, 0.5);
            // Both lines are kept nearer than one bow across them was (0.44 px).
            EXPECT_LE(deviation(pts, path, false).points_to_path, 0.25);
        } else {
            EXPECT_EQ(path.segments.size(), 1u);
        }
    }
}

TEST(ReversePath, RunsTheSamePointsBackwards)
{
    const ScenePath p{{PathSegment::line({10, 0}), PathSegment::cubic({12, 1}, {13, 4}, {10, 6}),
                       PathSegment::line({0, 6})},
                      {0, 0}};
    const ScenePath r = reverse_path(p);
    const ScenePath expected{{PathSegment::line({10, 6}), PathSegment::cubic({13, 4}, {12, 1}, {10, 0}),
                              PathSegment::line({0, 0})},
                             {0, 6}};
    EXPECT_EQ(r, expected);
    EXPECT_EQ(reverse_path(r), p);
    const ScenePath empty{{}, {3, 4}};
    EXPECT_EQ(reverse_path(empty), empty);
}

// ---- rings: fit_curves_to_polyline ----

TEST(FitCurvesToPolyline, SquareKeepsFourCornersAsLines)
{
    const std::vector<Point> sq = square_ring(5, 7, 40, 20);
    const ScenePath p = fit_curves_to_polyline(sq, 20, 0.04);
    ASSERT_EQ(p.segments.size(), 4u);
    EXPECT_EQ(p.start, (Point{5, 7}));
    const Point corners[4] = {{45, 7}, {45, 47}, {5, 47}, {5, 7}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(p.segments[i].is_line());
        EXPECT_EQ(p.segments[i].end(), corners[i]);
    }
}

TEST(FitCurvesToPolyline, CircleGivesCubicsWithinTolerance)
{
    const std::vector<Point> c = circle({50, 50}, 30, 180);
    const ScenePath p = fit_curves_to_polyline(c, 20, 0.04);
    EXPECT_EQ(p.start, c.front()); // no corner: the ring starts at its first point
    EXPECT_EQ(count_cubics(p), static_cast<int>(p.segments.size()));
    EXPECT_EQ(p.segments.back().end(), p.start);
    const Deviation d = deviation(c, p, true);
    EXPECT_LE(d.points_to_path, 0.04);
    EXPECT_LE(d.path_to_points, 0.04 + 0.02);
}

TEST(FitCurvesToPolyline, CornersSharperThanTheAngleStaySharp)
{
    // Regular polygons turn by 360/n at every vertex: 30 degrees for 12, 15 for 24.
    struct Case {
        int sides;
        double corner_angle;
        bool corners_kept;
    };
    const Case cases[] = {{12, 20, true}, {24, 20, false}, {24, 10, true}, {6, 59, true}};
    for (const Case& c : cases) {
        const std::vector<Point> poly = circle({0, 0}, 50, c.sides, 0.1);
        const ScenePath p = fit_curves_to_polyline(poly, c.corner_angle, 0.04);
        if (c.corners_kept) {
            ASSERT_EQ(p.segments.size(), static_cast<std::size_t>(c.sides)) << c.sides;
            EXPECT_EQ(p.start, poly[0]);
            for (int i = 0; i < c.sides; ++i) {
                EXPECT_TRUE(p.segments[i].is_line());
                EXPECT_EQ(p.segments[i].end(), poly[(i + 1) % c.sides]);
            }
        } else {
            EXPECT_GT(count_cubics(p), 0) << c.sides;
        }
        EXPECT_LE(deviation(poly, p, true).points_to_path, 0.04) << c.sides;
    }
}

TEST(FitCurvesToPolyline, DegenerateAndRepeatedPoints)
{
    const ScenePath two = fit_curves_to_polyline(std::vector<Point>{{1, 1}, {4, 5}}, 20, 0.04);
    EXPECT_EQ(two, (ScenePath{{PathSegment::line({4, 5}), PathSegment::line({1, 1})}, {1, 1}}));
    const ScenePath none = fit_curves_to_polyline(std::vector<Point>{}, 20, 0.04);
    EXPECT_EQ(none, (ScenePath{{PathSegment::line({0, 0})}, {0, 0}}));
    // Duplicates collapse, so a "triangle" of one repeated point is a single point.
    const ScenePath one = fit_curves_to_polyline(std::vector<Point>{{2, 2}, {2, 2}, {2, 2}}, 20, 0.04);
    EXPECT_EQ(one, (ScenePath{{PathSegment::line({2, 2})}, {2, 2}}));

    // A closing point equal to the first gives the same path as without it.
    std::vector<Point> c = circle({0, 0}, 20, 90);
    const ScenePath open_form = fit_curves_to_polyline(c, 20, 0.04);
    c.push_back(c.front());
    EXPECT_EQ(fit_curves_to_polyline(c, 20, 0.04), open_form);
    std::vector<Point> sq = square_ring(0, 0, 10, 5);
    const ScenePath sq_open = fit_curves_to_polyline(sq, 20, 0.04);
    sq.insert(sq.begin() + 3, sq[3]);
    sq.push_back(sq.front());
    EXPECT_EQ(fit_curves_to_polyline(sq, 20, 0.04), sq_open);
}

TEST(FitCurvesToPolyline, SingleSharpVertexIsOneSpanFromItBackToIt)
{
    // A teardrop: a round body with one point.
    std::vector<Point> drop{{0, -40}};
    for (int i = 1; i < 60; ++i) {
        const double a = -std::numbers::pi / 2 + 2 * std::numbers::pi * i / 60;
        const double r = 20 * (1 - std::cos(std::numbers::pi * i / 60 * 2)) / 2 + 5;
        drop.push_back({r * std::cos(a), r * std::sin(a) + 5});
    }
    const ScenePath p = fit_curves_to_polyline(drop, 60, 0.04);
    EXPECT_EQ(p.start, drop[0]);
    EXPECT_EQ(p.segments.back().end(), drop[0]);
    EXPECT_GT(count_cubics(p), 0);
    EXPECT_LE(deviation(drop, p, true).points_to_path, 0.04);
}

// ---- traced boundaries: fit_cubic_curves ----

const FitSettings kTraced{1.0, 60.0, 5, 0.5, 0.45};

// The crack boundary of a filled w x h pixel block as a closed ring of unit steps.
std::vector<Point> block_boundary(int w, int h)
{
    std::vector<Point> out;
    for (int x = 0; x < w; ++x) out.push_back({double(x), 0});
    for (int y = 0; y < h; ++y) out.push_back({double(w), double(y)});
    for (int x = w; x > 0; --x) out.push_back({double(x), double(h)});
    for (int y = h; y > 0; --y) out.push_back({0, double(y)});
    return out;
}

TEST(FitCubicCurves, TooFewPoints)
{
    EXPECT_EQ(fit_cubic_curves({}, true, kTraced), (ScenePath{{PathSegment::line({0, 0})}, {0, 0}}));
    const std::vector<Point> one{{3, 4}};
    EXPECT_EQ(fit_cubic_curves(one, false, kTraced), (ScenePath{{PathSegment::line({3, 4})}, {3, 4}}));
    const std::vector<Point> two{{3, 4}, {7, 4}};
    EXPECT_EQ(fit_cubic_curves(two, false, kTraced), (ScenePath{{PathSegment::line({7, 4})}, {3, 4}}));
}

TEST(FitCubicCurves, PixelBlockGivesFourCornersAndFourLines)
{
    const std::vector<Point> ring = block_boundary(20, 12);
    const ScenePath p = fit_cubic_curves(ring, true, kTraced);
    ASSERT_EQ(p.segments.size(), 4u);
    EXPECT_EQ(p.start, (Point{0, 0}));
    const Point corners[4] = {{20, 0}, {20, 12}, {0, 12}, {0, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(p.segments[i].is_line());
        EXPECT_EQ(p.segments[i].end(), corners[i]);
    }
}

TEST(FitCubicCurves, RoundBoundaryIsTwoSmoothedHalves)
{
    const std::vector<Point> c = circle({30, 30}, 20, 120);
    const ScenePath p = fit_cubic_curves(c, true, kTraced);
    EXPECT_EQ(count_cubics(p), static_cast<int>(p.segments.size()));
    EXPECT_EQ(p.segments.back().end(), p.start);
    // The fit follows the smoothed points, which sit slightly inside the polygon.
    const std::vector<Point> s = smooth_closed_polyline(c, kTraced.smoothing);
    EXPECT_LE(deviation(s, p, true).points_to_path, kTraced.tolerance);
    EXPECT_LE(deviation(c, p, true).points_to_path, kTraced.tolerance + 0.05);
}

TEST(FitCubicCurves, AStrokeThinnerThanTheToleranceKeepsItsWidth)
{
    // The boundary of a stroke of small text 1 px wide and 9 px long, its
    // sides placed between the pixels a little inside it (the ink covers its
    // pixels four-fifths): both sides lie within the tolerance of the chord
    // between its end corners, and both were fitted to that chord, a path
    // with no area. A stroke as wide as the tolerance allows keeps its shape.
    const auto area = [](const std::vector<Point>& q) {
        double twice = 0.0;
        for (std::size_t i = 0; i < q.size(); ++i)
            twice += q[i].x * q[(i + 1) % q.size()].y - q[(i + 1) % q.size()].x * q[i].y;
        return std::abs(twice) / 2.0;
    };
    for (const double width : {0.7, 2.0}) {
        const double side = (1.0 - width) / 2.0, left = 0.5 - width / 2.0, right = 0.5 + width / 2.0;
        std::vector<Point> ring{{0.5, side}};
        for (int y = 0; y < 9; ++y)
            ring.push_back({left, y + 0.5});
        ring.push_back({0.5, 9.0 - side});
        for (int y = 8; y >= 0; --y)
            ring.push_back({right, y + 0.5});
        const ScenePath p = fit_cubic_curves(ring, true, kTraced);
        EXPECT_GT(area(sample(p)), 0.5 * area(ring)) << "width " << width;
    }
}

double signed_area(const std::vector<Point>& q)
{
    double twice = 0.0;
    for (std::size_t i = 0; i < q.size(); ++i)
        twice += q[i].x * q[(i + 1) % q.size()].y - q[(i + 1) % q.size()].x * q[i].y;
    return twice / 2.0;
}

// The boundary of a stem of small text across two pixel columns, 10 rows
// long, as the trace places it between pixels: the left column is covered
// three fifths, the right one nine tenths, so the sides lie at x = 0.4 and
// 1.9 and the two points of each end at the height of their pixel's cover.
// The corners come out on the ends, half a pixel inside the right side, and
// the right side lay within the line tolerance of the chord between them: it
// was drawn as that chord, and the stem lost a third of its area. A side
// that lies to one side of its chord all along is fitted, not straightened.
TEST(FitCubicCurves, AStemTwoPixelsWideKeepsItsWidth)
{
    const FitSettings thin{0.33, 22.0, 8, 0.33, 0.45};
    struct Case {
        const char* what;
        double left, right; // the sides
    };
    for (const Case c : {Case{"the right column nine tenths", 0.4, 1.9}, Case{"the left column nine tenths", 0.1, 1.6},
                         Case{"both columns full", 0.0, 2.0}}) {
        std::vector<Point> ring{{0.5, c.left}, {1.5, 2.0 - c.right}};
        for (int y = 0; y < 10; ++y)
            ring.push_back({c.right, y + 0.5});
        ring.push_back({1.5, 10.0 - (2.0 - c.right)});
        ring.push_back({0.5, 10.0 - c.left});
        for (int y = 9; y >= 0; --y)
            ring.push_back({c.left, y + 0.5});
        const ScenePath p = fit_cubic_curves(ring, true, thin);
        const double traced = std::abs(signed_area(sample(p))), placed = std::abs(signed_area(ring));
        // The curves round the cut corners out a little, as on any block.
        EXPECT_GT(traced, 0.9 * placed) << c.what;
        EXPECT_LT(traced, 1.2 * placed) << c.what;
    }
}

// A small letter's bowl: its points hold the ink of their pixels, and its
// outermost ones along x and y (the bowl's rightmost pixel, its lowest) are
// the ones a curve within the tolerance cut, a faint bowl's outer pixel
// losing a tenth of its ink. Held, the path reaches out to each, corner or
// none, and keeps to the tolerance everywhere else.
TEST(FitCubicCurves, HeldExtremesOfABowlStayOnThePath)
{
    FitSettings held{0.3, 60.0, 5, 0.1, 0.45};
    held.extreme_hold = 0.02;
    struct Case {
        const char* what;
        std::vector<Point> ring;
    };
    // The points of a ring of pixel sides round a bowl, each side's
    // midpoint moved to where the circle crosses it.
    const auto bowl = [](double cx, double cy, double r) {
        std::vector<Point> ring;
        for (int k = 0; k < 48; ++k) {
            const double a = 2 * std::numbers::pi * k / 48;
            const Point p{cx + r * std::cos(a), cy + r * std::sin(a)};
            const bool across = std::fabs(std::cos(a)) > std::fabs(std::sin(a));
            ring.push_back(across ? Point{p.x, std::floor(p.y) + 0.5} : Point{std::floor(p.x) + 0.5, p.y});
        }
        ring.erase(std::unique(ring.begin(), ring.end(), [](Point a, Point b) { return dist(a, b) < 1e-9; }), ring.end());
        return ring;
    };
    for (const Case& c : {Case{"a bowl of 3 px", bowl(5.3, 5.4, 3.1)}, Case{"a bowl of 2.5 px", bowl(5.6, 5.2, 2.6)},
                          Case{"a tall bowl", [&] {
                               std::vector<Point> r = bowl(5.3, 5.4, 3.1);
                               for (Point& p : r)
                                   p.y = 5.4 + 1.4 * (p.y - 5.4);
                               return r;
                           }()}}) {
        const ScenePath p = fit_cubic_curves(c.ring, true, held);
        const std::vector<Point> dense = sample(p);
        for (const Point way : {Point{1, 0}, Point{-1, 0}, Point{0, 1}, Point{0, -1}}) {
            const auto along = [&](Point q) { return q.x * way.x + q.y * way.y; };
            double points = -INFINITY, path = -INFINITY;
            for (const Point& q : c.ring)
                points = std::max(points, along(q));
            for (const Point& q : dense)
                path = std::max(path, along(q));
            EXPECT_GE(path, points - held.extreme_hold) << c.what << " along " << way.x << ", " << way.y;
        }
        // A held peak goes out by at most a tenth more than the tolerance.
        EXPECT_LE(deviation(c.ring, p, true).points_to_path, held.tolerance + 0.1 + 1e-9) << c.what;
    }
}

// The part of a closed polyline's area above y = h.
double area_above(const std::vector<Point>& ring, double h)
{
    std::vector<Point> clipped;
    for (std::size_t k = 0; k < ring.size(); ++k) {
        const Point a = ring[k], b = ring[(k + 1) % ring.size()];
        if (a.y <= h)
            clipped.push_back(a);
        if ((a.y <= h) != (b.y <= h))
            clipped.push_back({a.x + (h - a.y) / (b.y - a.y) * (b.x - a.x), h});
    }
    return std::abs(signed_area(clipped));
}

// A letter's stroke one pixel wide ends on a broad shape's outline, as the
// trace places it between pixels: its column is covered seven tenths (the
// sides at x = 5.2 and 5.9) and its top pixel eight tenths down. The turn
// over the end pixel was found as one corner on the middle of the end, and
// each side ran back from there to its own line: the tip pixel kept half its
// ink. The end keeps its two corners, and the top rows their area.
TEST(FitCubicCurves, TheTipOfAStrokeOnePixelWideKeepsItsEnd)
{
    struct Case {
        const char* what;
        FitSettings settings;
    };
    for (const Case& c : {Case{"a thin chain's settings", {0.33, 22.0, 8, 0.33, 0.45}},
                          Case{"a crisp picture's settings", {1.0, 22.0, 8, 0.5, 0.45}},
                          Case{"a narrow corner window", {0.5, 22.0, 5, 0.4, 0.45}}}) {
        for (const bool backwards : {false, true}) {
            std::vector<Point> ring{{5.5, 0.2}};
            for (int y = 0; y < 10; ++y)
                ring.push_back({5.9, y + 0.5});
            for (int x = 6; x < 11; ++x)
                ring.push_back({x + 0.5, 10.0});
            for (int y = 10; y < 16; ++y)
                ring.push_back({11.0, y + 0.5});
            for (int x = 10; x >= 0; --x)
                ring.push_back({x + 0.5, 16.0});
            for (int y = 15; y >= 10; --y)
                ring.push_back({0.0, y + 0.5});
            for (int x = 0; x < 5; ++x)
                ring.push_back({x + 0.5, 10.0});
            for (int y = 9; y >= 0; --y)
                ring.push_back({5.2, y + 0.5});
            if (backwards)
                std::reverse(ring.begin(), ring.end());
            const ScenePath p = fit_cubic_curves(ring, true, c.settings);
            std::vector<Point> drawn = sample(p);
            drawn.pop_back();
            const std::string what = std::string(c.what) + (backwards ? ", backwards" : "");
            EXPECT_FALSE(testing::crosses_itself(drawn)) << what;
            // The top pixel and the one under it: 0.7 x 1.8 placed.
            EXPECT_GT(area_above(drawn, 2.0), 0.85 * area_above(ring, 2.0)) << what;
            EXPECT_LT(area_above(drawn, 2.0), 1.15 * area_above(ring, 2.0)) << what;
        }
    }
}

// A steep line under a pixel wide runs from its end to a junction with
// another colour, as the trace places it between pixels: its sides 0.64 px
// apart, each drifting across as it leans and stepping to the next column,
// and its end pixel covered only three quarters down, so the sides there lie
// a little nearer each other. That end was kept a point, and each side ran
// from it as one chord to the junction, within the tolerance of its points:
// the line was drawn as a wedge, next to nothing over its first rows. Its
// end stays square, and its first rows keep their area.
TEST(FitCubicCurves, AThinLinesPartlyCoveredEndStaysSquare)
{
    const FitSettings thin{0.3, 22.0, 5, 0.2325, 0.45, false, 0.0, 20.0};
    // Across the line, from its left side: flat down to `from`, then drifting.
    const auto side = [](double y, double from) { return std::max(0.0, 0.0146 * (y - from)); };
    for (const bool backwards : {false, true}) {
        std::vector<Point> chain{{6.12, 80.0}};
        for (int y = 79; y > 45; --y)
            chain.push_back({6.18, y + 0.5});
        chain.push_back({5.5, 44.58});
        for (int y = 43; y > 0; --y)
            chain.push_back({5.18 + side(y + 0.5, 8.5), y + 0.5});
        chain.push_back({5.24, 0.5});
        chain.push_back({5.5, 0.24});
        chain.push_back({5.76, 0.5});
        for (int y = 1; y < 30; ++y)
            chain.push_back({5.82, y + 0.5});
        chain.push_back({6.5, 30.39});
        for (int y = 30; y < 80; ++y)
            chain.push_back({std::min(6.82, 6.31 + side(y + 0.5, 30.5)), y + 0.5});
        chain.push_back({7.04, 80.0});
        if (backwards)
            std::reverse(chain.begin(), chain.end());
        const ScenePath p = fit_cubic_curves(chain, false, thin);
        const std::vector<Point> drawn = sample(p);
        const std::string what = backwards ? "backwards" : "forwards";
        EXPECT_FALSE(testing::crosses_itself(drawn)) << what;
        EXPECT_GT(area_above(drawn, 12.0), 0.85 * area_above(chain, 12.0)) << what;
        EXPECT_LT(area_above(drawn, 12.0), 1.15 * area_above(chain, 12.0)) << what;
    }
}

// The dot of an i joined to its stem by a light neck, across two pixel
// columns, as the trace places it between pixels: the dot row covered about
// half and four fifths, two neck rows a quarter and two fifths, the stem
// three fifths and nine tenths. The ends' pixels are cut at a slant, so the
// one corner found on each end lay on the middle of the darker pixel's end,
// and from there the darker side, neck and all, passed as one straight line
// half a pixel inside the stem: the column lost half its ink and the dot
// with it. The end's corners go where its sides meet it, as for an end one
// pixel wide, and the side is fitted along its points.
TEST(FitCubicCurves, TheDotOfAnIOverALightNeckKeepsItsSides)
{
    const FitSettings thin{0.33, 22.0, 8, 0.33, 0.45};
    struct Row {
        double left, right; // the cover of the row's two pixels
    };
    std::vector<Row> rows{{0.52, 0.81}, {0.25, 0.41}, {0.17, 0.25}};
    for (int y = 3; y < 10; ++y)
        rows.push_back({0.61, 0.93});
    for (const bool mirrored : {false, true})
        for (const bool backwards : {false, true}) {
            std::vector<Point> ring{{0.5, 1.0 - rows[0].left}, {1.5, 1.0 - rows[0].right}};
            for (std::size_t y = 0; y < rows.size(); ++y)
                ring.push_back({1.0 + rows[y].right, double(y) + 0.5});
            ring.push_back({1.5, double(rows.size()) - 1.0 + rows.back().right});
            ring.push_back({0.5, double(rows.size()) - 1.0 + rows.back().left});
            for (std::size_t y = rows.size(); y-- > 0;)
                ring.push_back({1.0 - rows[y].left, double(y) + 0.5});
            if (mirrored) {
                for (Point& q : ring)
                    q.x = 2.0 - q.x;
                std::reverse(ring.begin(), ring.end());
            }
            if (backwards)
                std::reverse(ring.begin(), ring.end());
            const ScenePath p = fit_cubic_curves(ring, true, thin);
            std::vector<Point> drawn = sample(p);
            drawn.pop_back();
            const std::string what = std::string(mirrored ? "the dark column left" : "the dark column right") +
                                     (backwards ? ", backwards" : "");
            EXPECT_FALSE(testing::crosses_itself(drawn)) << what;
            const double traced = std::abs(signed_area(drawn)), placed = std::abs(signed_area(ring));
            EXPECT_GT(traced, 0.9 * placed) << what;
            EXPECT_LT(traced, 1.2 * placed) << what;
            // The dot's row.
            EXPECT_GT(area_above(drawn, 1.0), 0.8 * area_above(ring, 1.0)) << what;
            EXPECT_LT(area_above(drawn, 1.0), 1.25 * area_above(ring, 1.0)) << what;
        }
}

TEST(FitCubicCurves, TheRingOfADotIsFittedRoundNotTwisted)
{
    // A dot of small text: the midpoints of the sides of one to three pixels,
    // fitted as the trace fits a ring this small (little smoothing, a tight
    // tolerance, no corners in so few points). Each half of the ring leaves
    // its ends along the ring's own way round, so the path keeps to one side
    // of itself and holds about the ring's area.
    const FitSettings dot{0.3, 22.0, 5, 0.15, 0.45};
    struct Case {
        const char* what;
        std::vector<Point> ring;
    };
    const std::vector<Case> cases{
        {"one pixel", {{10.5, 10}, {11, 10.5}, {10.5, 11}, {10, 10.5}}},
        {"one pixel placed off its sides", {{10.5, 10.2}, {10.9, 10.5}, {10.5, 10.7}, {10.1, 10.5}}},
        {"five points", circle({10, 10}, 0.6, 5)},
        {"two pixels side by side", {{10.5, 10}, {11.5, 10}, {12, 10.5}, {11.5, 11}, {10.5, 11}, {10, 10.5}}},
        {"two pixels, one above the other", {{10.5, 10}, {11, 10.5}, {11, 11.5}, {10.5, 12}, {10, 11.5}, {10, 10.5}}},
        {"seven points", circle({10, 10}, 1.0, 7)},
        {"a square of 2 x 2", {{10.5, 10}, {11.5, 10}, {12, 10.5}, {12, 11.5}, {11.5, 12}, {10.5, 12}, {10, 11.5}, {10, 10.5}}},
        {"three pixels in a row", {{10.5, 10}, {11.5, 10}, {12.5, 10}, {13, 10.5}, {12.5, 11}, {11.5, 11}, {10.5, 11}, {10, 10.5}}},
    };
    for (const Case& c : cases)
        for (const bool backwards : {false, true}) {
            std::vector<Point> ring = c.ring;
            if (backwards)
                std::reverse(ring.begin(), ring.end());
            const ScenePath p = fit_cubic_curves(ring, true, dot);
            std::vector<Point> drawn = sample(p, 64);
            drawn.pop_back(); // the start again
            const double want = signed_area(ring), got = signed_area(drawn);
            EXPECT_FALSE(testing::crosses_itself(drawn)) << c.what << (backwards ? ", backwards" : "");
            EXPECT_GT(got / want, 0.9) << c.what << (backwards ? ", backwards" : "");
            EXPECT_LT(got / want, 1.7) << c.what << (backwards ? ", backwards" : "");
        }
}

// A ring of a few points (a dot of small text) is fitted by cubics that meet
// every point within the tolerance; they once swung out between the points,
// 0.4 px beyond the ring on both sides of a three-pixel dot, so its ink was
// drawn on the ground beside it. The curves keep near the ring between its
// points too.
TEST(FitCubicCurves, TheRingOfADotKeepsNearItsPointsBetweenThem)
{
    const FitSettings dot{0.3, 22.0, 5, 0.15, 0.45};
    // A pixel's sides move in by half of what it misses of full cover.
    const auto in = [](double cover) { return (1.0 - cover) / 2.0; };
    struct Case {
        const char* what;
        std::vector<Point> ring;
    };
    const std::vector<Case> cases{
        {"an L of three pixels, its corner darkest",
         {{0.5, in(0.59)}, {1.5, in(0.30)}, {2.0 - in(0.30), 0.5}, {1.5, 1.0 - in(0.30)}, {1.0 - in(0.31), 1.5},
          {0.5, 2.0 - in(0.31)}, {in(0.31), 1.5}, {in(0.59), 0.5}}},
        {"an L of three pixels of full cover",
         {{0.5, 0}, {1.5, 0}, {2, 0.5}, {1.5, 1}, {1, 1.5}, {0.5, 2}, {0, 1.5}, {0, 0.5}}},
        {"a square of 2 x 2, one pixel darker",
         {{0.5, in(0.7)}, {1.5, in(0.4)}, {2.0 - in(0.4), 0.5}, {2.0 - in(0.35), 1.5}, {1.5, 2.0 - in(0.35)},
          {0.5, 2.0 - in(0.4)}, {in(0.4), 1.5}, {in(0.7), 0.5}}},
        {"three pixels in a row, the middle darkest",
         {{0.5, in(0.3)}, {1.5, in(0.6)}, {2.5, in(0.3)}, {3.0 - in(0.3), 0.5}, {2.5, 1.0 - in(0.3)},
          {1.5, 1.0 - in(0.6)}, {0.5, 1.0 - in(0.3)}, {in(0.3), 0.5}}},
        {"eight points round", circle({1, 1}, 0.8, 8)},
    };
    for (const Case& c : cases)
        for (const bool backwards : {false, true}) {
            const std::string what = std::string(c.what) + (backwards ? ", backwards" : "");
            std::vector<Point> ring = c.ring;
            if (backwards)
                std::reverse(ring.begin(), ring.end());
            const ScenePath p = fit_cubic_curves(ring, true, dot);
            const Deviation d = deviation(ring, p, true);
            EXPECT_LE(d.points_to_path, dot.tolerance + 0.01) << what;
            // Round the ring the curve passes outside the lines between its
            // points, but by no more than the tolerance over again.
            EXPECT_LE(d.path_to_points, 2.0 * dot.tolerance) << what;
            std::vector<Point> drawn = sample(p, 64);
            drawn.pop_back();
            EXPECT_FALSE(testing::crosses_itself(drawn)) << what;
        }
}

// The largest turn, in degrees, from one segment of the path into the next.
double sharpest_joint(const ScenePath& path)
{
    double most = 0.0;
    Point from = path.start;
    std::optional<Point> incoming;
    for (const PathSegment& s : path.segments) {
        Point first = s.end(), last = from;
        if (s.is_cubic()) {
            const CubicSegment& c = s.as_cubic();
            first = dist(c.control1, from) > 1e-9 ? c.control1 : c.control2;
            last = dist(c.control2, c.end) > 1e-9 ? c.control2 : c.control1;
        }
        const Point out{first.x - from.x, first.y - from.y};
        if (incoming && std::hypot(out.x, out.y) > 1e-9 && std::hypot(incoming->x, incoming->y) > 1e-9) {
            const double turn = std::atan2(incoming->x * out.y - incoming->y * out.x,
                                           incoming->x * out.x + incoming->y * out.y);
            most = std::max(most, std::fabs(turn) * 180.0 / std::numbers::pi);
        }
        incoming = Point{s.end().x - last.x, s.end().y - last.y};
        from = s.end();
    }
    return most;
}

TEST(FitCubicCurves, OpenBoundaryCornersNearTheEndsAreKeptWhereTheirSideRunsStraightToIt)
{
    // An L whose chain starts a few points up a straight side before its
    // first corner (a band's corner beside the junction with a third
    // colour): both corners stay on the path.
    for (const int lead : {2, 3, 4}) {
        SCOPED_TRACE(lead);
        std::vector<Point> pts;
        for (int y = lead; y > 0; --y) pts.push_back({0, double(y)});
        for (int x = 0; x <= 20; ++x) pts.push_back({double(x), 0});
        for (int y = 1; y <= 20; ++y) pts.push_back({20, double(y)});
        const ScenePath p = fit_cubic_curves(pts, false, kTraced);
        EXPECT_EQ(p.start, pts.front());
        EXPECT_EQ(p.segments.back().end(), pts.back());
        const auto has_end = [&](Point q) {
            return std::any_of(p.segments.begin(), p.segments.end(),
                               [&](const PathSegment& s) { return s.end() == q; });
        };
        EXPECT_TRUE(has_end({20, 0}));
        EXPECT_TRUE(has_end({0, 0}));
    }

    // Fewer than 2k + 1 points: no corner at all, one span.
    std::vector<Point> short_l{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 4}};
    const ScenePath q = fit_cubic_curves(short_l, false, kTraced);
    EXPECT_EQ(q.start, short_l.front());
    EXPECT_EQ(q.segments.back().end(), short_l.back());
    for (const PathSegment& s : q.segments)
        EXPECT_NE(s.end(), (Point{4, 0}));
}

TEST(FitCubicCurves, AChainThatMerelyRunsIntoAJunctionGetsNoCornerBesideIt)
{
    FitSettings s = kTraced;
    s.corner_angle = 22.0;
    // A round of radius 15 a pixel a point, open at both ends.
    std::vector<Point> arc;
    for (int j = 0; j <= 40; ++j) {
        const double t = double(j) / 15.0;
        arc.push_back({15.0 * std::cos(t), 15.0 * std::sin(t)});
    }
    const ScenePath round = fit_cubic_curves(arc, false, s);
    EXPECT_EQ(round.start, arc.front());
    EXPECT_EQ(round.segments.back().end(), arc.back());
    EXPECT_LT(sharpest_joint(round), 30.0);

    // Chains of a traced picture whose junction lies on a pixel corner, the
    // chain turning round it within a point or two: the first points do not
    // run in line to the junction, and the turn is the junction's, not a
    // corner of the side a few points further in (from `past` on; the end
    // of a run in line with the junction may be one).
    const struct {
        const char* name;
        std::vector<Point> start;
        std::size_t past;
    } cases[] = {
        {"round a pixel corner", {{162.0, 54.0}, {161.5, 54.0}, {161.0, 54.5}, {161.0, 55.5}}, 2},
        {"back across a step",
         {{176.0, 58.0}, {175.5, 58.0}, {174.5, 58.0}, {174.0, 58.5}, {174.5, 59.0}, {175.0, 59.5}},
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Point> pts = c.start;
        const Point last = pts.back();
        for (int j = 1; j <= 20; ++j) pts.push_back({last.x, last.y + j});
        const ScenePath p = fit_cubic_curves(pts, false, s);
        EXPECT_EQ(p.start, pts.front());
        EXPECT_EQ(p.segments.back().end(), pts.back());
        for (std::size_t i = 0; i + 1 < p.segments.size(); ++i)
            for (std::size_t k = c.past; k < c.start.size(); ++k)
                EXPECT_NE(p.segments[i].end(), pts[k]) << k;
    }
}

TEST(FitCubicCurves, BevelledCornerYieldsOneCorner)
{
    // A bevelled corner: two sharp vertices close together; non-maximum suppression
    // keeps only one of them.
    std::vector<Point> pts;
    for (int x = 0; x <= 20; ++x) pts.push_back({double(x), 0});
    pts.push_back({21, 1});
    for (int y = 2; y <= 21; ++y) pts.push_back({21, double(y)}); // mirror image of the first arm
    FitSettings s = kTraced;
    s.corner_angle = 30;
    const ScenePath p = fit_cubic_curves(pts, false, s);
    int corner_ends = 0;
    for (std::size_t i = 0; i + 1 < p.segments.size(); ++i) {
        const Point e = p.segments[i].end();
        if (e == Point{20, 0} || e == Point{21, 1} || e == Point{21, 2})
            ++corner_ends;
    }
    EXPECT_EQ(corner_ends, 1);
}

TEST(FitCubicCurves, AStraightRunOfABlurredEdgeKeepsToItsLine)
{
    // Boundary points of a scan's blurred edge: a straight run and then a
    // bend, with no corner between, the points scattered by a few hundredths
    // of a pixel. The fitted piece along the run took its end tangents from
    // the first few points, and over control arms tens of pixels long their
    // scatter bowed the run off its line while the cubic kept within the
    // tolerance.
    struct Case {
        const char* what;
        double run;    // px of straight edge before the bend
        double radius; // of the bend
        unsigned seed;
    };
    const FitSettings soft{1.5, 22.0, 7, 0.3, 0.45, true};
    for (const Case c : {Case{"a long run into a bend", 170.0, 12.0, 2}, Case{"a longer run into a wider bend", 200.0, 15.0, 5},
                         Case{"a shorter run", 150.0, 10.0, 6}, Case{"a long run into a wide bend", 250.0, 20.0, 8}}) {
        std::mt19937 scatter(c.seed);
        std::uniform_real_distribution<double> off(-0.05, 0.05);
        std::vector<Point> pts;
        for (double x = 0.5; x < c.run; x += 1.0)
            pts.push_back({x, 20.3 + off(scatter)});
        for (double a = 1.0 / c.radius; a < std::numbers::pi / 2; a += 1.0 / c.radius)
            pts.push_back({c.run + c.radius * std::sin(a), 20.3 + c.radius * (1.0 - std::cos(a)) + off(scatter)});
        const ScenePath path = fit_cubic_curves(pts, false, soft);
        double worst = 0.0;
        for (const Point& p : sample(path))
            if (p.x > 5.0 && p.x < c.run - 5.0)
                worst = std::max(worst, std::abs(p.y - 20.3));
        EXPECT_LT(worst, 0.1) << c.what;
    }
}


// The boundary of a curved stroke about two pixels wide with round ends (a
// line of a drawing), as the trace places it between pixels: a ring with no
// corner, whose chain starts on its top end. Such a ring is fitted as two
// halves, from its start and from the point across from it, so the halves met
// on the ends, where a half's end tangent is least sure. With the end pixels'
// sides moved a few tenths, one cubic ran past the top end and strayed from
// the points there by almost the whole tolerance, and the stroke's side
// beside it bulged. Wherever the chain starts, the ring keeps near its points.
TEST(FitCubicCurves, AStrokeRingWithNoCornerKeepsNearItsPointsWhereverItStarts)
{
    const FitSettings thin{0.308, 22.0, 5, 0.308, 0.45};
    const std::vector<Point> stroke{
        {54.500, 30.407}, {55.500, 29.794}, {56.320, 30.500}, {56.500, 30.921}, {56.767, 31.500}, {57.126, 32.500},
        {57.419, 33.500}, {57.500, 33.802}, {57.779, 34.500}, {58.004, 35.500}, {58.134, 36.500}, {58.308, 37.500},
        {58.423, 38.500}, {58.455, 39.500}, {58.455, 40.500}, {58.415, 41.500}, {58.300, 42.500}, {58.134, 43.500},
        {58.000, 44.500}, {57.771, 45.500}, {57.500, 46.186}, {57.415, 46.500}, {57.126, 47.500}, {56.755, 48.500},
        {56.500, 49.067}, {56.316, 49.500}, {55.500, 50.217}, {54.500, 49.601}, {54.188, 49.500}, {54.500, 48.980},
        {54.530, 48.500}, {54.996, 47.500}, {55.300, 46.500}, {55.500, 46.000}, {55.676, 45.500}, {55.933, 44.500},
        {56.123, 43.500}, {56.277, 42.500}, {56.391, 41.500}, {56.447, 40.500}, {56.451, 39.500}, {56.399, 38.500},
        {56.281, 37.500}, {56.123, 36.500}, {55.933, 35.500}, {55.688, 34.500}, {55.500, 33.980}, {55.316, 33.500},
        {54.996, 32.500}, {54.553, 31.500}, {54.500, 30.984}, {54.188, 30.500}};
    struct Case {
        const char* what;
        std::size_t start; // the point the ring starts from
        bool ends_moved;   // the sides of the end pixels moved in by less
    };
    // {point, its height} with the end pixels' sides moved.
    const std::vector<std::pair<std::size_t, double>> moved{{0, 30.078}, {27, 49.922}, {29, 48.659}, {50, 31.313}};
    for (const Case c : {Case{"started on its top end", 0, false}, Case{"started on its bottom end", 27, false},
                         Case{"started on a side", 13, false}, Case{"its ends moved, started on its top end", 0, true},
                         Case{"its ends moved, started on a side", 13, true}}) {
        std::vector<Point> ring = stroke;
        if (c.ends_moved)
            for (const auto& [at, y] : moved)
                ring[at].y = y;
        std::rotate(ring.begin(), ring.begin() + std::ptrdiff_t(c.start), ring.end());
        const ScenePath p = fit_cubic_curves(ring, true, thin);
        const Deviation d = deviation(ring, p, true);
        // The curves keep within the tolerance of the smoothed points; of the
        // points themselves they kept within 0.22 px, but 0.30 with the halves
        // meeting on a moved end.
        EXPECT_LE(d.points_to_path, 0.25) << c.what;
        EXPECT_LE(d.path_to_points, 2.0 * thin.tolerance) << c.what;
    }
}

// A straight run of a thin chain is drawn as a line, and the bend it runs
// into is fitted on from its end along its line: fitted from halfway round
// a rounded corner within a thin chain's tolerance, a cubic swung a third
// of a pixel past the side it met. A line a little off level is traced as
// a staircase of level runs a pixel apart, which turn hardly at all into
// one another: it is fitted as it was, not as level lines with steps.
TEST(FitCubicCurves, StraightRunsAreLinesOnlyWhereTheBoundaryBendsOffThem)
{
    FitSettings thin{0.3, 22.0, 5, 0.39, 0.45};
    thin.least_straight_run = 20.0;
    FitSettings plain = thin;
    plain.least_straight_run = 0.0;

    // A box's outline, its corners rounded by 5 px, through points a pixel apart.
    std::vector<Point> box;
    const auto side = [&](Point from, Point to) {
        const int steps = int(std::round(dist(from, to)));
        for (int k = 0; k < steps; ++k)
            box.push_back({from.x + (to.x - from.x) * k / steps, from.y + (to.y - from.y) * k / steps});
    };
    const auto bend = [&](Point centre, double from) {
        for (int k = 0; k < 8; ++k) {
            const double a = from + std::numbers::pi / 2 * k / 8;
            box.push_back({centre.x + 5 * std::cos(a), centre.y + 5 * std::sin(a)});
        }
    };
    side({15, 10}, {85, 10}), bend({85, 15}, -std::numbers::pi / 2), side({90, 15}, {90, 45}), bend({85, 45}, 0.0);
    side({85, 50}, {15, 50}), bend({15, 45}, std::numbers::pi / 2), side({10, 45}, {10, 15}), bend({15, 15}, std::numbers::pi);
    for (const std::size_t start : {std::size_t(0), std::size_t(40), std::size_t(77)}) {
        std::vector<Point> ring = box;
        std::rotate(ring.begin(), ring.begin() + std::ptrdiff_t(start), ring.end());
        const ScenePath p = fit_cubic_curves(ring, true, thin);
        double out = 0.0;
        for (const Point q : sample(p))
            out = std::max({out, 10.0 - q.x, q.x - 90.0, 10.0 - q.y, q.y - 50.0});
        EXPECT_LT(out, 0.02) << "the box started at point " << start;
        EXPECT_LE(deviation(ring, p, true).points_to_path, thin.tolerance + 1e-9) << "the box started at point " << start;
    }

    // Pixel sides' midpoints along the edge of a stroke one pixel in 40 off level.
    std::vector<Point> stairs;
    for (int level = 0; level < 4; ++level) {
        for (int x = 40 * level; x < 40 * level + 40; ++x)
            stairs.push_back({x + 0.5, 20.0 + level});
        stairs.push_back({40.0 * level + 40.0, 20.5 + level});
    }
    std::vector<Point> bar = stairs;
    for (auto q = stairs.rbegin(); q != stairs.rend(); ++q)
        bar.push_back({q->x, q->y + 2.0});
    for (const bool closed : {false, true}) {
        const std::vector<Point>& points = closed ? bar : stairs;
        EXPECT_EQ(fit_cubic_curves(points, closed, thin), fit_cubic_curves(points, closed, plain))
            << (closed ? "a slanted bar" : "a slanted edge");
    }
}

// The points a trace places on an outline: where it crosses the centre lines
// of the pixel rows and columns, in order along it (`outline` a dense ring).
std::vector<Point> centre_line_crossings(const std::vector<Point>& outline)
{
    std::vector<Point> out;
    for (std::size_t i = 0; i < outline.size(); ++i) {
        const Point a = outline[i], b = outline[(i + 1) % outline.size()];
        std::vector<std::pair<double, Point>> cut;
        for (const bool across : {true, false}) {
            const double from = across ? a.x : a.y, to = across ? b.x : b.y;
            for (double c = std::ceil(std::min(from, to) - 0.5) + 0.5; c <= std::max(from, to); c += 1.0) {
                if (from == to || c == std::max(from, to))
                    continue;
                const double t = (c - from) / (to - from);
                cut.push_back({t, {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}});
            }
        }
        std::sort(cut.begin(), cut.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
        for (const auto& [t, q] : cut)
            if (out.empty() || dist(out.back(), q) > 1e-6)
                out.push_back(q);
    }
    return out;
}

// The outline of a box from (x, y), w by h, its corners rounded by r, clockwise on screen.
std::vector<Point> rounded_box(double x, double y, double w, double h, double r)
{
    std::vector<Point> out;
    const Point centres[] = {{x + w - r, y + r}, {x + w - r, y + h - r}, {x + r, y + h - r}, {x + r, y + r}};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 200; ++i) {
            const double a = std::numbers::pi / 2 * (k - 1 + i / 200.0);
            out.push_back({centres[k].x + r * std::cos(a), centres[k].y + r * std::sin(a)});
        }
    return out;
}

// How far a point lies outside the rounded box (negative inside).
double outside_box(Point p, double x, double y, double w, double h, double r)
{
    const double qx = std::abs(p.x - (x + w / 2)) - (w / 2 - r), qy = std::abs(p.y - (y + h / 2)) - (h / 2 - r);
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
}

// The fit settings of a broad, smooth label: straight runs from 20 px.
FitSettings label_settings()
{
    FitSettings broad{1.0, 22.0, 5, 0.5, 0.45};
    broad.least_straight_run = 20.0;
    return broad;
}

struct RoundedBox {
    const char* what;
    double x, y, w, h, r;
};

// A rounded box's pixel crossings fitted with the label settings.
ScenePath fitted_box(const RoundedBox& c)
{
    return fit_cubic_curves(centre_line_crossings(rounded_box(c.x, c.y, c.w, c.h, c.r)), true, label_settings());
}

// The farthest the fit of a rounded box lies off the box.
double worst_off_box(const RoundedBox& c)
{
    double worst = 0.0;
    for (const Point q : sample(fitted_box(c)))
        worst = std::max(worst, std::abs(outside_box(q, c.x, c.y, c.w, c.h, c.r)));
    return worst;
}

// A wide label's short sides, straight between corners of a large radius,
// are shorter than the least run: one cubic from a long side's end round
// the bend, along the short side and on round the next bowed the short side
// out by most of the tolerance. A side the fit across keeps to is left to it.
TEST(FitCubicCurves, AShortSideBetweenWideBendsIsDrawnStraight)
{
    for (const RoundedBox c : {RoundedBox{"a wide label on quarter pixels", 20.5, 20.25, 112.0, 44.0, 16.0},
                               RoundedBox{"a label with sides of 10 px", 10.0, 10.5, 90.0, 36.0, 13.0},
                               RoundedBox{"an upright label", 12.25, 9.75, 40.0, 100.0, 14.0}}) {
        const double worst = worst_off_box(c);
        EXPECT_LT(worst, 0.2) << c.what;
    }
}

// A bend turning round more than a right angle (a disc's halves, a pill's
// ends) was one cubic wherever that kept within the tolerance, and one cubic
// round a half circle of a radius of 15 px or more lies up to most of the
// tolerance off it. Such a bend is drawn in pieces of about a right angle,
// each near its round, with no more pieces than before.
TEST(FitCubicCurves, ARoundBendIsDrawnRoundInRightAngles)
{
    const FitSettings broad = label_settings();
    struct Case {
        const char* what;
        double x, y, w, h;
        std::size_t most_segments;
    };
    for (const Case c : {Case{"a disc of radius 23", 20.25, 30.5, 46.0, 46.0, 4},
                         Case{"a disc of radius 48", 10.6, 12.3, 96.0, 96.0, 4},
                         Case{"a pill 36 px high", 12.5, 8.25, 130.0, 36.0, 6},
                         Case{"an upright pill", 30.75, 10.0, 50.0, 160.0, 6}}) {
        const double r = std::min(c.w, c.h) / 2.0;
        const std::vector<Point> ring = centre_line_crossings(rounded_box(c.x, c.y, c.w, c.h, r));
        const ScenePath p = fit_cubic_curves(ring, true, broad);
        double worst = 0.0;
        for (const Point q : sample(p))
            worst = std::max(worst, std::abs(outside_box(q, c.x, c.y, c.w, c.h, r)));
        EXPECT_LT(worst, 0.15) << c.what;
        EXPECT_LE(p.segments.size(), c.most_segments) << c.what;
    }
}

// A straight run grown to within a few hundredths of a pixel of its chord
// reached a pixel or more into each rounded corner, so a box's sides were
// drawn to points already on the round, up to 0.06 px inside the side, and
// the corner left them along the wrong tangent. Each side is drawn on its
// own line up to where the round leaves it, with no more segments.
TEST(FitCubicCurves, ARoundedBoxsSidesAreDrawnOnTheirLines)
{
    for (const RoundedBox c : {RoundedBox{"corners of radius 10", 10.25, 12.5, 64.0, 56.0, 10.0},
                               RoundedBox{"corners of radius 20", 20.3, 20.6, 110.0, 70.0, 20.0},
                               RoundedBox{"corners of radius 30", 15.6, 9.4, 150.0, 90.0, 30.0}}) {
        const ScenePath p = fitted_box(c);
        std::size_t lines = 0;
        Point from = p.start;
        for (const PathSegment& s : p.segments) {
            if (s.is_line()) {
                ++lines;
                // The ring's own start is where its fit begins, not a side's end.
                for (const Point end : {from, s.end()}) {
                    if (dist(end, p.start) > 1e-9) {
                        EXPECT_LT(std::abs(outside_box(end, c.x, c.y, c.w, c.h, c.r)), 0.03) << c.what;
                    }
                }
            }
            from = s.end();
        }
        EXPECT_EQ(lines, 4u) << c.what;
        EXPECT_LE(p.segments.size(), 8u) << c.what;
    }
}

// A ring with a straight run is fitted from that run's start round to it.
// Started where the run was grown from, a pixel or so into the round before
// it, the bend closing the ring arrived along the run's line where the round
// had already turned; where that run is the only side drawn, the closing
// bend runs most of the way round and its pieces lay off the round.
TEST(FitCubicCurves, ARingStartedOnItsRunKeepsToTheRoundBeforeIt)
{
    for (const RoundedBox c : {RoundedBox{"one side long enough to draw", 10.25, 12.5, 90.0, 70.0, 34.5},
                               RoundedBox{"two sides long enough to draw", 20.6, 9.3, 120.0, 74.0, 30.0},
                               RoundedBox{"a box of small corners", 8.4, 15.75, 80.0, 60.0, 12.0}}) {
        const double worst = worst_off_box(c);
        EXPECT_LT(worst, 0.15) << c.what << ": " << worst;
    }
}

// The smoothing pulls a round of radius r inward by about sigma^2 / 2r:
// a rounded box's corners, and a disc, were drawn a twentieth of a pixel
// inside their round on average, the smaller the further. Taken back where
// the points bend wide, the round is drawn on its outline, with no more
// segments than before.
TEST(FitCubicCurves, ARoundIsNotDrawnInsideItsOutline)
{
    struct Case {
        RoundedBox box;
        std::size_t most_segments;
    };
    for (const Case c : {Case{{"corners of radius 6", 10.3, 12.6, 60.0, 40.0, 6.0}, 8},
                         Case{{"corners of radius 10", 10.25, 12.5, 64.0, 56.0, 10.0}, 8},
                         Case{{"corners of radius 20", 20.3, 20.6, 110.0, 70.0, 20.0}, 8},
                         Case{{"a disc of radius 12", 15.4, 14.7, 24.0, 24.0, 12.0}, 4}}) {
        const RoundedBox& b = c.box;
        const ScenePath p = fitted_box(b);
        // The signed mean over the rounds alone (the sides are drawn on their lines).
        double sum = 0.0;
        std::size_t count = 0;
        for (const Point q : sample(p)) {
            const bool on_round = std::abs(q.x - (b.x + b.w / 2)) > b.w / 2 - b.r + 0.5 &&
                                  std::abs(q.y - (b.y + b.h / 2)) > b.h / 2 - b.r + 0.5;
            if (on_round)
                sum += outside_box(q, b.x, b.y, b.w, b.h, b.r), ++count;
        }
        ASSERT_GT(count, 0u) << b.what;
        EXPECT_GT(sum / double(count), -0.025) << b.what;
        EXPECT_LE(p.segments.size(), c.most_segments) << b.what;
    }
}

// The outline of the pixels whose centres lie within r of (cx, cy), through
// the middles of its pixel sides, clockwise on screen: a disc drawn in whole
// pixels, with no edge shading.
std::vector<Point> pixel_disc(double cx, double cy, double r)
{
    const auto inside = [&](int x, int y) { return std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= r; };
    // Walk the boundary with the ink on the right, one pixel side a step.
    int x = static_cast<int>(std::floor(cx)), y = static_cast<int>(std::floor(cy - r)) - 1;
    while (!inside(x, y + 1))
        ++y;
    // Start on the top side of pixel (x, y + 1), going right.
    int px = x, py = y + 1, dx = 1, dy = 0;
    std::vector<Point> out;
    const int sx = px, sy = py, sdx = dx, sdy = dy;
    do {
        // The side of (px, py) facing away from the ink's right turn: its middle.
        out.push_back({px + 0.5 + 0.5 * dy, py + 0.5 - 0.5 * dx});
        // Turn right where the pixel ahead-left is ink, go on where ahead is ink, else turn left.
        const int ax = px + dx, ay = py + dy, lx = ax + dy, ly = ay - dx;
        if (inside(lx, ly))
            px = lx, py = ly, std::tie(dx, dy) = std::pair{dy, -dx};
        else if (inside(ax, ay))
            px = ax, py = ay;
        else
            std::tie(dx, dy) = std::pair{-dy, dx};
    } while (!(px == sx && py == sy && dx == sdx && dy == sdy) && out.size() < 100000);
    return out;
}

// A disc drawn in whole pixels steps round: its smoothed steps turn both
// ways by turns. Taking the smoothing's shrink back there drew each step,
// in half as many segments again; it is fitted as before.
TEST(FitCubicCurves, ADiscInWholePixelsIsNotDrawnStepByStep)
{
    struct Case {
        double r;
        std::size_t most_segments;
    };
    for (const Case c : {Case{20.0, 8}, Case{40.0, 14}, Case{64.0, 22}}) {
        const ScenePath p = fit_cubic_curves(pixel_disc(100.3, 100.6, c.r), true, label_settings());
        EXPECT_LE(p.segments.size(), c.most_segments) << "radius " << c.r;
    }
}

// A half disc on a straight side (a D): the tangent the bend leaves each
// square corner along comes from the few points after it, a little off the
// round, and one cubic from there to halfway round lay most of the
// tolerance inside the bend by the corner. The piece is split there.
TEST(FitCubicCurves, AHalfDiscKeepsToItsRoundByItsCorners)
{
    const FitSettings broad{1.0, 22.0, 5, 0.5, 0.45};
    const double x = 5.5, y = 5.5, r = 24.0;
    std::vector<Point> outline;
    for (int i = 0; i < 100; ++i)
        outline.push_back({x, y + 2 * r - 2 * r * i / 100.0});
    for (int i = 0; i < 400; ++i) {
        const double a = -std::numbers::pi / 2 + std::numbers::pi * i / 400.0;
        outline.push_back({x + r * std::cos(a), y + r + r * std::sin(a)});
    }
    const ScenePath p = fit_cubic_curves(centre_line_crossings(outline), true, broad);
    double worst = 0.0;
    for (const Point q : sample(p)) {
        const double off_round = q.x >= x ? std::abs(std::hypot(q.x - x, q.y - y - r) - r) : INFINITY;
        const double off_side = q.y >= y && q.y <= y + 2 * r ? std::abs(q.x - x) : INFINITY;
        worst = std::max(worst, std::min(off_round, off_side));
    }
    EXPECT_LT(worst, 0.15);
}

// The ring of a small stem as traced, its flat top three points in line
// and then a turn too small for a corner: the tangent the top's span left
// its corner along was the chord to the fourth point on, past the turn,
// and the piece across the top dipped into the ink below it.
TEST(FitCubicCurves, TheFlatTopOfASmallStemIsNotDippedInto)
{
    FitSettings small{0.3, 22.0, 8, 0.1, 0.45};
    small.extreme_hold = 0.02;
    small.least_straight_run = 20.0;
    const std::vector<Point> ring{
        {68.5, 581.1704}, {68.9148, 581.1704}, {68.9148, 581.5}, {68.9148, 582}, {68.6154, 582}, {68.6154, 582.5},
        {68.4213, 583.5}, {68.7971, 584.5}, {68.7971, 585.5}, {68.7971, 586.5}, {68.7971, 587.5}, {68.7971, 588.5},
        {68.8928, 589.5}, {68.5, 589.8928}, {67.5, 589.7142}, {67.2858, 589.5}, {67.4899, 588.5}, {67.4899, 587.5},
        {67.4899, 586.5}, {67.4899, 585.5}, {67.4899, 584.5}, {67.5, 583.5911}, {67.7285, 583.5}, {68.2473, 582.5},
        {68.2473, 582}, {67.6232, 582}, {67.6232, 581.5}, {67.6232, 581.1704}};
    const double top = 581.1704;
    const ScenePath p = fit_cubic_curves(ring, true, small);
    double worst = 0.0;
    for (const Point q : sample(p))
        if (q.x > 67.7 && q.x < 68.85 && q.y < top + 0.5)
            worst = std::max(worst, std::abs(q.y - top));
    EXPECT_LT(worst, 0.02);
}

// A piece between a straight run and a turn too small to be found as a
// corner (the square end of a line a pixel or two wide) left the run along
// its line: a cubic of two or three points roofed the end past its pixels.
// It leaves along its own points there.
TEST(FitCubicCurves, ALineEndTooSmallForACornerIsNotRoofed)
{
    // Lines 1.5 px wide with square ends, at a slant, as traced.
    FitSettings thin{0.3, 22.0, 5, 0.3, 0.45};
    thin.least_straight_run = 20.0;
    for (const double slope : {0.75, 0.5, 1.0}) {
        const Point from{20.0, 40.2}, to{40.0, 40.2 + 20.0 * slope};
        const Point along = {(to.x - from.x) / dist(from, to), (to.y - from.y) / dist(from, to)};
        const Point side{-0.75 * along.y, 0.75 * along.x};
        const std::vector<Point> corners{{from.x - side.x, from.y - side.y}, {to.x - side.x, to.y - side.y},
                                         {to.x + side.x, to.y + side.y}, {from.x + side.x, from.y + side.y}};
        std::vector<Point> outline;
        for (std::size_t k = 0; k < 4; ++k)
            for (int i = 0; i < 400; ++i) {
                const Point a = corners[k], b = corners[(k + 1) % 4];
                outline.push_back({a.x + (b.x - a.x) * i / 400.0, a.y + (b.y - a.y) * i / 400.0});
            }
        const std::vector<Point> ring = centre_line_crossings(outline);
        double past = 0.0;
        for (const Point q : sample(fit_cubic_curves(ring, true, thin))) {
            const double at = (q.x - from.x) * along.x + (q.y - from.y) * along.y;
            past = std::max({past, -at, at - dist(from, to)});
        }
        EXPECT_LT(past, 0.05) << "a line of slope " << slope;
    }
}
// A rule one pixel wide, level, as the trace places it: each side's points
// hold the ink of their pixels, and the pixels at its two ends, lighter or
// softer than the rest, put their sides a tenth of a pixel or more further
// out (or end in a point). The rule's long sides lay within the tolerance
// of the chord between its end corners and were drawn along it, or were
// fitted with a long slanted piece from each end corner: the whole rule
// came out a few hundredths of a pixel too wide on each side. Between its
// end pixels each side stays on its points.
TEST(FitCubicCurves, ARuleKeepsItsWidthBetweenItsEnds)
{
    struct Case {
        const char* what;
        double top, bottom;             // the sides' points along the rule
        double end_top, end_bottom;     // those of its end pixels
        double left, right;             // the points on its ends, on its pixels' row
        bool pointed;                   // its right end one point between its sides
    };
    for (const Case c : {Case{"blurred, its end pixels a tenth out", 19.908, 21.092, 19.813, 21.187, 9.896, 90.104, false},
                         Case{"crisp, its end pixels a sixth out", 19.755, 21.0, 19.598, 21.157, 9.843, 90.157, false},
                         Case{"one end a point", 19.806, 21.312, 19.699, 21.414, 9.914, 90.535, true}}) {
        std::vector<Point> ring{{10.5, c.end_top}};
        for (int x = 11; x < 89; ++x)
            ring.push_back({x + 0.5, c.top});
        if (c.pointed) {
            ring.push_back({89.5, c.top - 0.02});
            ring.push_back({c.right, 20.5});
            ring.push_back({89.5, c.bottom + 0.02});
        } else {
            ring.push_back({89.5, c.end_top});
            ring.push_back({c.right, 20.5});
            ring.push_back({89.5, c.end_bottom});
        }
        for (int x = 88; x > 10; --x)
            ring.push_back({x + 0.5, c.bottom});
        ring.push_back({10.5, c.end_bottom});
        ring.push_back({c.left, 20.5});
        // A small letter's tolerances, and the closer ones it is fitted
        // again within where a pixel loses ink.
        for (const auto& [tolerance, hold] : {std::pair{0.1, 0.0}, std::pair{0.1, 0.02}, std::pair{0.05, 0.02},
                                             std::pair{0.025, 0.02}}) {
            FitSettings thin{0.3, 22.0, 5, tolerance, 4.5 * tolerance};
            thin.least_straight_run = 20.0;
            thin.extreme_hold = hold;
            const std::vector<Point> drawn = sample(fit_cubic_curves(ring, true, thin));
            for (double x = 13.0; x <= 87.0; x += 2.0) {
                double high = INFINITY, low = -INFINITY;
                for (std::size_t k = 0; k < drawn.size(); ++k) {
                    const Point a = drawn[k], b = drawn[(k + 1) % drawn.size()];
                    if ((a.x - x) * (b.x - x) > 0.0 || a.x == b.x)
                        continue;
                    const double y = a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
                    high = std::min(high, y), low = std::max(low, y);
                }
                const auto where = [&] {
                    return std::string(c.what) + ", tolerance " + std::to_string(tolerance) + ", hold " +
                           std::to_string(hold) + ", at x " + std::to_string(x);
                };
                EXPECT_NEAR(high, c.top, 0.01) << where();
                EXPECT_NEAR(low, c.bottom, 0.01) << where();
            }
        }
    }
}
} // namespace
} // namespace tracer
