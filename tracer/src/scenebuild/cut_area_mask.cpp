// Scanline rasterisation of closed paths at pixel centres. Each flattened edge
// adds one crossing to every row whose centre line it spans (half-open in y, so
// a vertex shared by two edges counts once); the sorted crossings of a row pair
// up into spans under the even-odd rule, so overlapping paths need no polygon
// operation.
#include "tracer/scene_build.h"

#include <algorithm>
#include <cmath>

#include "tracer/flatten.h"

namespace tracer {
namespace {

// ceil(v - 0.5) clamped to [0, limit], computed in doubles so that huge or
// infinite values never reach an integer conversion.
std::uint64_t centre_index(double v, std::uint64_t limit)
{
    const double c = std::ceil(v - 0.5);
    if (!(c > 0.0))
        return 0;
    if (c >= static_cast<double>(limit))
        return limit;
    return static_cast<std::uint64_t>(c);
}

} // namespace

std::vector<std::uint8_t> cut_area_mask(const std::vector<ScenePath>& paths, std::uint64_t width,
                                        std::uint64_t height)
{
    std::vector<std::vector<double>> crossings(height);
    for (const ScenePath& path : paths) {
        const Polyline ring = flatten_path(path, kFlattenMask);
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const Point a = ring[i];
            const Point b = ring[(i + 1) % ring.size()];
            // A point that is not finite has no place on the grid.
            if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y))
                continue;
            const std::uint64_t first = centre_index(std::min(a.y, b.y), height);
            const std::uint64_t end = centre_index(std::max(a.y, b.y), height);
            for (std::uint64_t y = first; y < end; ++y) {
                const double x = (static_cast<double>(y) + 0.5 - a.y) * (b.x - a.x) / (b.y - a.y) + a.x;
                if (!std::isnan(x))
                    crossings[y].push_back(x);
            }
        }
    }
    std::vector<std::uint8_t> mask(width * height, 0);
    for (std::uint64_t y = 0; y < height; ++y) {
        std::vector<double>& row = crossings[y];
        std::sort(row.begin(), row.end());
        for (std::size_t k = 0; k + 1 < row.size(); k += 2) {
            const std::uint64_t x0 = centre_index(row[k], width);
            const std::uint64_t x1 = centre_index(row[k + 1], width);
            for (std::uint64_t x = x0; x < x1; ++x)
                mask[y * width + x] = 1;
        }
    }
    return mask;
}

} // namespace tracer
