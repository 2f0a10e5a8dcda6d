// Box-layout arithmetic shared by the components: stacking rows in a column,
// sharing a row's leftover width by stretch, and fitting a picture into a box. Qt 6.4 layouts have no stretch
// factors, so the shares are computed here, on the formulas the panels rely on.
#pragma once

#include <QObject>
#include <QRectF>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <limits>
#include <span>
#include <vector>

namespace kl::ui {

inline constexpr double kUnbounded = std::numeric_limits<double>::infinity();

struct Constraints {
  double minimum = 0;
  double preferred = 0;
  double maximum = kUnbounded;
  int stretch = 0;
};

// A stack of present rows `spacing` apart (no space outside the first and last):
// min = sum of min; preferred = sum of each preferred clamped into its own range;
// max = max(sum of max, min); stretch = sum of stretch; spacing added n - 1 times.
Constraints stack(std::span<const Constraints> rows, double spacing);

// Row constraints with paddings: as `stack`, plus pad_before + pad_after. A row
// without cells reports the paddings as minimum and preferred, unbounded maximum.
Constraints row(std::span<const Constraints> cells, double spacing, double pad_before,
                double pad_after);

// Widths of the cells of a row `total` wide: each starts from its preferred width
// and the width left over is shared in proportion to stretch. When nothing is
// left over the cells keep their preferred widths.
std::vector<double> share(std::span<const Constraints> cells, double total, double spacing,
                          double pad_before, double pad_after);

// Where a picture of w x h lands inside a box under the "contain" rule: scaled
// uniformly to fit, centred; empty when either has no area.
QRectF contain_rect(QSizeF picture, QRectF box);

// QML face: `BoxLayout.share([80, 60], 328, 2, 3, 3)` for cells that all stretch 1.
class BoxLayout : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

public:
  using QObject::QObject;
  Q_INVOKABLE QVariantList share(const QVariantList& preferred, double total, double spacing,
                                 double pad_before, double pad_after) const;
  // Sum of the preferred widths plus paddings and spacing: the row's preferred width.
  Q_INVOKABLE double row_preferred(const QVariantList& preferred, double spacing,
                                   double pad_before, double pad_after) const;
};

} // namespace kl::ui
