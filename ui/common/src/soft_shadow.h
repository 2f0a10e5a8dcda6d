// The blurred shadow of a rounded rectangle, painted in software so that it shows
// under every scene-graph backend (the shader effects of the toolkit do not draw
// with the software renderer that tests and screenshots use). The blur follows
// the usual box-shadow meaning: a Gaussian of standard deviation blur / 2.
// One image per size, radius, blur and colour is kept, so cards that keep their
// size cost one blur in all.
#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kl::ui {

// The shadow's image for a shape of `width` x `height` px whose corners have
// `radius`: the shape sits at (margin, margin), margin = shadow_margin(blur).
QImage soft_shadow_image(int width, int height, double radius, double blur, QColor colour);
int shadow_margin(double blur);

// Paints the shadow of the shape that fills `shape_width` x `shape_height`; the
// item itself is that shape grown by shadow_margin(blur) on every side (the QML
// type SoftShadow places it).
class ShadowPainter : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double shape_width READ shape_width WRITE set_shape_width NOTIFY shape_changed)
  Q_PROPERTY(double shape_height READ shape_height WRITE set_shape_height NOTIFY shape_changed)
  Q_PROPERTY(double radius READ radius WRITE set_radius NOTIFY shape_changed)
  Q_PROPERTY(double blur READ blur WRITE set_blur NOTIFY shape_changed)
  Q_PROPERTY(QColor color READ color WRITE set_color NOTIFY shape_changed)
  Q_PROPERTY(int margin READ margin NOTIFY shape_changed)

public:
  explicit ShadowPainter(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  double shape_width() const { return shape_width_; }
  void set_shape_width(double v);
  double shape_height() const { return shape_height_; }
  void set_shape_height(double v);
  double radius() const { return radius_; }
  void set_radius(double v);
  double blur() const { return blur_; }
  void set_blur(double v);
  QColor color() const { return color_; }
  void set_color(const QColor& c);
  int margin() const { return shadow_margin(blur_); }

signals:
  void shape_changed();

private:
  void changed();

  double shape_width_ = 0;
  double shape_height_ = 0;
  double radius_ = 0;
  double blur_ = 0;
  QColor color_ = QColor(0, 0, 0, 0x66);
};

} // namespace kl::ui
