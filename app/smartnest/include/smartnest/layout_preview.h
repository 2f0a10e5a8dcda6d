// The picture of one nest layout for the Varov Azar panel: the roll, the media the
// layout uses, the usable area, every placed copy with its real artwork, optionally
// each copy's footprint box, and a dashed line where the roll ends. The layout is
// written as SVG (each design once as a definition, each copy a reference with its
// rotation and position) and rasterised from memory, so nothing outside it loads.
#pragma once

#include "document/preview_render.h"
#include "tracer/error.h"
#include "tracer/nest/design.h"
#include "tracer/nest/layout.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kl {

// The shortest decimal text that reads back to the same double, never with an
// exponent: 5, 0.8, 0.00000000000000006123233995736766.
std::string preview_number(double value);

// A design's own SVG made safe to sit beside others: every id, url(# and href="#
// gets the prefix "s<index>_", and the root svg element gets x and y (the trim
// box's minimum corner, else 0 0).
std::string prefixed_design_svg(std::string_view svg, std::size_t index, double x, double y);

// The layout as an SVG document W = media width + 16 wide and H = scale length + 36
// high. A placement naming a design past the list is a broken invariant.
tracer::Result<std::string> layout_preview_svg(const std::vector<tracer::NestDesign>& designs,
                                               const tracer::NestLayout& layout, double scale_length,
                                               bool footprints, bool smart_colour);

// The SVG rasterised within 1200 x 1500 pixels and never above twice its own size;
// the renderer's own message when it rejects the SVG, "Preview too large" when the
// picture cannot be that wide.
tracer::Result<Pixmap> rasterise_layout_svg(std::string_view svg);

// Both steps: the picture of the layout (premultiplied RGBA).
tracer::Result<Pixmap> render_layout_preview(const std::vector<tracer::NestDesign>& designs,
                                             const tracer::NestLayout& layout, double scale_length,
                                             bool footprints, bool smart_colour);

} // namespace kl
