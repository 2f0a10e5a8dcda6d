/*
 * Starts background work on detached threads and lets the program wait for part of it. Tasks given
 * to the runner of task_thread_runner are counted from before their thread starts until their
 * inputs are gone, and wait_for_tasks_to_end waits for that count to reach zero. The spawn
 * functions below do not touch the count, so that wait does not cover them.
 */
#include "handlers/task_threads.h"

#include "document/tracing.h"
#include "document/view_refresh.h"

namespace kl {

namespace {

// The count of running tasks. Never destroyed: a task ending during the
// program's exit still finds it.
struct RunningTasks {
    // Guards count; ended is signalled whenever count goes down.
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};

RunningTasks& running_tasks()
{
    static auto* tasks = new RunningTasks;
    return *tasks;
}

} // namespace

TaskRunner task_thread_runner()
{
    return [](std::function<void()> task) {
        RunningTasks& tasks = running_tasks();
        {
            std::lock_guard lock(tasks.mutex);
            // Raised on the calling thread, before the new one exists. Counted inside the thread,
            // a wait that came right after could still see zero and return too early.
            ++tasks.count;
        }
        // Counted down when the body and its inputs are gone, also when it throws.
        struct CountDown {
            RunningTasks& tasks;
            // Runs once for each task, however often the lambda is copied, because the copies
            // share one object through the shared_ptr.
            ~CountDown()
            {
                std::lock_guard lock(tasks.mutex);
                --tasks.count;
                tasks.ended.notify_all();
            }
        };
        // When the thread cannot start, the body goes with the count at once.
        spawn_detached([task = std::move(task), done = std::make_shared<CountDown>(tasks)]() mutable {
            // Moved here so that its inputs are gone before the count goes down.
            const auto body = std::move(task);
            body();
        });
    };
}

// Answers true as soon as no counted task runs, at once if there is none, and false when the bound
// passes first. The count is tested again after each wake-up, since one ended task does not mean
// that all have.
bool wait_for_tasks_to_end(std::chrono::milliseconds bound)
{
    RunningTasks& tasks = running_tasks();
    std::unique_lock lock(tasks.mutex);
    return tasks.ended.wait_for(lock, bound, [&] { return tasks.count == 0; });
}

// Cancels the open, trace and rebuild jobs under one exclusive borrow. The rebuild request is
// cleared as well, as it would otherwise outlive the cancelled job.
void stop_document_tasks(const DocumentContext& document)
{
    auto doc = document.document->borrow_mut();
    cancel_job(doc->open_job);
    cancel_job(doc->trace_job);
    doc->rebuild_requested = false;
    cancel_job(doc->rebuild_job);
    drop_output_copy(*doc);
}

// The thread owns its inputs: they are moved into the lambda, so the caller may return before the
// task begins.
void spawn_open_raster(tracer::Sender<OpenResult> sender, std::filesystem::path path, StopFlag stop, std::uint64_t job)
{
    spawn_detached([sender = std::move(sender), path = std::move(path), stop = std::move(stop), job] {
        open_raster_task(sender, path, stop, job);
    });
}

void spawn_import_vector(tracer::Sender<OpenResult> sender, std::string file_name,
                         std::optional<std::string> ghostscript, bool builtin_eps_reader, std::filesystem::path path,
                         StopFlag stop, std::uint64_t job)
{
    spawn_detached([sender = std::move(sender), file_name = std::move(file_name), ghostscript = std::move(ghostscript),
                    builtin_eps_reader, path = std::move(path), stop = std::move(stop), job] {
        import_vector_task(sender, file_name, ghostscript, builtin_eps_reader, path, stop, job);
    });
}

// The lambda is mutable so that it can pass its captures on by move, which makes it good for a
// single run. The shared image stays alive for the task even if its other owners let go of it.
void spawn_trace(tracer::TraceOptions options, tracer::Sender<TraceMessage> sender,
                 std::shared_ptr<const tracer::RgbRaster> image, StopFlag cancel, std::uint64_t job)
{
    spawn_detached([options = std::move(options), sender = std::move(sender), image = std::move(image),
                    cancel = std::move(cancel), job]() mutable {
        trace_task(std::move(options), std::move(sender), std::move(image), std::move(cancel), job);
    });
}

void spawn_update_check(UpdateTaskSetup setup, tracer::Sender<UpdateCheckReport> sender)
{
    spawn_detached([setup = std::move(setup), sender = std::move(sender)]() mutable {
        update_check_task(std::move(setup), std::move(sender));
    });
}

// The progress counter is shared with the caller, and being atomic it can be read while the task
// runs.
void spawn_update_install(UpdateOffer offer, UpdateTaskSetup setup, tracer::Sender<UpdateInstallReport> sender,
                          std::shared_ptr<std::atomic<std::uint64_t>> progress)
{
    spawn_detached([offer = std::move(offer), setup = std::move(setup), sender = std::move(sender),
                    progress = std::move(progress)]() mutable {
        update_install_task(std::move(offer), std::move(setup), std::move(sender), std::move(progress));
    });
}

void spawn_cleanup_after_update(std::filesystem::path program_file)
{
    spawn_detached([program_file = std::move(program_file)]() mutable {
        cleanup_after_update_task(std::move(program_file));
    });
}

} // namespace kl
