// Before anything in the install folder is touched, a staged or downloaded
// "release.json" is proven to come from the maker (its detached Ed25519
// signature) and to be meant for this program and this update channel.
#pragma once

#include "update/channel.h"
#include "update/records.h"
#include "update/update_error.h"

#include <string_view>

namespace update {

// Checks the signature over the exact bytes, then the content, in that order;
// the first failure decides (Signature or Rejected). Reads and changes nothing.
[[nodiscard]] UpdateResult<Release> verify_release(std::string_view release_bytes, std::string_view signature_text,
                                                   const VerifyingKey& key, UpdateChannel channel);

// True when a release file path may be installed: relative, plain ASCII
// segments, no device names, nothing of the updater's own working files.
[[nodiscard]] bool is_safe_release_path(std::string_view path);

// Exactly 64 hexadecimal digits, either case.
[[nodiscard]] bool is_sha256_hex(std::string_view text);

// Non-empty; ASCII letters, digits, ".", "_" and "-" only.
[[nodiscard]] bool is_valid_component_id(std::string_view id);

// True when the Base64 text (white space around it allowed) is a valid
// signature of `message` under `key`: canonical Base64, 64 bytes, strict
// Ed25519 (canonical S, no small-order points).
[[nodiscard]] bool verify_detached_signature(std::string_view message, std::string_view signature_text,
                                             const VerifyingKey& key);

} // namespace update
