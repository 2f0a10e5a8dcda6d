// Font and text operators: font records, encodings, embedded font programs and
// text drawn with installed fonts.
#include "ps_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <span>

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
    // The standard encoding is PostScript's: curly quotes, and above 160 ligatures, dashes and accents, not Latin-1.
    {"StandardEncoding dup 65 get exch dup 32 get exch dup 200 get exch 31 get", "/A /space /dieresis /.notdef"},
    {"StandardEncoding dup 39 get exch dup 174 get exch dup 177 get exch dup 251 get exch 233 get",
     "/quoteright /fi /endash /germandbls /Oslash"},
    {"/StandardEncoding /Encoding findresource 175 get", "/fl"},
    {"ISOLatin1Encoding dup length exch dup 33 get exch dup 233 get exch 160 get", "256 /uni0021 /uni00E9 /.notdef"},
    // A font made for a name has the encoding that a copy of it can change.
    {"/Helvetica findfont /Encoding get dup 65 get exch 233 get", "/A /uni00E9"},
    {"/Helvetica findfont dup length dict begin {1 index /FID ne {def} {pop pop} ifelse} forall "
     "/Encoding Encoding 256 array copy def Encoding 65 /eacute put currentdict end /H2 exch definefont "
     "/Encoding get 65 get /Helvetica findfont /Encoding get 65 get",
     "/eacute /A"},
    {"/Nothing undefinefont 1", "1"},
    {"[] undefinefont", "", "bad font name"},
    {"/F 1 dict definefont pop /F undefinefont FontDirectory /F known", "false"},
    {"/d 1 dict def d d definefont pop 1", "1"}, // any object may be a font's key
    {"/Helvetica (12) selectfont", "/Helvetica", "selectfont needs a size"},
    {"/Helvetica [12 0 0 12 0] selectfont", "/Helvetica", "a matrix needs 6 numbers"},
    {"selectfont", "", "stack underflow"},
    {"/Helvetica findfont [1 0 0 1] makefont", "font", "a matrix needs 6 numbers"},
    {"5 12 scalefont", "", "expected a font, found integertype"},
    {"/Helvetica findfont () scalefont", "font", "expected a number, found stringtype"},
    {"5 setfont", "", "expected a font, found integertype"},
    {"(a) show", "", "text without a font"},
    // A CIDFont's glyph data after StartData: kept in the font, which becomes a
    // resource; the font's and the procedure set's dictionaries are closed.
    {"/CIDInit /ProcSet findresource begin 9 dict begin /CIDFontName /X def (Hex) 3 StartData 0a 0b\n0c> "
     "countdictstack /X /CIDFont findresource /.GlyphData get dup length exch 2 get",
     "2 3 12"},
    {"9 dict begin /CIDFontName /X def (Binary) 10 StartData abc", "", "a CIDFont's glyph data ends early"},
    {"9 dict begin /CIDFontName /X def (Hex) 2 StartData 0a>", "", "a CIDFont's glyph data ends early"},
    {"(Base85) 4 StartData", "", "StartData needs (Binary) or (Hex) and a byte count"},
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

// The font format's encryption: each byte mixed into the key that the next one uses.
std::string encrypt(std::string_view plain, std::uint16_t r)
{
    std::string out;
    for (const char ch : std::string(4, '\0') + std::string(plain)) {
        const auto c = static_cast<unsigned char>(static_cast<unsigned char>(ch) ^ (r >> 8));
        out.push_back(static_cast<char>(c));
        r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
    }
    return out;
}

// Charstring numbers from -107 to 107 are one byte each.
std::string charstring(std::initializer_list<int> program)
{
    std::string out;
    for (int v : program)
        out.push_back(static_cast<char>(v));
    return encrypt(out, 4330);
}

TEST(Fonts, EmbeddedGlyphProgramsDrawTheText)
{
    auto n = [](int v) { return v + 139; };
    // A: width 60, a square from (10, 0) to (50, 40) whose last two sides come from a
    // subroutine.
    const std::string subr = charstring({n(-40), 6, n(-40), 7, 9, 11});            // -40 hlineto -40 vlineto closepath return
    const std::string a = charstring({n(10), n(60), 13, n(0), n(0), 21, n(40), 6, n(40), 7, n(0), 10, 14});
    const std::string hex_private = [&] {
        std::string plain = "dup /Private 8 dict dup begin /lenIV 4 def /Subrs 1 array\ndup 0 " +
                            std::to_string(subr.size()) + " RD " + subr + " NP\nnoaccess def end\n"
                            "/CharStrings 2 dict dup begin\n/A " + std::to_string(a.size()) + " RD " + a + " ND\n"
                            "end end\nmark currentfile closefile\n";
        const std::string bytes = encrypt(plain, 55665);
        std::string hex;
        for (const char c : bytes) {
            static const char kDigits[] = "0123456789abcdef";
            hex += kDigits[static_cast<unsigned char>(c) >> 4];
            hex += kDigits[static_cast<unsigned char>(c) & 15];
        }
        return hex;
    }();
    const std::string font = "12 dict begin /FontName /Squares def /FontType 1 def\n"
                             "/FontMatrix [0.001 0 0 0.001 0 0] readonly def /Encoding StandardEncoding def\n"
                             "currentdict end currentfile eexec\n" + hex_private + "\n" + std::string(64, '0') +
                             "\ncleartomark\n";
    const auto r = ps_test::run(font + "/Squares findfont 100 scalefont setfont 0 0 moveto (AA) false charpath");
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.ps->font_replacements.empty()); // no stand-in: the font's own glyphs
    double lo_x = 1e9, hi_x = -1e9, lo_y = 1e9, hi_y = -1e9;
    const auto& path = r.ps->graphics.path;
    for (std::size_t i = 1; i < path.size(); ++i) // after the starting moveto
        if (const PsPathElement& e = path[i]; e.type != PsPathElement::Type::close) {
            lo_x = std::min(lo_x, e.x1), hi_x = std::max(hi_x, e.x1);
            lo_y = std::min(lo_y, e.y1), hi_y = std::max(hi_y, e.y1);
        }
    EXPECT_NEAR(lo_x, 1, 1e-6);  // the first square's left side
    EXPECT_NEAR(hi_x, 12, 1e-6); // the end of the text: two widths of 6
    EXPECT_NEAR(lo_y, 0, 1e-6);
    EXPECT_NEAR(hi_y, 4, 1e-6);
    EXPECT_NEAR(current(r).x, 12, 1e-6);
    // Second square: its left side at 6 + 1.
    bool second = false;
    for (const PsPathElement& e : r.ps->graphics.path)
        second = second || (e.type == PsPathElement::Type::move && std::abs(e.x1 - 7) < 1e-6);
    EXPECT_TRUE(second);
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
    // A copy re-encoded under the name of its font with '@' and a number (as groff
    // makes them) is drawn with that font's stand-in, and noted under that font.
    const auto copy = ps_test::run("/Times-Bold findfont dup length dict begin { 1 index /FID ne {def} {pop pop} "
                                   "ifelse } forall /FontName /Times-Bold@0 def currentdict end /Times-Bold@0 exch "
                                   "definefont pop /Times-Bold@0 10 selectfont 0 0 moveto (a) show");
    ASSERT_EQ(copy.error, "");
    EXPECT_EQ(copy.ps->font_replacements.at("Times-Bold"), "NimbusRoman-Bold");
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
    // The move to the pen's end takes the place of the moveto before it.
    ASSERT_EQ(empty.ps->graphics.path.size(), 1u);
    EXPECT_EQ(empty.ps->graphics.path[0].type, PsPathElement::Type::move);
    EXPECT_EQ(empty.ps->graphics.path[0].x1, 10);
    EXPECT_EQ(empty.ps->graphics.path[0].y1, 20);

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

// Fonts made of procedures: BuildChar gets the code, BuildGlyph the name the
// encoding gives; each glyph paints in its own space at the pen and sets its width.
constexpr std::string_view kProcedureFonts =
    "/P 5 dict dup begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def /Encoding 256 array def "
    "/BuildChar { exch begin "
    "  dup 65 eq { 500 0 setcharwidth 0 0 100 100 rectfill } if "
    "  dup 66 eq { 700 0 0 0 700 700 setcachedevice 0 0 moveto 700 0 lineto 0 700 lineto fill } if "
    "  dup 67 eq { 0 0 moveto (C) show } if "
    "  dup 68 eq { stop } if "
    "  dup 69 eq { 1 2 3 currentdict begin } if "
    "  dup 71 eq { pop pop pop } if "
    "  dup 70 eq { { gsave save 800 0 setcharwidth 0 0 10 10 rectfill } stopped pop } if "
    "  dup 72 eq { 600 0 setcharwidth 0 0 100 100 rectfill 100 100 scale 1 1 true [1 0 0 1 0 0] {<00>} imagemask } if "
    "  pop end } def end definefont pop "
    "/G 4 dict dup begin /FontType 3 def /FontMatrix [0.01 0 0 0.01 0 0] def "
    "/Encoding 256 array def 0 1 255 { Encoding exch /.notdef put } for Encoding 65 /A put "
    "/BuildGlyph { exch pop /A eq { 300 0 setcharwidth } { 100 0 setcharwidth } ifelse } def end definefont pop ";

TEST(Text, GlyphProceduresPaintInGlyphSpaceAndSetTheWidths)
{
    const struct {
        const char* program;
        double x, y;             // the current point afterwards, in user space
        std::uint64_t paintings;
        const char* error;
    } cases[] = {
        {"/P findfont 10 scalefont setfont 10 20 moveto (AB) show", 10 + 5 + 7, 20, 2, ""},
        {"/P findfont 10 scalefont setfont 10 20 moveto [2 0 0 3 0 0] concat (B) show", 5 + 7, 20.0 / 3, 1, ""},
        // Measuring runs the procedures for their widths and paints nothing.
        {"/P findfont 10 scalefont setfont 10 20 moveto (ABA) stringwidth rmoveto", 10 + 17, 20, 0, ""},
        // It ends at the width, past a stopped, a gsave and a save left open.
        {"/P findfont 10 scalefont setfont 10 20 moveto (FA) stringwidth rmoveto", 10 + 8 + 5, 20, 0, ""},
        {"/P findfont 10 scalefont setfont 10 20 moveto (F) show", 10 + 8, 20, 1, ""},
        {"/G findfont 10 scalefont setfont 0 0 moveto (AZA) show", 30 + 10 + 30, 0, 0, ""},
        // What a procedure leaves on the stacks does not reach the text around it.
        {"/P findfont 10 scalefont setfont 0 0 moveto (EA) show", 5, 0, 1, ""},
        {"/P findfont 10 scalefont setfont 0 0 moveto { (D) show } stopped pop 4 4 moveto", 4, 4, 0, ""},
        // Under charpath what a procedure fills joins the path, painting nothing until the path is.
        {"/P findfont 10 scalefont setfont 10 20 moveto (AB) false charpath", 10 + 5 + 7, 20, 0, ""},
        {"/P findfont 10 scalefont setfont 10 20 moveto (AB) false charpath fill 0 0 moveto", 0, 0, 1, ""},
        // A picture in a glyph adds nothing to the path charpath makes.
        {"/P findfont 10 scalefont setfont 10 20 moveto (H) show", 10 + 6, 20, 2, ""},
        {"/P findfont 10 scalefont setfont 10 20 moveto (H) false charpath", 10 + 6, 20, 0, ""},
        {"/P findfont 10 scalefont setfont 10 20 moveto (H) false charpath fill 0 0 moveto", 0, 0, 1, ""},
        {"/P findfont 10 scalefont setfont 0 0 moveto (C) false charpath", 0, 0, 0,
         "glyphs drawn with themselves nest too deeply, in a glyph of the font P"},
        {"/P findfont 10 scalefont setfont 0 0 moveto (C) show", 0, 0, 0,
         "glyphs drawn with themselves nest too deeply, in a glyph of the font P"},
        {"/P findfont 10 scalefont setfont 0 0 moveto (G) show", 0, 0, 0,
         "stack underflow, in a glyph of the font P"},
    };
    for (const auto& c : cases) {
        const auto r = ps_test::run(std::string(kProcedureFonts) + c.program);
        EXPECT_EQ(r.error, c.error) << c.program;
        if (!r.error.empty())
            continue;
        const PsPoint p = current(r);
        EXPECT_NEAR(p.x, c.x, 1e-9) << c.program;
        EXPECT_NEAR(p.y, c.y, 1e-9) << c.program;
        EXPECT_EQ(r.ps->paintings, c.paintings) << c.program;
        EXPECT_EQ(r.ps->operands.size(), 0u) << c.program;
        EXPECT_EQ(r.ps->missing_glyphs, 0u) << c.program;
        EXPECT_TRUE(r.ps->graphics_stack.empty()) << c.program;
        EXPECT_TRUE(r.ps->save_list.empty()) << c.program;
    }
    // The path charpath makes: A's box and B's triangle where show paints them.
    const auto outline = ps_test::run(std::string(kProcedureFonts) +
                                      "/P findfont 10 scalefont setfont 10 20 moveto (AB) false charpath");
    ASSERT_EQ(outline.error, "");
    const auto& path = outline.ps->graphics.path.elements();
    ASSERT_GT(path.size(), 1u);
    double box[4] = {1e9, 1e9, -1e9, -1e9};
    for (const PsPathElement& e : std::span(path).first(path.size() - 1)) // the last is the move to the pen
        if (e.type == PsPathElement::Type::move || e.type == PsPathElement::Type::line) {
            box[0] = std::min(box[0], e.x1), box[1] = std::min(box[1], e.y1);
            box[2] = std::max(box[2], e.x1), box[3] = std::max(box[3], e.y1);
        }
    const double want[] = {10, 20, 22, 27};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(box[i], want[i], 1e-9) << "bound " << i;
    // The triangle of B is placed at the pen and scaled by the font matrix.
    const auto r = ps_test::run(std::string(kProcedureFonts) + "/P findfont 10 scalefont setfont 10 20 moveto (B) show");
    ASSERT_EQ(r.error, "");
    EXPECT_NE(r.ps->page_content.find("17 20 l"), std::string::npos) << r.ps->page_content;
}

// A TrueType font of one glyph: a box 1024 x 1434 in a 2048-unit em with an
// advance of 1229 units, as the bytes of a font file.
std::string one_box_truetype()
{
    auto u16 = [](std::string& out, int v) {
        out += static_cast<char>((v >> 8) & 0xFF);
        out += static_cast<char>(v & 0xFF);
    };
    auto u32 = [&](std::string& out, std::uint32_t v) {
        u16(out, static_cast<int>(v >> 16));
        u16(out, static_cast<int>(v & 0xFFFF));
    };
    std::string head, hhea, maxp, hmtx, loca, glyf;
    u32(head, 0x00010000), u32(head, 0x00010000), u32(head, 0), u32(head, 0x5F0F3CF5);
    u16(head, 0), u16(head, 2048), head.append(16, '\0');
    u16(head, 0), u16(head, 0), u16(head, 1024), u16(head, 1434);
    u16(head, 0), u16(head, 8), u16(head, 2), u16(head, 0), u16(head, 0); // short offsets
    u32(hhea, 0x00010000), u16(hhea, 1600), u16(hhea, 0x10000 - 400), u16(hhea, 0), u16(hhea, 1229);
    u16(hhea, 0), u16(hhea, 0), u16(hhea, 1024), u16(hhea, 1), u16(hhea, 0), u16(hhea, 0);
    hhea.append(8, '\0'), u16(hhea, 0), u16(hhea, 2);
    u32(maxp, 0x00010000), u16(maxp, 2), maxp.append(26, '\0');
    u16(hmtx, 1000), u16(hmtx, 0), u16(hmtx, 1229), u16(hmtx, 0);
    // One contour of four points on the curve, coordinates as 16-bit steps.
    u16(glyf, 1), u16(glyf, 0), u16(glyf, 0), u16(glyf, 1024), u16(glyf, 1434), u16(glyf, 3), u16(glyf, 0);
    glyf.append(4, '\x01');
    for (int dx : {0, 1024, 0, -1024})
        u16(glyf, dx & 0xFFFF);
    for (int dy : {0, 0, 1434, 0})
        u16(glyf, dy & 0xFFFF);
    u16(loca, 0), u16(loca, 0), u16(loca, static_cast<int>(glyf.size() / 2));
    const std::pair<const char*, std::string*> tables[] = {{"glyf", &glyf}, {"head", &head}, {"hhea", &hhea},
                                                           {"hmtx", &hmtx}, {"loca", &loca}, {"maxp", &maxp}};
    std::string file;
    u32(file, 0x00010000), u16(file, 6), u16(file, 64), u16(file, 2), u16(file, 32);
    std::size_t at = 12 + 16 * 6;
    for (auto& [tag, bytes] : tables) {
        while (bytes->size() % 4)
            *bytes += '\0';
        file += tag, u32(file, 0), u32(file, static_cast<std::uint32_t>(at)),
            u32(file, static_cast<std::uint32_t>(bytes->size()));
        at += bytes->size();
    }
    for (auto& [tag, bytes] : tables)
        file += *bytes;
    return file;
}

std::string hex(std::string_view bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out = "<";
    for (const char c : bytes) {
        out += kDigits[static_cast<unsigned char>(c) >> 4];
        out += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return out + ">";
}

TEST(Text, TrueTypeFontsDrawTheirOwnOutlines)
{
    const std::string file = one_box_truetype();
    // Split at the first table, each piece with the padding byte that makes its length odd.
    const std::size_t split = 12 + 16 * 6;
    const std::string font =
        "/B 8 dict dup begin /FontType 42 def /FontMatrix [1 0 0 1 0 0] def /FontName /Box-Regular def "
        "/Encoding 256 array def 0 1 255 { Encoding exch /.notdef put } for Encoding 65 /box put "
        "/CharStrings 2 dict dup begin /.notdef 0 def /box 1 def end def "
        "/sfnts [ " + hex(file.substr(0, split) + '\0') + " " + hex(file.substr(split) + '\0') + " ] def "
        "end definefont 20 scalefont setfont ";
    const auto r = ps_test::run(font + "10 20 moveto (AA) show currentpoint newpath 10 20 moveto (A) true charpath");
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.ps->operands.size(), 2u);
    EXPECT_NEAR(r.ps->operands[0].as_double(), 10 + 2 * 20 * 1229.0 / 2048, 0.01); // advances in 1/1000 em
    EXPECT_NEAR(r.ps->operands[1].as_double(), 20, 1e-9);
    // The box's outline, its em scaled to the font size, at the pen (the path
    // ends with a move to the end of the text).
    double box[4] = {1e9, 1e9, -1e9, -1e9};
    const auto& path = r.ps->graphics.path.elements();
    ASSERT_GT(path.size(), 1u);
    for (const PsPathElement& e : std::span(path).first(path.size() - 1))
        if (e.type != PsPathElement::Type::close && e.type != PsPathElement::Type::curve) {
            box[0] = std::min(box[0], e.x1), box[1] = std::min(box[1], e.y1);
            box[2] = std::max(box[2], e.x1), box[3] = std::max(box[3], e.y1);
        }
    const double want[] = {10, 20, 10 + 10, 20 + 20 * 1434.0 / 2048};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(box[i], want[i], 1e-3) << "bound " << i;
    EXPECT_EQ(r.ps->paintings, 1u);
    EXPECT_TRUE(r.ps->font_replacements.empty());
    EXPECT_EQ(r.ps->missing_glyphs, 0u);
}

// Composite fonts: a two-byte code picks a descendant through the font's
// Encoding and a character in it; the composite's size scales the descendants.
TEST(Text, CompositeFontsDrawEachCodeWithItsDescendant)
{
    const std::string composite = std::string(kProcedureFonts) +
                                  "/C << /FontType 0 /FMapType 2 /FontMatrix [1 0 0 1 0 0] /Encoding [0 1] "
                                  "/FDepVector [/P findfont /G findfont] >> definefont 10 scalefont setfont ";
    const struct {
        const char* program;
        double x;
        std::uint64_t paintings;
        const char* error;
    } cases[] = {
        // P's A is 500 units of 1/1000 em, G's 300 of 1/100 em.
        {"0 0 moveto <00410141> show", 5 + 30, 1, ""},
        {"0 0 moveto <0041014100420142> stringwidth rmoveto", 5 + 30 + 7 + 10, 0, ""},
        {"0 0 moveto <00410041> [7 3] xshow", 7 + 3, 2, ""},
        {"0 0 moveto <004101> show", 0, 0, "text in a composite font has an odd number of bytes"},
        {"0 0 moveto <0541> show", 0, 0, "a composite font's Encoding lacks an entry the text uses"},
        {"currentfont dup length dict copy dup /FMapType 4 put /D exch definefont setfont 0 0 moveto <0041> show",
         0, 0, "text in a composite font of mapping type 4"},
        {"currentfont dup length dict copy dup /CMap 1 dict put /D exch definefont setfont 0 0 moveto <0041> show",
         0, 0, "a CID-keyed font's descendant is not a CIDFont"},
    };
    for (const auto& c : cases) {
        const auto r = ps_test::run(composite + c.program);
        EXPECT_EQ(r.error, c.error) << c.program;
        if (!r.error.empty())
            continue;
        EXPECT_NEAR(current(r).x, c.x, 1e-9) << c.program;
        EXPECT_EQ(r.ps->paintings, c.paintings) << c.program;
        EXPECT_EQ(r.ps->missing_glyphs, 0u) << c.program;
        // The composite is the current font again after its text.
        EXPECT_NE(r.ps->arena.dict_find(r.ps->arena.font(*r.ps->graphics.font).dictionary, "FMapType"), nullptr)
            << c.program;
    }
}

// CID-keyed fonts: a CMap reads codes of one or two bytes into CIDs, a CIDFont
// of TrueType outlines maps each CID to a glyph through its CIDMap. The box
// font's glyph 1 is the box (advance 1229/2048 em), glyph 0 empty (1000/2048).
TEST(Text, CidKeyedFontsDrawEachCodeThroughTheCMapAndTheCidMap)
{
    const std::string file = one_box_truetype();
    auto cid_font = [&](const char* name, const std::string& cid_map, int type) {
        return std::string("/") + name + " 12 dict begin /CIDFontName /" + name + " def /CIDFontType " +
               std::to_string(type) + " def /FontType 42 def /GDBytes 2 def /CIDMap " + cid_map +
               " def /FontMatrix [1 0 0 1 0 0] def /sfnts [ " + hex(file + '\0') +
               " ] def currentdict end /CIDFont defineresource pop ";
    };
    const std::string cmaps =
        "/CIDInit /ProcSet findresource begin "
        "12 dict begin begincmap /CMapName /Test def "
        "2 begincodespacerange <00> <7f> <8000> <9fff> endcodespacerange "
        "1 begincidrange <8000> <80ff> 1 endcidrange 1 begincidchar <41> 1 endcidchar "
        "1 beginnotdefrange <20> <2f> 0 endnotdefrange "
        "1 usefont 1 begincidrange <9000> <90ff> 0 endcidrange "
        "endcmap currentdict CMapName exch /CMap defineresource pop end "
        "12 dict begin begincmap /CMapName /Uses def /Test usecmap endcmap "
        "currentdict CMapName exch /CMap defineresource pop end end ";
    const double box = 20 * 0.600, empty = 20 * 0.488; // advances in whole thousandths of the em
    const struct {
        std::string cid_map;
        const char* program;
        double x;
        std::uint64_t paintings, missing;
        const char* error;
    } cases[] = {
        {"<0000 0001 0000>", "(A) show", box, 1, 0, ""},
        {"<0000 0001 0000>", "<8000> show", box, 1, 0, ""},
        {"<0000 0001 0000>", "<8001> show", empty, 0, 0, ""},
        {"<0000 0001 0000>", "<41 8000 41> show", 3 * box, 1, 0, ""},
        {"<0000 0001 0000>", "(!) show", empty, 0, 0, ""},        // a notdef range gives CID 0
        {"<0000 0001 0000>", "<7e> show", empty, 0, 0, ""},       // no range: the notdef glyph
        {"<0000 0001 0000>", "<8005> show", 0, 0, 1, ""},         // past the CIDMap: missing
        {"<0000 0001 0000>", "<9000> show", box, 1, 0, ""},       // usefont 1: the second font's CID 0
        {"[<0000> <00010000>]", "<8000 8001> show", box + empty, 1, 0, ""},
        {"-1", "<8000 8001> show", empty + box, 1, 0, ""},
        {"<< 1 1 >>", "<8000> show", box, 1, 0, ""},
        {"<0000 0001 0000>", "(AA) stringwidth rmoveto", 2 * box, 0, 0, ""},
        {"<0000 0001 0000>", "(AA) [7 3] xshow", 10, 1, 0, ""},
        {"<0000 0001 0000>", "/U /Uses [/Box /Second] composefont 20 scalefont setfont (A) show", box, 1, 0, ""},
        {"<0000 0001 0000>", "/I /Identity-H [/Box] composefont 20 scalefont setfont <0001 0002> show", box + empty,
         1, 0, ""},
        {"<0000 0001 0000>", "/V /Identity-V [/Box] composefont 20 scalefont setfont <0001> show", 0, 0, 0,
         "vertical text in a CID-keyed font"},
        {"<0000 0001 0000>", "/O /Test [/Zero] composefont 20 scalefont setfont (A) show", 0, 0, 0,
         "a CIDFont of Type 1 glyph programs without its glyph data or FDArray"},
        {"<0000 0001 0000>", "/M /Missing [/Box] composefont", 0, 0, 0, "composefont: unknown CMap"},
    };
    for (const auto& c : cases) {
        const std::string program = cmaps + cid_font("Box", c.cid_map, 2) + cid_font("Second", "1", 2) +
                                    cid_font("Zero", "0", 0) +
                                    "/T /Test [/Box /Second] composefont 20 scalefont setfont 0 0 moveto " + c.program;
        const auto r = ps_test::run(program);
        EXPECT_EQ(r.error, c.error) << c.cid_map << " " << c.program;
        if (!r.error.empty())
            continue;
        EXPECT_NEAR(current(r).x, c.x, 1e-6) << c.cid_map << " " << c.program;
        EXPECT_EQ(r.ps->paintings, c.paintings) << c.cid_map << " " << c.program;
        EXPECT_EQ(r.ps->missing_glyphs, c.missing) << c.cid_map << " " << c.program;
        EXPECT_TRUE(r.ps->font_replacements.empty()) << c.program;
    }
}

// A CIDFont of Type 1 programs: its glyph data holds the CID map (font
// dictionary and offset per CID), the subroutine map and the programs. CID 1
// is a 100-unit square drawn by subroutine 0 with an advance of 500; CID 0 has
// no program.
TEST(Text, CidFontsOfType1ProgramsDrawThroughTheirSubroutines)
{
    const std::string data =
        "000018" "000018" "00001f"   // CIDs 0, 1 and the end: font 0, offsets 24, 24, 31
        "000d" "0018"                 // subroutine 0 from 13 to 24
        "8b8b15" "ef8b05" "8bef05" "09" "0b" // 0 0 rmoveto 100 0 rlineto 0 100 rlineto closepath return
        "8bf8880d" "8b0a" "0e";       // 0 500 hsbw 0 callsubr endchar
    const std::string font =
        "/CIDInit /ProcSet findresource begin 12 dict begin /CIDFontName /Squares def /CIDFontType 0 def "
        "/FontMatrix [0.001 0 0 0.001 0 0] def /CIDCount 2 def /CIDMapOffset 0 def /FDBytes 1 def /GDBytes 2 def "
        "/FDArray [ << /FontType 1 /FontMatrix [1 0 0 1 0 0] "
        "/Private << /lenIV -1 /SubrMapOffset 9 /SubrCount 1 /SDBytes 2 >> >> ] def "
        "(Hex) 31 StartData " + data + "> "
        "/S /Identity-H [/Squares] composefont 20 scalefont setfont ";
    const struct {
        const char* program;
        double x;
        std::uint64_t paintings, missing;
    } cases[] = {
        {"10 20 moveto <0001> show", 10 + 10, 1, 0},
        {"10 20 moveto <00010001> stringwidth rmoveto", 10 + 20, 0, 0},
        {"10 20 moveto <0000> show", 10, 0, 1},
        {"10 20 moveto <0002> show", 10, 0, 1}, // past CIDCount
    };
    for (const auto& c : cases) {
        const auto r = ps_test::run(font + c.program);
        ASSERT_EQ(r.error, "") << c.program;
        EXPECT_NEAR(current(r).x, c.x, 1e-9) << c.program;
        EXPECT_EQ(r.ps->paintings, c.paintings) << c.program;
        EXPECT_EQ(r.ps->missing_glyphs, c.missing) << c.program;
    }
    // The square, 100 units of a 1000-unit em at size 20, where the pen was.
    const auto r = ps_test::run(font + "10 20 moveto <0001> false charpath");
    ASSERT_EQ(r.error, "");
    const auto& path = r.ps->graphics.path.elements();
    ASSERT_GT(path.size(), 1u);
    double box[4] = {1e9, 1e9, -1e9, -1e9};
    for (const PsPathElement& e : std::span(path).first(path.size() - 1))
        if (e.type == PsPathElement::Type::move || e.type == PsPathElement::Type::line) {
            box[0] = std::min(box[0], e.x1), box[1] = std::min(box[1], e.y1);
            box[2] = std::max(box[2], e.x1), box[3] = std::max(box[3], e.y1);
        }
    const double want[] = {10, 20, 12, 22};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(box[i], want[i], 1e-9) << "bound " << i;
}
