/*
 * Checks how a saved image resolution is read from a file and judged as a usable print size or
 * turned down with a reason. The first tests call the judging functions with bare numbers and
 * software names. The fixture tests write bytes to a scratch directory and pass the path to
 * resolution_report, so parsing and judging run together. Their input is PNG, JPEG and TIFF data
 * put together by hand, files made by ImageMagick, and JPEGs from ImageMagick with an Exif block
 * spliced in. Reasons are mostly compared as whole sentences, so a change of wording has to be
 * made here as well.
 */
#include "document/resolution.h"

#include "../support/doc_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

namespace kl {
namespace {

using testing::be16;
using testing::be32;
using testing::le16;
using testing::le32;
using testing::magick;
using testing::png_chunk;
using testing::png_with;
using testing::phys;
using testing::text_chunk;
using testing::write_bytes;

const std::string seventy_two =
    "the file says 72 ppi, which cameras, phones and web tools write by default; by design that is not treated as a "
    "print size";
// Expected both when a file holds no density at all and when it holds numbers without a unit,
// which give only the pixel shape.
const std::string none_saved = "the file has no resolution saved";

} // namespace

// GoogleTest finds this by argument-dependent lookup in kl. That lookup does not see into an
// unnamed namespace, which is why the function stands between two of them; moved into either,
// failures would no longer print through it.
void PrintTo(const ResolutionReport& r, std::ostream* os)
{
    if (const auto* use = std::get_if<ResolutionUse>(&r))
        *os << "Use(" << use->x << ", " << use->y << ")";
    else
        *os << "Reason(" << std::get<ResolutionReason>(r).text << ")";
}

namespace {

// An accepted resolution gives "(used)", so callers can compare or print a plain string whichever
// alternative the report holds.
std::string reason_of(const ResolutionReport& r)
{
    const auto* why = std::get_if<ResolutionReason>(&r);
    return why ? why->text : "(used)";
}

struct JudgeCase {
    double x, y;
    ResolutionReport expected;
};

// The rows also fix the order of the checks. 150 × 30 has a ratio of 5 and is turned down for its
// shape, although 30 is below the range as well; 150 × 40, at 3.75, passes the shape check and
// fails on range. For 72 × 150, one axis at 72 is enough for the 72 ppi reason.
TEST(ResolutionJudge, AcceptsPrintSizesAndNamesEveryRejection)
{
    // The rounding tolerance is relative: 96.012 is 0.012 away from 96, about one part in 8000,
    // and becomes 96, while 150.4 is off by more than a thousandth and stays. Axes that nearly
    // agree are averaged, so 300 and 302 give 301 for both, but 300 × 600 keeps its two values.
    // The upper limit of 2400 is itself accepted.
    const JudgeCase cases[] = {
        {96.012, 96.012, ResolutionUse{96, 96}},
        {299.9994, 299.9994, ResolutionUse{300, 300}},
        {72.009, 72.009, ResolutionReason{seventy_two}},
        {300, 302, ResolutionUse{301, 301}},
        {300, 600, ResolutionUse{300, 600}},
        {300, 1500, ResolutionReason{"the saved pixel shape is unusual (300.0 × 1500.0 ppi)"}},
        {30, 30, ResolutionReason{"30.0 ppi is outside the print range (50 to 2400)"}},
        {2400, 2400, ResolutionUse{2400, 2400}},
        {2400.5, 2400.5, ResolutionReason{"2400.5 ppi is outside the print range (50 to 2400)"}},
        {0, 300, ResolutionReason{"the saved resolution is zero or invalid"}},
        {300, -1, ResolutionReason{"the saved resolution is zero or invalid"}},
        {NAN, 300, ResolutionReason{"the saved resolution is zero or invalid"}},
        {300, INFINITY, ResolutionReason{"the saved resolution is zero or invalid"}},
        {72, 150, ResolutionReason{seventy_two}},
        {150, 30, ResolutionReason{"the saved pixel shape is unusual (150.0 × 30.0 ppi)"}},
        {150, 40, ResolutionReason{"40.0 ppi is outside the print range (50 to 2400)"}},
        // Not within a thousandth of a whole number: kept as it is.
        {150.4, 150.4, ResolutionUse{150.4, 150.4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(judge_resolution(c.x, c.y), c.expected) << c.x << " x " << c.y;
}

TEST(ResolutionJudge, ScreenshotToolNamesAndScalingNote)
{
    // The spaces around the name are dropped before it is stored, and the stored name later
    // appears in the reason shown.
    EXPECT_EQ(is_screenshot_tool("  Greenshot  "), (ScreenshotHint{ScreenshotHint::Kind::screenshot_tool, "Greenshot"}));
    // Upper case and extra words around the tool's name do not prevent a match.
    EXPECT_EQ(is_screenshot_tool("Microsoft SNIP & Sketch").kind, ScreenshotHint::Kind::screenshot_tool);
    // An unrecognised name is kept as other software instead of being discarded, because its
    // presence changes the answer for screen-like values.
    EXPECT_EQ(is_screenshot_tool("Inkscape 1.2"), (ScreenshotHint{ScreenshotHint::Kind::other_software, "Inkscape 1.2"}));

    const ScreenshotHint none;
    // The percentage is relative to 96 ppi: 144 / 96 = 1.5, hence 150 %.
    EXPECT_EQ(screen_scaling_note(144, 144, none),
              "the file says 144 ppi, the value Windows saves screenshots with at 150 % display scaling; by design "
              "that is not treated as a print size");
    // Unequal axes give no scaling note, even though one of them is 144.
    EXPECT_EQ(screen_scaling_note(144, 96, none), std::nullopt);
    EXPECT_EQ(screen_scaling_note(96, 96, none), std::nullopt);
    // With a screenshot tool named, the wording cites the tool in place of the display scaling.
    EXPECT_EQ(screen_scaling_note(192, 192, {ScreenshotHint::Kind::screenshot_tool, "ShareX"}),
              "the file says 192 ppi and is marked as a screenshot (ShareX); a screen resolution is by design not "
              "treated as a print size");
    // 120 is 125 % of 96, but with other software named the value is left without a note.
    EXPECT_EQ(screen_scaling_note(120, 120, {ScreenshotHint::Kind::other_software, "GIMP"}), std::nullopt);
}

class ResolutionFiles : public ::testing::Test {
protected:
    // Goes through a real file on purpose, so opening, format detection, parsing and judging are
    // all covered. Calling it again with the same name in one test replaces the earlier contents.
    ResolutionReport report_of(const std::string& name, const std::string& bytes)
    {
        const auto path = dir / name;
        write_bytes(path, bytes);
        return resolution_report(path);
    }
    testing::ScratchDir dir;
};

// pHYs stores pixels per metre, so ppi is the stored number times 0.0254: 3780 gives 96.012, 11811
// gives 299.9994, 2835 gives 72.009 and 5669 gives 143.99, each then rounded to the whole number.
// The last argument of phys is the unit, where 1 means metre and 0 means that only the aspect is
// known.
TEST_F(ResolutionFiles, PngPhysAndScreenshotRule)
{
    struct Case {
        const char* what;
        std::string chunks;
        ResolutionReport expected;
    };
    const std::string windows_150 =
        "the file says 144 ppi, the value Windows saves screenshots with at 150 % display scaling; by design that is "
        "not treated as a print size";
    // A user comment of "Screenshot" names no program; the expected reason reports it as macOS.
    const std::string xmp_macos = "<x:xmpmeta><rdf:Description><exif:UserComment><rdf:Alt><rdf:li>Screenshot</rdf:li>"
                                  "</rdf:Alt></exif:UserComment></rdf:Description></x:xmpmeta>";
    const std::string xmp_creator = "<rdf:Description xmp:CreatorTool=\"Flameshot 12\"/>";
    // The explicit length is needed because the literal contains zero bytes and would otherwise
    // end after "Software". The five zeros are the keyword's end, the compression flag, the
    // compression method, and the ends of an empty language tag and an empty translated keyword: 8
    // + 5 + 11 = 24.
    const std::string itxt = png_chunk("iTXt", std::string("Software\0\0\0\0\0Snagit 2023", 24));
    // Here the compression flag is 1, so the text cannot be read as it stands. The chunk then
    // counts as naming nothing, and 144 ppi gets the display scaling reason.
    const std::string itxt_compressed = png_chunk("iTXt", std::string("Software\0\1\0\0\0xx", 15));
    // Software names are expected to count whether they come before or after pHYs, so the verdict
    // has to wait until the text chunks have been seen. The pHYs of the wrong length has 8 bytes,
    // lacking the unit byte that makes 9.
    const Case cases[] = {
        {"3780 per metre", phys(3780, 3780, 1), ResolutionUse{96, 96}},
        {"11811 per metre", phys(11811, 11811, 1), ResolutionUse{300, 300}},
        {"2835 per metre", phys(2835, 2835, 1), ResolutionReason{seventy_two}},
        {"aspect only", phys(3780, 3780, 0), ResolutionReason{none_saved}},
        {"no pHYs", text_chunk("Software", "GIMP"), ResolutionReason{none_saved}},
        {"pHYs of the wrong length", png_chunk("pHYs", be32(11811) + be32(11811)), ResolutionReason{none_saved}},
        {"only the first pHYs", phys(11811, 11811, 1) + phys(3780, 3780, 1), ResolutionUse{300, 300}},
        {"144 ppi, nothing named", phys(5669, 5669, 1), ResolutionReason{windows_150}},
        {"144 ppi by Greenshot", phys(5669, 5669, 1) + text_chunk("Software", "Greenshot"),
         ResolutionReason{"the file says 144 ppi and is marked as a screenshot (Greenshot); a screen resolution is by "
                          "design not treated as a print size"}},
        {"144 ppi by a drawing program", text_chunk("Software", "Krita") + phys(5669, 5669, 1), ResolutionUse{144, 144}},
        {"a screenshot tool wins over other software",
         text_chunk("Software", "Krita") + text_chunk("Software", "Lightshot") + phys(5669, 5669, 1),
         ResolutionReason{"the file says 144 ppi and is marked as a screenshot (Lightshot); a screen resolution is by "
                          "design not treated as a print size"}},
        {"XMP user comment", phys(5669, 5669, 1) + png_chunk("iTXt", std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + xmp_macos),
         ResolutionReason{"the file says 144 ppi and is marked as a screenshot (macOS); a screen resolution is by "
                          "design not treated as a print size"}},
        {"XMP creator tool", phys(5669, 5669, 1) + text_chunk("XML:com.adobe.xmp", xmp_creator),
         ResolutionReason{"the file says 144 ppi and is marked as a screenshot (Flameshot 12); a screen resolution is "
                          "by design not treated as a print size"}},
        {"iTXt software", phys(5669, 5669, 1) + itxt,
         ResolutionReason{"the file says 144 ppi and is marked as a screenshot (Snagit 2023); a screen resolution is "
                          "by design not treated as a print size"}},
        {"compressed iTXt is ignored", phys(5669, 5669, 1) + itxt_compressed, ResolutionReason{windows_150}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(report_of("case.png", png_with(c.chunks)), c.expected) << c.what;
}

TEST_F(ResolutionFiles, HostileLengthsEndTheWalkWithoutReadingPastTheFile)
{
    // A chunk length that points far past the end: the walk stops and judges what it found.
    const std::string huge = be32(0xFFFFFFF0u) + "tEXt";
    // The broken chunk comes after a good pHYs, so the 300 already found must survive it.
    EXPECT_EQ(report_of("a.png", testing::png_signature + phys(11811, 11811, 1) + huge),
              (ResolutionReport{ResolutionUse{300, 300}}));
    // The same broken chunk placed first hides the pHYs behind it, and the result is the ordinary
    // answer for no resolution, not a read error.
    EXPECT_EQ(report_of("b.png", testing::png_signature + huge + phys(11811, 11811, 1)),
              (ResolutionReport{ResolutionReason{none_saved}}));
    // A pHYs header whose body is cut off is a read failure of the chunk itself.
    EXPECT_NE(reason_of(report_of("c.png", testing::png_signature + be32(9) + "pHYs" + "abc")), none_saved);
    // A text chunk that claims more than the file holds is skipped.
    EXPECT_EQ(report_of("d.png", testing::png_signature + phys(11811, 11811, 1) + be32(1000) + "tEXtSoftware"),
              (ResolutionReport{ResolutionUse{300, 300}}));

    // JPEG: a segment whose length runs past the end ends the walk.
    const std::string jfif300 = "\xFF\xE0" + be16(16) + std::string("JFIF\0\1\1\1", 8) + be16(300) + be16(300) + "\0\0";
    // An Exif header cut off by the end of the file is a read failure of the segment.
    EXPECT_EQ(reason_of(report_of("e.jpg", "\xFF\xD8" + std::string("\xFF\xE1", 2) + be16(0xFFFF) + "Exif")),
              "unexpected end of file");
    EXPECT_EQ(report_of("f.jpg", "\xFF\xD8" + jfif300 + "\xFF\xE2" + be16(0xFFF0)),
              (ResolutionReport{ResolutionUse{300, 300}}));
    // A length below 2 would never advance: the walk stops there.
    EXPECT_EQ(report_of("g.jpg", "\xFF\xD8" + std::string("\xFF\xE2", 2) + be16(1) + jfif300),
              (ResolutionReport{ResolutionReason{none_saved}}));

    // TIFF: an IFD past the end, and an entry count larger than the file.
    const std::string ii = std::string("II\x2a\0", 4);
    // The eight-byte header points to a directory at offset 1,000,000. A damaged file must not be
    // reported as one that merely has no resolution saved.
    EXPECT_NE(reason_of(report_of("h.tif", ii + le32(1'000'000))), none_saved);
    // 65,535 entries of 12 bytes would need 786,420 bytes, but only 24 follow the count.
    EXPECT_NE(reason_of(report_of("i.tif", ii + le32(8) + le16(0xFFFF) + std::string(24, '\0'))), none_saved);
    // A rational whose offset lies past the end.
    const std::string entry = le16(282) + le16(5) + le32(1) + le32(0xFFFFFF00u);
    EXPECT_NE(reason_of(report_of("j.tif", ii + le32(8) + le16(1) + entry)), none_saved);
}

TEST_F(ResolutionFiles, OtherFormatsAndTinyFilesHaveNoResolution)
{
    for (const char* bytes : {"GIF89a\1\0\1\0", "BM\0\0\0\0", "RIFF\0\0\0\0WEBPVP8 ", "\0\0\1\0\1\0", "\xFF", ""})
        EXPECT_EQ(report_of("x.bin", bytes), (ResolutionReport{ResolutionReason{"this file format has no resolution"}}))
            << bytes;
    // A file that cannot be opened must come back as a reason; an exception escaping from
    // resolution_report would fail the test.
    EXPECT_NE(reason_of(resolution_report(dir / "missing.png")), "(used)");
}

// The real files: ImageMagick writes the density into pHYs, JFIF and TIFF tags.
TEST_F(ResolutionFiles, ImageMagickFilesOfEachFormat)
{
    struct Case {
        const char* name;
        std::vector<std::string> density;
        ResolutionReport expected;
    };
    // Densities per centimetre are multiplied by 2.54, so 118.11 gives 299.9994 and then 300, and
    // 100 gives 254. With undefined units the stored 300 means nothing as a print size.
    const Case cases[] = {
        {"inch.png", {"-units", "PixelsPerInch", "-density", "300"}, ResolutionUse{300, 300}},
        {"cm.png", {"-units", "PixelsPerCentimeter", "-density", "118.11"}, ResolutionUse{300, 300}},
        {"plain.png", {}, ResolutionReason{none_saved}},
        {"inch.jpg", {"-units", "PixelsPerInch", "-density", "300"}, ResolutionUse{300, 300}},
        // 59 per cm is 149.86 ppi: within a thousandth of 150, so 150.
        {"cm.jpg", {"-units", "PixelsPerCentimeter", "-density", "59"}, ResolutionUse{150, 150}},
        {"seventy-two.jpg", {"-units", "PixelsPerInch", "-density", "72"}, ResolutionReason{seventy_two}},
        {"inch.tif", {"-units", "PixelsPerInch", "-density", "300x150"}, ResolutionUse{300, 150}},
        {"cm.tif", {"-units", "PixelsPerCentimeter", "-density", "100"}, ResolutionUse{254, 254}},
        {"none.tif", {"-units", "Undefined", "-density", "300"}, ResolutionReason{none_saved}},
        {"any.gif", {"-units", "PixelsPerInch", "-density", "300"}, ResolutionReason{"this file format has no resolution"}},
        {"any.bmp", {"-units", "PixelsPerInch", "-density", "300"}, ResolutionReason{"this file format has no resolution"}},
    };
    for (const auto& c : cases) {
        // The test needs ImageMagick's convert command. The density options go before the output
        // path, and the extension in the row's name selects the format written.
        std::vector<std::string> argv{"convert", "-size", "4x4", "xc:#336699"};
        argv.insert(argv.end(), c.density.begin(), c.density.end());
        argv.push_back((dir / c.name).string());
        ASSERT_EQ(testing::run_program(argv), 0) << c.name;
        const auto report = resolution_report(dir / c.name);
        // Accepted values are compared with a tolerance of 0.01, since a density may be rounded
        // when it is stored in a format's own unit. Rejections must match exactly.
        if (const auto* use = std::get_if<ResolutionUse>(&c.expected)) {
            const auto* got = std::get_if<ResolutionUse>(&report);
            // Stops here if the file was rejected, because got is dereferenced next, and prints
            // the reason given.
            ASSERT_NE(got, nullptr) << c.name << ": " << reason_of(report);
            EXPECT_NEAR(got->x, use->x, 0.01) << c.name;
            EXPECT_NEAR(got->y, use->y, 0.01) << c.name;
        } else {
            EXPECT_EQ(report, c.expected) << c.name;
        }
    }
}

// A JPEG's own JFIF segment followed by a hand-made Exif block.
std::string exif_block(std::uint32_t x, std::uint32_t y)
{
    // TIFF structure: header, IFD of three entries, two rationals after it.
    const std::string tiff_head = std::string("MM\0\x2a", 4) + be32(8);
    // Offset of the first rational, counted from the "MM" of the TIFF header: 8 for the header, 2
    // for the entry count, 36 for three entries and 4 for the next-directory offset make 50. The
    // second follows 8 bytes later, at 58. Adding an entry to the directory means changing the 3
    // here too.
    const std::uint32_t rationals = 8 + 2 + 3 * 12 + 4;
    const auto entry = [](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        return be16(tag) + be16(type) + be32(1) + be32(value);
    };
    // The unit entry is written out instead of using the helper because a 16-bit value sits in the
    // first two bytes of the 4-byte field: 2, for inches, is 00 02 00 00. The helper would write
    // 00 00 00 02, which reads as 0 in big-endian order. The closing zero says that no further
    // directory follows.
    const std::string ifd = be16(3) + entry(282, 5, rationals) + entry(283, 5, rationals + 8)
                            + be16(296) + be16(3) + be32(1) + be16(2) + be16(0) + be32(0);
    const std::string tiff = tiff_head + ifd + be32(x) + be32(1) + be32(y) + be32(1);
    const std::string body = std::string("Exif\0\0", 6) + tiff;
    // A JPEG segment length counts its own two bytes but not the marker. The body is 6 + 66 = 72
    // bytes, so 74 is written.
    return "\xFF\xE1" + be16(std::uint16_t(body.size() + 2)) + body;
}

TEST_F(ResolutionFiles, JpegJfifAndExifTogether)
{
    const auto make = [&](const std::string& name, const std::string& density) {
        magick({"-size", "4x4", "xc:red", "-units", "PixelsPerInch", "-density", density, (dir / name).string()});
        return testing::read_bytes(dir / name);
    };
    // Expects the JFIF segment directly after the two-byte start marker. Its length counts from
    // byte 4, so a length of 16 puts the end at byte 20, and the Exif block goes in there. The
    // casts to unsigned keep a byte of 0x80 or more from turning negative before the shift.
    const auto with_exif = [](const std::string& jpeg, std::uint32_t x) {
        // After SOI and the JFIF APP0 (its length at bytes 4-5).
        const std::size_t app0_end = 4 + ((std::uint8_t(jpeg[4]) << 8) | std::uint8_t(jpeg[5]));
        return jpeg.substr(0, app0_end) + exif_block(x, x) + jpeg.substr(app0_end);
    };
    const std::string jfif72 = make("72.jpg", "72");
    // The JFIF value of 72 is turned down as a default, which is what lets the Exif value of 300
    // be used.
    EXPECT_EQ(report_of("a.jpg", with_exif(jfif72, 300)), (ResolutionReport{ResolutionUse{300, 300}}));
    // JFIF at 300 is used at once; the Exif value is never read.
    EXPECT_EQ(report_of("b.jpg", with_exif(make("300.jpg", "300"), 600)), (ResolutionReport{ResolutionUse{300, 300}}));
    // Both rejected: the JFIF fallback's reason.
    EXPECT_EQ(report_of("c.jpg", with_exif(jfif72, 20)), (ResolutionReport{ResolutionReason{seventy_two}}));
    // JFIF unit 0 and no Exif.
    std::string unit0 = make("u0.jpg", "300");
    // Byte 13 is the JFIF unit: 4 is where the length field starts, 2 skips it, and 7 skips the
    // five-byte identifier and the two version bytes. The density numbers stay at 300, but unit 0
    // makes them an aspect ratio only.
    unit0[4 + 2 + 7] = '\0';
    EXPECT_EQ(report_of("d.jpg", unit0), (ResolutionReport{ResolutionReason{none_saved}}));
}

} // namespace
} // namespace kl
