// A photo-like picture: smooth colour fields with grain, which segment like
// a photo into thousands of regions of every size that tile the picture.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tracer/raster.h"

namespace fixture {

inline tracer::RgbRaster photo_like(std::uint32_t w, std::uint32_t h)
{
    tracer::RgbRaster image{w, h, tracer::FreshBytes(std::size_t(w) * h * 3, 0)};
    std::mt19937 random(7);
    std::normal_distribution<double> grain(0.0, 9.0);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const double u = x / 31.0, v = y / 23.0;
            const double f[3] = {std::sin(u) * std::cos(v * 0.7) + 0.5 * std::sin(u * 2.3 + v * 1.9),
                                 std::cos(u * 0.8 - v) + 0.4 * std::sin(v * 3.1),
                                 std::sin(u * 1.4 + v * 0.6) * std::cos(u * 0.3)};
            for (int c = 0; c < 3; ++c) {
                const double value = 128 + 70 * f[c] + grain(random);
                image.data[(std::size_t(y) * w + x) * 3 + c] = std::uint8_t(std::clamp(value, 0.0, 255.0));
            }
        }
    return image;
}

// A photograph with few common shades: a smooth sky-like field of many
// hues over the upper rows and, below `textured_from`, fine detail (features
// two to four pixels across, as on a printed board or in foliage) with light
// grain, where no pixel is flat. `detail` 0 leaves the whole picture smooth:
// shaded artwork, as an icon enlarged smoothly is.
inline tracer::RgbRaster textured_photo(std::uint32_t w, std::uint32_t h, std::uint32_t textured_from,
                                        double detail = 45.0)
{
    tracer::RgbRaster image{w, h, tracer::FreshBytes(std::size_t(w) * h * 3, 0)};
    std::mt19937 random(29);
    std::normal_distribution<double> grain(0.0, 2.0);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const double u = x / double(w), v = y / double(h);
            double c[3] = {70 + 150 * u, 110 + 110 * v, 230 - 120 * u * v};
            if (y >= textured_from && detail > 0) {
                const double pattern = std::sin(x * 0.9 + std::sin(y * 0.4)) * std::sin(y * 0.7 + x * 0.13);
                for (int k = 0; k < 3; ++k)
                    c[k] = 0.6 * c[k] + detail * pattern + (k == 1 ? 30 : 0);
            }
            for (int k = 0; k < 3; ++k) {
                const double value = c[k] + (detail > 0 ? grain(random) : 0.0);
                image.data[(std::size_t(y) * w + x) * 3 + std::size_t(k)] = std::uint8_t(std::clamp(value, 0.0, 255.0));
            }
        }
    return image;
}

// A close-up of foliage: leaves a few pixels across in shades of one green,
// light and dark at random, with light grain. Hardly a pixel is flat, and
// the few that are share a few shades.
inline tracer::RgbRaster foliage(std::uint32_t w, std::uint32_t h)
{
    constexpr std::uint32_t kLeaf = 3; // px between the random levels
    const std::uint32_t gw = w / kLeaf + 2, gh = h / kLeaf + 2;
    std::mt19937 random(41);
    std::uniform_real_distribution<double> level(0.0, 1.0);
    std::vector<double> grid(std::size_t(gw) * gh);
    for (double& g : grid)
        g = level(random);
    std::normal_distribution<double> grain(0.0, 2.0);
    tracer::RgbRaster image{w, h, tracer::FreshBytes(std::size_t(w) * h * 3, 0)};
    const double green[3] = {70, 150, 40};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t gx = x / kLeaf, gy = y / kLeaf;
            const double fx = double(x % kLeaf) / kLeaf, fy = double(y % kLeaf) / kLeaf;
            const auto at = [&](std::uint32_t i, std::uint32_t j) { return grid[std::size_t(j) * gw + i]; };
            const double v = (at(gx, gy) * (1 - fx) + at(gx + 1, gy) * fx) * (1 - fy) +
                             (at(gx, gy + 1) * (1 - fx) + at(gx + 1, gy + 1) * fx) * fy;
            for (int k = 0; k < 3; ++k) {
                const double value = green[k] * (0.35 + 1.1 * v) + grain(random);
                image.data[(std::size_t(y) * w + x) * 3 + std::size_t(k)] = std::uint8_t(std::clamp(value, 0.0, 255.0));
            }
        }
    return image;
}

// A close-up of a woven fabric of one dye: threads two pixels high, each
// lit a little lighter or darker every few pixels along it, with light
// grain. Its shades lie close together, hardly any far from its commonest.
inline tracer::RgbRaster fabric(std::uint32_t w, std::uint32_t h)
{
    constexpr std::uint32_t kThread = 2, kStretch = 4; // px across and along a thread's piece
    std::mt19937 random(53);
    std::uniform_real_distribution<double> level(-1.0, 1.0);
    const std::uint32_t gw = w / kStretch + 2, gh = h / kThread + 1;
    std::vector<double> grid(std::size_t(gw) * gh);
    for (double& g : grid)
        g = level(random);
    std::normal_distribution<double> grain(0.0, 2.0);
    tracer::RgbRaster image{w, h, tracer::FreshBytes(std::size_t(w) * h * 3, 0)};
    const double dye[3] = {150, 62, 112};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t gx = x / kStretch, gy = y / kThread;
            const double fx = double(x % kStretch) / kStretch;
            const double v = grid[std::size_t(gy) * gw + gx] * (1 - fx) + grid[std::size_t(gy) * gw + gx + 1] * fx;
            for (int k = 0; k < 3; ++k) {
                const double value = dye[k] * (1.0 + 0.12 * v) + grain(random);
                image.data[(std::size_t(y) * w + x) * 3 + std::size_t(k)] = std::uint8_t(std::clamp(value, 0.0, 255.0));
            }
        }
    return image;
}

// A smooth woven cloth of one dye in soft light: blocks of its weave eight
// pixels square, every other one a little darker, flat over most of their
// width and blended into the next over two pixels, under broad soft shadows
// and hardly any grain. Most pixels are flat, in a few shades close together.
inline tracer::RgbRaster smooth_weave(std::uint32_t w, std::uint32_t h)
{
    constexpr double kBlock = 8.0, kBlend = 2.0; // px
    // Along one axis: 0 over an even block, 1 over an odd one, ramping
    // across the blend at each border.
    const auto odd = [&](double t) {
        const double at = std::fmod(t, 2 * kBlock);
        const double up = std::clamp((at - kBlock + kBlend / 2) / kBlend, 0.0, 1.0);
        const double down = std::clamp((at - 2 * kBlock + kBlend / 2) / kBlend, 0.0, 1.0);
        const double wrap = std::clamp((kBlend / 2 - at) / kBlend, 0.0, 1.0);
        return std::max(up - down, wrap);
    };
    std::mt19937 random(61);
    std::normal_distribution<double> grain(0.0, 0.5);
    tracer::RgbRaster image{w, h, tracer::FreshBytes(std::size_t(w) * h * 3, 0)};
    const double dye[3] = {70, 110, 160};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const double a = odd(x + 0.5), b = odd(y + 0.5);
            const double weave = a + b - 2 * a * b; // dark where one of the two is odd
            const double u = double(x) / w, v = double(y) / h;
            const double shadow = 0.25 * std::exp(-((u - 0.3) * (u - 0.3) + (v - 0.4) * (v - 0.4)) / 0.05) +
                                  0.15 * std::exp(-((u - 0.75) * (u - 0.75) + (v - 0.7) * (v - 0.7)) / 0.03);
            const double light = (1.0 - shadow) * (1.0 - 0.12 * weave);
            for (int k = 0; k < 3; ++k) {
                const double value = dye[k] * light + grain(random);
                image.data[(std::size_t(y) * w + x) * 3 + std::size_t(k)] = std::uint8_t(std::clamp(value, 0.0, 255.0));
            }
        }
    return image;
}

// A close-up of gravel: stones about twelve pixels across in greys of one
// tone, each lit evenly over its heart and darker towards its rim, packed
// on a ground a little darker, with light grain. Most pixels change, but
// every stone's heart is flat, and the shades spread over the stones'
// levels, near one another, with none the ground of most of them.
inline tracer::RgbRaster gravel(std::uint32_t w, std::uint32_t h)
{
    constexpr int kSpacing = 14; // px between the stones' centres
    std::mt19937 random(67);
    std::uniform_real_distribution<double> jitter(-2.0, 2.0), radius(6.0, 8.0), level(110.0, 170.0);
    std::vector<double> value(std::size_t(w) * h, 95.0);
    for (int cy = 0; cy < int(h) + kSpacing; cy += kSpacing)
        for (int cx = (cy / kSpacing % 2) * kSpacing / 2; cx < int(w) + kSpacing; cx += kSpacing) {
            const double x0 = cx + jitter(random), y0 = cy + jitter(random), r = radius(random), lit = level(random);
            for (int y = std::max(0, int(y0 - r)); y <= std::min(int(h) - 1, int(y0 + r)); ++y)
                for (int x = std::max(0, int(x0 - r)); x <= std::min(int(w) - 1, int(x0 + r)); ++x) {
                    const double d = std::hypot(x - x0, y - y0) / r;
                    if (d > 1.0)
                        continue;
                    const double rim = std::max(0.0, (d - 0.7) / 0.3);
                    value[std::size_t(y) * w + std::size_t(x)] = lit * (1.0 - 0.3 * rim * rim);
                }
        }
    std::normal_distribution<double> grain(0.0, 2.0);
    tracer::RgbRaster image{w, h, tracer::FreshBytes(std::size_t(w) * h * 3, 0)};
    const double tint[3] = {1.0, 0.97, 0.92};
    for (std::size_t p = 0; p < value.size(); ++p)
        for (int k = 0; k < 3; ++k)
            image.data[3 * p + std::size_t(k)] =
                std::uint8_t(std::clamp(value[p] * tint[k] + grain(random), 0.0, 255.0));
    return image;
}

// A dot of `inked_dots`: its centre and the index of its ink.
struct InkedDot {
    double x, y;
    std::size_t ink;
};

// Clean artwork of flat dots of `radius` px in six inks, `spacing` px apart
// in staggered rows on white and anti-aliased at their rims: most
// pixels change, as gravel's do, but its shades are its inks, far from one
// another and from the ground. Each dot placed goes into `dots` when given.
inline constexpr std::array<std::array<std::uint8_t, 3>, 6> kDotInks{
    {{200, 30, 40}, {30, 90, 180}, {240, 190, 20}, {40, 150, 70}, {120, 50, 150}, {30, 30, 30}}};
inline tracer::RgbRaster inked_dots(std::uint32_t w, std::uint32_t h, double spacing, double radius,
                                    std::vector<InkedDot>* dots = nullptr)
{
    constexpr int kSub = 4; // samples a pixel side
    std::vector<InkedDot> placed;
    int row = 0;
    for (double cy = spacing / 2; cy + radius < h; cy += spacing * 0.87, ++row)
        for (double cx = spacing / 2 + (row % 2) * spacing / 2; cx + radius < w; cx += spacing)
            placed.push_back({cx, cy, std::size_t(row * 2 + int(cx / spacing)) % kDotInks.size()});
    std::vector<std::array<double, 3>> colour(std::size_t(w) * h, {255.0, 255.0, 255.0});
    for (const InkedDot& dot : placed)
        for (int y = std::max(0, int(dot.y - radius)); y <= std::min(int(h) - 1, int(dot.y + radius)); ++y)
            for (int x = std::max(0, int(dot.x - radius)); x <= std::min(int(w) - 1, int(dot.x + radius)); ++x) {
                int hits = 0;
                for (int sy = 0; sy < kSub; ++sy)
                    for (int sx = 0; sx < kSub; ++sx)
                        hits += std::hypot(x + (sx + 0.5) / kSub - dot.x, y + (sy + 0.5) / kSub - dot.y) <= radius;
                const double cover = double(hits) / (kSub * kSub);
                auto& c = colour[std::size_t(y) * w + std::size_t(x)];
                for (int k = 0; k < 3; ++k)
                    c[k] = c[k] * (1.0 - cover) + kDotInks[dot.ink][k] * cover;
            }
    tracer::RgbRaster image{w, h, tracer::FreshBytes(std::size_t(w) * h * 3, 0)};
    for (std::size_t p = 0; p < colour.size(); ++p)
        for (int k = 0; k < 3; ++k)
            image.data[3 * p + std::size_t(k)] = std::uint8_t(std::lround(colour[p][k]));
    if (dots)
        *dots = std::move(placed);
    return image;
}

} // namespace fixture
