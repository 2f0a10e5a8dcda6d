// Mask decoding: click points on the encoded picture through the prompt encoder and
// mask decoder, giving mask logits, their predicted scores and the best mask.
#pragma once

#include "model_sessions.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessaval {

inline constexpr std::size_t kMaskSide = 256;
inline constexpr std::size_t kMaskPlane = kMaskSide * kMaskSide;

struct Point {
    float x = 0;
    float y = 0;
    std::int64_t label = 0;
};

struct DecodeResult {
    std::vector<float> masks;
    std::vector<float> scores;
    std::size_t best_index = 0;
};

// The plane with the highest of the first min(scores, planes) scores, the last of
// equal ones; 0 when there is at most one to compare. Fails on a NaN score.
Result<std::size_t> choose_best_index(std::span<const float> scores, std::size_t planes);

// Sets last_object_score on success; image_features are only read.
Result<DecodeResult> helper_decode(ModelSessions& sessions, std::span<const Point> points);

} // namespace tessaval
