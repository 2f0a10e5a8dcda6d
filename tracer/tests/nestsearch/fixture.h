/*
 * Supplies the outlines, designs and media settings from which the search tests assemble their
 * cases.
 */
#pragma once
#include <vector>

#include "tracer/nest/design.h"
#include "tracer/nest/layout.h"

namespace tracer::nestsearch_test {

inline Outline rect(double w, double h) { return {{{{0, 0}, {w, 0}, {w, h}, {0, h}}}}; }

// An L of two arms of thickness t inside a w × h box.
inline Outline ell(double w, double h, double t) { return {{{{0, 0}, {w, 0}, {w, t}, {t, t}, {t, h}, {0, h}}}}; }

inline NestDesign design(Outline footprint, std::uint64_t copies)
{
    NestDesign d;
    d.name = "d";
    d.footprint = std::move(footprint);
    d.copies = copies;
    return d;
}

// Lengths and positions expected in search_test.cpp are worked out from these margins and this
// spacing; a roll 200 wide leaves 190 between the side margins.
inline NestMedia media(double width, bool rotate = true)
{
    NestMedia m;
    m.width = width;
    m.end_margin = 5.0;
    m.left_margin = 5.0;
    m.right_margin = 5.0;
    m.spacing = 4.0;
    m.quality = 1;
    m.allow_rotation = rotate;
    return m;
}

} // namespace tracer::nestsearch_test
