// The guarded thread entry every background task starts through: whatever
// escapes a task's body is caught at the thread boundary and kept in the task's
// join record, never crossing into the starter or ending the program; and the
// task's inputs (among them the sending end of its channel) are dropped on the
// task's thread when it ends, so a receiver sees a closed channel instead of
// waiting forever.
#pragma once

#include "tracer/parallel_for.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace tracer {

// The outcome of one task run: not finished, its value, or the failure caught.
template <class T>
class JoinRecord {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct Failure {
        std::string what;
    };
    using Outcome = std::variant<Value, Failure>;

    void finish(Outcome outcome)
    {
        {
            std::lock_guard lock(mutex_);
            outcome_ = std::move(outcome);
        }
        done_.notify_all();
    }
    bool finished() const
    {
        std::lock_guard lock(mutex_);
        return outcome_.has_value();
    }
    // Waits for the task to end; its outcome.
    Outcome wait() const
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return outcome_.has_value(); });
        return *outcome_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable done_;
    std::optional<Outcome> outcome_;
};

namespace detail {

inline std::string failure_text(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

// Runs the body once, catching everything, then drops it (and its inputs) here.
template <class T, class Body>
void run_task_body(std::optional<Body>& body, JoinRecord<T>& record)
{
    typename JoinRecord<T>::Outcome outcome{typename JoinRecord<T>::Failure{"not run"}};
    try {
        if constexpr (std::is_void_v<T>) {
            (*body)();
            outcome = std::monostate{};
        } else {
            outcome = (*body)();
        }
    } catch (...) {
        outcome = typename JoinRecord<T>::Failure{failure_text(std::current_exception())};
    }
    // The inputs go before the outcome is published, so whoever sees the task
    // finished also sees its channel closed.
    try {
        body.reset();
    } catch (...) {
    }
    record.finish(std::move(outcome));
}

} // namespace detail

// Starts the body on one of the program's long-lived helpers (parallel_for.h),
// which nobody joins; the join record, which only tests and curious callers read.
// No thread is made on the caller: the window's thread starting a trace or an
// export mapped a new stack, and waited for the memory-map lock to do it.
template <class Body>
auto spawn_detached(Body body) -> std::shared_ptr<JoinRecord<std::invoke_result_t<Body&>>>
{
    using T = std::invoke_result_t<Body&>;
    auto record = std::make_shared<JoinRecord<T>>();
    // Shared, so that a body that only moves goes into the helper's queue.
    auto held = std::make_shared<std::optional<Body>>(std::move(body));
    run_on_helper([held, record] { detail::run_task_body<T>(*held, *record); });
    return record;
}

// Starts the body on a new thread that the caller joins (a scoped worker group).
template <class Body>
class JoinableTask {
public:
    using T = std::invoke_result_t<Body&>;
    explicit JoinableTask(Body body)
        : record_(std::make_shared<JoinRecord<T>>()),
          thread_([body = std::optional<Body>(std::move(body)), record = record_]() mutable {
              detail::run_task_body<T>(body, *record);
          })
    {
    }
    JoinableTask(JoinableTask&&) = default;
    ~JoinableTask()
    {
        if (thread_.joinable())
            thread_.join();
    }
    typename JoinRecord<T>::Outcome join()
    {
        if (thread_.joinable())
            thread_.join();
        return record_->wait();
    }

private:
    std::shared_ptr<JoinRecord<T>> record_;
    std::thread thread_;
};

template <class Body>
JoinableTask<Body> spawn_joinable(Body body)
{
    return JoinableTask<Body>(std::move(body));
}

} // namespace tracer
