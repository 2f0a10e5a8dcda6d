#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tracer/cutedit.h"

namespace tracer {
namespace {

constexpr double kKappa = 0.5522847498307936; // cubic quarter-circle handle length

// A circle of four cubics starting at (cx + r, cy), running towards +y.
ScenePath cubic_circle(Point c, double r)
{
    const double k = kKappa * r;
    ScenePath p{{}, {c.x + r, c.y}};
    p.segments.push_back(PathSegment::cubic({c.x + r, c.y + k}, {c.x + k, c.y + r}, {c.x, c.y + r}));
    p.segments.push_back(PathSegment::cubic({c.x - k, c.y + r}, {c.x - r, c.y + k}, {c.x - r, c.y}));
    p.segments.push_back(PathSegment::cubic({c.x - r, c.y - k}, {c.x - k, c.y - r}, {c.x, c.y - r}));
    p.segments.push_back(PathSegment::cubic({c.x + k, c.y - r}, {c.x + r, c.y - k}, {c.x + r, c.y}));
    return p;
}

// The square (0,0) (100,0) (100,100) (0,100) as four lines.
ScenePath square_path()
{
    return {{PathSegment::line({100, 0}), PathSegment::line({100, 100}), PathSegment::line({0, 100}),
             PathSegment::line({0, 0})},
            {0, 0}};
}

PathPosition at(const ScenePath& path, std::uint64_t segment, double t)
{
    return {point_on_segment(path, segment, t), segment, t};
}

double length_of(const Polyline& line)
{
    double sum = 0;
    for (std::size_t i = 1; i < line.size(); ++i)
        sum += std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
    return sum;
}

double closed_area(const ScenePath& path) { return ring_area(flatten_path(path, 0.01)); }

TEST(CutEditStraighten, SubSegmentFollowsTheCurve)
{
    const ScenePath circle = cubic_circle({0, 0}, 50);
    const PathSegment piece = sub_segment(circle, 1, 0.2, 0.7);
    ASSERT_TRUE(piece.is_cubic());
    const ScenePath alone{{piece}, point_on_segment(circle, 1, 0.2)};
    for (const double u : {0.0, 0.25, 0.5, 0.9, 1.0}) {
        const Point got = point_on_segment(alone, 0, u);
        const Point want = point_on_segment(circle, 1, 0.2 + u * 0.5);
        EXPECT_NEAR(got.x, want.x, 1e-9) << u;
        EXPECT_NEAR(got.y, want.y, 1e-9) << u;
    }
    // From the very start the split at t0 / t1 is skipped.
    const PathSegment head = sub_segment(circle, 1, 0.0, 0.0);
    EXPECT_NEAR(head.end().x, circle.segments[0].end().x, 1e-12);
    // A line's piece is a line to the point at t1.
    EXPECT_EQ(sub_segment(square_path(), 1, 0.1, 0.4), PathSegment::line({100, 40}));
}

TEST(CutEditStraighten, PathBetweenRunsForwardAndRoundTheWholeCircle)
{
    const ScenePath circle = cubic_circle({0, 0}, 50);
    const double circumference = 2 * std::numbers::pi * 50;
    struct Case {
        const char* what;
        std::uint64_t i;
        double t0;
        std::uint64_t j;
        double t1;
        std::size_t segments;
        double length; // of the way, as a share of the circumference
    };
    const Case cases[] = {
        {"within one segment", 2, 0.25, 2, 0.75, 1, 0.125},
        {"same place: once round", 1, 0.5, 1, 0.5, 5, 1.0},
        {"earlier on the same segment: nearly round", 1, 0.5, 1, 0.25, 5, 1.0 - 0.0625},
        {"across the join of the last and first segment", 3, 0.5, 0, 0.5, 2, 0.25},
        {"from the end of a segment: no empty piece first", 0, 1.0, 2, 0.5, 2, 0.375},
        {"to the start of a segment: no empty piece last", 0, 0.5, 2, 0.0, 2, 0.375},
    };
    for (const Case& c : cases) {
        const PathSegments way = path_between(circle, c.i, c.t0, c.j, c.t1);
        EXPECT_EQ(way.size(), c.segments) << c.what;
        const Polyline line = flatten_path({way, point_on_segment(circle, c.i, c.t0)}, 0.01);
        // flatten_path drops a closing point that meets the start: add it back for a full round.
        Polyline open = line;
        open.push_back(point_on_segment(circle, c.j, c.t1));
        EXPECT_NEAR(length_of(open) / circumference, c.length, 0.01) << c.what; // t is not arc length
    }
    EXPECT_TRUE(path_between(circle, 4, 0.0, 1, 0.5).empty());
    EXPECT_TRUE(path_between(ScenePath{}, 0, 0.0, 0, 0.5).empty());
}

TEST(CutEditStraighten, NearestPositionExactOnLinesFoundBetweenCubicSamples)
{
    const ScenePath square = square_path();
    const NearestPathPosition on_line = nearest_path_position(square, {130, 37});
    EXPECT_EQ(on_line.position.segment, 1u);
    EXPECT_DOUBLE_EQ(on_line.position.t, 0.37);
    EXPECT_DOUBLE_EQ(on_line.distance, 30.0);
    // A corner is shared by two segments: the earlier wins.
    EXPECT_EQ(nearest_path_position(square, {110, -10}).position.segment, 0u);

    // On a cubic the answer matches a brute-force search along the whole path,
    // also where it lies between two of the 49 samples.
    const ScenePath circle = cubic_circle({0, 0}, 50);
    for (const double turn : {1.0 / 97, 0.3, 0.61, 0.999}) {
        const double a = turn * 2 * std::numbers::pi;
        const Point q{80 * std::cos(a), 80 * std::sin(a)};
        double brute = 1e300;
        for (std::uint64_t i = 0; i < 4; ++i)
            for (int k = 0; k <= 100000; ++k) {
                const Point p = point_on_segment(circle, i, k / 100000.0);
                brute = std::min(brute, std::hypot(p.x - q.x, p.y - q.y));
            }
        const NearestPathPosition n = nearest_path_position(circle, q);
        EXPECT_NEAR(n.distance, brute, 1e-6) << turn;
        const Point p = point_on_segment(circle, n.position.segment, n.position.t);
        EXPECT_NEAR(std::hypot(p.x - q.x, p.y - q.y), n.distance, 1e-12) << turn;
        EXPECT_NE(std::fmod(n.position.t * 48, 1.0), 0.0) << turn;
    }
    EXPECT_EQ(nearest_path_position(ScenePath{}, {1, 1}).distance, std::numeric_limits<double>::infinity());
}

TEST(CutEditStraighten, DefaultSideReplacesTheShorterArc)
{
    const CutPathEntry entry = make_cut_path_entry(cubic_circle({0, 0}, 50), kCutOuter);
    const PathPosition a = at(entry.path, 0, 0.3);
    const PathPosition b = at(entry.path, 1, 0.2);
    const SectionLengths ways = section_lengths(entry, a, b);
    EXPECT_LT(ways.a_to_b, ways.b_to_a);
    EXPECT_NEAR(ways.a_to_b + ways.b_to_a, 2 * std::numbers::pi * 50, 0.5);
    const bool side = ways.a_to_b <= ways.b_to_a;

    const double full = closed_area(entry.path);
    const std::optional<ScenePath> shorter = straighten_section(entry, a, b, side);
    const std::optional<ScenePath> longer = straighten_section(entry, a, b, !side);
    ASSERT_TRUE(shorter && longer);
    // Replacing the short arc cuts off a small cap; the other side keeps only that cap.
    const double cap = full - closed_area(*shorter);
    EXPECT_GT(cap, 0.0);
    EXPECT_LT(cap, 0.1 * full);
    EXPECT_NEAR(closed_area(*longer), cap, 0.01 * full);
    // The replaced way is one line from the kept way's end back to its start.
    EXPECT_EQ(shorter->start, b.point);
    EXPECT_EQ(shorter->segments.back(), PathSegment::line(b.point));
    EXPECT_EQ(shorter->segments[shorter->segments.size() - 2].end(), a.point);

    // The highlighted section is the way that will be replaced.
    const Polyline shown = section_polyline(entry, a, b, side);
    EXPECT_EQ(shown.front(), a.point);
    EXPECT_EQ(shown.back(), b.point);
    EXPECT_NEAR(length_of(shown), ways.a_to_b, 1e-9);
}

TEST(CutEditStraighten, TwoPicksOnOneSegmentKeepOnePiece)
{
    const CutPathEntry entry = make_cut_path_entry(square_path(), kCutOuter);
    const PathPosition a = at(entry.path, 1, 0.2);
    const PathPosition b = at(entry.path, 1, 0.6);
    // Replace the way from b forward round to a: what is kept runs from a to b.
    const std::optional<ScenePath> kept = straighten_section(entry, a, b, false);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->start, a.point);
    ASSERT_EQ(kept->segments.size(), 2u);
    EXPECT_EQ(kept->segments[0], PathSegment::line(b.point));
    EXPECT_EQ(kept->segments[1], PathSegment::line(a.point));
}

TEST(CutEditStraighten, RefusesWhatCannotBeStraightened)
{
    const CutPathEntry entry = make_cut_path_entry(square_path(), kCutOuter);
    const PathPosition a = at(entry.path, 0, 0.5);
    PathPosition beyond = at(entry.path, 2, 0.5);
    beyond.segment = 9;
    struct Case {
        const char* what;
        CutPathEntry entry;
        PathPosition a, b;
    };
    const Case cases[] = {
        {"points within 1e-6", entry, a, {{a.point.x + 5e-7, a.point.y}, 0, 0.5}},
        {"a path without segments", CutPathEntry{}, a, at(entry.path, 2, 0.5)},
        {"a position beyond the path", entry, a, beyond},
    };
    for (const Case& c : cases)
        EXPECT_EQ(straighten_section(c.entry, c.a, c.b, true), std::nullopt) << c.what;
    EXPECT_TRUE(section_polyline(entry, a, beyond, true).empty());
}

TEST(CutEditStraighten, SnapOntoTheAxisThroughTheFirstPoint)
{
    const ScenePath square = square_path();
    struct Case {
        const char* what;
        bool horizontal;
        double value;
        Point near;
        std::optional<Point> snapped;
        std::uint64_t segment;
    };
    const Case cases[] = {
        {"near the right side, onto y = 30", true, 30, {97, 41}, Point{100, 30}, 1},
        {"near the left side, onto y = 30", true, 30, {3, 41}, Point{0, 30}, 3},
        {"onto x = 25 near the bottom", false, 25, {20, 90}, Point{25, 100}, 2},
        {"a corner where the value is met at a part's start", true, 100, {101, 99}, Point{100, 100}, 1},
        {"the line never crosses y = 130", true, 130, {50, 120}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const std::optional<PathPosition> s = snap_to_axis_crossing(square, c.horizontal, c.value, c.near);
        ASSERT_EQ(s.has_value(), c.snapped.has_value()) << c.what;
        if (!s)
            continue;
        EXPECT_NEAR(s->point.x, c.snapped->x, 1e-9) << c.what;
        EXPECT_NEAR(s->point.y, c.snapped->y, 1e-9) << c.what;
        EXPECT_EQ(s->segment, c.segment) << c.what;
        EXPECT_EQ(c.horizontal ? s->point.y : s->point.x, c.value) << c.what; // set exactly
    }
    // On a cubic the crossing is found inside one of its 48 parts.
    const std::optional<PathPosition> c = snap_to_axis_crossing(cubic_circle({0, 0}, 50), true, 10, {60, 0});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->segment, 0u);
    EXPECT_NEAR(point_on_segment(cubic_circle({0, 0}, 50), 0, c->t).y, 10, 1e-9);
}

} // namespace
} // namespace tracer
