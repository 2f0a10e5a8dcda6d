// The raster decoder's own PNG reader. Starting the image library costs more
// than decoding most images, so every standard PNG (grey, grey and alpha,
// palette, RGB, RGBA; 1 to 16 bits; interlaced or not; transparency by colour)
// is read here, giving the samples the library gives. It only answers yes or
// no: a file it does not take whole goes to the library, which has its own
// word on what is wrong with it.
#pragma once

#include "tracer/alpha.h"
#include "tracer/raster.h"
#include "tracer/segment.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace kl {

// Runs body(first, last) over bands of `rows` rows on the trace worker count
// of threads; small images stay on the calling thread.
template <class Body>
void in_row_bands(std::size_t rows, std::size_t row_bytes, Body body)
{
    constexpr std::size_t kMinBandBytes = 1 << 20;
    const std::size_t wanted = std::min<std::size_t>(tracer::trace_thread_count(), rows * row_bytes / kMinBandBytes);
    const std::size_t bands = std::clamp<std::size_t>(wanted, 1, std::max<std::size_t>(rows, 1));
    // Joined however the caller's own band ends, a throw included.
    std::vector<std::jthread> workers;
    for (std::size_t b = 1; b < bands; ++b) {
        try {
            workers.emplace_back(body, rows * b / bands, rows * (b + 1) / bands);
        } catch (...) {
            body(rows * b / bands, rows * (b + 1) / bands);
        }
    }
    body(0, rows / bands);
    for (std::jthread& t : workers)
        t.join();
}

namespace png {

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t depth = 0;  // bits per sample
    std::uint8_t colour = 0; // the header's colour type: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
    bool interlaced = false;
    bool transparency = false; // a transparent colour (tRNS) ahead of the image data

    // Samples per decoded pixel: a palette becomes RGB, a transparent colour adds alpha.
    unsigned bands() const;
    bool has_alpha() const { return bands() == 2 || bands() == 4; }
    // Decoded samples are 16-bit only when the file's are.
    bool wide() const { return depth == 16; }
};

// The header of the PNG open at `fd` (its signature already seen), if it is
// one this reader takes.
std::optional<Header> read_header(int fd);

// Decoded samples, `bands()` per pixel, rows without padding: bytes for 8 bits
// and less (low depths scaled to 0..255), host-order words for 16.
struct Pixels {
    tracer::FreshBytes bytes;
    tracer::FreshVector<std::uint16_t> words;
    // Written beside the samples while each row is still in cache, when asked
    // for: the pixels as RGBA where the samples are not it (an 8-bit RGB
    // image's among them), and the flattening of every image that needs one
    // (all but opaque 8-bit colour). Empty when not made.
    tracer::FreshBytes rgba;
    tracer::Flattening flattening;
};

// Whether read_pixels flattens the pixels beside when asked.
bool flattens_beside(const Header& header);

// Every pixel of the PNG at `path`, whose header read as `header`; nothing
// when the file is not what it said or anything in it is off. `beside` asks
// for the forms the opening needs next (Pixels::rgba, Pixels::flattening).
std::optional<Pixels> read_pixels(const std::filesystem::path& path, const Header& header, bool beside = false);

// `work` on a thread of its own, joined when the returned thread ends; where
// no thread can be had, it runs here before the return.
template <class Work>
std::jthread run_beside(const Work& work)
{
    try {
        return std::jthread(work);
    } catch (...) {
        work();
        return {};
    }
}

// `count` 8-bit RGB pixels at `in` as opaque RGBA at `out`; no byte past the
// last pixel is read.
void rgb_to_rgba(const std::uint8_t* in, std::uint8_t* out, std::size_t count);

// The decoded samples as 8-bit RGBA, as the library converts them: grey
// repeated in R, G and B, 16-bit samples cut to their high byte.
tracer::RgbaRaster to_rgba(const Pixels& pixels, const Header& header);
// The same, 8-bit RGBA samples moved instead of copied.
tracer::RgbaRaster to_rgba(Pixels&& pixels, const Header& header);

} // namespace png
} // namespace kl
