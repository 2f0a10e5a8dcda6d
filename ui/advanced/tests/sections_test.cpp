// The Advanced view's sidebar sections on a recording main window: the TRACING
// rows' value texts and automatic flags, what a user change writes and asks for,
// the locked state of vector artwork, the Retrace button's label and action, and the
// BACKGROUND & CUT rows: their order, texts, what each change writes and asks for.
#include "advanced_test_support.h"

#include <QColor>
#include <QFont>
#include <QQuickItem>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace kl::ui::test {
namespace {

class SectionsTest : public AdvancedTest {
protected:
    QString text_of(const char* row) const { return find(QString::fromLatin1(row))->property("value_text").toString(); }
    // Scrolls the sidebar until `item` is in view.
    void show_in_sidebar(QQuickItem* item)
    {
        // Rows that just came or went are placed by the next frame's layout pass.
        settle(40);
        QQuickItem* column = find(QStringLiteral("sidebar_column"));
        const double top = item->mapToItem(column, QPointF(0, 0)).y();
        find(QStringLiteral("sidebar_scroll"))->setProperty("contentY", std::max(0.0, top - 100));
        settle(40);
    }
    QQuickItem* slider_of(const char* row) const
    {
        return find(QString::fromLatin1(row))->property("slider").value<QQuickItem*>();
    }
    // The calls of the rows, without the preview panes' render requests.
    std::vector<std::string> row_calls() const
    {
        std::vector<std::string> out;
        for (const std::string& name : calls())
            if (name.rfind("on_render_preview", 0) != 0)
                out.push_back(name);
        return out;
    }
    QString text_at(const char* name) const { return find(QString::fromLatin1(name))->property("text").toString(); }
    // A cut of the program's own around a traced result: the new-cut-line rows exist.
    void new_cut_line(int type = 1)
    {
        mw_->set_result_ready(true);
        mw_->set_cut_type(type);
        mw_->set_cut_enabled(true);
        settle();
    }
};

struct ValueTextCase {
    const char* what;
    std::function<void(RecordingMainWindow&)> setup;
    const char* row;
    const char* text;
};

TEST_F(SectionsTest, TracingValueTexts)
{
    const ValueTextCase cases[] = {
        {"colours automatic", [](auto& w) { w.set_colors(8); w.set_colors_auto(true); }, "colors_row", "Auto \u00b7 8"},
        {"colours half rounds up", [](auto& w) { w.set_colors(2.5f); w.set_colors_auto(false); }, "colors_row", "3"},
        {"smoothing to tenths", [](auto& w) { w.set_smoothing(1.25f); w.set_smoothing_auto(false); }, "smoothing_row", "1.3 px"},
        {"smoothing whole", [](auto& w) { w.set_smoothing(3); w.set_smoothing_auto(false); }, "smoothing_row", "3 px"},
        {"smoothing minimum", [](auto& w) { w.set_smoothing(0.5f); w.set_smoothing_auto(false); }, "smoothing_row", "0.5 px"},
        {"noise automatic", [](auto& w) { w.set_noise(4); w.set_noise_auto(true); }, "noise_row", "Auto \u00b7 < 4 px"},
        {"corners never automatic", [](auto& w) { w.set_corners(76); }, "corners_row", "76%"},
        {"simplify to hundredths", [](auto& w) { w.set_simplify(0.2f); w.set_simplify_auto(false); }, "simplify_row", "0.2 px"},
        {"simplify automatic", [](auto& w) { w.set_simplify(1.237f); w.set_simplify_auto(true); }, "simplify_row", "Auto \u00b7 1.24 px"},
    };
    for (const auto& c : cases) {
        c.setup(*mw_);
        settle();
        EXPECT_EQ(text_of(c.row), QString::fromUtf8(c.text)) << c.what;
    }
    EXPECT_FALSE(find(QStringLiteral("corners_row"))->property("pill_present").toBool());
    EXPECT_TRUE(find(QStringLiteral("colors_row"))->property("pill_present").toBool());
}

TEST_F(SectionsTest, SliderMoveTurnsAutomaticOffAndAsksForRetrace)
{
    mw_->set_colors(12);
    mw_->set_colors_auto(true);
    settle();
    mw_->clear();
    QQuickItem* slider = slider_of("colors_row");
    // A click at the track's left end puts the value at the minimum.
    click(slider, QPointF(1, slider->height() / 2));
    settle();
    EXPECT_FALSE(mw_->get_colors_auto());
    EXPECT_LT(mw_->get_colors(), 4.0f);
    EXPECT_EQ(text_of("colors_row"), QString::number(std::round(mw_->get_colors())));
    EXPECT_FALSE(calls().empty());
    for (const auto& name : calls())
        EXPECT_EQ(name, "on_trace_option_changed");

    // The pill turns automatic back on once; on an automatic row it does nothing.
    QQuickItem* pill = find(QStringLiteral("colors_row"))->findChild<QQuickItem*>(QStringLiteral("pill_cell"));
    ASSERT_NE(pill, nullptr);
    mw_->clear();
    click(pill);
    settle();
    EXPECT_TRUE(mw_->get_colors_auto());
    EXPECT_EQ(calls(), std::vector<std::string>{"on_trace_option_changed"});
    mw_->clear();
    click(pill);
    settle();
    EXPECT_TRUE(calls().empty());
}

TEST_F(SectionsTest, VectorArtworkLocksTheOptions)
{
    mw_->set_vector_mode(true);
    settle();
    for (const char* row : {"colors_row", "smoothing_row", "noise_row", "corners_row", "simplify_row"})
        EXPECT_FALSE(find(QString::fromLatin1(row))->isEnabled()) << row;
    EXPECT_DOUBLE_EQ(find(QStringLiteral("output_choice"))->opacity(), 0.5);
    EXPECT_FALSE(exists(QStringLiteral("reset_all")));
    mw_->set_vector_mode(false);
    settle();
    EXPECT_TRUE(find(QStringLiteral("colors_row"))->isEnabled());
    EXPECT_DOUBLE_EQ(find(QStringLiteral("output_choice"))->opacity(), 1.0);
    EXPECT_TRUE(exists(QStringLiteral("reset_all")));
}

struct RetraceCase {
    bool open, busy, vector_mode, edit_as_vector;
    const char* label;
    std::vector<std::string> calls;  // what a click raises
};

TEST_F(SectionsTest, RetraceButtonLabelAndAction)
{
    const RetraceCase cases[] = {
        {false, false, false, false, "Retrace", {}},
        {true, true, false, false, "Tracing\u2026", {}},
        {true, false, false, false, "Retrace", {"on_trace"}},
        {true, false, true, true, "Back to Tracing", {"on_back_to_tracing"}},
        {true, false, true, false, "Retrace", {}},  // opened vector artwork
    };
    for (const auto& c : cases) {
        mw_->set_document_open(c.open);
        mw_->set_busy(c.busy);
        mw_->set_vector_mode(c.vector_mode);
        mw_->set_edit_as_vector(c.edit_as_vector);
        settle();
        QQuickItem* button = find(QStringLiteral("retrace_button"));
        show_in_sidebar(button);
        EXPECT_EQ(button->property("label").toString(), QString::fromUtf8(c.label)) << c.label;
        EXPECT_EQ(button->property("active").toBool(), !c.calls.empty()) << c.label;
        mw_->clear();
        click(button);
        settle();
        // The preview panes ask for renders of their own meanwhile: only the trace calls count.
        std::vector<std::string> raised;
        for (const auto& name : calls())
            if (name == "on_trace" || name == "on_back_to_tracing")
                raised.push_back(name);
        EXPECT_EQ(raised, c.calls) << c.label;
    }
}

struct NoCutCase {
    bool file_lines;
    const char* other_names;
    const char* text;  // empty: no hint
};

TEST_F(SectionsTest, NoCutHintTexts)
{
    const NoCutCase cases[] = {
        {false, "", ""},
        {true, "", "Nothing is cut, not even the file's own cut lines."},
        {true, "Thru-cut, Crease", "Nothing is cut, not even the file's own cut lines.\nIts Thru-cut, Crease lines aren't printed."},
        {false, "Thru-cut", "Nothing is cut.\nThe file's Thru-cut lines aren't printed."},
    };
    mw_->set_cut_type(0);
    for (const auto& c : cases) {
        mw_->set_file_cut_lines_found(c.file_lines);
        mw_->set_other_spot_names_text(QString::fromUtf8(c.other_names));
        settle();
        QQuickItem* hint = view_->item(QStringLiteral("no_cut_hint"));
        if (*c.text == 0) {
            EXPECT_EQ(hint, nullptr) << c.other_names;
            continue;
        }
        ASSERT_NE(hint, nullptr) << c.text;
        EXPECT_EQ(hint->property("text").toString(), QString::fromUtf8(c.text));
    }
    // A cut of its own: the hint goes.
    mw_->set_cut_type(1);
    mw_->set_cut_enabled(true);
    settle();
    EXPECT_FALSE(exists(QStringLiteral("no_cut_hint")));
}

TEST_F(SectionsTest, CutBlockActsOnlyForANewCutLine)
{
    mw_->set_result_ready(true);
    mw_->set_cut_type(0);
    mw_->set_cut_enabled(false);
    settle();
    QQuickItem* block = find(QStringLiteral("cut_block"));
    QQuickItem* field = find(QStringLiteral("cut_offset_field"));
    EXPECT_DOUBLE_EQ(block->opacity(), 0.45);
    EXPECT_FALSE(field->isEnabled());
    EXPECT_FALSE(find(QStringLiteral("cut_offset_slider"))->isEnabled());
    EXPECT_FALSE(find(QStringLiteral("cut_smoothing_row"))->isEnabled());

    mw_->set_cut_type(1);
    mw_->set_cut_enabled(true);
    settle();
    EXPECT_DOUBLE_EQ(block->opacity(), 1.0);
    EXPECT_TRUE(field->isEnabled());
    // Enter hands the typed text to the window unparsed.
    field->setProperty("text", QStringLiteral("2,5 mm"));
    field->forceActiveFocus();
    mw_->clear();
    key(Qt::Key_Return);
    settle();
    const auto entered = mw_->calls(QStringLiteral("on_cut_offset_entered"));
    ASSERT_EQ(entered.size(), 1u);
    EXPECT_EQ(entered.at(0).at(0).toString(), QStringLiteral("2,5 mm"));
    // The window's later value shows in the field again.
    mw_->set_cut_offset_text(QStringLiteral("+1.5"));
    settle();
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("+1.5"));
    // A typed 12.5 leaves the slider at its +5 end.
    mw_->set_cut_offset_mm(12.5f);
    settle();
    EXPECT_DOUBLE_EQ(find(QStringLiteral("cut_offset_slider"))->property("value").toDouble(), 5.0);
}

TEST_F(SectionsTest, CutSmoothingValueText)
{
    const std::pair<float, const char*> cases[] = {{0.04f, "Off"}, {0.05f, "0.1 mm"}, {1.25f, "1.3 mm"}, {3.0f, "3 mm"}};
    for (const auto& [value, text] : cases) {
        mw_->set_cut_smooth_mm(value);
        settle();
        EXPECT_EQ(text_of("cut_smoothing_row"), QString::fromUtf8(text)) << value;
    }
}

TEST_F(SectionsTest, SpecialInksRowsAndRefresh)
{
    mw_->set_result_ready(false);
    settle();
    show_in_sidebar(find(QStringLiteral("ink_white_check")));
    // Before a result the ink boxes do nothing; the preview box still works.
    mw_->clear();
    click(find(QStringLiteral("ink_white_check")));
    settle();
    EXPECT_FALSE(mw_->get_ink_white());
    EXPECT_TRUE(row_calls().empty());
    click(find(QStringLiteral("show_inks_check")));
    settle();
    EXPECT_FALSE(mw_->get_show_inks_in_preview());
    EXPECT_EQ(row_calls(), std::vector<std::string>{"on_refresh_cut_preview"});

    // A ticked ink shows its scope row only while the document can take ink layers.
    mw_->set_result_ready(true);
    mw_->set_ink_shapes_available(false);
    settle();
    mw_->clear();
    click(find(QStringLiteral("ink_white_check")));
    settle();
    EXPECT_TRUE(mw_->get_ink_white());
    EXPECT_EQ(row_calls(), std::vector<std::string>{"on_refresh_cut_preview"});
    EXPECT_FALSE(exists(QStringLiteral("white_ink_scope")));
    mw_->set_ink_shapes_available(true);
    settle();
    EXPECT_TRUE(exists(QStringLiteral("white_ink_scope")));
    EXPECT_FALSE(exists(QStringLiteral("gloss_scope")));
    mw_->set_ink_gloss(true);
    settle();
    EXPECT_TRUE(exists(QStringLiteral("gloss_scope")));

    const QString hint = find(QStringLiteral("ink_hint"))->property("text").toString();
    EXPECT_TRUE(hint.startsWith(QStringLiteral("Filled spot-colour shapes"))) << hint.toStdString();
    mw_->set_ink_pick_mode(2);
    settle();
    EXPECT_TRUE(find(QStringLiteral("ink_hint"))->property("text").toString().startsWith(QStringLiteral("Picking shapes:")));
}

TEST_F(SectionsTest, RowsStandInTheirOrder)
{
    // Everything of the background part and of a new cut line at once.
    mw_->set_result_ready(true);
    mw_->set_document_open(true);
    mw_->set_bg_remove(true);
    mw_->set_bg_notice_text(QStringLiteral("No single background shape was found."));
    mw_->set_bg_has_picks(true);
    mw_->set_smart_select_subject_set(true);
    mw_->set_smart_select_subject_text(QStringLiteral("Subject: 1 object"));
    mw_->set_pixel_output(true);
    mw_->set_cut_mode(1);
    mw_->set_background_kept(true);
    mw_->set_cut_note_text(QStringLiteral("A dashed cut line is written solid in Cut Only files."));
    mw_->set_cut_editing(true);
    mw_->set_cut_edits_text(QStringLiteral("Hand edits: 1 section straightened."));
    new_cut_line();
    const char* order[] = {"remove_background", "background_note", "selection_reset", "smart_select_entry_row",
                           "selection_hint", "use_original_pixels", "original_pixels_hint", "cut_type_choice",
                           "cut_spot_colour_hint", "cut_line_follows_label", "cut_line_follows_choice",
                           "join_distance_row", "cut_line_follows_hint", "cut_block", "include_holes",
                           "trim_artwork", "trim_artwork_note", "bleed_row", "bleed_help", "cut_options_hint",
                           "cut_line_edit_bar", "line_editor", "line_editor_hint_note"};
    QQuickItem* card = find(QStringLiteral("background_cut_card"));
    double last = -1;
    for (const char* name : order) {
        QQuickItem* row = find(QString::fromLatin1(name));
        const QPointF at = row->mapToItem(card, QPointF(0, 0));
        EXPECT_GT(at.y(), last) << name;
        EXPECT_NEAR(at.x(), 14, 0.5) << name;
        last = at.y();
    }
    EXPECT_EQ(text_at("selection_hint"), QStringLiteral("Subject: 1 object"));
    EXPECT_EQ(text_at("background_note"), QStringLiteral("No single background shape was found."));
    EXPECT_EQ(text_at("line_editor_hint_note"), QStringLiteral("Hand edits: 1 section straightened."));
    // Rows that leave take no room: without the file's cut lines the next cut row
    // follows the cut type choice directly, 8 px below.
    const double choice_bottom = find(QStringLiteral("cut_type_choice"))->mapToItem(card, QPointF(0, 34)).y();
    EXPECT_NEAR(find(QStringLiteral("cut_spot_colour_hint"))->mapToItem(card, QPointF(0, 0)).y(), choice_bottom + 8, 0.5);
}

struct CutHintCase {
    const char* what;
    std::function<void(RecordingMainWindow&)> setup;
    const char* hint;
    const char* text;
};

TEST_F(SectionsTest, CutTypeChoice)
{
    QQuickItem* choice = find(QStringLiteral("cut_type_choice"));
    show_in_sidebar(choice);
    const auto segment = [&](int i) { return QPointF(choice->width() * (i + 0.5) / 3, 17); };
    // No result yet: half opacity, and a click changes nothing.
    mw_->set_result_ready(false);
    settle();
    EXPECT_DOUBLE_EQ(choice->opacity(), 0.5);
    mw_->clear();
    click(choice, segment(2));
    EXPECT_EQ(mw_->get_cut_type(), 0);
    EXPECT_TRUE(row_calls().empty());

    mw_->set_result_ready(true);
    settle();
    EXPECT_DOUBLE_EQ(choice->width(), 291);
    // A click writes the type, then reports it; the chosen one again reports again.
    for (int pass = 0; pass < 2; ++pass) {
        mw_->clear();
        click(choice, segment(1));
        EXPECT_EQ(mw_->get_cut_type(), 1);
        const auto reported = mw_->calls(QStringLiteral("on_cut_type_changed"));
        ASSERT_EQ(reported.size(), 1u) << pass;
        EXPECT_EQ(reported.at(0).at(0).toInt(), 1);
    }
    // The keyboard, once Tab has focused it: Right to the end, then no further.
    choice->findChild<QQuickItem*>(QStringLiteral("focus_scope"))->forceActiveFocus(Qt::TabFocusReason);
    mw_->clear();
    key(Qt::Key_Right);
    key(Qt::Key_Right);
    EXPECT_EQ(mw_->get_cut_type(), 2);
    EXPECT_EQ(row_calls(), std::vector<std::string>{"on_cut_type_changed"});
    // A change from the program moves the selection and reports nothing.
    mw_->clear();
    mw_->set_cut_type(0);
    settle();
    EXPECT_EQ(choice->property("current_index").toInt(), 0);
    EXPECT_TRUE(row_calls().empty());
}

TEST_F(SectionsTest, CutLineHintTexts)
{
    const char* outline = "One outline around the whole design: shapes closer than the join distance are bridged, groups "
                          "further apart keep their own cut line. The artwork is unchanged; gaps inside stay unprinted.";
    const CutHintCase cases[] = {
        {"standard cut", [](auto& w) { w.set_cut_type(1); }, "cut_spot_colour_hint",
         "CutContour spot colour (magenta preview) \u2014 VersaWorks cuts through."},
        {"perforated cut", [](auto& w) { w.set_cut_type(2); }, "cut_spot_colour_hint",
         "PerfCutContour spot colour (dashed orange preview) \u2014 a continuous path; VersaWorks and the cutter set the perforation."},
        {"each shape", [](auto& w) { w.set_cut_mode(0); }, "cut_line_follows_hint", "A cut line around each separate shape."},
        {"outline", [](auto& w) { w.set_cut_mode(1); }, "cut_line_follows_hint", outline},
        {"any other mode is the outline", [](auto& w) { w.set_cut_mode(2); }, "cut_line_follows_hint", outline},
    };
    new_cut_line();
    for (const auto& c : cases) {
        c.setup(*mw_);
        settle();
        EXPECT_EQ(text_at(c.hint), QString::fromUtf8(c.text)) << c.what;
    }
}

TEST_F(SectionsTest, FileCutLinesOptionSwapsTheNewCutLineRows)
{
    mw_->set_file_cut_lines_found(true);
    mw_->set_use_file_cut_lines(true);
    mw_->set_cut_mode(1);
    new_cut_line(2);
    EXPECT_TRUE(exists(QStringLiteral("use_file_cut_lines")));
    EXPECT_TRUE(text_at("file_cut_lines_hint").startsWith(QStringLiteral("The file's cut lines are cut exactly as drawn")));
    for (const char* absent : {"cut_spot_colour_hint", "cut_line_follows_choice", "join_distance_row", "include_holes",
                               "bleed_row", "cut_line_edit_bar"})
        EXPECT_FALSE(exists(QString::fromLatin1(absent))) << absent;

    // Unticking writes the setting, then asks once for the cut: the file hint goes,
    // a new cut line's rows come (the join distance too: the outline is chosen).
    show_in_sidebar(find(QStringLiteral("use_file_cut_lines")));
    mw_->clear();
    click(find(QStringLiteral("use_file_cut_lines")));
    settle();
    EXPECT_FALSE(mw_->get_use_file_cut_lines());
    EXPECT_EQ(row_calls(), std::vector<std::string>{"on_cut_option_changed"});
    EXPECT_FALSE(exists(QStringLiteral("file_cut_lines_hint")));
    for (const char* present : {"use_file_cut_lines", "cut_spot_colour_hint", "cut_line_follows_choice",
                                "join_distance_row", "include_holes", "bleed_row", "cut_line_edit_bar"})
        EXPECT_TRUE(exists(QString::fromLatin1(present))) << present;

    // No cut at all: the option goes too.
    mw_->set_cut_type(0);
    mw_->set_cut_enabled(false);
    settle();
    EXPECT_FALSE(exists(QStringLiteral("use_file_cut_lines")));
}

TEST_F(SectionsTest, CutLineFollowsChoiceAndJoinDistance)
{
    mw_->set_cut_mode(0);
    mw_->set_cut_join_mm(0);
    new_cut_line();
    QQuickItem* choice = find(QStringLiteral("cut_line_follows_choice"));
    EXPECT_DOUBLE_EQ(choice->width(), 291);
    EXPECT_FALSE(exists(QStringLiteral("join_distance_row")));

    // "Outer silhouette" (the right half): the mode is 1 when the cut is asked for.
    show_in_sidebar(choice);
    mw_->clear();
    click(choice, QPointF(choice->width() * 0.75, 17));
    settle();
    EXPECT_EQ(mw_->get_cut_mode(), 1);
    EXPECT_EQ(row_calls(), std::vector<std::string>{"on_cut_option_changed"});
    ASSERT_TRUE(exists(QStringLiteral("join_distance_row")));
    // The chosen segment again: nothing changes, the cut is still asked for.
    mw_->clear();
    click(choice, QPointF(choice->width() * 0.75, 17));
    settle();
    EXPECT_EQ(row_calls(), std::vector<std::string>{"on_cut_option_changed"});

    const std::pair<float, const char*> texts[] = {{0.0f, "0 mm (no joining)"}, {0.04f, "0 mm (no joining)"},
                                                   {0.05f, "0.1 mm"}, {1.0f, "1 mm"}, {2.25f, "2.3 mm"},
                                                   {7.5f, "7.5 mm"}, {20.0f, "20 mm"}};
    for (const auto& [value, text] : texts) {
        mw_->set_cut_join_mm(value);
        settle();
        EXPECT_EQ(text_of("join_distance_row"), QString::fromUtf8(text)) << value;
    }
    // A move of the slider writes the distance and asks for the cut.
    mw_->set_cut_join_mm(0);
    show_in_sidebar(find(QStringLiteral("join_distance_row")));
    mw_->clear();
    QQuickItem* slider = slider_of("join_distance_row");
    click(slider, QPointF(slider->width() - 1, slider->height() / 2));
    settle();
    EXPECT_GT(mw_->get_cut_join_mm(), 19.0f);
    EXPECT_EQ(row_calls(), std::vector<std::string>{"on_cut_option_changed"});

    // Back to each shape: the row goes, the distance stays.
    show_in_sidebar(choice);
    click(choice, QPointF(choice->width() * 0.25, 17));
    settle();
    EXPECT_FALSE(exists(QStringLiteral("join_distance_row")));
    EXPECT_GT(mw_->get_cut_join_mm(), 19.0f);
}

TEST_F(SectionsTest, HolesTrimAndBleedRows)
{
    new_cut_line();
    EXPECT_TRUE(exists(QStringLiteral("include_holes")));
    EXPECT_FALSE(exists(QStringLiteral("trim_artwork")));
    EXPECT_FALSE(exists(QStringLiteral("trim_artwork_note")));
    mw_->set_background_kept(true);
    mw_->set_cut_trim(true);
    settle();
    EXPECT_TRUE(find(QStringLiteral("trim_artwork"))->property("checked").toBool());
    EXPECT_TRUE(text_at("trim_artwork_note").startsWith(QStringLiteral("Separate stickers:")));

    // Each box writes its setting, then asks for the cut; the note follows the trim.
    for (const char* box : {"include_holes", "trim_artwork"}) {
        show_in_sidebar(find(QString::fromLatin1(box)));
        mw_->clear();
        click(find(QString::fromLatin1(box)));
        settle();
        EXPECT_EQ(row_calls(), std::vector<std::string>{"on_cut_option_changed"}) << box;
    }
    EXPECT_TRUE(mw_->get_cut_holes());
    EXPECT_FALSE(mw_->get_cut_trim());
    EXPECT_EQ(text_at("trim_artwork_note"),
              QStringLiteral("The whole page prints with its background; cut lines go around the objects."));

    // The bleed value text, and the slider only while bleed can be added.
    const std::pair<float, const char*> texts[] = {{0.0f, "Off"}, {0.04f, "Off"}, {0.05f, "0.1 mm"}, {3.0f, "3 mm"},
                                                   {4.96f, "5 mm"}};
    for (const auto& [value, text] : texts) {
        mw_->set_cut_bleed_mm(value);
        settle();
        EXPECT_EQ(text_of("bleed_row"), QString::fromUtf8(text)) << value;
    }
    mw_->set_bleed_available(false);
    settle();
    EXPECT_FALSE(slider_of("bleed_row")->isEnabled());
    mw_->set_bleed_available(true);
    settle();
    show_in_sidebar(find(QStringLiteral("bleed_row")));
    mw_->clear();
    QQuickItem* slider = slider_of("bleed_row");
    click(slider, QPointF(1, slider->height() / 2));
    settle();
    EXPECT_LT(mw_->get_cut_bleed_mm(), 0.2f);
    EXPECT_EQ(row_calls(), std::vector<std::string>{"on_cut_option_changed"});
}

struct BleedHelpCase {
    bool available;
    const char* report;
    const char* file_note;
    const char* text;
};

TEST_F(SectionsTest, BleedHelpAndCutOptionsNotes)
{
    const BleedHelpCase cases[] = {
        {false, "Bleed 2 mm on 4 edges.", "x",
         "Bleed is for vector artwork printed as separate stickers (Remove background on, or Trim artwork to cut lines). For a traced image, use Edit as Vector first."},
        {true, "", "The file carries 1 mm.",
         "Extends the artwork's edge colours beyond the cut line; the cut itself does not move. White/gloss inks stay inside the cut."},
        {true, "Bleed 2 mm on 4 edges.", "", "Bleed 2 mm on 4 edges."},
        {true, "Bleed 2 mm on 4 edges.", "The file carries 1 mm.", "Bleed 2 mm on 4 edges. The file carries 1 mm."},
        {true, "Bleed 2 mm.", " ", "Bleed 2 mm.  "},
    };
    new_cut_line();
    for (const auto& c : cases) {
        mw_->set_bleed_available(c.available);
        mw_->set_bleed_note_text(QString::fromUtf8(c.report));
        mw_->set_file_bleed_note_text(QString::fromUtf8(c.file_note));
        settle();
        EXPECT_EQ(text_at("bleed_help"), QString::fromUtf8(c.text)) << c.report << "|" << c.file_note;
    }

    // The cut note: muted, or the attention colour in either theme; it stays while
    // the file's own cut lines are cut, and goes with the cut.
    mw_->set_cut_note_text(QStringLiteral("No bleed is added to the file's own cut lines."));
    mw_->set_file_cut_lines_found(true);
    mw_->set_use_file_cut_lines(true);
    settle();
    struct Look { bool dark; bool warning; const char* colour; };
    const Look looks[] = {{true, false, "#6d7383"}, {false, false, "#7a8091"}, {true, true, "#f3b65c"}, {false, true, "#c07a06"}};
    for (const Look& l : looks) {
        view_->set_dark(l.dark);
        mw_->set_cut_hint_warning(l.warning);
        settle();
        EXPECT_EQ(find(QStringLiteral("cut_options_hint"))->property("color").value<QColor>().name(),
                  QString::fromLatin1(l.colour)) << l.dark << l.warning;
    }
    mw_->set_cut_type(0);
    mw_->set_cut_enabled(false);
    settle();
    EXPECT_FALSE(exists(QStringLiteral("cut_options_hint")));
}

TEST_F(SectionsTest, CutLineResetLink)
{
    new_cut_line();
    mw_->set_cut_offset_mm(0.0000005f);
    settle();
    EXPECT_FALSE(exists(QStringLiteral("cut_line_reset")));
    mw_->set_cut_offset_mm(-2.5f);
    settle();
    QQuickItem* link = find(QStringLiteral("cut_line_reset"));
    EXPECT_EQ(link->property("text").toString(), QStringLiteral("Reset"));
    EXPECT_DOUBLE_EQ(link->property("font").value<QFont>().pixelSize(), 11);
    view_->set_dark(false);
    settle();
    EXPECT_EQ(link->property("color").value<QColor>().name(), QStringLiteral("#5466ee"));

    // The file's own lines in use: the link stays but does nothing.
    mw_->set_file_cut_lines_found(true);
    mw_->set_use_file_cut_lines(true);
    settle();
    show_in_sidebar(find(QStringLiteral("cut_line_reset")));
    mw_->clear();
    click(find(QStringLiteral("cut_line_reset")));
    settle();
    EXPECT_FLOAT_EQ(mw_->get_cut_offset_mm(), -2.5f);
    EXPECT_TRUE(row_calls().empty());

    // A new cut line again: one click sets 0, then asks once; the link goes.
    mw_->set_use_file_cut_lines(false);
    settle();
    show_in_sidebar(find(QStringLiteral("cut_line_reset")));
    mw_->clear();
    click(find(QStringLiteral("cut_line_reset")));
    settle();
    EXPECT_FLOAT_EQ(mw_->get_cut_offset_mm(), 0.0f);
    EXPECT_EQ(row_calls(), std::vector<std::string>{"on_cut_option_changed"});
    EXPECT_FALSE(exists(QStringLiteral("cut_line_reset")));
}

TEST_F(SectionsTest, CutLineEditBar)
{
    new_cut_line();
    QQuickItem* bar = find(QStringLiteral("cut_line_edit_bar"));
    QQuickItem* edit = find(QStringLiteral("cut_edit_toggle"));
    QQuickItem* remove = find(QStringLiteral("remove_internal_cut_lines"));
    show_in_sidebar(bar);
    // The row's width past the buttons' own needs is shared equally.
    EXPECT_DOUBLE_EQ(bar->width(), 291);
    EXPECT_DOUBLE_EQ(edit->height(), 32);
    EXPECT_NEAR(edit->width() + 6 + remove->width(), 291, 0.01);
    EXPECT_NEAR(edit->width() - edit->property("implicitWidth").toDouble(),
                remove->width() - remove->property("implicitWidth").toDouble(), 0.01);
    EXPECT_GE(edit->width(), 32);

    struct Look { bool dark; bool editing; const char* label; const char* face; const char* text; int border; };
    const Look looks[] = {
        {true, false, "Edit cut lines", "#1b1e24", "#eceef3", 1},
        {false, false, "Edit cut lines", "#f6f7f9", "#15171c", 1},
        {true, true, "Done editing", "#8091ff", "#ffffff", 0},
        {false, true, "Done editing", "#5466ee", "#ffffff", 0},
    };
    for (const Look& l : looks) {
        view_->set_dark(l.dark);
        mw_->set_cut_editing(l.editing);
        settle(150);  // the face fades over 90 ms
        QQuickItem* face = edit->findChild<QQuickItem*>(QStringLiteral("face"));
        QQuickItem* label = edit->findChild<QQuickItem*>(QStringLiteral("label"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->property("text").toString(), QString::fromLatin1(l.label));
        EXPECT_EQ(face->property("color").value<QColor>().name(), QString::fromLatin1(l.face)) << l.dark << l.editing;
        EXPECT_EQ(label->property("color").value<QColor>().name(), QString::fromLatin1(l.text)) << l.dark << l.editing;
        EXPECT_EQ(face->property("border").value<QObject*>()->property("width").toInt(), l.border);
        EXPECT_EQ(exists(QStringLiteral("tool_group")), l.editing) << "the line editor follows editing";
    }

    // Each activation flips editing first, then tells the program; twice is back.
    mw_->set_cut_editing(false);
    settle();
    show_in_sidebar(bar);
    mw_->clear();
    click(edit);
    EXPECT_TRUE(mw_->get_cut_editing());
    click(edit);
    EXPECT_FALSE(mw_->get_cut_editing());
    EXPECT_EQ(row_calls(), (std::vector<std::string>{"on_bleed_option_changed", "on_bleed_option_changed"}));
    mw_->clear();
    click(remove);
    EXPECT_EQ(row_calls(), std::vector<std::string>{"on_remove_internal_cut_lines"});
    // The keyboard reaches the buttons; the ring is 6 px wider than its button.
    QQuickItem* scope = edit->findChild<QQuickItem*>(QStringLiteral("focus_scope"));
    scope->forceActiveFocus(Qt::TabFocusReason);
    settle();
    QQuickItem* ring = edit->findChild<QQuickItem*>(QStringLiteral("ring_cell"));
    ASSERT_NE(ring, nullptr);
    ASSERT_TRUE(ring->isVisible());
    ASSERT_FALSE(ring->childItems().isEmpty());
    EXPECT_DOUBLE_EQ(ring->childItems().first()->width(), edit->width() + 6);
    mw_->clear();
    key(Qt::Key_Return, Qt::ControlModifier);
    key(Qt::Key_Space);
    EXPECT_EQ(row_calls(), std::vector<std::string>{"on_bleed_option_changed"});

    // Without a result (the document closed) there are no cut lines to act on:
    // both buttons are disabled and a click asks nothing, but editing can be left.
    mw_->set_cut_editing(false);
    mw_->set_result_ready(false);
    settle();
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_FALSE(remove->isEnabled());
    mw_->clear();
    click(edit);
    click(remove);
    EXPECT_TRUE(row_calls().empty());
    mw_->set_cut_editing(true);
    settle();
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_FALSE(remove->isEnabled());
    mw_->set_cut_editing(false);
    mw_->set_result_ready(true);

    // Cut type None: the bar and the editor go, even while editing stays on.
    mw_->set_cut_type(0);
    mw_->set_cut_enabled(false);
    settle();
    EXPECT_FALSE(exists(QStringLiteral("cut_line_edit_bar")));
    EXPECT_FALSE(exists(QStringLiteral("tool_group")));
}

} // namespace
} // namespace kl::ui::test
