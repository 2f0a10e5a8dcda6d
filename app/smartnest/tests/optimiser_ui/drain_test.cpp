// The drain on the UI thread: which layout it keeps after each sequence of
// messages, what the panel shows, and when the optimisation counts as ended.
#include <gtest/gtest.h>

#include "../optimiser_task/scripted_engine.h"
#include "main_window/recording_main_window.h"
#include "smartnest/smartnest_state.h"

namespace kl {
namespace {

using scripted::ScriptedEngine;
using scripted::tag_of;
using tracer::NestLayout;
using M = OptimiserMessage;

// Builds media whose lengths are given in millimetres and stored times kPixelsPerMillimetre: 500
// mm wide, 10 mm margins, 2 mm spacing. Two calls with the same quality give equal media, so a
// held layout and an incoming one match unless a case passes another quality, as media(3) does
// against the default 2.
tracer::NestMedia media(std::uint64_t quality = 2)
{
    tracer::NestMedia m;
    m.width = 500 * kPixelsPerMillimetre;
    m.end_margin = m.left_margin = m.right_margin = 10 * kPixelsPerMillimetre;
    m.spacing = 2 * kPixelsPerMillimetre;
    m.quality = quality;
    m.allow_rotation = true;
    return m;
}

// The tag is what the tests later read back through tag_of to tell which layout was kept. The
// media is set after tagged() returns, because that helper takes only the tag and the length.
NestLayout layout(std::string tag, double length, tracer::NestMedia m = media())
{
    NestLayout l = scripted::tagged(std::move(tag), length);
    l.media = m;
    return l;
}

// A running optimisation as the start leaves it, with the task's end in hand.
struct Running {
    SmartNestState state;
    RecordingMainWindow window;
    ScriptedEngine engine;
    // Optional so that a test can reset it and close the channel, as happens when a task goes away
    // without a Finished message. After that reset, send() must not be called, since it
    // dereferences this.
    std::optional<OptimiserSender> sender;

    Running()
    {
        auto channel = tracer::make_channel<OptimiserMessage>();
        OptimiserShared shared = make_optimiser_shared();
        state.stop_requested = shared.stop_requested;
        // The counter is shared, not copied: what a test stores through state is what the drain
        // reads when the run ends.
        state.layouts_checked = shared.layouts_checked;
        // The start time comes from the scripted clock. A test that moves clock_ns afterwards
        // therefore decides the elapsed time exactly, without sleeping.
        state.optimiser_started = engine.now();
        state.optimiser_receiver.emplace(std::move(channel.receiver));
        sender.emplace(std::move(channel.sender));
        window.set_nest_optimising(true);
        window.set_nest_message("Preparing grouped and rectangular comparisons\u2026");
        window.set_nest_layout_choice(2);
    }
    void send(M::Value v) { sender->send(M{std::move(v)}); }
    void drain() { drain_optimiser_messages(state, window, engine); }
    std::string smart() const { return state.smart_layout ? tag_of(*state.smart_layout) : "none"; }
    std::string message() const { return window.get_nest_message().toStdString(); }
    // The receiver, the start time and the panel's flag must all be cleared together. If one stays
    // set, the run does not count as ended.
    bool idle() const { return !state.optimiser_receiver && !state.optimiser_started && !window.get_nest_optimising(); }
};

TEST(OptimiserDrain, WholeRunInOneDrain)
{
    Running r;
    r.state.layouts_checked->store(42);
    // 2,500,000,000 ns after the start recorded in the constructor, which the drain turns into the
    // 2.5 s expected in final_elapsed.
    r.engine.clock_ns = 2'500'000'000;
    r.send(M::ConventionalLayout{layout("conventional", 1000)});
    r.send(M::RectangularLayout{layout("rectangular", 900)});
    r.send(M::ImprovedLayout{layout("improved", 800)});
    r.send(M::Finished{layout("final", 790)});
    r.drain();
    EXPECT_EQ(r.smart(), "final");
    // Stops the test here if either comparison is absent, because the next lines dereference both.
    ASSERT_TRUE(r.state.comparison_conventional && r.state.comparison_rectangular);
    EXPECT_EQ(tag_of(*r.state.comparison_conventional), "conventional");
    EXPECT_EQ(tag_of(*r.state.comparison_rectangular), "rectangular");
    EXPECT_TRUE(r.idle());
    EXPECT_EQ(r.message(), "");
    EXPECT_DOUBLE_EQ(r.state.final_elapsed, 2.5);
    EXPECT_EQ(r.state.final_layouts_checked, 42u);
    EXPECT_FALSE(r.window.get_nest_optimiser_status().isEmpty());
}

TEST(OptimiserDrain, KeptLayoutAfterEachSequence)
{
    struct Case {
        const char* name;
        std::optional<NestLayout> held;   // the Varov Azar layout before the drain
        std::vector<M::Value> messages;
        // Tags of the layouts that the scripted engine reports as invalid during the drain.
        std::set<std::string> invalid;
        std::string kept;
    };
    // The rules behind the table: a conventional layout takes over unless the held one is shorter,
    // still valid and of the same media. An improvement is taken when it is valid and not longer,
    // with a tiny tolerance: against 700, a length of 700.0000005 is taken and 701 is not. An
    // improvement queued before the conventional layout does not get the protection of a held one,
    // so 500 gives way to 1000.
    const Case cases[] = {
        {"the conventional layout replaces a longer held one", layout("held", 1200),
         {M::ConventionalLayout{layout("conventional", 1000)}}, {}, "conventional"},
        {"a shorter held layout with the same media survives", layout("held", 700),
         {M::ConventionalLayout{layout("conventional", 1000)}}, {}, "held"},
        {"a held layout of another quality does not survive", layout("held", 700, media(3)),
         {M::ConventionalLayout{layout("conventional", 1000)}}, {}, "conventional"},
        {"a held layout no longer valid does not survive", layout("held", 700),
         {M::ConventionalLayout{layout("conventional", 1000)}}, {"held"}, "conventional"},
        {"the conventional layout replaces even without comparing to an earlier candidate", std::nullopt,
         {M::ImprovedLayout{layout("early", 500)}, M::ConventionalLayout{layout("conventional", 1000)}}, {},
         "conventional"},
        {"a longer improvement is not taken", layout("held", 700), {M::ImprovedLayout{layout("longer", 701)}}, {},
         "held"},
        {"an improvement as long as the held layout is taken", layout("held", 700),
         {M::ImprovedLayout{layout("equal", 700.0000005)}}, {}, "equal"},
        {"an invalid improvement is ignored", layout("held", 700), {M::ImprovedLayout{layout("bad", 10)}},
         {"bad"}, "held"},
        {"the shortest of several wins", std::nullopt,
         {M::RectangularLayout{layout("rectangular", 900)}, M::ImprovedLayout{layout("a", 850)},
          M::ImprovedLayout{layout("b", 860)}, M::ImprovedLayout{layout("c", 840)}},
         {}, "c"},
        {"an invalid conventional layout changes nothing", layout("held", 1200),
         {M::ConventionalLayout{layout("bad", 1000)}}, {"bad"}, "held"},
        {"a failed run keeps the held layout", layout("held", 700),
         {M::Finished{std::unexpected(std::string("Production geometry overlaps or violates spacing"))}}, {},
         "held"},
        {"an invalid final layout is ignored", layout("held", 700), {M::Finished{layout("bad", 600)}}, {"bad"},
         "held"},
        {"nothing after Finished is read", layout("held", 700),
         {M::Finished{layout("final", 690)}, M::ImprovedLayout{layout("late", 100)}}, {}, "final"},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, so no layout, message or invalid tag carries over to the
        // next.
        Running r;
        r.state.smart_layout = c.held;
        r.engine.invalid_tags = c.invalid;
        for (const M::Value& v : c.messages)
            r.send(v);
        r.drain();
        EXPECT_EQ(r.smart(), c.kept) << c.name;
    }
}

TEST(OptimiserDrain, PanelAcrossSeveralDrains)
{
    Running r;
    // Set beforehand so that the check after the first stored layout shows it being cleared.
    r.state.manual_adjustment = true;
    // An empty queue with a live sender is not an end: the run stays active and the panel keeps
    // its text. Compare TaskGoneWithoutFinished, where the sender is gone.
    r.drain(); // nothing queued yet
    EXPECT_EQ(r.smart(), "none");
    EXPECT_TRUE(r.state.optimiser_receiver.has_value());
    EXPECT_TRUE(r.window.get_nest_optimising());
    EXPECT_EQ(r.message(), "Preparing grouped and rectangular comparisons\u2026");

    r.send(M::ConventionalLayout{layout("conventional", 1000)});
    r.drain();
    EXPECT_EQ(r.smart(), "conventional");
    EXPECT_FALSE(r.state.manual_adjustment);
    EXPECT_EQ(r.message(), "Preparing grouped and rectangular comparisons\u2026");

    // At 1100 against the kept 1000 this loses as the main layout, yet it is still stored as the
    // comparison and still clears the "Preparing" message.
    r.send(M::RectangularLayout{layout("rectangular", 1100)});
    r.drain();
    EXPECT_EQ(r.smart(), "conventional"); // longer, not taken
    EXPECT_EQ(r.message(), "");           // the comparisons are done
    EXPECT_TRUE(r.state.comparison_rectangular.has_value());

    r.send(M::ImprovedLayout{layout("improved", 900)});
    r.drain();
    EXPECT_EQ(r.smart(), "improved");
    EXPECT_FALSE(r.idle());

    // A failed end carries text instead of a layout. The text becomes the panel message, the run
    // goes idle, and the improvement already stored stays.
    r.send(M::Finished{std::unexpected(std::string("Gap compaction must not increase consumed media."))});
    r.drain();
    EXPECT_EQ(r.smart(), "improved");
    EXPECT_TRUE(r.idle());
    EXPECT_EQ(r.message(), "Gap compaction must not increase consumed media.");
}

TEST(OptimiserDrain, TaskGoneWithoutFinished)
{
    Running r;
    r.state.smart_layout = layout("held", 700);
    r.send(M::ImprovedLayout{layout("improved", 650)});
    // The message sent before this is still in the channel. The drain has to take it first and
    // notice the closed channel afterwards, so the 650 layout is kept even though the run ended
    // abnormally.
    r.sender.reset(); // the task died
    r.drain();
    EXPECT_EQ(r.smart(), "improved");
    EXPECT_TRUE(r.idle());
    EXPECT_EQ(r.message(), "Optimiser disconnected; last validated layout retained.");
}

TEST(OptimiserDrain, ConventionalComparisonDropsTheOldRectangularOne)
{
    Running r;
    // Left over from an earlier run. The new conventional layout must remove it, or the two
    // comparisons would come from different runs.
    r.state.comparison_rectangular = layout("old rectangular", 900);
    r.send(M::ConventionalLayout{layout("conventional", 1000)});
    r.drain();
    EXPECT_FALSE(r.state.comparison_rectangular.has_value());
}

TEST(OptimiserDrain, StoredLayoutEmptiesThePreviewsAndNotesAnOversizedSheet)
{
    Running r;
    {
        // The block ends the mutable borrow before the drain runs, because the drain has to reach
        // the same cache to empty it. Both entries are given present but blank values, so the
        // later has_value() checks can tell an emptied cache from one that was never filled.
        auto cache = r.state.preview_cache.borrow_mut();
        cache->smart_preview_cache = Image{};
        cache->comparison_preview_cache = ComparisonPreview{};
    }
    r.window.set_nest_layout_choice(0); // no conventional comparison held: no comparison refresh
    // 6 m of roll: more than one PDF page holds.
    r.send(M::Finished{layout("long", 6000 * kPixelsPerMillimetre)});
    r.drain();
    // The length limit does not reject the layout. It is stored like any other, and only the
    // message tells the user that 6000 mm, shown as 6.00 m, is over the 5.08 m page limit.
    EXPECT_EQ(r.smart(), "long");
    EXPECT_FALSE(r.state.preview_cache.borrow()->smart_preview_cache.has_value());
    EXPECT_FALSE(r.state.preview_cache.borrow()->comparison_preview_cache.has_value());
    EXPECT_EQ(r.message(), "This layout needs 6.00 m of roll; one PDF page can hold at most 5.08 m. Split the job "
                           "into smaller quantities.");
}

TEST(OptimiserDrain, DroppedReceiverDiscardsTheRest)
{
    Running r;
    // Without a receiver the drain has nothing to read and must return with the state unchanged.
    // Sending into the abandoned channel must also do no harm. A final length of 10 would
    // certainly have been kept had it been read.
    r.state.optimiser_receiver.reset(); // a job change
    r.send(M::Finished{layout("final", 10)});
    r.drain();
    EXPECT_EQ(r.smart(), "none");
}

} // namespace
} // namespace kl
