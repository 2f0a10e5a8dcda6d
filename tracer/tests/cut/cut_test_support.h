// Small shapes and measurements for the cut-line tests.
#pragma once

#include <cmath>
#include <numbers>
#include <vector>

#include "tracer/cutline.h"
#include "tracer/flatten.h"

namespace tracer::testing {

inline ScenePath polygon_path(const std::vector<Point>& pts)
{
    // The list must not be empty, since its first point becomes the start.
    ScenePath p{{}, pts.front()};
    for (std::size_t i = 1; i < pts.size(); ++i)
        p.segments.push_back(PathSegment::line(pts[i]));
    // Closes the ring explicitly: four corners become a start and four lines.
    p.segments.push_back(PathSegment::line(pts.front()));
    return p;
}

inline std::vector<Point> rect(double x0, double y0, double w, double h)
{
    // This corner order gives a positive signed area; tests pass it through reversed() to get the
    // negative one of a hole.
    return {{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + h}, {x0, y0 + h}};
}

inline constexpr double kMm = kPxPerMm;

// A rectangle given in millimetres.
inline std::vector<Point> mm_rect(double x, double y, double w, double h)
{
    return rect(x * kMm, y * kMm, w * kMm, h * kMm);
}

// A design outline of the given outer rings and holes.
inline CutOutline outline_of(std::vector<std::vector<Point>> outers, std::vector<std::vector<Point>> holes = {})
{
    CutOutline o;
    for (const auto& r : outers)
        o.outers.push_back(polygon_path(r));
    for (const auto& r : holes)
        o.holes.push_back(polygon_path(r));
    return o;
}

inline std::vector<Point> circle_points(Point c, double r, int n)
{
    std::vector<Point> out;
    // Stops at n - 1, so the first point is not repeated at the end: n = 4 gives 0, 90, 180 and
    // 270 degrees.
    for (int i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * i / n;
        out.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
    return out;
}

inline std::vector<Point> reversed(std::vector<Point> pts)
{
    return {pts.rbegin(), pts.rend()};
}

inline double total_area(const PolygonSet& set)
{
    // Rings wound the other way subtract: a 40 px square with a reversed 20 px square as its hole
    // counts 1600 - 400 = 1200.
    double a = 0;
    for (const Polygon& p : set)
        for (const Polyline& r : p)
            a += signed_ring_area(r);
    return a;
}

inline double path_area(const ScenePath& path) { return ring_area(flatten_path(path, 0.01)); }

} // namespace tracer::testing
