// What the updater leaves for the main program and for support: "update.log",
// a growing log with one timestamped line per event, and "last-result.json", the
// outcome of the last install or recovery. Failures to write them are silent.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace update {

// The record's text: message, ok, version, in the layout of the update files.
[[nodiscard]] std::string render_last_result(bool ok, std::string_view version, std::string_view message);

// Appends "[<seconds since 1970>] <text>" and a line feed, creating the folder.
void append_update_log(const std::filesystem::path& log_folder, std::string_view text);

// Replaces "last-result.json" in the log folder (which must exist).
void write_last_result(const std::filesystem::path& log_folder, bool ok, std::string_view version,
                       std::string_view message);

} // namespace update
