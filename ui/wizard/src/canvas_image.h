// The Wizard canvas image: asks its renderer for an image whenever the request
// (canvas size and pan in physical pixels, scale factor, zoom, revision) changes,
// and draws the answer over the whole item. The answer may be the main window's
// image (kl::Image, what its render callbacks return) or a QImage.
#pragma once

#include "rendered_picture.h"

#include <QVariantMap>

namespace kl::ui::wizard {

class CanvasImage : public RenderedPicture {
    Q_OBJECT
    QML_ELEMENT
    // The renderer is function(request) returning an image; the request is a map
    // with width, height, pan_x, pan_y (physical pixels: logical times scale),
    // scale, zoom, revision and backdrop.
    // For tests: the last request.
    Q_PROPERTY(QVariantMap last_request READ last_request NOTIFY rendered)

public:
    explicit CanvasImage(QQuickItem* parent = nullptr);

    QVariantMap last_request() const { return last_asked().toMap(); }

    void paint(QPainter* painter) override;

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    QVariant request() const override;
    bool can_ask() const override;
    QJSValue ask(const QVariant& request) override;
};

} // namespace kl::ui::wizard
