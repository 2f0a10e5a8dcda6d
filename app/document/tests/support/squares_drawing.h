// A small traced-document fixture the controller's tests share: a white canvas
// with two red squares and a blue one, its trace, and a square path.
#pragma once

#include "rect_paths.h"
#include "tracer/scene.h"
#include "tracer/trace.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kl::testing {

// All four sides drawn, back to the start point.
inline tracer::ScenePath square(double x0, double y0, double x1, double y1)
{
    return tracer::testing::rect_drawn_closed(x0, y0, x1, y1);
}

// 90 x 40 white canvas: red squares at x 10..29 and 35..54, a blue one at 60..79,
// all from y 10 to 29.
inline tracer::RgbRaster squares_drawing()
{
    const std::uint32_t w = 90, h = 40;
    tracer::RgbRaster image{w, h, tracer::FreshBytes(std::size_t(w) * h * 3, 255)};
    const auto fill = [&](std::uint32_t x0, std::uint32_t x1, std::array<std::uint8_t, 3> c) {
        for (std::uint32_t y = 10; y < 30; ++y)
            for (std::uint32_t x = x0; x < x1; ++x)
                for (int k = 0; k < 3; ++k)
                    image.data[(std::size_t(y) * w + x) * 3 + k] = c[k];
    };
    fill(10, 30, {220, 20, 20});
    fill(35, 55, {220, 20, 20});
    fill(60, 80, {20, 20, 220});
    return image;
}

// The drawing traced to its three colours; the squares are shapes, never speckles.
inline std::optional<tracer::TraceResult> trace_squares_drawing()
{
    tracer::TraceOptions options;
    options.colours = 3;
    options.noise = 1;
    auto output = tracer::trace_image_uncancellable(squares_drawing(), options);
    EXPECT_TRUE(output) << output.error().message;
    if (!output)
        return std::nullopt;
    return output->result;
}

} // namespace kl::testing
