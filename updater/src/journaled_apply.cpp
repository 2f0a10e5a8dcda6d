/*
 * Replaces installed files so that an interrupted update can be undone. A new file waits beside
 * its target under a pending name; replace_file moves the old file into the backup folder and the
 * pending one into place. The journal lists the affected files, and restore_from_journal walks it
 * backwards to bring the old files back. Journal, backups and the list of newly made folders share
 * one working folder inside the install folder, so moves between them are plain renames. As long
 * as the journal exists, the cleanup functions here leave that folder alone.
 */
#include "update/journaled_apply.h"

#include "file_io.h"
#include "fs_ops.h"
#include "update/release_verification.h"

#include <sys/stat.h>

namespace update {

namespace {

// Both pending_path, which builds the names, and the sweep in discard_stray_pending_files use this
// suffix. Files left under an old suffix would no longer be found after a change.
constexpr std::string_view pending_suffix = ".kestraline-new";
constexpr std::string_view reinstall = "; reinstall Kestraline with the complete installer";

// The journal names files by release path; a damaged or planted journal must not
// reach outside the install folder, so its paths pass the release rules first.
bool is_journal_path(std::string_view path) { return path == "payload-manifest.json" || is_safe_release_path(path); }

// The flat name of a rolled-back new file in the discard folder.
std::string discard_name(std::string_view release_path)
{
    // Flattens the path: lib/a.txt becomes lib_a.txt, so the discard folder needs no subfolders.
    std::string name(release_path);
    for (char& c : name)
        if (c == '/' || c == '\\')
            c = '_';
    return name;
}

std::filesystem::path new_folders_list(const std::filesystem::path& install_folder)
{
    return install_folder / ".kestraline-update" / "new-folders.json";
}

// A list that is missing, unreadable or not a JSON array gives an empty result, so no folder is
// removed on its account. Entries that fail the release path rules are dropped, because the result
// names folders to delete.
std::vector<std::string> read_new_folders(const std::filesystem::path& install_folder)
{
    std::vector<std::string> out;
    auto bytes = read_file_bytes(new_folders_list(install_folder));
    if (!bytes)
        return out;
    auto list = parse_json(*bytes);
    if (!list || !list->get<JsonArray>())
        return out;
    for (const auto& item : *list->get<JsonArray>())
        if (const auto* s = item.get<std::string>(); s && is_safe_release_path(*s))
            out.push_back(*s);
    return out;
}

// Deepest first, and only while empty: nothing that holds a file is removed.
void remove_new_folders(const std::filesystem::path& install_folder)
{
    auto folders = read_new_folders(install_folder);
    // create_install_folders lists a parent before its child, so walking backwards meets a/b
    // before a, and a can be empty by the time its turn comes.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        const auto folder = join_release_path(install_folder, *it);
        std::error_code ec;
        // symlink_status looks at the entry itself, so a link to a folder is not taken for a
        // folder. A listed folder that was never created fails this test and is passed over.
        if (std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec)) &&
            std::filesystem::is_empty(folder, ec) && !ec)
            (void)fsops::remove_folder(folder);
    }
}

} // namespace

// Tests each folder on the way to the file, but neither the install folder nor the file itself.
// For lib/plugins/x.so it looks at lib and then lib/plugins, and returns the first that is a
// symbolic link, written with forward slashes.
std::optional<std::string> linked_folder_below(const std::filesystem::path& install_folder,
                                               std::string_view release_path)
{
    std::filesystem::path walk = install_folder;
    std::string text;
    std::string_view rest = release_path;
    for (;;) {
        const auto cut = rest.find_first_of("/\\");
        if (cut == std::string_view::npos)
            return std::nullopt; // the rest is the file itself
        const std::string_view piece = rest.substr(0, cut);
        rest.remove_prefix(cut + 1);
        // Doubled or leading separators give empty pieces, which name no folder.
        if (piece.empty())
            continue;
        walk /= std::string(piece);
        text += (text.empty() ? "" : "/") + std::string(piece);
        struct stat st {};
        if (::lstat(walk.c_str(), &st) != 0)
            return std::nullopt; // missing from here on: created as real folders
        if (S_ISLNK(st.st_mode))
            return text;
    }
}

// Records the folders that are missing before it creates them. A stop in between leaves listed
// folders that don't exist, which removal skips; the other order could leave new folders that
// nothing lists.
IoResult create_install_folders(const std::filesystem::path& install_folder, const std::filesystem::path& folder)
{
    std::vector<std::string> missing;
    std::filesystem::path relative = folder.lexically_relative(install_folder);
    std::filesystem::path walk = install_folder;
    std::string text;
    for (const auto& piece : relative) {
        // The relative path is a single dot when the folder is the install folder itself.
        if (piece == ".")
            continue;
        walk /= piece;
        text += (text.empty() ? "" : "/") + piece.string();
        // With a present and a/b and a/b/c missing, this notes a/b and then a/b/c, the parent
        // first order that remove_new_folders relies on.
        if (!fsops::exists_no_follow(walk))
            missing.push_back(text);
    }
    if (!missing.empty()) {
        // Earlier entries are kept and come first, since several calls during one update add to
        // the same list.
        auto known = read_new_folders(install_folder);
        JsonArray list;
        for (auto& k : known)
            list.emplace_back(std::move(k));
        for (auto& m : missing)
            list.emplace_back(std::move(m));
        if (auto r = fsops::create_folders(work_folder(install_folder)); !r)
            return r;
        // Written under another name and then renamed, so the list is either the old or the new
        // one in full, never half written.
        const auto temporary = work_folder(install_folder) / "new-folders.tmp-write";
        if (auto r = fsops::write_file_synced(temporary, render_json(JsonValue(std::move(list)))); !r)
            return r;
        if (auto r = fsops::rename_path(temporary, new_folders_list(install_folder)); !r)
            return r;
        fsops::sync_folder(work_folder(install_folder));
    }
    return fsops::create_folders(folder);
}

std::filesystem::path work_folder(const std::filesystem::path& install_folder)
{
    return install_folder / ".kestraline-update";
}

std::filesystem::path journal_path(const std::filesystem::path& install_folder)
{
    return work_folder(install_folder) / "journal.json";
}

std::filesystem::path backup_folder(const std::filesystem::path& install_folder)
{
    return work_folder(install_folder) / "backup";
}

// Appends to the file name itself, without a separator. The pending file thus lies in the target's
// own folder, and the final rename stays within one file system.
std::filesystem::path pending_path(const std::filesystem::path& target)
{
    std::filesystem::path out = target;
    out += std::string(pending_suffix);
    return out;
}

// Splits at both kinds of slash and adds the pieces one by one. A leading slash gives only an
// empty piece, whereas appending a whole absolute path would replace the folder. The pieces are
// not checked here, so the path must have passed the release path rules before.
std::filesystem::path join_release_path(const std::filesystem::path& folder, std::string_view release_path)
{
    std::filesystem::path out = folder;
    std::size_t start = 0;
    for (;;) {
        std::size_t sep = release_path.find_first_of("/\\", start);
        out /= std::string(release_path.substr(start, sep == std::string_view::npos ? sep : sep - start));
        if (sep == std::string_view::npos)
            return out;
        start = sep + 1;
    }
}

// Any failure is tried again, up to 20 times with 150 ms after each, so a lasting error comes back
// after about 3 seconds. The last error is the one returned.
IoResult rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to)
{
    IoResult last;
    for (int attempt = 0; attempt < 20; ++attempt) {
        last = fsops::rename_path(from, to);
        if (last)
            return last;
        fsops::sleep_for(std::chrono::milliseconds(150));
    }
    return last;
}

void discard_pending_files(const std::vector<PendingFile>& pending)
{
    for (const auto& p : pending)
        (void)fsops::remove_file(p.pending);
}

// The working folder must already exist. The content is flushed before the rename and the folder
// after it, so a reader finds the previous journal or the complete new one.
IoResult write_journal(const std::filesystem::path& install_folder, const UpdateJournal& journal)
{
    const auto folder = work_folder(install_folder);
    const auto temporary = folder / "journal.tmp-write";
    if (auto r = fsops::write_file_synced(temporary, render_journal(journal)); !r)
        return r;
    if (auto r = fsops::rename_path(temporary, folder / "journal.json"); !r)
        return r;
    fsops::sync_folder(folder);
    return {};
}

// Restoring visits only files named in the journal, so the entry for this file has to be on disk
// before the call if a stop is to be undone.
IoResult replace_file(const std::filesystem::path& target, const std::filesystem::path& pending,
                      const std::filesystem::path& backup, std::string_view release_path)
{
    // Nothing to save: the missing backup later tells restore_from_journal that the update added
    // this file.
    if (!fsops::exists_no_follow(target))
        return rename_with_retry(pending, target);
    const auto saved = join_release_path(backup, release_path);
    if (auto r = fsops::create_folders(saved.parent_path()); !r)
        return r;
    if (fsops::exists_no_follow(saved))
        (void)fsops::remove_file(saved);
    // Between this rename and the next the target doesn't exist; the backup is then the only copy,
    // and restoring moves it back.
    if (auto r = rename_with_retry(target, saved); !r)
        return r;
    return rename_with_retry(pending, target);
}

bool journal_exists(const std::filesystem::path& install_folder)
{
    return fsops::exists_no_follow(journal_path(install_folder));
}

// Can be run again after a stop or a failure: a file already restored has no backup left and is
// passed over. One file's problem doesn't end the loop, so as many files as possible come back.
UpdateResult<void> restore_from_journal(const std::filesystem::path& install_folder)
{
    auto bytes = read_file_bytes(journal_path(install_folder));
    if (!bytes) {
        // Only a journal that is not there means that nothing is in progress.
        if (bytes.error() == std::errc::no_such_file_or_directory)
            return {};
        return fail_update(UpdateError::failed("the update journal can't be read (" + describe(bytes.error()) + ")" +
                                               std::string(reinstall)));
    }
    auto journal = parse_journal(*bytes);
    if (!journal)
        return fail_update(
            UpdateError::failed("the update journal is damaged (" + journal.error() + ")" + std::string(reinstall)));
    // All paths are checked before the first change, so one bad entry leaves the installation as
    // it was.
    for (const auto& pair : journal->files) {
        if (!is_journal_path(pair.path))
            return fail_update(UpdateError::failed("the update journal is damaged (unsafe file path " + pair.path +
                                                   ")" + std::string(reinstall)));
    }

    const auto backups = backup_folder(install_folder);
    // Beside the backups, not inside them, so that no backup can share a discard name.
    const auto discard = work_folder(install_folder) / "discard";
    std::vector<std::string> problems;
    for (auto it = journal->files.rbegin(); it != journal->files.rend(); ++it) {
        const auto target = join_release_path(install_folder, it->path);
        const auto backup = join_release_path(backups, it->path);
        if (const auto linked = linked_folder_below(install_folder, it->path)) {
            problems.push_back(it->path + ": the folder " + *linked + " is a link and was not followed");
            continue;
        }
        if (fsops::exists_no_follow(pending_path(target)))
            (void)fsops::remove_file(pending_path(target));
        const bool target_exists = fsops::exists_no_follow(target);
        // The backup decides. Without one, a file that existed before is still the old file and
        // stays, while one that didn't exist is new and goes.
        if (!fsops::exists_no_follow(backup)) {
            // Without a backup the target was either never replaced, or added by the update.
            if (!it->existed && target_exists)
                (void)fsops::remove_file(target);
            continue;
        }
        if (target_exists) {
            (void)fsops::create_folders(discard);
            // The new file moves aside before the backup takes its place. If that fails, the
            // backup stays where it is for a later attempt.
            if (auto r = rename_with_retry(target, discard / discard_name(it->path)); !r) {
                problems.push_back(it->path + ": " + describe(r.error()));
                continue;
            }
        }
        if (auto r = rename_with_retry(backup, target); !r)
            problems.push_back(it->path + ": " + describe(r.error()));
    }
    // Returning here keeps the journal and the remaining backups, so the next call can try again.
    if (!problems.empty()) {
        std::string joined;
        for (const auto& p : problems)
            joined += (joined.empty() ? "" : "; ") + p;
        return fail_update(UpdateError::failed("the previous version couldn't be fully restored (" + joined + ")" +
                                               std::string(reinstall) + " (your settings are kept)"));
    }
    // Must come before the working folder goes, as the list of new folders lies in it, and after
    // the files, as only empty folders are removed.
    remove_new_folders(install_folder);
    (void)fsops::remove_tree(work_folder(install_folder));
    return {};
}

void clear_stale_work_folder(const std::filesystem::path& install_folder)
{
    // With a journal present the backups may still be needed, so the cleanup is left to
    // restore_from_journal.
    if (journal_exists(install_folder))
        return;
    // A run can stop after writing pending files and before it needed the working folder.
    discard_stray_pending_files(install_folder);
    if (!fsops::exists_no_follow(work_folder(install_folder)))
        return;
    remove_new_folders(install_folder);
    (void)fsops::remove_tree(work_folder(install_folder));
}

// Tries up to 15 times, 300 ms apart, so at most about 4.5 seconds of waiting. Giving up is
// silent; clear_stale_work_folder can clear the rest later.
void remove_work_folder(const std::filesystem::path& install_folder)
{
    for (int attempt = 0; attempt < 15; ++attempt) {
        if (!journal_exists(install_folder))
            (void)fsops::remove_tree(work_folder(install_folder));
        if (!fsops::exists_no_follow(work_folder(install_folder)))
            return;
        fsops::sleep_for(std::chrono::milliseconds(300));
    }
}

void discard_stray_pending_files(const std::filesystem::path& install_folder)
{
    std::error_code ec;
    // Files are collected first and removed afterwards, so the folders don't change while they are
    // being walked. An error ends the walk, but what was found until then is still removed.
    std::vector<std::filesystem::path> found;
    // Symbolic links to folders are not followed; the working folder is not ours to sweep.
    for (auto it = std::filesystem::recursive_directory_iterator(install_folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const auto& path = it->path();
        if (path.filename() == ".kestraline-update") {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code type_ec;
        // is_regular_file follows links, so the second test is needed to leave a link to a file
        // alone.
        if (it->is_regular_file(type_ec) && !it->is_symlink(type_ec) && path.filename().string().ends_with(pending_suffix))
            found.push_back(path);
    }
    for (const auto& path : found)
        (void)fsops::remove_file(path);
}

} // namespace update
