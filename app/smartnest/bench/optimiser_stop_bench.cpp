// How long a running optimisation takes to end after the stop flag is set: the
// time from the stop to its Finished message, which includes the final stage
// (gap compaction and validation) that still runs after a stop.
//
// Arguments of each case: the thread count, the depth (quality), how long the
// task runs before the stop (ms), whether free angles are on, and whether the
// job is the large one (150 copies) instead of 36 copies.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "smartnest/optimiser_task.h"
#include "tracer/nest/fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace kl;

class FixedThreads : public OptimiserEngine {
public:
    explicit FixedThreads(std::size_t n) : n_(n) {}
    std::size_t thread_count() override { return n_; }

private:
    std::size_t n_;
};

tracer::NestMedia roll(std::uint64_t quality, bool free)
{
    tracer::NestMedia m;
    m.width = 500 * kPixelsPerMillimetre;
    m.end_margin = m.left_margin = m.right_margin = 10 * kPixelsPerMillimetre;
    m.spacing = 2 * kPixelsPerMillimetre;
    m.quality = quality;
    m.allow_rotation = true;
    m.free_angles = free;
    return m;
}

void StopLatency(benchmark::State& state)
{
    const auto threads = static_cast<std::size_t>(state.range(0));
    const auto quality = static_cast<std::uint64_t>(state.range(1));
    const auto run_before_stop = std::chrono::milliseconds(state.range(2));
    const bool free = state.range(3) != 0;
    const auto designs = tracer::builtin_fixture_shapes(state.range(4) != 0);
    double worst_ms = 0.0;
    bool all_valid = true;
    for (auto _ : state) {
        auto channel = tracer::make_channel<OptimiserMessage>();
        OptimiserShared shared = make_optimiser_shared();
        OptimiserTask task{std::move(channel.sender), designs, std::nullopt, roll(quality, free), shared.control};
        if (!launch_optimiser_thread(std::move(task), std::make_shared<FixedThreads>(threads))) {
            state.SkipWithError("no thread");
            return;
        }
        std::this_thread::sleep_for(run_before_stop);
        const auto stop = Clock::now();
        shared.stop_requested->store(true);
        std::optional<Clock::time_point> finished;
        for (;;) {
            auto r = channel.receiver.recv();
            if (!r.has_value())
                break;
            if (auto* f = std::get_if<OptimiserMessage::Finished>(&r.value->value)) {
                finished = Clock::now();
                all_valid = all_valid && f->outcome.has_value() &&
                            tracer::validate_layout(designs, *f->outcome).has_value();
            }
        }
        const double ms = std::chrono::duration<double, std::milli>(finished.value_or(Clock::now()) - stop).count();
        worst_ms = std::max(worst_ms, ms);
        state.SetIterationTime(ms / 1000.0);
    }
    shutdown_optimiser_threads();
    state.counters["worst_ms"] = worst_ms;
    state.counters["valid"] = all_valid ? 1 : 0;
}

BENCHMARK(StopLatency)
    ->ArgNames({"threads", "quality", "stop_after_ms", "free", "large"})
    ->Args({1, 3, 300, 0, 0})
    ->Args({1, 3, 3000, 0, 0})
    ->Args({3, 3, 300, 0, 0})
    ->Args({3, 3, 3000, 0, 0})
    ->Args({3, 3, 3000, 1, 0})
    ->Args({7, 3, 3000, 0, 0})
    ->Args({3, 3, 50, 0, 1})
    ->Args({3, 3, 3000, 0, 1})
    ->Args({3, 3, 3000, 1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace

BENCHMARK_MAIN();
