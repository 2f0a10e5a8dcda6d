// Path construction, painting and clipping operators, and the page content they write.
#include "ps_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using ps_test::Case;
using T = tracer::postscript::PsPathElement::Type;

class PathOperators : public ::testing::TestWithParam<Case> {};

TEST_P(PathOperators, LeaveTheStackAndErrorOfTheTable)
{
    const Case& c = GetParam();
    const auto r = ps_test::run(c.program);
    EXPECT_EQ(r.error, c.error) << c.program;
    EXPECT_EQ(r.stack(), c.stack) << c.program;
}

// Operands are taken from the top, so 1 (y) moveto fails on the string and leaves the 1. Angles
// are refused for their size as well as their sweep: 1e19 minus 1 is the same double as 1e19, yet
// that arc still fails. The pathbbox case stores its points unscaled, then reads them under a
// scale of 2, so the box 1 -3 5 2 comes back halved.
const Case kPathCases[] = {
    {"1 1 lineto", "", "lineto without a current point"},
    {"1 1 2 2 3 3 curveto", "", "curveto without a current point"},
    {"1 1 rlineto", "", "no current point"},
    {"1 1 rmoveto", "", "no current point"},
    {"1 1 1 1 1 1 rcurveto", "", "no current point"},
    {"currentpoint", "", "no current point"},
    {"closepath currentpoint", "", "no current point"},
    {"0 0 moveto 0 0 scale currentpoint", "", "singular matrix"},
    {"2 2 scale 10 20 moveto currentpoint", "10.0 20.0"},
    {"0 0 moveto 5 5 lineto closepath currentpoint", "0.0 0.0"},
    {"1 2 moveto 3 4 rmoveto currentpoint", "4.0 6.0"},
    {"1 2 moveto 1 1 2 2 3 3 rcurveto currentpoint", "4.0 5.0"},
    {"1 (y) moveto", "1", "expected a number, found stringtype"},
    {"1 1 1 (x) rectfill", "1 1 1", "expected a number, found stringtype"},
    {"0 0 1 0 1e300 arc", "", "arc sweeps too far"},
    {"0 0 1 0 1e400 arc", "", "arc needs finite numbers"},
    {"0 0 1 1e19 1e19 1 sub arc", "", "arc sweeps too far"},
    {"0 0 1 0 -1e19 arcn", "", "arc sweeps too far"},
    {"0 0 1 36000 0 arc 0 0 1 0 36000 arcn", ""},
    {"20000 {clipsave} repeat", ""},
    {"20001 {clipsave} repeat", "", "too many saved clips"},
    {"fill eofill stroke clip eoclip initclip cliprestore newpath", ""},
    // arcto gives the points where its arc meets the two lines; in one line, the corner twice.
    {"10 0 10 10 2 arcto", "", "no current point"},
    {"0 0 moveto 5 0 10 0 3 arcto", "5.0 0.0 5.0 0.0"},
    {"0 0 moveto 5 0 10 (x) 3 arcto", "5 0 10", "expected a number, found stringtype"},
    // pathbbox is the box in user space, control points included.
    {"pathbbox", "", "no current point"},
    {"1 2 moveto 5 -3 lineto 2 2 scale pathbbox", "0.5 -1.5 2.5 1.0"},
    {"0 0 moveto 4 8 -2 1 3 3 curveto pathbbox", "-2.0 0.0 4.0 8.0"},
    // pathforall walks the path in user space; reversepath runs each subpath backwards, a closed one closed.
    {"1 2 moveto 3 4 lineto 5 6 7 8 9 10 curveto closepath 2 2 scale {(m)} {(l)} {(c)} {(z)} pathforall",
     "0.5 1.0 (m) 1.5 2.0 (l) 2.5 3.0 3.5 4.0 4.5 5.0 (c) (z)"},
    {"1 2 moveto 3 4 lineto {(m)} {(l)} {(c)} {(z) exit} pathforall", "1.0 2.0 (m) 3.0 4.0 (l)"},
    {"0 0 moveto 1 0 lineto 2 0 3 1 4 4 curveto closepath 9 9 moveto 8 8 lineto reversepath "
     "{(m)} {(l)} {(c)} {(z)} pathforall",
     "4.0 4.0 (m) 3.0 1.0 2.0 0.0 1.0 0.0 (c) 0.0 0.0 (l) (z) 8.0 8.0 (m) 9.0 9.0 (l)"},
    // A line after a close starts its own subpath at the closed one's start.
    {"0 0 moveto 1 0 lineto closepath 2 2 lineto reversepath {(m)} {(l)} {(c)} {(z)} pathforall",
     "1.0 0.0 (m) 0.0 0.0 (l) (z) 2.0 2.0 (m) 0.0 0.0 (l)"},
    // flattenpath leaves lines only, ending where the curve ended.
    {"0 0 moveto 0 0 0 10 10 10 curveto flattenpath {pop pop} {pop pop} {(curve)} {} pathforall currentpoint",
     "10.0 10.0"},
    {"0 0 moveto 10 0 lineto {} {} {} pathforall", "", "stack underflow"},
};
// This fixture also runs programs that succeed with an empty stack, such as painting with no path,
// so an operator that starts to push something or to fail shows up here.
INSTANTIATE_TEST_SUITE_P(Paths, PathOperators, ::testing::ValuesIn(kPathCases));

// Drops the coordinates, so that the structure of a path can be compared exactly without rounding
// errors in its points.
std::vector<T> element_types(const ps_test::Run& r)
{
    std::vector<T> types;
    for (const auto& e : r.ps->graphics.path)
        types.push_back(e.type);
    return types;
}

TEST(PathBuilding, ElementsOfEachConstruction)
{
    // An arc becomes one curve for each 90 degrees or part of it. arc turns counterclockwise, so
    // 90 to 0 runs on to 360, a sweep of 270 degrees in three curves; arcn from 0 to 90 covers the
    // same distance the other way. Equal angles still give one curve. An arc opens with a move on
    // an empty path and with a line when there is a current point. rectfill and rectclip leave the
    // path empty, whereas clip keeps it.
    const struct {
        const char* program;
        std::vector<T> types;
    } cases[] = {
        {"closepath", {}},
        {"0 0 moveto closepath closepath", {T::move, T::close, T::close}},
        {"0 0 moveto closepath 5 5 lineto", {T::move, T::close, T::line}},
        {"0 0 10 0 360 arc", {T::move, T::curve, T::curve, T::curve, T::curve}},
        {"0 0 10 0 0 arc", {T::move, T::curve}},
        {"0 0 10 90 0 arc", {T::move, T::curve, T::curve, T::curve}},
        {"0 0 10 0 90 arcn", {T::move, T::curve, T::curve, T::curve}},
        {"5 5 moveto 0 0 10 0 90 arc", {T::move, T::line, T::curve}},
        {"0 0 moveto 5 5 lineto 1 1 2 2 rectfill", {}},
        {"0 0 moveto 1 1 2 2 rectclip", {}},
        {"clippath", {T::move, T::line, T::line, T::line, T::close}},
        {"0 0 moveto 3 3 lineto clip", {T::move, T::line}},
    };
    for (const auto& c : cases) {
        const auto r = ps_test::run(c.program);
        ASSERT_EQ(r.error, "") << c.program;
        EXPECT_EQ(element_types(r), c.types) << c.program;
    }
}

TEST(PathBuilding, PointsAreMappedWhenAppended)
{
    // The points are stored in page space, so a later change of the CTM does not move them. 1 1
    // becomes 2 2, the relative 1 0 adds 2 0 to give 4 2, and 0 0 after the translation lands at 2
    // * 10 = 20 in both directions.
    const auto r = ps_test::run("2 2 scale 1 1 moveto 1 0 rlineto 10 10 translate 0 0 lineto");
    ASSERT_EQ(r.error, "");
    const auto& p = r.ps->graphics.path;
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ((std::array{p[0].x1, p[0].y1, p[1].x1, p[1].y1, p[2].x1, p[2].y1}),
              (std::array{2.0, 2.0, 4.0, 2.0, 20.0, 20.0}));
}

TEST(PathBuilding, ArcEndsOnTheCircle)
{
    // Centre 10 20 and radius 5: the arc runs from 15 20 to 10 25.
    const auto r = ps_test::run("10 20 5 0 90 arc currentpoint");
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.ps->operands.size(), 2u);
    EXPECT_NEAR(r.ps->operands[0].real, 10, 1e-9);
    EXPECT_NEAR(r.ps->operands[1].real, 25, 1e-9);
    // Element 0 is the move to the start of the arc, so the curve is element 1.
    const auto& curve = r.ps->graphics.path[1];
    // The first control point lies on the tangent at the start, k·r above it.
    EXPECT_NEAR(curve.x1, 15, 1e-9);
    // For a quarter circle the factor is 4/3 * tan(90 / 4 degrees), about 0.5523, which puts the
    // control point near y = 22.76.
    EXPECT_NEAR(curve.y1, 20 + 5 * 1.3333333333333333 * std::tan(1.5707963267948966 / 4), 1e-9);
}

// Arcs that share their angles share the work on them: an arc drawn after
// another must be exactly the arc drawn alone, whatever the first one was.
TEST(PathBuilding, AnArcAfterAnotherIsTheArcDrawnAlone)
{
    // The pairs differ in just the things that shared work could mix up: the sign of a zero angle,
    // the direction, the sweep, and the same sweep from another start.
    const char* const before[] = {"0 0 1 0 360 arc", "0 0 1 0 90 arc", "0 0 1 0 90 arcn", "0 0 1 -0.0 90 arc",
                                  "0 0 1 0 270 arc", "3 4 10 45 90 arc"};
    const char* const arcs[] = {"0 0 10 0 360 arc", "7 8 2 0 90 arc", "7 8 2 0 90 arcn", "7 8 2 0 -90 arcn",
                                "1 1 3 -0.0 90 arc", "1 1 3 10 370 arc"};
    for (const char* arc : arcs) {
        const auto alone = ps_test::run(std::string("newpath ") + arc);
        ASSERT_EQ(alone.error, "") << arc;
        for (const char* first : before) {
            // newpath removes the first arc and its current point; without it the second arc would
            // open with a line instead of a move and could not match.
            const auto after = ps_test::run(std::string(first) + " newpath " + arc);
            ASSERT_EQ(after.error, "") << first << " then " << arc;
            const auto& a = alone.ps->graphics.path;
            const auto& b = after.ps->graphics.path;
            // Must stop the test on a difference, because the loop indexes both paths by the size
            // of one.
            ASSERT_EQ(a.size(), b.size()) << first << " then " << arc;
            // Compared without a tolerance, since even a change in the last bit could alter a
            // written page.
            for (std::size_t i = 0; i < a.size(); ++i)
                EXPECT_EQ((std::array{a[i].x1, a[i].y1, a[i].x2, a[i].y2, a[i].x3, a[i].y3}),
                          (std::array{b[i].x1, b[i].y1, b[i].x2, b[i].y2, b[i].x3, b[i].y3}))
                    << first << " then " << arc << ", element " << i;
        }
    }
}

TEST(PathBuilding, ArctoRoundsTheCornerTowardsTheTurn)
{
    // A left turn and a right turn at (10, 0) with radius 2: a line to the first
    // point, then an arc ending on the second line, 2 from the corner.
    const struct {
        const char* program;
        // The four numbers arcto leaves on the stack: the point where the arc touches the first
        // line, then the one on the second. For a right angle the distance from the corner is 2 *
        // tan(45 degrees) = 2, giving 8 0 and 10 2 or 10 -2.
        std::array<double, 4> points;
    } cases[] = {
        {"0 0 moveto 10 0 10 10 2 arcto", {8, 0, 10, 2}},
        {"0 0 moveto 10 0 10 -10 2 arcto", {8, 0, 10, -2}},
    };
    for (const auto& c : cases) {
        const auto r = ps_test::run(c.program);
        ASSERT_EQ(r.error, "") << c.program;
        ASSERT_EQ(r.ps->operands.size(), 4u) << c.program;
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(r.ps->operands[i].as_double(), c.points[i], 1e-9) << c.program << " " << i;
        const auto& path = r.ps->graphics.path;
        const auto types = element_types(r);
        // Guards the begin() + 3 below, which would run past the end of a shorter list.
        ASSERT_GE(types.size(), 3u) << c.program;
        EXPECT_EQ((std::vector<T>(types.begin(), types.begin() + 3)), (std::vector<T>{T::move, T::line, T::curve}));
        // The number of curves is left open; only the first three elements and the kind of the
        // last are fixed.
        EXPECT_EQ(types.back(), T::curve);
        EXPECT_NEAR(path[1].x1, 8, 1e-9);
        EXPECT_NEAR(path[path.size() - 1].x3, c.points[2], 1e-9);
        EXPECT_NEAR(path[path.size() - 1].y3, c.points[3], 1e-9);
        // The arc bulges towards the corner: it leaves along the first line.
        EXPECT_GT(path[2].x1, 8);
        EXPECT_NEAR(path[2].y1, 0, 1e-9);
    }
}

TEST(PathBuilding, ClippathGivesThePageRectangle)
{
    auto r = ps_test::run("");
    // The rectangle is set after an empty run, because the run is what creates the interpreter.
    // The values are two opposite corners, not a corner with a width and height: element 2 of the
    // path must be 30 40.
    r.ps->page_rect = {1, 2, 30, 40};
    *r.program = "clippath";
    r.ps->program = *r.program;
    // The same interpreter runs again, and since its first program was empty it has no reading
    // position to put back.
    ASSERT_TRUE(r.ps->run());
    const auto& p = r.ps->graphics.path;
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ((std::array{p[0].x1, p[0].y1, p[2].x1, p[2].y1}), (std::array{1.0, 2.0, 30.0, 40.0}));
}

// The exact text a program adds to the page, and how many paintings are counted for it. Painting
// with nothing to draw counts as none.
struct ContentCase {
    const char* program;
    const char* content;
    int paintings;
};

void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.program; }

class PageContent : public ::testing::TestWithParam<ContentCase> {};

TEST_P(PageContent, PaintingWritesTheseOperators)
{
    const auto r = ps_test::run(GetParam().program);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.ps->page_content, GetParam().content);
    // The cast keeps both sides unsigned; the table itself holds plain ints.
    EXPECT_EQ(r.ps->paintings, static_cast<std::uint64_t>(GetParam().paintings));
    // Painting uses up the path, even when a singular CTM means nothing is drawn. The exception is
    // a program that ends in clip, which leaves the path in place.
    EXPECT_TRUE(r.ps->graphics.path.empty() || std::string_view(GetParam().program).ends_with("clip"));
}

// Fills write their points already mapped to the page. A stroke writes the CTM as cm and its
// points mapped back through it, so that the pen is scaled with it; this is why a zero scale draws
// nothing. The miter limit is raised to 1 only here, so a stored 0.5 comes out as 1 M. A clip is
// written when something is painted under it, which is why clip alone gives no text, and the
// content can end with the q of its clip still open.
const ContentCase kContentCases[] = {
    {"fill stroke", "", 0},
    {"0 0 moveto 10 0 lineto 10 10 lineto closepath fill", "0 g\n0 0 m\n10 0 l\n10 10 l\nh\nf\n", 1},
    {"0.5 setgray 0 0 moveto 1 1 lineto eofill", "0.5 g\n0 0 m\n1 1 l\nf*\n", 1},
    {"1 0 0 setrgbcolor 0 0 moveto 1 1 2 2 3 3 curveto fill", "1 0 0 rg\n0 0 m\n1 1 2 2 3 3 c\nf\n", 1},
    {"0 0 0 1 setcmykcolor 0 0 1 1 rectfill", "0 0 0 1 k\n0 0 m\n1 0 l\n1 1 l\n0 1 l\nh\nf\n", 1},
    {"0 0 moveto 10 10 lineto stroke",
     "q\n1 0 0 1 0 0 cm\n1 w 0 J 0 j 10 M\n[] 0 d\n0 G\n0 0 m\n10 10 l\nS\nQ\n", 1},
    {"2 2 scale 0.25 setlinewidth 1 setlinecap 2 setlinejoin 0.5 setmiterlimit [1 2] 0.5 setdash "
     "0 0 moveto 5 5 lineto stroke",
     "q\n2 0 0 2 0 0 cm\n0.25 w 1 J 2 j 1 M\n[1 2] 0.5 d\n0 G\n0 0 m\n5 5 l\nS\nQ\n", 1},
    {"0 0 scale 0 0 moveto 1 1 lineto stroke", "", 0},
    {"0 0 10 10 rectclip 0 0 5 5 rectfill",
     "q\n0 0 m\n10 0 l\n10 10 l\n0 10 l\nh\nW n\n0 g\n0 0 m\n5 0 l\n5 5 l\n0 5 l\nh\nf\n", 1},
    {"0 0 moveto 4 0 lineto 0 4 lineto eoclip newpath 0 0 1 1 rectfill",
     "q\n0 0 m\n4 0 l\n0 4 l\nW* n\n0 g\n0 0 m\n1 0 l\n1 1 l\n0 1 l\nh\nf\n", 1},
    {"gsave 0 0 9 9 rectclip 0 0 1 1 rectfill grestore 0 0 2 2 rectfill",
     "q\n0 0 m\n9 0 l\n9 9 l\n0 9 l\nh\nW n\n0 g\n0 0 m\n1 0 l\n1 1 l\n0 1 l\nh\nf\n"
     "Q\n0 g\n0 0 m\n2 0 l\n2 2 l\n0 2 l\nh\nf\n", 2},
    {"0 0 9 9 rectclip clipsave initclip 0 0 1 1 rectfill cliprestore 0 0 1 1 rectfill",
     "0 g\n0 0 m\n1 0 l\n1 1 l\n0 1 l\nh\nf\nq\n0 0 m\n9 0 l\n9 9 l\n0 9 l\nh\nW n\n"
     "0 g\n0 0 m\n1 0 l\n1 1 l\n0 1 l\nh\nf\n", 2},
    {"0 0 moveto 1 1 lineto clip", "", 0},
    // rectstroke strokes the rectangle; its matrix shapes the line, not the rectangle.
    {"0 0 2 3 rectstroke", "q\n1 0 0 1 0 0 cm\n1 w 0 J 0 j 10 M\n[] 0 d\n0 G\n0 0 m\n2 0 l\n2 3 l\n0 3 l\nh\nS\nQ\n", 1},
    {"0 0 2 3 [2 0 0 1 0 0] rectstroke",
     "q\n2 0 0 1 0 0 cm\n1 w 0 J 0 j 10 M\n[] 0 d\n0 G\n0 0 m\n1 0 l\n1 3 l\n0 3 l\nh\nS\nQ\n", 1},
    {"0.000001 0.3333333333 moveto -0.0000001 1e7 lineto fill", "0 g\n0.000001 0.333333 m\n0 10000000 l\nf\n", 1},
};
INSTANTIATE_TEST_SUITE_P(Painting, PageContent, ::testing::ValuesIn(kContentCases));

TEST(PageContentErrors, CoordinatesThatAreNotFiniteAreRefusedAndNothingIsWritten)
{
    for (const char* program : {"1e400 0 moveto 1 1 lineto fill", "0 0 moveto 1e400 0 lineto stroke"}) {
        // Reading 1e400 and moving there raise no error; the coordinate is refused when the path
        // is painted.
        const auto r = ps_test::run(program);
        EXPECT_EQ(r.error, "the drawing has a coordinate that isn't a finite number") << program;
        EXPECT_EQ(r.ps->page_content, "") << program;
        EXPECT_EQ(r.ps->paintings, 0u) << program;
        // A refused painting keeps its path, unlike one that succeeds.
        EXPECT_FALSE(r.ps->graphics.path.empty()) << program;
    }
}

TEST(PageContentErrors, ALineStyleThatIsNotFiniteIsRefusedAndNothingIsWritten)
{
    // An infinity can arrive in two ways: from a literal too large for a double, or from
    // arithmetic that overflows, as 1e300 * 1e300 does. The setters accept both, and the error
    // comes from the stroke. Each message names the setting at fault.
    const struct {
        const char* style;
        const char* error;
    } cases[] = {
        {"1e400 setlinewidth", "the drawing has a line width that isn't a finite number"},
        {"1e300 1e300 mul setlinewidth", "the drawing has a line width that isn't a finite number"},
        {"1e300 1e300 mul neg setlinewidth", "the drawing has a line width that isn't a finite number"},
        {"1e300 1e300 mul setmiterlimit", "the drawing has a miter limit that isn't a finite number"},
        {"[1e300 1e300 mul 2] 0 setdash", "the drawing has a dash that isn't a finite number"},
        {"[4 2] 1e400 setdash", "the drawing has a dash that isn't a finite number"},
    };
    // rectstroke must make the same check as stroke, and setting another, valid line parameter in
    // between must not hide the bad one.
    for (const auto& c : cases)
        for (const char* paint : {"stroke", "0 0 4 4 rectstroke", "2 setlinejoin stroke"}) {
            const std::string program = std::string(c.style) + " 0 0 moveto 10 10 lineto " + paint;
            const auto r = ps_test::run(program);
            EXPECT_EQ(r.error, c.error) << program;
            // The check has to come before the first operator is written, or half a stroke would
            // be left in the content.
            EXPECT_EQ(r.ps->page_content, "") << program;
            EXPECT_EQ(r.ps->paintings, 0u) << program;
        }
    // Set and put back before anything is drawn, it draws as the line it became.
    const auto r = ps_test::run("gsave 1e400 setlinewidth grestore 0 0 moveto 10 10 lineto stroke");
    // The bad width was replaced by the grestore, so only the values in force at the stroke may be
    // checked.
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.ps->paintings, 1u);
}

TEST(PageContentErrors, ClipListStopsGrowingAtItsLimit)
{
    // Clips past the limit are dropped without an error, unlike clipsave, which fails on its
    // 20,001st call. The path survives each clip, so all 20,005 rounds have one to work with.
    const auto r = ps_test::run("0 0 moveto 1 1 lineto 20005 { clip } repeat");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.ps->graphics.clips.size(), 20000u);
}

} // namespace
