// The picture of a preview pane: asks its renderer for an image at the pane's size
// in physical pixels, the view's zoom and pan, the backdrop and the revision, and
// draws the answer one image pixel on one device pixel from the item's top-left
// corner, inside the pane's rounded outline. It asks again, once per frame, when
// any of those inputs changes, so a pan or a zoom is drawn afresh at full
// resolution rather than by scaling the previous picture.
#pragma once

#include "main_window/values.h"

#include <QImage>
#include <QJSValue>
#include <QQuickPaintedItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kl::ui::preview {


class PaneImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // function(width, height, scale, zoom, pan_x, pan_y, backdrop, revision)
    // returning an image; sizes and pans in physical pixels.
    Q_PROPERTY(QJSValue renderer READ renderer WRITE set_renderer NOTIFY renderer_changed)
    // Physical pixels per logical pixel; the pane hands in the window's factor.
    Q_PROPERTY(double pixel_scale MEMBER pixel_scale_ NOTIFY request_changed)
    Q_PROPERTY(double zoom MEMBER zoom_ NOTIFY request_changed)
    // Logical pixels, from the pane's centre.
    Q_PROPERTY(double pan_x MEMBER pan_x_ NOTIFY request_changed)
    Q_PROPERTY(double pan_y MEMBER pan_y_ NOTIFY request_changed)
    Q_PROPERTY(int backdrop MEMBER backdrop_ NOTIFY request_changed)
    Q_PROPERTY(int revision MEMBER revision_ NOTIFY request_changed)
    // The frame's corner radius and border: nothing is drawn outside the rounded
    // outline or over the border.
    Q_PROPERTY(double corner_radius MEMBER corner_radius_ NOTIFY request_changed)
    Q_PROPERTY(double border_width MEMBER border_width_ NOTIFY request_changed)
    // For tests: how often the renderer was asked, with what, and what came back.
    Q_PROPERTY(int render_count READ render_count NOTIFY rendered)
    Q_PROPERTY(QVariantList last_request READ last_request NOTIFY rendered)
    Q_PROPERTY(QSize image_size READ image_size NOTIFY rendered)

public:
    explicit PaneImage(QQuickItem* parent = nullptr);

    QJSValue renderer() const { return renderer_; }
    void set_renderer(const QJSValue& renderer);
    int render_count() const { return render_count_; }
    QVariantList last_request() const { return last_request_; }
    QSize image_size() const { return image_.size(); }

    void paint(QPainter* painter) override;

signals:
    void renderer_changed();
    void request_changed();
    void rendered();

protected:
    void geometryChange(const QRectF& now, const QRectF& before) override;
    void updatePolish() override;

private:
    QVariantList request() const;

    QJSValue renderer_;
    double pixel_scale_ = 1;
    double zoom_ = 1;
    double pan_x_ = 0;
    double pan_y_ = 0;
    int backdrop_ = 0;
    int revision_ = 0;
    double corner_radius_ = 0;
    double border_width_ = 0;
    int render_count_ = 0;
    QVariantList last_request_;
    kl::Image shared_;
    QImage image_;
};

} // namespace kl::ui::preview
