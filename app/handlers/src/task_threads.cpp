#include "handlers/task_threads.h"

#include "document/tracing.h"

namespace kl {

TaskRunner task_thread_runner()
{
    return [](std::function<void()> task) { spawn_detached(std::move(task)); };
}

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
