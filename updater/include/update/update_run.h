// Installing one staged release into the install folder, or changing nothing:
// undo an interrupted earlier update, verify the staged release, plan which
// files differ, prepare and prove every new file beside its target, journal,
// then replace them one by one, rolling everything back when one fails.
#pragma once

#include "update/channel.h"
#include "update/records.h"
#include "update/update_error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace update {

struct UpdatePlan {
    Release release;
    std::vector<FileEntry> replace;    // in release order
    std::vector<std::string> changed;  // component ids with files to replace, ascending, each once
    std::uint64_t bytes_to_write = 0;  // total size of `replace`
    std::uint64_t bytes_in_place = 0;  // total size of the files already installed
};

// Which files of `release` differ from the installed program. A file is in place
// when the manifest records its size and digest and the installed file is a
// regular file of that length; installed content is never hashed. Changes nothing.
[[nodiscard]] UpdatePlan plan_update(Release release, const std::filesystem::path& install_folder,
                                     const PayloadManifest& manifest);

struct FileDigest {
    std::uint64_t size = 0;
    std::string sha256; // 64 lower-case hexadecimal digits

    friend bool operator==(const FileDigest&, const FileDigest&) = default;
};

// The length and SHA-256 of a file, read in 1 MiB chunks.
[[nodiscard]] std::expected<FileDigest, std::error_code> hash_file(const std::filesystem::path& path);

// Two lower-case hexadecimal digits per byte.
[[nodiscard]] std::string hex_lower(std::span<const unsigned char> bytes);

struct UpdateRunResult {
    std::string version;          // the release's version as written
    std::size_t files_replaced = 0; // the manifest not counted
};

[[nodiscard]] UpdateResult<UpdateRunResult> run_update(const std::filesystem::path& install_folder,
                                                       const std::filesystem::path& staging_folder,
                                                       const VerifyingKey& key, UpdateChannel channel);

} // namespace update
