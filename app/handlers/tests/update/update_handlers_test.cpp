// The update handlers through the recording window, with a stand-in update client:
// the check's states and texts, the 8-second reset, the install's progress, its three
// endings, the updater's exact argument list, and a task that dies without a report.
#include "handlers/update_handlers.h"
#include "handlers/testing/handler_bench.h"

#include "client_fixture.h"
#include "update_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kl {
namespace {

using namespace std::chrono_literals;
using testing::HandlerBench;
using update::testing::ScratchFolder;

// The update client and the system as the handlers see them, recorded.
struct FakeUpdateClient {
    // What one call of start_install received. The sender stays here so the test decides when and
    // how the install ends, and progress is the same counter the handlers poll, so storing into it
    // plays the part of the download.
    struct Install {
        UpdateOffer offer;
        tracer::Sender<UpdateInstallReport> sender;
        std::shared_ptr<std::atomic<std::uint64_t>> progress;
    };
    struct Start {
        std::filesystem::path program;
        std::vector<std::string> args;
        std::filesystem::path folder;
    };

    // Each kept sender holds its check's channel open. While it stays here with nothing sent, the
    // poll sees a task that is still working; overwriting it with an empty sender looks like the
    // task's end.
    std::vector<tracer::Sender<UpdateCheckReport>> checks;
    std::vector<Install> installs;
    std::vector<Start> starts;
    // Read at the moment of a start, not when setup() is called, so a test may set it at any time
    // before the install ends.
    std::optional<std::string> start_failure;
    int quits = 0;

    // The lambdas capture this, so the client must stay at its address and outlive every handler
    // call. program_file matters for a staged release, where the updater is looked for beside it;
    // the other tests leave it out.
    UpdateHandlerSetup setup(std::optional<std::filesystem::path> program_file = std::nullopt, long pid = 4)
    {
        UpdateHandlerSetup s;
        s.start_check = [this](tracer::Sender<UpdateCheckReport> sender) { checks.push_back(std::move(sender)); };
        s.start_install = [this](UpdateOffer offer, tracer::Sender<UpdateInstallReport> sender,
                                 std::shared_ptr<std::atomic<std::uint64_t>> progress) {
            installs.push_back({std::move(offer), std::move(sender), std::move(progress)});
        };
        s.program_file = std::move(program_file);
        s.start_program = [this](const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& folder) -> tracer::Result<void> {
            // Recorded before the failure is considered, so starts counts attempts: a refused
            // start still adds one entry.
            starts.push_back({program, args, folder});
            if (start_failure)
                return tracer::fail(*start_failure);
            return {};
        };
        s.quit = [this] { ++quits; };
        s.process_id = pid;
        return s;
    }
};

// The default size is 50 x 1,048,576 bytes, which the prompt and the log show as "50.0 MB".
UpdateOffer program_file_offer(std::uint64_t size = 52'428'800)
{
    update::UpdateManifest m;
    m.version = "1.2.0";
    m.notes = "Faster tracing";
    m.file = "kestraline";
    m.size = size;
    return ProgramFileOffer{m};
}

// The default of 1,048,576 bytes shows as "1.0 MB". Listing only "app" as changed is what makes
// the log line say that the Smart Select model is already installed.
UpdateOffer staged_offer(std::uint64_t size = 1'048'576)
{
    StagedReleaseOffer offer;
    offer.plan.release.version = "1.3.0";
    offer.plan.release.notes = "New nesting";
    offer.plan.changed = {"app"};
    offer.plan.bytes_to_write = size;
    return offer;
}

std::string text(const QString& q) { return q.toStdString(); }

// Binds one recording window to one fake client. Time moves only through the manual timers, and
// the fake client answers only when told, so each test fixes the exact order of answers, polls and
// presses.
struct UpdateBench {
    ScratchFolder appdata;
    HandlerBench bench;
    FakeUpdateClient client;

    explicit UpdateBench(std::optional<std::filesystem::path> program = std::nullopt, long pid = 4)
    {
        // Set before the handlers are installed. The folder is new for each bench, so a settings
        // file found there later was written by the test itself.
        bench.env.set("APPDATA", appdata.path().string());
        install_update_handlers(*bench.window, bench.ctx, client.setup(std::move(program), pid));
    }
    MainWindow& w() { return *bench.window; }
    // Moves time by one poll period, enough for a running poll to look at its channel once.
    void tick() { bench.timers->advance(update_poll_period); }

    // A check answered with `report`, or by a channel closed without one.
    void check(std::optional<UpdateCheckReport> report)
    {
        w().invoke_on_check_for_updates();
        // A failed assertion leaves only this helper, not the test that called it; it is here to
        // keep back() below from being used on an empty vector.
        ASSERT_FALSE(client.checks.empty());
        if (report)
            client.checks.back().send(std::move(*report));
        // Closing comes after sending, so the poll finds the report first. With no report it finds
        // only a closed channel, which is how a task that died looks to the handlers.
        client.checks.back() = {};
        tick();
    }
    // An offer found and its install started.
    void offered_and_installing(UpdateOffer offer)
    {
        check(UpdateCheckReport(check_report::Available{std::move(offer)}));
        w().invoke_on_install_update();
        // Holds only for the first install of a bench. Tests that try again press the button
        // themselves and expect a count of 2.
        ASSERT_EQ(client.installs.size(), 1u);
    }
    // Works like check(): a report followed by the channel's end, or the end alone for nullopt,
    // then one poll. An install must already have been started.
    void install_ends(std::optional<UpdateInstallReport> report)
    {
        if (report)
            client.installs.back().sender.send(std::move(*report));
        client.installs.back().sender = {};
        tick();
    }
};

TEST(UpdateCheck, StartsATaskAndPollsEveryTenthOfASecondUntilItsAnswer)
{
    UpdateBench u;
    u.w().invoke_on_check_for_updates();
    EXPECT_EQ(u.w().get_update_state(), 1);
    EXPECT_EQ(text(u.w().get_update_message()), "Checking for updates…");
    ASSERT_EQ(u.client.checks.size(), 1u);
    ASSERT_EQ(u.bench.timers->pending(), 1u);
    // Timer 1 is the first one started in this fresh bench, the check's poll.
    EXPECT_EQ(u.bench.timers->period(1), 100ms);

    // Ten polls pass over an open but empty channel, which must not be taken for a closed one.
    u.bench.timers->advance(1000ms); // nothing yet: still checking
    EXPECT_EQ(u.w().get_update_state(), 1);

    u.client.checks[0].send(check_report::UpToDate{});
    u.tick();
    EXPECT_EQ(u.w().get_update_state(), 2);
    // The sender is still held, so it was the answer and not a closed channel that stopped the
    // poll. The test asks about timer 1 rather than pending(), because the eight-second reset is
    // now waiting.
    EXPECT_FALSE(u.bench.timers->running(1)); // the poll stopped itself
}

TEST(UpdateCheck, EachAnswerGivesItsStateMessageAndLogLine)
{
    struct Case {
        const char* name;
        std::optional<UpdateCheckReport> report; // none: the task died without a word
        int state;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"up to date", check_report::UpToDate{}, 2, "You have the latest version (v1.1.1)"},
        {"nothing published", check_report::NothingPublished{}, 2, "No updates published yet (v1.1.1)"},
        {"failed, colons kept", check_report::Failed{"update server: 503: busy"}, 4,
         "Couldn't check for updates: update server: 503: busy"},
        {"task died", std::nullopt, 4, "Couldn't check for updates: the update check ended without an answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateBench u;
        // Returns just after the poll that read the answer, so the eight seconds below count from
        // here: 7900 ms leaves the note up, and the next 100 ms completes 8000 and clears it.
        u.check(c.report);
        EXPECT_EQ(u.w().get_update_state(), c.state);
        EXPECT_EQ(text(u.w().get_update_message()), c.message);
        EXPECT_EQ(u.bench.last_log(), "[update] " + c.message);
        EXPECT_FALSE(u.w().get_update_prompt_open());

        // The note goes after eight seconds, not before.
        u.bench.timers->advance(7900ms);
        EXPECT_EQ(u.w().get_update_state(), c.state);
        u.bench.timers->advance(100ms);
        EXPECT_EQ(u.w().get_update_state(), 0);
        EXPECT_EQ(text(u.w().get_update_message()), "");
        EXPECT_EQ(u.bench.timers->pending(), 0u);

        // Whatever the last check's end, the next one starts normally.
        u.w().invoke_on_check_for_updates();
        // One request from check() and one from this press: the first check has left nothing
        // behind that blocks another.
        EXPECT_EQ(u.client.checks.size(), 2u);
        EXPECT_EQ(u.w().get_update_state(), 1);
    }
}

TEST(UpdateCheck, AnOfferOpensThePromptAndStays)
{
    UpdateBench u;
    // Left over on purpose, to show that a new offer clears the text of an earlier install.
    u.w().set_update_progress_text("an old failure");
    u.check(UpdateCheckReport(check_report::Available{program_file_offer()}));
    EXPECT_EQ(u.w().get_update_state(), 3);
    EXPECT_EQ(text(u.w().get_update_message()), "Version 1.2.0 is available — click to install");
    EXPECT_EQ(text(u.w().get_update_version_text()), "1.2.0");
    EXPECT_EQ(text(u.w().get_update_release_text()), "Faster tracing");
    EXPECT_EQ(text(u.w().get_update_details_text()), "50.0 MB");
    EXPECT_EQ(text(u.w().get_update_progress_text()), "");
    EXPECT_TRUE(u.w().get_update_prompt_open());
    EXPECT_EQ(u.bench.last_log(), "[update] Version 1.2.0 is available — click to install");
    // The offer is kept in the application state, where it outlives the check that found it and
    // lets a later press install it.
    EXPECT_TRUE(u.bench.ctx.app().state->borrow()->pending_update.has_value());

    // Far beyond eight seconds: unlike the other answers, an offer has no reset.
    u.bench.timers->advance(60s);
    EXPECT_EQ(u.w().get_update_state(), 3);

    // Checking again only shows the prompt again: no second request.
    u.w().set_update_prompt_open(false);
    u.w().set_update_progress_text("download failed");
    u.w().invoke_on_check_for_updates();
    EXPECT_EQ(u.client.checks.size(), 1u);
    EXPECT_TRUE(u.w().get_update_prompt_open());
    EXPECT_EQ(text(u.w().get_update_progress_text()), "");
    EXPECT_EQ(u.w().get_update_state(), 3);
}

TEST(UpdateCheck, TheResetLeavesANewerCheckAlone)
{
    // With the 100 ms tick inside check(), the first note is due to go at 8.1 s. The second check
    // starts at 5.1 s and the clock then reaches 9.1 s, so the old reset has come due while the
    // newer check is running.
    UpdateBench u;
    u.check(UpdateCheckReport(check_report::UpToDate{}));
    u.bench.timers->advance(5s);
    u.w().invoke_on_check_for_updates();
    u.bench.timers->advance(4s); // past the first note's eight seconds
    EXPECT_EQ(u.w().get_update_state(), 1);
    EXPECT_EQ(text(u.w().get_update_message()), "Checking for updates…");

    // The newer check's own failure starts its own eight seconds.
    u.client.checks.back().send(check_report::Failed{"offline"});
    u.tick();
    EXPECT_EQ(u.w().get_update_state(), 4);
    // Counted from the newer answer: 7 s is too early and the eighth second clears it. The first
    // check's timer must neither shorten nor replace this wait.
    u.bench.timers->advance(7s);
    EXPECT_EQ(u.w().get_update_state(), 4);
    u.bench.timers->advance(1s);
    EXPECT_EQ(u.w().get_update_state(), 0);
}

TEST(UpdateCheck, WithoutTheWindowNothingStartsAndALateAnswerIsDropped)
{
    {
        UpdateBench u;
        u.bench.drop_window();
        // The handler went with the window: the operation is called directly.
        check_for_updates(u.bench.ctx, u.client.setup());
        EXPECT_TRUE(u.client.checks.empty());
    }
    {
        UpdateBench u;
        u.w().invoke_on_check_for_updates();
        // Sent but not yet read when the window goes, so the next poll meets an answer and no
        // window. It has to stop and store no offer, as nobody could be shown the prompt.
        u.client.checks[0].send(check_report::Available{program_file_offer()});
        u.bench.drop_window();
        u.tick();
        EXPECT_EQ(u.bench.timers->pending(), 0u);
        EXPECT_FALSE(u.bench.ctx.app().state->borrow()->pending_update.has_value());
    }
}

TEST(UpdateInstall, ShowsTheBytesReceivedAgainstTheDownloadSize)
{
    struct Case {
        UpdateOffer offer;
        std::uint64_t received;
        float progress;
    };
    // Progress is received / max(size, 1), held at 1: 50 / 200 gives 0.25, 300 / 200 would be 1.5
    // and becomes 1, and a size of 0 gives 5 / 1, also held at 1, without dividing by zero. For a
    // staged release the size is the plan's bytes_to_write.
    const std::vector<Case> cases = {
        {program_file_offer(200), 50, 0.25f},
        {staged_offer(400), 100, 0.25f},
        {program_file_offer(200), 300, 1.0f}, // never past the end
        {program_file_offer(0), 5, 1.0f},     // a size of 0 counts as 1
        {program_file_offer(0), 0, 0.0f},
    };
    for (const auto& c : cases) {
        UpdateBench u;
        u.offered_and_installing(c.offer);
        EXPECT_TRUE(u.w().get_update_installing());
        EXPECT_EQ(u.w().get_update_progress(), 0.0f);
        u.client.installs[0].progress->store(c.received);
        u.tick();
        EXPECT_EQ(u.w().get_update_progress(), c.progress) << c.received;
        // A full bar does not end the install; only a report or a closed channel does.
        EXPECT_TRUE(u.w().get_update_installing());
    }
}

TEST(UpdateInstall, StartsOnceWithAnOfferAndLogsTheDownload)
{
    UpdateBench u;
    u.w().invoke_on_install_update(); // no offer: nothing
    EXPECT_TRUE(u.client.installs.empty());
    EXPECT_FALSE(u.w().get_update_installing());

    u.w().set_update_progress_text("an earlier failure");
    u.offered_and_installing(staged_offer());
    EXPECT_EQ(text(u.w().get_update_progress_text()), "");
    EXPECT_EQ(u.bench.last_log(), "[update] downloading 1.3.0 (1.0 MB · Kestraline (Smart Select model already installed))");
    // The kind of offer reaches the client unchanged, since a staged release and a single program
    // file end in different reports.
    EXPECT_TRUE(std::holds_alternative<StagedReleaseOffer>(u.client.installs[0].offer));

    // A second press while the first install runs is refused.
    u.w().invoke_on_install_update();
    EXPECT_EQ(u.client.installs.size(), 1u);
}

TEST(UpdateInstall, AFailureEndsItWithItsTextAndKeepsTheOfferForAnotherTry)
{
    struct Case {
        std::optional<UpdateInstallReport> report;
        std::string text;
    };
    const std::vector<Case> cases = {
        {install_report::Failed{"the download was interrupted"}, "the download was interrupted"},
        {std::nullopt, "the download ended without a result"},
    };
    for (const auto& c : cases) {
        UpdateBench u;
        u.offered_and_installing(program_file_offer());
        u.install_ends(c.report);
        EXPECT_FALSE(u.w().get_update_installing());
        EXPECT_EQ(text(u.w().get_update_progress_text()), c.text);
        EXPECT_EQ(u.bench.last_log(), "[update] failed: " + c.text);
        // Unlike a failed check, a failed install starts no reset timer, so its text stays in the
        // prompt.
        EXPECT_EQ(u.bench.timers->pending(), 0u);
        EXPECT_EQ(u.client.quits, 0);

        // No new check is needed, because the pending offer survived the failure.
        u.w().invoke_on_install_update();
        EXPECT_EQ(u.client.installs.size(), 2u);
    }
}

TEST(UpdateInstall, InPlaceRestartsTheNewProgramWithoutArguments)
{
    UpdateBench u;
    u.offered_and_installing(program_file_offer());
    // The report carries only the program's path; the version in the log line comes from the
    // offer.
    u.install_ends(install_report::Installed{"/opt/kestraline/kestraline"});
    ASSERT_EQ(u.client.starts.size(), 1u);
    EXPECT_EQ(u.client.starts[0].program, "/opt/kestraline/kestraline");
    EXPECT_TRUE(u.client.starts[0].args.empty());
    EXPECT_EQ(u.client.quits, 1);
    EXPECT_EQ(u.bench.last_log(), "[update] installed 1.2.0; restarting");
    EXPECT_TRUE(std::filesystem::exists(settings_path(u.bench.env))); // saved before the restart
}

TEST(UpdateInstall, InPlaceButNotRestartedKeepsRunningWithAnExplanation)
{
    UpdateBench u;
    // The new file is already in place when the restart fails, so the handlers must not quit: the
    // running program stays open and the text tells the user to start it again.
    u.client.start_failure = "Permission denied";
    u.offered_and_installing(program_file_offer());
    u.install_ends(install_report::Installed{"/opt/kestraline/kestraline"});
    EXPECT_EQ(u.client.quits, 0);
    EXPECT_FALSE(u.w().get_update_installing());
    EXPECT_EQ(text(u.w().get_update_progress_text()),
              "Version 1.2.0 is installed; start Kestraline again to use it (Permission denied).");
}

// An installation: the program file, its manifest and the updater in one folder.
struct Installation {
    ScratchFolder folder;
    // Each flag leaves one file out, to make an installation that is not whole. The program file
    // is always written.
    Installation(bool manifest = true, bool updater = true)
    {
        update::testing::write_file(folder / "kestraline", "#!/bin/sh\n", 0755);
        if (manifest)
            update::testing::write_file(folder / "payload-manifest.json", "{}");
        if (updater)
            update::testing::write_file(folder / "kestraline-updater", "#!/bin/sh\n", 0755);
    }
    std::filesystem::path program() const { return folder / "kestraline"; }
};

TEST(UpdateInstall, StagedStartsTheUpdaterWithExactlyItsArgumentsAndCloses)
{
    struct Case {
        long pid;
        bool development;
        std::string pid_text;
        std::string channel;
    };
    // The two cases cover both values of the development flag and a longer process id, which must
    // be passed as plain digits without grouping.
    for (const auto& c : std::vector<Case>{{4, false, "4", "production"}, {123456, true, "123456", "development"}}) {
        Installation inst;
        UpdateBench u(inst.program(), c.pid);
        u.offered_and_installing(staged_offer());
        // This folder need not exist: the path is only handed on as an argument, and the fake
        // client records the start without running anything.
        const std::filesystem::path staging = "/home/u/.local/Tessaval/updates/1.3.0";
        u.install_ends(install_report::Staged{staging, c.development});

        ASSERT_EQ(u.client.starts.size(), 1u);
        EXPECT_EQ(u.client.starts[0].program, inst.folder / "kestraline-updater");
        EXPECT_EQ(u.client.starts[0].folder, inst.folder.path());
        // Compared as a whole vector, so a changed order, a missing option or an extra one fails
        // the test.
        EXPECT_EQ(u.client.starts[0].args, (std::vector<std::string>{"--run", "--staging", staging.string(), "--pid",
                                                                     c.pid_text, "--channel", c.channel}));
        EXPECT_EQ(u.client.quits, 1);
        EXPECT_EQ(u.bench.last_log(), "[update] 1.3.0, downloaded and verified; closing to install");
        EXPECT_TRUE(std::filesystem::exists(settings_path(u.bench.env)));
    }
}

TEST(UpdateInstall, StagedWithoutAWholeInstallationChangesNothing)
{
    struct Case {
        const char* name;
        bool manifest;
        bool manifest_is_folder;
        bool updater;
        std::optional<std::string> start_failure;
        std::string text;
    };
    const std::string missing = "The update was downloaded but the Kestraline updater is missing. Nothing was changed.";
    const std::vector<Case> cases = {
        {"no manifest, updater present", false, false, true, std::nullopt, missing},
        {"manifest is a folder", false, true, true, std::nullopt, missing},
        {"no updater", true, false, false, std::nullopt, missing},
        {"updater cannot start", true, false, true, "Exec format error",
         "The update was downloaded but couldn't start the updater (Exec format error). Nothing was changed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst(c.manifest, c.updater);
        // The name is free because this case builds the installation without a manifest. The path
        // then exists but is not a regular file, which must count as missing.
        if (c.manifest_is_folder)
            std::filesystem::create_directory(inst.folder / "payload-manifest.json");
        UpdateBench u(inst.program());
        u.client.start_failure = c.start_failure;
        u.offered_and_installing(staged_offer());
        u.install_ends(install_report::Staged{inst.folder / "staging", false});
        EXPECT_EQ(u.client.quits, 0);
        // Only the last case gets as far as starting the updater; in the others the missing piece
        // is noticed before any start.
        EXPECT_EQ(u.client.starts.size(), c.start_failure ? 1u : 0u);
        EXPECT_FALSE(u.w().get_update_installing());
        EXPECT_EQ(text(u.w().get_update_progress_text()), c.text);
        // Another try is allowed.
        u.w().invoke_on_install_update();
        EXPECT_EQ(u.client.installs.size(), 2u);
    }
}

TEST(UpdateInstall, WithoutTheWindowThePollWaits)
{
    UpdateBench u;
    u.offered_and_installing(program_file_offer());
    u.client.installs[0].sender.send(install_report::Failed{"gone"});
    u.bench.drop_window();
    // Ten poll periods with a report waiting. A check's poll gives up when the window is gone, but
    // this one keeps running and leaves the report in its channel.
    u.bench.timers->advance(1s);
    EXPECT_EQ(u.bench.timers->pending(), 1u); // still polling; the report stays unread
    EXPECT_EQ(u.bench.last_log(), "[update] downloading 1.2.0 (50.0 MB)");
}

TEST(UpdateInstall, APollThatThrowsStopsAndIsLogged)
{
    // A whole installation, so the staged ending gets past its file checks and reaches
    // start_program, which is where the exception comes from.
    Installation inst;
    UpdateBench u(inst.program());
    UpdateHandlerSetup setup = u.client.setup(inst.program());
    setup.start_program = [](const std::filesystem::path&, const std::vector<std::string>&,
                             const std::filesystem::path&) -> tracer::Result<void> {
        throw std::runtime_error("no process table");
    };
    // Installs over the handlers the bench set up in its constructor, whose start_program would
    // only record the start. The client's other lambdas are the same, so the helpers below still
    // work.
    install_update_handlers(u.w(), u.bench.ctx, setup);
    u.offered_and_installing(staged_offer());
    u.install_ends(install_report::Staged{inst.folder / "staging", false});
    EXPECT_EQ(u.bench.last_log(), "[app] update install poll failed: no process table");
    // The exception ends the poll instead of leaving it to throw again every period.
    EXPECT_EQ(u.bench.timers->pending(), 0u);
    EXPECT_EQ(u.client.quits, 0);
}

TEST(SettingsBeforeClosing, TakesTheWindowsOptionsInAdvancedModeAndAlwaysItsBackdrop)
{
    for (const bool wizard : {true, false}) {
        UpdateBench u;
        // A copy, so changing it does not touch the application state until it is written back
        // below; it also serves as the expected value at the end.
        Settings stored = u.bench.ctx.app().state->borrow()->settings;
        stored.cut_offset_mm = 1.0;
        stored.backdrop = 0;
        u.bench.ctx.app().state->borrow_mut()->settings = stored;
        u.w().set_wizard_mode(wizard);
        u.w().set_cut_offset_mm(2.5f);
        u.w().set_backdrop(2);

        // The window now differs from the record in both values. In wizard mode the file keeps the
        // record's cut offset of 1.0; otherwise it takes the window's 2.5. The backdrop of 2 comes
        // from the window in both cases.
        save_settings_before_closing(u.bench.ctx);
        const auto written = parse_settings_json(update::testing::file_text(settings_path(u.bench.env)), Settings{});
        ASSERT_TRUE(written.has_value()) << written.error();
        EXPECT_EQ(written->backdrop, 2);
        EXPECT_EQ(written->cut_offset_mm, wizard ? 1.0 : 2.5) << wizard;
        // The window's values go only into the written file, so saving leaves the settings in
        // memory as they were.
        EXPECT_EQ(u.bench.ctx.app().state->borrow()->settings, stored); // the record itself is kept
    }
}

} // namespace
} // namespace kl
