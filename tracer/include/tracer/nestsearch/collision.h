// The exact collision test of the candidate evaluation and the merge of its
// ascending candidate lists.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>
#include "tracer/nestsearch/model.h"

namespace tracer {

// A unit placed during one evaluation.
struct PlacedItem {
    Outline outlines;
    double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;
    std::vector<Polyline> sample_rings;
    std::vector<EdgeEntry> edges;
};

// The form moved by (x, y) as a placed item.
PlacedItem place_form(const RotatedForm& form, double x, double y);

// Whether the form moved by (x, y) overlaps the placed item; touching is no overlap.
bool form_collides(const RotatedForm& form, double x, double y, const PlacedItem& placed);

// Whether the form moved by (x, y) overlaps any placed item; touching is no overlap.
bool unit_collides(const RotatedForm& form, double x, double y, const std::vector<PlacedItem>& placed);

// The lowest and highest y of the outlines inside the vertical strip a <= x <= b
// (lowest above highest when nothing of them lies there): what a skyline column
// of that strip must reserve for them.
std::pair<double, double> strip_range(const Outline& outlines, double a, double b);

// Boxes bucketed by a uniform grid, so that a query costs what the boxes near it
// cost rather than every box. Ids are small integers (an item's index); a query
// answers every id whose box may meet the query box, each once, in no set order
// (sorting them cost more than the callers' use of them), and
// the caller makes the exact box test. Cells beyond the grid's columns or below
// its first row are clamped onto the edge cells, and rows grow on demand, so any
// box can be stored; clamping keeps the answer complete.
class BoxGrid {
public:
    // Empties the grid; `cell` is the side of a cell, `width` the extent across
    // that the columns cover from x = 0.
    void reset(double cell, double width);
    void insert(std::uint32_t id, double min_x, double min_y, double max_x, double max_y);
    // The box must be the one the id was inserted with.
    void remove(std::uint32_t id, double min_x, double min_y, double max_x, double max_y);
    // Replaces `out` with the ids whose cells meet the box.
    void query(double min_x, double min_y, double max_x, double max_y, std::vector<std::uint32_t>& out) const;

private:
    struct Span {
        std::size_t c0, c1, r0, r1;
    };
    Span span(double min_x, double min_y, double max_x, double max_y) const;
    double cell_ = 1.0;
    std::size_t columns_ = 1;
    std::vector<std::vector<std::uint32_t>> cells_; // row-major, columns_ per row
    mutable std::vector<std::uint32_t> seen_;       // per id: the query that last answered it
    mutable std::uint32_t stamp_ = 0;
};

// Two ascending lists (total order of doubles) merged; on equal values the first list's element comes first.
std::vector<double> merge_sorted(const std::vector<double>& first, const std::vector<double>& second);

} // namespace tracer
