// The update check of a single-file update: "latest.json" and its detached
// signature "latest.json.sig" are fetched, the signature is verified with the
// built-in key before anything of the content is read, the content is checked,
// and the offered version is compared with the running one.
#pragma once

#include "update/channel.h"
#include "update/update_error.h"
#include "update/update_manifest.h"
#include "update/update_source.h"

#include <string>
#include <string_view>
#include <variant>

namespace update {

struct NotPublished {
    friend bool operator==(const NotPublished&, const NotPublished&) = default;
};
struct UpToDate {
    friend bool operator==(const UpToDate&, const UpToDate&) = default;
};
struct Available {
    UpdateManifest manifest;
    friend bool operator==(const Available&, const Available&) = default;
};
using UpdateCheckResult = std::variant<NotPublished, UpToDate, Available>;

// The signature over the exact bytes first (Unsigned), then the content (Invalid).
[[nodiscard]] UpdateResult<UpdateManifest> verify_update_manifest(std::string_view manifest_bytes,
                                                                  std::string_view signature_text,
                                                                  const VerifyingKey& key);

[[nodiscard]] UpdateResult<UpdateCheckResult> check_for_update(const UpdateSource& source, const VerifyingKey& key,
                                                               std::string_view running_version,
                                                               const UpdateNetwork& network = {});

// True when `file` may be the name of a single-file update on this system: a
// plain name of letters, digits, "-", "." and "_", not beginning with ".",
// and the program's own kind of name (see ProgramNames).
[[nodiscard]] bool is_update_file_name(std::string_view file);

// The text in double quotes with backslash escapes, as messages show a value
// taken from the update information.
[[nodiscard]] std::string quoted_text(std::string_view text);

// Invalid UTF-8 sequences become U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

} // namespace update
