// Scene building: the filled shapes of a traced image, one per region, with
// rings joined from the shared fitted boundary chains so that neighbouring
// shapes meet exactly; the outline of the kept regions; the pixel mask of the
// area inside a set of cut paths.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tracer/cut_outline.h"
#include "tracer/scene.h"
#include "tracer/topology.h"

namespace tracer {

// The ring's chains joined in walking order, each reversed where the ring
// walks it backwards; none for a ring without references.
std::optional<ScenePath> ring_path(const std::vector<BoundaryEdge>& edges, std::span<const EdgeRef> refs);

struct SceneBuild {
    Scene scene;
    std::uint64_t line_count = 0;   // Line segments in all rings of all shapes
    std::uint64_t curve_count = 0;  // Cubic segments
    std::vector<std::uint32_t> shape_regions; // region id of each shape, in shape order
};

// One shape per kept region (a non-zero byte of `removal_mask` leaves a
// region out; ids beyond the mask are kept; regions marked in the result's
// `removed_regions` are always left out), largest outer ring first so
// enclosed shapes are drawn on top. Exact shapes keep every hole; seamless
// shapes keep a hole only where a removed region shows through it, and the
// scene gets a 1 px seam stroke; beside a region left out, their edges lie
// half the stroke inside the traced boundary, which the stroke then reaches.
SceneBuild build_scene(const TraceResult& result, std::span<const std::uint8_t> removal_mask, bool seamless);

// The same, asking `stopped` (from the workers too) before every block of a
// few hundred regions; empty when it said yes. Without `seam_inside`, seamless
// shapes keep their traced edges beside left-out regions too (a scene whose
// shapes are cut afterwards, whose cut edges the seam stroke crosses anyway).
// With `underlay`, a seamless shape also runs under each kept neighbour drawn
// after it along the chains they share, up to a pixel deep (less under a thin
// neighbour), so that the neighbour's anti-aliased edge is painted over the
// shape's full colour rather than over the ground: a scene to be shown or
// written as it is, not cut or united afterwards. Beside left-out regions a
// run stays inside the neighbour's fill, short of the pixels that fill only
// partly covers, or is not made; without `seam_inside` none is made there.
std::optional<SceneBuild> build_scene(const TraceResult& result, std::span<const std::uint8_t> removal_mask,
                                      bool seamless, const StopProbe& stopped, bool seam_inside = true,
                                      bool underlay = false);

// The ring paths of the regions, in order: each region's outer ring, then its
// holes; rings without a path are passed over.
std::vector<ScenePath> region_ring_paths(const TraceResult& result, std::span<const std::uint32_t> regions);

struct CutAreaScene {
    Scene scene;
    std::uint64_t clipped_count = 0; // shapes clipped to the cut area, vanished ones included
};

// The scene trimmed to the area inside the cut paths (even-odd): regions with
// no pixel centre inside are left out, regions crossing the cut line are
// clipped to it (their rings then straight lines), the rest kept as they are.
CutAreaScene build_scene_in_cut_area(const TraceResult& result, const std::vector<ScenePath>& cut_paths,
                                     bool seamless);

// One byte per pixel, row-major: 1 where the pixel's centre lies inside the
// paths by the even-odd rule (paths flattened at 0.1 px), else 0.
std::vector<std::uint8_t> cut_area_mask(const std::vector<ScenePath>& paths, std::uint64_t width,
                                        std::uint64_t height);

// The outline of the union of the regions the mask keeps (1 = left out; ids
// beyond the mask are kept; the outside and the result's `removed_regions`
// never are), following the same fitted
// chains as the scene's shapes. Outer rings have negative area, holes zero or
// positive.
CutOutline outline_selected_regions(const TraceResult& result, std::span<const std::uint8_t> removal_mask);

} // namespace tracer
