// Decoded 8-bit rasters handed to the engine: rows top to bottom, no padding,
// pixel index y * width + x.
#pragma once

#include <cstddef>
#include <cstdint>
#include "tracer/fresh_pages.h"

namespace tracer {

struct RgbaRaster {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    FreshBytes data; // R, G, B, A per pixel

    std::size_t pixel_count() const { return std::size_t(width) * height; }
    friend bool operator==(const RgbaRaster&, const RgbaRaster&) = default;
};

struct RgbRaster {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    FreshBytes data; // R, G, B per pixel

    std::size_t pixel_count() const { return std::size_t(width) * height; }
    friend bool operator==(const RgbRaster&, const RgbRaster&) = default;
};

} // namespace tracer
