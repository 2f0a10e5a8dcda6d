// Gap compaction: empty bands across the roll wider than the spacing (plus a
// small slack) are closed by moving every copy below them up, so a valid
// layout consumes less media without changing x, rotations or order.
#pragma once

#include <cstddef>
#include <vector>

#include "tracer/error.h"
#include "tracer/nest/layout.h"

namespace tracer {

struct InstanceExtent {
    std::size_t instance = 0;
    double top = 0.0;    // least y of the placed footprint
    double bottom = 0.0; // greatest y
};

std::vector<InstanceExtent> instance_extents(const std::vector<NestDesign>& designs, const NestLayout& layout);

// A compacted copy of a valid layout, validated again; never longer than the input.
Result<NestLayout> compact_gaps(const std::vector<NestDesign>& designs, const NestLayout& layout);

} // namespace tracer
