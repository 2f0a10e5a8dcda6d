// Segmentation with the cancel flag read through a callable, so that a run can
// be stopped at an exact polling point (every row of a worker pass, every band
// of pixels and every few bins of the palette clustering, every few hundred
// small regions of a merge round, after each pass and at the start of each
// merging iteration), and its first passes alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "tracer/segment.h"

namespace tracer {

using CancelProbe = std::function<bool()>;

Result<std::optional<RegionMap>> segment_image_polling(const RgbRaster& image, float merge_radius,
                                                       std::optional<std::uint64_t> colour_count,
                                                       std::optional<std::uint32_t> min_region_size,
                                                       std::uint64_t threads, const CancelProbe& cancelled,
                                                       std::optional<RgbColour> see_through = std::nullopt,
                                                       std::uint64_t photo_regions = kUnboundedPhotoRegions,
                                                       bool pixel_art = false);

// The tiles of a picture's region estimate: a grid of kRegionSampleGrid a
// side of tiles kRegionSampleTile pixels square, taken only from pictures at
// least kRegionSamplePictures times the tiles' pixels (a smaller one is
// quicker counted whole).
inline constexpr std::size_t kRegionSampleTile = 128;
inline constexpr std::size_t kRegionSampleGrid = 4;
inline constexpr std::size_t kRegionSamplePictures = 16;

// About how many regions `image` segments into, from a sample of tiles, each
// segmented as a part of the whole picture would be (same options, the
// smallest region of the whole). Empty for a picture too small to sample, one
// whose pixels plainly start fewer than `beyond` regions (no estimate is
// needed), and a cancelled run. A photo's tile is held to its share of
// photo_regions, as segment_image holds the whole picture, and pixel art's
// tiles as segment_image segments pixel art.
std::optional<std::uint64_t> sampled_region_count(const RgbRaster& image, float merge_radius,
                                                  std::optional<std::uint64_t> colour_count,
                                                  std::optional<std::uint32_t> min_region_size,
                                                  std::uint64_t threads, const CancelProbe& cancelled,
                                                  std::optional<RgbColour> see_through, std::uint64_t beyond,
                                                  std::uint64_t photo_regions = kUnboundedPhotoRegions,
                                                  bool pixel_art = false);

// The first two passes on their own, for checking them against their formulas.
std::vector<std::uint8_t> smooth_image(const RgbRaster& image, std::uint64_t threads);
std::vector<std::uint8_t> flat_mask_of(const RgbRaster& smoothed, std::uint64_t threads);

} // namespace tracer
