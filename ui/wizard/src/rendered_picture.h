// What the Wizard canvas and the preview panes share: an item that asks a renderer
// (a JavaScript function the host hands in) for its picture whenever its request
// changes, gathered to one question per frame, and keeps the answer for painting.
// The items differ in how they put the request (the subclass builds it and calls
// the renderer) and in how they paint the picture.
#pragma once

#include <QImage>
#include <QJSValue>
#include <QQuickPaintedItem>
#include <QVariant>

#include <main_window/values.h>
#include <QtQml/qqmlregistration.h>

namespace kl::ui::wizard {

class RenderedPicture : public QQuickPaintedItem {
    Q_OBJECT
    QML_ANONYMOUS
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
    Q_PROPERTY(QSize image_size READ image_size NOTIFY rendered)

public:
    explicit RenderedPicture(QQuickItem* parent = nullptr);

    QJSValue renderer() const { return renderer_; }
    void set_renderer(const QJSValue& renderer);
    int render_count() const { return render_count_; }
    QSize image_size() const { return image_.size(); }

    // The picture of a renderer's answer: a QImage as it is, the main window's
    // image wrapped without copying its pixels (`keep` then holds them), anything
    // else the null image.
    static QImage image_of(const QVariant& answer, kl::Image& keep);

signals:
    void renderer_changed();
    void request_changed();
    void rendered();

protected:
    void geometryChange(const QRectF& now, const QRectF& before) override;
    void updatePolish() override;

    // The request as the renderer takes it; asked only when it differs from the last.
    virtual QVariant request() const = 0;
    // Whether the renderer may be asked now.
    virtual bool can_ask() const { return true; }
    // The renderer's answer to `request`.
    virtual QJSValue ask(const QVariant& request) = 0;

    const QVariant& last_asked() const { return last_request_; }
    const QImage& picture() const { return image_; }

    double zoom_ = 1;
    double pan_x_ = 0;
    double pan_y_ = 0;
    int revision_ = 0;
    int backdrop_ = 0;

private:
    QJSValue renderer_;
    int render_count_ = 0;
    QVariant last_request_;
    kl::Image kept_; // owns the pixels image_ shows when they came as kl::Image
    QImage image_;
};

} // namespace kl::ui::wizard
