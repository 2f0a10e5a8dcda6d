// JBIG2 pictures in a PDF: a generic region written here from the format's
// segment layout (its bitmap coded with the TIFF library's Group 4 coder, as the
// format's MMR coding is), decoded by the import and compared with poppler's
// render of the same page, pixel by pixel.
#include <gtest/gtest.h>

#include <tiffio.h>

#include "../import/pdf_fixture.h"
#include "peer_kit.h"
#include "tracer/import/pdf_import.h"

using namespace tracer;
using namespace tracer::import;
using tracer::import::testing::PdfFixture;

namespace {

constexpr int kWidth = 61, kHeight = 40; // not a whole number of bytes wide

bool black(int x, int y)
{
    const int dx = x - 20, dy = y - 20;
    const bool ring = dx * dx + dy * dy <= 15 * 15 && dx * dx + dy * dy >= 8 * 8;
    return ring || (x >= 40 && x < 58 && (y + x) % 9 < 4);
}

// Rows of 1 for black, padded to bytes, coded as Group 4 without any framing.
std::string group4(const peer::Scratch& scratch)
{
    const std::string path = scratch.path("g4.tif");
    TIFF* out = TIFFOpen(path.c_str(), "w");
    if (!out)
        return {};
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(out, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, kHeight);
    std::vector<unsigned char> row((kWidth + 7) / 8);
    for (int y = 0; y < kHeight; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < kWidth; ++x)
            if (black(x, y))
                row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        TIFFWriteScanline(out, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    TIFFClose(out);
    TIFF* in = TIFFOpen(path.c_str(), "r");
    if (!in)
        return {};
    std::string coded(static_cast<std::size_t>(TIFFRawStripSize(in, 0)), '\0');
    const tmsize_t read = TIFFReadRawStrip(in, 0, coded.data(), static_cast<tmsize_t>(coded.size()));
    TIFFClose(in);
    coded.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    return coded;
}

void put32(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xff);
}

// One segment of an embedded stream: number, type, no referred segments, page 1.
std::string segment(std::uint32_t number, std::uint8_t type, const std::string& data)
{
    std::string out;
    put32(out, number);
    out += static_cast<char>(type);
    out += '\0'; // no referred-to segments
    out += '\1'; // page association
    put32(out, static_cast<std::uint32_t>(data.size()));
    return out + data;
}

// Page information, an immediate lossless generic region coded with MMR over
// the whole page, and the end of the page.
std::string jbig2_page(const std::string& mmr)
{
    std::string info;
    put32(info, kWidth);
    put32(info, kHeight);
    put32(info, 0);
    put32(info, 0);
    info += '\0';        // flags: default pixel white, OR combination
    info += std::string(2, '\0'); // no striping
    std::string region;
    put32(region, kWidth);
    put32(region, kHeight);
    put32(region, 0);
    put32(region, 0);
    region += '\0';      // OR onto the page
    region += '\1';      // MMR
    region += mmr;
    return segment(0, 48, info) + segment(1, 39, region) + segment(2, 49, "");
}

} // namespace

TEST(Jbig2Peer, GenericRegionsDecodeAsPopplerRendersThem)
{
    KL_NEED_TOOLS("pdftoppm");
    peer::Scratch scratch("kl-jbig2");
    const std::string mmr = group4(scratch);
    ASSERT_FALSE(mmr.empty());
    PdfFixture fixture;
    fixture.page_dict = "<< /Type /Page /MediaBox [0 0 " + std::to_string(kWidth) + " " + std::to_string(kHeight) + "] >>";
    fixture.add_resource("/XObject", "/Im0",
                         fixture.stream(jbig2_page(mmr), "<< /Subtype /Image /Width " + std::to_string(kWidth) +
                                                             " /Height " + std::to_string(kHeight) +
                                                             " /ColorSpace /DeviceGray /BitsPerComponent 1 "
                                                             "/Filter /JBIG2Decode >>"));
    fixture.contents = {"q " + std::to_string(kWidth) + " 0 0 " + std::to_string(kHeight) + " 0 0 cm /Im0 Do Q"};
    const std::string pdf = fixture.bytes();
    scratch.write("jbig2.pdf", pdf);

    auto art = import_pdf_bytes(pdf);
    ASSERT_TRUE(art) << art.error().message;
    for (const std::string& w : art->warnings)
        ADD_FAILURE() << "warning: " << w;
    ASSERT_EQ(art->objects.size(), 1u);
    ASSERT_TRUE(art->objects[0].image && art->objects[0].image->pixels) << "the picture was not decoded";
    const RgbaRaster& got = *art->objects[0].image->pixels;
    ASSERT_EQ(got.width, std::uint32_t(kWidth));
    ASSERT_EQ(got.height, std::uint32_t(kHeight));

    // Four render pixels per picture pixel, each read at its centre: a render at
    // one pixel each may drop or repeat a column as it scales.
    constexpr int k = 4;
    peer::RunResult done = peer::run({"pdftoppm", "-r", std::to_string(72 * k), "-gray", "-aa", "no", "-singlefile",
                                      scratch.path("jbig2.pdf"), scratch.path("poppler")},
                                     scratch);
    ASSERT_EQ(done.status, 0) << done.output;
    const peer::Image want = peer::read_pnm(scratch.path("poppler.pgm"));
    ASSERT_EQ(want.width, kWidth * k);
    ASSERT_EQ(want.height, kHeight * k);
    int differ = 0, inked = 0;
    std::string rows; // ours, then poppler's, where a row differs
    for (int y = 0; y < kHeight; ++y) {
        std::string a, b;
        for (int x = 0; x < kWidth; ++x) {
            const std::uint8_t ours = got.data[(std::size_t(y) * kWidth + x) * 4];
            const bool theirs = *want.at(k * x + k / 2, k * y + k / 2) < 128;
            differ += (ours < 128) != theirs;
            inked += black(x, y) && ours < 128;
            a += ours < 128 ? '#' : '.';
            b += theirs ? '#' : '.';
        }
        if (a != b)
            rows += "row " + std::to_string(y) + "\n  " + a + "\n  " + b + "\n";
    }
    EXPECT_EQ(differ, 0) << rows;
    EXPECT_GT(inked, 200); // the drawing itself, not a blank page both agree on
}

TEST(Jbig2Peer, BrokenDataIsReportedAsNotDecoded)
{
    PdfFixture fixture;
    fixture.add_resource("/XObject", "/Im0",
                         fixture.stream(segment(0, 48, "short"), "<< /Subtype /Image /Width 8 /Height 8 "
                                                                 "/ColorSpace /DeviceGray /BitsPerComponent 1 "
                                                                 "/Filter /JBIG2Decode >>"));
    fixture.contents = {"q 8 0 0 8 0 0 cm /Im0 Do Q"};
    auto art = import_pdf_bytes(fixture.bytes());
    ASSERT_TRUE(art) << art.error().message;
    EXPECT_NE(std::find(art->warnings.begin(), art->warnings.end(),
                        "1 image(s) of this PDF could not be decoded and are shown empty."),
              art->warnings.end());
}
