// The canvas column on the page: the image asked of the right renderer with the
// request of the moment, the pointer gestures, and files dropped on the window.
#include "wizard_test_support.h"

#include <QAccessible>
#include <QDropEvent>
#include <QMimeData>
#include <QQmlContext>
#include <QUrl>

#include <main_window/values.h>

namespace kl::ui::test {
namespace {

// Records what a window's file drops deliver, as the main window would see them.
class DropTarget : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool drop_hover MEMBER drop_hover)
public:
    // WindowFileDrops sets this property by name; the name equals its default hover_property_, so
    // the test need not configure one.
    bool drop_hover = false;
    QStringList dropped;
    // Called by name through the meta-object with one QString, so it must stay invokable and keep
    // the name that drop_method_ holds by default.
    Q_INVOKABLE void invoke_on_file_drag_event(const QString& path) { dropped.push_back(path); }
};

// Answers a render request as the main window's callbacks do: with kl::Image, a
// solid colour of the requested size (or the empty image when told so).
class MainWindowImages : public QObject {
    Q_OBJECT
public:
    bool empty = false;
    Q_INVOKABLE QVariant solid(double width, double height) const
    {
        if (empty)
            return QVariant::fromValue(kl::Image{});
        // The conversion to whole pixels drops the fraction of a width or height.
        tracer::RgbaRaster raster{std::uint32_t(width), std::uint32_t(height), {}};
        for (std::size_t i = 0; i < raster.pixel_count(); ++i)
            raster.data.insert(raster.data.end(), {10, 200, 30, 255});
        return QVariant::fromValue(kl::Image::from(std::move(raster)));
    }
};

// Both renderers only note their letter and return undefined, which image_of() turns into the null
// image. The asked list thus shows which renderer was called, how often and in what order.
const QString page = QStringLiteral(
    "WizardView { width: 1100; height: 760;"
    " property var asked: [];"
    " render_preview_a: function(r) { asked.push('a'); return undefined };"
    " render_preview_c: function(r) { asked.push('c'); return undefined } }");

class CanvasTest : public WizardTest {
protected:
    QQuickItem* load_page() { return load_wizard(page, 1100, 760); }
    // A changed request waits for the next polish, so the tests call relayout() between setting
    // properties and reading what was rendered.
    void set(const char* name, const QVariant& value) { root_->setProperty(name, value); }
    double get(const char* name) const { return root_->property(name).toDouble(); }
    QQuickItem* touch() const { return find("canvas_touch"); }
    QStringList asked() const { return root_->property("asked").toStringList(); }
    // Press at (x, y) of the canvas, move by (dx, dy) and release there.
    void drag(double x, double y, double dx, double dy, Qt::KeyboardModifiers mods = {})
    {
        // The 600 ms delay is longer than Qt's usual double-click interval of 400 ms. Two drags in
        // a row could otherwise count as a double-click, which resets the view.
        QTest::mousePress(view_.get(), Qt::LeftButton, mods, at(touch(), x, y), 600);
        QTest::mouseMove(view_.get(), at(touch(), x + dx, y + dy));
        QTest::mouseRelease(view_.get(), Qt::LeftButton, mods, at(touch(), x + dx, y + dy), 20);
    }
};

TEST_F(CanvasTest, ImageComesFromTheRendererOfTheStepWithTheCurrentRequest)
{
    ASSERT_TRUE(load_page());
    EXPECT_FALSE(exists("WizardSpacer"));
    EXPECT_TRUE(exists("ArtworkPlaceholder"));
    set("document_loaded", true);
    relayout();
    ASSERT_TRUE(made("WizardSpacer"));
    EXPECT_FALSE(exists("ArtworkPlaceholder"));
    QQuickItem* image = find_item(made("WizardSpacer"), "canvas_image");
    ASSERT_TRUE(image);
    EXPECT_EQ(asked(), QStringList{"a"});
    const QVariantMap first = image->property("last_request").toMap();
    // The two widths agree only at a device pixel ratio of 1, since request() multiplies the
    // item's width by the scale.
    EXPECT_DOUBLE_EQ(first["width"].toDouble(), image->width());
    EXPECT_DOUBLE_EQ(first["zoom"].toDouble(), 1);

    // Zoom and both pans changed together ask once more, with the new values.
    set("view_zoom", 2);
    set("view_pan_x", 5);
    set("view_pan_y", -7);
    relayout();
    // One ask came from loading the document and one from the three changes together; asking at
    // each change would make it 4.
    EXPECT_EQ(image->property("render_count").toInt(), 2);
    const QVariantMap second = image->property("last_request").toMap();
    EXPECT_DOUBLE_EQ(second["zoom"].toDouble(), 2);
    EXPECT_DOUBLE_EQ(second["pan_y"].toDouble(), -7);
    set("preview_key", 9);
    relayout();
    // The page's preview_key arrives as the request's revision, which is how new content of the
    // same size and view gets rendered.
    EXPECT_EQ(image->property("last_request").toMap()["revision"].toInt(), 9);

    // From Prepare on, the prepared preview (renderer c) once it exists.
    set("wizard_step", 2);
    relayout();
    // From step 2 on canvas_image_visible() looks at preview_ready instead of the loaded artwork,
    // so the image is gone until that flag is set.
    EXPECT_FALSE(exists("WizardSpacer"));
    set("preview_ready", true);
    relayout();
    ASSERT_TRUE(made("WizardSpacer"));
    EXPECT_EQ(asked().last(), QStringLiteral("c"));
    // Subject selection shows the original again, with the same request.
    const int before = int(asked().size());
    set("smart_select_active", true);
    relayout();
    // An equal request is normally skipped; set_renderer() forgets the last one, and that lets the
    // switch back to the original ask again.
    ASSERT_EQ(asked().size(), before + 1);
    EXPECT_EQ(asked().last(), QStringLiteral("a"));
    EXPECT_EQ(made("WizardSpacer")->childItems().size(), 0); // the image is the loader's item
}

// The main window's render callbacks answer with kl::Image; the canvas must draw
// it, pixel for pixel, and show nothing for the empty image.
TEST_F(CanvasTest, DrawsTheMainWindowsImage)
{
    MainWindowImages images;
    ASSERT_TRUE(load_wizard(QStringLiteral(
        "WizardView { width: 1100; height: 760; property QtObject images: null;"
        " render_preview_a: function(r) { return images.solid(r.width, r.height) } }"), 1100, 760));
    set("images", QVariant::fromValue<QObject*>(&images));
    set("document_loaded", true);
    relayout();
    QQuickItem* image = find_item(made("WizardSpacer"), "canvas_image");
    ASSERT_TRUE(image);
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(image);
    ASSERT_TRUE(a11y);
    EXPECT_EQ(a11y->role(), QAccessible::Graphic);
    EXPECT_EQ(a11y->text(QAccessible::Name), QString());
    // int() cuts the fractions just as solid() does, so the sizes agree even when the layout gives
    // the item a fractional size.
    const QSize asked_size(int(image->width()), int(image->height()));
    EXPECT_EQ(image->property("image_size").toSize(), asked_size);
    const QPoint middle = centre(image);
    // The string puts alpha first: the raster's bytes 10, 200, 30, 255 read as ff, 0a, c8, 1e.
    EXPECT_EQ(argb(pixel(middle.x(), middle.y())), "#ff0ac81e");
    // A point near the corner shows that the picture covers the item and not just its middle.
    const QPoint corner = at(image, 2, 2);
    EXPECT_EQ(argb(pixel(corner.x(), corner.y())), "#ff0ac81e");

    // Changing the answer alone triggers nothing, because the item compares requests; the new
    // preview_key makes the request differ so the renderer is asked again.
    images.empty = true;
    set("preview_key", 1);
    relayout();
    EXPECT_EQ(image->property("image_size").toSize(), QSize(0, 0));
    // paint() draws nothing for a null picture, and the colour of the earlier image must not
    // linger on screen.
    EXPECT_NE(argb(pixel(middle.x(), middle.y())), "#ff0ac81e");
}

TEST_F(CanvasTest, ClickPicksOnlyWhenPickingAndUnderFourPixels)
{
    ASSERT_TRUE(load_page());
    set("document_loaded", true);
    set("preview_ready", true);
    set("wizard_step", 2);
    set("bg_remove", true);
    set("scale_factor", 1.5);
    relayout();
    QSignalSpy picked(root_, SIGNAL(preview_clicked(double, double, double, double, double, bool, bool)));
    const double w = touch()->width(), h = touch()->height();

    // A travel of 3 px is under the limit of 4, so this counts as a click, reported at the release
    // point: 100 + 3 = 103, or 154.5 after scaling by 1.5.
    drag(100, 40, 3, 0, Qt::ShiftModifier);
    ASSERT_EQ(picked.count(), 1);
    const auto args = picked.takeFirst();
    EXPECT_DOUBLE_EQ(args.at(0).toDouble(), 103 * 1.5);
    EXPECT_DOUBLE_EQ(args.at(1).toDouble(), 40 * 1.5);
    EXPECT_DOUBLE_EQ(args.at(2).toDouble(), w * 1.5);
    EXPECT_DOUBLE_EQ(args.at(3).toDouble(), h * 1.5);
    EXPECT_DOUBLE_EQ(args.at(4).toDouble(), 1.5);
    // Arguments 5 and 6 are control and shift, and only shift was held.
    EXPECT_FALSE(args.at(5).toBool());
    EXPECT_TRUE(args.at(6).toBool());
    EXPECT_DOUBLE_EQ(get("view_pan_x"), 3); // and it panned

    // 4 px is the first whole distance that is no longer a click. The pan continues from the
    // earlier drag: 3 + 4 = 7.
    drag(200, 200, 4, 0);
    EXPECT_EQ(picked.count(), 0);
    EXPECT_DOUBLE_EQ(get("view_pan_x"), 7);

    // Outside picking a click sends nothing.
    struct Case { int step; bool subject; bool bg; };
    // The first row has the right step but neither flag; the other two have a flag set but the
    // wrong step. Both halves of canvas_picking() are covered this way.
    const Case quiet[] = {{2, false, false}, {3, false, true}, {4, true, true}};
    for (const auto& c : quiet) {
        set("wizard_step", c.step);
        set("smart_select_active", c.subject);
        set("bg_remove", c.bg);
        relayout();
        // With no travel at all the gesture is surely a click, so only the picking rule can keep
        // it silent.
        drag(50, 50, 0, 0, Qt::ControlModifier);
        EXPECT_EQ(picked.count(), 0) << c.step;
    }
    set("wizard_step", 2);
    set("smart_select_active", true);
    drag(50, 50, 0, 0, Qt::ControlModifier);
    ASSERT_EQ(picked.count(), 1);
    EXPECT_TRUE(picked.takeFirst().at(5).toBool());
}

TEST_F(CanvasTest, WheelZoomsAboutThePointerAndDoubleClickFits)
{
    ASSERT_TRUE(load_page());
    set("document_loaded", true);
    relayout();
    const double w = touch()->width(), h = touch()->height();
    const QPoint p = at(touch(), 100, 80);
    // An angle delta of 120 is one notch of an ordinary mouse wheel; the pixel delta stays empty.
    QWheelEvent wheel(QPointF(p), QPointF(view_->mapToGlobal(p)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view_.get(), &wheel);
    const double z = std::pow(1.0025, 120);
    EXPECT_NEAR(get("view_zoom"), z, 1e-9);
    // Starting from zoom 1 and pan 0, the formula in wheel_zoom() shortens to ax - z * ax. With z
    // at about 1.35, the pan is about -0.35 times the pointer's offset from the centre.
    const double ax = 100 - w / 2, ay = 80 - h / 2;
    EXPECT_NEAR(get("view_pan_x"), ax - z * ax, 1e-6);
    EXPECT_NEAR(get("view_pan_y"), ay - z * ay, 1e-6);
    QTest::mouseDClick(view_.get(), Qt::LeftButton, {}, p, 600);
    EXPECT_DOUBLE_EQ(get("view_zoom"), 1);
    EXPECT_DOUBLE_EQ(get("view_pan_x"), 0);
    EXPECT_DOUBLE_EQ(get("view_pan_y"), 0);
}

TEST_F(CanvasTest, EmptyCanvasTakesNoGestures)
{
    ASSERT_TRUE(load_page());
    EXPECT_FALSE(touch()->property("enabled").toBool());
    // A drag of 30 px would move the pan on a canvas that takes gestures, so a pan of 0 shows that
    // the press was not handled.
    drag(100, 100, 30, 30);
    EXPECT_DOUBLE_EQ(get("view_pan_x"), 0);
    EXPECT_EQ(asked().size(), 0);
}

TEST_F(CanvasTest, FileDroppedOnTheWindowReachesTheTargetWithItsPath)
{
    DropTarget target;
    // Entering the window's scene makes the item install its event filter there, so events sent to
    // the view pass through eventFilter() first.
    ASSERT_TRUE(load_wizard(QStringLiteral("WindowFileDrops {}"), 300, 200));
    root_->setProperty("target", QVariant::fromValue<QObject*>(&target));
    QMimeData mime;
    // The space in the folder name shows that the path arrives as a plain file path and not in URL
    // encoding.
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/art work/sticker.pdf"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view_.get(), &enter);
    EXPECT_TRUE(target.drop_hover);
    // Accepted as the window leaves it, or the drag source is told the drop is refused.
    EXPECT_TRUE(enter.isAccepted());
    QDragMoveEvent move(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view_.get(), &move);
    EXPECT_TRUE(move.isAccepted());
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(view_.get(), &leave);
    EXPECT_FALSE(target.drop_hover);
    // Hover is switched on again here, so that the check after the drop proves the drop itself
    // clears it.
    QCoreApplication::sendEvent(view_.get(), &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view_.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(target.drop_hover);
    EXPECT_TRUE(target.dropped.isEmpty()); // queued on the event loop
    // Runs the queued call to the target, which was only posted while the drop was being handled.
    QCoreApplication::processEvents();
    EXPECT_EQ(target.dropped, QStringList{QStringLiteral("/tmp/art work/sticker.pdf")});

    // Something that is not a local file neither hovers nor opens.
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    QDragEnterEvent other(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Plain text carries no URLs, so first_local_file() returns an empty string and the filter
    // passes the event on without accepting it.
    QCoreApplication::sendEvent(view_.get(), &other);
    EXPECT_FALSE(target.drop_hover);
    EXPECT_FALSE(other.isAccepted());
    QDropEvent other_drop(QPointF(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view_.get(), &other_drop);
    // The event loop runs before the count is read, since a call queued by mistake would not show
    // up earlier.
    QCoreApplication::processEvents();
    EXPECT_EQ(target.dropped.size(), 1);
}

} // namespace
} // namespace kl::ui::test

#include "canvas_test.moc"
