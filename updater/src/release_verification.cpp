/*
 * Decides whether a downloaded release description may be acted on. verify_release is the entry
 * point: it checks the detached signature over the raw bytes, parses them, and then tests schema,
 * product, channel and version before walking the file list. The small predicates judge a single
 * string and keep no state, and a refusal comes back as an UpdateError instead of a Release. The
 * order matters, because nothing is parsed until the signature has matched.
 */
#include "update/release_verification.h"

#include "update/program_names.h"

#include "unicode_text.h"

#include <array>
#include <set>
#include <sodium.h>

namespace update {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string upper_ascii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Judges one path segment by an allow list, so a character not named here, such as '*' or a byte
// above 0x7F, makes the whole path refused.
bool is_safe_segment(std::string_view segment)
{
    if (segment.empty() || segment == "." || segment == "..")
        return false;
    // Windows drops trailing dots and spaces when it opens a file, so "app." and "app" would be
    // one file there under two names.
    if (segment.back() == ' ' || segment.back() == '.')
        return false;
    // Device names stay reserved on the target system whatever extension follows.
    std::string stem = upper_ascii(segment.substr(0, segment.find('.')));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return false;
    // Wider than the numbered ports: a four-character stem such as COM1 or COMX is refused with or
    // without an extension, while COMMON passes.
    if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")))
        return false;
    for (char c : segment) {
        if (!is_ascii_alnum(c) && std::string_view(" ._-+()").find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

} // namespace

// Accepts both letter cases, so code that compares digests or names files by them has to lower the
// text first, as plan_update and run_update do.
bool is_sha256_hex(std::string_view text)
{
    if (text.size() != 64)
        return false;
    for (char c : text) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

bool is_valid_component_id(std::string_view id)
{
    if (id.empty())
        return false;
    for (char c : id)
        if (!is_ascii_alnum(c) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

bool is_safe_release_path(std::string_view path)
{
    if (path.empty() || path.size() > 240)
        return false;
    if (path.find(':') != std::string_view::npos)
        return false;
    if (path.front() == '/' || path.front() == '\\')
        return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t sep = path.find_first_of("/\\", start);
        // For "bin/app" the first pass takes "bin" (sep 3) and the second "app", where sep is npos
        // and the substring runs to the end. A doubled or trailing separator yields an empty
        // segment, which is refused.
        if (!is_safe_segment(path.substr(start, sep == std::string_view::npos ? sep : sep - start)))
            return false;
        if (sep == std::string_view::npos)
            break;
        start = sep + 1;
    }
    // Names the updater uses for its own files are closed to a release; run_update itself adds
    // payload-manifest.json as the last file. The comparison uses the same form of the path as the
    // duplicate check in verify_release.
    std::string key = path_key(path);
    return !key.starts_with(".kestraline-update") && !key.ends_with(".kestraline-new") &&
           key != "payload-manifest.json";
}

bool verify_detached_signature(std::string_view message, std::string_view signature_text, const VerifyingKey& key)
{
    if (sodium_init() < 0)
        return false;
    std::string_view b64 = trim_unicode_whitespace(signature_text);
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    std::size_t length = 0;
    // No characters are ignored and a final padding or stray bits are refused,
    // so only the one canonical Base64 text of the signature is accepted.
    if (sodium_base642bin(signature.data(), signature.size(), b64.data(), b64.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    // A shorter text can decode without error; the 64 signature bytes need 88 Base64 characters,
    // and anything less would leave zeros at the end of the array.
    if (length != signature.size())
        return false;
    // libsodium verifies strictly: S must be canonical, R and the key must not be of small order.
    return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key.bytes.data()) == 0;
}

UpdateResult<Release> verify_release(std::string_view release_bytes, std::string_view signature_text,
                                     const VerifyingKey& key, UpdateChannel channel)
{
    if (!verify_detached_signature(release_bytes, signature_text, key))
        return fail_update(UpdateError::signature());

    auto parsed = parse_release(release_bytes);
    if (!parsed)
        return fail_update(UpdateError::rejected("the update information can't be read (" + parsed.error() + ")"));
    Release release = std::move(*parsed);

    if (release.schema != 2)
        return fail_update(UpdateError::rejected(
            "this update needs a newer updater; download the complete installer from the website"));
    if (release.product != "Tessaval")
        return fail_update(UpdateError::rejected("the update is for " + release.product + ", not Kestraline"));
    std::string_view expected = channel_name(channel);
    // The channel is part of the signed text, so a release signed with the same key for another
    // channel is refused here.
    if (release.channel != expected)
        return fail_update(UpdateError::rejected("the update is for the " + release.channel + " channel, not " +
                                                 std::string(expected)));
    if (!parse_version(release.version))
        return fail_update(UpdateError::rejected(release.version + " is not a version number"));

    // Shared by the components, so a path listed in two of them is a duplicate as well; otherwise
    // one entry would overwrite the other.
    std::set<std::string> seen;
    bool has_main_program = false;
    for (const auto& component : release.components) {
        for (const auto& file : component.files) {
            if (!is_valid_component_id(component.id))
                return fail_update(UpdateError::rejected("unexpected component name " + component.id));
            if (!is_safe_release_path(file.path))
                return fail_update(UpdateError::rejected("unsafe file path " + file.path + " in the update"));
            if (!is_sha256_hex(file.sha256))
                return fail_update(UpdateError::rejected(file.path + " has no valid SHA-256"));
            std::string key_text = path_key(file.path);
            if (!seen.insert(key_text).second)
                return fail_update(UpdateError::rejected(file.path + " is listed twice"));
            if (key_text == path_key(native_program_names.program))
                has_main_program = true;
        }
    }
    if (!has_main_program)
        return fail_update(
            UpdateError::rejected("the update doesn't contain " + std::string(native_program_names.program)));
    return release;
}

} // namespace update
