// The scanner: numbers, names, the string syntaxes, procedures and comments.
#include "ps_test_support.h"

#include <gtest/gtest.h>

namespace {

using ps_test::Case;

class Scanner : public ::testing::TestWithParam<Case> {};

TEST_P(Scanner, ReadsTheProgramAsTheLanguageDefinesIt)
{
    const Case& c = GetParam();
    const auto r = ps_test::run(c.program);
    EXPECT_EQ(r.error, c.error) << c.program;
    EXPECT_EQ(r.stack(), c.stack) << c.program;
}

const Case kNumberCases[] = {
    {"0 -17 +5 007", "0 -17 5 7"},
    {"16#FF 2#101 36#z 8#777", "255 5 35 511"},
    {"1. .5 -.5 1e3 1E-2 2.5e+1", "1.0 0.5 -0.5 1000.0 0.01 25.0"},
    {"9223372036854775808 -9223372036854775809", "9223372036854775808.0 -9223372036854775808.0"},
    {"1e400 -1e400 1e-400", "inf -inf 0.0"},
    // Decimals read as exactly as their exponent forms, which take the general conversion.
    {"0.3 3e-1 eq 123456.789012 1.23456789012e5 eq -0.000001 -1e-6 eq 99999999999999.9 9.99999999999999e13 eq "
     "0.30000000000000004 30000000000000004e-17 eq",
     "true true true true true"},
    {"-0 123456789012345678 -123456789012345678", "0 123456789012345678 -123456789012345678"},
    {"/1e /1.2.3 /- /16#G /+ /.", "/1e /1.2.3 /- /16#G /+ /."},
};
INSTANTIATE_TEST_SUITE_P(Numbers, Scanner, ::testing::ValuesIn(kNumberCases));

const Case kStringCases[] = {
    {"(a(b)c) () (\\101\\102) (\\(\\)\\\\)", "(a(b)c) () (AB) (()\\)"},
    {"(a\\\nb) (a\\\r\nb)", "(ab) (ab)"},
    {"(\\q) (\\1010)", "(q) (A0)"},
    {"<41 42 4> <>", "(AB@) ()"},
    {"<~87cURD]i,\"Ebo80~> <~~> <~z~> length", "(Hello World!) () 4"},
    {"(abc", "", "a string isn't closed"},
    {"<41 4G>", "", "bad hex string"},
    {"<41", "", "a hex string isn't closed"},
    {"<~a~>", "", "bad ASCII85 string"},
    {"<~ab", "", "an ASCII85 string isn't closed"},
    {")", "", "unexpected ')'"},
    {"1 >", "1", "unexpected '>'"},
};
INSTANTIATE_TEST_SUITE_P(Strings, Scanner, ::testing::ValuesIn(kStringCases));

const Case kStructureCases[] = {
    {"{1 {2} /a a (s)}", "{1 {2} /a a (s)}"},
    {"{}{}", "{} {}"},
    {"1 % comment 2\n3 %\r4", "1 3 4"},
    {"1\x04 2", "1 2"},
    {"1 2 //add", "3"},
    {"{ //add //true }", "{--add-- --true--}"},
    {"/x 5 def { //x x }", "{5 x}"},
    {"//nosuchname", "", "unsupported PostScript 'nosuchname'"},
    {"[ 1 2 ] << /a 1 >>", "[1 2] <<1>>"},
    {"/ /a", "/ /a"},
    {"{ 1", "", "a procedure isn't closed"},
    {"1 }", "1", "unexpected '}'"},
};
INSTANTIATE_TEST_SUITE_P(Structure, Scanner, ::testing::ValuesIn(kStructureCases));

// Long programs are read many bytes at a time, so a token must read the same
// wherever it falls: at the start of the text, across a 16-byte boundary or in
// the last bytes of the text.
TEST(ScannerPlacement, TokensReadTheSameWhereverTheyFall)
{
    using namespace std::string_view_literals;
    struct Placed {
        std::string_view program; // may hold NUL, which separates tokens
        const char* stack;
        const char* error = "";
    };
    const Placed cases[] = {
        // Every delimiter and white space character right after a token.
        {"1(a)2[3]4{5}6<41>7<</k 8>>9/n 10%c\n11\t12\f13\r14\n15\x04" "16",
         "1 (a) 2 [3] 4 {5} 6 (A) 7 <<1>> 9 /n 10 11 12 13 14 15 16"},
        {"1\0" "2\0)"sv, "1 2", "unexpected ')'"},
        // Names alike in their first bytes, around the 8 and 16 bytes read at once.
        {"/abcdefgh 1 def /abcdefghi 2 def /abcdefg 3 def /abcdefgi 4 def /abcdefghj 5 def "
         "abcdefgh abcdefghi abcdefghj abcdefg abcdefgi abcdefgh",
         "1 2 5 3 4 1"},
        {"/abcdefghijklmnop 1 def /abcdefghijklmnopq 2 def /abcdefghijklmno 3 def /abcdefghijklmnoq 4 def "
         "abcdefghijklmnop abcdefghijklmnoq abcdefghijklmnopq abcdefghijklmno abcdefghijklmnop",
         "1 4 2 3 1"},
        {"/a\x80 1 def /a\xff 2 def a\x80 a\xff", "1 2"},
        // Control bytes other than the white space ones are part of a name.
        {"/a\x01z 1 def /\x05 2 def /\x1f\x0b 3 def a\x01z \x05 \x1f\x0b", "1 2 3"},
        // Numbers on both sides of the digit counts read without the general conversion.
        {"123456789012345678 9223372036854775807 0.12345678901234 0.123456789012345 0.1234567890123456",
         "123456789012345678 9223372036854775807 0.12345678901234 0.123456789012345 0.1234567890123456"},
        // Names that start as numbers do.
        {"/1.2.3 1 def /- 2 def /+ 3 def /. 4 def /1a 5 def /-x 6 def 1.2.3 - + . 1a -x", "1 2 3 4 5 6"},
        {"-.5 +.5 5. -0.0 1e2 16#1F 007", "-0.5 0.5 5.0 -0.0 100.0 31 7"},
        {"12345678 -1234567.8 .1234567 99.999999 0.0000001 -00000000 +9. 0.5 1.25", "12345678 -1234567.8 0.1234567 99.999999 1e-07 0 9.0 0.5 1.25"},
    };
    for (const Placed& c : cases)
        for (int lead = 0; lead <= 17; ++lead)
            for (const std::string_view tail : {"", "                    "}) {
                std::string program(static_cast<std::size_t>(lead), ' ');
                program.append(c.program).append(tail);
                const auto r = ps_test::run(program);
                EXPECT_EQ(r.error, c.error) << '"' << program << '"';
                EXPECT_EQ(r.stack(), c.stack) << '"' << program << '"';
            }
}

} // namespace
