// The picture of a preview pane: asks its renderer for an image at the pane's size
// in physical pixels, the view's zoom and pan, the backdrop and the revision, and
// draws the answer one image pixel on one device pixel from the item's top-left
// corner, inside the pane's rounded outline. It asks again, once per frame, when
// any of those inputs changes, so a pan or a zoom is drawn afresh at full
// resolution rather than by scaling the previous picture.
#pragma once

#include <rendered_picture.h>

#include <QVariantList>

namespace kl::ui::preview {

class PaneImage : public wizard::RenderedPicture {
    Q_OBJECT
    QML_ELEMENT
    // The renderer is function(width, height, scale, zoom, pan_x, pan_y, backdrop,
    // revision) returning an image; sizes and pans in physical pixels, pans (set
    // in logical pixels) from the pane's centre.
    // Physical pixels per logical pixel; the pane hands in the window's factor.
    Q_PROPERTY(double pixel_scale MEMBER pixel_scale_ NOTIFY request_changed)
    // The frame's corner radius and border: nothing is drawn outside the rounded
    // outline or over the border.
    Q_PROPERTY(double corner_radius MEMBER corner_radius_ NOTIFY request_changed)
    Q_PROPERTY(double border_width MEMBER border_width_ NOTIFY request_changed)
    // For tests: the last request.
    Q_PROPERTY(QVariantList last_request READ last_request NOTIFY rendered)

public:
    explicit PaneImage(QQuickItem* parent = nullptr);

    QVariantList last_request() const { return last_asked().toList(); }

    void paint(QPainter* painter) override;

protected:
    QVariant request() const override;
    QJSValue ask(const QVariant& request) override;

private:
    double pixel_scale_ = 1;
    double corner_radius_ = 0;
    double border_width_ = 0;
};

} // namespace kl::ui::preview
