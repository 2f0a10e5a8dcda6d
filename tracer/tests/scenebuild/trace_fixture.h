// Trace results made from small pictures: every 4-connected run of one colour
// becomes a region, the topology comes from follow_boundaries, and each chain is
// "fitted" with straight lines (or straight cubics) through its grid points.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tracer/topology.h"

namespace fixture {

using namespace tracer;

// Each character of a row is one pixel; equal characters are one colour.
inline RgbColour colour_of(char c)
{
    switch (c) {
    case 'W': return {255, 255, 255};
    case 'R': return {255, 0, 0};
    case 'G': return {0, 160, 0};
    case 'B': return {0, 0, 255};
    case 'K': return {0, 0, 0};
    default: return {std::uint8_t(c * 7), std::uint8_t(c * 13), std::uint8_t(c * 29)};
    }
}

inline ScenePath chain_path(const std::vector<GridPoint>& points, bool cubics)
{
    ScenePath path;
    path.start = {double(points[0].x), double(points[0].y)};
    for (std::size_t i = 1; i < points.size(); ++i) {
        const Point a{double(points[i - 1].x), double(points[i - 1].y)};
        const Point b{double(points[i].x), double(points[i].y)};
        if (cubics)
            path.segments.push_back(PathSegment::cubic({a.x + (b.x - a.x) / 3, a.y + (b.y - a.y) / 3},
                                                       {a.x + 2 * (b.x - a.x) / 3, a.y + 2 * (b.y - a.y) / 3}, b));
        else
            path.segments.push_back(PathSegment::line(b));
    }
    return path;
}

// Colours in `diagonal` join pixels that touch at a corner into one region,
// as pixel art's blocks do; the others join edge neighbours only.
inline TraceResult trace_of(const std::vector<std::string>& rows, bool cubics = false,
                            const std::string& diagonal = "")
{
    const std::uint32_t h = std::uint32_t(rows.size());
    const std::uint32_t w = h ? std::uint32_t(rows[0].size()) : 0;
    std::vector<std::uint32_t> labels(std::size_t(w) * h, UINT32_MAX);
    std::vector<RgbColour> colours;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            if (labels[y * w + x] != UINT32_MAX)
                continue;
            const std::uint32_t id = std::uint32_t(colours.size());
            const char c = rows[y][x];
            colours.push_back(colour_of(c));
            std::vector<std::pair<std::uint32_t, std::uint32_t>> stack{{x, y}};
            labels[y * w + x] = id;
            while (!stack.empty()) {
                auto [px, py] = stack.back();
                stack.pop_back();
                const int dx[8] = {1, -1, 0, 0, 1, 1, -1, -1}, dy[8] = {0, 0, 1, -1, 1, -1, 1, -1};
                const int steps = diagonal.find(c) != std::string::npos ? 8 : 4;
                for (int k = 0; k < steps; ++k) {
                    const std::int64_t nx = std::int64_t(px) + dx[k], ny = std::int64_t(py) + dy[k];
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                        continue;
                    if (rows[ny][nx] != c || labels[ny * w + nx] != UINT32_MAX)
                        continue;
                    labels[ny * w + nx] = id;
                    stack.push_back({std::uint32_t(nx), std::uint32_t(ny)});
                }
            }
        }
    TopologyResult topology = follow_boundaries(labels, w, h, std::uint32_t(colours.size()));
    std::vector<FittedChain> fitted;
    for (BoundaryChain& chain : topology.chains) {
        ScenePath path = chain_path(chain.points, cubics);
        fitted.push_back({std::move(chain), std::move(path)});
    }
    return assemble_trace_result(w, h, std::move(labels), std::move(colours), std::move(topology.region_rings),
                                 std::move(fitted));
}

// A picture of `w` x `h` pixels: noise from `palette`, then rectangles drawn
// over it, so that regions nest inside the holes of others.
inline std::vector<std::string> random_picture(std::uint32_t w, std::uint32_t h, const std::string& palette,
                                               std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<std::string> rows(h, std::string(w, ' '));
    for (auto& row : rows)
        for (char& c : row)
            c = palette[rng() % palette.size()];
    for (int n = 0; n < 6; ++n) {
        const std::uint32_t x0 = rng() % w, y0 = rng() % h;
        const std::uint32_t x1 = x0 + 1 + rng() % (w - x0), y1 = y0 + 1 + rng() % (h - y0);
        const char c = palette[rng() % palette.size()];
        const bool frame = rng() % 2;
        for (std::uint32_t y = y0; y < y1 && y < h; ++y)
            for (std::uint32_t x = x0; x < x1 && x < w; ++x)
                if (!frame || y == y0 || y + 1 == y1 || x == x0 || x + 1 == x1)
                    rows[y][x] = c;
    }
    return rows;
}

} // namespace fixture
