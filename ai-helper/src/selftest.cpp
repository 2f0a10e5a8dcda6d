/*
 * Draws a disk picture in memory, sends it and one click at its centre through the encoder and
 * decoder, and scores the best mask against a truth mask computed from the same circle. The encode
 * has to come first, because the decode works from what the encode leaves in the shared sessions.
 * An error from either step ends the run with a failure line that carries its message; otherwise
 * the report holds the timings, the scores and the overlap.
 */
#include "selftest.h"

#include "decode.h"
#include "encode.h"

#include <chrono>

namespace tessaval {

namespace {

constexpr std::int64_t kCentre = 512;
constexpr std::int64_t kRadiusSquared = 40000;

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start)
{
    const auto d = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

json::Object failure(const std::string& error)
{
    json::Object line;
    line.set("error", json::string(error)).set("ok", json::boolean(false)).set("stage", json::string("selftest"));
    return line;
}

} // namespace

std::vector<std::uint8_t> selftest_picture()
{
    std::vector<std::uint8_t> rgb(kPictureBytes);
    for (std::int64_t y = 0; y < 1024; ++y)
        for (std::int64_t x = 0; x < 1024; ++x) {
            // Signed coordinates let the differences go negative left of and above the centre. The
            // bound is strict: pixel (312, 512) gives 200 * 200 = 40000 and stays grey.
            const bool inside = (x - kCentre) * (x - kCentre) + (y - kCentre) * (y - kCentre) < kRadiusSquared;
            auto* px = &rgb[static_cast<std::size_t>((y * 1024 + x) * 3)];
            px[0] = inside ? 180 : 230;
            px[1] = inside ? 40 : 230;
            px[2] = inside ? 40 : 230;
        }
    return rgb;
}

std::vector<bool> selftest_truth()
{
    std::vector<bool> truth(kMaskPlane);
    for (std::size_t r = 0; r < kMaskSide; ++r)
        for (std::size_t c = 0; c < kMaskSide; ++c) {
            // In row 128, where dy is 2, column 78 gives dx = -198 and a sum of 39208, inside;
            // column 77 gives dx = -202 and 40808, outside.
            const float dx = static_cast<float>(4 * c + 2) - 512.0f;
            const float dy = static_cast<float>(4 * r + 2) - 512.0f;
            truth[r * kMaskSide + c] = dx * dx + dy * dy < 40000.0f;
        }
    return truth;
}

double mask_iou_vs_truth(std::span<const float> plane)
{
    static const std::vector<bool> truth = selftest_truth();
    std::uint64_t both = 0;
    std::uint64_t one = 0;
    for (std::size_t i = 0; i < kMaskPlane && i < plane.size(); ++i) {
        const bool predicted = plane[i] > 0.0f;
        both += (predicted && truth[i]) ? 1 : 0;
        one += (predicted != truth[i]) ? 1 : 0;
    }
    // both + one is the union: 90 shared cells and 10 in just one mask give 0.9, which
    // run_selftest does not pass. The 1 avoids dividing zero by zero.
    const std::uint64_t divisor = both + one == 0 ? 1 : both + one;
    return static_cast<double>(both) / static_cast<double>(divisor);
}

json::Object run_selftest(ModelSessions& sessions)
{
    const auto picture = selftest_picture();
    const auto encode_start = std::chrono::steady_clock::now();
    const auto encoded = helper_encode(sessions, picture);
    const std::uint64_t encode_ms = elapsed_ms(encode_start);
    if (!encoded)
        return failure(encoded.error().message);

    const Point click{512.0f, 512.0f, 1};
    const auto decode_start = std::chrono::steady_clock::now();
    const auto decoded = helper_decode(sessions, std::span(&click, 1));
    const std::uint64_t decode_ms = elapsed_ms(decode_start);
    if (!decoded)
        return failure(decoded.error().message);

    const std::size_t begin = decoded->best_index * kMaskPlane;
    // Checked before subspan, which is undefined beyond the end; best index 1 needs values 65536
    // up to 131071.
    if (begin + kMaskPlane > decoded->masks.size())
        return failure("the best mask is not a whole 256 x 256 plane");
    const double iou = mask_iou_vs_truth(std::span(decoded->masks).subspan(begin, kMaskPlane));

    json::Object line;
    line.set("decode_ms", json::uint(decode_ms))
        .set("encode_ms", json::uint(encode_ms))
        .set("iou_scores", json::f32_array(decoded->scores))
        .set("mask_iou_vs_truth", json::f64(iou))
        .set("ok", json::boolean(iou > 0.9))
        .set("stage", json::string("selftest"));
    return line;
}

} // namespace tessaval
