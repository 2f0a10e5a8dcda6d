// Real optimisations of the built-in jobs: the task keeps its time budget, its
// reports only ever get shorter, and what it ends with validates for the job.
#include <gtest/gtest.h>

#include "smartnest/optimiser_task.h"
#include "test_paths.h"
#include "tracer/nest/fixtures.h"

namespace kl {
namespace {

using Clock = std::chrono::steady_clock;
using tracer::NestLayout;

// The real engine with a fixed thread count.
class FixedThreads : public OptimiserEngine {
public:
    explicit FixedThreads(std::size_t n) : n_(n) {}
    // Just the thread count is replaced; every other step is inherited. The work split between
    // threads therefore does not depend on the machine that runs the test.
    std::size_t thread_count() override { return n_; }

private:
    std::size_t n_;
};

// Takes the width in millimetres and converts it, like the fixed margins and spacing, to the
// pixels that layouts use. A 500 mm roll keeps 480 mm of usable width between its 10 mm side
// margins.
tracer::NestMedia roll(double width_mm, std::uint64_t quality, bool quarter, bool free)
{
    tracer::NestMedia m;
    m.width = width_mm * kPixelsPerMillimetre;
    m.end_margin = 10 * kPixelsPerMillimetre;
    m.left_margin = 10 * kPixelsPerMillimetre;
    m.right_margin = 10 * kPixelsPerMillimetre;
    m.spacing = 2 * kPixelsPerMillimetre;
    m.quality = quality;
    m.allow_rotation = quarter;
    m.free_angles = free;
    return m;
}

struct Outcome {
    std::vector<std::string> kinds;
    std::vector<NestLayout> reported; // improved layouts in order
    std::optional<NestLayout> conventional, rectangular;
    // Starts as an error, so a run whose channel closes without a Finished message fails with this
    // text and not with an empty layout that might look like a result.
    std::expected<NestLayout, std::string> finished = std::unexpected(std::string("no Finished message"));
    double seconds = 0.0;
};

// Runs one optimisation on its own thread and collects its messages here until the channel closes.
// When `stop_after` is given, the stop flag is raised from this side once that much time has
// passed since the launch.
Outcome optimise(std::vector<tracer::NestDesign> designs, tracer::NestMedia media, std::size_t threads,
                 std::optional<std::chrono::milliseconds> stop_after = {})
{
    auto channel = tracer::make_channel<OptimiserMessage>();
    OptimiserShared shared = make_optimiser_shared();
    // The only sender moves into the task. The loop below ends when the channel closes, so keeping
    // a sender here would leave it waiting for ever.
    OptimiserTask task{std::move(channel.sender), std::move(designs), std::nullopt, media, shared.control};
    const auto t0 = Clock::now();
    EXPECT_TRUE(launch_optimiser_thread(std::move(task), std::make_shared<FixedThreads>(threads)));
    Outcome out;
    for (;;) {
        // The short timeout matters for the stop: a plain blocking receive would not look at the
        // clock while the search is silent, and the stop would wait for the next message.
        auto r = channel.receiver.recv_for(std::chrono::milliseconds(20));
        if (stop_after && Clock::now() - t0 >= *stop_after)
            shared.stop_requested->store(true);
        if (r.closed())
            break;
        // A timeout gives neither a value nor a closed channel, so the loop just goes round again.
        if (!r.has_value())
            continue;
        std::visit(
            [&](auto& m) {
                using M = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<M, OptimiserMessage::ConventionalLayout>) {
                    out.kinds.push_back("conventional");
                    out.conventional = m.layout;
                } else if constexpr (std::is_same_v<M, OptimiserMessage::RectangularLayout>) {
                    out.kinds.push_back("rectangular");
                    out.rectangular = m.layout;
                } else if constexpr (std::is_same_v<M, OptimiserMessage::ImprovedLayout>) {
                    out.kinds.push_back("improved");
                    out.reported.push_back(m.layout);
                } else {
                    // The last branch takes whatever the three tests above did not match, so a new
                    // message kind with an `outcome` member would be recorded here as "finished".
                    out.kinds.push_back("finished");
                    out.finished = m.outcome;
                    out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
                }
            },
            r.value->value);
    }
    return out;
}

TEST(OptimiserFixtures, RealRunsKeepTheBudgetAndEndValid)
{
    auto grouped =
        tracer::load_grouped_fixtures_from(tracer::testing::nest_samples_source(), tracer::grouped_fixture_entries());
    ASSERT_TRUE(grouped.has_value()) << grouped.error().message;
    struct Case {
        const char* name;
        std::vector<tracer::NestDesign> designs;
        tracer::NestMedia media;
        std::size_t threads;
    };
    const Case cases[] = {
        {"built-in shapes, quick, one thread", tracer::builtin_fixture_shapes(false), roll(500, 1, true, false), 1},
        {"built-in shapes, quick, three threads", tracer::builtin_fixture_shapes(false), roll(500, 1, true, false), 3},
        {"circles, balanced, two threads, no rotation", tracer::circles_fixture(), roll(762, 2, false, false), 2},
        {"grouped samples, quick, free angles, four threads", *grouped, roll(500, 1, true, true), 4},
    };
    for (const Case& c : cases) {
        const Outcome out = optimise(c.designs, c.media, c.threads);
        // The indexed checks below need these entries, hence an assertion that leaves the test.
        ASSERT_GE(out.kinds.size(), 3u) << c.name;
        EXPECT_EQ(out.kinds[0], "conventional") << c.name;
        EXPECT_EQ(out.kinds[1], "rectangular") << c.name;
        EXPECT_EQ(out.kinds.back(), "finished") << c.name;
        ASSERT_TRUE(out.finished.has_value()) << c.name << ": " << out.finished.error();
        const NestLayout& best = *out.finished;
        const auto valid = tracer::validate_layout(c.designs, best);
        EXPECT_TRUE(valid.has_value()) << c.name << ": " << (valid ? "" : valid.error().message);
        EXPECT_EQ(best.media, c.media) << c.name;
        ASSERT_TRUE(out.rectangular && out.conventional) << c.name;
        // The rectangular layout is an upper bound for the result. The small tolerance lets an
        // unimproved result pass despite rounding.
        EXPECT_LE(best.length, out.rectangular->length + 1e-6) << c.name;
        // The budget bounds the comparisons and the search: only a search that
        // ignored it would run on for long past it.
        const double budget = std::chrono::duration<double>(optimiser_budget(c.media.quality)).count();
        // A quick job has 2 s, so its limit is 32 s. The wide slack leaves room for slow machines
        // while a search without an end still fails.
        EXPECT_LT(out.seconds, budget + 30.0) << c.name;
        // Each report is shorter than the one before and valid.
        double last = out.rectangular->length;
        for (const NestLayout& l : out.reported) {
            EXPECT_LT(l.length, last) << c.name;
            last = l.length;
            EXPECT_TRUE(tracer::validate_layout(c.designs, l).has_value()) << c.name;
        }
    }
}

TEST(OptimiserFixtures, StopEndsADeepSearchEarlyWithAValidLayout)
{
    const auto designs = tracer::builtin_fixture_shapes(false);
    // Depth 3 with both kinds of rotation gives the search enough work to be still running when
    // the stop arrives.
    const Outcome out = optimise(designs, roll(500, 3, true, true), 3, std::chrono::milliseconds(600));
    ASSERT_TRUE(out.finished.has_value()) << out.finished.error();
    EXPECT_TRUE(tracer::validate_layout(designs, *out.finished).has_value());
    // A 12 s depth, stopped after 0.6 s: it ends well before its budget would.
    EXPECT_LT(out.seconds, 10.0);
}

} // namespace
} // namespace kl
