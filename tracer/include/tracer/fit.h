// Curve fitting: turns polylines into paths of Line and Cubic segments.
//
// The core fits one run of points between two end tangents with as few cubic
// Bezier curves as the tolerance allows (chord-length parameters, least-squares
// control distances along the tangents, Newton-Raphson reparameterisation, split
// at the worst point) and turns nearly straight cubics into lines. The two entry
// points find the corners a path must keep sharp, cut it there into spans and
// fit each span: fit_cubic_curves for traced region boundaries,
// fit_curves_to_polyline for closed rings (cut lines, artwork outlines).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tracer/scene.h"

namespace tracer {

struct FitSettings {
    double smoothing = 0.0;           // Gaussian sigma (in points) applied to each span
    double corner_angle = 0.0;        // degrees: the least sharpness of a corner
    std::uint64_t corner_window = 0;  // points over which sharpness is measured; below 4 acts as 3
    double tolerance = 0.0;           // px: largest distance of a cubic from its points
    double line_tolerance = 0.0;      // px: a span within it of its chord becomes one Line
    bool soft_edges = false;          // points placed along a blurred edge: they scatter, corners are rounded
    double extreme_hold = 0.0;        // px: above 0, each outermost point of a bump (along x or y) stays this near the path
    double least_straight_run = 0.0;  // px: above 0, straight runs at least this long are lines, the bends between fitted apart
    friend bool operator==(const FitSettings&, const FitSettings&) = default;
};

// Gaussian smoothing; end points stay put. Fewer than 3 points or sigma <= 0
// give a copy.
std::vector<Point> smooth_open_polyline(std::span<const Point> points, double sigma);
// The same with the points taken as a ring: every point moves.
std::vector<Point> smooth_closed_polyline(std::span<const Point> points, double sigma);

// Appends the segments of one span (at least two points) to `output`; its first
// point is not emitted. t1 points from the first point into the span, t2 from
// the last point back into it; either may be (0, 0).
void fit_cubic_span(std::span<const Point> points, Point t1, Point t2, double tolerance,
                    double line_tolerance, PathSegments& output);

// The same for a span of a clean polygon: long edges are first resampled so that
// neighbouring points are at most 2 apart, a span within `tolerance` of its chord
// becomes one line, and a missing end tangent is taken from the span's own ends.
void fit_polygon_span(std::span<const Point> span, std::optional<Point> t1, std::optional<Point> t2, double tolerance,
                      PathSegments& output);

// The same points traced backwards.
ScenePath reverse_path(const ScenePath& path);

// Fits a traced boundary, open or closed; always yields a path.
ScenePath fit_cubic_curves(std::span<const Point> points, bool closed, const FitSettings& settings);

// A traced boundary's points as they are fitted: its corners found and
// snapped, a ring's start turned, its extremes marked to hold. None of it
// depends on the tolerances, so a boundary fitted again within closer ones is
// prepared once.
struct PreparedFit {
    std::vector<Point> points;
    std::vector<std::size_t> corners;
    std::vector<std::uint8_t> held;
};
PreparedFit prepare_fit(std::span<const Point> points, bool closed, const FitSettings& settings);
// fit_cubic_curves of `points`, prepared by prepare_fit with the same corner,
// soft-edge and hold settings as `settings`.
ScenePath fit_prepared(std::span<const Point> points, const PreparedFit& prepared, bool closed,
                       const FitSettings& settings);

// Fits a closed ring (a repeated closing point may be present or not); vertices
// turning by more than corner_angle degrees stay sharp. The result is closed.
ScenePath fit_curves_to_polyline(std::span<const Point> points, double corner_angle, double tolerance);

} // namespace tracer
