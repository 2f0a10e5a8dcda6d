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
    return {{QStringLiteral("width"), std::round(width() * scale)},
            {QStringLiteral("height"), std::round(height() * scale)},
            {QStringLiteral("scale"), scale},
            {QStringLiteral("zoom"), zoom_},
            {QStringLiteral("pan_x"), pan_x_},
            {QStringLiteral("pan_y"), pan_y_},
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
    const QVariant value = answer.toVariant();
    image_ = value.canConvert<QImage>() ? value.value<QImage>() : QImage();
    emit rendered();
    update();
}

void CanvasImage::paint(QPainter* painter)
{
    if (image_.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(boundingRect(), image_);
}

} // namespace kl::ui::wizard
