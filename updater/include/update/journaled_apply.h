// Replacing installed files so that a stop at any moment can be undone: new
// content waits beside its target as "<name>.kestraline-new", a journal in
// ".kestraline-update" lists every target before the first one is touched, each
// old file moves into the backup folder before the new one moves into place, and
// the rollback puts the old files back from the journal and the backups.
#pragma once

#include "update/records.h"
#include "update/update_error.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace update {

using IoResult = std::expected<void, std::error_code>;

struct PendingFile {
    std::string release_path; // as the release writes it, or "payload-manifest.json"
    std::filesystem::path pending;
};

// install/.kestraline-update, its journal and its backup folder.
[[nodiscard]] std::filesystem::path work_folder(const std::filesystem::path& install_folder);
[[nodiscard]] std::filesystem::path journal_path(const std::filesystem::path& install_folder);
[[nodiscard]] std::filesystem::path backup_folder(const std::filesystem::path& install_folder);

// The target with ".kestraline-new" appended to its file name.
[[nodiscard]] std::filesystem::path pending_path(const std::filesystem::path& target);
// The release path's pieces (split at "/" and "\") appended to `folder` one by one.
[[nodiscard]] std::filesystem::path join_release_path(const std::filesystem::path& folder, std::string_view release_path);

// The first folder on the way from the install folder to the release path's file
// (the install folder itself not counted) that is a symbolic link, as a release
// path; none when every existing folder on the way is a real folder. A write
// through such a folder would land outside the install folder.
[[nodiscard]] std::optional<std::string> linked_folder_below(const std::filesystem::path& install_folder,
                                                             std::string_view release_path);

// Up to 20 attempts, 150 ms apart; the last attempt's error.
IoResult rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to);
// Deletes every pending file of the list, ignoring errors.
void discard_pending_files(const std::vector<PendingFile>& pending);
// Stores the journal durably under its final name.
IoResult write_journal(const std::filesystem::path& install_folder, const UpdateJournal& journal);
// Moves the old target (if any) into the backup folder and the pending file onto the target.
IoResult replace_file(const std::filesystem::path& target, const std::filesystem::path& pending,
                      const std::filesystem::path& backup, std::string_view release_path);
// Undoes the update that the journal describes; success also when there is no journal.
UpdateResult<void> restore_from_journal(const std::filesystem::path& install_folder);
[[nodiscard]] bool journal_exists(const std::filesystem::path& install_folder);
// Clears what a run stopped before its journal left behind, when no journal
// exists: stray pending files, the folders it created that are still empty, and
// the working folder. Errors are ignored.
void clear_stale_work_folder(const std::filesystem::path& install_folder);
// Removes the working folder at the end of an update, waiting while a journal remains.
void remove_work_folder(const std::filesystem::path& install_folder);
// Deletes every "<name>.kestraline-new" file of the install folder. No installed
// file may have such a name, so only files of an update run go.
void discard_stray_pending_files(const std::filesystem::path& install_folder);

// Notes, in the working folder and before they exist, the folders that must be
// created so that `folder` exists, so that undoing the update can remove them
// again. Creates them afterwards.
IoResult create_install_folders(const std::filesystem::path& install_folder, const std::filesystem::path& folder);

} // namespace update
