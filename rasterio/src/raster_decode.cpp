// Decoding through libvips, except PNGs and grey or colour JPEGs, which
// png_read.h and jpeg_read.h read themselves: the library's start-up (it loads
// every format module) costs more than decoding most images, and it is not
// even mapped until a file needs it (vips_library.h). Its loaders are lazy:
// opening reads the header only, so the size limits are checked before any
// pixel memory is taken. BMP and ICO go through
// the library's general loader. vips keeps its error text in one process-wide
// buffer; each failure takes and clears it.
#include "rasterio/raster_decode.h"
#include "rasterio/release_later.h"
#include "rasterio/vips_library.h"

#include "jpeg_read.h"
#include "png_read.h"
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

// Decoded samples from this size on are let go on another thread once taken.
constexpr std::size_t kReleasedApartFrom = std::size_t(16) << 20;

// Where an image of the library is held, it is loaded.
const vips::Library& lib() { return vips::loaded(); }

tracer::Result<void> ensure_vips()
{
    TRY(vips::load());
    static std::once_flag once;
    std::call_once(once, [] {
        lib().vips_cache_set_max(0); // no operation cache: nothing keeps files or pixels alive
        lib().vips_concurrency_set(1);
    });
    return {};
}

std::string take_vips_error(std::string_view fallback)
{
    std::string text = lib().vips_error_buffer();
    lib().vips_error_clear();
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
        lib().g_object_unref(image);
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
    const int bands = lib().vips_image_get_bands(image);
    const VipsInterpretation interp = lib().vips_image_get_interpretation(image);
    if (interp == VIPS_INTERPRETATION_CMYK || interp == VIPS_INTERPRETATION_sRGB || interp == VIPS_INTERPRETATION_RGB16
        || interp == VIPS_INTERPRETATION_GREY16 || interp == VIPS_INTERPRETATION_B_W
        || interp == VIPS_INTERPRETATION_scRGB || interp == VIPS_INTERPRETATION_LAB) {
        TRY(step(image, [](VipsImage* in, VipsImage** out) {
            return lib().vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
        }));
    } else if (bands <= 2) {
        TRY(step(image, [](VipsImage* in, VipsImage** out) {
            return lib().vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, "source_space", VIPS_INTERPRETATION_B_W,
                                    nullptr);
        }));
    }
    if (lib().vips_image_get_format(image) != VIPS_FORMAT_UCHAR) {
        TRY(step(image, [](VipsImage* in, VipsImage** out) {
            return lib().vips_cast(in, out, VIPS_FORMAT_UCHAR, "shift", in->BandFmt == VIPS_FORMAT_USHORT, nullptr);
        }));
    }
    const int now = lib().vips_image_get_bands(image);
    if (now < 3) {
        return tracer::fail("the image has an unsupported colour layout");
    }
    if (now == 3) {
        TRY(step(image, [](VipsImage* in, VipsImage** out) { return lib().vips_bandjoin_const1(in, out, 255.0, nullptr); }));
    } else if (now > 4) {
        TRY(step(image, [](VipsImage* in, VipsImage** out) { return lib().vips_extract_band(in, out, 0, "n", 4, nullptr); }));
    }
    return {};
}

tracer::Result<tracer::RgbaRaster> write_rgba(VipsImage* image)
{
    std::size_t size = 0;
    void* mem = lib().vips_image_write_to_memory(image, &size);
    if (!mem)
        return tracer::fail(take_vips_error("the image could not be decoded"));
    tracer::RgbaRaster out;
    out.width = std::uint32_t(lib().vips_image_get_width(image));
    out.height = std::uint32_t(lib().vips_image_get_height(image));
    const auto* bytes = static_cast<const std::uint8_t*>(mem);
    out.data.assign(bytes, bytes + size);
    lib().g_free(mem);
    if (out.data.size() != out.pixel_count() * 4)
        return tracer::fail("the image could not be decoded");
    return out;
}

// RGBA straight from an image already decoded into memory as 8-bit sRGB.
std::optional<tracer::RgbaRaster> rgba_from_memory(VipsImage* image)
{
    const int bands = lib().vips_image_get_bands(image);
    if (!image->data || lib().vips_image_get_format(image) != VIPS_FORMAT_UCHAR ||
        lib().vips_image_get_interpretation(image) != VIPS_INTERPRETATION_sRGB || (bands != 3 && bands != 4) ||
        lib().vips_image_get_coding(image) != VIPS_CODING_NONE)
        return std::nullopt;
    tracer::RgbaRaster out;
    out.width = std::uint32_t(lib().vips_image_get_width(image));
    out.height = std::uint32_t(lib().vips_image_get_height(image));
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
    const int w = lib().vips_image_get_width(image), h = lib().vips_image_get_height(image);
    if (std::uint32_t(w) == width && std::uint32_t(h) == height)
        return {};
    const bool alpha = lib().vips_image_hasalpha(image);
    const VipsBandFormat format = lib().vips_image_get_format(image);
    if (alpha)
        TRY(step(image, [](VipsImage* in, VipsImage** out) { return lib().vips_premultiply(in, out, nullptr); }));
    const double hs = double(width) / w, vs = double(height) / h;
    const VipsKernel k = kernel == ResizeKernel::lanczos3 ? VIPS_KERNEL_LANCZOS3 : VIPS_KERNEL_LINEAR;
    TRY(step(image, [&](VipsImage* in, VipsImage** out) {
        return lib().vips_resize(in, out, hs, "vscale", vs, "kernel", k, nullptr);
    }));
    if (alpha)
        TRY(step(image, [](VipsImage* in, VipsImage** out) { return lib().vips_unpremultiply(in, out, nullptr); }));
    if (lib().vips_image_get_format(image) != format)
        TRY(step(image, [&](VipsImage* in, VipsImage** out) { return lib().vips_cast(in, out, format, nullptr); }));
    const int rw = lib().vips_image_get_width(image), rh = lib().vips_image_get_height(image);
    if (std::uint32_t(rw) != width || std::uint32_t(rh) != height) {
        TRY(step(image, [&](VipsImage* in, VipsImage** out) {
            return lib().vips_embed(in, out, 0, 0, int(width), int(height), "extend", VIPS_EXTEND_COPY, nullptr);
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

struct RasterImage::Own {
    std::filesystem::path path;
    png::Header header; // a JPEG's samples are described in the same terms
    std::optional<png::Pixels> pixels;

    // `beside`: with the forms the opening takes next (png::read_pixels,
    // jpeg::read_pixels).
    std::optional<png::Pixels> read(RasterFormat format, bool beside) const
    {
        return format == RasterFormat::png ? png::read_pixels(path, header, beside)
                                             : jpeg::read_pixels(path, header, beside);
    }
};

namespace {

// The library's lazy image of `file`: its header read, no pixel yet.
tracer::Result<VipsImage*> load_header(RasterFormat format, const char* file)
{
    TRY(ensure_vips());
    VipsImage* image = nullptr;
    int status = -1;
    switch (format) {
    case RasterFormat::png: status = lib().vips_pngload(file, &image, "fail_on", VIPS_FAIL_ON_ERROR, nullptr); break;
    case RasterFormat::jpeg: status = lib().vips_jpegload(file, &image, "fail_on", VIPS_FAIL_ON_ERROR, nullptr); break;
    case RasterFormat::gif: status = lib().vips_gifload(file, &image, "fail_on", VIPS_FAIL_ON_ERROR, nullptr); break;
    case RasterFormat::webp: status = lib().vips_webpload(file, &image, "fail_on", VIPS_FAIL_ON_ERROR, nullptr); break;
    case RasterFormat::tiff: status = lib().vips_tiffload(file, &image, "fail_on", VIPS_FAIL_ON_ERROR, nullptr); break;
    case RasterFormat::bmp:
    case RasterFormat::ico: status = lib().vips_magickload(file, &image, "fail_on", VIPS_FAIL_ON_ERROR, nullptr); break;
    }
    if (status != 0 || !image) {
        unref(image);
        return tracer::fail(take_vips_error("the image header could not be read"));
    }
    return image;
}

// Below this many pixels an image is converted whole.
constexpr std::size_t kStripsFrom = std::size_t(1) << 20;

// The RGBA of an image decoded into memory, converted in strips on the
// worker threads, each by a pipeline of its own: every step of the
// conversion (colour space, format, bands) is a pixel's own, so the strips
// give the whole image's pixels, while a colour profile's transform costs
// more than the decode. Nothing where the image is small or not in memory.
std::optional<tracer::Result<tracer::RgbaRaster>> rgba_in_strips(VipsImage* image)
{
    const std::size_t width = std::size_t(lib().vips_image_get_width(image));
    const std::size_t height = std::size_t(lib().vips_image_get_height(image));
    const std::size_t threads = tracer::trace_thread_count();
    if (!image->data || width * height < kStripsFrom || threads < 2 || height < 2 * threads)
        return std::nullopt;
    tracer::RgbaRaster out;
    out.width = std::uint32_t(width);
    out.height = std::uint32_t(height);
    tracer::resize_fresh(out.data, width * height * 4, threads);
    std::atomic<bool> failed = false;
    std::mutex error_lock;
    std::string error;
    in_row_bands(height, width * 4, [&](std::size_t first, std::size_t last) {
        VipsImage* strip = nullptr;
        if (lib().vips_extract_area(image, &strip, 0, int(first), int(width), int(last - first), nullptr) != 0) {
            unref(strip);
            strip = nullptr;
        }
        auto converted = strip ? to_srgb8_with_alpha(strip) : tracer::Result<void>(tracer::fail("the image could not be processed"));
        std::size_t size = 0;
        void* mem = converted ? lib().vips_image_write_to_memory(strip, &size) : nullptr;
        if (mem && size == (last - first) * width * 4)
            std::memcpy(out.data.data() + first * width * 4, mem, size);
        else if (!failed.exchange(true)) {
            const std::lock_guard lock(error_lock);
            error = converted ? take_vips_error("the image could not be decoded") : converted.error().message;
        }
        lib().g_free(mem);
        unref(strip);
    });
    if (failed)
        return tracer::Result<tracer::RgbaRaster>(tracer::fail(error));
    return tracer::Result<tracer::RgbaRaster>(std::move(out));
}

// RGBA from any image the library holds; `image` stays the caller's.
tracer::Result<tracer::RgbaRaster> library_rgba(VipsImage* image)
{
    if (auto direct = rgba_from_memory(image))
        return std::move(*direct);
    if (auto strips = rgba_in_strips(image))
        return std::move(*strips);
    (lib().g_object_ref)(image);
    auto converted = to_srgb8_with_alpha(image);
    if (!converted) {
        unref(image);
        return tracer::fail(converted.error());
    }
    auto out = write_rgba(image);
    unref(image);
    return out;
}

// A large CMYK JPEG the library opened, its samples decoded in bands by the
// JPEG reader as the library's loader gives them, as the library's image in
// memory with the colour profile its conversion uses; nothing where the
// reader declines the file (the library then decodes it).
std::optional<VipsImage*> cmyk_in_bands(VipsImage* image, RasterFormat format)
{
    const char* file = lib().vips_image_get_filename(image);
    if (format != RasterFormat::jpeg || !file || lib().vips_image_get_interpretation(image) != VIPS_INTERPRETATION_CMYK ||
        lib().vips_image_get_bands(image) != 4 || lib().vips_image_get_format(image) != VIPS_FORMAT_UCHAR)
        return std::nullopt;
    const auto width = std::uint32_t(lib().vips_image_get_width(image)), height = std::uint32_t(lib().vips_image_get_height(image));
    auto samples = jpeg::read_cmyk(file, width, height);
    if (!samples)
        return std::nullopt;
    // The image holds the samples where they are, and frees them when it closes.
    auto held = std::make_unique<tracer::FreshBytes>(std::move(*samples));
    VipsImage* out = lib().vips_image_new_from_memory(held->data(), held->size(), int(width), int(height), 4,
                                                VIPS_FORMAT_UCHAR);
    if (!out) {
        lib().vips_error_clear();
        return std::nullopt;
    }
    lib().g_signal_connect_data(out, "postclose",
                                G_CALLBACK(+[](VipsImage*, tracer::FreshBytes* bytes) { delete bytes; }),
                                held.release(), nullptr, GConnectFlags(0));
    out->Type = VIPS_INTERPRETATION_CMYK;
    const void* profile = nullptr;
    std::size_t length = 0;
    if (lib().vips_image_get_typeof(image, VIPS_META_ICC_NAME) &&
        lib().vips_image_get_blob(image, VIPS_META_ICC_NAME, &profile, &length) == 0)
        lib().vips_image_set_blob_copy(out, VIPS_META_ICC_NAME, profile, length);
    return out;
}

// The decoded samples as the library's in-memory image, in the layout its
// PNG loader gives them.
VipsImage* library_copy(const png::Pixels& pixels, const png::Header& header)
{
    const bool wide = header.wide();
    const void* data = wide ? static_cast<const void*>(pixels.words.data()) : pixels.bytes.data();
    const std::size_t size = wide ? pixels.words.size() * 2 : pixels.bytes.size();
    VipsImage* image = lib().vips_image_new_from_memory_copy(data, size, int(header.width), int(header.height),
                                                       int(header.bands()), wide ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
    if (!image)
        return nullptr;
    const bool grey = header.bands() <= 2;
    image->Type = grey ? (wide ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                       : (wide ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
    return image;
}

} // namespace

RasterImage::RasterImage() = default;

tracer::Result<RasterImage> RasterImage::open(const std::filesystem::path& path)
{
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
    if (n < 0) {
        ::close(fd);
        return tracer::fail(std::strerror(read_error));
    }

    std::optional<RasterFormat> format = sniff_raster_signature(std::string_view(head, std::size_t(n)));
    std::optional<png::Header> own;
    if (format == RasterFormat::png)
        own = png::read_header(fd);
    ::close(fd);
    if (format == RasterFormat::jpeg)
        own = jpeg::read_header(path);
    if (own) {
        RasterImage out;
        out.own_ = std::make_unique<Own>(Own{path, *own, std::nullopt});
        out.format_ = *format;
        return out;
    }
    if (!format) {
        const std::string name = path.filename().native();
        const auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0) {
            // No extension to go by: the library's own word on the file.
            TRY(ensure_vips());
            if (!lib().vips_foreign_find_load(path.c_str()))
                return tracer::fail(take_vips_error("not a recognised image format"));
            lib().vips_error_clear();
            return tracer::fail("not a recognised image format");
        }
        format = raster_format_from_extension(std::string_view(name).substr(dot + 1));
        if (!format)
            return tracer::fail("not a recognised image format");
    }

    RasterImage out;
    out.image_ = TRY(load_header(*format, path.c_str()));
    out.format_ = *format;
    return out;
}

RasterImage::RasterImage(RasterImage&& other) noexcept
    : image_(std::exchange(other.image_, nullptr)), own_(std::move(other.own_)), format_(other.format_),
      flattening_(std::move(other.flattening_))
{
}

RasterImage& RasterImage::operator=(RasterImage&& other) noexcept
{
    if (this != &other) {
        unref(as_vips(image_));
        image_ = std::exchange(other.image_, nullptr);
        own_ = std::move(other.own_);
        format_ = other.format_;
        flattening_ = std::move(other.flattening_);
    }
    return *this;
}

RasterImage::~RasterImage() { unref(as_vips(image_)); }

std::uint32_t RasterImage::width() const
{
    return own_ ? own_->header.width : std::uint32_t(lib().vips_image_get_width(as_vips(image_)));
}

std::uint32_t RasterImage::height() const
{
    return own_ ? own_->header.height : std::uint32_t(lib().vips_image_get_height(as_vips(image_)));
}

bool RasterImage::has_alpha() const { return own_ ? own_->header.has_alpha() : lib().vips_image_hasalpha(as_vips(image_)); }

// A file this decoder declined: the library opens it again, and has its say.
tracer::Result<void> RasterImage::hand_to_library()
{
    VipsImage* image = TRY(load_header(format_, own_->path.c_str()));
    unref(as_vips(image_));
    image_ = image;
    own_.reset();
    return {};
}

tracer::Result<void> RasterImage::decode()
{
    if (own_) {
        if (own_->pixels)
            return {};
        // The flattening's fresh pages are taken in on another thread while
        // the pixels are read, most of which time one thread inflates; unless
        // the reader flattens the pixels itself.
        std::thread preparing;
        const std::size_t flat_bytes = std::size_t(3) * own_->header.width * own_->header.height;
        const bool flattened_beside = format_ == RasterFormat::png && png::flattens_beside(own_->header);
        if (has_alpha() && !flattened_beside && flat_bytes >= (std::size_t(3) << 20) && flattening_.rgb.empty()) {
            try {
                preparing = std::thread([this, flat_bytes] {
                    try {
                        tracer::resize_fresh(flattening_.rgb, flat_bytes, 1);
                    } catch (...) {
                        flattening_ = {}; // the analysis takes fresh memory then
                    }
                });
            } catch (...) {
                // No thread: the analysis takes fresh memory.
            }
        }
        try {
            own_->pixels = own_->read(format_, true);
        } catch (...) {
            if (preparing.joinable())
                preparing.join();
            throw;
        }
        if (preparing.joinable())
            preparing.join();
        if (own_->pixels)
            return {};
        TRY(hand_to_library());
    }
    VipsImage* image = as_vips(image_);
    if (auto cmyk = cmyk_in_bands(image, format_)) {
        unref(image);
        image_ = *cmyk;
        return {};
    }
    // Copies the decoded pixels into memory, so a broken file fails here.
    TRY(step(image, [](VipsImage* in, VipsImage** out) {
        *out = lib().vips_image_copy_memory(in);
        return *out ? 0 : -1;
    }));
    image_ = image;
    return {};
}

tracer::Result<void> RasterImage::resize_to(std::uint32_t width, std::uint32_t height, ResizeKernel kernel)
{
    if (own_) {
        if (width == own_->header.width && height == own_->header.height)
            return {};
        TRY(decode());
    }
    if (own_) { // resampled by the library, in the samples' own depth
        TRY(ensure_vips());
        VipsImage* copy = library_copy(*own_->pixels, own_->header);
        if (!copy)
            return tracer::fail(take_vips_error("the image could not be resized"));
        unref(as_vips(image_));
        image_ = copy;
        own_.reset();
        flattening_ = {}; // of the size before
    }
    VipsImage* image = as_vips(image_);
    auto r = resize_exact(image, width, height, kernel);
    image_ = image;
    return r;
}

tracer::Result<tracer::RgbaRaster> RasterImage::to_rgba() const
{
    if (own_) {
        if (own_->pixels)
            return png::to_rgba(*own_->pixels, own_->header);
        if (auto pixels = own_->read(format_, false))
            return png::to_rgba(std::move(*pixels), own_->header);
        VipsImage* image = TRY(load_header(format_, own_->path.c_str()));
        auto out = library_rgba(image);
        unref(image);
        return out;
    }
    return library_rgba(as_vips(image_));
}

tracer::Result<tracer::RgbaRaster> RasterImage::take_rgba(tracer::RgbRaster* rgb)
{
    if (own_ && own_->pixels) {
        const png::Header& header = own_->header;
        png::Pixels& pixels = *own_->pixels;
        const bool opaque_colour = !header.wide() && header.bands() == 3;
        tracer::RgbaRaster out;
        if ((header.wide() || header.bands() != 4) && pixels.rgba.size() == std::size_t(4) * header.width * header.height)
            out = tracer::RgbaRaster{header.width, header.height, std::move(pixels.rgba)};
        else
            out = opaque_colour ? png::to_rgba(std::as_const(pixels), header) : png::to_rgba(std::move(pixels), header);
        if (!pixels.flattening.rgb.empty())
            flattening_ = std::move(pixels.flattening);
        if (rgb && opaque_colour) {
            rgb->width = header.width;
            rgb->height = header.height;
            rgb->data = std::move(pixels.bytes);
        }
        // What is left is a wide image's samples (128 MB at 16 MP), whose
        // unmapping would hold up the trace by a millisecond: let go elsewhere.
        if (pixels.words.size() * 2 + pixels.bytes.size() >= kReleasedApartFrom)
            release_later(std::make_shared<const png::Pixels>(std::move(pixels)));
        own_->pixels.reset();
        return out;
    }
    return to_rgba();
}

tracer::Result<tracer::RgbaRaster> resize_rgba(const tracer::RgbaRaster& rgba, std::uint32_t width,
                                               std::uint32_t height, ResizeKernel kernel)
{
    TRY(ensure_vips());
    if (rgba.width == 0 || rgba.height == 0 || width == 0 || height == 0)
        return tracer::fail("the image has no pixels");
    VipsImage* image = lib().vips_image_new_from_memory(rgba.data.data(), rgba.data.size(), int(rgba.width),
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
