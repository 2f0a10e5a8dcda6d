/*
 * Decides where updates come from and reads small files from there. An environment variable takes
 * precedence over the address set by the build, and its value may name a web server or a local
 * folder. The network object carries optional replacements for the transport, the clock and the
 * sleep, and falls back to the real ones when they are not set.
 */
#include "update/update_source.h"

#include "json_text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <thread>

#ifndef KL_UPDATE_SERVER_ADDRESS
#error "KL_UPDATE_SERVER_ADDRESS is set by the build"
#endif

namespace update {

namespace {

std::optional<std::string> update_override()
{
    const char* value = std::getenv("TESSAVAL_UPDATE_URL");
    // An empty value or one that is not valid UTF-8 is treated as if the variable were not set.
    if (!value || value[0] == '\0' || !is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

// Collects a body up to a limit; one byte more fails the fetch.
class LimitedBody final : public HttpReceiver {
public:
    bool begin(long status) override { return status < 400; }
    bool data(std::span<const char> bytes) override
    {
        // The arriving bytes are counted before they are appended, so the body never grows past
        // the limit; the piece that would pass it is dropped whole.
        if (body.size() + bytes.size() > update_file_limit) {
            too_large = true;
            return false;
        }
        body.append(bytes.data(), bytes.size());
        return true;
    }
    std::string body;
    bool too_large = false;
};

} // namespace

std::string_view built_in_update_address() { return KL_UPDATE_SERVER_ADDRESS; }

UpdateSource parse_update_source(std::string_view value)
{
    // The prefix is compared with case, and whatever does not match is taken as a folder path.
    // Trailing slashes go because a slash is added when a file name is joined on.
    if (value.starts_with("http://") || value.starts_with("https://")) {
        while (value.ends_with('/'))
            value.remove_suffix(1);
        return UrlSource{std::string(value)};
    }
    return FolderSource{std::filesystem::path(std::string(value))};
}

// The development flag matters only for the built-in address; an override is used exactly as
// given, without "/dev".
UpdateSource update_base_url(bool development)
{
    if (auto value = update_override())
        return parse_update_source(*value);
    std::string base(built_in_update_address());
    if (development)
        base += "/dev";
    return UrlSource{std::move(base)};
}

UpdateSource update_base_url_or_default()
{
    if (auto value = update_override())
        return parse_update_source(*value);
    return UrlSource{std::string(built_in_update_address())};
}

HttpTransport& UpdateNetwork::http() const { return transport ? *transport : curl_transport(); }

std::int64_t UpdateNetwork::now() const
{
    if (now_seconds)
        return now_seconds();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void UpdateNetwork::pause(std::chrono::seconds duration) const
{
    if (sleep)
        sleep(duration);
    else
        std::this_thread::sleep_for(duration);
}

// An empty optional means that the file does not exist, by ENOENT in a folder or by 404 on a
// server, while every other problem is an error. Callers need the difference to tell "nothing
// published" from "can't be reached". The size limit applies to server answers only, so a folder
// file of any length is read whole.
UpdateResult<std::optional<std::string>> fetch_update_file(const UpdateSource& source, std::string_view name,
                                                           const UpdateNetwork& network)
{
    if (const auto* folder = std::get_if<FolderSource>(&source)) {
        const std::filesystem::path path = folder->folder / std::string(name);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                return std::optional<std::string>();
            return fail_update(UpdateError::failed(std::strerror(errno)));
        }
        std::string bytes;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                // Kept before close, which may overwrite errno.
                const int err = errno;
                ::close(fd);
                return fail_update(UpdateError::failed(std::strerror(err)));
            }
            if (n == 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return std::optional<std::string>(std::move(bytes));
    }
    const auto& url = std::get<UrlSource>(source);
    // The time goes into the query so that the address changes from second to second and a cache
    // that goes by the full address does not answer with an old copy. A clock set before 1970 is
    // counted as 0, which keeps the number free of a minus sign.
    const std::int64_t seconds = std::max<std::int64_t>(network.now(), 0);
    HttpGet request{url.base + "/" + std::string(name) + "?t=" + decimal(seconds),
                    std::string(update_user_agent), std::nullopt, std::chrono::seconds(60)};
    LimitedBody body;
    auto status = network.http().get(request, body);
    if (!status)
        return fail_update(UpdateError::unreachable(status.error()));
    if (*status == 404)
        return std::optional<std::string>();
    // For these statuses begin() has refused the body, so the status is all there is to report.
    if (*status >= 400)
        return fail_update(UpdateError::unreachable("the server answered " + decimal(*status)));
    if (body.too_large)
        return fail_update(UpdateError::unreachable("the answer is larger than 1 MiB"));
    return std::optional<std::string>(std::move(body.body));
}

} // namespace update
