// The header's check and the prompt's install as the user presses them, through the
// handlers' polls, against a release on a loopback server: the real update client
// stages version B and the real kestraline-updater (trusting the tests' key), which
// the handlers start with their argument list, replaces version A in a temporary
// installation and starts version B.
#include "handlers/update_handlers.h"
#include "handlers/testing/handler_bench.h"

#include "client_fixture.h"
#include "loopback_server.h"
#include "update_fixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kl {
namespace {

using namespace std::chrono_literals;
using namespace update::testing;

// The id of a process that has already ended, for "--pid": the updater need not wait.
long ended_process_id()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// Lets the manual timers run in real time until `done` holds or the limit passes.
bool run_timers_until(testing::HandlerBench& bench, const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        bench.timers->advance(update_poll_period);
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    return done();
}

TEST(UpdateLoopback, CheckAndInstallReplaceVersionAWithVersionBThroughTheUpdater)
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

    auto tasks = std::make_shared<UpdateTaskSetup>();
    tasks->program_file = box.install / "kestraline";
    tasks->key = signer.key();
    tasks->updates_folder = updates;

    testing::HandlerBench bench;
    bench.env.set("APPDATA", (box.root / "roaming").string());
    int quits = 0;
    UpdateHandlerSetup setup = update_handler_setup(tasks, [&] { ++quits; });
    setup.process_id = ended_process_id();
    install_update_handlers(*bench.window, bench.ctx, setup);
    MainWindow& w = *bench.window;

    w.invoke_on_check_for_updates();
    EXPECT_EQ(w.get_update_state(), 1);
    ASSERT_TRUE(run_timers_until(bench, [&] { return w.get_update_state() != 1; }, 30s)) << "no answer to the check";
    ASSERT_EQ(w.get_update_state(), 3) << w.get_update_message().toStdString();
    EXPECT_EQ(w.get_update_version_text().toStdString(), "1.2.0");
    EXPECT_TRUE(w.get_update_prompt_open());

    w.invoke_on_install_update();
    EXPECT_TRUE(w.get_update_installing());
    ASSERT_TRUE(run_timers_until(bench, [&] { return quits > 0 || !w.get_update_installing(); }, 60s))
        << "the install did not end";
    ASSERT_EQ(quits, 1) << w.get_update_progress_text().toStdString();
    EXPECT_EQ(w.get_update_progress(), 1.0f);
    EXPECT_EQ(bench.last_log(), "[update] 1.2.0, downloaded and verified; closing to install");
    EXPECT_TRUE(std::filesystem::exists(settings_path(bench.env))); // written before closing

    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(box.install / "started-B"); }, 60s))
        << "the updater did not start version B";
    EXPECT_EQ(file_text(box.install / "kestraline"), b[0].content);
    EXPECT_FALSE(std::filesystem::exists(box.install / "started-A"));
    EXPECT_FALSE(std::filesystem::exists(updates / "1.2.0")); // the staging folder is used up
}

} // namespace
} // namespace kl
