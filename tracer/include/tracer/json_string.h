// A text as a JSON string: quoted, with the short escapes JSON has, \u00XX for
// the other control characters, and every other byte (UTF-8 included) as it is.
// Header-only so that every program that writes JSON can share it.
#pragma once

#include <string>
#include <string_view>

namespace tracer {

inline void append_json_string(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        // Long texts rarely need an escape: copy runs of plain characters whole.
        std::size_t plain = i;
        while (plain < text.size()) {
            const auto c = static_cast<unsigned char>(text[plain]);
            if (c < 0x20 || c == '"' || c == '\\')
                break;
            ++plain;
        }
        out.append(text.substr(i, plain - i));
        if (plain == text.size())
            break;
        const auto c = static_cast<unsigned char>(text[plain]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
        i = plain + 1;
    }
    out.push_back('"');
}

inline std::string json_string(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    append_json_string(out, text);
    return out;
}

} // namespace tracer
