// UTF-8 checks and the lossy decoding used wherever bytes from the system become text
// for the user or for a file: each invalid sequence becomes U+FFFD, by the Unicode
// rule of replacing maximal subparts.
#pragma once

#include <string>
#include <string_view>

namespace kl {

bool is_valid_utf8(std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);
// The number of Unicode scalar values of valid UTF-8 text (each U+FFFD of lossy
// text counts as one).
std::size_t utf8_length(std::string_view text);

} // namespace kl
