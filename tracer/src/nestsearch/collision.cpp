/*
 * Tests whether a rotated form at an offset overlaps placed items, and keeps a bucket grid that
 * narrows down which boxes need testing. The collision test goes from boxes through edges to full
 * outlines, stopping at the first that settles it. Insertion, removal and queries turn boxes into
 * cells by the sizes that reset fixes. Queries write shared stamps although const, so one grid
 * must not be queried from two threads at once.
 */
#include "tracer/nestsearch/collision.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "tracer/nest/placement.h"

namespace tracer {

PlacedItem place_form(const RotatedForm& form, double x, double y)
{
    const double inf = std::numeric_limits<double>::infinity();
    PlacedItem item;
    item.outlines = place_outlines(form.outlines, x, y);
    const OutlineBox box = outline_bounds(item.outlines);
    item.min_x = box.min_x, item.min_y = box.min_y, item.max_x = box.max_x, item.max_y = box.max_y;
    item.sample_rings = decimate_rings(item.outlines, 12);
    item.edges = collect_edges_in_box(item.outlines, OutlineBox{-inf, -inf, inf, inf});
    return item;
}

bool form_collides(const RotatedForm& form, double x, double y, const PlacedItem& p)
{
    // Strict comparisons count boxes that only share a side as apart: a form reaching x = 15 does
    // not meet an item starting at 15.
    if (!(form.min_x + x < p.max_x && form.max_x + x > p.min_x && form.min_y + y < p.max_y &&
          form.max_y + y > p.min_y))
        return false;
    const OutlineBox form_box{form.min_x, form.min_y, form.max_x, form.max_y};
    const OutlineBox box{p.min_x, p.min_y, p.max_x, p.max_y};
    const EdgeContact contact =
        classify_edge_contact(form.outlines, form.edges, form_box, Point{x, y}, p.outlines, p.edges, box);
    if (contact == EdgeContact::None)
        return false;
    if (contact == EdgeContact::Overlap)
        return true;
    // Reached only when the edges neither rule out an overlap nor prove one, so the full outlines
    // are placed just for these cases.
    const std::vector<PlacedOutline> obstacle{PlacedOutline{p.outlines, p.min_x, p.min_y, p.max_x, p.max_y, {}}};
    return collides_with_any(place_outlines(form.outlines, x, y), obstacle);
}

bool unit_collides(const RotatedForm& form, double x, double y, const std::vector<PlacedItem>& placed)
{
    for (const PlacedItem& p : placed)
        if (form_collides(form, x, y, p))
            return true;
    return false;
}

void BoxGrid::reset(double cell, double width)
{
    // A zero, negative, infinite or NaN size becomes 1, so span divides by a positive finite
    // number.
    cell_ = cell > 0.0 && std::isfinite(cell) ? cell : 1.0;
    const double across = std::ceil(std::max(width, 0.0) / cell_);
    columns_ = std::clamp<std::size_t>(std::isfinite(across) ? static_cast<std::size_t>(across) : 1, 1, 4096);
    cells_.clear();
    seen_.clear();
    stamp_ = 0;
}

BoxGrid::Span BoxGrid::span(double min_x, double min_y, double max_x, double max_y) const
{
    // Clamped in floating point first: a box far outside (or not a number) must not
    // overflow the conversion.
    const auto index = [&](double v, double most) {
        const double k = std::floor(v / cell_);
        // With cells of 10, 25 falls in index 2 and -3 in index 0; boxes beyond the grid share its
        // border cells.
        return static_cast<std::size_t>(k >= 0.0 ? std::min(k, most) : 0.0);
    };
    const double last_column = static_cast<double>(columns_ - 1);
    const double last_row = 65535.0; // cells are sized to the items, so a real layout never reaches it
    Span s{index(min_x, last_column), index(max_x, last_column), index(min_y, last_row), index(max_y, last_row)};
    s.c1 = std::max(s.c1, s.c0);
    s.r1 = std::max(s.r1, s.r0);
    return s;
}

void BoxGrid::insert(std::uint32_t id, double min_x, double min_y, double max_x, double max_y)
{
    const Span s = span(min_x, min_y, max_x, max_y);
    // Cells are stored row by row, so adding rows leaves the index of existing cells unchanged.
    if (cells_.size() < (s.r1 + 1) * columns_)
        cells_.resize((s.r1 + 1) * columns_);
    for (std::size_t r = s.r0; r <= s.r1; ++r)
        for (std::size_t c = s.c0; c <= s.c1; ++c)
            cells_[r * columns_ + c].push_back(id);
    if (seen_.size() <= id)
        seen_.resize(static_cast<std::size_t>(id) + 1, 0);
}

void BoxGrid::remove(std::uint32_t id, double min_x, double min_y, double max_x, double max_y)
{
    // The box must be the one given to insert, or the id stays behind in cells this span misses.
    const Span s = span(min_x, min_y, max_x, max_y);
    for (std::size_t r = s.r0; r <= s.r1 && r * columns_ < cells_.size(); ++r)
        for (std::size_t c = s.c0; c <= s.c1; ++c) {
            std::vector<std::uint32_t>& cell = cells_[r * columns_ + c];
            if (auto it = std::find(cell.begin(), cell.end(), id); it != cell.end()) {
                *it = cell.back();
                cell.pop_back();
            }
        }
}

// Yields each id once, but only as a candidate: sharing a cell does not mean the boxes meet.
void BoxGrid::query(double min_x, double min_y, double max_x, double max_y, std::vector<std::uint32_t>& out) const
{
    out.clear();
    if (cells_.empty())
        return;
    Span s = span(min_x, min_y, max_x, max_y);
    const std::size_t rows = cells_.size() / columns_;
    if (s.r0 >= rows)
        return;
    s.r1 = std::min(s.r1, rows - 1);
    // A new stamp makes all ids unseen without clearing seen_; once the counter wraps to 0, old
    // stamps could match again, so they are wiped.
    if (++stamp_ == 0) {
        std::fill(seen_.begin(), seen_.end(), 0);
        stamp_ = 1;
    }
    for (std::size_t r = s.r0; r <= s.r1; ++r)
        for (std::size_t c = s.c0; c <= s.c1; ++c)
            for (std::uint32_t id : cells_[r * columns_ + c])
                if (seen_[id] != stamp_) {
                    seen_[id] = stamp_;
                    out.push_back(id);
                }
}

std::pair<double, double> strip_range(const Outline& outlines, double a, double b)
{
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    const auto take = [&](double y) {
        lo = std::min(lo, y);
        hi = std::max(hi, y);
    };
    for (const Polygon& shape : outlines)
        for (const Polyline& ring : shape)
            for (std::size_t i = 0; i < ring.size(); ++i) {
                const Point& p = ring[i];
                const Point& q = ring[(i + 1) % ring.size()];
                if (p.x >= a && p.x <= b)
                    take(p.y);
                // An edge is highest and lowest within the strip at its ends or where it crosses a
                // or b. The half-open test excludes p.x == q.x, a zero divisor: from (0, 0) to
                // (10, 20), x = 4 gives 8.
                for (double x : {a, b})
                    if ((p.x < x) != (q.x < x))
                        take(p.y + (q.y - p.y) * (x - p.x) / (q.x - p.x));
            }
    // With nothing in the strip, lo stays infinity and hi -infinity.
    return {lo, hi};
}

std::vector<double> merge_sorted(const std::vector<double>& first, const std::vector<double>& second)
{
    std::vector<double> out;
    out.reserve(first.size() + second.size());
    std::size_t i = 0, j = 0;
    while (i < first.size() && j < second.size()) {
        // Both inputs must already be in this total order, which puts -0.0 before 0.0 and ranks
        // NaN too. Ties take from first, and duplicates stay.
        if (std::strong_order(second[j], first[i]) == std::strong_ordering::less)
            out.push_back(second[j++]);
        else
            out.push_back(first[i++]);
    }
    out.insert(out.end(), first.begin() + static_cast<std::ptrdiff_t>(i), first.end());
    out.insert(out.end(), second.begin() + static_cast<std::ptrdiff_t>(j), second.end());
    return out;
}

} // namespace tracer
