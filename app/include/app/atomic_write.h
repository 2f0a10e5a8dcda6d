// Replacing a file without ever leaving a half-written one: the bytes go to a
// temporary sibling ".<name>.<pid>-<random>.tmp", created new (never an existing
// file, never through a link, so nothing planted there is written or read), which
// is flushed to the disk, closed and renamed over the target in one step. On any
// failure the temporary file is removed and the target keeps its old contents.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace kl {

// The system calls the write is made of, so tests can make any step fail.
class AtomicWriteSystem {
public:
    virtual ~AtomicWriteSystem() = default;
    // Creates a new file for writing; fails (file_exists) when the name is taken,
    // by a link as much as by a file. A descriptor.
    virtual std::expected<int, std::error_code> create(const std::filesystem::path& path) = 0;
    virtual std::error_code write_all(int fd, std::span<const std::byte> bytes) = 0;
    // A full flush of the file to the disk, not only of the program's buffers.
    virtual std::error_code flush(int fd) = 0;
    virtual std::error_code close(int fd) = 0;
    // Replaces an existing `to` in one step.
    virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual void remove(const std::filesystem::path& path) = 0;
    virtual long process_id() const = 0;
    // The random part of a temporary name, new at each call.
    virtual std::string unique_suffix();
};

// The real calls (open, write, fsync, close, rename, unlink).
AtomicWriteSystem& posix_atomic_write_system();

// ".<file name>.<pid>-<suffix>.tmp" beside the target.
std::filesystem::path atomic_temporary_path(const std::filesystem::path& target, long process_id,
                                            std::string_view suffix);

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::span<const std::byte> bytes,
                                                           AtomicWriteSystem& system = posix_atomic_write_system());
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::string_view bytes,
                                                           AtomicWriteSystem& system = posix_atomic_write_system());

} // namespace kl
