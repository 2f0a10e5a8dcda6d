// Growing, moving and edge listing of nesting outlines. Growth goes through the
// cut lines' offsetting (dominant-direction alignment, our own round-join
// contours united by the polygon layer) after moving the shapes to a local
// origin: the polygon layer fits its integer grid to the largest coordinate,
// so shapes far from the origin would lose the fine resolution that the
// spacing rules need.
#include "tracer/nest/outline.h"

#include <algorithm>
#include <cmath>

#include "local_offset.h"

namespace tracer {

OutlineBox outline_bounds(const Outline& outline) { return bounds_of(outline); }

double nest_arc_step(double d)
{
    return std::clamp(std::sqrt(0.16 / std::max(std::fabs(d), 0.02)), 0.005, 0.3);
}

namespace nest {

Outline grow_locally(const Outline& shapes, const OffsetStyle& style)
{
    const OutlineBox box = outline_bounds(shapes);
    // A whole-pixel origin keeps the move back exact for everything but the
    // last bits of the grid.
    Point origin{0.0, 0.0};
    if (!box.empty() && std::isfinite(box.min_x + box.max_x + box.min_y + box.max_y))
        origin = {std::round((box.min_x + box.max_x) / 2.0), std::round((box.min_y + box.max_y) / 2.0)};
    const Outline local = place_outlines(shapes, -origin.x, -origin.y);
    return place_outlines(offset_polygons(local, style), origin.x, origin.y);
}

} // namespace nest

Outline offset_outline(const Outline& shapes, double distance)
{
    if (shapes.empty())
        return {};
    // The offsetting moves each contour to its right: outer contours must run
    // with positive area and holes against them, whichever way they came.
    Outline oriented = shapes;
    for (Polygon& shape : oriented)
        for (std::size_t r = 0; r < shape.size(); ++r)
            if ((signed_ring_area(shape[r]) < 0.0) == (r == 0))
                std::reverse(shape[r].begin(), shape[r].end());
    return nest::grow_locally(oriented, {CutJoin::round(nest_arc_step(distance)), distance, distance});
}

Outline place_outlines(const Outline& shapes, double x, double y)
{
    Outline out = shapes;
    for (Polygon& shape : out)
        for (Polyline& contour : shape)
            for (Point& p : contour)
                p = {p.x + x, p.y + y};
    return out;
}

std::vector<EdgeEntry> collect_edges_in_box(const Outline& shapes, const OutlineBox& box)
{
    constexpr double kSlack = 1e-4;
    std::vector<EdgeEntry> edges;
    for (const Polygon& shape : shapes)
        for (const Polyline& contour : shape) {
            const std::size_t n = contour.size();
            for (std::size_t i = 0; i < n; ++i) {
                const Point a = contour[i];
                const Point b = contour[(i + 1) % n];
                EdgeEntry e{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y),
                            a.x, a.y, b.x, b.y, 0.0};
                if (!(e.min_x <= box.max_x + kSlack && e.max_x >= box.min_x - kSlack &&
                      e.min_y <= box.max_y + kSlack && e.max_y >= box.min_y - kSlack))
                    continue;
                e.length = std::hypot(b.x - a.x, b.y - a.y);
                if (e.length > 1e-12)
                    edges.push_back(e);
            }
        }
    return edges;
}

} // namespace tracer
