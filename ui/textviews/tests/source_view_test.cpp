// The SVG source view over a recording main window: which text it shows and in
// which colour, where its parts sit, what it exposes, and that it takes no focus.
#include "qml_harness.h"

#include <main_window/recording_main_window.h>
#include <text_chunks.h>
#include <textviews_module.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QQmlContext>
#include <QQmlExpression>
#include <QTest>

namespace kl::ui::test {
namespace {

// Scenes are bound to mw_, so a test drives the view by setting the SVG text, the size text and
// the ready flag there, before or after load_view, and reads the parts back by object name.
class SourceViewTest : public QmlTest {
protected:
    void SetUp() override
    {
        kl::ui::register_textviews_module();
        QmlTest::SetUp();
    }
    // The view at `w` x `h` inside a 600 x 400 window, bound to mw_.
    QQuickItem* load_view(double w = 520, double h = 300)
    {
        QQuickItem* root = load(QStringLiteral("import Kestraline.TextViews\n"
                                               "Item { property alias view: v\n"
                                               "  SvgSourceView { id: v; x: 10; y: 10; width: %1; height: %2 } }")
                                    .arg(w)
                                    .arg(h),
                                600, 400);
        // The main window goes straight to the view once the scene exists, so the view is first
        // built without one. A failed load skips the lookup and returns null, which callers assert
        // on.
        if (root)
            find("SvgSourceView")->setProperty("main_window", QVariant::fromValue<QObject*>(&mw_));
        return root;
    }
    QQuickItem* item(const char* name) const { return find(QString::fromLatin1(name)); }
    std::string colour_of(const char* name) const
    {
        return argb(item(name)->property("color").value<QColor>());
    }
    QString text_of(const char* name) const { return item(name)->property("text").toString(); }
    // A layout constraint the view reports, read as its layout reads it.
    static double layout(QQuickItem* item, const char* field)
    {
        // Layout values are attached properties that property() cannot reach, hence the expression
        // in the item's own context.
        QQmlExpression e(qmlContext(item), item, QStringLiteral("Layout.") + QLatin1String(field));
        return e.evaluate().toDouble();
    }

    kl::RecordingMainWindow mw_;
};

TEST_F(SourceViewTest, ShowsTheSvgOnlyWhileAResultIsReadyInTheRightColour)
{
    ASSERT_TRUE(load_view());
    // `size` is what the main window reports and must appear unchanged; `shown` is the expected
    // run text, `dark` and `light` its expected colour in those themes.
    struct Case {
        const char* name; bool ready; const char* svg; const char* size;
        const char* shown; const char* dark; const char* light;
    };
    // One view lives through all rows, so their order matters: the last row checks the way back
    // from a result to the placeholder. Text and colour depend on readiness, not on the text being
    // empty: a ready empty result shows nothing, in the source colour.
    const Case cases[] = {
        {"before the first trace", false, "", "\u2014", "No traced SVG yet.", "#ff6d7383", "#ff7a8091"},
        {"a stale text is not shown", false, "<svg/>", "\u2014", "No traced SVG yet.", "#ff6d7383", "#ff7a8091"},
        {"ready but empty", true, "", "0 B", "", "#ffc9cede", "#ff3a3f4c"},
        {"ready", true, "<svg width=\"10\"/>", "17 B", "<svg width=\"10\"/>", "#ffc9cede", "#ff3a3f4c"},
        {"cleared again", false, "", "\u2014", "No traced SVG yet.", "#ff6d7383", "#ff7a8091"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mw_.set_output_svg_text(QString::fromUtf8(c.svg));
        mw_.set_result_stats_5(QString::fromUtf8(c.size));
        mw_.set_result_ready(c.ready);
        EXPECT_EQ(text_of("source_run_text"), QString::fromUtf8(c.shown));
        EXPECT_EQ(text_of("source_size"), QString::fromUtf8(c.size));
        set_dark(true);
        EXPECT_EQ(colour_of("source_run_text"), c.dark);
        set_dark(false);
        EXPECT_EQ(colour_of("source_run_text"), c.light);
    }
}

TEST_F(SourceViewTest, FrameHeaderAndTextSitWhereTheLayoutPutsThem)
{
    ASSERT_TRUE(load_view(520, 300));
    mw_.set_result_stats_5(QStringLiteral("12.4 KB"));
    QQuickItem* view = item("SvgSourceView");
    QQuickItem* title = item("source_title");
    QQuickItem* size = item("source_size");
    EXPECT_DOUBLE_EQ(title->x(), 16);
    EXPECT_DOUBLE_EQ(title->height(), 46);
    EXPECT_DOUBLE_EQ(size->x() + size->width(), 520 - 16);
    // 16 px of padding on either side leave 488; a size text 60 px wide would leave the title 428.
    EXPECT_DOUBLE_EQ(title->width(), 520 - 32 - size->width()) << "the title takes the rest";
    EXPECT_DOUBLE_EQ(item("source_separator")->y(), 45);
    QQuickItem* scroll = item("source_scroll");
    EXPECT_DOUBLE_EQ(scroll->y(), 46);
    EXPECT_DOUBLE_EQ(scroll->height(), 300 - 46);
    QQuickItem* text = item("source_run_text");
    EXPECT_DOUBLE_EQ(text->x(), 16);
    // The 16 px above the text lie inside the run's own item, so they are measured from the run
    // and scroll away with it.
    EXPECT_DOUBLE_EQ(text->mapToItem(item("source_run"), QPointF()).y(), 16);
    EXPECT_DOUBLE_EQ(text->width(), 520 - 32);
    QQuickItem* flick = item("source_flick");
    EXPECT_DOUBLE_EQ(flick->property("contentHeight").toDouble(), text->height() + 32);
    EXPECT_DOUBLE_EQ(flick->property("contentWidth").toDouble(), flick->width()) << "never scrolls sideways";

    // A long line wraps at the text's width; the content stays as wide as the view.
    mw_.set_output_svg_text(QStringLiteral("<path d=\"") + QStringLiteral("M 10 10 L 20 20 ").repeated(200)
                            + QStringLiteral("\"/>"));
    mw_.set_result_ready(true);
    // Looked up again because a new text can replace the run's item and leave the old pointer
    // dangling.
    text = item("source_run_text");
    EXPECT_GT(text->property("lineCount").toInt(), 5);
    EXPECT_DOUBLE_EQ(flick->property("contentWidth").toDouble(), flick->width());
    EXPECT_LE(text->property("contentWidth").toDouble(), text->width() + 0.5);

    // Constraints: at least the header's texts and paddings, 96 high.
    EXPECT_DOUBLE_EQ(layout(view, "minimumWidth"),
                     std::ceil(title->implicitWidth()) + std::ceil(size->implicitWidth()) + 32);
    EXPECT_DOUBLE_EQ(layout(view, "minimumHeight"), 96);
    EXPECT_DOUBLE_EQ(layout(view, "preferredHeight"), 96);

    // An empty size text takes no width: the title reaches the right padding.
    mw_.set_result_stats_5(QString());
    EXPECT_DOUBLE_EQ(size->width(), 0);
    EXPECT_DOUBLE_EQ(title->width(), 520 - 32);
}

TEST_F(SourceViewTest, NarrowFrameKeepsA50PixelContentArea)
{
    ASSERT_TRUE(load_view(30, 200));
    // The frame is 30 px wide but its content is laid out at 50, of which 32 px are padding,
    // leaving 18 for the text. The rest hangs over the edge, so clipping must stay on.
    EXPECT_DOUBLE_EQ(item("source_scroll")->width(), 50);
    EXPECT_DOUBLE_EQ(item("source_run_text")->width(), 18);
    EXPECT_TRUE(item("source_clip")->clip()) << "cut off at the frame";
}

TEST_F(SourceViewTest, FrameColoursFollowTheTheme)
{
    ASSERT_TRUE(load_view(520, 300));
    struct Case { bool dark; const char* fill; const char* border; const char* title; const char* size; };
    const Case cases[] = {{true, "#ff101115", "#ff23262e", "#ffa7adbb", "#ff6d7383"},
                          {false, "#ffe9ebf0", "#ffdde0e7", "#ff4b5162", "#ff7a8091"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dark);
        set_dark(c.dark);
        // The view sits at 10, 10 in the window, so both offsets are added to reach window
        // coordinates. The point 260, 200 is well below the one placeholder line and hits the bare
        // fill.
        EXPECT_EQ(argb(pixel(10 + 260, 10 + 200)), c.fill);
        EXPECT_EQ(argb(pixel(10 + 260, 10 + 45)), c.border) << "the separator";
        EXPECT_EQ(argb(pixel(10, 10 + 150)), c.border) << "the frame's left edge";
        EXPECT_EQ(colour_of("source_title"), c.title);
        EXPECT_EQ(colour_of("source_size"), c.size);
    }
}

TEST_F(SourceViewTest, ExposesThreeTextsAndTakesNoFocus)
{
    ASSERT_TRUE(load_view());
    mw_.set_result_stats_5(QStringLiteral("2.0 KB"));
    struct Case { const char* item; QString name; };
    // The third text is exposed by the scroll area, not by the run items, which exist just for the
    // part near the view.
    const Case cases[] = {{"source_title", QStringLiteral("SVG source")},
                          {"source_size", QStringLiteral("2.0 KB")},
                          {"source_flick", QStringLiteral("No traced SVG yet.")}};
    for (const auto& c : cases) {
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(item(c.item));
        ASSERT_TRUE(a11y) << c.item;
        EXPECT_EQ(a11y->role(), QAccessible::StaticText) << c.item;
        EXPECT_EQ(a11y->text(QAccessible::Name), c.name) << c.item;
        const QStringList actions = a11y->actionInterface() ? a11y->actionInterface()->actionNames() : QStringList();
        EXPECT_FALSE(actions.contains(QAccessibleActionInterface::pressAction())) << c.item;
    }
    mw_.set_output_svg_text(QStringLiteral("<svg/>"));
    mw_.set_result_ready(true);
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, item("source_run_text")->mapToScene({20, 8}).toPoint());
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(view_.get(), Qt::Key_Tab);
    // With no focus item the loop does not run and the check holds; otherwise the walk up the
    // parents catches focus on the view or on anything inside it.
    QQuickItem* focus = view_->activeFocusItem();
    for (QQuickItem* p = focus; p; p = p->parentItem())
        EXPECT_NE(p, item("SvgSourceView")) << "focus went into the view";
}

// A large design: the text is laid out in runs, only those near the view exist,
// and together the runs are the text.
TEST_F(SourceViewTest, LargeTextIsLaidOutOnlyWhereItIsSeen)
{
    QString svg;
    for (int i = 0; i < 20000; ++i)
        svg += QStringLiteral("<path fill=\"#e62828\" d=\"M%1 2 L18 3 L3 23 Z\"/>\n").arg(i);
    // The text is in place before the view is made, so the items counted below come from its first
    // layout and not from scrolling or a change of text.
    mw_.set_output_svg_text(svg);
    mw_.set_result_ready(true);
    ASSERT_TRUE(load_view(520, 300));
    const QList<QQuickItem*> made = find_items(item("source_flick"), QStringLiteral("source_run"));
    EXPECT_GE(made.size(), 1);
    EXPECT_LT(made.size(), 10) << "of " << item("source_flick")->property("count").toInt() << " runs";
    // The text ends in a line feed, so line_runs closes with an empty run: at 200 lines a run,
    // 20000 feeds end 100 runs and the rest makes 101.
    EXPECT_EQ(item("source_flick")->property("count").toInt(), 101);
    EXPECT_TRUE(item("source_run_text")->property("text").toString().startsWith(QStringLiteral("<path fill")));
}

TEST(TextRunsTest, RunsOfWholeLinesThatJoinBackToTheText)
{
    using textviews::line_runs;
    struct Case { const char* text; int per_run; QStringList runs; };
    // In the row with a, b and a closing feed, the second feed ends the first run and `start` then
    // equals the text size, so mid gives the empty run that keeps the final feed when joined.
    const Case cases[] = {
        {"", 2, {""}},
        {"one", 2, {"one"}},
        {"a\nb", 2, {"a\nb"}},
        {"a\nb\nc", 2, {"a\nb", "c"}},
        {"a\nb\n", 2, {"a\nb", ""}},
        {"\n\n\n", 1, {"", "", "", ""}},
        {"a\nb", 0, {"a", "b"}}, // at least one line a run
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const QStringList runs = line_runs(text, c.per_run);
        EXPECT_EQ(runs, c.runs) << c.text;
        // The invariant behind the runs: no feed is lost or added, whatever the run length.
        EXPECT_EQ(runs.join(QLatin1Char('\n')), text) << c.text;
    }
}

TEST_F(SourceViewTest, NewViewStartsAtTheTopAndAThemeSwitchKeepsThePosition)
{
    mw_.set_output_svg_text(QStringLiteral("<path d=\"M0 0\"/>\n").repeated(400));
    mw_.set_result_ready(true);
    ASSERT_TRUE(load_view(520, 300));
    QQuickItem* flick = item("source_flick");
    EXPECT_DOUBLE_EQ(flick->property("contentY").toDouble(), 0);
    // The scroll area is 254 px high, so content above 1000 px makes 500 a reachable position and
    // not one past the end.
    ASSERT_GT(flick->property("contentHeight").toDouble(), 1000);
    flick->setProperty("contentY", 500);
    set_dark(false);
    EXPECT_DOUBLE_EQ(flick->property("contentY").toDouble(), 500);
    // A new result replaces the text in place; the view sets no position of its own.
    mw_.set_output_svg_text(QStringLiteral("<path d=\"M1 1\"/>\n").repeated(400));
    // Both texts have 400 lines of equal length, so the content height gives no reason to move the
    // view and 500 stays in range.
    EXPECT_DOUBLE_EQ(flick->property("contentY").toDouble(), 500);
}

} // namespace
} // namespace kl::ui::test
