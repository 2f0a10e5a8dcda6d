// Text helpers of the update library: trimming by the Unicode White_Space
// property, on UTF-8 text, and lowering ASCII letters (hex digests compare so).
#pragma once

#include <string>
#include <string_view>

namespace update {

[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text);

// A..Z lowered; every other byte kept.
[[nodiscard]] std::string lower_ascii(std::string_view text);

} // namespace update
