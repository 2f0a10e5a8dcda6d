// Nesting services used beside the nest search: the point-in-polygon-set tests
// of the overlap check of two placed outlines, dropping holes from a
// footprint, the ranking keys of a group of items and the candidate orders
// built from them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tracer/nest/outline.h"

namespace tracer {

// True as soon as one point, moved by +offset, lies inside the closed box and
// inside the polygons by the even-odd crossing rule over all their rings
// together (horizontal edges never count).
bool points_hit_polygon_set(const std::vector<Point>& points, const PolygonSet& polygons, Point box_min,
                            Point box_max, Point offset);
// The same with the points moved by -offset.
bool points_hit_polygon_set_minus(const std::vector<Point>& points, const PolygonSet& polygons,
                                  Point box_min, Point box_max, Point offset);

// Every polygon with a ring reduced to its outer ring, in order; polygons
// without rings are dropped.
PolygonSet keep_outer_rings(PolygonSet polygons);

// One item of a nest-search group as the ranking keys see it.
struct NestRankItem {
    std::optional<OutlineBox> box;      // bounding box, when the item has one
    std::vector<PolygonSet> designs;    // the polygons of each of its designs
    std::uint64_t number = 0;           // the number kept in the item's record
};

// Kinds: 0 box area, 1 polygon area, 2 longer box side, 3 box height, 4 box
// width, 5 empty fraction of the box, 6 minus the item's number.
double nest_rank_key(const std::vector<NestRankItem>& items, std::uint64_t item, std::uint64_t kind);

inline constexpr std::uint64_t kNestRankKinds = 7;

// For kinds 0..6: the indices sorted by key, largest first (total order of
// floats, ties to the lower index), then that order reversed: 14 orders.
std::vector<std::vector<std::uint64_t>> nest_candidate_orders(
    std::uint64_t n, const std::function<double(std::uint64_t item, std::uint64_t kind)>& key);

} // namespace tracer
