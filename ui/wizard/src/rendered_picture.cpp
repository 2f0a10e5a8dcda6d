#include "rendered_picture.h"

namespace kl::ui::wizard {

RenderedPicture::RenderedPicture(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    // Requests are gathered and answered once per frame, so a zoom that changes
    // zoom and both pans in one step asks once.
    connect(this, &RenderedPicture::request_changed, this, [this] { polish(); });
}

void RenderedPicture::set_renderer(const QJSValue& renderer)
{
    renderer_ = renderer;
    // Another renderer draws another image of the same request: ask it afresh.
    last_request_ = QVariant();
    emit renderer_changed();
    polish();
}

void RenderedPicture::geometryChange(const QRectF& now, const QRectF& before)
{
    QQuickPaintedItem::geometryChange(now, before);
    if (now.size() != before.size())
        polish();
}

void RenderedPicture::updatePolish()
{
    if (!renderer_.isCallable() || !can_ask())
        return;
    const QVariant now = request();
    if (last_request_.isValid() && now == last_request_)
        return;
    last_request_ = now;
    ++render_count_;
    const QJSValue answer = ask(now);
    image_ = answer.isError() ? QImage() : image_of(answer.toVariant(), kept_);
    emit rendered();
    update();
}

QImage RenderedPicture::image_of(const QVariant& answer, kl::Image& keep)
{
    keep = {};
    if (answer.metaType() == QMetaType::fromType<kl::Image>()) {
        keep = answer.value<kl::Image>();
        const tracer::RgbaRaster* raster = keep.raster();
        if (keep.empty() || !raster)
            return {};
        // Straight (not premultiplied) RGBA rows, as the engine's rasters hold them.
        return QImage(raster->data.data(), int(raster->width), int(raster->height),
                      qsizetype(raster->width) * 4, QImage::Format_RGBA8888);
    }
    if (answer.metaType() == QMetaType::fromType<QImage>())
        return answer.value<QImage>();
    return {};
}

} // namespace kl::ui::wizard
