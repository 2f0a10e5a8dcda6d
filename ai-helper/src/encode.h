// Image encoding: one 1024 x 1024 RGB picture through the image encoder, its outputs
// kept in the sessions for the decodes that follow.
#pragma once

#include "model_sessions.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessaval {

inline constexpr std::size_t kPictureSide = 1024;
inline constexpr std::size_t kPictureBytes = kPictureSide * kPictureSide * 3;

// The encoder's input values: three planes of normalised red, green and blue.
std::vector<float> picture_to_planes(std::span<const std::uint8_t> rgb);

// Replaces image_features on success; a failure leaves the previous picture's.
Result<void> helper_encode(ModelSessions& sessions, std::span<const std::uint8_t> rgb);

} // namespace tessaval
