#include "pane_image.h"

#include <QPainter>
#include <QPainterPath>

namespace kl::ui::preview {

PaneImage::PaneImage(QQuickItem* parent) : RenderedPicture(parent) {}

QVariant PaneImage::request() const
{
    const double s = pixel_scale_;
    return QVariantList{width() * s, height() * s, s, zoom_, pan_x_ * s, pan_y_ * s, backdrop_, revision_};
}

QJSValue PaneImage::ask(const QVariant& request)
{
    QJSValueList arguments;
    for (const QVariant& v : request.toList())
        arguments << (v.typeId() == QMetaType::Int ? QJSValue(v.toInt()) : QJSValue(v.toDouble()));
    return renderer().call(arguments);
}

void PaneImage::paint(QPainter* painter)
{
    const QImage& image = picture();
    if (image.isNull())
        return;
    const double b = border_width_;
    QPainterPath outline;
    outline.addRoundedRect(QRectF(b, b, width() - 2 * b, height() - 2 * b), std::max(0.0, corner_radius_ - b),
                           std::max(0.0, corner_radius_ - b));
    painter->setClipPath(outline);
    // At the pane's pixel scale the picture covers exactly its own pixels on the
    // screen: no smoothing, no stretching (and no copy of the shared pixels).
    const double s = pixel_scale_ > 0 ? pixel_scale_ : 1;
    painter->drawImage(QRectF(0, 0, image.width() / s, image.height() / s), image, QRectF(image.rect()));
}

} // namespace kl::ui::preview
