// The spans of a ring are independent fits between fixed end points and end
// tangents, so they are fitted in parallel and joined in ring order.
#include "cut/refit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

#include "tracer/parallel_for.h"
#include "tracer/fit.h"

namespace tracer::cut {
namespace {

// Refits closed rings in three stages. Each ring is stripped of repeated points and cut into
// spans, at its corners or, if it has none, into two halves with matching tangents. The spans of
// all rings are then fitted as one pool of tasks, each writing only to its own span. Last, the
// segments are appended to their ring's path, whose start was set in the first stage.
constexpr double kDegreesPerRadian = 57.29577951308232;

Point minus(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
double length(Point a) { return std::sqrt(a.x * a.x + a.y * a.y); }
Point unit(Point d)
{
    const double len = length(d);
    return len > 1e-12 ? Point{d.x / len, d.y / len} : Point{0.0, 0.0};
}
Point negated(Point a) { return {-1.0 * a.x, -1.0 * a.y}; }

// Degrees between two directions: 0 straight on, 90 at the corner of a square, 180 for a reversal.
// The clamp keeps a cosine that rounding pushed past 1 from turning acos into NaN.
double turning_angle(Point a, Point b)
{
    const double la = length(a);
    const double lb = length(b);
    if (la < 1e-9 || lb < 1e-9)
        return 0.0;
    return std::acos(std::clamp((a.x * b.x + a.y * b.y) / (la * lb), -1.0, 1.0)) * kDegreesPerRadian;
}

struct Span {
    std::size_t ring = 0;
    std::vector<Point> points;
    // End tangents, both pointing into the span; empty at corners, where the neighbouring spans
    // may differ in direction.
    std::optional<Point> t1, t2;
    PathSegments segments;
};

} // namespace

std::vector<ScenePath> refit_rings(const std::vector<const Polyline*>& rings, double corner_angle,
                                   double tolerance)
{
    std::vector<ScenePath> paths(rings.size());
    std::vector<std::vector<Span>> spans_of(rings.size());
    std::size_t points = 0;
    for (const Polyline* ring : rings)
        points += ring->size();
    parallel_for(rings.size(), points, [&](std::size_t k) {
        const Polyline& points = *rings[k];
        std::vector<Point> p;
        p.reserve(points.size());
        for (const Point& q : points)
            if (p.empty() || length(minus(q, p.back())) > 1e-9)
                p.push_back(q);
        // A closing copy of the first point would leave a zero-length edge, for which
        // turning_angle returns 0, so a corner there would be missed.
        if (p.size() >= 2 && length(minus(p.back(), p.front())) <= 1e-9)
            p.pop_back();
        const std::size_t n = p.size();
        ScenePath& path = paths[k];
        if (n < 3) {
            path.start = n == 0 ? Point{0.0, 0.0} : p[0];
            for (std::size_t i = 1; i < n; ++i)
                path.segments.push_back(PathSegment::line(p[i]));
            path.segments.push_back(PathSegment::line(path.start));
            return;
        }
        std::vector<std::size_t> corners;
        for (std::size_t i = 0; i < n; ++i) {
            const Point here = p[i];
            if (turning_angle(minus(here, p[(i + n - 1) % n]), minus(p[(i + 1) % n], here)) > corner_angle)
                corners.push_back(i);
        }
        std::vector<Span>& spans = spans_of[k];
        if (!corners.empty()) {
            path.start = p[corners.front()];
            for (std::size_t c = 0; c < corners.size(); ++c) {
                const std::size_t from = corners[c];
                const std::size_t to = corners[(c + 1) % corners.size()];
                // Steps to the next corner, wrapping past the end: with n = 10, from 7 to 2 is 5
                // steps and 6 points. A lone corner gives 0, which stands for the whole ring.
                std::size_t len = (n + to - from) % n;
                if (len == 0)
                    len = n;
                Span span{k, {}, std::nullopt, std::nullopt, {}};
                span.points.reserve(len + 1);
                for (std::size_t i = 0; i <= len; ++i)
                    span.points.push_back(p[(from + i) % n]);
                spans.push_back(std::move(span));
            }
            return;
        }
        const std::size_t g = n / 2;
        // Both tangents run against the ring's direction: the span ending at the point takes them
        // as they are, the one starting there takes them negated, so the two share one tangent
        // line.
        const Point t0 = unit(minus(p[n - 1], p[1]));
        const Point tg = unit(minus(p[g - 1], p[(g + 1) % n]));
        path.start = p[0];
        spans.push_back({k, std::vector<Point>(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(g + 1)),
                         negated(t0), tg, {}});
        std::vector<Point> second(p.begin() + static_cast<std::ptrdiff_t>(g), p.end());
        second.push_back(p[0]);
        spans.push_back({k, std::move(second), negated(tg), t0, {}});
    });

    // Every span is a task; the longest go first so a long one does not start last.
    std::vector<Span*> tasks;
    for (std::vector<Span>& spans : spans_of)
        for (Span& span : spans)
            tasks.push_back(&span);
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const Span* a, const Span* b) { return a->points.size() > b->points.size(); });
    parallel_for(tasks.size(), points, [&](std::size_t t) {
        Span& span = *tasks[t];
        fit_polygon_span(span.points, span.t1, span.t2, tolerance, span.segments);
    });
    // Goes by ring and span, so the sort above does not affect the paths. Rings under three points
    // have no spans and keep their lines.
    for (std::size_t k = 0; k < rings.size(); ++k)
        for (Span& span : spans_of[k])
            paths[k].segments.insert(paths[k].segments.end(), span.segments.begin(), span.segments.end());
    return paths;
}

} // namespace tracer::cut
