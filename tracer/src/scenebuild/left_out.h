// The regions a scene leaves out: those of the caller's removal mask and every
// region of a removed colour (the matte that stands for the image's transparent
// area), so transparency is never painted as a white shape.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "tracer/topology.h"

namespace tracer::scenebuild {

// `removal_mask` itself when the result marks no removed region, else a copy
// with the removed regions added; `storage` holds the copy.
inline std::span<const std::uint8_t> left_out_regions(const TraceResult& result,
                                                      std::span<const std::uint8_t> removal_mask,
                                                      std::vector<std::uint8_t>& storage)
{
    const auto& removed = result.removed_regions;
    if (std::none_of(removed.begin(), removed.end(), [](std::uint8_t b) { return b != 0; }))
        return removal_mask;
    storage.assign(removal_mask.begin(), removal_mask.end());
    if (storage.size() < removed.size())
        storage.resize(removed.size(), 0);
    for (std::size_t r = 0; r < removed.size(); ++r)
        storage[r] |= removed[r] != 0 ? 1 : 0;
    return storage;
}

} // namespace tracer::scenebuild
