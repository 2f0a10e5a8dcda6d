/*
 * Carries out the disk changes of the update library through POSIX calls and std::filesystem, and
 * returns failures as error codes or, for the copy, as text. Each change first asks the installed
 * hooks through allowed; a refusal comes back as an I/O error and the disk stays unchanged. The
 * two functions that write file content share write_all and flush the data before they report
 * success. The hooks are one process-wide pointer, which sleep_for consults too.
 */
#include "fs_ops.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace update {

namespace {
// Not owned: the hooks object must live until another pointer or null is set. There is no lock, so
// change it only while no other thread runs these operations.
const MutationHooks* installed_hooks = nullptr;
}

void set_mutation_hooks(const MutationHooks* hooks) { installed_hooks = hooks; }

namespace fsops {

namespace {

// Reads errno, so it must run straight after the failed call, before a close can overwrite it.
std::error_code last_error() { return {errno, std::system_category()}; }

// Asks the hooks before a change; a refused change fails like the disk would.
bool allowed(MutationKind kind, const std::filesystem::path& path, const std::filesystem::path& to = {})
{
    if (!installed_hooks || !installed_hooks->before)
        return true;
    return installed_hooks->before(Mutation{kind, path, to}) == MutationVerdict::Proceed;
}

const std::error_code injected_failure = std::make_error_code(std::errc::io_error);

// A write may take only part of the bytes: if 4 of 10 are taken, the loop goes on with the other
// 6. On false, errno still holds the cause.
bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

IoResult create_folders(const std::filesystem::path& path)
{
    if (!allowed(MutationKind::CreateFolders, path))
        return std::unexpected(injected_failure);
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec)
        return std::unexpected(ec);
    return {};
}

IoResult write_file_synced(const std::filesystem::path& path, std::string_view bytes, mode_t mode)
{
    if (!allowed(MutationKind::WriteFile, path))
        return std::unexpected(injected_failure);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return std::unexpected(last_error());
    // open reduces the mode by the umask and ignores it for an existing file, so fchmod sets it
    // exactly: 0664 under umask 022 would otherwise become 0644.
    bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
    // Taken before close, which may change errno; a failing close counts only when nothing failed
    // earlier.
    std::error_code ec = ok ? std::error_code{} : last_error();
    if (::close(fd) != 0 && ok)
        ec = last_error();
    if (ec)
        return std::unexpected(ec);
    return {};
}

// Replaces an existing file at the new name in one step. Both paths must lie on the same file
// system.
IoResult rename_path(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (!allowed(MutationKind::Rename, from, to))
        return std::unexpected(injected_failure);
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(last_error());
    return {};
}

IoResult remove_file(const std::filesystem::path& path)
{
    if (!allowed(MutationKind::RemoveFile, path))
        return std::unexpected(injected_failure);
    if (::unlink(path.c_str()) != 0)
        return std::unexpected(last_error());
    return {};
}

// A missing path counts as removed here, while remove_file reports it as an error.
IoResult remove_tree(const std::filesystem::path& path)
{
    if (!allowed(MutationKind::RemoveTree, path))
        return std::unexpected(injected_failure);
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec)
        return std::unexpected(ec);
    return {};
}

IoResult remove_folder(const std::filesystem::path& path)
{
    if (!allowed(MutationKind::RemoveFolder, path))
        return std::unexpected(injected_failure);
    if (::rmdir(path.c_str()) != 0)
        return std::unexpected(last_error());
    return {};
}

std::expected<void, std::string> copy_regular_file(const std::filesystem::path& folder, std::string_view name,
                                                   const std::filesystem::path& to, mode_t mode)
{
    auto text = [](const std::error_code& ec) { return ec.message(); };
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return std::unexpected(text(last_error()));
    // Looked up in the folder already open, so the name is not searched through the folder's path
    // a second time.
    int in = ::openat(dir, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    std::error_code open_error = in < 0 ? last_error() : std::error_code{};
    ::close(dir);
    if (in < 0)
        return std::unexpected(text(open_error));
    // Checked on the open descriptor, so the test concerns the very file that is read below.
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return std::unexpected(std::string("not a regular file"));
    }

    if (!allowed(MutationKind::CopyFile, to)) {
        ::close(in);
        return std::unexpected(text(injected_failure));
    }
    // A new file of our own, so a link or anything else left at `to` is never written through.
    if (::unlink(to.c_str()) != 0 && errno != ENOENT) {
        std::error_code ec = last_error();
        ::close(in);
        return std::unexpected(text(ec));
    }
    // O_EXCL makes this fail if something appears at the new path after the unlink.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) {
        std::error_code ec = last_error();
        ::close(in);
        return std::unexpected(text(ec));
    }
    std::string buffer(1 << 20, '\0');
    std::error_code ec;
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ec = last_error();
            break;
        }
        if (n == 0)
            break;
        if (!write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
            ec = last_error();
            break;
        }
    }
    // Mode and flush come only after a complete copy. After an error, a partial file can remain at
    // the new path.
    if (!ec && (::fchmod(out, mode) != 0 || ::fsync(out) != 0))
        ec = last_error();
    if (::close(out) != 0 && !ec)
        ec = last_error();
    ::close(in);
    if (ec)
        return std::unexpected(text(ec));
    return {};
}

void sync_folder(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

bool exists_no_follow(const std::filesystem::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// With a sleep hook set, the hook gets the duration and no waiting happens here.
void sleep_for(std::chrono::milliseconds duration)
{
    if (installed_hooks && installed_hooks->sleep) {
        installed_hooks->sleep(duration);
        return;
    }
    std::this_thread::sleep_for(duration);
}

} // namespace fsops
} // namespace update
