// Runs body(part) for parts 0 .. parts - 1 on up to `workers` threads, the
// calling thread one of them; each thread takes the next part not yet taken.
// Callers give every part its own output and combine the parts in order
// afterwards, so the result does not depend on the thread count or on which
// thread ran a part. The first exception of a part (in part order) is
// rethrown once all parts are done.
//
// The helpers are kept from pass to pass, asleep in between. A trace makes
// dozens of short passes; with threads started per pass, each pass also waited
// for the start and end of every thread, and on a busy machine a thread that
// the system runs late held up the whole pass even when the others had done
// its share. A kept helper that wakes late finds the parts taken and goes back
// to sleep; the caller waits only for the parts.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tracer {

namespace detail {

// One call of run_parts. The helpers share it, so it outlives a caller that
// has returned while a helper that woke late still looks at it.
struct PartsJob {
    const std::function<void(std::size_t)>* body = nullptr; // used only while parts remain
    std::size_t parts = 0;
    std::size_t helpers_wanted = 0;
    std::size_t helpers_joined = 0; // under the pool's lock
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

class PartsPool {
public:
    PartsPool() = default;
    PartsPool(const PartsPool&) = delete;
    PartsPool& operator=(const PartsPool&) = delete;
    ~PartsPool()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

    // Offers `job` to up to job->helpers_wanted sleeping helpers, starting
    // more when there are fewer; the caller then takes parts itself.
    void offer(const std::shared_ptr<PartsJob>& job)
    {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(job);
            const std::size_t busy = threads_.size() - idle_;
            while (threads_.size() < busy + job->helpers_wanted && threads_.size() < kMaxHelpers) {
                try {
                    threads_.emplace_back([this] { serve(); });
                } catch (...) {
                    break; // the helpers there are, and the caller, take the parts
                }
            }
        }
        for (std::size_t k = 0; k < job->helpers_wanted; ++k)
            wake_.notify_one();
    }

    void withdraw(const std::shared_ptr<PartsJob>& job)
    {
        std::lock_guard lock(mutex_);
        std::erase(jobs_, job);
    }

private:
    static constexpr std::size_t kMaxHelpers = 64;

    std::shared_ptr<PartsJob> wanting_help()
    {
        for (const auto& job : jobs_)
            if (job->helpers_joined < job->helpers_wanted && job->next.load(std::memory_order_relaxed) < job->parts)
                return job;
        return nullptr;
    }

    void serve()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            std::shared_ptr<PartsJob> job;
            ++idle_;
            wake_.wait(lock, [&] { return stopping_ || (job = wanting_help()) != nullptr; });
            --idle_;
            if (stopping_)
                return;
            ++job->helpers_joined;
            lock.unlock();
            job->run();
            job.reset();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<PartsJob>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

inline PartsPool& parts_pool()
{
    static PartsPool pool;
    return pool;
}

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
    job->helpers_wanted = std::size_t(std::min<std::uint64_t>(parts, workers)) - 1;
    job->failures.resize(parts);
    detail::PartsPool& pool = detail::parts_pool();
    pool.offer(job);
    job->run();
    for (std::size_t seen = job->done.load(std::memory_order_acquire); seen < parts;
         seen = job->done.load(std::memory_order_acquire))
        job->done.wait(seen, std::memory_order_acquire);
    pool.withdraw(job);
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
