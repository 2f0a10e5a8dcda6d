// A scoped parallel loop for pure geometry work (cut lines, bleed). Each index
// writes only its own result slot, so the outcome is the same for any number of
// workers; the caller waits for all of them. Anything thrown by a worker stops
// the others from taking new work and is rethrown on the caller.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tracer {

// Below this many points in all, starting threads costs more than it saves:
// small offsets (one shape, as nesting asks again and again) stay on the caller.
inline constexpr std::size_t kParallelPoints = 8192;

// Runs body(i) for every i below count on up to 16 threads.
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
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto work = [&] {
        try {
            for (std::size_t i = next++; i < count && !stop; i = next++)
                body(i);
        } catch (...) {
            stop = true;
            const std::lock_guard lock(failure_lock);
            if (!failure)
                failure = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> pool;
        pool.reserve(workers - 1);
        for (std::size_t w = 1; w < workers; ++w)
            pool.emplace_back(work);
        work();
    }
    if (failure)
        std::rethrow_exception(failure);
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
