// Alpha analysis: whether transparency needs a matte, the matte choice and the
// flattening, in bands of pixels on worker threads.
#include "tracer/alpha.h"

#include "segment/parallel.h"
#include "tracer/fresh_pages.h"
#include "tracer/segment.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tracer {
namespace {

constexpr std::size_t kMatteSamples = 200'000;
// A transparent pixel from this alpha on shows on white (a thirty-second of
// its colour: a faint shadow under an icon or pixel art, 247 on white, is
// seen over its whole width) and may be part of a thin stroke or a soft
// shadow.
constexpr std::uint8_t kFaintFrom = 8;
// The most pixels a stroke of faint pixels spans across.
constexpr int kStrokeAcross = 3;
// A stroke of faint pixels alone is artwork once its alphas add up to this
// many whole pixels; less is a speck.
constexpr unsigned kStrokeCoverage = 2 * 255;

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

// Every this many pixels one is sampled for the matte choice.
std::size_t matte_step(std::size_t pixels) { return std::max<std::size_t>(pixels / kMatteSamples, 1); }

// The candidate whose nearest sampled colour is farthest away. On large
// images the samples lie far apart in memory, so they are taken in bands on
// the workers.
RgbColour choose_matte(const Pixels& px, std::uint64_t threads)
{
    const std::size_t n = px.width * px.height;
    // Small images on this thread; an empty one still has one band.
    const std::size_t bands = std::max<std::size_t>(std::min(band_count(n, threads), n / matte_step(n) + 1), 1);
    std::vector<MatteChoice> parts(bands);
    run_parts(bands, threads, [&](std::size_t band) {
        const std::size_t first = n * band / bands, last = n * (band + 1) / bands;
        parts[band].sample(px.data + 4 * first, last - first, first, n);
    });
    for (std::size_t band = 1; band < bands; ++band)
        parts[0].merge(parts[band]);
    return parts[0].best();
}

// Writes the matte over every transparent pixel of a flattening that has
// another one, or, when nothing is opaque, flattens every pixel over white:
// band `band` of `bands` of the image.
void rewrite_band(const RgbaRaster& image, RgbRaster& flat, std::optional<RgbColour> matte, std::size_t band,
                  std::size_t bands)
{
    const std::size_t n = image.pixel_count();
    for (std::size_t p = n * band / bands, last = n * (band + 1) / bands; p < last; ++p) {
        const std::uint8_t* in = image.data.data() + 4 * p;
        std::uint8_t* o = flat.data.data() + 3 * p;
        const unsigned a = in[3];
        if (matte) {
            if (a < kOpaqueFrom) {
                o[0] = matte->red;
                o[1] = matte->green;
                o[2] = matte->blue;
            }
        } else if (a != 255) {
            for (int c = 0; c < 3; ++c)
                o[c] = std::uint8_t((in[c] * a + 255 * (255 - a)) / 255);
        }
    }
}

void rewrite(const RgbaRaster& image, RgbRaster& flat, std::optional<RgbColour> matte, std::uint64_t threads)
{
    const std::size_t bands = band_count(image.pixel_count(), threads);
    run_parts(bands, threads, [&](std::size_t band) { rewrite_band(image, flat, matte, band, bands); });
}

// `pixels` of the matte from `o` on, several at a time.
void fill_matte(std::uint8_t* o, std::size_t pixels, RgbColour matte)
{
    constexpr std::size_t kAtOnce = 16;
    std::array<std::uint8_t, 3 * kAtOnce> pattern;
    const std::size_t whole = pixels / kAtOnce * kAtOnce;
    if (whole) {
        for (std::size_t i = 0; i < kAtOnce; ++i) {
            pattern[3 * i] = matte.red;
            pattern[3 * i + 1] = matte.green;
            pattern[3 * i + 2] = matte.blue;
        }
        for (std::size_t i = 0; i < whole; i += kAtOnce, o += 3 * kAtOnce)
            std::memcpy(o, pattern.data(), pattern.size());
    }
    for (std::size_t i = whole; i < pixels; ++i, o += 3) {
        o[0] = matte.red;
        o[1] = matte.green;
        o[2] = matte.blue;
    }
}

// Runs work(chunk) for chunks 0 .. chunks - 1 on `parts` threads, this one
// among them, each taking the next chunk left: a thread that starts late, or
// that others on the machine hold up, takes fewer. Every chunk has its own
// output, so the result does not depend on which thread took it.
template <typename Work>
void take_chunks(std::size_t parts, std::uint64_t threads, std::size_t chunks, const Work& work)
{
    std::atomic<std::size_t> next = 0;
    run_parts(parts, threads, [&](std::size_t) {
        for (std::size_t c; (c = next.fetch_add(1, std::memory_order_relaxed)) < chunks;)
            work(c);
    });
}

// The listed runs, written in chunks of the image's pixels. A flattening in
// column strips lists each strip's runs apart; within a chunk the runs of all
// the lists are taken in pixel order, so memory is written straight along
// the rows instead of down each strip, which takes about twice as long.
class RunChunks {
public:
    static constexpr std::size_t kChunk = 1 << 16;
    using Run = std::pair<std::size_t, std::size_t>;

    RunChunks(const std::vector<ClearRuns>& clear, std::size_t pixels) : pixels_(pixels)
    {
        for (const ClearRuns& c : clear)
            lists_.emplace_back(c.runs);
        if (!std::ranges::all_of(clear, &ClearRuns::ordered)) { // sorted into one list
            for (const ClearRuns& c : clear)
                own_.insert(own_.end(), c.runs.begin(), c.runs.end());
            std::ranges::sort(own_);
            lists_.assign(1, own_);
        }
    }

    // Whether any run is listed.
    bool any() const { return std::ranges::any_of(lists_, [](std::span<const Run> l) { return !l.empty(); }); }
    std::size_t chunks() const { return any() ? (pixels_ + kChunk - 1) / kChunk : 0; }

    // The matte over the runs' pixels in chunk `chunk`.
    void fill(RgbRaster& flat, RgbColour matte, std::size_t chunk) const
    {
        const std::size_t low = chunk * kChunk, high = std::min(low + kChunk, pixels_);
        std::vector<std::span<const Run>> left(lists_.size()); // each list's runs from the chunk on
        for (std::size_t l = 0; l < lists_.size(); ++l)
            left[l] = std::span(std::ranges::partition_point(
                                    lists_[l], [&](const Run& r) { return r.first + r.second <= low; }),
                                lists_[l].end());
        for (;;) {
            std::span<const Run>* next = nullptr;
            for (std::span<const Run>& l : left)
                if (!l.empty() && l.front().first < high && (!next || l.front().first < next->front().first))
                    next = &l;
            if (!next)
                return;
            const auto [first, count] = next->front();
            *next = next->subspan(1);
            const std::size_t from = std::max(first, low), to = std::min(first + count, high);
            fill_matte(flat.data.data() + 3 * from, to - from, matte);
        }
    }

private:
    std::size_t pixels_;
    std::vector<std::span<const Run>> lists_;
    std::vector<Run> own_;
};

// The matte over the listed runs, of at most `transparent` pixels, on the
// workers; a few pixels' on this thread.
void fill_runs(RgbRaster& flat, const std::vector<ClearRuns>& clear, std::size_t transparent, RgbColour matte,
               std::uint64_t threads)
{
    const RunChunks runs(clear, flat.pixel_count());
    take_chunks(band_count(transparent, threads), threads, runs.chunks(),
                [&](std::size_t chunk) { runs.fill(flat, matte, chunk); });
}

// The alpha of (x, y), 0 outside the image.
struct Alphas {
    const std::uint8_t* rgba;
    std::ptrdiff_t width;
    std::ptrdiff_t height;
    unsigned at(std::ptrdiff_t x, std::ptrdiff_t y) const
    {
        return x < 0 || y < 0 || x >= width || y >= height ? 0u : rgba[4 * (y * width + x) + 3];
    }
};

// Whether the faint pixel at (x, y) lies, along some direction, inside a run
// of at most kStrokeAcross transparent pixels with less than half the run's
// highest alpha on both sides: the profile across a thin stroke. An
// anti-aliased rim rises to its fill on one side and a soft shadow falls off
// over more pixels, so neither is one; nor are the rims on the two sides of
// an opaque line, which a run may not join across it.
bool across_stroke(const Alphas& a, std::ptrdiff_t x, std::ptrdiff_t y)
{
    static constexpr std::array<std::array<int, 2>, 4> kDirections{{{1, 0}, {0, 1}, {1, 1}, {1, -1}}};
    constexpr int kReach = kStrokeAcross;
    for (const auto& [dx, dy] : kDirections) {
        std::array<unsigned, 2 * kReach + 1> line;
        for (int k = -kReach; k <= kReach; ++k)
            line[std::size_t(k + kReach)] = a.at(x + k * dx, y + k * dy);
        const auto at = [&](int k) { return line[std::size_t(k + kReach)]; };
        // Both ends of a span must fall to half its highest, which is at
        // most the highest within reach: a smooth ramp (a soft shadow, a
        // blurred edge) fails this on one side at least.
        unsigned reach_highest = 0, left = ~0u, right = ~0u;
        for (int k = 1 - kReach; k < kReach; ++k)
            reach_highest = std::max(reach_highest, at(k));
        for (int k = 1; k <= kReach; ++k) {
            left = std::min(left, at(-k));
            right = std::min(right, at(k));
        }
        if (2 * left > reach_highest || 2 * right > reach_highest)
            continue;
        for (int first = 1 - kStrokeAcross; first <= 0; ++first) {
            unsigned highest = 0;
            for (int last = first; last - first < kStrokeAcross; ++last) {
                if (at(last) >= kOpaqueFrom)
                    break;
                // A diagonal step past an opaque corner crosses the artwork
                // (the two rims of a slanted line touch at corners).
                const std::ptrdiff_t cx = x + (last - 1) * dx, cy = y + (last - 1) * dy;
                if (last > first && dx != 0 && dy != 0 &&
                    (a.at(cx + dx, cy) >= kOpaqueFrom || a.at(cx, cy + dy) >= kOpaqueFrom))
                    break;
                highest = std::max(highest, at(last));
                if (last >= 0 && 2 * at(first - 1) <= highest && 2 * at(last + 1) <= highest)
                    return true;
            }
        }
    }
    return false;
}

// The most pixels a stroke of faint pixels may span, either way, to count as
// linking pieces of opaque artwork; a longer one is judged by its coverage.
constexpr std::ptrdiff_t kLinkSpan = 16;
// A piece with this many pixels beside a faint stroke lies along it.
constexpr std::uint16_t kAlongFrom = 3;

// Whether the opaque pixels beside the pixels `stroke` (an 8-connected set no
// wider or taller than kLinkSpan) fall into two or more pieces that do not
// meet within one pixel of the set's box, no two of them lying along it
// (kAlongFrom): a hairline whose coverage dips below half between two of
// its pieces, not a short rim along one fill nor a gap between two shapes.
bool links_pieces(const Alphas& a, std::span<const std::size_t> stroke, std::size_t width)
{
    std::ptrdiff_t x0 = a.width, y0 = a.height, x1 = -1, y1 = -1;
    for (const std::size_t p : stroke) {
        const auto x = std::ptrdiff_t(p % width), y = std::ptrdiff_t(p / width);
        x0 = std::min(x0, x - 1);
        y0 = std::min(y0, y - 1);
        x1 = std::max(x1, x + 1);
        y1 = std::max(y1, y + 1);
    }
    if (x1 - x0 > kLinkSpan + 2 || y1 - y0 > kLinkSpan + 2)
        return false;
    const std::ptrdiff_t bw = x1 - x0 + 1, bh = y1 - y0 + 1;
    // Each opaque pixel of the box labelled with its piece, 8-connected.
    std::array<std::uint8_t, (kLinkSpan + 3) * (kLinkSpan + 3)> piece{};
    const auto opaque = [&](std::ptrdiff_t x, std::ptrdiff_t y) { return a.at(x0 + x, y0 + y) >= kOpaqueFrom; };
    std::uint8_t pieces = 0;
    std::vector<std::ptrdiff_t> stack;
    const auto label = [&](std::ptrdiff_t start) {
        piece[std::size_t(start)] = ++pieces;
        stack.assign(1, start);
        while (!stack.empty()) {
            const std::ptrdiff_t q = stack.back();
            stack.pop_back();
            for (std::ptrdiff_t dy = -1; dy <= 1; ++dy)
                for (std::ptrdiff_t dx = -1; dx <= 1; ++dx) {
                    const std::ptrdiff_t x = q % bw + dx, y = q / bw + dy;
                    if (x < 0 || y < 0 || x >= bw || y >= bh || piece[std::size_t(y * bw + x)] || !opaque(x, y))
                        continue;
                    piece[std::size_t(y * bw + x)] = pieces;
                    stack.push_back(y * bw + x);
                }
        }
    };
    // How many of each piece's pixels touch the stroke.
    std::array<std::uint16_t, 256> touching{};
    std::array<bool, (kLinkSpan + 3) * (kLinkSpan + 3)> counted{};
    for (const std::size_t p : stroke) {
        const auto x = std::ptrdiff_t(p % width) - x0, y = std::ptrdiff_t(p / width) - y0;
        for (std::ptrdiff_t dy = -1; dy <= 1; ++dy)
            for (std::ptrdiff_t dx = -1; dx <= 1; ++dx) {
                const std::ptrdiff_t q = (y + dy) * bw + x + dx;
                if (!opaque(x + dx, y + dy) || counted[std::size_t(q)])
                    continue;
                if (!piece[std::size_t(q)])
                    label(q);
                counted[std::size_t(q)] = true;
                ++touching[piece[std::size_t(q)]];
            }
    }
    // A line's pieces meet its dip at the dip's ends (one of them may run
    // beside it where the line steps); two shapes that a faint gap runs
    // between (two letters, a dot and its stem) both lie along it.
    const auto count = [&](auto&& which) {
        return std::count_if(touching.begin() + 1, touching.begin() + pieces + 1, which);
    };
    return count([](std::uint16_t t) { return t > 0; }) >= 2 &&
           count([](std::uint16_t t) { return t >= kAlongFrom; }) < 2;
}

// Whether the first test of across_stroke lets any direction through at the
// alpha `at`, a pixel at least kStrokeAcross from every edge of rows of
// `row` bytes: most faint pixels (soft shadows, rims) fail it in all four,
// and here without the edge checks and the copies.
bool may_cross(const std::uint8_t* at, std::ptrdiff_t row)
{
    static_assert(kStrokeAcross == 3);
    const auto through = [at](std::ptrdiff_t step) {
        const unsigned l3 = at[-3 * step], l2 = at[-2 * step], l1 = at[-step], c = at[0];
        const unsigned r1 = at[step], r2 = at[2 * step], r3 = at[3 * step];
        const unsigned reach_highest = std::max({l2, l1, c, r1, r2});
        return 2 * std::min({l1, l2, l3}) <= reach_highest && 2 * std::min({r1, r2, r3}) <= reach_highest;
    };
    return through(4) || through(row) || through(row + 4) || through(4 - row);
}

// Whether a pixel within one of (x, y) is opaque.
bool beside_opaque(const Alphas& a, std::ptrdiff_t x, std::ptrdiff_t y)
{
    for (std::ptrdiff_t dy = -1; dy <= 1; ++dy)
        for (std::ptrdiff_t dx = -1; dx <= 1; ++dx)
            if (a.at(x + dx, y + dy) >= kOpaqueFrom)
                return true;
    return false;
}

bool faint_alpha(unsigned alpha) { return alpha >= kFaintFrom && alpha < kOpaqueFrom; }

// Whether the faint pixel at (x, y) is part of a soft shadow or glow: faint
// pixels reach two pixels or more from every opaque one there. The rim of an
// anti-aliased edge lies within a pixel of its fill and falls to nothing
// beyond it; a shadow shows on white over several pixels, and given the
// matte it was left out, the artwork's shadow drawn as the ground.
bool in_shadow(const Alphas& a, std::ptrdiff_t x, std::ptrdiff_t y)
{
    if (!beside_opaque(a, x, y))
        return true;
    for (std::ptrdiff_t dy = -1; dy <= 1; ++dy)
        for (std::ptrdiff_t dx = -1; dx <= 1; ++dx)
            if ((dx != 0 || dy != 0) && faint_alpha(a.at(x + dx, y + dy)) && !beside_opaque(a, x + dx, y + dy))
                return true;
    return false;
}

// The pixels of `faint` that lie across a stroke, and with `shadows` those
// of soft shadows too.
std::vector<std::size_t> judge_faint(const RgbaRaster& image, std::span<const std::size_t> faint, bool shadows)
{
    const Alphas a{image.data.data(), std::ptrdiff_t(image.width), std::ptrdiff_t(image.height)};
    const std::size_t w = image.width, h = image.height;
    const std::ptrdiff_t row = std::ptrdiff_t(4 * w);
    std::vector<std::size_t> found;
    for (const std::size_t p : faint) {
        const std::size_t x = p % w, y = p / w;
        if (shadows && in_shadow(a, std::ptrdiff_t(x), std::ptrdiff_t(y))) {
            found.push_back(p);
            continue;
        }
        const bool inside = x >= std::size_t(kStrokeAcross) && x + kStrokeAcross < w &&
                            y >= std::size_t(kStrokeAcross) && y + kStrokeAcross < h;
        if (inside && !may_cross(image.data.data() + 4 * p + 3, row))
            continue;
        if (across_stroke(a, std::ptrdiff_t(x), std::ptrdiff_t(y)))
            found.push_back(p);
    }
    return found;
}

// How many parts `faint` pixels are judged in, alone; a few thousand take
// longer to hand to threads than to judge.
std::size_t judge_parts(std::size_t faint, std::uint64_t threads)
{
    constexpr std::size_t kMinPart = 1 << 12;
    return std::size_t(std::clamp<std::uint64_t>(std::min<std::uint64_t>(threads, faint / kMinPart), 1, 64));
}

// Of the pixels found across a stroke (across_stroke), in parts, those of
// thin strokes: 8-connected sets whose alphas add up to kStrokeCoverage, or
// that link two pieces of opaque artwork (links_pieces). They are joined in
// pixel order, so the result depends neither on how the faint pixels were
// cut into parts nor on their order.
std::vector<std::size_t> join_strokes(const RgbaRaster& image, const std::vector<std::vector<std::size_t>>& found)
{
    const Alphas a{image.data.data(), std::ptrdiff_t(image.width), std::ptrdiff_t(image.height)};
    const std::size_t w = image.width;
    std::vector<std::size_t> across;
    for (const auto& f : found)
        across.insert(across.end(), f.begin(), f.end());
    if (across.empty())
        return across;
    // The lists are most often in pixel order already, chunk after chunk.
    if (!std::ranges::is_sorted(across))
        std::ranges::sort(across);

    // Union-find over the pixels across strokes, each joined to its earlier
    // 8-neighbours.
    std::vector<std::uint32_t> parent(across.size());
    for (std::uint32_t i = 0; i < parent.size(); ++i)
        parent[i] = i;
    const auto root = [&](std::uint32_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    // Each earlier neighbour lies a fixed step before the pixel, so its
    // place in the sorted pixels only moves on: one cursor a neighbour walks
    // them once, where a search each took most of a 16 MP picture's analysis.
    std::array<std::size_t, 4> cursor{};
    const auto index_of = [&](std::size_t p, std::size_t& k) -> std::optional<std::uint32_t> {
        while (k < across.size() && across[k] < p)
            ++k;
        if (k == across.size() || across[k] != p)
            return std::nullopt;
        return std::uint32_t(k);
    };
    for (std::uint32_t i = 0; i < across.size(); ++i) {
        const std::size_t p = across[i], x = p % w;
        std::array<std::optional<std::size_t>, 4> earlier{};
        if (x > 0)
            earlier[0] = p - 1;
        if (p >= w) {
            earlier[1] = p - w;
            if (x > 0)
                earlier[2] = p - w - 1;
            if (x + 1 < w)
                earlier[3] = p - w + 1;
        }
        for (std::size_t n = 0; n < earlier.size(); ++n)
            if (const auto& q = earlier[n])
                if (const auto j = index_of(*q, cursor[n])) {
                    const std::uint32_t ri = root(i), rj = root(*j);
                    parent[std::max(ri, rj)] = std::min(ri, rj);
                }
    }
    // Per stroke, its pixels in order and their alphas' sum. A root is the
    // least index of its set, so the pixels go out set by set in their roots'
    // order, each set's in pixel order: a stable sort by root, made as a
    // counting sort (the sort was a third of a 16 MP picture's analysis).
    std::vector<std::uint32_t> start(across.size() + 1, 0);
    for (std::uint32_t i = 0; i < across.size(); ++i)
        ++start[root(i) + 1];
    for (std::size_t r = 1; r < start.size(); ++r)
        start[r] += start[r - 1];
    std::vector<std::uint32_t> order(across.size());
    for (std::uint32_t i = 0; i < across.size(); ++i)
        order[start[root(i)]++] = i;
    // The strokes kept are marked, and read back in pixel order.
    std::vector<std::uint8_t> keep(across.size(), 0);
    std::vector<std::size_t> stroke;
    for (std::size_t begin = 0; begin < order.size();) {
        const std::uint32_t r = root(order[begin]);
        std::uint64_t coverage = 0;
        stroke.clear();
        std::size_t end = begin;
        for (; end < order.size() && root(order[end]) == r; ++end) {
            const std::size_t p = across[order[end]];
            stroke.push_back(p);
            coverage += image.data[4 * p + 3];
        }
        if (coverage >= kStrokeCoverage || links_pieces(a, stroke, w))
            for (std::size_t k = begin; k < end; ++k)
                keep[order[k]] = 1;
        begin = end;
    }
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < across.size(); ++i)
        if (keep[i])
            kept.push_back(across[i]);
    return kept;
}

// Faint pixels to judge, in spans of at most kJudgeChunk: of the lists a
// flattening wrote, which are not copied, or of every faint pixel found again
// where a list was cut.
constexpr std::size_t kJudgeChunk = 1 << 8;
struct FaintChunks {
    std::vector<std::size_t> found;
    std::vector<std::span<const std::size_t>> chunks;
    std::size_t pixels = 0;
};

// Of the faint pixels `faint`, those of thin strokes, judged in parts on the
// workers.
std::vector<std::size_t> stroke_pixels(const RgbaRaster& image, const FaintChunks& faint, std::uint64_t threads)
{
    const std::size_t parts = judge_parts(faint.pixels, threads), chunks = faint.chunks.size();
    std::vector<std::vector<std::size_t>> found(chunks);
    run_parts(parts, threads, [&](std::size_t part) {
        for (std::size_t c = chunks * part / parts; c < chunks * (part + 1) / parts; ++c)
            found[c] = judge_faint(image, faint.chunks[c], false);
    });
    return join_strokes(image, found);
}

// Every faint pixel of `image`, in ascending order, listed by the workers.
std::vector<std::size_t> all_faint(const RgbaRaster& image, std::uint64_t threads)
{
    const std::size_t n = image.pixel_count(), bands = band_count(n, threads);
    std::vector<std::vector<std::size_t>> found(bands);
    run_parts(bands, threads, [&](std::size_t band) {
        for (std::size_t p = n * band / bands, last = n * (band + 1) / bands; p < last; ++p) {
            if (faint_alpha(image.data[4 * p + 3]))
                found[band].push_back(p);
        }
    });
    std::vector<std::size_t> out;
    for (const auto& f : found)
        out.insert(out.end(), f.begin(), f.end());
    return out;
}

// The faint pixels a flattening listed, or every one found again where a
// list was cut.
FaintChunks listed_faint(const RgbaRaster& image, const std::vector<ClearRuns>& clear, std::uint64_t threads)
{
    FaintChunks out;
    std::vector<std::span<const std::size_t>> lists;
    if (!std::ranges::all_of(clear, [](const ClearRuns& c) { return c.faint_complete; })) {
        out.found = all_faint(image, threads);
        lists.emplace_back(out.found);
    } else {
        for (const ClearRuns& c : clear)
            lists.emplace_back(c.faint);
    }
    for (const std::span<const std::size_t> list : lists) {
        out.pixels += list.size();
        for (std::size_t at = 0; at < list.size(); at += kJudgeChunk)
            out.chunks.push_back(list.subspan(at, std::min(kJudgeChunk, list.size() - at)));
    }
    return out;
}

// Every pixel of `faint`, in ascending order.
std::vector<std::size_t> all_faint_of(const FaintChunks& faint)
{
    std::vector<std::size_t> out;
    out.reserve(faint.pixels);
    for (const std::span<const std::size_t> chunk : faint.chunks)
        out.insert(out.end(), chunk.begin(), chunk.end());
    std::ranges::sort(out);
    return out;
}

// Whether no pixel within one of (x, y) is below kFaintFrom: (x, y) lies
// inside faint artwork, not on a rim beside the ground.
bool off_ground(const Alphas& a, std::ptrdiff_t x, std::ptrdiff_t y)
{
    for (std::ptrdiff_t dy = -1; dy <= 1; ++dy)
        for (std::ptrdiff_t dx = -1; dx <= 1; ++dx)
            if (a.at(x + dx, y + dy) < kFaintFrom)
                return false;
    return true;
}

// `kept` (the faint pixels flattened over white, in ascending order) with
// the faint pixels of `faint` that a flood from them reaches through faint
// pixels with no ground beside them. A see-through fill between opaque inks
// a pixel or two apart (the gaps between bars of lettering over a 35 % disc)
// lies beside opaque pixels all along, so no pixel there was taken for a
// shadow: the gap took the matte, was left out as the ground, and showed
// white between the bars. A rim beside the ground stops the flood.
std::vector<std::size_t> with_enclosed_faint(const RgbaRaster& image, const FaintChunks& faint,
                                             std::vector<std::size_t> kept, std::uint64_t threads)
{
    if (kept.empty())
        return kept;
    const Alphas a{image.data.data(), std::ptrdiff_t(image.width), std::ptrdiff_t(image.height)};
    const std::size_t w = image.width;
    // Faint pixels off the ground and not kept, found in parts of the chunks
    // and joined in chunk order.
    const std::size_t chunks = faint.chunks.size(), parts = judge_parts(faint.pixels, threads);
    std::vector<std::vector<std::size_t>> open_in(parts);
    run_parts(parts, threads, [&](std::size_t part) {
        for (std::size_t c = chunks * part / parts; c < chunks * (part + 1) / parts; ++c)
            for (const std::size_t p : faint.chunks[c])
                if (off_ground(a, std::ptrdiff_t(p % w), std::ptrdiff_t(p / w)) &&
                    !std::ranges::binary_search(kept, p))
                    open_in[part].push_back(p);
    });
    std::vector<std::size_t> open = std::move(open_in[0]);
    for (std::size_t part = 1; part < parts; ++part)
        open.insert(open.end(), open_in[part].begin(), open_in[part].end());
    if (open.empty())
        return kept;
    std::ranges::sort(open);
    std::vector<std::uint8_t> reached(open.size(), 0);
    std::vector<std::size_t> stack;
    const auto each_neighbour = [&](std::size_t p, auto&& visit) {
        const auto x = std::ptrdiff_t(p % w), y = std::ptrdiff_t(p / w);
        for (std::ptrdiff_t dy = -1; dy <= 1; ++dy)
            for (std::ptrdiff_t dx = -1; dx <= 1; ++dx)
                if ((dx != 0 || dy != 0) && x + dx >= 0 && y + dy >= 0 && x + dx < a.width && y + dy < a.height)
                    visit(std::size_t((y + dy) * a.width + x + dx));
    };
    const auto reach = [&](std::size_t q) {
        const auto at = std::ranges::lower_bound(open, q);
        if (at == open.end() || *at != q)
            return;
        const auto i = std::size_t(at - open.begin());
        if (!reached[i]) {
            reached[i] = 1;
            stack.push_back(q);
        }
    };
    for (std::size_t i = 0; i < open.size(); ++i) {
        if (reached[i])
            continue;
        bool seeded = false;
        each_neighbour(open[i], [&](std::size_t q) { seeded = seeded || std::ranges::binary_search(kept, q); });
        if (!seeded)
            continue;
        reached[i] = 1;
        stack.assign(1, open[i]);
        while (!stack.empty()) {
            const std::size_t p = stack.back();
            stack.pop_back();
            each_neighbour(p, reach);
        }
    }
    for (std::size_t i = 0; i < open.size(); ++i)
        if (reached[i])
            kept.push_back(open[i]);
    std::ranges::sort(kept);
    return kept;
}

// Flattens the listed pixels over white.
void flatten_over_white(const RgbaRaster& image, RgbRaster& flat, const std::vector<std::size_t>& pixels)
{
    for (const std::size_t p : pixels) {
        const std::uint8_t* in = image.data.data() + 4 * p;
        std::uint8_t* o = flat.data.data() + 3 * p;
        const unsigned a = in[3];
        for (int c = 0; c < 3; ++c)
            o[c] = std::uint8_t((in[c] * a + 255 * (255 - a)) / 255);
    }
}

// Any transparency beside opaque artwork takes a matte, which the trace then
// leaves out: flattened to white it would be traced as a white shape that
// covers the page, and white artwork beside it would merge with it. `flat`
// holds every pixel flattened, the transparent ones as `written`; `clear`
// lists where they are, up to its lists' limits.
AlphaAnalysis complete(const RgbaRaster& image, RgbRaster flat, std::size_t transparent, RgbColour written,
                       const std::vector<ClearRuns>& clear, const MatteChoice& seen)
{
    const std::uint64_t threads = trace_thread_count();
    const std::size_t n = image.pixel_count();
    AlphaAnalysis out;
    const FaintChunks faint = transparent > 0 ? listed_faint(image, clear, threads) : FaintChunks{};
    const auto matte_colour = [&] {
        return seen.empty() ? choose_matte(Pixels{image.data.data(), image.width, image.height}, threads) : seen.best();
    };
    // A rewrite reaches every transparent pixel, the listed runs too.
    const bool listed = std::ranges::all_of(clear, [](const ClearRuns& c) { return c.complete; });
    if (transparent > 0 && transparent < n) {
        // Beside opaque pixels the matte is used whatever the strokes are, so
        // the threads that write it judge the faint pixels too: one start of
        // the workers, not two. Each thread takes the next chunk of either
        // left, so one that starts late, or that the machine holds up, takes
        // fewer.
        out.matte = true;
        out.matte_colour = matte_colour();
        const bool again = !listed && out.matte_colour != written;
        // The listed runs hold the guess already.
        const bool refill = !again && out.matte_colour != written;
        const std::vector<ClearRuns> none;
        const RunChunks runs(refill ? clear : none, n);
        const std::size_t fill = again ? n : transparent;
        const std::size_t judged = faint.chunks.size();
        const std::size_t filled = again ? (n + RunChunks::kChunk - 1) / RunChunks::kChunk : runs.chunks();
        const std::size_t parts = std::max(band_count(fill, threads), judge_parts(faint.pixels, threads));
        std::vector<std::vector<std::size_t>> found(judged);
        take_chunks(parts, threads, judged + filled, [&](std::size_t c) {
            if (c < judged)
                found[c] = judge_faint(image, faint.chunks[c], true);
            else if (again)
                rewrite_band(image, flat, out.matte_colour, c - judged, filled);
            else
                runs.fill(flat, out.matte_colour, c - judged);
        });
        flatten_over_white(image, flat, with_enclosed_faint(image, faint, join_strokes(image, found), threads));
        out.image = std::move(flat);
        return out;
    }
    // Thin strokes are artwork: beside them, or as all there is, the rest of
    // the transparency takes the matte.
    const std::vector<std::size_t> strokes =
        transparent > 0 ? stroke_pixels(image, faint, threads) : std::vector<std::size_t>{};
    out.matte = transparent > 0 && !strokes.empty();
    if (out.matte) {
        out.matte_colour = matte_colour();
        if (!listed && out.matte_colour != written)
            rewrite(image, flat, out.matte_colour, threads);
        else if (out.matte_colour != written)
            fill_runs(flat, clear, transparent, out.matte_colour, threads);
        // With nothing opaque every faint pixel lies two or more from
        // opaque artwork, as a soft shadow's do, and shows on white: a
        // see-through star's tips are strokes, and its fill, given the matte,
        // was left out and the star drawn as its tips alone.
        const std::vector<std::size_t> shown = all_faint_of(faint);
        flatten_over_white(image, flat, shown);
    } else if (transparent > 0) {
        rewrite(image, flat, std::nullopt, threads); // nothing opaque: all over white
    }
    out.image = std::move(flat);
    return out;
}

} // namespace

MatteChoice::MatteChoice()
{
    nearest_.fill(std::numeric_limits<std::int32_t>::max());
    recent_.fill(kNoColour);
}

void MatteChoice::sample(const std::uint8_t* rgba, std::size_t count, std::size_t first, std::size_t pixels)
{
    // Distances stay below 3 * 255², so plain ints in arrays of the candidates'
    // channels, which the compiler can take several at a time.
    constexpr std::size_t kCount = kMatteCandidates.size();
    static_assert(kCount == std::tuple_size_v<decltype(nearest_)>);
    static constexpr auto channel = [](auto pick) {
        std::array<std::int32_t, kCount> out{};
        for (std::size_t k = 0; k < kCount; ++k)
            out[k] = pick(kMatteCandidates[k]);
        return out;
    };
    static constexpr auto reds = channel([](RgbColour c) { return c.red; });
    static constexpr auto greens = channel([](RgbColour c) { return c.green; });
    static constexpr auto blues = channel([](RgbColour c) { return c.blue; });
    const std::size_t step = matte_step(pixels);
    std::array<std::int32_t, kCount> nearest = nearest_;
#if defined(__SSE2__)
    static_assert(kCount == 8);
    const auto lanes = [](const std::array<std::int32_t, kCount>& v) {
        return _mm_setr_epi16(std::int16_t(v[0]), std::int16_t(v[1]), std::int16_t(v[2]), std::int16_t(v[3]),
                              std::int16_t(v[4]), std::int16_t(v[5]), std::int16_t(v[6]), std::int16_t(v[7]));
    };
    const __m128i red_lanes = lanes(reds), green_lanes = lanes(greens), blue_lanes = lanes(blues);
    __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nearest.data()));
    __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nearest.data() + 4));
#endif
    // The colour sampled last: flat artwork's next pixel is most often the same.
    std::uint32_t last = kNoColour;
    const std::size_t end = first + count;
    for (std::size_t i = (first + step - 1) / step * step; i < end; i += step) {
        const std::uint8_t* c = rgba + 4 * (i - first);
#if defined(__SSE2__)
        // Where every pixel is sampled, four at a time while all are that colour.
        if (step == 1) {
            const __m128i colours = _mm_set1_epi32(int(0x00FFFFFFu)), want = _mm_set1_epi32(int(last));
            while (i + 4 <= end) {
                const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
                if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(four, colours), want)) != 0xFFFF)
                    break;
                i += 4;
                c += 16;
            }
            if (i >= end)
                break;
        }
#endif
        const std::uint32_t colour = std::uint32_t(c[0]) | std::uint32_t(c[1]) << 8 | std::uint32_t(c[2]) << 16;
        if (colour == last)
            continue;
        last = colour;
        // Artwork repeats a few colours over and over: one seen lately
        // cannot bring any candidate nearer.
        std::uint32_t& recent = recent_[(colour * 0x9e3779b1u) >> (32 - kRecentBits)];
        if (recent == colour)
            continue;
        recent = colour;
        seen_ = true;
#if defined(__SSE2__)
        // The differences to all eight candidates as 16-bit lanes, squared and
        // summed in pairs into 32-bit ones, four candidates a register.
        const __m128i dr = _mm_sub_epi16(_mm_set1_epi16(std::int16_t(c[0])), red_lanes);
        const __m128i dg = _mm_sub_epi16(_mm_set1_epi16(std::int16_t(c[1])), green_lanes);
        const __m128i db = _mm_sub_epi16(_mm_set1_epi16(std::int16_t(c[2])), blue_lanes);
        const __m128i zero = _mm_setzero_si128();
        const auto nearer = [](__m128i now, __m128i d) {
            const __m128i less = _mm_cmplt_epi32(d, now);
            return _mm_or_si128(_mm_and_si128(less, d), _mm_andnot_si128(less, now));
        };
        const __m128i rg_low = _mm_unpacklo_epi16(dr, dg), rg_high = _mm_unpackhi_epi16(dr, dg);
        const __m128i b_low = _mm_unpacklo_epi16(db, zero), b_high = _mm_unpackhi_epi16(db, zero);
        low = nearer(low, _mm_add_epi32(_mm_madd_epi16(rg_low, rg_low), _mm_madd_epi16(b_low, b_low)));
        high = nearer(high, _mm_add_epi32(_mm_madd_epi16(rg_high, rg_high), _mm_madd_epi16(b_high, b_high)));
#else
        const std::int32_t r = c[0], g = c[1], b = c[2];
        for (std::size_t k = 0; k < kCount; ++k) {
            const std::int32_t dr = r - reds[k], dg = g - greens[k], db = b - blues[k];
            const std::int32_t d = dr * dr + dg * dg + db * db;
            nearest[k] = d < nearest[k] ? d : nearest[k];
        }
#endif
    }
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(nearest.data()), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(nearest.data() + 4), high);
#endif
    nearest_ = nearest;
}

void MatteChoice::merge(const MatteChoice& other)
{
    for (std::size_t k = 0; k < nearest_.size(); ++k)
        nearest_[k] = std::min(nearest_[k], other.nearest_[k]);
    seen_ = seen_ || other.seen_;
}

RgbColour MatteChoice::best() const
{
    std::size_t best = 0;
    for (std::size_t k = 1; k < nearest_.size(); ++k) {
        if (nearest_[k] >= nearest_[best])
            best = k;
    }
    return kMatteCandidates[best];
}

std::size_t flatten_pixels(const std::uint8_t* in, std::uint8_t* o, std::size_t count, RgbColour matte,
                           std::size_t first, ClearRuns& found)
{
    std::size_t clear = 0;
    for (std::size_t p = 0; p < count;) {
        const unsigned a = in[4 * p + 3];
        if (a == 255) {
            if constexpr (std::endian::native == std::endian::little) {
                // Four pixels a step as two words whose alphas are all 255:
                // each word's colours packed into six bytes and stored as
                // eight, the two over overwritten by the next store, the
                // last two by the pixel after the four, which the span holds.
                constexpr std::uint64_t kAlphas = 0xff000000ff000000u;
                for (; p + 4 < count; p += 4) {
                    std::uint64_t w0, w1;
                    std::memcpy(&w0, in + 4 * p, 8);
                    std::memcpy(&w1, in + 4 * p + 8, 8);
                    if ((w0 & w1 & kAlphas) != kAlphas)
                        break;
                    const std::uint64_t c0 = (w0 & 0xffffffu) | (w0 >> 8 & 0xffffff000000u);
                    const std::uint64_t c1 = (w1 & 0xffffffu) | (w1 >> 8 & 0xffffff000000u);
                    std::memcpy(o + 3 * p, &c0, 8);
                    std::memcpy(o + 3 * p + 6, &c1, 8);
                }
            }
            // Four bytes at once, the fourth overwritten by the next pixel;
            // the last pixel stays inside the span.
            for (; p + 1 < count && in[4 * p + 3] == 255; ++p)
                std::memcpy(o + 3 * p, in + 4 * p, 4);
            if (p + 1 == count && in[4 * p + 3] == 255) {
                std::memcpy(o + 3 * p, in + 4 * p, 3);
                ++p;
            }
        } else if (a >= kOpaqueFrom) {
            for (int c = 0; c < 3; ++c)
                o[3 * p + c] = std::uint8_t((in[4 * p + c] * a + 255 * (255 - a)) / 255);
            ++p;
        } else { // a run of transparent pixels
            // Every run gets the guess, the matte chosen unless the image
            // has colours near it: written here, while the decoder's rows
            // are in cache and its strips wait for the inflate, the analysis
            // need not go over the runs again. Listed runs can take another.
            const std::size_t start = p;
            for (;;) {
#if defined(__SSE2__)
                // Sixteen pixels a step while every alpha is below 8, so none
                // is opaque nor faint (most of a transparent background).
                static_assert(kFaintFrom >= 8);
                for (const __m128i high = _mm_set1_epi32(int(0xF8000000u)); p + 16 <= count; p += 16) {
                    const auto* q = reinterpret_cast<const __m128i*>(in + 4 * p);
                    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)),
                                                     _mm_or_si128(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3)));
                    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(any, high), _mm_setzero_si128())) != 0xFFFF)
                        break;
                }
#endif
                if constexpr (std::endian::native == std::endian::little) {
                    // Two pixels a step while both alphas are below 8, so
                    // neither is opaque nor faint.
                    static_assert(kFaintFrom >= 8);
                    for (std::uint64_t w; p + 2 <= count; p += 2) {
                        std::memcpy(&w, in + 4 * p, 8);
                        if ((w & 0xF8000000F8000000u) != 0)
                            break;
                    }
                }
                if (p == count || in[4 * p + 3] >= kOpaqueFrom)
                    break;
                if (in[4 * p + 3] >= kFaintFrom && found.faint_complete) {
                    if (found.faint.size() < found.faint_limit)
                        found.faint.push_back(first + p);
                    else
                        found.faint_complete = false;
                }
                ++p;
            }
            clear += p - start;
            fill_matte(o + 3 * start, p - start, matte);
            if (found.complete && !found.runs.empty() &&
                found.runs.back().first + found.runs.back().second == first + start)
                found.runs.back().second += p - start;
            else if (found.complete && found.runs.size() < found.limit) {
                if (!found.runs.empty() && first + start < found.runs.back().first)
                    found.ordered = false;
                found.runs.emplace_back(first + start, p - start);
            }
            else
                found.complete = false;
        }
    }
    return clear;
}

AlphaAnalysis analyse_alpha(const RgbaRaster& image, FreshBytes storage)
{
    const std::size_t n = image.pixel_count();
    if (image.data.size() < 4 * n)
        std::abort(); // a decoded RGBA raster always holds its pixels
    const std::uint64_t threads = trace_thread_count();
    RgbRaster flat{image.width, image.height, {}};
    if (storage.size() == 3 * n)
        flat.data = std::move(storage);
    else
        resize_fresh(flat.data, 3 * n, threads);
    // One pass that lists and counts the transparent pixels on the way; the
    // matte is chosen afterwards, only where transparency meets opaque pixels,
    // and written over the runs listed.
    const std::size_t bands = band_count(n, threads);
    std::vector<std::size_t> clear(bands);
    std::vector<ClearRuns> runs(bands);
    std::vector<MatteChoice> seen(bands);
    run_parts(bands, threads, [&](std::size_t band) {
        const std::size_t first = n * band / bands, last = n * (band + 1) / bands;
        runs[band].limit = (last - first) / 16;
        clear[band] = flatten_pixels(image.data.data() + 4 * first, flat.data.data() + 3 * first, last - first,
                                     kGuessedMatte, first, runs[band]);
        seen[band].sample(image.data.data() + 4 * first, last - first, first, n);
    });
    std::size_t transparent = 0;
    for (std::size_t band = 0; band < bands; ++band) {
        transparent += clear[band];
        seen[0].merge(seen[band]);
    }
    return complete(image, std::move(flat), transparent, kGuessedMatte, runs, seen[0]);
}

AlphaAnalysis analyse_alpha(const RgbaRaster& image, Flattening ahead)
{
    const std::size_t n = image.pixel_count();
    if (image.data.size() < 4 * n)
        std::abort();
    if (ahead.width != image.width || ahead.height != image.height || ahead.rgb.size() != 3 * n)
        return analyse_alpha(image, std::move(ahead.rgb));
    return complete(image, RgbRaster{image.width, image.height, std::move(ahead.rgb)}, ahead.transparent, ahead.matte,
                    ahead.clear, ahead.seen);
}

} // namespace tracer
