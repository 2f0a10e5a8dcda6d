// build_palette with its histogram spread over worker threads; the palette is
// the same for every thread count.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tracer/color.h"

namespace tracer {

std::vector<ColourCluster> build_palette_threaded(std::span<const std::uint8_t> rgb,
                                                  std::span<const std::uint8_t> mask, float merge_radius,
                                                  std::optional<std::uint64_t> colour_count,
                                                  std::uint64_t threads);

} // namespace tracer
