// Text in fonts that carry their own glyphs, drawn from them: a font made of
// procedures, as written by hand and as the converters here rewrite it (their
// EPS of a PDF made from it), and TrueType fonts that a converter carries as
// font programs. Each renders as Ghostscript renders the same file.
#include "peer_tools.h"

#include <gtest/gtest.h>

namespace {

using namespace eps_peer;
namespace fs = std::filesystem;

// Glyphs that fill, stroke with a glyph-space line width and overlap, shown
// straight and turned, and a rule as long as stringwidth says two glyphs are.
constexpr std::string_view kProcedureFontEps = R"ps(%!PS-Adobe-3.0 EPSF-3.0
%%BoundingBox: 0 0 240 120
%%EndComments
9 dict begin
/FontType 3 def
/FontMatrix [0.001 0 0 0.001 0 0] def
/FontBBox [0 0 1000 1000] def
/Encoding 256 array def 0 1 255 {Encoding exch /.notdef put} for
Encoding 65 /tri put Encoding 66 /ring put
/CharProcs 3 dict def
CharProcs begin
/.notdef {} def
/tri {0 0 moveto 700 0 lineto 350 800 lineto closepath fill} def
/ring {80 setlinewidth 400 400 300 0 360 arc stroke 300 300 200 200 rectfill} def
end
/BuildGlyph {
  1 index /CharProcs get 1 index known not {pop /.notdef} if
  exch /CharProcs get exch
  dup /tri eq {800 0 0 0 700 800 setcachedevice} {900 0 0 0 800 800 setcachedevice} ifelse
  get exec } bind def
/BuildChar {1 index /Encoding get exch get 1 index /BuildGlyph get exec} bind def
currentdict end
/Shapes exch definefont pop
/Shapes findfont 40 scalefont setfont
10 20 moveto (ABAB) show
0 0 1 setrgbcolor
gsave 130 60 translate 20 rotate 10 0 moveto (BA) show grestore
10 80 moveto (AB) stringwidth pop 0 rlineto 2 setlinewidth stroke
showpage
%%EOF
)ps";

// A typesetter's bitmap font, as its prolog builds it: glyph bitmaps painted with
// imagemask by a BuildChar, the font filed under its own dictionary, the page in
// device pixels with y running down.
constexpr std::string_view kBitmapFontPage = R"ps(%!PS-Adobe-2.0
%%BoundingBox: 0 0 596 842
%%EndComments
/TeXDict 300 dict def TeXDict begin/N{def}def/B{bind def}N/S{exch}N/X{S
N}B/A{dup}B/TR{translate}N/isls false N/vsize 11 72 mul N/hsize 8.5 72
mul N/landplus90{false}def/@rigin{isls{[0 landplus90{1 -1}{-1 1}ifelse 0
0 0]concat}if 72 Resolution div 72 VResolution div neg scale isls{
landplus90{VResolution 72 div vsize mul 0 exch}{Resolution -72 div hsize
mul 0}ifelse TR}if Resolution VResolution vsize -72 div 1 add mul TR[
matrix currentmatrix{A A round sub abs 0.00001 lt{round}if}forall round
exch round exch]setmatrix}N/FMat[1 0 0 -1 0 0]N/FBB[0 0 0 0]N/nn 0 N/IEn
0 N/ctr 0 N/df-tail{/nn 8 dict N nn begin/FontType 3 N/FontMatrix fntrx
N/FontBBox FBB N string/base X array/BitMaps X/BuildChar{CharBuilder}N
/Encoding IEn N end A{/foo setfont}2 array copy cvx N load 0 nn put/ctr
0 N[}B/sf 0 N/df{/sf 1 N/fntrx FMat N df-tail}B/E{pop nn A definefont
setfont}B/Cw{Cd A length 5 sub get}B/Ch{Cd A length 4 sub get}B/Cx{128
Cd A length 3 sub get sub}B/Cy{Cd A length 2 sub get 127 sub}B/Cdx{Cd A
length 1 sub get}B/Ci{Cd A type/stringtype ne{ctr get/ctr ctr 1 add N}if
}B/CharBuilder{save 3 1 roll S A/base get 2 index get S/BitMaps get S get
/Cd X pop/ctr 0 N Cdx 0 Cx Cy Ch sub Cx Cw add Cy setcachedevice Cw Ch
true[1 0 0 -1 -.1 Cx sub Cy .1 sub]{Ci}imagemask restore}B/D{/cc X A type
/stringtype ne{]}if nn/base get cc ctr put nn/BitMaps get S ctr S sf 1 ne
{A A length 1 sub A 2 index S get sf div put}if put/ctr ctr 1 add N}B
/bop{/SI save N @rigin 0 0 moveto}N/eop{SI restore showpage}N/@start{pop
/VResolution X/Resolution X 1000 div/DVImag X/IEn 256 array N 2 string 0
1 255{IEn S A 360 add 36 4 index cvrs cvn put}for pop 65781.76 div/vsize
X 65781.76 div/hsize X}N/a{moveto}B/p{show}N end
TeXDict begin 39158280 55380996 1000 600 600 (bitmaps.dvi) @start
/Fa 2 67 df
<FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC00003FFC00003FFC00003FFC00003FFC00003FFC00003FFC00003FFC00003FFC00003FFC00003FFC00003FFC00003FFC00003FFC00003FFC00003FFC00003FFC00003FFC00003FFC00003FFC00003FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF2020809F28> 65 D
<80000000C0000000E0000000F0000000F8000000FC000000FE000000FF000000FF800000FFC00000FFE00000FFF00000FFF80000FFFC0000FFFE0000FFFF0000FFFF8000FFFFC000FFFFE000FFFFF000FFFFF800FFFFFC00FFFFFE00FFFFFF00FFFFFF80FFFFFFC0FFFFFFE0FFFFFFF0FFFFFFF8FFFFFFFCFFFFFFFEFFFFFFFF2020809F24> 66 D
E end
%%EndProlog
%%Page: 1 1
TeXDict begin 1 0 bop 0 0 a Fa(ABAB)p 900 700 a (BBA)p eop end
%%Trailer
%%EOF
)ps";

// The EPS with its bounding box comments set to the page's: Ghostscript's EPS
// writer measures glyphs of such fonts in their own units and gives a far larger box.
std::string with_box(std::string eps, std::string_view box)
{
    eps = with_plain_box_only(std::move(eps));
    const std::size_t at = eps.find("%%BoundingBox:");
    if (at != std::string::npos)
        eps.replace(at, eps.find('\n', at) - at, "%%BoundingBox: " + std::string(box));
    return eps;
}

class GlyphFonts : public PeerFolderTest {
protected:
    GlyphFonts() : PeerFolderTest({"gs", "pdftoppm", "pdftops", "qpdf", "rsvg-convert"}, "kl-ps-glyphfonts") {}
};

TEST_F(GlyphFonts, ProcedureFontsRenderAsGhostscriptDoes)
{
    const fs::path source = dir_ / "shapes-font.eps", pdf = dir_ / "shapes-font.pdf";
    write_file(source, std::string(kProcedureFontEps));
    ASSERT_EQ(run_tool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-sDEVICE=pdfwrite",
                        "-sOutputFile=" + pdf.string(), source.string()}),
              0);
    const fs::path eps2write = dir_ / "eps2write.eps", pdftops = dir_ / "pdftops.eps";
    ASSERT_EQ(run_tool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=eps2write",
                        "-sOutputFile=" + eps2write.string(), pdf.string()}),
              0);
    ASSERT_EQ(run_tool({"pdftops", "-eps", pdf.string(), pdftops.string()}), 0);
    for (const auto& [name, eps] : std::vector<std::pair<std::string, std::string>>{
             {"by-hand", std::string(kProcedureFontEps)},
             {"bitmaps", std::string(kBitmapFontPage)},
             {"eps2write", with_box(read_file(eps2write), "0 0 240 120")},
             {"pdftops", with_box(read_file(pdftops), "0 0 240 120")}}) {
        ASSERT_NE(eps.find("BuildChar"), std::string::npos) << name << " no longer carries a font of procedures";
        expect_same_rendering(dir_, name, eps);
    }
}

// The PDF that cairo writes embeds the TrueType fonts; pdftops carries them on
// as TrueType programs in the EPS, those of two-byte codes under a composite font.
TEST_F(GlyphFonts, TrueTypeProgramsRenderAsGhostscriptDoes)
{
    write_file(dir_ / "text.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="100">
<text x="10" y="40" font-family="DejaVu Sans" font-size="24">Hello DejaVu</text>
<text x="10" y="80" font-family="DejaVu Serif" font-size="20" fill="#c00" transform="rotate(-4 10 80)">Serif text, turned</text>
<text x="180" y="90" font-family="DejaVu Sans" font-size="16" fill="#00c">Привет Ωμέγα</text></svg>)svg");
    ASSERT_EQ(run_tool({"rsvg-convert", "-f", "pdf", "-o", (dir_ / "text.pdf").string(), (dir_ / "text.svg").string()}), 0);
    ASSERT_EQ(run_tool({"pdftops", "-eps", (dir_ / "text.pdf").string(), (dir_ / "text.eps").string()}), 0);
    const std::string eps = with_plain_box_only(read_file(dir_ / "text.eps"));
    ASSERT_NE(eps.find("/FontType 42"), std::string::npos) << "pdftops no longer writes TrueType programs";
    // Beyond the first 256 characters cairo writes a font of two-byte codes; pdftops
    // carries it on as a composite font over TrueType programs.
    ASSERT_NE(eps.find("/FontType 0"), std::string::npos) << "pdftops no longer writes a composite font";
    const auto page = tracer::postscript::interpret_eps(eps);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_TRUE(page->font_replacements.empty()) << "an installed font stood in for " << page->font_replacements.begin()->first;
    expect_same_rendering(dir_, "truetype", eps);

    // Ghostscript's EPS writer turns the two-byte font into a font of glyph
    // pictures. Where one of them can't be read, the refusal says it is text.
    ASSERT_EQ(run_tool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=eps2write",
                        "-sOutputFile=" + (dir_ / "text-gs.eps").string(), (dir_ / "text.pdf").string()}),
              0);
    const auto rewritten = tracer::postscript::interpret_eps(read_file(dir_ / "text-gs.eps"));
    if (!rewritten) {
        EXPECT_NE(rewritten.error().message.find(", in a glyph of the font "), std::string::npos)
            << rewritten.error().message;
    }
}

// At level 3 pdftops writes the font of two-byte codes as a CID-keyed font,
// joined to its CMap by composefont: from a TrueType font a CIDFont of TrueType
// outlines with a CIDMap, from an OpenType font of Type 2 programs a CIDFont of
// Type 1 programs whose glyph data follows StartData.
TEST_F(GlyphFonts, CidKeyedFontsRenderAsGhostscriptDoes)
{
    const struct {
        const char* family;
        std::vector<const char*> constructs;
    } cases[] = {
        {"DejaVu Sans", {"/CIDFontType 2", "/CIDMap"}},
        {"Nimbus Sans", {"/CIDFontType 0", "/FDArray", "StartData"}},
    };
    for (const auto& c : cases) {
        const std::string name = c.family[0] == 'D' ? "truetype" : "type1";
        write_file(dir_ / (name + ".svg"), std::string(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="100">
<text x="10" y="40" font-family=")svg") + c.family + R"svg(" font-size="24">Hello fonts</text>
<text x="10" y="80" font-family=")svg" + c.family + R"svg(" font-size="20" fill="#c00" transform="rotate(-4 10 80)">Text, turned</text>
<text x="180" y="90" font-family=")svg" + c.family + R"svg(" font-size="16" fill="#00c">Привет Ωμέγα</text></svg>)svg");
        const fs::path pdf = dir_ / (name + ".pdf");
        ASSERT_EQ(run_tool({"rsvg-convert", "-f", "pdf", "-o", pdf.string(), (dir_ / (name + ".svg")).string()}), 0);
        ASSERT_EQ(run_tool({"pdftops", "-level3", "-eps", pdf.string(), (dir_ / (name + "-3.eps")).string()}), 0);
        const std::string eps = with_plain_box_only(read_file(dir_ / (name + "-3.eps")));
        if (eps.find(c.constructs.front()) == std::string::npos) {
            std::printf("no %s font of two-byte codes here (%s is not installed?)\n", c.constructs.front(), c.family);
            continue;
        }
        for (const char* construct : c.constructs)
            ASSERT_NE(eps.find(construct), std::string::npos) << c.family << ": pdftops no longer writes " << construct;
        ASSERT_NE(eps.find("composefont"), std::string::npos) << c.family;
        const auto page = tracer::postscript::interpret_eps(eps);
        ASSERT_TRUE(page) << c.family << ": " << page.error().message;
        EXPECT_TRUE(page->font_replacements.empty())
            << c.family << ": an installed font stood in for " << page->font_replacements.begin()->first;
        expect_same_rendering(dir_, name, eps);

        // The same text at level 2 is a composite font over simple fonts: both
        // must put the same glyphs in the same places.
        ASSERT_EQ(run_tool({"pdftops", "-eps", pdf.string(), (dir_ / (name + "-2.eps")).string()}), 0);
        auto level2 = tracer::postscript::interpret_eps(with_plain_box_only(read_file(dir_ / (name + "-2.eps"))));
        ASSERT_TRUE(level2) << c.family << ": " << level2.error().message;
        const auto level2_pdf = level2->document.write_bytes();
        ASSERT_TRUE(level2_pdf);
        write_file(dir_ / (name + "-2.pdf"), *level2_pdf);
        ASSERT_EQ(run_tool({"pdftoppm", "-r", "288", "-singlefile", (dir_ / (name + "-2.pdf")).string(),
                            (dir_ / (name + "-2")).string()}),
                  0);
        EXPECT_LT(differing_share(read_ppm(dir_ / (name + "-ours.ppm")), read_ppm(dir_ / (name + "-2.ppm"))), 0.0005)
            << c.family;
    }
}

// Ghostscript's EPS writer carries a PDF's TrueType font on as a TrueType program
// that its prolog rebuilds in substrings of one large string (tables read into
// them and their directory rewritten through them). The text is drawn from that
// program's outlines, not from an installed font.
TEST_F(GlyphFonts, TrueTypeProgramsOfGhostscriptsEpsRenderAsGhostscriptDoes)
{
    write_file(dir_ / "latin.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="100">
<text x="10" y="40" font-family="DejaVu Sans" font-size="24">Hello, outlines</text>
<text x="10" y="80" font-family="DejaVu Serif" font-size="20" fill="#c00" transform="rotate(-4 10 80)">Serif text, turned</text></svg>)svg");
    ASSERT_EQ(run_tool({"rsvg-convert", "-f", "pdf", "-o", (dir_ / "latin.pdf").string(), (dir_ / "latin.svg").string()}), 0);
    ASSERT_EQ(run_tool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=eps2write",
                        "-sOutputFile=" + (dir_ / "latin-gs.eps").string(), (dir_ / "latin.pdf").string()}),
              0);
    const std::string eps = with_plain_box_only(read_file(dir_ / "latin-gs.eps"));
    ASSERT_NE(eps.find("/FontType 42"), std::string::npos) << "the EPS writer no longer writes TrueType programs";
    const auto page = tracer::postscript::interpret_eps(eps);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_TRUE(page->font_replacements.empty()) << "an installed font stood in for " << page->font_replacements.begin()->first;
    expect_same_rendering(dir_, "latin-gs", eps);
}

} // namespace
