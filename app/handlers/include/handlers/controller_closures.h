// Small pieces the document controller runs on the program's behalf: the repeating
// 30 ms tick that drains the background workers' results, the report of a failed
// opening, and the reader of the window's note about the file's own cut lines.
#pragma once

#include "handlers/frame.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace kl {

inline constexpr std::chrono::milliseconds result_pump_period{30};

// Starts the repeating timer whose every tick calls pump_worker_results with a
// copy of the document context; the timer's id.
Timers::Id start_result_pump(const HandlerContext& ctx);

// An opening that failed: busy off, "[open] <path>: <error>" in the log, the
// status "“<name>” couldn't be opened (<error>).", then the image that was open
// before is traced again when the opening had interrupted its tracing. Works
// without the window too (everything but the busy flag).
void report_opening_failure(const DocumentContext& ctx, const std::filesystem::path& path,
                            const std::string& display_name, const std::string& error);

// Points the document's opening-failure step at report_opening_failure, named by
// the file's own name.
void install_open_failure_report(DocumentSteps& steps);

// An owned copy of the window's file_cut_lines_text.
std::string read_file_cut_lines_text(const MainWindow& window);

} // namespace kl
