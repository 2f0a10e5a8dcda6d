// Point-in-polygon-set tests, outer rings and the ranking keys of nest-search
// groups with the candidate orders built on them.
#include "tracer/nest/services.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <numeric>

namespace tracer {
namespace {

// Counts the edges crossed by a ray going right from p; an odd count means inside. For a square
// from 0 to 10 and p = (5, 5) only the edge at x = 10 counts. One parity runs over all rings, so
// holes need no special winding, and a point covered by two polygons counts as outside.
bool inside_even_odd(Point p, const PolygonSet& polygons)
{
    bool parity = false;
    for (const Polygon& polygon : polygons)
        for (const Polyline& ring : polygon) {
            const std::size_t n = ring.size();
            for (std::size_t i = 0; i < n; ++i) {
                const Point a = ring[i];
                const Point b = ring[(i + 1) % n];
                // Using > at both ends counts a vertex lying on the ray once, not twice, and skips
                // horizontal edges, whose height of zero would be the divisor.
                if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (b.x - a.x) * ((p.y - a.y) / (b.y - a.y)))
                    parity = !parity;
            }
        }
    return parity;
}

bool hit(const std::vector<Point>& points, const PolygonSet& polygons, Point lo, Point hi, Point offset,
         double sign)
{
    if (polygons.empty())
        return false;
    for (const Point& p : points) {
        const Point m{p.x + sign * offset.x, p.y + sign * offset.y};
        // A cheap rejection before the walk over all edges. The box must enclose the polygons,
        // since points outside it are not tested further.
        if (!(m.x >= lo.x && m.x <= hi.x && m.y >= lo.y && m.y <= hi.y))
            continue;
        if (inside_even_odd(m, polygons))
            return true;
    }
    return false;
}

double polygon_set_area(const PolygonSet& polygons)
{
    double total = 0.0;
    for (const Polygon& polygon : polygons) {
        double sum = 0.0;
        // Signed areas are summed within a polygon, so a hole wound against its outer ring is
        // subtracted: 100 and -20 give 80. The absolute value then keeps polygons of opposite
        // winding from cancelling each other.
        for (const Polyline& ring : polygon)
            sum += signed_ring_area(ring);
        total += std::fabs(sum);
    }
    return total;
}

} // namespace

bool points_hit_polygon_set(const std::vector<Point>& points, const PolygonSet& polygons, Point box_min,
                            Point box_max, Point offset)
{
    return hit(points, polygons, box_min, box_max, offset, 1.0);
}

bool points_hit_polygon_set_minus(const std::vector<Point>& points, const PolygonSet& polygons,
                                  Point box_min, Point box_max, Point offset)
{
    // Testing p - offset against the set is the same as testing p against the set moved by offset,
    // without moving any polygon.
    return hit(points, polygons, box_min, box_max, offset, -1.0);
}

PolygonSet keep_outer_rings(PolygonSet polygons)
{
    PolygonSet out;
    out.reserve(polygons.size());
    for (Polygon& polygon : polygons) {
        // Polygons without rings are dropped, so positions in the result need not match those in
        // the input. The first ring is taken as the outer one.
        if (polygon.empty())
            continue;
        polygon.resize(1);
        out.push_back(std::move(polygon));
    }
    return out;
}

double nest_rank_key(const std::vector<NestRankItem>& items, std::uint64_t item, std::uint64_t kind)
{
    // An index out of range throws instead of reading past the end. An item without a box counts
    // as having no width or height.
    const NestRankItem& it = items.at(item);
    const double w = it.box ? it.box->max_x - it.box->min_x : 0.0;
    const double h = it.box ? it.box->max_y - it.box->min_y : 0.0;
    const auto area = [&] {
        double a = 0.0;
        for (const PolygonSet& d : it.designs)
            a += polygon_set_area(d);
        return a;
    };
    switch (kind) {
    case 0: return w * h;
    case 1: return area();
    case 2: return std::max(w, h);
    case 3: return h;
    case 4: return w;
    // The share of the box left empty: a 10 x 10 box holding an area of 75 gives 0.25.
    case 5: return (w * h - area()) / (w * h);
    // Negated so that in a descending order the lowest number comes first.
    case 6: return -static_cast<double>(it.number);
    default: return 0.0;
    }
}

std::vector<std::vector<std::uint64_t>> nest_candidate_orders(
    std::uint64_t n, const std::function<double(std::uint64_t, std::uint64_t)>& key)
{
    std::vector<std::vector<std::uint64_t>> orders;
    orders.reserve(2 * kNestRankKinds);
    for (std::uint64_t kind = 0; kind < kNestRankKinds; ++kind) {
        std::vector<double> keys(n);
        for (std::uint64_t i = 0; i < n; ++i)
            keys[i] = key(i, kind);
        std::vector<std::uint64_t> order(n);
        std::iota(order.begin(), order.end(), std::uint64_t{0});
        // Equal keys keep their index order here and get the opposite one in the reversed copy.
        // Keys 3, 5, 3 give 1, 0, 2 and then 2, 0, 1. strong_order ranks NaN keys as well, so the
        // sort stays well defined.
        std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
            return std::strong_order(keys[a], keys[b]) > 0;
        });
        orders.push_back(order);
        std::reverse(order.begin(), order.end());
        orders.push_back(std::move(order));
    }
    return orders;
}

} // namespace tracer
