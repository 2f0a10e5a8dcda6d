// A scoped parallel loop for pure geometry work (cut lines, bleed). Each index
// writes only its own result slot, so the outcome is the same for any number of
// workers; the caller waits for every body to return. Anything thrown by a worker stops
// the others from taking new work and is rethrown on the caller.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace tracer {

// Below this many points in all, starting threads costs more than it saves:
// small offsets (one shape, as nesting asks again and again) stay on the caller.
inline constexpr std::size_t kParallelPoints = 8192;

namespace detail {

// What the caller and its helpers share. It lives as long as the last helper: a
// helper that starts after the work is done finds no index left, touches nothing
// else and ends, and the caller need not wait for it.
struct ParallelLoop {
    explicit ParallelLoop(std::size_t n) : count(n) {}
    const std::size_t count;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> settled{0}; // indices taken and run (or skipped after a failure)
    std::atomic<bool> stop{false};
    std::mutex failure_lock;
    std::exception_ptr failure;

    template <class Body>
    void take_work(Body& body)
    {
        for (std::size_t i = next++; i < count; i = next++) {
            if (!stop) {
                try {
                    body(i);
                } catch (...) {
                    stop = true;
                    const std::lock_guard lock(failure_lock);
                    if (!failure)
                        failure = std::current_exception();
                }
            }
            if (++settled == count)
                settled.notify_all();
        }
    }
};

} // namespace detail

// Runs body(i) for every i below count on up to 16 threads, the caller among them,
// and returns once every body(i) has returned. The caller takes indices too and
// waits only for those a helper is running: on a loaded machine a helper may start
// long after the caller has done the work itself, and joining it held the caller
// (the window's thread, drawing a pane's tiles) for as long as the helper waited
// for a core.
template <class Body>
void parallel_for(std::size_t count, Body&& body)
{
    const std::size_t workers =
        std::min<std::size_t>({count, std::max(1u, std::thread::hardware_concurrency()), 16});
    if (workers <= 1) {
        for (std::size_t i = 0; i < count; ++i)
            body(i);
        return;
    }
    auto loop = std::make_shared<detail::ParallelLoop>(count);
    auto* run = &body; // used by a helper only while it holds an index, so while the caller waits
    for (std::size_t w = 1; w < workers; ++w) {
        try {
            std::thread([loop, run] { loop->take_work(*run); }).detach();
        } catch (const std::system_error&) {
            break; // no thread to be had: the caller does the rest
        }
    }
    loop->take_work(body);
    for (std::size_t n = loop->settled.load(); n != count; n = loop->settled.load())
        loop->settled.wait(n);
    if (loop->failure)
        std::rethrow_exception(loop->failure);
}

// The same, on the calling thread alone when the loop handles fewer than
// kParallelPoints points in all.
template <class Body>
void parallel_for(std::size_t count, std::size_t points, Body&& body)
{
    if (points < kParallelPoints) {
        for (std::size_t i = 0; i < count; ++i)
            body(i);
        return;
    }
    parallel_for(count, std::forward<Body>(body));
}

} // namespace tracer
