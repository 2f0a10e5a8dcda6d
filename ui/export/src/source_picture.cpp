#include "source_picture.h"

#include <canvas_image.h>

#include <QPainter>

namespace kl::ui {

SourcePicture::SourcePicture(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void SourcePicture::set_image(const QVariant& image)
{
    source_ = image;
    picture_ = wizard::CanvasImage::image_of(image, keep_);
    emit image_changed();
    update();
}

QRectF SourcePicture::drawn_rect() const
{
    if (picture_.isNull() || width() <= 0 || height() <= 0)
        return {};
    const double scale = std::min(width() / picture_.width(), height() / picture_.height());
    const QSizeF size(picture_.width() * scale, picture_.height() * scale);
    return {QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size};
}

void SourcePicture::paint(QPainter* painter)
{
    if (picture_.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(drawn_rect(), picture_);
}

void SourcePicture::geometryChange(const QRectF& now, const QRectF& before)
{
    QQuickPaintedItem::geometryChange(now, before);
    if (now.size() != before.size())
        emit image_changed();
}

} // namespace kl::ui
