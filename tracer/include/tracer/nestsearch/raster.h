// The coarse occupancy map of one evaluation: a cell is marked only when it
// lies wholly inside an outline already placed, so a probe point in a marked
// cell proves a collision. Rows are added only as far as outlines reach.
#pragma once
#include <cstdint>
#include <vector>
#include "tracer/nest/outline.h"

namespace tracer {

struct OccupancyRaster {
    double cell = 5.669291338582678;
    std::size_t columns = 0;
    std::size_t rows = 0;
    std::vector<std::uint8_t> cells;              // rows × columns, row-major, 1 = marked
    std::vector<std::vector<std::uint64_t>> bits; // per column, bit r set when (r, column) is marked

    bool marked(std::size_t row, std::size_t column) const { return cells[row * columns + column] != 0; }
};

struct ProbeColumn {
    std::size_t column = 0;
    double py = 0.0;
};

struct YInterval {
    double a = 0.0, b = 0.0; // half-open [a, b)
    friend bool operator==(const YInterval&, const YInterval&) = default;
};

OccupancyRaster raster_new(double width);
// Empties the raster for a new evaluation on media of that width, keeping its buffers.
void raster_reset(OccupancyRaster& raster, double width);
void mark_outline_cells(OccupancyRaster& raster, const Outline& outlines, const OutlineBox& box);
std::vector<ProbeColumn> probe_columns(const OccupancyRaster& raster, const std::vector<Point>& probes, double x);
bool probes_hit_marked_cell(const OccupancyRaster& raster, const std::vector<Point>& probes, double x, double y);
// Ascending, disjoint y offsets from w up to v outside of which the form certainly collides.
std::vector<YInterval> possibly_free_intervals(const OccupancyRaster& raster, const std::vector<ProbeColumn>& probes,
                                               double w, double v);

} // namespace tracer
