// A traced image limited to a mask drawn over it (a selected subject's outline):
// the traced shapes inside the mask as they are, those crossing its edge clipped
// to it, the rest left out.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tracer/scene.h"
#include "tracer/topology.h"

namespace tracer {

struct MaskLimitedScene {
    Scene scene;
    std::uint64_t edge_count = 0; // shapes cut at the mask's edge (and still in the scene)
};

// The scene that build_scene makes with `seamless`, limited to the area of
// `mask_rings` (outer rings, then holes; even-odd). A shape wholly inside keeps
// its fitted curves; a shape crossing the edge becomes its part inside the mask
// (straight-line rings under the nonzero rule). None when the mask has no area
// or no shape lies inside it.
std::optional<MaskLimitedScene> limit_trace_to_mask(const TraceResult& result,
                                                    const std::vector<ScenePath>& mask_rings, bool seamless);

} // namespace tracer
