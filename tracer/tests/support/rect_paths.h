// Axis-aligned rectangles as scene paths, the two ways tests write them, and
// open polylines.
#pragma once

#include <vector>

#include "tracer/scene.h"

namespace tracer::testing {

// Straight lines through the points, in order.
inline ScenePath polyline_path(const std::vector<Point>& points)
{
    ScenePath p;
    p.start = points.front();
    for (std::size_t i = 1; i < points.size(); ++i)
        p.segments.push_back(PathSegment::line(points[i]));
    return p;
}

// Three sides drawn, the fourth left to the closing of the ring.
inline ScenePath rect(double x0, double y0, double x1, double y1)
{
    ScenePath p;
    p.start = {x0, y0};
    p.segments = {PathSegment::line({x1, y0}), PathSegment::line({x1, y1}), PathSegment::line({x0, y1})};
    return p;
}

// All four sides drawn, back to the start point.
inline ScenePath rect_drawn_closed(double x0, double y0, double x1, double y1)
{
    ScenePath p = rect(x0, y0, x1, y1);
    p.segments.push_back(PathSegment::line({x0, y0}));
    return p;
}

} // namespace tracer::testing
