/*
 * Checks the PDF writer at three levels: the formatters for single operands, the plain text of the
 * page's content stream, and the bytes of the finished file. The helpers at the top read a written
 * file back with string searches and zlib, so the file tests don't depend on the writer's own idea
 * of its layout. The content tests first collect the spot colours and images of a scene and then
 * hand them to the content builder, because names such as /CS0 and /Im0 are positions in those
 * lists. The last test covers scenes that must give an error instead of a file.
 */
#include "tracer/pdf_writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <limits>
#include <map>

#include <zlib.h>

#include "scene_fixtures.h"

namespace {

using namespace tracer;
using namespace fixtures;

// Unpacks a whole zlib stream of unknown unpacked size, one buffer at a time. It hides zlib's
// function of the same name here, which is why the call in the loop needs the leading colons.
std::string inflate(std::string_view data)
{
    z_stream z{};
    // The helpers use EXPECT because gtest's ASSERT macros can't be used in a function that
    // returns a value.
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[4096];
    int rc = Z_OK;
    // Anything but Z_OK ends the loop. A complete stream ends with Z_STREAM_END; a truncated one
    // runs out of progress and gives Z_BUF_ERROR, so it fails the check below instead of looping
    // for ever.
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = ::inflate(&z, Z_NO_FLUSH);
        // avail_out is the room left over, so 100 unpacked bytes leave 3996 and exactly 100 are
        // appended.
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    EXPECT_EQ(rc, Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

// The text of object n, from "n 0 obj" to "endobj".
std::string object_text(const std::string& pdf, int n)
{
    // The leading newline ties the number to the start of a line: without it, a search for object
    // 1 could stop inside "11 0 obj".
    const std::string head = "\n" + std::to_string(n) + " 0 obj\n";
    const std::size_t at = pdf.find(head);
    if (at == std::string::npos)
        return {};
    // Skips the newline that was matched and keeps the six letters of "endobj". With the newline
    // at 16 and "endobj" at 60, the result is the 49 characters from 17 to 65.
    return pdf.substr(at + 1, pdf.find("endobj", at) + 6 - at - 1);
}

// Takes the bytes of object n's stream by its declared /Length, not by searching for the end, so a
// wrong length shows up as a failure. The object must exist and have a stream.
std::string stream_data(const std::string& pdf, int n)
{
    const std::string obj = object_text(pdf, n);
    const std::size_t length_at = obj.find("/Length ");
    std::size_t length = 0;
    std::from_chars(obj.data() + length_at + 8, obj.data() + obj.size(), length);
    // The 8 is the length of "\nstream\n", as the 8 above is that of "/Length ".
    const std::size_t start = obj.find("\nstream\n") + 8;
    // A length one byte too short or too long would not land on this exact text.
    EXPECT_EQ(obj.substr(start + length, 11), "\nendstream\n");
    return obj.substr(start, length);
}

// One row of the cross-reference table. The meaning of the number depends on the kind: a byte
// offset for 'n', the next free object number for 'f'.
struct XrefEntry {
    std::uint64_t field = 0;
    std::string generation;
    char kind = '?';
};

// Checks the table's layout and returns its entries.
std::vector<XrefEntry> xref(const std::string& pdf)
{
    // Searches from the end, since the last startxref is the one that counts, and follows its
    // offset as a PDF reader would.
    const std::size_t start = pdf.rfind("startxref\n");
    std::size_t offset = 0;
    std::from_chars(pdf.data() + start + 10, pdf.data() + pdf.size(), offset);
    // The table must be one section that starts at object 0, so an entry's index in the result is
    // its object number.
    EXPECT_EQ(pdf.compare(offset, 7, "xref\n0 "), 0);
    std::size_t size = 0;
    auto [p, ec] = std::from_chars(pdf.data() + offset + 7, pdf.data() + pdf.size(), size);
    EXPECT_EQ(*p, '\n');
    std::vector<XrefEntry> entries;
    const char* e = p + 1;
    // Rows have a fixed width of 20 bytes: ten digits, a space, five digits, a space, the kind and
    // two line-end bytes. That puts the generation at 11, the kind at 17 and the line end at 18,
    // as in "0000000017 00000 n".
    for (std::size_t i = 0; i < size; ++i, e += 20) {
        const std::string_view row(e, 20);
        EXPECT_EQ(row.substr(18), "\r\n");
        XrefEntry entry;
        std::from_chars(row.data(), row.data() + 10, entry.field);
        entry.generation = std::string(row.substr(11, 5));
        entry.kind = row[17];
        entries.push_back(entry);
    }
    // After the announced number of rows the trailer must follow at once, so a count that
    // disagrees with the rows is caught here.
    EXPECT_EQ(std::string(e, 8), "trailer\n");
    return entries;
}

// Checks that each used entry points at the very first digit of its object's header. Readers jump
// to these offsets, so being off by one byte is already an error.
void expect_offsets_exact(const std::string& pdf)
{
    const auto entries = xref(pdf);
    for (std::size_t n = 0; n < entries.size(); ++n) {
        if (entries[n].kind != 'n')
            continue;
        // The compared length is the digits of n plus 7 for " 0 obj\n": 8 characters for object 4,
        // 9 for object 10.
        EXPECT_EQ(pdf.compare(entries[n].field, std::to_string(n).size() + 7, std::to_string(n) + " 0 obj\n"), 0)
            << "object " << n;
    }
}

TEST(PdfOperands, NumbersAndNames)
{
    // Values are written as the shortest decimal that gives back the same 32-bit float, hence
    // 0.33333334 for a third and 2147483648 for 2147483647, which a float can't hold. Exponents
    // must not appear, as PDF has no syntax for them, and negative zero loses its sign.
    const std::pair<double, const char*> numbers[] = {
        {0, "0"}, {-3, "-3"}, {225, "225"}, {-0.0, "0"}, {128 / 255.0f, "0.5019608"}, {1.0 / 3, "0.33333334"},
        {0.1, "0.1"}, {-7.5, "-7.5"}, {1e-7, "0.0000001"}, {1e10, "10000000000"}, {2147483647.0, "2147483648"},
    };
    for (const auto& [value, text] : numbers)
        EXPECT_EQ(pdf_number(value), text) << value;

    // Spaces, the # sign, delimiters and bytes outside ASCII become # and two hex digits. The
    // escape works on bytes, not characters, so the two UTF-8 bytes of an accented e give two
    // escapes.
    const std::pair<std::string, const char*> names[] = {
        {"CutContour", "/CutContour"}, {"Cut Contour", "/Cut#20Contour"}, {"a#b", "/a#23b"}, {"", "/"},
        {"(x)/[y]", "/#28x#29#2F#5By#5D"}, {"Caf\xc3\xa9", "/Caf#C3#A9"}, {"%<>{}", "/#25#3C#3E#7B#7D"},
    };
    for (const auto& [bytes, text] : names)
        EXPECT_EQ(pdf_name(bytes), text) << bytes;
}

TEST(PdfOperands, TextStrings)
{
    // Plain ASCII stays a literal string. Balanced parentheses are left alone, but once they don't
    // pair up all of them are escaped; "a)b(c" has one of each and still counts as unbalanced,
    // because the closing one comes first. A control or non-ASCII character switches the whole
    // text to UTF-16 hex with a byte order mark: the emoji becomes a surrogate pair and the
    // invalid byte becomes FFFD.
    const std::pair<std::string, const char*> cases[] = {
        {"", "()"},
        {"Logo (blue)", "(Logo (blue))"},
        {"a)b(c", "(a\\)b\\(c)"},
        {"((x)", "(\\(\\(x\\))"},
        {"back\\slash", "(back\\\\slash)"},
        {"Caf\xc3\xa9", "<FEFF00430061006600E9>"},
        {"a\tb", "<FEFF006100090062>"},
        {"\xf0\x9f\x98\x80", "<FEFFD83DDE00>"},
        {"bad\xff", "<FEFF006200610064FFFD>"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(pdf_text_string(text), expected) << text;
}

TEST(PdfContent, TransformFromThePageBox)
{
    Scene scene;
    scene.page_size = {400, 300};
    // Builds the content the way the file writer is expected to, with every list collected from
    // the same scene. An empty scene leaves just the page transform, with no newline after it.
    const auto content = [](const Scene& s) {
        return build_pdf_content(s, pdf_page_geometry(s), collect_pdf_spot_colours(s), collect_scene_images(s.shapes));
    };
    // Scene units are 1/96 inch with y down, PDF points 1/72 inch with y up. That gives the factor
    // 0.75, the negative y scale and the shift by the page height, 300 * 0.75 = 225.
    EXPECT_EQ(content(scene), "0.75 0 0 -0.75 0 225 cm");
    scene.trim_box = TrimBox{{10, 20}, {410, 320}};
    // With a trim box its corner becomes the origin: x moves by -10 * 0.75 = -7.5, and the box's
    // bottom at 320 must land on 0, so y moves by 320 * 0.75 = 240. The page size then comes from
    // the box, 400 by 300.
    EXPECT_EQ(content(scene), "0.75 0 0 -0.75 -7.5 240 cm");
    const PdfPageGeometry page = pdf_page_geometry(scene);
    EXPECT_EQ(page.width_pt, 300.0f);
    EXPECT_EQ(page.height_pt, 225.0f);
}

TEST(PdfContent, PaintingOrderAndOperators)
{
    // One scene with a shape for each case, compared as a whole text, so that the order of the
    // parts and the nesting of q and Q are checked along with the operators.
    Scene scene;
    scene.page_size = {40, 40};
    SceneShape bleed = filled({rect(0, 0, 4, 4)}, SceneColour::rgb(0, 0, 255));
    bleed.even_odd = false; // bleed is always even-odd
    scene.bleed.push_back(bleed);
    // The trim path clips all that follows it. The bleed is painted before the clip, or the part
    // of it outside the trim would be lost.
    scene.trim_path = std::vector<ScenePath>{rect(1, 1, 39, 39)};
    scene.seam_stroke_width = 1.0;

    SceneShape curve = filled({ScenePath{{PathSegment::cubic({1, 2}, {3, 4}, {5, 6})}, {0, 0}}},
                              SceneColour::cmyk(0, 0.5f, 1, 0));
    // An open path is written without the closing h, in the underlay as well as in the fill.
    curve.open = true;
    curve.even_odd = true;
    SceneShape clipped = filled({rect(2, 2, 3, 3)}, SceneColour::rgb(255, 128, 0));
    // The shape's own clip applies where the shape is painted, between its q and Q. The seam
    // underlay strokes the same shape without that clip.
    clipped.clip = std::vector<ScenePath>{rect(0, 0, 9, 9)};
    clipped.stroke = ShapeStroke{SceneColour::rgb(0, 0, 0), 0.5, false};
    // Placed 4 by 2 at (10, 20). PDF draws an image in a unit square with its top row at y = 1, so
    // the expected matrix flips y and starts at the bottom edge: 20 + 2 = 22.
    SceneShape picture = image_shape(raster(2, 1), {1, 0, 0, 1, 10, 20}, 4, 2);
    picture.fill = SceneColour::rgb(0, 255, 0); // seam-stroked, never filled
    // Without pixels there is nothing to draw, so no Do appears for it, yet its fill colour still
    // reaches the underlay.
    SceneShape lost_image = image_shape(nullptr, {1, 0, 0, 1, 0, 0}, 1, 1);
    lost_image.fill = SceneColour::rgb(9, 9, 9);
    scene.shapes = {curve, clipped, picture, lost_image};

    const std::string content = build_pdf_content(scene, pdf_page_geometry(scene), collect_pdf_spot_colours(scene),
                                                  collect_scene_images(scene.shapes));
    // The underlay's width, join and mitre limit sit inside its own q and Q. If they leaked, the
    // stroke of the clipped shape, which sets width and join but no limit, would be cut at a limit
    // of 2. The final Q closes the trim clip.
    const std::string expected =
        "0.75 0 0 -0.75 0 30 cm\n"
        // bleed
        "0 0 1 rg\n0 0 m\n4 0 l\n4 4 l\n0 4 l\nh\nf*\n"
        // trim clip
        "q\n1 1 m\n39 1 l\n39 39 l\n1 39 l\nh\nW*\nn\n"
        // seam underlay: every filled shape in its fill colour
        "q\n1 w\n0 j\n2 M\n"
        "0 0.5 1 0 K\n0 0 m\n1 2 3 4 5 6 c\nS\n"
        "1 0.5019608 0 RG\n2 2 m\n3 2 l\n3 3 l\n2 3 l\nh\nS\n"
        "0 1 0 RG\n"
        "S\n"
        "0.03529412 0.03529412 0.03529412 RG\nS\nQ\n"
        // shapes: the mitred line after the underlay has the default limit
        "0 0.5 1 0 k\n0 0 m\n1 2 3 4 5 6 c\nf*\n"
        "q\n0 0 m\n9 0 l\n9 9 l\n0 9 l\nh\nW\nn\n"
        "1 0.5019608 0 rg\n2 2 m\n3 2 l\n3 3 l\n2 3 l\nh\nf\n"
        "0 0 0 RG\n0.5 w\n0 j\n2 2 m\n3 2 l\n3 3 l\n2 3 l\nh\nS\nQ\n"
        "q\n4 0 0 -2 10 22 cm\n/Im0 Do\nQ\n"
        "Q";
    EXPECT_EQ(content, expected);
}

// A line's own ends, bevel, limit and dashes are set inside its own q/Q: the
// cut line after it is drawn plain, as every line without them.
TEST(PdfContent, ALinesOwnEndsJoinsAndDashesStayWithIt)
{
    Scene scene;
    scene.page_size = {10, 10};
    const SceneShape dashed = dashed_line(rect(0, 0, 2, 2), 1);
    // Replacing the stroke drops the bevel, cap and dash. The raised mitre limit alone is enough
    // to get the q/Q wrapping, and then cap, limit and dash are all written out, including those
    // at their defaults.
    SceneShape sharp = dashed;
    sharp.stroke = ShapeStroke{SceneColour::rgb(0, 0, 0), 2, false};
    sharp.stroke->miter_limit = 25;
    SceneShape plain = sharp;
    // 10 is PDF's default mitre limit, so this line needs no wrapping and writes none of J, M and
    // d. It would silently inherit whatever the lines before it left behind.
    plain.stroke->miter_limit = 10;
    scene.shapes = {dashed, sharp, plain};
    scene.cut_layers = {*new_cut_layer(kCutContour, {rect(0, 0, 3, 3)})};
    const auto spots = collect_pdf_spot_colours(scene);
    const std::string content = build_pdf_content(scene, pdf_page_geometry(scene), spots, {});
    const std::string path = "0 0 m\n2 0 l\n2 2 l\n0 2 l\nh\nS\n";
    const std::string expected =
        "0.75 0 0 -0.75 0 7.5 cm\n"
        "q\n0 0 0 RG\n2 w\n2 j\n1 J\n10 M\n[3 1.5] 0.5 d\n" + path + "Q\n"
        "q\n0 0 0 RG\n2 w\n0 j\n0 J\n25 M\n[] 0 d\n" + path + "Q\n"
        "0 0 0 RG\n2 w\n0 j\n" + path +
        "q\n/GSOv gs\n/CutContour BMC\n/CS0 CS\n1 SCN\n0.33333334 w\n1 j\n0 0 m\n3 0 l\n3 3 l\n0 3 l\nh\nS\n"
        "EMC\nQ";
    EXPECT_EQ(content, expected);
}

TEST(PdfContent, InkLayersAndCutGroups)
{
    Scene scene;
    scene.page_size = {10, 10};
    scene.ink_layers.push_back(*new_ink_layer({rect(0, 0, 1, 1)}, {}, false));
    // A layer with nothing to paint still gets its marked group, BMC directly followed by EMC, but
    // adds no spot colour to the list.
    scene.ink_layers.push_back(InkLayer{{}, std::nullopt, 1});
    SceneShape rgb_cut = *new_cut_layer(kCutContour, {rect(0, 0, 2, 2)});
    // A cut line in a plain RGB colour has no spot name to group it by. It comes first here, so
    // the group it lands in has to be found by looking ahead to the later shapes.
    rgb_cut.stroke->colour = SceneColour::rgb(0, 0, 0);
    scene.cut_layers = {rgb_cut, *new_cut_layer(kPerfCutContour, {rect(0, 0, 3, 3)}),
                        *new_cut_layer(kCutContour, {rect(0, 0, 4, 4)})};

    const auto spots = collect_pdf_spot_colours(scene);
    // Spots are listed in order of first use, ink layers before cut lines, and the RGB cut adds
    // none. ASSERT stops the test here, since the next lines index the list.
    ASSERT_EQ(spots.size(), 3u);
    EXPECT_EQ(spots[0].name, "RUR_White");
    EXPECT_EQ(spots[1].name, "PerfCutContour");
    EXPECT_EQ(spots[2].name, "CutContour");

    const std::string content = build_pdf_content(scene, pdf_page_geometry(scene), spots, {});
    // A new group opens only when the spot name changes: the RGB line and the perforated line
    // share one, and CutContour then closes it and opens its own.
    const std::string expected =
        "0.75 0 0 -0.75 0 7.5 cm\n"
        "q\n/GSOv gs\n/RUR_White BMC\n/CS0 cs\n1 scn\n0 0 m\n1 0 l\n1 1 l\n0 1 l\nh\nf*\nEMC\nQ\n"
        "q\n/GSOv gs\n/RUR_Gloss BMC\nEMC\nQ\n"
        "q\n/GSOv gs\n"
        // the default group is the first spot-stroked cut shape's: PerfCutContour
        "/PerfCutContour BMC\n"
        "0 0 0 RG\n0.33333334 w\n1 j\n0 0 m\n2 0 l\n2 2 l\n0 2 l\nh\nS\n"
        "/CS1 CS\n1 SCN\n0.33333334 w\n1 j\n0 0 m\n3 0 l\n3 3 l\n0 3 l\nh\nS\n"
        "EMC\n/CutContour BMC\n"
        "/CS2 CS\n1 SCN\n0.33333334 w\n1 j\n0 0 m\n4 0 l\n4 4 l\n0 4 l\nh\nS\n"
        "EMC\nQ";
    EXPECT_EQ(content, expected);
}

TEST(PdfContent, SpotNamesShareOneColourSpace)
{
    SpotColour first{"Varnish", {0.1f, 0.2f, 0.3f, 0.4f}, {1, 2, 3}};
    SpotColour second{"Varnish", {1, 1, 1, 1}, {4, 5, 6}};
    Scene scene;
    // Two spots with the same name but different CMYK values. A plate is identified by its name,
    // so a single entry remains and the first definition wins.
    scene.shapes = {filled({rect(0, 0, 1, 1)}, SceneColour::spot(first)),
                    filled({rect(0, 0, 1, 1)}, SceneColour::spot(second))};
    const auto spots = collect_pdf_spot_colours(scene);
    ASSERT_EQ(spots.size(), 1u);
    EXPECT_EQ(spots[0].cmyk, first.cmyk);

    SpotColour unnamed{"", {0, 0, 0, 1}, {0, 0, 0}};
    Scene cut;
    SceneShape line = *new_cut_layer(kCutContour, {rect(0, 0, 1, 1)});
    line.stroke->colour = SceneColour::spot(unnamed);
    cut.cut_layers = {line};
    EXPECT_NE(build_pdf_content(cut, pdf_page_geometry(cut), collect_pdf_spot_colours(cut), {}).find("\n/ BMC\n"),
              std::string::npos);
}

TEST(PdfFile, LayoutObjectsAndCrossReference)
{
    const Scene scene = print_and_cut();
    const auto written = write_scene_pdf(scene, "Job (1)");
    // ASSERT, because the result is dereferenced next and holds no text when writing failed.
    ASSERT_TRUE(written.has_value()) << written.error().message;
    const std::string& pdf = *written;

    // The four bytes above 127 in the second line are the usual mark that tells tools to treat the
    // file as binary.
    EXPECT_EQ(pdf.substr(0, 16), std::string("%PDF-1.7\n%\x80\x80\x80\x80\n\n"));
    EXPECT_EQ(pdf.substr(pdf.size() - 6), "\n%%EOF");

    // Objects in the order 1, 2, 3, 4, 6, 5.
    std::vector<std::size_t> at;
    for (int n : {1, 2, 3, 4, 6, 5})
        at.push_back(pdf.find("\n" + std::to_string(n) + " 0 obj\n"));
    // A missing object gives npos, the largest value, which breaks the order unless it is the last
    // one; object 5 is therefore also checked by its text below.
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    EXPECT_EQ(pdf.find("\n7 0 obj"), std::string::npos);

    EXPECT_EQ(object_text(pdf, 1), "1 0 obj\n<<\n  /Type /Catalog\n  /Pages 2 0 R\n>>\nendobj");
    // The ink and cut groups select this state as /GSOv. It turns overprint on for fills and
    // strokes, so a spot mark doesn't knock the artwork out of the process plates.
    EXPECT_EQ(object_text(pdf, 6),
              "6 0 obj\n<<\n  /Type /ExtGState\n  /OP true\n  /op true\n  /OPM 1\n>>\nendobj");
    EXPECT_EQ(object_text(pdf, 5),
              "5 0 obj\n<<\n  /Title (Job (1))\n  /Creator (Kestraline)\n  /Producer (Kestraline vector exporter)\n"
              ">>\nendobj");
    const std::string page = object_text(pdf, 3);
    // Each spot carries a function that turns its tint into CMYK for devices without that ink. It
    // is linear between C0 and C1, so half a tint of this white gives 0.125 cyan.
    EXPECT_NE(page.find("  /MediaBox [0 0 300 225]\n  /TrimBox [0 0 300 225]\n  /Parent 2 0 R\n  /Contents 4 0 R\n"
                        "  /Resources <<\n    /ColorSpace <<\n      /CS0 [/Separation /RUR_White /DeviceCMYK <<\n"
                        "        /FunctionType 2\n        /Domain [0 1]\n        /C0 [0 0 0 0]\n"
                        "        /C1 [0.25 0 0 0]\n        /N 1\n      >>]\n"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("    /ExtGState <<\n      /GSOv 6 0 R\n    >>\n  >>\n>>"), std::string::npos) << page;
    // The numbering follows the order of use: white is CS0, gloss CS1 and the cut line CS2, the
    // names by which the content stream selects them.
    EXPECT_NE(page.find("/CS2 [/Separation /CutContour /DeviceCMYK <<"), std::string::npos);
    EXPECT_NE(page.find("/C1 [0 1 0 0]"), std::string::npos);

    const std::string content = object_text(pdf, 4);
    EXPECT_EQ(content.substr(0, 20), "4 0 obj\n<<\n  /Length");
    EXPECT_NE(content.find("\n  /Filter /FlateDecode\n>>\nstream\n"), std::string::npos);
    // Ties the file to the content tests: once unpacked, the stream must equal the builder's text,
    // so those tests hold for the written file too.
    EXPECT_EQ(inflate(stream_data(pdf, 4)), build_pdf_content(scene, pdf_page_geometry(scene),
                                                              collect_pdf_spot_colours(scene), {}));

    expect_offsets_exact(pdf);
    const auto entries = xref(pdf);
    // Objects 1 to 6 plus entry 0, the head of the free list, which by convention has generation
    // 65535. With no other free number it points back to itself.
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[0].kind, 'f');
    EXPECT_EQ(entries[0].generation, "65535");
    EXPECT_EQ(entries[0].field, 0u);
    EXPECT_NE(pdf.find("trailer\n<<\n  /Size 7\n  /Root 1 0 R\n  /Info 5 0 R\n>>\nstartxref\n"), std::string::npos);
}

// Object 6, the overprint state, is written only for scenes with layers, while images are always
// numbered from 7. Without layers, number 6 is a gap that the table must list as free and chain
// from entry 0.
TEST(PdfFile, FreeEntriesChainThroughMissingNumbers)
{
    struct Case {
        const char* name;
        Scene scene;
        std::vector<char> kinds;            // per number
        std::map<std::size_t, std::uint64_t> links; // free number -> next free
    };
    Scene plain;
    plain.page_size = {10, 10};
    plain.shapes.push_back(filled({rect(1, 1, 5, 5)}, SceneColour::rgb(1, 2, 3)));
    Scene opaque_image = plain;
    opaque_image.shapes.push_back(image_shape(raster(2, 2), {1, 0, 0, 1, 0, 0}, 2, 2));
    Scene two_images = opaque_image;
    // An alpha of 0 in the first pixel makes this image need a mask, which takes a number of its
    // own. Placed in front, it gets 7 and 8, and the opaque image moves to 9.
    two_images.shapes.insert(two_images.shapes.begin(), image_shape(raster(3, 1, 0), {1, 0, 0, 1, 0, 0}, 3, 1));
    Scene layered = two_images;
    layered.ink_layers.push_back(*new_ink_layer({rect(0, 0, 1, 1)}, {}, false));
    // Swaps the opaque image for one with partial alpha, so both images now have masks and the
    // numbers run to 10 without a gap.
    layered.shapes.edit().back() = image_shape(raster(1, 1, 7), {1, 0, 0, 1, 0, 0}, 1, 1);

    const Case cases[] = {
        {"no layers, no images", plain, {'f', 'n', 'n', 'n', 'n', 'n'}, {{0, 0}}},
        {"one opaque image", opaque_image, {'f', 'n', 'n', 'n', 'n', 'n', 'f', 'n'}, {{0, 6}, {6, 0}}},
        {"a masked image then an opaque one", two_images, {'f', 'n', 'n', 'n', 'n', 'n', 'f', 'n', 'n', 'n'},
         {{0, 6}, {6, 0}}},
        {"layers and two masked images", layered, {'f', 'n', 'n', 'n', 'n', 'n', 'n', 'n', 'n', 'n', 'n'},
         {{0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pdf = write_scene_pdf(c.scene, "");
        ASSERT_TRUE(pdf.has_value());
        expect_offsets_exact(*pdf);
        const auto entries = xref(*pdf);
        // Must stop on a mismatch, because the loop uses the table's index to read the expected
        // kinds.
        ASSERT_EQ(entries.size(), c.kinds.size());
        for (std::size_t n = 0; n < entries.size(); ++n) {
            EXPECT_EQ(entries[n].kind, c.kinds[n]) << n;
            if (entries[n].kind == 'f') {
                EXPECT_EQ(entries[n].field, c.links.at(n)) << n;
                EXPECT_EQ(entries[n].generation, n == 0 ? "65535" : "00000");
            }
        }
    }
}

TEST(PdfFile, ImagesAndSoftMasks)
{
    Scene scene;
    scene.page_size = {10, 10};
    // Only the first of the six pixels is transparent, which is already enough for a mask.
    auto masked = raster(3, 2, 0);
    scene.shapes = {image_shape(masked, {1, 0, 0, 1, 0, 0}, 3, 2),
                    image_shape(raster(1, 1), {1, 0, 0, 1, 0, 0}, 1, 1)};
    const auto pdf = write_scene_pdf(scene, "");
    ASSERT_TRUE(pdf.has_value());

    // A mask directly follows its image, so the second image is object 9, not 8. Masks aren't
    // listed as page resources; the image itself refers to its mask.
    EXPECT_NE(object_text(*pdf, 3).find("/XObject <<\n      /Im0 7 0 R\n      /Im1 9 0 R\n    >>"),
              std::string::npos);
    const std::string image = object_text(*pdf, 7);
    EXPECT_NE(image.find("  /Type /XObject\n  /Subtype /Image\n  /Filter /FlateDecode\n  /Width 3\n  /Height 2\n"
                         "  /ColorSpace /DeviceRGB\n  /BitsPerComponent 8\n  /SMask 8 0 R\n>>"),
              std::string::npos)
        << image;
    std::string rgb, alpha;
    // Splits the RGBA pixels the way the file stores them, three colour bytes in one stream and
    // alpha in the other. Colours are not multiplied by alpha: the transparent first pixel keeps
    // its blue of 200.
    for (std::size_t i = 0; i < 6; ++i) {
        rgb.append(reinterpret_cast<const char*>(&masked->data[4 * i]), 3);
        alpha.push_back(static_cast<char>(masked->data[4 * i + 3]));
    }
    EXPECT_EQ(inflate(stream_data(*pdf, 7)), rgb);
    EXPECT_EQ(inflate(stream_data(*pdf, 8)), alpha);
    EXPECT_NE(object_text(*pdf, 8).find("/ColorSpace /DeviceGray"), std::string::npos);
    EXPECT_EQ(object_text(*pdf, 9).find("/SMask"), std::string::npos);
    // The opaque image gets no mask object, so the numbering ends at 9.
    EXPECT_TRUE(object_text(*pdf, 10).empty());
}

// Each block spoils one value in a fresh copy of a scene that can be written, so a refusal can
// only come from that value. Together they reach the shapes, cut lines, trim path, seam, images,
// colours and page size.
TEST(PdfFile, UnwritableScenesAreRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<std::pair<const char*, Scene>> cases;
    {
        Scene s = print_and_cut();
        s.shapes.edit()[0].rings[0].segments[1] = PathSegment::line({nan, 3});
        cases.emplace_back("a point that is not a number", s);
    }
    {
        Scene s = print_and_cut();
        s.cut_layers[0].rings[0].start.y = inf;
        cases.emplace_back("an infinite cut point", s);
    }
    {
        Scene s = print_and_cut();
        // Finite as a double, but numbers are written as 32-bit floats, whose largest value is
        // about 3.4e38. A check for finite doubles alone would let it through.
        s.shapes.edit()[0].rings[0].start.x = 1e39; // beyond a 32-bit float
        cases.emplace_back("a point beyond what the file can hold", s);
    }
    {
        Scene s = print_and_cut();
        s.cut_layers[0].stroke->width = -1;
        cases.emplace_back("a negative line width", s);
    }
    {
        Scene s = print_and_cut();
        s.seam_stroke_width = -0.5;
        cases.emplace_back("a negative seam width", s);
    }
    {
        Scene s = print_and_cut();
        s.trim_path = std::vector<ScenePath>{rect(0, 0, nan, 1)};
        cases.emplace_back("a trim path that is not a number", s);
    }
    {
        Scene s = print_and_cut();
        auto short_raster = std::make_shared<RgbaRaster>(*raster(4, 4));
        // 63 bytes where 4 x 4 pixels of four bytes need 64; a writer that trusted the stated size
        // would read past the end.
        short_raster->data.resize(4 * 4 * 4 - 1);
        s.shapes.push_back(image_shape(short_raster, {1, 0, 0, 1, 0, 0}, 4, 4));
        cases.emplace_back("a raster shorter than its size", s);
    }
    {
        Scene s = print_and_cut();
        s.shapes.push_back(image_shape(raster(1, 1), {1, 0, 0, nan, 0, 0}, 1, 1));
        cases.emplace_back("an image placement that is not a number", s);
    }
    {
        Scene s = print_and_cut();
        s.shapes.edit()[0].fill = SceneColour::cmyk(0, float(nan), 0, 0);
        cases.emplace_back("a colour that is not a number", s);
    }
    {
        Scene s = print_and_cut();
        s.page_size.width = inf;
        cases.emplace_back("an infinite page", s);
    }
    for (const auto& [name, scene] : cases) {
        SCOPED_TRACE(name);
        const auto pdf = write_scene_pdf(scene, "x");
        // ASSERT, since error() may only be used on a result without a value.
        ASSERT_FALSE(pdf.has_value());
        EXPECT_TRUE(pdf.error().message.starts_with("the drawing was not written: ")) << pdf.error().message;
    }
}

} // namespace
