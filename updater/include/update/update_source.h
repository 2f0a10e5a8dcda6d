// Where the update client takes update files from: the update server's base
// address or, for testing, another address or a local folder named by
// TESSAVAL_UPDATE_URL; and fetching the small files of the update information.
#pragma once

#include "update/http_transport.h"
#include "update/update_error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace update {

// A server base address, without trailing "/".
struct UrlSource {
    std::string base;
    friend bool operator==(const UrlSource&, const UrlSource&) = default;
};

// A local folder holding the same files as the server, under the same names.
struct FolderSource {
    std::filesystem::path folder;
    friend bool operator==(const FolderSource&, const FolderSource&) = default;
};

using UpdateSource = std::variant<UrlSource, FolderSource>;

// The HTTP header every request of the update client carries.
inline constexpr std::string_view update_user_agent = "Tessaval-Updater/1";
// The largest file of the update information a server may send.
inline constexpr std::uint64_t update_file_limit = 1'048'576;

// The built-in server address (a build setting, https, no trailing "/").
[[nodiscard]] std::string_view built_in_update_address();

// A value beginning with "http://" or "https://" (lower case exactly) is an
// address, stripped of trailing "/"; anything else is a folder path.
[[nodiscard]] UpdateSource parse_update_source(std::string_view value);

// TESSAVAL_UPDATE_URL when it is set, valid UTF-8 and not empty; otherwise the
// built-in address, with "/dev" for the development channel.
[[nodiscard]] UpdateSource update_base_url(bool development);
[[nodiscard]] UpdateSource update_base_url_or_default();

// The network side of the update client, replaceable in tests: the HTTP
// client, the wall clock (whole seconds since 1970) and the pause between
// download attempts.
struct UpdateNetwork {
    HttpTransport* transport = nullptr; // nullptr: the libcurl client
    std::function<std::int64_t()> now_seconds;
    std::function<void(std::chrono::seconds)> sleep;

    HttpTransport& http() const;
    std::int64_t now() const;
    void pause(std::chrono::seconds duration) const;
};

// The file's bytes; nothing when the source does not have it (HTTP 404, no such file).
[[nodiscard]] UpdateResult<std::optional<std::string>> fetch_update_file(const UpdateSource& source,
                                                                         std::string_view name,
                                                                         const UpdateNetwork& network = {});

} // namespace update
