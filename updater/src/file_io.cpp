/*
 * Reads a file in pieces through a callback, and builds the read into one string on top of that.
 * Errors come back as system error codes.
 */
#include "file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace update {

// The view is valid only during the callback, and a piece may be shorter than piece_size. An empty
// file succeeds without a call. The size must be above zero, as a read of 0 bytes looks like the
// end of the file.
std::expected<void, std::error_code> read_file_pieces(const std::filesystem::path& path, std::size_t piece_size,
                                                      const std::function<void(std::string_view)>& piece)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(std::error_code(errno, std::system_category()));
    std::vector<char> buffer(piece_size);
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::error_code ec(errno, std::system_category());
            ::close(fd);
            return std::unexpected(ec);
        }
        if (n == 0)
            break;
        piece(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return {};
}

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path)
{
    std::string out;
    auto read = read_file_pieces(path, 65536, [&](std::string_view piece) { out.append(piece); });
    // Pieces collected before a read error are dropped, so no caller sees half a file.
    if (!read)
        return std::unexpected(read.error());
    return out;
}

std::string describe(const std::error_code& ec) { return ec.message(); }

} // namespace update
