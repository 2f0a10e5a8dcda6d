// A release found on a loopback server, staged by the program and applied by
// kestraline-updater itself: version A in a temporary folder becomes version B,
// the updater starts the new program, and its result record is read and shown
// as the next start does.
#include "app/update_flow.h"
#include "app/update_recovery.h"

#include "client_fixture.h"
#include "loopback_server.h"
#include "update_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace kl;
using namespace update::testing;

// The id of a process that has already ended, for "--pid".
long ended_process_id()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

TEST(StagedUpdate, AppliedByTheUpdaterAndReportedAtTheNextStart)
{
    Sandbox box;
    const std::filesystem::path local = box.root / "local";
    const std::filesystem::path updates = local / "Tessaval" / "updates";
    const std::vector<StagedFile> a{{"app", "kestraline", "#!/bin/sh\necho A > started-A\n"},
                                    {"app", "lib/data.txt", "shared data"}};
    const std::vector<StagedFile> b{{"app", "kestraline", "#!/bin/sh\necho B > started-B\n"},
                                    {"app", "lib/data.txt", "shared data"}};
    box.install_files("1.1.1", a);
    std::filesystem::copy_file(KL_TEST_UPDATER, box.install / "kestraline-updater");
    std::filesystem::permissions(box.install / "kestraline-updater", static_cast<std::filesystem::perms>(0755));

    const std::string release = Sandbox::release_text("1.2.0", b);
    const TestSigner signer;
    const std::string signature = signer.sign(release);
    LoopbackServer server([&](const HttpRequestSeen& r) -> HttpReply {
        if (r.path() == "/release.json")
            return {200, release, {}, std::nullopt};
        if (r.path() == "/release.json.sig")
            return {200, signature, {}, std::nullopt};
        for (const auto& f : b)
            if (r.path() == "/blobs/" + sha256_hex(f.content))
                return range_reply(f.content, r);
        return {404, "", {}, std::nullopt};
    });
    ScopedEnv url("TESSAVAL_UPDATE_URL", server.base());
    ScopedEnv channel("TESSAVAL_UPDATE_CHANNEL", std::nullopt);
    ScopedEnv local_data("LOCALAPPDATA", local.string());
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);

    UpdateTaskSetup setup;
    setup.program_file = box.install / "kestraline";
    setup.key = signer.key();
    setup.updates_folder = updates;

    auto check = run_update_check(setup);
    ASSERT_TRUE(std::holds_alternative<check_report::Available>(check));
    const UpdateOffer offer = std::get<check_report::Available>(check).offer;
    EXPECT_EQ(format_update_summary(offer), "0.0 MB · Kestraline (Smart Select model already installed)");

    auto progress = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto install = run_update_install(offer, setup, progress);
    ASSERT_TRUE(std::holds_alternative<install_report::Staged>(install))
        << std::get<install_report::Failed>(install).text;
    const auto staged = std::get<install_report::Staged>(install);
    EXPECT_EQ(staged.staging_folder, updates / "1.2.0");
    EXPECT_EQ(progress->load(), b[0].content.size()); // the unchanged file is not fetched
    EXPECT_EQ(file_text(staged.staging_folder / "release.json"), release);

    ASSERT_TRUE(start_detached_program(box.install / "kestraline-updater",
                                       updater_run_arguments(staged.staging_folder, ended_process_id(), false),
                                       box.install)
                    .has_value());
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(box.install / "started-B"); }, std::chrono::seconds(60)))
        << "the updater did not start version B";

    EXPECT_EQ(file_text(box.install / "kestraline"), b[0].content);
    struct stat st{};
    ::stat((box.install / "kestraline").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_FALSE(std::filesystem::exists(box.install / "started-A"));
    EXPECT_FALSE(std::filesystem::exists(staged.staging_folder));

    // The next start.
    const auto result = take_update_result(updates);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->ok);
    EXPECT_FALSE(result->message.empty());
    EXPECT_FALSE(std::filesystem::exists(updates / "last-result.json"));
    auto window = std::make_shared<MainWindow>();
    const AppContext context = make_app_context(window, Settings{});
    show_update_result(context, *result);
    EXPECT_EQ(window->get_status_text().toStdString(), result->message);
    EXPECT_EQ(take_update_result(updates), std::nullopt); // read once
}

} // namespace
