// Control and type operators: conditionals, loops and their bounds, stopped, forall,
// and the type and flag operators.
#include "ps_test_support.h"

#include <gtest/gtest.h>

namespace {

using ps_test::Case;

// Runs small PostScript programs and compares two results with expected text: the operand stack at
// the end and the error message. One parameterized test body serves all the tables; a row holds a
// program, the stack it must leave and, when the run is to fail, the message as a third string. A
// failing row therefore also pins down which operands were already popped when the operator gave
// up. Two plain tests at the end check the bound of a long loop and how exit passes through
// stopped.
class ControlOperators : public ::testing::TestWithParam<Case> {};

TEST_P(ControlOperators, LeaveTheStackAndErrorOfTheTable)
{
    const Case& c = GetParam();
    const auto r = ps_test::run(c.program);
    // EXPECT rather than ASSERT lets one row report a wrong error and a wrong stack together; the
    // streamed program tells which row failed.
    EXPECT_EQ(r.error, c.error) << c.program;
    EXPECT_EQ(r.stack(), c.stack) << c.program;
}

// Operands are checked from the top down, and the one that fails is popped too. In "true 1 {2}
// ifelse" the procedure {2} is taken, then 1 is refused, so only true is left. A literal array is
// not a procedure here: if refuses [1], and exec just pushes it back, while cvx makes it run.
const Case kConditionalCases[] = {
    {"true {1} if false {2} if", "1"},
    {"1 {1} if", "", "expected a boolean, found integertype"},
    {"true 1 if", "true", "expected a procedure, found integertype"},
    {"true [1] if", "true", "expected a procedure, found arraytype"},
    {"true {1} {2} ifelse false {1} {2} ifelse", "1 2"},
    {"true 1 {2} ifelse", "true", "expected a procedure, found integertype"},
    {"(x) exec /y exec {3} exec 4 exec", "(x) /y 3 4"},
    {"/add load 1 2 3 -1 roll exec", "3"},
    {"[1 2 /add load] cvx exec {3 4 //mul} exec [5 /neg load] exec", "3 12 [5 --neg--]"},
    {"exec", "", "stack underflow"},
};
// The prefix becomes part of the test name, followed by the row's position in the table, so a row
// inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Conditionals, ControlOperators, ::testing::ValuesIn(kConditionalCases));

// A real with a whole value counts as an integer, so 2.0 repeats twice and 2.5 is refused. With an
// integer start, the step 2.0 still gives integers, 1 3 5, whereas the start 1.0 makes every
// counter real. The row 0 0.1 0.3 stops at 0.2 because three steps of 0.1 in double arithmetic
// give 0.30000000000000004, just past the limit.
const Case kLoopCases[] = {
    {"0 {1} repeat -5 {1} repeat", ""},
    {"3 {1} repeat", "1 1 1"},
    {"5 {1 exit} repeat", "1"},
    {"2.0 {1} repeat", "1 1"},
    {"2.5 {1} repeat", "", "expected an integer, found realtype"},
    {"1 1 3 {} for", "1 2 3"},
    {"1 2.0 5 {} for", "1 3 5"},
    {"1.0 1 3 {} for", "1.0 2.0 3.0"},
    {"3 -1 1 {} for", "3 2 1"},
    {"1 1 0 {} for", ""},
    {"0 0.1 0.3 {} for", "0.0 0.1 0.2"},
    {"1 1 5 {dup 3 eq {exit} if} for", "1 2 3"},
    {"0 0 1 {} for", "", "for with zero increment"},
    {"(s) 1 2 {} for", "", "for needs numbers"},
    {"1 (i) 2 {} for", "1", "expected a number, found stringtype"},
    {"1 1 2 3 for", "1 1 2", "expected a procedure, found integertype"},
    {"0 {1 add dup 4 eq {exit} if} loop", "4"},
    {"{} loop", "", "loop too long"},
    {"10000000 {} repeat", ""},
    {"10000001 {} repeat", "", "loop too long"},
};
INSTANTIATE_TEST_SUITE_P(Loops, ControlOperators, ::testing::ValuesIn(kLoopCases));

// When stopped catches a stop or an error, it cuts the stack back to its height on entry and then
// pushes true. With 1 2 below, the 3 and 4 pushed inside are dropped, giving 1 2 true. Operands
// popped from below that height are not restored, so {pop pop stop} leaves true alone.
const Case kStoppedCases[] = {
    {"{1 stop 2} stopped", "true"},
    {"{1} stopped", "1 false"},
    {"{nosuchname} stopped", "true"},
    {"1 2 {3 4 (x) add} stopped", "1 2 true"},
    {"1 2 {pop pop stop} stopped", "true"},
    {"{ {exit} stopped 5 } loop", ""},
    {"/x stopped", "/x false"},
    {"stopped", "", "stack underflow"},
    {"exit", "", "the drawing stopped unexpectedly"},
    {"{stop} exec", "", "the drawing stopped unexpectedly"},
    {"nosuchname", "", "unsupported PostScript 'nosuchname'"},
    // After many caught errors, the one that ends the run still has its own text.
    {"1 1 41 {pop {nosuchname} stopped pop {(x) 1 add} stopped pop} for lastname", "",
     "unsupported PostScript 'lastname'"},
};
INSTANTIATE_TEST_SUITE_P(Stopped, ControlOperators, ::testing::ValuesIn(kStoppedCases));

// A dictionary is visited in key order, not in the order written: /b /a /ab comes out as /a /ab
// /b. An array is visited as it stood at the start: the first run puts 99 at index 1, yet the
// second run still gets 2, and the change shows only in the array afterwards.
const Case kForallCases[] = {
    {"(AB) {} forall", "65 66"},
    {"<< /b 2 /a 1 /ab 3 >> {} forall", "/a 1 /ab 3 /b 2"},
    {"[1 2 3] {dup 2 eq {exit} if} forall", "1 2"},
    {"{1 /n} {} forall", "1 /n"},
    {"/a [1 2] def a {a 1 99 put} forall a", "1 2 [1 99]"},
    {"/F findfont {pop pop} forall", ""},
    {"5 {} forall", "", "forall needs a collection"},
    {"[1] 2 forall", "[1]", "expected a procedure, found integertype"},
};
INSTANTIATE_TEST_SUITE_P(Forall, ControlOperators, ::testing::ValuesIn(kForallCases));

// A byte that is not valid UTF-8 becomes the replacement character in a name, which takes three
// bytes, hence the length 3 for one byte. The access operators and bind accept an empty stack
// without error.
const Case kTypeCases[] = {
    {"1 type 1.0 type (s) type [] type {} type << >> type /n type", "integertype realtype stringtype "
                                                                       "arraytype arraytype dicttype nametype"},
    {"true type null type mark type /add load type save type /F findfont type",
     "booleantype nulltype marktype operatortype savetype fonttype"},
    {"/x cvx xcheck {1} cvlit xcheck /add load xcheck (s) cvx xcheck /x xcheck", "true false true true false"},
    {"(s) cvx", "(s)"},
    {"[1] cvx", "{1}"},
    {"(abc) cvn /x cvx cvn", "/abc x"},
    {"(\xff) cvn length", "3"},
    {"5 cvn", "", "cvn needs a string"},
    {"bind readonly executeonly noaccess", ""},
    {"{1} bind readonly", "{1}"},
    {"type", "", "stack underflow"},
};
INSTANTIATE_TEST_SUITE_P(Types, ControlOperators, ::testing::ValuesIn(kTypeCases));

// A string made executable is scanned and run where it is executed.
const Case kExecutableStringCases[] = {
    {"(7) cvx exec 1 add", "8"},
    {"version cvx exec", "3010"},
    {"(1 {2 3} /n) cvx exec", "1 {2 3} /n"},
    {"/p (3 4 mul) cvx def p", "12"},
    {"[(6) cvx] cvx exec", "6"},
    {"{(2 2 add) cvx exec} stopped", "4 false"},
    {"(5) cvx cvlit exec", "(5)"},
    {"(1 add) cvx exec", "", "stack underflow"},
    {"(nosuch) cvx exec", "", "unsupported PostScript 'nosuch'"},
    {"/s (s) cvx def s", "", "procedures nest too deeply"},
};
// In the last row above, the string scans to the name s, whose value is that same string, so each
// run starts another inside it until the nesting limit ends it.
INSTANTIATE_TEST_SUITE_P(ExecutableStrings, ControlOperators, ::testing::ValuesIn(kExecutableStringCases));

// Runs of `for` are counted: exactly ten million complete, one more fails after it.
TEST(ControlOperatorBounds, ForStopsAfterTenMillionRuns)
{
    // The body pops its counter, so the stack stays flat over all the runs and only the count of
    // runs can end the loop.
    EXPECT_EQ(ps_test::run("1 1 10000000 {pop} for").error, "");
    const auto r = ps_test::run("1 1 10000001 {pop} for");
    EXPECT_EQ(r.error, "loop too long");
    // The counter of the refused run must not be left behind either.
    EXPECT_EQ(r.stack(), "");
}

// stopped lets exit through, so the loop around it ends.
TEST(ControlOperatorBounds, ExitInsideStoppedInsideLoopEndsTheLoop)
{
    // The counter climbs from 0 to 3, then exit leaves both stopped and the loop. If stopped
    // caught it, a boolean would lie above the 3 and the loop would go on.
    const auto r = ps_test::run("0 { 1 add dup 3 eq { {exit} stopped } if } loop");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.stack(), "3");
}

} // namespace
