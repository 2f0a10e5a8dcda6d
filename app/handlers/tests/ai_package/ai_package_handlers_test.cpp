// The AI package page's handlers through the recording window, with a stand-in
// package task: install and check start one task at a time, cancel reaches the
// running task only, removal ends the session and deletes the folder, the model and
// device choices store their keys and let go of the kept helper, and "keep Smart
// Select ready" is stored in the settings.
#include "../support/smart_select_bench.h"

#include "aipkg/package_folder.h"
#include "aipkg/package_settings.h"
#include "app/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kl {
namespace {

using testing::object_with_clicks;
using testing::SmartSelectBench;

// Replaces the package worker with one that records each start and does no work. The sender stays
// in the bench, so the channel remains open and the task counts as running until the bench ends.
// The worker captures this bench by its address, so a bench must not be copied or moved.
struct PackageBench : SmartSelectBench {
    PackageBench()
    {
        cell->borrow_mut()->start_package_worker = [this](aipkg::AiPackageTaskInputs in) {
            started.push_back(in.check_only);
            // This is the same flag the task holds, so a test can see what the cancel handler
            // writes to it.
            cancel = in.cancel;
            auto channel = tracer::make_channel<aipkg::AiPackageTaskResult>();
            sender.emplace(std::move(channel.sender));
            return std::optional<aipkg::AiPackageTask>(aipkg::AiPackageTask(in.status, in.cancel, std::move(channel.receiver)));
        };
    }
    void keep_a_helper() { cell->borrow_mut()->keep_ready.keep(aipkg::PreloadedHelper{}); }
    bool helper_kept() const { return cell->borrow()->keep_ready.record().has_value(); }
    // Blocks the background start, so that a test can tell whether a handler has lifted the block
    // again.
    void block_background_start() { cell->borrow_mut()->keep_ready.block(); }
    bool background_start_blocked() const { return cell->borrow()->keep_ready.blocked(); }

    // One entry for each start, so its size is also the number of tasks started.
    std::vector<bool> started; // check-only flag of each task started
    std::shared_ptr<std::atomic<bool>> cancel;
    std::optional<tracer::Sender<aipkg::AiPackageTaskResult>> sender;
};

// Runs once for the install button and once for the check button, each time on a new bench,
// because the task of the first round never ends.
TEST(AiPackageTask, InstallAndCheckStartOneTaskAtATime)
{
    for (const bool check : {false, true}) {
        PackageBench p;
        p.keep_a_helper();
        p.start_session({object_with_clicks({1})});
        if (check)
            p.w().invoke_on_test_ai_package();
        else
            p.w().invoke_on_install_ai_package();
        // Comparing the whole list checks two things at once: exactly one task was started, and it
        // has the right check-only flag.
        EXPECT_EQ(p.started, std::vector<bool>{check});
        EXPECT_TRUE(p.w().get_ai_package_busy());
        EXPECT_FALSE(p.has_session()); // the package changes under the helper
        EXPECT_FALSE(p.helper_kept());

        // A second press while it runs starts nothing.
        p.keep_a_helper();
        // Both buttons are pressed, so a running install must hold back a check as well, and the
        // other way round.
        p.w().invoke_on_install_ai_package();
        p.w().invoke_on_test_ai_package();
        EXPECT_EQ(p.started.size(), 1u);
        EXPECT_FALSE(p.helper_kept()); // but the kept helper is let go
    }
}

TEST(AiPackageTask, CancelReachesOnlyARunningTask)
{
    PackageBench p;
    p.w().invoke_on_cancel_ai_package(); // nothing runs: nothing happens
    EXPECT_TRUE(p.started.empty());

    p.w().invoke_on_install_ai_package();
    // An assertion and not an expectation, because the pointer is followed on the next line.
    ASSERT_TRUE(p.cancel);
    // The flag has to be clear first, or the later check would not prove that the cancel press had
    // set it.
    EXPECT_FALSE(p.cancel->load());
    p.w().invoke_on_cancel_ai_package();
    EXPECT_TRUE(p.cancel->load());
    EXPECT_EQ(p.started.size(), 1u);
}

// Sets up everything that removal has to end: a kept helper, a session, a folder with nested
// content and a page that believes the folder exists.
TEST(AiPackageRemove, EndsTheSessionDeletesTheFolderAndRefreshesThePage)
{
    PackageBench p;
    // The nested folders and the settings file make sure that removal deletes a whole tree and not
    // just an empty folder.
    std::filesystem::create_directories(p.home.package() / "components" / "sam2-tiny");
    std::ofstream(p.home.package() / "settings.json") << "{}";
    p.keep_a_helper();
    p.start_session({object_with_clicks({1})});
    // Set to true by hand, so that the false expected below can only come from the page being
    // refreshed.
    p.w().set_ai_package_folder_exists(true);

    p.w().invoke_on_remove_ai_package();
    EXPECT_FALSE(p.has_session());
    EXPECT_FALSE(p.helper_kept());
    EXPECT_FALSE(std::filesystem::exists(p.home.package()));
    EXPECT_EQ(p.bench.last_status(), "Smart Select removed.");
    EXPECT_FALSE(p.w().get_ai_package_folder_exists());
    EXPECT_FALSE(p.bench.window->writes("ai_model_rows").isEmpty());

    // Nothing left to remove is no failure either.
    p.w().invoke_on_remove_ai_package();
    // The folder is already gone by now, and the second removal must still end with the same
    // success message.
    EXPECT_EQ(p.bench.last_status(), "Smart Select removed.");
}

TEST(AiPackageChoice, TheModelIndexStoresItsKey)
{
    struct Case {
        int index;
        std::optional<std::string> model;
    };
    // Negative numbers count as the first model, so -3 gives "tiny". From 4 upwards there is no
    // key, and the stored model is cleared instead of being set to the last one.
    const std::vector<Case> cases = {{-3, "tiny"}, {0, "tiny"},  {1, "small"},     {2, "base-plus"},
                                     {3, "large"}, {4, std::nullopt}, {7, std::nullopt}};
    for (const auto& c : cases) {
        PackageBench p;
        // Starts from a stored model and a device that is not the first choice, so that a handler
        // writing the whole file anew with defaults would be noticed.
        ASSERT_TRUE(aipkg::save_ai_package_settings({"small", "gpu", {}}));
        p.keep_a_helper();
        p.block_background_start();
        p.w().invoke_on_ai_model_changed(c.index);
        const aipkg::PkgSettings stored = aipkg::load_ai_package_settings();
        EXPECT_EQ(stored.model, c.model) << c.index;
        EXPECT_EQ(stored.backend, "gpu"); // the other choice stays
        EXPECT_FALSE(p.helper_kept());
        // A new model lifts the block, so a background start that was given up may be tried again
        // with the new choice.
        EXPECT_FALSE(p.background_start_blocked());
        EXPECT_FALSE(p.bench.window->writes("ai_model_rows").isEmpty());
    }
}

// Unlike the model, the device index is held at both ends: -1 becomes 0 and gives "auto", 9
// becomes 2 and gives "cpu". No index clears the stored device.
TEST(AiPackageChoice, TheDeviceIndexStoresItsBackendClamped)
{
    struct Case {
        int index;
        std::string backend;
    };
    for (const auto& c : std::vector<Case>{{-1, "auto"}, {0, "auto"}, {1, "gpu"}, {2, "cpu"}, {9, "cpu"}}) {
        PackageBench p;
        // The stored model is "large", and it must survive each change of the device.
        ASSERT_TRUE(aipkg::save_ai_package_settings({"large", "auto", {}}));
        p.keep_a_helper();
        p.block_background_start();
        p.w().invoke_on_ai_device_changed(c.index);
        const aipkg::PkgSettings stored = aipkg::load_ai_package_settings();
        EXPECT_EQ(stored.backend, c.backend) << c.index;
        EXPECT_EQ(stored.model, std::optional<std::string>("large"));
        EXPECT_FALSE(p.helper_kept());
        EXPECT_FALSE(p.background_start_blocked());
    }
}

TEST(AiPackageChoice, AFailedWriteIsSilentAndThePageShowsWhatIsOnDisk)
{
    PackageBench p;
    // The package folder's place is taken by a file: nothing can be written there.
    std::filesystem::create_directories(p.home.package().parent_path());
    // A plain file now has the folder's name, so creating the folder or writing settings.json
    // inside it has to fail, whatever rights the test runs with.
    std::ofstream(p.home.package()) << "x";
    p.keep_a_helper();
    p.w().invoke_on_ai_model_changed(3);
    // The status line stays empty: a failed write of the model choice is not reported there.
    EXPECT_EQ(p.bench.last_status(), "");
    // With nothing readable on disk, loading gives the default model and not the one just chosen.
    EXPECT_EQ(aipkg::load_ai_package_settings().model, aipkg::PkgSettings{}.model);
    // The helper is let go even though the choice could not be stored.
    EXPECT_FALSE(p.helper_kept());
    EXPECT_FALSE(p.bench.window->writes("ai_model_rows").isEmpty());
}

// Checks the value in both places, the state in memory and the file on disk, for switching off as
// well as on.
TEST(KeepSmartSelectReady, IsStoredInTheSettings)
{
    for (const bool ready : {false, true}) {
        PackageBench p;
        p.block_background_start();
        p.w().invoke_on_smart_select_option_changed(ready);
        EXPECT_EQ(p.bench.ctx.app().state->borrow()->settings.smart_select_ready, ready);
        // Reads the file itself and not the state, so a handler that changed only the memory would
        // fail here.
        std::ifstream in(settings_path(p.bench.env), std::ios::binary);
        const std::string body{std::istreambuf_iterator<char>(in), {}};
        const auto written = parse_settings_json(body, Settings{});
        ASSERT_TRUE(written.has_value()) << written.error();
        EXPECT_EQ(written->smart_select_ready, ready);
        // Only switching it on lets the background start try again.
        EXPECT_EQ(p.background_start_blocked(), !ready);
        EXPECT_EQ(p.bench.last_status(), "");
    }
}

TEST(KeepSmartSelectReady, AFailedWriteIsToldAndTheValueStays)
{
    PackageBench p;
    std::ofstream(p.home.root() / "file") << "x";
    // The settings folder's parent is now a plain file, so nothing can be created below it and the
    // save must fail.
    p.bench.env.set("APPDATA", (p.home.root() / "file").string());
    p.w().invoke_on_smart_select_option_changed(false);
    const std::string status = p.bench.last_status();
    EXPECT_TRUE(status.starts_with("Could not save the setting: ")) << status;
    // The text has to be longer than the prefix alone, so the message must also carry a reason.
    EXPECT_GT(status.size(), std::string("Could not save the setting: ").size());
    // The state keeps the new value although the file could not be written, so the choice holds
    // for this run.
    EXPECT_FALSE(p.bench.ctx.app().state->borrow()->settings.smart_select_ready);
}

} // namespace
} // namespace kl
