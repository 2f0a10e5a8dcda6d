// The PostScript scanner: reads one object at a time from the program text at a
// reading position that the interpreter shares with its data-block readers, so
// inline data and encrypted font sections continue exactly where the scanner stopped.
// Procedures are built without recursion, under a nesting cap.
#pragma once

#include "tracer/error.h"
#include "tracer/postscript/arena.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tracer::postscript {

// Braces deeper than this are refused with "procedures nest too deeply".
inline constexpr int kMaxProcedureNesting = 400;

struct PsScanned {
    PsValue value;
    // True for an object produced by `//name`: its value was found when it was read.
    bool immediate = false;
};

// Character classes, looked up once per byte while scanning.
enum : std::uint8_t { kPsRegular = 0, kPsSpace = 1, kPsDelimiter = 2 };

inline constexpr std::array<std::uint8_t, 256> kPsCharClass = [] {
    std::array<std::uint8_t, 256> t{};
    // Ctrl-D ends a job in PC-style PostScript files; it separates tokens like a space.
    for (unsigned char c : {' ', '\n', '\r', '\t', '\f', '\0', '\x04'})
        t[c] = kPsSpace;
    for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'})
        t[c] = kPsDelimiter;
    return t;
}();

// A number token's value, or nothing when the token is not a number.
std::optional<PsValue> parse_ps_number(std::string_view token);

// What PsScanner::next_plain found.
enum class PsPlain : std::uint8_t { number, name, other, end };

class PsScanner {
public:
    // Looks up the value of an immediately evaluated name (`//name`).
    using ImmediateLookup = std::function<Result<PsValue>(NameId)>;

    PsScanner(PsArena& arena, ImmediateLookup lookup) : arena_(arena), lookup_(std::move(lookup)) {}

    // Reads the next object at `position` in `text` into `out`, moving `position`
    // past it; false at the end of the text. A procedure comes back whole as an
    // executable array.
    Result<bool> next(std::string_view text, std::size_t& position, PsScanned& out);

    // The objects that make up most of a program, read without building a result:
    // after white space and comments, a number or an executable name. `other`
    // leaves `position` at a delimiter for next(); `end` is the end of the text.
    // Inline so that the value stays in registers on its way to the operand stack.
    [[gnu::always_inline]] PsPlain next_plain(std::string_view text, std::size_t& position, PsValue& out)
    {
        std::size_t pos = position;
        // Most tokens and the space before them lie in the next 16 bytes: their
        // ends are found from the bytes' classes at once, not by a test per byte.
        if (text.size() - pos >= 16) {
            const Window w = classify(text.data() + pos);
            const auto spaces = static_cast<unsigned>(__builtin_ctz(~w.space));
            if (spaces < 16 && !((w.other >> spaces) & 1u)) {
                const std::size_t start = pos + spaces;
                const auto length = static_cast<unsigned>(__builtin_ctz((w.other | 0x10000u) >> spaces));
                if (spaces + length < 16) {
                    position = start + length;
                    const auto c = static_cast<unsigned char>(text[start]);
                    if (((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') &&
                        short_number(text.data() + start, length, out))
                        return PsPlain::number;
                    out = known_name_or_token(text, start, start + length);
                    return out.kind == PsKind::name ? PsPlain::name : PsPlain::number;
                }
            }
        }
        while (pos < text.size()) {
            const auto c = static_cast<unsigned char>(text[pos]);
            if (kPsCharClass[c] == kPsSpace) {
                ++pos;
            } else if (c == '%') {
                while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r')
                    ++pos;
            } else {
                break;
            }
        }
        position = pos;
        if (pos == text.size())
            return PsPlain::end;
        if (kPsCharClass[static_cast<unsigned char>(text[pos])] != kPsRegular)
            return PsPlain::other;
        const std::size_t start = pos;
        while (pos < text.size() && kPsCharClass[static_cast<unsigned char>(text[pos])] == kPsRegular)
            ++pos;
        position = pos;
        const auto c = static_cast<unsigned char>(text[start]);
        if (((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') && short_number(text.data() + start, pos - start, out))
            return PsPlain::number;
        out = known_name_or_token(text, start, pos);
        return out.kind == PsKind::name ? PsPlain::name : PsPlain::number;
    }

private:
    // Of 16 bytes, bit i is set in `space` when byte i is white space and in
    // `other` when it is white space or a delimiter (including `%`).
    struct Window {
        unsigned space, other;
    };
    static Window classify(const char* p)
    {
#if defined(__SSE2__)
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
        // Most white space is spaces and line feeds: the other white space bytes
        // are looked for only when a byte at or below a space is neither.
        __m128i space = _mm_or_si128(is(' '), is('\n'));
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(' ')), v);
        if (_mm_movemask_epi8(low) != _mm_movemask_epi8(space)) [[unlikely]]
            space = _mm_or_si128(_mm_or_si128(space, _mm_or_si128(is('\r'), is('\t'))),
                                 _mm_or_si128(_mm_or_si128(is('\f'), is('\0')), is('\x04')));
        // ( and ), < and >, and the brackets and braces differ from each other in one bit.
        const __m128i paren = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x01)), _mm_set1_epi8(')'));
        const __m128i angle = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x02)), _mm_set1_epi8('>'));
        const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
        const __m128i bracket = _mm_or_si128(_mm_cmpeq_epi8(lower, _mm_set1_epi8('{')),
                                             _mm_cmpeq_epi8(lower, _mm_set1_epi8('}')));
        const __m128i delimiter =
            _mm_or_si128(_mm_or_si128(paren, angle), _mm_or_si128(bracket, _mm_or_si128(is('/'), is('%'))));
        const auto space_bits = static_cast<unsigned>(_mm_movemask_epi8(space));
        return {space_bits, space_bits | static_cast<unsigned>(_mm_movemask_epi8(delimiter))};
#else
        Window w{0, 0};
        for (unsigned i = 0; i < 16; ++i) {
            const std::uint8_t k = kPsCharClass[static_cast<unsigned char>(p[i])];
            w.space |= unsigned{k == kPsSpace} << i;
            w.other |= unsigned{k != kPsRegular} << i;
        }
        return w;
#endif
    }

    // A short plain number: optional sign, digits and at most one point. Anything
    // else (radix, exponent, more digits, a name that starts like a number) is
    // left to the general reading.
    static bool short_number(const char* p, std::size_t length, PsValue& out)
    {
        static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                  1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        const char* const end = p + length;
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+')
            ++p;
        std::uint64_t mantissa = 0;
        int digits = 0, fraction = -1;
        for (; p != end; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (c >= '0' && c <= '9') {
                mantissa = mantissa * 10 + (c - '0');
                ++digits;
                if (fraction >= 0)
                    ++fraction;
            } else if (c == '.' && fraction < 0) {
                fraction = 0;
            } else {
                return false;
            }
        }
        if (digits == 0)
            return false;
        if (fraction < 0) {
            if (digits > 18)
                return false;
            const auto v = static_cast<std::int64_t>(mantissa);
            out = PsValue::make_integer(negative ? -v : v);
        } else {
            // Both the digits and the power of ten are exact doubles, so the one
            // division rounds as the general conversion does.
            if (digits > 15)
                return false;
            const double magnitude = static_cast<double>(mantissa) / kPowersOfTen[fraction];
            out = PsValue::make_real(negative ? -magnitude : magnitude);
        }
        return true;
    }
    // Any other regular token: a number by the general reading, or an executable
    // name. Given back by value, so that it comes in registers.
    PsValue plain_token(std::string_view text, std::size_t start, std::size_t end);

    // A short name's key: its bytes as two words, those past the name masked off,
    // and the slot of the short-name table they pick. The words are read inside the
    // text, so at least 16 bytes must follow `start`.
    struct ShortKey {
        std::uint64_t first, second;
        std::size_t slot;
    };
    static ShortKey short_key(const char* p, std::size_t size)
    {
        std::uint64_t first = 0, second = 0;
        std::memcpy(&first, p, 8);
        std::memcpy(&second, p + 8, 8);
        auto low_bytes = [](std::size_t n) { return n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1; };
        first &= low_bytes(size);
        second = size > 8 ? second & low_bytes(size - 8) : 0;
        const std::uint64_t mixed = (first * 0x9E3779B97F4A7C15ull) ^ (second * 0xC2B2AE3D27D4EB4Full) ^ size;
        return {first, second, static_cast<std::size_t>((mixed >> 40) & (kShortNames - 1))};
    }
    // A name the short-name table already holds, found inline; anything else is
    // left to plain_token.
    [[gnu::always_inline]] PsValue known_name_or_token(std::string_view text, std::size_t start, std::size_t end)
    {
        const std::size_t size = end - start;
        const auto lead = static_cast<unsigned char>(text[start]);
        const bool number_like = (lead >= '0' && lead <= '9') || lead == '-' || lead == '+' || lead == '.';
        if (!number_like && size <= 16 && text.size() - start >= 16) {
            const ShortKey key = short_key(text.data() + start, size);
            const ShortName& slot = short_names_[key.slot];
            if (slot.size == size && slot.first == key.first && slot.second == key.second) [[likely]]
                return PsValue::make_name(slot.id, true);
        }
        return plain_token(text, start, end);
    }
    Result<bool> next_composite(std::string_view text, std::size_t& position, PsScanned& out);

    PsArena& arena_;
    ImmediateLookup lookup_;
    // Names of up to 16 bytes by their bytes, read as two words: a program runs a
    // few names over and over, and this finds each without hashing or comparing
    // its text byte by byte.
    struct ShortName {
        std::uint64_t first = 0, second = 0;
        std::uint32_t size = 0; // 0: empty
        NameId id = 0;
    };
    static constexpr std::size_t kShortNames = 1024;
    std::array<ShortName, kShortNames> short_names_{};
};

// White space and delimiters as the scanner sees them (also used by data readers).
bool is_ps_whitespace(unsigned char c);
bool is_ps_delimiter(unsigned char c);

} // namespace tracer::postscript
