// The whole file is read into memory and decoded with the JPEG library's
// defaults (accurate integer transform, smooth upsampling), as the image
// library's JPEG loader does. The JPEG library reports failures by a jump out
// of the decode; nothing in that frame needs destroying.
#include "jpeg_read.h"

#include <cstdio> // jpeglib.h needs FILE

#include <jpeglib.h>

#include "tracer/fresh_pages.h"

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

struct Reports {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool warned;
};

[[noreturn]] void on_error(j_common_ptr info) { std::longjmp(reinterpret_cast<Reports*>(info->err)->jump, 1); }

void on_message(j_common_ptr info, int level)
{
    if (level < 0)
        reinterpret_cast<Reports*>(info->err)->warned = true;
}

void say_nothing(j_common_ptr) {}

std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
    if (ok) {
        bytes.resize(std::size_t(info.st_size));
        for (std::size_t done = 0; ok && done < bytes.size();) {
            const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            done += ok ? std::size_t(n) : 0;
        }
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return bytes;
}

// What the decode does beside reading the rows: `ready()` returns once the
// samples' buffer is sized, and `rows_done` counts the rows read so far.
struct Rows {
    std::function<void()> ready;
    std::atomic<std::size_t>* rows_done = nullptr;
};

// Reads the header into `header` and, when `samples` is given, every row
// into it. False on any error or warning, or a layout other than grey or
// colour.
bool decode(const std::vector<std::uint8_t>& bytes, png::Header& header, tracer::FreshBytes* samples,
            const Rows& rows_out = {})
{
    jpeg_decompress_struct info;
    Reports reports;
    info.err = jpeg_std_error(&reports.base);
    reports.base.error_exit = on_error;
    reports.base.emit_message = on_message;
    reports.base.output_message = say_nothing;
    reports.warned = false;
    if (setjmp(reports.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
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
    if (samples && (read.width != header.width || read.height != header.height || read.colour != header.colour)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    header = read;
    if (samples) {
        jpeg_start_decompress(&info);
        const std::size_t stride = std::size_t(info.output_width) * unsigned(info.output_components);
        if (info.output_width != header.width || info.output_height != header.height ||
            unsigned(info.output_components) != header.bands()) {
            jpeg_destroy_decompress(&info);
            return false;
        }
        if (rows_out.ready)
            rows_out.ready();
        else
            tracer::resize_fresh(*samples, stride * info.output_height, tracer::trace_thread_count());
        if (samples->size() != stride * info.output_height) {
            jpeg_destroy_decompress(&info);
            return false;
        }
        while (info.output_scanline < info.output_height) {
            JSAMPROW rows[16];
            const JDIMENSION first = info.output_scanline;
            const JDIMENSION count = std::min<JDIMENSION>(16, info.output_height - first);
            for (JDIMENSION r = 0; r < count; ++r)
                rows[r] = samples->data() + (first + r) * stride;
            if (jpeg_read_scanlines(&info, rows, count) == 0) {
                jpeg_destroy_decompress(&info);
                return false;
            }
            if (rows_out.rows_done) {
                rows_out.rows_done->store(info.output_scanline, std::memory_order_release);
                rows_out.rows_done->notify_one();
            }
        }
        jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    return !reports.warned;
}

} // namespace

std::optional<png::Header> read_header(const std::filesystem::path& path)
{
    const auto bytes = read_file(path);
    png::Header header;
    if (!bytes || !decode(*bytes, header, nullptr))
        return std::nullopt;
    return header;
}

std::optional<png::Pixels> read_pixels(const std::filesystem::path& path, const png::Header& header, bool beside)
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
    const bool with_rgba = beside && bands == 3 && width * height * 4 >= (std::size_t(1) << 20);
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
        try {
            tracer::resize_fresh(out.rgba, width * height * 4, tracer::trace_thread_count());
        } catch (const std::bad_alloc&) {
            out.rgba = {}; // made from the samples later
            return;
        }
        for (std::size_t converted = 0; converted < height;) {
            rows_done.wait(converted, std::memory_order_acquire);
            const std::size_t done = rows_done.load(std::memory_order_acquire);
            if (done == kAbandoned)
                return;
            png::rgb_to_rgba(out.bytes.data() + converted * width * 3, out.rgba.data() + converted * width * 4,
                             (done - converted) * width);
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
    };
    const auto bytes = read_file(path);
    png::Header expected = header;
    const Rows rows_out{[&] {
                            sized.wait(false, std::memory_order_acquire);
                            if (with_rgba && !out.bytes.empty()) {
                                try {
                                    converting = std::jthread(convert);
                                } catch (...) {
                                    // the RGBA is made from the samples later
                                }
                            }
                        },
                        &rows_done};
    if (!bytes || !decode(*bytes, expected, &out.bytes, rows_out)) {
        abandon();
        return std::nullopt;
    }
    if (converting.joinable())
        converting.join();
    if (out.rgba.size() != width * height * 4)
        out.rgba = {};
    return out;
}

} // namespace kl::jpeg
