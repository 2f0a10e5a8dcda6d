// The JSON value that the update files keep whole (the payload manifest's document)
// and the one layout in which the update library writes JSON: two-space indentation,
// line feeds, members in ascending byte order of their names, no final line feed.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace update {

struct JsonValue;
using JsonArray = std::vector<JsonValue>;
// std::string compares as unsigned bytes, which is the order members are written in.
using JsonObject = std::map<std::string, JsonValue>;

struct JsonValue {
    // Non-negative integers are kept unsigned, negative ones signed, everything
    // else with a fraction or an exponent as a double.
    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, JsonArray,
                 JsonObject>
        value = nullptr;

    JsonValue() = default;
    JsonValue(std::nullptr_t) {}
    JsonValue(bool b) : value(b) {}
    JsonValue(std::uint64_t u) : value(u) {}
    JsonValue(std::int64_t i) : value(i) {}
    JsonValue(double d) : value(d) {}
    JsonValue(std::string s) : value(std::move(s)) {}
    JsonValue(const char* s) : value(std::string(s)) {}
    JsonValue(JsonArray a) : value(std::move(a)) {}
    JsonValue(JsonObject o) : value(std::move(o)) {}

    template <typename T> [[nodiscard]] const T* get() const { return std::get_if<T>(&value); }
    template <typename T> [[nodiscard]] T* get() { return std::get_if<T>(&value); }

    friend bool operator==(const JsonValue&, const JsonValue&) = default;
};

// Reads any JSON document (whitespace around it allowed, nothing else after it).
// The error is the reader's text with its position, "... at line L column C".
// Within an object a repeated member name keeps its last value.
[[nodiscard]] std::expected<JsonValue, std::string> parse_json(std::string_view bytes);

// The written layout described at the top of this file.
[[nodiscard]] std::string render_json(const JsonValue& value);

} // namespace update
