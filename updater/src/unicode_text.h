// Trimming by the Unicode White_Space property, on UTF-8 text.
#pragma once

#include <string_view>

namespace update {

[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text);

} // namespace update
