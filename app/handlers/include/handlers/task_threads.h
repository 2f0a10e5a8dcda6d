// The thread entries of the program's background tasks. Every task runs on a
// thread of its own; whatever escapes its body is caught at the thread boundary and
// kept in the task's join record, never crossing into the starter or ending the
// program; and the task's inputs (among them the sending end of its channel) are
// dropped on the task's thread when it ends, so the receiver on the UI side sees a
// closed channel instead of waiting forever.
#pragma once

#include "app/update_flow.h"
#include "document/document_state.h"
#include "document/open_file.h"
#include "tracer/channel.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace kl {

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

// Starts the body on a new thread that nobody joins; the join record, which only
// tests and curious callers read.
template <class Body>
auto spawn_detached(Body body) -> std::shared_ptr<JoinRecord<std::invoke_result_t<Body&>>>
{
    using T = std::invoke_result_t<Body&>;
    auto record = std::make_shared<JoinRecord<T>>();
    std::thread([body = std::optional<Body>(std::move(body)), record]() mutable {
        detail::run_task_body<T>(body, *record);
    }).detach();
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

// The document controller's task runner: each task on a detached thread of its
// own behind the guarded entry above.
TaskRunner task_thread_runner();

// The entries of the program's own tasks.
void spawn_open_raster(tracer::Sender<OpenResult> sender, std::filesystem::path path, StopFlag stop,
                       std::uint64_t job);
void spawn_import_vector(tracer::Sender<OpenResult> sender, std::string file_name,
                         std::optional<std::string> ghostscript, bool builtin_eps_reader, std::filesystem::path path,
                         StopFlag stop, std::uint64_t job);
void spawn_trace(tracer::TraceOptions options, tracer::Sender<TraceMessage> sender,
                 std::shared_ptr<const tracer::RgbRaster> image, StopFlag cancel, std::uint64_t job);
void spawn_update_check(UpdateTaskSetup setup, tracer::Sender<UpdateCheckReport> sender);
void spawn_update_install(UpdateOffer offer, UpdateTaskSetup setup, tracer::Sender<UpdateInstallReport> sender,
                          std::shared_ptr<std::atomic<std::uint64_t>> progress);
void spawn_cleanup_after_update(std::filesystem::path program_file);

} // namespace kl
