/*
 * Paints a card's four corners in two fills: the outside colour beyond the rounded outline, then
 * the border colour on the ring just within it. The setters signal and ask for a repaint only when
 * a value differs.
 */
#include "rounded_corners.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kl::ui {

RoundedCorners::RoundedCorners(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
}

void RoundedCorners::paint(QPainter* painter) {
  const QRectF whole(0, 0, width(), height());
  // The radius is limited to half the shorter side: 30 on a 100 x 40 item becomes 20.
  const double r = std::clamp(radius_, 0.0, std::min(width(), height()) / 2);
  if (r <= 0 || whole.isEmpty())
    return;
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  // Only the four corner squares: the straight edges are the card's own.
  QPainterPath corners;
  for (const QPointF at : {whole.topLeft(), QPointF(whole.right() - r, 0),
                           QPointF(0, whole.bottom() - r), QPointF(whole.right() - r, whole.bottom() - r)})
    corners.addRect(QRectF(at, QSizeF(r, r)));
  QPainterPath outer;
  outer.addRoundedRect(whole, r, r);
  painter->fillPath(corners.subtracted(outer), outside_color_);
  // A border no wider than the radius keeps the inner radius from going negative: radius 12 and
  // border 1 give 11.
  const double b = std::clamp(border_width_, 0.0, r);
  if (b > 0) {
    QPainterPath inner;
    inner.addRoundedRect(whole.adjusted(b, b, -b, -b), r - b, r - b);
    painter->fillPath(corners.intersected(outer).subtracted(inner), border_color_);
  }
}

void RoundedCorners::changed() {
  emit look_changed();
  update();
}

void RoundedCorners::set_radius(double v) {
  if (v != radius_) { radius_ = v; changed(); }
}
void RoundedCorners::set_border_width(double v) {
  if (v != border_width_) { border_width_ = v; changed(); }
}
void RoundedCorners::set_border_color(const QColor& c) {
  if (c != border_color_) { border_color_ = c; changed(); }
}
void RoundedCorners::set_outside_color(const QColor& c) {
  if (c != outside_color_) { outside_color_ = c; changed(); }
}

} // namespace kl::ui
