/*
 * Pins the exact text that the JSON and base64 writers produce, so a change in number format, key
 * order, escaping or padding shows up as a failed comparison. Values go in through the small
 * builder functions, and their text is compared whole.
 */
#include "json_out.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessaval::json {
namespace {

TEST(HelperJsonNumbers, ShortestRoundTripForms)
{
    struct Case {
        double value;
        const char* text;
    };
    // 0.95f is widened to double first, so the digits are those of the nearest float. Plain
    // notation holds from 0.00001 up to 1e15 in these cases, and 1e-6 and 1e16 switch to an
    // exponent. Whole numbers in plain notation keep ".0".
    const Case cases[] = {
        {0.95f, "0.949999988079071"},
        {1.0, "1.0"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {123456.0, "123456.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e300, "1.5e300"},
        {0.001, "0.001"},
        {0.0001, "0.0001"},
        {1e-5, "0.00001"},
        {1e-6, "1e-6"},
        {1e-7, "1e-7"},
        {2.5e-8, "2.5e-8"},
        {0.995425667090216, "0.995425667090216"},
        {7860.0 / 65536.0, "0.11993408203125"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f64(c.value).text, c.text) << c.text;
    EXPECT_EQ(f32(0.95f).text, "0.949999988079071");
    EXPECT_EQ(f32(1e-7f).text, "1.0000000116860974e-7");
}

TEST(HelperJsonNumbers, NonFiniteValuesAreNull)
{
    EXPECT_EQ(f64(std::numeric_limits<double>::quiet_NaN()).text, "null");
    EXPECT_EQ(f32(std::numeric_limits<float>::infinity()).text, "null");
    EXPECT_EQ(f32(-std::numeric_limits<float>::infinity()).text, "null");
    const float scores[] = {0.5f, std::numeric_limits<float>::quiet_NaN()};
    // The null keeps its place in the array, so later scores would not shift to another index.
    EXPECT_EQ(f32_array(scores).text, "[0.5,null]");
    EXPECT_EQ(f32_array({}).text, "[]");
}

TEST(HelperJsonObjects, KeysInAscendingByteOrderAtEveryLevel)
{
    // Keys are set out of order on purpose. By bytes, "Z" (0x5a) comes before the lower-case
    // letters and the two-byte key, which starts with 0xc3, comes last.
    Object inner;
    inner.set("b", uint(2)).set("a", uint(1));
    Object outer;
    outer.set("stage", string("ready")).set("io", inner.raw()).set("Z", boolean(false))
        .set("\xc3\xa9", null()).set("ok", boolean(true));
    EXPECT_EQ(outer.text(), "{\"Z\":false,\"io\":{\"a\":1,\"b\":2},\"ok\":true,\"stage\":\"ready\",\"\xc3\xa9\":null}");
}

TEST(HelperJsonStrings, StandardEscapesAndUtf8Kept)
{
    EXPECT_EQ(string("a\"b\\c\n\r\t\b\f\x01\x1f").text, "\"a\\\"b\\\\c\\n\\r\\t\\b\\f\\u0001\\u001f\"");
    EXPECT_EQ(string("Gr\xc3\xbc\xc3\x9f / \xe2\x82\xac").text, "\"Gr\xc3\xbc\xc3\x9f / \xe2\x82\xac\"");
    EXPECT_EQ(string_array({"x y", ""}).text, "[\"x y\",\"\"]");
}

TEST(HelperBase64, StandardAlphabetWithPadding)
{
    struct Case {
        std::string in;
        const char* out;
    };
    // One leftover byte gives two padding signs, two give one and three give none. The last case
    // yields the values 62 and 63, which are "+" and "/" in the standard alphabet.
    const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="}};
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes(c.in.begin(), c.in.end());
        EXPECT_EQ(base64(bytes), c.out) << c.out;
    }
}

TEST(HelperBase64, FloatsAsLittleEndianBytes)
{
    const float values[] = {1.0f, -2.0f};
    // 1.0f = 00 00 80 3f, -2.0f = 00 00 00 c0
    EXPECT_EQ(base64_floats(values), "AACAPwAAAMA=");
    // One mask plane is 262,144 bytes, 349,528 characters.
    const std::vector<float> plane(65536, 0.5f);
    // 262,144 bytes make 87,382 groups of three, the last one padded, and four characters per
    // group give 349,528.
    EXPECT_EQ(base64_floats(plane).size(), 349528u);
}

} // namespace
} // namespace tessaval::json
