// Text pieces shared by the JSON reader and writer: numbers through to_chars
// (never the locale), JSON string escapes and UTF-8 validation.
#pragma once

#include "tracer/json_string.h"

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

namespace update {

template <std::integral T>
std::string decimal(T value)
{
    char buf[24];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    return std::string(buf, ptr);
}

// The shortest decimal text that reads back to the same double: plain digits
// with ".0" for whole numbers up to 16 digits, "0.000ddd" down to 1e-5, and an
// exponent ("1e300", "1.5e-7") beyond.
std::string shortest_double(double value);

// Appends `text` as a JSON string.
using tracer::append_json_string;

struct JsonValue;
// Appends `value` in the written layout, as it stands at nesting `level`.
void append_json(std::string& out, const JsonValue& value, int level);

bool is_valid_utf8(std::string_view text);

} // namespace update
