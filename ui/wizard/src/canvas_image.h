// The Wizard canvas image: asks its renderer for an image whenever the request
// (canvas size and pan in physical pixels, scale factor, zoom, revision) changes,
// and draws the answer over the whole item. The answer may be the main window's
// image (kl::Image, what its render callbacks return) or a QImage.
#pragma once

#include <QImage>
#include <QJSValue>
#include <QQuickPaintedItem>
#include <QVariantMap>

#include <main_window/values.h>
#include <QtQml/qqmlregistration.h>

namespace kl::ui::wizard {

class CanvasImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // function(request) returning an image; the request is a map with width,
    // height, pan_x, pan_y (physical pixels: logical times scale), scale, zoom,
    // revision and backdrop.
    // A new renderer is asked at once, even for an unchanged request.
    Q_PROPERTY(QJSValue renderer READ renderer WRITE set_renderer NOTIFY renderer_changed)
    Q_PROPERTY(double zoom MEMBER zoom_ NOTIFY request_changed)
    Q_PROPERTY(double pan_x MEMBER pan_x_ NOTIFY request_changed)
    Q_PROPERTY(double pan_y MEMBER pan_y_ NOTIFY request_changed)
    Q_PROPERTY(int revision MEMBER revision_ NOTIFY request_changed)
    Q_PROPERTY(int backdrop MEMBER backdrop_ NOTIFY request_changed)
    // For tests: how many times the renderer was asked, and the size of the image
    // it returned (0 x 0 when it returned nothing drawable).
    Q_PROPERTY(int render_count READ render_count NOTIFY rendered)
    Q_PROPERTY(QVariantMap last_request READ last_request NOTIFY rendered)
    Q_PROPERTY(QSize image_size READ image_size NOTIFY rendered)

public:
    explicit CanvasImage(QQuickItem* parent = nullptr);

    QJSValue renderer() const { return renderer_; }
    void set_renderer(const QJSValue& renderer);
    int render_count() const { return render_count_; }
    QVariantMap last_request() const { return last_request_; }
    QSize image_size() const { return image_.size(); }

    // The picture of a renderer's answer: a QImage as it is, the main window's
    // image wrapped without copying its pixels (`keep` then holds them), anything
    // else the null image.
    static QImage image_of(const QVariant& answer, kl::Image& keep);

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
    kl::Image kept_; // owns the pixels image_ shows when they came as kl::Image
    QImage image_;
};

} // namespace kl::ui::wizard
