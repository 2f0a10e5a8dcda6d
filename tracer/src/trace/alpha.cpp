// Alpha analysis: whether transparency needs a matte, the matte choice and the
// flattening, in bands of pixels on worker threads.
#include "tracer/alpha.h"

#include "segment/parallel.h"
#include "tracer/fresh_pages.h"
#include "tracer/segment.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <vector>

namespace tracer {
namespace {

constexpr std::uint8_t kOpaqueFrom = 128;
constexpr std::size_t kMatteSamples = 200'000;

// Candidates in table order; the order decides ties (the later one wins).
constexpr std::array<RgbColour, 8> kMatteCandidates{{
    {255, 0, 255}, // magenta
    {0, 255, 0},   // green
    {0, 255, 255}, // cyan
    {255, 255, 0}, // yellow
    {0, 0, 255},   // blue
    {255, 0, 0},   // red
    {0, 0, 0},     // black
    {128, 0, 128}, // purple
}};

struct Pixels {
    const std::uint8_t* data;
    std::size_t width;
    std::size_t height;
};

// Bands of at least this many pixels go to the workers.
constexpr std::size_t kMinBand = 1 << 18;

std::size_t band_count(std::size_t pixels, std::uint64_t threads)
{
    return std::size_t(std::clamp<std::uint64_t>(std::min<std::uint64_t>(threads, pixels / kMinBand), 1, 64));
}

struct Coverage {
    std::size_t transparent = 0;
    std::size_t opaque = 0;
};

Coverage coverage(const Pixels& px, std::uint64_t threads)
{
    const std::size_t n = px.width * px.height;
    const std::size_t bands = band_count(n, threads);
    std::vector<Coverage> parts(bands);
    run_parts(bands, threads, [&](std::size_t band) {
        std::size_t clear = 0;
        for (std::size_t p = n * band / bands, last = n * (band + 1) / bands; p < last; ++p)
            clear += px.data[4 * p + 3] < kOpaqueFrom;
        parts[band] = {clear, n * (band + 1) / bands - n * band / bands - clear};
    });
    Coverage all;
    for (const Coverage& c : parts) {
        all.transparent += c.transparent;
        all.opaque += c.opaque;
    }
    return all;
}

// The candidate whose nearest sampled colour is farthest away.
RgbColour choose_matte(const Pixels& px)
{
    const std::size_t n = px.width * px.height;
    const std::size_t step = std::max<std::size_t>(n / kMatteSamples, 1);
    std::array<std::uint32_t, kMatteCandidates.size()> nearest;
    nearest.fill(std::numeric_limits<std::uint32_t>::max());
    for (std::size_t p = 0; p < n; p += step) {
        const std::uint8_t* c = px.data + 4 * p;
        for (std::size_t k = 0; k < kMatteCandidates.size(); ++k) {
            const int dr = int(c[0]) - kMatteCandidates[k].red;
            const int dg = int(c[1]) - kMatteCandidates[k].green;
            const int db = int(c[2]) - kMatteCandidates[k].blue;
            nearest[k] = std::min(nearest[k], std::uint32_t(dr * dr + dg * dg + db * db));
        }
    }
    std::size_t best = 0;
    for (std::size_t k = 1; k < nearest.size(); ++k) {
        if (nearest[k] >= nearest[best])
            best = k;
    }
    return kMatteCandidates[best];
}

} // namespace

AlphaAnalysis analyse_alpha(const RgbaRaster& image)
{
    const std::size_t n = image.pixel_count();
    if (image.data.size() < 4 * n)
        std::abort(); // a decoded RGBA raster always holds its pixels
    const Pixels px{image.data.data(), image.width, image.height};
    const std::uint64_t threads = trace_thread_count();

    // Any transparency beside opaque artwork takes a matte, which the trace then
    // leaves out: flattened to white it would be traced as a white shape that
    // covers the page, and white artwork beside it would merge with it.
    AlphaAnalysis out;
    const Coverage cover = coverage(px, threads);
    out.matte = cover.transparent > 0 && cover.opaque > 0;
    if (out.matte)
        out.matte_colour = choose_matte(px);

    out.image.width = image.width;
    out.image.height = image.height;
    resize_fresh(out.image.data, 3 * n, threads);
    const std::size_t bands = band_count(n, threads);
    run_parts(bands, threads, [&](std::size_t band) {
        for (std::size_t p = n * band / bands, last = n * (band + 1) / bands; p < last; ++p) {
            const std::uint8_t* in = image.data.data() + 4 * p;
            std::uint8_t* o = out.image.data.data() + 3 * p;
            const unsigned a = in[3];
            if (a == 255) {
                o[0] = in[0];
                o[1] = in[1];
                o[2] = in[2];
            } else if (out.matte && a < kOpaqueFrom) {
                o[0] = out.matte_colour.red;
                o[1] = out.matte_colour.green;
                o[2] = out.matte_colour.blue;
            } else {
                for (int c = 0; c < 3; ++c)
                    o[c] = std::uint8_t((in[c] * a + 255 * (255 - a)) / 255);
            }
        }
    });
    return out;
}

} // namespace tracer
