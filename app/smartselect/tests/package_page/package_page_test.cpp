// The Smart Select package page of the Settings window and the AI package task as
// the window sees them: the page's values from the package folder, the settings
// and the survey, and the task's start, progress, cancel and result.
#include "../support/smart_select_fixture.h"

#include "aipkg/device_choice.h"

namespace kl::smartselect::testing {
namespace {

// Reads the rows back through the model the window exposes, using its "text" value. A missing
// model gives an empty list, which the size check in the test then reports.
std::vector<std::string> model_rows(const MainWindow& window)
{
    std::vector<std::string> out;
    const auto model = window.get_ai_model_rows().model();
    for (int i = 0; model && i < model->count(); ++i)
        out.push_back(model->value(i, "text").toString().toStdString());
    return out;
}

// Builds a self-test record for the "tiny" model in which only the device, the outcome and the
// encode time vary.
aipkg::SelfTest test_of(std::string device, bool ok, std::uint64_t encode_ms)
{
    return {"tiny", std::move(device), "", ok, encode_ms, 5, ""};
}

using WindowPackagePage = SmartSelectFixture;

// Walks the page through three package states. No helper program is present in these cases, so
// each expected note ends with the sentence about the missing file.
TEST_F(WindowPackagePage, ValuesFollowThePackageFolderAndTheTests)
{
    struct Case {
        const char* what;
        bool installed;
        aipkg::PkgSettings settings;
        const char* state;
        bool absent;
        int device_index;
        std::string info;
    };
    // The device index follows the setting, not the device in use: "cpu" gives 2, while "auto"
    // gives 0 even in the last case, where the graphics card failed and the note names the
    // processor.
    const std::vector<Case> cases = {
        {"nothing installed", false, {}, "Not installed", true, 0,
         "Install downloads " + aipkg::size_text(159'658'995 + aipkg::total_size(component_ref(aipkg::ai_runtime_package()))) +
             " from Harlowen and Microsoft. One of Smart Select's files is missing; reinstall Kestraline."},
        {"installed, tested on the processor", true, {"tiny", "cpu", {test_of("cpu", true, 900)}}, "Installed", false, 2,
         "Runs on the processor. Self-test passed. One of Smart Select's files is missing; reinstall Kestraline."},
        {"installed, a failed test", true, {"tiny", "auto", {test_of("dml:0", false, 0), test_of("cpu", true, 900)}},
         "Installed", false, 0,
         "Runs on the processor. Self-test failed on the graphics card. One of Smart Select's files is missing; "
         "reinstall Kestraline."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder, or the packages marked as installed by one case
        // would leak into the next. The settings are saved afterwards because they live in that
        // folder.
        std::filesystem::remove_all(home.package());
        if (c.installed) {
            mark_installed(home, aipkg::ai_runtime_package().id);
            mark_installed(home, aipkg::find_ai_model("tiny")->id);
        }
        ASSERT_TRUE(aipkg::save_ai_package_settings(c.settings));
        smartselect::refresh_ai_package_page(ctx);
        const auto rows = model_rows(*window);
        // Stops the test on a wrong count, since the lines below index rows 0 and 3.
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows[0], c.installed ? "Tiny (160 MB) · recommended · installed" : "Tiny (160 MB) · recommended");
        EXPECT_EQ(rows[3], "Large (915 MB)");
        EXPECT_EQ(window->get_ai_model_index(), 0);
        EXPECT_EQ(window->get_ai_device_index(), c.device_index);
        EXPECT_EQ(window->get_ai_package_status_text().toStdString(), c.state);
        EXPECT_EQ(window->get_ai_package_status_ok(), c.installed);
        EXPECT_EQ(window->get_ai_package_installed(), c.installed);
        EXPECT_EQ(window->get_ai_package_absent(), c.absent);
        EXPECT_TRUE(window->get_ai_package_folder_exists()); // the settings file is in it
        EXPECT_EQ(window->get_ai_self_test_available(), !c.settings.tests.empty());
        EXPECT_EQ(window->get_ai_package_note_text().toStdString(), c.info);
    }
}

// The same page is refreshed twice, first without and then with a helper, to show that the note
// follows the current state and not an earlier answer.
TEST_F(WindowPackagePage, TheHelperLineNamesTheDevelopmentBuildAndTheFoundHelperDropsIt)
{
    // An empty value is enough, because the page asks only whether the variable exists.
    env.set("TESSAVAL_DEV_TOOLS", "");
    smartselect::refresh_ai_package_page(ctx);
    EXPECT_EQ(window->get_ai_package_note_text().toStdString(),
              "Development build: build vir-odudare and put tessaval-ai.exe next to Kestraline to use Smart Select.");
    aipkg::testing::FakeHelper helper("exit 0");
    smartselect::refresh_ai_package_page(ctx);
    EXPECT_TRUE(window->get_ai_package_note_text().isEmpty());
}

TEST_F(WindowPackagePage, NothingIsWrittenOnceTheWindowIsGone)
{
    // The context holds the window weakly, so this destroys it; the refresh then has to return
    // before writing any value.
    window.reset();
    smartselect::refresh_ai_package_page(ctx); // must not reach a window
    EXPECT_TRUE(ctx.app.window.expired());
}

// The package task with its worker replaced: the test plays the worker's part.
class WindowPackageTask : public SmartSelectFixture {
protected:
    // The replacement worker records its inputs and builds a task around a channel whose sending
    // end stays with the test. The copied inputs share the status and cancel objects with the
    // task, so the test can report progress and see a cancel as a real worker would.
    WindowPackageTask()
    {
        set_keep_ready(true); // the kept helper stays unless the task's result releases it
        cell->borrow_mut()->start_package_worker = [this](aipkg::AiPackageTaskInputs in) {
            ++workers;
            inputs = in;
            auto channel = tracer::make_channel<aipkg::AiPackageTaskResult>();
            sender.emplace(std::move(channel.sender));
            return std::optional<aipkg::AiPackageTask>(
                aipkg::AiPackageTask(in.status, in.cancel, std::move(channel.receiver)));
        };
    }

    // A default-made record stands for a loaded helper, so no process is started.
    void keep_a_helper() { cell->borrow_mut()->keep_ready.keep(aipkg::PreloadedHelper{}); }

    int workers = 0;
    aipkg::AiPackageTaskInputs inputs;
    // Optional so that a test can destroy it: closing the channel without sending imitates a
    // worker that died.
    std::optional<tracer::Sender<aipkg::AiPackageTaskResult>> sender;
};

TEST_F(WindowPackageTask, StartsOnceEndsTheSessionAndReleasesTheKeptHelper)
{
    cell->borrow_mut()->run_survey = [] {
        aipkg::GraphicsAdapter card;
        card.index = 2;
        card.dedicated_mb = 512;
        card.d3d12 = true;
        return aipkg::SystemSurvey{{card}};
    };
    // An empty session and the window's active flag are set by hand, so that the checks below can
    // see the start clear both.
    cell->borrow_mut()->session.emplace();
    window->set_smart_select_active(true);
    keep_a_helper();

    start_ai_package_task(ctx, true);
    EXPECT_EQ(workers, 1);
    EXPECT_TRUE(inputs.check_only);
    EXPECT_EQ(inputs.gpu_device, "dml:2"); // preferred even without 1 GB: the only candidate
    EXPECT_EQ(inputs.model.key, "tiny");
    EXPECT_TRUE(window->get_ai_package_busy());
    EXPECT_FALSE(has_session());
    EXPECT_FALSE(window->get_smart_select_active());
    EXPECT_FALSE(has_kept_helper());

    // The first start released the helper, so another is kept to show that a refused second start
    // releases it as well.
    keep_a_helper();
    start_ai_package_task(ctx, false); // one runs already: only the helper goes
    EXPECT_EQ(workers, 1);
    EXPECT_FALSE(has_kept_helper());

    cancel_ai_package_task(ctx);
    // The flag is read through the recorded inputs, which proves that the cancel reaches the
    // worker's side.
    EXPECT_TRUE(inputs.cancel->load());
}

TEST_F(WindowPackageTask, ProgressEveryTickThenTheOutcome)
{
    struct Case {
        const char* what;
        aipkg::AiPackageTaskResult result;
        const char* log;
        const char* status;
        bool unblocks;
    };
    // A cancel and a failure both arrive with ok false and differ only in the text, which decides
    // the status line. Only the success case is expected to lift the block and release the helper.
    const std::vector<Case> cases = {
        {"cancelled download", {false, "cancelled"}, "[ai] install: cancelled", "Download paused — Install resumes it.",
         false},
        {"failure", {false, "disk full"}, "[ai] install: disk full", "Smart Select: disk full", false},
        {"success", {true, "cpu: ok fine"}, "[ai] package ready; self-test cpu: ok fine", "Smart Select is ready.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window->clear();
        start_ai_package_task(ctx, false);
        // The previous round destroyed its sender, so a sender here proves that the finished task
        // was cleared and a new worker could start.
        ASSERT_TRUE(sender.has_value());
        inputs.status->set(0.25f, "Downloading Smart Select — 12 MB of 215 MB");
        pump_ai_results(ctx);
        EXPECT_EQ(window->get_ai_package_progress(), 0.25f);
        EXPECT_EQ(window->get_ai_package_progress_text().toStdString(), "Downloading Smart Select — 12 MB of 215 MB");
        EXPECT_TRUE(window->get_ai_package_busy());

        // The helper and the block are set up after the start, which would have released the
        // helper, and before the result, whose effect on both is checked below.
        keep_a_helper();
        cell->borrow_mut()->keep_ready.block();
        // A marker text: it can turn into "Installed" only if the pump refreshes the page after
        // the result.
        window->set_ai_package_status_text("stale");
        sender->send(c.result);
        sender.reset();
        pump_ai_results(ctx);
        EXPECT_FALSE(window->get_ai_package_busy());
        EXPECT_FALSE(cell->borrow()->package_task.has_value());
        EXPECT_TRUE(logged(c.log));
        EXPECT_EQ(status_line(), c.status);
        EXPECT_EQ(cell->borrow()->keep_ready.blocked(), !c.unblocks);
        EXPECT_EQ(has_kept_helper(), !c.unblocks);
        EXPECT_EQ(window->get_ai_package_status_text(), "Installed"); // the page was refreshed
    }
}

TEST_F(WindowPackageTask, AWorkerThatEndsWithoutAResultIsReported)
{
    start_ai_package_task(ctx, false);
    // Nothing was sent, so the next poll finds a closed channel and has to turn it into a failure;
    // otherwise the page would stay busy for good.
    sender.reset(); // the worker vanished
    pump_ai_results(ctx);
    EXPECT_EQ(status_line(), "Smart Select: the installer stopped");
    EXPECT_FALSE(window->get_ai_package_busy());
}

} // namespace
} // namespace kl::smartselect::testing
