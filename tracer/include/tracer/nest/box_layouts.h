// The comparison layouts of bounding boxes: the conventional layout (each
// design in a block of rows and columns, design after design along the roll)
// and the rectangular layout (every copy's box placed bottom-left, keeping a
// fixed gap, the best of four orders). Neither runs a polygon test.
#pragma once

#include <cstdint>
#include <vector>

#include "tracer/error.h"
#include "tracer/nest/layout.h"
#include "tracer/nest/placement.h"

namespace tracer {

// Gap between boxes across and along the roll: spacing + 0.36.
inline constexpr double kBoxGapReserve = 0.36;

Result<NestLayout> layout_conventional(const std::vector<NestDesign>& designs, const NestMedia& media);

Result<NestLayout> layout_rectangular(const std::vector<NestDesign>& designs, const NestMedia& media);

// One order of design indices (one entry per copy) placed bottom-left.
// `rotations` holds each design's usable rotations (below 180 degrees).
Result<NestLayout> place_rectangular_order(const std::vector<NestDesign>& designs,
                                           const std::vector<std::vector<DesignRotation>>& rotations,
                                           const NestMedia& media, double gap, const std::vector<std::uint64_t>& order);

} // namespace tracer
