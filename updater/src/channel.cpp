/*
 * Turns outside text into the values the updater decides by: the channel, version numbers, folder
 * names for releases and the verifying key. Text that doesn't parse gives an empty optional, and
 * the caller picks the fallback; update_channel_from_env falls back to production. The built-in
 * key is the exception, as the process ends when it cannot be decoded.
 */
#include "update/channel.h"

#include "json_text.h"
#include "unicode_text.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <sodium.h>
#include <string>

#ifndef KL_UPDATE_PUBLIC_KEY_HEX
#error "KL_UPDATE_PUBLIC_KEY_HEX must name the update verifying key (set by the build)"
#endif

namespace update {

// parse_update_channel accepts both names, so a channel handed to another instance as text comes
// back unchanged.
std::string_view channel_name(UpdateChannel channel)
{
    return channel == UpdateChannel::Development ? "development" : "production";
}

std::optional<UpdateChannel> parse_update_channel(std::string_view text)
{
    std::string folded(trim_unicode_whitespace(text));
    // Only ASCII letters are folded, independent of the locale: " DEV " gives Development.
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (folded == "production")
        return UpdateChannel::Production;
    if (folded == "development" || folded == "dev")
        return UpdateChannel::Development;
    return std::nullopt;
}

UpdateChannel update_channel_from_env()
{
    const char* value = std::getenv("TESSAVAL_UPDATE_CHANNEL");
    if (!value || !is_valid_utf8(value))
        return UpdateChannel::Production;
    return parse_update_channel(value).value_or(UpdateChannel::Production);
}

// "v1.4.2-rc1" gives 1.4.2, the same number as the final release, and "1.4" gives 1.4.0. "1." is
// refused for its empty second part, and so is a part too large for 64 bits. Text after a third
// dot is not examined.
std::optional<VersionNumber> parse_version(std::string_view text)
{
    text = trim_unicode_whitespace(text);
    while (!text.empty() && (text.front() == 'v' || text.front() == 'V'))
        text.remove_prefix(1);
    text = text.substr(0, text.find_first_of("-+"));
    if (text.empty())
        return std::nullopt;

    std::uint64_t parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = text.find('.');
        std::string_view piece = text.substr(0, dot);
        if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), parts[i]);
        if (ec != std::errc{} || ptr != piece.data() + piece.size())
            return std::nullopt;
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    return VersionNumber{parts[0], parts[1], parts[2]};
}

std::string release_folder_name(std::string_view version)
{
    std::string name;
    for (char c : version) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '_' || c == '-' || c == '+';
        // Each byte is replaced separately, so a two-byte UTF-8 character becomes "__". Different
        // versions can share a name: "1/2" and "1:2" both give "1_2".
        name.push_back(plain ? c : '_');
    }
    // Only dots would name this folder or its parent.
    if (name.find_first_not_of('.') == std::string::npos)
        name.insert(name.begin(), '_');
    return name;
}

std::optional<VerifyingKey> decode_verifying_key(const std::array<unsigned char, 32>& bytes)
{
    // Only a negative result is a failure; 1 means that the library was already initialised.
    if (sodium_init() < 0)
        return std::nullopt;
    // A canonical point of the prime-order group; small-order points are refused.
    if (crypto_core_ed25519_is_valid_point(bytes.data()) != 1)
        return std::nullopt;
    return VerifyingKey{bytes};
}

VerifyingKey update_verifying_key()
{
    constexpr std::string_view hex = KL_UPDATE_PUBLIC_KEY_HEX;
    static_assert(hex.size() == 64, "the update verifying key is 32 bytes in hexadecimal");
    std::array<unsigned char, 32> bytes{};
    bool well_formed = true;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The end pointer must be checked too: for "4g" from_chars reports success after the "4".
        auto [ptr, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, bytes[i], 16);
        well_formed = well_formed && ec == std::errc{} && ptr == hex.data() + 2 * i + 2;
    }
    // Malformed digits and a refused point both leave the key empty and end in abort, so no caller
    // receives an unusable key.
    auto key = well_formed ? decode_verifying_key(bytes) : std::nullopt;
    if (!key) {
        std::fputs("embedded update key is valid\n", stderr);
        std::abort();
    }
    return *key;
}

} // namespace update
