// PNGs and grey or colour JPEGs are read by the decoder's own readers, files
// they decline by the library. Both must give the same pixels for every kind,
// and a PNG its source's exact pixels.
#include "rasterio/raster_decode.h"
#include "../../src/jpeg_bands.h"
#include "../../src/png_read.h"
#include "tracer/alpha.h"

#include "raster_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <fcntl.h>
#include <jpeglib.h>
#include <stdexcept>
#include <unistd.h>
#include <zlib.h>

namespace kl {
namespace {

using testing::magick;

// The pixels as the opening takes them; the copy and the handed-over pixels must agree.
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
    tracer::RgbRaster opaque;
    auto taken = image->take_rgba(&opaque);
    EXPECT_TRUE(taken && rgba && taken->data == rgba->data) << path;
    // The colour samples handed over beside them are the RGBA without its alpha.
    if (!opaque.data.empty() && rgba) {
        EXPECT_FALSE(image->has_alpha()) << path;
        EXPECT_TRUE(opaque.width == rgba->width && opaque.height == rgba->height) << path;
        EXPECT_TRUE(opaque == tracer::analyse_alpha(*rgba).image) << path;
    }
    // A flattening the reader wrote beside the pixels analyses as the pixels do.
    if (taken) {
        EXPECT_TRUE(tracer::analyse_alpha(*taken, image->take_flattening()) == tracer::analyse_alpha(*taken)) << path;
    }
    // Without a decode first, the conversion reads the pixels itself.
    auto unread = RasterImage::open(path);
    const auto lazy = unread ? unread->to_rgba() : tracer::Result<tracer::RgbaRaster>(std::unexpected(unread.error()));
    EXPECT_TRUE(lazy && rgba && lazy->data == rgba->data) << path;
    return rgba ? std::move(*rgba) : tracer::RgbaRaster{};
}

// Whether the own PNG reader takes the file whole, so that the pixels
// compared are its own and not the library's.
bool own_reader_takes(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto header = png::read_header(fd);
    ::close(fd);
    return header && png::read_pixels(path, *header, true).has_value();
}

std::uint8_t predictor(int filter, int left, int above, int corner)
{
    switch (filter) {
    case 1: return std::uint8_t(left);
    case 2: return std::uint8_t(above);
    case 3: return std::uint8_t((left + above) / 2);
    case 4: {
        const int p = left + above - corner, pa = std::abs(p - left), pb = std::abs(p - above), pc = std::abs(p - corner);
        return std::uint8_t(pa <= pb && pa <= pc ? left : pb <= pc ? above : corner);
    }
    default: return 0;
    }
}

unsigned channels_of(int colour) { return colour == 0 || colour == 3 ? 1 : colour == 4 ? 2 : colour == 2 ? 3 : 4; }

// Rows of `samples` (`channels` per pixel, each below 2^depth) packed at
// `depth` bits, each row starting on a byte.
std::string pack(const std::vector<std::uint16_t>& samples, std::size_t width, std::size_t height, unsigned channels,
                 int depth)
{
    const std::size_t stride = (width * channels * depth + 7) / 8;
    std::string out(stride * height, '\0');
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t i = 0; i < width * channels; ++i) {
            const unsigned v = samples[y * width * channels + i];
            char* row = out.data() + y * stride;
            if (depth == 16) {
                row[2 * i] = char(v >> 8);
                row[2 * i + 1] = char(v);
            } else {
                const std::size_t bit = i * depth;
                row[bit / 8] = char(row[bit / 8] | (v << (8 - depth - bit % 8)));
            }
        }
    return out;
}

// The packed rows, each behind its filter byte, row y filtered with filters[y % filters.size()].
std::string filter_rows(const std::string& packed, std::size_t height, std::size_t bpp, const std::vector<int>& filters)
{
    const std::size_t stride = height ? packed.size() / height : 0;
    std::string raw;
    for (std::size_t y = 0; y < height; ++y) {
        const int filter = filters[y % filters.size()];
        raw.push_back(char(filter));
        for (std::size_t i = 0; i < stride; ++i) {
            const auto at = [&](std::size_t yy, std::size_t ii) { return int(std::uint8_t(packed[yy * stride + ii])); };
            const int left = i >= bpp ? at(y, i - bpp) : 0, above = y ? at(y - 1, i) : 0;
            const int corner = y && i >= bpp ? at(y - 1, i - bpp) : 0;
            raw.push_back(char(std::uint8_t(at(y, i) - predictor(filter, left, above, corner))));
        }
    }
    return raw;
}

struct PngKind {
    PngKind(std::uint32_t w, std::uint32_t h, int c, int d, bool i = false, std::string chunks = {})
        : width(w), height(h), colour(c), depth(d), interlaced(i), ahead_of_data(std::move(chunks))
    {
    }
    std::uint32_t width, height;
    int colour, depth;
    bool interlaced;
    std::string ahead_of_data; // PLTE, tRNS
};

// A PNG of `samples` (as many per pixel as the colour type has channels).
std::string encode_png(const PngKind& kind, const std::vector<std::uint16_t>& samples, const std::vector<int>& filters)
{
    const unsigned channels = channels_of(kind.colour);
    const std::size_t bpp = std::max<std::size_t>(1, channels * kind.depth / 8);
    std::string raw;
    if (!kind.interlaced) {
        raw = filter_rows(pack(samples, kind.width, kind.height, channels, kind.depth), kind.height, bpp, filters);
    } else {
        static constexpr unsigned x0[] = {0, 4, 0, 2, 0, 1, 0}, y0[] = {0, 0, 4, 0, 2, 0, 1};
        static constexpr unsigned dx[] = {8, 8, 4, 4, 2, 2, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
        for (int p = 0; p < 7; ++p) {
            std::vector<std::uint16_t> pass;
            std::size_t pw = 0, ph = 0;
            for (std::size_t y = y0[p]; y < kind.height; y += dy[p], ++ph)
                for (std::size_t x = x0[p]; x < kind.width; x += dx[p])
                    for (unsigned c = 0; c < channels; ++c)
                        pass.push_back(samples[(y * kind.width + x) * channels + c]);
            pw = ph ? pass.size() / channels / ph : 0;
            if (pw > 0)
                raw += filter_rows(pack(pass, pw, ph, channels, kind.depth), ph, bpp, filters);
        }
    }
    uLongf size = compressBound(uLong(raw.size()));
    std::string deflated(size, '\0');
    compress2(reinterpret_cast<Bytef*>(deflated.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              uLong(raw.size()), 6);
    deflated.resize(size);
    const std::string ihdr = testing::be32(kind.width) + testing::be32(kind.height) + char(kind.depth) +
                             char(kind.colour) + std::string(2, '\0') + char(kind.interlaced ? 1 : 0);
    // The image data split over two chunks, as writers do.
    return testing::png_signature + testing::png_chunk("IHDR", ihdr) + kind.ahead_of_data +
           testing::png_chunk("IDAT", deflated.substr(0, deflated.size() / 2)) +
           testing::png_chunk("IDAT", deflated.substr(deflated.size() / 2)) + testing::png_chunk("IEND", "");
}

// RGB to RGBA, sixteen pixels at a time where the processor can: every length
// around the steps gives each pixel its colour, opaque, and writes nothing
// past the output.
TEST(PngRoutes, RgbToRgbaAtEveryLength)
{
    for (std::size_t count = 0; count <= 70; ++count) {
        std::vector<std::uint8_t> in(3 * count);
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = std::uint8_t(7 * i + 1);
        std::vector<std::uint8_t> out(4 * count + 8, 0xAB);
        png::rgb_to_rgba(in.data(), out.data(), count);
        for (std::size_t p = 0; p < count; ++p)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(out[4 * p + c], c < 3 ? in[3 * p + c] : 255) << count << " pixels, pixel " << p;
        for (std::size_t b = 4 * count; b < out.size(); ++b)
            ASSERT_EQ(out[b], 0xAB) << count << " pixels: written past the end";
    }
}

TEST(PngRoutes, EveryFilterGivesTheSourcePixels)
{
    testing::ScratchDir dir;
    // Large enough to be unfiltered in several bands at once, while the
    // image data is still being inflated; the narrow one in one band.
    struct Case {
        const char* name;
        int bands;
        std::vector<int> filters;
        std::uint32_t w = 800, h = 700;
    };
    const Case cases[] = {
        {"rgba, every filter in turn", 4, {0, 1, 2, 3, 4}},
        {"rgb, every filter in turn", 3, {4, 3, 2, 1, 0}},
        {"rgba, no row stands alone", 4, {0, 2, 3, 4, 4, 2, 3, 2}}, // only row 0 reads no row above
        {"rgba, narrow and tall", 4, {1, 4, 0, 3, 2}, 240, 1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t w = c.w, h = c.h;
        std::vector<std::uint8_t> pixels(std::size_t(w) * h * c.bands);
        std::uint32_t state = 12345;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            state = state * 1103515245u + 12345u;
            // Smooth ramps with some noise, as in real images.
            pixels[i] = std::uint8_t((i / c.bands) % w / 4 + (i / (std::size_t(w) * c.bands)) / 3 + (state >> 28));
        }
        const std::filesystem::path png =
            dir / (std::to_string(c.bands) + "-" + std::to_string(c.filters.front()) + "-" + std::to_string(w) + ".png");
        const PngKind kind{w, h, c.bands == 4 ? 6 : 2, 8};
        testing::write_bytes(png, encode_png(kind, std::vector<std::uint16_t>(pixels.begin(), pixels.end()), c.filters));
        EXPECT_TRUE(own_reader_takes(png));
        const tracer::RgbaRaster got = decoded(png);
        ASSERT_EQ(got.data.size(), std::size_t(w) * h * 4);
        std::size_t wrong = 0;
        for (std::size_t p = 0; p < std::size_t(w) * h; ++p)
            for (int k = 0; k < 4; ++k)
                wrong += got.data[4 * p + k] != (k < c.bands ? pixels[p * c.bands + k] : 255);
        EXPECT_EQ(wrong, 0u);
        auto image = RasterImage::open(png);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->has_alpha(), c.bands == 4);
    }
}

// Flat artwork large enough that its image data, hundreds of times smaller
// than the rows, is inflated in pieces while the rows are unfiltered in
// place behind them: the pixels are the source's, and a fault in a late
// piece still ends in the library's error.
TEST(PngRoutes, FlatArtworkInflatedInPiecesGivesTheSourcePixels)
{
    testing::ScratchDir dir;
    const std::uint32_t w = 1600, h = 1400;
    // Blocks of colour, some see-through, with thin lines through them.
    std::vector<std::uint16_t> samples(std::size_t(w) * h * 4);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            std::uint16_t* p = &samples[(y * w + x) * 4];
            const std::size_t block = y / 350 * 5 + x / 400;
            const bool line = x % 400 == 7;
            p[0] = std::uint16_t(line ? 0 : block * 37 % 256);
            p[1] = std::uint16_t(line ? 0 : block * 91 % 256);
            p[2] = std::uint16_t(block * 53 % 256);
            p[3] = std::uint16_t(block % 5 == 0 ? 0 : 255);
        }
    const std::vector<int> filters = {2, 2, 2, 4, 2, 1, 2, 3};
    std::vector<int> late_bad_filter(filters);
    late_bad_filter.resize(h, 2);
    for (std::size_t y = filters.size(); y < h; ++y)
        late_bad_filter[y] = filters[y % filters.size()];
    late_bad_filter[h - 30] = 5; // no such filter
    struct Case {
        const char* name;
        std::vector<int> filters;
        bool sound, interlaced = false;
    };
    // An interlaced image's data is inflated whole, in pieces too.
    const Case cases[] = {{"sound", filters, true},
                          {"a row with no such filter late", late_bad_filter, false},
                          {"interlaced", filters, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = encode_png({w, h, 6, 8, c.interlaced}, samples, c.filters);
        ASSERT_GE(std::size_t(w * 4 + 1) * h / bytes.size(), 40u) << "not compressed enough to be inflated in pieces";
        const auto path = dir / (std::string(c.name) + ".png");
        testing::write_bytes(path, bytes);
        EXPECT_EQ(own_reader_takes(path), c.sound);
        if (!c.sound) {
            auto image = RasterImage::open(path);
            ASSERT_TRUE(image);
            EXPECT_FALSE(image->decode());
            continue;
        }
        const tracer::RgbaRaster got = decoded(path);
        ASSERT_EQ(got.data.size(), samples.size());
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < samples.size(); ++i)
            wrong += got.data[i] != samples[i];
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(PngRoutes, WrittenKindsGiveTheSourcePixels)
{
    testing::ScratchDir dir;
    const std::string tiff = (dir / "source.tif").string();
    magick({"-seed", "7", "-size", "37x23", "plasma:fractal", "-depth", "8", "-alpha", "set", "-channel", "A", "-fx",
            "i/w", "+channel", tiff});
    const tracer::RgbaRaster reference = decoded(tiff);
    ASSERT_EQ(reference.data.size(), 37u * 23 * 4);
    for (const char* kind : {"plain", "interlaced", "16-bit"}) {
        SCOPED_TRACE(kind);
        const std::string png = (dir / (std::string(kind) + ".png")).string();
        std::vector<std::string> argv{"convert", tiff, "-define", "png:color-type=6"};
        if (std::string_view(kind) == "interlaced")
            argv.insert(argv.end(), {"-interlace", "PNG"});
        argv.insert(argv.end(), {"-depth", std::string_view(kind) == "16-bit" ? "16" : "8", png});
        ASSERT_EQ(testing::run_program(argv), 0);
        EXPECT_TRUE(decoded(png).data == reference.data);
    }
}

// The same PNG with one ancillary chunk's check broken: the decoder's own
// reader declines it and the library, which only warns about such a chunk,
// reads it instead.
std::string for_the_library(const std::string& png)
{
    const std::string text = std::string("tEXt") + std::string("Comment\0x", 9);
    const std::size_t after_header = 8 + 25;
    return png.substr(0, after_header) + testing::be32(9) + text + testing::be32(testing::crc32(text) ^ 1) +
           png.substr(after_header);
}

TEST(PngRoutes, EveryKindGivesTheLibrarysPixels)
{
    testing::ScratchDir dir;
    const auto palette = [](std::size_t entries) {
        std::string rgb;
        for (std::size_t i = 0; i < entries; ++i)
            rgb += {char(i * 37), char(255 - i * 11), char(i * i)};
        return testing::png_chunk("PLTE", rgb);
    };
    const auto alphas = [](std::size_t entries) {
        std::string a;
        for (std::size_t i = 0; i < entries; ++i)
            a += char(i * 53 % 256);
        return testing::png_chunk("tRNS", a);
    };
    const auto key = [](std::initializer_list<std::uint16_t> samples) {
        std::string k;
        for (std::uint16_t v : samples)
            k += testing::be16(v);
        return testing::png_chunk("tRNS", k);
    };
    constexpr std::uint16_t kGreyKey = 3, kWideKey = 0x1234, kRgbKey = 17;
    struct Case {
        const char* name;
        PngKind kind;
        bool alpha;
    };
    const Case cases[] = {
        {"grey, 1 bit", {640, 480, 0, 1}, false},
        {"grey, 4 bits, a transparent grey", {640, 480, 0, 4, false, key({kGreyKey})}, true},
        {"grey, 8 bits", {1200, 900, 0, 8}, false},
        {"grey, 16 bits, a transparent grey", {640, 480, 0, 16, false, key({kWideKey})}, true},
        {"grey and alpha, 8 bits", {640, 480, 4, 8}, true},
        {"grey and alpha, 8 bits, large enough to share its image data's memory", {1200, 900, 4, 8}, true},
        {"grey and alpha, 16 bits", {640, 480, 4, 16}, true},
        {"palette, 2 bits", {640, 480, 3, 2, false, palette(3)}, false},
        {"palette, 8 bits, partly transparent", {1200, 900, 3, 8, false, palette(200) + alphas(90)}, true},
        {"RGB, 8 bits, a transparent colour", {640, 480, 2, 8, false, key({kRgbKey, kRgbKey, kRgbKey})}, true},
        {"RGB, 16 bits", {640, 480, 2, 16}, false},
        {"RGBA, 16 bits", {640, 480, 6, 16}, true},
        {"RGBA, 16 bits, too small to share its image data's memory", {101, 67, 6, 16}, true},
        // Large enough to be expanded by several strips as the rows are unfiltered.
        {"palette, 4 bits, partly transparent, an odd width, in strips", {4099, 520, 3, 4, false, palette(15) + alphas(7)}, true},
        {"RGB, 8 bits, a transparent colour, in strips", {800, 480, 2, 8, false, key({kRgbKey, kRgbKey, kRgbKey})}, true},
        {"grey, 16 bits, a transparent grey, in strips", {1100, 480, 0, 16, false, key({kWideKey})}, true},
        {"RGBA, 8 bits, interlaced", {640, 480, 6, 8, true}, true},
        // Image data that inflates to a few times its size, as a photograph's
        // does, is inflated in sections on several threads.
        {"RGB, 8 bits, as large and as little compressed as a photograph", {1800, 1600, 2, 8}, false},
        {"RGBA, 16 bits, as large and as little compressed as a photograph", {1100, 1000, 6, 16}, true},
        {"RGB, 8 bits, interlaced, as large and as little compressed as a photograph", {1800, 1600, 2, 8, true}, false},
        {"RGB, 8 bits, interlaced, odd size", {37, 23, 2, 8, true}, false},
        {"RGBA, 8 bits, interlaced, large enough to be spread in bands", {1100, 1000, 6, 8, true}, true},
        {"grey, 2 bits, interlaced", {101, 67, 0, 2, true}, false},
        {"palette, 4 bits, interlaced, partly transparent", {640, 480, 3, 4, true, palette(15) + alphas(7)}, true},
        {"grey and alpha, 16 bits, interlaced, smaller than some passes", {5, 3, 4, 16, true}, true},
        // Interlaced data large enough to be unfiltered as it is inflated,
        // the last pass's rows expanded by several strips.
        {"RGBA, 16 bits, interlaced, following its inflate", {700, 400, 6, 16, true}, true},
        {"RGB, 16 bits, interlaced, a transparent colour, following its inflate",
         {700, 500, 2, 16, true, key({kWideKey, kWideKey, kWideKey})}, true},
        {"grey and alpha, 8 bits, interlaced, an odd height, following its inflate", {1100, 1001, 4, 8, true}, true},
        {"grey, 8 bits, interlaced, an odd width, following its inflate", {1201, 900, 0, 8, true}, false},
        {"palette, 4 bits, interlaced, partly transparent, an odd width, following its inflate",
         {4099, 1200, 3, 4, true, palette(15) + alphas(7)}, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PngKind& k = c.kind;
        const unsigned channels = channels_of(k.colour);
        // Palette indices stay inside each palette (one entry short of the
        // depth's range), so the own reader takes the file.
        const unsigned top = k.colour == 3 ? (k.depth == 8 ? 199 : (1u << k.depth) - 2) : (1u << k.depth) - 1;
        std::vector<std::uint16_t> samples(std::size_t(k.width) * k.height * channels);
        std::uint32_t state = 99;
        for (std::size_t y = 0; y < k.height; ++y)
            for (std::size_t x = 0; x < k.width; ++x)
                for (unsigned ch = 0; ch < channels; ++ch) {
                    state = state * 1103515245u + 12345u;
                    const std::size_t ramp = x * 5 + y * 3 + ch * 40 + (state >> 29);
                    std::uint32_t v = k.depth == 16 ? std::uint32_t(ramp * 257 + (state >> 20)) % 65536
                                                    : std::uint32_t(ramp % (top + 1));
                    if (!k.ahead_of_data.empty() && k.colour != 3 && x < k.width / 4 + 1 && y < k.height / 4 + 1)
                        v = k.depth == 16 ? kWideKey : k.colour == 2 ? kRgbKey : kGreyKey; // the transparent colour
                    samples[(y * k.width + x) * channels + ch] = std::uint16_t(v);
                }
        const std::string png = encode_png(k, samples, {0, 1, 2, 3, 4});
        const auto own = dir / ("own-" + std::to_string(n) + ".png");
        const auto library = dir / ("library-" + std::to_string(n++) + ".png");
        testing::write_bytes(own, png);
        testing::write_bytes(library, for_the_library(png));
        EXPECT_TRUE(own_reader_takes(own));
        EXPECT_FALSE(own_reader_takes(library));
        const tracer::RgbaRaster got = decoded(own);
        EXPECT_EQ(got.data.size(), std::size_t(k.width) * k.height * 4);
        EXPECT_TRUE(got.data == decoded(library).data);

        // Resampling starts from the decoded samples in their own depth, as the library's do.
        auto a = RasterImage::open(own), b = RasterImage::open(library);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->has_alpha(), c.alpha);
        EXPECT_EQ(b->has_alpha(), c.alpha);
        ASSERT_TRUE(a->decode() && b->decode());
        ASSERT_TRUE(a->resize_to(k.width / 2 + 1, k.height / 3 + 1, ResizeKernel::lanczos3));
        ASSERT_TRUE(b->resize_to(k.width / 2 + 1, k.height / 3 + 1, ResizeKernel::lanczos3));
        const auto ra = a->to_rgba(), rb = b->to_rgba();
        ASSERT_TRUE(ra && rb);
        EXPECT_TRUE(ra->data == rb->data);
    }
}

// The same JPEG with two stray bytes after its first segment: the JPEG library
// warns about them, so the decoder's own reader declines the file and the
// image library, which only warns too, reads it instead.
std::string jpeg_for_the_library(const std::string& jpeg)
{
    const std::size_t first_segment = 4 + (std::size_t(std::uint8_t(jpeg[4])) << 8 | std::uint8_t(jpeg[5]));
    return jpeg.substr(0, first_segment) + std::string("\x12\x34", 2) + jpeg.substr(first_segment);
}

// The same JPEG's coefficients written again with a restart marker every
// `mcus` MCUs, or every `rows` rows of them, and progressive in `scans`
// where any are given: the same pixels, where every coefficient is sent to
// its last bit.
std::string with_restarts(const std::string& jpeg, unsigned mcus, unsigned rows,
                          const std::vector<jpeg_scan_info>& scans = {})
{
    struct Jump {
        jpeg_error_mgr base;
        std::jmp_buf jump;
    };
    jpeg_decompress_struct in;
    jpeg_compress_struct out;
    Jump in_err, out_err;
    in.err = jpeg_std_error(&in_err.base);
    out.err = jpeg_std_error(&out_err.base);
    in_err.base.error_exit = out_err.base.error_exit = [](j_common_ptr info) {
        std::longjmp(reinterpret_cast<Jump*>(info->err)->jump, 1);
    };
    unsigned char* written = nullptr;
    unsigned long size = 0;
    jpeg_create_decompress(&in);
    jpeg_create_compress(&out);
    if (setjmp(in_err.jump) || setjmp(out_err.jump)) {
        jpeg_destroy_compress(&out);
        jpeg_destroy_decompress(&in);
        std::free(written);
        throw std::runtime_error("the JPEG could not be written again");
    }
    jpeg_mem_src(&in, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&in, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
    jpeg_copy_critical_parameters(&in, &out);
    out.restart_interval = mcus;
    out.restart_in_rows = int(rows);
    if (!scans.empty()) {
        out.scan_info = scans.data();
        out.num_scans = int(scans.size());
    }
    jpeg_mem_dest(&out, &written, &size);
    jpeg_write_coefficients(&out, coefficients);
    jpeg_finish_compress(&out);
    jpeg_finish_decompress(&in);
    std::string bytes(reinterpret_cast<const char*>(written), size);
    jpeg_destroy_compress(&out);
    jpeg_destroy_decompress(&in);
    std::free(written);
    return bytes;
}

// Whether the JPEG is cut into bands, each of them a JPEG that the JPEG
// library decodes without a warning: else the decoder reads it whole, with
// the same pixels but on one thread.
bool cut_into_sound_bands(const std::string& jpeg, bool progressive = false)
{
    const auto sound = [](const jpeg::Band& band) {
        struct Reports {
            jpeg_error_mgr base;
            std::jmp_buf jump;
            bool warned = false;
        } reports;
        jpeg_decompress_struct info;
        info.err = jpeg_std_error(&reports.base);
        reports.base.error_exit = [](j_common_ptr i) { std::longjmp(reinterpret_cast<Reports*>(i->err)->jump, 1); };
        reports.base.emit_message = [](j_common_ptr i, int level) {
            if (level < 0)
                reinterpret_cast<Reports*>(i->err)->warned = true;
        };
        jpeg_create_decompress(&info);
        if (setjmp(reports.jump)) {
            jpeg_destroy_decompress(&info);
            return false;
        }
        jpeg_mem_src(&info, band.stream.data(), static_cast<unsigned long>(band.stream.size()));
        jpeg_read_header(&info, TRUE);
        if (band.prepare)
            band.prepare(info);
        jpeg_start_decompress(&info);
        std::vector<unsigned char> row(std::size_t(info.output_width) * unsigned(info.output_components));
        for (JSAMPROW at = row.data(); info.output_scanline < info.output_height;)
            jpeg_read_scanlines(&info, &at, 1);
        if (band.complete)
            jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        return !reports.warned && info.output_height == band.height;
    };
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(jpeg.data());
    return (progressive ? jpeg::decode_progressive_in_bands : jpeg::decode_in_bands)(bytes, jpeg.size(), 8, sound) ==
           jpeg::Banded::done;
}

// A large JPEG is decoded in bands on several threads: every kind of file
// must give the library's pixels, the bands' seams included (smooth chroma
// upsampling reads the rows either side of each); those the bands can take
// must be cut into sound bands, and files they cannot (CMYK, progressive
// files whose coefficients stay incomplete, which the library smooths) are
// read whole.
TEST(JpegRoutes, EveryKindGivesTheLibrarysPixels)
{
    testing::ScratchDir dir;
    const std::string small = (dir / "small.png").string(), large = (dir / "large.png").string();
    magick({"-seed", "3", "-size", "643x481", "plasma:fractal", "-blur", "0x1", small});
    magick({"-seed", "5", "-size", "1203x1001", "plasma:fractal", "-blur", "0x2", large});
    constexpr bool whole = false, banded = true;
    struct Case {
        const char* name;
        const std::string& source;
        std::vector<std::string> options;
        bool banded = false;
        unsigned restart_mcus = 0, restart_rows = 0; // written again with restart markers
        std::vector<jpeg_scan_info> scans = {};      // written again in these scans
    };
    // Scan scripts of a colour image: DC one component at a time, the AC in
    // two spectral bands, chroma first; DC and Y sent in three steps of
    // their bits; Y in four bands whose refinements come in another order,
    // between chroma and DC; one that never sends Y's last bit, or its
    // highest frequencies.
    const std::vector<jpeg_scan_info> unusual = {{1, {1}, 0, 0, 0, 0},   {1, {2}, 0, 0, 0, 0},  {1, {0}, 0, 0, 0, 0},
                                                 {1, {2}, 1, 63, 0, 0},  {1, {1}, 1, 63, 0, 0}, {1, {0}, 1, 9, 0, 0},
                                                 {1, {0}, 10, 63, 0, 0}};
    const std::vector<jpeg_scan_info> in_steps = {
        {3, {0, 1, 2}, 0, 0, 0, 2}, {1, {0}, 1, 63, 0, 2},  {1, {1}, 1, 63, 0, 0},     {1, {2}, 1, 63, 0, 0},
        {1, {0}, 1, 63, 2, 1},      {3, {0, 1, 2}, 0, 0, 2, 1}, {1, {0}, 1, 63, 1, 0}, {3, {0, 1, 2}, 0, 0, 1, 0}};
    const std::vector<jpeg_scan_info> y_in_four_bands = {
        {3, {0, 1, 2}, 0, 0, 0, 1}, {1, {0}, 1, 2, 0, 1},   {1, {0}, 3, 9, 0, 1},   {1, {0}, 10, 30, 0, 1},
        {1, {0}, 31, 63, 0, 1},     {1, {1}, 1, 63, 0, 0},  {1, {0}, 10, 30, 1, 0}, {1, {0}, 1, 2, 1, 0},
        {1, {2}, 1, 63, 0, 0},      {1, {0}, 31, 63, 1, 0}, {3, {0, 1, 2}, 0, 0, 1, 0}, {1, {0}, 3, 9, 1, 0}};
    const std::vector<jpeg_scan_info> last_bit_unsent = {{3, {0, 1, 2}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 1},
                                                         {1, {1}, 1, 63, 0, 0}, {1, {2}, 1, 63, 0, 0}};
    const std::vector<jpeg_scan_info> high_frequencies_unsent = {{3, {0, 1, 2}, 0, 0, 0, 0}, {1, {0}, 1, 20, 0, 0},
                                                                 {1, {1}, 1, 63, 0, 0}, {1, {2}, 1, 63, 0, 0}};
    const Case cases[] = {
        {"colour, 4:2:0", small, {"-sampling-factor", "4:2:0"}},
        {"colour, 4:4:4", small, {"-sampling-factor", "4:4:4"}},
        {"colour, 4:2:2, odd size", small, {"-sampling-factor", "4:2:2", "-crop", "37x23+5+5"}},
        {"colour, progressive", small, {"-interlace", "JPEG"}},
        {"grey", small, {"-colorspace", "Gray"}},
        {"grey, progressive, odd size", small, {"-colorspace", "Gray", "-interlace", "JPEG", "-crop", "61x17+0+0"}},
        {"large, 4:2:0", large, {"-sampling-factor", "4:2:0"}, true},
        {"large, 4:4:4, optimised tables", large, {"-sampling-factor", "4:4:4", "-define", "jpeg:optimize-coding=true"}, true},
        {"large, 4:2:2, standard tables", large, {"-sampling-factor", "4:2:2", "-define", "jpeg:optimize-coding=false"}, true},
        {"large, 4:4:0", large, {"-sampling-factor", "1x2"}, true},
        {"large, one flat colour", large, {"-fill", "#3a7bd5", "-draw", "color 0,0 reset"}, true},
        {"large, progressive, 4:2:0", large, {"-interlace", "JPEG"}, banded},
        {"large, progressive, 4:4:4", large, {"-interlace", "JPEG", "-sampling-factor", "4:4:4"}, banded},
        {"large, progressive, 4:2:2, odd size", large,
         {"-interlace", "JPEG", "-sampling-factor", "4:2:2", "-resize", "1901x1703!"}, banded},
        {"large, progressive, 4:4:0", large, {"-interlace", "JPEG", "-sampling-factor", "1x2"}, banded},
        {"large, progressive, grey", large, {"-interlace", "JPEG", "-colorspace", "Gray", "-resize", "1901x1703!"},
         banded},
        // Grey written with the sampling factors asked for colour (blocks
        // read two rows to an MCU row, a row of blocks left over at the end).
        {"large, progressive, grey, 2x2 sampling", large,
         {"-interlace", "JPEG", "-colorspace", "Gray", "-sampling-factor", "2x2", "-resize", "1901x1703!"}, banded},
        {"large, progressive, an unusual script", large, {"-sampling-factor", "4:4:4"}, banded, 0, 0, unusual},
        {"large, progressive, bits in steps, a restart every row", large, {"-sampling-factor", "4:2:0"}, banded, 0, 1,
         in_steps},
        {"large, progressive, Y in four bands refined out of order", large, {"-sampling-factor", "4:2:0"}, banded, 0,
         0, y_in_four_bands},
        {"large, progressive, the last bit of Y unsent", large, {"-sampling-factor", "4:2:0"}, whole, 0, 0,
         last_bit_unsent},
        {"large, progressive, Y's highest frequencies unsent", large, {"-sampling-factor", "4:4:4"}, whole, 0, 0,
         high_frequencies_unsent},
        {"large, grey, odd size", large, {"-colorspace", "Gray", "-resize", "1901x1703!"}, true},
        {"large, grey, 2x2 sampling, odd size", large,
         {"-colorspace", "Gray", "-sampling-factor", "2x2", "-resize", "1901x1703!"}, true},
        // Its samples decoded in bands, the library converts it, in strips
        // once decoded; the conversion without a decode first (decoded()
        // compares) is the library's own, whole.
        {"large, CMYK", large, {"-colorspace", "CMYK"}, true},
        // Restarts: the bands start at them, after flat intervals where a
        // row of blocks does not start with one; the last band of each
        // reads on into the next one's rows.
        {"large, 4:2:0, a restart every row", large, {"-sampling-factor", "4:2:0"}, true, 0, 1},
        {"large, 4:2:0, restarts four to a row", large, {"-sampling-factor", "4:2:0"}, true, 19},
        {"large, 4:2:0, restarts every row and a half", large, {"-sampling-factor", "4:2:0"}, true, 114},
        {"large, 4:4:4, a restart every two rows", large, {"-sampling-factor", "4:4:4"}, true, 0, 2},
        {"large, grey, restarts that seldom meet a row's start", large, {"-colorspace", "Gray"}, false, 7},
        {"large, grey, restarts that meet a row's start", large, {"-colorspace", "Gray"}, true, 151},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jpeg = (dir / ("own-" + std::to_string(n) + ".jpg")).string();
        std::vector<std::string> argv{"convert", c.source};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), {"+repage", "-quality", "85", jpeg});
        ASSERT_EQ(testing::run_program(argv), 0);
        if (c.restart_mcus || c.restart_rows || !c.scans.empty())
            testing::write_bytes(jpeg,
                                 with_restarts(testing::read_bytes(jpeg), c.restart_mcus, c.restart_rows, c.scans));
        const std::string bytes = testing::read_bytes(jpeg);
        const bool progressive = bytes.find("\xff\xc2") != std::string::npos;
        // (A small image is read whole whatever the bands would make of it.)
        if (c.banded) {
            EXPECT_TRUE(cut_into_sound_bands(bytes, progressive));
        } else if (progressive && &c.source == &large) {
            EXPECT_FALSE(cut_into_sound_bands(bytes, progressive));
        }
        const auto library = dir / ("library-" + std::to_string(n++) + ".jpg");
        testing::write_bytes(library, jpeg_for_the_library(testing::read_bytes(jpeg)));
        const tracer::RgbaRaster got = decoded(jpeg);
        ASSERT_GT(got.data.size(), 0u);
        EXPECT_TRUE(got.data == decoded(library).data);

        auto a = RasterImage::open(jpeg), b = RasterImage::open(library);
        ASSERT_TRUE(a && b);
        EXPECT_FALSE(a->has_alpha());
        ASSERT_TRUE(a->decode() && b->decode());
        ASSERT_TRUE(a->resize_to(a->width() / 2 + 1, a->height() / 3 + 1, ResizeKernel::lanczos3));
        ASSERT_TRUE(b->resize_to(b->width() / 2 + 1, b->height() / 3 + 1, ResizeKernel::lanczos3));
        const auto ra = a->to_rgba(), rb = b->to_rgba();
        ASSERT_TRUE(ra && rb);
        EXPECT_TRUE(ra->data == rb->data);
    }
}

// Damage in a large JPEG's coded data, found part way through the bands,
// ends as the library reads the file, not in half an image; with restart
// markers too, whose numbers the bands write afresh.
TEST(JpegRoutes, DamageInALargeImageEndsAsTheLibraryReadsIt)
{
    testing::ScratchDir dir;
    const std::string jpeg = (dir / "large.jpg").string();
    magick({"-seed", "9", "-size", "1203x1001", "plasma:fractal", "-quality", "90", jpeg});
    const std::string whole = testing::read_bytes(jpeg);
    const std::size_t data = whole.find("\xff\xda");
    ASSERT_NE(data, std::string::npos);
    std::string flipped = whole;
    flipped[data + (whole.size() - data) * 3 / 4] ^= 0x5a;
    // With a restart every row: a byte flipped, a restart numbered out of
    // turn, the data cut short.
    const std::string restarts = with_restarts(whole, 0, 1);
    std::string flipped_restarts = restarts, misnumbered = restarts;
    flipped_restarts[data + (restarts.size() - data) * 3 / 4] ^= 0x5a;
    const std::size_t marker = misnumbered.find("\xff\xd5", data + (restarts.size() - data) / 2);
    ASSERT_NE(marker, std::string::npos);
    misnumbered[marker + 1] = '\xd6';
    // Progressive, its scans decoded side by side: a byte flipped in a
    // chroma scan and in the last scan, a refinement out of turn, the last
    // scan left out (whose coefficients the library then smooths), the data
    // cut short.
    const std::string progressive_jpeg = (dir / "progressive.jpg").string();
    magick({"-seed", "9", "-size", "1203x1001", "plasma:fractal", "-sampling-factor", "4:4:4", "-interlace", "JPEG",
            "-quality", "90", progressive_jpeg});
    const std::string progressive = testing::read_bytes(progressive_jpeg);
    std::vector<std::size_t> scans;
    for (std::size_t at = progressive.find("\xff\xda"); at != std::string::npos; at = progressive.find("\xff\xda", at + 2))
        scans.push_back(at);
    ASSERT_GE(scans.size(), 4u);
    const auto flipped_in_scan = [&](std::size_t k) {
        std::string bytes = progressive;
        const std::size_t end = k + 1 < scans.size() ? scans[k + 1] : bytes.size() - 2;
        bytes[(scans[k] + 40 + end) / 2] ^= 0x5a;
        return bytes;
    };
    std::string out_of_turn = progressive;
    const std::size_t last_header = std::size_t(std::uint8_t(progressive[scans.back() + 2])) << 8 |
                                    std::uint8_t(progressive[scans.back() + 3]);
    out_of_turn[scans.back() + 2 + last_header - 1] = '\x21'; // refines a bit already refined
    // Bytes left over after a scan's last block (the library warns of
    // them), and a marker in the midst of a scan's coded data.
    const auto data_end = [&](std::size_t k) {
        std::size_t at = scans[k] + 2;
        for (at = progressive.find('\xff', at + 2); at != std::string::npos; at = progressive.find('\xff', at + 1)) {
            const auto next = std::uint8_t(progressive[at + 1]);
            if (next != 0x00 && (next < 0xd0 || next > 0xd7))
                break;
        }
        return at;
    };
    const auto inserted = [&](std::size_t at, const std::string& bytes) {
        return progressive.substr(0, at) + bytes + progressive.substr(at);
    };
    const auto midst_of = [&](std::size_t k) {
        std::size_t at = (scans[k] + 40 + data_end(k)) / 2;
        while (progressive[at - 1] == '\xff' || progressive[at] == '\xff')
            ++at;
        return at;
    };
    const std::string cases[] = {flipped, whole.substr(0, data + (whole.size() - data) * 3 / 5) + "\xff\xd9",
                                 flipped_restarts, misnumbered,
                                 restarts.substr(0, data + (restarts.size() - data) * 3 / 5) + "\xff\xd9",
                                 flipped_in_scan(2), flipped_in_scan(scans.size() - 1), out_of_turn,
                                 progressive.substr(0, scans.back()) + "\xff\xd9",
                                 progressive.substr(0, progressive.size() * 4 / 5) + "\xff\xd9",
                                 inserted(data_end(1), "\x12\x34"), inserted(data_end(scans.size() - 1), "\x5a"),
                                 inserted(midst_of(0), "\xff\xd0"), inserted(midst_of(scans.size() - 2), "\xff\xd5")};
    int n = 0;
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(n);
        const auto own = dir / ("damaged-" + std::to_string(n) + ".jpg");
        const auto library = dir / ("damaged-library-" + std::to_string(n++) + ".jpg");
        testing::write_bytes(own, bytes);
        testing::write_bytes(library, jpeg_for_the_library(bytes));
        auto a = RasterImage::open(own), b = RasterImage::open(library);
        ASSERT_TRUE(a && b);
        const auto da = a->decode(), db = b->decode();
        ASSERT_EQ(bool(da), bool(db));
        if (!da) {
            EXPECT_EQ(da.error().message, db.error().message);
            continue;
        }
        const auto ra = a->to_rgba(), rb = b->to_rgba();
        ASSERT_TRUE(ra && rb);
        EXPECT_TRUE(ra->data == rb->data);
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
    bytes[idat + 10] = char(bytes[idat + 10] ^ 0x55); // a flipped byte: the chunk's check fails
    testing::write_bytes(dir / "damaged.png", bytes);
    auto image = RasterImage::open(dir / "damaged.png");
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->decode());
}

// The image data of a large image is unfiltered while it is still being
// inflated; a fault found part way must still end in the library's error,
// not in half an image.
TEST(PngRoutes, DamageFoundPartWayIsReportedByTheLibrary)
{
    testing::ScratchDir dir;
    const std::uint32_t w = 900, h = 700;
    std::vector<std::uint16_t> samples(std::size_t(w) * h * 3);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::uint16_t((i * 7 + i / 2700) % 256);
    // Interlaced, the bad filter is in a late row of the last two passes.
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "plain");
        std::vector<int> late_bad_filter(h, 4);
        late_bad_filter[(interlaced ? h / 2 : h) - 40] = 7; // no such filter
        const std::string sound = encode_png({w, h, 2, 8, interlaced}, samples, {1, 4, 2});
        // The second of the two image data chunks left out: the data stops half way.
        const std::size_t second = sound.rfind("IDAT") - 4;
        const std::string cut = sound.substr(0, second) + testing::png_chunk("IEND", "");
        // The stream's own checksum wrong, the chunk's check right.
        std::string tail = sound.substr(second + 8, sound.size() - 12 - 4 - (second + 8));
        tail.back() = char(tail.back() ^ 1);
        const std::string wrong_sum = sound.substr(0, second) + testing::png_chunk("IDAT", tail) + testing::png_chunk("IEND", "");
        struct Case {
            const char* name;
            std::string png;
        };
        const Case cases[] = {
            {"image data cut short", cut},
            {"a row with no such filter", encode_png({w, h, 2, 8, interlaced}, samples, late_bad_filter)},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const auto path = dir / (std::string(c.name) + ".png");
            testing::write_bytes(path, c.png);
            EXPECT_FALSE(own_reader_takes(path));
            auto image = RasterImage::open(path);
            ASSERT_TRUE(image);
            EXPECT_FALSE(image->decode());
        }
        // What the library makes of a wrong checksum is its own affair; the own
        // reader never takes it.
        testing::write_bytes(dir / "wrong-sum.png", wrong_sum);
        EXPECT_FALSE(own_reader_takes(dir / "wrong-sum.png"));
        // The same image whole is taken.
        testing::write_bytes(dir / "sound.png", sound);
        EXPECT_TRUE(own_reader_takes(dir / "sound.png"));
    }

    // One palette index past the palette in a late row of an image expanded
    // in strips: the own reader declines it, at 8 bits and packed at 4.
    for (const int depth : {8, 4}) {
        SCOPED_TRACE(depth);
        constexpr unsigned kEntries = 10;
        const std::uint32_t pw = depth == 8 ? 2400 : 4400, ph = 480;
        std::vector<std::uint16_t> indices(std::size_t(pw) * ph);
        for (std::size_t i = 0; i < indices.size(); ++i)
            indices[i] = std::uint16_t(i / 7 % kEntries);
        indices[std::size_t(ph - 20) * pw + pw * 3 / 4] = kEntries + 2;
        std::string rgb;
        for (unsigned i = 0; i < kEntries; ++i)
            rgb += {char(i * 20), char(200 - i * 20), char(i)};
        const auto path = dir / ("index-past-" + std::to_string(depth) + ".png");
        testing::write_bytes(path, encode_png({pw, ph, 3, depth, false, testing::png_chunk("PLTE", rgb)}, indices,
                                              {0, 1, 2, 3, 4}));
        EXPECT_FALSE(own_reader_takes(path));
        // The same with every index inside the palette is taken.
        indices[std::size_t(ph - 20) * pw + pw * 3 / 4] = kEntries - 1;
        testing::write_bytes(path, encode_png({pw, ph, 3, depth, false, testing::png_chunk("PLTE", rgb)}, indices,
                                              {0, 1, 2, 3, 4}));
        EXPECT_TRUE(own_reader_takes(path));
    }
}

// The same PNG with its image data cut into chunks of the lengths `lengths`
// gives in turn, a metadata chunk of `ahead` bytes before them.
std::string rechunked(const std::string& png, const std::vector<std::size_t>& lengths, std::size_t ahead = 0)
{
    std::string head, data;
    for (std::size_t pos = 8; pos + 12 <= png.size();) {
        const std::size_t length = std::size_t(std::uint8_t(png[pos])) << 24 |
                                   std::size_t(std::uint8_t(png[pos + 1])) << 16 |
                                   std::size_t(std::uint8_t(png[pos + 2])) << 8 | std::uint8_t(png[pos + 3]);
        if (png.compare(pos + 4, 4, "IDAT") == 0)
            data += png.substr(pos + 8, length);
        else if (png.compare(pos + 4, 4, "IEND") != 0)
            head += png.substr(pos, length + 12);
        pos += length + 12;
    }
    if (ahead > 0)
        head += testing::png_chunk("zTXt", std::string("Comment\0\0", 9) + std::string(ahead - 9, 'x'));
    std::string out = png.substr(0, 8) + head;
    for (std::size_t at = 0, i = 0; at < data.size(); ++i) {
        const std::size_t n = std::min(lengths[i % lengths.size()], data.size() - at);
        out += testing::png_chunk("IDAT", data.substr(at, n));
        at += n;
    }
    return out + testing::png_chunk("IEND", "");
}

// A file large enough that its image data is checked and gathered on several
// threads: however the data is cut into chunks, the pixels are the source's,
// and a chunk whose check fails, early or late, is not taken.
TEST(PngRoutes, LargeFilesGatherTheirImageDataWhole)
{
    testing::ScratchDir dir;
    // Noise, which hardly compresses, so that the file passes 8 MB.
    const std::uint32_t w = 1800, h = 1700;
    std::vector<std::uint16_t> samples(std::size_t(w) * h * 3);
    std::uint32_t state = 7;
    for (std::uint16_t& v : samples) {
        state = state * 1103515245u + 12345u;
        v = std::uint16_t(state >> 24);
    }
    const std::string png = encode_png({w, h, 2, 8}, samples, {0});
    ASSERT_GT(png.size(), std::size_t(8) << 20);
    struct Case {
        const char* name;
        std::vector<std::size_t> lengths;
        std::size_t ahead = 0;
    };
    const Case cases[] = {
        {"chunks of 32 KB", {32768}},
        {"chunks of uneven lengths, one empty", {70001, 0, 5, 1 << 20, 333333}},
        {"a large metadata chunk ahead of the data", {65536}, std::size_t(200) << 10},
        {"very many small chunks", {50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = rechunked(png, c.lengths, c.ahead);
        const auto path = dir / "large.png";
        testing::write_bytes(path, bytes);
        ASSERT_TRUE(own_reader_takes(path));
        const tracer::RgbaRaster got = decoded(path);
        ASSERT_EQ(got.data.size(), std::size_t(w) * h * 4);
        std::size_t wrong = 0;
        for (std::size_t p = 0; p < std::size_t(w) * h; ++p)
            for (int k = 0; k < 3; ++k)
                wrong += got.data[4 * p + k] != samples[3 * p + k];
        EXPECT_EQ(wrong, 0u);
        // A byte flipped in the check of the first, a middle and the last
        // chunk: the data itself still inflates.
        std::vector<std::size_t> check_at;
        for (std::size_t pos = 8; pos + 12 <= bytes.size();) {
            const std::size_t length = std::size_t(std::uint8_t(bytes[pos])) << 24 |
                                       std::size_t(std::uint8_t(bytes[pos + 1])) << 16 |
                                       std::size_t(std::uint8_t(bytes[pos + 2])) << 8 | std::uint8_t(bytes[pos + 3]);
            if (bytes.compare(pos + 4, 4, "IDAT") == 0)
                check_at.push_back(pos + 8 + length);
            pos += length + 12;
        }
        ASSERT_GT(check_at.size(), 2u);
        for (const std::size_t at : {check_at.front(), check_at[check_at.size() / 2], check_at.back()}) {
            std::string damaged = bytes;
            damaged[at] = char(damaged[at] ^ 0x10);
            testing::write_bytes(path, damaged);
            EXPECT_FALSE(own_reader_takes(path)) << at;
        }
    }
}

} // namespace
} // namespace kl

// A band that throws on the calling thread reaches the caller as an error; the
// other bands' threads are joined on the way out instead of ending the program.
TEST(RowBands, AThrowOnTheCallersBandReachesTheCaller)
{
    std::atomic<std::size_t> rows_done{0};
    const auto run = [&] {
        kl::in_row_bands(4096, 4096, [&](std::size_t first, std::size_t last) {
            if (first == 0)
                throw std::runtime_error("out of memory");
            rows_done += last - first;
        });
    };
    EXPECT_THROW(run(), std::runtime_error);
}
