/*
 * Checks the JSON reader and writer from both sides. Malformed input must give an exact message
 * with line and column, valid input must arrive as the right kind of value, and written text must
 * have one fixed form. Several writing tests read the output back, so the two halves are also held
 * to each other.
 */
#include "update/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace update;

namespace {

// One malformed input with the complete message expected for it.
struct SyntaxCase {
    const char* name;
    // A std::string, because some inputs are put together from repeated characters.
    std::string input;
    std::string error;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SyntaxCase. It prints the short name in place of the raw input, which may hold control or
// invalid bytes.
void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.name; }

class JsonSyntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(JsonSyntax, ReportsTheMessageWhereReadingStopped)
{
    auto v = parse_json(GetParam().input);
    ASSERT_FALSE(v.has_value());
    // Compares the whole text, so a shift of one column fails the test.
    EXPECT_EQ(v.error(), GetParam().error);
}

// Columns start at 1 and begin again on each line. At the end of input the last character counts:
// [1,2 has four, so column 4. Invalid UTF-8 is reported at the closing quote, column 3, after the
// string has been read through. With 128 opening brackets the error comes at the 128th, so 127
// levels are the deepest allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonSyntax,
    ::testing::Values(
        SyntaxCase{"eof_in_list", "[1,2", "EOF while parsing a list at line 1 column 4"},
        SyntaxCase{"eof_in_object", R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        SyntaxCase{"eof_in_string", R"("abc)", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"eof_after_colon", R"({"a":)", "EOF while parsing a value at line 1 column 5"},
        SyntaxCase{"missing_colon", R"({"a" 1})", "expected `:` at line 1 column 6"},
        SyntaxCase{"missing_comma_in_list", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"missing_comma_in_object", R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{"misspelt_null", "[nul]", "expected ident at line 1 column 5"},
        SyntaxCase{"no_value", "[x]", "expected value at line 1 column 2"},
        SyntaxCase{"key_not_a_string", "{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"bad_escape", R"("\x")", "invalid escape at line 1 column 3"},
        SyntaxCase{"bad_hex_escape", R"("\u12G4")", "invalid escape at line 1 column 7"},
        SyntaxCase{"short_hex_escape", R"("\u12")", "EOF while parsing a string at line 1 column 6"},
        SyntaxCase{"leading_zero", "[01]", "invalid number at line 1 column 3"},
        SyntaxCase{"lone_minus", "-", "EOF while parsing a value at line 1 column 1"},
        SyntaxCase{"minus_letter", "-a", "invalid number at line 1 column 2"},
        SyntaxCase{"dot_without_digits", "[1.]", "invalid number at line 1 column 4"},
        SyntaxCase{"exponent_without_digits", "[1e]", "invalid number at line 1 column 4"},
        SyntaxCase{"too_large", "[1e400]", "number out of range at line 1 column 6"},
        SyntaxCase{"too_large_integer", "[" + std::string(400, '9') + "]", "number out of range at line 1 column 401"},
        SyntaxCase{"raw_control", "\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        SyntaxCase{"lone_trailing_surrogate", R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"surrogate_then_other_escape", R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"surrogate_then_text", R"("\uD800x")", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"invalid_utf8", "\"\xFF\"", "invalid unicode code point at line 1 column 3"},
        SyntaxCase{"trailing_comma_list", "[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"trailing_comma_object", R"({"a":1,})", "trailing comma at line 1 column 8"},
        SyntaxCase{"trailing_characters", "{} x", "trailing characters at line 1 column 4"},
        SyntaxCase{"position_on_later_line", "[1,\n  2,\n  x]", "expected value at line 3 column 3"},
        SyntaxCase{"too_deep", std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"}));

TEST(JsonValues, ReadAsTheirKinds)
{
    // The number's text picks its kind: unsigned if it fits, signed for the negative integer,
    // double beyond 64 bits or with a fraction or exponent. The repeated key `a` is no error.
    auto v = parse_json(R"( {"u":18446744073709551615,"i":-9223372036854775808,"big":18446744073709551616,)"
                        R"("f":-1.5e-7,"tiny":1e-400,"s":"\u00e9\uD83D\uDE00\/","b":[true,false,null],"a":1,"a":2} )");
    ASSERT_TRUE(v.has_value()) << v.error();
    const auto& o = *v->get<JsonObject>();
    EXPECT_EQ(*o.at("u").get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(*o.at("i").get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    // This is 2 to the power 64, which a double holds exactly, so plain equality is right here.
    EXPECT_EQ(*o.at("big").get<double>(), 18446744073709551616.0);
    EXPECT_EQ(*o.at("f").get<double>(), -1.5e-7);
    // Too small a number becomes 0, unlike 1e400, which is refused as out of range.
    EXPECT_EQ(*o.at("tiny").get<double>(), 0.0);
    // The two surrogate escapes join into one character of four UTF-8 bytes, and the escaped slash
    // becomes a plain one.
    EXPECT_EQ(*o.at("s").get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80/");
    // The later of two equal keys wins.
    EXPECT_EQ(*o.at("a").get<std::uint64_t>(), 2u);
    EXPECT_EQ(o.at("b"), JsonValue(JsonArray{JsonValue(true), JsonValue(false), JsonValue(nullptr)}));
}

TEST(JsonWriting, NumbersTakeTheShortestForm)
{
    struct Case {
        double value;
        const char* text;
    };
    // Whole doubles keep a .0 so that they read back as doubles and not as integers. The exponent
    // form starts at 1e16 for large values and below 0.00001 for small ones: 0.00001 is written
    // out, 0.000001 becomes 1e-6.
    const Case cases[] = {
        {12.0, "12.0"},        {0.5, "0.5"},       {-0.0, "-0.0"},   {1e16, "1e16"},
        {1234567890123456.0, "1234567890123456.0"}, {123.456, "123.456"}, {0.0001, "0.0001"},
        {0.00001, "0.00001"},  {0.000001, "1e-6"}, {1.5e-7, "1.5e-7"}, {1e300, "1e300"}, {2.5e20, "2.5e20"},
        {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(render_json(JsonValue(c.value)), c.text) << c.text;
        auto back = parse_json(c.text);
        ASSERT_TRUE(back.has_value());
        // Exact equality is meant: the shortest text must still identify the same double, which is
        // why 0.1 + 0.2 needs 17 digits.
        EXPECT_EQ(*back->get<double>(), c.value) << c.text;
    }
    // JSON has no infinity, so this value doesn't survive a round trip.
    EXPECT_EQ(render_json(JsonValue(std::numeric_limits<double>::infinity())), "null");
    EXPECT_EQ(render_json(JsonValue(std::int64_t{-42})), "-42");
}

TEST(JsonWriting, EscapesOnlyWhatItMust)
{
    // Quote, backslash and control characters below 0x20 need escaping. The slash, 0x7f and the
    // two-byte UTF-8 character must pass through unchanged.
    std::string text = "q\" b\\ s/ \b\t\n\f\r \x01\x1f \x7f \xC3\xA9";
    EXPECT_EQ(render_json(JsonValue(text)), "\"q\\\" b\\\\ s/ \\b\\t\\n\\f\\r \\u0001\\u001f \x7f \xC3\xA9\"");
    auto back = parse_json(render_json(JsonValue(text)));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back->get<std::string>(), text);
}

TEST(JsonWriting, NestsWithTwoSpacesAndNoFinalLineFeed)
{
    JsonObject inner;
    // Inserted as z, then a, but expected as a, then z: the output follows key order, not
    // insertion order.
    inner.emplace("z", JsonArray{});
    inner.emplace("a", JsonObject{});
    JsonObject top;
    top.emplace("list", JsonArray{JsonValue(std::uint64_t{1}), JsonValue(inner)});
    // Empty containers stay on one line as [] and {}, while filled ones put each element on its
    // own line.
    EXPECT_EQ(render_json(JsonValue(top)), "{\n"
                                           "  \"list\": [\n"
                                           "    1,\n"
                                           "    {\n"
                                           "      \"a\": {},\n"
                                           "      \"z\": []\n"
                                           "    }\n"
                                           "  ]\n"
                                           "}");
}

} // namespace
