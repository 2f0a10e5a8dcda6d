// Small stickers, samplers and measurements for the bleed tests.
#pragma once

#include <cmath>
#include <numbers>
#include <vector>

#include "tracer/bleed.h"
#include "tracer/flatten.h"
#include "tracer/polygon.h"

namespace tracer::testing {

// For positive w and h, r[0] is the corner with the smallest x and y and r[2] the one with the
// largest; inside_rect depends on that order.
inline Polyline rect_ring(double x0, double y0, double w, double h)
{
    return {{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + h}, {x0, y0 + h}};
}

inline Polyline circle_ring(Point c, double r, int n)
{
    Polyline out;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * i / n;
        out.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
    return out;
}

inline Polyline reversed(Polyline ring) { return {ring.rbegin(), ring.rend()}; }

inline ScenePath closed_path(const Polyline& ring)
{
    // The ring needs at least one point, because front() becomes the start; the last segment then
    // returns there explicitly.
    ScenePath p{{}, ring.front()};
    for (std::size_t i = 1; i < ring.size(); ++i)
        p.segments.push_back(PathSegment::line(ring[i]));
    p.segments.push_back(PathSegment::line(ring.front()));
    return p;
}

inline StickerOutline sticker(const Polyline& outline, const std::vector<Polyline>& holes = {})
{
    StickerOutline s{closed_path(outline), {}};
    for (const Polyline& h : holes)
        s.holes.push_back(closed_path(h));
    return s;
}

// Even-odd over every ring of every path together.
inline bool inside_paths(const std::vector<ScenePath>& paths, Point p)
{
    bool inside = false;
    for (const ScenePath& path : paths) {
        const Polyline ring = flatten_path(path, 0.01);
        for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
            const Point a = ring[i], b = ring[j];
            // The two y tests must differ, so horizontal and zero-length edges drop out before the
            // division by b.y - a.y, and a ring passing through a vertex at p.y is counted there
            // once, not twice.
            if ((p.y < a.y) != (p.y < b.y) && p.x < (p.y - a.y) * (b.x - a.x) / (b.y - a.y) + a.x)
                inside = !inside;
        }
    }
    return inside;
}

// Borders count as inside. Rings from reversed() do not fit: their y limits are swapped, so a ring
// of positive height would reject every point.
inline bool inside_rect(Point p, const Polyline& r)
{
    return p.x >= r[0].x && p.x <= r[2].x && p.y >= r[0].y && p.y <= r[2].y;
}

// Paint `key` inside the rectangle ring, nothing elsewhere.
inline BleedSampler rect_paint(Polyline rect, std::uint64_t key, std::uint32_t tag = kBleedPaint)
{
    // The sampler holds its own copy of the ring, so it may outlive the caller's.
    return [rect = std::move(rect), key, tag](double x, double y) {
        return inside_rect({x, y}, rect) ? BleedSample{tag, key} : BleedSample{};
    };
}

inline double area_of(const PolygonSet& set)
{
    // Signed areas let a hole that winds against its outer ring subtract itself.
    double a = 0;
    for (const Polygon& p : set)
        for (const Polyline& r : p)
            a += signed_ring_area(r);
    return a;
}

// The area that the two path sets have in common.
inline double common_area(const std::vector<ScenePath>& a, const std::vector<ScenePath>& b)
{
    return area_of(paths_to_polygons(intersect_path_areas(a, b)));
}

} // namespace tracer::testing
