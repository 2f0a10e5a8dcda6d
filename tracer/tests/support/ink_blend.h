// Where a drawn colour lies on the blend from a page to an ink: a scanned
// word drawn in its ink, or in a paler shade of it, lies on that blend, and
// one drawn in another ink's colour lies far off it.
#pragma once

#include <array>
#include <cstddef>

namespace fixture {

struct BlendPlace {
    double along = 0.0;  // 0 at the page, 1 at the ink
    double off_sq = 0.0; // squared RGB distance from the blend
};

template <class Colour>
BlendPlace place_on_blend(const Colour& got, const std::array<double, 3>& page, const std::array<double, 3>& ink)
{
    double along = 0.0, span = 0.0;
    for (std::size_t k = 0; k < 3; ++k) {
        along += (double(got[k]) - page[k]) * (ink[k] - page[k]);
        span += (ink[k] - page[k]) * (ink[k] - page[k]);
    }
    const double t = along / span;
    double off = 0.0;
    for (std::size_t k = 0; k < 3; ++k) {
        const double d = double(got[k]) - (page[k] + t * (ink[k] - page[k]));
        off += d * d;
    }
    return {t, off};
}

} // namespace fixture
