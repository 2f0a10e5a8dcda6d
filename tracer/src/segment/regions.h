// The flood fill behind find_regions, with every region's pixels in one array
// (region r owns pixels[offsets[r] .. offsets[r + 1])), which noisy images with
// millions of tiny regions need instead of one list per region.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tracer/segment.h"

namespace tracer {

// A colour's chroma: its offset from the grey of the same mean, in RGB.
inline std::array<double, 3> chroma_of(const std::array<double, 3>& rgb)
{
    const double mean = (rgb[0] + rgb[1] + rgb[2]) / 3.0;
    return {rgb[0] - mean, rgb[1] - mean, rgb[2] - mean};
}

inline constexpr std::uint32_t kNoRegion = std::numeric_limits<std::uint32_t>::max();

struct FlatRegions {
    std::vector<std::uint32_t> labels;
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint32_t> pixels;
    std::vector<std::size_t> offsets; // one more than there are regions

    std::span<const std::uint32_t> region(std::size_t r) const
    {
        return std::span<const std::uint32_t>(pixels).subspan(offsets[r], offsets[r + 1] - offsets[r]);
    }
};

// Labels, sizes and first pixels only: what the final regions and the choice
// of small regions need.
struct RegionLabels {
    std::vector<std::uint32_t> labels;
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint32_t> first_pixel;
};

RegionLabels label_regions(std::span<const std::uint16_t> colour_index, std::uint32_t width,
                           std::uint32_t height);
// The same into `out`, whose buffers are reused (the label map is large, and
// fresh memory costs a page fault per page); the row-by-row passes are spread
// over up to `threads` workers, with the same result for any thread count.
// `stopped`, when given, is asked every few hundred rows of the joining of
// runs and of their numbering (one thread; a noisy picture has a run per
// pixel); once it says yes `out` holds no regions.
void label_regions(std::span<const std::uint16_t> colour_index, std::uint32_t width, std::uint32_t height,
                   RegionLabels& out, std::uint64_t threads = 1, const std::function<bool()>& stopped = {});

// A bit a pixel, for the walks of the merges: an eighth of the memory a byte
// a pixel takes, so a fill's random steps over a large picture stay in cache.
// Indexed as a vector of bytes is (marks[p] = 1, if (marks[p])).
class PixelMarks {
public:
    class Bit {
    public:
        operator bool() const { return (*word_ >> shift_) & 1u; }
        Bit& operator=(bool set)
        {
            *word_ = set ? *word_ | (std::uint64_t(1) << shift_) : *word_ & ~(std::uint64_t(1) << shift_);
            return *this;
        }

    private:
        friend class PixelMarks;
        Bit(std::uint64_t* word, unsigned shift) : word_(word), shift_(shift) {}
        std::uint64_t* word_;
        unsigned shift_;
    };

    // `pixels` marks, all clear.
    void assign(std::size_t pixels)
    {
        words_.assign((pixels + 63) / 64, 0);
        size_ = pixels;
    }
    std::size_t size() const { return size_; }
    bool operator[](std::size_t p) const { return (words_[p / 64] >> (p % 64)) & 1u; }
    Bit operator[](std::size_t p) { return Bit(&words_[p / 64], unsigned(p % 64)); }
    bool none() const { return std::all_of(words_.begin(), words_.end(), [](std::uint64_t w) { return w == 0; }); }

private:
    std::vector<std::uint64_t> words_;
    std::size_t size_ = 0;
};

// The pixels of one region in flood-fill order (into `out`). `visited` has a
// mark per pixel, all clear, and is left so; `stack` is scratch.
void fill_order(const RegionLabels& regions, std::uint32_t region, std::uint32_t width,
                PixelMarks& visited, std::vector<std::uint32_t>& stack,
                std::vector<std::uint32_t>& out);

FlatRegions find_flat_regions(std::span<const std::uint16_t> colour_index, std::uint32_t width,
                              std::uint32_t height);

// One iteration of small-region merging: each region below min_size, smallest
// first (ties by id), takes the colour that most of its outside 4-neighbours
// carry, the last to appear of equal counts; the colours seen are the current
// ones, so a region merged earlier in the iteration counts with its new colour.
// `regions` are the labels of `map` at the start. Returns false when no region
// was small (the map is then unchanged and `regions` still describe it).
// `threads` only takes the pages of its scratch buffer in faster. With
// `thin_colours` (a byte per colour index), regions of a colour marked there
// are small below `thin_min_size` instead, and take the colour of their
// neighbours of such colours, when they have any. With `compact_thickness`, a
// region of at least `thin_min_size` whose thickness (twice its area over its
// outline) is above it stays as it is. `stopped`, when given, is asked before
// the small regions are sorted and before every few hundred of them (a noisy
// picture has millions); once it says yes the iteration ends there, with the
// map part merged, for a caller that drops it.
// This and the merges below walk each region they judge with a mark per pixel
// of scratch, all clear, which they leave so: `visited_pixels`, when given, is
// that buffer, kept from pass to pass so that only the first takes fresh
// pages; without it each call takes its own. They take `stopped` as this one
// does: asked before every few hundred regions they judge, and a yes ends the
// call there (returning that the map changed).
// With `marks`, a small mark of artwork stays too (see SmallMarks).
struct SmallMarks;
bool merge_small_regions(std::span<std::uint16_t> map, std::uint32_t width, std::uint32_t min_size,
                         const RegionLabels& regions, std::uint64_t threads = 1,
                         std::span<const std::uint8_t> thin_colours = {}, std::uint32_t thin_min_size = 0,
                         double compact_thickness = 0.0, const std::function<bool()>& stopped = {},
                         PixelMarks* visited_pixels = nullptr, const SmallMarks* marks = nullptr);

// A blurred picture's thin stroke can come out in pieces of two shades of its
// ink, each smaller than the smallest region, which the merge of small regions
// would give one by one to the pale rim around them. A small region that
// touches only colours near its own (its ink's other shades) and lighter ones
// far from it (the rim) is a piece of a stroke; touching pieces, and the
// regions of their ink that they touch, are one stroke. Its pieces take the
// colour of its largest region that stays; with none, whichever of their
// colours shows their pixels (`rgb`, 3 bytes a pixel) best, when in that
// colour they are at least the smallest size together (`thin_min_size` for
// colours marked in `thin_colours`, else `min_size`). Returns whether the map
// changed.
bool join_stroke_pieces(std::span<std::uint16_t> map, std::uint32_t width, const RegionLabels& regions,
                        std::span<const std::uint8_t> rgb, std::span<const std::array<double, 3>> palette_rgb,
                        std::uint32_t min_size, std::span<const std::uint8_t> thin_colours = {},
                        std::uint32_t thin_min_size = 0);

// Whether each of the eight map values from row[0] equals the one to its
// right and the one below it (`width` on): none of them ends a run either
// way, so a walk looking for where runs end may step past all eight. The
// caller makes sure the eight, the one after them and the row below lie in
// the map.
inline bool eight_go_on_right_and_below(const std::uint16_t* row, std::size_t width)
{
#if defined(__SSE2__)
    const auto at8 = [](const std::uint16_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
    const __m128i own = at8(row);
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi16(own, at8(row + 1)), _mm_cmpeq_epi16(own, at8(row + width)));
    return _mm_movemask_epi8(same) == 0xFFFF;
#else
    for (std::size_t k = 0; k < 8; ++k)
        if (row[k] != row[k + 1] || row[k] != row[k + width])
            return false;
    return true;
#endif
}

// A blurred hairline's core (its darkest shade, a pixel thin) runs along a
// row or a column amid its paler rim; where noise left a stretch of it as
// pale as the rim, that stretch took the rim's shade, and the core fell into
// dashes, each too short to stay. A gap of up to kCoreGapMost pixels of one
// paler shade of a line colour's ink (`thin_colours`), with that shade both
// sides of it, between two runs of the core a pixel thin for kCoreRunLeast
// pixels each, takes the core's colour. Returns whether the map changed.
inline constexpr std::size_t kCoreGapMost = 3;
inline constexpr std::size_t kCoreRunLeast = 3;
bool join_core_runs(std::span<std::uint16_t> map, std::uint32_t width,
                    std::span<const std::array<double, 3>> palette_rgb, std::span<const std::uint8_t> thin_colours);

// Ink and ground this far apart at least (RGB distance squared) for a mark
// of the one on the other.
inline constexpr double kMarkContrastSq = 120.0 * 120.0;
// Less where the palette is artwork's (no more colours than the window lets
// a user ask for): small text in a pale ink (grey of luma 190 on white) is no
// farther from its ground, and its dots and stops went as specks. A
// photograph's small regions are grain, however far their shades lie from
// the one beside them: its many shades keep the full contrast.
inline constexpr double kPaleMarkContrastSq = 100.0 * 100.0;
inline constexpr std::size_t kArtworkPaletteColours = 128;
inline double mark_contrast_sq(std::size_t palette_colours)
{
    return palette_colours > kArtworkPaletteColours ? kMarkContrastSq : kPaleMarkContrastSq;
}
// On a flat block darker than a pale page the words' ink stands apart by
// less: no darker ink's halo lies there, and a JPEG'd block's grain stays far
// nearer the block (dark green words on a mid green block, 78 apart, went
// into it stroke by stroke). On the page a shade that close is a halo or a
// pale rim, and a photograph keeps the full contrast.
inline constexpr double kBlockMarkContrastSq = 50.0 * 50.0;
// A light face's mark judged by its own darkest pixel, beyond the face's
// farthest colour from the ground, stands apart by less: scaled down, a thin
// face's strokes and dots never reach its ink, and a tinted page's dots lay
// 70 to 95 from the ground, where the JPEG's grain lies within 20. A face at
// its thinnest on a mid tint draws its strokes in a blend under 60 from the
// ground, and its dots as pale went into it one by one.
inline constexpr double kLightFaceMarkContrastSq = 50.0 * 50.0;
// Whether `colour` is a light face's farthest colour from `ground`: the
// palette's, or, where a second ink elsewhere on the page (a heading's,
// darker) is farther and may take the face's strokes for its light shade,
// the farthest of the map within kLightFaceInkReach px of `pixels` (`width`
// wide), with a stroke of the colour there (kLightFaceStrokePixels of its
// pixels, each beside another at a side). A darker ink's pale rim lies within
// a pixel or two of that ink, and grain's specks are no strokes.
inline constexpr std::uint32_t kLightFaceInkReach = 4;
inline constexpr std::size_t kLightFaceStrokePixels = 3;
bool is_face_farthest_colour(std::span<const std::uint16_t> map, std::uint32_t width,
                             std::span<const std::uint32_t> pixels, std::span<const std::array<double, 3>> palette_rgb,
                             std::uint16_t ground, std::uint16_t colour);
inline constexpr double kBlockMarkGroundLuma = 200.0;
// Rec. 601 luma of an RGB colour.
inline double luma_of(const std::array<double, 3>& c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; }
inline bool marks_apart_on_block(const std::array<double, 3>& block, double contrast_sq, std::size_t palette_colours)
{
    return palette_colours <= kArtworkPaletteColours && contrast_sq >= kBlockMarkContrastSq &&
           luma_of(block) < kBlockMarkGroundLuma;
}

// How far (RGB) a light face's stroke colour may lie off the blend from the
// ground to a dark pixel of a mark for that pixel to be taken as the face's
// own ink: as far as the trace lets a small mark's colour lie off the blend
// to an ink it takes.
inline constexpr double kDotInkOffBlend = 14.0;

// How much of a pixel an ink covers over its ground: 0 at the ground's
// colour, 1 at the ink's, measured along the line between them.
class InkCover {
public:
    InkCover(const std::array<double, 3>& ground, const std::array<double, 3>& ink)
        : ground_(ground), span_{ink[0] - ground[0], ink[1] - ground[1], ink[2] - ground[2]},
          contrast_sq_(span_[0] * span_[0] + span_[1] * span_[1] + span_[2] * span_[2])
    {
    }
    // Whether the ink marks apart from its ground in a palette of that many colours.
    bool marks_apart(std::size_t palette_colours) const
    {
        return contrast_sq_ >= mark_contrast_sq(palette_colours);
    }
    double contrast_sq() const { return contrast_sq_; }
    // A see-through pixel (written as `clear`) shows the ground, whatever
    // its stored colour.
    InkCover& with_clear(const std::optional<RgbColour>& clear)
    {
        clear_ = clear;
        return *this;
    }
    double of(const std::array<double, 3>& rgb) const
    {
        double along = 0.0;
        for (std::size_t k = 0; k < 3; ++k)
            along += (rgb[k] - ground_[k]) * span_[k];
        return contrast_sq_ > 0.0 ? along / contrast_sq_ : 0.0;
    }
    double operator()(const std::uint8_t* rgb) const
    {
        if (clear_ && rgb[0] == clear_->red && rgb[1] == clear_->green && rgb[2] == clear_->blue)
            return 0.0;
        return of({double(rgb[0]), double(rgb[1]), double(rgb[2])});
    }
    // How far `rgb` lies from the blend of the ground and the ink at its
    // cover (clamped to the two), as an RGB distance squared.
    double off_blend_sq(const std::array<double, 3>& rgb) const
    {
        const double t = std::clamp(of(rgb), 0.0, 1.0);
        double off = 0.0;
        for (std::size_t k = 0; k < 3; ++k) {
            const double d = rgb[k] - (ground_[k] + t * span_[k]);
            off += d * d;
        }
        return off;
    }

private:
    std::array<double, 3> ground_, span_;
    double contrast_sq_;
    std::optional<RgbColour> clear_;
};

// The ink nearest to which the palette colour `shade` is a blend with
// `ground`, within kShadeOffBlend of the blend, the share of the way to the
// ink judged by `within` (and the ink by `ink_ok`). None when there is none.
inline constexpr double kShadeOffBlend = 20.0; // RGB
template <typename Within, typename InkOk>
std::optional<std::uint16_t> blend_ink(std::span<const std::array<double, 3>> palette_rgb, std::uint16_t ground,
                                       std::uint16_t shade, Within within, InkOk ink_ok)
{
    if (ground >= palette_rgb.size() || shade >= palette_rgb.size())
        return std::nullopt;
    const auto& g = palette_rgb[ground];
    const auto& c = palette_rgb[shade];
    std::optional<std::uint16_t> out;
    double best = kShadeOffBlend * kShadeOffBlend;
    for (std::size_t k = 0; k < palette_rgb.size(); ++k) {
        if (k == ground || k == shade)
            continue;
        const InkCover toward(g, palette_rgb[k]);
        if (!within(toward.of(c)) || !ink_ok(toward))
            continue;
        if (const double off = toward.off_blend_sq(c); off <= best) {
            best = off;
            out = std::uint16_t(k);
        }
    }
    return out;
}

// The ink of which the palette colour `shade` is a light blend with `ground`
// (a quarter to four fifths of the way to it), the nearest such when several
// are: small text of a light font is drawn mostly in such shades. None when
// `shade` is no such blend.
inline std::optional<std::uint16_t> shade_ink(std::span<const std::array<double, 3>> palette_rgb, std::uint16_t ground,
                                              std::uint16_t shade)
{
    constexpr double kLeast = 0.25, kMost = 0.8;
    return blend_ink(
        palette_rgb, ground, shade, [](double t) { return t >= kLeast && t <= kMost; },
        [](const InkCover&) { return true; });
}

// shade_ink's answers on one palette, each found once: a photo's palette is
// long, and the small regions of its grain ask of the same pairs of shades
// again and again.
class ShadeInks {
public:
    std::optional<std::uint16_t> of(std::span<const std::array<double, 3>> palette_rgb, std::uint16_t ground,
                                    std::uint16_t shade)
    {
        const std::uint32_t key = std::uint32_t(ground) << 16 | shade;
        const auto [at, fresh] = known_.try_emplace(key, -1);
        if (fresh) {
            if (const auto ink = shade_ink(palette_rgb, ground, shade))
                at->second = *ink;
        }
        return at->second < 0 ? std::nullopt : std::optional<std::uint16_t>(std::uint16_t(at->second));
    }

private:
    std::unordered_map<std::uint32_t, std::int32_t> known_;
};

// The ink of which the palette colour `shade` is a hairline face's blend with
// `ground` (a twelfth to a quarter of the way to it), the nearest such: paler
// than shade_ink's, too pale for a letter's shade, but a mark that the picture
// shows darker than that shade (a colon's dot a third of the way) is judged by
// that ink. None when `shade` is no such blend, or the ink does not mark apart
// from the ground.
inline std::optional<std::uint16_t> hairline_shade_ink(std::span<const std::array<double, 3>> palette_rgb,
                                                       std::uint16_t ground, std::uint16_t shade)
{
    constexpr double kLeast = 0.08, kMost = 0.25;
    const std::size_t colours = palette_rgb.size();
    return blend_ink(
        palette_rgb, ground, shade, [](double t) { return t >= kLeast && t < kMost; },
        [colours](const InkCover& toward) { return toward.marks_apart(colours); });
}

// How much of a light face's ink a hairline face's strokes hold: a fifth of
// the way to the ink or less, where a light face's are half-way or so.
inline constexpr double kHairline = 1.0 / 3.0;

// Whether a pixel within three of any of `pixels` (of `rgb`, `width` x
// `height`) covers more than 1.3 times `cover`'s ink: a darker ink
// beside a mark in a pale shade, whose rim that shade then is (a blurred dark
// letter's), not a pale ink's letter of its own.
inline bool beside_darker_ink(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                              std::span<const std::uint32_t> pixels, const InkCover& cover)
{
    constexpr std::uint32_t kReach = 3;
    constexpr double kMost = 1.3;
    for (const std::uint32_t q : pixels) {
        const std::uint32_t qx = q % width, qy = q / width;
        for (std::uint32_t y = qy >= kReach ? qy - kReach : 0; y <= std::min(height - 1, qy + kReach); ++y)
            for (std::uint32_t x = qx >= kReach ? qx - kReach : 0; x <= std::min(width - 1, qx + kReach); ++x)
                if (cover(rgb.data() + 3 * (std::size_t(y) * width + x)) > kMost)
                    return true;
    }
    return false;
}

// Whether pixel `q` of `rgb` (3 bytes a pixel, `width` x `height`) is a dot
// of an extra-light face's umlaut over its letter, judged by the cover of
// `ink` (any ink of the face) over `ground` against the letter's darkest
// stroke: each of the pair at 12 px is one pixel a third to four fifths of
// what that stroke holds, with its halo under a pixel of the stroke's ink,
// too little for is_anti_aliased_dot. It is the darkest pixel around, on the
// line from the ground to the ink, a clean row at most two rows down parts it
// from the letter, nothing lies above it, and beside it is the ground but for
// the pair's other dot, two or three columns off on its row and as faint.
// Grain on open ground has no letter under it, a stray channel lies off the
// line, and a lone faint speck over a letter may be a stroke's debris. A dot
// alone is the dot of an i or a j, a third of its stem's ink or more, where
// that short stem stands straight under it past a clean row, one or two
// columns wide and steady down four rows. Where the letter is not of `ink`
// (under half of it, or off its line), the dot is judged by the ink the
// letter shows instead.
inline constexpr double kFaintDotCore = 0.35, kFaintDotMost = 0.8, kFaintDotInk = 0.6;
bool is_faint_dot_over_letter(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                              std::uint32_t q, const std::array<double, 3>& ground, const std::array<double, 3>& ink,
                              const std::optional<RgbColour>& clear);

// The cover of the darkest pixel of an anti-aliased dot, at least.
inline constexpr double kDotCore = 0.7;

// Whether `pixels` (a few, one pixel or a small region) of `rgb` (3 bytes a
// pixel, `width` x `height`) make an anti-aliased dot of `cover`'s ink, as the
// dot of an i or a colon's is at 12 px: with the halo of lighter pixels
// around them they hold as much ink as a pixel and a fifth (a serif's small
// dot is one pixel most of the way to the ink in a faint halo), and the
// ground two pixels out is clean for the most part. A lone dark pixel on a clean ground
// is a speck, and so is a dark pixel of noise, whose ground is not clean.
// `scratch` is left holding the halo and the ring beyond it.
inline bool is_anti_aliased_dot(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                                std::span<const std::uint32_t> pixels, const InkCover& cover,
                                std::vector<std::uint32_t>& scratch)
{
    constexpr double kDotInk = 1.2, kClean = 0.15;
    const auto cover_at = [&](std::uint32_t m) { return cover(rgb.data() + 3 * std::size_t(m)); };
    if (pixels.size() == 1) {
        // One pixel, the usual case, and the one a noisy picture asks about
        // millions of times: the ring first, which noise fails.
        const std::uint32_t q = pixels.front(), qx = q % width, qy = q / width;
        std::size_t ring = 0, dirty = 0;
        double ink = std::min(cover_at(q), 1.0);
        for (std::uint32_t y = qy >= 2 ? qy - 2 : 0; y <= std::min(height - 1, qy + 2); ++y)
            for (std::uint32_t x = qx >= 2 ? qx - 2 : 0; x <= std::min(width - 1, qx + 2); ++x) {
                const std::uint32_t m = y * width + x;
                const bool halo = (x + 1 >= qx && x <= qx + 1) && (y + 1 >= qy && y <= qy + 1);
                if (m == q)
                    continue;
                const double c = cover_at(m);
                if (halo) {
                    ink += std::clamp(c, 0.0, 1.0);
                } else {
                    ++ring;
                    dirty += c > kClean;
                }
            }
        return ink >= kDotInk && 2 * dirty <= ring;
    }
    double ink = 0.0;
    for (const std::uint32_t q : pixels)
        ink += std::min(cover_at(q), 1.0);
    // The halo (one step out) first, then the ring beyond it.
    scratch.clear();
    const auto add_ring = [&](std::uint32_t step) {
        for (const std::uint32_t q : pixels) {
            const std::uint32_t qx = q % width, qy = q / width;
            for (std::uint32_t y = qy >= step ? qy - step : 0; y <= std::min(height - 1, qy + step); ++y)
                for (std::uint32_t x = qx >= step ? qx - step : 0; x <= std::min(width - 1, qx + step); ++x) {
                    const std::uint32_t m = y * width + x;
                    if (std::find(pixels.begin(), pixels.end(), m) == pixels.end() &&
                        std::find(scratch.begin(), scratch.end(), m) == scratch.end())
                        scratch.push_back(m);
                }
        }
    };
    add_ring(1);
    const std::size_t halo = scratch.size();
    for (std::size_t k = 0; k < halo; ++k)
        ink += std::clamp(cover_at(scratch[k]), 0.0, 1.0);
    if (ink < kDotInk)
        return false;
    add_ring(2);
    const std::size_t ring = scratch.size() - halo;
    std::size_t clean = 0;
    for (std::size_t k = halo; k < scratch.size(); ++k)
        clean += cover_at(scratch[k]) <= kClean;
    return 2 * clean >= ring;
}

// The dot of an i or a j in a light font at 12 px is one pixel holding less
// ink than a pixel, often less than half, with hardly a halo: by itself it
// is the speck that is_anti_aliased_dot refuses. Over the stem of its letter
// it is that letter's dot: a stroke of the ink, half-way or more in its
// column or the next for four rows, starting two or three rows below after a
// lighter gap (below the lighter half of a dot across two rows), with no more
// than a faint halo above the dot, no ink beside it but its own, and the
// stem one or two pixels wide (the next letter may stand two columns off,
// past a lighter gap). A stem across two columns counts the
// ink of both, and so does a dot across two columns, asked about at its
// darker half.
inline constexpr double kStemDotCore = 0.33;
inline constexpr double kStemDotInk = 0.45;

inline constexpr double kCrispDot = 0.9, kCrispDotRing = 0.1;

inline bool is_dot_over_stem(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                             std::uint32_t q, const InkCover& cover, bool artwork)
{
    // A dot spread over two rows leaves a faint halo above it, or its
    // lighter half straight above it with the ground clean beyond; a stroke
    // running on upward is more than that.
    constexpr double kHalf = 0.5, kHaloAbove = 0.25;
    constexpr std::uint32_t kStemRows = 4;
    const std::uint32_t qx = q % width, qy = q / width;
    if (qx < 2 || qy < 1 || qx + 3 > width || qy + 3 + kStemRows > height)
        return false;
    const auto cover_at = [&](std::uint32_t x, std::uint32_t y) { return cover(rgb.data() + 3 * (std::size_t(y) * width + x)); };
    const double dot = cover_at(qx, qy);
    // A dark ink's hairline face at 12 px draws an i's dot a little under a
    // third of the way and its stem a seventh, under any dot or stem limit;
    // grain never has what that stem has: one column of one shade, thin and
    // steady for most of a letter's height, starting two or three rows
    // under the dot past a clean row (a stroke's darker joint over the rest
    // of its stem, the crossbar of a 4, has none). Only artwork's palette
    // asks.
    constexpr std::uint32_t kSteadyRows = kStemRows + 1;
    constexpr double kSteadyStem = 0.1, kSteadyMost = 0.3, kSteadySpread = 0.05, kSteadyDotCore = 0.25;
    const auto steady_stem = [&] {
        if (qy + 3 + kSteadyRows > height || cover_at(qx, qy + 1) > kSteadyStem / 2)
            return false;
        for (const std::uint32_t gap : {2u, 3u}) {
            double least = 1.0, most = 0.0;
            for (std::uint32_t y = qy + gap; y < qy + gap + kSteadyRows; ++y) {
                const double c = cover_at(qx, y);
                const double beside = std::max(cover_at(qx - 1, y), cover_at(qx + 1, y));
                if (beside > kHaloAbove * c || cover_at(qx - 2, y) > kSteadyStem || cover_at(qx + 2, y) > kSteadyStem) {
                    most = 1.0;
                    break;
                }
                least = std::min(least, c);
                most = std::max(most, c);
            }
            if (least >= kSteadyStem && most <= kSteadyMost && most - least <= kSteadySpread &&
                (gap == 2 || cover_at(qx, qy + 2) < least))
                return true;
        }
        return false;
    };
    const bool steady = artwork && dot >= kSteadyDotCore && dot < kStemDotCore && steady_stem();
    if (dot < kStemDotCore && !steady)
        return false;
    // A dot that falls across two columns covers the pixel beside its
    // darkest as much or a little less, and the ground past that is clean.
    std::uint32_t halves = 0;
    for (const std::uint32_t x : {qx - 1, qx + 1}) {
        const double c = cover_at(x, qy);
        if (c < std::min(dot, kHalf))
            continue;
        if (c > dot || cover_at(x < qx ? x - 1 : x + 1, qy) > kHaloAbove || ++halves > 1)
            return false;
    }
    const auto upper_half = [&] {
        if (qy < 2 || cover_at(qx, qy - 1) > dot)
            return false;
        for (std::uint32_t x = qx - 1; x <= qx + 1; ++x)
            if (cover_at(x, qy - 2) > kHaloAbove)
                return false;
        return true;
    };
    double ink = 0.0;
    for (std::uint32_t y = qy - 1; y <= qy + 1; ++y)
        for (std::uint32_t x = qx - 1; x <= qx + 1; ++x) {
            const double c = cover_at(x, y);
            if (y < qy && c > kHaloAbove && (x != qx || !upper_half()))
                return false;
            ink += std::clamp(c, 0.0, 1.0);
        }
    // A hairline face's dot may be one pixel with no halo: it holds less.
    const bool dot_ink = ink >= kStemDotInk;
    // A dot spread over two rows with its lighter half below it is as far
    // from the stem as that half is: a row more.
    const double below = cover_at(qx, qy + 1);
    const bool lower_half = below >= kHaloAbove && below <= dot;
    // So is a stem whose top, three rows below a clean gap, is its paler
    // tip: a light font's stem starts under half-way to its ink.
    const double tip = cover_at(qx, qy + 3);
    const auto paler_tip = [&](double least) {
        return below < kHaloAbove && cover_at(qx, qy + 2) < kHaloAbove &&
               tip + std::clamp(std::max(cover_at(qx - 1, qy + 3), cover_at(qx + 1, qy + 3)), 0.0, tip) >= least;
    };
    // A light font's strokes stop about half-way to its ink, some a little
    // short of it and some past it by where they fall on the pixel grid: a
    // stem counts when it reaches about the share the darkest stroke beside
    // it reaches (within a tenth), if no letter there is a regular font's,
    // darker by far; a regular font's stem must reach half-way. The floor
    // keeps grain under a speck from passing for a stem: a light
    // font's strokes reach it.
    constexpr double kLightStroke = 0.45, kLightFont = 0.6, kStrokeSpread = 0.9;
    constexpr std::uint32_t kTextReach = 8;
    // A stroke's share is what it holds down two rows: a neighbour's dot,
    // or one dark pixel a JPEG leaves at a stroke's joint, is no stroke, and
    // judged as one it raised the bar over a thin stem's ink.
    // The floor holds the stem to a fixed share of the dot's ink, but a
    // JPEG'd light face's dot comes out darker than its strokes: its stem,
    // as faint as the next letter's, fell short of the floor and the dot
    // went. Where the face's other thin stems (off the stem's columns, with
    // less than half their ink two columns out on either side, down the
    // letters' bodies) hold a hairline's share or more, the stem is judged
    // against them instead; a block of that shade is no stem and leaves the
    // floor as it was.
    constexpr std::uint32_t kBodyRows = 2 * kStemRows;
    double strokes = 0.0, others = 0.0;
    for (std::uint32_t y = qy + 2; y + 1 < std::min(height, qy + 4 + kBodyRows); ++y)
        for (std::uint32_t x = qx >= kTextReach ? qx - kTextReach : 0; x <= std::min(width - 1, qx + kTextReach); ++x) {
            const double held = std::min(cover_at(x, y), cover_at(x, y + 1));
            if (y + 1 < qy + 4 + kStemRows)
                strokes = std::max(strokes, held);
            if ((x + 1 < qx || x > qx + 1) && x >= 2 && x + 2 < width &&
                2 * std::max(cover_at(x - 2, y), cover_at(x + 2, y)) < held)
                others = std::max(others, held);
        }
    const double stem_bar = strokes < kLightFont ? std::clamp(kStrokeSpread * strokes, kLightStroke, kHalf) : kHalf;
    const double others_bar = strokes < kLightFont && others >= kHairline ? kStrokeSpread * others : stem_bar;
    // A crisp dot of a pixel or more of ink on clean ground may stand three
    // clean rows over its stem, as a larger thin face's does: a blurred or
    // grainy speck has a halo, and a crisp one has no stem under it.
    const auto crisp_dot = [&] {
        if (dot < kCrispDot)
            return false;
        for (std::uint32_t y = qy - 1; y <= qy + 3; ++y)
            for (std::uint32_t x = qx - 1; x <= qx + 1; ++x)
                if ((x != qx || y != qy) && cover_at(x, y) > kCrispDotRing)
                    return false;
        return true;
    };
    // The gap between an i's dot and its stem holds less than three
    // quarters of the stem's faintest row, blurred as it may be.
    constexpr double kLighterGap = 0.75;
    enum class Gap { any, lighter, lighter_over_stem };
    const auto stem_below = [&](double stem_ink, double tip_least, double most, Gap lighter_gap) {
        for (const std::uint32_t gap : {2u, 3u, 4u}) {
            if (gap == 4 && ((!lower_half && !paler_tip(tip_least) && !crisp_dot()) || qy + gap + kStemRows > height))
                continue;
            bool stem = below < kHalf && (gap == 2 || cover_at(qx, qy + 2) < kHalf) &&
                        (gap < 4 || cover_at(qx, qy + 3) < kHalf);
            // A stem, not the top of a bowl or a fill: in each row its ink
            // (the pixels half-way or more on either side of its darkest) lies
            // within the dot's column and the next on either side.
            // A slanted letter's stem leans away from its dot as it runs down:
            // each row looks for it about the column the row above found it in,
            // a column from the dot's at most.
            std::uint32_t sx = qx, top = qx;
            double least_core = 1.0;
            for (std::uint32_t y = qy + gap; stem && y < qy + gap + kStemRows; ++y) {
                std::uint32_t darkest = sx;
                for (const std::uint32_t x : {sx - 1, sx + 1})
                    if (cover_at(x, y) > cover_at(darkest, y))
                        darkest = x;
                // A stem that falls across two columns under the dot covers
                // each by less than a half: its ink in the row is that of both.
                const double core = cover_at(darkest, y);
                least_core = std::min(least_core, core);
                if (y == qy + gap)
                    top = darkest;
                const double beside =
                    darkest == sx ? std::max(cover_at(sx - 1, y), cover_at(sx + 1, y)) : cover_at(sx, y);
                // Under a slanted letter's dot the stem stands a column aside,
                // and past a lighter column the ink on the other side is the
                // next letter's.
                const bool gap = darkest != sx && cover_at(sx, y) < kHalf;
                const double across = core + std::clamp(beside, 0.0, core);
                stem = across >= stem_ink && across <= most &&
                       (darkest == sx - 1 || cover_at(sx - 1, y) < kHalf || cover_at(sx - 2, y) < kHalf || gap) &&
                       (darkest == sx + 1 || cover_at(sx + 1, y) < kHalf || cover_at(sx + 2, y) < kHalf || gap) &&
                       (darkest != sx - 1 || cover_at(sx - 2, y) < kHalf) &&
                       (darkest != sx + 1 || cover_at(sx + 2, y) < kHalf);
                if (darkest + 1 >= qx && darkest <= qx + 1 && darkest >= 2 && darkest + 3 <= width)
                    sx = darkest;
            }
            // A stroke running on down from a darker top (the apex of a
            // blurred 4, the top of a faint l) has no lighter gap in the
            // dot's column: its top kept as a dot gave the letter a darker
            // shade than the picture shows. A stem judged by fainter strokes
            // than a light face's needs the gap over its own top as well (an
            // N's stem runs on up beside its diagonal's top). A hairline's
            // stem is judged by its steadiness instead.
            double lightest_gap = 1.0;
            for (std::uint32_t y = qy + 1; y < qy + gap; ++y)
                lightest_gap = std::min(lightest_gap, lighter_gap == Gap::lighter_over_stem
                                                          ? std::max(cover_at(qx, y), cover_at(top, y))
                                                          : cover_at(qx, y));
            if (stem && (lighter_gap == Gap::any || lightest_gap < kLighterGap * least_core))
                return true;
        }
        return false;
    };
    if (dot_ink && (stem_below(stem_bar, kHaloAbove, 2.0, Gap::lighter) ||
                    (others_bar < stem_bar && stem_below(others_bar, kHaloAbove, 2.0, Gap::lighter_over_stem))))
        return true;
    // A hairline face's stem holds a third of a light face's ink, a column
    // or two of a fifth of the way, under a dot that stands out darker and
    // a paler tip, the dot itself often one pixel with no halo: judged as a
    // light face's, it went as a speck ("i j" read without their dots). A
    // column darker than three tenths of the way is a pale ink's stem, not
    // a hairline's. A photograph's grain makes such faint columns under a
    // darker speck: only artwork's palette asks.
    constexpr double kHairlineStem = 0.3;
    return artwork && (steady || stem_below(kHairline * kLightStroke, kHairline * kHaloAbove, kHairlineStem, Gap::any));
}

// The dots of a colon in a light font at 12 px are each a pixel or two of
// faint ink with hardly a halo, as a speck is. A colon is two of them, one
// above the other a few rows apart in the same column or the next, with
// clean ground between them, above and below them, and on either side of
// the gap (the letters beside a colon come up to its dots, not between
// them): a speck of grain has no such twin of its ink, a scan's or a photo's
// ground is not clean, and the top and bottom of a letter's bowl have its
// sides between them. `q` is the darkest pixel of its dot.
inline constexpr double kColonDotCore = 0.35;
inline constexpr double kColonDotInk = 0.5;
inline constexpr double kColonDotHalo = 2.0; // the ink around the darkest pixel, at most, as a share of its own
// A light face's full stop is as pale as its stems, often a little under
// half-way: the letter before it and the clean ground around it tell it from
// a speck, as its twin does a colon's dot, so it needs no more ink than that
// dot's core.
inline constexpr double kMarkStopCore = kColonDotCore;
inline constexpr double kHairlineStopCore = 0.3, kDarkHairlineStopCore = 0.25;
// Across a hairline letter's strokes where they meet, at most.
inline constexpr double kJoinedHairlineStroke = 0.28;

// The darkest pixel of a faint dot of `ink` or more, with its halo, not a
// piece of a stroke: (`x`, `y`) is at least one pixel inside the image.
inline bool is_faint_dot_core(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t x, std::uint32_t y,
                              const InkCover& cover, double ink = kColonDotInk, double core = kColonDotCore)
{
    const auto cover_at = [&](std::uint32_t xx, std::uint32_t yy) {
        return cover(rgb.data() + 3 * (std::size_t(yy) * width + xx));
    };
    const double c = cover_at(x, y);
    if (c < core)
        return false;
    double halo = 0.0;
    for (std::uint32_t yy = y - 1; yy <= y + 1; ++yy)
        for (std::uint32_t xx = x - 1; xx <= x + 1; ++xx) {
            const double n = cover_at(xx, yy);
            if (n > c)
                return false;
            if (xx != x || yy != y)
                halo += std::clamp(n, 0.0, 1.0);
        }
    return c + halo >= ink && halo <= kColonDotHalo * c;
}

// Whether the ink at (`x`, `y`), beside the columns `left` to `right` of a
// colon's dots, is a piece of a letter that reaches above the upper dot's
// row `top` and down to the lower dot's `head` or below: its pieces (more
// than a trace of ink, joined at sides or corners) are followed on that side
// of the dots only, within a few columns and a few rows past the dots.
// A letter of x-height (the "m" of "mm;") starts in the upper dot's row: it
// counts too when, from the upper dot's row to the lower's, the column between
// it and the dots is clean and so are two columns past the dots on their other
// side, where a bowl whose top and bottom are the "dots" has its other side.
// With `rising` it is enough that the piece reaches the upper dot's row.
inline bool runs_past_dots(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                           std::uint32_t x, std::uint32_t y,
                           std::uint32_t top, std::uint32_t head, std::uint32_t left, std::uint32_t right,
                           const InkCover& cover, bool rising = false)
{
    constexpr double kClean = 0.15;
    constexpr std::uint32_t kColumns = 8, kRowsAbove = 4, kRowsBelow = 2, kRows = 16;
    const bool on_left = x < left;
    const std::uint32_t near = on_left ? left - 1 : right + 1;
    const std::uint32_t x0 = on_left ? (near + 1 >= kColumns ? near + 1 - kColumns : 0) : near;
    const std::uint32_t x1 = on_left ? near : std::min(width - 1, near + kColumns - 1);
    const std::uint32_t y0 = top >= kRowsAbove ? top - kRowsAbove : 0;
    const std::uint32_t y1 = std::min({height - 1, head + kRowsBelow, y0 + kRows - 1});
    const auto cover_at = [&](std::uint32_t xx, std::uint32_t yy) {
        return cover(rgb.data() + 3 * (std::size_t(yy) * width + xx));
    };
    std::array<bool, kColumns * kRows> seen{};
    std::array<std::pair<std::uint32_t, std::uint32_t>, kColumns * kRows> stack;
    std::size_t depth = 0;
    std::uint32_t highest = y, lowest = y;
    const auto apart = [&] {
        for (std::uint32_t yy = top; yy <= head; ++yy)
            for (std::uint32_t k = 0; k <= 2; ++k) { // the column between, then two past the dots on their other side
                const std::uint32_t cx = on_left ? (k == 0 ? left : right + k) : (k == 0 ? right : left - k);
                if (cx < width && cover_at(cx, yy) > kClean) // past the image's left edge cx wraps beyond its width
                    return false;
            }
        return true;
    };
    seen[(y - y0) * kColumns + (x - x0)] = true;
    stack[depth++] = {x, y};
    while (depth > 0) {
        const auto [px, py] = stack[--depth];
        highest = std::min(highest, py);
        lowest = std::max(lowest, py);
        if (highest <= top && (rising || (lowest >= head && (highest < top || apart()))))
            return true;
        for (std::uint32_t ny = py > y0 ? py - 1 : py; ny <= std::min(py + 1, y1); ++ny)
            for (std::uint32_t nx = px > x0 ? px - 1 : px; nx <= std::min(px + 1, x1); ++nx) {
                bool& mark = seen[(ny - y0) * kColumns + (nx - x0)];
                if (mark || cover_at(nx, ny) <= kClean)
                    continue;
                mark = true;
                stack[depth++] = {nx, ny};
            }
    }
    return false;
}

inline bool is_colon_dot(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                         std::uint32_t q, const InkCover& cover, bool spread_pairs = false)
{
    constexpr double kClean = 0.15;
    constexpr std::uint32_t kNearest = 3, kFarthest = 7; // rows from dot to dot
    constexpr std::uint32_t kSide = 2;                   // columns beside the gap, from the dots' own
    const std::uint32_t qx = q % width, qy = q / width;
    if (qx < kSide + 1 || qx + kSide + 2 > width || qy < 2 || qy + 3 > height)
        return false;
    const auto cover_at = [&](std::uint32_t x, std::uint32_t y) {
        return cover(rgb.data() + 3 * (std::size_t(y) * width + x));
    };
    const auto dot_core = [&](std::uint32_t x, std::uint32_t y) { return is_faint_dot_core(rgb, width, x, y, cover); };
    // A dot of a light colon can be one lone pixel short of a dot's ink, with
    // no halo at all: it stands only with a twin that is a dot's core, and
    // is then the colon's other dot.
    const auto lone_pixel = [&](std::uint32_t x, std::uint32_t y) {
        const double c = cover_at(x, y);
        if (c < kColonDotCore)
            return false;
        double halo = 0.0;
        for (std::uint32_t yy = y - 1; yy <= y + 1; ++yy)
            for (std::uint32_t xx = x - 1; xx <= x + 1; ++xx)
                if (xx != x || yy != y)
                    halo += std::clamp(cover_at(xx, yy), 0.0, 1.0);
        return halo <= kClean;
    };
    // A thin or hairline face's colon at 12-14 px is two pixels a quarter to
    // a third of the way to the ink, lone or with the lighter half of a dot
    // spread over two rows: as faint as a speck of grain, it went as one
    // ("12:30" read "1230"). Its face tells it: the strokes beside it are
    // about as faint, no more than twice as dark as its darker dot, while
    // grain lies alone or beside a regular face's full ink.
    constexpr double kFaintColonCore = 0.25, kPaleFace = 2.0;
    constexpr std::uint32_t kFaceReach = 6;    // columns beside the dots the letters are looked for in
    constexpr std::size_t kFaceLeast = 4;      // pixels of the letters' strokes there, at least
    constexpr double kFaceStroke = 0.4;        // a stroke's ink, at least, as a share of the fainter dot's
    const auto faint_dot = [&](std::uint32_t x, std::uint32_t y) {
        const double c = cover_at(x, y);
        if (c < kFaintColonCore || x < 1 || y < 1 || x + 1 >= width || y + 1 >= height)
            return false;
        // The dot's other half, if it falls across two pixels, is the one
        // pixel beside it more than half as dark as it is.
        std::uint32_t halves = 0;
        for (std::uint32_t yy = y - 1; yy <= y + 1; ++yy)
            for (std::uint32_t xx = x - 1; xx <= x + 1; ++xx) {
                const double n = cover_at(xx, yy);
                if ((xx != x || yy != y) && (n > c || (n > 0.5 * c && ++halves > 1)))
                    return false;
            }
        return true;
    };
    // A pixel of ink with nothing about it but clean ground: a letter's
    // pixels have its soft edge beside them, and grain leaves such specks
    // all about. Grain also strays lighter than the ground, which no
    // anti-aliased letter does.
    constexpr double kLighter = 0.06;
    const auto speck = [&](std::uint32_t x, std::uint32_t y) {
        constexpr double kEdge = 0.05;
        for (std::uint32_t yy = y >= 1 ? y - 1 : y; yy <= std::min(height - 1, y + 1); ++yy)
            for (std::uint32_t xx = x >= 1 ? x - 1 : x; xx <= std::min(width - 1, x + 1); ++xx)
                if ((xx != x || yy != y) && cover_at(xx, yy) > kEdge)
                    return false;
        return true;
    };
    const auto of_a_face_as_pale = [&](std::uint32_t top, std::uint32_t bottom, std::uint32_t left,
                                       std::uint32_t right, double darker, double fainter) {
        std::size_t strokes = 0;
        const std::uint32_t x0 = left > kFaceReach ? left - kFaceReach : 0;
        const std::uint32_t x1 = std::min(width - 1, right + kFaceReach);
        for (std::uint32_t y = top >= 2 ? top - 2 : 0; y <= std::min(height - 1, bottom + 1); ++y)
            for (std::uint32_t x = x0; x <= x1; ++x) {
                if (x >= left && x <= right)
                    continue;
                const double c = cover_at(x, y);
                if (c > kPaleFace * darker || c < -kLighter || (c > kClean && speck(x, y)))
                    return false;
                strokes += c >= kFaceStroke * fainter;
            }
        return strokes >= kFaceLeast;
    };
    // A colon's dot spread over 2 x 2 pixels, none of them a dot's core
    // ("10:45" at 12.5 px): the darkest of them at least a faint share, with
    // a dot's ink in them and clean ground around. It stands for the other
    // dot of a colon whose dot asked about is a core, or beside a twin spread
    // as it is: blurred, an extra-light face's colon at 12 px is two such
    // dots, each a tenth of the way to the ink and a quarter of its strokes,
    // whose darkest pixels were given the strokes' colour ("disk: jig." read
    // "disk jig."). Only on artwork's palette (`spread_pairs`): a
    // photograph's grain makes such pairs.
    const auto spread_dot = [&](std::uint32_t x, std::uint32_t y) {
        constexpr double kSpreadCore = 0.2;
        const double c = cover_at(x, y);
        if (c < kSpreadCore || x < 2 || y < 2 || x + 2 >= width || y + 2 >= height)
            return false;
        double ink = 0.0;
        for (std::uint32_t yy = y - 2; yy <= y + 2; ++yy)
            for (std::uint32_t xx = x - 2; xx <= x + 2; ++xx) {
                const double n = cover_at(xx, yy);
                const bool ring = yy == y - 2 || yy == y + 2 || xx == x - 2 || xx == x + 2;
                if (ring ? n > kClean : n > c)
                    return false;
                if (!ring)
                    ink += std::clamp(n, 0.0, 1.0);
            }
        return ink >= kColonDotInk;
    };
    const bool core = dot_core(qx, qy);
    const bool faint = faint_dot(qx, qy);
    const bool lone = !core && lone_pixel(qx, qy);
    // Read only once the cheaper tests leave it to decide.
    std::optional<bool> spread_read;
    const auto spread = [&] {
        if (!spread_read)
            spread_read = spread_pairs && !core && spread_dot(qx, qy);
        return *spread_read;
    };
    if (!core && !faint && !lone && !spread())
        return false;
    // The head of a semicolon's comma whose tail runs on below it, straight
    // down or curling down to the left, about as dark as the head (a light
    // font's comma is its darkest pixel, the tail a little lighter, or
    // falling across two columns with the ink of both), ending within two
    // rows (up to four in text of 16 px): nothing darker in the head's row
    // or above it, and clean ground below the tail.
    constexpr double kTailShare = 0.8; // the tail's ink in the row below the head, at least, as a share of the head's
    constexpr std::uint32_t kLongestTail = 5; // rows from the head to the clean row below the tail
    const auto comma_head = [&](std::uint32_t x, std::uint32_t y) {
        const double c = cover_at(x, y);
        if (c < kColonDotCore || y + 4 > height)
            return false;
        for (std::uint32_t yy = y - 1; yy <= y; ++yy)
            for (std::uint32_t xx = x - 1; xx <= x + 1; ++xx)
                if (cover_at(xx, yy) > c)
                    return false;
        if (std::clamp(cover_at(x, y + 1), 0.0, 1.0) + std::clamp(cover_at(x - 1, y + 1), 0.0, 1.0) < kTailShare * c)
            return false;
        const auto clean_row = [&](std::uint32_t yy) {
            for (std::uint32_t xx = x - 1; xx <= x + 1; ++xx)
                if (cover_at(xx, yy) > kClean)
                    return false;
            return true;
        };
        for (std::uint32_t end = 3; end <= kLongestTail; ++end)
            if (y + end < height && clean_row(y + end))
                return true;
        return false;
    };
    for (const int dir : {-1, 1})
        for (std::uint32_t gap = kNearest; gap <= kFarthest; ++gap) {
            if (dir < 0 ? qy < gap + 2 : qy + gap + 3 > height)
                break;
            const std::uint32_t ty = dir < 0 ? qy - gap : qy + gap;
            const std::uint32_t top = std::min(qy, ty), bottom = std::max(qy, ty);
            for (std::uint32_t tx = qx - 1; tx <= qx + 1; ++tx) {
                // A lone pixel's twin is a dot's core; a core's may be any dot.
                const bool twin_core = dot_core(tx, ty);
                const bool comma = core && dir > 0 && !twin_core && comma_head(tx, ty);
                const std::uint32_t left = std::min(qx, tx) - 1, right = std::max(qx, tx) + 1;
                const bool pair = ((core || lone) && (twin_core || (core && (comma || spread_dot(tx, ty) ||
                                                                             lone_pixel(tx, ty))))) ||
                                  (spread() && spread_dot(tx, ty));
                if (!pair && !(faint && faint_dot(tx, ty) &&
                               of_a_face_as_pale(top, bottom, left, right,
                                                 std::max(cover_at(qx, qy), cover_at(tx, ty)),
                                                 std::min(cover_at(qx, qy), cover_at(tx, ty)))))
                    continue;
                // A semicolon's comma in the lower dot's place: its head may
                // reach a row higher, and its tail, down and to the left, two
                // rows lower, where the ground below a dot is clean.
                const std::uint32_t lx = bottom == ty ? tx : qx;
                const std::uint32_t head = cover_at(lx, bottom - 1) >= kColonDotCore ? bottom - 1 : bottom;
                bool clean = true, below = true, tail = bottom + 3 < height &&
                                                        cover_at(lx + 1, bottom + 1) <= kClean &&
                                                        cover_at(lx + 1, bottom + 2) <= kClean;
                // Over a slanted colon, whose lower dot lies a column aside,
                // the letter before it may lean over the lower dot's column,
                // its ink going on beyond (a speck of grain is alone there):
                // the ground is clean over the upper dot's own columns.
                const std::uint32_t ux = top == qy ? qx : tx;
                const auto leaning_letter = [&](std::uint32_t x) {
                    if ((x + 1 >= ux && x <= ux + 1) || x < 1)
                        return false;
                    const std::uint32_t beyond = x < ux ? x - 1 : x + 1;
                    for (std::uint32_t y = top - 3; y <= top - 1; ++y)
                        if (beyond < width && cover_at(beyond, y) > kClean)
                            return true;
                    return false;
                };
                for (std::uint32_t x = left; clean && x <= right; ++x) {
                    clean = cover_at(x, top - 2) <= kClean || leaning_letter(x);
                    below = below && cover_at(x, bottom + 2) <= kClean;
                    tail = tail && cover_at(x, bottom + 3) <= kClean;
                }
                clean = clean && (below || tail || comma);
                // Beside the gap, the ink of a letter that runs past both
                // dots (a digit of "10:45" two columns off) belongs to that
                // letter; a bowl's side lies between its top and bottom.
                // A thin letter set tight, one clean column off (the "a" of
                // "a:" whose stem a JPEG has broken), leaves ink past that
                // column on one side only, its piece rising to the upper
                // dot's row, and the columns beside the dots are clean from
                // above the upper to below the lower: a bowl whose top and
                // bottom are the "dots" has its arcs in those columns, or
                // its sides on both (past a dot's lighter half, maybe), and
                // a side lies below its top.
                const auto clean_column = [&](std::uint32_t x) {
                    for (std::uint32_t y = top - 1; y <= bottom + 1; ++y)
                        if (cover_at(x, y) > kClean)
                            return false;
                    return true;
                };
                const bool clean_beside = clean && clean_column(left) && clean_column(right);
                int letter_side = 0;
                const auto letter_one_column_off = [&](std::uint32_t x, std::uint32_t y) {
                    const int side = x < left ? -1 : 1;
                    if (!clean_beside || (letter_side != 0 && letter_side != side) ||
                        !runs_past_dots(rgb, width, height, x, y, top, head, left, right, cover, true))
                        return false;
                    // The other side clean two columns out, where a bowl's
                    // other side would stand past a dot's lighter half.
                    for (std::uint32_t k = 1; k <= 2; ++k) {
                        const std::uint32_t cx = side < 0 ? right + k : left - k;
                        if (cx >= width) // past the left edge cx wraps beyond the width
                            return false;
                        for (std::uint32_t cy = top + 1; cy < bottom; ++cy)
                            if (cover_at(cx, cy) > kClean)
                                return false;
                    }
                    letter_side = side;
                    return true;
                };
                for (std::uint32_t y = top + 2; clean && y + 1 < head; ++y)
                    for (std::uint32_t x = left - kSide + 1; clean && x <= right + kSide - 1; ++x)
                        clean = cover_at(x, y) <= kClean ||
                                ((x < left || x > right) &&
                                 (runs_past_dots(rgb, width, height, x, y, top, head, left, right, cover) ||
                                  letter_one_column_off(x, y)));
                if (clean)
                    return true;
            }
        }
    return false;
}

// A full stop in a light font at 12 px is one faint pixel with hardly a
// halo, as a speck is, at the foot of the letter before it: a stem of the
// ink, half-way or more for four rows (in one column or across two), a few
// columns to its left, ending in its row or the next, or a descender's depth
// below it ("fig.", "jig."), or the side of a round letter curving into the
// stop's row ("0.5"). In monospace text the stop stands in the middle of
// its own letter's cell, up to seven columns from the letter before it,
// which then stands on the stop's row with clean ground between them below
// that row and over the stop up to that letter's top. The ground is clean
// above the stop, below it
// and to its right: in the column past the next (a stop may fall across two
// columns), or in the next when the stop is one pixel wide and the next
// letter follows after that clean column (the 5 of "0.5"). A speck of grain
// has no clean ground, and a pixel beside a stem that goes on farther below
// is no stop. `by_hairline`, if given, tells whether only a hairline face's
// letter (see below) made it one.
inline bool is_full_stop(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height, std::uint32_t q,
                         const InkCover& cover, bool* by_hairline = nullptr, bool artwork = false)
{
    constexpr double kClean = 0.15, kStem = 0.45;
    // A light font's slanted stroke (the leg of an x or a k) steps across
    // pixels each a little under half-way: a letter is followed through its
    // lighter steps.
    constexpr double kLetterTrace = 0.3;
    // The ink of a letter's stem and of the strokes it is followed through,
    // at least (a hairline face's, below, are paler).
    double stem_ink = kStem, trace_ink = kLetterTrace;
    // Columns from the stop to the stem: a monospace stop stands in the
    // middle of its letter's cell, farther from the letter before it, up
    // to kFarthest past kNear.
    constexpr std::uint32_t kStemRows = 4, kNearest = 2, kNear = 4, kFarthest = 7;
    constexpr std::uint32_t kDescender = 4;                             // rows below the stop, at most
    const std::uint32_t qx = q % width, qy = q / width;
    if (qx < kFarthest + 2 || qx + 3 > width || qy < kStemRows + 2 || qy + 3 > height)
        return false;
    const auto cover_at = [&](std::uint32_t x, std::uint32_t y) {
        return cover(rgb.data() + 3 * (std::size_t(y) * width + x));
    };
    // A hairline face's stop at 12 px holds a little less, a third of a
    // pixel: only its own letter, below, tells it from a speck.
    const bool light_core = is_faint_dot_core(rgb, width, qx, qy, cover, kMarkStopCore);
    // A dark ink's hairline face draws its stop at 12-13 px a little over a
    // quarter of the way, beside strokes that each hold a sixth: a stop that
    // faint is asked about only where the palette is artwork's (`artwork`),
    // as a photograph's grain holds pixels that faint beside fainter ones
    // everywhere.
    const double faint_core = artwork ? kDarkHairlineStopCore : kHairlineStopCore;
    if (!light_core && !is_faint_dot_core(rgb, width, qx, qy, cover, kHairlineStopCore, faint_core))
        return false;
    // A stop under half-way is as pale as its face: the letters before it
    // are no more than twice as dark. A speck of grain that pale beside
    // strokes of the full ink is no stop.
    constexpr double kHalf = 0.5;
    if (const double c = cover_at(qx, qy); c < kHalf)
        for (std::uint32_t y = qy - kStemRows; y <= qy + 1; ++y)
            for (std::uint32_t x = qx - kFarthest; x <= qx - kNearest; ++x)
                if (cover_at(x, y) > 2.0 * c)
                    return false;
    const auto clean_column = [&](std::uint32_t x) {
        for (std::uint32_t y = qy - 1; y <= qy + 1; ++y)
            if (cover_at(x, y) > kClean)
                return false;
        return true;
    };
    // A stop one pixel wide has the next letter's corner past the clean
    // column beside it (the top of the 5 of "0.5"): the ground above and
    // below is clean over its own columns only.
    const bool narrow = clean_column(qx + 1);
    if (!narrow && !clean_column(qx + 2))
        return false;
    // The next letter's stroke may reach over the stop's last column from
    // the right, past a clean row above the stop: its tip there is lighter
    // than the letter beyond it (the crossbar of the 4 of "0.45").
    const std::uint32_t last = qx + (narrow ? 1u : 2u);
    // A letter set tight before the stop, one clean column off in the
    // stop's rows, may reach over that column higher up from the left (the
    // crossbar of the e of "e.", a c's or an a's arm): past the clean row
    // above the stop it is lighter there than in its own column.
    const auto arm_of_the_letter = [&](std::uint32_t x, std::uint32_t y, double c) {
        return x + 1 == qx && c <= cover_at(x - 1, y) && cover_at(x, qy - 1) <= kClean;
    };
    const auto clean_above = [&](std::uint32_t x, std::uint32_t y) {
        const double c = cover_at(x, y);
        if (c <= kClean || arm_of_the_letter(x, y, c))
            return true;
        if (x != last || x + 1 >= width || c >= cover_at(x + 1, y))
            return false;
        for (std::uint32_t xx = qx - 1; xx <= last; ++xx)
            if (cover_at(xx, qy - 1) > kClean)
                return false;
        return true;
    };
    for (std::uint32_t x = qx - 1; x <= last; ++x)
        if (!clean_above(x, qy - 2) || !clean_above(x, qy - 3) || cover_at(x, qy + 2) > kClean)
            return false;
    // The stem's ink in a row: a stem that falls across two columns covers
    // each by less, and holds the ink of both (the nearer of them no closer
    // to the stop than kNearest).
    // A hairline face's strokes are thin beside its stop: across their
    // width, they hold less than kHairlineWidth of the stop's ink. A stroke
    // that pale but wider (two faint columns side by side, a pale ink's
    // stem in its soft edge) is no such face's, nor its letter.
    // A stroke a fifth of the way to the ink or less is a hairline's beside
    // any stop (a faint stop at 12 px is not much more).
    constexpr double kHairlineWidth = 0.4, kHairlineStroke = 0.22;
    bool hairline = false, joined = false;
    double thinnest = std::max(kHairlineWidth * cover_at(qx, qy), kHairlineStroke);
    const auto stem_at = [&](std::uint32_t x, std::uint32_t y) {
        const double c = cover_at(x, y);
        const double beside = std::max(cover_at(x - 1, y), x + 1 <= qx - kNearest ? cover_at(x + 1, y) : 0.0);
        const double across = c + std::clamp(beside, 0.0, std::max(c, 0.0));
        // A hairline's stem is judged at its darker column.
        return hairline && (across > thinnest || beside > c) ? 0.0 : across;
    };
    // Whether (`x`, `y`) holds `least` of a letter's ink, at least: for a
    // hairline face, in a stroke thin across one way or the other (a slanted
    // or curved stroke's steps touch each other at their sides or ends).
    const auto letter_ink = [&](std::uint32_t x, std::uint32_t y, double least) {
        const double c = cover_at(x, y);
        if (c < least)
            return false;
        if (!hairline)
            return true;
        if (x == 0 || y == 0 || x + 1 >= width || y + 1 >= height)
            return false;
        const auto with = [&](double beside) { return c + std::clamp(beside, 0.0, c); };
        const double straight = std::min(with(std::max(cover_at(x - 1, y), cover_at(x + 1, y))),
                                         with(std::max(cover_at(x, y - 1), cover_at(x, y + 1))));
        // Where a letter's curve turns its pixel is thin only across the
        // turn, on a diagonal.
        const double turning =
            joined ? std::min(with(std::max(cover_at(x - 1, y - 1), cover_at(x + 1, y + 1))),
                              with(std::max(cover_at(x + 1, y - 1), cover_at(x - 1, y + 1))))
                   : straight;
        return std::min(straight, turning) <= thinnest;
    };
    // A letter past kNear stands apart from the stop: nothing between them
    // runs on below the stop's row (the tail of a g whose bowl's side is
    // the stem is the stop's nearer letter, and it hangs far below).
    const auto apart_below = [&](std::uint32_t x) {
        if (x + kNear >= qx)
            return true;
        for (std::uint32_t y = qy + 2; y <= std::min(height - 1, qy + kDescender + 1); ++y)
            for (std::uint32_t xx = x + 1; xx <= qx - kNearest; ++xx)
                if (cover_at(xx, y) > kClean)
                    return false;
        return true;
    };
    // Nor does anything stand over the stop up to that letter's top (a
    // colon's upper dot, upright or leaning right, a letter of the line
    // above past it); the letter's own arm may reach over the column before
    // the stop (the r of "r.").
    constexpr std::uint32_t kRowsAbove = 10;
    const auto clean_over = [&](std::uint32_t top) {
        for (std::uint32_t y = top; y + 1 < qy; ++y)
            for (std::uint32_t x = qx; x <= qx + 1; ++x)
                if (cover_at(x, y) > kClean)
                    return false;
        return true;
    };
    const auto stem_top = [&](std::uint32_t x, std::uint32_t foot) {
        std::uint32_t top = std::min(foot, qy + 1) + 1 - kStemRows;
        while (top > 0 && top + kRowsAbove > qy && stem_at(x, top - 1) >= stem_ink)
            --top;
        return top;
    };
    const auto stem_beside = [&] {
        for (std::uint32_t x = qx - kFarthest; x <= qx - kNearest; ++x)
            for (std::uint32_t foot = qy; foot <= (x + kNear >= qx ? qy + kDescender : qy + 1) && foot + 1 < height &&
                                          apart_below(x);
                 ++foot) {
                // The letter's stem comes down to the stop's row at least. The
                // side of a round letter ("0.5") curves away from the stop in its
                // last two rows, a column a row at most.
                std::uint32_t at = x;
                bool stem = true;
                for (std::uint32_t y = std::min(foot, qy + 1) + 1 - kStemRows; stem && y <= foot; ++y) {
                    if (stem_at(at, y) < stem_ink && y + 1 >= foot && at + kNear + 1 > qx)
                        --at;
                    stem = stem_at(at, y) >= stem_ink;
                }
                if (stem && stem_at(at, foot + 1) < stem_ink && (x + kNear >= qx || clean_over(stem_top(x, foot))))
                    return true;
            }
        return false;
    };
    // A letter whose foot curves away below the stop's row (the bowl and
    // tail of the g of "fig." in a light face) has no stem coming down to
    // it: its ink, joined at sides or corners, comes to the stop's row a few
    // columns to its left, rises a letter's height above it and ends within
    // a descender's depth below (a rule beside it runs on).
    constexpr std::uint32_t kLetterColumns = 12, kLetterRows = kRowsAbove + kDescender + 2;
    constexpr std::uint32_t kLetterHeight = kStemRows - 1; // rows above the stop's, at least
    const std::uint32_t lx0 = qx - kNearest + 1 >= kLetterColumns ? qx - kNearest + 1 - kLetterColumns : 0;
    const std::uint32_t lx1 = qx - kNearest;
    const std::uint32_t ly0 = qy >= kRowsAbove ? qy - kRowsAbove : 0;
    const std::uint32_t ly1 = std::min(height - 1, qy + kDescender + 1);
    // The ink joined at sides or corners to the pixels of at least
    // `seed_ink` in columns `from` to `to` of rows `top` to `bottom`,
    // walked over pixels of at least `walk_ink` within the letter's box.
    struct LetterBody {
        std::array<bool, kLetterColumns * kLetterRows> seen{};
        std::size_t pixels = 0;
        std::uint32_t highest, lowest = 0, left, right;
    };
    const auto letter_body = [&](std::uint32_t from, std::uint32_t to, std::uint32_t top, std::uint32_t bottom,
                                 double seed_ink, double walk_ink) {
        LetterBody body;
        body.highest = qy;
        body.left = lx1;
        body.right = lx0;
        std::array<std::pair<std::uint32_t, std::uint32_t>, kLetterColumns * kLetterRows> stack;
        std::size_t depth = 0;
        for (std::uint32_t y = top; y <= bottom; ++y)
            for (std::uint32_t x = from; x <= to; ++x)
                if (letter_ink(x, y, seed_ink)) {
                    body.seen[(y - ly0) * kLetterColumns + (x - lx0)] = true;
                    stack[depth++] = {x, y};
                }
        while (depth > 0) {
            const auto [px, py] = stack[--depth];
            ++body.pixels;
            body.highest = std::min(body.highest, py);
            body.lowest = std::max(body.lowest, py);
            body.left = std::min(body.left, px);
            body.right = std::max(body.right, px);
            for (std::uint32_t ny = py > ly0 ? py - 1 : py; ny <= std::min(py + 1, ly1); ++ny)
                for (std::uint32_t nx = px > lx0 ? px - 1 : px; nx <= std::min(px + 1, lx1); ++nx) {
                    bool& mark = body.seen[(ny - ly0) * kLetterColumns + (nx - lx0)];
                    if (mark || !letter_ink(nx, ny, walk_ink))
                        continue;
                    mark = true;
                    stack[depth++] = {nx, ny};
                }
        }
        return body;
    };
    // The letter's ink from the pixels of it in columns `from` to `to`,
    // next to the stop's row; it ends above row `deepest`.
    const auto letter_from = [&](std::uint32_t from, std::uint32_t to, std::uint32_t deepest,
                                 std::uint32_t seed_top) {
        const LetterBody body = letter_body(from, to, seed_top, qy + 1, stem_ink, trace_ink);
        return body.highest + kLetterHeight <= qy && body.lowest >= qy && body.lowest < deepest &&
               (from + kNear >= qx || clean_over(body.highest));
    };
    // A letter past kNear ends in the stop's row or the next: a stop at
    // the middle of a monospace cell follows a letter standing on the line.
    // A letter that leans away from the stop above its foot (a 7, whose
    // foot stands more than kFarthest columns off in a wide face) is met by
    // its stroke over the stop's row, within kFarthest, and it too stands
    // on the stop's row.
    const auto letter_beside = [&] {
        return stem_beside() || letter_from(qx - kNear, lx1, ly1, qy - 1) ||
               (apart_below(qx - kFarthest) && (letter_from(qx - kFarthest, qx - kNear - 1, qy + 2, qy - 1) ||
                                                letter_from(qx - kFarthest, lx1, qy + 2, ly0)));
    };
    // A fainter stop beside such a letter is the stop of an extra-light
    // face, blurred or JPEG'd: it holds half its stem's ink or more (the
    // letters beside it are no more than twice as dark, above), and its stem
    // is too dark for the hairline face's letter below ("fig." read "fig").
    if (letter_beside())
        return true;
    // The body of a letter (its ink from `trace_ink` up, thin across one
    // way or the other, joined at sides or corners) met a few columns to
    // the stop's left in its row or the next: it rises most of a letter's
    // height over the stop, ends in the stop's row or the next, holds more
    // pixels than a cluster of grain, and everything else inside its box is
    // clean ground.
    const auto joined_letter_beside = [&] {
        constexpr std::uint32_t kBodyRows = 5, kBodyPixels = 10;
        // A curve's step between two pixels splits its ink, each under
        // the trace of a straight stroke.
        const double step_ink = kHairline * kLetterTrace / 2;
        const LetterBody body = letter_body(qx - kNear, lx1, qy - 1, qy + 1, trace_ink, step_ink);
        const std::uint32_t highest = body.highest, lowest = body.lowest, left = body.left, right = body.right;
        if (body.pixels < kBodyPixels || highest + kBodyRows > qy || lowest < qy || lowest > qy + 1 || left == lx0)
            return false;
        for (std::uint32_t y = highest; y <= lowest; ++y)
            for (std::uint32_t x = left; x <= right; ++x)
                if (!body.seen[(y - ly0) * kLetterColumns + (x - lx0)] && cover_at(x, y) > kClean)
                    return false;
        return clean_over(highest);
    };
    // A hairline face's letter is such a letter at a third of the ink, while
    // its stop, a dot wider than its strokes, still holds about half a
    // pixel's: beside that pale a letter the stop went as a speck ("1." read
    // "1"). The ground about the stop is as clean as for any other.
    hairline = true;
    stem_ink = kHairline * kStem;
    trace_ink = kHairline * kLetterTrace;
    bool found = letter_beside();
    if (!found && artwork) {
        // Where a hairline letter's strokes meet (the bowl of an a at its
        // stem) a pixel and its neighbour hold a little more than a thin
        // stroke, and the letter beside a 12-13 px stop broke there. Past
        // that limit it is told from grain by what grain never has: one
        // body of a letter's size, joined, that stands on the stop's row,
        // with no other ink inside its box.
        thinnest = std::max(kHairlineWidth * cover_at(qx, qy), kJoinedHairlineStroke);
        joined = true;
        found = joined_letter_beside();
    }
    if (by_hairline)
        *by_hairline = found;
    return found;
}

// A mark of small text that falls between pixels (an i's stem or a colon's
// dot across two columns, a light font's dot) covers each of its pixels by
// a half or less: no pixel is dark enough for a dot, and one or two of them
// are the speck that the rules above refuse. What tells it from a speck is
// its whole ink: the pixels around `pixels` that hold a quarter of the ink or
// more, joined at sides or corners, make a small island away from anything
// else, which with its halo holds as much ink as a dot does, in more than one
// shade (a drawn mark's edge is anti-aliased; a crumb of one flat shade is
// no mark). `pixels` must be the darkest of what touches them: the rim of a
// darker shape, or the lighter half of a mark whose darker half took another
// colour, is not the mark. Grain and a scan's ground spread past the island's
// bounds, and so does the rim of anything larger than a small letter.
// `island` is scratch.
inline constexpr double kFaintMarkCore = 0.35;      // the darkest of `pixels`, at least
inline constexpr std::uint32_t kFaintMarkSide = 12; // the island's box, at most, on either side
inline constexpr std::size_t kFaintMarkPixels = 64;

inline bool is_faint_mark(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                          std::span<const std::uint32_t> pixels, const InkCover& cover,
                          std::vector<std::uint32_t>& island)
{
    constexpr double kShore = 0.25, kMarkInk = 1.2, kHaloInk = 0.15, kShades = 0.08;
    if (pixels.empty() || pixels.size() > kFaintMarkPixels)
        return false;
    const auto cover_at = [&](std::uint32_t m) { return cover(rgb.data() + 3 * std::size_t(m)); };
    const auto own = [&](std::uint32_t m) { return std::find(pixels.begin(), pixels.end(), m) != pixels.end(); };
    double core = 0.0;
    for (const std::uint32_t q : pixels)
        core = std::max(core, cover_at(q));
    if (core < kFaintMarkCore)
        return false;
    island.assign(pixels.begin(), pixels.end());
    std::uint32_t x0 = width, y0 = height, x1 = 0, y1 = 0;
    double ink = 0.0, darkest = 0.0, lightest = 1.0;
    const auto in_island = [&](std::uint32_t m) { return std::find(island.begin(), island.end(), m) != island.end(); };
    for (std::size_t k = 0; k < island.size(); ++k) {
        const std::uint32_t q = island[k], qx = q % width, qy = q / width;
        // Away from the frame: what lies beyond it is unknown.
        if (qx == 0 || qy == 0 || qx + 1 >= width || qy + 1 >= height)
            return false;
        x0 = std::min(x0, qx);
        x1 = std::max(x1, qx);
        y0 = std::min(y0, qy);
        y1 = std::max(y1, qy);
        if (x1 - x0 >= kFaintMarkSide || y1 - y0 >= kFaintMarkSide)
            return false;
        const double own_cover = std::clamp(cover_at(q), 0.0, 1.0);
        ink += own_cover;
        darkest = std::max(darkest, own_cover);
        lightest = std::min(lightest, own_cover);
        for (std::uint32_t y = qy - 1; y <= qy + 1; ++y)
            for (std::uint32_t x = qx - 1; x <= qx + 1; ++x) {
                const std::uint32_t m = y * width + x;
                const double c = cover_at(m);
                if (k < pixels.size() && c > core && !own(m))
                    return false;
                if (c < kShore || in_island(m))
                    continue;
                if (island.size() >= kFaintMarkPixels)
                    return false;
                island.push_back(m);
            }
    }
    // The halo: the fainter pixels around the island.
    const std::size_t shore = island.size();
    double halo = 0.0;
    for (std::size_t k = 0; k < shore; ++k) {
        const std::uint32_t q = island[k], qx = q % width, qy = q / width;
        for (std::uint32_t y = qy - 1; y <= qy + 1; ++y)
            for (std::uint32_t x = qx - 1; x <= qx + 1; ++x) {
                const std::uint32_t m = y * width + x;
                if (in_island(m))
                    continue;
                island.push_back(m);
                halo += std::clamp(cover_at(m), 0.0, 1.0);
            }
    }
    return ink + halo >= kMarkInk && (halo >= kHaloInk || darkest - lightest >= kShades);
}

// A dot of small text that falls across the corners of pixels covers each of
// them only in part, and they take two or three shades of its ink, a pixel or
// two each, too light and too small one by one for a dot: the majority
// filter and the merge of small regions, which judge a colour at a time, lose
// it. The pixels around `start` (in `map`, `width` x `height`) that are not of
// its ground (the colour most of its eight neighbours carry), joined at sides
// or corners, make such a dot when they are two to eight within 3 x 3 (or
// 3 x 4, a comma's tail), away
// from the frame, ringed by the ground alone, all shades of the darkest of
// them (its ink, far from the ground), the most covered at least
// kShadedDotCore of the way to it, and when with the ring they hold as much
// ink as kShadedDotInk pixels. Returns the ink's index, the dot's pixels in
// `dot`. `rgb` is the image, `palette_rgb` the colours of the map's indices
// as the image holds them, `see_through` how the image holds transparency.
inline constexpr double kShadedDotCore = 0.45;
inline constexpr double kShadedDotInk = 1.2;
inline constexpr double kShadedDotOneColourCore = 0.75;
inline constexpr double kShadedDotSpread = 0.1;

inline std::optional<std::uint16_t> shaded_dot(std::span<const std::uint16_t> map, std::uint32_t width,
                                               std::uint32_t height, std::uint32_t start,
                                               std::span<const std::uint8_t> rgb,
                                               std::span<const std::array<double, 3>> palette_rgb,
                                               const std::optional<RgbColour>& see_through,
                                               std::vector<std::uint32_t>& dot)
{
    constexpr std::size_t kMostPixels = 8;
    constexpr double kShade = 0.35; // of the ink's distance from the ground, off the blend between them
    dot.clear();
    const std::uint32_t sx = start % width, sy = start / width;
    if (sx == 0 || sy == 0 || sx + 1 >= width || sy + 1 >= height)
        return std::nullopt;
    const auto each_around = [&](std::uint32_t q, const auto& visit) {
        for (std::uint32_t y = q / width - 1; y <= q / width + 1; ++y)
            for (std::uint32_t x = q % width - 1; x <= q % width + 1; ++x)
                if (y * width + x != q)
                    visit(y * width + x);
    };
    std::array<std::uint16_t, 8> around{};
    std::size_t k = 0;
    each_around(start, [&](std::uint32_t m) { around[k++] = map[m]; });
    std::uint16_t ground = around[0];
    std::ptrdiff_t held = 0;
    for (const std::uint16_t c : around)
        if (const auto seen = std::count(around.begin(), around.end(), c); seen > held) {
            held = seen;
            ground = c;
        }
    if (map[start] == ground || ground >= palette_rgb.size())
        return std::nullopt;
    // The pixels joined to `start` off the ground; the ring is then the ground.
    dot.push_back(start);
    std::uint32_t x0 = sx, x1 = sx, y0 = sy, y1 = sy;
    for (std::size_t i = 0; i < dot.size(); ++i) {
        const std::uint32_t q = dot[i], qx = q % width, qy = q / width;
        if (qx == 0 || qy == 0 || qx + 1 >= width || qy + 1 >= height)
            return std::nullopt;
        x0 = std::min(x0, qx), x1 = std::max(x1, qx), y0 = std::min(y0, qy), y1 = std::max(y1, qy);
        if (std::max(x1 - x0, y1 - y0) > 3 || std::min(x1 - x0, y1 - y0) > 2)
            return std::nullopt;
        bool too_many = false;
        each_around(q, [&](std::uint32_t m) {
            if (map[m] != ground && std::find(dot.begin(), dot.end(), m) == dot.end()) {
                too_many = too_many || dot.size() >= kMostPixels;
                dot.push_back(m);
            }
        });
        if (too_many)
            return std::nullopt;
    }
    if (dot.size() < 2)
        return std::nullopt;
    const bool one_colour =
        std::all_of(dot.begin(), dot.end(), [&](std::uint32_t q) { return map[q] == map[start]; });
    const auto& ground_rgb = palette_rgb[ground];
    const auto apart = [&](const std::array<double, 3>& c) {
        return (c[0] - ground_rgb[0]) * (c[0] - ground_rgb[0]) + (c[1] - ground_rgb[1]) * (c[1] - ground_rgb[1]) +
               (c[2] - ground_rgb[2]) * (c[2] - ground_rgb[2]);
    };
    std::uint16_t ink = map[start];
    for (const std::uint32_t q : dot) {
        if (map[q] >= palette_rgb.size())
            return std::nullopt;
        if (apart(palette_rgb[map[q]]) > apart(palette_rgb[ink]))
            ink = map[q];
    }
    InkCover cover(ground_rgb, palette_rgb[ink]);
    cover.with_clear(see_through);
    if (!cover.marks_apart(palette_rgb.size()))
        return std::nullopt;
    for (const std::uint32_t q : dot) {
        const auto& c = palette_rgb[map[q]];
        const double t = cover.of(c);
        if (t <= 0.0 || apart(c) - t * t * cover.contrast_sq() > kShade * kShade * cover.contrast_sq())
            return std::nullopt;
    }
    double ink_held = 0.0, core = 0.0, faintest = 1.0;
    const auto cover_at = [&](std::uint32_t m) { return std::clamp(cover(rgb.data() + 3 * std::size_t(m)), 0.0, 1.0); };
    for (const std::uint32_t q : dot) {
        ink_held += cover_at(q);
        core = std::max(core, cover_at(q));
        faintest = std::min(faintest, cover_at(q));
    }
    // The ring, each pixel once: those beside the box of the dot.
    for (std::uint32_t y = y0 - 1; y <= y1 + 1; ++y)
        for (std::uint32_t x = x0 - 1; x <= x1 + 1; ++x)
            if (const std::uint32_t m = y * width + x; map[m] == ground) {
                const bool touches = std::any_of(dot.begin(), dot.end(), [&](std::uint32_t q) {
                    return q % width + 1 >= x && q % width <= x + 1 && q / width + 1 >= y && q / width <= y + 1;
                });
                if (touches)
                    ink_held += cover_at(m);
            }
    // A round dot covers the pixels it falls across unequally; a crumb of
    // even shade, half-way to the ink, is no dot. In one colour it is such a
    // dot when it is nowhere near as dark as that colour (a shade of the
    // letters' strokes); a crumb of a colour of its own has pixels of its
    // full colour.
    if (core < kShadedDotCore || ink_held < kShadedDotInk || core - faintest < kShadedDotSpread ||
        (one_colour && core >= kShadedDotOneColourCore))
        return std::nullopt;
    return ink;
}

// The marks of small text (a hyphen, a full stop, the dot of an i) are below
// the smallest region kept, yet are artwork, not noise: a region that touches
// its ground only (or pale shades of its halo besides), each of its pixels
// most of the way from that ground to its own ink, that ink far from the
// ground, and a region of the same ink (or a shade of it) of at least the
// thin size near it (the letters beside the mark); a mark with lighter pixels
// of its own, or of one pixel, must be an anti-aliased dot
// (is_anti_aliased_dot).
// `rgb` is the image (3 bytes a pixel), `palette_rgb` the colours of the
// map's indices as the image holds them (a see-through colour as white).
// With them, a small piece of a stroke drawn in two shades of its ink takes
// the other shade beside it rather than its ground.
struct StrokeCore;
struct SmallMarks {
    std::span<const std::uint8_t> rgb;
    std::span<const std::array<double, 3>> palette_rgb;
    std::optional<RgbColour> see_through; // how the image holds transparency, if it has any
    // The pixels of the dots of two shades that took their ink (shaded_dot),
    // ascending: in one colour they would be judged again as marks of one
    // ink, too light for one, in the next round.
    std::vector<std::uint32_t>* dots = nullptr;
    // A byte per colour index: the colours of ruled hairlines (a grid's grey).
    std::span<const std::uint8_t> rule_colours = {};
    // Strokes whose core went into a few pixels of their paler rim, to be
    // drawn in the core's ink once the merge is done (see draw_cores_in_their_ink).
    std::vector<StrokeCore>* cores = nullptr;
    // A byte per colour index: the colours of crisp pale words, taken only
    // beside their strokes in the picture itself. A small region of one on
    // the ground alone is a dot or a stop of such a word, however near the
    // ground it lies.
    std::span<const std::uint8_t> crisp_tints = {};
    // The pixels of the dots and stops alone on the ground that a round kept
    // as marks, ascending: they stay while they touch the ground alone.
    std::vector<std::uint32_t>* lone_dots = nullptr;
    // Whether marks on a flat block stand apart by a block's lower contrast
    // (marks_apart_on_block): not in a photograph, whose texture lies on its
    // flat patches as words do on a block.
    bool block_marks = false;
    // The darkest pixels of the pieces merged into a colour that no longer
    // shows them, and the lone pixels the majority filter folded into the
    // colour ringing them (crisp pictures only), for keep_lone_marks.
    std::vector<std::uint32_t>* faded = nullptr;
    // Where shade_ink's answers on palette_rgb are kept, if anywhere.
    ShadeInks* shade_inks = nullptr;
    std::optional<std::uint16_t> shade_ink_of(std::uint16_t ground, std::uint16_t shade) const
    {
        return shade_inks ? shade_inks->of(palette_rgb, ground, shade) : shade_ink(palette_rgb, ground, shade);
    }
};

// A stroke's core and the smaller piece of its paler rim that it merged into:
// their pixels, and the core's colour and the rim's.
struct StrokeCore {
    std::vector<std::uint32_t> pixels;
    std::uint16_t core = 0;
    std::uint16_t rim = 0;
};

// A light face's stem, a column of one shade of its ink with a pixel or two of
// a paler shade at its end, joins that rim to be judged as one mark, so the
// mark keeps or goes as the rim's shade would have it; kept, it is drawn in the
// core's ink, as most of its pixels show, not as pale as the rim. A stroke of
// which any pixel has gone another way since (merged into the ground) keeps the
// colour it has; one that has joined more of the rim's colour is drawn in the
// core's ink where it was the stroke, and keeps the rim's shade elsewhere.
// Returns whether the map changed.
bool draw_cores_in_their_ink(std::span<std::uint16_t> map, std::span<const StrokeCore> cores);

// A dot, a stop, a comma or a colon's dot of small text is a mark of its own
// in the picture: a few pixels of ink, no counter among them, with the ground
// clean around them (no pixel a third of the way to their darkest one joins
// them to a letter) and the letters of that ink a little way off. The palette
// cuts it into pieces (a core in one shade, its soft side in the ground's or
// a tint's, the stem under it in pieces too small to count as letters), and
// judged one by one they went into the ground as specks, or into a shade too
// pale to show it; on a dark panel whole light letters went so. Once the
// merges are done, each such mark about the pixels `faded` names (see
// SmallMarks) that no colour of its ink shows is drawn again: its pixels
// half-way to its darkest at least take the colour, among those its letters
// took within reach (or, where they took only shades too pale for it, in the
// palette), nearest its ink and of its hue. Only in crisp artwork, where the
// palette is artwork's and marks stand apart on blocks: a photograph's grain
// and a scan's specks lie alone on their ground as well. Returns whether the
// map changed.
bool keep_lone_marks(std::span<std::uint16_t> map, std::uint32_t width, const SmallMarks& marks,
                     std::span<const std::uint32_t> faded, std::uint32_t thin_min_size);

// A hairline face's strokes are thinner than a pixel: anti-aliased, a crisp
// render draws them in a pale shade of their ink, paler still where a stroke
// runs across the pixel grid (a crossbar, a bowl's foot, the top of an f),
// and those pixels lie nearer the ground than the shade the stems took, so
// the letters came out as their stems alone, in pieces. Once the merges are
// done, a pixel in a colour that is no line colour takes the line colour of
// the stroke beside it along a row or a column, when it goes on that
// stroke: it lies across a stroke itself (the ground within 2 px both ways,
// no pixel farther off between), stands a few levels off the ground, on the
// blend from the ground towards that colour (an ink on its ground, not two
// shades of one ink), touches no third colour, and the stroke's pixel beside
// it is a hairline's too: across a stroke, fainter than its colour is drawn
// and at most twice as far from the ground, so a bold letter's rim, a
// JPEG's ringing beside its ink or a stroke's palest tip takes nothing. Up
// to three pixels along each stroke. Only for crisp artwork (see
// keep_lone_marks). Returns whether the map changed.
bool continue_faint_strokes(std::span<std::uint16_t> map, std::uint32_t width, const SmallMarks& marks,
                            std::span<const std::uint8_t> line_colours, std::uint64_t threads = 1);

// One pixel thin: a line 1 px wide has a thickness of about 1.
inline constexpr double kRimThickness = 1.3;

// Anti-aliased rims: a region about one pixel thin (twice its area over the
// outline it shares with other regions at most `rim_thickness`) whose pixels are a blend
// of two colours beside it, each on at least a quarter of that outline, gives
// each pixel to the nearer of those two (the only one it touches, when it
// touches one, unless on a crisp picture it reaches the nearer through the
// sliver's pixels nearer it too). A rim traced as a region of its own is a sliver of a path that
// shows nothing the edge between its two sides does not. `rgb` is the image
// (3 bytes a pixel), `palette_rgb` the colours of the map's indices. A sliver
// that touches two regions of a colour marked in `line_colours` links pieces
// of a thin line and stays. A pixel of a colour marked in `hairline_colours`
// (a ruled hairline's) that does not touch both sides is the hairline going on
// from the rim, and keeps its colour. A sliver whose shade is that of a
// hairline colour it touches is a stretch of that rule: its pixels nearer the
// rule than either side take the rule's colour. A long straight sliver that
// runs along a thin region of a line colour is that line's soft side and
// stays, when its own colour shows its pixels better than its sides would.
// With `marks_of_their_own`, a pixel of the sliver that shows more of one
// side than every pixel about it and touches no pixel of that side is a mark
// the sliver took in (a stop beside a letter), and keeps the side it shows;
// a photo's grain makes such pixels everywhere, and passes false. With it
// too, a stretch of the sliver farther than a rim's reach from one of its
// sides is a line of its own that the rim met, and keeps its colour.
// Returns whether the map changed.
bool merge_rim_slivers(std::span<std::uint16_t> map, std::uint32_t width, const RegionLabels& regions,
                       std::span<const std::uint8_t> rgb, std::span<const std::array<double, 3>> palette_rgb,
                       std::uint64_t threads = 1, PixelMarks* visited_pixels = nullptr,
                       const std::function<bool()>& stopped = {}, std::span<const std::uint8_t> line_colours = {},
                       std::span<const std::uint8_t> hairline_colours = {}, double rim_thickness = kRimThickness,
                       bool marks_of_their_own = true);

// Cells of a smooth gradient: neighbouring regions whose shared boundary
// shows no edge in the image (a mean summed channel step across it of at most
// `max_step`) are joined, the joins that add the least error first, as long as
// a joined cell painted in its mean colour stays within `max_rms` of its pixels
// (RMS per channel) and all joins together add at most `max_added` times the
// error of the cells before, or the join raises the mean squared error of the
// whole picture (per channel) by at most `max_join_mse`, as all such joins
// together do. Regions of colours
// marked in `fixed` take no part. Each
// joined cell takes a new colour index, from `first_index` on, whose colour
// (the mean of its pixels) is returned in that order.
std::vector<std::array<double, 3>> merge_gradient_cells(std::span<std::uint16_t> map, std::uint32_t width,
                                                        const RegionLabels& regions, std::span<const std::uint8_t> rgb,
                                                        std::span<const std::uint8_t> fixed, std::uint16_t first_index,
                                                        double max_rms, double max_step, double max_added,
                                                        std::uint64_t threads = 1, double max_join_mse = 0.0);

// Shades along a line: where the coverage of a thin line changes, so does
// its colour, and it is traced in pieces of a darker and a lighter shade, a
// path each. A region up to about 2.5 px thick whose colour lies on the blend
// of the ground (the colour on most of its outline) and the colour of a thin
// region beside it takes that colour; the sub-pixel placement of the outline
// then narrows the line where it was lighter. Colours marked in `fixed` take
// no part. A region that rings the ink's regions it meets is their stroke's
// soft rim and keeps its shade, unless the ink there is a speck of a few
// pixels and the picture not `blurred` (its edges soft past an anti-aliased
// pixel). Such a rim paler than a mark of text gives the ink to its pixels
// that `rgb` (the image, 3 bytes a pixel), when given, shows as dark as a
// mark away from the ink. A region met mostly along a stroke's core, beside
// a broad block too, lying between the two and nearer the core, is that
// stroke's shade: it takes no colour lying from the core towards the block.
// With `rgb` and `pieced_lines`, a thin region is judged with the regions of
// its colour a pixel or two from it, as one line that may be a line of its
// own; a photo's shading has no such lines. With `pieced_lines` too, a long
// region lying along colours it is a blend towards from its ground for half
// as far as along the ground is a band of a soft edge and keeps its shade.
// Returns whether the map changed.
bool merge_line_shades(std::span<std::uint16_t> map, std::uint32_t width, const RegionLabels& regions,
                       std::span<const std::array<double, 3>> palette_rgb, std::span<const std::uint8_t> fixed,
                       std::uint64_t threads = 1, PixelMarks* visited_pixels = nullptr,
                       const std::function<bool()>& stopped = {}, bool blurred = false,
                       std::span<const std::uint8_t> rgb = {}, bool pieced_lines = true);

} // namespace tracer
