/*
 * Replaces a file's content so that a reader of the target path finds either the old bytes or the
 * new ones. The bytes go to a new hidden file in the target's folder, are flushed and closed, and
 * a rename then puts that file in the target's place. The system calls sit behind an interface
 * passed in by the caller, and every failure comes back as an error code.
 */
#include "app/atomic_write.h"

#include "app/utf8.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <random>
#include <string>

namespace kl {

namespace {

// Call it directly after the failed call, since another library call may change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

class PosixAtomicWriteSystem final : public AtomicWriteSystem {
public:
    std::expected<int, std::error_code> create(const std::filesystem::path& path) override
    {
        // O_EXCL makes the call fail if the name exists, symbolic links included, so an existing
        // file is never opened. The process's umask narrows the mode 0666.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return std::unexpected(last_error());
        return fd;
    }
    std::error_code write_all(int fd, std::span<const std::byte> bytes) override
    {
        // write may take fewer bytes than offered: if 4 of 10 are written, the loop goes on with
        // the last 6. A signal before any byte was written gives EINTR, and the same bytes are
        // offered again.
        while (!bytes.empty()) {
            const auto written = ::write(fd, bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return last_error();
            }
            bytes = bytes.subspan(std::size_t(written));
        }
        return {};
    }
    std::error_code flush(int fd) override { return ::fsync(fd) == 0 ? std::error_code() : last_error(); }
    std::error_code close(int fd) override { return ::close(fd) == 0 ? std::error_code() : last_error(); }
    std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
    }
    void remove(const std::filesystem::path& path) override { ::unlink(path.c_str()); }
    long process_id() const override { return long(::getpid()); }
};

// A name that another process, or a planted file, already holds is passed over.
constexpr int kTemporaryNameTries = 16;

} // namespace

std::string AtomicWriteSystem::unique_suffix()
{
    thread_local std::mt19937_64 bits{std::random_device{}()};
    // A 64-bit number has at most 16 hexadecimal digits, so it fits. No terminator is written; the
    // end pointer gives the length.
    char text[17];
    const auto end = std::to_chars(text, text + sizeof text, bits(), 16).ptr;
    return std::string(text, end);
}

AtomicWriteSystem& posix_atomic_write_system()
{
    static PosixAtomicWriteSystem system;
    return system;
}

std::filesystem::path atomic_temporary_path(const std::filesystem::path& target, long process_id,
                                            std::string_view suffix)
{
    // Example: /a/b.txt with process 42 and suffix 1f gives /a/.b.txt.42-1f.tmp. Staying in the
    // target's folder matters because rename cannot move a file between file systems.
    const std::string name = utf8_lossy(target.filename().native());
    return target.parent_path() / ("." + name + "." + std::to_string(process_id) + "-" + std::string(suffix) + ".tmp");
}

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::span<const std::byte> bytes,
                                                           AtomicWriteSystem& system)
{
    std::filesystem::path temporary;
    // Starts as "file exists" so that the loop runs a first time. Later rounds happen for that
    // error alone; any other, such as a missing folder, ends the loop at once.
    std::expected<int, std::error_code> created = std::unexpected(std::make_error_code(std::errc::file_exists));
    for (int i = 0; i < kTemporaryNameTries && !created && created.error() == std::errc::file_exists; ++i) {
        temporary = atomic_temporary_path(target, system.process_id(), system.unique_suffix());
        created = system.create(temporary);
    }
    // Nothing was created, so nothing is removed: a name that was taken is not ours.
    if (!created)
        return std::unexpected(created.error());
    const int fd = *created;
    std::error_code error = system.write_all(fd, bytes);
    // Flushing comes before the rename, so the target's name is not given to data that could not
    // be stored.
    if (!error)
        error = system.flush(fd);
    if (error) {
        system.close(fd); // the descriptor goes either way; the first error is the one reported
        system.remove(temporary);
        return std::unexpected(error);
    }
    // The rename is tried only if close succeeded, because close can still report a failed write.
    // If either fails, the target keeps its old content and the temporary file is removed.
    if ((error = system.close(fd)) || (error = system.rename(temporary, target))) {
        system.remove(temporary);
        return std::unexpected(error);
    }
    return {};
}

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::string_view bytes, AtomicWriteSystem& system)
{
    return write_file_atomically(target, std::as_bytes(std::span(bytes.data(), bytes.size())), system);
}

} // namespace kl
