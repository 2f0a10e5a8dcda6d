// Replacing a file without ever leaving a half-written one: the bytes go to a
// temporary sibling ".<name>.<pid>.tmp", which is flushed to the disk, closed and
// renamed over the target in one step. On any failure the temporary file is
// removed and the target keeps its old contents.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

namespace kl {

// The system calls the write is made of, so tests can make any step fail.
class AtomicWriteSystem {
public:
    virtual ~AtomicWriteSystem() = default;
    // Creates the file for writing, emptying it when it exists; a descriptor.
    virtual std::expected<int, std::error_code> create(const std::filesystem::path& path) = 0;
    virtual std::error_code write_all(int fd, std::span<const std::byte> bytes) = 0;
    // A full flush of the file to the disk, not only of the program's buffers.
    virtual std::error_code flush(int fd) = 0;
    virtual std::error_code close(int fd) = 0;
    // Replaces an existing `to` in one step.
    virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual void remove(const std::filesystem::path& path) = 0;
    virtual long process_id() const = 0;
};

// The real calls (open, write, fsync, close, rename, unlink).
AtomicWriteSystem& posix_atomic_write_system();

// ".<file name>.<pid>.tmp" beside the target.
std::filesystem::path atomic_temporary_path(const std::filesystem::path& target, long process_id);

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::span<const std::byte> bytes,
                                                           AtomicWriteSystem& system = posix_atomic_write_system());
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::string_view bytes,
                                                           AtomicWriteSystem& system = posix_atomic_write_system());

} // namespace kl
