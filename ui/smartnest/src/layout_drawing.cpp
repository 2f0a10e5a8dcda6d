/*
 * Turns an image held in a QVariant into a QImage and paints it smoothly scaled into the rectangle
 * that contain_rect fits within the item. Without a usable raster the picture is null and nothing
 * is painted.
 */
#include "layout_drawing.h"

#include <QPainter>

namespace kl::ui::smartnest {

LayoutDrawing::LayoutDrawing(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void LayoutDrawing::set_image(const QVariant& image)
{
    image_ = image;
    // The QImage below uses the raster's bytes without copying them, so held_ must keep them alive
    // as long as picture_ is in use.
    held_ = image.canConvert<kl::Image>() ? image.value<kl::Image>() : kl::Image{};
    const tracer::RgbaRaster* raster = held_.raster();
    if (raster && !held_.empty())
        picture_ = QImage(raster->data.data(), int(raster->width), int(raster->height), int(raster->width) * 4,
                          QImage::Format_RGBA8888);
    else
        picture_ = QImage();
    emit image_changed();
    update();
}

QRectF LayoutDrawing::picture_rect() const
{
    return contain_rect(QSizeF(picture_.size()), boundingRect());
}

// picture_rect() depends on the item's size, so a resize emits image_changed too; a mere move
// doesn't.
void LayoutDrawing::geometryChange(const QRectF& now, const QRectF& before)
{
    QQuickPaintedItem::geometryChange(now, before);
    if (now.size() != before.size())
        emit image_changed();
}

void LayoutDrawing::paint(QPainter* painter)
{
    if (picture_.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(picture_rect(), picture_);
}

} // namespace kl::ui::smartnest
