// Images inside pages: decoded pixels, colour spaces, soft masks, stencils,
// JPEG data and the placement of pixels on the page.
#include <gtest/gtest.h>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_DCT.hh>

#include "pdf_fixture.h"
#include "tracer/import/artwork_scene.h"
#include "tracer/import/pdf_import.h"
#include "tracer/layers.h"

using namespace tracer;
using namespace tracer::import;
using tracer::import::testing::PdfFixture;

namespace {

// Builds small PDF pages in memory, imports them and checks what became of the images on them. A
// test adds image streams to a fixture's resources, names them in a content stream and imports the
// fixture's bytes; the resulting objects are then read by index, which follows the order of
// painting. Most tests compare single RGBA pixels, read through pixel(), with samples small enough
// to work out by hand. The later ones also check bounds, hits at a point and cut outlines. Page
// positions are given in points from the bottom left and come out in pixels from the top left,
// with 4/3 pixel to the point on a page 200 pixels high.
std::array<std::uint8_t, 4> pixel(const RgbaRaster& r, std::uint32_t x, std::uint32_t y)
{
    // Rows follow one another without padding, four bytes to a pixel. In a picture 2 wide, pixel
    // (1, 1) starts at (1 × 2 + 1) × 4 = 12. The cast comes first so that the multiplication isn't
    // done in 32 bits. Nothing checks the range: x and y must lie inside the raster.
    std::size_t at = (std::size_t(y) * r.width + x) * 4;
    return {r.data[at], r.data[at + 1], r.data[at + 2], r.data[at + 3]};
}

// Imports the fixture with the given content as its whole page. A failed import is recorded
// without stopping, because gtest's fatal assertions can't be used in a function that returns a
// value. The empty artwork returned then makes the caller's own check of the object count stop the
// test before it indexes anything.
ImportedArtwork import_one(PdfFixture& fixture, const std::string& content)
{
    fixture.contents = {content};
    auto art = import_pdf_bytes(fixture.bytes());
    // The message is chosen with a condition because error() may be asked for only when the import
    // failed.
    EXPECT_TRUE(art) << (art ? "" : art.error().message);
    return art ? *art : ImportedArtwork{};
}

} // namespace

TEST(ImportImages, PixelsAndPlacement)
{
    PdfFixture fixture;
    // 2 x 2 RGB: red, green / blue, white; rows run from the top.
    fixture.add_resource("/XObject", "/Im0",
                         fixture.stream(std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12),
                                        "<< /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                                        "/BitsPerComponent 8 >>"));
    // The matrix stretches the unit square to 30 by 15 points, which is 40 by 20 pixels at the
    // page's bottom left, so it covers y from 180 to 200.
    ImportedArtwork art = import_one(fixture, "q 30 0 0 15 0 0 cm /Im0 Do Q");
    ASSERT_EQ(art.objects.size(), 1u);
    ASSERT_TRUE(art.objects[0].image);
    const ShapeImage& image = *art.objects[0].image;
    ASSERT_TRUE(image.pixels);
    EXPECT_EQ(pixel(*image.pixels, 0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(*image.pixels, 1, 1), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    // Through the placement: pixel (0, 0) at the top-left of the 40 x 20 px square
    // at the page's bottom-left corner, pixel (2, 2) at its bottom-right.
    Scene scene;
    // Only the image is set on this shape, which is enough for collect_scene_images() to return a
    // placement.
    SceneShape shape;
    shape.image = art.objects[0].image;
    scene.shapes.push_back(shape);
    auto placements = collect_scene_images(scene.shapes);
    ASSERT_EQ(placements.size(), 1u);
    const ImagePlacement& p = placements[0];
    // The placement takes pixel (x, y) to (a·x + c·y + e, b·x + d·y + f). Pixel corner (0, 0)
    // leaves just e and f, here 0 and 180, and (2, 2) is the far corner of the 2 by 2 picture.
    EXPECT_NEAR(p.a * 0 + p.c * 0 + p.e, 0, 1e-9);
    EXPECT_NEAR(p.b * 0 + p.d * 0 + p.f, 180, 1e-9);
    EXPECT_NEAR(p.a * 2 + p.c * 2 + p.e, 40, 1e-9);
    EXPECT_NEAR(p.b * 2 + p.d * 2 + p.f, 200, 1e-9);
}

TEST(ImportImages, ColourSpacesBitDepthsMasksAndStencils)
{
    PdfFixture fixture;
    // 0x40 is 01 in its top two bits: a black sample, then a white one. The other six bits pad the
    // row to a whole byte.
    fixture.add_resource("/XObject", "/Gray1",
                         fixture.stream(std::string("\x40", 1), "<< /Subtype /Image /Width 2 /Height 1 "
                                                                "/ColorSpace /DeviceGray /BitsPerComponent 1 >>"));
    // The samples are the indexes 1 and 0, so the palette's green comes before its red.
    fixture.add_resource("/XObject", "/Index",
                         fixture.stream(std::string("\x01\x00", 2),
                                        "<< /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 "
                                        "/ColorSpace [/Indexed /DeviceRGB 1 <ff000000ff00>] >>"));
    // Full magenta with no other ink takes away the green and leaves (255, 0, 255).
    fixture.add_resource("/XObject", "/Cmyk",
                         fixture.stream(std::string("\x00\xff\x00\x00", 4),
                                        "<< /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceCMYK "
                                        "/BitsPerComponent 8 >>"));
    // The soft mask's two samples become the alphas 0 and 0x80 of the picture that carries it.
    QPDFObjectHandle soft = fixture.stream(std::string("\x00\x80", 2), "<< /Subtype /Image /Width 2 /Height 1 "
                                                                      "/ColorSpace /DeviceGray /BitsPerComponent 8 >>");
    QPDFObjectHandle masked = fixture.stream(std::string("\x10\x20\x30\x40\x50\x60", 6),
                                             "<< /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB "
                                             "/BitsPerComponent 8 >>");
    masked.getDict().replaceKey("/SMask", soft);
    fixture.add_resource("/XObject", "/Soft", masked);
    // A soft mask whose Decode turns it around (as office programs write a fade).
    QPDFObjectHandle turned = fixture.stream(std::string("\x10\x20\x30\x40\x50\x60", 6),
                                             "<< /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB "
                                             "/BitsPerComponent 8 >>");
    // Decode [1 0] maps a sample v to 255 - v, so 0 becomes 255 and 0x80 becomes 127.
    turned.getDict().replaceKey("/SMask", fixture.stream(std::string("\x00\x80", 2),
                                                         "<< /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray "
                                                         "/BitsPerComponent 8 /Decode [1 0] >>"));
    fixture.add_resource("/XObject", "/Turned", turned);
    fixture.add_resource("/XObject", "/Stencil",
                         fixture.stream(std::string("\x40", 1), "<< /Subtype /Image /Width 2 /Height 1 "
                                                                "/ImageMask true >>"));
    // The objects are numbered in this order, not in the order the resources were added: the
    // stencil is object 4 and the turned mask object 5. The blue fill has to be set before the
    // stencil, which takes its colour from it; the pictures with samples of their own aren't
    // affected.
    ImportedArtwork art = import_one(fixture, "/Gray1 Do /Index Do /Cmyk Do /Soft Do 0 0 1 rg /Stencil Do /Turned Do");
    ASSERT_EQ(art.objects.size(), 6u);
    // This guards the dereferences below, so a picture that wasn't decoded fails here and doesn't
    // crash the test.
    for (const ArtworkObject& o : art.objects)
        ASSERT_TRUE(o.image && o.image->pixels);
    const RgbaRaster& gray = *art.objects[0].image->pixels;
    EXPECT_EQ(pixel(gray, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(pixel(gray, 1, 0), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    const RgbaRaster& index = *art.objects[1].image->pixels;
    EXPECT_EQ(pixel(index, 0, 0), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(pixel(index, 1, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(*art.objects[2].image->pixels, 0, 0), (std::array<std::uint8_t, 4>{255, 0, 255, 255}));
    const RgbaRaster& soft_pixels = *art.objects[3].image->pixels;
    // The colour under a fully clear pixel is kept as it was stored: the channels aren't
    // multiplied by the alpha.
    EXPECT_EQ(pixel(soft_pixels, 0, 0), (std::array<std::uint8_t, 4>{0x10, 0x20, 0x30, 0}));
    EXPECT_EQ(pixel(soft_pixels, 1, 0), (std::array<std::uint8_t, 4>{0x40, 0x50, 0x60, 0x80}));
    // A stencil paints the fill colour where its samples are 0.
    const RgbaRaster& stencil = *art.objects[4].image->pixels;
    EXPECT_EQ(pixel(stencil, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(stencil, 1, 0)[3], 0);
    const RgbaRaster& turned_pixels = *art.objects[5].image->pixels;
    EXPECT_EQ(pixel(turned_pixels, 0, 0)[3], 255);
    EXPECT_EQ(pixel(turned_pixels, 1, 0)[3], 127);
}

// /Mask leaves parts of a picture unpainted: a colour key by the samples as
// stored (an index for indexed images), or a 1-bit stencil of its own size,
// stretched over the picture; a soft mask, when there is one, rules instead.
TEST(ImportImages, ColourKeysAndExplicitMasksLeavePixelsUnpainted)
{
    // A picture 4 wide and 1 high, the mask put on it, and the alpha expected for each of its
    // pixels.
    struct Case {
        const char* what;
        std::string data;
        const char* dict;
        const char* mask; // a /Mask array, or "stream:<Decode>" for a 2 x 1 stencil of samples 0, 1
        // Adds a soft mask of 0x80 throughout beside the /Mask entry, to show which of the two is
        // used.
        bool soft;
        std::vector<std::uint8_t> alphas; // of the 4 x 1 picture, left to right
    };
    // A key holds a low and a high bound for each component. The third RGB pixel, fe ff ff,
    // escapes a key of exactly 255 but falls in the range 250 to 255. The 4-bit samples are 0, 15,
    // 15, 0, so the middle two are cleared. A gray picture takes two bounds, and so the key of
    // four is passed over. The stencil's two samples each cover two of the picture's pixels: 0
    // leaves the left pair painted and 1 clears the right pair, and a reversed Decode swaps them.
    const Case cases[] = {
        {"RGB key on white", std::string("\xff\xff\xff\xff\x00\x00\xfe\xff\xff\x00\x00\xff", 12),
         "/ColorSpace /DeviceRGB /BitsPerComponent 8", "[255 255 255 255 255 255]", false, {0, 255, 255, 255}},
        {"RGB key over a range", std::string("\xff\xff\xff\xff\x00\x00\xfe\xff\xff\x00\x00\xff", 12),
         "/ColorSpace /DeviceRGB /BitsPerComponent 8", "[250 255 250 255 250 255]", false, {0, 255, 0, 255}},
        {"indexed key by index", std::string("\x01\x00\x01\x02", 4),
         "/ColorSpace [/Indexed /DeviceRGB 2 <ff0000 00ff00 0000ff>] /BitsPerComponent 8", "[1 1]", false,
         {0, 255, 0, 255}},
        {"gray key of 4-bit samples", std::string("\x0f\xf0", 2), "/ColorSpace /DeviceGray /BitsPerComponent 4",
         "[15 15]", false, {255, 0, 0, 255}},
        {"a key of the wrong length is passed over", std::string("\x00\x00\x00\x00", 4),
         "/ColorSpace /DeviceGray /BitsPerComponent 8", "[0 0 0 0]", false, {255, 255, 255, 255}},
        {"a stencil mask", std::string("\x00\x00\x00\x00", 4), "/ColorSpace /DeviceGray /BitsPerComponent 8",
         "stream:", false, {255, 255, 0, 0}},
        {"a stencil mask, decode reversed", std::string("\x00\x00\x00\x00", 4),
         "/ColorSpace /DeviceGray /BitsPerComponent 8", "stream:/Decode [1 0]", false, {0, 0, 255, 255}},
        {"a soft mask rules over the key", std::string("\x00\x00\x00\x00", 4),
         "/ColorSpace /DeviceGray /BitsPerComponent 8", "[0 0]", true, {0x80, 0x80, 0x80, 0x80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfFixture fixture;
        QPDFObjectHandle image =
            fixture.stream(c.data, std::string("<< /Subtype /Image /Width 4 /Height 1 ") + c.dict + " >>");
        const std::string mask = c.mask;
        // The text after the seven characters of the prefix goes into the stencil's dictionary. It
        // may be empty, which leaves the stencil with the default Decode.
        if (mask.starts_with("stream:"))
            image.getDict().replaceKey("/Mask", fixture.stream(std::string("\x40", 1),
                                                               "<< /Subtype /Image /Width 2 /Height 1 /ImageMask true " +
                                                                   mask.substr(7) + " >>"));
        else
            image.getDict().replaceKey("/Mask", fixture.parse(mask));
        // /Mask stays in the dictionary, so the reader finds both. In the case that sets this, the
        // key [0 0] matches every sample and would have cleared the whole picture.
        if (c.soft)
            image.getDict().replaceKey("/SMask", fixture.stream(std::string(4, '\x80'),
                                                                "<< /Subtype /Image /Width 4 /Height 1 "
                                                                "/ColorSpace /DeviceGray /BitsPerComponent 8 >>"));
        fixture.add_resource("/XObject", "/Im0", image);
        ImportedArtwork art = import_one(fixture, "q 40 0 0 10 0 0 cm /Im0 Do Q");
        ASSERT_EQ(art.objects.size(), 1u);
        ASSERT_TRUE(art.objects[0].image && art.objects[0].image->pixels);
        const RgbaRaster& pixels = *art.objects[0].image->pixels;
        std::vector<std::uint8_t> alphas;
        // The loop runs over the decoded width, not a fixed 4, so a picture of the wrong width
        // gives a list of the wrong length and fails the comparison.
        for (std::uint32_t x = 0; x < pixels.width; ++x)
            alphas.push_back(pixel(pixels, x, 0)[3]);
        EXPECT_EQ(alphas, c.alphas);
    }
}

namespace {

// Lossless JPEG 2000 as image programs write it: a codestream of 4 x 1 RGB (red,
// green, blue, white), a JP2 file of 2 x 1 RGB with an opacity channel (red,
// then a clear blue) and a codestream of 2 x 1 gray at 102.
const std::string kJ2kRgb(
    "\xff\x4f\xff\x51\x00\x2f\x00\x00\x00\x00\x00\x04\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x04\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\x0f\x01\x01\x0f\x01\x01"
    "\x0f\x01\x01\xff\x52\x00\x0c\x00\x00\x00\x01\x01\x00\x04\x04\x00\x01\xff\x5c\x00\x04\x40\x80\xff"
    "\x64\x00\x25\x00\x01\x43\x72\x65\x61\x74\x65\x64\x20\x62\x79\x20\x4f\x70\x65\x6e\x4a\x50\x45\x47"
    "\x20\x76\x65\x72\x73\x69\x6f\x6e\x20\x32\x2e\x35\x2e\x30\xff\x90\x00\x0a\x00\x00\x00\x00\x00\x2c"
    "\x00\x01\xff\x93\xcf\xfc\x30\x24\x05\x7e\xd9\x25\x1c\x22\x48\xfd\xcf\xdf\xf8\x90\x28\x0b\x9d\xc3"
    "\xff\x7f\xdf\xf8\x90\x20\x00\x1d\x3c\xbf\xff\xd9", 156);
// The length is given because the data holds zero bytes. Built from the bare literal, the string
// would end at the first of them, which here is the very first byte.
const std::string kJp2Alpha(
    "\x00\x00\x00\x0c\x6a\x50\x20\x20\x0d\x0a\x87\x0a\x00\x00\x00\x14\x66\x74\x79\x70\x6a\x70\x32\x20"
    "\x00\x00\x00\x00\x6a\x70\x32\x20\x00\x00\x00\x4f\x6a\x70\x32\x68\x00\x00\x00\x16\x69\x68\x64\x72"
    "\x00\x00\x00\x01\x00\x00\x00\x02\x00\x04\x0f\x07\x00\x00\x00\x00\x00\x0f\x63\x6f\x6c\x72\x01\x00"
    "\x00\x00\x00\x00\x10\x00\x00\x00\x22\x63\x64\x65\x66\x00\x04\x00\x00\x00\x00\x00\x01\x00\x01\x00"
    "\x00\x00\x02\x00\x02\x00\x00\x00\x03\x00\x03\x00\x01\x00\x00\x00\x00\x00\xac\x6a\x70\x32\x63\xff"
    "\x4f\xff\x51\x00\x32\x00\x00\x00\x00\x00\x02\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x02\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x04\x0f\x01\x01\x0f\x01\x01\x0f"
    "\x01\x01\x0f\x01\x01\xff\x52\x00\x0c\x00\x00\x00\x01\x00\x00\x04\x04\x00\x01\xff\x5c\x00\x04\x40"
    "\x80\xff\x64\x00\x25\x00\x01\x43\x72\x65\x61\x74\x65\x64\x20\x62\x79\x20\x4f\x70\x65\x6e\x4a\x50"
    "\x45\x47\x20\x76\x65\x72\x73\x69\x6f\x6e\x20\x32\x2e\x35\x2e\x30\xff\x90\x00\x0a\x00\x00\x00\x00"
    "\x00\x31\x00\x01\xff\x93\xdf\xf8\x90\x30\x0b\xb2\x8a\x49\x00\x3f\xdf\xf8\x90\x10\x09\x3f\xdf\xf8"
    "\x90\x28\x05\xa2\xdc\xca\x00\xdf\xf8\x90\x30\x0b\xb2\x8a\x49\x00\x3f\xff\xd9", 283);
// Here too the length must match the literal: a smaller one would cut the codestream short, and a
// larger one would read past its end.
const std::string kJ2kGray(
    "\xff\x4f\xff\x51\x00\x29\x00\x00\x00\x00\x00\x02\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x02\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x0f\x01\x01\xff\x52\x00"
    "\x0c\x00\x00\x00\x01\x00\x00\x04\x04\x00\x01\xff\x5c\x00\x04\x40\x80\xff\x64\x00\x25\x00\x01\x43"
    "\x72\x65\x61\x74\x65\x64\x20\x62\x79\x20\x4f\x70\x65\x6e\x4a\x50\x45\x47\x20\x76\x65\x72\x73\x69"
    "\x6f\x6e\x20\x32\x2e\x35\x2e\x30\xff\x90\x00\x0a\x00\x00\x00\x00\x00\x17\x00\x01\xff\x93\xc3\xff"
    "\x00\x02\x00\x08\x7f\x53\x4f\xff\xd9", 129);

} // namespace

// JPEG 2000 pictures (image programs, scanners and size-reducing tools write
// them) are decoded: colour space from the dictionary or from the data,
// opacity from the data; damaged data or a size that disagrees leaves the
// picture empty, with a warning.
TEST(ImportImages, JpegTwoThousandPicturesAreDecoded)
{
    using Pixel = std::array<std::uint8_t, 4>;
    // The stream's data, the dictionary entries that go with it and the row of pixels it should
    // give.
    struct Case {
        const char* what;
        std::string data;
        const char* dict;
        std::vector<Pixel> pixels; // empty: not decoded
    };
    // The colour space is left out in some cases and must then come from the data. In the opacity
    // case the clear pixel still keeps its blue. The damaged data is the first 60 of 156 bytes,
    // the disagreeing size claims 3 columns where the data has 4, and the last case asks for four
    // CMYK components from data that has one.
    const Case cases[] = {
        {"RGB, the space from the data", kJ2kRgb, "/Width 4 /Height 1",
         {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}}},
        {"RGB, the space given", kJ2kRgb, "/Width 4 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8",
         {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}}},
        {"opacity in the data", kJp2Alpha, "/Width 2 /Height 1 /SMaskInData 1", {{255, 0, 0, 255}, {0, 0, 255, 0}}},
        {"gray", kJ2kGray, "/Width 2 /Height 1", {{102, 102, 102, 255}, {102, 102, 102, 255}}},
        {"damaged data", kJ2kRgb.substr(0, 60), "/Width 4 /Height 1", {}},
        {"a size that disagrees", kJ2kRgb, "/Width 3 /Height 1", {}},
        {"a colour space the data does not fit", kJ2kGray, "/Width 2 /Height 1 /ColorSpace /DeviceCMYK", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfFixture fixture;
        fixture.add_resource("/XObject", "/Im0",
                             fixture.stream(c.data, std::string("<< /Subtype /Image /Filter /JPXDecode ") + c.dict + " >>"));
        ImportedArtwork art = import_one(fixture, "q 40 0 0 10 0 0 cm /Im0 Do Q");
        ASSERT_EQ(art.objects.size(), 1u);
        // Data that can't be decoded isn't counted as not kept. That count stands for pictures
        // whose filter isn't supported, as the test with a JBIG2 stream shows.
        EXPECT_EQ(art.unkept.images_not_kept, 0u);
        const bool decoded = art.objects[0].image && art.objects[0].image->pixels;
        // A picture that fails to decode still has its object on the page, as the count above
        // requires, but without pixels.
        ASSERT_EQ(decoded, !c.pixels.empty());
        bool warned = false;
        for (const std::string& w : art.warnings)
            warned = warned || w.find("could not be decoded") != std::string::npos;
        // The warning must appear when decoding fails and must be absent when it succeeds, so a
        // needless warning fails the test as well.
        EXPECT_EQ(warned, !decoded);
        if (!decoded)
            continue;
        const RgbaRaster& pixels = *art.objects[0].image->pixels;
        std::vector<Pixel> got;
        for (std::uint32_t x = 0; x < pixels.width; ++x)
            got.push_back(pixel(pixels, x, 0));
        EXPECT_EQ(got, c.pixels);
    }
}

TEST(ImportImages, JpegDataIsDecodedAndUnkeptFiltersAreReported)
{
    PdfFixture fixture;
    // A 16 x 8 grey JPEG made with qpdf's own encoder.
    Pl_Buffer buffer("jpeg");
    // The encoder passes its output on to the buffer. It is told 16 by 8 samples with one
    // component, so it expects exactly the 128 bytes written below.
    Pl_DCT encoder("dct", &buffer, 16, 8, 1, JCS_GRAYSCALE);
    std::string samples(16 * 8, '\xc8');
    encoder.write(reinterpret_cast<unsigned char const*>(samples.data()), samples.size());
    // The JPEG is complete only after finish(), and the buffer can't be taken before that.
    encoder.finish();
    auto jpeg = buffer.getBufferSharedPointer();
    std::string jpeg_bytes(reinterpret_cast<const char*>(jpeg->getBuffer()), jpeg->getSize());
    fixture.add_resource("/XObject", "/Jpeg",
                         fixture.stream(jpeg_bytes, "<< /Subtype /Image /Width 16 /Height 8 /ColorSpace /DeviceGray "
                                                    "/BitsPerComponent 8 /Filter /DCTDecode >>"));
    // The unsupported filter stands last in an array, so it has to be found behind one that can be
    // decoded. The data itself is a mere placeholder.
    fixture.add_resource("/XObject", "/Jbig2",
                         fixture.stream("x", "<< /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 1 "
                                             "/ColorSpace /DeviceGray /Filter [/ASCIIHexDecode /JBIG2Decode] >>"));
    fixture.add_resource("/XObject", "/Broken",
                         fixture.stream("not flate", "<< /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray "
                                                     "/BitsPerComponent 8 /Filter /FlateDecode >>"));
    ImportedArtwork art = import_one(fixture, "/Jpeg Do /Jbig2 Do /Broken Do");
    ASSERT_EQ(art.objects.size(), 3u);
    ASSERT_TRUE(art.objects[0].image);
    auto p = pixel(*art.objects[0].image->pixels, 7, 3);
    // JPEG is lossy, so the gray of 0xc8 = 200 may come back a few steps off.
    EXPECT_NEAR(p[0], 200, 3);
    EXPECT_FALSE(art.objects[1].image);
    // All three pictures are counted as seen, but only the JBIG2 one as not kept: the damaged
    // Flate stream has a supported filter and gives a different warning.
    EXPECT_EQ(art.unkept.images, 3u);
    EXPECT_EQ(art.unkept.images_not_kept, 1u);
    bool warned_unkept = false, warned_broken = false;
    for (const std::string& w : art.warnings) {
        warned_unkept = warned_unkept || w.find("can't be kept") != std::string::npos;
        warned_broken = warned_broken || w.find("could not be decoded") != std::string::npos;
    }
    EXPECT_TRUE(warned_unkept);
    EXPECT_TRUE(warned_broken || art.objects[2].image); // qpdf may recover a partial stream
}

TEST(ImportImages, PicturesStayPicturesThatOutlineTheirFrame)
{
    PdfFixture fixture;
    // 8 x 4: the left half red, the right half blue, drawn 60 x 30 pt at (30, 15).
    std::string samples;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            samples += x < 4 ? std::string("\xff\x00\x00", 3) : std::string("\x00\x00\xff", 3);
    fixture.add_resource("/XObject", "/Im0",
                         fixture.stream(samples, "<< /Subtype /Image /Width 8 /Height 4 /ColorSpace /DeviceRGB "
                                                 "/BitsPerComponent 8 >>"));
    // The small rectangle is painted first, which makes the picture object 1. That way the hits
    // below can tell the two apart.
    fixture.contents = {"0 0 10 10 re f q 60 0 0 30 30 15 cm /Im0 Do Q"};
    auto art = import_pdf_bytes(fixture.bytes());
    ASSERT_TRUE(art) << art.error().message;
    ASSERT_EQ(art->objects.size(), 2u);
    const ArtworkObject& picture = art->objects[1];
    EXPECT_EQ(picture.kind, ObjectKind::Image);
    ASSERT_TRUE(picture.image && picture.image->pixels);
    EXPECT_EQ(picture.image->pixels->width, 8u);
    // Pixels per point. The picture spans 30 to 90 points across, which is 40 to 120 pixels, and
    // 15 to 45 points up, which is 140 to 180 pixels down from the top.
    const double s = 4.0 / 3;
    ASSERT_TRUE(picture.bounds);
    EXPECT_NEAR(picture.bounds->min.x, 30 * s, 1e-6);
    EXPECT_NEAR(picture.bounds->max.x, 90 * s, 1e-6);
    EXPECT_NEAR(picture.bounds->min.y, 200 - 45 * s, 1e-6);
    EXPECT_NEAR(picture.bounds->max.y, 200 - 15 * s, 1e-6);
    // Both halves are the one picture: nothing of it was split by colour.
    EXPECT_EQ(find_object_at_point(*art, 40 * s, 200 - 30 * s), std::optional<std::uint32_t>(1));
    // The colours meet at 30 + 60 / 2 = 60 points, so 40 and 80 points lie on either side of the
    // seam.
    EXPECT_EQ(find_object_at_point(*art, 80 * s, 200 - 30 * s), std::optional<std::uint32_t>(1));
    // The display draws the picture's own pixels.
    const auto scene = artwork_to_scene(*art, {}, false);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->shapes.size(), 2u);
    ASSERT_TRUE(scene->shapes[1].image);
    EXPECT_EQ(scene->shapes[1].image->pixels, picture.image->pixels);
    // The filled rectangle isn't counted as an image.
    EXPECT_EQ(art->unkept.images, 1u);
}

TEST(ImportImages, PicturesWithClearPartsOutlineWhatTheyPaint)
{
    // A square ring, 12 x 12 pixels, drawn 60 x 60 pt at (30, 30): an image
    // mask paints only its ring, in its colour; an opaque picture paints its
    // white ground as well. Over a box, a click in the ring's hole finds the
    // box through the mask and the picture through the opaque one; alone on
    // the page, the cut goes round the ring, or round the opaque frame.
    const auto ring = [](int x, int y) { return x >= 2 && x < 10 && y >= 2 && y < 10 && !(x >= 4 && x < 8 && y >= 4 && y < 8); };
    std::string mask_rows, rgb_samples;
    for (int y = 0; y < 12; ++y) {
        // Collects one row of the mask, leftmost pixel first, in the low 12 bits.
        std::uint16_t bits = 0;
        for (int x = 0; x < 12; ++x) {
            bits = std::uint16_t(bits << 1 | (ring(x, y) ? 0 : 1)); // a 0 sample paints
            rgb_samples += ring(x, y) ? std::string("\x00\x00\xff", 3) : std::string("\xff\xff\xff", 3);
        }
        // Rows of a PDF image start on whole bytes with the first pixel in the highest bit, so the
        // 12 bits move up by 4 to fill two bytes. Row 2 is 110000000011, which becomes 0xc030 and
        // is written as c0, then 30.
        bits = std::uint16_t(bits << 4);
        mask_rows += char(bits >> 8);
        mask_rows += char(bits & 0xff);
    }
    const RgbColour red{255, 0, 0}, blue{0, 0, 255};
    const std::optional<RgbColour> picture; // an opaque picture has no colour of its own
    // What a picture should show at three points over the red box, and what the cut should look
    // like when the picture is alone.
    const struct {
        const char* name;
        bool mask;
        const char* ink; // the mask's fill
        // The colours found in the ring's band, between the ring and the frame, and in the hole. A
        // pixel is 60 / 12 = 5 points wide, so the band runs from 40 to 50 and from 70 to 80
        // points, with the hole between them.
        std::optional<RgbColour> painted, outside, hole;
        double cut_from, cut_to; // the outer cut's extent on the page, pt
        std::size_t holes;
        const char* spot = nullptr; // the spot the mask is painted in
    } cases[] = {
        {"blue mask", true, "0 0 1 rg", blue, red, red, 40, 80, 1},
        {"opaque picture", false, "", picture, picture, picture, 30, 90, 0},
        {"white-ink mask", true, "/W cs 1 scn", RgbColour{191, 255, 255}, red, red, 40, 80, 1, "RUR_White"},
    };
    const double s = 4.0 / 3;
    for (const auto& c : cases) {
        PdfFixture fixture;
        // At full tint the spot is a quarter cyan, which shows as red 255 × 0.75 = 191 with green
        // and blue at 255.
        fixture.add_resource("/ColorSpace", "/W",
                             fixture.parse("[/Separation /RUR_White /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                                           "/C0 [0 0 0 0] /C1 [0.25 0 0 0] /N 1 >>]"));
        fixture.add_resource("/XObject", "/P",
                             c.mask ? fixture.stream(mask_rows, "<< /Subtype /Image /Width 12 /Height 12 /ImageMask true "
                                                                "/BitsPerComponent 1 >>")
                                    : fixture.stream(rgb_samples, "<< /Subtype /Image /Width 12 /Height 12 "
                                                                  "/ColorSpace /DeviceRGB /BitsPerComponent 8 >>"));
        const std::string painting = std::string(c.ink) + " q 60 0 0 60 30 30 cm /P Do Q";
        // The red box is object 0 and lies under all the tested points. A click that goes through
        // the picture therefore finds red, and an empty result can come only from a picture
        // without a colour of its own.
        fixture.contents = {"1 0 0 rg 0 0 150 150 re f " + painting};
        auto art = import_pdf_bytes(fixture.bytes());
        ASSERT_TRUE(art) << c.name << ": " << art.error().message;
        // Takes points measured from the bottom left and turns y over for the lookup. The result
        // is empty both when nothing is hit and when the object hit has no single colour.
        auto colour_at = [&](double x, double y) -> std::optional<RgbColour> {
            const auto hit = find_object_at_point(*art, x * s, 200 - y * s);
            return hit ? object_display_colour(*art, *hit) : std::nullopt;
        };
        EXPECT_EQ(colour_at(45, 60), c.painted) << c.name;
        EXPECT_EQ(colour_at(35, 85), c.outside) << c.name;
        EXPECT_EQ(colour_at(60, 60), c.hole) << c.name;
        // This point lies outside the picture's frame of 30 to 90 points, so the box must be found
        // whatever the picture is.
        EXPECT_EQ(colour_at(120, 120), red) << c.name;
        ASSERT_EQ(art->objects.size(), 2u) << c.name;
        EXPECT_EQ(art->objects[1].kind, ObjectKind::Image) << c.name;
        // The pointer stays null both for a picture without a fill and for one whose fill isn't a
        // spot, so the comparison below covers both with an empty name.
        const auto* spot = art->objects[1].fill ? std::get_if<ArtworkSpot>(&*art->objects[1].fill) : nullptr;
        EXPECT_EQ(spot ? spot->name : "", c.spot ? c.spot : "") << c.name;
        // Of these pictures only the one in the RUR_White spot counts as an ink of the file.
        EXPECT_EQ(file_ink_objects(*art).empty(), c.spot == nullptr) << c.name;

        // The same fixture is imported again without the box, which would otherwise be part of the
        // outline.
        fixture.contents = {painting};
        auto alone = import_pdf_bytes(fixture.bytes());
        ASSERT_TRUE(alone) << c.name;
        const CutOutline cut = outline_artwork(*alone, {}, {}).value();
        ASSERT_EQ(cut.outers.size(), 1u) << c.name;
        EXPECT_EQ(cut.holes.size(), c.holes) << c.name;
        // bounds_of() takes a span, so the one outer path is passed as a span of length 1.
        const auto box = bounds_of(std::span<const ScenePath>(&cut.outers[0], 1));
        ASSERT_TRUE(box) << c.name;
        // The outline is traced from pixels, so it may be off by up to one page pixel. For the
        // ring the sides lie at 40 × 4/3 = 53.3 and 80 × 4/3 = 106.7.
        EXPECT_NEAR(box->min.x, c.cut_from * s, 1.0) << c.name;
        EXPECT_NEAR(box->max.x, c.cut_to * s, 1.0) << c.name;
        // Turning the page over swaps the ends: the upper edge, in points, gives the smallest y.
        EXPECT_NEAR(box->min.y, 200 - c.cut_to * s, 1.0) << c.name;
        EXPECT_NEAR(box->max.y, 200 - c.cut_from * s, 1.0) << c.name;
    }
}

TEST(ImportImages, PicturesPaintedAgainOutlineWhereEachWasPainted)
{
    // A glyph-like mask painted twice at different places and sizes, and a
    // mask of the same size with other samples: each outlines as it does when
    // it is the page's only picture, placed where it was painted.
    PdfFixture fixture;
    // Adds a 16 by 16 image mask under the given name, painted where ink(x, y) is true. Sixteen
    // pixels fill two bytes exactly, so these rows need no shift for padding.
    auto mask = [&](const char* name, auto ink) {
        std::string rows;
        for (int y = 0; y < 16; ++y) {
            std::uint16_t bits = 0;
            for (int x = 0; x < 16; ++x)
                bits = std::uint16_t(bits << 1 | (ink(x, y) ? 0 : 1));
            rows += char(bits >> 8);
            rows += char(bits & 0xff);
        }
        fixture.add_resource("/XObject", name,
                             fixture.stream(rows, "<< /Subtype /Image /Width 16 /Height 16 /ImageMask true "
                                                  "/BitsPerComponent 1 >>"));
    };
    // The letters are drawn with y running down, as image rows do: the foot of the L is in rows 11
    // to 14 and the bar of the T in rows 1 to 4.
    mask("/L", [](int x, int y) { return (x >= 2 && x < 6 && y >= 1 && y < 15) || (y >= 11 && y < 15 && x >= 2 && x < 14); });
    mask("/T", [](int x, int y) { return (y >= 1 && y < 5 && x >= 1 && x < 15) || (x >= 6 && x < 10 && y >= 1 && y < 15); });
    // Both paintings of /L use the same stream, but the first makes a pixel 2 by 2 points and the
    // second 3 by 2.5, so an outline reused without its own placement would be wrong. The q and Q
    // around each stop its matrix from adding to the next.
    const std::vector<std::string> paintings = {"q 32 0 0 32 20 20 cm /L Do Q", "q 48 0 0 40 80 20 cm /L Do Q",
                                                "q 32 0 0 32 140 20 cm /T Do Q"};
    // Imports the given paintings as one page and returns the paths of each object in painting
    // order. A failed import gives an empty list, which the callers' comparisons then catch.
    auto outlines = [&](const std::vector<std::string>& content) {
        std::string joined;
        for (const std::string& c : content)
            joined += c + " ";
        fixture.contents = {joined};
        auto art = import_pdf_bytes(fixture.bytes());
        EXPECT_TRUE(art) << (art ? "" : art.error().message);
        std::vector<std::vector<ScenePath>> out;
        if (art)
            for (const ArtworkObject& o : art->objects) {
                EXPECT_EQ(o.kind, ObjectKind::Image);
                out.push_back(o.paths);
            }
        return out;
    };
    std::vector<std::vector<ScenePath>> alone;
    for (const std::string& painting : paintings) {
        const auto own = outlines({painting});
        ASSERT_EQ(own.size(), 1u) << painting;
        // Without this check, pictures that had lost their outlines would be equal to each other
        // and pass.
        EXPECT_GT(own[0].size(), 0u) << painting;
        alone.push_back(own[0]);
    }
    // The comparison is exact, so painting the three together may not move a single point of any
    // outline.
    EXPECT_EQ(outlines(paintings), alone);
    // The two letters outline apart: the page is not one outline placed three times.
    EXPECT_NE(outlines({paintings[0]}), outlines({"q 32 0 0 32 20 20 cm /T Do Q"}));
}

TEST(ImportImages, InlineImagesDecodeLikeImageObjects)
{
    PdfFixture fixture;
    // Index 1 of this palette is green. The third inline image refers to it by name, so the space
    // has to be looked up in the page's resources.
    fixture.add_resource("/ColorSpace", "/Ix", fixture.parse("[/Indexed /DeviceRGB 1 <00000000ff00>]"));
    // The first image's data is built with its length because it holds zero bytes. The second
    // gives its samples as hexadecimal text, 01 then 00, which pick blue and then red from a
    // palette written in the image itself. The abbreviated keys and names, such as /W, /CS and
    // /AHx, are those PDF allows inside inline images.
    ImportedArtwork art = import_one(fixture, std::string("q 10 0 0 10 0 0 cm BI /W 2 /H 1 /CS /RGB /BPC 8 ID ") +
                                                  std::string("\xff\x00\x00\x00\x00\xff", 6) +
                                                  " EI Q BI /W 2 /H 1 /CS [/I /RGB 1 <ff0000 0000ff>] /BPC 8 "
                                                  "/F /AHx ID 0100> EI BI /W 1 /H 1 /CS /Ix /BPC 8 ID \x01 EI");
    ASSERT_EQ(art.objects.size(), 3u);
    for (const ArtworkObject& o : art.objects)
        ASSERT_TRUE(o.image && o.image->pixels);
    EXPECT_EQ(pixel(*art.objects[0].image->pixels, 0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(*art.objects[0].image->pixels, 1, 0), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(*art.objects[1].image->pixels, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(*art.objects[1].image->pixels, 1, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(*art.objects[2].image->pixels, 0, 0), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
    // Inline images count as images of the file just as image objects do.
    EXPECT_EQ(art.unkept.images, 3u);
}

// Black and white scans come fax-compressed. A 16 x 4 picture with a black bar
// over columns 4 to 11 of rows 1 and 2, in each of the encodings a scanner
// writes, decodes to the same pixels.
TEST(ImportImages, FaxCompressedScansDecode)
{
    // Taking int values lets the tables use numbers above 127, which would be refused as narrowing
    // in a list of signed char.
    const auto bytes = [](std::initializer_list<int> values) {
        std::string out;
        for (int v : values)
            out.push_back(static_cast<char>(v));
        return out;
    };
    const std::string group4 = bytes({0x9b, 0x17, 0xc6, 0x00, 0x20, 0x02}); // with its end-of-block code
    // One encoding of the same small scan, with the dictionary entries it needs and what should
    // come of it.
    struct Case {
        const char* what;
        std::string data;
        const char* image; // further image entries
        bool inverted;     // the bar is white on black
        bool decoded;
    };
    // The second case drops the last three bytes and so has to stop by its row count. With
    // BlackIs1 the bar's samples are 1, which DeviceGray shows as white; a Decode of [1 0] turns
    // that back. The last case leaves out /Columns, whose default of 1728 doesn't fit a picture 16
    // wide, so it isn't decoded.
    const Case cases[] = {
        {"group 4", group4, "/DecodeParms << /K -1 /Columns 16 >>", false, true},
        {"group 4, rows given, no end code", group4.substr(0, 3),
         "/DecodeParms << /K -1 /Columns 16 /Rows 4 /EndOfBlock false >>", false, true},
        {"group 4, parameters in an array", group4, "/DecodeParms [<< /K -1 /Columns 16 >>]", false, true},
        {"group 3, one-dimensional", bytes({0xaa, 0xc5, 0xbb, 0x16, 0xea}), "/DecodeParms << /K 0 /Columns 16 >>",
         false, true},
        {"group 3, rows on whole bytes", bytes({0xa8, 0xb1, 0x6c, 0xb1, 0x6c, 0xa8}),
         "/DecodeParms << /K 0 /Columns 16 /EncodedByteAlign true >>", false, true},
        {"black given as 1", group4, "/DecodeParms << /K -1 /Columns 16 /BlackIs1 true >>", true, true},
        {"black given as 1, decoded back", group4,
         "/DecodeParms << /K -1 /Columns 16 /BlackIs1 true >> /Decode [1 0]", false, true},
        {"rows narrower than the image", group4, "/DecodeParms << /K -1 >>", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfFixture fixture;
        fixture.add_resource("/XObject", "/Scan",
                             fixture.stream(c.data, std::string("<< /Subtype /Image /Width 16 /Height 4 "
                                                                "/ColorSpace /DeviceGray /BitsPerComponent 1 "
                                                                "/Filter /CCITTFaxDecode ") +
                                                        c.image + " >>"));
        ImportedArtwork art = import_one(fixture, "q 160 0 0 40 20 20 cm /Scan Do Q");
        ASSERT_EQ(art.objects.size(), 1u);
        // Fax data is a supported kind, so even the case that fails isn't counted as not kept; it
        // leaves a warning instead.
        EXPECT_EQ(art.unkept.images_not_kept, 0u);
        if (!c.decoded) {
            EXPECT_FALSE(art.objects[0].image && art.objects[0].image->pixels);
            EXPECT_FALSE(art.warnings.empty());
            continue;
        }
        ASSERT_TRUE(art.objects[0].image && art.objects[0].image->pixels);
        const RgbaRaster& pixels = *art.objects[0].image->pixels;
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 0; x < 16; ++x) {
                const bool bar = y >= 1 && y <= 2 && x >= 4 && x < 12;
                // A pixel is black when it lies in the bar or when the picture is inverted, but
                // not when both hold.
                const std::uint8_t grey = bar != c.inverted ? 0 : 255;
                EXPECT_EQ(pixel(pixels, x, y), (std::array<std::uint8_t, 4>{grey, grey, grey, 255}))
                    << x << ", " << y;
            }
    }

    // A scanned mark used as a stencil paints its black pixels in the fill colour.
    PdfFixture fixture;
    // Black decodes to 0 when BlackIs1 isn't given, and a stencil paints where its sample is 0.
    // The pixel at (5, 1) is inside the bar and takes the red fill, while (5, 0) in the row above
    // stays clear.
    fixture.add_resource("/XObject", "/Mark",
                         fixture.stream(group4, "<< /Subtype /Image /Width 16 /Height 4 /ImageMask true "
                                                "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 16 >> >>"));
    ImportedArtwork art = import_one(fixture, "1 0 0 rg q 160 0 0 40 20 20 cm /Mark Do Q");
    ASSERT_EQ(art.objects.size(), 1u);
    ASSERT_TRUE(art.objects[0].image && art.objects[0].image->pixels);
    EXPECT_EQ(pixel(*art.objects[0].image->pixels, 5, 1), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(*art.objects[0].image->pixels, 5, 0)[3], 0);
}

// A picture painted in a spot colour puts that spot among the file's own, as a
// shape in it would (the EPS route warns about every one Ghostscript loses).
TEST(ImportImages, PicturesInSpotColoursNameTheirSpots)
{
    // The space is kept as text so that one case can use it directly and another can place it
    // inside an indexed space.
    const std::string gold = "[/Separation /Gold /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
                             "/C1 [0 0.2 1 0] /N 1 >>]";
    struct Case {
        const char* what;
        std::string space;
        const char* filter;
        std::vector<std::string> spots;
    };
    // The spot has to be found behind an index as well. In the DeviceN case Cyan is a process
    // colour and None paints nothing, so Gold alone is named. The picture that can't be decoded
    // still names its spot, since the name comes from the colour space and not from the pixels.
    const Case cases[] = {
        {"separation", gold, "", {"Gold"}},
        {"indexed over a separation", "[/Indexed " + gold + " 1 <00ff>]", "", {"Gold"}},
        {"DeviceN of process and spot", "[/DeviceN [/Cyan /Gold /None] /DeviceCMYK << /FunctionType 2 /Domain [0 1 0 1 0 1] "
                                        "/C0 [0 0 0 0] /C1 [1 1 1 1] /N 1 >>]",
         "", {"Gold"}},
        {"separation, data not decodable here", gold, "/Filter /JBIG2Decode", {"Gold"}},
        {"process colours", "/DeviceRGB", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfFixture fixture;
        // Twelve bytes are enough for 2 by 2 pixels of three components; the spaces with one
        // component need just four of them. They are all zero, so Gold is named even where its
        // tint is 0 throughout.
        QPDFObjectHandle image = fixture.stream(std::string(12, '\0'), std::string("<< /Subtype /Image /Width 2 "
                                                                                   "/Height 2 /BitsPerComponent 8 ") +
                                                                           c.filter + " >>");
        image.getDict().replaceKey("/ColorSpace", fixture.parse(c.space));
        fixture.add_resource("/XObject", "/Pic", image);
        ImportedArtwork art = import_one(fixture, "q 20 0 0 20 10 10 cm /Pic Do Q");
        // The whole list is compared, so a process colour that slipped in or a spot named twice
        // fails too.
        EXPECT_EQ(art.spot_colours, c.spots);
    }
}
