// PostScript written the way the programs a shop meets write it: plotting and
// charting programs' pattern fills, a graph drawer's HSB colours, listing
// programs that measure and re-encode the standard fonts.
#include "ps_test_support.h"

#include "tracer/postscript/eps_import.h"
#include "tracer/postscript/page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tracer::postscript;

std::string eps(std::string_view body)
{
    return "%!PS-Adobe-2.0 EPSF-2.0\n%%BoundingBox: 0 0 200 100\n%%EndComments\n" + std::string(body) +
           "\nshowpage\n%%EOF\n";
}

std::size_t count_of(const std::string& text, std::string_view what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A plotting program's prolog defines its hatch patterns (uncoloured, painted in
// whatever colour is current) whether the plot uses them or not.
constexpr const char* kPlotPatterns =
    "/M {moveto} bind def /L {lineto} bind def\n"
    "/Tile8x8 {/PaintType 2 /PatternType 1 /TilingType 1 /BBox [0 0 8 8] /XStep 8 /YStep 8} bind def\n"
    "/KeepColor {currentrgbcolor [/Pattern /DeviceRGB] setcolorspace} bind def\n"
    "<< Tile8x8 /PaintProc {0.5 setlinewidth pop 0 0 M 8 8 L 0 8 M 8 0 L stroke} >> matrix makepattern\n"
    "/Pat1 exch def\n"
    "<< Tile8x8 /PaintProc {0.5 setlinewidth pop 0 0 M 0 8 L 8 8 L 8 0 L 0 0 L fill} >> matrix makepattern\n"
    "/Pat3 exch def\n";

TEST(ProducerPrograms, PatternsThatAreOnlyDefinedOpenTheFile)
{
    const auto page = interpret_eps(eps(std::string(kPlotPatterns) + "0 0 1 setrgbcolor 10 10 M 190 90 L stroke"));
    ASSERT_TRUE(page) << page.error().message;
}

// Each case fills a box in an uncoloured pattern given a colour; the cells must
// be painted in that colour, never in the colour the cell's procedure sets nor
// in a pattern of the page.
struct UncolouredCase {
    const char* producer;
    const char* program;
    const char* colour; // the operator the cells are painted with
};

class UncolouredPatterns : public ::testing::TestWithParam<UncolouredCase> {};

TEST_P(UncolouredPatterns, CellsArePaintedInTheColourGivenWithThePattern)
{
    const auto r = ps_test::run(GetParam().program);
    ASSERT_EQ(r.error, "") << GetParam().producer;
    const std::string& content = r.ps->page_content;
    EXPECT_EQ(content.find("/Pattern"), std::string::npos) << content;
    EXPECT_NE(content.find(GetParam().colour), std::string::npos) << content;
    EXPECT_EQ(content.find("0 1 0 rg"), std::string::npos) << "the procedure's own colour: " << content;
    EXPECT_EQ(content.find("0 1 0 RG"), std::string::npos) << "the procedure's own colour: " << content;
    EXPECT_EQ(r.stack(), "");
}

const UncolouredCase kUncolouredCases[] = {
    // The plot's prolog: the current colour kept, the pattern space over RGB.
    {"plotter", "/M {moveto} bind def /L {lineto} bind def "
                "/KeepColor {currentrgbcolor [/Pattern /DeviceRGB] setcolorspace} bind def "
                "<< /PaintType 2 /PatternType 1 /TilingType 1 /BBox [0 0 8 8] /XStep 8 /YStep 8 "
                "/PaintProc {0.5 setlinewidth pop 0 1 0 setrgbcolor 0 0 M 8 8 L stroke} >> matrix makepattern "
                "/Pat1 exch def 1 0 0 setrgbcolor KeepColor Pat1 setpattern 0 0 16 8 rectfill",
     "1 0 0 RG"},
    // A charting library's hatch: the colour's components before the pattern for setpattern.
    {"charting", "<< /PatternType 1 /PaintType 2 /TilingType 2 /BBox [0 0 8 8] /XStep 8 /YStep 8 "
                 "/PaintProc { pop 1.0 setlinewidth 0 1 0 setrgbcolor 0 0 moveto 8 8 lineto gsave fill grestore "
                 "stroke } bind >> matrix 0 0 translate makepattern /H0 exch def "
                 "gsave 0.5 0.5 0.5 setrgbcolor 0 0 16 8 rectclip 0.2 0.4 0.6 H0 setpattern 0 0 16 8 rectfill "
                 "grestore",
     "0.2 0.4 0.6 RG"},
    // A figure converter: the device space set first, then setpattern.
    {"figures", "<< /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 8 8] /XStep 8 /YStep 8 "
                "/PaintProc { pop .7 setlinewidth newpath 0 0 moveto 8 8 lineto stroke } bind >> matrix makepattern "
                "/P1 exch def gsave /DeviceRGB setcolorspace 0 0 1 P1 setpattern 0 0 16 8 rectfill grestore",
     "0 0 1 RG"},
    // A typesetter's picture package: the pattern made under initgraphics, setcolor with components.
    {"typesetter", "/pgfpat3 { [/Pattern /DeviceRGB] setcolorspace gsave initgraphics << /Type /Pattern "
                   "/PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 8 8] /XStep 8 /YStep 8 "
                   "/PaintProc { begin 0 0 moveto 8 8 lineto stroke end } bind >> matrix makepattern grestore "
                   "setcolor } bind def 0.5 0 1 pgfpat3 0 0 16 8 rectfill",
     "0.5 0 1 RG"},
    // The space set by setcolorspace and the colour by setcolor, in gray and in a spot.
    {"gray", "[/Pattern /DeviceGray] setcolorspace 0.25 << /PatternType 1 /PaintType 2 /BBox [0 0 8 8] /XStep 8 "
             "/YStep 8 /PaintProc { pop 0 0 4 4 rectfill } >> matrix makepattern setcolor 0 0 16 8 rectfill",
     "0.25 g"},
};
INSTANTIATE_TEST_SUITE_P(Producers, UncolouredPatterns, ::testing::ValuesIn(kUncolouredCases));

TEST(ProducerPrograms, UncolouredPatternsInASpotKeepTheSpot)
{
    const auto r = ps_test::run("[/Pattern [/Separation /CutContour /DeviceCMYK {0 exch 0 0}]] setcolorspace 0.5 "
                                "<< /PatternType 1 /PaintType 2 /BBox [0 0 8 8] /XStep 8 /YStep 8 /PaintProc { pop 0 0 "
                                "4 4 rectfill } >> matrix makepattern setcolor 0 0 8 8 rectfill currentcolorspace "
                                "0 get currentcolor type exch");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.stack(), "/Pattern dicttype 0.5");
    ASSERT_EQ(r.ps->page.spot_colours.size(), 1u);
    EXPECT_EQ(r.ps->page.spot_colours[0].name, "CutContour");
    EXPECT_NE(r.ps->page_content.find("/Sp0 cs 0.5 scn"), std::string::npos) << r.ps->page_content;
}

TEST(ProducerPrograms, PatternColoursThatCannotBePaintedAreRefused)
{
    const ps_test::Case cases[] = {
        // An uncoloured pattern needs a space under the patterns for its colour.
        {"/Pattern setcolorspace << /PatternType 1 /PaintType 2 /BBox [0 0 8 8] /XStep 8 /YStep 8 /PaintProc {pop} >> "
         "matrix makepattern setcolor",
         "", "an uncoloured pattern needs a colour space under the patterns"},
        {"[/Pattern /Lab] setcolorspace", "", "colour space Pattern over Lab"},
        // Its colour's components are popped below the pattern, and counted.
        {"[/Pattern /DeviceRGB] setcolorspace 1 0 << /PatternType 1 /PaintType 2 /BBox [0 0 8 8] /XStep 8 /YStep 8 "
         "/PaintProc {pop} >> matrix makepattern setcolor",
         "", "stack underflow"},
        {"1 0 0 setrgbcolor [/Pattern /DeviceRGB] setcolorspace 7 setcolor", "", "setpattern needs a pattern"},
    };
    for (const auto& c : cases) {
        const auto r = ps_test::run(c.program);
        EXPECT_EQ(r.error, c.error) << c.program;
    }
}

TEST(ProducerPrograms, ColouredPatternsPaintUnderClipsAndAlongLines)
{
    // A drawing program's pattern fill inside a clip group, and a line drawn in
    // the pattern: the line's area is filled with the pattern's cells.
    const auto r = ps_test::run("<< /PatternType 1 /PaintType 1 /BBox [0 0 8 8] /XStep 8 /YStep 8 /PaintProc { pop 1 0 0 "
                                "setrgbcolor 0 0 4 4 rectfill } >> matrix makepattern /P exch def "
                                "gsave 0 0 50 50 rectclip P setpattern 0 0 32 8 rectfill grestore "
                                "P setpattern 4 setlinewidth 0 20 moveto 32 20 lineto stroke");
    ASSERT_EQ(r.error, "");
    const std::string& content = r.ps->page_content;
    EXPECT_EQ(content.find("/Pattern"), std::string::npos) << content;
    EXPECT_EQ(content.find(" S\n"), std::string::npos) << "no line of its own: " << content;
    // Four cells under the fill; along the line, the cells that meet its area.
    EXPECT_GE(count_of(content, "1 0 0 rg"), 8u) << content;
    EXPECT_TRUE(r.ps->graphics.path.empty());
    // A dashed line's area is not followed.
    const auto dashed = ps_test::run("<< /PatternType 1 /PaintType 1 /BBox [0 0 8 8] /XStep 8 /YStep 8 /PaintProc "
                                     "{ pop } >> matrix makepattern setpattern [2 2] 0 setdash 0 0 moveto 9 9 lineto "
                                     "stroke");
    EXPECT_EQ(dashed.error, "a dashed line drawn in a tiling pattern");
}

// A graph drawer's node and edge colours: hue, saturation and brightness.
TEST(ProducerPrograms, HsbColoursBecomeRgbAndReadBack)
{
    const struct {
        const char* program;
        std::vector<double> stack;
    } cases[] = {
        {"0 1 1 sethsbcolor currentrgbcolor", {1, 0, 0}},
        {"0.6 0.3 0.9 sethsbcolor currentrgbcolor", {0.63, 0.738, 0.9}},
        {"0.5 1 0.5 sethsbcolor currentrgbcolor", {0, 0.5, 0.5}},
        {"1 1 1 sethsbcolor currentrgbcolor", {1, 0, 0}},
        {"0.3 0 0.4 sethsbcolor currentrgbcolor", {0.4, 0.4, 0.4}},
        {"0 0 1 setrgbcolor currenthsbcolor", {2 / 3.0, 1, 1}},
        {"0.5 setgray currenthsbcolor", {0, 0, 0.5}},
        {"0.6 0.3 0.9 sethsbcolor currenthsbcolor", {0.6, 0.3, 0.9}},
    };
    for (const auto& c : cases) {
        const auto r = ps_test::run(c.program);
        ASSERT_EQ(r.error, "") << c.program;
        ASSERT_EQ(r.ps->operands.size(), c.stack.size()) << c.program;
        for (std::size_t i = 0; i < c.stack.size(); ++i)
            EXPECT_NEAR(r.ps->operands[i].as_double(), c.stack[i], 1e-9) << c.program << " value " << i;
    }
    EXPECT_EQ(ps_test::run("0.6 0.3 0.9 sethsbcolor currentcolorspace").stack(), "[/DeviceRGB]");
    EXPECT_EQ(ps_test::run("1 1 sethsbcolor").error, "stack underflow");
}

// A listing program measures its fonts from their dictionaries: the values are
// those of the installed face that stands in.
TEST(ProducerPrograms, StandInFontsHaveTheEntriesOfAFontDictionary)
{
    const ps_test::Case cases[] = {
        {"/Helvetica findfont /FontBBox get", "[-210.0 -299.0 1032.0 1075.0]"},
        {"/Courier findfont /FontBBox get", "[-161.0 -317.0 761.0 933.0]"},
        {"/Helvetica findfont dup /FontType get exch /FontMatrix get", "1 [0.001 0.0 0.0 0.001 0.0 0.0]"},
        {"/Courier findfont /FontInfo get dup /isFixedPitch get exch dup /UnderlinePosition get exch "
         "/UnderlineThickness get",
         "true -66.0 51.0"},
        {"/Times-Roman findfont /FontInfo get dup /FamilyName get exch dup /Weight get exch /isFixedPitch get",
         "(Nimbus Roman) (Regular) false"},
        {"/Helvetica findfont /CharStrings get dup /A known exch /Adieresis known", "true true"},
        {"/Helvetica findfont /Encoding get 65 get", "/A"},
        // The same font each time, as a font directory would give it.
        {"/Helvetica findfont /Helvetica findfont eq /Helvetica findfont /Courier findfont eq", "true false"},
    };
    for (const auto& c : cases) {
        const auto r = ps_test::run(c.program);
        ASSERT_EQ(r.error, c.error) << c.program;
        EXPECT_EQ(r.stack(), c.stack) << c.program;
    }
    // The listing program's own measure of its font: ascent and descent from the box.
    const auto r = ps_test::run("/Courier findfont 10 scalefont setfont currentfont begin /FontBBox load aload pop "
                                "FontMatrix transform /Ascent exch def pop FontMatrix transform /Descent exch def pop "
                                "Ascent Descent end");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.stack(), "9.33 -3.17");
}

// Fonts copied under a new name keep the face that stood in for the font they
// copy, and its widths: columns of a listing line up, serif text stays serif.
TEST(ProducerPrograms, FontsCopiedUnderANewNameKeepTheirFace)
{
    const std::string copy_under_new_name =
        // A listing program's "make font": every entry but FID copied, a new FontName.
        "/MF { /newfontname exch def /fontname exch def /fontdict fontname findfont def "
        "/newfont fontdict maxlength dict def fontdict { exch dup /FID eq { pop pop } "
        "{ exch newfont 3 1 roll put } ifelse } forall newfont /FontName newfontname put "
        "newfontname newfont definefont pop } def ";
    struct CopyCase {
        const char* program;
        const char* face;
        double width; // of the row shown, at 10 points
    } cases[] = {
        {"/Courier /F-gs-font MF /F-gs-font 10 selectfont 0 0 moveto (iiii) show", "Courier", 24},
        {"/Courier /F-gs-font MF /F-gs-font 10 selectfont 0 0 moveto (MMMM) show", "Courier", 24},
        // Re-encoded as a typesetter's prolog does it, under "_" and the name.
        {"/Times-Roman findfont dup length dict begin { 1 index /FID ne {def} {pop pop} ifelse } forall "
         "/Encoding ISOLatin1Encoding def /FontName /_Times-Roman def currentdict end /_Times-Roman exch "
         "definefont pop /_Times-Roman 10 selectfont 0 0 moveto (aaaa) show",
         "Times-Roman", 17.76},
        {"/Courier findfont dup length dict copy dup /FontName /_Courier put /_Courier exch definefont 10 "
         "scalefont setfont 0 0 moveto (iiii) show",
         "Courier", 24},
    };
    for (const auto& c : cases) {
        const auto r = ps_test::run(copy_under_new_name + c.program + " currentpoint pop");
        ASSERT_EQ(r.error, "") << c.program;
        ASSERT_EQ(r.ps->operands.size(), 1u) << c.program;
        EXPECT_NEAR(r.ps->operands.back().as_double(), c.width, 0.01) << c.program;
        EXPECT_TRUE(r.ps->font_replacements.contains(c.face)) << c.program;
    }
}

} // namespace
