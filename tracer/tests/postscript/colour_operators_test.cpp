// Colour, pattern and shading operators, gradient conversion and custom colours.
#include "ps_test_support.h"

#include "tracer/postscript/shading.h"

#include <gtest/gtest.h>

namespace {

using ps_test::Case;
using namespace tracer::postscript;
using C = tracer::postscript::PsColour::Type;

// Two tables run through this suite: programs that must fail, and programs that read a colour
// back. Both need the same two checks, so they share one body, and a new table only needs another
// instantiation with its own prefix.
class ColourOperators : public ::testing::TestWithParam<Case> {};

// Each row holds a program, the operand stack it must leave and its error message, where an empty
// message means it ran to its end. The stack matters after a failure too: `1 (b) setrgbcolor`
// takes the string off the top, refuses it, and leaves the 1 beneath.
TEST_P(ColourOperators, LeaveTheStackAndErrorOfTheTable)
{
    const Case& c = GetParam();
    const auto r = ps_test::run(c.program);
    // Non-fatal checks, so a row that gets both its error and its stack wrong reports both in one
    // run.
    EXPECT_EQ(r.error, c.error) << c.program;
    EXPECT_EQ(r.stack(), c.stack) << c.program;
}

// Must remain a plain string literal, because rows splice it between other literals and rely on
// the compiler joining them. The decoding is the usual L*a*b* one: (L+16)/116, a/500 and b/200 are
// combined by the matrix, then cubed, or taken along the straight line below 6/29, and scaled by
// the white point. L=100 with a=b=0 gives 1 and so the white point itself; L=0 gives 16/116 =
// 4/29, which the straight line turns into 0.
#define LAB_SPACE                                                                                                   \
    "[/CIEBasedABC << /RangeABC [0 100 -128 127 -128 127] /DecodeABC [{16 add 116 div} bind {500 div} bind "      \
    "{200 div} bind] /MatrixABC [1 1 1 1 0 0 0 0 -1] /DecodeLMN [{dup 6 29 div ge {dup dup mul mul} {4 29 div sub " \
    "108 841 div mul} ifelse 0.9642 mul} bind {dup 6 29 div ge {dup dup mul mul} {4 29 div sub 108 841 div mul} "  \
    "ifelse} bind {dup 6 29 div ge {dup dup mul mul} {4 29 div sub 108 841 div mul} ifelse 0.8249 mul} bind] "      \
    "/WhitePoint [0.9642 1 0.8249] >>]"

// Messages are compared whole, so rewording one in the interpreter breaks its row. Many rows sit
// just past a limit: highest index 1 over DeviceRGB needs 2 x 3 = 6 table bytes and `(abc)` has 3;
// a type 4 vertex in RGB needs a flag, x, y and three components, and the row gives five numbers;
// steps of 0.01 over a 100 by 100 fill ask for 10,000 x 10,000 cells against a limit of 20,000.
const Case kColourErrorCases[] = {
    {"/DeviceCMYK setcolorspace 1 setcolor", "", "stack underflow"},
    {"[/DeviceRGB 1] setcolorspace", "", "colour space DeviceRGB"},
    {"[/CalRGB 1 dict] setcolorspace", "", "colour space CalRGB"},
    {"[] setcolorspace", "", "colour space "},
    {"/Pattern setcolorspace 1 setcolor", "", "setpattern needs a pattern"},
    {"[/DeviceN [/Gold /Silver] /DeviceCMYK {pop pop 0 0 0 1}] setcolorspace", "",
     "a colour mixed from several inks (Gold, Silver)"},
    {"[/DeviceN [/Cyan /Gold] /DeviceCMYK {pop pop 0 0 0 1}] setcolorspace", "",
     "a colour mixed from several inks (Cyan, Gold)"},
    {"[/DeviceN /Gold /DeviceCMYK {}] setcolorspace", "", "colour space DeviceN needs an array of ink names"},
    {"[/DeviceN [] /DeviceCMYK {}] setcolorspace", "", "colour space DeviceN needs from 1 to 32 ink names"},
    {"[/DeviceN [/Gold] /DeviceCMYK {pop 1 0 0}] setcolorspace", "", "spot colour Gold with alternate DeviceCMYK"},
    // Calibrated spaces are read as device colour only when their components run over 0 to 1 (not L*a*b*).
    {"[/CIEBasedABC << /RangeABC [0 100 -128 127 -128 127] >>] setcolorspace << /Width 1 /Height 1 /ImageMatrix "
     "[1 0 0 1 0 0] /DataSource (abc) >> image",
     "", "image in a calibrated colour space whose components run beyond 0 to 1 (such as L*a*b*)"},
    {"[/CIEBasedABC << /DecodeABC [{pop nosuch} {} {}] >>] setcolorspace 1 1 1 setcolor", "",
     "unsupported PostScript 'nosuch'"},
    {"[/CIEBasedDEF << /RangeDEF [0 2 0 1 0 1] >>] setcolorspace", "", "colour space CIEBasedDEF"},
    {"/Indexed setcolorspace", "", "colour space Indexed"},
    {"[/Indexed /DeviceRGB 1 (abc)] setcolorspace", "", "colour space Indexed with a lookup table too short"},
    {"[/Indexed /DeviceRGB 0 {pop 1 0 0}] setcolorspace", "", "colour space Indexed with a lookup procedure"},
    {"[/Indexed [/Separation /S /DeviceGray {}] 0 (a)] setcolorspace", "",
     "colour space Indexed over a base other than gray, RGB or CMYK"},
    {"[/Indexed /DeviceGray -1 ()] setcolorspace", "", "colour space Indexed needs a highest index from 0 to 4095"},
    {"[/Separation /Gold /DeviceCMYK {pop 1 0 0}] setcolorspace", "", "spot colour Gold with alternate DeviceCMYK"},
    {"[/Separation /Gold [/DeviceN] {pop 1 0 0 0}] setcolorspace", "", "spot colour Gold with alternate DeviceN"},
    {"[/Separation 1.5 /DeviceCMYK {}] setcolorspace", "", "bad spot colour name"},
    {"[/Separation /G /DeviceGray {pop nosuch}] setcolorspace", "", "unsupported PostScript 'nosuch'"},
    {"1 dict setpattern", "", "setpattern needs a pattern"},
    {"5 shfill", "", "shfill needs a shading dictionary"},
    {"<< /ShadingType 8 >> shfill", "", "shading type 8"},
    {"<< /ShadingType 4 /ColorSpace /DeviceRGB >> shfill", "", "a mesh gradient without its data"},
    {"<< /ShadingType 4 /ColorSpace /DeviceRGB /DataSource [0 1 1 0 0] >> shfill", "",
     "a mesh gradient's data ends inside a vertex or patch"},
    {"<< /ShadingType 6 /ColorSpace /DeviceGray /DataSource [0 1 2 (x)] >> shfill", "",
     "a mesh gradient's data holds something other than finite numbers"},
    {"<< /ShadingType 5 /ColorSpace /Pattern /DataSource [0 0 0] >> shfill", "",
     "a mesh gradient in a colour space of unknown components"},
    {"<< >> shfill", "", "shading type "},
    {"<< /ShadingType 2 /Function << /DataSource {1} >> >> shfill", "", "gradient data from a file or procedure"},
    // Gradients keep one ink or convert their colour; what has no one ink or no conversion is refused.
    {"<< /ShadingType 2 /ColorSpace [/DeviceN [/Gold /Cut] /DeviceCMYK {pop pop 0 0 0 1}] /Coords [0 0 1 0] "
     "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1 1] /N 1 >> >> shfill",
     "", "a gradient mixing several inks (Gold, Cut)"},
    {"<< /ShadingType 2 /ColorSpace " LAB_SPACE " /Coords [0 0 1 0] /Function << /FunctionType 4 /Domain [0 1] "
     "/Range [0 100 -128 127 -128 127] >> >> shfill",
     "", "a gradient in L*a*b* colour with a function other than an exponential or stitched one"},
    {"<< /ShadingType 2 /ColorSpace " LAB_SPACE " /Coords [0 0 1 0] /Function [<< >> << >> << >>] >> shfill", "",
     "a gradient in L*a*b* colour with a function other than an exponential or stitched one"},
    {"<< /ShadingType 4 /ColorSpace " LAB_SPACE " /DataSource [0 0 0 50 0 0 0 1 0 50 0 0 0 0 1 50 0 0] >> shfill", "",
     "a gradient in L*a*b* colour given vertex by vertex"},
    {"<< /ShadingType 2 /ColorSpace [/CIEBasedDEFG << /RangeDEFG [0 2 0 1 0 1 0 1] >>] /Coords [0 0 1 0] "
     "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 1 1 1] /N 1 >> >> shfill",
     "", "a gradient in colour space CIEBasedDEFG"},
    {"<< /PatternType 3 >> matrix makepattern", "", "pattern type 3"},
    {"<< /PatternType 1 >> matrix makepattern", "", "makepattern needs a PaintProc"},
    {"<< /PatternType 1 /PaintType 2 /PaintProc {} >> matrix makepattern", "", "makepattern needs a BBox of 4 numbers"},
    {"<< /PatternType 1 /PaintProc {} /BBox [0 0 1] /XStep 1 /YStep 1 >> matrix makepattern", "",
     "makepattern needs a BBox of 4 numbers"},
    {"<< /PatternType 1 /PaintProc {} /BBox [0 0 1 1] /XStep 0 /YStep 1 >> matrix makepattern", "",
     "makepattern needs an XStep and a YStep"},
    // Fills and lines of very many cells in a tiling pattern are refused.
    {"<< /PatternType 1 /PaintProc {pop} /BBox [0 0 1 1] /XStep 0.01 /YStep 0.01 >> matrix makepattern "
     "setpattern 0 0 100 100 rectfill",
     "", "a pattern fill of more than 20,000 tiles"},
    {"<< /PatternType 1 /PaintProc {pop} /BBox [0 0 1 1] /XStep 0.01 /YStep 0.01 >> matrix makepattern "
     "setpattern 0 0 moveto 50 50 lineto stroke",
     "", "a pattern fill of more than 20,000 tiles"},
    {"(g) setgray", "", "expected a number, found stringtype"},
    {"1 (b) setrgbcolor", "1", "expected a number, found stringtype"},
    {"[/Separation /S /DeviceGray {}] setcolorspace (t) setcolor", "", "expected a number, found stringtype"},
    // A custom colour is the array of its four process values and its name, kept as given.
    {"0 1 0.5 0 (CutContour) findcmykcustomcolor", "[0 1 0.5 0 (CutContour)]", ""},
    {"0 1 0 0 /Gold findcmykcustomcolor", "[0 1 0 0 /Gold]", ""},
    {"0 1 0 0 7 findcmykcustomcolor", "0 1 0 0", "custom colour needs a name"},
    {"1 0 (x) 0 (Gold) findcmykcustomcolor", "1 0", "expected a number, found stringtype"},
    {"0 0 (Gold) findcmykcustomcolor", "", "stack underflow"},
    {"[0 1 0 0] 1 setcustomcolor", "", "setcustomcolor needs a custom colour array"},
    {"[0 1 0 (m) (Gold)] 1 setcustomcolor", "", "setcustomcolor needs a custom colour array"},
    {"(Gold) 1 setcustomcolor", "", "setcustomcolor needs a custom colour array"},
    {"0 1 0 0 (Gold) findcmykcustomcolor (t) setcustomcolor", "[0 1 0 0 (Gold)]", "expected a number, found stringtype"},
};
// The prefix becomes part of each test's name and must differ from that of the other instantiation
// of this suite.
INSTANTIATE_TEST_SUITE_P(Errors, ColourOperators, ::testing::ValuesIn(kColourErrorCases));

// The current colour read back in each model; a spot as its process colour at its tint.
const Case kColourQueryCases[] = {
    {"0.25 setgray currentgray currentrgbcolor currentcmykcolor", "0.25 0.25 0.25 0.25 0.0 0.0 0.0 0.75"},
    {"1 0 0 setrgbcolor currentgray", "0.3"},
    {"0 1 0 0.5 setcmykcolor currentrgbcolor currentcmykcolor", "0.5 0.0 0.5 0.0 1.0 0.0 0.5"},
    {"0 1 0 0 (S) findcmykcustomcolor 0.5 setcustomcolor currentcmykcolor", "0.0 0.5 0.0 0.0"},
    {"0 0 0 1 (S) findcmykcustomcolor 0.5 setcustomcolor currentrgbcolor", "0.5 0.5 0.5"},
    // currentcolorspace and currentcolor give what setcolorspace and setcolor take back.
    {"0.1 0.2 0.3 setrgbcolor currentcolorspace currentcolor", "[/DeviceRGB] 0.1 0.2 0.3"},
    {"0 1 0.5 0 (Cut) findcmykcustomcolor 0.25 setcustomcolor currentcolorspace currentcolor",
     "[/Separation /Cut /DeviceCMYK {dup 0.0 mul exch dup 1.0 mul exch dup 0.5 mul exch 0.0 mul}] 0.25"},
    {"[/Separation /Cut /DeviceCMYK {0 exch 0.5 mul 0 0}] setcolorspace 0.4 setcolor currentcolorspace "
     "currentcolor 0 setgray exch setcolorspace setcolor currentcmykcolor",
     "0.0 0.2 0.0 0.0"},
    {"[/Indexed /DeviceRGB 2 <ff0000 00ff00 0000ff>] setcolorspace 2 setcolor currentcolorspace currentcolor 0 setgray "
     "exch setcolorspace dup setcolor currentrgbcolor",
     "2 0.0 0.0 1.0"},
    // Calibrated spaces over 0 to 1 are their device spaces; an Indexed space may be built on one.
    {"[/CIEBasedDEF << /Table [2 2 2 [(abcabcabcabc) (abcabcabcabc)]] >>] setcolorspace 1 0 0.5 setcolor "
     "currentrgbcolor currentcolorspace",
     "1.0 0.0 0.5 [/DeviceRGB]"},
    {"[/CIEBasedA << /RangeA [0 1] >>] setcolorspace 0.25 setcolor currentgray", "0.25"},
    {"[/CIEBasedDEFG << >>] setcolorspace 0 0 1 0 setcolor currentcmykcolor", "0.0 0.0 1.0 0.0"},
    {"[/Indexed [/CIEBasedABC << /RangeABC [0 1 0 1 0 1] >>] 0 <00ff00>] setcolorspace 0 setcolor currentrgbcolor",
     "0.0 1.0 0.0"},
    // L*a*b* as PDF converters write it: its own decoding to XYZ, then sRGB; as a spot's alternate too.
    {LAB_SPACE " setcolorspace 100 0 0 setcolor currentrgbcolor add add 2.99 gt 0 0 0 setcolor currentrgbcolor "
     "currentcolorspace",
     "true 0.0 0.0 0.0 [/DeviceRGB]"},
    {"[/Separation (PANTONE 185 C) " LAB_SPACE " {dup 53 mul 100 exch sub exch dup 72 mul exch 49 mul}] "
     "setcolorspace 1 setcolor currentrgbcolor 0.1 lt exch 0.1 lt 3 -1 roll 0.8 gt",
     "true true true"},
    // DeviceN: process inks in any order are CMYK; one spot ink is that spot.
    {"[/DeviceN [/Black /None /Cyan] /DeviceCMYK {pop 0 0 4 2 roll}] setcolorspace 0.5 0.9 0.25 setcolor "
     "currentcmykcolor currentcolorspace",
     "0.25 0.0 0.0 0.5 [/DeviceCMYK]"},
    {"[/DeviceN [/Gold] /DeviceCMYK {0 exch 0.5 mul 0 0} << >>] setcolorspace 0.5 setcolor currentcolorspace "
     "currentcolor currentcmykcolor",
     "[/Separation /Gold /DeviceCMYK {dup 0.0 mul exch dup 0.5 mul exch dup 0.0 mul exch 0.0 mul}] 0.5 0.0 0.25 0.0 0.0"},
    // A pattern space takes a pattern for its colour, and says so back.
    {"/Pattern setcolorspace << /PatternType 1 /PaintType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 /PaintProc {pop} >> "
     "matrix makepattern setcolor currentcolorspace",
     "[/Pattern]"},
};
INSTANTIATE_TEST_SUITE_P(Queries, ColourOperators, ::testing::ValuesIn(kColourQueryCases));

// What the graphics state must hold once the program has run; rows omit the last two members
// unless they expect a spot colour.
struct ColourCase {
    const char* program;
    C type;
    // Gray fills one slot, RGB three, CMYK and spot four. The remaining slots are expected to be 0
    // and are compared as well. For a spot these are the inks at full tint, not scaled by `tint`.
    std::array<double, 4> values;
    // Compared for spot rows only, as is the colorant.
    double tint = 1;
    const char* colorant = "";
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// ColourCase. With it a failing row is shown by its program instead of as raw bytes.
void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.program; }

// Kept apart from ColourOperators because a parameterised fixture takes a single parameter type,
// and these rows expect colour state rather than printed text.
class CurrentColour : public ::testing::TestWithParam<ColourCase> {};

// Looks straight into the graphics state instead of asking the query operators, so a mistake in
// their conversions cannot hide a wrongly stored colour. Fill and stroke colours are stored
// separately, while a PostScript program sets just one current colour, so each operator has to
// write both.
TEST_P(CurrentColour, FillAndStrokeBothTakeIt)
{
    const ColourCase& c = GetParam();
    const auto r = ps_test::run(c.program);
    // Fatal, since after an error the state would be that of a program that stopped halfway.
    ASSERT_EQ(r.error, "") << c.program;
    for (const auto* colour : {&r.ps->graphics.fill_colour, &r.ps->graphics.stroke_colour}) {
        EXPECT_EQ(colour->type, c.type) << c.program;
        // The unused slots are part of the check: `0.3 setgray /CalGray setcolorspace` must give
        // four zeros. The tolerance absorbs rounding in converted values such as 128/255.
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(colour->values[i], c.values[i], 1e-12) << c.program << " component " << i;
        if (c.type == C::spot) {
            // Exact on purpose: a tint of 0.4 or 0.7 has to arrive as the very number the program
            // gave, with no rounding on the way.
            EXPECT_EQ(colour->tint, c.tint) << c.program;
            EXPECT_EQ(colour->colorant, c.colorant) << c.program;
        }
    }
}

// Selecting a space also sets its initial colour: black for CMYK, full tint for a spot, entry 0
// for Indexed. A spot's inks come from its procedure at tint 1, converted to CMYK: RGB 1 0 0
// becomes 0 1 1 0, and gray 0 or RGB black becomes black ink alone. The row for ink M leaves five
// results; the first four, 0, 2, -1 and a string, become 0, 1, 0, 0, by clipping to 0 to 1 and
// reading the string as 0. In the Indexed rows, byte 33 in hexadecimal is 51, and 51/255 = 0.2.
const ColourCase kColourCases[] = {
    {"1.7 setgray", C::gray, {1, 0, 0, 0}},
    {"-0.2 0.5 2 setrgbcolor", C::rgb, {0, 0.5, 1, 0}},
    {"0.1 0.2 0.3 0.4 setcmykcolor", C::cmyk, {0.1, 0.2, 0.3, 0.4}},
    {"/DeviceCMYK setcolorspace", C::cmyk, {0, 0, 0, 1}},
    {"/DeviceCMYK setcolorspace 0 1 0 0 setcolor", C::cmyk, {0, 1, 0, 0}},
    {"[/CalRGB] setcolorspace 0.5 0.5 2 setcolor", C::rgb, {0.5, 0.5, 1, 0}},
    {"0.3 setgray /CalGray setcolorspace", C::gray, {0, 0, 0, 0}},
    {"[/Separation /CutContour /DeviceCMYK {0 exch 0 0}] setcolorspace", C::spot, {0, 1, 0, 0}, 1, "CutContour"},
    {"[/Separation /CutContour /DeviceCMYK {0 exch 0 0}] setcolorspace 0.5 setcolor", C::spot, {0, 1, 0, 0},
     0.5, "CutContour"},
    {"[/Separation (White) /DeviceRGB {pop 1 1 1}] setcolorspace", C::spot, {0, 0, 0, 0}, 1, "White"},
    {"[/Separation /K /DeviceRGB {pop 0 0 0}] setcolorspace", C::spot, {0, 0, 0, 1}, 1, "K"},
    {"[/Separation /Red /DeviceRGB {pop 1 0 0}] setcolorspace", C::spot, {0, 1, 1, 0}, 1, "Red"},
    {"[/Separation /G /DeviceGray {1 exch sub}] setcolorspace 2 setcolor", C::spot, {0, 0, 0, 1}, 1, "G"},
    {"[/Separation /M /DeviceCMYK {pop 0 2 -1 (x) 0}] setcolorspace", C::spot, {0, 1, 0, 0}, 1, "M"},
    // setcustomcolor's tint counts the ink laid down (1 is full) and the space
    // becomes the spot's, so setcolor changes only the tint.
    {"0 1 0 0 (CutContour) findcmykcustomcolor 1 setcustomcolor", C::spot, {0, 1, 0, 0}, 1, "CutContour"},
    {"0 0.2 1 0 /Gold findcmykcustomcolor 0.4 setcustomcolor", C::spot, {0, 0.2, 1, 0}, 0.4, "Gold"},
    {"0 0.2 1 0 (Gold) findcmykcustomcolor 0.4 setcustomcolor 0.7 setcolor", C::spot, {0, 0.2, 1, 0}, 0.7, "Gold"},
    {"-1 2 0 0 (Thru-cut) findcmykcustomcolor 3 setcustomcolor", C::spot, {0, 1, 0, 0}, 1, "Thru-cut"},
    // An index picks its table's bytes in the base space; out of range, the nearest end.
    {"[/Indexed /DeviceRGB 1 <ff0000 00ff33>] setcolorspace", C::rgb, {1, 0, 0, 0}},
    {"[/Indexed /DeviceRGB 1 <ff0000 00ff33>] setcolorspace 1 setcolor", C::rgb, {0, 1, 0.2, 0}},
    {"[/Indexed [/DeviceCMYK] 0 <00ff0080>] setcolorspace 7 setcolor", C::cmyk, {0, 1, 0, 128 / 255.0}},
};
// ValuesIn copies the rows, but their program and ink names are pointers to string literals, which
// live as long as the test binary.
INSTANTIATE_TEST_SUITE_P(Colours, CurrentColour, ::testing::ValuesIn(kColourCases));

// The 7 lies under the colour space as a marker. The tint procedure turns one number into four,
// and if any of them, or the space array itself, were left behind, the stack would no longer read
// just 7.
TEST(ColourSpaces, SeparationKeepsItsNameForSetcolorAndLeavesTheStackClean)
{
    const auto r = ps_test::run("7 [/Separation /Gloss /DeviceCMYK {dup dup dup}] setcolorspace");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.stack(), "7");
    // The space must be remembered as a separation and not as its CMYK alternate, otherwise a
    // following setcolor would ask for four inks instead of one tint.
    EXPECT_EQ(r.ps->graphics.colour_space.type, tracer::postscript::PsColourSpace::Type::separation);
    EXPECT_EQ(r.ps->graphics.colour_space.colorant, "Gloss");
}

// Three paintings use two inks, and each ink gets one numbered page resource in order of first
// use. CutContour is filled at tint 1 and stroked at 0.5, yet both refer to Sp0; White follows as
// Sp1.
TEST(ColourSpaces, SpotColoursAreWrittenAsPageSeparations)
{
    const auto r = ps_test::run("[/Separation /CutContour /DeviceCMYK {0 exch 0 0}] setcolorspace "
                                "0 0 1 1 rectfill 0.5 setcolor 0 0 moveto 1 1 lineto stroke "
                                "[/Separation /White /DeviceGray {1 exch sub}] setcolorspace 0 0 1 1 rectfill");
    ASSERT_EQ(r.error, "");
    const std::string& content = r.ps->page_content;
    EXPECT_NE(content.find("/Sp0 cs 1 scn\n"), std::string::npos);
    // PDF keeps separate colours for stroking, chosen by the upper-case operators, so the line
    // needs its own selection even though the fill already chose Sp0.
    EXPECT_NE(content.find("/Sp0 CS 0.5 SCN\n"), std::string::npos);
    EXPECT_NE(content.find("/Sp1 cs 1 scn\n"), std::string::npos);
    // Fatal because the checks below index both entries.
    ASSERT_EQ(r.ps->page.spot_colours.size(), 2u);
    EXPECT_EQ(r.ps->page.spot_colours[0].name, "CutContour");
    // Recorded at full tint, although the ink was last used at 0.5; the tint belongs to each use
    // in the page content.
    EXPECT_EQ(r.ps->page.spot_colours[0].full_tint_cmyk, (std::array<double, 4>{0, 1, 0, 0}));
    EXPECT_EQ(r.ps->page.spot_colours[1].name, "White");
}

// The program packs six numbers into a matrix that doubles and then shifts by 5, 5, and this
// matrix has to reach the page, since the shading's coordinates stay in user space.
TEST(Shadings, ShfillPaintsTheShadingUnderTheCtm)
{
    const auto r = ps_test::run("2 0 0 2 5 5 6 array astore concat "
                                "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] "
                                "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> shfill");
    ASSERT_EQ(r.error, "");
    // The whole content is compared. The matrix is applied between q and Q, so the scaling ends
    // with the shading and does not affect what is painted next.
    EXPECT_EQ(r.ps->page_content, "q\n2 0 0 2 5 5 cm\n/Sh0 sh\nQ\n");
    EXPECT_EQ(r.ps->paintings, 1u);
    ASSERT_EQ(r.ps->page.shadings.size(), 1u);
    auto shading = r.ps->page.shadings[0];
    EXPECT_EQ(shading.getKey("/ShadingType").getIntValue(), 2);
    EXPECT_EQ(shading.getKey("/ColorSpace").getName(), "/DeviceRGB");
    // The function dictionary is carried over entry by entry, with the integers still written as
    // integers.
    EXPECT_EQ(shading.getKey("/Function").getKey("/C1").unparse(), "[ 0 0 1 ]");
}

// A PDF separation cannot carry a PostScript procedure, so the tint transform is turned into a
// function dictionary. The gradient keeps running over the single Gold tint instead of being
// flattened to process colour.
TEST(Shadings, SeparationShadingBecomesThePagesSeparation)
{
    const auto r = ps_test::run("<< /ShadingType 2 /ColorSpace [/Separation /Gold /DeviceCMYK {dup 0.5 mul 0 0}] "
                                "/Coords [0 0 1 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> "
                                "shfill");
    ASSERT_EQ(r.error, "");
    // Using `at` makes a missing shading throw, which GoogleTest reports as a failure, where plain
    // indexing would be undefined.
    auto space = r.ps->page.shadings.at(0).getKey("/ColorSpace");
    ASSERT_TRUE(space.isArray());
    EXPECT_EQ(space.getArrayItem(1).getName(), "/Gold");
    // Item 3 of a separation array is its tint transform. Its end value is the procedure run at
    // tint 1: `dup 0.5 mul 0 0` leaves 1, 0.5, 0, 0.
    EXPECT_EQ(space.getArrayItem(3).getKey("/C1").unparse(), "[ 1 0.5 0 0 ]");
}

// The program takes the type of the made pattern before using it, which leaves `dicttype` on the
// stack as proof that makepattern returns a dictionary.
TEST(Shadings, PatternFromAShadingIsSelectedByName)
{
    const auto r = ps_test::run("<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace [/DeviceGray] "
                                "/Coords [0 0 1 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> >> "
                                "[1 0 0 1 3 4] makepattern dup type exch setpattern 0 0 1 1 rectfill");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.stack(), "dicttype");
    // The first 23 characters cover the pattern's selection and the start of the rectangle's path,
    // so the test fixes that the pattern is chosen before the shape is drawn but not how the rest
    // is written.
    EXPECT_EQ(r.ps->page_content.substr(0, 23), "/Pattern cs /P0 scn\n0 0");
    auto pattern = r.ps->page.patterns.at(0);
    EXPECT_EQ(pattern.getKey("/Matrix").unparse(), "[ 1 0 0 1 3 4 ]");
    // The one-element array `[/DeviceGray]` is written as the bare name.
    EXPECT_EQ(pattern.getKey("/Shading").getKey("/ColorSpace").getName(), "/DeviceGray");
}

TEST(TilingPatterns, CellsArePaintedInsideTheFillInTheirOwnColours)
{
    // The procedure draws in the colour current at makepattern (red), not in the
    // pattern, inside the fill's clip and each cell's box; nothing refers to a PDF pattern.
    const auto r = ps_test::run("1 0 0 setrgbcolor << /PatternType 1 /PaintType 1 /BBox [0 0 10 10] /XStep 10 "
                                "/YStep 10 /PaintProc { pop 0 0 5 5 rectfill } >> matrix makepattern setpattern "
                                "0 0 20 10 rectfill 7");
    ASSERT_EQ(r.error, "");
    // The 7 is pushed after the fill, so it shows that the program resumed after the cells. The
    // cell procedure is handed the pattern dictionary and pops it; a leftover copy would appear
    // here.
    EXPECT_EQ(r.stack(), "7");
    // Steps of 10 across a 20 by 10 rectangle make two cells, each with a fill of its own. A lower
    // bound leaves room for extra cells along the edges.
    EXPECT_GE(r.ps->paintings, 2u);
    EXPECT_EQ(r.ps->page_content.find("/Pattern"), std::string::npos);
    // The cell procedure sets no colour itself, so this red can only be the one in force when the
    // pattern was made.
    EXPECT_NE(r.ps->page_content.find("1 0 0 rg\n"), std::string::npos) << r.ps->page_content;
    // `W n` turns a path into a clip without painting it, which keeps a cell's drawing within its
    // box and the filled shape.
    EXPECT_NE(r.ps->page_content.find("\nW n\n"), std::string::npos) << r.ps->page_content;
    EXPECT_TRUE(r.ps->page.patterns.empty());
    // A procedure that fills with its own pattern ends as a too deep nesting does.
    const auto own = ps_test::run("<< /PatternType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 /PaintProc { pop P setpattern "
                                  "0 0 1 1 rectfill } >> matrix makepattern /P exch def P setpattern 0 0 1 1 rectfill");
    // P is defined after makepattern but looked up when the cell procedure runs, so it finds the
    // very pattern being painted. The recursion has to end in this error, not by exhausting the
    // native stack.
    EXPECT_EQ(own.error, kNestsTooDeeply);
}

TEST(TilingPatterns, AFillInAPatternEndsThePathLikeAnyFill)
{
    // The fill's path goes with it: the next shape is painted alone, not over the
    // patterned area again in its own colour.
    for (const char* fill : {"fill", "eofill"}) {
        // Names the operator in any failure below, as both passes share the same checks.
        SCOPED_TRACE(fill);
        const auto r = ps_test::run(std::string("<< /PatternType 1 /PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
                                                "/PaintProc { pop 0 0.5 0 setrgbcolor 0 0 5 5 rectfill } >> matrix "
                                                "makepattern setpattern 0 0 moveto 20 0 lineto 20 10 lineto closepath ") +
                                    fill + " 0 0 1 setrgbcolor 30 0 moveto 40 0 lineto 40 10 lineto closepath fill");
        ASSERT_EQ(r.error, "");
        const std::string& content = r.ps->page_content;
        // Searching from the end finds the colour change made for the second shape; the cells
        // themselves are painted in green.
        const auto blue = content.rfind("0 0 1 rg\n");
        // Fatal, because `substr` would throw on a position that was not found.
        ASSERT_NE(blue, std::string::npos) << content;
        // Everything from the blue onwards must match. Had the first path survived its fill, its
        // `0 0 m` and the lines after it would stand before `30 0 m`.
        EXPECT_EQ(content.substr(blue), "0 0 1 rg\n30 0 m\n40 0 l\n40 10 l\nh\nf\n") << content;
    }
}

// Three shapes are changed on the way: an array holding just a space name becomes the name, an
// array with further entries such as `[/DeviceN 1]` stays an array, and a procedure becomes an
// array whose operators are names.
TEST(GradientConversion, ValuesBecomeTheirPdfForms)
{
    auto r = ps_test::run("[1 2.5 true null /n (s) [/DeviceRGB] [/DeviceN 1] {1 add}]");
    ASSERT_EQ(r.error, "");
    // The program leaves the outer array on the stack, and the converter is called on it directly,
    // without a gradient around it.
    auto converted = gradient_value_to_pdf(*r.ps, r.ps->operands.back(), 0);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->unparse(), "[ 1 2.5 true null /n (s) /DeviceRGB [ /DeviceN 1 ] [ 1 /add ] ]");
}

// Two separate limits are tested, one on depth and one on total size, because a value may be
// shallow enough and still unfold into far too much.
TEST(GradientConversion, RefusesDeepNestingAndValuesWithoutAPdfForm)
{
    // Each pass wraps the previous array in a new one, so 33 passes make 34 nested arrays, one
    // more than is accepted.
    auto deep = ps_test::run("[] 33 { 1 array astore } repeat");
    EXPECT_EQ(gradient_value_to_pdf(*deep.ps, deep.ps->operands.back(), 0).error().message,
              "a gradient definition nests too deeply");
    // The deepest accepted nesting: 32 passes, 33 arrays. With the case above it pins the limit
    // from both sides.
    auto ok = ps_test::run("[] 32 { 1 array astore } repeat");
    EXPECT_TRUE(gradient_value_to_pdf(*ok.ps, ok.ps->operands.back(), 0));

    // One array referred to twice at each of 30 levels: a billion values if expanded.
    auto shared = ps_test::run("[1] 30 { dup 2 array astore } repeat");
    // Thirty doublings give 2^30 = 1,073,741,824 references to the innermost array, yet only 31
    // levels, which the depth limit would accept. The size limit must therefore act while values
    // are being expanded, not after.
    EXPECT_EQ(gradient_value_to_pdf(*shared.ps, shared.ps->operands.back(), 0).error().message,
              "a gradient definition is too large");

    auto r = ps_test::run("");
    // Built directly through the value constructors, so the kinds without a PDF counterpart are
    // tested without a program that would leave them on the stack.
    const PsValue file = PsValue::make_file(r.ps->arena.new_file({}));
    for (const PsValue& v : {file, PsValue::make_mark(), PsValue::make_save(0), PsValue::make_operator(0)})
        EXPECT_EQ(gradient_value_to_pdf(*r.ps, v, 0).error().message, "unsupported value in a gradient");
}

// The program only loads the operands: four inks, a name and an amount. Here the amount is ink
// removed, so 0.25 gives a tint of 1 - 0.25 = 0.75, the opposite sense to setcustomcolor, where 1
// is full ink.
TEST(CustomColour, InkTakenAwayBecomesTheTint)
{
    auto r = ps_test::run("0.1 1 0 0 (Gold) 0.25");
    const auto c = pop_custom_colour(*r.ps);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->colorant, "Gold");
    // Exact equality holds because 0.25 and 0.75 have exact binary forms.
    EXPECT_EQ(c->tint, 0.75);
    // The inks stay at full strength, with 0.1 and 1 not multiplied by 0.75, since the tint is
    // carried beside them.
    EXPECT_EQ(c->values, (std::array<double, 4>{0.1, 1, 0, 0}));
    // All six operands are consumed on success.
    EXPECT_TRUE(r.ps->operands.empty());

    // The name must be a string here; findcmykcustomcolor also accepts a literal name such as
    // `/Gold`.
    auto bad = ps_test::run("0 1 0 0 /Gold 0.25");
    EXPECT_EQ(pop_custom_colour(*bad.ps).error().message, "custom colour needs a name");
}

} // namespace
