// The whole file is read into memory and decoded with the JPEG library's
// defaults (accurate integer transform, smooth upsampling), as the image
// library's JPEG loader does. The JPEG library reports failures by a jump out
// of the decode; nothing in that frame needs destroying.
#include "jpeg_read.h"

#include "jpeg_bands.h"
#include "jpeg_reports.h"

#include <cstdio> // jpeglib.h needs FILE

#include <jpeglib.h>

#include "tracer/fresh_pages.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <fcntl.h>
#include <functional>
#include <new>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kl::jpeg {
namespace {

// The library's reports for `info` go to `reports`.
void report_to(jpeg_decompress_struct& info, Reports& reports) { info.err = reporting_to(reports); }

// Reads [from, from + size) of the open file `fd` into `out`.
bool read_at(int fd, std::uint8_t* out, std::size_t from, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pread(fd, out + done, size - done, off_t(from + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// The file's bytes, or at most its first `most`. Its storage is not zeroed
// first, and a large file is read on several threads: copying it from the
// system's cache is a part of the decode worth sharing.
std::optional<tracer::FreshBytes> read_file(const std::filesystem::path& path,
                                            std::size_t most = ~std::size_t(0))
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    tracer::FreshBytes bytes;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
    if (ok) {
        try {
            bytes.resize(std::min(std::size_t(info.st_size), most));
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    constexpr std::size_t kPieceBytes = std::size_t(4) << 20;
    const std::size_t pieces = ok ? std::clamp<std::size_t>(bytes.size() / kPieceBytes, 1, 4) : 0;
    std::atomic<bool> read = true;
    {
        std::vector<std::jthread> readers;
        for (std::size_t p = 0; p < pieces; ++p) {
            const std::size_t from = bytes.size() * p / pieces, to = bytes.size() * (p + 1) / pieces;
            const auto piece = [&, from, to] {
                if (!read_at(fd, bytes.data() + from, from, to - from))
                    read = false;
            };
            if (p + 1 < pieces) {
                try {
                    readers.emplace_back(piece);
                    continue;
                } catch (...) {
                    // read here instead
                }
            }
            piece();
        }
    }
    ::close(fd);
    if (!ok || !read)
        return std::nullopt;
    return bytes;
}

// Where the decoded rows go: `ready()` runs once the header is read and
// returns false to stop; `row_at(y)` is where row y is written, and
// `done(y)` runs once rows up to y are.
struct Rows {
    std::function<bool()> ready;
    std::function<std::uint8_t*(std::size_t)> row_at;
    std::function<void(std::size_t)> done;
    bool finish = true; // false: the data goes on past the rows, and is not read
    std::function<void(jpeg_decompress_struct&)> prepare = nullptr; // see Band
};

// Whether the coded data of a scan holds fill bytes (a 0xFF after a 0xFF).
// The library reads them differently as its input comes in one piece or in
// several, so a file with them is left to the image library's own reading.
bool fill_bytes_in_scans(const std::uint8_t* data, std::size_t size)
{
    std::size_t at = 2; // after the start of the image
    while (at + 4 <= size) {
        if (data[at] != 0xFF)
            return false; // not a marker where one belongs: the decoders judge it
        while (at + 1 < size && data[at + 1] == 0xFF)
            ++at;
        if (at + 4 > size)
            return false;
        const unsigned marker = data[at + 1];
        if (marker == 0xD9)
            return false; // the end of the image
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;
            continue;
        }
        at += 2 + (unsigned(data[at + 2]) << 8 | data[at + 3]);
        if (marker != 0xDA)
            continue;
        // The coded data, up to the next marker that is not a restart.
        for (; at + 1 < size; ++at) {
            if (data[at] != 0xFF || data[at + 1] == 0x00 || (data[at + 1] >= 0xD0 && data[at + 1] <= 0xD7))
                continue;
            if (data[at + 1] == 0xFF)
                return true;
            break;
        }
    }
    return false;
}

// Reads the header of the JPEG in [data, data + size) into `header` and, when
// `rows` is given, every row to it; a header that does not agree with
// `header` then is a no. False on any error or warning, or a layout other
// than grey or colour.
bool decode(const std::uint8_t* data, std::size_t size, png::Header& header, const Rows* rows = nullptr)
{
    jpeg_decompress_struct info;
    Reports reports;
    report_to(info, reports);
    if (setjmp(reports.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE && info.num_components == 1;
    const bool colour = (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_RGB) &&
                        info.num_components == 3;
    if ((!grey && !colour) || info.image_width == 0 || info.image_height == 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    const png::Header read{info.image_width, info.image_height, 8, std::uint8_t(grey ? 0 : 2), false, false};
    if (rows && (read.width != header.width || read.height != header.height || read.colour != header.colour)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    header = read;
    if (rows && fill_bytes_in_scans(data, size)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    if (rows) {
        if (rows->prepare)
            rows->prepare(info);
        jpeg_start_decompress(&info);
        if (info.output_width != header.width || info.output_height != header.height ||
            unsigned(info.output_components) != header.bands() || !rows->ready()) {
            jpeg_destroy_decompress(&info);
            return false;
        }
        while (info.output_scanline < info.output_height) {
            JSAMPROW batch[16];
            const JDIMENSION first = info.output_scanline;
            const JDIMENSION count = std::min<JDIMENSION>(16, info.output_height - first);
            for (JDIMENSION r = 0; r < count; ++r)
                batch[r] = rows->row_at(first + r);
            if (jpeg_read_scanlines(&info, batch, count) == 0) {
                jpeg_destroy_decompress(&info);
                return false;
            }
            rows->done(info.output_scanline);
        }
        if (rows->finish)
            jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    return !reports.warned;
}

// Below this many samples a JPEG is decoded whole on one thread: the bands'
// extra rows and threads would cost more than they save.
constexpr std::size_t kBandsFrom = std::size_t(1) << 20;

#if defined(__x86_64__) || defined(__i386__)
// A grey image's RGBA and its colours, each sample three times, the same
// way; returns how many pixels it wrote.
__attribute__((target("ssse3"))) std::size_t grey_beside_by_sixteen(const std::uint8_t* grey, std::uint8_t* rgba,
                                                                   std::uint8_t* rgb, std::size_t count)
{
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
    const __m128i four[4] = {_mm_setr_epi8(0, 0, 0, -1, 1, 1, 1, -1, 2, 2, 2, -1, 3, 3, 3, -1),
                             _mm_setr_epi8(4, 4, 4, -1, 5, 5, 5, -1, 6, 6, 6, -1, 7, 7, 7, -1),
                             _mm_setr_epi8(8, 8, 8, -1, 9, 9, 9, -1, 10, 10, 10, -1, 11, 11, 11, -1),
                             _mm_setr_epi8(12, 12, 12, -1, 13, 13, 13, -1, 14, 14, 14, -1, 15, 15, 15, -1)};
    const __m128i three[3] = {_mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5),
                              _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10),
                              _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15)};
    std::size_t p = 0;
    for (; p + 16 <= count; p += 16, grey += 16, rgba += 64, rgb += 48) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(grey));
        for (int q = 0; q < 4; ++q)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba + 16 * q), _mm_or_si128(_mm_shuffle_epi8(v, four[q]), opaque));
        for (int q = 0; q < 3; ++q)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + 16 * q), _mm_shuffle_epi8(v, three[q]));
    }
    return p;
}
#endif

// The forms the opening takes next, of pixels [first, first + count) of
// `out.bytes`: a colour image's RGBA; a grey image's RGBA and the colours
// its analysis gives, each sample three times (`out.flattening.rgb`).
void write_beside(png::Pixels& out, std::size_t bands, std::size_t first, std::size_t count)
{
    if (bands == 3) {
        png::rgb_to_rgba(out.bytes.data() + first * 3, out.rgba.data() + first * 4, count);
        return;
    }
    const std::uint8_t* grey = out.bytes.data() + first;
    std::uint8_t* rgba = out.rgba.data() + first * 4;
    std::uint8_t* rgb = out.flattening.rgb.data() + first * 3;
    std::size_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("ssse3"))
        done = grey_beside_by_sixteen(grey, rgba, rgb, count);
#endif
    for (std::size_t i = done; i < count; ++i) {
        const std::uint8_t v = grey[i];
        rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = v;
        rgba[4 * i + 3] = 255;
        rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = v;
    }
}

// Makes room for what write_beside writes; false where there is none.
bool size_beside(png::Pixels& out, const png::Header& header)
{
    const std::size_t n = std::size_t(header.width) * header.height;
    try {
        tracer::resize_fresh(out.rgba, n * 4, tracer::trace_thread_count());
        if (header.bands() == 1)
            tracer::resize_fresh(out.flattening.rgb, n * 3, tracer::trace_thread_count());
    } catch (const std::bad_alloc&) {
        out.rgba = {};
        out.flattening = {};
        return false;
    }
    return true;
}

// What write_beside wrote, once every row is: a grey image's colours as the
// flattening of an opaque image.
void finish_beside(png::Pixels& out, const png::Header& header, bool written)
{
    const std::size_t n = std::size_t(header.width) * header.height;
    if (!written || out.rgba.size() != n * 4 || (header.bands() == 1 && out.flattening.rgb.size() != n * 3)) {
        out.rgba = {};
        out.flattening = {};
        return;
    }
    if (header.bands() == 1) {
        out.flattening.width = header.width;
        out.flattening.height = header.height;
    }
}

// Decodes `band` of the image `header` describes into `out.bytes` and,
// where `with_rgba`, the forms beside (write_beside), each batch of rows
// while still in cache.
bool decode_band(const Band& band, const png::Header& header, png::Pixels& out, bool with_rgba)
{
    const std::size_t width = header.width, stride = width * header.bands();
    std::vector<std::uint8_t> scratch(stride);
    std::size_t converted = 0;
    const Rows rows{[] { return true; },
                    [&](std::size_t y) {
                        return y >= band.skip && y - band.skip < band.rows
                                   ? out.bytes.data() + (band.first + y - band.skip) * stride
                                   : scratch.data();
                    },
                    [&](std::size_t y) {
                        const std::size_t done = std::min(y > band.skip ? y - band.skip : 0, band.rows);
                        if (with_rgba && done > converted)
                            write_beside(out, header.bands(), (band.first + converted) * width,
                                         (done - converted) * width);
                        converted = std::max(converted, done);
                    },
                    band.complete, band.prepare};
    png::Header expected = header;
    expected.height = std::uint32_t(band.height);
    return decode(band.stream.data(), band.stream.size(), expected, &rows) && converted == band.rows;
}

// The whole image on this thread (and its RGBA on another), from the file's
// `bytes` where they are already read.
std::optional<png::Pixels> read_whole(const std::filesystem::path& path, std::optional<tracer::FreshBytes> bytes,
                                      const png::Header& header, bool with_rgba)
{
    const std::size_t width = header.width, height = header.height, bands = header.bands();
    png::Pixels out;
    // The samples' buffer is made ready on another thread while the file is
    // read and the decode starts. A colour image's RGBA is written on another
    // one, each batch of rows soon after the decode gives it, while the rows
    // are still in cache; the rows not yet read are never looked at.
    constexpr std::size_t kAbandoned = ~std::size_t(0);
    std::atomic<std::size_t> rows_done = 0;
    std::atomic<bool> sized = false;
    const auto size_samples = [&] {
        try {
            tracer::resize_fresh(out.bytes, width * height * bands, tracer::trace_thread_count());
        } catch (const std::bad_alloc&) {
            out.bytes = {}; // the decode then declines the image
        }
        sized.store(true, std::memory_order_release);
        sized.notify_all();
    };
    const auto convert = [&] {
        if (!size_beside(out, header))
            return; // made from the samples later
        for (std::size_t converted = 0; converted < height;) {
            rows_done.wait(converted, std::memory_order_acquire);
            const std::size_t done = rows_done.load(std::memory_order_acquire);
            if (done == kAbandoned)
                return;
            write_beside(out, bands, converted * width, (done - converted) * width);
            converted = done;
        }
    };
    std::jthread sizing, converting;
    if (width * height * bands >= (std::size_t(1) << 20))
        sizing = png::run_beside(size_samples);
    else
        size_samples();
    const auto abandon = [&] {
        rows_done.store(kAbandoned, std::memory_order_release);
        rows_done.notify_all();
        if (converting.joinable())
            converting.join();
        out.rgba = {};
        out.flattening = {};
    };
    if (!bytes)
        bytes = read_file(path);
    png::Header expected = header;
    const Rows rows{[&] {
                        sized.wait(false, std::memory_order_acquire);
                        if (with_rgba && !out.bytes.empty()) {
                            try {
                                converting = std::jthread(convert);
                            } catch (...) {
                                // the RGBA is made from the samples later
                            }
                        }
                        return out.bytes.size() == width * height * bands;
                    },
                    [&](std::size_t y) { return out.bytes.data() + y * width * bands; },
                    [&](std::size_t y) {
                        rows_done.store(y, std::memory_order_release);
                        rows_done.notify_one();
                    }};
    if (!bytes || !decode(bytes->data(), bytes->size(), expected, &rows)) {
        abandon();
        return std::nullopt;
    }
    const bool converted = converting.joinable();
    if (converted)
        converting.join();
    finish_beside(out, header, converted);
    return out;
}

// Decodes a band of a four-component JPEG `width` samples wide as CMYK into
// `out`, which holds the whole image's, inverted where an Adobe marker says
// the file stores them so, as the image library's loader gives them.
bool decode_cmyk_band(const Band& band, std::size_t width, std::uint8_t* out)
{
    jpeg_decompress_struct info;
    Reports reports;
    report_to(info, reports);
    const std::size_t stride = width * 4;
    std::vector<std::uint8_t> scratch(stride);
    if (setjmp(reports.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, band.stream.data(), static_cast<unsigned long>(band.stream.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.num_components != 4 ||
        (info.jpeg_color_space != JCS_CMYK && info.jpeg_color_space != JCS_YCCK)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&info);
    if (info.output_width != width || info.output_height != band.height || info.output_components != 4) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool inverted = info.saw_Adobe_marker;
    while (info.output_scanline < info.output_height) {
        const std::size_t y = info.output_scanline;
        const bool kept = y >= band.skip && y - band.skip < band.rows;
        std::uint8_t* row = kept ? out + (band.first + y - band.skip) * stride : scratch.data();
        if (jpeg_read_scanlines(&info, &row, 1) != 1) {
            jpeg_destroy_decompress(&info);
            return false;
        }
        if (kept && inverted)
            for (std::size_t i = 0; i < stride; ++i)
                row[i] = std::uint8_t(255 - row[i]);
    }
    if (band.complete)
        jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return !reports.warned;
}

} // namespace

std::optional<tracer::FreshBytes> read_cmyk(const std::filesystem::path& path, std::uint32_t width,
                                            std::uint32_t height)
{
    const std::size_t size = std::size_t(4) * width * height;
    const std::size_t threads = tracer::trace_thread_count();
    if (size < kBandsFrom || threads < 2)
        return std::nullopt;
    auto bytes = read_file(path);
    if (!bytes || fill_bytes_in_scans(bytes->data(), bytes->size()))
        return std::nullopt;
    tracer::FreshBytes out;
    out.resize(size); // the rows' pages come in as each band writes its own
    const Banded banded = decode_in_bands(bytes->data(), bytes->size(), threads, [&](const Band& band) {
        return decode_cmyk_band(band, width, out.data());
    });
    if (banded != Banded::done)
        return std::nullopt;
    return out;
}

std::optional<png::Header> read_header(const std::filesystem::path& path)
{
    // The markers before the image data are nearly always in the file's
    // first bytes; where they are not, the whole file is read.
    constexpr std::size_t kHeadBytes = std::size_t(256) << 10;
    png::Header header;
    if (const auto head = read_file(path, kHeadBytes); head && decode(head->data(), head->size(), header))
        return header;
    const auto bytes = read_file(path);
    if (!bytes || bytes->size() <= kHeadBytes || !decode(bytes->data(), bytes->size(), header))
        return std::nullopt;
    return header;
}

std::optional<png::Pixels> read_pixels(const std::filesystem::path& path, const png::Header& header, bool beside)
{
    const std::size_t width = header.width, height = header.height, bands = header.bands();
    const bool with_rgba = beside && (bands == 3 || bands == 1) && width * height * 4 >= (std::size_t(1) << 20);
    const std::size_t threads = tracer::trace_thread_count();
    if (width * height * bands < kBandsFrom || threads < 2)
        return read_whole(path, std::nullopt, header, with_rgba);
    // A large image is decoded in bands where the file allows it, else whole.
    auto bytes = read_file(path);
    if (!bytes || fill_bytes_in_scans(bytes->data(), bytes->size()))
        return std::nullopt;
    {
        png::Pixels out;
        // The rows' pages come in as each band writes its own.
        out.bytes.resize(width * height * bands);
        if (with_rgba) {
            out.rgba.resize(width * height * 4);
            if (bands == 1)
                out.flattening.rgb.resize(width * height * 3);
        }
        const auto decode = [&](const Band& band) { return decode_band(band, header, out, with_rgba); };
        Banded banded = decode_in_bands(bytes->data(), bytes->size(), threads, decode);
        if (banded == Banded::declined)
            banded = decode_progressive_in_bands(bytes->data(), bytes->size(), threads, decode);
        if (banded == Banded::done) {
            finish_beside(out, header, with_rgba);
            return out;
        }
    }
    return read_whole(path, std::move(bytes), header, with_rgba);
}

} // namespace kl::jpeg
