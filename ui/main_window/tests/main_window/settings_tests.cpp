// The start-up transfer of the settings into the window, with its clamps.
#include "main_window/main_window.h"
#include "main_window/window_settings.h"
#include "case_names.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using kl::MainWindow;
using kl::WindowSettings;

// Checks what a window shows after apply_window_settings has copied a WindowSettings into it. A
// case holds two functions: one edits a default WindowSettings, the other looks at the window
// through its getters. The parameterised body runs them on either side of the transfer, with a new
// window and new settings for each case. The two plain tests at the end cover what the cases
// cannot: a window that already holds values, and the rule functions called without a window.
struct TransferCase {
    const char* name;
    std::function<void(WindowSettings&)> stored;
    std::function<void(const MainWindow&)> check;
};

// The instantiated suite runs as Rules/SettingsTransfer. The plain TESTs that share the name
// SettingsTransfer therefore form a separate suite, and Google Test does not see two fixture
// classes in one suite.
class SettingsTransfer : public ::testing::TestWithParam<TransferCase> {};

TEST_P(SettingsTransfer, ShowsTheValueTheStartUpRulesGive)
{
    const auto& c = GetParam();
    WindowSettings settings;
    // The edits must come before the transfer, which reads the settings during the call. A case
    // that edits nothing tests the defaults.
    c.stored(settings);
    MainWindow w;
    kl::apply_window_settings(w, settings);
    c.check(w);
}

// The case names contain spaces, which Google Test does not accept in a test name, so the
// generator passed last has to turn each into an accepted and unique one. The offset cases show
// both ends of a clamp and its middle: 80 becomes 50, -80 becomes -50, and -1.25 passes through
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Rules, SettingsTransfer,
    ::testing::Values(
        TransferCase{"defaults", [](WindowSettings&) {},
                     [](const MainWindow& w) {
                         EXPECT_TRUE(w.get_wizard_mode());
                         EXPECT_TRUE(w.get_colors_auto());
                         EXPECT_TRUE(w.get_smoothing_auto());
                         EXPECT_TRUE(w.get_noise_auto());
                         EXPECT_TRUE(w.get_simplify_auto());
                         // With no stored count the transfer leaves this number alone, so 12 is
                         // the window's own initial value.
                         EXPECT_EQ(w.get_colors(), 12.0f);
                         EXPECT_EQ(w.get_cut_join_mm(), 3.0f);
                         EXPECT_EQ(w.get_corners(), 76.0f);
                         EXPECT_FALSE(w.get_print_cut_dir_set());
                     }},
        TransferCase{"offset above the range", [](WindowSettings& s) { s.cut_offset_mm = 80; },
                     [](const MainWindow& w) { EXPECT_EQ(w.get_cut_offset_mm(), 50.0f); }},
        TransferCase{"offset below the range", [](WindowSettings& s) { s.cut_offset_mm = -80; },
                     [](const MainWindow& w) { EXPECT_EQ(w.get_cut_offset_mm(), -50.0f); }},
        TransferCase{"offset inside the range", [](WindowSettings& s) { s.cut_offset_mm = -1.25; },
                     [](const MainWindow& w) { EXPECT_EQ(w.get_cut_offset_mm(), -1.25f); }},
        TransferCase{"cut type above the range", [](WindowSettings& s) { s.cut_type = 5; },
                     [](const MainWindow& w) {
                         // One stored number feeds two properties: 5 is limited to type 2, and
                         // because it is above zero it also switches cutting on.
                         EXPECT_EQ(w.get_cut_type(), 2);
                         EXPECT_TRUE(w.get_cut_enabled());
                     }},
        TransferCase{"cut type below the range", [](WindowSettings& s) { s.cut_type = -1; },
                     [](const MainWindow& w) {
                         // A negative type ends at 0 and leaves cutting off, so the on/off flag
                         // does not simply mean "not zero".
                         EXPECT_EQ(w.get_cut_type(), 0);
                         EXPECT_FALSE(w.get_cut_enabled());
                     }},
        TransferCase{"colour count present", [](WindowSettings& s) { s.colors = 300; },
                     [](const MainWindow& w) {
                         // The presence of an optional number is what turns its automatic flag
                         // off; no separate flag is stored.
                         EXPECT_FALSE(w.get_colors_auto());
                         // Unlike the cut offset, the count is not clamped during the transfer, so
                         // 300 must arrive as 300.
                         EXPECT_EQ(w.get_colors(), 300.0f) << "the range applies where tracing reads it";
                     }},
        TransferCase{"smoothing present", [](WindowSettings& s) { s.smoothing = 2.5; },
                     [](const MainWindow& w) {
                         EXPECT_FALSE(w.get_smoothing_auto());
                         // 2.5 has an exact binary form, so the double to float step loses nothing
                         // and an exact comparison works.
                         EXPECT_EQ(w.get_smoothing(), 2.5f);
                     }},
        TransferCase{"flags from counts", [](WindowSettings& s) {
                         s.output_style = 7;
                         s.ink_white_scope = 3;
                         // The negative input separates "above zero" from "not zero": -2 must give
                         // 0, while 7, 3 and 9 give 1.
                         s.ink_gloss_scope = -2;
                         s.cut_mode = 9;
                     },
                     [](const MainWindow& w) {
                         EXPECT_EQ(w.get_output_style(), 1);
                         EXPECT_EQ(w.get_ink_white_scope(), 1);
                         EXPECT_EQ(w.get_ink_gloss_scope(), 0);
                         EXPECT_EQ(w.get_cut_mode(), 1);
                     }},
        TransferCase{"ranges of the other numbers", [](WindowSettings& s) {
                         // Each number lies outside its range on one side only, so this case pins
                         // one limit per setting: the lower one for cut_corner and cut_join_mm,
                         // the upper one for the rest.
                         s.backdrop = 7;
                         s.cut_corner = -3;
                         s.cut_bleed_mm = 9;
                         s.cut_join_mm = -1;
                         s.cut_smooth_mm = 3.5;
                         s.ai_fill_pct = 4;
                         s.ai_feather_px = 8.5;
                         s.ai_cleanup_px = 45;
                     },
                     [](const MainWindow& w) {
                         // The limits that come out are 7 to 2, -3 to 0, 9 to 5, -1 to 0, 3.5 to
                         // 3, 4 to 3, 8.5 to 8 and 45 to 30.
                         EXPECT_EQ(w.get_backdrop(), 2);
                         EXPECT_EQ(w.get_cut_corner(), 0);
                         EXPECT_EQ(w.get_cut_bleed_mm(), 5.0f);
                         EXPECT_EQ(w.get_cut_join_mm(), 0.0f);
                         EXPECT_EQ(w.get_cut_smooth_mm(), 3.0f);
                         EXPECT_EQ(w.get_ai_fill_pct(), 3.0f);
                         EXPECT_EQ(w.get_ai_feather_px(), 8.0f);
                         EXPECT_EQ(w.get_ai_cleanup_px(), 30.0f);
                     }},
        TransferCase{"hot folder set", [](WindowSettings& s) { s.print_cut_dir = QStringLiteral("/srv/rip/in"); },
                     [](const MainWindow& w) {
                         // The flag is derived from the stored folder: a path sets it, and the
                         // default settings leave it false.
                         EXPECT_TRUE(w.get_print_cut_dir_set());
                         EXPECT_EQ(w.get_print_cut_dir(), u"/srv/rip/in");
                     }},
        TransferCase{"flags and texts as stored", [](WindowSettings& s) {
                         // The defaults case shows wizard mode on, so storing false proves that
                         // the value is really carried over.
                         s.wizard_mode = false;
                         s.native_eps = true;
                         s.smart_select_ready = false;
                         s.output_dir = QStringLiteral("/home/u/Kestraline");
                         s.pixel_output = true;
                         s.ink_white = true;
                         s.cut_holes = true;
                         s.bg_remove = true;
                     },
                     [](const MainWindow& w) {
                         EXPECT_FALSE(w.get_wizard_mode());
                         EXPECT_TRUE(w.get_native_eps());
                         EXPECT_FALSE(w.get_smart_select_ready());
                         EXPECT_EQ(w.get_output_dir(), u"/home/u/Kestraline");
                         EXPECT_TRUE(w.get_pixel_output());
                         EXPECT_TRUE(w.get_ink_white());
                         EXPECT_TRUE(w.get_cut_holes());
                         EXPECT_TRUE(w.get_bg_remove());
                     }}),
    tracer::testing::CaseName{});

TEST(SettingsTransfer, AnAbsentOptionalNumberSetsTheAutomaticFlagAndKeepsTheValue)
{
    MainWindow w;
    // The window starts with the opposite of what the test expects, so the checks cannot pass on
    // the window's own initial values.
    w.set_colors_auto(false);
    w.set_colors(20);
    w.set_print_cut_dir_set(true);
    w.set_print_cut_dir(QStringLiteral("/old"));
    kl::apply_window_settings(w, WindowSettings{});
    EXPECT_TRUE(w.get_colors_auto());
    // The number stays at 20 instead of going back to the initial 12; only the flag tells that it
    // is not in use.
    EXPECT_EQ(w.get_colors(), 20.0f);
    // The folder behaves differently from the optional numbers: its old text is cleared along with
    // the flag.
    EXPECT_FALSE(w.get_print_cut_dir_set());
    EXPECT_TRUE(w.get_print_cut_dir().isEmpty());
}

// A reopened queued design goes through the same rules as start-up.
TEST(SettingsTransfer, TheRulesAreCallableOneByOne)
{
    // These are the same limits as in the cases above, reached without a window: -51.5 gives -50,
    // and type 3 gives 2 with cutting on.
    EXPECT_EQ(kl::window_setting::cut_offset_mm(-51.5), -50.0f);
    EXPECT_EQ(kl::window_setting::cut_enabled(3), true);
    EXPECT_EQ(kl::window_setting::cut_type(3), 2);
    // Zero is the border of the flag rule and must stay 0.
    EXPECT_EQ(kl::window_setting::ink_gloss_scope(0), 0);
}

} // namespace
