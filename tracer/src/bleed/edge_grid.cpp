// The grid of all sticker contour edges that the shortening ray searches. Its
// cell is at least the ray's length, so a ray touches few cells; for a design
// spread far apart at a small bleed width the cell grows instead of the grid,
// which only adds candidates to a ray's cells and so leaves its first hit alone.
#include <algorithm>
#include <cmath>
#include <limits>

#include "bleed/grid_index.h"
#include "tracer/bleed.h"

namespace tracer {
namespace {

using bleed_detail::ceil_count;
using bleed_detail::clamped_floor;

constexpr double kMinCell = 4.0;
constexpr std::uint64_t kCountLimit = std::uint64_t{1} << 40;

struct Bounds {
    Point min{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    Point max{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    bool empty() const { return !(min.x <= max.x); }
};

template <class Visit>
void for_each_cell(const EdgeGrid& g, const EdgeSegment& e, Visit&& visit)
{
    const std::uint64_t c0 = clamped_floor((std::min(e.a.x, e.b.x) - g.origin.x) / g.cell, g.cols);
    const std::uint64_t c1 = clamped_floor((std::max(e.a.x, e.b.x) - g.origin.x) / g.cell, g.cols - 1);
    const std::uint64_t r0 = clamped_floor((std::min(e.a.y, e.b.y) - g.origin.y) / g.cell, g.rows);
    const std::uint64_t r1 = clamped_floor((std::max(e.a.y, e.b.y) - g.origin.y) / g.cell, g.rows - 1);
    for (std::uint64_t row = r0; row <= r1; ++row)
        for (std::uint64_t col = c0; col <= c1; ++col)
            visit(col + row * g.cols);
}

} // namespace

std::span<const EdgeSegment> EdgeGrid::cell_edges(std::uint64_t column, std::uint64_t row) const
{
    const std::size_t c = column + row * cols;
    return {entries.data() + starts[c], starts[c + 1] - starts[c]};
}

EdgeGrid build_edge_grid(const std::vector<Polyline>& contours, double bleed_px, std::uint64_t max_axis)
{
    max_axis = std::max<std::uint64_t>(max_axis, 4);
    std::vector<EdgeSegment> edges;
    Bounds b;
    for (const Polyline& ring : contours)
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const Point p = ring[i];
            edges.push_back({p, ring[(i + 1) % ring.size()]});
            b.min = {std::min(b.min.x, p.x), std::min(b.min.y, p.y)};
            b.max = {std::max(b.max.x, p.x), std::max(b.max.y, p.y)};
        }
    EdgeGrid g;
    g.cell = std::fmax(2 * bleed_px, kMinCell);
    if (b.empty()) {
        g.starts.assign(g.cols * g.rows + 1, 0);
        return g;
    }
    const double widest = std::max(b.max.x - b.min.x, b.max.y - b.min.y);
    for (;;) {
        g.origin = {b.min.x - g.cell, b.min.y - g.cell};
        g.cols = ceil_count((b.max.x - g.origin.x) / g.cell, kCountLimit) + 2;
        g.rows = ceil_count((b.max.y - g.origin.y) / g.cell, kCountLimit) + 2;
        if (g.cols <= max_axis && g.rows <= max_axis)
            break;
        // cols = ceil(extent / cell) + 3 with this origin; rounding may need one more nudge.
        g.cell = std::fmax(g.cell * 1.0625, widest / static_cast<double>(max_axis - 3));
    }

    // Cell lists packed one after another: count, then place.
    const std::size_t cells = g.cols * g.rows;
    g.starts.assign(cells + 1, 0);
    for (const EdgeSegment& e : edges)
        for_each_cell(g, e, [&](std::size_t c) { ++g.starts[c + 1]; });
    for (std::size_t c = 0; c < cells; ++c)
        g.starts[c + 1] += g.starts[c];
    g.entries.resize(g.starts[cells]);
    std::vector<std::size_t> fill(g.starts.begin(), g.starts.end() - 1);
    for (const EdgeSegment& e : edges)
        for_each_cell(g, e, [&](std::size_t c) { g.entries[fill[c]++] = e; });
    return g;
}

} // namespace tracer
