// PNGs of the plain kind take the decoder's own inflate-and-unfilter route; the
// others go through the library. Both must give the source's exact pixels.
#include "document/raster_decode.h"

#include "../support/doc_fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace kl {
namespace {

using testing::magick;

// Opens, decodes and converts one file. Each failure is recorded as a test failure and the
// function returns an empty raster, so a caller has to check the data size before it indexes the
// pixels.
tracer::RgbaRaster decoded(const std::filesystem::path& path)
{
    auto image = RasterImage::open(path);
    EXPECT_TRUE(image) << path << ": " << (image ? "" : image.error().message);
    if (!image)
        return {};
    const auto pixels = image->decode();
    EXPECT_TRUE(pixels) << path << ": " << (pixels ? "" : pixels.error().message);
    auto rgba = image->to_rgba();
    EXPECT_TRUE(rgba) << path;
    return rgba ? std::move(*rgba) : tracer::RgbaRaster{};
}

// Works in int so that sums do not wrap: for filter 3, left 200 and above 100 give 150, where byte
// arithmetic would give 22. Filter 0 falls to the default and predicts nothing.
std::uint8_t predictor(int filter, int left, int above, int corner)
{
    switch (filter) {
    case 1: return std::uint8_t(left);
    case 2: return std::uint8_t(above);
    case 3: return std::uint8_t((left + above) / 2);
    case 4: {
        // With left 50, above 60 and corner 52, p is 58 and the distances are 8, 2 and 6, so above
        // is taken. Ties go to left, then above, then corner; a decoder must use the same order or
        // the pixels drift.
        const int p = left + above - corner, pa = std::abs(p - left), pb = std::abs(p - above), pc = std::abs(p - corner);
        return std::uint8_t(pa <= pb && pa <= pc ? left : pb <= pc ? above : corner);
    }
    default: return 0;
    }
}

// A PNG of `pixels` (`bands` bytes each) whose row y is filtered with
// filters[y % filters.size()].
std::string encode_png(std::uint32_t width, std::uint32_t height, int bands, const std::vector<std::uint8_t>& pixels,
                       const std::vector<int>& filters)
{
    // Pixel bytes only: each row in raw is one byte longer, for the filter number before it.
    const std::size_t stride = std::size_t(width) * bands;
    std::string raw;
    for (std::size_t y = 0; y < height; ++y) {
        const int filter = filters[y % filters.size()];
        raw.push_back(char(filter));
        for (std::size_t i = 0; i < stride; ++i) {
            const auto at = [&](std::size_t yy, std::size_t ii) { return int(pixels[yy * stride + ii]); };
            // The left neighbour is the same channel one pixel back, hence the step of bands
            // bytes. Neighbours are read from the source pixels, not from the filtered bytes, and
            // count as 0 outside the image.
            const int left = i >= std::size_t(bands) ? at(y, i - bands) : 0, above = y ? at(y - 1, i) : 0;
            const int corner = y && i >= std::size_t(bands) ? at(y - 1, i - bands) : 0;
            // The difference is kept modulo 256: 10 predicted as 250 is stored as 16, and 250 + 16
            // wraps back to 10.
            raw.push_back(char(std::uint8_t(at(y, i) - predictor(filter, left, above, corner))));
        }
    }
    // compress2 takes size as the room available and leaves the length written in it, so the
    // string is cut to that length afterwards.
    uLongf size = compressBound(uLong(raw.size()));
    std::string deflated(size, '\0');
    compress2(reinterpret_cast<Bytef*>(deflated.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              uLong(raw.size()), 6);
    deflated.resize(size);
    // Thirteen bytes: the two sizes, 8 bits a sample, colour type 6 (RGBA) or 2 (RGB), then zeros
    // for compression, filter method and no interlacing.
    const std::string ihdr = testing::be32(width) + testing::be32(height) + char(8) + char(bands == 4 ? 6 : 2) +
                             std::string(3, '\0');
    // The image data split over two chunks, as writers do.
    return testing::png_signature + testing::png_chunk("IHDR", ihdr) +
           testing::png_chunk("IDAT", deflated.substr(0, deflated.size() / 2)) +
           testing::png_chunk("IDAT", deflated.substr(deflated.size() / 2)) + testing::png_chunk("IEND", "");
}

TEST(PngRoutes, EveryFilterGivesTheSourcePixels)
{
    testing::ScratchDir dir;
    // Large enough to be unfiltered in several bands at once.
    const std::uint32_t w = 800, h = 700;
    struct Case {
        const char* name;
        int bands;
        std::vector<int> filters;
    };
    const Case cases[] = {
        {"rgba, every filter in turn", 4, {0, 1, 2, 3, 4}},
        {"rgb, every filter in turn", 3, {4, 3, 2, 1, 0}},
        {"rgba, no row stands alone", 4, {0, 2, 3, 4, 4, 2, 3, 2}}, // only row 0 reads no row above
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> pixels(std::size_t(w) * h * c.bands);
        // A fixed start makes the noise the same on each run. Its top four bits add 0 to 15 to the
        // ramps, and the sum may wrap past 255.
        std::uint32_t state = 12345;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            state = state * 1103515245u + 12345u;
            // Smooth ramps with some noise, as in real images.
            pixels[i] = std::uint8_t((i / c.bands) % w / 4 + (i / (std::size_t(w) * c.bands)) / 3 + (state >> 28));
        }
        const std::filesystem::path png = dir / (std::to_string(c.bands) + "-" + std::to_string(c.filters.front()) + ".png");
        testing::write_bytes(png, encode_png(w, h, c.bands, pixels, c.filters));
        const tracer::RgbaRaster got = decoded(png);
        // Stops here on an empty raster, which the loop below would read out of bounds.
        ASSERT_EQ(got.data.size(), std::size_t(w) * h * 4);
        std::size_t wrong = 0;
        // Mismatches are counted so that a broken decode gives one failure, not one for each of
        // 2,240,000 channels. RGB sources have no fourth byte, so their alpha is expected to be
        // 255.
        for (std::size_t p = 0; p < std::size_t(w) * h; ++p)
            for (int k = 0; k < 4; ++k)
                wrong += got.data[4 * p + k] != (k < c.bands ? pixels[p * c.bands + k] : 255);
        EXPECT_EQ(wrong, 0u);
        auto image = RasterImage::open(png);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->has_alpha(), c.bands == 4);
    }
}

TEST(PngRoutes, OtherKindsGoThroughTheLibraryWithTheSamePixels)
{
    testing::ScratchDir dir;
    const std::string tiff = (dir / "source.tif").string();
    // The seed fixes the picture, and alpha rises from 0 at the left column, so translucent pixels
    // are compared too.
    magick({"-seed", "7", "-size", "37x23", "plasma:fractal", "-depth", "8", "-alpha", "set", "-channel", "A", "-fx",
            "i/w", "+channel", tiff});
    const tracer::RgbaRaster reference = decoded(tiff);
    // Two empty rasters would compare equal below, so the reference must have its full size first.
    ASSERT_EQ(reference.data.size(), 37u * 23 * 4);
    for (const char* kind : {"plain", "interlaced", "16-bit"}) {
        SCOPED_TRACE(kind);
        const std::string png = (dir / (std::string(kind) + ".png")).string();
        // Forcing RGBA keeps the alpha channel in each kind, leaving interlacing or sample depth
        // as the difference. The source has 8-bit samples, so widening them to 16 loses nothing.
        std::vector<std::string> argv{"convert", tiff, "-define", "png:color-type=6"};
        if (std::string_view(kind) == "interlaced")
            argv.insert(argv.end(), {"-interlace", "PNG"});
        argv.insert(argv.end(), {"-depth", std::string_view(kind) == "16-bit" ? "16" : "8", png});
        ASSERT_EQ(testing::run_program(argv), 0);
        EXPECT_TRUE(decoded(png).data == reference.data);
    }
}

TEST(PngRoutes, DamagedImageDataIsReportedByTheLibrary)
{
    testing::ScratchDir dir;
    const std::string png = (dir / "plain.png").string();
    magick({"-size", "40x30", "gradient:red-blue", "-depth", "8", "-define", "png:color-type=2", png});
    std::string bytes = testing::read_bytes(png);
    const auto idat = bytes.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // Four bytes of chunk type come first, so this is the seventh data byte, past the two-byte
    // zlib header and inside the deflate data.
    bytes[idat + 10] = char(bytes[idat + 10] ^ 0x55); // a flipped byte: the chunk's check fails
    testing::write_bytes(dir / "damaged.png", bytes);
    auto image = RasterImage::open(dir / "damaged.png");
    // The header chunk is untouched, so opening must still succeed; the damage has to surface in
    // decode.
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->decode());
}

} // namespace
} // namespace kl
