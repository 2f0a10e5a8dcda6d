// The file named on the command line, the start-up notice about the settings
// file, the icon, the report of actions still without their handler, and what is
// saved when the window closes.
#include "startup.h"

#include "document/tracing.h"
#include "handlers/task_threads.h"
#include "main_window/recording_main_window.h"
#include "platform/environment.h"
#include "program_wiring.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace {

using Kind = kl::SettingsLoadOutcome::Kind;

kl::SettingsBackup kept_backup()
{
    kl::SettingsBackup b;
    b.kept = true;
    b.file_name = "settings.unreadable-20261221-081500.json";
    b.folder = "/home/u/.config/Tessaval";
    return b;
}

kl::SettingsBackup failed_backup()
{
    kl::SettingsBackup b;
    b.error = "No space left on device";
    return b;
}

struct NoticeCase {
    const char* name;
    kl::SettingsLoadOutcome outcome;
    std::optional<std::string> notice;
};

std::vector<NoticeCase> notice_cases()
{
    std::vector<NoticeCase> cases;
    cases.push_back({"loaded", {}, std::nullopt});
    kl::SettingsLoadOutcome missing;
    missing.kind = Kind::missing;
    cases.push_back({"missing", missing, std::nullopt});

    kl::SettingsLoadOutcome unreadable;
    unreadable.kind = Kind::unreadable;
    unreadable.error = "Permission denied";
    cases.push_back({"unreadable", unreadable,
                     "Kestraline couldn't open its settings file (Permission denied), so it is using default settings "
                     "for now. Your saved settings are left untouched; restart Kestraline to use them."});

    kl::SettingsLoadOutcome damaged;
    damaged.kind = Kind::damaged;
    damaged.backup = kept_backup();
    cases.push_back({"damaged, kept aside", damaged,
                     "Kestraline's settings file was damaged, so it started with default settings. The old file was "
                     "kept as settings.unreadable-20261221-081500.json in /home/u/.config/Tessaval."});

    kl::SettingsLoadOutcome damaged_not_copied = damaged;
    damaged_not_copied.backup = failed_backup();
    cases.push_back({"damaged, copy failed", damaged_not_copied,
                     "Kestraline's settings file was damaged, so it started with default settings. The old file "
                     "couldn't be copied (No space left on device), so it is left untouched and settings won't be "
                     "saved until Kestraline restarts."});

    kl::SettingsLoadOutcome salvaged;
    salvaged.kind = Kind::salvaged;
    salvaged.fallen_back = {"backdrop", "cut_type"};
    salvaged.backup = kept_backup();
    cases.push_back({"salvaged keys", salvaged,
                     "Some settings couldn't be read and are back to their defaults (backdrop, cut_type). The old file "
                     "was kept as settings.unreadable-20261221-081500.json in /home/u/.config/Tessaval."});

    kl::SettingsLoadOutcome repeated = salvaged;
    repeated.fallen_back.clear();
    repeated.repeated = {"backdrop", "colors"};
    repeated.backup = failed_backup();
    cases.push_back({"salvaged from repeated keys names them, not an empty list", repeated,
                     "Some settings were given more than once in the settings file, so the last value of each is used "
                     "(backdrop, colors). The old file couldn't be copied (No space left on device), so it is left "
                     "untouched and settings won't be saved until Kestraline restarts."});

    kl::SettingsLoadOutcome not_utf8 = salvaged;
    not_utf8.invalid_utf8 = true;
    cases.push_back({"salvaged from text that was not UTF-8", not_utf8,
                     "Kestraline's settings file had text it couldn't read, so some values may have changed. The old "
                     "file was kept as settings.unreadable-20261221-081500.json in /home/u/.config/Tessaval."});
    return cases;
}

TEST(SettingsNotice, SaysWhatHappenedToTheFile)
{
    for (const NoticeCase& c : notice_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kl::settings_notice(c.outcome), c.notice);
    }
}

TEST(WindowIcon, RendersTheBuiltInIcon128PixelsWide)
{
    const kl::Image icon = kl::render_window_icon();
    ASSERT_FALSE(icon.empty());
    EXPECT_EQ(icon.width(), 128);
    EXPECT_EQ(icon.height(), 128);
    // The corner lies outside the rounded square: transparent. The middle is the artwork.
    const auto& px = icon.raster()->data;
    EXPECT_EQ(px[3], 0);
    const std::size_t centre = (std::size_t(64) * 128 + 64) * 4;
    EXPECT_EQ(px[centre + 3], 255);
}

TEST(UnbuiltActionsLine, NamesWhatIsLeftAndIsSilentWhenNothingIs)
{
    EXPECT_EQ(kl::unbuilt_actions_line({}), std::nullopt);
    EXPECT_EQ(kl::unbuilt_actions_line({"export_png", "save_log"}),
              "[app] Not available yet (2): export_png, save_log");
}

// The window's values at exit against the record the handlers left.
TEST(SettingsAtExit, AdvancedModeTakesTheWindowsOptionsWizardModeOnlyTheBackdrop)
{
    kl::Settings record;
    record.cut_type = -3;
    record.cut_offset_mm = 80;
    record.ai_cleanup_px = 45;
    record.backdrop = 7;

    kl::RecordingMainWindow window;
    window.set_backdrop(2);
    window.set_cut_type(1);
    window.set_cut_offset_mm(4.5f);
    window.set_ai_cleanup_px(12.0f);

    window.set_wizard_mode(true);
    const kl::Settings wizard = kl::settings_at_exit(window, record);
    EXPECT_EQ(wizard.backdrop, 2);
    EXPECT_EQ(wizard.cut_type, -3);
    EXPECT_EQ(wizard.cut_offset_mm, 80);
    EXPECT_EQ(wizard.ai_cleanup_px, 45);

    window.set_wizard_mode(false);
    const kl::Settings advanced = kl::settings_at_exit(window, record);
    EXPECT_EQ(advanced.backdrop, 2);
    EXPECT_EQ(advanced.cut_type, 1);
    EXPECT_FLOAT_EQ(float(advanced.cut_offset_mm), 4.5f);
    EXPECT_FLOAT_EQ(float(advanced.ai_cleanup_px), 12.0f);
    // Keys that are not options stay as the record has them.
    EXPECT_EQ(advanced.wizard_mode, record.wizard_mode);
    EXPECT_EQ(advanced.print_cut_dir, record.print_cut_dir);
}

// The first argument is read from before the window is made, on the program's own
// tasks, and the wired window takes it over as the user's choice: what it shows is
// the artwork, or the file's plain error. Further arguments are ignored; a first
// one that may be the toolkit's option waits for the toolkit to take its options.
TEST(CommandLineFile, TheFirstArgumentIsReadBeforeTheWindowAndTakenOverByIt)
{
    using namespace std::chrono_literals;
    kl::testing::TempDir dir;
    const std::string eps = (dir.path / "box.eps").string();
    std::ofstream(eps) << "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 60 40\n"
                          "1 0 0 setrgbcolor 5 5 moveto 20 5 lineto 20 20 lineto closepath fill\n";
    const std::string missing = (dir.path / "missing.png").string();
    struct Case {
        std::vector<std::string> args;
        bool begun;
        const char* name_shown;  // the opened artwork's name, or
        const char* notice;      // the failure's notice; neither when nothing opens
    };
    const Case cases[] = {
        {{"kestraline"}, false, nullptr, nullptr},
        {{"kestraline", eps, missing}, true, "box.eps", nullptr},
        {{"kestraline", missing, eps}, true, nullptr, "“missing.png” couldn't be opened as an image (file not found)."},
        {{"kestraline", "-style", "fusion", eps}, false, nullptr, nullptr},
    };
    const platform::FixedEnvironment env;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "no argument");
        std::vector<const char*> argv;
        for (const std::string& a : c.args)
            argv.push_back(a.c_str());
        kl::EarlyOpening opening = kl::begin_command_line_file(int(argv.size()), argv.data(), env);
        EXPECT_EQ(opening.begun(), c.begun);
        EXPECT_EQ(opening.path().has_value(), c.begun);

        // The window and its context, as the program makes them after the reading began.
        auto window = std::make_shared<kl::RecordingMainWindow>();
        kl::DocumentContext document = kl::make_document_context(kl::make_app_context(window, kl::Settings{}));
        document.env = &env;
        document.run_task = kl::task_thread_runner();
        document.long_work_on_workers = true;
        kl::install_document_steps(*document.steps);
        const QString before = window->get_notice_text();
        kl::open_file(document, std::move(opening));
        if (!c.name_shown && !c.notice) {
            EXPECT_FALSE(document.document->borrow()->open_job);
            EXPECT_EQ(window->get_notice_text(), before);
            continue;
        }
        EXPECT_TRUE(window->get_busy());
        const auto deadline = std::chrono::steady_clock::now() + 60s; // a hang bound
        while (document.document->borrow()->open_job && std::chrono::steady_clock::now() < deadline) {
            kl::pump_worker_results(document);
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_FALSE(document.document->borrow()->open_job) << "the opening never landed";
        if (c.name_shown) {
            EXPECT_EQ(window->get_source_name_text().toStdString(), c.name_shown);
            EXPECT_TRUE(window->get_document_open());
        } else {
            EXPECT_EQ(window->get_notice_text().toStdString(), c.notice);
            EXPECT_FALSE(window->get_document_open());
        }
        kl::stop_document_tasks(document);
    }
    EXPECT_TRUE(kl::wait_for_tasks_to_end(60s));
}

// A start that never makes its window leaves no task reading the file: the program
// waits for its tasks before it ends, and this one ends once it is dropped, also
// when it has read the artwork and waits for the window.
TEST(CommandLineFile, AFileTheWindowNeverTakesLeavesNoTaskRunning)
{
    using namespace std::chrono_literals;
    kl::testing::TempDir dir;
    const std::string eps = (dir.path / "box.eps").string();
    std::ofstream(eps) << "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 60 40\n"
                          "5 5 moveto 20 5 lineto 20 20 lineto closepath fill\n";
    const platform::FixedEnvironment env;
    const char* argv[] = {"kestraline", eps.c_str()};
    kl::EarlyOpening opening = kl::begin_command_line_file(2, argv, env);
    ASSERT_TRUE(opening.begun());
    const auto deadline = std::chrono::steady_clock::now() + 60s; // a hang bound
    while (!opening.worker_waits() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(opening.worker_waits());
    EXPECT_FALSE(kl::wait_for_tasks_to_end(0ms));
    opening = {};
    EXPECT_TRUE(kl::wait_for_tasks_to_end(60s));
}

} // namespace
