// Checks on closed outlines as polylines.
#pragma once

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

} // namespace tracer::testing
