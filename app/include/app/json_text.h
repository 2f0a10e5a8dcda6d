// A small, strict JSON reader and writer for the program's own files, whose forms
// are fixed to the byte: the reader keeps repeated object keys and the spelling of
// every number (so "1" and "1.0" stay apart, and "-0" keeps its sign), takes a
// number out of any type's range as a number that later reads fail one by one
// (1e999 costs a settings file one key, not all of them), and takes string bytes
// as they are, as the writer writes the bytes of a path; the writer produces the
// number and string forms those files use. Numbers go through std::from_chars /
// std::to_chars, never the locale.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kl::json {

struct Member;

struct Value {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    std::string text;            // a number's spelling, or a string's contents (UTF-8)
    std::vector<Value> items;    // array elements
    std::vector<Member> members; // object entries in text order, repeated keys kept

    bool is_integer_spelling() const; // a number without fraction or exponent
};

struct Member {
    std::string key;
    Value value;
};

// The whole text must be one value; only space, tab, CR and LF may surround it.
// The error is for logs, never for the user.
std::expected<Value, std::string> parse(std::string_view text);

// A number's value, when its spelling fits the type (integers: no fraction or
// exponent and within range; floating point: finite after rounding).
std::optional<std::int32_t> to_int32(const Value& value);
std::optional<std::uint32_t> to_uint32(const Value& value);
std::optional<std::uint64_t> to_uint64(const Value& value);
std::optional<double> to_double(const Value& value);
std::optional<float> to_float(const Value& value);

// The quoted string with the escapes for '"', '\' and control characters; other
// characters as they are.
std::string quote(std::string_view utf8);
// The shortest decimal that reads back to the same value; whole values end in
// ".0"; 1e16 and above or below 1e-5 in magnitude take an exponent ("1e16",
// "1.5e-7"); a value that is not finite is "null".
std::string number(double value);
std::string number(float value);

} // namespace kl::json
