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
        EXPECT_EQ(calls(), c.calls) << c.label;
    }
}

} // namespace
} // namespace kl::ui::test
