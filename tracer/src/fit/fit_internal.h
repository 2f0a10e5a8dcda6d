// Small vector helpers shared by the fitting units.
#pragma once

#include <cmath>
#include <span>

#include "tracer/scene.h"

namespace tracer::fitmath {

inline Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
inline Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
inline Point operator*(double s, Point a) { return {s * a.x, s * a.y}; }
inline double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
inline double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
inline double length(Point a) { return std::sqrt(a.x * a.x + a.y * a.y); }

// d / |d|, or (0, 0) when d is too short to have a direction.
inline Point unit(Point d)
{
    const double len = length(d);
    return len > 1e-12 ? Point{d.x / len, d.y / len} : Point{0.0, 0.0};
}

} // namespace tracer::fitmath

namespace tracer {

// fit_cubic_span for points placed along a blurred edge: a fitted piece
// whose own points lie along its chord becomes that chord.
void fit_soft_edge_span(std::span<const Point> points, Point t1, Point t2, double tolerance, double line_tolerance,
                        PathSegments& output);

} // namespace tracer
