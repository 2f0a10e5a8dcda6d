/*
 * Copies well-formed UTF-8 through unchanged and puts a replacement character in place of each
 * byte that does not fit.
 */
#include "utf8.h"

namespace tracer::postscript {

std::string sanitize_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        const unsigned char c = byte(i);
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // C0 and C1 could start only overlong forms, so two-byte sequences begin at C2. A lead
        // byte outside these three ranges leaves len at 0.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0; // no overlong forms
            if (c == 0xED)
                hi = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F; // nothing above U+10FFFF
        }
        // The length test comes first, so no byte past the end is read.
        bool valid = len > 0 && i + len <= n && byte(i + 1) >= lo && byte(i + 1) <= hi;
        for (std::size_t k = 2; valid && k < len; ++k)
            valid = byte(i + k) >= 0x80 && byte(i + k) <= 0xBF;
        if (valid) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            // One byte at a time: E2 82 41 gives two replacements and then `A`.
            ++i;
        }
    }
    return out;
}

} // namespace tracer::postscript
