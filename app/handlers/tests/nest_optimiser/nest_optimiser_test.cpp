// The optimiser as the workspace follows it: the start and what it hands the
// thread, a thread that cannot start, the 100 ms progress step driven by a
// scripted channel (comparisons, improvements, ties within the tolerance,
// proposals that fail validation, the end of a run, a vanished optimiser), and
// the stop request while running and while idle.
#include "handlers/nest_test_bench.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kl {
namespace {

using M = OptimiserMessage;
using testing::layout_name;
using testing::named_layout;
using testing::NestBench;

// Two designs are queued before each test and no run is active. What a test sends waits in the
// channel until the progress step runs, through bench.poll() or the timer, so the order of sends
// and polls is part of each scenario.
class NestOptimiser : public ::testing::Test {
protected:
    void SetUp() override
    {
        // designs and design_sources are parallel lists, so each design needs an entry in both,
        // here a null one. The borrow ends with SetUp, before any handler needs the state.
        auto state = bench.nest->borrow_mut();
        for (std::uint64_t copies : {2, 3}) {
            tracer::NestDesign design;
            design.name = "design " + std::to_string(copies);
            design.copies = copies;
            state->designs.push_back(std::move(design));
            state->design_sources.push_back(nullptr);
        }
    }
    void start()
    {
        // A failed ASSERT_TRUE returns from the function it stands in, which is why this check
        // sits in a function returning void.
        bench.window->invoke_on_optimise_nest();
        ASSERT_TRUE(bench.running());
    }
    std::string best() const { return layout_name(bench.nest->borrow()->smart_layout); }
    // Reads the media of the launched task, so it can be called only after start().
    tracer::NestLayout layout(std::string name, double length) const
    {
        return named_layout(std::move(name), length, bench.launched->media);
    }
    // Counts the writes to a property, since its final value cannot show how often it was redrawn.
    int writes(const char* property) const { return int(bench.window->writes(property).size()); }

    NestBench bench;
};

TEST_F(NestOptimiser, TheStartHandsTheThreadCopiesAndTheMediaInPixels)
{
    bench.window->set_nest_quality(2);
    bench.window->set_nest_allow_rotation(true);
    bench.window->set_nest_free_rotation(true);
    // No task has been launched at this point, so the layout comes from named_layout directly
    // instead of the fixture's layout(). The run must receive it as its previous layout.
    bench.nest->borrow_mut()->smart_layout = named_layout("held", 1234);
    start();
    const OptimiserTask& task = *bench.launched;
    EXPECT_EQ(task.designs.size(), 2u);
    EXPECT_EQ(task.designs[1].copies, 3u);
    ASSERT_TRUE(task.previous_layout);
    EXPECT_EQ(layout_name(task.previous_layout), "held");
    // The thread works in pixels at 96 per inch: 96 / 25.4 gives the factor, so a width of 500 mm
    // becomes about 1889.76 px and a margin of 10 mm about 37.8 px.
    EXPECT_DOUBLE_EQ(task.media.width, 500 * 3.7795275590551185);
    EXPECT_DOUBLE_EQ(task.media.left_margin, 10 * 3.7795275590551185);
    EXPECT_DOUBLE_EQ(task.media.spacing, 2 * 3.7795275590551185);
    // The window's choice 2 reaches the thread as quality 3.
    EXPECT_EQ(task.media.quality, 3u);
    EXPECT_TRUE(task.media.allow_rotation);
    EXPECT_TRUE(task.media.free_angles);
    EXPECT_TRUE(bench.window->get_nest_optimising());
    EXPECT_EQ(bench.message(), "Preparing grouped and rectangular comparisons\u2026");
    // No run starts without saved preferences.
    EXPECT_TRUE(std::filesystem::exists(media_preferences_path(bench.env)));
}

TEST_F(NestOptimiser, FreeAnglesNeedRotationsAllowed)
{
    // Free rotation stays switched on in the window while rotation is off; the task must then
    // carry false for both.
    bench.window->set_nest_allow_rotation(false);
    bench.window->set_nest_free_rotation(true);
    start();
    EXPECT_FALSE(bench.launched->media.allow_rotation);
    EXPECT_FALSE(bench.launched->media.free_angles);
}

TEST_F(NestOptimiser, PressingOptimiseTwiceStartsOneRun)
{
    start();
    // Both optimise callbacks are pressed during the run, and neither may launch a second one.
    bench.window->invoke_on_optimise();
    bench.window->invoke_on_optimise_nest();
    EXPECT_EQ(bench.launches, 1);
}

TEST_F(NestOptimiser, AnEmptyQueueOrBadMediaStartNothing)
{
    // The queue still holds two designs here, so the width text is the only reason to refuse.
    bench.window->set_nest_width_text("wide");
    bench.window->invoke_on_optimise_nest();
    EXPECT_EQ(bench.message(), "Enter valid media dimensions.");
    // The bad width is left in place, so this second message shows that an empty queue is reported
    // ahead of bad media.
    bench.nest->borrow_mut()->designs.clear();
    bench.window->invoke_on_optimise_nest();
    EXPECT_EQ(bench.message(), "Add at least one design to the job before optimising.");
    EXPECT_EQ(bench.launches, 0);
    EXPECT_FALSE(bench.running());
}

TEST_F(NestOptimiser, NoRunStartsWhenThePreferencesCannotBeSaved)
{
    // An ofstream creates a file but not its parent folder, so the scratch folder has to exist
    // first.
    std::filesystem::create_directories(bench.scratch);
    std::ofstream(bench.scratch / "roaming") << "a file where the folder should be";
    bench.window->invoke_on_optimise_nest();
    EXPECT_EQ(bench.launches, 0);
    EXPECT_FALSE(bench.running());
    // Only the prefix is compared, because the reason after it depends on the system's error text.
    EXPECT_TRUE(bench.message().starts_with("Could not save media preferences: ")) << bench.message();
}

TEST_F(NestOptimiser, AThreadThatCannotStartLeavesTheWorkspaceIdle)
{
    bench.thread_starts = false;
    bench.window->invoke_on_optimise_nest();
    // launches counts attempts, so it is 1 although no thread came up. All the marks of a running
    // optimiser must be undone again, in the state as well as in the window.
    EXPECT_EQ(bench.launches, 1);
    EXPECT_FALSE(bench.running());
    EXPECT_FALSE(bench.nest->borrow()->optimiser_started);
    EXPECT_FALSE(bench.window->get_nest_optimising());
    EXPECT_EQ(bench.message(), "Could not start the optimiser. Close other programs and try again.");
    // A second press may try again.
    bench.thread_starts = true;
    bench.window->invoke_on_optimise_nest();
    EXPECT_TRUE(bench.running());
}

TEST_F(NestOptimiser, TheTimerRunsTheProgressStepEvery100Milliseconds)
{
    const Timers::Id id = start_optimiser_progress_timer(bench.ctx, bench.nest, bench.options);
    EXPECT_EQ(bench.timers->period(id), std::chrono::milliseconds(100));
    // Bench time moves only through advance(), so the period that began with the timer above has
    // not progressed by the time the message is sent.
    start();
    bench.send(M::ConventionalLayout{layout("conventional", 1000)});
    // The message is already waiting, but at 99 ms no step has run; the one further millisecond
    // completes the period and the layout is taken.
    bench.timers->advance(std::chrono::milliseconds(99));
    EXPECT_EQ(best(), "none");
    bench.timers->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(best(), "conventional");
}

TEST_F(NestOptimiser, ProposalsAreKeptWhenNoLongerThanTheBestWithinTheTolerance)
{
    start();
    bench.send(M::ConventionalLayout{layout("conventional", 1000)});
    bench.send(M::RectangularLayout{layout("rectangular", 900)});
    bench.poll();
    EXPECT_EQ(best(), "rectangular");
    EXPECT_EQ(bench.message(), ""); // the preparing text is gone
    // The two comparison layouts are held apart from the best one, so the conventional layout
    // remains available after the shorter rectangular one has replaced it as best.
    EXPECT_EQ(layout_name(bench.nest->borrow()->comparison_conventional), "conventional");
    EXPECT_EQ(layout_name(bench.nest->borrow()->comparison_rectangular), "rectangular");

    // The rows build on each other: each length is judged against the best left by the rows before
    // it, so their order matters. 800.0000009 is 0.0000009 above 800 and is kept, becoming the new
    // best; 800.0000021 is 0.0000012 above that and is refused.
    struct Case {
        const char* name;
        double length;
        const char* kept;
    } cases[] = {
        {"shorter", 800, "shorter"},
        {"tie", 800, "tie"},                           // a newer layout wins a tie
        {"within", 800.0000009, "within"},             // and differences up to 0.000001 px
        {"longer", 800.0000021, "within"},             // beyond the tolerance of the best
        {"much longer", 950, "within"},
    };
    for (const Case& c : cases) {
        // One poll per proposal, so that each is judged alone and the best can be read after it.
        bench.send(M::ImprovedLayout{layout(c.name, c.length)});
        bench.poll();
        EXPECT_EQ(best(), c.kept) << c.name;
    }
    EXPECT_TRUE(bench.running());
}

TEST_F(NestOptimiser, ProposalsThatFailValidationAreDroppedSilently)
{
    start();
    // The scripted validation rejects layouts by their length: 700 and 1000 fail, 900 passes. The
    // 700 layout would win on length alone, so a best of 900 shows that validation decides before
    // length does.
    bench.engine->invalid_lengths = {700, 1000};
    bench.send(M::ConventionalLayout{layout("conventional", 1000)});
    bench.send(M::RectangularLayout{layout("rectangular", 900)});
    bench.send(M::ImprovedLayout{layout("invalid", 700)});
    bench.poll();
    EXPECT_EQ(best(), "rectangular");
    // A rejected comparison layout is not kept for display either.
    EXPECT_FALSE(bench.nest->borrow()->comparison_conventional);
    // An invalid final layout still ends the run; only the layout itself is dropped.
    bench.send(M::Finished{layout("invalid final", 700)});
    bench.poll();
    EXPECT_EQ(best(), "rectangular");
    EXPECT_FALSE(bench.running());
    EXPECT_EQ(bench.message(), "");
}

TEST_F(NestOptimiser, MessagesQueuedBetweenTwoTicksAreTakenInOneStepWithOneRedraw)
{
    bench.window->set_nest_layout_choice(2);
    start();
    bench.send(M::ConventionalLayout{layout("conventional", 1000)});
    bench.send(M::RectangularLayout{layout("rectangular", 900)});
    bench.send(M::ImprovedLayout{layout("a", 850)});
    bench.send(M::ImprovedLayout{layout("b", 820)});
    // Counted after the start, so the writes made by starting the run are left out and only those
    // of the single poll remain.
    const int before = writes("nest_comparison_text_3");
    bench.poll();
    EXPECT_EQ(best(), "b");
    EXPECT_EQ(writes("nest_comparison_text_3"), before + 1);
}

TEST_F(NestOptimiser, TheFinishedMessageEndsTheRunWithItsTimeAndCount)
{
    start();
    bench.send(M::ConventionalLayout{layout("conventional", 1000)});
    bench.poll();
    // The evaluation count lives in the control block shared with the thread. The test stores the
    // value that the thread would have counted up.
    bench.launched->control->evaluations.store(42);
    bench.engine->clock += std::chrono::milliseconds(2500);
    bench.send(M::Finished{layout("final", 750)});
    bench.poll();
    EXPECT_FALSE(bench.running());
    EXPECT_FALSE(bench.window->get_nest_optimising());
    EXPECT_EQ(best(), "final");
    // This borrow lasts until the end of the test, so it is taken only after the last poll, which
    // has to change the same state.
    const auto state = bench.nest->borrow();
    EXPECT_DOUBLE_EQ(state->final_elapsed, 2.5);
    EXPECT_EQ(state->final_layouts_checked, 42u);
    // The reduction is measured against the conventional layout: (1000 - 750) / 1000 = 25.0%. The
    // clock was moved by 2500 ms, hence 2.5 s.
    EXPECT_EQ(bench.status_line(),
              "Best layout validated  \u00b7  2.5 s  \u00b7  42 complete layouts checked  \u00b7  25.0% reduction");
}

TEST_F(NestOptimiser, AFinishedMessageWithATextKeepsTheBestAndShowsTheText)
{
    start();
    bench.send(M::ConventionalLayout{layout("conventional", 1000)});
    // Finished carries either a layout or a text. With a text there is no layout to compare, so
    // the best one so far stays.
    bench.send(M::Finished{std::unexpected(std::string(kOptimiserFailedText))});
    bench.poll();
    EXPECT_FALSE(bench.running());
    EXPECT_EQ(best(), "conventional");
    EXPECT_EQ(bench.message(), kOptimiserFailedText);
}

TEST_F(NestOptimiser, AVanishedOptimiserEndsTheRunAndKeepsTheBest)
{
    start();
    bench.send(M::ConventionalLayout{layout("conventional", 1000)});
    bench.send(M::ImprovedLayout{layout("better", 900)});
    // The channel closes with two messages still unread. They must be applied before the loss is
    // reported, otherwise the 900 layout would be missing.
    bench.optimiser_dies();
    bench.poll();
    EXPECT_FALSE(bench.running());
    EXPECT_FALSE(bench.window->get_nest_optimising());
    EXPECT_EQ(best(), "better");
    EXPECT_EQ(bench.message(), "Optimiser disconnected; last validated layout retained.");
}

TEST_F(NestOptimiser, StopWhileRunningWaitsForTheFinishedMessage)
{
    start();
    bench.send(M::ConventionalLayout{layout("conventional", 1000)});
    bench.poll();
    bench.window->invoke_on_stop_optimise();
    EXPECT_EQ(bench.message(), "Stopping; keeping the best validated layout\u2026");
    // Stop only raises the flag that the thread looks at; the run counts as active until Finished
    // arrives, so the final layout can still be taken.
    EXPECT_TRUE(bench.launched->control->cancelled.load());
    EXPECT_TRUE(bench.window->get_nest_optimising());
    bench.poll();
    EXPECT_TRUE(bench.status_line().starts_with("Stopping \u00b7 retaining best validated layout")) << bench.status_line();

    // 990 is shorter than 1000, so the layout delivered after the stop replaces the best.
    bench.send(M::Finished{layout("final", 990)});
    bench.poll();
    EXPECT_FALSE(bench.running());
    EXPECT_EQ(best(), "final");
    EXPECT_TRUE(bench.status_line().starts_with("Stopped \u00b7 best validated layout retained")) << bench.status_line();
}

TEST_F(NestOptimiser, StopWhileIdleMarksTheLastRunAsStopped)
{
    start();
    bench.send(M::ConventionalLayout{layout("conventional", 1000)});
    bench.send(M::Finished{layout("final", 900)});
    bench.poll();
    // The run ended by itself, so the status first reads as validated; without this check the
    // later change to stopped would prove nothing.
    ASSERT_TRUE(bench.status_line().starts_with("Best layout validated"));
    bench.window->invoke_on_stop_optimise();
    EXPECT_EQ(bench.message(), "Stopping; keeping the best validated layout\u2026");
    // The status line is read after a redraw, which builds it from the state that the stop request
    // has changed.
    bench.window->invoke_on_nest_redraw();
    EXPECT_TRUE(bench.status_line().starts_with("Stopped \u00b7 best validated layout retained")) << bench.status_line();
}

TEST_F(NestOptimiser, StopBeforeAnyRunOnlyShowsTheMessage)
{
    bench.window->invoke_on_stop_optimise();
    EXPECT_EQ(bench.message(), "Stopping; keeping the best validated layout\u2026");
    EXPECT_FALSE(bench.running());
}

TEST_F(NestOptimiser, TheProgressStepDoesNothingWhileIdleOrWithoutTheWindow)
{
    // No run is active, so the step must return before it writes the status.
    bench.poll();
    EXPECT_EQ(writes("nest_optimiser_status"), 0);

    start();
    bench.send(M::ConventionalLayout{layout("conventional", 1000)});
    // The local copy is released after the bench's own, so no reference from the test keeps the
    // window alive when the step is called directly.
    auto window = bench.window;
    bench.drop_window();
    window.reset();
    poll_optimiser_progress(bench.ctx, bench.nest, bench.options);
    // The waiting layout is not applied and the run is not ended: without a window the step leaves
    // the state alone.
    EXPECT_EQ(best(), "none");
    EXPECT_TRUE(bench.running());
}

TEST_F(NestOptimiser, AJobChangeAbandonsTheRunAndLaterMessagesAreDropped)
{
    start();
    bench.window->set_nest_selected_row(0);
    bench.window->set_nest_quantity_text("4");
    // Changing the copies of a queued design alters the job, so the layouts of the current run no
    // longer fit it.
    bench.window->invoke_on_nest_apply_copies();
    EXPECT_FALSE(bench.running());
    EXPECT_TRUE(bench.launched->control->cancelled.load());
    // The thread still runs for a while; what it posts goes nowhere.
    bench.send(M::ImprovedLayout{layout("late", 10)});
    // A length of 10 would beat any other layout in these tests, so a best of none shows that the
    // message was dropped and not merely outdone.
    bench.send(M::Finished{layout("late", 10)});
    bench.poll();
    EXPECT_EQ(best(), "none");
}

} // namespace
} // namespace kl
