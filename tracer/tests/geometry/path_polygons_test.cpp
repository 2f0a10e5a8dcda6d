/*
 * Checks the way from paths to polygons and back, and the intersection of path areas built on both
 * forms. Paths are resolved together under even-odd, so a ring's nesting decides whether it is
 * filled or a hole, not its sense. Results carry sense instead: holes count negative, which lets
 * plain sums of signed areas stand for the covered area.
 */
#include "tracer/polygon.h"
#include "rect_paths.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace tracer;

using tracer::testing::rect;

// Adds signed areas, so it gives the covered area only if holes run opposite to outer rings, as in
// the paths an intersection returns.
double net_area(const std::vector<ScenePath>& paths)
{
    double sum = 0;
    for (const ScenePath& p : paths)
        sum += signed_ring_area(flatten_path(p, 0.05));
    return sum;
}

TEST(PathsToPolygons, EvenOddResolvesTheSet)
{
    ScenePath dot;
    dot.start = {3, 3};
    ScenePath stroke;
    stroke.start = {0, 0};
    stroke.segments = {PathSegment::line({9, 9})};
    ScenePath nan_ring = rect(0, 0, 4, 4);
    nan_ring.segments[1] = PathSegment::line({std::numeric_limits<double>::quiet_NaN(), 4});

    struct Case {
        const char* name;
        std::vector<ScenePath> paths;
        std::size_t polygons;
        std::size_t rings_in_first;
        double area;
    } cases[] = {
        {"dots, single lines and non-finite rings give nothing", {dot, stroke, nan_ring}, 0, 0, 0},
        {"two copies cancel", {rect(0, 0, 10, 10), rect(0, 0, 10, 10)}, 0, 0, 0},
        {"a path inside another is a hole", {rect(0, 0, 10, 10), rect(2, 2, 8, 8)}, 1, 2, 64},
        {"the hole's sense does not matter", {rect(0, 0, 10, 10), rect(8, 8, 2, 2)}, 1, 2, 64},
        {"a degenerate ring beside a real one is passed over", {dot, rect(0, 0, 2, 3)}, 1, 1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PolygonSet set = paths_to_polygons(c.paths);
        ASSERT_EQ(set.size(), c.polygons);
        // Cases that expect no polygon have no first one to index; their ring count is not used.
        if (!set.empty()) {
            EXPECT_EQ(set[0].size(), c.rings_in_first);
        }
        EXPECT_NEAR(signed_area(set), c.area, 1e-9);
    }
}

TEST(PathsToPolygons, CurvesAreFlattened)
{
    // A circle of radius 10 from four cubics: the polygon's area is close to pi r^2.
    const double k = 0.5522847498 * 10;
    ScenePath circle;
    circle.start = {10, 0};
    circle.segments = {PathSegment::cubic({10, k}, {k, 10}, {0, 10}),
                       PathSegment::cubic({-k, 10}, {-10, k}, {-10, 0}),
                       PathSegment::cubic({-10, -k}, {-k, -10}, {0, -10}),
                       PathSegment::cubic({k, -10}, {10, -k}, {10, 0})};
    const PolygonSet set = paths_to_polygons({circle});
    ASSERT_EQ(set.size(), 1u);
    // More than 16 points show that the quarters were subdivided. Their four end points alone
    // would make a square of area 200, far below the circle's 314.
    EXPECT_GT(set[0][0].size(), 16u);
    EXPECT_NEAR(signed_area(set), 314.159, 0.5);
}

TEST(PolygonsToPaths, OneStraightPathPerRingWithoutTheClosingEdge)
{
    // Four rings in three polygons: the two-point ring is skipped and the hole becomes a path of
    // its own, so three paths remain. A ring of n points gives a start and n - 1 segments.
    const PolygonSet set = {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{2, 2}, {2, 8}, {8, 8}, {8, 2}}},
                            {{{20, 0}, {21, 0}}}, // degenerate ring skipped
                            {{{30, 0}, {31, 0}, {31, 1}}}};
    const std::vector<ScenePath> paths = polygons_to_paths(set);
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0].start, (Point{0, 0}));
    ASSERT_EQ(paths[0].segments.size(), 3u);
    EXPECT_EQ(paths[1].start, (Point{2, 2}));
    EXPECT_EQ(paths[2].start, (Point{30, 0}));
    ASSERT_EQ(paths[2].segments.size(), 2u);
    for (const ScenePath& p : paths) {
        EXPECT_NE(p.segments.back().end(), p.start);
        for (const PathSegment& s : p.segments)
            EXPECT_TRUE(s.is_line());
    }
}

TEST(IntersectPathAreas, KeepsOnlyTheSharedArea)
{
    EXPECT_TRUE(intersect_path_areas({rect(0, 0, 10, 10)}, {}).empty());
    EXPECT_TRUE(intersect_path_areas({}, {rect(0, 0, 10, 10)}).empty());
    EXPECT_TRUE(intersect_path_areas({rect(0, 0, 10, 10)}, {rect(20, 20, 30, 30)}).empty());

    // The shared part runs from 5 to 10 in x and from 0 to 5 in y, an area of 25.
    const auto overlap = intersect_path_areas({rect(0, 0, 10, 10)}, {rect(5, -5, 15, 5)});
    EXPECT_NEAR(net_area(overlap), 25, 1e-9);

    // A subject with a hole, clipped by a band across it: two pieces of the frame.
    const auto band = intersect_path_areas({rect(0, 0, 10, 10), rect(2, 2, 8, 8)}, {rect(-1, 4, 11, 6)});
    // The hole splits the band into x 0-2 and 8-10, each 2 by 2. Were the hole filled, the band
    // would be one piece of area 20.
    EXPECT_EQ(band.size(), 2u);
    EXPECT_NEAR(net_area(band), 2 * 2 * 2, 1e-9);
}

} // namespace
