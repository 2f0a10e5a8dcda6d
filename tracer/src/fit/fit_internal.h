// Small vector helpers shared by the fitting units.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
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

// A flag of `held` (below): the point is kept, each piece of the path
// leaving it along its own points. Flags 1-4 keep it with the path running
// through it along x, y, (1, -1) or (1, 1).
constexpr std::uint8_t kHeldAnyWay = 255;

// Whether a point of `p` flagged in `held` (one flag a point) lies further
// than `within` from the line through `a` and `b` (from `a`, where they meet).
bool held_off_line(Point a, Point b, std::span<const Point> p, std::span<const std::uint8_t> held, double within);

// fit_cubic_span that also keeps each point flagged in `held` (one flag a
// point, or none) within `held_within` of the fitted path.
void fit_cubic_span_holding(std::span<const Point> points, std::span<const std::uint8_t> held, double held_within,
                            Point t1, Point t2, double tolerance, double line_tolerance, PathSegments& output);

// fit_cubic_span that draws each straight run of the points at least
// `least_run` long (0: none) as a line, the bends between fitted along the
// runs' lines. `bends`, when given (as many points), are the points the
// bends are fitted to; each bend still meets its runs at their ends.
void fit_cubic_span_runs(std::span<const Point> points, double least_run, Point t1, Point t2, double tolerance,
                         double line_tolerance, PathSegments& output, std::span<const Point> bends = {});

// The longest straight run of a ring (see fit_cubic_span_runs) at least
// `least` long that the ring bends off at both ends: where it starts and
// its way along the ring. None when it has none.
struct RingRun {
    std::size_t start;
    Point along;
};
std::optional<RingRun> longest_ring_run(std::span<const Point> ring, double least);

} // namespace tracer
