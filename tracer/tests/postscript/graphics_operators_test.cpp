// Graphics state and matrix operators.
#include "ps_test_support.h"

#include <gtest/gtest.h>

namespace {

using ps_test::Case;
using Matrix = std::array<double, 6>;

// Each parameter is a PostScript program with the stack text and the error it must end with; a
// case that lists no error expects the run to succeed. Three tables feed this fixture, so a change
// to the test body affects all of them.
class GraphicsOperators : public ::testing::TestWithParam<Case> {};

// The stack is checked after failing programs too, which pins what an operator has taken before it
// gives up: 1 (x) matrix translate loses the matrix and the string but leaves the 1.
TEST_P(GraphicsOperators, LeaveTheStackAndErrorOfTheTable)
{
    const Case& c = GetParam();
    const auto r = ps_test::run(c.program);
    EXPECT_EQ(r.error, c.error) << c.program;
    EXPECT_EQ(r.stack(), c.stack) << c.program;
}

// A zero scale is accepted and still maps forwards (0 * 1 + 2 = 2); only mapping back through it
// is an error. For 2 2 scale 1 1 translate 4 6 itransform the point returns as 4 / 2 - 1 = 1 and 6
// / 2 - 1 = 2. Two calls of matrix must give separate arrays, so the put into m1 must not show in
// m2.
const Case kMatrixCases[] = {
    {"matrix", "[1.0 0.0 0.0 1.0 0.0 0.0]"},
    {"/m1 matrix def /m2 matrix def m1 0 5 put m2 0 get", "1.0"},
    {"/a 2 array def a currentmatrix pop a", "[1.0 0.0 0.0 1.0 0.0 0.0]"},
    {"2 currentmatrix", "", "currentmatrix needs an array"},
    {"2 3 translate 10 20 transform", "12.0 23.0"},
    {"2 3 scale 1 1 dtransform", "2.0 3.0"},
    {"2 2 scale 1 1 translate 4 6 itransform", "1.0 2.0"},
    {"2 3 translate 0 0 scale 1 1 transform", "2.0 3.0"},
    {"0 0 scale 1 1 itransform", "", "singular matrix"},
    {"[1 2 3 4 5] setmatrix", "", "a matrix needs 6 numbers"},
    {"[1 0 0 1 0 /x] concat", "", "a matrix needs 6 numbers"},
    {"/m setmatrix", "", "expected a matrix, found nametype"},
    {"1 (x) matrix translate", "1", "expected a number, found stringtype"},
    {"1 2 [1 2] scale", "", "a matrix needs 6 numbers"},
    {"1.5 setlinecap", "", "expected an integer, found realtype"},
    {"(w) setlinewidth", "", "expected a number, found stringtype"},
    {"3 1 setdash", "", "setdash needs an array"},
    {"grestore grestore", ""},
};
INSTANTIATE_TEST_SUITE_P(Matrices, GraphicsOperators, ::testing::ValuesIn(kMatrixCases));

// A trailing matrix operand: the matrix is filled or mapped through, and the CTM
// stays as it was (the last operator of each case reads the CTM).
const Case kMatrixFormCases[] = {
    {"1 2 matrix translate 1 1 transform", "[1.0 0.0 0.0 1.0 1.0 2.0] 1.0 1.0"},
    {"2 3 matrix scale 1 1 transform", "[2.0 0.0 0.0 3.0 0.0 0.0] 1.0 1.0"},
    {"1 0 90 matrix rotate dtransform round exch round exch 1 0 dtransform", "0.0 1.0 1.0 0.0"},
    {"1 2 [2 0 0 2 10 20] transform", "12.0 24.0"},
    {"12 24 [2 0 0 2 10 20] itransform", "1.0 2.0"},
    {"1 2 [2 0 0 2 10 20] dtransform", "2.0 4.0"},
    {"2 4 [2 0 0 2 10 20] idtransform", "1.0 2.0"},
    {"2 2 scale 5 5 translate 2 4 idtransform", "1.0 2.0"},
    {"1 1 [0 0 0 0 3 4] idtransform", "", "singular matrix"},
    {"1 2 [1 2] translate", "", "a matrix needs 6 numbers"},
    {"[2 0 0 2 0 0] [1 0 0 1 5 5] matrix concatmatrix", "[2.0 0.0 0.0 2.0 5.0 5.0]"},
    {"[2 0 0 4 10 20] matrix invertmatrix", "[0.5 -0.0 -0.0 0.25 -5.0 -5.0]"},
    {"[0 0 0 0 1 1] matrix invertmatrix", "", "singular matrix"},
    {"[1 2 3 4 5 6] identmatrix", "[1.0 0.0 0.0 1.0 0.0 0.0]"},
};
// Stacks are compared as text, so the sign of a zero counts: the inverse of [2 0 0 4 10 20] prints
// -0.0 off the diagonal. In concatmatrix the first operand acts first, which leaves the offset at
// 5 5; the other order would double it to 10 10.
INSTANTIATE_TEST_SUITE_P(MatrixForms, GraphicsOperators, ::testing::ValuesIn(kMatrixFormCases));

// Graphics-state objects hold a copy of the state they were made or filled from.
const Case kGstateCases[] = {
    {"gstate 5 5 translate setgstate 0 0 transform", "0.0 0.0"},
    {"gstate 7 7 translate currentgstate -7 -7 translate setgstate 0 0 transform", "7.0 7.0"},
    {"1 setgstate", "", "expected a graphics state, found integertype"},
    {"<< >> setgstate", "", "expected a graphics state, found dicttype"},
    {"3 setlinewidth 1 setlinecap 2 setlinejoin 4 setmiterlimit [2 1] 0.5 setdash "
     "currentlinewidth currentlinecap currentlinejoin currentmiterlimit currentdash",
     "3.0 1 2 4.0 [2.0 1.0] 0.5"},
    {"gsave 5 setlinewidth grestore currentlinewidth currentdash", "1.0 [] 0.0"},
};
// In the second case the CTM is back at the origin when setgstate runs, so 7 7 can only come from
// the copy that currentgstate stored in the object.
INSTANTIATE_TEST_SUITE_P(GraphicsStateObjects, GraphicsOperators, ::testing::ValuesIn(kGstateCases));

// Compares with a tolerance because the sine and cosine of 90 degrees, worked out in radians, need
// not come out as exactly 1 and 0.
void expect_matrix(const Matrix& actual, const Matrix& expected)
{
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-12) << "element " << i;
}

TEST(GraphicsState, LineParametersAreClampedOrKept)
{
    // Caps and joins are pulled into 0 to 2 (5 becomes 2, -1 becomes 0), while a negative width
    // and a miter limit below 1 are stored as given. Columns that a program does not set hold the
    // defaults, such as width 1 and miter limit 10.
    const struct {
        const char* program;
        int cap, join;
        double width, miter;
    } cases[] = {
        {"5 setlinecap -1 setlinejoin", 2, 0, 1, 10},
        {"1.0 setlinecap 2 setlinejoin -3 setlinewidth 0.5 setmiterlimit", 1, 2, -3, 0.5},
    };
    for (const auto& c : cases) {
        const auto r = ps_test::run(c.program);
        ASSERT_EQ(r.error, "") << c.program;
        EXPECT_EQ(r.ps->graphics.line_cap, c.cap) << c.program;
        EXPECT_EQ(r.ps->graphics.line_join, c.join) << c.program;
        EXPECT_EQ(r.ps->graphics.line_width, c.width) << c.program;
        EXPECT_EQ(r.ps->graphics.miter_limit, c.miter) << c.program;
    }
}

TEST(GraphicsState, SetdashConvertsEveryElement)
{
    // An element that is no number becomes 0.0 instead of ending the run, and the integers become
    // reals.
    const auto r = ps_test::run("[3 /x 2.5] 1 setdash");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.ps->graphics.dash, (std::vector<double>{3.0, 0.0, 2.5}));
    EXPECT_EQ(r.ps->graphics.dash_phase, 1.0);
}

TEST(GraphicsState, MatrixOperatorsComposeInPostScriptOrder)
{
    expect_matrix(ps_test::run("90 rotate").ps->graphics.ctm, {0, 1, -1, 0, 0, 0});
    // The newest matrix acts on a point first, so the concat doubles the linear part and leaves
    // the offset at 2 3. In the next line the translation passes through the earlier scale: 10 * 2
    // = 20 and 20 * 3 = 60.
    expect_matrix(ps_test::run("2 3 translate [2 0 0 2 0 0] concat").ps->graphics.ctm, {2, 0, 0, 2, 2, 3});
    expect_matrix(ps_test::run("2 3 scale 10 20 translate").ps->graphics.ctm, {2, 0, 0, 3, 20, 60});
    // setmatrix replaces the CTM outright, so nothing of the 5 5 translation may remain.
    expect_matrix(ps_test::run("5 5 translate [1 2 3 4 5 6] setmatrix").ps->graphics.ctm, {1, 2, 3, 4, 5, 6});
}

TEST(GraphicsState, CurrentmatrixFillsTheSharedArray)
{
    // Both names refer to one array, so the result must show through b as well. The array starts
    // with two elements and has to grow to six in place.
    const auto r = ps_test::run("/a [0 0] def /b a def 3 4 translate a currentmatrix pop b");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.stack(), "[1.0 0.0 0.0 1.0 3.0 4.0]");
}

TEST(GraphicsState, GsaveKeepsTheWholeStateAndGrestoreBringsItBack)
{
    const auto r = ps_test::run("0 0 moveto 3 setlinewidth gsave 5 5 lineto 9 setlinewidth 2 2 scale 1 setgray grestore");
    ASSERT_EQ(r.error, "");
    // Only the moveto from before the gsave is left; the lineto made inside it goes with the inner
    // state.
    EXPECT_EQ(r.ps->graphics.path.size(), 1u);
    EXPECT_EQ(r.ps->graphics.line_width, 3);
    expect_matrix(r.ps->graphics.ctm, {1, 0, 0, 1, 0, 0});
    EXPECT_EQ(r.ps->graphics.fill_colour.values[0], 0);
    // The grestore must also take its entry off the stack, or a later one would bring the same
    // state back again.
    EXPECT_TRUE(r.ps->graphics_stack.empty());
}

} // namespace
