// The optimiser start: its refusals, the task record it builds from the queue
// and the panel, the state it leaves, and idle again when no thread starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "../optimiser_task/scripted_engine.h"
#include "app/media.h"
#include "main_window/recording_main_window.h"
#include "platform/environment.h"
#include "smartnest/smartnest_state.h"
#include "tracer/nest/fixtures.h"

namespace kl {
namespace {

namespace fs = std::filesystem;
using scripted::ScriptedEngine;
using scripted::tagged;

// Gives each test a folder of its own and removes it with everything inside when the object is
// destroyed.
class TempFolder {
public:
    TempFolder()
    {
        // The process id keeps test processes that run side by side apart, and the counter keeps
        // folders within one process apart, so the first name ends in "-0" and the next in "-1".
        path_ = fs::temp_directory_path() / ("kl-optimiser-start-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(counter_++));
        fs::create_directories(path_);
    }
    ~TempFolder()
    {
        // The overload that takes an error code does not throw when the removal fails. An
        // exception leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

struct Panel {
    // Declared first and so destroyed last: the folder outlives the environment that names it and
    // everything else in the panel.
    TempFolder folder;
    platform::FixedEnvironment env;
    RecordingMainWindow window;
    SmartNestState state;
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    // Tasks handed to the launcher are kept here instead of being run. Each holds its sender and
    // control, so the channel stays open and the flags can be inspected after start() returns.
    std::vector<OptimiserTask> launched;
    bool launch_works = true;

    Panel()
    {
        // Preferences are saved below APPDATA, so pointing it at the temporary folder keeps the
        // tests away from the user's real settings.
        env.set("APPDATA", folder.path().string());
        state.designs.push_back(tracer::NestDesign{});
        state.designs.back().name = "Badge";
        state.designs.back().copies = 3;
        // All five values differ, so a field copied into the wrong place in the task shows up as a
        // wrong number.
        state.media.width = 762;
        state.media.left = 5;
        state.media.right = 7;
        state.media.margin = 20;
        state.media.gap = 3;
        // The start reads the dimensions back from the panel's text, so the panel has to show them
        // before start() is called.
        show_media_preferences(state.media, window);
        window.set_nest_quality(1);
        window.set_nest_allow_rotation(true);
        window.set_nest_free_rotation(true);
        // Forgets the events recorded during set-up but leaves the property values, so a test sees
        // only what the start itself does to the window.
        window.clear();
    }
    bool start()
    {
        return start_optimisation(state, window, engine,
                                  [this](OptimiserTask task, std::shared_ptr<OptimiserEngine>) {
                                      // Reports failure before the task is stored, so launched
                                      // stays empty and the task, with its sender, is destroyed on
                                      // return.
                                      if (!launch_works)
                                          return false;
                                      launched.push_back(std::move(task));
                                      return true;
                                  },
                                  env);
    }
    std::string message() const { return window.get_nest_message().toStdString(); }
};

TEST(OptimiserStart, Refusals)
{
    struct Case {
        const char* name;
        std::function<void(Panel&)> setup;
        std::string message; // empty: no message at all
    };
    const Case cases[] = {
        {"already running: nothing at all",
         [](Panel& p) {
             // Only the receiver is kept; the sender goes when this lambda returns. A stored
             // receiver alone is enough for the start to refuse, even though the optimising flag
             // was never set.
             auto channel = tracer::make_channel<OptimiserMessage>();
             p.state.optimiser_receiver.emplace(std::move(channel.receiver));
         },
         ""},
        {"empty queue", [](Panel& p) { p.state.designs.clear(); },
         "Add at least one design to the job before optimising."},
        {"unreadable width", [](Panel& p) { p.window.set_nest_width_text("wide"); }, "Enter valid media dimensions."},
        {"preferences cannot be saved",
         [](Panel& p) {
             // The program folder's place is taken by a file.
             std::ofstream(p.folder.path() / "blocker") << "x";
             p.env.set("APPDATA", (p.folder.path() / "blocker").string());
         },
         "Could not save media preferences: "},
    };
    for (const Case& c : cases) {
        Panel p;
        c.setup(p);
        // The first case begins with a receiver and the others without one. A refusal must leave
        // either situation as it was, so the check compares with the value before the press.
        const bool running_before = p.state.optimiser_receiver.has_value();
        p.window.clear();
        EXPECT_FALSE(p.start()) << c.name;
        EXPECT_TRUE(p.launched.empty()) << c.name;
        EXPECT_EQ(p.state.optimiser_receiver.has_value(), running_before) << c.name;
        EXPECT_FALSE(p.window.get_nest_optimising()) << c.name;
        // Every string starts with the empty string, so the silent case needs its own check that
        // no window event was recorded. The other cases compare only the beginning, which lets the
        // save failure end in whatever detail the system gives.
        if (c.message.empty())
            EXPECT_TRUE(p.window.events().empty()) << c.name << ": " << p.window.transcript().join("; ").toStdString();
        else
            EXPECT_TRUE(p.message().starts_with(c.message)) << c.name << ": " << p.message();
    }
}

TEST(OptimiserStart, BuildsTheTaskFromQueueAndPanel)
{
    struct Case {
        const char* name;
        int depth;
        bool quarter;
        bool free;
        std::uint64_t quality;
        bool expect_free;
    };
    // The panel's depth counts from 0 and the task's quality from 1, so 0, 1, 2 become 1, 2, 3.
    // Free angles reach the task only when quarter turns are on as well: the second case asks for
    // them without quarter turns and gets false.
    const Case cases[] = {
        {"quick, quarter turns and free angles", 0, true, true, 1, true},
        {"balanced, free angles need quarter turns", 1, false, true, 2, false},
        {"deep, quarter turns only", 2, true, false, 3, false},
    };
    for (const Case& c : cases) {
        Panel p;
        p.window.set_nest_quality(c.depth);
        p.window.set_nest_allow_rotation(c.quarter);
        p.window.set_nest_free_rotation(c.free);
        p.state.smart_layout = tagged("held", 500);
        // The old flag is already set. If the start reused it, the new task would be cancelled
        // before it began.
        auto old_stop = std::make_shared<std::atomic<bool>>(true);
        p.state.stop_requested = old_stop;
        // Results left from a previous run, not zero, so that the reset checked below can be seen.
        p.state.final_elapsed = 3.5;
        p.state.final_layouts_checked = 9;
        ASSERT_TRUE(p.start()) << c.name;
        ASSERT_EQ(p.launched.size(), 1u) << c.name;
        // A reference into the vector, valid only while nothing more is added to launched. The
        // second press further down is refused, so it adds nothing.
        const OptimiserTask& task = p.launched.front();
        ASSERT_EQ(task.designs.size(), 1u);
        EXPECT_EQ(task.designs[0].name, "Badge");
        EXPECT_EQ(task.designs[0].copies, 3u);
        ASSERT_TRUE(task.previous_layout.has_value());
        EXPECT_EQ(scripted::tag_of(*task.previous_layout), "held");
        EXPECT_DOUBLE_EQ(task.media.width, 762 * kPixelsPerMillimetre);
        EXPECT_DOUBLE_EQ(task.media.left_margin, 5 * kPixelsPerMillimetre);
        EXPECT_DOUBLE_EQ(task.media.right_margin, 7 * kPixelsPerMillimetre);
        EXPECT_DOUBLE_EQ(task.media.end_margin, 20 * kPixelsPerMillimetre);
        EXPECT_DOUBLE_EQ(task.media.spacing, 3 * kPixelsPerMillimetre);
        EXPECT_EQ(task.media.quality, c.quality) << c.name;
        EXPECT_EQ(task.media.allow_rotation, c.quarter) << c.name;
        EXPECT_EQ(task.media.free_angles, c.expect_free) << c.name;

        // Fresh shared values, and the task's sender reaches the stored receiver.
        EXPECT_NE(p.state.stop_requested, old_stop);
        EXPECT_FALSE(p.state.stop_requested->load());
        EXPECT_EQ(p.state.layouts_checked->load(), 0u);
        // The same address, not merely the same value: a stop set through the state is seen by the
        // task at once.
        EXPECT_EQ(p.state.stop_requested.get(), &task.control->cancelled);
        EXPECT_EQ(p.state.final_elapsed, 0.0);
        EXPECT_EQ(p.state.final_layouts_checked, 0u);
        EXPECT_TRUE(p.state.optimiser_started.has_value());
        ASSERT_TRUE(p.state.optimiser_receiver.has_value());
        // Sends through the task's end and reads from the state's end, which proves that both
        // belong to one channel. Taking the message leaves the receiver in place, so the run still
        // counts as active for the second press.
        task.sender.send(OptimiserMessage{OptimiserMessage::ImprovedLayout{tagged("x", 1)}});
        EXPECT_TRUE(p.state.optimiser_receiver->try_recv().has_value());

        EXPECT_TRUE(p.window.get_nest_optimising());
        EXPECT_EQ(p.message(), "Preparing grouped and rectangular comparisons\u2026");
        // The preferences were shown again and saved.
        EXPECT_EQ(load_media_preferences(p.env), p.state.media) << c.name;

        // A second press while it runs does nothing.
        p.window.clear();
        EXPECT_FALSE(p.start());
        EXPECT_EQ(p.launched.size(), 1u);
        EXPECT_TRUE(p.window.events().empty());
    }
}

TEST(OptimiserStart, ThreadThatCannotStartLeavesThePanelIdle)
{
    Panel p;
    p.launch_works = false;
    // A failed launch has to undo what the start had prepared. A receiver left behind would make
    // the next press look like one made during a run, and it would be refused.
    EXPECT_FALSE(p.start());
    EXPECT_FALSE(p.state.optimiser_receiver.has_value());
    EXPECT_FALSE(p.state.optimiser_started.has_value());
    EXPECT_FALSE(p.window.get_nest_optimising());
    EXPECT_EQ(p.message(), std::string(kThreadStartFailedText));
    // The status line does not claim a search is running.
    EXPECT_TRUE(p.window.get_nest_optimiser_status().startsWith("No validated layout yet"));
    // And the next press starts normally.
    p.launch_works = true;
    EXPECT_TRUE(p.start());
}

TEST(OptimiserStart, StopSetsTheRunningFlagOnly)
{
    Panel p;
    // No start has set up a flag on this state yet, so the call must cope with having none.
    request_optimiser_stop(p.state); // nothing runs: nothing to stop, nothing breaks
    ASSERT_TRUE(p.start());
    request_optimiser_stop(p.state);
    // Read through the task's own control, which shows that the request reached the task and not
    // just the state.
    EXPECT_TRUE(p.launched.front().control->cancelled.load());
    EXPECT_TRUE(p.state.optimiser_receiver.has_value()); // it still reports its end
}

// Start, poll and end as the panel does it, with the real engine on a real thread.
TEST(OptimiserStart, RealOptimisationThroughStartAndDrain)
{
    Panel p;
    // Real shapes replace the constructor's "Badge" entry, which has a name and copies but no
    // outline set here.
    p.state.designs = tracer::builtin_fixture_shapes(false);
    p.state.media = Media{};
    show_media_preferences(p.state.media, p.window);
    p.window.set_nest_quality(0);
    p.window.set_nest_free_rotation(false);
    p.window.set_nest_layout_choice(1);
    // The real launcher takes the place of the recording one, so launched stays empty and the task
    // runs on its own thread.
    ASSERT_TRUE(start_optimisation(p.state, p.window, nest_optimiser_engine(), launch_optimiser_thread, p.env));
    const auto t0 = std::chrono::steady_clock::now();
    // The drain clears the receiver when it meets the end of the run, and that ends the loop.
    // After 20 s the loop gives up, so a search that hangs fails the assertion below instead of
    // blocking the tests.
    while (p.state.optimiser_receiver && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        drain_optimiser_messages(p.state, p.window);
    }
    ASSERT_FALSE(p.state.optimiser_receiver.has_value());
    ASSERT_TRUE(p.state.smart_layout.has_value()) << p.message();
    // The real validator checks the kept layout against the designs once more, independently of
    // what the drain accepted.
    EXPECT_TRUE(tracer::validate_layout(p.state.designs, *p.state.smart_layout).has_value());
    ASSERT_TRUE(p.state.comparison_rectangular && p.state.comparison_conventional);
    // The kept layout may be no longer than the rectangular comparison, apart from a margin of
    // 1e-6 for rounding.
    EXPECT_LE(p.state.smart_layout->length, p.state.comparison_rectangular->length + 1e-6);
    EXPECT_EQ(p.message(), "");
    EXPECT_GT(p.state.final_layouts_checked, 2u);
    EXPECT_TRUE(p.window.get_nest_optimiser_status().startsWith("Best layout validated"))
        << p.window.get_nest_optimiser_status().toStdString();
    EXPECT_TRUE(p.window.get_nest_has_comparison());
}

} // namespace
} // namespace kl
