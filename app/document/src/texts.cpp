/*
 * Turns numbers, paths, colours and font replacements into short display texts. None of it keeps
 * state, and size_text builds on fixed_text for its rounding.
 */
#include "document/texts.h"

#include "app/utf8.h"

#include <charconv>

namespace kl {

std::string fixed_text(double value, int decimals)
{
    // The largest double has 309 digits before the point, so with sign and point there is room for
    // 89 decimals.
    char buffer[400];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    std::string text(buffer, r.ptr);
    // Only zeros behind the sign: -0.04 at one decimal becomes "0.0", while "-0.1" keeps its sign.
    if (text.starts_with('-') && text.find_first_not_of("-0.") == std::string::npos)
        text.erase(0, 1); // no "-0"
    return text;
}

std::string file_name_text(const std::filesystem::path& path)
{
    const auto name = path.filename();
    // A path ending in a slash has an empty file name and gives an empty text.
    if (name.empty() || name == "." || name == "..")
        return {};
    return utf8_lossy(name.native());
}

std::string size_text(std::uint64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    // 1536 gives "1.5 KB", and 1048576 is the first size shown in MB.
    if (bytes < 1048576)
        return fixed_text(double(bytes) / 1024, 1) + " KB";
    return fixed_text(double(bytes) / 1024 / 1024, 1) + " MB";
}

std::vector<std::string> format_font_replacements(const std::vector<tracer::import::FontReplacement>& replacements)
{
    std::vector<std::string> out;
    out.reserve(replacements.size());
    for (const auto& r : replacements)
        out.push_back(r.requested + (r.embedded ? " (included in the file)" : " (not installed)") + " → shown with "
                      + r.used);
    return out;
}

std::string colour_hex_text(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "#";
    for (const std::uint8_t v : {red, green, blue}) {
        out += digits[v >> 4];
        out += digits[v & 15];
    }
    return out;
}

} // namespace kl
