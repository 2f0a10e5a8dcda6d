// Checks on closed outlines as polylines.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "tracer/scene.h"

namespace tracer::testing {

// Whether two edges of the closed polyline that share no end cross.
inline bool crosses_itself(std::span<const Point> q)
{
    const auto side = [](Point a, Point b, Point c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); };
    const std::size_t n = q.size();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1)
                continue;
            const Point a = q[i], b = q[(i + 1) % n], c = q[j], d = q[(j + 1) % n];
            if (side(a, b, c) * side(a, b, d) < 0 && side(c, d, a) * side(c, d, b) < 0)
                return true;
        }
    return false;
}

// How far q lies from the nearest point of the open polyline.
inline double distance_to_polyline(std::span<const Point> line, Point q)
{
    double best = 1e300;
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const Point a = line[i], b = line[i + 1];
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double t = std::clamp(((q.x - a.x) * dx + (q.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        best = std::min(best, std::hypot(a.x + t * dx - q.x, a.y + t * dy - q.y));
    }
    return best;
}

} // namespace tracer::testing
