// L*a*b* conversion and palette building.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "../../src/segment/palette.h"
#include "tracer/color.h"

namespace tracer {
namespace {

TEST(SrgbToLab, BlackWhiteClampAndInterpolation)
{
    const Lab black = srgb_to_lab(0, 0, 0);
    EXPECT_NEAR(black[0], 0.0f, 1e-4f);
    EXPECT_NEAR(black[1], 0.0f, 1e-4f);
    EXPECT_NEAR(black[2], 0.0f, 1e-4f);

    const Lab white = srgb_to_lab(255, 255, 255);
    EXPECT_NEAR(white[0], 100.0f, 1e-3f);
    EXPECT_NEAR(white[1], 0.0f, 0.02f);
    EXPECT_NEAR(white[2], 0.0f, 0.02f);

    EXPECT_EQ(srgb_to_lab(-40, 300, 128), srgb_to_lab(0, 255, 128));

    // Pure red, a well-known value.
    const Lab red = srgb_to_lab(255, 0, 0);
    EXPECT_NEAR(red[0], 53.24f, 0.05f);
    EXPECT_NEAR(red[1], 80.09f, 0.1f);
    EXPECT_NEAR(red[2], 67.20f, 0.1f);

    // A fraction lies between its neighbours, on the straight line of the
    // linear values, so L* is strictly between.
    const float low = srgb_to_lab(100, 100, 100)[0];
    const float mid = srgb_to_lab(100.5f, 100.5f, 100.5f)[0];
    const float high = srgb_to_lab(101, 101, 101)[0];
    EXPECT_LT(low, mid);
    EXPECT_LT(mid, high);
    EXPECT_EQ(srgb_to_lab(254.5f, 0, 0), srgb_to_lab(254.5f, 0, 0));
    EXPECT_LT(srgb_to_lab(254.5f, 0, 0)[0], red[0]);
}

// Test images for the palette: rgb bytes plus a mask.
struct Samples {
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint8_t> mask;
    void add(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::size_t count, bool sampled = true)
    {
        for (std::size_t i = 0; i < count; ++i) {
            rgb.insert(rgb.end(), {r, g, b});
            mask.push_back(sampled ? 1 : 0);
        }
    }
};

TEST(BuildPalette, EmptySingleAndMask)
{
    Samples none;
    none.add(10, 20, 30, 50, false);
    EXPECT_TRUE(build_palette(none.rgb, none.mask, 8.0f, std::nullopt).empty());

    Samples one;
    one.add(200, 10, 10, 40);
    one.add(0, 0, 255, 40, false); // not sampled
    const auto clusters = build_palette(one.rgb, one.mask, 8.0f, std::nullopt);
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(clusters[0].count, 40u);
    EXPECT_EQ(clusters[0].sum[0], 200.0 * 40);
    EXPECT_EQ(clusters[0].lab, srgb_to_lab(200, 10, 10));

    const auto entries = palette_colours(clusters);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].rgb, (std::array<std::uint8_t, 3>{200, 10, 10}));
    EXPECT_EQ(entries[0].pixel_count, 0u);
}

TEST(BuildPalette, OrderMinimumCountAndGreedyJoin)
{
    Samples s;
    s.add(0, 0, 255, 30);   // blue, second largest
    s.add(255, 0, 0, 100);  // red, largest
    s.add(0, 255, 0, 15);   // green: below the minimum count of 16, removed
    s.add(252, 2, 2, 20);   // another bin, close to red: joins it
    const auto clusters = build_palette(s.rgb, s.mask, 8.0f, std::nullopt);
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0].count, 120u);
    EXPECT_EQ(clusters[1].count, 30u);
    EXPECT_EQ(clusters[0].lab, srgb_to_lab(float(255.0 * 100 + 252.0 * 20) / 120, float(2.0 * 20 / 120),
                                           float(2.0 * 20 / 120)));

    // When every cluster is small, the largest still survives.
    Samples few;
    few.add(255, 0, 0, 5);
    few.add(0, 0, 255, 3);
    const auto kept = build_palette(few.rgb, few.mask, 8.0f, std::nullopt);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].count, 5u);
}

TEST(BuildPalette, MinimumCountGrowsWithSamples)
{
    // 1,000,000 samples: minimum 200. A colour of 199 samples goes, one of 200 stays.
    Samples s;
    s.add(255, 0, 0, 1'000'000 - 399);
    s.add(0, 0, 255, 199);
    s.add(0, 255, 0, 200);
    const auto clusters = build_palette(s.rgb, s.mask, 8.0f, std::nullopt);
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[1].count, 200u);
}

TEST(BuildPalette, MergeRadiusIsInclusive)
{
    // Two bins exactly merge_radius apart: find a pair whose squared distance is
    // the square of some float, so the radius can be handed in exactly.
    for (int red = 104; red < 160; ++red) { // another 5-bit bin than 100
        const float distance_sq = lab_distance(srgb_to_lab(float(red), 100, 100), srgb_to_lab(100, 100, 100));
        const float root = std::sqrt(distance_sq);
        for (const float radius : {std::nextafter(root, 0.0f), root, std::nextafter(root, 1e9f)}) {
            const float below = std::nextafter(radius, 0.0f);
            if (radius * radius != distance_sq || !(below * below < distance_sq))
                continue;
            // The second colour holds too small a share to be a shape of its own.
            Samples s;
            s.add(100, 100, 100, 300);
            s.add(std::uint8_t(red), 100, 100, 40);
            EXPECT_EQ(build_palette(s.rgb, s.mask, radius, std::nullopt).size(), 1u);
            EXPECT_EQ(build_palette(s.rgb, s.mask, below, std::nullopt).size(), 2u);
            return;
        }
    }
    FAIL() << "no colour pair with an exactly representable distance";
}

TEST(BuildPalette, AFlatColourCoveringMuchOfThePictureKeepsItsOwnCluster)
{
    // A pale page on a white ground is within the merge radius of white, yet
    // it is a shape: joined, it would vanish into the ground. A shade that
    // holds little of the picture, or one so near that it is the same colour
    // split over two bins, still joins.
    struct Case {
        const char* what;
        std::array<std::uint8_t, 3> first, second; // 600 samples of the first
        std::uint64_t count;                       // of the second
        std::size_t clusters;
    };
    const Case cases[] = {
        {"a pale page on white", {255, 255, 255}, {246, 245, 244}, 400, 2},
        {"the same shade on a little of the picture", {255, 255, 255}, {246, 245, 244}, 60, 1},
        {"a shade of a fifth of the white", {255, 255, 255}, {246, 245, 244}, 120, 1},
        {"one colour split over two bins", {248, 248, 248}, {247, 247, 247}, 400, 1},
    };
    for (const Case& c : cases) {
        Samples s;
        s.add(c.first[0], c.first[1], c.first[2], 600);
        s.add(c.second[0], c.second[1], c.second[2], c.count);
        ASSERT_LE(lab_distance(srgb_to_lab(float(c.first[0]), float(c.first[1]), float(c.first[2])),
                               srgb_to_lab(float(c.second[0]), float(c.second[1]), float(c.second[2]))),
                  8.0f * 8.0f)
            << c.what << ": within the merge radius";
        EXPECT_EQ(build_palette(s.rgb, s.mask, 8.0f, std::nullopt).size(), c.clusters) << c.what;
    }
}

// The merge-down exactly as written: every pair costed on every round.
std::vector<ColourCluster> reference_merge(std::vector<ColourCluster> c, std::size_t k)
{
    while (c.size() > k) {
        std::size_t bi = 0, bj = 1;
        float best = 0;
        bool first = true;
        for (std::size_t i = 0; i < c.size(); ++i) {
            for (std::size_t j = i + 1; j < c.size(); ++j) {
                const float cost = std::sqrt(float(std::min(c[i].count, c[j].count))) *
                                   std::sqrt(lab_distance(c[i].lab, c[j].lab));
                if (first || cost < best) {
                    best = cost;
                    bi = i;
                    bj = j;
                    first = false;
                }
            }
        }
        for (int ch = 0; ch < 3; ++ch)
            c[bi].sum[std::size_t(ch)] += c[bj].sum[std::size_t(ch)];
        c[bi].count += c[bj].count;
        const double n = double(std::max<std::uint64_t>(c[bi].count, 1));
        c[bi].lab = srgb_to_lab(float(c[bi].sum[0] / n), float(c[bi].sum[1] / n), float(c[bi].sum[2] / n));
        c.erase(c.begin() + std::ptrdiff_t(bj));
    }
    return c;
}

TEST(BuildPalette, MergeDownMatchesReference)
{
    struct Case {
        unsigned seed;
        int colours;      // distinct random colours
        bool ties;        // equal counts and a coarse colour grid make many equal costs
    };
    const Case cases[] = {{1, 40, false}, {2, 90, false}, {3, 60, true}, {4, 120, true}, {5, 25, true}};
    for (const Case& c : cases) {
        std::mt19937 rng(c.seed);
        Samples s;
        for (int i = 0; i < c.colours; ++i) {
            const int step = c.ties ? 64 : 1;
            auto channel = [&] { return std::uint8_t(std::min(255, int(rng() % (256 / step)) * step)); };
            s.add(channel(), channel(), channel(), c.ties ? 20 : 16 + rng() % 300);
        }
        const auto all = build_palette(s.rgb, s.mask, 2.0f, std::nullopt);
        ASSERT_GT(all.size(), 10u);
        for (const std::size_t k : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(7), all.size() - 1, all.size(), all.size() + 5}) {
            const auto merged = build_palette(s.rgb, s.mask, 2.0f, k);
            EXPECT_EQ(merged, reference_merge(all, std::max<std::size_t>(k, 2)))
                << "seed " << c.seed << " k " << k;
        }
    }
}

TEST(PaletteColours, RoundsHalfAwayFromZero)
{
    ColourCluster c;
    c.sum = {2.5 * 4, 0.49 * 4, 300.0 * 4};
    c.count = 4;
    ColourCluster empty; // count 0 divides by 1
    empty.sum = {7, 8, 9};
    const auto entries = palette_colours(std::vector<ColourCluster>{c, empty});
    EXPECT_EQ(entries[0].rgb, (std::array<std::uint8_t, 3>{3, 0, 255}));
    EXPECT_EQ(entries[0].lab, srgb_to_lab(3, 0, 255));
    EXPECT_EQ(entries[1].rgb, (std::array<std::uint8_t, 3>{7, 8, 9}));
}

TEST(BuildPalette, HistogramBandsGiveTheSamePalette)
{
    // Over a million pixels, so the histogram is built in bands; a mask that
    // leaves pixels out, a colour count that merges down, and none.
    std::mt19937 rng(5);
    const std::size_t pixels = 1100003;
    std::vector<std::uint8_t> rgb(3 * pixels), mask(pixels);
    for (std::size_t p = 0; p < pixels; ++p) {
        const std::uint8_t base = std::uint8_t(rng() % 6 * 40);
        for (std::size_t c = 0; c < 3; ++c)
            rgb[3 * p + c] = std::uint8_t(base + rng() % 13 + 20 * c);
        mask[p] = rng() % 5 != 0;
    }
    for (const std::optional<std::uint64_t> colours : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{4}}) {
        const std::vector<ColourCluster> one = build_palette(rgb, mask, 6.0f, colours);
        ASSERT_GE(one.size(), 4u); // several colours, not a trivial palette
        for (const std::uint64_t threads : {2u, 3u, 8u, 15u})
            EXPECT_EQ(build_palette_threaded(rgb, mask, 6.0f, colours, threads), one) << threads << " threads";
    }

    // Twenty near reds of equal counts, first seen from the highest bin down:
    // which one a neighbour joins depends on the order of the tied bins alone.
    const std::size_t tied = 20 * 30000;
    std::vector<std::uint8_t> reds(3 * tied), all(tied, 1);
    for (std::size_t p = 0; p < tied; ++p) {
        reds[3 * p] = std::uint8_t(240 - 8 * (p % 20));
        reds[3 * p + 1] = reds[3 * p + 2] = 100;
    }
    const std::vector<ColourCluster> one = build_palette(reds, all, 6.0f, std::nullopt);
    ASSERT_GE(one.size(), 2u);
    EXPECT_EQ(build_palette_threaded(reds, all, 6.0f, std::nullopt, 4), one);
}

TEST(BuildPalette, SmallImagesGiveTheSamePaletteAsLargeOnes)
{
    // A small image's histogram is read from its sorted samples; the same
    // samples followed by enough masked-off pixels go through the full
    // histogram and must give the same clusters. Sizes on both sides of the
    // small-image limit, a mask, and colours that fall into many bins.
    struct Case {
        std::size_t pixels;
        unsigned colours; // distinct base colours
        bool masked;
    };
    for (const Case c : {Case{1, 1, false}, Case{40, 2, true}, Case{700, 9, false}, Case{16383, 40, true},
                         Case{16384, 200, false}, Case{16385, 7, true}}) {
        std::mt19937 rng(static_cast<unsigned>(c.pixels));
        std::vector<std::uint8_t> rgb(3 * c.pixels), mask(c.pixels, 1);
        for (std::size_t p = 0; p < c.pixels; ++p) {
            const unsigned base = rng() % c.colours;
            for (std::size_t k = 0; k < 3; ++k)
                rgb[3 * p + k] = std::uint8_t(base * 37 * (k + 1) + rng() % 11);
            if (c.masked)
                mask[p] = rng() % 4 != 0;
        }
        std::vector<std::uint8_t> padded_rgb = rgb, padded_mask = mask;
        padded_rgb.resize(3 * 70000, 255);
        padded_mask.resize(70000, 0);
        for (const std::uint64_t divisor : {1u, 3u})
            EXPECT_EQ(cluster_samples(rgb, mask, 6.0f, 1, divisor), cluster_samples(padded_rgb, padded_mask, 6.0f, 1, divisor))
                << c.pixels << " pixels, divisor " << divisor;
    }
}

TEST(BuildPalette, SmoothGradientsAreCutIntoFinerBands)
{
    // Painted flat, a band of a gradient steps at its edges by up to its
    // width, so a gradient's bands are cut at half the merge radius, a ramp
    // that fades into a larger fill too; a flat fill, even a noisy one
    // beside a large ground, and a few flat colours are left as they are.
    struct Case {
        const char* what;
        std::function<void(Samples&)> make;
        float rms;            // Lab, of the samples from their nearest colours, at most
        std::size_t clusters; // when not 0: the palette's size
        std::size_t ground = 0; // the first samples, left out of the error (a large fill's)
    };
    const Case cases[] = {
        {"a blue to orange ramp",
         [](Samples& s) {
             for (int t = 0; t <= 200; ++t)
                 s.add(std::uint8_t(30 + t), std::uint8_t(60 + t / 2), std::uint8_t(230 - t), 40);
         },
         3.8f, 0},
        {"a green to yellow ramp",
         [](Samples& s) {
             for (int t = 0; t <= 150; ++t)
                 s.add(std::uint8_t(40 + t), std::uint8_t(140 + t / 2), std::uint8_t(40 + t / 3), 40);
         },
         3.0f, 0},
        {"a noisy flat fill",
         [](Samples& s) {
             std::mt19937 rng(3);
             for (int i = 0; i < 4000; ++i)
                 s.add(std::uint8_t(120 + rng() % 7), std::uint8_t(90 + rng() % 7), std::uint8_t(60 + rng() % 7), 1);
         },
         3.0f, 1},
        // The ground outweighs a ramp that fades into it: the cluster they
        // share spreads little about its mean, and the ramp was one band.
        {"a white to grey ramp fading into a large white ground",
         [](Samples& s) {
             s.add(255, 255, 255, 160000);
             for (int t = 0; t <= 48; ++t)
                 s.add(std::uint8_t(255 - t), std::uint8_t(255 - t), std::uint8_t(255 - t), 1600);
         },
         2.5f, 0, 160000},
        {"a cream to tan ramp fading into a large cream ground",
         [](Samples& s) {
             s.add(250, 240, 220, 160000);
             for (int t = 0; t <= 56; ++t)
                 s.add(std::uint8_t(250 - t), std::uint8_t(240 - t), std::uint8_t(220 - t), 1600);
         },
         1.55f, 0, 160000},
        {"a noisy grey fill beside a large white ground",
         [](Samples& s) {
             std::mt19937 rng(5);
             s.add(255, 255, 255, 30000);
             for (int i = 0; i < 4000; ++i) {
                 const auto v = std::uint8_t(176 + rng() % 9);
                 s.add(v, std::uint8_t(v + rng() % 5), std::uint8_t(v - rng() % 5), 1);
             }
         },
         3.0f, 2},
        {"three flat colours",
         [](Samples& s) {
             s.add(200, 30, 30, 900);
             s.add(30, 30, 200, 900);
             s.add(250, 250, 250, 900);
         },
         0.5f, 3},
    };
    for (const Case& c : cases) {
        Samples s;
        c.make(s);
        const std::vector<ColourCluster> clusters = cluster_samples(s.rgb, s.mask, 8.0f, 1, 1, {}, true);
        if (c.clusters) {
            EXPECT_EQ(clusters.size(), c.clusters) << c.what;
        }
        const auto rms = [&](const std::vector<ColourCluster>& palette) {
            double error = 0.0;
            for (std::size_t p = c.ground; p < s.mask.size(); ++p) {
                const Lab lab = srgb_to_lab(float(s.rgb[3 * p]), float(s.rgb[3 * p + 1]), float(s.rgb[3 * p + 2]));
                float nearest = std::numeric_limits<float>::max();
                for (const ColourCluster& k : palette)
                    nearest = std::min(nearest, lab_distance(lab, k.lab));
                error += nearest;
            }
            return std::sqrt(error / double(s.mask.size() - c.ground));
        };
        EXPECT_LE(rms(clusters), c.rms) << c.what << ": " << rms(clusters) << " with " << clusters.size() << " colours";
    }
}

} // namespace
} // namespace tracer
