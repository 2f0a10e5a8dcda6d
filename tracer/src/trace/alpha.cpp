// Alpha analysis: whether transparency needs a matte, the matte choice and the
// flattening, in bands of pixels on worker threads.
#include "tracer/alpha.h"

#include "segment/parallel.h"
#include "tracer/fresh_pages.h"
#include "tracer/segment.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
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

// The candidate whose nearest sampled colour is farthest away. On large
// images the samples lie far apart in memory, so they are taken in bands on
// the workers.
RgbColour choose_matte(const Pixels& px, std::uint64_t threads)
{
    // Distances stay below 3 * 255², so plain ints in arrays of the candidates'
    // channels, which the compiler can take several at a time.
    constexpr std::size_t kCount = kMatteCandidates.size();
    using Nearest = std::array<std::int32_t, kCount>;
    static constexpr auto channel = [](auto pick) {
        std::array<std::int32_t, kCount> out{};
        for (std::size_t k = 0; k < kCount; ++k)
            out[k] = pick(kMatteCandidates[k]);
        return out;
    };
    static constexpr auto reds = channel([](RgbColour c) { return c.red; });
    static constexpr auto greens = channel([](RgbColour c) { return c.green; });
    static constexpr auto blues = channel([](RgbColour c) { return c.blue; });
    const std::size_t n = px.width * px.height;
    const std::size_t step = std::max<std::size_t>(n / kMatteSamples, 1);
    const std::size_t samples = (n + step - 1) / step;
    // Small images on this thread; an empty one still has one band.
    const std::size_t bands = std::max<std::size_t>(std::min(band_count(n, threads), samples), 1);
    std::vector<Nearest> parts(bands);
    run_parts(bands, threads, [&](std::size_t band) {
        Nearest nearest;
        nearest.fill(std::numeric_limits<std::int32_t>::max());
        for (std::size_t s = samples * band / bands, last = samples * (band + 1) / bands; s < last; ++s) {
            const std::uint8_t* c = px.data + 4 * s * step;
            const std::int32_t r = c[0], g = c[1], b = c[2];
            for (std::size_t k = 0; k < kCount; ++k) {
                const std::int32_t dr = r - reds[k], dg = g - greens[k], db = b - blues[k];
                const std::int32_t d = dr * dr + dg * dg + db * db;
                nearest[k] = d < nearest[k] ? d : nearest[k];
            }
        }
        parts[band] = nearest;
    });
    Nearest nearest = parts[0];
    for (const Nearest& part : parts)
        for (std::size_t k = 0; k < kCount; ++k)
            nearest[k] = std::min(nearest[k], part[k]);
    std::size_t best = 0;
    for (std::size_t k = 1; k < kCount; ++k) {
        if (nearest[k] >= nearest[best])
            best = k;
    }
    return kMatteCandidates[best];
}

} // namespace

AlphaAnalysis analyse_alpha(const RgbaRaster& image, std::vector<std::uint8_t> storage)
{
    const std::size_t n = image.pixel_count();
    if (image.data.size() < 4 * n)
        std::abort(); // a decoded RGBA raster always holds its pixels
    const Pixels px{image.data.data(), image.width, image.height};
    const std::uint64_t threads = trace_thread_count();

    // Any transparency beside opaque artwork takes a matte, which the trace then
    // leaves out: flattened to white it would be traced as a white shape that
    // covers the page, and white artwork beside it would merge with it.
    // The flattening assumes a matte and counts the coverage on the way, in one
    // pass: the matte is chosen when the first transparent pixel needs it (an
    // opaque image never does), and only an image with no opaque pixel at all
    // is flattened again, to white.
    std::once_flag chosen;
    RgbColour matte;
    AlphaAnalysis out;
    out.image.width = image.width;
    out.image.height = image.height;
    if (storage.size() == 3 * n)
        out.image.data = std::move(storage);
    else
        resize_fresh(out.image.data, 3 * n, threads);
    const std::size_t bands = band_count(n, threads);
    std::vector<Coverage> parts(bands);
    const auto flatten = [&](bool with_matte) {
        run_parts(bands, threads, [&](std::size_t band) {
            const std::size_t first = n * band / bands, last = n * (band + 1) / bands;
            std::size_t clear = 0;
            bool have_matte = false;
            RgbColour local;
            for (std::size_t p = first; p < last; ++p) {
                const std::uint8_t* in = image.data.data() + 4 * p;
                std::uint8_t* o = out.image.data.data() + 3 * p;
                const unsigned a = in[3];
                if (a == 255) {
                    // Four bytes at once, the fourth overwritten by the next
                    // pixel; the band's last pixel stays inside the band.
                    if (p + 1 < last)
                        std::memcpy(o, in, 4);
                    else
                        std::memcpy(o, in, 3);
                    continue;
                }
                const bool see_through = a < kOpaqueFrom;
                clear += see_through;
                if (with_matte && see_through) {
                    if (!have_matte) {
                        std::call_once(chosen, [&] { matte = choose_matte(px, threads); });
                        local = matte;
                        have_matte = true;
                    }
                    o[0] = local.red;
                    o[1] = local.green;
                    o[2] = local.blue;
                } else {
                    for (int c = 0; c < 3; ++c)
                        o[c] = std::uint8_t((in[c] * a + 255 * (255 - a)) / 255);
                }
            }
            parts[band] = {clear, last - first - clear};
        });
    };
    flatten(true);
    Coverage cover;
    for (const Coverage& c : parts) {
        cover.transparent += c.transparent;
        cover.opaque += c.opaque;
    }
    out.matte = cover.transparent > 0 && cover.opaque > 0;
    if (out.matte)
        out.matte_colour = matte;
    else if (cover.transparent > 0)
        flatten(false);
    return out;
}

} // namespace tracer
