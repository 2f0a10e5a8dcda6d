// The panel's texts and view steps: the zoom steps with their bounds and their
// percentage text, the wheel rule, the step labels, the status indicator's order,
// and the texts that fall back to a fixed sentence only when nothing was written.
#include <layout_drawing.h>
#include <nest_panel_rules.h>

#include <gtest/gtest.h>

#include <cmath>

namespace kl::ui::smartnest {
namespace {

// Each result is fed back into zoom_in, so the factor itself must stay unrounded; rounding it at
// every press would make the later texts drift.
TEST(NestPanelRules, ZoomStepsAndTheirTextStayInBounds)
{
    // Ten presses from 1.0 read 125% ... 931%, the eleventh reaches the bound.
    const char* expected[] = {"125%", "156%", "195%", "244%", "305%", "381%", "477%", "596%", "745%", "931%", "1000%"};
    double zoom = 1.0;
    for (const char* text : expected) {
        zoom = zoom_in(zoom);
        EXPECT_EQ(zoom_text(zoom).toStdString(), text);
    }
    // Exact equality holds because the clamp returns the bound itself: ten steps give about 9.313,
    // and the eleventh, about 11.64, is cut to 10.
    EXPECT_EQ(zoom, 10.0);
    EXPECT_EQ(zoom_in(zoom), 10.0);
    EXPECT_EQ(zoom_out(10.0), 8.0);
    EXPECT_EQ(zoom_out(1.0), 1.0);
    // 1.1 / 1.25 is 0.88, so a step that would pass the lower bound lands on it.
    EXPECT_EQ(zoom_out(1.1), 1.0);
    EXPECT_EQ(zoom_text(1.0).toStdString(), "100%");
    // 1.125 has an exact binary form, so the product is exactly 112.5, a true half.
    EXPECT_EQ(zoom_text(1.125).toStdString(), "113%"); // halves round away from zero
}

TEST(NestPanelRules, WheelZoomsByTheDeltaWithinOneToTen)
{
    EXPECT_NEAR(wheel_zoom(1.0, 120), std::pow(1.0025, 120), 1e-12);
    EXPECT_EQ(wheel_zoom(10.0, 120), 10.0);
    EXPECT_EQ(wheel_zoom(1.0, -120), 1.0);
    // About 1.48, well inside the bounds, so no clamp hides the arithmetic of a negative delta.
    EXPECT_NEAR(wheel_zoom(2.0, -120), 2.0 / std::pow(1.0025, 120), 1e-12);
}

TEST(NestPanelRules, StepLabels)
{
    // The second row lies under the tolerance of 0.000001 without being zero, and 22.5 shows that
    // a fraction is printed without trailing zeros.
    const struct {
        double step;
        const char* label;
    } rotate[] = {{0, "Rotation fixed"}, {0.0000001, "Rotation fixed"}, {90, "Rotate 90\u00b0"},
                  {15, "Rotate 15\u00b0"}, {22.5, "Rotate 22.5\u00b0"}};
    for (const auto& r : rotate)
        EXPECT_EQ(rotate_label(r.step).toStdString(), r.label) << r.step;
    EXPECT_EQ(move_left_label(0).toStdString(), "\u2190 1 mm");
    EXPECT_EQ(move_left_label(1).toStdString(), "\u2190 .05 in");
    EXPECT_EQ(move_left_label(2).toStdString(), "\u2190 .05 in");
}

TEST(NestPanelRules, StatusIndicatorTakesTheFirstRuleThatHolds)
{
    // The first row sets all three flags and fails if staleness or the layout is tested before
    // optimising. The row with stale alone shows that staleness means nothing without a layout.
    const struct {
        bool optimising, has_layout, stale;
        const char* text;
    } cases[] = {
        {true, true, true, "\u25cf  OPTIMISING"},      {true, false, false, "\u25cf  OPTIMISING"},
        {false, true, true, "\u25cf  OPTIMISE AGAIN"}, {false, true, false, "\u25cf  VALIDATED"},
        {false, false, true, "READY TO ARRANGE"},      {false, false, false, "READY TO ARRANGE"},
    };
    // Number and text are checked as a pair, so renumbering the states in one function but not in
    // the other fails here.
    for (const auto& c : cases)
        EXPECT_EQ(status_text(status_state(c.optimising, c.has_layout, c.stale)).toStdString(), c.text)
            << c.optimising << c.has_layout << c.stale;
}

TEST(NestPanelRules, EmptyTextsFallBackAndBlanksDoNot)
{
    // One space tells a test for emptiness from a test on trimmed text.
    const QString blank = QStringLiteral(" ");
    EXPECT_EQ(footer_text("", "").toStdString(), "");
    EXPECT_EQ(footer_text("Best layout validated", "").toStdString(), "Best layout validated");
    EXPECT_EQ(footer_text("", "Instance moved.").toStdString(), "Instance moved.");
    EXPECT_EQ(footer_text("A", "B").toStdString(), "A\nB");
    // The blank keeps its own line in front of the message.
    EXPECT_EQ(footer_text(blank, "B").toStdString(), " \nB");

    EXPECT_EQ(length_line("").toStdString(), "Awaiting layout");
    EXPECT_EQ(length_line("1234.56 mm").toStdString(), "1234.56 mm roll length");
    EXPECT_EQ(figure_text("").toStdString(), "\u2014");
    EXPECT_EQ(figure_text(blank), blank);
    EXPECT_EQ(subtitle_text("").toStdString(), "See how much media a true-shape layout saves.");
    EXPECT_EQ(subtitle_text(blank), blank);
    EXPECT_EQ(cost_note_text("").toStdString(),
              "Costs use complete measured roll lengths at the illustrative media price.");
    EXPECT_EQ(cost_note_text(blank), blank);
    EXPECT_EQ(edit_notice_text(" badge ").toStdString(),
              "You are editing \u201c badge \u201d from the production queue. Updating keeps its quantity.");
    EXPECT_EQ(design_name_text("badge", true).toStdString(), "badge  \u00b7 editing");
    EXPECT_EQ(design_name_text("badge", false).toStdString(), "badge");
    EXPECT_EQ(width_label(0).toStdString(), "Nominal roll width (mm)");
    EXPECT_EQ(width_label(1).toStdString(), "Nominal roll width (in)");
}

TEST(LayoutDrawing, ContainFitsInsideAndCentres)
{
    // A wide picture in a tall box fills the width; a tall one fills the height.
    EXPECT_EQ(contain_rect({200, 100}, {0, 0, 100, 100}), QRectF(0, 25, 100, 50));
    // The height limits the scale to 100 / 200 = 0.5, which gives 50 x 100. The spare width of 50
    // is split, so the left edge is 10 + 25 = 35.
    EXPECT_EQ(contain_rect({100, 200}, {10, 0, 100, 100}), QRectF(35, 0, 50, 100));
    // With no picture size, or a box without width, there is no usable scale, and the result must
    // be empty.
    EXPECT_TRUE(contain_rect({0, 0}, {0, 0, 100, 100}).isEmpty());
    EXPECT_TRUE(contain_rect({10, 10}, {0, 0, 0, 100}).isEmpty());
}

} // namespace
} // namespace kl::ui::smartnest
