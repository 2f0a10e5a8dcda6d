// Downloading one update file of known signed size into a partial file, in
// range-requested pieces of 8 MiB, continuing what an earlier attempt left,
// retrying failed pieces and never writing a byte past the signed size. The
// digest is the callers' check (download_and_verify_update here, the staging
// of a release elsewhere).
#pragma once

#include "update/update_error.h"
#include "update/update_manifest.h"
#include "update/update_source.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace update {

// Receives the number of bytes of the file present so far; called on the
// downloading thread after each written block.
using DownloadProgress = std::function<void(std::uint64_t)>;

inline constexpr std::uint64_t download_piece_size = 8'388'608;
inline constexpr std::size_t download_block_size = 65'536;
inline constexpr int download_attempts = 5;

// A body to copy from: the count read (0 at its end) or the failure's description.
class BodyReader {
public:
    virtual ~BodyReader() = default;
    virtual std::expected<std::size_t, std::string> read(std::span<char> buffer) = 0;
};

// Copies the body in blocks of 64 KiB into `partial_fd`, which is positioned at
// `offset`; the offset reached, or Damaged "larger than the signed size" before
// a block that would pass it is written.
[[nodiscard]] UpdateResult<std::uint64_t> copy_download_body(BodyReader& body, int partial_fd, std::uint64_t offset,
                                                             std::uint64_t signed_size,
                                                             const DownloadProgress& progress);

// On success the partial file holds the downloaded bytes; the caller checks them.
[[nodiscard]] UpdateResult<void> download_release(const UpdateSource& source, std::string_view name,
                                                  const std::filesystem::path& partial_path,
                                                  std::uint64_t signed_size, const DownloadProgress& progress,
                                                  const UpdateNetwork& network = {});

// Downloads the manifest's file into `target` and checks its size and SHA-256;
// on any failure the target is deleted, so the next attempt starts afresh.
[[nodiscard]] UpdateResult<void> download_and_verify_update(const UpdateSource& source,
                                                            const UpdateManifest& manifest,
                                                            const std::filesystem::path& target,
                                                            const DownloadProgress& progress,
                                                            const UpdateNetwork& network = {});

// SHA-256 as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

} // namespace update
