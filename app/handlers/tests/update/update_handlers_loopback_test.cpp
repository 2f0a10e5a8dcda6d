// The header's check and the prompt's install as the user presses them, through the
// handlers' polls, with the real update client on its own threads: against a release
// on a loopback server, the client stages version B and the real kestraline-updater
// (trusting the tests' key), which the handlers start with their argument list,
// replaces version A in a temporary installation and starts version B; from a folder
// publishing a single program file, the client swaps the file in and the handlers
// restart it.
#include "handlers/update_handlers.h"
#include "handlers/testing/handler_bench.h"

#include "staged_release_loopback.h"

#include <gtest/gtest.h>

#include <thread>

namespace kl {
namespace {

using namespace std::chrono_literals;
using namespace update::testing;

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

TEST(UpdateLoopback, CheckAndInstallReplaceVersionAWithVersionBThroughTheUpdater)
{
    StagedReleaseLoopback loop(KL_TEST_UPDATER);
    auto tasks = std::make_shared<UpdateTaskSetup>();
    tasks->program_file = loop.program();
    tasks->key = loop.signer.key();
    tasks->updates_folder = loop.updates;

    testing::HandlerBench bench;
    bench.env.set("APPDATA", (loop.box.root / "roaming").string());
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

    ASSERT_TRUE(wait_for([&] { return loop.version_b_started(); }, 60s)) << "the updater did not start version B";
    EXPECT_EQ(file_text(loop.program()), loop.version_b[0].content);
    EXPECT_FALSE(loop.version_a_started());
    EXPECT_FALSE(std::filesystem::exists(loop.updates / "1.2.0")); // the staging folder is used up
}

TEST(UpdateLoopback, ProgramFileCheckThenInstallSwapsTheFileAndRestartsIt)
{
    ScratchFolder dir;
    ScratchFolder source;
    ScopedEnv url("TESSAVAL_UPDATE_URL", source.path().string());
    const TestSigner signer;
    const auto program = dir / "kestraline";
    write_file(program, "#!/bin/sh\necho A\n", 0755);
    auto tasks = std::make_shared<UpdateTaskSetup>();
    tasks->program_file = program;
    tasks->key = signer.key();
    tasks->updates_folder = dir / "updates";
    tasks->network.sleep = [](std::chrono::seconds) {};

    testing::HandlerBench bench;
    bench.env.set("APPDATA", (dir / "roaming").string());
    int quits = 0;
    std::vector<std::filesystem::path> started;
    UpdateHandlerSetup setup = update_handler_setup(tasks, [&] { ++quits; });
    setup.start_program = [&](const std::filesystem::path& p, const std::vector<std::string>& args,
                              const std::filesystem::path& folder) -> tracer::Result<void> {
        EXPECT_TRUE(args.empty());
        EXPECT_EQ(folder, dir.path());
        started.push_back(p);
        return {};
    };
    install_update_handlers(*bench.window, bench.ctx, setup);
    MainWindow& w = *bench.window;

    w.invoke_on_check_for_updates();
    EXPECT_EQ(w.get_update_message().toStdString(), "Checking for updates…");
    ASSERT_TRUE(run_timers_until(bench, [&] { return w.get_update_state() != 1; }, 20s));
    EXPECT_EQ(w.get_update_state(), 2);
    EXPECT_EQ(w.get_update_message().toStdString(), "No updates published yet (v1.1.1)");

    const std::string b = "#!/bin/sh\necho B\n";
    ManifestText m;
    m.size = std::to_string(b.size());
    m.sha256 = sha256_hex(b);
    put_file(source / "latest.json", m.render());
    put_file(source / "latest.json.sig", signer.sign(m.render()));
    put_file(source / "kestraline", b);
    w.invoke_on_check_for_updates();
    ASSERT_TRUE(run_timers_until(bench, [&] { return w.get_update_state() == 3; }, 20s))
        << w.get_update_message().toStdString();

    w.invoke_on_install_update();
    EXPECT_TRUE(w.get_update_installing());
    w.invoke_on_install_update(); // one install at a time
    ASSERT_TRUE(run_timers_until(bench, [&] { return quits > 0 || !w.get_update_installing(); }, 20s));
    ASSERT_EQ(quits, 1) << w.get_update_progress_text().toStdString();
    EXPECT_EQ(started, (std::vector<std::filesystem::path>{program}));
    EXPECT_EQ(file_text(program), b);
    EXPECT_EQ(w.get_update_progress(), 1.0f);
    EXPECT_EQ(bench.last_log(), "[update] installed 1.2.0; restarting");
}

} // namespace
} // namespace kl
