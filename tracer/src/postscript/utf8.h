// UTF-8 clean-up for dictionary keys and names made from string bytes.
#pragma once

#include <string>
#include <string_view>

namespace tracer::postscript {

// The bytes as UTF-8 text, each byte of an invalid sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

} // namespace tracer::postscript
