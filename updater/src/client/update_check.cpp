/*
 * Finds out whether a source offers a newer version than the one running. The manifest and its
 * signature are fetched, the signature is verified over the raw bytes, and only then are the
 * fields parsed and checked one by one. Text from the manifest is quoted before it enters an error
 * message, so that broken UTF-8 and invisible characters show up as visible text.
 */
#include "update/update_check.h"

#include "update/program_names.h"
#include "update/release_verification.h"

#include <cstdint>

namespace update {

namespace {

// Folds only A to Z, so the result does not depend on the locale.
bool ends_with_ascii_nocase(std::string_view text, std::string_view ending)
{
    if (text.size() < ending.size())
        return false;
    text = text.substr(text.size() - ending.size());
    for (std::size_t i = 0; i < ending.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(ending[i]))
            return false;
    }
    return true;
}

// The length of the UTF-8 sequence at `i` and its code point; 0 when it is not valid.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::uint32_t& cp)
{
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4;
    else
        return 0;
    if (i + n > s.size())
        return 0;
    // The shift leaves the payload bits of the first byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. For C3 A9 this gives 3, and the loop makes it 3 * 64 + 0x29 = 0xE9.
    cp = c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // Smallest code point for each length, indexed by n. It rejects overlong forms: E0 80 80
    // decodes to 0, which is below 0x800. The surrogates and values above 0x10FFFF are ruled out
    // next to it.
    static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

void append_hex(std::string& out, std::uint32_t value)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    // The loop body runs before the test so that zero gives "0" and not an empty text.
    do {
        hex.insert(hex.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    out += hex;
}

} // namespace

std::string lossy_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::uint32_t cp = 0;
        const std::size_t n = utf8_sequence(bytes, i, cp);
        if (n == 0) {
            // Each bad byte becomes one U+FFFD and the scan moves on by a single byte, so a valid
            // sequence right after it is still found. A text that ends in the cut-off pair E2 82
            // gets two of them.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string quoted_text(std::string_view text)
{
    // Repairing the text first guarantees that utf8_sequence never returns 0 in the loop below,
    // which would otherwise stop advancing.
    const std::string valid = lossy_utf8(text);
    std::string out = "\"";
    for (std::size_t i = 0; i < valid.size();) {
        std::uint32_t cp = 0;
        const std::size_t n = utf8_sequence(valid, i, cp);
        switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case 0: out += "\\0"; break;
        default:
            // Controls and the invisible format characters are shown by their number.
            if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == 0xAD ||
                (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) ||
                cp == 0xFEFF) {
                out += "\\u{";
                append_hex(out, cp);
                out += '}';
            } else {
                out.append(valid, i, n);
            }
        }
        i += n;
    }
    out += '"';
    return out;
}

// The allowed characters contain no slash, and a leading dot is refused, so an accepted name is a
// single path component and never "..". Callers depend on this when they join it to a folder or an
// address.
bool is_update_file_name(std::string_view file)
{
    if (file.empty() || file.front() == '.')
        return false;
    for (char c : file) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok)
            return false;
    }
    const ProgramNames& names = native_program_names;
    // Where the platform's update file has no typical ending, the name must equal the program's
    // name exactly, capitals included.
    if (names.update_file_ending.empty())
        return file == names.program;
    return ends_with_ascii_nocase(file, names.update_file_ending);
}

UpdateResult<UpdateManifest> verify_update_manifest(std::string_view manifest_bytes, std::string_view signature_text,
                                                    const VerifyingKey& key)
{
    // Comes before parsing, so that unsigned bytes never reach the manifest reader.
    if (!verify_detached_signature(manifest_bytes, signature_text, key))
        return fail_update(UpdateError::signature());
    auto read = read_update_manifest(manifest_bytes);
    if (!read)
        return fail_update(UpdateError::rejected("the update information can't be read (" + read.error() + ")"));
    UpdateManifest m = std::move(*read);
    // Checked ahead of the other fields, so that a manifest of another schema gets this advice and
    // not a complaint about some field.
    if (m.schema != 1)
        return fail_update(UpdateError::rejected("this update needs a newer updater; download it from the website instead"));
    if (m.product != "Tessaval")
        return fail_update(UpdateError::rejected("the update is for " + quoted_text(m.product) + ", not Kestraline"));
    if (!parse_version(m.version))
        return fail_update(UpdateError::rejected(quoted_text(m.version) + " is not a version number"));
    if (!is_update_file_name(m.file))
        return fail_update(UpdateError::rejected("unexpected update file name " + quoted_text(m.file)));
    if (!is_sha256_hex(m.sha256))
        return fail_update(UpdateError::rejected("the update has no valid SHA-256"));
    return m;
}

// Three outcomes are no errors: nothing published, up to date, and available. A manifest without a
// signature file is an error, though, and is not treated as unpublished.
UpdateResult<UpdateCheckResult> check_for_update(const UpdateSource& source, const VerifyingKey& key,
                                                 std::string_view running_version, const UpdateNetwork& network)
{
    auto manifest_bytes = fetch_update_file(source, "latest.json", network);
    if (!manifest_bytes)
        return fail_update(manifest_bytes.error());
    if (!*manifest_bytes)
        return NotPublished{};
    auto signature = fetch_update_file(source, "latest.json.sig", network);
    if (!signature)
        return fail_update(signature.error());
    if (!*signature)
        return fail_update(UpdateError::signature());
    // The signature may hold arbitrary bytes; it is turned into valid UTF-8 first, and a replaced
    // byte can only make the verification fail.
    auto manifest = verify_update_manifest(**manifest_bytes, lossy_utf8(**signature), key);
    if (!manifest)
        return fail_update(manifest.error());
    const auto offered = parse_version(manifest->version);
    const auto running = parse_version(running_version);
    // An equal or older version counts as up to date, so an update never goes backwards. The same
    // answer is given when the running version can't be parsed.
    if (offered && running && *offered > *running)
        return Available{std::move(*manifest)};
    return UpToDate{};
}

} // namespace update
