// The Advanced view's output bar components against a stand-in main window that records
// its callbacks: the enabled rule of the zoom and output buttons, the zoom readout,
// Fit, the export format menu (one at a time, each row its callback), the notice
// bar's Dismiss and height, and the swatch grid's rows.
#include "export_test_support.h"

#include <output_rules.h>

#include <QQuickItem>

namespace kl::ui::test {
namespace {

// Drives the output bar components in a QML scene and compares what they do with a plain QObject,
// "mw", whose functions only append a name to its calls list. A test sets properties on mw, acts
// by mouse, key or accessible press, then reads back the list, the properties or the item
// geometry. Since the list keeps growing, it has to be cleared before an action whose calls are
// counted. Zoom and pan are ordinary properties here, so Fit shows up as changed values and not as
// a recorded call.
const char* const kBarScene = R"(
import Kestraline.Export
Item {
    width: 1100; height: 400
    QtObject {
        id: mw
        objectName: "mw"
        property bool result_ready: true
        property int preview_mode: 0
        property real view_zoom: 1
        property real view_pan_x: 10
        property real view_pan_y: -4
        property string document_notice: ""
        property var calls: []
        function record(what) { calls = calls.concat([what]) }
        function zoom_view(factor) { record("zoom " + factor) }
        function invoke_on_save_prepared_design() { record("save") }
        function invoke_on_send_to_hot_folder() { record("send") }
        function invoke_on_save_prepared_design_as() { record("open") }
        function invoke_on_reveal_saved_file() { record("reveal") }
        function invoke_on_export_svg() { record("svg") }
        function invoke_on_export_pdf() { record("pdf") }
        function invoke_on_export_eps() { record("eps") }
        function invoke_on_export_png() { record("png") }
    }
    QtObject { id: advanced; signal export_menu_requested() }
    OutputZoomGroup { objectName: "zoom"; main_window: mw }
    OutputButtons { objectName: "buttons"; x: 400; main_window: mw; view: advanced }
    OutputNoticeBar { objectName: "notice"; y: 100; width: 700; main_window: mw }
    ColourSwatchGrid { objectName: "grid"; y: 250; width: 291; colours: grid_colours }
    property var grid_colours: []
}
)";

class OutputBarTest : public ExportTest {
protected:
    // The base set-up registers the module, so it must run before load() compiles a scene that
    // imports it. A failed ASSERT here makes GoogleTest skip the test body, so the tests can use
    // mw_ without checking it.
    void SetUp() override
    {
        ExportTest::SetUp();
        ASSERT_TRUE(load(QString::fromUtf8(kBarScene), 1100, 400));
        mw_ = root_->findChild<QObject*>(QStringLiteral("mw"));
        ASSERT_TRUE(mw_);
        relayout();
    }
    // The name must be one the scene declares: for another name QObject::setProperty creates a
    // dynamic property that no binding follows. The wait lets layout settle before geometry is
    // read or a click is aimed.
    void set(const char* name, const QVariant& value)
    {
        mw_->setProperty(name, value);
        relayout();
    }
    QStringList calls() const { return mw_->property("calls").toStringList(); }
    void clear_calls() { mw_->setProperty("calls", QVariantList{}); }
    QQuickItem* button(const char* name) const { return find(QString::fromLatin1(name)); }
    // Searches from the window's content item, not from the scene root, so a card placed outside
    // the root is found too. Hidden cards are skipped, so the count is of menus that show.
    QList<QQuickItem*> menus() const
    {
        QList<QQuickItem*> open;
        for (QQuickItem* item : find_items(view_->contentItem(), QStringLiteral("export_menu_card")))
            if (item->isVisible())
                open.append(item);
        return open;
    }
    QObject* mw_ = nullptr;
};

TEST_F(OutputBarTest, ButtonsFollowTheResultAndThePreviewMode)
{
    struct Case {
        bool result;
        int mode;
    };
    const struct {
        const char* name;
        bool zoom; // enabled by the preview mode, else by the result
        // Null for Fit, which writes properties and records nothing; for it this test checks only
        // the enabled state.
        const char* call;
    } buttons[] = {{"output_zoom_out_button", true, "zoom 0.8"},
                   {"output_zoom_in_button", true, "zoom 1.25"},
                   {"output_fit_button", true, nullptr},
                   {"output_save_svg_button", false, "save"},
                   {"output_print_and_cut_button", false, "send"},
                   {"output_open_button", false, "open"}};
    // The pairs separate the two rules: with {false, 0} only the zoom buttons are enabled, with
    // {true, 3} only the output buttons. Mode 2 shows that a mode other than 0 does not disable
    // zoom by itself.
    for (const Case c : {Case{true, 0}, Case{false, 0}, Case{true, 3}, Case{false, 3}, Case{true, 2}}) {
        set("result_ready", c.result);
        set("preview_mode", c.mode);
        for (const auto& b : buttons) {
            SCOPED_TRACE(testing::Message() << b.name << " result " << c.result << " mode " << c.mode);
            QQuickItem* item = button(b.name);
            const bool enabled = b.zoom ? c.mode != 3 : c.result;
            EXPECT_EQ(item->isEnabled(), enabled);
            EXPECT_EQ(accessible(item)->state().disabled, !enabled);
            clear_calls();
            click(item);
            // The press goes through the accessible interface even when the button is disabled, so
            // a disabled button has to ignore this way in as well as the mouse.
            accessible(item)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            if (b.call) {
                // One entry comes from the click and one from the accessible press, so an enabled
                // Save gives "save", "save" and a disabled one an empty list.
                EXPECT_EQ(calls(), enabled ? (QStringList{b.call, b.call}) : QStringList{});
            }
        }
        // Save SVG is the accent button only while there is a result.
        EXPECT_EQ(button("output_save_svg_button")->property("variant").toString(),
                  c.result ? "primary" : "secondary");
        EXPECT_DOUBLE_EQ(find(QStringLiteral("zoom_group_box"))->opacity(), c.mode == 3 ? 0.4 : 1.0);
        // Open output folder always works.
        clear_calls();
        click(button("output_open_folder_button"));
        EXPECT_EQ(calls(), QStringList{"reveal"});
    }
}

TEST_F(OutputBarTest, KeysActivateWithoutCtrlOrAlt)
{
    // The scene starts with result_ready true, so the button is enabled and an empty list below
    // can come only from the key or its modifiers.
    QQuickItem* save = button("output_save_svg_button");
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool activates;
    } keys[] = {{Qt::Key_Return, {}, true},
                {Qt::Key_Space, Qt::ShiftModifier, true},
                {Qt::Key_Return, Qt::ControlModifier, false},
                {Qt::Key_Space, Qt::AltModifier, false},
                {Qt::Key_A, {}, false}};
    for (const auto& k : keys) {
        clear_calls();
        press_key(save, k.key, k.modifiers);
        EXPECT_EQ(calls(), k.activates ? QStringList{"save"} : QStringList{}) << k.key << " " << k.modifiers;
    }
}

TEST_F(OutputBarTest, FitResetsZoomAndPansAndTheReadoutRounds)
{
    set("view_zoom", 2.5);
    click(button("output_fit_button"));
    // The scene starts with pan 10 and -4 and the zoom was just set to 2.5, so these three values
    // prove that Fit wrote them.
    EXPECT_DOUBLE_EQ(mw_->property("view_zoom").toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(mw_->property("view_pan_x").toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(mw_->property("view_pan_y").toDouble(), 0.0);
    const struct {
        double zoom;
        const char* text;
    } readouts[] = {{1.0, "100%"}, {0.125, "13%"}, {1.25, "125%"}, {0.1, "10%"}, {64.0, "6400%"}, {0.512, "51%"}};
    // Checks the C++ function and the text on screen against the same string, so the two cannot
    // drift apart. Halves round up: 0.125 is 12.5 percent and reads 13%, while 0.512 is 51.2 and
    // reads 51%.
    for (const auto& r : readouts) {
        EXPECT_EQ(zoom_percent_text(r.zoom), QString::fromLatin1(r.text));
        set("view_zoom", r.zoom);
        EXPECT_EQ(find(QStringLiteral("output_zoom_readout"))->property("text").toString(), r.text);
    }
}

TEST_F(OutputBarTest, ExportMenuOpensOnceUnderTheButtonAndEachRowCallsItsFormat)
{
    QQuickItem* export_button = button("output_export_button");
    const struct {
        int row;
        const char* call;
    } rows[] = {{0, "svg"}, {1, "pdf"}, {2, "eps"}, {3, "png"}};
    for (const auto& r : rows) {
        clear_calls();
        click(export_button);
        relayout();
        // Opening again while open replaces the menu instead of stacking one.
        press_key(export_button, Qt::Key_Return);
        relayout();
        // Must stop the test on failure, because front() on an empty list is undefined.
        ASSERT_EQ(menus().size(), 1);
        QQuickItem* card = menus().front();
        const QPointF at = card->mapToItem(find(QStringLiteral("output_export_cell")), QPointF(0, 0));
        // In the cell's coordinates the 236 px wide card ends at x = button width, so the right
        // edges line up when the button starts at the cell's left; a 100 px button would put the
        // card at -136.
        EXPECT_EQ(at, QPointF(export_button->width() - 236, 50));
        EXPECT_EQ(card->width(), 236);
        EXPECT_EQ(card->height(), 191);
        QQuickItem* row = find_item(view_->contentItem(), QStringLiteral("export_format_row_%1").arg(r.row));
        ASSERT_TRUE(row);
        // The first three rows are 45 px apart, at 5, 50 and 95. The fourth sits at 142 instead of
        // 140, so it has 2 px more above it.
        EXPECT_EQ(row->mapToItem(card, QPointF(0, 0)), QPointF(5, r.row < 3 ? 5 + 45 * r.row : 142));
        click(row);
        relayout();
        EXPECT_EQ(calls(), QStringList{r.call});
        EXPECT_TRUE(menus().isEmpty());
    }
    // A click outside closes it and calls nothing.
    click(export_button);
    relayout();
    // Without this the list would still hold "png" from the last row of the loop, and the check
    // for no calls would fail.
    clear_calls();
    // The point is near the bottom left of the 400 px high scene, where the swatch grid has no
    // height because its colour list is empty, so the click reaches no control.
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, QPoint(5, 380));
    relayout();
    EXPECT_TRUE(menus().isEmpty());
    EXPECT_TRUE(calls().isEmpty());
}

TEST_F(OutputBarTest, DismissEmptiesTheNoticeAndTheBoxFitsTheText)
{
    set("document_notice", QStringLiteral("This file has its own bleed."));
    QQuickItem* bar = find(QStringLiteral("notice"));
    QQuickItem* box = find(QStringLiteral("notice_box"));
    EXPECT_EQ(box->x(), 18);
    EXPECT_EQ(box->width(), 700 - 36);
    // Measured rather than written as a number, since the text height depends on the font; the
    // longer notice is compared with it.
    const qreal one_line = box->height();
    EXPECT_GE(one_line, 52);
    EXPECT_EQ(bar->implicitHeight(), one_line + 10);
    set("document_notice", QString(QStringLiteral("A long notice that wraps over several lines. ")).repeated(6));
    EXPECT_GT(box->height(), one_line);
    QQuickItem* dismiss = button("notice_dismiss_button");
    // Centres a 32 px high button between paddings of 10 px: a 52 px box gives y = 10, a 92 px box
    // gives 30.
    EXPECT_EQ(dismiss->y(), 10 + (box->height() - 20 - 32) / 2);
    click(dismiss);
    EXPECT_EQ(mw_->property("document_notice").toString(), QString());
    set("document_notice", QStringLiteral(" "));
    // The notice was just set to a single space, so it is not empty and an unwanted dismissal by
    // Ctrl+Return would be seen.
    press_key(dismiss, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(mw_->property("document_notice").toString(), QStringLiteral(" "));
    press_key(dismiss, Qt::Key_Space);
    EXPECT_EQ(mw_->property("document_notice").toString(), QString());
}

// The height is 25 px for each started row of eleven: 11 colours give 25, 12 give 50, 23 give 75,
// and an empty list gives 0.
TEST_F(OutputBarTest, SwatchGridRowsOfEleven)
{
    const struct {
        int count;
        int height;
    } cases[] = {{0, 0}, {1, 25}, {11, 25}, {12, 50}, {22, 50}, {23, 75}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(swatch_grid_height(c.count), c.height);
        QVariantList colours;
        for (int i = 0; i < c.count; ++i)
            colours.append(i % 2 ? QStringLiteral("#ffffffff") : QStringLiteral("#ff000000"));
        // The grid's colours are bound to this root property, so assigning a whole new list
        // rebuilds the swatches.
        root_->setProperty("grid_colours", colours);
        relayout();
        EXPECT_EQ(find(QStringLiteral("grid"))->height(), c.height);
        const QList<QQuickItem*> swatches = find_items(find(QStringLiteral("grid")), QStringLiteral("colour_swatch"));
        // Guards the indexing below, which needs at least twelve swatches.
        ASSERT_EQ(swatches.size(), c.count);
        if (c.count >= 12) {
            // The eleventh swatch ends at 280, inside the 291 px width. The twelfth starts the
            // second row, 25 px down, which leaves 5 px between 20 px swatches.
            EXPECT_EQ(swatches[10]->position(), QPointF(260, 0));
            EXPECT_EQ(swatches[11]->position(), QPointF(0, 25));
            EXPECT_EQ(swatches[11]->size(), QSizeF(20, 20));
        }
    }
}

} // namespace
} // namespace kl::ui::test
