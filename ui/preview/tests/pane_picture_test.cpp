// The pane's picture: what the renderer is asked, that its answer (the main
// window's shared image) is drawn one image pixel per device pixel, and that a
// click maps back to the picture pixel under the pointer at every zoom and pan.
// Also run on a screen of 1.5 device pixels per logical pixel.
#include "preview_test_support.h"

#include "document/wizard_flow.h"

#include <QQuickWindow>

namespace kl::ui::test {
namespace {

// The device pixel whose corner maps to `from` and whose far corner maps to `to`
// shows picture pixel `shown` (within a hundredth of a pixel at the edges).
bool covers(double from, double to, int shown)
{
    return shown >= std::floor(from - 0.01) && shown <= std::floor(to + 0.01);
}

class PanePicture : public PreviewTest {
protected:
    // A VECTOR pane of 600 x 400 at (30, 20), showing the test picture.
    QQuickItem* load_picture_pane()
    {
        mw_->on_render_preview_b(draw_picture);
        mw_->set_result_ready(true);
        QQuickItem* root = load_vector_pane(30, 20, 600, 400, 700, 460);
        relayout();
        // The run on a scaled screen says which factor it set up.
        if (const QByteArray expected = qgetenv("KL_EXPECTED_PIXEL_SCALE"); !expected.isEmpty()) {
            EXPECT_DOUBLE_EQ(scale(), expected.toDouble());
        }
        return root;
    }
    double scale() const { return view_->effectiveDevicePixelRatio(); }
    QQuickItem* pane() const { return find("vector"); }
    QPointF in_scene(QPointF pane_point) const { return pane()->mapToScene(pane_point); }
    // The device pixel of the window under a physical pane point.
    QColor screen_pixel(const QImage& shot, double pane_px, double pane_py) const
    {
        const QPointF origin = in_scene({0, 0}) * scale();
        return shot.pixelColor(int(std::floor(origin.x() + pane_px)), int(std::floor(origin.y() + pane_py)));
    }
};

// The view table: each click lands on the picture pixel that is on the screen under
// the pointer, as the click handler's mapping computes it.
TEST_F(PanePicture, ClickMapsToThePixelUnderThePointer)
{
    load_picture_pane();
    const struct {
        double zoom, pan_x, pan_y; // the main window's view, logical pixels
        double x, y;               // pointer in the pane, logical pixels
        bool on_picture;
    } cases[] = {
        {1, 0, 0, 300, 200, true},     {1, 0, 0, 100, 60, true},    {1, 0, 0, 510, 355, true},
        {1, 0, 0, 20, 380, false},      {2.5, 40, -25, 300, 200, true}, {2.5, 40, -25, 151, 303, true},
        {0.4, -100, 60, 200, 262, true}, {0.4, -100, 60, 450, 100, false}, {8, 0, 0, 311, 189, true},
        {64, -3000, 1500, 290, 210, true}, {0.1, 0, 0, 301, 201, true},  {1.7, 12.5, 7.25, 433, 77, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " pan " << c.pan_x << "," << c.pan_y << " at "
                                        << c.x << "," << c.y);
        mw_->set_view_zoom(float(c.zoom));
        mw_->set_view_pan_x(float(c.pan_x));
        mw_->set_view_pan_y(float(c.pan_y));
        relayout();
        const QImage shot = grab();
        mw_->clear();
        click_at(in_scene({c.x, c.y}));
        const auto seen = clicks();
        ASSERT_EQ(seen.size(), 1u);
        const float px = seen[0].x, py = seen[0].y;
        const float s = seen[0].scale;
        const kl::PreviewView view{seen[0].width, seen[0].height, s,
                                   mw_->get_view_zoom(), mw_->get_view_pan_x() * s, mw_->get_view_pan_y() * s, 0};
        const tracer::Point at = kl::preview_point_to_image(view, picture_width, picture_height, px, py);
        // The far corner of the device pixel under the pointer.
        const tracer::Point far = kl::preview_point_to_image(view, picture_width, picture_height,
                                                             std::floor(px) + 1, std::floor(py) + 1);
        const bool inside = at.x >= 0 && at.y >= 0 && at.x < picture_width && at.y < picture_height;
        EXPECT_EQ(inside, c.on_picture) << at.x << "," << at.y;
        const QColor under = screen_pixel(shot, px, py);
        if (!inside) {
            EXPECT_EQ(argb(under), argb(backdrop_colour()));
            continue;
        }
        EXPECT_EQ(under.blue(), 255);
        EXPECT_TRUE(covers(at.x, far.x, under.red() / 2) &&
                    covers(at.y, far.y, under.green() / 2))
            << "mapped " << at.x << "," << at.y << " to " << far.x << "," << far.y << " shown " << under.red() / 2
            << "," << under.green() / 2;
    }
}

// A drag and a wheel step move the picture and the mapping together: after a wheel
// step the same picture pixel is still under the pointer.
TEST_F(PanePicture, GesturesKeepPictureAndMappingTogether)
{
    load_picture_pane();
    // The picture point at a physical pane point, by the click handler's mapping.
    const auto mapped = [&](const kl::PreviewClick& c, float x, float y) {
        const kl::PreviewView view{c.width, c.height, c.scale, mw_->get_view_zoom(),
                                   mw_->get_view_pan_x() * c.scale, mw_->get_view_pan_y() * c.scale, 0};
        return kl::preview_point_to_image(view, picture_width, picture_height, x, y);
    };
    const auto click_here = [&](QPointF p) {
        mw_->clear();
        click_at(in_scene(p));
        const auto seen = clicks();
        EXPECT_EQ(seen.size(), 1u);
        return seen.empty() ? kl::PreviewClick{} : seen[0];
    };
    press_move_release(in_scene({200, 150}), in_scene({260, 110}));
    EXPECT_FLOAT_EQ(mw_->get_view_pan_x(), 60);
    EXPECT_FLOAT_EQ(mw_->get_view_pan_y(), -40);
    const kl::PreviewClick first = click_here({400, 130});
    const tracer::Point before = mapped(first, first.x, first.y);
    wheel(in_scene({400, 130}), 240);
    relayout();
    EXPECT_GT(mw_->get_view_zoom(), 1.8f);
    const kl::PreviewClick second = click_here({400, 130});
    const tracer::Point after = mapped(second, second.x, second.y);
    EXPECT_NEAR(after.x, before.x, 1e-3);
    EXPECT_NEAR(after.y, before.y, 1e-3);
    const tracer::Point far = mapped(second, std::floor(second.x) + 1, std::floor(second.y) + 1);
    const QColor under = screen_pixel(grab(), second.x, second.y);
    EXPECT_TRUE(covers(after.x, far.x, under.red() / 2)) << after.x << " " << under.red() / 2;
    EXPECT_TRUE(covers(after.y, far.y, under.green() / 2)) << after.y << " " << under.green() / 2;
}

// The request is the pane's size and pan in physical pixels; the main window's
// shared image it answers is drawn at its own size from the pane's corner.
TEST_F(PanePicture, RendererIsAskedInPhysicalPixels)
{
    std::vector<kl::RenderRequest> asked;
    mw_->on_render_preview_b([&](const kl::RenderRequest& r) {
        asked.push_back(r);
        return draw_picture(r);
    });
    mw_->set_result_ready(true);
    mw_->set_view_zoom(1.5f);
    mw_->set_view_pan_x(10);
    mw_->set_view_pan_y(-4);
    mw_->set_backdrop(2);
    load_vector_pane(30, 20, 600, 400, 700, 460);
    // The pane asks on its next frame, which a loaded machine may draw late.
    const auto asked_by_next_frame = [&](std::size_t n) {
        (void)QTest::qWaitFor([&] { return asked.size() >= n; }, 10000);
        relayout();
        return asked.size();
    };
    asked_by_next_frame(1);
    const double s = scale();
    ASSERT_FALSE(asked.empty());
    const kl::RenderRequest r = asked.back();
    EXPECT_FLOAT_EQ(r.width, float(600 * s));
    EXPECT_FLOAT_EQ(r.height, float(400 * s));
    EXPECT_FLOAT_EQ(r.scale, float(s));
    EXPECT_FLOAT_EQ(r.zoom, 1.5f);
    EXPECT_FLOAT_EQ(r.pan_x, float(10 * s));
    EXPECT_FLOAT_EQ(r.pan_y, float(-4 * s));
    EXPECT_EQ(r.backdrop, 2u);
    QQuickItem* image = find("pane_image");
    EXPECT_EQ(image->property("image_size").toSize(), QSize(int(600 * s), int(400 * s)));

    // The same inputs ask nothing; a new revision or backdrop asks once each.
    const std::size_t count = asked.size();
    relayout();
    EXPECT_EQ(asked.size(), count);
    mw_->set_render_revision(mw_->get_render_revision() + 1);
    EXPECT_EQ(asked_by_next_frame(count + 1), count + 1);
    mw_->set_backdrop(1);
    EXPECT_EQ(asked_by_next_frame(count + 2), count + 2);
    EXPECT_EQ(asked.back().backdrop, 1u);
    EXPECT_EQ(image->property("last_request").toList().at(7).toInt(), mw_->get_render_revision());

    // On the screen: the picture's pixels exactly, inside the frame's 1 px border.
    const QImage shot = grab();
    const kl::Image drawn = draw_picture(asked.back());
    for (const QPoint p : {QPoint(5, 200), QPoint(int(300 * s), int(200 * s)), QPoint(int(598 * s) - 3, int(200 * s)),
                           QPoint(int(100 * s) + 1, int(57 * s))}) {
        const std::uint8_t* want = &drawn.raster()->data[(std::size_t(p.y()) * drawn.width() + p.x()) * 4];
        EXPECT_EQ(argb(screen_pixel(shot, p.x(), p.y())), argb(QColor(want[0], want[1], want[2])))
            << p.x() << "," << p.y();
    }
    EXPECT_EQ(argb(screen_pixel(shot, 300 * s, 0)), argb(find("vector")->property("border").value<QObject*>()
                                                             ->property("color").value<QColor>()));
}

// An empty answer leaves the frame's own fill.
TEST_F(PanePicture, EmptyAnswerShowsTheFrame)
{
    mw_->on_render_preview_b([](const kl::RenderRequest&) { return kl::Image{}; });
    mw_->set_result_ready(true);
    load_vector_pane(30, 20, 600, 400, 700, 460);
    relayout();
    const QColor frame = find("vector")->property("color").value<QColor>();
    EXPECT_EQ(argb(screen_pixel(grab(), 300 * scale(), 300 * scale())), argb(frame));
}

// Positions and sizes reach the click handler in physical pixels, with the factor.
TEST_F(PanePicture, ClickReportsPhysicalPixels)
{
    load_picture_pane();
    click_at(in_scene({100, 40}), Qt::ShiftModifier);
    const auto seen = clicks();
    ASSERT_EQ(seen.size(), 1u);
    const double s = scale();
    const kl::PreviewClick expected{float(100 * s), float(40 * s), float(600 * s), float(400 * s), float(s), false, true};
    EXPECT_EQ(seen[0], expected);
}

} // namespace
} // namespace kl::ui::test
