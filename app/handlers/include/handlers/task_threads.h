// The thread entries of the program's background tasks. Every task runs on a
// thread of its own behind the guarded entry of tracer/task_thread.h.
#pragma once

#include "app/update_flow.h"
#include "document/document_state.h"
#include "document/open_file.h"
#include "tracer/channel.h"
#include "tracer/task_thread.h"

#include <atomic>
#include <chrono>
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

using tracer::JoinableTask;
using tracer::JoinRecord;
using tracer::spawn_detached;
using tracer::spawn_joinable;

// The document controller's task runner: each task on a detached thread of its
// own behind the guarded entry above, counted while it runs.
TaskRunner task_thread_runner();

// Waits until no task of task_thread_runner() runs, at most `bound`; whether they
// all ended. At exit the program's own static objects (the interpreter's operator
// table among them) are destroyed, so a task still running then would use them
// after their end: quitting stops the document's tasks and waits here first.
bool wait_for_tasks_to_end(std::chrono::milliseconds bound);

// Asks the opening, the tracing and the design preparation of the document to stop;
// their results are dropped.
void stop_document_tasks(const DocumentContext& document);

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
