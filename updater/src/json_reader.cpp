/*
 * Reads JSON in one forward pass, either into a JsonValue tree or straight into a caller's fields.
 * A Reader keeps the index of the next byte and the remaining nesting depth; its methods move that
 * index, and errors take their line and column from it. The free read functions build on the
 * Reader and name the expected type when another one is found. Errors about a whole list or record
 * start without a position and receive one on the way out. read_document runs such a function and
 * then insists that only whitespace follows.
 */
#include "json_reader.h"

#include "json_text.h"

#include <charconv>
#include <limits>

namespace update::json {

namespace {

constexpr std::string_view eof_value = "EOF while parsing a value";

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool is_whitespace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Gives 0 to 15, or -1 for a character that is no hex digit.
int hex_digit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The lead byte carries the top bits and tells the length, and each further byte carries six bits.
// For example U+00E9 becomes C3 A9, U+20AC becomes E2 82 AC and U+1F600 becomes F0 9F 98 80.
// Surrogates are not refused here; escape sorts them out before it calls this.
void append_utf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// A number whose exact value lies outside the double range: decides whether it
// overflowed (an error) or underflowed (zero). `order` is the power of ten of the
// first significant digit, plus one.
bool overflows(std::string_view int_digits, std::string_view frac_digits, long long exponent)
{
    // For 123e-400 the order is 3, and 3 - 400 is below zero: underflow. For 1e400 it is 1, and 1
    // + 400 is above zero: overflow. In 0.001e-400 two zeros precede the digit, so the order is
    // -2. The sum's sign is enough, because the caller asks only about values already known to be
    // out of range.
    long long order = 0;
    std::size_t first = int_digits.find_first_not_of('0');
    if (first != std::string_view::npos) {
        order = static_cast<long long>(int_digits.size() - first);
    } else {
        std::size_t f = frac_digits.find_first_not_of('0');
        if (f == std::string_view::npos)
            return false; // zero
        order = -static_cast<long long>(f);
    }
    return order + exponent > 0;
}

} // namespace

std::string ParseError::text() const
{
    if (line == 0)
        return message;
    std::string out = message;
    out += " at line ";
    out += decimal(line);
    out += " column ";
    out += decimal(column);
    return out;
}

// Counts the newlines before the index, from the start of the text each time; this happens only
// when an error is built. The column is the number of bytes since the line began, so after five
// bytes of the first line it is 5.
Reader::Position Reader::position_of(std::size_t index) const
{
    std::size_t line = 1;
    std::size_t start_of_line = 0;
    for (std::size_t i = 0; i < index; ++i) {
        if (data_[i] == '\n') {
            ++line;
            start_of_line = i + 1;
        }
    }
    return {line, index - start_of_line};
}

// For a character already consumed: the index stands behind it, so the column points at it.
ParseError Reader::error(std::string message) const
{
    Position p = position_of(index_);
    return ParseError{std::move(message), p.line, p.column};
}

// For a character that was only looked at: counting one byte more gives the column it would have
// if consumed. At the end of the text there is no such byte, hence the limit.
ParseError Reader::peek_error(std::string message) const
{
    Position p = position_of(std::min(data_.size(), index_ + 1));
    return ParseError{std::move(message), p.line, p.column};
}

// Fills in the reader's present place only where none is set, so each outer level can call it
// without moving an inner error.
ParseError Reader::positioned(ParseError e) const
{
    if (e.line != 0)
        return e;
    return error(std::move(e.message));
}

std::optional<unsigned char> Reader::peek() const
{
    if (index_ < data_.size())
        return static_cast<unsigned char>(data_[index_]);
    return std::nullopt;
}

std::optional<unsigned char> Reader::next()
{
    if (index_ < data_.size())
        return static_cast<unsigned char>(data_[index_++]);
    return std::nullopt;
}

// Returns the next byte without consuming it, or nothing at the end, so callers can choose by it
// and still have it ahead.
std::optional<unsigned char> Reader::skip_whitespace()
{
    while (index_ < data_.size() && is_whitespace(static_cast<unsigned char>(data_[index_])))
        ++index_;
    return peek();
}

Parsed<void> Reader::enter()
{
    // A counter that starts at n lets n - 1 levels be open at once. On refusal the count is put
    // back, because bracketed then returns without calling leave. The limit also keeps nested
    // input from using up the call stack.
    if (--remaining_depth_ == 0) {
        ++remaining_depth_;
        return std::unexpected(peek_error("recursion limit exceeded"));
    }
    return {};
}

// The caller has consumed the first letter and passes the rest, such as ull for null. What follows
// the word is not looked at; the next read deals with it.
Parsed<void> Reader::ident(std::string_view rest)
{
    for (char expected : rest) {
        auto c = next();
        if (!c)
            return std::unexpected(error(std::string(eof_value)));
        if (*c != static_cast<unsigned char>(expected))
            return std::unexpected(error("expected ident"));
    }
    return {};
}

Parsed<std::uint16_t> Reader::hex_escape()
{
    // The index never passes the end, so the subtraction can't wrap. Moving to the end makes the
    // error point there.
    if (data_.size() - index_ < 4) {
        index_ = data_.size();
        return std::unexpected(error("EOF while parsing a string"));
    }
    std::uint16_t value = 0;
    bool ok = true;
    // All four characters are taken even if one is wrong, so the error stands behind the whole
    // group. The digits 00E9 add up as 14 * 16 + 9 = 233.
    for (int k = 0; k < 4; ++k) {
        int d = hex_digit(static_cast<unsigned char>(data_[index_ + static_cast<std::size_t>(k)]));
        if (d < 0)
            ok = false;
        value = static_cast<std::uint16_t>(value * 16 + (d < 0 ? 0 : d));
    }
    index_ += 4;
    if (!ok)
        return std::unexpected(error("invalid escape"));
    return value;
}

// Called with the backslash already consumed. Without validation the four hex digits must still be
// there, but surrogates are not paired and the code point is not added to the output, which suits
// skip_value.
Parsed<void> Reader::escape(std::string& out, bool validate)
{
    auto c = next();
    if (!c)
        return std::unexpected(error("EOF while parsing a string"));
    switch (*c) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return std::unexpected(error("invalid escape"));
    }
    auto first = hex_escape();
    if (!first)
        return std::unexpected(first.error());
    std::uint32_t n1 = *first;
    if (!validate)
        return {};
    if (n1 >= 0xDC00 && n1 <= 0xDFFF)
        return std::unexpected(error("lone leading surrogate in hex escape"));
    // Outside the surrogate range one escape is a complete code point.
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        append_utf8(out, n1);
        return {};
    }
    // A leading surrogate must be followed at once by the escape of a trailing one.
    for (unsigned char expected : {static_cast<unsigned char>('\\'), static_cast<unsigned char>('u')}) {
        auto p = peek();
        if (!p)
            return std::unexpected(error("EOF while parsing a string"));
        eat();
        if (*p != expected)
            return std::unexpected(error("unexpected end of hex escape"));
    }
    auto second = hex_escape();
    if (!second)
        return std::unexpected(second.error());
    std::uint32_t n2 = *second;
    if (n2 < 0xDC00 || n2 > 0xDFFF)
        return std::unexpected(error("lone leading surrogate in hex escape"));
    // Each half gives ten bits. D83D and DE00 leave 3D and 200; 3D shifted by ten is F400, plus
    // 200 is F600, and adding 10000 gives U+1F600.
    append_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return {};
}

// Starts behind the opening quote and consumes the closing one. Raw bytes are copied as they are
// and checked as UTF-8 only at the end, when multibyte sequences are complete.
Parsed<std::string> Reader::string_body(bool validate)
{
    std::string out;
    while (index_ < data_.size()) {
        auto c = static_cast<unsigned char>(data_[index_]);
        if (c == '"') {
            ++index_;
            if (validate && !is_valid_utf8(out))
                return std::unexpected(error("invalid unicode code point"));
            return out;
        }
        if (c == '\\') {
            ++index_;
            if (auto e = escape(out, validate); !e)
                return std::unexpected(e.error());
            continue;
        }
        ++index_;
        // Raw control characters are refused even in skipped strings; they have to be written as
        // escapes.
        if (c < 0x20)
            return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
        out.push_back(static_cast<char>(c));
    }
    return std::unexpected(error("EOF while parsing a string"));
}

// Whole numbers keep their exact value: Unsigned without a minus sign, Signed with one. A whole
// number too large for these becomes BigInteger with its text and a rounded double, and a fraction
// or exponent makes a Float. Without check_range an overflow is accepted, which skip_value uses
// for values nobody reads.
Parsed<Number> Reader::number(bool check_range)
{
    std::size_t start = index_;
    bool negative = false;
    if (peek() == '-') {
        negative = true;
        eat();
    }
    // Taken after the minus sign, so int_digits holds digits only.
    std::size_t int_start = index_;
    auto c = next();
    if (!c)
        return std::unexpected(error(std::string(eof_value)));
    if (*c == '0') {
        // A zero may stand alone or before a point or exponent, but 01 is refused.
        if (auto p = peek(); p && is_digit(*p))
            return std::unexpected(peek_error("invalid number"));
    } else if (*c >= '1' && *c <= '9') {
        while (auto p = peek()) {
            if (!is_digit(*p))
                break;
            eat();
        }
    } else {
        return std::unexpected(error("invalid number"));
    }
    std::string_view int_digits = data_.substr(int_start, index_ - int_start);
    std::string_view frac_digits;
    long long exponent = 0;
    bool is_float = false;

    if (peek() == '.') {
        eat();
        std::size_t frac_start = index_;
        while (auto p = peek()) {
            if (!is_digit(*p))
                break;
            eat();
        }
        // A point needs at least one digit after it: 1.x is an invalid number, and a text ending
        // in 1. is reported as ended too early.
        if (index_ == frac_start) {
            if (peek())
                return std::unexpected(peek_error("invalid number"));
            return std::unexpected(peek_error(std::string(eof_value)));
        }
        frac_digits = data_.substr(frac_start, index_ - frac_start);
        is_float = true;
    }
    if (auto p = peek(); p && (*p == 'e' || *p == 'E')) {
        eat();
        bool exp_negative = false;
        if (auto s = peek(); s && (*s == '+' || *s == '-')) {
            exp_negative = *s == '-';
            eat();
        }
        auto d = next();
        if (!d)
            return std::unexpected(error(std::string(eof_value)));
        if (!is_digit(*d))
            return std::unexpected(error("invalid number"));
        exponent = *d - '0';
        while (auto q = peek()) {
            if (!is_digit(*q))
                break;
            eat();
            // Further digits are consumed but no longer counted once the exponent reaches a
            // billion. The largest result is 9999999999, which fits a long long and lies far
            // outside the double range anyway.
            if (exponent < 1'000'000'000)
                exponent = exponent * 10 + (*q - '0');
        }
        if (exp_negative)
            exponent = -exponent;
        is_float = true;
    }

    std::string_view text = data_.substr(start, index_ - start);
    Number n;
    if (!is_float) {
        std::uint64_t magnitude = 0;
        // Fails for magnitudes above 18446744073709551615, which leads to the BigInteger case
        // below.
        auto [ptr, ec] = std::from_chars(int_digits.data(), int_digits.data() + int_digits.size(), magnitude);
        bool fits = ec == std::errc{} && ptr == int_digits.data() + int_digits.size();
        if (fits && !negative) {
            n.kind = Number::Kind::Unsigned;
            n.u = magnitude;
            return n;
        }
        constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
        // The negative range reaches one further than the positive: -9223372036854775808 fits, but
        // its magnitude doesn't fit an int64, so that value is set directly instead of being
        // negated. Minus zero ends up here as Signed 0.
        if (fits && magnitude <= min_magnitude) {
            n.kind = Number::Kind::Signed;
            n.i = magnitude == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                             : -static_cast<std::int64_t>(magnitude);
            return n;
        }
        n.kind = Number::Kind::BigInteger;
        n.digits = std::string(text);
    } else {
        n.kind = Number::Kind::Float;
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)ptr;
    // from_chars reports too large and too small alike and leaves the value unset, so overflows
    // has to tell them apart. Too small becomes a zero that keeps its sign.
    if (ec == std::errc::result_out_of_range) {
        if (overflows(int_digits, frac_digits, exponent)) {
            if (check_range)
                return std::unexpected(error("number out of range"));
            value = 0;
        } else {
            value = negative ? -0.0 : 0.0;
        }
    }
    n.f = value;
    return n;
}

// A BigInteger is shown by its original text, since its double would show rounded digits.
std::string describe_number(const Number& n)
{
    switch (n.kind) {
    case Number::Kind::Unsigned: return "integer `" + decimal(n.u) + "`";
    case Number::Kind::Signed: return "integer `" + decimal(n.i) + "`";
    case Number::Kind::BigInteger: return "integer `" + n.digits + "`";
    case Number::Kind::Float: break;
    }
    return "floating point `" + shortest_double(n.f) + "`";
}

std::string quote_for_message(std::string_view text)
{
    std::string out;
    append_json_string(out, text);
    return out;
}

// Builds the message for a value of the wrong type. A scalar is consumed so that it can be
// described, and the position lies behind it: true where a string is expected is reported at
// column 4. If the scalar itself is malformed, that error is returned instead.
ParseError Reader::invalid_type(std::string_view expected)
{
    std::string found;
    // Zero stands for the end of the text and falls through to the default case.
    auto c = peek().value_or(0);
    switch (c) {
    case 'n':
        eat();
        if (auto e = ident("ull"); !e)
            return e.error();
        found = "null";
        break;
    case 't':
        eat();
        if (auto e = ident("rue"); !e)
            return e.error();
        found = "boolean `true`";
        break;
    case 'f':
        eat();
        if (auto e = ident("alse"); !e)
            return e.error();
        found = "boolean `false`";
        break;
    case '"': {
        eat();
        auto s = string_body();
        if (!s)
            return s.error();
        found = "string " + quote_for_message(*s);
        break;
    }
    // Arrays and objects are named without being read, so the index stays at the opening bracket.
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
        if (c == '-' || is_digit(c)) {
            auto n = number();
            if (!n)
                return n.error();
            found = describe_number(*n);
            break;
        }
        return peek_error("expected value");
    }
    std::string message = "invalid type: ";
    message += found;
    message += ", expected ";
    message += expected;
    return error(std::move(message));
}

// Moves to the next item and tells whether there is one. The closing bracket is left unread, for
// end_array or end_object to consume. The flag lets the first item come without a comma; later
// ones need it. In [1,] the bracket after the comma gives the trailing comma error.
Parsed<bool> Reader::next_item(bool& first, char close, std::string_view eof_message)
{
    auto c = skip_whitespace();
    if (!c)
        return std::unexpected(peek_error(std::string(eof_message)));
    if (*c == close)
        return false;
    if (first) {
        first = false;
    } else if (*c == ',') {
        eat();
        c = skip_whitespace();
    } else {
        return std::unexpected(peek_error(std::string("expected `,` or `") + close + '`'));
    }
    if (!c)
        return std::unexpected(peek_error(std::string(eof_value)));
    if (*c == close)
        return std::unexpected(peek_error("trailing comma"));
    return true;
}

Parsed<bool> Reader::next_element(bool& first)
{
    return next_item(first, ']', "EOF while parsing a list");
}

// An empty optional means the object has ended; an empty string is a valid key.
Parsed<std::optional<std::string>> Reader::next_key(bool& first)
{
    auto more = next_item(first, '}', "EOF while parsing an object");
    if (!more)
        return std::unexpected(more.error());
    if (!*more)
        return std::optional<std::string>{};
    if (peek() != '"')
        return std::unexpected(peek_error("key must be a string"));
    eat();
    auto key = string_body();
    if (!key)
        return std::unexpected(key.error());
    return std::optional<std::string>(std::move(*key));
}

Parsed<void> Reader::object_colon()
{
    auto c = skip_whitespace();
    if (!c)
        return std::unexpected(peek_error("EOF while parsing an object"));
    if (*c != ':')
        return std::unexpected(peek_error("expected `:`"));
    eat();
    return {};
}

// Also meets elements the caller did not ask for: read_record with two fields leaves the comma of
// [1,2,3] here, which gives trailing characters, while [1,2,] gives trailing comma.
Parsed<void> Reader::end_array()
{
    auto c = skip_whitespace();
    if (!c)
        return std::unexpected(peek_error("EOF while parsing a list"));
    if (*c == ']') {
        eat();
        return {};
    }
    if (*c == ',') {
        eat();
        if (skip_whitespace() == ']')
            return std::unexpected(peek_error("trailing comma"));
    }
    return std::unexpected(peek_error("trailing characters"));
}

Parsed<void> Reader::end_object()
{
    auto c = skip_whitespace();
    if (!c)
        return std::unexpected(peek_error("EOF while parsing an object"));
    if (*c == '}') {
        eat();
        return {};
    }
    if (*c == ',')
        return std::unexpected(peek_error("trailing comma"));
    return std::unexpected(peek_error("trailing characters"));
}

Parsed<void> Reader::end()
{
    if (skip_whitespace())
        return std::unexpected(peek_error("trailing characters"));
    return {};
}

namespace {

// Runs the body of an array or object between its brackets, keeping the first
// error: the body's own, else the closing bracket's.
template <typename Body, typename Close>
Parsed<void> bracketed(Reader& r, Body&& body, Close&& close)
{
    // At the depth limit nothing has been consumed, and neither body nor close runs.
    if (auto e = r.enter(); !e)
        return e;
    r.eat();
    Parsed<void> inner = body();
    r.leave();
    // Runs even when the body failed, because it moves the index that later positions the error.
    // If [1] is read for two fields, the length error has no position yet; consuming the bracket
    // puts it at column 3.
    Parsed<void> closing = close();
    if (!inner)
        return inner;
    return closing;
}

// An array from its opening bracket: `item` reads each element in turn.
template <typename Item>
Parsed<void> array_of(Reader& r, Item&& item)
{
    // item must consume exactly one element, or the next call finds something other than a comma
    // or bracket.
    return bracketed(
        r,
        [&]() -> Parsed<void> {
            bool first = true;
            for (;;) {
                auto more = r.next_element(first);
                if (!more)
                    return std::unexpected(more.error());
                if (!*more)
                    return {};
                if (auto e = item(); !e)
                    return e;
            }
        },
        [&] { return r.end_array(); });
}

// An object from its opening brace: `member` reads each value, given its name.
template <typename Member>
Parsed<void> object_of(Reader& r, Member&& member)
{
    return bracketed(
        r,
        [&]() -> Parsed<void> {
            bool first = true;
            for (;;) {
                auto key = r.next_key(first);
                if (!key)
                    return std::unexpected(key.error());
                if (!*key)
                    return {};
                if (auto e = r.object_colon(); !e)
                    return e;
                // member has to consume the value, even for a name it doesn't want.
                if (auto e = member(std::move(**key)); !e)
                    return e;
            }
        },
        [&] { return r.end_object(); });
}

} // namespace

// Recursive: elements and members call this again, and bracketed counts the depth. In each case
// out may be set before status is known, but it is returned only if status is good.
Parsed<JsonValue> Reader::value()
{
    auto c = skip_whitespace();
    if (!c)
        return std::unexpected(peek_error(std::string(eof_value)));
    JsonValue out;
    Parsed<void> status;
    switch (*c) {
    case 'n':
        eat();
        status = ident("ull");
        break;
    case 't':
        eat();
        status = ident("rue");
        out = true;
        break;
    case 'f':
        eat();
        status = ident("alse");
        out = false;
        break;
    case '"': {
        eat();
        auto s = string_body();
        if (!s)
            return std::unexpected(s.error());
        out = std::move(*s);
        break;
    }
    case '[': {
        JsonArray items;
        status = array_of(*this, [&]() -> Parsed<void> {
            auto item = value();
            if (!item)
                return std::unexpected(item.error());
            items.push_back(std::move(*item));
            return {};
        });
        out = std::move(items);
        break;
    }
    case '{': {
        JsonObject members;
        status = object_of(*this, [&](std::string key) -> Parsed<void> {
            auto item = value();
            if (!item)
                return std::unexpected(item.error());
            // For a repeated name the last value wins, unlike in read_record, which refuses a
            // repeated field.
            members.insert_or_assign(std::move(key), std::move(*item));
            return {};
        });
        out = std::move(members);
        break;
    }
    default: {
        if (*c != '-' && !is_digit(*c))
            return std::unexpected(peek_error("expected value"));
        auto n = number();
        if (!n)
            return std::unexpected(n.error());
        switch (n->kind) {
        case Number::Kind::Unsigned: out = n->u; break;
        case Number::Kind::Signed: out = n->i; break;
        case Number::Kind::Float:
        // Whole numbers beyond the 64-bit ranges lose precision here: 18446744073709551617 is kept
        // as the nearest double.
        case Number::Kind::BigInteger: out = n->f; break;
        }
    }
    }
    if (!status)
        return std::unexpected(positioned(status.error()));
    return out;
}

// Passes over a value without keeping it. The structure and the depth limit are still checked, but
// UTF-8, surrogate pairs and the number range are not.
Parsed<void> Reader::skip_value()
{
    auto c = skip_whitespace();
    if (!c)
        return std::unexpected(peek_error(std::string(eof_value)));
    switch (*c) {
    case 'n': eat(); return ident("ull");
    case 't': eat(); return ident("rue");
    case 'f': eat(); return ident("alse");
    case '"': {
        eat();
        auto s = string_body(false);
        if (!s)
            return std::unexpected(s.error());
        return {};
    }
    case '[': return array_of(*this, [&] { return skip_value(); });
    case '{': return object_of(*this, [&](const std::string&) { return skip_value(); });
    default:
        if (*c != '-' && !is_digit(*c))
            return std::unexpected(peek_error("expected value"));
        if (auto n = number(false); !n)
            return std::unexpected(n.error());
        return {};
    }
}

Parsed<std::string> read_string(Reader& r)
{
    auto c = r.skip_whitespace();
    if (!c)
        return std::unexpected(r.peek_error(std::string(eof_value)));
    if (*c != '"')
        return std::unexpected(r.invalid_type("a string"));
    r.eat();
    return r.string_body();
}

Parsed<bool> read_bool(Reader& r)
{
    auto c = r.skip_whitespace();
    if (!c)
        return std::unexpected(r.peek_error(std::string(eof_value)));
    if (*c == 't' || *c == 'f') {
        r.eat();
        // c is a copy made before eat, so it still tells which word began.
        auto e = r.ident(*c == 't' ? "rue" : "alse");
        if (!e)
            return std::unexpected(e.error());
        return *c == 't';
    }
    return std::unexpected(r.invalid_type("a boolean"));
}

Parsed<std::uint64_t> read_unsigned(Reader& r, std::uint64_t max, std::string_view expected)
{
    auto c = r.skip_whitespace();
    if (!c)
        return std::unexpected(r.peek_error(std::string(eof_value)));
    if (*c != '-' && !is_digit(*c))
        return std::unexpected(r.invalid_type(expected));
    auto n = r.number();
    if (!n)
        return std::unexpected(n.error());
    std::string problem;
    switch (n->kind) {
    case Number::Kind::Unsigned:
        if (n->u <= max)
            return n->u;
        problem = "invalid value: ";
        break;
    // A negative number parses as Signed; only minus zero equals an allowed value.
    case Number::Kind::Signed:
        if (n->i == 0) // "-0"
            return 0;
        problem = "invalid value: ";
        break;
    case Number::Kind::BigInteger: problem = "invalid value: "; break;
    case Number::Kind::Float: problem = "invalid type: "; break;
    }
    problem += describe_number(*n);
    problem += ", expected ";
    problem += expected;
    return std::unexpected(r.error(std::move(problem)));
}

// element reads one value from the reader it is given. An error it returns without a position gets
// one here, after the closing bracket has been tried.
Parsed<void> read_list(Reader& r, const std::function<Parsed<void>(Reader&)>& element)
{
    auto c = r.skip_whitespace();
    if (!c)
        return std::unexpected(r.peek_error(std::string(eof_value)));
    if (*c != '[')
        return std::unexpected(r.invalid_type("a sequence"));
    auto status = array_of(r, [&] { return element(r); });
    if (!status)
        return std::unexpected(r.positioned(status.error()));
    return {};
}

// Reads a record into the caller's fields, from an array by position or, if the form allows it,
// from an object by name. Fields before an error have already been read, so the caller should drop
// partial results.
Parsed<void> read_record(Reader& r, const RecordForm& form, std::span<const Field> fields)
{
    auto c = r.skip_whitespace();
    if (!c)
        return std::unexpected(r.peek_error(std::string(eof_value)));
    Parsed<void> status;
    if (*c == '[') {
        status = bracketed(
            r,
            [&]() -> Parsed<void> {
                bool first = true;
                for (std::size_t i = 0; i < fields.size(); ++i) {
                    auto more = r.next_element(first);
                    if (!more)
                        return std::unexpected(more.error());
                    // The array ended early; i is the number of elements read, so [1] for two
                    // fields says invalid length 1.
                    if (!*more)
                        return unpositioned("invalid length " + decimal(i) + ", expected " +
                                            std::string(form.length_name));
                    // Surplus elements are not read here; end_array meets the comma behind the
                    // last field and refuses them.
                    if (auto e = fields[i].read(r); !e)
                        return e;
                }
                return {};
            },
            [&] { return r.end_array(); });
    } else if (*c == '{' && form.object_allowed) {
        status = bracketed(
            r,
            [&]() -> Parsed<void> {
                std::vector<bool> seen(fields.size(), false);
                bool first = true;
                for (;;) {
                    auto key = r.next_key(first);
                    if (!key)
                        return std::unexpected(key.error());
                    if (!*key)
                        break;
                    // fields.size() means that no field has this name; such a value is skipped.
                    std::size_t match = fields.size();
                    for (std::size_t i = 0; i < fields.size(); ++i) {
                        if (fields[i].name == **key) {
                            match = i;
                            break;
                        }
                    }
                    // Tested before the colon and the value, so the position lies just behind the
                    // second name: column 10 in {"a":1,"a":2}.
                    if (match < fields.size() && seen[match])
                        return unpositioned("duplicate field `" + **key + "`");
                    if (auto e = r.object_colon(); !e)
                        return e;
                    if (match == fields.size()) {
                        if (auto e = r.skip_value(); !e)
                            return e;
                        continue;
                    }
                    seen[match] = true;
                    if (auto e = fields[match].read(r); !e)
                        return e;
                }
                // Every field is required. The first missing one in field order is reported, and
                // its position follows the closing brace.
                for (std::size_t i = 0; i < fields.size(); ++i) {
                    if (!seen[i])
                        return unpositioned("missing field `" + std::string(fields[i].name) + "`");
                }
                return {};
            },
            [&] { return r.end_object(); });
    } else {
        return std::unexpected(r.invalid_type(form.type_name));
    }
    if (!status)
        return std::unexpected(r.positioned(status.error()));
    return {};
}

// The text must outlive the call, as the reader works on a view of it. read must consume one
// complete value; end then refuses anything but whitespace.
std::expected<void, std::string> read_document(std::string_view bytes,
                                               const std::function<Parsed<void>(Reader&)>& read)
{
    Reader r(bytes);
    auto status = read(r);
    if (status)
        status = r.end();
    // The last chance to add a position, for errors that read passed up without one.
    if (!status)
        return std::unexpected(r.positioned(status.error()).text());
    return {};
}

} // namespace update::json

namespace update {

// The tree is handed out only when the whole text was accepted; a value followed by other text
// gives an error.
std::expected<JsonValue, std::string> parse_json(std::string_view bytes)
{
    JsonValue out;
    auto status = json::read_document(bytes, [&](json::Reader& r) -> json::Parsed<void> {
        auto v = r.value();
        if (!v)
            return std::unexpected(v.error());
        out = std::move(*v);
        return {};
    });
    if (!status)
        return std::unexpected(status.error());
    return out;
}

} // namespace update
