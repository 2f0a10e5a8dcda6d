// Uniting the wedges of one paint key.
#include <algorithm>

#include "tracer/bleed.h"

namespace tracer {
namespace {

// A union that could not be completed leaves nothing: less bleed, never bleed
// where it does not belong.
PolygonSet or_empty(Result<PolygonSet> result) { return result ? std::move(*result) : PolygonSet{}; }

} // namespace

// Neighbouring wedges overlap, and one sweep over a long band of thousands of
// small overlapping rings costs the clipping engine time quadratic in the
// edges crossing a scan line. The wedges come in walking order, so they are
// united in short runs first; the runs then form a band in which a scan line
// crosses only a few edges, and one more union joins them.
PolygonSet unite_wedges(const std::vector<Polyline>& wedges)
{
    constexpr std::size_t kRun = 16;
    if (wedges.size() <= kRun)
        return or_empty(polygon_union(wedges, FillRule::NonZero));
    std::vector<Polyline> runs;
    for (std::size_t i = 0; i < wedges.size(); i += kRun) {
        const auto first = wedges.begin() + static_cast<std::ptrdiff_t>(i);
        const std::vector<Polyline> run(first, first + static_cast<std::ptrdiff_t>(std::min(kRun, wedges.size() - i)));
        for (Polyline& ring : rings_of(or_empty(polygon_union(run, FillRule::NonZero))))
            runs.push_back(std::move(ring));
    }
    return or_empty(polygon_union(runs, FillRule::NonZero));
}

} // namespace tracer
