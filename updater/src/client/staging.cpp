/*
 * Fills a staging folder with the files an update plan replaces, each stored under its SHA-256,
 * and then adds the release description and its signature. Every file is downloaded to a ".part"
 * name, hashed, and renamed to its digest only when size and hash agree. That order lets an
 * interrupted run be repeated: finished blobs are recognised by their content and partial ones can
 * be continued.
 */
#include "update/staging.h"

#include "fs_ops.h"
#include "json_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace update {

namespace {

std::string lower_ascii(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

UpdateError cant_stage(const std::filesystem::path& folder, const std::string& reason)
{
    return UpdateError::failed("can't write the update to " + folder.string() + ": " + reason);
}

// Hashes the stored file again instead of relying on its name. A missing or unreadable blob simply
// counts as absent, so that it is downloaded.
bool blob_present(const std::filesystem::path& blob, const FileEntry& file, const std::string& digest)
{
    auto hashed = hash_file(blob);
    return hashed && hashed->size == file.size && hashed->sha256 == digest;
}

} // namespace

UpdateResult<void> stage_release(const UpdateSource& source, const UpdatePlan& plan, std::string_view release_bytes,
                                 std::string_view signature_bytes, const std::filesystem::path& staging_folder,
                                 const DownloadProgress& progress, const UpdateNetwork& network)
{
    const std::filesystem::path blobs = staging_folder / "blobs";
    if (auto made = fsops::create_folders(blobs); !made)
        return fail_update(cant_stage(staging_folder, made.error().message()));

    // Bytes of all files finished so far. With files of 100 and 50 bytes, 20 bytes into the second
    // one are reported as 120.
    std::uint64_t done = 0;
    auto report = [&](std::uint64_t count) {
        if (progress)
            progress(count);
    };
    for (const FileEntry& file : plan.replace) {
        // The digest serves as file name, as part of the download name and in comparisons with
        // hash_file's result, so one spelling is needed throughout.
        const std::string digest = lower_ascii(file.sha256);
        const std::filesystem::path blob = blobs / digest;
        // This also covers two plan entries with the same content: the second finds the blob that
        // the first has just stored. Skipped files still count towards the progress.
        if (blob_present(blob, file, digest)) {
            done += file.size;
            report(done);
            continue;
        }
        const std::filesystem::path partial = blobs / (digest + ".part");
        auto downloaded = download_release(
            source, "blobs/" + digest, partial, file.size, [&](std::uint64_t n) { report(done + n); }, network);
        if (!downloaded) {
            // A network failure keeps the partial file for the next attempt to continue.
            if (downloaded.error().kind != UpdateErrorKind::Network)
                ::unlink(partial.c_str());
            return downloaded;
        }
        // Run at once as a lambda so that each way of failing ends in the single clean-up below. A
        // partial file of wrong content must go, or the next run would resume from it.
        auto checked = [&]() -> UpdateResult<void> {
            auto hashed = hash_file(partial);
            if (!hashed)
                return fail_update(UpdateError::failed(hashed.error().message()));
            if (hashed->size != file.size)
                return fail_update(UpdateError::damaged(file.path + ": " + decimal(hashed->size) + " bytes instead of " +
                                                        decimal(file.size)));
            if (hashed->sha256 != digest)
                return fail_update(UpdateError::damaged(file.path + ": SHA-256 mismatch"));
            // Only checked content gets the digest as its name, so a half-written blob never
            // stands under it.
            if (auto renamed = fsops::rename_path(partial, blob); !renamed)
                return fail_update(UpdateError::failed(renamed.error().message()));
            return {};
        }();
        if (!checked) {
            ::unlink(partial.c_str());
            return checked;
        }
        done += file.size;
        report(done);
    }

    // Written last: their presence tells the updater that every blob is there.
    for (auto [name, bytes] : {std::pair{"release.json", release_bytes}, std::pair{"release.json.sig", signature_bytes}}) {
        // Each through a temporary sibling, so that a torn write never looks complete.
        const std::filesystem::path target = staging_folder / name;
        const std::filesystem::path temporary = staging_folder / (std::string(".") + name + ".tmp");
        auto written = fsops::write_file_synced(temporary, bytes);
        // The rename waits for the synced write to succeed; until then an earlier file under the
        // final name stays untouched.
        if (written)
            written = fsops::rename_path(temporary, target);
        if (!written) {
            ::unlink(temporary.c_str());
            return fail_update(cant_stage(staging_folder, written.error().message()));
        }
    }
    return {};
}

} // namespace update
