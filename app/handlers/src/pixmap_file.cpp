/*
 * Writes an RGBA picture to disk in the format its file extension names, encoding it with libvips.
 * save_pixmap_image passes the lower-cased extension to encode, which turns the premultiplied
 * pixels into straight ones and returns the finished file as bytes. The target is opened only
 * after that, so a failed encode leaves an existing file of that name untouched.
 */
#include "handlers/pixmap_file.h"

#include "rasterio/vips_library.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

namespace kl {

// Divides each colour by its alpha, rounding to nearest: 64 at alpha 128 gives 64 * 255 / 128 +
// 0.5 = 128. A colour above its alpha, such as 200 at alpha 100, would give 510 and is clamped to
// 255.
std::vector<std::uint8_t> straight_alpha(std::span<const std::uint8_t> premultiplied)
{
    std::vector<std::uint8_t> out(premultiplied.begin(), premultiplied.end());
    // One to three bytes left over after the last whole pixel are copied unchanged.
    for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
        const unsigned a = out[i + 3];
        if (a == 255)
            continue;
        for (std::size_t c = 0; c < 3; ++c) {
            // Keeps the division below away from zero; a fully transparent pixel becomes black.
            if (a == 0) {
                out[i + c] = 0;
                continue;
            }
            const double v = double(out[i + c]) * 255.0 / double(a) + 0.5;
            out[i + c] = std::uint8_t(std::clamp(std::floor(v), 0.0, 255.0));
        }
    }
    return out;
}

namespace {

// Held only once the library is loaded.
struct GFree {
    void operator()(void* p) const { vips::loaded().g_free(p); }
};
struct Unref {
    void operator()(VipsImage* image) const { vips::loaded().g_object_unref(image); }
};

// The error buffer collects messages until it is cleared, so the text is copied first and the
// buffer emptied, or the next failure would repeat this one.
std::string vips_failure()
{
    std::string text = vips::loaded().vips_error_buffer();
    vips::loaded().vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? std::string("the image could not be encoded") : text;
}

tracer::Result<std::string> encode(const PixmapImage& picture, const std::string& extension)
{
    const vips::Library& lib = *TRY(vips::load());
    const char* saver = lib.vips_foreign_find_save_buffer(extension.c_str());
    if (!saver) {
        lib.vips_error_clear();
        return tracer::fail("no image format is known for the extension \"" + extension + "\"");
    }
    // libvips is told the dimensions and reads that many pixels, so the sizes must agree exactly:
    // 10 by 5 needs 200 bytes. A mismatch gets the same message as an empty picture.
    if (std::size_t(picture.width) * picture.height * 4 != picture.rgba.size() || picture.width == 0
        || picture.height == 0)
        return tracer::fail("the picture is empty");
    // vips_image_new_from_memory does not copy the pixels. Declared before the image, this vector
    // is destroyed after it.
    std::vector<std::uint8_t> pixels = straight_alpha(picture.rgba);
    std::unique_ptr<VipsImage, Unref> image(lib.vips_image_new_from_memory(
        pixels.data(), pixels.size(), int(picture.width), int(picture.height), 4, VIPS_FORMAT_UCHAR));
    if (!image)
        return tracer::fail(vips_failure());
    void* buffer = nullptr;
    std::size_t length = 0;
    const bool jpeg = std::strcmp(saver, "jpegsave_buffer") == 0;
    int failed = 0;
    if (jpeg) {
        // JPEG has no alpha: the straight colours are kept, the alpha band dropped.
        VipsImage* rgb = nullptr;
        failed = lib.vips_extract_band(image.get(), &rgb, 0, "n", 3, nullptr);
        if (!failed) {
            std::unique_ptr<VipsImage, Unref> keep(rgb);
            failed = lib.vips_jpegsave_buffer(rgb, &buffer, &length, "Q", 75, nullptr);
        }
    } else {
        failed = lib.vips_image_write_to_buffer(image.get(), extension.c_str(), &buffer, &length, nullptr);
    }
    // Takes the buffer before the failure check, so both ways out free it; a null buffer never
    // reaches the deleter.
    std::unique_ptr<void, GFree> owned(buffer);
    if (failed)
        return tracer::fail(vips_failure());
    return std::string(static_cast<const char*>(buffer), length);
}

} // namespace

tracer::Result<void> save_pixmap_image(const std::filesystem::path& folder, const std::string& file_name,
                                       const PixmapImage& picture)
{
    const std::filesystem::path target = folder / file_name;
    // Only the lookup uses lower case: "Logo.PNG" is encoded as ".png" and keeps its name on disk.
    // A bare ".png" counts as a name without an extension and is refused.
    std::string extension = target.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (extension.empty())
        return tracer::fail("no image format is known for a file name without an extension");
    const std::string bytes = TRY(encode(picture, extension));

    std::ofstream out;
    char buffer[8192];
    out.rdbuf()->pubsetbuf(buffer, sizeof buffer);
    out.open(target, std::ios::binary | std::ios::trunc);
    if (!out)
        return tracer::fail("could not create " + target.string() + ": " + std::strerror(errno));
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Pushes the last buffered bytes out now, so that a full disk shows in the check below; the
    // stream's destructor would report nothing.
    out.flush();
    if (!out)
        return tracer::fail("could not write " + target.string() + ": " + std::strerror(errno));
    return {};
}

} // namespace kl
