// The exact collision test of the candidate evaluation and the merge of its
// ascending candidate lists.
#pragma once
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

// Two ascending lists (total order of doubles) merged; on equal values the first list's element comes first.
std::vector<double> merge_sorted(const std::vector<double>& first, const std::vector<double>& second);

} // namespace tracer
