// Writes "payload-manifest.json" into an installed program folder: every file
// of the folder with its size and SHA-256, and the program's version. Its
// presence beside the updater is what makes the folder an installation that
// the update route plans against and the updater rewrites.
//
//   payload_manifest FOLDER VERSION
#include "app/atomic_write.h"
#include "update/json.h"
#include "update/records.h"
#include "update/update_run.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr const char* kManifestName = "payload-manifest.json";
// The updater's own work folder: never part of what is installed.
constexpr const char* kWorkFolderName = ".kestraline-update";

int fail(const std::string& text)
{
    std::fprintf(stderr, "payload_manifest: %s\n", text.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return fail("usage: payload_manifest FOLDER VERSION");
    const fs::path folder = argv[1];
    const std::string version = argv[2];

    // Entries in the order the updater keeps them: by path key.
    std::map<std::string, update::JsonValue> entries;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec);
    if (ec)
        return fail("can't read " + folder.string() + ": " + ec.message());
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return fail("can't read " + folder.string() + ": " + ec.message());
        const fs::path relative = it->path().lexically_relative(folder);
        if (relative == kManifestName)
            continue;
        if (relative == kWorkFolderName) {
            it.disable_recursion_pending();
            continue;
        }
        const fs::file_status status = it->symlink_status(ec);
        if (ec)
            return fail("can't read " + it->path().string() + ": " + ec.message());
        if (fs::is_directory(status))
            continue;
        // The updater replaces regular files only; anything else could not be updated.
        if (!fs::is_regular_file(status))
            return fail(relative.string() + " is not a regular file; a program folder holds files only");
        const auto digest = update::hash_file(it->path());
        if (!digest)
            return fail("can't read " + it->path().string() + ": " + digest.error().message());
        update::JsonObject entry;
        entry.emplace("path", relative.generic_string());
        entry.emplace("sha256", digest->sha256);
        entry.emplace("size", digest->size);
        // The updater matches paths by this key, so two files under one key could not be told apart.
        if (!entries.try_emplace(update::path_key(relative.generic_string()), std::move(entry)).second)
            return fail(relative.generic_string() + " differs from another file only in letter case or slashes");
    }

    update::JsonArray files;
    for (auto& [key, entry] : entries)
        files.push_back(std::move(entry));
    update::JsonObject document;
    document.emplace("files", std::move(files));
    document.emplace("version", version);
    const auto written =
        kl::write_file_atomically(folder / kManifestName, update::render_json(update::JsonValue(std::move(document))));
    if (!written)
        return fail("can't write " + (folder / kManifestName).string() + ": " + written.error().message());
    // Every user's program reads it, whatever the umask of the install.
    fs::permissions(folder / kManifestName,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read, ec);
    if (ec)
        return fail("can't make " + (folder / kManifestName).string() + " readable: " + ec.message());
    return 0;
}
