// Ramer-Douglas-Peucker on closed contours: the first split is the point
// farthest from the first point, so the two halves close the ring; ranges are
// worked from a stack rather than by recursion, so long contours cannot
// exhaust the call stack.
#include "tracer/nest/simplify.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <utility>

namespace tracer {
namespace {

double segment_distance(Point p, Point a, Point b)
{
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    if (len2 == 0.0)
        return std::hypot(p.x - a.x, p.y - a.y);
    const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

} // namespace

std::size_t outline_points(const Outline& outline)
{
    std::size_t n = 0;
    for (const Polygon& shape : outline)
        for (const Polyline& contour : shape)
            n += contour.size();
    return n;
}

Polyline simplify_ring(const Polyline& contour)
{
    const std::size_t n = contour.size();
    if (n < 8)
        return contour;
    const Point p0 = contour[0];
    std::size_t far = 1;
    double far_d = -1.0;
    for (std::size_t i = 1; i < n; ++i) {
        const double dx = contour[i].x - p0.x;
        const double dy = contour[i].y - p0.y;
        const double d = dx * dx + dy * dy;
        if (far_d < 0.0 || std::strong_order(d, far_d) >= 0) {
            far = i;
            far_d = d;
        }
    }
    std::vector<bool> kept(n, false);
    kept[0] = kept[far] = true;
    std::vector<std::pair<std::size_t, std::size_t>> work{{0, far}, {far, n}};
    while (!work.empty()) {
        const auto [s, e] = work.back();
        work.pop_back();
        if (e - s < 2)
            continue;
        const Point a = contour[s];
        const Point b = contour[e == n ? 0 : e];
        std::size_t best = s + 1;
        double best_d = -1.0;
        for (std::size_t i = s + 1; i < e; ++i) {
            const double d = segment_distance(contour[i], a, b);
            if (best_d < 0.0 || std::strong_order(d, best_d) > 0) {
                best = i;
                best_d = d;
            }
        }
        if (best_d > kSimplifyTolerance) {
            kept[best] = true;
            work.emplace_back(s, best);
            work.emplace_back(best, e);
        }
    }
    Polyline out;
    for (std::size_t i = 0; i < n; ++i)
        if (kept[i])
            out.push_back(contour[i]);
    return out;
}

Outline simplify_outline(const Outline& outline)
{
    Outline out;
    for (const Polygon& shape : outline) {
        Polygon thin;
        for (const Polyline& contour : shape) {
            Polyline ring = simplify_ring(contour);
            if (ring.size() >= 3)
                thin.push_back(std::move(ring));
        }
        if (!thin.empty())
            out.push_back(std::move(thin));
    }
    return out;
}

Outline tidy_offset_outline(const Outline& grown)
{
    const Outline thin = simplify_outline(grown);
    const std::size_t g = outline_points(grown);
    const std::size_t m = outline_points(thin);
    // Thinning that leaves nothing (outlines well under a pixel) keeps the
    // grown outline rather than losing the design.
    if (g < 2 * m || m == 0)
        return grown;
    return offset_outline(thin, 0.28);
}

Outline offset_outline_simplified(const Outline& outline, double d)
{
    const std::size_t n = outline_points(outline);
    if (n > kSimplifyBeforeGrowing) {
        const Outline thin = simplify_outline(outline);
        const std::size_t m = outline_points(thin);
        if (n < 2 * m)
            return tidy_offset_outline(offset_outline(outline, d));
        return offset_outline(thin, d + 0.27 + 0.01);
    }
    return tidy_offset_outline(offset_outline(outline, d));
}

} // namespace tracer
