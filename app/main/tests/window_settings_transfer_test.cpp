// The settings record as the main window receives it at start-up.
#include "window_settings_transfer.h"

#include "main_window/recording_main_window.h"

#include <gtest/gtest.h>

namespace {

using kl::Settings;

// What the window's getters must return after the transfer. The cases fill it by position, so the
// order of the fields matters.
struct Shown {
    int backdrop;
    int cut_type;
    bool cut_enabled;
    float cut_offset_mm;
    float ai_cleanup_px;
    int output_style;
    int ink_white_scope;
};

// The edit is a plain function pointer, so the lambdas in the table cannot capture anything. It
// changes a record that starts from the defaults.
struct Case {
    const char* name;
    void (*edit)(Settings&);
    Shown shown;
};

const Case cases[] = {
    {"defaults", [](Settings&) {}, {0, 0, false, 0.0f, 4.0f, 0, 0}},
    {"out of range values are clamped",
     [](Settings& s) {
         // Backdrop 7 comes down to 2 and cut type -3 up to 0, which also leaves the cut disabled.
         // The offset of 80 stops at 50 and the clean-up of 45 at 30.
         s.backdrop = 7;
         s.cut_type = -3;
         s.cut_offset_mm = 80;
         s.ai_cleanup_px = 45;
     },
     {2, 0, false, 50.0f, 30.0f, 0, 0}},
    {"low bounds and two-state values",
     [](Settings& s) {
         // Cut type 2 is in range, so it stays and enables the cut. Output style 5 becomes 1 and
         // ink white scope -1 becomes 0, the two ends of a two-state value.
         s.backdrop = -1;
         s.cut_type = 2;
         s.cut_offset_mm = -80;
         s.ai_cleanup_px = -1;
         s.output_style = 5;
         s.ink_white_scope = -1;
     },
     {0, 2, true, -50.0f, 0.0f, 1, 0}},
};

TEST(WindowSettingsTransfer, WindowGetsTheClampedValues)
{
    const platform::FixedEnvironment env;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        c.edit(settings);
        // Kept to show that clamping touches only the window: an out of range 80 must still be 80
        // in the record afterwards.
        const Settings before = settings;
        kl::MainWindow window;
        kl::hand_settings_to_window(window, settings, env);
        EXPECT_EQ(window.get_backdrop(), c.shown.backdrop);
        EXPECT_EQ(window.get_cut_type(), c.shown.cut_type);
        EXPECT_EQ(window.get_cut_enabled(), c.shown.cut_enabled);
        EXPECT_FLOAT_EQ(window.get_cut_offset_mm(), c.shown.cut_offset_mm);
        EXPECT_FLOAT_EQ(window.get_ai_cleanup_px(), c.shown.ai_cleanup_px);
        EXPECT_EQ(window.get_output_style(), c.shown.output_style);
        EXPECT_EQ(window.get_ink_white_scope(), c.shown.ink_white_scope);
        EXPECT_EQ(settings, before) << "the record keeps what the file held";
    }
}

TEST(WindowSettingsTransfer, OptionalCountsSetTheAutomaticFlag)
{
    const platform::FixedEnvironment env;
    Settings settings;
    settings.colors = 12;
    settings.smoothing.reset();
    kl::MainWindow window;
    // Read before the transfer, since an empty smoothing must set the automatic flag and leave the
    // window's own number as it was.
    const float smoothing_default = window.get_smoothing();
    kl::hand_settings_to_window(window, settings, env);
    EXPECT_FALSE(window.get_colors_auto());
    EXPECT_FLOAT_EQ(window.get_colors(), 12.0f);
    EXPECT_TRUE(window.get_smoothing_auto());
    EXPECT_FLOAT_EQ(window.get_smoothing(), smoothing_default);
}

TEST(WindowSettingsTransfer, WizardModeIsWrittenFirstAndFoldersAsText)
{
    // The variable is present with an empty value, which must be enough to turn the tools on.
    const platform::FixedEnvironment env{{"TESSAVAL_DEV_TOOLS", ""}};
    Settings settings;
    settings.wizard_mode = false;
    // The trailing slash is deliberate: std::filesystem gives an empty filename for such a path,
    // yet the window must show "hot folder".
    settings.print_cut_dir = std::filesystem::path("/jobs/hot folder/");
    settings.output_dir = "/home/me/out";
    kl::RecordingMainWindow window;
    kl::hand_settings_to_window(window, settings, env);
    ASSERT_FALSE(window.events().empty());
    EXPECT_EQ(window.events().front().name, "wizard_mode") << window.transcript().join('\n').toStdString();
    EXPECT_TRUE(window.get_dev_tools()) << "presence counts, not the value";
    EXPECT_EQ(window.get_hot_folder_name(), "hot folder");
    EXPECT_TRUE(window.get_print_cut_dir_set());
    EXPECT_EQ(window.get_output_dir(), "/home/me/out");
}

TEST(WindowSettingsTransfer, NoHotFolderAndNoDevTools)
{
    const platform::FixedEnvironment env;
    kl::MainWindow window;
    // A default record has no hot folder: the flag stays off and the name is empty.
    kl::hand_settings_to_window(window, Settings{}, env);
    EXPECT_FALSE(window.get_dev_tools());
    EXPECT_FALSE(window.get_print_cut_dir_set());
    EXPECT_EQ(window.get_hot_folder_name(), "");
}

} // namespace
