/*
 * Keeps a grid of cells that lie wholly inside placed outlines and uses it to rule out positions
 * cheaply. A reset fixes the columns and drops the rows; marking outlines then adds rows as they
 * are needed. The queries look up probe points of a form against the marks, either at one position
 * or along a whole range of vertical offsets. Each mark is held twice, as a byte by row and as a
 * bit by column, and the two must agree because the interval scan reads both.
 */
#include "tracer/nestsearch/raster.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace tracer {
namespace {

struct Segment {
    double x0, y0, x1, y1;
};

// The row must already exist, so grow_rows comes first. Row 70 is bit 6 of word 1 in its column.
void mark(OccupancyRaster& raster, std::size_t row, std::size_t column)
{
    raster.cells[row * raster.columns + column] = 1;
    raster.bits[column][row / 64] |= std::uint64_t{1} << (row % 64);
}

void grow_rows(OccupancyRaster& raster, std::size_t rows)
{
    if (rows <= raster.rows)
        return;
    // Cells are stored row by row, so appending rows leaves the old ones in place. This holds only
    // while the column count stays the same.
    raster.cells.resize(rows * raster.columns, 0);
    const std::size_t words = (rows + 63) / 64;
    for (auto& column : raster.bits)
        column.resize(words, 0);
    raster.rows = rows;
}

// The first unmarked row at or after `row` in the column; the word count × 64 when none.
std::size_t first_unmarked(const std::vector<std::uint64_t>& column, std::size_t row)
{
    std::size_t word = row / 64;
    if (word >= column.size())
        return row;
    // The mask drops the rows below the start. With rows 0 to 2 marked and a start at row 1, the
    // lowest bit left is row 3.
    std::uint64_t free_bits = ~column[word] & (~std::uint64_t{0} << (row % 64));
    while (free_bits == 0) {
        if (++word >= column.size())
            return column.size() * 64;
        free_bits = ~column[word];
    }
    return word * 64 + static_cast<std::size_t>(std::countr_zero(free_bits));
}

// The first row at or after `row` that is marked together with the row above it, or
// `none` when there is none before `none`: a probe stepping up the column is blocked
// there first.
std::size_t first_marked_pair(const std::vector<std::uint64_t>& column, std::size_t row, std::size_t none)
{
    for (std::size_t word = row / 64; word < column.size() && word * 64 < none; ++word) {
        // Bit 0 of the next word is brought in as bit 63, otherwise a pair made of rows 63 and 64
        // would be missed.
        const std::uint64_t above = word + 1 < column.size() ? column[word + 1] << 63 : 0;
        // A bit stays set when its own row and the next are both marked: rows 1 and 2 marked give
        // 0110 & 0011 = 0010, which is row 1.
        std::uint64_t pairs = column[word] & ((column[word] >> 1) | above);
        if (word == row / 64)
            pairs &= ~std::uint64_t{0} << (row % 64);
        if (pairs != 0)
            return std::min(none, word * 64 + static_cast<std::size_t>(std::countr_zero(pairs)));
    }
    return none;
}

// The comparisons are negated so that NaN fails them too. Only then is the value cast, since
// casting a double outside the integer's range is undefined.
bool column_in_range(const OccupancyRaster& raster, double gx, std::size_t& column)
{
    if (!(gx >= 0.0))
        return false;
    const double k = std::floor(gx / raster.cell);
    if (!(k < static_cast<double>(raster.columns)))
        return false;
    column = static_cast<std::size_t>(k);
    return true;
}

} // namespace

OccupancyRaster raster_new(double width)
{
    OccupancyRaster raster;
    raster_reset(raster, width);
    return raster;
}

void raster_reset(OccupancyRaster& raster, double width)
{
    // One column more than the width needs: a width of 10 with cells of 4 gives 3 + 1 = 4. A width
    // that yields no usable count leaves a single column.
    const double cols = std::ceil(width / raster.cell) + 1.0;
    raster.columns = cols > 0.0 && std::isfinite(cols) ? static_cast<std::size_t>(cols) : 1;
    raster.rows = 0;
    raster.cells.clear();
    raster.bits.resize(raster.columns);
    // The words must go as well as the cells, because growing only zeroes what it adds and old
    // marks would come back.
    for (auto& column : raster.bits)
        column.clear();
}

void mark_outline_cells(OccupancyRaster& raster, const Outline& outlines, const OutlineBox& box)
{
    const double c = raster.cell;
    if (box.empty() || !std::isfinite(box.min_x) || !std::isfinite(box.max_x) || !std::isfinite(box.min_y) ||
        !std::isfinite(box.max_y) || raster.columns == 0)
        return;
    // Parts of the box below or left of the grid are cut off at row and column 0; on the right the
    // last column is the limit. Upwards there is no limit, the raster grows instead.
    const auto r0 = static_cast<std::size_t>(std::max(0.0, std::floor(box.min_y / c)));
    const auto r1 = static_cast<std::size_t>(std::max(0.0, std::ceil(box.max_y / c)));
    const auto k0 = static_cast<std::size_t>(std::max(0.0, std::floor(box.min_x / c)));
    const double k1d = std::min(std::ceil(box.max_x / c), static_cast<double>(raster.columns - 1));
    if (k1d < 0.0)
        return;
    const auto k1 = static_cast<std::size_t>(k1d);
    if (raster.rows <= r1)
        grow_rows(raster, r1 + 1);

    std::vector<Segment> edges;
    for (const Polygon& shape : outlines)
        for (const Polyline& ring : shape)
            for (std::size_t i = 0; i < ring.size(); ++i) {
                const Point& p = ring[i];
                const Point& q = ring[(i + 1) % ring.size()];
                edges.push_back({p.x, p.y, q.x, q.y});
            }
    // Half the cell's diagonal plus a small margin. A cell whose centre is inside and at least
    // this far from the edges lies wholly inside the outline; for a cell of 4 that is about 2.84.
    const double h = c * 0.7071067811865476 + 0.01;
    std::vector<const Segment*> near;
    std::vector<double> crossings;
    for (std::size_t j = r0; j <= r1; ++j) {
        const double cy = (static_cast<double>(j) + 0.5) * c;
        near.clear();
        crossings.clear();
        // Edges further than h above or below the centre line cannot come near a cell of this row,
        // so the inner loop need not see them.
        for (const Segment& e : edges)
            if (cy + h >= std::min(e.y0, e.y1) && cy - h <= std::max(e.y0, e.y1)) {
                near.push_back(&e);
                // Where the row's centre line crosses the edge does not depend on the
                // cell: a cell is inside when an odd number of crossings lie right of it.
                if ((cy < e.y1) != (cy < e.y0)) {
                    // The test above lets no horizontal edge through, so the divisor is not zero.
                    // A vertex on the centre line counts as above it for both its edges, so a
                    // contour passing through is counted once.
                    const double x = e.x0 + (e.x1 - e.x0) * ((cy - e.y0) / (e.y1 - e.y0));
                    if (!std::isnan(x)) // never right of a cell
                        crossings.push_back(x);
                }
            }
        std::sort(crossings.begin(), crossings.end());
        // Carried from cell to cell, as the centres only move right over sorted crossings. With
        // crossings at 3 and 9, a centre at 5 has one to its right and is inside; one at 10 has
        // none and is outside.
        std::size_t left = 0; // crossings at or left of the cell's centre
        for (std::size_t k = k0; k <= k1; ++k) {
            const double cx = (static_cast<double>(k) + 0.5) * c;
            while (left < crossings.size() && crossings[left] <= cx)
                ++left;
            if (raster.marked(j, k) || (crossings.size() - left) % 2 == 0)
                continue;
            bool clear = true;
            for (const Segment* e : near) {
                if (std::min(e->x0, e->x1) > cx + h || std::max(e->x0, e->x1) < cx - h)
                    continue;
                const double dx = e->x1 - e->x0, dy = e->y1 - e->y0;
                const double len2 = dx * dx + dy * dy;
                // The nearest point of the edge to the centre, as a fraction of its length. An
                // edge of no length uses its start point.
                double t = len2 > 0.0 ? ((cx - e->x0) * dx + (cy - e->y0) * dy) / len2 : 0.0;
                t = std::clamp(t, 0.0, 1.0);
                const double px = e->x0 + t * dx - cx, py = e->y0 + t * dy - cy;
                if (std::sqrt(px * px + py * py) < h) {
                    clear = false;
                    break;
                }
            }
            if (clear)
                mark(raster, j, k);
        }
    }
}

std::vector<ProbeColumn> probe_columns(const OccupancyRaster& raster, const std::vector<Point>& probes, double x)
{
    std::vector<ProbeColumn> out;
    out.reserve(probes.size());
    for (const Point& p : probes) {
        std::size_t k = 0;
        // Probes outside the columns can meet no mark at this x, so they are dropped once here
        // instead of at each vertical step.
        if (column_in_range(raster, x + p.x, k))
            out.push_back({k, p.y});
    }
    return out;
}

bool probes_hit_marked_cell(const OccupancyRaster& raster, const std::vector<Point>& probes, double x, double y)
{
    if (raster.rows == 0)
        return false;
    for (const Point& p : probes) {
        std::size_t k = 0;
        const double gy = y + p.y;
        if (!column_in_range(raster, x + p.x, k) || !(gy >= 0.0))
            continue;
        const double r = std::floor(gy / raster.cell);
        if (r < static_cast<double>(raster.rows) && raster.marked(static_cast<std::size_t>(r), k))
            return true;
    }
    return false;
}

// Walks the offsets w, w + c, w + 2c and so on up to v, and returns the stretches where no probe
// is surely blocked. An interval's end may lie up to one step past v.
std::vector<YInterval> possibly_free_intervals(const OccupancyRaster& raster, const std::vector<ProbeColumn>& probes,
                                               double w, double v)
{
    const double c = raster.cell;
    std::vector<YInterval> out;
    std::size_t last_blocker = 0;
    // The row index of a blocking probe at step offset y, or none.
    auto blocks = [&](const ProbeColumn& p, double y, std::size_t& row) {
        const double gy = p.py + y;
        if (!(gy >= 0.0))
            return false;
        const double r = std::floor(gy / c);
        if (!(r + 1.0 < static_cast<double>(raster.rows)))
            return false;
        row = static_cast<std::size_t>(r);
        // Two marked rows are required because moving up by one step takes the probe at most into
        // the next row. Offsets between this step and the next are then blocked as well.
        return raster.marked(row, p.column) && raster.marked(row + 1, p.column);
    };
    std::uint64_t s = 0;
    for (;;) {
        // Computed from the step number each time, so rounding errors do not add up.
        const double y = w + c * static_cast<double>(s);
        if (!(y <= v))
            break;
        std::size_t row = 0;
        std::size_t blocker = probes.size();
        // The probe that blocked last is tried first, since it often blocks the next step as well.
        if (!probes.empty() && blocks(probes[last_blocker], y, row))
            blocker = last_blocker;
        for (std::size_t i = 0; blocker == probes.size() && i < probes.size(); ++i)
            if (blocks(probes[i], y, row))
                blocker = i;
        if (blocker < probes.size()) {
            last_blocker = blocker;
            const std::size_t f = first_unmarked(raster.bits[probes[blocker].column], row);
            // Row and row + 1 are marked, so f is at least row + 2 and the subtraction cannot
            // wrap. From row 10 with the first gap at 16 this skips 4 steps to row 14, one short
            // of the last blocked step to allow for rounding. At least one step is taken, or the
            // loop would not end.
            s += std::max<std::size_t>(1, f - row - 2);
            continue;
        }
        // Free here: no probe is blocked before it reaches the next pair of marked rows
        // of its column, so the steps up to the nearest such pair, less two for the
        // rounding of the rows, are free as well and are taken at once.
        std::size_t run = 1;
        // Steps until the nearest blocking pair over the probes seen so far; the maximum value
        // means none was found. It also limits how far the later columns are searched.
        std::size_t reach = std::numeric_limits<std::size_t>::max();
        for (const ProbeColumn& p : probes) {
            const double r = std::floor((p.py + y) / c);
            const std::size_t from = r > 0.0 ? static_cast<std::size_t>(r) : 0;
            const std::size_t lead = r < 0.0 ? static_cast<std::size_t>(-r) : 0; // steps before it enters the raster
            const std::size_t limit = reach == std::numeric_limits<std::size_t>::max() ? reach : from + reach;
            const std::size_t pair = first_marked_pair(raster.bits[p.column], from, std::min(limit, raster.rows));
            if (pair >= raster.rows)
                continue;
            reach = std::min(reach, pair - from + lead);
            if (reach <= 3)
                break;
        }
        if (reach > 3) {
            // With a pair 10 steps ahead, 8 steps are taken as free and the next test falls two
            // steps before it.
            run = reach == std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max() : reach - 2;
            // No further than the last step at or below v.
            const double steps = std::floor((v - w) / c);
            std::size_t last = steps > 0.0 ? static_cast<std::size_t>(std::min(steps, 1e15)) : 0;
            // The division may round to a neighbouring step, so the last step is corrected with
            // the loop's own condition. It then cannot be below s, and last - s does not wrap.
            while (last > s && !(w + c * static_cast<double>(last) <= v))
                --last;
            while (w + c * static_cast<double>(last + 1) <= v)
                ++last;
            run = std::max<std::size_t>(1, std::min(run, last - s + 1));
        }
        // Same formula as for y, so the end of one run equals the start of the next exactly and
        // adjoining runs merge below.
        const double end = w + c * static_cast<double>(s + run);
        if (!out.empty() && out.back().b >= y)
            out.back().b = end;
        else
            out.push_back({y, end});
        s += run;
    }
    return out;
}

} // namespace tracer
