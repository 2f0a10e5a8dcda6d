// The task's message contract with a scripted engine: which messages go out in
// which order, which stages run, and what each failure ends with.
#include <gtest/gtest.h>

#include <thread>

#include "scripted_engine.h"

namespace kl {
namespace {

using scripted::NestCall;
using scripted::ScriptedEngine;
using scripted::tag_of;
using scripted::tagged;
using tracer::NestLayout;

// The defaults describe a quick job with quarter turns and no free angles. Two calls with the same
// arguments compare equal, which the media checks below rely on.
tracer::NestMedia media(std::uint64_t quality = 1, bool quarter = true, bool free = false)
{
    tracer::NestMedia m;
    m.width = 500 * kPixelsPerMillimetre;
    m.end_margin = m.left_margin = m.right_margin = 10 * kPixelsPerMillimetre;
    m.spacing = 2 * kPixelsPerMillimetre;
    m.quality = quality;
    m.allow_rotation = quarter;
    m.free_angles = free;
    return m;
}

// Entry i of `messages` and entry i of `layouts` come from the same message. For a failed Finished
// message the layout is a default one, kept so that the indexes still match.
struct Sent {
    std::vector<std::string> messages; // "conventional:<tag>", ..., "finished:<tag>" or "finished!<text>"
    std::vector<NestLayout> layouts;
    std::uint64_t checked = 0;
};

// Turns a message into a short text and copies its layout to `layout`, which must not be null. A
// failed outcome leaves `layout` untouched and puts '!' in place of ':' before the error text, so
// an error can't be mistaken for a tag.
std::string describe(const OptimiserMessage& message, NestLayout* layout)
{
    // There is one overload for each message kind and no catch-all, so a new kind does not compile
    // until it gets a text here.
    struct Visitor {
        NestLayout* out;
        std::string operator()(const OptimiserMessage::ConventionalLayout& m) const
        {
            *out = m.layout;
            return "conventional:" + tag_of(m.layout);
        }
        std::string operator()(const OptimiserMessage::RectangularLayout& m) const
        {
            *out = m.layout;
            return "rectangular:" + tag_of(m.layout);
        }
        std::string operator()(const OptimiserMessage::ImprovedLayout& m) const
        {
            *out = m.layout;
            return "improved:" + tag_of(m.layout);
        }
        std::string operator()(const OptimiserMessage::Finished& m) const
        {
            if (!m.outcome)
                return "finished!" + m.outcome.error();
            *out = *m.outcome;
            return "finished:" + tag_of(*m.outcome);
        }
    };
    return std::visit(Visitor{layout}, message.value);
}

// Runs the task on this thread and collects everything it sent.
Sent run_task(ScriptedEngine& engine, tracer::NestMedia m, std::optional<NestLayout> previous = {},
        bool stop_first = false, std::shared_ptr<OptimiserEngine> holder = {})
{
    auto channel = tracer::make_channel<OptimiserMessage>();
    OptimiserShared shared = make_optimiser_shared();
    // Set before the task exists, so a stop asked for this way is visible from its first step.
    shared.stop_requested->store(stop_first);
    // The design list is empty because the scripted engine ignores designs and judges layouts by
    // their tags.
    OptimiserTask task{std::move(channel.sender), {}, std::move(previous), m, shared.control};
    // A non-owning handle: the engine lives in the test.
    run_optimisation_task(std::move(task),
                          holder ? holder : std::shared_ptr<OptimiserEngine>(&engine, [](OptimiserEngine*) {}));
    Sent out;
    for (;;) {
        // The task has already returned, so nothing more can arrive: an empty channel means that
        // all messages have been read, and no waiting is needed.
        auto r = channel.receiver.try_recv();
        if (!r.has_value())
            break;
        NestLayout layout;
        out.messages.push_back(describe(*r.value, &layout));
        out.layouts.push_back(layout);
    }
    out.checked = shared.layouts_checked->load();
    return out;
}

using Messages = std::vector<std::string>;

TEST(OptimiserTask, MessageSequences)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedEngine&)> script;
        tracer::NestMedia media;
        Messages expected;
    };
    // Unless a script changes them, the lengths are 1000 for the conventional and 900 for the
    // rectangular layout, with one thread and a frozen clock. Every list shows the complete
    // sequence, so an extra message fails as surely as a missing one.
    const Case cases[] = {
        {"conventional error ends at once",
         [](ScriptedEngine& e) { e.conventional = tracer::fail("Badge cannot fit the usable width with the allowed rotations."); },
         media(), {"finished!Badge cannot fit the usable width with the allowed rotations."}},
        {"rectangular error after the conventional layout",
         [](ScriptedEngine& e) { e.rectangular = tracer::fail("No rectangular layout"); },
         media(), {"conventional:conventional", "finished!No rectangular layout"}},
        {"conventional shorter than rectangular is offered as an improvement",
         [](ScriptedEngine& e) { e.rectangular = tagged("rectangular", 1200); },
         media(), {"conventional:conventional", "rectangular:rectangular", "improved:conventional",
                   "finished:conventional"}},
        {"an invalid seed is not offered",
         [](ScriptedEngine& e) {
             // At 1200 the rectangular layout is longer than the conventional one at 1000, which
             // would normally win. Its tag fails validation, so the task must fall back to the
             // longer but valid layout.
             e.rectangular = tagged("rectangular", 1200);
             e.invalid_tags = {"conventional"};
         },
         media(), {"conventional:conventional", "rectangular:rectangular", "finished:rectangular"}},
        {"the nesting pass's improvement is reported and kept",
         [](ScriptedEngine& e) {
             e.nest = [](const NestLayout&, std::uint64_t, ProgressReporter* r) {
                 NestLayout l = tagged("nested", 700);
                 // The pass reports its own 700 px layout and then returns it. The expected list
                 // has a single "improved:nested", so the returned layout must not be reported a
                 // second time.
                 scripted::report_through(r, l);
                 return tracer::Result<NestLayout>(l);
             };
         },
         media(), {"conventional:conventional", "rectangular:rectangular", "improved:nested", "finished:nested"}},
        {"compaction error ends the task",
         [](ScriptedEngine& e) { e.compact = [](const NestLayout&) -> tracer::Result<NestLayout> {
             return tracer::fail("Gap compaction must not increase consumed media."); }; },
         media(), {"conventional:conventional", "rectangular:rectangular",
                   "finished!Gap compaction must not increase consumed media."}},
        {"compacted layout is reported once shorter by more than 0.01 px",
         [](ScriptedEngine& e) { e.compact = [](const NestLayout& l) {
             // 900 - 5 = 895 is shorter than the 900 last shown by far more than the threshold.
             return tracer::Result<NestLayout>(tagged("compacted", l.length - 5)); }; },
         media(), {"conventional:conventional", "rectangular:rectangular", "improved:compacted",
                   "finished:compacted"}},
        {"compaction by only 0.005 px is not reported but still ends the task",
         [](ScriptedEngine& e) { e.compact = [](const NestLayout& l) {
             // 900 - 0.005 = 899.995 misses the 0.01 px threshold for a message, yet it is still
             // the shortest layout and so becomes the result.
             return tracer::Result<NestLayout>(tagged("compacted", l.length - 0.005)); }; },
         media(), {"conventional:conventional", "rectangular:rectangular", "finished:compacted"}},
        {"final validation failure carries the validation text",
         [](ScriptedEngine& e) { e.invalid_tags = {"rectangular"}; e.conventional = tagged("conventional", 2000); },
         media(), {"conventional:conventional", "rectangular:rectangular",
                   "finished!Production geometry overlaps or violates spacing"}},
        {"a first pass error ends the task",
         [](ScriptedEngine& e) {
             // This job is deep enough for two passes, but the error of the first must end it
             // without a fallback to the rectangular layout.
             e.nest = [](const NestLayout&, std::uint64_t, ProgressReporter*) -> tracer::Result<NestLayout> {
                 return tracer::fail("Nesting failed for this pass.");
             };
         },
         media(2), {"conventional:conventional", "rectangular:rectangular", "finished!Nesting failed for this pass."}},
        {"a rotation search error ends the task",
         [](ScriptedEngine& e) { e.rotations = [](const NestLayout&) -> tracer::Result<NestLayout> {
             return tracer::fail("Rotation search failed."); }; },
         media(1, true, true), {"conventional:conventional", "rectangular:rectangular",
                                "finished!Rotation search failed."}},
        {"a thrown failure ends with the safe-failure text",
         [](ScriptedEngine& e) {
             e.nest = [](const NestLayout&, std::uint64_t, ProgressReporter*) -> tracer::Result<NestLayout> {
                 // The text of the exception must not reach the message; a fixed sentence replaces
                 // it.
                 throw std::runtime_error("broken invariant");
             };
         },
         media(), {"conventional:conventional", "rectangular:rectangular",
                   "finished!Geometry operation failed safely; the last validated layout is retained."}},
        {"a failing search thread fails the task",
         [](ScriptedEngine& e) {
             // The throw happens inside the search, not in a nesting pass, and must still arrive
             // as one Finished message with the same fixed sentence.
             e.search = [](const NestSearchInputs&, tracer::NestSearchSender&) { throw std::runtime_error("x"); };
         },
         media(), {"conventional:conventional", "rectangular:rectangular",
                   "finished!Geometry operation failed safely; the last validated layout is retained."}},
        {"a failing main-run thread gives the search-thread text",
         [](ScriptedEngine& e) {
             // With more than one thread the nesting passes run on the main-run thread. A throw
             // there ends with a text of its own, unlike the same throw in the one-thread case
             // above.
             e.threads = 3;
             e.nest = [](const NestLayout&, std::uint64_t, ProgressReporter*) -> tracer::Result<NestLayout> {
                 throw std::runtime_error("x");
             };
         },
         media(), {"conventional:conventional", "rectangular:rectangular", "finished!Varov Azar search thread failed"}},
        {"a main-run error text ends the task with it",
         [](ScriptedEngine& e) {
             // The error is returned and not thrown, so its text must survive the way back from
             // the main-run thread.
             e.threads = 2;
             e.nest = [](const NestLayout&, std::uint64_t, ProgressReporter*) -> tracer::Result<NestLayout> {
                 return tracer::fail("Nesting failed for this pass.");
             };
         },
         media(), {"conventional:conventional", "rectangular:rectangular", "finished!Nesting failed for this pass."}},
        {"a shorter valid search candidate becomes the result",
         [](ScriptedEngine& e) {
             e.search = [](const NestSearchInputs&, tracer::NestSearchSender& s) {
                 s.send({tagged("candidate", 800)});
             };
         },
         media(), {"conventional:conventional", "rectangular:rectangular", "improved:candidate", "finished:candidate"}},
        {"invalid, equal and longer candidates are dropped",
         [](ScriptedEngine& e) {
             e.invalid_tags = {"bad"};
             e.search = [](const NestSearchInputs&, tracer::NestSearchSender& s) {
                 // The shortest of the three, so a task that compared lengths without validating
                 // would end with it.
                 s.send({tagged("bad", 500)});
                 // Shorter than 900 by only 0.0000005 px, a difference the task must treat as
                 // equal and not as progress.
                 s.send({tagged("same", 900 - 0.0000005)});
                 s.send({tagged("longer", 950)});
             };
         },
         media(), {"conventional:conventional", "rectangular:rectangular", "finished:rectangular"}},
        {"main-run candidates travel through the candidate channel",
         [](ScriptedEngine& e) {
             e.threads = 2;
             e.nest = [](const NestLayout& seed, std::uint64_t q, ProgressReporter* r) {
                 // Each pass takes 50 px off its seed: 900 to 850, then 850 to 800. Only the first
                 // is expected as a message, since the frozen clock never reaches the time for the
                 // next driver report; the second still arrives as the result.
                 NestLayout l = tagged(q == 1 ? "pass1" : "pass2", seed.length - 50);
                 r->deliver(l);
                 return tracer::Result<NestLayout>(l);
             };
         },
         media(2), {"conventional:conventional", "rectangular:rectangular", "improved:pass1", "finished:pass2"}},
    };
    for (const Case& c : cases) {
        // A new engine for each case keeps scripts and recorded calls from leaking into the next
        // one.
        ScriptedEngine engine;
        c.script(engine);
        const Sent r = run_task(engine, c.media);
        EXPECT_EQ(r.messages, c.expected) << c.name;
    }
}

// Checks the quality, seed and time of each pass. The whole budget is 2 s for quick, 4 s for
// balanced and 12 s for deep jobs, and the first pass gets half of it. Pass n runs at quality n,
// and a deep job still has two passes, not three.
TEST(OptimiserTask, NestingPassesFollowDepthAndThreads)
{
    struct Case {
        const char* name;
        std::uint64_t quality;
        std::size_t threads;
        std::vector<NestCall> expected;
    };
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    // The clock is frozen, so the time left is the whole budget.
    const Case cases[] = {
        {"quick search, one thread: one pass at half the budget", 1, 1, {{1, 900, milliseconds(1000)}}},
        {"balanced, one thread: the second pass gets a quarter of what is left", 2, 1,
         {{1, 900, milliseconds(2000)}, {2, 890, milliseconds(1000)}}},
        {"deep, one thread", 3, 1, {{1, 900, milliseconds(6000)}, {2, 890, milliseconds(3000)}}},
        {"quick search, main-run thread: one pass", 1, 4, {{1, 900, milliseconds(1000)}}},
        {"balanced, main-run thread: the second pass gets all that is left", 2, 4,
         {{1, 900, milliseconds(2000)}, {2, 890, milliseconds(4000)}}},
    };
    for (const Case& c : cases) {
        ScriptedEngine engine;
        engine.threads = c.threads;
        engine.nest = [](const NestLayout& seed, std::uint64_t q, ProgressReporter*) {
            // Every pass returns its seed shortened by 10, so 890 as the second seed proves that
            // the second pass starts from the first one's result and not from the 900 px layout.
            return tracer::Result<NestLayout>(tagged("pass" + std::to_string(q), seed.length - 10));
        };
        const Sent r = run_task(engine, media(c.quality));
        const auto calls = engine.nest_calls();
        // The loop indexes both lists, so differing sizes must end the test first.
        ASSERT_EQ(calls.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].quality, c.expected[i].quality) << c.name << " pass " << i;
            EXPECT_DOUBLE_EQ(calls[i].seed_length, c.expected[i].seed_length) << c.name << " pass " << i;
            EXPECT_EQ(calls[i].budget, nanoseconds(c.expected[i].budget)) << c.name << " pass " << i;
        }
        // One thread is kept for the main run and the rest search, but there is always at least
        // one worker: 4 threads give 3 and 1 thread gives 1.
        EXPECT_EQ(engine.search_workers(), std::max<std::size_t>(c.threads - 1, 1)) << c.name;
        EXPECT_EQ(r.messages.back(), "finished:pass" + std::to_string(c.expected.size())) << c.name;
        // The final layout carries the task's own media, not a pass's quality.
        EXPECT_EQ(r.layouts.back().media, media(c.quality)) << c.name;
    }
}

TEST(OptimiserTask, SecondPassBudgetShrinksWithTimeSpent)
{
    ScriptedEngine engine;
    engine.nest = [&engine](const NestLayout& seed, std::uint64_t, ProgressReporter*) {
        engine.clock_ns += 1'000'000'000; // each pass takes a second
        return tracer::Result<NestLayout>(seed);
    };
    run_task(engine, media(2));
    const auto calls = engine.nest_calls();
    ASSERT_EQ(calls.size(), 2u);
    // 4 s budget, 1 s spent: a quarter of 3 s.
    EXPECT_EQ(calls[1].budget, std::chrono::milliseconds(750));
}

// A previous layout is a usable seed only if its media match the current ones apart from the
// quality, it still validates, and it is shorter than the layouts made afresh. The comparison of
// the media is exact: a width that differs by 0.001 px already rules it out.
TEST(OptimiserTask, PreviousLayoutSeedsOnlyWhenItStillFits)
{
    struct Case {
        const char* name;
        std::function<void(tracer::NestMedia&)> change; // the previous layout's media against the current
        double previous_length;
        bool invalid;
        bool seeds;
    };
    const Case cases[] = {
        {"same media, shorter, valid", [](tracer::NestMedia&) {}, 800, false, true},
        {"only quality differs", [](tracer::NestMedia& m) { m.quality = 3; }, 800, false, true},
        {"width changed", [](tracer::NestMedia& m) { m.width += 0.001; }, 800, false, false},
        {"end margin changed", [](tracer::NestMedia& m) { m.end_margin = 0; }, 800, false, false},
        {"spacing changed", [](tracer::NestMedia& m) { m.spacing *= 2; }, 800, false, false},
        {"no longer valid", [](tracer::NestMedia&) {}, 800, true, false},
        {"as long as the conventional layout", [](tracer::NestMedia&) {}, 1000, false, false},
    };
    for (const Case& c : cases) {
        ScriptedEngine engine;
        if (c.invalid)
            engine.invalid_tags = {"previous"};
        NestLayout previous = tagged("previous", c.previous_length);
        previous.media = media();
        // The current job always uses the plain media; the change applies to the old layout alone.
        c.change(previous.media);
        const Sent r = run_task(engine, media(), previous);
        // An accepted seed of 800 px beats the 900 px layout, so it is reported before any search
        // has found something.
        const Messages seeded{"conventional:conventional", "rectangular:rectangular", "improved:previous",
                              "finished:previous"};
        const Messages not_seeded{"conventional:conventional", "rectangular:rectangular", "finished:rectangular"};
        EXPECT_EQ(r.messages, c.seeds ? seeded : not_seeded) << c.name;
        if (c.seeds) {
            // In the case where only the quality differs, the old layout came in with quality 3.
            // The result must carry the quality 1 of the current job.
            EXPECT_EQ(r.layouts.back().media, media()) << c.name;
        }
    }
}

TEST(OptimiserTask, StopRequestsSkipStages)
{
    struct Case {
        const char* name;
        bool stop_first;       // set before the task starts
        bool stop_in_search;   // set while the search runs
        // Nesting passes do not appear among these steps; the engine records them separately,
        // hence the count beside the list.
        std::vector<std::string> steps;
        std::size_t nest_calls;
    };
    const Case cases[] = {
        {"no stop: search, rotations, compaction", false, false, {"search", "rotations", "compact"}, 2},
        {"stop during the search skips the rotations only", false, true, {"search", "compact"}, 2},
        {"stop before the start skips all but the final check", true, false, {}, 0},
    };
    for (const Case& c : cases) {
        ScriptedEngine engine;
        // Raises the flag in the control that the search was given, while `stop_first` uses the
        // shared stop flag before the start. Compaction is still expected after a stop that comes
        // this late.
        engine.search = [&](const NestSearchInputs& in, tracer::NestSearchSender&) {
            if (c.stop_in_search)
                in.control.cancelled.store(true);
        };
        const Sent r = run_task(engine, media(2, true, true), {}, c.stop_first);
        EXPECT_EQ(engine.steps(), c.steps) << c.name;
        EXPECT_EQ(engine.nest_calls().size(), c.nest_calls) << c.name;
        // Even the earliest stop ends with a valid layout: both comparison layouts are made, and
        // the shorter one is the result.
        EXPECT_EQ(r.messages.back(), "finished:rectangular") << c.name;
    }
}

TEST(OptimiserTask, CountsRectangularAndFinalLayouts)
{
    // Each run_task call has its own counter, so the second run below starts from zero again.
    ScriptedEngine engine;
    const Sent r = run_task(engine, media());
    // The rectangular comparison and the final validation; the scripted engine
    // counts nothing of its own and nothing was reported.
    EXPECT_EQ(r.checked, 2u);

    ScriptedEngine reporting;
    reporting.compact = [](const NestLayout& l) { return tracer::Result<NestLayout>(tagged("compacted", l.length - 5)); };
    EXPECT_EQ(run_task(reporting, media()).checked, 3u); // plus the report attempt
}

TEST(OptimiserTask, HandoffSwitch)
{
    struct Case {
        std::optional<std::string> value;
        std::size_t threads;
        bool on;
    };
    // Exactly "1" forces the hand-off on and exactly "0" forces it off, whatever the thread count.
    // Other texts such as "10", " 1" or "00" are neither trimmed nor read as numbers; they count
    // as unset, and then the hand-off is on below four threads.
    const Case cases[] = {
        {std::nullopt, 1, true}, {std::nullopt, 3, true}, {std::nullopt, 4, false}, {std::nullopt, 8, false},
        {"1", 8, true},          {"0", 1, false},         {"10", 1, true},          {"10", 4, false},
        {"", 2, true},           {"2", 5, false},         {" 1", 5, false},         {"00", 2, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(handoff_enabled(c.value, c.threads), c.on)
            << (c.value ? "\"" + *c.value + "\"" : std::string("unset")) << " with " << c.threads << " threads";
}

// The main-run thread joins the search instead of a second pass once the
// search holds a layout shorter than its first pass.
TEST(OptimiserTask, MainRunHandsOffToAShorterSearch)
{
    struct Case {
        const char* name;
        std::optional<std::string> handoff;
        bool hands_off;
    };
    const Case cases[] = {{"hand-off on below four threads", std::nullopt, true},
                          {"hand-off forced off", "0", false}};
    for (const Case& c : cases) {
        ScriptedEngine engine;
        // Two threads give one main run and one search worker, which is below the four-thread
        // limit, so the hand-off is on unless the variable says otherwise.
        engine.threads = 2;
        engine.handoff_value = c.handoff;
        // Atomic because the pass sets it on the main-run thread while the test reads it on its
        // own.
        std::atomic<bool> candidate_taken{false};
        engine.search = [&](const NestSearchInputs&, tracer::NestSearchSender& s) {
            s.send({tagged("candidate", 600)});
        };
        engine.nest = [&](const NestLayout& seed, std::uint64_t q, ProgressReporter*) {
            // Only the first pass waits, because the choice between hand-off and second pass comes
            // right after it. Without the wait the pass could finish before the 600 px candidate
            // is known, and the outcome would depend on timing.
            if (q == 1) {
                // Wait until the driver lowered the shared best length.
                for (int i = 0; i < 400; ++i) {
                    // Null until the search has started, so the pointer is fetched again on each
                    // round.
                    tracer::SharedBest* shared = engine.shared();
                    if (shared && shared->bound() < 601) {
                        candidate_taken = true;
                        break;
                    }
                    // 400 rounds of 5 ms limit the wait to about 2 s. After that the pass goes on,
                    // and the test fails on `candidate_taken` and does not hang.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            return tracer::Result<NestLayout>(tagged("pass" + std::to_string(q), seed.length - 10));
        };
        const Sent r = run_task(engine, media(2));
        EXPECT_TRUE(candidate_taken) << c.name;
        const auto steps = engine.steps();
        // Looks for the step anywhere in the list, since the two threads may record in either
        // order.
        const bool handed = std::find(steps.begin(), steps.end(), "handoff") != steps.end();
        EXPECT_EQ(handed, c.hands_off) << c.name;
        // A hand-off takes the place of the second pass, leaving one recorded call. Without it the
        // second pass runs but reaches only 880 px, so the 600 px candidate wins in both cases.
        EXPECT_EQ(engine.nest_calls().size(), c.hands_off ? 1u : 2u) << c.name;
        EXPECT_EQ(r.messages.back(), "finished:candidate") << c.name;
    }
}

// The driver reports at most every 0.2 s; between reports it keeps the best
// and offers it again when it wakes.
TEST(OptimiserTask, DriverReportsAreThrottled)
{
    // Real time is needed here: with the frozen clock the 0.2 s between reports would never pass,
    // and the layout held back would not be offered during the search.
    struct RealClock : ScriptedEngine {
        std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
    };
    RealClock engine;
    engine.search = [](const NestSearchInputs&, tracer::NestSearchSender& s) {
        s.send({tagged("first", 880)});
        s.send({tagged("second", 870)});
        s.send({tagged("third", 860)});
        // The three candidates arrive almost together, so 880 goes out at once and 870 and 860
        // fall into the waiting time. The sleep keeps the search open beyond 0.2 s; if it ended at
        // once, 860 would show up only as the final result.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    };
    const Sent r = run_task(engine, media());
    // "second" must not appear: by the time the next report is due, the shorter "third" has
    // replaced it.
    EXPECT_EQ(r.messages, (Messages{"conventional:conventional", "rectangular:rectangular", "improved:first",
                                    "improved:third", "finished:third"}));
}

} // namespace
} // namespace kl
