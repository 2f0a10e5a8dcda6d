// Inline EPS images. PostScript has no soft masks, so pixels are flattened onto
// white (what an unprinted sheet shows) and written as 8-bit RGB through
// ASCII85 and zlib, which keeps the file 7-bit clean.
#include "tracer/eps_writer.h"

#include "tracer/number_format.h"
#include "zlib_stream.h"

namespace tracer {
namespace {

// Turns a raster into a self-contained block of PostScript: the pixels are composited, compressed,
// encoded as text and placed straight after the image operator, which reads them from the file
// itself. The block saves and restores the graphics state, so its clip and matrix end with it. It
// relies on the short name n from the prolog of the document around it.
constexpr std::size_t kDataColumns = 76;

std::string composite_over_white(const RgbaRaster& raster)
{
    const std::size_t pixels = raster.pixel_count();
    std::string rgb(3 * pixels, '\0');
    for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned a = raster.data[4 * i + 3];
        for (int k = 0; k < 3; ++k) {
            const unsigned v = raster.data[4 * i + k];
            // Integer division rounds down: black at alpha 128 gives 127 * 255 / 255 = 127. Alpha
            // 0 gives 255 and alpha 255 the pixel unchanged.
            rgb[3 * i + k] = static_cast<char>((v * a + (255 - a) * 255) / 255);
        }
    }
    return rgb;
}

} // namespace

std::string eps_ascii85(std::string_view bytes)
{
    const std::size_t n = bytes.size();
    std::string out;
    out.reserve(5 * n / 4 + n / 60 + 8);
    std::size_t column = 0;
    const auto put = [&](char c) {
        // A data line beginning with a percent sign could be taken for a structure comment, so a
        // space goes before it; the decoder ignores white space.
        if (column == 0 && c == '%') {
            out.push_back(' ');
            column = 1;
        }
        out.push_back(c);
        if (++column == kDataColumns) {
            out.push_back('\n');
            column = 0;
        }
    };
    for (std::size_t i = 0; i < n; i += 4) {
        const std::size_t k = std::min<std::size_t>(4, n - i);
        std::uint32_t value = 0;
        for (std::size_t j = 0; j < 4; ++j)
            value = value << 8 | (j < k ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        // The short form stands for four zero bytes, so a shorter last group never uses it.
        if (k == 4 && value == 0) {
            put('z');
            continue;
        }
        char digits[5];
        for (int j = 4; j >= 0; --j) {
            digits[j] = static_cast<char>('!' + value % 85);
            value /= 85;
        }
        // A group of k bytes needs k + 1 digits: the single byte 0x41 is padded to 0x41000000 and
        // written as "5l".
        for (std::size_t j = 0; j < k + 1; ++j)
            put(digits[j]);
    }
    out.append("~>\n");
    return out;
}

void eps_image_block(std::string& out, const ShapeImage& image, const std::optional<std::vector<ScenePath>>& clip)
{
    // The caller has to make sure pixels is set, as write_item does.
    const RgbaRaster& raster = *image.pixels;
    out.append("gsave\n");
    if (clip) {
        eps_closed_path(out, *clip);
        out.append("clip n\n");
    }
    const double kx = double(image.width) / double(raster.width);
    const double ky = double(image.height) / double(raster.height);
    const Affine& t = image.transform;
    // Appended piece by piece: "[" + string trips a false overlap warning of g++ 12 at -O3.
    out += '[';
    // The image operator works in raster pixels here, so the matrix columns are scaled to the
    // image's own size. For a width of 100 and a raster of 200, kx is 0.5 and pixel column 200
    // lands where 100 did; the offset stays as it is.
    const double m[6] = {t[0] * kx, t[1] * kx, t[2] * ky, t[3] * ky, t[4], t[5]};
    for (int i = 0; i < 6; ++i) {
        if (i > 0)
            out += ' ';
        out += format_fine_number(m[i]);
    }
    out += "] concat\n";
    out.append("/DeviceRGB setcolorspace\n");
    out.append("<< /ImageType 1 /Width " + std::to_string(raster.width) + " /Height " + std::to_string(raster.height) +
               " /BitsPerComponent 8 /Decode [0 1 0 1 0 1] /ImageMatrix [1 0 0 1 0 0] /DataSource currentfile "
               "/ASCII85Decode filter /FlateDecode filter >> image\n");
    out.append(eps_ascii85(exporting::zlib_compress(composite_over_white(raster), 6)));
    out.append("grestore\n");
}

} // namespace tracer
