// Measures on rendered plates: pixel masks, exact Euclidean distances to a mask,
// the region outside a closed line, and the few statistics the export check prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace exportcheck {

struct Mask {
    int width = 0, height = 0;
    std::vector<std::uint8_t> on;
    bool at(int x, int y) const { return on[std::size_t(y) * width + x] != 0; }
    bool empty() const { return width == 0; }
    std::size_t count() const;
};

Mask make_mask(int width, int height);
// Every pixel that is on in either mask (sizes must match).
Mask either(const Mask& a, const Mask& b);

// For every pixel, the distance in pixels to the nearest pixel that is on (0 on
// them, a large value everywhere when none is).
std::vector<float> distance_to(const Mask& mask);

// The pixels reached from the image border without crossing a pixel of `walls`.
Mask outside_of(const Mask& walls);

// Signed distance of each pixel to the edge of a filled mask: negative inside,
// positive outside, the edge taken half-way between pixel centres.
std::vector<float> signed_distance(const Mask& filled);

// Pixels of `filled` with a neighbour in `region` (4-neighbourhood).
Mask edge_towards(const Mask& filled, const Mask& region);

struct Stats {
    std::size_t n = 0;
    double min = 0, median = 0, max = 0;
};
Stats stats_of(std::vector<double> values);

// A number with one decimal, or "-" when `n` is 0.
std::string mm_text(double value);

} // namespace exportcheck
