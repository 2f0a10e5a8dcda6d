// The Wizard canvas image: asks its renderer for an image whenever the request
// (canvas size in physical pixels, scale factor, zoom, pan, revision) changes, and
// draws the answer over the whole item.
#pragma once

#include <QImage>
#include <QJSValue>
#include <QQuickPaintedItem>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kl::ui::wizard {

class CanvasImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // function(request) returning an image; the request is a map with width,
    // height (physical pixels), scale, zoom, pan_x, pan_y, revision and backdrop.
    // A new renderer is asked at once, even for an unchanged request.
    Q_PROPERTY(QJSValue renderer READ renderer WRITE set_renderer NOTIFY renderer_changed)
    Q_PROPERTY(double zoom MEMBER zoom_ NOTIFY request_changed)
    Q_PROPERTY(double pan_x MEMBER pan_x_ NOTIFY request_changed)
    Q_PROPERTY(double pan_y MEMBER pan_y_ NOTIFY request_changed)
    Q_PROPERTY(int revision MEMBER revision_ NOTIFY request_changed)
    Q_PROPERTY(int backdrop MEMBER backdrop_ NOTIFY request_changed)
    // For tests: how many times the renderer was asked.
    Q_PROPERTY(int render_count READ render_count NOTIFY rendered)
    Q_PROPERTY(QVariantMap last_request READ last_request NOTIFY rendered)

public:
    explicit CanvasImage(QQuickItem* parent = nullptr);

    QJSValue renderer() const { return renderer_; }
    void set_renderer(const QJSValue& renderer);
    int render_count() const { return render_count_; }
    QVariantMap last_request() const { return last_request_; }

    void paint(QPainter* painter) override;

signals:
    void renderer_changed();
    void request_changed();
    void rendered();

protected:
    void geometryChange(const QRectF& now, const QRectF& before) override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void updatePolish() override;

private:
    QVariantMap build_request() const;

    QJSValue renderer_;
    double zoom_ = 1;
    double pan_x_ = 0;
    double pan_y_ = 0;
    int revision_ = 0;
    int backdrop_ = 0;
    int render_count_ = 0;
    QVariantMap last_request_;
    QImage image_;
};

} // namespace kl::ui::wizard
