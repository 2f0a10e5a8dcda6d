// Segmentation with the cancel flag read through a callable, so that a run can
// be stopped at an exact polling point (every row of a worker pass, after each
// pass and at the start of each merging iteration).
#pragma once

#include <functional>

#include "tracer/segment.h"

namespace tracer {

using CancelProbe = std::function<bool()>;

Result<std::optional<RegionMap>> segment_image_polling(const RgbRaster& image, float merge_radius,
                                                       std::optional<std::uint64_t> colour_count,
                                                       std::optional<std::uint32_t> min_region_size,
                                                       std::uint64_t threads, const CancelProbe& cancelled);

} // namespace tracer
