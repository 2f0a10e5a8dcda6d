// The pixel work between the photo, the segmentation model and the Smart Select
// masks: the encoder picture, the decoder's logits, the choice among its candidate
// masks, and the black-and-white masks made from them. Plain functions on buffers.
//
// The model sees the photo stretched to a square: the encoder picture is the whole
// photo resampled to 1024 x 1024 and every low-resolution mask is a 256 x 256 grid
// over that square, so upscaling simply stretches the grid back over the photo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace aipkg {

inline constexpr std::uint32_t kEncoderSide = 1024;
inline constexpr std::uint32_t kMaskSide = 256;
inline constexpr std::size_t kMaskCells = std::size_t(kMaskSide) * kMaskSide;

// One object's mask: 256 x 256 logits, row-major; greater than 0 is inside.
using LowResMask = std::vector<float>;

// The photo (RGBA, 4 bytes a pixel, rows top to bottom) as the 1024 x 1024 RGB
// picture the encoder takes: alpha dropped, stretched with a triangle filter.
std::vector<std::uint8_t> prepare_encoder_image(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                std::uint32_t height);

// The floats of a base64 "logits" text. Never fails: stray characters count as
// zero bits and an incomplete last float is dropped.
std::vector<float> decode_logits(std::string_view text);

struct MaskChoice {
    LowResMask mask; // a copy of the chosen candidate
    std::size_t index = 0;
};

// Picks one candidate of `logits` (whole grids of side x side, at least one): the
// best predicted score, plus half its overlap with `previous` when there is one,
// so that more clicks keep the mask the user already saw. A tie goes to the later
// candidate; a score that is not a number never wins over one that is.
MaskChoice select_best_mask(std::span<const float> logits, std::uint32_t side, std::span<const float> scores,
                            const LowResMask* previous);

// A black-and-white mask (255 inside, 0 outside) of width x height bytes,
// bilinear over the grid and thresholded strictly above 0.
std::vector<std::uint8_t> upscale_mask(std::span<const float> mask, std::uint32_t side, std::uint32_t width,
                                       std::uint32_t height);

// Fills every enclosed background region (4-connected, touching no image border)
// of at most `max_area` pixels; returns how many were filled.
std::size_t fill_small_holes(std::span<std::uint8_t> mask, std::uint32_t width, std::uint32_t height,
                             std::uint64_t max_area);

// A box blur of `radius` pixels, horizontal then vertical, each pass rounding
// down; the window is cut at the edges so they are not darkened.
void feather_mask(std::span<std::uint8_t> mask, std::uint32_t width, std::uint32_t height, std::uint32_t radius);

// RGBA pixels resized to target_width x target_height with the triangle filter
// of prepare_encoder_image, all four channels alike.
std::vector<std::uint8_t> resize_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t target_width, std::uint32_t target_height);

} // namespace aipkg
