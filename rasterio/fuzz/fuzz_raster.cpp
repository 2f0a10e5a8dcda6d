// Runs generated and mutated image files of every supported format (PNG, JPEG,
// GIF, WebP, TIFF, BMP, ICO) through the raster decoder as the opening uses it:
// recognise and read the header, decode, resample and convert to RGBA, under
// AddressSanitizer and UBSan. The seeds are small images of each format made by
// the image library itself, in grey, colour and with alpha; they are truncated,
// bit-flipped and spliced. Any crash or sanitizer report is a bug; an error
// sentence is an expected result. Half the PNG mutants get their chunk checks
// recomputed, so that the decoder's own PNG reader sees what they hold.
#include "rasterio/raster_decode.h"
#include "../src/inflate.h"

#include "fuzz_support.h"

#include <libdeflate.h>
#include <vips/vips.h>
#include <zlib.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

// The BMP and ICO loader's image library loses its read record on some broken
// files inside its own ReadImage (no frame of ours holds it): not a leak of the
// decoder.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libMagickCore\n";
}

namespace {

// One small image saved in each format the library can write here.
std::vector<std::pair<std::string, std::string>> seed_files()
{
    std::vector<std::pair<std::string, std::string>> out;
    std::vector<unsigned char> pixels(6 * 5 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 37);
    for (int bands : {1, 3, 4}) {
        VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), std::size_t(6) * 5 * bands, 6, 5, bands,
                                                           VIPS_FORMAT_UCHAR);
        if (!image)
            continue;
        for (const char* suffix : {".png", ".jpg", ".gif", ".webp", ".tif", ".png[interlace]", ".png[palette]"}) {
            void* buffer = nullptr;
            std::size_t length = 0;
            if (vips_image_write_to_buffer(image, suffix, &buffer, &length, nullptr) == 0 && buffer) {
                out.emplace_back(suffix, std::string(static_cast<const char*>(buffer), length));
                g_free(buffer);
            }
            vips_error_clear();
        }
        g_object_unref(image);
    }
    // A PNG large enough to be inflated and unfiltered at once, and a JPEG
    // large enough to be decoded in bands on several threads.
    const auto large = [&](int wide, int high, int bands, const char* suffix, auto&& value) {
        std::vector<unsigned char> samples(std::size_t(wide) * high * bands);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<unsigned char>(value(i));
        VipsImage* image = vips_image_new_from_memory_copy(samples.data(), samples.size(), wide, high, bands,
                                                           VIPS_FORMAT_UCHAR);
        if (image && bands == 4 && std::string_view(suffix).starts_with(".jpg"))
            image->Type = VIPS_INTERPRETATION_CMYK;
        void* buffer = nullptr;
        std::size_t length = 0;
        if (image && vips_image_write_to_buffer(image, suffix, &buffer, &length, nullptr) == 0 && buffer) {
            out.emplace_back(suffix, std::string(static_cast<const char*>(buffer), length));
            g_free(buffer);
        }
        vips_error_clear();
        if (image)
            g_object_unref(image);
    };
    large(700, 400, 4, ".png", [](std::size_t i) { return i % 2800 / 11 + i / 2800 / 3; });
    large(1200, 1000, 3, ".jpg", [](std::size_t i) { return i % 3600 / 13 + i / 3600 / 5 + (i % 3) * 70; });
    // With restart markers, whose bands start at them; and grey.
    large(1200, 1000, 3, ".jpg[restart_interval=25]", [](std::size_t i) { return i % 3600 / 7 + (i % 3) * 50; });
    large(1800, 1800, 1, ".jpg", [](std::size_t i) { return i % 1800 / 9 + i / 1800 / 9; });
    // Progressive, whose scans are decoded side by side.
    large(1200, 1000, 3, ".jpg[interlace,subsample_mode=off]",
          [](std::size_t i) { return i % 3600 / 11 + i / 3600 / 7 + (i % 3) * 60; });
    large(1200, 1000, 3, ".jpg[interlace]", [](std::size_t i) { return i % 3600 / 5 + (i % 3) * 40; });
    // Flat artwork, nearly every block holding nothing but its DC; and grey.
    large(1200, 1000, 3, ".jpg[interlace,subsample_mode=off]",
          [](std::size_t i) { return (i % 3600 / 900 + i / 3600 / 250) % 2 * 150 + (i % 3) * 30; });
    large(1800, 1800, 1, ".jpg[interlace]", [](std::size_t i) { return i % 1800 / 300 * 40 + i / 1800 / 450 * 20; });
    large(1000, 900, 4, ".jpg", [](std::size_t i) { return i % 4000 / 17 + (i % 4) * 40; }); // CMYK
    // A 2 x 2 BMP and an ICO directory around a PNG, written by hand.
    const std::string bmp("BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x02\0\0\0\x02\0\0\0\x01\0\x18\0\0\0\0\0\x10\0\0\0"
                          "\x13\x0b\0\0\x13\x0b\0\0\0\0\0\0\0\0\0\0\xff\0\0\0\xff\0\0\0\0\0\0\xff\xff\xff\xff\0\0\0",
                          70);
    out.emplace_back(".bmp", bmp);
    if (!out.empty() && out.front().first == ".png") {
        const std::string& png = out.front().second;
        std::string ico("\0\0\x01\0\x01\0\x06\x05\0\0\x01\0\x20\0", 14);
        const auto size = static_cast<std::uint32_t>(png.size());
        for (int i = 0; i < 4; ++i)
            ico.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
        ico += std::string("\x16\0\0\0", 4) + png;
        out.emplace_back(".ico", ico);
    }
    return out;
}

// Recomputes every chunk's check of a PNG, so that mutated chunk contents
// reach the decoder's own reader instead of being turned away at the check.
void recheck_png_chunks(std::string& bytes)
{
    if (bytes.size() < 8 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) != 0)
        return;
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(bytes[at])) << 24 | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16 |
               std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint8_t(bytes[at + 3]);
    };
    for (std::size_t pos = 8; pos + 12 <= bytes.size();) {
        const std::uint32_t length = be32(pos);
        if (length > bytes.size() - pos - 12)
            return;
        const auto crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + pos + 4), length + 4));
        for (int k = 0; k < 4; ++k)
            bytes[pos + 8 + length + k] = char(crc >> (24 - 8 * k));
        pos += 12 + std::size_t(length);
    }
}

// The PNG reader's own inflater on a mutated zlib stream: whatever it takes,
// the other inflater must take too, with the same bytes; inflated in pieces
// on several threads, it must answer as on one.
// A JPEG the decoder read must have the pixels the library gives it, whether
// the decoder's own reader took it whole or in bands.
void same_as_the_library(const std::string& bytes, const tracer::RgbaRaster& got)
{
    VipsImage* image = nullptr;
    if (vips_jpegload_buffer(const_cast<char*>(bytes.data()), bytes.size(), &image, nullptr) != 0 || !image) {
        vips_error_clear();
        return;
    }
    std::size_t length = 0;
    void* pixels = vips_image_write_to_memory(image, &length);
    const int bands = vips_image_get_bands(image);
    const std::size_t width = std::size_t(vips_image_get_width(image)), height = std::size_t(vips_image_get_height(image));
    g_object_unref(image);
    vips_error_clear();
    if (!pixels)
        return;
    if (bands != 1 && bands != 3) { // CMYK: the decoder's own reader declines it
        g_free(pixels);
        return;
    }
    const auto* p = static_cast<const unsigned char*>(pixels);
    bool same = got.width == width && got.height == height &&
                length == width * height * std::size_t(bands);
    for (std::size_t i = 0; same && i < width * height; ++i)
        for (int k = 0; k < 3; ++k)
            same = same && got.data[4 * i + std::size_t(k)] == p[i * std::size_t(bands) + std::size_t(bands == 3 ? k : 0)];
    g_free(pixels);
    if (!same)
        kl_fuzz::fail("a JPEG decoded to other pixels than the library's");
}

void inflate_both_ways(const std::string& stream, std::size_t size)
{
    const auto* in = reinterpret_cast<const std::uint8_t*>(stream.data());
    std::vector<std::uint8_t> ours(size + kl::inflate::kOutputSlack), theirs(size),
        pieces(size + kl::inflate::kOutputSlack);
    std::uint32_t stated = 0, stated_in_pieces = 0;
    const bool whole = kl::inflate::zlib_stream(in, stream.size(), ours.data(), size, stated);
    const bool parted = kl::inflate::zlib_stream_parallel(in, stream.size(), pieces.data(), size, stated_in_pieces,
                                                          nullptr, 4, 4096);
    if (parted != whole ||
        (whole && (stated != stated_in_pieces || !std::equal(ours.begin(), ours.begin() + std::ptrdiff_t(size),
                                                             pieces.begin()))))
        kl_fuzz::fail("the inflater in pieces answered otherwise than on one thread");
    if (!whole)
        return;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::size_t got = 0;
    const auto result = stream.size() >= 2 ? libdeflate_deflate_decompress(d, in + 2, stream.size() - 2, theirs.data(),
                                                                            size, &got)
                                           : LIBDEFLATE_BAD_DATA;
    libdeflate_free_decompressor(d);
    if (result != LIBDEFLATE_SUCCESS || got != size || !std::equal(theirs.begin(), theirs.end(), ours.begin()))
        kl_fuzz::fail("the own inflater took a stream the other refuses, or made other bytes of it");
}

} // namespace

int main(int argc, char** argv)
{
    kl_fuzz::Arguments args = kl_fuzz::parse_arguments(argc, argv);
    kl_fuzz::keep_failing_inputs("fuzz_raster", args.seed);
    if (vips_init("fuzz_raster") != 0)
        return 2;
    std::mt19937_64 rng(args.seed);
    const auto seeds = seed_files();
    std::vector<std::string> corpus = args.corpus;
    for (const auto& [suffix, bytes] : seeds)
        corpus.push_back(bytes);
    const char* folder_text = std::getenv("TMPDIR");
    std::string pattern = std::string(folder_text && *folder_text ? folder_text : "/tmp") + "/kl-fuzz-raster-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return 2;
    const std::filesystem::path folder = pattern;
    static const char* const kExtensions[] = {"png", "jpg", "gif", "webp", "tif", "bmp", "ico", "dat", ""};

    const auto end = kl_fuzz::deadline_after(args.seconds);
    unsigned long long runs = 0, opened = 0;
    // Deflated data of every kind of block, for the inflater alone.
    std::vector<std::pair<std::string, std::size_t>> streams;
    {
        std::string data;
        for (int i = 0; i < 30000; ++i)
            data.push_back(char(i % 7 == 0 ? rng() : i / 300 % 5 * 40 + i % 3));
        for (const int level : {0, 1, 9}) {
            for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_RLE}) {
                z_stream z{};
                if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy) != Z_OK)
                    continue;
                std::string out(deflateBound(&z, uLong(data.size())), '\0');
                z.next_in = reinterpret_cast<Bytef*>(data.data());
                z.avail_in = uInt(data.size());
                z.next_out = reinterpret_cast<Bytef*>(out.data());
                z.avail_out = uInt(out.size());
                if (deflate(&z, Z_FINISH) == Z_STREAM_END)
                    streams.emplace_back(out.substr(0, z.total_out), data.size());
                deflateEnd(&z);
            }
        }
    }
    while (std::chrono::steady_clock::now() < end) {
        if (!streams.empty() && rng() % 4 == 0) {
            const auto& [stream, size] = streams[rng() % streams.size()];
            std::string damaged = stream;
            for (int i = 0, n = int(rng() % 3) + 1; i < n; ++i)
                damaged = kl_fuzz::mutate(rng, std::move(damaged), {});
            kl_fuzz::running(damaged);
            inflate_both_ways(damaged, rng() % 8 ? size : size + rng() % 64 - 32);
            ++runs;
            continue;
        }
        std::string bytes = corpus[rng() % corpus.size()];
        for (int i = 0, n = int(rng() % 3) + 1; i < n; ++i)
            bytes = kl_fuzz::mutate(rng, std::move(bytes), corpus);
        if (rng() % 2)
            recheck_png_chunks(bytes);
        kl_fuzz::running(bytes);
        const std::string extension = kExtensions[rng() % std::size(kExtensions)];
        const auto path = folder / (extension.empty() ? std::string("image") : "image." + extension);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        auto image = kl::RasterImage::open(path);
        if (image) {
            ++opened;
            // The opening's own size limit comes before any pixel is decoded.
            const std::uint64_t pixels = std::uint64_t(image->width()) * image->height();
            if (pixels <= 4'000'000 && image->decode()) {
                if (bytes.size() > 2 && bytes.compare(0, 2, "\xff\xd8", 2) == 0)
                    if (const auto rgba = image->to_rgba())
                        same_as_the_library(bytes, *rgba);
                if (rng() % 2)
                    (void)image->resize_to(std::max(1u, image->width() / 2), image->height() + 1,
                                           rng() % 2 ? kl::ResizeKernel::lanczos3 : kl::ResizeKernel::linear);
                if (auto rgba = image->to_rgba(); rgba && corpus.size() < 400)
                    corpus.push_back(bytes);
            }
        } else if (image.error().message.empty()) {
            kl_fuzz::fail("an image failed without a sentence");
        }
        ++runs;
    }
    kl_fuzz::finished();
    std::filesystem::remove_all(folder);
    std::printf("%llu files, %llu opened\n", runs, opened);
    // The library's worker threads are ended and their state freed here, not
    // while the process exits, where the leak check can meet a thread half gone.
    vips_shutdown();
    return 0;
}
