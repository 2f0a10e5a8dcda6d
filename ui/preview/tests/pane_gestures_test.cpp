// The panes' gestures through the main window's shared view: drag pans, short
// clicks are reported with the keys held at the press, the wheel zooms about the
// pointer within 0.1 and 64, a double click resets, both panes move together and
// a pane made again shows the view that was left.
#include "preview_test_support.h"

namespace kl::ui::test {
namespace {

class PaneGestures : public PreviewTest {
protected:
    // Compare: ORIGINAL at (18, 0) and VECTOR at (434, 0), 404 x 300 each.
    void load_compare()
    {
        mw_->on_render_preview_a(draw_picture);
        mw_->on_render_preview_b(draw_picture);
        load_panes("property bool show_original: true\n"
                   "property int wheels_below: 0\n"
                   "MouseArea { width: 860; height: 320; onWheel: (wheel) => { root.wheels_below++ } }\n"
                   "Loader { objectName: \"original_slot\"; active: root.show_original; x: 18; width: 404; height: 300\n"
                   "  sourceComponent: OriginalPreviewPane { objectName: \"original\"; main_window: root.mw\n"
                   "    return_focus: () => { root.focus_returns++ } } }\n"
                   "VectorPreviewPane { objectName: \"vector\"; x: 434; width: 404; height: 300; main_window: root.mw }\n"
                   "property int focus_returns: 0\n",
                   860, 320);
        mw_->set_document_open(true);
        mw_->set_result_ready(true);
        relayout();
    }
    QPointF at(const char* pane, double x, double y) const
    {
        return find(QString::fromLatin1(pane))->mapToScene(QPointF(x, y));
    }
    void expect_view(double zoom, double pan_x, double pan_y)
    {
        EXPECT_FLOAT_EQ(mw_->get_view_zoom(), float(zoom));
        EXPECT_FLOAT_EQ(mw_->get_view_pan_x(), float(pan_x));
        EXPECT_FLOAT_EQ(mw_->get_view_pan_y(), float(pan_y));
        for (const char* name : {"original", "vector"}) {
            QQuickItem* pane = find(QString::fromLatin1(name));
            if (!pane)
                continue;
            EXPECT_FLOAT_EQ(pane->property("zoom").toFloat(), float(zoom)) << name;
            EXPECT_FLOAT_EQ(pane->property("pan_x").toFloat(), float(pan_x)) << name;
            EXPECT_FLOAT_EQ(pane->property("pan_y").toFloat(), float(pan_y)) << name;
        }
    }
};

// Under 4 px on both axes is a click and leaves the view; 4 px on either is a drag
// that moves both panes one to one and reports nothing.
TEST_F(PaneGestures, ClickOrDragByTravel)
{
    load_compare();
    const struct {
        double dx, dy;
        bool click;
    } cases[] = {
        {0, 0, true}, {3.9, 0, true}, {0, -3.9, true}, {3.9, 3.9, true}, {-3.9, 3.9, true},
        {4, 0, false}, {0, 4, false}, {-4, 0, false}, {0, -4, false}, {12.5, -30, false},
    };
    for (const char* pane : {"original", "vector"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << pane << " travel " << c.dx << "," << c.dy);
            mw_->set_view_pan_x(5);
            mw_->set_view_pan_y(-7);
            mw_->clear();
            press_move_release(at(pane, 150, 120), at(pane, 150 + c.dx, 120 + c.dy));
            EXPECT_EQ(clicks().size(), c.click ? 1u : 0u);
            // The view follows the pointer while the button is held, click or not.
            expect_view(1, 5 + c.dx, -7 + c.dy);
        }
    }
}

// Control and Shift count as they were when the button went down.
TEST_F(PaneGestures, KeysAtThePressAreReported)
{
    load_compare();
    const struct {
        Qt::KeyboardModifiers at_press, at_release;
        bool control, shift;
    } cases[] = {
        {Qt::NoModifier, Qt::NoModifier, false, false},
        {Qt::ControlModifier, Qt::NoModifier, true, false},
        {Qt::ShiftModifier, Qt::NoModifier, false, true},
        {Qt::NoModifier, Qt::ControlModifier | Qt::ShiftModifier, false, false},
        {Qt::ControlModifier | Qt::ShiftModifier, Qt::ShiftModifier, true, true},
    };
    for (const auto& c : cases) {
        mw_->clear();
        press_move_release(at("vector", 200, 100), at("vector", 201, 101), c.at_press, c.at_release);
        const auto seen = clicks();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].mode, c.control);
        EXPECT_EQ(seen[0].shift, c.shift);
        // The VECTOR pane reports its own size.
        EXPECT_FLOAT_EQ(seen[0].width, float(404 * seen[0].scale));
        EXPECT_FLOAT_EQ(seen[0].x, float(201 * seen[0].scale));
    }
}

// The wheel: zoom × 1.0025^d within [0.1, 64], the point under the pointer kept.
TEST_F(PaneGestures, WheelZoomsAboutThePointer)
{
    load_compare();
    const struct {
        const char* name;
        double zoom, pan_x, pan_y;
        double x, y; // pointer in the pane
        int delta;
        double zoom_after, pan_x_after, pan_y_after;
    } cases[] = {
        // At the centre (202, 150) the pan scales by z'/z.
        {"centre, in", 1, 10, -6, 202, 150, 120, std::pow(1.0025, 120), 10 * std::pow(1.0025, 120),
         -6 * std::pow(1.0025, 120)},
        {"centre, no pan", 2, 0, 0, 202, 150, -120, 2 * std::pow(1.0025, -120), 0, 0},
        // Off centre: anchor (-102, -70); pan = a - z' (a - pan) / z.
        {"off centre", 1, 0, 0, 100, 80, 240, std::pow(1.0025, 240), -102 + std::pow(1.0025, 240) * 102,
         -70 + std::pow(1.0025, 240) * 70},
        {"at 64, in", 64, 30, 20, 50, 50, 120, 64, 30, 20},
        {"at 0.1, out", 0.1, -4, 8, 300, 250, -120, 0.1, -4, 8},
        {"clamped to 64", 60, 0, 0, 202 + 40, 150, 120, 64, 40 - 64 * 40 / 60.0, 0},
    };
    for (const char* pane : {"original", "vector"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << pane << ": " << c.name);
            mw_->set_view_zoom(float(c.zoom));
            mw_->set_view_pan_x(float(c.pan_x));
            mw_->set_view_pan_y(float(c.pan_y));
            wheel(at(pane, c.x, c.y), c.delta);
            expect_view(c.zoom_after, c.pan_x_after, c.pan_y_after);
        }
    }
    // Each turn was the pane's alone, at a limit too.
    EXPECT_EQ(root_->property("wheels_below").toInt(), 0);
}

// Nothing to show: no pan, zoom, reset or click, and the default pointer.
TEST_F(PaneGestures, WithoutAPictureNothingReacts)
{
    load_compare();
    mw_->set_document_open(false);
    mw_->set_result_ready(false);
    mw_->set_view_zoom(2);
    mw_->set_view_pan_x(3);
    relayout();
    mw_->clear();
    for (const char* pane : {"original", "vector"}) {
        press_move_release(at(pane, 100, 100), at(pane, 130, 90));
        click_at(at(pane, 100, 100));
        wheel(at(pane, 100, 100), 120);
        QTest::mouseDClick(view_.get(), Qt::LeftButton, Qt::NoModifier, at(pane, 100, 100).toPoint());
    }
    expect_view(2, 3, 0);
    EXPECT_TRUE(clicks().empty());
    // The wheel went on to what lies below (which shows that the probe hears it).
    EXPECT_EQ(root_->property("wheels_below").toInt(), 2);
}

TEST_F(PaneGestures, DoubleClickResetsEveryPane)
{
    load_compare();
    for (const char* pane : {"original", "vector"}) {
        mw_->set_view_zoom(3.5f);
        mw_->set_view_pan_x(-40);
        mw_->set_view_pan_y(25);
        QTest::mouseDClick(view_.get(), Qt::LeftButton, Qt::NoModifier, at(pane, 120, 90).toPoint(), 700);
        expect_view(1, 0, 0);
    }
}

// The panes' view lives in the main window: a pane made again shows it, and the
// logic's reset reaches every pane.
TEST_F(PaneGestures, ViewSurvivesThePane)
{
    load_compare();
    wheel(at("original", 60, 60), 360);
    press_move_release(at("original", 100, 100), at("original", 80, 130));
    const float zoom = mw_->get_view_zoom(), pan_x = mw_->get_view_pan_x(), pan_y = mw_->get_view_pan_y();
    ASSERT_GT(zoom, 2);
    root_->setProperty("show_original", false);
    relayout();
    ASSERT_EQ(find("original"), nullptr);
    expect_view(zoom, pan_x, pan_y);
    root_->setProperty("show_original", true);
    relayout();
    ASSERT_NE(find("original"), nullptr);
    expect_view(zoom, pan_x, pan_y);
    mw_->reset_view();
    expect_view(1, 0, 0);
}

// The pointer: arrow without a picture, else open hand, crosshair while picking,
// closed hand while the button is held.
TEST_F(PaneGestures, PointerShapes)
{
    load_compare();
    QQuickItem* touch = find_item(find("vector"), "pane_touch");
    const struct {
        bool ready, bg_remove, pressed;
        Qt::CursorShape shape;
    } cases[] = {
        {false, false, false, Qt::ArrowCursor}, {false, true, false, Qt::ArrowCursor},
        {true, false, false, Qt::OpenHandCursor}, {true, true, false, Qt::CrossCursor},
        {true, false, true, Qt::ClosedHandCursor}, {true, true, true, Qt::ClosedHandCursor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ready << c.bg_remove << c.pressed);
        mw_->set_result_ready(c.ready);
        mw_->set_bg_remove(c.bg_remove);
        relayout();
        if (c.pressed)
            mouse(QEvent::MouseButtonPress, at("vector", 200, 200), Qt::LeftButton);
        EXPECT_EQ(touch->cursor().shape(), c.shape);
        if (c.pressed)
            mouse(QEvent::MouseButtonRelease, at("vector", 200, 200), Qt::NoButton);
    }
}

// A reported click gives the keyboard focus back to the window's shortcuts first.
TEST_F(PaneGestures, FocusReturnsBeforeTheClickIsReported)
{
    load_compare();
    bool handled_after_return = false;
    mw_->on_preview_clicked([&](const kl::PreviewClick&) {
        handled_after_return = root_->property("focus_returns").toInt() == 1;
    });
    click_at(at("original", 50, 50));
    EXPECT_TRUE(handled_after_return);
    // A drag reports nothing and leaves the focus where it is.
    press_move_release(at("original", 50, 50), at("original", 90, 50));
    EXPECT_EQ(root_->property("focus_returns").toInt(), 1);
}

} // namespace
} // namespace kl::ui::test
