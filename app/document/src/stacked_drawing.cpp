/*
 * Shows two drawings as one, painting the under drawing first and the over drawing on top.
 * Positions are given on the over drawing's page, so questions about an area are shifted by the
 * distance between the two page corners before the under drawing is asked.
 */
#include "document/stacked_drawing.h"

#include <bit>

namespace kl {

StackedDrawing::StackedDrawing(std::shared_ptr<const SceneDrawing> under, std::shared_ptr<const SceneDrawing> over)
    : under_(std::move(under)), over_(std::move(over))
{
    // Both drawings must have a page origin. With corners at x 10 (under) and 14 (over), dx_ is 4,
    // and at scale 2 an area moves by 8.
    const auto a = under_->page_origin(), b = over_->page_origin();
    dx_ = b->first - a->first, dy_ = b->second - a->second;
}

void StackedDrawing::render(cairo_t* cr, double sx, double sy, double tx, double ty) const
{
    // The under drawing placed by the top one's corner, so that its shapes land on
    // the very pixels a drawing of both on this page gives them.
    const auto corner = over_->page_origin();
    under_->render_placed(cr, sx, sy, tx, ty, corner->first, corner->second);
    over_->render(cr, sx, sy, tx, ty);
}

std::optional<std::uint64_t> StackedDrawing::part_key(double scale, double x0, double y0, double x1, double y1) const
{
    const double sx = dx_ * scale, sy = dy_ * scale;
    const auto a = under_->part_key(scale, x0 + sx, y0 + sy, x1 + sx, y1 + sy);
    const auto b = a ? over_->part_key(scale, x0, y0, x1, y1) : std::nullopt;
    if (!b)
        return std::nullopt;
    // The offset is part of the key because the same two parts look different when shifted. The
    // final "| 1" keeps the key from being zero.
    return fold_drawing_key(fold_drawing_key(fold_drawing_key(0x57ac4ed, std::bit_cast<std::uint64_t>(dx_)),
                                              std::bit_cast<std::uint64_t>(dy_)),
                            fold_drawing_key(*a, *b))
           | 1;
}

bool StackedDrawing::draws_in_bands(double scale, double x0, double y0, double x1, double y1) const
{
    const double sx = dx_ * scale, sy = dy_ * scale;
    return under_->draws_in_bands(scale, x0 + sx, y0 + sy, x1 + sx, y1 + sy)
           && over_->draws_in_bands(scale, x0, y0, x1, y1);
}

} // namespace kl
