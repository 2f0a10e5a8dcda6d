// Colour segmentation: the fixed sequence of steps from the RGB input to the
// RegionMap:
//   1 edge-preserving smoothing          6 two majority-filter passes
//   2 flat mask                          7 strong-edge mask and edge width
//   3 palette from the flat pixels,      8 minimum region size
//     and the colours of thin lines      9 up to three rounds of merging
//     that no flat pixel shows             small regions into neighbours
//   4 flat pixels take their nearest    10 anti-aliased rims one pixel
//     palette colour                       thin go to the colours they
//   5 the others take the nearest of       lie between, lighter shades
//     the colours found near them and      of a thin line take its ink,
//     of the line colours                  and gradient cells with no
//                                          edge between them join
//                                       11 final regions
// The strong-edge mask of step 7 is found in step 2's pass over the smoothed
// image. Steps 1, 2, 4, 5, 6 and 7 run in row chunks on worker threads; each reads
// only the input, an earlier step's output or a snapshot taken before it, so
// the result does not depend on how the rows are split.
#include <algorithm>
#include <cstdio>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <numbers>
#include <numeric>
#include <ranges>
#include <string>
#include <thread>
#include <unordered_map>
#include <tuple>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include "segment/eight_pixels.h"
#include "segment/nearest.h"
#include "segment/palette.h"
#include "segment/parallel.h"
#include "segment/polling.h"
#include "segment/regions.h"
#include "tracer/fresh_pages.h"
#include "tracer/segment.h"

namespace tracer {
namespace {

constexpr std::uint16_t kUnassigned = 0xFFFF;

// The cluster nearest to `lab` within `radius_sq`, the last of equals; none
// (kUnassigned) when no cluster is that near.
std::uint16_t nearest_within(const Lab& lab, std::span<const ColourCluster> clusters, float radius_sq)
{
    std::uint16_t best = kUnassigned;
    float best_d = radius_sq;
    for (std::size_t j = 0; j < clusters.size(); ++j)
        if (const float d = lab_distance(lab, clusters[j].lab); d <= best_d) {
            best_d = d;
            best = std::uint16_t(j);
        }
    return best;
}

// The per-pixel working maps. Every element of them is written before it is
// read, so their pages are not cleared a second time after the system's.
using IndexMap = FreshVector<std::uint16_t>;

// A map of the pixels, all zero, for maps where few pixels are marked (the
// floors of lines among a picture's line pixels, the fills of pale shapes).
// A large map is the system's zero pages, so a picture pays only for the
// pages its marked pixels lie on, not for filling and faulting in all of them.
template <typename T>
FreshVector<T> sparse_map(std::size_t pixels)
{
    FreshVector<T> map;
    if (DefaultInitAllocator<T>::maps(pixels)) {
        map.resize(pixels);
#ifdef MADV_NOHUGEPAGE
        // Small pages: a mark takes in the 4 KB about it, not a 2 MB page cleared for it.
        const auto page = std::uintptr_t(std::max<long>(::sysconf(_SC_PAGESIZE), 1));
        const auto begin = reinterpret_cast<std::uintptr_t>(map.data()) / page * page;
        ::madvise(reinterpret_cast<void*>(begin), map.size() * sizeof(T), MADV_NOHUGEPAGE);
#endif
    } else {
        map.assign(pixels, T(0));
    }
    return map;
}

// Colours closer than 7 in RGB to the see-through colour are taken for it
// (the trace removes palette colours as near).
constexpr int kSeeThroughDistanceSq = 49;
constexpr double kBlurredRimShare = 0.5; // of the soft band past 3 px, added to a rim's thickness
// An opaque pixel this near (Lab) to a colour of the artwork is that colour,
// even where the see-through colour, compared as white, is as near.
constexpr float kOwnColourLab = 3.0f;
constexpr int kMaxRgbDistance = 3 * 255 * 255;
// Gradient cells: the RMS per channel a joined cell may have, the mean summed
// channel step across a boundary with no edge, and the error all joins may add
// as a share of the error of the cells before.
constexpr double kGradientCellRms = 10.0;
constexpr double kGradientStep = 12.0;
constexpr double kGradientAddedError = 0.15;
// A join of gradient cells that raises the picture's mean squared error by at
// most one level squared per channel is made whatever the share above says.
constexpr double kGradientFreeJoinMse = 1.0;
// More flat colours than the window lets a user ask for: a photo.
constexpr std::size_t kPhotoColours = 128;
// Colours past which pixel art is a photo enlarged into blocks too fine
// for a palette of its own: shades within the merge radius joined, and
// before that its distinct colours, of which it may hold a few times more.
constexpr std::size_t kMostBlockColours = 16 * kPhotoColours;
constexpr std::size_t kMostDistinctBlockColours = 8 * kMostBlockColours;
// A photograph's grain and fine detail leave patches where no pixel is flat
// for several pixels around; the changing pixels of artwork, of its scans and
// of its enlargements lie along its edges, in the soft band beside a flat
// area. A picture with more than a few common colours and at least this share
// of such pixels is a photograph, however few of its shades are common.
constexpr std::size_t kPhotoLeastColours = 16;
constexpr double kPhotoTexturedShare = 0.025;
// A picture mostly of such patches is a photograph of texture (foliage,
// fabric, gravel) whose few flat pixels share a few colours: traced as
// artwork, its texture was drawn in those few flat colours.
constexpr double kTexturedPhotoShare = 0.3;
// Of its pixels, the most its commonest fine shade may hold: a hatch on
// paper is as textured, but three quarters of it is the paper's shade.
constexpr double kTexturedPhotoCommonestShade = 0.5;
// Or a picture of small shaded patches (gravel, pebbles), each with a flat
// heart but changing pixels about it: most of its sampled pixels change,
// where a drawing or a page is mostly its flat ground, and most of them lie
// near its commonest shade, one material in its lights and shadows, where
// a pattern of small flat shapes in several inks spreads them far apart.
constexpr double kTexturedPhotoChangingShare = 0.6;
constexpr double kShadedPatchesFarShare = 0.5;
// A textured picture with at most this share of its pixels in shades
// farther than kInkDistance (Lab) from its commonest shade may be one
// surface's shading; the text of a page or the lines of a hatch put more of
// their pixels that far off their ground.
constexpr double kOneSurfaceFarShare = 0.03;
constexpr float kInkDistance = 20.0f;
// Lab: the shades of one surface's grain about its commonest shade.
constexpr float kGroundSpread = 6.0f;
// Past this share of the pixels the commonest shade is a ground: paper
// under faint or blurred text, which spreads its edges' blends over a few
// shades near the paper's.
constexpr double kOneSurfaceCommonestShade = 0.75;
// Of the pixels sampled, the least share not flat for a picture to be judged
// one surface's texture: a page or a drawing is mostly its flat ground, and
// its shades are not read.
constexpr double kOneSurfaceChangingShare = 0.5;
// Or its flat colours, two or more, nearly all lie within kInkDistance of
// the commonest, and its shading turns from lighter to darker and back by
// ten levels a channel along its rows once in forty pixels or more often:
// a fabric's weave smooth enough to be flat in patches shows few changing
// pixels and was drawn in those few flat colours. Artwork's inks, and a
// page's ground and ink, lie farther apart; a slow ramp, a sky or a
// backdrop, hardly turns, and is drawn best in its own bands; a page's
// grain turns as often by a few levels, but seldom by ten.
constexpr std::size_t kNearShadesLeastColours = 2;
constexpr int kShadingTurnStep = 30;        // summed channel levels back from the last extreme
constexpr double kWovenShadingTurns = 0.025; // turns a sampled pixel, at least
constexpr std::size_t kWovenLeastDip = 4;    // px along a row, a darker stretch that turns
constexpr std::size_t kTextureReach = 3;   // pixels from the nearest flat one
constexpr std::size_t kTextureRowStep = 2; // rows sampled
// A photo's palette: finer clusters, and rarer shades kept (the usual
// minimum count divided by this), or its shading shows in bands.
constexpr float kPhotoRadiusShare = 0.5f; // of the merge radius
constexpr std::uint64_t kPhotoMinimumDivisor = 8;
constexpr float kBusyPhotoRadiusShare = 0.7f; // a photo too busy for that (see segment_within)
// A photo's detail is made of patches of a few pixels: the automatic
// smallest region is divided by this (at least kPhotoLeastRegion pixels). It
// still grows with the picture, which keeps a large photo's count of shapes
// near a small one's.
constexpr std::uint32_t kPhotoRegionDivisor = 12;
constexpr std::uint32_t kPhotoLeastRegion = 2;
// A photo's grain on a smooth field: its patches smaller than the automatic
// smallest region divided by this, within kGrainShadeStep (RGB) of a shade
// their border meets, join the nearest such shade (see join_grain_patches).
constexpr std::uint32_t kGrainPatchDivisor = 2;
constexpr double kGrainShadeStep = 30.0;
// A photo's cells of nearly one shade (see join_cells_by_added_error): two
// join while their means lie within the step (RGB) and the join adds at most
// the cost share of the mean cell's squared error, all joins together at
// most kCellJoinShare of the cells' error. A continuous tone drawn in fine
// bands joins only a band's neighbours a step off.
constexpr double kCellJoinShare = 0.2;
constexpr double kCellJoinStep = 8.0;
constexpr double kCellJoinCost = 0.5;
constexpr double kToneJoinStep = 5.0;
constexpr double kToneJoinCost = 0.3;
// A joined band's new shade lies at most this far (RGB, each channel) from
// the mean of every band it holds.
constexpr double kToneJoinSpread = 2.0;

std::uint8_t round_channel(float v)
{
    return std::uint8_t(std::clamp(std::round(v), 0.0f, 255.0f));
}

// Whether the eight bytes at `p` all hold `value`.
bool bytes_all(const std::uint8_t* p, std::uint8_t value)
{
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word == 0x0101010101010101ull * value;
}

// The pixels whose flag is set, in order: flags are few, so they are passed
// eight at a time.
std::vector<std::uint32_t> flagged_pixels(std::span<const std::uint8_t> flags)
{
    std::vector<std::uint32_t> out;
    for (std::size_t p = 0; p < flags.size(); ++p) {
        if (p + 8 <= flags.size() && bytes_all(flags.data() + p, 0)) {
            p += 7;
            continue;
        }
        if (flags[p])
            out.push_back(std::uint32_t(p));
    }
    return out;
}

// The first pixel from x on of a row of `w` flags that is not flat, or w:
// most pixels are flat, so they are passed eight at a time.
std::size_t next_unflat(const std::uint8_t* flat_row, std::size_t x, std::size_t w)
{
    while (x < w && flat_row[x])
        x += x + 8 <= w && bytes_all(flat_row + x, 1) ? 8 : 1;
    return x;
}

int l1_difference(const std::uint8_t* p, const std::uint8_t* q)
{
    return std::abs(int(p[0]) - int(q[0])) + std::abs(int(p[1]) - int(q[1])) +
           std::abs(int(p[2]) - int(q[2]));
}

// Small direct-mapped memo of per-colour answers; every answer is a pure
// function of the colour, so the memo never changes a result.
template <typename V>
class ColourMemo {
public:
    ColourMemo() : slots_(kSlots) {}

    template <typename F>
    const V& get(const std::uint8_t* rgb, F&& compute)
    {
        const std::uint32_t key = (std::uint32_t(rgb[0]) << 16) | (std::uint32_t(rgb[1]) << 8) | rgb[2];
        // Neighbouring pixels are mostly one colour: the last answer first.
        if (last_ && last_->key == key)
            return last_->value;
        Slot& slot = slots_[(key * 2654435761u) >> (32 - kBits)];
        if (slot.key != key) {
            slot.key = key;
            slot.value = compute();
        }
        last_ = &slot;
        return slot.value;
    }

private:
    static constexpr unsigned kBits = 12;
    static constexpr std::size_t kSlots = std::size_t(1) << kBits;
    struct Slot {
        std::uint32_t key = 0xFFFFFFFF; // no 24-bit colour has this key
        V value{};
    };
    std::vector<Slot> slots_;
    const Slot* last_ = nullptr;
};

Lab lab_of(const std::uint8_t* rgb)
{
    return srgb_to_lab(rgb[0], rgb[1], rgb[2]);
}

struct Context {
    const RgbRaster& image;
    std::uint32_t width;
    std::uint32_t height;
    std::size_t pixels;
    std::uint64_t threads;
    const CancelProbe& cancelled;
    const std::atomic<bool>* stopped = nullptr; // set once `cancelled` has said yes
    HistogramBins* histogram = nullptr;         // the palette passes' counting buffer, when kept
};

// How many bands of rows a pass over `rows` rows of the picture goes to the
// workers in: one a worker, none under a quarter of a megapixel, at most 64.
std::size_t pixel_bands(const Context& ctx, std::size_t rows)
{
    constexpr std::size_t kMinBandPixels = 1 << 18;
    return std::size_t(
        std::clamp<std::uint64_t>(std::min<std::uint64_t>({ctx.threads, rows, ctx.pixels / kMinBandPixels}), 1, 64));
}

// How many of `bytes` are `value`, counted in bands on the workers (a whole
// picture's mask on one thread is a few ms).
std::size_t count_bytes(const Context& ctx, std::span<const std::uint8_t> bytes, std::uint8_t value)
{
    const std::size_t bands = pixel_bands(ctx, ctx.height);
    std::vector<std::size_t> counts(bands, 0);
    run_parts(bands, ctx.threads, [&](std::size_t band) {
        const auto from = bytes.begin() + std::ptrdiff_t(bytes.size() * band / bands);
        const auto to = bytes.begin() + std::ptrdiff_t(bytes.size() * (band + 1) / bands);
        counts[band] = std::size_t(std::count(from, to, value));
    });
    return std::accumulate(counts.begin(), counts.end(), std::size_t(0));
}

// A worker pass over all rows. It goes to as many workers as run_row_chunks
// would use, but in bands of an eighth of a worker's share that the workers
// take in turn: a worker held up by a busy band, or by a busy machine, leaves
// the rest to the others. Every row is a function of the pass's inputs only,
// so the result is the same for any banding.
template <typename T>
void run_rows(const Context& ctx, std::span<T> output, std::size_t rows, std::size_t row_length,
              std::uint64_t size_units, const RowFunction<T>& row_function)
{
    const std::size_t chunk = row_chunk_rows(rows, size_units, ctx.threads);
    if (chunk == 0) {
        row_function(0, output.first(rows * row_length));
        return;
    }
    const std::size_t workers = (rows + chunk - 1) / chunk;
    const std::size_t band = std::max<std::size_t>(chunk / 8, 1);
    std::atomic<std::size_t> next{0};
    run_parts(workers, ctx.threads, [&](std::size_t) {
        for (;;) {
            if (ctx.stopped && ctx.stopped->load(std::memory_order_relaxed))
                return;
            const std::size_t first = next.fetch_add(band, std::memory_order_relaxed);
            if (first >= rows)
                return;
            const std::size_t count = std::min(band, rows - first);
            row_function(first, output.subspan(first * row_length, count * row_length));
        }
    });
}

// For the pixels [x0, x1) of the row at `c` (RGB, 3 bytes a pixel), the
// largest summed channel difference to the pixels at the given byte offsets,
// saturated at 255, into `largest[x - x0]`. The thresholds tested against it
// are below 255, so the saturation changes no answer. Differences are taken
// byte by byte over the interleaved row, 16 bytes at a time, and each byte's
// sum with the next two is the sum of a pixel's three channels where a pixel
// starts; the largest over all offsets stays in a register per 16 bytes.
#if defined(__x86_64__) && defined(__GNUC__)
// The same as the 16-byte steps below, 32 bytes a step where the processor
// has the wider registers: the same saturating byte sums, so the same answer.
// Returns where it stopped.
[[gnu::target("avx2")]] std::size_t row_differences_wide(const std::uint8_t* row, std::span<const std::ptrdiff_t> offsets,
                                                         std::uint8_t* byte_largest, std::size_t n)
{
    std::size_t i = 0;
    // No lambdas: they would not take the function's target.
    for (; i + 34 <= n; i += 32) {
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i + 1));
        const __m256i a2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i + 2));
        __m256i most = _mm256_setzero_si256();
        for (const std::ptrdiff_t offset : offsets) {
            const std::uint8_t* q = row + offset + i;
            const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
            const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
            const __m256i b2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2));
            const __m256i d0 = _mm256_or_si256(_mm256_subs_epu8(a0, b0), _mm256_subs_epu8(b0, a0));
            const __m256i d1 = _mm256_or_si256(_mm256_subs_epu8(a1, b1), _mm256_subs_epu8(b1, a1));
            const __m256i d2 = _mm256_or_si256(_mm256_subs_epu8(a2, b2), _mm256_subs_epu8(b2, a2));
            most = _mm256_max_epu8(most, _mm256_adds_epu8(_mm256_adds_epu8(d0, d1), d2));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(byte_largest + i), most);
    }
    return i;
}

// Byte 3k of `in` to out[k], sixteen at a time; returns how many were done.
// No byte past the 3 * count read.
[[gnu::target("avx2")]] std::size_t every_third_byte_wide(const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    const __m128i from_first = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i from_second = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
    const __m128i from_third = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
    std::size_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const std::uint8_t* p = in + 3 * k;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i picked = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, from_first), _mm_shuffle_epi8(b, from_second)),
                                            _mm_shuffle_epi8(c, from_third));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), picked);
    }
    return k;
}

// Read while the program's statics are made: the processor's features are
// asked for first, as they may not be known yet.
const bool kWideRegisters = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

class RowDifferences {
public:
    void run(const std::uint8_t* c, std::span<const std::ptrdiff_t> offsets, std::size_t x0, std::size_t x1)
    {
        const std::size_t n = 3 * (x1 - x0);
        if (byte_largest_.size() < n + 16)
            byte_largest_.resize(n + 16);
        largest.resize(x1 - x0);
        const std::uint8_t* const row = c + 3 * x0;
        std::uint8_t* const byte_largest = byte_largest_.data();
        std::size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
        if (kWideRegisters)
            i = row_differences_wide(row, offsets, byte_largest, n);
#endif
#if defined(__SSE2__)
        // Each step reads bytes [i, i + 18) of the row and of its neighbours,
        // none past the row's last pixel.
        for (; i + 18 <= n; i += 16) {
            const auto at = [](const std::uint8_t* p) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            };
            const auto difference = [](__m128i a, __m128i b) {
                return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
            };
            const __m128i a0 = at(row + i), a1 = at(row + i + 1), a2 = at(row + i + 2);
            __m128i most = _mm_setzero_si128();
            for (const std::ptrdiff_t offset : offsets) {
                const std::uint8_t* q = row + offset + i;
                const __m128i sum = _mm_adds_epu8(_mm_adds_epu8(difference(a0, at(q)), difference(a1, at(q + 1))),
                                                  difference(a2, at(q + 2)));
                most = _mm_max_epu8(most, sum);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(byte_largest + i), most);
        }
#endif
        // The rest pixel by pixel, from the first pixel start not done.
        for (i = (i + 2) / 3 * 3; i < n; i += 3) {
            int most = 0;
            for (const std::ptrdiff_t offset : offsets) {
                const std::uint8_t* q = row + offset + i;
                const int sum = std::abs(int(row[i]) - int(q[0])) + std::abs(int(row[i + 1]) - int(q[1])) +
                                std::abs(int(row[i + 2]) - int(q[2]));
                most = std::max(most, std::min(sum, 255));
            }
            byte_largest[i] = std::uint8_t(most);
        }
        std::uint8_t* const out = largest.data();
        std::size_t x = 0;
#if defined(__x86_64__) && defined(__GNUC__)
        if (kWideRegisters)
            x = every_third_byte_wide(byte_largest, out, x1 - x0);
#endif
        for (; x < x1 - x0; ++x)
            out[x] = byte_largest[3 * x];
    }

    // out[k] = 1 where largest[k] is at most `most` (or, when `at_most` is
    // false, where it is above), else 0, for every k of the last run.
    void flags(std::uint8_t most, bool at_most, std::uint8_t* out) const
    {
        const std::size_t n = largest.size();
        const std::uint8_t* in = largest.data();
        std::size_t k = 0;
#if defined(__SSE2__)
        const __m128i limit = _mm_set1_epi8(char(most)), one = _mm_set1_epi8(1);
        const __m128i flip = at_most ? _mm_setzero_si128() : one;
        for (; k + 16 <= n; k += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
            const __m128i within = _mm_and_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v), one);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_xor_si128(within, flip));
        }
#endif
        for (; k < n; ++k)
            out[k] = (in[k] <= most) == at_most ? 1 : 0;
    }

    std::vector<std::uint8_t> largest;

private:
    std::vector<std::uint8_t> byte_largest_;
};

// A 32-bit word whose first three bytes in memory are 0xFF, the fourth 0.
const std::uint32_t kFirstThreeBytes = [] {
    const std::uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0};
    std::uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}();

// The rows of one centre row's 5 x 5 windows, and the filter's weights.
struct BilateralWindow {
    const std::uint8_t* in;
    std::size_t width;
    std::int64_t y, y0, y1;   // the centre row and the first and last rows in the window
    const float* spatial;     // 5 x 5, row by row
    const float* range;       // by squared RGB distance
    std::size_t last_range;   // its last entry, for every greater distance
};

// One inner pixel (two or more from either end of the row): the window needs
// no clamping across the row, and its weights come in the same order as at
// the ends, so the sums are the same. Kept out of line: inside the row loop
// one of its sums would wait in memory on every step.
[[gnu::noinline]] void bilateral_inner(const BilateralWindow& win, std::size_t x, std::uint8_t* dst)
{
    float sr = 0.0f, sg = 0.0f, sb = 0.0f, sw = 0.0f;
    const std::uint8_t* c = win.in + 3 * (std::size_t(win.y) * win.width + x);
    for (std::int64_t yy = win.y0; yy <= win.y1; ++yy) {
        const float* spatial_row = win.spatial + (yy - win.y + 2) * 5;
        const std::uint8_t* p = win.in + 3 * (std::size_t(yy) * win.width + x - 2);
        for (std::size_t dx = 0; dx < 5; ++dx, p += 3) {
            const int dr = int(c[0]) - p[0];
            const int dg = int(c[1]) - p[1];
            const int db = int(c[2]) - p[2];
            const float wgt =
                spatial_row[dx] * win.range[std::min(std::size_t(dr * dr + dg * dg + db * db), win.last_range)];
            sr += wgt * float(p[0]);
            sg += wgt * float(p[1]);
            sb += wgt * float(p[2]);
            sw += wgt;
        }
    }
    std::uint8_t* o = dst + 3 * x;
    o[0] = round_channel(sr / sw);
    o[1] = round_channel(sg / sw);
    o[2] = round_channel(sb / sw);
}

// The filtered colours of `lanes` pixels side by side from their sums.
void write_filtered(const float* red, const float* green, const float* blue, const float* weights, std::size_t lanes,
                    std::uint8_t* out)
{
    for (std::size_t k = 0; k < lanes; ++k, out += 3) {
        out[0] = round_channel(red[k] / weights[k]);
        out[1] = round_channel(green[k] / weights[k]);
        out[2] = round_channel(blue[k] / weights[k]);
    }
}

#if defined(__SSE2__)
// Four inner pixels side by side, x to x + 3, one in each lane: the same
// products and sums as bilateral_inner, in the same order, so the same
// results; the weights of the four are summed at once rather than one after
// another.
[[gnu::noinline]] void bilateral_four(const BilateralWindow& win, std::size_t x, std::uint8_t* dst)
{
    __m128 sr = _mm_setzero_ps(), sg = _mm_setzero_ps(), sb = _mm_setzero_ps(), sw = _mm_setzero_ps();
    const std::uint8_t* c = win.in + 3 * (std::size_t(win.y) * win.width + x);
    for (std::int64_t yy = win.y0; yy <= win.y1; ++yy) {
        const float* spatial_row = win.spatial + (yy - win.y + 2) * 5;
        const std::uint8_t* p = win.in + 3 * (std::size_t(yy) * win.width + x - 2);
        for (std::size_t dx = 0; dx < 5; ++dx, p += 3) {
            alignas(16) float weight[4], red[4], green[4], blue[4];
            for (std::size_t k = 0; k < 4; ++k) {
                const std::uint8_t* q = p + 3 * k;
                const std::uint8_t* own = c + 3 * k;
                const int dr = int(own[0]) - q[0];
                const int dg = int(own[1]) - q[1];
                const int db = int(own[2]) - q[2];
                weight[k] = win.range[std::min(std::size_t(dr * dr + dg * dg + db * db), win.last_range)];
                red[k] = float(q[0]);
                green[k] = float(q[1]);
                blue[k] = float(q[2]);
            }
            const __m128 wgt = _mm_mul_ps(_mm_set1_ps(spatial_row[dx]), _mm_load_ps(weight));
            sr = _mm_add_ps(sr, _mm_mul_ps(wgt, _mm_load_ps(red)));
            sg = _mm_add_ps(sg, _mm_mul_ps(wgt, _mm_load_ps(green)));
            sb = _mm_add_ps(sb, _mm_mul_ps(wgt, _mm_load_ps(blue)));
            sw = _mm_add_ps(sw, wgt);
        }
    }
    alignas(16) float r[4], g[4], b[4], wsum[4];
    _mm_store_ps(r, sr);
    _mm_store_ps(g, sg);
    _mm_store_ps(b, sb);
    _mm_store_ps(wsum, sw);
    write_filtered(r, g, b, wsum, 4, dst + 3 * x);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Eight inner pixels side by side, x to x + 7, one in each lane, where the
// processor has the wider registers: the same products and sums as
// bilateral_inner, in the same order, so the same results; the range weights
// of the eight are looked up at once. Reads the row up to the first byte of
// pixel x + 11, which must lie in it.
[[gnu::target("avx2")]] [[gnu::noinline]] void bilateral_eight(const BilateralWindow& win, std::size_t x,
                                                               std::uint8_t* dst)
{
    // Each half of a register holds four pixels (12 bytes); these pick one
    // channel of the four, widened to 32 bits.
    const __m256i red_of = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 0, -1, -1, -1,
                                            3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
    const __m256i green_of = _mm256_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, 1, -1, -1,
                                              -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
    const __m256i blue_of = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 2, -1, -1,
                                             -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    const std::uint8_t* c = win.in + 3 * (std::size_t(win.y) * win.width + x);
    const __m256i centre = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 12)), 1);
    const __m256i cr = _mm256_shuffle_epi8(centre, red_of);
    const __m256i cg = _mm256_shuffle_epi8(centre, green_of);
    const __m256i cb = _mm256_shuffle_epi8(centre, blue_of);
    const __m256i last = _mm256_set1_epi32(int(win.last_range));
    __m256 sr = _mm256_setzero_ps(), sg = _mm256_setzero_ps(), sb = _mm256_setzero_ps(), sw = _mm256_setzero_ps();
    for (std::int64_t yy = win.y0; yy <= win.y1; ++yy) {
        const float* spatial_row = win.spatial + (yy - win.y + 2) * 5;
        const std::uint8_t* p = win.in + 3 * (std::size_t(yy) * win.width + x - 2);
        for (std::size_t dx = 0; dx < 5; ++dx, p += 3) {
            const __m256i around = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
            const __m256i r = _mm256_shuffle_epi8(around, red_of);
            const __m256i g = _mm256_shuffle_epi8(around, green_of);
            const __m256i b = _mm256_shuffle_epi8(around, blue_of);
            const __m256i dr = _mm256_sub_epi32(cr, r), dg = _mm256_sub_epi32(cg, g), db = _mm256_sub_epi32(cb, b);
            const __m256i d = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(dr, dr), _mm256_mullo_epi32(dg, dg)),
                                               _mm256_mullo_epi32(db, db));
            const __m256 range = _mm256_i32gather_ps(win.range, _mm256_min_epi32(d, last), 4);
            const __m256 wgt = _mm256_mul_ps(_mm256_set1_ps(spatial_row[dx]), range);
            sr = _mm256_add_ps(sr, _mm256_mul_ps(wgt, _mm256_cvtepi32_ps(r)));
            sg = _mm256_add_ps(sg, _mm256_mul_ps(wgt, _mm256_cvtepi32_ps(g)));
            sb = _mm256_add_ps(sb, _mm256_mul_ps(wgt, _mm256_cvtepi32_ps(b)));
            sw = _mm256_add_ps(sw, wgt);
        }
    }
    alignas(32) float red[8], green[8], blue[8], wsum[8];
    _mm256_store_ps(red, sr);
    _mm256_store_ps(green, sg);
    _mm256_store_ps(blue, sb);
    _mm256_store_ps(wsum, sw);
    write_filtered(red, green, blue, wsum, 8, dst + 3 * x);
}
#endif

// The first byte from `from` on that is not 0xFF in `bytes`, which holds a
// zero at `length` - 3 and has four bytes past `length`.
std::size_t first_unset(const std::uint8_t* bytes, std::size_t from, std::size_t length)
{
    std::size_t i = from;
#if defined(__SSE2__)
    for (; i + 16 <= length + 4; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const auto set = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(-1))));
        if (set != 0xFFFFu)
            return i + std::size_t(std::countr_one(set));
    }
#endif
    while (bytes[i] == 0xFF)
        ++i;
    return i;
}

// Step 1: a 5 x 5 bilateral filter. Uniform windows are copied; otherwise
// weights come from two tables, so the inner loop has no exponentials.
FreshBytes smooth(const Context& ctx)
{
    std::array<float, 25> spatial{};
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            spatial[std::size_t((dy + 2) * 5 + dx + 2)] = float(std::exp(-double(dx * dx + dy * dy) / 4.5));
    // The range weights, built once: the same for every image.
    // Far colours weigh nothing: the table ends at its first 0, which every
    // greater distance is given, so the part read stays in the cache.
    static const std::vector<float> range = [] {
        std::vector<float> table(kMaxRgbDistance + 1);
        const float k = 1.0f / 392.0f;
        for (int d = 0; d <= kMaxRgbDistance; ++d)
            table[std::size_t(d)] = std::exp(-float(d) * k);
        const auto zero = std::find(table.begin(), table.end(), 0.0f);
        if (zero != table.end() && std::all_of(zero, table.end(), [](float v) { return v == 0.0f; }))
            table.erase(zero + 1, table.end());
        return table;
    }();

    const std::uint32_t w = ctx.width;
    const std::uint32_t h = ctx.height;
    const std::uint8_t* in = ctx.image.data.data();
    FreshBytes out; // every row is copied in first
    resize_fresh(out, 3 * ctx.pixels, ctx.threads);
    const std::size_t row_length = 3 * std::size_t(w);

    RowFunction<std::uint8_t> rows_fn = [&](std::size_t first_row, std::span<std::uint8_t> rows) {
        // The words read for the last inner pixel end a byte past the row.
        std::vector<std::uint8_t> same_column(row_length + 4);
        std::vector<std::uint8_t> same_right(row_length + 4);
        const std::size_t count = rows.size() / row_length;
        for (std::size_t r = 0; r < count; ++r) {
            if (ctx.cancelled())
                return;
            const auto y = std::int64_t(first_row + r);
            const std::int64_t y0 = std::max<std::int64_t>(y - 2, 0);
            const std::int64_t y1 = std::min<std::int64_t>(y + 2, h - 1);
            std::uint8_t* dst = rows.data() + r * row_length;
            const std::uint8_t* centre_row = in + std::size_t(y) * row_length;
            // same_column[i]: byte i of the row is the same in every row of the window.
            std::size_t i = 0;
#if defined(__SSE2__)
            for (; i + 16 <= row_length; i += 16) {
                const __m128i own = _mm_loadu_si128(reinterpret_cast<const __m128i*>(centre_row + i));
                __m128i all = _mm_set1_epi8(-1);
                for (std::int64_t yy = y0; yy <= y1; ++yy)
                    all = _mm_and_si128(all, _mm_cmpeq_epi8(own, _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                                      in + std::size_t(yy) * row_length + i))));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(same_column.data() + i), all);
            }
#endif
            for (; i < row_length; ++i) {
                bool all = true;
                for (std::int64_t yy = y0; yy <= y1; ++yy)
                    all = all && in[std::size_t(yy) * row_length + i] == centre_row[i];
                same_column[i] = all ? 0xFF : 0;
            }
            // same_right[i]: byte i is the same in every row of the window and
            // equals the one a pixel on in the centre row (never in the last pixel).
            std::uint8_t* const both = same_right.data();
            const std::uint8_t* const col = same_column.data();
            i = 0;
#if defined(__SSE2__)
            for (; i + 3 + 16 <= row_length; i += 16) {
                const auto at = [](const std::uint8_t* q) {
                    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
                };
                _mm_storeu_si128(reinterpret_cast<__m128i*>(both + i),
                                 _mm_and_si128(at(col + i), _mm_cmpeq_epi8(at(centre_row + i), at(centre_row + i + 3))));
            }
#endif
            for (; i + 3 < row_length; ++i)
                both[i] = centre_row[i] == centre_row[i + 3] ? col[i] : 0;
            for (; i < row_length; ++i)
                both[i] = 0;
            const auto all3 = [](const std::uint8_t* e) { return (e[0] & e[1] & e[2]) != 0; };
            const BilateralWindow window{in, w, y, y0, y1, spatial.data(), range.data(), range.size() - 1};
            // A uniform window keeps its centre: the row is copied whole, and
            // the other pixels are filtered over the copy.
            std::memcpy(dst, centre_row, row_length);
            // The window is uniform when each of its columns is, and the
            // centre row is one colour across it: every pixel before the
            // last is the same down the window and as the next, and the
            // last is the same down the window. Inside the row that is
            // twelve bytes of `both` and three of `col`, read as words.
            const auto inner_uniform = [&](std::int64_t x) {
                std::uint64_t before = 0;
                std::uint32_t after = 0, last = 0;
                std::memcpy(&before, both + 3 * x - 6, sizeof before);
                std::memcpy(&after, both + 3 * x + 2, sizeof after);
                std::memcpy(&last, col + 3 * x + 6, sizeof last);
                return before == ~std::uint64_t(0) && after == ~std::uint32_t(0) &&
                       (last & kFirstThreeBytes) == kFirstThreeBytes;
            };
            for (std::int64_t x = 0; x < std::int64_t(w); ++x) {
                const std::int64_t x0 = std::max<std::int64_t>(x - 2, 0);
                const std::int64_t x1 = std::min<std::int64_t>(x + 2, std::int64_t(w) - 1);
                const std::uint8_t* c = in + 3 * (std::size_t(y) * w + std::size_t(x));
                bool uniform;
                if (x >= 2 && x + 2 < std::int64_t(w)) {
                    uniform = inner_uniform(x);
                } else {
                    uniform = all3(col + 3 * x1);
                    for (std::int64_t p = x0; p < x1 && uniform; ++p)
                        uniform = all3(both + 3 * p);
                }
                if (uniform) { // the row's copy holds it
                    // Flat artwork is uniform for long runs: where `both` is
                    // all set from this window's right on, so is `col`, and
                    // every pixel whose window ends before the first unset
                    // byte is uniform too (the row's last pixel has none set).
                    if (x >= 2 && x + 2 < std::int64_t(w))
                        x = std::max(x, std::int64_t(first_unset(both, 3 * std::size_t(x) + 6, row_length) - 9) / 3);
                    continue;
                }
                std::uint8_t* o = dst + 3 * std::size_t(x);
                if (x >= 2 && x + 2 < std::int64_t(w)) {
#if defined(__x86_64__) && defined(__GNUC__)
                    // Eight at once where the next seven are filtered too.
                    if (kWideRegisters && x + 11 < std::int64_t(w) && !inner_uniform(x + 1) && !inner_uniform(x + 2) &&
                        !inner_uniform(x + 3) && !inner_uniform(x + 4) && !inner_uniform(x + 5) &&
                        !inner_uniform(x + 6) && !inner_uniform(x + 7)) {
                        bilateral_eight(window, std::size_t(x), dst);
                        x += 7;
                        continue;
                    }
#endif
#if defined(__SSE2__)
                    // Four at once where the next three are inner and filtered too.
                    if (x + 5 < std::int64_t(w) && !inner_uniform(x + 1) && !inner_uniform(x + 2) &&
                        !inner_uniform(x + 3)) {
                        bilateral_four(window, std::size_t(x), dst);
                        x += 3;
                        continue;
                    }
#endif
                    bilateral_inner(window, std::size_t(x), dst);
                    continue;
                }
                float sr = 0.0f, sg = 0.0f, sb = 0.0f, sw = 0.0f;
                for (std::int64_t yy = y0; yy <= y1; ++yy) {
                    const std::uint8_t* p = in + 3 * (std::size_t(yy) * w + std::size_t(x0));
                    const std::int64_t spatial_row = (yy - y + 2) * 5 + 2 - x;
                    for (std::int64_t xx = x0; xx <= x1; ++xx, p += 3) {
                        const int dr = int(c[0]) - p[0];
                        const int dg = int(c[1]) - p[1];
                        const int db = int(c[2]) - p[2];
                        const float wgt = spatial[std::size_t(spatial_row + xx)] *
                                          range[std::min(std::size_t(dr * dr + dg * dg + db * db), range.size() - 1)];
                        sr += wgt * float(p[0]);
                        sg += wgt * float(p[1]);
                        sb += wgt * float(p[2]);
                        sw += wgt;
                    }
                }
                o[0] = round_channel(sr / sw);
                o[1] = round_channel(sg / sw);
                o[2] = round_channel(sb / sw);
            }
        }
    };
    run_rows<std::uint8_t>(ctx, std::span<std::uint8_t>(out), h, row_length, 3 * std::uint64_t(ctx.pixels),
                           rows_fn);
    return out;
}

// Step 7.1, one row: a strong edge differs by more than 24 from a 4-neighbour.
void strong_edge_row(const Context& ctx, const FreshBytes& smoothed, std::size_t y,
                     std::uint8_t* out, RowDifferences& differences)
{
    const std::uint32_t w = ctx.width;
    const std::uint32_t h = ctx.height;
    const auto edge_at = [&](std::size_t x) {
        const std::size_t p = y * w + x;
        const std::uint8_t* c = smoothed.data() + 3 * p;
        int largest = 0;
        if (x > 0)
            largest = std::max(largest, l1_difference(c, c - 3));
        if (x + 1 < w)
            largest = std::max(largest, l1_difference(c, c + 3));
        if (y > 0)
            largest = std::max(largest, l1_difference(c, c - 3 * std::size_t(w)));
        if (y + 1 < h)
            largest = std::max(largest, l1_difference(c, c + 3 * std::size_t(w)));
        return largest > 24;
    };
    if (y == 0 || y + 1 >= h || w < 3) {
        for (std::size_t x = 0; x < w; ++x)
            out[x] = edge_at(x) ? 1 : 0;
        return;
    }
    // Inner pixels have all four neighbours.
    out[0] = edge_at(0) ? 1 : 0;
    const std::ptrdiff_t row_bytes = 3 * std::ptrdiff_t(w);
    const std::array<std::ptrdiff_t, 4> offsets{-3, 3, -row_bytes, row_bytes};
    differences.run(smoothed.data() + 3 * (y * w), offsets, 1, w - 1);
    differences.flags(24, false, out + 1);
    out[w - 1] = edge_at(w - 1) ? 1 : 0;
}

// The strong-edge mask, a bit a pixel. Each row starts a word of its own, so
// the workers that write neighbouring rows never share one; every word of a
// row, its last one's unused bits too, is written by the row's worker.
struct EdgeBits {
    std::size_t row_words = 0;
    FreshVector<std::uint64_t> words;

    static std::size_t words_per_row(std::size_t width) { return (width + 63) / 64; }

    // Ready for an image of width x height, its bits not yet written.
    void make(std::size_t width, std::size_t height, std::uint64_t threads)
    {
        row_words = words_per_row(width);
        if (words.size() != row_words * height) {
            words.clear();
            resize_fresh(words, row_words * height, threads);
        }
    }

    // Packs a row of bytes, each 0 or 1, into the bits of row `y`.
    void set_row(std::size_t y, const std::uint8_t* bytes, std::size_t width)
    {
        std::uint64_t* out = words.data() + y * row_words;
        for (std::size_t k = 0; k < row_words; ++k) {
            std::uint64_t word = 0;
            const std::size_t x0 = 64 * k, n = std::min<std::size_t>(64, width - x0);
            std::size_t i = 0;
#if defined(__SSE2__)
            for (; i + 16 <= n; i += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + x0 + i));
                const auto set = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) ^ 0xFFFFu;
                word |= std::uint64_t(set) << i;
            }
#endif
            for (; i < n; ++i)
                word |= std::uint64_t(bytes[x0 + i] != 0) << i;
            out[k] = word;
        }
    }

    bool at(std::size_t x, std::size_t y) const { return (words[y * row_words + x / 64] >> (x % 64)) & 1; }
};

// Step 2: flat where no pixel two steps away (along the axes and diagonals)
// differs by 19 or more in summed channel difference. With `edges`, step 7.1's
// strong-edge mask comes from the same pass over the smoothed image. `flat`
// (and `edges`) are used as they are when they have a byte per pixel.
FreshBytes flat_mask(const Context& ctx, const FreshBytes& smoothed, EdgeBits* edges = nullptr, FreshBytes flat = {})
{
    static constexpr std::array<std::array<int, 2>, 8> kOffsets{
        {{2, 0}, {-2, 0}, {0, 2}, {0, -2}, {2, 2}, {-2, -2}, {2, -2}, {-2, 2}}};
    const std::uint32_t w = ctx.width;
    const std::uint32_t h = ctx.height;
    // Every byte of both is written below: buffers made ready are taken as they are.
    if (flat.size() != ctx.pixels) {
        flat.clear();
        resize_fresh(flat, ctx.pixels, ctx.threads);
    }
    if (edges)
        edges->make(w, h, ctx.threads);
    RowFunction<std::uint8_t> rows_fn = [&](std::size_t first_row, std::span<std::uint8_t> rows) {
        RowDifferences differences;
        std::vector<std::uint8_t> edge_row(edges ? w : 0);
        const std::size_t count = rows.size() / w;
        for (std::size_t r = 0; r < count; ++r) {
            if (ctx.cancelled())
                return;
            const auto y = std::int64_t(first_row + r);
            if (edges) {
                strong_edge_row(ctx, smoothed, std::size_t(y), edge_row.data(), differences);
                edges->set_row(std::size_t(y), edge_row.data(), w);
            }
            const auto check = [&](std::int64_t x) {
                const std::uint8_t* c = smoothed.data() + 3 * (std::size_t(y) * w + std::size_t(x));
                for (const auto& [dx, dy] : kOffsets) {
                    const std::int64_t nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= std::int64_t(w) || ny >= std::int64_t(h))
                        continue;
                    if (l1_difference(c, c + 3 * (dy * std::int64_t(w) + dx)) >= 19)
                        return false;
                }
                return true;
            };
            std::uint8_t* out = rows.data() + r * w;
            if (y < 2 || y + 2 >= std::int64_t(h) || w < 5) {
                for (std::int64_t x = 0; x < std::int64_t(w); ++x)
                    out[x] = check(x) ? 1 : 0;
                continue;
            }
            // Interior pixels have all eight neighbours.
            const std::ptrdiff_t row_bytes = 3 * std::ptrdiff_t(w);
            const std::array<std::ptrdiff_t, 8> offsets{-6,
                                                        6,
                                                        -2 * row_bytes,
                                                        2 * row_bytes,
                                                        -2 * row_bytes - 6,
                                                        -2 * row_bytes + 6,
                                                        2 * row_bytes - 6,
                                                        2 * row_bytes + 6};
            for (std::int64_t x = 0; x < 2; ++x)
                out[x] = check(x) ? 1 : 0;
            differences.run(smoothed.data() + 3 * (std::size_t(y) * w), offsets, 2, w - 2);
            differences.flags(18, true, out + 2);
            for (std::int64_t x = std::max<std::int64_t>(std::int64_t(w) - 2, 2); x < std::int64_t(w); ++x)
                out[x] = check(x) ? 1 : 0;
        }
    };
    run_rows<std::uint8_t>(ctx, std::span<std::uint8_t>(flat), h, w, ctx.pixels, rows_fn);
    return flat;
}

// Colours of thin lines, small text and fine strokes have no flat pixel, so
// the palette of flat pixels lacks them and their pixels would all go to a
// neighbouring colour: the artwork would vanish. The non-flat pixels that are
// far from every palette colour and from every blend of two palette colours
// near them (the anti-aliased band between two colours is such a blend) are
// clustered like the flat ones; a cluster joins the palette when it holds a
// real share of the picture and is no blend of the colours already there.
constexpr float kLineColourDistance = 10.0f;   // L*a*b*, from every palette colour
constexpr float kLoneGroundLineDistance = 5.0f; // L*a*b*, from a lone ground (see segment_sized)
constexpr double kBlendDistance = 20.0;        // RGB, from every blend of two near colours
constexpr double kShadeTowardWhite = 0.3;      // of the blend from a line colour to white
constexpr std::size_t kBlendNeighbours = 6;    // the palette colours nearest in RGB that may blend
constexpr std::size_t kMaxLineColours = 16;
constexpr std::size_t kMaxLineAndCoreColours = 32; // on a page of many inks (see add_line_colours)
constexpr std::uint64_t kExtraLineShares = 2;       // line colour shares a colour past the first 16 covers, at least
constexpr double kExtraLineCoreShare = 0.25;        // of its pixels strokes' cores, at least
constexpr double kDarkRimsInk = 64.0;          // mean level of an ink whose rims may hide a grey line of its own
// A held-back grey judged for lines of its own lies at least this far from
// the ground toward such an ink (paler lines are the pale lines' pass's,
// which follows them whole), and at least kHeldBackLineApart from the ink
// (a thin black line's JPEG'd core lies nearer).
constexpr double kHeldBackLineFrom = 0.4;
constexpr float kHeldBackLineApart = 2.0f * kLineColourDistance; // L*a*b*
// Such a grey goes, when no line of its own is found, only with more than
// this share of its pixels rims. A blurred thin line's grey is about half
// rims (its own and the darker lines' beside it, drawn in its shade), a
// rim shade nearly all: at a half, scans alike but for their grain fell
// either side, and the thin lines came out in the grey one time and in the
// darker ink, on their blend's pixels alone, the next.
constexpr double kHeldBackRimShare = 2.0 / 3.0;
constexpr int kFloorStep = 24;                 // summed channel levels: lighter on a blurred line's sides
constexpr float kFloorApart = 0.5f * kLineColourDistance; // L*a*b*: a line floor's colour from every other
constexpr double kFloorShare = 0.75;           // of a cluster's pixels on a long line's floor
constexpr int kShortRuleRun = 32;              // pixels: a straight pale run this long is a rule of its own ink
constexpr int kFloorRun = 24;                  // pixels: a floor this long is a rule's, not a letter's
constexpr std::int64_t kAcrossReach = 3;       // px across a walk where a crossing rule's floor goes on
constexpr double kFloorShared = 0.2;           // of a floor's pixels that may meet a taken colour's floor
constexpr double kPartCoveredStep = 0.15;      // of the blend to the ground: a line's partly covered shade, at least
// The four ways through a pixel (across, down and the two diagonals) in which a
// line is looked at from both sides.
constexpr std::array<std::array<std::int64_t, 2>, 4> kFourWays{{{1, 0}, {0, 1}, {1, 1}, {1, -1}}};
constexpr std::size_t kGrainSampledPixels = std::size_t(1) << 22; // from here grain is judged on every fourth row
// The share of a line colour's pixels that lie alone beyond which it is grain:
// grain is alone almost everywhere, a hairline that is mostly rims is not.
constexpr double kGrainShare = 0.9;
constexpr int kPaleLineSame = 6;           // summed channel levels: one colour along or beside a pale line
constexpr int kPaleLineApart = 12;         // summed channel levels from the line to its ground, at least
constexpr float kPaleLineNew = 2.0f;       // L*a*b*: a palette colour nearer than this is the line's
constexpr std::size_t kPaleLineSamples = 8; // places along a run where its sides are looked at
constexpr double kRimStep = 0.15;              // of the blend, from a rim pixel to a neighbour on either side
constexpr double kRimEnd = 0.3;                // of the blend: how near its end each of those neighbours lies
constexpr std::int64_t kInkReach = 2;          // px from a rim to its ink's darker pixels in small text
constexpr int kPlateauStep = 6;                // levels in a channel from a pixel to any of the 8 about it, at most
constexpr std::int64_t kLightStrokeBlock = kInkReach + 2; // px: a light stroke's block still beside it
constexpr int kLightStrokeBlockLuma = 160;     // luma: a light stroke's block is at most this light
constexpr std::int64_t kLightStrokeFlat = 9;   // px: a light stroke's block is flat this near it
constexpr int kCoreDarker = 24;                // luma: a core has no pixel this much darker within kInkReach
constexpr int kCoreRamp = 8;                   // luma: a blurred core's side still lighter a pixel further out
constexpr int kCoreLumaAtMost = 200;           // luma: a stroke core is at least this dark
constexpr double kCoreFromInk = 0.25;          // of the blend from the darker end, at least, of a core colour
constexpr std::uint64_t kCoreShares = 5;       // line colour shares a core colour covers, at least
constexpr std::uint64_t kLightCoreShares = 2;  // and a core colour of light strokes on a darker block
// Pixels a core colour covers, at least, when no blurred ink can have made
// it: small text keeps its size however large the picture, and so do its
// cores (five of the least line share).
constexpr std::uint64_t kOwnCorePixels = 80;
constexpr std::int64_t kSteadyCoreReach = 5;  // px about a core where its letter's darker cores would lie
constexpr int kSteadyCoreDarker = 40;         // luma, darker than the core
constexpr double kSteadyCoreShare = 0.1;      // of the cores, with one so near at the most
constexpr double kSteadyCoreMostBlend = 0.75; // of the blend from the ground to the darker ink
constexpr std::int64_t kWideShapeHalf = 2;    // px: a box this far each way all darker is wider than a small stroke
// Across a flat ink's edge to the lighter end of a core colour's blend:
// steps from the last pixel of the ink to the first of that end, at least,
// where blur spread the edge (a crisp edge has one shade between them).
constexpr int kBlurredEdgeSteps = 3;
constexpr int kEdgeWalk = 6;                    // px: an edge is looked for this far across, at most
constexpr std::size_t kEdgeRows = 4;            // rows: every this many looked along
constexpr std::size_t kEdgesJudged = 16;        // edges: fewer tell nothing of blur
constexpr std::uint8_t kDarkCore = 1, kLightCore = 2; // in the cores map: the darkest or the lightest across its stroke
constexpr std::uint8_t kHueCore = 3;           // and the farthest in colour across a stroke of its block's lightness
constexpr std::uint8_t kPlateauCore = 4;       // and a pixel inside a stroke, all about it one colour
// Of a core colour's cores, those inside strokes so, at least, for a colour
// that is no grain: grain is never one colour three pixels each way.
constexpr double kPlateauCoresShare = 0.125;
// A stroke that differs from its block in hue or chroma at about its
// lightness: summed squared channel levels from its core to the block on
// both sides, at least, and between those two sides, at most.
constexpr int kHueCoreStepSq = 22 * 22;
constexpr int kHueCoreSidesSq = 12 * 12;
constexpr int kHueCoreFlatSq = 16 * 16;        // from the sides to a flat pixel of the block near
constexpr double kPaleCoreDarker = 4.0;        // mean channel level: a pale line colour's cores below it, at least
constexpr double kPaleRuleRidges = 1.0;        // ridges on long runs per core: a rule's colour beyond it
// Where a pale rim shade lies on the blend from its ink to the ground: from
// half-way, nearer the ground than the ink, to a quarter short of the ground,
// where a crisp edge's outermost anti-aliasing shade lies.
constexpr double kPaleRimFrom = 0.5;
constexpr double kPaleRimTo = 0.75;
constexpr std::uint64_t kRimGroundShares = 2; // line colour shares of flat pixels a rim's ground holds, at least
// The mid shade of a flat ink's blurred strokes: for an ink darker than the
// ground by kStrokeShadeContrast (summed channel levels), from the non-flat
// pixels on their blend more than kStrokeShadeEnds of the way from either
// end, the mean of those from kStrokeShadeFrom to 1 - kStrokeShadeFrom of
// the way that lie on a stroke's soft side: beside no pixel within
// kStrokeShadeStep of either end, and darker one way across and lighter the
// other by kStrokeShadeRamp at least. It is taken when those are
// kStrokeShadeShare of the blended pixels and kStrokeShadeCover of the
// picture: a few blurred edges are worth no colour. A colour on the blend,
// kStrokeShadeServes of the way from either end or more, serves instead.
constexpr double kStrokeShadeContrast = 300.0;
constexpr double kStrokeShadeEnds = 0.05;
constexpr double kStrokeShadeFrom = 0.3;
constexpr double kStrokeShadeStep = 0.1;
constexpr double kStrokeShadeRamp = 0.05;
constexpr double kStrokeShadeShare = 0.1;
constexpr double kStrokeShadeCover = 0.005;
constexpr double kStrokeShadeServes = 0.15;

// The least pixels a line colour covers: as much of the picture as the
// smallest flat colour may, and 16 at least.
std::uint64_t line_colour_share(std::size_t pixels)
{
    return std::uint64_t(std::floor(std::max(double(pixels) * 0.0002, 16.0)));
}

// How far a line runs through (x, y) along one axis, up to `longest` pixels:
// from (x, y) both ways, a pixel aside at most per step so that slanted
// rules are followed too, onto the pixels `on_line` takes (it is asked of
// each pixel in the order tried: straight on, then either side). With a
// `gap`, the walk steps over up to that many pixels off the line, which
// count in its length.
template <class OnLine>
int line_run(std::int64_t x, std::int64_t y, bool along_x, int longest, OnLine&& on_line, int gap = 0)
{
    int length = 1;
    for (const std::int64_t s : {std::int64_t(1), std::int64_t(-1)}) {
        std::int64_t cx = x, cy = y;
        while (length < longest) {
            bool stepped = false;
            for (std::int64_t ahead = 1; ahead <= gap + 1 && !stepped; ++ahead)
                for (const std::int64_t aside : {std::int64_t(0), std::int64_t(-1), std::int64_t(1)}) {
                    const std::int64_t nx = along_x ? cx + ahead * s : cx + aside,
                                       ny = along_x ? cy + aside : cy + ahead * s;
                    if (!on_line(nx, ny))
                        continue;
                    cx = nx;
                    cy = ny;
                    length += int(ahead);
                    stepped = true;
                    break;
                }
            if (!stepped)
                break;
        }
    }
    return std::min(length, longest);
}

using Rgbf = std::array<double, 3>;

Rgbf mean_rgb(const ColourCluster& c)
{
    const double n = double(std::max<std::uint64_t>(c.count, 1));
    return {c.sum[0] / n, c.sum[1] / n, c.sum[2] / n};
}

double rgb_distance_sq(const Rgbf& a, const Rgbf& b)
{
    return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
}

// The colour of `among` nearest to `c`, the first of equals; 0 when `among` is empty.
std::size_t nearest_rgb(const Rgbf& c, std::span<const Rgbf> among)
{
    std::size_t best = 0;
    for (std::size_t k = 1; k < among.size(); ++k)
        if (rgb_distance_sq(c, among[k]) < rgb_distance_sq(c, among[best]))
            best = k;
    return best;
}

// The channels' differences summed.
double l1_distance(const Rgbf& a, const Rgbf& b)
{
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

// The squared RGB distance from `c` to the nearest blend of `a` and `b`.
double blend_distance_sq(const Rgbf& c, const Rgbf& a, const Rgbf& b)
{
    const Rgbf ab{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double span = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    const double t = span == 0.0 ? 0.0
                                 : std::clamp(((c[0] - a[0]) * ab[0] + (c[1] - a[1]) * ab[1] + (c[2] - a[2]) * ab[2]) / span,
                                              0.0, 1.0);
    return rgb_distance_sq(c, {a[0] + t * ab[0], a[1] + t * ab[1], a[2] + t * ab[2]});
}

// Two greys blend to a grey however the edge was blurred or compressed, and
// two colours of about one tint to that tint: a colour that shows a hue of
// its own is no blend of them even where it lies within kBlendDistance of
// one. The blurred cores of small dark blue, green or brown letters lie that
// near the blend of a grey ink and the ground, and were taken for its rims:
// their letters went grey, or into the ground. Near the lightest colour
// noise and compression tint pixels as much, and the faint rims of any
// coloured ink fade into it: there a hue proves nothing. A scan's grain
// gives a cluster of its anti-aliased greys, split by the grain's tint,
// about 9 RGB of chroma: no hue either.
constexpr double kOffBlendChroma = 12.0; // RGB chroma, beyond the blend's own, of a colour off it
constexpr double kOffBlendTint = 0.5;    // of the ends' difference in chroma, allowed beyond that
constexpr double kOffBlendDarker = 40.0; // mean channel level below the lightest colour, at least

double mean_level(const Rgbf& c) { return (c[0] + c[1] + c[2]) / 3.0; }

bool off_blend_hue(const Rgbf& c, const Rgbf& a, const Rgbf& b, double lightest)
{
    if (mean_level(c) > lightest - kOffBlendDarker)
        return false;
    const auto norm_sq = [](const Rgbf& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; };
    const Rgbf ca = chroma_of(a), cb = chroma_of(b);
    const double allowed = kOffBlendChroma + kOffBlendTint * std::sqrt(norm_sq({ca[0] - cb[0], ca[1] - cb[1], ca[2] - cb[2]}));
    const Rgbf ab{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double span = norm_sq(ab);
    const double t = span == 0.0 ? 0.0
                                 : std::clamp(((c[0] - a[0]) * ab[0] + (c[1] - a[1]) * ab[1] + (c[2] - a[2]) * ab[2]) / span,
                                              0.0, 1.0);
    const Rgbf off{c[0] - a[0] - t * ab[0], c[1] - a[1] - t * ab[1], c[2] - a[2] - t * ab[2]};
    return norm_sq(chroma_of(off)) > allowed * allowed;
}

// The two colours, among the `neighbours` nearest to `c`, whose blend `c`
// lies near; with `wanted`, the first such pair it accepts.
std::optional<std::pair<std::size_t, std::size_t>> blend_ends(
    const Rgbf& c, std::span<const Rgbf> rgbs,
    const std::function<bool(std::size_t, std::size_t)>& wanted = {}, std::size_t neighbours = kBlendNeighbours)
{
    std::vector<std::pair<double, std::size_t>> near;
    near.reserve(rgbs.size());
    for (std::size_t k = 0; k < rgbs.size(); ++k)
        near.emplace_back(rgb_distance_sq(c, rgbs[k]), k);
    const std::size_t n = std::min(neighbours, near.size());
    std::partial_sort(near.begin(), near.begin() + std::ptrdiff_t(n), near.end());
    double lightest = 0.0;
    for (const Rgbf& q : rgbs)
        if (q[0] <= 255.0) // colours left out stand far beyond every channel's range
            lightest = std::max(lightest, mean_level(q));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (blend_distance_sq(c, rgbs[near[i].second], rgbs[near[j].second]) <= kBlendDistance * kBlendDistance &&
                !off_blend_hue(c, rgbs[near[i].second], rgbs[near[j].second], lightest) &&
                (!wanted || wanted(near[i].second, near[j].second)))
                return std::pair{near[i].second, near[j].second};
    return std::nullopt;
}

bool is_blend_of_two(const Rgbf& c, std::span<const Rgbf> rgbs)
{
    return blend_ends(c, rgbs).has_value();
}

// Where `c` lies along the blend from `a` (0) to `b` (1).
double blend_position(const Rgbf& c, const Rgbf& a, const Rgbf& b)
{
    const Rgbf ab{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double span = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    return span == 0.0 ? 0.0 : ((c[0] - a[0]) * ab[0] + (c[1] - a[1]) * ab[1] + (c[2] - a[2]) * ab[2]) / span;
}

// RGB levels: a colour that far from the blend of every two fills is an
// ink of its own, where the halo of a pale text lies within a few levels of
// the blend of its ink and the ground.
constexpr double kOffBlendLevels = 6.0;
constexpr double kMostlyFlatShare = 0.5; // of the pixels, flat ones at least, for the outline's second look

// Whether `c` lies more than kOffBlendLevels from every blend of two of
// `fills`, ends included.
bool off_every_blend(const Rgbf& c, std::span<const Rgbf> fills)
{
    for (std::size_t i = 0; i < fills.size(); ++i)
        for (std::size_t j = i + 1; j < fills.size(); ++j) {
            const double t = std::clamp(blend_position(c, fills[i], fills[j]), 0.0, 1.0);
            double apart = 0.0;
            for (std::size_t k = 0; k < 3; ++k) {
                const double d = c[k] - (fills[i][k] + t * (fills[j][k] - fills[i][k]));
                apart += d * d;
            }
            if (apart <= kOffBlendLevels * kOffBlendLevels)
                return false;
        }
    return true;
}

// Whether `c` is far from every colour and every blend of two of the colours
// nearest to it.
bool is_new_colour(const Rgbf& c, const Lab& lab, std::span<const Rgbf> rgbs, std::span<const Lab> labs)
{
    const float far_sq = kLineColourDistance * kLineColourDistance;
    for (const Lab& q : labs)
        if (lab_distance(lab, q) <= far_sq)
            return false;
    return !is_blend_of_two(c, rgbs);
}

// The palette colour that stands for transparency, and the colours as the
// other pixels are compared with them: that one as white, which is what the
// rims of the artwork were blended with and what shows where it is removed.
struct SeeThrough {
    std::uint16_t index = 0;
    RgbColour colour;
    bool holds(const std::uint8_t* c) const
    {
        const int dr = int(c[0]) - colour.red, dg = int(c[1]) - colour.green, db = int(c[2]) - colour.blue;
        return dr * dr + dg * dg + db * db < kSeeThroughDistanceSq;
    }
};

// The line colour from `first_line` on nearest to `lab` within `radius_sq`,
// among those `eligible` allows; kUnassigned when none is.
template <typename Eligible>
std::uint16_t nearest_line_colour(const Lab& lab, const std::vector<Lab>& labs, std::size_t first_line,
                                  std::size_t lines, float radius_sq, const Eligible& eligible)
{
    std::uint16_t best = kUnassigned;
    float best_d = radius_sq;
    for (std::size_t j = 0; j < lines; ++j)
        if (const float d = lab_distance(lab, labs[first_line + j]); d <= best_d && eligible(j)) {
            best_d = d;
            best = std::uint16_t(j);
        }
    return best;
}

// Counts, per line colour from `first_line` on, the candidate pixels nearest
// to it (among the colours `eligible` allows, within the merge radius) and of
// those the ones `judge(x, y, pixel, colour)` finds so; a pixel it gives no
// verdict is not counted. Summed over bands of rows on the workers; with
// `row_step`, over every row_step-th row only.
template <typename Eligible, typename Judge>
std::vector<std::array<std::uint64_t, 2>> tally_line_pixels(const Context& ctx, const FreshBytes& smoothed,
                                                            const std::vector<std::uint8_t>& candidate,
                                                            const std::vector<Lab>& labs, std::size_t first_line,
                                                            std::size_t lines, float merge_radius,
                                                            const Eligible& eligible, const Judge& judge,
                                                            std::size_t row_step = 1)
{
    const float radius_sq = merge_radius * merge_radius;
    const std::uint32_t w = ctx.width, h = ctx.height;
    const std::size_t bands = pixel_bands(ctx, h);
    std::vector<std::vector<std::array<std::uint64_t, 2>>> tallies(bands, std::vector<std::array<std::uint64_t, 2>>(lines));
    run_parts(bands, ctx.threads, [&](std::size_t band) {
        ColourMemo<std::uint16_t> memo;
        auto& tally = tallies[band];
        for (std::size_t y = std::size_t(h) * band / bands; y < std::size_t(h) * (band + 1) / bands; ++y) {
            if (ctx.cancelled())
                return;
            if (y % row_step != 0)
                continue;
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t p = y * w + x;
                // Candidates are few: eight bytes of none at a time.
                if (x + 8 <= w && bytes_all(candidate.data() + p, 0)) {
                    x += 7;
                    continue;
                }
                if (!candidate[p])
                    continue;
                const std::uint8_t* c = smoothed.data() + 3 * p;
                const std::uint16_t k = memo.get(
                    c, [&] { return nearest_line_colour(lab_of(c), labs, first_line, lines, radius_sq, eligible); });
                if (k == kUnassigned)
                    continue;
                if (const std::optional<bool> found = judge(x, y, p, std::size_t(k))) {
                    ++tally[k][0];
                    tally[k][1] += *found;
                }
            }
        }
    });
    std::vector<std::array<std::uint64_t, 2>> totals(lines, {0, 0});
    for (const auto& tally : tallies)
        for (std::size_t k = 0; k < lines; ++k) {
            totals[k][0] += tally[k][0];
            totals[k][1] += tally[k][1];
        }
    return totals;
}

constexpr Rgbf kNowhere{1e9, 1e9, 1e9}; // never near, never an end of a blend

// The colours a line colour may lie on a blend of: those taken so far, and the
// white that shows through see-through pixels.
std::vector<Rgbf> blend_end_colours(const std::vector<Rgbf>& rgbs, const std::optional<RgbColour>& see_through)
{
    std::vector<Rgbf> ends = rgbs;
    if (see_through)
        ends.push_back({255.0, 255.0, 255.0});
    return ends;
}

// Pixel q's colour, a see-through pixel counting as the white that shows there.
Rgbf shown_rgb(const FreshBytes& smoothed, const std::optional<RgbColour>& see_through, std::size_t q)
{
    const std::uint8_t* c = smoothed.data() + 3 * q;
    if (see_through && SeeThrough{0, *see_through}.holds(c))
        return Rgbf{255.0, 255.0, 255.0};
    return Rgbf{double(c[0]), double(c[1]), double(c[2])};
}

// A colour taken, the see-through colour counting as the white that shows there.
Rgbf shown_colour(const Rgbf& rgb, const std::optional<RgbColour>& see_through)
{
    const std::array<std::uint8_t, 3> c{std::uint8_t(std::lround(rgb[0])), std::uint8_t(std::lround(rgb[1])),
                                        std::uint8_t(std::lround(rgb[2]))};
    if (see_through && SeeThrough{0, *see_through}.holds(c.data()))
        return Rgbf{255.0, 255.0, 255.0};
    return rgb;
}

// Removes from the line colours from `first_line` on those a little lighter
// toward white than another (see add_line_colours) whose candidate pixels
// (those nearest to it within the merge radius) mostly touch a see-through
// pixel.
void drop_shades_beside_see_through(const Context& ctx, const FreshBytes& smoothed,
                                    const std::vector<std::uint8_t>& candidate, float merge_radius, RgbColour see_through,
                                    std::size_t first_line, std::vector<ColourCluster>& clusters, std::vector<Rgbf>& rgbs,
                                    std::vector<Lab>& labs)
{
    const Rgbf white{255.0, 255.0, 255.0};
    const std::size_t lines = clusters.size() - first_line;
    std::vector<std::uint8_t> shade(lines, 0);
    bool any = false;
    for (std::size_t k = 0; k < lines; ++k)
        for (std::size_t j = 0; j < lines && !shade[k]; ++j) {
            const Rgbf& c = rgbs[first_line + k];
            const Rgbf& ink = rgbs[first_line + j];
            // A shade lies further along the blend toward white than off
            // it: a stroke's own ink a few levels lighter than another line
            // colour and as far off their blend (a blue-grey outline beside
            // the teal a fill and a stroke blend to) is no rim of it, and
            // taken for one the outline was drawn in the other ink.
            const double t = blend_position(c, ink, white);
            const double off_sq = blend_distance_sq(c, ink, white);
            shade[k] = j != k && t > 0.0 && t <= kShadeTowardWhite && off_sq <= kBlendDistance * kBlendDistance &&
                       t * t * rgb_distance_sq(ink, white) >= off_sq;
            any = any || shade[k];
        }
    if (!any)
        return;
    const SeeThrough clear{0, see_through};
    const std::uint32_t w = ctx.width, h = ctx.height;
    const auto totals = tally_line_pixels(
        ctx, smoothed, candidate, labs, first_line, lines, merge_radius, [](std::size_t) { return true; },
        [&](std::size_t x, std::size_t y, std::size_t, std::size_t k) -> std::optional<bool> {
            if (!shade[k])
                return std::nullopt;
            bool beside = false;
            for (std::int64_t dy = -1; dy <= 1 && !beside; ++dy)
                for (std::int64_t dx = -1; dx <= 1 && !beside; ++dx) {
                    const std::int64_t nx = std::int64_t(x) + dx, ny = std::int64_t(y) + dy;
                    beside = nx >= 0 && ny >= 0 && nx < std::int64_t(w) && ny < std::int64_t(h) &&
                             clear.holds(smoothed.data() + 3 * (std::size_t(ny) * w + std::size_t(nx)));
                }
            return beside;
        });
    for (std::size_t k = lines; k-- > 0;) {
        if (shade[k] && 2 * totals[k][1] > totals[k][0]) {
            clusters.erase(clusters.begin() + std::ptrdiff_t(first_line + k));
            rgbs.erase(rgbs.begin() + std::ptrdiff_t(first_line + k));
            labs.erase(labs.begin() + std::ptrdiff_t(first_line + k));
        }
    }
}

// The four knight's moves one way (their opposites are the other way).
constexpr std::array<std::array<std::int64_t, 2>, 4> kKnightSteps{{{2, 1}, {1, 2}, {2, -1}, {1, -2}}};

// Removes from the line colours from `first_line` on those whose pixels lie
// alone: the grain of a scan or a photo puts pixels of stray colours all over
// a fill, each far from the fill's colour and so no flat colour, and as
// colours of their own they were traced as thousands of specks. A line,
// however thin, runs on: most of its pixels have two of their eight
// neighbours of its colour, or lie among the pixels of other line colours
// that do (the darkest pixels of a hatch line too thin for the grid, amid
// its lighter shades). A pixel alone on the rim between two fills (a
// slanted edge steps from pixel to pixel) has both fills beside it; grain
// lies amid one ground. Neighbours are judged by their colour in RGB, as
// the blends are. The colours `no_grain` names are never judged so: their
// pixels were found as light strokes' cores beside a flat darker block, or
// inside strokes one colour all about, no grain, and the few new-colour
// pixels they hold are no sample of them.
void drop_grain_colours(const Context& ctx, const FreshBytes& smoothed,
                        const std::vector<std::uint8_t>& candidate, float merge_radius, std::size_t first_line,
                        std::vector<ColourCluster>& clusters, std::vector<Rgbf>& rgbs, std::vector<Lab>& labs,
                        std::span<const Lab> no_grain = {})
{
    const std::size_t lines = clusters.size() - first_line;
    if (lines == 0)
        return;
    const std::int64_t w = ctx.width, h = ctx.height;
    const auto rgb_at = [&](std::size_t q) {
        const std::uint8_t* c = smoothed.data() + 3 * q;
        return Rgbf{double(c[0]), double(c[1]), double(c[2])};
    };
    constexpr double kNear = kBlendDistance * kBlendDistance;
    // The nearest flat colour within the blend distance, or none.
    const auto fill_at = [&](const Rgbf& at) -> std::optional<std::size_t> {
        std::optional<std::size_t> best;
        double best_d = kNear;
        for (std::size_t f = 0; f < first_line; ++f)
            if (const double d = rgb_distance_sq(at, rgbs[f]); d <= best_d) {
                best_d = d;
                best = f;
            }
        return best;
    };
    // Whether `at` is a lighter shade of `from` toward a flat colour or
    // white: a line whose pixels alternate between its ink and blends of it
    // runs on as much as a line of one colour.
    const auto shade_of = [&](const Rgbf& at, const Rgbf& from) {
        const auto on = [&](const Rgbf& to) {
            const double t = blend_position(at, from, to);
            return t > 0.0 && t < 1.0 && blend_distance_sq(at, from, to) <= kNear;
        };
        if (on({255.0, 255.0, 255.0}))
            return true;
        for (std::size_t f = 0; f < first_line; ++f)
            if (on(rgbs[f]))
                return true;
        return false;
    };
    // `settled`: the line colours whose pixels a lone pixel may lie among.
    const auto alone = [&](std::size_t x, std::size_t y, std::size_t p, std::size_t k,
                           const std::vector<std::uint8_t>* settled) {
        const Rgbf& line = rgbs[first_line + k];
        // The eight neighbours that lie inside the picture.
        std::array<std::size_t, 8> around{};
        std::size_t n = 0;
        for (std::int64_t dy = -1; dy <= 1; ++dy)
            for (std::int64_t dx = -1; dx <= 1; ++dx) {
                const std::int64_t nx = std::int64_t(x) + dx, ny = std::int64_t(y) + dy;
                if ((dx != 0 || dy != 0) && nx >= 0 && ny >= 0 && nx < w && ny < h)
                    around[n++] = std::size_t(ny * w + nx);
            }
        // The cheap test first: most pixels of a line have two of its colour beside them.
        int alike = 0;
        for (std::size_t i = 0; i < n; ++i)
            alike += candidate[around[i]] && rgb_distance_sq(rgb_at(around[i]), line) <= kNear;
        const Rgbf here = rgb_at(p);
        for (std::size_t i = 0; i < n && alike < 2; ++i)
            alike += candidate[around[i]] && rgb_distance_sq(rgb_at(around[i]), line) > kNear &&
                     shade_of(rgb_at(around[i]), here);
        if (alike >= 2)
            return false;
        int among = 0;
        for (std::size_t i = 0; i < n && settled && among < 2; ++i) {
            if (!candidate[around[i]])
                continue;
            const Rgbf at = rgb_at(around[i]);
            for (std::size_t j = 0; j < lines; ++j)
                if ((*settled)[j] && rgb_distance_sq(at, rgbs[first_line + j]) <= kNear) {
                    ++among;
                    break;
                }
        }
        if (among >= 2)
            return false;
        // A faint line at a slope of 1:2 shows only its darkest pixel on
        // each row (or column), a knight's move from the next: it runs on
        // through its pixel both ways, where grain lies anywhere.
        const auto alike_at = [&](std::int64_t dx, std::int64_t dy) {
            const std::int64_t nx = std::int64_t(x) + dx, ny = std::int64_t(y) + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                return false;
            const std::size_t q = std::size_t(ny * w + nx);
            return candidate[q] && rgb_distance_sq(rgb_at(q), line) <= kNear;
        };
        for (const auto& [dx, dy] : kKnightSteps)
            if (alike_at(dx, dy) && alike_at(-dx, -dy))
                return false;
        std::optional<std::size_t> fill;
        for (std::size_t i = 0; i < n; ++i) {
            if (candidate[around[i]])
                continue;
            const std::optional<std::size_t> beside = fill_at(rgb_at(around[i]));
            if (beside && fill && *beside != *fill)
                return false;
            fill = fill ? fill : beside;
        }
        return true;
    };
    // Grain lies all over: on a large picture every fourth row tells.
    const std::size_t row_step = ctx.pixels >= kGrainSampledPixels ? 4 : 1;
    const auto grain = [&](const std::vector<std::uint8_t>* settled) {
        const auto totals = tally_line_pixels(
            ctx, smoothed, candidate, labs, first_line, lines, merge_radius, [](std::size_t) { return true; },
            [&](std::size_t x, std::size_t y, std::size_t p, std::size_t k) -> std::optional<bool> {
                if (settled && (*settled)[k])
                    return std::nullopt;
                return alone(x, y, p, k, settled);
            },
            row_step);
        std::vector<std::uint8_t> out(lines, 0);
        for (std::size_t k = 0; k < lines; ++k)
            out[k] = double(totals[k][1]) > kGrainShare * double(totals[k][0]) && totals[k][0] > 0;
        return out;
    };
    const auto spare = [&](std::vector<std::uint8_t>& found) {
        for (std::size_t k = 0; k < lines; ++k)
            if (std::ranges::find(no_grain, labs[first_line + k]) != no_grain.end())
                found[k] = 0;
    };
    std::vector<std::uint8_t> suspect = grain(nullptr);
    spare(suspect);
    if (ctx.cancelled() || std::find(suspect.begin(), suspect.end(), 1) == suspect.end())
        return;
    std::vector<std::uint8_t> settled(lines, 0);
    for (std::size_t k = 0; k < lines; ++k)
        settled[k] = !suspect[k];
    if (std::find(settled.begin(), settled.end(), 1) != settled.end())
        suspect = grain(&settled);
    if (ctx.cancelled())
        return;
    spare(suspect);
    for (std::size_t k = lines; k-- > 0;) {
        if (suspect[k]) {
            clusters.erase(clusters.begin() + std::ptrdiff_t(first_line + k));
            rgbs.erase(rgbs.begin() + std::ptrdiff_t(first_line + k));
            labs.erase(labs.begin() + std::ptrdiff_t(first_line + k));
        }
    }
}

// Removes from the line colours from `first_line` on those that are a fill's
// colour shifted a little, beside that fill: a JPEG's ringing and its blocks'
// chroma put bands of such shades along every edge, and as line colours they
// painted each edge of a low-quality logo in two or three more shades of its
// fills. A line colour near a flat colour, apart from it more in hue and
// chroma than in lightness, goes when nearly all of its pixels have a pixel of
// about that colour within two pixels. A thin line of such a colour that goes
// is not lost: unexplained by the colours beside it, it takes the nearest
// colour, which is that fill's.
constexpr float kRingingDistance = 1.5f * kLineColourDistance; // L*a*b*, from the fill's colour
constexpr std::int64_t kRingingReach = 2;
constexpr float kRingingLightness = 2.0f;  // the chroma shift at least this many times the lightness step
constexpr double kRingingShare = 0.9;      // of its pixels beside the fill

void drop_ringing_colours(const Context& ctx, const FreshBytes& smoothed,
                          const std::vector<std::uint8_t>& candidate,
                          float merge_radius, std::size_t first_line, std::vector<ColourCluster>& clusters,
                          std::vector<Rgbf>& rgbs, std::vector<Lab>& labs)
{
    const std::size_t lines = clusters.size() - first_line;
    // Per line colour, the flat colour it lies near, if any.
    std::vector<std::optional<std::size_t>> fill(lines);
    bool any = false;
    for (std::size_t k = 0; k < lines; ++k) {
        const Lab& line = labs[first_line + k];
        float best = kRingingDistance * kRingingDistance;
        for (std::size_t f = 0; f < first_line; ++f) {
            const float d = lab_distance(line, labs[f]);
            const float dl = line[0] - labs[f][0];
            // Mostly a shift of hue and chroma: a pale line or a lighter
            // shade of a button is a step of lightness.
            if (d <= best && dl * dl * kRingingLightness * kRingingLightness <= d - dl * dl) {
                best = d;
                fill[k] = f;
            }
        }
        any = any || fill[k].has_value();
    }
    if (!any)
        return;
    const std::int64_t w = ctx.width, h = ctx.height;
    constexpr double kNear = kBlendDistance * kBlendDistance;
    const auto totals = tally_line_pixels(
        ctx, smoothed, candidate, labs, first_line, lines, merge_radius,
        [&](std::size_t k) { return fill[k].has_value(); },
        [&](std::size_t x, std::size_t y, std::size_t, std::size_t k) -> std::optional<bool> {
            const Rgbf& f = rgbs[*fill[k]];
            for (std::int64_t ny = std::max<std::int64_t>(std::int64_t(y) - kRingingReach, 0);
                 ny <= std::min<std::int64_t>(std::int64_t(y) + kRingingReach, h - 1); ++ny)
                for (std::int64_t nx = std::max<std::int64_t>(std::int64_t(x) - kRingingReach, 0);
                     nx <= std::min<std::int64_t>(std::int64_t(x) + kRingingReach, w - 1); ++nx) {
                    const std::size_t q = std::size_t(ny * w + nx);
                    const std::uint8_t* c = smoothed.data() + 3 * q;
                    if (rgb_distance_sq({double(c[0]), double(c[1]), double(c[2])}, f) <= kNear)
                        return true;
                }
            return false;
        });
    for (std::size_t k = lines; k-- > 0;)
        if (fill[k] && double(totals[k][1]) >= kRingingShare * double(totals[k][0])) {
            clusters.erase(clusters.begin() + std::ptrdiff_t(first_line + k));
            rgbs.erase(rgbs.begin() + std::ptrdiff_t(first_line + k));
            labs.erase(labs.begin() + std::ptrdiff_t(first_line + k));
        }
}

// Appends the line colours to `clusters` (the palette of flat pixels), with
// `candidate` as a byte per pixel of scratch (all zero when it has a byte per
// pixel already; otherwise it is made so). With a
// see-through colour, the artwork's anti-aliased rim was blended with white,
// not with it, so white is a colour the rim may blend with.
// A run of one colour along a row, among pixels that are not flat.
// A run down a column, `down`, starts at (x, y) too.
struct PaleRun {
    std::uint32_t x, y, length;
    bool down = false;
    friend bool operator<(const PaleRun& a, const PaleRun& b)
    {
        return a.down != b.down ? b.down : a.y != b.y ? a.y < b.y : a.x < b.x;
    }
};

// The shortest run that may be a line across the picture.
std::size_t pale_line_run(const Context& ctx) { return std::max<std::size_t>(24, ctx.width / 8); }

// Colours of lines of their own that only the pixels on those lines take,
// and those pixels: a dark stroke's rims of the same shade are no such line.
struct LineOnlyColours {
    std::vector<std::uint16_t> colours; // palette indices
    std::vector<std::uint8_t> bits;     // per colour, the bit of `pixels` that marks its lines
    std::vector<std::uint8_t> pixels;   // a byte per pixel, or none
    // The centre pixels of lines on a plain ground, which take one shade of
    // their line (see line_centre_shades): the shades they may have been
    // given, and per pixel 0 or 1 + the one of those it takes.
    std::vector<std::uint16_t> centre_shades;
    std::vector<std::uint8_t> centres;
    // The bits of `pixels` whose colours were found in the picture itself,
    // which the smoothing evened into the ground (see find_faint_strokes):
    // their pixels are judged there, between those colours and `ground`.
    std::uint8_t picture_bits = 0;
    std::uint16_t ground = 0;
    // Of those, the bits of strokes whose edges ramp (blurred or JPEG'd), and
    // per pixel the bits of such strokes a few pixels off (kCrispDotReach),
    // whose dots and stops may lie there, or none (see take_shallow_dip).
    std::uint8_t ramp_bits = 0;
    std::vector<std::uint8_t> dots;
    // Core colours taken for their fixed count rather than their share of
    // the page: a few words' own ink, which no pixel on the blend of two
    // other colours drawn beside it takes (see assign_others).
    std::vector<Lab> few_words_cores;

    // The bits of `pixels` no colour marks its lines with yet.
    std::uint8_t free_bits() const
    {
        std::uint8_t free = 0xff;
        for (const std::uint8_t b : bits)
            free = std::uint8_t(free & ~b);
        return free;
    }
};

void drop_line_rims(const Context& ctx, const FreshBytes& smoothed, const FreshBytes& flat,
                    const std::vector<std::uint8_t>& candidate,
                    float merge_radius, const std::optional<RgbColour>& see_through, std::size_t first_line,
                    std::vector<ColourCluster>& clusters, std::vector<Rgbf>& rgbs, std::vector<Lab>& labs,
                    std::span<const Lab> no_grain);
void add_lighter_inks(const Context& ctx, const FreshBytes& smoothed, const std::vector<std::uint8_t>& candidate,
                      float merge_radius, const std::optional<RgbColour>& see_through, std::size_t first_line,
                      std::vector<ColourCluster>& clusters, std::span<const ColourCluster> held_back,
                      std::span<const Rgbf> rule_colours, LineOnlyColours& line_only,
                      std::span<const Lab> lines_only);

bool same_hue(const Rgbf& a, const Rgbf& b);
void add_stroke_shades(const Context& ctx, const FreshBytes& smoothed, const FreshBytes& flat,
                       std::size_t flat_colours, const std::optional<RgbColour>& see_through,
                       std::vector<ColourCluster>& clusters);

// The line colours from `first_line` on that are the pale outer rims of a
// darker colour of about their hue: on the blend from the darkest such colour
// to a lighter flat colour, between kPaleRimFrom and kPaleRimTo of the way,
// with most of their pixels within kInkReach of a pixel darker than them by
// half the step to that ink and of one lighter by half the step to its
// nearest such ground: a rim lies between the two. Blurred small text has more rim pixels
// than core ones, so its pale rim shade was taken as a colour, and whole
// marks of the text, rim and core, took it and were drawn nearer the ground
// than their ink. A grey line of its own lies among lighter pixels only, and
// a pale word on a darker block among darker ones only: taken for the rim of
// an ink of its hue drawn on white elsewhere, its colour went and the word
// was drawn in a shade of its edges, far darker than it.
//
// Small text paler than a blurred heading of the same ink shares the
// heading's rim shade, and with the shade gone its marks, which have no
// pixel nearer the ink than the ground, went wholly into the ground.
// `lone` gets, per pixel of such a mark about a pixel of the shade, 1 + the
// shade's index among the line colours, and `lone_cores` per shade the
// colour of those marks' cores as the picture shows them.
std::vector<std::size_t> pale_rims(const Context& ctx, const FreshBytes& smoothed,
                                   const std::vector<std::uint8_t>& candidate, float merge_radius,
                                   const std::optional<RgbColour>& see_through, std::size_t first_line,
                                   std::span<const ColourCluster> clusters, std::vector<std::uint8_t>& lone,
                                   std::vector<ColourCluster>& lone_cores)
{
    // The see-through colour is judged as the white that shows there: as
    // itself, a matte chosen of a green read as a dark green ink, and a
    // light green outline between a fill and its pale glow went as its rim.
    std::vector<Rgbf> rgbs;
    std::vector<Lab> labs;
    for (const ColourCluster& c : clusters) {
        rgbs.push_back(shown_colour(mean_rgb(c), see_through));
        labs.push_back(c.lab);
    }
    const std::size_t lines = clusters.size() - first_line;
    const auto lightness_of = [](const Rgbf& c) { return c[0] + c[1] + c[2]; };
    // Per line colour that may be such a rim, half the step to its ink.
    std::vector<double> half_step(lines, 0.0);
    std::vector<double> ground_of(lines, 0.0), ink_of(lines, 0.0); // the blend's ends' lightness
    std::vector<std::size_t> ground_at(lines, 0);                  // the lighter end
    // The lightness of the nearest lighter colour the shade lies on a blend
    // to from that ink: a rim's own ground, a grey block's rather than the
    // white page's.
    std::vector<double> nearest_ground(lines, 0.0);
    // A rim's ground shows broadly; a flat colour of a few flat pixels is
    // the inside of a bold word. The blend from such an ink's flat inside to
    // a darker shade of its hue taken elsewhere (another panel's rims) is no
    // rim: there lay the ink's own thin strokes, and a magenta word on white
    // with its colour dropped went to a dark purple rim shade of the panels.
    const auto ground_least = kRimGroundShares * line_colour_share(ctx.pixels);
    bool any = false;
    for (std::size_t k = 0; k < lines; ++k) {
        const Rgbf& pale = rgbs[first_line + k];
        std::optional<double> position;
        double darkest = lightness_of(pale), ground = 0.0;
        std::size_t ground_index = 0, ink_index = 0;
        for (std::size_t d = 0; d < rgbs.size(); ++d) {
            const Rgbf& ink = rgbs[d];
            if (d == first_line + k || lightness_of(ink) >= darkest || !same_hue(pale, ink))
                continue;
            for (std::size_t f = 0; f < first_line; ++f) {
                const double t = blend_position(pale, ink, rgbs[f]);
                if (lightness_of(rgbs[f]) > lightness_of(pale) && t > 0.0 && t < 1.0 &&
                    clusters[f].count >= ground_least &&
                    blend_distance_sq(pale, ink, rgbs[f]) <= kBlendDistance * kBlendDistance) {
                    position = t;
                    darkest = lightness_of(ink);
                    ground = lightness_of(rgbs[f]);
                    ground_index = f;
                    ink_index = d;
                    break;
                }
            }
        }
        if (position && *position >= kPaleRimFrom && *position < kPaleRimTo) {
            half_step[k] = (lightness_of(pale) - darkest) / 2.0;
            ground_of[k] = ground;
            ground_at[k] = ground_index;
            ink_of[k] = darkest;
            nearest_ground[k] = ground;
            for (std::size_t f = 0; f < first_line; ++f) {
                const double t = blend_position(pale, rgbs[ink_index], rgbs[f]);
                if (lightness_of(rgbs[f]) > lightness_of(pale) && t > 0.0 && t < 1.0 &&
                    blend_distance_sq(pale, rgbs[ink_index], rgbs[f]) <= kBlendDistance * kBlendDistance)
                    nearest_ground[k] = std::min(nearest_ground[k], lightness_of(rgbs[f]));
            }
            any = true;
        }
    }
    if (!any)
        return {};
    lone.assign(ctx.pixels, 0);
    const std::int64_t W = ctx.width, H = ctx.height;
    const auto lightness_at = [&](std::size_t q) { return lightness_of(shown_rgb(smoothed, see_through, q)); };
    const auto totals = tally_line_pixels(
        ctx, smoothed, candidate, labs, first_line, lines, merge_radius, [](std::size_t) { return true; },
        [&](std::size_t x, std::size_t y, std::size_t p, std::size_t k) -> std::optional<bool> {
            if (half_step[k] <= 0.0)
                return std::nullopt;
            lone[p] = std::uint8_t(k + 1); // each pixel is judged once, by one band
            const double darker = lightness_at(p) - half_step[k];
            const double lighter = lightness_at(p) + (nearest_ground[k] - lightness_of(rgbs[first_line + k])) / 2.0;
            bool dark = false, light = false;
            for (std::int64_t dy = -kInkReach; dy <= kInkReach; ++dy)
                for (std::int64_t dx = -kInkReach; dx <= kInkReach; ++dx) {
                    const std::int64_t nx = std::int64_t(x) + dx, ny = std::int64_t(y) + dy;
                    if (nx < 0 || ny < 0 || nx >= W || ny >= H)
                        continue;
                    const double l = lightness_at(std::size_t(ny * W + nx));
                    dark = dark || l <= darker;
                    light = light || l >= lighter;
                    if (dark && light)
                        return true;
                }
            return false;
        });
    // A mark is the 8-connected piece of pixels about a pixel of the shade
    // that lie within a quarter of the way from it to the ground. One with a
    // pixel nearer the ink than the ground takes the ink there, and is kept
    // through it.
    lone_cores.assign(lines, ColourCluster{});
    std::vector<std::uint8_t> seen(ctx.pixels, 0);
    std::vector<std::size_t> piece, stack;
    for (std::size_t start = 0; start < ctx.pixels; ++start) {
        if (lone[start] == 0 || seen[start])
            continue;
        const std::size_t k = lone[start] - 1;
        const double pale = lightness_of(rgbs[first_line + k]);
        const double within = pale + (ground_of[k] - pale) / 4.0, core = (ink_of[k] + ground_of[k]) / 2.0;
        bool cored = false;
        piece.clear();
        stack.assign(1, start);
        seen[start] = 1;
        while (!stack.empty()) {
            const std::size_t q = stack.back();
            stack.pop_back();
            piece.push_back(q);
            cored = cored || lightness_at(q) <= core;
            const std::int64_t qx = std::int64_t(q % ctx.width), qy = std::int64_t(q / ctx.width);
            for (std::int64_t dy = -1; dy <= 1; ++dy)
                for (std::int64_t dx = -1; dx <= 1; ++dx) {
                    const std::int64_t nx = qx + dx, ny = qy + dy;
                    if (nx < 0 || ny < 0 || nx >= W || ny >= H)
                        continue;
                    const std::size_t n = std::size_t(ny * W + nx);
                    if (!seen[n] && lightness_at(n) <= within) {
                        seen[n] = 1;
                        stack.push_back(n);
                    }
                }
        }
        // The mark's core, in the picture as it is (smoothing pales a small
        // mark): its pixels within an eighth of the way from its darkest to
        // the ground.
        const auto shown = [&](std::size_t q) {
            const std::uint8_t* c = ctx.image.data.data() + 3 * q;
            return double(c[0]) + double(c[1]) + double(c[2]);
        };
        double least = ground_of[k];
        std::size_t darkest = start;
        for (const std::size_t q : piece)
            if (shown(q) < least) {
                least = shown(q);
                darkest = q;
            }
        // A piece no farther from the ground than a pale ink's mark is a
        // stroke's fringe, not a mark.
        if (!cored) {
            const std::uint8_t* c = ctx.image.data.data() + 3 * darkest;
            const Rgbf& g = rgbs[ground_at[k]];
            cored = rgb_distance_sq({double(c[0]), double(c[1]), double(c[2])}, g) < kPaleMarkContrastSq;
        }
        const double in_core = least + (ground_of[k] - least) / 8.0;
        for (const std::size_t q : piece) {
            lone[q] = cored ? 0 : std::uint8_t(k + 1);
            if (cored || shown(q) > in_core)
                continue;
            for (std::size_t j = 0; j < 3; ++j)
                lone_cores[k].sum[j] += double(ctx.image.data[3 * q + j]);
            ++lone_cores[k].count;
        }
    }
    std::vector<std::size_t> rims;
    for (std::size_t k = 0; k < lines; ++k) {
        if (half_step[k] > 0.0 && 2 * totals[k][1] > totals[k][0])
            rims.push_back(first_line + k);
    }
    return rims;
}

// Gives each colour paler than a stroke core may be (the line colours from
// first_line on, and the pale flat colours but the ground that `pale_flat`
// marks) the mean of the stroke cores (marked in `cores`) among its shades,
// when they are a line colour's share, darker than it, and it lies on their
// blend with the ground. Such a colour is the mean of its strokes' halos more
// than of their cores, and the marks drawn in it were fainter than the
// picture shows them. A blurred rule's colour keeps its shade (`is_ridge`
// tells the ridges along its strokes), as does a pale fill.
template <typename Ridge>
void draw_pale_lines_in_their_cores(const Context& ctx, const FreshBytes& smoothed, const FreshBytes& flat,
                                    const FreshVector<std::uint8_t>& cores, std::size_t first_line,
                                    std::uint64_t share, std::size_t ground_at, const std::vector<bool>& pale_flat,
                                    std::vector<ColourCluster>& clusters, std::vector<Rgbf>& rgbs,
                                    std::vector<Lab>& labs, const Ridge& is_ridge)
{
    std::vector<bool> pale(clusters.size(), false);
    bool any = false;
    for (std::size_t k = 0; k < clusters.size(); ++k) {
        pale[k] = k < first_line ? pale_flat[k] : luma_of(rgbs[k]) > double(kCoreLumaAtMost);
        any = any || pale[k];
    }
    if (!any)
        return;
    const std::size_t bands = pixel_bands(ctx, ctx.height);
    const NearestColour nearest(labs);
    std::vector<std::vector<ColourCluster>> found(bands, std::vector<ColourCluster>(clusters.size()));
    run_parts(bands, ctx.threads, [&](std::size_t band) {
        ColourMemo<std::uint16_t> memo;
        const std::size_t from = std::size_t(ctx.height) * band / bands * ctx.width,
                          to = std::size_t(ctx.height) * (band + 1) / bands * ctx.width;
        for (std::size_t p = from; p < to; ++p) {
            if (p + 8 <= to && bytes_all(cores.data() + p, 0)) {
                p += 7;
                continue;
            }
            if (!cores[p])
                continue;
            // A core is the colour's when it is one of its shades: a darker
            // line's core nearest to a crisp pale rule's colour is not.
            const std::uint8_t* c = smoothed.data() + 3 * p;
            const std::uint16_t k = memo.get(c, [&] {
                const Lab lab = lab_of(c);
                const std::uint16_t best = nearest(lab);
                return lab_distance(lab, labs[best]) <= kLineColourDistance * kLineColourDistance ? best : kUnassigned;
            });
            if (k == kUnassigned || !pale[k])
                continue;
            ColourCluster& sum = found[band][k];
            for (std::size_t j = 0; j < 3; ++j)
                sum.sum[j] += double(c[j]);
            ++sum.count;
        }
    });
    // The ridges of the strokes nearest each such colour, of any shade: a
    // blurred rule's floor runs on far along the rule, and the few cores
    // where rules cross or thicken are not its shade. A letter's strokes are
    // short.
    std::vector<std::uint64_t> cores_of(clusters.size(), 0);
    for (const auto& band : found)
        for (std::size_t k = 0; k < clusters.size(); ++k)
            cores_of[k] += band[k].count;
    bool judged = false;
    for (std::size_t k = 0; k < clusters.size(); ++k) {
        pale[k] = pale[k] && cores_of[k] >= share;
        judged = judged || pale[k];
    }
    if (!judged)
        return;
    FreshVector<std::uint16_t> ridge_of = sparse_map<std::uint16_t>(ctx.pixels); // 1 + the colour
    std::vector<std::vector<std::uint64_t>> ridges(bands, std::vector<std::uint64_t>(clusters.size(), 0));
    run_parts(bands, ctx.threads, [&](std::size_t band) {
        ColourMemo<std::uint16_t> memo;
        const std::size_t from = std::size_t(ctx.height) * band / bands,
                          to = std::size_t(ctx.height) * (band + 1) / bands;
        for (std::size_t y = from; y < to; ++y)
            for (std::size_t x = 0, p = y * ctx.width; x < ctx.width; ++x, ++p) {
                if (flat[p])
                    continue;
                const std::uint8_t* c = smoothed.data() + 3 * p;
                const std::uint16_t k = memo.get(c, [&] { return nearest(lab_of(c)); });
                if (pale[k] && is_ridge(x, y))
                    ridge_of[p] = std::uint16_t(k + 1);
            }
    });
    const std::int64_t W = ctx.width, H = ctx.height;
    run_parts(bands, ctx.threads, [&](std::size_t band) {
        const std::size_t from = std::size_t(ctx.height) * band / bands * ctx.width,
                          to = std::size_t(ctx.height) * (band + 1) / bands * ctx.width;
        for (std::size_t p = from; p < to; ++p) {
            const std::uint16_t k = ridge_of[p];
            if (k == 0)
                continue;
            const auto on_ridge = [&](std::int64_t nx, std::int64_t ny) {
                return nx >= 0 && ny >= 0 && nx < W && ny < H && ridge_of[std::size_t(ny * W + nx)] == k;
            };
            const std::int64_t x = std::int64_t(p % ctx.width), y = std::int64_t(p / ctx.width);
            const bool long_run =
                line_run(x, y, true, kFloorRun, on_ridge) >= kFloorRun || line_run(x, y, false, kFloorRun, on_ridge) >= kFloorRun;
            ridges[band][k - 1] += long_run;
        }
    });
    for (std::size_t k = 0; k < clusters.size(); ++k) {
        ColourCluster core;
        for (const auto& band : found)
            for (std::size_t j = 0; j < 3; ++j)
                core.sum[j] += band[k].sum[j];
        core.count = cores_of[k];
        std::uint64_t ridge = 0;
        for (const auto& band : ridges)
            ridge += band[k];
        // A flat colour with fewer flat pixels than such cores is the flat
        // inside of pale strokes, not a fill.
        if (!pale[k] || core.count < share || (k < first_line && core.count <= clusters[k].count) ||
            double(ridge) > kPaleRuleRidges * double(core.count))
            continue;
        const Rgbf mean = mean_rgb(core);
        core.lab = srgb_to_lab(float(mean[0]), float(mean[1]), float(mean[2]));
        // The colour lies on the blend of its cores and the ground; cores
        // off it are another ink's, nearest only for want of a colour of
        // theirs (a grey's beside an orange's pale rims).
        const Rgbf& ground = rgbs[ground_at];
        const double t = blend_position(rgbs[k], mean, ground);
        if (mean_level(mean) > mean_level(rgbs[k]) - kPaleCoreDarker || t <= 0.0 || t >= 1.0 ||
            blend_distance_sq(rgbs[k], mean, ground) > kBlendDistance * kBlendDistance)
            continue;
        bool apart = true;
        for (std::size_t j = 0; j < labs.size(); ++j)
            apart = apart && (j == k || lab_distance(core.lab, labs[j]) >= kFloorApart * kFloorApart);
        if (!apart)
            continue;
        clusters[k] = core;
        rgbs[k] = mean;
        labs[k] = core.lab;
    }
}

// Whether pixel (x, y) is the floor of a line: lighter within two pixels on
// both sides in one of four ways, and with no pixel beside it much darker
// (by step summed channel levels, both). A rim steps on to its ink instead,
// and a stroke's paler shades lie beside its darker ones.
// With `crest`, the same in mirrored lightness: the middle of a line lighter
// than its ground, darker by step on both sides and beside nothing lighter
// by kFloorStep (a pale road on a map's ground).
bool is_line_floor(const Context& ctx, const FreshBytes& smoothed, std::size_t x, std::size_t y,
                   int step = kFloorStep, bool crest = false);
bool is_line_floor(const Context& ctx, const FreshBytes& smoothed, std::size_t x, std::size_t y, int step,
                   bool crest)
{
    const int mirror = crest ? 3 * 255 : 0, sign = crest ? -1 : 1;
    const int beside = crest ? std::max(step, kFloorStep) : step;
    const std::int64_t W = ctx.width, H = ctx.height;
    if (x >= 2 && y >= 2 && std::int64_t(x) + 2 < W && std::int64_t(y) + 2 < H) {
        // Every pixel looked at lies inside: read them straight, and the
        // lighter sides first, which most pixels (a scan's or a JPEG's
        // grain) lack.
        const std::uint8_t* c = smoothed.data() + 3 * (y * ctx.width + x);
        const std::ptrdiff_t row = 3 * std::ptrdiff_t(W);
        const auto at = [&](std::ptrdiff_t dx, std::ptrdiff_t dy) {
            const std::uint8_t* q = c + dy * row + 3 * dx;
            return mirror + sign * (int(q[0]) + int(q[1]) + int(q[2]));
        };
        const int here = mirror + sign * (int(c[0]) + int(c[1]) + int(c[2]));
        const int light = here + step;
        bool sides = false;
        for (const auto& d : kFourWays) {
            const std::ptrdiff_t dx = d[0], dy = d[1];
            if ((at(dx, dy) >= light || at(2 * dx, 2 * dy) >= light) &&
                (at(-dx, -dy) >= light || at(-2 * dx, -2 * dy) >= light)) {
                sides = true;
                break;
            }
        }
        if (!sides)
            return false;
        const int dark = here - beside;
        for (std::ptrdiff_t dy = -1; dy <= 1; ++dy)
            for (std::ptrdiff_t dx = -1; dx <= 1; ++dx)
                if (at(dx, dy) < dark)
                    return false;
        return true;
    }
    const auto lightness = [&](std::size_t q) {
        const std::uint8_t* c = smoothed.data() + 3 * q;
        return mirror + sign * (int(c[0]) + int(c[1]) + int(c[2]));
    };
    const int here = lightness(y * ctx.width + x);
    const auto at = [&](std::int64_t dx, std::int64_t dy) -> std::optional<int> {
        const std::int64_t nx = std::int64_t(x) + dx, ny = std::int64_t(y) + dy;
        if (nx < 0 || ny < 0 || nx >= W || ny >= H)
            return std::nullopt;
        return lightness(std::size_t(ny * W + nx));
    };
    for (std::int64_t dy = -1; dy <= 1; ++dy)
        for (std::int64_t dx = -1; dx <= 1; ++dx)
            if (const auto v = at(dx, dy); v && *v < here - beside)
                return false;
    for (const auto& d : kFourWays) {
        const auto lighter = [&](std::int64_t side) {
            for (std::int64_t k = 1; k <= 2; ++k)
                if (const auto v = at(side * k * d[0], side * k * d[1]); v && *v >= here + step)
                    return true;
            return false;
        };
        if (lighter(1) && lighter(-1))
            return true;
    }
    return false;
}

// Thin strokes of an ink that is never flat make a line colour (or a core
// colour) of few pixels: in a large or busy picture it is refused, under the
// share or past the cap, and the strokes took the nearest colour taken, which
// may be far from them: a dark word on a block of a lighter ink of its hue
// vanished into the block, green text on white was drawn in another ink's
// brown. Such a refused colour, new, coloured and far from every flat
// colour, is kept once the others are taken, when its pixels are no grain
// and lie off the ground; its own pixels and those about them alone may
// take it.
constexpr std::uint64_t kRefusedLeast = 16;      // pixels of a refused colour, at least
constexpr float kRefusedApart = 2.0f * kLineColourDistance; // L*a*b*: from every flat colour, at least
constexpr std::size_t kMaxRefusedKept = 8;
constexpr float kRefusedChroma = 20.0f;          // L*a*b*: a grey's rims, a light letter's halo are none
constexpr double kRefusedAlone = 0.5;            // of its pixels with no two of it beside them: grain
// A crisp word on the ground whose ink is never flat: under the share its
// colour was refused, and its letters went whole into the ground. Kept when
// all but a few of its pixels have two of it beside them, which a blurred
// scan's shades, split into pieces, never have.
constexpr double kRefusedAloneOnGround = 0.05;

struct RefusedStrokes {
    std::vector<ColourCluster> colours;
    std::vector<std::uint64_t> pixels, alone; // per colour: its pixels, and those with no two of it beside them
    std::vector<std::uint64_t> on_ground;     // and those `on_ground` finds on the ground
    FreshVector<std::uint8_t> on;             // per pixel, 1 + the colour it may take, or 0
};

// Marks in `found.on` the pixels of `pixels` nearest (within the merge
// radius) to a cluster of `clusters` that `place` gives a colour (1 + its
// index in found.colours), and those within `reach` of them.
template <typename Map, typename OnGround>
void mark_refused_pixels(const Context& ctx, const FreshBytes& smoothed, const Map& pixels,
                         std::span<const ColourCluster> clusters, const std::vector<std::uint8_t>& place,
                         float merge_radius, std::int64_t reach, const OnGround& on_ground, RefusedStrokes& found)
{
    if (std::ranges::all_of(place, [](std::uint8_t v) { return v == 0; }))
        return;
    // Few pixels are marked, most often a few strokes: a sparse map.
    if (found.on.empty())
        found.on = sparse_map<std::uint8_t>(ctx.pixels);
    found.pixels.resize(found.colours.size(), 0);
    found.alone.resize(found.colours.size(), 0);
    found.on_ground.resize(found.colours.size(), 0);
    const float radius_sq = merge_radius * merge_radius;
    const std::int64_t W = ctx.width, H = ctx.height;
    ColourMemo<std::uint16_t> memo;
    const auto cluster_at = [&](std::size_t q) {
        const std::uint8_t* c = smoothed.data() + 3 * q;
        return memo.get(c, [&] { return nearest_within(lab_of(c), clusters, radius_sq); });
    };
    for (std::size_t p = 0; p < ctx.pixels; ++p) {
        if (p + 8 <= ctx.pixels && bytes_all(pixels.data() + p, 0)) {
            p += 7;
            continue;
        }
        if (!pixels[p])
            continue;
        const std::uint16_t k = cluster_at(p);
        if (k == kUnassigned || !place[k])
            continue;
        const std::int64_t x = std::int64_t(p) % W, y = std::int64_t(p) / W;
        int beside = 0;
        for (std::int64_t dy = -1; dy <= 1; ++dy)
            for (std::int64_t dx = -1; dx <= 1; ++dx)
                if ((dx != 0 || dy != 0) && x + dx >= 0 && y + dy >= 0 && x + dx < W && y + dy < H) {
                    const auto q = std::size_t((y + dy) * W + x + dx);
                    beside += pixels[q] && cluster_at(q) == k;
                }
        ++found.pixels[place[k] - 1];
        found.alone[place[k] - 1] += beside < 2;
        found.on_ground[place[k] - 1] += on_ground(x, y);
        for (std::int64_t dy = -reach; dy <= reach; ++dy)
            for (std::int64_t dx = -reach; dx <= reach; ++dx)
                if (x + dx >= 0 && y + dy >= 0 && x + dx < W && y + dy < H)
                    found.on[std::size_t((y + dy) * W + x + dx)] = place[k];
    }
}

// Takes the refused colours found that are still far from every colour
// taken and are no grain, for their pixels alone, with one free bit.
void keep_refused_strokes(const Context& ctx, const FreshBytes& smoothed, const RefusedStrokes& found,
                          std::vector<ColourCluster>& clusters, LineOnlyColours& line_only)
{
    const std::uint8_t free_bits = line_only.free_bits();
    if (found.pixels.empty() || free_bits == 0)
        return;
    std::vector<Lab> labs;
    for (const ColourCluster& c : clusters)
        labs.push_back(c.lab);
    const auto bit = std::uint8_t(free_bits & -free_bits);
    std::vector<bool> kept(found.colours.size(), false);
    bool any = false;
    for (std::size_t j = 0; j < found.pixels.size(); ++j) {
        const Lab& lab = found.colours[j].lab;
        if (found.pixels[j] == 0 || double(found.alone[j]) > kRefusedAlone * double(found.pixels[j]) ||
            (2 * found.on_ground[j] > found.pixels[j] &&
             double(found.alone[j]) > kRefusedAloneOnGround * double(found.pixels[j])) ||
            std::ranges::any_of(labs, [&](const Lab& q) {
                return lab_distance(lab, q) <= kLineColourDistance * kLineColourDistance;
            }))
            continue;
        line_only.colours.push_back(std::uint16_t(clusters.size()));
        line_only.bits.push_back(bit);
        clusters.push_back(found.colours[j]);
        labs.push_back(lab);
        kept[j] = true;
        any = true;
    }
    if (!any)
        return;
    if (line_only.pixels.empty())
        resize_fresh(line_only.pixels, ctx.pixels, ctx.threads); // zero, as it is empty
    // The pixels marked, from which the stroke is followed on below.
    std::vector<std::uint32_t> stack;
    for (std::size_t p = 0; p < ctx.pixels; ++p) {
        if (p + 8 <= ctx.pixels && bytes_all(found.on.data() + p, 0)) {
            p += 7;
            continue;
        }
        if (found.on[p] && kept[found.on[p] - 1]) {
            line_only.pixels[p] |= bit;
            stack.push_back(std::uint32_t(p));
        }
    }
    // A stroke runs on past the pixels found near its colour: a JPEG's
    // chroma moves a word's pixels off it in places, and there the word took
    // the nearest colour allowed, another ink's shade far from it, in
    // patches. The pixels joined to those marked through pixels nearer a
    // kept colour than any other take it too, but for those on the blend of
    // two other colours that both lie about them: the rim where those meet
    // (an outline's soft sides), which the kept colour would run along.
    std::vector<std::uint8_t> kept_index(clusters.size(), 0);
    for (std::size_t j = 0; j < line_only.colours.size(); ++j)
        if (line_only.bits[j] == bit && line_only.colours[j] < kept_index.size())
            kept_index[line_only.colours[j]] = 1;
    std::vector<Rgbf> rgbs;
    for (const ColourCluster& c : clusters)
        rgbs.push_back(mean_rgb(c));
    ColourMemo<std::uint16_t> memo;
    const auto nearest_at = [&](std::size_t q) {
        const std::uint8_t* c = smoothed.data() + 3 * q;
        return memo.get(c, [&] { return nearest_within(lab_of(c), clusters, std::numeric_limits<float>::max()); });
    };
    std::vector<std::uint16_t> about;
    const auto rim_of_two_about = [&](std::size_t q) {
        const std::int64_t W = ctx.width, H = ctx.height, x = std::int64_t(q) % W, y = std::int64_t(q) / W;
        constexpr std::int64_t kAbout = kInkReach + 1;
        about.clear();
        for (std::int64_t ny = std::max<std::int64_t>(y - kAbout, 0); ny <= std::min(y + kAbout, H - 1); ++ny)
            for (std::int64_t nx = std::max<std::int64_t>(x - kAbout, 0); nx <= std::min(x + kAbout, W - 1); ++nx) {
                const std::uint16_t k = nearest_at(std::size_t(ny * W + nx));
                if (k != kUnassigned && !kept_index[k] && std::ranges::find(about, k) == about.end())
                    about.push_back(k);
            }
        const std::uint8_t* c = smoothed.data() + 3 * q;
        const Rgbf rgb{double(c[0]), double(c[1]), double(c[2])};
        for (std::size_t i = 0; i < about.size(); ++i)
            for (std::size_t j = i + 1; j < about.size(); ++j)
                if (blend_distance_sq(rgb, rgbs[about[i]], rgbs[about[j]]) <= kBlendDistance * kBlendDistance)
                    return true;
        return false;
    };
    const auto nearest_kept = [&](std::size_t q) {
        const std::uint16_t k = nearest_at(q);
        return k != kUnassigned && kept_index[k] && !rim_of_two_about(q);
    };
    const std::size_t W = ctx.width;
    while (!stack.empty()) {
        const std::uint32_t q = stack.back();
        stack.pop_back();
        const std::size_t x = q % W, y = q / W;
        const std::size_t around[4] = {x > 0 ? q - 1 : q, x + 1 < W ? q + 1 : q, y > 0 ? q - W : q,
                                       y + 1 < ctx.height ? q + W : q};
        for (const std::size_t m : around)
            if (!(line_only.pixels[m] & bit) && nearest_kept(m)) {
                line_only.pixels[m] |= bit;
                stack.push_back(std::uint32_t(m));
            }
    }
}

// A line cluster on the blend of two colours taken is most often the band
// where those two meet, and its pixels lie beside one of them at least. One
// that lies on such a blend in colour only, its pixels nowhere near either
// end, is an ink of its own: thin crimson words on a pink block read as a
// blend of a red and a purple drawn elsewhere in the picture, and went
// wholly into the block.
constexpr std::int64_t kBlendEndReach = kInkReach + 1; // px from a blend's pixel to an end of it
constexpr double kBlendEndsBeside = 0.5;               // of a blend's pixels with an end within reach, at least

struct BlendRefused {
    std::size_t cluster;    // index among the line clusters
    std::vector<Rgbf> ends; // of every blend of two colours taken it lies on
};

// The line clusters of `blends` (in their order) whose pixels lie beside
// the ends of their blends too seldom for a blend of them.
std::vector<std::size_t> blends_met_nowhere(const Context& ctx, const FreshBytes& smoothed,
                                            const std::vector<std::uint8_t>& candidate, float merge_radius,
                                            std::span<const ColourCluster> line_clusters,
                                            std::span<const BlendRefused> blends)
{
    std::vector<Lab> labs;
    for (const ColourCluster& c : line_clusters)
        labs.push_back(c.lab);
    std::vector<const BlendRefused*> blend_of(line_clusters.size(), nullptr);
    for (const BlendRefused& b : blends)
        blend_of[b.cluster] = &b;
    const std::int64_t W = ctx.width, H = ctx.height;
    constexpr double kNear = kBlendDistance * kBlendDistance;
    const auto totals = tally_line_pixels(
        ctx, smoothed, candidate, labs, 0, labs.size(), merge_radius, [](std::size_t) { return true; },
        [&](std::size_t x, std::size_t y, std::size_t, std::size_t k) -> std::optional<bool> {
            const BlendRefused* blend = blend_of[k];
            if (!blend)
                return std::nullopt;
            for (std::int64_t ny = std::max<std::int64_t>(std::int64_t(y) - kBlendEndReach, 0);
                 ny <= std::min<std::int64_t>(std::int64_t(y) + kBlendEndReach, H - 1); ++ny)
                for (std::int64_t nx = std::max<std::int64_t>(std::int64_t(x) - kBlendEndReach, 0);
                     nx <= std::min<std::int64_t>(std::int64_t(x) + kBlendEndReach, W - 1); ++nx) {
                    const std::uint8_t* c = smoothed.data() + 3 * std::size_t(ny * W + nx);
                    const Rgbf q{double(c[0]), double(c[1]), double(c[2])};
                    if (std::ranges::any_of(blend->ends, [&](const Rgbf& e) { return rgb_distance_sq(q, e) <= kNear; }))
                        return true;
                }
            return false;
        });
    std::vector<std::size_t> nowhere;
    for (const BlendRefused& b : blends)
        if (const auto& t = totals[b.cluster]; t[0] > 0 && double(t[1]) < kBlendEndsBeside * double(t[0]))
            nowhere.push_back(b.cluster);
    return nowhere;
}

// Pale or hairline text alone on its ground: every pixel of its strokes may
// lie within kLineColourDistance of the ground (a hairline's anti-aliasing
// never gets dark, a pale ink's blur pales it further), so it gives no line
// colour and the words traced to the ground alone. Its strokes still show as
// floors, darker than the ground with the ground lighter on both sides, and
// the floors of a stroke join one another along it, where a scan's grain
// leaves floors alone. The colour of the joined floors joins the palette when
// it holds a real share of the picture and keeps apart from every colour.
constexpr int kFaintStrokeDarker = 9;      // mean channel level below the ground, at least
constexpr int kFaintStrokeJoins = 2;       // floors beside a stroke's floor (8 around it), at least
constexpr double kFaintJoinedShare = 0.5;  // of the floors that are joined, at least
constexpr std::size_t kFaintStrokeColours = 2;
// Levels in a channel from the ground, at most: farther is farther than the
// line-colour distance, and is judged at once.
constexpr double kFaintStrokeChannel = 64.0;
constexpr std::uint64_t kFaintStrokeShares = 5; // shares of the picture the joined floors cover, at least: lines of text
constexpr double kFaintStrokeOfInk = 0.3;   // of the blend from the ground to an ink, at most
// L*a*b*: the faint strokes' colour from every other, at least. A hairline
// face's light grey peaks this near the ground, and a blurred thin face's
// pale grey is smoothed as near; nearer than kFloorApart, the colour is
// taken only when the ground's own pixels away from the strokes do not
// take it (kFaintStrayShare).
constexpr float kFaintStrokeApart = 0.25f * kLineColourDistance;
// A crisp tint's strokes on a ground whose every pixel beside them is the
// ground's own show their floors however near the ground their colour lies:
// nearer than kFaintStrokeApart, the colour is the tint's, and the stray
// pixels alone judge grain.
constexpr float kCrispStrokeApart = 0.5f * kFaintStrokeApart;
constexpr double kFaintStrayShare = 2.0; // of the strokes' own pixels, at most: a grainy ground has many more
constexpr std::int64_t kFaintStrayReach = 5; // px from the floors counted: a letter's other pixels lie nearer
constexpr double kFaintRingingLevel = 2.0;  // mean channel level above the ground: ringing or grain, not the ground
constexpr double kFaintRingingShare = 0.01; // of the strokes' reach, at most, for crisp strokes
// A blurred or JPEG'd word's edges ramp to the ground: the feet of its ramps
// and its grain, a little below the ground, spread over its reach, where a
// crisp word's anti-aliasing leaves few (crisp 0.13 of the reach at most,
// ramped 0.18 at least).
constexpr double kRampFootLevels = 2.0; // summed channel levels below the ground, at least: an edge's foot
constexpr double kRampFootDepth = 0.3;  // of the strokes' depth below the ground, under it: a foot, not the stroke
constexpr double kRampFootShare = 0.15; // of the strokes' reach, over it: ramped strokes
// A JPEG'd crisp tint rings: beside its strokes the ground is lighter than
// itself here and there, yet its finer floors still join along the strokes,
// where the grain of a JPEG'd flat ground leaves them mostly alone or in
// specks of a few pixels.
constexpr double kTintRingingShare = 0.15;      // of the strokes' reach lighter than the ground, at most
constexpr double kTintRingingJoinedShare = 0.7; // of the floors that are joined, at least
constexpr std::size_t kTintRingingStrokePixels = 8; // joined floors touching one another, at least: no speck of grain
// A JPEG'd tint's floors, joined or not, lie one way off the ground in a*b*:
// its own hue. A JPEG's or a photo's grain scatters its floors' hues about
// the ground's, and a grey's lie on it.
constexpr double kTintHueOffset = 0.5;     // L*a*b*: the floors' mean a*b* offset from the ground, at least
constexpr double kTintHueAlike = 0.95;     // of their summed offsets' lengths, their mean offset's, at least
constexpr double kTintHueOfStroke = 0.5;   // of the mean offset, a stroke's floor's offset along it, at least
// A crisp tint's thin strokes, a hue more than a shade off the ground, step a
// few levels only below it; in a picture whose ground is clean beside them,
// such a step is a stroke.
constexpr int kCrispStrokeDarker = 5; // mean channel level below the ground, at least
constexpr int kCrispFloorStep = 12;   // summed channel levels: lighter on a crisp stroke's sides
// A crisp tint a few L*a*b* off its ground steps less than the finer steps
// below it, even at its strokes' middles: on a ground clean beside them,
// the finest steps see them.
constexpr int kFinestStrokeDarker = 2; // mean channel level below the ground, at least
constexpr int kFinestFloorStep = 6;    // summed channel levels: lighter on a stroke's sides
constexpr std::int64_t kCrispDotReach = 4; // px from a word's joined floors to the floor of its dot or stop, at most
constexpr int kDotSides = 3;            // of the 8 pixels beside a dot's darkest, at least,
constexpr double kDotSideDepth = 0.25;  // this share of its depth below the ground
// px from a word's joined floors to a dot's darkest pixel, at most: a pixel
// past where its rim's floor would lie
constexpr std::int64_t kDotDipReach = kCrispDotReach + 1;

// Calls `mark` for each pixel within `reach` px (a square) of a set pixel
// of `on`, widening along rows then columns so each pixel's run is walked
// once; a pixel may be marked more than once.
template <typename Mark>
void widen_square(const Context& ctx, std::span<const std::uint8_t> on, std::int64_t reach, Mark&& mark)
{
    const std::int64_t W = ctx.width, H = ctx.height;
    FreshVector<std::uint8_t> wide = sparse_map<std::uint8_t>(ctx.pixels);
    for (std::int64_t y = 0; y < H; ++y)
        for (std::int64_t x = 0, last = std::int64_t(-1); x < W; ++x)
            if (on[std::size_t(y * W + x)]) {
                for (std::int64_t k = std::max(last + 1, x - reach); k <= std::min(W - 1, x + reach); ++k)
                    wide[std::size_t(y * W + k)] = 1;
                last = std::min(W - 1, x + reach);
            }
    for (std::int64_t x = 0; x < W; ++x)
        for (std::int64_t y = 0, last = std::int64_t(-1); y < H; ++y)
            if (wide[std::size_t(y * W + x)]) {
                for (std::int64_t k = std::max(last + 1, y - reach); k <= std::min(H - 1, y + reach); ++k)
                    mark(std::size_t(k * W + x));
                last = std::min(H - 1, y + reach);
            }
}

// Pixels of the ground alone, kFaintStrayReach or more from the floors
// given, that lie nearer the colour lab than every colour of labs: a grainy
// ground's darker pixels, which a colour this near the ground would take and
// draw as smears between the letters. Pixels beside another colour are its
// soft edge or ringing and are not counted. The floors are the joined ones,
// or every floor found: a blurred page's lines of a lighter or smaller face
// show floors too few to join, and their letters are no grain, while a
// grainy ground's floors are at most twice its joined ones and its darker
// pixels lie everywhere.
std::uint64_t stray_pixels(const Context& ctx, const FreshBytes& smoothed, std::span<const std::uint8_t> floors,
                           std::span<const Lab> labs, std::size_t ground, const Lab& lab)
{
    const std::int64_t W = ctx.width, H = ctx.height;
    FreshVector<std::uint8_t> near = sparse_map<std::uint8_t>(ctx.pixels);
    widen_square(ctx, floors, kFaintStrayReach, [&](std::size_t p) { near[p] = 1; });
    std::vector<Lab> with(labs.begin(), labs.end());
    with.push_back(lab);
    const NearestColour nearest(with);
    const auto it = std::uint16_t(labs.size());
    const std::size_t bands = pixel_bands(ctx, ctx.height);
    std::vector<std::uint64_t> found(bands, 0);
    run_parts(bands, ctx.threads, [&](std::size_t band) {
        ColourMemo<std::uint16_t> memo;
        const auto nearest_at = [&](std::size_t q) {
            const std::uint8_t* c = smoothed.data() + 3 * q;
            return memo.get(c, [&] { return nearest(lab_of(c)); });
        };
        const auto beside_another = [&](std::int64_t x, std::int64_t y) {
            for (std::int64_t dy = -kInkReach; dy <= kInkReach; ++dy)
                for (std::int64_t dx = -kInkReach; dx <= kInkReach; ++dx) {
                    const std::int64_t nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < W && ny < H) {
                        const std::uint16_t k = nearest_at(std::size_t(ny * W + nx));
                        if (k != ground && k != it)
                            return true;
                    }
                }
            return false;
        };
        const std::size_t from = std::size_t(ctx.height) * band / bands * ctx.width,
                          to = std::size_t(ctx.height) * (band + 1) / bands * ctx.width;
        for (std::size_t p = from; p < to; ++p)
            if (!near[p] && nearest_at(p) == it &&
                !beside_another(std::int64_t(p % ctx.width), std::int64_t(p / ctx.width)))
                ++found[band];
    });
    std::uint64_t all = 0;
    for (const std::uint64_t n : found)
        all += n;
    return all;
}

// Whether any of the eight pixels from column x on of the middle of five
// rows of summed channel levels (two columns inside on each side) is lighter
// by `step` on both sides in one of four ways, as a line's floor is (see
// is_line_floor): none is, on an even block.
bool any_lighter_sides(const std::array<const std::uint16_t*, 5>& rows, std::size_t x, int step)
{
    const auto load = [&](std::int64_t dx, std::int64_t dy) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[std::size_t(2 + dy)] + std::int64_t(x) + dx));
    };
    // Lighter by step is more than that less one; no sum of three levels
    // comes near the top of a signed 16-bit lane.
    const __m128i light = _mm_add_epi16(load(0, 0), _mm_set1_epi16(std::int16_t(step - 1)));
    __m128i sides = _mm_setzero_si128();
    for (const auto& d : kFourWays) {
        const __m128i ahead = _mm_max_epi16(load(d[0], d[1]), load(2 * d[0], 2 * d[1]));
        const __m128i behind = _mm_max_epi16(load(-d[0], -d[1]), load(-2 * d[0], -2 * d[1]));
        sides = _mm_or_si128(sides, _mm_and_si128(_mm_cmpgt_epi16(ahead, light), _mm_cmpgt_epi16(behind, light)));
    }
    return _mm_movemask_epi8(sides) != 0;
}

// Whether any of the eight summed channel levels from `sums` on lies within
// [low, high].
bool any_level_within(const std::uint16_t* sums, int low, int high)
{
    // No sum of three levels comes near the top of a signed 16-bit lane.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums));
    const __m128i within = _mm_and_si128(_mm_cmpgt_epi16(v, _mm_set1_epi16(std::int16_t(low - 1))),
                                         _mm_cmplt_epi16(v, _mm_set1_epi16(std::int16_t(high + 1))));
    return _mm_movemask_epi8(within) != 0;
}

// Calls `visit` with each 8-connected part of the pixels `mask` marks (the
// pixels in the order they were walked), parts in the order of their first
// pixel. `visit` may clear the part's own pixels of `mask`.
template <typename Visit>
void for_each_eight_connected_part(const Context& ctx, std::span<const std::uint8_t> mask, Visit&& visit)
{
    const std::int64_t W = ctx.width, H = ctx.height;
    std::vector<std::uint8_t> walked(ctx.pixels, 0);
    std::vector<std::size_t> stack, part;
    for (std::size_t p0 = 0; p0 < ctx.pixels; ++p0) {
        // Parts are few: eight bytes of none at a time.
        if (p0 + 8 <= ctx.pixels && bytes_all(mask.data() + p0, 0)) {
            p0 += 7;
            continue;
        }
        if (!mask[p0] || walked[p0])
            continue;
        part.clear();
        stack.assign(1, p0);
        walked[p0] = 1;
        while (!stack.empty()) {
            const std::size_t q = stack.back();
            stack.pop_back();
            part.push_back(q);
            const std::int64_t x = std::int64_t(q % ctx.width), y = std::int64_t(q / ctx.width);
            for (std::int64_t ny = std::max<std::int64_t>(y - 1, 0); ny <= std::min(H - 1, y + 1); ++ny)
                for (std::int64_t nx = std::max<std::int64_t>(x - 1, 0); nx <= std::min(W - 1, x + 1); ++nx) {
                    const std::size_t r = std::size_t(ny * W + nx);
                    if (mask[r] && !walked[r]) {
                        walked[r] = 1;
                        stack.push_back(r);
                    }
                }
        }
        visit(std::span<const std::size_t>(part));
    }
}

// Clears the sets of 8-connected joined floors smaller than `least` pixels.
void drop_specks_of_floors(const Context& ctx, std::span<std::uint8_t> joined, std::size_t least)
{
    for_each_eight_connected_part(ctx, joined, [&](std::span<const std::size_t> part) {
        if (part.size() < least)
            for (const std::size_t q : part)
                joined[q] = 0;
    });
}

// A flat ground's grain (a scan's flecks, a JPEG's blotches) shows floors
// too: a fleck a few pixels across a few levels under the ground is darker
// than the ground all round, and its pixels join one another. Such a fleck
// lies alone, where a word's letters, dots and stops lie a few pixels from
// one another, each showing floors; and it lies within a few L*a*b* of the
// ground, where a pale mark of its own stands plainly off it. A fleck's
// floors may fall apart in pieces (a JPEG's blocks step inside it): the
// floors within kGrainFleckClear of one another are judged as one. A
// blurred pale word may show floors in one letter alone: the rest of the
// letter lies about them, darker than the ground, where about a fleck lies
// the ground.
constexpr std::int64_t kGrainFleckSpan = 8;  // px: a fleck's box, at most each way (a JPEG block)
constexpr std::int64_t kGrainFleckClear = 12; // px: the gap between floors that parts them
constexpr float kGrainFleckDistance = 3.0f;  // L*a*b*: its pixels' mean colour from the ground, at most
constexpr std::int64_t kGrainFleckRing = 4;  // px about its box (past the first) looked at for a darker stroke
constexpr double kGrainFleckRingDepth = 0.5; // of its depth below the ground: a ring pixel this dark is a stroke's
constexpr double kGrainFleckRingShare = 1.0 / 16.0; // of the ring's pixels that dark, at most

// What drop_grain_flecks cleared.
struct FlecksCleared {
    std::uint64_t floors = 0, joined = 0;
};

// Clears the floors, and the joined ones among them, that are a ground's
// flecks (see kGrainFleckSpan).
FlecksCleared drop_grain_flecks(const Context& ctx, const FreshBytes& seen, std::span<std::uint8_t> floors,
                                std::span<std::uint8_t> joined, const Lab& ground, double ground_level)
{
    const std::int64_t W = ctx.width, H = ctx.height;
    std::vector<std::uint8_t> walked(ctx.pixels, 0);
    std::vector<std::size_t> stack, part;
    FlecksCleared cleared;
    for (std::size_t p0 = 0; p0 < ctx.pixels; ++p0) {
        if (p0 + 8 <= ctx.pixels && bytes_all(floors.data() + p0, 0)) {
            p0 += 7;
            continue;
        }
        if (!floors[p0] || walked[p0])
            continue;
        part.clear();
        stack.assign(1, p0);
        walked[p0] = 1;
        std::int64_t x0 = W, y0 = H, x1 = -1, y1 = -1;
        // Once wider than a fleck, the set goes on by its touching floors
        // alone (a word's are many); one it no longer takes is told apart
        // below by the floors about its box.
        std::int64_t reach = kGrainFleckClear;
        while (!stack.empty()) {
            const std::size_t q = stack.back();
            stack.pop_back();
            part.push_back(q);
            const std::int64_t x = std::int64_t(q % ctx.width), y = std::int64_t(q / ctx.width);
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            if (x1 - x0 >= kGrainFleckSpan || y1 - y0 >= kGrainFleckSpan)
                reach = 1;
            for (std::int64_t ny = std::max<std::int64_t>(y - reach, 0); ny <= std::min(H - 1, y + reach); ++ny)
                for (std::int64_t nx = std::max<std::int64_t>(x - reach, 0); nx <= std::min(W - 1, x + reach); ++nx) {
                    const std::size_t r = std::size_t(ny * W + nx);
                    if (floors[r] && !walked[r]) {
                        walked[r] = 1;
                        stack.push_back(r);
                    }
                }
        }
        if (x1 - x0 >= kGrainFleckSpan || y1 - y0 >= kGrainFleckSpan ||
            std::ranges::none_of(part, [&](std::size_t q) { return joined[q] != 0; }))
            continue;
        // Alone: no floor of another set about its box (the set is small,
        // so a pixel is told its own by a look through it).
        bool alone = true;
        for (std::int64_t y = std::max<std::int64_t>(y0 - kGrainFleckClear, 0);
             alone && y <= std::min(H - 1, y1 + kGrainFleckClear); ++y)
            for (std::int64_t x = std::max<std::int64_t>(x0 - kGrainFleckClear, 0);
                 alone && x <= std::min(W - 1, x1 + kGrainFleckClear); ++x) {
                const std::size_t r = std::size_t(y * W + x);
                alone = !floors[r] || std::ranges::find(part, r) != part.end();
            }
        if (!alone)
            continue;
        double sum[3] = {0.0, 0.0, 0.0};
        for (const std::size_t q : part)
            for (std::size_t j = 0; j < 3; ++j)
                sum[j] += seen[3 * q + j];
        const double n = double(part.size());
        const Lab mean = srgb_to_lab(float(sum[0] / n), float(sum[1] / n), float(sum[2] / n));
        if (lab_distance(mean, ground) > kGrainFleckDistance * kGrainFleckDistance)
            continue;
        const double depth = 3.0 * ground_level - (sum[0] + sum[1] + sum[2]) / n;
        std::uint64_t ring = 0, dark = 0;
        for (std::int64_t y = std::max<std::int64_t>(y0 - 1 - kGrainFleckRing, 0);
             y <= std::min(H - 1, y1 + 1 + kGrainFleckRing); ++y)
            for (std::int64_t x = std::max<std::int64_t>(x0 - 1 - kGrainFleckRing, 0);
                 x <= std::min(W - 1, x1 + 1 + kGrainFleckRing); ++x) {
                if (x >= x0 - 1 && x <= x1 + 1 && y >= y0 - 1 && y <= y1 + 1)
                    continue;
                const std::uint8_t* c = seen.data() + 3 * std::size_t(y * W + x);
                ++ring;
                dark += 3.0 * ground_level - double(int(c[0]) + c[1] + c[2]) >= kGrainFleckRingDepth * depth;
            }
        if (double(dark) > kGrainFleckRingShare * double(ring))
            continue;
        for (const std::size_t q : part) {
            cleared.joined += joined[q];
            joined[q] = 0;
            floors[q] = 0;
        }
        cleared.floors += part.size();
    }
    return cleared;
}

// What a look for faint strokes found.
enum class FaintStrokes { kNoFloors, kFewFloors, kNoColour, kAdded };

// The floors are looked for in seen (the smoothed picture, or the picture
// itself); their colour is taken in the smoothed one, whose colours the
// pixels are given by, unless they are crisp strokes found in the picture
// itself (see below). fine: by the finer steps, which crisp strokes alone
// take; finest: by the finest, which crisp strokes on a clean ground alone
// take.
FaintStrokes find_faint_strokes(const Context& ctx, const FreshBytes& seen, const FreshBytes& smoothed, bool fine,
                                float merge_radius, std::vector<ColourCluster>& clusters, LineOnlyColours& line_only,
                                bool finest = false)
{
    const int darker = finest ? kFinestStrokeDarker : fine ? kCrispStrokeDarker : kFaintStrokeDarker;
    const int step = finest ? kFinestFloorStep : fine ? kCrispFloorStep : kFloorStep;
    if (clusters.empty())
        return FaintStrokes::kNoFloors;
    std::size_t ground = 0;
    for (std::size_t k = 1; k < clusters.size(); ++k)
        if (clusters[k].count > clusters[ground].count)
            ground = k;
    std::vector<Lab> labs;
    for (const ColourCluster& c : clusters)
        labs.push_back(c.lab);
    const Rgbf ground_rgb = mean_rgb(clusters[ground]);
    const double ground_level = mean_level(ground_rgb);
    const float near_sq = kLineColourDistance * kLineColourDistance;
    const NearestColour nearest(labs);
    const std::int64_t W = ctx.width, H = ctx.height;
    // A stroke's floor is darker than the ground, yet near it in every
    // channel: both tests, made once for every level, judge most pixels.
    std::array<bool, 3 * 255 + 1> near_level{};
    for (std::size_t sum = 0; sum < near_level.size(); ++sum)
        near_level[sum] = !(double(sum) > 3.0 * (ground_level - darker));
    std::array<std::array<bool, 256>, 3> near_channel{};
    for (std::size_t j = 0; j < 3; ++j)
        for (std::size_t v = 0; v < 256; ++v)
            near_channel[j][v] = !(std::abs(double(v) - ground_rgb[j]) > kFaintStrokeChannel);
    // The summed levels the two tests let through lie within these (a
    // level wider each way): eight pixels with none there are passed at once,
    // as an icon's inks far from a pale ground are.
    const int low_sum = std::max(0, int(std::floor(3.0 * ground_level - 3.0 * kFaintStrokeChannel)) - 1),
              high_sum = int(std::floor(3.0 * (ground_level - darker))) + 1;
    FreshVector<std::uint8_t> floors = sparse_map<std::uint8_t>(ctx.pixels);
    const std::size_t bands = pixel_bands(ctx, ctx.height);
    std::vector<std::uint64_t> floors_found(bands, 0), joined_found(bands, 0);
    run_parts(bands, ctx.threads, [&](std::size_t band) {
        ColourMemo<std::uint16_t> memo;
        const auto nearest_at = [&](std::size_t q) {
            const std::uint8_t* c = smoothed.data() + 3 * q;
            return memo.get(c, [&] { return nearest(lab_of(c)); });
        };
        // The ground alone around it: beside an ink, such a floor is that
        // ink's rim or ringing, drawn by the ink's own shades.
        const auto on_ground_alone = [&](std::int64_t x, std::int64_t y) {
            for (std::int64_t dy = -kInkReach; dy <= kInkReach; ++dy)
                for (std::int64_t dx = -kInkReach; dx <= kInkReach; ++dx) {
                    const std::int64_t nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < W && ny < H && nearest_at(std::size_t(ny * W + nx)) != ground)
                        return false;
                }
            return true;
        };
        const std::size_t from = std::size_t(ctx.height) * band / bands,
                          to = std::size_t(ctx.height) * (band + 1) / bands;
        // The summed levels of the five rows about the one walked: a pale
        // block's even pixels all pass the level tests, and are refused
        // eight at a time by their sides.
        std::vector<std::uint16_t> ring(5 * std::size_t(ctx.width));
        const auto summed_row = [&](std::size_t r) { return ring.data() + (r % 5) * ctx.width; };
        std::size_t next_summed = std::max<std::size_t>(from, 2) - 2;
        for (std::size_t y = from; y < to; ++y) {
            const bool rows_inside = y >= 2 && y + 2 < ctx.height;
            for (; rows_inside && next_summed <= y + 2; ++next_summed) {
                const std::uint8_t* c = seen.data() + 3 * next_summed * ctx.width;
                std::uint16_t* out = summed_row(next_summed);
                for (std::size_t x = 0; x < ctx.width; ++x, c += 3)
                    out[x] = std::uint16_t(c[0] + c[1] + c[2]);
            }
            const std::array<const std::uint16_t*, 5> rows{
                summed_row(y + 3), summed_row(y + 4), summed_row(y), summed_row(y + 1), summed_row(y + 2)};
            for (std::size_t x = 0, p = y * ctx.width; x < ctx.width; ++x, ++p) {
                if (rows_inside && x >= 2 && x + 10 <= ctx.width &&
                    (!any_level_within(rows[2] + x, low_sum, high_sum) || !any_lighter_sides(rows, x, step))) {
                    x += 7;
                    p += 7;
                    continue;
                }
                const std::uint8_t* c = seen.data() + 3 * p;
                if (!near_level[std::size_t(c[0]) + c[1] + c[2]] || !near_channel[0][c[0]] || !near_channel[1][c[1]] ||
                    !near_channel[2][c[2]])
                    continue;
                if (is_line_floor(ctx, seen, x, y, step) && nearest_at(p) == ground &&
                    lab_distance(lab_of(c), labs[ground]) <= near_sq &&
                    on_ground_alone(std::int64_t(x), std::int64_t(y))) {
                    floors[p] = 1;
                    ++floors_found[band];
                }
            }
        }
    });
    if (ctx.cancelled())
        return FaintStrokes::kNoFloors;
    std::uint64_t all_floors = 0;
    for (const std::uint64_t n : floors_found)
        all_floors += n;
    const auto share = line_colour_share(ctx.pixels);
    if (all_floors < share)
        return FaintStrokes::kFewFloors;
    FreshVector<std::uint8_t> joined = sparse_map<std::uint8_t>(ctx.pixels);
    run_parts(bands, ctx.threads, [&](std::size_t band) {
        const std::size_t from = std::size_t(ctx.height) * band / bands * ctx.width,
                          to = std::size_t(ctx.height) * (band + 1) / bands * ctx.width;
        for (std::size_t p = from; p < to; ++p) {
            if (p + 8 <= to && bytes_all(floors.data() + p, 0)) {
                p += 7;
                continue;
            }
            if (!floors[p])
                continue;
            const std::int64_t x = std::int64_t(p % ctx.width), y = std::int64_t(p / ctx.width);
            int beside = 0;
            for (std::int64_t dy = -1; dy <= 1; ++dy)
                for (std::int64_t dx = -1; dx <= 1; ++dx) {
                    const std::int64_t nx = x + dx, ny = y + dy;
                    beside += (dx != 0 || dy != 0) && nx >= 0 && ny >= 0 && nx < W && ny < H &&
                              floors[std::size_t(ny * W + nx)];
                }
            // A long straight floor is a pale rule's, which the pale lines'
            // passes take with its own shade; a letter's strokes are short.
            const auto on_floor = [&](std::int64_t nx, std::int64_t ny) {
                return nx >= 0 && ny >= 0 && nx < W && ny < H && floors[std::size_t(ny * W + nx)] != 0;
            };
            if (beside >= kFaintStrokeJoins && line_run(x, y, true, kFloorRun, on_floor) < kFloorRun &&
                line_run(x, y, false, kFloorRun, on_floor) < kFloorRun) {
                joined[p] = 1;
                ++joined_found[band];
            }
        }
    });
    std::uint64_t all_joined = 0;
    for (const std::uint64_t n : joined_found)
        all_joined += n;
    if (all_joined > 0) {
        const FlecksCleared flecks = drop_grain_flecks(ctx, seen, floors, joined, labs[ground], ground_level);
        all_floors -= flecks.floors;
        all_joined -= flecks.joined;
    }
    // Whether the floors found in the picture itself are of one hue off the
    // ground's (see kTintHueOffset). A JPEG'd tint's floors join too little
    // to be told from grain by their joins: pick, and the floors of that hue
    // are taken as the strokes' instead. Its colour, washed towards the
    // ground by the JPEG, may then lie as near the ground as a crisp tint's,
    // and its strays are counted beyond every floor, as its letters' pixels
    // between the few floors are no grain.
    const auto of_one_hue = [&](bool pick) {
        if (!fine || finest || seen.data() == smoothed.data())
            return false;
        double sa = 0.0, sb = 0.0, lengths = 0.0;
        for (std::size_t p = 0; p < ctx.pixels; ++p)
            if (floors[p]) {
                const Lab l = lab_of(seen.data() + 3 * p);
                const double da = double(l[1]) - labs[ground][1], db = double(l[2]) - labs[ground][2];
                sa += da;
                sb += db;
                lengths += std::sqrt(da * da + db * db);
            }
        const double summed = std::sqrt(sa * sa + sb * sb);
        if (summed < kTintHueOffset * double(all_floors) || summed < kTintHueAlike * lengths)
            return false;
        // Lying the way from the ground to an ink's hue, the floors are that
        // ink's shade in the ground's grain, not a hue of their own.
        for (std::size_t k = 0; k < labs.size(); ++k) {
            const double ia = double(labs[k][1]) - labs[ground][1], ib = double(labs[k][2]) - labs[ground][2];
            const double apart = std::sqrt(ia * ia + ib * ib);
            if (k != ground && apart > 0.0 && (ia * sa + ib * sb) > kTintHueAlike * apart * summed)
                return false;
        }
        if (!pick)
            return true;
        const double ua = sa / summed, ub = sb / summed, least = kTintHueOfStroke * summed / double(all_floors);
        all_joined = 0;
        for (std::size_t p = 0; p < ctx.pixels; ++p) {
            joined[p] = 0;
            if (floors[p]) {
                const Lab l = lab_of(seen.data() + 3 * p);
                joined[p] = (double(l[1]) - labs[ground][1]) * ua + (double(l[2]) - labs[ground][2]) * ub >= least;
                all_joined += joined[p];
            }
        }
        return all_joined >= share;
    };
    bool one_hue = false;
    if (all_joined < kFaintStrokeShares * share || double(all_joined) < kFaintJoinedShare * double(all_floors)) {
        if (!of_one_hue(true))
            return FaintStrokes::kNoColour;
        one_hue = true;
    }
    // The strokes' reach: the pixels their colour may take.
    FreshVector<std::uint8_t> reach = sparse_map<std::uint8_t>(ctx.pixels);
    std::uint64_t reached = 0, lighter = 0, feet = 0;
    // The strokes' depth below the ground, summed levels: their joined floors' mean.
    double depth = 0.0;
    // Joined floors are few: eight pixels without one are passed at once.
    const auto each_joined = [&](auto&& visit) {
        for (std::size_t p = 0; p < ctx.pixels; ++p) {
            if (p + 8 <= ctx.pixels && bytes_all(joined.data() + p, 0)) {
                p += 7;
                continue;
            }
            if (joined[p])
                visit(p);
        }
    };
    // Each pixel within kInkReach of a joined floor, once or more.
    const auto each_in_reach = [&](auto&& visit) {
        each_joined([&](std::size_t p) {
            const std::int64_t x = std::int64_t(p % ctx.width), y = std::int64_t(p / ctx.width);
            for (std::int64_t ny = std::max<std::int64_t>(y - kInkReach, 0); ny <= std::min(H - 1, y + kInkReach); ++ny)
                for (std::int64_t nx = std::max<std::int64_t>(x - kInkReach, 0); nx <= std::min(W - 1, x + kInkReach);
                     ++nx)
                    visit(std::size_t(ny * W + nx));
        });
    };
    each_joined([&](std::size_t p) {
        const std::uint8_t* c = seen.data() + 3 * p;
        depth += 3.0 * ground_level - double(int(c[0]) + c[1] + c[2]);
    });
    depth /= double(all_joined);
    each_in_reach([&](std::size_t q) {
        if (reach[q])
            return;
        reach[q] = 1;
        ++reached;
        const std::uint8_t* c = seen.data() + 3 * q;
        lighter += double(int(c[0]) + c[1] + c[2]) > 3.0 * (ground_level + kFaintRingingLevel);
        const double below = 3.0 * ground_level - double(int(c[0]) + c[1] + c[2]);
        feet += below >= kRampFootLevels && below < kRampFootDepth * depth;
    });
    // Floors found in the picture itself, of strokes whose ground beside them
    // is never lighter than the ground (no ringing, no grain): crisp strokes,
    // which the smoothing evened into the ground. Their colour and their
    // pixels are the picture's own.
    bool crisp = seen.data() != smoothed.data() && double(lighter) <= kFaintRingingShare * double(reached);
    const bool may_ring = fine && !finest && !crisp && double(lighter) <= kTintRingingShare * double(reached);
    one_hue = one_hue || (may_ring && of_one_hue(false));
    const bool ringing =
        may_ring && (one_hue || double(all_joined) >= kTintRingingJoinedShare * double(all_floors));
    if (fine && !crisp && !ringing)
        return FaintStrokes::kNoColour;
    bool clean_ground = crisp;
    if (ringing) {
        // The grain's specks of joined floors would take the colour and
        // reach, and be drawn as the tint's smears on the ground.
        crisp = true;
        drop_specks_of_floors(ctx, joined, kTintRingingStrokePixels);
        std::fill(reach.begin(), reach.end(), std::uint8_t(0));
        each_in_reach([&](std::size_t q) { reach[q] = 1; });
    }
    // Strokes found crisp in the picture itself, not by their ringing, have
    // a clean ground beside them, never lighter than the ground: on a page
    // of nothing but that ground, its strays are counted beyond every floor
    // found, joined or not (see stray_pixels). Beside other inks a stray may
    // be their faint halo, and a smoothed colour's strokes are not known
    // clean: the count stays beyond the joined floors.
    const bool clean_beside = seen.data() != smoothed.data() && !ringing && clusters.size() == 1;
    // The colour is taken on the strokes and beside them only: elsewhere
    // its shades are the soft edges of a paler ink's letters, which would
    // take it and be drawn paler than they are.
    const std::uint8_t free_bits = line_only.free_bits();
    if (free_bits == 0)
        return FaintStrokes::kNoFloors;
    const auto bit = std::uint8_t(free_bits & -free_bits);
    // The strokes' colours that keep apart from the palette, added; how many.
    const auto take = [&](const std::vector<ColourCluster>& strokes) {
        std::size_t added = 0;
        for (const ColourCluster& stroke : strokes) {
            if (added == kFaintStrokeColours || stroke.count < share)
                break;
            const float ground_apart = clean_ground || one_hue ? kCrispStrokeApart : kFaintStrokeApart;
            if (lab_distance(stroke.lab, labs[ground]) < ground_apart * ground_apart ||
                std::ranges::any_of(labs, [&](const Lab& q) {
                    return &q != &labs[ground] && lab_distance(stroke.lab, q) < kFaintStrokeApart * kFaintStrokeApart;
                }))
                continue;
            if (lab_distance(stroke.lab, labs[ground]) < kFloorApart * kFloorApart &&
                double(stray_pixels(ctx, smoothed, (clean_beside && crisp) || one_hue ? floors : joined, labs, ground, stroke.lab)) > kFaintStrayShare * double(stroke.count))
                continue;
            // Well on the way from the ground to an ink taken: the thinnest
            // strokes of that ink, which its own shade draws better.
            const Rgbf rgb = mean_rgb(stroke);
            if (std::ranges::any_of(clusters, [&](const ColourCluster& ink) {
                    const Rgbf ink_rgb = mean_rgb(ink);
                    return blend_position(rgb, ground_rgb, ink_rgb) > kFaintStrokeOfInk &&
                           blend_distance_sq(rgb, ground_rgb, ink_rgb) <= kBlendDistance * kBlendDistance;
                }))
                continue;
            line_only.colours.push_back(std::uint16_t(clusters.size()));
            line_only.bits.push_back(bit);
            clusters.push_back(stroke);
            labs.push_back(stroke.lab);
            ++added;
        }
        return added;
    };
    std::size_t added = take(cluster_samples(crisp ? seen : smoothed, joined, merge_radius, ctx.threads, 1,
                                             ctx.cancelled, false, ctx.histogram));
    // The picture's own colour of a blurred hairline's strokes, darker than
    // the smoothed one, may lie on the way to an ink taken: their smoothed
    // colour is drawn then, as for strokes that are not crisp.
    if (added == 0 && crisp && !fine && !ctx.cancelled()) {
        crisp = false;
        clean_ground = false;
        added = take(cluster_samples(smoothed, joined, merge_radius, ctx.threads, 1, ctx.cancelled, false,
                                     ctx.histogram));
    }
    if (ctx.cancelled())
        return FaintStrokes::kNoFloors;
    if (added == 0)
        return FaintStrokes::kNoColour;
    if (crisp) {
        line_only.picture_bits |= bit;
        line_only.ground = std::uint16_t(ground);
    }
    // A word's dots and stops are floors too small to be joined, a few
    // pixels from its letters: their reach is the strokes' too, crisp or
    // smoothed, as a blurred hairline's dots are as deep as its strokes.
    // The strokes' reach about a dot's pixel at (x, y).
    const auto reach_about = [&](std::int64_t x, std::int64_t y) {
        for (std::int64_t ny = std::max<std::int64_t>(y - kInkReach, 0); ny <= std::min(H - 1, y + kInkReach); ++ny)
            for (std::int64_t nx = std::max<std::int64_t>(x - kInkReach, 0); nx <= std::min(W - 1, x + kInkReach); ++nx)
                reach[std::size_t(ny * W + nx)] = 1;
    };
    const auto near_joined = [&](std::int64_t x, std::int64_t y) {
        for (std::int64_t ny = std::max<std::int64_t>(y - kCrispDotReach, 0); ny <= std::min(H - 1, y + kCrispDotReach); ++ny)
            for (std::int64_t nx = std::max<std::int64_t>(x - kCrispDotReach, 0); nx <= std::min(W - 1, x + kCrispDotReach); ++nx)
                if (joined[std::size_t(ny * W + nx)])
                    return true;
        return false;
    };
    for (std::size_t p = 0; p < ctx.pixels; ++p) {
        if (p + 8 <= ctx.pixels && bytes_all(floors.data() + p, 0)) {
            p += 7;
            continue;
        }
        const std::int64_t x = std::int64_t(p % ctx.width), y = std::int64_t(p / ctx.width);
        if (!floors[p] || joined[p] || !near_joined(x, y))
            continue;
        reach_about(x, y);
    }
    // A light face's dot or stop, rounder than its hairline strokes, keeps
    // more of their depth when blurred: too far from the ground to be a
    // floor, it took no reach and went to the ground beside the strokes. A
    // dip in the picture itself a few pixels from the joined floors, as dark
    // as the strokes' colour, with no floor beside it (a stroke's own core
    // has its rims there) and a few pixels about it below the ground (grain
    // is a lone pixel), takes the strokes' reach too.
    double stroke_sum = 0.0;
    for (std::size_t k = clusters.size() - added; k < clusters.size(); ++k)
        stroke_sum = std::max(stroke_sum, 3.0 * mean_level(mean_rgb(clusters[k])));
    FreshVector<std::uint8_t> near_strokes = sparse_map<std::uint8_t>(ctx.pixels);
    widen_square(ctx, joined, kDotDipReach, [&](std::size_t p) { near_strokes[p] = 1; });
    const auto sum_at = [&](std::int64_t x, std::int64_t y) {
        const std::uint8_t* c = ctx.image.data.data() + 3 * std::size_t(y * W + x);
        return int(c[0]) + c[1] + c[2];
    };
    const NearestColour now_nearest(labs);
    std::vector<std::size_t> dips;
    for (std::size_t p = 0; p < ctx.pixels; ++p) {
        if (p + 8 <= ctx.pixels && bytes_all(near_strokes.data() + p, 0)) {
            p += 7;
            continue;
        }
        const std::int64_t x = std::int64_t(p % ctx.width), y = std::int64_t(p / ctx.width);
        if (!near_strokes[p] || x == 0 || y == 0 || x + 1 >= W || y + 1 >= H)
            continue;
        const int here = sum_at(x, y);
        if (double(here) > stroke_sum)
            continue;
        const double part = kDotSideDepth * (3.0 * ground_level - double(here));
        bool dip = true;
        int beside = 0;
        for (std::int64_t dy = -1; dy <= 1 && dip; ++dy)
            for (std::int64_t dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0)
                    continue;
                const int there = sum_at(x + dx, y + dy);
                if (there < here || floors[std::size_t((y + dy) * W + x + dx)]) {
                    dip = false;
                    break;
                }
                beside += 3.0 * ground_level - double(there) >= part;
            }
        if (dip && !floors[p] && beside >= kDotSides) {
            // Nearer another ink there, the dot is that ink's to draw.
            const std::size_t k = now_nearest(lab_of(smoothed.data() + 3 * p));
            if (k == ground || k >= clusters.size() - added)
                dips.push_back(p);
        }
    }
    for (const std::size_t p : dips)
        reach_about(std::int64_t(p % ctx.width), std::int64_t(p / ctx.width));
    if (line_only.pixels.empty())
        resize_fresh(line_only.pixels, ctx.pixels, ctx.threads); // zero, as it is empty
    for (std::size_t p = 0; p < ctx.pixels; ++p) {
        if (p + 8 <= ctx.pixels && bytes_all(reach.data() + p, 0)) {
            p += 7;
            continue;
        }
        if (reach[p])
            line_only.pixels[p] |= bit;
    }
    if (crisp && double(feet) > kRampFootShare * double(reached)) {
        // A blurred word's dots and stops are too shallow to be floors: the
        // pixels a few px beyond its strokes' reach are where they lie.
        line_only.ramp_bits |= bit;
        if (line_only.dots.empty())
            resize_fresh(line_only.dots, ctx.pixels, ctx.threads); // zero, as it is empty
        widen_square(ctx, reach, kCrispDotReach, [&](std::size_t p) { line_only.dots[p] |= bit; });
    }
    return FaintStrokes::kAdded;
}

// The smoothing evens a thin pale stroke into its ground: a blurred thin
// face's pale grey shows no floors joined along its strokes there, and a
// crisp pale tint's shows hardly a floor. When the smoothed picture gives no
// colour, the floors are looked for in the picture itself: by finer steps
// first, which only crisp strokes may take (the coarser steps see the
// darkest strokes of a crisp tint alone), then by the usual ones.
void add_faint_strokes(const Context& ctx, const FreshBytes& smoothed, float merge_radius,
                       std::vector<ColourCluster>& clusters, LineOnlyColours& line_only)
{
    const FaintStrokes smoothed_look =
        find_faint_strokes(ctx, smoothed, smoothed, false, merge_radius, clusters, line_only);
    if ((smoothed_look != FaintStrokes::kNoColour && smoothed_look != FaintStrokes::kFewFloors) || ctx.cancelled())
        return;
    // The finer steps find every floor the usual ones do but the rim of a
    // stroke's darker core: when they find too few, so would the usual ones,
    // and a page with no faint text is not looked at a third time unless the
    // smoothed picture showed floors.
    const FaintStrokes fine_look =
        find_faint_strokes(ctx, ctx.image.data, smoothed, true, merge_radius, clusters, line_only);
    // Hardly a floor by the finer steps: a tint this near its ground may
    // still show them by the finest. Floors found but not joined are most
    // often grain (a JPEG's), whose finest floors would take a dark word's
    // soft edges: the finest steps do not look there.
    if (fine_look == FaintStrokes::kFewFloors && !ctx.cancelled() &&
        find_faint_strokes(ctx, ctx.image.data, smoothed, true, merge_radius, clusters, line_only, true) ==
            FaintStrokes::kAdded)
        return;
    if ((fine_look == FaintStrokes::kNoColour ||
         (fine_look == FaintStrokes::kFewFloors && smoothed_look == FaintStrokes::kNoColour)) &&
        !ctx.cancelled())
        find_faint_strokes(ctx, ctx.image.data, smoothed, false, merge_radius, clusters, line_only);
}

// Whether a grey is of another ink than a tinted colour: the grey is plainly
// neutral, the tinted one plainly not, so neither is the other's shade.
bool grey_beside_tint(const Rgbf& grey, const Rgbf& tinted)
{
    constexpr double kNeutral = 4.0; // chroma (RGB from the mean level) of a grey
    constexpr double kTinted = 8.0;  // chroma of a plainly tinted colour
    const Rgbf cg = chroma_of(grey), ct = chroma_of(tinted);
    return cg[0] * cg[0] + cg[1] * cg[1] + cg[2] * cg[2] < kNeutral * kNeutral &&
           ct[0] * ct[0] + ct[1] * ct[1] + ct[2] * ct[2] >= kTinted * kTinted;
}

// A thin ink's blurred strokes are never flat: their pixels ramp from the
// ground to the strokes' cores, and clustered they fall into several colours
// along that blend, each short of a line colour's share, so the ink took no
// colour (small slate letters drawn in a far cyan, dark blue ones in their
// palest shade). Such pieces of one ramp, each of a new colour, are joined:
// the mean of the half nearer the ink, counted with all of the ramp.
constexpr double kRampEndShare = 0.25;  // of a line colour's share, the ramp's far end at the least
constexpr double kRampFrom = 0.1;       // blend positions from the ground a piece of the ramp lies past
constexpr double kRampInkHalf = 0.5;    // and the pieces whose mean it takes
// A crisp line's pale fringe lies near the ground or on its blend and is no
// new colour: its palest new piece lies just past the ramp's middle.
constexpr double kRampPaleFrom = 0.6;

template <typename OnGround>
void join_thin_ink_ramps(std::vector<ColourCluster>& clusters, const Rgbf& ground, std::span<const Rgbf> rgbs,
                         std::span<const Lab> labs, std::uint64_t share, const OnGround& cores_on_ground)
{
    std::vector<std::size_t> small, large;
    std::vector<Rgbf> colour(clusters.size());
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        colour[i] = mean_rgb(clusters[i]);
        if (is_new_colour(colour[i], clusters[i].lab, rgbs, labs))
            (clusters[i].count < share ? small : large).push_back(i);
    }
    // The rim between two colours taken lies on their blend whatever its hue.
    const auto between_two = [&](const Rgbf& c) {
        for (std::size_t a = 0; a < rgbs.size(); ++a)
            for (std::size_t b = a + 1; b < rgbs.size(); ++b)
                if (blend_distance_sq(c, rgbs[a], rgbs[b]) <= kBlendDistance * kBlendDistance)
                    return true;
        return false;
    };
    const auto on_ramp = [&](std::size_t i, std::size_t end) {
        return blend_position(colour[i], ground, colour[end]) >= kRampFrom &&
               blend_distance_sq(colour[i], ground, colour[end]) <= kBlendDistance * kBlendDistance;
    };
    if (small.size() < 2)
        return;
    std::ranges::stable_sort(small, std::greater<>(), [&](std::size_t i) { return rgb_distance_sq(colour[i], ground); });
    std::vector<std::uint8_t> used(clusters.size(), 0);
    // The pieces of a ramp whose ink has a line colour's share are its own.
    for (const std::size_t ink : large)
        for (const std::size_t i : small)
            used[i] = used[i] || on_ramp(i, ink);
    std::vector<ColourCluster> joined;
    std::vector<std::size_t> ramp;
    for (const std::size_t end : small) {
        if (used[end] || double(clusters[end].count) < kRampEndShare * double(share) || between_two(colour[end]))
            continue;
        // A ramp with a piece of a line colour's share in its half nearer the
        // ink has its colour already; its palest piece is no ink.
        if (std::ranges::any_of(large, [&](std::size_t i) {
                return on_ramp(i, end) && blend_position(colour[i], ground, colour[end]) >= kRampInkHalf;
            }))
            continue;
        ramp.clear();
        std::uint64_t count = 0;
        for (const std::size_t i : small) {
            if (used[i] || !on_ramp(i, end))
                continue;
            ramp.push_back(i);
            count += clusters[i].count;
        }
        // A thin ink's ramp runs from the ground: pieces in both halves.
        const bool pale_half = std::ranges::any_of(ramp, [&](std::size_t i) {
            return blend_position(colour[i], ground, colour[end]) < kRampPaleFrom;
        });
        if (ramp.size() < 2 || count < share || !pale_half || !cores_on_ground(clusters[end].lab))
            continue;
        ColourCluster ink;
        for (const std::size_t i : ramp) {
            used[i] = 1;
            if (blend_position(colour[i], ground, colour[end]) < kRampInkHalf)
                continue;
            for (std::size_t j = 0; j < 3; ++j)
                ink.sum[j] += clusters[i].sum[j];
            ink.count += clusters[i].count;
        }
        const Rgbf mean = mean_rgb(ink);
        for (std::size_t j = 0; j < 3; ++j)
            ink.sum[j] = mean[j] * double(count);
        ink.count = count;
        ink.lab = srgb_to_lab(float(mean[0]), float(mean[1]), float(mean[2]));
        joined.push_back(ink);
    }
    if (joined.empty())
        return;
    std::vector<ColourCluster> kept;
    for (std::size_t i = 0; i < clusters.size(); ++i)
        if (!used[i])
            kept.push_back(clusters[i]);
    kept.insert(kept.end(), joined.begin(), joined.end());
    std::ranges::stable_sort(kept, std::greater<>(), &ColourCluster::count);
    clusters = std::move(kept);
}

void add_line_colours(const Context& ctx, const FreshBytes& smoothed,
                      const FreshBytes& flat, float merge_radius,
                      const std::optional<RgbColour>& see_through, std::vector<ColourCluster>& clusters,
                      std::vector<std::uint8_t>& candidate, std::vector<PaleRun>& pale_runs,
                      LineOnlyColours& line_only, float far_distance = kLineColourDistance,
                      std::size_t least_candidates = 0)
{
    std::vector<Rgbf> rgbs;
    std::vector<Lab> labs;
    for (const ColourCluster& c : clusters) {
        rgbs.push_back(mean_rgb(c));
        labs.push_back(c.lab);
    }
    if (candidate.size() != ctx.pixels) {
        candidate.clear();
        resize_fresh(candidate, ctx.pixels, ctx.threads);
    }
    const std::uint32_t w = ctx.width;
    const std::size_t long_run = pale_line_run(ctx);
    const float far_sq = far_distance * far_distance;
    const auto far_from_all = [&](const Lab& lab) {
        return std::ranges::none_of(labs, [&](const Lab& q) { return lab_distance(lab, q) <= far_sq; });
    };
    const auto is_ridge_floor = [&](std::size_t y, std::size_t x) { return is_line_floor(ctx, smoothed, x, y); };
    // A colour on the blend of two taken, far from each: the core of a
    // lighter ink's blurred stroke lies there as well as a darker ink's rim.
    constexpr std::uint8_t kNotNew = 0, kNewColour = 1, kBlendOnly = 2, kNearPale = 3;
    // The pale flat colours but the ground: a pale stroke's own flat inside
    // (see draw_pale_lines_in_their_cores) is one of them.
    std::vector<bool> pale_flat(clusters.size(), false);
    std::size_t ground = 0;
    for (std::size_t k = 1; k < clusters.size(); ++k)
        if (clusters[k].count > clusters[ground].count)
            ground = k;
    for (std::size_t k = 0; k < clusters.size(); ++k)
        pale_flat[k] = k != ground && luma_of(rgbs[k]) > double(kCoreLumaAtMost);
    const bool any_pale_flat = std::ranges::find(pale_flat, true) != pale_flat.end();
    const std::vector<Lab> flat_labs = labs; // labs takes the line colours later
    const NearestColour nearest_taken(flat_labs);
    // The cores found, apart from the candidates: the line colours' rules
    // judge new colours only, and the cores are clustered on their own.
    FreshVector<std::uint8_t> cores = sparse_map<std::uint8_t>(ctx.pixels);
    std::atomic<bool> any_core{false};
    // And the cores among the new colours, for the pale line colours' shade.
    FreshVector<std::uint8_t> line_cores = sparse_map<std::uint8_t>(ctx.pixels);
    std::atomic<bool> any_line_core{false};
    // No pixel blends toward the see-through colour: those under half
    // covered took it whole, the others were flattened on white. Taken as
    // the end of a blend, the matte made a pale ink a blend of its own fill
    // at a third and the matte, and the outline between the fill and the
    // ground went into the fill. An opaque picture has no matte: its colours
    // are read as they stand, uncopied.
    const auto blend_of_two = [&](const Rgbf& rgb, std::span<const Rgbf> from) {
        if (!see_through)
            return is_blend_of_two(rgb, from);
        std::vector<Rgbf> ends(from.begin(), from.end());
        for (Rgbf& end : ends) {
            const std::array<std::uint8_t, 3> c{std::uint8_t(std::lround(end[0])),
                                                std::uint8_t(std::lround(end[1])),
                                                std::uint8_t(std::lround(end[2]))};
            if (SeeThrough{0, *see_through}.holds(c.data()))
                end = kNowhere;
        }
        return is_blend_of_two(rgb, ends);
    };
    const auto new_or_blend = [&](const std::uint8_t* c) {
        const Rgbf rgb{double(c[0]), double(c[1]), double(c[2])};
        const Lab lab = lab_of(c);
        if (!far_from_all(lab)) {
            if (!any_pale_flat)
                return kNotNew;
            const std::uint16_t best = nearest_taken(lab);
            return pale_flat[best] && mean_level(rgb) < mean_level(rgbs[best]) ? kNearPale : kNotNew;
        }
        return blend_of_two(rgb, rgbs) ? kBlendOnly : kNewColour;
    };
    // Position tells them apart: a rim steps on to its darker ink within
    // kInkReach, a core is the darkest pixel across its stroke, with the
    // ground lighter on both sides. Grey small text beside a bold darker
    // word lost its letters as rims of that word.
    const std::int64_t W = w, H = ctx.height;
    const auto luma_of_pixel = [&](std::int64_t x, std::int64_t y) {
        const std::uint8_t* q = smoothed.data() + 3 * std::size_t(y * W + x);
        return 299 * int(q[0]) + 587 * int(q[1]) + 114 * int(q[2]);
    };
    // A light stroke's block is flat somewhere near it (above or below the
    // line of text at least); a bold mid-grey word, whose light gaps lie as
    // a light stroke's core does, is nowhere flat, and its gaps taken as
    // strokes paled the page's grey text.
    const auto flat_block_near = [&](std::int64_t cx, std::int64_t cy) {
        const std::int64_t x0 = std::max<std::int64_t>(0, cx - kLightStrokeFlat),
                           x1 = std::min(W - 1, cx + kLightStrokeFlat);
        const std::int64_t y0 = std::max<std::int64_t>(0, cy - kLightStrokeFlat),
                           y1 = std::min(H - 1, cy + kLightStrokeFlat);
        for (std::int64_t y = y0; y <= y1; ++y)
            for (std::int64_t x = x0; x <= x1; ++x)
                if (flat[std::size_t(y * W + x)] && luma_of_pixel(x, y) <= kLightStrokeBlockLuma * 1000)
                    return true;
        return false;
    };
    // With `any_luma`, a pixel of any shade that lies so across its stroke:
    // the stroke's ridge.
    // With `light`, the same in mirrored luma: the lightest pixel across a
    // light stroke on a darker block (white small text on a dark badge),
    // whose blurred letters else went into the block.
    const auto stroke_core_of = [&](std::size_t y, std::size_t x, bool any_luma, bool light) {
        const auto luma_at = [&](std::int64_t qx, std::int64_t qy) {
            const int v = luma_of_pixel(qx, qy);
            return light ? 255000 - v : v;
        };
        const std::int64_t cx = std::int64_t(x), cy = std::int64_t(y);
        if (cx < kInkReach || cy < kInkReach || cx + kInkReach >= W || cy + kInkReach >= H)
            return false;
        const int here = luma_at(cx, cy);
        if (here > kCoreLumaAtMost * 1000 && !any_luma)
            return false;
        for (std::int64_t dy = -kInkReach; dy <= kInkReach; ++dy)
            for (std::int64_t dx = -kInkReach; dx <= kInkReach; ++dx)
                if (luma_at(cx + dx, cy + dy) < here - kCoreDarker * 1000)
                    return false;
        // Lighter by as much on both sides one way across: a stroke, not the
        // edge of a shape; and lighter step by step, as blur spreads a
        // stroke. A crisp pixel steps straight to the ground: a lone speck,
        // or a crisp stroke's anti-aliasing, whose shade is no ink's.
        for (const auto& d : kFourWays) {
            const int a = luma_at(cx + kInkReach * d[0], cy + kInkReach * d[1]),
                      b = luma_at(cx - kInkReach * d[0], cy - kInkReach * d[1]);
            if (std::min(a, b) <= here + kCoreDarker * 1000)
                continue;
            const int a1 = luma_at(cx + d[0], cy + d[1]), b1 = luma_at(cx - d[0], cy - d[1]);
            if (a1 < here || b1 < here || a1 + kCoreRamp * 1000 > a || b1 + kCoreRamp * 1000 > b)
                continue;
            // A light stroke lies on a block that goes on past it on one side
            // at least (the other may be its letter's stem): the light gap
            // between two dark strokes has the ground again beyond both.
            if (light && 255000 - std::min(a, b) > kLightStrokeBlockLuma * 1000) // a, b mirrored
                continue;
            if (light) {
                const auto block_at = [&](std::int64_t qx, std::int64_t qy) {
                    return qx >= 0 && qy >= 0 && qx < W && qy < H && luma_at(qx, qy) > here + kCoreDarker * 1000;
                };
                if (!block_at(cx + kLightStrokeBlock * d[0], cy + kLightStrokeBlock * d[1]) &&
                    !block_at(cx - kLightStrokeBlock * d[0], cy - kLightStrokeBlock * d[1]))
                    continue;
                if (!flat_block_near(cx, cy))
                    continue;
            }
            return true;
        }
        return false;
    };
    const auto is_stroke_core = [&](std::size_t y, std::size_t x, bool any_luma = false) {
        return stroke_core_of(y, x, any_luma, false);
    };
    // The luma steps above see no stroke whose ink has its block's lightness
    // (a blue word on a violet badge, a teal one on green): its core is the
    // pixel farthest in colour from the block, which lies the same on both
    // sides and flat near it. Grain of a flat block stays within a few levels.
    const auto hue_core_at = [&](std::size_t y, std::size_t x) {
        const std::int64_t cx = std::int64_t(x), cy = std::int64_t(y);
        if (cx < kInkReach || cy < kInkReach || cx + kInkReach >= W || cy + kInkReach >= H)
            return false;
        const auto at = [&](std::int64_t qx, std::int64_t qy) { return smoothed.data() + 3 * std::size_t(qy * W + qx); };
        const auto apart_sq = [](const std::uint8_t* p, const std::uint8_t* q) {
            int sum = 0;
            for (int i = 0; i < 3; ++i)
                sum += (int(p[i]) - int(q[i])) * (int(p[i]) - int(q[i]));
            return sum;
        };
        // Apart in hue or chroma alone: the difference with its grey part
        // taken out, so that a pale grey stroke on white is none.
        const auto hue_apart_sq = [](const std::uint8_t* p, const std::uint8_t* q) {
            const int d[3] = {int(p[0]) - int(q[0]), int(p[1]) - int(q[1]), int(p[2]) - int(q[2])};
            const int grey = d[0] + d[1] + d[2];
            int sum = 0;
            for (const int v : d)
                sum += (3 * v - grey) * (3 * v - grey);
            return sum / 9;
        };
        const std::uint8_t* here = at(cx, cy);
        const int here_luma = luma_of_pixel(cx, cy);
        for (const auto& d : kFourWays) {
            const std::uint8_t* a = at(cx + kInkReach * d[0], cy + kInkReach * d[1]);
            const std::uint8_t* b = at(cx - kInkReach * d[0], cy - kInkReach * d[1]);
            if (apart_sq(a, b) > kHueCoreSidesSq || hue_apart_sq(here, a) < kHueCoreStepSq ||
                hue_apart_sq(here, b) < kHueCoreStepSq)
                continue;
            if (std::abs(luma_of_pixel(cx + kInkReach * d[0], cy + kInkReach * d[1]) - here_luma) >= kCoreDarker * 1000 ||
                std::abs(luma_of_pixel(cx - kInkReach * d[0], cy - kInkReach * d[1]) - here_luma) >= kCoreDarker * 1000)
                continue;
            // Nearer the block step by step outwards, as blur spreads a
            // stroke, and no pixel near farther from it than the core.
            const int reach = std::max(apart_sq(here, a), apart_sq(here, b));
            if (apart_sq(at(cx + d[0], cy + d[1]), a) >= apart_sq(here, a) ||
                apart_sq(at(cx - d[0], cy - d[1]), b) >= apart_sq(here, b))
                continue;
            bool farthest = true;
            for (std::int64_t dy = -1; dy <= 1 && farthest; ++dy)
                for (std::int64_t dx = -1; dx <= 1; ++dx)
                    if (std::max(apart_sq(at(cx + dx, cy + dy), a), apart_sq(at(cx + dx, cy + dy), b)) > reach + kHueCoreStepSq / 4) {
                        farthest = false;
                        break;
                    }
            if (!farthest)
                continue;
            const std::int64_t x0 = std::max<std::int64_t>(0, cx - kLightStrokeFlat), x1 = std::min(W - 1, cx + kLightStrokeFlat);
            const std::int64_t y0 = std::max<std::int64_t>(0, cy - kLightStrokeFlat), y1 = std::min(H - 1, cy + kLightStrokeFlat);
            for (std::int64_t qy = y0; qy <= y1; ++qy)
                for (std::int64_t qx = x0; qx <= x1; ++qx)
                    if (flat[std::size_t(qy * W + qx)] && apart_sq(at(qx, qy), a) <= kHueCoreFlatSq)
                        return true;
        }
        return false;
    };
    // A blend of two colours taken is a step from one to the other, with
    // pixels nearer each end beside it. A colour that fills a stroke's inside,
    // every pixel about it the same, is an ink though it lies on the blend of
    // two inks far off: a purple rule on a page with a blue word and a
    // magenta rule was drawn blue. Its pixels are clustered with the cores.
    const auto inside_a_plateau = [&](std::size_t y, std::size_t x) {
        const std::int64_t cx = std::int64_t(x), cy = std::int64_t(y);
        if (cx < 1 || cy < 1 || cx + 1 >= W || cy + 1 >= H)
            return false;
        const std::uint8_t* here = smoothed.data() + 3 * std::size_t(cy * W + cx);
        for (std::int64_t dy = -1; dy <= 1; ++dy)
            for (std::int64_t dx = -1; dx <= 1; ++dx) {
                const std::uint8_t* q = smoothed.data() + 3 * std::size_t((cy + dy) * W + cx + dx);
                for (int i = 0; i < 3; ++i)
                    if (std::abs(int(q[i]) - int(here[i])) > kPlateauStep)
                        return false;
            }
        return true;
    };
    // A caller that can keep a colour only of so many candidates first
    // counts them, each pixel's kind alone: the cores' tests below are most
    // of the pass, and a picture with fewer candidates keeps nothing.
    if (least_candidates > 0) {
        RowFunction<std::uint8_t> kinds_fn = [&](std::size_t first_row, std::span<std::uint8_t> rows) {
            ColourMemo<std::uint8_t> memo;
            const std::size_t count = rows.size() / w;
            for (std::size_t r = 0; r < count; ++r) {
                const std::size_t base = (first_row + r) * w;
                for (std::size_t x = next_unflat(flat.data() + base, 0, w); x < w;
                     x = next_unflat(flat.data() + base, x + 1, w)) {
                    const std::uint8_t* c = smoothed.data() + 3 * (base + x);
                    rows[r * w + x] = memo.get(c, [&] { return new_or_blend(c); }) == kNewColour;
                }
            }
        };
        run_rows<std::uint8_t>(ctx, std::span<std::uint8_t>(candidate), ctx.height, w, ctx.pixels, kinds_fn);
        if (ctx.cancelled() ||
            count_bytes(ctx, candidate, 1) < least_candidates)
            return;
    }
    std::mutex runs_lock;
    RowFunction<std::uint8_t> rows_fn = [&](std::size_t first_row, std::span<std::uint8_t> rows) {
        ColourMemo<std::uint8_t> memo;
        std::vector<PaleRun> found;
        bool found_core = false, found_line_core = false;
        const std::size_t count = rows.size() / w;
        for (std::size_t r = 0; r < count; ++r) {
            if (ctx.cancelled())
                return;
            const std::size_t base = (first_row + r) * w;
            // The run of one colour among pixels that are not flat, which a
            // pale line across the picture is.
            std::size_t run_x = 0, run_length = 0;
            const auto close_run = [&] {
                if (run_length >= long_run)
                    found.push_back({std::uint32_t(run_x), std::uint32_t(first_row + r), std::uint32_t(run_length)});
                run_length = 0;
            };
            for (std::size_t x = next_unflat(flat.data() + base, 0, w); x < w;
                 x = next_unflat(flat.data() + base, x + 1, w)) {
                const std::uint8_t* c = smoothed.data() + 3 * (base + x);
                const std::uint8_t* run_colour = smoothed.data() + 3 * (base + run_x);
                // A pixel where another rule crosses is the line's too.
                const bool crossed = x + 1 < w && !flat[base + x + 1] && std::memcmp(c + 3, run_colour, 3) == 0;
                if (run_length > 0 && x == run_x + run_length && (std::memcmp(c, run_colour, 3) == 0 || crossed)) {
                    ++run_length;
                } else {
                    close_run();
                    run_x = x;
                    run_length = 1;
                }
                const std::uint8_t kind = memo.get(c, [&] { return new_or_blend(c); });
                rows[r * w + x] = kind == kNewColour;
                if (kind == kNotNew)
                    continue;
                std::uint8_t core = 0;
                if (is_stroke_core(first_row + r, x))
                    core = kDarkCore;
                else if (stroke_core_of(first_row + r, x, false, true))
                    core = kLightCore;
                else if (hue_core_at(first_row + r, x))
                    core = kHueCore;
                else if (kind == kBlendOnly && inside_a_plateau(first_row + r, x))
                    core = kPlateauCore;
                if (core) {
                    (kind == kBlendOnly ? cores : line_cores)[base + x] = core;
                    (kind == kBlendOnly ? found_core : found_line_core) = true;
                }
            }
            close_run();
        }
        if (!found.empty()) {
            const std::lock_guard<std::mutex> hold(runs_lock);
            pale_runs.insert(pale_runs.end(), found.begin(), found.end());
        }
        if (found_core)
            any_core.store(true, std::memory_order_relaxed);
        if (found_line_core)
            any_line_core.store(true, std::memory_order_relaxed);
    };
    run_rows<std::uint8_t>(ctx, std::span<std::uint8_t>(candidate), ctx.height, w, ctx.pixels, rows_fn);
    // The bands hand in their runs as they finish; the rule colours below keep
    // the first few colours met, so the runs go back to pixel order first.
    std::sort(pale_runs.begin(), pale_runs.end());
    if (ctx.cancelled() ||
        (!any_core && !any_line_core && std::find(candidate.begin(), candidate.end(), 1) == candidate.end()))
        return;

    // A line colour must cover as much of the picture as the smallest flat
    // colour may (with at least 16 pixels), and keep clear of the colours
    // accepted before it.
    const auto share = line_colour_share(ctx.pixels);
    const std::size_t first_line = clusters.size();
    std::size_t added = 0;
    // A page of many inks (a menu, a flyer) has more line colours than most
    // artwork: with sixteen, the words of the inks met last took a panel's
    // colour or another word's. Past the first kMaxLineColours only a colour
    // of a few words' pixels (kExtraLineShares, and kOwnCorePixels at least)
    // is taken, where a rim or a speck of grain holds fewer.
    const auto room_for = [&](std::uint64_t count) {
        return added < kMaxLineColours ||
               (added < kMaxLineAndCoreColours && count >= std::max(kExtraLineShares * share, kOwnCorePixels));
    };
    // Down to a quarter of a share: a crisp thin line's shades fall into
    // several clusters each short of one, the largest its pale fringe, and
    // cut at the largest the ramp to its ink lost every darker piece.
    std::vector<ColourCluster> line_clusters =
        cluster_samples(smoothed, candidate, merge_radius, ctx.threads, 4, ctx.cancelled, false, ctx.histogram);
    // Past the first kMaxLineColours a line cluster is taken only when a
    // share of its pixels are strokes' cores: a JPEG's or a scan's grain, and
    // the rims along edges, lie alone or step straight to a fill, and on a
    // page of few inks the sixteen left them out.
    std::vector<std::uint64_t> cores_of_line;
    const auto room_for_line = [&](std::size_t i) {
        if (added < kMaxLineColours)
            return true;
        if (!room_for(line_clusters[i].count))
            return false;
        if (cores_of_line.empty()) {
            cores_of_line.assign(line_clusters.size(), 0);
            const float radius_sq = merge_radius * merge_radius;
            for (std::size_t p = 0; p < ctx.pixels; ++p) {
                if (!candidate[p] || !line_cores[p])
                    continue;
                const std::uint16_t k = nearest_within(lab_of(smoothed.data() + 3 * p), line_clusters, radius_sq);
                if (k != kUnassigned)
                    ++cores_of_line[k];
            }
        }
        return double(cores_of_line[i]) >= kExtraLineCoreShare * double(line_clusters[i].count);
    };
    // Whether most pixels of a ramp's far end lie across a thin stroke on
    // the ground, the ground a step beyond them both ways: the rim between
    // two inks taken is a ramp of a new hue as well, with an ink beside it.
    // Whether the ground lies a step beyond pixel p both ways along one of
    // the four directions: p lies across a thin stroke on the ground.
    const auto across_a_stroke_on_ground = [&](std::size_t p) {
        constexpr std::int64_t kOut = kInkReach + 2;
        const std::int64_t x = std::int64_t(p % w), y = std::int64_t(p / w);
        const auto ground_at = [&](std::int64_t qx, std::int64_t qy) {
            return qx >= 0 && qy >= 0 && qx < W && qy < H &&
                   nearest_taken(lab_of(smoothed.data() + 3 * std::size_t(qy * W + qx))) == ground;
        };
        return std::ranges::any_of(kFourWays, [&](const auto& d) {
            return ground_at(x + kOut * d[0], y + kOut * d[1]) && ground_at(x - kOut * d[0], y - kOut * d[1]);
        });
    };
    const auto cores_on_ground = [&](const Lab& end) {
        const float radius_sq = merge_radius * merge_radius;
        std::uint64_t near = 0, across = 0;
        for (std::size_t p = 0; p < ctx.pixels; ++p) {
            if (!candidate[p] || lab_distance(lab_of(smoothed.data() + 3 * p), end) > radius_sq)
                continue;
            ++near;
            across += across_a_stroke_on_ground(p);
        }
        return 2 * across > near;
    };
    join_thin_ink_ramps(line_clusters, rgbs[ground], rgbs, labs, share, cores_on_ground);
    if (ctx.cancelled())
        return;
    // Far from every colour taken but on a blend with a line colour: a
    // lighter ink or that line colour's rims (see add_lighter_inks).
    std::vector<ColourCluster> held_back;
    RefusedStrokes refused;
    const auto take_refused = [&](const ColourCluster& c) {
        if (refused.colours.size() == kMaxRefusedKept || c.count < kRefusedLeast ||
            std::hypot(c.lab[1], c.lab[2]) < kRefusedChroma ||
            std::ranges::any_of(std::span<const Lab>(labs).first(first_line),
                                [&](const Lab& q) { return lab_distance(c.lab, q) < kRefusedApart * kRefusedApart; }))
            return std::uint8_t(0);
        refused.colours.push_back(c);
        return std::uint8_t(refused.colours.size());
    };
    // A grey ink's strokes near a tinted ink's pale line colour taken before
    // it: within the distance kept between line colours, yet of another hue,
    // so its letters could take neither that colour nor any other and went
    // into the ground. Near only line colours, all of a plainly other hue.
    const auto apart_in_hue = [&](const Rgbf& rgb, const Lab& lab, std::size_t first) {
        bool near_any = false;
        for (std::size_t k = 0; k < labs.size(); ++k) {
            if (lab_distance(lab, labs[k]) > far_sq)
                continue;
            if (k < first || !grey_beside_tint(rgb, rgbs[k]))
                return false;
            near_any = true;
        }
        return near_any;
    };
    // A colour under the share may still be an ink of its own: a short pale
    // rule holds fewer pixels than the share, and went into the ground or a
    // neighbour's colour. Evidence enough is a straight run of its colour,
    // kShortRuleRun long, with the ground a step beyond it on both sides all
    // along and nothing darker beside it. A black line's rim has its ink
    // beside it, a letter's stroke is short, and JPEG grain runs nowhere.
    std::vector<Rgbf> long_rule_colours;
    for (const PaleRun& run : pale_runs) {
        const std::uint8_t* c = smoothed.data() + 3 * (std::size_t(run.y) * w + run.x);
        const Rgbf rgb{double(c[0]), double(c[1]), double(c[2])};
        if (std::ranges::none_of(long_rule_colours, [&](const Rgbf& q) { return q == rgb; }))
            long_rule_colours.push_back(rgb);
    }
    // The candidate pixels, listed once for every colour judged so, and the
    // pixels of the rules found for the colour in hand, to walk each once
    // (marked only once one is found: most pictures have none).
    std::vector<std::uint32_t> candidate_pixels;
    bool listed = false;
    std::vector<std::uint8_t> in_rule;
    ColourMemo<std::uint8_t> ground_memo;
    const auto short_rules = [&](const ColourCluster& line) {
        std::vector<std::uint32_t> rules, run;
        const float radius_sq = merge_radius * merge_radius;
        if (!listed) {
            listed = true;
            candidate_pixels = flagged_pixels(std::span<const std::uint8_t>(candidate).first(ctx.pixels));
        }
        const auto ruled = [&](std::size_t p) { return !in_rule.empty() && in_rule[p] != 0; };
        ColourMemo<std::uint8_t> near_memo;
        // Nearer its colour than any taken, and none of a long rule's, whose
        // colour the lighter inks take: a rule of another colour is not its.
        const auto near_line = [&](std::int64_t x, std::int64_t y) {
            if (x < 0 || y < 0 || x >= W || y >= H)
                return false;
            const std::uint8_t* c = smoothed.data() + 3 * std::size_t(y * W + x);
            return near_memo.get(c, [&] {
                const Rgbf rgb{double(c[0]), double(c[1]), double(c[2])};
                if (std::ranges::any_of(long_rule_colours,
                                        [&](const Rgbf& q) { return l1_distance(q, rgb) <= kPaleLineSame; }))
                    return std::uint8_t(0);
                const Lab lab = lab_of(c);
                const float d = lab_distance(lab, line.lab);
                return std::uint8_t(d <= radius_sq &&
                                    std::ranges::none_of(labs, [&](const Lab& q) { return lab_distance(lab, q) <= d; }));
            }) != 0;
        };
        const auto ground_at = [&](std::int64_t x, std::int64_t y) {
            if (x < 0 || y < 0 || x >= W || y >= H)
                return false;
            const std::uint8_t* c = smoothed.data() + 3 * std::size_t(y * W + x);
            return ground_memo.get(c, [&] { return std::uint8_t(nearest_taken(lab_of(c)) == ground); }) != 0;
        };
        const auto on_rule = [&](std::int64_t x, std::int64_t y, bool along_x) {
            if (!near_line(x, y))
                return false;
            const std::int64_t ax = along_x ? 0 : 1, ay = along_x ? 1 : 0;
            constexpr std::int64_t kOut = kInkReach + 2;
            if (!ground_at(x + kOut * ax, y + kOut * ay) || !ground_at(x - kOut * ax, y - kOut * ay))
                return false;
            const int darker_below = luma_of_pixel(x, y) - kCoreDarker * 1000;
            for (std::int64_t k = -kInkReach; k <= kInkReach; ++k) {
                const std::int64_t qx = x + k * ax, qy = y + k * ay;
                if (qx >= 0 && qy >= 0 && qx < W && qy < H && luma_of_pixel(qx, qy) < darker_below)
                    return false;
            }
            return true;
        };
        for (const std::uint32_t p : candidate_pixels) {
            if (ruled(p))
                continue;
            const std::int64_t x = std::int64_t(p % w), y = std::int64_t(p / w);
            for (const bool along_x : {true, false}) {
                if (ruled(p) || !on_rule(x, y, along_x))
                    continue;
                run.assign(1, std::uint32_t(p));
                const int length = line_run(x, y, along_x, int(W + H), [&](std::int64_t nx, std::int64_t ny) {
                    if (!on_rule(nx, ny, along_x))
                        return false;
                    run.push_back(std::uint32_t(ny * W + nx));
                    return true;
                });
                if (length < kShortRuleRun)
                    continue;
                if (in_rule.empty())
                    in_rule.assign(ctx.pixels, 0);
                for (const std::uint32_t q : run)
                    in_rule[q] = 1;
                rules.insert(rules.end(), run.begin(), run.end());
            }
        }
        for (const std::uint32_t q : rules)
            in_rule[q] = 0;
        return rules;
    };
    // Those found so, with their rules' pixels: taken once the rims are
    // dropped, for those pixels only.
    std::vector<std::pair<ColourCluster, std::vector<std::uint32_t>>> short_rule_colours;
    std::vector<std::uint8_t> refused_place(line_clusters.size(), 0);
    // The line colour taken so far that is only the paler shade of `line`'s
    // lines where they partly cover their pixels: a downscaled or JPEG'd
    // grey's rules hold more such pixels than pixels of their own grey, so
    // that shade was taken first and kept the grey out as too near it, and
    // the rules all paled to it. Such a shade is the one colour near the
    // grey, taken among the line colours, lies between it and the ground,
    // and holds at most twice its pixels; the grey takes its place. Returns
    // that place, or rgbs.size() for none. A shade only a little paler is
    // no such shade: a thin face's letters are a little paler on their bars
    // than on their stems, and without that shade the bars went to the ground.
    const auto part_covered_shade_of = [&](const ColourCluster& line, const Rgbf& rgb) {
        std::size_t shade = rgbs.size();
        for (std::size_t k = 0; k < labs.size(); ++k) {
            if (lab_distance(line.lab, labs[k]) > far_sq)
                continue;
            if (shade != rgbs.size() || k < first_line)
                return rgbs.size();
            shade = k;
        }
        if (shade == rgbs.size() || 2 * line.count < clusters[shade].count ||
            mean_level(rgb) >= mean_level(rgbs[shade]))
            return rgbs.size();
        const double t = blend_position(rgbs[shade], rgb, rgbs[ground]);
        if (!(t >= kPartCoveredStep && t < 1.0) ||
            blend_distance_sq(rgbs[shade], rgb, rgbs[ground]) > kBlendDistance * kBlendDistance)
            return rgbs.size();
        // Nor is the grey itself a blend of the other colours taken.
        std::vector<Rgbf> others = rgbs;
        others.erase(others.begin() + std::ptrdiff_t(shade));
        return is_blend_of_two(rgb, others) ? rgbs.size() : shade;
    };
    // Near none but the line colours taken before it: a faint line's
    // colour a few levels from a darker line's rim shade, which may yet be
    // dropped as rims; the lighter inks judge it again once they are.
    const auto near_only_lines = [&](const Lab& lab) {
        for (std::size_t k = 0; k < first_line; ++k)
            if (lab_distance(lab, labs[k]) <= far_sq)
                return false;
        return true;
    };
    // A line cluster is judged new or a blend against the colours taken as
    // they show: the see-through colour as the white that shows where it is
    // removed. Against the matte, a colour chosen far from all the others, a
    // soft shadow's pale outer shade over a transparent ground was a blend
    // of nothing and was taken first, and the ramp's mid shade, lying on the
    // blend of that pale shade and the fill beside it, was refused: the ramp
    // was drawn in its pale shades. On white the pale shade is a blend of
    // white and the shadow and is judged again once the darker ones are in.
    const auto as_shown = [&] {
        std::vector<Rgbf> shown = rgbs;
        if (see_through)
            for (Rgbf& c : shown)
                c = shown_colour(c, see_through);
        return shown;
    };
    std::vector<BlendRefused> blends;
    for (std::size_t i = 0; i < line_clusters.size(); ++i) {
        const ColourCluster& line = line_clusters[i];
        if (line.count < share || !room_for_line(i)) {
            const Rgbf rgb = mean_rgb(line);
            if (is_new_colour(rgb, line.lab, rgbs, labs))
                refused_place[i] = take_refused(line);
            else if (line.count >= kShortRuleRun && room_for_line(i) && far_from_all(line.lab) &&
                     !blend_of_two(rgb, std::span<const Rgbf>(rgbs).first(first_line)))
                if (std::vector<std::uint32_t> rules = short_rules(line); !rules.empty())
                    short_rule_colours.push_back({line, std::move(rules)});
            continue;
        }
        const Rgbf rgb = mean_rgb(line);
        const std::vector<Rgbf> shown = as_shown();
        if (!is_new_colour(rgb, line.lab, shown, labs) &&
            !(apart_in_hue(rgb, line.lab, first_line) && !blend_of_two(rgb, shown))) {
            if (!far_from_all(line.lab)) {
                if (const std::size_t k = part_covered_shade_of(line, rgb); k < rgbs.size()) {
                    clusters[k] = line;
                    rgbs[k] = rgb;
                    labs[k] = line.lab;
                } else if (near_only_lines(line.lab) &&
                           !blend_of_two(rgb, std::span<const Rgbf>(rgbs).first(first_line))) {
                    held_back.push_back(line);
                }
                continue;
            }
            blends.push_back({i, {}}); // far from all, so refused as a blend
            if (!blend_of_two(rgb, std::span<const Rgbf>(rgbs).first(first_line))) {
                held_back.push_back(line);
                if (std::vector<std::uint32_t> rules = short_rules(line); !rules.empty())
                    short_rule_colours.push_back({line, std::move(rules)});
            }
            continue;
        }
        clusters.push_back(line);
        rgbs.push_back(rgb);
        labs.push_back(line.lab);
        ++added;
    }
    if (!blends.empty() && added < kMaxLineAndCoreColours) {
        // The ends of every blend of two colours taken that each lies on,
        // near it or not: the mint of light words on a dark green lies on
        // the blend of a teal and a green too, and on that of the dark green
        // and the words' own line colour, taken after it.
        for (BlendRefused& blend : blends)
            blend_ends(
                mean_rgb(line_clusters[blend.cluster]), rgbs,
                [&](std::size_t a, std::size_t b) {
                    for (const std::size_t e : {a, b})
                        if (std::ranges::find(blend.ends, rgbs[e]) == blend.ends.end())
                            blend.ends.push_back(rgbs[e]);
                    return false;
                },
                rgbs.size());
        for (const std::size_t i : blends_met_nowhere(ctx, smoothed, candidate, merge_radius, line_clusters, blends)) {
            const ColourCluster& line = line_clusters[i];
            if (!far_from_all(line.lab) || !room_for_line(i))
                continue;
            std::erase_if(held_back, [&](const ColourCluster& c) { return c.lab == line.lab; });
            clusters.push_back(line);
            rgbs.push_back(mean_rgb(line));
            labs.push_back(line.lab);
            ++added;
        }
    }
    // Strokes on the ground: a text ink of their own is there taken or not
    // as before; kept for their pixels alone, its shades split letters into
    // pieces of several colours, too small to stay. A pixel lies on the
    // ground when half the pixels a step beyond its stroke are nearest to it.
    const auto on_ground = [&](std::int64_t x, std::int64_t y) {
        constexpr std::int64_t kOut = kInkReach + 2;
        int grounds = 0;
        for (std::int64_t dy = -1; dy <= 1; ++dy)
            for (std::int64_t dx = -1; dx <= 1; ++dx) {
                const std::int64_t qx = x + kOut * dx, qy = y + kOut * dy;
                if ((dx != 0 || dy != 0) && qx >= 0 && qy >= 0 && qx < W && qy < H)
                    grounds += nearest_taken(lab_of(smoothed.data() + 3 * std::size_t(qy * W + qx))) == ground;
            }
        return grounds >= 4;
    };
    mark_refused_pixels(ctx, smoothed, candidate, line_clusters, refused_place, merge_radius, 1, on_ground, refused);
    // A pale line colour is the mean of its strokes' halos more than of their
    // cores: light grey small text with no darker ink beside it was drawn in
    // that mean, paler than its letters' cores, and its marks went faint. Such
    // a colour takes its cores' mean instead.
    if (any_line_core)
        draw_pale_lines_in_their_cores(ctx, smoothed, flat, line_cores, first_line, share, ground, pale_flat, clusters, rgbs,
                                       labs, [&](std::size_t x, std::size_t y) { return is_stroke_core(y, x, true); });
    // The cores of a lighter ink's blurred strokes, clustered apart: their
    // colour lies on a blend of two taken, which the clusters above refuse.
    std::vector<Lab> light_core_colours; // those taken of light strokes' cores
    std::vector<Lab> plateau_colours;    // and those with a share of their cores inside strokes
    {
        const std::vector<ColourCluster> core_clusters =
            !any_core ? std::vector<ColourCluster>{}
                          : cluster_samples(smoothed, cores, merge_radius, ctx.threads, 1, ctx.cancelled, false,
                                            ctx.histogram);
        if (ctx.cancelled())
            return;
        const auto is_core_colour = [&](const ColourCluster& core, bool light) {
            if (!far_from_all(core.lab))
                return false;
            // Well off the darker end: a crisp dark ink's hairline cores are
            // a shade of it, not an ink. Light cores are the lightest across
            // their stroke, lighter than the block on both sides, and no
            // shade of it however near it they lie: a light word near its
            // dark block in colour, judged so, lost its colour and went into
            // the block.
            const Rgbf rgb = mean_rgb(core);
            if (const auto ends = light ? std::nullopt : blend_ends(rgb, rgbs)) {
                const Rgbf& a = rgbs[ends->first];
                const Rgbf& b = rgbs[ends->second];
                const bool a_darker = mean_level(a) < mean_level(b);
                const double t = a_darker ? blend_position(rgb, a, b) : blend_position(rgb, b, a);
                if (t < kCoreFromInk)
                    return false;
            }
            return true;
        };
        // The cores of light strokes are sought only on a darker block that
        // is flat near them, where grain seldom passes, and a light word is
        // a small share of a large picture: at five shares a light word on a
        // badge found no colour of its own, and its strokes took another
        // block's light ink or crumbled into the block. A colour made mostly
        // of such cores needs fewer.
        std::vector<std::uint64_t> light_cores(core_clusters.size(), 0), all_cores(core_clusters.size(), 0),
            plateau_cores(core_clusters.size(), 0);
        if (!core_clusters.empty()) {
            const float radius_sq = merge_radius * merge_radius;
            ColourMemo<std::uint16_t> memo;
            for (std::size_t p = 0; p < ctx.pixels; ++p) {
                if (p + 8 <= ctx.pixels && bytes_all(cores.data() + p, 0)) {
                    p += 7;
                    continue;
                }
                if (!cores[p])
                    continue;
                const std::uint8_t* c = smoothed.data() + 3 * p;
                const std::uint16_t k = memo.get(c, [&] { return nearest_within(lab_of(c), core_clusters, radius_sq); });
                if (k == kUnassigned)
                    continue;
                ++all_cores[k];
                // A hue core is no shade of its block either.
                light_cores[k] += cores[p] != kDarkCore && cores[p] != kPlateauCore;
                plateau_cores[k] += cores[p] == kPlateauCore;
            }
        }
        // A core colour on the blend from a flat ink whose own edges the
        // picture shows blurred may be that ink's shade on thin strokes (a
        // blurred scan's small letters), and is held to a share of the page.
        // Any other is an ink of its own, needing a fixed count: held to the
        // share, a few words of a mid grey on a large page, lying on the blend
        // of white and a darker grey drawn crisp far off, took no colour and
        // went to that grey (a crop of them kept theirs).
        std::vector<std::pair<std::pair<std::size_t, std::size_t>, bool>> blurred_inks;
        const auto shade_of_a_blurred_ink = [&](const ColourCluster& core) {
            const auto ends = blend_ends(mean_rgb(core), rgbs);
            if (!ends)
                return false;
            std::size_t ink = ends->first, other = ends->second;
            if (mean_level(rgbs[ink]) > mean_level(rgbs[other]))
                std::swap(ink, other);
            if (ink >= first_line)
                return false;
            const std::pair<std::size_t, std::size_t> key{ink, other};
            for (const auto& [k, blurred] : blurred_inks)
                if (k == key)
                    return blurred;
            const auto luma = [](const Rgbf& c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; };
            const double from = luma(rgbs[ink]), span = luma(rgbs[other]) - from;
            bool blurred = false;
            if (span > 0.0) {
                std::size_t soft = 0, edges = 0;
                // Luma in thousandths: the ink's end of the blend, and its other.
                const int ink_below = int(std::lround((from + 0.1 * span) * 1000.0)),
                          other_above = int(std::lround((from + 0.9 * span) * 1000.0));
                const auto luma_at = [&](std::size_t p) {
                    const std::uint8_t* q = smoothed.data() + 3 * p;
                    return 299 * int(q[0]) + 587 * int(q[1]) + 114 * int(q[2]);
                };
                for (std::size_t y = 0; y < ctx.height; y += kEdgeRows) {
                    const std::size_t row = y * w;
                    bool next_ink = luma_at(row) < ink_below;
                    for (std::size_t x = 0; x + 1 < w; ++x) {
                        const bool here_ink = std::exchange(next_ink, luma_at(row + x + 1) < ink_below);
                        if (here_ink == next_ink)
                            continue;
                        // Walk away from the ink to the other end.
                        const std::int64_t step = here_ink ? 1 : -1;
                        const std::int64_t start = here_ink ? std::int64_t(x) : std::int64_t(x) + 1;
                        for (int k = 1; k <= kEdgeWalk; ++k) {
                            const std::int64_t q = start + step * k;
                            if (q < 0 || q >= std::int64_t(w))
                                break;
                            const int t = luma_at(row + std::size_t(q));
                            if (t < ink_below)
                                break;
                            if (t > other_above) {
                                ++edges;
                                soft += k >= kBlurredEdgeSteps;
                                break;
                            }
                        }
                    }
                }
                blurred = edges >= kEdgesJudged && 2 * soft > edges;
            }
            blurred_inks.push_back({key, blurred});
            return blurred;
        };
        // A blurred ink's small letters have strokes of several widths, and
        // their thin strokes' cores, lighter than the ink, lie a few pixels
        // from the darker cores of their stems. A word in a mid ink of its
        // own, on the blend from the ground to a darker ink, has cores of
        // that one shade all along its strokes, none darker near them, and
        // the ground across them (a stroke between a fill and the ground
        // blends the two). A darker shape far wider than a small letter's
        // stroke (a thick rule across the word, a block beside it) is no
        // stem of its letters: cores whose darker pixels near are of such a
        // shape are judged neither way, while most cores are judged. Counted,
        // the few letters a dark stroke crossed refused the whole word its
        // ink, and it went into the ground.
        const auto steady_cores = [&](std::size_t i) {
            // Well short of the ink: a stroke a few pixels wide keeps most
            // of its ink through a scan's blur.
            const Rgbf rgb = mean_rgb(core_clusters[i]);
            const auto ends = blend_ends(rgb, rgbs);
            if (!ends || (ends->first != ground && ends->second != ground))
                return false;
            const std::size_t ink = ends->first == ground ? ends->second : ends->first;
            if (blend_position(rgb, rgbs[ground], rgbs[ink]) > kSteadyCoreMostBlend)
                return false;
            const float radius_sq = merge_radius * merge_radius;
            const std::int64_t reach = kSteadyCoreReach;
            std::uint64_t seen_cores = 0, cores_of = 0, darker_near = 0, on_ground = 0;
            for (std::size_t p = 0; p < ctx.pixels; ++p) {
                if (cores[p] != kDarkCore)
                    continue;
                const std::uint8_t* c = smoothed.data() + 3 * p;
                if (nearest_within(lab_of(c), core_clusters, radius_sq) != i)
                    continue;
                const std::int64_t x = std::int64_t(p % w), y = std::int64_t(p / w);
                const int here = luma_of_pixel(x, y);
                const int darker_below = here - kSteadyCoreDarker * 1000;
                const auto wide_at = [&](std::int64_t qx, std::int64_t qy) {
                    if (qx < kWideShapeHalf || qy < kWideShapeHalf || qx + kWideShapeHalf >= W ||
                        qy + kWideShapeHalf >= H)
                        return false;
                    for (std::int64_t by = qy - kWideShapeHalf; by <= qy + kWideShapeHalf; ++by)
                        for (std::int64_t bx = qx - kWideShapeHalf; bx <= qx + kWideShapeHalf; ++bx)
                            if (luma_of_pixel(bx, by) >= darker_below)
                                return false;
                    return true;
                };
                bool darker = false, beside_wide = false;
                const std::int64_t wide_reach = reach + kWideShapeHalf; // the box's middle, past the core's reach
                for (std::int64_t qy = std::max<std::int64_t>(0, y - wide_reach);
                     qy <= std::min(H - 1, y + wide_reach) && !beside_wide; ++qy)
                    for (std::int64_t qx = std::max<std::int64_t>(0, x - wide_reach);
                         qx <= std::min(W - 1, x + wide_reach); ++qx) {
                        if (luma_of_pixel(qx, qy) >= darker_below)
                            continue;
                        if (wide_at(qx, qy)) {
                            beside_wide = true;
                            break;
                        }
                        darker = darker || (std::abs(qx - x) <= reach && std::abs(qy - y) <= reach);
                    }
                ++seen_cores;
                if (beside_wide)
                    continue;
                ++cores_of;
                darker_near += darker;
                on_ground += across_a_stroke_on_ground(p);
            }
            return 2 * cores_of > seen_cores && double(darker_near) < kSteadyCoreShare * double(cores_of) &&
                   2 * on_ground > cores_of;
        };
        std::vector<std::uint8_t> refused_core(core_clusters.size(), 0);
        for (std::size_t i = 0; i < core_clusters.size(); ++i) {
            const ColourCluster& core = core_clusters[i];
            const bool light = 2 * light_cores[i] > all_cores[i];
            const std::uint64_t page_need = (light ? kLightCoreShares : kCoreShares) * share;
            if (!room_for(core.count) || core.count < std::min(page_need, kOwnCorePixels) ||
                (core.count < page_need && is_core_colour(core, light) && shade_of_a_blurred_ink(core) &&
                 (light || !steady_cores(i)))) {
                if (is_core_colour(core, light))
                    refused_core[i] = take_refused(core);
                continue;
            }
            if (!is_core_colour(core, light))
                continue;
            if (light)
                light_core_colours.push_back(core.lab);
            if (double(plateau_cores[i]) >= kPlateauCoresShare * double(all_cores[i]))
                plateau_colours.push_back(core.lab);
            clusters.push_back(core);
            rgbs.push_back(mean_rgb(core));
            labs.push_back(core.lab);
            ++added;
            if (core.count < page_need)
                line_only.few_words_cores.push_back(core.lab);
        }
        // A core's stroke lies within kInkReach of it.
        mark_refused_pixels(ctx, smoothed, cores, core_clusters, refused_core, merge_radius, kInkReach, on_ground,
                            refused);
    }
    // A cluster too near a colour taken, or on a blend of two, that is the
    // floor of lines nonetheless: a second grey of blurred rules is never
    // flat, and lies near the first grey (paler or darker by less than the
    // distance kept between line colours) or on the blend of the ground and
    // a dark ink, just as a rim does; but most of its pixels are the darkest
    // across their line, where a rim's pixels step on to the ink.
    std::vector<std::size_t> near_floors;
    std::vector<Lab> soft_colours;        // those taken so that are no crisp rules' colours
    std::vector<std::uint32_t> on_floors; // their clusters' floor pixels
    const auto apart_from_all = [&](const Lab& lab) {
        return std::ranges::none_of(labs, [&](const Lab& q) { return lab_distance(lab, q) < kFloorApart * kFloorApart; });
    };
    for (std::size_t i = 0; i < line_clusters.size() && line_clusters[i].count >= share; ++i)
        if (std::ranges::none_of(labs, [&](const Lab& q) { return q == line_clusters[i].lab; }) &&
            apart_from_all(line_clusters[i].lab))
            near_floors.push_back(i);
    if (!near_floors.empty() && added < kMaxLineColours) {
        std::vector<Lab> cluster_labs;
        for (const ColourCluster& line : line_clusters)
            cluster_labs.push_back(line.lab);
        // Which cluster's floor each pixel is (1 + its index), so that floors
        // are judged by the runs they make and by the floors they meet.
        FreshVector<std::uint16_t> floor_of = sparse_map<std::uint16_t>(ctx.pixels);
        const auto floor_share = tally_line_pixels(
            ctx, smoothed, candidate, cluster_labs, 0, cluster_labs.size(), merge_radius,
            [](std::size_t) { return true; },
            [&](std::size_t x, std::size_t y, std::size_t p, std::size_t k) -> std::optional<bool> {
                const bool floor = is_ridge_floor(y, x);
                if (floor)
                    floor_of[p] = std::uint16_t(k + 1);
                return floor;
            });
        if (ctx.cancelled())
            return;
        // Floors lie among the candidates only: bands of rows gather them,
        // in pixel order once the bands are joined in order.
        std::vector<std::vector<std::uint32_t>> floor_pixels(line_clusters.size());
        {
            std::vector<bool> wanted(line_clusters.size(), false);
            for (const std::size_t i : near_floors)
                wanted[i] = true;
            const std::size_t bands = pixel_bands(ctx, ctx.height);
            std::vector<std::vector<std::vector<std::uint32_t>>> found(
                bands, std::vector<std::vector<std::uint32_t>>(line_clusters.size()));
            run_parts(bands, ctx.threads, [&](std::size_t band) {
                const std::size_t from = std::size_t(ctx.height) * band / bands * w,
                                  to = std::size_t(ctx.height) * (band + 1) / bands * w;
                for (std::size_t p = from; p < to; ++p) {
                    if (p + 8 <= to && bytes_all(candidate.data() + p, 0)) {
                        p += 7;
                        continue;
                    }
                    if (!candidate[p])
                        continue;
                    if (const std::uint16_t k = floor_of[p]; k != 0 && wanted[k - 1])
                        found[band][k - 1].push_back(std::uint32_t(p));
                }
            });
            for (std::size_t i = 0; i < line_clusters.size(); ++i)
                for (const auto& band : found)
                    floor_pixels[i].insert(floor_pixels[i].end(), band[i].begin(), band[i].end());
        }
        std::vector<bool> taken(line_clusters.size(), false);
        for (std::size_t j = 0; j < line_clusters.size(); ++j)
            taken[j] = std::ranges::any_of(labs, [&](const Lab& q) { return q == line_clusters[j].lab; });
        const std::int64_t W = w, H = ctx.height;
        const auto floor_at = [&](std::int64_t x, std::int64_t y) -> std::uint16_t {
            if (x < 0 || y < 0 || x >= W || y >= H)
                return kUnassigned;
            return std::uint16_t(floor_of[std::size_t(y * W + x)] - 1); // none: kUnassigned
        };
        // Whether a floor runs on from (x, y) across the axis of a walk, on
        // both sides of it: a rule crossing there (its floor beyond the
        // crossing is often flat, so any floor counts), not the line's own
        // other shade, which has the ground beside it.
        const auto runs_across = [&](std::int64_t x, std::int64_t y, bool along_x) {
            for (const std::int64_t side : {-kAcrossReach, kAcrossReach}) {
                bool found = false;
                for (std::int64_t d = -1; d <= 1 && !found; ++d) {
                    const std::int64_t nx = along_x ? x + d : x + side, ny = along_x ? y + side : y + d;
                    found = nx >= 0 && ny >= 0 && nx < W && ny < H && is_ridge_floor(std::size_t(ny), std::size_t(nx));
                }
                if (!found)
                    return false;
            }
            return true;
        };
        // Whether the line through floor pixel (x, y) steps from its colour
        // straight to a colour taken before the lines on both sides, in
        // one of four ways, within three pixels.
        const auto crisp_across = [&](std::int64_t x, std::int64_t y) {
            const Rgbf here = shown_rgb(smoothed, see_through, std::size_t(y * W + x));
            const auto ground = [&](const Rgbf& c) {
                return std::any_of(rgbs.begin(), rgbs.begin() + std::ptrdiff_t(first_line),
                                   [&](const Rgbf& g) { return l1_distance(g, c) <= kPaleLineSame; });
            };
            for (const auto& d : kFourWays) {
                bool both = true;
                for (const std::int64_t s : {std::int64_t(1), std::int64_t(-1)}) {
                    bool found = false;
                    for (std::int64_t k = 1; k <= 3 && !found && both; ++k) {
                        const std::int64_t nx = x + s * k * d[0], ny = y + s * k * d[1];
                        if (nx < 0 || ny < 0 || nx >= W || ny >= H) {
                            both = false;
                            break;
                        }
                        const Rgbf c = shown_rgb(smoothed, see_through, std::size_t(ny * W + nx));
                        if (l1_distance(c, here) <= kPaleLineSame)
                            continue;
                        if (!ground(c))
                            both = false;
                        found = true;
                    }
                    both = both && found;
                }
                if (both)
                    return true;
            }
            return false;
        };
        // Walks the floor through (x, y) along one axis, a pixel aside at
        // most per step so that slanted rules are followed too; returns how
        // far it goes (up to kFloorRun) and whether it meets the floor of
        // a colour taken other than `own`.
        const auto walk = [&](std::int64_t x, std::int64_t y, bool along_x, std::size_t own) {
            bool meets = false;
            const int length = line_run(x, y, along_x, kFloorRun, [&](std::int64_t nx, std::int64_t ny) {
                const std::uint16_t k = floor_at(nx, ny);
                if (k == kUnassigned)
                    return false;
                meets = meets || (k != own && taken[k] && !runs_across(nx, ny, along_x));
                return true;
            });
            return std::pair{length, meets};
        };
        // Only floors along long runs count: a letter's stroke is short and
        // curved. A floor that touches or runs on into the floor of a colour
        // taken is one rule read in two shades, as where a blurred rule
        // crosses between pixel columns, not a second rule. Returns how many
        // of cluster i's floor pixels lie on long runs, and how many of those
        // meet a colour taken so.
        const auto floor_runs = [&](std::size_t i) {
            std::uint64_t long_floors = 0, shared = 0;
            for (const std::uint32_t p : floor_pixels[i]) {
                const std::int64_t x = std::int64_t(p % w), y = std::int64_t(p / w);
                const auto [run_x, meets_x] = walk(x, y, true, i);
                const auto [run_y, meets_y] = walk(x, y, false, i);
                const bool long_x = run_x >= kFloorRun, long_y = run_y >= kFloorRun;
                if (!long_x && !long_y)
                    continue;
                ++long_floors;
                bool meets = (long_x && meets_x) || (long_y && meets_y);
                for (std::int64_t dy = -1; dy <= 1 && !meets; ++dy)
                    for (std::int64_t dx = -1; dx <= 1 && !meets; ++dx) {
                        const std::uint16_t k = floor_at(x + dx, y + dy);
                        meets = k != kUnassigned && k != i && taken[k] && !runs_across(x + dx, y + dy, long_x);
                    }
                shared += meets;
            }
            return std::pair{long_floors, shared};
        };
        // Half a cluster's pixels on long floors that meet no colour taken:
        // the lines of a grey of their own, though short ones among them
        // may keep it under the share a colour is taken by.
        constexpr double kStandsShare = 0.5;
        const auto stands_alone = [&](std::size_t i) {
            const auto [long_floors, shared] = floor_runs(i);
            return double(long_floors) >= kStandsShare * double(floor_share[i][0]) &&
                   double(shared) <= kFloorShared * double(long_floors);
        };
        std::vector<std::int8_t> stands(line_clusters.size(), -1); // not yet judged
        for (const std::size_t i : near_floors) {
            const ColourCluster& line = line_clusters[i];
            if (added >= kMaxLineColours)
                break;
            const auto [long_floors, shared] = floor_runs(i);
            // Another cluster that is the floor of lines too, and would lie
            // between this colour and one taken (the ground, most often),
            // would be read as this colour's rims once it is taken, and its
            // lines would lose their shade: a paler line crossing a darker
            // one went into the dark ink. Such a colour waits.
            // Two such colours that each lie between the other and a colour
            // taken (a dark grey's lines beside a paler grey's, with black
            // and white taken) would each wait for the other, and both lines
            // took a neighbour's colour: neither waits for the other then,
            // while that other lies on long floors of its own.
            const Rgbf own = mean_rgb(line);
            const auto hides = [&](std::size_t a, std::size_t b) {
                if (b == a || taken[b] || double(floor_share[b][1]) < kFloorShare * double(floor_share[b][0]))
                    return false;
                const Rgbf of_a = mean_rgb(line_clusters[a]), of_b = mean_rgb(line_clusters[b]);
                return std::ranges::any_of(rgbs, [&](const Rgbf& end) {
                    const double t = blend_position(of_b, of_a, end);
                    return t > 0.0 && t < 1.0 && blend_distance_sq(of_b, of_a, end) <= kBlendDistance * kBlendDistance;
                });
            };
            const bool hides_a_line = std::ranges::any_of(near_floors, [&](std::size_t j) {
                if (!hides(i, j))
                    return false;
                if (!hides(j, i))
                    return true;
                if (stands[j] < 0)
                    stands[j] = std::int8_t(stands_alone(j));
                return stands[j] == 0;
            });
            if (hides_a_line ||
                double(long_floors) < kFloorShare * double(floor_share[i][0]) ||
                double(shared) > kFloorShared * double(long_floors) || !apart_from_all(line.lab))
                continue;
            clusters.push_back(line);
            rgbs.push_back(own);
            labs.push_back(line.lab);
            taken[i] = true;
            ++added;
            // A crisp rule steps straight from its colour to the ground on
            // both sides: no blur spreads its shade into rims elsewhere, and
            // its short pieces beside other artwork, which are no floors,
            // must keep it too.
            std::uint64_t crisp = 0;
            for (const std::uint32_t p : floor_pixels[i])
                crisp += crisp_across(std::int64_t(p % w), std::int64_t(p / w));
            if (2 * crisp > floor_pixels[i].size())
                continue;
            soft_colours.push_back(line.lab);
            on_floors.insert(on_floors.end(), floor_pixels[i].begin(), floor_pixels[i].end());
        }
    }
    const std::vector<ColourCluster> before_rims(clusters.begin() + std::ptrdiff_t(first_line), clusters.end());
    // The insides of strokes are no grain either.
    std::vector<Lab> no_grain = light_core_colours;
    no_grain.insert(no_grain.end(), plateau_colours.begin(), plateau_colours.end());
    drop_line_rims(ctx, smoothed, flat, candidate, merge_radius, see_through, first_line, clusters, rgbs, labs,
                   no_grain);
    // A line colour dropped as the rims of a dark ink, lying between that
    // ink and a flat colour, is judged again with the lighter inks, which tell
    // a line of its own in that shade from the rims: taken before the ink,
    // a grey line's colour beside black lines went as their rims, with the
    // grey line in it. It is kept for such lines only: its other pixels
    // were found rims.
    std::vector<Lab> dropped_rims;
    for (const ColourCluster& c : before_rims) {
        if (std::ranges::any_of(clusters, [&](const ColourCluster& q) { return q.lab == c.lab; }))
            continue;
        // Any such pair counts: a grey lies on the blend of the ground with
        // every darker grey too, and a mid-grey ink nearer it hid the black.
        const auto ends = blend_ends(mean_rgb(c), rgbs, [&](std::size_t a, std::size_t b) {
            return (a < first_line) != (b < first_line) && mean_level(rgbs[std::max(a, b)]) <= kDarkRimsInk;
        });
        if (!ends)
            continue;
        held_back.insert(std::ranges::find_if(held_back, [&](const ColourCluster& q) { return q.count < c.count; }), c);
        dropped_rims.push_back(c.lab);
    }
    // A blurred rule's floor colour is taken only on its lines and beside
    // them: elsewhere the shades it holds are rims, of small text above
    // all, which would take it and thicken.
    if (!soft_colours.empty()) {
        std::vector<std::uint8_t> near_floor(ctx.pixels, 0);
        const std::int64_t W = w, H = ctx.height;
        for (const std::uint32_t p : on_floors) {
            const std::int64_t x = std::int64_t(p % w), y = std::int64_t(p / w);
            for (std::int64_t dy = -1; dy <= 1; ++dy)
                for (std::int64_t dx = -1; dx <= 1; ++dx)
                    if (x + dx >= 0 && y + dy >= 0 && x + dx < W && y + dy < H)
                        near_floor[std::size_t((y + dy) * W + x + dx)] = 1;
        }
        bool any = false;
        for (const Lab& lab : soft_colours)
            for (std::size_t k = first_line; k < clusters.size(); ++k)
                if (clusters[k].lab == lab) {
                    line_only.colours.push_back(std::uint16_t(k));
                    line_only.bits.push_back(1);
                    any = true;
                }
        if (any && line_only.pixels.empty())
            line_only.pixels = std::move(near_floor);
        else if (any)
            for (std::size_t p = 0; p < ctx.pixels; ++p)
                line_only.pixels[p] |= near_floor[p];
    }
    if (ctx.cancelled())
        return;
    // The colours of long runs of one colour: a ruled line's, crisp.
    std::vector<Rgbf> rule_colours;
    for (const PaleRun& run : pale_runs) {
        const std::uint8_t* c = smoothed.data() + 3 * (std::size_t(run.y) * w + run.x);
        const Rgbf rgb{double(c[0]), double(c[1]), double(c[2])};
        if (std::ranges::none_of(rule_colours, [&](const Rgbf& q) { return q == rgb; }) &&
            rule_colours.size() < kMaxLineColours)
            rule_colours.push_back(rgb);
    }
    add_lighter_inks(ctx, smoothed, candidate, merge_radius, see_through, first_line, clusters, held_back,
                     rule_colours, line_only, dropped_rims);
    if (ctx.cancelled())
        return;
    // A colour with short rules of its own that is still apart from every
    // colour kept is taken for its rules' pixels alone: its other pixels
    // (rims, most often) were judged above. Its rules' pixels are those
    // still nearer it than any colour kept: a second grey near the first
    // is a shade of its own only on its own rules, and it keeps to them.
    for (auto& [line, rules] : short_rule_colours) {
        const std::uint8_t free_bits = line_only.free_bits();
        if (free_bits == 0 || clusters.size() - first_line >= kMaxLineAndCoreColours ||
            std::ranges::any_of(clusters, [&](const ColourCluster& c) {
                return lab_distance(c.lab, line.lab) < kFloorApart * kFloorApart;
            }))
            continue;
        std::erase_if(rules, [&](std::uint32_t p) {
            const Lab lab = lab_of(smoothed.data() + 3 * std::size_t(p));
            const float d = lab_distance(lab, line.lab);
            return std::ranges::any_of(clusters, [&](const ColourCluster& c) { return lab_distance(lab, c.lab) <= d; });
        });
        if (rules.size() < std::size_t(kShortRuleRun))
            continue;
        const auto bit = std::uint8_t(free_bits & -free_bits);
        if (line_only.pixels.empty())
            resize_fresh(line_only.pixels, ctx.pixels, ctx.threads); // zero, as it is empty
        // A rule's pixels and those beside them: its other row when two wide.
        for (const std::uint32_t p : rules) {
            const std::int64_t x = std::int64_t(p % w), y = std::int64_t(p / w);
            for (std::int64_t dy = -1; dy <= 1; ++dy)
                for (std::int64_t dx = -1; dx <= 1; ++dx)
                    if (x + dx >= 0 && y + dy >= 0 && x + dx < W && y + dy < H)
                        line_only.pixels[std::size_t((y + dy) * W + x + dx)] |= bit;
        }
        line_only.colours.push_back(std::uint16_t(clusters.size()));
        line_only.bits.push_back(bit);
        clusters.push_back(line);
    }
    // A pale rim shade goes: its pixels take the ink or the ground, whichever
    // is nearer. A colour kept for lines of their own, or for their centres,
    // stays, and so does the cores' colour of a light word on a darker block:
    // its pixels lie beside the block, darker than they are, just as a pale
    // rim's lie beside its ink, and with the colour gone the word's strokes
    // took another block's light ink or the block's shades and thinned.
    std::vector<std::uint8_t> lone;
    std::vector<ColourCluster> lone_cores;
    const std::vector<std::size_t> rims =
        pale_rims(ctx, smoothed, candidate, merge_radius, see_through, first_line, clusters, lone, lone_cores);
    // The bits of line_only's pixels no colour uses yet.
    std::uint8_t free_bits = line_only.free_bits();
    for (auto k = rims.rbegin(); k != rims.rend(); ++k) {
        const auto listed = [&](std::span<const std::uint16_t> colours) {
            return std::ranges::find(colours, std::uint16_t(*k)) != colours.end();
        };
        if (listed(line_only.colours) || listed(line_only.centre_shades) ||
            std::ranges::find(light_core_colours, clusters[*k].lab) != light_core_colours.end())
            continue;
        // The marks that would go into the ground take their cores' colour,
        // they alone; with no bit left they go as before.
        if (const ColourCluster& cores = lone_cores[*k - first_line]; cores.count >= share && free_bits != 0) {
            const Rgbf mean = mean_rgb(cores);
            clusters[*k] = cores;
            clusters[*k].lab = srgb_to_lab(float(mean[0]), float(mean[1]), float(mean[2]));
            const auto bit = std::uint8_t(free_bits & -free_bits);
            free_bits = std::uint8_t(free_bits & ~bit);
            if (line_only.pixels.empty())
                resize_fresh(line_only.pixels, ctx.pixels, ctx.threads); // zero, as it is empty
            const auto own = std::uint8_t(*k - first_line + 1);
            for (std::size_t p = 0; p < ctx.pixels; ++p)
                if (lone[p] == own)
                    line_only.pixels[p] |= bit;
            line_only.colours.push_back(std::uint16_t(*k));
            line_only.bits.push_back(bit);
            continue;
        }
        clusters.erase(clusters.begin() + std::ptrdiff_t(*k));
        for (std::uint16_t& c : line_only.colours)
            c = std::uint16_t(c > *k ? c - 1 : c);
        for (std::uint16_t& c : line_only.centre_shades)
            c = std::uint16_t(c > *k ? c - 1 : c);
    }
    keep_refused_strokes(ctx, smoothed, refused, clusters, line_only);
}

// Adds, per flat ink darker than the ground by far, the mid shade of its
// blend with the ground when its blurred strokes hold it and no colour
// taken lies on that blend. A scan of text in one flat ink has soft sides
// of blends of the two, no line colour's candidates; with only the ink and
// the ground to take, half of each side went into the ground and the
// strokes were drawn thinner and harder than the picture shows them. A
// crisp edge steps from the ink to the ground across its one blended
// pixel, and takes no such shade.
void add_stroke_shades(const Context& ctx, const FreshBytes& smoothed, const FreshBytes& flat,
                       std::size_t flat_colours, const std::optional<RgbColour>& see_through,
                       std::vector<ColourCluster>& clusters)
{
    if (flat_colours < 2)
        return;
    std::vector<Rgbf> rgbs;
    for (const ColourCluster& c : clusters)
        rgbs.push_back(mean_rgb(c));
    std::size_t ground = 0;
    for (std::size_t k = 1; k < flat_colours; ++k)
        if (clusters[k].count > clusters[ground].count)
            ground = k;
    // Over a see-through ground the artwork's soft sides were flattened on
    // white, not on the matte: a shape's blurred side or soft shadow lies on
    // the blend of its ink and white, and the matte's pixels show as white.
    rgbs[ground] = shown_colour(rgbs[ground], see_through);
    const auto lightness_of = [](const Rgbf& c) { return c[0] + c[1] + c[2]; };
    const std::int64_t W = ctx.width, H = ctx.height;
    std::vector<std::size_t> inks;
    for (std::size_t ink = 0; ink < flat_colours; ++ink) {
        if (ink == ground || lightness_of(rgbs[ground]) - lightness_of(rgbs[ink]) < kStrokeShadeContrast)
            continue;
        const bool served = std::ranges::any_of(std::views::iota(std::size_t(0), clusters.size()), [&](std::size_t k) {
            const double t = blend_position(rgbs[k], rgbs[ink], rgbs[ground]);
            return k != ink && k != ground && t > kStrokeShadeServes && t < 1.0 - kStrokeShadeServes &&
                   blend_distance_sq(rgbs[k], rgbs[ink], rgbs[ground]) <= kBlendDistance * kBlendDistance;
        });
        if (!served)
            inks.push_back(ink);
    }
    if (inks.empty())
        return;
    // One pass over the picture for all inks, in bands to the workers. The
    // sums are of whole channel levels, exact in any order, so the bands
    // add up to what one pass in pixel order gives.
    struct Tally {
        std::array<double, 3> sum{};
        std::uint64_t count = 0;
        std::uint64_t blended = 0;
    };
    const std::size_t bands = pixel_bands(ctx, std::size_t(H));
    std::vector<std::vector<Tally>> tallies(bands, std::vector<Tally>(inks.size()));
    run_parts(bands, ctx.threads, [&](std::size_t band) {
        std::vector<Tally>& tally = tallies[band];
        const std::size_t from = std::size_t(H) * band / bands * std::size_t(W),
                          to = std::size_t(H) * (band + 1) / bands * std::size_t(W);
        for (std::size_t p = from; p < to; ++p) {
            if (p + 8 <= to && bytes_all(flat.data() + p, 1)) {
                p += 7;
                continue;
            }
            if (flat[p])
                continue;
            const Rgbf rgb = shown_rgb(smoothed, see_through, p);
            const std::int64_t x = std::int64_t(p) % W, y = std::int64_t(p) / W;
            for (std::size_t i = 0; i < inks.size(); ++i) {
                const Rgbf& ink = rgbs[inks[i]];
                const double t = blend_position(rgb, ink, rgbs[ground]);
                if (blend_distance_sq(rgb, ink, rgbs[ground]) > kBlendDistance * kBlendDistance ||
                    t <= kStrokeShadeEnds || t >= 1.0 - kStrokeShadeEnds)
                    continue;
                ++tally[i].blended;
                if (t < kStrokeShadeFrom || t > 1.0 - kStrokeShadeFrom || x == 0 || y == 0 || x + 1 == W || y + 1 == H)
                    continue;
                const auto position = [&](std::int64_t qx, std::int64_t qy) {
                    const Rgbf q = shown_rgb(smoothed, see_through, std::size_t(qy * W + qx));
                    return blend_position(q, ink, rgbs[ground]);
                };
                // A blurred side steps to neither end across it: a crisp edge's
                // or hairline's blended pixel has the ink or the ground beside it.
                const bool soft = std::ranges::none_of(kFourWays, [&](const auto& d) {
                    const double a = position(x + d[0], y + d[1]), b = position(x - d[0], y - d[1]);
                    return std::min(a, b) < kStrokeShadeStep || std::max(a, b) > 1.0 - kStrokeShadeStep;
                });
                // A side of a stroke is darker one way and lighter the other: a
                // thin line's floor or a speck of grain is none.
                const bool side = soft && std::ranges::any_of(kFourWays, [&](const auto& d) {
                    const double a = position(x + d[0], y + d[1]), b = position(x - d[0], y - d[1]);
                    return std::min(a, b) <= t - kStrokeShadeRamp && std::max(a, b) >= t + kStrokeShadeRamp;
                });
                if (!side)
                    continue;
                for (std::size_t k = 0; k < 3; ++k)
                    tally[i].sum[k] += rgb[k];
                ++tally[i].count;
            }
        }
    });
    std::vector<ColourCluster> found;
    for (std::size_t i = 0; i < inks.size(); ++i) {
        ColourCluster mid;
        std::uint64_t blended = 0;
        for (const std::vector<Tally>& tally : tallies) {
            for (std::size_t k = 0; k < 3; ++k)
                mid.sum[k] += tally[i].sum[k];
            mid.count += tally[i].count;
            blended += tally[i].blended;
        }
        if (double(mid.count) < kStrokeShadeCover * double(ctx.pixels) ||
            double(mid.count) < kStrokeShadeShare * double(blended))
            continue;
        const Rgbf m = mean_rgb(mid);
        mid.lab = srgb_to_lab(float(m[0]), float(m[1]), float(m[2]));
        found.push_back(mid);
    }
    clusters.insert(clusters.end(), found.begin(), found.end());
}

// Removes from the line colours from `first_line` on those that are grain,
// ringing or the rims of others.
void drop_line_rims(const Context& ctx, const FreshBytes& smoothed, const FreshBytes& flat,
                    const std::vector<std::uint8_t>& candidate,
                    float merge_radius, const std::optional<RgbColour>& see_through, std::size_t first_line,
                    std::vector<ColourCluster>& clusters, std::vector<Rgbf>& rgbs, std::vector<Lab>& labs,
                    std::span<const Lab> no_grain)
{
    const std::uint32_t w = ctx.width;
    drop_grain_colours(ctx, smoothed, candidate, merge_radius, first_line, clusters, rgbs, labs, no_grain);
    if (ctx.cancelled())
        return;
    drop_ringing_colours(ctx, smoothed, candidate, merge_radius, first_line, clusters, rgbs, labs);
    if (ctx.cancelled())
        return;
    // A stroke's rim often holds more pixels than its core, so the rim's blend
    // may be taken before the stroke's own colour; as a colour of its own it
    // would be a ring around every stroke. A line colour that is a blend of two
    // colours goes when most of its pixels lie between the two: beside a
    // pixel near one end and a pixel near the other (a light line with rims of
    // its own lies beside its rims and the ground, and stays). Grey hatching on white
    // is a blend of white and a darker grey too, but it lies beside white only.
    // Over transparency, a stroke's pixels that cover a little less than its
    // core are a shade lighter toward white: that shade is no colour of its
    // own, and as one, its pixels and the ink's would alternate along the
    // line as specks of each. A line colour a little lighter toward white
    // than another goes, whichever was taken first, when most of its pixels
    // lie beside the see-through colour (a lighter shade inside the artwork
    // is artwork); the assignment gives its pixels the ink, the nearer colour.
    if (see_through)
        drop_shades_beside_see_through(ctx, smoothed, candidate, merge_radius, *see_through, first_line, clusters, rgbs,
                                       labs);
    const std::size_t lines = clusters.size() - first_line;
    if (lines == 0)
        return;
    const std::vector<Rgbf> ends_rgb = blend_end_colours(rgbs, see_through);
    // The ends are colours that are no blend themselves: rims of several
    // shades between a stroke and its ground all lie between those two.
    std::vector<std::uint8_t> blend(lines, 0);
    for (std::size_t k = 0; k < lines; ++k) {
        std::vector<Rgbf> others = ends_rgb;
        others[first_line + k] = kNowhere;
        blend[k] = blend_ends(rgbs[first_line + k], others).has_value();
    }
    std::vector<Rgbf> pure = ends_rgb;
    for (std::size_t k = 0; k < lines; ++k)
        if (blend[k])
            pure[first_line + k] = kNowhere;
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> ends(lines);
    bool any = false;
    for (std::size_t k = 0; k < lines; ++k) {
        if (blend[k])
            ends[k] = blend_ends(rgbs[first_line + k], pure);
        any = any || ends[k].has_value();
    }
    if (!any)
        return;
    const std::uint32_t h = ctx.height;
    const auto rgb_at = [&](std::size_t q) { return shown_rgb(smoothed, see_through, q); };
    // Per line colour: its pixels, and those that lie between the ends `by` gives it.
    using Ends = std::vector<std::optional<std::pair<std::size_t, std::size_t>>>;
    const auto between_ends = [&](const Ends& by, const std::vector<std::uint8_t>& among) {
        return tally_line_pixels(
            ctx, smoothed, among, labs, first_line, lines, merge_radius,
            [&](std::size_t j) { return by[j].has_value(); },
            [&](std::size_t x, std::size_t y, std::size_t p, std::size_t k) -> std::optional<bool> {
                const Rgbf& a = ends_rgb[by[k]->first];
                const Rgbf& b = ends_rgb[by[k]->second];
                const double t = blend_position(rgb_at(p), a, b);
                bool lower = false, higher = false;
                for (std::int64_t dy = -1; dy <= 1; ++dy)
                    for (std::int64_t dx = -1; dx <= 1; ++dx) {
                        const std::int64_t nx = std::int64_t(x) + dx, ny = std::int64_t(y) + dy;
                        if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= std::int64_t(w) || ny >= std::int64_t(h))
                            continue;
                        const double u = blend_position(rgb_at(std::size_t(ny) * w + std::size_t(nx)), a, b);
                        lower = lower || (u < t - kRimStep && u < kRimEnd);
                        higher = higher || (u > t + kRimStep && u > 1.0 - kRimEnd);
                    }
                return lower && higher;
            });
    };
    const auto totals = between_ends(ends, candidate);
    std::vector<std::uint8_t> rim(lines, 0);
    for (std::size_t k = 0; k < lines; ++k)
        rim[k] = ends[k] && 2 * totals[k][1] > totals[k][0];
    // Light strokes on a dark panel set on a white page: each of their
    // shades lies on the blend from the panel to the page's white, so none
    // was a candidate and none was judged above, and their cores, blends as
    // well, were no ends either. Their rims stayed as colours of their own,
    // and blurred white text came out in three or four shades that drew
    // each stroke thin, with its dots faint or gone. A blend left standing
    // is judged again on every pixel that is not flat, between its ground
    // and a line colour (its stroke's core); one at a time, the clearest rim
    // first, as a rim's end may be a rim too. Its ground is the flat colour
    // of most flat pixels two pixels from its own: the page's white is no
    // end for a panel's strokes, whose core would go as a rim of it.
    std::vector<std::optional<std::size_t>> ground_of(lines);
    bool judged_again = false;
    for (std::size_t k = 0; k < lines; ++k)
        judged_again = judged_again || (blend[k] && !rim[k]);
    if (judged_again && first_line > 0) {
        const float radius_sq = merge_radius * merge_radius;
        // Counted in bands of rows on the workers and summed in band order.
        const std::size_t bands = pixel_bands(ctx, h);
        std::vector<std::vector<std::vector<std::uint64_t>>> band_votes(bands);
        const std::int64_t W = w, H = h;
        run_parts(bands, ctx.threads, [&](std::size_t band) {
            std::vector<std::vector<std::uint64_t>>& votes = band_votes[band];
            votes.assign(lines, std::vector<std::uint64_t>(first_line, 0));
            ColourMemo<std::uint16_t> line_memo, flat_memo;
            for (std::int64_t y = H * std::int64_t(band) / std::int64_t(bands);
                 y < H * std::int64_t(band + 1) / std::int64_t(bands); ++y)
                for (std::int64_t x = 0; x < W; ++x) {
                    const std::size_t p = std::size_t(y * W + x);
                    if (flat[p])
                        continue;
                    const std::uint8_t* c = smoothed.data() + 3 * p;
                    const std::uint16_t k = line_memo.get(c, [&] {
                        return nearest_line_colour(lab_of(c), labs, first_line, lines, radius_sq,
                                                   [](std::size_t) { return true; });
                    });
                    if (k == kUnassigned || !blend[k] || rim[k])
                        continue;
                    for (const auto& d : kFourWays)
                        for (const int side : {-1, 1}) {
                            const std::int64_t nx = x + 2 * side * d[0], ny = y + 2 * side * d[1];
                            if (nx < 0 || ny < 0 || nx >= W || ny >= H || !flat[std::size_t(ny * W + nx)])
                                continue;
                            const std::uint8_t* q = smoothed.data() + 3 * std::size_t(ny * W + nx);
                            const std::uint16_t f = flat_memo.get(q, [&] {
                                return std::uint16_t(nearest_rgb({double(q[0]), double(q[1]), double(q[2])},
                                                                 std::span(rgbs).first(first_line)));
                            });
                            ++votes[k][f];
                        }
                }
        });
        std::vector<std::vector<std::uint64_t>> votes = std::move(band_votes[0]);
        for (std::size_t band = 1; band < bands; ++band)
            for (std::size_t k = 0; k < lines; ++k)
                for (std::size_t f = 0; f < first_line; ++f)
                    votes[k][f] += band_votes[band][k][f];
        for (std::size_t k = 0; k < lines; ++k) {
            const auto most = std::ranges::max_element(votes[k]);
            if (*most > 0)
                ground_of[k] = std::size_t(most - votes[k].begin());
        }
    }
    std::vector<std::uint8_t> unflat;
    for (;;) {
        Ends through(lines);
        bool again = false;
        for (std::size_t k = 0; k < lines; ++k) {
            if (!blend[k] || rim[k] || !ground_of[k])
                continue;
            std::vector<Rgbf> kept = ends_rgb;
            kept[first_line + k] = kNowhere;
            for (std::size_t j = 0; j < lines; ++j)
                if (rim[j])
                    kept[first_line + j] = kNowhere;
            through[k] = blend_ends(rgbs[first_line + k], kept, [&](std::size_t a, std::size_t b) {
                return std::min(a, b) == *ground_of[k] && std::max(a, b) >= first_line &&
                       (!ends[k] || std::minmax(a, b) != std::minmax(ends[k]->first, ends[k]->second));
            });
            again = again || through[k].has_value();
        }
        if (!again)
            break;
        if (unflat.empty()) {
            resize_fresh(unflat, ctx.pixels, ctx.threads);
            const std::size_t bands = pixel_bands(ctx, h);
            run_parts(bands, ctx.threads, [&](std::size_t band) {
                for (std::size_t p = ctx.pixels * band / bands; p < ctx.pixels * (band + 1) / bands; ++p)
                    unflat[p] = !flat[p];
            });
        }
        const auto second = between_ends(through, unflat);
        std::optional<std::size_t> clearest;
        double most = 0.5;
        for (std::size_t k = 0; k < lines; ++k) {
            if (!through[k] || second[k][0] == 0)
                continue;
            const double share = double(second[k][1]) / double(second[k][0]);
            if (share > most) {
                most = share;
                clearest = k;
            }
        }
        if (!clearest)
            break;
        rim[*clearest] = 1;
    }
    for (std::size_t k = lines; k-- > 0;) {
        if (rim[k]) {
            clusters.erase(clusters.begin() + std::ptrdiff_t(first_line + k));
            rgbs.erase(rgbs.begin() + std::ptrdiff_t(first_line + k));
            labs.erase(labs.begin() + std::ptrdiff_t(first_line + k));
        }
    }
}

// How far a line of its own lies, at least, from the ground toward its ink
// where it covers a pixel about half, as a share of its colour's.
constexpr double kLineCentreLeast = 0.4;

// Of the pixels `seeds` marks, those on a line of their own: darkest across
// the line, toward `ink` from `ground`, with lighter pixels on both sides
// within two pixels (a line 1 px wide covers one pixel, or two about
// alike), in a chain of such pixels at least as long as a line across the
// picture is. A rim has its ink on one side; a letter's thin stroke or a
// stroke's corner is a short chain. `position` is the colour's own place on
// the blend.
template <typename RgbAt>
std::vector<std::uint8_t> pixels_on_lines(const Context& ctx, const RgbAt& rgb_at, const Rgbf& ground,
                                          const Rgbf& ink, double position, const std::vector<std::uint8_t>& seeds)
{
    const std::int64_t w = ctx.width, h = ctx.height;
    const auto at = [&](std::int64_t x, std::int64_t y) {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return 0.0;
        return blend_position(rgb_at(std::size_t(y * w + x)), ground, ink);
    };
    // Whether the pixel is lighter beyond, one way along (dx, dy): at once,
    // or past one more pixel about as dark as it.
    const auto falls_off = [&](std::int64_t x, std::int64_t y, double t, std::int64_t dx, std::int64_t dy) {
        const double next = at(x + dx, y + dy);
        if (next <= t / 2)
            return true;
        if (std::abs(next - t) > kRimStep)
            return false;
        return at(x + 2 * dx, y + 2 * dy) <= std::min(t, next) / 2;
    };
    const auto centre = [&](std::int64_t x, std::int64_t y) {
        const double t = at(x, y);
        if (t < kLineCentreLeast * position || t > position + kRimStep)
            return false;
        for (const auto& [dx, dy] : kFourWays)
            if (falls_off(x, y, t, dx, dy) && falls_off(x, y, t, -dx, -dy))
                return true;
        return false;
    };
    // Per pixel: 0 not yet looked at, 1 no centre, 2 a centre, 5 one being
    // walked, 3 on a short chain, 4 on a long one.
    std::vector<std::uint8_t> state(ctx.pixels, 0);
    const std::int64_t least = std::int64_t(pale_line_run(ctx));
    std::vector<std::size_t> chain, todo;
    for (std::size_t p = 0; p < ctx.pixels; ++p) {
        // Seeds are few: eight bytes of none at a time.
        if (p + 8 <= ctx.pixels && bytes_all(seeds.data() + p, 0)) {
            p += 7;
            continue;
        }
        if (!seeds[p] || state[p] != 0)
            continue;
        if (ctx.cancelled())
            break;
        const std::int64_t px = std::int64_t(p) % w, py = std::int64_t(p) / w;
        if (!centre(px, py)) {
            state[p] = 1;
            continue;
        }
        chain.clear();
        todo.assign(1, p);
        state[p] = 5;
        std::int64_t x0 = px, x1 = px, y0 = py, y1 = py;
        while (!todo.empty()) {
            const std::size_t q = todo.back();
            todo.pop_back();
            chain.push_back(q);
            const std::int64_t qx = std::int64_t(q) % w, qy = std::int64_t(q) / w;
            x0 = std::min(x0, qx), x1 = std::max(x1, qx), y0 = std::min(y0, qy), y1 = std::max(y1, qy);
            for (std::int64_t dy = -1; dy <= 1; ++dy)
                for (std::int64_t dx = -1; dx <= 1; ++dx) {
                    const std::int64_t nx = qx + dx, ny = qy + dy;
                    if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= w || ny >= h)
                        continue;
                    const std::size_t n = std::size_t(ny * w + nx);
                    if (state[n] == 0)
                        state[n] = centre(nx, ny) ? 2 : 1;
                    if (state[n] == 2) {
                        state[n] = 5;
                        todo.push_back(n);
                    }
                }
        }
        const std::uint8_t found = std::max(x1 - x0, y1 - y0) + 1 >= least ? 4 : 3;
        for (const std::size_t q : chain)
            state[q] = found;
    }
    for (std::uint8_t& s : state)
        s = s == 4;
    return state;
}

// The shade of a chain of a line's centre pixels: the mean of its darkest
// quarter along the blend from `ground` to `ink`, where the line covers its
// pixels most.
// The mean colour of the quarter of `placed` (blend positions and their
// pixels) that lies furthest toward the ink; reorders `placed`.
template <typename RgbAt>
Rgbf inkiest_quarter_mean(const RgbAt& rgb_at, std::vector<std::pair<double, std::size_t>>& placed)
{
    const std::size_t darkest = std::max<std::size_t>(1, placed.size() / 4);
    std::nth_element(placed.begin(), placed.begin() + std::ptrdiff_t(darkest - 1), placed.end(),
                     [](const auto& x, const auto& y) { return x.first > y.first; });
    Rgbf shade{};
    for (std::size_t i = 0; i < darkest; ++i) {
        const Rgbf c = rgb_at(placed[i].second);
        for (std::size_t j = 0; j < 3; ++j)
            shade[j] += c[j] / double(darkest);
    }
    return shade;
}

template <typename RgbAt>
Rgbf chain_shade(const RgbAt& rgb_at, std::span<const std::size_t> chain, const Rgbf& ground, const Rgbf& ink)
{
    std::vector<std::pair<double, std::size_t>> placed;
    placed.reserve(chain.size());
    for (const std::size_t q : chain)
        placed.push_back({blend_position(rgb_at(q), ground, ink), q});
    return inkiest_quarter_mean(rgb_at, placed);
}

// Keeps, of the pixels `on_line` marks, the chains (joined by their corners)
// whose shade (see chain_shade) is nearer to colour `own` (at `first_light` +
// `own` in `rgbs`) than to every other colour of `rgbs`: a darker grey line's
// centres lie among a lighter grey's just as the lighter line's own do, and
// are that darker line's.
template <typename RgbAt>
void keep_lines_in_shade(const Context& ctx, const RgbAt& rgb_at, const Rgbf& ground, const Rgbf& ink,
                         std::size_t own, std::span<const Rgbf> rgbs, std::size_t first_light,
                         std::vector<std::uint8_t>& on_line)
{
    const std::int64_t w = ctx.width, h = ctx.height;
    for_each_eight_connected_part(ctx, on_line, [&](std::span<const std::size_t> chain) {
        // A centre with a clearly darker pixel beside it is a rim along a
        // darker line: the pale sides of a slanted grey line run on as
        // chains of their own.
        std::size_t beside_darker = 0;
        for (const std::size_t q : chain) {
            const double t = blend_position(rgb_at(q), ground, ink);
            const std::int64_t qx = std::int64_t(q) % w, qy = std::int64_t(q) / w;
            bool darker = false;
            for (std::int64_t dy = -1; dy <= 1 && !darker; ++dy)
                for (std::int64_t dx = -1; dx <= 1 && !darker; ++dx) {
                    const std::int64_t nx = qx + dx, ny = qy + dy;
                    darker = nx >= 0 && ny >= 0 && nx < w && ny < h &&
                             blend_position(rgb_at(std::size_t(ny * w + nx)), ground, ink) > t + kRimStep;
                }
            beside_darker += darker;
        }
        if (2 * beside_darker > chain.size() ||
            nearest_rgb(chain_shade(rgb_at, chain, ground, ink), rgbs) != first_light + own)
            for (const std::size_t q : chain)
                on_line[q] = 0;
    });
}

// Further colours for lines of their own, from their centre pixels
// (`on_line`, per light colour, whose ground and ink `ends(k)` gives). A
// light colour is a cluster of the shades a line was found among, which run
// from its ink toward its ground: two lines of greys about a cluster apart
// fell into one, drawn too dark for the paler line. Each chain of centre
// pixels between rules takes the mean of its darkest quarter (where the line
// covers its pixel most) as its own shade; a shade near a colour of `kept`
// is that colour's, and the others, within a line colour's distance of each
// other, share a colour. `pixels` gets, per pixel of a chain, the bit 2 << i
// of the i-th colour returned.
constexpr std::size_t kMostLineShades = 7;   // each a bit of a pixel's byte, beside the first
constexpr std::size_t kLeastChainPixels = 8; // of a piece of a line between rules, to give it a shade

template <typename RgbAt, typename Ends>
std::vector<ColourCluster> line_shades(const Context& ctx, const RgbAt& rgb_at,
                                       const std::vector<std::vector<std::uint8_t>>& on_line, const Ends& ends,
                                       std::span<const Lab> kept, std::span<const Rgbf> rule_colours,
                                       std::vector<std::uint8_t>& pixels)
{
    const std::int64_t w = ctx.width, h = ctx.height;
    // A rule's pixel is the grid's, where a chain would run from line to line.
    const auto ruled = [&](const Rgbf& c) {
        return std::ranges::any_of(rule_colours, [&](const Rgbf& q) { return l1_distance(q, c) <= kPaleLineSame; });
    };
    struct Chain {
        std::vector<std::size_t> pixels;
        Rgbf shade{};
        bool long_line = false; // as long as a line across the picture
    };
    std::vector<Chain> chains;
    const std::int64_t least = std::int64_t(pale_line_run(ctx));
    // Per pixel, 1 + the last colour whose chains took it. Each colour's
    // chains are its own: another's line beside or across it is no part.
    std::vector<std::uint8_t> seen(ctx.pixels, 0);
    std::vector<std::size_t> todo;
    for (std::size_t k = 0; k < on_line.size(); ++k) {
        if (on_line[k].empty())
            continue;
        const std::uint8_t stamp = std::uint8_t(k + 1);
        const auto on = [&](std::size_t q) { return on_line[k][q] && seen[q] != stamp && !ruled(rgb_at(q)); };
        const auto [ground, ink] = ends(k);
        for (std::size_t p = 0; p < ctx.pixels; ++p) {
            if (p + 8 <= ctx.pixels && bytes_all(on_line[k].data() + p, 0)) {
                p += 7;
                continue;
            }
            if (!on(p))
                continue;
            Chain chain;
            todo.assign(1, p);
            seen[p] = stamp;
            std::int64_t x0 = w, x1 = 0, y0 = h, y1 = 0;
            while (!todo.empty()) {
                const std::size_t q = todo.back();
                todo.pop_back();
                chain.pixels.push_back(q);
                const std::int64_t qx = std::int64_t(q) % w, qy = std::int64_t(q) / w;
                x0 = std::min(x0, qx), x1 = std::max(x1, qx), y0 = std::min(y0, qy), y1 = std::max(y1, qy);
                for (std::int64_t dy = -1; dy <= 1; ++dy)
                    for (std::int64_t dx = -1; dx <= 1; ++dx) {
                        const std::int64_t nx = qx + dx, ny = qy + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                            continue;
                        const std::size_t n = std::size_t(ny * w + nx);
                        if (on(n)) {
                            seen[n] = stamp;
                            todo.push_back(n);
                        }
                    }
            }
            chain.long_line = std::max(x1 - x0, y1 - y0) + 1 >= least;
            chain.shade = chain_shade(rgb_at, chain.pixels, ground, ink);
            chains.push_back(std::move(chain));
        }
    }
    std::ranges::stable_sort(chains, [](const Chain& a, const Chain& b) { return a.pixels.size() > b.pixels.size(); });
    const float far_sq = kLineColourDistance * kLineColourDistance;
    const auto lab_of_rgb = [](const Rgbf& c) { return srgb_to_lab(float(c[0]), float(c[1]), float(c[2])); };
    std::vector<ColourCluster> shades;
    pixels.assign(ctx.pixels, 0);
    // A shade gets a colour from a chain as long as a line across the
    // picture; a shorter piece (the paler side of a darker line where it runs
    // between two pixel rows, a letter's stroke) joins one found so.
    for (const bool founding : {true, false})
        for (const Chain& chain : chains) {
            if (chain.pixels.size() < kLeastChainPixels)
                break;
            if (chain.long_line != founding)
                continue;
            const Lab lab = lab_of_rgb(chain.shade);
            if (std::ranges::any_of(kept, [&](const Lab& q) { return lab_distance(lab, q) <= far_sq; }))
                continue;
            const auto near =
                std::ranges::find_if(shades, [&](const ColourCluster& c) { return lab_distance(lab, c.lab) <= far_sq; });
            if (near == shades.end() && (!founding || shades.size() == kMostLineShades))
                continue;
            const std::size_t g = std::size_t(near - shades.begin());
            ColourCluster& into = near == shades.end() ? shades.emplace_back() : *near;
            for (const std::size_t q : chain.pixels)
                pixels[q] |= std::uint8_t(2u << g);
            const double n = double(chain.pixels.size());
            for (std::size_t j = 0; j < 3; ++j)
                into.sum[j] += chain.shade[j] * n;
            into.count += chain.pixels.size();
            into.lab = lab_of_rgb(mean_rgb(into));
        }
    return shades;
}

// A grey line on white is drawn in shades of the lighter inks between the
// ground and the dark ink: where it covers one pixel its centre is darkest,
// where it runs between two pixel rows or columns a shade paler, so its
// centre alternates between two shades in pieces of a pixel or two. Each
// piece is smaller than the smallest region, and the merge gave the pieces
// the paler shade of the rims running beside the whole line: the line was
// drawn in the rims' grey. So the centre pixels of a line of its own (as
// pixels_on_lines finds them, from the ground toward `ink`) take one shade:
// the lighter ink nearest the mean of the darkest quarter of the line's
// centre pixels near them, where the line covers its pixel most. A pixel
// much paler than that (an evenly split pixel's paler half) keeps its own.
// `shades` are the palette indices of the lighter inks on that blend, `rgbs`
// their colours; the result is, per pixel, 0 or 1 + the shade it takes.
constexpr std::int64_t kCentreShadeReach = 8; // px each way: the stretch of a line whose darkest pixels give its shade
constexpr double kCentreShadeLeast = 0.75;    // of the shade's place on the blend, for a pixel to take it
constexpr double kCentreShadeSame = 0.05;     // of the blend: one shade along a stretch of a line's centre

template <typename RgbAt>
std::vector<std::uint8_t> line_centre_shades(const Context& ctx, const RgbAt& rgb_at, const Rgbf& ground,
                                             const Rgbf& ink, std::span<const Rgbf> rgbs,
                                             const std::vector<std::uint8_t>& candidate)
{
    std::vector<std::uint8_t> centres = pixels_on_lines(ctx, rgb_at, ground, ink, 1.0, candidate);
    if (ctx.cancelled() || std::find(centres.begin(), centres.end(), 1) == centres.end())
        return {};
    const std::int64_t w = ctx.width, h = ctx.height;
    std::vector<std::uint8_t> taken(ctx.pixels, 0);
    std::vector<std::pair<double, std::size_t>> near;
    // The centres about a pixel, within the stretch, joined to it by
    // centres of its own shade (`in_piece` marks them while they are found).
    std::vector<std::size_t> piece, walk;
    std::vector<std::uint8_t> in_piece(ctx.pixels, 0);
    const auto own_stretch = [&](std::int64_t px, std::int64_t py) {
        const std::size_t p = std::size_t(py * w + px);
        const double t = blend_position(rgb_at(p), ground, ink);
        piece.assign(1, p);
        walk = piece;
        in_piece[p] = 1;
        while (!walk.empty()) {
            const std::size_t q = walk.back();
            walk.pop_back();
            const std::int64_t qx = std::int64_t(q) % w, qy = std::int64_t(q) / w;
            for (std::int64_t dy = -1; dy <= 1; ++dy)
                for (std::int64_t dx = -1; dx <= 1; ++dx) {
                    const std::int64_t nx = qx + dx, ny = qy + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h || std::abs(nx - px) > kCentreShadeReach ||
                        std::abs(ny - py) > kCentreShadeReach)
                        continue;
                    const std::size_t n = std::size_t(ny * w + nx);
                    if (centres[n] && !in_piece[n] &&
                        std::abs(blend_position(rgb_at(n), ground, ink) - t) <= kCentreShadeSame) {
                        in_piece[n] = 1;
                        piece.push_back(n);
                        walk.push_back(n);
                    }
                }
        }
        for (const std::size_t q : piece)
            in_piece[q] = 0;
    };
    for (std::size_t p = 0; p < ctx.pixels; ++p) {
        if (!centres[p])
            continue;
        const std::int64_t px = std::int64_t(p) % w, py = std::int64_t(p) / w;
        // A pixel on a stretch of its own shade (a crisp line's run, not a
        // piece of a pixel or two) is no paler piece: the darker centres near
        // it are another line's, where a darker grey crosses it, and its
        // shade is its stretch's.
        near.clear();
        own_stretch(px, py);
        if (piece.size() >= kLeastChainPixels)
            for (const std::size_t q : piece)
                near.push_back({blend_position(rgb_at(q), ground, ink), q});
        else
            for (std::int64_t y = std::max<std::int64_t>(0, py - kCentreShadeReach);
                 y <= std::min(h - 1, py + kCentreShadeReach); ++y)
                for (std::int64_t x = std::max<std::int64_t>(0, px - kCentreShadeReach);
                     x <= std::min(w - 1, px + kCentreShadeReach); ++x) {
                    const std::size_t q = std::size_t(y * w + x);
                    if (centres[q])
                        near.push_back({blend_position(rgb_at(q), ground, ink), q});
                }
        const Rgbf shade = inkiest_quarter_mean(rgb_at, near);
        // The nearest of the shades, or none when the ink is nearer.
        double best = rgb_distance_sq(shade, ink);
        std::size_t chosen = rgbs.size();
        for (std::size_t k = 0; k < rgbs.size(); ++k)
            if (const double d = rgb_distance_sq(shade, rgbs[k]); d < best) {
                best = d;
                chosen = k;
            }
        if (chosen == rgbs.size() ||
            blend_position(rgb_at(p), ground, ink) < kCentreShadeLeast * blend_position(rgbs[chosen], ground, ink))
            continue;
        taken[p] = std::uint8_t(chosen + 1);
    }
    return taken;
}

// A lighter ink beside a darker one (grey labels of two weights on white)
// lies on the blend from the darker ink to the ground, so its cluster looks
// like that ink's rims and the line colours refuse it: small letters of the
// light ink, nearer the ground than the dark ink, went into the ground.
// Such a cluster is taken after the others, and kept when most of its pixels
// lie away from any ink clearly farther from the ground than it: a rim lies
// within a pixel or two of its ink's darker pixels, a light letter among
// the ground only. Its ink and ground are looked for among all the colours,
// the nearest first: beside labels in several colours the shades of their
// rims lie nearer a light grey than white does, among the few nearest
// colours the grey was no blend of two, and its letters went into the ground.
// Whether two colours are both greys, or both of about one hue.
bool same_hue(const Rgbf& a, const Rgbf& b)
{
    constexpr double kGreyChroma = 12.0;
    constexpr double kSameHueCos = 0.866; // within 30 degrees
    const Rgbf ca = chroma_of(a), cb = chroma_of(b);
    const double na = std::sqrt(ca[0] * ca[0] + ca[1] * ca[1] + ca[2] * ca[2]);
    const double nb = std::sqrt(cb[0] * cb[0] + cb[1] * cb[1] + cb[2] * cb[2]);
    const bool grey_a = na < kGreyChroma, grey_b = nb < kGreyChroma;
    if (grey_a || grey_b)
        return grey_a && grey_b;
    return (ca[0] * cb[0] + ca[1] * cb[1] + ca[2] * cb[2]) / (na * nb) > kSameHueCos;
}

// One round of add_lighter_inks. With `again`, it gathers the clusters to
// judge once more: those refused only for lying near a light colour taken
// before them in this round that was dropped after, and those dropped as
// shades between two inks of different hues. With `ground_ends`, each
// cluster's two ends are an ink and a colour that is none.
void add_lighter_inks_once(const Context& ctx, const FreshBytes& smoothed, const std::vector<std::uint8_t>& candidate,
                           float merge_radius, const std::optional<RgbColour>& see_through, std::size_t first_line,
                           std::vector<ColourCluster>& clusters, std::span<const ColourCluster> held_back,
                           std::span<const Rgbf> rule_colours, LineOnlyColours& line_only, bool ground_ends,
                           std::vector<ColourCluster>* again, std::span<const Lab> lines_only)
{
    if (held_back.empty())
        return;
    const std::size_t first_light = clusters.size();
    const auto is_line = [&](std::size_t i) { return i >= first_line && i < first_light; };
    std::vector<Rgbf> rgbs;
    std::vector<Lab> labs;
    for (const ColourCluster& c : clusters) {
        rgbs.push_back(mean_rgb(c));
        labs.push_back(c.lab);
    }
    const float far_sq = kLineColourDistance * kLineColourDistance;
    // Refused only for lying near lights taken just before them.
    std::vector<ColourCluster> near_lights;
    for (const ColourCluster& light : held_back) {
        if (clusters.size() - first_light == kMaxLineColours)
            break;
        const Rgbf rgb = mean_rgb(light);
        const auto near = [&](std::size_t from, std::size_t to) {
            return std::any_of(labs.begin() + std::ptrdiff_t(from), labs.begin() + std::ptrdiff_t(to),
                               [&](const Lab& q) { return lab_distance(light.lab, q) <= far_sq; });
        };
        if (near(0, labs.size())) {
            if (again && !near(0, first_light))
                near_lights.push_back(light);
            continue;
        }
        if (!blend_ends(rgb, rgbs, {}, rgbs.size()))
            continue;
        clusters.push_back(light);
        rgbs.push_back(rgb);
        labs.push_back(light.lab);
    }
    if (clusters.size() == first_light)
        return;
    drop_grain_colours(ctx, smoothed, candidate, merge_radius, first_light, clusters, rgbs, labs);
    if (ctx.cancelled())
        return;
    drop_ringing_colours(ctx, smoothed, candidate, merge_radius, first_light, clusters, rgbs, labs);
    if (ctx.cancelled())
        return;
    const std::size_t lights = clusters.size() - first_light;
    if (lights == 0)
        return;
    const std::vector<Rgbf> ends_rgb = blend_end_colours(rgbs, see_through);
    std::vector<Rgbf> others = ends_rgb;
    for (std::size_t k = 0; k < lights; ++k)
        others[first_light + k] = kNowhere;
    // Per light colour: the two colours it lies between, the ground among
    // them (the one that is no line colour, when one is) and how far from
    // it a pixel lies that is clearly an ink beyond it.
    struct Between {
        Rgbf ground;
        double beyond_sq = 0.0;
        bool one_sided = false;
        Rgbf a, b;
        double position = 0.0;
        // With a ground: where it may be a line of its own, on the blend
        // from that ground to `line_ink`.
        std::optional<Rgbf> line_ground;
        Rgbf line_ink{};
        double line_position = 0.0;
        // Its lines count only where their shade is nearer its own than any
        // other colour's: the ground's blend with one ink is the way to
        // every lighter ink's lines too.
        bool own_shade_only = false;
    };
    std::vector<std::optional<Between>> between(lights);
    // Those judged again after their pixels were found rims (see
    // add_line_colours).
    std::vector<std::uint8_t> for_lines(lights, 0);
    for (std::size_t k = 0; k < lights; ++k)
        for_lines[k] = std::ranges::find(lines_only, labs[first_light + k]) != lines_only.end();
    std::vector<std::uint8_t> rescue(lights, 0);
    bool any = false;
    for (std::size_t k = 0; k < lights; ++k) {
        const Rgbf& own = rgbs[first_light + k];
        const auto ends =
            ground_ends ? blend_ends(own, others, [&](std::size_t a, std::size_t b) { return is_line(a) != is_line(b); },
                                     others.size())
                        : blend_ends(own, others, {}, others.size());
        if (!ends)
            continue;
        Between at;
        // A grey line on white between a darker ink and a grid's lighter
        // grey lies on the blend of those two inks, and its own shades
        // toward the ground are clear steps along it, so every pixel of it
        // looked like a rim and it lost its colour. A dark stroke's rim shade
        // between a grid and the stroke's ink lies there too, but only a line
        // of its own is darkest across itself with lighter pixels on both
        // sides, and runs on so for the length of a line. When one of the two
        // inks is the colour of ruled lines (long runs of it, crisp, so no
        // rims of that shade), the shade's pixels on such a line are no rims.
        // Between two inks that are shades themselves (a faint line's), it
        // stays judged between them.
        const auto ruled = [&](std::size_t i) {
            return std::ranges::any_of(rule_colours,
                                       [&](const Rgbf& q) { return l1_distance(q, ends_rgb[i]) <= kPaleLineSame; });
        };
        // An ink that is no blend of two others is no such shade either: a
        // grey line on white beside a dark ink lies between that ink and the
        // paler shade the rims of lines were taken for.
        const auto pure = [&](std::size_t i) {
            std::vector<Rgbf> rest = ends_rgb;
            rest[i] = kNowhere;
            for (std::size_t j = 0; j < lights; ++j)
                rest[first_light + j] = kNowhere;
            return !blend_ends(ends_rgb[i], rest).has_value();
        };
        if (is_line(ends->first) && is_line(ends->second) &&
            (ruled(ends->first) || ruled(ends->second) || pure(ends->first) || pure(ends->second)))
            if (const auto to_ground = blend_ends(own, others, [&](std::size_t a, std::size_t b) {
                    return is_line(a) != is_line(b);
                })) {
                const bool first_ink = is_line(to_ground->first);
                at.line_ground = ends_rgb[first_ink ? to_ground->second : to_ground->first];
                at.line_ink = ends_rgb[first_ink ? to_ground->first : to_ground->second];
                at.line_position = blend_position(own, *at.line_ground, at.line_ink);
            }
        // A grey line on white beside black lines lies on the blend of the
        // ground and the black ink just as the black lines' rims do, which
        // outnumber its pixels: it lost its colour to the black lines' shade.
        // Its pixels on lines of their own, in its own shade, are no rims.
        // A held-back grey on that blend whose line is drawn beside many black
        // lines (or blurred by JPEG) was no line colour before the rims were
        // dropped, and its pixels, mostly those lines' rims, had it dropped
        // here: it is judged so too, its pixels on lines of their own kept
        // when most of the others are rims.
        if (!for_lines[k] && !at.line_ground && is_line(ends->first) != is_line(ends->second)) {
            const auto [ink, ground] = is_line(ends->first) ? *ends : std::pair{ends->second, ends->first};
            rescue[k] = mean_level(ends_rgb[ink]) <= kDarkRimsInk &&
                        blend_position(own, ends_rgb[ground], ends_rgb[ink]) >= kHeldBackLineFrom &&
                        lab_distance(labs[first_light + k], labs[ink]) >= kHeldBackLineApart * kHeldBackLineApart;
        }
        if ((for_lines[k] || rescue[k]) && !at.line_ground && is_line(ends->first) != is_line(ends->second)) {
            const bool first_ink = is_line(ends->first);
            at.line_ground = ends_rgb[first_ink ? ends->second : ends->first];
            at.line_ink = ends_rgb[first_ink ? ends->first : ends->second];
            at.line_position = blend_position(own, *at.line_ground, at.line_ink);
            at.own_shade_only = true;
        }
        at.a = ends_rgb[ends->first];
        at.b = ends_rgb[ends->second];
        at.position = blend_position(own, at.a, at.b);
        const bool a_ink = is_line(ends->first), b_ink = is_line(ends->second);
        at.one_sided = a_ink != b_ink;
        at.ground = a_ink ? at.b : at.a;
        // A shade within a step of its ink is that ink's, not another.
        if (at.one_sided && (a_ink ? 1.0 - at.position : at.position) > 1.0 - kRimStep)
            continue;
        const double beyond = std::sqrt(rgb_distance_sq(own, at.ground)) + kRimStep * std::sqrt(rgb_distance_sq(at.a, at.b));
        at.beyond_sq = beyond * beyond;
        between[k] = at;
        any = true;
    }
    if (!any)
        return;
    const std::int64_t w = ctx.width, h = ctx.height;
    const auto rgb_at = [&](std::size_t q) { return shown_rgb(smoothed, see_through, q); };
    // Per light colour that may be a line of its own, its pixels that lie on one.
    std::vector<std::vector<std::uint8_t>> on_line(lights);
    // Whether a colour has no pixel on lines of its own (their pixels are ones).
    const auto no_lines = [&](std::size_t k) { return !std::memchr(on_line[k].data(), 1, on_line[k].size()); };
    for (std::size_t k = 0; k < lights; ++k) {
        if (!between[k] || !between[k]->line_ground)
            continue;
        const Between& at = *between[k];
        std::vector<std::uint8_t> seeds(ctx.pixels, 0);
        tally_line_pixels(
            ctx, smoothed, candidate, labs, first_light, lights, merge_radius,
            [&](std::size_t j) { return between[j].has_value(); },
            [&](std::size_t, std::size_t, std::size_t p, std::size_t j) -> std::optional<bool> {
                if (j == k)
                    seeds[p] = 1;
                return std::nullopt;
            });
        if (ctx.cancelled())
            return;
        on_line[k] = pixels_on_lines(ctx, rgb_at, *at.line_ground, at.line_ink, at.line_position, seeds);
        if (at.own_shade_only)
            keep_lines_in_shade(ctx, rgb_at, *at.line_ground, at.line_ink, k, std::span(rgbs).first(first_light + lights),
                                first_light, on_line[k]);
        // A held-back grey with no line of its own is judged as before, and
        // costs no more passes over the picture.
        if (rescue[k] && no_lines(k))
            on_line[k].clear();
    }
    const auto rim = [&](std::size_t x, std::size_t y, const Between& at) {
        for (std::int64_t dy = -kInkReach; dy <= kInkReach; ++dy)
            for (std::int64_t dx = -kInkReach; dx <= kInkReach; ++dx) {
                const std::int64_t nx = std::int64_t(x) + dx, ny = std::int64_t(y) + dy;
                if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= w || ny >= h)
                    continue;
                const Rgbf q = rgb_at(std::size_t(ny * w + nx));
                // Between two inks, any clear step along the blend is a rim.
                if (at.one_sided ? rgb_distance_sq(q, at.ground) > at.beyond_sq
                                 : std::abs(blend_position(q, at.a, at.b) - at.position) > kRimStep)
                    return true;
            }
        return false;
    };
    const auto totals = tally_line_pixels(
        ctx, smoothed, candidate, labs, first_light, lights, merge_radius,
        [&](std::size_t j) { return between[j].has_value(); },
        [&](std::size_t x, std::size_t y, std::size_t p, std::size_t k) -> std::optional<bool> {
            if (!on_line[k].empty() && on_line[k][p])
                return false;
            return rim(x, y, *between[k]);
        });
    // A colour kept only for its pixels on lines of their own is theirs
    // only, and so is one judged again after its pixels were found rims.
    std::vector<std::uint8_t> only(lights, 0);
    if (std::ranges::any_of(on_line, [](const auto& v) { return !v.empty(); })) {
        const auto judged = tally_line_pixels(
            ctx, smoothed, candidate, labs, first_light, lights, merge_radius,
            [&](std::size_t j) { return between[j].has_value(); },
            [&](std::size_t x, std::size_t y, std::size_t, std::size_t k) -> std::optional<bool> {
                if (on_line[k].empty())
                    return std::nullopt;
                return rim(x, y, *between[k]);
            });
        for (std::size_t k = 0; k < lights; ++k)
            only[k] = !on_line[k].empty() && (for_lines[k] || 2 * judged[k][1] > judged[k][0]);
    }
    // One judged again goes when no line of its own is found, however many
    // of its other pixels are rims: they were found so before, and only its
    // lines' pixels take it. Judged once: the lines' pixels move to
    // line_only below.
    std::vector<std::uint8_t> drop(lights, 0);
    // A held-back grey mostly rims stays for its lines, when it has any.
    for (std::size_t k = 0; k < lights; ++k) {
        const double rims = rescue[k] ? kHeldBackRimShare : 0.5;
        drop[k] = !between[k] || (for_lines[k] ? no_lines(k)
                                               : double(totals[k][1]) > rims * double(totals[k][0]) &&
                                                     (!rescue[k] || no_lines(k)));
    }
    const auto dropped = [&](std::size_t k) { return drop[k] != 0; };
    // Lines of greys a cluster apart share the colour kept for them: each
    // further shade of their own gets a colour of its own, for its lines.
    std::vector<ColourCluster> shades;
    std::vector<std::uint8_t> shade_pixels;
    if (std::ranges::any_of(only, [](std::uint8_t o) { return o != 0; })) {
        std::vector<Lab> kept_labs(labs.begin(), labs.begin() + std::ptrdiff_t(first_light));
        for (std::size_t k = 0; k < lights; ++k)
            if (!dropped(k))
                kept_labs.push_back(labs[first_light + k]);
        shades = line_shades(ctx, rgb_at, on_line,
                             [&](std::size_t k) { return std::pair{*between[k]->line_ground, between[k]->line_ink}; },
                             kept_labs, rule_colours, shade_pixels);
    }
    // A held-back grey kept for its lines keeps too its pixels nearest it
    // with no ink beyond them: its labels, and its line's stretches too
    // short to be judged a line (past a crossing, say), which else went into
    // the ground. A black line's core is nearer its ink.
    if (std::ranges::any_of(std::views::iota(std::size_t(0), lights),
                            [&](std::size_t k) { return rescue[k] && only[k] && !dropped(k); })) {
        const std::span<const Rgbf> all = std::span(rgbs).first(first_light + lights);
        tally_line_pixels(
            ctx, smoothed, candidate, labs, first_light, lights, merge_radius,
            [&](std::size_t j) { return between[j].has_value(); },
            [&](std::size_t x, std::size_t y, std::size_t p, std::size_t k) -> std::optional<bool> {
                if (rescue[k] && only[k] && !dropped(k) && !on_line[k][p] &&
                    nearest_rgb(rgb_at(p), all) == first_light + k && !rim(x, y, *between[k]))
                    on_line[k][p] = 1;
                return std::nullopt;
            });
    }
    std::size_t kept = 0;
    for (std::size_t k = 0; k < lights; ++k) {
        if (dropped(k))
            continue;
        if (only[k]) {
            line_only.colours.push_back(std::uint16_t(first_light + kept));
            line_only.bits.push_back(1);
            if (line_only.pixels.empty())
                line_only.pixels = std::move(on_line[k]);
            else
                for (std::size_t p = 0; p < ctx.pixels; ++p)
                    line_only.pixels[p] |= on_line[k][p];
        }
        ++kept;
    }
    if (again) {
        // Only a shade whose two inks are of different hues could have had
        // them picked for want of the ground. One between two greys or two
        // shades of one hue is a rim between them, and one between a ruled
        // colour and another ink, or with pixels on lines of its own, is a
        // grid's or a hairline's rim: those stay dropped.
        const auto ruled_rgb = [&](const Rgbf& c) {
            return std::ranges::any_of(rule_colours, [&](const Rgbf& q) { return l1_distance(q, c) <= kPaleLineSame; });
        };
        // Judged once a colour: the tally below asks it for each colour it
        // meets, and each asking read a byte of every pixel of the picture.
        std::vector<std::uint8_t> judged(lights, 0);
        for (std::size_t k = 0; k < lights; ++k)
            judged[k] = dropped(k) && between[k] && !between[k]->one_sided && !same_hue(between[k]->a, between[k]->b) &&
                        std::ranges::none_of(on_line[k], [](std::uint8_t v) { return v != 0; });
        const auto judged_again = [&](std::size_t k) { return judged[k] != 0; };
        // A light ink of thin strokes (a light font's letters) whose darker
        // kin ink is as dark as ruled lines (a grey label ink as dark as a
        // box's edge) is no grid's rim when most of its pixels are the
        // darkest across a short stroke: a rim has its ink darker beside it,
        // and a hairline's shade runs on along the line.
        const auto ruled_kin = [&](std::size_t k, const Rgbf& end) {
            return ruled_rgb(end) && same_hue(end, rgbs[first_light + k]);
        };
        std::vector<std::uint8_t> stroke_ink(lights, 0);
        bool any_kin = false;
        for (std::size_t k = 0; k < lights; ++k)
            any_kin = any_kin || (judged_again(k) && (ruled_kin(k, between[k]->a) || ruled_kin(k, between[k]->b)));
        if (any_kin) {
            const auto floors = tally_line_pixels(
                ctx, smoothed, candidate, labs, first_light, lights, merge_radius,
                [&](std::size_t j) { return judged_again(j); },
                [&](std::size_t x, std::size_t y, std::size_t p, std::size_t) -> std::optional<bool> {
                    if (!is_line_floor(ctx, smoothed, x, y))
                        return false;
                    const Rgbf here = rgb_at(p);
                    const auto same = [&](std::int64_t nx, std::int64_t ny) {
                        return nx >= 0 && ny >= 0 && nx < w && ny < h &&
                               l1_distance(rgb_at(std::size_t(ny * w + nx)), here) <= kPaleLineSame;
                    };
                    const auto sx = std::int64_t(x), sy = std::int64_t(y);
                    return line_run(sx, sy, true, kFloorRun, same) < kFloorRun &&
                           line_run(sx, sy, false, kFloorRun, same) < kFloorRun;
                });
            if (ctx.cancelled())
                return;
            for (std::size_t k = 0; k < lights; ++k)
                stroke_ink[k] = judged_again(k) && (ruled_kin(k, between[k]->a) || ruled_kin(k, between[k]->b)) &&
                                2 * floors[k][1] > floors[k][0];
        }
        for (std::size_t k = 0; k < lights; ++k)
            if (judged_again(k) && ((!ruled_rgb(between[k]->a) && !ruled_rgb(between[k]->b)) || stroke_ink[k]))
                again->push_back(clusters[first_light + k]);
    }
    for (std::size_t k = lights; k-- > 0;)
        if (dropped(k))
            clusters.erase(clusters.begin() + std::ptrdiff_t(first_light + k));
    if (again)
        for (const ColourCluster& light : near_lights)
            if (std::ranges::none_of(clusters, [&](const ColourCluster& c) {
                    return lab_distance(light.lab, c.lab) <= far_sq;
                }))
                again->push_back(light);
    for (std::size_t g = 0; g < shades.size(); ++g) {
        line_only.colours.push_back(std::uint16_t(clusters.size()));
        line_only.bits.push_back(std::uint8_t(2u << g));
        clusters.push_back(shades[g]);
    }
    if (!shades.empty()) {
        if (line_only.pixels.empty())
            resize_fresh(line_only.pixels, ctx.pixels, ctx.threads); // zero, as it is empty
        for (std::size_t p = 0; p < ctx.pixels; ++p)
            line_only.pixels[p] |= shade_pixels[p];
    }
    if (ground_ends)
        return;
    // The lighter inks that lie between the ground and one ink, each kept
    // for all its pixels: the shades of grey lines on that ground.
    std::optional<std::pair<Rgbf, Rgbf>> blend;
    std::vector<Rgbf> shade_rgbs;
    kept = 0;
    for (std::size_t k = 0; k < lights; ++k) {
        if (dropped(k))
            continue;
        const std::uint16_t index = std::uint16_t(first_light + kept++);
        if (only[k] || !between[k]->one_sided)
            continue;
        const Between& at = *between[k];
        const std::pair<Rgbf, Rgbf> ends{at.ground, at.ground == at.a ? at.b : at.a};
        if (blend && *blend != ends)
            continue;
        blend = ends;
        line_only.centre_shades.push_back(index);
        shade_rgbs.push_back(rgbs[first_light + k]);
    }
    if (line_only.centre_shades.size() >= 2)
        line_only.centres = line_centre_shades(ctx, rgb_at, blend->first, blend->second, shade_rgbs, candidate);
    if (line_only.centres.empty())
        line_only.centre_shades.clear();
}

// A light grey beside labels in colours could lie near a rim shade taken just
// before it and be refused, or have for its nearest ends a darker ink and a
// coloured ink's rim shade and be dropped as a shade between two inks; when
// that rim shade is dropped after, nothing was left to stand for the grey and
// its letters went into the ground. Such clusters are judged once more, after
// the round, with an ink and the ground as their ends.
void add_lighter_inks(const Context& ctx, const FreshBytes& smoothed, const std::vector<std::uint8_t>& candidate,
                      float merge_radius, const std::optional<RgbColour>& see_through, std::size_t first_line,
                      std::vector<ColourCluster>& clusters, std::span<const ColourCluster> held_back,
                      std::span<const Rgbf> rule_colours, LineOnlyColours& line_only, std::span<const Lab> lines_only)
{
    std::vector<ColourCluster> again;
    add_lighter_inks_once(ctx, smoothed, candidate, merge_radius, see_through, first_line, clusters, held_back,
                          rule_colours, line_only, false, &again, lines_only);
    if (ctx.cancelled())
        return;
    add_lighter_inks_once(ctx, smoothed, candidate, merge_radius, see_through, first_line, clusters, again,
                          rule_colours, line_only, true, nullptr, lines_only);
}

// A flat fill of one colour that the palette joined to a cluster it is
// clearly apart from (a pale button on a light panel, a white fold on a cream
// page) would vanish into that cluster's colour. The palette sees only how
// many samples a colour has, not where they lie, so such a fill is found here
// as a connected area of flat pixels of that one colour, most of it interior
// (an anti-aliased rim or noise has no flat interior) and most of its border
// an edge (a plateau of a smooth gradient steps to the next shade): each
// colour with enough such area becomes a cluster of its own.
constexpr float kPaleShapeDistance = 3.0f; // L*a*b*, just above what the eye tells apart
constexpr double kPaleShapeShare = 0.001;  // of the flat samples, and at least kPaleShapeArea
constexpr std::uint64_t kPaleShapeArea = 48;
constexpr int kPaleShapeEdgeStep = 8; // summed channel step that is an edge, not a gradient's shade
constexpr std::size_t kSwatchPixels = std::size_t(1) << 22; // pictures from here keep swatches joined
constexpr std::size_t kSwatchEdgeReach = 3; // pixels past a swatch's border where its step may lie
constexpr int kSwatchEdgeStep = 16;         // summed channel step past a swatch's border: another fill
constexpr double kSwatchRestShare = 4.0;    // a cluster's rest under a quarter of a swatch is its rims

// Pixel counts of 24-bit colours, in an open-addressed table of their keys.
struct ColourCounts {
    std::vector<std::uint32_t> keys = std::vector<std::uint32_t>(1024, kNoKey);
    std::vector<std::uint64_t> counts = std::vector<std::uint64_t>(1024, 0);
    std::size_t used = 0;
    static constexpr std::uint32_t kNoKey = 0xFFFFFFFF; // no 24-bit colour has it
    void add(std::uint32_t key, std::uint64_t n)
    {
        if (2 * (used + 1) > keys.size()) {
            ColourCounts bigger;
            bigger.keys.assign(2 * keys.size(), kNoKey);
            bigger.counts.assign(2 * keys.size(), 0);
            for (std::size_t k = 0; k < keys.size(); ++k)
                if (keys[k] != kNoKey)
                    bigger.add(keys[k], counts[k]);
            *this = std::move(bigger);
        }
        const std::size_t mask = keys.size() - 1;
        std::size_t slot = (key * 2654435761u) & mask;
        while (keys[slot] != kNoKey && keys[slot] != key)
            slot = (slot + 1) & mask;
        if (keys[slot] == kNoKey) {
            keys[slot] = key;
            ++used;
        }
        counts[slot] += n;
    }
};

// A colour of ruled hairlines: the pixels' colour and its palette index.
struct HairlineColour {
    std::array<std::uint8_t, 3> rgb;
    std::uint16_t index;
};

// Pale lines: a separator 1 px wide of a light grey on white, or a darker
// one that falls between two pixel rows (two rows of a lighter grey), lies
// within the merge radius of its ground and is flat nowhere, so neither the
// palette nor the line colours take it, and it vanished into the ground. A
// long run of one colour along a row, with one ground beyond it on both sides
// (above and below, within two rows) a little apart from its colour, is such
// a line; the rims of text or of a shape have the ink on one side. A colour
// of such runs holding a real share of the picture is the colour of their
// pixels: the palette colour within a hair of it (a panel of that grey), else
// a colour of its own, which goes into `added`, to be given the indices from
// the end of `clusters` on once the other pixels have their colours (as a
// candidate of theirs, or the nearest colour to one, it would take the pale
// rims of text too). Returns the runs with the colour index each takes.
std::vector<std::pair<PaleRun, std::uint16_t>> find_pale_lines(const Context& ctx,
                                                              const FreshBytes& smoothed,
                                                              const FreshBytes& flat,
                                                              std::vector<PaleRun>& runs,
                                                              std::span<const ColourCluster> clusters,
                                                              std::vector<ColourCluster>& added,
                                                              std::vector<HairlineColour>& hairlines)
{
    std::vector<std::pair<PaleRun, std::uint16_t>> out;
    const std::size_t w = ctx.width, h = ctx.height;
    // The rules of a grid run down the columns as well as along the rows.
    // Bands of columns go to the workers, each read row by row.
    {
        const std::size_t long_run = std::max<std::size_t>(24, h / 8);
        const std::size_t bands = std::size_t(std::clamp<std::uint64_t>(ctx.threads, 1, std::max<std::size_t>(w / 64, 1)));
        std::vector<std::vector<PaleRun>> found(bands);
        run_parts(bands, bands, [&](std::size_t band) {
            const std::size_t x0 = w * band / bands, x1 = w * (band + 1) / bands;
            std::vector<std::uint32_t> start(x1 - x0, 0), length(x1 - x0, 0);
            std::vector<std::uint8_t> open(x1 - x0 + 8, 0); // whether a column's run has begun
            const auto close = [&](std::size_t x) {
                if (length[x - x0] >= long_run)
                    found[band].push_back({std::uint32_t(x), start[x - x0], length[x - x0], true});
                length[x - x0] = 0;
                open[x - x0] = 0;
            };
            for (std::size_t y = 0; y < h; ++y) {
                if (ctx.cancelled())
                    return;
                const std::size_t base = y * w;
                for (std::size_t x = x0; x < x1; ++x) {
                    // Most pixels are flat, under no run: eight at a time.
                    if (x + 8 <= x1 && bytes_all(flat.data() + base + x, 1) && bytes_all(open.data() + (x - x0), 0)) {
                        x += 7;
                        continue;
                    }
                    if (flat[base + x]) {
                        if (length[x - x0] != 0)
                            close(x);
                        continue;
                    }
                    const std::uint8_t* c = smoothed.data() + 3 * (base + x);
                    const std::uint8_t* run_colour = smoothed.data() + 3 * (std::size_t(start[x - x0]) * w + x);
                    const bool crossed = y + 1 < h && !flat[base + w + x] && std::memcmp(c + 3 * w, run_colour, 3) == 0;
                    if (length[x - x0] != 0 && y == start[x - x0] + length[x - x0] &&
                        (std::memcmp(c, run_colour, 3) == 0 || crossed)) {
                        ++length[x - x0];
                    } else {
                        close(x);
                        start[x - x0] = std::uint32_t(y);
                        length[x - x0] = 1;
                        open[x - x0] = 1;
                    }
                }
            }
            for (std::size_t x = x0; x < x1; ++x)
                close(x);
        });
        if (ctx.cancelled())
            return out;
        for (const std::vector<PaleRun>& band : found)
            runs.insert(runs.end(), band.begin(), band.end());
    }
    if (runs.empty())
        return out;
    std::sort(runs.begin(), runs.end());
    const auto at = [&](std::size_t x, std::size_t y) { return smoothed.data() + 3 * (y * w + x); };
    const auto apart = l1_difference;
    // The colour beyond the line from (x, y), a step of (dx, dy) at a time:
    // the first that is not the line's within two steps, and that step (-1
    // when the picture ends first).
    const auto beyond = [&](std::size_t x, std::size_t y, int dx, int dy) -> std::pair<const std::uint8_t*, int> {
        const std::uint8_t* line = at(x, y);
        for (int step = 1; step <= 2; ++step) {
            const std::int64_t xx = std::int64_t(x) + dx * step, yy = std::int64_t(y) + dy * step;
            if (xx < 0 || yy < 0 || xx >= std::int64_t(w) || yy >= std::int64_t(h))
                return {nullptr, -1};
            const std::uint8_t* c = at(std::size_t(xx), std::size_t(yy));
            if (apart(c, line) > kPaleLineSame)
                return {c, step};
        }
        return {nullptr, 0};
    };
    using Key = std::array<std::uint8_t, 3>;
    struct Seen {
        Key key;
        std::uint64_t count = 0, one_wide = 0;
    };
    std::vector<std::pair<PaleRun, Key>> ruled, along_edge, frames;
    std::vector<Seen> colours;
    for (const PaleRun& run : runs) {
        const std::uint8_t* line = at(run.x, run.y);
        // A place where a line of the same colour crosses (a grid's rule)
        // tells nothing; every other place needs one ground on both sides.
        // A rule along the picture's edge has one side only: it shows no
        // ground of its own, so it is a rule when its colour is that of
        // rules seen with both sides, or a frame when it runs along half
        // its side or more.
        bool sides = true, one_wide = true, edge = false;
        std::size_t told = 0;
        for (std::size_t k = 0; k < kPaleLineSamples && sides; ++k) {
            const std::size_t along = (2 * k + 1) * run.length / (2 * kPaleLineSamples);
            const std::size_t x = run.down ? run.x : run.x + along, y = run.down ? run.y + along : run.y;
            const int dx = run.down ? 1 : 0, dy = run.down ? 0 : 1;
            const auto [before, before_step] = beyond(x, y, -dx, -dy);
            const auto [after, after_step] = beyond(x, y, dx, dy);
            if (!before && !after)
                continue;
            if (before_step < 0 || after_step < 0) {
                const std::uint8_t* ground = before ? before : after;
                edge = true;
                sides = ground && apart(ground, line) >= kPaleLineApart;
                one_wide = one_wide && std::max(before_step, after_step) == 1;
            } else {
                sides = before && after && apart(before, after) <= kPaleLineSame &&
                        apart(before, line) >= kPaleLineApart;
                one_wide = one_wide && before_step == 1 && after_step == 1;
            }
            ++told;
        }
        // Down the columns only the rules of a grid, a pixel wide: a darker
        // line between two columns is its ink's, as two pixels of a lighter
        // shade too short along the rows to be one of their runs always were.
        if (!sides || 2 * told < kPaleLineSamples || (run.down && !one_wide))
            continue;
        const Key key{line[0], line[1], line[2]};
        if (edge) {
            // A frame round the picture (a screenshot's 1 px border) runs
            // along its edge for half its side or more.
            if (one_wide)
                (2 * run.length >= (run.down ? h : w) ? frames : along_edge).emplace_back(run, key);
            continue;
        }
        ruled.emplace_back(run, key);
        auto found = std::find_if(colours.begin(), colours.end(), [&](const Seen& e) { return e.key == key; });
        if (found == colours.end())
            found = colours.insert(colours.end(), Seen{key});
        found->count += run.length;
        found->one_wide += one_wide ? run.length : 0;
    }
    const auto share = line_colour_share(ctx.pixels);
    // The palette colour within a hair of a rules' colour, else a colour of
    // its own added; none once the added colours are full.
    const auto taken_for = [&](const Key& rgb, std::uint64_t count) -> std::optional<std::uint16_t> {
        const Lab lab = lab_of(rgb.data());
        std::optional<std::uint16_t> near;
        float nearest = kPaleLineNew * kPaleLineNew;
        for (std::size_t k = 0; k < clusters.size(); ++k) {
            const float d = lab_distance(lab, clusters[k].lab);
            if (d < nearest) {
                nearest = d;
                near = std::uint16_t(k);
            }
        }
        for (std::size_t k = 0; k < added.size(); ++k) {
            const float d = lab_distance(lab, added[k].lab);
            if (d < nearest) {
                nearest = d;
                near = std::uint16_t(clusters.size() + k);
            }
        }
        if (!near && added.size() < kMaxLineColours) {
            ColourCluster line;
            for (std::size_t k = 0; k < 3; ++k)
                line.sum[k] = double(rgb[k]) * double(count);
            line.count = count;
            line.lab = lab;
            added.push_back(line);
            near = std::uint16_t(clusters.size() + added.size() - 1);
        }
        return near;
    };
    std::vector<std::pair<Key, std::uint16_t>> index;
    for (const auto& [rgb, count, one_wide] : colours) {
        if (count < share)
            continue;
        const std::optional<std::uint16_t> near = taken_for(rgb, count);
        if (!near)
            continue;
        index.emplace_back(rgb, *near);
        if (2 * one_wide >= count)
            hairlines.push_back({rgb, *near});
    }
    for (const auto& [run, key] : ruled)
        for (const auto& [rgb, k] : index)
            if (rgb == key)
                out.emplace_back(run, k);
    for (const auto& [run, key] : along_edge)
        for (const HairlineColour& rule : hairlines)
            if (rule.rgb == key)
                out.emplace_back(run, rule.index);
    // A frame's colour is its own though no rule of it lies inside, where
    // the blend of two fills it lies on took it into the ground. It is no
    // hairline colour: the short stretches of rules those reach for between
    // labels would take the frame's grey in the rims of text.
    std::vector<Seen> framed;
    for (const auto& [run, key] : frames) {
        auto found = std::find_if(framed.begin(), framed.end(), [&](const Seen& e) { return e.key == key; });
        if (found == framed.end())
            found = framed.insert(framed.end(), Seen{key});
        found->count += run.length;
    }
    for (const auto& [rgb, count, one_wide] : framed) {
        if (count < share)
            continue;
        const auto ruled_as = std::find_if(index.begin(), index.end(), [&](const auto& e) { return e.first == rgb; });
        const std::optional<std::uint16_t> near = ruled_as != index.end() ? ruled_as->second : taken_for(rgb, count);
        if (!near)
            continue;
        for (const auto& [run, key] : frames)
            if (key == rgb)
                out.emplace_back(run, *near);
    }
    return out;
}

// Pale rules below their ground: a grey rule a little darker than the
// ground (a blurred 1 px rule's centre lies within the line-colour distance
// of white) or a grey on the blend of the ground and a dark ink (every
// neutral grey lies between white and black) is neither a new colour nor a
// flat one, and went into the ground or the ink. Its centre is the floor of
// a line, darker than both sides and beside nothing much darker, and runs
// on straight (a pixel aside at most per step) for kFloorRun pixels and
// more; a rim of dark text or a soft shadow's ramp is no floor, and a
// letter's stroke is short and curved. Those floors' colours, clustered,
// become colours of their own when most of their pixels lie on such runs,
// appended to `added` as find_pale_lines does; returns the pixels of those
// runs with the colour index each takes.
// With `crests`, the pale lines above their ground: a map's white road 1-3
// px wide on a pale ground, JPEG'd, keeps its middle only a few L*a*b* off
// the ground and not one pixel flat, so no colour was found for it and it
// went into the ground. Its crest is found as a floor is, in mirrored
// lightness; it is told from the grain by its course: a road runs on for
// kFloorRun pixels with a gap of a pixel or two where the grain breaks its
// crest, where a JPEG's ringing lies in specks about its 8 px blocks and
// about the strokes of text (a crest beside a line colour's pixel is the
// light gap between an ink's strokes, not taken).
constexpr float kPaleFloorReach = 3.0f * kLineColourDistance; // L*a*b*: a pale floor's distance below its ground, at most
constexpr int kCrestStep = kFloorStep / 2;  // summed channel levels: darker on a JPEG'd road's sides
constexpr float kCrestApart = 1.5f;         // L*a*b*: a crest's colour from every other, at least
constexpr int kCrestGap = 2;                // pixels a road's crest may miss along its course
constexpr double kCrestShare = 0.4;         // of a crest colour's pixels on a long course, at least
constexpr std::int64_t kCrestInkReach = 2;  // px from a line colour's pixel: no crest

std::vector<std::pair<std::uint32_t, std::uint16_t>> find_pale_floors(const Context& ctx, const FreshBytes& smoothed,
                                                                     const FreshBytes& flat, float merge_radius,
                                                                     std::size_t flat_colours,
                                                                     std::span<const ColourCluster> clusters,
                                                                     std::vector<ColourCluster>& added,
                                                                     bool crests = false)
{
    std::vector<std::pair<std::uint32_t, std::uint16_t>> out;
    if (flat_colours == 0 || added.size() >= kMaxLineColours)
        return out;
    const std::size_t w = ctx.width, h = ctx.height;
    std::vector<Lab> taken;
    for (const ColourCluster& c : clusters)
        taken.push_back(c.lab);
    for (const ColourCluster& c : added)
        taken.push_back(c.lab);
    const float reach_sq = kPaleFloorReach * kPaleFloorReach;
    const float apart_sq = crests ? kCrestApart * kCrestApart : kFloorApart * kFloorApart;
    // Whether a colour is a pale shade below its ground: the flat colour
    // nearest to it is lighter, and no colour a pixel may take lies near it
    // (a pale line's colour in `added` goes only on the runs found so far).
    const std::span<const Lab> palette(taken.data(), clusters.size());
    const auto pale_below = [&](const std::uint8_t* c) {
        const Lab lab = lab_of(c);
        float nearest = std::numeric_limits<float>::max();
        std::size_t ground = 0;
        for (std::size_t k = 0; k < flat_colours; ++k)
            if (const float d = lab_distance(lab, taken[k]); d < nearest) {
                nearest = d;
                ground = k;
            }
        return nearest <= reach_sq && (crests ? taken[ground][0] < lab[0] : taken[ground][0] > lab[0]) &&
               std::ranges::none_of(palette, [&](const Lab& q) { return lab_distance(lab, q) < apart_sq; });
    };
    std::vector<std::uint8_t> mask;
    resize_fresh(mask, ctx.pixels, ctx.threads);
    RowFunction<std::uint8_t> rows_fn = [&](std::size_t first_row, std::span<std::uint8_t> rows) {
        ColourMemo<std::uint8_t> memo;
        const std::size_t count = rows.size() / w;
        for (std::size_t r = 0; r < count; ++r) {
            if (ctx.cancelled())
                return;
            const std::size_t y = first_row + r, base = y * w;
            for (std::size_t x = next_unflat(flat.data() + base, 0, w); x < w;
                 x = next_unflat(flat.data() + base, x + 1, w)) {
                const std::uint8_t* c = smoothed.data() + 3 * (base + x);
                if (memo.get(c, [&] { return std::uint8_t(pale_below(c)); }) &&
                    is_line_floor(ctx, smoothed, x, y, crests ? kCrestStep : kFloorStep, crests))
                    rows[r * w + x] = 1;
            }
        }
    };
    run_rows<std::uint8_t>(ctx, std::span<std::uint8_t>(mask), h, w, ctx.pixels, rows_fn);
    if (ctx.cancelled())
        return out;
    std::vector<std::uint32_t> on_floor = flagged_pixels(std::span<const std::uint8_t>(mask).first(ctx.pixels));
    // Whether a pixel takes a line colour is read only about the crests,
    // few pixels of a large picture.
    if (crests && clusters.size() > flat_colours && !on_floor.empty()) {
        const NearestColour nearest_taken(palette);
        ColourMemo<std::uint8_t> memo;
        const auto inky = [&](std::size_t q) {
            const std::uint8_t* c = smoothed.data() + 3 * q;
            return memo.get(c, [&] { return std::uint8_t(nearest_taken(lab_of(c)) >= flat_colours); }) != 0;
        };
        const std::int64_t iw = std::int64_t(w), ih = std::int64_t(h);
        for (const std::uint32_t p : on_floor) {
            const std::int64_t x = std::int64_t(p % w), y = std::int64_t(p / w);
            for (std::int64_t ny = std::max<std::int64_t>(0, y - kCrestInkReach);
                 mask[p] && ny <= std::min(ih - 1, y + kCrestInkReach); ++ny)
                for (std::int64_t nx = std::max<std::int64_t>(0, x - kCrestInkReach);
                     nx <= std::min(iw - 1, x + kCrestInkReach); ++nx)
                    if (inky(std::size_t(ny * iw + nx))) {
                        mask[p] = 0;
                        break;
                    }
        }
        std::erase_if(on_floor, [&](std::uint32_t p) { return !mask[p]; });
    }
    if (on_floor.empty())
        return out;
    const std::vector<ColourCluster> floors =
        cluster_samples(smoothed, mask, merge_radius, ctx.threads, 1, ctx.cancelled, false, nullptr);
    std::vector<std::uint8_t>().swap(mask);
    if (ctx.cancelled() || floors.empty())
        return out;
    // Which floor colour each floor pixel takes (1 + its index).
    const float radius_sq = merge_radius * merge_radius;
    FreshVector<std::uint16_t> floor_of = sparse_map<std::uint16_t>(ctx.pixels);
    std::vector<std::uint64_t> floor_count(floors.size(), 0);
    {
        ColourMemo<std::uint16_t> memo;
        for (const std::uint32_t p : on_floor) {
            const std::uint8_t* c = smoothed.data() + 3 * p;
            const std::uint16_t k = memo.get(c, [&] { return nearest_within(lab_of(c), floors, radius_sq); });
            floor_of[p] = std::uint16_t(k + 1); // none: 0
            if (k != kUnassigned)
                ++floor_count[k];
        }
    }
    const std::int64_t W = std::int64_t(w), H = std::int64_t(h);
    // How far the floor of colour `own` runs through (x, y) along one axis.
    const auto run_through = [&](std::int64_t x, std::int64_t y, bool along_x, std::uint16_t own) {
        return line_run(x, y, along_x, kFloorRun, [&](std::int64_t nx, std::int64_t ny) {
            return nx >= 0 && ny >= 0 && nx < W && ny < H && floor_of[std::size_t(ny * W + nx)] == own + 1;
        }, crests ? kCrestGap : 0);
    };
    std::vector<std::vector<std::uint32_t>> long_floors(floors.size());
    for (const std::uint32_t p : on_floor) {
        const auto k = std::uint16_t(floor_of[p] - 1);
        if (k == kUnassigned)
            continue;
        const std::int64_t x = std::int64_t(p % w), y = std::int64_t(p / w);
        if (run_through(x, y, true, k) >= kFloorRun || run_through(x, y, false, k) >= kFloorRun)
            long_floors[k].push_back(p);
    }
    std::vector<Rgbf> flat_rgbs, line_rgbs;
    for (std::size_t k = 0; k < clusters.size(); ++k)
        (k < flat_colours ? flat_rgbs : line_rgbs).push_back(mean_rgb(clusters[k]));
    for (const ColourCluster& c : added)
        line_rgbs.push_back(mean_rgb(c));
    // Whether the line through (x, y) steps from its colour straight to a
    // flat colour on both sides, in one of four ways, within three pixels.
    const auto crisp_across = [&](std::int64_t x, std::int64_t y) {
        const std::uint8_t* here = smoothed.data() + 3 * std::size_t(y * W + x);
        for (const auto& d : kFourWays) {
            bool both = true;
            for (const std::int64_t s : {std::int64_t(1), std::int64_t(-1)}) {
                bool found = false;
                for (std::int64_t k = 1; k <= 3 && !found; ++k) {
                    const std::int64_t nx = x + s * k * d[0], ny = y + s * k * d[1];
                    if (nx < 0 || ny < 0 || nx >= W || ny >= H)
                        break;
                    const std::uint8_t* c = smoothed.data() + 3 * std::size_t(ny * W + nx);
                    if (l1_difference(c, here) <= kPaleLineSame)
                        continue;
                    const Rgbf rgb{double(c[0]), double(c[1]), double(c[2])};
                    found = std::ranges::any_of(flat_rgbs, [&](const Rgbf& g) { return l1_distance(g, rgb) <= kPaleLineSame; });
                    if (!found)
                        break;
                }
                both = both && found;
            }
            if (both)
                return true;
        }
        return false;
    };
    const auto share = line_colour_share(ctx.pixels);
    for (std::size_t i = 0; i < floors.size(); ++i) {
        const std::vector<std::uint32_t>& on = long_floors[i];
        if (on.size() < share || double(on.size()) < (crests ? kCrestShare : kFloorShare) * double(floor_count[i]))
            continue;
        // The colour of the runs themselves, not of the short floors beside.
        ColourCluster line;
        std::uint64_t crisp = 0;
        for (const std::uint32_t p : on) {
            for (std::size_t k = 0; k < 3; ++k)
                line.sum[k] += double(smoothed[3 * std::size_t(p) + k]);
            crisp += crisp_across(std::int64_t(p % w), std::int64_t(p / w));
        }
        line.count = on.size();
        const Rgbf rgb = mean_rgb(line);
        line.lab = srgb_to_lab(float(rgb[0]), float(rgb[1]), float(rgb[2]));
        // A blurred rule reads darker where it falls on one row of pixels
        // than where it falls across two: a line colour between this one and
        // the ground may be the same rule, and would be read as its rims.
        if (2 * crisp <= on.size()) {
            const std::size_t ground = nearest_rgb(rgb, flat_rgbs);
            const bool shade_taken = std::ranges::any_of(line_rgbs, [&](const Rgbf& c) {
                const double t = blend_position(c, rgb, flat_rgbs[ground]);
                return t > 0.0 && t < 1.0 &&
                       blend_distance_sq(c, rgb, flat_rgbs[ground]) <= kBlendDistance * kBlendDistance;
            });
            if (shade_taken)
                continue;
        }
        std::optional<std::uint16_t> near;
        float nearest = kPaleLineNew * kPaleLineNew;
        for (std::size_t k = 0; k < taken.size(); ++k)
            if (const float d = lab_distance(line.lab, taken[k]); d < nearest) {
                nearest = d;
                near = std::uint16_t(k);
            }
        if (!near) {
            if (added.size() == kMaxLineColours)
                break;
            added.push_back(line);
            taken.push_back(line.lab);
            line_rgbs.push_back(rgb);
            near = std::uint16_t(clusters.size() + added.size() - 1);
        }
        for (const std::uint32_t p : on)
            out.emplace_back(p, *near);
    }
    return out;
}

// Summed channel levels a piece's pixels and the ground across it may lie
// off one shade: a JPEG's blocks shift a short dash of a rule (a dashed
// construction line) by several levels, past one colour's kPaleLineSame, and
// its dashes took the black of the lines beside them.
constexpr int kHairlinePieceNoise = 3 * kPaleLineSame;

// The pieces of a grid's rules between the shapes and labels drawn over it
// are too short for runs, and would take the colour of a darker line near
// them. A pixel of a hairline's colour that lies between two pixels of one
// ground across it, with one of its own colour along it, is a piece of the
// rule and takes the rule's colour; the rims of a shape have its ink on one
// side.
void extend_hairlines(const Context& ctx, const FreshBytes& smoothed,
                      const FreshBytes& flat, std::span<const HairlineColour> hairlines,
                      IndexMap& map)
{
    if (hairlines.empty())
        return;
    const std::size_t w = ctx.width, h = ctx.height;
    const auto apart = l1_difference;
    RowFunction<std::uint16_t> rows_fn = [&](std::size_t first_row, std::span<std::uint16_t> rows) {
        const std::size_t count = rows.size() / w;
        for (std::size_t r = 0; r < count; ++r) {
            if (ctx.cancelled())
                return;
            const std::size_t y = first_row + r;
            if (y == 0 || y + 1 >= h)
                continue;
            for (std::size_t x = 1; x + 1 < w; ++x) {
                const std::size_t p = y * w + x;
                if (flat[p])
                    continue;
                const std::uint8_t* c = smoothed.data() + 3 * p;
                const HairlineColour* rule = nullptr;
                int nearest = kHairlinePieceNoise + 1;
                for (const HairlineColour& k : hairlines)
                    if (const int d = apart(c, k.rgb.data()); d < nearest) {
                        nearest = d;
                        rule = &k;
                    }
                if (!rule)
                    continue;
                const auto piece = [&](std::size_t across, std::size_t along) {
                    const std::uint8_t* a = c - 3 * across;
                    const std::uint8_t* b = c + 3 * across;
                    return apart(a, b) <= kHairlinePieceNoise && apart(a, c) >= kPaleLineApart &&
                           (apart(c - 3 * along, c) <= kHairlinePieceNoise ||
                            apart(c + 3 * along, c) <= kHairlinePieceNoise);
                };
                if (piece(1, w) || piece(w, 1))
                    rows[r * w + x] = rule->index;
            }
        }
    };
    run_rows<std::uint16_t>(ctx, std::span<std::uint16_t>(map), h, w, ctx.pixels, rows_fn);
}

void add_pale_shapes(const Context& ctx, const FreshBytes& smoothed,
                     const FreshBytes& flat, float merge_radius,
                     std::vector<ColourCluster>& clusters)
{
    if (clusters.empty())
        return;
    const std::size_t w = ctx.width, h = ctx.height;
    const float apart_sq = kPaleShapeDistance * kPaleShapeDistance;
    const float radius_sq = merge_radius * merge_radius;
    const auto apart_from = [&](const Lab& lab) {
        float best = std::numeric_limits<float>::max();
        for (const auto& c : clusters)
            best = std::min(best, lab_distance(lab, c.lab));
        return best >= apart_sq && best <= radius_sq;
    };
    // A picture of gradients has many colours, each asked about once.
    std::vector<Lab> labs;
    for (const auto& c : clusters)
        labs.push_back(c.lab);
    const NearestColour nearest(labs);
    // A fill half that far from its cluster may be one of two fills the
    // cluster joined, its mean between them (see below). Their walk would
    // cost a page-sized picture more than the rest of this step: there
    // only fills clearly apart are looked for.
    const float nearest_apart_sq = ctx.pixels < kSwatchPixels ? apart_sq / 4.0f : apart_sq;
    const auto apart = [&](const Lab& lab) {
        const float d = lab_distance(lab, labs[nearest(lab)]);
        return d >= nearest_apart_sq && d <= radius_sq;
    };
    // The flat pixels' colours are counted first, in bands on the workers:
    // only a colour with enough pixels inside its runs for the inside of a
    // fill is worth its L*a*b* (a picture of gradients has tens of thousands
    // of colours, each on a few pixels).
    const std::size_t bands =
        std::size_t(std::clamp<std::uint64_t>(std::min<std::uint64_t>(ctx.threads, ctx.pixels >> 15), 1, 64));
    const auto key_of = [&](std::size_t p) {
        const std::uint8_t* c = smoothed.data() + 3 * p;
        return (std::uint32_t(c[0]) << 16) | (std::uint32_t(c[1]) << 8) | c[2];
    };
    // Calls run(key, first pixel, pixels) for each run of flat pixels of one
    // colour in the band, runs broken only by a change of colour.
    // Runs also break at every chunk of kChunk pixels, where bands begin, so
    // that the counts are the same for any number of workers.
    constexpr std::size_t kChunk = std::size_t(1) << 16;
    const std::size_t chunks = (ctx.pixels + kChunk - 1) / kChunk;
    const auto flat_runs = [&](std::size_t band, auto&& run) {
        const std::size_t first = std::min(ctx.pixels, chunks * band / bands * kChunk);
        const std::size_t last = std::min(ctx.pixels, chunks * (band + 1) / bands * kChunk);
        std::uint32_t key = 0;
        std::size_t start = 0;
        std::uint64_t length = 0;
        // Eight flat pixels of the run's colour go at once.
        EightOfOneColour eight;
        for (std::size_t p = first, next_poll = first; p < last; ++p) {
            if (p >= next_poll) {
                if (ctx.cancelled())
                    return false;
                next_poll = (p / kChunk + 1) * kChunk;
                if (length)
                    run(key, start, length);
                length = 0;
            }
            if (p + 8 <= std::min(last, next_poll)) {
                std::uint64_t word = 0;
                std::memcpy(&word, flat.data() + p, sizeof word);
                if (word == 0) {
                    p += 7;
                    continue;
                }
                if (length && word == 0x0101010101010101ull && key_of(p) == key) {
                    if (eight.match(smoothed.data() + 3 * p, std::uint8_t(key >> 16), std::uint8_t(key >> 8),
                                    std::uint8_t(key))) {
                        length += 8;
                        p += 7;
                        continue;
                    }
                }
            }
            if (!flat[p])
                continue;
            const std::uint32_t here = key_of(p);
            if (length && here == key) {
                ++length;
                continue;
            }
            if (length)
                run(key, start, length);
            key = here;
            start = p;
            length = 1;
            eight.reset();
        }
        if (length)
            run(key, start, length);
        return true;
    };
    std::vector<ColourCounts> band_counts(bands);
    std::vector<std::uint64_t> band_flat(bands, 0);
    run_parts(bands, ctx.threads, [&](std::size_t band) {
        flat_runs(band, [&](std::uint32_t key, std::size_t, std::uint64_t n) {
            // Only pixels inside a run can be inside a fill, and a fill is
            // mostly inside: the short runs of a gradient need no counting.
            if (n > 2)
                band_counts[band].add(key, n - 2);
            band_flat[band] += n;
        });
    });
    if (ctx.cancelled())
        return;
    std::uint64_t sampled = 0;
    for (std::size_t band = 0; band < bands; ++band)
        sampled += band_flat[band];
    const auto least = std::max<std::uint64_t>(kPaleShapeArea, std::uint64_t(kPaleShapeShare * double(sampled)));
    ColourCounts total = std::move(band_counts[0]);
    for (std::size_t band = 1; band < bands; ++band)
        for (std::size_t k = 0; k < band_counts[band].keys.size(); ++k)
            if (band_counts[band].keys[k] != ColourCounts::kNoKey)
                total.add(band_counts[band].keys[k], band_counts[band].counts[k]);
    band_counts.clear();
    // Colours with enough flat pixels that lie apart from every cluster, yet
    // within the radius of one (farther colours the palette already has or
    // dropped as rare); most pictures have none.
    std::vector<std::uint32_t> apart_keys;
    for (std::size_t k = 0; k < total.keys.size(); ++k) {
        if (total.keys[k] == ColourCounts::kNoKey || 2 * total.counts[k] < least)
            continue;
        const std::uint32_t key = total.keys[k];
        if (apart(srgb_to_lab(std::uint8_t(key >> 16), std::uint8_t(key >> 8), std::uint8_t(key))))
            apart_keys.push_back(key);
    }
    if (apart_keys.empty())
        return;
    std::sort(apart_keys.begin(), apart_keys.end());
    std::vector<std::vector<std::size_t>> band_found(bands);
    run_parts(bands, ctx.threads, [&](std::size_t band) {
        flat_runs(band, [&](std::uint32_t key, std::size_t start, std::uint64_t n) {
            if (!std::binary_search(apart_keys.begin(), apart_keys.end(), key))
                return;
            // A run may pass over pixels that are not flat: only flat ones count.
            for (std::size_t p = start, left = n; left; ++p)
                if (flat[p]) {
                    band_found[band].push_back(p);
                    --left;
                }
        });
    });
    if (ctx.cancelled())
        return;
    FreshBytes candidate = sparse_map<std::uint8_t>(ctx.pixels);
    std::vector<std::size_t> starts; // in raster order, as the bands are
    for (const auto& found : band_found) {
        for (const std::size_t p : found)
            candidate[p] = 1;
        starts.insert(starts.end(), found.begin(), found.end());
    }
    band_found.clear();
    struct Found {
        std::array<std::uint8_t, 3> rgb;
        std::uint64_t count;
        bool swatch; // every area of it steps clearly to what lies around it
    };
    std::vector<Found> found;
    std::vector<std::size_t> stack;
    std::uint64_t areas = 0, popped = 0;
    const auto same = [&](std::size_t a, std::size_t b) {
        return candidate[b] && std::memcmp(smoothed.data() + 3 * a, smoothed.data() + 3 * b, 3) == 0;
    };
    for (const std::size_t start : starts) {
        if (candidate[start] != 1)
            continue;
        // One connected area of the start pixel's colour; 2 marks it seen.
        std::uint64_t area = 0, interior = 0, border = 0, edge = 0, swatch_edge = 0;
        candidate[start] = 2;
        stack.assign(1, start);
        while (!stack.empty()) {
            // A page-sized fill is one area: the stop is asked within it too.
            if (++popped % (std::size_t(1) << 16) == 0 && ctx.cancelled())
                return;
            const std::size_t p = stack.back();
            stack.pop_back();
            ++area;
            const std::size_t x = p % w, y = p / w;
            // Each side, and how many pixels lie beyond it in the picture.
            const std::array<std::pair<std::size_t, std::ptrdiff_t>, 4> sides{{{x, -1},
                                                                                 {w - 1 - x, 1},
                                                                                 {y, -std::ptrdiff_t(w)},
                                                                                 {h - 1 - y, std::ptrdiff_t(w)}}};
            int inside = 0;
            for (const auto& [beyond, step] : sides) {
                if (beyond == 0)
                    continue;
                const std::size_t q = std::size_t(std::ptrdiff_t(p) + step);
                if (!same(start, q)) {
                    // Past a fill's edge lie pixels that are not flat, or a
                    // clearly other colour; past a step of a gradient, a flat
                    // pixel of a shade next to it.
                    ++border;
                    edge += !flat[q] || l1_difference(smoothed.data() + 3 * p, smoothed.data() + 3 * q) >=
                                            kPaleShapeEdgeStep;
                    // Between two swatches a few levels apart the smoothing
                    // leaves a pixel or two of a shade between: a swatch's
                    // step to the next lies a little further.
                    int stepped = 0;
                    for (std::size_t k = 1; k <= std::min(beyond, kSwatchEdgeReach) && stepped < kSwatchEdgeStep; ++k) {
                        const std::size_t r = std::size_t(std::ptrdiff_t(p) + std::ptrdiff_t(k) * step);
                        stepped = flat[r] ? std::max(stepped, l1_difference(smoothed.data() + 3 * p, smoothed.data() + 3 * r))
                                          : kSwatchEdgeStep;
                    }
                    swatch_edge += stepped >= kSwatchEdgeStep;
                    continue;
                }
                ++inside;
                if (candidate[q] == 1) {
                    candidate[q] = 2;
                    stack.push_back(q);
                }
            }
            interior += inside == 4;
        }
        if (++areas % 64 == 0 && ctx.cancelled())
            return;
        if (area < least || 2 * interior < area || 2 * edge < border)
            continue;
        const std::uint8_t* c = smoothed.data() + 3 * start;
        const std::array<std::uint8_t, 3> rgb{c[0], c[1], c[2]};
        const bool swatch = 2 * swatch_edge >= border;
        auto it = std::find_if(found.begin(), found.end(), [&](const Found& f) { return f.rgb == rgb; });
        if (it == found.end()) {
            found.push_back(Found{rgb, area, swatch});
        } else {
            it->count += area;
            it->swatch = it->swatch && swatch;
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.count > b.count; });
    // The cluster nearest a fill, which joined it, and that cluster's mean
    // without the fill's pixels.
    const auto nearest_cluster = [&](const Lab& lab) -> ColourCluster& {
        std::size_t near = 0;
        for (std::size_t k = 1; k < clusters.size(); ++k)
            if (lab_distance(lab, clusters[k].lab) < lab_distance(lab, clusters[near].lab))
                near = k;
        return clusters[near];
    };
    const auto rest_without = [](const ColourCluster& joined, const ColourCluster& fill) {
        ColourCluster rest{{joined.sum[0] - fill.sum[0], joined.sum[1] - fill.sum[1], joined.sum[2] - fill.sum[2]},
                           joined.count - fill.count, {}};
        const Rgbf rest_rgb = mean_rgb(rest);
        rest.lab = srgb_to_lab(float(rest_rgb[0]), float(rest_rgb[1]), float(rest_rgb[2]));
        return rest;
    };
    for (const Found& f : found) {
        const Lab lab = srgb_to_lab(f.rgb[0], f.rgb[1], f.rgb[2]);
        const double n = double(f.count);
        const ColourCluster fill{{n * f.rgb[0], n * f.rgb[1], n * f.rgb[2]}, f.count, lab};
        // Two such fills close to each other are one colour.
        if (apart_from(lab)) {
            // The cluster that joined it keeps the mean of the rest: a light
            // title bar taken out of a form's pale ground left the ground
            // drawn two levels toward the bar.
            ColourCluster& joined = nearest_cluster(lab);
            if (joined.count > f.count && kSwatchRestShare * double(joined.count - f.count) >= double(f.count))
                joined = rest_without(joined, fill);
            clusters.push_back(fill);
            continue;
        }
        // Swatches of a palette strip or slices of a chart a few L*a*b*
        // apart are joined into one cluster whose mean lies between them, near
        // enough to each for neither to count as apart from it: the fills all
        // took that one mean colour and the edges between them were lost. A
        // fill clearly apart from the rest of its cluster leaves it, and the
        // rest keeps the others' colour.
        if (!f.swatch)
            continue;
        ColourCluster& joined = nearest_cluster(lab);
        if (joined.count <= f.count)
            continue;
        const ColourCluster rest = rest_without(joined, fill);
        if (lab_distance(lab, rest.lab) < apart_sq)
            continue;
        // A rest far smaller than the fill is no fill of its own but the
        // rims around it, which then take their neighbours' colours.
        if (kSwatchRestShare * double(rest.count) < double(f.count)) {
            joined = fill;
            continue;
        }
        joined = rest;
        clusters.push_back(fill);
    }
}

// Step 4: every flat pixel takes its nearest palette colour.
void assign_flat(const Context& ctx, const FreshBytes& smoothed,
                 const FreshBytes& flat, const NearestColour& nearest_colour,
                 IndexMap& map)
{
    const std::uint32_t w = ctx.width;
    RowFunction<std::uint16_t> rows_fn = [&](std::size_t first_row, std::span<std::uint16_t> rows) {
        ColourMemo<std::uint16_t> memo;
        const std::size_t count = rows.size() / w;
        for (std::size_t r = 0; r < count; ++r) {
            if (ctx.cancelled())
                return;
            const std::size_t base = (first_row + r) * w;
            std::uint16_t* out = rows.data() + r * w;
            for (std::size_t x = 0; x < w; ++x) {
                if (!flat[base + x])
                    continue;
                const std::uint8_t* c = smoothed.data() + 3 * (base + x);
                const std::uint16_t index = memo.get(c, [&] { return nearest_colour(lab_of(c)); });
                out[x] = index;
                // Flat artwork runs on in one colour: the flat pixels after
                // this one that share its colour take its answer, eight at a time.
                if (x + 9 > w || !bytes_all(flat.data() + base + x + 1, 1) || std::memcmp(c, c + 3, 3) != 0)
                    continue;
                std::array<std::uint8_t, 24> same;
                for (std::size_t k = 0; k < 8; ++k)
                    std::memcpy(same.data() + 3 * k, c, 3);
                while (x + 9 <= w && bytes_all(flat.data() + base + x + 1, 1) &&
                       std::memcmp(smoothed.data() + 3 * (base + x + 1), same.data(), same.size()) == 0) {
                    std::fill_n(out + x + 1, 8, index);
                    x += 8;
                }
            }
        }
    };
    run_rows<std::uint16_t>(ctx, std::span<std::uint16_t>(map), ctx.height, w, ctx.pixels, rows_fn);
}

// Whether a pixel is one of the candidate colours (within `far_sq`, a squared
// L*a*b* distance) or lies on the blend of two of them.
bool explained_by(const Rgbf& rgb, const Lab& lab, std::span<const std::uint16_t> candidates,
                  std::span<const Lab> palette, std::span<const Rgbf> palette_rgb, float far_sq)
{
    for (const std::uint16_t k : candidates)
        if (lab_distance(lab, palette[k]) <= far_sq)
            return true;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Rgbf& a = palette_rgb[candidates[i]];
        for (std::size_t j = i + 1; j < candidates.size(); ++j) {
            const Rgbf& b = palette_rgb[candidates[j]];
            if (blend_distance_sq(rgb, a, b) <= kBlendDistance * kBlendDistance)
                return true;
        }
    }
    return false;
}

// A line thinner than a pixel, or one that falls between two pixel columns,
// has no pixel of its own colour: its middle is a blend of it and the ground,
// and the nearest colour may be the ground's, so the line would vanish. A
// pixel that lies on the blend of its nearest colour and another candidate,
// well inside it, and that is nearer the other than a neighbour on one side
// while the neighbour on the far side is no nearer, is that line's middle: it
// takes the other colour. A rim between a stroke and its ground has the
// stroke itself beside it, and keeps its nearest colour.
constexpr double kRidgeInside = 0.25; // of the blend from either end
constexpr double kRidgeStep = 0.15;   // how much nearer the other colour than a lower neighbour
constexpr double kRidgeLevel = 0.05;  // how much nearer the other colour the far neighbour may be
constexpr double kRidgeAbove = 0.35;  // a neighbour this much nearer the other colour makes a rim

// The palette colour that `rgb` lies on the blend of with one of `near`,
// well inside the blend (as the ridge test wants it), the nearest such blend.
std::optional<std::uint16_t> blend_partner(const Rgbf& rgb, std::span<const std::uint16_t> near,
                                           std::span<const Rgbf> palette_rgb)
{
    std::optional<std::uint16_t> out;
    double best = kBlendDistance * kBlendDistance;
    for (const std::uint16_t a : near)
        for (std::size_t k = 0; k < palette_rgb.size(); ++k) {
            if (k == a)
                continue;
            const double t = blend_position(rgb, palette_rgb[a], palette_rgb[k]);
            if (t < kRidgeInside || t > 1.0 - kRidgeInside)
                continue;
            const double d = blend_distance_sq(rgb, palette_rgb[a], palette_rgb[k]);
            if (d <= best) {
                best = d;
                out = std::uint16_t(k);
            }
        }
    return out;
}


std::uint16_t ridge_choice(const Context& ctx, const FreshBytes& smoothed, std::size_t x, std::size_t y,
                           std::uint16_t chosen, std::span<const std::uint16_t> candidates,
                           std::span<const Rgbf> palette_rgb, const std::optional<SeeThrough>& see_through)
{
    const std::size_t w = ctx.width, h = ctx.height;
    // A see-through neighbour counts as the white that shows there, as the
    // see-through colour is compared: beside it a lighter pixel of a line is
    // the line's rim toward white, not the middle of a white line.
    const auto rgb_at = [&](std::size_t px, std::size_t py) {
        const std::uint8_t* c = smoothed.data() + 3 * (py * w + px);
        if (see_through && see_through->holds(c))
            return Rgbf{255.0, 255.0, 255.0};
        return Rgbf{double(c[0]), double(c[1]), double(c[2])};
    };
    const Rgbf own = rgb_at(x, y);
    const Rgbf& a = palette_rgb[chosen];
    const auto inside = [&](std::int64_t nx, std::int64_t ny) {
        return nx >= 0 && ny >= 0 && nx < std::int64_t(w) && ny < std::int64_t(h);
    };
    // Whether the pixel lies in the corner of a diagonal step of a line of
    // `k`: both neighbours across the corner, a row and a column away, much
    // nearer k on its blend with the chosen colour than the pixel's own
    // place `u` there. A line's middle has no such pair beside it.
    const auto corner_of = [&](std::uint16_t k, double u) {
        const auto nearer = [&](std::int64_t nx, std::int64_t ny) {
            return inside(nx, ny) &&
                   blend_position(rgb_at(std::size_t(nx), std::size_t(ny)), a, palette_rgb[k]) > u + kRidgeAbove;
        };
        const auto px = std::int64_t(x), py = std::int64_t(y);
        for (const std::int64_t sx : {-1, 1})
            for (const std::int64_t sy : {-1, 1})
                if (nearer(px + sx, py) && nearer(px, py + sy))
                    return true;
        return false;
    };
    std::uint16_t other = chosen;
    double best = kBlendDistance * kBlendDistance;
    double t = 0.0;
    for (const std::uint16_t k : candidates) {
        if (k == chosen)
            continue;
        const double u = blend_position(own, a, palette_rgb[k]);
        if (u < kRidgeInside || u > 1.0 - kRidgeInside)
            continue;
        const double d = blend_distance_sq(own, a, palette_rgb[k]);
        if (d <= best) {
            best = d;
            other = k;
            t = u;
        }
    }
    if (other == chosen)
        return chosen;
    const Rgbf& b = palette_rgb[other];
    const auto u_at = [&](std::int64_t nx, std::int64_t ny) {
        return blend_position(rgb_at(std::size_t(nx), std::size_t(ny)), a, b);
    };
    for (std::int64_t dy = -1; dy <= 1; ++dy)
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            const std::int64_t nx = std::int64_t(x) + dx, ny = std::int64_t(y) + dy;
            if ((dx != 0 || dy != 0) && inside(nx, ny) && u_at(nx, ny) > t + kRidgeAbove)
                return chosen; // the other colour itself lies beside it: a rim
        }
    // Greys lie on one blend with white: the rim of a mid-grey line at a
    // slant lies well inside the blend of white and a darker ink too, and
    // the line's middle beside it is no ridge above it there. A pixel in the
    // corner of a step of a shade between the two is that line's rim.
    const auto rim_of_a_shade_between = [&] {
        for (const std::uint16_t k : candidates) {
            if (k == chosen || k == other)
                continue;
            const double along = blend_position(palette_rgb[k], a, b);
            if (along <= 0.0 || along >= 1.0 ||
                blend_distance_sq(palette_rgb[k], a, b) > kBlendDistance * kBlendDistance)
                continue;
            const double u = blend_position(own, a, palette_rgb[k]);
            if (u >= kRidgeInside && u <= 1.0 - kRidgeInside && corner_of(k, u))
                return true;
        }
        return false;
    };
    static constexpr std::array<std::array<int, 2>, 4> kAxes{{{1, 0}, {0, 1}, {1, 1}, {1, -1}}};
    for (const auto& [dx, dy] : kAxes) {
        const std::int64_t x0 = std::int64_t(x) - dx, y0 = std::int64_t(y) - dy;
        const std::int64_t x1 = std::int64_t(x) + dx, y1 = std::int64_t(y) + dy;
        if (!inside(x0, y0) || !inside(x1, y1))
            continue;
        const double u0 = u_at(x0, y0), u1 = u_at(x1, y1);
        if ((u0 < t - kRidgeStep && u1 <= t + kRidgeLevel) || (u1 < t - kRidgeStep && u0 <= t + kRidgeLevel))
            return rim_of_a_shade_between() ? chosen : other;
    }
    return chosen;
}

// The rim of a coloured stroke on its ground is a blend of the two, and a
// line colour of other artwork (the grey of other text) may lie nearer to
// its pixels in L*a*b* than either: the stroke's rim took the grey, and the
// small marks of coloured text, ringed by a colour darker than their ground,
// went as the rims of some shape. The same holds the other way round: a
// light pixel of grey text on a white or grey ground may lie nearer a pale
// colour (the rim shade of coloured text elsewhere) than its own ink, and
// the dots of light grey text went as specks of that colour. A pixel nearest
// to a colour that it is no blend of with a flat colour near it, while it
// lies on the blend of such a flat colour and a line colour of the other
// kind (grey against colour), takes the nearest colour on that blend (its
// ends or a shade between them).
constexpr float kGreyChroma = 6.0f; // L*a*b*, at most, of the grey
constexpr float kInkChroma = 20.0f; // and at least, of the coloured ink
constexpr double kLightRimAbove = 60.0; // luma, a light word's ink over its block, at least
constexpr double kLightRimBlock = 160.0; // luma, the dark block, at most

std::uint16_t blend_choice(const Rgbf& rgb, const Lab& lab, std::uint16_t chosen,
                           std::span<const std::uint16_t> candidates, std::size_t flat_found,
                           std::span<const Lab> palette, std::span<const Rgbf> palette_rgb)
{
    const auto first_line = candidates.begin() + std::ptrdiff_t(flat_found);
    if (flat_found == 0 || std::find(candidates.begin(), first_line, chosen) != first_line)
        return chosen;
    const double near_sq = kBlendDistance * kBlendDistance;
    double own = std::numeric_limits<double>::max(), other = near_sq;
    std::uint16_t ground = chosen, ink = chosen;
    for (std::size_t f = 0; f < flat_found; ++f) {
        const Rgbf& g = palette_rgb[candidates[f]];
        own = std::min(own, blend_distance_sq(rgb, g, palette_rgb[chosen]));
        for (std::size_t k = flat_found; k < candidates.size(); ++k) {
            if (candidates[k] == chosen)
                continue;
            const double d = blend_distance_sq(rgb, g, palette_rgb[candidates[k]]);
            if (d < other) {
                other = d;
                ground = candidates[f];
                ink = candidates[k];
            }
        }
    }
    // Only a grey taking the rim of a colour, a colour taking a blend of
    // greys, or another ink's pale shade taking the rim of a colour: else,
    // between colours, the nearest in L*a*b* is the better guess.
    const auto chroma_sq = [&](std::uint16_t k) { return palette[k][1] * palette[k][1] + palette[k][2] * palette[k][2]; };
    const auto grey = [&](std::uint16_t k) { return chroma_sq(k) <= kGreyChroma * kGreyChroma; };
    const bool grey_for_colour = grey(chosen) && chroma_sq(ink) >= kInkChroma * kInkChroma;
    // A pale colour that is itself the rim of a coloured ink on this ground
    // is no colour of grey artwork; a colour of its own (a dark fill) that a
    // dark rim of grey text lies near in L*a*b* is left to the filters after.
    const auto rim_of_colour = [&](std::uint16_t c) {
        const Rgbf& g = palette_rgb[ground];
        for (std::size_t k = 0; k < palette_rgb.size(); ++k) {
            if (k == c || k == ground || grey(std::uint16_t(k)))
                continue;
            const double t = blend_position(palette_rgb[c], g, palette_rgb[k]);
            if (t > 0.0 && t < 1.0 - kRidgeInside && blend_distance_sq(palette_rgb[c], g, palette_rgb[k]) <= near_sq)
                return true;
        }
        return false;
    };
    const bool colour_for_grey = !grey(chosen) && grey(ink) && grey(ground) && rim_of_colour(chosen);
    // Another ink's pale shade nearest in L*a*b* to the rim of a coloured
    // ink (a violet letter's rim taking a pale blue): the shade lies off the
    // ink's blend with the ground, so it is no shade of this ink, and the
    // pixel lies on that blend and well off the shade's, and its hue is
    // nearer the ink's than the shade's. Pale colours all lie near each
    // other's blends with white: the shade's is no explanation then, however
    // near, when the ink's is far nearer.
    constexpr double kFarNearerSq = 4.0; // twice as near, in RGB
    const auto nearer_ink_hue = [&] {
        const auto own_hue = chroma_of(rgb), ink_hue = chroma_of(palette_rgb[ink]),
                   shade_hue = chroma_of(palette_rgb[chosen]);
        const auto dot = [](const Rgbf& a, const Rgbf& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
        const double to_ink = dot(own_hue, ink_hue), to_shade = dot(own_hue, shade_hue);
        // Cosines compared squared, each over the pixel's own length, which cancels.
        return to_ink > 0.0 && (to_shade <= 0.0 || to_ink * to_ink * dot(shade_hue, shade_hue) >
                                                       to_shade * to_shade * dot(ink_hue, ink_hue));
    };
    const bool far_nearer_ink =
        chroma_sq(ink) >= kInkChroma * kInkChroma && other * kFarNearerSq <= own && nearer_ink_hue();
    // The shade is this ink's own when it lies on the ink's blend with the
    // ground; a pale shade lies within kBlendDistance of the blend of any
    // pale ink, though, so one that lies far nearer another coloured ink's
    // blend is that ink's (a pale blue beside the thinnest violet strokes).
    const double off_ink = blend_distance_sq(palette_rgb[chosen], palette_rgb[ground], palette_rgb[ink]);
    // Only a pixel well inside its ink's blend is a thin stroke's; one
    // nearer the ink is of the ink's own body, where the nearest colour is
    // the better guess between two inks.
    const bool pale_on_ink = blend_position(rgb, palette_rgb[ground], palette_rgb[ink]) <= 1.0 - kRidgeInside;
    const auto shade_of_another_ink = [&] {
        const Rgbf& g = palette_rgb[ground];
        if (off_ink > near_sq)
            return true;
        if (!pale_on_ink)
            return false;
        for (std::size_t k = 0; k < palette_rgb.size(); ++k) {
            if (k == chosen || k == ground || k == ink || grey(std::uint16_t(k)))
                continue;
            const double t = blend_position(palette_rgb[chosen], g, palette_rgb[k]);
            if (t > 0.0 && t < 1.0 - kRidgeInside &&
                blend_distance_sq(palette_rgb[chosen], g, palette_rgb[k]) * kFarNearerSq <= off_ink)
                return true;
        }
        return false;
    };
    const bool colour_for_colour =
        !grey(chosen) && far_nearer_ink && rim_of_colour(chosen) && shade_of_another_ink();
    // A grey's pale shade within kBlendDistance of the pixel's blend with the
    // ground explains it no better when the pixel lies far nearer a coloured
    // ink's blend, in that ink's hue: the thinnest strokes of green text,
    // under half covered, lie nearer a pale grey than their ink in L*a*b*.
    const bool grey_for_far_nearer_colour = grey_for_colour && far_nearer_ink && pale_on_ink;
    // A light word's rim on a dark block is a blend of the two, and the pale
    // shade of another word elsewhere (cream on a wine badge) may lie nearer
    // it in L*a*b* than the word's own ink: a white word on an olive disc took
    // the cream, letter by letter. A pixel far nearer the blend of its block
    // and a lighter ink than that of the block and the shade, where the shade
    // is no blend of those two, is the light word's.
    const bool light_ink_rim = luma_of(palette_rgb[ink]) >= luma_of(palette_rgb[ground]) + kLightRimAbove &&
                               luma_of(palette_rgb[ground]) <= kLightRimBlock && other * kFarNearerSq <= own &&
                               blend_distance_sq(palette_rgb[chosen], palette_rgb[ground], palette_rgb[ink]) > near_sq;
    if (ink == chosen || (own <= near_sq && !colour_for_colour && !grey_for_far_nearer_colour) ||
        (!grey_for_colour && !colour_for_grey && !colour_for_colour && !light_ink_rim))
        return chosen;
    // Where only the far nearer blend above says the pixel is no other
    // ink's shade, it would have kept that shade, nearer it than the
    // ground: it stays ink, in its own ink's shade, or the stroke breaks
    // into specks.
    const bool off_the_ink = colour_for_colour && off_ink > near_sq;
    const bool stays_ink = (own <= near_sq && !off_the_ink) ||
                           (!grey_for_colour && !colour_for_grey && !off_the_ink && !light_ink_rim);
    std::uint16_t best = stays_ink ? ink : ground;
    float nearest = std::numeric_limits<float>::max();
    for (const std::uint16_t k : candidates) {
        if (stays_ink && k == ground)
            continue;
        if (k != ground && k != ink &&
            blend_distance_sq(palette_rgb[k], palette_rgb[ground], palette_rgb[ink]) > near_sq)
            continue;
        if (const float d = lab_distance(lab, palette[k]); d < nearest) {
            nearest = d;
            best = k;
        }
    }
    // A stroke far lighter than every shade of its ink (an ochre hairline
    // whose only shade lies over twice as far from it in L*a*b* as the other
    // ink's) is drawn nearer its own lightness by the other shade: the hue
    // is the smaller error then.
    if (stays_ink && nearest > kFarNearerSq * lab_distance(lab, palette[chosen]))
        return chosen;
    return best;
}

// Blurred, a word's dot, stop or colon keeps less of its depth than its stems
// do, and lies beyond their reach: its darkest pixels lie nearer the ground
// than the tint, taken on the stems, and it went to the ground. A few pixels
// beyond a ramped word's reach, a pixel of a dip shallower than the tint (L*
// below the ground by kShallowDipL at least, and by half the deepest pixel
// beside it) takes the tint nearest it. A crisp word's anti-aliasing is never
// judged so, nor a stroke's ramp, which the nearest colour splits where the
// stroke's edge lies.
constexpr float kShallowDipL = 1.0f;   // L*: below the ground, at least (a JPEG's grain on white is shallower)
constexpr std::int64_t kShallowDipReach = 1; // px: how far the dip's deepest pixel is looked for
constexpr int kShallowDipSides = 3;          // of the 8 beside it, at least, kShallowDipSideL deep:
constexpr float kShallowDipSideL = 0.5f;     // L*; a lone pixel this shallow is JPEG grain

void take_shallow_dip(const Context& ctx, std::span<const Lab> palette, std::span<const std::uint16_t> choices,
                      std::size_t p, IndexMap& map)
{
    const std::int64_t W = ctx.width, H = ctx.height;
    const float ground = palette[choices[0]][0];
    const std::uint8_t* c = ctx.image.data.data() + 3 * p;
    const Lab lab = lab_of(c);
    const float depth = ground - lab[0];
    if (depth < kShallowDipL)
        return;
    const std::int64_t x = std::int64_t(p % ctx.width), y = std::int64_t(p / ctx.width);
    float deepest = depth;
    for (std::int64_t ny = std::max<std::int64_t>(y - kShallowDipReach, 0); ny <= std::min(H - 1, y + kShallowDipReach); ++ny)
        for (std::int64_t nx = std::max<std::int64_t>(x - kShallowDipReach, 0); nx <= std::min(W - 1, x + kShallowDipReach); ++nx)
            deepest = std::max(deepest, ground - lab_of(ctx.image.data.data() + 3 * std::size_t(ny * W + nx))[0]);
    std::uint16_t best = choices[1];
    for (std::size_t i = 2; i < choices.size(); ++i)
        if (lab_distance(lab, palette[choices[i]]) < lab_distance(lab, palette[best]))
            best = choices[i];
    if (2.0f * depth < deepest || deepest >= ground - palette[best][0])
        return;
    // A dot's darker half is a few pixels together; grain is a lone pixel.
    int deep = 0;
    for (std::int64_t ny = std::max<std::int64_t>(y - 1, 0); ny <= std::min(H - 1, y + 1); ++ny)
        for (std::int64_t nx = std::max<std::int64_t>(x - 1, 0); nx <= std::min(W - 1, x + 1); ++nx)
            deep += (nx != x || ny != y) &&
                    ground - lab_of(ctx.image.data.data() + 3 * std::size_t(ny * W + nx))[0] >= kShallowDipSideL;
    if (deep < kShallowDipSides)
        return;
    map[p] = best;
}

// The centre pixels of grey lines on a plain ground that were given one of
// the line shades take the shade of their line (see line_centre_shades).
// A crisp pale stroke is evened into its ground by the smoothing, and its
// pixels, labelled from the smoothed picture, went to the ground there: on
// its faint strokes' pixels the picture itself says which of the ground and
// the strokes' colours a pixel is, and a shallow dip a few pixels beyond
// them may be their dot or stop (see take_shallow_dip).
void give_faint_strokes_their_pixels(const Context& ctx, std::span<const Lab> palette,
                                     const LineOnlyColours& line_only, IndexMap& map)
{
    if (line_only.picture_bits == 0 || line_only.pixels.empty())
        return;
    std::vector<std::uint16_t> choices{line_only.ground};
    for (std::size_t k = 0; k < line_only.colours.size(); ++k)
        if (line_only.bits[k] & line_only.picture_bits)
            choices.push_back(line_only.colours[k]);
    ColourMemo<std::uint16_t> memo;
    for (std::size_t p = 0; p < map.size(); ++p) {
        if (p + 8 <= map.size() && bytes_all(line_only.pixels.data() + p, 0) &&
            (line_only.dots.empty() || bytes_all(line_only.dots.data() + p, 0))) {
            p += 7;
            continue;
        }
        if (!(line_only.pixels[p] & line_only.picture_bits) || std::ranges::find(choices, map[p]) == choices.end()) {
            if (!line_only.dots.empty() && (line_only.dots[p] & line_only.ramp_bits) && map[p] == line_only.ground)
                take_shallow_dip(ctx, palette, choices, p, map);
            continue;
        }
        const std::uint8_t* c = ctx.image.data.data() + 3 * p;
        map[p] = memo.get(c, [&] {
            const Lab lab = lab_of(c);
            std::uint16_t best = choices[0];
            for (const std::uint16_t k : choices)
                if (lab_distance(lab, palette[k]) < lab_distance(lab, palette[best]))
                    best = k;
            return best;
        });
    }
}

void give_line_centres_their_shade(const LineOnlyColours& line_only, IndexMap& map)
{
    if (line_only.centres.empty())
        return;
    const auto& shades = line_only.centre_shades;
    for (std::size_t p = 0; p < map.size(); ++p)
        if (const std::uint8_t c = line_only.centres[p];
            c != 0 && std::ranges::find(shades, map[p]) != shades.end())
            map[p] = shades[c - 1];
}

// How near a pixel off the flat artwork must lie to one of the flat colours
// near it (`sides`) to count as that colour, squared L*a*b*. Beside sides far
// apart it is the line-colour distance. Beside sides of low contrast (a pale
// page on white, 3 L*a*b* apart) a pixel farther from both than they are from
// each other is no rim between them but a faint thing of its own, such as the
// page's shadow line 1 px wide, 10 L*a*b* darker than the page, which went to
// the page: the limit is then their contrast, and no less than the distance
// at which a colour counts as a pixel's own. With one flat colour near, the
// flat colours a little farther out give the contrast (a soft rim is a few
// pixels wide); with no other, the usual limit holds. A pixel beside one far
// beyond the usual limit lies on the slope toward that (the rim of a dark
// shape) and keeps the usual limit too. `nearest_side` is the pixel's squared
// distance to the nearest side.
constexpr std::int64_t kSideReach = 6; // px, how far out the other side of a soft rim is looked for

float explained_distance_sq(const Context& ctx, const FreshBytes& smoothed, const FreshBytes& flat,
                            const IndexMap& map, std::span<const Lab> palette, std::int64_t x, std::int64_t y,
                            std::span<const std::uint16_t> sides, float nearest_side)
{
    const float usual = kLineColourDistance * kLineColourDistance;
    const float own = kOwnColourLab * kOwnColourLab;
    if (nearest_side <= own || nearest_side > usual)
        return usual; // the limit makes no difference to this pixel
    const std::int64_t w = ctx.width, h = ctx.height;
    float contrast = 0.0f;
    for (std::size_t i = 0; i < sides.size(); ++i)
        for (std::size_t j = i + 1; j < sides.size(); ++j)
            contrast = std::max(contrast, lab_distance(palette[sides[i]], palette[sides[j]]));
    if (sides.size() == 1) {
        const Lab& side = palette[sides[0]];
        for (std::int64_t yy = std::max<std::int64_t>(y - kSideReach, 0);
             yy <= std::min<std::int64_t>(y + kSideReach, h - 1); ++yy)
            for (std::int64_t xx = std::max<std::int64_t>(x - kSideReach, 0);
                 xx <= std::min<std::int64_t>(x + kSideReach, w - 1); ++xx) {
                const std::size_t q = std::size_t(yy * w + xx);
                if (flat[q] && map[q] != kUnassigned && map[q] != sides[0])
                    contrast = std::max(contrast, lab_distance(side, palette[map[q]]));
            }
        if (contrast == 0.0f)
            return usual;
    }
    const float limit = std::clamp(contrast, own, usual);
    if (limit >= nearest_side)
        return limit;
    for (std::int64_t dy = -1; dy <= 1; ++dy)
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            const std::int64_t nx = x + dx, ny = y + dy;
            if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= w || ny >= h)
                continue;
            const Lab there = lab_of(smoothed.data() + 3 * std::size_t(ny * w + nx));
            float d = std::numeric_limits<float>::max();
            for (const std::uint16_t k : sides)
                d = std::min(d, lab_distance(there, palette[k]));
            if (d > usual)
                return usual;
        }
    return limit;
}

// A page as pale as its ground (both one palette colour) is told from it only
// by its rim, a line of darker pixels 1 to 3 px wide between two stretches of
// that colour. Where the rim runs at a slant or round a corner its pixels are
// partly covered, and many lie within the usual limit of the one colour
// beside them: they took it, the rim broke into pieces too small to keep, and
// the page's outline vanished. Such a pixel lies on a short run of pixels off
// the side colour, which comes back within a few pixels at both ends: the
// colour nearest to the run's pixel farthest from the side is the rim's, and
// joins the candidates (the nearest of them wins, so the soft shadow beside a
// rim keeps the side colour where it is nearer). A bevel's soft shade leads
// to another colour at one end, so it keeps the side's limit.
constexpr std::int64_t kRimReach = 4; // px from the pixel to the side colour, at most, on either end
constexpr std::int64_t kRimWidth = 5; // px across the run between the two ends, at most

std::optional<std::uint16_t> rim_colour(const Context& ctx, const FreshBytes& smoothed, std::int64_t x,
                                        std::int64_t y, std::uint16_t side, std::span<const Lab> palette,
                                        const NearestColour& nearest_colour, ColourMemo<Lab>& labs)
{
    const std::int64_t w = ctx.width, h = ctx.height;
    const float own = kOwnColourLab * kOwnColourLab;
    const auto lab_at = [&](std::size_t q) -> const Lab& {
        const std::uint8_t* c = smoothed.data() + 3 * q;
        return labs.get(c, [&] { return lab_of(c); });
    };
    const auto off_side = [&](std::size_t q) { return lab_distance(lab_at(q), palette[side]); };
    static constexpr std::array<std::array<int, 2>, 4> kAxes{{{1, 0}, {0, 1}, {1, 1}, {1, -1}}};
    std::int64_t narrowest = kRimWidth + 1;
    std::size_t core = 0;
    const std::size_t here = std::size_t(y * w + x);
    const float own_off = off_side(here);
    for (const auto& [dx, dy] : kAxes) {
        std::int64_t ends[2] = {0, 0};
        std::size_t far_at = here;
        float far = own_off;
        for (int s = 0; s < 2; ++s) {
            const std::int64_t sx = s == 0 ? dx : -dx, sy = s == 0 ? dy : -dy;
            // Past the reach that would leave the run no narrower than the
            // narrowest found, the walk cannot change the answer.
            const std::int64_t reach = s == 0 ? kRimReach : std::min(kRimReach, narrowest - ends[0]);
            if (s == 1 && ends[0] == 0)
                break;
            for (std::int64_t k = 1; k <= reach; ++k) {
                const std::int64_t nx = x + k * sx, ny = y + k * sy;
                if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                    break;
                const std::size_t q = std::size_t(ny * w + nx);
                const float d = off_side(q);
                if (d <= own) {
                    // The side itself, two pixels of it: a ramp that only
                    // passes the side's colour on its way elsewhere is no end.
                    const std::int64_t fx = nx + sx, fy = ny + sy;
                    if (fx >= 0 && fy >= 0 && fx < w && fy < h && off_side(std::size_t(fy * w + fx)) <= own)
                        ends[s] = k;
                    break;
                }
                if (d > far) {
                    far = d;
                    far_at = q;
                }
            }
        }
        const std::int64_t width = ends[0] + ends[1] - 1;
        if (ends[0] != 0 && ends[1] != 0 && width < narrowest) {
            narrowest = width;
            core = far_at;
        }
    }
    if (narrowest > kRimWidth)
        return std::nullopt;
    const std::uint16_t k = nearest_colour(lab_at(core));
    if (k == side)
        return std::nullopt;
    return k;
}

// Step 5: every other pixel takes the nearest of the colours that flat pixels
// near it took (radius 2, else 4), the line colours and, when the pixel is
// none of those colours nor a blend of two, the nearest colour of the whole
// palette; or of the whole palette when no flat pixel is near.
void assign_others(const Context& ctx, const FreshBytes& smoothed,
                   const FreshBytes& flat, std::span<const Lab> palette,
                   std::span<const Rgbf> palette_rgb, const NearestColour& nearest_colour,
                   std::span<const std::uint16_t> line_colours, const LineOnlyColours& line_only,
                   const std::optional<SeeThrough>& see_through, IndexMap& map)
{
    // The colours near a pixel are those of the flat pixels, which this pass
    // leaves as step 4 gave them: read from the map itself, where no other
    // pixel is read, there is no copy of it to make.
    const std::uint32_t w = ctx.width;
    const std::uint32_t h = ctx.height;
    // A few words' core colour lies near the blend of two other colours in
    // colour alone (a pale grey near the pink between a red block and its
    // white letters). A pixel on that blend with both its ends drawn within
    // kInkReach is where those two meet, and leaves the few words' colour
    // out: it took the letters, which read as filled with grey. Further off
    // an end may lie beyond a third colour (the ground past a disc's ring).
    constexpr double kMeetEnd = 0.25; // of the blend: how near its end a pixel drawn in that end lies
    std::vector<std::uint8_t> few_words(palette.size(), 0);
    std::vector<Rgbf> without_few(palette_rgb.begin(), palette_rgb.end());
    bool any_few = false;
    for (std::size_t k = 0; k < palette.size(); ++k)
        if (std::ranges::find(line_only.few_words_cores, palette[k]) != line_only.few_words_cores.end()) {
            few_words[k] = 1;
            without_few[k] = {1.0e4, 1.0e4, 1.0e4}; // beyond every channel's range: left out
            any_few = true;
        }
    const auto hue_apart = [](const Rgbf& p, const Rgbf& q) {
        const Rgbf cp = chroma_of(p), cq = chroma_of(q);
        const Rgbf d{cp[0] - cq[0], cp[1] - cq[1], cp[2] - cq[2]};
        return d[0] * d[0] + d[1] * d[1] + d[2] * d[2] > kOffBlendChroma * kOffBlendChroma;
    };
    const auto where_two_others_meet = [&](std::int64_t x, std::int64_t y, const Rgbf& rgb,
                                           std::uint16_t few) -> std::optional<std::pair<std::size_t, std::size_t>> {
        // Only a colour of another hue than the pixel stands in for it by
        // lightness alone; one of its hue may well be its shade.
        if (!hue_apart(rgb, palette_rgb[few]))
            return std::nullopt;
        const auto ends = blend_ends(rgb, without_few, {}, without_few.size());
        if (!ends)
            return std::nullopt;
        constexpr double kNear = kBlendDistance * kBlendDistance;
        const Rgbf& a = without_few[ends->first];
        const Rgbf& b = without_few[ends->second];
        // A few words' colour that is itself a shade of that blend (a mid
        // grey's words on white, a darker grey drawn beside them) is drawn
        // where its shade lies.
        if (blend_distance_sq(palette_rgb[few], a, b) <= kNear)
            return std::nullopt;
        // Nor is a pixel that is a shade of the few words' colour itself, on
        // its blend with another colour short of that colour: their light
        // rims on the ground lie on the blend of the ground and a paler grey too.
        for (std::size_t k = 0; k < without_few.size(); ++k)
            if (!few_words[k] && blend_distance_sq(rgb, palette_rgb[few], without_few[k]) <= kNear &&
                blend_position(rgb, palette_rgb[few], without_few[k]) < 1.0 - kMeetEnd)
                return std::nullopt;
        // Where a pixel lies along the blend, beyond its ends too (a letter's
        // white may be lighter than the palette's), when it lies on it.
        const auto along = [&](const Rgbf& q) -> std::optional<double> {
            const double t = blend_position(q, a, b);
            if (rgb_distance_sq(q, {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])}) > kNear)
                return std::nullopt;
            return t;
        };
        bool first = false, second = false;
        for (std::int64_t ny = std::max<std::int64_t>(y - kInkReach, 0);
             ny <= std::min<std::int64_t>(y + kInkReach, std::int64_t(h) - 1); ++ny)
            for (std::int64_t nx = std::max<std::int64_t>(x - kInkReach, 0);
                 nx <= std::min<std::int64_t>(x + kInkReach, std::int64_t(w) - 1); ++nx) {
                const std::uint8_t* q = smoothed.data() + 3 * (std::size_t(ny) * w + std::size_t(nx));
                const Rgbf at{double(q[0]), double(q[1]), double(q[2])};
                // A pixel of the few words' hue nearer their colour than
                // the end is of their strokes, not that end's.
                const double to_few = hue_apart(at, palette_rgb[few]) ? std::numeric_limits<double>::max()
                                                                      : rgb_distance_sq(at, palette_rgb[few]);
                if (const auto t = along(at)) {
                    first = first || (*t <= kMeetEnd && rgb_distance_sq(at, a) < to_few);
                    second = second || (*t >= 1.0 - kMeetEnd && rgb_distance_sq(at, b) < to_few);
                }
                if (first && second)
                    return ends;
            }
        return std::nullopt;
    };
    // The nearer of two inks among `inks` whose blend `rgb` lies on, where
    // it lies on no ink's blend toward white (the see-through colour as
    // compared); none where it is such a pale rim or no two inks explain it.
    const auto where_inks_meet = [&](const Rgbf& rgb, const Lab& lab,
                                     std::span<const std::uint16_t> inks) -> std::optional<std::uint16_t> {
        constexpr double kNear = kBlendDistance * kBlendDistance;
        const Rgbf& white = palette_rgb[see_through->index];
        const auto on_blend = [&](const Rgbf& a, const Rgbf& b) {
            const double t = blend_position(rgb, a, b);
            return t > 0.0 && t < 1.0 && blend_distance_sq(rgb, a, b) <= kNear;
        };
        // Most pixels that go clear are pale rims: they are ruled out first.
        for (const std::uint16_t u : inks)
            if (u != see_through->index && on_blend(palette_rgb[u], white))
                return std::nullopt;
        std::optional<std::uint16_t> met;
        for (std::size_t i = 0; i < inks.size(); ++i) {
            const std::uint16_t u = inks[i];
            if (u == see_through->index)
                continue;
            for (std::size_t j = i + 1; j < inks.size(); ++j) {
                const std::uint16_t v = inks[j];
                if (v == see_through->index || !on_blend(palette_rgb[u], palette_rgb[v]))
                    continue;
                const std::uint16_t nearer = lab_distance(lab, palette[u]) <= lab_distance(lab, palette[v]) ? u : v;
                if (!met || lab_distance(lab, palette[nearer]) < lab_distance(lab, palette[*met]))
                    met = nearer;
            }
        }
        return met;
    };
    RowFunction<std::uint16_t> rows_fn = [&](std::size_t first_row, std::span<std::uint16_t> rows) {
        struct Seen {
            Lab lab;
            std::uint16_t nearest;
            float nearest_distance;
        };
        ColourMemo<Seen> memo;
        ColourMemo<Lab> rim_labs;
        std::vector<std::uint16_t> candidates(82 + line_colours.size());
        const std::size_t count = rows.size() / w;
        for (std::size_t r = 0; r < count; ++r) {
            if (ctx.cancelled())
                return;
            const auto y = std::int64_t(first_row + r);
            for (std::int64_t x = 0; x < std::int64_t(w); ++x) {
                const std::size_t p = std::size_t(y) * w + std::size_t(x);
                if (x + 8 <= std::int64_t(w) && bytes_all(flat.data() + p, 1)) {
                    x += 7;
                    continue;
                }
                if (flat[p])
                    continue;
                if (see_through && see_through->holds(smoothed.data() + 3 * p)) {
                    rows[r * w + std::size_t(x)] = see_through->index;
                    continue;
                }
                std::size_t found = 0;
                auto collect = [&](std::int64_t radius) {
                    const std::int64_t ya = std::max<std::int64_t>(y - radius, 0);
                    const std::int64_t yb = std::min<std::int64_t>(y + radius, std::int64_t(h) - 1);
                    const std::int64_t xa = std::max<std::int64_t>(x - radius, 0);
                    const std::int64_t xb = std::min<std::int64_t>(x + radius, std::int64_t(w) - 1);
                    for (std::int64_t yy = ya; yy <= yb; ++yy) {
                        const std::uint16_t* row = map.data() + std::size_t(yy) * w;
                        const std::uint8_t* flat_row = flat.data() + std::size_t(yy) * w;
                        for (std::int64_t xx = xa; xx <= xb; ++xx) {
                            if (!flat_row[xx])
                                continue;
                            const std::uint16_t v = row[xx];
                            if (v == kUnassigned ||
                                std::find(candidates.begin(), candidates.begin() + std::ptrdiff_t(found), v) !=
                                    candidates.begin() + std::ptrdiff_t(found))
                                continue;
                            candidates[found++] = v;
                        }
                    }
                };
                collect(2);
                if (found == 0)
                    collect(4);
                const std::size_t flat_found = found;
                const std::uint8_t* c = smoothed.data() + 3 * p;
                const Seen& seen = memo.get(c, [&] {
                    Seen s{lab_of(c), 0, 0.0f};
                    s.nearest = nearest_colour(s.lab);
                    s.nearest_distance = lab_distance(s.lab, palette[s.nearest]);
                    return s;
                });
                const Lab& lab = seen.lab;
                const std::uint8_t on_lines = line_only.pixels.empty() ? 0 : line_only.pixels[p];
                const auto add = [&](std::uint16_t v) {
                    const auto only = std::ranges::find(line_only.colours, v);
                    if (only != line_only.colours.end() &&
                        !(on_lines & line_only.bits[std::size_t(only - line_only.colours.begin())]))
                        return;
                    if (std::find(candidates.begin(), candidates.begin() + std::ptrdiff_t(found), v) ==
                        candidates.begin() + std::ptrdiff_t(found))
                        candidates[found++] = v;
                };
                if (found != 0) {
                    // A pixel that is neither one of the colours near it nor a
                    // blend of two of them belongs to something thin whose
                    // colour is flat only far away (white letters 2 px wide on
                    // a coloured badge, hairlines in the colour of distant
                    // text): the nearest colour of the whole palette joins.
                    const Rgbf rgb{double(c[0]), double(c[1]), double(c[2])};
                    const std::span<const std::uint16_t> sides(candidates.data(), found);
                    float nearest_side = std::numeric_limits<float>::max();
                    for (const std::uint16_t k : sides)
                        nearest_side = std::min(nearest_side, lab_distance(lab, palette[k]));
                    const float far_sq =
                        explained_distance_sq(ctx, smoothed, flat, map, palette, x, y, sides, nearest_side);
                    const bool explained = explained_by(rgb, lab, sides, palette, palette_rgb, far_sq);
                    if (explained && found == 1 && nearest_side > kOwnColourLab * kOwnColourLab)
                        if (const auto rim = rim_colour(ctx, smoothed, x, y, candidates[0], palette, nearest_colour, rim_labs))
                            add(*rim);
                    if (!explained) {
                        // A line thinner than a pixel whose ink is flat only
                        // far away (a hairline ring beside a disc of its ink)
                        // is a blend of its ground, the one colour near it,
                        // and that ink: the ink joins, for the ridge test to
                        // give it the line. Beside two colours or more, such a
                        // pixel is a rim where they meet.
                        const std::size_t near = found;
                        add(seen.nearest);
                        if (near == 1)
                            if (const auto ink = blend_partner(rgb, std::span(candidates.data(), 1), palette_rgb))
                                add(*ink);
                    }
                    for (const std::uint16_t v : line_colours)
                        add(v);
                }
                std::uint16_t chosen;
                assert(!palette.empty()); // a non-empty image always has a colour
                const Rgbf rgb{double(c[0]), double(c[1]), double(c[2])};
                // Far from any flat pixel, a colour kept for other pixels
                // is still none of this one's.
                const auto allowed = [&](std::uint16_t v) {
                    const auto only = std::ranges::find(line_only.colours, v);
                    return only == line_only.colours.end() ||
                           (on_lines & line_only.bits[std::size_t(only - line_only.colours.begin())]);
                };
                const auto nearest_allowed = [&](bool with_few) {
                    std::uint16_t best_k = seen.nearest;
                    float best = std::numeric_limits<float>::max();
                    for (std::size_t k = 0; k < palette.size(); ++k)
                        if (const float d = lab_distance(lab, palette[k]);
                            d < best && allowed(std::uint16_t(k)) && (with_few || !few_words[k])) {
                            best = d;
                            best_k = std::uint16_t(k);
                        }
                    return best_k;
                };
                const auto choose_among = [&](std::size_t flat_n) {
                    std::uint16_t pick = candidates[0];
                    float best = lab_distance(lab, palette[pick]);
                    for (std::size_t k = 1; k < found; ++k) {
                        const float d = lab_distance(lab, palette[candidates[k]]);
                        if (d < best) {
                            best = d;
                            pick = candidates[k];
                        }
                    }
                    pick = blend_choice(rgb, lab, pick, std::span(candidates.data(), found), flat_n, palette,
                                        palette_rgb);
                    // The see-through colour is compared as white, so that the
                    // pale rims of artwork over transparency go clear; a pixel
                    // of white artwork itself is no rim (white artwork over
                    // transparency would otherwise go clear with them).
                    if (see_through && pick == see_through->index && seen.nearest != pick &&
                        seen.nearest_distance <= kOwnColourLab * kOwnColourLab)
                        pick = seen.nearest;
                    // Nor is a pixel where two inks meet, on their blend and
                    // on no ink's blend toward white: a thin stroke's row
                    // over a fill, red over green, is a grey that lies
                    // nearer white than either ink, and it went clear, the
                    // fill drawn out to the stroke's outer rim in its place.
                    if (see_through && pick == see_through->index)
                        if (const auto ink = where_inks_meet(rgb, lab, std::span(candidates.data(), found)))
                            pick = *ink;
                    return ridge_choice(ctx, smoothed, std::size_t(x), std::size_t(y), pick,
                                        std::span(candidates.data(), found), palette_rgb, see_through);
                };
                if (found == 0) {
                    chosen = seen.nearest;
                    // No flat pixel near: the nearest of the palette with the
                    // see-through colour compared as white, as among the
                    // colours near a pixel. Read as the matte, a pale rim of
                    // faint words over transparency, far from every flat
                    // pixel, took the nearest ink of other words and was
                    // drawn in it; a pixel of white artwork keeps its own
                    // colour, as there.
                    if (see_through && seen.nearest_distance > kOwnColourLab * kOwnColourLab &&
                        lab_distance(lab, palette[see_through->index]) < seen.nearest_distance) {
                        // A rim on the blend of the nearest colour and the
                        // white goes clear only under half covered: nearer
                        // white in L*a*b* from well over half, a dark
                        // outline's rim beside a glow went clear and the
                        // outline was drawn thinner.
                        const Rgbf& ink = palette_rgb[seen.nearest];
                        const Rgbf& white = palette_rgb[see_through->index];
                        if (blend_position(rgb, ink, white) > 0.5 ||
                            blend_distance_sq(rgb, ink, white) > kBlendDistance * kBlendDistance)
                            chosen = see_through->index;
                    }
                    if (!allowed(chosen))
                        chosen = nearest_allowed(true);
                    if (any_few && few_words[chosen])
                        if (const auto ends = where_two_others_meet(x, y, rgb, chosen)) {
                            // The end of the blend it lies nearer.
                            const auto a = std::uint16_t(ends->first), b = std::uint16_t(ends->second);
                            const std::uint16_t nearer =
                                lab_distance(lab, palette[a]) <= lab_distance(lab, palette[b]) ? a : b;
                            const std::uint16_t farther = nearer == a ? b : a;
                            chosen = allowed(nearer) ? nearer : allowed(farther) ? farther : nearest_allowed(false);
                        }
                } else {
                    chosen = choose_among(flat_found);
                    if (any_few && few_words[chosen])
                        if (const auto ends = where_two_others_meet(x, y, rgb, chosen)) {
                            std::size_t kept = 0, flat_kept = 0;
                            for (std::size_t k = 0; k < found; ++k)
                                if (!few_words[candidates[k]]) {
                                    flat_kept += k < flat_found;
                                    candidates[kept++] = candidates[k];
                                }
                            found = kept;
                            add(std::uint16_t(ends->first));
                            add(std::uint16_t(ends->second));
                            chosen = found == 0 ? nearest_allowed(false) : choose_among(flat_kept);
                        }
                }
                rows[r * w + std::size_t(x)] = chosen;
            }
        }
    };
    run_rows<std::uint16_t>(ctx, std::span<std::uint16_t>(map), h, w, ctx.pixels, rows_fn);
}

// Step 6, one pass: an interior pixel takes an index that at least 6 of its 8
// neighbours (those of other indices) share in the snapshot, unless it lies on
// a line 1 px wide.
// Whether the pixels of one colour around a pixel (clockwise from the upper
// left) fall into two or more pieces that touch only through it: the pixel
// then links two stretches of a line, as on a slant whose steps are longer
// than a pixel, where neither neighbour lies opposite the other.
bool links_pieces(const std::array<bool, 8>& ring)
{
    int pieces = 0;
    for (std::size_t i = 0; i < 8; ++i)
        pieces += ring[i] && !ring[(i + 7) % 8];
    // Two side neighbours touch at a corner whatever lies in it.
    for (std::size_t i = 1; i < 8; i += 2)
        pieces -= ring[i] && !ring[(i + 1) % 8] && ring[(i + 2) % 8];
    return pieces >= 2;
}

// Whether the pixels of one colour around a pixel (as `links_pieces` takes
// them) hold a piece all of whose pixels are `faint`.
template <typename Faint>
bool has_faint_piece(const std::array<bool, 8>& ring, const Faint& faint)
{
    // Each piece's pixels are walked clockwise from its first; two side
    // neighbours with an empty corner between are one piece, as there.
    std::array<int, 8> piece{};
    piece.fill(-1);
    int pieces = 0;
    for (std::size_t start = 0; start < 8; ++start) {
        if (!ring[start] || ring[(start + 7) % 8])
            continue;
        for (std::size_t i = start; ring[i % 8] && piece[i % 8] < 0; ++i)
            piece[i % 8] = pieces;
        ++pieces;
    }
    if (pieces == 0) // the whole ring
        return false;
    for (std::size_t i = 1; i < 8; i += 2)
        if (ring[i] && !ring[(i + 1) % 8] && ring[(i + 2) % 8]) {
            const int from = piece[(i + 2) % 8], to = piece[i];
            for (int& q : piece)
                if (q == from)
                    q = to;
        }
    for (int k = 0; k < pieces; ++k) {
        bool any = false, all_faint = true;
        for (std::size_t i = 0; i < 8; ++i)
            if (piece[i] == k) {
                any = true;
                all_faint = all_faint && faint(i);
            }
        if (any && all_faint)
            return true;
    }
    return false;
}

// Calls `row(y, up, mid, down)` for each row y of the band of `count` rows
// from `first_row` that has a row of `map` above and below it, with those
// three rows, until a stop is asked for.
template <class Row>
void for_inner_rows(const Context& ctx, const IndexMap& map, std::size_t first_row, std::size_t count, Row&& row)
{
    const std::uint32_t w = ctx.width;
    for (std::size_t r = 0; r < count && !ctx.cancelled(); ++r) {
        const std::size_t y = first_row + r;
        if (y < 1 || y + 2 > ctx.height)
            continue;
        const std::uint16_t* up = map.data() + (y - 1) * w;
        row(y, up, up + w, up + 2 * w);
    }
}

// A light face's stroke at 12 px is often covered less than half-way for a
// pixel where it turns toward its end (an s's top arc): that pixel lies
// nearer the ground in L*a*b* and took it, and the faint end beyond it, cut
// off, was worn away by the majority filter as a speck. A pixel of the
// ground (flat near it) that lies on the blend of the ground and the ink of
// the pixels around it, a quarter of the way or more; that links two pieces
// of that ink that touch only through it, one of them a faint end (all of
// its pixels below half-way to the ink and within a few pixels of the link);
// and that is darker than the ground on both sides across one axis (the
// stroke runs through it: the gap between two strokes is as light across as
// along) is that stroke's: it takes the shade of the ink around it nearest
// its own colour. A shade of the ink (a light blend with the ground, see
// `shade_ink`) counts as the ink.
constexpr double kFaintLinkPiece = 0.5;    // of the blend from the ground to the ink, below
constexpr std::int64_t kFaintEndReach = 3; // px from the link, at most, of a faint end's pixels
constexpr std::size_t kGroundReach = 4;    // px, how far a flat pixel of the ground is looked for

void keep_stroke_links(const Context& ctx, const FreshBytes& smoothed, const FreshBytes& flat,
                       std::span<const Rgbf> palette_rgb, IndexMap& map)
{
    const std::uint32_t w = ctx.width;
    const std::uint32_t h = ctx.height;
    if (w < 3 || h < 3)
        return;
    const IndexMap& snapshot = map;
    std::mutex changes_lock;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> changes;
    RowFunction<std::uint16_t> rows_fn = [&](std::size_t first_row, std::span<std::uint16_t> rows) {
        std::vector<std::pair<std::uint32_t, std::uint16_t>> changed;
        std::unordered_map<std::uint32_t, std::uint16_t> ink_of; // shade_ink's answers, by ground and shade
        std::vector<std::array<std::int64_t, 2>> end; // the pixels of a faint end, as they are found
        const auto rgb_at = [&](std::size_t q) {
            const std::uint8_t* c = smoothed.data() + 3 * q;
            return Rgbf{double(c[0]), double(c[1]), double(c[2])};
        };
        for_inner_rows(ctx, snapshot, first_row, rows.size() / w,
                       [&](std::size_t y, const std::uint16_t* up, const std::uint16_t* mid, const std::uint16_t* down) {
            for (std::size_t x = 1; x + 1 < w; ++x) {
#if defined(__SSE2__)
                // Eight pixels at once inside one colour, the most of a
                // picture, have no other colour around to link.
                if (x + 9 <= w) {
                    const auto at = [](const std::uint16_t* q) {
                        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
                    };
                    const __m128i own8 = at(mid + x);
                    __m128i same = _mm_and_si128(_mm_cmpeq_epi16(at(mid + x - 1), own8),
                                                 _mm_cmpeq_epi16(at(mid + x + 1), own8));
                    for (const std::uint16_t* row : {up, down})
                        same = _mm_and_si128(
                            same, _mm_and_si128(_mm_cmpeq_epi16(at(row + x), own8),
                                                _mm_and_si128(_mm_cmpeq_epi16(at(row + x - 1), own8),
                                                              _mm_cmpeq_epi16(at(row + x + 1), own8))));
                    if (_mm_movemask_epi8(same) == 0xFFFF) {
                        x += 7;
                        continue;
                    }
                }
#endif
                const std::uint16_t own = mid[x];
                // Clockwise from the upper left.
                const std::array<std::uint16_t, 8> ring{up[x - 1], up[x],       up[x + 1],   mid[x + 1],
                                                        down[x + 1], down[x], down[x - 1], mid[x - 1]};
                int others = 0;
                for (const std::uint16_t v : ring)
                    others += v != own;
                if (others < 2 || own >= palette_rgb.size())
                    continue;
                const std::size_t p = y * w + x;
                // The ground is flat near the link (as far as assign_others
                // looks for flat colours), as the ground a stroke crosses
                // is; a shade of the stroke itself is not. Asked last, of
                // the few pixels that pass the rest.
                const auto grounded = [&] {
                    for (std::size_t yy = y >= kGroundReach ? y - kGroundReach : 0;
                         yy <= std::min<std::size_t>(h - 1, y + kGroundReach); ++yy)
                        for (std::size_t xx = x >= kGroundReach ? x - kGroundReach : 0;
                             xx <= std::min<std::size_t>(w - 1, x + kGroundReach); ++xx)
                            if (flat[yy * w + xx] && snapshot[yy * w + xx] == own)
                                return true;
                    return false;
                };
                const Rgbf rgb = rgb_at(p);
                const Rgbf& ground = palette_rgb[own];
                // A quarter of the way to an ink that marks apart from the
                // ground is this far from the ground at least: the pixels of
                // a crisp edge, nearly the ground's colour, stop here.
                if (rgb_distance_sq(rgb, ground) < kRidgeInside * kRidgeInside * mark_contrast_sq(palette_rgb.size()))
                    continue;
                std::array<std::uint16_t, 8> inks{};
                for (std::size_t i = 0; i < 8; ++i) {
                    if (ring[i] == own || ring[i] >= palette_rgb.size()) {
                        inks[i] = kUnassigned;
                        continue;
                    }
                    const std::uint32_t pair = std::uint32_t(own) << 16 | ring[i];
                    auto known = ink_of.find(pair);
                    if (known == ink_of.end())
                        known = ink_of.emplace(pair, shade_ink(palette_rgb, own, ring[i]).value_or(ring[i])).first;
                    inks[i] = known->second;
                }
                for (std::size_t i = 0; i < 8; ++i) {
                    const std::uint16_t ink = inks[i];
                    if (ink == kUnassigned || std::find(inks.begin(), inks.begin() + std::ptrdiff_t(i), ink) !=
                                                  inks.begin() + std::ptrdiff_t(i))
                        continue;
                    const Rgbf& k = palette_rgb[ink];
                    if (rgb_distance_sq(ground, k) < mark_contrast_sq(palette_rgb.size()))
                        continue;
                    const double t = blend_position(rgb, ground, k);
                    if (t < kRidgeInside || blend_distance_sq(rgb, ground, k) > kBlendDistance * kBlendDistance)
                        continue;
                    std::array<bool, 8> of_ink{};
                    for (std::size_t j = 0; j < 8; ++j)
                        of_ink[j] = inks[j] == ink;
                    if (!links_pieces(of_ink))
                        continue;
                    static constexpr std::array<std::array<int, 2>, 8> kAt{
                        {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}}};
                    const auto u_at = [&](std::size_t j) {
                        return blend_position(rgb_at(std::size_t(std::int64_t(p) + kAt[j][1] * std::int64_t(w) +
                                                                 kAt[j][0])),
                                              ground, k);
                    };
                    // One of the pieces is the stroke's faint end: all of
                    // it (the pixels of the ink joined to it past the link)
                    // lies within kFaintEndReach of the link and below
                    // half-way to the ink, which the filter would wear away.
                    // A piece that runs on, or holds darker ink, stands by
                    // itself (two serifs' feet meeting on one baseline).
                    const auto faint_end = [&](std::size_t j) {
                        const auto px = std::int64_t(x), py = std::int64_t(y);
                        const auto in_ink = [&](std::int64_t qx, std::int64_t qy) {
                            const std::uint16_t v = snapshot[std::size_t(qy) * w + std::size_t(qx)];
                            if (v == own || v >= palette_rgb.size())
                                return false;
                            const std::uint32_t pair = std::uint32_t(own) << 16 | v;
                            auto known = ink_of.find(pair);
                            if (known == ink_of.end())
                                known = ink_of.emplace(pair, shade_ink(palette_rgb, own, v).value_or(v)).first;
                            return known->second == ink;
                        };
                        end.clear();
                        end.push_back({px + kAt[j][0], py + kAt[j][1]});
                        for (std::size_t n = 0; n < end.size(); ++n) {
                            const auto [ex, ey] = end[n];
                            if (std::max(std::abs(ex - px), std::abs(ey - py)) > kFaintEndReach ||
                                blend_position(rgb_at(std::size_t(ey) * w + std::size_t(ex)), ground, k) >=
                                    kFaintLinkPiece)
                                return false;
                            for (std::int64_t dy = -1; dy <= 1; ++dy)
                                for (std::int64_t dx = -1; dx <= 1; ++dx) {
                                    const std::int64_t nx = ex + dx, ny = ey + dy;
                                    if ((nx == px && ny == py) || nx < 0 || ny < 0 || nx >= std::int64_t(w) ||
                                        ny >= std::int64_t(h) || !in_ink(nx, ny) ||
                                        std::ranges::find(end, std::array<std::int64_t, 2>{nx, ny}) != end.end())
                                        continue;
                                    end.push_back({nx, ny});
                                }
                        }
                        return true;
                    };
                    if (!has_faint_piece(of_ink, faint_end))
                        continue;
                    // Across one axis (ring places j and j + 4), both
                    // neighbours lighter, and the ground: the stroke crosses it.
                    bool across = false;
                    for (std::size_t j = 0; j < 4 && !across; ++j)
                        across = ring[j] == own && ring[j + 4] == own && u_at(j) < t - kRidgeStep &&
                                 u_at(j + 4) < t - kRidgeStep;
                    if (!across || !grounded())
                        continue;
                    std::uint16_t best = ink;
                    double nearest = std::numeric_limits<double>::max();
                    for (std::size_t j = 0; j < 8; ++j)
                        if (of_ink[j])
                            if (const double d = rgb_distance_sq(rgb, palette_rgb[ring[j]]); d < nearest) {
                                nearest = d;
                                best = ring[j];
                            }
                    changed.emplace_back(std::uint32_t(p), best);
                    break;
                }
            }
        });
        const std::lock_guard hold(changes_lock);
        changes.insert(changes.end(), changed.begin(), changed.end());
    };
    run_rows<std::uint16_t>(ctx, std::span<std::uint16_t>(map), h, w, ctx.pixels, rows_fn);
    for (const auto& [p, v] : changes)
        map[p] = v;
}

// The full stop, a colon's dot or an i's dot of a light face at 12 px often
// falls across two pixels side by side or one above the other, each covered
// only a third to a half of the way to the ink: the rules of marks, which ask
// for one pixel half-way or more with a lighter halo, refuse both halves, and
// the ground around them took the dot. In the map such a dot is
// two pixels of its ink or shades of it ringed by the ground; it is judged
// as the mark it would be in one pixel, its two covers added in the darker
// pixel and the other clean, with the letters and the ground around as they
// are. `q` is the pixel of `own` judged, `ground` the colour around it, `ink`
// the ink `own` is a shade of (or `own`); `partner` is set to the dot's other
// pixel.
bool is_split_mark(const IndexMap& map, std::span<const std::uint8_t> rgb, std::uint32_t w, std::uint32_t h,
                   std::uint32_t q, std::uint16_t own, std::uint16_t ground, std::uint16_t ink,
                   std::span<const Rgbf> palette_rgb, const InkCover& cover, std::vector<std::uint8_t>& patch,
                   std::uint32_t& partner)
{
    constexpr std::uint32_t kReach = 20; // the letters and ground the rules of marks look at, and more
    const std::uint32_t qx = q % w, qy = q / w;
    partner = q;
    if (qx < 1 || qy < 1 || qx + 1 >= w || qy + 1 >= h)
        return false;
    const auto of_ink = [&](std::uint16_t k) {
        return k == own || k == ink || (k != ground && shade_ink(palette_rgb, ground, k) == ink);
    };
    // The dot: `q` and one neighbour at a side, the rest of both rings the ground.
    for (const std::uint32_t m : {q - 1, q + 1, q - w, q + w})
        if (map[m] != ground) {
            if (partner != q || !of_ink(map[m]))
                return false;
            partner = m;
        }
    if (partner == q)
        return false;
    const std::uint32_t px = partner % w, py = partner / w;
    if (px < 1 || py < 1 || px + 1 >= w || py + 1 >= h)
        return false;
    for (std::uint32_t y = std::min(qy, py) - 1; y <= std::max(qy, py) + 1; ++y)
        for (std::uint32_t x = std::min(qx, px) - 1; x <= std::max(qx, px) + 1; ++x)
            if (const std::uint32_t m = y * w + x; m != q && m != partner && map[m] != ground)
                return false;
    const auto cover_of = [&](std::uint32_t m) {
        return std::clamp(cover(rgb.data() + 3 * std::size_t(m)), 0.0, 1.0);
    };
    const std::uint32_t dark = cover_of(partner) > cover_of(q) ? partner : q;
    const std::uint32_t light = dark == q ? partner : q;
    const double whole = std::min(cover_of(q) + cover_of(partner), 1.0);
    // The picture about the dot, with the dot in one pixel.
    const std::uint32_t x0 = qx > kReach ? qx - kReach : 0, y0 = qy > kReach ? qy - kReach : 0;
    const std::uint32_t x1 = std::min(w - 1, qx + kReach), y1 = std::min(h - 1, qy + kReach);
    const std::uint32_t pw = x1 - x0 + 1, ph = y1 - y0 + 1;
    patch.resize(3 * std::size_t(pw) * ph);
    for (std::uint32_t y = y0; y <= y1; ++y)
        std::copy_n(rgb.data() + 3 * (std::size_t(y) * w + x0), 3 * std::size_t(pw),
                    patch.data() + 3 * std::size_t(y - y0) * pw);
    const auto local = [&](std::uint32_t m) { return (m / w - y0) * pw + (m % w - x0); };
    const Rgbf& g = palette_rgb[ground];
    const Rgbf& k = palette_rgb[ink];
    const auto byte = [](double v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    const auto seat = [&](std::uint32_t at, std::uint32_t other) {
        for (std::size_t c = 0; c < 3; ++c) {
            patch[3 * std::size_t(local(at)) + c] = byte(g[c] + whole * (k[c] - g[c]));
            patch[3 * std::size_t(local(other)) + c] = byte(g[c]);
        }
    };
    seat(dark, light);
    if (is_full_stop(patch, pw, ph, local(dark), cover) || is_colon_dot(patch, pw, ph, local(dark), cover) ||
        is_dot_over_stem(patch, pw, ph, local(dark), cover, palette_rgb.size() <= kArtworkPaletteColours))
        return true;
    // A stop that falls across two rows sits on either: its halves are near
    // alike, and the foot of the letter before it may end on the upper row.
    if (px != qx)
        return false;
    seat(light, dark);
    return is_full_stop(patch, pw, ph, local(light), cover);
}

// Whether the rings about a dot of two pixels side by side, `q` and `partner`
// (or of one, `q` as its own partner; neither on the picture's edge), are
// clean of `cover`'s ink, as a crisp picture's ground is and a blurred one's
// is not.
bool rings_clean(std::span<const std::uint8_t> rgb, std::uint32_t w, std::uint32_t q, std::uint32_t partner,
                 const InkCover& cover)
{
    constexpr double kClean = 0.15;
    const std::uint32_t qx = q % w, qy = q / w, px = partner % w, py = partner / w;
    for (std::uint32_t y = std::min(qy, py) - 1; y <= std::max(qy, py) + 1; ++y)
        for (std::uint32_t x = std::min(qx, px) - 1; x <= std::max(qx, px) + 1; ++x)
            if (const std::uint32_t m = y * w + x;
                m != q && m != partner && cover(rgb.data() + 3 * std::size_t(m)) > kClean)
                return false;
    return true;
}

// A clean pixel of a counter lies at most this share of the way from the
// ground to the ink of the letter around it.
constexpr double kCounterClean = 0.1;

// A hairline mark's lighter half, beside its darker pixel, covers more
// than the clean ring about a dot may.
constexpr double kHairlineHalo = 0.15;

// Whether `block` holds most of the square kBlockAround px about (x, y): a
// flat block there, not the page between letters.
constexpr std::size_t kBlockAround = 4;
constexpr std::size_t kBlockAroundOthers = 24;
bool on_block_around(const IndexMap& map, std::size_t w, std::size_t h, std::size_t x, std::size_t y,
                     std::uint16_t block)
{
    if (x < kBlockAround || y < kBlockAround || x + kBlockAround >= w || y + kBlockAround >= h)
        return false;
    std::size_t others = 0;
    for (std::size_t yy = y - kBlockAround; yy <= y + kBlockAround; ++yy)
        for (std::size_t xx = x - kBlockAround; xx <= x + kBlockAround; ++xx)
            others += map[yy * w + xx] != block;
    return others <= kBlockAroundOthers;
}

// Whether `ink` holds kBlockDotStem pixels of the square kBlockDotReach px
// about (x, y) besides its middle: a lone pixel on a block is an i's dot or
// a colon's only with its stem or twin there, not a speck of grain.
constexpr std::size_t kBlockDotReach = 4;
constexpr std::size_t kBlockDotStem = 3;
bool ink_beside(const IndexMap& map, std::size_t w, std::size_t h, std::size_t x, std::size_t y, std::uint16_t ink)
{
    std::size_t held = 0;
    for (std::size_t yy = y >= kBlockDotReach ? y - kBlockDotReach : 0; yy <= std::min(y + kBlockDotReach, h - 1);
         ++yy)
        for (std::size_t xx = x >= kBlockDotReach ? x - kBlockDotReach : 0;
             xx <= std::min(x + kBlockDotReach, w - 1); ++xx)
            held += (xx != x || yy != y) && map[yy * w + xx] == ink;
    return held >= kBlockDotStem;
}

// Whether the picture within kBlockMarkReach px of (x, y) shows only `block`
// and mixes of it with `ink`: all but 1 in kBlockMarkOffShare pixels within
// kBlockMarkOff of the span between them off the line. Grain strays off that
// line every way. A JPEG'd dot's ringing strays only in lightness (up to
// kBlockMarkRinging of the span past either end) with its chroma smeared
// along the span: off the line, yet within kBlockMarkOff of the plane of the
// span and the grey axis. Only a span with a hue of its own has that plane.
constexpr std::size_t kBlockMarkReach = 2;
constexpr double kBlockMarkOff = 0.15;
constexpr std::size_t kBlockMarkOffShare = 4;
constexpr double kBlockMarkRinging = 0.5;
constexpr double kBlockMarkSpanHue = 0.2;
bool only_block_and_ink(std::span<const std::uint8_t> rgb, std::size_t w, std::size_t h, std::size_t x,
                        std::size_t y, const Rgbf& block, const Rgbf& ink)
{
    if (rgb.size() != 3 * w * h)
        return false;
    const InkCover cover(block, ink);
    const double contrast = cover.contrast_sq();
    if (contrast <= 0.0)
        return false;
    const double span = std::sqrt(contrast);
    // The grey axis less its part along the span, as a unit vector.
    std::array<double, 3> grey{};
    {
        double g_along = 0.0;
        for (int k = 0; k < 3; ++k)
            g_along += (ink[k] - block[k]) / span / std::sqrt(3.0);
        double norm = 0.0;
        for (int k = 0; k < 3; ++k) {
            grey[k] = 1.0 / std::sqrt(3.0) - g_along * (ink[k] - block[k]) / span;
            norm += grey[k] * grey[k];
        }
        norm = std::sqrt(norm);
        for (int k = 0; k < 3; ++k)
            grey[k] = norm >= kBlockMarkSpanHue ? grey[k] / norm : 0.0;
    }
    const double off_most = kBlockMarkOff * kBlockMarkOff * contrast;
    std::size_t looked = 0, off_line = 0;
    for (std::size_t yy = y >= kBlockMarkReach ? y - kBlockMarkReach : 0; yy <= std::min(y + kBlockMarkReach, h - 1);
         ++yy)
        for (std::size_t xx = x >= kBlockMarkReach ? x - kBlockMarkReach : 0;
             xx <= std::min(x + kBlockMarkReach, w - 1); ++xx) {
            const std::uint8_t* p = rgb.data() + 3 * (yy * w + xx);
            const Rgbf c{double(p[0]), double(p[1]), double(p[2])};
            double lightness = 0.0, size = 0.0;
            for (int k = 0; k < 3; ++k) {
                const double v = c[k] - block[k];
                lightness += v * grey[k];
                size += v * v;
            }
            const double off = cover.off_blend_sq(c);
            const double t_free = cover.of(c);
            const bool ringing = t_free >= -kBlockMarkRinging && t_free <= 1.0 + kBlockMarkRinging &&
                                 std::abs(lightness) <= kBlockMarkRinging * span &&
                                 size - t_free * t_free * contrast - lightness * lightness <= off_most;
            ++looked;
            off_line += off > off_most && !ringing;
        }
    return off_line * kBlockMarkOffShare <= looked;
}

// The soft band of an anti-aliased edge unblurred (px): the pictures whose
// lone pixels the majority filter folded are judged again as marks.
constexpr double kCrispMarkEdgeWidth = 3.0;

// Whether the pixel `q` of `rgb` is the dot of a "!" or a "?" by its shape,
// `cover` reaching its ink at `q`: a pixel (or two side by side) in a lighter
// halo, the ground clean past that halo below it, and above it, past a
// lighter gap of one to three rows, the foot of its stroke, half-way to the
// ink or so for two rows about the dot's column. The rules of marks know dots over stems, colons and
// stops, all of which have clean ground above or a stem below.
bool is_dot_under_stroke(std::span<const std::uint8_t> rgb, std::uint32_t w, std::uint32_t h, std::uint32_t q,
                         const InkCover& cover)
{
    constexpr double kHalo = 0.5, kClean = 0.15, kStroke = 0.4, kTwin = 1.25;
    constexpr std::uint32_t kStrokeRows = 2;
    const std::uint32_t qx = q % w, qy = q / w;
    if (qx < 2 || qx + 2 >= w || qy < 2 + kStrokeRows || qy + 2 >= h)
        return false;
    const auto at = [&](std::uint32_t x, std::uint32_t y) { return cover(rgb.data() + 3 * (std::size_t(y) * w + x)); };
    const auto most_about = [&](std::uint32_t y) { return std::max({at(qx - 1, y), at(qx, y), at(qx + 1, y)}); };
    // The halo beside and under it, and the ground under that; letters
    // beside it may come as near as two columns. A dot across two columns
    // has its twin beside it, as dark or a little darker.
    bool twin = false;
    for (std::uint32_t y = qy; y <= qy + 2; ++y)
        for (std::uint32_t x = qx - 1; x <= qx + 1; ++x) {
            if ((x == qx && y == qy) || at(x, y) <= (y <= qy + 1 ? kHalo : kClean))
                continue;
            if (y != qy || twin || at(x, y) > kTwin)
                return false;
            twin = true;
        }
    // A larger light face's stroke ends in a paler tip over a wider gap.
    for (const std::uint32_t gap : {2u, 3u, 4u}) {
        if (qy < gap + kStrokeRows)
            continue;
        bool lighter = true;
        for (std::uint32_t y = qy - gap + 1; y < qy; ++y)
            lighter = lighter && most_about(y) < kHalo;
        if (!lighter)
            continue;
        bool stroke = true;
        for (std::uint32_t k = 0; k < kStrokeRows; ++k)
            stroke = stroke && most_about(qy - gap - k) >= kStroke;
        if (stroke)
            return true;
    }
    return false;
}

// A mid-grey line a pixel wide may take two neighbouring greys of the
// palette in turn: those two lie this near (RGB levels) and are greys,
// their channels this near each other. Coloured inks' shades are left to
// the tests by one colour: a letter's pale foot would close its counter.
constexpr double kLineShadesApart = 48.0;
constexpr double kLineShadeChroma = 24.0;

// A grey: its channels at most `most_apart` levels from each other.
bool is_grey(const Rgbf& c, double most_apart)
{
    return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}) <= most_apart;
}

// With `light_dots`, the pixels of the split marks kept (is_split_mark) are
// added to it: the merge of small regions keeps them too. With `folded`, the
// pixels it gives to the colour ringing them are added to it.
void majority_filter_pass(const Context& ctx, IndexMap& map,
                          std::span<const std::uint8_t> line_colour,
                          std::span<const Rgbf> palette_rgb, std::optional<RgbColour> see_through,
                          std::vector<std::uint32_t>* light_dots, std::span<const std::uint8_t> crisp_tint,
                          bool block_marks, std::vector<std::uint32_t>* folded = nullptr)
{
    const std::uint32_t w = ctx.width;
    const std::uint32_t h = ctx.height;
    if (w < 3 || h < 3)
        return;
    // Every pixel is judged on the map before the pass: the few that change
    // are noted and written once all are judged, rather than the map copied.
    const IndexMap& snapshot = map;
    std::mutex changes_lock;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> changes;
    RowFunction<std::uint16_t> rows_fn = [&](std::size_t first_row, std::span<std::uint16_t> rows) {
        std::vector<std::pair<std::uint32_t, std::uint16_t>> changed;
        std::vector<std::uint32_t> dots, folds;
        struct Note {
            std::mutex& lock;
            std::vector<std::pair<std::uint32_t, std::uint16_t>>& to, &from;
            std::vector<std::uint32_t>* dots_to;
            std::vector<std::uint32_t>& dots_from;
            std::vector<std::uint32_t>* folds_to;
            std::vector<std::uint32_t>& folds_from;
            ~Note()
            {
                const std::lock_guard hold(lock);
                to.insert(to.end(), from.begin(), from.end());
                if (dots_to)
                    dots_to->insert(dots_to->end(), dots_from.begin(), dots_from.end());
                if (folds_to)
                    folds_to->insert(folds_to->end(), folds_from.begin(), folds_from.end());
            }
        } note{changes_lock, changes, changed, light_dots, dots, folded, folds};
        std::vector<std::uint32_t> dot_scratch; // the halo of a dark pixel judged below
        std::vector<std::uint8_t> patch;        // the picture about a split mark judged below
        for_inner_rows(ctx, snapshot, first_row, rows.size() / w,
                       [&](std::size_t y, const std::uint16_t* up, const std::uint16_t* mid, const std::uint16_t* down) {
            for (std::size_t x = 1; x + 1 < w; ++x) {
#if defined(__SSE2__)
                // Eight pixels at once whose index continues above and below
                // all stay, as the test below would find one by one.
                if (x + 9 <= w) {
                    const auto at = [x](const std::uint16_t* row) {
                        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
                    };
                    const __m128i own8 = at(mid);
                    const __m128i same = _mm_and_si128(_mm_cmpeq_epi16(at(up), own8), _mm_cmpeq_epi16(at(down), own8));
                    if (_mm_movemask_epi8(same) == 0xFFFF) {
                        x += 7;
                        continue;
                    }
                }
#endif
                const std::uint16_t own = mid[x];
                // A crisp pale word's colour was judged on the picture
                // itself, pixel by pixel: its dots are no speckles.
                if (own < crisp_tint.size() && crisp_tint[own])
                    continue;
                const std::array<std::uint16_t, 8> around{up[x - 1], up[x], up[x + 1], mid[x - 1],
                                                          mid[x + 1], down[x - 1], down[x], down[x + 1]};
                // A pixel whose colour continues on two opposite sides is a
                // piece of a line 1 px wide, not a speckle: it stays.
                if (((around[1] == own && around[6] == own) || (around[3] == own && around[4] == own) ||
                     (around[0] == own && around[7] == own) || (around[2] == own && around[5] == own)))
                    continue;
                // Nor is the tip of such a line: each pass would shorten the
                // line by a pixel at both ends, and break small text apart.
                const auto at = [&](std::int64_t dx, std::int64_t dy) {
                    const std::int64_t xx = std::int64_t(x) + dx, yy = std::int64_t(y) + dy;
                    if (xx < 0 || yy < 0 || xx >= std::int64_t(w) || yy >= std::int64_t(h))
                        return kUnassigned;
                    return snapshot[std::size_t(yy) * w + std::size_t(xx)];
                };
                if ((around[1] == own && at(0, -2) == own) || (around[6] == own && at(0, 2) == own) ||
                    (around[3] == own && at(-2, 0) == own) || (around[4] == own && at(2, 0) == own) ||
                    (around[0] == own && at(-2, -2) == own) || (around[2] == own && at(2, -2) == own) ||
                    (around[5] == own && at(-2, 2) == own) || (around[7] == own && at(2, 2) == own))
                    continue;
                // A thin line at a slant steps across corners, and its pixels
                // have neighbours of their colour on two sides that are not
                // opposite; taking them away would cut the line into dots,
                // and taking its tip, whose line goes on one step aside,
                // would shorten it.
                if (own < line_colour.size() && line_colour[own] &&
                    (links_pieces({around[0] == own, around[1] == own, around[2] == own, around[4] == own,
                                   around[7] == own, around[6] == own, around[5] == own, around[3] == own}) ||
                     (around[1] == own && (at(-1, -2) == own || at(1, -2) == own)) ||
                     (around[6] == own && (at(-1, 2) == own || at(1, 2) == own)) ||
                     (around[3] == own && (at(-2, -1) == own || at(-2, 1) == own)) ||
                     (around[4] == own && (at(2, -1) == own || at(2, 1) == own))))
                    continue;
                // A grey line a pixel wide drawn between two shades takes
                // them in turn along its steps, a pixel or two of each: no
                // shade continues, yet the line does.
                if (own < line_colour.size() && line_colour[own] && own < palette_rgb.size() && is_grey(palette_rgb[own], kLineShadeChroma)) {
                    const auto kin = [&](std::uint16_t v) {
                        return v < line_colour.size() && line_colour[v] && v < palette_rgb.size() &&
                               is_grey(palette_rgb[v], kLineShadeChroma) &&
                               rgb_distance_sq(palette_rgb[v], palette_rgb[own]) <= kLineShadesApart * kLineShadesApart;
                    };
                    if ((kin(around[1]) && kin(around[6])) || (kin(around[3]) && kin(around[4])) ||
                        (kin(around[0]) && kin(around[7])) || (kin(around[2]) && kin(around[5])) ||
                        links_pieces({kin(around[0]), kin(around[1]), kin(around[2]), kin(around[4]), kin(around[7]),
                                      kin(around[6]), kin(around[5]), kin(around[3])}))
                        continue;
                }
                // An index on 6 of 8 places must be on one of the first three.
                for (std::size_t i = 0; i < 3; ++i) {
                    const std::uint16_t v = around[i];
                    if (v == own)
                        continue;
                    const auto held = std::count(around.begin(), around.end(), v);
                    if (held >= 6) {
                        // The dot of an i in small text is one dark pixel in
                        // a halo: the merge of small regions judges it.
                        if (own < palette_rgb.size() && v < palette_rgb.size()) {
                            const std::size_t colours = palette_rgb.size();
                            InkCover cover(palette_rgb[v], palette_rgb[own]);
                            cover.with_clear(see_through);
                            // Only an ink of its own stands apart by a pale
                            // ink's lower contrast: a light shade of a darker
                            // ink is judged by that ink.
                            const bool apart =
                                cover.contrast_sq() >= (shade_ink(palette_rgb, v, own) ? kMarkContrastSq
                                                                                        : mark_contrast_sq(colours));
                            const std::uint32_t q = std::uint32_t(y * w + x);
                            // Two clean pixels of the ground side by side amid a
                            // small letter are its counter, which the merge of
                            // small regions judges: taken by the ink around, the
                            // bowl of an e at 12 px was filled. Only the ground's:
                            // a light stroke's pair of pixels amid the ground
                            // would close a counter beside it. A light shade of a
                            // darker ink around (a JPEG's or a light face's
                            // letter) is judged by that ink.
                            if (own < line_colour.size() && !line_colour[own]) {
                                const std::uint16_t ink = shade_ink(palette_rgb, own, v).value_or(v);
                                InkCover toward(palette_rgb[ink], palette_rgb[own]);
                                toward.with_clear(see_through);
                                const auto clean = [&](std::uint32_t m) {
                                    return toward(ctx.image.data.data() + 3 * std::size_t(m)) >= 1.0 - kCounterClean;
                                };
                                if (toward.marks_apart(colours) && clean(q) &&
                                    ((around[1] == own && clean(q - w)) || (around[3] == own && clean(q - 1)) ||
                                     (around[4] == own && clean(q + 1)) || (around[6] == own && clean(q + w))))
                                    break;
                            }
                            if (apart &&
                                cover(ctx.image.data.data() + 3 * std::size_t(q)) >= kDotCore &&
                                is_anti_aliased_dot(ctx.image.data, w, h, std::span(&q, 1), cover, dot_scratch))
                                break;
                            const auto small_mark = [&](const InkCover& c, bool c_apart) {
                                return c_apart &&
                                       (is_dot_over_stem(ctx.image.data, w, h, q, c, colours <= kArtworkPaletteColours) ||
                                        is_colon_dot(ctx.image.data, w, h, q, c, colours <= kArtworkPaletteColours) ||
                                        is_full_stop(ctx.image.data, w, h, q, c, nullptr,
                                                     colours <= kArtworkPaletteColours) ||
                                        is_faint_mark(ctx.image.data, w, h, std::span(&q, 1), c, dot_scratch));
                            };
                            if (small_mark(cover, apart))
                                break;
                            // On a flat block an i's dot or a colon's stands
                            // apart by less, by its shape alone: a lone speck
                            // of grain there is no mark.
                            if (!apart && block_marks &&
                                marks_apart_on_block(palette_rgb[v], cover.contrast_sq(), colours) &&
                                on_block_around(snapshot, w, h, x, y, v) && ink_beside(snapshot, w, h, x, y, own) &&
                                only_block_and_ink(ctx.image.data, w, h, x, y, palette_rgb[v], palette_rgb[own]) &&
                                (is_dot_over_stem(ctx.image.data, w, h, q, cover, colours <= kArtworkPaletteColours) ||
                                 is_colon_dot(ctx.image.data, w, h, q, cover)))
                                break;
                            // A mark of a light font often takes a light shade of
                            // its ink, and the ground's rim beside it then covers
                            // twice what it does of the ink: a full stop whose
                            // next letter's foot faintly touches its row had no
                            // clean ground. The mark is judged by that ink too.
                            if (const auto ink = shade_ink(palette_rgb, v, own)) {
                                InkCover by_ink(palette_rgb[v], palette_rgb[*ink]);
                                by_ink.with_clear(see_through);
                                if (small_mark(by_ink, by_ink.marks_apart(colours))) {
                                    // Kept in a shade too pale to mark apart, a
                                    // lone mark on clean ground is drawn fainter
                                    // than it is: it takes the ink, where its
                                    // pixel is darker than the shade. A pixel
                                    // the shade already draws as dark may be of
                                    // a mid grey of its own, which the darkest
                                    // ink explains as a shade too.
                                    if (!apart &&
                                        rings_clean(ctx.image.data, w, q, q, by_ink) &&
                                        by_ink(ctx.image.data.data() + 3 * std::size_t(q)) > by_ink.of(palette_rgb[own]))
                                        changed.emplace_back(q, *ink);
                                    break;
                                }
                            }
                            // A pale grey ink lies on the blend from a darker grey
                            // to the white, as any grey does: the stop, colon and
                            // i's dot of a thin face in it, as dark as the ink,
                            // are a third of the way to the darker grey, too little
                            // for the rules by that grey, and by their own colour
                            // they were refused as its shade: they went into the
                            // ground. On artwork's palette a line colour that marks
                            // apart from the ground is judged as an ink of its own
                            // too, and the merge of small regions keeps the mark.
                            if (!apart && colours <= kArtworkPaletteColours && own < line_colour.size() &&
                                line_colour[own] && cover.marks_apart(colours) &&
                                (is_colon_dot(ctx.image.data, w, h, q, cover, true) ||
                                 is_full_stop(ctx.image.data, w, h, q, cover, nullptr, true) ||
                                 is_dot_over_stem(ctx.image.data, w, h, q, cover, true))) {
                                if (light_dots)
                                    dots.push_back(q);
                                break;
                            }
                            // A hairline face's colon dot or stop, a third of the
                            // way to its ink, falls to the strokes' shade, a sixth
                            // of the way: judged by that shade it went into the
                            // ground ("4:3" read "4 3"). Judged by the ink it is
                            // the mark it looks like; it is kept for the merge of
                            // small regions, and on clean ground its darkest
                            // pixel takes the ink, which the shade draws fainter
                            // than the strokes.
                            if (!apart) {
                                if (const auto ink = hairline_shade_ink(palette_rgb, v, own)) {
                                    InkCover by_ink(palette_rgb[v], palette_rgb[*ink]);
                                    by_ink.with_clear(see_through);
                                    const auto at_q = [&](std::uint32_t m) {
                                        return by_ink(ctx.image.data.data() + 3 * std::size_t(m));
                                    };
                                    if (at_q(q) > by_ink.of(palette_rgb[own]) &&
                                        (is_colon_dot(ctx.image.data, w, h, q, by_ink,
                                                      colours <= kArtworkPaletteColours) ||
                                         is_dot_over_stem(ctx.image.data, w, h, q, by_ink,
                                                          colours <= kArtworkPaletteColours) ||
                                         is_full_stop(ctx.image.data, w, h, q, by_ink, nullptr,
                                                      colours <= kArtworkPaletteColours))) {
                                        // Its lighter half, if any, is judged with it.
                                        std::uint32_t partner = q;
                                        double most = kHairlineHalo;
                                        for (const std::uint32_t m : {q - w, q - 1, q + 1, q + w})
                                            if (const double c = at_q(m); c > most) {
                                                most = c;
                                                partner = m;
                                            }
                                        const std::uint32_t px = partner % w, py = partner / w;
                                        if (px >= 1 && px + 1 < w && py >= 1 && py + 1 < h &&
                                            rings_clean(ctx.image.data, w, q, partner, by_ink)) {
                                            // The last pass gives it the ink, which
                                            // the mark rules need not judge again.
                                            if (light_dots) {
                                                dots.push_back(q);
                                                changed.emplace_back(q, *ink);
                                            }
                                            break;
                                        }
                                    }
                                }
                            }
                            // A light face's strokes, a pale blend of its ink,
                            // may be the colour farthest from the ground: its colon
                            // and stops, single pixels far darker than that blend,
                            // had no darker ink to be judged by and went into the
                            // ground ("e: e." read "e e"). Judged by their own
                            // pixel as the ink, the merge of small regions keeps
                            // them. Only a pixel of which that colour is a blend
                            // is the face's: a grey word's dot beside a tinted
                            // word is another ink's, and kept in the tint it
                            // moved the darker ink the trace adds for the tinted
                            // word's letters off their cores. A heading's darker
                            // ink elsewhere on the page leaves the face's strokes
                            // the farthest colour where its marks lie.
                            if (!apart && colours <= kArtworkPaletteColours &&
                                is_face_farthest_colour(std::span<const std::uint16_t>(snapshot.data(), snapshot.size()),
                                                        std::uint32_t(w), std::span(&q, 1), palette_rgb, v, own)) {
                                const std::uint8_t* d = ctx.image.data.data() + 3 * std::size_t(q);
                                InkCover by_pixel(palette_rgb[v], Rgbf{double(d[0]), double(d[1]), double(d[2])});
                                by_pixel.with_clear(see_through);
                                // A dot no darker than the face's strokes, their line
                                // colour, is judged by that colour.
                                const bool beyond = cover(d) > 1.0;
                                const InkCover& by = beyond ? by_pixel : cover;
                                if (by.contrast_sq() >= kLightFaceMarkContrastSq &&
                                    (beyond ? by_pixel.off_blend_sq(palette_rgb[own]) <= kDotInkOffBlend * kDotInkOffBlend
                                            : own < line_colour.size() && line_colour[own]) &&
                                    (is_colon_dot(ctx.image.data, w, h, q, by, true) ||
                                     is_full_stop(ctx.image.data, w, h, q, by, nullptr, true) ||
                                     is_dot_over_stem(ctx.image.data, w, h, q, by, true) ||
                                     is_anti_aliased_dot(ctx.image.data, w, h, std::span(&q, 1), by, dot_scratch))) {
                                    if (light_dots)
                                        dots.push_back(q);
                                    break;
                                }
                            }
                            if (apart &&
                                shaded_dot(snapshot, w, h, q, ctx.image.data, palette_rgb, see_through, dot_scratch))
                                break;
                            if (held >= 7) {
                                const std::uint16_t ink = shade_ink(palette_rgb, v, own).value_or(own);
                                InkCover by_ink(palette_rgb[v], palette_rgb[ink]);
                                by_ink.with_clear(see_through);
                                // Its partner too, which another rule may have held
                                // alone: the merge would judge the two by it. A
                                // light font's dot across two pixels takes a shade
                                // of its ink too pale to mark apart from the
                                // ground; it is judged by the ink it marks.
                                std::uint32_t partner = q;
                                if (by_ink.marks_apart(colours) &&
                                    is_split_mark(snapshot, ctx.image.data, w, h, q, own, v, ink, palette_rgb, by_ink,
                                                  patch, partner)) {
                                    dots.push_back(q);
                                    dots.push_back(partner);
                                    // On a clean ground that pale shade draws the
                                    // crisp dot fainter than it is: it takes its ink.
                                    if (!apart && ink != own &&
                                        rings_clean(ctx.image.data, w, q, partner, by_ink))
                                        changed.emplace_back(q, ink);
                                    break;
                                }
                            }
                            // An extra-light face's umlaut, a pair of one-pixel
                            // dots over its letter, holds a third to four fifths
                            // of the letter's stroke, too little for the rules
                            // above by any one ink of the face; so does the lone
                            // dot of its i or j, judged by its own stem.
                            if (colours <= kArtworkPaletteColours && own < line_colour.size() &&
                                is_faint_dot_over_letter(ctx.image.data, w, h, q, palette_rgb[v], palette_rgb[own],
                                                         see_through)) {
                                if (light_dots)
                                    dots.push_back(q);
                                break;
                            }
                        }
                        changed.emplace_back(std::uint32_t(y * w + x), v);
                        if (folded && v < palette_rgb.size()) {
                            const std::uint32_t q = std::uint32_t(y * w + x);
                            const std::uint8_t* d = ctx.image.data.data() + 3 * std::size_t(q);
                            InkCover by_pixel(palette_rgb[v], Rgbf{double(d[0]), double(d[1]), double(d[2])});
                            by_pixel.with_clear(see_through);
                            if (is_dot_under_stroke(ctx.image.data, w, h, q, by_pixel))
                                folds.push_back(q);
                        }
                        break;
                    }
                }
            }
        });
    };
    run_rows<std::uint16_t>(ctx, std::span<std::uint16_t>(map), h, w, ctx.pixels, rows_fn);
    for (const auto& [p, v] : changes)
        map[p] = v;
}

// A hairline that steps two pixels per row (or column) at small scale covers
// the pixels of each step only in part, and where they are nearer the ground
// the line falls into pieces a knight's move apart that touch not even at a
// corner; each piece is then merged away or traced alone. Where two pixels of
// a line colour lie a knight's move apart, each the end of its piece toward
// the other, the nearer of the two pixels between them joins the line when it
// lies on the blend from its colour toward the line's, at least kBridgeShare
// of the way. The diagonal steps this leaves are joined next.
constexpr double kBridgeShare = 0.45;

// Runs `visit(y)` over the rows in order, as a pass that reads the map it
// writes must, but only over the rows where it can change something: those
// that `may_change(y)` finds on the map as it is (judged on the workers, a
// byte a row) and those near a pixel that an earlier row wrote. `visit` reports
// each pixel row it writes to `wrote`; a row reads the map rows `reach_before`
// above it to `reach_after` below. Every row whose neighbourhood is untouched
// does on the unchanged map what it would have done in a full pass, so the
// result is that of visiting every row, on any number of workers.
template <typename MayChange, typename Visit>
void visit_changing_rows(const Context& ctx, std::size_t reach_before, std::size_t reach_after,
                         const MayChange& may_change, const Visit& visit)
{
    const std::size_t h = ctx.height;
    std::vector<std::uint8_t> due(h, 0);
    run_rows<std::uint8_t>(ctx, std::span<std::uint8_t>(due), h, 1, ctx.pixels,
                           [&](std::size_t first, std::span<std::uint8_t> rows) {
                               for (std::size_t k = 0; k < rows.size(); ++k) {
                                   if (ctx.cancelled())
                                       return;
                                   rows[k] = may_change(first + k) ? 1 : 0;
                               }
                           });
    if (ctx.cancelled())
        return;
    for (std::size_t y = 0; y < h; ++y) {
        if (!due[y])
            continue;
        if (ctx.cancelled())
            return;
        visit(y, [&](std::size_t row) {
            // The rows still to come that read the written row.
            const std::size_t from = std::max(y + 1, row >= reach_after ? row - reach_after : 0);
            for (std::size_t r = from; r <= std::min(h - 1, row + reach_before); ++r)
                due[r] = 1;
        });
    }
}

void bridge_knight_gaps(const Context& ctx, const FreshBytes& smoothed,
                        std::span<const std::uint8_t> line_colour, std::span<const Rgbf> palette_rgb,
                        IndexMap& map)
{
    if (std::find(line_colour.begin(), line_colour.end(), 1) == line_colour.end())
        return;
    const std::int64_t w = ctx.width, h = ctx.height;
    const auto at = [&](std::int64_t x, std::int64_t y) {
        return x < 0 || y < 0 || x >= w || y >= h ? kUnassigned : map[std::size_t(y * w + x)];
    };
    const auto rgb = [&](std::int64_t x, std::int64_t y) {
        const std::uint8_t* c = smoothed.data() + 3 * std::size_t(y * w + x);
        return Rgbf{double(c[0]), double(c[1]), double(c[2])};
    };
    // (dx, dy) to the other end; the two pixels between are (dx, dy) halved
    // each way, and an end's pixels toward the other are the three beyond it.
    static constexpr std::array<std::array<int, 2>, 4> kMoves{{{2, 1}, {2, -1}, {1, 2}, {-1, 2}}};
    // Calls `at_end(x, v)` for each pixel of row y of a line colour with a
    // pixel of its colour a knight's move on, until it answers true.
    const auto each_end = [&](std::int64_t y, const auto& at_end) {
        const std::uint16_t* row = map.data() + std::size_t(y * w);
        for (std::int64_t x = 0; x < w; ++x) {
            // Eight pixels whose colour goes on to the right and below: each
            // goes on toward any pixel a knight's move on.
            if (y + 1 < h && x + 9 <= w && eight_go_on_right_and_below(row + x, std::size_t(w))) {
                x += 7;
                continue;
            }
            const std::uint16_t v = row[x];
            if (v >= line_colour.size() || !line_colour[v])
                continue;
            for (const auto& [dx, dy] : kMoves)
                if (at(x + dx, y + dy) == v) {
                    if (at_end(x, v))
                        return true;
                    break;
                }
        }
        return false;
    };
    // The pixel that joins the piece ending at (x, y), of line colour v, to
    // the piece a move (dx, dy) on, if any: a pure function of the map.
    const auto bridge = [&](std::int64_t x, std::int64_t y, std::uint16_t v, int dx, int dy) {
        if (at(x + dx, y + dy) != v)
            return std::optional<std::array<std::int64_t, 2>>{};
        // The step along the long side, and the two pixels between.
        const bool wide = std::abs(dx) == 2;
        const std::int64_t sx = wide ? dx / 2 : 0, sy = wide ? 0 : dy / 2;
        const std::int64_t ax = x + (wide ? sx : 0), ay = y + (wide ? 0 : sy);
        const std::int64_t bx = wide ? ax : x + dx, by = wide ? y + dy : ay;
        // Whether the line's colour lies in the three pixels one step
        // from an end along the long side.
        const auto goes_on = [&](std::int64_t ex, std::int64_t ey, std::int64_t fx, std::int64_t fy) {
            for (int k = -1; k <= 1; ++k)
                if (at(ex + fx + (wide ? 0 : k), ey + fy + (wide ? k : 0)) == v)
                    return true;
            return false;
        };
        // Neither end goes on toward the other, and each goes on away
        // from it, as the steps of one line do; two lines side by side,
        // or a line and its own end, do not.
        if (goes_on(x, y, sx, sy) || goes_on(x + dx, y + dy, -sx, -sy) || !goes_on(x, y, -sx, -sy) ||
            !goes_on(x + dx, y + dy, sx, sy))
            return std::optional<std::array<std::int64_t, 2>>{};
        // Both ends on a line a pixel thin: a pixel with one or two of
        // its colour around it, not the edge of a shape.
        const auto thin_end = [&](std::int64_t ex, std::int64_t ey) {
            int around = 0;
            for (std::int64_t ny = ey - 1; ny <= ey + 1; ++ny)
                for (std::int64_t nx = ex - 1; nx <= ex + 1; ++nx)
                    around += (nx != ex || ny != ey) && at(nx, ny) == v;
            return around <= 2;
        };
        if (!thin_end(x, y) || !thin_end(x + dx, y + dy))
            return std::optional<std::array<std::int64_t, 2>>{};
        // The nearer of the two between, if it lies far enough toward the line.
        std::optional<std::array<std::int64_t, 2>> best;
        double best_share = kBridgeShare;
        for (const auto& [px, py] : {std::array<std::int64_t, 2>{ax, ay}, std::array<std::int64_t, 2>{bx, by}}) {
            const std::uint16_t ground = at(px, py);
            if (ground == kUnassigned || ground == v)
                continue;
            const Rgbf c = rgb(px, py);
            const double share = blend_position(c, palette_rgb[ground], palette_rgb[v]);
            if (share >= best_share &&
                blend_distance_sq(c, palette_rgb[ground], palette_rgb[v]) <= kBlendDistance * kBlendDistance) {
                best_share = share;
                best = {px, py};
            }
        }
        return best;
    };
    const auto may_change = [&](std::size_t row) {
        const std::int64_t y = std::int64_t(row);
        return each_end(y, [&](std::int64_t x, std::uint16_t v) {
            for (const auto& [dx, dy] : kMoves)
                if (bridge(x, y, v, dx, dy))
                    return true;
            return false;
        });
    };
    // A row reads the map from two rows above (around the far end of a move
    // one row up) to three rows below (around the far end of a move two down).
    visit_changing_rows(ctx, 2, 3, may_change, [&](std::size_t row_y, const auto& wrote) {
        const std::int64_t y = std::int64_t(row_y);
        each_end(y, [&](std::int64_t x, std::uint16_t v) {
            for (const auto& [dx, dy] : kMoves) {
                if (const auto best = bridge(x, y, v, dx, dy)) {
                    map[std::size_t((*best)[1] * w + (*best)[0])] = v;
                    wrote(std::size_t((*best)[1]));
                }
            }
            return false;
        });
    });
}

// A thin line that runs at a slant, or round a curve, steps from pixel to
// pixel across corners. Regions are 4-connected, so it would fall apart into
// pieces of a pixel or two, each merged away as noise, and the line would
// vanish. Where two pixels of a line colour touch only at a corner, the one
// of the two other pixels of that 2 x 2 block whose colour is nearer the line
// joins it. But not through a counter: a light letter's pale shade steps
// round its bowl beside the darker core, and JPEG grain or blur can leave a
// pixel of the counter nearer that shade than the core across the step. The
// join then took the counter pixel, and the next step the one beside it,
// until the bowl was filled. Where the nearer pixel is one of its own colour
// walled in by others within a letter's box, and the other pixel holds a
// line colour, the letter's pieces already meet through that pixel: there is
// no join, and the counter is left to the merges, which judge counters.
constexpr std::size_t kPocketPixels = 64;
constexpr std::size_t kPocketSpan = 12;
// A step of a grey line beside another joins away from it (see joins below)
// where the paler of the two greys is a faint line's.
constexpr double kStepBesideFaintLine = 128.0; // mean level, at least

// Calls `step(x)` for each 2 x 2 block at x of the rows `top` and `bottom`,
// w pixels wide, whose colours change along a row, until it answers true:
// most blocks lie inside one region, and eight of those are passed at once.
template <class Step>
bool each_changing_block(const std::uint16_t* top, const std::uint16_t* bottom, std::size_t w, const Step& step)
{
    for (std::size_t x = 0; x + 1 < w; ++x) {
#if defined(__SSE2__)
        // Eight blocks at once whose rows are each one colour across.
        if (x + 9 <= w) {
            const auto at = [](const std::uint16_t* row) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
            };
            const __m128i same = _mm_and_si128(_mm_cmpeq_epi16(at(top + x), at(top + x + 1)),
                                               _mm_cmpeq_epi16(at(bottom + x), at(bottom + x + 1)));
            if (_mm_movemask_epi8(same) == 0xFFFF) {
                x += 7;
                continue;
            }
        }
#endif
        if ((top[x] != top[x + 1] || bottom[x] != bottom[x + 1]) && step(x))
            return true;
    }
    return false;
}

void join_diagonal_steps(const Context& ctx, const FreshBytes& smoothed,
                         std::span<const std::uint8_t> line_colour, std::span<const Rgbf> palette_rgb,
                         IndexMap& map)
{
    if (std::find(line_colour.begin(), line_colour.end(), 1) == line_colour.end())
        return;
    const std::size_t w = ctx.width, h = ctx.height;
    const auto thin = [&](std::uint16_t v) { return v < line_colour.size() && line_colour[v]; };
    const auto distance = [&](std::size_t p, std::uint16_t v) {
        const std::uint8_t* c = smoothed.data() + 3 * p;
        return rgb_distance_sq({double(c[0]), double(c[1]), double(c[2])}, palette_rgb[v]);
    };
    // Whether p is a pixel of its own colour rather than a blend toward the
    // line colour v, in a 4-connected patch of that colour walled in within
    // kPocketSpan and kPocketPixels, away from the image's border.
    // The patch's pixels, and those seen, by their place in the box of
    // kPocketSpan each way round p that holds any patch small enough.
    constexpr std::size_t side = 2 * kPocketSpan + 1;
    std::vector<std::size_t> patch;
    std::array<std::uint8_t, side * side> seen;
    const auto walled_in = [&](std::size_t p, std::uint16_t v) {
        const std::uint16_t u = map[p];
        if (thin(u) || u >= palette_rgb.size() || distance(p, u) >= distance(p, v))
            return false;
        const std::size_t px = p % w, py = p / w;
        seen.fill(0);
        const auto in_box = [&](std::size_t q) { return (q / w + kPocketSpan - py) * side + q % w + kPocketSpan - px; };
        seen[in_box(p)] = 1;
        patch.assign(1, p);
        std::size_t x0 = px, x1 = x0, y0 = py, y1 = y0;
        for (std::size_t k = 0; k < patch.size(); ++k) {
            const std::size_t q = patch[k], x = q % w, y = q / w;
            if (x == 0 || y == 0 || x + 1 >= w || y + 1 >= h)
                return false;
            for (const std::size_t n : {q - 1, q + 1, q - w, q + w}) {
                if (map[n] != u || seen[in_box(n)])
                    continue;
                x0 = std::min(x0, n % w), x1 = std::max(x1, n % w);
                y0 = std::min(y0, n / w), y1 = std::max(y1, n / w);
                if (patch.size() >= kPocketPixels || x1 - x0 >= kPocketSpan || y1 - y0 >= kPocketSpan)
                    return false;
                seen[in_box(n)] = 1;
                patch.push_back(n);
            }
        }
        return true;
    };
    // Whether p is a pixel of its own colour, nearer it than the line colour
    // v, where v is a blend of that colour and the line colour of q: v's
    // steps are then q's line's paler rim (a dark hairline at a slant whose
    // edge pixels happen to lie nearest a light line's colour). They already
    // meet through that line, and the join took the ground beside the rim,
    // which was then merged into the line and drawn as half a pixel more of
    // it. Only a rim whose steps are single pixels, as a hairline's at 45
    // degrees: a rim running on straight from either step is a frame's side
    // met at its corner, and apart from the corner pixel that side's rim was
    // kept as a line of its own and drawn as a grey column beside the frame.
    constexpr double kCleanGround = 48.0; // squared RGB: a few levels off in each channel
    const auto ground_beside_rim = [&](std::size_t p, std::size_t q, std::uint16_t v) {
        const std::uint16_t u = map[p], line = map[q];
        if (thin(u) || u >= palette_rgb.size() || line >= palette_rgb.size() || distance(p, u) >= distance(p, v))
            return false;
        const std::size_t px = p % w, py = p / w, qx = q % w, qy = q / w;
        const std::size_t ax = 2 * qx - px, by = 2 * qy - py; // past each step pixel, away from p
        if ((ax < w && map[py * w + ax] == v) || (by < h && map[by * w + px] == v))
            return false;
        // And only where p is clean ground: beside a blurred stroke (a
        // scan's letters) the ground is a faint blend too, and the pale steps
        // are the stroke's soft edge, which the join keeps in one band.
        if (distance(p, u) > kCleanGround)
            return false;
        const double t = blend_position(palette_rgb[v], palette_rgb[u], palette_rgb[line]);
        return t > 0.0 && t < 1.0 &&
               blend_distance_sq(palette_rgb[v], palette_rgb[u], palette_rgb[line]) <= kBlendDistance * kBlendDistance;
    };
    // Whether another grey line's colour lies a pixel or two on from p,
    // away from the step of the grey v that p would join (q the other
    // pixel between), one of the two a faint line's grey. Coloured inks'
    // steps, and a dark text's strokes and their shades, are left as they
    // were: a small letter's strokes lie as near.
    const auto other_grey_line = [&](std::uint16_t u, std::uint16_t v) {
        return u != v && thin(u) && u < palette_rgb.size() && is_grey(palette_rgb[u], kLineShadeChroma) &&
               std::max(mean_level(palette_rgb[u]), mean_level(palette_rgb[v])) >= kStepBesideFaintLine;
    };
    const auto faces_other_line = [&](std::size_t p, std::size_t q, std::uint16_t v) {
        if (v >= palette_rgb.size() || !is_grey(palette_rgb[v], kLineShadeChroma))
            return false;
        const std::size_t px = p % w, py = p / w, qx = q % w, qy = q / w;
        for (std::size_t k = 1; k <= 2; ++k) {
            const std::size_t x = px > qx ? px + k : px - k, y = py > qy ? py + k : py - k;
            if ((x < w && other_grey_line(map[py * w + x], v)) || (y < h && other_grey_line(map[y * w + px], v)))
                return true;
        }
        return false;
    };
    // The pixel of the two, p or q, that joins a step of the line colour v:
    // the nearer v, unless it lies in a counter across from a line colour.
    // Two slanted lines of two greys a pixel or two apart: each took the
    // pixel between them at its steps, the ground between went, and the
    // paler was merged away as the darker's rim. Where the nearer pixel
    // faces another line and the other does not, the step joins on the
    // other side, and the ground between them stays.
    const auto joins = [&](std::size_t p, std::size_t q, std::uint16_t v) -> std::optional<std::size_t> {
        if (distance(q, v) < distance(p, v))
            std::swap(p, q);
        if (!thin(map[p]) && !thin(map[q]) && faces_other_line(p, q, v) && !faces_other_line(q, p, v))
            std::swap(p, q);
        if (thin(map[q]) && (walled_in(p, v) || ground_beside_rim(p, q, v)))
            return std::nullopt;
        return p;
    };
    // Calls `step(x, a, b, c, d)` for each 2 x 2 block of the rows y and y + 1
    // whose colours change along a row, until it answers true.
    const auto each_block = [&](std::size_t y, const auto& step) {
        if (y + 1 >= h)
            return false;
        std::uint16_t* top = map.data() + y * w;
        std::uint16_t* bottom = top + w;
        return each_changing_block(top, bottom, w, [&](std::size_t x) { return step(x, top, bottom); });
    };
    const auto may_change = [&](std::size_t y) {
        return each_block(y, [&](std::size_t x, const std::uint16_t* top, const std::uint16_t* bottom) {
            const std::uint16_t a = top[x], b = top[x + 1], c = bottom[x], d = bottom[x + 1];
            return (a == d && b != a && c != a && thin(a)) || (b == c && a != b && d != b && thin(b));
        });
    };
    // A block row reads the map rows y and y + 1.
    visit_changing_rows(ctx, 0, 1, may_change, [&](std::size_t y, const auto& wrote) {
        each_block(y, [&](std::size_t x, std::uint16_t* top, std::uint16_t* bottom) {
            const std::uint16_t a = top[x], b = top[x + 1], c = bottom[x], d = bottom[x + 1];
            // a d on one diagonal, b c on the other.
            if (a == d && b != a && c != a && !(b == c && thin(b)) && thin(a)) {
                if (const auto p = joins(y * w + x + 1, (y + 1) * w + x, a)) {
                    map[*p] = a;
                    wrote(*p / w);
                }
            } else if (b == c && a != b && d != b && !(a == d && thin(a)) && thin(b)) {
                if (const auto p = joins(y * w + x, (y + 1) * w + x + 1, b)) {
                    map[*p] = b;
                    wrote(*p / w);
                }
            }
            return false;
        });
    });
}

// Over the see-through ground a thin stroke round a fill steps across
// corners in two shades of its ink, its own where it lies over nothing and
// its blend with the fill where it lies over the fill, and its outer pixels
// between the steps are under half covered, flattened to the see-through
// colour. Neither shade's steps meet across a corner, so the join of steps
// finds none, and each piece of a pixel or two was merged into the ground
// as noise: a 1 px outline round a fill at 80 % fell apart into pieces,
// the fill drawn where its ink was. Where two such shades meet across a
// corner beside a see-through pixel, that pixel joins them in the stroke's
// own ink (of the two, the one the other is no blend of); the tracer places
// its side at the cover it shows.
void join_shade_steps_over_see_through(const Context& ctx, std::span<const std::uint8_t> line_colour,
                                       std::span<const Rgbf> palette_rgb, std::uint16_t clear, IndexMap& map)
{
    const std::size_t w = ctx.width, h = ctx.height, n = palette_rgb.size();
    if (w < 2 || h < 2 || std::find(line_colour.begin(), line_colour.end(), 1) == line_colour.end())
        return;
    const auto thin = [&](std::uint16_t v) { return v < line_colour.size() && line_colour[v] && v < n && v != clear; };
    // Whether u is v's blend with another colour of the palette.
    const auto blend_of = [&](std::uint16_t u, std::uint16_t v) {
        for (std::size_t f = 0; f < n; ++f) {
            if (f == u || f == v || f == clear)
                continue;
            const double t = blend_position(palette_rgb[u], palette_rgb[v], palette_rgb[f]);
            if (t > 0.0 && t < 1.0 &&
                blend_distance_sq(palette_rgb[u], palette_rgb[v], palette_rgb[f]) <= kBlendDistance * kBlendDistance)
                return true;
        }
        return false;
    };
    // The stroke's ink of two shades u and v, if they are two of one ink.
    const auto ink_of = [&](std::uint16_t u, std::uint16_t v) -> std::optional<std::uint16_t> {
        if (blend_of(u, v))
            return v;
        if (blend_of(v, u))
            return u;
        return std::nullopt;
    };
    // Whether the stroke runs on from pixel p along a row or a column in
    // either shade, u or v: a broad stroke's bands are no pieces of noise.
    // Nor where either pixel touches a third line colour: the shades then
    // lie along the rim of a band, which holds them.
    const auto runs_on = [&](std::size_t p, std::uint16_t u, std::uint16_t v) {
        const std::size_t x = p % w, y = p / w;
        int same = 0;
        bool band = false;
        const auto look = [&](std::size_t q) {
            const std::uint16_t k = map[q];
            same += k == u || k == v;
            band = band || (k != u && k != v && thin(k));
        };
        if (x > 0)
            look(p - 1);
        if (x + 1 < w)
            look(p + 1);
        if (y > 0)
            look(p - w);
        if (y + 1 < h)
            look(p + w);
        return same >= 2 || band;
    };
    // Read in bands of block rows on the workers, written once all are read.
    const std::size_t bands = pixel_bands(ctx, h - 1);
    std::vector<std::vector<std::pair<std::size_t, std::uint16_t>>> joins_in(bands);
    run_parts(bands, ctx.threads, [&](std::size_t band) {
        auto& joins = joins_in[band];
        for (std::size_t y = (h - 1) * band / bands; y < (h - 1) * (band + 1) / bands; ++y) {
            const std::uint16_t* top = map.data() + y * w;
            const std::uint16_t* bottom = top + w;
            each_changing_block(top, bottom, w, [&](std::size_t x) {
                const std::uint16_t a = top[x], b = top[x + 1], c = bottom[x], d = bottom[x + 1];
                const std::size_t pb = y * w + x + 1, pc = (y + 1) * w + x;
                // Two shades u, v on one diagonal, one of the other two pixels
                // see-through and the other neither shade.
                const auto steps = [&](std::uint16_t u, std::uint16_t v, std::uint16_t s, std::uint16_t t) {
                    return u != v && thin(u) && thin(v) && (s == clear) != (t == clear) && s != u && s != v && t != u &&
                           t != v;
                };
                if (steps(a, d, b, c)) {
                    if (!runs_on(y * w + x, a, d) && !runs_on(pb + w, a, d))
                        if (const auto ink = ink_of(a, d))
                            joins.emplace_back(b == clear ? pb : pc, *ink);
                } else if (steps(b, c, a, d)) {
                    if (!runs_on(pb, b, c) && !runs_on(pc, b, c))
                        if (const auto ink = ink_of(b, c))
                            joins.emplace_back(a == clear ? y * w + x : pb + w, *ink);
                }
                return false;
            });
        }
    });
    for (const auto& joins : joins_in)
        for (const auto& [p, ink] : joins)
            map[p] = ink;
}

// The share of the edge band's samples that meet another colour change on
// both sides, at least, for the band to be read as marks' widths rather than
// a blur's (see segment_sized): a scanned screen's were 0.42 to 0.9, scanned
// logos' 0.05 to 0.27.
constexpr double kWalledEdgeShare = 0.5;

// Channels summed below white of an ink whose rim pixel under half opacity,
// a quarter of the ink on average, differs from white as a strong edge (24).
constexpr double kRimInkFromWhite = 4.0 * 24.0;

// Step 7.2: the median width of the strong-edge band across colour changes,
// sampled on every other row and column; each side's run ends where its colour does.
// `see_through` is the palette index of the see-through colour, if any, and
// `palette_rgb` the palette with that colour compared as white.
// Colours from `first_faint` on are faint lines' own: drawn where no strong
// edge lies, the changes to them are no band's, and a picture with a few
// strokes and several such lines measured its strokes' blur as a pixel
// narrower and traced them with the crisp settings. `walled`, if given,
// takes the share of the samples whose band met another colour change on
// both sides before it ended.
double measure_edge_width(const Context& ctx, const EdgeBits& edges,
                          const IndexMap& map, std::optional<std::uint16_t> see_through,
                          std::span<const Rgbf> palette_rgb, std::size_t first_faint, double* walled = nullptr)
{
    const std::size_t w = ctx.width;
    const std::size_t h = ctx.height;
    // A run stays on its side's colour: across a thin line the band would
    // otherwise run on through the line into the far side, and a crisp line
    // 2 px wide would measure as a blurred edge 4 px wide.
    // `met` tells whether the run ended at another colour, still on the band.
    auto run = [&](std::size_t x, std::size_t y, std::ptrdiff_t dx, std::ptrdiff_t dy, std::size_t available,
                   bool& met) {
        std::uint16_t n = 0;
        const std::size_t p = y * w + x;
        const std::ptrdiff_t step = dy * std::ptrdiff_t(w) + dx;
        const std::uint16_t side = map[p];
        met = false;
        while (n < 8 && n < available) {
            const auto q = std::size_t(std::ptrdiff_t(p) + step * n);
            if (!edges.at(std::size_t(std::ptrdiff_t(x) + dx * n), std::size_t(std::ptrdiff_t(y) + dy * n)))
                break;
            if (map[q] != side) {
                met = true;
                break;
            }
            ++n;
        }
        // The rim pixels under half opacity took the see-through colour,
        // a step where on white they ramp: a band read into it is a pixel
        // short, and a crisp 2 px stroke read as 3 px of band, not 4. On
        // white such a pixel, a quarter of its ink on average, is part of
        // the band where its ink lies far enough from white.
        if (see_through && side == *see_through && n > 0) {
            const std::uint16_t inner = map[std::size_t(std::ptrdiff_t(p) - step)];
            if (inner < palette_rgb.size()) {
                const Rgbf& c = palette_rgb[inner];
                if (3.0 * 255.0 - c[0] - c[1] - c[2] > kRimInkFromWhite)
                    ++n;
            }
        }
        return n;
    };
    const auto faint = [&](std::uint16_t v) { return v >= first_faint && v < palette_rgb.size(); };
    // Bands of sampled rows on the workers, joined in row order.
    const std::size_t sampled_rows = (h + 1) / 2;
    const std::size_t bands = pixel_bands(ctx, sampled_rows);
    std::vector<std::vector<std::uint16_t>> band_samples(bands);
    std::vector<std::size_t> band_walled(bands, 0);
    run_parts(bands, ctx.threads, [&](std::size_t band) {
        std::vector<std::uint16_t>& samples = band_samples[band];
        bool before = false, after = false;
        const auto sample = [&](std::uint16_t a, std::uint16_t b) {
            samples.push_back(std::uint16_t(a + b));
            band_walled[band] += before && after;
        };
        for (std::size_t row = sampled_rows * band / bands; row < sampled_rows * (band + 1) / bands; ++row) {
            const std::size_t y = 2 * row;
            for (std::size_t x = 0; x + 1 < w; x += 2) {
                const std::size_t p = y * w + x;
                if (faint(map[p]))
                    continue;
                if (map[p] != map[p + 1] && !faint(map[p + 1]))
                    sample(run(x, y, -1, 0, x + 1, before), run(x + 1, y, 1, 0, w - x - 1, after));
                if (y + 1 < h && map[p] != map[p + w] && !faint(map[p + w]))
                    sample(run(x, y, 0, -1, y + 1, before), run(x, y + 1, 0, 1, h - y - 1, after));
            }
        }
    });
    std::vector<std::uint16_t> samples = std::move(band_samples[0]);
    for (std::size_t band = 1; band < bands; ++band)
        samples.insert(samples.end(), band_samples[band].begin(), band_samples[band].end());
    if (walled)
        *walled = samples.empty() ? 0.0
                                  : double(std::accumulate(band_walled.begin(), band_walled.end(), std::size_t(0))) /
                                        double(samples.size());
    if (samples.empty())
        return 2.0;
    const auto middle = samples.begin() + std::ptrdiff_t(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    return double(*middle);
}

// Fresh pages cost a fault and a clearing each, and most buffers of a run are
// written only after the smoothing. A helper thread takes their pages in, in
// the order they are first needed, while the first steps run (the workers
// leave a processor free), so those steps write resident memory. A buffer
// needed before the helper has begun it is made where it is needed, on all
// the workers; one the helper has begun is waited for. The labels are left
// to the workers: made once the smoothed image and the masks have gone, they
// take the pages those leave. Small images do not start the helper.
class FreshMaps {
public:
    enum Buffer : std::size_t { kFlat, kEdges, kLineCandidates, kMap, kLabels, kBuffers };

    FreshMaps(std::size_t width, std::size_t pixels, std::uint64_t threads, FreshBytes& flat, EdgeBits& edges,
              std::vector<std::uint8_t>& line_candidates, IndexMap& map,
              std::vector<std::uint32_t>& labels)
        : width_(width), pixels_(pixels), threads_(threads), flat_(flat), edges_(edges), line_candidates_(line_candidates),
          map_(map), labels_(labels)
    {
        constexpr std::size_t kMinPixels = std::size_t(1) << 20;
        if (pixels < kMinPixels || threads <= 1)
            return;
        try {
            helper_ = std::thread([this] {
                for (std::size_t which = 0; which < kLabels && !done_.load(std::memory_order_relaxed); ++which) {
                    if (!claim(Buffer(which)))
                        continue;
                    try {
                        prepare(Buffer(which), 1);
                    } catch (...) {
                        // Left as it was: its user sees the wrong size and makes it.
                    }
                    release(Buffer(which));
                }
            });
        } catch (...) {
            // No thread: every buffer is made where it is first needed.
        }
    }
    FreshMaps(const FreshMaps&) = delete;
    FreshMaps& operator=(const FreshMaps&) = delete;
    ~FreshMaps()
    {
        done_.store(true, std::memory_order_relaxed);
        if (helper_.joinable())
            helper_.join();
    }

    // Makes `which` ready for its first use.
    void need(Buffer which)
    {
        if (claim(which)) {
            struct Release {
                FreshMaps& maps;
                Buffer which;
                ~Release() { maps.release(which); }
            } release_when_done{*this, which};
            prepare(which, threads_);
            return;
        }
        std::atomic<int>& state = state_[which];
        for (int seen = state.load(std::memory_order_acquire); seen != kReady;
             seen = state.load(std::memory_order_acquire))
            state.wait(seen, std::memory_order_acquire);
    }

private:
    static constexpr int kFree = 0, kClaimed = 1, kReady = 2;

    bool claim(Buffer which)
    {
        int expected = kFree;
        return state_[which].compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel);
    }

    void release(Buffer which)
    {
        state_[which].store(kReady, std::memory_order_release);
        state_[which].notify_all();
    }

    void prepare(Buffer which, std::uint64_t threads)
    {
        const auto make = [&](auto& buffer, const auto& value) {
            if (buffer.size() != pixels_) {
                buffer.clear();
                resize_fresh(buffer, pixels_, threads, value);
            }
        };
        switch (which) {
        case kFlat: make(flat_, std::uint8_t(0)); break;
        case kEdges: edges_.make(width_, width_ ? pixels_ / width_ : 0, threads); break;
        case kLineCandidates: make(line_candidates_, std::uint8_t(0)); break;
        // Steps 4 and 5 write every pixel between them, and step 5 reads
        // only those step 4 wrote: the map needs no fill.
        case kMap: make(map_, std::uint16_t(0)); break;
        case kLabels: make(labels_, std::uint32_t(0)); break;
        case kBuffers: break;
        }
    }

    std::size_t width_;
    std::size_t pixels_;
    std::uint64_t threads_;
    FreshBytes& flat_;
    EdgeBits& edges_;
    std::vector<std::uint8_t>& line_candidates_;
    IndexMap& map_;
    std::vector<std::uint32_t>& labels_;
    std::array<std::atomic<int>, kBuffers> state_{};
    std::atomic<bool> done_{false};
    std::thread helper_;
};

std::string decimal(std::uint64_t value)
{
    std::array<char, 24> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    return std::string(buffer.data(), end);
}

} // namespace

std::vector<std::uint8_t> smooth_image(const RgbRaster& image, std::uint64_t threads)
{
    const CancelProbe never = [] { return false; };
    const Context ctx{image, image.width, image.height, image.pixel_count(), threads, never};
    if (!ctx.pixels)
        return {};
    const FreshBytes out = smooth(ctx);
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

std::vector<std::uint8_t> flat_mask_of(const RgbRaster& smoothed, std::uint64_t threads)
{
    const CancelProbe never = [] { return false; };
    const Context ctx{smoothed, smoothed.width, smoothed.height, smoothed.pixel_count(), threads, never};
    if (!ctx.pixels)
        return {};
    const FreshBytes flat = flat_mask(ctx, smoothed.data);
    return std::vector<std::uint8_t>(flat.begin(), flat.end());
}

// The grid of pixel corners has width * (height + 1) horizontal and
// (width + 1) * height vertical edges; all of them must be numbered in 32 bits.
Result<void> check_traceable_size(std::uint64_t width, std::uint64_t height)
{
    using Wide = unsigned __int128;
    const Wide edges = Wide(width) * (Wide(height) + 1) + (Wide(width) + 1) * Wide(height);
    if (edges <= std::numeric_limits<std::uint32_t>::max())
        return {};
    return fail("This image is too large to trace (" + decimal(width) + " × " + decimal(height) +
                " pixels). Tracing handles images of up to about 2,100 megapixels; scale the "
                "image down and try again.");
}

std::uint32_t auto_min_region_size(std::uint64_t width, std::uint64_t height, double edge_width)
{
    constexpr double kMax = 4294967295.0;
    const double d = std::max(double(std::min(width, height)) / 600.0, 0.5);
    // Up to 600 px the size grows with the area; beyond, with the side only:
    // a line 2 px wide stays 2 px wide however large the image, and an area
    // rule would merge a stroke of a 4000 px render away as noise.
    const double base = std::clamp(std::max(std::round(d < 1.0 ? 12.0 * d * d : 12.0 * d), 4.0), 0.0, kMax);
    const double size = std::round((std::max(edge_width - 3.0, 0.0) + 1.0) * double(std::uint32_t(base)));
    return std::uint32_t(std::clamp(size, 0.0, kMax));
}

Result<std::optional<RegionMap>> segment_image(const RgbRaster& image, float merge_radius,
                                               std::optional<std::uint64_t> colour_count,
                                               std::optional<std::uint32_t> min_region_size,
                                               std::uint64_t threads, const CancelFlag& cancel,
                                               std::optional<RgbColour> see_through, std::uint64_t photo_regions,
                                               bool pixel_art)
{
    const CancelProbe probe = [&cancel] { return cancel.load(std::memory_order_relaxed); };
    return segment_image_polling(image, merge_radius, colour_count, min_region_size, threads, probe, see_through,
                                 photo_regions, pixel_art);
}

namespace {

// The share of sampled pixels with no flat pixel within kTextureReach of
// them across and down (a square around each), counted in bands of rows on
// the workers.
double textured_share(std::size_t width, std::size_t height, std::span<const std::uint8_t> flat,
                      std::uint64_t threads)
{
    if (width == 0 || height == 0)
        return 0.0;
    const std::size_t reach = kTextureReach;
    const std::size_t rows = (height + kTextureRowStep - 1) / kTextureRowStep;
    const std::size_t parts = std::size_t(std::clamp<std::uint64_t>(threads, 1, std::max<std::size_t>(rows / 64, 1)));
    std::vector<std::uint64_t> counted(parts, 0);
    run_parts(parts, threads, [&](std::size_t part) {
        std::vector<std::uint8_t> near(width);
        std::uint64_t textured = 0;
        for (std::size_t row = rows * part / parts; row < rows * (part + 1) / parts; ++row) {
            const std::size_t y = row * kTextureRowStep;
            // Whether a flat pixel lies within reach up or down, per column.
            const std::size_t top = y >= reach ? y - reach : 0, bottom = std::min(height - 1, y + reach);
            std::fill(near.begin(), near.end(), std::uint8_t(0));
            for (std::size_t r = top; r <= bottom; ++r) {
                const std::uint8_t* line = flat.data() + r * width;
                for (std::size_t x = 0; x < width; ++x)
                    near[x] |= line[x];
            }
            // Then within reach across: a window of 2 * reach + 1 columns.
            std::size_t in_window = 0;
            for (std::size_t x = 0; x < std::min(width, reach); ++x)
                in_window += near[x] != 0;
            for (std::size_t x = 0; x < width; ++x) {
                if (x + reach < width)
                    in_window += near[x + reach] != 0;
                if (x > reach)
                    in_window -= near[x - reach - 1] != 0;
                textured += in_window == 0;
            }
        }
        counted[part] = textured;
    });
    std::uint64_t textured = 0;
    for (const std::uint64_t c : counted)
        textured += c;
    return double(textured) / double(rows * width);
}

// A photo's cells each stand for a patch of shading: painted in the mean of
// their own pixels rather than their palette colour's, which is the mean of
// every cell of that shade across the picture, they follow it more closely.
// Line colours and the see-through colour keep theirs.
void paint_cells_in_their_own_colours(RegionMap& result, const RegionLabels& regions,
                                      std::span<const std::uint8_t> rgb, std::span<const std::uint8_t> line_colour,
                                      const std::optional<SeeThrough>& clear)
{
    const std::size_t cells = regions.sizes.size();
    std::vector<std::array<std::uint64_t, 3>> sums(cells, {0, 0, 0});
    for (std::size_t p = 0; p < regions.labels.size(); ++p)
        for (std::size_t k = 0; k < 3; ++k)
            sums[regions.labels[p]][k] += rgb[3 * p + k];
    // More cells than colour indices: the largest, which weigh most, are
    // painted first, and once the indices run out the rest keep their shade
    // of the palette (no two cells of it touch).
    const bool crowded = result.palette.size() + cells > kUnassigned;
    std::vector<std::uint32_t> order(cells);
    std::iota(order.begin(), order.end(), 0u);
    if (crowded)
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return regions.sizes[a] > regions.sizes[b]; });
    for (const std::uint32_t r : order) {
        if (result.palette.size() >= kUnassigned)
            break;
        const std::uint16_t colour = result.region_colour_index[r];
        if ((colour < line_colour.size() && line_colour[colour]) || (clear && clear->index == colour))
            continue;
        PaletteColour own;
        for (std::size_t k = 0; k < 3; ++k)
            own.rgb[k] = round_channel(float(double(sums[r][k]) / double(regions.sizes[r])));
        own.lab = srgb_to_lab(own.rgb[0], own.rgb[1], own.rgb[2]);
        result.region_colour_index[r] = std::uint16_t(result.palette.size());
        result.palette.push_back(own);
    }
}

// Pixel art's cells are painted in their own colours too, which are their
// blocks' colours, not the mean of every shade joined with theirs across the
// picture; the cells of one colour share it, so the palette stays the inks.
void paint_blocks_in_their_own_colours(RegionMap& result, const RegionLabels& regions,
                                       std::span<const std::uint8_t> rgb, const std::optional<SeeThrough>& clear)
{
    const std::size_t cells = regions.sizes.size();
    std::vector<std::array<std::uint64_t, 3>> sums(cells, {0, 0, 0});
    for (std::size_t p = 0; p < regions.labels.size(); ++p)
        for (std::size_t k = 0; k < 3; ++k)
            sums[regions.labels[p]][k] += rgb[3 * p + k];
    const auto key = [](const std::array<std::uint8_t, 3>& c) {
        return std::uint32_t(c[0]) << 16 | std::uint32_t(c[1]) << 8 | c[2];
    };
    std::unordered_map<std::uint32_t, std::uint16_t> index_of;
    for (std::size_t k = 0; k < result.palette.size(); ++k)
        index_of.emplace(key(result.palette[k].rgb), std::uint16_t(k));
    for (std::size_t r = 0; r < cells; ++r) {
        const std::uint16_t colour = result.region_colour_index[r];
        if (clear && clear->index == colour)
            continue;
        PaletteColour own;
        for (std::size_t k = 0; k < 3; ++k)
            own.rgb[k] = round_channel(float(double(sums[r][k]) / double(regions.sizes[r])));
        if (own.rgb == result.palette[colour].rgb)
            continue;
        const std::uint32_t at = key(own.rgb);
        if (const auto found = index_of.find(at); found != index_of.end()) {
            result.region_colour_index[r] = found->second;
            continue;
        }
        if (result.palette.size() >= kUnassigned)
            continue;
        own.lab = srgb_to_lab(own.rgb[0], own.rgb[1], own.rgb[2]);
        index_of.emplace(at, std::uint16_t(result.palette.size()));
        result.region_colour_index[r] = std::uint16_t(result.palette.size());
        result.palette.push_back(own);
    }
}

// A photo's own shades (its palette and the merge radius it was cut at),
// handed to a tile of it that is segmented as a part of the whole would be.
struct GivenShades {
    const std::vector<ColourCluster>& clusters;
    float merge_radius;
    std::uint32_t region_divisor = kPhotoRegionDivisor;
};

// A busy photo's small patches are counted only after the costliest steps.
// An estimate from kPhotoEstimateGrid a side of tiles past the budget by
// this share gives them up before those steps. The estimate counts a region
// cut by a tile's top or left border but not one cut by its bottom or right
// border, so that a tile's cut regions are counted about once across its
// neighbours; the margin covers what the tiles miss of the picture, so a
// picture given up comes to more than the budget in the full count too. One
// near the budget is counted in full.
constexpr double kPhotoEstimateMargin = 1.25;
constexpr std::size_t kPhotoEstimateGrid = 8;
// A photo too busy for the budget in its smallest patches is tried with
// larger ones, the smallest region divided by each of these in turn, before
// it is given up for artwork's handling: its texture drawn in its own shades
// a little coarser is far closer than in artwork's few flat colours.
constexpr std::uint32_t kBusyPhotoRegionDivisors[] = {6, 4, 3};

std::optional<double> fine_region_estimate(const RgbRaster& image, const GivenShades& shades,
                                           std::pair<std::uint64_t, std::uint64_t> sized_as, std::uint64_t threads,
                                           const CancelProbe& cancelled, std::optional<RgbColour> see_through);

// The steps before a photo's palette, which do not depend on how it is
// segmented: kept from a pass that gave up its small patches early for the
// pass that segments it in fewer shades.
struct FirstSteps {
    FreshBytes smoothed;
    FreshBytes flat;
    EdgeBits edges;
    std::vector<ColourCluster> clusters;
    bool some_flat = false;
    bool kept = false;
    // Taken for a photo by its texture alone, with few flat colours (see
    // kTexturedPhotoShare): too busy for its own shades, it is segmented
    // again as the artwork its few flat colours make, marks on its flat
    // blocks standing apart as on artwork's.
    bool textured = false;
    // A photo's smallest region, of the automatic one (see
    // kPhotoRegionDivisor), and the regions it came to when they were
    // counted in full past the budget.
    std::uint32_t region_divisor = kPhotoRegionDivisor;
    double regions_found = 0.0;
};

// Soft edges. An enlarged picture's edge between two colours far apart is a
// ramp several pixels wide; drawn as one step between its sides, every pixel
// of the ramp but the middle one is far off. The pixels well inside such a
// ramp are drawn in two shades of it, one nearer each side, so the drawn edge
// steps down the ramp as the picture does. Only a ramp that changes all along
// its width counts: an anti-aliased edge has one pixel between its sides, a
// scan's blur two or more, and a band of a third colour between two others
// holds its colour across its width.
//
// The shades are drawn on one side of the ramp's middle only: the side of the
// shape drawn first, the larger one, which the other is drawn over. The shape
// drawn over it keeps its pixels up to the middle, so its outline (the one cut
// lines follow) stays on the edge and its corners stay sharp, and a small
// shape inside another (a letter's counter) keeps every pixel it had. A thin
// stroke drawn first (a ring's ink, under the paper inside it) keeps its
// pixels too: its shades go on the thicker side. Where an edge is placed
// between pixels a shade is read as its side's colour.
constexpr std::ptrdiff_t kSoftEdgeReach = 4;  // pixels to each side where its two colours are read
// And nearer where those are one colour: across a small ring's stroke of a
// few pixels, or across its hole, the full reach lands on the paper beyond,
// and its soft rim was found only in pieces.
constexpr std::ptrdiff_t kSoftEdgeNearReach = 2;
constexpr int kSoftEdgeLeastSides = 90;        // summed channel difference of the two sides
constexpr std::size_t kSoftEdgeLeastRamp = 3;  // ramp pixels across the edge, at the least
constexpr std::size_t kSoftEdgeLeastScanRamp = 2; // and across a scan's edge
constexpr double kSoftEdgeFirst = 0.1;        // blend positions of a ramp's pixels
constexpr double kSoftEdgeLast = 0.9;
constexpr double kSoftEdgeInnerFirst = 0.15;  // and of its inner part
constexpr double kSoftEdgeInnerLast = 0.85;
constexpr double kSoftEdgeLeastRise = 0.05;    // from one ramp pixel to the next
constexpr double kSoftEdgeOffBlendSq = 20.0 * 20.0;
constexpr int kSoftEdgeRidge = 30;          // summed channels, see key_of
constexpr double kSoftEdgeLeastShare = 0.5; // of the pixels between far sides, on soft ramps
constexpr double kSoftEdgeLeastShareBesideShadow = 0.25; // and of the artwork's, judged with a soft shadow's
constexpr double kSoftEdgeOwnColour = 24.0; // summed channels
constexpr std::ptrdiff_t kSoftEdgeGap = 2 * kSoftEdgeReach; // along the edge, between pieces of one shade
constexpr double kSoftEdgeThinStroke = 10.0; // px of thickness, below which a stroke keeps its ramp's pixels

void draw_soft_edges(const RgbRaster& image, IndexMap& map, RegionLabels& regions, std::vector<PaletteColour>& palette,
                     std::vector<std::uint16_t>& edge_side, std::optional<std::uint16_t> clear,
                     std::uint32_t min_region_size, std::uint64_t threads)
{
    const std::size_t w = image.width;
    const std::size_t h = image.height;
    const std::ptrdiff_t reach = kSoftEdgeReach;
    if (w < std::size_t(2 * reach + 1) || h < std::size_t(2 * reach + 1))
        return;
    std::vector<Rgbf> sides(palette.size());
    for (std::size_t k = 0; k < palette.size(); ++k)
        sides[k] = {double(palette[k].rgb[0]), double(palette[k].rgb[1]), double(palette[k].rgb[2])};
    // The see-through colour is read as the white that shows where it is
    // removed: a soft shadow or glow flattened over white ramps into it.
    if (clear)
        sides[*clear] = {255.0, 255.0, 255.0};
    const auto source = [&](std::size_t p) {
        const std::uint8_t* c = image.data.data() + 3 * p;
        return Rgbf{double(c[0]), double(c[1]), double(c[2])};
    };
    // The shade a pixel takes, keyed by its two sides (lower index first) and
    // which half of the ramp it lies in; nothing when it is on no soft ramp.
    // Across the edge, where the picture changes fastest: a crisp edge
    // crossed at a slant is as wide as a soft one along a row, and a thin
    // slanted stroke, followed down a column, ramps in and out of its ink.
    // A pixel's steps to its neighbours find a thin stroke's across; the
    // step over two pixels each way finds a soft ramp's through its noise.
    // A found pixel's key holds, above its shade, whether its ramp is as wide
    // as an enlargement's, whether it lies nearer the side before it along
    // its step, whether that step runs down a column and whether its sides
    // were read at the near reach: which of them take a shade waits on the
    // whole picture.
    // A ramp into the see-through colour is marked too: it is judged apart.
    constexpr std::uint64_t kWideRamp = std::uint64_t(1) << 48, kNearerBefore = std::uint64_t(1) << 49,
                            kDownColumn = std::uint64_t(1) << 50, kNearSides = std::uint64_t(1) << 51,
                            kIntoClear = std::uint64_t(1) << 52;
    // A white shape beside the see-through colour, both read as white: a
    // sticker's border with its shadow between, a few pixels wide, has them
    // at the full reach on either side, and the shadow's ramp is read at the
    // near reach as it is between two shapes of one colour.
    const auto alike_across_clear = [&](std::uint16_t a, std::uint16_t b) {
        return clear && (a == *clear || b == *clear) && l1_distance(sides[a], sides[b]) < kSoftEdgeLeastSides;
    };
    const auto key_of = [&](std::size_t x, std::size_t y, std::size_t& mid, std::size_t& soft,
                            std::size_t& scan_soft, std::size_t& clear_mid,
                            std::size_t& clear_soft) -> std::optional<std::uint64_t> {
        const std::size_t p = y * w + x;
        const auto rise = [&](std::size_t before, std::size_t after) { return l1_distance(source(before), source(after)); };
        if (x < std::size_t(reach) || x + std::size_t(reach) >= w || y < std::size_t(reach) ||
            y + std::size_t(reach) >= h)
            return std::nullopt;
        // Two sides far apart either way, or nothing to look at further.
        const auto far_sides = [&](std::size_t s) {
            std::uint16_t a = map[p - std::size_t(reach) * s], b = map[p + std::size_t(reach) * s];
            if (a == b || alike_across_clear(a, b)) {
                a = map[p - std::size_t(kSoftEdgeNearReach) * s];
                b = map[p + std::size_t(kSoftEdgeNearReach) * s];
            }
            if (a == b)
                return false;
            return l1_distance(sides[a], sides[b]) >= kSoftEdgeLeastSides;
        };
        if (!far_sides(1) && !far_sides(w))
            return std::nullopt;
        const auto steepness = [&](std::size_t s) {
            return std::max({rise(p - s, p), rise(p, p + s), rise(p - 2 * s, p + 2 * s) / 2.0});
        };
        // A thin line's pixel is darker or lighter than the pixels two
        // away on both sides, across the line; a ramp's lies between them.
        const auto level = [&](std::size_t q) {
            const std::uint8_t* c = image.data.data() + 3 * q;
            return int(c[0]) + int(c[1]) + int(c[2]);
        };
        for (const std::size_t s : {std::size_t(1), w}) {
            const int before = level(p) - level(p - 2 * s), after = level(p) - level(p + 2 * s);
            if ((before > kSoftEdgeRidge && after > kSoftEdgeRidge) || (before < -kSoftEdgeRidge && after < -kSoftEdgeRidge))
                return std::nullopt;
        }
        const std::ptrdiff_t step = steepness(1) >= steepness(w) ? 1 : std::ptrdiff_t(w);
        std::uint16_t a = map[std::size_t(std::ptrdiff_t(p) - reach * step)];
        std::uint16_t b = map[std::size_t(std::ptrdiff_t(p) + reach * step)];
        const bool across_clear = alike_across_clear(a, b);
        const bool near_sides = a == b || across_clear;
        if (near_sides) {
            a = map[std::size_t(std::ptrdiff_t(p) - kSoftEdgeNearReach * step)];
            b = map[std::size_t(std::ptrdiff_t(p) + kSoftEdgeNearReach * step)];
        }
        if (a == b)
            return std::nullopt;
        const bool into_clear = clear && (a == *clear || b == *clear);
        const Rgbf& ca = sides[a];
        const Rgbf& cb = sides[b];
        if (l1_distance(ca, cb) < kSoftEdgeLeastSides)
            return std::nullopt;
        const Rgbf c = source(p);
        // A band of a third colour between the two, drawn in its colour
        // already, is artwork of its own.
        const std::uint16_t own = map[p];
        if (own != a && own != b && l1_distance(sides[own], c) <= kSoftEdgeOwnColour)
            return std::nullopt;
        const double t = blend_position(c, ca, cb);
        if (t < kSoftEdgeFirst || t > kSoftEdgeLast || blend_distance_sq(c, ca, cb) > kSoftEdgeOffBlendSq)
            return std::nullopt;
        // The ramp through the pixel: its neighbours on the way to each side,
        // each further along the blend than the last, within `first` and
        // `last` of the blend.
        const auto ramp_within = [&](double first, double last_place) {
            if (t < first || t > last_place)
                return std::size_t(0);
            std::size_t ramp = 1;
            for (int way = -1; way <= 1; way += 2) {
                double last = t;
                for (std::ptrdiff_t k = 1; k < reach; ++k) {
                    const Rgbf q = source(std::size_t(std::ptrdiff_t(p) + way * k * step));
                    const double s = blend_position(q, ca, cb);
                    if (s < first || s > last_place || blend_distance_sq(q, ca, cb) > kSoftEdgeOffBlendSq ||
                        (s - last) * way < kSoftEdgeLeastRise)
                        break;
                    last = s;
                    ++ramp;
                }
            }
            return ramp;
        };
        // Whether the picture's edges are soft is judged on the ramps' inner
        // part, which a scan's blur seldom stretches over three pixels (but
        // often over two); a
        // soft ramp's pixels are taken out to its outer part, so a band a
        // few pixels wide is found along the whole edge, not in pieces.
        // A narrow shadow read at the near reach across the see-through
        // colour has short ramps whatever its blur: it leaves the judgement
        // to the others.
        if (!across_clear && t >= kSoftEdgeInnerFirst && t <= kSoftEdgeInnerLast) {
            const std::size_t inner = ramp_within(kSoftEdgeInnerFirst, kSoftEdgeInnerLast);
            if (into_clear) {
                ++clear_mid;
                clear_soft += inner >= kSoftEdgeLeastRamp;
            } else {
                ++mid;
                soft += inner >= kSoftEdgeLeastRamp;
                scan_soft += inner >= kSoftEdgeLeastScanRamp;
            }
        }
        const std::size_t ramp = ramp_within(kSoftEdgeFirst, kSoftEdgeLast);
        if (ramp < kSoftEdgeLeastScanRamp)
            return std::nullopt;
        const std::uint16_t low = std::min(a, b), high = std::max(a, b);
        const bool nearer_low = (low == a) == (t < 0.5);
        return (std::uint64_t(low) << 17) | (std::uint64_t(high) << 1) | (nearer_low ? 0u : 1u) |
               (ramp >= kSoftEdgeLeastRamp ? kWideRamp : 0) | (t < 0.5 ? kNearerBefore : 0) |
               (step == 1 ? 0 : kDownColumn) | (near_sides ? kNearSides : 0) |
               (into_clear ? kIntoClear : 0);
    };
    constexpr std::size_t kMinBandRows = 64;
    const std::size_t bands = std::size_t(std::clamp<std::uint64_t>(std::min<std::uint64_t>(threads, h / kMinBandRows), 1, 64));
    std::vector<std::vector<std::pair<std::uint32_t, std::uint64_t>>> band_found(bands);
    std::vector<std::size_t> band_mid(bands, 0), band_soft(bands, 0), band_scan_soft(bands, 0);
    std::vector<std::size_t> band_clear_mid(bands, 0), band_clear_soft(bands, 0);
    run_parts(bands, threads, [&](std::size_t band) {
        auto& out = band_found[band];
        std::size_t& mid = band_mid[band];
        std::size_t& soft = band_soft[band];
        std::size_t& scan_soft = band_scan_soft[band];
        std::size_t& clear_mid = band_clear_mid[band];
        std::size_t& clear_soft = band_clear_soft[band];
        // Most pixels have one colour on both sides either way: the rows are
        // read through plain pointers, as this pass touches every pixel.
        const std::uint16_t* const colours = map.data();
        const std::size_t r = std::size_t(reach);
        for (std::size_t y = h * band / bands; y < h * (band + 1) / bands; ++y) {
            const std::uint16_t* const row = colours + y * w;
            const bool rows_apart = y >= r && y + r < h;
            const std::uint16_t* const above = rows_apart ? row - r * w : row;
            const std::uint16_t* const below = rows_apart ? row + r * w : row;
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t p = y * w + x;
                constexpr std::size_t n = std::size_t(kSoftEdgeNearReach);
                const bool maybe_x = x >= r && x + r < w && (row[x - r] != row[x + r] || row[x - n] != row[x + n]);
                const bool maybe_y = rows_apart && (above[x] != below[x] || row[x - n * w] != row[x + n * w]);
                if (!maybe_x && !maybe_y)
                    continue;
                if (const auto key = key_of(x, y, mid, soft, scan_soft, clear_mid, clear_soft))
                    out.emplace_back(std::uint32_t(p), *key);
            }
        }
    });
    std::vector<std::pair<std::uint32_t, std::uint64_t>> found;
    for (auto& part : band_found)
        found.insert(found.end(), part.begin(), part.end());
    std::vector<std::vector<std::pair<std::uint32_t, std::uint64_t>>>().swap(band_found);
    // Soft edges are the picture's own, an enlargement's, when most of the
    // pixels between two such sides lie on ramps three pixels wide or more.
    // A scan's edges are mostly two pixels wide, and the few of its ramps
    // that noise or its compression widen, drawn in shades on both sides,
    // were short strips that pulled the outline of the shape beside them off
    // its place. When most of its ramps are two pixels wide, every ramp of
    // two or more is drawn, but only its half on the side of the shape drawn
    // first: the shape over it keeps its outline and corners on the edge.
    const std::size_t mid = std::accumulate(band_mid.begin(), band_mid.end(), std::size_t(0));
    const std::size_t soft = std::accumulate(band_soft.begin(), band_soft.end(), std::size_t(0));
    const std::size_t scan_soft = std::accumulate(band_scan_soft.begin(), band_scan_soft.end(), std::size_t(0));
    // Over a see-through colour the ramps into it are a soft shadow's or
    // glow's, soft however crisp the artwork is, and judged apart from the
    // artwork's edges: where most of these ramps are three pixels wide or
    // more, their shades are drawn, standing for themselves as an
    // enlargement's do. Flattened over white, a sticker's shadow is judged
    // with its edges, and its wide ramps are what make most of them soft:
    // so are they here, or its border's few soft ramps beside its crisp
    // artwork read as a scan's, and its shadow went without its shades.
    // Beside the artwork's soft edges they are drawn too (a wide shadow's
    // dark core falls off in bands of its own). A scan's edges keep to
    // their own: its shades go on one side of each edge.
    const std::size_t clear_mid = std::accumulate(band_clear_mid.begin(), band_clear_mid.end(), std::size_t(0));
    const std::size_t clear_soft = std::accumulate(band_clear_soft.begin(), band_clear_soft.end(), std::size_t(0));
    const bool soft_shadow = clear_mid > 0 && double(clear_soft) >= kSoftEdgeLeastShare * double(clear_mid);
    const bool enlarged =
        double(soft) >= kSoftEdgeLeastShare * double(mid) ||
        (soft_shadow && double(soft) >= kSoftEdgeLeastShareBesideShadow * double(mid) &&
         double(soft + clear_soft) >= kSoftEdgeLeastShare * double(mid + clear_mid));
    const bool scanned = !enlarged && double(scan_soft) >= kSoftEdgeLeastShare * double(mid);
    if (found.empty() || (!enlarged && !scanned && !soft_shadow))
        return;
    if (scanned || !soft_shadow)
        std::erase_if(found, [&](const auto& f) { return (f.second & kIntoClear) != 0; });
    if (!enlarged && !scanned)
        std::erase_if(found, [&](const auto& f) { return (f.second & kIntoClear) == 0; });
    if (!scanned) {
        std::erase_if(found, [&](const auto& f) { return (f.second & kWideRamp) == 0; });
    } else {
        // Which of two shapes is drawn first: the one whose outline holds
        // more, told by the regions' bounding boxes (a ring round a disc
        // holds it).
        const std::size_t n = regions.sizes.size();
        std::vector<std::uint64_t> box_area(n, 0);
        // And each one's thickness: twice its area over its outline's length,
        // in pixel sides (which a slant lengthens a little).
        std::vector<std::uint64_t> outline(n, 0);
        {
            std::vector<std::uint32_t> x0(n, std::numeric_limits<std::uint32_t>::max()), y0(n, 0), x1(n, 0), y1(n, 0);
            for (std::size_t y = 0; y < h; ++y)
                for (std::size_t x = 0; x < w; ++x) {
                    const std::size_t p = y * w + x;
                    const std::uint32_t r = regions.labels[p];
                    if (x + 1 < w && regions.labels[p + 1] != r) {
                        ++outline[r];
                        ++outline[regions.labels[p + 1]];
                    }
                    if (y + 1 < h && regions.labels[p + w] != r) {
                        ++outline[r];
                        ++outline[regions.labels[p + w]];
                    }
                    if (x0[r] == std::numeric_limits<std::uint32_t>::max())
                        y0[r] = std::uint32_t(y);
                    x0[r] = std::min(x0[r], std::uint32_t(x));
                    x1[r] = std::max(x1[r], std::uint32_t(x));
                    y1[r] = std::uint32_t(y);
                }
            for (std::size_t r = 0; r < n; ++r)
                if (x0[r] <= x1[r])
                    box_area[r] = std::uint64_t(x1[r] - x0[r] + 1) * (y1[r] - y0[r] + 1);
        }
        const auto thickness = [&](std::uint32_t r) {
            return outline[r] == 0 ? std::numeric_limits<double>::infinity()
                                   : 2.0 * double(regions.sizes[r]) / double(outline[r]);
        };
        const auto drawn_first = [&](std::uint32_t a, std::uint32_t b) {
            return box_area[a] > box_area[b] || (box_area[a] == box_area[b] && regions.sizes[a] >= regions.sizes[b]);
        };
        // The shades go on the side of the shape drawn first, unless that
        // shape is a stroke thinner than the one across: a ring's or an
        // outlined box's ink is drawn under the paper inside it, and its
        // inner ramp taken from the ink left a core of two or three pixels
        // that noise broke into pieces of shade, while the paper's pale
        // half of the ramp was drawn flat white.
        const auto shaded_side = [&](std::uint32_t a, std::uint32_t b) {
            const bool a_first = drawn_first(a, b);
            const double first = thickness(a_first ? a : b), other = thickness(a_first ? b : a);
            return first < kSoftEdgeThinStroke && other > first ? !a_first : a_first;
        };
        // Kept: a pixel on the shaded side, and of that shape. A letter's
        // counter, its own region inside the letter, is no part of the
        // ground's ramp beyond the letter.
        std::erase_if(found, [&](const auto& f) {
            const std::ptrdiff_t step = (f.second & kDownColumn) != 0 ? std::ptrdiff_t(w) : 1;
            const std::ptrdiff_t at = (f.second & kNearSides) != 0 ? kSoftEdgeNearReach : reach;
            const std::uint32_t ra = regions.labels[std::size_t(std::ptrdiff_t(f.first) - at * step)];
            const std::uint32_t rb = regions.labels[std::size_t(std::ptrdiff_t(f.first) + at * step)];
            const bool a_first = shaded_side(ra, rb);
            return ((f.second & kNearerBefore) != 0) != a_first || regions.labels[f.first] != (a_first ? ra : rb);
        });
    }
    for (auto& f : found)
        f.second &= ~(kWideRamp | kNearerBefore | kDownColumn | kNearSides | kIntoClear);
    if (found.empty())
        return;
    std::vector<std::uint64_t> keys;
    keys.reserve(found.size());
    for (const auto& f : found)
        keys.push_back(f.second);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    const std::size_t first = palette.size();
    if (first + keys.size() > std::numeric_limits<std::uint16_t>::max())
        return;
    // Each shade is the mean of its pixels.
    std::vector<std::array<double, 4>> sums(keys.size(), {0.0, 0.0, 0.0, 0.0});
    std::vector<std::uint16_t> was(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto [p, key] = found[i];
        const std::size_t k = std::size_t(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
        const Rgbf c = source(p);
        for (std::size_t j = 0; j < 3; ++j)
            sums[k][j] += c[j];
        sums[k][3] += 1.0;
        was[i] = map[p];
        map[p] = std::uint16_t(first + k);
    }
    // An enlargement's shades stand for themselves: its edges step down
    // their ramps on both sides.
    if (scanned) {
        edge_side.resize(first);
        std::iota(edge_side.begin(), edge_side.end(), std::uint16_t(0));
    }
    for (std::size_t k = 0; k < sums.size(); ++k) {
        PaletteColour colour;
        for (std::size_t j = 0; j < 3; ++j)
            colour.rgb[j] = round_channel(float(sums[k][j] / sums[k][3]));
        colour.lab = srgb_to_lab(colour.rgb[0], colour.rgb[1], colour.rgb[2]);
        palette.push_back(colour);
        const bool nearer_low = (keys[k] & 1) == 0;
        if (scanned)
            edge_side.push_back(std::uint16_t(nearer_low ? keys[k] >> 17 : (keys[k] >> 1) & 0xffff));
    }
    // Grain breaks a slow ramp's steady rise here and there along its edge,
    // and its shades into many short pieces, each a path of its own. A pixel
    // still drawn as one of the two sides, with a piece of one shade within
    // kSoftEdgeGap on both sides of it along a row or a column, takes that
    // shade when its colour lies in the shade's half of the blend.
    {
        // The map is only read until all are found: bands of rows look on
        // the workers, their finds joined in row order.
        const std::ptrdiff_t gap = kSoftEdgeGap;
        const std::size_t rows = h > 2 * std::size_t(gap) ? h - 2 * std::size_t(gap) : 0;
        const std::size_t parts = std::size_t(std::clamp<std::uint64_t>(
            std::min<std::uint64_t>(threads, rows / kMinBandRows), 1, 64));
        std::vector<std::vector<std::pair<std::uint32_t, std::uint16_t>>> part_bridged(parts);
        run_parts(parts, threads, [&](std::size_t part) {
            std::vector<std::pair<std::uint32_t, std::uint16_t>>& bridged = part_bridged[part];
            // Read through plain pointers, as this pass touches every pixel.
            const std::uint16_t* const shades = map.data();
            const std::size_t shade_from = first;
            // The nearest shade's row above each column and its column to the
            // left, kept as the rows are walked: most pixels have none within
            // the gap, and they looked gap pixels back both ways for it.
            constexpr std::size_t kNone = SIZE_MAX;
            const std::size_t top = std::size_t(gap) + rows * part / parts;
            std::vector<std::size_t> above(w, kNone);
            for (std::size_t y = top - std::size_t(gap); y < top; ++y)
                for (std::size_t x = 0; x < w; ++x)
                    if (shades[y * w + x] >= shade_from)
                        above[x] = y;
            for (std::size_t y = top; y < std::size_t(gap) + rows * (part + 1) / parts; ++y) {
                std::size_t left = kNone;
                for (std::size_t x = 0; x < std::size_t(gap); ++x)
                    if (shades[y * w + x] >= shade_from)
                        left = x;
                for (std::size_t x = std::size_t(gap); x + std::size_t(gap) < w; ++x) {
                    const std::size_t p = y * w + x;
                    if (shades[p] >= shade_from) {
                        left = x;
                        continue;
                    }
                    // The first shade met going back along a row or a column.
                    const auto shade_before = [&](std::ptrdiff_t along) -> std::uint16_t {
                        if (along == 1)
                            return left != kNone && x - left <= std::size_t(gap) ? shades[y * w + left] : 0;
                        return above[x] != kNone && y - above[x] <= std::size_t(gap) ? shades[above[x] * w + x] : 0;
                    };
                    for (const std::ptrdiff_t along : {std::ptrdiff_t(1), std::ptrdiff_t(w)}) {
                        const auto nearest_shade = [&](std::ptrdiff_t way) -> std::uint16_t {
                            for (std::ptrdiff_t k = 1; k <= gap; ++k) {
                                const std::uint16_t m = shades[std::size_t(std::ptrdiff_t(p) + way * k * along)];
                                if (m >= shade_from)
                                    return m;
                            }
                            return 0;
                        };
                        const std::uint16_t before = shade_before(along);
                        if (before == 0 || nearest_shade(1) != before)
                            continue;
                        const std::uint64_t key = keys[before - shade_from];
                        const std::uint16_t low = std::uint16_t(key >> 17), high = std::uint16_t((key >> 1) & 0xffff);
                        if (shades[p] != low && shades[p] != high)
                            continue;
                        // A scan's shade takes no pixel of the shape across.
                        if (scanned && shades[p] != edge_side[before])
                            continue;
                        const Rgbf c = source(p);
                        const double t = blend_position(c, sides[low], sides[high]);
                        const bool nearer_low = (key & 1) == 0;
                        if ((nearer_low ? (t < kSoftEdgeFirst || t > 0.5) : (t < 0.5 || t > kSoftEdgeLast)) ||
                            blend_distance_sq(c, sides[low], sides[high]) > kSoftEdgeOffBlendSq)
                            continue;
                        bridged.emplace_back(std::uint32_t(p), before);
                        break;
                    }
                }
                for (std::size_t x = 0; x < w; ++x)
                    if (shades[y * w + x] >= shade_from)
                        above[x] = y;
            }
        });
        std::vector<std::pair<std::uint32_t, std::uint16_t>> bridged;
        for (const auto& part : part_bridged)
            bridged.insert(bridged.end(), part.begin(), part.end());
        for (const auto& [p, shade] : bridged) {
            found.emplace_back(p, keys[shade - first]);
            was.push_back(map[p]);
            map[p] = shade;
        }
    }
    // A piece of a shade smaller than the smallest region goes back: a ramp
    // cut short by noise or a corner is no band worth a path.
    label_regions(map, image.width, image.height, regions, threads);
    bool reverted = false;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const std::uint32_t p = found[i].first;
        if (regions.sizes[regions.labels[p]] < min_region_size) {
            map[p] = was[i];
            reverted = true;
        }
    }
    if (reverted)
        label_regions(map, image.width, image.height, regions, threads);
    // A piece of a side left between pieces of the shades, too small to be
    // a region of its own, was a ramp pixel the shades missed: it joins them.
    const auto is_shade = [&](std::uint16_t c) { return c >= first; };
    std::vector<std::uint32_t> stack, piece;
    std::vector<std::uint8_t> seen_region(regions.sizes.size(), 0);
    bool joined = false;
    for (const auto& f : found) {
        const std::uint32_t p = f.first;
        if (!is_shade(map[p]))
            continue;
        const std::size_t x = p % w, y = p / w;
        const std::uint32_t near[4] = {x > 0 ? p - 1 : p, x + 1 < w ? p + 1 : p, y > 0 ? std::uint32_t(p - w) : p,
                                       y + 1 < h ? std::uint32_t(p + w) : p};
        for (const std::uint32_t q : near) {
            const std::uint32_t r = regions.labels[q];
            if (is_shade(map[q]) || seen_region[r] || regions.sizes[r] >= min_region_size)
                continue;
            seen_region[r] = 1;
            // The piece's pixels and the shades around it.
            piece.clear();
            stack.assign(1, q);
            std::vector<std::pair<std::uint16_t, std::uint32_t>> tally;
            std::uint32_t around = 0;
            while (!stack.empty()) {
                const std::uint32_t m = stack.back();
                stack.pop_back();
                if (std::find(piece.begin(), piece.end(), m) != piece.end())
                    continue;
                piece.push_back(m);
                const std::size_t mx = m % w, my = m / w;
                const std::uint32_t next[4] = {mx > 0 ? m - 1 : m, mx + 1 < w ? m + 1 : m,
                                               my > 0 ? std::uint32_t(m - w) : m, my + 1 < h ? std::uint32_t(m + w) : m};
                for (const std::uint32_t k : next) {
                    if (k == m)
                        continue;
                    if (regions.labels[k] == r) {
                        stack.push_back(k);
                        continue;
                    }
                    ++around;
                    if (!is_shade(map[k]))
                        continue;
                    auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& e) { return e.first == map[k]; });
                    if (it == tally.end())
                        tally.emplace_back(map[k], 1);
                    else
                        ++it->second;
                }
            }
            std::uint32_t shaded = 0;
            std::pair<std::uint16_t, std::uint32_t> most{0, 0};
            for (const auto& e : tally) {
                shaded += e.second;
                if (e.second > most.second)
                    most = e;
            }
            if (2 * shaded < around)
                continue;
            // A scan's shades lie on one side of the edge only, and a thin
            // face's faint strokes are its shades: a clean piece inside them
            // is a letter's counter, not a ramp pixel they missed (as the
            // blended pixels at a corner are).
            if (scanned) {
                const std::uint64_t key = keys[most.first - first];
                const Rgbf& lo = sides[key >> 17];
                const Rgbf& hi = sides[(key >> 1) & 0xffff];
                const bool blended = std::all_of(piece.begin(), piece.end(), [&](std::uint32_t m) {
                    const Rgbf c = source(m);
                    const double t = blend_position(c, lo, hi);
                    return t >= kSoftEdgeFirst && t <= kSoftEdgeLast && blend_distance_sq(c, lo, hi) <= kSoftEdgeOffBlendSq;
                });
                if (!blended)
                    continue;
            }
            for (const std::uint32_t m : piece)
                map[m] = most.first;
            joined = true;
        }
    }
    // A scan's shades along two sides of a shape's corner meet only at the
    // corner pixel across from it, still the ground's: the shape's outline
    // then ends at each of them, and its corner is placed where the pieces
    // meet rather than where its sides cross. That pixel joins the shades.
    if (scanned) {
        std::vector<std::pair<std::uint32_t, std::uint16_t>> corners;
        for (std::size_t y = 1; y + 1 < h; ++y)
            for (std::size_t x = 1; x + 1 < w; ++x) {
                const std::size_t p = y * w + x;
                const std::uint16_t own = map[p];
                if (is_shade(own))
                    continue;
                for (const std::ptrdiff_t across : {std::ptrdiff_t(-1), std::ptrdiff_t(1)}) {
                    bool done = false;
                    for (const std::ptrdiff_t down : {-std::ptrdiff_t(w), std::ptrdiff_t(w)}) {
                        const std::uint16_t a = map[std::size_t(std::ptrdiff_t(p) + across)];
                        const std::uint16_t b = map[std::size_t(std::ptrdiff_t(p) + down)];
                        const std::uint16_t corner = map[std::size_t(std::ptrdiff_t(p) + across + down)];
                        if (a != b || !is_shade(a) || edge_side[a] != own || is_shade(corner) || corner == own)
                            continue;
                        corners.emplace_back(std::uint32_t(p), a);
                        done = true;
                        break;
                    }
                    if (done)
                        break;
                }
            }
        for (const auto& [p, shade] : corners)
            map[p] = shade;
        joined = joined || !corners.empty();
    }
    if (joined)
        label_regions(map, image.width, image.height, regions, threads);
}

// Slow ramps. An icon's shading runs smoothly across hundreds of pixels; the
// palette and the gradient-cell joins cut it into a few cells, each painted
// flat, so its pixels are off by up to half a cell's span of colour. A cell
// whose colour runs smoothly across it is drawn in bands instead, a band per
// fixed step of colour, each bounded by the ramp's level lines: the cell's
// colours averaged over a few pixels and read along the way they change.
// Grain and a cell's rim are no ramp: the average is taken only over pixels
// well inside the cell, and a cell whose bands leave most of its error stays
// as it was. continuous_tone: ramps that hold most of the picture are drawn
// at a finer step (see kRampToneCover).
constexpr std::ptrdiff_t kRampReach = 4;    // pixels each way, of the average
constexpr std::ptrdiff_t kRampInside = 2;   // pixels from the cell's border, at the least, of those averaged
// Step and span small enough for a smooth shading of few levels (a hazy sky,
// a vignette), whose cells each span only a few: left flat, it shows in bands.
constexpr double kRampStep = 8.0;         // RGB distance from one band to the next
// A dark picture (a night scene, an underexposed shot) shows all it has in a
// few dozen levels: a step of 8 is a large share of them, and its slow ramps
// showed as contours. Its step shrinks with its lightest shades, down to half.
constexpr double kRampLightFull = 160.0;   // brightest channel (99th percentile) from which the full step holds
constexpr double kRampLeastStepShare = 0.5;
constexpr std::size_t kRampLightSamples = 1 << 16; // pixels, evenly apart, the lightness is read on
constexpr std::size_t kRampMostBands = 16;
constexpr double kRampLeastSpan = 8.0; // of a cell's averaged colours (1st to 99th percentile)
// The band step for this picture: the full step unless the picture is dark
// all over (see kRampLightFull).
double ramp_step(const RgbRaster& image)
{
    const std::size_t n = std::size_t(image.width) * image.height;
    if (n == 0 || image.data.size() < 3 * n)
        return kRampStep;
    const std::size_t stride = std::max<std::size_t>(n / kRampLightSamples, 1);
    std::array<std::size_t, 256> counts{};
    std::size_t looked = 0;
    for (std::size_t p = 0; p < n; p += stride, ++looked) {
        const std::uint8_t* v = image.data.data() + 3 * p;
        ++counts[std::max({v[0], v[1], v[2]})];
    }
    // The level under which 99 % of the looked-at pixels' brightest channel lies.
    std::size_t below = 0, light = 255;
    for (std::size_t level = 0; level < 256; ++level) {
        below += counts[level];
        if (double(below) >= 0.99 * double(looked)) {
            light = level;
            break;
        }
    }
    return kRampStep * std::clamp(double(light) / kRampLightFull, kRampLeastStepShare, 1.0);
}

// Of the cell's error beyond its grain, what its bands take away. That error
// holds the cell's rim too, blends with what is beside it that no band draws
// better: a panel whose edge fades over a few pixels has a rim's worth of it.
constexpr double kRampLeastGain = 0.3;
constexpr int kRampEdgeStep = 48;           // summed channels, between a pixel's two neighbours: an edge
constexpr double kRampSteepest = 3.5;       // RGB distance a pixel, of the averaged colours along the ramp
constexpr double kRampSteepShare = 0.05;    // of a cell's pixels, steeper than that at the most
constexpr double kRampOwnColour = 9.0;      // summed channels, of a flat cell's mean from its colour
constexpr double kRampFullPixels = 4e6;     // pictures up to about this are read pixel by pixel
constexpr std::uint32_t kRampLeastCell = 8; // smallest regions, a cell at the least
constexpr std::uint32_t kRampLeastBand = 2; // smallest regions, a piece of a band at the least
// A picture whose slow ramps hold most of it is a photo's continuous tone (a
// sky, a studio backdrop), not artwork's few gradients among flat fills: at
// the full step its bands showed as contours across the whole picture. Its
// ramps are drawn again at a finer step. A light shading that fades into
// its flat ground shares a cell with it, but the ground lies in one band.
// A skyline or a hill dark against a sky is a flat cell, grain and all: read
// against the whole picture, a sky over one of a quarter of it or more went
// in the full step's bands. The ramps are read against what is not flat, so
// long as they still hold most of the picture, as a few gradients among
// artwork's fills do not. Only flat cells the frame cuts, as it cuts a
// silhouette, are left out: a page's inks lie within its paper, whose light
// falling off across a scan is no photo's tone.
// A silhouette of more than half the picture left its sky under half of it:
// ramps the frame cuts, as it cuts a sky, need only hold most of what is not
// such a silhouette, a flat cell the frame leaves a side of at the least.
// Artwork's ground, which the frame cuts on every side, is no silhouette, nor
// a gradient panel within it a sky.
// A photo holds a sensor's grain, which a JPEG softens but leaves: a clean
// render of a ramp lies within rounding of its average, and a stepped
// gradient's flat bands repeat a shade from one pixel to the next.
constexpr double kRampToneMostCover = 0.5;  // of the picture's pixels, in cells its bands draw, more than
                                            // (or of those but for silhouettes, in such cells at the frame)
constexpr double kRampToneCover = 0.75;     // of the pixels outside flat cells at the frame, in cells its bands draw
constexpr double kRampToneRamping = 0.45;   // of the same, in those cells outside each one's widest band
constexpr double kRampToneGrain = 0.5;      // per channel, the RMS about the averages at the least
constexpr double kRampToneSameShare = 0.85; // of the averaged pixels, in their right neighbour's colour at the most
constexpr double kRampToneStepShare = 0.5;  // of the band step
constexpr int kRampSpeckColour = 24;       // summed channels, from a speck's colour to the band it joins at the most
// A JPEG that smoothed the grain away (a clean sky) leaves its blocks: the
// steps where two of them meet stand out from those within, as a clean
// render's never do.
constexpr std::size_t kJpegBlock = 8;   // pixels, a JPEG's block each way
constexpr double kRampToneBlocky = 1.3; // of the mean step within a block, the mean step between two at the least
constexpr double kRampLatticeCoarsest = 1.5; // of the finer step, the step of a ramp cut across at the most
constexpr std::size_t kRampMostBandsAside = 8; // bands across the ramp, at the most

// Turns `v` toward the principal axis of the symmetric 3 × 3 matrix `m` by
// 32 power steps, leaving it a unit vector; false where `m` takes it to
// nothing (no change that way), `v` then as it was at that step.
bool power_toward_axis(const std::array<double, 9>& m, Rgbf& v)
{
    for (int iteration = 0; iteration < 32; ++iteration) {
        Rgbf next{0, 0, 0};
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t b = 0; b < 3; ++b)
                next[a] += m[3 * a + b] * v[b];
        const double norm = std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2]);
        if (norm == 0.0)
            return false;
        for (std::size_t a = 0; a < 3; ++a)
            v[a] = next[a] / norm;
    }
    return true;
}

// Each averaged block's place along `axis` from the mean into `along`, and
// the 1st and 99th percentiles of those places: a ramp's span, its odd
// blocks left out.
std::pair<double, double> places_along(std::span<const std::array<float, 3>> level,
                                       std::span<const std::uint8_t> levelled, double levelled_count,
                                       const Rgbf& mean, const Rgbf& axis, std::vector<float>& along)
{
    along.assign(level.size(), 0.0f);
    std::vector<float> sorted;
    sorted.reserve(std::size_t(levelled_count));
    for (std::size_t q = 0; q < level.size(); ++q)
        if (levelled[q]) {
            double s = 0.0;
            for (std::size_t k = 0; k < 3; ++k)
                s += (level[q][k] - mean[k]) * axis[k];
            along[q] = float(s);
            sorted.push_back(float(s));
        }
    const std::size_t lo_at = sorted.size() / 100, hi_at = sorted.size() - 1 - sorted.size() / 100;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(lo_at), sorted.end());
    const double lo = sorted[lo_at];
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(hi_at), sorted.end());
    return {lo, sorted[hi_at]};
}

bool draw_slow_ramps(const RgbRaster& image, IndexMap& map, RegionLabels& regions,
                     std::vector<PaletteColour>& palette, std::span<const std::uint8_t> fixed,
                     std::uint32_t min_region_size, std::uint64_t threads, bool continuous_tone)
{
    const std::size_t w = image.width, h = image.height, n = w * h;
    const std::size_t count = regions.sizes.size();
    if (n == 0 || count == 0)
        return false;
    const std::uint32_t least_cell = std::max<std::uint32_t>(kRampLeastCell * min_region_size, 256);
    const std::uint32_t least_band = std::max<std::uint32_t>(kRampLeastBand * min_region_size, 16);
    const auto is_fixed = [&](std::uint16_t c) { return c < fixed.size() && fixed[c]; };
    std::vector<std::uint32_t> cells;
    std::vector<std::uint32_t> cell_of(count, std::uint32_t(-1));
    for (std::size_t r = 0; r < count; ++r)
        if (regions.sizes[r] >= least_cell && !is_fixed(map[regions.first_pixel[r]])) {
            cell_of[r] = std::uint32_t(cells.size());
            cells.push_back(std::uint32_t(r));
        }
    if (cells.empty())
        return false;
    const std::uint8_t* rgb = image.data.data();
    const std::uint32_t* labels = regions.labels.data();
    double step = ramp_step(image);
    bool fine = false;
    // Each cell's box and colour sums, per band of rows.
    struct Sums {
        std::size_t x0 = SIZE_MAX, y0 = SIZE_MAX, x1 = 0, y1 = 0;
        std::array<double, 3> sum{}, square{};
        // Of the pixels two away from the cell's border each way: a crisp
        // cell's rim blends with what is beside it, its inside is even.
        std::array<double, 3> inner{}, inner_square{};
        double inner_count = 0.0;
    };
    const std::size_t bands = band_count(threads, n, std::size_t(1) << 18);
    std::vector<std::vector<Sums>> band_sums(bands, std::vector<Sums>(cells.size()));
    // A row is read a run of one label at a time: the run's sums are whole
    // numbers, summed exactly in integers and added once (a double holds any
    // picture's sums exactly too, so the order they are added in is no matter).
    run_parts(bands, threads, [&](std::size_t band) {
        std::vector<Sums>& sums = band_sums[band];
        for (std::size_t y = h * band / bands; y < h * (band + 1) / bands; ++y) {
            const std::uint32_t* row = labels + y * w;
            const std::uint8_t* row_rgb = rgb + 3 * y * w;
            const bool rows_around = y >= 2 && y + 2 < h;
            for (std::size_t x0 = 0; x0 < w;) {
                const std::uint32_t l = row[x0];
                std::size_t x1 = x0 + 1;
                while (x1 < w && row[x1] == l)
                    ++x1;
                const std::uint32_t c = cell_of[l];
                if (c == std::uint32_t(-1)) {
                    x0 = x1;
                    continue;
                }
                Sums& s = sums[c];
                s.x0 = std::min(s.x0, x0);
                s.x1 = std::max(s.x1, x1 - 1);
                s.y0 = std::min(s.y0, y);
                s.y1 = std::max(s.y1, y);
                std::uint64_t sum[3] = {0, 0, 0}, square[3] = {0, 0, 0};
                for (std::size_t x = x0; x < x1; ++x)
                    for (std::size_t k = 0; k < 3; ++k) {
                        const std::uint64_t v = row_rgb[3 * x + k];
                        sum[k] += v;
                        square[k] += v * v;
                    }
                // Two of the run's own pixels on each side along the row;
                // up and down, two pixels of its label.
                std::uint64_t inner[3] = {0, 0, 0}, inner_square[3] = {0, 0, 0}, inner_count = 0;
                if (rows_around)
                    for (std::size_t x = x0 + 2; x + 2 < x1; ++x) {
                        const std::size_t p = y * w + x;
                        if (labels[p - w] != l || labels[p + w] != l || labels[p - 2 * w] != l ||
                            labels[p + 2 * w] != l)
                            continue;
                        for (std::size_t k = 0; k < 3; ++k) {
                            const std::uint64_t v = row_rgb[3 * x + k];
                            inner[k] += v;
                            inner_square[k] += v * v;
                        }
                        ++inner_count;
                    }
                for (std::size_t k = 0; k < 3; ++k) {
                    s.sum[k] += double(sum[k]);
                    s.square[k] += double(square[k]);
                    s.inner[k] += double(inner[k]);
                    s.inner_square[k] += double(inner_square[k]);
                }
                s.inner_count += double(inner_count);
                x0 = x1;
            }
        }
    });
    std::vector<Sums> sums(cells.size());
    for (const auto& part : band_sums)
        for (std::size_t c = 0; c < cells.size(); ++c) {
            Sums& s = sums[c];
            const Sums& t = part[c];
            s.x0 = std::min(s.x0, t.x0);
            s.x1 = std::max(s.x1, t.x1);
            s.y0 = std::min(s.y0, t.y0);
            s.y1 = std::max(s.y1, t.y1);
            for (std::size_t k = 0; k < 3; ++k) {
                s.sum[k] += t.sum[k];
                s.square[k] += t.square[k];
                s.inner[k] += t.inner[k];
                s.inner_square[k] += t.inner_square[k];
            }
            s.inner_count += t.inner_count;
        }
    std::vector<std::vector<Sums>>().swap(band_sums);
    // A cell too even to hold a ramp of two steps is not looked at further.
    std::vector<std::uint32_t> looked;
    std::vector<double> cell_error(cells.size(), 0.0);
    // A flat cell the frame cuts: a silhouette against a sky, not a page's
    // ink, which the paper holds all round.
    const auto at_frame = [&](std::size_t c) {
        const Sums& t = sums[c];
        return t.x0 == 0 || t.y0 == 0 || t.x1 + 1 == w || t.y1 + 1 == h;
    };
    // Of those, one the frame cuts on every side is a ground the rest lies
    // on (a page's paper, artwork's backdrop); a silhouette leaves its sky a
    // side of the frame at the least.
    const auto all_round = [&](std::size_t c) {
        const Sums& t = sums[c];
        return t.x0 == 0 && t.y0 == 0 && t.x1 + 1 == w && t.y1 + 1 == h;
    };
    double even_pixels = 0.0; // of the cells too even to look at, at the frame
    double cut_pixels = 0.0;  // of the same, silhouettes: not all round
    for (std::size_t c = 0; c < cells.size(); ++c) {
        const double size = double(regions.sizes[cells[c]]);
        double e = 0.0;
        for (std::size_t k = 0; k < 3; ++k)
            e += sums[c].square[k] - sums[c].sum[k] * sums[c].sum[k] / size;
        cell_error[c] = std::max(e, 0.0);
        const Sums& t = sums[c];
        if (t.inner_count < double(least_band))
            continue;
        double inner = 0.0;
        for (std::size_t k = 0; k < 3; ++k)
            inner += t.inner_square[k] - t.inner[k] * t.inner[k] / t.inner_count;
        if (inner / t.inner_count >= kRampLeastSpan * kRampLeastSpan / 12.0 / 2.0)
            looked.push_back(std::uint32_t(c));
        else if (at_frame(c)) {
            even_pixels += size;
            cut_pixels += all_round(c) ? 0.0 : size;
        }
    }
    std::sort(looked.begin(), looked.end(),
              [&](std::uint32_t a, std::uint32_t b) { return regions.sizes[cells[a]] > regions.sizes[cells[b]]; });
    // Per cell looked at: its pixels that change and the band each takes,
    // and the bands' colours.
    // The band of each block of the cell's box, not of each pixel: a 16 MP
    // picture's cells hold millions of pixels.
    struct Banded {
        std::vector<std::uint16_t> blocks;
        std::size_t x0 = 0, y0 = 0, across = 0;
        std::vector<Rgbf> colours;
    };
    std::vector<Banded> banded(looked.size());
    // A large picture's ramps are as slow in its pixels as a smaller one's
    // are in blocks of pixels.
    const std::size_t f = std::size_t(std::max(1L, std::lround(std::sqrt(double(n) / kRampFullPixels))));
    // Each looked-at cell's pixels as runs along its rows, in row order: a
    // cell's box may be far larger than the cell (a ring round the picture),
    // and a list of its pixels would be as large as the cell.
    struct Run {
        std::uint32_t y, x0, x1; // x1 past the run's last pixel
    };
    std::vector<std::vector<Run>> cell_runs(looked.size());
    {
        std::vector<std::uint32_t> looked_as(cells.size(), std::uint32_t(-1));
        for (std::size_t i = 0; i < looked.size(); ++i)
            looked_as[looked[i]] = std::uint32_t(i);
        const std::size_t parts = band_count(threads, n, std::size_t(1) << 18);
        std::vector<std::vector<std::vector<Run>>> part_runs(parts);
        run_parts(parts, threads, [&](std::size_t part) {
            std::vector<std::vector<Run>>& runs = part_runs[part];
            runs.resize(looked.size());
            for (std::size_t y = h * part / parts; y < h * (part + 1) / parts; ++y) {
                const std::uint32_t* row = labels + y * w;
                for (std::size_t x = 0; x < w;) {
                    std::size_t end = x + 1;
                    while (end < w && row[end] == row[x])
                        ++end;
                    const std::uint32_t c = cell_of[row[x]];
                    if (c != std::uint32_t(-1) && looked_as[c] != std::uint32_t(-1))
                        runs[looked_as[c]].push_back({std::uint32_t(y), std::uint32_t(x), std::uint32_t(end)});
                    x = end;
                }
            }
        });
        for (std::size_t i = 0; i < looked.size(); ++i) {
            std::size_t total = 0;
            for (const auto& runs : part_runs)
                total += runs[i].size();
            cell_runs[i].reserve(total);
            for (auto& runs : part_runs) {
                cell_runs[i].insert(cell_runs[i].end(), runs[i].begin(), runs[i].end());
                std::vector<Run>().swap(runs[i]);
            }
        }
    }
    // Each banded cell's pixels in its widest band; its grain and its pixels
    // in the very colour of the next along the row, over those averaged.
    std::vector<double> widest(looked.size(), 0.0), grain_of(looked.size(), 0.0), same_of(looked.size(), 0.0),
        grained_of(looked.size(), 0.0);
    // Each looked-at cell whose averaged colours hold no change of a step:
    // a flat fill under grain, no ramp.
    std::vector<std::uint8_t> even_of(looked.size(), 0);
    std::vector<std::array<double, 2 * kJpegBlock>> block_step_of(looked.size()), block_stepped_of(looked.size());
    // Each looked-at cell's ramp as the first look read it, kept for the
    // second when the picture may be drawn at the finer step.
    struct RampReading {
        std::vector<std::uint8_t> in, levelled;
        std::vector<std::array<float, 3>> level;
        std::vector<float> along;
        Rgbf mean{0, 0, 0}, axis{1.0, 1.0, 1.0};
        std::array<double, 9> cov{};
        double levelled_count = 0.0, lo = 0.0, hi = 0.0;
        bool ramp = false; // a slow ramp: no early way out
    };
    std::vector<RampReading> readings(continuous_tone ? looked.size() : 0);
    const auto band_cell = [&](std::size_t i) {
        const std::vector<Run>& own_runs = cell_runs[i];
        const std::uint32_t c = looked[i];
        const std::uint32_t r = cells[c];
        const Sums& box = sums[c];
        const std::size_t bx = box.x0, by = box.y0;
        const std::size_t bw = box.x1 - box.x0 + 1, bh = box.y1 - box.y0 + 1;
        // The ramp is read on blocks of f × f pixels, each in the mean colour
        // of its pixels in the cell: a slow ramp changes little over a block.
        const std::size_t gw = (bw + f - 1) / f, gh = (bh + f - 1) / f, blocks = gw * gh;
        // Each of the cell's pixels in row order, with its place and block.
        const auto each_pixel = [&](auto&& visit) {
            for (const Run& run : own_runs) {
                const std::size_t y = run.y, row = ((y - by) / f) * gw;
                std::size_t across = (run.x0 - bx) / f, within = (run.x0 - bx) % f;
                for (std::size_t x = run.x0; x < run.x1; ++x) {
                    if (!visit(y * w + x, x, y, row + across))
                        return false;
                    if (++within == f) {
                        within = 0;
                        ++across;
                    }
                }
            }
            return true;
        };
        // The ramp as read on the cell's blocks: its averaged colours, the
        // way they change most and their spread along it. Only the bands
        // depend on the step: the finer step's second look takes the
        // reading the first one kept.
        const double least_blocks = std::max(double(least_band) / double(f * f), 1.0);
        const auto read_ramp = [&](RampReading& read) {
            std::vector<std::uint8_t>& in = read.in;
            std::vector<std::array<float, 3>>& level = read.level;
            std::vector<std::uint8_t>& levelled = read.levelled;
            std::vector<float>& along = read.along;
            Rgbf& mean = read.mean;
            double& levelled_count = read.levelled_count;
            std::array<double, 9>& cov = read.cov;
            Rgbf& axis = read.axis;
            in.assign(blocks, 0);
            std::vector<std::uint8_t> calm(blocks, 1);
            std::vector<std::array<float, 3>> colour(blocks, {0.0f, 0.0f, 0.0f});
            std::vector<std::uint16_t> held(blocks, 0);
            each_pixel([&](std::size_t p, std::size_t gx, std::size_t gy, std::size_t g) {
                in[g] = 1;
                ++held[g];
                for (std::size_t k = 0; k < 3; ++k)
                    colour[g][k] += float(rgb[3 * p + k]);
                // Nor near a step in the picture within it: a detail merged
                // into the cell is no part of its ramp.
                const std::size_t left = gx > 0 ? p - 1 : p, right = gx + 1 < w ? p + 1 : p;
                const std::size_t up = gy > 0 ? p - w : p, down = gy + 1 < h ? p + w : p;
                if (l1_difference(rgb + 3 * left, rgb + 3 * right) > kRampEdgeStep ||
                    l1_difference(rgb + 3 * up, rgb + 3 * down) > kRampEdgeStep)
                    calm[g] = 0;
                return true;
            });
            // A block only partly in the cell is at its border.
            for (std::size_t g = 0; g < blocks; ++g) {
                const std::size_t room = std::min(f, bw - (g % gw) * f) * std::min(f, bh - (g / gw) * f);
                calm[g] = calm[g] && in[g] && held[g] == room;
                if (held[g])
                    for (std::size_t k = 0; k < 3; ++k)
                        colour[g][k] /= float(held[g]);
            }
            std::vector<std::uint16_t>().swap(held);
            // Well inside: the cell all round, kRampInside pixels each way.
            const std::ptrdiff_t inside_reach = std::ptrdiff_t((std::size_t(kRampInside) + f - 1) / f);
            const auto erode = [&](const std::vector<std::uint8_t>& from, bool rows) {
                std::vector<std::uint8_t> to(blocks, 0);
                if (!rows) {
                    // Down the columns, a row at a time: a block stays when the
                    // blocks inside_reach above and below it are in the cell too.
                    for (std::ptrdiff_t y = inside_reach; y + inside_reach < std::ptrdiff_t(gh); ++y)
                        for (std::size_t x = 0; x < gw; ++x) {
                            bool all = true;
                            for (std::ptrdiff_t d = -inside_reach; all && d <= inside_reach; ++d)
                                all = from[std::size_t(y + d) * gw + x] != 0;
                            to[std::size_t(y) * gw + x] = all;
                        }
                    return to;
                }
                const std::ptrdiff_t len = std::ptrdiff_t(rows ? gw : gh), lines = std::ptrdiff_t(rows ? gh : gw);
                std::vector<std::ptrdiff_t> runs(static_cast<std::size_t>(len));
                for (std::ptrdiff_t l = 0; l < lines; ++l) {
                    const auto idx = [&](std::ptrdiff_t k) {
                        return rows ? std::size_t(l) * gw + std::size_t(k) : std::size_t(k) * gw + std::size_t(l);
                    };
                    std::ptrdiff_t run = 0; // cell blocks in a row up to k
                    for (std::ptrdiff_t k = 0; k < len; ++k) {
                        run = from[idx(k)] ? run + 1 : 0;
                        runs[std::size_t(k)] = run;
                    }
                    for (std::ptrdiff_t k = inside_reach; k + inside_reach < len; ++k)
                        to[idx(k)] = runs[std::size_t(k + inside_reach)] > 2 * inside_reach;
                }
                return to;
            };
            const std::vector<std::uint8_t> inside = erode(erode(calm, true), false);
            std::vector<std::uint8_t>().swap(calm);
            // The average over the blocks inside within kRampReach pixels, across
            // rows then down columns.
            const std::ptrdiff_t reach = std::max<std::ptrdiff_t>(kRampReach / std::ptrdiff_t(f), 1);
            struct Acc {
                float sum[3];
                float n;
            };
            // Each row's sums across are read by the column sums below while
            // they pass within reach of it, so only the rows about the one in
            // hand are kept: a 16 MP picture's cell held tens of megabytes of them.
            const std::size_t ring_rows = 2 * std::size_t(reach) + 2;
            std::vector<Acc> across(ring_rows * gw);
            const auto sum_across = [&](std::size_t y) {
                Acc* const out = across.data() + (y % ring_rows) * gw;
                Acc run{{0, 0, 0}, 0};
                const auto add = [&](std::ptrdiff_t x, float sign) {
                    if (x < 0 || x >= std::ptrdiff_t(gw) || !inside[y * gw + std::size_t(x)])
                        return;
                    const std::array<float, 3>& v = colour[y * gw + std::size_t(x)];
                    for (std::size_t k = 0; k < 3; ++k)
                        run.sum[k] += sign * v[k];
                    run.n += sign;
                };
                for (std::ptrdiff_t x = 0; x < reach; ++x)
                    add(x, 1.0f);
                for (std::ptrdiff_t x = 0; x < std::ptrdiff_t(gw); ++x) {
                    add(x + reach, 1.0f);
                    add(x - reach - 1, -1.0f);
                    out[std::size_t(x)] = run;
                }
            };
            levelled.assign(blocks, 0);
            const float least_averaged = 2.0f * float(reach) + 1.0f;
            // Down the columns a row at a time, each column's running sum apart:
            // walking a column at a time strides across the whole box.
            std::vector<Acc> down(gw, Acc{{0, 0, 0}, 0});
            const auto add = [&](std::ptrdiff_t y, float sign) {
                if (y < 0 || y >= std::ptrdiff_t(gh))
                    return;
                // A row is added before it is taken away: it is summed then.
                if (sign > 0.0f)
                    sum_across(std::size_t(y));
                const Acc* const row = across.data() + (std::size_t(y) % ring_rows) * gw;
                for (std::size_t x = 0; x < gw; ++x) {
                    const Acc& a = row[x];
                    Acc& run = down[x];
                    for (std::size_t k = 0; k < 3; ++k)
                        run.sum[k] += sign * a.sum[k];
                    run.n += sign * a.n;
                }
            };
            for (std::ptrdiff_t y = 0; y < reach; ++y)
                add(y, 1.0f);
            // The levels take the blocks' colours' room, a row once the sums
            // across have read it.
            for (std::ptrdiff_t y = 0; y < std::ptrdiff_t(gh); ++y) {
                add(y + reach, 1.0f);
                add(y - reach - 1, -1.0f);
                for (std::size_t x = 0; x < gw; ++x) {
                    const Acc& run = down[x];
                    const std::size_t q = std::size_t(y) * gw + x;
                    std::array<float, 3>& out = colour[q];
                    if (!in[q] || run.n < least_averaged - 0.5f) {
                        out = {0.0f, 0.0f, 0.0f};
                        continue;
                    }
                    for (std::size_t k = 0; k < 3; ++k)
                        out[k] = run.sum[k] / run.n;
                    levelled[q] = 1;
                    levelled_count += 1.0;
                }
            }
            level.swap(colour);
            std::vector<std::array<float, 3>>().swap(colour);
            // The mean summed a column at a time, as the levels were first read.
            for (std::size_t x = 0; x < gw; ++x)
                for (std::size_t q = x; q < blocks; q += gw)
                    if (levelled[q])
                        for (std::size_t k = 0; k < 3; ++k)
                            mean[k] += level[q][k];
            if (levelled_count < least_blocks)
                return false;
            for (std::size_t k = 0; k < 3; ++k)
                mean[k] /= levelled_count;
            // The way the averaged colours change most: the first principal axis.
            for (std::size_t q = 0; q < blocks; ++q)
                if (levelled[q])
                    for (std::size_t a = 0; a < 3; ++a)
                        for (std::size_t b = 0; b < 3; ++b)
                            cov[3 * a + b] += (level[q][a] - mean[a]) * (level[q][b] - mean[b]);
            if (!power_toward_axis(cov, axis)) {
                even_of[i] = 1;
                return false;
            }
            std::tie(read.lo, read.hi) = places_along(level, levelled, levelled_count, mean, axis, along);
            const double span = read.hi - read.lo;
            if (span < kRampLeastSpan) {
                even_of[i] = 1;
                return false;
            }
            // A slow ramp changes little from one pixel to the next all across
            // the cell: a steeper change is an edge within it (a detail merged
            // into it), which bands would ring.
            std::size_t steep = 0;
            for (std::size_t y = 1; y + 1 < gh; ++y)
                for (std::size_t x = 1; x + 1 < gw; ++x) {
                    const std::size_t q = y * gw + x;
                    if (!levelled[q])
                        continue;
                    double g = 0.0;
                    if (levelled[q - 1] && levelled[q + 1])
                        g = std::max(g, std::abs(double(along[q + 1]) - double(along[q - 1])) / double(2 * f));
                    if (levelled[q - gw] && levelled[q + gw])
                        g = std::max(g, std::abs(double(along[q + gw]) - double(along[q - gw])) / double(2 * f));
                    steep += g > kRampSteepest;
                }
            if (double(steep) > kRampSteepShare * levelled_count)
                return false;
            read.ramp = true;
            return true;
        };
        RampReading own;
        RampReading& read = continuous_tone ? readings[i] : own;
        if (fine ? !read.ramp : !read_ramp(read)) {
            if (!fine)
                read = RampReading{}; // nothing to keep of a cell that holds no ramp
            return;
        }
        const std::vector<std::uint8_t>& in = read.in;
        std::vector<std::array<float, 3>>& level = read.level;
        const std::vector<std::uint8_t>& levelled = read.levelled;
        std::vector<float>& along = read.along;
        const Rgbf& mean = read.mean;
        const std::array<double, 9>& cov = read.cov;
        const Rgbf& axis = read.axis;
        const double lo = read.lo, hi = read.hi, span = hi - lo;
        // The way they change most across it: the second principal axis, of
        // what the first leaves (only a photo's ramps are cut across).
        Rgbf across_axis{0, 0, 0};
        if (fine) {
            double first = 0.0;
            for (std::size_t a = 0; a < 3; ++a)
                for (std::size_t b = 0; b < 3; ++b)
                    first += axis[a] * cov[3 * a + b] * axis[b];
            std::array<double, 9> rest = cov;
            for (std::size_t a = 0; a < 3; ++a)
                for (std::size_t b = 0; b < 3; ++b)
                    rest[3 * a + b] -= first * axis[a] * axis[b];
            // From the channel the first axis leans on least, square to it.
            const auto leaner = [](double x, double y) { return std::abs(x) < std::abs(y); };
            const std::size_t least = std::size_t(std::min_element(axis.begin(), axis.end(), leaner) - axis.begin());
            across_axis[least] = 1.0;
            for (std::size_t a = 0; a < 3; ++a)
                across_axis[a] -= axis[least] * axis[a];
            if (!power_toward_axis(rest, across_axis))
                across_axis = {0, 0, 0};
        }
        std::vector<float> aside;
        double aside_lo = 0.0, aside_hi = 0.0;
        if (fine)
            std::tie(aside_lo, aside_hi) =
                places_along(level, levelled, read.levelled_count, mean, across_axis, aside);
        // A photo's ramp whose colour also changes across its bands (a
        // vignette over a hue shift) is cut across too, each way at one
        // step: a band was off by the change along it. Square pieces leave
        // the least for their count; the step grows with the change across,
        // so they are about as many as the bands alone would be, up to a
        // step still fine enough that its contours do not show.
        const double aside_span = aside_hi - aside_lo;
        const double lattice = std::clamp(std::sqrt(aside_span * step), step, kRampLatticeCoarsest * step);
        const std::size_t steps_aside =
            fine ? std::min<std::size_t>(std::size_t(std::max(1L, std::lround(aside_span / lattice))),
                                         kRampMostBandsAside)
                 : 1;
        const double along_step = steps_aside > 1 ? lattice : step;
        const std::size_t steps_along =
            std::min<std::size_t>(std::size_t(std::ceil(span / along_step)), kRampMostBands);
        const double width = span / double(steps_along);
        const double aside_width = aside_span / double(steps_aside);
        const std::size_t steps = steps_along * steps_aside;
        constexpr std::uint16_t kNone = 0xFFFF;
        std::vector<std::uint16_t> band(blocks, kNone);
        std::vector<std::uint32_t> queue;
        for (std::size_t q = 0; q < blocks; ++q)
            if (levelled[q]) {
                const double t = std::floor((double(along[q]) - lo) / width);
                std::size_t b = std::size_t(std::clamp(t, 0.0, double(steps_along - 1)));
                if (steps_aside > 1) {
                    const double u = std::floor((double(aside[q]) - aside_lo) / aside_width);
                    b = b * steps_aside + std::size_t(std::clamp(u, 0.0, double(steps_aside - 1)));
                }
                band[q] = std::uint16_t(b);
                queue.push_back(std::uint32_t(q));
            }
        const bool kept = continuous_tone && !fine;
        if (!kept)
            std::vector<float>().swap(along);
        std::vector<float>().swap(aside);
        // The cell's blocks with nothing inside near them take the band of
        // the nearest that has one.
        const auto neighbours = [&](std::uint32_t q, auto&& visit) {
            const std::size_t x = q % gw, y = q / gw;
            if (x > 0)
                visit(q - 1);
            if (x + 1 < gw)
                visit(q + 1);
            if (y > 0)
                visit(std::uint32_t(q - gw));
            if (y + 1 < gh)
                visit(std::uint32_t(q + gw));
        };
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const std::uint32_t q = queue[head];
            neighbours(q, [&](std::uint32_t m) {
                if (in[m] && band[m] == kNone) {
                    band[m] = band[q];
                    queue.push_back(m);
                }
            });
        }
        std::vector<std::uint32_t>().swap(queue);
        // Pieces of a band too small for a path of their own join the band
        // beside them that they touch most.
        std::vector<std::uint32_t> piece_of(blocks), stack, piece;
        for (int round = 0; round < 4; ++round) {
            std::fill(piece_of.begin(), piece_of.end(), std::uint32_t(-1));
            bool changed = false;
            std::uint32_t pieces = 0;
            for (std::size_t s0 = 0; s0 < blocks; ++s0) {
                if (!in[s0] || band[s0] == kNone || piece_of[s0] != std::uint32_t(-1))
                    continue;
                const std::uint32_t id = pieces++;
                const std::uint16_t b = band[s0];
                piece.clear();
                stack.assign(1, std::uint32_t(s0));
                piece_of[s0] = id;
                while (!stack.empty()) {
                    const std::uint32_t q = stack.back();
                    stack.pop_back();
                    piece.push_back(q);
                    neighbours(q, [&](std::uint32_t m) {
                        if (in[m] && band[m] == b && piece_of[m] == std::uint32_t(-1)) {
                            piece_of[m] = id;
                            stack.push_back(m);
                        }
                    });
                }
                if (double(piece.size()) >= least_blocks)
                    continue;
                std::vector<std::pair<std::uint16_t, std::uint32_t>> touching;
                for (const std::uint32_t q : piece)
                    neighbours(q, [&](std::uint32_t m) {
                        if (!in[m] || band[m] == b || band[m] == kNone)
                            return;
                        auto it = std::find_if(touching.begin(), touching.end(),
                                               [&](const auto& e) { return e.first == band[m]; });
                        if (it == touching.end())
                            touching.emplace_back(band[m], 1);
                        else
                            ++it->second;
                    });
                if (touching.empty())
                    continue;
                const auto most = std::max_element(touching.begin(), touching.end(),
                                                   [](const auto& a, const auto& b) { return a.second < b.second; });
                for (const std::uint32_t q : piece)
                    band[q] = most->first;
                changed = true;
            }
            if (!changed)
                break;
        }
        std::vector<std::uint32_t>().swap(piece_of);
        // The bands' colours, and what they leave of the cell's error; the
        // error left about the averages is grain, which no band takes away.
        std::vector<std::array<double, 4>> band_sums(steps, {0, 0, 0, 0});
        double grain = 0.0, grained = 0.0, same = 0.0;
        std::array<double, 2 * kJpegBlock> block_step{}, block_stepped{};
        const bool all_banded = each_pixel([&](std::size_t p, std::size_t x, std::size_t y, std::size_t g) {
            if (band[g] == kNone)
                return false;
            const std::uint8_t* v = rgb + 3 * p;
            for (std::size_t k = 0; k < 3; ++k)
                band_sums[band[g]][k] += v[k];
            band_sums[band[g]][3] += 1.0;
            if (levelled[g]) {
                for (std::size_t k = 0; k < 3; ++k)
                    grain += (double(v[k]) - double(level[g][k])) * (double(v[k]) - double(level[g][k]));
                grained += 1.0;
                same += x + 1 < w && std::memcmp(v, v + 3, 3) == 0;
                if (continuous_tone && !fine) {
                    if (x + 1 < w && labels[p + 1] == r) {
                        block_step[x % kJpegBlock] += double(l1_difference(v, v + 3));
                        block_stepped[x % kJpegBlock] += 1.0;
                    }
                    if (y + 1 < h && labels[p + w] == r) {
                        block_step[kJpegBlock + y % kJpegBlock] += double(l1_difference(v, v + 3 * w));
                        block_stepped[kJpegBlock + y % kJpegBlock] += 1.0;
                    }
                }
            }
            return true;
        });
        if (!all_banded)
            return;
        if (!kept)
            std::vector<std::array<float, 3>>().swap(level);
        std::vector<std::uint16_t> renumber(steps, kNone);
        Banded out;
        for (std::size_t b = 0; b < steps; ++b)
            if (band_sums[b][3] > 0.0) {
                renumber[b] = std::uint16_t(out.colours.size());
                out.colours.push_back({band_sums[b][0] / band_sums[b][3], band_sums[b][1] / band_sums[b][3],
                                       band_sums[b][2] / band_sums[b][3]});
            }
        if (out.colours.size() < 2 || grained == 0.0)
            return;
        double left = 0.0;
        each_pixel([&](std::size_t p, std::size_t, std::size_t, std::size_t g) {
            const std::uint8_t* v = rgb + 3 * p;
            const Rgbf& m = out.colours[renumber[band[g]]];
            for (std::size_t k = 0; k < 3; ++k)
                left += (double(v[k]) - m[k]) * (double(v[k]) - m[k]);
            return true;
        });
        const double shading = std::max(cell_error[c] - grain * double(regions.sizes[r]) / grained, 0.0);
        if (cell_error[c] - left < kRampLeastGain * shading)
            return;
        for (std::uint16_t& b : band)
            b = b == kNone ? kNone : renumber[b];
        out.blocks = std::move(band);
        out.x0 = bx;
        out.y0 = by;
        out.across = gw;
        banded[i] = std::move(out);
        widest[i] = 0.0;
        for (std::size_t b = 0; b < steps; ++b)
            widest[i] = std::max(widest[i], band_sums[b][3]);
        same_of[i] = same;
        block_step_of[i] = block_step;
        block_stepped_of[i] = block_stepped;
        grain_of[i] = grain;
        grained_of[i] = grained;
    };
    run_parts(looked.size(), threads, band_cell);
    if (continuous_tone) {
        double covered = 0.0, ramping = 0.0, same = 0.0, grained = 0.0, grain = 0.0, flat = even_pixels;
        double cut = cut_pixels, framed = 0.0; // silhouettes; cells its bands draw at the frame
        std::array<double, 2 * kJpegBlock> block_step{}, block_stepped{};
        for (std::size_t i = 0; i < looked.size(); ++i)
            if (even_of[i] && at_frame(looked[i])) {
                flat += double(regions.sizes[cells[looked[i]]]);
                cut += all_round(looked[i]) ? 0.0 : double(regions.sizes[cells[looked[i]]]);
            } else if (!banded[i].colours.empty()) {
                covered += double(regions.sizes[cells[looked[i]]]);
                framed += at_frame(looked[i]) ? double(regions.sizes[cells[looked[i]]]) : 0.0;
                ramping += double(regions.sizes[cells[looked[i]]]) - widest[i];
                same += same_of[i];
                grain += grain_of[i];
                grained += grained_of[i];
                for (std::size_t k = 0; k < 2 * kJpegBlock; ++k) {
                    block_step[k] += block_step_of[i][k];
                    block_stepped[k] += block_stepped_of[i][k];
                }
            }
        // How far the steps between two blocks stand out from those within,
        // each way: the greatest of the phases against the mean of the rest.
        double blocky = std::numeric_limits<double>::infinity();
        for (std::size_t way = 0; way < 2; ++way) {
            double most = 0.0, all = 0.0;
            bool counted = true;
            for (std::size_t k = way * kJpegBlock; k < (way + 1) * kJpegBlock; ++k) {
                if (block_stepped[k] == 0.0) {
                    counted = false;
                    break;
                }
                const double mean_step = block_step[k] / block_stepped[k];
                most = std::max(most, mean_step);
                all += mean_step;
            }
            const double rest = (all - most) / double(kJpegBlock - 1);
            blocky = counted && rest > 0.0 ? std::min(blocky, most / rest) : 0.0;
        }
        const bool grainy =
            grain >= 3.0 * kRampToneGrain * kRampToneGrain * grained && same <= kRampToneSameShare * grained;
        const double shaded = double(n) - flat;
        if ((covered > kRampToneMostCover * double(n) || framed > kRampToneMostCover * (double(n) - cut)) &&
            covered >= kRampToneCover * shaded &&
            ramping >= kRampToneRamping * shaded &&
            (grainy || blocky >= kRampToneBlocky)) {
            step *= kRampToneStepShare;
            fine = true;
            std::fill(banded.begin(), banded.end(), Banded{});
            run_parts(looked.size(), threads, band_cell);
        }
        // Let go on the threads: a photo's many readings, freed on one,
        // held it 15 ms.
        const std::size_t free_bands = std::min<std::size_t>(std::size_t(threads), readings.size());
        run_parts(free_bands, threads, [&](std::size_t band) {
            for (std::size_t i = readings.size() * band / free_bands; i < readings.size() * (band + 1) / free_bands; ++i)
                readings[i] = RampReading{};
        });
        std::vector<RampReading>().swap(readings);
    }
    std::vector<std::vector<Run>>().swap(cell_runs);
    // The bands' colours first, then the own colours, each cell's pixels
    // then drawn in one pass: a cell's pixels are still those of its label.
    std::vector<std::uint32_t> banded_as(cells.size(), std::uint32_t(-1));
    std::vector<std::size_t> first_colour(looked.size(), 0);
    bool changed = false;
    for (std::size_t i = 0; i < looked.size(); ++i) {
        const Banded& b = banded[i];
        if (b.colours.empty() || palette.size() + b.colours.size() >= kUnassigned)
            continue;
        first_colour[i] = palette.size();
        for (const Rgbf& c : b.colours) {
            PaletteColour colour;
            for (std::size_t k = 0; k < 3; ++k)
                colour.rgb[k] = round_channel(float(c[k]));
            colour.lab = srgb_to_lab(colour.rgb[0], colour.rgb[1], colour.rgb[2]);
            palette.push_back(colour);
        }
        banded_as[looked[i]] = std::uint32_t(i);
        changed = true;
    }
    // A large cell drawn flat in a palette colour it shares with others
    // far off its own (an off-white label within the merge radius of the
    // white ground, its colour the mean of both) is drawn in its own mean.
    std::vector<std::uint8_t> was_banded(cells.size(), 0);
    for (std::size_t i = 0; i < looked.size(); ++i)
        was_banded[looked[i]] = !banded[i].colours.empty();
    std::vector<std::uint16_t> own(cells.size(), kUnassigned);
    bool recoloured = false;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        if (was_banded[c] || palette.size() + 1 >= kUnassigned)
            continue;
        const std::uint32_t r = cells[c];
        const PaletteColour& drawn = palette[map[regions.first_pixel[r]]];
        Rgbf mean;
        double off = 0.0;
        // Its mean away from its rim, which blends with what is beside it.
        const Sums& t = sums[c];
        if (t.inner_count < double(least_band))
            continue;
        for (std::size_t k = 0; k < 3; ++k) {
            mean[k] = t.inner[k] / t.inner_count;
            off += std::abs(mean[k] - double(drawn.rgb[k]));
        }
        if (off < kRampOwnColour)
            continue;
        PaletteColour colour;
        for (std::size_t k = 0; k < 3; ++k)
            colour.rgb[k] = round_channel(float(mean[k]));
        colour.lab = srgb_to_lab(colour.rgb[0], colour.rgb[1], colour.rgb[2]);
        own[c] = std::uint16_t(palette.size());
        palette.push_back(colour);
        recoloured = true;
    }
    if (changed || recoloured) {
        const std::size_t parts = band_count(threads, n, std::size_t(1) << 18);
        run_parts(parts, threads, [&](std::size_t part) {
            // A run of one label is one cell's, drawn at once.
            for (std::size_t y = h * part / parts; y < h * (part + 1) / parts; ++y) {
                const std::uint32_t* row = labels + y * w;
                std::uint16_t* row_map = map.data() + y * w;
                for (std::size_t x0 = 0; x0 < w;) {
                    std::size_t x1 = x0 + 1;
                    while (x1 < w && row[x1] == row[x0])
                        ++x1;
                    const std::uint32_t c = cell_of[row[x0]];
                    if (c != std::uint32_t(-1) && own[c] != kUnassigned) {
                        std::fill(row_map + x0, row_map + x1, own[c]);
                    } else if (c != std::uint32_t(-1) && banded_as[c] != std::uint32_t(-1)) {
                        const std::uint32_t i = banded_as[c];
                        const Banded& b = banded[i];
                        const std::uint16_t* blocks = b.blocks.data() + ((y - b.y0) / f) * b.across;
                        for (std::size_t x = x0; x < x1; ++x)
                            row_map[x] = std::uint16_t(first_colour[i] + blocks[(x - b.x0) / f]);
                    }
                    x0 = x1;
                }
            }
        });
    }
    // A photo's grain leaves specks of other palette colours where two of
    // its cells meet, each too small to be a cell and drawn flat in its own
    // colour: a speckled seam between the bands. Each takes the band most
    // of its border touches, when that band is near its colour.
    if (fine && changed) {
        std::unordered_map<std::uint64_t, std::uint32_t> votes;
        const auto vote = [&](std::size_t p, std::size_t q) {
            const std::uint32_t a = labels[p], b = labels[q];
            if (a == b)
                return;
            const std::uint32_t c = cell_of[b];
            if (c == std::uint32_t(-1) || banded_as[c] == std::uint32_t(-1))
                return;
            ++votes[std::uint64_t(a) << 16 | map[q]];
        };
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t p = y * w + x;
                // Most pixels are a cell's: only a speck's are looked around.
                if (cell_of[labels[p]] != std::uint32_t(-1) || regions.sizes[labels[p]] >= least_cell ||
                    is_fixed(map[p]))
                    continue;
                if (x > 0)
                    vote(p, p - 1);
                if (x + 1 < w)
                    vote(p, p + 1);
                if (y > 0)
                    vote(p, p - w);
                if (y + 1 < h)
                    vote(p, p + w);
            }
        std::vector<std::uint32_t> best(count, 0);
        std::vector<std::uint16_t> takes(count, kUnassigned);
        for (const auto& [key, v] : votes) {
            const std::uint32_t r = std::uint32_t(key >> 16);
            const std::uint16_t band_colour = std::uint16_t(key & 0xFFFF);
            if (v > best[r] || (v == best[r] && band_colour < takes[r])) {
                best[r] = v;
                takes[r] = band_colour;
            }
        }
        bool taken = false;
        for (std::size_t r = 0; r < count; ++r) {
            if (takes[r] == kUnassigned)
                continue;
            const PaletteColour& own_colour = palette[map[regions.first_pixel[r]]];
            const PaletteColour& band_colour = palette[takes[r]];
            if (l1_difference(own_colour.rgb.data(), band_colour.rgb.data()) > kRampSpeckColour)
                takes[r] = kUnassigned;
            else
                taken = true;
        }
        if (taken)
            for (std::size_t p = 0; p < n; ++p)
                if (takes[labels[p]] != kUnassigned)
                    map[p] = takes[labels[p]];
    }
    if (changed || recoloured)
        label_regions(map, image.width, image.height, regions, threads);
    return fine && changed;
}

// Pixel art's colours are exact: each of them covers whole blocks the artist
// placed, so each is an ink, however few of its pixels there are and however
// near it lies to a blend of its neighbours (a checker of a colour and its
// half-white shade is two inks, not one and a rim). Only shades the eye cannot
// tell apart (within the merge radius) are joined, into their mean. Empty when
// even those are past kMostBlockColours: such a picture takes the palette of
// any other picture.
std::vector<ColourCluster> block_colours(const RgbRaster& image, float merge_radius)
{
    const std::size_t pixels = image.pixel_count();
    std::unordered_map<std::uint32_t, std::uint64_t> counts;
    const std::uint8_t* d = image.data.data();
    for (std::size_t p = 0; p < pixels;) {
        const std::uint8_t* c = d + 3 * p;
        std::size_t q = p + 1;
        while (q < pixels && std::memcmp(d + 3 * q, c, 3) == 0)
            ++q;
        counts[std::uint32_t(c[0]) << 16 | std::uint32_t(c[1]) << 8 | c[2]] += q - p;
        if (counts.size() > kMostDistinctBlockColours)
            return {};
        p = q;
    }
    std::vector<std::pair<std::uint32_t, std::uint64_t>> colours(counts.begin(), counts.end());
    std::ranges::sort(colours, [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    const float radius_sq = merge_radius * merge_radius;
    std::vector<ColourCluster> clusters;
    for (const auto& [key, count] : colours) {
        const std::array<double, 3> rgb{double(key >> 16), double(key >> 8 & 0xFF), double(key & 0xFF)};
        const Lab lab = srgb_to_lab(float(rgb[0]), float(rgb[1]), float(rgb[2]));
        ColourCluster* joined = nullptr;
        float nearest = radius_sq;
        for (ColourCluster& c : clusters)
            if (const float dist = lab_distance(lab, c.lab); dist <= nearest) {
                nearest = dist;
                joined = &c;
            }
        if (!joined) {
            if (clusters.size() == kMostBlockColours)
                return {};
            clusters.push_back(ColourCluster{{rgb[0] * double(count), rgb[1] * double(count), rgb[2] * double(count)},
                                             count, lab});
            continue;
        }
        for (std::size_t k = 0; k < 3; ++k)
            joined->sum[k] += rgb[k] * double(count);
        joined->count += count;
        const double n = double(joined->count);
        joined->lab = srgb_to_lab(float(joined->sum[0] / n), float(joined->sum[1] / n), float(joined->sum[2] / n));
    }
    return clusters;
}

// A stroke thinner than the strokes its line colour was taken from (a light
// face beside a regular one, blurred on a block of its hue) is a blend of the
// block and that colour at every pixel, about half-way at its ridge: each
// pixel took whichever lay nearer in L*a*b*, and the stroke came out in
// dashes that the small regions' merge then took into the block. A pixel
// beside such a stroke's piece that lies on the same blend, at least
// kThinRidgeFrom of the way to the line colour, with no pixel within
// kThinRidgeReach further than kThinRidgeTop of the way (no body of that
// colour whose rim it would be), joins the piece; so on along the stroke.
constexpr double kThinRidgeFrom = 0.45;
constexpr double kThinRidgeTop = 0.75;
constexpr std::int64_t kThinRidgeReach = 2;
constexpr double kThinRidgeGap = 0.05;  // of the blend: a gap's sides nearer the line colour by this
constexpr double kThinRidgeStep = 0.15; // of the blend: how much farther a pixel may lie than the one it joins

void join_thin_stroke_pieces(const Context& ctx, const FreshBytes& smoothed, const FreshBytes& flat,
                             std::span<const std::uint8_t> line_colour, std::span<const Rgbf> palette_rgb,
                             IndexMap& map)
{
    const std::int64_t W = ctx.width, H = ctx.height;
    const auto rgb_at = [&](std::size_t q) {
        const std::uint8_t* c = smoothed.data() + 3 * q;
        return Rgbf{double(c[0]), double(c[1]), double(c[2])};
    };
    const auto is_line = [&](std::uint16_t v) { return v < line_colour.size() && line_colour[v]; };
    // Whether pixel p, now of colour `a`, joins line colour `b`.
    const auto joins = [&](std::size_t p, std::size_t from, std::uint16_t a, std::uint16_t b) {
        const Rgbf& ra = palette_rgb[a];
        const Rgbf& rb = palette_rgb[b];
        const Rgbf own = rgb_at(p);
        const double t = blend_position(own, ra, rb);
        if (t < kThinRidgeFrom || t >= kThinRidgeTop || t < blend_position(rgb_at(from), ra, rb) - kThinRidgeStep ||
            blend_distance_sq(own, ra, rb) > kBlendDistance * kBlendDistance)
            return false;
        const std::int64_t x = std::int64_t(p) % W, y = std::int64_t(p) / W;
        // A gap between two strokes, nearer the colour on both sides of it
        // along a line through it, is ground between letters.
        const auto u_at = [&](std::int64_t nx, std::int64_t ny) {
            return nx >= 0 && ny >= 0 && nx < W && ny < H ? blend_position(rgb_at(std::size_t(ny * W + nx)), ra, rb)
                                                           : 0.0;
        };
        static constexpr std::array<std::array<int, 2>, 4> kAxes{{{1, 0}, {0, 1}, {1, 1}, {1, -1}}};
        for (const auto& [dx, dy] : kAxes)
            if (u_at(x - dx, y - dy) > t + kThinRidgeGap && u_at(x + dx, y + dy) > t + kThinRidgeGap)
                return false;
        for (std::int64_t dy = -kThinRidgeReach; dy <= kThinRidgeReach; ++dy)
            for (std::int64_t dx = -kThinRidgeReach; dx <= kThinRidgeReach; ++dx) {
                const std::int64_t nx = x + dx, ny = y + dy;
                if (nx >= 0 && ny >= 0 && nx < W && ny < H &&
                    blend_position(rgb_at(std::size_t(ny * W + nx)), ra, rb) >= kThinRidgeTop)
                    return false;
            }
        return true;
    };
    std::vector<std::size_t> queue;
    const auto offer = [&](std::size_t q) {
        if (flat[q] || map[q] == kUnassigned || is_line(map[q]) || map[q] >= palette_rgb.size())
            return;
        const std::int64_t x = std::int64_t(q) % W, y = std::int64_t(q) / W;
        for (std::int64_t dy = -1; dy <= 1; ++dy)
            for (std::int64_t dx = -1; dx <= 1; ++dx) {
                const std::int64_t nx = x + dx, ny = y + dy;
                if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= W || ny >= H)
                    continue;
                const std::size_t n = std::size_t(ny * W + nx);
                const std::uint16_t b = map[n];
                if (b < palette_rgb.size() && is_line(b) && joins(q, n, map[q], b)) {
                    map[q] = b;
                    queue.push_back(q);
                    return;
                }
            }
    };
    // The stop is asked a row at a time: the probe is a call through a
    // function object, too dear for every pixel of a large picture.
    for (std::size_t y = 0; y < std::size_t(H); ++y) {
        if (ctx.cancelled())
            return;
        const std::size_t end = (y + 1) * std::size_t(W);
        for (std::size_t p = y * std::size_t(W); p < end; ++p) {
            if (p + 8 <= end && bytes_all(flat.data() + p, 1)) {
                p += 7;
                continue;
            }
            if (!flat[p] && is_line(map[p]))
                continue;
            offer(p);
        }
    }
    while (!queue.empty()) {
        const std::size_t q = queue.back();
        queue.pop_back();
        const std::int64_t x = std::int64_t(q) % W, y = std::int64_t(q) / W;
        for (std::int64_t dy = -1; dy <= 1; ++dy)
            for (std::int64_t dx = -1; dx <= 1; ++dx) {
                const std::int64_t nx = x + dx, ny = y + dy;
                if ((dx != 0 || dy != 0) && nx >= 0 && ny >= 0 && nx < W && ny < H)
                    offer(std::size_t(ny * W + nx));
            }
    }
}

// A faint line under a pixel wide (a grey of 150 to 200 on white, 0.5 px
// wide) never darkens a pixel halfway to any colour the palette has: too
// near the ground for a colour of its own, its pixels all took the ground
// and the line vanished. Its middles are still floors, darker than the
// pixels on both sides across it, and they run on in a straight chain for
// the length of the line, where grain and the rims of shapes do neither. A
// chain so long and straight takes the line colour its pixels lie on the way
// to from the ground, when they reach a fair part of that way: a black line
// colour is no faint grey line's.
constexpr std::size_t kFaintLineLeast = 16;     // floors in a chain, at least
constexpr double kFaintLineSpread = 30.0;       // px squared along the chain, at least (about 19 px long)
constexpr double kFaintLineAcross = 0.3;        // px squared across it, at most: straight
constexpr double kFaintLineDeepest = 3.0;       // floors at one step along a line two deep, at most
constexpr double kFaintLineDeepApart = 1.6;     // px across between them, at most
constexpr double kFaintLineReach = 0.3;         // of the blend from the ground to the colour, the chain's mean at least
constexpr double kFaintLineBeyond = 1.25;       // and at most: a colour a little paler than the chain is its own
constexpr double kFaintLineContrast = 64.0;     // mean levels from the ground, at most, of a faint line's colour
constexpr double kFaintLineOnward = 0.3;        // of the chain's darkness below the ground, a pixel beyond its ends at least
constexpr std::int64_t kFaintLineCrossing = 6;  // px of another line's colours a faint line runs on across, at most
constexpr std::int64_t kFaintLineCourseReach = 3; // px each way round a floor whose floors give its course
constexpr double kFaintLineCourseNear = 1.1;    // px from a floor's course, at most, of the floors on it
constexpr double kFaintLineCourseAlong = 2.0;   // px squared along the floors round a floor, at least
constexpr double kFaintLineCourseAcross = 0.15; // of that spread, across them at most
constexpr double kFaintLineCourseTurn = 0.35;   // radians between the courses of floors of one run, at most (20 degrees)
constexpr std::array<std::array<std::int64_t, 2>, 4> kFaintLineSides{{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
// A faint line paler than every line colour the palette has is drawn in a
// colour of its own, its chain's mean, shared by the pale lines as near it.
constexpr double kFaintLinePaleLeast = 8.0;  // mean levels below the ground, at least, of such a chain
constexpr double kFaintLinePaleShare = 8.0;  // RGB between the means of chains sharing a colour, at most
constexpr int kFaintLineShadeBeside = 1;     // pixels of a darker shade a middle took beside it, at most
// A run parted from a network of crossing lines reaches from one crossing
// to the next, its floors beside each crossing going to no course: in a
// grid of cells 20 px across, shorter than a lone chain must be.
constexpr std::size_t kFaintLinePartLeast = 8; // floors in such a run, at least
constexpr double kFaintLinePartSpread = 10.0;  // px squared along it, at least (about 11 px long)
// Three levels a channel: a JPEG'd line five levels under the paper kept
// its middles flat for all its length and was never read.
constexpr int kFaintLineFlatUnder = 9;         // summed channel levels under the ground, at least, of a flat middle
// A line only a few levels under a paper lighter than every other colour
// has no floor's step beside it at all, and went to the ground. Where no
// pixel within kFaintFloorClear px lies a floor's step under the ground,
// a pixel three levels a channel darker than both its sides is a floor
// too, and a lone chain of them a few levels under the
// ground is drawn in a colour of its own, shared with no darker chain's
// (shared, the darker line was drawn in the fainter one's shade). Beside
// darker marks the finer step would read their rims and a JPEG's ringing
// about them, and under a ground that is a dense grid's colour it reads
// the grid's paper: neither is read so. Such a chain's middles, read in
// the picture, stand as little as two levels under the ground where a line
// three levels under it passes between pixel centres.
constexpr int kFaintFloorStep = 9;               // summed channel levels
constexpr std::int64_t kFaintFloorClear = 3;     // px
constexpr double kFaintLineClearPaleLeast = 2.0; // mean levels below the ground, at least
// A faint line under grain, JPEG'd, or passing between pixel centres loses
// its floors here and there: they come in pieces a few pixels apart, each
// too short to be a chain, and the line vanished. Straight pieces that lie
// on one course across such gaps are one chain, judged whole, and drawn on
// across its gaps. Under light grain most of a line's pieces hold one to
// three floors, too few for a course: such a piece joins a chain that has
// one, as a straight piece does, where it lies on that course within the
// gap. Not beside darker marks, whose rims and a JPEG's ringing about them
// leave floors of their own.
constexpr std::size_t kFaintLineJoinLeast = 4;  // floors in a piece, at least
constexpr double kFaintLineJoinAlong = 1.0;     // px squared along a piece, at least: it has a course
constexpr double kFaintLineJoinGap = 6.0;       // px between the pieces along their course, at most
// A line two or three levels under the paper, or under it in one channel
// alone, steps less than a floor's step from its sides, and under grain no
// pixel of it stands out at all: no floor was found and the line went to
// the ground. A line is long and straight, though: the mean of a run of
// pixels along its course stands under the means of the runs beside it,
// across, where grain averages out along any run. Clear of darker marks on
// a paper lighter than every colour, a pixel whose run on some course lies
// under both runs beside it by as much as the grain's own such readings
// seldom do is a floor too. The grain's readings, how far a run lies under
// the run beside it, are taken on the picture's own paper at pixels a few
// apart: a line holds too few of them to move their spread.
constexpr std::int64_t kFaintCourseReach = 5;     // px each way along a course
constexpr std::int64_t kFaintCourseSide = 2;      // px across to the runs beside it
constexpr std::size_t kFaintCourseWays = 12;      // courses, 15 degrees apart
constexpr std::int64_t kFaintCourseSample = 3;    // px between the grain's readings, each way
constexpr double kFaintCourseGrain = 4.0;         // spreads of the grain's readings, at least
constexpr double kFaintCourseLeftOut = 0.02;      // of the grain's readings, the largest, left out of their spread
constexpr std::int64_t kFaintCourseClear = 8;     // px clear of dark marks each way
constexpr double kFaintCourseSpread = 120.0;      // px squared along a run of course floors, at least (about 38 px long)
constexpr double kFaintCourseLeast = 1.5;         // summed channel levels a pixel of the run under its sides, at least

// Returns the colours it added for faint lines paler than any line colour,
// each a pixel count and its mean, indexed after the palette's.
std::vector<ColourCluster> draw_faint_lines(const Context& ctx, const FreshBytes& smoothed, const FreshBytes& flat,
                                            std::span<const std::uint8_t> line_colour,
                                            std::span<const Rgbf> given_rgb, std::size_t ground,
                                            const std::optional<RgbColour>& see_through, IndexMap& map)
{
    const std::int64_t W = ctx.width, H = ctx.height;
    std::vector<ColourCluster> added;
    if (W < 5 || H < 5 || ground >= given_rgb.size())
        return added;
    std::vector<Rgbf> palette_rgb(given_rgb.begin(), given_rgb.end());
    // The see-through colour is compared as white: read as itself, the
    // ground past a line's end stayed darker than the white it is judged
    // against, and the line ran on across the picture.
    const auto rgb_at = [&](std::size_t q) { return shown_rgb(smoothed, see_through, q); };
    const double ground_level = mean_level(palette_rgb[ground]);
    FreshVector<std::uint8_t> floor = sparse_map<std::uint8_t>(ctx.pixels);
    bool any = false;
    // Its middles may hold a pale line colour already, a pixel here and
    // there a knight's move apart, each too small a piece to stay.
    std::vector<std::uint8_t> faint(palette_rgb.size(), 0);
    for (std::size_t c = 0; c < palette_rgb.size() && c < line_colour.size(); ++c)
        faint[c] = line_colour[c] && mean_level(palette_rgb[c]) >= ground_level - kFaintLineContrast;
    faint[ground] = 1;
    // A faint line's middle that took a darker line colour's shade, a
    // pixel here and there, is still its middle: as pale as a faint line's,
    // and nearer the ground than that colour is. Not where that colour runs
    // on beside it: there it is the rim of a stroke of that colour, and a
    // faint line beside the stroke taking it joined the two.
    const auto paler_than_its_colour = [&](std::size_t q) {
        const std::uint16_t m = map[q];
        if (m >= faint.size() || faint[m] || m >= line_colour.size() || !line_colour[m])
            return false;
        const double here = mean_level(rgb_at(q));
        if (here < ground_level - kFaintLineContrast || here - mean_level(palette_rgb[m]) <= ground_level - here)
            return false;
        const std::int64_t x = std::int64_t(q) % W, y = std::int64_t(q) / W;
        int same = 0;
        for (std::int64_t dy = -1; dy <= 1; ++dy)
            for (std::int64_t dx = -1; dx <= 1; ++dx) {
                const std::int64_t nx = x + dx, ny = y + dy;
                same += (dx != 0 || dy != 0) && nx >= 0 && ny >= 0 && nx < W && ny < H &&
                        map[std::size_t(ny * W + nx)] == m;
            }
        return same <= kFaintLineShadeBeside;
    };
    // A pale line a JPEG spread may lie on pixels the smoothed copy holds
    // flat, a line's middles for half its length or all of it: those are
    // read too where the picture itself stands a floor's step under the
    // ground there, which the paper's grain does not.
    const int flat_floor_at_most = int(std::lround(3.0 * ground_level)) - kFaintLineFlatUnder;
    const int faint_floor_from = int(std::lround(3.0 * ground_level)) - kFloorStep;
    bool ground_lightest = true;
    for (std::size_t c = 0; c < palette_rgb.size(); ++c)
        ground_lightest = ground_lightest && (c == ground || mean_level(palette_rgb[c]) < ground_level);
    // Looked at only where a floor is tried or a chain kept, few pixels of
    // a large picture.
    const std::uint8_t* picture = ctx.image.data.data();
    const auto near_darker = [&](std::size_t p) {
        if (!ground_lightest)
            return true;
        const std::int64_t x = std::int64_t(p) % W, y = std::int64_t(p) / W;
        for (std::int64_t ky = std::max<std::int64_t>(0, y - kFaintFloorClear);
             ky <= std::min<std::int64_t>(H - 1, y + kFaintFloorClear); ++ky)
            for (std::int64_t kx = std::max<std::int64_t>(0, x - kFaintFloorClear);
                 kx <= std::min<std::int64_t>(W - 1, x + kFaintFloorClear); ++kx) {
                const std::uint8_t* c = picture + 3 * std::size_t(ky * W + kx);
                if (int(c[0]) + int(c[1]) + int(c[2]) <= faint_floor_from)
                    return true;
            }
        return false;
    };
    // A JPEG rings about dark marks for a block or more around them, in
    // streaks along their edges and a text's rows: course floors lie that
    // far clear of them, where the ringing is gone. Read only where the
    // grain's readings are taken (below), in bands of rows at once: first
    // whether a dark pixel lies within the clearance along each row, then
    // down each column at the few pixels read, or all of them once tiles
    // are read.
    const std::size_t clear_reach = std::size_t(kFaintCourseClear);
    FreshBytes dark_along, course_clear;
    const auto build_dark_along = [&] {
        const std::size_t w = std::size_t(W), h = std::size_t(H);
        const std::size_t row_bands = pixel_bands(ctx, h);
        dark_along.resize(ctx.pixels);
        run_parts(row_bands, ctx.threads, [&](std::size_t band) {
            std::vector<std::uint32_t> prefix(w + 1, 0);
            for (std::size_t y = h * band / row_bands; y < h * (band + 1) / row_bands; ++y) {
                for (std::size_t x = 0; x < w; ++x) {
                    const std::uint8_t* c = picture + 3 * (y * w + x);
                    prefix[x + 1] = prefix[x] + (int(c[0]) + int(c[1]) + int(c[2]) <= faint_floor_from);
                }
                for (std::size_t x = 0; x < w; ++x) {
                    const std::size_t lo = x >= clear_reach ? x - clear_reach : 0;
                    const std::size_t hi = std::min(w, x + clear_reach + 1);
                    dark_along[y * w + x] = std::uint8_t(prefix[hi] - prefix[lo] != 0);
                }
            }
        });
    };
    const auto clear_at = [&](std::size_t p) {
        const std::size_t w = std::size_t(W), h = std::size_t(H), y = p / w;
        const std::size_t last = std::min(h - 1, y + clear_reach);
        for (std::size_t ny = y >= clear_reach ? y - clear_reach : 0; ny <= last; ++ny)
            if (dark_along[p + ny * w - y * w])
                return false;
        return true;
    };
    // Down the columns a row at a time: each column's count of the rows
    // within the clearance, the row entering added and the one leaving
    // taken off; a band starts from the rows about its first.
    const auto build_course_clear = [&] {
        const std::size_t w = std::size_t(W), h = std::size_t(H), reach = clear_reach;
        const std::size_t row_bands = pixel_bands(ctx, h);
        course_clear.resize(ctx.pixels);
        run_parts(row_bands, ctx.threads, [&](std::size_t band) {
            const std::size_t first = h * band / row_bands, last = h * (band + 1) / row_bands;
            std::vector<std::uint32_t> count(w, 0);
            for (std::size_t y = first > reach ? first - reach - 1 : 0; y < std::min(h, first + reach); ++y)
                for (std::size_t x = 0; x < w; ++x)
                    count[x] += dark_along[y * w + x];
            for (std::size_t y = first; y < last; ++y) {
                const std::uint8_t* in = y + reach < h ? dark_along.data() + (y + reach) * w : nullptr;
                const std::uint8_t* out = y > reach ? dark_along.data() + (y - reach - 1) * w : nullptr;
                for (std::size_t x = 0; x < w; ++x) {
                    count[x] += (in ? in[x] : 0u) - (out ? out[x] : 0u);
                    course_clear[y * w + x] = std::uint8_t(count[x] == 0);
                }
            }
        });
    };
    // Pixels a floor may lie on, as below.
    const auto of_kind = [&](std::size_t p) { return ground_lightest && map[p] < faint.size() && faint[map[p]]; };
    const auto course_kind = [&](std::size_t p) { return of_kind(p) && course_clear[p]; };
    // Every pixel is looked at, flat or not: the rows go in bands at once.
    const std::size_t bands = pixel_bands(ctx, std::size_t(H));
    std::vector<std::uint8_t> found(bands, 0);
    run_parts(bands, ctx.threads, [&](std::size_t band) {
        for (std::size_t y = std::size_t(H) * band / bands; y < std::size_t(H) * (band + 1) / bands; ++y) {
            if (ctx.cancelled())
                return;
            const std::size_t row = y * std::size_t(W);
            for (std::size_t x = 0; x < std::size_t(W); ++x) {
                const std::size_t p = row + x;
                if (flat[p]) {
                    const std::uint8_t* c = picture + 3 * p;
                    if (int(c[0]) + int(c[1]) + int(c[2]) > flat_floor_at_most ||
                        (see_through && SeeThrough{0, *see_through}.holds(c)))
                        continue;
                }
                if (map[p] >= faint.size() || !(faint[map[p]] || paler_than_its_colour(p)))
                    continue;
                // Its middles are read in the picture itself: a faint line a
                // JPEG has spread over two or three pixels is no floor once
                // smoothed, its sides no longer lighter by a floor's step, and
                // the line was found in dashes too short to be a chain.
                const int step = near_darker(p) ? kFloorStep : kFaintFloorStep;
                if (mean_level(rgb_at(p)) < ground_level && is_line_floor(ctx, ctx.image.data, x, y, step)) {
                    floor[p] = 1;
                    found[band] = 1;
                }
            }
        }
    });
    // A pixel's run on a course: the pixels on it within the reach each
    // way, rounded to the pixel grid across the course's longer axis; the
    // runs beside it are those of the pixels a step or two off it across
    // that axis. Summed channel levels of the whole run.
    const std::int64_t course_margin = kFaintCourseReach + kFaintCourseSide + 1;
    struct Course {
        std::array<std::ptrdiff_t, 2 * kFaintCourseReach + 1> along{};
        std::ptrdiff_t across = 0;
    };
    std::array<Course, kFaintCourseWays> courses{};
    for (std::size_t i = 0; i < kFaintCourseWays; ++i) {
        const double angle = std::numbers::pi * double(i) / double(kFaintCourseWays);
        const double ux = std::cos(angle), uy = std::sin(angle);
        const bool by_x = std::abs(ux) >= std::abs(uy);
        const double slope = by_x ? uy / ux : ux / uy;
        for (std::int64_t k = -kFaintCourseReach; k <= kFaintCourseReach; ++k) {
            const std::int64_t off = std::llround(double(k) * slope);
            courses[i].along[std::size_t(k + kFaintCourseReach)] = by_x ? off * W + k : k * W + off;
        }
        courses[i].across = by_x ? std::ptrdiff_t(W) : 1;
    }
    const bool course_room = ground_lightest && W > 2 * course_margin && H > 2 * course_margin;
    const auto level_at = [&](std::size_t p) {
        const std::uint8_t* c = picture + 3 * p;
        return int(c[0]) + int(c[1]) + int(c[2]);
    };
    const auto run_at = [&](std::size_t p, const Course& c) {
        int sum = 0;
        for (const std::ptrdiff_t d : c.along)
            sum += level_at(std::size_t(std::ptrdiff_t(p) + d));
        return sum;
    };
    // The grain's readings: how far the run beside a pixel lies under its
    // own, on four courses at pixels a few apart. Their spread, the largest
    // few left out (a line's own), gives the least a course floor stands
    // under its sides.
    double course_floor = std::numeric_limits<double>::max();
    constexpr std::size_t kEvery = kFaintCourseWays / 4;
    constexpr std::size_t kPerPixel = (kFaintCourseWays + kEvery - 1) / kEvery;
    // Readings taken, at least, for a spread: fewer pixels of the kind than
    // give that many (a drawing's paper see-through or its colours dark)
    // hold no course floor, and their clearance is not built.
    constexpr std::size_t kGrainReadings = 256;
    bool grain_read = false;
    if (course_room) {
        std::size_t kind = 0;
        for (std::int64_t y = course_margin; y + course_margin < H && kind * kPerPixel < kGrainReadings;
             y += kFaintCourseSample)
            for (std::int64_t x = course_margin; x + course_margin < W; x += kFaintCourseSample)
                kind += of_kind(std::size_t(y * W + x));
        grain_read = kind * kPerPixel >= kGrainReadings;
    }
    if (grain_read) {
        build_dark_along();
        // Each reading is a whole number of summed levels over the run's
        // length: counted by its size, the smallest are summed in the order
        // a sort would give them.
        constexpr int kMostUnder = 765 * int(2 * kFaintCourseReach + 1);
        const std::size_t sample_rows =
            std::size_t((H - 2 * course_margin + kFaintCourseSample - 1) / kFaintCourseSample);
        const std::size_t grain_bands = pixel_bands(ctx, sample_rows);
        std::vector<std::vector<std::uint64_t>> band_sizes(grain_bands);
        run_parts(grain_bands, ctx.threads, [&](std::size_t band) {
            std::vector<std::uint64_t>& sizes = band_sizes[band];
            sizes.assign(std::size_t(kMostUnder) + 1, 0);
            for (std::size_t row = sample_rows * band / grain_bands; row < sample_rows * (band + 1) / grain_bands;
                 ++row) {
                const std::int64_t y = course_margin + std::int64_t(row) * kFaintCourseSample;
                for (std::int64_t x = course_margin; x + course_margin < W; x += kFaintCourseSample) {
                    const std::size_t p = std::size_t(y * W + x);
                    if (!of_kind(p) || !clear_at(p))
                        continue;
                    for (std::size_t i = 0; i < kFaintCourseWays; i += kEvery) {
                        const Course& c = courses[i];
                        ++sizes[std::size_t(std::abs(run_at(p + std::size_t(2 * c.across), c) - run_at(p, c)))];
                    }
                }
            }
        });
        std::vector<std::uint64_t> sizes(std::size_t(kMostUnder) + 1, 0);
        for (const std::vector<std::uint64_t>& b : band_sizes)
            for (std::size_t d = 0; d < sizes.size(); ++d)
                sizes[d] += b[d];
        const std::size_t readings = std::size_t(std::accumulate(sizes.begin(), sizes.end(), std::uint64_t(0)));
        if (readings >= kGrainReadings) {
            const std::size_t kept = readings - std::size_t(double(readings) * kFaintCourseLeftOut);
            double sum = 0.0;
            std::size_t summed = 0;
            for (std::size_t d = 0; d < sizes.size() && summed < kept; ++d) {
                const double r = double(d) / double(2 * kFaintCourseReach + 1);
                for (std::uint64_t n = 0; n < sizes[d] && summed < kept; ++n, ++summed)
                    sum += r * r;
            }
            const double spread = std::sqrt(sum / double(kept));
            course_floor = std::max(kFaintCourseLeast, kFaintCourseGrain * spread);
        }
    }
    // A run stands under the runs beside it by no more than the levels
    // between the lightest and darkest pixels round it: tiles of even paper
    // (a drawing's white, an icon's) hold no course floor and are not read.
    // A tile is read where the pixels of it and the tiles about it (a run's
    // reach from its pixels) span that much; runs are taken one tile
    // further, for the runs beside them.
    constexpr std::int64_t kTile = 16;
    const std::int64_t tiles_x = (W + kTile - 1) / kTile, tiles_y = (H + kTile - 1) / kTile;
    std::vector<std::uint8_t> tile_read, tile_run;
    if (course_floor < std::numeric_limits<double>::max()) {
        // A band of tile rows at once.
        std::vector<std::array<int, 2>> span(std::size_t(tiles_x * tiles_y), {765, 0});
        const std::size_t tile_bands = pixel_bands(ctx, std::size_t(tiles_y));
        run_parts(tile_bands, ctx.threads, [&](std::size_t band) {
            const std::int64_t first = tiles_y * std::int64_t(band) / std::int64_t(tile_bands);
            const std::int64_t last = tiles_y * std::int64_t(band + 1) / std::int64_t(tile_bands);
            for (std::int64_t y = first * kTile; y < std::min(H, last * kTile); ++y)
                for (std::int64_t x = 0; x < W; ++x) {
                    auto& [lo, hi] = span[std::size_t((y / kTile) * tiles_x + x / kTile)];
                    const int v = level_at(std::size_t(y * W + x));
                    lo = std::min(lo, v), hi = std::max(hi, v);
                }
        });
        const auto around = [&](const std::vector<std::uint8_t>& of, std::int64_t tx, std::int64_t ty, auto&& each) {
            for (std::int64_t dy = -1; dy <= 1; ++dy)
                for (std::int64_t dx = -1; dx <= 1; ++dx) {
                    const std::int64_t nx = tx + dx, ny = ty + dy;
                    if (nx >= 0 && ny >= 0 && nx < tiles_x && ny < tiles_y)
                        each(of, std::size_t(ny * tiles_x + nx));
                }
        };
        tile_read.assign(span.size(), 0);
        for (std::int64_t ty = 0; ty < tiles_y; ++ty)
            for (std::int64_t tx = 0; tx < tiles_x; ++tx) {
                int lo = 765, hi = 0;
                around(tile_read, tx, ty, [&](const auto&, std::size_t t) {
                    lo = std::min(lo, span[t][0]), hi = std::max(hi, span[t][1]);
                });
                tile_read[std::size_t(ty * tiles_x + tx)] = double(hi - lo) >= course_floor;
            }
        tile_run.assign(span.size(), 0);
        for (std::int64_t ty = 0; ty < tiles_y; ++ty)
            for (std::int64_t tx = 0; tx < tiles_x; ++tx)
                around(tile_read, tx, ty, [&](const auto& of, std::size_t t) {
                    tile_run[std::size_t(ty * tiles_x + tx)] |= of[t];
                });
    }
    const auto tile_of = [&](std::int64_t x, std::int64_t y) { return std::size_t((y / kTile) * tiles_x + x / kTile); };
    // Per pixel, how far its run on its best course lies under the darker
    // of the runs beside it (summed levels of the whole run), where it is
    // the middle of a line across: no darker than the runs next to it, or
    // the pixels beside a line's middle were floors too and its floors lay
    // three deep.
    // Kept as 1 + that much where it is more than nothing, 0 elsewhere.
    FreshVector<std::uint16_t> course_best;
    const bool any_read = std::ranges::find(tile_read, std::uint8_t(1)) != tile_read.end();
    if (any_read) {
        build_course_clear();
        FreshBytes().swap(dark_along);
        course_best = sparse_map<std::uint16_t>(ctx.pixels);
        FreshVector<std::uint16_t> runs = sparse_map<std::uint16_t>(ctx.pixels);
        const std::size_t bands = pixel_bands(ctx, std::size_t(H));
        const auto rows_of = [&](std::size_t band, std::int64_t margin) {
            return std::pair{std::max(margin, std::int64_t(std::size_t(H) * band / bands)),
                             std::min(H - margin, std::int64_t(std::size_t(H) * (band + 1) / bands))};
        };
        // Each pixel's summed levels, read by every course's runs.
        FreshVector<std::uint16_t> levels = sparse_map<std::uint16_t>(ctx.pixels);
        run_parts(bands, ctx.threads, [&](std::size_t band) {
            for (std::size_t p = ctx.pixels * band / bands; p < ctx.pixels * (band + 1) / bands; ++p)
                levels[p] = std::uint16_t(level_at(p));
        });
        for (const Course& c : courses) {
            if (ctx.cancelled())
                return added;
            run_parts(bands, ctx.threads, [&](std::size_t band) {
                const auto [from, to] = rows_of(band, kFaintCourseReach + 1);
                for (std::int64_t y = from; y < to; ++y)
                    for (std::int64_t x = kFaintCourseReach + 1; x + kFaintCourseReach + 1 < W; ++x)
                        if (tile_run[tile_of(x, y)]) {
                            const std::uint16_t* at = levels.data() + (y * W + x);
                            int sum = 0;
                            for (const std::ptrdiff_t d : c.along)
                                sum += at[d];
                            runs[std::size_t(y * W + x)] = std::uint16_t(sum);
                        }
            });
            const std::ptrdiff_t one = c.across;
            run_parts(bands, ctx.threads, [&](std::size_t band) {
                const auto [from, to] = rows_of(band, course_margin);
                for (std::int64_t y = from; y < to; ++y)
                    for (std::int64_t x = course_margin; x + course_margin < W; ++x) {
                        const std::size_t p = std::size_t(y * W + x);
                        if (!tile_read[tile_of(x, y)] || !course_kind(p))
                            continue;
                        const int here = runs[p];
                        const int under =
                            std::min(runs[p + std::size_t(2 * one)], runs[p - std::size_t(2 * one)]) - here;
                        if (under > 0 && here <= runs[p + std::size_t(one)] && here <= runs[p - std::size_t(one)])
                            course_best[p] = std::max(course_best[p], std::uint16_t(1 + under));
                    }
            });
        }
    }
    // Course floors only where no floor lies near: beside a line's floors
    // they made its chain three deep, and it was no longer straight. Kept
    // in raster order.
    std::vector<std::size_t> course_floors;
    if (any_read) {
        const double least = course_floor * double(2 * kFaintCourseReach + 1);
        // In bands of rows at once, joined in order.
        const std::int64_t rows = H - 2 * course_margin;
        const std::size_t floor_bands = pixel_bands(ctx, std::size_t(rows));
        std::vector<std::vector<std::size_t>> band_floors(floor_bands);
        run_parts(floor_bands, ctx.threads, [&](std::size_t band) {
            const std::int64_t first = course_margin + rows * std::int64_t(band) / std::int64_t(floor_bands);
            const std::int64_t last = course_margin + rows * std::int64_t(band + 1) / std::int64_t(floor_bands);
            for (std::int64_t y = first; y < last; ++y)
                for (std::int64_t x = course_margin; x + course_margin < W; ++x) {
                    const std::size_t p = std::size_t(y * W + x);
                    if (floor[p] || double(course_best[p]) < 1.0 + least)
                        continue;
                    bool near = false;
                    for (std::int64_t dy = -2; dy <= 2 && !near; ++dy)
                        for (std::int64_t dx = -2; dx <= 2 && !near; ++dx)
                            near = floor[std::size_t((y + dy) * W + x + dx)] != 0;
                    if (!near)
                        band_floors[band].push_back(p);
                }
        });
        for (const std::vector<std::size_t>& b : band_floors)
            course_floors.insert(course_floors.end(), b.begin(), b.end());
        for (const std::size_t p : course_floors)
            floor[p] = 1;
        if (!course_floors.empty())
            found[0] = 1;
    }
    FreshVector<std::uint16_t>().swap(course_best);
    any = std::ranges::find(found, std::uint8_t(1)) != found.end();
    if (!any || ctx.cancelled())
        return added;
    std::vector<std::size_t> chain, stack, piece;
    // The chains no line colour fits, kept to be drawn in their own colour.
    struct Pale {
        std::vector<std::size_t> run;
        bool parted;
        Rgbf mean;
        bool fainter = false;
        bool joined = false;
        bool coursed = false;
    };
    std::vector<Pale> pale;
    std::size_t pale_colour = palette_rgb.size();
    // Whether the last chain judged was drawn, or kept to be.
    bool drew = false;
    // A line two pixels wide has floors two deep, each lighter within two
    // pixels on both sides, and their spread across is that of two rows,
    // past a straight line's: its middle is read instead, the mean across
    // of the floors at each step along, where no step holds more than a
    // few floors side by side.
    const auto straight_two_deep = [&](const std::vector<std::size_t>& run, double mx, double my, double cxx,
                                       double cyy, double cxy) {
        const double angle = 0.5 * std::atan2(2.0 * cxy, cxx - cyy);
        const double ux = std::cos(angle), uy = std::sin(angle);
        // Per step along: floors, least and most across, sum across.
        std::unordered_map<std::int64_t, std::array<double, 4>> steps;
        for (const std::size_t q : run) {
            const double x = double(q % std::size_t(W)) - mx, y = double(q / std::size_t(W)) - my;
            const double t = x * ux + y * uy, a = y * ux - x * uy;
            auto& [n, lo, hi, sum] =
                steps.try_emplace(std::int64_t(std::lround(t)), std::array<double, 4>{0.0, a, a, 0.0}).first->second;
            n += 1.0, lo = std::min(lo, a), hi = std::max(hi, a), sum += a;
        }
        double n = 0.0, sum = 0.0, sum_sq = 0.0;
        for (const auto& [t, at] : steps) {
            if (at[0] > kFaintLineDeepest || at[2] - at[1] > kFaintLineDeepApart)
                return false;
            const double middle = at[3] / at[0];
            n += 1.0, sum += middle, sum_sq += middle * middle;
        }
        return n > 0.0 && sum_sq / n - (sum / n) * (sum / n) <= kFaintLineAcross;
    };
    // Draws a run of floors long and straight enough as a faint line; false
    // when it is not straight.
    const auto draw_chain = [&](const std::vector<std::size_t>& run, bool parted, bool joined = false) {
        if (run.size() < (parted ? kFaintLinePartLeast : kFaintLineLeast))
            return true;
        // A run parted from a network meets other lines: its floors
        // beside their pixels hold some of their ink, and its colour is
        // read from the floors clear of them.
        const auto clear_of_others = [&](std::size_t q) {
            const std::int64_t x = std::int64_t(q) % W, y = std::int64_t(q) / W;
            for (std::int64_t dy = -1; dy <= 1; ++dy)
                for (std::int64_t dx = -1; dx <= 1; ++dx) {
                    const std::int64_t nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= W || ny >= H)
                        continue;
                    const std::uint16_t m = map[std::size_t(ny * W + nx)];
                    if (m >= faint.size() || !faint[m])
                        return false;
                }
            return true;
        };
        double sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0, clear = 0.0;
        Rgbf mean{0.0, 0.0, 0.0}, clear_mean{0.0, 0.0, 0.0};
        for (const std::size_t q : run) {
            const double x = double(q % std::size_t(W)), y = double(q / std::size_t(W));
            sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
            const Rgbf c = rgb_at(q);
            for (std::size_t i = 0; i < 3; ++i)
                mean[i] += c[i];
            if (parted && clear_of_others(q)) {
                clear += 1.0;
                for (std::size_t i = 0; i < 3; ++i)
                    clear_mean[i] += c[i];
            }
        }
        const double k = double(run.size());
        for (std::size_t i = 0; i < 3; ++i)
            mean[i] = clear > 0.0 ? clear_mean[i] / clear : mean[i] / k;
        const double cxx = sxx / k - sx / k * (sx / k), cyy = syy / k - sy / k * (sy / k), cxy = sxy / k - sx / k * (sy / k);
        const double mid = 0.5 * (cxx + cyy), half = std::hypot(0.5 * (cxx - cyy), cxy);
        if (mid - half > kFaintLineAcross && !straight_two_deep(run, sx / k, sy / k, cxx, cyy, cxy))
            return false;
        if (mid + half < (parted ? kFaintLinePartSpread : kFaintLineSpread))
            return true;
        // The line colour nearest the run's mean among those it lies on
        // the way to from the ground, far enough along.
        std::size_t best = pale_colour;
        double best_d = 0.0;
        for (std::size_t c = 0; c < palette_rgb.size() && pale_colour == palette_rgb.size(); ++c) {
            if (c == ground || c >= line_colour.size() || !line_colour[c])
                continue;
            const double t = blend_position(mean, palette_rgb[ground], palette_rgb[c]);
            if (t < kFaintLineReach || t > kFaintLineBeyond ||
                blend_distance_sq(mean, palette_rgb[ground], palette_rgb[c]) > kBlendDistance * kBlendDistance)
                continue;
            const double d = rgb_distance_sq(mean, palette_rgb[c]);
            if (best == palette_rgb.size() || d < best_d) {
                best = c;
                best_d = d;
            }
        }
        if (best == palette_rgb.size()) {
            // How far below the ground a chain as long as a lone line's
            // lies is read at its middles in the picture: smoothed, a pale
            // line a JPEG spread over two or three pixels stood only five or
            // six levels under the ground, taken for grain, and a pale grid
            // went whole. A shorter run may be a JPEG's ringing beside a
            // stroke, darker in the picture than it is smoothed.
            double below = ground_level - mean_level(mean);
            Rgbf drawn = mean;
            if (run.size() >= kFaintLineLeast) {
                Rgbf middles{0.0, 0.0, 0.0};
                std::size_t held_flat = 0;
                for (const std::size_t q : run) {
                    const Rgbf c = shown_rgb(ctx.image.data, see_through, q);
                    for (std::size_t i = 0; i < 3; ++i)
                        middles[i] += c[i] / double(run.size());
                    held_flat += flat[q] != 0;
                }
                below = ground_level - mean_level(middles);
                // Found on flat pixels too, it is drawn in the picture's
                // colour there: smoothed, its middles stood three or four
                // levels under the ground, and a colour so near the paper
                // took the paper's own shades beside the line.
                if (held_flat > 0)
                    drawn = middles;
            }

            const bool clear_of_darker = std::ranges::none_of(run, near_darker);
            // A run mostly of course floors stood under its sides past the
            // grain already: it is drawn as far under the ground as that.
            const auto coursed = std::ranges::count_if(
                run, [&](std::size_t q) { return std::ranges::binary_search(course_floors, q); });
            const bool of_courses = 2 * coursed >= std::ptrdiff_t(run.size());
            const double least = !clear_of_darker ? kFaintLinePaleLeast
                                 : of_courses     ? course_floor / 3.0
                                                  : kFaintLineClearPaleLeast;
            // A JPEG's grain holds a block's pattern of faint stripes, on
            // one course for two or three blocks now and then: a run of
            // course floors is longer than that.
            if (of_courses && mid + half < kFaintCourseSpread)
                return true;
            if (below >= least && below <= kFaintLineContrast) {
                pale.push_back({run, parted, drawn, below < kFaintLinePaleLeast, joined, of_courses});
                drew = true;
            }
            return true;
        }
        drew = true;
        // Regions are 4-connected: the pixels between floors a corner or a
        // knight's move apart join the line too, the darker of each two, or
        // its pieces went as noise.
        const auto level_at = [&](std::int64_t x, std::int64_t y) { return mean_level(rgb_at(std::size_t(y * W + x))); };
        // Beside another line a faint line's pixels may have taken a pale
        // shade of that line's (its rim's colour, merged into it later):
        // those there nearer the faint line's own colour take it.
        const double best_level = mean_level(palette_rgb[best]);
        const auto take = [&](std::size_t q) {
            std::uint16_t& m = map[q];
            if (m == ground || paler_than_its_colour(q))
                m = std::uint16_t(best);
            else if (parted && m != best && m < faint.size() && faint[m] && !clear_of_others(q)) {
                const double here = mean_level(rgb_at(q));
                if (std::abs(here - best_level) < std::abs(here - mean_level(palette_rgb[m])))
                    m = std::uint16_t(best);
            }
        };
        for (const std::size_t q : run)
            take(q);
        for (const std::size_t q : run) {
            const std::int64_t x = std::int64_t(q) % W, y = std::int64_t(q) / W;
            for (std::int64_t dy = -2; dy <= 2; ++dy)
                for (std::int64_t dx = -2; dx <= 2; ++dx) {
                    const std::int64_t nx = x + dx, ny = y + dy;
                    if (std::abs(dx) + std::abs(dy) < 2 || std::abs(dx) + std::abs(dy) > 3 || nx < 0 || ny < 0 ||
                        nx >= W || ny >= H || floor[std::size_t(ny * W + nx)] != (parted ? 4 : 2) ||
                        map[std::size_t(ny * W + nx)] != best)
                        continue;
                    // Walk from q to the other floor a pixel at a time.
                    std::int64_t cx = x, cy = y;
                    while (std::abs(nx - cx) + std::abs(ny - cy) > 1) {
                        const std::int64_t sx = nx > cx ? 1 : nx < cx ? -1 : 0, sy = ny > cy ? 1 : ny < cy ? -1 : 0;
                        // On a tie, a line at 45 degrees through the pixels'
                        // centres, the corner first in raster order, whichever
                        // floor the walk starts from: walked from both ends,
                        // each took its own side, and the line was drawn
                        // three pixels across.
                        const auto first_by_x = [&] {
                            const double lx = level_at(cx + sx, cy), ly = level_at(cx, cy + sy);
                            return lx < ly || (lx == ly && sy > 0);
                        };
                        const bool by_x = sy == 0 || (sx != 0 && first_by_x());
                        (by_x ? cx : cy) += by_x ? sx : sy;
                        std::uint16_t& m = map[std::size_t(cy * W + cx)];
                        if (m == ground)
                            m = std::uint16_t(best);
                    }
                }
        }
        // Its floors stop a pixel or two short of a line it crosses, whose
        // dark pixels lie beside them, and begin again beyond it in a piece
        // that may be too short to be a chain: the line runs on along its
        // own straight course, past the other line's pixels, as far as
        // the pixels on that course stay dark.
        const double angle = 0.5 * std::atan2(2.0 * cxy, cxx - cyy);
        const double ux = std::cos(angle), uy = std::sin(angle), mx = sx / k, my = sy / k;
        double t_lo = 0.0, t_hi = 0.0;
        std::size_t end_lo = run.front(), end_hi = run.front();
        for (const std::size_t q : run) {
            const double t = (double(q % std::size_t(W)) - mx) * ux + (double(q / std::size_t(W)) - my) * uy;
            if (t < t_lo)
                t_lo = t, end_lo = q;
            if (t > t_hi)
                t_hi = t, end_hi = q;
        }
        const double dark_enough = ground_level - kFaintLineOnward * (ground_level - mean_level(mean));
        const double dt = 1.0 / std::max(std::abs(ux), std::abs(uy));
        const auto passable = [&](std::uint16_t m) { return m == ground || m == best; };
        // 4-connected to the pixel before, through the darker corner.
        const auto join_corner = [&](std::int64_t px, std::int64_t py, std::int64_t bx, std::int64_t by) {
            if (px < 0 || std::abs(px - bx) != 1 || std::abs(py - by) != 1)
                return;
            const bool by_x = level_at(bx, py) <= level_at(px, by);
            std::uint16_t& m = map[std::size_t((by_x ? py : by) * W + (by_x ? bx : px))];
            if (m == ground)
                m = std::uint16_t(best);
        };
        // A chain joined across gaps is drawn across them along its course,
        // clear of other regions: its pieces alone went as specks.
        if (joined) {
            std::int64_t px = -1, py = -1;
            for (double t = t_lo; t <= t_hi; t += dt) {
                const double fx = mx + t * ux, fy = my + t * uy;
                const std::int64_t x = std::llround(fx), y = std::llround(fy);
                if (x < 0 || y < 0 || x >= W || y >= H)
                    continue;
                std::int64_t bx = x, by = y;
                const bool x_major = std::abs(ux) >= std::abs(uy);
                const double off = x_major ? fy - double(y) : fx - double(x);
                const std::int64_t ox = x_major ? x : x + (off > 0 ? 1 : -1), oy = x_major ? y + (off > 0 ? 1 : -1) : y;
                if (ox >= 0 && oy >= 0 && ox < W && oy < H && map[std::size_t(oy * W + ox)] == best)
                    bx = ox, by = oy;
                else if (ox >= 0 && oy >= 0 && ox < W && oy < H && map[std::size_t(y * W + x)] != best &&
                         passable(map[std::size_t(oy * W + ox)]) && level_at(ox, oy) < level_at(x, y))
                    bx = ox, by = oy;
                std::uint16_t& m = map[std::size_t(by * W + bx)];
                if (m != best) {
                    bool touches = m != ground;
                    for (const auto& [dx, dy] : kFaintLineSides) {
                        const std::int64_t nx = bx + dx, ny = by + dy;
                        touches = touches || (nx >= 0 && ny >= 0 && nx < W && ny < H &&
                                              !passable(map[std::size_t(ny * W + nx)]));
                    }
                    if (touches) {
                        px = py = -1;
                        continue;
                    }
                    m = std::uint16_t(best);
                }
                join_corner(px, py, bx, by);
                px = bx;
                py = by;
            }
        }
        for (const double way : {1.0, -1.0}) {
            // It goes on from the run's end floor.
            const std::size_t end = way > 0 ? end_hi : end_lo;
            std::int64_t px = std::int64_t(end) % W, py = std::int64_t(end) / W, across = 0;
            for (double t = (way > 0 ? t_hi : t_lo) + way * dt;; t += way * dt) {
                const double fx = mx + t * ux, fy = my + t * uy;
                const std::int64_t x = std::llround(fx), y = std::llround(fy);
                if (x < 0 || y < 0 || x >= W || y >= H)
                    break;
                const std::size_t p = std::size_t(y * W + x);
                if (!passable(map[p])) {
                    if (++across > kFaintLineCrossing)
                        break;
                    px = py = -1;
                    continue;
                }
                // The line may pass between two pixel centres: the darker of
                // the two nearest it holds its middle.
                std::int64_t bx = x, by = y;
                const bool x_major = std::abs(ux) >= std::abs(uy);
                const double off = x_major ? fy - double(y) : fx - double(x);
                const std::int64_t ox = x_major ? x : x + (off > 0 ? 1 : -1), oy = x_major ? y + (off > 0 ? 1 : -1) : y;
                if (ox >= 0 && oy >= 0 && ox < W && oy < H && passable(map[std::size_t(oy * W + ox)]) &&
                    level_at(ox, oy) < level_at(x, y)) {
                    bx = ox;
                    by = oy;
                }
                if (level_at(bx, by) > dark_enough)
                    break;
                across = 0;
                // Clear of every other region but the pixel before: a
                // pixel beside the line crossed, or beside a rim in the
                // faint line's own shade, would join its region to the
                // faint line's and change how both are drawn.
                bool touches = false;
                for (const auto& [dx, dy] : kFaintLineSides) {
                    const std::int64_t nx = bx + dx, ny = by + dy;
                    touches = touches || (nx >= 0 && ny >= 0 && nx < W && ny < H &&
                                          map[std::size_t(ny * W + nx)] != ground && !(nx == px && ny == py));
                }
                if (touches) {
                    px = py = -1;
                    continue;
                }
                map[std::size_t(by * W + bx)] = std::uint16_t(best);
                join_corner(px, py, bx, by);
                px = bx;
                py = by;
            }
        }
        return true;
    };
    // The pieces of floors, each as the chains below gather them, and the
    // straight ones joined where they lie on one course across a gap.
    struct FloorPiece {
        std::vector<std::size_t> floors;
        double n = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
        std::size_t root = 0;
        bool straight = false;
        bool small = false;   // too few floors for a course of its own, clear of darker marks
        bool coursed = false; // as a root: holds a straight piece
    };
    std::vector<FloorPiece> pieces;
    std::unordered_map<std::size_t, std::size_t> piece_at;
    // Gathers into `out` the floors reached from `start`, each a knight's
    // move from the next or nearer: a line at a slope of 1:3 has its floors
    // in pairs a pixel apart from the next pair. `take(n)` marks floor n and
    // tells whether it was not yet taken.
    const auto gather = [&](std::size_t start, std::vector<std::size_t>& out, const auto& take) {
        stack.assign(1, start);
        while (!stack.empty()) {
            const std::size_t q = stack.back();
            stack.pop_back();
            out.push_back(q);
            const std::int64_t x = std::int64_t(q) % W, y = std::int64_t(q) / W;
            for (std::int64_t dy = -2; dy <= 2; ++dy)
                for (std::int64_t dx = -2; dx <= 2; ++dx) {
                    const std::int64_t nx = x + dx, ny = y + dy;
                    if (std::abs(dx) + std::abs(dy) > 3 || nx < 0 || ny < 0 || nx >= W || ny >= H)
                        continue;
                    const std::size_t n = std::size_t(ny * W + nx);
                    if (floor[n] == 1 && take(n))
                        stack.push_back(n);
                }
        }
    };
    const auto spread_of = [](double n, double sx, double sy, double sxx, double syy, double sxy) {
        const double cxx = sxx / n - sx / n * (sx / n), cyy = syy / n - sy / n * (sy / n), cxy = sxy / n - sx / n * (sy / n);
        const double mid = 0.5 * (cxx + cyy), half = std::hypot(0.5 * (cxx - cyy), cxy);
        return std::array<double, 3>{mid + half, mid - half, 0.5 * std::atan2(2.0 * cxy, cxx - cyy)};
    };
    for (std::size_t start = 0; start < ctx.pixels; ++start) {
        if (floor[start] != 1 || piece_at.contains(start))
            continue;
        FloorPiece f;
        f.root = pieces.size();
        piece_at.emplace(start, f.root);
        gather(start, f.floors, [&](std::size_t n) { return piece_at.emplace(n, f.root).second; });
        for (const std::size_t q : f.floors) {
            const double x = double(q % std::size_t(W)), y = double(q / std::size_t(W));
            f.n += 1.0, f.sx += x, f.sy += y, f.sxx += x * x, f.syy += y * y, f.sxy += x * y;
        }
        if (f.floors.size() >= kFaintLineJoinLeast) {
            const auto [along, across, angle] = spread_of(f.n, f.sx, f.sy, f.sxx, f.syy, f.sxy);
            f.straight = along >= kFaintLineJoinAlong && across <= kFaintLineAcross;
        } else
            f.small = std::ranges::none_of(f.floors, near_darker);
        f.coursed = f.straight;
        pieces.push_back(std::move(f));
    }
    const auto root_of = [&](std::size_t i) {
        while (pieces[i].root != i)
            i = pieces[i].root = pieces[pieces[i].root].root;
        return i;
    };
    // Each root's pieces, itself among them.
    std::vector<std::vector<std::size_t>> joined_to(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i)
        joined_to[i].assign(1, i);
    {
        // Pairs of straight or small pieces with floors a gap apart, nearest first.
        std::vector<std::tuple<std::int64_t, std::size_t, std::size_t>> pairs;
        const std::int64_t reach = std::int64_t(std::ceil(kFaintLineJoinGap)) + 1;
        const auto joinable = [&](std::size_t i) { return pieces[i].straight || pieces[i].small; };
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (!joinable(i))
                continue;
            for (const std::size_t q : pieces[i].floors) {
                const std::int64_t x = std::int64_t(q) % W, y = std::int64_t(q) / W;
                for (std::int64_t dy = -reach; dy <= reach; ++dy)
                    for (std::int64_t dx = -reach; dx <= reach; ++dx) {
                        const std::int64_t nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= W || ny >= H)
                            continue;
                        const auto it = piece_at.find(std::size_t(ny * W + nx));
                        if (it == piece_at.end() || it->second <= i || !joinable(it->second))
                            continue;
                        pairs.emplace_back(dx * dx + dy * dy, i, it->second);
                    }
            }
        }
        std::ranges::sort(pairs);
        for (const auto& [d2, a, b] : pairs) {
            const std::size_t ra = root_of(a), rb = root_of(b);
            if (ra == rb)
                continue;
            const FloorPiece &A = pieces[ra], &B = pieces[rb];
            // Two small pieces have no course to lie on.
            if (!A.coursed && !B.coursed)
                continue;
            const auto [along, across, angle] = spread_of(A.n + B.n, A.sx + B.sx, A.sy + B.sy, A.sxx + B.sxx,
                                                          A.syy + B.syy, A.sxy + B.sxy);
            if (across > kFaintLineAcross)
                continue;
            // Apart along the joined course by no more than the gap.
            const double ux = std::cos(angle), uy = std::sin(angle);
            const auto span = [&](std::size_t r) {
                double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
                for (const std::size_t i : joined_to[r]) {
                    for (const std::size_t q : pieces[i].floors) {
                        const double t = double(q % std::size_t(W)) * ux + double(q / std::size_t(W)) * uy;
                        lo = std::min(lo, t), hi = std::max(hi, t);
                    }
                }
                return std::pair{lo, hi};
            };
            const auto [alo, ahi] = span(ra);
            const auto [blo, bhi] = span(rb);
            if (std::max(alo, blo) - std::min(ahi, bhi) > kFaintLineJoinGap)
                continue;
            FloorPiece& R = pieces[ra];
            R.n += B.n, R.sx += B.sx, R.sy += B.sy, R.sxx += B.sxx, R.syy += B.syy, R.sxy += B.sxy;
            R.coursed = true;
            pieces[rb].root = ra;
            joined_to[ra].insert(joined_to[ra].end(), joined_to[rb].begin(), joined_to[rb].end());
            joined_to[rb].clear();
        }
    }
    for (std::size_t start = 0; start < ctx.pixels; ++start) {
        if (floor[start] != 1)
            continue;
        // The chain before is done with: the joins below stay within one chain.
        for (const std::size_t q : chain)
            floor[q] = 3;
        chain.clear();
        floor[start] = 2;
        gather(start, chain, [&](std::size_t n) {
            floor[n] = 2;
            return true;
        });
        // With the pieces joined to it across gaps.
        const std::size_t root = root_of(piece_at.at(start));
        bool joined = false;
        for (const std::size_t i : joined_to[root])
            for (const std::size_t q : pieces[i].floors)
                if (floor[q] == 1) {
                    floor[q] = 2;
                    chain.push_back(q);
                    joined = true;
                }
        drew = false;
        if (draw_chain(chain, false, joined)) {
            // Joined, a chain may reach darker marks its pieces each stayed
            // clear of: those pieces are judged alone then, as they were.
            if (joined && !drew)
                for (const std::size_t i : joined_to[root])
                    draw_chain(pieces[i].floors, false);
            continue;
        }
        // Faint lines that cross each other or a grid's lines, or run side
        // by side a pixel or two apart, join in one network of floors that
        // is no straight chain, and every line in it vanished: it parts into
        // runs of floors that each lie along one course, a floor's course
        // read from the floors around it.
        std::unordered_map<std::size_t, std::size_t> index;
        for (std::size_t i = 0; i < chain.size(); ++i)
            index.emplace(chain[i], i);
        std::vector<double> course(chain.size(), std::numeric_limits<double>::quiet_NaN());
        for (std::size_t i = 0; i < chain.size(); ++i) {
            const std::int64_t x = std::int64_t(chain[i]) % W, y = std::int64_t(chain[i]) / W;
            // The spread of the floors around, then again of those alone
            // that lie near the course it gave: a crossing line's floors
            // beside it bend the first reading.
            double angle = 0.0;
            bool have = false;
            for (int pass = 0; pass < 2; ++pass) {
                double n = 0.0, mx = 0.0, my = 0.0, mxx = 0.0, myy = 0.0, mxy = 0.0;
                const double ux = std::cos(angle), uy = std::sin(angle);
                for (std::int64_t dy = -kFaintLineCourseReach; dy <= kFaintLineCourseReach; ++dy)
                    for (std::int64_t dx = -kFaintLineCourseReach; dx <= kFaintLineCourseReach; ++dx) {
                        const std::int64_t nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= W || ny >= H || floor[std::size_t(ny * W + nx)] != 2)
                            continue;
                        if (pass == 1 && std::abs(double(dx) * uy - double(dy) * ux) > kFaintLineCourseNear)
                            continue;
                        n += 1.0;
                        mx += double(dx), my += double(dy);
                        mxx += double(dx * dx), myy += double(dy * dy), mxy += double(dx * dy);
                    }
                if (n < 3.0)
                    break;
                const double vxx = mxx / n - mx / n * (mx / n), vyy = myy / n - my / n * (my / n),
                             vxy = mxy / n - mx / n * (my / n);
                const double c = 0.5 * (vxx + vyy), d = std::hypot(0.5 * (vxx - vyy), vxy);
                angle = 0.5 * std::atan2(2.0 * vxy, vxx - vyy);
                have = c + d >= kFaintLineCourseAlong && c - d <= kFaintLineCourseAcross * (c + d);
            }
            if (have)
                course[i] = angle;
        }
        std::vector<std::uint8_t> taken(chain.size(), 0);
        for (std::size_t i = 0; i < chain.size(); ++i) {
            if (taken[i] || std::isnan(course[i]))
                continue;
            piece.clear();
            std::vector<std::size_t> todo(1, i);
            taken[i] = 1;
            while (!todo.empty()) {
                const std::size_t j = todo.back();
                todo.pop_back();
                piece.push_back(chain[j]);
                const std::int64_t x = std::int64_t(chain[j]) % W, y = std::int64_t(chain[j]) / W;
                const double ux = std::cos(course[j]), uy = std::sin(course[j]);
                for (std::int64_t dy = -2; dy <= 2; ++dy)
                    for (std::int64_t dx = -2; dx <= 2; ++dx) {
                        const std::int64_t nx = x + dx, ny = y + dy;
                        if (std::abs(dx) + std::abs(dy) > 3 || nx < 0 || ny < 0 || nx >= W || ny >= H)
                            continue;
                        const auto it = index.find(std::size_t(ny * W + nx));
                        if (it == index.end() || taken[it->second] || std::isnan(course[it->second]))
                            continue;
                        // The same course (angles a half turn apart are one),
                        // and on it: a line beside it runs on a course of its own.
                        const double turn = std::remainder(course[it->second] - course[j], std::numbers::pi);
                        if (std::abs(turn) > kFaintLineCourseTurn ||
                            std::abs(double(dx) * uy - double(dy) * ux) > kFaintLineCourseNear)
                            continue;
                        taken[it->second] = 1;
                        todo.push_back(it->second);
                    }
            }
            // Its joins stay within the run, off the runs beside it.
            for (const std::size_t q : piece)
                floor[q] = 4;
            draw_chain(piece, true);
            for (const std::size_t q : piece)
                floor[q] = 2;
        }
    }
    for (const std::size_t q : chain)
        floor[q] = 3;
    // The pale chains, palest first, each take the colour of the first
    // pale line as near, or one of their own.
    std::ranges::sort(pale, [](const Pale& a, const Pale& b) { return mean_level(a.mean) > mean_level(b.mean); });
    std::vector<std::size_t> colour_of(pale.size());
    // A run of course floors lies so near the ground that a colour 8 levels
    // off is another line's, of another tint: it shares a colour only with
    // such runs, and only one nearer it than half its way from the ground.
    std::vector<std::uint8_t> added_kind;
    for (std::size_t i = 0; i < pale.size(); ++i) {
        const auto kind = std::uint8_t(pale[i].coursed ? 2 : pale[i].fainter ? 1 : 0);
        const double share = pale[i].coursed ? std::min(kFaintLinePaleShare,
                                                        0.5 * std::sqrt(rgb_distance_sq(pale[i].mean, palette_rgb[ground])))
                                             : kFaintLinePaleShare;
        std::size_t k = 0;
        while (k < added.size() &&
               (added_kind[k] != kind || rgb_distance_sq(pale[i].mean, mean_rgb(added[k])) > share * share))
            ++k;
        if (k == added.size())
            added.emplace_back(), added_kind.push_back(kind);
        const double n = double(pale[i].run.size());
        for (std::size_t c = 0; c < 3; ++c)
            added[k].sum[c] += pale[i].mean[c] * n;
        added[k].count += pale[i].run.size();
        colour_of[i] = k;
    }
    const std::size_t first_added = palette_rgb.size();
    for (ColourCluster& c : added) {
        const Rgbf m = mean_rgb(c);
        c.lab = srgb_to_lab(float(m[0]), float(m[1]), float(m[2]));
        palette_rgb.push_back(m);
    }
    for (std::size_t i = 0; i < pale.size(); ++i) {
        pale_colour = first_added + colour_of[i];
        for (const std::size_t q : pale[i].run)
            floor[q] = pale[i].parted ? 4 : 2;
        draw_chain(pale[i].run, pale[i].parted, pale[i].joined);
        for (const std::size_t q : pale[i].run)
            floor[q] = 3;
    }
    return added;
}

// A grey line 1.2 to 1.6 px wide at a slant steps across the pixel grid:
// where its middle passes between pixel centres, the pixels beside it hold
// half of it, and such pixels lie nearer a paler line colour (the line's own
// rim shade, or a paler ink's) than the line's or the ground's. The line came
// out in dashes of two shades, each under 10 px. A small piece of a line
// colour that runs along a darker line colour's stroke, on the blend from
// that colour to the ground, with that stroke's pixels beside it holding
// the darker colour, is that stroke's: where it lies across the line as a
// middle does (lighter on both sides one way across) it joins the darker
// colour, and where it is the stroke's rim each of its pixels takes the end
// of the blend it lies nearer, as other rims do. A line of the paler colour
// of its own runs longer than a piece, and is kept.
constexpr double kPaleLinePieceInk = 40.0;      // mean level of the darker colour, at least: a black line's rims are its own
constexpr double kPaleLinePieceChroma = 12.0;   // RGB levels between the channels of both colours, at most: greys
constexpr std::size_t kPaleLinePieceStroke = 24; // pixels of the darker stroke it lies along, at least: no speck's
constexpr std::size_t kPaleLinePieceMost = 48;  // pixels of a piece, at the most
constexpr double kPaleLinePieceFrom = 0.1;      // of the blend from the darker colour to the ground, at least
constexpr double kPaleLinePieceTo = 0.75;       // and at the most
constexpr int kPaleLinePieceContrast = 8;       // luma: lighter on both sides of a middle, at least
constexpr double kPaleLinePieceMiddles = 0.6;   // of a piece's pixels middles, at least
constexpr double kPaleLinePieceEnds = 0.5;      // of the piece's place on that blend, the darker pieces' beside it at most
constexpr double kPaleLinePieceAxisLong = 4.0;  // px squared: the spread along a piece or a stroke, at least, to have a direction
constexpr double kPaleLinePieceAxisRatio = 4.0; // of the spread along to that across, at least: straight
constexpr std::int64_t kPaleLinePieceAxisReach = 4; // px each way round where the piece meets the darker stroke
constexpr std::size_t kPaleLinePieceCrossing = 3; // a piece a line crossing the stroke when at most a third of it touches it
constexpr double kPaleLinePieceAxisAlong = 0.866; // cosine: within 30 degrees, the stroke runs on along the piece

// A cloud of pixels' spread along its main direction, across it, and that
// direction's angle.
struct Axis {
    double along = 0.0, across = 0.0, angle = 0.0;
};

void join_pale_line_pieces(const Context& ctx, const FreshBytes& smoothed, std::span<const std::uint8_t> line_colour,
                           std::span<const Rgbf> palette_rgb, std::size_t ground, IndexMap& map)
{
    const std::size_t n = palette_rgb.size();
    const auto is_line = [&](std::size_t v) { return v < line_colour.size() && line_colour[v] != 0; };
    const auto greyish = [](const Rgbf& c) { return is_grey(c, kPaleLinePieceChroma); };
    // Which line colours each line colour may be a paler piece of.
    std::vector<std::vector<std::uint16_t>> darker(n);
    bool any = false;
    for (std::size_t a = 0; a < n; ++a) {
        if (!is_line(a) || a == ground)
            continue;
        for (std::size_t b = 0; b < n; ++b) {
            if (b == a || b == ground || !is_line(b) || mean_level(palette_rgb[b]) >= mean_level(palette_rgb[a]) ||
                mean_level(palette_rgb[b]) < kPaleLinePieceInk || !greyish(palette_rgb[a]) || !greyish(palette_rgb[b]))
                continue;
            const double t = blend_position(palette_rgb[a], palette_rgb[b], palette_rgb[ground]);
            if (t >= kPaleLinePieceFrom && t <= kPaleLinePieceTo &&
                blend_distance_sq(palette_rgb[a], palette_rgb[b], palette_rgb[ground]) <= kBlendDistance * kBlendDistance) {
                darker[a].push_back(std::uint16_t(b));
                any = true;
            }
        }
    }
    if (!any)
        return;
    const std::int64_t W = ctx.width, H = ctx.height;
    const auto luma_at = [&](std::int64_t x, std::int64_t y) {
        const std::uint8_t* q = smoothed.data() + 3 * std::size_t(y * W + x);
        return 299 * int(q[0]) + 587 * int(q[1]) + 114 * int(q[2]);
    };
    const auto middle = [&](std::int64_t x, std::int64_t y) {
        if (x < 1 || y < 1 || x + 1 >= W || y + 1 >= H)
            return false;
        const int here = luma_at(x, y) + kPaleLinePieceContrast * 1000;
        return std::ranges::any_of(kFourWays, [&](const auto& d) {
            return luma_at(x + d[0], y + d[1]) >= here && luma_at(x - d[0], y - d[1]) >= here;
        });
    };
    // Each of q's eight neighbours inside the picture.
    const auto eight_around = [&](std::size_t q, auto&& visit) {
        const std::int64_t x = std::int64_t(q % std::size_t(W)), y = std::int64_t(q / std::size_t(W));
        for (std::int64_t dy = -1; dy <= 1; ++dy)
            for (std::int64_t dx = -1; dx <= 1; ++dx) {
                const std::int64_t nx = x + dx, ny = y + dy;
                if ((dx != 0 || dy != 0) && nx >= 0 && ny >= 0 && nx < W && ny < H)
                    visit(std::size_t(ny * W + nx));
            }
    };
    std::vector<std::uint8_t> seen(ctx.pixels, 0);
    std::vector<std::size_t> piece, stack;
    std::vector<std::uint32_t> touching(n, 0);
    for (std::size_t p = 0; p < ctx.pixels; ++p) {
        if ((p & 0xffff) == 0 && ctx.cancelled())
            return;
        const std::uint16_t a = map[p];
        if (seen[p] || a >= n || darker[a].empty())
            continue;
        // The piece: the pixels of its colour 8-connected to p.
        piece.clear();
        stack.assign(1, p);
        seen[p] = 1;
        bool too_large = false;
        std::ranges::fill(touching, 0u);
        while (!stack.empty()) {
            const std::size_t q = stack.back();
            stack.pop_back();
            piece.push_back(q);
            eight_around(q, [&](std::size_t r) {
                if (map[r] == a) {
                    if (!seen[r]) {
                        seen[r] = 1;
                        stack.push_back(r);
                    }
                } else if (map[r] < n) {
                    ++touching[map[r]];
                }
            });
            if (piece.size() > kPaleLinePieceMost)
                too_large = true;
        }
        if (too_large)
            continue;
        std::uint16_t into = kUnassigned;
        for (const std::uint16_t b : darker[a])
            if (touching[b] > 0 && (into == kUnassigned || touching[b] > touching[into]))
                into = b;
        if (into == kUnassigned)
            continue;
        // A piece that lies more along another, darker line (a black curve
        // crossing a grey grid) is that line's rim: joined to the grey it
        // drew the curve in the grid's shade, and split it drew the curve
        // thinner.
        if (std::ranges::any_of(std::views::iota(std::size_t{0}, n), [&](std::size_t c) {
                return c != a && c != into && c != ground && is_line(c) && touching[c] > touching[into] &&
                       mean_level(palette_rgb[c]) < mean_level(palette_rgb[a]);
            }))
            continue;
        // Along the darker stroke: the pixels of it that touch the piece lie
        // on both its ends (two groups apart), or beside it for half its
        // length. A paler line that only meets a darker one (a grey
        // stroke's end on a black frame) is no piece of it.
        std::vector<std::size_t> ends;
        for (const std::size_t q : piece)
            eight_around(q, [&](std::size_t r) {
                if (map[r] == into)
                    ends.push_back(r);
            });
        std::ranges::sort(ends);
        ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
        const auto beside = [&](std::size_t u, std::size_t v) {
            const std::int64_t ux = std::int64_t(u % std::size_t(W)), uy = std::int64_t(u / std::size_t(W));
            const std::int64_t vx = std::int64_t(v % std::size_t(W)), vy = std::int64_t(v / std::size_t(W));
            return std::abs(ux - vx) <= 1 && std::abs(uy - vy) <= 1;
        };
        std::vector<std::uint8_t> grouped(ends.size(), 0);
        std::size_t groups = 0;
        for (std::size_t i = 0; i < ends.size(); ++i) {
            if (grouped[i])
                continue;
            ++groups;
            grouped[i] = std::uint8_t(std::min<std::size_t>(groups, 255));
            stack.assign(1, i);
            while (!stack.empty()) {
                const std::size_t u = stack.back();
                stack.pop_back();
                for (std::size_t j = 0; j < ends.size(); ++j)
                    if (!grouped[j] && beside(ends[u], ends[j])) {
                        grouped[j] = grouped[i];
                        stack.push_back(j);
                    }
            }
        }
        if (groups < 2 && 2 * ends.size() < piece.size())
            continue;
        // A stroke's rim lies beside it for its length; a paler line that
        // crosses it touches it only at its own ends, most of its pixels
        // clear of it. Its short pieces between the lines of a grid it
        // crosses were read as their rims and went to the ground, and the
        // line stopped a pixel or more short of each line it crossed.
        {
            std::size_t touching_into = 0;
            for (const std::size_t q : piece) {
                bool meets = false;
                eight_around(q, [&](std::size_t r) { meets = meets || map[r] == into; });
                touching_into += meets ? 1 : 0;
            }
            if (kPaleLinePieceCrossing * touching_into <= piece.size())
                continue;
        }
        // The darker stroke runs on along the piece where the piece is part
        // of it. A hatch line across a frame's corner meets the frame's two
        // sides, two groups apart too, but each side runs across the hatch
        // there: joined, the hatch took the frame's colour.
        {
            const auto axis_of = [&](auto&& each) {
                double sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0, k = 0.0;
                each([&](std::size_t q) {
                    const double x = double(q % std::size_t(W)), y = double(q / std::size_t(W));
                    sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y, k += 1.0;
                });
                Axis a;
                if (k < 2.0)
                    return a;
                const double cxx = sxx / k - sx / k * (sx / k), cyy = syy / k - sy / k * (sy / k),
                             cxy = sxy / k - sx / k * (sy / k);
                const double mid = 0.5 * (cxx + cyy), half = std::hypot(0.5 * (cxx - cyy), cxy);
                a.along = mid + half;
                a.across = mid - half;
                a.angle = 0.5 * std::atan2(2.0 * cxy, cxx - cyy);
                return a;
            };
            const Axis own = axis_of([&](auto&& visit) {
                for (const std::size_t q : piece)
                    visit(q);
            });
            const auto straight = [](const Axis& a) {
                return a.along >= kPaleLinePieceAxisLong && a.along >= kPaleLinePieceAxisRatio * std::max(a.across, 0.0);
            };
            bool meets_across = false;
            for (std::size_t g = 1; straight(own) && g <= std::min<std::size_t>(groups, 255) && !meets_across; ++g) {
                double gx = 0.0, gy = 0.0, k = 0.0;
                for (std::size_t i = 0; i < ends.size(); ++i)
                    if (grouped[i] == g)
                        gx += double(ends[i] % std::size_t(W)), gy += double(ends[i] / std::size_t(W)), k += 1.0;
                const std::int64_t cx = std::llround(gx / k), cy = std::llround(gy / k);
                const Axis side = axis_of([&](auto&& visit) {
                    for (std::int64_t y = std::max<std::int64_t>(0, cy - kPaleLinePieceAxisReach);
                         y <= std::min(H - 1, cy + kPaleLinePieceAxisReach); ++y)
                        for (std::int64_t x = std::max<std::int64_t>(0, cx - kPaleLinePieceAxisReach);
                             x <= std::min(W - 1, cx + kPaleLinePieceAxisReach); ++x)
                            if (map[std::size_t(y * W + x)] == into)
                                visit(std::size_t(y * W + x));
                });
                meets_across = straight(side) && std::abs(std::cos(side.angle - own.angle)) < kPaleLinePieceAxisAlong;
            }
            if (meets_across)
                continue;
        }
        // The darker stroke is a line's, not a speck's or a small mark's.
        {
            std::vector<std::size_t> reached = ends, walk = ends;
            std::ranges::sort(reached);
            while (!walk.empty() && reached.size() < kPaleLinePieceStroke) {
                const std::size_t q = walk.back();
                walk.pop_back();
                eight_around(q, [&](std::size_t r) {
                    if (map[r] != into || std::ranges::binary_search(reached, r))
                        return;
                    reached.insert(std::ranges::upper_bound(reached, r), r);
                    walk.push_back(r);
                });
            }
            if (reached.size() < kPaleLinePieceStroke)
                continue;
        }
        // And those pixels hold the darker colour: where they are as pale as
        // the piece, the line is the piece's colour and they the strays.
        Rgbf end_mean{0.0, 0.0, 0.0};
        for (const std::size_t e : ends)
            for (std::size_t k = 0; k < 3; ++k)
                end_mean[k] += double(smoothed[3 * e + k]) / double(ends.size());
        if (blend_position(end_mean, palette_rgb[into], palette_rgb[ground]) >
            kPaleLinePieceEnds * blend_position(palette_rgb[a], palette_rgb[into], palette_rgb[ground]))
            continue;
        std::size_t middles = 0;
        for (const std::size_t q : piece)
            middles += middle(std::int64_t(q % std::size_t(W)), std::int64_t(q / std::size_t(W)));
        if (double(middles) < kPaleLinePieceMiddles * double(piece.size())) {
            // The darker line's rim, between it and the ground: each pixel
            // takes the end of that blend it lies nearer.
            if (touching[ground] > 0)
                for (const std::size_t q : piece) {
                    const Rgbf own{double(smoothed[3 * q]), double(smoothed[3 * q + 1]), double(smoothed[3 * q + 2])};
                    map[q] = blend_position(own, palette_rgb[into], palette_rgb[ground]) < 0.5 ? into
                                                                                              : std::uint16_t(ground);
                }
            continue;
        }
        for (const std::size_t q : piece)
            map[q] = into;
    }
}

// Whether each of the eight indices from `at` on equals its four neighbours
// in a map `width` wide; all of them lie inside.
bool same_on_four_sides(const std::uint16_t* at, std::int64_t width)
{
    const auto load = [](const std::uint16_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
    const __m128i here = load(at);
    const __m128i same = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi16(here, load(at - 1)), _mm_cmpeq_epi16(here, load(at + 1))),
        _mm_and_si128(_mm_cmpeq_epi16(here, load(at - width)), _mm_cmpeq_epi16(here, load(at + width))));
    return _mm_movemask_epi8(same) == 0xffff;
}

// A pale ink's soft strokes (blurred, or a JPEG's) get one colour, the mean
// of their pixels, and the cores inside them, darker, were drawn paler than
// the picture shows: its small marks went faint. The pixels of a pale
// colour (lighter than kCoreLumaAtMost) that lie inside its strokes (all
// four neighbours of the colour), in runs of kDarkCorePiece or more, and
// are darker than that in the picture take a shade of their own, the mean
// of all the colour's pixels so dark, when it is kDarkCoreStep darker than
// the colour. A crisp hairline has no inside: its darker joints, split off
// one pixel at a time, were traced worse than the stroke whole, so a colour
// with fewer than kDarkCoresInside such pixels keeps them. A region whose
// darkest pixel reaches a darker colour (kDarkCoreOfInk of the way from its
// ground) is a letter of that ink, which the trace gives it whole: it is
// left as it is, as is a region with no lighter colour beside it. Returns
// whether the map changed; the shades join the line colours.
constexpr double kDarkCoreStep = 6.0;          // luma
constexpr std::size_t kDarkCoresInside = 16;   // pixels of a colour
constexpr double kDarkCoreOfInk = 0.8;         // of the way from a region's ground to a darker colour
constexpr std::size_t kDarkCorePiece = 2;      // 4-connected pixels, at least, of a core shaded

bool draw_soft_cores_darker(const RgbRaster& image, std::span<std::uint16_t> map, const RegionLabels& regions,
                            std::vector<ColourCluster>& clusters, std::vector<std::uint8_t>& line_colour,
                            std::vector<Rgbf>& palette_rgb, std::vector<Rgbf>& compared_rgb, std::uint64_t threads)
{
    const std::size_t n = map.size(), colours = clusters.size();
    std::vector<double> colour_luma;
    for (const ColourCluster& c : clusters)
        colour_luma.push_back(luma_of(mean_rgb(c)));
    std::vector<std::uint8_t> pale(colours, 0);
    bool any = false;
    for (std::size_t k = 0; k < colours; ++k) {
        pale[k] = colour_luma[k] > double(kCoreLumaAtMost);
        any = any || pale[k];
    }
    if (!any)
        return false;
    const std::uint8_t* source = image.data.data();
    const auto dark = [&](std::size_t p) {
        const std::uint8_t* q = source + 3 * p;
        return 299 * int(q[0]) + 587 * int(q[1]) + 114 * int(q[2]) < kCoreLumaAtMost * 1000;
    };
    const std::int64_t W = image.width, H = image.height;
    // The pale colours' dark pixels, and per region holding some its darkest
    // pixel and its ground, the lightest colour beside it. The lightest
    // colour has none lighter beside it: its regions (the page's ground
    // among them) are no strokes, and are not walked.
    const std::size_t count = regions.sizes.size();
    std::size_t lightest = 0;
    for (std::size_t k = 1; k < colours; ++k)
        if (colour_luma[k] > colour_luma[lightest])
            lightest = k;
    std::vector<double> darkest(count, 256.0), ground(count, -1.0);
    std::vector<std::uint8_t> holds(count, 0);
    // Both walks of the whole picture run in bands of rows: on a large
    // picture with few such pixels they were most of this pass's time.
    std::vector<std::uint8_t> walked(colours, 0);
    for (std::size_t k = 0; k < colours; ++k)
        walked[k] = pale[k] && k != lightest;
    const std::size_t bands = band_count(threads, n, std::size_t(1) << 18);
    std::vector<std::vector<std::size_t>> band_dark(bands);
    run_parts(bands, threads, [&](std::size_t band) {
        const std::size_t end = std::size_t(H) * (band + 1) / bands * std::size_t(W);
        for (std::size_t p = std::size_t(H) * band / bands * std::size_t(W); p < end; ++p)
            if (const std::uint16_t k = map[p]; k < colours && walked[k] && dark(p))
                band_dark[band].push_back(p);
    });
    std::vector<std::size_t> dark_pixels;
    for (std::vector<std::size_t>& d : band_dark) {
        dark_pixels.insert(dark_pixels.end(), d.begin(), d.end());
        std::vector<std::size_t>().swap(d);
    }
    for (const std::size_t p : dark_pixels) {
        const std::uint32_t r = regions.labels[p];
        const std::uint8_t* q = source + 3 * p;
        darkest[r] = std::min(darkest[r], 0.299 * q[0] + 0.587 * q[1] + 0.114 * q[2]);
        holds[r] = 1;
    }
    if (dark_pixels.empty())
        return false;
    {
        // Each band keeps the grounds of the regions holding such pixels
        // alone, so few that a band's list stays small.
        constexpr std::uint32_t kNotHeld = std::numeric_limits<std::uint32_t>::max();
        std::vector<std::uint32_t> slot(count, kNotHeld);
        std::vector<std::uint32_t> held;
        for (std::size_t r = 0; r < count; ++r)
            if (holds[r]) {
                slot[r] = std::uint32_t(held.size());
                held.push_back(std::uint32_t(r));
            }
        constexpr std::size_t kGroundSlots = std::size_t(1) << 22; // of all bands together
        const std::size_t ground_bands = std::clamp<std::size_t>(kGroundSlots / held.size(), 1, bands);
        std::vector<std::vector<double>> band_ground(ground_bands, std::vector<double>(held.size(), -1.0));
        run_parts(ground_bands, threads, [&](std::size_t band) {
            std::vector<double>& own = band_ground[band];
            for (std::int64_t y = H * std::int64_t(band) / std::int64_t(ground_bands);
                 y < H * std::int64_t(band + 1) / std::int64_t(ground_bands); ++y)
                for (std::int64_t x = 0; x < W; ++x) {
                    const std::size_t p = std::size_t(y * W + x);
                    // Eight pixels with their own colour on all four sides
                    // have no ground beside them: most pixels are such.
                    if (y > 0 && y + 1 < H && x > 0 && x + 9 <= W && same_on_four_sides(map.data() + p, W)) {
                        x += 7;
                        continue;
                    }
                    const std::uint32_t s = slot[regions.labels[p]];
                    if (s == kNotHeld)
                        continue;
                    const std::uint16_t k = map[p];
                    for (const auto& [dx, dy] :
                         {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
                        const std::int64_t nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= W || ny >= H)
                            continue;
                        if (const std::uint16_t c = map[std::size_t(ny * W + nx)]; c != k && c < colours)
                            own[s] = std::max(own[s], colour_luma[c]);
                    }
                }
        });
        for (const std::vector<double>& own : band_ground)
            for (std::size_t s = 0; s < held.size(); ++s)
                ground[held[s]] = std::max(ground[held[s]], own[s]);
    }
    std::vector<std::uint8_t> left_whole(count, 0);
    for (std::size_t r = 0; r < count; ++r) {
        const std::uint16_t k = map[regions.first_pixel[r]];
        if (k >= colours || !pale[k] || !holds[r])
            continue;
        // With no lighter colour beside it, a region is no stroke on a ground.
        left_whole[r] = ground[r] <= colour_luma[k];
        for (std::size_t j = 0; j < colours && !left_whole[r]; ++j)
            left_whole[r] = colour_luma[j] < colour_luma[k] - kDarkCoreStep &&
                            ground[r] - darkest[r] >= kDarkCoreOfInk * (ground[r] - colour_luma[j]);
    }
    const auto inside = [&](std::size_t p) {
        const std::int64_t x = std::int64_t(p) % W, y = std::int64_t(p) / W;
        for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
            const std::int64_t nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= W || ny >= H || map[std::size_t(ny * W + nx)] != map[p])
                return false;
        }
        return true;
    };
    std::vector<ColourCluster> shades(colours);
    std::vector<std::size_t> inner(colours, 0);
    std::erase_if(dark_pixels, [&](std::size_t p) { return left_whole[regions.labels[p]] != 0; });
    for (const std::size_t p : dark_pixels) {
        const std::uint16_t k = map[p];
        for (std::size_t j = 0; j < 3; ++j)
            shades[k].sum[j] += double(source[3 * p + j]);
        ++shades[k].count;
        inner[k] += inside(p);
    }
    // Worth a colour as a line colour is (see add_line_colours).
    const auto share = line_colour_share(n);
    std::vector<std::uint8_t> shade(colours, 0);
    for (std::size_t k = 0; k < colours; ++k)
        shade[k] = pale[k] && shades[k].count >= share && inner[k] >= kDarkCoresInside &&
                   luma_of(mean_rgb(shades[k])) <= colour_luma[k] - kDarkCoreStep;
    // Judged on the map as it was: a core beside one just shaded is inside still.
    std::vector<std::size_t> shaded;
    for (const std::size_t p : dark_pixels)
        if (shade[map[p]] && inside(p))
            shaded.push_back(p);
    // A lone core pixel is as often grain (a scan's, a JPEG's) as a core,
    // and each became a shape of its own: a core runs on along its stroke.
    if (!shaded.empty()) {
        std::vector<std::uint8_t> mark(n, 0);
        for (const std::size_t p : shaded)
            mark[p] = 1;
        std::vector<std::size_t> stack, piece, kept;
        for (const std::size_t p0 : shaded) {
            if (mark[p0] != 1)
                continue;
            mark[p0] = 2;
            stack.assign(1, p0);
            piece.clear();
            while (!stack.empty()) {
                const std::size_t p = stack.back();
                stack.pop_back();
                piece.push_back(p);
                const std::int64_t x = std::int64_t(p) % W, y = std::int64_t(p) / W;
                for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
                    const std::int64_t nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= W || ny >= H)
                        continue;
                    if (const std::size_t q = std::size_t(ny * W + nx); mark[q] == 1) {
                        mark[q] = 2;
                        stack.push_back(q);
                    }
                }
            }
            if (piece.size() >= kDarkCorePiece)
                kept.insert(kept.end(), piece.begin(), piece.end());
        }
        shaded.swap(kept);
    }
    // Only the shades some core takes join the palette.
    std::vector<std::uint16_t> shade_of(colours, kUnassigned);
    for (const std::size_t p : shaded) {
        const std::uint16_t k = map[p];
        if (shade_of[k] == kUnassigned) {
            if (clusters.size() >= kUnassigned)
                continue;
            const Rgbf mean = mean_rgb(shades[k]);
            shades[k].lab = srgb_to_lab(float(mean[0]), float(mean[1]), float(mean[2]));
            shade_of[k] = std::uint16_t(clusters.size());
            clusters.push_back(shades[k]);
            line_colour.push_back(1);
            palette_rgb.push_back(mean);
            compared_rgb.push_back(mean);
        }
        map[p] = shade_of[k];
    }
    return clusters.size() != colours;
}

// Tints a few dE apart under JPEG grain or a blur are nearest one another
// pixel by pixel in a speckle, whose bits inside letters' counters are too
// small to stay. A tint is wide and flat: each pixel of the joined colour
// takes the tint that most of the tints' wide flat pixels around it are
// nearest to, or where none are around, the one most of its region's are;
// a region with none keeps the joined colour.
constexpr std::int64_t kTintAreaReach = 5;
constexpr std::int64_t kTintWidth = 5; // px: a square this wide of one tint is a tint's area
// A tint as near as this (L*a*b*) to a colour of the palette already is that
// colour, found by the pale-shape step.
constexpr float kTintTakenDistance = 3.0f;
std::size_t nearest_tint(const Lab& lab, std::span<const ColourCluster> tints)
{
    std::size_t best = 0;
    float nearest = lab_distance(lab, tints[0].lab);
    for (std::size_t t = 1; t < tints.size(); ++t)
        if (const float d = lab_distance(lab, tints[t].lab); d < nearest) {
            best = t;
            nearest = d;
        }
    return best;
}

// 1 + the nearest tint of each flat pixel of the joined colour whose whole
// square of kTintWidth across is flat, of that colour and nearest that tint;
// 0 elsewhere. A hatch's or a grain's pale lines are no tint: none of their
// pixels votes. Empty when a tint has no vote at all.
std::vector<std::uint8_t> tint_votes_of(const Context& ctx, const FreshBytes& smoothed, const FreshBytes& flat,
                                        std::span<const ColourCluster> tints, std::uint16_t joined,
                                        const IndexMap& map)
{
    const std::int64_t W = ctx.width, H = ctx.height, r = kTintWidth / 2;
    std::vector<std::uint8_t> nearest(ctx.pixels, 0);
    run_parts(std::size_t(H), ctx.threads, [&](std::size_t y) {
        for (std::size_t p = y * ctx.width, end = p + ctx.width; p < end; ++p)
            if (map[p] == joined && flat[p])
                nearest[p] = std::uint8_t(nearest_tint(lab_of(smoothed.data() + 3 * p), tints) + 1);
    });
    std::vector<std::uint8_t> vote(ctx.pixels, 0);
    run_parts(std::size_t(H), ctx.threads, [&](std::size_t yy) {
        const auto y = std::int64_t(yy);
        if (y < r || y + r >= H)
            return;
        for (std::int64_t x = r; x + r < W; ++x) {
            const std::uint8_t mine = nearest[std::size_t(y * W + x)];
            bool wide = mine != 0;
            for (std::int64_t qy = y - r; wide && qy <= y + r; ++qy)
                for (std::int64_t qx = x - r; wide && qx <= x + r; ++qx)
                    wide = nearest[std::size_t(qy * W + qx)] == mine;
            vote[std::size_t(y * W + x)] = wide ? mine : 0;
        }
    });
    std::vector<std::uint8_t> voted(tints.size() + 1, 0);
    for (const std::uint8_t v : vote)
        voted[v] = 1;
    if (std::find(voted.begin() + 1, voted.end(), 0) != voted.end())
        return {};
    return vote;
}

void settle_tints_by_their_area(const Context& ctx, std::span<const std::uint8_t> vote, std::uint16_t joined,
                                std::span<const std::uint16_t> group, const RegionLabels& regions, IndexMap& map)
{
    const std::int64_t W = ctx.width, H = ctx.height, r = kTintAreaReach;
    const std::size_t n = group.size();
    // The votes in each row's window (at most 2r + 1), then down the columns.
    std::vector<std::vector<std::uint8_t>> across(n, std::vector<std::uint8_t>(ctx.pixels, 0));
    run_parts(std::size_t(H), ctx.threads, [&](std::size_t y) {
        const std::uint8_t* row = vote.data() + y * std::size_t(W);
        for (std::size_t t = 0; t < n; ++t) {
            const auto mine = std::uint8_t(t + 1);
            std::uint8_t* out = across[t].data() + y * std::size_t(W);
            int count = 0;
            for (std::int64_t x = 0; x < std::min(W, r); ++x)
                count += row[x] == mine;
            for (std::int64_t x = 0; x < W; ++x) {
                if (x + r < W)
                    count += row[x + r] == mine;
                if (x - r - 1 >= 0)
                    count -= row[x - r - 1] == mine;
                out[x] = std::uint8_t(count);
            }
        }
    });
    // Where no flat pixel is near (inside a block of small text), the
    // region's own votes: a region of grain is no tint.
    std::vector<std::uint32_t> region_votes(regions.sizes.size() * n, 0);
    for (std::size_t p = 0; p < ctx.pixels; ++p)
        if (vote[p] && map[p] == joined)
            ++region_votes[std::size_t(regions.labels[p]) * n + vote[p] - 1];
    const auto region_pick = [&](std::size_t p) -> std::optional<std::size_t> {
        const std::uint32_t* votes = region_votes.data() + std::size_t(regions.labels[p]) * n;
        const std::size_t most = std::size_t(std::max_element(votes, votes + n) - votes);
        return votes[most] ? std::optional<std::size_t>(most) : std::nullopt;
    };
    std::vector<std::uint16_t> chosen(ctx.pixels, 0);
    run_parts(std::size_t(H), ctx.threads, [&](std::size_t yy) {
        const auto y = std::int64_t(yy);
        const std::int64_t y0 = std::max<std::int64_t>(0, y - r), y1 = std::min(H - 1, y + r);
        for (std::int64_t x = 0; x < W; ++x) {
            const std::size_t p = std::size_t(y * W + x);
            if (map[p] != joined)
                continue;
            int best = 0;
            std::size_t pick = 0;
            for (std::size_t t = 0; t < n; ++t) {
                int count = 0;
                for (std::int64_t q = y0; q <= y1; ++q)
                    count += across[t][std::size_t(q * W + x)];
                if (count > best) {
                    best = count;
                    pick = t;
                }
            }
            if (best == 0) {
                const std::optional<std::size_t> most = region_pick(p);
                if (!most)
                    continue;
                pick = *most;
            }
            chosen[p] = std::uint16_t(group[pick] + 1);
        }
    });
    for (std::size_t p = 0; p < ctx.pixels; ++p)
        if (chosen[p])
            map[p] = std::uint16_t(chosen[p] - 1);
}

// A photo's grain on a smooth field comes out as small patches a fine shade
// or two off the field around them: each is a shape to cut and to draw, yet
// painted in the field's shade it is hardly further from its pixels. A patch
// smaller than `below` joins the neighbour whose shade lies nearest its own,
// if within `step` (RGB): between two shades, grain is drawn in the nearer,
// which costs least. Only a shade that stays beside it is a choice besides
// the commonest (which wins a tie). Detail, a patch far from all around it,
// stays. Returns whether any joined.
bool join_grain_patches(std::span<std::uint16_t> map, std::uint32_t width, const RegionLabels& regions,
                        std::span<const Rgbf> palette, std::uint32_t below, double step)
{
    const std::size_t count = regions.sizes.size();
    const std::size_t pixels = map.size();
    constexpr std::size_t kKept = 4;
    struct Beside {
        std::array<std::uint16_t, kKept> colour{};
        std::array<std::uint32_t, kKept> seen{};
        // Whether a region of that shade beside it stays: a patch joins
        // no shade another patch is leaving, or two patches beside each
        // other swapped shades and stayed shapes.
        std::array<bool, kKept> stays{};
        std::uint8_t kept = 0;
    };
    std::vector<Beside> beside(count);
    const auto tally = [&](std::uint32_t r, std::size_t q) {
        Beside& b = beside[r];
        const std::uint16_t c = map[q];
        const bool stays = regions.sizes[regions.labels[q]] >= below;
        for (std::uint8_t k = 0; k < b.kept; ++k)
            if (b.colour[k] == c) {
                ++b.seen[k];
                b.stays[k] = b.stays[k] || stays;
                return;
            }
        if (b.kept < kKept) {
            b.colour[b.kept] = c;
            b.stays[b.kept] = stays;
            b.seen[b.kept++] = 1;
        }
    };
    for (std::size_t p = 0; p < pixels; ++p) {
        const std::uint32_t r = regions.labels[p];
        if (regions.sizes[r] >= below)
            continue;
        const std::size_t x = p % width;
        if (x > 0 && regions.labels[p - 1] != r)
            tally(r, p - 1);
        if (x + 1 < width && regions.labels[p + 1] != r)
            tally(r, p + 1);
        if (p >= width && regions.labels[p - width] != r)
            tally(r, p - width);
        if (p + width < pixels && regions.labels[p + width] != r)
            tally(r, p + width);
    }
    constexpr std::uint16_t kStays = std::numeric_limits<std::uint16_t>::max();
    std::vector<std::uint16_t> joins(count, kStays);
    bool any = false;
    for (std::size_t r = 0; r < count; ++r) {
        const Beside& b = beside[r];
        if (b.kept == 0)
            continue;
        const std::size_t most = std::size_t(std::ranges::max_element(b.seen.begin(), b.seen.begin() + b.kept) -
                                             b.seen.begin());
        const std::uint16_t own = map[regions.first_pixel[r]];
        if (own >= palette.size())
            continue;
        const auto apart = [&](std::uint16_t c) {
            double d = 0.0;
            for (std::size_t k = 0; k < 3; ++k)
                d += (palette[own][k] - palette[c][k]) * (palette[own][k] - palette[c][k]);
            return d;
        };
        std::uint16_t to = b.colour[most];
        if (to >= palette.size())
            continue;
        double d = apart(to);
        for (std::uint8_t k = 0; k < b.kept; ++k)
            if (b.stays[k] && b.colour[k] < palette.size() && apart(b.colour[k]) < d) {
                to = b.colour[k];
                d = apart(to);
            }
        if (d <= step * step) {
            joins[r] = to;
            any = true;
        }
    }
    if (any)
        for (std::size_t p = 0; p < pixels; ++p)
            if (const std::uint16_t to = joins[regions.labels[p]]; to != kStays)
                map[p] = to;
    return any;
}

// A photo's smooth shading comes out as many cells a few levels apart, each
// painted in its own mean: two such cells painted as one add to the
// picture's squared error n_a n_b / (n_a + n_b) times the squared distance
// of their means, which for neighbours of nearly one shade is next to
// nothing, yet each is a shape to draw. Neighbours whose means lie within
// `step` (RGB) are joined cheapest first, while a join adds at most
// `cost_share` of the mean cell's error and all of them together at most
// kCellJoinShare of the cells' error: a grainy picture's cells hold more
// error, but its cells of one shade are as near as a clean one's. A joined
// cell takes the shade of its largest part or, given `palette`, a new shade
// of its own mean there (no cell of its largest part's shade beside it then
// joins it too). A joined cell's mean lies at most `spread` from each of
// its parts' means in each channel: a lit paper's fine bands, a few levels
// apart, were otherwise joined into one painted off its parts' shades.
// Cells of a shade in `fixed` stay as they are. Returns whether any joined.
bool join_cells_by_added_error(std::span<std::uint16_t> map, std::uint32_t width, const RegionLabels& regions,
                               std::span<const std::uint8_t> rgb, std::span<const std::uint8_t> fixed,
                               double step, double cost_share, std::vector<PaletteColour>* palette = nullptr,
                               double spread = std::numeric_limits<double>::infinity())
{
    const std::size_t count = regions.sizes.size();
    const std::size_t pixels = map.size();
    if (count < 2)
        return false;
    std::vector<std::array<std::uint64_t, 3>> whole(count, {0, 0, 0});
    std::uint64_t squares = 0;
    for (std::size_t p = 0; p < pixels; ++p) {
        std::array<std::uint64_t, 3>& t = whole[regions.labels[p]];
        const std::uint8_t* c = rgb.data() + 3 * p;
        t[0] += c[0];
        t[1] += c[1];
        t[2] += c[2];
        squares += std::uint64_t(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    }
    std::vector<std::array<double, 3>> sum(count);
    double error = double(squares);
    for (std::size_t r = 0; r < count; ++r) {
        for (std::size_t k = 0; k < 3; ++k)
            sum[r][k] = double(whole[r][k]);
        error -= (sum[r][0] * sum[r][0] + sum[r][1] * sum[r][1] + sum[r][2] * sum[r][2]) / regions.sizes[r];
    }
    std::vector<std::array<std::uint64_t, 3>>().swap(whole);
    // Each cell's span of its parts' means, channel by channel, so that a
    // join is refused where its mean would lie more than `spread` from one.
    std::vector<std::array<double, 3>> low(count), high(count);
    for (std::size_t r = 0; r < count; ++r)
        for (std::size_t k = 0; k < 3; ++k)
            low[r][k] = high[r][k] = sum[r][k] / regions.sizes[r];
    const auto stays = [&](std::uint32_t r) {
        const std::uint16_t c = map[regions.first_pixel[r]];
        return c < fixed.size() && fixed[c];
    };
    // The pairs of cells that meet, each once: a border along a row or a
    // column names its pair at every pixel, so the last of each way is kept.
    std::vector<std::uint64_t> pairs;
    std::uint64_t last[2] = {~0ull, ~0ull};
    const auto meet = [&](std::uint32_t a, std::uint32_t b, std::uint64_t& seen) {
        if (a == b)
            return;
        const std::uint64_t key = std::uint64_t(std::min(a, b)) << 32 | std::max(a, b);
        if (key != seen)
            pairs.push_back(seen = key);
    };
    const std::uint32_t* labels = regions.labels.data();
    for (std::size_t row = 0; row < pixels; row += width)
        for (std::size_t p = row; p < row + width; ++p) {
            if (p + 1 < row + width)
                meet(labels[p], labels[p + 1], last[0]);
            if (p + width < pixels)
                meet(labels[p], labels[p + width], last[1]);
        }
    std::ranges::sort(pairs);
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    std::vector<std::vector<std::uint32_t>> next(count);
    for (const std::uint64_t key : pairs) {
        const auto a = std::uint32_t(key >> 32), b = std::uint32_t(key);
        if (stays(a) || stays(b))
            continue;
        next[a].push_back(b);
        next[b].push_back(a);
    }
    std::vector<std::uint64_t>().swap(pairs);
    std::vector<double> size(regions.sizes.begin(), regions.sizes.end());
    std::vector<std::uint32_t> parent(count), version(count, 0), largest(count);
    std::iota(parent.begin(), parent.end(), 0u);
    std::iota(largest.begin(), largest.end(), 0u);
    const auto apart = [&](std::uint32_t a, std::uint32_t b) {
        double d = 0.0;
        for (std::size_t k = 0; k < 3; ++k) {
            const double channel = sum[a][k] / size[a] - sum[b][k] / size[b];
            d += channel * channel;
        }
        return d;
    };
    const auto spans = [&](std::uint32_t a, std::uint32_t b) {
        for (std::size_t k = 0; k < 3; ++k) {
            const double mean = (sum[a][k] + sum[b][k]) / (size[a] + size[b]);
            if (std::max(high[a][k], high[b][k]) - mean > spread || mean - std::min(low[a][k], low[b][k]) > spread)
                return true;
        }
        return false;
    };
    const auto cost = [&](std::uint32_t a, std::uint32_t b) {
        return apart(a, b) * size[a] * size[b] / (size[a] + size[b]);
    };
    struct Join {
        double cost;
        std::uint32_t a, b, version_a, version_b;
        bool operator>(const Join& o) const
        {
            return std::tie(cost, a, b) > std::tie(o.cost, o.a, o.b);
        }
    };
    std::vector<Join> heap;
    for (std::uint32_t a = 0; a < count; ++a)
        for (const std::uint32_t b : next[a])
            if (a < b)
                heap.push_back({cost(a, b), a, b, 0, 0});
    std::ranges::make_heap(heap, std::greater<>{});
    const double allowed = kCellJoinShare * std::max(error, 0.0);
    const double per_join = cost_share * std::max(error, 0.0) / double(count);
    double added = 0.0;
    bool any = false;
    while (!heap.empty()) {
        std::ranges::pop_heap(heap, std::greater<>{});
        const Join j = heap.back();
        heap.pop_back();
        if (parent[j.a] != j.a || parent[j.b] != j.b || version[j.a] != j.version_a || version[j.b] != j.version_b)
            continue;
        if (added + j.cost > allowed || j.cost > per_join)
            break;
        if (apart(j.a, j.b) > step * step || spans(j.a, j.b))
            continue;
        added += j.cost;
        any = true;
        // The larger keeps its number; the smaller's neighbours become its.
        std::uint32_t keep = j.a, gone = j.b;
        if (next[keep].size() < next[gone].size())
            std::swap(keep, gone);
        if (regions.sizes[largest[gone]] > regions.sizes[largest[keep]])
            largest[keep] = largest[gone];
        parent[gone] = keep;
        for (std::size_t k = 0; k < 3; ++k) {
            sum[keep][k] += sum[gone][k];
            low[keep][k] = std::min(low[keep][k], low[gone][k]);
            high[keep][k] = std::max(high[keep][k], high[gone][k]);
        }
        size[keep] += size[gone];
        ++version[keep];
        std::vector<std::uint32_t> joined;
        joined.reserve(next[keep].size() + next[gone].size());
        for (const std::uint32_t n : next[keep])
            if (parent[n] == n && n != gone)
                joined.push_back(n);
        for (const std::uint32_t n : next[gone])
            if (parent[n] == n && n != keep)
                joined.push_back(n);
        std::ranges::sort(joined);
        joined.erase(std::unique(joined.begin(), joined.end()), joined.end());
        next[keep] = std::move(joined);
        std::vector<std::uint32_t>().swap(next[gone]);
        for (const std::uint32_t n : next[keep]) {
            // A neighbour's list may still name `gone`: it now reads `keep`.
            for (std::uint32_t& m : next[n])
                if (m == gone)
                    m = keep;
            const auto [a, b] = std::minmax(keep, n);
            heap.push_back({cost(a, b), a, b, version[a], version[b]});
            std::ranges::push_heap(heap, std::greater<>{});
        }
    }
    if (!any)
        return false;
    const auto root = [&](std::uint32_t r) {
        while (parent[r] != r)
            r = parent[r] = parent[parent[r]];
        return r;
    };
    std::vector<std::uint16_t> shade(count);
    for (std::uint32_t r = 0; r < count; ++r)
        shade[r] = map[regions.first_pixel[largest[root(r)]]];
    if (palette) {
        for (std::uint32_t r = 0; r < count; ++r) {
            if (parent[r] != r || size[r] == double(regions.sizes[r]) || palette->size() >= kUnassigned)
                continue;
            PaletteColour own;
            for (std::size_t k = 0; k < 3; ++k)
                own.rgb[k] = round_channel(float(sum[r][k] / size[r]));
            own.lab = srgb_to_lab(own.rgb[0], own.rgb[1], own.rgb[2]);
            shade[r] = std::uint16_t(palette->size());
            palette->push_back(own);
        }
        for (std::uint32_t r = 0; r < count; ++r)
            shade[r] = shade[root(r)];
    }
    for (std::size_t p = 0; p < pixels; ++p)
        map[p] = shade[regions.labels[p]];
    return true;
}

// Whether most of the pixels of a faint colour found beside a fill lie on
// that fill: a pale road on a map's ground has the ground a pixel or two off
// on both sides along some course, where a light letter on a dark block, its
// colour nearest a page far off, has the block there.
constexpr std::int64_t kOnFillReach = 3;   // px each way along a course looked at for the fill
constexpr double kOnFillShare = 0.5;       // of the colour's pixels, at least
constexpr double kOnFillPictureShare = 0.002; // of the picture, the colour's pixels at least: no grain's ringing

bool lies_on_its_fill(const Context& ctx, const FreshBytes& smoothed,
                      std::span<const std::uint8_t> candidate, const ColourCluster& faint,
                      std::span<const ColourCluster> fills)
{
    if (fills.empty() || candidate.size() != ctx.pixels)
        return false;
    std::vector<Lab> labs;
    for (const ColourCluster& c : fills)
        labs.push_back(c.lab);
    const NearestColour nearest(labs);
    const std::size_t fill = nearest(faint.lab);
    const float own_sq = lab_distance(faint.lab, fills[fill].lab) / 4.0f;
    const std::int64_t w = std::int64_t(ctx.width), h = std::int64_t(ctx.height);
    std::uint64_t own = 0, on = 0;
    ColourMemo<std::uint16_t> memo;
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x) {
            const std::size_t p = std::size_t(y * w + x);
            if (!candidate[p] || lab_distance(lab_of(smoothed.data() + 3 * p), faint.lab) > own_sq)
                continue;
            ++own;
            const auto fill_at = [&](std::int64_t nx, std::int64_t ny) {
                if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                    return false;
                const std::uint8_t* c = smoothed.data() + 3 * std::size_t(ny * w + nx);
                return memo.get(c, [&] {
                    const Lab lab = lab_of(c);
                    const std::size_t k = nearest(lab);
                    return std::uint16_t(k == fill && lab_distance(lab, fills[k].lab) < lab_distance(lab, faint.lab));
                }) != 0;
            };
            const auto fill_towards = [&](std::int64_t dx, std::int64_t dy) {
                for (std::int64_t k = 1; k <= kOnFillReach; ++k)
                    if (fill_at(x + k * dx, y + k * dy))
                        return true;
                return false;
            };
            bool found = false;
            for (const auto& [dx, dy] : {std::pair<std::int64_t, std::int64_t>{1, 0}, {0, 1}, {1, 1}, {1, -1}})
                found = found || (fill_towards(dx, dy) && fill_towards(-dx, -dy));
            on += found;
        }
    return double(own) >= std::max(kOnFillPictureShare * double(ctx.pixels), double(pale_line_run(ctx))) &&
           double(on) >= kOnFillShare * double(own);
}

// The whole segmentation, with the automatic smallest region of a picture of
// `sized_as` (width, height): a tile of a large picture is segmented as the
// picture would be.
// busy: set when a photo's small patches came to more than photo_regions
// (see segment_within). Without it, a picture is a photo only by its count of
// shades, and is segmented as one of fewer shades is.
// given: a tile of a photo, segmented in the whole photo's shades.
// steps: filled when a photo's small patches are given up early; taken
// instead of those steps when filled.
Result<std::optional<RegionMap>> segment_sized(const RgbRaster& image, float merge_radius,
                                               std::optional<std::uint64_t> colour_count,
                                               std::optional<std::uint32_t> min_region_size,
                                               std::uint64_t threads, const CancelProbe& cancelled,
                                               std::optional<RgbColour> see_through,
                                               std::pair<std::uint64_t, std::uint64_t> sized_as,
                                               std::uint64_t photo_regions, bool* busy,
                                               const GivenShades* given = nullptr, FirstSteps* steps = nullptr,
                                               bool pixel_art = false)
{
    TRY(check_traceable_size(image.width, image.height));
    const std::size_t pixels = image.pixel_count();
    if (image.data.size() != 3 * pixels)
        return fail("The image data is incomplete: a " + decimal(image.width) + " × " +
                    decimal(image.height) + " image needs " + decimal(3 * pixels) +
                    " bytes of colour but has " + decimal(image.data.size()) + ".");

    RegionMap result;
    result.width = image.width;
    result.height = image.height;
    if (pixels == 0) {
        result.min_region_size = min_region_size.value_or(auto_min_region_size(sized_as.first, sized_as.second, 2.0));
        return result;
    }

    // The workers' probe: once it has said yes, no worker starts another band.
    std::atomic<bool> stopped{false};
    const CancelProbe worker_probe = [&] {
        if (stopped.load(std::memory_order_relaxed))
            return true;
        if (!cancelled())
            return false;
        stopped.store(true, std::memory_order_relaxed);
        return true;
    };
    // One histogram buffer for all the palette passes, let go after the last.
    HistogramBins histogram;
    const Context ctx{image, image.width, image.height, pixels, threads, worker_probe, &stopped, &histogram};
    const std::optional<RegionMap> none;
    IndexMap map;
    RegionLabels regions;
    // The flat and strong-edge masks and the line colours' scratch, soon freed.
    FreshBytes flat_pixels;
    EdgeBits edges;
    const bool kept = steps && steps->kept;
    if (kept) {
        // Made already: the page helper finds them at their size and leaves them.
        flat_pixels = std::move(steps->flat);
        edges = std::move(steps->edges);
    }
    std::vector<std::uint8_t> line_candidates;
    FreshMaps fresh(image.width, pixels, threads, flat_pixels, edges, line_candidates, map, regions.labels);

    FreshBytes smoothed = kept ? std::move(steps->smoothed) : smooth(ctx);
    if (cancelled())
        return none;
    fresh.need(FreshMaps::kFlat);
    fresh.need(FreshMaps::kEdges);
    FreshBytes flat = kept ? std::move(flat_pixels) : flat_mask(ctx, smoothed, &edges, std::move(flat_pixels));
    if (cancelled())
        return none;

    // A colour count asked for admits smaller clusters, which the merge-down
    // then folds into the count: more colours than the automatic palette has
    // must give more colours, not the same palette.
    // When even those are fewer than asked, finer clusters (half the merge
    // radius, then a quarter) split shades that the automatic palette joins.
    // The automatic palette cuts smooth gradients finer; a colour count asked
    // for is the user's say on how many colours there are.
    const std::uint64_t divisor = colour_count ? 8 : 1;
    std::vector<ColourCluster> clusters;
    bool some_flat = true;
    // Pixel art's palette is its blocks' colours (see block_colours), and
    // every pixel is its block's colour as it is: no smoothing blends blocks
    // that meet, and no pixel is a line's or a rim's.
    if (pixel_art && !kept && !given)
        clusters = block_colours(image, merge_radius);
    const bool exact = !clusters.empty();
    // Pale tints side by side that the palette joined (see cluster_samples),
    // each drawn in its own colour once every step judged against the joined
    // colour (line colours, blends, the merges of small regions) is done.
    std::vector<std::vector<ColourCluster>> flat_lumps;
    if (exact) {
        std::copy(image.data.begin(), image.data.end(), smoothed.begin());
        std::fill(flat.begin(), flat.end(), std::uint8_t(1));
    } else if (kept) {
        clusters = std::move(steps->clusters);
        some_flat = steps->some_flat;
    } else if (!given) {
        clusters = cluster_samples(smoothed, flat, merge_radius, threads, divisor, worker_probe, !colour_count,
                                   &histogram, colour_count ? nullptr : &flat_lumps);
        some_flat = !clusters.empty();
        if (clusters.empty() && !cancelled())
            clusters = cluster_samples(smoothed, std::vector<std::uint8_t>(pixels, 1), merge_radius, threads,
                                       divisor, worker_probe, false, &histogram);
        if (cancelled())
            return none;
        const std::uint64_t asked = colour_count ? std::max<std::uint64_t>(*colour_count, 2) : 0;
        for (float finer = merge_radius / 2; clusters.size() < asked && finer >= merge_radius / 4; finer /= 2) {
            std::vector<ColourCluster> split =
                cluster_samples(smoothed, flat, finer, threads, divisor, worker_probe, false, &histogram);
            if (cancelled())
                return none;
            if (split.size() > clusters.size())
                clusters = std::move(split);
        }
    }
    // A photo has shades past counting, not the few colours of artwork: its
    // palette is cut finer, or its smooth shading shows in bands.
    const bool few_flat_colours = clusters.size() <= kPhotoLeastColours;
    // A textured pixel is one not flat, so the rows sampled must hold at
    // least that share of such pixels: mostly flat artwork is told so by
    // one count of them. It also lies in a run of such pixels along its row
    // with no flat one within reach: a drawing's lines, changing pixels a
    // few wide, are told so by a second count along the same rows.
    const std::size_t texture_rows = (image.height + kTextureRowStep - 1) / kTextureRowStep;
    const auto changing_share = [&] {
        std::uint64_t changing = 0;
        for (std::size_t y = 0; y < image.height; y += kTextureRowStep) {
            const auto row = flat.begin() + std::ptrdiff_t(y * image.width);
            changing += std::uint64_t(std::count(row, row + std::ptrdiff_t(image.width), std::uint8_t(0)));
        }
        return double(changing) / double(std::max<std::size_t>(texture_rows * image.width, 1));
    };
    std::optional<double> texture_share;
    const auto textured = [&](double least) {
        const double enough = least * double(texture_rows * image.width);
        if (changing_share() < least)
            return false;
        std::uint64_t in_runs = 0;
        for (std::size_t y = 0; y < image.height; y += kTextureRowStep) {
            const auto row = flat.begin() + std::ptrdiff_t(y * image.width), end = row + std::ptrdiff_t(image.width);
            for (auto at = std::find(row, end, std::uint8_t(0)); at != end;) {
                const auto past = std::find_if(at, end, [](std::uint8_t f) { return f != 0; });
                // The run's pixels farther than the reach from a flat pixel at either end.
                const std::size_t length = std::size_t(past - at);
                const std::size_t trimmed = (at == row ? 0 : kTextureReach) + (past == end ? 0 : kTextureReach);
                in_runs += length > trimmed ? length - trimmed : 0;
                at = std::find(past, end, std::uint8_t(0));
            }
        }
        if (double(in_runs) < enough)
            return false;
        if (!texture_share)
            texture_share = textured_share(image.width, image.height, flat, threads);
        return *texture_share >= least;
    };
    // A photo's fine palette, of all its pixels.
    const auto every_shade = [&] {
        FreshBytes every;
        resize_fresh(every, pixels, threads, std::uint8_t(1));
        return cluster_samples(smoothed, every, merge_radius * kPhotoRadiusShare, threads, kPhotoMinimumDivisor,
                               worker_probe, true, &histogram);
    };
    bool photo = !exact && (given || clusters.size() > kPhotoColours ||
                            (busy && !few_flat_colours && textured(kPhotoTexturedShare)));
    // Whether the shades read as one surface's texture about its commonest
    // shade: that shade no ground holding most pixels, few pixels far off
    // it, and their counts falling off with the distance from it. A page's
    // ink, even one faint on its ground, is a shade past the ground's grain
    // that holds more pixels than the blends between them.
    const auto one_surface = [](std::span<const ColourCluster> shades, const ColourCluster& commonest,
                                std::uint64_t all) {
        std::vector<std::pair<float, std::uint64_t>> by_distance;
        by_distance.reserve(shades.size());
        std::uint64_t far = 0;
        for (const ColourCluster& shade : shades) {
            if (&shade == &commonest)
                continue;
            const float d = lab_distance(shade.lab, commonest.lab);
            by_distance.emplace_back(d, shade.count);
            if (d > kInkDistance * kInkDistance)
                far += shade.count;
        }
        if (double(commonest.count) > kOneSurfaceCommonestShade * double(all) ||
            double(far) > kOneSurfaceFarShare * double(all))
            return false;
        std::ranges::sort(by_distance);
        std::uint64_t nearer = 0;
        for (const auto& [d, count] : by_distance) {
            if (d > kGroundSpread * kGroundSpread && count > nearer)
                return false;
            nearer = std::max(nearer, count);
        }
        return true;
    };
    // A picture mostly of texture, or mostly of changing pixels, with few
    // flat colours is a photo when its pixels spread over its shades; a
    // dense hatch leaves most of them the paper's. A textured picture whose
    // pixels nearly all lie near its commonest shade is one surface's shading
    // (a fabric, a wall), even where that shade holds more than half of them:
    // a page or a hatch has its inks apart from its ground.
    // Flat colours all near one shade, their shading turning often, are
    // read for one surface's shading too, however few pixels change.
    const auto near_one_flat_shade = [&] {
        if (clusters.size() < kNearShadesLeastColours)
            return false;
        const auto commonest = std::ranges::max_element(
            clusters, [](const ColourCluster& a, const ColourCluster& b) { return a.count < b.count; });
        std::uint64_t all = 0, far = 0;
        for (const ColourCluster& c : clusters) {
            all += c.count;
            if (lab_distance(c.lab, commonest->lab) > kInkDistance * kInkDistance)
                far += c.count;
        }
        return double(far) <= kOneSurfaceFarShare * double(all);
    };
    const auto woven_shading = [&] {
        std::uint64_t turns = 0;
        for (std::size_t y = 0; y < image.height; y += kTextureRowStep) {
            const std::uint8_t* row = smoothed.data() + 3 * y * image.width;
            int rising = 0, high = row[0] + row[1] + row[2], low = high;
            std::size_t fell_at = 0;
            for (std::size_t x = 1; x < image.width; ++x) {
                const int v = row[3 * x] + row[3 * x + 1] + row[3 * x + 2];
                high = rising < 0 ? high : std::max(high, v);
                low = rising > 0 ? low : std::min(low, v);
                if (rising >= 0 && v <= high - kShadingTurnStep) {
                    rising = -1, low = v, fell_at = x;
                } else if (rising <= 0 && v >= low + kShadingTurnStep) {
                    // A weave's darker blocks are broad; a pale line's dip,
                    // a JPEG's spread and all, is a few pixels: a grid of
                    // such lines on paper is no cloth's shading.
                    turns += rising < 0 && x - fell_at >= kWovenLeastDip ? 2 : 0;
                    rising = 1, high = v;
                }
            }
        }
        return double(turns) >= kWovenShadingTurns * double(std::max<std::size_t>(texture_rows * image.width, 1));
    };
    std::vector<ColourCluster> texture_shades;
    bool mostly_textured = false, changing_texture = false;
    if (!photo && !exact && busy && few_flat_colours && !colour_count && some_flat &&
        ((mostly_textured = textured(kTexturedPhotoShare)) ||
         (changing_texture = changing_share() >= kOneSurfaceChangingShare && textured(kPhotoTexturedShare)) ||
         (near_one_flat_shade() && woven_shading()))) {
        texture_shades = every_shade();
        if (cancelled())
            return none;
        std::uint64_t all = 0;
        const ColourCluster* commonest = nullptr;
        for (const ColourCluster& shade : texture_shades) {
            all += shade.count;
            if (!commonest || shade.count > commonest->count)
                commonest = &shade;
        }
        const auto shaded_patches = [&] {
            if (changing_share() < kTexturedPhotoChangingShare)
                return false;
            std::uint64_t far = 0;
            for (const ColourCluster& shade : texture_shades)
                if (lab_distance(shade.lab, commonest->lab) > kInkDistance * kInkDistance)
                    far += shade.count;
            return double(far) <= kShadedPatchesFarShare * double(all);
        };
        // Near flat colours alone make no texture: there the shades must read as one surface's.
        photo = all > 0 && (one_surface(texture_shades, *commonest, all) ||
                            ((mostly_textured || changing_texture) &&
                             double(commonest->count) <= kTexturedPhotoCommonestShade * double(all) &&
                             (mostly_textured || shaded_patches())));
        if (!photo)
            texture_shades.clear();
        if (steps)
            steps->textured = photo;
    }
    // Every pixel of a photo is shading, its texture too: all are sampled,
    // and each takes its nearest shade rather than a colour of the flat
    // pixels near it, as the changing pixels along artwork's edges do. Noise,
    // where no pixel is flat, keeps the palette it had.
    const bool shaded_photo = given || (busy && photo && !colour_count && some_flat);
    // Its smallest region, of the automatic one (see kPhotoRegionDivisor).
    std::uint32_t region_divisor =
        given ? given->region_divisor : (steps ? steps->region_divisor : kPhotoRegionDivisor);
    if (given || (photo && !colour_count && some_flat))
        flat_lumps.clear();
    if (given) {
        clusters = given->clusters;
        merge_radius = given->merge_radius;
        std::fill(flat.begin(), flat.end(), std::uint8_t(1));
    } else if (shaded_photo) {
        std::vector<ColourCluster> finer = texture_shades.empty() ? every_shade() : std::move(texture_shades);
        if (cancelled())
            return none;
        // Plainly past the budget: given up before its patches are made.
        if (!min_region_size && photo_regions != kUnboundedPhotoRegions) {
            const auto estimate_at = [&](std::uint32_t divisor) {
                return fine_region_estimate(image, GivenShades{finer, merge_radius * kPhotoRadiusShare, divisor},
                                            sized_as, threads, cancelled, see_through);
            };
            std::optional<double> estimate = estimate_at(region_divisor);
            const auto past = [&] { return estimate && *estimate > kPhotoEstimateMargin * double(photo_regions); };
            for (const std::uint32_t coarser : kBusyPhotoRegionDivisors) {
                if (!past() || cancelled())
                    break;
                estimate = estimate_at(coarser);
                region_divisor = coarser;
            }
            if (cancelled())
                return none;
            if (past()) {
                *busy = true;
                if (steps) {
                    steps->smoothed = std::move(smoothed);
                    steps->flat = std::move(flat);
                    steps->edges = std::move(edges);
                    steps->clusters = std::move(clusters);
                    steps->some_flat = some_flat;
                    steps->kept = true;
                }
                return none;
            }
        }
        merge_radius *= kPhotoRadiusShare;
        clusters = std::move(finer);
        std::fill(flat.begin(), flat.end(), std::uint8_t(1));
    } else if (photo && !colour_count && some_flat) {
        // Too busy for its own shades: a palette a little finer than
        // artwork's, from its flat pixels.
        std::vector<ColourCluster> finer = cluster_samples(smoothed, flat, merge_radius * kBusyPhotoRadiusShare,
                                                           threads, divisor, worker_probe, true, &histogram);
        if (cancelled())
            return none;
        if (!finer.empty()) {
            merge_radius *= kBusyPhotoRadiusShare;
            clusters = std::move(finer);
        }
    }
    if (!exact)
        add_pale_shapes(ctx, smoothed, flat, merge_radius, clusters);
    if (cancelled())
        return none;
    const std::size_t flat_colours = clusters.size();
    fresh.need(FreshMaps::kLineCandidates);
    std::vector<PaleRun> pale_runs;
    LineOnlyColours line_only;
    if (!exact) {
        add_line_colours(ctx, smoothed, flat, merge_radius, see_through, clusters, line_candidates, pale_runs,
                         line_only);
        // Over a see-through colour a faint line is the pale rim of the
        // artwork along its edge, not a stroke.
        if (!photo && !see_through)
            add_faint_strokes(ctx, smoothed, merge_radius, clusters, line_only);
        // A ground alone, no ink found: a page's text a little lighter or
        // darker than its ground lies within the usual distance of it, and
        // was drawn as the ground. Grain is evened by the smoothing well
        // inside the nearer distance, so the ink is looked for there.
        if (clusters.size() == 1 && !photo && !see_through && !colour_count && !cancelled()) {
            pale_runs.clear();
            line_only = LineOnlyColours{};
            add_line_colours(ctx, smoothed, flat, merge_radius, see_through, clusters, line_candidates, pale_runs,
                             line_only, kLoneGroundLineDistance);
        } else if (!photo && !colour_count && !cancelled() &&
                   double(count_bytes(ctx, flat, 1)) >=
                       kMostlyFlatShare * double(ctx.pixels)) {
            // Fills and no line: a pale outline a few px wide a few L*a*b*
            // off white is flat only along its middle row, which went into
            // the ground's colour, and its band lay within the usual
            // distance of the ground. Looked for at the nearer distance, its
            // colours are taken where one lies off every blend of two fills
            // (a pale text's halo lies on that of its ink and the ground).
            // Only in artwork mostly flat: a busy photo's shading would give
            // it many more colours. Over a see-through ground too, where the
            // ground's blends are with the white that shows through it: a
            // near-black outline round a dark grey fill, off its fill by
            // about the nearer distance, was drawn as the fill.
            // Where line colours were found already, a colour found nearer
            // is kept alone, and only where it lies nearest a fill, off the
            // blends of the colours taken, on that fill on both sides: a
            // map's white roads on a pale ground beside a label's dark ink
            // went into the ground. The colours taken before keep how they
            // were found.
            std::vector<ColourCluster> tried = clusters;
            // The first look's candidates are read no more. Each look writes
            // every pixel that is not flat and none that is, so that buffer
            // serves the second: fresh, a 16 MP picture's candidates cost
            // their caller 16 MB of page faults.
            std::vector<std::uint8_t> tried_candidates = std::move(line_candidates);
            std::vector<PaleRun> tried_runs;
            LineOnlyColours tried_only;
            // Beside line colours, a colour found nearer is kept only of a
            // share of the picture's candidates (see lies_on_its_fill).
            const std::size_t least_candidates =
                clusters.size() == flat_colours
                    ? 0
                    : std::max(std::size_t(std::ceil(kOnFillPictureShare * double(ctx.pixels))),
                               pale_line_run(ctx));
            add_line_colours(ctx, smoothed, flat, merge_radius, see_through, tried, tried_candidates, tried_runs,
                             tried_only, kLoneGroundLineDistance, least_candidates);
            std::vector<Rgbf> fills;
            for (std::size_t k = 0; k < clusters.size(); ++k)
                fills.push_back(shown_colour(mean_rgb(clusters[k]), see_through));
            const auto nearest_is_fill = [&](const Lab& lab) {
                std::size_t best = 0;
                for (std::size_t k = 1; k < clusters.size(); ++k)
                    if (lab_distance(lab, clusters[k].lab) < lab_distance(lab, clusters[best].lab))
                        best = k;
                return best < flat_colours;
            };
            const auto faint_beside_fill = [&](const ColourCluster& c) {
                return off_every_blend(mean_rgb(c), fills) && nearest_is_fill(c.lab);
            };
            const bool off_blends =
                tried.size() > clusters.size() &&
                std::any_of(tried.begin() + std::ptrdiff_t(clusters.size()), tried.end(), faint_beside_fill);
            if (off_blends && !cancelled() && clusters.size() == flat_colours) {
                clusters = std::move(tried);
                line_candidates = std::move(tried_candidates);
                pale_runs = std::move(tried_runs);
                line_only = std::move(tried_only);
            } else if (off_blends && !cancelled()) {
                for (auto c = tried.begin() + std::ptrdiff_t(clusters.size()); c != tried.end(); ++c)
                    if (faint_beside_fill(*c) && lies_on_its_fill(ctx, smoothed, tried_candidates, *c,
                                                                  std::span(clusters).first(flat_colours)))
                        clusters.push_back(*c);
            }
        }
        add_stroke_shades(ctx, smoothed, flat, flat_colours, see_through, clusters);
    }
    FreshVector<HistogramBins::Bin>().swap(histogram.bins);
    std::vector<std::uint8_t>().swap(line_candidates);
    if (cancelled())
        return none;
    // Not over a see-through colour (a pale rim of the artwork along its
    // edge, beside the see-through colour on both sides, is no line), nor
    // with a colour count asked for, which folds the palette.
    std::vector<ColourCluster> pale_colours;
    std::vector<HairlineColour> hairlines; // the colours of pale lines mostly one pixel wide
    const std::vector<std::pair<PaleRun, std::uint16_t>> pale_lines =
        see_through || colour_count || exact ? std::vector<std::pair<PaleRun, std::uint16_t>>{}
                                    : find_pale_lines(ctx, smoothed, flat, pale_runs, clusters, pale_colours, hairlines);
    std::vector<PaleRun>().swap(pale_runs);
    std::vector<std::pair<std::uint32_t, std::uint16_t>> pale_floors =
        see_through || colour_count || exact ? std::vector<std::pair<std::uint32_t, std::uint16_t>>{}
                                    : find_pale_floors(ctx, smoothed, flat, merge_radius, flat_colours, clusters,
                                                       pale_colours);
    if (!see_through && !colour_count && !exact && !cancelled()) {
        const auto crests =
            find_pale_floors(ctx, smoothed, flat, merge_radius, flat_colours, clusters, pale_colours, true);
        pale_floors.insert(pale_floors.end(), crests.begin(), crests.end());
    }
    if (cancelled())
        return none;
    // Line colours are candidates for every pixel that is not flat: a thin
    // line's colour is never among the flat colours near it.
    std::vector<std::uint8_t> line_colour(clusters.size(), 0);
    std::fill(line_colour.begin() + std::ptrdiff_t(flat_colours), line_colour.end(), 1);
    // The joined clusters to split, with their tints: pixels are assigned as
    // to the joined colour (the line colours and blends were judged against
    // it), then each of its pixels takes the tint its area shows.
    std::vector<std::pair<std::uint16_t, std::vector<ColourCluster>>> tint_splits;
    for (std::size_t k = 0; k < flat_lumps.size() && k < flat_colours; ++k) {
        // Not where the pale-shape step has already taken a fill out of it.
        std::uint64_t joined = 0;
        for (const ColourCluster& lump : flat_lumps[k])
            joined += lump.count;
        const auto taken_already = [&](const ColourCluster& lump) {
            for (std::size_t j = 0; j < clusters.size(); ++j)
                if (j != k && lab_distance(lump.lab, clusters[j].lab) < kTintTakenDistance * kTintTakenDistance)
                    return true;
            return false;
        };
        if (flat_lumps[k].empty() || joined != clusters[k].count || std::ranges::any_of(flat_lumps[k], taken_already))
            continue;
        tint_splits.push_back({std::uint16_t(k), std::move(flat_lumps[k])});
    }
    std::vector<std::vector<ColourCluster>>().swap(flat_lumps);
    if (colour_count) {
        merge_palette_down(clusters, *colour_count, &line_colour);
        line_only = {};
    }
    std::vector<std::uint16_t> line_colours;
    for (std::size_t k = 0; k < line_colour.size(); ++k)
        if (line_colour[k])
            line_colours.push_back(std::uint16_t(k));
    std::vector<Lab> palette;
    palette.reserve(clusters.size());
    for (const auto& c : clusters)
        palette.push_back(c.lab);

    fresh.need(FreshMaps::kMap);
    const NearestColour nearest(palette);
    assign_flat(ctx, smoothed, flat, nearest, map);
    if (cancelled())
        return none;
    std::vector<Rgbf> palette_rgb;
    for (const auto& c : clusters)
        palette_rgb.push_back(mean_rgb(c));
    // The palette colour nearest to the see-through colour, when one is near.
    std::optional<SeeThrough> clear;
    if (see_through) {
        double best = kSeeThroughDistanceSq;
        const Rgbf want{double(see_through->red), double(see_through->green), double(see_through->blue)};
        for (std::size_t k = 0; k < palette_rgb.size(); ++k) {
            const double d = rgb_distance_sq(palette_rgb[k], want);
            if (d < best) {
                best = d;
                clear = SeeThrough{std::uint16_t(k), *see_through};
            }
        }
    }
    std::vector<Lab> compared = palette;
    std::vector<Rgbf> compared_rgb = palette_rgb;
    if (clear) {
        compared[clear->index] = srgb_to_lab(255.0f, 255.0f, 255.0f);
        compared_rgb[clear->index] = {255.0, 255.0, 255.0};
    }
    assign_others(ctx, smoothed, flat, compared, compared_rgb, nearest, line_colours, line_only, clear, map);
    give_line_centres_their_shade(line_only, map);
    give_faint_strokes_their_pixels(ctx, palette, line_only, map);
    // Each flat pixel of a joined colour votes for its nearest tint now,
    // while the smoothed picture and the flat mask are here.
    std::vector<std::vector<std::uint8_t>> tint_votes;
    for (const auto& [k, tints] : tint_splits)
        tint_votes.push_back(tint_votes_of(ctx, smoothed, flat, tints, k, map));
    std::vector<std::uint8_t>().swap(line_only.pixels);
    std::vector<std::uint8_t>().swap(line_only.centres);
    std::vector<std::uint8_t>().swap(line_only.dots);
    if (cancelled())
        return none;
    // The pale lines' own colours join the line colours.
    for (const ColourCluster& c : pale_colours) {
        clusters.push_back(c);
        palette_rgb.push_back(mean_rgb(c));
        compared_rgb.push_back(mean_rgb(c));
        line_colour.push_back(1);
    }
    for (const auto& [run, index] : pale_lines) {
        const std::size_t first = std::size_t(run.y) * image.width + run.x;
        if (!run.down)
            std::fill_n(map.begin() + std::ptrdiff_t(first), run.length, index);
        else
            for (std::size_t k = 0; k < run.length; ++k)
                map[first + k * image.width] = index;
    }
    // A pale rule's floor takes its colour where that is nearer than the
    // colour the pixel took. Any colour but the ground that held such pixels
    // (a line colour, or a pale flat one from the rules' crossings) is
    // another rule's, a second grey read as the first: it is kept from the
    // ink beside it as the rule's is.
    std::vector<std::uint8_t> rule_beside(clusters.size(), 0);
    std::size_t ground = 0;
    for (std::size_t k = 1; k < flat_colours; ++k)
        if (clusters[k].count > clusters[ground].count)
            ground = k;
    for (const auto& [p, index] : pale_floors) {
        const std::uint16_t now = map[p];
        const Lab lab = lab_of(smoothed.data() + 3 * std::size_t(p));
        if (lab_distance(lab, clusters[index].lab) < lab_distance(lab, clusters[now].lab)) {
            map[p] = index;
            rule_beside[now] = rule_beside[now] || now != ground;
        }
    }
    extend_hairlines(ctx, smoothed, flat, hairlines, map);
    if (!photo && !exact)
        join_thin_stroke_pieces(ctx, smoothed, flat, line_colour, compared_rgb, map);
    // A photo's cells are no strokes, and pixel art's pixels are their blocks'.
    if (!photo && !exact)
        keep_stroke_links(ctx, smoothed, flat, compared_rgb, map);
    if (!photo && !exact)
        join_pale_line_pieces(ctx, smoothed, line_colour, compared_rgb, ground, map);
    // The colours of faint lines paler than any line colour join the line
    // colours.
    const std::size_t first_faint = compared_rgb.size();
    if (!photo && !exact) {
        for (const ColourCluster& c : draw_faint_lines(ctx, smoothed, flat, line_colour, compared_rgb, ground,
                                                       clear ? std::optional<RgbColour>(clear->colour) : std::nullopt,
                                                       map)) {
            clusters.push_back(c);
            palette_rgb.push_back(mean_rgb(c));
            compared_rgb.push_back(mean_rgb(c));
            line_colour.push_back(1);
        }
    }
    // The buffers no later step reads go now: the labels are made after
    // them and take the pages they leave rather than fresh ones.
    FreshBytes().swap(flat);
    if (cancelled())
        return none;
    // The split marks the filter's last pass kept, which the merge of small
    // regions keeps too (the first pass's may have lost their ground since).
    std::vector<std::uint32_t> shaded_dots;
    // The colours of crisp pale words (see give_faint_strokes_their_pixels).
    std::vector<std::uint8_t> crisp_tint(clusters.size(), 0);
    for (std::size_t k = 0; k < line_only.colours.size(); ++k)
        if (line_only.bits[k] & line_only.picture_bits)
            crisp_tint[line_only.colours[k]] = 1;
    // Marks on flat blocks stand apart by a block's lower contrast in
    // artwork only: a photograph's texture, or a busy one's segmented again
    // as artwork (with no `busy` to report), lies on its flat patches as
    // words do on a block.
    const bool block_marks = !photo && (busy != nullptr || (steps && steps->textured));
    // The dots of a "!" or a "?" the filter folds into the ground around
    // them, which no rule of marks knows, are judged again as marks standing
    // alone once the merges are done.
    std::vector<std::uint32_t> folded;
    for (int pass = 0; pass < 2; ++pass) {
        majority_filter_pass(ctx, map, line_colour, compared_rgb,
                             clear ? std::optional<RgbColour>(clear->colour) : std::nullopt,
                             pass == 1 ? &shaded_dots : nullptr, crisp_tint, block_marks,
                             block_marks && !pixel_art && !exact && compared_rgb.size() <= kArtworkPaletteColours
                                 ? &folded
                                 : nullptr);
        if (cancelled())
            return none;
    }
    // Pixel art's blocks are traced as they are: an ink's blocks that touch
    // at a corner are its staircase, not a thin line's steps to join. Its
    // blocks of 3 or 4 px hold no pixel the flat test finds flat, so their
    // inks are line colours, and the join notched the block beside the step.
    if (!pixel_art) {
        bridge_knight_gaps(ctx, smoothed, line_colour, palette_rgb, map);
        join_diagonal_steps(ctx, smoothed, line_colour, palette_rgb, map);
        if (clear)
            join_shade_steps_over_see_through(ctx, line_colour, palette_rgb, clear->index, map);
    }
    FreshBytes().swap(smoothed);
    if (cancelled())
        return none;
    double walled_edges = 0.0;
    result.edge_width =
        measure_edge_width(ctx, edges, map, clear ? std::optional<std::uint16_t>(clear->index) : std::nullopt,
                           compared_rgb, first_faint, &walled_edges);
    FreshVector<std::uint64_t>().swap(edges.words);

    // Where most bands meet another colour change on both sides before they
    // end, the picture is of marks no wider than the band, a scanned
    // screen's dots and gaps: the band reads their widths, not the blur's,
    // and the size it grew (up to 66 px on screens blurred under a pixel)
    // merged the dots away. Such a picture's regions take crisp edges' size.
    const double size_edge_width =
        walled_edges >= kWalledEdgeShare ? std::min(result.edge_width, 3.0) : result.edge_width;
    result.min_region_size =
        min_region_size.value_or(auto_min_region_size(sized_as.first, sized_as.second, size_edge_width));
    if (shaded_photo && !min_region_size)
        result.min_region_size = std::max(result.min_region_size / region_divisor, kPhotoLeastRegion);
    // The automatic size grows with the soft band of blurred edges, whose
    // slivers it merges away. Line colours are found only where nothing is
    // flat: their regions are thin artwork (small text, hairlines), which the
    // wider size would merge away too, so they keep the size of crisp edges;
    // so does a compact shape thicker than the band, a dot or a small letter.
    const std::uint32_t thin_min_size =
        min_region_size.value_or(auto_min_region_size(sized_as.first, sized_as.second, std::min(result.edge_width, 3.0)));
    fresh.need(FreshMaps::kLabels);
    // The merges' scratch, all clear between them.
    PixelMarks visited;
    visited.assign(pixels);
    // The marks of small text stay unless the user chose the smallest size.
    // Over a see-through colour the rims of artwork are blends with white,
    // so that colour is judged as white there.
    std::ranges::sort(shaded_dots);
    shaded_dots.erase(std::unique(shaded_dots.begin(), shaded_dots.end()), shaded_dots.end());
    std::vector<std::uint8_t> hairline_colour(clusters.size(), 0);
    for (const HairlineColour& k : hairlines)
        hairline_colour[k.index] = 1;
    // A pale rule's colour is a rule's, not a lighter shade of the ink it meets.
    for (const auto& [p, index] : pale_floors)
        hairline_colour[index] = 1;
    std::vector<StrokeCore> cores;
    std::vector<std::uint32_t> lone_dots, faded;
    // Only a crisp picture's: a blurred one's lone pixels are its soft band's.
    if (result.edge_width <= kCrispMarkEdgeWidth) {
        std::ranges::sort(folded);
        folded.erase(std::unique(folded.begin(), folded.end()), folded.end());
        faded = std::move(folded);
    }
    std::vector<std::uint32_t>().swap(folded);
    ShadeInks shade_inks;
    const SmallMarks marks{image.data, compared_rgb,
                           clear ? std::optional<RgbColour>(clear->colour) : std::nullopt, &shaded_dots,
                           hairline_colour, &cores, crisp_tint, &lone_dots, block_marks, &faded, &shade_inks};
    const bool keep_marks = !min_region_size;
    // Pixel art has no noise: its smallest region is a block the artist
    // placed, kept unless the user asked for a smallest size.
    const bool merge_noise = !pixel_art || min_region_size;
    // A blurred stroke's small pieces in two shades are joined before any of
    // them is merged away alone, and a hairline's core first goes on across
    // the short stretches noise left as pale as its rim. The regions stay
    // labelled when none was.
    bool labelled = false;
    if (!pixel_art && !min_region_size && result.edge_width > 3.0) {
        join_core_runs(map, image.width, compared_rgb, line_colour);
        label_regions(map, image.width, image.height, regions, threads, worker_probe);
        if (cancelled())
            return none;
        labelled = !join_stroke_pieces(map, image.width, regions, image.data, compared_rgb, result.min_region_size,
                                       line_colour, thin_min_size);
    }
    bool settled = false;
    for (int iteration = 0; iteration < 3 && !settled && merge_noise; ++iteration) {
        if (cancelled())
            return none;
        if (!std::exchange(labelled, false))
            label_regions(map, image.width, image.height, regions, threads, worker_probe);
        if (cancelled())
            return none;
        settled = !merge_small_regions(map, image.width, result.min_region_size, regions, threads, line_colour,
                                       thin_min_size, min_region_size ? 0.0 : result.edge_width, worker_probe,
                                       &visited, keep_marks ? &marks : nullptr);
        if (cancelled())
            return none;
    }
    if (draw_cores_in_their_ink(map, cores))
        settled = false;
    if (keep_marks && keep_lone_marks(map, image.width, marks, faded, thin_min_size))
        settled = false;
    std::vector<std::uint32_t>().swap(faded);
    std::vector<StrokeCore>().swap(cores);
    if (!settled) // the last round changed the map
        label_regions(map, image.width, image.height, regions, threads, worker_probe);
    if (cancelled())
        return none;
    if (shaded_photo && !min_region_size) {
        const std::uint32_t grain_below =
            auto_min_region_size(sized_as.first, sized_as.second, result.edge_width) / kGrainPatchDivisor;
        if (join_grain_patches(map, image.width, regions, compared_rgb, grain_below, kGrainShadeStep))
            label_regions(map, image.width, image.height, regions, threads, worker_probe);
        if (cancelled())
            return none;
        std::vector<std::uint8_t> fixed = line_colour;
        fixed.resize(compared_rgb.size(), 0);
        if (clear)
            fixed[clear->index] = 1;
        if (join_cells_by_added_error(map, image.width, regions, image.data, fixed, kCellJoinStep, kCellJoinCost))
            label_regions(map, image.width, image.height, regions, threads, worker_probe);
        if (cancelled())
            return none;
    }
    // Rims beside the see-through colour were blended with the white compared for it.
    // A blurred picture's rims (a scan's, a soft render's) are as wide as
    // its soft band beyond the pixel an anti-aliased edge has. Pixel art has
    // no rims: a row of blocks one block thick is artwork.
    const double rim_thickness = kRimThickness + std::max(result.edge_width - 3.0, 0.0) * kBlurredRimShare;
    if (!pixel_art && merge_rim_slivers(map, image.width, regions, image.data, compared_rgb, threads, &visited,
                                        worker_probe, line_colour, hairline_colour, rim_thickness, !photo))
        label_regions(map, image.width, image.height, regions, threads, worker_probe);
    if (cancelled())
        return none;
    {
        // A ruled hairline of one colour, a grid's grey on white, is drawn in
        // that colour: no lighter shade of a darker line beside it. Pixel
        // art's lighter block beside a darker one is a shade of its own.
        std::vector<std::uint8_t> fixed = hairline_colour;
        fixed.resize(palette_rgb.size(), 0);
        if (clear)
            fixed[clear->index] = 1;
        for (std::size_t k = 0; k < rule_beside.size(); ++k)
            fixed[k] = fixed[k] || rule_beside[k];
        if (!pixel_art &&
            merge_line_shades(map, image.width, regions, compared_rgb, fixed, threads, &visited, worker_probe,
                              result.edge_width > 3.0, image.data, !photo))
            label_regions(map, image.width, image.height, regions, threads, worker_probe);
        if (cancelled())
            return none;
    }
    if (!colour_count && !photo && !exact && !pixel_art &&
        draw_soft_cores_darker(image, map, regions, clusters, line_colour, palette_rgb, compared_rgb, threads))
        label_regions(map, image.width, image.height, regions, threads, worker_probe);
    if (cancelled())
        return none;
    // A busy photo's small patches can come to more shapes than a trace can
    // hold, or files and memory far past artwork's, where artwork's handling
    // of it would not: then it is segmented again in larger patches, or that
    // way (see segment_within). A sampled tile stands for its share of the
    // whole picture.
    const auto past_budget = [&] {
        const double found =
            double(regions.sizes.size()) * double(sized_as.first) * double(sized_as.second) / double(pixels);
        if (!shaded_photo || min_region_size || found <= double(photo_regions))
            return false;
        if (steps) {
            steps->region_divisor = region_divisor;
            steps->regions_found = found;
        }
        return true;
    };
    if (past_budget()) {
        *busy = true;
        return none;
    }
    // The joined tints part by their areas, every merge of small regions,
    // judged against the joined colour, done.
    if (std::ranges::any_of(tint_votes, [](const auto& v) { return !v.empty(); })) {
        for (std::size_t s = 0; s < tint_splits.size(); ++s) {
            auto& [k, tints] = tint_splits[s];
            if (tint_votes[s].empty())
                continue;
            // The joined colour stays for its pixels no tint's area reaches
            // (halos of letters), drawn as before.
            std::vector<std::uint16_t> group;
            for (const ColourCluster& tint : tints) {
                group.push_back(std::uint16_t(clusters.size()));
                clusters.push_back(tint);
                line_colour.push_back(0);
            }
            settle_tints_by_their_area(ctx, tint_votes[s], k, group, regions, map);
        }
        label_regions(map, image.width, image.height, regions, threads, worker_probe);
        if (cancelled())
            return none;
    }
    result.palette = palette_colours(clusters);
    // A smooth gradient is cut into cells of the palette's colours, a path
    // each; neighbouring cells with no edge between them are joined, at a
    // small cost in how closely they follow it. A colour count asked for
    // leaves the palette as it is.
    // A photo's cells are painted in their own colours: joined, its shading
    // would go flat.
    // Pixel art keeps its cells whatever its count of shades: a stepped
    // gradient's bands, each its own shade a few levels from the next, are
    // the artist's steps, no cells of a smooth one.
    if (!colour_count && !shaded_photo && !exact) {
        std::vector<std::uint8_t> fixed = line_colour;
        if (clear)
            fixed[clear->index] = 1;
        const std::vector<Rgbf> joined =
            merge_gradient_cells(map, image.width, regions, image.data, fixed, std::uint16_t(result.palette.size()),
                                 kGradientCellRms, kGradientStep, kGradientAddedError, threads,
                                 kGradientFreeJoinMse);
        for (const Rgbf& c : joined) {
            PaletteColour colour;
            for (std::size_t k = 0; k < 3; ++k)
                colour.rgb[k] = round_channel(float(c[k]));
            colour.lab = srgb_to_lab(colour.rgb[0], colour.rgb[1], colour.rgb[2]);
            result.palette.push_back(colour);
        }
        if (!joined.empty())
            label_regions(map, image.width, image.height, regions, threads);
    }
    // A photo's cells keep their own colours, and a colour count asked for
    // is the user's say on how many there are.
    if (!colour_count && !photo) {
        std::vector<std::uint8_t> fixed = line_colour;
        if (clear)
            fixed[clear->index] = 1;
        // The soft edges' shades are bands of their own already.
        fixed.resize(result.palette.size(), 0);
        // A soft edge's shade is a band a pixel or two wide, cut into pieces
        // by grain: judged by the size that grows with the blur, most of a
        // scan's bands went back to one step, off by half the ramp along
        // every edge. They are drawn on purpose, no slivers of the band, so
        // the size of crisp edges holds for them.
        draw_soft_edges(image, map, regions, result.palette, result.edge_side,
                        clear ? std::optional<std::uint16_t>(clear->index) : std::nullopt,
                        std::min(thin_min_size, result.min_region_size), threads);
        fixed.resize(result.palette.size(), 1);
        // A photo's continuous tone drawn in fine bands: bands and cells
        // of nearly one shade are joined where that costs next to nothing.
        // Line colours, the see-through colour and soft edges' bands stay.
        if (draw_slow_ramps(image, map, regions, result.palette, fixed, result.min_region_size, threads, true)) {
            fixed.resize(result.palette.size(), 0);
            if (join_cells_by_added_error(map, image.width, regions, image.data, fixed, kToneJoinStep, kToneJoinCost,
                                          &result.palette, kToneJoinSpread))
                label_regions(map, image.width, image.height, regions, threads);
        }
    } else if (shaded_photo && !colour_count) {
        // A photo's sky or backdrop is a few wide cells of its fine palette,
        // each painted flat in its own mean: its shading showed as contours.
        // Its soft edges are its own shading already, not artwork's band.
        std::vector<std::uint8_t> fixed = line_colour;
        if (clear)
            fixed[clear->index] = 1;
        fixed.resize(result.palette.size(), 0);
        // No finer step here: its cells are small already.
        draw_slow_ramps(image, map, regions, result.palette, fixed, result.min_region_size, threads, false);
        // Its bands are shapes too, counted against the budget as its cells are.
        if (past_budget()) {
            *busy = true;
            return none;
        }
    }
    // A hairline face's paler pixels join its strokes (see
    // continue_faint_strokes) last: before the merges, a pale shade grown so
    // drew the darker pieces of its letters into it.
    if (keep_marks && result.edge_width <= kCrispMarkEdgeWidth && !pixel_art && !exact &&
        continue_faint_strokes(map, image.width, marks, line_colour, threads))
        label_regions(map, image.width, image.height, regions, threads, worker_probe);
    result.region_colour_index.reserve(regions.sizes.size());
    for (std::size_t r = 0; r < regions.sizes.size(); ++r)
        result.region_colour_index.push_back(map[regions.first_pixel[r]]);
    if (photo && !colour_count)
        paint_cells_in_their_own_colours(result, regions, image.data, line_colour, clear);
    else if (exact && !colour_count)
        paint_blocks_in_their_own_colours(result, regions, image.data, clear);
    for (std::size_t r = 0; r < regions.sizes.size(); ++r)
        result.palette[result.region_colour_index[r]].pixel_count += regions.sizes[r];
    result.labels = std::move(regions.labels);
    result.region_sizes = std::move(regions.sizes);
    return result;
}

// A photo is segmented in its own shades and small patches, unless they
// come to more than photo_regions; then in larger patches that fit, or, far
// past it, as a picture of fewer shades is.
Result<std::optional<RegionMap>> segment_within(const RgbRaster& image, float merge_radius,
                                                std::optional<std::uint64_t> colour_count,
                                                std::optional<std::uint32_t> min_region_size,
                                                std::uint64_t threads, const CancelProbe& cancelled,
                                                std::optional<RgbColour> see_through,
                                                std::pair<std::uint64_t, std::uint64_t> sized_as,
                                                std::uint64_t photo_regions, bool pixel_art = false)
{
    bool busy = false;
    FirstSteps steps;
    auto segmented = segment_sized(image, merge_radius, colour_count, min_region_size, threads, cancelled,
                                   see_through, sized_as, photo_regions, &busy, nullptr, &steps, pixel_art);
    if (!busy || !segmented)
        return segmented;
    // Past the budget only once its patches were counted in full: segmented
    // again as a photo in the smallest patches larger by as much as the
    // count is past it.
    if (!steps.kept && steps.regions_found > 0.0) {
        const double fits = double(steps.region_divisor) * double(photo_regions) / steps.regions_found;
        const auto coarser = std::ranges::find_if(kBusyPhotoRegionDivisors, [&](std::uint32_t divisor) {
            return divisor < steps.region_divisor && double(divisor) <= fits;
        });
        if (coarser != std::end(kBusyPhotoRegionDivisors)) {
            FirstSteps again;
            again.region_divisor = *coarser;
            busy = false;
            segmented = segment_sized(image, merge_radius, colour_count, min_region_size, threads, cancelled,
                                      see_through, sized_as, photo_regions, &busy, nullptr, &again, pixel_art);
            if (!busy || !segmented)
                return segmented;
            steps = std::move(again);
        }
    }
    return segment_sized(image, merge_radius, colour_count, min_region_size, threads, cancelled, see_through,
                         sized_as, photo_regions, nullptr, nullptr, &steps, pixel_art);
}

// Pixels that differ from both their left and upper neighbour, in every
// sampled row: a region starts at such a pixel (its first pixel in row
// order has another region left of it and above it), so a picture with
// fewer of them than a count cannot be estimated past it.
constexpr int kRegionStartStep = 12; // summed channel levels
constexpr std::size_t kStartSampleRows = 256;

std::uint64_t likely_region_starts(const RgbRaster& image)
{
    const std::size_t w = image.width, h = image.height;
    if (w < 2 || h < 2)
        return 0;
    const std::uint8_t* d = image.data.data();
    const std::size_t step = std::max<std::size_t>((h - 1) / kStartSampleRows, 1);
    std::uint64_t looked = 0, starts = 0;
    for (std::size_t y = 1; y < h; y += step) {
        const std::uint8_t* row = d + 3 * w * y;
        for (std::size_t x = 1; x < w; ++x) {
            const std::uint8_t* c = row + 3 * x;
            starts += l1_difference(c, c - 3) > kRegionStartStep && l1_difference(c, c - 3 * w) > kRegionStartStep;
        }
        looked += w - 1;
    }
    return std::uint64_t(double(starts) / double(looked) * double(w * h));
}

// About how many regions a picture segments into, from `grid` a side of
// tiles evenly spread over it, each segmented by `segment_tile` on a worker.
// A region cut by a tile's border is not counted, as it may be the ground of
// the whole picture, and the estimate errs low; with `top_left` a region cut
// only by the top or left border is counted. Empty for a picture too small
// to sample, or when a tile was not segmented (a stopped run).
template <typename SegmentTile>
std::optional<double> tile_region_estimate(const RgbRaster& image, std::uint64_t threads, std::size_t grid,
                                           bool top_left, const CancelProbe& cancelled,
                                           const SegmentTile& segment_tile)
{
    const std::size_t w = image.width, h = image.height;
    constexpr std::size_t kTile = kRegionSampleTile;
    constexpr std::size_t kGrid = kRegionSampleGrid;
    if (image.data.size() != 3 * image.pixel_count() || w < kGrid * kTile * 2 || h < kGrid * kTile * 2 ||
        image.pixel_count() < kRegionSamplePictures * kGrid * kGrid * kTile * kTile)
        return std::nullopt;
    std::vector<double> counts(grid * grid, 0.0);
    std::vector<std::uint8_t> complete(grid * grid, 0);
    const std::size_t parts = std::size_t(std::clamp<std::uint64_t>(threads, 1, grid * grid));
    run_parts(parts, parts, [&](std::size_t part) {
        RgbRaster tile;
        tile.width = std::uint32_t(kTile);
        tile.height = std::uint32_t(kTile);
        tile.data.resize(3 * kTile * kTile);
        for (std::size_t t = part; t < grid * grid; t += parts) {
            if (cancelled())
                return;
            const std::size_t x0 = (w - kTile) * (2 * (t % grid) + 1) / (2 * grid);
            const std::size_t y0 = (h - kTile) * (2 * (t / grid) + 1) / (2 * grid);
            for (std::size_t y = 0; y < kTile; ++y)
                std::memcpy(tile.data.data() + 3 * kTile * y, image.data.data() + 3 * (w * (y0 + y) + x0), 3 * kTile);
            auto segmented = segment_tile(tile);
            if (!segmented || !*segmented)
                return;
            const RegionMap& seg = **segmented;
            std::vector<std::uint8_t> on_border(seg.region_sizes.size(), 0);
            for (std::size_t k = 0; k < kTile; ++k) {
                on_border[seg.labels[kTile * (kTile - 1) + k]] = 1;
                on_border[seg.labels[kTile * k + kTile - 1]] = 1;
                if (!top_left) {
                    on_border[seg.labels[k]] = 1;
                    on_border[seg.labels[kTile * k]] = 1;
                }
            }
            counts[t] = double(std::count(on_border.begin(), on_border.end(), std::uint8_t(0)));
            complete[t] = 1;
        }
    });
    if (std::find(complete.begin(), complete.end(), std::uint8_t(0)) != complete.end())
        return std::nullopt;
    double total = 0.0;
    for (const double c : counts)
        total += c;
    return total * double(image.pixel_count()) / double(grid * grid * kTile * kTile);
}

std::optional<double> fine_region_estimate(const RgbRaster& image, const GivenShades& shades,
                                           std::pair<std::uint64_t, std::uint64_t> sized_as, std::uint64_t threads,
                                           const CancelProbe& cancelled, std::optional<RgbColour> see_through)
{
    return tile_region_estimate(image, threads, kPhotoEstimateGrid, true, cancelled, [&](const RgbRaster& tile) {
        return segment_sized(tile, shades.merge_radius, std::nullopt, std::nullopt, 1, cancelled, see_through,
                             sized_as, kUnboundedPhotoRegions, nullptr, &shades);
    });
}

} // namespace

Result<std::optional<RegionMap>> segment_image_polling(const RgbRaster& image, float merge_radius,
                                                       std::optional<std::uint64_t> colour_count,
                                                       std::optional<std::uint32_t> min_region_size,
                                                       std::uint64_t threads, const CancelProbe& cancelled,
                                                       std::optional<RgbColour> see_through,
                                                       std::uint64_t photo_regions, bool pixel_art)
{
    return segment_within(image, merge_radius, colour_count, min_region_size, threads, cancelled, see_through,
                          {image.width, image.height}, photo_regions, pixel_art);
}

std::optional<std::uint64_t> sampled_region_count(const RgbRaster& image, float merge_radius,
                                                  std::optional<std::uint64_t> colour_count,
                                                  std::optional<std::uint32_t> min_region_size,
                                                  std::uint64_t threads, const CancelProbe& cancelled,
                                                  std::optional<RgbColour> see_through, std::uint64_t beyond,
                                                  std::uint64_t photo_regions, bool pixel_art)
{
    const std::size_t w = image.width, h = image.height;
    constexpr std::size_t kTile = kRegionSampleTile, kGrid = kRegionSampleGrid;
    if (image.data.size() != 3 * image.pixel_count() || w < kGrid * kTile * 2 || h < kGrid * kTile * 2 ||
        image.pixel_count() < kRegionSamplePictures * kGrid * kGrid * kTile * kTile)
        return std::nullopt;
    if (likely_region_starts(image) < beyond)
        return std::nullopt;
    const std::optional<double> estimate =
        tile_region_estimate(image, threads, kRegionSampleGrid, false, cancelled, [&](const RgbRaster& tile) {
            return segment_within(tile, merge_radius, colour_count, min_region_size, 1, cancelled, see_through,
                                  {w, h}, photo_regions, pixel_art);
        });
    if (!estimate)
        return std::nullopt;
    return std::uint64_t(*estimate);
}

} // namespace tracer
