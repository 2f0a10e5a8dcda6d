/*
 * Checks how the helper turns request text into points and answer lines, using only requests that
 * are answered before a model is needed. Points and line checks are tested directly, while whole
 * lines go through answer_request together with a ModelSessions object and a quit flag. Most
 * answers are compared as exact text, so key order, spacing and escaping count as part of the
 * result.
 */
#include "helper.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace tessaval {
namespace {

// The text must be valid JSON, because parse throws otherwise; the malformed cases below are wrong
// in shape, not in syntax.
std::vector<Point> points_of(const char* text) { return read_points(nlohmann::json::parse(text)); }

TEST(HelperReadPoints, WellFormedTriplesInOrder)
{
    const auto p = points_of(R"({"points":[[10,20,1],[0.5,1e2,0,"extra"],[-3,4,-9223372036854775808]]})");
    // Stops the test here on a wrong count, since the lines below index up to p[2].
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].x, 10.0f);
    EXPECT_EQ(p[0].y, 20.0f);
    EXPECT_EQ(p[0].label, 1);
    EXPECT_EQ(p[1].x, 0.5f);
    EXPECT_EQ(p[1].y, 100.0f);
    EXPECT_EQ(p[1].label, 0);
    EXPECT_EQ(p[2].label, INT64_MIN);
}

TEST(HelperReadPoints, MalformedElementsAreSkipped)
{
    struct Case {
        const char* request;
        std::size_t count;
    };
    // The JSON library stores 1.0 and 1e0 as floating point and 9223372036854775808 as unsigned,
    // so none of them passes as a signed 64-bit label. The row starting with 5 shows that a bad
    // element is skipped without ending the read.
    const Case cases[] = {
        {R"({"points":[[10,20,1.0]]})", 0},               // label with a fraction
        {R"({"points":[[10,20,1e0]]})", 0},               // label with an exponent
        {R"({"points":[[10,20]]})", 0},                   // too short
        {R"({"points":[["10",20,1]]})", 0},               // coordinate not a number
        {R"({"points":[[10,null,1]]})", 0},
        {R"({"points":[[10,20,9223372036854775808]]})", 0}, // beyond the signed range
        {R"({"points":[[10,20,9223372036854775807]]})", 1},
        {R"({"points":[[10,20,1,"x"]]})", 1},             // items after the third ignored
        {R"({"points":[5,{"x":1},[1,2,3]]})", 1},
        {R"({"points":"[[1,2,1]]"})", 0},                 // not an array
        {R"({"cmd":"decode"})", 0},
        {R"([[1,2,1]])", 0},                              // not an object
    };
    for (const auto& c : cases)
        EXPECT_EQ(points_of(c.request).size(), c.count) << c.request;
}

TEST(HelperLines, Utf8Validity)
{
    struct Case {
        std::string text;
        bool valid;
    };
    // The bad rows fail for different reasons: c0 af would spell U+002F in two bytes, ed a0 80
    // gives U+D800, and f4 90 80 80 gives U+110000, one past the last code point.
    const Case cases[] = {
        {"", true},
        {"{\"cmd\":\"quit\"}", true},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
        {"\xff", false},
        {"\xc3", false},             // cut short
        {"\xc0\xaf", false},         // overlong
        {"\xed\xa0\x80", false},     // surrogate
        {"\xf4\x90\x80\x80", false}, // beyond U+10FFFF
        {"a\x80", false},            // lone continuation
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(HelperLines, BlankMeansUnicodeWhiteSpaceOnly)
{
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank("   \t\v\f"));
    EXPECT_TRUE(is_blank("\xc2\xa0\xe3\x80\x80\xe2\x80\xa8")); // no-break, ideographic, line separator
    EXPECT_FALSE(is_blank("  x "));
    // Shares its first two bytes with the line separator above, so the whole sequence has to be
    // compared.
    EXPECT_FALSE(is_blank("\xe2\x80\x8b")); // zero-width space is not white space
}

// Lines answered before any model is touched need no runtime.
class HelperAnswerTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no encoded image carries over from another
    // test.
    ModelSessions sessions;
    // Drops the quit flag, so a test that needs it calls answer_request itself.
    std::optional<std::string> answer(std::string_view line)
    {
        bool quit = false;
        auto a = answer_request(sessions, line, quit);
        if (!a)
            return std::nullopt;
        return a->text();
    }
};

TEST_F(HelperAnswerTest, UnknownCommands)
{
    struct Case {
        const char* line;
        const char* answer;
    };
    // A missing or non-string cmd, or a request that is no object, reads as an empty name. Names
    // are case-sensitive, and quotes in them are escaped again in the answer.
    const Case cases[] = {
        {"{}", R"({"error":"unknown command ","ok":false})"},
        {"[1,2]", R"({"error":"unknown command ","ok":false})"},
        {R"({"cmd":"Encode"})", R"({"error":"unknown command Encode","ok":false})"},
        {R"({"cmd":5})", R"({"error":"unknown command ","ok":false})"},
        {R"("quit")", R"({"error":"unknown command ","ok":false})"},
        {R"({"cmd":"say \"hi\""})", R"({"error":"unknown command say \"hi\"","ok":false})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answer(c.line), c.answer) << c.line;
}

TEST_F(HelperAnswerTest, BadJsonSaysWhereAndWhat)
{
    const auto a = answer("{\"cmd\": encode}");
    ASSERT_TRUE(a);
    const auto line = nlohmann::json::parse(*a);
    EXPECT_EQ(line.size(), 2u);
    EXPECT_EQ(line["ok"], false);
    const std::string error = line["error"];
    EXPECT_TRUE(error.starts_with("bad request: ")) << error;
    // Columns count from 1: the brace is 1, "cmd" takes 2 to 6, the colon is 7, the space 8, and
    // the bare word starts at 9.
    EXPECT_NE(error.find("line 1, column 9"), std::string::npos) << error;
    EXPECT_EQ(error.find("json.exception"), std::string::npos) << error;
    EXPECT_TRUE(answer("{\"cmd\":\"quit\"} x")->starts_with(R"({"error":"bad request: )"));
    // Valid syntax that the reader still cannot hold is answered the same way.
    EXPECT_EQ(answer(R"({"cmd":"decode","points":[[1e999,2,1]]})"),
              R"({"error":"bad request: number overflow parsing '1e999'","ok":false})");
    // Nesting this deep must not exhaust the stack; the outermost value is an array, hence the
    // same answer as for [1,2].
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(answer(deep), R"({"error":"unknown command ","ok":false})");
}

TEST_F(HelperAnswerTest, BlankLinesAndQuitGetNoAnswer)
{
    bool quit = false;
    // Blank lines and quit both return nothing, so only the flag tells the caller which one it
    // was.
    EXPECT_FALSE(answer_request(sessions, "   ", quit));
    EXPECT_FALSE(quit);
    EXPECT_FALSE(answer_request(sessions, R"({"cmd":"quit","extra":[1]})", quit));
    EXPECT_TRUE(quit);
}

TEST_F(HelperAnswerTest, DecodeBeforeEncode)
{
    EXPECT_EQ(answer(R"({"cmd":"decode","points":[[1,2,1]]})"),
              R"({"cmd":"decode","error":"no image encoded","ok":false})");
    EXPECT_EQ(answer(R"({"cmd":"decode"})"), R"({"cmd":"decode","error":"no image encoded","ok":false})");
}

TEST_F(HelperAnswerTest, EncodeFileErrorsCarryTheSystemText)
{
    EXPECT_EQ(answer(R"({"cmd":"encode"})"),
              R"({"cmd":"encode","error":"No such file or directory","ok":false})");
    EXPECT_EQ(answer(R"({"cmd":"encode","rgb":"/nonexistent/picture.rgb"})"),
              R"({"cmd":"encode","error":"No such file or directory","ok":false})");
    // Linux lets a directory be opened for reading and fails at the read itself, so read errors
    // must reach the answer too.
    EXPECT_EQ(answer(R"({"cmd":"encode","rgb":"/"})"),
              R"({"cmd":"encode","error":"Is a directory","ok":false})");
}

} // namespace
} // namespace tessaval
