// Erosion and dilation of a 0/1 mask. Alternating the 5-cell cross and the
// 3 x 3 square approximates a disc of radius r better than either alone. Both
// neighbourhoods are taken as a row pass then a column pass.
#include <algorithm>

#include "tracer/maskcut.h"

namespace tracer {

std::vector<std::uint8_t> morph_mask(std::vector<std::uint8_t> mask, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t r, bool dilate)
{
    const std::size_t cells = std::size_t{width} * height;
    if (mask.size() != cells || cells == 0)
        return mask;
    auto op = [dilate](std::uint8_t a, std::uint8_t b) -> std::uint8_t { return dilate ? (a | b) : (a & b); };
    std::vector<std::uint8_t> across(cells), next(cells);
    for (std::uint32_t k = 0; k < r; ++k) {
        // Each cell with its left and right neighbours (the edge cell stands in beyond the edge).
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint8_t* row = mask.data() + std::size_t{y} * width;
            std::uint8_t* out = across.data() + std::size_t{y} * width;
            for (std::uint32_t x = 0; x < width; ++x)
                out[x] = op(op(row[x == 0 ? 0 : x - 1], row[x]), row[x + 1 == width ? x : x + 1]);
        }
        // The cross adds the cells above and below; the square the rows above and below.
        const std::vector<std::uint8_t>& vertical = k % 2 == 0 ? mask : across;
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::size_t up = std::size_t{y == 0 ? 0 : y - 1} * width;
            const std::size_t here = std::size_t{y} * width;
            const std::size_t down = std::size_t{y + 1 == height ? y : y + 1} * width;
            for (std::uint32_t x = 0; x < width; ++x)
                next[here + x] = op(op(across[here + x], vertical[up + x]), vertical[down + x]);
        }
        std::swap(mask, next);
    }
    return mask;
}

} // namespace tracer
