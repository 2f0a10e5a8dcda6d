// Cell coordinates of the bleed grids: a floored quotient turned into a cell
// number without undefined conversions, whatever the input.
#pragma once

#include <cmath>
#include <cstdint>

namespace tracer::bleed_detail {

// floor(q) clamped to 0 .. limit; not-a-number counts as 0.
inline std::uint64_t clamped_floor(double q, std::uint64_t limit)
{
    const double f = std::floor(q);
    if (!(f > 0.0))
        return 0;
    if (f >= static_cast<double>(limit))
        return limit;
    return static_cast<std::uint64_t>(f);
}

// ceil(q) as a count: a negative or not-a-number quotient counts as 0, a huge one
// saturates at `limit`.
inline std::uint64_t ceil_count(double q, std::uint64_t limit)
{
    const double c = std::ceil(q);
    if (!(c > 0.0))
        return 0;
    if (c >= static_cast<double>(limit))
        return limit;
    return static_cast<std::uint64_t>(c);
}

} // namespace tracer::bleed_detail
