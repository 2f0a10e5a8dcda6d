/*
 * Builds a request map from the item's size, view state and display scale, hands it to the
 * renderer as a JavaScript object and paints the returned picture stretched over the item. The
 * base class runs the sequence during polish: can_ask(), request(), ask(), then a repaint.
 */
#include "canvas_image.h"

#include <QPainter>
#include <QQmlEngine>
#include <QQuickWindow>

namespace kl::ui::wizard {

CanvasImage::CanvasImage(QQuickItem* parent) : RenderedPicture(parent) {}

void CanvasImage::itemChange(ItemChange change, const ItemChangeData& data)
{
    RenderedPicture::itemChange(change, data);
    // Both changes can alter the scale in request() while the item keeps its size, so
    // geometryChange() would not notice them.
    if (change == ItemDevicePixelRatioHasChanged || change == ItemSceneChange)
        polish();
}

QVariant CanvasImage::request() const
{
    const double scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // The renderer rounds the size down; sizes and pans go out in physical pixels.
    return QVariantMap{{QStringLiteral("width"), width() * scale},
                       {QStringLiteral("height"), height() * scale},
                       {QStringLiteral("scale"), scale},
                       {QStringLiteral("zoom"), zoom_},
                       {QStringLiteral("pan_x"), pan_x_ * scale},
                       {QStringLiteral("pan_y"), pan_y_ * scale},
                       {QStringLiteral("revision"), revision_},
                       {QStringLiteral("backdrop"), backdrop_}};
}

// An item of zero size has nothing to render, and ask() needs the engine to build its argument.
bool CanvasImage::can_ask() const { return width() > 0 && height() > 0 && qmlEngine(this); }

QJSValue CanvasImage::ask(const QVariant& request)
{
    QQmlEngine* engine = qmlEngine(this);
    return renderer().call({engine->toScriptValue(request.toMap())});
}

void CanvasImage::paint(QPainter* painter)
{
    if (picture().isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(boundingRect(), picture());
}

} // namespace kl::ui::wizard
