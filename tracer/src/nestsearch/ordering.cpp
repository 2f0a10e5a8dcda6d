#include "tracer/nestsearch/ordering.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <exception>
#include <numeric>
#include <utility>

namespace tracer {
namespace {

double footprint_area(const Outline& footprint)
{
    double total = 0.0;
    for (const Polygon& shape : footprint) {
        double shape_area = 0.0;
        for (const Polyline& ring : shape) {
            double twice = 0.0;
            for (std::size_t i = 0; i < ring.size(); ++i) {
                const Point& a = ring[i];
                const Point& b = ring[(i + 1) % ring.size()];
                twice += a.x * b.y - b.x * a.y;
            }
            shape_area += 0.5 * twice;
        }
        total += std::fabs(shape_area);
    }
    return total;
}

} // namespace

double design_sort_key(const OrderingContext& context, std::size_t unit, std::uint64_t mode)
{
    if (unit >= context.units.size() || unit >= context.unit_forms.size())
        std::terminate();
    const NestUnit& u = context.units[unit];
    double w = 0.0, h = 0.0;
    if (const auto& forms = context.unit_forms[unit]; forms && !forms->empty()) {
        const RotatedForm& f = forms->front();
        w = f.max_x - f.min_x;
        h = f.max_y - f.min_y;
    }
    auto area = [&] {
        double a = 0.0;
        for (const NestInstance& item : u.items) {
            if (item.design >= context.designs.size())
                std::terminate();
            a += footprint_area(context.designs[item.design].footprint);
        }
        return a;
    };
    switch (mode) {
    case 0: return w * h;
    case 1: return area();
    case 2: return std::isnan(h) ? w : std::max(w, h);
    case 3: return h;
    case 4: return w;
    case 5: return (w * h - area()) / (w * h);
    default: return -static_cast<double>(u.design);
    }
}

namespace {

// The order's units taken in turns by shape (the design of each of the unit's
// copies), each shape's units in their order, the shapes by their first unit. Sorted
// by a key, the copies of one design come all together, and the decoder stacks them
// one on another; shapes that nest only with each other (a peaked top under
// another's notched or offset end) then meet only at the seams between the runs.
std::vector<std::uint64_t> in_turns(const OrderingContext& context, const std::vector<std::uint64_t>& order)
{
    std::vector<std::vector<std::uint64_t>> runs;
    std::vector<std::vector<std::uint64_t>> shapes;
    for (std::uint64_t unit : order) {
        std::vector<std::uint64_t> shape;
        for (const NestInstance& item : context.units[unit].items)
            shape.push_back(item.design);
        const auto it = std::find(shapes.begin(), shapes.end(), shape);
        if (it == shapes.end()) {
            shapes.push_back(shape);
            runs.push_back({unit});
        } else {
            runs[static_cast<std::size_t>(it - shapes.begin())].push_back(unit);
        }
    }
    std::vector<std::uint64_t> out;
    out.reserve(order.size());
    for (std::size_t turn = 0; out.size() < order.size(); ++turn)
        for (const auto& run : runs)
            if (turn < run.size())
                out.push_back(run[turn]);
    return out;
}

} // namespace

std::vector<std::vector<std::uint64_t>> seed_orders(const OrderingContext& context)
{
    const std::size_t n = context.units.size();
    std::vector<std::vector<std::uint64_t>> result;
    result.reserve(16);
    std::vector<std::vector<std::uint64_t>> turns;
    for (std::uint64_t mode = 0; mode < 7; ++mode) {
        std::vector<double> keys(n);
        for (std::size_t i = 0; i < n; ++i)
            keys[i] = design_sort_key(context, i, mode);
        std::vector<std::uint64_t> order(n);
        std::iota(order.begin(), order.end(), std::uint64_t{0});
        std::sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
            const std::strong_ordering c = std::strong_order(keys[a], keys[b]);
            return c == std::strong_ordering::greater || (c == std::strong_ordering::equal && a < b);
        });
        // By net area and by width, largest first, the shapes also go in turns.
        if (mode == 1 || mode == 4)
            if (std::vector<std::uint64_t> t = in_turns(context, order); t != order)
                turns.push_back(std::move(t));
        result.push_back(order);
        std::reverse(order.begin(), order.end());
        result.push_back(std::move(order));
    }
    for (std::vector<std::uint64_t>& t : turns)
        result.push_back(std::move(t));
    return result;
}

} // namespace tracer
