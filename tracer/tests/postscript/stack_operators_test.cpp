// Stack, arithmetic, bitwise, logical and relational operators, and constants.
#include "ps_test_support.h"

#include <gtest/gtest.h>

namespace {

using ps_test::Case;

// The fixture holds no state: a row carries its program and expected result, and the test body
// runs it in a fresh interpreter. Rows can't affect one another, so a new case is just a new row
// in one of the three tables below.
class StackOperators : public ::testing::TestWithParam<Case> {};

TEST_P(StackOperators, LeaveTheStackAndErrorOfTheTable)
{
    const Case& c = GetParam();
    const auto r = ps_test::run(c.program);
    // Both checks are non-fatal, so a wrong message still lets the stack be compared. The stack
    // matters on failure too: `1 (x) div` must leave 1, since the bad divisor is gone but the
    // dividend is untouched.
    EXPECT_EQ(r.error, c.error) << c.program;
    EXPECT_EQ(r.stack(), c.stack) << c.program;
}

// Roll counts wrap around the group size: 4 over three operands acts as 1 and gives /c /a /b,
// while -4 acts as -1 and gives /b /c /a. Index counts from 0 at the top, so with two operands
// left 2 is out of range. In dictionaries a repeated key keeps its last value, a string key
// matches the name of the same text, and the integer 1 differs from the name /1.
const Case kStackCases[] = {
    {"count", "0"},
    {"clear", ""},
    {"1 2 clear count", "0"},
    {"1 exch", "", "stack underflow"},
    {"pop", "", "stack underflow"},
    {"1 2 3 0 index", "1 2 3 3"},
    {"1 2 3 2 index", "1 2 3 1"},
    {"1 2 2 index", "1 2", "index out of range"},
    {"1 2 -1 index", "1 2", "index out of range"},
    {"1 2 (x) index", "1 2", "expected an integer, found stringtype"},
    {"/a /b /c 3 1 roll", "/c /a /b"},
    {"/a /b /c 3 -1 roll", "/b /c /a"},
    {"/a /b /c 3 0 roll", "/a /b /c"},
    {"/a /b /c 0 5 roll", "/a /b /c"},
    {"/a /b /c 3 4 roll", "/c /a /b"},
    {"/a /b /c 3 -4 roll", "/b /c /a"},
    {"/a /b /c 4 1 roll", "/a /b /c", "roll out of range"},
    {"/a /b /c -1 1 roll", "/a /b /c", "roll out of range"},
    {"/a 1 (j) roll", "/a 1", "expected an integer, found stringtype"},
    {"mark ]", "[]"},
    {"[ 1 /x (s) ]", "[1 /x (s)]"},
    {"1 ]", "1", "no mark"},
    {"mark 1 2 counttomark", "mark 1 2 2"},
    {"1 counttomark", "1", "no mark"},
    {"0 mark 1 2 cleartomark", "0"},
    {"1 cleartomark", "1", "no mark"},
    {"<< /a 1 /a 2 >> dup length exch /a get", "1 2"},
    {"<< 1 (x) >> 1 get", "(x)"},
    {"<< 1 (x) >> /1 known", "false"},
    {"<< 2 (x) /3 (y) >> { } forall", "2 (x) /3 (y)"},
    {"<< (k) 3 >> /k get", "3"},
    {"<< /a >>", "", "odd number of dictionary items"},
    {"<< 1.5 2 >>", "", "bad dictionary key"},
    {"<< /a 1 [] 2 >>", "", "bad dictionary key"},
};
INSTANTIATE_TEST_SUITE_P(Stack, StackOperators, ::testing::ValuesIn(kStackCases));

// Integer results that leave 64 bits turn into reals, as in 9223372036854775807 + 1. Division
// truncates towards zero and the remainder follows the dividend: -7 idiv 2 is -3, so mod is -7 + 6
// = -1. A real with a whole value serves as an integer (2.0), 2.5 doesn't. Halves round upwards,
// so -2.5 gives -2.0. Conversion to integer clamps at the 64-bit limits and turns NaN, made here
// by infinity minus infinity, into 0.
const Case kArithmeticCases[] = {
    {"1 2 add 5 3 sub 4 6 mul", "3 2 24"},
    {"9223372036854775807 1 add", "9223372036854775808.0"},
    {"-9223372036854775808 1 sub", "-9223372036854775808.0"},
    {"4294967296 4294967296 mul", "18446744073709551616.0"},
    {"3 2.0 add", "5.0"},
    {"(a) 1 add", "", "expected a number"},
    {"1 /n mul", "", "expected a number"},
    {"4 2 div", "2.0"},
    {"1 0 div", "", "division by zero"},
    {"1 0.0 div", "", "division by zero"},
    {"1 -0.0 div", "", "division by zero"},
    {"1 (x) div", "1", "expected a number, found stringtype"},
    {"-7 2 idiv -7 2 mod 7 -2 mod", "-3 -1 1"},
    {"1 0 idiv", "", "division by zero"},
    {"1 0 mod", "", "division by zero"},
    {"7 2.0 idiv", "3"},
    {"7 2.5 idiv", "7", "expected an integer, found realtype"},
    {"-9223372036854775808 -1 idiv", "9223372036854775808.0"},
    {"-9223372036854775808 -1 mod", "0"},
    {"5 neg -5 abs 2.5 neg", "-5 5 -2.5"},
    {"-9223372036854775808 neg", "9223372036854775808.0"},
    {"-9223372036854775808 abs", "9223372036854775808.0"},
    {"0.0 neg -0.0 abs", "-0.0 0.0"},
    {"(s) neg", "", "neg needs a number"},
    {"true abs", "", "abs needs a number"},
    {"2.5 round -2.5 round 3 round", "3.0 -2.0 3"},
    {"2.7 floor -2.3 ceiling -2.7 truncate", "2.0 -2.0 -2.0"},
    {"(s) floor", "", "expected a number"},
    {"-2 sqrt 9 sqrt", "0.0 3.0"},
    {"1e400 dup sub sqrt", "0.0"},
    {"(x) sqrt", "", "expected a number, found stringtype"},
    {"90 sin 0 cos", "1.0 1.0"},
    {"0 0 atan 1 0 atan 0 -1 atan -1 0 atan", "0.0 90.0 180.0 270.0"},
    {"1.0e300 cvi -3.7 cvi 1e400 dup sub cvi -1e300 cvi", "9223372036854775807 -3 0 -9223372036854775808"},
    {"7 cvr", "7.0"},
    {"/x cvi", "", "expected a number, found nametype"},
    {"1 24 bitshift 1 sub 16 -2 bitshift 1 64 bitshift", "16777215 4 0"},
    {"2 10 exp 4 0.5 exp 0 -1 exp", "1024.0 2.0 0.0"},
    {"100 log 1 ln 0 ln", "2.0 0.0 0.0"},
    {"1 2.5 bitshift", "1", "expected an integer, found realtype"},
};
INSTANTIATE_TEST_SUITE_P(Arithmetic, StackOperators, ::testing::ValuesIn(kArithmeticCases));

// Arrays and dictionaries compare by identity: two separate [1] differ, a duplicate is equal to
// itself. Strings compare as unsigned bytes, so 0xff sorts above "a". With NaN, gt and lt give
// false but ge and le give true, the opposite of lt and gt.
const Case kLogicCases[] = {
    {"true false and true false or true true xor", "false true false"},
    {"12 10 and 12 10 or 12 10 xor", "8 14 6"},
    {"true 1 and", "", "expected booleans"},
    {"1 true or", "", "expected booleans"},
    {"5 not true not", "-6 false"},
    {"(s) not", "", "not needs a boolean"},
    {"1 1.0 eq 1 2 ne", "true true"},
    {"/abc (abc) eq", "true"},
    {"[1] [1] eq [1] dup eq", "false true"},
    {"<< >> << >> eq userdict userdict eq", "false true"},
    // The same operator is equal to itself: readers test `/exec load eq`.
    {"/add load dup eq", "true"},
    {"/add load /sub load eq", "false"},
    {"null null eq mark mark eq true true eq 1 true eq", "true true true false"},
    {"1e400 dup sub dup eq", "false"},
    {"(abc) (abd) lt (ab) (abc) lt (b) (abc) gt (ab) (ab) ge", "true true true true"},
    {"(\xff) (a) gt", "true"},
    {"(a) 1 lt", "", "expected a number"},
    {"1 2 lt 2 2 le 3 2 gt 2 3 ge", "true true true false"},
    {"1e400 dup sub 1 gt 1e400 dup sub 1 lt", "false false"},
    {"1e400 dup sub 1 ge 1e400 dup sub 1 le", "true true"},
    {"1 lt", "", "stack underflow"},
    {"true level3 false currentglobal currentpacking null", "true true false false false null"},
    {"true setoverprint 1.0 setflat false setglobal 1 setpacking 2 setstrokeadjust", ""},
    {"setflat", "", "stack underflow"},
    {"1 gcheck /n gcheck [1] gcheck (s) gcheck << >> gcheck", "true true false false false"},
    {"(s) wcheck [] rcheck", "true true"},
};
INSTANTIATE_TEST_SUITE_P(Logic, StackOperators, ::testing::ValuesIn(kLogicCases));

} // namespace
