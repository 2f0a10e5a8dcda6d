/*
 * Fetches a signed file from a web server or a folder into a partial file, and can check the
 * result against the manifest's size and SHA-256. A URL source is read in byte-range pieces: the
 * loop asks for one piece at a time, a receiver gathers its body into blocks, and a block writer
 * appends them and reports progress. A folder source is one plain copy through the same block
 * writer. Both routes share the file offset, which must never pass the signed size. Success of the
 * download alone proves nothing about the content, so callers have to hash the file afterwards.
 */
#include "update/download.h"

#include "json_text.h"
#include "update/update_run.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace update {

namespace {

std::string os_text(int err) { return std::strerror(err); }

UpdateError cant_write(const std::filesystem::path& path, int err)
{
    return UpdateError::failed("can't write " + path.string() + ": " + os_text(err));
}

// Owns one descriptor and closes it at the end of the scope, so every early return below releases
// it. Copying is deleted because two owners would close the same number twice. A negative value
// from a failed open is accepted and never closed, which lets callers wrap the result first and
// test it afterwards.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Loops because write may take only part of the data: if 1000 bytes are offered and 600 are taken,
// the next round offers the remaining 400. Callers read errno right after a false result to build
// their message.
bool write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // A signal that interrupts the call before anything was written is no failure; the same
        // bytes are offered again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes whole blocks into the partial file, refusing the block that would
// pass the signed size.
class BlockWriter {
public:
    // The offset must not exceed the signed size on entry, because write() subtracts the two as
    // unsigned numbers. The progress callback is held by reference and has to outlive the writer.
    BlockWriter(int fd, std::uint64_t offset, std::uint64_t signed_size, const DownloadProgress& progress)
        : fd_(fd), offset_(offset), signed_size_(signed_size), progress_(progress)
    {
    }

    UpdateResult<void> write(std::span<const char> block)
    {
        // With a signed size of 100 and an offset of 90, a block of 10 bytes passes and one of 11
        // is refused before any of it is written. Subtracting avoids the overflow that adding the
        // block size to the offset could bring.
        if (block.size() > signed_size_ - offset_) // offset_ never passes signed_size_
            return fail_update(UpdateError::damaged("larger than the signed size"));
        if (!write_all(fd_, block.data(), block.size()))
            return fail_update(UpdateError::failed(os_text(errno)));
        // Advanced only after the whole block is written. The number reported is the position in
        // the file, so it includes bytes kept from an earlier attempt.
        offset_ += block.size();
        if (progress_)
            progress_(offset_);
        return {};
    }

    std::uint64_t offset() const { return offset_; }

private:
    int fd_;
    std::uint64_t offset_;
    std::uint64_t signed_size_;
    const DownloadProgress& progress_;
};

class FileBody final : public BodyReader {
public:
    explicit FileBody(int fd) : fd_(fd) {}
    // Returns 0 at the end of the file, which copy_download_body takes as the end of the body. An
    // interrupted read is repeated and never reaches the caller as an error.
    std::expected<std::size_t, std::string> read(std::span<char> buffer) override
    {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno != EINTR)
                return std::unexpected(os_text(errno));
        }
    }

private:
    int fd_;
};

// One answer to a piece request: the status decides where its body goes. The
// body is gathered into 64 KiB blocks and read no further than `limit` bytes.
class PieceReceiver final : public HttpReceiver {
public:
    // The path and the progress callback are kept by reference, so a receiver must not outlive the
    // request it was made for. The range is inclusive: the byte at the end position belongs to the
    // piece.
    PieceReceiver(int fd, const std::filesystem::path& path, std::uint64_t offset, std::uint64_t end,
                  std::uint64_t signed_size, const DownloadProgress& progress)
        : fd_(fd), path_(path), offset_(offset), end_(end), signed_size_(signed_size), progress_(progress)
    {
    }

    bool begin(long status) override
    {
        status_ = status;
        if (status == 206) {
            writer_.emplace(fd_, offset_, signed_size_, progress_);
            // The piece has end - offset + 1 bytes; one more is let in so that an overlong body
            // can be noticed. For bytes 0 to 99 the limit is 101, and a server that sends 101
            // bytes moves the end past 100, which fetch_piece or the block writer then rejects.
            limit_ = end_ - offset_ + 2;
            return true;
        }
        if (status == 200) {
            // The whole file instead of the piece: start the partial file again.
            if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
                error_ = cant_write(path_, errno);
                return false;
            }
            writer_.emplace(fd_, 0, signed_size_, progress_);
            // One byte above the signed size is accepted here so that the block writer sees it and
            // reports the file as damaged, instead of the body being cut to a length that looks
            // right.
            limit_ = signed_size_ + 1;
            return true;
        }
        return false;
    }

    bool data(std::span<const char> bytes) override
    {
        while (!bytes.empty()) {
            if (received_ >= limit_)
                return false;
            // Takes the smallest of what arrived, what the block still has room for and what the
            // limit allows. With 60000 bytes gathered and 10000 arriving, 5536 fill the block of
            // 65536, it is flushed, and the other 4464 start the next one.
            std::size_t take = std::min<std::uint64_t>(
                {bytes.size(), download_block_size - block_.size(), limit_ - received_});
            block_.insert(block_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
            bytes = bytes.subspan(take);
            received_ += take;
            if (block_.size() == download_block_size && !flush())
                return false;
        }
        return true;
    }

    // Writes what is gathered; false when that failed (the error is kept).
    bool flush()
    {
        // There is no writer when begin() turned the status down, and then there is nothing to
        // write either.
        if (block_.empty() || !writer_)
            return true;
        auto written = writer_->write(block_);
        // Emptied even after a failed write, so that a later flush does not try the same block
        // again. The failure itself stays in error_.
        block_.clear();
        if (!written) {
            error_ = written.error();
            return false;
        }
        return true;
    }

    long status() const { return status_; }
    const std::optional<UpdateError>& error() const { return error_; }
    // Counts written blocks only; bytes still gathered in the block are missing until flush() has
    // run.
    std::uint64_t reached() const { return writer_ ? writer_->offset() : offset_; }

private:
    int fd_;
    const std::filesystem::path& path_;
    std::uint64_t offset_;
    std::uint64_t end_;
    std::uint64_t signed_size_;
    const DownloadProgress& progress_;
    long status_ = 0;
    std::uint64_t limit_ = 0;
    std::uint64_t received_ = 0;
    std::vector<char> block_;
    std::optional<BlockWriter> writer_;
    std::optional<UpdateError> error_;
};

struct PieceOutcome {
    std::uint64_t reached = 0;
    bool whole_file = false; // the server sent the whole file (200)
};

// The partial file, never opened through a link: whatever is not a regular file
// at its name (a link planted there) is removed and the download starts afresh.
// `offset` is where a resumed download goes on (0 to start again).
std::expected<int, int> open_partial(const std::filesystem::path& path, std::uint64_t& offset,
                                     std::uint64_t signed_size)
{
    struct stat st{};
    offset = 0;
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            if (::unlink(path.c_str()) != 0)
                return std::unexpected(errno);
        } else if (static_cast<std::uint64_t>(st.st_size) <= signed_size) {
            // A regular file no longer than the signed size is continued. A longer one cannot be a
            // beginning of the signed file, so the offset stays 0 and the open below empties it.
            offset = static_cast<std::uint64_t>(st.st_size);
        }
    }
    // O_TRUNC is added only when starting again, since it would wipe the bytes to be resumed.
    // O_NOFOLLOW makes the open fail if a link has appeared at the name since the lstat above.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (offset == 0 ? O_TRUNC : 0);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0)
        return std::unexpected(errno);
    return fd;
}

// Makes one attempt at the bytes from offset to end, both included. The final_failure flag is set
// only when the file cannot be brought to its starting length; the caller must pass it in as
// false.
UpdateResult<PieceOutcome> fetch_piece(const UrlSource& source, std::string_view name, int fd,
                                       const std::filesystem::path& path, std::uint64_t offset, std::uint64_t end,
                                       std::uint64_t signed_size, const DownloadProgress& progress,
                                       const UpdateNetwork& network, bool& final_failure)
{
    // Drops whatever a failed attempt wrote of this piece.
    if (::ftruncate(fd, static_cast<off_t>(offset)) != 0 ||
        ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) {
        final_failure = true;
        return fail_update(UpdateError::failed(os_text(errno)));
    }
    HttpGet request{source.base + "/" + std::string(name), std::string(update_user_agent),
                    std::pair{offset, end}, std::chrono::seconds(60)};
    PieceReceiver receiver(fd, path, offset, end, signed_size, progress);
    auto status = network.http().get(request, receiver);
    // The receiver's own error is looked at first: it names the real cause, such as a full disk or
    // a body that is too long, where the transport could at best say that the transfer was
    // stopped.
    if (receiver.error())
        return fail_update(*receiver.error());
    if (!status)
        return fail_update(UpdateError::unreachable(status.error()));
    // The last part of a body is usually shorter than a block and is still in memory here. It has
    // to be written before reached() is compared.
    if (!receiver.flush())
        return fail_update(*receiver.error());
    if (*status == 206) {
        // The position after the last byte must be exactly end + 1: for bytes 0 to 99 that is 100.
        // A short or overlong piece counts as a network failure and is tried again.
        if (receiver.reached() != end + 1)
            return fail_update(UpdateError::unreachable("piece ended at " + decimal(receiver.reached()) + " of " +
                                                        decimal(end + 1)));
        return PieceOutcome{receiver.reached(), false};
    }
    // The length of a whole file is not compared here. A body that is too short comes out in the
    // size check made by the callers of download_release.
    if (*status == 200)
        return PieceOutcome{receiver.reached(), true};
    return fail_update(UpdateError::unreachable("the server answered " + decimal(*status)));
}

// Goes on from the offset found by open_partial until the signed size is reached. If the partial
// file already has that size, no request is made at all and the later hash decides whether it is
// good.
UpdateResult<void> download_from_url(const UrlSource& source, std::string_view name,
                                     const std::filesystem::path& partial_path, std::uint64_t signed_size,
                                     const DownloadProgress& progress, const UpdateNetwork& network)
{
    std::uint64_t offset = 0;
    const auto opened = open_partial(partial_path, offset, signed_size);
    if (!opened)
        return fail_update(cant_write(partial_path, opened.error()));
    Fd fd(*opened);
    if (progress)
        progress(offset);

    while (offset < signed_size) {
        // The end is inclusive, hence the minus one. With 100 bytes signed, 40 already there and a
        // piece size above 60, the request covers bytes 40 to 99.
        const std::uint64_t end = std::min(signed_size, offset + download_piece_size) - 1;
        std::optional<UpdateError> last;
        std::optional<PieceOutcome> done;
        // Failures are counted per piece, so a long download gets the full number of attempts
        // again after each piece that succeeds.
        for (int failed = 0; failed < download_attempts;) {
            bool final_failure = false;
            auto piece = fetch_piece(source, name, fd.get(), partial_path, offset, end, signed_size, progress, network,
                                     final_failure);
            if (piece) {
                done = *piece;
                break;
            }
            // A body longer than signed, or a partial file whose length cannot be set: no retry helps.
            if (final_failure || piece.error().kind == UpdateErrorKind::Damaged)
                return fail_update(piece.error());
            last = piece.error();
            ++failed;
            // The wait grows with the failures, 2 seconds after the first and 4 after the second.
            // After the last one there is no wait, since no attempt follows.
            if (failed < download_attempts)
                network.pause(std::chrono::seconds(2 * failed));
        }
        if (!done)
            return fail_update(*last);
        offset = done->reached;
        // A server that ignores the range has sent all it has: asking again
        // would only bring the same body.
        if (done->whole_file)
            break;
    }
    return {};
}

} // namespace

// Copies until the reader returns 0 bytes and gives back the final file position. A body that ends
// early is not an error here, and the descriptor must already stand at the given offset, because
// nothing seeks.
UpdateResult<std::uint64_t> copy_download_body(BodyReader& body, int partial_fd, std::uint64_t offset,
                                               std::uint64_t signed_size, const DownloadProgress& progress)
{
    std::vector<char> buffer(download_block_size, '\0');
    BlockWriter writer(partial_fd, offset, signed_size, progress);
    for (;;) {
        auto n = body.read(buffer);
        if (!n)
            return fail_update(UpdateError::unreachable(n.error()));
        if (*n == 0)
            return writer.offset();
        auto written = writer.write(std::span<const char>(buffer.data(), *n));
        if (!written)
            return fail_update(written.error());
    }
}

// The name is joined to the source as it is, so callers must have checked it. On failure the
// partial file is left in place; removing or keeping it is up to the caller.
UpdateResult<void> download_release(const UpdateSource& source, std::string_view name,
                                    const std::filesystem::path& partial_path, std::uint64_t signed_size,
                                    const DownloadProgress& progress, const UpdateNetwork& network)
{
    if (const auto* url = std::get_if<UrlSource>(&source))
        return download_from_url(*url, name, partial_path, signed_size, progress, network);
    const auto& folder = std::get<FolderSource>(source);
    Fd in(::open((folder.folder / std::string(name)).c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return fail_update(UpdateError::failed(os_text(errno)));
    std::uint64_t resume_at = 0;
    const auto opened = open_partial(partial_path, resume_at, 0); // a copy always starts afresh
    if (!opened)
        return fail_update(cant_write(partial_path, opened.error()));
    Fd out(*opened);
    FileBody body(in.get());
    auto copied = copy_download_body(body, out.get(), 0, signed_size, progress);
    if (!copied)
        return fail_update(copied.error());
    return {};
}

std::string sha256_hex(std::string_view bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return hex_lower(digest);
}

// Removes the target on any failure, network failures included, so a file that remains under that
// name after the call has passed both checks.
UpdateResult<void> download_and_verify_update(const UpdateSource& source, const UpdateManifest& manifest,
                                              const std::filesystem::path& target, const DownloadProgress& progress,
                                              const UpdateNetwork& network)
{
    auto check = [&]() -> UpdateResult<void> {
        auto downloaded = download_release(source, manifest.file, target, manifest.size, progress, network);
        if (!downloaded)
            return downloaded;
        // The file is read back from disk instead of being hashed on the way in, so bytes resumed
        // from an earlier run are checked too. The whole content is held in memory for this.
        auto content = fetch_update_file(FolderSource{target.parent_path()}, target.filename().string());
        if (!content)
            return fail_update(content.error());
        if (!*content)
            return fail_update(UpdateError::failed(os_text(ENOENT)));
        const std::string& bytes = **content;
        if (bytes.size() != manifest.size)
            return fail_update(UpdateError::damaged(decimal(bytes.size()) + " bytes instead of " + decimal(manifest.size)));
        // The manifest may spell the digest in capitals, while sha256_hex gives lower case;
        // without this step a correct file would be refused.
        std::string expected = manifest.sha256;
        std::transform(expected.begin(), expected.end(), expected.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        if (sha256_hex(bytes) != expected)
            return fail_update(UpdateError::damaged("SHA-256 mismatch"));
        return {};
    };
    auto result = check();
    if (!result)
        ::unlink(target.c_str());
    return result;
}

} // namespace update
