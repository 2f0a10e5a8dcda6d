// Alpha analysis: when a matte is chosen, which one, and the flattening.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tracer/alpha.h"

namespace tracer {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

struct Canvas {
    RgbaRaster r;
    Canvas(std::uint32_t w, std::uint32_t h, Rgba fill) : r{w, h, {}}
    {
        for (std::size_t p = 0; p < r.pixel_count(); ++p)
            r.data.insert(r.data.end(), fill.begin(), fill.end());
    }
    void set(std::uint32_t x, std::uint32_t y, Rgba c)
    {
        std::copy(c.begin(), c.end(), r.data.begin() + std::ptrdiff_t(4 * (std::size_t(y) * r.width + x)));
    }
    void rect(std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, Rgba c)
    {
        for (std::uint32_t y = y0; y < y0 + h; ++y)
            for (std::uint32_t x = x0; x < x0 + w; ++x)
                set(x, y, c);
    }
    std::array<std::uint8_t, 3> out(const AlphaAnalysis& a, std::uint32_t x, std::uint32_t y) const
    {
        const std::size_t p = 3 * (std::size_t(y) * r.width + x);
        return {a.image.data[p], a.image.data[p + 1], a.image.data[p + 2]};
    }
};

constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kDark{30, 30, 30, 255};
constexpr Rgba kRed{200, 20, 20, 255};

// A red sticker on a transparent 40 x 40 canvas with a rim of the given colour.
Canvas sticker(Rgba rim)
{
    Canvas c(40, 40, kClear);
    c.rect(10, 10, 20, 20, rim); // the rim is the outer ring of the square: 76 pixels
    c.rect(11, 11, 18, 18, kRed);
    return c;
}

TEST(AnalyseAlpha, WhenAMatteIsUsed)
{
    struct Case {
        const char* what;
        Canvas canvas;
        bool matte;
    };
    Canvas opaque(8, 6, kRed);
    Canvas clear(8, 6, kClear);
    Canvas one_clear(8, 6, kDark);
    one_clear.set(3, 3, kClear);
    Canvas half(8, 6, {30, 30, 30, 128}); // half-transparent is not transparent
    const Case cases[] = {
        {"opaque", opaque, false},
        {"fully transparent", clear, false},
        {"half-transparent everywhere", half, false},
        {"white rim", sticker(kWhite), true},
        // A dark rim does not border the transparency with white, but flattened
        // to white the background would still be traced as a page-sized shape.
        {"dark rim", sticker(kDark), true},
        {"one transparent pixel", one_clear, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(analyse_alpha(c.canvas.r).matte, c.matte) << c.what;
}

TEST(AnalyseAlpha, MatteIsFarthestFromTheImage)
{
    // Every sample white: black; every sample black: magenta, cyan and yellow
    // tie, the last of them wins. An image of magenta and green pushes it elsewhere.
    struct Case {
        Rgba fill;
        RgbColour matte;
    };
    for (const Case c : {Case{{255, 255, 255, 0}, {0, 0, 0}}, Case{{0, 0, 0, 0}, {255, 255, 0}}}) {
        Canvas canvas(30, 30, c.fill);
        canvas.rect(5, 5, 20, 20, {c.fill[0], c.fill[1], c.fill[2], 255});
        canvas.rect(10, 10, 10, 10, c.fill); // enclosed hole of 100 pixels
        const AlphaAnalysis a = analyse_alpha(canvas.r);
        ASSERT_TRUE(a.matte);
        EXPECT_EQ(a.matte_colour, c.matte);
    }
}

TEST(AnalyseAlpha, Flattening)
{
    Canvas c = sticker(kWhite);
    c.set(0, 0, {0, 0, 0, 128});     // half-transparent: over white, even with a matte
    c.set(1, 0, {0, 0, 0, 127});     // transparent: takes the matte
    c.set(2, 0, {100, 0, 50, 100});  // transparent too
    const AlphaAnalysis a = analyse_alpha(c.r);
    ASSERT_TRUE(a.matte);
    const std::array<std::uint8_t, 3> matte{a.matte_colour.red, a.matte_colour.green, a.matte_colour.blue};
    EXPECT_EQ(c.out(a, 0, 0), (std::array<std::uint8_t, 3>{127, 127, 127})); // 255 * 127 / 255
    EXPECT_EQ(c.out(a, 1, 0), matte);
    EXPECT_EQ(c.out(a, 2, 0), matte);
    EXPECT_EQ(c.out(a, 20, 20), (std::array<std::uint8_t, 3>{200, 20, 20}));
    EXPECT_EQ(c.out(a, 10, 10), (std::array<std::uint8_t, 3>{255, 255, 255}));

    // Without a matte: every pixel over white, truncated.
    Canvas plain(3, 1, kRed);
    plain.set(0, 0, {0, 0, 0, 128});
    plain.set(1, 0, {100, 0, 50, 200});
    const AlphaAnalysis b = analyse_alpha(plain.r);
    EXPECT_FALSE(b.matte);
    EXPECT_EQ(b.image.data, (FreshBytes{127, 127, 127, 133, 55, 94, 200, 20, 20}));
    EXPECT_EQ(b.image.width, 3u);
    EXPECT_EQ(b.image.height, 1u);

    // Nothing opaque: no matte either, so the transparent pixels go over white too.
    Canvas clear(2, 1, {0, 0, 0, 0});
    clear.set(1, 0, {100, 0, 50, 100});
    const AlphaAnalysis d = analyse_alpha(clear.r);
    EXPECT_FALSE(d.matte);
    EXPECT_EQ(d.image.data, (FreshBytes{255, 255, 255, 194, 155, 174}));
}

// Pixels under half opacity that make up a thin stroke are flattened over
// white like artwork; the rest of the transparency, the rims and soft edges of
// fills among it, takes the matte.
TEST(AnalyseAlpha, ThinStrokesUnderHalfOpacityAreArtwork)
{
    constexpr Rgba kInk{0, 0, 0, 100}; // 155 over white
    struct Probe {
        std::uint32_t x, y;
        bool artwork;
    };
    struct Case {
        const char* what;
        Canvas canvas;
        std::vector<Probe> probes;
    };
    // A red square to the right keeps a matte in use.
    const auto base = [] {
        Canvas c(40, 30, kClear);
        c.rect(30, 2, 8, 8, kRed);
        return c;
    };
    Canvas hairline = base();
    for (std::uint32_t x = 2; x < 26; ++x)
        hairline.set(x, 20, kInk);
    Canvas straddling = base(); // a line falling between two rows
    for (std::uint32_t x = 2; x < 26; ++x) {
        straddling.set(x, 20, {0, 0, 0, 64});
        straddling.set(x, 21, {0, 0, 0, 120});
    }
    Canvas slant = base(); // steps of two pixels, each corner a dimmer pixel
    for (std::uint32_t k = 0; k < 10; ++k) {
        slant.set(2 + 2 * k, 4 + k, kInk);
        slant.set(3 + 2 * k, 4 + k, {0, 0, 0, 60});
    }
    Canvas dip = base(); // an opaque hairline whose coverage dips once
    for (std::uint32_t x = 2; x < 26; ++x)
        dip.set(x, 20, x == 14 ? Rgba{0, 0, 0, 90} : kDark);
    Canvas speck = base(); // too little coverage to be a stroke
    speck.rect(5, 20, 3, 1, kInk);
    Canvas pale = base(); // too faint to show
    pale.rect(2, 20, 24, 1, {0, 0, 0, 20});
    Canvas rimmed = base(); // a fill's anti-aliased rim (the ground's) and soft shadow (shown on white: artwork)
    rimmed.rect(9, 14, 12, 12, kInk);
    rimmed.rect(10, 15, 10, 10, kDark);
    for (std::uint32_t k = 0; k < 6; ++k)
        rimmed.rect(21 + k, 15, 1, 10, {0, 0, 0, std::uint8_t(90 - 12 * k)});
    Canvas corner = base(); // a short rim over a fill's corner, touching it twice
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx)
            if (std::abs(dx) + std::abs(dy) <= 4)
                corner.set(std::uint32_t(10 + dx), std::uint32_t(20 + dy), kDark);
    corner.rect(9, 15, 3, 1, kInk);
    Canvas rimmed_line = base(); // an opaque line at 45 degrees, rims on both sides
    for (std::uint32_t k = 0; k < 12; ++k) {
        rimmed_line.set(4 + k, 12 + k, kDark);
        rimmed_line.set(5 + k, 12 + k, {0, 0, 0, 63});
        rimmed_line.set(4 + k, 13 + k, {0, 0, 0, 63});
    }
    Canvas letters = base(); // two letters a pixel apart, their rims meeting in the gap
    letters.rect(2, 12, 5, 11, kDark);
    letters.rect(8, 12, 5, 11, kDark);
    for (const auto& [y, alpha] : std::array<std::pair<std::uint32_t, std::uint8_t>, 5>{
             {{14, 34}, {15, 86}, {16, 103}, {17, 87}, {18, 34}}})
        letters.set(7, y, {0, 0, 0, alpha});
    Canvas haze = base(); // a hairline through a haze of half its coverage, which shows on white too
    haze.rect(2, 16, 24, 9, {0, 0, 0, 50});
    for (std::uint32_t x = 2; x < 26; ++x)
        haze.set(x, 20, kInk);
    Canvas shadowed = base(); // a block with a faint shadow of whole pixels, as pixel art draws one (239 on white)
    shadowed.rect(4, 12, 8, 8, kDark);
    shadowed.rect(12, 14, 3, 8, {0, 0, 0, 16});
    shadowed.rect(6, 20, 6, 2, {0, 0, 0, 16});
    Canvas fainter = base(); // a wider one at a third of that (245 on white)
    fainter.rect(4, 12, 8, 8, kDark);
    fainter.rect(12, 12, 6, 12, {0, 0, 0, 10});
    Canvas gap = base(); // two fills a pixel apart, the gap half covered
    gap.rect(2, 14, 8, 8, kDark);
    gap.rect(11, 14, 8, 8, kDark);
    gap.rect(10, 14, 1, 8, kInk);
    Canvas bars = base(); // opaque bars a pixel and two pixels apart over a see-through fill
    bars.rect(2, 11, 26, 16, {0, 0, 0, 90});
    bars.rect(6, 14, 4, 10, kDark);
    bars.rect(11, 14, 4, 10, kDark);
    bars.rect(17, 14, 4, 10, kDark);
    const Case cases[] = {
        {"hairline", hairline, {{2, 20, true}, {14, 20, true}, {25, 20, true}, {14, 19, false}, {14, 21, false}}},
        {"line between two rows", straddling, {{10, 20, true}, {10, 21, true}, {10, 22, false}}},
        {"slanted hairline", slant, {{2, 4, true}, {3, 4, true}, {12, 9, true}, {4, 4, false}}},
        {"dip in an opaque hairline", dip, {{14, 20, true}, {14, 19, false}}},
        {"speck", speck, {{6, 20, false}}},
        {"too faint", pale, {{14, 20, false}}},
        {"rim and soft shadow of a fill", rimmed, {{9, 14, false}, {15, 14, false}, {9, 20, false}, {21, 20, true}, {23, 20, true}}},
        {"rim over a corner", corner, {{10, 15, false}, {9, 15, false}}},
        {"rims of a slanted line", rimmed_line, {{9, 17, true}, {10, 17, false}, {9, 18, false}}},
        {"gap between two letters", letters, {{7, 16, false}, {7, 15, false}}},
        {"hairline through a haze", haze, {{14, 20, true}, {14, 17, true}, {14, 23, true}}},
        {"gap between two fills", gap, {{10, 17, false}}},
        {"see-through fill between bars", bars, {{10, 18, true}, {10, 14, true}, {15, 18, true}, {16, 23, true}, {4, 18, true}}},
        {"faint shadow of a block", shadowed, {{12, 16, true}, {14, 21, true}, {8, 21, true}, {15, 16, false}}},
        {"fainter shadow of a block", fainter, {{12, 16, true}, {17, 23, true}, {19, 16, false}}},
    };
    for (const Case& c : cases) {
        const AlphaAnalysis a = analyse_alpha(c.canvas.r);
        ASSERT_TRUE(a.matte) << c.what;
        const std::array<std::uint8_t, 3> matte{a.matte_colour.red, a.matte_colour.green, a.matte_colour.blue};
        for (const Probe& p : c.probes) {
            const std::uint8_t* in = c.canvas.r.data.data() + 4 * (std::size_t(p.y) * c.canvas.r.width + p.x);
            const auto white = std::uint8_t((in[0] * in[3] + 255 * (255 - in[3])) / 255);
            const std::array<std::uint8_t, 3> want = p.artwork ? std::array<std::uint8_t, 3>{white, white, white} : matte;
            EXPECT_EQ(c.canvas.out(a, p.x, p.y), want) << c.what << " at " << p.x << "," << p.y;
        }
    }

    // A hairline alone on the canvas still leaves the transparency to a matte.
    Canvas alone(30, 10, kClear);
    alone.rect(2, 5, 24, 1, kInk);
    const AlphaAnalysis a = analyse_alpha(alone.r);
    ASSERT_TRUE(a.matte);
    EXPECT_EQ(alone.out(a, 10, 5), (std::array<std::uint8_t, 3>{155, 155, 155}));
    EXPECT_EQ(alone.out(a, 10, 2), (std::array<std::uint8_t, 3>{a.matte_colour.red, a.matte_colour.green, a.matte_colour.blue}));

    // With nothing opaque, a see-through fill with a thin tip (a star's) is
    // artwork as a whole, its rim too, not the tip alone.
    Canvas tipped(40, 30, kClear);
    tipped.rect(6, 8, 16, 14, kInk);
    tipped.rect(22, 14, 14, 1, kInk);
    const AlphaAnalysis t = analyse_alpha(tipped.r);
    ASSERT_TRUE(t.matte);
    const std::array<std::uint8_t, 3> shown{155, 155, 155};
    for (const auto& [x, y] : std::array<std::pair<std::uint32_t, std::uint32_t>, 4>{{{30, 14}, {14, 15}, {6, 8}, {21, 21}}})
        EXPECT_EQ(tipped.out(t, x, y), shown) << x << "," << y;
    EXPECT_EQ(tipped.out(t, 2, 2), (std::array<std::uint8_t, 3>{t.matte_colour.red, t.matte_colour.green, t.matte_colour.blue}));
}

// Storage handed in holds stale bytes; every pixel is written over, with or
// without a matte and when nothing is opaque. Storage of the wrong size is not used.
TEST(AnalyseAlpha, StorageHandedInGivesTheSameResult)
{
    Canvas clear(2, 1, kClear);
    clear.set(1, 0, {100, 0, 50, 100});
    Canvas plain(3, 1, kRed);
    plain.set(1, 0, {100, 0, 50, 200});
    for (const Canvas& c : {sticker(kWhite), plain, clear}) {
        const AlphaAnalysis fresh = analyse_alpha(c.r);
        const std::size_t bytes = 3 * c.r.pixel_count();
        for (const std::size_t size : {bytes, bytes - 1, bytes + 3})
            EXPECT_EQ(analyse_alpha(c.r, tracer::FreshBytes(size, 0xAB)), fresh)
                << c.r.width << "x" << c.r.height << ", " << size << " bytes handed in";
    }
}

// A flattening's span: `count` pixels from pixel `first`, listed in list `list`.
struct Span {
    std::size_t first, count, list;
};

// Ways to cut a flattening of a `w` x `h` image into spans, in the order they
// are written.
std::vector<std::pair<std::string, std::vector<Span>>> layouts(std::size_t w, std::size_t h)
{
    const std::size_t n = w * h, cuts[] = {0, n / 3, n / 3 + 1, n};
    std::vector<Span> bands, one_list, strips;
    for (std::size_t k = 3; k-- > 0;) {
        bands.push_back({cuts[k], cuts[k + 1] - cuts[k], k});
        one_list.push_back({cuts[k], cuts[k + 1] - cuts[k], 0});
    }
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t s = 0; s < 2; ++s)
            strips.push_back({y * w + s * w / 2, (s + 1) * w / 2 - s * w / 2, s});
    return {{"bands", bands}, {"one list out of order", one_list}, {"column strips", strips}};
}

// The analysis with the workers set to `threads`.
AlphaAnalysis analysed_on(const char* threads, const RgbaRaster& image)
{
    const char* saved = std::getenv("TRACE_THREADS");
    const std::string kept = saved ? saved : "";
    setenv("TRACE_THREADS", threads, 1);
    AlphaAnalysis out = analyse_alpha(image);
    if (saved)
        setenv("TRACE_THREADS", kept.c_str(), 1);
    else
        unsetenv("TRACE_THREADS");
    return out;
}

// A flattening written ahead in spans (the last first, so a span that wrote
// past its end would spoil the next; or in column strips, each strip's runs
// in a list of its own, as a decoder's strips write them), whatever matte it
// guessed, however many of its transparent runs it could list, in whichever
// order it lists its spans or runs and whether the samples for the matte
// choice were gathered on the way, gives the analysis of the image alone,
// which is the same on one thread as on several; one of another size is
// only storage.
TEST(AnalyseAlpha, FlatteningAheadGivesTheSameResult)
{
    Canvas clear(2, 1, kClear);
    clear.set(1, 0, {100, 0, 50, 100});
    Canvas plain(3, 1, kRed);
    plain.set(1, 0, {100, 0, 50, 200});
    // Opaque runs longer than a span, whose pixels are taken several at a time.
    Canvas wide(25, 2, kRed);
    wide.set(20, 1, kClear);
    // Large enough that only every other pixel is sampled for the matte: the
    // even ones are black, the odd ones yellow, so sampling the wrong ones
    // chooses another matte. A span starts at an odd pixel.
    Canvas large(700, 620, kClear);
    large.rect(100, 100, 400, 300, {0, 0, 0, 255});
    for (std::uint32_t y = 100; y < 400; ++y)
        for (std::uint32_t x = 101; x < 500; x += 2)
            large.set(x, y, {255, 255, 0, 255});
    ASSERT_EQ(analyse_alpha(large.r).matte_colour, (RgbColour{255, 255, 0}));
    // Transparent enough that the matte is written in several parts, whose
    // ends fall inside runs.
    Canvas spread(1300, 900, kClear);
    spread.rect(200, 150, 900, 300, kRed);
    spread.rect(50, 600, 1200, 10, {0, 0, 0, 255});
    for (std::uint32_t x = 50; x < 1250; ++x) { // faint hairlines, judged in several parts
        spread.set(x, 700, {0, 0, 0, 100});
        spread.set(x, 800, {0, 0, 0, 60});
        spread.set(x, 801, {0, 0, 0, 110});
    }
    // Faint strokes, listed or found again when the list is cut.
    Canvas strokes = sticker(kDark);
    for (std::uint32_t x = 2; x < 38; ++x) {
        strokes.set(x, 3, {0, 0, 0, 100});
        strokes.set(x, 36, {0, 0, 0, 60});
        strokes.set(x, 37, {0, 0, 0, 110});
    }
    for (const Canvas& c : {sticker(kWhite), sticker(kDark), plain, clear, wide, large, spread, strokes}) {
        const AlphaAnalysis fresh = analyse_alpha(c.r);
        for (const char* threads : {"1", "3", "8"})
            EXPECT_EQ(analysed_on(threads, c.r), fresh) << c.r.width << "x" << c.r.height << " on " << threads;
        const std::size_t n = c.r.pixel_count();
        for (const RgbColour guess : {kGuessedMatte, fresh.matte_colour, RgbColour{1, 2, 3}}) {
            for (const std::size_t limit : {0, 2, 1000}) {
                for (const auto& [layout, spans] : layouts(c.r.width, c.r.height)) {
                    for (const bool sampled : {false, true}) {
                        Flattening ahead{c.r.width, c.r.height, tracer::FreshBytes(3 * n, 0xAB), guess, 0, {}, {}};
                        for (const Span& span : spans) {
                            if (ahead.clear.size() <= span.list)
                                ahead.clear.resize(span.list + 1, ClearRuns{{}, limit, true, {}, true, true, limit});
                            const std::uint8_t* rgba = c.r.data.data() + 4 * span.first;
                            ahead.transparent += flatten_pixels(rgba, ahead.rgb.data() + 3 * span.first, span.count,
                                                                guess, span.first, ahead.clear[span.list]);
                            if (sampled)
                                ahead.seen.sample(rgba, span.count, span.first, n);
                        }
                        const std::string what = std::to_string(c.r.width) + "x" + std::to_string(c.r.height) + ", " +
                                                 layout + ", " + std::to_string(limit) + " runs and faint pixels listed" +
                                                 (sampled ? ", sampled" : "");
                        EXPECT_EQ(analyse_alpha(c.r, ahead), fresh) << what;
                        Flattening reversed = ahead;
                        std::ranges::reverse(reversed.clear);
                        EXPECT_EQ(analyse_alpha(c.r, reversed), fresh) << what << ", lists in reverse order";
                        Flattening turned = ahead; // the same count of pixels on a transposed image
                        std::swap(turned.width, turned.height);
                        EXPECT_EQ(analyse_alpha(c.r, turned), fresh) << what << ", transposed";
                    }
                }
            }
        }
    }
}

// The matte choice gathered in spans and merged: each candidate is chosen
// when it alone is missing from an image of many colours, however often
// the others come back and wherever they fall among the spans.
TEST(AnalyseAlpha, MatteChoiceSeesEveryColour)
{
    const std::array<Rgba, 8> candidates{{{255, 0, 255, 255}, {0, 255, 0, 255}, {0, 255, 255, 255},
                                          {255, 255, 0, 255}, {0, 0, 255, 255}, {255, 0, 0, 255},
                                          {0, 0, 0, 255}, {128, 0, 128, 255}}};
    std::srand(7);
    std::vector<Rgba> pool(300);
    for (Rgba& c : pool)
        c = {std::uint8_t(40 + std::rand() % 170), std::uint8_t(40 + std::rand() % 170),
             std::uint8_t(40 + std::rand() % 170), 255};
    for (std::size_t missing = 0; missing < candidates.size(); ++missing) {
        std::vector<std::uint8_t> pixels;
        const auto put = [&](const Rgba& c) { pixels.insert(pixels.end(), c.begin(), c.end()); };
        // Runs, then colours coming back after hundreds of others, then the
        // other candidates, each once and late, between repeats, inside a
        // run of one colour, at each place of a group of four pixels.
        for (std::size_t i = 0; i < 20'000; ++i)
            put(pool[(i / 7) % pool.size()]);
        for (std::size_t i = 0; i < 20'000; ++i)
            put(pool[(i * 37) % pool.size()]);
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            if (k == missing)
                continue;
            for (std::size_t i = 0; i < 50; ++i)
                put(pool[(k * 50 + i) % pool.size()]);
            for (std::size_t i = 0; i < 5 + k % 4; ++i)
                put(pool[k]);
            put(candidates[k]);
            for (std::size_t i = 0; i < 6; ++i)
                put(pool[k]);
        }
        const std::size_t n = pixels.size() / 4;
        for (const std::size_t spans : {std::size_t(1), std::size_t(3), std::size_t(64)}) {
            MatteChoice whole;
            for (std::size_t s = 0; s < spans; ++s) {
                MatteChoice part;
                const std::size_t first = n * s / spans, last = n * (s + 1) / spans;
                part.sample(pixels.data() + 4 * first, last - first, first, n);
                whole.merge(part);
            }
            const RgbColour expected{candidates[missing][0], candidates[missing][1], candidates[missing][2]};
            EXPECT_EQ(whole.best(), expected) << "missing candidate " << missing << ", " << spans << " spans";
        }
    }
}

TEST(AnalyseAlpha, EmptyImage)
{
    const AlphaAnalysis a = analyse_alpha(RgbaRaster{0, 5, {}});
    EXPECT_FALSE(a.matte);
    EXPECT_TRUE(a.image.data.empty());
}

} // namespace
} // namespace tracer
