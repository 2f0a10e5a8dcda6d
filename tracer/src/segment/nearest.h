// The nearest palette colour of a L*a*b* colour: the squared distance, lowest
// palette index on ties. Photos give palettes of hundreds of colours and few
// repeated pixel colours, so instead of scanning the whole palette the search
// starts at the colour's L* in the palette sorted by L* and walks outwards,
// stopping on each side once (ΔL*)² alone exceeds the best distance: adding
// the other squares never makes a float sum smaller, so no colour further out
// can win or tie. The answer is exactly that of the full scan.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <span>
#include <vector>

#include "tracer/color.h"

namespace tracer {

class NearestColour {
public:
    explicit NearestColour(std::span<const Lab> palette) : palette_(palette), order_(palette.size())
    {
        std::iota(order_.begin(), order_.end(), std::uint32_t(0));
        std::stable_sort(order_.begin(), order_.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return palette[a][0] < palette[b][0]; });
        lightness_.reserve(order_.size());
        for (const std::uint32_t k : order_)
            lightness_.push_back(palette[k][0]);
    }

    // 0 for an empty palette.
    std::uint16_t operator()(const Lab& lab) const
    {
        float best_distance = std::numeric_limits<float>::infinity();
        std::size_t best = 0;
        bool found = false;
        auto consider = [&](std::size_t i) {
            const float dl = lab[0] - lightness_[i];
            if (dl * dl > best_distance)
                return false;
            const std::size_t k = order_[i];
            const float d = lab_distance(lab, palette_[k]);
            if (!found || d < best_distance || (d == best_distance && k < best)) {
                best_distance = d;
                best = k;
                found = true;
            }
            return true;
        };
        const auto start = std::size_t(std::lower_bound(lightness_.begin(), lightness_.end(), lab[0]) - lightness_.begin());
        for (std::size_t i = start; i < lightness_.size() && consider(i); ++i) {
        }
        for (std::size_t i = start; i-- > 0 && consider(i);) {
        }
        return std::uint16_t(best);
    }

private:
    std::span<const Lab> palette_;
    std::vector<std::uint32_t> order_;   // palette indices by L*, ties by index
    std::vector<float> lightness_;       // their L*
};

} // namespace tracer
