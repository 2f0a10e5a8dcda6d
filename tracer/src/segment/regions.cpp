// Region finding. Ids follow the raster order of each region's first pixel;
// the pixels of a region are listed in the order a stack flood fill visits
// them (left, right, up, down pushed in that order).
#include "segment/regions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <queue>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "segment/parallel.h"
#include "tracer/fresh_pages.h"

namespace tracer {
namespace {

// The box around `pixels` (not none) of a map `width` wide.
struct PixelBox {
    std::uint32_t x0, y0, x1, y1;
};

PixelBox box_of(std::span<const std::uint32_t> pixels, std::uint32_t width)
{
    PixelBox box{width, std::numeric_limits<std::uint32_t>::max(), 0, 0};
    for (const std::uint32_t q : pixels) {
        box.x0 = std::min(box.x0, q % width);
        box.x1 = std::max(box.x1, q % width);
        box.y0 = std::min(box.y0, q / width);
        box.y1 = std::max(box.y1, q / width);
    }
    return box;
}

// `box` grown by `reach` on every side, within a map `width` by `height`.
PixelBox widened(const PixelBox& box, std::uint32_t reach, std::size_t width, std::size_t height)
{
    return {box.x0 >= reach ? box.x0 - reach : 0, box.y0 >= reach ? box.y0 - reach : 0,
            std::uint32_t(std::min<std::size_t>(box.x1 + reach, width - 1)),
            std::uint32_t(std::min<std::size_t>(box.y1 + reach, height - 1))};
}

// Calls `visit` on the 4-neighbours of pixel q of a map `width` wide and `n`
// pixels long, in the order the fills push them: left, right, up, down.
template <typename Visit>
void for_each_neighbour(std::uint32_t q, std::uint32_t width, std::size_t n, Visit&& visit)
{
    const std::uint32_t x = q % width;
    if (x > 0)
        visit(q - 1);
    if (x + 1 < width)
        visit(q + 1);
    if (q >= width)
        visit(q - width);
    if (std::size_t(q) + width < n)
        visit(q + width);
}

// The stack flood fill from `start`, which the caller has claimed: `claim(m)`
// takes a neighbour into the fill or refuses it, and `reached` sees every pixel
// of the fill in visit order.
template <typename Claim, typename Reached>
void flood_fill(std::uint32_t start, std::uint32_t width, std::size_t n, std::vector<std::uint32_t>& stack,
                Claim&& claim, Reached&& reached)
{
    stack.push_back(start);
    while (!stack.empty()) {
        const std::uint32_t q = stack.back();
        stack.pop_back();
        reached(q);
        for_each_neighbour(q, width, n, [&](std::uint32_t m) {
            if (claim(m))
                stack.push_back(m);
        });
    }
}


// The root of `r` in a union-find forest, halving the path on the way.
std::uint32_t root_of(std::vector<std::uint32_t>& parent, std::uint32_t r)
{
    while (parent[r] != r) {
        parent[r] = parent[parent[r]];
        r = parent[r];
    }
    return r;
}

} // namespace

FlatRegions find_flat_regions(std::span<const std::uint16_t> colour_index, std::uint32_t width,
                              std::uint32_t height)
{
    const std::size_t n = std::size_t(width) * height;
    FlatRegions out;
    out.labels.assign(n, kNoRegion);
    out.pixels.reserve(n);
    std::vector<std::uint32_t> stack;
    for (std::size_t start = 0; start < n; ++start) {
        if (out.labels[start] != kNoRegion)
            continue;
        const auto id = std::uint32_t(out.offsets.size());
        const std::size_t first = out.pixels.size();
        out.offsets.push_back(first);
        out.labels[start] = id;
        const std::uint16_t colour = colour_index[start];
        flood_fill(
            std::uint32_t(start), width, n, stack,
            [&](std::uint32_t m) {
                if (out.labels[m] != kNoRegion || colour_index[m] != colour)
                    return false;
                out.labels[m] = id;
                return true;
            },
            [&](std::uint32_t q) { out.pixels.push_back(q); });
        out.sizes.push_back(std::uint32_t(out.pixels.size() - first));
    }
    out.offsets.push_back(out.pixels.size());
    return out;
}

RegionSet find_regions(std::span<const std::uint16_t> colour_index, std::uint32_t width,
                       std::uint32_t height)
{
    FlatRegions flat = find_flat_regions(colour_index, width, height);
    RegionSet set;
    set.region_pixels.reserve(flat.sizes.size());
    for (std::size_t r = 0; r < flat.sizes.size(); ++r) {
        const auto pixels = flat.region(r);
        set.region_pixels.emplace_back(pixels.begin(), pixels.end());
    }
    set.labels = std::move(flat.labels);
    set.region_sizes = std::move(flat.sizes);
    return set;
}

// Runs of equal colour within each row are joined to the overlapping runs of
// the row above by union-find, which touches every pixel once, in order; the
// flood fill's random access over the whole map is kept for the few regions
// whose pixel order matters (the small ones that merging visits).
RegionLabels label_regions(std::span<const std::uint16_t> colour_index, std::uint32_t width,
                           std::uint32_t height)
{
    RegionLabels out;
    label_regions(colour_index, width, height, out);
    return out;
}

namespace {

// Writes `value` to [first, last). The label map is far larger than the
// caches and is written whole on every labelling: a long run is streamed to
// memory rather than each of its lines read in first to be overwritten.
void fill_labels(std::uint32_t* first, std::uint32_t* last, std::uint32_t value)
{
#if defined(__SSE2__)
    constexpr std::ptrdiff_t kStreamed = 64;
    if (last - first >= kStreamed) {
        for (; reinterpret_cast<std::uintptr_t>(first) % 16 != 0; ++first)
            *first = value;
        const __m128i four = _mm_set1_epi32(int(value));
        for (; last - first >= 4; first += 4)
            _mm_stream_si128(reinterpret_cast<__m128i*>(first), four);
    }
#endif
    std::fill(first, last, value);
}

} // namespace

void label_regions(std::span<const std::uint16_t> colour_index, std::uint32_t width, std::uint32_t height,
                   RegionLabels& out, std::uint64_t threads, const std::function<bool()>& stopped)
{
    constexpr std::size_t kPollRows = 256;
    out.sizes.clear();
    out.first_pixel.clear();
    const std::size_t w = width;
    const std::size_t n = w * height;
    if (n == 0) {
        out.labels.clear();
        return;
    }
    // Every pixel is written below; a buffer of the right size is reused as it is.
    resize_fresh(out.labels, n, threads);

    // Bands of rows for the passes that treat rows on their own; the runs of
    // each band are joined in row order, so they are the same for any banding.
    constexpr std::size_t kMinBandPixels = 1 << 16;
    const std::size_t bands = std::min<std::size_t>(band_count(threads, n, kMinBandPixels), height);
    const auto band_row = [&](std::size_t band) { return std::size_t(height) * band / bands; };

    std::vector<std::uint32_t> run_start;   // x of each run
    std::vector<std::size_t> row_first(std::size_t(height) + 1);
    {
        std::vector<std::vector<std::uint32_t>> band_starts(bands);
        run_parts(bands, threads, [&](std::size_t band) {
            std::vector<std::uint32_t>& starts = band_starts[band];
            for (std::size_t y = band_row(band); y < band_row(band + 1); ++y) {
                row_first[y] = starts.size(); // within the band for now
                const std::uint16_t* row = colour_index.data() + y * w;
                starts.push_back(0);
                std::size_t x = 1;
#if defined(__SSE2__)
                // Eight pixels at a time against their left neighbours; each
                // that differs sets the two bits of its bytes in the mask.
                for (; x + 8 <= w; x += 8) {
                    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
                    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x - 1));
                    unsigned differ = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(here, left))) & 0xFFFFu;
                    while (differ != 0) {
                        const int bit = std::countr_zero(differ);
                        starts.push_back(std::uint32_t(x + std::size_t(bit) / 2));
                        differ &= ~(3u << bit);
                    }
                }
#endif
                for (; x < w; ++x) {
                    if (row[x] != row[x - 1])
                        starts.push_back(std::uint32_t(x));
                }
            }
        });
        std::vector<std::size_t> band_first(bands + 1, 0);
        for (std::size_t band = 0; band < bands; ++band)
            band_first[band + 1] = band_first[band] + band_starts[band].size();
        run_start.resize(band_first[bands]);
        run_parts(bands, threads, [&](std::size_t band) {
            std::copy(band_starts[band].begin(), band_starts[band].end(),
                      run_start.begin() + std::ptrdiff_t(band_first[band]));
            for (std::size_t y = band_row(band); y < band_row(band + 1); ++y)
                row_first[y] += band_first[band];
        });
    }
    row_first[height] = run_start.size();
    const std::size_t runs = run_start.size();
    auto run_end = [&](std::size_t r, std::size_t row_end) {
        return r + 1 < row_end ? std::size_t(run_start[r + 1]) : w;
    };

    std::vector<std::uint32_t> parent(runs);
    for (std::size_t r = 0; r < runs; ++r)
        parent[r] = std::uint32_t(r);
    auto find = [&](std::uint32_t r) { return root_of(parent, r); };
    for (std::size_t y = 1; y < height; ++y) {
        if (stopped && y % kPollRows == 0 && stopped()) {
            out.sizes.clear();
            out.first_pixel.clear();
            return;
        }
        const std::uint16_t* row = colour_index.data() + y * w;
        const std::uint16_t* above = row - w;
        std::size_t a = row_first[y], b = row_first[y - 1];
        const std::size_t a_end = row_first[y + 1], b_end = row_first[y];
        while (a < a_end && b < b_end) {
            const std::size_t ea = run_end(a, a_end), eb = run_end(b, b_end);
            if (row[run_start[a]] == above[run_start[b]]) {
                // The runs overlap: both reach past the later of their starts.
                const std::uint32_t ra = find(std::uint32_t(a)), rb = find(std::uint32_t(b));
                if (ra != rb)
                    parent[std::max(ra, rb)] = std::min(ra, rb);
            }
            if (ea <= eb)
                ++a;
            if (eb <= ea)
                ++b;
        }
    }

    // Region ids in raster order of the first run of each, and the region of
    // every run.
    std::vector<std::uint32_t> id(runs, kNoRegion);
    std::vector<std::uint32_t> run_region(runs);
    for (std::size_t y = 0; y < height; ++y) {
        if (stopped && y % kPollRows == kPollRows - 1 && stopped()) {
            out.sizes.clear();
            out.first_pixel.clear();
            return;
        }
        const std::size_t end = row_first[y + 1];
        for (std::size_t r = row_first[y]; r < end; ++r) {
            const std::uint32_t root = find(std::uint32_t(r));
            if (id[root] == kNoRegion) {
                id[root] = std::uint32_t(out.sizes.size());
                out.sizes.push_back(0);
                out.first_pixel.push_back(std::uint32_t(y * w + run_start[r]));
            }
            run_region[r] = id[root];
            out.sizes[id[root]] += std::uint32_t(run_end(r, end) - run_start[r]);
        }
    }
    run_parts(bands, threads, [&](std::size_t band) {
        for (std::size_t y = band_row(band); y < band_row(band + 1); ++y) {
            const std::size_t end = row_first[y + 1];
            std::uint32_t* row = out.labels.data() + y * w;
            for (std::size_t r = row_first[y]; r < end; ++r)
                fill_labels(row + run_start[r], row + run_end(r, end), run_region[r]);
        }
#if defined(__SSE2__)
        _mm_sfence(); // the streamed labels are seen before the band counts as done
#endif
    });
}

// The stack flood fill of one region, restricted to its label: the same visit
// order as the fill over the whole map, since a pixel of the region is reached
// by no other region's fill.
void fill_order(const RegionLabels& regions, std::uint32_t region, std::uint32_t width,
                PixelMarks& visited, std::vector<std::uint32_t>& stack,
                std::vector<std::uint32_t>& out)
{
    out.clear();
    const std::size_t n = regions.labels.size();
    const std::uint32_t start = regions.first_pixel[region];
    visited[start] = 1;
    flood_fill(
        start, width, n, stack,
        [&](std::uint32_t m) {
            if (visited[m] || regions.labels[m] != region)
                return false;
            visited[m] = 1;
            return true;
        },
        [&](std::uint32_t q) { out.push_back(q); });
    for (const std::uint32_t q : out)
        visited[q] = 0;
}

namespace {

// How many regions a merge judges between two questions whether to stop.
constexpr std::size_t kPollRegions = 256;

// The caller's marks when it gives them (all clear, as every fill leaves
// them), else `own`, taken fresh.
PixelMarks& visit_buffer(PixelMarks* given, PixelMarks& own, std::size_t n)
{
    PixelMarks& visited = given ? *given : own;
    if (visited.size() != n)
        visited.assign(n);
    return visited;
}

// Two colours are shades of one ink when they lie within this share of the
// ink's distance from its ground.
constexpr double kShadeOfInk = 0.35;
constexpr double kMarkInk = 0.7; // each pixel at least this far from the ground to the ink
constexpr double kMarkHalfInk = 0.5; // each pixel of an anti-aliased mark at least this far
constexpr double kSoftEdge = 0.15;   // the cover of a pixel of a dot's soft edge, at least
constexpr double kStepCover = 0.25;  // a corner step of a line covers its pixel at least this much
constexpr double kCleanCover = 0.15; // and the pixel across it at most this much

double distance_sq(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
}

// Pixel q of a picture stored three bytes a pixel, as doubles.
std::array<double, 3> rgb_of(std::span<const std::uint8_t> rgb, std::size_t q)
{
    const std::uint8_t* p = rgb.data() + 3 * q;
    return {double(p[0]), double(p[1]), double(p[2])};
}

// A stroke of small text a pixel thin (the slash of "i/j", a j's stem at
// 12 px) is drawn in the shades of its cover of each pixel: it is neither
// most of the way to the ink everywhere nor shaped like a dot. It runs at
// least four pixels along and at most two across, has a dark core, and at
// most steps along it is half-way to the ink or more, with no pixel of clean
// ground. A stroke that falls between two pixel columns covers each only in
// part: a pixel's cover there counts with that of the pixel beside it outside
// the stroke (up to its own), and a step across the stroke with its darker
// pixel, or with both its pixels when the stroke took both columns in two
// shades (an i's stem in a light ink, each half too pale for a stroke). The
// stem of an i or an l in a light font at 12 px has no dark core: it is
// half-way to its ink at every step, one pixel wide, with no more than
// a faint edge beside it; grain is not that straight, nor the rim of a shape
// that clean on both sides.
constexpr std::uint32_t kFaintStemLength = 5;
constexpr double kFaintStemBeside = 0.25;
constexpr double kStemShades = 0.015; // the cover between the lightest and darkest pixel, at least

template <typename CoverAt>
bool is_anti_aliased_stroke(std::span<const std::uint32_t> pixels, std::uint32_t width, std::size_t pixel_count,
                            const CoverAt& cover_at)
{
    constexpr std::uint32_t kLength = 4;
    if (pixels.size() < kLength)
        return false;
    const auto [x0, y0, x1, y1] = box_of(pixels, width);
    const std::uint32_t length = std::max(x1 - x0, y1 - y0) + 1;
    if (length < kLength || pixels.size() > 2 * std::size_t(length))
        return false;
    const bool upright = y1 - y0 >= x1 - x0;
    std::vector<double> step(length, 0.0); // the darkest cover at each step along
    // The ink of each step across: a stem that falls between two columns,
    // both halves of it in this region, covers each by a half or less.
    std::vector<double> held(length, 0.0);
    double brightest_beside = 0.0, most = 0.0, least = 1.0;
    for (const std::uint32_t q : pixels) {
        const double c = cover_at(q);
        if (c < kSoftEdge)
            return false;
        most = std::max(most, c);
        least = std::min(least, c);
        double beside = 0.0;
        for_each_neighbour(q, width, pixel_count, [&](std::uint32_t m) {
            if (std::find(pixels.begin(), pixels.end(), m) == pixels.end())
                beside = std::max(beside, cover_at(m));
        });
        brightest_beside = std::max(brightest_beside, beside);
        const double across = c + std::min(beside, c);
        const std::size_t along = upright ? q / width - y0 : q % width - x0;
        step[along] = std::max(step[along], across);
        held[along] += std::min(c, 1.0);
    }
    // Its two halves take two shades, as the stem seldom falls just half-way;
    // a crumb of one flat shade is no stroke.
    const bool shaded = most - least >= kStemShades;
    double darkest = 0.0;
    for (std::size_t k = 0; k < length; ++k) {
        if (shaded)
            step[k] = std::max(step[k], held[k]);
        darkest = std::max(darkest, step[k]);
    }
    const auto half = std::size_t(std::ranges::count_if(step, [](double c) { return c >= kMarkHalfInk; }));
    if (darkest >= kDotCore)
        return 4 * half >= 3 * std::size_t(length);
    return length >= kFaintStemLength && pixels.size() == length && half == length &&
           brightest_beside <= kFaintStemBeside;
}

// A stroke whose paler side took its colour: an i's stem with a foot, half
// on one column and a third or so on the next, came out two columns wide
// plus its serif, more pixels than a stroke of its length holds, and the
// pale column fails the letter's test of ink in most pixels. Its pixels half
// way to the ink or more are judged as the stroke, each paler one beside
// them as its soft side.
template <typename CoverAt>
bool is_stroke_with_its_soft_side(std::span<const std::uint32_t> pixels, std::uint32_t width,
                                  std::size_t pixel_count, const CoverAt& cover_at)
{
    std::vector<std::uint32_t> inked;
    for (const std::uint32_t q : pixels)
        if (cover_at(q) >= kMarkHalfInk)
            inked.push_back(q);
    if (inked.size() == pixels.size() || 2 * inked.size() < pixels.size())
        return false;
    std::ranges::sort(inked);
    const auto in_stroke = [&](std::uint32_t m) { return std::ranges::binary_search(inked, m); };
    for (const std::uint32_t q : pixels) {
        if (in_stroke(q))
            continue;
        const std::uint32_t x = q % width;
        const bool beside = (x > 0 && in_stroke(q - 1)) || (x + 1 < width && in_stroke(q + 1)) ||
                            (q >= width && in_stroke(q - width)) || (q + width < pixel_count && in_stroke(q + width));
        if (!beside)
            return false;
    }
    return is_anti_aliased_stroke(inked, width, pixel_count, cover_at);
}

// A small letter of thin text (an i or an l with its serifs at 12 px, in a
// font of hairline strokes) is neither a stroke nor a dot: its serifs make
// it wider than a stroke, and it is larger than a dot. It is drawn in the
// shades of its cover of each pixel, most of them half-way to its ink or
// more, with a dark core of a few pixels, and it touches only pale pixels
// of its ground (a speck of grain touches darker ones too).
constexpr std::size_t kLetterLeast = 6; // pixels
constexpr std::size_t kLetterCore = 2;  // pixels at kDotCore or more
constexpr std::size_t kDotPaleCorners = 4;

template <typename CoverAt>
bool is_thin_letter(std::span<const std::uint32_t> pixels, std::uint32_t width, std::size_t pixel_count,
                    const CoverAt& cover_at)
{
    if (pixels.size() < kLetterLeast)
        return false;
    std::size_t half = 0, core = 0;
    for (const std::uint32_t q : pixels) {
        const double c = cover_at(q);
        if (c < kSoftEdge)
            return false;
        half += c >= kMarkHalfInk;
        core += c >= kDotCore;
        bool dark_beside = false;
        for_each_neighbour(q, width, pixel_count, [&](std::uint32_t m) {
            dark_beside = dark_beside ||
                          (std::find(pixels.begin(), pixels.end(), m) == pixels.end() && cover_at(m) >= kMarkHalfInk);
        });
        if (dark_beside)
            return false;
    }
    return core >= kLetterCore && 4 * half >= 3 * pixels.size();
}

// A dot of a pixel or two, judged at its darkest pixel by `is_dot`: a colon's in a
// light font, or an i's (its lighter half above it, which took the dot's shade).
// A dot that falls across 2 x 2 pixels may take one shade in all four once the
// regions about it merge: it is judged the same way.
template <typename CoverAt, typename IsDot>
bool is_small_dot(std::span<const std::uint32_t> pixels, std::uint32_t width, const CoverAt& cover_at,
                  const IsDot& is_dot)
{
    constexpr std::size_t kMostPixels = 4;
    if (pixels.empty() || pixels.size() > kMostPixels)
        return false;
    const auto [left, right] = std::ranges::minmax(pixels, {}, [&](std::uint32_t q) { return q % width; });
    const auto [top, bottom] = std::ranges::minmax(pixels);
    if (right % width > left % width + 1 || bottom / width > top / width + 1)
        return false;
    return is_dot(*std::ranges::max_element(pixels, {}, [&](std::uint32_t q) { return cover_at(q); }));
}

// The ink of one letter of 12 px text, in pixels: the thin size of a
// picture 600 px on a side.
constexpr std::uint64_t kLetterInk = 12;

// How far from a small mark the letters it belongs with are looked for: a
// few times the side of the thin size.
std::uint32_t letters_reach(std::uint32_t thin_min_size)
{
    return std::max<std::uint32_t>(8, std::uint32_t(std::ceil(4.0 * std::sqrt(double(thin_min_size)))));
}

// Whether the region `pixels` touches `ground` where that colour's region is
// far larger than a letter: the open ground of the picture, not a rim.
bool on_open_ground(std::span<const std::uint16_t> map, std::uint32_t width, const RegionLabels& regions,
                    std::span<const std::uint32_t> pixels, std::uint16_t ground, std::uint32_t thin_min_size)
{
    constexpr std::uint32_t kLetters = 8; // letters' worth of pixels, at least
    bool open = false;
    for (const std::uint32_t q : pixels)
        for_each_neighbour(q, width, map.size(), [&](std::uint32_t m) {
            open = open || (map[m] == ground && regions.sizes[regions.labels[m]] >= kLetters * thin_min_size);
        });
    return open;
}

// Whether `pixels` are the stem of an i: one column a few rows tall, half-way
// to the ink at least in each, under a clean gap of a row or two (no ink there
// joins the two) and, over that, a dot of the ink (a pixel or two half-way at
// least, in the stem's column or the next) with clean ground around it.
bool is_stem_under_dot(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                       std::span<const std::uint32_t> pixels, const InkCover& cover)
{
    constexpr std::uint32_t kLeastRows = 4;
    constexpr double kClean = kSoftEdge; // ground, no more than a soft edge of ink
    const std::uint32_t x = pixels.front() % width;
    std::uint32_t top = height, bottom = 0;
    for (const std::uint32_t q : pixels) {
        if (q % width != x || cover(rgb.data() + 3 * std::size_t(q)) < kMarkHalfInk)
            return false;
        top = std::min(top, q / width);
        bottom = std::max(bottom, q / width);
    }
    if (bottom + 1 - top < kLeastRows || x < 2 || x + 2 >= width || top < 5)
        return false;
    const auto cover_at = [&](std::uint32_t cx, std::uint32_t cy) {
        return cover(rgb.data() + 3 * (std::size_t(cy) * width + cx));
    };
    const auto clean_row = [&](std::uint32_t cy, std::uint32_t reach) {
        for (std::uint32_t cx = x - reach; cx <= x + reach; ++cx)
            if (cover_at(cx, cy) >= kClean)
                return false;
        return true;
    };
    for (const std::uint32_t gap : {1u, 2u}) {
        if (!clean_row(top - 1, 1) || (gap == 2 && !clean_row(top - 2, 1)))
            return false;
        // The dot's rows: one or two over the gap, clean beyond them.
        for (const std::uint32_t rows : {1u, 2u}) {
            const std::uint32_t first = top - gap - rows;
            if (first < 1 || !clean_row(first - 1, 2))
                continue;
            bool dot = false, clean_sides = true;
            for (std::uint32_t cy = first; cy < top - gap; ++cy) {
                for (std::uint32_t cx = x - 1; cx <= x + 1; ++cx)
                    dot = dot || cover_at(cx, cy) >= kMarkHalfInk;
                clean_sides = clean_sides && cover_at(x - 2, cy) < kClean && cover_at(x + 2, cy) < kClean;
            }
            if (dot && clean_sides)
                return true;
        }
    }
    return false;
}

// A light face's strokes a pixel wide come out in one pale blend of its ink,
// and the palette may hold no darker shade of it: too pale to stand apart,
// with no ink to be judged by, the stem of its i went as a speck below the
// thin size ("lili." read "l l"). Judged by its own darkest pixel as the
// ink, as the majority filter judges such a face's colon and stops, it is a
// stem under its dot. Only a stroke of which that colour is a blend is the
// face's own.
bool is_stem_of_a_light_face(const SmallMarks& marks, std::span<const std::uint16_t> map, std::uint32_t width,
                             const RegionLabels& regions, std::span<const std::uint32_t> pixels,
                             std::uint16_t colour, std::uint16_t ground, std::uint32_t thin_min_size)
{
    const std::size_t n = marks.palette_rgb.size();
    if (n > kArtworkPaletteColours)
        return false;
    const auto& g = marks.palette_rgb[ground];
    std::array<double, 3> darkest = g;
    for (const std::uint32_t q : pixels) {
        const std::uint8_t* c = marks.rgb.data() + 3 * std::size_t(q);
        const std::array<double, 3> at{double(c[0]), double(c[1]), double(c[2])};
        if (distance_sq(at, g) > distance_sq(darkest, g))
            darkest = at;
    }
    InkCover by_pixel(g, darkest);
    by_pixel.with_clear(marks.see_through);
    return by_pixel.marks_apart(n) &&
           by_pixel.off_blend_sq(marks.palette_rgb[colour]) <= kDotInkOffBlend * kDotInkOffBlend &&
           on_open_ground(map, width, regions, pixels, ground, thin_min_size) &&
           is_stem_under_dot(marks.rgb, width, std::uint32_t(map.size() / width), pixels, by_pixel);
}

// How a mark in a light shade of a darker ink is judged: by that ink; as an
// ink of its own where it is on the open ground with no darker ink beside it;
// or as an ink of its own outright, where nothing of that ink near it is
// darker than the shade.
enum class ShadeJudged { by_its_ink, own_on_open_ground, own };

constexpr std::uint32_t kBlockMarkBlock = 256; // pixels of a flat block beside a mark

// The colour of `tally` farthest from the ink `colour`: the ground a mark
// stands on. Nothing when the tally is empty or names a colour the palette
// lacks.
std::optional<std::uint16_t> ground_of_mark(const SmallMarks& marks,
                                            std::span<const std::pair<std::uint16_t, std::uint32_t>> tally,
                                            std::uint16_t colour)
{
    if (tally.empty() || colour >= marks.palette_rgb.size())
        return std::nullopt;
    const auto& ink = marks.palette_rgb[colour];
    std::uint16_t ground = tally.front().first;
    for (const auto& [c, seen] : tally) {
        if (c >= marks.palette_rgb.size())
            return std::nullopt;
        if (distance_sq(marks.palette_rgb[c], ink) > distance_sq(marks.palette_rgb[ground], ink))
            ground = c;
    }
    return ground;
}

// A lone stroke a pixel or two across and a few long (a tick of a scale, an
// "l" or a "|" set alone, a thin face's stem whose letter came out in other
// pieces) in a pale shade under the contrast a mark needs, with no darker
// ink to be judged by, went into the ground whole. Judged by its own
// darkest pixel as the ink, it is a stroke when every step along it is
// half-way to that ink or more, clearly darker than the picture a pixel
// beyond each of its sides, with the ground clean a pixel further out. Grain
// and a JPEG's ringing are neither that straight nor that clean on both
// sides, and a shape's rim has the shape's darker ink beside it.
constexpr double kLoneStemContrastSq = 50.0 * 50.0; // RGB, the darkest pixel from the ground
constexpr double kLoneStemSide = 0.25;              // of the ink, lighter than its step at least

// The ink a lone pale piece is judged by: its own darkest pixel, where its
// colour is a pale shade under the mark contrast that is a blend of that ink
// (or that ink a blend of its colour: a mid grey stroke drawn in the
// palette's only darker grey), far enough from the ground, and no colour
// beside it half-way to that ink. A shade that marks apart by itself is
// judged as a mark already: only a pale one is let through here.
std::optional<InkCover> lone_pale_ink(const SmallMarks& marks, std::span<const std::uint32_t> pixels,
                                      std::uint16_t colour, std::uint16_t ground,
                                      std::span<const std::pair<std::uint16_t, std::uint32_t>> tally)
{
    const std::size_t n = marks.palette_rgb.size();
    const auto& g = marks.palette_rgb[ground];
    std::array<double, 3> darkest = g;
    for (const std::uint32_t q : pixels) {
        const std::array<double, 3> at = rgb_of(marks.rgb, q);
        if (distance_sq(at, g) > distance_sq(darkest, g))
            darkest = at;
    }
    InkCover by_pixel(g, darkest);
    by_pixel.with_clear(marks.see_through);
    const InkCover by_colour(g, marks.palette_rgb[colour]);
    if (by_colour.marks_apart(n) || by_pixel.contrast_sq() < kLoneStemContrastSq ||
        std::min(by_pixel.off_blend_sq(marks.palette_rgb[colour]), by_colour.off_blend_sq(darkest)) >
            kDotInkOffBlend * kDotInkOffBlend)
        return std::nullopt;
    for (const auto& [c, seen] : tally)
        if (c != ground && by_pixel.of(marks.palette_rgb[c]) >= kMarkHalfInk)
            return std::nullopt;
    return by_pixel;
}

// A lone pale piece's ground and the ink it is judged by (see lone_pale_ink): an
// artwork's palette, a ground other than the piece's own colour, and pixels
// enough for a stroke.
struct LonePale {
    std::uint16_t ground;
    InkCover ink;
};
std::optional<LonePale> lone_pale_piece(const SmallMarks& marks, std::span<const std::uint32_t> pixels,
                                        std::uint16_t colour,
                                        std::span<const std::pair<std::uint16_t, std::uint32_t>> tally)
{
    const std::optional<std::uint16_t> far = ground_of_mark(marks, tally, colour);
    if (marks.palette_rgb.size() > kArtworkPaletteColours || !far || *far == colour ||
        pixels.size() < kFaintStemLength)
        return std::nullopt;
    const std::optional<InkCover> ink = lone_pale_ink(marks, pixels, colour, *far, tally);
    if (!ink)
        return std::nullopt;
    return LonePale{*far, *ink};
}

bool is_lone_stem(const SmallMarks& marks, std::span<const std::uint16_t> map, std::uint32_t width,
                  const RegionLabels& regions, std::span<const std::uint32_t> pixels, std::uint16_t colour,
                  std::span<const std::pair<std::uint16_t, std::uint32_t>> tally, std::uint32_t thin_min_size)
{
    const std::optional<LonePale> pale = lone_pale_piece(marks, pixels, colour, tally);
    if (!pale)
        return false;
    const std::uint16_t ground = pale->ground;
    const InkCover& by_pixel = pale->ink;
    const std::uint32_t height = std::uint32_t(map.size() / width);
    const auto [x0, y0, x1, y1] = box_of(pixels, width);
    const bool upright = y1 - y0 >= x1 - x0;
    const std::uint32_t length = (upright ? y1 - y0 : x1 - x0) + 1;
    const std::uint32_t across = (upright ? x1 - x0 : y1 - y0) + 1;
    if (length < kFaintStemLength || across > 2)
        return false;
    if (upright ? (x0 < 2 || x1 + 2 >= width) : (y0 < 2 || y1 + 2 >= height))
        return false;
    const auto cover_at = [&](std::uint32_t x, std::uint32_t y) {
        return by_pixel(marks.rgb.data() + 3 * (std::size_t(y) * width + x));
    };
    for (std::uint32_t k = 0; k < length; ++k) {
        double step = 0.0;
        for (std::uint32_t a = 0; a < across; ++a)
            step = std::max(step, upright ? cover_at(x0 + a, y0 + k) : cover_at(x0 + k, y0 + a));
        if (step < kMarkHalfInk)
            return false;
        const std::array<double, 2> near = upright ? std::array{cover_at(x0 - 1, y0 + k), cover_at(x1 + 1, y0 + k)}
                                                   : std::array{cover_at(x0 + k, y0 - 1), cover_at(x0 + k, y1 + 1)};
        const std::array<double, 2> out = upright ? std::array{cover_at(x0 - 2, y0 + k), cover_at(x1 + 2, y0 + k)}
                                                  : std::array{cover_at(x0 + k, y0 - 2), cover_at(x0 + k, y1 + 2)};
        for (std::size_t side = 0; side < 2; ++side)
            if (near[side] > step - kLoneStemSide || out[side] >= kSoftEdge)
                return false;
    }
    return on_open_ground(map, width, regions, pixels, ground, thin_min_size) &&
           !beside_darker_ink(marks.rgb, width, height, pixels, by_pixel);
}

// The same for a lone pale stroke that bends or slants (a thin face's bowl,
// arc or diagonal whose letter came out in other pieces, a ring, a slash):
// no one column or row runs along it, so each pixel is judged across the
// stroke where it is thinnest. Along one of the four directions through it
// (across, down or either diagonal) the piece is a pixel or two, the darkest
// of them half-way to the ink or more, the picture a pixel beyond each end
// clearly lighter and the ground clean a pixel further out. Grain is not
// that clean on both sides all along a piece five or more long, and a
// shape's rim or a JPEG's ringing has the shape's darker ink beside it.
// A stroke that is darker than its page only: a light letter's pale core
// on a dark page, amid its letter's duller shade, passed as one.
bool is_lone_thin_stroke(const SmallMarks& marks, std::span<const std::uint16_t> map, std::uint32_t width,
                         const RegionLabels& regions, std::span<const std::uint32_t> pixels, std::uint16_t colour,
                         std::span<const std::pair<std::uint16_t, std::uint32_t>> tally,
                         std::uint32_t thin_min_size)
{
    const std::optional<LonePale> pale = lone_pale_piece(marks, pixels, colour, tally);
    if (!pale)
        return false;
    const std::uint16_t ground = pale->ground;
    const InkCover& by_pixel = pale->ink;
    const std::uint32_t height = std::uint32_t(map.size() / width);
    const auto [x0, y0, x1, y1] = box_of(pixels, width);
    if (std::max(x1 - x0, y1 - y0) + 1 < kFaintStemLength || x0 < 2 || y0 < 2 || x1 + 2 >= width ||
        y1 + 2 >= height)
        return false;
    if (by_pixel.of({0.0, 0.0, 0.0}) <= 0.0)
        return false;
    const std::uint32_t own = regions.labels[pixels.front()];
    const auto cover_at = [&](std::int64_t x, std::int64_t y) {
        return by_pixel(marks.rgb.data() + 3 * (std::size_t(y) * width + std::size_t(x)));
    };
    const auto in_piece = [&](std::int64_t x, std::int64_t y) {
        return x >= 0 && y >= 0 && x < std::int64_t(width) && y < std::int64_t(height) &&
               regions.labels[std::size_t(y) * width + std::size_t(x)] == own;
    };
    // Whether the piece is thin and clean on both sides across `q` along (dx, dy).
    const auto thin_across = [&](std::uint32_t q, int dx, int dy) {
        constexpr int kMostAcross = 2;
        std::int64_t ax = q % width, ay = q / width;
        while (in_piece(ax - dx, ay - dy))
            ax -= dx, ay -= dy;
        double step = 0.0;
        int across = 0;
        std::int64_t bx = ax, by = ay;
        for (; in_piece(bx, by); bx += dx, by += dy) {
            if (++across > kMostAcross)
                return false;
            step = std::max(step, cover_at(bx, by));
        }
        // (bx, by) is the first pixel past the far end; (ax - dx, ay - dy) past the near one.
        const std::int64_t nx = ax - dx, ny = ay - dy;
        return step >= kMarkHalfInk && cover_at(nx, ny) <= step - kLoneStemSide &&
               cover_at(bx, by) <= step - kLoneStemSide && cover_at(nx - dx, ny - dy) < kSoftEdge &&
               cover_at(bx + dx, by + dy) < kSoftEdge;
    };
    constexpr std::array<std::array<int, 2>, 4> kAcross{{{1, 0}, {0, 1}, {1, 1}, {1, -1}}};
    for (const std::uint32_t q : pixels)
        if (std::ranges::none_of(kAcross, [&](const auto& d) { return thin_across(q, d[0], d[1]); }))
            return false;
    return on_open_ground(map, width, regions, pixels, ground, thin_min_size) &&
           !beside_darker_ink(marks.rgb, width, height, pixels, by_pixel);
}

// As is_small_mark, with a shade judged as `judged` says; a mark where
// is_small_mark lets no shade be judged on the open ground is refused so.
bool is_small_mark_of(const SmallMarks& marks, std::span<const std::uint16_t> map, std::uint32_t width,
                      const RegionLabels& regions, std::span<const std::uint32_t> pixels, std::uint16_t colour,
                      std::span<const std::pair<std::uint16_t, std::uint32_t>> tally, std::uint32_t thin_min_size,
                      std::vector<std::uint32_t>& scratch, ShadeJudged judged, bool on_block = false)
{
    // A mark stands apart on its ground (the colour beside it farthest from
    // its ink), with at most pale shades of its halo between: a piece of a
    // shape's rim touches the shape or its darker shades as well, and a speck
    // of noise touches colours of every kind.
    const std::size_t n = marks.palette_rgb.size();
    const std::optional<std::uint16_t> far = ground_of_mark(marks, tally, colour);
    if (pixels.empty() || tally.size() > 3 || !far)
        return false;
    const auto& ink = marks.palette_rgb[colour];
    const std::uint16_t ground = *far;
    InkCover cover(marks.palette_rgb[ground], ink);
    cover.with_clear(marks.see_through);
    // A mark in a light shade of an ink is judged by that ink too: measured
    // by its shade, the ground's faint rim beside it covers twice what it
    // does of the ink, and a full stop by a letter's faint foot had no
    // clean ground. A shade too pale to stand apart by itself (the faint
    // dot of a light font's i, or its stem a pixel wide in one flat shade)
    // is judged by its ink alone, and letters of that ink are its own.
    std::optional<InkCover> by_ink;
    std::optional<std::uint16_t> by_ink_colour;
    if (const auto darker = marks.shade_ink_of(ground, colour)) {
        by_ink.emplace(marks.palette_rgb[ground], marks.palette_rgb[*darker]);
        by_ink->with_clear(marks.see_through);
        if (!by_ink->marks_apart(marks.palette_rgb.size()))
            by_ink.reset();
        else
            by_ink_colour = darker;
    }
    // Where the letters it belongs with are looked for.
    const auto [x0, y0, x1, y1] = box_of(pixels, width);
    const std::uint32_t height = std::uint32_t(map.size() / width);
    const std::uint32_t around = letters_reach(thin_min_size);
    const std::uint32_t ax = x0 > around ? x0 - around : 0, ay = y0 > around ? y0 - around : 0;
    const std::uint32_t bx = std::min(width - 1, x1 + around), by = std::min(height - 1, y1 + around);
    // Only an ink of its own stands apart by a pale ink's lower contrast: a
    // light shade of a darker ink is judged by that ink. As an ink of its own
    // a shade is judged only on the open ground with no darker ink beside the
    // mark, and only when that lower contrast is what it needs. Where the
    // picture shows nothing of that ink near it, darker than the shade, it may
    // be a pale ink of its own (a blue-grey lies near the blend of a grey drawn
    // far off on the page as well): it is judged as one too. Held to a shade's
    // contrast alone, its thin i went, though a crop without that grey kept it.
    if (judged == ShadeJudged::own_on_open_ground &&
        (!by_ink || cover.contrast_sq() >= kMarkContrastSq ||
         !on_open_ground(map, width, regions, pixels, ground, thin_min_size) ||
         beside_darker_ink(marks.rgb, width, height, pixels, cover)))
        return false;
    const bool shade_contrast =
        by_ink && judged == ShadeJudged::by_its_ink && cover.contrast_sq() < kMarkContrastSq;
    if (shade_contrast && cover.contrast_sq() >= mark_contrast_sq(n)) {
        constexpr double kDarkerThanShade = 0.1; // of the way to the ink
        const double deeper = by_ink->of(ink) + kDarkerThanShade;
        bool shown = false;
        for (std::uint32_t y = ay; y <= by && !shown; ++y)
            for (std::uint32_t x = ax; x <= bx && !shown; ++x)
                shown = (*by_ink)(marks.rgb.data() + 3 * (std::size_t(y) * width + x)) > deeper;
        if (!shown && is_small_mark_of(marks, map, width, regions, pixels, colour, tally, thin_min_size, scratch,
                                       ShadeJudged::own))
            return true;
    }
    const bool block_ground = on_block && judged == ShadeJudged::by_its_ink &&
                              marks_apart_on_block(marks.palette_rgb[ground], cover.contrast_sq(), n);
    const bool pale = shade_contrast || (cover.contrast_sq() < mark_contrast_sq(n) && !block_ground);
    if (pale && !by_ink)
        return judged == ShadeJudged::by_its_ink && is_stem_of_a_light_face(marks, map, width, regions, pixels,
                                                                            colour, ground, thin_min_size);
    const double contrast = cover.contrast_sq();
    // A lighter shade of this ink, on the blend toward the ground, half-way
    // at least: small text in a grey or a colour is drawn mostly in such a
    // shade, with a few pixels of its full ink at the core of a stroke.
    const auto lighter_shade = [&](std::uint16_t c) {
        const auto& rgb = marks.palette_rgb[c];
        const double t = cover.of(rgb);
        return t >= kMarkHalfInk && t < 1.0 &&
               distance_sq(rgb, marks.palette_rgb[ground]) - t * t * contrast <= kShadeOfInk * kShadeOfInk * contrast;
    };
    for (const auto& [c, seen] : tally)
        if (c != ground && (pale ? *by_ink : cover).of(marks.palette_rgb[c]) >= kMarkHalfInk)
            return false;
    // A darker shade of this ink, this ink half-way to it at least: a dot
    // or a small letter drawn at three quarters of a near-black ink takes a
    // mid grey of its own, while the letters beside it keep the ink.
    const auto darker_shade = [&](std::uint16_t c) {
        const InkCover toward(marks.palette_rgb[ground], marks.palette_rgb[c]);
        const double t = toward.of(ink);
        const double reach = toward.contrast_sq();
        return t >= kMarkHalfInk && t < 1.0 &&
               distance_sq(ink, marks.palette_rgb[ground]) - t * t * reach <= kShadeOfInk * kShadeOfInk * reach;
    };
    // A flat mark of the ink (a hyphen) is most of the way to the ink in
    // each pixel; an anti-aliased dot (a colon's at 12 px) has lighter pixels
    // of its own too, half-way at least, and one most of the way.
    const auto cover_at = [&](std::uint32_t q) { return cover(marks.rgb.data() + 3 * std::size_t(q)); };
    // The dot of an i has its letter right below it, whatever the size of
    // the pieces that letter came out in, and a colon's dot its twin, of its
    // own ink, whatever the shade the letters beside it came out in (a
    // colon's dark core takes a darker colour than a light font's strokes).
    if (!pale && is_small_dot(pixels, width, cover_at, [&](std::uint32_t q) {
            return is_dot_over_stem(marks.rgb, width, height, q, cover, n <= kArtworkPaletteColours) ||
                   is_colon_dot(marks.rgb, width, height, q, cover, n <= kArtworkPaletteColours);
        }))
        return true;
    // So has the stem of an i its dot right above it: a column one pixel
    // wide, alone between the letters of a paler shade beside it, went as a
    // speck ("lilt" read "lt"). Its ground is the open ground, not a letter's
    // rim around it, which the stem and its dot merge into as one.
    if (!pale && on_open_ground(map, width, regions, pixels, ground, thin_min_size) &&
        is_stem_under_dot(marks.rgb, width, height, pixels, cover))
        return true;
    if (by_ink && is_small_dot(
                      pixels, width, [&](std::uint32_t q) { return (*by_ink)(marks.rgb.data() + 3 * std::size_t(q)); },
                      [&](std::uint32_t q) {
                          return is_dot_over_stem(marks.rgb, width, height, q, *by_ink, n <= kArtworkPaletteColours) ||
                                 is_colon_dot(marks.rgb, width, height, q, *by_ink, n <= kArtworkPaletteColours);
                      }))
        return true;
    // A full stop that falls across two pixels is one in either, as the
    // majority filter judged it, pixel by pixel.
    const auto full_stop = [&](const InkCover& c) {
        return pixels.size() <= 2 && std::ranges::any_of(pixels, [&](std::uint32_t q) {
                   return is_full_stop(marks.rgb, width, height, q, c, nullptr, n <= kArtworkPaletteColours);
               });
    };
    const auto hairline_stop = [&](const InkCover& c) {
        return pixels.size() <= 2 && std::ranges::any_of(pixels, [&](std::uint32_t q) {
                   bool hairline = false;
                   return is_full_stop(marks.rgb, width, height, q, c, &hairline, n <= kArtworkPaletteColours) &&
                          hairline;
               });
    };
    const bool by_ink_mark =
        by_ink && (full_stop(*by_ink) ||
                   is_faint_mark(marks.rgb, width, height, pixels, *by_ink, scratch) ||
                   is_anti_aliased_stroke(pixels, width, map.size(), [&](std::uint32_t q) {
                       return (*by_ink)(marks.rgb.data() + 3 * std::size_t(q));
                   }));
    const bool flat = pixels.size() >= 2 && std::all_of(pixels.begin(), pixels.end(), [&](std::uint32_t q) {
                          return cover_at(q) >= kMarkInk;
                      });
    if (pale && !by_ink_mark)
        return false;
    if (!pale && !flat && !by_ink_mark && !is_anti_aliased_stroke(pixels, width, map.size(), cover_at) &&
        !is_stroke_with_its_soft_side(pixels, width, map.size(), cover_at) &&
        !is_thin_letter(pixels, width, map.size(), cover_at) &&
        !full_stop(cover) &&
        !is_faint_mark(marks.rgb, width, height, pixels, cover, scratch)) {
        // The corners of a round dot's square, all but clean, may have
        // joined it (as the steps of a slanted line do): the dot is judged
        // by its inked pixels, the corners as its ring.
        std::vector<std::uint32_t> inked;
        for (const std::uint32_t q : pixels)
            if (cover_at(q) >= kMarkHalfInk)
                inked.push_back(q);
        const std::size_t pale = pixels.size() - inked.size();
        if (pale > kDotPaleCorners || 2 * pale >= pixels.size())
            inked.assign(pixels.begin(), pixels.end());
        const std::span<const std::uint32_t> dot = inked;
        double darkest = 0.0;
        for (const std::uint32_t q : dot) {
            const double c = cover_at(q);
            if (c < kMarkHalfInk)
                return false;
            darkest = std::max(darkest, c);
        }
        // A dot that falls across two pixels has no dark core, only its ink
        // (an i's dot at 13 px: two pixels half covered, with lighter halves
        // beside them); a crumb of that shade with no soft edge is no dot.
        if (darkest < kDotCore) {
            bool soft = false;
            for (const std::uint32_t q : dot) {
                const std::uint32_t qx = q % width, qy = q / width;
                const auto lighter_ink = [&](std::uint32_t m) {
                    return std::find(dot.begin(), dot.end(), m) == dot.end() && cover_at(m) > kSoftEdge;
                };
                soft = soft || (qx > 0 && lighter_ink(q - 1)) || (qx + 1 < width && lighter_ink(q + 1)) ||
                       (qy > 0 && lighter_ink(q - width)) || (qy + 1 < height && lighter_ink(q + width));
            }
            if (dot.size() < 2 || !soft)
                return false;
        }
        if (!is_anti_aliased_dot(marks.rgb, width, height, dot, cover, scratch))
            return false;
    }
    // A hairline face's strokes, a fifth of the way to the ink, often take
    // no colour of their own and go into the ground: a stop that its letter
    // in the picture makes one has no letters beside it here ("e." read "e").
    if (!pale && hairline_stop(cover))
        return true;
    // Letters beside it: a kept region of the same ink, or of a shade of it
    // (small text is drawn in two or three), within a few times the thin
    // size's side.
    // A light font's strokes are mostly a pale shade of its ink, a little
    // less than half-way to it, which only the stops and the cores of its
    // strokes reach; a much paler colour is text of a pale ink of its own.
    // A hairline face's strokes take a shade paler still, a third of the
    // way, and its stop, wider than they are, the darker shade they are a
    // blend of, or it is judged by that ink: beside a stop that is one by a
    // hairline face's letter, such strokes are its letters.
    constexpr double kLightFontShade = 0.4;
    std::optional<bool> stop;
    const auto light_font_shade = [&](std::uint16_t c) {
        const auto of_ink = marks.shade_ink_of(ground, c);
        const double t = cover.of(marks.palette_rgb[c]);
        if (t >= kLightFontShade && of_ink == colour)
            return true;
        if (t < kHairline * kLightFontShade || !of_ink || (*of_ink != colour && of_ink != by_ink_colour))
            return false;
        if (!stop)
            stop = hairline_stop(cover) || (by_ink && hairline_stop(*by_ink));
        return *stop;
    };
    const auto same_ink = [&](std::uint16_t c) {
        if (c == colour || c == by_ink_colour)
            return true;
        if (c == ground || c >= marks.palette_rgb.size())
            return false;
        return distance_sq(marks.palette_rgb[c], ink) <= kShadeOfInk * kShadeOfInk * contrast || lighter_shade(c) ||
               darker_shade(c) || light_font_shade(c);
    };
    // Or a run of small letters (": i/j" at 12 px, each mark smaller than
    // the thin size): their ink within reach, together, as much as one
    // letter of that size.
    // Each colour is judged once: a judgement may scan the whole palette,
    // and a photo's reach holds many pixels of a few of its many shades.
    std::vector<std::int8_t> judged_ink;
    const auto of_same_ink = [&](std::uint16_t c) {
        if (c >= n)
            return same_ink(c);
        if (judged_ink.empty())
            judged_ink.assign(n, -1);
        if (judged_ink[c] < 0)
            judged_ink[c] = same_ink(c) ? 1 : 0;
        return judged_ink[c] == 1;
    };
    const std::uint32_t own = regions.labels[pixels.front()];
    std::uint64_t nearby = 0;
    for (std::uint32_t y = ay; y <= by; ++y)
        for (std::uint32_t x = ax; x <= bx; ++x) {
            const std::size_t m = std::size_t(y) * width + x;
            if (regions.labels[m] == own || !of_same_ink(map[m]))
                continue;
            if (regions.sizes[regions.labels[m]] >= thin_min_size)
                return true;
            ++nearby;
        }
    // The mark's own ink counts toward them: a stroke of a few letters in
    // the colour of no other text (an "l, i" in red) is all such small pieces.
    // Text keeps its size however large the picture: a letter of 12 px text
    // is no more ink than the thin size of a picture 600 px on a side (the
    // "1." of a light monospace face alone on its label, a thin "7." and
    // its stop).
    return nearby + pixels.size() >= std::min<std::uint64_t>(thin_min_size, kLetterInk);
}

// Whether the colour beside `pixels` farthest from their ink is a flat
// block there: a region of it beside them of kBlockMarkBlock pixels or more.
bool on_flat_block(const SmallMarks& marks, std::span<const std::uint16_t> map, std::uint32_t width,
                   const RegionLabels& regions, std::span<const std::uint32_t> pixels, std::uint16_t colour,
                   std::span<const std::pair<std::uint16_t, std::uint32_t>> tally)
{
    const std::optional<std::uint16_t> far = ground_of_mark(marks, tally, colour);
    if (!far)
        return false;
    const std::uint16_t ground = *far;
    bool block = false;
    for (const std::uint32_t q : pixels)
        for_each_neighbour(q, width, map.size(), [&](std::size_t m) {
            block = block || (map[m] == ground && regions.sizes[regions.labels[m]] >= kBlockMarkBlock);
        });
    return block;
}

// A light face's dot drawn in its line colour, the palette's farthest colour
// from the ground, stands apart from it by the face's lower contrast: scaled
// down, the face never reaches its ink and no darker ink judges the dot. Its
// rim touching the stem's halo on one side and the ground on the other, the
// filter left it alone, and judged by the usual contrast it went into the
// ground. Only a dot by its own shape counts, with nothing half-way to the
// colour beside it but the ground's: grain is neither that compact nor that
// clean around.
bool is_light_face_dot(const SmallMarks& marks, std::span<const std::uint16_t> map,
                       std::span<const std::uint32_t> pixels, std::uint16_t colour,
                       std::span<const std::pair<std::uint16_t, std::uint32_t>> tally, std::uint32_t width,
                       std::uint32_t height, std::vector<std::uint32_t>& scratch)
{
    constexpr std::size_t kDotPixels = 2;
    const std::size_t n = marks.palette_rgb.size();
    const std::optional<std::uint16_t> far = ground_of_mark(marks, tally, colour);
    if (pixels.empty() || pixels.size() > kDotPixels || tally.size() > 3 || !far || n > kArtworkPaletteColours)
        return false;
    const auto& ground = marks.palette_rgb[*far];
    InkCover cover(ground, marks.palette_rgb[colour]);
    cover.with_clear(marks.see_through);
    if (cover.contrast_sq() < kLightFaceMarkContrastSq || cover.marks_apart(n))
        return false;
    if (!is_face_farthest_colour(map, width, pixels, marks.palette_rgb, *far, colour))
        return false;
    for (const auto& [c, seen] : tally)
        if (c != *far && cover.of(marks.palette_rgb[c]) >= kMarkHalfInk)
            return false;
    return std::ranges::any_of(pixels, [&](std::uint32_t q) {
        return is_dot_over_stem(marks.rgb, width, height, q, cover, true) ||
               is_colon_dot(marks.rgb, width, height, q, cover, true) ||
               is_full_stop(marks.rgb, width, height, q, cover, nullptr, true);
    }) || is_anti_aliased_dot(marks.rgb, width, height, pixels, cover, scratch);
}

bool is_small_mark(const SmallMarks& marks, std::span<const std::uint16_t> map, std::uint32_t width,
                   const RegionLabels& regions, std::span<const std::uint32_t> pixels, std::uint16_t colour,
                   std::span<const std::pair<std::uint16_t, std::uint32_t>> tally, std::uint32_t thin_min_size,
                   std::vector<std::uint32_t>& scratch, bool line_colour, bool on_block)
{
    if (is_small_mark_of(marks, map, width, regions, pixels, colour, tally, thin_min_size, scratch,
                         ShadeJudged::by_its_ink, on_block))
        return true;
    // A pale grey ink lies on the blend from a darker grey to the white, as
    // any grey does, and a thin face's strokes in it take it as their line
    // colour: judged as a shade of the darker grey only, its letters' stems,
    // dots and stops, as dark as the ink itself, went as specks ("fit: ii"
    // lost its i's and t). On artwork's palette a line colour on the open
    // ground, with no darker ink beside the mark whose rim it could be, is
    // judged as an ink of its own too.
    if (line_colour && marks.palette_rgb.size() <= kArtworkPaletteColours &&
        is_small_mark_of(marks, map, width, regions, pixels, colour, tally, thin_min_size, scratch,
                         ShadeJudged::own_on_open_ground))
        return true;
    if (line_colour && is_light_face_dot(marks, map, pixels, colour, tally, width, std::uint32_t(map.size() / width),
                                         scratch))
        return true;
    return is_lone_stem(marks, map, width, regions, pixels, colour, tally, thin_min_size) ||
           is_lone_thin_stroke(marks, map, width, regions, pixels, colour, tally, thin_min_size);
}

// The neighbour of `tally` that is a shade of the ink `colour`, when
// `chosen` is its ground (far from it) and lies on two opposite sides of most
// of its pixels (a stroke across its ground, not the rim of a shape between
// the shape and another colour); else `chosen`.
std::uint16_t shade_of_same_ink(const SmallMarks& marks, std::span<const std::uint16_t> map, std::uint32_t width,
                                std::span<const std::uint32_t> pixels, std::uint16_t colour, std::uint16_t chosen,
                                std::span<const std::pair<std::uint16_t, std::uint32_t>> tally)
{
    const std::size_t n = marks.palette_rgb.size();
    if (tally.size() < 2 || colour >= n || chosen >= n)
        return chosen;
    const auto& ink = marks.palette_rgb[colour];
    const double contrast = distance_sq(marks.palette_rgb[chosen], ink);
    if (contrast < mark_contrast_sq(marks.palette_rgb.size()))
        return chosen;
    std::uint16_t best = chosen;
    double nearest = kShadeOfInk * kShadeOfInk * contrast;
    for (const auto& [c, seen] : tally) {
        if (c == chosen || c >= n)
            continue;
        const double d = distance_sq(marks.palette_rgb[c], ink);
        if (d <= nearest) {
            nearest = d;
            best = c;
        }
    }
    if (best == chosen)
        return chosen;
    std::size_t across = 0;
    for (const std::uint32_t q : pixels) {
        const std::uint32_t x = q % width;
        const bool sideways = x > 0 && x + 1 < width && map[q - 1] == chosen && map[q + 1] == chosen;
        const bool upright = q >= width && std::size_t(q) + width < map.size() && map[q - width] == chosen &&
                             map[q + width] == chosen;
        across += sideways || upright;
    }
    return 2 * across < pixels.size() ? chosen : best;
}

// A light word on a darker block, JPEG'd with its colour halved, comes out
// in two or three light shades a little apart (the page's white among them,
// as the smear tints the strokes' cores): its small pieces in one touch the
// block's halo shades more than the other light shade, and merged into the
// halo the letters went over to the block's blue or red. A piece lighter
// than kLightPieceLuma, in a box about it darker than kLightPieceBlockLuma
// on the mean, takes the light neighbour nearest its own colour (within
// kLightPieceNear) instead of a `chosen` kLightPieceStep darker than both.
constexpr double kLightPieceLuma = 160.0;
constexpr double kLightPieceBlockLuma = 150.0;
constexpr double kLightPieceNear = 96.0;
constexpr double kLightPieceStep = 40.0;
constexpr std::uint32_t kLightPieceBox = 6;
std::uint16_t light_shade_beside(const SmallMarks& marks, std::uint32_t width, std::span<const std::uint32_t> pixels,
                                 std::uint16_t colour, std::uint16_t chosen,
                                 std::span<const std::pair<std::uint16_t, std::uint32_t>> tally)
{
    const std::size_t n = marks.palette_rgb.size();
    if (tally.size() < 2 || colour >= n || chosen >= n)
        return chosen;
    const auto& ink = marks.palette_rgb[colour];
    const double chosen_luma = luma_of(marks.palette_rgb[chosen]);
    if (luma_of(ink) <= kLightPieceLuma || chosen_luma + kLightPieceStep > luma_of(ink))
        return chosen;
    std::uint16_t best = chosen;
    double nearest = kLightPieceNear * kLightPieceNear;
    for (const auto& [c, seen] : tally) {
        if (c == chosen || c >= n || luma_of(marks.palette_rgb[c]) <= std::max(kLightPieceLuma, chosen_luma + kLightPieceStep))
            continue;
        const double d = distance_sq(marks.palette_rgb[c], ink);
        if (d < nearest) {
            nearest = d;
            best = c;
        }
    }
    if (best == chosen)
        return chosen;
    // On a darker block, not the page: a dark word's pale rim lies between
    // its ink and the page's white just so. The box reaches past a bold dark
    // word's strokes, whose light gaps lie amid them, to the panel beyond.
    const std::size_t height = marks.rgb.size() / (3 * std::size_t(width));
    std::uint32_t x0 = width, y0 = std::uint32_t(height), x1 = 0, y1 = 0;
    for (const std::uint32_t q : pixels) {
        x0 = std::min(x0, q % width);
        x1 = std::max(x1, q % width);
        y0 = std::min(y0, q / width);
        y1 = std::max(y1, q / width);
    }
    x0 = x0 > kLightPieceBox ? x0 - kLightPieceBox : 0;
    y0 = y0 > kLightPieceBox ? y0 - kLightPieceBox : 0;
    x1 = std::min(width - 1, x1 + kLightPieceBox);
    y1 = std::min(std::uint32_t(height - 1), y1 + kLightPieceBox);
    double sum = 0.0;
    std::size_t count = 0;
    for (std::uint32_t y = y0; y <= y1; ++y)
        for (std::uint32_t x = x0; x <= x1; ++x) {
            sum += luma_of(rgb_of(marks.rgb, std::size_t(y) * width + x));
            ++count;
        }
    return sum < kLightPieceBlockLuma * double(count) ? best : chosen;
}

// A thin word on a block of its hue, JPEG'd or blurred, comes out as pieces of a few
// pixels in its ink, strung along by a shade between the ink and the block:
// each piece shares most of its sides with the block, and merged there the
// word went over to the block's colour. A piece that small, far from the
// colour chosen, takes instead a neighbour lying on the way from that colour
// to its ink (its own stroke's blend), when it has one; else `chosen`.
// A noisy photo's specks lie between shades just as often, but amid grain,
// not on a block, and kept apart they multiply its shapes: the colour chosen
// must be a flat block beside the piece, a region of at least kInkPieceBlock
// pixels or, JPEG'd in many shades, a box kStrokeReach around the piece that
// shows only mixes of block and ink (all but 1 in kOffStrokeShare pixels
// within kOffStroke of the span off the line between them) and the block
// itself in at least 1 in kBlockShare pixels. A grey photo's grain lies on
// the grey line between any two of its shades, but not mostly at one end.
constexpr std::size_t kInkPiecePixels = 6;
constexpr std::uint32_t kInkPieceBlock = 256;
constexpr std::size_t kStrokeReach = 2;
constexpr double kOffStroke = 0.15;
constexpr std::size_t kOffStrokeShare = 16;
constexpr std::size_t kBlockShare = 3;
constexpr double kOnTheWayFrom = 0.3;
constexpr double kOnTheWayTo = 0.85;
constexpr double kOffTheWay = 0.2;
// The piece and the pixels beside it that the picture shows nearer its ink
// than the block, on the way between them, joined to it within kRunReach of
// its box: a stroke's are a thin line at least kRunLeast pixels long, no
// more than kRunWidth times the longer side of their box (up to kRunPixels
// are followed); a photo's grain around a speck is a blob or a few specks.
constexpr std::size_t kRunReach = 6;
constexpr std::size_t kRunPixels = 64;
constexpr std::size_t kRunLeast = 8;
constexpr double kRunWidth = 2.0;
constexpr double kRunInk = 0.5;
constexpr std::size_t kRunOffShare = 8;
bool runs_along(const SmallMarks& marks, std::uint32_t width, std::size_t height, std::span<const std::uint32_t> pixels,
                const InkCover& cover)
{
    const auto [x0, y0, x1, y1] = widened(box_of(pixels, width), kRunReach, width, height);
    const auto inky = [&](std::size_t q) {
        const std::array<double, 3> c = rgb_of(marks.rgb, q);
        return cover.of(c) >= kRunInk && cover.off_blend_sq(c) <= kOffStroke * kOffStroke * cover.contrast_sq();
    };
    std::vector<std::uint32_t> run(pixels.begin(), pixels.end());
    for (std::size_t i = 0; i < run.size() && run.size() < kRunPixels; ++i) {
        const std::size_t x = run[i] % width, y = run[i] / width;
        for (std::size_t ny = y > y0 ? y - 1 : y0; ny <= std::min<std::size_t>(y + 1, y1); ++ny)
            for (std::size_t nx = x > x0 ? x - 1 : x0; nx <= std::min<std::size_t>(x + 1, x1); ++nx) {
                const std::uint32_t m = std::uint32_t(ny * width + nx);
                if (run.size() < kRunPixels && inky(m) && std::find(run.begin(), run.end(), m) == run.end())
                    run.push_back(m);
            }
    }
    const auto [rx0, ry0, rx1, ry1] = box_of(run, width);
    const std::size_t longer = std::max(rx1 - rx0, ry1 - ry0) + 1;
    if (run.size() < kRunLeast)
        return false;
    return double(run.size()) <= kRunWidth * double(longer);
}

std::uint16_t blend_towards_ink(const SmallMarks& marks, std::span<const std::uint16_t> map, std::uint32_t width,
                                const RegionLabels& regions, std::span<const std::uint32_t> pixels,
                                std::uint16_t colour, std::uint16_t chosen,
                                std::span<const std::pair<std::uint16_t, std::uint32_t>> tally)
{
    const std::size_t n = marks.palette_rgb.size();
    if (tally.size() < 2 || pixels.size() > kInkPiecePixels || colour >= n || chosen >= n)
        return chosen;
    const auto& ink = marks.palette_rgb[colour];
    const auto& from = marks.palette_rgb[chosen];
    const double contrast = distance_sq(from, ink);
    if (contrast < mark_contrast_sq(n))
        return chosen;
    std::uint16_t best = chosen;
    std::uint32_t most = 0;
    for (const auto& [c, seen] : tally) {
        if (c == chosen || c >= n)
            continue;
        const auto& shade = marks.palette_rgb[c];
        double along = 0.0;
        for (int k = 0; k < 3; ++k)
            along += (shade[k] - from[k]) * (ink[k] - from[k]);
        const double t = along / contrast;
        if (t < kOnTheWayFrom || t > kOnTheWayTo)
            continue;
        const double off = distance_sq(shade, from) - t * t * contrast;
        if (off > kOffTheWay * kOffTheWay * contrast || seen <= most)
            continue;
        most = seen;
        best = c;
    }
    if (best == chosen)
        return chosen;
    bool on_block = false;
    for (const std::uint32_t q : pixels)
        for_each_neighbour(q, width, map.size(), [&](std::size_t m) {
            on_block = on_block || (map[m] == chosen && regions.sizes[regions.labels[m]] >= kInkPieceBlock);
        });
    if (on_block)
        return best;
    // A JPEG'd block of a large palette is many small regions of shades
    // near its colour; beside the stroke the picture still shows only the
    // block and mixes of it with the ink.
    if (marks.rgb.size() != 3 * map.size())
        return chosen;
    const std::size_t height = map.size() / width;
    const auto [x0, y0, x1, y1] = widened(box_of(pixels, width), kStrokeReach, width, height);
    const InkCover cover(from, ink);
    std::size_t looked = 0, off_stroke = 0, of_block = 0;
    for (std::size_t y = y0; y <= y1; ++y)
        for (std::size_t x = x0; x <= x1; ++x) {
            const std::array<double, 3> c = rgb_of(marks.rgb, y * width + x);
            const double t = std::clamp(cover.of(c), 0.0, 1.0);
            const double off = cover.off_blend_sq(c);
            ++looked;
            off_stroke += off > kOffStroke * kOffStroke * contrast;
            of_block += t < kOffStroke && off <= kOffStroke * kOffStroke * contrast;
        }
    if (off_stroke * kOffStrokeShare <= looked && of_block * kBlockShare >= looked)
        return best;
    // Inside a letter, between two strokes or along a line the box shows the
    // other strokes and their blends more than the block: there the piece's
    // own ink must run on beside it as a thin stroke, and all but 1 in
    // kRunOffShare pixels of the box lie on the way between block and ink.
    if (off_stroke * kRunOffShare > looked)
        return chosen;
    return runs_along(marks, width, height, pixels, cover) ? best : chosen;
}

// A thin ring or slanted line of a colour that is flat elsewhere steps from
// pixel to pixel across corners where it covers less than half of each
// pixel: its pieces there are a pixel or two, each touching the next at a
// corner only. For a piece that touches its ground alone, of the two pixels
// that share both corners the one the line covers more takes its colour, when
// the line covers a quarter of it at least and the other is clean ground; the
// pieces then join and are judged again, as one. Returns whether any pixel
// was taken.
bool join_corner_steps(const SmallMarks& marks, std::span<std::uint16_t> map, std::uint32_t width,
                       const RegionLabels& regions, std::uint32_t region, std::span<const std::uint32_t> pixels,
                       std::uint16_t colour)
{
    const std::size_t n = marks.palette_rgb.size();
    if (colour >= n)
        return false;
    const std::uint32_t height = std::uint32_t(map.size() / width);
    const auto cover_of = [&](std::uint32_t m) {
        const std::uint16_t under = map[m];
        if (under >= n)
            return 0.0;
        InkCover cover(marks.palette_rgb[under], marks.palette_rgb[colour]);
        cover.with_clear(marks.see_through);
        return cover.marks_apart(marks.palette_rgb.size()) ? cover(marks.rgb.data() + 3 * std::size_t(m)) : 0.0;
    };
    bool joined = false;
    for (const std::uint32_t q : pixels) {
        const std::uint32_t qx = q % width, qy = q / width;
        for (const auto& [dx, dy] : {std::pair{-1, -1}, {1, -1}, {-1, 1}, {1, 1}}) {
            if ((dx < 0 && qx == 0) || (dx > 0 && qx + 1 >= width) || (dy < 0 && qy == 0) ||
                (dy > 0 && qy + 1 >= height))
                continue;
            const std::uint32_t mx = std::uint32_t(std::int64_t(qx) + dx), my = std::uint32_t(std::int64_t(qy) + dy);
            const std::uint32_t m = my * width + mx;
            if (map[m] != colour || regions.labels[m] == region)
                continue;
            const std::uint32_t a = qy * width + mx, b = my * width + qx;
            if (map[a] == colour || map[b] == colour)
                continue;
            const double ca = cover_of(a), cb = cover_of(b);
            const std::uint32_t take = ca >= cb ? a : b;
            if (std::max(ca, cb) < kStepCover || std::min(ca, cb) > kCleanCover)
                continue;
            map[take] = colour;
            joined = true;
        }
    }
    return joined;
}

// How far from its ink's own colour a lighter shade of it lies, at least
// and at most, as a share of the way to the ground, and how near that way.
constexpr double kShadeFrom = 0.15, kShadeTo = 0.85;
constexpr double kShadeAsideSq = 20.0 * 20.0;

// Whether the thin colours beside a piece of a thin line are all ruled
// hairlines' colours that are lighter shades of its own colour toward the
// ground beside it (the ground being its heaviest neighbour of a colour
// that is not thin).
bool ringed_by_rules_of_its_shade(const SmallMarks& marks, std::uint16_t colour,
                                  std::span<const std::pair<std::uint16_t, std::uint32_t>> tally,
                                  const std::function<bool(std::uint16_t)>& is_thin)
{
    const auto palette_rgb = marks.palette_rgb;
    const std::size_t n = palette_rgb.size();
    std::optional<std::pair<std::uint16_t, std::uint32_t>> ground;
    for (const auto& entry : tally)
        if (!is_thin(entry.first) && (!ground || entry.second > ground->second))
            ground = entry;
    if (colour >= n || !ground || ground->first >= n)
        return false;
    const InkCover cover(palette_rgb[ground->first], palette_rgb[colour]);
    if (!cover.marks_apart(marks.palette_rgb.size()))
        return false;
    for (const auto& [c, seen] : tally) {
        if (!is_thin(c))
            continue;
        if (c >= n || c >= marks.rule_colours.size() || !marks.rule_colours[c])
            return false;
        const auto& shade = palette_rgb[c];
        const double t = cover.of(shade);
        if (t < 1.0 - kShadeTo || t > 1.0 - kShadeFrom)
            return false;
        double aside = 0.0;
        for (std::size_t k = 0; k < 3; ++k) {
            const double on = palette_rgb[ground->first][k] + t * (palette_rgb[colour][k] - palette_rgb[ground->first][k]);
            aside += (shade[k] - on) * (shade[k] - on);
        }
        if (aside > kShadeAsideSq)
            return false;
    }
    return true;
}

// A dot of 12 px text centred on the corner of four pixels covers each of
// them alike and under half: a square of one light shade of the ink, ringed
// by clean ground, which the judging of shades (shaded_dot) takes for an even
// crumb. It is a dot when letters of its shade's ink, or of an ink that the
// shade is a blend of (with the ground), stand within reach, each of its
// pixels covered by that ink a quarter at least, and together with the ring
// as much as kShadedDotInk pixels.
constexpr double kCornerDotLeast = 0.25; // each pixel's cover by the ink, at least
constexpr double kCornerDotSpread = 0.35; // between the most and least covered
constexpr double kCornerDotRing = 0.25;   // each pixel of the ring, at most

bool is_corner_dot(const SmallMarks& marks, std::span<const std::uint16_t> map,
                   std::uint32_t width, const RegionLabels& regions, std::span<const std::uint32_t> pixels,
                   std::uint16_t colour, std::span<const std::pair<std::uint16_t, std::uint32_t>> tally,
                   std::uint32_t thin_min_size)
{
    const std::size_t n = marks.palette_rgb.size();
    if (pixels.size() != 4 || tally.size() != 1 || colour >= n || tally.front().first >= n)
        return false;
    const std::uint32_t height = std::uint32_t(map.size() / width);
    const std::uint32_t q = *std::min_element(pixels.begin(), pixels.end()), x0 = q % width, y0 = q / width;
    if (x0 == 0 || y0 == 0 || x0 + 2 >= width || y0 + 2 >= height)
        return false;
    for (const std::uint32_t m : {q + 1, q + width, q + width + 1})
        if (std::find(pixels.begin(), pixels.end(), m) == pixels.end())
            return false;
    const std::uint16_t ground = tally.front().first;
    const auto& shade = marks.palette_rgb[colour];
    const auto in_square = [&](std::uint32_t x, std::uint32_t y) {
        return y >= y0 && y <= y0 + 1 && x >= x0 && x <= x0 + 1;
    };
    for (std::uint32_t y = y0 - 1; y <= y0 + 2; ++y)
        for (std::uint32_t x = x0 - 1; x <= x0 + 2; ++x)
            if (!in_square(x, y) && map[y * width + x] != ground)
                return false;
    // The ink: the farthest from the ground of the colours of letters within
    // reach that the square's shade is a blend of (or is). Letters are a
    // region of such a colour of the thin size, or a run of small ones (": i/j"
    // at 12 px) that hold as much of them together.
    const std::uint32_t reach = letters_reach(thin_min_size);
    const std::uint32_t ax = x0 > reach ? x0 - reach : 0, ay = y0 > reach ? y0 - reach : 0;
    const std::uint32_t bx = std::min(width - 1, x0 + 1 + reach), by = std::min(height - 1, y0 + 1 + reach);
    const std::uint32_t own = regions.labels[q];
    std::vector<std::pair<std::uint16_t, bool>> judged; // each colour seen: whether the shade is its blend
    std::optional<std::uint16_t> ink;
    double farthest = 0.0;
    bool letter = false;
    std::uint64_t held_by_letters = 0;
    for (std::uint32_t y = ay; y <= by; ++y)
        for (std::uint32_t x = ax; x <= bx; ++x) {
            const std::size_t m = std::size_t(y) * width + x;
            const std::uint16_t c = map[m];
            if (c == ground || c >= n || regions.labels[m] == own)
                continue;
            auto verdict = std::find_if(judged.begin(), judged.end(), [&](const auto& j) { return j.first == c; });
            if (verdict == judged.end()) {
                const InkCover cover(marks.palette_rgb[ground], marks.palette_rgb[c]);
                const double t = cover.of(shade);
                const bool blend = cover.marks_apart(marks.palette_rgb.size()) && t > 0.0 && t <= 1.0 &&
                                   distance_sq(shade, marks.palette_rgb[ground]) - t * t * cover.contrast_sq() <=
                                       kShadeOfInk * kShadeOfInk * cover.contrast_sq();
                verdict = judged.insert(judged.end(), {c, blend});
                if (blend && cover.contrast_sq() > farthest) {
                    ink = c;
                    farthest = cover.contrast_sq();
                }
            }
            if (!verdict->second)
                continue;
            letter = letter || regions.sizes[regions.labels[m]] >= thin_min_size;
            ++held_by_letters;
        }
    if (!letter && held_by_letters < thin_min_size)
        return false;
    if (!ink)
        return false;
    InkCover cover(marks.palette_rgb[ground], marks.palette_rgb[*ink]);
    cover.with_clear(marks.see_through);
    const auto cover_at = [&](std::uint32_t m) { return cover(marks.rgb.data() + 3 * std::size_t(m)); };
    double least = 1.0, most = 0.0, held = 0.0;
    for (const std::uint32_t m : pixels) {
        const double c = cover_at(m);
        least = std::min(least, c);
        most = std::max(most, c);
        held += std::clamp(c, 0.0, 1.0);
    }
    if (least < kCornerDotLeast || most - least > kCornerDotSpread)
        return false;
    for (std::uint32_t y = y0 - 1; y <= y0 + 2; ++y)
        for (std::uint32_t x = x0 - 1; x <= x0 + 2; ++x) {
            if (in_square(x, y))
                continue;
            const double c = cover_at(y * width + x);
            if (c > kCornerDotRing)
                return false;
            held += std::max(c, 0.0);
        }
    return held >= kShadedDotInk;
}

// The counter of a small letter (the bowl of a b or a g at 12 px) is a few
// pixels of the ground wholly inside the letter: merged, it fills the
// letter into a blot. It is kept when every colour around it is a far ink
// or a light shade of one (small text comes in two or three shades of its
// ink; a light face's bowl is mostly its palest), those pixels join into a
// letter no larger than a few letters of the thin size that touches the
// ground outside too, and two of its pixels at least are clean ground (a
// speck of grain inside a stroke is one pixel), or one of a larger counter.
constexpr std::uint32_t kCounterLetterSizes = 16; // the enclosing letter, at most, in thin sizes
// Small letters touch their neighbours through their rims ("egg" at 12 px):
// the pixels joined round a counter of three pixels hold two or three
// letters, more than two dozen times the counter.
constexpr std::size_t kCounterLetterShare = 48; // and at most this many times the counter, past one thin size
constexpr std::size_t kCounterCleanPixels = 2;
// A blurred word's grain fills a counter of several pixels with shades a
// little off the ground: one clean pixel among them shows the ground, which
// a speck in a stroke, a pixel or two, does not.
constexpr std::size_t kCounterOneCleanPixels = 4;
// A thin face's word blurred (and JPEG'd) is drawn in one light shade of
// its ink, no darker shade in the palette: that shade is the letter's ink,
// though nearer its ground than a mark's (artwork palettes).
constexpr double kCounterInkContrastSq = 64.0 * 64.0;
constexpr std::uint32_t kCounterStrokeReach = 4; // steps across a small letter's stroke and its soft rims
constexpr std::size_t kCounterWordSizes = 128;     // a word's shape, at most, in thin sizes

bool is_letter_counter(const SmallMarks& marks, std::span<const std::uint16_t> map, std::uint32_t width,
                       const RegionLabels& regions, std::uint32_t region, std::span<const std::uint32_t> pixels,
                       std::uint16_t colour, std::span<const std::pair<std::uint16_t, std::uint32_t>> tally,
                       std::uint32_t thin_min_size, PixelMarks& visited,
                       std::vector<std::uint32_t>& letter)
{
    const std::size_t n = map.size();
    const std::size_t colours = marks.palette_rgb.size();
    if (colour >= colours || pixels.size() < kCounterCleanPixels || tally.empty())
        return false;
    std::uint16_t darkest = tally.front().first;
    for (const auto& [c, seen] : tally) {
        if (c >= colours)
            return false;
        if (distance_sq(marks.palette_rgb[c], marks.palette_rgb[colour]) >
            distance_sq(marks.palette_rgb[darkest], marks.palette_rgb[colour]))
            darkest = c;
    }
    double far = mark_contrast_sq(colours);
    const auto far_ink = [&](std::uint16_t c) {
        return InkCover(marks.palette_rgb[colour], marks.palette_rgb[c]).contrast_sq() >= far;
    };
    // A colour near the counter's is a shade of one of the far inks around
    // it (on the blend of the two, short of the ink), or of a far ink of the
    // palette: a hairline face's letter is drawn in its pale shade alone.
    const auto ink_of = [&](std::uint16_t c) -> std::optional<std::uint16_t> {
        if (far_ink(c))
            return c;
        if (const auto ink = marks.shade_ink_of(colour, c); ink && far_ink(*ink))
            return ink;
        return std::nullopt;
    };
    const auto shade_of_ink = [&](std::uint16_t c) {
        for (const auto& [ink, seen] : tally) {
            if (!far_ink(ink))
                continue;
            const InkCover toward(marks.palette_rgb[colour], marks.palette_rgb[ink]);
            const double t = toward.of(marks.palette_rgb[c]);
            if (t > 0.0 && t < 1.0 &&
                toward.off_blend_sq(marks.palette_rgb[c]) <= kShadeOfInk * kShadeOfInk * toward.contrast_sq())
                return true;
        }
        return false;
    };
    auto ink = ink_of(darkest);
    // No far ink round it, nor one in the palette its ring is a shade of:
    // a blurred thin word's one light shade is its ink. Not where the
    // counter's colour is itself a shade between that ring and another
    // colour: a halo's pocket inside a letter's light rim is no counter.
    if (!ink && colours <= kArtworkPaletteColours && !marks.shade_ink_of(darkest, colour)) {
        far = kCounterInkContrastSq;
        ink = ink_of(darkest);
    }
    if (!ink)
        return false;
    for (const auto& [c, seen] : tally)
        if (!ink_of(c) && !shade_of_ink(c))
            return false;
    darkest = *ink;
    // The ring merged down to a light shade of the letter's ink in an earlier
    // round (a crisp bowl's half-inked row beside it is then most of the way
    // to that shade): the counter is judged by the ink itself.
    if (const auto deeper = marks.shade_ink_of(colour, darkest); deeper && far_ink(*deeper))
        darkest = *deeper;
    InkCover cover(marks.palette_rgb[colour], marks.palette_rgb[darkest]);
    cover.with_clear(marks.see_through);
    std::size_t clean = 0;
    for (const std::uint32_t q : pixels) {
        const double c = cover(marks.rgb.data() + 3 * std::size_t(q));
        if (c > kMarkHalfInk)
            return false;
        clean += c <= kCleanCover;
    }
    if (clean < kCounterCleanPixels && !(clean > 0 && pixels.size() >= kCounterOneCleanPixels))
        return false;
    // The letter: the pixels of other colours than the counter's joined to it.
    const std::size_t thin = std::max<std::uint32_t>(thin_min_size, 1);
    const std::size_t most = std::min(kCounterLetterSizes * thin, kCounterLetterShare * pixels.size() + thin);
    letter.clear();
    bool outside = false, small = true;
    const auto visit = [&](std::size_t m) {
        if (map[m] == colour) {
            outside = outside || regions.labels[m] != region;
            return;
        }
        if (visited[m] || !small)
            return;
        visited[m] = 1;
        letter.push_back(std::uint32_t(m));
        small = letter.size() <= most;
    };
    for (const std::uint32_t q : pixels)
        for_each_neighbour(q, width, n, visit);
    for (std::size_t k = 0; k < letter.size() && small; ++k)
        for_each_neighbour(letter[k], width, n, visit);
    for (const std::uint32_t q : letter)
        visited[q] = 0;
    if (small || !outside)
        return small && outside;
    // Blurred small text joins its letters through their halo, so a word
    // is one shape far past a few letters: the counter is one still when
    // the ground outside lies a few steps away across the letter's stroke,
    // through shapes no larger than a word's (a crumb of ink beside its
    // letter is no counter of the page's ground around it).
    const std::size_t word = kCounterWordSizes * thin;
    letter.clear();
    outside = false;
    bool words = true;
    std::size_t ring = 0;
    const auto across = [&](std::size_t m) {
        if (map[m] == colour) {
            outside = outside || regions.labels[m] != region;
            return;
        }
        if (visited[m])
            return;
        visited[m] = 1;
        letter.push_back(std::uint32_t(m));
        words = words && regions.sizes[regions.labels[m]] <= word;
    };
    for (const std::uint32_t q : pixels)
        for_each_neighbour(q, width, n, across);
    // Where a pixel round the counter touches the ground outside, it is the
    // letter's stroke, half-way to its ink at least: a pocket of ground
    // between two letters is walled there by their soft rims alone.
    bool thick = true;
    for (const std::uint32_t q : letter) {
        bool touches = false;
        for_each_neighbour(q, width, n, [&](std::size_t m) {
            touches = touches || (map[m] == colour && regions.labels[m] != region);
        });
        thick = thick && (!touches || cover(marks.rgb.data() + 3 * std::size_t(q)) >= kMarkHalfInk);
    }
    for (std::uint32_t step = 1; step < kCounterStrokeReach && thick && !outside && words; ++step) {
        const std::size_t end = letter.size();
        for (; ring < end && !outside && words; ++ring)
            for_each_neighbour(letter[ring], width, n, across);
    }
    for (const std::uint32_t q : letter)
        visited[q] = 0;
    return thick && outside && words;
}

// A dot of small text whose anti-aliased pixels fell to a paler colour of
// another ink (a grey half-way between the letters' ink and the ground), its
// darkest pixel too, is a crumb of that colour to shaded_dot; that pixel
// shows the dot's ink, a colour of the letters beside it. The dot's pixels
// must lie on the blend of the ground and that ink, its darkest most of the
// way, nearer that ink than its own colour. Returns the ink's index.
std::optional<std::uint16_t> dot_of_letters_ink(const SmallMarks& marks, std::span<const std::uint16_t> map,
                                                std::uint32_t width, const RegionLabels& regions,
                                                std::span<const std::uint32_t> pixels, std::uint16_t colour,
                                                std::span<const std::pair<std::uint16_t, std::uint32_t>> tally,
                                                std::uint32_t thin_min_size)
{
    constexpr std::size_t kMostPixels = 8;
    constexpr double kCore = 0.75;     // of the way from the ground to the ink, at the darkest pixel
    constexpr double kOffBlend = 0.35; // of the ink's distance from the ground
    constexpr std::uint32_t kReach = 3;
    const std::size_t n = marks.palette_rgb.size();
    if (pixels.empty() || pixels.size() > kMostPixels || tally.size() != 1 || colour >= n || tally[0].first >= n)
        return std::nullopt;
    const std::uint32_t height = std::uint32_t(map.size() / width);
    const auto [x0, y0, x1, y1] = box_of(pixels, width);
    if (std::max(x1 - x0, y1 - y0) > 3 || std::min(x1 - x0, y1 - y0) > 2 || x0 == 0 || y0 == 0 || x1 + 1 >= width ||
        y1 + 1 >= height)
        return std::nullopt;
    const std::uint16_t ground = tally[0].first;
    const auto& ground_rgb = marks.palette_rgb[ground];
    const auto pixel_rgb = [&](std::uint32_t q) {
        const std::uint8_t* p = marks.rgb.data() + 3 * std::size_t(q);
        return std::array<double, 3>{double(p[0]), double(p[1]), double(p[2])};
    };
    const std::uint32_t core =
        *std::ranges::max_element(pixels, {}, [&](std::uint32_t q) { return distance_sq(pixel_rgb(q), ground_rgb); });
    const auto core_rgb = pixel_rgb(core);
    std::optional<std::uint16_t> best;
    double best_sq = distance_sq(core_rgb, marks.palette_rgb[colour]);
    const std::uint32_t wx0 = x0 > kReach ? x0 - kReach : 0, wy0 = y0 > kReach ? y0 - kReach : 0;
    const std::uint32_t wx1 = std::min(width - 1, x1 + kReach), wy1 = std::min(height - 1, y1 + kReach);
    for (std::uint32_t y = wy0; y <= wy1; ++y)
        for (std::uint32_t x = wx0; x <= wx1; ++x) {
            const std::uint32_t m = y * width + x;
            const std::uint16_t ink = map[m];
            if (ink == ground || ink == colour || ink >= n || (best && ink == *best) ||
                regions.sizes[regions.labels[m]] < thin_min_size)
                continue;
            const auto& ink_rgb = marks.palette_rgb[ink];
            const double ink_sq = distance_sq(core_rgb, ink_rgb);
            if (ink_sq >= best_sq)
                continue;
            InkCover cover(ground_rgb, ink_rgb);
            cover.with_clear(marks.see_through);
            if (!cover.marks_apart(marks.palette_rgb.size()) || cover.of(core_rgb) < kCore)
                continue;
            const bool on_blend = std::ranges::all_of(pixels, [&](std::uint32_t q) {
                return cover.off_blend_sq(pixel_rgb(q)) <= kOffBlend * kOffBlend * cover.contrast_sq();
            });
            if (!on_blend)
                continue;
            best = ink;
            best_sq = ink_sq;
        }
    return best;
}

// Whether the neighbour colour `other` of a small region shows only the
// region's own ink there: `other` is another ink, off the blend of the
// ground and the region's colour, while each of its pixels beside the region
// lies on that blend, far nearer it than to any blend of the ground and
// `other` (the soft column beside a dark stem, taken for a grey of another
// ink because a light purple is nearest that grey). Merged into it, the stem
// would take that other ink, and the letter's next piece after it.
bool shows_own_ink(const SmallMarks& marks, std::span<const std::uint16_t> map, std::uint32_t width,
                   std::span<const std::uint32_t> pixels, std::uint16_t colour, std::uint16_t other,
                   std::uint16_t ground)
{
    constexpr double kNearer = 0.5; // its distance from the ink's blend, at most this share of that from other's
    // A piece of a stroke beside a column of its soft edge: a crumb of a
    // pixel or two beside another, in the shades of a letter's rim, says
    // nothing of which ink its neighbour shows.
    constexpr std::size_t kLeastPixels = 3;
    const std::size_t n = marks.palette_rgb.size();
    if (pixels.size() < kLeastPixels || colour >= n || other >= n || ground >= n || other == ground ||
        other == colour)
        return false;
    InkCover ink(marks.palette_rgb[ground], marks.palette_rgb[colour]);
    ink.with_clear(marks.see_through);
    InkCover toward_other(marks.palette_rgb[ground], marks.palette_rgb[other]);
    toward_other.with_clear(marks.see_through);
    if (!ink.marks_apart(marks.palette_rgb.size()))
        return false;
    if (ink.off_blend_sq(marks.palette_rgb[other]) <= kShadeOffBlend * kShadeOffBlend)
        return false; // a shade of the region's own ink
    std::vector<std::uint32_t> seen;
    bool all = true;
    for (const std::uint32_t q : pixels)
        for_each_neighbour(q, width, map.size(), [&](std::uint32_t m) {
            if (map[m] != other || !all || std::ranges::find(seen, m) != seen.end())
                return;
            seen.push_back(m);
            const std::uint8_t* p = marks.rgb.data() + 3 * std::size_t(m);
            const std::array<double, 3> rgb{double(p[0]), double(p[1]), double(p[2])};
            all = ink.off_blend_sq(rgb) <= kNearer * kNearer * toward_other.off_blend_sq(rgb);
        });
    return all && seen.size() >= kLeastPixels;
}

double length_sq(const std::array<double, 3>& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

double cos_sq_between(const std::array<double, 3>& a, const std::array<double, 3>& b, double& dot)
{
    dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    const double both = length_sq(a) * length_sq(b);
    return both > 0.0 ? dot * dot / both : 0.0;
}

constexpr double kCrispEdgeWidth = 3.0;             // px, the soft band of an anti-aliased edge unblurred
constexpr double kClearlyColouredSq = 28.0 * 28.0; // RGB chroma of a pixel that plainly shows a hue
constexpr double kGreyChromaSq = 4.0 * 4.0;        // a palette colour this near its grey is one
constexpr double kSameHueCos = 0.5;                // 60 degrees between two hues, at most, for one ink's

// Whether the darker half of a region of a coloured ink shows that ink's hue
// plainly (the core of a thin stroke in dark red or violet). Such a core is
// no shade of a grey or of another ink ringing it, however many of its
// neighbours those took: merged into one, the stroke changed colour. Its
// paler pixels are the stroke's rim and show little of any hue, so they
// say nothing.
bool shows_its_hue(const SmallMarks& marks, std::span<const std::uint32_t> pixels, std::uint16_t colour)
{
    constexpr std::size_t kLeastPixels = 3; // a crumb says nothing of its hue
    if (pixels.size() < kLeastPixels || colour >= marks.palette_rgb.size())
        return false;
    const auto ink = chroma_of(marks.palette_rgb[colour]);
    if (length_sq(ink) < kClearlyColouredSq)
        return false;
    std::vector<std::pair<double, bool>> seen; // lightness, plainly of the hue
    seen.reserve(pixels.size());
    for (const std::uint32_t q : pixels) {
        const std::uint8_t* p = marks.rgb.data() + 3 * std::size_t(q);
        if (marks.see_through && p[0] == marks.see_through->red && p[1] == marks.see_through->green &&
            p[2] == marks.see_through->blue)
            continue;
        const std::array<double, 3> rgb{double(p[0]), double(p[1]), double(p[2])};
        const auto c = chroma_of(rgb);
        double dot = 0.0;
        seen.emplace_back(rgb[0] + rgb[1] + rgb[2], length_sq(c) >= kClearlyColouredSq &&
                                                        cos_sq_between(c, ink, dot) >= kSameHueCos * kSameHueCos &&
                                                        dot > 0.0);
    }
    if (2 * seen.size() <= pixels.size())
        return false; // mostly see-through
    const std::size_t darker = (seen.size() + 1) / 2;
    std::ranges::nth_element(seen, seen.begin() + std::ptrdiff_t(darker - 1), {},
                             &std::pair<double, bool>::first);
    const auto plain = std::count_if(seen.begin(), seen.begin() + std::ptrdiff_t(darker),
                                     [](const auto& s) { return s.second; });
    return 2 * std::size_t(plain) > darker;
}

// Whether the palette colour `other` is a shade of the hue of `colour`.
bool of_same_hue(const SmallMarks& marks, std::uint16_t colour, std::uint16_t other)
{
    if (colour >= marks.palette_rgb.size() || other >= marks.palette_rgb.size())
        return false;
    const auto own = chroma_of(marks.palette_rgb[other]);
    double dot = 0.0;
    return length_sq(own) >= kGreyChromaSq &&
           cos_sq_between(own, chroma_of(marks.palette_rgb[colour]), dot) >= kSameHueCos * kSameHueCos && dot > 0.0;
}

// Whether the neighbour `other` took the rim of the region's stroke: it is a
// grey or a colour of another hue than `colour`, paler than it, and most of
// its pixels beside the region show the region's hue (rim pixels a grey took
// as it is nearest them in lightness). A neighbour that shows its own
// colour there, the ground or a stroke of that grey, is no rim.
bool took_the_rim(const SmallMarks& marks, std::span<const std::uint16_t> map, std::uint32_t width,
                  std::span<const std::uint32_t> pixels, std::uint16_t colour, std::uint16_t other)
{
    constexpr double kRimChromaSq = 10.0 * 10.0; // RGB chroma of a pale rim that still shows its hue
    if (colour >= marks.palette_rgb.size() || other >= marks.palette_rgb.size())
        return false;
    // A rim is paler than its core: a darker neighbour is a stroke the core meets.
    if (luma_of(marks.palette_rgb[other]) <= luma_of(marks.palette_rgb[colour]))
        return false;
    const auto ink = chroma_of(marks.palette_rgb[colour]);
    const auto own = chroma_of(marks.palette_rgb[other]);
    const bool grey = length_sq(own) < kGreyChromaSq;
    if (of_same_hue(marks, colour, other))
        return false;
    std::size_t beside = 0, rim = 0;
    const std::size_t n = map.size();
    for (const std::uint32_t q : pixels)
        for_each_neighbour(q, width, n, [&](std::size_t m) {
            if (map[m] != other)
                return;
            ++beside;
            const std::uint8_t* p = marks.rgb.data() + 3 * m;
            const auto c = chroma_of({double(p[0]), double(p[1]), double(p[2])});
            if (length_sq(c) < kRimChromaSq)
                return;
            double toward_ink = 0.0, toward_own = 0.0;
            const double to_ink = cos_sq_between(c, ink, toward_ink);
            if (toward_ink <= 0.0 || to_ink < kSameHueCos * kSameHueCos)
                return;
            const double to_own = grey ? 0.0 : cos_sq_between(c, own, toward_own);
            rim += toward_own <= 0.0 || to_ink > to_own;
        });
    return 2 * rim > beside;
}

// Whether the region of `pixels`, of `colour`, is ringed by a ground far
// from it: one colour of `tally` (its outside neighbours and how many sides
// each holds) holds nearly all of them and lies at least a mark's contrast
// from `colour`, and the region's pixels run from near its ink toward that
// ground, as a blurred stroke's do from its core to its rim. A crumb of one
// flat shade does not.
bool rung_by_far_ground(const SmallMarks& marks, std::span<const std::uint32_t> pixels, std::uint16_t colour,
                        std::span<const std::pair<std::uint16_t, std::uint32_t>> tally)
{
    constexpr double kLeastSpread = 0.25; // of the ink's distance from the ground
    if (colour >= marks.palette_rgb.size())
        return false;
    std::uint64_t sides = 0;
    for (const auto& entry : tally)
        sides += entry.second;
    for (const auto& [c, seen] : tally) {
        if (c >= marks.palette_rgb.size() || 8 * std::uint64_t(seen) < 7 * sides)
            continue;
        const auto& ground = marks.palette_rgb[c];
        const double contrast_sq = distance_sq(ground, marks.palette_rgb[colour]);
        if (contrast_sq < mark_contrast_sq(marks.palette_rgb.size()))
            return false;
        double nearest = std::numeric_limits<double>::max(), farthest = 0.0;
        for (const std::uint32_t q : pixels) {
            const std::uint8_t* p = marks.rgb.data() + 3 * std::size_t(q);
            const double d = std::sqrt(distance_sq({double(p[0]), double(p[1]), double(p[2])}, ground));
            nearest = std::min(nearest, d);
            farthest = std::max(farthest, d);
        }
        return farthest - nearest >= kLeastSpread * std::sqrt(contrast_sq);
    }
    return false;
}

// Whether the region of `pixels`, of `colour`, is a piece of a crisp rule: a
// solid bar one or two pixels thick along a row or a column, at least
// kRulePieceLeast long, with one colour a mark's contrast from its own along
// both its long sides. A dimension line's tick, or a rule's piece between two
// lines crossing it, is smaller than the smallest region on a large page; a
// speck of grain, a soft edge's sliver or a blend beside a stroke has no such
// straight, plainly set-off sides.
bool is_crisp_rule_piece(const SmallMarks& marks, std::span<const std::uint16_t> map, std::uint32_t width,
                         std::span<const std::uint32_t> pixels, std::uint16_t colour)
{
    constexpr std::uint32_t kRulePieceLeast = 8, kRulePieceThickest = 2;
    if (colour >= marks.palette_rgb.size() || pixels.empty() || marks.rgb.size() < 3 * map.size())
        return false;
    const std::uint32_t height = std::uint32_t(map.size() / width);
    std::uint32_t x0 = width, y0 = height, x1 = 0, y1 = 0;
    for (const std::uint32_t q : pixels) {
        x0 = std::min(x0, q % width);
        x1 = std::max(x1, q % width);
        y0 = std::min(y0, q / width);
        y1 = std::max(y1, q / width);
    }
    const std::uint32_t w = x1 - x0 + 1, h = y1 - y0 + 1;
    if (std::min(w, h) > kRulePieceThickest || std::max(w, h) < kRulePieceLeast ||
        pixels.size() != std::size_t(w) * h)
        return false;
    // A bar two pixels thick is a rule's when both its lines are of one
    // shade: a letter's stem that falls across two columns covers them by
    // unlike parts.
    const bool along_row = w >= h;
    if (std::min(w, h) == 2) {
        constexpr int kEvenAcross = 8; // levels, in any channel
        const std::size_t step = along_row ? width : 1;
        for (std::uint32_t k = 0; k < std::max(w, h); ++k) {
            const std::size_t q = along_row ? std::size_t(y0) * width + x0 + k : std::size_t(y0 + k) * width + x0;
            for (std::size_t ch = 0; ch < 3; ++ch)
                if (std::abs(int(marks.rgb[3 * q + ch]) - int(marks.rgb[3 * (q + step) + ch])) > kEvenAcross)
                    return false;
        }
    }
    // The two long sides, just outside the bar.
    if (along_row ? (y0 == 0 || y1 + 1 >= height) : (x0 == 0 || x1 + 1 >= width))
        return false;
    std::optional<std::uint16_t> side;
    const std::uint32_t length = along_row ? w : h;
    for (std::uint32_t k = 0; k < length; ++k)
        for (const std::uint32_t across : {along_row ? y0 - 1 : x0 - 1, along_row ? y1 + 1 : x1 + 1}) {
            const std::uint16_t c = along_row ? map[std::size_t(across) * width + x0 + k]
                                              : map[std::size_t(y0 + k) * width + across];
            if (c == colour || (side && c != *side))
                return false;
            side = c;
        }
    return *side < marks.palette_rgb.size() &&
           distance_sq(marks.palette_rgb[*side], marks.palette_rgb[colour]) >=
               mark_contrast_sq(marks.palette_rgb.size());
}

// Whether the neighbour colour `rim` of a region of `colour` is a blend of
// that ink with the ground beside the region (its neighbour on the most
// sides besides `rim`): a paler shade of the same stroke, not another ink.
bool is_rim_of(const SmallMarks& marks, std::span<const std::pair<std::uint16_t, std::uint32_t>> tally,
               std::uint16_t colour, std::uint16_t rim)
{
    constexpr double kLeast = 0.05, kMost = 0.95; // the rim's cover of the ink, within these
    const std::size_t n = marks.palette_rgb.size();
    std::uint16_t ground = rim;
    std::uint32_t most = 0;
    for (const auto& [c, seen] : tally)
        if (c != rim && c != colour && seen > most) {
            ground = c;
            most = seen;
        }
    if (ground == rim || ground >= n || colour >= n || rim >= n)
        return false;
    InkCover cover(marks.palette_rgb[ground], marks.palette_rgb[colour]);
    cover.with_clear(marks.see_through);
    const double t = cover.of(marks.palette_rgb[rim]);
    return cover.marks_apart(marks.palette_rgb.size()) && t > kLeast && t < kMost &&
           cover.off_blend_sq(marks.palette_rgb[rim]) <= kShadeOffBlend * kShadeOffBlend;
}

// A dot's core on a JPEG'd page: a blob of a few pixels within 4 x 4, no
// pixel around it darker than its darkest, whose rims (the JPEG's pale blend
// of its ink with the ground) joined the letters' halo into one pale region,
// the colour the merge chose for it. In that colour the dot vanishes; it
// takes instead the neighbour nearest its ink of those darker than the pale
// one, where that neighbour is the rest of the dot: a piece smaller than a
// letter's ink. With no such piece beside it, where the colour chosen lies
// nearer the ground than the core, it keeps its own colour. A speck of
// grain is no darker than its whole ring in this way, and a piece of a
// stroke touches the stroke's larger run or ink. A light dot on a dark
// ground is the same mark with its luma turned: the tone below runs from the
// dot's ink towards its ground either way.
std::optional<std::uint16_t> dot_core_ink(const SmallMarks& marks, std::span<const std::uint16_t> map,
                                          std::uint32_t width, const RegionLabels& regions,
                                          std::span<const std::uint32_t> pixels, std::uint16_t colour,
                                          std::uint16_t chosen,
                                          std::span<const std::pair<std::uint16_t, std::uint32_t>> tally)
{
    constexpr std::size_t kMostPixels = 16;
    constexpr std::uint32_t kMostSide = 4;
    constexpr double kPalerChosen = 60.0; // luma the colour chosen lies above the core's
    constexpr double kDarkerTaken = 30.0; // luma the colour taken lies below the one chosen
    constexpr double kPalerShare = 0.5;   // of the core's contrast with the palest colour around it, at least
    constexpr double kBlobShare = 0.25;   // of that contrast a pixel lies below the palest colour, to count in the blob
    constexpr double kLeastContrast = 30.0; // luma the palest colour around lies above the core's, at least
    const std::span<const std::array<double, 3>> rgb = marks.palette_rgb;
    if (pixels.empty() || pixels.size() > kMostPixels || colour >= rgb.size() || chosen >= rgb.size())
        return std::nullopt;
    // Luma, turned where the colour chosen is darker than the core: a light
    // dot's rim and ground lie below it as a dark dot's lie above.
    const double turn = luma_of(rgb[chosen]) < luma_of(rgb[colour]) ? -1.0 : 1.0;
    // A light speck on a photograph's dark patch is a glint of its grain.
    if (turn < 0.0 && rgb.size() > kArtworkPaletteColours)
        return std::nullopt;
    const auto tone = [turn](const std::array<double, 3>& c) { return turn * luma_of(c); };
    // A faint dot on a tinted ground has less contrast than the fixed step
    // allows: where the colour chosen is its rim, a shade between it and the
    // ground about it (the palest colour two pixels around), that rim lies a
    // share of the way to the ground.
    const PixelBox box = box_of(pixels, width);
    const std::size_t height = map.size() / width;
    double palest = tone(rgb[chosen]);
    const PixelBox around = widened(box, 2, width, height);
    for (std::uint32_t y = around.y0; y <= around.y1; ++y)
        for (std::uint32_t x = around.x0; x <= around.x1; ++x)
            if (const std::uint16_t c = map[std::size_t(y) * width + x]; c < rgb.size())
                palest = std::max(palest, tone(rgb[c]));
    const double contrast = palest - tone(rgb[colour]);
    const bool rim_chosen = tone(rgb[chosen]) < palest && contrast >= kLeastContrast;
    const double paler = rim_chosen ? std::min(kPalerChosen, kPalerShare * contrast) : kPalerChosen;
    if (tone(rgb[chosen]) < tone(rgb[colour]) + paler)
        return std::nullopt;
    if (box.x1 - box.x0 >= kMostSide || box.y1 - box.y0 >= kMostSide || marks.rgb.size() < 3 * map.size())
        return std::nullopt;
    std::optional<std::uint16_t> taken;
    for (const auto& [c, seen] : tally)
        if (c < rgb.size() && tone(rgb[c]) + kDarkerTaken < tone(rgb[chosen]) &&
            (!taken || distance_sq(rgb[c], rgb[colour]) < distance_sq(rgb[*taken], rgb[colour])))
            taken = c;
    // No piece of the dot beside it, and its rim nearer the ground than its
    // core: in the rim's colour the dot vanishes, so the core keeps its ink
    // (the tests below still refuse grain and a stroke's pieces).
    if (!taken) {
        if (!rim_chosen || tone(rgb[chosen]) < tone(rgb[colour]) + kPalerShare * contrast)
            return std::nullopt;
        taken = colour;
    }
    bool larger = false;
    for (const std::uint32_t q : pixels)
        for_each_neighbour(q, width, map.size(), [&](std::uint32_t m) {
            larger = larger || (map[m] == *taken && regions.sizes[regions.labels[m]] >= kLetterInk);
        });
    if (larger)
        return std::nullopt;
    // The dark blob about the core (its pixels of colours well darker than
    // the pale one, 4-connected) is the dot with the pieces its blur split
    // off, a few pixels across. One that runs on past that is a stroke whose
    // run the JPEG split into small pieces: drawn darker, the top of an i's
    // stem put a shade darker than the dot into the box about it, and the
    // dot no longer told its word's ink.
    constexpr std::uint32_t kMostBlob = 6; // px across or down a dot's blob spans less than
    // Its rim counts with it then: the dot with its rim stands alone on the
    // ground, where a stroke's core and rim run on along the stroke.
    const double darker_than =
        rim_chosen && tone(rgb[chosen]) < tone(rgb[colour]) + kPalerChosen
            ? palest - kBlobShare * contrast
            : tone(rgb[chosen]) - kDarkerTaken;
    std::vector<std::uint32_t> blob(pixels.begin(), pixels.end());
    PixelBox whole = box;
    for (std::size_t i = 0; i < blob.size(); ++i) {
        bool past = false;
        for_each_neighbour(blob[i], width, map.size(), [&](std::uint32_t m) {
            if (past || map[m] >= rgb.size() || tone(rgb[map[m]]) >= darker_than ||
                std::ranges::find(blob, m) != blob.end())
                return;
            blob.push_back(m);
            whole = {std::min(whole.x0, m % width), std::min(whole.y0, std::uint32_t(m / width)),
                     std::max(whole.x1, m % width), std::max(whole.y1, std::uint32_t(m / width))};
            past = whole.x1 - whole.x0 >= kMostBlob || whole.y1 - whole.y0 >= kMostBlob;
        });
        if (past)
            return std::nullopt;
    }
    double darkest = 255.0;
    for (const std::uint32_t q : pixels)
        darkest = std::min(darkest, tone(rgb_of(marks.rgb, q)));
    const PixelBox ring = widened(box, 1, width, height);
    for (std::uint32_t y = ring.y0; y <= ring.y1; ++y)
        for (std::uint32_t x = ring.x0; x <= ring.x1; ++x) {
            const std::uint32_t q = y * width + x;
            if (std::ranges::find(pixels, q) == pixels.end() && tone(rgb_of(marks.rgb, q)) < darkest)
                return std::nullopt;
        }
    return taken;
}

// The pixels of `shade` that touch the region `pixels` (4-connected through
// that colour), when they are fewer than the region's: a few pale pixels of
// a stroke's rim beside its core. Empty when they are as many or more.
std::vector<std::uint32_t> smaller_shade_beside(std::span<const std::uint16_t> map, std::uint32_t width,
                                                std::span<const std::uint32_t> pixels, std::uint16_t shade)
{
    std::vector<std::uint32_t> piece, stack;
    const std::size_t n = map.size();
    const auto claim = [&](std::uint32_t m) {
        if (piece.size() >= pixels.size() || map[m] != shade || std::ranges::find(piece, m) != piece.end())
            return false;
        piece.push_back(m);
        return true;
    };
    for (const std::uint32_t q : pixels) {
        for_each_neighbour(q, width, n, [&](std::uint32_t m) {
            if (claim(m))
                flood_fill(m, width, n, stack, claim, [](std::uint32_t) {});
        });
        if (piece.size() >= pixels.size())
            return {};
    }
    return piece;
}

// Where is_faint_dot_over_letter looks for the letter under a dot: the rows
// two to five under it, three columns either side.
constexpr std::uint32_t kFaintLetterRows = 5, kFaintLetterReach = 3;

// The colour of the pixel of `rgb` farthest from `ground` where the letter
// under a dot at `q` stands: the face's ink as the picture draws that letter.
// None where those rows leave the picture.
std::optional<std::array<double, 3>> letter_ink_under(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                      std::uint32_t height, std::uint32_t q,
                                                      const std::array<double, 3>& ground)
{
    const std::uint32_t qx = q % width, qy = q / width;
    if (qx < kFaintLetterReach || qx + kFaintLetterReach >= width || qy + kFaintLetterRows >= height)
        return std::nullopt;
    double farthest = 0.0;
    std::optional<std::array<double, 3>> ink;
    for (std::uint32_t y = qy + 2; y <= qy + kFaintLetterRows; ++y)
        for (std::uint32_t x = qx - kFaintLetterReach; x <= qx + kFaintLetterReach; ++x) {
            const std::uint8_t* p = rgb.data() + 3 * (std::size_t(y) * width + x);
            const std::array<double, 3> c{double(p[0]), double(p[1]), double(p[2])};
            if (const double d = distance_sq(c, ground); d > farthest) {
                farthest = d;
                ink = c;
            }
        }
    return ink;
}

// is_faint_dot_over_letter; `by_letter` lets it judge the dot by its letter's
// own ink where `ink` is not that letter's.
bool faint_dot_over_letter(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                           std::uint32_t q, const std::array<double, 3>& ground, const std::array<double, 3>& ink,
                           const std::optional<RgbColour>& clear, bool by_letter)
{
    constexpr double kClean = 0.15, kGap = 0.25, kLetterLeast = 0.5, kOffLine = 16.0;
    // A hairline face drawn crisp covers so little of its pixels that its
    // strokes, and the dots as dark, lie 30 to 50 from the ground: its i's
    // dots went into the ground while its stems were drawn. A JPEG's grain
    // lies within 20, and the dot must still stand over its letter on clean
    // ground.
    constexpr double kFaceContrastSq = 32.0 * 32.0;
    constexpr std::uint32_t kLetterRows = kFaintLetterRows, kReach = kFaintLetterReach;
    constexpr std::size_t kPartner = 2;
    const std::uint32_t qx = q % width, qy = q / width;
    if (qx < kReach || qy < 2 || qx + kReach >= width || qy + kLetterRows >= height)
        return false;
    InkCover cover(ground, ink);
    cover.with_clear(clear);
    if (cover.contrast_sq() < kFaceContrastSq)
        return false;
    const auto px = [&](std::uint32_t x, std::uint32_t y) { return rgb.data() + 3 * (std::size_t(y) * width + x); };
    const auto at = [&](std::uint32_t x, std::uint32_t y) { return cover(px(x, y)); };
    // A dot of the face lies on the line from the ground to its ink, as its
    // letter does; a stray channel of grain lies off it. A one-pixel dot
    // keeps its lightness but not always its hue: a JPEG spreads the hue
    // over the ground about it, and a pale shade the palette shares between
    // a grey face and a tinted ink's rims lies off the grey's line, so a
    // grey face's dot lies off the shade's. Its lightness places it on the
    // line, its hue any share of the way from the ground's to the blend's.
    // The letter is held to a sixteenth of its hue at the least (a JPEG
    // keeps the hue of a block of 2 x 2 pixels and spreads it back over the
    // blocks about it): grey grain beside a grey letter is no dot of a
    // tinted face's shade.
    const std::array<double, 3> span{ink[0] - ground[0], ink[1] - ground[1], ink[2] - ground[2]};
    const double span_luma = luma_of(span);
    const std::array<double, 3> hue{span[0] - span_luma, span[1] - span_luma, span[2] - span_luma};
    const double hue_sq = hue[0] * hue[0] + hue[1] * hue[1] + hue[2] * hue[2];
    constexpr double kLeastHue = 1.0 / 16.0;
    const auto on_line = [&](std::uint32_t x, std::uint32_t y, double least_hue) {
        const auto off_at = [&](double t, double tint) {
            double off = 0.0;
            for (std::size_t k = 0; k < 3; ++k) {
                const double d = double(px(x, y)[k]) - (ground[k] + t * span_luma + tint * hue[k]);
                off += d * d;
            }
            return off;
        };
        const double t = at(x, y);
        if (off_at(t, t) <= kOffLine * kOffLine)
            return true;
        if (std::abs(span_luma) < 1.0 || hue_sq <= 0.0)
            return false;
        const std::uint8_t* p = px(x, y);
        const std::array<double, 3> rel{p[0] - ground[0], p[1] - ground[1], p[2] - ground[2]};
        const double lt = luma_of(rel) / span_luma;
        double along = 0.0;
        for (std::size_t k = 0; k < 3; ++k)
            along += (rel[k] - lt * span_luma) * hue[k];
        const double tint = along / hue_sq;
        if (lt <= 0.0 || tint < least_hue * lt)
            return false;
        return off_at(lt, std::min(tint, lt)) <= kOffLine * kOffLine;
    };
    double letter = 0.0;
    std::uint32_t lx = qx, ly = qy + 2;
    for (std::uint32_t y = qy + 2; y <= qy + kLetterRows; ++y)
        for (std::uint32_t x = qx - kReach; x <= qx + kReach; ++x)
            if (const double c = at(x, y); c > letter) {
                letter = c;
                lx = x;
                ly = y;
            }
    // A letter that holds under half of `ink`, or lies off its line, is not
    // of that ink: a dot's pixel may take a darker ink's blend or a tinted
    // word's rim shade, and judged by it a grey face's i's, j's and umlauts'
    // dots went into the ground. The dot is judged by the ink its letter
    // shows then, where it holds a faint dot's share of that ink and no more
    // than the letter, and marks apart from the ground as a face's strokes
    // do: over a fainter column a darker dot is a speck, and a JPEG's ringing
    // over a letter holds a quarter of it, or lies within 20 of the ground.
    if (letter < kLetterLeast || !on_line(lx, ly, kLeastHue)) {
        if (!by_letter)
            return false;
        const auto shown = letter_ink_under(rgb, width, height, q, ground);
        if (!shown)
            return false;
        InkCover by_shown(ground, *shown);
        by_shown.with_clear(clear);
        const std::uint8_t* d = px(qx, qy);
        const double dot = by_shown(d);
        return dot >= kFaintDotCore && dot <= 1.0 &&
               distance_sq({double(d[0]), double(d[1]), double(d[2])}, ground) >= kFaceContrastSq &&
               faint_dot_over_letter(rgb, width, height, q, ground, *shown, clear, false);
    }
    // The letter's stroke itself marks apart from the ground.
    if (letter * letter * cover.contrast_sq() < kFaceContrastSq || !on_line(qx, qy, 0.0))
        return false;
    // The dot judged against `stroke`, the cover of the stroke it belongs
    // with: the darkest pixel around holding `least` to `most` of it, with
    // nothing above it out to `reach` columns past `clean` and a clean row in
    // `gap_rows` under it.
    const auto stands_over = [&](double stroke, double least, double most, std::uint32_t gap_rows,
                                 std::uint32_t reach, double clean, bool by_stem) {
        const auto share = [&](std::uint32_t x, std::uint32_t y) { return at(x, y) / stroke; };
        const double core = share(qx, qy);
        if (core < least || core > most)
            return false;
        double held = 0.0;
        for (std::uint32_t y = qy - 1; y <= qy + 1; ++y)
            for (std::uint32_t x = qx - 1; x <= qx + 1; ++x) {
                const double c = share(x, y);
                if ((x != qx || y != qy) && (c > core || c < -kClean))
                    return false;
                held += std::clamp(c, 0.0, 1.0);
            }
        if (held < kFaintDotInk)
            return false;
        // Nothing above: the upper half of a dot across two rows straight over
        // it at most, and its faint halo beside that.
        for (std::uint32_t y = qy - 2; y < qy; ++y)
            for (std::uint32_t x = qx - reach; x <= qx + reach; ++x) {
                const double c = std::abs(share(x, y));
                const bool halo = y + 1 == qy && x + 1 >= qx && x <= qx + 1;
                if (c > (halo ? (x == qx ? core : kGap) : clean))
                    return false;
            }
        bool gap = false;
        for (std::uint32_t y = qy + 1; y <= qy + gap_rows; ++y) {
            bool clean = true;
            for (std::uint32_t x = qx - 1; x <= qx + 1; ++x)
                clean = clean && std::abs(share(x, y)) <= kGap;
            gap = gap || clean;
        }
        if (!gap)
            return false;
        // Beside it, the ground but for the pair's other dot. A lone dot over
        // its stem may have the next letter's stroke two columns off in small
        // text: ink past a clean column beside the dot is that letter's.
        const auto parted = [&](std::uint32_t x) {
            for (std::uint32_t y = qy - 1; y <= qy + 1; ++y)
                if (std::abs(share(x, y)) > kGap)
                    return false;
            return true;
        };
        const auto past_clean = [&](std::uint32_t x) {
            if (!by_stem)
                return false;
            if (x < qx)
                return parted(qx - 1) || (x == qx - 3 && parted(qx - 2));
            return parted(qx + 1) || (x == qx + 3 && parted(qx + 2));
        };
        std::size_t dirty = 0;
        for (const std::uint32_t x : {qx - 3, qx - 2, qx + 2, qx + 3})
            if (!past_clean(x))
                for (std::uint32_t y = qy; y <= qy + 1; ++y)
                    dirty += std::abs(share(x, y)) > kClean;
        return dirty <= kPartner;
    };
    // A crisp face's umlaut at 12 px may be a pair of single pixels as dark
    // as the letter, each with hardly a halo: too little ink for
    // is_anti_aliased_dot and too dark for a faint dot, so a mono or a serif
    // face's dark umlauts went into the ground. The pair side by side over
    // its letter tells them as well at any shade up to the letter's own, and
    // past the darkest pixel of a thin face's stem split over two columns,
    // each holding part of the ink.
    constexpr double kPairDotMost = 1.25;
    // An umlaut's dots may carry a halo into the row over them, the
    // partner's as the dot's, and blurred they soften into the row under
    // them too, which is then no clean row but a valley down to the letter:
    // the pair still stands as two peaks side by side, each the darkest
    // about it and darker than the pixels between them and under it by a
    // fifth and more. A stroke's top runs on down beside its column, and a
    // JPEG's grain lies beside ringing lighter than the ground.
    constexpr double kSoftApart = 0.8, kSoftValley = 0.8, kSoftHalo = 0.6, kSoftPartner = 0.6;
    const auto is_haloed_pair = [&](double stroke) {
        if (qx < kReach + 2 || qx + kReach + 2 >= width)
            return false;
        const auto share = [&](std::uint32_t x, std::uint32_t y) { return at(x, y) / stroke; };
        const double core = share(qx, qy);
        const auto peak = [&](std::uint32_t x) {
            const double c = share(x, qy);
            if (c < kFaintDotCore || c > kPairDotMost || !on_line(x, qy, 0.0))
                return false;
            // No pixel about it darker, nor lighter than the ground as a
            // JPEG's ringing about its grain is.
            for (std::uint32_t y = qy - 1; y <= qy + 1; ++y)
                for (std::uint32_t b = x - 1; b <= x + 1; ++b)
                    if ((b != x || y != qy) && (share(b, y) > c || share(b, y) < -kClean))
                        return false;
            // The valley under it, lighter than the dot and than the letter.
            for (std::uint32_t b = x - 1; b <= x + 1; ++b)
                if (share(b, qy + 1) > kSoftValley * c || share(b, qy + 1) > kSoftValley * kFaintDotMost)
                    return false;
            return true;
        };
        if (!peak(qx))
            return false;
        for (const std::uint32_t x : {qx - 3, qx - 2, qx + 2, qx + 3}) {
            const double other = share(x, qy);
            if (!peak(x) || std::min(core, other) < kSoftPartner * std::max(core, other))
                continue;
            const std::uint32_t lo = std::min(x, qx), hi = std::max(x, qx);
            bool apart = true;
            for (std::uint32_t b = lo + 1; b < hi; ++b)
                apart = apart && share(b, qy) <= kSoftApart * std::min(core, other);
            // Clean over the pair but for its halo, and beside it. A dot
            // that straddles two rows holds its upper half straight over its
            // darkest pixel, as deep as that pixel at most; the pixels
            // between and beside stay a halo.
            for (std::uint32_t b = lo - 1; b <= hi + 1 && apart; ++b) {
                const double over = b == qx ? core : b == x ? other : kSoftHalo * std::min(core, other);
                apart = std::abs(share(b, qy - 2)) <= kClean && share(b, qy - 1) <= over;
            }
            for (const std::uint32_t b : {lo - 2, hi + 2})
                for (std::uint32_t y = qy - 1; y <= qy && apart; ++y)
                    apart = std::abs(share(b, y)) <= kClean;
            if (apart)
                return true;
        }
        return false;
    };
    if (stands_over(letter, kFaintDotCore, kPairDotMost, 2, kReach, kClean, false)) {
        // The other dot, two or three columns off on the same row, as faint and
        // on the same line, with lighter pixels between: one faint dot alone
        // over a letter may be a stroke's debris, a pair side by side is not.
        const auto share = [&](std::uint32_t x, std::uint32_t y) { return at(x, y) / letter; };
        const double core = share(qx, qy);
        for (const std::uint32_t x : {qx - 3, qx - 2, qx + 2, qx + 3}) {
            const double other = share(x, qy);
            if (other < kFaintDotCore || other > kPairDotMost || !on_line(x, qy, 0.0))
                continue;
            // One darker than a faint dot is a dot too, parted from what lies
            // under it as this one is, not the end of a stroke running on down.
            bool parted = true;
            if (other > kFaintDotMost)
                for (std::uint32_t b = x - 1; b <= x + 1; ++b)
                    parted = parted && std::abs(share(b, qy + 1)) <= kGap;
            if (!parted)
                continue;
            // A gap between: the pixel beside a dot may be its own other half.
            bool apart = false;
            for (std::uint32_t b = std::min(x, qx) + 1; b < std::max(x, qx); ++b)
                apart = apart || share(b, qy) < 0.5 * std::min(core, other);
            if (apart && std::abs(share(x, qy - 2)) <= kClean)
                return true;
        }
    }
    if (is_haloed_pair(letter))
        return true;
    // A dot alone is an i's or a j's where the short stem of its own letter
    // stands straight under it past a clean row: its darkest column, or two
    // columns, steady down four rows, the columns beside it lighter by half.
    // The dot is judged against that stem, which a thin face draws fainter
    // than its dot and a JPEG'd extra-light one darker, not against the
    // darkest stroke near. A diagonal stroke leaves the column, a bowl or a
    // fill spreads past it, and grain has no stem. Over the dot it is clean
    // two columns out: the next i's dot may stand three off, as in "ii".
    constexpr std::uint32_t kStemRows = 4, kStemReach = 2;
    constexpr double kSteady = 2.0, kTip = 0.4, kLoneDotMost = 4.0;
    if (qx < kStemReach + 2 || qx + kStemReach + 2 >= width)
        return false;
    for (const std::uint32_t top : {qy + 2, qy + 3, qy + 4}) {
        if (top + kStemRows > height)
            continue;
        for (const std::uint32_t col : {qx - 2, qx - 1, qx, qx + 1, qx + 2}) {
            bool stem = true;
            double least = 1.0, most = 0.0, tip = 0.0;
            for (std::uint32_t y = top; y < top + kStemRows && stem; ++y) {
                const double c = at(col, y);
                const std::uint32_t pair = at(col - 1, y) > at(col + 1, y) ? col - 1 : col + 1;
                const double p = at(pair, y);
                const bool wide = p >= 0.5 * c;
                const std::uint32_t beyond = pair < col ? pair - 1 : pair + 1;
                const std::uint32_t other = pair < col ? col + 1 : col - 1;
                stem = p <= c && at(other, y) <= 0.5 * c && (!wide || at(beyond, y) <= 0.5 * c);
                const double row = std::min(c + (wide ? p : 0.0), 1.0);
                if (y == top)
                    tip = row;
                else
                    least = std::min(least, row);
                most = std::max(most, row);
            }
            // A thin face's stem may start in a paler tip over its steady
            // rows, which it is judged by.
            const bool even = most <= kSteady * std::min(tip, least);
            const bool steady = even || (tip >= kTip * least && most <= kSteady * least);
            if (even)
                least = std::min(tip, least);
            // A clean row parts the stem from the dot: a stroke rising past
            // the dot is no stem under it.
            bool parted = false;
            for (std::uint32_t y = qy + 1; y < top && !parted; ++y) {
                parted = true;
                for (std::uint32_t x = std::min(qx, col) - 1; x <= std::max(qx, col) + 1; ++x)
                    parted = parted && at(x, y) <= kGap * least;
            }
            stem = stem && parted;
            if (!stem || !steady || least * least * cover.contrast_sq() < kFaceContrastSq ||
                !on_line(col, top + 1, kLeastHue))
                continue;
            if (stands_over(least, kFaintDotCore, kLoneDotMost, top - qy - 1, kStemReach, kGap, true))
                return true;
        }
    }
    return false;
}

} // namespace

bool is_faint_dot_over_letter(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                              std::uint32_t q, const std::array<double, 3>& ground, const std::array<double, 3>& ink,
                              const std::optional<RgbColour>& clear)
{
    return faint_dot_over_letter(rgb, width, height, q, ground, ink, clear, true);
}

bool is_face_farthest_colour(std::span<const std::uint16_t> map, std::uint32_t width,
                             std::span<const std::uint32_t> pixels, std::span<const std::array<double, 3>> palette_rgb,
                             std::uint16_t ground, std::uint16_t colour)
{
    const std::size_t n = palette_rgb.size();
    if (width == 0 || ground >= n || colour >= n)
        return false;
    const auto& g = palette_rgb[ground];
    const double own = distance_sq(palette_rgb[colour], g);
    const auto farther = [&](std::size_t k) { return k < n && distance_sq(palette_rgb[k], g) > own; };
    bool farthest = true;
    for (std::size_t k = 0; k < n && farthest; ++k)
        farthest = !farther(k);
    if (farthest)
        return true;
    const std::uint32_t height = std::uint32_t(map.size() / width);
    const auto at = [&](std::uint32_t x, std::uint32_t y) { return map[std::size_t(y) * width + x]; };
    std::size_t stroke = 0;
    for (const std::uint32_t q : pixels) {
        const std::uint32_t qx = q % width, qy = q / width;
        const std::uint32_t x0 = qx >= kLightFaceInkReach ? qx - kLightFaceInkReach : 0;
        const std::uint32_t y0 = qy >= kLightFaceInkReach ? qy - kLightFaceInkReach : 0;
        const std::uint32_t x1 = std::min(width - 1, qx + kLightFaceInkReach);
        const std::uint32_t y1 = std::min(height - 1, qy + kLightFaceInkReach);
        for (std::uint32_t y = y0; y <= y1; ++y)
            for (std::uint32_t x = x0; x <= x1; ++x) {
                const std::uint16_t k = at(x, y);
                if (farther(k))
                    return false;
                if (k != colour || std::ranges::find(pixels, y * width + x) != pixels.end())
                    continue;
                stroke += (x > 0 && at(x - 1, y) == colour) || (x + 1 < width && at(x + 1, y) == colour) ||
                          (y > 0 && at(x, y - 1) == colour) || (y + 1 < height && at(x, y + 1) == colour);
            }
    }
    return stroke >= kLightFaceStrokePixels;
}

namespace {

// The mark around its darkest pixel `core` as the picture shows it (see
// keep_lone_marks): the pixels 8-connected to it that `cover` finds a third
// of the way to it at least, into `blob`, and their box; nothing when they
// do not fit a mark's box, reach the picture's edge or close around a counter.
constexpr std::uint32_t kLoneMarkSide = 9;      // px, the box a mark fits in
constexpr double kLoneMarkJoin = 1.0 / 3.0;      // of the way to its darkest pixel: ink that joins a mark
constexpr double kLoneMarkCoreSq = 45.0 * 45.0;  // RGB, its darkest pixel from its ground, at least
std::optional<PixelBox> lone_mark(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t core, const InkCover& cover, std::vector<std::uint32_t>& blob)
{
    const auto inked = [&](std::uint32_t q) { return cover(rgb.data() + 3 * std::size_t(q)) >= kLoneMarkJoin; };
    blob.assign(1, core);
    std::uint32_t x0 = width, y0 = height, x1 = 0, y1 = 0;
    for (std::size_t i = 0; i < blob.size(); ++i) {
        const std::uint32_t x = blob[i] % width, y = blob[i] / width;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        if (x1 - x0 >= kLoneMarkSide || y1 - y0 >= kLoneMarkSide || x == 0 || y == 0 || x + 1 >= width ||
            y + 1 >= height)
            return std::nullopt;
        for (std::uint32_t ny = y - 1; ny <= y + 1; ++ny)
            for (std::uint32_t nx = x - 1; nx <= x + 1; ++nx) {
                const std::uint32_t m = ny * width + nx;
                if (inked(m) && std::find(blob.begin(), blob.end(), m) == blob.end())
                    blob.push_back(m);
            }
    }
    // The ground in the box, widened by a pixel, is all one with its edge:
    // a counter's pixels (a 4's, an e's) are no mark's, however dark the
    // soft side around them.
    const std::uint32_t bw = x1 - x0 + 3, bh = y1 - y0 + 3;
    std::array<std::uint8_t, (kLoneMarkSide + 2) * (kLoneMarkSide + 2)> reached{};
    for (const std::uint32_t q : blob)
        reached[(q / width - y0 + 1) * bw + (q % width - x0 + 1)] = 1;
    std::array<std::uint32_t, (kLoneMarkSide + 2) * (kLoneMarkSide + 2)> stack{};
    std::size_t top = 0;
    for (std::uint32_t i = 0; i < bw * bh; ++i)
        if ((i % bw == 0 || i / bw == 0 || i % bw + 1 == bw || i / bw + 1 == bh) && !reached[i]) {
            reached[i] = 1;
            stack[top++] = i;
        }
    while (top > 0) {
        const std::uint32_t i = stack[--top];
        const std::uint32_t bx = i % bw, by = i / bw;
        for (const std::uint32_t m : {bx > 0 ? i - 1 : i, bx + 1 < bw ? i + 1 : i, by > 0 ? i - bw : i,
                                      by + 1 < bh ? i + bw : i})
            if (!reached[m]) {
                reached[m] = 1;
                stack[top++] = m;
            }
    }
    if (std::find(reached.begin(), reached.begin() + bw * bh, 0) != reached.begin() + bw * bh)
        return std::nullopt;
    return PixelBox{x0, y0, x1, y1};
}

} // namespace

bool keep_lone_marks(std::span<std::uint16_t> map, std::uint32_t width, const SmallMarks& marks,
                     std::span<const std::uint32_t> faded, std::uint32_t thin_min_size)
{
    constexpr double kHueOff = 0.35; // of the contrast, how far off the blend the ink may lie
    const std::size_t n = marks.palette_rgb.size();
    if (!marks.block_marks || n > kArtworkPaletteColours)
        return false;
    const std::uint32_t height = std::uint32_t(map.size() / width);
    const auto pixel = [&](std::size_t q) { return rgb_of(marks.rgb, q); };
    std::vector<std::uint32_t> blob;
    bool changed = false;
    for (std::uint32_t core : faded) {
        const std::uint16_t ground = map[core];
        if (ground >= n)
            continue;
        const auto& ground_rgb = marks.palette_rgb[ground];
        // The mark's darkest pixel: up its ink from the piece's.
        for (std::uint32_t step = 0; step < kLoneMarkSide; ++step) {
            const std::uint32_t x = core % width, y = core / width;
            std::uint32_t next = core;
            for (std::uint32_t ny = y > 0 ? y - 1 : 0; ny <= std::min(y + 1, height - 1); ++ny)
                for (std::uint32_t nx = x > 0 ? x - 1 : 0; nx <= std::min(x + 1, width - 1); ++nx)
                    if (distance_sq(pixel(ny * width + nx), ground_rgb) > distance_sq(pixel(next), ground_rgb))
                        next = ny * width + nx;
            if (next == core)
                break;
            core = next;
        }
        InkCover cover(ground_rgb, pixel(core));
        cover.with_clear(marks.see_through);
        if (cover.contrast_sq() < kLoneMarkCoreSq)
            continue;
        const std::optional<PixelBox> box = lone_mark(marks.rgb, width, height, core, cover, blob);
        if (!box)
            continue;
        // Still shown by a colour of its ink: nothing to mend.
        if (std::ranges::any_of(blob, [&](std::uint32_t q) {
                return map[q] < n && cover.of(marks.palette_rgb[map[q]]) >= kMarkHalfInk;
            }))
            continue;
        // The letters of its ink, off the mark but within reach of it, and
        // the colour they took that is nearest the mark's ink.
        const double off_sq = kHueOff * kHueOff * cover.contrast_sq();
        // Off its hue: from the ray out of the ground through its darkest
        // pixel, not the blend up to it. A light face's dot, a pixel or two
        // the render only half covers, is paler than the stems of its
        // letters, and every colour they took lies past it on that ray. A
        // colour three times as far as it is no ink of it: a JPEG's speck
        // under a line of text would take the text's.
        constexpr double kPastMark = 3.0;
        const auto core_rgb = pixel(core);
        const auto off_hue_sq = [&](const std::array<double, 3>& rgb) {
            const double t = std::max(cover.of(rgb), 0.0);
            if (t > kPastMark)
                return std::numeric_limits<double>::infinity();
            double off = 0.0;
            for (std::size_t k = 0; k < 3; ++k) {
                const double d = rgb[k] - (ground_rgb[k] + t * (core_rgb[k] - ground_rgb[k]));
                off += d * d;
            }
            return off;
        };
        const auto [x0, y0, x1, y1] = widened(*box, letters_reach(thin_min_size), width, height);
        std::uint64_t letters = 0;
        std::array<double, 3> ink{0.0, 0.0, 0.0};
        std::size_t inked = 0;
        for (const std::uint32_t q : blob)
            if (cover(marks.rgb.data() + 3 * std::size_t(q)) >= kMarkHalfInk) {
                const auto at = pixel(q);
                for (std::size_t k = 0; k < 3; ++k)
                    ink[k] += at[k];
                ++inked;
            }
        for (std::size_t k = 0; k < 3; ++k)
            ink[k] /= double(std::max<std::size_t>(inked, 1));
        std::optional<std::uint16_t> best;
        double best_sq = 0.0;
        for (std::uint32_t y = y0; y <= y1; ++y)
            for (std::uint32_t x = x0; x <= x1; ++x) {
                const std::size_t m = std::size_t(y) * width + x;
                if (x >= box->x0 && x <= box->x1 && y >= box->y0 && y <= box->y1)
                    continue;
                const auto at = pixel(m);
                letters += cover.of(at) >= kMarkHalfInk && cover.off_blend_sq(at) <= off_sq;
                const std::uint16_t c = map[m];
                if (c >= n || c == ground || (best && c == *best))
                    continue;
                const auto& rgb = marks.palette_rgb[c];
                if (cover.of(rgb) < kMarkHalfInk || off_hue_sq(rgb) > off_sq)
                    continue;
                const double d = distance_sq(rgb, ink);
                if (!best || d < best_sq)
                    best = c, best_sq = d;
            }
        // Its letters drawn in shades too pale for it (a light face's): the
        // palette's colour nearest its ink.
        const bool beside = best.has_value();
        for (std::uint16_t c = 0; c < n && !beside; ++c)
            if (c != ground && cover.of(marks.palette_rgb[c]) >= kMarkHalfInk &&
                off_hue_sq(marks.palette_rgb[c]) <= off_sq &&
                (!best || distance_sq(marks.palette_rgb[c], ink) < best_sq))
                best = c, best_sq = distance_sq(marks.palette_rgb[c], ink);
        if (letters < kLetterInk || !best)
            continue;
        for (const std::uint32_t q : blob)
            if (cover(marks.rgb.data() + 3 * std::size_t(q)) >= kMarkHalfInk)
                map[q] = *best;
        changed = true;
    }
    return changed;
}

bool draw_cores_in_their_ink(std::span<std::uint16_t> map, std::span<const StrokeCore> cores)
{
    bool changed = false;
    for (const StrokeCore& c : cores) {
        if (!std::ranges::all_of(c.pixels, [&](std::uint32_t q) { return map[q] == c.rim; }))
            continue;
        for (const std::uint32_t q : c.pixels)
            map[q] = c.core;
        changed = true;
    }
    return changed;
}

bool continue_faint_strokes(std::span<std::uint16_t> map, std::uint32_t width, const SmallMarks& marks,
                            std::span<const std::uint8_t> line_colours, std::uint64_t threads)
{
    constexpr double kOffGround = 16.0;  // RGB distance from the ground, at least
    constexpr double kAcrossShare = 0.6; // of its distance, the pixels beside it across the stroke at most
    constexpr double kLikeCover = 2.0;   // the stroke's pixel beside it this many times as far off, at most
    constexpr double kHueOff = 0.35;     // of the contrast, how far off the blend it may lie
    constexpr double kFaintCover = 0.75; // of the ink's contrast, the stroke's pixel beside it at most
    constexpr int kSteps = 3;
    const std::size_t n = marks.palette_rgb.size();
    if (!marks.block_marks || n > kArtworkPaletteColours || width < 5)
        return false;
    const std::uint32_t height = std::uint32_t(map.size() / width);
    if (height < 5)
        return false;
    const auto is_line = [&](std::uint16_t c) { return c < n && c < line_colours.size() && line_colours[c]; };
    const auto pixel = [&](std::size_t q) { return rgb_of(marks.rgb, q); };
    // Whether the pixel at x, y (off_sq from the ground's colour) lies across
    // a stroke on that ground: the ground within 2 px both ways along a row
    // or a column, no pixel farther off between. A rim beside its stroke has
    // the stroke on one side.
    const auto across_a_stroke = [&](std::uint32_t x, std::uint32_t y, std::uint16_t ground, double off_sq) {
        if (x < 2 || y < 2 || x + 2 >= width || y + 2 >= height)
            return false;
        const auto& g = marks.palette_rgb[ground];
        const double near_sq = std::min(kAcrossShare * kAcrossShare * off_sq, kOffGround * kOffGround);
        const auto lighter = [&](std::int64_t dx, std::int64_t dy) {
            for (std::int64_t k = 1; k <= 2; ++k) {
                const std::size_t q =
                    std::size_t(std::int64_t(y) + k * dy) * width + std::size_t(std::int64_t(x) + k * dx);
                const double q_sq = distance_sq(pixel(q), g);
                if (map[q] == ground && q_sq <= near_sq)
                    return true;
                if (q_sq > off_sq)
                    return false;
            }
            return false;
        };
        return (lighter(1, 0) && lighter(-1, 0)) || (lighter(0, 1) && lighter(0, -1));
    };
    constexpr std::array<std::array<std::int64_t, 2>, 4> kFourSteps{{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
    // The colour pixel p (at x, y) takes, or its own.
    const auto judge = [&](std::uint32_t x, std::uint32_t y) {
        const std::size_t p = std::size_t(y) * width + x;
        const std::uint16_t ground = map[p];
        if (ground >= n || is_line(ground) || x < 2 || y < 2 || x + 2 >= width || y + 2 >= height)
            return ground;
        // Beside a piece of the stroke along a row or a column, so that it
        // joins that piece, and beside no other colour but the ground: two
        // marks of two shades would touch.
        std::uint16_t ink = ground;
        bool mixed = false;
        for (const auto& [dx, dy] : kFourSteps) {
            const std::uint16_t c = map[std::size_t(std::int64_t(y) + dy) * width + std::size_t(std::int64_t(x) + dx)];
            if (c == ground || c == ink)
                continue;
            mixed = mixed || ink != ground || !is_line(c);
            ink = c;
        }
        if (ink == ground || mixed)
            return ground;
        const auto& g = marks.palette_rgb[ground];
        const auto s = pixel(p);
        const double off_sq = distance_sq(s, g);
        if (off_sq < kOffGround * kOffGround)
            return ground;
        const InkCover cover(g, marks.palette_rgb[ink]);
        // An ink on its ground, not two shades of one ink (the light gap
        // between two stems of a word).
        if (!cover.marks_apart(n))
            return ground;
        const double contrast_sq = cover.contrast_sq();
        // Towards the ink from the ground, and on the blend.
        const double along = cover.of(s);
        if (along <= 0.0 || along > 1.0)
            return ground;
        if (cover.off_blend_sq(s) > kHueOff * kHueOff * contrast_sq || !across_a_stroke(x, y, ground, off_sq))
            return ground;
        // The stroke's piece beside it: a hairline's, fainter than its ink
        // is drawn and of a like cover, across a stroke too.
        for (const auto& [dx, dy] : kFourSteps) {
            const std::uint32_t nx = std::uint32_t(std::int64_t(x) + dx), ny = std::uint32_t(std::int64_t(y) + dy);
            const std::size_t q = std::size_t(ny) * width + nx;
            if (map[q] != ink)
                continue;
            const double q_sq = distance_sq(pixel(q), g);
            if (q_sq <= kLikeCover * kLikeCover * off_sq && q_sq <= kFaintCover * kFaintCover * contrast_sq &&
                across_a_stroke(nx, ny, ground, q_sq))
                return ink;
        }
        return ground;
    };
    // The first look only reads the map: bands of rows on the threads, their
    // pixels joined in row order.
    constexpr std::uint32_t kLeastBandRows = 64;
    const std::uint32_t rows = height - 4;
    const std::size_t bands =
        std::size_t(std::clamp<std::uint64_t>(std::min<std::uint64_t>(threads, rows / kLeastBandRows), 1, 64));
    std::vector<std::vector<std::pair<std::uint32_t, std::uint16_t>>> band_taken(bands);
    run_parts(bands, threads, [&](std::size_t band) {
        for (std::uint32_t y = 2 + std::uint32_t(rows * band / bands); y < 2 + std::uint32_t(rows * (band + 1) / bands);
             ++y) {
            const std::uint16_t* row = map.data() + std::size_t(y) * width;
            const std::uint16_t* up = row - width;
            const std::uint16_t* down = row + width;
            for (std::uint32_t x = 2; x + 2 < width; ++x) {
                // Inside a region: nothing beside it to join (most pixels).
                const std::uint16_t c = row[x];
                if (row[x - 1] == c && row[x + 1] == c && up[x] == c && down[x] == c)
                    continue;
                if (const std::uint16_t ink = judge(x, y); ink != c)
                    band_taken[band].emplace_back(std::uint32_t(std::size_t(y) * width + x), ink);
            }
        }
    });
    std::vector<std::pair<std::uint32_t, std::uint16_t>> taken = std::move(band_taken[0]);
    for (std::size_t band = 1; band < bands; ++band)
        taken.insert(taken.end(), band_taken[band].begin(), band_taken[band].end());
    band_taken = {};
    if (taken.empty())
        return false;
    // Each step after the first looks again beside the pixels the last took.
    std::vector<std::uint32_t> next;
    for (int step = 0;; ++step) {
        for (const auto& [p, ink] : taken)
            map[p] = ink;
        if (step + 1 == kSteps)
            break;
        next.clear();
        for (const auto& [p, ink] : taken)
            for (const auto& [dx, dy] : kFourSteps)
                next.push_back(std::uint32_t(std::int64_t(p) + dy * std::int64_t(width) + dx));
        std::ranges::sort(next);
        next.erase(std::unique(next.begin(), next.end()), next.end());
        taken.clear();
        for (const std::uint32_t q : next)
            if (const std::uint16_t ink = judge(q % width, q / width); ink != map[q])
                taken.emplace_back(q, ink);
        if (taken.empty())
            break;
    }
    return true;
}

namespace {

// The pale row between a small i's dot and its stem is a line colour's
// piece between darker shades of that ink: going on along the line it took
// one of them, and the dot was drawn as the top of its stem. A pale piece at
// most two rows high and a few pixels wide whose darker neighbours lie only
// straight above and below it, the one above a small mark alone on the
// ground and the one below a stem running on down, is that gap: it
// takes the ground beside it, the lightest colour it touches on its sides.
constexpr std::size_t kDotGapPixels = 4;        // of the gap, at most
constexpr std::uint32_t kDotGapMarkPixels = 6; // of the dot above, at most
constexpr double kDotGapContrast = 1.5;        // the dot's and the stem's contrast over the gap's, at least
constexpr std::uint32_t kDotGapStemRows = 3;   // of the stem straight below the gap, at least

// Whether the picture shows pixel `mark` with at least kDotGapContrast
// times the contrast with `ground` that it shows at `gap`: a gap between a
// dot and its stem, not a joint of a stroke's two shades.
bool parted_by_gap(std::span<const std::uint8_t> rgb, std::size_t gap, std::size_t mark,
                   const std::array<double, 3>& ground)
{
    return kDotGapContrast * std::sqrt(distance_sq(rgb_of(rgb, gap), ground)) <=
           std::sqrt(distance_sq(rgb_of(rgb, mark), ground));
}

std::optional<std::uint16_t> ground_of_dot_gap(const SmallMarks& marks, std::span<const std::uint16_t> map,
                                               std::uint32_t width, const RegionLabels& regions,
                                               std::span<const std::uint32_t> pixels, std::uint16_t colour,
                                               std::span<const std::uint8_t> thin_colours)
{
    const auto& rgb = marks.palette_rgb;
    if (pixels.size() > kDotGapPixels || colour >= rgb.size())
        return std::nullopt;
    const std::size_t n = map.size();
    std::uint32_t top = std::numeric_limits<std::uint32_t>::max(), bottom = 0;
    for (const std::uint32_t q : pixels)
        top = std::min(top, q / width), bottom = std::max(bottom, q / width);
    if (bottom > top + 1)
        return std::nullopt;
    // The side neighbours: the ground, the lightest of them.
    std::optional<std::uint16_t> ground;
    for (const std::uint32_t q : pixels)
        for (const std::uint32_t m : {q - 1, q + 1}) {
            if ((m == q - 1 && q % width == 0) || (m == q + 1 && m % width == 0) || map[m] == colour)
                continue;
            if (map[m] >= rgb.size())
                return std::nullopt;
            if (!ground || luma_of(rgb[map[m]]) > luma_of(rgb[*ground]))
                ground = map[m];
        }
    // The page about a letter is a flat colour, no line's.
    if (!ground || (*ground < thin_colours.size() && thin_colours[*ground]))
        return std::nullopt;
    const auto& g = rgb[*ground];
    const double own = distance_sq(rgb[colour], g);
    const auto darker = [&](std::uint16_t c) { return c < rgb.size() && distance_sq(rgb[c], g) > own; };
    // The mark above touches nothing but the ground and the gap: a piece of
    // a letter's stroke, or of a steep line's steps, goes on into more of it
    // in one shade or another.
    const auto alone_but_here = [&](std::uint32_t start) {
        const std::uint32_t label = regions.labels[start];
        const std::int64_t sx = start % width, sy = start / width, reach = std::int64_t(kDotGapMarkPixels);
        for (std::int64_t y = std::max<std::int64_t>(sy - reach, 0); y <= sy; ++y)
            for (std::int64_t x = std::max<std::int64_t>(sx - reach, 0);
                 x <= sx + reach && x < std::int64_t(width); ++x) {
                const std::uint32_t q = std::uint32_t(y * width + x);
                if (regions.labels[q] != label)
                    continue;
                // A dot is a row or two high.
                if (y + 1 < sy)
                    return false;
                bool alone = true;
                for_each_neighbour(q, width, n, [&](std::size_t m) {
                    if (regions.labels[m] != label && map[m] != *ground &&
                        std::ranges::find(pixels, std::uint32_t(m)) == pixels.end())
                        alone = false;
                });
                if (!alone)
                    return false;
            }
        return true;
    };
    bool above = false, below = false;
    for (const std::uint32_t q : pixels) {
        if ((q % width > 0 && darker(map[q - 1])) || (q % width + 1 < width && darker(map[q + 1])))
            return std::nullopt;
        // In the picture the gap shows at most two thirds of the contrast
        // with the ground that the dot and the stem show: no joint of a
        // stroke's two shades.
        if (q >= width && darker(map[q - width]) && !parted_by_gap(marks.rgb, q, q - width, g))
            return std::nullopt;
        if (std::size_t(q) + width < n && darker(map[q + width]) && !parted_by_gap(marks.rgb, q, q + width, g))
            return std::nullopt;
        if (q >= width && darker(map[q - width])) {
            if (regions.sizes[regions.labels[q - width]] > kDotGapMarkPixels || !alone_but_here(q - width))
                return std::nullopt;
            above = true;
        }
        // The stem runs on down for a few rows; a line's next step does not.
        if (std::size_t(q) + width < n && darker(map[q + width])) {
            for (std::uint32_t k = 2; k <= kDotGapStemRows; ++k)
                if (std::size_t(q) + k * width >= n || !darker(map[q + k * width]))
                    return std::nullopt;
            below = true;
        }
    }
    if (!above || !below)
        return std::nullopt;
    return ground;
}

} // namespace

bool merge_small_regions(std::span<std::uint16_t> map, std::uint32_t width, std::uint32_t min_size,
                         const RegionLabels& regions, [[maybe_unused]] std::uint64_t threads,
                         std::span<const std::uint8_t> thin_colours, std::uint32_t thin_min_size,
                         double compact_thickness, const std::function<bool()>& stopped,
                         PixelMarks* visited_pixels, const SmallMarks* marks)
{
    std::vector<std::uint32_t> small;
    for (std::size_t r = 0; r < regions.sizes.size(); ++r) {
        const std::uint16_t colour = map[regions.first_pixel[r]];
        const bool thin = colour < thin_colours.size() && thin_colours[colour];
        if (regions.sizes[r] < (thin ? thin_min_size : min_size))
            small.push_back(std::uint32_t(r));
    }
    if (small.empty())
        return false;
    // Noise has millions of small regions.
    if (stopped && stopped())
        return true;
    // Smallest first, ties in id order: a counting sort, as the sizes are
    // below the smallest size kept.
    {
        std::uint32_t largest = 0;
        for (const std::uint32_t r : small)
            largest = std::max(largest, regions.sizes[r]);
        std::vector<std::size_t> place(std::size_t(largest) + 2, 0);
        for (const std::uint32_t r : small)
            ++place[std::size_t(regions.sizes[r]) + 1];
        for (std::size_t k = 1; k < place.size(); ++k)
            place[k] += place[k - 1];
        std::vector<std::uint32_t> sorted(small.size());
        for (const std::uint32_t r : small)
            sorted[place[regions.sizes[r]]++] = r;
        small.swap(sorted);
    }

    const std::size_t n = map.size();
    PixelMarks own;
    PixelMarks& visited = visit_buffer(visited_pixels, own, n);
    // The colours with a region kept: a piece in one of them is of an ink
    // the picture draws, not a colour that only grain took.
    std::vector<std::uint8_t> inked_elsewhere;
    if (marks && marks->block_marks) {
        inked_elsewhere.assign(marks->palette_rgb.size() + 1, 0);
        for (std::size_t r = 0; r < regions.sizes.size(); ++r) {
            const std::uint16_t c = map[regions.first_pixel[r]];
            if (c < marks->palette_rgb.size() && regions.sizes[r] >= min_size)
                inked_elsewhere[c] = 1;
        }
    }
    std::vector<std::uint32_t> stack, pixels, dot_scratch, letter_scratch;
    // The pixels of the stops kept this round, for the next rounds.
    constexpr std::size_t kKeptStopPixels = 2;
    std::vector<std::uint32_t> kept;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> tally;
    for (std::size_t i = 0; i < small.size(); ++i) {
        if (stopped && i % kPollRegions == 0 && stopped())
            return true;
        const std::uint32_t r = small[i];
        fill_order(regions, r, width, visited, stack, pixels);
        const std::uint16_t colour = map[pixels.front()];
        tally.clear();
        auto count = [&](std::size_t m) {
            const std::uint16_t c = map[m];
            if (c == colour || regions.labels[m] == r)
                return;
            for (auto& [index, seen] : tally) {
                if (index == c) {
                    ++seen;
                    return;
                }
            }
            tally.emplace_back(c, 1);
        };
        std::uint64_t inner_sides = 0;
        bool grown = false;
        for (const std::uint32_t q : pixels)
            for_each_neighbour(q, width, n, [&](std::size_t m) {
                inner_sides += regions.labels[m] == r;
                grown = grown || (map[m] == colour && regions.labels[m] != r);
                count(m);
            });
        // A neighbour merged into this region's colour earlier in the round:
        // the region is larger than its size says, and is judged again in the
        // next round. Merging it now by its old size would drop the pieces of
        // a thin line that had just joined up (each piece of two shades took
        // the other's colour, then the ground's).
        if (tally.empty() || grown)
            continue;
        // A compact shape (a dot, a small letter) thicker than the soft band
        // is no sliver of it: the smaller size of crisp edges holds for it.
        const std::uint64_t outline = 4 * std::uint64_t(pixels.size()) - inner_sides;
        if (compact_thickness > 0.0 && pixels.size() >= thin_min_size && outline > 0 &&
            2.0 * double(pixels.size()) / double(outline) > compact_thickness)
            continue;
        // A sliver of the soft band lies between the two colours it blends;
        // an ink far from the one colour that rings it is artwork on that
        // ground: a blurred scan's small letter, thinner than its band and
        // below the size the band sets, held the crisp size too.
        if (marks && compact_thickness > kCrispEdgeWidth && pixels.size() >= thin_min_size &&
            rung_by_far_ground(*marks, pixels, colour, tally))
            continue;
        // A dot of two shades takes its ink, as one region, and stays.
        if (marks && marks->dots && std::ranges::binary_search(*marks->dots, pixels.front()))
            continue;
        if (marks && tally.size() == 1 && colour < marks->crisp_tints.size() && marks->crisp_tints[colour])
            continue;
        if (marks) {
            if (const auto ink = shaded_dot(map, width, std::uint32_t(n / width), pixels.front(), marks->rgb,
                                            marks->palette_rgb, marks->see_through, dot_scratch)) {
                for (const std::uint32_t q : dot_scratch) {
                    map[q] = *ink;
                    if (marks->dots)
                        marks->dots->insert(std::ranges::upper_bound(*marks->dots, q), q);
                }
                continue;
            }
        }
        if (marks) {
            if (const auto ink = dot_of_letters_ink(*marks, map, width, regions, pixels, colour, tally, thin_min_size)) {
                for (const std::uint32_t q : pixels) {
                    map[q] = *ink;
                    if (marks->dots)
                        marks->dots->insert(std::ranges::upper_bound(*marks->dots, q), q);
                }
                continue;
            }
        }
        if (marks) {
            // It keeps its shade: in the ink, the letters' other small marks
            // beside it would no longer count it as one of theirs.
            if (is_corner_dot(*marks, map, width, regions, pixels, colour, tally, thin_min_size)) {
                if (marks->dots)
                    for (const std::uint32_t q : pixels)
                        marks->dots->insert(std::ranges::upper_bound(*marks->dots, q), q);
                continue;
            }
        }
        if (marks && tally.size() == 1 && join_corner_steps(*marks, map, width, regions, r, pixels, colour))
            continue;
        if (marks && is_letter_counter(*marks, map, width, regions, r, pixels, colour, tally, thin_min_size, visited,
                              letter_scratch))
            continue;
        // A dot or a stop alone on its ground, kept for the letters beside
        // it, stays in the next rounds while it is alone there: the small
        // pieces of a thin letter may merge into a paler shade of its ink
        // meanwhile, which no longer counts as its letters ("a." lost its
        // stop in the third round, its "a" drawn all the same). Once it
        // touches a letter's shade it is judged again.
        const bool lone = tally.size() == 1 && pixels.size() <= kKeptStopPixels;
        if (marks && lone && marks->lone_dots && std::ranges::binary_search(*marks->lone_dots, pixels.front()))
            continue;
        if (marks && is_small_mark(*marks, map, width, regions, pixels, colour, tally, thin_min_size, dot_scratch,
                                   colour < thin_colours.size() && thin_colours[colour],
                                   marks->block_marks && colour < inked_elsewhere.size() && inked_elsewhere[colour] &&
                                       on_flat_block(*marks, map, width, regions, pixels, colour, tally))) {
            if (marks->lone_dots && lone && colour < marks->palette_rgb.size() &&
                tally.front().first < marks->palette_rgb.size()) {
                // Only a stop by its own shape: a dark knot of a blurred
                // letter (an A's apex) alone for a round is no stop, and the
                // letter would merge into its darker shade.
                InkCover cover(marks->palette_rgb[tally.front().first], marks->palette_rgb[colour]);
                cover.with_clear(marks->see_through);
                const std::uint32_t height = std::uint32_t(n / width);
                const bool artwork = marks->palette_rgb.size() <= kArtworkPaletteColours;
                if (std::ranges::any_of(pixels, [&](std::uint32_t q) {
                        return is_full_stop(marks->rgb, width, height, q, cover, nullptr, artwork);
                    }))
                    kept.insert(kept.end(), pixels.begin(), pixels.end());
            }
            continue;
        }
        // Only a line colour's: a lone stroke of an ink that draws no lines
        // is a speck of its letters.
        if (marks && colour < thin_colours.size() && thin_colours[colour] &&
            is_crisp_rule_piece(*marks, map, width, pixels, colour))
            continue;
        // A piece of a thin line goes on along the line: where its coverage of
        // the pixels changes, so does its colour, and the pieces of a faint
        // line are each small. Taking the ground beside it would cut the line.
        const auto is_thin = [&](std::uint16_t c) { return c < thin_colours.size() && thin_colours[c]; };
        const bool along_line = is_thin(colour) && std::any_of(tally.begin(), tally.end(), [&](const auto& entry) {
                                    return is_thin(entry.first);
                                });
        // The darkest pixels of a steep anti-aliased line over a grid, where
        // it covers a pixel most, are each alone amid the pixels it covers
        // about half, which lie nearer the grid's lighter grey than its own:
        // folded into that grey, the line went over to the grid's colour.
        if (along_line && marks && ringed_by_rules_of_its_shade(*marks, colour, tally, is_thin))
            continue;
        if (along_line && marks)
            if (const auto gap_ground = ground_of_dot_gap(*marks, map, width, regions, pixels, colour, thin_colours)) {
                for (const std::uint32_t q : pixels)
                    map[q] = *gap_ground;
                continue;
            }
        // Pixels of the region's own ink taken for another colour are no
        // piece of the line or the shape it belongs to: the ground is the
        // colour beside it farthest from its ink.
        std::uint16_t ground = tally.front().first;
        if (marks && tally.size() > 1 && colour < marks->palette_rgb.size()) {
            const auto& ink = marks->palette_rgb[colour];
            for (const auto& [c, seen] : tally)
                if (c < marks->palette_rgb.size() &&
                    distance_sq(marks->palette_rgb[c], ink) > distance_sq(marks->palette_rgb[ground], ink))
                    ground = c;
        }
        const auto own_ink = [&](std::uint16_t c) {
            return marks && tally.size() > 1 && shows_own_ink(*marks, map, width, pixels, colour, c, ground);
        };
        const auto take = [&](bool skip_own) {
            auto best = tally.front();
            bool have = false;
            for (const auto& entry : tally) {
                if ((along_line && !is_thin(entry.first)) || (skip_own && own_ink(entry.first)))
                    continue;
                if (!have || entry.second >= best.second)
                    best = entry;
                have = true;
            }
            return std::pair{best, have};
        };
        auto [chosen, have] = take(true);
        if (!have)
            chosen = take(false).first;
        // A crisp slanted line is drawn in three shades or more of its ink: its
        // core where it covers a pixel, paler ones where it runs between
        // pixels. The core's pieces, each taking the paler shade they touched
        // most, went over to the palest, and the whole line with them: a core
        // goes on in the paler shade of its ink nearest its own. (A stroke of
        // another hue it meets is another ink's, and it goes on along that
        // as before.)
        if (along_line && marks && colour < marks->palette_rgb.size()) {
            const auto& rgb = marks->palette_rgb;
            const bool grey = length_sq(chroma_of(rgb[colour])) < kGreyChromaSq;
            const auto shade = [&](std::uint16_t c) {
                if (c >= rgb.size() || luma_of(rgb[c]) <= luma_of(rgb[colour]))
                    return false;
                return grey ? length_sq(chroma_of(rgb[c])) < kGreyChromaSq : of_same_hue(*marks, colour, c);
            };
            if (shade(chosen.first))
                for (const auto& entry : tally)
                    if (is_thin(entry.first) && shade(entry.first) && !own_ink(entry.first) &&
                        distance_sq(rgb[entry.first], rgb[colour]) < distance_sq(rgb[chosen.first], rgb[colour]))
                        chosen = entry;
        }
        // The neighbour chosen took the rim of the stroke this region is the
        // core of: the core goes into a shade of its own hue beside it, if
        // any, else stays its ink. In a blurred picture the rim is as wide as
        // the core and that colour a fair stand-in for both: there the pieces
        // of lines crossing each other merge as before.
        if (marks && compact_thickness <= kCrispEdgeWidth && shows_its_hue(*marks, pixels, colour) &&
            took_the_rim(*marks, map, width, pixels, colour, chosen.first)) {
            bool found = false;
            for (const auto& entry : tally) {
                if ((along_line && !is_thin(entry.first)) || !of_same_hue(*marks, colour, entry.first))
                    continue;
                if (!found || entry.second >= chosen.second)
                    chosen = entry;
                found = true;
            }
            if (!found)
                continue;
        }
        // A piece of a thin stroke drawn in two shades of its ink (the shade
        // changes with the stroke's cover of the pixels) touches the ground on
        // both sides and the other shade at its ends only: the ground's
        // majority would cut the stroke. Far from the ground, it takes the
        // neighbouring shade of its own ink.
        if (marks && !along_line)
            chosen.first = shade_of_same_ink(*marks, map, width, pixels, colour, chosen.first, tally);
        if (marks && !along_line)
            chosen.first = light_shade_beside(*marks, width, pixels, colour, chosen.first, tally);
        if (marks && !along_line && chosen.first != colour)
            chosen.first = blend_towards_ink(*marks, map, width, regions, pixels, colour, chosen.first, tally);
        if (marks && chosen.first != colour)
            if (const auto ink = dot_core_ink(*marks, map, width, regions, pixels, colour, chosen.first, tally))
                chosen.first = *ink;
        // A piece whose darkest pixel the colour chosen no longer shows may
        // be a mark standing alone on its page (see keep_lone_marks).
        if (marks && marks->faded && marks->block_marks && compact_thickness <= kCrispEdgeWidth &&
            marks->palette_rgb.size() <= kArtworkPaletteColours && chosen.first != colour &&
            chosen.first < marks->palette_rgb.size()) {
            const auto& to = marks->palette_rgb[chosen.first];
            marks->faded->push_back(*std::ranges::max_element(
                pixels, {}, [&](std::uint32_t q) { return distance_sq(rgb_of(marks->rgb, q), to); }));
        }
        // The stroke is mostly this region, its core, and the colour chosen
        // a few pixels of its rim, a blend of its ink with the ground beside
        // it: the stroke is judged again as one in the rim's colour, and if it
        // stays, drawn in the core's.
        if (marks && marks->cores && chosen.first != colour && is_rim_of(*marks, tally, colour, chosen.first)) {
            std::vector<std::uint32_t> stroke = smaller_shade_beside(map, width, pixels, chosen.first);
            if (!stroke.empty()) {
                stroke.insert(stroke.end(), pixels.begin(), pixels.end());
                marks->cores->push_back({std::move(stroke), colour, chosen.first});
            }
        }
        for (const std::uint32_t q : pixels)
            map[q] = chosen.first;
    }
    if (!kept.empty()) {
        std::ranges::sort(kept);
        std::vector<std::uint32_t>& dots = *marks->lone_dots;
        const std::size_t before = dots.size();
        dots.insert(dots.end(), kept.begin(), kept.end());
        std::inplace_merge(dots.begin(), dots.begin() + std::ptrdiff_t(before), dots.end());
    }
    return true;
}

} // namespace tracer

namespace tracer {

namespace {

// Calls `meet(p, q)` for every pixel p of rows [y0, y1) and its right or
// lower neighbour q when their labels differ. Four pixels at once whose labels
// continue to the right and below are skipped.
template <typename Meet>
void for_each_label_change(const std::uint32_t* labels, std::size_t width, std::size_t height, std::size_t y0,
                           std::size_t y1, Meet&& meet)
{
    for (std::size_t y = y0; y < y1; ++y) {
        const std::uint32_t* row = labels + y * width;
        const bool last_row = y + 1 >= height;
        for (std::size_t x = 0; x < width; ++x) {
#if defined(__SSE2__)
            if (!last_row && x + 5 <= width) {
                const auto at = [](const std::uint32_t* q) {
                    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
                };
                const __m128i own = at(row + x);
                const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(own, at(row + x + 1)),
                                                   _mm_cmpeq_epi32(own, at(row + x + width)));
                if (_mm_movemask_epi8(same) == 0xFFFF) {
                    x += 3;
                    continue;
                }
            }
#endif
            const std::size_t p = y * width + x;
            if (x + 1 < width && row[x] != row[x + 1])
                meet(p, p + 1);
            if (!last_row && row[x] != row[x + width])
                meet(p, p + width);
        }
    }
}

// The outline of every region, without the image's frame: the sides its
// pixels share with other regions. Bands of rows list the regions on each
// side that two labels differ across, and the lists are summed in order.
std::vector<std::uint32_t> region_outlines(const RegionLabels& regions, std::uint32_t width, std::size_t height,
                                           std::uint64_t threads)
{
    const std::size_t n = regions.labels.size();
    const std::size_t count = regions.sizes.size();
    const std::uint32_t* labels = regions.labels.data();
    constexpr std::size_t kMinBandPixels = 1 << 18;
    const std::size_t bands = band_count(threads, n, kMinBandPixels);
    std::vector<std::vector<std::uint32_t>> sides(bands);
    run_parts(bands, threads, [&](std::size_t band) {
        std::vector<std::uint32_t>& out = sides[band];
        for_each_label_change(labels, width, height, height * band / bands, height * (band + 1) / bands,
                              [&](std::size_t p, std::size_t q) {
                                  out.push_back(labels[p]);
                                  out.push_back(labels[q]);
                              });
    });
    std::vector<std::uint32_t> outline(count, 0);
    for (const auto& band : sides)
        for (const std::uint32_t r : band)
            ++outline[r];
    return outline;
}

} // namespace

bool merge_rim_slivers(std::span<std::uint16_t> map, std::uint32_t width, const RegionLabels& regions,
                       std::span<const std::uint8_t> rgb, std::span<const std::array<double, 3>> palette_rgb,
                       std::uint64_t threads, PixelMarks* visited_pixels,
                       const std::function<bool()>& stopped, std::span<const std::uint8_t> line_colours,
                       std::span<const std::uint8_t> hairline_colours, double rim_thickness, bool marks_of_their_own)
{
    const std::size_t n = map.size();
    const std::size_t count = regions.sizes.size();
    if (n == 0 || count < 3 || width == 0)
        return false;
    const std::size_t height = n / width;
    const std::uint32_t* labels = regions.labels.data();

    const std::vector<std::uint32_t> outline = region_outlines(regions, width, height, threads);
    // Rims thicker than a crisp edge's: a blurred picture's.
    const bool blurred = rim_thickness > kRimThickness;

    std::vector<std::uint32_t> thin;
    for (std::size_t r = 0; r < count; ++r)
        if (outline[r] > 0 && 2.0 * double(regions.sizes[r]) <= rim_thickness * double(outline[r]))
            thin.push_back(std::uint32_t(r));
    if (thin.empty())
        return false;

    using Rgbf = std::array<double, 3>;
    const auto colour_at = [&](std::size_t q) {
        const std::uint8_t* c = rgb.data() + 3 * q;
        return Rgbf{double(c[0]), double(c[1]), double(c[2])};
    };
    const auto position = [](const Rgbf& c, const Rgbf& a, const Rgbf& b, double& distance_sq) {
        double span = 0.0, along = 0.0;
        for (std::size_t k = 0; k < 3; ++k) {
            span += (b[k] - a[k]) * (b[k] - a[k]);
            along += (c[k] - a[k]) * (b[k] - a[k]);
        }
        const double t = span == 0.0 ? 0.0 : along / span;
        const double u = std::clamp(t, 0.0, 1.0);
        distance_sq = 0.0;
        for (std::size_t k = 0; k < 3; ++k) {
            const double d = c[k] - (a[k] + u * (b[k] - a[k]));
            distance_sq += d * d;
        }
        return t;
    };
    constexpr double kBlendDistanceSq = 20.0 * 20.0; // RGB, from the blend of the two sides
    constexpr double kSideShare = 0.25;              // of the outline, each side at least
    constexpr double kRuleShadeSq = 12.0 * 12.0;     // RGB, from the shade of a rule it meets
    constexpr std::uint32_t kLongRim = 24;           // px along its longer side, a line's rim at least
    constexpr double kRimWidth = 2.5;                // px, the most a straight rim's pixels per px of length
    constexpr double kLineWidth = 3.0;               // px, the thickest line whose rims stay
    constexpr double kLineShare = 1.0 / 3.0;         // of the sliver's outline, along such a line at least
    constexpr std::uint32_t kRingCounterPixels = 64; // px, the largest counter a letter's ring closes round
    const auto distance_sq = [](const Rgbf& c, const Rgbf& d) {
        double sum = 0.0;
        for (std::size_t k = 0; k < 3; ++k)
            sum += (c[k] - d[k]) * (c[k] - d[k]);
        return sum;
    };
    const auto is_rule = [&](std::uint16_t c) { return c < hairline_colours.size() && hairline_colours[c]; };

    PixelMarks own;
    PixelMarks& visited = visit_buffer(visited_pixels, own, n);
    std::vector<std::uint32_t> stack, pixels, counter;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> tally;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> marks_kept; // pixels and the side they keep
    // The sliver's pixels in order, the side each is nearer, and whether it
    // reaches that side through pixels nearer it too.
    std::vector<std::uint32_t> sorted_pixels;
    std::vector<std::uint16_t> nearer_side;
    std::vector<std::uint8_t> reached;
    // The sliver's pixels in order, and which lie beyond a rim's reach of a side.
    std::vector<std::uint32_t> side_order, frontier;
    std::vector<std::uint8_t> far_from_side;
    // How far from a rim's pixel its sides lie at most: twice the thickness
    // a rim may have on average, 4 px at least.
    const auto rim_side_reach = std::int64_t(std::clamp(std::ceil(2.0 * rim_thickness), 4.0, 64.0));
    std::vector<std::uint32_t> far_pixels; // a sliver's pixels far from one side
    constexpr std::size_t kLeastJoinedArtwork = 16; // px of them, at least, to keep: a small letter's
    bool changed = false;
    for (std::size_t i = 0; i < thin.size(); ++i) {
        if (stopped && i % kPollRegions == 0 && stopped())
            return true;
        const std::uint32_t r = thin[i];
        fill_order(regions, r, width, visited, stack, pixels);
        const std::uint16_t colour = map[pixels.front()];
        tally.clear();
        Rgbf mean{0.0, 0.0, 0.0};
        std::uint64_t total = 0;
        for (const std::uint32_t q : pixels) {
            const Rgbf c = colour_at(q);
            for (std::size_t k = 0; k < 3; ++k)
                mean[k] += c[k];
            for_each_neighbour(q, width, n, [&](std::uint32_t m) {
                const std::uint16_t v = map[m];
                if (labels[m] == r || v == colour)
                    return;
                ++total;
                for (auto& [index, seen] : tally)
                    if (index == v) {
                        ++seen;
                        return;
                    }
                tally.emplace_back(v, 1);
            });
        }
        for (std::size_t k = 0; k < 3; ++k)
            mean[k] /= double(pixels.size());
        // The two sides: colours that each hold a real share of the outline,
        // and whose blend the region's colour is.
        std::optional<std::pair<std::uint16_t, std::uint16_t>> ends;
        double best = kBlendDistanceSq;
        for (std::size_t i = 0; i < tally.size(); ++i)
            for (std::size_t j = i + 1; j < tally.size(); ++j) {
                if (double(tally[i].second) < kSideShare * double(total) ||
                    double(tally[j].second) < kSideShare * double(total))
                    continue;
                double d = 0.0;
                const double t = position(mean, palette_rgb[tally[i].first], palette_rgb[tally[j].first], d);
                if (t >= 0.0 && t <= 1.0 && d <= best) {
                    best = d;
                    ends = std::pair{tally[i].first, tally[j].first};
                }
            }
        if (!ends)
            continue;
        // A sliver that touches two pieces of a line's colour lies between
        // them along the line, where it crossed pixels more faintly: giving
        // it to the ground would cut the line there.
        const auto is_line = [&](std::uint16_t c) { return c < line_colours.size() && line_colours[c]; };
        if (is_line(ends->first) || is_line(ends->second)) {
            std::uint32_t first_piece[2] = {kNoRegion, kNoRegion};
            bool links = false;
            for (const std::uint32_t q : pixels) {
                for_each_neighbour(q, width, n, [&](std::uint32_t m) {
                    const std::uint16_t v = map[m];
                    for (std::size_t side = 0; side < 2; ++side) {
                        if (v != (side == 0 ? ends->first : ends->second) || !is_line(v))
                            continue;
                        if (first_piece[side] == kNoRegion)
                            first_piece[side] = labels[m];
                        links = links || first_piece[side] != labels[m];
                    }
                });
                if (links)
                    break;
            }
            if (links)
                continue;
        }
        // A sliver between two regions of one side's colour, a larger one
        // (the ground outside) and one no larger than a small letter's
        // counter, walled in by the sliver, its shade and the other side's
        // colour, closes round that counter: it is the letter's thin ring,
        // not a rim along one side of a shape, and takes the other side's
        // colour, the letter's ink. Given to the ground pixel by pixel, it
        // opened the bowl.
        const auto walled_in = [&](std::uint32_t start, std::uint16_t other) {
            const std::uint32_t label = labels[start];
            counter.assign(1, start);
            bool walled = true;
            for (std::size_t k = 0; k < counter.size() && walled; ++k)
                for_each_neighbour(counter[k], width, n, [&](std::uint32_t m) {
                    if (labels[m] == label) {
                        if (std::find(counter.begin(), counter.end(), m) == counter.end())
                            counter.push_back(m);
                    } else if (labels[m] != r && map[m] != other && map[m] != colour) {
                        walled = false;
                    }
                });
            return walled;
        };
        std::optional<std::uint16_t> ring_ink;
        for (std::size_t side = 0; side < 2 && !ring_ink; ++side) {
            const std::uint16_t v = side == 0 ? ends->first : ends->second;
            const std::uint16_t other = side == 0 ? ends->second : ends->first;
            bool small = false;
            std::uint64_t outside = 0, inside = 0; // sides on the larger region, on small ones
            std::uint32_t tried = kNoRegion;       // a small region found open
            for (const std::uint32_t q : pixels) {
                for_each_neighbour(q, width, n, [&](std::uint32_t m) {
                    const std::uint32_t l = labels[m];
                    if (map[m] != v || l == r)
                        return;
                    if (regions.sizes[l] > kRingCounterPixels) {
                        ++outside;
                        return;
                    }
                    ++inside;
                    if (!small && l != tried) {
                        small = walled_in(m, other);
                        if (!small)
                            tried = l;
                    }
                });
            }
            // A ring runs between the two, the ground along one side and the
            // counter along the other; a rim along a stroke that meets the
            // ground only at its end is no ring.
            if (small && double(outside) >= kSideShare * double(total) &&
                double(inside) >= kSideShare * double(total))
                ring_ink = other;
        }
        if (ring_ink) {
            for (const std::uint32_t q : pixels)
                map[q] = *ring_ink;
            changed = true;
            continue;
        }
        const Rgbf& a = palette_rgb[ends->first];
        const Rgbf& b = palette_rgb[ends->second];
        // What the sliver runs along tells a rim from artwork of its own, not
        // the size of the region it happened to be joined to. A rule of the
        // sliver's own shade that it meets (at a crossing, where a pale rule
        // runs on past a darker line laid over half of it) makes it a stretch
        // of that rule: its pixels nearer the rule's shade than either side
        // take the rule's colour.
        std::optional<std::uint16_t> rule;
        double nearest_rule = std::min({kRuleShadeSq, distance_sq(mean, a), distance_sq(mean, b)});
        for (const auto& [index, seen] : tally) {
            if (index == ends->first || index == ends->second || !is_rule(index))
                continue;
            const double d = distance_sq(mean, palette_rgb[index]);
            if (d < nearest_rule) {
                nearest_rule = d;
                rule = index;
            }
        }
        // Otherwise a long straight sliver lying along a thin line, between it
        // and what it lies on, is that line's soft side, a blurred line's rim:
        // one colour across the line cannot show it, as an edge between two
        // wide shapes shows the rim between them, so it keeps its own colour,
        // when that colour shows it better than its sides would. A band
        // between two shades within one blurred line still goes to them.
        if (!rule && (!is_line(ends->first) || !is_line(ends->second))) {
            const auto [x0, y0, x1, y1] = box_of(pixels, width);
            const std::uint32_t length = std::max(x1 - x0, y1 - y0) + 1;
            if (length >= kLongRim && double(pixels.size()) <= kRimWidth * double(length)) {
                std::uint64_t along_line = 0;
                double own_error = 0.0, sides_error = 0.0;
                for (const std::uint32_t q : pixels) {
                    const Rgbf c = colour_at(q);
                    own_error += std::sqrt(distance_sq(c, palette_rgb[colour]));
                    sides_error += std::sqrt(std::min(distance_sq(c, a), distance_sq(c, b)));
                    for_each_neighbour(q, width, n, [&](std::uint32_t m) {
                        const std::uint32_t l = labels[m];
                        if (l != r && map[m] != colour && is_line(map[m]) &&
                            2.0 * double(regions.sizes[l]) <= kLineWidth * double(outline[l]))
                            ++along_line;
                    });
                }
                if (double(along_line) >= kLineShare * double(total) && own_error < sides_error)
                    continue;
            }
        }
        // Each pixel takes the side its own colour is nearer, among the sides
        // it touches: the edge between them then runs through the rim, where
        // the sub-pixel placement of the outline puts it by the coverage.
        const bool hairline = colour < hairline_colours.size() && hairline_colours[colour];
        // A pixel of the sliver that shows more of one side's colour than any
        // pixel about it, but touches no pixel of that side, is no rim of it:
        // a rim fades from the shape it edges. It is a mark of its own that
        // the sliver took in, an i's dot or a stop beside a letter whose rim
        // reaches it, and it keeps the colour it is nearer, with the sliver's
        // pixels about it that are nearer that colour too. Given to the side
        // it touches, or to the sliver's pixels about it given there first,
        // the mark went into the ground.
        const auto touched = [&](std::uint32_t q, std::uint16_t side) {
            bool touches = false;
            for_each_neighbour(q, width, n, [&](std::uint32_t m) {
                if ((!blurred || labels[m] != r) && map[m] == side)
                    touches = true;
            });
            return touches;
        };
        marks_kept.clear();
        for (const std::uint32_t q : marks_of_their_own ? std::span<const std::uint32_t>(pixels)
                                                        : std::span<const std::uint32_t>()) {
            const std::uint32_t x = q % width, y = std::uint32_t(q / width);
            if (x == 0 || y == 0 || x + 1 >= width || y + 1 >= height)
                continue;
            double d = 0.0;
            const double t = position(colour_at(q), a, b, d);
            if (t == 0.5)
                continue;
            const std::uint16_t nearer = t < 0.5 ? ends->first : ends->second;
            if (touched(q, nearer))
                continue;
            bool peak = true;
            for (std::uint32_t yy = y - 1; peak && yy <= y + 1; ++yy)
                for (std::uint32_t xx = x - 1; xx <= x + 1; ++xx) {
                    const std::uint32_t m = yy * width + xx;
                    if (m == q)
                        continue;
                    const double u = position(colour_at(m), a, b, d);
                    if (t < 0.5 ? u <= t : u >= t) {
                        peak = false;
                        break;
                    }
                }
            if (peak)
                marks_kept.emplace_back(q, nearer);
        }
        for (std::size_t k = 0; k < marks_kept.size(); ++k) {
            const auto [q, side] = marks_kept[k];
            for_each_neighbour(q, width, n, [&](std::uint32_t m) {
                if (labels[m] != r || std::any_of(marks_kept.begin(), marks_kept.end(),
                                                  [m](const auto& kept) { return kept.first == m; }))
                    return;
                double d = 0.0;
                const double t = position(colour_at(m), a, b, d);
                if (side == ends->first ? t < 0.5 : t > 0.5)
                    marks_kept.emplace_back(m, side);
            });
        }
        // Following the pixels given away lets the first side reached flood
        // a stretch nearer the other side: a light letter's thin arc in a
        // pale stand-in colour, met by the letter at one end and by the
        // ground all along, went into the ground though its pixels are the
        // letter's ink. The pixels nearer a side that reach a pixel of it
        // through the sliver's pixels nearer it too are that side's.
        reached.clear();
        if (!blurred) {
            sorted_pixels.assign(pixels.begin(), pixels.end());
            std::ranges::sort(sorted_pixels);
            const auto index_of = [&](std::uint32_t m) {
                return std::size_t(std::ranges::lower_bound(sorted_pixels, m) - sorted_pixels.begin());
            };
            reached.assign(sorted_pixels.size(), 0);
            nearer_side.resize(sorted_pixels.size());
            for (std::size_t k = 0; k < sorted_pixels.size(); ++k) {
                double d = 0.0;
                nearer_side[k] = position(colour_at(sorted_pixels[k]), a, b, d) < 0.5 ? ends->first : ends->second;
            }
            stack.clear();
            for (std::size_t k = 0; k < sorted_pixels.size(); ++k)
                for_each_neighbour(sorted_pixels[k], width, n, [&](std::uint32_t m) {
                    if (!reached[k] && labels[m] != r && map[m] == nearer_side[k]) {
                        reached[k] = 1;
                        stack.push_back(std::uint32_t(k));
                    }
                });
            while (!stack.empty()) {
                const std::uint32_t k = stack.back();
                stack.pop_back();
                for_each_neighbour(sorted_pixels[k], width, n, [&](std::uint32_t m) {
                    if (labels[m] != r)
                        return;
                    const std::size_t j = index_of(m);
                    if (!reached[j] && nearer_side[j] == nearer_side[k]) {
                        reached[j] = 1;
                        stack.push_back(std::uint32_t(j));
                    }
                });
            }
        }
        // A rim lies between its two sides, a pixel or two from each. A
        // stretch of the sliver farther than that from one of them is no rim
        // of theirs but a line of its own that the rim met: a grey hairline
        // beside a dark line, joined to that line's rim where a rule crosses
        // both, went into the ground with the rim. Such a stretch, long
        // enough for a line's piece, keeps the sliver's colour. A photo's
        // shading has no such lines.
        const std::uint32_t rim_reach = std::uint32_t(std::ceil(rim_thickness));
        far_from_side.clear();
        if (marks_of_their_own) {
            side_order.assign(pixels.begin(), pixels.end());
            std::ranges::sort(side_order);
            const auto index_of = [&](std::uint32_t m) {
                return std::size_t(std::ranges::lower_bound(side_order, m) - side_order.begin());
            };
            std::vector<std::uint32_t> steps[2];
            for (std::size_t side = 0; side < 2; ++side) {
                const std::uint16_t v = side == 0 ? ends->first : ends->second;
                std::vector<std::uint32_t>& step = steps[side];
                step.assign(side_order.size(), std::numeric_limits<std::uint32_t>::max());
                frontier.clear();
                for (std::size_t k = 0; k < side_order.size(); ++k)
                    for_each_neighbour(side_order[k], width, n, [&](std::uint32_t m) {
                        if (step[k] != 0 && labels[m] != r && map[m] == v) {
                            step[k] = 0;
                            frontier.push_back(std::uint32_t(k));
                        }
                    });
                // Breadth first.
                for (std::size_t head = 0; head < frontier.size(); ++head) {
                    const std::uint32_t k = frontier[head];
                    for_each_neighbour(side_order[k], width, n, [&](std::uint32_t m) {
                        if (labels[m] != r)
                            return;
                        const std::size_t j = index_of(m);
                        if (step[j] > step[k] + 1) {
                            step[j] = step[k] + 1;
                            frontier.push_back(std::uint32_t(j));
                        }
                    });
                }
            }
            // A line lies on the ground: across it, a pixel or two of the
            // sliver from one side to that same side again. A band of a wide
            // soft edge lies between a side and the edge's other shades, and
            // goes to its sides as before.
            const auto across_a_line = [&](std::uint32_t q) {
                constexpr std::uint32_t kAcross = 3; // px of the sliver across a line, at most
                const std::uint32_t qx = q % width, qy = q / std::uint32_t(width);
                for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{0, 1}}) {
                    std::optional<std::uint16_t> met[2];
                    for (std::size_t s = 0; s < 2; ++s) {
                        const int sign = s == 0 ? 1 : -1;
                        for (std::uint32_t k = 1; k <= kAcross; ++k) {
                            const std::int64_t x = std::int64_t(qx) + sign * dx * std::int64_t(k),
                                               y = std::int64_t(qy) + sign * dy * std::int64_t(k);
                            if (x < 0 || y < 0 || x >= std::int64_t(width) || y >= std::int64_t(height))
                                break;
                            const std::size_t m = std::size_t(y) * width + std::size_t(x);
                            if (labels[m] != r) {
                                met[s] = map[m];
                                break;
                            }
                        }
                    }
                    if (met[0] && met[0] == met[1] && (*met[0] == ends->first || *met[0] == ends->second))
                        return true;
                }
                return false;
            };
            std::size_t far = 0;
            far_from_side.assign(side_order.size(), 0);
            for (std::size_t k = 0; k < side_order.size(); ++k)
                if ((steps[0][k] > rim_reach || steps[1][k] > rim_reach) && across_a_line(side_order[k])) {
                    far_from_side[k] = 1;
                    ++far;
                }
            if (far < kLongRim)
                far_from_side.clear();
        }
        // A rim lies between its two sides, each within a rim's width of
        // every pixel of it: pixels drawn in each side, or showing its colour
        // in whatever shade they were drawn (a rim may lie beside another
        // shade of the rim, not the side itself), lie that near. Pixels of a
        // sliver between two sides it touches with no pixel near that shows
        // one side are artwork the rim happened to join: a mid-ink word whose
        // letters met the pale rim of a dark stroke across it, in that word's
        // shade, went into the ground with the rim. They keep their colour. A
        // sliver that meets one of its blend's ends nowhere lies between
        // shades of a ramp, and goes as before.
        constexpr double kShowsSide = 0.25; // of the blend from a side, the most a pixel showing it lies
        bool touches_first = false, touches_second = false;
        for (const std::uint32_t q : pixels)
            for_each_neighbour(q, width, n, [&](std::uint32_t m) {
                if (labels[m] == r)
                    return;
                touches_first = touches_first || map[m] == ends->first;
                touches_second = touches_second || map[m] == ends->second;
            });
        const auto far_from_a_side = [&](std::uint32_t q) {
            if (!touches_first || !touches_second)
                return false;
            const std::int64_t x = q % width, y = q / width, w = width, h = std::int64_t(height);
            bool near_first = false, near_second = false;
            for (std::int64_t yy = std::max<std::int64_t>(0, y - rim_side_reach);
                 yy <= std::min(h - 1, y + rim_side_reach) && !(near_first && near_second); ++yy)
                for (std::int64_t xx = std::max<std::int64_t>(0, x - rim_side_reach);
                     xx <= std::min(w - 1, x + rim_side_reach); ++xx) {
                    const std::size_t m = std::size_t(yy * w + xx);
                    double d = 0.0;
                    const double t = position(colour_at(m), a, b, d);
                    near_first = near_first || map[m] == ends->first || t <= kShowsSide;
                    near_second = near_second || map[m] == ends->second || t >= 1.0 - kShowsSide;
                }
            return !(near_first && near_second);
        };
        // Mostly far from a side, the sliver is no rim between those two; a
        // few pixels far from one are a corner's, no artwork: either way it
        // goes as before.
        far_pixels.clear();
        for (const std::uint32_t q : pixels)
            if (far_from_a_side(q))
                far_pixels.push_back(q);
        if (2 * far_pixels.size() > pixels.size() || far_pixels.size() < kLeastJoinedArtwork)
            far_pixels.clear();
        std::ranges::sort(far_pixels);
        for (const std::uint32_t q : pixels) {
            if (std::ranges::binary_search(far_pixels, q))
                continue;
            if (const auto kept = std::find_if(marks_kept.begin(), marks_kept.end(),
                                               [q](const auto& mark) { return mark.first == q; });
                kept != marks_kept.end()) {
                map[q] = kept->second;
                continue;
            }
            if (!far_from_side.empty() &&
                far_from_side[std::size_t(std::ranges::lower_bound(side_order, q) - side_order.begin())])
                continue;
            if (rule) {
                const Rgbf c = colour_at(q);
                const double d = distance_sq(c, palette_rgb[*rule]);
                if (d < distance_sq(c, a) && d < distance_sq(c, b)) {
                    map[q] = *rule;
                    continue;
                }
            }
            // On a blurred picture the sides it touches are the sliver's
            // neighbours as they were: a pixel of the sliver given to a side
            // already is no side, or the first side reached flooded a sliver
            // wider than two pixels, and a scanned letter's stroke between
            // its dark core and a pale halo was drawn in the halo's colour.
            // A crisp picture's rims are a pixel or two across, where
            // following the pixels given away keeps a small letter's
            // counters open.
            bool touches_a = false, touches_b = false;
            for_each_neighbour(q, width, n, [&](std::uint32_t m) {
                if (blurred && labels[m] == r)
                    return;
                touches_a = touches_a || map[m] == ends->first;
                touches_b = touches_b || map[m] == ends->second;
            });
            if (hairline && !(touches_a && touches_b))
                continue;
            if (!reached.empty()) {
                const std::size_t k = std::size_t(std::ranges::lower_bound(sorted_pixels, q) - sorted_pixels.begin());
                if (reached[k]) {
                    map[q] = nearer_side[k];
                    continue;
                }
            }
            double d = 0.0;
            const bool nearer_a = position(colour_at(q), a, b, d) < 0.5;
            map[q] = touches_a != touches_b ? (touches_a ? ends->first : ends->second)
                                            : (nearer_a ? ends->first : ends->second);
        }
        changed = true;
    }
    return changed;
}

} // namespace tracer

namespace tracer {

namespace {

// Of the smaller cell's outline, the share at least that two cells of one
// gradient share.
constexpr double kLeastSharedOutline = 0.1;

} // namespace

std::vector<std::array<double, 3>> merge_gradient_cells(std::span<std::uint16_t> map, std::uint32_t width,
                                                        const RegionLabels& regions, std::span<const std::uint8_t> rgb,
                                                        std::span<const std::uint8_t> fixed, std::uint16_t first_index,
                                                        double max_rms, double max_step, double max_added,
                                                        std::uint64_t threads, double max_join_mse)
{
    using Rgbf = std::array<double, 3>;
    std::vector<Rgbf> made;
    const std::size_t n = map.size();
    const std::size_t count = regions.sizes.size();
    constexpr std::size_t kMostRegions = 10000;
    if (n == 0 || width == 0 || count < 2 || count > kMostRegions)
        return made;
    const std::size_t height = n / width;
    const std::uint32_t* labels = regions.labels.data();
    const auto is_fixed = [&](std::uint16_t c) { return c < fixed.size() && fixed[c]; };
    const auto step = [&](std::size_t p, std::size_t q) {
        const std::uint8_t* a = rgb.data() + 3 * p;
        const std::uint8_t* b = rgb.data() + 3 * q;
        return std::uint32_t(std::abs(int(a[0]) - int(b[0])) + std::abs(int(a[1]) - int(b[1])) +
                             std::abs(int(a[2]) - int(b[2])));
    };

    constexpr std::size_t kMinBandPixels = 1 << 18;
    const std::size_t bands =
        std::size_t(std::clamp<std::uint64_t>(std::min<std::uint64_t>(threads, n / kMinBandPixels), 1, 64));
    // Per pair of regions that may join, per band: the sides they share and
    // the summed colour step across them.
    using Tally = std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>;
    std::vector<Tally> band_tallies(bands);
    // And every region's outline, whatever lies beside it.
    std::vector<std::vector<std::uint32_t>> band_outlines(bands, std::vector<std::uint32_t>(count, 0));
    run_parts(bands, threads, [&](std::size_t band) {
        Tally& tally = band_tallies[band];
        std::vector<std::uint32_t>& outline = band_outlines[band];
        for_each_label_change(labels, width, height, height * band / bands, height * (band + 1) / bands,
                              [&](std::size_t p, std::size_t q) {
                                  const std::uint32_t a = labels[p], b = labels[q];
                                  ++outline[a];
                                  ++outline[b];
                                  if (is_fixed(map[p]) || is_fixed(map[q]))
                                      return;
                                  auto& [sides, steps] =
                                      tally[(std::uint64_t(std::min(a, b)) << 32) | std::max(a, b)];
                                  ++sides;
                                  steps += step(p, q);
                              });
    });
    Tally tally = std::move(band_tallies[0]);
    for (std::size_t band = 1; band < bands; ++band)
        for (const auto& [pair, counts] : band_tallies[band]) {
            auto& [sides, steps] = tally[pair];
            sides += counts.first;
            steps += counts.second;
        }
    std::vector<Tally>().swap(band_tallies);
    std::vector<std::uint32_t> outline = std::move(band_outlines[0]);
    for (std::size_t band = 1; band < bands; ++band)
        for (std::size_t r = 0; r < count; ++r)
            outline[r] += band_outlines[band][r];
    std::vector<std::vector<std::uint32_t>>().swap(band_outlines);

    // Two cells whose shared boundary has no edge in the image: the mean step
    // across it is no larger than the steps inside a smooth gradient. Cells
    // that meet over a small share of the smaller one's outline are no
    // neighbouring bands of one gradient: elsewhere a rim lies between them,
    // and where they meet is a gap in it (a pale page and its white ground,
    // where the page's faint shadow line breaks at a corner). Joined, the
    // page took the ground's colour.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (const auto& [pair, counts] : tally) {
        const std::uint32_t a = std::uint32_t(pair >> 32), b = std::uint32_t(pair & 0xFFFFFFFFu);
        if (double(counts.second) <= max_step * double(counts.first) &&
            double(counts.first) >= kLeastSharedOutline * double(std::min(outline[a], outline[b])))
            pairs.emplace_back(a, b);
    }
    std::sort(pairs.begin(), pairs.end());
    if (pairs.empty())
        return made;

    // The colour statistics of every region, per band: those of the cells
    // that may join, and the error of all, which bounds what joins may add.
    struct Sums {
        std::uint64_t n = 0;
        std::array<std::uint64_t, 3> sum{};
        std::array<std::uint64_t, 3> square{};
    };
    std::vector<std::vector<Sums>> band_sums(bands, std::vector<Sums>(count));
    run_parts(bands, threads, [&](std::size_t band) {
        std::vector<Sums>& sums = band_sums[band];
        for (std::size_t p = n * band / bands; p < n * (band + 1) / bands; ++p) {
            Sums& s = sums[labels[p]];
            const std::uint8_t* c = rgb.data() + 3 * p;
            ++s.n;
            for (std::size_t k = 0; k < 3; ++k) {
                s.sum[k] += c[k];
                s.square[k] += std::uint32_t(c[k]) * c[k];
            }
        }
    });
    struct Stats {
        double n = 0.0;
        Rgbf sum{0.0, 0.0, 0.0};
        Rgbf square{0.0, 0.0, 0.0};
    };
    std::vector<Stats> stats(count);
    for (std::size_t r = 0; r < count; ++r) {
        Sums total;
        for (const auto& band : band_sums) {
            total.n += band[r].n;
            for (std::size_t k = 0; k < 3; ++k) {
                total.sum[k] += band[r].sum[k];
                total.square[k] += band[r].square[k];
            }
        }
        stats[r].n = double(total.n);
        for (std::size_t k = 0; k < 3; ++k) {
            stats[r].sum[k] = double(total.sum[k]);
            stats[r].square[k] = double(total.square[k]);
        }
    }
    std::vector<std::vector<Sums>>().swap(band_sums);

    // The squared error of a cell painted in its mean colour.
    const auto error = [](const Stats& s) {
        double e = 0.0;
        for (std::size_t k = 0; k < 3; ++k)
            e += s.square[k] - s.sum[k] * s.sum[k] / s.n;
        return std::max(e, 0.0);
    };
    const auto joined = [](const Stats& a, const Stats& b) {
        Stats u;
        u.n = a.n + b.n;
        for (std::size_t k = 0; k < 3; ++k) {
            u.sum[k] = a.sum[k] + b.sum[k];
            u.square[k] = a.square[k] + b.square[k];
        }
        return u;
    };
    std::vector<std::uint32_t> parent(count);
    for (std::size_t r = 0; r < count; ++r)
        parent[r] = std::uint32_t(r);
    const auto find = [&](std::uint32_t r) { return root_of(parent, r); };
    // Cheapest first: the joins that add the least error to the picture, each
    // as long as the joined cell stays within the error a cell may have, and
    // all of them together within a share of the error the cells had, or the
    // join itself raises the mean squared error of the whole picture by no
    // more than `max_join_mse`: a join that cheap is a path less at a cost
    // nobody sees, however many cells the gradient was cut into (the share
    // alone stopped a finely cut gradient at hundreds of cells).
    const double cap = 3.0 * max_rms * max_rms;
    double budget = 0.0;
    for (std::size_t r = 0; r < count; ++r)
        budget += error(stats[r]);
    budget *= max_added;
    const double free_cost = max_join_mse * 3.0 * double(n);
    // The joins past the share together raise it by no more than that either:
    // each is unseen, but a finely cut gradient has many, and their sum shows.
    double free_left = free_cost;
    // The joins wait in a heap, cheapest first (ties by the two ids); a join
    // whose cells have changed since it was priced is priced again when one
    // of them joins another cell.
    struct Join {
        double cost;
        std::uint32_t a, b;
        std::uint32_t version_a, version_b;
        bool operator>(const Join& o) const
        {
            return cost != o.cost ? cost > o.cost : (a != o.a ? a > o.a : b > o.b);
        }
    };
    std::vector<std::uint32_t> version(count, 0);
    std::vector<std::vector<std::uint32_t>> beside(count);
    for (const auto& [a, b] : pairs) {
        beside[a].push_back(b);
        beside[b].push_back(a);
    }
    std::priority_queue<Join, std::vector<Join>, std::greater<Join>> heap;
    const auto offer = [&](std::uint32_t a, std::uint32_t b) {
        if (a > b)
            std::swap(a, b);
        const Stats u = joined(stats[a], stats[b]);
        const double e = error(u);
        if (e > cap * u.n)
            return;
        heap.push({e - error(stats[a]) - error(stats[b]), a, b, version[a], version[b]});
    };
    for (const auto& [a, b] : pairs)
        offer(a, b);
    while (!heap.empty()) {
        const Join join = heap.top();
        heap.pop();
        if (parent[join.a] != join.a || parent[join.b] != join.b || version[join.a] != join.version_a ||
            version[join.b] != join.version_b)
            continue;
        if (join.cost > budget) {
            if (join.cost > free_left)
                break;
            free_left -= std::max(join.cost, 0.0);
        }
        budget -= join.cost;
        const std::uint32_t root = join.a, other = join.b; // a < b
        stats[root] = joined(stats[root], stats[other]);
        parent[other] = root;
        ++version[root];
        // The joined cell's neighbours: both lists, through their current cells.
        std::vector<std::uint32_t> around;
        for (const std::uint32_t c : beside[root])
            around.push_back(find(c));
        for (const std::uint32_t c : beside[other])
            around.push_back(find(c));
        std::sort(around.begin(), around.end());
        around.erase(std::unique(around.begin(), around.end()), around.end());
        std::erase(around, root);
        beside[root] = around;
        std::vector<std::uint32_t>().swap(beside[other]);
        for (const std::uint32_t c : around)
            offer(root, c);
    }

    // Every joined cell takes a colour of its own: the mean of its pixels.
    std::vector<std::uint32_t> members(count, 0);
    for (std::size_t r = 0; r < count; ++r)
        ++members[find(std::uint32_t(r))];
    std::vector<std::uint32_t> index(count, 0xFFFFFFFFu);
    for (std::size_t r = 0; r < count; ++r) {
        if (parent[r] != r || members[r] < 2 || std::size_t(first_index) + made.size() > 0xFFFEu)
            continue;
        index[r] = std::uint32_t(first_index + made.size());
        made.push_back({stats[r].sum[0] / stats[r].n, stats[r].sum[1] / stats[r].n, stats[r].sum[2] / stats[r].n});
    }
    if (made.empty())
        return made;
    std::vector<std::uint32_t> target(count);
    for (std::size_t r = 0; r < count; ++r)
        target[r] = index[find(std::uint32_t(r))];
    run_parts(bands, threads, [&](std::size_t band) {
        for (std::size_t p = n * band / bands; p < n * (band + 1) / bands; ++p)
            if (const std::uint32_t t = target[labels[p]]; t != 0xFFFFFFFFu)
                map[p] = std::uint16_t(t);
    });
    return made;
}

} // namespace tracer

namespace tracer {

// Pixels of a thin region per pixel of it beside an ink, at most, for it to
// be a shade of that ink wherever it meets it.
constexpr std::size_t kLinePixelsPerContact = 64;
constexpr std::uint32_t kLeastInkPiece = 16; // pixels of an ink's region that is a stroke, not a speck
constexpr std::int64_t kCrossingReach = 6;      // px across a stroke from a grey line's piece to the next
constexpr double kCrossingAlong = 0.8;          // of that way, along the piece's own
constexpr std::uint32_t kLeastCrossingSpan = 24; // px: a line's piece beyond a stroke, not a rim's stub
constexpr std::uint32_t kLongLineSpan = 12;      // px: a thin region this long is no mark of small text
constexpr std::uint32_t kRimBandSpan = 24;       // px: a soft edge's band this long runs past a letter of small text
constexpr double kRimBandSides = 0.5;            // of a thin region's sides on its ground, on its ink too: a band of an edge
constexpr std::uint32_t kLeastCrossedPiece = 8;  // px: a line's piece between two crossings, at least
constexpr std::int64_t kContactJoin = 3;        // px: contact pixels this near are one place of contact
constexpr std::int64_t kLineAxisReach = 6;      // px around a contact: the piece's own pixels that give its way
constexpr std::int64_t kInkAxisReach = 4;       // and the ink's
constexpr double kContactElongation = 4.0;      // major over minor variance, at least, for a way
constexpr double kMostCrossingCos = 0.9;        // of the angle between the two ways: 26 degrees at least
constexpr double kMarkLuma = 200.0;             // a mark of text is darker than this
constexpr double kDarkerThanItsShade = 0.1;     // of a line's pixels in the picture, nearer the ink, at most
constexpr std::uint32_t kOwnLineSpan = 64;      // px: a thin region this long that meets the ink at one place
constexpr std::int64_t kPieceGap = 2;           // px between two pieces of one line, at most
constexpr std::size_t kPiecesJudged = 1u << 16; // pixels of a line's pieces, at most, judged as one
constexpr std::int64_t kPlaceJoin = 6;          // px: contacts this near are one place where the ink meets a line
constexpr std::uint32_t kSpanPerPlace = 64;     // px of a line of its own per place, beyond two, where lines cross it
constexpr std::size_t kMostPlaces = 64;         // places judged, at most: a line met at more is none of its own
constexpr std::size_t kDotGapRows = 2;          // rows of a pale shade between a small i's dot and its stem, at most
constexpr std::uint32_t kDotMarkPixels = 12;    // of the dot's ink, at most
constexpr std::size_t kDotMarkRows = 4;         // rows or columns of the dot, fewer than this

bool merge_line_shades(std::span<std::uint16_t> map, std::uint32_t width, const RegionLabels& regions,
                       std::span<const std::array<double, 3>> palette_rgb, std::span<const std::uint8_t> fixed,
                       std::uint64_t threads, PixelMarks* visited_pixels,
                       const std::function<bool()>& stopped, bool blurred,
                       std::span<const std::uint8_t> rgb, bool pieced_lines)
{
    const std::size_t n = map.size();
    const std::size_t count = regions.sizes.size();
    if (n == 0 || count < 3 || width == 0)
        return false;
    const std::vector<std::uint32_t> outline = region_outlines(regions, width, n / width, threads);
    // A line up to about 2.5 px wide.
    constexpr double kLineThickness = 2.5;
    const auto thin = [&](std::uint32_t r) {
        return outline[r] > 0 && 2.0 * double(regions.sizes[r]) <= kLineThickness * double(outline[r]);
    };
    const auto is_fixed = [&](std::uint16_t c) { return c < fixed.size() && fixed[c]; };
    std::vector<std::uint32_t> lines;
    for (std::size_t r = 0; r < count; ++r)
        if (thin(std::uint32_t(r)) && !is_fixed(map[regions.first_pixel[r]]))
            lines.push_back(std::uint32_t(r));
    if (lines.empty())
        return false;

    constexpr double kBlendDistanceSq = 20.0 * 20.0; // RGB, from the blend of the ground and the ink
    // Where on that blend a shade lies. A faint piece of small text, a few
    // pixels, is a shade of its ink from kLeast of the way on. A thin region
    // longer than a letter of small text and under kLeastLong of the way is
    // no paler stretch of a stroke but the faint shadow line along a page's
    // edge, or the pale rim of a bevel, that runs on into a dark shape: in
    // the ink, the rim went dark along its whole length.
    constexpr double kLeast = 0.15, kMost = 0.95;
    constexpr double kLeastLong = 0.25;
    struct Seen {
        std::uint16_t colour;
        std::uint32_t sides;
        bool beside_line;
        std::uint32_t line_sides; // of `sides`, those shared with thin regions
    };
    PixelMarks own;
    PixelMarks& visited = visit_buffer(visited_pixels, own, n);
    std::vector<std::uint32_t> stack, pixels;
    std::vector<Seen> tally;
    // A long line that meets the ink at one place only (a grey line passing
    // a dark stroke near its end; the speck where it crosses another grey
    // line is no stroke), or that crosses the ink and goes on beyond it, is
    // a line of its own. A stroke's rims lie along the ink; a paler stretch
    // of a stroke (where an anti-aliased arc covers its pixels less) meets
    // its darker stretches at both its ends; a shallow line's paler runs,
    // between two pixel rows, are short.
    // A grey line crossing a dark stroke goes on beyond it in its own colour:
    // the piece between the crossing and the line's end, however short, is
    // the line's. Beyond the ink, a few pixels on from where the piece
    // touches it along the piece's own way, lies another region of the
    // piece's colour. A piece between two crossings touches the ink at both
    // its ends, and its way out at the far end is the other way round:
    // looked for on past its middle only, a grey line's stretch between two
    // black lines that cross it went black.
    const auto crosses = [&](const std::vector<std::uint32_t>& line, std::uint16_t ink) {
        const std::uint32_t r = regions.labels[line.front()];
        const std::uint16_t colour = map[line.front()];
        const std::int64_t h = std::int64_t(n / width), wide = width;
        const auto at = [&](std::int64_t x, std::int64_t y) { return std::size_t(y) * width + std::size_t(x); };
        std::vector<std::uint32_t> touching;
        double sx = 0.0, sy = 0.0;
        for (const std::uint32_t q : line) {
            bool beside = false;
            for_each_neighbour(q, width, n, [&](std::uint32_t m) { beside = beside || map[m] == ink; });
            if (beside) {
                touching.push_back(q);
                sx += double(q % width), sy += double(q / width);
            }
        }
        if (touching.empty())
            return false;
        sx /= double(touching.size()), sy /= double(touching.size());
        // The piece's way: from its pixel farthest from the ink to the ink.
        double far = -1.0, fx = 0.0, fy = 0.0;
        for (const std::uint32_t q : line) {
            const double dx = sx - double(q % width), dy = sy - double(q / width);
            if (dx * dx + dy * dy > far)
                far = dx * dx + dy * dy, fx = dx, fy = dy;
        }
        const double length = std::sqrt(far);
        if (length == 0.0)
            return false;
        fx /= length, fy /= length;
        const double far_x = sx - fx * length, far_y = sy - fy * length;
        for (const std::uint32_t q : touching) {
            const std::int64_t qx = q % width, qy = q / width;
            // Within the first quarter of the piece from its far pixel: out past that end.
            const double out = (double(qx) - far_x) * fx + (double(qy) - far_y) * fy < 0.5 * length ? -1.0 : 1.0;
            for (std::int64_t y = std::max<std::int64_t>(0, qy - kCrossingReach); y <= std::min(h - 1, qy + kCrossingReach); ++y)
                for (std::int64_t x = std::max<std::int64_t>(0, qx - kCrossingReach);
                     x <= std::min(wide - 1, qx + kCrossingReach); ++x) {
                    const std::size_t m = at(x, y);
                    if (map[m] != colour || regions.labels[m] == r)
                        continue;
                    const double dx = double(x - qx), dy = double(y - qy), d = std::sqrt(dx * dx + dy * dy);
                    if (d > double(kCrossingReach) || out * (dx * fx + dy * fy) < kCrossingAlong * d)
                        continue;
                    // Only the ink lies between.
                    const std::int64_t mx = (qx + x) / 2, my = (qy + y) / 2;
                    if (map[at(mx, my)] == ink)
                        return true;
                }
        }
        return false;
    };
    // Where a line of its own meets the ink, the ink runs across it: another
    // line or the side of a frame that it crosses, or the foot of a letter set
    // over it. A stroke's paler stretch meets its darker stretches along its
    // own way, and a rim lies along its ink. Each place of contact is judged by
    // the main axes of the piece's pixels and the ink's pixels near it; a
    // place where either has none (a blob, a junction, a letter's curve) is
    // undecided. The piece is crossed when the ink runs across it at as many
    // places at least as it runs along it or is undecided: a hatch line
    // across a frame's corner meets one side steeply and the other at a
    // slant, which judged alone looks like a rim's, and the hatch went into
    // the frame's ink.
    const auto crossed_where_it_meets = [&](const std::vector<std::uint32_t>& line, std::uint16_t ink) {
        const std::uint32_t r = regions.labels[line.front()];
        const std::int64_t h = std::int64_t(n / width), wide = width;
        struct Axis {
            double dx = 0.0, dy = 0.0;
            bool found = false;
        };
        const auto axis_near = [&](std::int64_t qx, std::int64_t qy, std::int64_t reach, auto&& take) {
            double count = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
            for (std::int64_t y = std::max<std::int64_t>(0, qy - reach); y <= std::min(h - 1, qy + reach); ++y)
                for (std::int64_t x = std::max<std::int64_t>(0, qx - reach); x <= std::min(wide - 1, qx + reach); ++x)
                    if (take(std::size_t(y) * width + std::size_t(x))) {
                        const double fx = double(x - qx), fy = double(y - qy);
                        count += 1.0, sx += fx, sy += fy, sxx += fx * fx, syy += fy * fy, sxy += fx * fy;
                    }
            Axis a;
            if (count < 4.0)
                return a;
            const double mx = sx / count, my = sy / count;
            const double cxx = sxx / count - mx * mx, cyy = syy / count - my * my, cxy = sxy / count - mx * my;
            const double mean = 0.5 * (cxx + cyy), off = std::sqrt(0.25 * (cxx - cyy) * (cxx - cyy) + cxy * cxy);
            const double major = mean + off, minor = mean - off;
            if (major < kContactElongation * std::max(minor, 0.0) || major <= 0.0)
                return a;
            const double angle = 0.5 * std::atan2(2.0 * cxy, cxx - cyy);
            a.dx = std::cos(angle), a.dy = std::sin(angle), a.found = true;
            return a;
        };
        std::vector<std::uint32_t> judged;
        std::size_t crossed = 0, undecided = 0, along = 0;
        for (const std::uint32_t q : line) {
            bool beside = false;
            for_each_neighbour(q, width, n, [&](std::uint32_t m) { beside = beside || map[m] == ink; });
            if (!beside)
                continue;
            const std::int64_t qx = q % width, qy = q / width;
            if (std::any_of(judged.begin(), judged.end(), [&](std::uint32_t j) {
                    return std::abs(std::int64_t(j % width) - qx) <= kContactJoin &&
                           std::abs(std::int64_t(j / width) - qy) <= kContactJoin;
                }))
                continue;
            judged.push_back(q);
            const Axis own = axis_near(qx, qy, kLineAxisReach, [&](std::size_t m) { return regions.labels[m] == r; });
            const Axis across = axis_near(qx, qy, kInkAxisReach, [&](std::size_t m) { return map[m] == ink; });
            if (!own.found || !across.found)
                ++undecided;
            else if (std::abs(own.dx * across.dx + own.dy * across.dy) > kMostCrossingCos)
                ++along;
            else
                ++crossed;
        }
        return crossed > 0 && crossed >= along && crossed >= undecided;
    };
    // Whether the picture under a region holds hardly a pixel nearer the ink
    // than the region's colour (in luma): a line drawn in its own shade, not
    // a stroke whose darker core the merges gave to its rims' shade.
    const auto steady_in_its_shade = [&](const std::vector<std::uint32_t>& line, std::uint16_t ink) {
        if (rgb.empty())
            return false;
        const double own = luma_of(palette_rgb[map[line.front()]]), dark = luma_of(palette_rgb[ink]);
        const double halfway = 0.5 * (own + dark);
        std::size_t darker = 0;
        for (const std::uint32_t q : line) {
            const std::uint8_t* p = rgb.data() + 3 * std::size_t(q);
            const double luma = luma_of({double(p[0]), double(p[1]), double(p[2])});
            darker += own > dark ? luma < halfway : luma > halfway;
        }
        return double(darker) <= kDarkerThanItsShade * double(line.size());
    };
    // A line of its own that the filters broke into pieces of its colour a
    // pixel or two apart (where its core steps across a pixel row), or that
    // a thin line crosses, is judged whole: pieces of one colour, thin, as
    // near as that, are one line. It meets the ink at a few places only, where
    // other lines cross it, and runs on far beyond them in its own shade; a
    // stroke's paler stretches meet its darker ones at every piece, and one
    // paler stretch alone meets them at both its ends and nowhere between.
    std::vector<std::int8_t> own_line(pieced_lines ? count : 0, -1); // per region: judged so, and how
    std::vector<std::uint32_t> in_group(pieced_lines ? count : 0, 0); // per region: the judging that took it in
    std::uint32_t judging = 0;
    std::vector<std::uint32_t> group, group_regions, piece;
    const auto own_line_of_pieces = [&](const std::vector<std::uint32_t>& line, std::uint16_t ink) {
        if (!pieced_lines || rgb.empty())
            return false;
        const std::uint32_t r = regions.labels[line.front()];
        if (own_line[r] >= 0)
            return own_line[r] == 1;
        const std::uint16_t colour = map[line.front()];
        const std::int64_t h = std::int64_t(n / width), wide = width;
        group.assign(line.begin(), line.end());
        group_regions.assign(1, r);
        in_group[r] = ++judging;
        for (std::size_t i = 0; i < group.size() && group.size() <= kPiecesJudged; ++i) {
            const std::int64_t qx = group[i] % width, qy = group[i] / width;
            for (std::int64_t y = std::max<std::int64_t>(0, qy - kPieceGap); y <= std::min(h - 1, qy + kPieceGap); ++y)
                for (std::int64_t x = std::max<std::int64_t>(0, qx - kPieceGap); x <= std::min(wide - 1, qx + kPieceGap);
                     ++x) {
                    const std::size_t m = std::size_t(y) * width + std::size_t(x);
                    const std::uint32_t other = regions.labels[m];
                    if (map[m] != colour || in_group[other] == judging || !thin(other))
                        continue;
                    in_group[other] = judging;
                    group_regions.push_back(other);
                    fill_order(regions, other, width, visited, stack, piece);
                    group.insert(group.end(), piece.begin(), piece.end());
                }
        }
        std::uint32_t x0 = width, x1 = 0, y0 = std::numeric_limits<std::uint32_t>::max(), y1 = 0;
        struct Place {
            std::int64_t x0, x1, y0, y1;
        };
        std::vector<Place> places;
        for (const std::uint32_t q : group) {
            const std::uint32_t x = q % width, y = q / width;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            bool beside = false;
            for_each_neighbour(q, width, n, [&](std::uint32_t m) { beside = beside || map[m] == ink; });
            if (!beside)
                continue;
            const std::int64_t sx = x, sy = y;
            const auto near = [&](const Place& p) {
                return sx >= p.x0 - kPlaceJoin && sx <= p.x1 + kPlaceJoin && sy >= p.y0 - kPlaceJoin &&
                       sy <= p.y1 + kPlaceJoin;
            };
            const auto at = std::ranges::find_if(places, near);
            if (at == places.end()) {
                if (places.size() == kMostPlaces)
                    break;
                places.push_back({sx, sx, sy, sy});
                continue;
            }
            at->x0 = std::min(at->x0, sx), at->x1 = std::max(at->x1, sx);
            at->y0 = std::min(at->y0, sy), at->y1 = std::max(at->y1, sy);
        }
        // Places joined through a later contact.
        for (std::size_t i = 0; i < places.size(); ++i)
            for (std::size_t j = i + 1; j < places.size();) {
                const Place& a = places[i];
                const Place& b = places[j];
                if (b.x0 <= a.x1 + kPlaceJoin && b.x1 >= a.x0 - kPlaceJoin && b.y0 <= a.y1 + kPlaceJoin &&
                    b.y1 >= a.y0 - kPlaceJoin) {
                    places[i] = {std::min(a.x0, b.x0), std::max(a.x1, b.x1), std::min(a.y0, b.y0), std::max(a.y1, b.y1)};
                    places.erase(places.begin() + std::ptrdiff_t(j));
                    j = i + 1;
                } else {
                    ++j;
                }
            }
        const std::uint32_t span = std::max(x1 - x0, y1 - y0);
        // The length the crossings are counted against: lines of one grey
        // that cross each other are one group, whose box spans one of them
        // only, while the ink crosses every one. A thin region's outline
        // runs along both its sides.
        std::uint64_t length = span;
        {
            std::uint64_t sides = 0;
            for (const std::uint32_t g : group_regions)
                sides += outline[g];
            length = std::max(length, sides / 2);
        }
        const bool along_x = x1 - x0 >= y1 - y0;
        const auto lo = [&](const Place& p) { return along_x ? p.x0 - std::int64_t(x0) : p.y0 - std::int64_t(y0); };
        const auto hi = [&](const Place& p) { return along_x ? std::int64_t(x1) - p.x1 : std::int64_t(y1) - p.y1; };
        const bool both_ends_only = places.size() == 2 && ((lo(places[0]) <= kPlaceJoin && hi(places[1]) <= kPlaceJoin) ||
                                                           (lo(places[1]) <= kPlaceJoin && hi(places[0]) <= kPlaceJoin));
        // Where the ink runs along the pieces it meets them over most of
        // their length: those are a stroke's paler stretches or its rims.
        // Their length, not their box: a section's hatch lines joined by a
        // line across them meet the frame at a slant at every end, and their
        // box is no longer than one of them.
        std::int64_t met_along = 0;
        for (const Place& p : places)
            met_along += std::max(p.x1 - p.x0, p.y1 - p.y0) + 1;
        const bool own = group.size() <= kPiecesJudged && places.size() < kMostPlaces && span >= kOwnLineSpan &&
                         !places.empty() && !both_ends_only &&
                         2 * met_along <= std::int64_t(length) &&
                         places.size() <= 2 + length / kSpanPerPlace &&
                         steady_in_its_shade(group, ink);
        for (const std::uint32_t g : group_regions)
            own_line[g] = own ? 1 : 0;
        return own;
    };
    const auto passes_by = [&](const std::vector<std::uint32_t>& line, std::uint16_t ink) {
        std::uint32_t x0 = width, x1 = 0, y0 = std::numeric_limits<std::uint32_t>::max(), y1 = 0;
        std::uint32_t cx0 = x0, cx1 = 0, cy0 = y0, cy1 = 0;
        std::uint32_t mx0 = x0, mx1 = 0, my0 = y0, my1 = 0;
        std::size_t contact = 0;
        for (const std::uint32_t q : line) {
            const std::uint32_t x = q % width, y = q / width;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            bool beside = false, beside_stroke = false;
            for_each_neighbour(q, width, n, [&](std::uint32_t m) {
                if (map[m] != ink)
                    return;
                beside = true;
                beside_stroke = beside_stroke || regions.sizes[regions.labels[m]] >= kLeastInkPiece;
            });
            contact += beside;
            if (beside)
                mx0 = std::min(mx0, x), mx1 = std::max(mx1, x), my0 = std::min(my0, y), my1 = std::max(my1, y);
            if (beside_stroke)
                cx0 = std::min(cx0, x), cx1 = std::max(cx1, x), cy0 = std::min(cy0, y), cy1 = std::max(cy1, y);
        }
        const std::uint32_t span = std::max(x1 - x0, y1 - y0);
        const std::uint32_t reach = cx1 < cx0 ? 0 : std::max(cx1 - cx0, cy1 - cy0);
        if (2 * reach < span && line.size() > kLinePixelsPerContact * contact)
            return true;
        // Met by specks of the ink only, that the picture shows nearer this
        // line's shade than the ink's: they are its own darker core where it
        // covers a pixel whole, labelled the ink, and the line runs on past.
        if (pieced_lines && cx1 < cx0 && contact > 0 && !rgb.empty() && steady_in_its_shade(line, ink)) {
            const double own = luma_of(palette_rgb[map[line.front()]]), dark = luma_of(palette_rgb[ink]);
            const double halfway = 0.5 * (own + dark);
            bool seen = false, all_nearer = true;
            for (const std::uint32_t q : line)
                for_each_neighbour(q, width, n, [&](std::uint32_t m) {
                    if (map[m] != ink)
                        return;
                    const std::uint8_t* p = rgb.data() + 3 * std::size_t(m);
                    const double luma = luma_of({double(p[0]), double(p[1]), double(p[2])});
                    seen = true;
                    all_nearer = all_nearer && (own > dark ? luma > halfway : luma < halfway);
                });
            if (seen && all_nearer)
                return true;
        }
        const std::uint32_t met_reach = mx1 < mx0 ? 0 : std::max(mx1 - mx0, my1 - my0);
        // A line of its own that meets the ink at one place only, however
        // many pixels touch there (where it crosses a pair of close lines),
        // runs on far beyond it in its own shade. A stroke's paler stretch
        // between two pixel rows is shorter unless the stroke lies within a
        // degree of the rows, and one that met the merges as its rims' shade
        // has its dark core under it.
        if (span >= kOwnLineSpan && 4 * met_reach < span && steady_in_its_shade(line, ink))
            return true;
        if (own_line_of_pieces(line, ink))
            return true;
        if (span >= kLeastCrossingSpan && crosses(line, ink))
            return true;
        // A grid's short piece between two crossing rules, or a line's piece
        // inside a frame or under a label, is crossed where it meets the ink.
        return span >= kLeastCrossedPiece && crossed_where_it_meets(line, ink);
    };
    // A paler stretch of a stroke meets its darker stretches at their ends,
    // the ground along their sides. A region beside most of the outline of
    // the ink's regions it meets rings them: it is the soft rim of their
    // stroke, in a blurred picture as wide as the dark core it rings, and the
    // ink over both drew blurred small text as dark blobs with their counters
    // filled. It keeps its own shade. In a crisp picture a core of a few
    // pixels is no stroke but the darkest speck of a letter's stem, whose ink
    // draws the stem best.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> met; // ink region, sides shared with it
    const auto rings_its_ink = [&](const std::vector<std::uint32_t>& line, std::uint16_t ink) {
        met.clear();
        for (const std::uint32_t q : line)
            for_each_neighbour(q, width, n, [&](std::uint32_t m) {
                if (map[m] != ink)
                    return;
                const std::uint32_t other = regions.labels[m];
                for (auto& entry : met)
                    if (entry.first == other) {
                        ++entry.second;
                        return;
                    }
                met.emplace_back(other, 1);
            });
        std::uint64_t shared = 0, around = 0, core = 0;
        for (const auto& [other, sides] : met) {
            shared += sides;
            around += outline[other];
            core += regions.sizes[other];
        }
        return (blurred || core >= kLeastInkPiece) && 2 * shared > around;
    };
    // A ring as pale as the marks of text are dark at least holds a faint
    // mark where its pixels are darker than that away from the ink (a
    // blurred stop beside its letter's rim): in the ring's shade the mark
    // would not show. Those pixels take the ink; the rest of the ring keeps
    // its shade. Beside the ink, such a pixel is the rim's inner edge.
    std::vector<std::uint32_t> marked;
    const auto give_marks_the_ink = [&](const std::vector<std::uint32_t>& line, std::uint16_t ink) {
        if (rgb.empty())
            return false;
        const auto away_from_ink = [&](std::uint32_t q) {
            bool beside = false;
            for_each_neighbour(q, width, n, [&](std::uint32_t m) { beside = beside || map[m] == ink; });
            return !beside;
        };
        marked.clear();
        for (const std::uint32_t q : line) {
            const std::uint8_t* p = rgb.data() + 3 * std::size_t(q);
            if (luma_of({double(p[0]), double(p[1]), double(p[2])}) >= kMarkLuma)
                continue;
            if (away_from_ink(q))
                marked.push_back(q);
        }
        // The ring's pixels around the mark go with it: left in the ring's
        // shade they were a piece of their own, smaller than the mark and so
        // drawn after it, over it.
        const std::uint32_t r = regions.labels[line.front()];
        const std::size_t found = marked.size();
        for (std::size_t k = 0; k < found; ++k)
            for_each_neighbour(marked[k], width, n, [&](std::uint32_t m) {
                if (regions.labels[m] != r || !away_from_ink(m))
                    return;
                marked.push_back(m);
            });
        for (const std::uint32_t q : marked)
            map[q] = ink;
        return !marked.empty();
    };
    // A small i's dot and the top of its stem are ink pieces a pale row
    // apart, and that row is often a piece of the shade ringing the whole
    // letter: taken into the ink wholesale, it drew the dot as the top of its
    // stem. Where the picture shows the row much lighter than both, its
    // pixels under the dot take the ground instead.
    std::vector<std::uint32_t> parting, dot;
    const auto mark_dot_gaps = [&](const std::vector<std::uint32_t>& line, std::uint16_t ink, std::uint16_t ground) {
        const std::uint32_t r = regions.labels[line.front()];
        const std::size_t h = n / width;
        const std::array<double, 3>& gap_ground_rgb = palette_rgb[ground];
        for (const std::uint32_t q : line) {
            const std::size_t y = q / width;
            // The dot straight above, a row or two up; the stem straight below.
            std::size_t up = 0, down = 0;
            for (std::size_t k = 1; k <= kDotGapRows && k <= y; ++k)
                if (map[q - k * width] == ink) {
                    up = q - k * width;
                    break;
                } else if (regions.labels[q - k * width] != r) {
                    break;
                }
            for (std::size_t k = 1; k <= kDotGapRows && y + k < h; ++k)
                if (map[q + k * width] == ink) {
                    down = q + k * width;
                    break;
                } else if (regions.labels[q + k * width] != r) {
                    break;
                }
            if (up == 0 || down == 0)
                continue;
            const std::uint32_t mark = regions.labels[up], stem = regions.labels[down];
            if (mark == stem || regions.sizes[mark] > kDotMarkPixels || regions.sizes[stem] <= regions.sizes[mark])
                continue;
            if (down / width + kDotGapStemRows > h)
                continue;
            bool runs_down = true;
            for (std::size_t k = 1; k < kDotGapStemRows; ++k)
                runs_down = runs_down && map[down + k * width] == ink;
            if (!runs_down)
                continue;
            // No joint of a stroke's two shades: the picture shows the row at
            // most two thirds of the dot's and the stem's contrast.
            if (!parted_by_gap(rgb, q, up, gap_ground_rgb) || !parted_by_gap(rgb, q, down, gap_ground_rgb))
                continue;
            // The mark is a dot alone on the ground: it meets nothing but the
            // ground and this shade, and is a row or a few high.
            fill_order(regions, mark, width, visited, stack, dot);
            std::size_t top = h, bottom = 0, left = width, right = 0;
            bool alone = true;
            for (const std::uint32_t d : dot) {
                top = std::min(top, std::size_t(d / width)), bottom = std::max(bottom, std::size_t(d / width));
                left = std::min(left, std::size_t(d % width)), right = std::max(right, std::size_t(d % width));
                for_each_neighbour(d, width, n, [&](std::uint32_t m) {
                    alone = alone && (regions.labels[m] == mark || regions.labels[m] == r || map[m] == ground);
                });
            }
            if (!alone || bottom - top >= kDotMarkRows || right - left >= kDotMarkRows || bottom + 1 > y)
                continue;
            // The whole row under the dot, a pixel past it on either side:
            // the shade's corner pixels there would join the two diagonally.
            const std::size_t stem_top = down / width;
            for (std::size_t yy = bottom + 1; yy < stem_top; ++yy)
                for (std::size_t xx = left > 0 ? left - 1 : 0; xx <= std::min(right + 1, std::size_t(width) - 1); ++xx)
                    if (const std::size_t m = yy * width + xx; regions.labels[m] == r)
                        parting.push_back(std::uint32_t(m));
        }
    };
    // A shade lighter than its dark ground (no stroke's ink) that meets its
    // ink only through a small mark, and a stroke of another colour farther
    // from the ground too, holding pixels beside the mark that the picture
    // shows parted from it by a gap, runs from a light i's dot through the
    // gap into the top of its stem: taken into the dot's colour it joined the
    // three in one region, drawn at half the dot's contrast. A photograph's
    // palette is its shading's, no dots'. On a pale ground the dark dot's
    // pieces are joined by the shade, and kept so.
    const auto joins_dot_to_stem = [&](const std::vector<std::uint32_t>& line, std::uint16_t ink,
                                       std::uint16_t ground) {
        if (rgb.empty() || palette_rgb.size() > kArtworkPaletteColours)
            return false;
        const std::array<double, 3>& g = palette_rgb[ground];
        std::uint32_t mark = 0;
        std::uint64_t mark_pixels = 0;
        std::uint64_t stroke_pixels = 0;
        bool one_mark = true, gap = false;
        for (const std::uint32_t q : line)
            for_each_neighbour(q, width, n, [&](std::uint32_t m) {
                const std::uint16_t v = map[m];
                const std::uint32_t other = regions.labels[m];
                if (v == ink) {
                    if (mark_pixels == 0)
                        mark = other, mark_pixels = regions.sizes[other];
                    one_mark = one_mark && other == mark;
                    gap = gap || parted_by_gap(rgb, q, m, g);
                } else if (v != ground && v != map[q] && v < palette_rgb.size() &&
                           distance_sq(palette_rgb[v], g) > distance_sq(palette_rgb[map[q]], g)) {
                    stroke_pixels = std::max<std::uint64_t>(stroke_pixels, regions.sizes[other]);
                }
            });
        return one_mark && mark_pixels > 0 && mark_pixels <= kDotMarkPixels && stroke_pixels > mark_pixels && gap;
    };
    bool changed = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (stopped && i % kPollRegions == 0 && stopped())
            return true;
        const std::uint32_t r = lines[i];
        fill_order(regions, r, width, visited, stack, pixels);
        const std::uint16_t colour = map[pixels.front()];
        tally.clear();
        for (const std::uint32_t q : pixels)
            for_each_neighbour(q, width, n, [&](std::uint32_t m) {
                const std::uint16_t v = map[m];
                const std::uint32_t other = regions.labels[m];
                if (other == r || v == colour)
                    return;
                const bool line = thin(other);
                for (Seen& seen : tally)
                    if (seen.colour == v) {
                        ++seen.sides;
                        seen.line_sides += line;
                        seen.beside_line = seen.beside_line || line;
                        return;
                    }
                tally.push_back({v, 1, line, std::uint32_t(line)});
            });
        if (tally.size() < 2)
            continue;
        std::uint32_t x0 = width, x1 = 0, y0 = std::numeric_limits<std::uint32_t>::max(), y1 = 0;
        for (const std::uint32_t q : pixels) {
            const std::uint32_t x = q % width, y = q / width;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
        const double least = std::max(x1 - x0, y1 - y0) >= kLongLineSpan ? kLeastLong : kLeast;
        // The ground is the colour on most of the outline; the ink, a colour of
        // a line beside it whose blend with the ground this region's colour is.
        const Seen& ground = *std::max_element(tally.begin(), tally.end(), [](const Seen& a, const Seen& b) {
            return a.sides < b.sides;
        });
        const std::array<double, 3>& g = palette_rgb[ground.colour];
        const std::array<double, 3>& own = palette_rgb[colour];
        // A region whose most met colour is a stroke's (met mostly along
        // thin regions) while a broad block lies beside it, or a pixel on
        // beyond the other colour's pixels it meets, lies inside a stroke on
        // that block, between its core and its rims: a colour beside it
        // lying from that core towards the block is the stroke's rim or the
        // block itself, no line's ink, and a region nearer the core than that
        // colour is the stroke's shade and keeps it. Taken as one, a dark
        // word's mid shade went to the pale rim or to the block, and the
        // word's thin strokes were drawn in the block's hue; a JPEG'd light
        // letter's shade inside its stroke, met by the core and the rim
        // alone, went to the rim, and the letter's middle was drawn darker
        // than its edge. A rim nearer the block than the core still goes to
        // it, and a colour beyond the core, away from the block, is the ink.
        constexpr double kNearerTheCore = 0.5; // of the way from the core to that colour
        const bool ground_is_a_stroke = 2 * ground.line_sides > ground.sides;
        // The region itself lies between the core and the block: a page's
        // ground broken by noise into thin pieces is no core, and a rim
        // beyond its block colour no shade between the two.
        const auto between_core_and = [&](const std::array<double, 3>& d, const std::array<double, 3>& b) {
            double along = 0.0, own_along = 0.0, span = 0.0;
            for (std::size_t k = 0; k < 3; ++k) {
                along += (d[k] - g[k]) * (b[k] - g[k]);
                own_along += (own[k] - g[k]) * (b[k] - g[k]);
                span += (b[k] - g[k]) * (b[k] - g[k]);
            }
            return along > 0.0 && own_along > 0.0 && own_along < span;
        };
        const auto towards_a_block = [&](std::uint16_t c) {
            if (!ground_is_a_stroke)
                return false;
            const std::array<double, 3>& d = palette_rgb[c];
            if (std::ranges::any_of(tally, [&](const Seen& s) {
                    return 2 * s.line_sides <= s.sides && between_core_and(d, palette_rgb[s.colour]);
                }))
                return true;
            // The block a pixel on beyond that colour's pixels, broad or not:
            // there a small letter's counter, walled by its rim, is as much
            // of the block as shows.
            bool found = false;
            for (const std::uint32_t q : pixels) {
                for_each_neighbour(q, width, n, [&](std::uint32_t m) {
                    if (found || map[m] != c)
                        return;
                    for_each_neighbour(m, width, n, [&](std::uint32_t b) {
                        const std::uint16_t v = map[b];
                        found = found || (v != c && v != colour && v != ground.colour &&
                                          between_core_and(d, palette_rgb[v]));
                    });
                });
                if (found)
                    break;
            }
            return found;
        };
        // Where the region's colour lies along the blend from its ground to
        // colour `c`, and how far (squared) off it; none where `c` is the ground's.
        const auto on_blend_to = [&](std::uint16_t c) -> std::optional<std::pair<double, double>> {
            const std::array<double, 3>& d = palette_rgb[c];
            double span = 0.0, along = 0.0;
            for (std::size_t k = 0; k < 3; ++k) {
                span += (d[k] - g[k]) * (d[k] - g[k]);
                along += (own[k] - g[k]) * (d[k] - g[k]);
            }
            if (span == 0.0)
                return std::nullopt;
            const double t = along / span;
            double off = 0.0;
            for (std::size_t k = 0; k < 3; ++k)
                off += (own[k] - (g[k] + t * (d[k] - g[k]))) * (own[k] - (g[k] + t * (d[k] - g[k])));
            return std::pair{t, off};
        };
        std::optional<std::uint16_t> ink;
        double best = kBlendDistanceSq;
        for (const Seen& seen : tally) {
            if (seen.colour == ground.colour || !seen.beside_line || is_fixed(seen.colour))
                continue;
            const auto placed = on_blend_to(seen.colour);
            if (!placed)
                continue;
            const auto [t, off] = *placed;
            if (t >= least && t <= kMost && off <= best && !(t < kNearerTheCore && towards_a_block(seen.colour))) {
                best = off;
                ink = seen.colour;
            }
        }
        if (!ink)
            continue;
        // A paler stretch of a stroke meets its ink at its ends only; a long
        // region lying along the ink as far as along its ground is a band of
        // the soft edge between the two (a dark stroke's rim, between its
        // core and its paler outer rim), and keeps its shade. Taken as the
        // lighter side, a blurred drawing's thin strokes joined to such a
        // band lost their dark shade with it.
        if (pieced_lines && std::max(x1 - x0, y1 - y0) >= kRimBandSpan) {
            // Every colour beside it that it lies on the blend to from the
            // ground is that edge's far side (a rim is often in two shades).
            std::uint64_t far_sides = 0;
            for (const Seen& seen : tally) {
                if (seen.colour == ground.colour)
                    continue;
                const auto placed = on_blend_to(seen.colour);
                if (placed && placed->first > 0.0 && placed->first < 1.0 && placed->second <= kBlendDistanceSq)
                    far_sides += seen.sides;
            }
            if (double(far_sides) >= kRimBandSides * double(ground.sides))
                continue;
        }
        if (passes_by(pixels, *ink))
            continue;
        if (luma_of(g) < luma_of(own) && !ground_is_a_stroke && joins_dot_to_stem(pixels, *ink, ground.colour))
            continue;
        if (rings_its_ink(pixels, *ink)) {
            if (luma_of(own) >= kMarkLuma)
                changed = give_marks_the_ink(pixels, *ink) || changed;
            continue;
        }
        parting.clear();
        // A photograph's grain holds no small text.
        if (pieced_lines && !rgb.empty() && luma_of(g) > luma_of(own))
            mark_dot_gaps(pixels, *ink, ground.colour);
        for (const std::uint32_t q : pixels)
            map[q] = *ink;
        for (const std::uint32_t q : parting)
            map[q] = ground.colour;
        changed = true;
    }
    return changed;
}

bool join_core_runs(std::span<std::uint16_t> map, std::uint32_t width,
                    std::span<const std::array<double, 3>> palette_rgb, std::span<const std::uint8_t> thin_colours)
{
    const std::size_t n = map.size();
    if (width < 3 || std::ranges::find(thin_colours, 1) == thin_colours.end())
        return false;
    const std::size_t w = width, height = n / w;
    const double contrast_sq = mark_contrast_sq(palette_rgb.size());
    const auto thin = [&](std::uint16_t c) {
        return c < thin_colours.size() && thin_colours[c] && c < palette_rgb.size();
    };
    // A paler shade of the core's ink: the stroke's rim, not its ground.
    const auto rim_of = [&](std::uint16_t rim, std::uint16_t core) {
        return rim != core && thin(rim) && luma_of(palette_rgb[rim]) > luma_of(palette_rgb[core]) &&
               distance_sq(palette_rgb[rim], palette_rgb[core]) < contrast_sq;
    };
    std::vector<std::pair<std::uint32_t, std::uint16_t>> fills;
    // From p, the last pixel of a run of the core c along `along` (1 for a
    // row, w for a column; `across` the other), with `room` pixels on past
    // it: the gap to fill, if any. The core is a pixel thin at the gap, and
    // the gap lies amid the rim's shade on both sides: a core along one side
    // of a band of the paler shade is that band's darker edge.
    const auto gap_after = [&](std::size_t p, std::uint16_t c, std::size_t along, std::size_t across,
                               std::size_t room) -> std::size_t {
        const auto lone = [&](std::size_t q) { return map[q] == c && map[q - across] != c && map[q + across] != c; };
        for (std::size_t k = 0; k < kCoreRunLeast; ++k)
            if (!lone(p - k * along))
                return 0;
        const std::uint16_t rim = map[p + along];
        if (!rim_of(rim, c))
            return 0;
        std::size_t gap = 1;
        while (gap <= kCoreGapMost && gap < room && map[p + gap * along] == rim) {
            const std::size_t q = p + gap * along;
            if (map[q - across] != rim || map[q + across] != rim)
                return 0;
            ++gap;
        }
        if (gap > kCoreGapMost + 1 || gap - 1 + kCoreRunLeast > room)
            return 0;
        for (std::size_t k = 0; k < kCoreRunLeast; ++k)
            if (!lone(p + (gap + k) * along))
                return 0;
        return gap - 1;
    };
    for (std::size_t y = 1; y + 1 < height; ++y) {
        const std::uint16_t* row = map.data() + y * w;
        for (std::size_t x = 1; x + 1 < w; ++x) {
            if (x + 9 <= w && eight_go_on_right_and_below(row + x, w)) {
                x += 7;
                continue;
            }
            const std::uint16_t c = row[x];
            if (!thin(c))
                continue;
            const std::size_t p = y * w + x;
            // Along the row: the run's end needs kCoreRunLeast pixels of
            // it, and the gap and the next run room, within the row.
            if (row[x + 1] != c && x + 1 >= kCoreRunLeast)
                if (const std::size_t gap = gap_after(p, c, 1, w, w - 1 - x))
                    for (std::size_t k = 1; k <= gap; ++k)
                        fills.emplace_back(std::uint32_t(p + k), c);
            if (y + 2 < height && map[p + w] != c && y + 1 >= kCoreRunLeast)
                if (const std::size_t gap = gap_after(p, c, w, 1, height - 1 - y))
                    for (std::size_t k = 1; k <= gap; ++k)
                        fills.emplace_back(std::uint32_t(p + k * w), c);
        }
    }
    for (const auto& [p, c] : fills)
        map[p] = c;
    return !fills.empty();
}

bool join_stroke_pieces(std::span<std::uint16_t> map, std::uint32_t width, const RegionLabels& regions,
                        std::span<const std::uint8_t> rgb, std::span<const std::array<double, 3>> palette_rgb,
                        std::uint32_t min_size, std::span<const std::uint8_t> thin_colours,
                        std::uint32_t thin_min_size)
{
    const std::size_t n = map.size();
    const std::size_t count = regions.sizes.size();
    const double contrast_sq = mark_contrast_sq(palette_rgb.size());
    const auto size_for = [&](std::uint16_t c) {
        return c < thin_colours.size() && thin_colours[c] ? thin_min_size : min_size;
    };
    const auto colour_of = [&](std::uint32_t r) { return map[regions.first_pixel[r]]; };
    std::vector<std::uint8_t> small(count, 0);
    bool any = false;
    for (std::size_t r = 0; r < count; ++r) {
        const std::uint16_t c = colour_of(std::uint32_t(r));
        if (c < palette_rgb.size() && regions.sizes[r] < size_for(c)) {
            small[r] = 1;
            any = true;
        }
    }
    if (!any)
        return false;
    // The small regions' pixels: a region of s pixels lies within s rows from
    // its first pixel and s columns either side of it, so a few small regions
    // are visited in those windows, not over the whole picture.
    const std::size_t height = n / width;
    std::uint64_t window_area = 0;
    for (std::size_t r = 0; r < count; ++r)
        if (small[r])
            window_area += std::uint64_t(regions.sizes[r]) * (2 * std::uint64_t(regions.sizes[r]) + 1);
    const auto for_small_pixels = [&](auto&& visit) {
        if (window_area >= n) {
            for (std::uint32_t p = 0; p < n; ++p)
                if (small[regions.labels[p]])
                    visit(p, regions.labels[p]);
            return;
        }
        for (std::uint32_t r = 0; r < count; ++r) {
            if (!small[r])
                continue;
            const std::size_t first = regions.first_pixel[r], s = regions.sizes[r];
            const std::size_t x0 = first % width, y0 = first / width;
            const std::size_t left = x0 > s ? x0 - s : 0, right = std::min(std::size_t(width), x0 + s + 1);
            for (std::size_t y = y0; y < std::min(height, y0 + s); ++y)
                for (std::size_t x = left; x < right; ++x)
                    if (regions.labels[y * width + x] == r)
                        visit(std::uint32_t(y * width + x), r);
        }
    };
    // What a small region touches: regions of its own ink (nearer its colour
    // than ink is to the ground of a mark), the lighter ground around a
    // stroke, or a colour darker and far from it, which makes it a rim
    // between that colour and the ground rather than a piece of ink.
    constexpr std::uint8_t kLighter = 1, kDarker = 2;
    std::vector<std::uint8_t> sides(count, 0);
    std::vector<std::int32_t> palest(count, -1); // the lightest colour of that ground
    std::vector<std::array<double, 3>> mean(count, {0.0, 0.0, 0.0});
    for_small_pixels([&](std::uint32_t p, std::uint32_t r) {
        for (std::size_t k = 0; k < 3; ++k)
            mean[r][k] += double(rgb[3 * std::size_t(p) + k]) / double(regions.sizes[r]);
        const auto& own = palette_rgb[colour_of(r)];
        for_each_neighbour(p, width, n, [&](std::size_t m) {
            const std::uint32_t s = regions.labels[m];
            const std::uint16_t c = map[m];
            if (s == r || c >= palette_rgb.size())
                return;
            if (distance_sq(palette_rgb[c], own) < contrast_sq)
                return;
            if (luma_of(palette_rgb[c]) > luma_of(own)) {
                sides[r] |= kLighter;
                if (palest[r] < 0 || luma_of(palette_rgb[c]) > luma_of(palette_rgb[std::size_t(palest[r])]))
                    palest[r] = c;
            } else {
                sides[r] |= kDarker;
            }
        });
    });
    const auto piece = [&](std::uint32_t r) { return small[r] && sides[r] == kLighter; };
    bool pieces = false;
    for (std::uint32_t r = 0; r < count && !pieces; ++r)
        pieces = piece(r);
    if (!pieces)
        return false;
    std::vector<std::uint32_t> parent(count);
    for (std::uint32_t r = 0; r < count; ++r)
        parent[r] = r;
    bool joined = false;
    std::vector<std::uint8_t> in_stroke(count, 0);
    // The stroke's other regions stand apart from that ground as the piece
    // does: a paler shade near the piece's is its rim going on. The piece's
    // pixels lie nearer the stroke's colour than the ground's: a blend
    // about halfway, a small letter's counter filled by the blur, is no ink.
    const auto inked = [&](std::uint32_t a, std::uint32_t b) {
        const auto& other = palette_rgb[colour_of(b)];
        const auto& ground = palette_rgb[std::size_t(palest[a])];
        return distance_sq(other, ground) >= contrast_sq &&
               distance_sq(mean[a], other) < distance_sq(mean[a], ground);
    };
    for_small_pixels([&](std::uint32_t p, std::uint32_t r) {
        if (!piece(r))
            return;
        const auto& own = palette_rgb[colour_of(r)];
        for_each_neighbour(p, width, n, [&](std::size_t m) {
            const std::uint32_t s = regions.labels[m];
            const std::uint16_t c = map[m];
            if (s == r || c >= palette_rgb.size() || distance_sq(palette_rgb[c], own) >= contrast_sq ||
                (small[s] && !piece(s)) || !inked(r, s) || (small[s] && !inked(s, r)))
                return;
            in_stroke[r] = in_stroke[s] = 1;
            const std::uint32_t a = root_of(parent, r), b = root_of(parent, s);
            if (a != b) {
                parent[std::max(a, b)] = std::min(a, b);
                joined = true;
            }
        });
    });
    if (!joined)
        return false;
    // A stroke that holds a region large enough to stay is drawn in its
    // colour (the largest such); one of small pieces only in whichever of
    // their colours shows their pixels best, when in that colour it is large
    // enough to stay. Only the small pieces change.
    struct Stroke {
        std::uint32_t size = 0;
        std::uint32_t pieces = 0;
        std::uint32_t kept = 0; // the largest region that stays, +1
        std::vector<std::pair<std::uint16_t, double>> error; // colour, summed squared error
    };
    std::unordered_map<std::uint32_t, Stroke> strokes;
    for (std::uint32_t r = 0; r < count; ++r) {
        if (!in_stroke[r])
            continue;
        Stroke& k = strokes[root_of(parent, r)];
        ++k.pieces;
        if (!small[r]) {
            if (k.kept == 0 || regions.sizes[k.kept - 1] < regions.sizes[r])
                k.kept = r + 1;
            continue;
        }
        k.size += regions.sizes[r];
        const std::uint16_t c = colour_of(r);
        if (std::ranges::none_of(k.error, [&](const auto& e) { return e.first == c; }))
            k.error.emplace_back(c, 0.0);
    }
    std::erase_if(strokes, [](const auto& entry) { return entry.second.pieces < 2; });
    if (strokes.empty())
        return false;
    for_small_pixels([&](std::uint32_t p, std::uint32_t r) {
        const auto it = strokes.find(root_of(parent, r));
        if (it == strokes.end() || it->second.kept != 0)
            return;
        const std::array<double, 3> px{double(rgb[3 * std::size_t(p)]), double(rgb[3 * std::size_t(p) + 1]),
                                       double(rgb[3 * std::size_t(p) + 2])};
        for (auto& [c, e] : it->second.error)
            e += distance_sq(px, palette_rgb[c]);
    });
    std::vector<std::int32_t> drawn_in(count, -1);
    bool changed = false;
    for (auto& [root, k] : strokes) {
        if (k.kept != 0) {
            drawn_in[root] = colour_of(k.kept - 1);
        } else {
            const auto best = std::ranges::min_element(k.error, {}, [](const auto& e) { return e.second; });
            if (k.size < size_for(best->first))
                continue;
            drawn_in[root] = best->first;
        }
        changed = true;
    }
    if (!changed)
        return false;
    for_small_pixels([&](std::uint32_t p, std::uint32_t r) {
        if (drawn_in[root_of(parent, r)] >= 0)
            map[p] = std::uint16_t(drawn_in[root_of(parent, r)]);
    });
    return true;
}

} // namespace tracer
