// What both sides of an update agree on: the update channel in force, how a
// version text is read and compared, and the built-in key that proves a release
// comes from the maker.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace update {

enum class UpdateChannel { Production, Development };

// "production" or "development".
[[nodiscard]] std::string_view channel_name(UpdateChannel channel);

// Trimmed, ASCII case folded: "production"; "development" or "dev". Nothing else.
[[nodiscard]] std::optional<UpdateChannel> parse_update_channel(std::string_view text);

// TESSAVAL_UPDATE_CHANNEL: development when it names it, production otherwise.
[[nodiscard]] UpdateChannel update_channel_from_env();

struct VersionNumber {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;

    friend auto operator<=>(const VersionNumber&, const VersionNumber&) = default;
};

// "v1.2.3-beta" reads as 1.2.3, "1.4" as 1.4.0; pieces past the third are ignored.
[[nodiscard]] std::optional<VersionNumber> parse_version(std::string_view text);

// The name of the folder that holds the staged release of `version` inside the
// per-user updates folder: the version text itself when it is a plain name,
// otherwise with every other character replaced by "_". Always one folder
// name, never "." or "..", so the folder stays inside its parent.
[[nodiscard]] std::string release_folder_name(std::string_view version);

// A decoded Ed25519 public key.
struct VerifyingKey {
    std::array<unsigned char, 32> bytes{};

    friend bool operator==(const VerifyingKey&, const VerifyingKey&) = default;
};

// Nothing when the 32 bytes are no usable Ed25519 public key.
[[nodiscard]] std::optional<VerifyingKey> decode_verifying_key(const std::array<unsigned char, 32>& bytes);

// The key built into this program (a build setting); a built-in value that does
// not decode stops the program.
[[nodiscard]] VerifyingKey update_verifying_key();

// The update client's names for the same two rules.
[[nodiscard]] inline UpdateChannel update_channel() { return update_channel_from_env(); }
[[nodiscard]] inline VerifyingKey update_public_key() { return update_verifying_key(); }

} // namespace update
