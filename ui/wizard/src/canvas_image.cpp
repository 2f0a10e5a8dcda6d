#include "canvas_image.h"

#include <QPainter>
#include <QQmlEngine>
#include <QQuickWindow>

#include <cmath>

namespace kl::ui::wizard {

CanvasImage::CanvasImage(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    // Requests are gathered and answered once per frame, so a zoom that changes
    // zoom and both pans in one step asks once.
    connect(this, &CanvasImage::request_changed, this, [this] { polish(); });
}

void CanvasImage::set_renderer(const QJSValue& renderer)
{
    renderer_ = renderer;
    // Another renderer draws another image of the same request: ask it afresh.
    last_request_.clear();
    emit renderer_changed();
    polish();
}

void CanvasImage::geometryChange(const QRectF& now, const QRectF& before)
{
    QQuickPaintedItem::geometryChange(now, before);
    if (now.size() != before.size())
        polish();
}

void CanvasImage::itemChange(ItemChange change, const ItemChangeData& data)
{
    QQuickPaintedItem::itemChange(change, data);
    if (change == ItemDevicePixelRatioHasChanged || change == ItemSceneChange)
        polish();
}

QVariantMap CanvasImage::build_request() const
{
    const double scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // The renderer rounds the size down; sizes and pans go out in physical pixels.
    return {{QStringLiteral("width"), width() * scale},
            {QStringLiteral("height"), height() * scale},
            {QStringLiteral("scale"), scale},
            {QStringLiteral("zoom"), zoom_},
            {QStringLiteral("pan_x"), pan_x_ * scale},
            {QStringLiteral("pan_y"), pan_y_ * scale},
            {QStringLiteral("revision"), revision_},
            {QStringLiteral("backdrop"), backdrop_}};
}

void CanvasImage::updatePolish()
{
    const QVariantMap request = build_request();
    if (request == last_request_)
        return;
    if (!renderer_.isCallable() || width() <= 0 || height() <= 0)
        return;
    last_request_ = request;
    ++render_count_;
    QQmlEngine* engine = qmlEngine(this);
    if (!engine)
        return;
    const QJSValue engine_request = engine->toScriptValue(request);
    const QJSValue answer = renderer_.call({engine_request});
    image_ = image_of(answer.toVariant(), kept_);
    emit rendered();
    update();
}

QImage CanvasImage::image_of(const QVariant& answer, kl::Image& keep)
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

void CanvasImage::paint(QPainter* painter)
{
    if (image_.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(boundingRect(), image_);
}

} // namespace kl::ui::wizard
