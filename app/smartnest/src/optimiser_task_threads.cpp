// The task threads still alive. A task ends by itself, but one still running
// when the program exits would go on touching a program being torn down, so
// every thread is tracked here and the shut-down stops and joins it.
#include "smartnest/optimiser_task.h"

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace kl {
namespace {

struct TrackedThread {
    std::thread thread;
    std::shared_ptr<tracer::NestControl> control;
    std::shared_ptr<std::atomic<bool>> done;
};

class Registry {
public:
    ~Registry()
    {
        // Last resort when the exit path did not shut down: a joinable thread
        // destroyed here would end the program.
        shutdown(std::chrono::milliseconds(3000));
    }

    bool launch(OptimiserTask task, std::shared_ptr<OptimiserEngine> engine)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto control = task.control;
        std::lock_guard lock(mutex_);
        join_finished_locked();
        try {
            std::thread thread([task = std::move(task), engine = std::move(engine), done]() mutable {
                run_optimisation_task(std::move(task), std::move(engine));
                done->store(true);
            });
            threads_.push_back(TrackedThread{std::move(thread), std::move(control), std::move(done)});
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    bool shutdown(std::chrono::milliseconds wait)
    {
        std::vector<TrackedThread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (TrackedThread& t : threads)
            if (t.control)
                t.control->cancelled.store(true);
        const auto deadline = std::chrono::steady_clock::now() + wait;
        bool all_joined = true;
        for (TrackedThread& t : threads) {
            while (!t.done->load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (t.done->load()) {
                t.thread.join();
            } else {
                // Still busy past the wait: it owns all it works on, so letting
                // it run out is the lesser harm than blocking the exit.
                t.thread.detach();
                all_joined = false;
            }
        }
        return all_joined;
    }

    std::size_t running()
    {
        std::lock_guard lock(mutex_);
        join_finished_locked();
        return threads_.size();
    }

private:
    void join_finished_locked()
    {
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex_;
    std::vector<TrackedThread> threads_;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

} // namespace

bool launch_optimiser_thread(OptimiserTask task, std::shared_ptr<OptimiserEngine> engine)
{
    return registry().launch(std::move(task), std::move(engine));
}

bool shutdown_optimiser_threads(std::chrono::milliseconds wait) { return registry().shutdown(wait); }

std::size_t running_optimiser_threads() { return registry().running(); }

} // namespace kl
