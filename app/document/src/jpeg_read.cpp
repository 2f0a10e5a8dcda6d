// The whole file is read into memory and decoded with the JPEG library's
// defaults (accurate integer transform, smooth upsampling), as the image
// library's JPEG loader does. The JPEG library reports failures by a jump out
// of the decode; nothing in that frame needs destroying.
#include "jpeg_read.h"

#include <cstdio> // jpeglib.h needs FILE

#include <jpeglib.h>

#include "tracer/fresh_pages.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <fcntl.h>
#include <sys/stat.h>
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

// Reads the header into `header` and, when `samples` is given, every row
// into it. False on any error or warning, or a layout other than grey or
// colour.
bool decode(const std::vector<std::uint8_t>& bytes, png::Header& header, std::vector<std::uint8_t>* samples)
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
        tracer::resize_fresh(*samples, stride * info.output_height, tracer::trace_thread_count());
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

std::optional<png::Pixels> read_pixels(const std::filesystem::path& path, const png::Header& header)
{
    const auto bytes = read_file(path);
    png::Header expected = header;
    png::Pixels out;
    if (!bytes || !decode(*bytes, expected, &out.bytes))
        return std::nullopt;
    return out;
}

} // namespace kl::jpeg
