// The byte-level JSON reader under the update records. It keeps the exact
// messages and positions that the update files report: a message, then where
// reading stopped as a 1-based line and a byte column within that line. Errors
// about a record (a missing member, a wrong type) carry no position of their own
// and take the reader's position when the value they belong to is left.
#pragma once

#include "update/json.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace update::json {

struct ParseError {
    std::string message;
    std::size_t line = 0; // 0 until a position is attached
    std::size_t column = 0;

    [[nodiscard]] std::string text() const;
};

template <typename T>
using Parsed = std::expected<T, ParseError>;

inline std::unexpected<ParseError> unpositioned(std::string message)
{
    return std::unexpected(ParseError{std::move(message)});
}

struct Number {
    enum class Kind { Unsigned, Signed, Float, BigInteger } kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;       // also the value of a big integer
    std::string digits; // a big integer as written
};

class Reader {
public:
    explicit Reader(std::string_view bytes) : data_(bytes) {}

    // Skips whitespace and shows the next byte without taking it.
    std::optional<unsigned char> skip_whitespace();
    void eat() { ++index_; }

    // Errors at the last byte taken, or at the next byte (the one peeked at).
    [[nodiscard]] ParseError error(std::string message) const;
    [[nodiscard]] ParseError peek_error(std::string message) const;
    // Gives an error without a position the current one.
    [[nodiscard]] ParseError positioned(ParseError e) const;

    // Nesting: an array or object opened at level 128 is refused.
    Parsed<void> enter();
    void leave() { ++remaining_depth_; }

    // After the opening quotation mark. Validation off skips a value that is
    // only passed over: its escapes are checked for form, not for meaning.
    Parsed<std::string> string_body(bool validate = true);
    // At "-" or a digit. Range checks are off for values that are passed over.
    Parsed<Number> number(bool check_range = true);
    Parsed<void> ident(std::string_view rest);

    // The "invalid type: <found>, expected <what>" error for the value ahead;
    // a value that is itself malformed gives its own error instead.
    [[nodiscard]] ParseError invalid_type(std::string_view expected);

    // Inside an array: true when another element follows.
    Parsed<bool> next_element(bool& first);
    // Inside an object: the next member name, or nothing at the end.
    Parsed<std::optional<std::string>> next_key(bool& first);
    Parsed<void> object_colon();
    Parsed<void> end_array();
    Parsed<void> end_object();
    // Only whitespace may follow the document.
    Parsed<void> end();

    Parsed<JsonValue> value();
    Parsed<void> skip_value();

private:
    struct Position {
        std::size_t line;
        std::size_t column;
    };
    [[nodiscard]] Position position_of(std::size_t index) const;
    std::optional<unsigned char> peek() const;
    std::optional<unsigned char> next();
    // Past the separator before the next item of an array or object: false at
    // the bracket `close` that ends it (left to be taken).
    Parsed<bool> next_item(bool& first, char close, std::string_view eof_message);
    Parsed<std::uint16_t> hex_escape();
    Parsed<void> escape(std::string& out, bool validate);

    std::string_view data_;
    std::size_t index_ = 0;
    int remaining_depth_ = 128;
};

// Describes a found value the way the record messages do: "integer `5`", ...
std::string describe_number(const Number& n);
std::string quote_for_message(std::string_view text);

// Strict reading of the records' members.
Parsed<std::string> read_string(Reader& r);
Parsed<bool> read_bool(Reader& r);
Parsed<std::uint64_t> read_unsigned(Reader& r, std::uint64_t max, std::string_view expected);
// A JSON array, each element read by `element`.
Parsed<void> read_list(Reader& r, const std::function<Parsed<void>(Reader&)>& element);

struct Field {
    std::string_view name;
    std::function<Parsed<void>(Reader&)> read;
};

// Field readers that store the member's value into `target`: a string, or an
// unsigned number up to `max` (`expected` names its type in errors: "u32").
template <typename T>
auto string_into(T& target)
{
    return [&target](Reader& r) -> Parsed<void> {
        auto s = read_string(r);
        if (!s)
            return std::unexpected(s.error());
        target = std::move(*s);
        return {};
    };
}

template <typename T>
auto unsigned_into(T& target, std::uint64_t max, std::string_view expected)
{
    return [&target, max, expected](Reader& r) -> Parsed<void> {
        auto n = read_unsigned(r, max, expected);
        if (!n)
            return std::unexpected(n.error());
        target = static_cast<T>(*n);
        return {};
    };
}

struct RecordForm {
    std::string_view type_name;   // "struct Release", "a tuple of size 2"
    std::string_view length_name; // "struct Release with 7 elements"
    bool object_allowed = true;   // a tuple is only ever an array
};

// A record as an object with the fields' names, or as an array of their values
// in order. Every field is required, a repeated one is refused, others are passed over.
Parsed<void> read_record(Reader& r, const RecordForm& form, std::span<const Field> fields);

// Reads the whole document with `read` and refuses anything after it.
std::expected<void, std::string> read_document(std::string_view bytes,
                                               const std::function<Parsed<void>(Reader&)>& read);

} // namespace update::json
