// The interior-overlap test of two outlines, decided cheaply where the answer
// is certain and by the polygon layer's intersection where it is not:
// - edges of both near the common box that cross properly (each strictly on
//   both sides of the other) mean overlap, as the areas lie on one side of
//   each boundary;
// - without any contact of the boundaries, one outline lies either inside the
//   other or apart, which one point per contour decides;
// - boundaries that touch, run along each other or nearly so go to the
//   intersection, computed about a local origin so the integer grid stays fine.
#include "overlap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tracer/nest/services.h"

namespace tracer::nest {
namespace {

// Sign of the turn a -> b -> c; 0 where rounding could decide it.
int orientation(double ax, double ay, double bx, double by, double cx, double cy)
{
    const double ux = bx - ax, uy = by - ay;
    const double vx = cx - ax, vy = cy - ay;
    const double cross = ux * vy - uy * vx;
    const double scale = (std::fabs(ux) + std::fabs(uy)) * (std::fabs(vx) + std::fabs(vy));
    if (std::fabs(cross) <= 1e-12 * scale)
        return 0;
    return cross > 0.0 ? 1 : -1;
}

enum class Contact { None, Cross, Touch };

Contact classify(const EdgeEntry& e, const EdgeEntry& f)
{
    if (e.min_x > f.max_x || f.min_x > e.max_x || e.min_y > f.max_y || f.min_y > e.max_y)
        return Contact::None;
    const int o1 = orientation(e.x0, e.y0, e.x1, e.y1, f.x0, f.y0);
    const int o2 = orientation(e.x0, e.y0, e.x1, e.y1, f.x1, f.y1);
    const int o3 = orientation(f.x0, f.y0, f.x1, f.y1, e.x0, e.y0);
    const int o4 = orientation(f.x0, f.y0, f.x1, f.y1, e.x1, e.y1);
    if (o1 * o2 < 0 && o3 * o4 < 0)
        return Contact::Cross;
    if ((o1 != 0 && o1 == o2) || (o3 != 0 && o3 == o4))
        return Contact::None; // one edge wholly on one side of the other's line
    return Contact::Touch;
}

} // namespace

std::vector<Point> first_points(const Outline& o)
{
    std::vector<Point> points;
    for (const Polygon& shape : o)
        for (const Polyline& contour : shape)
            if (!contour.empty())
                points.push_back(contour.front());
    return points;
}

bool intersection_has_area(const Outline& a, const Outline& b, Point origin)
{
    const Outline la = place_outlines(a, -origin.x, -origin.y);
    const Outline lb = place_outlines(b, -origin.x, -origin.y);
    auto result = polygon_intersection(rings_of(la), rings_of(lb), FillRule::NonZero);
    if (!result)
        std::abort(); // placed clearance outlines are finite
    for (const Polygon& shape : *result) {
        double sum = 0.0;
        for (const Polyline& ring : shape)
            sum += signed_ring_area(ring);
        if (std::fabs(sum) > 0.0)
            return true;
    }
    return false;
}

bool outlines_overlap(const Outline& a, const OutlineBox& box_a, const Outline& b, const OutlineBox& box_b)
{
    const OutlineBox common{std::max(box_a.min_x, box_b.min_x), std::max(box_a.min_y, box_b.min_y),
                            std::min(box_a.max_x, box_b.max_x), std::min(box_a.max_y, box_b.max_y)};
    const std::vector<EdgeEntry> ea = collect_edges_in_box(a, common);
    const std::vector<EdgeEntry> eb = collect_edges_in_box(b, common);
    bool touch = false;
    for (const EdgeEntry& e : ea)
        for (const EdgeEntry& f : eb) {
            const Contact c = classify(e, f);
            if (c == Contact::Cross)
                return true;
            touch = touch || c == Contact::Touch;
        }
    if (touch)
        return intersection_has_area(a, b, {std::floor(common.min_x), std::floor(common.min_y)});
    return points_hit_polygon_set(first_points(a), b, {box_b.min_x, box_b.min_y}, {box_b.max_x, box_b.max_y},
                                  {0.0, 0.0}) ||
           points_hit_polygon_set(first_points(b), a, {box_a.min_x, box_a.min_y}, {box_a.max_x, box_a.max_y},
                                  {0.0, 0.0});
}

} // namespace tracer::nest
