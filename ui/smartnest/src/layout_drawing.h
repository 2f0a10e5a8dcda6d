// The drawing of one nesting layout inside a preview card: the main window's
// shared RGBA picture, scaled uniformly to fit inside the item ("contain") and
// centred; nothing is drawn without a picture.
#pragma once

#include <box_constraints.h>
#include <main_window/values.h>

#include <QImage>
#include <QQuickPaintedItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace kl::ui::smartnest {

class LayoutDrawing : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // A kl::Image (the main window's image property); anything else shows nothing.
    Q_PROPERTY(QVariant image READ image WRITE set_image NOTIFY image_changed)
    Q_PROPERTY(bool has_picture READ has_picture NOTIFY image_changed)
    Q_PROPERTY(QRectF picture_rect READ picture_rect NOTIFY image_changed)

public:
    explicit LayoutDrawing(QQuickItem* parent = nullptr);

    QVariant image() const { return image_; }
    void set_image(const QVariant& image);
    bool has_picture() const { return !picture_.isNull(); }
    // The picture's place in item coordinates (empty without a picture).
    QRectF picture_rect() const;

    void paint(QPainter* painter) override;

signals:
    void image_changed();

protected:
    void geometryChange(const QRectF& now, const QRectF& before) override;

private:
    QVariant image_;
    kl::Image held_; // keeps the pixels that picture_ points into alive
    QImage picture_;
};

} // namespace kl::ui::smartnest
