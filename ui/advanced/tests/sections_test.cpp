// The Advanced view's sidebar sections on a recording main window: the TRACING
// rows' value texts and automatic flags, what a user change writes and asks for,
// the locked state of vector artwork, and the Retrace button's label and action.
#include "view_harness.h"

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

class SectionsTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        mw_->set_wizard_mode(false);
        settle();
    }
    QString text_of(const char* row) const { return find(QString::fromLatin1(row))->property("value_text").toString(); }
    // Scrolls the sidebar until `item` is in view.
    void show_in_sidebar(QQuickItem* item)
    {
        QQuickItem* column = find(QStringLiteral("sidebar_column"));
        const double top = item->mapToItem(column, QPointF(0, 0)).y();
        find(QStringLiteral("sidebar_scroll"))->setProperty("contentY", std::max(0.0, top - 100));
        settle();
    }
    QQuickItem* slider_of(const char* row) const
    {
        return find(QString::fromLatin1(row))->property("slider").value<QQuickItem*>();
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
    EXPECT_TRUE(calls().empty());
    click(find(QStringLiteral("show_inks_check")));
    settle();
    EXPECT_FALSE(mw_->get_show_inks_in_preview());
    EXPECT_EQ(calls(), std::vector<std::string>{"on_refresh_cut_preview"});

    // A ticked ink shows its scope row only while the document can take ink layers.
    mw_->set_result_ready(true);
    mw_->set_ink_shapes_available(false);
    settle();
    mw_->clear();
    click(find(QStringLiteral("ink_white_check")));
    settle();
    EXPECT_TRUE(mw_->get_ink_white());
    EXPECT_EQ(calls(), std::vector<std::string>{"on_refresh_cut_preview"});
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

} // namespace
} // namespace kl::ui::test
