/*
 * Masks are row-major byte grids, and the distance measures here rest on one exact
 * squared-distance transform, run down the columns and then along the rows. The signed distance
 * runs that transform on a mask and on its inverse and joins the two results at the edge. A flood
 * fill from the border and a neighbour test pick out the pixels to measure, and the last functions
 * reduce the values to statistics and text.
 */
#include "measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace exportcheck {

// Counts bytes equal to 1, whereas at() accepts any non-zero byte, so code that fills a mask must
// store exactly 1 for the two to agree.
std::size_t Mask::count() const { return std::size_t(std::count(on.begin(), on.end(), std::uint8_t(1))); }

Mask make_mask(int width, int height)
{
    Mask m;
    m.width = width;
    m.height = height;
    m.on.assign(std::size_t(width) * height, 0);
    return m;
}

Mask either(const Mask& a, const Mask& b)
{
    Mask out = a;
    for (std::size_t i = 0; i < out.on.size() && i < b.on.size(); ++i)
        out.on[i] = out.on[i] | b.on[i];
    return out;
}

namespace {

// One row of the squared-distance transform: the lower envelope of the
// parabolas rooted at each sample.
void transform_line(const std::vector<double>& f, std::vector<double>& d, std::vector<int>& v, std::vector<double>& z)
{
    const int n = int(f.size());
    const double inf = std::numeric_limits<double>::infinity();
    int k = 0;
    v[0] = 0;
    z[0] = -inf;
    z[1] = inf;
    // Position where parabolas q and p are equal. The samples must be finite, since subtracting
    // two infinities would give NaN.
    const auto cross = [&](int q, int p) { return ((f[q] + double(q) * q) - (f[p] + double(p) * p)) / (2.0 * (q - p)); };
    for (int q = 1; q < n; ++q) {
        double s = cross(q, v[k]);
        // The newest parabola is hidden once q overtakes it at or before its own start. For
        // samples 0, 1e12, 0, the middle one is dropped and the outer two meet at 1. The loop
        // stops at k = 0 because z[0] is minus infinity.
        while (s <= z[k]) {
            --k;
            s = cross(q, v[k]);
        }
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = inf;
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        // Boundaries ascend and the last is infinite, so k only moves forward and stays within the
        // envelope.
        while (z[k + 1] < double(q))
            ++k;
        const double dq = double(q - v[k]);
        d[q] = dq * dq + f[v[k]];
    }
}

} // namespace

std::vector<float> distance_to(const Mask& mask)
{
    const int w = mask.width, h = mask.height;
    // Large but finite for the transform's subtraction; with no pixel on, every distance comes out
    // as 1e6, its root.
    const double far = 1e12;
    std::vector<double> grid(std::size_t(w) * h);
    for (std::size_t i = 0; i < grid.size(); ++i)
        grid[i] = mask.on[i] ? 0.0 : far;
    const int longest = std::max(w, h);
    std::vector<double> f(longest), d(longest), z(longest + 1);
    std::vector<int> v(longest);
    f.resize(h), d.resize(h);
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y)
            f[y] = grid[std::size_t(y) * w + x];
        transform_line(f, d, v, z);
        for (int y = 0; y < h; ++y)
            grid[std::size_t(y) * w + x] = d[y];
    }
    f.resize(w), d.resize(w);
    std::vector<float> out(grid.size());
    for (int y = 0; y < h; ++y) {
        std::copy_n(grid.begin() + std::ptrdiff_t(y) * w, w, f.begin());
        transform_line(f, d, v, z);
        // The root waits until both passes are done, because the row pass adds its squared offsets
        // to squared column distances.
        for (int x = 0; x < w; ++x)
            out[std::size_t(y) * w + x] = float(std::sqrt(d[x]));
    }
    return out;
}

Mask outside_of(const Mask& walls)
{
    const int w = walls.width, h = walls.height;
    Mask out = make_mask(w, h);
    std::vector<int> stack;
    const auto push = [&](int x, int y) {
        const std::size_t i = std::size_t(y) * w + x;
        // Marking a pixel as it is pushed keeps it from entering the stack twice, even corners
        // seeded from two sides.
        if (!walls.on[i] && !out.on[i]) {
            out.on[i] = 1;
            stack.push_back(int(i));
        }
    };
    for (int x = 0; x < w; ++x)
        push(x, 0), push(x, h - 1);
    for (int y = 0; y < h; ++y)
        push(0, y), push(w - 1, y);
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        const int x = i % w, y = i / w;
        if (x > 0)
            push(x - 1, y);
        if (x + 1 < w)
            push(x + 1, y);
        if (y > 0)
            push(x, y - 1);
        if (y + 1 < h)
            push(x, y + 1);
    }
    return out;
}

std::vector<float> signed_distance(const Mask& filled)
{
    Mask inverse = filled;
    for (auto& v : inverse.on)
        v = v ? 0 : 1;
    const auto to_fill = distance_to(filled);
    const auto to_gap = distance_to(inverse);
    std::vector<float> out(to_fill.size());
    // Centres either side of an edge are 1 apart, so they get -0.5 and 0.5.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = filled.on[i] ? -(to_gap[i] - 0.5f) : to_fill[i] - 0.5f;
    return out;
}

Mask edge_towards(const Mask& filled, const Mask& region)
{
    const int w = filled.width, h = filled.height;
    Mask out = make_mask(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!filled.at(x, y))
                continue;
            const bool touches = (x > 0 && region.at(x - 1, y)) || (x + 1 < w && region.at(x + 1, y))
                                 || (y > 0 && region.at(x, y - 1)) || (y + 1 < h && region.at(x, y + 1));
            out.on[std::size_t(y) * w + x] = touches;
        }
    return out;
}

Stats stats_of(std::vector<double> values)
{
    Stats s;
    s.n = values.size();
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    s.min = values.front();
    s.max = values.back();
    // An even count takes the upper middle value: 1, 2, 3, 4 gives 3.
    s.median = values[values.size() / 2];
    return s;
}

std::string mm_text(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f", value);
    return text;
}

} // namespace exportcheck
