// The installation check: a red disk on a grey ground is encoded, one click at its
// centre decoded, and the best mask compared with the disk on the mask grid.
#pragma once

#include "json_out.h"
#include "model_sessions.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tessaval {

// 1024 x 1024 RGB: (230, 230, 230) with a (180, 40, 40) disk of radius 200 at the centre.
std::vector<std::uint8_t> selftest_picture();

// Cells of the 256 x 256 grid whose picture point (4c + 2, 4r + 2) lies inside the disk.
std::vector<bool> selftest_truth();

// Intersection over union of the plane's positive logits with the disk; 0 when
// both are empty.
double mask_iou_vs_truth(std::span<const float> plane);

// Runs the check and gives the report line (or its failure line).
json::Object run_selftest(ModelSessions& sessions);

} // namespace tessaval
