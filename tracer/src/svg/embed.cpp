// Raster embedding: PNG data URIs for image elements, and their shortening for
// the source view.
#include <png.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <csetjmp>
#include <vector>

#include "tracer/svg_writer.h"

namespace tracer {
namespace {

struct PngSink {
    std::vector<std::uint8_t> bytes;
};

void append_png_bytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    sink->bytes.insert(sink->bytes.end(), data, data + length);
}

// Given to libpng because its default flush would take the io pointer for a FILE; the sink has
// nothing to flush.
void flush_nothing(png_structp) {}

// libpng reports errors by longjmp; everything with a destructor lives in the
// caller, so nothing is skipped when it jumps back here.
bool encode_png(const std::vector<png_bytep>& rows, std::uint32_t width, std::uint32_t height,
                bool alpha, PngSink& sink)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Returns a second time, with a nonzero value, when a libpng call below fails; the sink may
    // then hold part of a PNG.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, append_png_bytes, flush_nothing);
    png_set_IHDR(png, info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

Result<std::string> embed_raster_png(const RgbaRaster& raster)
{
    const std::size_t n = raster.pixel_count();
    // Checked first because the loops below read four bytes per pixel without further tests.
    if (raster.data.size() < 4 * n)
        return fail("the image could not be embedded: it holds fewer pixels than its size says.");
    if (n == 0)
        return fail("the image could not be embedded: it has no pixels.");

    // A single pixel with alpha below 255 keeps all four channels; otherwise the alpha bytes are
    // dropped and the PNG is written from three bytes per pixel.
    bool opaque = true;
    for (std::size_t p = 0; p < n && opaque; ++p)
        opaque = raster.data[4 * p + 3] == 255;

    std::vector<std::uint8_t> rgb;
    const std::uint8_t* pixels = raster.data.data();
    std::size_t channels = 4;
    if (opaque) {
        rgb.resize(3 * n);
        for (std::size_t p = 0; p < n; ++p)
            std::copy_n(raster.data.data() + 4 * p, 3, rgb.data() + 3 * p);
        pixels = rgb.data();
        channels = 3;
    }
    // The rows point into raster.data or rgb without a copy, so neither may change until
    // encode_png returns.
    std::vector<png_bytep> rows(raster.height);
    for (std::size_t y = 0; y < raster.height; ++y)
        rows[y] = const_cast<png_bytep>(pixels + y * raster.width * channels);

    PngSink sink;
    if (!encode_png(rows, raster.width, raster.height, !opaque, sink))
        return fail("the image could not be embedded: the PNG encoder failed.");

    static const std::string_view kPrefix = "data:image/png;base64,";
    // The macro counts the padding and the terminating NUL: 4 PNG bytes become 8 characters, so it
    // gives 9, and sodium_bin2base64 needs all of that room.
    const std::size_t encoded = sodium_base64_ENCODED_LEN(sink.bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string uri(kPrefix.size() + encoded, '\0');
    std::copy(kPrefix.begin(), kPrefix.end(), uri.begin());
    sodium_bin2base64(uri.data() + kPrefix.size(), encoded, sink.bytes.data(), sink.bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    uri.resize(kPrefix.size() + encoded - 1); // the terminating NUL
    return uri;
}

// Everything outside the URIs is copied unchanged. Only values that follow a double quote are
// found; each keeps its media type and gets its size in place of the data.
std::string shorten_data_uris(std::string_view svg)
{
    static constexpr std::string_view kStart = "\"data:";
    static constexpr std::size_t kPrefixSearch = 30;
    std::string out;
    // Capped at 1 MiB, since a text made up mostly of image data shrinks to far less than its
    // input.
    out.reserve(std::min<std::size_t>(svg.size(), std::size_t(1) << 20));
    std::size_t pos = 0;
    while (true) {
        const std::size_t quote = svg.find(kStart, pos);
        if (quote == std::string_view::npos) {
            out.append(svg.substr(pos));
            return out;
        }
        // Copies up to and including the opening quote. The closing quote is copied by the next
        // round, which starts at it.
        out.append(svg.substr(pos, quote + 1 - pos));
        const std::size_t begin = quote + 1;
        const std::size_t close = svg.find('"', begin);
        // A URI without a closing quote runs to the end of the text.
        const std::size_t end = close == std::string_view::npos ? svg.size() : close;
        const std::string_view uri = svg.substr(begin, end - begin);

        // Only the first 30 bytes are searched for the semicolon, so a URI without one there adds
        // at most 30 bytes of its own.
        std::size_t limit = std::min(uri.size(), kPrefixSearch);
        // Back to a character boundary: a UTF-8 continuation byte is 10xxxxxx.
        while (limit > 0 && limit < uri.size() && (static_cast<unsigned char>(uri[limit]) & 0xC0) == 0x80)
            --limit;
        const std::string_view search = uri.substr(0, limit);
        const std::size_t semicolon = search.find(';');
        out.append(semicolon == std::string_view::npos ? search : search.substr(0, semicolon));
        out.append(";base64,\xE2\x80\xA6 (");
        std::array<char, 24> digits{};
        // Four base64 characters stand for three bytes, hence characters * 3 / 4 / 1024, rounded
        // down: 8192 characters give 6. The few characters of the prefix are counted in.
        const auto kb = std::to_chars(digits.data(), digits.data() + digits.size(), 3 * std::uint64_t(uri.size()) / 4096);
        out.append(digits.data(), kb.ptr);
        out.append(" KB embedded)");
        pos = end;
    }
}

} // namespace tracer
