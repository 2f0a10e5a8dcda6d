// The system services that handlers reach beyond the document controller: the
// file and folder dialogs, timers on the UI thread's event loop, the desktop shell
// and the process launcher. Each is an interface so that tests script the answers
// (handlers/testing/scripted_services.h) and the program supplies the real ones.
#pragma once

#include "platform/system_shell.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kl {

// One entry of a dialog's file-type list; the extension "*" stands for every file.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions; // without the dot
    friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

struct FileDialogRequest {
    std::string title;
    std::vector<FileFilter> filters;
    std::optional<std::filesystem::path> start_folder;
    std::string proposed_name; // save dialogs only
    friend bool operator==(const FileDialogRequest&, const FileDialogRequest&) = default;
};

// The system's modal file dialogs. A dialog runs a nested event loop, so timers
// (among them the worker-result pump) run while it is open: a caller must hold no
// borrow of the shared state across these calls. Each returns nothing when the
// user cancels.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    virtual std::optional<std::filesystem::path> open_file(const FileDialogRequest& request) = 0;
    virtual std::optional<std::filesystem::path> save_file(const FileDialogRequest& request) = 0;
    virtual std::optional<std::filesystem::path> choose_folder(const FileDialogRequest& request) = 0;
};

// Timers on the UI thread's event loop; every task runs on the UI thread.
class Timers {
public:
    using Id = std::uint64_t;
    virtual ~Timers() = default;
    // Runs the task once after the delay. False (and the task dropped) when the
    // calling thread has no event loop to post to.
    virtual bool single_shot(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    // Runs the task every period until stop is called with the returned id.
    virtual Id start_repeating(std::chrono::milliseconds period, std::function<void()> task) = 0;
    // Stops a repeating timer; an unknown or stopped id is ignored. A task may stop
    // its own timer.
    virtual void stop(Id id) = 0;
};

// The services one run of the program uses; shared by every handler's context.
struct HandlerServices {
    std::shared_ptr<FileDialogs> dialogs;
    std::shared_ptr<Timers> timers;
    std::shared_ptr<platform::SystemShell> shell;
    std::shared_ptr<platform::ProcessLauncher> launcher;
    // The local wall-clock time, for names such as saved log files.
    std::function<std::tm()> local_time;
};

// The program's own timers: Qt timers of the calling thread's event loop.
std::shared_ptr<Timers> make_event_loop_timers();

// The desktop shell and the spawning process launcher of the platform layer.
// Dialogs belong to the window layer and are supplied by the start-up code.
HandlerServices make_system_services(std::shared_ptr<FileDialogs> dialogs);

// The local time now.
std::tm local_time_now();

} // namespace kl
