// Alpha analysis: the fringe test, the enclosed-transparency test, the matte
// choice and the flattening.
#include "tracer/alpha.h"

#include <array>
#include <cstdlib>
#include <limits>
#include <vector>

namespace tracer {
namespace {

constexpr std::uint8_t kOpaqueFrom = 128;
constexpr std::uint8_t kNearWhiteFrom = 245;
// More than this many pixels make a fringe or an enclosed hole worth a matte.
constexpr std::size_t kMatteThreshold = 23;
constexpr std::size_t kMatteSamples = 200'000;

// Candidates in table order; the order decides ties (the later one wins).
constexpr std::array<RgbColour, 8> kMatteCandidates{{
    {255, 0, 255}, // magenta
    {0, 255, 0},   // green
    {0, 255, 255}, // cyan
    {255, 255, 0}, // yellow
    {0, 0, 255},   // blue
    {255, 0, 0},   // red
    {0, 0, 0},     // black
    {128, 0, 128}, // purple
}};

struct Pixels {
    const std::uint8_t* data;
    std::size_t width;
    std::size_t height;

    bool transparent(std::size_t p) const { return data[4 * p + 3] < kOpaqueFrom; }
    bool near_white(std::size_t p) const
    {
        const std::uint8_t* c = data + 4 * p;
        return c[0] >= kNearWhiteFrom && c[1] >= kNearWhiteFrom && c[2] >= kNearWhiteFrom;
    }
};

// Opaque near-white pixels with a transparent 4-neighbour.
std::size_t fringe_pixels(const Pixels& px)
{
    std::size_t count = 0;
    for (std::size_t y = 0; y < px.height; ++y) {
        for (std::size_t x = 0; x < px.width; ++x) {
            const std::size_t p = y * px.width + x;
            if (px.transparent(p) || !px.near_white(p))
                continue;
            if ((x > 0 && px.transparent(p - 1)) || (y > 0 && px.transparent(p - px.width)) ||
                (x + 1 < px.width && px.transparent(p + 1)) ||
                (y + 1 < px.height && px.transparent(p + px.width)))
                ++count;
        }
    }
    return count;
}

// Transparent pixels that no 4-connected transparent path joins to the border.
std::size_t enclosed_transparent_pixels(const Pixels& px)
{
    const std::size_t n = px.width * px.height;
    std::size_t total = 0;
    for (std::size_t p = 0; p < n; ++p)
        total += px.transparent(p);
    if (total == 0)
        return 0;

    std::vector<std::uint8_t> reached(n);
    std::vector<std::size_t> stack;
    auto seed = [&](std::size_t p) {
        if (!reached[p] && px.transparent(p)) {
            reached[p] = 1;
            stack.push_back(p);
        }
    };
    for (std::size_t x = 0; x < px.width; ++x) {
        seed(x);
        seed((px.height - 1) * px.width + x);
    }
    for (std::size_t y = 0; y < px.height; ++y) {
        seed(y * px.width);
        seed(y * px.width + px.width - 1);
    }
    std::size_t border_connected = 0;
    while (!stack.empty()) {
        const std::size_t p = stack.back();
        stack.pop_back();
        ++border_connected;
        const std::size_t x = p % px.width;
        if (x > 0)
            seed(p - 1);
        if (x + 1 < px.width)
            seed(p + 1);
        if (p >= px.width)
            seed(p - px.width);
        if (p + px.width < n)
            seed(p + px.width);
    }
    return total - border_connected;
}

// The candidate whose nearest sampled colour is farthest away.
RgbColour choose_matte(const Pixels& px)
{
    const std::size_t n = px.width * px.height;
    const std::size_t step = std::max<std::size_t>(n / kMatteSamples, 1);
    std::array<std::uint32_t, kMatteCandidates.size()> nearest;
    nearest.fill(std::numeric_limits<std::uint32_t>::max());
    for (std::size_t p = 0; p < n; p += step) {
        const std::uint8_t* c = px.data + 4 * p;
        for (std::size_t k = 0; k < kMatteCandidates.size(); ++k) {
            const int dr = int(c[0]) - kMatteCandidates[k].red;
            const int dg = int(c[1]) - kMatteCandidates[k].green;
            const int db = int(c[2]) - kMatteCandidates[k].blue;
            nearest[k] = std::min(nearest[k], std::uint32_t(dr * dr + dg * dg + db * db));
        }
    }
    std::size_t best = 0;
    for (std::size_t k = 1; k < nearest.size(); ++k) {
        if (nearest[k] >= nearest[best])
            best = k;
    }
    return kMatteCandidates[best];
}

} // namespace

AlphaAnalysis analyse_alpha(const RgbaRaster& image)
{
    const std::size_t n = image.pixel_count();
    if (image.data.size() < 4 * n)
        std::abort(); // a decoded RGBA raster always holds its pixels
    const Pixels px{image.data.data(), image.width, image.height};

    AlphaAnalysis out;
    out.matte = fringe_pixels(px) > kMatteThreshold || enclosed_transparent_pixels(px) > kMatteThreshold;
    if (out.matte)
        out.matte_colour = choose_matte(px);

    out.image.width = image.width;
    out.image.height = image.height;
    out.image.data.resize(3 * n);
    for (std::size_t p = 0; p < n; ++p) {
        const std::uint8_t* in = image.data.data() + 4 * p;
        std::uint8_t* o = out.image.data.data() + 3 * p;
        if (out.matte && in[3] < kOpaqueFrom) {
            o[0] = out.matte_colour.red;
            o[1] = out.matte_colour.green;
            o[2] = out.matte_colour.blue;
            continue;
        }
        const unsigned a = in[3];
        for (int c = 0; c < 3; ++c)
            o[c] = std::uint8_t((in[c] * a + 255 * (255 - a)) / 255);
    }
    return out;
}

} // namespace tracer
