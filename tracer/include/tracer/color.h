// Colour conversion and palette building for tracing.
//
// Every colour comparison of segmentation happens in CIE L*a*b* (D65), in 32-bit
// floats, by squared Euclidean distance. The palette is found by clustering the
// sampled pixels' colours: a 15-bit histogram first (so clustering works on at
// most 32,768 bins instead of pixels), then greedy clustering of the bins from
// the most frequent down, an optional merge-down to a requested colour count,
// and finally the rounded colours that the traced shapes carry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tracer {

using Lab = std::array<float, 3>; // L*, a*, b*

// One colour of a segmentation's palette. pixel_count is the number of pixels
// whose region kept this colour (0 when none did).
struct PaletteColour {
    std::uint64_t pixel_count = 0;
    Lab lab{};
    std::array<std::uint8_t, 3> rgb{};
    friend bool operator==(const PaletteColour&, const PaletteColour&) = default;
};

// A cluster of sampled colours: channel sums, sample count and the L*a*b* of the
// mean colour (kept in step with the sums).
struct ColourCluster {
    std::array<double, 3> sum{};
    std::uint64_t count = 0;
    Lab lab{};
    friend bool operator==(const ColourCluster&, const ColourCluster&) = default;
};

// r, g, b nominally 0..255 (clamped; fractions interpolate the linearisation table).
Lab srgb_to_lab(float r, float g, float b);

// Squared Euclidean L*a*b* distance in 32-bit floats.
inline float lab_distance(const Lab& p, const Lab& q)
{
    const float dl = p[0] - q[0];
    const float da = p[1] - q[1];
    const float db = p[2] - q[2];
    return dl * dl + da * da + db * db;
}

// Clusters the colours of the pixels whose mask byte is non-zero. rgb holds
// 3 bytes per pixel, mask one byte per pixel (same pixel count). With a colour
// count, the palette is merged down to at most max(colour_count, 2) clusters.
std::vector<ColourCluster> build_palette(std::span<const std::uint8_t> rgb,
                                         std::span<const std::uint8_t> mask, float merge_radius,
                                         std::optional<std::uint64_t> colour_count);

// The palette entries of the clusters, same order, every pixel_count 0.
std::vector<PaletteColour> palette_colours(std::span<const ColourCluster> clusters);

} // namespace tracer
