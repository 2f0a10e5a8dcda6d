// The Advanced source card's contents against a stand-in main window: the drop
// zone's heading while a file hovers, the loaded image's texts, buttons, layout
// and picture, and what Replace and Remove image call.
#include "export_test_support.h"

#include <QImage>
#include <QQuickItem>

namespace kl::ui::test {
namespace {

// Shows the drop zone and the loaded-image row together in one QML scene, bound to a plain
// QObject, "mw", that supplies the texts and records "open" and "close". The tests change a
// property on mw or on the picture, or press a button, then read the resulting text, geometry or
// call list. Because mw only records, closing the document removes nothing, and the same buttons
// can be pressed again within a test.
const char* const kCardScene = R"(
import Kestraline.Export
Item {
    width: 360; height: 400
    QtObject {
        id: mw
        objectName: "mw"
        property bool drop_hover: false
        property var source_image: undefined
        property string source_name_text: "badge.png"
        property string source_info_text: "300 × 200 px · PNG · 96 ppi"
        property var calls: []
        function invoke_on_open_file() { calls = calls.concat(["open"]) }
        function invoke_on_close_document() { calls = calls.concat(["close"]) }
    }
    ArtworkDropZone { objectName: "zone"; main_window: mw }
    LoadedImageActions { objectName: "actions"; y: 200; main_window: mw }
}
)";

class SourceCardTest : public ExportTest {
protected:
    // The base set-up registers the module that the scene imports, so it has to come before
    // load().
    void SetUp() override
    {
        ExportTest::SetUp();
        ASSERT_TRUE(load(QString::fromUtf8(kCardScene), 360, 400));
        mw_ = root_->findChild<QObject*>(QStringLiteral("mw"));
        relayout();
    }
    QStringList calls() const { return mw_->property("calls").toStringList(); }
    void clear_calls() { mw_->setProperty("calls", QVariantList{}); }
    QObject* mw_ = nullptr;
};

TEST_F(SourceCardTest, DropZoneHeadingFollowsTheHover)
{
    QQuickItem* heading = find(QStringLiteral("drop_zone_heading"));
    // The last step goes back to false, so the heading must also return to its first text and not
    // merely change once.
    for (const auto& [hover, text] : {std::pair{false, "Drop an image, PDF, EPS or SVG"},
                                      std::pair{true, "Release to open"}, std::pair{false, "Drop an image, PDF, EPS or SVG"}}) {
        mw_->setProperty("drop_hover", hover);
        EXPECT_EQ(heading->property("text").toString(), QString::fromLatin1(text));
    }
    EXPECT_EQ(find(QStringLiteral("drop_zone_formats"))->property("text").toString(),
              QString::fromUtf8("or click to browse · PNG, JPG, WebP, TIFF · PDF, AI, EPS, SVG"));
    EXPECT_EQ(find(QStringLiteral("drop_zone_badge"))->x(), 137.5);
}

TEST_F(SourceCardTest, LoadedImageRowAndButtons)
{
    QQuickItem* replace = find(QStringLiteral("replace_button"));
    QQuickItem* remove = find(QStringLiteral("remove_image_button"));
    QQuickItem* frame = find(QStringLiteral("source_preview_frame"));
    EXPECT_EQ(frame->size(), QSizeF(299, 98));
    EXPECT_EQ(remove->size(), QSizeF(32, 32));
    // The button must get the full width it asks for; the text column takes the space that is
    // left.
    EXPECT_EQ(replace->width(), replace->property("row_preferred_width").toReal());
    // 8 px between the texts and Replace and between the two buttons.
    EXPECT_EQ(remove->x() - (replace->x() + replace->width()), 8);
    QQuickItem* texts = find(QStringLiteral("source_text_column"));
    // Uses the column's width as its right edge, which holds while the column starts at x = 0 in
    // the row.
    EXPECT_EQ(replace->x() - texts->width(), 8);
    EXPECT_EQ(accessible(remove)->text(QAccessible::Name), QStringLiteral("Remove image"));
    EXPECT_EQ(find(QStringLiteral("source_title_line"))->property("text").toString(), QStringLiteral("badge.png"));

    // Each way in calls once; Ctrl or Alt with the key does nothing.
    const struct {
        QQuickItem* button;
        const char* call;
    } buttons[] = {{replace, "open"}, {remove, "close"}};
    for (const auto& b : buttons) {
        clear_calls();
        click(b.button);
        press_key(b.button, Qt::Key_Return);
        press_key(b.button, Qt::Key_Space, Qt::ShiftModifier);
        press_key(b.button, Qt::Key_Return, Qt::ControlModifier);
        press_key(b.button, Qt::Key_Space, Qt::AltModifier);
        accessible(b.button)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // Four of the six actions count: the click, Return, Shift+Space and the accessible press.
        // Ctrl+Return and Alt+Space must add nothing, and the list was cleared first, so "open"
        // cannot leak into the turn of Remove.
        EXPECT_EQ(calls(), QStringList(4, QString::fromLatin1(b.call))) << b.call;
    }
}

TEST_F(SourceCardTest, PictureFitsInsideTheFrameAndKeepsItsShape)
{
    QQuickItem* picture = find(QStringLiteral("source_preview_image"));
    // The picture is the 299 by 98 frame less 16 px in both directions.
    EXPECT_EQ(picture->size(), QSizeF(283, 82));
    // No image has been set yet, so nothing is drawn and the rectangle is empty.
    EXPECT_TRUE(picture->property("drawn_rect").toRectF().isEmpty());
    // At 6:1 the image is wider in shape than the 283 by 82 picture, so width sets the scale: 283
    // / 600 is less than 82 / 100. The drawn height is then 283 / 6, about 47.2.
    QImage wide(600, 100, QImage::Format_RGBA8888);
    wide.fill(Qt::red);
    picture->setProperty("image", wide);
    const QRectF drawn = picture->property("drawn_rect").toRectF();
    EXPECT_DOUBLE_EQ(drawn.width(), 283);
    EXPECT_NEAR(drawn.height(), 283.0 / 6, 1e-9);
    // Half of 82, so the unused height is split evenly, about 17.4 px above and below.
    EXPECT_NEAR(drawn.center().y(), 41, 1e-9);
}

} // namespace
} // namespace kl::ui::test
