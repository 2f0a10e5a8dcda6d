/*
 * Trims white space from both ends of UTF-8 text and lowers ASCII letters. The trimming loops ask
 * leading_space or trailing_space for the byte length of one space at that end and stop at 0, so
 * the text is cut by whole characters.
 */
#include "unicode_text.h"

#include <array>

namespace update {

namespace {

// The non-ASCII White_Space characters in UTF-8.
constexpr std::array<std::string_view, 18> wide_spaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
};
constexpr std::string_view ideographic_space = "\xE3\x80\x80";

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::size_t leading_space(std::string_view t)
{
    if (t.empty())
        return 0;
    if (ascii_space(t.front()))
        return 1;
    for (auto s : wide_spaces)
        if (t.starts_with(s))
            return s.size();
    return t.starts_with(ideographic_space) ? ideographic_space.size() : 0;
}

// A suffix match can't split a character of valid UTF-8, since the compared bytes include the lead
// byte.
std::size_t trailing_space(std::string_view t)
{
    if (t.empty())
        return 0;
    if (ascii_space(t.back()))
        return 1;
    for (auto s : wide_spaces)
        if (t.ends_with(s))
            return s.size();
    return t.ends_with(ideographic_space) ? ideographic_space.size() : 0;
}

} // namespace

// The result points into the caller's buffer, so that buffer must outlive it; text of nothing but
// spaces gives an empty view.
std::string_view trim_unicode_whitespace(std::string_view text)
{
    while (std::size_t n = leading_space(text))
        text.remove_prefix(n);
    while (std::size_t n = trailing_space(text))
        text.remove_suffix(n);
    return text;
}

std::string lower_ascii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace update
