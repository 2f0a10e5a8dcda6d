// The log text view and the "Open log file" button over a recording main window:
// the text and its place, the end follower, the 50 px floor, and the button's
// enabled state, activation and width.
#include "qml_harness.h"

#include <main_window/recording_main_window.h>
#include <textviews_module.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QQmlContext>
#include <QQmlExpression>
#include <QTest>

namespace kl::ui::test {
namespace {

// Tests build a scene with load_with, change the log through set_log and read the view back
// through item(). mw_ belongs to the fixture, so a test may fill the log before the scene exists.
class TextViewsTest : public QmlTest {
protected:
    void SetUp() override
    {
        kl::ui::register_textviews_module();
        QmlTest::SetUp();
    }
    // Returns null when loading fails, so callers assert on it before they look up items. `body`
    // must have a root that declares an `mw` property: setProperty on a root without one would
    // just add a dynamic property that no binding reads.
    QQuickItem* load_with(const QString& body)
    {
        QQuickItem* root = load(QStringLiteral("import Kestraline.TextViews\n") + body, 700, 300);
        if (root)
            root->setProperty("mw", QVariant::fromValue<QObject*>(&mw_));
        return root;
    }
    QQuickItem* item(const char* name) const { return find(QString::fromLatin1(name)); }
    // `count` log lines of `width` characters each, joined as append_log joins them.
    static QString lines(int count, int width = 20, int first = 0)
    {
        QStringList out;
        // Numbers are padded to five digits so that lines keep the same length whatever `first`
        // is: lines(2, 3, 7) gives 00007 xxx and 00008 xxx.
        for (int i = 0; i < count; ++i)
            out << QStringLiteral("%1 ").arg(first + i, 5, 10, QLatin1Char('0')) + QString(width, QLatin1Char('x'));
        return out.join(QLatin1Char('\n'));
    }
    // The count is one more than the line feeds, as the last line has none: two feeds mean three
    // lines. An empty log must count 0, not 1.
    void set_log(const QString& text)
    {
        mw_.set_log_text(text);
        mw_.set_log_line_count(text.isEmpty() ? 0 : int(text.count(QLatin1Char('\n'))) + 1);
    }
    double scroll_y() const { return item("log_flick")->property("contentY").toDouble(); }
    // The largest contentY that still fills the view, read afresh at each call since the content
    // height moves with the text. Content shorter than the view gives 0 and not a negative offset.
    double bottom() const
    {
        QQuickItem* f = item("log_flick");
        return std::max(0.0, f->property("contentHeight").toDouble() - f->height());
    }

    kl::RecordingMainWindow mw_;
};

// The Loader stays inactive while mw is null, so the view is made once load_with has handed over
// the main window. `open` is an alias to loader.active, which lets a test destroy the view and
// make a new one.
const QString log_panel = QStringLiteral(
    "Item { property QtObject mw: null; property alias open: loader.active\n"
    "  Loader { id: loader; objectName: \"log_loader\"; width: 600; height: 150; active: mw !== null\n"
    "    sourceComponent: LogTextView { main_window: mw } } }");

TEST_F(TextViewsTest, LogShowsTheLogOrItsPlaceholderInPlace)
{
    ASSERT_TRUE(load_with(log_panel));
    QCoreApplication::processEvents();
    QQuickItem* text = item("log_text");
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("No output yet."));
    EXPECT_DOUBLE_EQ(text->x(), 18);
    EXPECT_DOUBLE_EQ(text->y(), 4);
    EXPECT_DOUBLE_EQ(text->width(), 600 - 36);
    EXPECT_DOUBLE_EQ(item("log_flick")->property("contentHeight").toDouble(), text->height() + 16);
    const struct { bool dark; const char* colour; } themes[] = {{true, "#ffaab0c0"}, {false, "#ff5d6373"}};
    for (const auto& t : themes) {
        set_dark(t.dark);
        EXPECT_EQ(argb(text->property("color").value<QColor>()), t.colour);
    }
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(text);
    ASSERT_TRUE(a11y);
    EXPECT_EQ(a11y->role(), QAccessible::StaticText);
    EXPECT_EQ(a11y->text(QAccessible::Name), QStringLiteral("No output yet."));

    // 40 copies of 14 characters make a 560-character line. Unwrapped, the log would have exactly
    // two lines, so a count above 2 shows the wrap.
    set_log(QStringLiteral("Opened sticker.png\n") + QStringLiteral("palette entry ").repeated(40));
    EXPECT_EQ(text->property("text").toString(), mw_.get_log_text());
    EXPECT_GT(text->property("lineCount").toInt(), 2) << "a long line wraps";
    EXPECT_DOUBLE_EQ(item("log_flick")->property("contentWidth").toDouble(), item("log_flick")->width());
}

// The end follower over one session: a fresh view shows the
// top, a change of content height scrolls to the end, an unchanged height stays.
TEST_F(TextViewsTest, LogFollowsTheEndOnlyWhenTheContentHeightChanges)
{
    set_log(lines(3));
    ASSERT_TRUE(load_with(log_panel));
    QTest::qWait(20);
    EXPECT_DOUBLE_EQ(scroll_y(), 0);
    set_log(lines(4)); // still fits: the end is the top
    EXPECT_DOUBLE_EQ(scroll_y(), 0);

    set_log(lines(200));
    // With nothing to scroll, bottom() would be 0 and the check against it would pass without any
    // follower, so the test stops here.
    ASSERT_GT(bottom(), 0);
    EXPECT_DOUBLE_EQ(scroll_y(), bottom()) << "a line that adds rows scrolls to the end";

    item("log_flick")->setProperty("contentY", bottom() / 2); // the user reads earlier lines
    set_log(lines(201));
    EXPECT_DOUBLE_EQ(scroll_y(), bottom());

    // At the limit, the oldest line drops as a new one of the same rows arrives.
    item("log_flick")->setProperty("contentY", 40);
    set_log(lines(201, 20, 1));
    EXPECT_DOUBLE_EQ(scroll_y(), 40) << "same content height: the view stays";

    // Narrower re-wraps the text, changing the height: to the end.
    item("log_loader")->setWidth(200);
    EXPECT_DOUBLE_EQ(scroll_y(), bottom());
}

TEST_F(TextViewsTest, ReopenedLogStartsAtTheTop)
{
    set_log(lines(200));
    ASSERT_TRUE(load_with(log_panel));
    QTest::qWait(20);
    EXPECT_DOUBLE_EQ(scroll_y(), 0) << "a freshly opened view shows the top";
    set_log(lines(201));
    EXPECT_DOUBLE_EQ(scroll_y(), bottom());
    // Writing through the alias replaces the Loader's binding on mw, so from here `open` alone
    // decides whether the view exists.
    root_->setProperty("open", false);
    QCoreApplication::processEvents();
    root_->setProperty("open", true);
    QTest::qWait(20);
    // The old view stood at its end; the new one starts with 201 lines in place and must neither
    // take over that position nor scroll on creation.
    EXPECT_DOUBLE_EQ(scroll_y(), 0);
}

TEST_F(TextViewsTest, NarrowLogStaysFiftyWide)
{
    ASSERT_TRUE(load_with(QStringLiteral(
        "Item { property QtObject mw: null\n"
        "  LogTextView { main_window: mw; width: 30; height: 120 } }")));
    EXPECT_DOUBLE_EQ(item("log_scroll")->width(), 50);
    // The 30 px width is raised to 50, and 18 px of padding on both sides leave 14 for the text.
    EXPECT_DOUBLE_EQ(item("log_text")->width(), 14);
}

// Focusable rectangles stand on either side of the button, so a Tab from the first shows whether
// the button is a stop or is passed over.
const QString button_row = QStringLiteral(
    "Item { property QtObject mw: null\n"
    "  Rectangle { objectName: \"before\"; width: 20; height: 20; activeFocusOnTab: true }\n"
    "  OpenLogFileButton { id: b; x: 40; width: 10; main_window: mw }\n"
    "  Rectangle { objectName: \"after\"; x: 300; width: 20; height: 20; activeFocusOnTab: true } }");

TEST_F(TextViewsTest, OpenLogFileIsEnabledByTheFirstLineAndCallsSaveLog)
{
    ASSERT_TRUE(load_with(button_row));
    QQuickItem* button = item("open_log_file_button");
    QQuickItem* face = find_item(button, "face");
    auto label = [&] { return argb(find_item(button, "label")->property("color").value<QColor>()); };
    set_dark(false);
    EXPECT_DOUBLE_EQ(button->opacity(), 0.55);
    EXPECT_EQ(label(), "#ff7a8091");
    set_dark(true);
    EXPECT_EQ(label(), "#ff6d7383");
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, button->mapToScene({20, 13}).toPoint());
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(face);
    ASSERT_TRUE(a11y && a11y->actionInterface());
    EXPECT_TRUE(a11y->state().disabled);
    a11y->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    item("before")->forceActiveFocus();
    QTest::keyClick(view_.get(), Qt::Key_Tab);
    EXPECT_TRUE(item("after")->hasActiveFocus()) << "Tab skips the disabled button";
    EXPECT_TRUE(mw_.calls(QStringLiteral("on_save_log")).empty());

    // The first line enables the button already shown.
    set_log(QStringLiteral("Opened sticker.png"));
    // The button must be updated in place: `face` and `a11y` were fetched while it was disabled
    // and are used again below.
    EXPECT_EQ(item("open_log_file_button"), button);
    EXPECT_DOUBLE_EQ(button->opacity(), 1.0);
    EXPECT_EQ(label(), "#ffeceef3");
    set_dark(false);
    EXPECT_EQ(label(), "#ff15171c");
    EXPECT_FALSE(a11y->state().disabled);
    EXPECT_EQ(a11y->role(), QAccessible::Button);
    EXPECT_EQ(a11y->text(QAccessible::Name), QStringLiteral("Open log file"));

    // Pointer over it, then pressed: the control hover and press faces, then one call.
    auto face_colour = [&] { return argb(face->property("color").value<QColor>()); };
    EXPECT_EQ(face_colour(), "#00000000");
    const QPoint on_button = button->mapToScene({20, 13}).toPoint();
    QTest::mouseMove(view_.get(), on_button);
    settle();
    EXPECT_EQ(face_colour(), "#ffeceef2");
    QTest::mousePress(view_.get(), Qt::LeftButton, {}, on_button);
    settle();
    EXPECT_EQ(face_colour(), "#ffe2e5eb");
    QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, on_button);
    EXPECT_EQ(mw_.calls(QStringLiteral("on_save_log")).size(), 1u);
    EXPECT_FALSE(button->property("focused").toBool()) << "a click takes no focus";
    a11y->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(mw_.calls(QStringLiteral("on_save_log")).size(), 2u);

    item("before")->forceActiveFocus();
    QTest::keyClick(view_.get(), Qt::Key_Tab);
    ASSERT_TRUE(button->property("focused").toBool());
    EXPECT_EQ(argb(button->property("ring_colour").value<QColor>()), "#ff5466ee");
    // `calls` is the number of on_save_log calls one stroke must cause: Shift makes no difference
    // to Return, while Ctrl or Alt stops both keys.
    struct Key { int key; Qt::KeyboardModifiers mods; int calls; };
    const Key keys[] = {{Qt::Key_Return, {}, 1}, {Qt::Key_Space, {}, 1}, {Qt::Key_Return, Qt::ShiftModifier, 1},
                        {Qt::Key_Return, Qt::ControlModifier, 0}, {Qt::Key_Return, Qt::AltModifier, 0},
                        {Qt::Key_Space, Qt::ControlModifier, 0}, {Qt::Key_Space, Qt::AltModifier, 0}};
    for (const auto& k : keys) {
        // Drops the calls recorded so far, so each row counts its own stroke.
        mw_.clear();
        QTest::keyClick(view_.get(), Qt::Key(k.key), k.mods);
        EXPECT_EQ(int(mw_.calls(QStringLiteral("on_save_log")).size()), k.calls) << k.key << " " << int(k.mods);
    }
}

TEST_F(TextViewsTest, OpenLogFileNeverSqueezesItsLabel)
{
    ASSERT_TRUE(load_with(button_row));
    QQuickItem* root = item("OpenLogFileButton");
    QQuickItem* button = item("open_log_file_button");
    const double content = button->property("row_preferred_width").toDouble();
    EXPECT_GT(content, 32);
    EXPECT_DOUBLE_EQ(button->width(), content) << "a 10 px cell still gets the content width";
    // Layout.minimumWidth is an attached property, which property() cannot read, so it is
    // evaluated as QML in the item's own context.
    QQmlExpression minimum(qmlContext(root), root, QStringLiteral("Layout.minimumWidth"));
    EXPECT_DOUBLE_EQ(minimum.evaluate().toDouble(), content);
    EXPECT_DOUBLE_EQ(button->y(), 6);
    EXPECT_DOUBLE_EQ(button->height(), 26);
    root->setWidth(300);
    EXPECT_DOUBLE_EQ(button->width(), 300);
    // Spare width is split evenly around the content: with a content width of 100, 200 px are
    // spare and the cell starts at 12 + 100 = 112.
    EXPECT_DOUBLE_EQ(find_item(button, "label_cell")->x(), 12 + (300 - content) / 2);
}

} // namespace
} // namespace kl::ui::test
