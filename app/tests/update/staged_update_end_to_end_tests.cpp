// A release found on a loopback server, staged by the program and applied by
// kestraline-updater itself: version A in a temporary folder becomes version B,
// the updater starts the new program, and its result record is read and shown
// as the next start does.
#include "app/update_flow.h"
#include "app/update_recovery.h"

#include "staged_release_loopback.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace kl;
using namespace update::testing;

TEST(StagedUpdate, AppliedByTheUpdaterAndReportedAtTheNextStart)
{
    StagedReleaseLoopback loop(KL_TEST_UPDATER);
    UpdateTaskSetup setup;
    setup.program_file = loop.program();
    setup.key = loop.signer.key();
    setup.updates_folder = loop.updates;

    auto check = run_update_check(setup);
    ASSERT_TRUE(std::holds_alternative<check_report::Available>(check));
    const UpdateOffer offer = std::get<check_report::Available>(check).offer;
    EXPECT_EQ(format_update_summary(offer), "0.0 MB · Kestraline (Smart Select model already installed)");

    auto progress = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto install = run_update_install(offer, setup, progress);
    ASSERT_TRUE(std::holds_alternative<install_report::Staged>(install))
        << std::get<install_report::Failed>(install).text;
    const auto staged = std::get<install_report::Staged>(install);
    EXPECT_EQ(staged.staging_folder, loop.updates / "1.2.0");
    EXPECT_EQ(progress->load(), loop.version_b[0].content.size()); // the unchanged file is not fetched
    EXPECT_EQ(file_text(staged.staging_folder / "release.json"), loop.release);

    const auto& install_dir = loop.box.install;
    ASSERT_TRUE(start_detached_program(install_dir / "kestraline-updater",
                                       updater_run_arguments(staged.staging_folder, ended_process_id(), false),
                                       install_dir)
                    .has_value());
    ASSERT_TRUE(wait_for([&] { return loop.version_b_started(); }, std::chrono::seconds(60)))
        << "the updater did not start version B";

    EXPECT_EQ(file_text(loop.program()), loop.version_b[0].content);
    struct stat st{};
    ::stat(loop.program().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_FALSE(loop.version_a_started());
    EXPECT_FALSE(std::filesystem::exists(staged.staging_folder));

    // The next start.
    const auto result = take_update_result(loop.updates);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->ok);
    EXPECT_FALSE(result->message.empty());
    EXPECT_FALSE(std::filesystem::exists(loop.updates / "last-result.json"));
    auto window = std::make_shared<MainWindow>();
    const AppContext context = make_app_context(window, Settings{});
    show_update_result(context, *result);
    EXPECT_EQ(window->get_status_text().toStdString(), result->message);
    EXPECT_EQ(take_update_result(loop.updates), std::nullopt); // read once
}

} // namespace
