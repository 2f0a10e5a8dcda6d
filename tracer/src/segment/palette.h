// build_palette with its histogram spread over worker threads, and its two
// halves for callers that add colours in between: the clusters of the sampled
// pixels and the merge-down to a colour count. Results are the same for every
// thread count.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tracer/color.h"
#include "tracer/fresh_pages.h"

namespace tracer {

// The histogram of a large image's samples, a megabyte a band, kept for the
// palette passes of one segmentation: each pass clears, on the worker that
// fills it, the band the pass before filled, rather than mapping fresh pages.
struct HistogramBins {
    struct Bin {
        std::uint64_t count = 0;
        std::array<std::uint64_t, 3> sum{};
    };
    FreshVector<Bin> bins;
    bool filled = false; // some bins may not be zero
};

std::vector<ColourCluster> build_palette_threaded(std::span<const std::uint8_t> rgb,
                                                  std::span<const std::uint8_t> mask, float merge_radius,
                                                  std::optional<std::uint64_t> colour_count,
                                                  std::uint64_t threads);

// Clustered samples without the merge-down, sorted by count. Clusters below the
// minimum count (its usual value divided by `minimum_divisor`, then at least 4,
// when the divisor is above 1) are dropped; the largest always stays.
// `stopped`, when given, is asked every band of pixels on the workers and
// every few bins while clustering (a noisy picture fills every bin, and each
// bin is compared with every cluster); once it says yes the result is empty
// and it is not asked again by that worker. With `split_gradients`, a cluster
// that is a band of a smooth gradient is cut into finer bands. `histogram`,
// when given, is the buffer the counting uses, left for the next pass.
// `flat_lumps`, when given with `split_gradients`, gets for each cluster the
// wide flat colours it joined (pale tints side by side), as clusters that
// share out its samples; empty for a cluster of one colour.
std::vector<ColourCluster> cluster_samples(std::span<const std::uint8_t> rgb, std::span<const std::uint8_t> mask,
                                           float merge_radius, std::uint64_t threads,
                                           std::uint64_t minimum_divisor,
                                           const std::function<bool()>& stopped = {},
                                           bool split_gradients = false, HistogramBins* histogram = nullptr,
                                           std::vector<std::vector<ColourCluster>>* flat_lumps = nullptr);

// Merges the cheapest pairs until at most max(colour_count, 2) clusters remain.
// `tags`, when given, holds a byte per cluster; a merged cluster carries the
// bitwise or of both clusters' bytes.
void merge_palette_down(std::vector<ColourCluster>& clusters, std::uint64_t colour_count,
                        std::vector<std::uint8_t>* tags);

} // namespace tracer
