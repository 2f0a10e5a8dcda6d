/*
 * Turns PostScript text into values, one token per call, moving the caller's position forward. A
 * call first tries the quick path for plain numbers and names; strings, procedures, brackets and
 * slashed names go to a slower reader, which collects nested procedures on a stack until the
 * outermost one closes. Both paths share the number parser, and a token that doesn't parse as a
 * number becomes an executable name. Names, strings and arrays are created in the scanner's arena,
 * and a small table of short names saves repeated interning.
 */
#include "tracer/postscript/scanner.h"

#include <array>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <limits>
#include <vector>

namespace tracer::postscript {

namespace {

constexpr auto& kCharClass = kPsCharClass;
constexpr std::uint8_t kSpace = kPsSpace;
constexpr std::uint8_t kRegular = kPsRegular;
constexpr std::uint8_t kDelimiter = kPsDelimiter;

// The parameter is unsigned so that bytes from 0x80 up index the table at 128 to 255; a signed
// char would give a negative index.
inline bool space(unsigned char c) { return kCharClass[c] == kSpace; }
inline bool regular(unsigned char c) { return kCharClass[c] == kRegular; }

} // namespace

bool is_ps_whitespace(unsigned char c) { return space(c); }
bool is_ps_delimiter(unsigned char c) { return kCharClass[c] == kDelimiter; }

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // Larger than any base, so callers reject the character with the same comparison that rejects
    // a digit too big for the base.
    return 99;
}

// Reads base#digits, such as 16#FF: the base is 16, and the digits give 15 * 16 + 15 = 255. An
// empty result means the token isn't a radix number, and the caller then treats it as a name.
std::optional<PsValue> parse_radix(std::string_view token)
{
    const auto hash = token.find('#');
    // The base takes one or two digits and at least one digit must follow the sign, so #FF, 100#1
    // and 16# are all refused here.
    if (hash == std::string_view::npos || hash == 0 || hash > 2 || hash + 1 == token.size())
        return std::nullopt;
    int base = 0;
    for (std::size_t i = 0; i < hash; ++i) {
        if (!is_digit(token[i]))
            return std::nullopt;
        base = base * 10 + (token[i] - '0');
    }
    if (base < 2 || base > 36)
        return std::nullopt;
    std::uint64_t value = 0;
    bool overflow = false;
    double approx = 0;
    for (std::size_t i = hash + 1; i < token.size(); ++i) {
        const int d = digit_value(token[i]);
        if (d >= base)
            return std::nullopt;
        // The same number is kept as a double alongside the integer, ready for when the integer
        // can't hold it.
        approx = approx * base + d;
        // Tested before the multiplication, since afterwards the wrapped result couldn't be told
        // from a valid one.
        if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(d)) /
                        static_cast<std::uint64_t>(base))
            overflow = true;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    // A value can fit 64 unsigned bits and still not a signed integer: 16#FFFFFFFFFFFFFFFF doesn't
    // set the overflow flag, yet has to become a real.
    if (overflow || value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return PsValue::make_real(approx);
    return PsValue::make_integer(static_cast<std::int64_t>(value));
}

} // namespace

// Checks the token's whole shape by hand first, counting digits as it goes, and only then picks
// the cheapest exact way to convert it. An empty result means "not a number", which isn't an
// error: the callers make a name of the token.
std::optional<PsValue> parse_ps_number(std::string_view token)
{
    if (token.empty())
        return std::nullopt;
    std::size_t i = 0;
    if (token[0] == '+' || token[0] == '-')
        ++i;
    std::size_t int_digits = 0, frac_digits = 0, exp_digits = 0;
    bool dot = false, exp = false;
    std::uint64_t mantissa = 0; // the digits read so far, while they fit
    while (i < token.size() && is_digit(token[i])) {
        // With many digits this wraps around, which is well defined for unsigned values. The
        // result is used only where the digit count below shows that it fitted.
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(token[i] - '0');
        ++i;
        ++int_digits;
    }
    // A signed token never counts as a radix number: +16#FF stops at the # and fails the
    // full-length test below, so it ends up as a name.
    if (i < token.size() && token[i] == '#' && token[0] != '+' && token[0] != '-')
        return parse_radix(token);
    if (i < token.size() && token[i] == '.') {
        dot = true;
        ++i;
        while (i < token.size() && is_digit(token[i])) {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(token[i] - '0');
            ++i;
            ++frac_digits;
        }
    }
    // Digits on one side of the point are enough, as in 5. or .5, but a lone sign or point is no
    // number.
    if (int_digits + frac_digits == 0)
        return std::nullopt;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        exp = true;
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-'))
            ++i;
        while (i < token.size() && is_digit(token[i])) {
            ++i;
            ++exp_digits;
        }
        if (exp_digits == 0)
            return std::nullopt;
    }
    // The number must take up the whole token; 12pt stops at the p and so is a name.
    if (i != token.size())
        return std::nullopt;

    // Short numbers, nearly all of a drawing, are read from their digits: up to 18
    // digits an integer fits, and up to 15 the digits and the power of ten are
    // exact doubles, so one division rounds as the general conversion does.
    const bool negative = token[0] == '-';
    if (!exp && int_digits + frac_digits <= 18 && !dot) {
        const auto v = static_cast<std::int64_t>(mantissa);
        return PsValue::make_integer(negative ? -v : v);
    }
    if (!exp && int_digits + frac_digits <= 15) {
        static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        // For -12.75 the mantissa is 1275 with two fraction digits, so 1275 / 100 gives 12.75 and
        // the sign is put back last. That order also keeps the sign of -0.0.
        const double magnitude = static_cast<double>(mantissa) / kPowers[frac_digits];
        return PsValue::make_real(negative ? -magnitude : magnitude);
    }
    // std::from_chars accepts a leading minus but not a leading plus.
    std::string_view body = token[0] == '+' ? token.substr(1) : token;
    // Integers of 19 digits or more arrive here. 9223372036854775807 still fits and stays an
    // integer, while one more than that falls through to the real conversion.
    if (!dot && !exp) {
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
        if (ec == std::errc() && p == body.data() + body.size())
            return PsValue::make_integer(v);
        // Too large for 64 bits: PostScript makes such integers reals.
    }
    double d = 0;
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), d);
    if (p != body.data() + body.size())
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value untouched on range errors; pick the limit.
        const bool negative = body[0] == '-';
        bool tiny = false;
        for (std::size_t k = 0; k < body.size(); ++k)
            if (body[k] == 'e' || body[k] == 'E')
                tiny = k + 1 < body.size() && body[k + 1] == '-';
        d = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        if (negative)
            d = -d;
    }
    return PsValue::make_real(d);
}

namespace {

// A cursor over the text. The position is a reference to the caller's, so whatever is consumed
// here stays consumed, also when reading fails partway.
struct Reader {
    std::string_view text;
    std::size_t& pos;

    [[nodiscard]] bool at_end() const { return pos >= text.size(); }
    // Gives 0 past the end, so looking ahead from the last character needs no bounds check at the
    // call.
    [[nodiscard]] unsigned char peek(std::size_t ahead = 0) const
    {
        return pos + ahead < text.size() ? static_cast<unsigned char>(text[pos + ahead]) : 0;
    }

    void skip_space_and_comments()
    {
        while (pos < text.size()) {
            const auto c = static_cast<unsigned char>(text[pos]);
            if (space(c)) {
                ++pos;
            } else if (c == '%') {
                // Stops at the line end without taking it; the outer loop then skips it as white
                // space.
                while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r')
                    ++pos;
            } else {
                return;
            }
        }
    }

    std::string_view regular_token()
    {
        const std::size_t start = pos;
        while (pos < text.size() && regular(static_cast<unsigned char>(text[pos])))
            ++pos;
        return text.substr(start, pos - start);
    }

    // After the opening parenthesis.
    Result<std::string> literal_string()
    {
        // Balanced parentheses belong to the string and need no escape: (a(b)c) yields a(b)c, as
        // only the parenthesis that brings the depth to 0 ends it. Escaped ones pass through the
        // backslash branch and leave the depth alone.
        std::string out;
        int depth = 1;
        while (pos < text.size()) {
            char c = text[pos++];
            if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (--depth == 0)
                    return out;
            } else if (c == '\\') {
                if (pos >= text.size())
                    break;
                char e = text[pos++];
                switch (e) {
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                case '\r':
                    if (pos < text.size() && text[pos] == '\n')
                        ++pos;
                    // A backslash before a line end joins the two lines. The continue goes to the
                    // while loop, past the push_back, so neither character is stored; a CR LF pair
                    // counts as one line end.
                    continue;
                case '\n': continue;
                default:
                    if (e >= '0' && e <= '7') {
                        int v = e - '0';
                        // Takes at most two more octal digits, so \0534 is the byte 053 (a plus
                        // sign) followed by the digit 4. Values over 255 keep their low eight
                        // bits.
                        for (int k = 0; k < 2 && pos < text.size() && text[pos] >= '0' && text[pos] <= '7'; ++k)
                            v = v * 8 + (text[pos++] - '0');
                        c = static_cast<char>(v & 0xFF);
                    } else {
                        c = e;
                    }
                }
            } else if (c == '\r') {
                // An end of line inside a string reads as one newline.
                if (pos < text.size() && text[pos] == '\n')
                    ++pos;
                c = '\n';
            }
            out.push_back(c);
        }
        return fail("a string isn't closed");
    }

    // After "<".
    Result<std::string> hex_string()
    {
        std::string out;
        // Holds the high half of a byte until its partner arrives; -1 means none is waiting, since
        // 0 is a valid digit.
        int pending = -1;
        while (pos < text.size()) {
            const auto c = static_cast<unsigned char>(text[pos++]);
            if (c == '>') {
                // An odd last digit is taken as if a 0 followed: <ABC> gives the bytes AB and C0.
                if (pending >= 0)
                    out.push_back(static_cast<char>(pending << 4));
                return out;
            }
            if (is_ps_whitespace(c))
                continue;
            const int d = digit_value(static_cast<char>(c));
            if (d > 15)
                return fail("bad hex string");
            if (pending < 0) {
                pending = d;
            } else {
                out.push_back(static_cast<char>((pending << 4) | d));
                pending = -1;
            }
        }
        return fail("a hex string isn't closed");
    }

    // After "<~".
    Result<std::string> ascii85_string()
    {
        std::string out;
        std::uint32_t group[5];
        int n = 0;
        // Converts a group of count digits into count - 1 bytes, filling the missing digits with
        // 84, the highest. For <~5s~> the digits are 20 and 82, the padded value is 1094984874,
        // and its top byte is 65, the letter A.
        auto flush = [&](int count) -> bool {
            std::uint64_t v = 0;
            for (int k = 0; k < 5; ++k)
                v = v * 85 + (k < count ? group[k] : 84);
            // Five base-85 digits reach 4437053124, more than 32 bits hold, which is why the sum
            // is kept in 64 bits and tested.
            if (v > 0xFFFFFFFFull)
                return false;
            for (int k = 0; k < count - 1; ++k)
                out.push_back(static_cast<char>((v >> (24 - 8 * k)) & 0xFF));
            return true;
        };
        while (pos < text.size()) {
            const auto c = static_cast<unsigned char>(text[pos++]);
            if (is_ps_whitespace(c))
                continue;
            if (c == '~') {
                if (pos >= text.size() || text[pos] != '>')
                    return fail("bad ASCII85 string");
                ++pos;
                // A single leftover digit can't make up a whole byte, so it is refused; two to
                // four are flushed as a short group.
                if (n == 1 || (n > 1 && !flush(n)))
                    return fail("bad ASCII85 string");
                return out;
            }
            // Stands for four zero bytes, but only between groups; inside one it fails the range
            // check below.
            if (c == 'z' && n == 0) {
                out.append(4, '\0');
                continue;
            }
            if (c < '!' || c > 'u')
                return fail("bad ASCII85 string");
            group[n++] = c - '!';
            if (n == 5) {
                if (!flush(5))
                    return fail("bad ASCII85 string");
                n = 0;
            }
        }
        return fail("an ASCII85 string isn't closed");
    }
};

enum class TokenKind { value, open, close };

// The scanned part has meaning only for the value kind; braces carry none.
struct Token {
    TokenKind kind = TokenKind::value;
    PsScanned scanned;
};

} // namespace

// Returns true with a token in out, false at the end of the text, or an error. The flag is cleared
// first because the quick path fills in just the value, and out may still hold the previous token.
Result<bool> PsScanner::next(std::string_view text, std::size_t& position, PsScanned& out)
{
    out.immediate = false;
    switch (next_plain(text, position, out.value)) {
    case PsPlain::number:
    case PsPlain::name: return true;
    case PsPlain::end: return false;
    case PsPlain::other: break;
    }
    return next_composite(text, position, out);
}

// The range must not be empty, since the first character is read at once.
PsValue PsScanner::plain_token(std::string_view text, std::size_t start, std::size_t end)
{
    const std::string_view token = text.substr(start, end - start);
    const auto lead = static_cast<unsigned char>(token[0]);
    // A number starts with a digit, a sign or a point; anything else is a name.
    if ((lead >= '0' && lead <= '9') || lead == '-' || lead == '+' || lead == '.')
        if (auto number = parse_ps_number(token))
            return *number;
    const std::size_t size = token.size();
    // Sixteen bytes must be left in the text from the token's start, not merely in the token,
    // before short_key gets the bare pointer. Longer names, and those close to the end of the
    // text, are interned directly.
    if (size > 16 || text.size() - start < 16)
        return PsValue::make_name(arena_.intern(token), true);
    const ShortKey key = short_key(text.data() + start, size);
    ShortName& slot = short_names_[key.slot];
    // Different names can share a slot, so the size and both key parts must match. On a mismatch
    // the newer name replaces the older, which costs a later lookup but never yields a wrong id.
    if (slot.size != size || slot.first != key.first || slot.second != key.second)
        slot = {key.first, key.second, static_cast<std::uint32_t>(size), arena_.intern(token)};
    return PsValue::make_name(slot.id, true);
}

Result<bool> PsScanner::next_composite(std::string_view text, std::size_t& position, PsScanned& out)
{
    Reader r{text, position};
    // One entry for each procedure still open, the innermost last, holding the elements read so
    // far.
    std::vector<std::vector<PsValue>> open;

    // Reads a single token without regard to nesting; an empty optional means the text has ended,
    // which the loop below judges by whether a procedure is open.
    auto read_token = [&]() -> Result<std::optional<Token>> {
        r.skip_space_and_comments();
        if (r.at_end())
            return std::optional<Token>{};
        const unsigned char c = r.peek();
        Token t;
        switch (c) {
        case '{':
            ++r.pos;
            t.kind = TokenKind::open;
            return t;
        case '}':
            ++r.pos;
            t.kind = TokenKind::close;
            return t;
        case '(': {
            ++r.pos;
            auto s = TRY(r.literal_string());
            t.scanned.value = PsValue::make_string(arena_.new_string(std::move(s)));
            return t;
        }
        case ')':
            return fail("unexpected ')'");
        case '<':
            if (r.peek(1) == '<') {
                r.pos += 2;
                t.scanned.value = PsValue::make_name(arena_.intern("<<"), true);
            } else if (r.peek(1) == '~') {
                r.pos += 2;
                auto s = TRY(r.ascii85_string());
                t.scanned.value = PsValue::make_string(arena_.new_string(std::move(s)));
            } else {
                ++r.pos;
                auto s = TRY(r.hex_string());
                t.scanned.value = PsValue::make_string(arena_.new_string(std::move(s)));
            }
            return t;
        case '>':
            if (r.peek(1) != '>')
                return fail("unexpected '>'");
            r.pos += 2;
            t.scanned.value = PsValue::make_name(arena_.intern(">>"), true);
            return t;
        case '[':
        case ']':
            ++r.pos;
            t.scanned.value = PsValue::make_name(arena_.intern(c == '[' ? "[" : "]"), true);
            return t;
        case '/': {
            ++r.pos;
            // Two slashes ask for the name's value now, so lookup_ runs during scanning and its
            // failure ends the scan. One slash gives a literal name, possibly an empty one if no
            // regular character follows.
            const bool immediate = r.peek() == '/';
            if (immediate)
                ++r.pos;
            const NameId id = arena_.intern(r.regular_token());
            if (immediate) {
                t.scanned.value = TRY(lookup_(id));
                t.scanned.immediate = true;
            } else {
                t.scanned.value = PsValue::make_name(id, false);
            }
            return t;
        }
        default:
            break;
        }
        const std::string_view token = r.regular_token();
        if (auto number = parse_ps_number(token))
            t.scanned.value = *number;
        else
            t.scanned.value = PsValue::make_name(arena_.intern(token), true);
        return t;
    };

    // For {1 {2} 3} the stack grows to two entries, the first closing brace moves {2} into the
    // outer body as one element, and the second empties the stack and returns the whole.
    for (;;) {
        auto token = TRY(read_token());
        if (!token) {
            if (!open.empty())
                return fail("a procedure isn't closed");
            return false;
        }
        switch (token->kind) {
        case TokenKind::open:
            // Tested before the new entry is added, so exactly kMaxProcedureNesting procedures may
            // be open at once.
            if (static_cast<int>(open.size()) >= kMaxProcedureNesting)
                return fail("procedures nest too deeply");
            open.emplace_back();
            break;
        case TokenKind::close: {
            if (open.empty())
                return fail("unexpected '}'");
            // The body is moved into the arena before its entry is popped, as popping destroys it.
            const PsValue proc = PsValue::make_array(arena_.new_array(std::move(open.back())), true);
            open.pop_back();
            if (open.empty()) {
                out = PsScanned{proc, false};
                return true;
            }
            open.back().push_back(proc);
            break;
        }
        case TokenKind::value:
            if (open.empty()) {
                out = token->scanned;
                return true;
            }
            // Just the value is stored, so the immediate flag is reported only for tokens outside
            // procedures.
            open.back().push_back(token->scanned.value);
            break;
        }
    }
}

} // namespace tracer::postscript
