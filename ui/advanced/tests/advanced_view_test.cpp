// The Advanced view in the main window: which elements exist in which state, the
// Retrace availability, the centre row and main area geometry, the diagnostics
// panel, and what survives a visit to the Wizard.
#include "advanced_test_support.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlProperty>
#include <QQuickWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kl::ui::test {
namespace {

using Setup = std::function<void(RecordingMainWindow&)>;

// The helpers read through view() without a check, so they may be called only while the Advanced
// view exists; in Wizard mode view() is null.
class AdvancedViewTest : public AdvancedTest {
protected:
    // A property the view does not have reads as an invalid QVariant and so as false. A misspelt
    // name would therefore pass where false is expected, and is noticed only by a case that
    // expects it to be true.
    bool flag(const char* name) const { return view()->property(name).toBool(); }
    double number(QQuickItem* item, const char* name) const { return item->property(name).toDouble(); }
    // An item's rectangle in the view's coordinates.
    QRectF rect_of(const QString& name) const
    {
        QQuickItem* item = view_->item(name);
        // A missing item gives a null rectangle, so the caller's geometry checks compare against
        // zeros instead of dereferencing null.
        if (!item)
            return {};
        // The items sit at different depths, and their own x and y count from their parents.
        // Mapping the origin into the view makes all rectangles comparable; the size is taken as
        // it is.
        return QRectF(item->mapToItem(view(), QPointF(0, 0)), QSizeF(item->width(), item->height()));
    }
};

// One row of the condition table. Only the names in `watched` are looked up, so `present` has to
// be a subset of it: a name listed in `present` alone would never be checked.
struct ConditionCase {
    const char* what;
    // Runs on a new window that is already out of Wizard mode, so it states only what differs from
    // the starting values.
    Setup setup;
    // Conditions expected true; every other one in `watched` is expected false.
    std::vector<std::string> present;
    std::vector<std::string> watched;
};

// Each of these lists is the full group that related cases watch, so a case fails not only when an
// expected row is missing but also when another row of the group appears uninvited.
const std::vector<std::string> kSource = {"show_drop_zone", "show_loaded_image_actions"};
const std::vector<std::string> kTracing = {
    "show_vector_reset_all", "show_vector_artwork_note", "show_shape_mode_hint",
    "show_edit_as_vector_section", "show_edit_as_vector_hint", "show_vector_editing_banner"};
const std::vector<std::string> kBackground = {
    "show_background_note", "show_selection_panel", "show_selection_reset", "show_smart_select_entry",
    "show_selection_hint", "show_smart_select_panel", "show_use_original_pixels",
    "show_original_pixels_hint"};
const std::vector<std::string> kCut = {
    "show_no_cut_hint", "show_use_file_cut_lines", "show_file_cut_lines_hint",
    "show_cut_spot_colour_hint", "show_cut_line_follows_label", "show_cut_line_follows_choice",
    "show_join_distance_row", "show_cut_line_follows_hint", "show_include_holes", "show_trim_artwork",
    "show_trim_artwork_note", "show_bleed_option", "show_bleed_help", "show_cut_options_hint",
    "show_cut_line_edit_bar", "show_line_editor", "show_line_editor_hint"};
// The part of kCut that both cases with a new cut line have in common; each adds its own rows with
// plus().
const std::vector<std::string> kNewCutLine = {
    "show_cut_spot_colour_hint", "show_cut_line_follows_label", "show_cut_line_follows_choice",
    "show_cut_line_follows_hint", "show_include_holes", "show_bleed_option", "show_bleed_help",
    "show_cut_line_edit_bar"};
const std::vector<std::string> kInksAndResult = {"show_white_ink_scope", "show_gloss_scope",
                                                 "show_busy_indicator", "show_palette_strip",
                                                 "show_output_notice"};
const std::vector<std::string> kCentre = {"show_original_pane", "show_vector_pane", "show_svg_source",
                                          "show_log_view", "show_output_source"};

// Takes `a` by value, so that appending works on a copy and the shared list stays as it is for the
// other cases.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The main window as a fresh one holds it, but with the cut off and no hint of
// the cut-line editor, so that every cut row starts absent.
void quiet(RecordingMainWindow& w)
{
    // Only the hint is written here. The cases that want a cut set its type and switch it on
    // themselves after this call.
    w.set_cut_tool_hint(QString());
}

// Has to stay below the lists and plus(): it copies from them during static initialisation, which
// runs in order of definition within a source file.
const std::vector<ConditionCase> kConditionCases = {
    {"no document", [](RecordingMainWindow&) {}, {"show_drop_zone"}, kSource},
    {"a document", [](RecordingMainWindow& w) { w.set_document_open(true); },
     {"show_loaded_image_actions"}, kSource},
    {"raster trace", [](RecordingMainWindow&) {},
     {"show_vector_reset_all", "show_shape_mode_hint", "show_edit_as_vector_section",
      "show_edit_as_vector_hint"}, kTracing},
    {"opened vector artwork", [](RecordingMainWindow& w) { w.set_vector_mode(true); },
     {"show_vector_artwork_note"}, kTracing},
    {"trace edited as vector", [](RecordingMainWindow& w) { w.set_vector_mode(true); w.set_edit_as_vector(true); },
     {"show_vector_editing_banner"}, kTracing},
    {"background kept: its rows need Remove background",
     [](RecordingMainWindow& w) {
         // The note, the picked shape and the picks are all there, yet their three rows are not
         // expected. Together with the next case, which adds set_bg_remove(true), this shows that
         // the switch is what they wait for.
         w.set_bg_notice_text(QStringLiteral("No single background shape was found."));
         w.set_has_picked_shape(true);
         w.set_bg_has_picks(true);
     },
     {"show_smart_select_entry", "show_use_original_pixels"}, kBackground},
    {"background removed with a note, a pick and edits",
     [](RecordingMainWindow& w) {
         w.set_bg_remove(true);
         // The note is a single space and its row is still expected, so the condition must not
         // trim the text before testing it.
         w.set_bg_notice_text(QStringLiteral(" "));
         w.set_has_picked_shape(true);
         w.set_bg_has_picks(true);
     },
     {"show_background_note", "show_selection_panel", "show_selection_reset", "show_smart_select_entry",
      "show_use_original_pixels"}, kBackground},
    {"a Smart Select subject, original pixels",
     [](RecordingMainWindow& w) { w.set_smart_select_subject_set(true); w.set_pixel_output(true); },
     {"show_smart_select_entry", "show_selection_hint", "show_use_original_pixels", "show_original_pixels_hint"},
     kBackground},
    {"Smart Select running",
     [](RecordingMainWindow& w) { w.set_smart_select_active(true); w.set_smart_select_subject_set(true); },
     {"show_smart_select_panel", "show_use_original_pixels"}, kBackground},
    {"vector artwork hides the raster rows",
     [](RecordingMainWindow& w) { w.set_vector_mode(true); w.set_pixel_output(true); w.set_smart_select_subject_set(true); },
     {}, kBackground},
    {"no cut, nothing of the file's", quiet, {}, kCut},
    {"no cut, the file has cut lines",
     [](RecordingMainWindow& w) { quiet(w); w.set_file_cut_lines_found(true); },
     {"show_no_cut_hint"}, kCut},
    {"no cut, the file names cut spot colours",
     [](RecordingMainWindow& w) { quiet(w); w.set_other_spot_names_text(QStringLiteral("Thru-cut")); },
     {"show_no_cut_hint"}, kCut},
    {"no cut: the hint and editor rows stay absent",
     [](RecordingMainWindow& w) {
         // Apart from the tool hint, these properties are also set in the case with every option,
         // where the join distance, trim and editor rows do appear. What is left out here is the
         // cut type and switching the cut on.
         w.set_cut_note_text(QStringLiteral("hint"));
         w.set_cut_tool_hint(QStringLiteral("hint"));
         w.set_cut_editing(true);
         w.set_background_kept(true);
         w.set_cut_edits_text(QStringLiteral("Hand edits: 1 deleted"));
         w.set_cut_mode(1);
     },
     {}, kCut},
    {"a cut with the file's own lines in use",
     [](RecordingMainWindow& w) {
         quiet(w);
         w.set_cut_type(1);
         w.set_cut_enabled(true);
         w.set_file_cut_lines_found(true);
         // With the file's lines in use, none of the kNewCutLine rows may show although the cut is
         // on. The next case sets this to false: the choice itself stays, its hint goes and the
         // new-line rows come.
         w.set_use_file_cut_lines(true);
     },
     {"show_use_file_cut_lines", "show_file_cut_lines_hint"}, kCut},
    {"a new cut line around the artwork",
     [](RecordingMainWindow& w) {
         quiet(w);
         w.set_cut_type(2);
         w.set_cut_enabled(true);
         w.set_file_cut_lines_found(true);
         w.set_use_file_cut_lines(false);
     },
     plus(kNewCutLine, {"show_use_file_cut_lines"}), kCut},
    {"a new cut line with every option of its own",
     [](RecordingMainWindow& w) {
         // quiet() is not called here, so the cut tool hint stays as a new window holds it while
         // show_line_editor_hint is expected.
         w.set_cut_type(1);
         w.set_cut_enabled(true);
         w.set_cut_mode(1);
         w.set_background_kept(true);
         w.set_cut_note_text(QStringLiteral("Small shapes are joined."));
         w.set_cut_editing(true);
         w.set_cut_edits_text(QStringLiteral("Hand edits: 1 section straightened"));
     },
     plus(kNewCutLine, {"show_join_distance_row", "show_trim_artwork", "show_trim_artwork_note",
                        "show_cut_options_hint", "show_line_editor", "show_line_editor_hint"}),
     kCut},
    {"inks on, no shapes to scope",
     [](RecordingMainWindow& w) { w.set_ink_white(true); w.set_ink_gloss(true); }, {}, kInksAndResult},
    {"inks on with shapes, tracing, a palette and a notice",
     [](RecordingMainWindow& w) {
         // A scope row needs both its ink and available shapes. The case before has only the inks,
         // the case after only the shapes, and both expect nothing.
         w.set_ink_white(true);
         w.set_ink_gloss(true);
         w.set_ink_shapes_available(true);
         w.set_busy(true);
         w.set_palette(Rows::of_colours({Rgba{255, 0, 0, 255}}));
         w.set_document_notice(QStringLiteral("The file's fonts were replaced."));
     },
     kInksAndResult, kInksAndResult},
    {"only the scope availability", [](RecordingMainWindow& w) { w.set_ink_shapes_available(true); },
     {}, kInksAndResult},
    {"compare", [](RecordingMainWindow& w) { w.set_preview_mode(0); },
     {"show_original_pane", "show_vector_pane"}, kCentre},
    {"original", [](RecordingMainWindow& w) { w.set_preview_mode(1); }, {"show_original_pane"}, kCentre},
    {"vector", [](RecordingMainWindow& w) { w.set_preview_mode(2); }, {"show_vector_pane"}, kCentre},
    {"source", [](RecordingMainWindow& w) { w.set_preview_mode(3); }, {"show_svg_source"}, kCentre},
    {"a mode outside 0 to 3 shows nothing", [](RecordingMainWindow& w) { w.set_preview_mode(4); }, {}, kCentre},
    {"diagnostics open",
     [](RecordingMainWindow& w) { w.set_preview_mode(4); w.set_diagnostics_open(true); },
     {"show_log_view", "show_output_source"}, kCentre},
};

// Runs the whole table in one test. A failed EXPECT moves on to the next name, but a failed ASSERT
// ends the test and with it the remaining cases.
TEST_F(AdvancedViewTest, ConditionTable)
{
    for (const ConditionCase& c : kConditionCases) {
        SCOPED_TRACE(c.what);
        // A fresh window for every case, as the program has it at start.
        view_.reset();
        // The fixture has already made a window, and the previous case has changed it. The old
        // view is destroyed first, then its recording window is replaced, so no setting carries
        // over into the next case.
        mw_ = std::make_shared<RecordingMainWindow>();
        auto made = main_window_new(mw_);
        ASSERT_TRUE(made.has_value());
        view_ = *made;
        // Repeats what the fixture's SetUp did for the window that was just discarded.
        mw_->set_wizard_mode(false);
        c.setup(*mw_);
        settle();
        ASSERT_NE(view(), nullptr);
        for (const std::string& name : c.watched) {
            const bool expected = std::find(c.present.begin(), c.present.end(), name) != c.present.end();
            EXPECT_EQ(flag(name.c_str()), expected) << name;
        }
    }
}

// The table builds a new view for each case, so it cannot tell whether a condition is evaluated
// again later. Here one view stays alive while the window's values change under it.
TEST_F(AdvancedViewTest, ConditionsFollowChangesWhileTheViewLives)
{
    // Remove background off takes its three rows away at once.
    mw_->set_bg_remove(true);
    mw_->set_bg_notice_text(QStringLiteral("note"));
    mw_->set_has_picked_shape(true);
    mw_->set_bg_has_picks(true);
    settle();
    EXPECT_TRUE(flag("show_background_note") && flag("show_selection_panel") && flag("show_selection_reset"));
    // The note and the picks stay set, so the rows can only disappear because of the switch.
    mw_->set_bg_remove(false);
    settle();
    EXPECT_FALSE(flag("show_background_note") || flag("show_selection_panel") || flag("show_selection_reset"));

    // The offset's reset follows the offset alone, a millionth of a millimetre apart.
    struct Offset { float mm; bool shown; };
    // The values lie on both sides of 0.000001 with some margin, since that number has no exact
    // float: 0.0000005 counts as no offset and 0.0000011 as one, and the same holds below zero.
    for (const Offset o : {Offset{0.0f, false}, Offset{0.0000005f, false}, Offset{-0.0000005f, false},
                           Offset{0.0000011f, true}, Offset{-0.0000011f, true}, Offset{-5.0f, true}}) {
        mw_->set_cut_offset_mm(o.mm);
        settle();
        EXPECT_EQ(flag("show_cut_line_reset"), o.shown) << o.mm;
    }

    // The join distance needs the silhouette as well as a new cut line.
    mw_->set_cut_type(1);
    mw_->set_cut_enabled(true);
    mw_->set_cut_mode(0);
    settle();
    // Checked first to prove that the cut is on and a new line is in use; the missing join
    // distance row is then due to the mode alone.
    EXPECT_TRUE(flag("show_cut_line_follows_choice"));
    EXPECT_FALSE(flag("show_join_distance_row"));
    mw_->set_cut_mode(1);
    settle();
    EXPECT_TRUE(flag("show_join_distance_row"));
}

// The table spells out one rule: a document is open, no trace is running, and the content is
// either not vector or is being edited as vector. So document and vector without edit is
// unavailable, while edit without vector changes nothing.
TEST_F(AdvancedViewTest, RetraceAvailability)
{
    struct Case { bool document, busy, vector, edit, enabled; };
    const Case cases[] = {
        {false, false, false, false, false}, {false, false, true, true, false},
        {true, true, false, false, false},   {true, true, true, true, false},
        {true, false, false, false, true},   {true, false, false, true, true},
        {true, false, true, false, false},   {true, false, true, true, true},
    };
    // All four values are written in every round on the same window, so the order of the cases
    // does not matter.
    for (const Case& c : cases) {
        mw_->set_document_open(c.document);
        mw_->set_busy(c.busy);
        mw_->set_vector_mode(c.vector);
        mw_->set_edit_as_vector(c.edit);
        settle();
        EXPECT_EQ(flag("retrace_enabled"), c.enabled)
            << c.document << c.busy << c.vector << c.edit;
    }
    // Without a window (while the view is torn down) the button is unavailable.
    view()->setProperty("main_window", QVariant::fromValue<QObject*>(nullptr));
    // Comes last because the view has no window to follow afterwards. A missing window is not the
    // same as a missing document, which would show the drop zone.
    settle();
    EXPECT_FALSE(flag("retrace_enabled"));
    EXPECT_FALSE(flag("show_drop_zone"));
}

TEST_F(AdvancedViewTest, CentreRowPlacesThePanesOrTheSourceView)
{
    // 356 is the width of the sidebar; the rest of the view belongs to the main area.
    const double main_width = view()->width() - 356;
    ASSERT_GT(main_width, 600);
    // The fixed heights above and below the centre row come off the view's height, among them 56
    // for the action bar and 38 for the closed diagnostics panel.
    const double centre_height = view()->height() - 56 - 58 - 38;
    struct Case {
        int mode;
        std::vector<QString> present;
        std::vector<QString> absent;
    };
    const QString original = QStringLiteral("OriginalPreviewPane");
    const QString vector = QStringLiteral("VectorPreviewPane");
    const QString source = QStringLiteral("SvgSourceView");
    // Mode -1 covers the range below 0, as mode 4 does above 3 in the condition table: neither
    // places anything.
    const Case cases[] = {{0, {original, vector}, {source}},
                          {1, {original}, {vector, source}},
                          {2, {vector}, {original, source}},
                          {3, {source}, {original, vector}},
                          {-1, {}, {original, vector, source}}};
    // A traced result, so that the source view shows a text of its own width.
    mw_->set_result_ready(true);
    mw_->set_result_stats_5(QStringLiteral("460 B"));
    mw_->set_output_svg_text(QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" "
                                            "height=\"300\">\n<path fill=\"#dc1e28\" d=\"M0 0H200V300H0Z\"/>\n</svg>"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        mw_->set_preview_mode(c.mode);
        settle();
        for (const QString& name : c.absent)
            EXPECT_FALSE(exists(name)) << name.toStdString();
        // 36 is the 18 px margin on both sides and 12 the gap between two panes. In a main area of
        // 1000 px a single pane gets 964 and each of two gets 476, the second starting 488 px
        // after the first.
        const double share = c.present.size() == 2 ? (main_width - 36 - 12) / 2 : main_width - 36;
        double x = 356 + 18;
        // `present` must list the names from left to right, because x moves on by one pane and one
        // gap each round.
        for (const QString& name : c.present) {
            const QRectF r = rect_of(name);
            EXPECT_NEAR(r.x(), x, 0.01) << name.toStdString();
            EXPECT_NEAR(r.width(), share, 0.01) << name.toStdString();
            EXPECT_NEAR(r.y(), 56, 0.01) << name.toStdString();
            // The row starts right below the action bar, so the missing 12 px are free space under
            // the panes.
            EXPECT_NEAR(r.height(), centre_height - 12, 0.01) << name.toStdString();
            x += share + 12;
        }
    }
}

TEST_F(AdvancedViewTest, MainAreaRowsAndSidebarGeometry)
{
    const double height = view()->height();
    EXPECT_EQ(rect_of(QStringLiteral("sidebar")), QRectF(0, 0, 356, height));
    // The divider is the last pixel column inside the sidebar's 356 px and adds nothing to its
    // width.
    EXPECT_EQ(rect_of(QStringLiteral("sidebar_divider")), QRectF(355, 0, 1, height));
    EXPECT_EQ(rect_of(QStringLiteral("sidebar_scroll")), QRectF(0.5, 0, 355, height));
    EXPECT_EQ(rect_of(QStringLiteral("action_bar")).height(), 56);
    // The fixed cells of the action bar: 18 in, 10 apart.
    EXPECT_EQ(rect_of(QStringLiteral("preview_choice")), QRectF(356 + 18, 11, 300, 34));
    // 328 is the 18 px margin, the 300 px preview choice and the 10 px gap. Vertically, 11 above
    // and below a 34 px cell make up the bar's 56.
    EXPECT_EQ(rect_of(QStringLiteral("backdrop_choice")), QRectF(356 + 328, 11, 100, 34));

    const QRectF closed = rect_of(QStringLiteral("diagnostics_panel"));
    EXPECT_EQ(closed.height(), 38);
    EXPECT_EQ(closed.bottom(), height);
    EXPECT_EQ(rect_of(QStringLiteral("centre")).height(), height - 56 - 58 - 38);

    // Opening the panel takes 162 px from the centre row, in 160 ms.
    mw_->set_diagnostics_open(true);
    settle(60);
    // Read in mid-animation: the height must lie strictly between the closed 38 and the open 200,
    // so a panel that jumps fails one of the two checks.
    const double moving = rect_of(QStringLiteral("diagnostics_panel")).height();
    EXPECT_GT(moving, 38);
    EXPECT_LT(moving, 200);
    // Long enough for the rest of the animation, so the exact end values can be compared.
    settle(300);
    EXPECT_EQ(rect_of(QStringLiteral("diagnostics_panel")).height(), 200);
    EXPECT_EQ(rect_of(QStringLiteral("centre")).height(), height - 56 - 58 - 200);
    EXPECT_EQ(rect_of(QStringLiteral("diagnostics_panel")).bottom(), height);
    // The log fills the panel below the header, as wide as the main area.
    EXPECT_EQ(rect_of(QStringLiteral("output_source_cell")),
              QRectF(356, height - 200 + 38, view()->width() - 356, 200 - 38));

    // With the source view the centre row keeps at least 108 px.
    mw_->set_preview_mode(3);
    settle();
    // This reads the minimum the view declares, not the height the row currently has.
    EXPECT_EQ(view()->property("centre_minimum_height").toDouble(), 108);
}

TEST_F(AdvancedViewTest, DiagnosticsHeader)
{
    QQuickItem* subtitle = find(QStringLiteral("diagnostics_subtitle"));
    struct Count { int lines; const char* text; };
    // Only 1 takes the singular. Zero and a negative count both fall back to the descriptive text
    // instead of printing a number.
    for (const Count c : {Count{0, "Palette, timings and tracing parameters"}, Count{1, "1 line"},
                          Count{2, "2 lines"}, Count{-3, "Palette, timings and tracing parameters"}}) {
        mw_->set_log_line_count(c.lines);
        settle();
        EXPECT_EQ(subtitle->property("text").toString().toStdString(), c.text);
    }
    // The header's texts are read out as texts with their current text as label.
    for (const char* name : {"diagnostics_title", "diagnostics_subtitle"}) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(find(QString::fromLatin1(name)));
        ASSERT_NE(a, nullptr) << name;
        EXPECT_EQ(a->role(), QAccessible::StaticText) << name;
        EXPECT_EQ(a->text(QAccessible::Name), find(QString::fromLatin1(name))->property("text").toString()) << name;
    }
    QQuickItem* chevron = find(QStringLiteral("diagnostics_chevron"));
    // The glyph follows the state: E70E while the panel is closed, E70D while it is open.
    EXPECT_EQ(chevron->property("text").toString(), QString(QChar(0xE70E)));
    // The cell may be absent or merely invisible here. exists() is asked first, so find() runs
    // only for an item that is there.
    EXPECT_FALSE(exists(QStringLiteral("log_view_cell")) && find(QStringLiteral("log_view_cell"))->isVisible());

    // A click anywhere on the header flips the panel; the button and the log come with it.
    click(find(QStringLiteral("diagnostics_toggle")), QPointF(700, 19));
    // Outlasts the 160 ms animation, so the positions read below are final.
    settle(250);
    EXPECT_TRUE(mw_->get_diagnostics_open());
    EXPECT_EQ(chevron->property("text").toString(), QString(QChar(0xE70D)));
    EXPECT_TRUE(exists(QStringLiteral("LogTextView")));
    const QRectF button = rect_of(QStringLiteral("log_view_cell"));
    EXPECT_NEAR(button.right(), view()->width() - 12, 0.01);
    EXPECT_NEAR(rect_of(QStringLiteral("diagnostics_chevron")).x(), 356 + 18, 0.01);
    // The subtitle takes the width between the title and the button.
    const QRectF title = rect_of(QStringLiteral("diagnostics_title"));
    const QRectF sub = rect_of(QStringLiteral("diagnostics_subtitle"));
    // A gap of 9 px is kept on both sides: with the title ending at 500 and the button starting at
    // 900, the subtitle runs from 509 to 891.
    EXPECT_NEAR(sub.x(), title.right() + 9, 0.01);
    EXPECT_NEAR(sub.right() + 9, button.x(), 0.01);

    click(find(QStringLiteral("diagnostics_toggle")), QPointF(200, 19));
    settle(250);
    EXPECT_FALSE(mw_->get_diagnostics_open());
    // The log has to be gone from the view, not just hidden, once the panel is closed.
    EXPECT_FALSE(exists(QStringLiteral("LogTextView")));
}

TEST_F(AdvancedViewTest, ChoicesAreLinkedBothWaysAndSurviveTheWizard)
{
    // The window's values win when the view is made.
    mw_->set_wizard_mode(true);
    settle();
    // The values below are written while no Advanced view exists, so the new view has to pick them
    // up on creation. One that pushed its own starting values into the window instead would fail
    // the reads that follow.
    ASSERT_EQ(view(), nullptr);
    mw_->set_document_open(true);
    mw_->set_preview_mode(0);
    mw_->set_output_style(1);
    mw_->set_cut_type(2);
    mw_->set_cut_corner(1);
    mw_->set_backdrop(2);
    mw_->set_view_zoom(2.5f);
    mw_->set_wizard_mode(false);
    settle();
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(view()->property("preview_mode").toInt(), 0);
    EXPECT_EQ(view()->property("output_style").toInt(), 1);
    EXPECT_EQ(view()->property("cut_type").toInt(), 2);
    EXPECT_EQ(view()->property("cut_corner").toInt(), 1);
    EXPECT_EQ(find(QStringLiteral("backdrop_choice"))->property("value").toInt(), 2);
    EXPECT_EQ(find(QStringLiteral("preview_choice"))->property("current_index").toInt(), 0);
    // Both panes take the same zoom from the window. They can be checked together only because
    // preview mode 0 shows both.
    EXPECT_FLOAT_EQ(find(QStringLiteral("VectorPreviewPane"))->property("zoom").toFloat(), 2.5f);
    EXPECT_FLOAT_EQ(find(QStringLiteral("OriginalPreviewPane"))->property("zoom").toFloat(), 2.5f);

    // The view's writes reach the window at once, and the window's reach the view.
    view()->setProperty("cut_corner", 2);
    // There is no settle() between write and read, here or in the opposite direction below: the
    // link has to work synchronously.
    EXPECT_EQ(mw_->get_cut_corner(), 2);
    mw_->set_output_style(0);
    EXPECT_EQ(view()->property("output_style").toInt(), 0);

    // A click on "Source" shows the SVG source view.
    QQuickItem* choice = find(QStringLiteral("preview_choice"));
    // 30 px from the right end falls into the last segment, and 17 is half the choice's 34 px
    // height.
    click(choice, QPointF(choice->width() - 30, 17));
    EXPECT_EQ(mw_->get_preview_mode(), 3);
    ASSERT_TRUE(exists(QStringLiteral("SvgSourceView")));
    EXPECT_EQ(rect_of(QStringLiteral("SvgSourceView")).x(), 356 + 18);
    EXPECT_EQ(rect_of(QStringLiteral("SvgSourceView")).width(), view()->width() - 356 - 36);

    // Back and forth through the Wizard: the document and every option stay.
    mw_->set_wizard_mode(true);
    settle();
    mw_->set_wizard_mode(false);
    settle();
    // The expected values are the latest ones, not those set at the top: mode 3 came from the
    // click, corner 2 from the view and style 0 from the window.
    EXPECT_TRUE(mw_->get_document_open());
    EXPECT_EQ(mw_->get_preview_mode(), 3);
    EXPECT_EQ(mw_->get_output_style(), 0);
    EXPECT_EQ(mw_->get_cut_type(), 2);
    EXPECT_EQ(mw_->get_cut_corner(), 2);
    EXPECT_EQ(mw_->get_backdrop(), 2);
    EXPECT_FLOAT_EQ(mw_->get_view_zoom(), 2.5f);
    EXPECT_TRUE(exists(QStringLiteral("SvgSourceView")));

    // Varov Azar takes the place of both views.
    mw_->set_nest_open(true);
    // Wizard mode stays off meanwhile, which is why closing this again brings back the Advanced
    // view.
    settle();
    EXPECT_EQ(view(), nullptr);
    mw_->set_nest_open(false);
    settle();
    EXPECT_NE(view(), nullptr);
}

TEST_F(AdvancedViewTest, SidebarScrollPositionLivesInTheWindow)
{
    // A tall section makes the sidebar scroll.
    QQmlComponent tall(&view_->engine());
    tall.setData("import QtQuick\nItem { implicitHeight: 2000 }", QUrl());
    ASSERT_TRUE(tall.isReady());
    // The view receives only a pointer to `tall`, which lives on the stack. The loop further down
    // empties the slot again before the component goes out of scope.
    view()->setProperty("result_section", QVariant::fromValue(&tall));
    settle();
    QQuickItem* scroll = find(QStringLiteral("sidebar_scroll"));
    scroll->setProperty("contentY", 300);
    // The window stores the position with the opposite sign: contentY 300 becomes -300, and -120
    // written to the window scrolls to 120.
    EXPECT_FLOAT_EQ(mw_->get_advanced_scroll_y(), -300);
    mw_->set_advanced_scroll_y(-120);
    EXPECT_DOUBLE_EQ(scroll->property("contentY").toDouble(), 120);
    // The result section, last, takes the extra height of a short sidebar.
    for (const char* slot : {"result_section", "tracing_section", "background_cut_section"})
        view()->setProperty(slot, QVariant());
    settle();
    const QRectF result = rect_of(QStringLiteral("sidebar_column"));
    // With all three slots empty the column has no tall section left, yet it must still reach the
    // full height of the view.
    EXPECT_EQ(result.height(), view()->height());
}

TEST_F(AdvancedViewTest, SidebarAndDiagnosticsColoursInBothThemes)
{
    struct Theme { bool dark; QRgb sidebar, divider, drawer; };
    const Theme themes[] = {{true, 0xff0b0c0f, 0xff23262e, 0xff15171c},
                            {false, 0xfff3f4f7, 0xffdde0e7, 0xffffffff}};
    for (const Theme& t : themes) {
        view_->set_dark(t.dark);
        settle(50);
        const QImage image = view_->quick_window()->grabWindow();
        // The grabbed image covers the whole window, so the view's place in the scene is added to
        // each sample point.
        const QPointF origin = view()->mapToScene(QPointF(0, 0));
        const auto at = [&](double x, double y) {
            // The alpha bits are forced on to match the opaque colours in the table. The
            // coordinates are used directly as pixel indexes, which presumes a device pixel ratio
            // of 1.
            return image.pixel(int(origin.x() + x), int(origin.y() + y)) | 0xff000000;
        };
        const double bottom = view()->height();
        EXPECT_EQ(at(8, 300), t.sidebar) << t.dark;  // the padding left of the sections
        EXPECT_EQ(at(355, 300), t.divider) << t.dark;
        // The panel is closed here, so its top edge is 38 px above the bottom.
        EXPECT_EQ(at(700, bottom - 38), t.divider) << t.dark;  // the panel's top line
        EXPECT_EQ(at(900, bottom - 5), t.drawer) << t.dark;
    }
}

TEST_F(AdvancedViewTest, ExportMenuRequestsAreChangesOnly)
{
    // The string form of the signal is needed because a signal declared in QML has no C++ member
    // pointer.
    QSignalSpy spy(view(), SIGNAL(export_menu_requested()));
    mw_->set_export_menu_requests(mw_->get_export_menu_requests() + 1);
    mw_->set_export_menu_requests(mw_->get_export_menu_requests() + 1);
    // Writes the value the counter already has. From a start of 0 the window goes to 1, 2 and
    // again 2, and only the two changes may raise the signal.
    mw_->set_export_menu_requests(mw_->get_export_menu_requests());
    EXPECT_EQ(spy.count(), 2);
}

// The output bar's components in their cells: the zoom group after the backdrop choice,
// the output buttons against the right end, the notice bar under the bar while the
// document has a notice, and one export menu per request.
TEST_F(AdvancedViewTest, OutputBarCellsNoticeAndExportMenu)
{
    mw_->set_result_ready(true);
    settle();
    const double right = view()->width();
    // 438 continues the row of cells: 328 for the start of the backdrop choice, 100 for its width
    // and a 10 px gap.
    EXPECT_EQ(rect_of(QStringLiteral("OutputZoomGroup")).topLeft(), QPointF(356 + 438, 0));
    EXPECT_EQ(rect_of(QStringLiteral("zoom_group_box")).y(), 11);
    const QRectF buttons = rect_of(QStringLiteral("OutputButtons"));
    EXPECT_EQ(buttons.right(), right - 18);
    // The last button ends at the 18 px margin; 12 above and below its 32 px height make up the
    // bar's 56.
    EXPECT_EQ(rect_of(QStringLiteral("output_open_folder_button")), QRectF(right - 18 - 34, 12, 34, 32));

    const QRectF centre = rect_of(QStringLiteral("centre"));
    mw_->set_document_notice(QStringLiteral("This file has its own bleed."));
    settle();
    const QRectF notice = rect_of(QStringLiteral("OutputNoticeBar"));
    EXPECT_EQ(notice.y(), 56);
    // The notice pushes the centre row down and shortens it by the same amount, so the row's lower
    // edge does not move. A 40 px notice would put its top at 96.
    EXPECT_EQ(rect_of(QStringLiteral("centre")).y(), 56 + notice.height());
    EXPECT_EQ(rect_of(QStringLiteral("centre")).height(), centre.height() - notice.height());
    click(find(QStringLiteral("notice_dismiss_button")));
    settle();
    // Dismissing has to clear the text in the window itself, not just hide the bar, since the
    // bar's presence follows that text.
    EXPECT_EQ(mw_->get_document_notice(), QString());
    EXPECT_FALSE(exists(QStringLiteral("OutputNoticeBar")));

    // The menu is a popup: it lives in the window's overlay, not under the view.
    const std::function<int(QQuickItem*)> open_menus_under = [&](QQuickItem* item) {
        // Only visible cards count, so a closed menu that still exists as an item is not taken for
        // an open one.
        int open = item->objectName() == QStringLiteral("export_menu_card") && item->isVisible() ? 1 : 0;
        for (QQuickItem* child : item->childItems())
            open += open_menus_under(child);
        return open;
    };
    const auto open_menus = [&] { return open_menus_under(view()->window()->contentItem()); };
    EXPECT_EQ(open_menus(), 0);
    mw_->set_export_menu_requests(mw_->get_export_menu_requests() + 1);
    settle();
    EXPECT_EQ(open_menus(), 1);
    // A second request while a menu is open must neither stack another one on top nor leave none
    // open.
    mw_->set_export_menu_requests(mw_->get_export_menu_requests() + 1);
    settle();
    EXPECT_EQ(open_menus(), 1);
}

} // namespace
} // namespace kl::ui::test
