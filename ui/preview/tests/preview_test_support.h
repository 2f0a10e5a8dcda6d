// Shared set-up of the preview pane tests: the harness of the shared components
// with the preview module registered, a recording main window handed to the scene
// as `mw`, pointer events at fractional positions, and a test renderer that draws
// a small picture with the program's own pane placement.
#pragma once

#include "wizard_test_support.h"

#include "document/preview_render.h"
#include "main_window/recording_main_window.h"

#include <preview_module.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>
#include <memory>

namespace kl::ui::test {

// A picture of w x h pixels whose pixel (x, y) is (2x, 2y, 255): a colour seen on
// the screen names the picture pixel under it.
constexpr int picture_width = 120;
constexpr int picture_height = 90;
inline QColor picture_colour(int x, int y) { return QColor(2 * x, 2 * y, 255); }
inline QColor backdrop_colour() { return QColor(9, 9, 9); }

// The picture fitted into the requested pane as the program's renderers place
// it, each pane pixel taking the picture pixel under its centre.
inline kl::Image draw_picture(const kl::RenderRequest& r)
{
    const kl::PreviewView view{r.width, r.height, r.scale, r.zoom, r.pan_x, r.pan_y, int(r.backdrop)};
    const auto fit = kl::fit_preview(view, picture_width, picture_height);
    if (!fit)
        return {};
    tracer::RgbaRaster raster{std::uint32_t(fit->canvas_width), std::uint32_t(fit->canvas_height), {}};
    raster.data.resize(raster.pixel_count() * 4, 0);
    for (int py = 0; py < fit->canvas_height; ++py) {
        for (int px = 0; px < fit->canvas_width; ++px) {
            const int sx = int(std::floor((px + 0.5 - fit->x0) / fit->scale));
            const int sy = int(std::floor((py + 0.5 - fit->y0) / fit->scale));
            const bool inside = sx >= 0 && sy >= 0 && sx < picture_width && sy < picture_height;
            const QColor c = inside ? picture_colour(sx, sy) : backdrop_colour();
            std::uint8_t* p = &raster.data[(std::size_t(py) * fit->canvas_width + px) * 4];
            p[0] = std::uint8_t(c.red());
            p[1] = std::uint8_t(c.green());
            p[2] = std::uint8_t(c.blue());
            p[3] = 255;
        }
    }
    return kl::Image::from(std::move(raster));
}

class PreviewTest : public WizardTest {
protected:
    void SetUp() override
    {
        kl::ui::register_preview_module();
        WizardTest::SetUp();
        mw_ = std::make_unique<kl::RecordingMainWindow>();
    }
    void TearDown() override
    {
        // The application's pointer outlives the window: left resting where this
        // test clicked, it would hover whatever the next test's window shows there.
        if (view_)
            QTest::mouseMove(view_.get(), QPoint(-1, -1));
        WizardTest::TearDown();
        mw_.reset();
    }
    // Loads `body` inside a root item whose `mw` is the recording main window.
    QQuickItem* load_panes(const QString& body, int w, int h)
    {
        QQuickItem* root = load(QStringLiteral("import Kestraline.Preview\n"
                                               "Item { id: root; property QtObject mw: null\n") +
                                    body + QStringLiteral("\n}"),
                                w, h);
        if (root)
            root->setProperty("mw", QVariant::fromValue<QObject*>(mw_.get()));
        relayout();
        return root;
    }
    // One VECTOR pane at (x, y), w x h, in a window of window_w x window_h.
    QQuickItem* load_vector_pane(int x, int y, int w, int h, int window_w, int window_h)
    {
        return load_panes(QStringLiteral("VectorPreviewPane { objectName: \"vector\"; x: %1; y: %2; "
                                         "width: %3; height: %4; main_window: root.mw }")
                              .arg(x).arg(y).arg(w).arg(h),
                          window_w, window_h);
    }
    void set_notice(const QString& title, const QString& message, const QString& detail, int kind, bool shown)
    {
        mw_->set_notice_card(kl::NoticeCard{title, message, detail, kind, shown});
    }
    // A mouse event at a fractional scene position. Sent to the window directly, so
    // two presses never make a double click.
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = {})
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, view_->mapToGlobal(at), button, buttons, mods);
        QGuiApplication::sendEvent(view_.get(), &event);
    }
    // Press, move in steps, release: a click when it travels under 4 px.
    void press_move_release(QPointF from, QPointF to, Qt::KeyboardModifiers at_press = {},
                            Qt::KeyboardModifiers at_release = {})
    {
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, at_press);
        mouse(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton, at_press);
        mouse(QEvent::MouseMove, to, Qt::LeftButton, at_release);
        mouse(QEvent::MouseButtonRelease, to, Qt::NoButton, at_release);
    }
    void click_at(QPointF at, Qt::KeyboardModifiers mods = {})
    {
        mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, mods);
        mouse(QEvent::MouseButtonRelease, at, Qt::NoButton, mods);
    }
    void wheel(QPointF at, int delta)
    {
        QWheelEvent event(at, view_->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(view_.get(), &event);
    }
    // The item a named Loader made, in the pane named `pane`.
    QQuickItem* layer(const char* pane, const char* name) const
    {
        QQuickItem* loader = find_item(find(QString::fromLatin1(pane)), QString::fromLatin1(name));
        if (!loader || !loader->property("active").toBool())
            return nullptr;
        return loader->property("item").value<QQuickItem*>();
    }
    int stops() const { return int(mw_->calls(QStringLiteral("on_stop")).size()); }
    // The clicks that reached the main window, oldest first.
    std::vector<kl::PreviewClick> clicks() const
    {
        std::vector<kl::PreviewClick> out;
        for (const QVariantList& call : mw_->calls(QStringLiteral("on_preview_clicked")))
            out.push_back(call.value(0).value<kl::PreviewClick>());
        return out;
    }

    std::unique_ptr<kl::RecordingMainWindow> mw_;
};

} // namespace kl::ui::test
