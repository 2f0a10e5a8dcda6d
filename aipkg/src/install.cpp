/*
 * Downloads a component's files, checks their digests, unpacks the wanted members and swaps the
 * result into the components folder. install_ai_package runs these phases in that order inside a
 * staging folder, so the installed copy is replaced only after the new one is complete and its
 * record written. download fills one partial file through libcurl, whose callbacks share a
 * Transfer; extract_zip and extract_tgz share the matching and writing helpers and report through
 * the found list. Partial and checked downloads stay in staging, where a later run can pick them
 * up. Cancelling takes effect only during a transfer.
 */
#include "aipkg/install.h"
#include "aipkg/package_folder.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <strings.h>
#include <system_error>
#include <vector>

namespace aipkg {

namespace fs = std::filesystem;

namespace {

using Fail = std::unexpected<std::string>;
using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

std::string errno_text(int err) { return std::generic_category().message(err); }
std::string number(std::uint64_t v) { return std::to_string(v); }

// A name the installer writes under must stay one entry of its folder.
bool plain_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Archive entries that would point outside an extraction folder are never taken,
// whatever name they are matched under.
bool safe_entry_name(std::string_view name)
{
    if (name.empty() || name.front() == '/')
        return false;
    // Whole components are compared, so "a/../b" is refused while "a..b/c" passes. Only '/'
    // separates here, which is why matching_members converts backslashes first.
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        if (name.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// A file of the package folders opened for writing, never through a link: a
// link planted at one of these names would take the write elsewhere. `append`
// keeps what the file holds, else it is emptied.
std::FILE* open_for_writing(const fs::path& path, bool append)
{
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, append ? "ab" : "wb");
    if (!file) {
        // close may overwrite errno, and callers build their message from it after a null return.
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return file;
}

void curl_global()
{
    static std::once_flag once;
    // Runs once per process, before the first handle is made; threads that arrive meanwhile wait
    // until it has finished.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one transfer, handed to the libcurl callbacks as their user pointer. Its pointers are
// borrowed and must outlive the transfer. The output is opened only when body data arrives,
// because the final status is known by then and decides between appending, starting over and
// leaving the partial file alone.
struct Transfer {
    const AiPackageFile* file = nullptr;
    const fs::path* partial = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    const InstallSink* sink = nullptr;
    std::string_view component;
    CURL* curl = nullptr;
    // Bytes the partial file holds. It starts as the length found on disk, returns to 0 when the
    // server sends the whole file, and grows with each chunk written.
    std::uint64_t held = 0;
    std::uint64_t before = 0;
    std::uint64_t total = 0;
    std::uint64_t last_report = 0;
    bool asked_range = false;
    std::string content_range;
    std::FILE* out = nullptr;
    bool opened = false;
    long status = 0;
    std::optional<std::string> failure; // set when a callback stopped the transfer
    bool cancelled = false;

    bool open_output()
    {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        opened = true;
        // Checked before anything is opened, so an error page neither empties the partial file nor
        // gets appended to it.
        if (status >= 400) {
            failure = "download failed (HTTP " + std::to_string(status) + ")";
            return false;
        }
        if (status == 206 && held > 0) {
            // The answer must continue exactly where the partial file ends.
            const std::string expect = "bytes " + number(held) + "-";
            // With 500 bytes held the header must begin with "bytes 500-"; data appended at
            // another offset would show up only later, as a digest mismatch.
            if (!content_range.starts_with(expect)) {
                failure = "download failed (the server sent another part of the file than was asked for)";
                return false;
            }
            out = open_for_writing(*partial, true);
        } else {
            // Any other status below 400, such as 200, means the body starts at byte 0. Emptying
            // the file and resetting held together keep the count equal to the file's length.
            held = 0;
            out = open_for_writing(*partial, false);
        }
        if (!out) {
            failure = partial->string() + ": " + errno_text(errno);
            return false;
        }
        return true;
    }

    bool write(const char* data, std::size_t n)
    {
        if (!opened && !open_output())
            return false;
        if (cancel->load(std::memory_order_relaxed)) {
            cancelled = true;
            return false;
        }
        if (held + n > file->size) {
            // Never write past the published size.
            failure = file->file_name + ": received " + number(held + n) + " of " + number(file->size) +
                      " bytes; it will resume next time";
            return false;
        }
        if (std::fwrite(data, 1, n, out) != n) {
            failure = partial->string() + ": " + errno_text(errno);
            return false;
        }
        held += n;
        // Reports after more than a further MiB and at the exact end. The unsigned subtraction
        // cannot wrap: open_output resets held before the first report, while last_report is still
        // 0, and from then on held only grows.
        if (held == file->size || held - last_report > 1'048'576) {
            last_report = held;
            (*sink)({std::string(component), file->file_name, before + held, total, InstallStage::Downloading});
        }
        return true;
    }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // Every response, redirects included, begins with a status line. Clearing here leaves
    // open_output with the Content-Range of the last response only.
    if (line.starts_with("HTTP/")) {
        t.content_range.clear();
    } else if (line.size() > 14 && strncasecmp(line.data(), "content-range:", 14) == 0) {
        std::string_view v = line.substr(14);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
            v.remove_prefix(1);
        while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' '))
            v.remove_suffix(1);
        t.content_range = v;
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    // Taking fewer bytes than were offered makes libcurl stop with a write error; download then
    // reports the reason stored in the Transfer.
    return t.write(data, size * count) ? size * count : 0;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& t = *static_cast<Transfer*>(user);
    // libcurl calls this even while no data arrives, so a cancel is noticed on a stalled
    // connection too. A nonzero result aborts the transfer.
    if (t.cancel->load(std::memory_order_relaxed)) {
        t.cancelled = true;
        return 1;
    }
    return 0;
}

// Steps 4 to 8 of one file: the partial file holds `size` bytes on success.
std::expected<void, std::string> download(Transfer& t, const DownloadLimits& limits)
{
    curl_global();
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return Fail("download failed (the HTTP client could not start)");
    t.curl = curl.get();
    // libcurl writes into this buffer during the transfer, so it must live until the message is
    // read below. String options such as the range are copied.
    std::array<char, CURL_ERROR_SIZE> error{};
    const std::string range = number(t.held) + "-";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, t.file->url.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(kPackageUserAgent).c_str());
    // 500 held bytes ask for "500-", from byte 500 to the end.
    if (t.held > 0)
        curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error.data());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
    // No limit applies to the total time, so a slow transfer may go on; only a rate below 1 byte
    // per second for stall_timeout ends it.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_timeout.count()));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    const CURLcode code = curl_easy_perform(c);
    if (code == CURLE_OK && !t.opened)
        t.open_output(); // an empty body still decides whether the partial file is kept
    std::optional<std::string> close_error;
    // Closing flushes the stdio buffer, so a full disk may show only here. It happens before the
    // checks below, since each of them can return.
    if (t.out && std::fclose(t.out) != 0)
        close_error = t.partial->string() + ": " + errno_text(errno);
    t.out = nullptr;
    // The order matters: a cancel or a callback failure also makes libcurl return an error, and
    // its general text would hide the real cause.
    if (t.cancelled)
        return Fail("cancelled");
    if (t.failure)
        return Fail(*t.failure);
    if (code != CURLE_OK) {
        const std::string what = error[0] ? std::string(error.data()) : std::string(curl_easy_strerror(code));
        if (!t.opened)
            return Fail("download failed (" + what + ")");
        return Fail("download interrupted (" + what + "); it will resume next time");
    }
    if (close_error)
        return Fail(*close_error);
    // libcurl can finish without error on a body shorter than the published size, for example when
    // the server states no length. The bytes stay on disk for resuming.
    if (t.held != t.file->size)
        return Fail(t.file->file_name + ": received " + number(t.held) + " of " + number(t.file->size) +
                    " bytes; it will resume next time");
    return {};
}

// Copies `read` (bytes read, 0 at the end, negative on error) into the targets.
struct Extracted {
    // Set once the member's bytes are written and its file closed; later entries with a matching
    // name are then passed over.
    bool found = false;
    std::uint64_t bytes = 0;
};

std::expected<void, std::string> create_targets(const fs::path& folder, const std::vector<std::size_t>& which,
                                                const AiPackageFile& file, std::vector<FilePtr>& outs)
{
    // One archive entry can serve several members, so each index in which gets its own output. If
    // one cannot be opened, the FilePtrs already in outs close theirs when the caller returns.
    for (std::size_t m : which) {
        const fs::path target = folder / fs::path(file.members[m].target_name);
        FilePtr f(open_for_writing(target, false), &std::fclose);
        if (!f)
            return Fail(target.string() + ": " + errno_text(errno));
        outs.push_back(std::move(f));
    }
    return {};
}

std::expected<void, std::string> write_all(std::vector<FilePtr>& outs, const fs::path& folder, const char* data,
                                           std::size_t n)
{
    for (auto& f : outs)
        if (std::fwrite(data, 1, n, f.get()) != n)
            return Fail(folder.string() + ": " + errno_text(errno));
    return {};
}

std::expected<void, std::string> close_all(std::vector<FilePtr>& outs, const fs::path& folder)
{
    std::optional<std::string> failure;
    // release comes first so that the deleter cannot close the same file again. The loop goes on
    // after an error to close the rest, and reports the first one. An empty list succeeds, which
    // extract_tgz needs for skipped entries.
    for (auto& f : outs)
        if (std::fclose(f.release()) != 0 && !failure)
            failure = folder.string() + ": " + errno_text(errno);
    outs.clear();
    if (failure)
        return Fail(*failure);
    return {};
}

std::vector<std::size_t> matching_members(const AiPackageFile& file, std::string name,
                                          const std::vector<Extracted>& found)
{
    // Must come before safe_entry_name, which splits at '/' only; it also lets an entry stored as
    // "lib\a.dll" match a member "lib/a.dll".
    std::replace(name.begin(), name.end(), '\\', '/');
    std::vector<std::size_t> which;
    if (!safe_entry_name(name))
        return which;
    for (std::size_t m = 0; m < file.members.size(); ++m)
        if (!found[m].found && name.ends_with(file.members[m].archive_path))
            which.push_back(m);
    return which;
}

std::expected<void, std::string> extract_zip(const fs::path& archive, const AiPackageFile& file,
                                             const fs::path& folder, std::vector<Extracted>& found)
{
    int err = 0;
    std::unique_ptr<zip_t, int (*)(zip_t*)> za(zip_open(archive.c_str(), ZIP_RDONLY, &err), &zip_close);
    if (!za) {
        zip_error_t e;
        zip_error_init_with_code(&e, err);
        std::string what = zip_error_strerror(&e);
        zip_error_fini(&e);
        return Fail(file.file_name + ": not a valid package (" + what + ")");
    }
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    // Each member takes the first entry, in stored order, whose name ends with it.
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        // An entry that cannot be described is skipped; if it held a required library,
        // install_ai_package reports that as missing.
        if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0)
            continue;
        const char* raw = zip_get_name(za.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!raw)
            continue;
        const auto which = matching_members(file, raw, found);
        if (which.empty())
            continue;
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> entry(
            zip_fopen_index(za.get(), static_cast<zip_uint64_t>(i), 0), &zip_fclose);
        if (!entry)
            return Fail(std::string(zip_strerror(za.get())));
        std::vector<FilePtr> outs;
        if (auto r = create_targets(folder, which, file, outs); !r)
            return r;
        std::vector<char> buffer(65'536);
        std::uint64_t copied = 0;
        for (;;) {
            const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
            // libzip checks the entry's CRC when it reaches the end, so damaged data also arrives
            // here, before found is set.
            if (got < 0)
                return Fail(std::string(zip_file_strerror(entry.get())));
            if (got == 0)
                break;
            if (auto r = write_all(outs, folder, buffer.data(), static_cast<std::size_t>(got)); !r)
                return r;
            copied += static_cast<std::uint64_t>(got);
        }
        if (auto r = close_all(outs, folder); !r)
            return r;
        for (std::size_t m : which)
            found[m] = {true, copied};
    }
    return {};
}

std::optional<std::uint64_t> tar_number(const unsigned char* field, std::size_t width)
{
    // A set top bit marks a big-endian binary number, used for sizes that octal digits cannot
    // hold: last bytes of 1 and 0 after zeros give 1 * 256 + 0 = 256. The shift test refuses a
    // value whose next shift would push bits out of 64.
    if (field[0] & 0x80) { // base-256
        std::uint64_t v = field[0] & 0x7f;
        for (std::size_t i = 1; i < width; ++i) {
            if (v >> 56)
                return std::nullopt;
            v = (v << 8) | field[i];
        }
        return v;
    }
    // Octal text, padded with spaces or NULs: "0000644" gives 6 * 64 + 4 * 8 + 4 = 420. A blank
    // field counts as 0.
    std::size_t i = 0;
    while (i < width && (field[i] == ' ' || field[i] == '\0'))
        ++i;
    std::size_t end = i;
    while (end < width && field[end] >= '0' && field[end] <= '7')
        ++end;
    std::uint64_t v = 0;
    if (end == i)
        return 0;
    const auto* first = reinterpret_cast<const char*>(field + i);
    if (std::from_chars(first, reinterpret_cast<const char*>(field + end), v, 8).ec != std::errc{})
        return std::nullopt;
    return v;
}

std::string tar_text(const unsigned char* field, std::size_t width)
{
    const auto* p = reinterpret_cast<const char*>(field);
    return std::string(p, strnlen(p, width));
}

// The "path" record of a pax extended header, if any.
std::optional<std::string> pax_path(std::string_view records)
{
    while (!records.empty()) {
        std::size_t length = 0;
        const auto sp = records.find(' ');
        // In "16 path=abc/def" plus newline, 16 counts the whole record, its own digits and the
        // newline included. sp is 2, so the 13 characters from position 3 hold the pair. A length
        // not beyond the space would wrap the subtraction below, and one past the end would exceed
        // the records.
        if (sp == std::string_view::npos ||
            std::from_chars(records.data(), records.data() + sp, length).ec != std::errc{} || length <= sp ||
            length > records.size())
            return std::nullopt;
        std::string_view record = records.substr(sp + 1, length - sp - 1);
        if (record.ends_with('\n'))
            record.remove_suffix(1);
        if (record.starts_with("path="))
            return std::string(record.substr(5));
        records.remove_prefix(length);
    }
    return std::nullopt;
}

// A gzip-compressed tar archive, read as a stream; only regular files are taken.
std::expected<void, std::string> extract_tgz(const fs::path& archive, const AiPackageFile& file,
                                             const fs::path& folder, std::vector<Extracted>& found)
{
    std::unique_ptr<gzFile_s, int (*)(gzFile)> gz(gzopen(archive.c_str(), "rb"), &gzclose);
    if (!gz)
        return Fail(archive.string() + ": " + errno_text(errno));
    auto invalid = [&](std::string why) { return Fail(file.file_name + ": not a valid package (" + why + ")"); };
    std::vector<char> buffer(65'536);
    auto read_some = [&](std::size_t n) -> std::expected<std::size_t, std::string> {
        const int got = gzread(gz.get(), buffer.data(), static_cast<unsigned>(n));
        if (got < 0) {
            int code = 0;
            return Fail(file.file_name + ": not a valid package (" + gzerror(gz.get(), &code) + ")");
        }
        if (got == 0)
            return Fail(file.file_name + ": not a valid package (the archive ends inside an entry)");
        return static_cast<std::size_t>(got);
    };
    // Name from an 'L' or 'x' entry, kept outside the loop because it belongs to the entry that
    // follows.
    std::optional<std::string> long_name;
    std::array<unsigned char, 512> header{};
    for (;;) {
        const int got = gzread(gz.get(), header.data(), 512);
        if (got < 0) {
            int code = 0;
            return invalid(gzerror(gz.get(), &code));
        }
        if (got == 0)
            break;
        if (got != 512)
            return invalid("the archive ends inside a header");
        // A block of zeros marks the end of a tar archive. It would fail the checksum below, with
        // a sum of 8 * 32 = 256 against a stored 0.
        if (std::all_of(header.begin(), header.end(), [](unsigned char b) { return b == 0; }))
            break;
        // The checksum is defined over the header with its own eight bytes taken as spaces.
        unsigned sum = 0;
        for (std::size_t i = 0; i < 512; ++i)
            sum += (i >= 148 && i < 156) ? ' ' : header[i];
        const auto stored = tar_number(header.data() + 148, 8);
        const auto size = tar_number(header.data() + 124, 12);
        if (!stored || *stored != sum || !size)
            return invalid("damaged entry header");
        const char type = static_cast<char>(header[156]);
        std::string name = tar_text(header.data(), 100);
        if (std::memcmp(header.data() + 257, "ustar", 5) == 0) {
            const std::string prefix = tar_text(header.data() + 345, 155);
            if (!prefix.empty())
                name = prefix + "/" + name;
        }
        // Data is padded to whole 512-byte blocks: a size of 700 gives 1211 / 512 = 2 blocks, or
        // 1024 bytes. left counts all of these, data_left only the 700 that belong to the entry.
        const std::uint64_t padded = (*size + 511) / 512 * 512;
        std::uint64_t left = padded;
        const bool regular = type == '0' || type == '\0' || type == '7';
        std::vector<std::size_t> which;
        std::vector<FilePtr> outs;
        std::string meta;
        if (type == 'L' || type == 'x') {
            if (*size > 1'048'576)
                return invalid("entry name too long");
        } else if (regular) {
            if (long_name)
                name = *long_name;
            which = matching_members(file, name, found);
            if (auto r = create_targets(folder, which, file, outs); !r)
                return r;
        }
        std::uint64_t data_left = *size;
        // Skipped entries are read through as well, because the stream must stand at a block
        // boundary for the next header. useful cuts off the padding: a read of 1024 for a size of
        // 700 writes 700.
        while (left > 0) {
            auto n = read_some(static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())));
            if (!n)
                return Fail(n.error());
            const std::size_t useful = static_cast<std::size_t>(std::min<std::uint64_t>(*n, data_left));
            if (type == 'L' || type == 'x')
                meta.append(buffer.data(), useful);
            else if (!outs.empty())
                if (auto r = write_all(outs, folder, buffer.data(), useful); !r)
                    return r;
            data_left -= useful;
            left -= *n;
        }
        if (auto r = close_all(outs, folder); !r)
            return r;
        for (std::size_t m : which)
            found[m] = {true, *size};
        // c_str ends the text at the NUL that closes a long name. A global header ('g') leaves a
        // pending name alone, while a file entry uses it up.
        if (type == 'L')
            long_name = std::string(meta.c_str());
        else if (type == 'x')
            long_name = pax_path(meta);
        else if (type != 'g')
            long_name.reset();
    }
    return {};
}

} // namespace

std::expected<void, std::string> install_ai_package(ComponentRef component, const InstallSink& progress,
                                                    const std::atomic<bool>& cancel, const DownloadLimits& limits)
{
    // Calling an empty std::function throws, so a missing sink becomes one that does nothing.
    const InstallSink sink = progress ? progress : InstallSink([](const InstallProgress&) {});
    // These names become parts of paths, some of them removed recursively, so all are checked
    // before the first change on disk.
    if (!plain_name(component.id))
        return Fail(std::string(component.id) + " is not a plain folder name");
    for (const auto& f : component.files) {
        if (!plain_name(f.file_name))
            return Fail(f.file_name + " is not a plain file name");
        for (const auto& m : f.members)
            if (!plain_name(m.target_name))
                return Fail(m.target_name + " is not a plain file name");
    }
    const std::string id(component.id);
    const fs::path root = ai_package_dir();
    const fs::path staging = root / "staging" / id;
    const fs::path downloads = staging / "download";
    const fs::path assembly = staging / "files";
    const fs::path old_copy = root / "staging" / (id + ".old");
    const fs::path final_dir = root / "components" / id;
    std::error_code ec;

    fs::create_directories(downloads, ec);
    if (ec)
        return Fail(downloads.string() + ": " + ec.message());
    const std::uint64_t total = total_size(component);
    // Grows by each finished file, whether downloaded now or kept from an earlier run, so progress
    // ends at total.
    std::uint64_t before = 0;

    for (const auto& file : component.files) {
        const fs::path done_path = downloads / file.file_name;
        const fs::path partial = downloads / (file.file_name + ".part");
        if (fs::exists(done_path, ec) && !fs::is_directory(done_path, ec)) {
            // Only files that passed their digest check ever get this name.
            if (fs::file_size(done_path, ec) == file.size && !ec) {
                before += file.size;
                continue;
            }
            fs::remove(done_path, ec);
        }
        std::uint64_t held = 0;
        // Only a regular file of our own resumes; anything else at its name (a link) goes.
        if (const auto status = fs::symlink_status(partial, ec); fs::exists(status) && !fs::is_regular_file(status))
            fs::remove(partial, ec);
        else if (const auto length = fs::file_size(partial, ec); !ec)
            held = length;
        if (held > file.size) {
            fs::remove(partial, ec);
            held = 0;
        }
        // A partial file that is already complete, say 1000 of 1000 bytes, skips the transfer and
        // goes straight to the digest check.
        if (held < file.size) {
            Transfer t;
            t.file = &file;
            t.partial = &partial;
            t.cancel = &cancel;
            t.sink = &sink;
            t.component = component.id;
            t.held = held;
            t.before = before;
            t.total = total;
            if (auto r = download(t, limits); !r)
                return r;
        }
        sink({id, file.file_name, before + file.size, total, InstallStage::Verifying});
        {
            FilePtr in(std::fopen(partial.c_str(), "rb"), &std::fclose);
            if (!in)
                return Fail(partial.string() + ": " + errno_text(errno));
            const auto match = verify_file_digest(in.get(), file);
            if (!match)
                return Fail(match.error());
            // Here the length is right but the content is not, so a kept file would skip the
            // download next time and fail again. Removing it makes the next run start from 0.
            if (!*match) {
                in.reset();
                fs::remove(partial, ec);
                return Fail(file.file_name + " failed its integrity check (hash mismatch) and was discarded");
            }
        }
        // The new name records that the check passed; a later run accepts done_path on its size
        // alone.
        fs::rename(partial, done_path, ec);
        if (ec)
            return Fail(done_path.string() + ": " + ec.message());
        before += file.size;
    }

    // Clears what an interrupted extraction left, so that it does not end up in the installed
    // folder.
    fs::remove_all(assembly, ec);
    fs::create_directories(assembly, ec);
    if (ec)
        return Fail(assembly.string() + ": " + ec.message());
    Marker marker{id, {}};
    for (const auto& file : component.files) {
        const fs::path downloaded = downloads / file.file_name;
        if (file.members.empty()) {
            fs::rename(downloaded, assembly / file.file_name, ec);
            if (ec)
                return Fail(downloaded.string() + ": " + ec.message());
            marker.files.emplace_back(file.file_name, file.size);
            continue;
        }
        sink({id, file.file_name, total, total, InstallStage::Extracting});
        // Gives the system's own error for a file that cannot be opened; extract_zip would call it
        // an invalid package.
        if (FilePtr probe(std::fopen(downloaded.c_str(), "rb"), &std::fclose); !probe)
            return Fail(downloaded.string() + ": " + errno_text(errno));
        std::vector<Extracted> found(file.members.size());
        const bool tarball = file.file_name.ends_with(".tgz") || file.file_name.ends_with(".tar.gz");
        if (auto r = tarball ? extract_tgz(downloaded, file, assembly, found)
                             : extract_zip(downloaded, file, assembly, found);
            !r)
            return r;
        for (std::size_t m = 0; m < file.members.size(); ++m) {
            const auto& member = file.members[m];
            if (found[m].found) {
                marker.files.emplace_back(member.target_name, found[m].bytes);
                continue;
            }
            // A missing library stops the install, except for the one named below; other missing
            // members are just left out of the marker. The ".so." test covers versioned names such
            // as "libx.so.1".
            const bool library = member.target_name.ends_with(".dll") || member.target_name.ends_with(".so") ||
                                 member.target_name.find(".so.") != std::string::npos;
            if (library && member.target_name != "onnxruntime_providers_shared.dll")
                return Fail(file.file_name + " does not contain " + member.archive_path);
        }
    }
    sink({id, "", total, total, InstallStage::Finishing});
    // Written before the folder is moved, so the installed folder never appears without its
    // record.
    if (auto r = write_record_atomically(assembly / "component.json", install_marker_to_json(marker)); !r)
        return r;

    fs::create_directories(final_dir.parent_path(), ec);
    if (ec)
        return Fail(final_dir.parent_path().string() + ": " + ec.message());
    // A leftover here would block the rename below, since a directory that is not empty cannot be
    // replaced. For the same reason the installed copy is moved aside before the new one takes its
    // name.
    fs::remove_all(old_copy, ec);
    if (fs::exists(final_dir, ec)) {
        fs::rename(final_dir, old_copy, ec);
        if (ec)
            return Fail("could not replace the existing copy (" + ec.message() +
                        "); is Kestraline's AI tool still running?");
    }
    fs::rename(assembly, final_dir, ec);
    if (ec)
        return Fail(final_dir.string() + ": " + ec.message());
    // The new copy is in place by now, so a failed cleanup is not reported; the next run removes
    // old_copy before it needs the name.
    fs::remove_all(old_copy, ec);
    fs::remove_all(staging, ec);
    return {};
}

} // namespace aipkg
