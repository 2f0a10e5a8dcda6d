// The file operations of the update library. Each change goes through the
// mutation hooks first; reads do not.
#pragma once

#include "update/mutation_hooks.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>

namespace update::fsops {

using IoResult = std::expected<void, std::error_code>;

IoResult create_folders(const std::filesystem::path& path);
// Creates or truncates `path` (never through a symbolic link), writes `bytes`
// and flushes them to the disk before returning.
IoResult write_file_synced(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);
IoResult rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file or a symbolic link; never a folder.
IoResult remove_file(const std::filesystem::path& path);
// Removes a folder and everything in it; symbolic links inside are removed, not followed.
IoResult remove_tree(const std::filesystem::path& path);
// Removes an empty folder.
IoResult remove_folder(const std::filesystem::path& path);

// Copies the regular file `name` of the folder `folder` to a new file `to`,
// opening neither through a symbolic link, with `mode`, flushed. A file already
// at `to` is replaced. The error is a text for the user.
std::expected<void, std::string> copy_regular_file(const std::filesystem::path& folder, std::string_view name,
                                                   const std::filesystem::path& to, mode_t mode);

// Flushes a folder's entries (after renames into it).
void sync_folder(const std::filesystem::path& path);

// True when the metadata of `path` itself (not of a link's target) can be read.
bool exists_no_follow(const std::filesystem::path& path);

void sleep_for(std::chrono::milliseconds duration);

} // namespace update::fsops
