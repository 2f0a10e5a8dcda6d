#include "pane_image.h"

#include <canvas_image.h>

#include <QPainter>
#include <QPainterPath>

namespace kl::ui::preview {

PaneImage::PaneImage(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    // A wheel step changes zoom and both pans: gathered into one request per frame.
    connect(this, &PaneImage::request_changed, this, [this] { polish(); });
}

void PaneImage::set_renderer(const QJSValue& renderer)
{
    renderer_ = renderer;
    last_request_.clear();
    emit renderer_changed();
    polish();
}

void PaneImage::geometryChange(const QRectF& now, const QRectF& before)
{
    QQuickPaintedItem::geometryChange(now, before);
    if (now.size() != before.size())
        polish();
}

QVariantList PaneImage::request() const
{
    const double s = pixel_scale_;
    return {width() * s, height() * s, s, zoom_, pan_x_ * s, pan_y_ * s, backdrop_, revision_};
}

void PaneImage::updatePolish()
{
    if (!renderer_.isCallable())
        return;
    const QVariantList now = request();
    if (now == last_request_)
        return;
    last_request_ = now;
    ++render_count_;
    QJSValueList arguments;
    for (const QVariant& v : now)
        arguments << (v.typeId() == QMetaType::Int ? QJSValue(v.toInt()) : QJSValue(v.toDouble()));
    const QJSValue answer = renderer_.call(arguments);
    image_ = answer.isError() ? QImage() : wizard::CanvasImage::image_of(answer.toVariant(), shared_);
    emit rendered();
    update();
}

void PaneImage::paint(QPainter* painter)
{
    if (image_.isNull())
        return;
    const double b = border_width_;
    QPainterPath outline;
    outline.addRoundedRect(QRectF(b, b, width() - 2 * b, height() - 2 * b), std::max(0.0, corner_radius_ - b),
                           std::max(0.0, corner_radius_ - b));
    painter->setClipPath(outline);
    // At the pane's pixel scale the picture covers exactly its own pixels on the
    // screen: no smoothing, no stretching (and no copy of the shared pixels).
    const double s = pixel_scale_ > 0 ? pixel_scale_ : 1;
    painter->drawImage(QRectF(0, 0, image_.width() / s, image_.height() / s), image_, QRectF(image_.rect()));
}

} // namespace kl::ui::preview
