// The nesting run: input checks, its deadlines on a stepped clock,
// cancellation, and the layouts it returns.
#include <gtest/gtest.h>

#include <cmath>

#include "tracer/nest/box_layouts.h"
#include "tracer/nest/compaction.h"
#include "tracer/nest/run.h"

namespace tracer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

NestDesign polygon_design(const char* name, Polyline ring, std::uint64_t copies)
{
    NestDesign d;
    d.name = name;
    d.footprint = {{std::move(ring)}};
    d.copies = copies;
    return d;
}

Polyline star(double outer, double inner, int points)
{
    Polyline r;
    for (int i = 0; i < 2 * points; ++i) {
        const double a = 3.141592653589793 * i / points;
        const double rad = i % 2 ? inner : outer;
        r.push_back({outer + rad * std::cos(a), outer + rad * std::sin(a)});
    }
    return r;
}

std::vector<NestDesign> mixed_designs()
{
    return {polygon_design("star", star(40, 16, 5), 4),
            polygon_design("L", {{0, 0}, {90, 0}, {90, 25}, {25, 25}, {25, 70}, {0, 70}}, 4),
            polygon_design("tri", {{0, 0}, {80, 0}, {0, 60}}, 3)};
}

NestMedia media(std::uint64_t quality)
{
    return NestMedia{420, 10, 5, 5, 3, quality, true, false};
}

// A clock that moves on by `step` at every reading, and counts the readings.
struct SteppedClock {
    explicit SteppedClock(Clock::duration s) : step(s) {}
    Clock::time_point t{std::chrono::seconds(100)};
    Clock::duration step;
    std::size_t readings = 0;
    std::function<void(std::size_t)> on_reading;

    NestClock clock()
    {
        return [this] {
            ++readings;
            if (on_reading)
                on_reading(readings);
            t += step;
            return t;
        };
    }
};

struct NestRunFixture : ::testing::Test {
    std::vector<NestDesign> designs = mixed_designs();
    std::shared_ptr<NestControl> control = std::make_shared<NestControl>();
    std::vector<NestLayout> delivered;
    NestProgressSink sink;

    void SetUp() override
    {
        sink.control = control;
        sink.deliver = [this](NestLayout l) { delivered.push_back(std::move(l)); };
        sink.min_interval = 0ms;
        sink.last_report = Clock::time_point{};
    }
};

TEST_F(NestRunFixture, ImprovesAConventionalSeedWithinTheBudget)
{
    // Right triangles side by side in boxes: turned copies fit between them.
    designs = {polygon_design("tri", {{0, 0}, {100, 0}, {0, 100}}, 8)};
    NestMedia m = media(1);
    m.width = 230;
    const NestLayout seed = layout_conventional(designs, m).value();
    sink.best_reported = seed.length;
    SteppedClock clock(20us);
    const NestLayout out = run_nest(designs, m, seed, &sink, 10s, clock.clock()).value();
    EXPECT_TRUE(validate_layout(designs, out).has_value());
    EXPECT_LT(out.length, seed.length - 1);
    EXPECT_EQ(out.media, m);
    EXPECT_EQ(out.baseline_length, seed.baseline_length);
    // Quality 1 caps the budget at one second: at most 50000 readings of 20 us, and a few to finish.
    EXPECT_LE(clock.readings, 50000u + 50u);
    ASSERT_FALSE(delivered.empty());
    for (const NestLayout& l : delivered)
        EXPECT_TRUE(validate_layout(designs, l).has_value());
    EXPECT_GT(control->evaluations.load(), 0u);
}

TEST_F(NestRunFixture, NoBudgetOrCancelledGivesTheCompactedSeed)
{
    const NestMedia m = media(2);
    NestLayout seed = layout_conventional(designs, m).value();
    // The box layout keeps spacing + 0.36 between rows; compaction closes that to spacing + 0.33.
    const NestLayout compacted = compact_gaps(designs, seed).value();
    SteppedClock clock(1ns);
    const NestLayout zero = run_nest(designs, m, seed, &sink, 0s, clock.clock()).value();
    EXPECT_EQ(zero.instances, compacted.instances);
    EXPECT_EQ(zero.length, compacted.length);
    EXPECT_LT(clock.readings, 10u);

    control->cancelled = true;
    SteppedClock slow(1ns);
    const NestLayout cancelled = run_nest(designs, m, seed, &sink, 5s, slow.clock()).value();
    EXPECT_EQ(cancelled.instances, compacted.instances);
    EXPECT_EQ(control->evaluations.load(), 0u);
}

TEST_F(NestRunFixture, CancelStopsPromptly)
{
    const NestMedia m = media(3);
    const NestLayout seed = layout_conventional(designs, m).value();
    SteppedClock clock(1us);
    clock.on_reading = [&](std::size_t n) {
        if (n == 40)
            control->cancelled = true;
    };
    const NestLayout out = run_nest(designs, m, seed, &sink, 8s, clock.clock()).value();
    EXPECT_TRUE(validate_layout(designs, out).has_value());
    // After the flag is set the run reads the clock only to finish: report and compaction.
    EXPECT_LT(clock.readings, 40u + 10u);
}

TEST_F(NestRunFixture, RefusedInputs)
{
    const NestMedia m = media(1);
    const NestLayout seed = layout_conventional(designs, m).value();
    std::vector<NestDesign> many = designs;
    many[0].copies = 150;
    EXPECT_EQ(run_nest(many, m, seed, nullptr, 1s).error().message,
              "Use 1–150 total copies, with at least one per design.");
    many[0].copies = 0;
    EXPECT_EQ(run_nest(many, m, seed, nullptr, 1s).error().message,
              "Use 1–150 total copies, with at least one per design.");

    // A bar whose quarter turn does not fit the usable width: a seed copy at 90 degrees has no rotation.
    const std::vector<NestDesign> bar{polygon_design("bar", {{0, 0}, {20, 0}, {20, 500}, {0, 500}}, 1)};
    NestLayout turned;
    turned.instances = {{0, 90, 505, 10}};
    turned.media = m;
    turned.length = 40;
    EXPECT_EQ(run_nest(bar, m, turned, nullptr, 1s).error().message, "Missing rotation");
}

} // namespace
} // namespace tracer
