/*
 * Checks how paths flatten to polylines, how ring areas are measured, how cut path entries are
 * rebuilt and how dash patterns divide a line. Paths made by path_of go through flatten_path;
 * straight results are compared point for point, bent ones against a direct evaluation of the
 * curve. The dash tests begin with ready polylines and read each piece's length and closed flag by
 * the same index. The tests share no state.
 */
#include "tracer/flatten.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using namespace tracer;

ScenePath path_of(Point start, PathSegments segments)
{
    ScenePath p;
    p.start = start;
    p.segments = std::move(segments);
    return p;
}

// Weighs the four points directly, without the code under test, so it can serve as a reference. At
// t = 0 and t = 1 the weights leave exactly p0 and p3.
Point bezier(Point p0, Point c1, Point c2, Point p3, double t)
{
    const double u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return {a * p0.x + b * c1.x + c * c2.x + d * p3.x, a * p0.y + b * c1.y + c * c2.y + d * p3.y};
}

// Keeps the smallest distance over the segments. A line of fewer than two points has none and
// gives infinity, which fails a tolerance check instead of passing it.
double distance_to_polyline(Point q, const Polyline& line)
{
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const Point a = line[i], b = line[i + 1];
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double len2 = dx * dx + dy * dy;
        // A segment of no length would divide by zero, so it is measured as the point a.
        double t = len2 > 0 ? ((q.x - a.x) * dx + (q.y - a.y) * dy) / len2 : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        best = std::min(best, std::hypot(q.x - (a.x + t * dx), q.y - (a.y + t * dy)));
    }
    return best;
}

struct FlattenCase {
    const char* name;
    ScenePath path;
    double tolerance;
    Polyline expected;
};

TEST(FlattenPath, EndsStartsAndFlatPieces)
{
    const double nearly = 1e-10;
    // Expected points are compared exactly. In the loop case the control points lie about 0.07 and
    // 0.05 from (6, 2), both under 0.1, so the cubic adds only its end: (6, 2) stands twice,
    // because only a last point that meets the path's start is dropped. In the chord case flatness
    // must be judged by the distance to the endless line, which is 0 for both control points.
    const FlattenCase cases[] = {
        {"no segments", path_of({3, 4}, {}), 0.1, {{3, 4}}},
        {"one segment back to the start", path_of({1, 1}, {PathSegment::line({1, 1})}), 0.1, {{1, 1}}},
        {"closing point within 1e-9 dropped",
         path_of({0, 0}, {PathSegment::line({5, 0}), PathSegment::line({5, 5}),
                          PathSegment::line({nearly, -nearly})}),
         0.1, {{0, 0}, {5, 0}, {5, 5}}},
        {"closing point 1e-6 away kept",
         path_of({0, 0}, {PathSegment::line({5, 0}), PathSegment::line({5, 5}),
                          PathSegment::line({1e-6, 0})}),
         0.1, {{0, 0}, {5, 0}, {5, 5}, {1e-6, 0}}},
        {"control points on the chord line beyond the ends are flat",
         path_of({0, 0}, {PathSegment::cubic({-5, 0}, {20, 0}, {10, 0})}), 0.01, {{0, 0}, {10, 0}}},
        {"loop within tolerance of its start is one piece",
         path_of({2, 2}, {PathSegment::line({6, 2}),
                          PathSegment::cubic({6.05, 2.05}, {5.96, 1.97}, {6, 2})}),
         0.1, {{2, 2}, {6, 2}, {6, 2}}},
    };
    for (const FlattenCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(flatten_path(c.path, c.tolerance), c.expected);
    }
}

TEST(FlattenPath, LoopIsSplitWhenItsControlPointsBulge)
{
    // End equals start: the chord is empty, so the control points' distance from
    // the start decides, and a real loop must be subdivided.
    const ScenePath loop = path_of({0, 0}, {PathSegment::cubic({10, -10}, {10, 10}, {0, 0})});
    const Polyline line = flatten_path(loop, 0.1);
    ASSERT_GT(line.size(), 8u);
    // At t = 0.5 the inner weights are 3/8 each: x = 3/8 * 10 + 3/8 * 10 = 7.5, and the y terms
    // cancel. These values are exact in binary, so find can use equality.
    EXPECT_NE(std::find(line.begin(), line.end(), Point{7.5, 0}), line.end()) << "the halving point";
    // The start is not repeated at the end: the loop comes back to it.
    EXPECT_NE(line.back(), line.front());
}

TEST(FlattenPath, CurveStaysWithinToleranceOfThePolyline)
{
    const Point p0{0, 0}, c1{30, 80}, c2{90, -40}, p3{120, 30};
    for (double tolerance : {0.02, 0.05, 0.1, 0.25}) {
        SCOPED_TRACE(tolerance);
        const Polyline line = flatten_path(path_of(p0, {PathSegment::cubic(c1, c2, p3)}), tolerance);
        EXPECT_EQ(line.front(), p0);
        EXPECT_EQ(line.back(), p3);
        for (int i = 0; i <= 400; ++i)
            EXPECT_LE(distance_to_polyline(bezier(p0, c1, c2, p3, i / 400.0), line), tolerance);
    }
}

TEST(FlattenPath, NeverFlatInputIsBoundedByTheDepthLimit)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ScenePath curve = path_of({0, 0}, {PathSegment::cubic({1, 1}, {2, -1}, {3, 0})});
    const ScenePath nan_curve = path_of({0, 0}, {PathSegment::cubic({nan, 1}, {2, -1}, {3, 0})});
    // No distance is below a negative tolerance, and comparisons with NaN are false, so no piece
    // may count as flat in either case. Sixteen rounds of halving give 2^16 = 65536 pieces, each
    // adding its end to the one starting point.
    EXPECT_EQ(flatten_path(curve, -1.0).size(), 1u + 65536u);
    EXPECT_EQ(flatten_path(nan_curve, 0.25).size(), 1u + 65536u);
}

TEST(RingArea, ShoelaceMagnitudeWithImpliedClosingEdge)
{
    EXPECT_EQ(ring_area({}), 0.0);
    EXPECT_EQ(ring_area({{1, 1}}), 0.0);
    // The closing edge matters here: the way out adds 1 * 7 - 5 * 1 = 2 and the way back -2.
    // Without it the area would be 1.
    EXPECT_EQ(ring_area({{1, 1}, {5, 7}}), 0.0);
    EXPECT_DOUBLE_EQ(ring_area({{0, 0}, {4, 0}, {4, 3}}), 6.0);
    EXPECT_DOUBLE_EQ(ring_area({{0, 0}, {4, 3}, {4, 0}}), 6.0); // either sense
}

TEST(CollectCutPathAreas, ReplacementsRebuildTheirEntryOnly)
{
    const ScenePath square = path_of({0, 0}, {PathSegment::line({10, 0}), PathSegment::line({10, 10}),
                                              PathSegment::line({0, 10}), PathSegment::line({0, 0})});
    const ScenePath small = path_of({0, 0}, {PathSegment::line({2, 0}), PathSegment::line({2, 2}),
                                             PathSegment::line({0, 2})});
    const std::vector<CutPathEntry> entries = {make_cut_path_entry(square, kCutOuter),
                                               make_cut_path_entry(square, kCutInternal)};
    // The square's last segment returns to its start and is dropped, leaving four points from four
    // segments.
    ASSERT_EQ(entries[0].polyline.size(), 4u);
    EXPECT_DOUBLE_EQ(entries[0].area, 100.0);

    EXPECT_EQ(collect_cut_path_areas(entries, {}), entries);
    // Key 7 names neither of the two entries, so the replacement has no effect.
    EXPECT_EQ(collect_cut_path_areas(entries, {{7, small}}), entries);

    const auto edited = collect_cut_path_areas(entries, {{1, small}});
    ASSERT_EQ(edited.size(), 2u);
    EXPECT_EQ(edited[0], entries[0]);
    EXPECT_EQ(edited[1].path, small);
    // A replacement brings only a path; the kind stays that of the entry it replaces.
    EXPECT_EQ(edited[1].kind, kCutInternal);
    EXPECT_EQ(edited[1].polyline.size(), 4u);
    EXPECT_DOUBLE_EQ(edited[1].area, 4.0);
}

} // namespace

// Where a pattern's dashes fall on a line: the pieces' lengths in order, and
// whether each is closed.
TEST(DashLines, PiecesFollowThePatternAndItsPhase)
{
    const Polyline line{{0, 0}, {100, 0}};
    const Polyline square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // The line is taken by value, so adding the closing point leaves the piece itself unchanged.
    // Without that point the whole square would measure 30, not 40.
    const auto length = [](Polyline p, bool closed) {
        if (closed)
            p.push_back(p.front());
        double sum = 0;
        for (std::size_t i = 1; i < p.size(); ++i)
            sum += std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
        return sum;
    };
    const struct {
        const char* name;
        Polyline line;
        bool closed;
        StrokeDash dash;
        // With {30, 20} the period is 50. Phase -10 equals 40, inside the gap with 10 left, so
        // dashes cover 10-40 and 60-90. Phase 110 equals 10, so the first dash has 20 left, and
        // the line's end cuts the last to 10.
        std::vector<double> lengths;
        bool ring; // one closed piece, the whole ring
    } cases[] = {
        {"a phase back from the start wraps round the pattern", line, false, {{30, 20}, -10}, {30, 30}, false},
        {"a phase over whole periods", line, false, {{30, 20}, 110}, {20, 30, 10}, false},
        // 4 on at the start and 2 at the end make one dash of 6.
        {"a closed square, the dash over the start joined", square, true, {{6, 4}, 2}, {6, 6, 6, 6}, false},
        {"a dash longer than the ring keeps it closed", square, true, {{50, 1}, 0}, {40}, true},
        {"an open line is not closed by a long dash", line, false, {{500, 1}, 0}, {100}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pieces = dash_lines({c.line}, {c.closed}, c.dash, false, 1000);
        ASSERT_TRUE(pieces);
        ASSERT_EQ(pieces->lines.size(), c.lengths.size());
        for (std::size_t i = 0; i < c.lengths.size(); ++i) {
            EXPECT_NEAR(length(pieces->lines[i], pieces->closed[i]), c.lengths[i], 1e-9) << i;
            EXPECT_EQ(pieces->closed[i], c.ring) << i;
        }
    }
}

// A pattern of no length, or one that would make more pieces than asked,
// gives none: the caller keeps the solid line.
TEST(DashLines, PatternsThatCannotBeFollowedGiveNone)
{
    const Polyline line{{0, 0}, {100, 0}};
    EXPECT_FALSE(dash_lines({line}, {false}, {{0, 0}, 0}, true, 1000));
    // The period is 1, not zero; the negative entry alone rules this pattern out.
    EXPECT_FALSE(dash_lines({line}, {false}, {{2, -1}, 0}, true, 1000));
    // A period of 0.02 needs 5000 dashes over 100, past the limit of 1000; the next pattern needs
    // 500 and fits.
    EXPECT_FALSE(dash_lines({line}, {false}, {{0.01, 0.01}, 0}, true, 1000));
    EXPECT_TRUE(dash_lines({line}, {false}, {{0.1, 0.1}, 0}, true, 1000));
}
