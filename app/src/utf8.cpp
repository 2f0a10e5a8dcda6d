/*
 * Walks a byte string one UTF-8 sequence at a time. sequence_at judges the bytes at an index, and
 * its two callers step forward by what it reports: is_valid_utf8 stops at the first bad sequence,
 * while utf8_lossy puts U+FFFD in its place and goes on. utf8_length skips that check and counts
 * bytes that are not continuation bytes, so it gives a character count only for valid text.
 */
#include "app/utf8.h"

namespace kl {

namespace {

// Length of the valid sequence starting at bytes[i], or 0 when invalid; `consumed`
// is the maximal subpart to replace when invalid (at least 1).
std::size_t sequence_at(std::string_view bytes, std::size_t i, std::size_t& consumed)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char b0 = byte(i);
    consumed = 1;
    if (b0 < 0x80)
        return 1;
    std::size_t need = 0;
    // Bounds for the second byte alone. Narrowing them refuses overlong forms (E0 80 80),
    // surrogates (ED A0 80) and values above U+10FFFF (F4 90 80 80).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= bytes.size())
            return 0;
        const unsigned char b = byte(i + k);
        const unsigned char first_lo = k == 1 ? lo : 0x80;
        const unsigned char first_hi = k == 1 ? hi : 0xBF;
        if (b < first_lo || b > first_hi)
            return 0;
        // Grows with each accepted byte: E2 82 followed by 'A' leaves 2, so utf8_lossy writes one
        // replacement and reads 'A' afresh.
        consumed = k + 1;
    }
    return need + 1;
}

} // namespace

bool is_valid_utf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t consumed = 0;
        const auto length = sequence_at(bytes, i, consumed);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t consumed = 0;
        const auto length = sequence_at(bytes, i, consumed);
        if (length == 0) {
            text += "\xEF\xBF\xBD";
            i += consumed;
        } else {
            text.append(bytes.substr(i, length));
            i += length;
        }
    }
    return text;
}

std::size_t utf8_length(std::string_view text)
{
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++count;
    return count;
}

} // namespace kl
