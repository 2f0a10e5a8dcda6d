// The production sheet of a finished layout: one PDF page as wide as the
// media and as long as the consumed roll, every design's prepared page carried
// over once as a form, every placed copy one placement of its form.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "tracer/error.h"
#include "tracer/nest/design.h"
#include "tracer/nest/layout.h"

namespace tracer {

// The sheet's PDF bytes (version 1.7); writes no file and keeps no state.
Result<std::string> write_nested_sheet_pdf(const std::vector<NestDesign>& designs, const NestLayout& layout);

// Fails with a sentence for the user when the sheet exceeds one PDF page
// (14400 pt on either side).
Result<void> check_sheet_page_size(const NestLayout& layout);

// An affine matrix in PDF order [a b c d e f].
using SheetMatrix = std::array<double, 6>;

// The matrix that draws a source page whose MediaBox starts at x0 and ends at
// y1 (points) with its top-left corner at `origin` (px) of the design, turned
// and moved as the instance says, on a sheet `length` px long.
SheetMatrix sheet_placement_matrix(double x0, double y1, Point origin, const NestInstance& instance,
                                   double length);

} // namespace tracer
