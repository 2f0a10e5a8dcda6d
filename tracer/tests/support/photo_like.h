// A photo-like picture: smooth colour fields with grain, which segment like
// a photo into thousands of regions of every size that tile the picture.
#pragma once

#include <algorithm>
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

} // namespace fixture
