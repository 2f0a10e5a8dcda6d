// EPS files from real writers, read by the interpreter and checked against real
// readers: our page rendered by pdftoppm against Ghostscript's rendering of the same
// EPS, plates of Ghostscript's tiffsep, qpdf's check, and files whose operators we
// do not run refused with a plain message.
#include "tracer/postscript/eps_import.h"

#include "peer_tools.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace eps_peer;
using namespace tracer::postscript;
namespace fs = std::filesystem;

// The tests work through dir_, the scratch folder: files are written there under a stem and handed
// to the tools by path. Stems must therefore differ within a test unless a later step is meant to
// read what an earlier one wrote. The members below fill in dir_ and pass the work on to the
// shared helpers of the same kind.
class EpsPeer : public PeerFolderTest {
protected:
    EpsPeer() : PeerFolderTest({"gs", "pdftoppm", "rsvg-convert", "qpdf"}, "kl-eps-peer") {}

    // Converts through files, because rsvg-convert gets both names as arguments. The SVG and EPS
    // stay in dir_ under the same stem, which later steps use: one test gives the EPS to
    // Ghostscript, another puts a PNG beside the SVG so that its relative link resolves.
    std::string eps_from_svg(const std::string& name, std::string_view svg)
    {
        write_file(dir_ / (name + ".svg"), svg);
        // This has to be a non-fatal check, as GoogleTest's fatal ones need a function that
        // returns void. After a failed conversion the code goes on to the read below.
        EXPECT_EQ(run_tool({"rsvg-convert", "-f", "eps", "-o", (dir_ / (name + ".eps")).string(),
                            (dir_ / (name + ".svg")).string()}),
                  0);
        return read_file(dir_ / (name + ".eps"));
    }

    void expect_same_rendering(const std::string& name, const std::string& eps_bytes)
    {
        // The qualifier is needed: inside the class the plain name finds this two-argument member,
        // which hides the namespace function with three.
        eps_peer::expect_same_rendering(dir_, name, eps_bytes);
    }

    std::set<std::string> plates(const std::string& name, const fs::path& input)
    {
        // Each caller's name gives a folder of its own, so plates made from our PDF and from the
        // EPS don't mix. The result is a set with entries such as "p(CutContour).tif", so two
        // results compare without regard to order.
        return eps_peer::separation_plates(dir_ / ("plates-" + name), input);
    }
};

// Pairs of file stem and SVG source, shared by the direct Cairo test and the one that sends the
// same drawings through Ghostscript's EPS writer. They cover dashes and curves, clipping with an
// even-odd fill, and gradients with a rotated outline. In the second, the even-odd rule turns the
// inner square from 50 to 110 into a hole in the one from 20 to 140.
const char* const kSvgs[][2] = {
    {"shapes", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="120">
<rect x="10" y="10" width="80" height="50" fill="#c03030"/>
<circle cx="140" cy="60" r="40" fill="none" stroke="#2050a0" stroke-width="6" stroke-dasharray="10 4"/>
<path d="M20 100 C 60 70, 100 130, 180 100" stroke="black" fill="none" stroke-width="2"/></svg>)svg"},
    {"evenodd_and_clip", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="160" height="160">
<clipPath id="c"><circle cx="80" cy="80" r="60"/></clipPath>
<g clip-path="url(#c)"><rect width="160" height="160" fill="#3a3"/>
<path fill-rule="evenodd" fill="#222" d="M20 20 H140 V140 H20 Z M50 50 H110 V110 H50 Z"/></g>
<polyline points="10,150 40,120 70,150 100,120" fill="none" stroke="#f80" stroke-width="8" stroke-linejoin="round" stroke-linecap="round"/></svg>)svg"},
    {"gradients", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="220" height="100">
<linearGradient id="g"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="blue"/></linearGradient>
<radialGradient id="r"><stop offset="0" stop-color="#ff0"/><stop offset="1" stop-color="#080"/></radialGradient>
<rect x="5" y="5" width="100" height="90" fill="url(#g)"/><ellipse cx="160" cy="50" rx="50" ry="40" fill="url(#r)"/>
<g transform="rotate(20 160 50)"><rect x="140" y="40" width="40" height="20" fill="none" stroke="#000" stroke-width="3" opacity="1"/></g></svg>)svg"},
};

TEST_F(EpsPeer, CairoEpsRendersLikeGhostscript)
{
    // A drawing that fails a non-fatal check doesn't stop the loop, so the remaining ones are
    // still compared.
    for (const auto& svg : kSvgs)
        expect_same_rendering(svg[0], eps_from_svg(svg[0], svg[1]));
}

TEST_F(EpsPeer, SharedIconRendersLikeGhostscript)
{
    const fs::path icon = fs::path(KL_SHARED_DIR) / "bench" / "images" / "gvim.svg";
    // Has to stand before the read below, which needs the icon to exist.
    KL_NEED_SHARED_DATA(icon);
    expect_same_rendering("gvim", eps_from_svg("gvim", read_file(icon)));
}

// Neither tint procedure is trivial, so running them wrongly shows. For tint 1 the first
// duplicates and drops it back to a single 1, pushes three zeros, rolls the 1 to the top and
// scales it, giving CMYK 0 0 0 0.1. The second turns tint t into 0 t 0 0, pure magenta. No
// setcolor follows either space, because selecting a Separation space sets its tint to 1. One ink
// is given as a name and the other as a string, and both must end up as spot names.
const char* const kSpotEps = R"ps(%!PS-Adobe-3.0 EPSF-3.0
%%BoundingBox: 0 0 120 80
%%EndComments
0.2 0.6 0.9 setrgbcolor 0 0 120 80 rectfill
[/Separation /RUR_White /DeviceCMYK {dup dup dup pop pop pop 0 0 0 4 -1 roll 0.1 mul}] setcolorspace
10 10 50 40 rectfill
[/Separation (CutContour) /DeviceCMYK {0 exch 0 0}] setcolorspace
2 setlinewidth 10 10 moveto 60 10 lineto 60 50 lineto 10 50 lineto closepath stroke
showpage
)ps";

TEST_F(EpsPeer, SpotColoursGiveTheSamePlatesAsGhostscript)
{
    // Ghostscript needs the program as a file, while the interpreter takes the same text from
    // memory.
    write_file(dir_ / "spots.eps", kSpotEps);
    auto page = interpret_eps(kSpotEps);
    // Fatal, because the lines below dereference page.
    ASSERT_TRUE(page) << page.error().message;
    // A vector comparison, so order counts: the inks are expected in the order in which the
    // program first selects them.
    EXPECT_EQ(page->spot_colours, (std::vector<std::string>{"RUR_White", "CutContour"}));
    write_file(dir_ / "spots.pdf", page->document.write_bytes().value());
    // Both inputs go through the same separation step, our PDF here and the original EPS next, so
    // a difference comes from what the PDF says about its inks.
    const auto ours = plates("ours", dir_ / "spots.pdf");
    const auto theirs = plates("gs", dir_ / "spots.eps");
    EXPECT_EQ(ours, theirs);
    // Equal sets alone would also pass if both sides lacked this ink, so the spot plates are asked
    // for by name.
    EXPECT_TRUE(ours.contains("p(CutContour).tif"));
    EXPECT_TRUE(ours.contains("p(RUR_White).tif"));
    expect_same_rendering("spots", kSpotEps);
}

// Custom colours as separating programs write them, with no definitions of
// their own: the cut line keeps its spot name, and the tint of the other spot
// is laid down as the file asks.
const char* const kCustomColourEps = R"ps(%!PS-Adobe-3.0 EPSF-3.0
%%BoundingBox: 0 0 120 80
%%DocumentCustomColors: (Gold) (CutContour)
%%CMYKCustomColor: 0 0.2 1 0 (Gold)
%%+ 0 1 0 0 (CutContour)
%%EndComments
0 0.2 1 0 (Gold) findcmykcustomcolor 0.4 setcustomcolor 5 5 110 70 rectfill
0.6 setcolor 30 30 60 20 rectfill
0 1 0 0 (CutContour) findcmykcustomcolor 1 setcustomcolor 2 setlinewidth
10 10 moveto 110 10 lineto 110 70 lineto 10 70 lineto closepath stroke
showpage
%%EOF
)ps";

// The page sets Gold at tint 0.4 and then calls setcolor with the single number 0.6. That works
// because the custom colour leaves a one-component space current, so the inner rectangle is a
// stronger tint of the same ink rather than a grey or a new ink.
TEST_F(EpsPeer, CustomColoursGiveTheSamePlatesAsGhostscript)
{
    write_file(dir_ / "custom.eps", kCustomColourEps);
    auto page = interpret_eps(kCustomColourEps);
    ASSERT_TRUE(page) << page.error().message;
    // Gold is used at two tints but must be listed once.
    EXPECT_EQ(page->spot_colours, (std::vector<std::string>{"Gold", "CutContour"}));
    write_file(dir_ / "custom.pdf", page->document.write_bytes().value());
    const auto ours = plates("ours", dir_ / "custom.pdf");
    EXPECT_EQ(ours, plates("gs", dir_ / "custom.eps"));
    EXPECT_TRUE(ours.contains("p(CutContour).tif"));
    EXPECT_TRUE(ours.contains("p(Gold).tif"));
    expect_same_rendering("custom", kCustomColourEps);
}

// Ghostscript's EPS carries a PDF reader written in PostScript as its prolog: the
// page's objects follow it, their streams compressed, and the reader draws them.
TEST_F(EpsPeer, GhostscriptEpsOutputRendersLikeGhostscript)
{
    for (const auto& svg : kSvgs) {
        // The suffix keeps Ghostscript's output apart from its input: "shapes.eps" is read and
        // "shapes-gs.eps" is written in the same folder.
        const std::string name = std::string(svg[0]) + "-gs";
        (void)eps_from_svg(svg[0], svg[1]);
        // The input is the file left behind by eps_from_svg, whose returned text isn't needed
        // here. -dBATCH and -dNOPAUSE make Ghostscript run through and exit instead of waiting at
        // a prompt. The check is fatal because without an output file there is nothing to compare.
        ASSERT_EQ(run_tool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=eps2write",
                            "-sOutputFile=" + (dir_ / (name + ".eps")).string(),
                            (dir_ / (std::string(svg[0]) + ".eps")).string()}),
                  0);
        expect_same_rendering(name, with_plain_box_only(read_file(dir_ / (name + ".eps"))));
    }
}

// A PNG with hard-edged blocks of colour, made by ImageMagick in the scratch folder.
bool make_png(const fs::path& path)
{
    // run_tool yields the exit status, so 0 becomes true. The two rectangles span 4 to 20 and 26
    // to 44 across, leaving background between and around them, so a shifted or flipped picture
    // looks different.
    return run_tool({"convert", "-size", "48x32", "xc:#2060c0", "-fill", "#e03020", "-draw", "rectangle 4,4 20,14",
                     "-fill", "#20a040", "-draw", "rectangle 26,12 44,28", path.string()}) == 0;
}

TEST_F(EpsPeer, CairoImagesRenderLikeGhostscript)
{
    // convert isn't among the tools named in the fixture's constructor, so the tests that make PNG
    // files ask for it themselves.
    KL_NEED_TOOLS("convert");
    ASSERT_TRUE(make_png(dir_ / "blocks.png"));
    // The link "blocks.png" is relative and resolves because the SVG is written into the folder
    // that already holds the picture, so the PNG must be made first. Pixelated rendering asks for
    // hard edges when the 48 by 32 picture is enlarged 2.5 times. The second copy is rotated, so
    // its image matrix isn't a plain scale.
    const std::string svg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="200" height="140">
<rect x="0" y="0" width="200" height="140" fill="#ffe"/>
<image x="10" y="10" width="120" height="80" xlink:href="blocks.png" style="image-rendering:pixelated"/>
<g transform="rotate(15 150 100)"><image x="120" y="80" width="60" height="40" xlink:href="blocks.png" style="image-rendering:pixelated"/></g></svg>)svg";
    const std::string eps = eps_from_svg("cairo-image", svg);
    // Makes sure that the converter did write an image; otherwise the comparison could pass
    // without testing one.
    ASSERT_NE(eps.find("image"), std::string::npos);
    expect_same_rendering("cairo-image", eps);
}

// Raster EPS that reads its own numbers and binary data from the file (level 2:
// run-length data; level 3: compressed data, and a masked image where the
// picture has transparency).
TEST_F(EpsPeer, ImageMagickEpsRendersLikeGhostscript)
{
    KL_NEED_TOOLS("convert");
    ASSERT_TRUE(make_png(dir_ / "blocks.png"));
    // The background is "none", so this picture has transparency, unlike the blocks. The circle is
    // given by its centre 20,15 and a point on its edge 20,3, which makes the radius 12.
    ASSERT_EQ(run_tool({"convert", "-size", "40x30", "xc:none", "-fill", "#c02020", "-draw", "circle 20 15 20 3",
                        (dir_ / "disc.png").string()}),
              0);
    for (const char* picture : {"blocks", "disc"})
        for (const char* format : {"eps2", "eps3"}) {
            // Two pictures in two formats give four stems, such as "blocks-eps2". ImageMagick's
            // own file gets a further "-im", so it keeps apart from files named after the plain
            // stem.
            const std::string name = std::string(picture) + "-" + format;
            const fs::path out = dir_ / (name + "-im.eps");
            // The "eps2:" or "eps3:" prefix chooses the format; the .eps ending is the same for
            // both and couldn't.
            ASSERT_EQ(run_tool({"convert", (dir_ / (std::string(picture) + ".png")).string(),
                                std::string(format) + ":" + out.string()}),
                      0)
                << name;
            expect_same_rendering(name, with_plain_box_only(read_file(out)));
        }
}

// A tiling pattern of its own colours filling a disc and a band: both readers
// paint the cells inside the fill.
const char* const kTilingPatternEps = R"ps(%!PS-Adobe-3.0 EPSF-3.0
%%BoundingBox: 0 0 120 80
%%EndComments
<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 12 12] /XStep 12 /YStep 12
   /PaintProc { pop 0 0 1 setrgbcolor 0 0 6 6 rectfill 0.8 0 0 setrgbcolor 9 9 2.5 0 360 arc fill } >>
[1 0 0 1 0 0] makepattern /Cells exch def
0.9 setgray 0 0 120 80 rectfill
Cells setpattern 40 40 30 0 360 arc fill
gsave 80 10 translate 15 rotate Cells setpattern 0 0 30 50 rectfill grestore
0 setgray 2 setlinewidth 40 40 30 0 360 arc stroke
showpage
)ps";

// The cell is 12 units square with a blue 6 by 6 corner and a red dot that reaches from 6.5 to
// 11.5, inside the cell. makepattern fixes the cells to the coordinates in force when it runs, so
// the band that is drawn under a 15 degree rotation is turned while its cells stay upright and in
// step with those of the disc.
TEST_F(EpsPeer, TilingPatternRendersLikeGhostscript) { expect_same_rendering("tiling", kTilingPatternEps); }

// Text in base-35 fonts: both readers draw it with the installed URW fonts.
const char* const kTextEps = R"ps(%!PS-Adobe-3.0 EPSF-3.0
%%BoundingBox: 0 0 300 160
%%EndComments
/Helvetica-Bold findfont 28 scalefont setfont 10 120 moveto (Kestraline 2026) show
/Times-Italic 22 selectfont 0.8 0.1 0.1 setrgbcolor 10 85 moveto (Print and cut, AVW!) show
/Courier findfont [18 0 4 18 0 0] makefont setfont 0 0 0.6 setrgbcolor 10 55 moveto (xshow) [20 12 20 12 20] xshow
gsave 200 30 translate 20 rotate /NewCenturySchlbk-Roman 30 selectfont 0 0 moveto (Rot) show grestore
/Palatino-Bold 36 selectfont 10 12 moveto (Outline) true charpath 0 setgray 1 setlinewidth stroke
showpage
)ps";

// A file in Illustrator's short names with a prolog of plain PostScript
// definitions: Ghostscript runs the prolog, we leave it out and use the built-in
// routines, and the two pages must agree. Colours are set for fill and stroke
// right before they are used, where the prolog's forms and the built-ins agree.
const char* const kIllustratorNamesEps = R"ps(%!PS-Adobe-3.0 EPSF-3.0
%%Creator: Adobe Illustrator(R) 8.0
%%BoundingBox: 0 0 200 150
%%EndComments
%%BeginProlog
%%BeginProcSet: Adobe_Illustrator_AI5 1.0 0
/u {} def /U {} def /m {moveto} def /l {lineto} def /L {lineto} def /c {curveto} def
/v {currentpoint 6 2 roll curveto} def /y {2 copy curveto} def
/F {fill} def /f {closepath fill} def /S {stroke} def /s {closepath stroke} def
/b {closepath gsave fill grestore stroke} def /B {gsave fill grestore stroke} def
/k {setcmykcolor} def /K {setcmykcolor} def /g {setgray} def /G {setgray} def
/Xa {setrgbcolor} def /XA {setrgbcolor} def /w {setlinewidth} def /j {setlinejoin} def /J {setlinecap} def
/W {clip} def /n {newpath} def /N {newpath} def /q {gsave} def /Q {grestore} def
/O {pop} def /R {pop} def /i {pop} def
%%EndProcSet
%%EndProlog
%%BeginSetup
%%EndSetup
u 0 O 1 i
0 0 0 0.1 k 0 0 m 200 0 l 200 150 l 0 150 l F
0.9 0.1 0.1 Xa 20 20 m 60 120 100 120 140 20 c f
q 0 R 10 60 m 190 60 l 190 140 l 10 140 l W n
0 0.6 0.9 0 k 100 100 m 150 150 170 50 v 150 20 110 40 y f
Q
0 0 0 1 K 4 w 1 j 1 J 30 10 m 80 40 L 130 10 L S
0.1 0.1 0.5 XA 0.2 0.7 0.2 Xa 0.2 0.7 0.2 XA 2 w 150 70 m 190 70 l 190 110 l 150 110 l b
0.3 g 0.3 G 160 20 m 190 20 l 190 50 l s
U
%%Trailer
%%EOF
)ps";

// The curve shorthands depend on the current point and on operand order. The prolog's v takes x2
// y2 x3 y3, appends the current point and rolls it to the front, so the curve starts with its
// first control point on the current point. Its y copies the last pair, so the second control
// point falls on the end point. The built-in routines have to reach the same curves.
TEST_F(EpsPeer, IllustratorNamesRenderLikeGhostscriptRunningTheirProlog)
{
    auto page = interpret_eps(kIllustratorNamesEps);
    ASSERT_TRUE(page) << page.error().message;
    // The rendering can't show which route was taken, since the prolog's plain definitions
    // describe the same page. This check shows that the file was recognised.
    EXPECT_EQ(page->proc_set, PsProcSet::illustrator);
    expect_same_rendering("illustrator-names", kIllustratorNamesEps);
}

// Files in the styles of design programs, each with a prolog of plain
// PostScript that gives Ghostscript the meaning of its short names (we leave the
// prolog out and use the built-in ones): compound paths, clip groups, custom
// colours with their tints, a placed logo with its own prolog, a page setup
// calling into the prolog, and saves by name. Spot colours must give the plates
// Ghostscript gives.
const char* const kIllustratorProlog = R"ps(%%BeginProlog
%%BeginResource: procset Adobe_Illustrator_AI5 1.0 0
userdict /Adobe_Illustrator_AI5 80 dict dup begin put
/bd {bind def} bind def
/_fc {0 setgray} bd /_sc {0 setgray} bd /_clip false def /_eo false def /_cpd false def
/k {4 array astore /_k1 exch def /_fc {_k1 aload pop setcmykcolor} def} bd
/K {4 array astore /_k2 exch def /_sc {_k2 aload pop setcmykcolor} def} bd
/x {1 exch sub /_t1 exch def findcmykcustomcolor /_c1 exch def /_fc {_c1 _t1 setcustomcolor} def} bd
/X {1 exch sub /_t2 exch def findcmykcustomcolor /_c2 exch def /_sc {_c2 _t2 setcustomcolor} def} bd
/m /moveto load def /l /lineto load def /c /curveto load def /w /setlinewidth load def
/XR {1 eq /_eo exch def} bd /W {/_clip true def} bd /q /gsave load def /Q /grestore load def
/u {} bd /U {} bd /A {clear} bd
/_paint {/_s exch def /_f exch def
  _cpd {/_pf _f def /_ps _s def}
  {_clip {_eo {eoclip} {clip} ifelse /_clip false def} if
   _f {_s {gsave} if _fc _eo {eofill} {fill} ifelse _s {grestore} if} if _s {_sc stroke} if newpath} ifelse} bd
/n {closepath false false _paint} bd /F {true false _paint} bd /f {closepath true false _paint} bd
/S {false true _paint} bd /s {closepath false true _paint} bd /b {closepath true true _paint} bd
/*u {newpath /_cpd true def /_pf false def /_ps false def} bd /*U {/_cpd false def _pf _ps _paint} bd
end
%%EndResource
%%EndProlog
%%BeginSetup
Adobe_Illustrator_AI5 begin
%%EndSetup
)ps";

// One row of the table below. The spots serve twice: in order, as the exact list the page must
// report, and one by one as plates that must exist. An empty list means that the page must report
// no spot ink.
struct DesignFile {
    const char* name;
    std::string eps;
    std::vector<std::string> spots;
};

std::string illustrator_file(std::string_view page)
{
    // The prolog ends with a setup that begins its dictionary, and the "end" in the trailer closes
    // it, so a page must leave the dictionary stack as it found it. The page text must also finish
    // with a line break, or its last operator would run into "showpage". The bounding box is fixed
    // at 200 by 100, so drawings have to fit that.
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator(R) 8.0\n%%BoundingBox: 0 0 200 100\n%%EndComments\n" +
           std::string(kIllustratorProlog) + std::string(page) + "showpage\n%%Trailer\nend\n%%EOF\n";
}

TEST_F(EpsPeer, DesignProgramFilesRenderAndSeparateLikeGhostscript)
{
    // Tints here count backwards: `0.3 x` means 1 - 0.3 = 0.7 of Gold, and 0 means full ink.
    // Between *u and *U the prolog's painting operators just note what to do, so both squares are
    // filled as one path and the inner one is a hole. The logo's restore brings back showpage and
    // the old origin, so the cut line from 45 to 155 surrounds the logo from 50 to 150 by 5 units.
    // In the last file the final line follows a restore and so has the default width, not 4.
    const DesignFile files[] = {
        {"ai-compound-clip", illustrator_file(R"ps(0 A 0 0 0 1 k 1 XR
*u 10 10 m 90 10 l 90 90 l 10 90 l f 30 30 m 70 30 l 70 70 l 30 70 l f *U 0 XR
q 110 10 m 190 10 l 150 90 l W n 1 1 0 0 k 1 0 0 0 K 4 w 100 0 m 200 0 l 200 100 l 100 100 l b Q
0 1 1 0 k 150 40 m 195 40 l 195 60 l 150 60 l f
)ps"), {}},
        {"ai-custom-colours", illustrator_file(R"ps(0 A 0 0.2 1 0 (Gold) 0.3 x 10 10 m 190 10 l 190 90 l 10 90 l f
0 1 0 0 (CutContour) 0 X 1 w 20 20 m 180 20 l 180 80 l 20 80 l s
0 0.2 1 0 (Gold) 0 x 60 40 m 140 40 l 140 60 l 60 60 l f
)ps"), {"Gold", "CutContour"}},
        {"ai-placed-logo", illustrator_file(R"ps(0 A 0 0 1 0 k 0 0 m 200 0 l 200 100 l 0 100 l F
userdict /AI_save save put userdict begin /showpage {} def 50 25 translate
%%BeginDocument: logo.eps
%!PS-Adobe-3.0 EPSF-3.0
%%BoundingBox: 0 0 100 50
%%EndComments
%%BeginProlog
/LogoDict 5 dict def LogoDict begin /box {0 0 100 50 rectfill} bind def end
%%EndProlog
%%BeginSetup
LogoDict begin
%%EndSetup
1 0 0 setrgbcolor box
%%Trailer
end
%%EOF
%%EndDocument
end AI_save restore
0 1 0 0 (CutContour) 0 X 1 w 45 20 m 155 20 l 155 80 l 45 80 l s
)ps"), {"CutContour"}},
        {"agm-page-setup", R"ps(%!PS-Adobe-3.0 EPSF-3.0
%%Creator: Adobe Illustrator(R) 13.0
%%BoundingBox: 0 0 200 100
%%EndComments
%%BeginProlog
%%BeginResource: procset Adobe_AGM_Core 2.0 0
userdict /Adobe_AGM_Core 20 dict dup begin put
/gx {get exec} bind def /ps {} def /mo /moveto load def /li /lineto load def /cp /closepath load def
/f /fill load def /s /stroke load def /np /newpath load def /rgb /setrgbcolor load def /lw /setlinewidth load def
/pgsv {/AGMCORE_save save Adobe_AGM_Core 3 1 roll put} bind def /pgrs {Adobe_AGM_Core /AGMCORE_save get restore} bind def
end
%%EndResource
%%EndProlog
%%BeginSetup
Adobe_AGM_Core begin
%%EndSetup
%%Page: 1 1
%%BeginPageSetup
Adobe_AGM_Core/ps gx
%%EndPageSetup
pgsv np 10 10 mo 90 10 li 90 90 li cp 0 0 1 rgb f pgrs
[/Separation /CutContour /DeviceCMYK {0 exch 0 0}] setcolorspace 1 setcolor 2 lw
np 5 5 mo 195 5 li 195 95 li 5 95 li cp s
%%PageTrailer
showpage
%%Trailer
end
%%EOF
)ps", {"CutContour"}},
        {"corel-saves", R"ps(%!PS-Adobe-3.0 EPSF-3.0
%%Creator: CorelDRAW 12
%%BoundingBox: 0 0 200 100
%%EndComments
%%BeginProlog
/wCorel12Dict 20 dict def wCorel12Dict begin
/@sv {/_sv save def} bind def /@rs {_sv restore} bind def /@gs {gsave} bind def /@gr {grestore} bind def /@E {4 {pop} repeat} def
end
%%EndProlog
%%BeginSetup
wCorel12Dict begin
%%EndSetup
@sv 0 0 200 100 @E @gs 0 1 1 0 setcmykcolor 10 10 80 80 rectfill @gr @rs
@sv 4 setlinewidth 0 0 0 1 setcmykcolor 110 10 moveto 190 90 lineto stroke @rs
110 90 moveto 190 10 lineto stroke
showpage
%%Trailer
end
%%EOF
)ps", {}},
    };
    for (const DesignFile& f : files) {
        // Adds the file's name to any failure in this round, including those reported from inside
        // the helpers.
        SCOPED_TRACE(f.name);
        auto page = interpret_eps(f.eps);
        // Fatal for the whole test, not just this file: the files after it in the table aren't
        // tried.
        ASSERT_TRUE(page) << page.error().message;
        // Applies to all five files: the page could look right with the prolog simply run, so the
        // choice of a built-in set is checked separately.
        EXPECT_NE(page->proc_set, PsProcSet::none);
        EXPECT_EQ(page->spot_colours, f.spots);
        // Must come before the plates: nothing else in the loop writes the PDF and EPS of this
        // name, which the next two calls read from dir_.
        expect_same_rendering(f.name, f.eps);
        const auto ours = plates(std::string(f.name) + "-ours", dir_ / (std::string(f.name) + ".pdf"));
        EXPECT_EQ(ours, plates(std::string(f.name) + "-gs", dir_ / (std::string(f.name) + ".eps")));
        // The comparison above would hold if both readers lost an ink, so the expected plates are
        // looked up too.
        for (const std::string& spot : f.spots)
            EXPECT_TRUE(ours.contains("p(" + spot + ").tif")) << spot;
    }
}

// The names of the replacement fonts are checked as well as the page, since a similar font might
// pass a comparison of pictures. Courier and Palatino-Bold also appear on the page, but just the
// rendering and the count of missing glyphs speak for them.
TEST_F(EpsPeer, Base35TextRendersLikeGhostscript)
{
    auto page = interpret_eps(kTextEps);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->missing_glyphs, 0u);
    // at() throws for a font that has no entry, so a missing replacement fails the test instead of
    // adding an empty one to the map.
    EXPECT_EQ(page->font_replacements.at("Helvetica-Bold"), "NimbusSans-Bold");
    EXPECT_EQ(page->font_replacements.at("Times-Italic"), "NimbusRoman-Italic");
    EXPECT_EQ(page->font_replacements.at("NewCenturySchlbk-Roman"), "C059-Roman");
    expect_same_rendering("text", kTextEps);
}

// Programs written by hand, as typesetters' and plotting tools' drivers write
// them: path walking, spaced and named text, text in the standard encoding, user paths and forms, images of 12
// bits and of a source per component, colours given as patterns, as one spot
// ink of a DeviceN space or an image of one spot ink, L*a*b* colours, and mesh
// gradients. Each renders like
// Ghostscript's reading of it, and its spot inks give the same plates.
TEST_F(EpsPeer, HandWrittenProgramsRenderAndSeparateLikeGhostscript)
{
    // Some bodies carry traps. The form paints 30 by 30 but its box must clip it to 20 by 20. The
    // pathforall procedures rebuild the path 10 units to the right. The ink defined in Lab has a
    // computed tint: at 0.7 it gives L = 100 - 37.1 = 62.9, a = 50.4 and b = 34.3.
    const struct {
        const char* name;
        // The middle of a program; the loop adds header and ending. Image data stands right behind
        // its operator because currentfile reads on from there. At 12 bits a row of four samples
        // takes 6 bytes, so 000555aaafff is one row from black to white. The colour image calls
        // its three sources in turn, two bytes each: ff00, 00ff, 0000 make a red and a green
        // pixel, and the next three lines a cyan and a magenta one.
        const char* body;
        // Spot inks in order of first use. Process inks don't count: the DeviceN space of cyan,
        // magenta, yellow and black adds nothing, whereas one that holds just CutContour does.
        std::vector<std::string> spots;
    } files[] = {
        {"paths", R"ps(newpath 10 10 moveto 110 10 lineto 110 70 lineto 10 70 lineto closepath reversepath
30 25 moveto 90 25 lineto 90 55 lineto 30 55 lineto closepath 0.2 0.4 0.8 setrgbcolor fill
newpath 140 40 25 0 360 arc flattenpath 0.8 0.2 0.2 setrgbcolor fill
gsave 2 1 scale newpath 85 10 moveto 95 10 lineto 90 60 lineto closepath
{exch 10 add exch moveto} {exch 10 add exch lineto} {curveto} {closepath} pathforall 0 setgray fill grestore)ps",
         {}},
        {"text", R"ps(/Helvetica findfont 18 scalefont setfont
10 55 moveto {pop pop 4 0 rmoveto} (Kern) kshow
10 30 moveto {pop pop 1 string dup 0 4 -1 roll put show 3 0 rmoveto} (Each) cshow
10 8 moveto (Up) [4 4] yshow
/Times-Roman findfont 24 scalefont setfont 120 30 moveto /germandbls glyphshow /Euro glyphshow /A glyphshow
/Times-Roman findfont dup length dict begin {1 index /FID ne {def} {pop pop} ifelse} forall
/Encoding StandardEncoding def currentdict end /Times-Std exch definefont pop
/Times-Std 18 selectfont 120 58 moveto (\256nd \261 \252it\047s\272 \373) show)ps",
         {}},
        {"user-paths-and-forms", R"ps({10 10 60 60 setbbox 10 10 moveto 60 10 lineto 35 60 lineto closepath}
0.1 0.6 0.3 setrgbcolor ufill
{0 0 130 70 setbbox 70 10 moveto 120 10 lineto 120 60 lineto 70 60 lineto closepath
 80 20 moveto 110 20 lineto 110 50 lineto 80 50 lineto closepath} cvlit 0.7 0.1 0.1 setrgbcolor ueofill
0 setgray 2 setlinewidth {ucache 120 0 160 70 setbbox 130 10 moveto 150 60 lineto} [3 0 0 1 0 0] ustroke
<< /FormType 1 /BBox [0 0 20 20] /Matrix [1 0 0 1 0 0] /PaintProc {pop 0 0 1 setrgbcolor 0 0 30 30 rectfill} >>
dup gsave 170 10 translate execform grestore gsave 200 40 translate execform grestore)ps",
         {}},
        {"images", R"ps(gsave 10 10 translate 100 60 scale
4 2 12 [4 0 0 -2 0 2] currentfile /ASCIIHexDecode filter image
000555aaafff fffaaa555000>
grestore
/rs 2 string def /gs 2 string def /bs 2 string def
gsave 130 10 translate 100 60 scale
2 2 8 [2 0 0 -2 0 2] {currentfile rs readhexstring pop} {currentfile gs readhexstring pop}
{currentfile bs readhexstring pop} true 3 colorimage
ff00
00ff
0000
00ff
ff00
ffff
grestore)ps",
         {}},
        {"inks", R"ps(<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10
   /PaintProc {pop 0 0.5 0 setrgbcolor 0 0 5 5 rectfill} >> matrix makepattern /Cells exch def
/Pattern setcolorspace Cells setcolor 10 10 60 60 rectfill
[/DeviceN [/Cyan /Magenta /Yellow /Black] /DeviceCMYK {}] setcolorspace 0 0.8 0.8 0 setcolor 80 10 60 60 rectfill
gsave 150 10 translate 60 60 scale
[/Separation /White /DeviceCMYK {0 0 0 4 -1 roll 0.2 mul}] setcolorspace
<< /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /Decode [0 1] /ImageMatrix [2 0 0 -2 0 2]
   /DataSource <00ff80ff> >> image grestore
[/DeviceN [/CutContour] /DeviceCMYK {0 exch 0 0}] setcolorspace 1 setcolor 2 setlinewidth
5 5 230 70 rectstroke)ps",
         {"White", "CutContour"}},
        // L*a*b* colour as PDF converters write it, as fills, a gradient and a spot ink's alternate; a
        // gradient in a DeviceN space of one spot ink.
        {"lab", R"ps(/Lab [/CIEBasedABC << /RangeABC [0 100 -128 127 -128 127]
  /DecodeABC [{16 add 116 div} bind {500 div} bind {200 div} bind] /MatrixABC [1 1 1 1 0 0 0 0 -1]
  /DecodeLMN [{dup 6 29 div ge {dup dup mul mul} {4 29 div sub 108 841 div mul} ifelse 0.9642 mul} bind
   {dup 6 29 div ge {dup dup mul mul} {4 29 div sub 108 841 div mul} ifelse} bind
   {dup 6 29 div ge {dup dup mul mul} {4 29 div sub 108 841 div mul} ifelse 0.8249 mul} bind]
  /WhitePoint [0.9642 1 0.8249] >>] def
Lab setcolorspace 60 50 40 setcolor 10 10 60 60 rectfill 40 -30 -40 setcolor 80 10 60 60 rectfill
[/Separation (PANTONE 185 C) Lab {dup 53 mul 100 exch sub exch dup 72 mul exch 49 mul}] setcolorspace
0.7 setcolor 150 10 60 60 rectfill
<< /ShadingType 2 /ColorSpace Lab /Coords [10 0 230 0] /Function << /FunctionType 3 /Domain [0 1] /Bounds [0.5]
   /Encode [0 1 0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /C0 [90 0 0] /C1 [50 60 40] /N 1 >>
   << /FunctionType 2 /Domain [0 1] /C0 [50 60 40] /C1 [30 -20 -50] /N 1 >>] >> >>
gsave 10 72 220 6 rectclip shfill grestore
<< /ShadingType 2 /ColorSpace [/DeviceN [/CutContour] /DeviceCMYK {0 exch 0 0}] /Coords [10 0 230 0]
   /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>
gsave 10 2 220 6 rectclip shfill grestore)ps",
         {"PANTONE 185 C", "CutContour"}},
        // Mesh gradients given as numbers, of each kind, one in a spot ink.
        {"meshes", R"ps(<< /ShadingType 5 /ColorSpace /DeviceRGB /VerticesPerRow 2
   /DataSource [10 10 1 0 0 60 10 0 1 0 10 70 0 0 1 60 70 1 1 0] >> shfill
<< /ShadingType 6 /ColorSpace /DeviceGray /DataSource [0 70 10 80 5 110 5 120 10 125 30 125 50 120 70 110 75 80 75
   70 70 65 50 65 30 0 1 0.5 0.2] >> shfill
<< /ShadingType 4 /ColorSpace /DeviceCMYK /Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 1 0]
   /N 1 >> /DataSource [0 135 10 0 0 185 10 1 0 160 70 0.5] >> shfill
<< /ShadingType 4 /ColorSpace [/Separation /CutContour /DeviceCMYK {0 exch 0 0}]
   /DataSource [0 190 10 1 0 235 10 0.5 0 212 70 0] >> shfill)ps",
         {"CutContour"}},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        // The explicit std::string makes the joining work, as two character pointers can't be
        // added. The line break before showpage is needed because the bodies end without one:
        // "grestore" would otherwise become "grestoreshowpage". The box of 240 by 80 holds for all
        // bodies.
        const std::string eps =
            std::string("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 240 80\n%%EndComments\n") + f.body +
            "\nshowpage\n%%EOF\n";
        auto page = interpret_eps(eps);
        ASSERT_TRUE(page) << page.error().message;
        EXPECT_EQ(page->spot_colours, f.spots);
        // Also leaves the PDF and EPS from which the plates below are made, so it has to run
        // first.
        expect_same_rendering(f.name, eps);
        // Without spot inks the plate comparison is left out, but the check above has already
        // required that the page reports none.
        if (f.spots.empty())
            continue;
        const auto ours = plates(std::string(f.name) + "-ours", dir_ / (std::string(f.name) + ".pdf"));
        EXPECT_EQ(ours, plates(std::string(f.name) + "-gs", dir_ / (std::string(f.name) + ".eps")));
        // Asks for the plates by name, including one whose ink name contains spaces and must reach
        // the file name unchanged.
        for (const std::string& spot : f.spots)
            EXPECT_TRUE(ours.contains("p(" + spot + ").tif")) << spot;
    }
}

} // namespace
