// The rounded clip of a card whose content is clipped to a rectangle: drawn over
// the content, it paints the card's corners back, the page's colour outside the
// rounded outline and the border's colour on the border ring, so nothing of the
// content shows past the rounded border. Painted in software, it works with every
// scene-graph backend (the software renderer clips to rectangles only).
#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kl::ui {

class RoundedCorners : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double radius READ radius WRITE set_radius NOTIFY look_changed)
  Q_PROPERTY(double border_width READ border_width WRITE set_border_width NOTIFY look_changed)
  Q_PROPERTY(QColor border_color READ border_color WRITE set_border_color NOTIFY look_changed)
  // What lies under the card: the page or the panel it sits on.
  Q_PROPERTY(QColor outside_color READ outside_color WRITE set_outside_color NOTIFY look_changed)

public:
  explicit RoundedCorners(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  double radius() const { return radius_; }
  void set_radius(double v);
  double border_width() const { return border_width_; }
  void set_border_width(double v);
  QColor border_color() const { return border_color_; }
  void set_border_color(const QColor& c);
  QColor outside_color() const { return outside_color_; }
  void set_outside_color(const QColor& c);

signals:
  void look_changed();

private:
  void changed();

  double radius_ = 0;
  double border_width_ = 0;
  QColor border_color_;
  QColor outside_color_;
};

} // namespace kl::ui
