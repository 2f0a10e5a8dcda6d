// Gap compaction. Extents are walked from the start of the roll; a band
// between the frontier (the lowest bottom so far) and the next top that is
// wider than spacing + 0.33 shrinks to exactly that, every later copy moving
// up by the accumulated excess.
#include "tracer/nest/compaction.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "tracer/nest/placement.h"

namespace tracer {

std::vector<InstanceExtent> instance_extents(const std::vector<NestDesign>& designs, const NestLayout& layout)
{
    std::vector<InstanceExtent> out;
    out.reserve(layout.instances.size());
    for (std::size_t i = 0; i < layout.instances.size(); ++i) {
        const NestInstance& inst = layout.instances[i];
        const OutlineBox b = outline_bounds(place_footprint(designs[inst.design], inst));
        out.push_back({i, b.min_y, b.max_y});
    }
    return out;
}

Result<NestLayout> compact_gaps(const std::vector<NestDesign>& designs, const NestLayout& layout)
{
    TRY(validate_layout(designs, layout));
    std::vector<InstanceExtent> extents = instance_extents(designs, layout);
    std::stable_sort(extents.begin(), extents.end(), [](const InstanceExtent& a, const InstanceExtent& b) {
        const auto c = std::strong_order(a.top, b.top);
        return c != 0 ? c < 0 : a.instance < b.instance;
    });
    NestLayout out = layout;
    if (extents.empty())
        return out;
    const double slack = layout.media.spacing + 0.3 + 0.03;
    double shift = std::max(extents.front().top - layout.media.end_margin, 0.0);
    double frontier = extents.front().top;
    for (const InstanceExtent& e : extents) {
        if (frontier + slack < e.top)
            shift += e.top - frontier - slack;
        out.instances[e.instance].y -= shift;
        if (!std::isnan(e.bottom))
            frontier = std::max(frontier, e.bottom);
    }
    out.length = TRY(validate_layout_edit(designs, out.instances, layout.media.end_margin));
    TRY(validate_layout(designs, out));
    if (out.length > layout.length + 1e-6)
        return fail("Gap compaction must not increase consumed media.");
    return out;
}

} // namespace tracer
