// Shapes that the others already cover, found on a coarse grid of cells before a
// large union: artwork stacks objects on one another, and every edge buried
// under the ones above costs the engine its crossings all the same.
//
// A cell belongs to a shape's inside when none of the shape's edges reaches it
// and its centre winds above zero: then so does the whole cell. Only shapes that
// can hold a whole cell are worked out cell by cell (a backdrop and the large
// shapes are what the small ones lie in, but in a mosaic the small shapes bury
// one another too; lines' bands hold none). These are ranked largest box first, every
// smaller shape after them all, and a shape is dropped when every cell its box
// meets lies inside a shape of an earlier rank. That is sound without knowing
// which of those are dropped themselves: by induction over the ranks, each
// shape lies in the union of the kept shapes ranked up to it. Each cell keeps
// the earliest rank it lies inside of, a minimum that comes out the same
// whatever order the workers reach it in.
#include "tracer/polygon.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

#include "tracer/parallel_for.h"

namespace tracer {

namespace {

// Cells along the longer side of all the shapes: a rank each, some tens of MB
// at most, for the while of the test. Cells of a few pixels let only the large
// shapes cover: a mosaic of small overlapping shapes then kept nearly all of
// its buried ones for the union.
constexpr double kCellsAcross = 4096;

// The ranks are held for a band of rows at a time, at most this many cells: the
// whole grid of a large page was tens of MB beside everything the union's input
// holds, at the opening's peak. A shape that reaches into several bands is
// worked out in each of them, for the rows it has there.
constexpr std::size_t kBandCells = std::size_t(1) << 21;

// Shapes at least this many cells across both ways are worked out cell by cell
// and may cover others, whatever their form: among them the shapes that take
// away area, which make it unsafe to drop any.
constexpr std::uint32_t kCovererCells = 16;

// A smaller shape covers too when it is at least this many cells across both
// ways and, on average, this many cells thick (twice its area over its
// perimeter): a line's band or a thin frame holds no whole cell, and working
// out its cells was most of the test's time on a mosaic of strokes.
constexpr std::uint32_t kSmallCovererCells = 3;
constexpr double kCovererThickness = 1.5;

// A run of inside cells on one row, first and last column included.
struct CellRun {
    std::uint32_t row, first, last;
};

struct CellGrid {
    double x0 = 0, y0 = 0, cell = 1;
    std::uint32_t columns = 0, rows = 0;

    // The cell of a coordinate, clamped to the grid; a hair of slack so that a
    // point on a cell's border counts in both.
    std::uint32_t column(double x, double slack) const { return clamp((x - x0 + slack) / cell, columns); }
    std::uint32_t row(double y, double slack) const { return clamp((y - y0 + slack) / cell, rows); }
    static std::uint32_t clamp(double v, std::uint32_t n)
    {
        return std::uint32_t(std::clamp(std::floor(v), 0.0, double(n - 1)));
    }
};

// One for each shape, held beside the grid: the grid is at most kCellsAcross + 1
// cells a side, so 16 bits hold a cell's column or row.
struct CellBox {
    std::uint16_t c0 = 0, r0 = 0, c1 = 0, r1 = 0;
};

CellBox box_cells(const PointBounds& b, const CellGrid& g)
{
    const double slack = g.cell * 1e-6;
    return {std::uint16_t(g.column(b.min_x, -slack)), std::uint16_t(g.row(b.min_y, -slack)),
            std::uint16_t(g.column(b.max_x, slack)), std::uint16_t(g.row(b.max_y, slack))};
}

// Where the edges cross the rows' centre lines, row by row along x; each
// crossing winds +1 or -1.
struct Crossing {
    std::uint32_t row;
    double x;
    int winding;
    bool operator<(const Crossing& o) const { return row != o.row ? row < o.row : x < o.x; }
};

// What one worker reuses from shape to shape: most shapes are small, and
// their own buffers cost more than working out their cells. The workers live
// on, so what a large shape needed is let go after it.
struct CellScratch {
    std::vector<std::uint8_t> touched;
    std::vector<Crossing> crossings;
    std::vector<CellRun> inside;

    void trim()
    {
        constexpr std::size_t kKeep = std::size_t(1) << 16; // bytes
        if (touched.capacity() > kKeep)
            touched = {};
        if (crossings.capacity() * sizeof(Crossing) > kKeep)
            crossings = {};
        if (inside.capacity() * sizeof(CellRun) > kKeep)
            inside = {};
    }
};

// The cells of the shape's box wholly inside it, as runs in `scratch.inside`;
// false when some cell centre winds below zero. `each_edge(f)` calls f(a, b)
// for every edge of the shape's rings, each ring closed.
template <class EachEdge>
bool inside_cells(const EachEdge& each_edge, const CellBox& box, const CellGrid& g, CellScratch& scratch)
{
    const std::uint32_t w = std::uint32_t(box.c1 - box.c0 + 1), h = std::uint32_t(box.r1 - box.r0 + 1);
    std::vector<std::uint8_t>& touched = scratch.touched;
    touched.assign(std::size_t(w) * h, 0);
    const double slack = g.cell * 1e-6;
    const auto mark = [&](Point a, Point b) {
        const std::uint32_t ca = g.column(std::min(a.x, b.x), -slack), cb = g.column(std::max(a.x, b.x), slack);
        const std::uint32_t ra = g.row(std::min(a.y, b.y), -slack), rb = g.row(std::max(a.y, b.y), slack);
        for (std::uint32_t r = std::max<std::uint32_t>(ra, box.r0); r <= std::min<std::uint32_t>(rb, box.r1); ++r)
            for (std::uint32_t c = std::max<std::uint32_t>(ca, box.c0); c <= std::min<std::uint32_t>(cb, box.c1); ++c)
                touched[std::size_t(r - box.r0) * w + (c - box.c0)] = 1;
    };
    std::vector<Crossing>& crossings = scratch.crossings;
    crossings.clear();
    const auto centre = [&](std::uint32_t r) { return g.y0 + (r + 0.5) * g.cell; };
    each_edge([&](const Point a, const Point b) {
        // An edge wholly above or below the box's rows (those of one band of a
        // large grid) marks no cell and crosses no row there.
        if (g.row(std::max(a.y, b.y), slack) < box.r0 || g.row(std::min(a.y, b.y), -slack) > box.r1)
            return;
        // A long edge is marked in pieces of a cell, so a slanted one marks
        // the cells along it, not its whole box.
        const double along = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y)) / g.cell;
        const std::size_t pieces = along > 1 ? std::size_t(std::ceil(along)) : 1;
        Point from = a;
        for (std::size_t k = 1; k <= pieces; ++k) {
            const double t = double(k) / double(pieces);
            const Point to = k == pieces ? b : Point{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
            mark(from, to);
            from = to;
        }
        if (a.y == b.y)
            return;
        const double lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
        const double first = std::max(double(box.r0), std::ceil((lo - g.y0) / g.cell - 0.5) - 1);
        const double last = std::min(double(box.r1), std::ceil((hi - g.y0) / g.cell - 0.5) + 1);
        for (double rr = first; rr <= last; ++rr) {
            const std::uint32_t r = std::uint32_t(rr);
            const double y = centre(r);
            if (!(lo <= y && y < hi))
                continue;
            // Rings of positive area (y down) run upwards on their left side.
            crossings.push_back({r - box.r0, a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y), b.y > a.y ? -1 : 1});
        }
    });
    std::sort(crossings.begin(), crossings.end());
    std::vector<CellRun>& inside = scratch.inside;
    inside.clear();
    std::size_t next = 0;
    for (std::uint32_t r = box.r0; r <= box.r1; ++r) {
        int winding = 0;
        bool open = false;
        std::uint32_t first = 0;
        for (std::uint32_t c = box.c0; c <= box.c1; ++c) {
            const double x = g.x0 + (c + 0.5) * g.cell;
            while (next < crossings.size() && crossings[next].row == r - box.r0 && crossings[next].x < x)
                winding += crossings[next++].winding;
            if (winding < 0)
                return false;
            const bool in = winding > 0 && touched[std::size_t(r - box.r0) * w + (c - box.c0)] == 0;
            if (in && !open)
                first = c;
            if (!in && open)
                inside.push_back({r, first, c - 1});
            open = in;
        }
        if (open)
            inside.push_back({r, first, box.c1});
        while (next < crossings.size() && crossings[next].row == r - box.r0)
            winding += crossings[next++].winding;
    }
    return true;
}

// A shape's rings, its points and their bounds, as rings or packed: packed
// shapes are unpacked only where a shape is worked out cell by cell.
std::size_t shape_points(const std::vector<Polyline>& rings)
{
    std::size_t n = 0;
    for (const Polyline& ring : rings)
        n += ring.size();
    return n;
}
std::size_t shape_points(const PackedRings& shape) { return shape.points(); }

// f(a, b) for every edge of the shape's rings, each ring closed; packed points
// as unpacking gives them (scaling by a power of two is exact).
template <class F>
void each_edge(const std::vector<Polyline>& rings, const F& f)
{
    for (const Polyline& ring : rings)
        for (std::size_t i = 0; i < ring.size(); ++i)
            f(ring[i], ring[i + 1 == ring.size() ? 0 : i + 1]);
}
template <class F>
void each_edge(const PackedRings& shape, const F& f)
{
    const double scale = std::ldexp(1.0, -shape.exponent());
    for (std::size_t at = 0; at < shape.end();) {
        bool first = true;
        Point start{}, last{};
        at = shape.each_point(at, [&](std::int32_t x, std::int32_t y) {
            const Point p{double(x) * scale, double(y) * scale};
            if (first)
                start = p, first = false;
            else
                f(last, p);
            last = p;
        });
        if (!first)
            f(last, start);
    }
}

// A shape's bounds, and how thick it is on average: twice its area over its
// perimeter (the width of a band, half the side of a square).
struct ShapeSpan {
    PointBounds bounds;
    double thickness = 0;
};
template <class Shape>
ShapeSpan shape_span(const Shape& shape)
{
    ShapeSpan span;
    double area = 0, perimeter = 0;
    each_edge(shape, [&](const Point a, const Point b) {
        span.bounds.add(a);
        area += a.x * b.y - b.x * a.y;
        perimeter += std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
    });
    // The sum runs twice the shoelace area, so it is already twice the area.
    span.thickness = perimeter > 0 ? std::abs(area) / perimeter : 0;
    return span;
}

template <class Shape>
std::optional<std::vector<std::uint8_t>> inside_others(const std::vector<Shape>& shapes, const StopProbe& stopped)
{
    std::vector<std::uint8_t> covered(shapes.size(), 0);
    std::vector<PointBounds> bounds(shapes.size());
    std::vector<double> thickness(shapes.size(), 0.0);
    std::size_t points = 0;
    for (const Shape& shape : shapes)
        points += shape_points(shape);
    std::atomic<bool> halted{false};
    const auto asked = [&](std::size_t i) {
        if (halted.load(std::memory_order_relaxed) || (i % 256 == 0 && stopped && stopped()))
            halted = true;
        return halted.load(std::memory_order_relaxed);
    };
    const auto usable = [](const PointBounds& b) {
        return std::isfinite(b.min_x) && std::isfinite(b.max_x) && std::isfinite(b.min_y) && std::isfinite(b.max_y);
    };
    parallel_for(shapes.size(), points, [&](std::size_t i) {
        if (!asked(i)) {
            const ShapeSpan span = shape_span(shapes[i]);
            bounds[i] = span.bounds;
            thickness[i] = span.thickness;
        }
    });
    if (halted)
        return std::nullopt;
    PointBounds all;
    for (const PointBounds& b : bounds)
        if (usable(b)) {
            all.add({b.min_x, b.min_y});
            all.add({b.max_x, b.max_y});
        }
    const double side = std::max(all.max_x - all.min_x, all.max_y - all.min_y);
    if (!(side > 0) || !std::isfinite(side))
        return covered;
    CellGrid g;
    g.x0 = all.min_x, g.y0 = all.min_y, g.cell = side / kCellsAcross;
    g.columns = std::uint32_t(std::clamp(std::ceil((all.max_x - all.min_x) / g.cell) + 1, 1.0, kCellsAcross + 1));
    g.rows = std::uint32_t(std::clamp(std::ceil((all.max_y - all.min_y) / g.cell) + 1, 1.0, kCellsAcross + 1));
    // A shape without a usable box has none on the grid either: nothing is tested for it.
    std::vector<CellBox> boxes(shapes.size(), CellBox{1, 0, 0, 0});
    std::vector<std::uint32_t> coverers;
    for (std::uint32_t i = 0; i < shapes.size(); ++i)
        if (usable(bounds[i]) && !shapes[i].empty()) {
            boxes[i] = box_cells(bounds[i], g);
            const std::uint32_t across = std::uint32_t(std::min(boxes[i].c1 - boxes[i].c0, boxes[i].r1 - boxes[i].r0));
            if (across >= kCovererCells || (across >= kSmallCovererCells && thickness[i] >= kCovererThickness * g.cell))
                coverers.push_back(i);
        }
    if (coverers.empty())
        return covered;

    // Only the coverers need an order among themselves; every other shape comes
    // after them all, so any of them may hold it.
    const auto area = [&](std::uint32_t i) {
        return (bounds[i].max_x - bounds[i].min_x) * (bounds[i].max_y - bounds[i].min_y);
    };
    std::stable_sort(coverers.begin(), coverers.end(), [&](std::uint32_t a, std::uint32_t b) { return area(a) > area(b); });
    std::vector<std::uint32_t> rank(shapes.size(), std::uint32_t(coverers.size()));
    for (std::uint32_t k = 0; k < coverers.size(); ++k)
        rank[coverers[k]] = k;
    // The boxes on the grid say all that is asked from here on; the bounds go
    // before the grid of cells comes, so as not to be held beside it.
    bounds = {};
    thickness = {};

    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    const std::uint32_t band_rows = std::uint32_t(std::clamp<std::size_t>(kBandCells / g.columns, 1, g.rows));
    std::vector<std::atomic<std::uint32_t>> earliest(std::size_t(g.columns) * band_rows);
    std::atomic<bool> negative{false};
    std::size_t coverer_points = 0;
    for (std::uint32_t i : coverers)
        coverer_points += shape_points(shapes[i]);
    // Every shape with a box is buried until a cell of it, in some band, lies
    // inside no shape ranked before it.
    for (std::size_t i = 0; i < shapes.size(); ++i)
        covered[i] = boxes[i].c0 <= boxes[i].c1;
    // The part of a box in the band of rows from `top` to `bottom`.
    const auto in_band = [](CellBox box, std::uint32_t top, std::uint32_t bottom) {
        box.r0 = std::uint16_t(std::max<std::uint32_t>(box.r0, top));
        box.r1 = std::uint16_t(std::min<std::uint32_t>(box.r1, bottom));
        return box;
    };
    // Each band's loops take only the shapes that reach into it: a loop over every
    // shape for every band spent more on handing out the indices than on the work.
    const std::uint32_t bands = (g.rows + band_rows - 1) / band_rows;
    std::vector<std::vector<std::uint32_t>> band_coverers(bands), band_shapes(bands);
    for (std::uint32_t i : coverers)
        for (std::uint32_t b = boxes[i].r0 / band_rows; b <= boxes[i].r1 / band_rows; ++b)
            band_coverers[b].push_back(i);
    for (std::uint32_t i = 0; i < shapes.size(); ++i)
        if (boxes[i].c0 <= boxes[i].c1)
            for (std::uint32_t b = boxes[i].r0 / band_rows; b <= boxes[i].r1 / band_rows; ++b)
                band_shapes[b].push_back(i);
    const auto points_of = [&](const std::vector<std::uint32_t>& list) {
        std::size_t n = 0;
        for (std::uint32_t i : list)
            n += shape_points(shapes[i]);
        return n;
    };
    for (std::uint32_t band = 0; band < bands; ++band) {
        const std::uint32_t top = band * band_rows, bottom = std::min(g.rows, top + band_rows) - 1;
        for (auto& cell : earliest)
            cell.store(kNone, std::memory_order_relaxed);
        const auto at = [&](std::uint32_t r, std::uint32_t c) -> std::atomic<std::uint32_t>& {
            return earliest[std::size_t(r - top) * g.columns + c];
        };
        const std::vector<std::uint32_t>& marking = band_coverers[band];
        parallel_for(marking.size(), points_of(marking), [&](std::size_t k) {
            const std::uint32_t i = marking[k];
            if (asked(k))
                return;
            thread_local CellScratch scratch;
            const auto edges = [&](const auto& f) { each_edge(shapes[i], f); };
            if (!inside_cells(edges, in_band(boxes[i], top, bottom), g, scratch)) {
                negative = true;
                scratch.trim();
                return;
            }
            for (const CellRun& run : scratch.inside)
                for (std::uint32_t c = run.first; c <= run.last; ++c) {
                    std::atomic<std::uint32_t>& cell = at(run.row, c);
                    std::uint32_t seen = cell.load(std::memory_order_relaxed);
                    while (rank[i] < seen && !cell.compare_exchange_weak(seen, rank[i], std::memory_order_relaxed)) {
                    }
                }
            scratch.trim();
        });
        if (halted)
            return std::nullopt;
        // Where some shape takes away what others cover, dropping any shape could
        // change the union: then none is.
        if (negative)
            return std::vector<std::uint8_t>(shapes.size(), 0);
        const std::vector<std::uint32_t>& judged = band_shapes[band];
        parallel_for(judged.size(), points_of(judged), [&](std::size_t k) {
            const std::uint32_t i = judged[k];
            if (!covered[i] || asked(k))
                return;
            const CellBox box = in_band(boxes[i], top, bottom);
            for (std::uint32_t r = box.r0; r <= box.r1; ++r)
                for (std::uint32_t c = box.c0; c <= box.c1; ++c)
                    if (at(r, c).load(std::memory_order_relaxed) >= rank[i]) {
                        covered[i] = 0;
                        return;
                    }
        });
        if (halted)
            return std::nullopt;
    }
    return covered;
}

} // namespace

std::optional<std::vector<std::uint8_t>> shapes_inside_others(const std::vector<std::vector<Polyline>>& shapes,
                                                              const StopProbe& stopped)
{
    return inside_others(shapes, stopped);
}

std::optional<std::vector<std::uint8_t>> shapes_inside_others(const std::vector<PackedRings>& shapes,
                                                              const StopProbe& stopped)
{
    return inside_others(shapes, stopped);
}

} // namespace tracer
