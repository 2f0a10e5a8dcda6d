/*
 * Installs a staged release over an existing installation, with a way back if a step fails.
 * run_update drives it: it first undoes an interrupted run, verifies the staged release, lets
 * plan_update pick the files that differ, copies those beside their targets and checks them, then
 * writes a journal and swaps the files in. Failures before the journal need no more than a
 * clean-up of pending files; a failed swap goes through restore_from_journal. The journal and the
 * pending files on disk link these steps, so their order must be kept.
 */
#include "update/update_run.h"

#include "file_io.h"
#include "fs_ops.h"
#include "json_text.h"
#include "unicode_text.h"
#include "update/journaled_apply.h"
#include "update/release_verification.h"

#include <algorithm>
#include <set>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace update {

namespace {

// New content keeps the permissions of the file it replaces.
mode_t mode_for(const std::filesystem::path& target)
{
    struct stat st {};
    // A link at the target doesn't count as a regular file, so its replacement gets 0644; the mask
    // drops the file-type bits from st_mode.
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    return 0644;
}

} // namespace

std::string hex_lower(std::span<const unsigned char> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

// Reads in pieces of 1 MiB, so memory use doesn't grow with the file. Size and digest are taken
// from the same pieces and thus describe the same read.
std::expected<FileDigest, std::error_code> hash_file(const std::filesystem::path& path)
{
    if (sodium_init() < 0)
        return std::unexpected(std::make_error_code(std::errc::not_supported));
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::uint64_t total = 0;
    auto read = read_file_pieces(path, std::size_t{1} << 20, [&](std::string_view piece) {
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
        total += piece.size();
    });
    if (!read)
        return std::unexpected(read.error());
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&state, digest.data());
    return FileDigest{total, hex_lower(digest)};
}

UpdatePlan plan_update(Release release, const std::filesystem::path& install_folder, const PayloadManifest& manifest)
{
    UpdatePlan plan;
    std::set<std::string> changed;
    for (const auto& component : release.components) {
        for (const auto& file : component.files) {
            bool in_place = false;
            // A file stays in place when the installed manifest has the same size and digest and a
            // regular file of that length is on disk; the file isn't hashed here. The manifest
            // digest is compared as it stands, so it must be in lower case to match.
            if (auto it = manifest.files.find(path_key(file.path));
                it != manifest.files.end() && it->second.size == file.size &&
                it->second.sha256 == lower_ascii(file.sha256)) {
                struct stat st {};
                const auto installed = join_release_path(install_folder, file.path);
                in_place = ::lstat(installed.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                           static_cast<std::uint64_t>(st.st_size) == file.size;
            }
            if (in_place) {
                plan.bytes_in_place += file.size;
            } else {
                // The set names a component once however many of its files changed.
                changed.insert(component.id);
                plan.replace.push_back(file);
                plan.bytes_to_write += file.size;
            }
        }
    }
    plan.changed.assign(changed.begin(), changed.end());
    plan.release = std::move(release);
    return plan;
}

UpdateResult<UpdateRunResult> run_update(const std::filesystem::path& install_folder,
                                         const std::filesystem::path& staging_folder, const VerifyingKey& key,
                                         UpdateChannel channel)
{
    // 1. An update that an earlier run left half-done goes first.
    if (auto restored = restore_from_journal(install_folder); !restored)
        return std::unexpected(restored.error());

    // 2-4. The staged release, proven before its content is looked at.
    auto release_bytes = read_file_bytes(staging_folder / "release.json");
    if (!release_bytes)
        return fail_update(
            UpdateError::failed("the downloaded update is incomplete (" + describe(release_bytes.error()) + ")"));
    auto signature = read_file_bytes(staging_folder / "release.json.sig");
    if (!signature || !is_valid_utf8(*signature))
        return fail_update(UpdateError::signature());
    auto verified = verify_release(*release_bytes, *signature, key, channel);
    if (!verified)
        return std::unexpected(verified.error());
    Release release = std::move(*verified);

    // 5-6. Only an older installation of this program is updated.
    auto read_manifest = read_payload_manifest(install_folder);
    if (!read_manifest)
        return fail_update(UpdateError::failed(read_manifest.error()));
    // Two layers: the outer one holds a read error, the inner one is empty when the folder has no
    // manifest.
    if (!*read_manifest)
        return fail_update(UpdateError::rejected("this folder is not a Kestraline installation"));
    const PayloadManifest manifest = std::move(**read_manifest);
    auto offered = parse_version(release.version);
    auto installed = parse_version(manifest.version);
    // Equal versions are refused too, and so is one that doesn't parse. An older release can carry
    // a valid signature, so the signature alone wouldn't stop a step back from 1.3.0 to 1.2.0.
    if (!offered || !installed || !(*offered > *installed))
        return fail_update(UpdateError::rejected("version " + release.version + " is not newer than the installed " +
                                                 manifest.version + "; nothing was changed"));

    // 7-8.
    const UpdatePlan plan = plan_update(release, install_folder, manifest);
    clear_stale_work_folder(install_folder);

    // 9. Every new file beside its target, proven by size and digest after the copy.
    std::vector<PendingFile> pending;
    const auto blobs = staging_folder / "blobs";
    // For failures before the journal exists: no target has been replaced yet, so dropping the
    // pending files is enough.
    auto abandon = [&](UpdateError e) {
        discard_pending_files(pending);
        clear_stale_work_folder(install_folder); // folders created for pending files
        return fail_update(std::move(e));
    };
    for (const auto& file : plan.replace) {
        // A folder of the install tree that is a link would take the write outside it.
        if (const auto linked = linked_folder_below(install_folder, file.path))
            return abandon(UpdateError::rejected(file.path + " lies in the folder " + *linked +
                                                 ", which is a link; nothing was changed"));
        // Staged blobs are named by their lower-case digest, so files with equal content share one
        // blob.
        const std::string digest = lower_ascii(file.sha256);
        // A staged blob that is a link is not what was signed: refused, not a failure to write.
        if (struct stat st {}; ::lstat((blobs / digest).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return abandon(UpdateError::damaged(file.path + ": the downloaded file is a link, not a file"));
        const auto target = join_release_path(install_folder, file.path);
        const auto pending_file = pending_path(target);
        if (auto r = create_install_folders(install_folder, target.parent_path()); !r)
            return abandon(UpdateError::failed(describe(r.error())));
        auto copied = fsops::copy_regular_file(blobs, digest, pending_file, mode_for(target));
        // Listed before the result is checked, so abandon also covers what a failed copy left
        // behind.
        pending.push_back({file.path, pending_file});
        if (!copied)
            return abandon(UpdateError::failed(file.path + ": " + copied.error()));
        // Hashes the copy rather than the blob, so the digest covers the bytes that will be moved
        // into place.
        auto hashed = hash_file(pending_file);
        if (!hashed)
            return abandon(UpdateError::failed(describe(hashed.error())));
        if (hashed->size != file.size || hashed->sha256 != digest)
            return abandon(UpdateError::damaged(file.path + " doesn't match the signed release"));
    }

    // 10-11. The new manifest is prepared the same way and replaced last.
    const auto manifest_target = install_folder / "payload-manifest.json";
    const auto manifest_pending = pending_path(manifest_target);
    if (auto r = fsops::write_file_synced(manifest_pending, render_payload_manifest(manifest, release),
                                          mode_for(manifest_target));
        !r) {
        // The manifest's pending file isn't in the list yet and has to be removed by name.
        discard_pending_files(pending);
        (void)fsops::remove_file(manifest_pending);
        clear_stale_work_folder(install_folder);
        return fail_update(UpdateError::failed(describe(r.error())));
    }
    // Last in the list means last to be replaced, so until the other files are in, the installed
    // manifest still gives the old version.
    pending.push_back({"payload-manifest.json", manifest_pending});

    // 12-13. The journal names every target before the first one is touched.
    UpdateJournal journal{release.version, {}};
    // Whether a target existed has to be noted now; after the swap a new file and a replaced one
    // look alike.
    for (const auto& p : pending)
        journal.files.push_back({p.release_path, fsops::exists_no_follow(join_release_path(install_folder, p.release_path))});
    IoResult started = fsops::create_folders(backup_folder(install_folder));
    if (started)
        started = write_journal(install_folder, journal);
    if (!started) {
        discard_pending_files(pending);
        clear_stale_work_folder(install_folder);
        (void)fsops::remove_tree(work_folder(install_folder));
        return fail_update(
            UpdateError::failed("can't start the update (" + describe(started.error()) + "); nothing was changed"));
    }

    // 14. Replace, or roll everything back at the first failure.
    const auto backups = backup_folder(install_folder);
    for (const auto& p : pending) {
        // This error stands if a folder on the way has become a link since the first check;
        // replace_file isn't called then.
        IoResult replaced = std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
        if (!linked_folder_below(install_folder, p.release_path))
            replaced = replace_file(join_release_path(install_folder, p.release_path), p.pending, backups,
                                    p.release_path);
        if (replaced)
            continue;
        // Restoring comes before the pending files are discarded. If it fails, its own error is
        // returned, and the next run begins with another attempt.
        auto restored = restore_from_journal(install_folder);
        discard_pending_files(pending);
        if (!restored)
            return std::unexpected(restored.error());
        return fail_update(UpdateError::failed("couldn't replace " + p.release_path + " (" + describe(replaced.error()) +
                                               "); the previous version was restored"));
    }

    // 15-16.
    (void)fsops::remove_file(journal_path(install_folder));
    remove_work_folder(install_folder);
    // Counts the release's files without the manifest: three changed files mean four swaps but a
    // result of 3.
    return UpdateRunResult{release.version, plan.replace.size()};
}

} // namespace update
