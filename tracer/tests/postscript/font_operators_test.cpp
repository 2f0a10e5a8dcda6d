// Font and text operators: font records, encodings, embedded font programs and
// text drawn with installed fonts.
#include "ps_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace tracer::postscript;
using ps_test::Case;

std::array<double, 6> top_font_matrix(const ps_test::Run& r)
{
    const PsValue v = r.ps->operands.back();
    EXPECT_EQ(v.kind, PsKind::font);
    return r.ps->arena.font(v.handle).matrix;
}

void expect_matrix(const std::array<double, 6>& got, const std::array<double, 6>& want)
{
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-12) << "entry " << i;
}

PsPoint current(const ps_test::Run& r)
{
    const auto p = current_point(*r.ps);
    EXPECT_TRUE(p.has_value());
    return p.value_or(PsPoint{});
}

class FontOperators : public ::testing::TestWithParam<Case> {};

TEST_P(FontOperators, LeaveTheStackAndErrorOfTheTable)
{
    const Case& c = GetParam();
    const auto r = ps_test::run(c.program);
    EXPECT_EQ(r.error, c.error) << c.program;
    EXPECT_EQ(r.stack(), c.stack) << c.program;
}

const Case kFontCases[] = {
    {"StandardEncoding dup 65 get exch dup 32 get exch dup 200 get exch 31 get", "/A /space /uni00C8 /.notdef"},
    {"ISOLatin1Encoding dup length exch dup 33 get exch dup 233 get exch 160 get", "256 /uni0021 /uni00E9 /.notdef"},
    {"/Nothing undefinefont 1", "1"},
    {"[] undefinefont", "", "bad font name"},
    {"/F 1 dict definefont pop /F undefinefont FontDirectory /F known", "false"},
    {"/Helvetica (12) selectfont", "/Helvetica", "selectfont needs a size"},
    {"/Helvetica [12 0 0 12 0] selectfont", "/Helvetica", "a matrix needs 6 numbers"},
    {"selectfont", "", "stack underflow"},
    {"/Helvetica findfont [1 0 0 1] makefont", "font", "a matrix needs 6 numbers"},
    {"5 12 scalefont", "", "expected a font, found integertype"},
    {"/Helvetica findfont () scalefont", "font", "expected a number, found stringtype"},
    {"5 setfont", "", "expected a font, found integertype"},
    {"(a) show", "", "text without a font"},
    {"/Helvetica 10 selectfont (a) show", "", "text without a current point"},
    {"/Helvetica 10 selectfont 0 0 moveto 5 show 1", "", "show needs a string"},
    {"/Helvetica 10 selectfont 0 0 moveto 5 [1] xshow", "", "xshow needs a string"},
    {"/Helvetica 10 selectfont 0 0 moveto (a) 5 xyshow", "(a)", "expected an array of numbers"},
    {"/Helvetica 10 selectfont 0 0 moveto (a) [1] xyshow (b) 5 xyshow", "(b)", "expected an array of numbers"},
    {"/Helvetica 10 selectfont 0 0 moveto (a) 1 charpath", "(a)", "expected a boolean, found integertype"},
    {"/Helvetica 10 selectfont 0 0 moveto 1 true charpath", "", "charpath needs a string"},
    {"currentfile eexec junk 42 cleartomar", "", ""},
    {"1 currentfile eexec \x80\x81 junk cleartomark 42", "1 42"},
};
INSTANTIATE_TEST_SUITE_P(Fonts, FontOperators, ::testing::ValuesIn(kFontCases));

TEST(Fonts, CurrentFontBeforeAnyIsCourierOfSizeOne)
{
    const auto r = ps_test::run("currentfont");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.ps->arena.font(r.ps->operands.back().handle).name, "Courier");
    expect_matrix(top_font_matrix(r), {0.001, 0, 0, 0.001, 0, 0});
}

TEST(Fonts, ScaleMakeAndSelectMakeNewFonts)
{
    const auto twice = ps_test::run("/Helvetica findfont dup 12 scalefont 2 scalefont");
    ASSERT_EQ(twice.error, "");
    expect_matrix(top_font_matrix(twice), {0.024, 0, 0, 0.024, 0, 0});
    // The font it came from is unchanged.
    expect_matrix(twice.ps->arena.font(twice.ps->operands.front().handle).matrix, {0.001, 0, 0, 0.001, 0, 0});

    const auto made = ps_test::run("/Helvetica findfont [10 0 2 10 5 6] makefont");
    ASSERT_EQ(made.error, "");
    expect_matrix(top_font_matrix(made), {0.01, 0, 0.002, 0.01, 5, 6});

    const auto selected = ps_test::run("/Times-Roman [0 8 -8 0 0 0] selectfont currentfont");
    ASSERT_EQ(selected.error, "");
    EXPECT_EQ(selected.ps->arena.font(selected.ps->operands.back().handle).name, "Times-Roman");
    expect_matrix(top_font_matrix(selected), {0, 0.008, -0.008, 0, 0, 0});
}

TEST(Fonts, EmbeddedFontProgramIsDefinedUnderItsNameAndSkipped)
{
    const std::string program = "%!PS-AdobeFont-1.0: Helvetica-Custom\n"
                                "12 dict begin /FontName /Helvetica-Custom def /FontType 1 def\n"
                                "/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n"
                                "currentdict end currentfile eexec\n"
                                "\xd9\xd6\x6f\x63\x3b\x84\x6a\x98\x9b\x99\x97\x4b\x7b\x3b\x45\x8a % ) { [ show\n" +
                                std::string(8, '0' ) + "\n" + std::string(64, '0') + "\ncleartomark\n"
                                "/Helvetica-Custom findfont 10 scalefont setfont 5 5 moveto (A) show\n";
    const auto r = ps_test::run(program);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.stack(), "");
    EXPECT_EQ(r.ps->dictionary_stack.size(), 2u);
    EXPECT_TRUE(r.ps->embedded_fonts.contains("Helvetica-Custom"));
    ASSERT_TRUE(r.ps->font_directory.contains("Helvetica-Custom"));
    EXPECT_EQ(r.ps->paintings, 1u);
    // Drawn with an installed font chosen from the name, and the stand-in reported.
    EXPECT_TRUE(r.ps->font_replacements.contains("Helvetica-Custom"));
}

TEST(Text, ShowFillsTheGlyphsAndMovesTheCurrentPoint)
{
    const auto r = ps_test::run("/Helvetica 10 selectfont 20 30 moveto 1 0 0 setrgbcolor (AA) show");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.ps->paintings, 1u);
    EXPECT_NE(r.ps->page_content.find("1 0 0 rg\n"), std::string::npos);
    EXPECT_NE(r.ps->page_content.find("f\n"), std::string::npos);
    const PsPoint p = current(r);
    EXPECT_NEAR(p.x, 20 + 2 * 6.67, 0.02); // two advances of A at 10 points
    EXPECT_NEAR(p.y, 30, 1e-9);
    EXPECT_EQ(r.ps->font_replacements.at("Helvetica"), "NimbusSans-Regular");
    EXPECT_EQ(r.ps->missing_glyphs, 0u);
}

TEST(Text, StandardFontNamesFindTheirInstalledStandIns)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Helvetica", "NimbusSans-Regular"},
        {"Helvetica-BoldOblique", "NimbusSans-BoldItalic"},
        {"Helvetica-Narrow-Bold", "NimbusSansNarrow-Bold"},
        {"Times-Roman", "NimbusRoman-Regular"},
        {"Courier-Oblique", "NimbusMonoPS-Italic"},
        {"NewCenturySchlbk-BoldItalic", "C059-BdIta"},
        {"Bookman-Demi", "URWBookman-Demi"},
        {"AvantGarde-Book", "URWGothic-Book"},
        {"Palatino-Roman", "P052-Roman"},
        {"ZapfChancery-MediumItalic", "Z003-MediumItalic"},
    };
    for (const auto& [name, installed] : cases) {
        const auto r = ps_test::run("/" + std::string(name) + " 10 selectfont 0 0 moveto (a) show");
        ASSERT_EQ(r.error, "") << name;
        ASSERT_TRUE(r.ps->font_replacements.contains(name)) << name;
        EXPECT_EQ(r.ps->font_replacements.at(name), installed) << name;
    }
    // An installed font asked for by its own name is no replacement.
    const auto own = ps_test::run("/NimbusSans-Regular 10 selectfont 0 0 moveto (a) show");
    EXPECT_TRUE(own.ps->font_replacements.empty());
}

TEST(Text, GlyphsFollowTheCtmAndTheFontMatrix)
{
    // Rotated by the CTM: the advance runs up the page.
    const auto r = ps_test::run("/Courier 10 selectfont 90 rotate 0 0 moveto (ab) show");
    ASSERT_EQ(r.error, "");
    const auto& path = r.ps->graphics.path;
    ASSERT_FALSE(path.empty());
    EXPECT_NEAR(path.back().x1, 0, 1e-9);
    EXPECT_NEAR(path.back().y1, 12, 0.01); // Courier advances 600 units
}

TEST(Text, EmptyShowOnlyMovesAndShortDisplacementsAdvanceByNothing)
{
    const auto empty = ps_test::run("/Helvetica 10 selectfont 10 20 moveto () show");
    ASSERT_EQ(empty.error, "");
    EXPECT_EQ(empty.ps->paintings, 0u);
    ASSERT_EQ(empty.ps->graphics.path.size(), 2u);
    EXPECT_EQ(empty.ps->graphics.path[1].type, PsPathElement::Type::move);

    const auto x = ps_test::run("/Helvetica 10 selectfont 2 2 scale 0 0 moveto (ABC) [100] xshow");
    ASSERT_EQ(x.error, "");
    EXPECT_NEAR(current(x).x, 100, 1e-9);

    const auto xy = ps_test::run("/Helvetica 10 selectfont 0 0 moveto (AB) [1 2 3 4] xyshow");
    ASSERT_EQ(xy.error, "");
    EXPECT_NEAR(current(xy).x, 4, 1e-9);
    EXPECT_NEAR(current(xy).y, 6, 1e-9);
}

TEST(Text, WidthsTakeTheirAddedRoomAndTheFontsMetrics)
{
    // A of Helvetica at 10 points advances 6.67.
    const struct {
        const char* program;
        double x, y;
    } cases[] = {
        {"0 0 moveto 1 2 (AA) ashow", 2 * 6.67 + 2, 4},
        {"0 0 moveto 5 0 65 (AB) widthshow", 2 * 6.67 + 5, 0},
        {"0 0 moveto 5 0 66 1 0 (AB) awidthshow", 2 * 6.67 + 2 + 5, 0},
        // A Metrics entry sets the width in the font's units, as a number or [sbx wx].
        {"/Helvetica findfont dup length dict copy dup /Metrics << /A 250 /B [0 500] >> put "
         "dup /Encoding StandardEncoding put /M exch definefont "
         "10 scalefont setfont 0 0 moveto (AB) show",
         7.5, 0},
        {"2 2 scale (AA) stringwidth 0 0 moveto rmoveto", 2 * 6.67, 0},
    };
    for (const auto& c : cases) {
        const auto r = ps_test::run(std::string("/Helvetica 10 selectfont ") + c.program);
        ASSERT_EQ(r.error, "") << c.program;
        const PsPoint p = current(r);
        EXPECT_NEAR(p.x, c.x, 0.02) << c.program;
        EXPECT_NEAR(p.y, c.y, 0.02) << c.program;
    }
    EXPECT_EQ(ps_test::run("/Helvetica 10 selectfont 0 0 moveto 0 0 65 1 0 5 awidthshow").error, "awidthshow needs a string");
}

TEST(Text, CharpathAddsOutlinesThatStrokeAndEndsAtTheText)
{
    const auto r = ps_test::run("/Helvetica 10 selectfont 0 0 moveto (O) true charpath currentpoint "
                                "1 setlinewidth stroke");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.ps->paintings, 1u);
    ASSERT_EQ(r.ps->operands.size(), 2u);
    EXPECT_NEAR(r.ps->operands[0].as_double(), 7.78, 0.02); // the advance of O
    EXPECT_TRUE(r.ps->graphics.path.empty());
}

TEST(Text, MissingGlyphsAreCountedAndSpacesStillAdvance)
{
    const auto r = ps_test::run("/Enc 256 array def 0 1 255 { Enc exch /nosuchglyph put } for Enc 32 /space put "
                                "/F << /FontName /Helvetica /Encoding Enc >> definefont 10 scalefont setfont "
                                "0 0 moveto (x x) show");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.ps->missing_glyphs, 2u);
    EXPECT_EQ(r.ps->paintings, 0u);
    EXPECT_GT(current(r).x, 2.0); // the space advanced
}

} // namespace
