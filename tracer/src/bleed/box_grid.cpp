// The uniform grid of item indices by bounding box that bleed generation uses
// to find neighbouring stickers and earlier bleed near a sticker.
#include <algorithm>
#include <cstdlib>

#include "bleed/grid_index.h"
#include "tracer/bleed.h"

namespace tracer {
namespace {

using bleed_detail::clamped_floor;

// Inclusive bounds: a box within one cell has c0 == c1 and r0 == r1, so loops over a range use <=.
struct CellRange {
    std::uint64_t c0, c1, r0, r1;
};

// Needs at least one column and one row, since cols - 1 and rows - 1 are the last valid indices;
// both callers return early otherwise. With origin 0, cell 10 and 4 columns, x from 5 to 25 gives
// columns 0 to 2.
CellRange cell_range(const BoxGrid& grid, Point box_min, Point box_max)
{
    return {clamped_floor((box_min.x - grid.origin.x) / grid.cell, grid.cols - 1),
            clamped_floor((box_max.x - grid.origin.x) / grid.cell, grid.cols - 1),
            clamped_floor((box_min.y - grid.origin.y) / grid.cell, grid.rows - 1),
            clamped_floor((box_max.y - grid.origin.y) / grid.cell, grid.rows - 1)};
}

} // namespace

BoxGrid make_box_grid(Point origin, double cell, std::uint64_t cols, std::uint64_t rows)
{
    BoxGrid grid;
    grid.origin = origin;
    grid.cell = cell;
    grid.cols = cols;
    grid.rows = rows;
    grid.cells.resize(cols * rows);
    return grid;
}

void box_grid_insert(BoxGrid& grid, std::uint32_t index, Point box_min, Point box_max)
{
    if (grid.cols == 0 || grid.rows == 0)
        return;
    const CellRange r = cell_range(grid, box_min, box_max);
    for (std::uint64_t row = r.r0; row <= r.r1; ++row)
        for (std::uint64_t col = r.c0; col <= r.c1; ++col)
            grid.cells[col + row * grid.cols].push_back(index);
    // New stamps start at 0, a value no query runs with, so a fresh item counts as not yet found.
    if (grid.stamps.size() < std::size_t{index} + 1)
        grid.stamps.resize(std::size_t{index} + 1, 0);
}

// Returns candidates that share a cell with the box; their own boxes may still miss it, so callers
// test overlap themselves. Writes stamps, so queries on one grid must not run concurrently.
std::vector<std::uint32_t> box_grid_query(BoxGrid& grid, Point box_min, Point box_max)
{
    std::vector<std::uint32_t> found;
    if (grid.cols == 0 || grid.rows == 0)
        return found;
    const CellRange r = cell_range(grid, box_min, box_max);
    ++grid.stamp;
    // After the counter wraps, old stamps could equal new ones and hide items, so all are cleared
    // and counting restarts at 1.
    if (grid.stamp == 0) {
        std::fill(grid.stamps.begin(), grid.stamps.end(), 0u);
        grid.stamp = 1;
    }
    for (std::uint64_t row = r.r0; row <= r.r1; ++row)
        for (std::uint64_t col = r.c0; col <= r.c1; ++col)
            for (const std::uint32_t index : grid.cells[col + row * grid.cols]) {
                if (index >= grid.stamps.size())
                    std::abort(); // an index that never went through box_grid_insert
                // An item spanning several cells is met in each; the stamp lets only the first
                // through.
                if (grid.stamps[index] != grid.stamp) {
                    grid.stamps[index] = grid.stamp;
                    found.push_back(index);
                }
            }
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace tracer
