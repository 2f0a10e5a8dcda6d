// The outline of the kept regions. Its pieces are the chains with a kept region
// on exactly one side, each used in the sense that keeps the kept side on its
// left; they join into rings at shared vertices. Where several pieces leave one
// vertex, the sharpest left turn wins, the same rule as region rings use, so
// kept areas that touch only at a corner get rings of their own.
#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "invariant.h"
#include "left_out.h"
#include "tracer/scene_build.h"

namespace tracer {
namespace {

struct Entry {
    std::uint32_t edge;
    bool forward;
};

int step_direction(GridPoint a, GridPoint b)
{
    if (b.x == a.x + 1)
        return 0;
    if (b.y == a.y + 1)
        return 1;
    if (b.x == a.x - 1)
        return 2;
    return 3;
}

// The chain's points in its direction of use.
std::vector<GridPoint> used_points(const BoundaryEdge& edge, bool forward)
{
    std::vector<GridPoint> points = edge.points;
    if (!forward)
        std::reverse(points.begin(), points.end());
    return points;
}

} // namespace

CutOutline outline_selected_regions(const TraceResult& result, std::span<const std::uint8_t> caller_mask)
{
    std::vector<std::uint8_t> storage;
    const std::span<const std::uint8_t> removal_mask = scenebuild::left_out_regions(result, caller_mask, storage);
    const auto kept = [&](std::int32_t side) {
        if (side < 0)
            return false;
        const std::size_t region = static_cast<std::size_t>(side);
        return region >= removal_mask.size() || removal_mask[region] == 0;
    };

    std::vector<Entry> entries;
    std::vector<std::vector<GridPoint>> points;
    for (std::size_t e = 0; e < result.edges.size(); ++e) {
        const BoundaryEdge& edge = result.edges[e];
        const bool left = kept(edge.left);
        if (left == kept(edge.right))
            continue;
        scenebuild::require(edge.points.size() >= 2, "boundary chain of fewer than two points");
        entries.push_back({static_cast<std::uint32_t>(e), left});
        points.push_back(used_points(edge, left));
    }

    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::size_t>> starts;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!result.edges[entries[i].edge].closed)
            starts[{points[i].front().x, points[i].front().y}].push_back(i);

    CutOutline outline;
    outline.covers_image = true;
    std::vector<std::uint8_t> taken(entries.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (taken[i])
            continue;
        taken[i] = 1;
        std::vector<EdgeRef> refs{{entries[i].edge, entries[i].forward}};
        std::vector<GridPoint> ring = points[i];
        if (!result.edges[entries[i].edge].closed) {
            while (!(ring.back() == ring.front())) {
                const GridPoint end = ring.back();
                const int t = step_direction(ring[ring.size() - 2], end);
                const auto found = starts.find({end.x, end.y});
                std::optional<std::size_t> next;
                if (found != starts.end()) {
                    for (int turn : {3, 0, 1, 2}) {
                        const int wanted = (t + turn) % 4;
                        for (std::size_t candidate : found->second) {
                            if (!taken[candidate] && step_direction(points[candidate][0], points[candidate][1]) == wanted) {
                                next = candidate;
                                break;
                            }
                        }
                        if (next)
                            break;
                    }
                }
                if (!next)
                    break; // cannot happen for a consistent result; the ring stays open
                taken[*next] = 1;
                refs.push_back({entries[*next].edge, entries[*next].forward});
                ring.insert(ring.end(), points[*next].begin() + 1, points[*next].end());
            }
        }

        std::int64_t twice_area = 0;
        for (std::size_t k = 0; k < ring.size(); ++k) {
            const GridPoint a = ring[k];
            const GridPoint b = ring[(k + 1) % ring.size()];
            twice_area += std::int64_t(a.x) * b.y - std::int64_t(b.x) * a.y;
        }
        for (const EdgeRef& ref : refs) {
            const BoundaryEdge& edge = result.edges[ref.edge];
            if (edge.left >= 0 && edge.right >= 0)
                outline.covers_image = false;
        }
        if (auto path = ring_path(result.edges, refs))
            (twice_area < 0 ? outline.outers : outline.holes).push_back(std::move(*path));
    }
    if (outline.outers.empty())
        outline.covers_image = false;
    return outline;
}

} // namespace tracer
