/*
 * Squeezes an RGBA picture into a fixed square RGB buffer for an encoder, and turns grids of float
 * scores into an 8-bit mask of a chosen size. Scores arrive as base64 text, are split into
 * candidate grids of which one is kept, and that grid is enlarged and cut at zero into 0 or 255.
 * Filling holes and feathering then work in place on such a mask. Both image resizers share one
 * table of filter weights and run a horizontal pass before a vertical one. Nothing is kept between
 * calls, and buffer sizes are mostly guarded by asserts alone, so callers must pass spans that
 * match the sizes they state.
 */
#include "aipkg/mask.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

namespace aipkg {
namespace {

// Triangle-filter weights of one axis: for each output position the first source
// index and the normalised weights from there on. Shrinking widens the support by
// the reduction factor, as common image libraries do.
struct AxisWeights {
    // The four arrays work together: output position i reads count[i] source pixels from first[i]
    // on, and their weights start at weight[offset[i]].
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<std::uint32_t> offset;
    std::vector<double> weight;
};

// Both sizes must be at least 1, which the callers ensure by returning early on zero. Going from 4
// to 2 pixels gives scale 2 and support 2; position 0 has its centre at 0.5, takes pixels 0 to 2
// with weights 0.75, 0.75 and 0.25, and divides them by 1.75.
AxisWeights triangle_weights(std::uint32_t source, std::uint32_t target)
{
    AxisWeights axis;
    axis.first.resize(target);
    axis.count.resize(target);
    axis.offset.resize(target);
    const double scale = double(source) / double(target);
    // Enlarging keeps a support of one pixel, which is plain linear interpolation; a smaller
    // support would leave some positions with no source pixel in reach.
    const double support = std::max(1.0, scale);
    for (std::uint32_t i = 0; i < target; ++i) {
        // Pixel centres lie at half positions, so the half is added before scaling and taken off
        // after; without it the picture would shift.
        const double centre = (double(i) + 0.5) * scale - 0.5;
        // The +1 here and the -1 below leave out pixels exactly one support away, whose weight
        // would be zero. The type is signed because the range can start before pixel 0.
        const auto lo = static_cast<std::int64_t>(std::floor(centre - support)) + 1;
        const auto hi = static_cast<std::int64_t>(std::ceil(centre + support)) - 1;
        const std::int64_t from = std::max<std::int64_t>(0, lo);
        const std::int64_t to = std::min<std::int64_t>(std::int64_t(source) - 1, hi);
        const std::size_t start = axis.weight.size();
        double total = 0.0;
        for (std::int64_t s = from; s <= to; ++s) {
            const double w = 1.0 - std::abs(double(s) - centre) / support;
            const double kept = w > 0.0 ? w : 0.0;
            axis.weight.push_back(kept);
            total += kept;
        }
        if (to < from || total <= 0.0) {
            // The nearest source pixel alone (only reached at the very edge).
            const auto nearest = static_cast<std::int64_t>(std::clamp(std::round(centre), 0.0, double(source - 1)));
            // Drops any zero weights pushed above, so that offset[i] still points at the single
            // weight added next.
            axis.weight.resize(start);
            axis.weight.push_back(1.0);
            axis.first[i] = static_cast<std::uint32_t>(nearest);
            axis.count[i] = 1;
        } else {
            // Dividing by the sum makes the weights add up to 1 even where the picture edge cut
            // the triangle short, so borders do not darken.
            for (std::size_t k = start; k < axis.weight.size(); ++k)
                axis.weight[k] /= total;
            axis.first[i] = static_cast<std::uint32_t>(from);
            axis.count[i] = static_cast<std::uint32_t>(to - from + 1);
        }
        axis.offset[i] = static_cast<std::uint32_t>(start);
    }
    return axis;
}

// Rounds to the nearest whole number, then clamps before the cast, since converting a double
// outside the byte range is undefined.
std::uint8_t to_byte(double value)
{
    const double r = std::round(value);
    return static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
}

int base64_value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // Any other character counts as 0, the same as 'A', so it still takes up its six bits and
    // decoding never reports an error.
    return 0;
}

// NaN compares false with everything, so a NaN held as the best score could never be beaten. As
// minus infinity it loses to any real score.
float ordered(float score)
{
    return std::isnan(score) ? -std::numeric_limits<float>::infinity() : score;
}

} // namespace

// The picture is stretched to the square without keeping its proportions, and alpha is dropped. An
// empty picture gives an all-black square.
std::vector<std::uint8_t> prepare_encoder_image(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                std::uint32_t height)
{
    constexpr std::uint32_t side = kEncoderSide;
    std::vector<std::uint8_t> out(std::size_t(side) * side * 3, 0);
    if (width == 0 || height == 0)
        return out;
    assert(rgba.size() >= std::size_t(width) * height * 4);

    // With equal sizes the filter would give each position its own source pixel at weight 1, so a
    // plain copy yields the same bytes without the work.
    if (width == side && height == side) {
        for (std::size_t p = 0; p < std::size_t(side) * side; ++p)
            std::memcpy(&out[p * 3], &rgba[p * 4], 3);
        return out;
    }

    // Horizontal pass into floating rows of the target width, then vertical.
    const AxisWeights across = triangle_weights(width, side);
    const AxisWeights down = triangle_weights(height, side);
    // Holds the picture at its old height and new width. Floats keep the fractions between the
    // passes, so rounding happens just once, at the end.
    std::vector<float> rows(std::size_t(height) * side * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* src = rgba.data() + std::size_t(y) * width * 4;
        float* dst = rows.data() + std::size_t(y) * side * 3;
        for (std::uint32_t x = 0; x < side; ++x) {
            std::array<double, 3> acc{};
            const double* w = across.weight.data() + across.offset[x];
            for (std::uint32_t k = 0; k < across.count[x]; ++k) {
                const std::uint8_t* px = src + std::size_t(across.first[x] + k) * 4;
                for (int c = 0; c < 3; ++c)
                    acc[c] += w[k] * px[c];
            }
            for (int c = 0; c < 3; ++c)
                dst[x * 3 + c] = static_cast<float>(acc[c]);
        }
    }
    for (std::uint32_t y = 0; y < side; ++y) {
        const double* w = down.weight.data() + down.offset[y];
        std::uint8_t* dst = out.data() + std::size_t(y) * side * 3;
        // The vertical weights are the same for all three channels, so the row is treated as side
        // * 3 independent values.
        for (std::uint32_t x = 0; x < side * 3; ++x) {
            double acc = 0.0;
            for (std::uint32_t k = 0; k < down.count[y]; ++k)
                acc += w[k] * rows[std::size_t(down.first[y] + k) * side * 3 + x];
            dst[x] = to_byte(acc);
        }
    }
    return out;
}

// Reads base64 text as little-endian 32-bit floats. For example "AACAPw==" gives the bytes 00 00
// 80 3F, which is 1.0.
std::vector<float> decode_logits(std::string_view text)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t group = 0;
    int held = 0;
    for (const unsigned char c : text) {
        // Whitespace and padding are skipped wherever they stand; the number of characters left
        // over, not the '=' signs, decides how the tail is read.
        if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '=')
            continue;
        group = (group << 6) | std::uint32_t(base64_value(c));
        if (++held == 4) {
            bytes.push_back(std::uint8_t(group >> 16));
            bytes.push_back(std::uint8_t(group >> 8));
            bytes.push_back(std::uint8_t(group));
            group = 0;
            held = 0;
        }
    }
    // Three leftover characters hold 18 bits, enough for two bytes; two hold 12 bits, enough for
    // one. A single one gives a byte from its six bits, shifted up.
    if (held == 3) {
        group <<= 6;
        bytes.push_back(std::uint8_t(group >> 16));
        bytes.push_back(std::uint8_t(group >> 8));
    } else if (held == 2) {
        bytes.push_back(std::uint8_t(group >> 4));
    } else if (held == 1) {
        bytes.push_back(std::uint8_t(group << 2));
    }

    // The division rounds down, so one to three bytes left at the end are ignored.
    std::vector<float> values(bytes.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Building the number by shifts gives the same value on a host of either byte order;
        // memcpy then moves the bits into the float without breaking aliasing rules.
        const std::uint32_t bits = std::uint32_t(bytes[i * 4]) | std::uint32_t(bytes[i * 4 + 1]) << 8 |
                                   std::uint32_t(bytes[i * 4 + 2]) << 16 | std::uint32_t(bytes[i * 4 + 3]) << 24;
        std::memcpy(&values[i], &bits, sizeof bits);
    }
    return values;
}

// The candidates lie one after another, side * side values each. Returns a copy of the chosen grid
// with its index; a lone candidate is taken without looking at its score.
MaskChoice select_best_mask(std::span<const float> logits, std::uint32_t side, std::span<const float> scores,
                            const LowResMask* previous)
{
    const std::size_t cells = std::size_t(side) * side;
    assert(cells > 0 && logits.size() >= cells);
    // Values at the end that do not fill a whole grid are not counted as a candidate.
    const std::size_t candidates = logits.size() / cells;

    std::size_t best = 0;
    if (candidates > 1) {
        const auto score_of = [&](std::size_t i) {
            // A candidate without a score counts as 0 rather than being passed over.
            const float predicted = i < scores.size() ? scores[i] : 0.0f;
            if (!previous)
                return ordered(predicted);
            // If the earlier mask has another size, just the cells both have are compared, which
            // keeps the reads in bounds.
            const std::size_t overlap_cells = std::min(previous->size(), cells);
            const float* candidate = logits.data() + i * cells;
            std::uint64_t both = 0, either = 0;
            for (std::size_t k = 0; k < overlap_cells; ++k) {
                const bool a = candidate[k] > 0.0f;
                const bool b = (*previous)[k] > 0.0f;
                both += a && b;
                either += a || b;
            }
            // Shared cells divided by cells set in either mask, from 0 to 1; two empty masks count
            // as no overlap. Half of it is added to the score, so 0.7 with overlap 0.6 becomes 1.0
            // and beats 0.8 with overlap 0.2, which becomes 0.9.
            const float overlap = float(both) / float(either == 0 ? 1 : either);
            const float bonus = 0.5f * overlap;
            return ordered(predicted + bonus);
        };
        float best_score = score_of(0);
        for (std::size_t i = 1; i < candidates; ++i) {
            const float s = score_of(i);
            // On a tie the later candidate wins.
            if (s >= best_score) {
                best = i;
                best_score = s;
            }
        }
    }
    const auto from = logits.begin() + std::ptrdiff_t(best * cells);
    return {LowResMask(from, from + std::ptrdiff_t(cells)), best};
}

// Interpolates the scores first and cuts at zero afterwards, so the outline can run between cells
// instead of following their blocks. With side 2, a row of -1 and 5 spread over four columns
// samples -1, 0.5, 3.5 and 5, giving 0, 255, 255, 255.
std::vector<std::uint8_t> upscale_mask(std::span<const float> mask, std::uint32_t side, std::uint32_t width,
                                       std::uint32_t height)
{
    assert(side >= 1 && mask.size() >= std::size_t(side) * side);
    std::vector<std::uint8_t> out(std::size_t(width) * height, 0);
    if (width == 0 || height == 0)
        return out;
    const float row_scale = float(side) / float(height);
    const float col_scale = float(side) / float(width);
    const float last = float(side - 1);

    // Column positions are the same for every row: work them out once.
    std::vector<std::uint32_t> x0s(width), x1s(width);
    std::vector<float> fxs(width);
    for (std::uint32_t c = 0; c < width; ++c) {
        // The clamp keeps samples near the border on the outermost cells; without it the first
        // column of an enlarged mask would be negative.
        const float x = std::clamp((float(c) + 0.5f) * col_scale - 0.5f, 0.0f, last);
        const auto x0 = static_cast<std::uint32_t>(std::floor(x));
        x0s[c] = x0;
        // In the last cell there is no right neighbour, so it is paired with itself and the
        // fraction has no effect.
        x1s[c] = std::min(x0 + 1, side - 1);
        fxs[c] = x - float(x0);
    }
    for (std::uint32_t r = 0; r < height; ++r) {
        const float y = std::clamp((float(r) + 0.5f) * row_scale - 0.5f, 0.0f, last);
        const auto y0 = static_cast<std::uint32_t>(std::floor(y));
        const std::uint32_t y1 = std::min(y0 + 1, side - 1);
        const float fy = y - float(y0);
        const float* top = mask.data() + std::size_t(y0) * side;
        const float* bottom = mask.data() + std::size_t(y1) * side;
        std::uint8_t* dst = out.data() + std::size_t(r) * width;
        for (std::uint32_t c = 0; c < width; ++c) {
            const float fx = fxs[c];
            const float upper = top[x0s[c]] * (1.0f - fx) + top[x1s[c]] * fx;
            const float lower = bottom[x0s[c]] * (1.0f - fx) + bottom[x1s[c]] * fx;
            const float value = upper * (1.0f - fy) + lower * fy;
            if (value > 0.0f)
                dst[c] = 255;
        }
    }
    return out;
}

// Sets to 255 each background region that does not reach the picture edge and has at most max_area
// pixels, and returns how many were filled. Pixels join through their four sides, not corners, so
// a gap that meets the outside just diagonally is still a hole.
std::size_t fill_small_holes(std::span<std::uint8_t> mask, std::uint32_t width, std::uint32_t height,
                             std::uint64_t max_area)
{
    const std::size_t count = std::size_t(width) * height;
    assert(mask.size() >= count);
    // Values from 128 up count as foreground. They are not rewritten, so a 200 stays 200.
    std::vector<std::uint8_t> foreground(count);
    for (std::size_t i = 0; i < count; ++i)
        foreground[i] = mask[i] >= 128;
    std::vector<std::uint8_t> visited(count, 0);
    std::vector<std::size_t> stack;
    // Whether a region gets filled is known only once all of it has been walked, so its pixels are
    // remembered until then.
    std::vector<std::size_t> region;
    std::size_t holes = 0;

    for (std::size_t start = 0; start < count; ++start) {
        if (foreground[start] || visited[start])
            continue;
        region.clear();
        bool touches_border = false;
        visited[start] = 1;
        stack.push_back(start);
        while (!stack.empty()) {
            const std::size_t p = stack.back();
            stack.pop_back();
            region.push_back(p);
            const std::size_t x = p % width;
            const std::size_t y = p / width;
            // The walk goes on after reaching the border, so that the whole region is marked
            // visited and none of it is later taken for a separate hole.
            if (x == 0 || y == 0 || x + 1 == width || y + 1 == height)
                touches_border = true;
            const auto visit = [&](std::size_t q) {
                if (!foreground[q] && !visited[q]) {
                    // Marking on push, not on pop, puts each pixel on the stack at most once.
                    visited[q] = 1;
                    stack.push_back(q);
                }
            };
            if (x > 0)
                visit(p - 1);
            if (x + 1 < width)
                visit(p + 1);
            if (y > 0)
                visit(p - width);
            if (y + 1 < height)
                visit(p + width);
        }
        if (!touches_border && region.size() <= max_area) {
            for (const std::size_t p : region)
                mask[p] = 255;
            ++holes;
        }
    }
    return holes;
}

namespace {

// The horizontal running-sum pass, one row at a time.
void box_rows(const std::uint8_t* src, std::uint8_t* dst, std::size_t width, std::size_t height, std::size_t r)
{
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* in = src + y * width;
        std::uint8_t* out = dst + y * width;
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i <= std::min(width - 1, r); ++i)
            sum += in[i];
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t lo = x >= r ? x - r : 0;
            const std::size_t hi = std::min(width - 1, x + r);
            // At the edges the window is cut and divided by the pixels it really holds, so a solid
            // area stays solid up to the border.
            out[x] = static_cast<std::uint8_t>(sum / (hi - lo + 1));
            // Moves the window on for x + 1: the pixel entering on the right is added, the one
            // leaving on the left subtracted, so the cost does not grow with r.
            if (x + r + 1 < width)
                sum += in[x + r + 1];
            if (x >= r)
                sum -= in[x - r];
        }
    }
}

// The vertical pass: the same running sums kept for all columns at once, so the
// rows are read in order rather than down each column.
void box_columns(const std::uint8_t* src, std::uint8_t* dst, std::size_t width, std::size_t height, std::size_t r)
{
    // One running sum per column, first loaded with the rows that the window of row 0 covers.
    std::vector<std::uint64_t> sums(width, 0);
    for (std::size_t y = 0; y <= std::min(height - 1, r); ++y)
        for (std::size_t x = 0; x < width; ++x)
            sums[x] += src[y * width + x];
    for (std::size_t y = 0; y < height; ++y) {
        const std::size_t lo = y >= r ? y - r : 0;
        const std::size_t hi = std::min(height - 1, y + r);
        const std::uint64_t count = hi - lo + 1;
        std::uint8_t* out = dst + y * width;
        for (std::size_t x = 0; x < width; ++x)
            out[x] = static_cast<std::uint8_t>(sums[x] / count);
        if (y + r + 1 < height) {
            const std::uint8_t* add = src + (y + r + 1) * width;
            for (std::size_t x = 0; x < width; ++x)
                sums[x] += add[x];
        }
        if (y >= r) {
            const std::uint8_t* drop = src + (y - r) * width;
            for (std::size_t x = 0; x < width; ++x)
                sums[x] -= drop[x];
        }
    }
}

} // namespace

// A box blur over a square of 2 * radius + 1 pixels, split into two passes. Pixels with nothing
// but equal values in that square keep their value; radius 0 changes nothing.
void feather_mask(std::span<std::uint8_t> mask, std::uint32_t width, std::uint32_t height, std::uint32_t radius)
{
    if (radius == 0 || width == 0 || height == 0)
        return;
    assert(mask.size() >= std::size_t(width) * height);
    // The passes cannot run in place, so the first writes here and the second writes back into the
    // mask.
    std::vector<std::uint8_t> scratch(std::size_t(width) * height);
    box_rows(mask.data(), scratch.data(), width, height, radius);
    box_columns(scratch.data(), mask.data(), width, height, radius);
}

// The same two passes as in prepare_encoder_image, for any target size and with alpha filtered as
// a fourth channel of its own. If any size is zero, the result is a zeroed buffer of the target
// size.
std::vector<std::uint8_t> resize_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t target_width, std::uint32_t target_height)
{
    std::vector<std::uint8_t> out(std::size_t(target_width) * target_height * 4, 0);
    if (width == 0 || height == 0 || target_width == 0 || target_height == 0)
        return out;
    const AxisWeights across = triangle_weights(width, target_width);
    const AxisWeights down = triangle_weights(height, target_height);
    std::vector<float> rows(std::size_t(height) * target_width * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* src = rgba.data() + std::size_t(y) * width * 4;
        float* dst = rows.data() + std::size_t(y) * target_width * 4;
        for (std::uint32_t x = 0; x < target_width; ++x) {
            std::array<double, 4> acc{};
            const double* w = across.weight.data() + across.offset[x];
            for (std::uint32_t k = 0; k < across.count[x]; ++k) {
                const std::uint8_t* px = src + std::size_t(across.first[x] + k) * 4;
                for (int c = 0; c < 4; ++c)
                    acc[c] += w[k] * px[c];
            }
            for (int c = 0; c < 4; ++c)
                dst[x * 4 + c] = static_cast<float>(acc[c]);
        }
    }
    const std::size_t stride = std::size_t(target_width) * 4;
    for (std::uint32_t y = 0; y < target_height; ++y) {
        const double* w = down.weight.data() + down.offset[y];
        std::uint8_t* dst = out.data() + y * stride;
        for (std::size_t x = 0; x < stride; ++x) {
            double acc = 0.0;
            for (std::uint32_t k = 0; k < down.count[y]; ++k)
                acc += w[k] * rows[std::size_t(down.first[y] + k) * stride + x];
            dst[x] = to_byte(acc);
        }
    }
    return out;
}

} // namespace aipkg
