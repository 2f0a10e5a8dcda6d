// PNG data URIs and their shortening.
#include <gtest/gtest.h>

#include <png.h>
#include <sodium.h>

#include "tracer/svg_writer.h"

namespace tracer {
namespace {

std::vector<std::uint8_t> payload(const std::string& uri)
{
    const std::string prefix = "data:image/png;base64,";
    EXPECT_EQ(uri.compare(0, prefix.size(), prefix), 0);
    std::vector<std::uint8_t> bytes(uri.size());
    std::size_t length = 0;
    EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), uri.data() + prefix.size(), uri.size() - prefix.size(),
                                nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    bytes.resize(length);
    return bytes;
}

// Decodes with libpng into RGBA.
RgbaRaster decode(const std::vector<std::uint8_t>& png_bytes, int& colour_type)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, png_bytes.data(), png_bytes.size()));
    colour_type = png_bytes.size() > 25 ? png_bytes[25] : -1; // IHDR colour type byte
    image.format = PNG_FORMAT_RGBA;
    RgbaRaster r{image.width, image.height, tracer::FreshBytes(PNG_IMAGE_SIZE(image), 0)};
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, r.data.data(), 0, nullptr));
    return r;
}

TEST(EmbedRasterPng, OpaqueIsRgbAndAlphaIsKept)
{
    RgbaRaster raster{2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255}};
    int type = 0;
    EXPECT_EQ(decode(payload(*embed_raster_png(raster)), type), raster);
    EXPECT_EQ(type, 2);

    raster.data[7] = 254;
    EXPECT_EQ(decode(payload(*embed_raster_png(raster)), type), raster);
    EXPECT_EQ(type, 6);

    // Rows wider than a few bytes and more than one row: the stride is right.
    RgbaRaster wide{37, 5, {}};
    for (std::size_t i = 0; i < 37 * 5 * 4; ++i)
        wide.data.push_back(std::uint8_t(i * 7 % 256));
    EXPECT_EQ(decode(payload(*embed_raster_png(wide)), type), wide);
}

TEST(EmbedRasterPng, FailuresAreErrors)
{
    EXPECT_FALSE(embed_raster_png(RgbaRaster{0, 3, {}}).has_value());
    EXPECT_FALSE(embed_raster_png(RgbaRaster{2, 2, tracer::FreshBytes(15, 0)}).has_value());
}

TEST(ShortenDataUris, Labels)
{
    EXPECT_EQ(shorten_data_uris("<svg a=\"x\" href=\"pic.png\"/>data:"), "<svg a=\"x\" href=\"pic.png\"/>data:");

    const std::string uri = "data:image/png;base64," + std::string(140'000 - 22, 'A');
    EXPECT_EQ(shorten_data_uris("<image href=\"" + uri + "\"/>"),
              "<image href=\"data:image/png;base64,\xE2\x80\xA6 (102 KB embedded)\"/>");

    // Two images, the second without a closing quote, the first's type longer
    // than the 30-byte search so the whole range is its prefix.
    const std::string long_type = "data:application/very-long-type-name;base64," + std::string(4096, 'B');
    const std::string text = "<a href=\"" + long_type + "\"/><b href=\"data:x;base64,QUJD";
    EXPECT_EQ(shorten_data_uris(text), "<a href=\"data:application/very-long-typ;base64,\xE2\x80\xA6 (3 KB embedded)\"/>"
                                       "<b href=\"data:x;base64,\xE2\x80\xA6 (0 KB embedded)");

    // A cut inside a multi-byte character moves back to its start.
    const std::string accented = "\"data:" + std::string(24, 'a') + "\xC3\xA9" + "xyz\"";
    EXPECT_EQ(shorten_data_uris(accented), "\"data:" + std::string(24, 'a') + ";base64,\xE2\x80\xA6 (0 KB embedded)\"");
}

} // namespace
} // namespace tracer
