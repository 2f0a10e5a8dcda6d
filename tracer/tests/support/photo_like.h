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

} // namespace fixture
