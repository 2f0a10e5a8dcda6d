/*
 * Leaves a trace of update runs in the log folder: append_update_log adds a line to a growing log,
 * and write_last_result replaces a small JSON record of the latest outcome. Both return nothing
 * and give up quietly when their file can't be opened. The log folder is created by
 * append_update_log alone; write_last_result needs it to exist.
 */
#include "update/result_log.h"

#include "json_text.h"
#include "update/json.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace update {

namespace {

// write may take fewer bytes than offered: if 60 of 100 go out, the next pass offers the other 40.
// An interrupted call is repeated; another error ends the loop without a report.
void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

std::string render_last_result(bool ok, std::string_view version, std::string_view message)
{
    JsonObject record;
    record.emplace("message", std::string(message));
    record.emplace("ok", ok);
    record.emplace("version", std::string(version));
    return render_json(JsonValue(std::move(record)));
}

void append_update_log(const std::filesystem::path& log_folder, std::string_view text)
{
    std::error_code ec;
    std::filesystem::create_directories(log_folder, ec);
    int fd = ::open((log_folder / "update.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    std::string line = "[" + decimal(seconds < 0 ? 0 : seconds) + "] ";
    line += text;
    line += '\n';
    write_all(fd, line); // one write, so a reader never sees half a line from us
    ::close(fd);
}

void write_last_result(const std::filesystem::path& log_folder, bool ok, std::string_view version,
                       std::string_view message)
{
    const auto path = log_folder / "last-result.json";
    // In the same folder as the target, because rename can replace a file in one step just within
    // a file system.
    const auto temporary = log_folder / "last-result.json.tmp-write";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    write_all(fd, render_last_result(ok, version, message));
    (void)::fsync(fd);
    ::close(fd);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        (void)::unlink(temporary.c_str());
}

} // namespace update
