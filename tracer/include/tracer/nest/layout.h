// Nesting media and layouts: the records every nesting step exchanges, the
// checks that decide whether a layout may be shown, reported or exported, the
// throttled progress report to the controller, the number of nesting worker
// threads and the parallel map that spreads independent work over them.
//
// Layout frame: x across the roll from its left edge, y along it from its
// start, px at 96 per inch. An instance places its design's footprint turned
// by `rotation` degrees about the footprint's own origin, then moved by (x, y).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tracer/error.h"
#include "tracer/nest/design.h"

namespace tracer {

struct NestMedia {
    double width = 0.0;        // nominal width across the roll
    double end_margin = 0.0;   // kept free at both ends of the roll
    double left_margin = 0.0;
    double right_margin = 0.0;
    double spacing = 0.0;      // production spacing between designs
    std::uint64_t quality = 1; // 1, 2 or 3
    bool allow_rotation = false;
    bool free_angles = false;  // any angle, not only multiples of 90 degrees
    friend bool operator==(const NestMedia&, const NestMedia&) = default;
};

struct NestInstance {
    std::uint64_t design = 0;
    double rotation = 0.0; // degrees
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const NestInstance&, const NestInstance&) = default;
};

struct NestStage {
    std::string name;
    double length = 0.0;
    double elapsed_ms = 0.0;
    friend bool operator==(const NestStage&, const NestStage&) = default;
};

struct NestLayout {
    std::vector<NestInstance> instances;
    std::vector<NestStage> stages;
    NestMedia media;
    double length = 0.0;          // largest placed y plus the end margin
    double baseline_length = 0.0; // comparison length carried with the layout
    double design_area = 0.0;     // sum of copies times footprint area
    friend bool operator==(const NestLayout&, const NestLayout&) = default;
};

// Shared by the controller and every optimiser working for it.
struct NestControl {
    std::atomic<bool> cancelled{false};
    std::atomic<std::uint64_t> evaluations{0};
    // Exact collision tests of placed outlines, for measuring the search's speed.
    std::atomic<std::uint64_t> collision_queries{0};
};

// The receiver of improved layouts. One optimiser thread owns a sink: its
// best_reported and last_report are updated without a lock.
struct NestProgressSink {
    std::function<void(NestLayout)> deliver;
    double best_reported = 0.0;
    std::shared_ptr<NestControl> control;
    std::chrono::steady_clock::time_point last_report;
    std::chrono::steady_clock::duration min_interval = std::chrono::milliseconds(200);
};

// Degrees to radians as every placement turns.
inline constexpr double kNestRadiansPerDegree = 0.017453292519943295;

// The footprint turned by `rotation` degrees about its origin, then moved.
Outline place_footprint(const Outline& footprint, double rotation, double x, double y);

// Sum over shapes of |signed area| times copies, over all designs.
double nest_design_area(const std::vector<NestDesign>& designs);

Result<void> validate_layout(const std::vector<NestDesign>& designs, const NestLayout& layout);

// Instance k (a valid index) against the media and the other instances.
Result<void> validate_instance(const std::vector<NestDesign>& designs, const NestLayout& layout,
                               std::size_t k);

// The consumed length of an edited instance list: the largest placed y plus
// the end margin. Checks nothing but indices, finiteness and the end margin.
Result<double> validate_layout_edit(const std::vector<NestDesign>& designs,
                                    const std::vector<NestInstance>& instances, double end_margin);

// Offers an improved layout to the sink: throttled by length (0.01 px) and by
// time, then validated; only a valid layout is delivered.
void report_nest_progress(const std::vector<NestDesign>& designs, const NestLayout& layout,
                          NestProgressSink* sink);
void report_nest_progress(const std::vector<NestDesign>& designs, const NestLayout& layout,
                          NestProgressSink* sink, std::chrono::steady_clock::time_point now);

// Worker threads for nesting: NEST_THREADS when it is an unsigned decimal
// (optional leading plus), 0 giving 1 and values above 64 giving 64;
// otherwise the logical processors minus one, clamped to 1..8.
std::size_t nest_thread_count();
std::size_t nest_thread_count_from(std::optional<std::string_view> variable, std::size_t processors);

// f applied to every item on up to `threads` scoped workers; the results in
// item order. An exception from f is rethrown here once all workers ended.
template <typename T, typename F>
auto parallel_map(const std::vector<T>& items, std::size_t threads, F&& f)
    -> std::vector<std::invoke_result_t<F&, const T&>>
{
    using R = std::invoke_result_t<F&, const T&>;
    const std::size_t n = items.size();
    const std::size_t workers = threads == 0 ? 1 : std::min(threads, std::max<std::size_t>(n, 1));
    std::mutex queue_lock;
    std::size_t next = 0;
    std::mutex results_lock;
    std::vector<std::optional<R>> results(n); // not "slots": Qt defines that word as a macro
    std::exception_ptr failure;
    {
        std::vector<std::jthread> pool;
        pool.reserve(workers);
        for (std::size_t w = 0; w < workers; ++w)
            pool.emplace_back([&] {
                for (;;) {
                    std::size_t ticket = 0;
                    {
                        std::lock_guard lock(queue_lock);
                        if (next >= n || failure)
                            return;
                        ticket = next++;
                    }
                    try {
                        R value = f(items[ticket]);
                        std::lock_guard lock(results_lock);
                        results[ticket].emplace(std::move(value));
                    } catch (...) {
                        std::lock_guard lock(queue_lock);
                        if (!failure)
                            failure = std::current_exception();
                    }
                }
            });
    }
    if (failure)
        std::rethrow_exception(failure);
    std::vector<R> out;
    out.reserve(n);
    for (std::optional<R>& slot : results) {
        if (!slot)
            std::terminate(); // every item is processed
        out.push_back(std::move(*slot));
    }
    return out;
}

} // namespace tracer
