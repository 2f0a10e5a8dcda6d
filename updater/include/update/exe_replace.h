// Installing a single-file update by the running program itself: the new
// program file is downloaded beside the running one and the two are swapped by
// renaming, which the system allows while the program runs; the new version
// starts with the next run, whose start-up removes what the swap left.
#pragma once

#include "update/update_error.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

namespace update {

// The swap files beside the program file: its path followed by ".update",
// ".old" or ".writetest" (see ProgramNames).
[[nodiscard]] std::filesystem::path program_sibling(const std::filesystem::path& program, std::string_view suffix);

// True when a file could be written beside the program file; leaves no probe.
[[nodiscard]] bool exe_folder_writable(const std::filesystem::path& program);

// Moves the program file to its ".old" sibling and the new file into its place,
// giving the new file the program file's permissions; puts the old file back
// when the second step fails.
[[nodiscard]] UpdateResult<void> replace_running_exe(const std::filesystem::path& new_file,
                                                     const std::filesystem::path& program);

// Deletes the ".old" and ".update" siblings that exist, each with up to 10
// attempts, pausing after a failed one (200 ms unless a test pauses otherwise).
void remove_update_leftovers(const std::filesystem::path& program,
                             const std::function<void(std::chrono::milliseconds)>& pause = {});

} // namespace update
