/*
 * Swaps a downloaded file into the place of the running program by two renames, and clears up what
 * earlier updates left beside it. All helper names are the program's own path with a suffix, so
 * they lie in the same folder, where a rename needs no copying.
 */
#include "update/exe_replace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace update {

std::filesystem::path program_sibling(const std::filesystem::path& program, std::string_view suffix)
{
    // The suffix is appended and replaces no extension: "tool.bin" with ".old" becomes
    // "tool.bin.old".
    std::filesystem::path sibling = program;
    sibling += std::string(suffix);
    return sibling;
}

// Tests by really creating a file and writing one byte, which also finds a read-only mount or a
// full disk that permission bits would not show.
bool exe_folder_writable(const std::filesystem::path& program)
{
    const std::filesystem::path probe = program_sibling(program, ".writetest");
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool written = false;
    if (fd >= 0) {
        written = ::write(fd, "x", 1) == 1;
        // Close is called first in this expression so that it runs even when the write failed; it
        // can itself report a late write error.
        written = ::close(fd) == 0 && written;
    }
    ::unlink(probe.c_str());
    return written;
}

UpdateResult<void> replace_running_exe(const std::filesystem::path& new_file, const std::filesystem::path& program)
{
    const std::filesystem::path old = program_sibling(program, ".old");
    ::unlink(old.c_str());
    // The downloaded file was written as plain data: it takes the program's permissions.
    struct stat st{};
    // The mask keeps the permission, set-id and sticky bits and drops the file type bits that
    // st_mode also holds.
    if (::stat(program.c_str(), &st) == 0)
        ::chmod(new_file.c_str(), st.st_mode & 07777);
    if (::rename(program.c_str(), old.c_str()) != 0)
        return fail_update(UpdateError::failed("can't replace " + program.string() + " (" + std::strerror(errno) +
                                               "); is the folder read-only?"));
    if (::rename(new_file.c_str(), program.c_str()) != 0) {
        // Saved before the old program is moved back, since that rename may change errno.
        const std::string reason = std::strerror(errno);
        (void)::rename(old.c_str(), program.c_str());
        return fail_update(
            UpdateError::failed("can't put the new version in place (" + reason + "); nothing was changed"));
    }
    return {};
}

void remove_update_leftovers(const std::filesystem::path& program,
                             const std::function<void(std::chrono::milliseconds)>& pause)
{
    for (std::string_view suffix : {".old", ".update"}) {
        const std::filesystem::path leftover = program_sibling(program, suffix);
        struct stat st{};
        if (::lstat(leftover.c_str(), &st) != 0)
            continue;
        for (int attempt = 1; attempt <= 10; ++attempt) {
            // ENOENT means that the file has gone in the meantime, which is as good as having
            // removed it. Otherwise up to ten attempts are made, 200 ms apart, and a file that
            // still resists is left without an error.
            if (::unlink(leftover.c_str()) == 0 || errno == ENOENT)
                break;
            const auto wait = std::chrono::milliseconds(200);
            if (pause)
                pause(wait);
            else
                std::this_thread::sleep_for(wait);
        }
    }
}

} // namespace update
