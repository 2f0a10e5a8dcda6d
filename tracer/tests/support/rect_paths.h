// Axis-aligned rectangles as scene paths, the two ways tests write them.
#pragma once

#include "tracer/scene.h"

namespace tracer::testing {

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
