// Text painted as glyph outlines: embedded font programs, installed fonts in
// place of missing ones (reported), text positioning and render modes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "pdf_fixture.h"
#include "tracer/import/pdf_import.h"

using namespace tracer;
using namespace tracer::import;
using tracer::import::testing::PdfFixture;

namespace {

// Builds small PDFs in memory, imports them and checks the text objects, clips, warnings and font
// replacements that come back. A test first gives a PdfFixture its fonts, colour spaces or
// patterns, then hands a content stream to import_text, which writes the file out and imports it
// at once, so resources must be in place before that call. Content streams are in points with y
// going up, while the artwork is measured in pixels with y going down, hence the factor 4/3 and
// the subtraction from 200 in the expected positions. Table-driven tests build a new fixture for
// each case, so no state passes between cases.
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Gives an empty string when the file can't be opened, because the iterator of a failed stream is
// already at its end; the caller uses that to tell whether the font is installed.
std::string read_all(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the page's contents with this one stream, then writes and imports the fixture. A failed
// import is recorded as a test failure with its message but does not stop the test: the caller
// gets an artwork without objects, so check the number of objects before indexing into them.
ImportedArtwork import_text(PdfFixture& fixture, const std::string& content)
{
    fixture.contents = {content};
    auto art = import_pdf_bytes(fixture.bytes());
    EXPECT_TRUE(art) << (art ? "" : art.error().message);
    return art ? *art : ImportedArtwork{};
}

} // namespace

TEST(ImportText, MissingFontsAreReplacedAndReported)
{
    PdfFixture fixture;
    // The font has neither a descriptor nor a font program, so an installed font has to be found
    // from the name alone.
    fixture.add_resource("/Font", "/F0",
                         fixture.indirect("<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Helvetica-Bold "
                                          "/Encoding /WinAnsiEncoding >>"));
    ImportedArtwork art = import_text(fixture, "BT /F0 20 Tf 10 100 Td (HI) Tj ET");
    ASSERT_EQ(art.font_replacements.size(), 1u);
    // The subset tag, six capitals and a plus sign, is not part of the reported name.
    EXPECT_EQ(art.font_replacements[0].requested, "Helvetica-Bold");
    // False says the file carried no program for this font; a program that is there but can't be
    // read gives true, as FontsThatCannotBeReadAreReported checks.
    EXPECT_FALSE(art.font_replacements[0].embedded);
    EXPECT_NE(art.font_replacements[0].used, "none");
    bool warned = false;
    for (const std::string& w : art.warnings)
        warned = warned || w.find("Helvetica-Bold is not included in the file") != std::string::npos;
    EXPECT_TRUE(warned);
    ASSERT_EQ(art.objects.size(), 1u);
    const ArtworkObject& text = art.objects[0];
    EXPECT_EQ(text.kind, ObjectKind::Text);
    EXPECT_GE(text.paths.size(), 2u);
    ASSERT_TRUE(text.bounds);
    // Capitals 20 pt high sit on the baseline at y = 100 pt: 200 - 133.3 px.
    double s = 4.0 / 3;
    EXPECT_NEAR(text.bounds->max.y, 200 - 100 * s, 0.5);
    // Capitals are taken as about 0.72 of the font size: 20 * 0.72 = 14.4 pt above the baseline,
    // so the top is near 200 - 114.4 * 4/3 = 47.5 px. The wide tolerance allows for the differing
    // capital heights of replacement fonts.
    EXPECT_NEAR(text.bounds->min.y, 200 - (100 + 20 * 0.72) * s, 2.0);
    EXPECT_GT(text.bounds->min.x, 10 * s);
    // The two letters must end within 1.2 times the font size of the start at 10 pt, that is
    // before 34 pt or 45.3 px.
    EXPECT_LT(text.bounds->max.x, (10 + 20 * 1.2) * s);
}

TEST(ImportText, EmbeddedFontProgramsAreUsed)
{
    std::string program = read_all(kDejaVu);
    // The test needs a real font program to embed, so it is skipped, not failed, on machines
    // without this font.
    if (program.empty())
        GTEST_SKIP() << "DejaVu Sans is not installed";
    PdfFixture fixture;
    QPDFObjectHandle file = fixture.stream(program, "<< >>");
    QPDFObjectHandle descriptor = fixture.indirect("<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 >>");
    descriptor.replaceKey("/FontFile2", file);
    // Widths are in thousandths of the font size and start at code 65: at 10 pt, A advances 10 pt
    // and B 20 pt. They are set by hand so that the positions below follow from the file's widths
    // and not from the font's own.
    QPDFObjectHandle font = fixture.indirect("<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans "
                                             "/Encoding /WinAnsiEncoding /FirstChar 65 /Widths [1000 2000] >>");
    font.replaceKey("/FontDescriptor", descriptor);
    fixture.add_resource("/Font", "/F0", font);
    // Two lines; the second moved by the leading, with TJ spacing and a rise.
    ImportedArtwork art = import_text(fixture, "BT /F0 10 Tf 14 TL 10 100 Td (AB) Tj T* [(A) -1000 (B)] TJ "
                                               "3 Tr (A) Tj 0 Tr 1 Tr 5 Ts (A) ' ET");
    // Once the embedded program has been read nothing is replaced, so the list stays empty.
    EXPECT_TRUE(art.font_replacements.empty());
    // Each showing operator that paints gives one object, the TJ array included: the Tj, the TJ
    // and the quote.
    ASSERT_EQ(art.objects.size(), 3u); // mode 3 shows nothing
    double s = 4.0 / 3;
    ASSERT_TRUE(art.objects[0].bounds && art.objects[1].bounds);
    // The widths array moves B by 10 pt; TJ adds 10 pt more.
    EXPECT_NEAR(art.objects[1].bounds->min.x - art.objects[0].bounds->min.x, 0, 0.01);
    // Both lines start with A at 10 pt. B starts at 20 pt in the first line and, since -1000 in TJ
    // adds a full font size, at 30 pt in the second, so the right edges differ by 10 pt or 13.3
    // px.
    EXPECT_NEAR(art.objects[1].bounds->max.x - art.objects[0].bounds->max.x, 10 * s, 0.01);
    // T* goes down by the leading of 14 pt, which is a larger y in the artwork: 18.7 px.
    EXPECT_NEAR(art.objects[1].bounds->max.y - art.objects[0].bounds->max.y, 14 * s, 0.01);
    EXPECT_EQ(art.objects[2].paint, PaintKind::Stroke);
    // The third line: after "(A) Tj" in mode 3 the quote moved to the next line, raised by 5 pt.
    EXPECT_NEAR(art.objects[2].bounds->max.y, 200 - (100 - 28 + 5) * s, 0.01);
}

TEST(ImportText, FontsThatCannotBeReadAreReported)
{
    PdfFixture fixture;
    QPDFObjectHandle descriptor = fixture.indirect("<< /Type /FontDescriptor /FontName /Broken /Flags 32 >>");
    // The descriptor points to a program, but its bytes are no font, so the file has the font and
    // still needs a replacement for it.
    descriptor.replaceKey("/FontFile2", fixture.stream("not a font", "<< >>"));
    QPDFObjectHandle font = fixture.indirect("<< /Type /Font /Subtype /TrueType /BaseFont /Broken >>");
    font.replaceKey("/FontDescriptor", descriptor);
    fixture.add_resource("/Font", "/F0", font);
    // A Type3 font draws its glyphs with content streams of its own and has no outlines to look up
    // in an installed font.
    fixture.add_resource("/Font", "/F3", fixture.parse("<< /Type /Font /Subtype /Type3 >>"));
    ImportedArtwork art = import_text(fixture, "BT /F0 12 Tf (x) Tj /F3 12 Tf (y) Tj /Nope 12 Tf (z) Tj ET");
    // The one entry is for Broken: neither the Type3 font nor the name /Nope, which the resources
    // don't have, adds a replacement.
    ASSERT_EQ(art.font_replacements.size(), 1u);
    EXPECT_EQ(art.font_replacements[0].requested, "Broken");
    EXPECT_TRUE(art.font_replacements[0].embedded);
    EXPECT_EQ(art.unkept.text, 1u);
}

// Lettering for vinyl: text outlined (render mode 1) in a cutting spot is a cut
// line of the file; filled text, or outlines in another colour, are artwork.
TEST(ImportText, LetteringOutlinedInACutSpotIsACutLine)
{
    struct Case {
        const char* what;
        const char* paint;
        bool cut_line;
    };
    // CS and SCN set the stroking colour, cs and scn the filling colour. The third case strokes in
    // the cut spot as well, yet its fill makes it artwork.
    const Case cases[] = {
        {"outlined in the cut spot", "1 Tr /Cut CS 1 SCN", true},
        {"filled in the cut spot", "0 Tr /Cut cs 1 scn", false},
        {"filled and outlined in the cut spot", "2 Tr /Cut CS 1 SCN /Cut cs 1 scn", false},
        {"outlined in another spot", "1 Tr /Gold CS 1 SCN", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfFixture fixture;
        fixture.add_resource("/Font", "/F0",
                             fixture.indirect("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                              "/Encoding /WinAnsiEncoding >>"));
        // The resource key and the spot's name differ on purpose here: /Cut is what the content
        // stream selects, CutContour is the name the cut line is known by and the one expected in
        // spot_name.
        fixture.add_resource("/ColorSpace", "/Cut",
                             fixture.parse("[/Separation /CutContour /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                                           "/C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>]"));
        fixture.add_resource("/ColorSpace", "/Gold",
                             fixture.parse("[/Separation /Gold /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                                           "/C0 [0 0 0 0] /C1 [0 0.2 1 0] /N 1 >>]"));
        ImportedArtwork art = import_text(fixture, std::string("BT /F0 40 Tf ") + c.paint + " 10 60 Td (OK) Tj ET");
        ASSERT_EQ(art.objects.size(), 1u);
        EXPECT_EQ(art.objects[0].cut_line, c.cut_line);
        // The flag on the object and the extracted layers must agree, so both are checked for each
        // case.
        auto layers = extract_file_cut_lines(art, {});
        if (c.cut_line) {
            ASSERT_EQ(layers.size(), 1u);
            EXPECT_EQ(layers[0].spot_name, "CutContour");
            EXPECT_GE(layers[0].paths.size(), 3u); // the O's two rings and the K
            EXPECT_FALSE(layers[0].open);
        } else {
            EXPECT_TRUE(layers.empty());
        }
    }
}

// Render modes 4 to 7 add the glyphs to the clip at ET: what is painted after
// the text shows only inside the letters (a square away from them is clipped
// away); modes 4 to 6 paint the text too.
TEST(ImportText, ClippingRenderModesClipWhatFollows)
{
    // text_objects is how many objects the text itself paints, and so also the index of the first
    // rectangle painted after it.
    struct Case {
        const char* what;
        const char* text;
        std::size_t text_objects;
        bool clipped;
    };
    // Showing O and K separately in mode 6 gives two painted objects but still one clip, as the
    // glyphs of a text object are gathered until ET. With no glyphs gathered, no clip is set at
    // all; an empty clip would hide what follows.
    const Case cases[] = {
        {"clip only", "7 Tr (OK) Tj", 0, true},
        {"fill and clip", "4 Tr (OK) Tj", 1, true},
        {"fill, stroke and clip, shown twice", "6 Tr (O) Tj (K) Tj", 2, true},
        {"invisible text leaves no clip", "3 Tr (OK) Tj", 0, false},
        {"a font that can't be read leaves no clip", "/Nope 40 Tf 7 Tr (OK) Tj", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfFixture fixture;
        fixture.add_resource("/Font", "/F0",
                             fixture.indirect("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                              "/Encoding /WinAnsiEncoding >>"));
        // Under the letters, away from them, and after the Q that ends the clip.
        ImportedArtwork art = import_text(fixture, std::string("q BT /F0 40 Tf 10 60 Td ") + c.text +
                                                       " ET 0 0 1 rg 0 50 300 50 re f 200 0 50 40 re f Q "
                                                       "200 0 50 40 re f");
        // Three rectangles follow the text. One that is clipped away stays in the list with its
        // removed flag set, so the count is the same whether or not there is a clip.
        ASSERT_EQ(art.objects.size(), c.text_objects + 3);
        // This rectangle spans 50 to 100 pt in height and crosses the letters, whose baseline is
        // at 60 pt; the next one lies to their right and below the baseline.
        const ArtworkObject& under = art.objects[c.text_objects];
        const ArtworkObject& away = art.objects[c.text_objects + 1];
        EXPECT_EQ(under.clips.size(), c.clipped ? 1u : 0u);
        EXPECT_FALSE(under.removed);
        EXPECT_EQ(away.removed, c.clipped);
        EXPECT_TRUE(art.objects.back().clips.empty());
        EXPECT_FALSE(art.objects.back().removed);
        if (c.clipped) {
            // Glyph clips use the non-zero rule, so letters that overlap don't cancel each other
            // where they meet.
            EXPECT_FALSE(under.clips.back().even_odd);
            EXPECT_GE(under.clips.back().paths.size(), 3u); // O has two contours, K one
        }
    }
}

namespace {

// The installed font shown for a font the file names but does not include.
std::string replacement_for(const std::string& base_font, const std::string& descriptor = "")
{
    PdfFixture fixture;
    // The name goes into the PDF source as it is, so a space must be written by the caller as #20.
    QPDFObjectHandle font = fixture.indirect("<< /Type /Font /Subtype /Type1 /BaseFont /" + base_font +
                                             " /Encoding /WinAnsiEncoding >>");
    if (!descriptor.empty())
        font.replaceKey("/FontDescriptor", fixture.indirect(descriptor));
    fixture.add_resource("/Font", "/F0", font);
    ImportedArtwork art = import_text(fixture, "BT /F0 20 Tf 10 100 Td (Ab) Tj ET");
    // An empty result means that no replacement was reported, which differs from "none", a value
    // the used field itself can hold.
    return art.font_replacements.empty() ? "" : art.font_replacements[0].used;
}

} // namespace

// A missing font is replaced in the weight and slant its name or descriptor
// gives, and by the family its name spells, whatever maker's tail it carries.
TEST(ImportText, ReplacementFontsKeepWeightSlantAndFamily)
{
    struct Case {
        const char* base_font;
        const char* descriptor;
        bool bold, italic;
    };
    // Frutiger's name says nothing of style, so it must come from the descriptor: weight 700 is
    // bold, and flags 96 = 64 + 32 hold the italic bit (64) beside the nonsymbolic one (32).
    const Case cases[] = {
        {"Helvetica-BoldOblique", "", true, true},
        {"Helvetica-Oblique", "", false, true},
        {"Times-Roman", "", false, false},
        {"Arial,BoldItalic", "", true, true},
        {"Arial-BoldMT", "", true, false},
        {"TimesNewRomanPS-ItalicMT", "", false, true},
        {"ABCDEF+Courier-Bold", "", true, false},
        {"Frutiger", "<< /Type /FontDescriptor /FontName /Frutiger /Flags 96 /FontWeight 700 >>", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base_font);
        const std::string used = replacement_for(c.base_font, c.descriptor);
        ASSERT_FALSE(used.empty());
        EXPECT_NE(used, "none");
        EXPECT_EQ(used.find("Bold") != std::string::npos, c.bold) << used;
        // Families call their slanted face either Italic or Oblique, so either word counts.
        EXPECT_EQ(used.find("Italic") != std::string::npos || used.find("Oblique") != std::string::npos, c.italic)
            << used;
    }
    // Which fonts are installed varies, so two spellings of a family are compared with each other
    // rather than with a fixed font name.
    EXPECT_EQ(replacement_for("ArialMT"), replacement_for("Arial"));
    EXPECT_EQ(replacement_for("TimesNewRomanPSMT"), replacement_for("Times#20New#20Roman"));
    EXPECT_EQ(replacement_for("CourierNewPS-BoldMT"), replacement_for("Courier#20New-Bold"));
}

// A composite font the file leaves out is shown with an installed font by way
// of Unicode: the file's codes (glyph numbers of a font the reader lacks) mean
// nothing there, so its ToUnicode map, or a Unicode CMap, leads to the glyphs.
TEST(ImportText, LeftOutCompositeFontsReachTheirGlyphsByUnicode)
{
    // Returns the paths of the first text object for a code shown in the composite font, or
    // nothing if no object was made. The shown string brings its own delimiters, such as <0100>.
    const auto outline_of = [](const std::string& encoding, const std::string& to_unicode, const std::string& shown) {
        PdfFixture fixture;
        QPDFObjectHandle cid = fixture.indirect(
            "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ArialMT /CIDToGIDMap /Identity "
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>");
        // The descriptor names no font file, which is what makes this a left-out font.
        cid.replaceKey("/FontDescriptor",
                       fixture.indirect("<< /Type /FontDescriptor /FontName /ArialMT /Flags 32 >>"));
        QPDFObjectHandle font = fixture.indirect("<< /Type /Font /Subtype /Type0 /BaseFont /ArialMT /Encoding " +
                                                 encoding + " /DescendantFonts [] >>");
        font.getKey("/DescendantFonts").appendItem(cid);
        if (!to_unicode.empty())
            font.replaceKey("/ToUnicode", fixture.stream(to_unicode, "<< >>"));
        fixture.add_resource("/Font", "/F0", font);
        ImportedArtwork art = import_text(fixture, "BT /F0 40 Tf 10 60 Td " + shown + " Tj ET");
        return art.objects.empty() ? std::vector<ScenePath>{}
                                   : std::vector<ScenePath>(art.objects[0].paths.begin(), art.objects[0].paths.end());
    };
    // The reference outline: the same base font, size and position as in outline_of, but as a
    // simple font with an ordinary encoding, so the paths can be compared for equality.
    const auto letter = [](const std::string& text) {
        PdfFixture fixture;
        fixture.add_resource("/Font", "/F0",
                             fixture.indirect("<< /Type /Font /Subtype /Type1 /BaseFont /ArialMT "
                                              "/Encoding /WinAnsiEncoding >>"));
        ImportedArtwork art = import_text(fixture, "BT /F0 40 Tf 10 60 Td (" + text + ") Tj ET");
        return art.objects.empty() ? std::vector<ScenePath>{}
                                   : std::vector<ScenePath>(art.objects[0].paths.begin(), art.objects[0].paths.end());
    };
    // By this map 0100 is A (0041). The range 0102 to 0103 counts up from 0061, so 0103 is 0062,
    // b. The range 0110 to 0111 takes its targets from the list, so 0111 is 0052, R.
    const std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                             "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                             "1 beginbfchar <0100> <0041> endbfchar\n"
                             "2 beginbfrange <0102> <0103> <0061> <0110> <0111> [<0051> <0052>] endbfrange\n"
                             "endcmap CMapName currentdict /CMap defineresource pop end end\n";
    struct Case {
        const char* what;
        std::string encoding, to_unicode, shown, letter;
    };
    // The last case has no ToUnicode map: in a UCS2 CMap the code is itself the Unicode value, so
    // 0041 is A.
    const Case cases[] = {
        {"a code the ToUnicode map names", "/Identity-H", cmap, "<0100>", "A"},
        {"a code of a range", "/Identity-H", cmap, "<0103>", "b"},
        {"a code of a range listed one by one", "/Identity-H", cmap, "<0111>", "R"},
        {"a Unicode CMap", "/UniGB-UCS2-H", "", "<0041>", "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<ScenePath> expected = letter(c.letter);
        // Without this check, two empty outlines would compare equal and the case would pass with
        // nothing shown.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(outline_of(c.encoding, c.to_unicode, c.shown), expected);
    }
}

// Lettering filled with a pattern (a gradient, as drawing programs write it)
// is that gradient inside the glyphs; a tiling pattern is said, not dropped.
TEST(ImportText, TextFilledWithAPatternKeepsItsPaint)
{
    struct Case {
        const char* what;
        const char* paint;
        PaintKind kind;
        bool gradient;
        bool tiling;
        bool warned;
    };
    // The tiling pattern without steps keeps its paint kind but has no pattern object, and that is
    // the case that must warn. In the last case mode 1 paints with the stroking colour, so the
    // fill pattern has no effect.
    const Case cases[] = {
        {"a gradient", "/Pattern cs /P0 scn", PaintKind::Shading, true, false, false},
        {"a tiling pattern", "/Pattern cs /P1 scn", PaintKind::Pattern, false, true, false},
        {"a tiling pattern without steps", "/Pattern cs /P2 scn", PaintKind::Pattern, false, false, true},
        {"outlined, the pattern only filling", "/Pattern cs /P0 scn 1 Tr", PaintKind::Stroke, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfFixture fixture;
        fixture.add_resource("/Font", "/F0",
                             fixture.indirect("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                              "/Encoding /WinAnsiEncoding >>"));
        // The gradient runs from red at x = 10 pt, where the text starts, to blue at x = 110 pt.
        fixture.add_resource("/Pattern", "/P0",
                             fixture.parse("<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB "
                                           "/Coords [10 0 110 0] /Function << /FunctionType 2 /Domain [0 1] "
                                           "/C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >>"));
        fixture.add_resource("/Pattern", "/P1",
                             fixture.stream("0 0 5 5 re f", "<< /PatternType 1 /PaintType 1 /TilingType 1 "
                                                            "/BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >> >>"));
        // The same tile as /P1 but without /XStep and /YStep, so nothing says how far apart the
        // tiles are.
        fixture.add_resource("/Pattern", "/P2",
                             fixture.stream("0 0 5 5 re f", "<< /PatternType 1 /PaintType 1 /TilingType 1 "
                                                            "/BBox [0 0 10 10] /Resources << >> >>"));
        ImportedArtwork art = import_text(fixture, std::string("BT /F0 40 Tf ") + c.paint + " 10 60 Td (OK) Tj ET");
        ASSERT_EQ(art.objects.size(), 1u);
        const ArtworkObject& text = art.objects[0];
        EXPECT_EQ(text.kind, ObjectKind::Text);
        EXPECT_EQ(text.paint, c.kind);
        EXPECT_EQ(text.gradient != nullptr, c.gradient);
        EXPECT_EQ(text.pattern != nullptr, c.tiling);
        if (c.gradient) {
            ASSERT_GE(text.gradient->stops.size(), 2u);
            // The first stop is C0, [1 0 0], scaled to bytes.
            EXPECT_EQ(text.gradient->stops.front().colour, (std::array<std::uint8_t, 3>{255, 0, 0}));
        }
        bool warned = false;
        for (const std::string& w : art.warnings)
            warned = warned || w.find("filled with a pattern") != std::string::npos;
        EXPECT_EQ(warned, c.warned);
    }
}
