// A scoped parallel loop for pure geometry work (cut lines, bleed). Each index
// writes only its own result slot, so the outcome is the same for any number of
// workers; the caller waits for every body to return. Anything thrown by a worker stops
// the others from taking new work and is rethrown on the caller.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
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

// Threads that live as long as the program and take the work handed to them in
// turn. Making a thread maps its stack, and a mapping waits for the process's
// memory-map lock, which every page fault of every other thread takes too: while
// a photo was traced on all cores, the window's thread starting a parallel loop's
// 15 helpers waited 40-50 ms for that lock. Here a caller only queues the work;
// when no thread is idle, the pool's own starter thread makes one (up to a
// limit), so no caller ever maps a stack.
class HelperPool {
public:
    static HelperPool& instance()
    {
        // Never destroyed: a helper may still run at exit, as detached threads did.
        static HelperPool* pool = new HelperPool();
        return *pool;
    }

    // Queues `job`; a helper takes it as soon as one is free, one made for it if
    // none is (a task may wait long, or for another task).
    void post(std::function<void()> job) { post_many(1, [&] { return std::move(job); }, limit_); }

    // Queues `count` jobs made by `make`, more helpers made while fewer than
    // `grow_to` exist. A loop's helper that comes after its loop has ended finds
    // nothing to do and moves on.
    template <class Make>
    void post_many(std::size_t count, Make&& make, std::size_t grow_to)
    {
        if (!starter_) // no thread could be made at all, as a new thread failing before
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        {
            const std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < count; ++i)
                jobs_.push_back(make());
            const std::size_t short_of = jobs_.size() > idle_ ? jobs_.size() - idle_ : 0;
            // Threads asked for but not yet made will take jobs too.
            const std::size_t wanted = short_of > starting_ ? short_of - starting_ : 0;
            const std::size_t most = std::min(grow_to, limit_);
            const std::size_t room = most > threads_ + starting_ ? most - threads_ - starting_ : 0;
            const std::size_t start = std::min(wanted, room);
            starting_ += start;
            if (start > 0)
                starter_wake_.notify_one();
        }
        // One helper woken a job: the others would only find the queue taken
        // and sleep again, each a switch on a busy machine.
        for (std::size_t i = 0; i < count; ++i)
            work_ready_.notify_one();
    }

    HelperPool(const HelperPool&) = delete;
    HelperPool& operator=(const HelperPool&) = delete;

private:
    HelperPool()
    {
        const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
        // Loops on several threads at once each had up to 15 helpers of their own
        // before, and background tasks (a trace, an export, an update check) a
        // thread each, some of them waiting on others: room for all of them.
        limit_ = 256;
        try {
            std::thread([this] { start_threads(); }).detach();
            starter_ = true;
        } catch (const std::system_error&) {
        }
        // The helpers of a first loop, made here at once rather than when it asks.
        const std::lock_guard lock(mutex_);
        if (starter_) {
            starting_ = std::min<std::size_t>(cores, 16) - 1;
            starter_wake_.notify_one();
        }
    }

    void start_threads()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            starter_wake_.wait(lock, [&] { return starting_ > 0; });
            lock.unlock();
            bool made = false;
            try {
                std::thread([this] { serve(); }).detach();
                made = true;
            } catch (const std::system_error&) {
            }
            lock.lock();
            --starting_;
            if (made) {
                ++threads_;
            } else if (threads_ == 0) {
                lock.unlock();
                serve(); // not one helper to be had: this thread does the work
            } else {
                limit_ = threads_; // no more to be had: the queued work waits its turn
            }
        }
    }

    void serve()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            work_ready_.wait(lock, [&] { return !jobs_.empty(); });
            --idle_;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
            }
            job = nullptr; // what it holds goes before the next wait
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable starter_wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t idle_ = 0;     // helpers waiting for work
    std::size_t threads_ = 0;  // helpers made
    std::size_t starting_ = 0; // helpers asked of the starter, not yet made
    std::size_t limit_ = 0;
    bool starter_ = false;
};

} // namespace detail

// Makes the helpers now, if not made yet (the first use makes them otherwise).
inline void start_helpers() { (void)detail::HelperPool::instance(); }

// Runs `job` on one of the program's long-lived helper threads, without making a
// thread on the caller.
inline void run_on_helper(std::function<void()> job) { detail::HelperPool::instance().post(std::move(job)); }

// Work started on a helper and waited for later, in place of a thread that is
// joined: wait() returns once the work has ended and rethrows what it threw; the
// destructor waits too (without rethrowing). An empty one has nothing to wait for.
class HelperTask {
public:
    HelperTask() = default;
    explicit HelperTask(std::function<void()> work) : state_(std::make_shared<State>())
    {
        run_on_helper([state = state_, work = std::move(work)] {
            std::exception_ptr failure;
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard lock(state->mutex);
            state->failure = failure;
            state->ended = true;
            state->changed.notify_all();
        });
    }
    HelperTask(HelperTask&&) noexcept = default;
    HelperTask& operator=(HelperTask&& other) noexcept
    {
        wait_quietly();
        state_ = std::move(other.state_);
        return *this;
    }
    ~HelperTask() { wait_quietly(); }

    // The same as wait(), dropping what the work threw.
    void wait_quietly() noexcept
    {
        try {
            wait();
        } catch (...) {
        }
    }

    void wait()
    {
        if (!state_)
            return;
        const auto state = std::move(state_);
        std::unique_lock lock(state->mutex);
        state->changed.wait(lock, [&] { return state->ended; });
        if (state->failure)
            std::rethrow_exception(state->failure);
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool ended = false;
        std::exception_ptr failure;
    };
    std::shared_ptr<State> state_;
};

// Runs body(i) for every i below count on up to 16 threads, the caller among them
// (the others the pool's helpers), and returns once every body(i) has returned. The
// caller takes indices too and waits only for those a helper is running: on a
// loaded machine a helper may come long after the caller has done the work itself,
// and waiting for it held the caller (the window's thread, drawing a pane's tiles)
// for as long as the helper waited for a core.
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
    try {
        // Loops running at once share twice the cores; past that the callers do more themselves.
        detail::HelperPool::instance().post_many(
            workers - 1, [&] { return std::function<void()>([loop, run] { loop->take_work(*run); }); },
            2 * std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 16));
    } catch (const std::system_error&) {
        // no helper to be had: the caller does it all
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
