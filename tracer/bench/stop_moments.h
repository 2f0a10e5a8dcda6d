// How soon a piece of work answers a stop: it runs once whole, then once for
// each of several moments spread over that time, with a stop raised from
// another thread at the moment. Reported as benchmark counters: the whole run
// (how long a stop waited when the work did not ask for one) and the median
// and largest time from a raised stop to the work's return.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace tracer::bench {

// `run(stopped)` does the work once, asking `stopped`; it says whether the
// work ended because of a stop (a stop raised after the work finished counts
// as no answer).
inline void measure_stop_answers(benchmark::State& state, int moments,
                                 const std::function<bool(const std::function<bool()>&)>& run)
{
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    double whole = 0;
    std::vector<double> answers;
    for (auto _ : state) {
        const auto start = Clock::now();
        run([] { return false; });
        whole = ms(Clock::now() - start);
        for (int k = 1; k <= moments; ++k) {
            std::atomic<bool> stop{false};
            Clock::time_point raised;
            const auto began = Clock::now();
            std::thread raiser([&] {
                std::this_thread::sleep_until(began + std::chrono::duration<double, std::milli>(whole * k / (moments + 1)));
                raised = Clock::now();
                stop.store(true);
            });
            const bool stopped = run([&] { return stop.load(std::memory_order_relaxed); });
            const auto returned = Clock::now();
            raiser.join();
            if (stopped)
                answers.push_back(ms(returned - raised));
        }
    }
    std::sort(answers.begin(), answers.end());
    state.counters["whole_ms"] = whole;
    state.counters["stopped"] = double(answers.size());
    state.counters["answer_median_ms"] = answers.empty() ? -1 : answers[answers.size() / 2];
    state.counters["answer_max_ms"] = answers.empty() ? -1 : answers.back();
}

} // namespace tracer::bench
