// A whole EPS file to a one-page PDF: bounding box, resources, refusals.
#include "tracer/postscript/eps_import.h"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>

namespace {

using namespace tracer::postscript;

// The default box is 100 wide and 50 high with its corner off the origin, so a page that dropped
// the offset would show. The closing %%EOF keeps the file from counting as cut short.
std::string eps(std::string_view body, std::string_view box = "10 20 110 70")
{
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: " + std::string(box) + "\n%%EndComments\n" +
           std::string(body) + "\n%%EOF\n";
}

// The written PDF is kept beside the QPDF object because processMemoryFile does not copy the
// buffer: QPDF reads objects from it later, so bytes must live and stay unchanged as long as pdf
// and page are used.
struct Parsed {
    std::shared_ptr<QPDF> pdf = std::make_shared<QPDF>();
    std::string bytes;
    QPDFObjectHandle page;
    std::string content;
};

// Writes the document out and reads it back with QPDF, so the tests check the finished PDF rather
// than the importer's own structures.
Parsed parse(EpsPage& page)
{
    Parsed p;
    p.bytes = page.document.write_bytes().value();
    p.pdf->processMemoryFile("eps", p.bytes.data(), p.bytes.size());
    auto pages = QPDFPageDocumentHelper(*p.pdf).getAllPages();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(pages.size(), 1u);
    p.page = pages.at(0).getObjectHandle();
    // getStreamData undoes the stream's filters, so content holds plain operators that can be
    // compared as text.
    auto data = p.page.getKey("/Contents").getStreamData();
    p.content.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    return p;
}

TEST(EpsImport, PageTakesTheBoundingBoxAndThePaintedContent)
{
    // The rectangle at 10 20, 50 wide and 25 high, has its far corner at 60 45, which gives the
    // four points expected below. The second rectfill comes after showpage and must leave nothing
    // in the content.
    auto page = interpret_eps(eps("1 0 0 setrgbcolor 10 20 50 25 rectfill showpage 0 0 1 1 rectfill"));
    ASSERT_TRUE(page) << page.error().message;
    Parsed p = parse(*page);
    EXPECT_EQ(p.page.getKey("/MediaBox").unparse(), "[ 10 20 110 70 ]");
    EXPECT_EQ(p.content, "1 0 0 rg\n10 20 m\n60 20 l\n60 45 l\n10 45 l\nh\nf\n");
    EXPECT_TRUE(page->spot_colours.empty());
}

TEST(EpsImport, SpotColoursBecomeNamedSeparations)
{
    // No tint is set, so both spaces paint with their initial tint of 1. The second colorant is
    // named by a string instead of a name, and must come out the same way.
    auto page = interpret_eps(eps("[/Separation /CutContour /DeviceCMYK {0 exch 0 0}] setcolorspace "
                                  "20 30 moveto 100 60 lineto stroke "
                                  "[/Separation (RUR_White) /DeviceGray {1 exch sub}] setcolorspace 20 30 10 10 rectfill"));
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->spot_colours, (std::vector<std::string>{"CutContour", "RUR_White"}));
    Parsed p = parse(*page);
    auto spaces = p.page.getKey("/Resources").getKey("/ColorSpace");
    ASSERT_TRUE(spaces.isDictionary());
    // Spaces are numbered in order of first use, so Sp0 is CutContour and Sp1 is RUR_White.
    EXPECT_EQ(spaces.getKey("/Sp0").getArrayItem(0).getName(), "/Separation");
    EXPECT_EQ(spaces.getKey("/Sp0").getArrayItem(1).getName(), "/CutContour");
    EXPECT_EQ(spaces.getKey("/Sp0").getArrayItem(2).getName(), "/DeviceCMYK");
    // C1 is the tint procedure's result at full tint: {0 exch 0 0} turns 1 into 0 1 0 0.
    EXPECT_EQ(spaces.getKey("/Sp0").getArrayItem(3).getKey("/C1").unparse(), "[ 0 1 0 0 ]");
    EXPECT_EQ(spaces.getKey("/Sp1").getArrayItem(1).getName(), "/RUR_White");
    // {1 exch sub} turns tint 1 into gray 0, which is black, and this is written as the CMYK
    // colour 0 0 0 1.
    EXPECT_EQ(spaces.getKey("/Sp1").getArrayItem(3).getKey("/C1").unparse(), "[ 0 0 0 1 ]");
}

TEST(EpsImport, ClipGroupsAreClosedAtTheEnd)
{
    // The program never restores its two clips, so the importer must close both itself; an
    // unmatched q would leave the page content unbalanced.
    auto page = interpret_eps(eps("20 20 50 40 rectclip 0 0 60 60 rectclip 0 0 100 100 rectfill"));
    ASSERT_TRUE(page) << page.error().message;
    Parsed p = parse(*page);
    // Counts the letter q anywhere in the content, which works because this drawing's other
    // operators do not contain it.
    EXPECT_EQ(std::count(p.content.begin(), p.content.end(), 'q'), 2);
    EXPECT_TRUE(p.content.ends_with("f\nQ\nQ\n")) << p.content;
}

TEST(EpsImport, ShadingsAndPatternsAreResourcesOfThePage)
{
    // One shading text serves twice, painted directly by shfill and wrapped in a pattern, so that
    // it must turn up under /Shading as Sh0 and within /Pattern as P0.
    const char* shading = "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] "
                          "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>";
    auto page = interpret_eps(eps(std::string(shading) + " shfill << /PatternType 2 /Shading " + shading +
                                  " >> matrix makepattern setpattern 10 20 30 30 rectfill"));
    ASSERT_TRUE(page) << page.error().message;
    Parsed p = parse(*page);
    auto resources = p.page.getKey("/Resources");
    EXPECT_EQ(resources.getKey("/Shading").getKey("/Sh0").getKey("/ShadingType").getIntValue(), 2);
    EXPECT_EQ(resources.getKey("/Pattern").getKey("/P0").getKey("/PatternType").getIntValue(), 2);
}

TEST(EpsImport, DosEpsWrapperIsUnwrapped)
{
    const std::string body = eps("0 0 1 1 rectfill");
    // The header is built by hand: the signature, then the offset 30 and the body's length, each
    // low byte first. That is 12 bytes, and the resize fills up to byte 30, where the body has to
    // start to match the offset.
    std::string file = "\xC5\xD0\xD3\xC6";
    for (std::uint32_t v : {30u, static_cast<std::uint32_t>(body.size())})
        for (int i = 0; i < 4; ++i)
            file += static_cast<char>((v >> (8 * i)) & 0xFF);
    file.resize(30, '\0');
    file += body;
    file += std::string(100, '\x89'); // the preview that follows
    EXPECT_TRUE(interpret_eps(file));
}

TEST(EpsImport, RefusalsAreShortPhrases)
{
    // Each case stops at a different stage. The box 10 10 10 50 has no width; newpath throws the
    // path away before anything is painted; in the image case the integer 1 stands where the
    // matrix belongs, just below the data string. The procedure that calls itself must end in an
    // error rather than exhaust the stack, and exit outside a loop fails although a rectangle was
    // already painted.
    const struct {
        std::string file;
        std::string error;
    } cases[] = {
        {"%!PS\n0 0 1 1 rectfill\n", "the EPS file has no bounding box"},
        {eps("0 0 1 1 rectfill", "10 10 10 50"), "the EPS file's bounding box is empty"},
        {eps("0 0 moveto 5 5 lineto newpath 1 setgray"), "nothing was drawn"},
        {eps("0 0 moveto 5 5 lineto fill 10 10 1 1 1 16 string image"), "expected a matrix, found integertype"},
        {eps("(x) deletefile"), "unsupported PostScript 'deletefile'"},
        // Binary bytes read as program (a writer's data that nothing took) are said to be that, not echoed.
        {eps("0 0 1 1 rectfill\nx\x9c\x01\xed]\tP"), "binary data where PostScript commands were expected (data "
                                                      "that nothing read, or a file damaged in transfer)"},
        // A program that gives up says why first; its words name what stopped it.
        {eps("(Unknown font type /Type0\n) print flush ....Undefined"),
         std::string(kStoppedWithMessage) + "Unknown font type /Type0"},
        {eps("/a { a } def a"), std::string(kNestsTooDeeply)},
        {eps("0 0 1 1 rectfill exit"), "the drawing stopped unexpectedly"},
        {"\xC5\xD0\xD3\xC6\x40\0\0\0\x10\0\0\0", "the EPS file's preview header is damaged"},
    };
    for (const auto& c : cases) {
        const auto page = interpret_eps(c.file);
        ASSERT_FALSE(page) << c.file;
        // The whole message is compared, so a change of wording in the importer has to be made
        // here too.
        EXPECT_EQ(page.error().message, c.error) << c.file;
    }
}

TEST(EpsImport, HighResolutionBoxServesWhenThePlainOneIsMissing)
{
    // With no plain box the high-resolution one becomes the page, and its fractions are kept
    // rather than rounded to whole points.
    auto page = interpret_eps("%!PS-Adobe-3.0 EPSF-3.0\n%%HiResBoundingBox: 0.5 0.5 10.25 20\n0 0 1 1 rectfill\n");
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(parse(*page).page.getKey("/MediaBox").unparse(), "[ 0.5 0.5 10.25 20 ]");
}

TEST(EpsImport, DocumentWithoutABoxOpensOnItsMedium)
{
    // A PostScript document (as groff writes them) names its medium, not a box;
    // where it gives a box too, the box holds.
    const struct {
        // Together the cases fix an order of preference: a bounding box beats the medium, the
        // first page's box beats the medium, and the medium serves only when neither is there. The
        // 9 by 9 box of the second page is never used.
        const char* file;
        const char* media_box;
    } cases[] = {
        {"%!PS-Adobe-3.0\n%%DocumentMedia: Default 595 842 0 () ()\n%%EndComments\n0 0 1 1 rectfill showpage\n",
         "[ 0 0 595 842 ]"},
        {"%!PS-Adobe-3.0\n%%BoundingBox: 1 2 30 40\n%%DocumentMedia: Default 595 842 0 () ()\n0 0 1 1 rectfill\n",
         "[ 1 2 30 40 ]"},
        // A page-by-page writer gives only each page's box; the first page's is the one drawn.
        {"%!PS-Adobe-3.0\n%%Pages: (atend)\n%%EndComments\n%%Page: 1 1\n%%PageBoundingBox: 0 0 150 90\n"
         "<</PageSize [150 90]>> setpagedevice 0 0 1 1 rectfill showpage\n%%Page: 2 2\n%%PageBoundingBox: 0 0 9 9\n",
         "[ 0 0 150 90 ]"},
        {"%!PS-Adobe-3.0\n%%DocumentMedia: Default 595 842 0 () ()\n%%Page: 1 1\n%%PageBoundingBox: 5 5 90 90\n"
         "0 0 1 1 rectfill showpage\n",
         "[ 5 5 90 90 ]"},
    };
    for (const auto& c : cases) {
        auto page = interpret_eps(c.file);
        ASSERT_TRUE(page) << page.error().message;
        EXPECT_EQ(parse(*page).page.getKey("/MediaBox").unparse(), c.media_box) << c.file;
    }
}

} // namespace

namespace {

TEST(EpsImport, AFileCutShortOpensWithANote)
{
    // Holds the header conventions and a complete drawing but no trailer, end mark or showpage.
    // Each case below adds one of these, and any one of them is enough to count as a proper
    // ending.
    const std::string head = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n%%EndComments\n"
                             "0 0 50 50 rectfill\n";
    const struct {
        std::string file;
        bool cut_short;
    } cases[] = {
        {head, true},                                  // stops after a whole drawing
        {head + "%%Trailer\n", false},
        {head + "%%EOF\n", false},
        {head + "showpage\n", false},                  // its page ended
        {"0 0 50 50 rectfill\n%%BoundingBox: 0 0 100 100\n", false}, // no conventions to judge by
    };
    for (const auto& c : cases) {
        const auto page = interpret_eps(c.file);
        // A file cut short is still a success: the missing end is reported as an entry in losses,
        // not as an error.
        ASSERT_TRUE(page) << c.file << page.error().message;
        const bool noted = std::find(page->losses.begin(), page->losses.end(), kEndsEarly) != page->losses.end();
        EXPECT_EQ(noted, c.cut_short) << c.file;
    }
}

} // namespace
