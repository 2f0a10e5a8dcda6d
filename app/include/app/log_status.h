// The in-app log (the last 2000 lines), the status line whose display time grows
// with its length, the few single-purpose texts of the window, opening a file with
// the system, and the "Open log file" writer.
//
// All of them are UI-thread operations on the application state; their window
// steps do nothing on another thread or once the window is gone.
#pragma once

#include "app/app_state.h"
#include "app/json_text.h"
#include "platform/environment.h"
#include "platform/system_shell.h"
#include "tracer/error.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kl {

inline constexpr std::size_t log_line_limit = 2000;

// Adds a line (its category prefix, "[trace] ", is the caller's). When
// TESSAVAL_TEST_LOG_FILE is set the line is also appended there as "12.3s text".
void append_log(const AppContext& context, std::string_view text,
                const platform::Environment& env = platform::process_environment());
void append_log_owned(const AppContext& context, std::string text,
                      const platform::Environment& env = platform::process_environment());

// How long a status text shows: 1200 + 65 ms per character, from 3200 to 12000 ms.
std::chrono::milliseconds status_display_time(std::string_view text);

void show_status(const AppContext& context, std::string_view text);
void show_status_owned(const AppContext& context, std::string text);

void set_notice_text(std::thread::id ui_thread, const std::weak_ptr<MainWindow>& window, std::string_view text);
void set_saved_file_text(std::thread::id ui_thread, const std::weak_ptr<MainWindow>& window,
                         const std::filesystem::path& path);
// Takes an answer of tessaval-ai: clears the Smart Select busy flag and reports the
// mask time ("ms", null when missing).
void set_ai_status_text(std::thread::id ui_thread, const std::weak_ptr<MainWindow>& window,
                        const json::Value& answer);

// Opens the path with its associated program; a failure shows "Could not open
// {name}: {reason}".
void open_with_system(const AppContext& context, const std::filesystem::path& path,
                      platform::SystemShell& shell);

// "session-%Y%m%d-%H%M%S.log" in the "logs" folder of app_data_dir("LOCALAPPDATA"):
// the lines joined with CR LF. Returns the file written.
tracer::Result<std::filesystem::path> write_session_log(const std::vector<std::string>& lines, const std::tm& local_time,
                                                        const platform::Environment& env = platform::process_environment());
// The same in two halves, for a write off the window's thread: the folder read
// from the environment, then the file written in it.
std::filesystem::path session_log_folder(const platform::Environment& env = platform::process_environment());
tracer::Result<std::filesystem::path> write_session_log_in(const std::filesystem::path& folder,
                                                           const std::vector<std::string>& lines,
                                                           const std::tm& local_time);

// Compact JSON text of a value (numbers keep their spelling).
std::string compact_json(const json::Value& value);

} // namespace kl
