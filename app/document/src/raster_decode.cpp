// Decoding through libvips. Its loaders are lazy: opening reads the header only,
// so the size limits are checked before any pixel memory is taken. BMP and ICO
// go through the library's general loader. vips keeps its error text in one
// process-wide buffer; each failure takes and clears it.
//
// The commonest PNG (8-bit RGB or RGBA, not interlaced, no transparency chunk)
// skips the library's row pipeline: the whole image stream is inflated at once
// and the rows unfiltered into one buffer, several times faster on the large
// renders that get traced. Anything unusual, damaged or truncated goes the
// library's way, which reports it.
#include "document/raster_decode.h"

#include <libdeflate.h>
#include <vips/vips.h>
#include <zlib.h>

#include "tracer/fresh_pages.h"
#include "tracer/segment.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kl {
namespace {

void ensure_vips()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (vips_init("kestraline") != 0)
            vips_error_clear();
        vips_cache_set_max(0); // no operation cache: nothing keeps files or pixels alive
        vips_concurrency_set(1);
    });
}

std::string take_vips_error(std::string_view fallback)
{
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    if (const auto nl = text.rfind('\n'); nl != std::string::npos)
        text = text.substr(nl + 1); // the last, most specific line
    return text.empty() ? std::string(fallback) : text;
}

VipsImage* as_vips(void* p) { return static_cast<VipsImage*>(p); }

void unref(VipsImage* image)
{
    if (image)
        g_object_unref(image);
}

// Runs one vips operation producing `out`; on success the input reference is
// replaced by the output.
template <class Op>
tracer::Result<void> step(VipsImage*& image, Op op)
{
    VipsImage* out = nullptr;
    if (op(image, &out) != 0) {
        unref(out);
        return tracer::fail(take_vips_error("the image could not be processed"));
    }
    unref(image);
    image = out;
    return {};
}

// 8-bit sRGB, with an alpha band appended when there is none.
tracer::Result<void> to_srgb8_with_alpha(VipsImage*& image)
{
    const int bands = vips_image_get_bands(image);
    const VipsInterpretation interp = vips_image_get_interpretation(image);
    if (interp == VIPS_INTERPRETATION_CMYK || interp == VIPS_INTERPRETATION_sRGB || interp == VIPS_INTERPRETATION_RGB16
        || interp == VIPS_INTERPRETATION_GREY16 || interp == VIPS_INTERPRETATION_B_W
        || interp == VIPS_INTERPRETATION_scRGB || interp == VIPS_INTERPRETATION_LAB) {
        TRY(step(image, [](VipsImage* in, VipsImage** out) {
            return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
        }));
    } else if (bands <= 2) {
        TRY(step(image, [](VipsImage* in, VipsImage** out) {
            return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, "source_space", VIPS_INTERPRETATION_B_W,
                                    nullptr);
        }));
    }
    if (vips_image_get_format(image) != VIPS_FORMAT_UCHAR) {
        TRY(step(image, [](VipsImage* in, VipsImage** out) {
            return vips_cast(in, out, VIPS_FORMAT_UCHAR, "shift", in->BandFmt == VIPS_FORMAT_USHORT, nullptr);
        }));
    }
    const int now = vips_image_get_bands(image);
    if (now < 3) {
        return tracer::fail("the image has an unsupported colour layout");
    }
    if (now == 3) {
        TRY(step(image, [](VipsImage* in, VipsImage** out) { return vips_bandjoin_const1(in, out, 255.0, nullptr); }));
    } else if (now > 4) {
        TRY(step(image, [](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, "n", 4, nullptr); }));
    }
    return {};
}

tracer::Result<tracer::RgbaRaster> write_rgba(VipsImage* image)
{
    std::size_t size = 0;
    void* mem = vips_image_write_to_memory(image, &size);
    if (!mem)
        return tracer::fail(take_vips_error("the image could not be decoded"));
    tracer::RgbaRaster out;
    out.width = std::uint32_t(vips_image_get_width(image));
    out.height = std::uint32_t(vips_image_get_height(image));
    const auto* bytes = static_cast<const std::uint8_t*>(mem);
    out.data.assign(bytes, bytes + size);
    g_free(mem);
    if (out.data.size() != out.pixel_count() * 4)
        return tracer::fail("the image could not be decoded");
    return out;
}

std::uint32_t big_endian(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return std::uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes the row filter of bytes [from, to) of row y of `raw` (each row a
// filter byte, then the row) into `out`. `from` is a whole number of pixels;
// the bytes left of it in this row and everything in the row above are done.
void unfilter_span(const std::uint8_t* raw, std::uint8_t* out, std::size_t y, std::size_t from, std::size_t to,
                   std::size_t stride, std::size_t bpp, const std::uint8_t* zeros)
{
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = raw + y * (stride + 1) + 1;
    std::uint8_t* row = out + y * stride;
    const std::uint8_t* up = y ? row - stride : zeros;
    // The first pixel of the row has nothing on its left.
    const std::size_t start = std::max(from, bpp);
    switch (filter) {
    case 0: std::memcpy(row + from, in + from, to - from); break;
    case 1:
        for (std::size_t i = from; i < start; ++i)
            row[i] = in[i];
        for (std::size_t i = start; i < to; ++i)
            row[i] = std::uint8_t(in[i] + row[i - bpp]);
        break;
    case 2:
        for (std::size_t i = from; i < to; ++i)
            row[i] = std::uint8_t(in[i] + up[i]);
        break;
    case 3:
        for (std::size_t i = from; i < start; ++i)
            row[i] = std::uint8_t(in[i] + (up[i] >> 1));
        for (std::size_t i = start; i < to; ++i)
            row[i] = std::uint8_t(in[i] + ((row[i - bpp] + up[i]) >> 1));
        break;
    default: // 4, the filters were checked before
        for (std::size_t i = from; i < start; ++i)
            row[i] = std::uint8_t(in[i] + up[i]); // left and corner are 0: the predictor is the byte above
        for (std::size_t i = start; i < to; ++i)
            row[i] = std::uint8_t(in[i] + paeth(row[i - bpp], up[i], up[i - bpp]));
        break;
    }
}

// Every row reads the one above and every pixel the one on its left, so the
// image is cut into column strips that run as a wavefront: a strip does row y
// once the strip on its left has done it. The result is the same as row by
// row on one thread.
bool unfilter(const std::uint8_t* raw, std::uint8_t* out, std::size_t height, std::size_t stride, std::size_t bpp)
{
    for (std::size_t y = 0; y < height; ++y)
        if (raw[y * (stride + 1)] > 4)
            return false;
    const std::vector<std::uint8_t> zeros(stride, 0);
    constexpr std::size_t kMinStripBytes = 1024;
    const std::size_t pixels_per_row = stride / bpp;
    const std::size_t strips = std::clamp<std::size_t>(
        std::min<std::size_t>(tracer::trace_thread_count(), stride / kMinStripBytes), 1,
        std::max<std::size_t>(pixels_per_row, 1));
    if (strips <= 1 || height * stride < (std::size_t(1) << 20)) {
        for (std::size_t y = 0; y < height; ++y)
            unfilter_span(raw, out, y, 0, stride, stride, bpp, zeros.data());
        return true;
    }
    std::vector<std::atomic<std::size_t>> done(strips); // rows finished, per strip
    for (auto& d : done)
        d.store(0, std::memory_order_relaxed);
    const auto strip = [&](std::size_t s) {
        const std::size_t from = pixels_per_row * s / strips * bpp, to = pixels_per_row * (s + 1) / strips * bpp;
        for (std::size_t y = 0; y < height; ++y) {
            if (s > 0)
                while (done[s - 1].load(std::memory_order_acquire) <= y)
                    std::this_thread::yield();
            unfilter_span(raw, out, y, from, to, stride, bpp, zeros.data());
            done[s].store(y + 1, std::memory_order_release);
        }
    };
    std::vector<std::thread> workers;
    std::size_t started = 1;
    for (; started < strips; ++started) {
        try {
            workers.emplace_back(strip, started);
        } catch (...) {
            break;
        }
    }
    strip(0);
    for (std::thread& t : workers)
        t.join();
    for (std::size_t s = started; s < strips; ++s) // strips no thread could take
        strip(s);
    return true;
}

// Runs body(first, last) over bands of `rows` rows on the trace worker count of threads.
template <class Body>
void in_row_bands(std::size_t rows, std::size_t row_bytes, Body body)
{
    constexpr std::size_t kMinBandBytes = 1 << 20;
    const std::size_t wanted = std::min<std::size_t>(tracer::trace_thread_count(), rows * row_bytes / kMinBandBytes);
    const std::size_t bands = std::clamp<std::size_t>(wanted, 1, std::max<std::size_t>(rows, 1));
    std::vector<std::thread> workers;
    for (std::size_t b = 1; b < bands; ++b) {
        try {
            workers.emplace_back(body, rows * b / bands, rows * (b + 1) / bands);
        } catch (...) {
            body(rows * b / bands, rows * (b + 1) / bands);
        }
    }
    body(0, rows / bands);
    for (std::thread& t : workers)
        t.join();
}

void free_pixels(VipsImage*, void* pixels) { g_free(pixels); }

// The whole PNG at `path` decoded as an in-memory image of `width` x `height`,
// or nothing when it is not the plain kind or anything about it is off.
VipsImage* decode_plain_png(const char* path, std::uint32_t width, std::uint32_t height)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = file.tellg();
    if (!file || size < 8 + 25)
        return nullptr;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size) || std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) != 0)
        return nullptr;
    std::vector<std::uint8_t> stream;
    std::size_t bands = 0;
    bool ended = false;
    for (std::size_t pos = 8; pos + 12 <= bytes.size() && !ended;) {
        const std::uint32_t length = big_endian(&bytes[pos]);
        if (length > bytes.size() - pos - 12)
            return nullptr;
        const std::uint8_t* type = &bytes[pos + 4];
        const std::uint8_t* data = type + 4;
        if (crc32(crc32(0, type, 4), data, length) != big_endian(data + length))
            return nullptr;
        const std::string_view name(reinterpret_cast<const char*>(type), 4);
        if (pos == 8) {
            if (name != "IHDR" || length != 13 || big_endian(data) != width || big_endian(data + 4) != height ||
                data[8] != 8 || (data[9] != 2 && data[9] != 6) || data[10] != 0 || data[11] != 0 || data[12] != 0)
                return nullptr;
            bands = data[9] == 6 ? 4 : 3;
        } else if (name == "IDAT") {
            stream.insert(stream.end(), data, data + length);
        } else if (name == "IEND") {
            ended = true;
        } else if (name == "tRNS" || (name != "PLTE" && (type[0] & 0x20) == 0)) {
            return nullptr; // transparency by colour, or a critical chunk of another kind
        }
        pos += 12 + std::size_t(length);
    }
    const std::size_t stride = std::size_t(width) * bands;
    if (!ended || stride == 0 || height == 0)
        return nullptr;
    const std::unique_ptr<std::uint8_t[]> filtered(new (std::nothrow) std::uint8_t[(stride + 1) * height]);
    if (!filtered)
        return nullptr;
    // The inflater writes on one thread; taking the fresh pages in first, on
    // several, spares it most of the page faults.
    in_row_bands(height, stride + 1, [&](std::size_t first, std::size_t last) {
        std::memset(filtered.get() + first * (stride + 1), 0, (last - first) * (stride + 1));
    });
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    if (!inflater)
        return nullptr;
    std::size_t produced = 0;
    const libdeflate_result inflated = libdeflate_zlib_decompress(inflater, stream.data(), stream.size(),
                                                                  filtered.get(), (stride + 1) * height, &produced);
    libdeflate_free_decompressor(inflater);
    if (inflated != LIBDEFLATE_SUCCESS || produced != (stride + 1) * height)
        return nullptr;
    auto* pixels = static_cast<std::uint8_t*>(g_try_malloc(stride * height));
    if (!pixels)
        return nullptr;
    if (!unfilter(filtered.get(), pixels, height, stride, bands)) {
        g_free(pixels);
        return nullptr;
    }
    VipsImage* image = vips_image_new_from_memory(pixels, stride * height, int(width), int(height), int(bands),
                                                  VIPS_FORMAT_UCHAR);
    if (!image) {
        vips_error_clear();
        g_free(pixels);
        return nullptr;
    }
    g_signal_connect(image, "postclose", G_CALLBACK(free_pixels), pixels);
    image->Type = VIPS_INTERPRETATION_sRGB;
    return image;
}

// RGBA straight from an image already decoded into memory as 8-bit sRGB.
std::optional<tracer::RgbaRaster> rgba_from_memory(VipsImage* image)
{
    const int bands = vips_image_get_bands(image);
    if (!image->data || vips_image_get_format(image) != VIPS_FORMAT_UCHAR ||
        vips_image_get_interpretation(image) != VIPS_INTERPRETATION_sRGB || (bands != 3 && bands != 4) ||
        vips_image_get_coding(image) != VIPS_CODING_NONE)
        return std::nullopt;
    tracer::RgbaRaster out;
    out.width = std::uint32_t(vips_image_get_width(image));
    out.height = std::uint32_t(vips_image_get_height(image));
    const std::uint8_t* in = image->data;
    tracer::resize_fresh(out.data, out.pixel_count() * 4, tracer::trace_thread_count());
    const std::size_t width = out.width;
    std::uint8_t* dst = out.data.data();
    in_row_bands(out.height, width * 4, [&](std::size_t first, std::size_t last) {
        if (bands == 4) {
            std::memcpy(dst + first * width * 4, in + first * width * 4, (last - first) * width * 4);
            return;
        }
        for (std::size_t p = first * width; p < last * width; ++p) {
            std::memcpy(dst + 4 * p, in + 3 * p, 3);
            dst[4 * p + 3] = 255;
        }
    });
    return out;
}

// Resamples to exactly the size asked; vips rounds the scaled size itself, so
// a pixel too many is cut off and one too few repeats the edge.
tracer::Result<void> resize_exact(VipsImage*& image, std::uint32_t width, std::uint32_t height, ResizeKernel kernel)
{
    const int w = vips_image_get_width(image), h = vips_image_get_height(image);
    if (std::uint32_t(w) == width && std::uint32_t(h) == height)
        return {};
    const bool alpha = vips_image_hasalpha(image);
    const VipsBandFormat format = vips_image_get_format(image);
    if (alpha)
        TRY(step(image, [](VipsImage* in, VipsImage** out) { return vips_premultiply(in, out, nullptr); }));
    const double hs = double(width) / w, vs = double(height) / h;
    const VipsKernel k = kernel == ResizeKernel::lanczos3 ? VIPS_KERNEL_LANCZOS3 : VIPS_KERNEL_LINEAR;
    TRY(step(image, [&](VipsImage* in, VipsImage** out) {
        return vips_resize(in, out, hs, "vscale", vs, "kernel", k, nullptr);
    }));
    if (alpha)
        TRY(step(image, [](VipsImage* in, VipsImage** out) { return vips_unpremultiply(in, out, nullptr); }));
    if (vips_image_get_format(image) != format)
        TRY(step(image, [&](VipsImage* in, VipsImage** out) { return vips_cast(in, out, format, nullptr); }));
    const int rw = vips_image_get_width(image), rh = vips_image_get_height(image);
    if (std::uint32_t(rw) != width || std::uint32_t(rh) != height) {
        TRY(step(image, [&](VipsImage* in, VipsImage** out) {
            return vips_embed(in, out, 0, 0, int(width), int(height), "extend", VIPS_EXTEND_COPY, nullptr);
        }));
    }
    return {};
}

std::string lower_ascii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

} // namespace

std::optional<RasterFormat> sniff_raster_signature(std::string_view b)
{
    const auto starts = [&](std::string_view sig) { return b.size() >= sig.size() && b.substr(0, sig.size()) == sig; };
    if (starts(std::string_view("\x89PNG\r\n\x1a\n", 8)))
        return RasterFormat::png;
    if (starts("\xFF\xD8\xFF"))
        return RasterFormat::jpeg;
    if (starts("GIF87a") || starts("GIF89a"))
        return RasterFormat::gif;
    if (b.size() >= 12 && starts("RIFF") && b.substr(8, 4) == "WEBP")
        return RasterFormat::webp;
    if (starts(std::string_view("II\x2a\0", 4)) || starts(std::string_view("MM\0\x2a", 4)))
        return RasterFormat::tiff;
    if (starts("BM"))
        return RasterFormat::bmp;
    if (starts(std::string_view("\0\0\1\0", 4)))
        return RasterFormat::ico;
    return std::nullopt;
}

std::optional<RasterFormat> raster_format_from_extension(std::string_view extension)
{
    const std::string e = lower_ascii(extension);
    if (e == "png")
        return RasterFormat::png;
    if (e == "jpg" || e == "jpeg" || e == "jpe" || e == "jfif")
        return RasterFormat::jpeg;
    if (e == "gif")
        return RasterFormat::gif;
    if (e == "webp")
        return RasterFormat::webp;
    if (e == "tif" || e == "tiff")
        return RasterFormat::tiff;
    if (e == "bmp" || e == "dib")
        return RasterFormat::bmp;
    if (e == "ico")
        return RasterFormat::ico;
    return std::nullopt;
}

std::string_view raster_format_label(RasterFormat format)
{
    switch (format) {
    case RasterFormat::png: return "PNG";
    case RasterFormat::jpeg: return "JPEG";
    case RasterFormat::gif: return "GIF";
    case RasterFormat::webp: return "WEBP";
    case RasterFormat::tiff: return "TIFF";
    case RasterFormat::bmp: return "BMP";
    case RasterFormat::ico: return "ICO";
    }
    return "PNG";
}

tracer::Result<RasterImage> RasterImage::open(const std::filesystem::path& path)
{
    ensure_vips();
    // Only regular files: a pipe would block the opening, a device never ends.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return tracer::fail(std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return tracer::fail("it is not a regular file");
    }
    // Some of the library's loaders (GIF, WebP) abort the process on an empty file.
    if (info.st_size == 0) {
        ::close(fd);
        return tracer::fail("the file is empty");
    }
    char head[16];
    ssize_t n;
    do
        n = ::pread(fd, head, sizeof head, 0);
    while (n < 0 && errno == EINTR);
    const int read_error = errno;
    ::close(fd);
    if (n < 0)
        return tracer::fail(std::strerror(read_error));

    std::optional<RasterFormat> format = sniff_raster_signature(std::string_view(head, std::size_t(n)));
    if (!format) {
        const std::string name = path.filename().native();
        const auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0) {
            // No extension to go by: the library's own word on the file.
            if (!vips_foreign_find_load(path.c_str()))
                return tracer::fail(take_vips_error("not a recognised image format"));
            vips_error_clear();
            return tracer::fail("not a recognised image format");
        }
        format = raster_format_from_extension(std::string_view(name).substr(dot + 1));
        if (!format)
            return tracer::fail("not a recognised image format");
    }

    VipsImage* image = nullptr;
    const char* file = path.c_str();
    int status = -1;
    switch (*format) {
    case RasterFormat::png: status = vips_pngload(file, &image, "fail_on", VIPS_FAIL_ON_ERROR, nullptr); break;
    case RasterFormat::jpeg: status = vips_jpegload(file, &image, "fail_on", VIPS_FAIL_ON_ERROR, nullptr); break;
    case RasterFormat::gif: status = vips_gifload(file, &image, "fail_on", VIPS_FAIL_ON_ERROR, nullptr); break;
    case RasterFormat::webp: status = vips_webpload(file, &image, "fail_on", VIPS_FAIL_ON_ERROR, nullptr); break;
    case RasterFormat::tiff: status = vips_tiffload(file, &image, "fail_on", VIPS_FAIL_ON_ERROR, nullptr); break;
    case RasterFormat::bmp:
    case RasterFormat::ico: status = vips_magickload(file, &image, "fail_on", VIPS_FAIL_ON_ERROR, nullptr); break;
    }
    if (status != 0 || !image) {
        unref(image);
        return tracer::fail(take_vips_error("the image header could not be read"));
    }
    RasterImage out;
    out.image_ = image;
    out.format_ = *format;
    return out;
}

RasterImage::RasterImage(RasterImage&& other) noexcept
    : image_(std::exchange(other.image_, nullptr)), format_(other.format_)
{
}

RasterImage& RasterImage::operator=(RasterImage&& other) noexcept
{
    if (this != &other) {
        unref(as_vips(image_));
        image_ = std::exchange(other.image_, nullptr);
        format_ = other.format_;
    }
    return *this;
}

RasterImage::~RasterImage() { unref(as_vips(image_)); }

std::uint32_t RasterImage::width() const { return std::uint32_t(vips_image_get_width(as_vips(image_))); }
std::uint32_t RasterImage::height() const { return std::uint32_t(vips_image_get_height(as_vips(image_))); }
bool RasterImage::has_alpha() const { return vips_image_hasalpha(as_vips(image_)); }

tracer::Result<void> RasterImage::decode()
{
    VipsImage* image = as_vips(image_);
    if (format_ == RasterFormat::png) {
        if (const char* file = vips_image_get_filename(image)) {
            if (VipsImage* plain = decode_plain_png(file, width(), height())) {
                unref(image);
                image_ = plain;
                return {};
            }
        }
    }
    // Copies the decoded pixels into memory, so a broken file fails here.
    TRY(step(image, [](VipsImage* in, VipsImage** out) {
        *out = vips_image_copy_memory(in);
        return *out ? 0 : -1;
    }));
    image_ = image;
    return {};
}

tracer::Result<void> RasterImage::resize_to(std::uint32_t width, std::uint32_t height, ResizeKernel kernel)
{
    VipsImage* image = as_vips(image_);
    auto r = resize_exact(image, width, height, kernel);
    image_ = image;
    return r;
}

tracer::Result<tracer::RgbaRaster> RasterImage::to_rgba() const
{
    VipsImage* image = as_vips(image_);
    if (auto direct = rgba_from_memory(image))
        return std::move(*direct);
    g_object_ref(image);
    auto converted = to_srgb8_with_alpha(image);
    if (!converted) {
        unref(image);
        return tracer::fail(converted.error());
    }
    auto out = write_rgba(image);
    unref(image);
    return out;
}

tracer::Result<tracer::RgbaRaster> resize_rgba(const tracer::RgbaRaster& rgba, std::uint32_t width,
                                               std::uint32_t height, ResizeKernel kernel)
{
    ensure_vips();
    if (rgba.width == 0 || rgba.height == 0 || width == 0 || height == 0)
        return tracer::fail("the image has no pixels");
    VipsImage* image = vips_image_new_from_memory(rgba.data.data(), rgba.data.size(), int(rgba.width),
                                                  int(rgba.height), 4, VIPS_FORMAT_UCHAR);
    if (!image)
        return tracer::fail(take_vips_error("the image could not be resized"));
    image->Type = VIPS_INTERPRETATION_sRGB;
    auto resized = resize_exact(image, width, height, kernel);
    if (!resized) {
        unref(image);
        return tracer::fail(resized.error());
    }
    auto out = write_rgba(image);
    unref(image);
    return out;
}

std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t limit)
{
    if (std::max(width, height) <= limit)
        return {width, height};
    const double scale = std::min(double(limit) / width, double(limit) / height);
    const auto side = [&](std::uint32_t v) { return std::max<std::uint32_t>(1, std::uint32_t(std::lround(v * scale))); };
    return {side(width), side(height)};
}

} // namespace kl
