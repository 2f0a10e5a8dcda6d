// A Smart Select object mask turned into a cut shape: the mask shrunk to at
// most 2000 px on its long side, specks removed and small gaps closed, drawn as
// a slightly soft grey image, traced in two colours, the dark regions outlined
// and the outlines scaled back to the mask's own pixels.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tracer/cut_outline.h"
#include "tracer/scene.h"

namespace tracer {

// The outline of the subject of a mask of width x height bytes (row-major, top
// row first; 128 or more is the subject). cleanup is the clean-up radius in
// mask pixels; min_region_fraction the smallest region the trace keeps, as a
// share of the working image. A mask that is empty, cleaned away, or whose
// length is not width x height gives an empty outline. covers_image is false.
CutOutline mask_to_cut_shape(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> mask,
                             double cleanup, double min_region_fraction);

// r steps of erosion (dilate false) or dilation of a 0/1 mask of width x
// height cells: even steps over the 5-cell cross, odd ones over the 3 x 3
// square, cells beyond the edge taken from the nearest edge cell.
std::vector<std::uint8_t> morph_mask(std::vector<std::uint8_t> mask, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t r, bool dilate);

// Every x of the path (start, ends, control points) times sx and every y times sy.
ScenePath scale_path_xy(const ScenePath& path, double sx, double sy);

} // namespace tracer
