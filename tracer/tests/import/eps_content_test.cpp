// EPS pages painted with paths only reach the content reader as operations, not
// as text: the artwork, the page kept for the writers and the saved files must
// be what reading the written text gives.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tracer/import/pdf_import.h"
#include "tracer/import/prepared.h"
#include "eps_routes.h"
#include "tracer/postscript/eps_import.h"

using namespace tracer;
using namespace tracer::import;
using namespace eps_routes;

namespace {

// Runs small PostScript drawings through the EPS importer and checks what comes out, above all
// that content handed over as operations gives the same artwork and saved page as content written
// out as text. Most drawings are bare bodies that eps() wraps in a header with a 200 by 150 box
// and a closing showpage. Some tests call interpret_eps() to see which form of content it returns
// or which error it gives. The others go through import_eps_bytes() and look at the finished
// objects, spot colours, cut lines or error message. Each test builds its own input, so the tests
// can run in any order.
std::string eps(std::string_view body)
{
    // The header comments stand on lines of their own because document structuring comments are
    // read line by line. The newline ahead of showpage keeps it apart from the body's last token,
    // so a body may end in an operator without a trailing space.
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 200 150\n%%EndComments\n" + std::string(body) +
           "\nshowpage\n%%EOF\n";
}

} // namespace

TEST(EpsContent, OperationsReadAsTheirText)
{
    // One drawing and the form its content should come back in. The name is shown through
    // SCOPED_TRACE when a check fails.
    struct Case {
        const char* name;
        const char* body;
        bool as_operations; // false: something else was painted, so the page stays text
    };
    // Several bodies are chosen for their numbers. Under the 1e-9 scale, 1e9 and 1e10 become a box
    // at (1, 1) that is 10 wide; under 1e6, 0.0000001 becomes 0.1 and 0.00005 becomes 50. Values
    // such as 1.0000005 and 0.0000004 sit close to half a unit of the sixth decimal, where
    // rounding decides the result. The clip at (300, 300) lies outside the page, so the fill under
    // it shows nothing. In the glyph cases codes 65 and 66 are A and B, which advance 500 × 0.001
    // × 40 = 20 and 28 units.
    const Case cases[] = {
        {"fills in every colour model, curves, arcs and even-odd",
         "1 0 0 setrgbcolor 10 10 moveto 60 10 lineto 60 40 lineto closepath 70 70 lineto fill "
         "0.1 0.2 0.3 0.4 setcmykcolor 100 75 30 0 360 arc 100 75 10 0 360 arc eofill "
         "0.5 setgray 5 5 moveto 8 8 moveto 20 30 40 50 60 5 curveto fill "
         "0.333333333 0.6666666666 0.1234565 setrgbcolor 1.0000005 2.4999994 -0.0000004 3 rectfill", true},
        {"strokes with dashes, caps, joins and a turned, scaled space",
         "4 setlinewidth 1 setlinecap 2 setlinejoin 3.5 setmiterlimit [6 3 1 3] 2 setdash "
         "0 0 1 setrgbcolor 10 10 moveto 190 140 lineto 190 10 lineto stroke "
         "gsave 100 75 translate 33 rotate 2 0.5 scale [] 0 setdash 0 setlinejoin 0.7 setgray "
         "-20 -10 moveto 20 -10 lineto 20 10 lineto closepath stroke 0 0 15 0 270 arc stroke grestore "
         "[4] 0 setdash 0.25 setlinewidth 1 0 0 setrgbcolor 5 140 moveto 195 140 lineto stroke", true},
        {"nested clips, even-odd clips and clips undone by grestore",
         "gsave 20 20 160 110 rectclip 0 1 0 setrgbcolor 0 0 200 150 rectfill "
         "gsave 100 75 50 0 360 arc 100 75 25 0 360 arc eoclip newpath 1 0 0 setrgbcolor 0 0 200 150 rectfill "
         "grestore 0 0 1 setrgbcolor 150 0 50 150 rectfill grestore "
         "0 setgray 0 0 20 20 rectfill "
         "gsave 300 300 10 10 rectclip 0 0 200 150 rectfill grestore", true},
        {"spot colours, a dashed cut line and the colorant None",
         "[/Separation /CutContour /DeviceCMYK {0 exch 0 0}] setcolorspace 1 setcolor [5 5] 0 setdash "
         "10 10 moveto 190 10 lineto 190 140 lineto 10 140 lineto closepath stroke [] 0 setdash "
         "[/Separation (RUR_White) /DeviceGray {1 exch sub}] setcolorspace 0.5 setcolor 20 20 50 50 rectfill "
         "[/Separation /CutContour /DeviceCMYK {0 exch 0 0}] setcolorspace 0.25 setcolor 30 30 moveto 90 90 lineto stroke "
         "[/Separation /None /DeviceGray {1 exch sub}] setcolorspace 1 setcolor 40 40 10 10 rectfill", true},
        {"numbers far from the page and below the written precision",
         "gsave 1e-9 1e-9 scale 1e9 1e9 1e10 1e10 rectfill grestore "
         "gsave 1e6 1e6 scale 0 0 moveto 0.0000001 0.0000001 lineto 0.00005 0 lineto fill grestore "
         "0.0000004 0.0000006 moveto 12345678.9876543 0.5000005 lineto -0.0000005 150 lineto fill", true},
        // Glyph procedures: what they paint while text is only measured is taken back.
        {"glyphs painted by procedures, shown and measured",
         "/T 4 dict dup begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def /Encoding 256 array def "
         "/BuildChar { exch begin dup 65 eq { 0 0 100 100 rectfill 500 0 setcharwidth 0 0 50 50 rectfill } if "
         "dup 66 eq { 700 0 setcharwidth 0 0 moveto 700 0 lineto 0 700 lineto fill } if pop end } def end "
         "definefont pop 1 0 0 setrgbcolor 0 0 20 20 rectfill /T findfont 40 scalefont setfont "
         "(AB) stringwidth pop pop 0 0 1 setrgbcolor 30 30 moveto (BA) show 0 1 0 setrgbcolor 150 0 20 20 rectfill",
         false},
        {"glyphs painted by procedures, only shown",
         "/T 4 dict dup begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def /Encoding 256 array def "
         "/BuildChar { exch begin dup 65 eq { 500 0 setcharwidth 0 0 50 50 rectfill } if "
         "dup 66 eq { 700 0 setcharwidth 0 0 moveto 700 0 lineto 0 700 lineto fill } if pop end } def end "
         "definefont pop 1 0 0 setrgbcolor 0 0 20 20 rectfill /T findfont 40 scalefont setfont "
         "0 0 1 setrgbcolor 30 30 moveto (BAB) show 0 1 0 setrgbcolor 150 0 20 20 rectfill",
         true},
        // A stroke refused for a point it cannot write, and caught: nothing of it
        // stays, not even the spot colour it would have named.
        {"a refused stroke caught by stopped",
         "1 0 0 setrgbcolor 10 10 50 50 rectfill "
         "[/Separation /CutContour /DeviceCMYK {0 exch 0 0}] setcolorspace 1 setcolor "
         "gsave 1e300 1e300 scale 0 0 moveto 1e300 1e300 lineto {stroke} stopped pop grestore "
         "gsave 20 20 100 100 rectclip 0 0 moveto 1e300 1e300 scale 1e300 1e300 lineto {stroke} stopped pop grestore "
         "0 0 1 setrgbcolor 20 30 moveto 90 90 lineto stroke", true},
        // Images and shadings are painted resources: the same objects, pixels and placement.
        {"a gray image between paths, under a clip",
         "1 0 0 setrgbcolor 10 10 50 50 rectfill "
         "gsave 50 50 80 80 rectclip 60 60 translate 20 20 scale 2 2 8 [2 0 0 2 0 0] <00ff00ff> image grestore "
         "0 0 1 setrgbcolor 20 30 moveto 90 90 lineto stroke", true},
        {"colour images from a procedure, with a decode array, turned",
         "gsave 100 20 translate 30 rotate 40 30 scale "
         "<< /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 4 /Decode [1 0 0 1 0.5 1] "
         "/ImageMatrix [2 0 0 -2 0 2] /DataSource {<f00f0ff0>} >> /DeviceRGB setcolorspace image grestore "
         "gsave 10 100 translate 30 20 scale 2 1 8 [2 0 0 1 0 0] <00ff80ff2040ffff> false 4 colorimage grestore "
         "0.5 setgray 0 0 5 5 rectfill", true},
        {"image masks in the fill colour, in both polarities and in a spot colour",
         "0 0 1 setrgbcolor gsave 20 20 translate 16 8 scale 16 8 true [16 0 0 8 0 0] "
         "<f00f 0ff0 aa55 55aa ffff 0000 8001 7ffe> imagemask grestore "
         "[/Separation /Gold /DeviceCMYK {dup 0.2 mul exch 0.1 mul 0 0}] setcolorspace 0.75 setcolor "
         "gsave 60 20 translate 16 8 scale 16 8 false [16 0 0 8 0 0] "
         "<f00f 0ff0 aa55 55aa ffff 0000 8001 7ffe> imagemask grestore", true},
        {"shading fills under a clip and a pattern of a shading",
         "gsave 20 20 100 60 rectclip << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [20 0 120 0] "
         "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> shfill grestore "
         "gsave 2 0 0 2 100 75 translate << /ShadingType 3 /ColorSpace /DeviceGray /Coords [0 0 0 0 0 20] "
         "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> /Extend [true true] >> shfill grestore "
         "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 50 0] "
         "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> >> matrix makepattern setpattern "
         "150 100 40 40 rectfill", true},
    };
    PosixFileSource files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = eps(c.body);
        // This extra run exists to look at the form of the content, which the finished artwork
        // doesn't tell. The assertion after it guards the dereference, and as a fatal one it ends
        // the whole test, so later drawings aren't tried once one is refused.
        auto page = postscript::interpret_eps(file, {}, postscript::EpsContent::operations);
        ASSERT_TRUE(page) << page.error().message;
        // Without this check a drawing that quietly fell back to text would still pass the
        // comparison below, since both routes would then read text. It also pins the measured
        // glyph case to text: that case calls stringwidth and paints ahead of setcharwidth, while
        // the shown glyph case does neither and stays operations.
        EXPECT_EQ(page->content != nullptr, c.as_operations);

        // The comparison starts again from the file's bytes and doesn't use the page made above.
        expect_same_on_both_routes(file, files);
    }
}

TEST(EpsContent, RefusalsAreTheSameOnBothRoads)
{
    // Scaling by 1e300 turns the coordinate 1e300 into 1e600, far past the largest double of about
    // 1.8e308, so it becomes infinite. The bodies meet this in a fill's first point, in a stroke,
    // and in a fill that follows a good rectangle: what was already painted doesn't save the file.
    // No stopped catches the error here, unlike in the refused stroke among the cases above.
    for (const char* body : {"1e300 1e300 scale 1e300 1e300 moveto 1 1 lineto fill",
                             "1e300 1e300 scale 0 0 moveto 1e300 1e300 lineto stroke",
                             "1 0 0 setrgbcolor 0 0 5 5 rectfill 1e300 1e300 scale 0 0 moveto 1e300 0 lineto 0 1 lineto fill"}) {
        SCOPED_TRACE(body);
        auto text = postscript::interpret_eps(eps(body), {}, postscript::EpsContent::text);
        auto operations = postscript::interpret_eps(eps(body), {}, postscript::EpsContent::operations);
        ASSERT_FALSE(text);
        ASSERT_FALSE(operations);
        EXPECT_EQ(operations.error().message, text.error().message);
        // Equal messages alone would also pass if both routes failed for some other shared reason,
        // such as a syntax error, so the text must name the number that isn't finite.
        EXPECT_NE(text.error().message.find("finite"), std::string::npos) << text.error().message;
    }
}

// A width that is a number in the file but overflows on the page is refused
// with the file, as a coordinate that does is.
TEST(EpsContent, ALineWidthThatOverflowsOnThePageIsRefused)
{
    PosixFileSource files;
    // The two messages are named variables because the cases below hold references to them; they
    // have to be declared first and outlive the table.
    const std::string unfinite = "the drawing has a line width that isn't a finite number";
    const std::string too_large = "the drawing has a line width that is too large to draw";
    // In the first two bodies the page width is 1e307 × 100 = 1e309, which overflows a double.
    // PostScript applies the scale when the line is stroked, so it makes no difference whether
    // setlinewidth comes before or after scale. Both stroke and rectstroke are tried, as each can
    // carry the width to the page.
    const struct {
        const char* body;
        const std::string& message;
    } cases[] = {
        {"1e307 setlinewidth 100 100 scale 0 0 moveto 1 1 lineto stroke", unfinite},
        {"100 100 scale 1e307 setlinewidth 0 0 1 1 rectstroke", unfinite},
        // Finite on the page, but too wide for the cut to hold the page beside it.
        {"0 0 10 10 rectfill 1e308 setlinewidth 20 20 moveto 80 80 lineto stroke", too_large},
        {"0 0 10 10 rectfill 1e200 setlinewidth 20 20 60 60 rectstroke", too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The whole import is run here, not just the interpreter, because the limit on wide but
        // finite lines concerns the cut, and the message must be the one an importing caller
        // receives.
        const auto art = import_eps_bytes(eps(c.body), std::nullopt, true, files);
        ASSERT_FALSE(art);
        EXPECT_EQ(art.error().message, c.message);
    }
}

// A box past the import's page limit is named as the EPS file's box, not as a PDF's page.
TEST(EpsContent, ABoxTooLargeIsTheEpsFilesBox)
{
    PosixFileSource files;
    // The header is written out because eps() fixes the box at 200 by 150. The line itself is
    // short and near the origin, so the declared width of 2000000 is what gets the file refused.
    const auto art = import_eps_bytes("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 2000000 100\n%%EndComments\n"
                                      "0 0 moveto 10 10 lineto stroke\nshowpage\n%%EOF\n",
                                      std::nullopt, true, files);
    ASSERT_FALSE(art);
    EXPECT_EQ(art.error().message, "the EPS file's bounding box is too large to import");
}

// Cut lines that design programs paint in custom colours reach the import as
// the file's cut lines in their spot, and the other custom colour stays a spot.
TEST(EpsContent, CutLinesInCustomColoursAreTheFilesCutLines)
{
    // Two ways of painting a cut outline in one custom colour and then a filled shape in Gold at
    // half strength.
    const struct {
        const char* name;
        // The second file is spelled out whole because it needs a creator line and a procedure set
        // that eps() doesn't write. Its prolog is empty: operators such as X, m, l and s are used
        // without being defined in the file, so the importer has to know them.
        std::string file;
        const char* cut_spot;
    } cases[] = {
        {"custom colour operators",
         eps("0 1 0 0 (CutContour) findcmykcustomcolor 1 setcustomcolor 10 10 moveto 190 10 lineto 190 140 lineto "
             "closepath stroke 0 0.2 1 0 (Gold) findcmykcustomcolor 0.5 setcustomcolor 20 20 50 50 rectfill"),
         "CutContour"},
        {"Illustrator names",
         "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator(R) 8.0\n%%BoundingBox: 0 0 200 150\n%%EndComments\n"
         "%%BeginProlog\n%%BeginProcSet: Adobe_Illustrator_AI5 1.0 0\n%%EndProcSet\n%%EndProlog\n"
         "0 1 0 0 (Thru-cut) 0 X 1 w 10 10 m 190 10 l 190 140 l s 0 0.2 1 0 (Gold) 0.5 x 20 20 m 70 20 l 70 70 l f\n"
         "%%EOF\n",
         "Thru-cut"},
    };
    PosixFileSource files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto art = import_eps_bytes(c.file, std::nullopt, true, files);
        ASSERT_TRUE(art) << art.error().message;
        // The spots are expected in painting order. Thru-cut before Gold shows that the list isn't
        // sorted by name.
        EXPECT_EQ(art->spot_colours, (std::vector<std::string>{c.cut_spot, "Gold"}));
        const auto cuts = extract_file_cut_lines(*art, {});
        // Gold is a spot as well but must not count as a cut line. The fatal check also guards the
        // access to the first element.
        ASSERT_EQ(cuts.size(), 1u);
        EXPECT_EQ(cuts[0].spot_name, std::optional<std::string>(c.cut_spot));
    }
}

// A large generated drawing: every object and its place in the content agree.
TEST(EpsContent, ManyGeneratedShapesReadAsTheirText)
{
    // The loop runs 10000 times and paints a filled box and a stroked circle each time. 2 copy
    // leaves the position on the stack after box has used its own copy, so the circle is centred
    // on the box's corner. For i = 5 that is x = 185 mod 180 = 5 and y = 455 mod 130 = 65. The
    // moduli keep the boxes inside the page: at most 179 + 15 = 194 across and 129 + 12 = 141 up.
    const std::string file = eps(
        "/box { 4 dict begin /h exch def /w exch def /y exch def /x exch def "
        "x y moveto w 0 rlineto 0 h rlineto w neg 0 rlineto closepath end } bind def "
        "0 1 9999 { /i exch def i 7 mod 7 div 0.4 0.6 setrgbcolor i 37 mul 180 mod i 91 mul 130 mod "
        "2 copy 15 12 box fill 8 0 360 arc stroke } for");
    PosixFileSource files;
    // The text route gives the reference that the ordinary import below is held against.
    TextRoute text = import_as_text(file, files);
    auto art = import_eps_bytes(file, std::nullopt, true, files);
    ASSERT_TRUE(art) << art.error().message;
    // 10000 boxes and 10000 circles make 20000 objects. Both sides are counted so that two equally
    // short or empty lists can't pass as equal.
    EXPECT_EQ(art->objects.size(), 20000u);
    EXPECT_EQ(text.art.objects.size(), 20000u);
    // Comparing inside EXPECT_TRUE makes a mismatch report a plain false, where EXPECT_EQ would
    // try to print both long lists.
    EXPECT_TRUE(art->objects == text.art.objects);
    // The kept page must match too, since equal objects don't prove that their places in the
    // content agree.
    EXPECT_EQ(*art->source_pdf.get(), text.source);
}

// How a stroke's lines end and meet reaches the artwork as the program set it,
// for the cut to go round what prints; a restored state takes its settings back.
TEST(EpsContent, StrokesKeepTheirEndsJoinsAndLimit)
{
    // Caps and joins use PostScript's numbers. The first body sets nothing and so shows the
    // defaults: butt ends, mitred joins and a limit of 10. The last sets all three inside gsave
    // and must come back to those same defaults after grestore.
    const struct {
        const char* body;
        std::uint8_t cap, join;
        double limit;
    } cases[] = {
        {"4 setlinewidth 10 10 moveto 100 100 lineto 190 10 lineto stroke", 0, 0, 10},
        {"2 setlinecap 1 setlinejoin 5 setmiterlimit 10 10 moveto 100 100 lineto 190 10 lineto stroke", 2, 1, 5},
        {"gsave 1 setlinecap 2 setlinejoin 3 setmiterlimit grestore 10 10 moveto 100 100 lineto stroke", 0, 0, 10},
    };
    PosixFileSource files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto art = import_eps_bytes(eps(c.body), std::nullopt, true, files);
        ASSERT_TRUE(art) << art.error().message;
        // Each body strokes one path, so one object is expected, and the checks below may index
        // it.
        ASSERT_EQ(art->objects.size(), 1u);
        EXPECT_EQ(art->objects[0].line_cap, c.cap);
        EXPECT_EQ(art->objects[0].line_join, c.join);
        EXPECT_DOUBLE_EQ(art->objects[0].miter_limit, c.limit);
    }
}
