/*
 * Reads a whole regular file into a string, up to a byte limit the caller sets. The path is opened
 * once, and the type and size checks run on that descriptor, so they describe the same file the
 * read loop then drains. Any failure ends in a message that names the path.
 */
#include "tracer/import/file_source.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tracer::import {

namespace {

std::string reason(int error_number) { return std::strerror(error_number); }

// Owns the descriptor, so every return below closes it.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

Result<std::string> PosixFileSource::read_file(const std::string& path, std::size_t max_bytes)
{
    // Opened without waiting, and only a regular file is read: a pipe would block
    // the import and a device would never end.
    Fd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0)
        return fail("the file \"" + path + "\" can't be opened (" + reason(errno) + ")");
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        return fail("the file \"" + path + "\" can't be read (" + reason(errno) + ")");
    if (S_ISDIR(info.st_mode))
        return fail("\"" + path + "\" is a folder, not a file");
    if (!S_ISREG(info.st_mode))
        return fail("\"" + path + "\" is not a regular file");
    // An early refusal only: the size can be zero or out of date, so the loop counts again.
    if (info.st_size > 0 && static_cast<std::size_t>(info.st_size) > max_bytes)
        return fail("the file \"" + path + "\" is too large to import");
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail("the file \"" + path + "\" can't be read (" + reason(errno) + ")");
        }
        if (got == 0)
            break;
        // Checked before appending, so the string never grows past the limit.
        if (bytes.size() + static_cast<std::size_t>(got) > max_bytes)
            return fail("the file \"" + path + "\" is too large to import");
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

} // namespace tracer::import
