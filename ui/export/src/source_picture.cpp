/*
 * Converts the assigned value to a QImage once, in set_image; painting and drawn_rect then work
 * from that stored picture.
 */
#include "source_picture.h"

#include <box_constraints.h>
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

QRectF SourcePicture::drawn_rect() const { return contain_rect(QSizeF(picture_.size()), boundingRect()); }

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
    // drawn_rect shares this signal and depends on the item's size. A mere move leaves it alone,
    // since it is in the item's own coordinates.
    if (now.size() != before.size())
        emit image_changed();
}

} // namespace kl::ui
