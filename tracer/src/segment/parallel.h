// Runs body(part) for parts 0 .. parts - 1 on up to `workers` threads, the
// calling thread one of them; each thread takes the next part not yet taken.
// Callers give every part its own output and combine the parts in order
// afterwards, so the result does not depend on the thread count or on which
// thread ran a part. The first exception of a part (in part order) is
// rethrown once all parts are done.
//
// The helpers are the program's long-lived ones. A trace makes dozens of short
// passes; with threads started per pass, each pass also waited for the start
// and end of every thread, and on a busy machine a thread that the system runs
// late held up the whole pass even when the others had done its share. A helper
// that comes late finds the parts taken and moves on; the caller waits only for
// the parts.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "tracer/parallel_for.h"

namespace tracer {

namespace detail {

// One call of run_parts. The helpers share it, so it outlives a caller that
// has returned while a helper that came late still looks at it.
struct PartsJob {
    const std::function<void(std::size_t)>* body = nullptr; // used only while parts remain
    std::size_t parts = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::vector<std::exception_ptr> failures;

    // Takes parts until none is left.
    void run()
    {
        for (std::size_t p; (p = next.fetch_add(1, std::memory_order_relaxed)) < parts;) {
            try {
                (*body)(p);
            } catch (...) {
                failures[p] = std::current_exception();
            }
            if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == parts)
                done.notify_all();
        }
    }
};

} // namespace detail

template <typename F>
void run_parts(std::size_t parts, std::uint64_t workers, F&& body)
{
    if (parts <= 1 || workers <= 1) {
        for (std::size_t p = 0; p < parts; ++p)
            body(p);
        return;
    }
    const std::function<void(std::size_t)> call = [&body](std::size_t p) { body(p); };
    const auto job = std::make_shared<detail::PartsJob>();
    job->body = &call;
    job->parts = parts;
    job->failures.resize(parts);
    const std::size_t helpers = std::size_t(std::min<std::uint64_t>(parts, workers)) - 1;
    try {
        const std::size_t cores = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 16);
        detail::HelperPool::instance().post_many(
            helpers, [&] { return std::function<void()>([job] { job->run(); }); },
            2 * std::max<std::size_t>(std::size_t(workers), cores));
    } catch (const std::system_error&) {
        // no helper to be had: the caller takes every part
    }
    job->run();
    for (std::size_t seen = job->done.load(std::memory_order_acquire); seen < parts;
         seen = job->done.load(std::memory_order_acquire))
        job->done.wait(seen, std::memory_order_acquire);
    for (const std::exception_ptr& f : job->failures)
        if (f)
            std::rethrow_exception(f);
}

// How many bands a pass over `units` (pixels, words) is cut into, each of at
// least `min_units` and at most 64: a few per worker, so that the workers that
// finish first take over the bands of one held up.
inline std::size_t band_count(std::uint64_t threads, std::uint64_t units, std::uint64_t min_units)
{
    constexpr std::uint64_t kBandsPerWorker = 4;
    return std::size_t(std::clamp<std::uint64_t>(std::min(threads * kBandsPerWorker, units / min_units), 1, 64));
}

} // namespace tracer
