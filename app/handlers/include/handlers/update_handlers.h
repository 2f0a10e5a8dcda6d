// Checking for updates from the header and installing an offered update from the
// update prompt: the two handlers, the 100 ms polls that follow the check and the
// install on the UI thread, the texts they show, the start of kestraline-updater
// with its argument list, and the restart after an in-place update.
//
// install_update_handlers covers on_check_for_updates and on_install_update.
//
// Each background task sends one report. A task that ends without one (its thread
// failed) closes its channel; the polls treat that as a failure with a plain text,
// so the header never stays at "Checking for updates…" and the prompt never stays
// installing.
#pragma once

#include "app/update_flow.h"
#include "handlers/frame.h"
#include "tracer/channel.h"
#include "tracer/error.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kl {

inline constexpr std::chrono::milliseconds update_poll_period{100};
inline constexpr std::chrono::milliseconds update_note_time{8000};

// The texts of a check or install task that ended without its report.
inline constexpr std::string_view update_check_ended_text = "the update check ended without an answer";
inline constexpr std::string_view update_install_ended_text = "the download ended without a result";

// What the update handlers need of the update client and of the system; the
// program's own is update_handler_setup(), tests give fakes.
struct UpdateHandlerSetup {
    // Starts the check task on its own thread; it sends one report.
    std::function<void(tracer::Sender<UpdateCheckReport>)> start_check;
    // Starts the install task on its own thread with a copy of the offer; it keeps
    // the bytes received so far in the counter and sends one report.
    std::function<void(UpdateOffer, tracer::Sender<UpdateInstallReport>, std::shared_ptr<std::atomic<std::uint64_t>>)>
        start_install;
    // The running program's file; its folder is the installation.
    std::optional<std::filesystem::path> program_file;
    // Starts a program with an argument list (never through a shell) in a folder,
    // without waiting; the error is the system's text.
    std::function<tracer::Result<void>(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       const std::filesystem::path& folder)>
        start_program;
    // Asks the UI event loop to end.
    std::function<void()> quit;
    long process_id = 0;
};

// The real tasks of the update client on the given set-up, detached starts, this
// process's id, and the caller's quit.
UpdateHandlerSetup update_handler_setup(std::shared_ptr<const UpdateTaskSetup> tasks, std::function<void()> quit);

void install_update_handlers(MainWindow& window, const HandlerContext& ctx, UpdateHandlerSetup setup);

// The header's check: reopens the prompt while an update is offered (state 3),
// otherwise starts a check and its poll. Nothing without the window.
void check_for_updates(const HandlerContext& ctx, const UpdateHandlerSetup& setup);
// The prompt's install: starts the install task and its poll when an update is
// offered and no install runs yet.
void install_update(const HandlerContext& ctx, const UpdateHandlerSetup& setup);

// Writes the settings file before the program closes for an update: the stored
// record with, in Advanced mode, the window's document options, and always the
// window's backdrop. A failure is ignored; the state keeps its record.
void save_settings_before_closing(const HandlerContext& ctx);

// The version an update offer is named by in the prompt, the log and the messages.
const std::string& offer_version_text(const UpdateOffer& offer);

} // namespace kl
