#include "tracer/nestsearch/collision.h"

#include <compare>
#include <limits>

#include "tracer/nest/placement.h"

namespace tracer {

PlacedItem place_form(const RotatedForm& form, double x, double y)
{
    const double inf = std::numeric_limits<double>::infinity();
    PlacedItem item;
    item.outlines = place_outlines(form.outlines, x, y);
    const OutlineBox box = outline_bounds(item.outlines);
    item.min_x = box.min_x, item.min_y = box.min_y, item.max_x = box.max_x, item.max_y = box.max_y;
    item.sample_rings = decimate_rings(item.outlines, 12);
    item.edges = collect_edges_in_box(item.outlines, OutlineBox{-inf, -inf, inf, inf});
    return item;
}

bool form_collides(const RotatedForm& form, double x, double y, const PlacedItem& p)
{
    if (!(form.min_x + x < p.max_x && form.max_x + x > p.min_x && form.min_y + y < p.max_y &&
          form.max_y + y > p.min_y))
        return false;
    const OutlineBox form_box{form.min_x, form.min_y, form.max_x, form.max_y};
    const OutlineBox box{p.min_x, p.min_y, p.max_x, p.max_y};
    const EdgeContact contact =
        classify_edge_contact(form.outlines, form.edges, form_box, Point{x, y}, p.outlines, p.edges, box);
    if (contact == EdgeContact::None)
        return false;
    if (contact == EdgeContact::Overlap)
        return true;
    const std::vector<PlacedOutline> obstacle{PlacedOutline{p.outlines, p.min_x, p.min_y, p.max_x, p.max_y, {}}};
    return collides_with_any(place_outlines(form.outlines, x, y), obstacle);
}

bool unit_collides(const RotatedForm& form, double x, double y, const std::vector<PlacedItem>& placed)
{
    for (const PlacedItem& p : placed)
        if (form_collides(form, x, y, p))
            return true;
    return false;
}

std::vector<double> merge_sorted(const std::vector<double>& first, const std::vector<double>& second)
{
    std::vector<double> out;
    out.reserve(first.size() + second.size());
    std::size_t i = 0, j = 0;
    while (i < first.size() && j < second.size()) {
        if (std::strong_order(second[j], first[i]) == std::strong_ordering::less)
            out.push_back(second[j++]);
        else
            out.push_back(first[i++]);
    }
    out.insert(out.end(), first.begin() + static_cast<std::ptrdiff_t>(i), first.end());
    out.insert(out.end(), second.begin() + static_cast<std::ptrdiff_t>(j), second.end());
    return out;
}

} // namespace tracer
