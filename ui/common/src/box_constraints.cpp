/*
 * Computes sizes for boxes laid out in a line and the centred fit of a picture. A row is measured
 * as a padded stack, and sharing clamps each preferred width the same way before handing out what
 * is left. The QML methods turn a plain list of widths into equally stretching cells and pass them
 * to the free functions, which keep no state.
 */
#include "box_constraints.h"

#include <algorithm>

namespace kl::ui {

QRectF contain_rect(QSizeF picture, QRectF box)
{
  // isEmpty() is true for a zero or negative side, so the divisions below never meet a zero
  // divisor.
  if (picture.isEmpty() || box.isEmpty())
    return {};
  const double scale = std::min(box.width() / picture.width(), box.height() / picture.height());
  const QSizeF size = picture * scale;
  return {box.x() + (box.width() - size.width()) / 2, box.y() + (box.height() - size.height()) / 2,
          size.width(), size.height()};
}

Constraints stack(std::span<const Constraints> rows, double spacing) {
  Constraints out{0, 0, 0, 0};
  for (const auto& r : rows) {
    out.minimum += r.minimum;
    // std::clamp needs low <= high; the inner max keeps that true when a maximum lies below its
    // minimum.
    out.preferred += std::clamp(r.preferred, r.minimum, std::max(r.minimum, r.maximum));
    out.maximum += r.maximum;
    out.stretch += r.stretch;
  }
  // size() is unsigned, so n - 1 would wrap for an empty list.
  const double gaps = rows.empty() ? 0 : spacing * double(rows.size() - 1);
  out.minimum += gaps;
  out.preferred += gaps;
  out.maximum = std::max(out.maximum + gaps, out.minimum);
  return out;
}

Constraints row(std::span<const Constraints> cells, double spacing, double pad_before,
                double pad_after) {
  const double pads = pad_before + pad_after;
  if (cells.empty())
    return {pads, pads, kUnbounded, 0};
  Constraints out = stack(cells, spacing);
  out.minimum += pads;
  out.preferred += pads;
  out.maximum = std::max(out.maximum + pads, out.minimum);
  return out;
}

std::vector<double> share(std::span<const Constraints> cells, double total, double spacing,
                          double pad_before, double pad_after) {
  std::vector<double> widths;
  widths.reserve(cells.size());
  double used = pad_before + pad_after;
  int stretch = 0;
  for (const auto& c : cells) {
    widths.push_back(std::clamp(c.preferred, c.minimum, std::max(c.minimum, c.maximum)));
    used += widths.back();
    stretch += c.stretch;
  }
  if (!cells.empty())
    used += spacing * double(cells.size() - 1);
  const double left = total - used;
  // An overfull row is not shrunk, and a zero stretch sum never reaches the division.
  if (left <= 0 || stretch == 0)
    return widths;
  // [80, 60] in 328 with spacing 2 and pads 3 + 3 uses 148; the 180 left gives 90 each, so 170 and
  // 150.
  for (std::size_t i = 0; i < cells.size(); ++i)
    widths[i] += left * double(cells[i].stretch) / double(stretch);
  return widths;
}

namespace {
std::vector<Constraints> stretching_cells(const QVariantList& preferred) {
  std::vector<Constraints> cells;
  for (const auto& v : preferred) {
    const double w = v.toDouble();
    cells.push_back({w, w, kUnbounded, 1});
  }
  return cells;
}
} // namespace

QVariantList BoxLayout::share(const QVariantList& preferred, double total, double spacing,
                              double pad_before, double pad_after) const {
  const auto cells = stretching_cells(preferred);
  QVariantList out;
  // Qualified because the member of the same name hides the free function here.
  for (double w : kl::ui::share(cells, total, spacing, pad_before, pad_after))
    out.push_back(w);
  return out;
}

double BoxLayout::row_preferred(const QVariantList& preferred, double spacing, double pad_before,
                                double pad_after) const {
  const auto cells = stretching_cells(preferred);
  return row(cells, spacing, pad_before, pad_after).preferred;
}

} // namespace kl::ui
