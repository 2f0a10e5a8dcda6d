// The loaded image's preview in the Advanced sidebar: the main window's source
// image drawn whole inside the item (scaled to fit, aspect kept, centred).
#pragma once

#include <main_window/values.h>

#include <QImage>
#include <QQuickPaintedItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace kl::ui {

class SourcePicture : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // The main window's image (or a QImage); anything else draws nothing.
    Q_PROPERTY(QVariant image READ image WRITE set_image NOTIFY image_changed)
    // Where the picture lands inside the item, for tests.
    Q_PROPERTY(QRectF drawn_rect READ drawn_rect NOTIFY image_changed)
public:
    explicit SourcePicture(QQuickItem* parent = nullptr);

    QVariant image() const { return source_; }
    void set_image(const QVariant& image);
    QRectF drawn_rect() const;
    void paint(QPainter* painter) override;

signals:
    void image_changed();

protected:
    void geometryChange(const QRectF& now, const QRectF& before) override;

private:
    QVariant source_;
    kl::Image keep_;
    QImage picture_;
};

} // namespace kl::ui
