// Region finding: a stack flood fill over the colour index map. Ids follow the
// raster order of each region's first pixel; the pixels of a region are kept in
// the order the fill visited them.
#include "segment/regions.h"

#include <algorithm>

namespace tracer {

FlatRegions find_flat_regions(std::span<const std::uint16_t> colour_index, std::uint32_t width,
                              std::uint32_t height)
{
    const std::size_t n = std::size_t(width) * height;
    FlatRegions out;
    out.labels.assign(n, kNoRegion);
    out.pixels.reserve(n);
    std::vector<std::uint32_t> stack;
    for (std::size_t start = 0; start < n; ++start) {
        if (out.labels[start] != kNoRegion)
            continue;
        const auto id = std::uint32_t(out.offsets.size());
        const std::size_t first = out.pixels.size();
        out.offsets.push_back(first);
        out.labels[start] = id;
        stack.push_back(std::uint32_t(start));
        while (!stack.empty()) {
            const std::uint32_t q = stack.back();
            stack.pop_back();
            out.pixels.push_back(q);
            const std::uint16_t colour = colour_index[q];
            const std::uint32_t x = q % width;
            auto visit = [&](std::uint32_t m) {
                if (out.labels[m] == kNoRegion && colour_index[m] == colour) {
                    out.labels[m] = id;
                    stack.push_back(m);
                }
            };
            if (x > 0)
                visit(q - 1);
            if (x + 1 < width)
                visit(q + 1);
            if (q >= width)
                visit(q - width);
            if (std::size_t(q) + width < n)
                visit(q + width);
        }
        out.sizes.push_back(std::uint32_t(out.pixels.size() - first));
    }
    out.offsets.push_back(out.pixels.size());
    return out;
}

RegionSet find_regions(std::span<const std::uint16_t> colour_index, std::uint32_t width,
                       std::uint32_t height)
{
    FlatRegions flat = find_flat_regions(colour_index, width, height);
    RegionSet set;
    set.region_pixels.reserve(flat.sizes.size());
    for (std::size_t r = 0; r < flat.sizes.size(); ++r) {
        const auto pixels = flat.region(r);
        set.region_pixels.emplace_back(pixels.begin(), pixels.end());
    }
    set.labels = std::move(flat.labels);
    set.region_sizes = std::move(flat.sizes);
    return set;
}

bool merge_small_regions(std::span<std::uint16_t> map, std::uint32_t width, std::uint32_t height,
                         std::uint32_t min_size)
{
    const FlatRegions regions = find_flat_regions(map, width, height);
    std::vector<std::uint32_t> small;
    for (std::size_t r = 0; r < regions.sizes.size(); ++r) {
        if (regions.sizes[r] < min_size)
            small.push_back(std::uint32_t(r));
    }
    if (small.empty())
        return false;
    std::stable_sort(small.begin(), small.end(), [&](std::uint32_t a, std::uint32_t b) {
        return regions.sizes[a] < regions.sizes[b];
    });

    const std::size_t w = width;
    const std::size_t n = map.size();
    std::vector<std::pair<std::uint16_t, std::uint32_t>> tally;
    for (const std::uint32_t r : small) {
        const auto pixels = regions.region(r);
        const std::uint16_t colour = map[pixels.front()];
        tally.clear();
        auto count = [&](std::size_t m) {
            const std::uint16_t c = map[m];
            if (c == colour || regions.labels[m] == r)
                return;
            for (auto& [index, seen] : tally) {
                if (index == c) {
                    ++seen;
                    return;
                }
            }
            tally.emplace_back(c, 1);
        };
        for (const std::uint32_t q : pixels) {
            const std::size_t x = q % w;
            if (x > 0)
                count(q - 1);
            if (x + 1 < w)
                count(q + 1);
            if (q >= w)
                count(q - w);
            if (q + w < n)
                count(q + w);
        }
        if (tally.empty())
            continue;
        auto chosen = tally.front();
        for (const auto& entry : tally) {
            if (entry.second >= chosen.second)
                chosen = entry;
        }
        for (const std::uint32_t q : pixels)
            map[q] = chosen.first;
    }
    return true;
}

} // namespace tracer
