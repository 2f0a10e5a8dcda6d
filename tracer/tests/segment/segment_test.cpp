// Colour segmentation on small images made in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../../src/segment/nearest.h"
#include "../../src/segment/polling.h"
#include "../../src/segment/regions.h"
#include "segment_fixtures.h"
#include "../support/ink_blend.h"
#include "../support/photo_like.h"
#include "../support/scanned_page.h"
#include "../support/test_paths.h"
#include "tracer/segment.h"

namespace tracer {
namespace {

using testing_images::Image;

RegionMap segment(const RgbRaster& image, std::optional<std::uint64_t> colours = std::nullopt,
                  std::optional<std::uint32_t> noise = std::nullopt, std::uint64_t threads = 1)
{
    CancelFlag cancel{false};
    auto result = segment_image(image, 8.0f, colours, noise, threads, cancel);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
    EXPECT_TRUE(result && result->has_value());
    return result && *result ? **result : RegionMap{};
}

// A picture from rows of cover: a digit d is a pixel d tenths of the way
// from white to `ink`; 'g' is a pixel of `other`.
std::vector<std::uint8_t> cover_rgb(const std::vector<const char*>& rows, const std::array<double, 3>& ink,
                                    const std::array<double, 3>& other = {})
{
    std::vector<std::uint8_t> rgb;
    for (const char* row : rows)
        for (const char* p = row; *p; ++p)
            for (std::size_t k = 0; k < 3; ++k)
                rgb.push_back(*p == 'g' ? std::uint8_t(other[k])
                                        : std::uint8_t(std::lround(255 + (*p - '0') / 10.0 * (ink[k] - 255))));
    return rgb;
}

// Invariants every RegionMap keeps, whatever the image.
void expect_consistent(const RegionMap& m)
{
    ASSERT_EQ(m.labels.size(), m.width * m.height);
    ASSERT_EQ(m.region_sizes.size(), m.region_colour_index.size());
    std::vector<std::uint64_t> sizes(m.region_sizes.size());
    std::uint32_t next_new = 0;
    for (const std::uint32_t label : m.labels) {
        ASSERT_LT(label, m.region_sizes.size());
        ASSERT_LE(label, next_new) << "ids follow raster order of first pixels";
        if (label == next_new)
            ++next_new;
        ++sizes[label];
    }
    std::vector<std::uint64_t> per_colour(m.palette.size());
    for (std::size_t r = 0; r < sizes.size(); ++r) {
        EXPECT_EQ(sizes[r], m.region_sizes[r]);
        ASSERT_LT(m.region_colour_index[r], m.palette.size());
        per_colour[m.region_colour_index[r]] += sizes[r];
    }
    for (std::size_t c = 0; c < m.palette.size(); ++c)
        EXPECT_EQ(m.palette[c].pixel_count, per_colour[c]);
    // Regions are maximal: 4-neighbours of different regions differ in colour.
    for (std::uint64_t y = 0; y < m.height; ++y) {
        for (std::uint64_t x = 0; x < m.width; ++x) {
            const std::uint32_t a = m.labels[y * m.width + x];
            if (x + 1 < m.width) {
                const std::uint32_t b = m.labels[y * m.width + x + 1];
                if (a != b) {
                    ASSERT_NE(m.region_colour_index[a], m.region_colour_index[b]);
                }
            }
            if (y + 1 < m.height) {
                const std::uint32_t b = m.labels[(y + 1) * m.width + x];
                if (a != b) {
                    ASSERT_NE(m.region_colour_index[a], m.region_colour_index[b]);
                }
            }
        }
    }
}

TEST(SegmentImage, UniformImage)
{
    const RegionMap m = segment(Image(40, 30, {30, 120, 200}).raster());
    expect_consistent(m);
    ASSERT_EQ(m.palette.size(), 1u);
    EXPECT_EQ(m.palette[0].rgb, (std::array<std::uint8_t, 3>{30, 120, 200}));
    EXPECT_EQ(m.palette[0].pixel_count, 1200u);
    EXPECT_EQ(m.region_sizes, std::vector<std::uint32_t>{1200});
    EXPECT_EQ(m.edge_width, 2.0);
    EXPECT_EQ(m.min_region_size, 4u);
}

TEST(SegmentImage, EmptyImage)
{
    for (const auto& [w, h] : {std::pair{0u, 0u}, std::pair{0u, 7u}, std::pair{9u, 0u}}) {
        const RegionMap m = segment(Image(w, h, {0, 0, 0}).raster());
        EXPECT_TRUE(m.palette.empty());
        EXPECT_TRUE(m.region_sizes.empty());
        EXPECT_TRUE(m.labels.empty());
        EXPECT_EQ(m.edge_width, 2.0);
        EXPECT_EQ(m.min_region_size, 4u);
        EXPECT_EQ(m.width, w);
        EXPECT_EQ(m.height, h);
    }
    EXPECT_EQ(segment(Image(0, 0, {0, 0, 0}).raster(), std::nullopt, 9).min_region_size, 9u);
}

TEST(SegmentImage, TwoColoursKeepTheirShapes)
{
    // A red disc on white: two colours, two regions, the disc keeps its pixels.
    Image img(64, 48, {255, 255, 255});
    img.disc(30, 22, 12, {220, 20, 30});
    const RegionMap m = segment(img.raster());
    expect_consistent(m);
    ASSERT_EQ(m.palette.size(), 2u);
    ASSERT_EQ(m.region_sizes.size(), 2u);
    EXPECT_EQ(m.palette[m.region_colour_index[0]].rgb, (std::array<std::uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(m.palette[m.region_colour_index[1]].rgb, (std::array<std::uint8_t, 3>{220, 20, 30}));
    // Only the disc's single-pixel tips may go to the background.
    EXPECT_LE(m.region_sizes[1], img.count({220, 20, 30}));
    EXPECT_GE(m.region_sizes[1] + 4, img.count({220, 20, 30}));
    EXPECT_EQ(m.labels[22 * 64 + 30], 1u);
    // The hard edge is two strong-edge pixels wide.
    EXPECT_EQ(m.edge_width, 2.0);
}

TEST(SegmentImage, ImageWithoutFlatPixels)
{
    // Black and white stripes two pixels wide: every pixel has a step two
    // pixels away, so the palette comes from all pixels.
    Image img(32, 20, {0, 0, 0});
    for (std::uint32_t y = 0; y < 20; ++y)
        for (std::uint32_t x = 0; x < 32; ++x)
            if ((x / 2) % 2)
                img.set(x, y, {255, 255, 255});
    const RegionMap m = segment(img.raster(), std::nullopt, 1);
    expect_consistent(m);
    EXPECT_FALSE(m.palette.empty());
    EXPECT_GE(m.region_sizes.size(), 2u);
}

TEST(SegmentImage, ThinImages)
{
    // One pixel wide or high: no interior pixel for the majority filter, and
    // the lines still divide into their runs.
    for (const bool vertical : {false, true}) {
        const std::uint32_t w = vertical ? 1 : 60, h = vertical ? 60 : 1;
        Image img(w, h, {0, 0, 0});
        auto paint = [&](std::uint32_t from, std::uint32_t to) {
            for (std::uint32_t i = from; i < to; ++i)
                img.set(vertical ? 0 : i, vertical ? i : 0, {255, 255, 255});
        };
        paint(10, 16);
        paint(30, 60);
        const RegionMap m = segment(img.raster(), std::nullopt, 1);
        expect_consistent(m);
        EXPECT_EQ(m.region_sizes.size(), 4u) << (vertical ? "column" : "row");
        EXPECT_EQ(m.palette.size(), 2u);
    }
}

TEST(SegmentImage, NoiseOptionControlsMerging)
{
    // Two blue squares and a blue band on grey. Their region sizes after
    // assignment are measured with noise 1 (no merging), then the noise option
    // is set around them.
    Image img(60, 40, {128, 128, 128});
    img.rect(5, 5, 5, 5, {20, 20, 200});
    img.rect(25, 4, 7, 7, {20, 20, 200});
    img.rect(0, 25, 60, 15, {20, 20, 200});
    const RegionMap all = segment(img.raster(), std::nullopt, 1);
    expect_consistent(all);
    ASSERT_EQ(all.region_sizes.size(), 4u);
    const std::uint32_t small = std::min(all.region_sizes[1], all.region_sizes[2]);
    const std::uint32_t larger = std::max(all.region_sizes[1], all.region_sizes[2]);
    ASSERT_LT(small, larger);
    struct Case {
        std::uint32_t noise;
        std::size_t regions;
    };
    for (const Case c : {Case{small, 4}, Case{small + 1, 3}, Case{larger, 3}, Case{larger + 1, 2}}) {
        const RegionMap m = segment(img.raster(), std::nullopt, c.noise);
        expect_consistent(m);
        EXPECT_EQ(m.region_sizes.size(), c.regions) << "noise " << c.noise;
        EXPECT_EQ(m.min_region_size, c.noise);
    }
}

// Index maps written as rows of digits.
std::vector<std::uint16_t> index_map(std::initializer_list<const char*> rows)
{
    std::vector<std::uint16_t> map;
    for (const char* row : rows)
        for (const char* p = row; *p; ++p)
            map.push_back(std::uint16_t(*p - '0'));
    return map;
}

// The colour a share `t` of the way from `a` to `b`.
std::array<double, 3> blend(const std::array<double, 3>& a, const std::array<double, 3>& b, double t)
{
    return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
}

TEST(MergeSmallRegions, NeighbourVotes)
{
    struct Case {
        const char* what;
        std::vector<std::uint16_t> before;
        std::uint32_t width, min_size;
        std::vector<std::uint16_t> after;
        bool any_small;
    };
    const Case cases[] = {
        {"most common neighbour wins", index_map({"1112", "1312", "1112"}), 4, 2,
         index_map({"1112", "1112", "1112"}), true},
        {"equal counts: the last to appear wins", index_map({"22133", "22133"}), 5, 3,
         index_map({"22333", "22333"}), true},
        // Both single pixels are small: the 1 goes first and becomes 3; the 3
        // has grown to the smallest size kept by it and stays.
        {"merged colours are current", index_map({"1322"}), 4, 2, index_map({"3322"}), true},
        // The lone 2 goes first and becomes 0; the 3 then sees only 0s.
        {"earlier merges are seen", index_map({"00000", "02300", "00000"}), 5, 2,
         index_map({"00000", "00000", "00000"}), true},
        {"a region filling the image stays", index_map({"55", "55"}), 2, 9, index_map({"55", "55"}), true},
        {"nothing small", index_map({"0011", "0011"}), 4, 4, index_map({"0011", "0011"}), false},
        // All three are small; the 3 goes first (2 wins the tie), then the 1s
        // follow it. In id order the 3s would have spread instead.
        {"smallest first", index_map({"11322"}), 5, 3, index_map({"22222"}), true},
    };
    for (const Case& c : cases) {
        std::vector<std::uint16_t> map = c.before;
        const auto height = std::uint32_t(map.size() / c.width);
        EXPECT_EQ(merge_small_regions(map, c.width, c.min_size, label_regions(map, c.width, height)), c.any_small)
            << c.what;
        EXPECT_EQ(map, c.after) << c.what;
    }
}

TEST(MergeSmallRegions, ThinColoursAndCompactShapes)
{
    // Colours 1 and 2 are thin (line colours), 0 and 3 are not.
    const std::vector<std::uint8_t> thin{0, 1, 1, 0};
    struct Case {
        const char* what;
        std::vector<std::uint16_t> before;
        std::uint32_t width;
        double compact;
        std::vector<std::uint16_t> after;
        bool any_small;
    };
    const Case cases[] = {
        {"a thin colour is judged by the smaller size", index_map({"0000000", "0111100", "0000000"}), 7, 0.0,
         index_map({"0000000", "0111100", "0000000"}), false},
        {"a thin piece goes on along the line, not into the ground", index_map({"0000000", "0112220", "0000000"}),
         7, 0.0, index_map({"0000000", "0222220", "0000000"}), true},
        {"pieces of two shades that join up are no longer small", index_map({"0000000000", "0112211220", "0000000000"}),
         10, 0.0, index_map({"0000000000", "0222222220", "0000000000"}), true},
        {"a compact block stays, a sliver of the same size goes",
         index_map({"000000000000", "033300000000", "033303333300", "033300000000", "000000000000"}), 12, 1.2,
         index_map({"000000000000", "033300000000", "033300000000", "033300000000", "000000000000"}), true},
    };
    for (const Case& c : cases) {
        std::vector<std::uint16_t> map = c.before;
        const auto height = std::uint32_t(map.size() / c.width);
        EXPECT_EQ(merge_small_regions(map, c.width, 10, label_regions(map, c.width, height), 1, thin, 3, c.compact),
                  c.any_small)
            << c.what;
        EXPECT_EQ(map, c.after) << c.what;
    }
}

TEST(MergeSmallRegions, StrokesAndCommasOfSmallTextStayInTheirInk)
{
    // 0 white, 1 the ink, 2 a shade of it 0.6 of the way from white. In
    // `cover`, a digit d is a pixel d tenths of the way from white to the ink.
    // A stroke of a red 12 px "i" that falls between two pixel columns
    // covers them two-thirds and a half: the darker column, with the lighter
    // pixels at its top, has no pixel as dark as a stroke's core and none
    // shaped like a dot, and went into the ground; so did a stem whose light
    // column is as wide as its dark one. A comma's tail is a pixel
    // taller than a dot and came apart into specks of its two shades. Beside
    // them, a letter of the ink.
    using Rgb = std::array<double, 3>;
    const Rgb white{255, 255, 255};
    struct Case {
        const char* what;
        Rgb ink;
        std::vector<std::uint16_t> map;
        std::vector<const char*> cover;
        std::vector<std::uint16_t> after; // none: the map stays as it is
    };
    const Case cases[] = {
        {"a stroke between two pixel columns", {176, 58, 46},
         index_map({"000000000000", "000000001110", "001100001110", "001000001110", "001000001110", "001000001110",
                    "001000001110", "001000001110", "001000001110", "000000000000"}),
         {"000000000000", "000000009990", "006400009990", "006500009990", "006500009990", "006500009990",
          "006500009990", "006500009990", "006500009990", "000000000000"},
         {}},
        {"a stem of a dark and a light column", {58, 58, 58},
         index_map({"000000000000", "000000001110", "001100001110", "001100001110", "001100001110", "001100001110",
                    "001100001110", "001100001110", "001100001110", "000000000000"}),
         {"000000000000", "000000009990", "004900009990", "004900009990", "004900009990", "004900009990",
          "004900009990", "004900009990", "004900009990", "000000000000"},
         {}},
        {"a comma's tail in two shades", {64, 64, 64},
         index_map({"000000000000", "000000001110", "000210001110", "000120001110", "000100001110", "002200001110",
                    "000000001110", "000000001110", "000000001110", "000000000000"}),
         {"000000000000", "000000009990", "000690009990", "000950009990", "000800009990", "005500009990",
          "000000009990", "000000009990", "000000009990", "000000000000"},
         index_map({"000000000000", "000000001110", "000110001110", "000110001110", "000100001110", "001100001110",
                    "000000001110", "000000001110", "000000001110", "000000000000"})},
    };
    for (const Case& c : cases) {
        const std::uint32_t width = 12, height = std::uint32_t(c.cover.size());
        const std::vector<Rgb> palette{white, c.ink,
                                       {255 + 0.6 * (c.ink[0] - 255), 255 + 0.6 * (c.ink[1] - 255),
                                        255 + 0.6 * (c.ink[2] - 255)}};
        const std::vector<std::uint8_t> rgb = cover_rgb(c.cover, c.ink);
        std::vector<std::uint32_t> dots;
        const SmallMarks marks{rgb, palette, std::nullopt, &dots};
        std::vector<std::uint16_t> map = c.map;
        merge_small_regions(map, width, 17, label_regions(map, width, height), 1, {}, 17, 0.0, {}, nullptr, &marks);
        EXPECT_EQ(map, c.after.empty() ? c.map : c.after) << c.what;
    }
}

TEST(MergeSmallRegions, TheStopOfAHairlineFaceStaysByItsLetter)
{
    // The stop of a hairline face's "1." at 16 px, as rendered (cover of the
    // ink over white per pixel, in hundredths): the letter's strokes cover a
    // pixel a fifth of the way to the ink, while the stop, a dot wider than
    // they are, is a pixel two thirds of the way. The palette is the ground,
    // the shade the stop took (no pixel of such text is most of the way to
    // the ink) and the shade of the strokes. Judged as a light face's, the 1
    // was no letter (its stem too pale), and the strokes' shade no shade of
    // the stop's ink: the stop went as a speck ("1." read "1"). The same stop
    // alone, or three rows under the 1's foot, is a speck still.
    using Rgb = std::array<double, 3>;
    using Cover = std::vector<std::vector<int>>;
    const Rgb white{255, 255, 255};
    struct Case {
        const char* what;
        Rgb ink;
        Cover cover;
        std::array<std::uint32_t, 2> stop;
        bool stays;
    };
    const Rgb green{56, 142, 60};
    const Cover green_one{
        {0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 0, 0},  {1, 24, 21, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {24, 1, 19, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 19, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 19, 0, 0, 0, 0, 0, 0, 0, 0, 0},  {0, 0, 19, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 19, 0, 0, 0, 0, 0, 0, 0, 0, 0},  {0, 0, 19, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 19, 0, 0, 0, 0, 0, 0, 0, 0, 0},  {0, 0, 19, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 19, 0, 0, 0, 0, 0, 5, 0, 0, 0},  {13, 13, 25, 13, 13, 4, 0, 0, 67, 4, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    // The same stop three rows lower, and alone.
    Cover green_low = green_one, green_alone(8, std::vector<int>(12, 0));
    green_low[10][8] = green_low[11][8] = green_low[11][9] = 0;
    green_low[13][8] = green_alone[3][8] = 5;
    green_low[14][8] = green_alone[4][8] = 67;
    green_low[14][9] = green_alone[4][9] = 4;
    for (const Case& c : {Case{"a green 1. of a hairline face", green, green_one, {8, 11}, true},
                          Case{"a green stop three rows under the 1's foot", green, green_low, {8, 14}, false},
                          Case{"a green stop alone", green, green_alone, {8, 4}, false}}) {
        // Framed by clean ground: the stop's rules look a few pixels out.
        constexpr std::uint32_t kPad = 12;
        const std::uint32_t width = std::uint32_t(c.cover.front().size()) + 2 * kPad;
        const std::uint32_t height = std::uint32_t(c.cover.size()) + 2 * kPad;
        const auto shade = [&](double t) {
            return Rgb{255 + t * (c.ink[0] - 255), 255 + t * (c.ink[1] - 255), 255 + t * (c.ink[2] - 255)};
        };
        const std::vector<Rgb> palette{white, shade(0.6), shade(0.2)};
        std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3, 255);
        std::vector<std::uint16_t> map(std::size_t(width) * height, 0);
        for (std::uint32_t y = 0; y < c.cover.size(); ++y)
            for (std::uint32_t x = 0; x < c.cover[y].size(); ++x) {
                const std::size_t q = std::size_t(y + kPad) * width + x + kPad;
                const Rgb pixel = shade(c.cover[y][x] / 100.0);
                for (std::size_t k = 0; k < 3; ++k)
                    rgb[3 * q + k] = std::uint8_t(std::lround(pixel[k]));
                map[q] = c.cover[y][x] >= 40 ? 1 : c.cover[y][x] >= 10 ? 2 : 0;
            }
        std::vector<std::uint32_t> dots;
        const SmallMarks marks{rgb, palette, std::nullopt, &dots};
        merge_small_regions(map, width, 17, label_regions(map, width, height), 1, {}, 17, 0.0, {}, nullptr, &marks);
        const std::size_t stop = std::size_t(c.stop[1] + kPad) * width + c.stop[0] + kPad;
        EXPECT_EQ(map[stop] != 0, c.stays) << c.what;
    }
}

TEST(MergeSmallRegions, TheCounterOfALetterTouchingItsNeighboursStays)
{
    // "egg" at 12 px, as rendered in a wine ink on a warm white (cover of
    // the ink per pixel, in hundredths), with the colours the pixels took
    // (0 the ground, 1 the ink, 2 and 3 its shades). The letters touch
    // through their rims, so the pixels joined round the lower bowl of the
    // second g (three clean pixels, row 9) hold all three letters. Judged
    // as one letter of at most two dozen times the counter, they were too
    // many, and the bowl was filled with the ink.
    using Rgb = std::array<double, 3>;
    const Rgb ground{241, 241, 238}, ink{126, 38, 61};
    const std::vector<std::vector<int>> cover{
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 14, 41, 40, 10, 0, 0, 1, 32, 48, 31, 13, 9, 0, 5, 40, 47, 22, 13, 4, 0, 0, 0},
        {0, 0, 0, 31, 89, 47, 49, 88, 15, 0, 60, 72, 38, 77, 89, 35, 3, 84, 55, 41, 91, 78, 19, 0, 0, 0},
        {0, 0, 1, 89, 31, 0, 0, 46, 60, 0, 93, 17, 0, 25, 81, 0, 20, 89, 0, 0, 54, 54, 0, 0, 0, 0},
        {0, 0, 10, 100, 75, 73, 73, 80, 68, 0, 76, 46, 4, 54, 63, 0, 8, 93, 22, 7, 77, 35, 0, 0, 0, 0},
        {0, 0, 5, 99, 12, 0, 0, 0, 0, 0, 24, 85, 76, 56, 6, 0, 0, 51, 78, 74, 42, 0, 0, 0, 0, 0},
        {0, 0, 0, 80, 46, 0, 0, 3, 6, 0, 71, 53, 15, 9, 0, 0, 1, 97, 31, 14, 5, 0, 0, 0, 0, 0},
        {0, 0, 0, 20, 90, 69, 61, 88, 39, 0, 50, 84, 82, 93, 88, 17, 1, 77, 79, 84, 96, 74, 3, 0, 0, 0},
        {0, 0, 0, 0, 5, 27, 33, 11, 0, 17, 88, 2, 0, 1, 71, 46, 43, 63, 0, 0, 4, 94, 19, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 11, 93, 39, 21, 37, 88, 17, 34, 84, 30, 22, 49, 82, 3, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 18, 55, 65, 54, 14, 0, 0, 31, 61, 64, 46, 5, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    std::vector<std::uint16_t> map = index_map(
        {"00000000000000000000000000", "00000000000000000000000000", "00000220000333330022300000",
         "00031221001131133122110000", "00013022201333103102220000", "00011111101102200130130000",
         "00010000003112000111100000", "00011000001100000110000000", "00031121001111130111110000",
         "00000330031000122200013000", "00000000001333133133210000", "00000000003313333311200000",
         "00000000000000000000000000", "00000000000000000000000000"});
    const std::uint32_t width = 26, height = std::uint32_t(cover.size());
    std::vector<std::uint8_t> rgb;
    for (const auto& row : cover)
        for (const int c : row)
            for (std::size_t k = 0; k < 3; ++k)
                rgb.push_back(std::uint8_t(std::lround(ground[k] + c / 100.0 * (ink[k] - ground[k]))));
    const std::vector<Rgb> palette{ground, {131, 47, 69}, {213, 160, 180}, {220, 189, 199}};
    std::vector<std::uint32_t> dots;
    const SmallMarks marks{rgb, palette, std::nullopt, &dots};
    merge_small_regions(map, width, 10, label_regions(map, width, height), 1, {}, 10, 0.0, {}, nullptr, &marks);
    for (const std::uint32_t x : {11u, 12u, 13u})
        EXPECT_EQ(map[9 * width + x], 0) << "the lower bowl of the second g, at " << x;
}

TEST(MergeSmallRegions, TheCounterOfALetterInALightShadeOfItsInkStays)
{
    // An "e" at 12 px in a dark purple on a pale tint (cover of the ink per
    // pixel, in hundredths) beside the stem of a "q", with the colours the
    // pixels took after a first round of merges (0 the ground, 1 the ink, 2
    // and 3 its shades): the bowl's ring is all of the lightest shade, 3.
    // The counter's lower row is half-way to that shade, a quarter of the
    // way to the ink: judged by the shade, it was ink, and the counter was
    // filled.
    using Rgb = std::array<double, 3>;
    const Rgb ground{234, 246, 242}, ink{54, 29, 93};
    const std::vector<std::vector<int>> cover{
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},      {6, 26, 0, 0, 0, 7, 34, 41, 16, 0, 0, 0, 0, 0},
        {93, 78, 0, 0, 19, 88, 66, 62, 94, 37, 0, 0, 0, 0}, {55, 78, 0, 0, 79, 42, 0, 0, 28, 93, 1, 0, 0, 0},
        {42, 78, 0, 7, 100, 35, 27, 27, 28, 99, 12, 0, 0, 0}, {42, 78, 0, 16, 100, 65, 60, 60, 60, 60, 7, 0, 0, 0},
        {42, 78, 0, 3, 98, 33, 0, 0, 0, 0, 0, 0, 0, 0},      {77, 78, 0, 0, 55, 88, 23, 1, 3, 18, 0, 0, 0, 0},
        {68, 78, 0, 0, 3, 55, 88, 96, 94, 56, 0, 0, 0, 0},   {42, 78, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    std::vector<std::uint16_t> map = index_map({"00000000000000", "00000033000000", "32000333330000", "32001300030000",
                                                "32001300030000", "32001333330000", "32001300000000", "22003300000000",
                                                "22000311110000", "22000000000000", "00000000000000"});
    const std::uint32_t width = 14, height = std::uint32_t(cover.size());
    std::vector<std::uint8_t> rgb;
    for (const auto& row : cover)
        for (const int c : row)
            for (std::size_t k = 0; k < 3; ++k)
                rgb.push_back(std::uint8_t(std::lround(ground[k] + c / 100.0 * (ink[k] - ground[k]))));
    const std::vector<Rgb> palette{ground, {61, 37, 99}, {92, 75, 124}, {136, 128, 161}};
    std::vector<std::uint32_t> dots;
    const SmallMarks marks{rgb, palette, std::nullopt, &dots};
    merge_small_regions(map, width, 10, label_regions(map, width, height), 1, {}, 10, 0.0, {}, nullptr, &marks);
    for (const std::uint32_t q : {3 * width + 6, 3 * width + 7, 4 * width + 6, 4 * width + 7, 4 * width + 8})
        EXPECT_EQ(map[q], 0) << "the counter of the e, at " << q % width << ", " << q / width;
}

TEST(MergeSmallRegions, AnInkPieceOfAStrokeOnABlockOfItsHueJoinsItsBlendButAPhotosSpeckDoesNot)
{
    // A thin navy stroke on a sky block, JPEG'd: its pixels came out as a
    // run of the shade half-way between (2), with pieces of a pixel or two
    // in the navy itself (1) along it, each sharing most of its sides with
    // the block (0). Merged by those sides, every piece went to the block and
    // the stroke lost its darkest pixels to the block's colour: a piece goes
    // to its stroke's blend, and the block and the blend stay as they were.
    // JPEG'd in a large palette, the block is many small regions of its own
    // shades (0 and 4), and the pieces still go to the blend. A noisy photo
    // has the same pieces between shades amid grain (0 broken up by 3, no
    // block anywhere); kept apart there, its specks multiplied the shapes it
    // was estimated at, and a photo the window traced before was refused:
    // amid grain the pieces merge by their sides as before.
    using Rgb = std::array<double, 3>;
    const std::vector<Rgb> palette{{123, 177, 243}, {37, 65, 125}, {80, 121, 184}, {190, 150, 90}, {131, 181, 239}};
    const std::vector<std::string_view> stroke{"00022222222222222000", "00010001100100010000"};
    const std::vector<std::string_view> grain{
        "00000030003033300003", "33000033333030030000", "03300030000000330000", "30300003030330000033",
        "00033000000333000300", "03000000030003303003", "", "", "00333300030000003030", "03303330000030000330",
        "00033030300000003300", "03000333000000003333", "03333333000030300033", "00330000033300003303"};
    enum class Around { block, jpegd_block, grain };
    for (const Around around : {Around::block, Around::jpegd_block, Around::grain}) {
        SCOPED_TRACE(around == Around::block ? "on a block" : around == Around::grain ? "amid grain" : "JPEG'd block");
        std::vector<std::uint16_t> start;
        for (std::size_t y = 0; y < grain.size(); ++y) {
            const std::string_view row = y == 6   ? stroke[0]
                                         : y == 7 ? stroke[1]
                                         : around == Around::block ? std::string_view("00000000000000000000")
                                                                   : grain[y];
            for (const char c : row)
                start.push_back(c == '3' && around == Around::jpegd_block ? 4 : std::uint16_t(c - '0'));
        }
        std::vector<std::uint16_t> map = start;
        const std::uint32_t width = 20, height = std::uint32_t(map.size() / width);
        std::vector<std::uint8_t> rgb;
        for (const std::uint16_t c : map)
            for (std::size_t k = 0; k < 3; ++k)
                rgb.push_back(std::uint8_t(palette[c][k]));
        std::vector<std::uint32_t> dots;
        const SmallMarks marks{rgb, palette, std::nullopt, &dots};
        merge_small_regions(map, width, 10, label_regions(map, width, height), 1, {}, 10, 0.0, {}, nullptr, &marks);
        for (std::size_t q = 0; q < map.size(); ++q) {
            const std::uint32_t x = std::uint32_t(q % width), y = std::uint32_t(q / width);
            if (start[q] == 1 && around == Around::grain) {
                EXPECT_NE(map[q], 2) << "a speck amid grain, at " << x << ", " << y;
            } else if (start[q] == 1) {
                EXPECT_TRUE(map[q] == 1 || map[q] == 2) << "a piece of the stroke, at " << x << ", " << y;
            } else if (around == Around::block) {
                EXPECT_EQ(map[q], start[q]) << "at " << x << ", " << y;
            }
        }
    }
}

TEST(MergeSmallRegions, AnInkPieceBetweenTwoStrokesJoinsItsBlendWhereItsStrokeRunsOn)
{
    // The same navy stroke on a sky block (0), its run in the half-way shade
    // (2) and its pieces in the navy (1), but with another stroke's lighter
    // shade (3) two rows under it, as inside a letter or between two lines:
    // around a piece the box shows the other stroke more than the block,
    // and the pieces went to the block. The picture shows the run over the
    // pieces nearer the navy than the sky: a thin stroke running on, so the
    // pieces join its blend. Where the picture shows no stroke running on
    // (the run as pale as the other stroke) or a blob of dark grain around
    // them, they merge by their sides as before. In `cover`, a digit d is a
    // pixel d tenths of the way from the sky to the navy.
    using Rgb = std::array<double, 3>;
    const std::vector<Rgb> palette{{123, 177, 243}, {37, 65, 125}, {80, 121, 184}, {97, 143, 208}};
    const std::vector<std::string_view> index{
        "00000000000000000000", "00000000000000000000", "00033333333333333000", "00033333333333333000",
        "00022222222222222000", "00000100010001000000", "00033333333333333000", "00033333333333333000",
        "00000000000000000000", "00000000000000000000"};
    struct Case {
        const char* what;
        std::string_view run_cover, rows_around;
        bool joins;
    };
    const Case cases[]{
        {"a stroke running on", "00077777777777777000", "00033333333333333000", true},
        {"no stroke running on", "00033333333333333000", "00033333333333333000", false},
        {"amid dark grain", "00077777777777777000", "00073737373737373000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint16_t> map;
        std::vector<std::uint8_t> rgb;
        for (std::size_t y = 0; y < index.size(); ++y) {
            const std::string_view cover = y == 4 ? c.run_cover
                                           : y == 5 ? std::string_view("00000900090009000000")
                                           : index[y][3] == '3' ? c.rows_around
                                                                : std::string_view("00000000000000000000");
            for (std::size_t x = 0; x < index[y].size(); ++x) {
                map.push_back(std::uint16_t(index[y][x] - '0'));
                for (std::size_t k = 0; k < 3; ++k)
                    rgb.push_back(std::uint8_t(
                        std::lround(palette[0][k] + (cover[x] - '0') / 10.0 * (palette[1][k] - palette[0][k]))));
            }
        }
        const std::vector<std::uint16_t> start = map;
        const std::uint32_t width = 20, height = std::uint32_t(map.size() / width);
        std::vector<std::uint32_t> dots;
        const SmallMarks marks{rgb, palette, std::nullopt, &dots};
        merge_small_regions(map, width, 10, label_regions(map, width, height), 1, {}, 10, 0.0, {}, nullptr, &marks);
        for (std::size_t q = 0; q < map.size(); ++q)
            if (start[q] == 1) {
                const std::uint32_t x = std::uint32_t(q % width), y = std::uint32_t(q / width);
                if (c.joins)
                    EXPECT_NE(map[q], 0) << "a piece of the stroke, at " << x << ", " << y;
                else
                    EXPECT_EQ(map[q], 0) << "a piece with no stroke running on, at " << x << ", " << y;
            }
    }
}

// A colour map from rows of digits, each a palette index, and the pixels it
// shows: `shown` gives each index's colour.
template <class Shown>
std::pair<std::vector<std::uint16_t>, std::vector<std::uint8_t>> map_of_rows(std::span<const std::string_view> rows,
                                                                             Shown shown)
{
    std::vector<std::uint16_t> map;
    std::vector<std::uint8_t> rgb;
    for (const std::string_view row : rows)
        for (const char ch : row) {
            const auto colour = std::uint16_t(ch - '0');
            map.push_back(colour);
            for (const double v : shown(colour))
                rgb.push_back(std::uint8_t(v));
        }
    return {map, rgb};
}

TEST(MergeSmallRegions, AJpegdDotsCoreTakesTheRestOfItsDotNotThePaleRegionAboutIt)
{
    // Small text on cream (0), JPEG'd: a core (1) a pixel of the ink, above
    // it a piece (3) that came out in another dark colour of the palette
    // though its pixels show a mid shade, and about them a pale rim (2) that
    // joined the letters' halo into one region far larger than a dot. The
    // core shares most of its sides with the rim, and by them it went into
    // that pale region. Where core and piece are a whole dot, the dot
    // vanished with it: the core takes the rest of its dot. Where the dark
    // run goes on below (4, a stem the JPEG split into pieces, below its
    // dot) the core is the top of that stroke, no dot: drawn in the piece's
    // colour it put a darker shade in the box about the i's dot, and the
    // dot no longer told its word's ink.
    using Rgb = std::array<double, 3>;
    const std::vector<Rgb> palette{{251, 245, 229}, {67, 63, 55}, {216, 225, 248}, {40, 55, 115}, {35, 50, 125}};
    const Rgb core_shows{47, 55, 78}, piece_shows{128, 136, 162};
    struct Case {
        const char* what;
        std::vector<std::string_view> rows;
        std::uint16_t core_takes;
    };
    const Case cases[] = {
        {"a dot", {"000000000000", "022222200000", "022223300000", "022222100000", "022222200000", "000000000000"}, 3},
        {"a stem's top",
         {"000000000000", "022222200000", "022222100000", "022222300000", "022222300000", "022222400000",
          "022222400000", "022222400000", "022222400000", "022222400000", "022222200000", "000000000000"},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto [map, rgb] = map_of_rows(c.rows, [&](std::uint16_t colour) {
            return colour == 1 ? core_shows : colour >= 3 ? piece_shows : palette[colour];
        });
        const std::vector<std::uint16_t> start = map;
        const std::uint32_t width = 12, height = std::uint32_t(map.size() / width);
        std::vector<std::uint32_t> dots;
        const SmallMarks marks{rgb, palette, std::nullopt, &dots};
        merge_small_regions(map, width, 4, label_regions(map, width, height), 1, {}, 4, 0.0, {}, nullptr, &marks);
        for (std::size_t q = 0; q < map.size(); ++q) {
            const std::uint32_t x = std::uint32_t(q % width), y = std::uint32_t(q / width);
            if (start[q] == 1) {
                EXPECT_EQ(map[q], c.core_takes) << "the core, at " << x << ", " << y;
            } else if (start[q] == 0 || start[q] == 2) {
                EXPECT_EQ(map[q], start[q]) << "at " << x << ", " << y;
            }
        }
    }
}

TEST(MergeSmallRegions, AFaintDotsCoreKeepsItsInkWhereItsRimLiesNearerTheGround)
{
    // A faint dot of small text on a tinted ground (0), JPEG'd: its core (1)
    // one pixel, about it a pale rim (2). Where the rim lies nearer the
    // ground than the core, the dot vanished into it; the core keeps its
    // ink. A rim nearer the core shows the dot and takes it as before, and
    // so does the core heading a stroke (3) that its rim runs on into. A
    // light dot on a dark ground, every colour's luma turned, is the same.
    using Rgb = std::array<double, 3>;
    struct Case {
        const char* what;
        std::vector<Rgb> palette; // the ground, the core, the rim and the stroke
        std::vector<std::string_view> rows;
        std::uint16_t core_becomes;
    };
    const std::vector<std::string_view> dot{"00000000", "00222000", "00212000", "00222000", "00000000",
                                            "00000000"};
    const std::vector<std::string_view> stroke{"00000000", "00222000", "00212000", "00222000", "00232000",
                                               "00232000", "00232000", "00232000", "00000000"};
    const Rgb tint{172, 182, 160}, core{125, 142, 110}, faint_rim{152, 166, 140}, dark_rim{138, 154, 124},
        stem{118, 136, 104};
    const auto turned = [](std::vector<Rgb> palette) {
        for (Rgb& c : palette)
            for (double& v : c)
                v = 255.0 - v;
        return palette;
    };
    const std::vector<Case> cases{
        {"faint dot, rim nearer the ground", {tint, core, faint_rim, stem}, dot, 1},
        {"faint dot, rim nearer the core", {tint, core, dark_rim, stem}, dot, 2},
        {"top of a stroke", {tint, core, faint_rim, stem}, stroke, 2},
        {"light dot on a dark ground, rim nearer the ground", turned({tint, core, faint_rim, stem}), dot, 1},
        {"light dot on a dark ground, rim nearer the core", turned({tint, core, dark_rim, stem}), dot, 2},
        {"top of a light stroke on a dark ground", turned({tint, core, faint_rim, stem}), stroke, 2},
    };
    for (const Case& c : cases) {
        const std::vector<Rgb>& palette = c.palette;
        auto [map, rgb] = map_of_rows(c.rows, [&](std::uint16_t colour) { return palette[colour]; });
        const std::uint32_t width = 8, height = std::uint32_t(map.size() / width);
        std::vector<std::uint32_t> dots;
        const SmallMarks marks{rgb, palette, std::nullopt, &dots};
        merge_small_regions(map, width, 4, label_regions(map, width, height), 1, {}, 4, 0.0, {}, nullptr, &marks);
        EXPECT_EQ(map[2 * width + 3], c.core_becomes) << c.what;
        EXPECT_EQ(map[width + 3], 2) << c.what << ": the rim stays";
        EXPECT_EQ(map[0], 0) << c.what << ": the ground stays";
    }
}

TEST(MergeSmallRegions, ALightFacesDotBetweenItsGroundAndItsStemsHaloStays)
{
    // A light face at 13 px on a green ground (0), JPEG'd: its strokes took
    // one line colour (2), the palette's farthest from the ground but nearer
    // it than a mark's ink, and a faint tint of the ground (1) rings them.
    // An i's dot of one pixel in that colour touches the tint of its stem's
    // halo below and the ground about it: with no darker ink to judge it
    // by, it went into the ground. A speck of that colour alone on the
    // ground, with no stem below it, is no dot.
    using Rgb = std::array<double, 3>;
    const std::vector<Rgb> palette{{78, 165, 68}, {79, 161, 82}, {21, 100, 34}};
    struct Case {
        const char* what;
        std::vector<std::string_view> rows;
        std::uint16_t dot_becomes;
    };
    const std::vector<Case> cases{
        {"an i's dot over its stem",
         {"000000000", "000000000", "000020000", "000111000", "000121000", "000121000", "000121000", "000121000",
          "000121000", "000111000", "000000000"},
         2},
        {"a speck alone",
         {"000000000", "000000000", "000020000", "000000000", "000000000", "000000000", "000000000", "000000000",
          "000000000", "000000000", "000000000"},
         0},
    };
    for (const Case& c : cases) {
        auto [map, rgb] = map_of_rows(c.rows, [&](std::uint16_t colour) { return palette[colour]; });
        const std::uint32_t width = 9, height = std::uint32_t(map.size() / width);
        std::vector<std::uint32_t> dots;
        const SmallMarks marks{rgb, palette, std::nullopt, &dots};
        const std::vector<std::uint8_t> thin{0, 0, 1};
        merge_small_regions(map, width, 4, label_regions(map, width, height), 1, thin, 4, 0.0, {}, nullptr, &marks);
        EXPECT_EQ(map[2 * width + 4], c.dot_becomes) << c.what;
        EXPECT_EQ(map[0], 0) << c.what << ": the ground stays";
    }
}

TEST(MergeSmallRegions, TheCounterOfABlurredThinLetterStays)
{
    // An o of a thin face, blurred and JPEG'd: the whole letter took one
    // light shade of its teal ink (1), nearer the ground (0) than a mark's
    // ink, with no darker shade in the palette; its counter is four pixels,
    // one clean and the others a third of the way to that shade. Judged
    // against no ink, the counter was filled. In `cover`, a digit d is a
    // pixel d tenths of the way from the ground to the shade.
    using Rgb = std::array<double, 3>;
    const std::vector<Rgb> palette{{242, 243, 238}, {178, 192, 190}};
    std::vector<std::uint16_t> map = index_map({"0000000000", "0000000000", "0011111100", "0011001100",
                                                "0011001100", "0011111100", "0000000000", "0000000000"});
    const std::vector<const char*> cover{"0000000000", "0000000000", "0099999900", "0099033990",
                                         "0099339900", "0099999900", "0000000000", "0000000000"};
    const std::uint32_t width = 10, height = std::uint32_t(cover.size());
    std::vector<std::uint8_t> rgb;
    for (const char* row : cover)
        for (std::uint32_t x = 0; x < width; ++x)
            for (std::size_t k = 0; k < 3; ++k)
                rgb.push_back(std::uint8_t(
                    std::lround(palette[0][k] + (row[x] - '0') / 10.0 * (palette[1][k] - palette[0][k]))));
    std::vector<std::uint32_t> dots;
    const SmallMarks marks{rgb, palette, std::nullopt, &dots};
    merge_small_regions(map, width, 10, label_regions(map, width, height), 1, {}, 10, 0.0, {}, nullptr, &marks);
    for (const std::uint32_t q : {3 * width + 4, 3 * width + 5, 4 * width + 4, 4 * width + 5})
        EXPECT_EQ(map[q], 0) << "the counter of the o, at " << q % width << ", " << q / width;
}

TEST(MergeSmallRegions, ADotInAnotherInksPaleColourTakesTheLettersInk)
{
    // 0 white, 1 a purple ink, 2 a grey of other text, as pale as a half-way
    // blend of the purple. The dot of an i over its purple stem fell to the
    // grey, its darkest pixel too; the picture shows that pixel nearly the
    // full purple and the others pale blends of it: the dot is the stem's.
    // A crumb that the picture shows in the grey itself is no such dot. In
    // `cover`, a digit d is a pixel d tenths of the way from white to the
    // purple; 'g' is a pixel of the grey. The stem stays as it is.
    using Rgb = std::array<double, 3>;
    const Rgb purple{78, 54, 116}, grey{157, 157, 157};
    const std::vector<Rgb> palette{{255, 255, 255}, purple, grey};
    const auto map = index_map({"00000000", "00020000", "00220000", "00000000", "00110000", "00110000", "00110000",
                                "00110000", "00110000", "00110000", "00110000", "00110000", "00110000",
                                "00000000"});
    struct Case {
        const char* what;
        std::vector<const char*> cover;
        bool takes_ink;
    };
    const Case cases[] = {
        {"a dot of pale blends with a dark core",
         {"00000000", "00030000", "00380000", "00000000", "00990000", "00990000", "00990000", "00990000",
          "00990000", "00990000", "00990000", "00990000", "00990000", "00000000"},
         true},
        {"a crumb of the grey keeps off the purple",
         {"00000000", "000g0000", "00gg0000", "00000000", "00990000", "00990000", "00990000", "00990000",
          "00990000", "00990000", "00990000", "00990000", "00990000", "00000000"},
         false},
    };
    for (const Case& c : cases) {
        const std::uint32_t width = 8, height = std::uint32_t(c.cover.size());
        const std::vector<std::uint8_t> rgb = cover_rgb(c.cover, purple, grey);
        std::vector<std::uint32_t> dots;
        const SmallMarks marks{rgb, palette, std::nullopt, &dots};
        std::vector<std::uint16_t> out = map;
        merge_small_regions(out, width, 17, label_regions(out, width, height), 1, {}, 10, 0.0, {}, nullptr, &marks);
        for (std::size_t q = 0; q < map.size(); ++q)
            EXPECT_EQ(out[q] == 1, map[q] == 1 || (map[q] == 2 && c.takes_ink)) << c.what << " at " << q;
    }
}

TEST(MergeSmallRegions, TheDotOfAnIInOneShadeAcrossTwoByTwoPixelsStaysOverItsStem)
{
    // 0 white, 1 a blue ink, 2 a light shade of it. A light font's i dot that
    // falls across 2 x 2 pixels, none a dot's core, took the ink in all four
    // after the first merges: a region too large to be judged as a dot of a
    // pixel or two, too faint for a larger mark, it went into the ground over
    // its stem ("lime" read "lyme"). With no stem below it is still a speck.
    // In `cover`, a digit d is a pixel d tenths of the way from white to the
    // blue.
    using Rgb = std::array<double, 3>;
    const Rgb blue{62, 86, 167};
    const Rgb shade{255 - 0.55 * (255 - 62), 255 - 0.55 * (255 - 86), 255 - 0.55 * (255 - 167)};
    const std::vector<Rgb> palette{{255, 255, 255}, blue, shade};
    struct Case {
        const char* what;
        std::vector<const char*> map, cover;
        bool stays;
    };
    const Case cases[] = {
        {"over its stem",
         {"0000000000", "0011000000", "0011000000", "0000000000", "0022022000", "0022022000", "0022022000",
          "0022022000", "0022022000", "0022022000", "0022022000", "0022022000", "0022022000", "0000000000"},
         {"0000000000", "0022000000", "0043000000", "0000000000", "0053053000", "0053053000", "0053053000",
          "0053053000", "0053053000", "0053053000", "0053053000", "0053053000", "0053053000", "0000000000"},
         true},
        {"no stem below",
         {"0000000000", "0011000000", "0011000000", "0000000000", "0000000000", "0000000000", "0000022000",
          "0000022000", "0000022000", "0000022000", "0000022000", "0000022000", "0000022000", "0000000000"},
         {"0000000000", "0022000000", "0043000000", "0000000000", "0000000000", "0000000000", "0000053000",
          "0000053000", "0000053000", "0000053000", "0000053000", "0000053000", "0000053000", "0000000000"},
         false},
    };
    for (const Case& c : cases) {
        const std::uint32_t width = 10, height = std::uint32_t(c.cover.size());
        std::vector<std::uint16_t> map;
        for (const char* row : c.map)
            for (const char* k = row; *k; ++k)
                map.push_back(std::uint16_t(*k - '0'));
        const std::vector<std::uint8_t> rgb = cover_rgb(c.cover, blue, shade);
        std::vector<std::uint32_t> dots;
        const SmallMarks marks{rgb, palette, std::nullopt, &dots};
        std::vector<std::uint16_t> out = map;
        merge_small_regions(out, width, 17, label_regions(out, width, height), 1, {}, 10, 0.0, {}, nullptr, &marks);
        EXPECT_EQ(out[2 * width + 2] == 1, c.stays) << c.what;
    }
}

TEST(MergeSmallRegions, TheRowBetweenAnIsDotAndItsStemTakesTheGround)
{
    // 0 white, 1 a dark ink, 2 a pale shade of it, both colours of thin
    // strokes. The pale pixel between a small i's dot and its stem went on
    // along the "line" into the ink, and the dot was drawn as the top of its
    // stem. Where the picture shows that pixel much lighter than both it is
    // the gap and takes the ground; where it shows it about as dark, it is a
    // joint of a stroke's two shades and the stroke stays whole. In `cover`,
    // a digit d is a pixel d tenths of the way from white to the ink.
    using Rgb = std::array<double, 3>;
    const Rgb ink{20, 20, 20};
    const Rgb shade{255 - 0.3 * (255 - 20), 255 - 0.3 * (255 - 20), 255 - 0.3 * (255 - 20)};
    const std::vector<Rgb> palette{{255, 255, 255}, ink, shade};
    const std::vector<std::uint8_t> thin{0, 1, 1};
    const auto map = index_map({"0000000", "0001000", "0002000", "0001000", "0001000", "0001000", "0001000",
                                "0001000", "0001000", "0000000"});
    struct Case {
        const char* what;
        std::vector<const char*> cover;
        bool parted;
    };
    const Case cases[] = {
        {"a gap lighter than both",
         {"0000000", "0008000", "0002000", "0009000", "0009000", "0009000", "0009000", "0009000", "0009000",
          "0000000"},
         true},
        {"a joint about as dark",
         {"0000000", "0008000", "0007000", "0009000", "0009000", "0009000", "0009000", "0009000", "0009000",
          "0000000"},
         false},
    };
    for (const Case& c : cases) {
        const std::uint32_t width = 7, height = std::uint32_t(c.cover.size());
        const std::vector<std::uint8_t> rgb = cover_rgb(c.cover, ink, shade);
        std::vector<std::uint32_t> dots;
        const SmallMarks marks{rgb, palette, std::nullopt, &dots};
        std::vector<std::uint16_t> out = map;
        merge_small_regions(out, width, 17, label_regions(out, width, height), 1, thin, 5, 0.0, {}, nullptr, &marks);
        EXPECT_EQ(out[2 * width + 3] == 0, c.parted) << c.what;
        for (std::uint32_t y = 3; y <= 8; ++y)
            EXPECT_EQ(out[y * width + 3], 1) << c.what << " at row " << y;
    }
}

TEST(MergeSmallRegions, AStemBesideItsOwnSoftColumnKeepsItsInk)
{
    // 0 white, 1 a dark purple ink, 2 a lighter shade of it, 3 a grey of
    // other text. All are colours of thin strokes. A letter's dark stem
    // (column 5) has its soft column beside it (column 4), which fell to the
    // grey as a light purple is nearest it: merged along that "line", the
    // stem took the grey, and the letter's top after it. When the picture
    // shows that column as a pale blend of the purple, the stem takes its
    // letter's shade; when it shows the grey itself, a grey stroke meets
    // the stem there and the stem goes on along it as before. In `cover`, a
    // digit d is a pixel d tenths of the way from white to the purple; 'g'
    // is a pixel of the grey.
    using Rgb = std::array<double, 3>;
    const Rgb purple{53, 26, 96}, grey{157, 157, 157};
    const std::vector<Rgb> palette{
        {255, 255, 255}, purple, {255 + 0.6 * (53 - 255), 255 + 0.6 * (26 - 255), 255 + 0.6 * (96 - 255)}, grey};
    const std::vector<std::uint8_t> thin{0, 1, 1, 1};
    const auto map = index_map({"000000000", "020030000", "020031000", "020031000", "020031000", "020031000",
                                "020031000", "022222000", "000000000"});
    struct Case {
        const char* what;
        std::vector<const char*> cover;
        std::uint16_t stem; // the stem's colour after
    };
    const Case cases[] = {
        {"a soft column of the purple",
         {"000000000", "060020000", "060029000", "060029000", "060029000", "060029000", "060029000", "066666000",
          "000000000"},
         2},
        {"a column of the grey",
         {"000000000", "0600g0000", "0600g9000", "0600g9000", "0600g9000", "0600g9000", "0600g9000", "066666000",
          "000000000"},
         3},
    };
    for (const Case& c : cases) {
        const std::uint32_t width = 9, height = std::uint32_t(c.cover.size());
        const std::vector<std::uint8_t> rgb = cover_rgb(c.cover, purple, grey);
        std::vector<std::uint32_t> dots;
        const SmallMarks marks{rgb, palette, std::nullopt, &dots};
        std::vector<std::uint16_t> out = map;
        merge_small_regions(out, width, 17, label_regions(out, width, height), 1, thin, 17, 0.0, {}, nullptr, &marks);
        for (std::uint32_t y = 2; y <= 6; ++y)
            EXPECT_EQ(out[y * width + 5], c.stem) << c.what << " at row " << y;
    }
}

TEST(MergeSmallRegions, AStemWithAFootAndItsSoftColumnInItsColourStays)
{
    // 0 white, 1 a mid grey ink, 2 a lighter shade of it. A serif face's
    // "Ti" at 13 px: the i's stem lies a third of the way across one column
    // and fully on the next, with a foot, and its top serif touches the T's
    // arm, so it is no island of faint ink either. Once that pale
    // column took the stem's colour, the stem was two columns wide plus its
    // foot, more pixels than a stroke of its length, and the pale column
    // failed the letter's test of ink in most pixels: it went into the
    // ground under its kept dot ("Time" read "Tme"). A stroke of the ink with
    // a pale tail running off it (the rim of something else) still goes.
    using Rgb = std::array<double, 3>;
    const Rgb grey{137, 137, 137};
    const std::vector<Rgb> palette{{255, 255, 255}, grey, {172, 172, 172}};
    struct Case {
        const char* what;
        std::vector<const char*> map, cover;
        std::uint32_t stem; // the column of the stroke's ink
        bool stays;
    };
    const Case cases[] = {
        {"the soft column on the left",
         {"000000000000000000", "011111111111022000", "000000001001000000", "000000001000000000", "000000001000011000",
          "000000001000011000", "000000001000011000", "000000001000011000", "000000001000011000", "000000001000011000",
          "000000011100011100", "000000000000000000", "000000000000000000"},
         {"000000000000000000", "099999999999056000", "000000009009023000", "000000009004000000", "000000009000499000",
          "000000009000049000", "000000009000049000", "000000009000049000", "000000009000049000", "000000009000049000",
          "000000099900499800", "000000000000000000", "000000000000000000"},
         14, true},
        {"the soft column on the right",
         {"000000000000000000", "011111111111022000", "000000001001000000", "000000001000000000", "000000001000011000",
          "000000001000011000", "000000001000011000", "000000001000011000", "000000001000011000", "000000001000011000",
          "000000011100111000", "000000000000000000", "000000000000000000"},
         {"000000000000000000", "099999999999065000", "000000009009032000", "000000009004000000", "000000009000499400",
          "000000009000094000", "000000009000094000", "000000009000094000", "000000009000094000", "000000009000094000",
          "000000099900089940", "000000000000000000", "000000000000000000"},
         13, true},
        {"a pale tail running off the stroke",
         {"000000000000000000", "011111111111022000", "000000001001000000", "000000001000000000", "000000001001111000",
          "000000001001111000", "000000001000001000", "000000001000001000", "000000001000001000", "000000001000001000",
          "000000011100011100", "000000000000000000", "000000000000000000"},
         {"000000000000000000", "099999999999056000", "000000009009023000", "000000009004000000", "000000009004449000",
          "000000009004449000", "000000009000009000", "000000009000009000", "000000009000009000", "000000009000009000",
          "000000099900099900", "000000000000000000", "000000000000000000"},
         14, false},
    };
    for (const Case& c : cases) {
        const std::uint32_t width = 18, height = std::uint32_t(c.cover.size());
        std::vector<std::uint16_t> map;
        for (const char* row : c.map)
            for (const char* k = row; *k; ++k)
                map.push_back(std::uint16_t(*k - '0'));
        const std::vector<std::uint8_t> rgb = cover_rgb(c.cover, grey);
        std::vector<std::uint32_t> dots;
        const SmallMarks marks{rgb, palette, std::nullopt, &dots};
        merge_small_regions(map, width, 17, label_regions(map, width, height), 1, {}, 10, 0.0, {}, nullptr, &marks);
        for (std::uint32_t y = 5; y <= 9; ++y)
            EXPECT_EQ(map[y * width + c.stem] == 1, c.stays) << c.what << " at row " << y;
    }
}

TEST(MergeSmallRegions, TheStemOfALightFacesIStaysUnderItsDot)
{
    // A light face's "li. 1" at 15 px, as rendered (cover of the ink per
    // pixel, in hundredths): its strokes a pixel wide are all about 0.6 of
    // the way to the ink, and that blend is the palette's only colour beside
    // the ground. Too pale to stand apart, with no darker ink to be judged
    // by, the i's stem (column 6, under its dot in row 2) went as a speck
    // below the thin size ("li" read "l"). Judged by its own darkest pixel it
    // is a stem under its dot. With no dot over it, it is a speck still; so
    // is it when the palette's colour is another ink's blend (a blue word's)
    // that the grey stem's pixels are no blend of.
    using Rgb = std::array<double, 3>;
    using Cover = std::vector<std::vector<int>>;
    const Cover li_stop_one{
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 52, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 4},
        {0, 0, 59, 0, 0, 0, 72, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 22, 60, 63, 0, 0, 30, 57},
        {0, 0, 59, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 54, 36, 1, 58, 0, 0, 5, 0},
        {0, 0, 59, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 58, 0, 0, 0, 0},
        {0, 0, 59, 0, 0, 0, 61, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 58, 0, 0, 0, 0},
        {0, 0, 59, 0, 0, 0, 61, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 58, 0, 0, 0, 0},
        {0, 0, 59, 0, 0, 0, 61, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 58, 0, 0, 0, 0},
        {0, 0, 59, 0, 0, 0, 61, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 58, 0, 0, 0, 0},
        {0, 0, 59, 0, 0, 0, 61, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 58, 0, 0, 0, 0},
        {0, 0, 60, 0, 0, 0, 61, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 58, 0, 0, 0, 30},
        {0, 0, 67, 28, 5, 0, 61, 0, 0, 30, 32, 0, 0, 0, 0, 0, 0, 0, 0, 58, 0, 0, 26, 74},
        {0, 0, 5, 22, 2, 0, 12, 0, 0, 12, 13, 0, 0, 0, 0, 0, 0, 0, 0, 15, 0, 0, 11, 20},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    Cover no_dot = li_stop_one;
    no_dot[2][6] = 0;
    struct Case {
        const char* what;
        Rgb ground, ink, colour_of; // the palette's blend is 0.55 of the way to `colour_of`
        const Cover& cover;
        bool stays;
    };
    const Rgb white{255, 255, 255}, cream{247, 244, 238}, grey{158, 158, 158}, darker_grey{143, 143, 143},
        blue{150, 160, 235};
    for (const Case& c : {Case{"a grey face on white", white, grey, grey, li_stop_one, true},
                          Case{"a darker grey face on cream", cream, darker_grey, darker_grey, li_stop_one, true},
                          // A stroke this clean on both sides stays as a lone stem.
                          Case{"no dot over the stem", white, grey, grey, no_dot, true},
                          Case{"a grey stem in a blue word's blend", white, grey, blue, li_stop_one, false}}) {
        // Framed by a wide clean ground: the open ground of a page, not
        // the counter of a letter.
        constexpr std::uint32_t kPad = 30;
        const std::uint32_t width = std::uint32_t(c.cover.front().size()) + 2 * kPad;
        const std::uint32_t height = std::uint32_t(c.cover.size()) + 2 * kPad;
        const auto toward = [&](const Rgb& ink, double t) {
            return Rgb{c.ground[0] + t * (ink[0] - c.ground[0]), c.ground[1] + t * (ink[1] - c.ground[1]),
                       c.ground[2] + t * (ink[2] - c.ground[2])};
        };
        const std::vector<Rgb> palette{c.ground, toward(c.colour_of, 0.55)};
        std::vector<std::uint8_t> rgb;
        for (std::uint32_t k = 0; k < width * height; ++k)
            for (std::size_t i = 0; i < 3; ++i)
                rgb.push_back(std::uint8_t(std::lround(c.ground[i])));
        std::vector<std::uint16_t> map(std::size_t(width) * height, 0);
        for (std::uint32_t y = 0; y < c.cover.size(); ++y)
            for (std::uint32_t x = 0; x < c.cover[y].size(); ++x) {
                const std::size_t q = std::size_t(y + kPad) * width + x + kPad;
                const Rgb pixel = toward(c.ink, c.cover[y][x] / 100.0);
                for (std::size_t k = 0; k < 3; ++k)
                    rgb[3 * q + k] = std::uint8_t(std::lround(pixel[k]));
                map[q] = c.cover[y][x] >= 40 ? 1 : 0;
            }
        std::vector<std::uint32_t> dots;
        const SmallMarks marks{rgb, palette, std::nullopt, &dots};
        const std::vector<std::uint8_t> thin{0, 1};
        merge_small_regions(map, width, 10, label_regions(map, width, height), 1, thin, 10, 0.0, {}, nullptr, &marks);
        for (std::uint32_t y = 5; y <= 11; ++y)
            EXPECT_EQ(map[std::size_t(y + kPad) * width + 6 + kPad] == 1, c.stays) << c.what << " at row " << y;
    }
}

TEST(MergeSmallRegions, ACrispSlantedLinesCoreGoesOnInItsNearestPalerShade)
{
    // A grey line two pixels wide at 40 degrees, crisp, on white (`grey`, a
    // piece of a traced drawing), labelled in three shades: 1 its core where
    // it covers a pixel, 2 and 3 paler ones where it runs between pixel rows,
    // in pieces each smaller than a region may be. A core piece touching the
    // palest shade most took it, the pieces of the paler shade beside it
    // followed, and the line was drawn in the palest grey, 50 levels off its
    // own. The core goes on in the paler shade nearest its own. A palest
    // shade of another hue is another ink's stroke, which the piece goes on
    // along as before.
    using Rgb = std::array<double, 3>;
    const std::vector<const char*> rows{"0000000000000011", "0000000000003133", "0000000000033330", "0000000000331300",
                                        "0000000002220000", "0000000222200000", "0000000133000000", "0000031330000000",
                                        "0000311300000000", "0002110000000000", "0022200000000000"};
    const std::vector<std::vector<int>> grey{
        {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 211, 109, 100},
        {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 188, 102, 100, 153},
        {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 253, 165, 100, 101, 177, 255},
        {255, 255, 255, 255, 255, 255, 255, 255, 255, 247, 145, 100, 105, 200, 255, 255},
        {255, 255, 255, 255, 255, 255, 255, 255, 234, 126, 100, 115, 222, 255, 255, 255},
        {255, 255, 255, 255, 255, 255, 255, 220, 113, 100, 127, 236, 255, 255, 255, 255},
        {255, 255, 255, 255, 255, 255, 203, 105, 100, 143, 246, 255, 255, 255, 255, 255},
        {255, 255, 255, 255, 254, 183, 101, 100, 162, 253, 255, 255, 255, 255, 255, 255},
        {255, 255, 255, 251, 156, 100, 102, 188, 255, 255, 255, 255, 255, 255, 255, 255},
        {255, 255, 243, 137, 100, 107, 209, 255, 255, 255, 255, 255, 255, 255, 255, 255},
        {255, 229, 119, 100, 117, 225, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}};
    const std::uint32_t width = 16, height = std::uint32_t(rows.size());
    const std::vector<std::uint8_t> thin{0, 1, 1, 1};
    struct Case {
        const char* what;
        Rgb palest;
        bool keeps_nearer_shade; // no pixel of the line's middle ends in the palest shade
    };
    const Case cases[] = {
        {"three greys", {150, 150, 150}, true},
        {"the palest of another hue", {150, 150, 210}, false},
    };
    for (const Case& c : cases) {
        const std::vector<Rgb> palette{{255, 255, 255}, {104, 104, 104}, {122, 122, 122}, c.palest};
        std::vector<std::uint16_t> map;
        std::vector<std::uint8_t> rgb;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                map.push_back(std::uint16_t(rows[y][x] - '0'));
                for (std::size_t k = 0; k < 3; ++k)
                    rgb.push_back(std::uint8_t(grey[y][x]));
            }
        std::vector<std::uint32_t> dots;
        const SmallMarks marks{rgb, palette, std::nullopt, &dots};
        std::vector<std::uint16_t> out = map;
        merge_small_regions(out, width, 10, label_regions(out, width, height), 1, thin, 10, 0.0, {}, nullptr, &marks);
        EXPECT_EQ(out[6 * width + 7], c.keeps_nearer_shade ? 2 : 3) << c.what << ": the core piece";
        if (!c.keeps_nearer_shade)
            continue;
        for (std::uint32_t y = 4; y <= 8; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                EXPECT_NE(out[y * width + x], 3) << c.what << " at " << x << "," << y;
            }
    }
}

TEST(MergeSmallRegions, ALoneStemCleanOnBothSidesStays)
{
    // A lone stroke a pixel across and six long (a tick of a scale, an "l"
    // set alone) on a light page, with no letters of its ink near it: in a
    // pale shade under the contrast a mark needs, with no darker ink to be
    // judged by, it went into the ground whole. Grain beside it, a JPEG's
    // faint banding, a crumb and a blot with a dark side are no stems.
    using Rgb = std::array<double, 3>;
    struct Case {
        const char* what;
        Rgb picture;                 // the stroke's colour in the picture
        Rgb colour;                  // the palette's colour it took
        std::uint32_t length;        // rows
        std::vector<double> beside;  // the cover of the picture across it, from two pixels left
        bool stays;
    };
    const Rgb ground{245, 245, 245};
    const Case cases[] = {
        {"a pale grey stem", {195, 195, 195}, {197, 197, 197}, 6, {0, 0, 1, 0, 0}, true},
        {"a blurred pale grey stem", {195, 195, 195}, {199, 199, 199}, 7, {0, 0.2, 1, 0.2, 0}, true},
        {"a pale grey stem in a lighter shade", {195, 195, 195}, {215, 215, 215}, 6, {0, 0.05, 1, 0.1, 0}, true},
        {"a pale blue stem", {180, 195, 225}, {182, 196, 226}, 6, {0, 0, 1, 0, 0}, true},
        {"faint banding", {228, 228, 228}, {228, 228, 228}, 8, {0, 0, 1, 0, 0}, false},
        {"a crumb", {195, 195, 195}, {197, 197, 197}, 3, {0, 0, 1, 0, 0}, false},
        {"a blot with a dark side", {195, 195, 195}, {197, 197, 197}, 6, {0, 0, 1, 0.9, 0}, false},
        {"grain beside it", {195, 195, 195}, {197, 197, 197}, 6, {0.4, 0, 1, 0, 0.4}, false},
    };
    for (const Case& c : cases) {
        constexpr std::uint32_t width = 40, height = 30, x = 20, top = 12;
        std::vector<std::uint8_t> rgb;
        for (std::uint32_t k = 0; k < width * height; ++k)
            for (std::size_t i = 0; i < 3; ++i)
                rgb.push_back(std::uint8_t(ground[i]));
        std::vector<std::uint16_t> map(std::size_t(width) * height, 0);
        for (std::uint32_t y = top; y < top + c.length; ++y)
            for (std::uint32_t k = 0; k < c.beside.size(); ++k) {
                const std::size_t q = std::size_t(y) * width + x - 2 + k;
                for (std::size_t i = 0; i < 3; ++i)
                    rgb[3 * q + i] =
                        std::uint8_t(std::lround(ground[i] + c.beside[k] * (c.picture[i] - ground[i])));
                if (k == 2)
                    map[q] = 1;
            }
        const std::vector<Rgb> palette{ground, c.colour};
        std::vector<std::uint32_t> dots;
        const SmallMarks marks{rgb, palette, std::nullopt, &dots};
        const std::vector<std::uint8_t> thin{0, 1};
        merge_small_regions(map, width, 10, label_regions(map, width, height), 1, thin, 10, 0.0, {}, nullptr, &marks);
        std::uint32_t kept = 0;
        for (std::uint32_t y = top; y < top + c.length; ++y)
            kept += map[std::size_t(y) * width + x] == 1;
        EXPECT_EQ(kept, c.stays ? c.length : 0) << c.what;
    }
}

TEST(MergeSmallRegions, ALonePaleStrokeThatBendsOrSlantsStays)
{
    // A thin face's bowl, arc or slant whose letter came out in other
    // pieces, in a pale shade under the contrast a mark needs with no darker
    // ink to be judged by, went into the ground whole, as a straight stem
    // did. A digit d is a pixel d tenths of the way from the page to the
    // stroke's ink and is the stroke's colour at 6 or more; 'd' is a pixel
    // of a darker ink (a shape the piece would be the soft rim of). A light
    // piece on a dark page is left to the other rules: amid a light
    // letter's duller shade on a dark block its core passed as a stroke,
    // and the letter came out uneven.
    using Rgb = std::array<double, 3>;
    const Rgb page{245, 245, 245}, grey{195, 195, 195}, grey_shade{197, 197, 197}, dark{110, 110, 110};
    const Rgb dark_page{100, 70, 110}, light{150, 125, 155}, light_shade{148, 123, 153};
    using Grid = std::vector<const char*>;
    const Grid slant{"0000000000000", "0000000000000", "0000000099000", "0000000990000", "0000009900000",
                     "0000099000000", "0000990000000", "0009900000000", "0000000000000", "0000000000000"};
    const Grid arc{"0000000000000", "0000000000000", "0000099000000", "0000009900000", "0000000990000",
                   "0000000090000", "0000000090000", "0000000990000", "0000009900000", "0000099000000",
                   "0000000000000", "0000000000000"};
    const Grid ring{"0000000000000", "0000000000000", "0000099900000", "0000990990000", "0000900090000",
                    "0000900090000", "0000990990000", "0000099900000", "0000000000000", "0000000000000"};
    const Grid blot{"0000000000000", "0000000000000", "0000099900000", "0000099900000", "0000099900000",
                    "0000099900000", "0000099900000", "0000099900000", "0000000000000", "0000000000000"};
    const Grid rim{"0000000000000", "0000000000000", "0000099dddd00", "0000009dddd00", "0000000ddddd0",
                   "0000000ddddd0", "0000000990000", "0000000990000", "0000009900000", "0000099000000",
                   "0000000000000", "0000000000000"};
    struct Case {
        const char* what;
        Grid grid;
        bool grain; // half the clean page a third of the way to the ink, at random
        bool on_dark_page;
        bool stays;
    };
    const Case cases[] = {
        {"a slant two pixels across", slant, false, false, true},
        {"an arc", arc, false, false, true},
        {"a small ring", ring, false, false, true},
        {"a blot three across", blot, false, false, false},
        {"a slant on a grainy page", slant, true, false, false},
        {"a shape's soft rim", rim, false, false, false},
        {"a light arc on a dark page", arc, false, true, false},
    };
    for (const Case& c : cases) {
        const Rgb& ground = c.on_dark_page ? dark_page : page;
        const Rgb& picture = c.on_dark_page ? light : grey;
        const Rgb& colour = c.on_dark_page ? light_shade : grey_shade;
        // Padded with clean page all round, so the piece is well inside.
        constexpr std::uint32_t pad = 12;
        const std::uint32_t cols = std::uint32_t(std::strlen(c.grid.front()));
        const std::uint32_t width = cols + 2 * pad, height = std::uint32_t(c.grid.size()) + 2 * pad;
        std::vector<std::uint8_t> rgb;
        for (std::uint32_t k = 0; k < width * height; ++k)
            for (std::size_t i = 0; i < 3; ++i)
                rgb.push_back(std::uint8_t(ground[i]));
        std::vector<std::uint16_t> map(std::size_t(width) * height, 0);
        std::mt19937 random(7);
        std::uint32_t stroke = 0;
        for (std::uint32_t r = 0; r < c.grid.size(); ++r)
            for (std::uint32_t k = 0; k < cols; ++k) {
                const char ch = c.grid[r][k];
                const std::size_t q = std::size_t(r + pad) * width + k + pad;
                const double t = ch == 'd'                         ? 0.0
                                 : ch == '0' && c.grain && (random() & 1) ? 0.3
                                                                          : (ch - '0') / 10.0;
                for (std::size_t i = 0; i < 3; ++i)
                    rgb[3 * q + i] = std::uint8_t(
                        std::lround(ch == 'd' ? dark[i] : ground[i] + t * (picture[i] - ground[i])));
                map[q] = ch == 'd' ? 2 : t >= 0.6 ? 1 : 0;
                stroke += map[q] == 1;
            }
        const std::vector<Rgb> palette{ground, colour, dark};
        std::vector<std::uint32_t> dots;
        const SmallMarks marks{rgb, palette, std::nullopt, &dots};
        const std::vector<std::uint8_t> thin{0, 1, 0};
        // Every piece is under the smallest region kept.
        merge_small_regions(map, width, 30, label_regions(map, width, height), 1, thin, 30, 0.0, {}, nullptr, &marks);
        const auto kept = std::uint32_t(std::count(map.begin(), map.end(), std::uint16_t(1)));
        EXPECT_EQ(kept, c.stays ? stroke : 0) << c.what;
    }
}

TEST(MergeSmallRegions, AStrokesCoreKeepsItsHueInsideARimOfAnotherColour)
{
    // 0 white, 1 the stroke's ink, 2 another colour of the picture. A thin
    // dark red or violet stroke's pale rim fell to a grey of other text, or
    // to a pale shade of another ink, nearest it in lightness; the stroke's
    // core, ringed by that rim, then took the rim's colour, and the letter
    // went grey. Where the picture shows the ring as a pale blend of the
    // core's ink, the core keeps its ink; where it shows the other colour
    // itself (a grey stroke the core meets), or the ink is a grey whose
    // paler shade rings it (a blurred grey line's), the core goes into the
    // ring as before, and so it does in a blurred picture, whose edges are
    // wider than an anti-aliased edge's. A light face's core is judged by its
    // darker pixels, its paler ones being as pale as its rim. In `cover`, a
    // digit d is a pixel d tenths of the way from white to the ink; 'g' is a
    // pixel of colour 2.
    using Rgb = std::array<double, 3>;
    const Rgb dark_red{131, 40, 54}, violet{141, 17, 182}, dark_grey{90, 90, 90};
    const Rgb grey{169, 169, 169}, pale_blue{164, 182, 228}, pale_grey{200, 200, 200};
    const auto map = index_map({"000000000", "000222000", "000212000", "000212000", "000212000", "000212000",
                                "000212000", "000222000", "000000000"});
    const std::vector<const char*> pale_rim{"000000000", "000333000", "000393000", "000393000", "000393000",
                                            "000393000", "000393000", "000333000", "000000000"};
    const std::vector<const char*> other_ring{"000000000", "000ggg000", "000g9g000", "000g9g000", "000g9g000",
                                              "000g9g000", "000g9g000", "000ggg000", "000000000"};
    // A light face's stem: only its darker pixels show the ink plainly, the
    // rest are as pale as the rim. A core pale throughout shows no hue.
    const std::vector<const char*> light_core{"000000000", "000333000", "000393000", "000323000", "000393000",
                                              "000323000", "000323000", "000333000", "000000000"};
    const std::vector<const char*> pale_core{"000000000", "000333000", "000323000", "000323000", "000323000",
                                             "000323000", "000323000", "000333000", "000000000"};
    struct Case {
        const char* what;
        Rgb ink, other;
        std::vector<const char*> cover;
        double edge_width;
        bool keeps_ink;
    };
    const Case cases[] = {
        {"dark red in its pale rim taken by a grey", dark_red, grey, pale_rim, 3.0, true},
        {"violet in its pale rim taken by another ink's pale shade", violet, pale_blue, pale_rim, 3.0, true},
        {"dark red meeting a stroke of the grey", dark_red, grey, other_ring, 3.0, false},
        {"a grey line in its paler shade", dark_grey, pale_grey, pale_rim, 3.0, false},
        {"dark red in a blurred picture", dark_red, grey, pale_rim, 4.0, false},
        {"a light dark-red stem plain in its darker pixels only", dark_red, grey, light_core, 3.0, true},
        {"a dark-red piece as pale as its rim", dark_red, grey, pale_core, 3.0, false},
    };
    for (const Case& c : cases) {
        const std::uint32_t width = 9, height = std::uint32_t(c.cover.size());
        const std::vector<Rgb> palette{{255, 255, 255}, c.ink, c.other};
        const std::vector<std::uint8_t> rgb = cover_rgb(c.cover, c.ink, c.other);
        std::vector<std::uint32_t> dots;
        const SmallMarks marks{rgb, palette, std::nullopt, &dots};
        std::vector<std::uint16_t> out = map;
        merge_small_regions(out, width, 17, label_regions(out, width, height), 1, {}, 17, c.edge_width, {}, nullptr,
                            &marks);
        for (std::uint32_t y = 2; y <= 6; ++y)
            EXPECT_EQ(out[y * width + 4], c.keeps_ink ? 1 : 2) << c.what << " at row " << y;
    }
}

TEST(JoinStrokePieces, ABlurredStrokesSmallPiecesStayInkTogether)
{
    // 0 white, 1 the pale rim a blurred dark stroke leaves, 2 3 4 three
    // shades of the stroke's ink. The stroke's lower end came out in two
    // small shades; one by one, each went to the rim around it, which has
    // the most of its outline, and the stroke lost its end. Joined, they
    // take the ink of the stroke's piece that stays, or, when no piece is
    // large enough alone, the shade that shows them best, if together they
    // are large enough; if not, they go to the rim as before. Where the
    // picture shows those pixels nearer the rim than the ink (a small
    // counter the blur filled), they are no ink and go to the rim too.
    using Rgb = std::array<double, 3>;
    const std::vector<Rgb> palette{
        {252, 252, 251}, {206, 223, 251}, {101, 113, 137}, {74, 89, 119}, {78, 110, 156}};
    const auto map = index_map({"0000000", "0111110", "0122210", "0122210", "0133410", "0133410", "0111110",
                                "0000000"});
    struct Case {
        const char* what;
        std::uint32_t min_size;
        bool pale_end; // the picture shows the lower end near the rim's colour
        std::uint16_t end; // the stroke's lower end after
    };
    const Case cases[] = {
        {"beside a piece that stays", 6, false, 2},
        {"all small, together large enough", 8, false, 2},
        {"all small, together too small", 13, false, 1},
        {"a pale end beside a piece that stays", 6, true, 1},
    };
    const std::uint32_t width = 7, height = 8;
    for (const Case& c : cases) {
        std::vector<std::uint8_t> rgb;
        for (const std::uint16_t k : map) {
            const Rgb& shown = c.pale_end && k >= 3 ? Rgb{190, 205, 235} : palette[k];
            for (std::size_t i = 0; i < 3; ++i)
                rgb.push_back(std::uint8_t(shown[i]));
        }
        std::vector<std::uint16_t> out = map;
        join_stroke_pieces(out, width, label_regions(out, width, height), rgb, palette, c.min_size);
        merge_small_regions(out, width, c.min_size, label_regions(out, width, height));
        for (std::uint32_t y = 4; y <= 5; ++y)
            for (std::uint32_t x = 2; x <= 4; ++x)
                EXPECT_EQ(out[y * width + x], c.end) << c.what << " at " << x << "," << y;
        EXPECT_EQ(out[2 * width + 3], c.min_size <= 8 ? 2 : 1) << c.what;
    }
}

TEST(JoinCoreRuns, ABlurredHairlinesCoreBrokenByItsRimStaysWhole)
{
    // 0 the ground, 1 the pale rim of a blurred hairline, 2 its darker core.
    // Noise left stretches of the core as pale as the rim: the core came out
    // in dashes, each below the smallest size, and all of it went to the rim.
    // Joined across short gaps amid the rim, the core stays whole; a long
    // gap, a gap of the ground, a core along one side of a band of the rim's
    // shade, or a core two pixels thick, are left as they are.
    const std::vector<std::array<double, 3>> palette{{252, 252, 252}, {212, 212, 212}, {176, 176, 176}};
    const std::vector<std::uint8_t> thin{0, 1, 1};
    const char* ground = "00000000000000000000";
    const char* rim = "11111111111111111111";
    const char* broken = "11222221122221122221";
    const char* whole = "11222222222222222221";
    struct Case {
        const char* what;
        std::vector<const char*> rows;
        bool by_columns; // the rows read as columns: an upright line
        bool joins;
    };
    const Case cases[] = {
        {"a core broken by two-pixel gaps of its rim", {ground, rim, broken, rim, ground}, false, true},
        {"an upright core broken the same way", {ground, rim, broken, rim, ground}, true, true},
        {"a gap longer than three pixels", {ground, rim, "11222221111222221111", rim, ground}, false, false},
        {"gaps of the ground", {ground, rim, "11222220022220022221", rim, ground}, false, false},
        {"a core along one side of a band of the rim's shade", {ground, ground, broken, rim, ground}, false, false},
        {"a core two pixels thick", {ground, rim, broken, broken, rim, ground}, false, false},
    };
    for (const Case& c : cases) {
        const std::uint32_t length = 20, across = std::uint32_t(c.rows.size());
        const std::uint32_t width = c.by_columns ? across : length, height = c.by_columns ? length : across;
        std::vector<std::uint16_t> map(std::size_t(width) * height);
        for (std::uint32_t r = 0; r < across; ++r)
            for (std::uint32_t k = 0; k < length; ++k)
                map[c.by_columns ? k * width + r : r * width + k] = std::uint16_t(c.rows[r][k] - '0');
        std::vector<std::uint16_t> out = map;
        EXPECT_EQ(join_core_runs(out, width, palette, thin), c.joins) << c.what;
        if (!c.joins) {
            EXPECT_EQ(out, map) << c.what;
            continue;
        }
        merge_small_regions(out, width, 10, label_regions(out, width, height), 1, thin, 10);
        for (std::uint32_t k = 0; k < length; ++k) {
            const std::uint32_t p = c.by_columns ? k * width + 2 : 2 * width + k;
            EXPECT_EQ(out[p], whole[k] - '0') << c.what << " at " << k;
        }
    }
}

TEST(MergeRimSlivers, RimsGoToTheirSidesButLinesStay)
{
    // 0 white, 1 dark, 2 mid grey, 3 red, 4 blue. In `shades`, a digit d is a
    // pixel d tenths of the way from white to the dark colour; '-' is the
    // colour of its index.
    const std::vector<std::array<double, 3>> palette{
        {255, 255, 255}, {20, 20, 20}, {128, 128, 128}, {200, 30, 30}, {30, 30, 200}};
    struct Case {
        const char* what;
        std::vector<std::uint16_t> before;
        std::vector<std::uint16_t> shades;
        std::vector<std::uint16_t> after;
        bool changed;
        std::vector<std::uint8_t> lines = {}; // the line colours marked
        double rim = kRimThickness;           // the thickest sliver's
    };
    const auto shades = [](std::initializer_list<const char*> rows) {
        std::vector<std::uint16_t> out;
        for (const char* row : rows)
            for (const char* p = row; *p; ++p)
                out.push_back(*p == '-' ? 0xFFFF : std::uint16_t(*p - '0'));
        return out;
    };
    // Rows given as {how many times, row}, read as `shades` reads them.
    const auto stacked = [](std::initializer_list<std::pair<int, const char*>> runs) {
        std::vector<std::uint16_t> out;
        for (const auto& [times, row] : runs)
            for (int k = 0; k < times; ++k)
                for (const char* p = row; *p; ++p)
                    out.push_back(*p == '-' ? 0xFFFF : std::uint16_t(*p - '0'));
        return out;
    };
    const Case cases[] = {
        {"a rim between white and dark goes to the nearer side, pixel by pixel",
         index_map({"0002111", "0002111", "0002111", "0002111"}), shades({"---3---", "---3---", "---7---", "---7---"}),
         index_map({"0000111", "0000111", "0001111", "0001111"}), true},
        {"a hairline on white stays", index_map({"0002000", "0002000", "0002000", "0002000"}),
         shades({"-------", "-------", "-------", "-------"}), index_map({"0002000", "0002000", "0002000", "0002000"}),
         false},
        {"a line of a colour of its own between two others stays", index_map({"0003444", "0003444", "0003444"}),
         shades({"-------", "-------", "-------"}), index_map({"0003444", "0003444", "0003444"}), false},
        {"a blend three pixels wide stays", index_map({"0022211", "0022211", "0022211"}),
         shades({"--555--", "--555--", "--555--"}), index_map({"0022211", "0022211", "0022211"}), false},
        {"a fainter stretch of a slanted line, if it is no line colour, goes to its sides",
         index_map({"1110000", "0022200", "0000111"}), shades({"-------", "--444--", "-------"}),
         index_map({"1110000", "0000000", "0000111"}), true},
        {"a fainter stretch between two pieces of a line colour stays",
         index_map({"1110000", "0022200", "0000111"}), shades({"-------", "--444--", "-------"}),
         index_map({"1110000", "0022200", "0000111"}), false, {0, 1}},
        {"a rim beside one piece of a line colour goes to its sides",
         index_map({"0002111", "0002111", "0002111", "0002111"}), shades({"---3---", "---3---", "---7---", "---7---"}),
         index_map({"0000111", "0000111", "0001111", "0001111"}), true, {0, 1}},
        // A small letter's bowl whose thin top is a pale shade between the
        // ground outside and the counter: the ring closes round the counter
        // and takes the letter's ink; given to the ground, the bowl opened.
        // The ground below makes the outside larger than a counter.
        {"a letter's pale ring closing round its counter takes the ink",
         index_map({"0000000", "0122210", "0100010", "0100010", "0111110", "0000000", "0000000", "0000000", "0000000",
                    "0000000", "0000000", "0000000", "0000000", "0000000"}),
         shades({"-------", "--444--", "-------", "-------", "-------", "-------", "-------", "-------", "-------",
                 "-------", "-------", "-------", "-------", "-------"}),
         index_map({"0000000", "0111110", "0100010", "0100010", "0111110", "0000000", "0000000", "0000000", "0000000",
                    "0000000", "0000000", "0000000", "0000000", "0000000"}),
         true},
        {"the same arc over a bowl open below goes to its sides",
         index_map({"0000000", "0122210", "0100010", "0100010", "0100010", "0000000", "0000000", "0000000", "0000000",
                    "0000000", "0000000", "0000000", "0000000", "0000000"}),
         shades({"-------", "--444--", "-------", "-------", "-------", "-------", "-------", "-------", "-------",
                 "-------", "-------", "-------", "-------", "-------"}),
         index_map({"0000000", "0100010", "0100010", "0100010", "0100010", "0000000", "0000000", "0000000", "0000000",
                    "0000000", "0000000", "0000000", "0000000", "0000000"}),
         true},
        // A rim along a stem, beside a narrow gap the next stroke walls in,
        // meets the ground outside only at its end: no ring, a rim.
        {"a rim along a stem beside a walled-in gap goes to its sides",
         index_map({"0110000", "0102100", "0102100", "0102100", "0102100", "0102100", "0111100", "0000000", "0000000",
                    "0000000", "0000000", "0000000", "0000000", "0000000", "0000000"}),
         shades({"-------", "---4---", "---4---", "---4---", "---4---", "---4---", "-------", "-------", "-------",
                 "-------", "-------", "-------", "-------", "-------", "-------"}),
         index_map({"0110000", "0100100", "0100100", "0100100", "0100100", "0100100", "0111100", "0000000", "0000000",
                    "0000000", "0000000", "0000000", "0000000", "0000000", "0000000"}),
         true},
        // A blurred stroke three pixels wide whose darker core stops halfway,
        // as in a scanned letter, a sliver at a blurred picture's rim
        // thickness: its middle goes on below the core.
        {"a sliver's middle, touching neither side, goes by its colour",
         index_map({"0022200", "0021200", "0021200", "0021200", "0022200", "0022200", "0022200"}),
         shades({"--666--", "--6-6--", "--6-6--", "--6-6--", "--666--", "--666--", "--666--"}),
         index_map({"0001000", "0011100", "0011100", "0011100", "0001000", "0001000", "0001000"}), true, {}, 1.8},
        // A stem's rim runs on along the foot to a stop two pixels off, which
        // took the rim's colour: the stop is darker than every pixel about
        // it and touches only the ground, so it is no rim of the stem but a
        // mark of its own, and keeps the ink. Given to the side it touches,
        // it went into the ground ("7." read "7").
        {"a stop the rim of a crisp letter reaches keeps the ink",
         index_map({"0120000", "0120000", "0120000", "0120000", "0122220", "0000000"}),
         shades({"--4----", "--4----", "--4----", "--4----", "--4273-", "-------"}),
         index_map({"0100000", "0100000", "0100000", "0100000", "0100100", "0000000"}), true},
        {"a stop the rim of a blurred letter reaches keeps the ink",
         index_map({"0120000", "0120000", "0120000", "0120000", "0122220", "0000000"}),
         shades({"--4----", "--4----", "--4----", "--4----", "--4273-", "-------"}),
         index_map({"0100000", "0100000", "0100000", "0100000", "0100100", "0000000"}), true, {}, 1.8},
        // A stop the rim closes in on every side: on a crisp picture the rim's
        // pixels about it went to the ground first, and it followed them.
        {"a stop amid the rim of a crisp letter keeps the ink",
         index_map({"0120000", "0120000", "0120000", "0120000", "0120000", "0120000", "0120000", "0122200",
                    "0002220", "0000200", "0000000"}),
         shades({"--4----", "--4----", "--4----", "--4----", "--4----", "--4----", "--4----", "--433--", "---373-",
                 "----3--", "-------"}),
         index_map({"0100000", "0100000", "0100000", "0100000", "0100000", "0100000", "0100000", "0100000",
                    "0000100", "0000000", "0000000"}),
         true},
        // A letter's thin arc in a stand-in colour, its pixels all but the
        // ink, meets the letter only at its end: given pixel by pixel to the
        // side each touched, the first pixels took the ground and the rest
        // followed them. A pale arc there is the letter's rim and still goes
        // to the ground.
        {"an arc of the ink's shade met by the letter at its end takes the ink",
         index_map({"0000000", "0222100", "0001100", "0001100", "0000000"}),
         shades({"-------", "-999---", "-------", "-------", "-------"}),
         index_map({"0000000", "0111100", "0001100", "0001100", "0000000"}), true},
        {"a pale arc met by the letter at its end goes to the ground",
         index_map({"0000000", "0222100", "0001100", "0001100", "0000000"}),
         shades({"-------", "-222---", "-------", "-------", "-------"}),
         index_map({"0000000", "0000100", "0001100", "0001100", "0000000"}), true},
        // The darkest pixel of a rim touches the ink it fades from: it is the
        // rim, and goes with the rest of it.
        {"a rim darkest beside its ink goes to its sides",
         index_map({"0120000", "0120000", "0120000", "0120000", "0122220", "0000000"}),
         shades({"--4----", "--4----", "--4----", "--4----", "--7321-", "-------"}),
         index_map({"0100000", "0100000", "0100000", "0100000", "0110000", "0000000"}), true, {}, 1.8},
        // A grey hairline beside a dark line, both meeting a dark rule: the
        // line's rim and the rule's took the hairline's grey, and the three
        // are one sliver on the blend of the ink and the ground. Away from
        // the ink the hairline is no rim and keeps its grey; where it meets
        // the rule's rim it goes with the rim.
        {"a hairline joined to the rims of dark lines keeps its colour away from them",
         stacked({{1, "1111111"}, {1, "2222210"}, {30, "0200210"}, {8, "0000210"}}),
         stacked({{1, "-------"}, {1, "33333--"}, {30, "-4--4--"}, {8, "----4--"}}),
         stacked({{1, "1111111"}, {3, "0000010"}, {28, "0200010"}, {8, "0000010"}}), true},
    };
    constexpr std::uint32_t kWidth = 7;
    for (const Case& c : cases) {
        std::vector<std::uint16_t> map = c.before;
        std::vector<std::uint8_t> rgb;
        for (std::size_t p = 0; p < map.size(); ++p)
            for (std::size_t k = 0; k < 3; ++k) {
                const double t = c.shades[p] == 0xFFFF ? -1.0 : c.shades[p] / 10.0;
                const double v = t < 0.0 ? palette[map[p]][k] : 255.0 + t * (palette[1][k] - 255.0);
                rgb.push_back(std::uint8_t(std::lround(v)));
            }
        const auto height = std::uint32_t(map.size() / kWidth);
        EXPECT_EQ(merge_rim_slivers(map, kWidth, label_regions(map, kWidth, height), rgb, palette, 1, nullptr, {},
                                    c.lines, {}, c.rim),
                  c.changed)
            << c.what;
        EXPECT_EQ(map, c.after) << c.what;
    }
}

TEST(MergeRimSlivers, SliversAlongThinLinesAndRulesAreNoShapesRims)
{
    // 0 white, 1 dark, 2 a pale grey a fifth of the way to the dark, 3 a
    // paler rule's grey. Each picture is drawn in its palette's colours but
    // for `pale` pixels, which show 236 whatever index they took.
    const std::vector<std::array<double, 3>> palette{
        {255, 255, 255}, {20, 20, 20}, {208, 208, 208}, {237, 237, 237}};
    const std::vector<std::uint8_t> lines{0, 1, 1, 1}, rules{0, 0, 0, 1};
    constexpr std::uint32_t kWidth = 40, kHeight = 12;
    struct Case {
        const char* what;
        std::function<std::uint16_t(std::uint32_t, std::uint32_t)> index;
        std::function<bool(std::uint32_t, std::uint32_t)> pale;
        std::function<std::uint16_t(std::uint32_t, std::uint32_t)> after;
    };
    const auto none = [](std::uint32_t, std::uint32_t) { return false; };
    // A blurred 1 px line: dark in row 5, its soft sides in rows 4 and 6.
    const auto blurred_line = [](std::uint32_t x, std::uint32_t y, std::uint32_t x0, std::uint32_t x1) {
        if (x < x0 || x > x1)
            return std::uint16_t(0);
        return std::uint16_t(y == 5 ? 1 : (y == 4 || y == 6) ? 2 : 0);
    };
    const Case cases[] = {
        {"the soft sides of a long blurred line stay",
         [&](std::uint32_t x, std::uint32_t y) { return blurred_line(x, y, 0, kWidth - 1); }, none,
         [&](std::uint32_t x, std::uint32_t y) { return blurred_line(x, y, 0, kWidth - 1); }},
        {"those of a short stroke, as of a letter, go to their sides",
         [&](std::uint32_t x, std::uint32_t y) { return blurred_line(x, y, 10, 21); }, none,
         [&](std::uint32_t x, std::uint32_t y) { return std::uint16_t(blurred_line(x, y, 10, 21) == 1); }},
        {"a band between two shades within one blurred line goes to the nearer",
         [](std::uint32_t, std::uint32_t y) {
             return std::uint16_t(y == 5 ? 1 : (y == 4 || y == 6) ? 2 : (y == 3 || y == 7) ? 3 : 0);
         },
         none,
         [](std::uint32_t, std::uint32_t y) { return std::uint16_t(y == 5 ? 1 : (y >= 3 && y <= 7) ? 3 : 0); }},
        {"the rim of a broad dark shape goes to its sides",
         [](std::uint32_t, std::uint32_t y) { return std::uint16_t(y == 4 ? 2 : y > 4 ? 1 : 0); }, none,
         [](std::uint32_t, std::uint32_t y) { return std::uint16_t(y > 4 ? 1 : 0); }},
        {"a rule's stretch showing beside a dark line laid over half of it takes the rule's colour",
         [](std::uint32_t x, std::uint32_t y) {
             return std::uint16_t(x == 14 ? 1 : x == 15 ? 2 : (y == 6 || y == 7) ? 3 : 0);
         },
         [](std::uint32_t x, std::uint32_t) { return x == 15; },
         [](std::uint32_t x, std::uint32_t y) {
             return std::uint16_t(x == 14 ? 1 : x == 15 ? 3 : (y == 6 || y == 7) ? 3 : 0);
         }},
    };
    for (const Case& c : cases) {
        std::vector<std::uint16_t> map, after;
        std::vector<std::uint8_t> rgb;
        for (std::uint32_t y = 0; y < kHeight; ++y)
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                map.push_back(c.index(x, y));
                after.push_back(c.after(x, y));
                for (std::size_t k = 0; k < 3; ++k)
                    rgb.push_back(c.pale(x, y) ? 236 : std::uint8_t(palette[map.back()][k]));
            }
        merge_rim_slivers(map, kWidth, label_regions(map, kWidth, kHeight), rgb, palette, 1, nullptr, {}, lines,
                          rules);
        EXPECT_EQ(map, after) << c.what;
    }
}

TEST(MergeLineShades, LighterPiecesOfALineTakeItsInk)
{
    // 0 white, 1 dark, 2 mid grey (on the blend of the two), 3 red, 4 a pale
    // grey a fifth of the way from the white to the dark.
    const std::vector<std::array<double, 3>> palette{
        {255, 255, 255}, {20, 20, 20}, {128, 128, 128}, {200, 30, 30}, {208, 208, 208}};
    struct Case {
        const char* what;
        std::vector<std::uint16_t> before;
        std::uint32_t width;
        std::vector<std::uint16_t> after;
        bool changed;
        bool blurred = false; // the picture's edges soft past an anti-aliased pixel
        // Pixels (x, y) the picture shows as dark as a mark of text (the
        // others show their colour); none given, no picture is passed.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> dark = {};
    };
    const std::vector<std::uint16_t> block = index_map({"000000000000", "022222210000", "022222210000", "022222210000",
                                                         "022222210000", "022222210000", "022222210000", "000000000000"});
    const std::vector<std::uint16_t> rim = index_map({"000000000000", "011111120000", "011111120000", "011111120000",
                                                       "011111120000", "011111120000", "011111120000", "000000000000"});
    const std::vector<std::uint16_t> ringed_stroke = index_map(
        {"00000000", "02222220", "02222220", "02211220", "02211220", "02211220", "02211220", "02211220", "02211220",
         "02211220", "02211220", "02211220", "02211220", "02222220", "02222220", "00000000"});
    const std::vector<std::uint16_t> ringed_speck = index_map(
        {"00000000", "02222220", "02222220", "02211220", "02211220", "02211220", "02222220", "02222220", "00000000"});
    std::vector<std::uint16_t> pale_ringed_speck = ringed_speck;
    for (std::uint16_t& v : pale_ringed_speck)
        v = v == 2 ? 4 : v;
    const Case cases[] = {
        {"the grey piece of a dark line on white turns dark", index_map({"000000000", "011122210", "000000000"}), 9,
         index_map({"000000000", "011111110", "000000000"}), true},
        {"a red piece of it is no shade and stays", index_map({"000000000", "011133310", "000000000"}), 9,
         index_map({"000000000", "011133310", "000000000"}), false},
        {"a long pale line that runs into the dark one is a line of its own",
         index_map({"000000000000000000000000000000", "011144444444444444444444444440", "000000000000000000000000000000"}),
         30,
         index_map({"000000000000000000000000000000", "011144444444444444444444444440", "000000000000000000000000000000"}),
         false},
        {"a short piece of it as pale turns dark, as a faint mark of text",
         index_map({"000000000", "011144110", "000000000"}), 9, index_map({"000000000", "011111110", "000000000"}), true},
        {"a broad grey shape beside a dark line stays", block, 12, block, false},
        {"a grey line beside a broad dark shape stays", rim, 12, rim, false},
        // A blurred letter's stroke: its dark core and the grey rim that
        // rings it, as wide as the core. In the ink, the rim drew the stroke
        // three times as wide and as dark as its core.
        {"the grey rim ringing a stroke's core keeps its grey", ringed_stroke, 8, ringed_stroke, false},
        {"so it does around a core of a few pixels in a blurred picture", ringed_speck, 8, ringed_speck, false, true},
        // (In its shade, the rest of the rim around the stop would be a piece
        // of its own drawn over the stop.)
        {"a faint stop in a pale rim, away from the core, takes the ink with the rim around it", pale_ringed_speck, 8,
         index_map({"00000000", "01114440", "01144440", "01411440", "04411440", "04411440", "04444440", "04444440",
                    "00000000"}),
         true, true, {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {2, 3}}},
        {"with no dark pixels in it the pale rim stays whole", pale_ringed_speck, 8, pale_ringed_speck, false, true,
         {{0, 0}}},
        // A grey line's darkest pixels, where it covers them whole, labelled
        // the ink of a black line nearby: the picture shows them grey.
        {"a grey line met only by specks of the ink that the picture shows grey stays grey",
         index_map({"000000000", "011222220", "000000000"}), 9, index_map({"000000000", "011222220", "000000000"}),
         false, false, {{1, 1}, {2, 1}}},
        {"shown dark, those specks are the ink's and the grey piece turns dark",
         index_map({"000000000", "011222220", "000000000"}), 9, index_map({"000000000", "011111110", "000000000"}),
         true, false, {{0, 0}}},
        {"a crisp letter's darkest speck takes the grey around it", ringed_speck, 8,
         index_map({"00000000", "01111110", "01111110", "01111110", "01111110", "01111110", "01111110", "01111110",
                    "00000000"}),
         true},
    };
    for (const Case& c : cases) {
        std::vector<std::uint16_t> map = c.before;
        const auto height = std::uint32_t(map.size() / c.width);
        std::vector<std::uint8_t> rgb;
        if (!c.dark.empty()) {
            for (std::size_t p = 0; p < map.size(); ++p)
                for (std::size_t k = 0; k < 3; ++k)
                    rgb.push_back(std::uint8_t(palette[map[p]][k]));
            for (const auto& [x, y] : c.dark)
                for (std::size_t k = 0; k < 3; ++k)
                    rgb[3 * (std::size_t(y) * c.width + x) + k] = 170;
        }
        EXPECT_EQ(merge_line_shades(map, c.width, label_regions(map, c.width, height), palette, {}, 1, nullptr, {},
                                    c.blurred, rgb),
                  c.changed)
            << c.what;
        EXPECT_EQ(map, c.after) << c.what;
    }
}

TEST(MergeLineShades, AShadeInsideAStrokeOnABlockKeepsItsShade)
{
    // A word's 2 px stroke core (1) on a broad block (0), with a mid shade
    // (2) along its side and a pale rim (3) beyond it in part, as JPEG and
    // anti-aliasing leave a stroke. The shade meets the core most, so the
    // core passed for its ground and the rim for a line's ink: the stroke's
    // shade went to the rim and the stroke was drawn in the block's hue.
    // Palettes: block, core, the shade a quarter of the way from the core to
    // the block, the rim three quarters of it.
    struct Case {
        const char* what;
        std::array<double, 3> block, core;
    };
    const Case cases[] = {
        {"a dark word on a wine block", {160, 40, 80}, {40, 10, 20}},
        {"a light word on a navy block", {40, 40, 110}, {235, 225, 200}},
    };
    const std::uint32_t width = 11;
    const std::vector<std::uint16_t> before = index_map({"00000000000", "00000000000", "00111000000", "00112000000",
                                                          "00112300000", "00112300000", "00112000000", "00111000000",
                                                          "00000000000", "00000000000"});
    // The shade keeps its own colour; the rim, paler, takes the shade's.
    const std::vector<std::uint16_t> after = index_map({"00000000000", "00000000000", "00111000000", "00112000000",
                                                         "00112200000", "00112200000", "00112000000", "00111000000",
                                                         "00000000000", "00000000000"});
    for (const Case& c : cases) {
        const std::vector<std::array<double, 3>> palette{c.block, c.core, blend(c.core, c.block, 0.25),
                                                         blend(c.core, c.block, 0.75)};
        std::vector<std::uint16_t> map = before;
        const auto height = std::uint32_t(map.size() / width);
        merge_line_shades(map, width, label_regions(map, width, height), palette, {});
        EXPECT_EQ(map, after) << c.what;
    }
}

TEST(MergeLineShades, AShadeInsideAStrokeMetByItsRimAloneKeepsItsShade)
{
    // A letter's crossbar in a shade (2) between its core (1) and its rim
    // (3), as JPEG leaves a light letter on a darker block (0): the shade
    // meets the core and the rim only, the block lies a pixel on beyond the
    // rim, in the letter's counter. With no block beside it, the shade went
    // to the rim, and the letter's middle was drawn darker than its edge.
    struct Case {
        const char* what;
        std::array<double, 3> block, core;
    };
    const Case cases[] = {
        {"a light cyan letter on a red block", {224, 31, 32}, {82, 190, 203}},
        {"a dark word on a wine block", {160, 40, 80}, {40, 10, 20}},
    };
    const std::uint32_t width = 11;
    const std::vector<std::uint16_t> before = index_map({"00000000000", "00000000000", "00111110000", "00112110000",
                                                          "00112300000", "00112300000", "00112110000", "00111110000",
                                                          "00000000000", "00000000000"});
    for (const Case& c : cases) {
        const std::vector<std::array<double, 3>> palette{c.block, c.core, blend(c.core, c.block, 0.25),
                                                         blend(c.core, c.block, 0.75)};
        std::vector<std::uint16_t> map = before;
        const auto height = std::uint32_t(map.size() / width);
        merge_line_shades(map, width, label_regions(map, width, height), palette, {});
        for (std::uint32_t y = 3; y <= 6; ++y)
            EXPECT_EQ(map[y * width + 4], 2) << c.what << ": the shade at row " << y;
    }
}

TEST(MergeLineShades, ABandOfASoftEdgeKeepsItsShade)
{
    // A blurred broad stroke (1) drawn in bands: a mid shade (2) along its
    // sides, a pale rim (3) beyond that, then the white ground (0). The mid
    // band meets the stroke a little more than the rim, so the stroke passed
    // for its ground and the rim for a line's ink, and the band went to the
    // rim: the stroke lost its dark edge, and a thin stroke of the mid shade
    // leaving the band went pale with it. A paler stretch of a long dark
    // line, which meets the line at its ends only, still takes its ink.
    const std::vector<std::array<double, 3>> palette{{254, 254, 254}, {51, 51, 51}, {102, 102, 102}, {211, 211, 211}};
    struct Case {
        const char* what;
        std::vector<std::uint16_t> before, after;
    };
    const std::uint32_t width = 40;
    const std::vector<std::uint16_t> band = index_map({"0000000000000000000000000000000000000000", "0000000000000000000000000000000000000000", "0333333333333333333333333333333333333330", "0222222222222222222222222222222222222220", "0111111111111111111111111111111111111110", "0111111111111111111111111111111111111110", "0111111111111111111111111111111111111110", "0111111111111111111111111111111111111110", "0111111111111111111111111111111111111110", "0222222222222222222222222222222222222220", "0333333333333333333333333333333333333330", "0000000000000000000000000000000000000000"});
    const std::vector<std::uint16_t> stroke = index_map({"0000000000000000000322300000000000000000", "0000000000000000000322300000000000000000", "0333333333333333333322333333333333333330", "0222222222222222222222222222222222222220", "0111111111111111111111111111111111111110", "0111111111111111111111111111111111111110", "0111111111111111111111111111111111111110", "0111111111111111111111111111111111111110", "0111111111111111111111111111111111111110", "0222222222222222222222222222222222222220", "0333333333333333333333333333333333333330", "0000000000000000000000000000000000000000"});
    const Case cases[] = {
        {"the band between a stroke and its pale rim", band, band},
        {"and a thin stroke of its shade leaving it", stroke, stroke},
        {"a long paler stretch of a dark line", index_map({"0000000000000000000000000000000000000000", "0111122222222222222222222222222222211110", "0000000000000000000000000000000000000000"}), index_map({"0000000000000000000000000000000000000000", "0111111111111111111111111111111111111110", "0000000000000000000000000000000000000000"})},
    };
    for (const Case& c : cases) {
        std::vector<std::uint16_t> map = c.before;
        const auto height = std::uint32_t(map.size() / width);
        merge_line_shades(map, width, label_regions(map, width, height), palette, {});
        EXPECT_EQ(map, c.after) << c.what;
    }
}

TEST(MergeLineShades, ThePaleRowBetweenAnIsDotAndItsStemTakesTheGround)
{
    // 0 white, 1 a dark ink, 2 a pale shade of it: a small i whose dot (1)
    // sits a pale row above its stem, the row a piece of the shade that runs
    // on down the stem's side. Taken into the ink wholesale, the row joined
    // the dot to the top of its stem. Where the picture shows it much lighter
    // than both it takes the ground and only the rest of the shade the ink;
    // where it shows it about as dark it is a joint of a stroke's two shades
    // and the stroke stays whole. In `cover`, a digit d is a pixel d tenths of
    // the way from white to the ink.
    using Rgb = std::array<double, 3>;
    const Rgb ink{20, 20, 20};
    const double pale = 255 - 0.3 * (255 - 20);
    const std::vector<Rgb> palette{{255, 255, 255}, ink, {pale, pale, pale}};
    const std::vector<std::uint16_t> map = index_map({"00000000", "00011000", "00011000", "00222000", "00211000",
                                                       "00211000", "00211000", "00211000", "00211000", "00011000",
                                                       "00000000"});
    const auto stem = [](const char* gap) {
        return index_map({"00000000", "00011000", "00011000", gap, "00111000", "00111000", "00111000", "00111000",
                          "00111000", "00011000", "00000000"});
    };
    struct Case {
        const char* what;
        const char* gap_cover;
        bool pieced_lines; // false for a photograph
        std::vector<std::uint16_t> after;
    };
    const Case cases[] = {
        {"a gap lighter than both parts the dot from its stem", "00222000", true, stem("00000000")},
        {"a joint about as dark joins them", "00777000", true, stem("00111000")},
        {"a photograph's grain is left to the ink", "00222000", false, stem("00111000")},
    };
    for (const Case& c : cases) {
        const std::uint32_t width = 8, height = std::uint32_t(map.size() / width);
        const std::vector<std::uint8_t> rgb = cover_rgb(
            {"00000000", "00099000", "00099000", c.gap_cover, "00399000", "00399000", "00399000", "00399000",
             "00399000", "00099000", "00000000"},
            ink);
        std::vector<std::uint16_t> out = map;
        EXPECT_TRUE(merge_line_shades(out, width, label_regions(out, width, height), palette, {}, 1, nullptr, {},
                                      false, rgb, c.pieced_lines))
            << c.what;
        EXPECT_EQ(out, c.after) << c.what;
    }
}

TEST(MergeLineShades, AShadeFromALightDotThroughItsGapIntoTheStemStaysApartFromTheDot)
{
    // 0 a dark ground, 1 a light i's dot in its JPEG'd hue, 2 a shade on the
    // blend from the ground to the dot, 3 the stem's light grey: the shade
    // runs from under the dot through the gap into the stem's top. Taken into
    // the dot's colour it joined dot, gap and stem in one region, drawn at
    // half the dot's contrast. Where the picture shows the gap plainly darker
    // than the dot the shade keeps its own colour; where it shows it about as
    // light, a joint of one stroke's shades, it still takes the dot's. In the
    // picture, a digit d is a pixel d tenths of the way from the ground to the
    // stem's grey, 'd' the dot's colour and 's' the stem's.
    using Rgb = std::array<double, 3>;
    const Rgb ground{30, 30, 30}, dot{150, 90, 190}, stem{220, 220, 220};
    Rgb shade;
    for (std::size_t k = 0; k < 3; ++k)
        shade[k] = ground[k] + 0.8 * (dot[k] - ground[k]);
    const std::vector<Rgb> palette{ground, dot, shade, stem};
    const std::vector<std::uint16_t> map = index_map({"0000000", "0001000", "0001000", "0002200", "0002200",
                                                       "0003300", "0003300", "0003300", "0003300", "0000000"});
    const auto picture = [&](const char* gap) {
        std::vector<std::uint8_t> rgb;
        for (const char* row : {"0000000", "000d000", "000d000", gap, "0006600", "000ss00", "000ss00", "000ss00",
                                "000ss00", "0000000"})
            for (const char* p = row; *p; ++p)
                for (std::size_t k = 0; k < 3; ++k)
                    rgb.push_back(std::uint8_t(std::lround(
                        *p == 'd' ? dot[k] : *p == 's' ? stem[k] : ground[k] + (*p - '0') / 10.0 * (stem[k] - ground[k]))));
        return rgb;
    };
    struct Case {
        const char* what;
        const char* gap;
        std::vector<std::uint16_t> after;
    };
    const Case cases[] = {
        {"a gap darker than the dot keeps the shade apart", "0001100", map},
        {"a joint about as light joins it to the dot", "0006600",
         index_map({"0000000", "0001000", "0001000", "0001100", "0001100", "0003300", "0003300", "0003300",
                    "0003300", "0000000"})},
    };
    for (const Case& c : cases) {
        const std::uint32_t width = 7, height = std::uint32_t(map.size() / width);
        std::vector<std::uint16_t> out = map;
        merge_line_shades(out, width, label_regions(out, width, height), palette, {}, 1, nullptr, {}, false,
                          picture(c.gap), false);
        EXPECT_EQ(out, c.after) << c.what;
    }
}

TEST(MergeGradientCells, CellsWithNoEdgeBetweenThemJoin)
{
    // A ramp 12 px wide, 4 rows, cut into cells of 4 columns (indices 0, 1,
    // 2); `step` is the change of the red channel from column to column, and
    // `jump` is added to it from the second cell on.
    struct Case {
        const char* what;
        int step;
        int jump;
        std::vector<std::uint8_t> fixed;
        double added;
        std::size_t colours;  // new colours made
        std::size_t distinct; // indices left in the map
        double free = 0.0;    // the rise of the picture's error a join may make in any case
    };
    const Case cases[] = {
        {"a smooth ramp becomes one cell", 2, 0, {}, 100.0, 1, 1},
        {"a joined cell holds no more error than a cell may", 6, 0, {}, 100.0, 1, 2},
        {"the error all joins may add is bounded", 2, 0, {}, 3.0, 1, 2},
        {"an edge keeps two cells apart", 2, 40, {}, 100.0, 1, 2},
        {"a fixed colour keeps its cell", 2, 0, {0, 1, 0}, 100.0, 0, 3},
        {"a join that barely changes the picture goes past the bound", 2, 0, {}, 3.0, 1, 1, 20.0},
        {"one that changes it more stops at the bound", 2, 0, {}, 3.0, 1, 2, 0.5},
        {"a joined cell still holds no more error than a cell may", 6, 0, {}, 3.0, 1, 2, 1000.0},
        // Joins past the bound, each within the free rise, add up: together
        // they may raise the error by no more than one of them may.
        {"cheap joins past the bound that together stay within the free rise", 2, 0, {}, 0.0, 1, 1, 20.0},
        {"cheap joins past the bound stop once together they would rise more", 2, 0, {}, 0.0, 1, 2, 12.0},
    };
    constexpr std::uint32_t kWidth = 12, kHeight = 4;
    for (const Case& c : cases) {
        std::vector<std::uint16_t> map;
        std::vector<std::uint8_t> rgb;
        for (std::uint32_t y = 0; y < kHeight; ++y)
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                map.push_back(std::uint16_t(x / 4));
                rgb.insert(rgb.end(), {std::uint8_t(60 + c.step * int(x) + (x >= 4 ? c.jump : 0)), 120, 140});
            }
        const auto made = merge_gradient_cells(map, kWidth, label_regions(map, kWidth, kHeight), rgb, c.fixed, 3,
                                               10.0, 12.0, c.added, 1, c.free);
        EXPECT_EQ(made.size(), c.colours) << c.what;
        std::vector<std::uint16_t> seen = map;
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(std::size_t(std::unique(seen.begin(), seen.end()) - seen.begin()), c.distinct) << c.what;
        // A joined cell takes the mean of its pixels, under an index of its own.
        for (std::size_t k = 0; k < made.size(); ++k) {
            double red = 0.0, n = 0.0;
            for (std::size_t p = 0; p < map.size(); ++p)
                if (map[p] == 3 + k) {
                    red += rgb[3 * p];
                    n += 1.0;
                }
            ASSERT_GT(n, 0.0) << c.what;
            EXPECT_NEAR(made[k][0], red / n, 1e-9) << c.what;
            EXPECT_NEAR(made[k][1], 120.0, 1e-9) << c.what;
        }
    }
}

TEST(MergeGradientCells, APageMeetingItsGroundThroughAGapInItsRimKeepsItsColour)
{
    // 0 the white ground, 1 the page's grey shadow line, 2 the pale page,
    // 3 steps from the white: the page and the ground meet directly only
    // where the line has a gap.
    const std::array<std::uint8_t, 3> colours[] = {{255, 255, 255}, {220, 220, 220}, {252, 252, 252}};
    struct Case {
        const char* what;
        std::vector<std::uint16_t> map;
        bool joined;
    };
    const Case cases[] = {
        {"a gap of a pixel at its foot", index_map({"0000000000", "0111111100", "0122222100", "0122222100", "0122222100",
                                                   "0122222100", "0111112100", "0000000000"}),
         false},
        {"a gap of a pixel along a side", index_map({"0000000000", "0111111100", "0122222100", "0122222200", "0122222100",
                                            "0122222100", "0111111100", "0000000000"}),
         false},
        {"no line down a whole side: two cells of one flat colour", index_map({"0000000000", "0111111000", "0122222000",
                                                                      "0122222000", "0122222000", "0122222000",
                                                                      "0111111000", "0000000000"}),
         true},
    };
    for (const Case& c : cases) {
        std::vector<std::uint16_t> map = c.map;
        constexpr std::uint32_t width = 10, height = 8;
        std::vector<std::uint8_t> rgb;
        for (const std::uint16_t v : map)
            rgb.insert(rgb.end(), colours[v].begin(), colours[v].end());
        const std::vector<std::uint16_t> before = map;
        const auto made =
            merge_gradient_cells(map, width, label_regions(map, width, height), rgb, {}, 3, 10.0, 12.0, 100.0, 1, 10.0);
        EXPECT_EQ(made.size(), c.joined ? 1u : 0u) << c.what;
        if (!c.joined) {
            EXPECT_EQ(map, before) << c.what;
        }
        // The line is no cell of the page's or the ground's.
        for (std::size_t p = 0; p < map.size(); ++p) {
            if (before[p] == 1) {
                EXPECT_EQ(map[p], 1) << c.what;
            }
        }
    }
}

TEST(SegmentImage, ColourCountMergesThePalette)
{
    Image img(90, 30, {250, 250, 250});
    img.rect(0, 0, 30, 30, {200, 30, 30});
    img.rect(30, 0, 30, 30, {30, 30, 200});
    img.rect(60, 0, 30, 30, {30, 180, 30});
    EXPECT_EQ(segment(img.raster()).palette.size(), 3u);
    EXPECT_EQ(segment(img.raster(), 3).palette.size(), 3u);
    EXPECT_EQ(segment(img.raster(), 2).palette.size(), 2u);
    EXPECT_EQ(segment(img.raster(), 1).palette.size(), 2u);
    const RegionMap two = segment(img.raster(), 2);
    expect_consistent(two);
    EXPECT_EQ(two.region_sizes.size(), 2u);
}

TEST(SegmentImage, EdgeWidthMeasuresSoftEdges)
{
    // A disc whose edge ramps from white to dark over about 8 pixels: the band
    // is measured across it; a hard-edged disc measures 2.
    auto disc = [](double ramp) {
        Image img(120, 100, {255, 255, 255});
        for (std::uint32_t y = 0; y < 100; ++y)
            for (std::uint32_t x = 0; x < 120; ++x) {
                const double d = std::hypot(x - 60.0, y - 50.0);
                const double t = ramp > 0 ? std::clamp((36.0 - d) / ramp + 0.5, 0.0, 1.0) : (d <= 36.0);
                const auto v = std::uint8_t(std::lround(255 - 235 * t));
                img.set(x, y, {v, v, std::uint8_t(255 - (255 - v) / 2)});
            }
        return img.raster();
    };
    const RegionMap soft = segment(disc(8.0));
    expect_consistent(soft);
    EXPECT_GE(soft.edge_width, 6.0);
    EXPECT_LE(soft.edge_width, 10.0);
    EXPECT_EQ(soft.min_region_size, auto_min_region_size(120, 100, soft.edge_width));
    EXPECT_EQ(segment(disc(0.0)).edge_width, 2.0);
}

TEST(SegmentImage, FaintLinesDrawnInTheirOwnColourLeaveTheEdgeWidthAsItWas)
{
    // A small dark disc, its edge a little blurred, beside five long faint
    // lines four levels under white and 2 px wide: the lines are drawn in a
    // colour of their own where no strong edge lies, and the changes to it
    // were measured as bands of no width, which outnumbered the disc's and
    // made its edge crisp.
    struct Ends {
        double x0, x1; // at the top row and the bottom one
    };
    constexpr std::array<Ends, 5> kLines{{{95, 110}, {125, 150}, {190, 160}, {140, 185}, {170, 120}}};
    auto picture = [&](bool lines) {
        Image img(200, 140, {255, 255, 255});
        for (std::uint32_t y = 0; y < 140; ++y)
            for (std::uint32_t x = 0; x < 200; ++x) {
                const double d = std::hypot(x + 0.5 - 45.0, y + 0.5 - 70.0);
                double v = 255.0 - 215.0 * std::clamp((12.0 - d) / 2.0 + 0.5, 0.0, 1.0);
                for (const Ends& e : kLines) {
                    const double cx = e.x0 + (e.x1 - e.x0) * (double(y) + 0.5 - 2.0) / 136.0;
                    if (lines)
                        v = std::min(v, 255.0 - 4.0 * std::clamp(1.5 - std::abs(double(x) + 0.5 - cx), 0.0, 1.0));
                }
                const auto c = std::uint8_t(std::lround(v));
                img.set(x, y, {c, c, c});
            }
        return img.raster();
    };
    const RegionMap alone = segment(picture(false));
    const RegionMap beside = segment(picture(true));
    expect_consistent(beside);
    // The lines are drawn, in a shade only a few levels under white.
    std::size_t faint = 0;
    for (std::size_t p = 0; p < beside.labels.size(); ++p) {
        const auto& c = beside.palette[beside.region_colour_index[beside.labels[p]]].rgb;
        faint += p % 200 >= 90 && c[0] < 255 && c[0] >= 248;
    }
    EXPECT_GE(faint, 5u * 100u);
    EXPECT_GE(alone.edge_width, 3.0);
    EXPECT_EQ(beside.edge_width, alone.edge_width);
}

TEST(SegmentImage, ASoftEdgeStepsDownItsRampButCrispEdgesAndBandsStay)
{
    // A dark disc on white whose edge ramps over `ramp` pixels, as a small
    // picture's anti-aliased edge does once enlarged several times; with
    // `ring`, a grey ring of that width between the disc and the ground.
    struct Case {
        const char* name;
        double ramp;
        double ring;
        double grain; // the largest offset of a pixel's level, drawn at random
        std::size_t least_colours, most_colours;
        double most_ramp_rms; // summed channels, over the pixels well inside the ramp
    };
    const Case cases[] = {
        {"an enlarged edge ramping over 6 px", 6.0, 0.0, 0.0, 3, 6, 70.0},
        {"an enlarged edge ramping over 9 px", 9.0, 0.0, 0.0, 3, 6, 70.0},
        {"an enlarged edge ramping over 6 px, with grain", 6.0, 0.0, 6.0, 3, 6, 80.0},
        {"a crisp anti-aliased edge", 1.0, 0.0, 0.0, 2, 2, 1e9},
        // One shade, on the ground's side (see
        // AScansTwoPixelEdgeIsShadedOnTheSideOfTheShapeUnderneath).
        {"a scan's edge, a little blurred, with grain", 2.5, 0.0, 10.0, 2, 3, 1e9},
        {"a crisp grey ring 8 px wide between the disc and the ground", 1.0, 8.0, 0.0, 3, 3, 1e9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr double kRadius = 45.0;
        Image img(160, 140, {255, 255, 255});
        std::vector<double> inside(160 * 140, 0.0);
        std::mt19937 random(7);
        std::uniform_real_distribution<double> offset(-c.grain, c.grain);
        for (std::uint32_t y = 0; y < 140; ++y)
            for (std::uint32_t x = 0; x < 160; ++x) {
                const double d = std::hypot(x + 0.5 - 80.0, y + 0.5 - 70.0);
                const auto cover = [&](double r) { return std::clamp((r - d) / c.ramp + 0.5, 0.0, 1.0); };
                const double disc = cover(kRadius), ring = c.ring > 0 ? cover(kRadius + c.ring) : disc;
                // White, then the ring's grey, then the disc's dark blue.
                const double v = std::clamp(255.0 - 125.0 * ring - 105.0 * disc + offset(random), 0.0, 255.0);
                inside[y * 160 + x] = c.ring > 0 ? 0.0 : disc;
                img.set(x, y, {std::uint8_t(std::lround(v)), std::uint8_t(std::lround(v)),
                               std::uint8_t(std::lround(255.0 - (255.0 - v) / 2))});
            }
        const RgbRaster raster = img.raster();
        const RegionMap m = segment(raster);
        expect_consistent(m);
        std::size_t used = 0;
        for (const PaletteColour& p : m.palette)
            used += p.pixel_count > 0;
        EXPECT_GE(used, c.least_colours);
        EXPECT_LE(used, c.most_colours);
        double sum = 0.0;
        std::size_t count = 0;
        for (std::size_t p = 0; p < inside.size(); ++p) {
            if (inside[p] < 0.15 || inside[p] > 0.85)
                continue;
            const auto& drawn = m.palette[m.region_colour_index[m.labels[p]]].rgb;
            double e = 0.0;
            for (std::size_t k = 0; k < 3; ++k)
                e += std::abs(double(drawn[k]) - double(raster.data[3 * p + k]));
            sum += e * e;
            ++count;
        }
        if (count > 0) {
            EXPECT_LE(std::sqrt(sum / double(count)), c.most_ramp_rms);
        }
    }
}

// How far (RMS per channel) the map draws the measured pixels from their
// clean colours.
double drawn_rms(const RegionMap& m, const std::vector<std::array<double, 3>>& clean,
                 const std::vector<std::uint8_t>& measured)
{
    double squared = 0.0;
    std::size_t count = 0;
    for (std::size_t p = 0; p < clean.size(); ++p) {
        if (!measured[p])
            continue;
        const auto& drawn = m.palette[m.region_colour_index[m.labels[p]]].rgb;
        for (std::size_t k = 0; k < 3; ++k)
            squared += (double(drawn[k]) - clean[p][k]) * (double(drawn[k]) - clean[p][k]);
        ++count;
    }
    return std::sqrt(squared / double(3 * count));
}

TEST(SegmentImage, ASlowRampIsDrawnInBandsOfItsOwnShadesButAFlatFillStaysFlat)
{
    // A disc on white whose fill shades slowly across it, as an icon's shell
    // or panel does once enlarged: drawn in a few flat cells, every pixel
    // but those near a cell's mean was far off. Grain over a flat fill, as a
    // scan's, is no ramp and takes no bands. A soft rim, which no band draws
    // better, must not keep the ramp inside it flat.
    enum class Way { Across, Down, Round, Flat };
    struct Case {
        const char* name;
        std::array<double, 3> from, to; // the fill's colour at the start and the end of the ramp
        Way way;
        double rim;   // pixels over which the disc's edge fades into the white
        double grain; // the spread of a channel's offset, drawn at random
        double most_rms; // per channel, over the disc well inside its edge, against the clean fill
        std::size_t most_colours;
        double ground = 255.0; // the level of the picture's ground, all three channels
    };
    const Case cases[] = {
        {"a light shell shading from white to grey across it", {250, 250, 250}, {196, 196, 202}, Way::Across, 1.0, 0.0, 3.0, 20},
        {"the same under grain", {250, 250, 250}, {196, 196, 202}, Way::Across, 1.0, 3.0, 3.0, 20},
        {"a blue panel shading down it", {60, 110, 200}, {150, 190, 240}, Way::Down, 1.0, 2.0, 3.2, 24},
        {"a grey lens lit from its middle", {235, 235, 238}, {150, 150, 160}, Way::Round, 1.0, 2.0, 3.5, 24},
        {"a flat grey fill under a scan's grain", {200, 200, 205}, {200, 200, 205}, Way::Flat, 1.0, 4.0, 1e9, 2},
        {"a pale blue panel with a soft rim shading down it", {200, 215, 235}, {160, 180, 215}, Way::Down, 3.0, 0.0, 2.2, 24},
        {"the same shading across it", {200, 215, 235}, {160, 180, 215}, Way::Across, 3.0, 0.0, 2.2, 24},
        // A few levels across the whole fill, as a hazy sky shades: its cells
        // each spanned less than a band's step and stayed flat, in bands.
        {"a pale sky under grain shading a few levels across it", {196, 214, 240}, {210, 226, 244}, Way::Across, 1.0, 1.5, 1.2, 24},
        // A night scene or an underexposed shot: all its shading lies in a
        // few dozen dark levels, and bands as far apart as a light picture's
        // showed as contours. Grain on a dark flat fill is still no ramp.
        {"a dark vignette on a darker ground", {44, 46, 52}, {14, 15, 20}, Way::Round, 1.0, 1.0, 1.0, 24, 6.0},
        {"a dark flat fill under grain on a darker ground", {30, 30, 34}, {30, 30, 34}, Way::Flat, 1.0, 3.0, 1e9, 2, 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr std::uint32_t kW = 240, kH = 220;
        constexpr double kRadius = 95.0;
        const auto g = std::uint8_t(c.ground);
        Image img(kW, kH, {g, g, g});
        std::vector<std::array<double, 3>> clean(std::size_t(kW) * kH);
        std::vector<std::uint8_t> measured(std::size_t(kW) * kH, 0);
        std::mt19937 random(23);
        std::normal_distribution<double> offset(0.0, c.grain > 0 ? c.grain : 1.0);
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x) {
                const double dx = x + 0.5 - kW / 2.0, dy = y + 0.5 - kH / 2.0, d = std::hypot(dx, dy);
                const double cover = std::clamp((kRadius - d) / c.rim + 0.5, 0.0, 1.0);
                const double t = c.way == Way::Across ? (dx + kRadius) / (2 * kRadius)
                                 : c.way == Way::Down ? (dy + kRadius) / (2 * kRadius)
                                 : c.way == Way::Round ? d / kRadius
                                                       : 0.0;
                std::array<std::uint8_t, 3> px;
                for (std::size_t k = 0; k < 3; ++k) {
                    const double fill = c.from[k] + std::clamp(t, 0.0, 1.0) * (c.to[k] - c.from[k]);
                    clean[std::size_t(y) * kW + x][k] = fill;
                    const double v = c.ground + cover * (fill - c.ground) + (c.grain > 0 ? offset(random) : 0.0);
                    px[k] = std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
                }
                measured[std::size_t(y) * kW + x] = d < kRadius - 4.0;
                img.set(x, y, px);
            }
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        std::size_t used = 0;
        for (const PaletteColour& p : m.palette)
            used += p.pixel_count > 0;
        EXPECT_LE(used, c.most_colours);
        const double rms = drawn_rms(m, clean, measured);
        EXPECT_LE(rms, c.most_rms) << used << " colours";
    }
}

TEST(SegmentImage, APhotosContinuousToneIsDrawnInFinerBandsThanArtworksRamps)
{
    // A backdrop or a sky shading slowly across the whole frame, under a
    // sensor's grain: its ramps hold nearly all of the picture, which
    // artwork's few gradients among flat fills never do. In bands a full step
    // apart its shading showed as contours from one side to the other.
    enum class Way { Diagonal, Down };
    struct Case {
        const char* name;
        std::array<double, 3> from, to; // the backdrop's colour at the start and the end of its ramp
        Way way;
        bool product;    // a crisp flat box standing on the backdrop
        double grain;    // the spread of a channel's offset, drawn at random
        double most_rms; // per channel, over the backdrop away from the box, against its clean shading
        std::array<double, 3> across{}; // added from the left side to the right: a change across the ramp
        std::size_t most_regions = 300;
        double skyline = 0.0; // of the frame's height, at the bottom: a flat dark ground with towers above it
    };
    const Case cases[] = {
        {"a grey studio backdrop shading diagonally", {215, 215, 220}, {120, 122, 130}, Way::Diagonal, false, 2.0, 1.05},
        {"the same with a product standing on it", {215, 215, 220}, {120, 122, 130}, Way::Diagonal, true, 2.0, 1.05},
        {"a blue sky paling down to the horizon", {70, 120, 200}, {190, 215, 240}, Way::Down, false, 1.5, 1.05},
        // Its bands follow the ramp; each is cut across too, or it is off
        // by the change along it (2.2 and 1.9 so). Cut both ways at a step
        // a little coarser than the bands alone, for about as many pieces.
        {"a sky paling down, warmed by a glow on one side", {70, 120, 200}, {190, 215, 240}, Way::Down, false, 1.5,
         1.8, {60, 20, -50}, 400},
        {"a backdrop shading diagonally under a hue shift across", {215, 200, 220}, {120, 122, 130}, Way::Diagonal,
         true, 2.0, 1.5, {-30, 25, -35}},
        // A flat silhouette is no ramp, but it left the sky under three
        // quarters of the picture, and the sky's bands a full step apart
        // (1.31 and 1.37 a channel).
        {"a sky over a dark skyline", {70, 120, 200}, {190, 215, 240}, Way::Down, false, 1.5, 1.05, {}, 300, 0.3},
        {"a sky over a dark skyline, the sky under a grain of 3", {70, 120, 200}, {190, 215, 240}, Way::Down, false,
         3.0, 1.25, {}, 300, 0.4},
        // Over a skyline of more than half the frame the sky's bands held
        // under half the picture and stayed a full step apart (1.43 and
        // 1.48 a channel).
        {"a sky over a dark skyline of more than half the frame", {70, 120, 200}, {190, 215, 240}, Way::Down, false,
         1.5, 1.05, {}, 300, 0.55},
        {"a sky over a dark skyline of two thirds of the frame, under a grain of 3", {70, 120, 200}, {190, 215, 240},
         Way::Down, false, 3.0, 1.35, {}, 300, 0.67},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr std::uint32_t kW = 360, kH = 280;
        Image img(kW, kH, {0, 0, 0});
        std::vector<std::array<double, 3>> clean(std::size_t(kW) * kH);
        std::vector<std::uint8_t> measured(std::size_t(kW) * kH, 0);
        std::mt19937 random(31);
        std::normal_distribution<double> offset(0.0, c.grain);
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x) {
                const double u = (x + 0.5) / kW, v = (y + 0.5) / kH;
                const double t = c.way == Way::Diagonal ? (u + v) / 2.0 : v;
                const bool on_box = c.product && x >= 140 && x < 220 && y >= 100 && y < 200;
                const bool near_box = c.product && x + 6 >= 140 && x < 226 && y + 6 >= 100 && y < 206;
                // The skyline's top: its ground, two towers rising over it.
                const auto skyline_top = [&](std::uint32_t at) {
                    const double tower = at >= 60 && at < 110 ? 0.2 : at >= 230 && at < 300 ? 0.12 : 0.0;
                    return double(kH) * (1.0 - c.skyline - (c.skyline > 0.0 ? tower : 0.0));
                };
                const bool on_skyline = c.skyline > 0.0 && y >= skyline_top(x);
                const bool near_skyline = c.skyline > 0.0 && (y + 6 >= skyline_top(x) ||
                                                              y + 6 >= skyline_top(x >= 6 ? x - 6 : 0) ||
                                                              y + 6 >= skyline_top(std::min(x + 6, kW - 1)));
                std::array<std::uint8_t, 3> px;
                for (std::size_t k = 0; k < 3; ++k) {
                    const double fill = c.from[k] + t * (c.to[k] - c.from[k]) + (u - 0.5) * c.across[k];
                    clean[std::size_t(y) * kW + x][k] = fill;
                    const double v8 = (on_box ? std::array<double, 3>{180, 40, 30}[k]
                                       : on_skyline ? std::array<double, 3>{24, 26, 30}[k]
                                                    : fill) +
                                      offset(random);
                    px[k] = std::uint8_t(std::clamp(std::lround(v8), 0L, 255L));
                }
                measured[std::size_t(y) * kW + x] =
                    !near_box && !near_skyline && x >= 6 && y >= 6 && x + 6 < kW && y + 6 < kH;
                img.set(x, y, px);
            }
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        EXPECT_LE(drawn_rms(m, clean, measured), c.most_rms) << m.region_sizes.size() << " regions";
        // Finer bands, not a photo's patches: a few hundred shapes at most.
        EXPECT_LE(m.region_sizes.size(), c.most_regions);
    }
}

TEST(SegmentImage, AGrainedArtworksGradientPanelOnItsGroundKeepsArtworksBands)
{
    // A scanned flyer: a gradient panel on a flat ground, under the scan's
    // grain. The ground the frame cuts on every side is what the panel lies
    // on, no silhouette; over a flat band across the bottom the ground is cut
    // as a sky would be, but the panel within it is not. It holds too little
    // of the picture to be a photo's tone and keeps artwork's bands.
    struct Case {
        const char* name;
        double band; // of the frame's height, at the bottom: a flat dark band the frame cuts
    };
    const Case cases[] = {
        {"a panel on its ground", 0.0},
        {"the same over a dark band across the bottom", 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr std::uint32_t kW = 360, kH = 280;
        constexpr std::uint32_t kX0 = 60, kX1 = 220, kY0 = 40, kY1 = 160;
        Image img(kW, kH, {0, 0, 0});
        std::mt19937 random(53);
        std::normal_distribution<double> offset(0.0, 1.5);
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x) {
                const bool on_panel = x >= kX0 && x < kX1 && y >= kY0 && y < kY1;
                const bool on_band = double(y) >= double(kH) * (1.0 - c.band);
                const double t = (y - kY0 + 0.5) / double(kY1 - kY0);
                std::array<std::uint8_t, 3> px;
                for (std::size_t k = 0; k < 3; ++k) {
                    const double fill = on_panel  ? std::array<double, 3>{60, 120, 200}[k] +
                                                       t * std::array<double, 3>{140, 100, 50}[k]
                                        : on_band ? std::array<double, 3>{30, 34, 40}[k]
                                                  : std::array<double, 3>{246, 244, 238}[k];
                    px[k] = std::uint8_t(std::clamp(std::lround(fill + offset(random)), 0L, 255L));
                }
                img.set(x, y, px);
            }
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        // The panel's shades, away from its rim: 20 in bands a full step
        // apart, 27 in the finer bands.
        std::set<std::array<std::uint8_t, 3>> shades;
        for (std::uint32_t y = kY0 + 6; y + 6 < kY1; ++y)
            for (std::uint32_t x = kX0 + 6; x + 6 < kX1; ++x)
                shades.insert(m.palette[m.region_colour_index[m.labels[std::size_t(y) * kW + x]]].rgb);
        EXPECT_LE(shades.size(), 23u);
    }
}

TEST(SegmentImage, APhotosFineBandsMeetWithoutSpecksWhereItsCellsMeet)
{
    // Where two of a photo's cells meet, its grain leaves specks of other
    // palette colours, each too small to be a cell: drawn flat in their own
    // colours they speckled the seam between the cells' bands. Each takes the
    // band it lies in, so the drawn colour only steps from band to band.
    struct Case {
        const char* name;
        std::array<double, 3> from, to; // the backdrop's colour at the left and the right
        double grain;
        std::size_t most_specks; // some lie beside cells drawn flat, or beside other specks only
    };
    const Case cases[] = {
        {"a grey studio backdrop", {215, 215, 220}, {120, 122, 130}, 4.0, 65},
        {"a blue sky", {70, 120, 200}, {190, 215, 240}, 3.0, 20},
        {"a warm wall", {230, 190, 150}, {150, 100, 70}, 5.0, 170},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr std::uint32_t kW = 360, kH = 280;
        Image img(kW, kH, {0, 0, 0});
        std::mt19937 random(47);
        std::normal_distribution<double> offset(0.0, c.grain);
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x) {
                const double u = (x + 0.5) / kW, v = (y + 0.5) / kH;
                const double t = (2.0 * u + v) / 3.0;
                std::array<std::uint8_t, 3> px;
                for (std::size_t k = 0; k < 3; ++k)
                    px[k] = std::uint8_t(
                        std::clamp(std::lround(c.from[k] + t * (c.to[k] - c.from[k]) + offset(random)), 0L, 255L));
                img.set(x, y, px);
            }
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        // Specks: regions of a few pixels, away from the picture's edge.
        std::vector<std::uint8_t> at_edge(m.region_sizes.size(), 0);
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x)
                if (x < 4 || y < 4 || x + 4 >= kW || y + 4 >= kH)
                    at_edge[m.labels[std::size_t(y) * kW + x]] = 1;
        std::size_t specks = 0;
        for (std::size_t r = 0; r < m.region_sizes.size(); ++r)
            specks += !at_edge[r] && m.region_sizes[r] < 64;
        EXPECT_LE(specks, c.most_specks) << m.region_sizes.size() << " regions";
    }
}

TEST(SegmentImage, AClearJpegdSkyIsDrawnInTheFinerBandsOfAPhoto)
{
    // A clean sky or backdrop, its grain under half a level, saved as a
    // JPEG: it holds too little grain to tell it from a clean render by, and
    // was drawn in artwork's bands, contours across the whole picture. The
    // JPEG's blocks, stepping where they meet, tell it is a photo.
    struct Case {
        const char* name;
        std::array<double, 3> from, to; // at the top and at the bottom
        const char* quality;
    };
    const Case cases[] = {
        {"a blue sky paling down to the horizon, at 85", {70, 120, 200}, {190, 215, 240}, "85"},
        {"the same at 95", {70, 120, 200}, {190, 215, 240}, "95"},
        {"a warm studio backdrop darkening down, at 90", {225, 205, 180}, {120, 100, 85}, "90"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr std::uint32_t kW = 480, kH = 360;
        std::vector<std::array<double, 3>> clean(std::size_t(kW) * kH);
        std::string ppm = "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n";
        std::mt19937 random(41);
        std::normal_distribution<double> offset(0.0, 0.3);
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x)
                for (std::size_t k = 0; k < 3; ++k) {
                    const double fill = c.from[k] + (y + 0.5) / kH * (c.to[k] - c.from[k]);
                    clean[std::size_t(y) * kW + x][k] = fill;
                    ppm += char(std::uint8_t(std::clamp(std::lround(fill + offset(random)), 0L, 255L)));
                }
        const peer::Scratch scratch("kl-jpeg-sky");
        scratch.write("sky.ppm", ppm);
        ASSERT_EQ(peer::run_quiet({"convert", scratch.path("sky.ppm"), "-quality", c.quality, scratch.path("sky.jpg")}),
                  0);
        ASSERT_EQ(peer::run_quiet({"convert", scratch.path("sky.jpg"), "PNG24:" + scratch.path("sky.png")}), 0);
        const auto picture = testing_images::load_png(scratch.path("sky.png"));
        ASSERT_TRUE(picture.has_value());
        const RegionMap m = segment(*picture);
        expect_consistent(m);
        std::vector<std::uint8_t> measured(clean.size(), 0);
        for (std::uint32_t y = 6; y + 6 < kH; ++y)
            for (std::uint32_t x = 6; x + 6 < kW; ++x)
                measured[std::size_t(y) * kW + x] = 1;
        // Bands a full step apart are off by 1.3 to 1.4 a channel.
        EXPECT_LE(drawn_rms(m, clean, measured), 1.1) << m.region_sizes.size() << " regions";
        EXPECT_LE(m.region_sizes.size(), 300u);
    }
}

TEST(SegmentImage, ALargeFillInAPaletteColourItSharesIsDrawnInItsOwn)
{
    // An off-white label lies within the palette's merge radius of the white
    // ground under grain, and the two share a colour, the mean of both: the
    // label, a large part of the picture, was drawn several levels off its own
    // colour, and the ground off white. The card keeps its colour.
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* name;
        Rgb ground, card, label;
    };
    const Case cases[] = {
        {"an off-white label on a grey card", {255, 255, 255}, {190, 190, 194}, {248, 247, 245}},
        {"the same label on a dark card", {255, 255, 255}, {70, 70, 80}, {248, 247, 245}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image img(200, 180, c.ground);
        std::mt19937 random(29);
        std::normal_distribution<double> grain(0.0, 5.0);
        for (std::uint32_t y = 0; y < 180; ++y)
            for (std::uint32_t x = 0; x < 200; ++x) {
                const bool on_card = x >= 20 && x < 180 && y >= 20 && y < 160;
                const bool on_label = x >= 40 && x < 160 && y >= 40 && y < 140;
                const Rgb& fill = on_label ? c.label : on_card ? c.card : c.ground;
                Rgb px;
                for (std::size_t k = 0; k < 3; ++k)
                    px[k] = std::uint8_t(std::clamp(std::lround(fill[k] + grain(random)), 0L, 255L));
                img.set(x, y, px);
            }
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto off = [&](std::uint32_t x, std::uint32_t y, const Rgb& want) {
            const auto& got = m.palette[m.region_colour_index[m.labels[std::size_t(y) * 200 + x]]].rgb;
            return std::abs(got[0] - want[0]) + std::abs(got[1] - want[1]) + std::abs(got[2] - want[2]);
        };
        EXPECT_LE(off(100, 90, c.label), 3) << "the label";
        // The ground's grain is clipped at white: its mean lies a little under it.
        EXPECT_LE(off(5, 5, c.ground), 8) << "the ground";
        EXPECT_LE(off(30, 90, c.card), 3) << "the card";
    }
}

TEST(SegmentImage, ASoftEdgesShadesHoldTogetherAlongItThroughGrain)
{
    // A large grey disc on white whose edge ramps over 6 pixels, as a light
    // rule of an enlarged icon does, with grain that here and there breaks
    // the ramp's slow, steady rise: its shades must still run round the edge
    // in a few long pieces, not in a path for every stretch between two
    // grains, and cover most of the ramp.
    struct Case {
        const char* name;
        double grain; // the spread of a channel's offset, drawn at random
        unsigned seed;
    };
    const Case cases[] = {
        {"light grain", 3.0, 11},
        {"light grain, another draw", 3.0, 13},
        {"heavier grain", 4.0, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr std::uint32_t kSize = 420;
        constexpr double kRadius = 170.0, kRamp = 6.0;
        Image img(kSize, kSize, {245, 245, 245});
        std::vector<double> inside(std::size_t(kSize) * kSize, 0.0);
        std::mt19937 random(c.seed);
        std::normal_distribution<double> offset(0.0, c.grain);
        for (std::uint32_t y = 0; y < kSize; ++y)
            for (std::uint32_t x = 0; x < kSize; ++x) {
                const double d = std::hypot(x + 0.5 - kSize / 2.0, y + 0.5 - kSize / 2.0);
                const double disc = std::clamp((kRadius - d) / kRamp + 0.5, 0.0, 1.0);
                inside[std::size_t(y) * kSize + x] = disc;
                const auto level = [&](double ground, double ink) {
                    return std::uint8_t(std::lround(std::clamp(ground + (ink - ground) * disc + offset(random), 0.0, 255.0)));
                };
                img.set(x, y, {level(245.0, 185.0), level(245.0, 184.0), level(243.0, 180.0)});
            }
        const RgbRaster raster = img.raster();
        const RegionMap m = segment(raster);
        expect_consistent(m);
        // The two sides are the colours of the centre and of a corner; every
        // other region is a piece of a shade.
        const std::uint16_t ground = m.region_colour_index[m.labels[0]];
        const std::uint16_t disc = m.region_colour_index[m.labels[std::size_t(kSize / 2) * kSize + kSize / 2]];
        std::size_t pieces = 0;
        for (std::size_t r = 0; r < m.region_colour_index.size(); ++r)
            pieces += m.region_colour_index[r] != ground && m.region_colour_index[r] != disc;
        EXPECT_GE(pieces, 2u);
        EXPECT_LE(pieces, 6u);
        std::size_t ramp = 0, shaded = 0;
        for (std::size_t p = 0; p < inside.size(); ++p) {
            if (inside[p] < 0.25 || inside[p] > 0.75)
                continue;
            const std::uint16_t colour = m.region_colour_index[m.labels[p]];
            ++ramp;
            shaded += colour != ground && colour != disc;
        }
        EXPECT_GE(shaded, ramp * 8 / 10);
    }
}

TEST(AutoMinRegionSize, Formula)
{
    // d = min side / 600 (at least 0.5): 12 d^2 up to d = 1, 12 d from there.
    EXPECT_EQ(auto_min_region_size(10, 10, 0.0), 4u);
    EXPECT_EQ(auto_min_region_size(480, 500, 2.0), 8u);     // d = 0.8, 7.68
    EXPECT_EQ(auto_min_region_size(600, 600, 2.0), 12u);
    EXPECT_EQ(auto_min_region_size(1200, 900, 2.0), 18u);   // d = 1.5
    EXPECT_EQ(auto_min_region_size(1200, 900, 5.0), 54u);
    EXPECT_EQ(auto_min_region_size(1200, 900, 3.5), 27u);
    EXPECT_EQ(auto_min_region_size(6000, 4000, 2.0), 80u);  // d = 6.67: a 2 px line 40 px long stays
}

TEST(SegmentImage, ThinArtworkKeepsItsColour)
{
    // Lines 2 px wide have no flat pixel, so their colour is never among the
    // flat colours near them; they must still keep it: on a small icon, on an
    // image large enough for an area-based minimum region to swallow each
    // line, and in white on a coloured badge whose white is flat only at the
    // far-away margin.
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* what;
        std::uint32_t size;
        Rgb ink, ground;
        std::uint32_t lines, length;
    };
    const Rgb white{255, 255, 255};
    for (const Case c : {Case{"black on a 48 px icon", 48, {10, 10, 10}, white, 4, 30},
                         Case{"red on a 48 px icon", 48, {210, 30, 30}, white, 4, 30},
                         Case{"black lines on 1200 px", 1200, {20, 20, 20}, white, 16, 20},
                         Case{"white on a teal badge", 64, white, {42, 157, 143}, 4, 36}}) {
        Image img(c.size, c.size, white);
        img.rect(3, 3, c.size - 6, c.size - 6, c.ground);
        std::vector<std::uint8_t> line(std::size_t(c.size) * c.size, 0);
        for (std::uint32_t i = 0; i < c.lines; ++i) {
            const std::uint32_t at = 10 + i * (c.size - 20) / c.lines;
            const bool across = i % 2 == 0;
            img.rect(across ? 10 : at, across ? at : 10, across ? c.length : 2, across ? 2 : c.length, c.ink);
            for (std::uint32_t k = 0; k < c.length; ++k)
                for (std::uint32_t t = 0; t < 2; ++t)
                    line[across ? std::size_t(at + t) * c.size + 10 + k : std::size_t(10 + k) * c.size + at + t] = 1;
        }
        const RegionMap m = segment(img.raster(), std::nullopt, std::nullopt, 4);
        expect_consistent(m);
        const auto inked = [&](std::size_t p) {
            const auto& rgb = m.palette[m.region_colour_index[m.labels[p]]].rgb;
            return std::abs(rgb[0] - c.ink[0]) + std::abs(rgb[1] - c.ink[1]) + std::abs(rgb[2] - c.ink[2]) < 40;
        };
        std::uint64_t drawn = 0, kept = 0, spread = 0;
        for (std::size_t p = 0; p < line.size(); ++p) {
            const Rgb source{img.raster().data[3 * p], img.raster().data[3 * p + 1], img.raster().data[3 * p + 2]};
            drawn += line[p];
            kept += line[p] && inked(p);
            spread += source != c.ink && inked(p);
        }
        EXPECT_GE(kept, drawn * 8 / 10) << c.what;
        EXPECT_LE(spread, drawn / 10) << c.what;
    }
}

TEST(SegmentImage, StrokeRimsJoinTheStrokeButGreyArtworkStays)
{
    // Strokes 1 px wide between rims 1 px wide on each side: the rim holds
    // twice the core's pixels, so its grey is found before the stroke's black.
    // As a colour of its own it would outline every stroke with a ring; the
    // rim lies between the stroke and the ground, so it goes. Over a
    // see-through ground the rim was blended with white, not with that colour.
    // Grey hatching beside black lines is also a blend of white and black, but
    // it lies beside white only and is artwork: it stays.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb white{255, 255, 255}, black{0, 0, 0}, rim{128, 128, 128}, matte{255, 255, 0}, hatch{200, 200, 200};
    struct Case {
        const char* what;
        Rgb ground;
        std::optional<RgbColour> see_through;
        bool hatching;
    };
    for (const Case c : {Case{"on white", white, std::nullopt, false},
                         Case{"on a see-through ground", matte, RgbColour{255, 255, 0}, false},
                         Case{"beside grey hatching", white, std::nullopt, true}}) {
        Image img(60, 60, c.ground);
        for (std::uint32_t x = 8; x < 52; x += 8) {
            img.rect(x - 1, 5, 1, 50, rim);
            img.rect(x, 5, 1, 50, black);
            img.rect(x + 1, 5, 1, 50, rim);
        }
        if (c.hatching) {
            img = Image(60, 60, white);
            for (std::uint32_t x = 8; x < 30; x += 8)
                img.rect(x, 5, 1, 50, black);
            for (std::uint32_t x = 32; x < 56; x += 6)
                img.rect(x, 5, 2, 50, hatch);
        }
        CancelFlag cancel{false};
        const auto result = segment_image(img.raster(), 8.0f, std::nullopt, std::nullopt, 2, cancel, c.see_through);
        ASSERT_TRUE(result && *result) << c.what;
        const RegionMap& m = **result;
        expect_consistent(m);
        const auto holds = [&](Rgb want) {
            for (const PaletteColour& p : m.palette)
                if (p.pixel_count > 0 && std::abs(p.rgb[0] - want[0]) + std::abs(p.rgb[1] - want[1]) +
                                                 std::abs(p.rgb[2] - want[2]) < 30)
                    return true;
            return false;
        };
        EXPECT_TRUE(holds(black)) << c.what;
        if (c.hatching) {
            EXPECT_TRUE(holds(hatch)) << c.what;
        } else {
            EXPECT_FALSE(holds(rim)) << c.what;
            EXPECT_EQ(m.palette.size(), 2u) << c.what;
        }
    }
}

TEST(SegmentImage, TextALittleOffItsGroundUnderGrainKeepsItsInk)
{
    // Lines of small text a little lighter or darker than a tinted ground,
    // their strokes two pixels wide with soft rims, under a scan's grain.
    // The only flat colour is the ground and the ink lies nearer it than a
    // line colour usually must: the letters went into the ground and the
    // ground took blotches of the ink. A blank page of the same grain has
    // no ink to find.
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* what;
        int offset; // the ink's levels from the ground in each channel
        bool text;
    };
    const Rgb ground{123, 137, 143};
    for (const Case c : {Case{"lighter text", 15, true}, Case{"darker text", -15, true},
                         Case{"blank page", 21, false}}) {
        const std::uint32_t w = 360, h = 240;
        std::vector<double> ink_share(std::size_t(w) * h, 0.0);
        // Letters: a stem, a bar on top and a second stem beside, 7 px a letter.
        for (std::uint32_t top = 20; c.text && top + 14 < h; top += 24)
            for (std::uint32_t left = 10; left + 8 < w; left += 9) {
                const auto stroke = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t sw, std::uint32_t sh) {
                    for (std::uint32_t y = y0; y < y0 + sh; ++y)
                        for (std::uint32_t x = x0; x < x0 + sw; ++x)
                            ink_share[std::size_t(y) * w + x] = 1.0;
                    for (std::uint32_t y = y0 - 1; y <= y0 + sh; ++y)
                        for (std::uint32_t x = x0 - 1; x <= x0 + sw; ++x)
                            ink_share[std::size_t(y) * w + x] = std::max(ink_share[std::size_t(y) * w + x], 0.4);
                };
                stroke(left, top, 2, 12);
                stroke(left, top, 6, 2);
                if ((left / 9) % 3 != 2)
                    stroke(left + 5, top + 4, 2, 8);
            }
        std::mt19937 random(7);
        std::normal_distribution<double> grain(0.0, 3.0);
        Image img(w, h, ground);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                Rgb px;
                for (std::size_t k = 0; k < 3; ++k)
                    px[k] = std::uint8_t(std::clamp(
                        std::lround(ground[k] + c.offset * ink_share[std::size_t(y) * w + x] + grain(random)), 0L, 255L));
                img.set(x, y, px);
            }
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto inked = [&](std::size_t p) {
            const auto& rgb = m.palette[m.region_colour_index[m.labels[p]]].rgb;
            return std::abs((rgb[0] + rgb[1] + rgb[2]) / 3.0 - (ground[0] + ground[1] + ground[2]) / 3.0) >
                   std::abs(c.offset) / 2.0;
        };
        std::size_t cores = 0, cores_inked = 0, grounds = 0, grounds_inked = 0;
        for (std::size_t p = 0; p < ink_share.size(); ++p) {
            if (ink_share[p] == 1.0) {
                ++cores;
                cores_inked += inked(p);
            } else if (ink_share[p] == 0.0) {
                ++grounds;
                grounds_inked += inked(p);
            }
        }
        EXPECT_GE(cores_inked, cores * 3 / 4) << c.what;
        EXPECT_LE(grounds_inked, grounds / 50) << c.what;
        if (!c.text) {
            EXPECT_EQ(m.palette.size(), 1u) << c.what;
        }
    }
}

TEST(SegmentImage, FaintStrokesOverSeeThroughKeepTheirInk)
{
    // A hairline, flattened over white where it covers its pixels, alternates
    // along it between its ink and lighter blends of the ink and white. Over
    // a see-through ground, compared as white, each lighter pixel is the
    // line's rim, not the middle of a white line on the ink (it lies between
    // two darker ones along the line), and a shade a little lighter is a
    // blend of the ink and white, not a line colour of its own. Either way,
    // taken for the ground or for another colour, the line's pixels would be
    // specks between two of another colour and the line would vanish.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb matte{255, 255, 0}, white{255, 255, 255}, blue{92, 116, 215}, black{20, 20, 20};
    const RgbColour clear{255, 255, 0};
    const auto toward_white = [&](Rgb ink, double t) {
        Rgb out;
        for (std::size_t k = 0; k < 3; ++k)
            out[k] = std::uint8_t(std::lround(ink[k] + t * (255.0 - ink[k])));
        return out;
    };
    struct Case {
        const char* what;
        Rgb ground;
        std::optional<RgbColour> see_through;
        Rgb ink;
        double lighter; // of the way to white
    };
    for (const Case c : {Case{"blue on white", white, std::nullopt, blue, 0.35},
                         Case{"black on white", white, std::nullopt, black, 0.35},
                         Case{"blue over see-through", matte, clear, blue, 0.35},
                         Case{"black over see-through", matte, clear, black, 0.35},
                         Case{"grey over see-through", matte, clear, {60, 60, 60}, 0.35},
                         Case{"blue over see-through, a shade lighter", matte, clear, blue, 0.15},
                         Case{"black over see-through, a shade lighter", matte, clear, black, 0.15}}) {
        Image img(80, 60, c.ground);
        std::vector<std::size_t> line;
        for (std::uint32_t y = 10; y < 50; y += 10)
            for (std::uint32_t x = 5; x < 75; ++x) {
                img.set(x, y, x % 2 ? c.ink : toward_white(c.ink, c.lighter));
                line.push_back(std::size_t(y) * 80 + x);
            }
        CancelFlag cancel{false};
        const auto result = segment_image(img.raster(), 8.0f, std::nullopt, std::nullopt, 2, cancel, c.see_through);
        ASSERT_TRUE(result && *result) << c.what;
        const RegionMap& m = **result;
        expect_consistent(m);
        std::size_t inked = 0;
        for (const std::size_t p : line) {
            const auto& rgb = m.palette[m.region_colour_index[m.labels[p]]].rgb;
            inked += std::abs(rgb[0] - c.ink[0]) + std::abs(rgb[1] - c.ink[1]) + std::abs(rgb[2] - c.ink[2]) < 60;
        }
        EXPECT_GE(inked, line.size() * 9 / 10) << c.what;
    }

    // A lighter shade inside the artwork, away from the see-through colour,
    // is artwork of its own: a pair of lines, ink and shade, on an orange panel.
    Image img(80, 60, matte);
    img.rect(4, 4, 72, 52, {230, 150, 40});
    const Rgb shade = toward_white(blue, 0.15);
    for (std::uint32_t x = 10; x < 70; x += 8) {
        img.rect(x, 8, 2, 44, blue);
        img.rect(x + 2, 8, 2, 44, shade);
    }
    CancelFlag cancel{false};
    const auto result = segment_image(img.raster(), 8.0f, std::nullopt, std::nullopt, 2, cancel, clear);
    ASSERT_TRUE(result && *result);
    const RegionMap& m = **result;
    const auto& kept = m.palette[m.region_colour_index[m.labels[30 * 80 + 12]]].rgb;
    EXPECT_LT(std::abs(kept[0] - shade[0]) + std::abs(kept[1] - shade[1]) + std::abs(kept[2] - shade[2]), 12);
}

TEST(SegmentImage, WhiteArtworkOverSeeThroughStaysButPaleRimsGo)
{
    // The see-through colour is compared as white, so that the pale rims of
    // artwork over transparency go with it. White artwork is as near to that
    // white as to its own: its strokes, too thin to be flat, must keep their
    // white (they all went clear), while the half-covered rims of an orange
    // stroke still take no white, with a white disc in the palette.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb matte{255, 255, 0}, white{255, 255, 255}, orange{230, 120, 20}, rim{243, 190, 140};
    const RgbColour clear{255, 255, 0};
    struct Case {
        const char* what;
        Rgb stroke;
        bool rims;
    };
    for (const Case c : {Case{"white strokes", white, false}, Case{"orange strokes with pale rims", orange, true}}) {
        Image img(80, 60, matte);
        img.disc(12, 30, 7, white);
        std::vector<std::size_t> strokes, rims;
        for (std::uint32_t x = 28; x < 72; x += 8)
            for (std::uint32_t y = 8; y < 52; ++y) {
                img.rect(x, y, 2, 1, c.stroke);
                strokes.push_back(std::size_t(y) * 80 + x);
                strokes.push_back(std::size_t(y) * 80 + x + 1);
                if (c.rims)
                    for (const std::uint32_t at : {x - 1, x + 2}) {
                        img.set(at, y, rim);
                        rims.push_back(std::size_t(y) * 80 + at);
                    }
            }
        CancelFlag cancel{false};
        const auto result = segment_image(img.raster(), 8.0f, std::nullopt, std::nullopt, 2, cancel, clear);
        ASSERT_TRUE(result && *result) << c.what;
        const RegionMap& m = **result;
        expect_consistent(m);
        const auto near = [&](std::size_t p, Rgb want) {
            const auto& rgb = m.palette[m.region_colour_index[m.labels[p]]].rgb;
            return std::abs(rgb[0] - want[0]) + std::abs(rgb[1] - want[1]) + std::abs(rgb[2] - want[2]) < 30;
        };
        EXPECT_GE(std::ranges::count_if(strokes, [&](std::size_t p) { return near(p, c.stroke); }),
                  std::ptrdiff_t(strokes.size() * 9 / 10))
            << c.what;
        EXPECT_EQ(std::ranges::count_if(rims, [&](std::size_t p) { return near(p, white); }), 0) << c.what;
    }
}

TEST(SegmentImage, HairlineStepsAKnightsMoveApartStayOneLine)
{
    // A faint line stepping several pixels per row covers the pixels between its
    // steps only in part: they are nearer the ground than the line, and its
    // pieces lie a knight's move apart, touching not even at a corner. The
    // nearer pixel between joins them. Two lines side by side with a faint
    // row between them stay two.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb white{255, 255, 255}, ink{100, 100, 100}, near{180, 180, 180}, far{200, 200, 200};
    struct Case {
        const char* what;
        bool transposed;
        bool side_by_side;
    };
    for (const Case c : {Case{"shallow steps", false, false}, Case{"steep steps", true, false},
                         Case{"two lines a pixel apart", false, true}}) {
        Image img(c.transposed ? 16 : 48, c.transposed ? 48 : 16, white);
        const auto put = [&](std::uint32_t x, std::uint32_t y, Rgb colour) {
            c.transposed ? img.set(y, x, colour) : img.set(x, y, colour);
        };
        std::vector<std::pair<std::uint32_t, std::uint32_t>> line;
        if (c.side_by_side) {
            for (std::uint32_t x = 4; x < 36; ++x) {
                put(x, 6, ink);
                put(x, 7, near);
                put(x, 8, ink);
            }
        } else {
            for (std::uint32_t k = 0; k < 11; ++k) {
                for (std::uint32_t i = 0; i < 3; ++i) {
                    put(4 * k + i, 2 + k, ink);
                    line.emplace_back(4 * k + i, 2 + k);
                }
                put(4 * k + 3, 2 + k, far);
                put(4 * k + 3, 3 + k, near);
            }
        }
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto label = [&](std::uint32_t x, std::uint32_t y) {
            return c.transposed ? m.labels[std::size_t(x) * m.width + y] : m.labels[std::size_t(y) * m.width + x];
        };
        if (c.side_by_side) {
            EXPECT_NE(label(20, 6), label(20, 8)) << c.what;
        } else {
            for (const auto& [x, y] : line)
                EXPECT_EQ(label(x, y), label(line.front().first, line.front().second)) << c.what << " at " << x << "," << y;
            const auto& rgb = m.palette[m.region_colour_index[label(0, 2)]].rgb;
            EXPECT_LT(std::abs(rgb[0] - ink[0]), 40) << c.what;
        }
    }
}

TEST(SegmentImage, TheGroundBesideASlantedHairlinesPaleRimStaysGround)
{
    // A dark hairline 1 px wide at 45 degrees, off the pixel grid, leaves a
    // pale rim of pixels on one side that step across corners. Where the
    // page has a light line whose grey the rim lies nearest, the rim's steps
    // were joined through the white pixel beside them, and that pixel then
    // went into the hairline with the rim: the line was drawn half a pixel
    // too wide on that side. The white beside the rim stays white, on either
    // diagonal and on either side of the line.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb white{255, 255, 255}, core{106, 106, 106}, rim{186, 186, 186}, far{233, 233, 233},
        light{205, 205, 205};
    struct Case {
        const char* what;
        bool rising;    // x - y constant rather than x + y
        bool rim_after; // the pale rim on the side of larger x
    };
    for (const Case c : {Case{"falling, rim before", false, false}, Case{"falling, rim after", false, true},
                         Case{"rising, rim before", true, false}, Case{"rising, rim after", true, true}}) {
        constexpr std::uint32_t kSize = 64;
        Image img(kSize, kSize, white);
        for (std::uint32_t x = 4; x < 60; ++x)
            img.set(x, 4, light);
        for (std::uint32_t k = 12; k < 56; ++k) {
            const std::uint32_t y = c.rising ? k : kSize + 4 - k;
            img.set(k, y, core);
            img.set(c.rim_after ? k + 1 : k - 1, y, rim);
            img.set(c.rim_after ? k - 1 : k + 1, y, far);
        }
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto colour = [&](std::uint32_t x, std::uint32_t y) {
            return m.palette[m.region_colour_index[m.labels[std::size_t(y) * kSize + x]]].rgb;
        };
        EXPECT_LT(colour(30, c.rising ? 30 : kSize + 4 - 30)[0], 140) << c.what;
        int drawn_white = 0;
        for (std::uint32_t y = 8; y < kSize; ++y)
            for (std::uint32_t x = 0; x < kSize; ++x)
                drawn_white += img.raster().data[3 * (std::size_t(y) * kSize + x)] == 255 && colour(x, y)[0] < 200;
        EXPECT_EQ(drawn_white, 0) << c.what;
    }
}

TEST(SegmentImage, PaleFlatFillsStayButRimsAndSpecklesOfTheSameContrastMerge)
{
    // A flat fill a little apart from its ground lies within the palette's
    // merge radius of it: joined, a pale panel, a cream label or a light
    // button vanishes into what is around it. A rim one pixel wide or scattered
    // specks of the same colour hold no flat area and still go to the ground.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb white{255, 255, 255}, pale{236, 236, 236}, cream{250, 243, 225}, panel{222, 221, 218},
        button{209, 209, 209}, dark{60, 60, 60};
    enum class Shape { Fill, Rim, Specks };
    struct Case {
        const char* what;
        Rgb ground, colour;
        Shape shape;
        bool stays;
    };
    for (const Case c : {Case{"a pale panel on white", white, pale, Shape::Fill, true},
                         Case{"a cream label on white", white, cream, Shape::Fill, true},
                         Case{"a light button on a grey panel", panel, button, Shape::Fill, true},
                         Case{"a pale rim around a dark square", white, pale, Shape::Rim, false},
                         Case{"pale specks on white", white, pale, Shape::Specks, false}}) {
        Image img(120, 100, c.ground);
        std::uint64_t area = 0;
        if (c.shape == Shape::Fill) {
            img.rect(40, 30, 24, 30, c.colour);
            area = 24 * 30;
        } else if (c.shape == Shape::Rim) {
            img.rect(39, 29, 26, 32, c.colour);
            img.rect(40, 30, 24, 30, dark);
        } else {
            std::mt19937 random(7);
            for (std::uint32_t y = 20; y < 80; ++y)
                for (std::uint32_t x = 20; x < 100; ++x)
                    if (random() % 8 == 0)
                        img.rect(x, y, 1, 1, c.colour);
        }
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        std::uint64_t kept = 0;
        for (std::size_t r = 0; r < m.region_sizes.size(); ++r)
            if (m.palette[m.region_colour_index[r]].rgb == c.colour)
                kept += m.region_sizes[r];
        if (c.stays) {
            EXPECT_GE(kept, area * 9 / 10) << c.what;
            EXPECT_LE(kept, area + 4 * 30) << c.what;
        } else {
            EXPECT_EQ(kept, 0u) << c.what;
        }
    }
    // A gradient in flat bands a few levels apart: each band is a flat area of
    // one colour too, but it steps to the next shade, not across an edge, and
    // must not cut the gradient at every one of them. The ramp is drawn in
    // bands a step of colour apart, fewer than the flat ones and each wider.
    Image bands(160, 60, white);
    for (std::uint32_t b = 0; b < 16; ++b) {
        const auto v = std::uint8_t(190 + 3 * b);
        bands.rect(b * 10, 0, 10, 60, {v, v, std::uint8_t(v - 4)});
    }
    const RegionMap m = segment(bands.raster());
    expect_consistent(m);
    EXPECT_LE(m.region_sizes.size(), 10u);
    for (std::size_t r = 0; r < m.region_sizes.size(); ++r)
        EXPECT_GT(m.region_sizes[r], 10u * 60) << "cell " << r;
}

TEST(SegmentImage, TheGrainOfAScanTakesNoColourOfItsOwn)
{
    // A printed logo scanned: paper and ink carry a fine noise, and one pixel
    // in a few strays far off in a channel or two. The stray pixels are far
    // from the paper's colour and the ink's and never flat, as thin lines
    // are, but they lie alone: as colours of their own they were traced as
    // specks all over. The ink as a hairline beside them stays.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb paper{243, 234, 210}, ink{34, 34, 34};
    struct Case {
        const char* what;
        std::uint32_t one_in; // pixels per stray pixel; 0 for none
        int stray;            // the stray pixels' step in a channel
    };
    for (const Case c : {Case{"a scan with grain in one pixel of five", 5, 70},
                         Case{"a scan with grain in one pixel of six", 6, 60}, Case{"the clean print", 0, 0}}) {
        Image img(160, 120, paper);
        img.disc(60, 60, 35, ink);
        img.rect(110, 10, 1, 100, ink);
        std::mt19937 random(11);
        const RgbRaster& r = img.raster();
        for (std::uint32_t y = 0; y < r.height && c.one_in != 0; ++y)
            for (std::uint32_t x = 0; x < r.width; ++x) {
                const std::uint8_t* at = r.data.data() + 3 * (std::size_t(y) * r.width + x);
                const bool strays = random() % c.one_in == 0;
                Rgb v{};
                for (std::size_t k = 0; k < 3; ++k) {
                    int level = int(at[k]) + int(random() % 13) - 6;
                    if (strays && random() % 2 == 0)
                        level += random() % 2 == 0 ? c.stray : -c.stray;
                    v[k] = std::uint8_t(std::clamp(level, 0, 255));
                }
                img.set(x, y, v);
            }
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        std::size_t used = 0;
        for (const PaletteColour& p : m.palette)
            used += p.pixel_count > 0;
        EXPECT_LE(used, 4u) << c.what;
        EXPECT_LE(m.region_sizes.size(), 6u) << c.what;
        std::uint32_t kept = 0;
        for (std::uint32_t y = 10; y < 110; ++y)
            kept += m.region_colour_index[m.labels[y * 160 + 110]] == m.region_colour_index[m.labels[60 * 160 + 60]];
        EXPECT_GE(kept, 90u) << c.what;
    }
}

TEST(SegmentImage, ABandOfAFillsHueShiftedAlongItsEdgeTakesTheFillsColour)
{
    // A low-quality JPEG shifts the hue of a fill in bands along its edges
    // (ringing, and chroma kept at half resolution): the band is never flat
    // and no blend of the fill and its ground, so it was taken for a line
    // colour and traced as a ring of another shade around the fill. A band
    // that steps in lightness instead (an inner outline a shade darker) is
    // artwork and keeps its colour.
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* what;
        Rgb fill, band;
        std::size_t colours; // used in the result
    };
    for (const Case c : {Case{"a red with a band shifted toward pink", {213, 39, 41}, {225, 30, 62}, 2},
                         Case{"a red with a band a little lighter and pinker", {213, 39, 41}, {232, 43, 68}, 2},
                         Case{"a grey with a darker inner outline", {128, 128, 128}, {100, 100, 100}, 3}}) {
        Image img(120, 80, {255, 255, 255});
        img.rect(20, 15, 80, 50, c.band);
        img.rect(22, 17, 76, 46, c.fill);
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        std::size_t used = 0;
        for (const PaletteColour& p : m.palette)
            used += p.pixel_count > 0;
        EXPECT_EQ(used, c.colours) << c.what;
        EXPECT_EQ(m.region_sizes.size(), c.colours) << c.what;
        // The band's pixels take the fill's colour, or keep their own.
        const std::uint16_t band = m.region_colour_index[m.labels[40 * 120 + 20]];
        const std::uint16_t fill = m.region_colour_index[m.labels[40 * 120 + 60]];
        EXPECT_EQ(band == fill, c.colours == 2) << c.what;
    }
}

TEST(SegmentImage, SwatchesAFewShadesApartKeepTheirOwnColours)
{
    // A palette strip or the slices of a chart: flat fills side by side, each
    // a few L*a*b* from the next. The palette joined two or three of them
    // into one colour between them, and the edges between them were lost.
    // A gradient in flat bands is another matter (see
    // PaleFlatFillsStayButRimsAndSpecklesOfTheSameContrastMerge).
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* what;
        std::vector<Rgb> swatches;
    };
    std::vector<Rgb> greys, blues;
    for (int i = 0; i < 12; ++i)
        greys.push_back({std::uint8_t(0x40 + 12 * i), std::uint8_t(0x40 + 12 * i), std::uint8_t(0x40 + 12 * i)});
    for (int i = 0; i < 10; ++i)
        blues.push_back({std::uint8_t(20 + 14 * i), std::uint8_t(60 + 12 * i), std::uint8_t(160 + 8 * i)});
    for (const Case& c : {Case{"a strip of twelve greys", greys}, Case{"ten blues of a chart", blues}}) {
        const std::uint32_t wide = 24;
        Image img(std::uint32_t(c.swatches.size()) * wide, 40, {255, 255, 255});
        for (std::size_t i = 0; i < c.swatches.size(); ++i)
            img.rect(std::uint32_t(i) * wide, 0, wide, 40, c.swatches[i]);
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        for (std::size_t i = 0; i < c.swatches.size(); ++i) {
            const std::size_t centre = 20 * std::size_t(img.raster().width) + i * wide + wide / 2;
            const Rgb& got = m.palette[m.region_colour_index[m.labels[centre]]].rgb;
            EXPECT_LE(std::abs(got[0] - c.swatches[i][0]) + std::abs(got[1] - c.swatches[i][1]) +
                          std::abs(got[2] - c.swatches[i][2]),
                      6)
                << c.what << ", swatch " << i;
        }
    }
}

TEST(SegmentImage, MarksOfSmallTextStayButSpecksGo)
{
    // A hyphen of 13 px terminal text is three pixels, under the smallest
    // region kept: merged away, "make -j4" read "make  j4". Beside letters of
    // its ink, in that ink and far from the ground, it is artwork; one pixel,
    // a pale crumb between ink and ground, or the same mark with no letters
    // near it are specks.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb ground{16, 20, 24}, ink{224, 224, 224}, crumb{120, 122, 124};
    struct Case {
        const char* what;
        Rgb colour;
        std::uint32_t length;
        bool letters;
        bool stays;
    };
    for (const Case c : {Case{"a hyphen between letters", ink, 3, true, true},
                         Case{"one pixel of ink", ink, 1, true, false},
                         Case{"a crumb half-way to the ground", crumb, 3, true, false},
                         Case{"a hyphen with no letters near", ink, 3, false, false}}) {
        Image img(200, 60, ground);
        if (c.letters)
            for (std::uint32_t x : {20u, 34u, 62u, 76u})
                img.rect(x, 20, 6, 9, ink);
        // The mark sits 4 px right of the second letter's end.
        img.rect(44, 24, c.length, 1, c.colour);
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        std::uint32_t marked = 0;
        for (std::uint32_t x = 44; x < 44 + c.length; ++x) {
            const auto& got = m.palette[m.region_colour_index[m.labels[24 * 200 + x]]].rgb;
            marked += got != m.palette[m.region_colour_index[m.labels[0]]].rgb;
        }
        EXPECT_EQ(marked, c.stays ? c.length : 0u) << c.what;
    }
}

TEST(SegmentImage, DotsAndMarksOfSmallTextStayOnWhiteAndOverSeeThrough)
{
    // At 12 px the dot of an i or a colon is one dark pixel in a halo of
    // lighter ones; the halo goes to the ground, and the dot went with it as
    // a speck. Over a see-through ground marks were never kept at all. A dark
    // pixel with no halo is still a speck: over see-through, the stored colour
    // of the see-through pixels around it must not pass for a halo.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb white{255, 255, 255}, ink{26, 26, 26}, side{198, 198, 198}, corner{232, 232, 232}, matte{0, 255, 255};
    struct Ground {
        const char* what;
        Rgb colour;
        std::optional<RgbColour> see_through;
    };
    // A serif's dot is smaller: a pixel most of the way to the ink with a
    // faint halo, a side a fifth covered and the rest hardly at all.
    const Rgb faint_side{208, 208, 208}, faint{240, 240, 240};
    enum class Mark { dot, small_dot, lone_pixel, hyphen };
    struct Case {
        const char* what;
        Mark mark;
        bool stays;
    };
    for (const Ground g : {Ground{"on white", white, std::nullopt}, Ground{"over see-through", matte, RgbColour{0, 255, 255}}})
        for (const Case c : {Case{"a dot with its halo", Mark::dot, true}, Case{"a serif's small dot", Mark::small_dot, true},
                             Case{"a lone dark pixel", Mark::lone_pixel, false},
                             Case{"a hyphen of three pixels", Mark::hyphen, true}}) {
            Image img(120, 40, g.colour);
            for (std::uint32_t x : {20u, 30u, 60u, 70u})
                img.rect(x, 14, 6, 9, ink);
            std::uint32_t length = 1;
            if (c.mark == Mark::dot) {
                img.rect(39, 17, 3, 3, corner);
                for (const auto& [x, y] : {std::pair{40u, 17u}, {39u, 18u}, {41u, 18u}, {40u, 19u}})
                    img.set(x, y, side);
            }
            if (c.mark == Mark::small_dot) {
                for (const auto& [x, y] : {std::pair{39u, 18u}, {41u, 18u}, {40u, 19u}})
                    img.set(x, y, faint);
                img.set(40, 17, faint_side);
            }
            if (c.mark == Mark::hyphen)
                length = 3;
            img.rect(40, 18, length, 1, ink); // 4 px right of a letter
            if (c.mark == Mark::small_dot)
                img.set(40, 18, Rgb{56, 56, 56}); // not wholly covered either
            CancelFlag cancel{false};
            const auto result = segment_image(img.raster(), 8.0f, std::nullopt, std::nullopt, 1, cancel, g.see_through);
            ASSERT_TRUE(result && *result) << g.what << ", " << c.what;
            const RegionMap& m = **result;
            expect_consistent(m);
            const auto ground = m.region_colour_index[m.labels[0]];
            std::uint32_t marked = 0;
            for (std::uint32_t x = 40; x < 40 + length; ++x)
                marked += m.region_colour_index[m.labels[18 * 120 + x]] != ground;
            EXPECT_EQ(marked, c.stays ? length : 0u) << g.what << ", " << c.what;
        }
}

// `ink` drawn over white at `cover` of a pixel, as anti-aliased text is.
std::array<std::uint8_t, 3> on_white(const std::array<std::uint8_t, 3>& ink, double cover)
{
    std::array<std::uint8_t, 3> c;
    for (std::size_t k = 0; k < 3; ++k)
        c[k] = std::uint8_t(std::lround(255.0 + cover * (double(ink[k]) - 255.0)));
    return c;
}

// A fixture painted with its top-left at (x0, y0): the cover of `ink` over
// white per pixel, in tenths, '.' for none.
void paint_cover(Image& img, std::uint32_t x0, std::uint32_t y0, const std::vector<const char*>& cover,
                 const std::array<std::uint8_t, 3>& ink)
{
    for (std::uint32_t y = 0; y < cover.size(); ++y)
        for (std::uint32_t x = 0; cover[y][x]; ++x)
            if (cover[y][x] != '.')
                img.set(x0 + x, y0 + y, on_white(ink, double(cover[y][x] - '0') / 10.0));
}

TEST(SegmentImage, DotsAndMarksOfTextInAPaleInkStay)
{
    // Text in a pale ink (a grey of luma 190, a light blue or green) stands
    // less far from white than a dark ink's shades: its dots, stops and
    // hyphens were judged too faint to mark apart and went as specks, while
    // the letters beside them stayed. A lone pixel of that ink with no halo
    // is still a speck.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb white{255, 255, 255};
    enum class Mark { dot, hyphen, stop, lone_pixel };
    struct Case {
        const char* what;
        Mark mark;
        bool stays;
    };
    for (const Rgb ink : {Rgb{190, 190, 190}, Rgb{170, 200, 230}, Rgb{180, 225, 180}})
        for (const Case c : {Case{"a dot with its halo", Mark::dot, true},
                             Case{"a hyphen of three pixels", Mark::hyphen, true},
                             Case{"a stop across two by two pixels", Mark::stop, true},
                             Case{"a lone pixel", Mark::lone_pixel, false}}) {
            const std::string what = c.what + std::string(" in ") + std::to_string(ink[0]) + "," +
                                     std::to_string(ink[1]) + "," + std::to_string(ink[2]);
            Image img(120, 40, white);
            for (std::uint32_t x : {20u, 30u, 60u, 70u})
                img.rect(x, 14, 6, 9, ink);
            std::vector<std::pair<std::uint32_t, std::uint32_t>> marked_at{{40, 18}};
            if (c.mark == Mark::dot)
                paint_cover(img, 39, 17, {"242", "5.5", "242"}, ink);
            if (c.mark == Mark::hyphen)
                img.rect(40, 18, 3, 1, ink), marked_at = {{40, 18}, {41, 18}, {42, 18}};
            if (c.mark == Mark::stop) {
                paint_cover(img, 39, 17, {"1331", "3883", "3883", "1331"}, ink);
                marked_at = {{40, 18}, {41, 18}, {40, 19}, {41, 19}};
            }
            if (c.mark == Mark::lone_pixel)
                img.set(40, 18, ink);
            if (c.mark == Mark::dot)
                img.set(40, 18, ink);
            CancelFlag cancel{false};
            const auto result = segment_image(img.raster(), 8.0f, std::nullopt, std::nullopt, 1, cancel);
            ASSERT_TRUE(result && *result) << what;
            const RegionMap& m = **result;
            expect_consistent(m);
            const auto ground = m.region_colour_index[m.labels[0]];
            std::uint32_t marked = 0;
            for (const auto& [x, y] : marked_at)
                marked += m.region_colour_index[m.labels[y * 120 + x]] != ground;
            EXPECT_EQ(marked, c.stays ? marked_at.size() : 0u) << what;
        }
}

TEST(SegmentImage, TheOnePixelDotOfAnIOverItsStemStays)
{
    // In a light font at 12 px the dot of an i is one pixel holding less
    // than a pixel's ink, with hardly a halo, two or three rows above the
    // stem: it went as a speck, and "fill" read "fıll"; so it did when the
    // dot, spread over two rows, left a faint halo above it. The same pixel
    // with no stem below it, or over a fill rather than a stem, is still a speck.
    // A lighter font's dot holds under half a pixel's ink, or falls across
    // two rows with its lighter half above, and the next letter may stand
    // two columns from the stem ("il"): those dots went too, and so did the
    // dot over a stem that falls across two columns, each covered under a
    // half. A pair of columns that faint together is no stem. The dot of a
    // slanted letter stands a column right of its stem, and the next
    // letter's stem may start at the column after it, past the lighter
    // column under the dot: those dots went as well. A stroke three columns
    // broad is no stem, whatever lies past it. An italic stem leans on away
    // from its dot, a column further every few rows, its faint top short of
    // half-way: the stem was looked for only about the dot's column, and
    // those dots went; a stroke running off at a diagonal is still no stem.
    // A dot across two rows with its lighter half below it, over a stem whose
    // top row is faint, lies four rows above the stem's first half-way row:
    // the stem was looked for two or three rows below, and the dot went.
    // So did a dot of one row over such a stem, past two clean rows; over
    // that faint pixel alone it is still a speck.
    // A light font's stems stop a little short of half-way to its ink, its
    // letters' strokes as much: its i's dot went for want of a half-way
    // stem. Beside a regular font's letters such a stem is none, and a
    // column fainter still is none beside letters as faint.
    // A crisp dot of a whole pixel, as a thin face's at 14-16 px, stands
    // past three clean rows over its stem: it went whole ("in" read "ın");
    // with nothing below it is still a speck.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb white{255, 255, 255};
    enum class Below { stem, nothing, fill, split_stem, faint_split_stem, slanted_stem, broad_stroke, leaning_stem,
                       diagonal, stem_faint_top, faint_top_only };
    struct Case {
        const char* what;
        Rgb ink;
        std::uint32_t gap; // rows from the dot to the stem's top
        Below below;
        bool halo; // a faint pixel of the dot's ink below it
        bool stays;
        double above = 0.0;        // the cover of the pixel above it
        double dot = 0.6;          // the cover of the dot
        bool next_letter = false; // a stroke two columns right of the stem
        double lower = 0.0;       // the cover of the dot's lighter half below it, in place of the halo
        double stem = 0.72;       // the cover of the stem
        double letters = 1.0;     // the cover of the letters on the dot's left
    };
    const Rgb grey{69, 69, 69}, red{194, 24, 91};
    for (const Case& c : {Case{"grey, stem two rows below", grey, 2, Below::stem, true, true},
                         Case{"grey, a faint halo above, stem three rows below", grey, 3, Below::stem, false, true, 0.16},
                         Case{"red, a faint halo above, stem two rows below", red, 2, Below::stem, true, true, 0.16},
                         Case{"red, stem three rows below", red, 3, Below::stem, true, true},
                         Case{"grey, no halo, stem three rows below", grey, 3, Below::stem, false, true},
                         Case{"grey, a dot of 0.4, stem three rows below", grey, 3, Below::stem, true, true, 0.0, 0.4},
                         Case{"red, a dot of 0.38, stem two rows below", red, 2, Below::stem, true, true, 0.0, 0.38},
                         Case{"grey, the next letter two columns from the stem", grey, 3, Below::stem, true, true, 0.0,
                              0.6, true},
                         Case{"red, a dot of 0.4, the next letter beside", red, 2, Below::stem, true, true, 0.0, 0.4,
                              true},
                         Case{"grey, a dot over two rows, stem three rows below", grey, 3, Below::stem, true, true,
                              0.4, 0.5},
                         Case{"red, a dot over two rows, stem two rows below", red, 2, Below::stem, true, true, 0.4,
                              0.5},
                         Case{"grey, a dot over two rows, its lighter half below, a faint-topped stem", grey, 4,
                              Below::stem_faint_top, false, true, 0.0, 0.52, false, 0.37},
                         Case{"red, a dot over two rows, its lighter half below, a faint-topped stem", red, 4,
                              Below::stem_faint_top, false, true, 0.0, 0.47, false, 0.35},
                         Case{"grey, a dot of one row, a faint-topped stem", grey, 4, Below::stem_faint_top, false,
                              true, 0.0, 0.47},
                         Case{"red, a dot of one row, a faint-topped stem", red, 4, Below::stem_faint_top, false, true,
                              0.0, 0.45},
                         Case{"grey, a dot of one row over a faint pixel alone", grey, 4, Below::faint_top_only,
                              false, false, 0.0, 0.47},
                         Case{"grey, a crisp dot of a whole pixel, stem four rows below", grey, 4, Below::stem, false,
                              true, 0.0, 1.0},
                         Case{"red, a crisp dot of a whole pixel, stem four rows below", red, 4, Below::stem, false,
                              true, 0.0, 1.0},
                         Case{"grey, a crisp dot of a whole pixel, nothing below", grey, 4, Below::nothing, false,
                              false, 0.0, 1.0},
                         Case{"grey, a light font's stem beside its letters", grey, 3, Below::stem, true, true, 0.0,
                              0.6, false, 0.0, 0.46, 0.46},
                         Case{"red, a light font's stem beside its letters", red, 2, Below::stem, true, true, 0.0,
                              0.55, false, 0.0, 0.47, 0.48},
                         Case{"grey, a light font's stem beside a regular font's letters", grey, 3, Below::stem, true,
                              false, 0.0, 0.6, false, 0.0, 0.46},
                         Case{"grey, a column fainter than a light font's beside letters as faint", grey, 3,
                              Below::stem, true, false, 0.0, 0.6, false, 0.0, 0.34, 0.34},
                         Case{"red, a column just short of a light font's beside letters as faint", red, 2,
                              Below::stem, true, false, 0.0, 0.6, false, 0.0, 0.42, 0.42},
                         Case{"grey, a stem across two columns", grey, 3, Below::split_stem, true, true, 0.0, 0.4},
                         Case{"red, a stem across two columns", red, 2, Below::split_stem, true, true},
                         Case{"grey, a slanted stem, the next letter past the dot's column", grey, 3,
                              Below::slanted_stem, false, true, 0.0, 0.55},
                         Case{"red, a slanted stem, the next letter past the dot's column", red, 2,
                              Below::slanted_stem, true, true},
                         Case{"grey, a stem leaning away from the dot", grey, 2, Below::leaning_stem, false, true,
                              0.0, 0.55},
                         Case{"red, a faint dot over a stem leaning away from it", red, 2, Below::leaning_stem, true,
                              true, 0.0, 0.4},
                         Case{"grey, a diagonal stroke running off from beside the dot", grey, 2, Below::diagonal,
                              false, false, 0.0, 0.55},
                         Case{"grey, a broad stroke a column left, a letter past the dot's column", grey, 3,
                              Below::broad_stroke, false, false, 0.0, 0.55},
                         Case{"grey, nothing below", grey, 2, Below::nothing, true, false},
                         Case{"grey, two faint columns below", grey, 3, Below::faint_split_stem, true, false, 0.0,
                              0.4},
                         Case{"grey, a dot over two rows, nothing below", grey, 2, Below::nothing, true, false, 0.4,
                              0.5},
                         Case{"grey, a dot over two rows, its lighter half below, nothing below", grey, 4,
                              Below::nothing, false, false, 0.0, 0.52, false, 0.37},
                         Case{"grey, no halo, nothing below", grey, 3, Below::nothing, false, false},
                         Case{"grey, a dot of 0.4, nothing below", grey, 3, Below::nothing, true, false, 0.0, 0.4},
                         Case{"red, a fill below", red, 2, Below::fill, true, false},
                         Case{"red, a dot of 0.4, a fill below", red, 3, Below::fill, true, false, 0.0, 0.4}}) {
        Image img(120, 40, white);
        // Letters of the ink and of the stem's shade, so both are colours of the picture.
        for (std::uint32_t x : {20u, 30u, 60u, 70u})
            img.rect(x, 14, 6, 9, x < 40 && c.letters < 1.0 ? on_white(c.ink, c.letters) : c.ink);
        img.rect(80, 14, 1, 9, on_white(c.ink, 0.72));
        img.set(40, 12, on_white(c.ink, c.dot)); // 4 px right of a letter
        if (c.halo)
            img.set(40, 13, on_white(c.ink, 0.2));
        if (c.above > 0.0)
            img.set(40, 11, on_white(c.ink, c.above));
        if (c.lower > 0.0)
            img.set(40, 13, on_white(c.ink, c.lower));
        if (c.below == Below::stem || c.below == Below::stem_faint_top)
            img.rect(40, 12 + c.gap, 1, 8, on_white(c.ink, c.stem));
        if (c.below == Below::stem_faint_top || c.below == Below::faint_top_only)
            img.set(40, 11 + c.gap, on_white(c.ink, 0.34));
        if (c.next_letter)
            img.rect(42, 12 + c.gap, 1, 8, on_white(c.ink, 0.72));
        if (c.below == Below::fill)
            img.rect(37, 12 + c.gap, 7, 8, c.ink);
        if (c.below == Below::slanted_stem || c.below == Below::broad_stroke) {
            if (c.below == Below::slanted_stem)
                img.rect(39, 12 + c.gap, 1, 8, on_white(c.ink, 0.72));
            else
                img.rect(37, 12 + c.gap, 3, 8, on_white(c.ink, 0.72));
            img.rect(41, 12 + c.gap, 2, 8, on_white(c.ink, 0.6)); // the next letter
        }
        if (c.below == Below::leaning_stem) {
            // Its top row is short of half-way across its two columns; it
            // moves a column left after four rows, falling across both there.
            img.set(39, 12 + c.gap, on_white(c.ink, 0.39));
            img.set(40, 12 + c.gap, on_white(c.ink, 0.1));
            img.rect(39, 13 + c.gap, 1, 3, on_white(c.ink, 0.8));
            img.set(38, 16 + c.gap, on_white(c.ink, 0.4));
            img.set(39, 16 + c.gap, on_white(c.ink, 0.45));
            img.rect(38, 17 + c.gap, 1, 4, on_white(c.ink, 0.8));
        }
        if (c.below == Below::diagonal)
            for (std::uint32_t k = 0; k < 8; ++k)
                img.set(39 - k, 12 + c.gap + k, on_white(c.ink, 0.8));
        if (c.below == Below::split_stem || c.below == Below::faint_split_stem) {
            const bool faint = c.below == Below::faint_split_stem;
            img.rect(40, 12 + c.gap, 1, 8, on_white(c.ink, faint ? 0.22 : 0.4));
            img.rect(41, 12 + c.gap, 1, 8, on_white(c.ink, faint ? 0.2 : 0.34));
        }
        CancelFlag cancel{false};
        const auto result = segment_image(img.raster(), 8.0f, std::nullopt, std::nullopt, 1, cancel);
        ASSERT_TRUE(result && *result) << c.what;
        const RegionMap& m = **result;
        expect_consistent(m);
        const bool kept = m.region_colour_index[m.labels[12 * 120 + 40]] != m.region_colour_index[m.labels[0]];
        EXPECT_EQ(kept, c.stays) << c.what;
    }
}

// A page of a light font's letters in `ink`: a block of the ink, a pale
// stroke of it so that the stem's shade is a colour too, and a letter beside
// where a stem's foot goes, out of a dot's reach.
Image light_letters_page(std::array<std::uint8_t, 3> ink)
{
    Image img(640, 640, {255, 255, 255});
    img.rect(300, 300, 24, 24, ink);
    img.rect(200, 100, 1, 9, on_white(ink, 0.72));
    img.rect(36, 36, 6, 12, ink);
    return img;
}

// Segments a light font's page in a grey and in a teal ink, each with and
// without a stem, after `draw` puts its marks on it, and hands each to
// `check` with the ground's colour and the case's name.
template <class Draw, class Check>
void each_ink_with_and_without_a_stem(Draw draw, Check check)
{
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb grey{74, 74, 74}, teal{0, 131, 143};
    for (const Rgb ink : {grey, teal})
        for (const bool stem : {true, false}) {
            Image img = light_letters_page(ink);
            draw(img, ink, stem);
            const RegionMap m = segment(img.raster());
            expect_consistent(m);
            const std::string what = std::string(ink == grey ? "grey" : "teal") + (stem ? ", a stem" : ", no stem");
            check(m, std::size_t(m.region_colour_index[m.labels[0]]), stem, what);
        }
}

TEST(SegmentImage, ADotInAShadeTooPaleToStandApartStaysOverItsStem)
{
    // Light text in a few colours gives the palette shades of its ink, and the
    // lighter half of an i's dot across two columns can take one too pale to
    // stand apart from the ground by itself: the first cleaning judged the dot
    // by its ink and kept it, but the merge of small regions judged it only by
    // its shade, found it too faint to be a mark, and merged it into the
    // ground. With no stem below, the same dot is a speck.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb white{255, 255, 255};
    struct Case {
        const char* what;
        Rgb ink;
        std::uint32_t gap; // rows from the dot to the stem's top
        bool stem;
    };
    const Rgb brick{169, 50, 38}, teal{0, 131, 143};
    for (const Case c : {Case{"brick, stem two rows below", brick, 2, true},
                         Case{"brick, stem three rows below", brick, 3, true},
                         Case{"teal, stem two rows below", teal, 2, true},
                         Case{"brick, nothing below", brick, 2, false},
                         Case{"teal, nothing below", teal, 2, false}}) {
        Image img(120, 40, white);
        for (std::uint32_t x : {20u, 30u, 60u, 70u})
            img.rect(x, 14, 6, 9, c.ink);
        // Strokes in lighter shades of the ink, so that the palette holds some.
        for (const auto& [x, cover] : {std::pair{84u, 0.25}, std::pair{92u, 0.45}, std::pair{100u, 0.7}})
            img.rect(x, 14, 6, 9, on_white(c.ink, cover));
        // The dot across two columns, a faint halo over its lighter half.
        img.set(40, 12, on_white(c.ink, 0.5));
        img.set(41, 12, on_white(c.ink, 0.46));
        img.set(41, 11, on_white(c.ink, 0.06));
        if (c.stem) {
            img.set(40, 12 + c.gap, on_white(c.ink, 0.49));
            img.rect(40, 13 + c.gap, 1, 7, on_white(c.ink, 0.72));
        }
        CancelFlag cancel{false};
        const auto result = segment_image(img.raster(), 8.0f, 4, std::nullopt, 1, cancel);
        ASSERT_TRUE(result && *result) << c.what;
        const RegionMap& m = **result;
        expect_consistent(m);
        const bool kept = m.region_colour_index[m.labels[12 * 120 + 40]] != m.region_colour_index[m.labels[0]] ||
                          m.region_colour_index[m.labels[12 * 120 + 41]] != m.region_colour_index[m.labels[0]];
        EXPECT_EQ(kept, c.stem) << c.what;
    }
}

TEST(SegmentImage, TheDotOfAnIStaysWhenItsStemIsTheOnlyLetterNear)
{
    // A light font's i comes out as a stem smaller than the smallest region
    // and a faint dot: the stem stays for the letters beside it, but the dot
    // looked for letters of its own ink near it, found only the stem's few
    // pixels, and went ("ii" read "ıı"). The stem below is its letter. With
    // no stem below, the same dot is a speck.
    each_ink_with_and_without_a_stem(
        [](Image& img, std::array<std::uint8_t, 3> ink, bool stem) {
            img.set(40, 12, on_white(ink, 0.45));
            img.set(40, 13, on_white(ink, 0.2));
            if (stem)
                img.rect(40, 15, 1, 7, on_white(ink, 0.72));
        },
        [](const RegionMap& m, std::size_t ground, bool stem, const std::string& what) {
            EXPECT_EQ(m.region_colour_index[m.labels[12 * 640 + 40]] != ground, stem) << what;
            if (stem) {
                EXPECT_NE(m.region_colour_index[m.labels[18 * 640 + 40]], ground) << what;
            }
        });
}

TEST(SegmentImage, TheDotOfAnIAcrossTwoColumnsStaysOverItsStem)
{
    // At some sizes a light font's i falls across two pixel columns, dot and
    // stem alike, each pixel of the dot over half-way to its ink but short of
    // a dot's core: each half of the dot had the other beside it as ink, was
    // judged no lone dot, and went ("min" read "mın"). With no stem below, the
    // same pair is a speck.
    each_ink_with_and_without_a_stem(
        [](Image& img, std::array<std::uint8_t, 3> ink, bool stem) {
            img.rect(43, 10, 1, 11, on_white(ink, 0.72)); // the next letter, an l two columns off
            img.set(40, 12, on_white(ink, 0.6));
            img.set(41, 12, on_white(ink, 0.58));
            if (stem)
                img.rect(40, 14, 2, 7, on_white(ink, 0.4));
        },
        [](const RegionMap& m, std::size_t ground, bool stem, const std::string& what) {
            EXPECT_EQ(m.region_colour_index[m.labels[12 * 640 + 40]] != ground, stem) << what;
        });
}

TEST(SegmentImage, TheDotOfALightGreyIBesidePaleColoursStays)
{
    // A pixel of light grey text, a blend of its ink and the white, may lie
    // nearer in L*a*b* to the pale rim colour of orange text elsewhere than
    // to its ink or the white: the dot of a grey i took the pale orange, was
    // measured against it and went as a speck. Its grey lies on the blend of
    // the white and the grey ink, so it keeps the grey, and the dot stays
    // over its stem; with no stem below it is still a speck.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb white{255, 255, 255}, grey{131, 131, 131}, orange{230, 81, 0};
    struct Case {
        const char* what;
        double dot;  // the cover of the dot
        bool stem;
        bool stays;
    };
    for (const Case c : {Case{"half covered, over its stem", 0.5, true, true},
                         Case{"covered 0.55, over its stem", 0.55, true, true},
                         Case{"half covered, nothing below", 0.5, false, false}}) {
        Image img(120, 40, white);
        for (std::uint32_t x : {20u, 30u, 60u, 70u})
            img.rect(x, 14, 6, 9, grey);
        img.rect(80, 14, 1, 9, on_white(grey, 0.72));
        img.rect(100, 4, 12, 12, orange);
        img.rect(100, 24, 12, 12, on_white(orange, 0.21)); // the orange's pale rim shade
        img.set(40, 12, on_white(grey, c.dot));
        img.set(40, 13, on_white(grey, 0.2));
        if (c.stem)
            img.rect(40, 15, 1, 8, on_white(grey, 0.72));
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto& kept = m.palette[m.region_colour_index[m.labels[12 * 120 + 40]]].rgb;
        EXPECT_EQ(kept != white, c.stays) << c.what;
        if (c.stays) {
            EXPECT_EQ(kept[0], kept[2]) << c.what << ": the dot took a colour";
        }
    }
}

TEST(SegmentImage, TheFaintDotsOfAColonStay)
{
    // In a light font at 12 px each dot of a colon is a pixel of less than
    // half its ink with hardly a halo, as a speck is: "Time 10:45" read
    // "Time 1045". Two of them one above the other, with clean ground
    // between and around, are a colon; one alone, a pair too far apart, or
    // the top and bottom of a bowl whose side runs between them, are not.
    // A digit two columns off ("10:45") runs past both dots: it is no bowl's
    // side, and the colon went beside it; a stroke that rises only from below
    // the upper dot is no such digit. One dot may be spread over 2 x 2
    // pixels with none a core ("10:45" at 12.5 px) when the other is a core;
    // two such dots are grain. A letter of x-height two columns off
    // ("mm;") starts in the upper dot's row and runs to the lower's: it too
    // is a letter, but the two sides of a bowl, the dots its top and bottom,
    // are not. A wide digit ("10:45" at 16 px) stands farther off, its
    // crossbar reaching toward the gap: it too runs past both dots.
    // A semicolon's comma, its head a row higher and its tail two rows below
    // its darkest pixel, stands for the lower dot; a stroke running on below
    // it does not. So does a comma whose tail runs straight down, darker than
    // its head, for two rows ("20; fig." at 14 px), its head no dot at all,
    // and for four at 16 px, where the upper dot went. A light font's comma
    // is darkest at its head, its tail curling down to the left a little
    // lighter ("sets;" at 13 px), or across two columns, each pixel much
    // lighter than the head: it too stands for the lower dot.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb white{255, 255, 255};
    enum class Side { none, between, digit_left, digit_right, rising, letter_left, bowl, wide_digit_right };
    struct Case {
        const char* what;
        Rgb ink;
        std::uint32_t gap;  // rows from dot to dot, 0 for one dot
        std::uint32_t step; // columns the lower dot lies to the right
        Side side;          // a stroke of the ink beside the gap
        bool round;         // each dot spread over 2 x 2 pixels
        bool stays;
        std::uint32_t tail = 0; // rows of a comma's tail below the lower dot, down and to the left
        bool straight = false;  // the tail runs straight down from the head, darker than it
        std::uint32_t spread = 0; // dots spread over 2 x 2 pixels with no core: the upper, or both
        std::uint32_t curled = 0; // the comma's head its darkest pixel, its tail curling down to the left
                                  // a little lighter, or across two columns (2) much lighter
    };
    const Rgb grey{74, 74, 74}, green{93, 138, 28};
    for (const Case c : {Case{"grey, five rows apart", grey, 5, 0, Side::none, false, true},
                         Case{"green, four rows apart, a column aside", green, 4, 1, Side::none, false, true},
                         Case{"grey, three rows apart", grey, 3, 0, Side::none, false, true},
                         Case{"green, round dots five rows apart", green, 5, 0, Side::none, true, true},
                         Case{"grey, one dot", grey, 0, 0, Side::none, false, false},
                         Case{"grey, ten rows apart", grey, 10, 0, Side::none, false, false},
                         Case{"green, a bowl's side between", green, 5, 0, Side::between, false, false},
                         Case{"grey, a digit two columns left", grey, 5, 0, Side::digit_left, false, true},
                         Case{"green, a digit two columns right, a column aside", green, 6, 1, Side::digit_right, false,
                              true},
                         Case{"grey, a wide digit's crossbar reaching toward the gap", grey, 6, 0,
                              Side::wide_digit_right, false, true},
                         Case{"grey, a stroke rising from between the dots", grey, 5, 0, Side::rising, false, false},
                         Case{"grey, a letter of x-height two columns left", grey, 6, 0, Side::letter_left, false, true},
                         Case{"green, a semicolon after a letter of x-height", green, 6, 0, Side::letter_left, false,
                              true, 2},
                         Case{"grey, a bowl's two sides from dot to dot", grey, 6, 0, Side::bowl, false, false},
                         Case{"grey, a semicolon six rows apart", grey, 6, 0, Side::none, false, true, 2},
                         Case{"green, a semicolon five rows apart, a column aside", green, 5, 1, Side::none, false, true, 2},
                         Case{"grey, a stroke running on below the lower dot", grey, 6, 0, Side::none, false, false, 6},
                         Case{"green, a semicolon whose comma's tail is darker than its head", green, 6, 0, Side::none,
                              false, true, 2, true},
                         Case{"grey, a semicolon of 16 px, its comma's tail four rows straight down", grey, 6, 0,
                              Side::none, false, true, 4, true},
                         Case{"grey, a darker tail running on below the head", grey, 6, 0, Side::none, false, false, 6,
                              true},
                         Case{"grey, a semicolon whose comma's tail curls down to the left, lighter than its head", grey,
                              5, 0, Side::none, false, true, 2, false, 0, 1},
                         Case{"green, a semicolon whose comma's tail falls across two columns below its head", green,
                              6, 0, Side::none, false, true, 2, false, 0, 2},
                         Case{"green, a curled tail running on below the head", green, 5, 0, Side::none, false, false, 6,
                              false, 0, 1},
                         Case{"green, the upper dot spread", green, 5, 0, Side::none, false, true, 0, false, 1},
                         Case{"grey, both dots spread", grey, 5, 0, Side::none, false, false, 0, false, 2}}) {
        Image img(120, 40, white);
        // Letters of the ink and of a light shade of it (small text in a
        // light font is mostly such a shade) beside the colon, and a patch
        // of that shade, so both are colours of the picture.
        for (std::uint32_t x : {14u, 66u})
            img.rect(x, 12, 6, 12, c.ink);
        for (std::uint32_t x : {30u, 50u})
            img.rect(x, 12, 6, 12, on_white(c.ink, 0.55));
        img.rect(84, 8, 24, 24, on_white(c.ink, 0.55));
        const auto dot = [&](std::uint32_t x, std::uint32_t y) {
            img.set(x, y, on_white(c.ink, c.round ? 0.35 : 0.45));
            img.set(x + 1, y, on_white(c.ink, c.round ? 0.3 : 0.15));
            if (c.round) {
                img.set(x, y + 1, on_white(c.ink, 0.13));
                img.set(x + 1, y + 1, on_white(c.ink, 0.12));
            }
        };
        const auto spread_dot = [&](std::uint32_t x, std::uint32_t y) {
            img.set(x, y - 1, on_white(c.ink, 0.22));
            img.set(x + 1, y - 1, on_white(c.ink, 0.26));
            img.set(x, y, on_white(c.ink, 0.14));
            img.set(x + 1, y, on_white(c.ink, 0.16));
        };
        if (c.spread > 0)
            spread_dot(42, 12);
        else
            dot(42, 12);
        if (c.spread > 1) {
            spread_dot(42, 12 + c.gap);
        } else if (c.straight) {
            const std::uint32_t x = 42 + c.step, y = 12 + c.gap;
            img.set(x, y - 1, on_white(c.ink, 0.11));
            img.set(x + 1, y - 1, on_white(c.ink, 0.1));
            img.set(x, y, on_white(c.ink, 0.42));
            img.set(x + 1, y, on_white(c.ink, 0.39));
            img.set(x + 1, y + 1, on_white(c.ink, 0.23));
            for (std::uint32_t k = 1; k <= c.tail; ++k)
                img.set(x, y + k, on_white(c.ink, k == 1 ? 0.57 : 0.52));
        } else if (c.curled) {
            const bool across = c.curled == 2;
            const std::uint32_t x = 42 + c.step, y = 12 + c.gap;
            if (across)
                img.set(x, y - 1, on_white(c.ink, 0.18));
            img.set(x - 1, y, on_white(c.ink, across ? 0.27 : 0.25));
            img.set(x, y, on_white(c.ink, across ? 0.65 : 0.51));
            img.set(x, y + 1, on_white(c.ink, across ? 0.46 : 0.31));
            for (std::uint32_t k = 1; k <= c.tail; ++k)
                img.set(x - 1, y + k, on_white(c.ink, across ? (k == 1 ? 0.46 : 0.52) : (k == 1 ? 0.5 : 0.3)));
        } else if (c.gap)
            dot(42 + c.step, 12 + c.gap);
        if (c.tail > 0 && !c.straight && !c.curled) {
            // The comma's head reaches a row above its darkest pixel.
            const std::uint32_t x = 42 + c.step, y = 12 + c.gap;
            img.set(x, y - 1, on_white(c.ink, 0.4));
            img.set(x + 1, y, on_white(c.ink, 0.1));
            for (std::uint32_t k = 1; k <= c.tail; ++k)
                img.set(k == 1 || c.tail > 2 ? x : x - 1, y + k, on_white(c.ink, 0.3));
        }
        switch (c.side) {
        case Side::none:
            break;
        case Side::between:
            img.rect(40, 13, 1, c.gap - 1, on_white(c.ink, 0.6));
            break;
        case Side::digit_left: // from three rows above the upper dot to the lower dot's row
            img.rect(40, 9, 1, c.gap + 4, on_white(c.ink, 0.6));
            break;
        case Side::digit_right:
            img.rect(44 + c.step, 9, 1, c.gap + 4, on_white(c.ink, 0.6));
            break;
        case Side::rising: // from below the upper dot to far below the lower one
            img.rect(40, 13, 1, c.gap + 8, on_white(c.ink, 0.6));
            break;
        case Side::letter_left: // from the upper dot's row to the lower dot's
            img.rect(40, 12, 1, c.gap + 1, on_white(c.ink, 0.6));
            break;
        case Side::bowl: // both sides, from the upper dot's row to the lower dot's
            for (const std::uint32_t x : {40u, 45u})
                img.rect(x, 12, 1, c.gap + 1, on_white(c.ink, 0.6));
            break;
        case Side::wide_digit_right: // a 4 at 16 px: its stem seven columns right, its crossbar's faint tip by the gap
            img.rect(50, 9, 1, c.gap + 4, on_white(c.ink, 0.6));
            img.rect(44, 16, 9, 1, on_white(c.ink, 0.3));
            break;
        }
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto ground = m.region_colour_index[m.labels[0]];
        // A spread dot is asked about through the core below it.
        if (c.spread == 0 || !c.stays) {
            EXPECT_EQ(m.region_colour_index[m.labels[12 * 120 + 42]] != ground, c.stays) << c.what;
        }
        // A stroke running on below is judged as a stroke: only the dot above it is asked about.
        // Below a bowl's side the lower dot is a full stop after it, a rule of its own.
        if (c.gap && c.tail <= 2 && c.side != Side::bowl) {
            const std::uint32_t lower = (12 + c.gap) * 120 + 42 + c.step;
            EXPECT_EQ(m.region_colour_index[m.labels[lower]] != ground, c.stays) << c.what;
        }
    }
}

TEST(SegmentImage, ABlurredExtraLightFacesColonStays)
{
    // An extra-light face at 12 px, blurred, on a tint ("disk: jig."): each
    // dot of the colon is spread over 2 x 2 pixels a tenth of the way to the
    // ink, a quarter of its strokes, none of them a dot's core, and the pair
    // went into the tint ("disk jig."). Without its twin the upper dot alone
    // is no colon and still goes.
    const auto picture =
        testing_images::load_png(tracer::testing::source_dir() + "/tracer/tests/segment/data/blurred_extra_light_colon.png");
    ASSERT_TRUE(picture.has_value()) << "could not decode blurred_extra_light_colon.png";
    constexpr std::uint32_t kDotX = 22, kUpperY = 9, kLowerY = 14;
    struct Case {
        const char* what;
        bool twin;
    };
    for (const Case c : {Case{"the colon", true}, Case{"its upper dot alone", false}}) {
        auto img = *picture;
        const std::size_t w = img.width;
        if (!c.twin) {
            // The lower dot's 2 x 2 pixels and their halo take the tint.
            const std::uint8_t* tint = img.data.data();
            for (std::uint32_t y = kLowerY - 2; y <= kLowerY + 2; ++y)
                for (std::uint32_t x = kDotX - 2; x <= kDotX + 2; ++x)
                    std::copy(tint, tint + 3, img.data.begin() + 3 * std::ptrdiff_t(y * w + x));
        }
        const RegionMap m = segment(img);
        expect_consistent(m);
        const auto ground = m.region_colour_index[m.labels[0]];
        EXPECT_EQ(m.region_colour_index[m.labels[kUpperY * w + kDotX]] != ground, c.twin) << c.what << ": upper dot";
        if (c.twin) {
            EXPECT_NE(m.region_colour_index[m.labels[kLowerY * w + kDotX]], ground) << c.what << ": lower dot";
        }
    }
}

TEST(SegmentImage, AColonOfTwoLonePixelsStays)
{
    // A light colon at 12 px can be two lone pixels with no halo at all, one
    // of them a dot's ink by itself and the other a little short of it: the
    // fainter was no dot, so the other had no twin, and both went as specks.
    // Two lone pixels both short of a dot's ink are grain, and so is one
    // alone or a pair too far apart.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb white{255, 255, 255};
    struct Case {
        const char* what;
        Rgb ink;
        double upper, lower; // the dots' covers, 0 for none
        std::uint32_t gap;   // rows from dot to dot
        std::uint32_t step;  // columns the lower dot lies to the right
        bool stays;
    };
    const Rgb grey{74, 74, 74}, green{93, 138, 28}, light{131, 131, 131};
    for (const Case c : {Case{"grey, the upper pixel fainter", grey, 0.47, 0.53, 5, 0, true},
                         Case{"green, the lower pixel fainter", green, 0.55, 0.45, 5, 0, true},
                         Case{"light grey, a column aside", light, 0.47, 0.53, 4, 1, true},
                         Case{"grey, both pixels short of a dot's ink", grey, 0.45, 0.47, 5, 0, false},
                         Case{"green, one pixel alone", green, 0.47, 0.0, 5, 0, false},
                         Case{"grey, ten rows apart", grey, 0.47, 0.53, 10, 0, false}}) {
        Image img(120, 40, white);
        for (std::uint32_t x : {14u, 66u})
            img.rect(x, 12, 6, 12, c.ink);
        img.set(42, 12, on_white(c.ink, c.upper));
        if (c.lower > 0.0)
            img.set(42 + c.step, 12 + c.gap, on_white(c.ink, c.lower));
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto ground = m.region_colour_index[m.labels[0]];
        EXPECT_EQ(m.region_colour_index[m.labels[12 * 120 + 42]] != ground, c.stays) << c.what;
        if (c.lower > 0.0) {
            EXPECT_EQ(m.region_colour_index[m.labels[(12 + c.gap) * 120 + 42 + c.step]] != ground, c.stays) << c.what;
        }
    }
}

TEST(SegmentImage, ASlantedColonStaysUnderTheLetterLeaningOverIt)
{
    // An italic colon's lower dot lies a column left of its upper one, and
    // the letter before it leans over that column: the ground over the pair
    // was not clean there, and the colon went as two specks ("lid:" read
    // "lid"). Ink right over the upper dot is still no clean ground, and nor
    // is a lone speck over the lower dot's column, with no letter beyond it.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb white{255, 255, 255};
    enum class Over { nothing, leaning_letter, over_the_dot, speck };
    struct Case {
        const char* what;
        Rgb ink;
        std::uint32_t gap; // rows from dot to dot
        Over over;
        bool stays;
    };
    const Rgb grey{74, 74, 74}, teal{0, 109, 119};
    for (const Case c : {Case{"grey, nothing over it", grey, 6, Over::nothing, true},
                         Case{"grey, the letter before leaning over it", grey, 6, Over::leaning_letter, true},
                         Case{"teal, the letter before leaning over it, five rows apart", teal, 5,
                              Over::leaning_letter, true},
                         Case{"grey, ink right over the upper dot", grey, 6, Over::over_the_dot, false},
                         Case{"teal, a lone speck over the lower dot's column", teal, 6, Over::speck, false}}) {
        Image img(120, 40, white);
        for (std::uint32_t x : {14u, 66u})
            img.rect(x, 12, 6, 12, c.ink);
        const auto dot = [&](std::uint32_t x, std::uint32_t y) {
            img.set(x, y, on_white(c.ink, 0.45));
            img.set(x + 1, y, on_white(c.ink, 0.15));
        };
        dot(44, 12);
        dot(43, 12 + c.gap);
        if (c.over == Over::leaning_letter) {
            // Its top two columns left of the upper dot, two rows above it,
            // leaning left as it runs down past the lower dot.
            img.set(42, 10, on_white(c.ink, 0.3));
            img.set(41, 10, on_white(c.ink, 0.4));
            img.set(41, 11, on_white(c.ink, 0.5));
            img.rect(40, 12, 1, 2, on_white(c.ink, 0.6));
            img.rect(39, 14, 1, 6, on_white(c.ink, 0.6));
            img.rect(38, 20, 1, 3, on_white(c.ink, 0.6));
        }
        if (c.over == Over::over_the_dot)
            img.set(44, 10, on_white(c.ink, 0.3));
        if (c.over == Over::speck)
            img.set(42, 10, on_white(c.ink, 0.3));
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto ground = m.region_colour_index[m.labels[0]];
        EXPECT_EQ(m.region_colour_index[m.labels[12 * 120 + 44]] != ground, c.stays) << c.what;
        EXPECT_EQ(m.region_colour_index[m.labels[(12 + c.gap) * 120 + 43]] != ground, c.stays) << c.what;
    }
}

TEST(SegmentImage, AColonDarkerThanTheLettersBesideItStays)
{
    // A light font's colon at 12 px can be darker at its core than the
    // letters' strokes: its dots take a darker colour of the picture, the
    // letters beside come out in a light shade, and the dots, finding no
    // letters of their own ink near, went ("min: 12" read "min. 12"). Their
    // twin is their letter; a dot alone beside the same letters still goes.
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* what;
        Rgb ink;
        bool twin;
    };
    const Rgb grey{44, 44, 44}, teal{0, 90, 100};
    for (const Case c : {Case{"grey, a colon", grey, true}, Case{"teal, a colon", teal, true},
                         Case{"grey, one dot", grey, false}}) {
        Image img(120, 40, {255, 255, 255});
        // A patch of the ink, and letters and a patch of a light shade of it.
        img.rect(84, 8, 24, 24, c.ink);
        for (const std::uint32_t x : {30u, 50u})
            img.rect(x, 12, 1, 12, on_white(c.ink, 0.4));
        img.rect(60, 30, 24, 8, on_white(c.ink, 0.4));
        for (const std::uint32_t y : {15u, 20u}) {
            if (y == 20 && !c.twin)
                break;
            img.set(42, y, on_white(c.ink, 0.85));
            img.set(42, y + 1, on_white(c.ink, 0.12));
        }
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto ground = m.region_colour_index[m.labels[0]];
        EXPECT_EQ(m.region_colour_index[m.labels[15 * 120 + 42]] != ground, c.twin) << c.what;
        if (c.twin) {
            EXPECT_NE(m.region_colour_index[m.labels[20 * 120 + 42]], ground) << c.what;
        }
    }
}

// White, large enough that the smallest region kept is larger than a stroke
// or a dot of small text, with two letters of `ink` at columns `left` and
// `right` and a patch of it, so that it is a colour of the picture.
Image small_text_ground(const std::array<std::uint8_t, 3>& ink, std::uint32_t left, std::uint32_t right)
{
    Image img(640, 640, {255, 255, 255});
    for (const std::uint32_t x : {left, right})
        img.rect(x, 12, 6, 12, ink);
    img.rect(84, 8, 24, 24, ink);
    return img;
}

TEST(SegmentImage, TheFaintStemOfALightLetterStays)
{
    // The stem of an i or an l in a light font at 12 px is a column of
    // pixels a little over half-way to the ink, with no darker core: whole
    // letters went to the ground ("fill" read "f"). Too short for a stem, or
    // not one pixel wide, it is no such letter.
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* what;
        Rgb ink;
        std::uint32_t length;
        bool crooked; // its lower half a column aside
        bool stays;
    };
    const Rgb grey{74, 74, 74}, red{173, 20, 87};
    for (const Case c : {Case{"grey, seven rows", grey, 7, false, true}, Case{"red, nine rows", red, 9, false, true},
                         Case{"red, five rows", red, 5, false, true}, Case{"grey, three rows", grey, 3, false, false},
                         Case{"grey, seven rows, crooked", grey, 7, true, false}}) {
        Image img = small_text_ground(c.ink, 30, 50);
        for (std::uint32_t k = 0; k < c.length; ++k)
            img.set(42 + (c.crooked && 2 * k >= c.length), 14 + k, on_white(c.ink, 0.6));
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto ground = m.region_colour_index[m.labels[0]];
        std::uint32_t inked = 0;
        for (std::uint32_t k = 0; k < c.length; ++k)
            inked += m.region_colour_index[m.labels[(14 + k) * 640 + 42 + (c.crooked && 2 * k >= c.length)]] != ground;
        EXPECT_EQ(inked, c.stays ? c.length : 0u) << c.what;
    }
}

TEST(SegmentImage, TheFaintStemOfALetterInAPaleShadeStays)
{
    // A light font in a mid-toned colour draws its stems in a shade of the
    // ink too pale to stand apart from the ground by itself: judged by that
    // shade alone, each stem was a crumb of one flat shade, and whole letters
    // went into the ground ("min" read "  "). Judged by its ink, a column one
    // pixel wide and several long is a stem, its tip paler still; letters
    // of that ink beside it are its own, even when the palette's shade
    // lies a little short of half-way to the ink. Too short, or crooked,
    // it is no stem.
    const std::array<std::uint8_t, 3> violet{101, 104, 188};
    struct Case {
        const char* what;
        double cover, shade; // of the stem's pixels, and of the palette's pale shade
        std::uint32_t length;
        bool tip;     // a paler pixel atop it
        bool crooked; // its lower half a column aside
        bool stays;
    };
    for (const Case c : {Case{"six rows", 0.52, 0.52, 6, false, false, true},
                         Case{"six rows under a paler tip", 0.52, 0.52, 6, true, false, true},
                         Case{"eight rows, the shade short of half-way", 0.56, 0.47, 8, false, false, true},
                         Case{"three rows", 0.52, 0.52, 3, false, false, false},
                         Case{"six rows, crooked", 0.52, 0.52, 6, false, true, false}}) {
        Image img = small_text_ground(violet, 30, 50);
        // Strokes in the pale shade elsewhere, so that the palette holds it.
        img.rect(300, 300, 16, 16, on_white(violet, c.shade));
        const std::uint32_t top = 14;
        if (c.tip)
            img.set(42, top - 1, on_white(violet, 0.28));
        for (std::uint32_t k = 0; k < c.length; ++k)
            img.set(42 + (c.crooked && 2 * k >= c.length), top + k, on_white(violet, c.cover));
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto ground = m.region_colour_index[m.labels[0]];
        std::uint32_t inked = 0;
        for (std::uint32_t k = 0; k < c.length; ++k)
            inked += m.region_colour_index[m.labels[(top + k) * 640 + 42 + (c.crooked && 2 * k >= c.length)]] != ground;
        EXPECT_EQ(inked, c.stays ? c.length : 0u) << c.what;
    }
}

TEST(SegmentImage, MarksThatFallBetweenTwoColumnsStay)
{
    // At 12 to 14 px the stem of an i or a colon's dot often falls across two
    // columns and covers each by a half or less: no pixel is dark enough for
    // a dot, and each was taken for a speck and went into the ground ("fill"
    // read "f", "1:20" read "120"). Alone on clean ground, in more than one
    // shade, they are marks; a crumb of one flat shade is not. A stem's two
    // columns may differ by a few levels only, its ink across both a pixel's
    // or less: whole letters in a light ink went into the ground.
    using Rgb = std::array<std::uint8_t, 3>;
    enum class Mark { stem, colon_beside_i, dot_over_stem };
    struct Case {
        const char* what;
        Rgb ink;
        Mark mark;
        double left, right; // the cover of the two columns
        bool stays;
    };
    const Rgb grey{74, 74, 74}, red{173, 20, 87}, teal{71, 166, 148};
    for (const Case c : {Case{"grey, a stem", grey, Mark::stem, 0.45, 0.55, true},
                         Case{"grey, a stem in two close shades", grey, Mark::stem, 0.43, 0.48, true},
                         Case{"teal, a stem in two close shades", teal, Mark::stem, 0.64, 0.62, true},
                         Case{"grey, a faint stem in two close shades", grey, Mark::stem, 0.36, 0.4, true},
                         Case{"grey, a colon beside an i", grey, Mark::colon_beside_i, 0.48, 0.46, true},
                         Case{"red, a colon beside an i", red, Mark::colon_beside_i, 0.4, 0.52, true},
                         Case{"grey, a dot over a stem", grey, Mark::dot_over_stem, 0.42, 0.45, true},
                         Case{"red, a dot over a stem", red, Mark::dot_over_stem, 0.45, 0.38, true},
                         Case{"grey, a crumb of one shade", grey, Mark::stem, 0.5, 0.5, false}}) {
        Image img = small_text_ground(c.ink, 30, 60);
        const auto pair = [&](std::uint32_t y, double left, double right) {
            img.set(42, y, on_white(c.ink, left));
            img.set(43, y, on_white(c.ink, right));
        };
        const std::uint32_t first = 14;
        switch (c.mark) {
        case Mark::stem:
            for (std::uint32_t y = first; y < first + 7; ++y)
                pair(y, c.left, c.right);
            break;
        case Mark::colon_beside_i:
            img.rect(39, first - 2, 1, 9, on_white(c.ink, 0.7));
            for (const std::uint32_t y : {first, first + 6}) {
                pair(y, c.left, c.right);
                pair(y - 1, 0.2, 0.18);
                pair(y + 1, 0.1, 0.12);
            }
            break;
        case Mark::dot_over_stem:
            pair(first, c.left, c.right);
            pair(first + 1, 0.18, 0.2);
            pair(first + 2, 0.2, 0.17);
            for (std::uint32_t y = first + 3; y < first + 10; ++y)
                pair(y, 0.5, 0.45);
            break;
        }
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto ground = m.region_colour_index[m.labels[0]];
        const auto kept_in = [&](std::uint32_t y) {
            bool kept = false;
            for (const std::uint32_t x : {42u, 43u})
                kept = kept || m.region_colour_index[m.labels[y * 640 + x]] != ground;
            return kept;
        };
        EXPECT_EQ(kept_in(first), c.stays) << c.what;
        // A stem stays whole, or goes whole.
        if (c.mark == Mark::stem) {
            for (std::uint32_t y = first + 1; y < first + 7; ++y)
                EXPECT_EQ(kept_in(y), c.stays) << c.what << ", row " << y - first;
        }
    }
}

TEST(SegmentImage, TheFullStopOfALightFontStays)
{
    // A full stop in a light font at 12 px is one pixel a little over
    // half-way to the ink, with no halo, at the foot of the letter before it
    // ("fig." read "fig"), and so is it when that letter's descender goes on
    // a few rows below ("jig." read "jig"), or its stem falls across two
    // columns, each covered under a half, or it is a round letter whose side
    // curves away from the stop in its last rows ("0.5" read "05"), or the
    // next letter's foot touches the stop's row faintly two columns right
    // (the stop takes a light shade of its ink, and by that shade the foot
    // was no clean ground), or that foot is dark there with one clean
    // column between ("0.5" at 12 px, the 5 close by), or that letter's side
    // rises past the column from its foot (the 5's upper corner over the
    // stop's rows), or the letter before it is a g whose bowl's side stops
    // short of the stop's row and whose tail curves below it ("fig." read
    // "fig"), or the next letter is a 4 whose crossbar's faint tip reaches
    // over the column beside the stop two rows up ("0.45" read "045"), or
    // it stands in the middle of a monospace letter's cell, up to seven
    // columns after the stem before it ("k. 7." read "k 7"), under that
    // letter's arm reaching faintly over the column before it ("r."), or the letter
    // before it is a light x whose leg steps down to the stop's row across
    // pixels each about half-way, some a little under ("x." read "x"), or
    // the stop itself is a little under half-way, as pale as the face's
    // stems ("1." read "1"), or a third of the way in an extra-light face
    // beside a stem that pale; so pale beside a stem of the full ink, it is a
    // speck of grain. With
    // no letter beside it, or beside a stroke that ends above it or runs on
    // far below it (a rule, not a letter), it is a speck.
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* what;
        Rgb ink;
        std::uint32_t stem_rows; // the letter before it, ending at stem_end; none when 0
        std::uint32_t stem_end;
        bool stays;
        double split = 0.0; // the stem's cover of each of two columns, when it falls across them
        bool round = false; // the stem's last two rows curve to the left, a column a row
        double foot = 0.0;  // the cover of the next letter's foot two columns right, when there is one
        bool side = false;  // that letter's side rises from its foot in the same column
        bool g = false;     // the letter before it is a g, its tail ending at stem_end
        bool four = false;  // the next letter is a 4, its crossbar's faint tip over the column beside the stop
        std::uint32_t stem_x = 40; // the column of the stem before it
        bool leg = false;          // the letter before it is a light x, its leg stepping down to the stop's row
        bool arm = false;          // the stem's top has an arm reaching faintly over the column before the stop
        double stop = 0.6;         // the stop's cover
    };
    const Rgb grey{74, 74, 74}, red{173, 20, 87};
    for (const Case& c : {Case{"grey, at a stem's foot", grey, 7, 20, true}, Case{"red, at a stem's foot", red, 8, 21, true},
                         Case{"grey, at the foot of a stem across two columns", grey, 7, 20, true, 0.38},
                         Case{"red, after a descender across two columns", red, 10, 22, true, 0.4},
                         Case{"grey, beside two faint columns", grey, 7, 20, false, 0.18},
                         Case{"grey, alone", grey, 0, 0, false}, Case{"grey, beside a descender", grey, 10, 23, true},
                         Case{"red, beside a descender four rows deep", red, 11, 24, true},
                         Case{"grey, beside a stroke running on far below", grey, 20, 33, false},
                         Case{"grey, below a stem's end", grey, 7, 17, false},
                         Case{"grey, after a round letter", grey, 8, 20, true, 0.0, true},
                         Case{"red, after a round letter", red, 7, 20, true, 0.0, true},
                         Case{"red, below a round letter's foot", red, 7, 18, false, 0.0, true},
                         Case{"grey, by the next letter's faint foot", grey, 7, 20, true, 0.0, false, 0.14},
                         Case{"red, after a round letter, by the next letter's faint foot", red, 7, 20, true, 0.0, true, 0.13},
                         Case{"grey, alone by a letter's faint foot", grey, 0, 0, false, 0.0, false, 0.14},
                         Case{"grey, a clean column before the next letter's foot", grey, 7, 20, true, 0.0, false, 0.5},
                         Case{"red, after a round letter, a clean column before the next letter's foot", red, 7, 20, true,
                              0.0, true, 0.5},
                         Case{"grey, alone a clean column before a letter's foot", grey, 0, 0, false, 0.0, false, 0.5},
                         Case{"grey, a clean column before the next letter's side", grey, 7, 20, true, 0.0, false, 0.5,
                              true},
                         Case{"red, after a round letter, a clean column before the next letter's side", red, 7, 20, true,
                              0.0, true, 0.5, true},
                         Case{"grey, alone a clean column before a letter's side", grey, 0, 0, false, 0.0, false, 0.5,
                              true},
                         Case{"grey, after a g", grey, 0, 22, true, 0.0, false, 0.0, false, true},
                         Case{"red, after a g", red, 0, 23, true, 0.0, false, 0.0, false, true},
                         Case{"grey, beside a g whose tail runs on far below", grey, 0, 31, false, 0.0, false, 0.0, false,
                              true},
                         Case{"red, under the tip of the next letter's crossbar", red, 7, 20, true, 0.0, false, 0.0, false,
                              false, true},
                         Case{"grey, alone under the tip of a letter's crossbar", grey, 0, 0, false, 0.0, false, 0.0,
                              false, false, true},
                         Case{"grey, in the middle of a monospace cell, six columns after the stem", grey, 7, 20, true,
                              0.0, false, 0.0, false, false, false, 37},
                         Case{"red, in the middle of a monospace cell, seven columns after the stem", red, 8, 21, true,
                              0.0, false, 0.0, false, false, false, 36},
                         Case{"grey, eight columns after a stem, past a monospace cell", grey, 7, 20, false, 0.0, false,
                              0.0, false, false, false, 35},
                         Case{"grey, after the leg of a light x", grey, 0, 0, true, 0.0, false, 0.0, false, false, false,
                              40, true},
                         Case{"red, after the leg of a light x", red, 0, 0, true, 0.0, false, 0.0, false, false, false, 40,
                              true},
                         Case{"grey, in the middle of a monospace cell, under the arm of an r", grey, 8, 20, true, 0.0,
                              false, 0.0, false, false, false, 37, false, true},
                         Case{"grey, a little under half-way, after a stem across two columns", grey, 7, 20, true, 0.38,
                              false, 0.0, false, false, false, 40, false, false, 0.42},
                         Case{"red, a little under half-way, after a descender across two columns", red, 10, 22, true,
                              0.42, false, 0.0, false, false, false, 40, false, false, 0.4},
                         Case{"grey, a little under half-way, at the foot of a stem of the full ink", grey, 7, 20, false,
                              0.0, false, 0.0, false, false, false, 40, false, false, 0.42},
                         Case{"grey, a little under half-way, alone", grey, 0, 0, false, 0.0, false, 0.0, false, false,
                              false, 40, false, false, 0.42},
                         Case{"grey, a trace of ink at a stem's foot", grey, 7, 20, false, 0.0, false, 0.0, false, false,
                              false, 40, false, false, 0.28},
                         Case{"grey, a third of the way, after a stem across two columns", grey, 7, 20, true, 0.38, false,
                              0.0, false, false, false, 40, false, false, 0.32},
                         Case{"red, a third of the way, after a descender across two columns", red, 10, 22, true, 0.4,
                              false, 0.0, false, false, false, 40, false, false, 0.32},
                         Case{"grey, a third of the way, at the foot of a stem of the full ink", grey, 7, 20, false, 0.0,
                              false, 0.0, false, false, false, 40, false, false, 0.32},
                         Case{"grey, a third of the way, alone", grey, 0, 0, false, 0.0, false, 0.0, false, false, false,
                              40, false, false, 0.32}}) {
        Image img = small_text_ground(c.ink, 28, 52);
        // and faint strokes of other letters, so that the stop's shade is one too.
        for (std::uint32_t x = 120; x < 200; x += 8)
            img.rect(x, 12, 1, 9, on_white(c.ink, 0.6));
        if (c.stem_rows > 0 && c.split > 0.0) {
            img.rect(39, c.stem_end + 1 - c.stem_rows, 1, c.stem_rows, on_white(c.ink, c.split));
            img.rect(40, c.stem_end + 1 - c.stem_rows, 1, c.stem_rows, on_white(c.ink, c.split - 0.04));
        } else if (c.stem_rows > 0 && c.round) {
            img.rect(40, c.stem_end + 1 - c.stem_rows, 1, c.stem_rows - 2, c.ink);
            img.set(40, c.stem_end - 1, on_white(c.ink, 0.3));
            img.set(39, c.stem_end - 1, c.ink);
            img.set(39, c.stem_end, on_white(c.ink, 0.3));
            img.rect(37, c.stem_end, 2, 1, c.ink);
        } else if (c.stem_rows > 0) {
            img.rect(c.stem_x, c.stem_end + 1 - c.stem_rows, 1, c.stem_rows, c.ink);
        } else if (c.g) {
            // The bowl's right side ends two rows over the stop's, its left
            // side comes down to the link in the stop's row, and the tail
            // hangs from the link's right end.
            img.rect(37, 13, 4, 1, c.ink);
            img.rect(40, 14, 1, 4, c.ink);
            img.rect(37, 14, 1, 6, c.ink);
            img.rect(37, 20, 4, 1, c.ink);
            img.rect(40, 21, 1, c.stem_end - 21, c.ink);
            img.rect(37, c.stem_end, 4, 1, c.ink);
        }
        if (c.arm) {
            img.rect(c.stem_x + 1, c.stem_end + 1 - c.stem_rows, 4, 1, on_white(c.ink, 0.5));
            img.set(c.stem_x + 5, c.stem_end + 1 - c.stem_rows, on_white(c.ink, 0.2));
        }
        if (c.leg) {
            // Each step of the leg a pixel, every other one a little under half-way.
            for (std::uint32_t k = 0; k < 5; ++k)
                img.set(40 - k, 20 - k, on_white(c.ink, k % 2 == 0 ? 0.62 : 0.41));
        }
        if (c.foot > 0.0) {
            // Text of this light font in its shade, so the shade is a colour of the picture.
            for (std::uint32_t x = 120; x < 400; x += 12)
                img.rect(x, 100, 6, 12, on_white(c.ink, 0.6));
            img.set(45, 20, on_white(c.ink, c.foot));
            img.rect(46, 20, 3, 1, on_white(c.ink, 0.6));
            img.rect(48, 14, 1, 6, on_white(c.ink, 0.6));
            if (c.side)
                img.rect(45, 15, 1, 5, on_white(c.ink, 0.6));
        }
        if (c.four) {
            img.rect(48, 12, 1, 9, on_white(c.ink, 0.7));
            img.rect(45, 18, 5, 1, on_white(c.ink, 0.7));
            img.set(44, 18, on_white(c.ink, 0.28));
            img.set(47, 13, on_white(c.ink, 0.7));
            img.set(46, 15, on_white(c.ink, 0.7));
            img.set(45, 17, on_white(c.ink, 0.7));
        }
        img.set(43, 20, on_white(c.ink, c.stop));
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto ground = m.region_colour_index[m.labels[0]];
        EXPECT_EQ(m.region_colour_index[m.labels[20 * 640 + 43]] != ground, c.stays) << c.what;
    }
}

TEST(SegmentImage, ALoneSmallLetterAndItsStopStayInALargePicture)
{
    // Small text keeps its size in a larger picture, while the least region
    // size grows with it: a light monospace "1." alone on its label is less
    // ink than that size even with its stop, and went whole ("1." read ""),
    // and so is a thin "7." whose stop stands eight columns past the 7's
    // foot ("7." read "7"). Each fixture is the cover of the ink over white
    // per pixel, in tenths, as rendered at 12 px. A speck alone stays a
    // speck.
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* what;
        Rgb ink;
        std::vector<const char*> cover;
        std::array<std::uint32_t, 2> stop;   // the stop's darkest pixel in the fixture
        std::array<std::uint32_t, 2> letter; // a pixel of the letter's stroke; none when the stop is alone
        bool stays;
    };
    const Rgb pink{206, 109, 161}, grey{112, 112, 112};
    const std::vector<const char*> one{"...............", ".16962.........", "...6...........", "...6...........",
                                       "...6...........", "...6...5.......", "...6...7...25..", ".1797778...691.",
                                       "............1.."};
    const std::vector<const char*> seven{"133333.......", "377779.......", "....65.......", "...28........",
                                         "...74........", "..29.........", "..66.........", "..83......84.",
                                         "..92......95.", "............."};
    const std::vector<const char*> speck{"....", ".84.", ".95.", "...."};
    for (const Case& c : {Case{"a pink 1. of a light monospace face", pink, one, {12, 7}, {3, 4}, true},
                          Case{"a grey 7. whose stop stands past the 7's foot", grey, seven, {10, 8}, {2, 8}, true},
                          Case{"a grey speck alone", grey, speck, {1, 2}, {1, 2}, false}}) {
        // 900 px on a side: the least region size is 18 pixels.
        Image img(900, 900, {255, 255, 255});
        // Other text of the ink far away, so that it is one of the colours.
        img.rect(600, 600, 24, 24, c.ink);
        for (std::uint32_t x = 660; x < 740; x += 8)
            img.rect(x, 604, 1, 9, on_white(c.ink, 0.6));
        const std::uint32_t x0 = 300, y0 = 300;
        paint_cover(img, x0, y0, c.cover, c.ink);
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto ground = m.region_colour_index[m.labels[0]];
        const auto kept = [&](const std::array<std::uint32_t, 2>& at) {
            return m.region_colour_index[m.labels[(y0 + at[1]) * 900 + x0 + at[0]]] != ground;
        };
        EXPECT_EQ(kept(c.stop), c.stays) << c.what << ", the stop";
        EXPECT_EQ(kept(c.letter), c.stays) << c.what << ", the letter";
    }
}

TEST(SegmentImage, AThinIOfAPaleInkKeepsItsStemWhateverDarkerGreyTheRestOfThePageHolds)
{
    // "e: ii:" of a thin face at 12 px in a pale blue-grey ink of its own,
    // the cover of the ink over white per pixel in tenths. The second i's
    // stem is a pixel wide and below the least region size. A darker grey
    // drawn far off on the page lies so that the blue-grey is near its blend
    // with white: the stem was then judged as a light shade of that grey,
    // by which it is less than half-way, and went, while the same page
    // without the grey kept it. Nothing of the grey is near the letters.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb ink{168, 180, 196};
    const std::vector<const char*> text{"1.......01.........0..0......", "675...067671......35..8......",
                                        "..63..54..180.....11..2......", "..35..80...63.....11..1......",
                                        "..53.17....35.....34..7..64..", "256..26....26.....34..7..21..",
                                        "774..26....26.....34..7......", "..45.16....25.....34..7......",
                                        "..08.17....35.....34..7......", "..17..81...62.....34..7......",
                                        ".163..45..27......34..7..22..", "663....47761......23.....54.."};
    struct Case {
        const char* what;
        std::optional<Rgb> grey; // drawn far off, when given
    };
    for (const Case& c : {Case{"alone on its page", std::nullopt}, Case{"with a darker grey far off", Rgb{108, 108, 108}},
                          Case{"with a mid grey far off", Rgb{132, 132, 132}}}) {
        // 800 x 480: the least region size is 8 pixels.
        Image img(800, 480, {255, 255, 255});
        // Other text of the ink, and of the grey, far away.
        for (std::uint32_t x = 600; x < 700; x += 6)
            img.rect(x, 400, 1, 9, on_white(ink, 0.9));
        if (c.grey)
            for (std::uint32_t x = 100; x < 200; x += 6)
                img.rect(x, 400, 1, 9, *c.grey);
        const std::uint32_t x0 = 318, y0 = 95;
        paint_cover(img, x0, y0, text, ink);
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        for (std::uint32_t y = 4; y < 11; ++y) {
            const auto& drawn = m.palette[m.region_colour_index[m.labels[(y0 + y) * 800 + x0 + 22]]].rgb;
            EXPECT_LT(0.299 * drawn[0] + 0.587 * drawn[1] + 0.114 * drawn[2], 200.0)
                << c.what << ", the stem's row " << y;
        }
    }
}

TEST(SegmentImage, AFewWordsOfAMidGreyKeepTheirGreyBesideADarkerGreyFarOffOnALargePage)
{
    // A word of 12 px text in a mid grey, JPEG'd, the cover of the grey
    // over white per pixel in tenths, a few times on a large page. Its
    // pixels lie on the blend of white and a darker grey, so only its
    // strokes' cores give it a colour; they are a few hundred pixels, less
    // than the share the page's size asked of them. With a block of the
    // darker grey far off the words were drawn in that grey, twice as dark
    // as they are; without it they kept their own.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb grey{119, 119, 119};
    const std::vector<const char*> word{
        ".........................................1..................",
        "......................16................26......25662.......",
        "1.................23...4................89......852492......",
        "4.....1.23..132..17621.2....23.........659..13......65.....2",
        "7.....9586.58686.4877219..396692......28.9..291.....74.....9",
        "8.....96......19..74..29..92..48......92.9...3...4685......9",
        "8....191....24491.73..19.29....9.....73..91......43782.....9",
        "7.....9...1865391.74..29.29..1.91...39334932...1....57.....9",
        "5.....9...47..191.64..19.191..191...36666963........47.....9",
        "1.....9...481269..66..29..661285.........91.17.232.384.....9",
        "......71...68736..178416...58741.........71.281168873......6"};
    for (const bool block : {false, true}) {
        constexpr std::uint32_t kW = 1100, kH = 880;
        Image img(kW, kH, {255, 255, 255});
        if (block)
            img.rect(800, 600, 30, 30, {68, 68, 68});
        for (std::uint32_t c = 0; c < 8; ++c)
            paint_cover(img, 60 + (c % 4) * 80, 300 + (c / 4) * 30, word, grey);
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        // The first letter's stem, 0.8-0.9 of the grey, in each word.
        for (std::uint32_t c = 0; c < 8; ++c) {
            const std::uint32_t x = 60 + (c % 4) * 80 + 6, y = 300 + (c / 4) * 30 + 6;
            const auto& drawn = m.palette[m.region_colour_index[m.labels[y * kW + x]]].rgb;
            const double luma = 0.299 * drawn[0] + 0.587 * drawn[1] + 0.114 * drawn[2];
            EXPECT_GT(luma, 100.0) << (block ? "with" : "without") << " the block, word " << c;
            EXPECT_LT(luma, 180.0) << (block ? "with" : "without") << " the block, word " << c;
        }
    }
}

TEST(SegmentImage, WhiteLettersOnARedBlockStayWhiteBesideAFewWordsOfAPaleGreyFarOff)
{
    // "b4e" in white on a red block, softened, the cover of the white per
    // pixel in tenths, and far off on a large page a few words of a pale
    // grey, which take a colour of their own by their cores' count alone.
    // The letters' pinkish sides, blends of red and white, lie nearer that
    // grey in L*a*b* than either end of their blend: the grey took them,
    // and the letters were drawn grey, their counters filled. The words
    // keep their grey.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb red{200, 64, 42}, white{255, 255, 255}, grey{176, 176, 176};
    const std::vector<const char*> letters{
        "22...........................", "67.............671...........", "67............4991...........",
        "67...........38691...........", "67.122......175481.....121...", "68488871....671381...2688861.",
        "69621486...582.381..1772.276.", "681...681.383..381..482...382", "68....4921861..381..595555583",
        "67....3935966667966.684444441", "67....4823555557965.581......", "681...78.......381..384......",
        "69522684.......381...78422571", "6658884........381...1588873.", "...11..................111..."};
    const std::vector<const char*> word{
        ".........................................1..................",
        "......................16................26......25662.......",
        "1.................23...4................89......852492......",
        "4.....1.23..132..17621.2....23.........659..13......65.....2",
        "7.....9586.58686.4877219..396692......28.9..291.....74.....9",
        "8.....96......19..74..29..92..48......92.9...3...4685......9",
        "8....191....24491.73..19.29....9.....73..91......43782.....9",
        "7.....9...1865391.74..29.29..1.91...39334932...1....57.....9",
        "5.....9...47..191.64..19.191..191...36666963........47.....9",
        "1.....9...481269..66..29..661285.........91.17.232.384.....9",
        "......71...68736..178416...58741.........71.281168873......6"};
    constexpr std::uint32_t kW = 1100, kH = 880, kBlockX = 800, kBlockY = 600, kLettersX = 812, kLettersY = 620;
    Image img(kW, kH, white);
    for (std::uint32_t c = 0; c < 8; ++c)
        paint_cover(img, 60 + (c % 4) * 80, 300 + (c / 4) * 30, word, grey);
    img.rect(500, 700, 30, 30, {68, 68, 68});
    img.rect(kBlockX, kBlockY, 180, 70, red);
    const auto blend = [&](double t) {
        Rgb out{};
        for (int i = 0; i < 3; ++i)
            out[i] = std::uint8_t(std::lround(red[i] + t * (white[i] - red[i])));
        return out;
    };
    for (std::uint32_t y = 0; y < letters.size(); ++y)
        for (std::uint32_t x = 0; letters[y][x]; ++x)
            if (letters[y][x] != '.')
                img.set(kLettersX + x, kLettersY + y, blend(double(letters[y][x] - '0') / 10.0));
    const RegionMap m = segment(img.raster());
    expect_consistent(m);
    const auto drawn = [&](std::uint32_t x, std::uint32_t y) {
        return m.palette[m.region_colour_index[m.labels[y * kW + x]]].rgb;
    };
    // Nothing on the block is drawn in a grey darker than white: its pixels
    // are red, white or a shade between them.
    std::size_t greys = 0;
    for (std::uint32_t y = kBlockY; y < kBlockY + 70; ++y)
        for (std::uint32_t x = kBlockX; x < kBlockX + 180; ++x) {
            const auto c = drawn(x, y);
            const double mean = (c[0] + c[1] + c[2]) / 3.0;
            greys += double(c[0]) - mean <= 12.0 && 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2] < 230.0;
        }
    EXPECT_EQ(greys, 0u);
    // The words keep a grey darker than the white they are on.
    for (std::uint32_t c = 0; c < 8; ++c) {
        const auto g = drawn(60 + (c % 4) * 80 + 6, 300 + (c / 4) * 30 + 6);
        EXPECT_LT(0.299 * g[0] + 0.587 * g[1] + 0.114 * g[2], 215.0) << "word " << c;
    }
}

TEST(SegmentImage, ThinStrokesOfADarkInkOnALighterInkOfItsHueKeepTheirInk)
{
    // Thin strokes of a dark ink laid on a lighter ink of its hue (navy on
    // sky, wine on pink), softened as a print or a scan softens them. The
    // dark ink is never flat, so its strokes' cores are a colour of few
    // pixels, and in a picture whose other lines took every line colour
    // first the strokes had no colour of their own: they took the ink under
    // them and vanished into it. Strokes of a far hue on the lighter ink
    // (a dark grey) keep their own colour as before.
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* what;
        Rgb dark, light;
    };
    const Case cases[] = {
        {"navy on sky", {30, 78, 116}, {127, 177, 226}},
        {"wine on pink", {122, 28, 60}, {226, 130, 170}},
        {"dark green on light green", {20, 100, 30}, {120, 220, 120}},
        {"brown on orange", {110, 50, 10}, {240, 150, 80}},
        {"dark grey on pink", {60, 60, 60}, {226, 130, 170}},
    };
    // Other thin lines, longer than the strokes, in colours of hues far from
    // those inks.
    const Rgb others[] = {{20, 20, 20},   {45, 45, 45},   {95, 95, 95},    {120, 120, 120}, {145, 145, 145},
                          {170, 170, 170}, {195, 195, 195}, {200, 190, 20}, {140, 130, 10},  {100, 40, 180},
                          {160, 110, 230}, {60, 20, 110},   {0, 150, 150},  {0, 90, 90},     {120, 210, 200},
                          {110, 120, 40},  {215, 215, 215}, {80, 80, 0},   {0, 60, 60},     {200, 160, 255},
                          {40, 0, 80},     {0, 200, 200},   {230, 230, 120}, {130, 90, 170}, {60, 60, 90}};
    // Large enough that a line colour's share of it is more than the
    // strokes' pixels.
    constexpr std::uint32_t kW = 700, kH = 500;
    for (const Case& c : cases) {
        Image img(kW, kH, {255, 255, 255});
        img.rect(20, 20, 140, 90, c.light);
        // Five stems 1 px wide, 7 px tall, and a bar joining two of them.
        for (std::uint32_t k = 0; k < 5; ++k)
            img.rect(40 + 12 * k, 50, 1, 7, c.dark);
        img.rect(40, 80, 13, 1, c.dark);
        for (std::uint32_t k = 0; k < std::size(others); ++k)
            img.rect(10, 122 + 4 * k, 300, 1, others[k]);
        // The softening: 1 4 1 across and along.
        const RgbRaster& crisp = img.raster();
        RgbRaster soft = crisp;
        const auto at = [&](std::int64_t x, std::int64_t y, std::size_t k) {
            x = std::clamp<std::int64_t>(x, 0, kW - 1);
            y = std::clamp<std::int64_t>(y, 0, kH - 1);
            return double(crisp.data[3 * (std::size_t(y) * kW + std::size_t(x)) + k]);
        };
        for (std::int64_t y = 0; y < kH; ++y)
            for (std::int64_t x = 0; x < kW; ++x)
                for (std::size_t k = 0; k < 3; ++k) {
                    double sum = 0.0;
                    for (std::int64_t dy = -1; dy <= 1; ++dy)
                        for (std::int64_t dx = -1; dx <= 1; ++dx)
                            sum += (dx == 0 ? 4.0 : 1.0) * (dy == 0 ? 4.0 : 1.0) * at(x + dx, y + dy, k);
                    soft.data[3 * (std::size_t(y) * kW + std::size_t(x)) + k] = std::uint8_t(std::lround(sum / 36.0));
                }
        const RegionMap m = segment(soft);
        expect_consistent(m);
        const auto drawn = [&](std::uint32_t x, std::uint32_t y) {
            return m.palette[m.region_colour_index[m.labels[std::size_t(y) * kW + x]]].rgb;
        };
        const auto distance_sq = [](const Rgb& a, const Rgb& b) {
            double d = 0.0;
            for (std::size_t k = 0; k < 3; ++k)
                d += (double(a[k]) - double(b[k])) * (double(a[k]) - double(b[k]));
            return d;
        };
        const auto nearer_dark = [&](std::uint32_t x, std::uint32_t y) {
            const Rgb got = drawn(x, y);
            return distance_sq(got, c.dark) < distance_sq(got, c.light);
        };
        for (std::uint32_t k = 0; k < 5; ++k)
            for (std::uint32_t y = 51; y <= 55; ++y)
                EXPECT_TRUE(nearer_dark(40 + 12 * k, y)) << c.what << ", stem " << k << " at row " << y;
        for (std::uint32_t x = 42; x <= 50; x += 4)
            EXPECT_TRUE(nearer_dark(x, 80)) << c.what << ", the bar at column " << x;
        EXPECT_EQ(drawn(100, 95), c.light) << c.what << ", the lighter ink";
    }
}

// A block of one ink in a white picture, with a second ink laid on it by
// cover (0 to 1 a pixel, the rest of the block's), softened 1 4 1 twice across
// and along as a print softens small text. box is left, top, right, bottom.
Image soft_block(std::uint32_t w, std::uint32_t h, const std::vector<double>& cover,
                 const std::array<std::uint8_t, 3>& block, const std::array<std::uint8_t, 3>& ink,
                 const std::array<std::uint32_t, 4>& box)
{
    std::vector<double> img(3 * std::size_t(w) * h, 255.0);
    for (std::uint32_t y = box[1]; y < box[3]; ++y)
        for (std::uint32_t x = box[0]; x < box[2]; ++x)
            for (std::size_t j = 0; j < 3; ++j) {
                const std::size_t p = std::size_t(y) * w + x;
                img[3 * p + j] = block[j] + (double(ink[j]) - block[j]) * cover[p];
            }
    const auto at = [&](const std::vector<double>& v, std::int64_t x, std::int64_t y, std::size_t j) {
        x = std::clamp<std::int64_t>(x, 0, std::int64_t(w) - 1);
        y = std::clamp<std::int64_t>(y, 0, std::int64_t(h) - 1);
        return v[3 * (std::size_t(y) * w + std::size_t(x)) + j];
    };
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<double> across = img, out = img;
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x)
                for (std::size_t j = 0; j < 3; ++j)
                    across[3 * (std::size_t(y) * w + std::size_t(x)) + j] =
                        (at(img, x, y - 1, j) + 4.0 * at(img, x, y, j) + at(img, x, y + 1, j)) / 6.0;
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x)
                for (std::size_t j = 0; j < 3; ++j)
                    out[3 * (std::size_t(y) * w + std::size_t(x)) + j] =
                        (at(across, x - 1, y, j) + 4.0 * at(across, x, y, j) + at(across, x + 1, y, j)) / 6.0;
        img = out;
    }
    Image soft(w, h, {255, 255, 255});
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t p = std::size_t(y) * w + x;
            soft.set(x, y,
                     {std::uint8_t(std::lround(img[3 * p])), std::uint8_t(std::lround(img[3 * p + 1])),
                      std::uint8_t(std::lround(img[3 * p + 2]))});
        }
    return soft;
}

// How far along the blend from block to ink a colour lies: 0 the block, 1 the ink.
double along_blend(const std::array<std::uint8_t, 3>& got, const std::array<std::uint8_t, 3>& block,
                   const std::array<std::uint8_t, 3>& ink)
{
    double dot = 0.0, span = 0.0;
    for (std::size_t j = 0; j < 3; ++j) {
        const double d = double(ink[j]) - double(block[j]);
        dot += (double(got[j]) - double(block[j])) * d;
        span += d * d;
    }
    return dot / span;
}

// Squared distance between two colours in RGB levels.
double rgb_far_sq(const std::array<std::uint8_t, 3>& a, const std::array<std::uint8_t, 3>& b)
{
    double d = 0.0;
    for (std::size_t i = 0; i < 3; ++i)
        d += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
    return d;
}

// A word's own pixels in rows [y0, y1) and columns [x0, x1) of `picture`
// (those within `own` RGB levels of its ink), and how many of them the
// segmentation drew within `kept` levels of it.
std::pair<std::size_t, std::size_t> ink_pixels_kept(const RegionMap& m, const RgbRaster& picture,
                                                    const std::array<std::uint8_t, 3>& ink, std::size_t x0,
                                                    std::size_t y0, std::size_t x1, std::size_t y1, double own,
                                                    double kept)
{
    std::size_t mine = 0, drawn = 0;
    for (std::size_t y = y0; y < y1; ++y)
        for (std::size_t x = x0; x < x1; ++x) {
            const std::size_t p = y * m.width + x;
            std::array<std::uint8_t, 3> shown{};
            std::copy_n(picture.data.data() + 3 * p, 3, shown.begin());
            if (rgb_far_sq(shown, ink) > own * own)
                continue;
            ++mine;
            drawn += rgb_far_sq(m.palette[m.region_colour_index[m.labels[p]]].rgb, ink) <= kept * kept;
        }
    return {mine, drawn};
}

// "ring nm" at 13 px in a regular face, coverage in ninths as rendered.
constexpr std::string_view kRingNmRegular[] = {
    "0000013000000000000000000000000000000000000",
    "0000049100000000000000000000000000000000000",
    "0000001000000000000000000000000000000000000",
    "0516325014255200156432000051563003246215620",
    "1964238029635800842672000087338306844873480",
    "1920038028000921800360000083006506500740082",
    "1910038028000820742740000082005506500740083",
    "1910038028000820555200000082005506500740083",
    "1910038028000820854310000082005506500740083",
    "1910038028000821655692000082005506500740083",
    "0000000000000004500063000000000000000000000",
    "0000000000000001864660000000000000000000000",
    "0000000000000000033200000000000000000000000",
};

TEST(SegmentImage, AThinWordOfALighterInkOnABlockOfItsHueIsDrawnWhole)
{
    // "ring nm" at 13 px, in a light face and in a regular one (coverage in
    // ninths, as rendered), in one ink on a block of its hue, softened twice
    // 1 4 1. The regular words give the ink's line colour; the light face's
    // strokes come out about half-way from the block to that colour at every
    // pixel, and a light word on a dark block took the block at half of
    // them: its letters went in dashes. Its strokes, every pixel more than a
    // quarter of the way to the ink, are drawn in the words' colour.
    static constexpr std::string_view kLight[] = {
        "00001100000000000000000000000000000000000",
        "00003400000000000000000000000000000000000",
        "00000000000000000000000000000000000000000",
        "22521102034300024422000012244000225203420",
        "64102304510430240162000016202500720451051",
        "70002304200050410041000015000600600150023",
        "60002304200060240050000014000600600150024",
        "60002304200060054410000014000600600150024",
        "60002304200060241000000014000600600150024",
        "60002304200060243453000014000600600150024",
        "00000000000000500005000000000000000000000",
        "00000000000000431143000000000000000000000",
        "00000000000000013310000000000000000000000",
    };
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* what;
        Rgb block, ink;
    };
    const Case cases[] = {
        {"cream on olive", {73, 68, 10}, {229, 223, 165}},
        {"sky on navy", {13, 94, 159}, {90, 177, 232}},
        {"wine on pink", {226, 130, 170}, {122, 28, 60}},
        {"navy on sky", {127, 177, 226}, {30, 78, 116}},
    };
    constexpr std::uint32_t kW = 360, kH = 200;
    constexpr std::uint32_t kWordX = 60, kWordY = 140;
    constexpr double kStroke = 0.28; // of the way from the block to the ink: a stroke pixel
    for (const Case& c : cases) {
        std::vector<double> cover(std::size_t(kW) * kH, 0.0);
        const auto place = [&](std::span<const std::string_view> rows, std::uint32_t x0, std::uint32_t y0) {
            for (std::size_t r = 0; r < rows.size(); ++r)
                for (std::size_t k = 0; k < rows[r].size(); ++k)
                    cover[(y0 + r) * kW + x0 + k] = double(rows[r][k] - '0') / 9.0;
        };
        for (std::uint32_t k = 0; k < 3; ++k) {
            place(kRingNmRegular, 40, 40 + 20 * k);
            place(kRingNmRegular, 120, 40 + 20 * k);
        }
        place(kLight, kWordX, kWordY);
        const Image soft = soft_block(kW, kH, cover, c.block, c.ink, {20, 20, 340, 180});
        const RegionMap m = segment(soft.raster());
        expect_consistent(m);
        const auto along = [&](const Rgb& got) { return along_blend(got, c.block, c.ink); };
        const auto drawn = [&](std::uint32_t x, std::uint32_t y) {
            return m.palette[m.region_colour_index[m.labels[std::size_t(y) * kW + x]]].rgb;
        };
        int strokes = 0, lost = 0;
        for (std::uint32_t y = kWordY - 4; y < kWordY + 18; ++y)
            for (std::uint32_t x = kWordX - 4; x < kWordX + 45; ++x) {
                const std::size_t p = 3 * (std::size_t(y) * kW + x);
                if (along({soft.raster().data[p], soft.raster().data[p + 1], soft.raster().data[p + 2]}) < kStroke)
                    continue;
                ++strokes;
                lost += along(drawn(x, y)) < 0.25;
            }
        EXPECT_GT(strokes, 30) << c.what;
        EXPECT_EQ(lost, 0) << c.what << ": of " << strokes << " stroke pixels";
        EXPECT_EQ(drawn(300, 160), c.block) << c.what << ", the block";
    }
}

TEST(SegmentImage, AThinWordOnTheBlendOfTwoInksDrawnElsewhereKeepsItsOwnColour)
{
    // "ring nm" at 13 px in a regular face (coverage in ninths, as rendered),
    // a dark ink on a light block of its hue, softened twice 1 4 1; below
    // it, apart, a flat block of one ink and thin rules of another. The
    // words' strokes never reach their ink, and their colour lies, in colour
    // only, on the blend of the other two inks, which are nowhere near them:
    // taken for that blend's band, it was refused, and the words went wholly
    // into their block. Every stroke pixel is drawn at least a quarter of the
    // way from the block to the ink, and the block and the rules keep their
    // colours.
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* what;
        Rgb block, ink, one, other; // the words' block and ink; the other block's and the rules' inks
    };
    const Case cases[] = {
        {"crimson on pink, by a red and a purple", {234, 82, 143}, {90, 0, 40}, {228, 36, 54}, {129, 65, 153}},
    };
    constexpr std::uint32_t kW = 360, kH = 220;
    constexpr double kStroke = 0.28; // of the way from the block to the ink: a stroke pixel
    for (const Case& c : cases) {
        std::vector<double> cover(std::size_t(kW) * kH, 0.0);
        for (std::uint32_t k = 0; k < 3; ++k)
            for (std::uint32_t j = 0; j < 2; ++j)
                for (std::size_t r = 0; r < std::size(kRingNmRegular); ++r)
                    for (std::size_t q = 0; q < kRingNmRegular[r].size(); ++q)
                        cover[(40 + 20 * k + r) * kW + 40 + 120 * j + q] = double(kRingNmRegular[r][q] - '0') / 9.0;
        Image soft = soft_block(kW, kH, cover, c.block, c.ink, {20, 20, 340, 120});
        for (std::uint32_t y = 150; y < 200; ++y)
            for (std::uint32_t x = 20; x < 340; ++x)
                if (x < 170 || (x >= 190 && y % 8 < 2))
                    soft.set(x, y, x < 170 ? c.one : c.other);
        const RegionMap m = segment(soft.raster());
        expect_consistent(m);
        const auto along = [&](const Rgb& got) { return along_blend(got, c.block, c.ink); };
        const auto drawn = [&](std::uint32_t x, std::uint32_t y) {
            return m.palette[m.region_colour_index[m.labels[std::size_t(y) * kW + x]]].rgb;
        };
        int strokes = 0, lost = 0;
        for (std::uint32_t y = 30; y < 110; ++y)
            for (std::uint32_t x = 30; x < 220; ++x) {
                const std::size_t p = 3 * (std::size_t(y) * kW + x);
                if (along({soft.raster().data[p], soft.raster().data[p + 1], soft.raster().data[p + 2]}) < kStroke)
                    continue;
                ++strokes;
                lost += along(drawn(x, y)) < 0.25;
            }
        EXPECT_GT(strokes, 300) << c.what;
        EXPECT_EQ(lost, 0) << c.what << ": of " << strokes << " stroke pixels";
        EXPECT_EQ(drawn(300, 100), c.block) << c.what << ", the block";
        EXPECT_EQ(drawn(60, 175), c.one) << c.what;
        EXPECT_EQ(drawn(300, 176), c.other) << c.what;
    }
}

TEST(SegmentImage, ALightWordNearItsDarkBlockInColourKeepsItsOwnColour)
{
    // "ring nm" at 13 px in a regular face (coverage in ninths, as
    // rendered), a light ink a little way from its dark block toward white,
    // on that block in a white page, softened 1 4 1 twice. The strokes'
    // lightest pixels lie on the blend of the block and the page, near the
    // block's end: judged from that end they were a shade of the block, so
    // the words went wholly into it. Where one stroke pixel is a little off
    // that blend (as JPEG leaves a few), that pixel was all the grain test
    // saw of the colour, alone, and the colour went as grain. Nearly every
    // stroke pixel (the softened tips of the thinnest joins aside) is drawn
    // at least a quarter of the way from the block to the ink, and the
    // block and the page keep their colours.
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* what;
        Rgb block, ink;
        std::optional<Rgb> stray; // a stroke pixel off the blend, at (41, 46)
    };
    const Case cases[] = {
        {"mint on green", {30, 128, 39}, {110, 178, 116}, std::nullopt},
        {"mint on green, a stray pixel", {30, 128, 39}, {100, 200, 110}, Rgb{85, 185, 95}},
        {"sky on navy", {20, 50, 120}, {100, 125, 180}, std::nullopt},
        {"pink on wine", {110, 20, 40}, {170, 105, 120}, std::nullopt},
    };
    constexpr std::uint32_t kW = 400, kH = 200;
    constexpr double kStroke = 0.28; // of the way from the block to the ink: a stroke pixel
    for (const Case& c : cases) {
        std::vector<double> cover(std::size_t(kW) * kH, 0.0);
        for (std::uint32_t k = 0; k < 4; ++k)
            for (std::uint32_t j = 0; j < 3; ++j)
                for (std::size_t r = 0; r < std::size(kRingNmRegular); ++r)
                    for (std::size_t q = 0; q < kRingNmRegular[r].size(); ++q)
                        cover[(40 + 20 * k + r) * kW + 40 + 110 * j + q] = double(kRingNmRegular[r][q] - '0') / 9.0;
        Image soft = soft_block(kW, kH, cover, c.block, c.ink, {20, 20, 380, 140});
        if (c.stray)
            soft.set(41, 46, *c.stray);
        const RegionMap m = segment(soft.raster());
        expect_consistent(m);
        const auto along = [&](const Rgb& got) { return along_blend(got, c.block, c.ink); };
        const auto drawn = [&](std::uint32_t x, std::uint32_t y) {
            return m.palette[m.region_colour_index[m.labels[std::size_t(y) * kW + x]]].rgb;
        };
        int strokes = 0, lost = 0;
        for (std::uint32_t y = 30; y < 130; ++y)
            for (std::uint32_t x = 30; x < 320; ++x) {
                const std::size_t p = 3 * (std::size_t(y) * kW + x);
                if (along({soft.raster().data[p], soft.raster().data[p + 1], soft.raster().data[p + 2]}) < kStroke)
                    continue;
                ++strokes;
                lost += along(drawn(x, y)) < 0.25;
            }
        EXPECT_GT(strokes, 600) << c.what;
        EXPECT_LT(lost, strokes / 20) << c.what << ": of " << strokes << " stroke pixels";
        EXPECT_EQ(drawn(360, 130), c.block) << c.what << ", the block";
        EXPECT_EQ(drawn(390, 180), (Rgb{255, 255, 255})) << c.what << ", the page";
    }
}

TEST(SegmentImage, ThinStrokesOfTheirBlocksLightnessInAnotherHueKeepTheirOwnColour)
{
    // Rows of thin upright strokes (1 or 2 px wide, 14 px tall, 8 px
    // apart, a dot over every third) in an ink of about their block's
    // lightness but another hue, softened 1 4 1 twice, in a white page with
    // a flat block of a third ink below, apart. The third ink lies on from
    // the block through the strokes' ink, so every softened stroke pixel
    // lies on the blend of two colours taken, and only its core could give
    // it a colour of its own; cores were judged by lightness alone, and the
    // strokes found none: the thinnest went into their block, the wider
    // were drawn in the third ink. Every stroke's middle is drawn between a
    // quarter of the way from the block to the ink and half-way on to the
    // third ink, and both blocks and the page keep their colours.
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* what;
        Rgb block, ink, third;
        std::uint32_t width; // of a stroke, px
    };
    const Case cases[] = {
        {"teal on green, 1 px", {26, 220, 74}, {13, 185, 136}, {0, 150, 198}, 1},
        {"teal on green, 2 px", {26, 220, 74}, {13, 185, 136}, {0, 150, 198}, 2},
        {"steel blue on grey green, 1 px", {120, 135, 110}, {80, 130, 180}, {40, 125, 250}, 1},
        {"steel blue on grey green, 2 px", {120, 135, 110}, {80, 130, 180}, {40, 125, 250}, 2},
    };
    constexpr std::uint32_t kW = 900, kH = 600, kStrokes = 30, kApart = 8, kTall = 14;
    for (const Case& c : cases) {
        std::vector<double> cover(std::size_t(kW) * kH, 0.0);
        for (std::uint32_t row = 0; row < 2; ++row)
            for (std::uint32_t k = 0; k < kStrokes; ++k) {
                const std::uint32_t x = 40 + kApart * k, y = 40 + 20 * row;
                for (std::uint32_t dy = 0; dy < kTall; ++dy)
                    for (std::uint32_t dx = 0; dx < c.width; ++dx)
                        cover[std::size_t(y + dy) * kW + x + dx] = 1.0;
                if (k % 3 == 0)
                    cover[std::size_t(y - 3) * kW + x] = 1.0;
            }
        Image soft = soft_block(kW, kH, cover, c.block, c.ink, {20, 20, 380, 140});
        for (std::uint32_t y = 165; y < 205; ++y)
            for (std::uint32_t x = 20; x < 380; ++x)
                soft.set(x, y, c.third);
        const RegionMap m = segment(soft.raster());
        expect_consistent(m);
        const auto drawn = [&](std::uint32_t x, std::uint32_t y) {
            return m.palette[m.region_colour_index[m.labels[std::size_t(y) * kW + x]]].rgb;
        };
        int off = 0;
        for (std::uint32_t row = 0; row < 2; ++row)
            for (std::uint32_t k = 0; k < kStrokes; ++k) {
                const double t = along_blend(drawn(40 + kApart * k, 40 + 20 * row + kTall / 2), c.block, c.ink);
                off += t < 0.25 || t > 1.5;
            }
        EXPECT_EQ(off, 0) << c.what << ": of " << 2 * kStrokes << " strokes";
        EXPECT_EQ(drawn(360, 130), c.block) << c.what << ", the block";
        EXPECT_EQ(drawn(200, 185), c.third) << c.what << ", the third ink's block";
        EXPECT_EQ(drawn(600, 400), (Rgb{255, 255, 255})) << c.what << ", the page";
    }
}

TEST(SegmentImage, ThinWordsDarkerThanTheirBlockInItsHueKeepTheirStemsAndDots)
{
    // Two rows of an i's stems (1 px wide, 8 px tall, 7 px apart, a dot two
    // rows over every third; every fifth is a letter 3 px wide) in a dark ink
    // of their block's hue, crisp, on that block in a white page large
    // enough that the smallest region is some 16 px. Ink and block are under 100 apart, as close as a pale
    // shade's halo on the page, so each stem and dot was refused as a mark
    // and went into the block: whole words vanished. Every stem's middle and
    // every dot is drawn nearer the ink than the block, and the block and
    // the page keep their colours.
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* what;
        Rgb block, ink;
    };
    const Case cases[] = {
        {"dark green on green", {76, 152, 44}, {44, 86, 16}},
        {"wine on red", {208, 36, 37}, {120, 7, 10}},
        {"navy on blue", {60, 100, 200}, {30, 60, 150}},
    };
    constexpr std::uint32_t kW = 800, kH = 800, kStems = 30, kApart = 7, kTall = 8;
    const auto wide = [](std::uint32_t k) { return k % 5 == 4; };
    const auto dotted = [&](std::uint32_t k) { return k % 3 == 0 && !wide(k); };
    for (const Case& c : cases) {
        Image img(kW, kH, {255, 255, 255});
        img.rect(20, 20, 400, 180, c.block);
        for (std::uint32_t row = 0; row < 2; ++row)
            for (std::uint32_t k = 0; k < kStems; ++k) {
                const std::uint32_t x = 40 + kApart * k, y = 50 + 40 * row;
                for (std::uint32_t dy = 0; dy < kTall; ++dy)
                    for (std::uint32_t dx = 0; dx < (wide(k) ? 3u : 1u); ++dx)
                        img.set(x + dx, y + dy, c.ink);
                if (dotted(k))
                    img.set(x, y - 2, c.ink);
            }
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto drawn = [&](std::uint32_t x, std::uint32_t y) {
            return m.palette[m.region_colour_index[m.labels[std::size_t(y) * kW + x]]].rgb;
        };
        const auto inked = [&](std::uint32_t x, std::uint32_t y) {
            const Rgb got = drawn(x, y);
            return rgb_far_sq(got, c.ink) < rgb_far_sq(got, c.block);
        };
        int stems_off = 0, dots = 0, dots_off = 0;
        for (std::uint32_t row = 0; row < 2; ++row)
            for (std::uint32_t k = 0; k < kStems; ++k) {
                const std::uint32_t x = 40 + kApart * k, y = 50 + 40 * row;
                stems_off += !inked(x, y + kTall / 2);
                if (dotted(k)) {
                    ++dots;
                    dots_off += !inked(x, y - 2);
                }
            }
        EXPECT_EQ(stems_off, 0) << c.what << ": of " << 2 * kStems << " stems";
        EXPECT_EQ(dots_off, 0) << c.what << ": of " << dots << " dots";
        EXPECT_EQ(drawn(380, 180), c.block) << c.what << ", the block";
        EXPECT_EQ(drawn(600, 500), (Rgb{255, 255, 255})) << c.what << ", the page";
    }
}

TEST(SegmentImage, TheColonOfAThinDarkWordOnAJpegdBlockOfItsHueStays)
{
    // Lines of a light face at 13 px in a dark green on a green block (under
    // 100 apart), JPEG'd at 75: the ringing about the lower dot of "4:3"
    // lightens the block beside it past the block's own colour, off the
    // span from block to ink, so the look at the picture about that lone
    // pixel called it grain and the dot went into the block while its twin
    // stayed ("4 3"). The dot is drawn nearer the ink than the block, and
    // the block stays itself.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb block{82, 155, 47}, ink{23, 66, 8};
    const char* lines[] = {"Sky high 4:3 lid, jig: 7.5", "mini: i.e. 9:15 fig. jilt", "quit; hi-fi 2.4 lid: jig",
                           "begin: j, i, g 7.1 mild"};
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"800\">"
                      "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>"
                      "<rect x=\"20\" y=\"20\" width=\"400\" height=\"150\" fill=\"#529b2f\"/>";
    for (int i = 0; i < 4; ++i)
        svg += "<text x=\"40\" y=\"" + std::to_string(50 + 30 * i) +
               "\" font-family=\"Roboto\" font-weight=\"300\" font-size=\"13\" fill=\"#174208\">" + lines[i] +
               "</text>";
    svg += "</svg>";
    const peer::Scratch scratch("kl-jpeg-block-colon");
    scratch.write("lines.svg", svg);
    ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-o", scratch.path("clean.png"), scratch.path("lines.svg")}), 0);
    ASSERT_EQ(peer::run_quiet({"convert", scratch.path("clean.png"), "-alpha", "off", "-quality", "75",
                               scratch.path("lines.jpg")}),
              0);
    ASSERT_EQ(peer::run_quiet({"convert", scratch.path("lines.jpg"), "PNG24:" + scratch.path("lines.png")}), 0);
    const auto clean = testing_images::load_png(scratch.path("clean.png"));
    const auto picture = testing_images::load_png(scratch.path("lines.png"));
    ASSERT_TRUE(clean.has_value() && picture.has_value());
    constexpr std::uint32_t kDotX = 99, kDotY = 49;
    const std::uint8_t* at = clean->data.data() + 3 * (std::size_t(kDotY) * clean->width + kDotX);
    const Rgb shown{at[0], at[1], at[2]};
    ASSERT_LT(rgb_far_sq(shown, ink), rgb_far_sq(shown, block)) << "the colon's lower dot is where the face puts it";
    const RegionMap m = segment(*picture);
    expect_consistent(m);
    const auto drawn = [&](std::uint32_t x, std::uint32_t y) {
        return m.palette[m.region_colour_index[m.labels[std::size_t(y) * m.width + x]]].rgb;
    };
    const Rgb dot = drawn(kDotX, kDotY);
    EXPECT_LT(rgb_far_sq(dot, ink), rgb_far_sq(dot, block)) << "the colon's lower dot";
    const Rgb around = drawn(400, 160);
    EXPECT_LT(rgb_far_sq(around, block), rgb_far_sq(around, ink)) << "the block";
}

TEST(SegmentImage, APaleWordOnADarkerBlockKeepsItsColourBesideItsInkOnWhite)
{
    // Bold strokes of a pale ink on a block darker than them, on a white
    // page, with a rule of a deeper ink of the pale one's hue below them:
    // the pale ink lies on the blend of that ink and white, where an ink's
    // pale rim does, and its pixels have the block, darker, beside them, as
    // a rim has its ink. Taken for the rule's rim, its colour went and the
    // word was drawn white. A rim lies between its ink and the lighter
    // ground; the word has nothing lighter about it.
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* what;
        Rgb block, pale, ink;
    };
    const Case cases[] = {
        {"pale yellow on orange beside a yellow rule", {224, 90, 0}, {255, 233, 168}, {255, 230, 0}},
        {"pale pink on purple beside a pink rule", {106, 27, 154}, {255, 208, 224}, {255, 63, 180}},
    };
    for (const Case& c : cases) {
        Image image(220, 130, {255, 255, 255});
        image.rect(0, 10, 210, 120, c.block);
        for (int i = 0; i < 8; ++i) {
            const double x = 8.0 + 24.0 * i;
            image.stroke(x, 72, x, 97, 5.5, c.pale);
            image.stroke(x, 72, x + 12, 72, 5, c.pale);
            image.stroke(x + 14, 97, x + 8, 80, 5, c.pale);
        }
        image.stroke(8, 106.5, 187, 106.5, 4, c.ink);
        const RegionMap m = segment(image.raster());
        expect_consistent(m);
        for (int i = 0; i < 8; ++i) {
            const auto x = std::uint32_t(8 + 24 * i);
            const Rgb drawn = m.palette[m.region_colour_index[m.labels[std::size_t(85) * m.width + x]]].rgb;
            EXPECT_LT(rgb_far_sq(drawn, c.pale), rgb_far_sq(drawn, {255, 255, 255})) << c.what << ": the stem at x " << x;
            EXPECT_LT(rgb_far_sq(drawn, c.pale), rgb_far_sq(drawn, c.block)) << c.what << ": the stem at x " << x;
        }
    }
}

TEST(SegmentImage, ARuleInTheBlendOfTwoInksFarOffKeepsItsOwnColour)
{
    // Rules 4 px wide (too thin for flat pixels of their own) of an ink that
    // lies half way along the blend of two other inks
    // drawn as blocks elsewhere on the page (purple between a blue and a
    // magenta, orange between a red and a yellow): every pixel of theirs was
    // taken for a step of that blend, their colour never joined the palette
    // and they were drawn in one of the blocks' inks. A blend is a step
    // between its ends; the inside of a rule is one colour all about it.
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* what;
        Rgb one, other, rule;
    };
    const Case cases[] = {
        {"purple between blue and magenta", {33, 137, 218}, {193, 84, 148}, {121, 101, 190}},
        {"orange between red and yellow", {214, 36, 30}, {242, 214, 22}, {228, 125, 26}},
    };
    for (const Case& c : cases) {
        Image image(240, 160, {255, 255, 255});
        image.rect(10, 10, 60, 40, c.one);
        image.rect(170, 10, 60, 40, c.other);
        for (std::uint32_t i = 0; i < 4; ++i)
            image.rect(12, 69 + 22 * i, 216, 4, c.rule);
        const RegionMap m = segment(image.raster());
        expect_consistent(m);
        for (int i = 0; i < 4; ++i)
            for (const std::uint32_t x : {40u, 120u, 200u}) {
                const auto y = std::uint32_t(70 + 22 * i); // inside the rule, a pixel off its edge
                const Rgb drawn = m.palette[m.region_colour_index[m.labels[std::size_t(y) * m.width + x]]].rgb;
                EXPECT_LT(rgb_far_sq(drawn, c.rule), 20.0 * 20.0) << c.what << ": rule " << i << " at x " << x;
            }
    }
}

TEST(SegmentImage, ABoldWordInTheBlendOfTwoInksKeepsItsColourNotItsRims)
{
    // A gold word on white lies on the blend of a yellow word and a brown
    // one (on a dark panel) elsewhere on the page: its pixels are no line
    // colour's candidates, only its cores give its colour, while its
    // anti-aliased rims, new colours, give a paler gold. Judged as grain on
    // those few rim pixels, the cores' colour went and the word was drawn in
    // its rims' pale gold. A stroke's inside, one colour all about it, is no
    // grain.
    const std::string svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="420" height="200">)"
        R"(<rect width="420" height="200" fill="#fff"/><rect y="80" width="200" height="70" fill="#2b3120"/>)"
        R"(<text x="20" y="40" font-family="DejaVu Sans" font-weight="bold" font-size="24" fill="#ccad4d">salon Sushi</text>)"
        R"(<text x="40" y="125" font-family="DejaVu Serif" font-weight="bold" font-size="36" fill="#9a6143">garden</text>)"
        R"(<text x="20" y="185" font-family="DejaVu Sans" font-weight="bold" font-size="28" fill="#d4d74c">quality Fresh</text>)"
        "</svg>";
    const peer::Scratch scratch("kl-gold-word");
    scratch.write("gold.svg", svg);
    const auto picture = testing_images::render_svg(scratch.path("gold.svg"), 420);
    ASSERT_TRUE(picture.has_value());
    const RegionMap m = segment(*picture);
    expect_consistent(m);
    // The word's own pixels (its strokes' insides), and those drawn near it.
    const auto [own, kept] = ink_pixels_kept(m, *picture, {0xcc, 0xad, 0x4d}, 10, 10, 200, 50, 8.0, 20.0);
    EXPECT_GT(own, 300u);
    EXPECT_GE(10 * kept, 9 * own) << kept << " of " << own << " gold pixels drawn gold";
}

TEST(SegmentImage, SmallWordsInTwentyInksOnFourPanelsEachKeepTheirInk)
{
    // A menu or a flyer: small bold words in twenty inks on a white page and
    // on navy, red and dark green panels. None of the inks has flat pixels of
    // its own, so each is a line colour; when the line colours ran out part
    // way, the words of the inks met last took the nearest colour left (a
    // panel's, or another word's), or the mean of two inks that the clusters
    // of the last ones held together.
    struct Word {
        int panel; // 0 the page, 1 navy, 2 red, 3 dark green
        const char* ink;
    };
    const Word words[] = {
        {0, "#7b1fa2"}, {0, "#1565c0"}, {0, "#2e7d32"}, {0, "#ef6c00"}, {0, "#00838f"}, {0, "#00695c"},
        {0, "#5d4037"}, {1, "#ffeb3b"}, {1, "#ffffff"}, {1, "#f8bbd0"}, {1, "#c8e6c9"}, {1, "#80deea"},
        {1, "#ffb74d"}, {2, "#fff176"}, {2, "#b3e5fc"}, {2, "#111111"}, {2, "#ffe0b2"}, {3, "#e1bee7"},
        {3, "#ccff90"}, {3, "#ffd54f"},
    };
    const int panel_x[] = {0, 250, 0, 250}, panel_y[] = {0, 0, 200, 200};
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="500" height="400">)"
                      R"(<rect width="500" height="400" fill="#fff"/><rect x="250" width="250" height="200" fill="#1a237e"/>)"
                      R"(<rect y="200" width="250" height="200" fill="#c62828"/>)"
                      R"(<rect x="250" y="200" width="250" height="200" fill="#1b3a1b"/>)";
    int on_panel[4] = {};
    std::vector<std::array<int, 2>> at; // each word's baseline start
    for (const Word& w : words) {
        const int x = panel_x[w.panel] + 12, y = panel_y[w.panel] + 24 + 26 * on_panel[w.panel]++;
        at.push_back({x, y});
        svg += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
               R"(" font-family="DejaVu Sans" font-weight="bold" font-size="14" fill=")" + w.ink +
               "\">quick brown fox</text>";
    }
    svg += "</svg>";
    const peer::Scratch scratch("kl-twenty-inks");
    scratch.write("inks.svg", svg);
    const auto picture = testing_images::render_svg(scratch.path("inks.svg"), 500);
    ASSERT_TRUE(picture.has_value());
    const RegionMap m = segment(*picture);
    expect_consistent(m);
    for (std::size_t i = 0; i < std::size(words); ++i) {
        std::array<std::uint8_t, 3> ink{};
        for (std::size_t k = 0; k < 3; ++k)
            ink[k] = std::uint8_t(std::stoi(std::string(words[i].ink + 1 + 2 * k, 2), nullptr, 16));
        // The word's own pixels (its strokes' insides), and those drawn in its ink.
        const auto [own, kept] = ink_pixels_kept(m, *picture, ink, std::size_t(at[i][0]), std::size_t(at[i][1] - 12),
                                                 std::size_t(at[i][0] + 130), std::size_t(at[i][1] + 4), 8.0, 30.0);
        EXPECT_GT(own, 100u) << words[i].ink;
        EXPECT_GE(10 * kept, 9 * own) << words[i].ink << ": " << kept << " of " << own << " pixels drawn in it";
    }
}

TEST(SegmentImage, LightLinesOnTwoBlocksKeepTheirOwnColours)
{
    // Two badges on a white page: on the left, thin lines (1.2 px) of a light
    // ink on a mid block; on the right, another light ink on a dark block in
    // "ring nm" at 13 px in a regular face (coverage in ninths, as rendered),
    // softened 1 4 1 twice, in a frame 2 px wide. The left lines' pixels lie
    // on the blend of their block and their ink, far off the blend of that
    // block and the right ink, yet lay nearer that ink in L*a*b* and took it:
    // white lines on olive drawn beige. They are drawn on their own blend.
    using Rgb = std::array<std::uint8_t, 3>;
    struct Pair {
        Rgb block, ink;
    };
    struct Case {
        const char* what;
        Pair left, right;
    };
    const Case cases[] = {
        {"white on olive, beige on navy", {{136, 170, 49}, {255, 255, 255}}, {{64, 76, 151}, {224, 203, 195}}},
        {"white on green, cream on wine", {{77, 135, 48}, {255, 255, 255}}, {{92, 26, 66}, {250, 235, 203}}},
    };
    constexpr std::uint32_t kW = 600, kH = 400, kRight = kW / 2 + 10;
    constexpr double kStroke = 0.5;    // of the way from the block to the ink: a line pixel
    constexpr double kOffBlend = 24.0; // RGB, from the lines' own blend: another colour
    for (const Case& c : cases) {
        std::vector<double> cover(std::size_t(kW) * kH, 0.0);
        for (std::uint32_t k = 0; k < 4; ++k)
            for (std::uint32_t j = 0; j < 3; ++j)
                for (std::size_t r = 0; r < std::size(kRingNmRegular); ++r)
                    for (std::size_t q = 0; q < kRingNmRegular[r].size(); ++q)
                        cover[(40 + 30 * k + r) * kW + kRight + 20 + 55 * j + q] =
                            double(kRingNmRegular[r][q] - '0') / 9.0;
        Image both = soft_block(kW, kH, cover, c.right.block, c.right.ink, {kRight, 20, kRight + 200, 180});
        both.rect(10, 20, 200, 160, c.left.block);
        for (std::uint32_t k = 0; k < 4; ++k)
            both.stroke(40.0 + 30 * k, 50.0, 40.0 + 30 * k, 80.0, 1.2, c.left.ink);
        const double fx0 = kRight + 4.0, fx1 = kRight + 196.0;
        for (const auto& [ax, ay, bx, by] : {std::array{fx0, 24.0, fx1, 24.0}, std::array{fx0, 176.0, fx1, 176.0},
                                             std::array{fx0, 24.0, fx0, 176.0}, std::array{fx1, 24.0, fx1, 176.0}})
            both.stroke(ax, ay, bx, by, 2.0, c.right.ink);
        const RegionMap m = segment(both.raster());
        expect_consistent(m);
        const auto drawn = [&](std::uint32_t x, std::uint32_t y) {
            return m.palette[m.region_colour_index[m.labels[std::size_t(y) * kW + x]]].rgb;
        };
        const auto off_blend = [&](const Rgb& got) {
            const double t = std::clamp(along_blend(got, c.left.block, c.left.ink), 0.0, 1.0);
            double sq = 0.0;
            for (std::size_t j = 0; j < 3; ++j) {
                const double d = double(got[j]) - (c.left.block[j] + t * (double(c.left.ink[j]) - c.left.block[j]));
                sq += d * d;
            }
            return std::sqrt(sq);
        };
        int lines = 0, other = 0;
        for (std::uint32_t y = 30; y < 170; ++y)
            for (std::uint32_t x = 20; x < 200; ++x) {
                const std::size_t p = 3 * (std::size_t(y) * kW + x);
                const Rgb src{both.raster().data[p], both.raster().data[p + 1], both.raster().data[p + 2]};
                if (along_blend(src, c.left.block, c.left.ink) < kStroke)
                    continue;
                ++lines;
                other += off_blend(drawn(x, y)) > kOffBlend;
            }
        EXPECT_GT(lines, 100) << c.what;
        EXPECT_LT(other, lines / 50) << c.what << ": of " << lines << " line pixels";
        EXPECT_EQ(drawn(190, 170), c.left.block) << c.what << ", the left block";
        EXPECT_EQ(drawn(kRight + 100, 170), c.right.block) << c.what << ", the right block";
    }
}

TEST(SegmentImage, TheDotsOfALightWordOnADarkBlockAreDrawnLight)
{
    // "lid: i.e. jig." at 14 px in a regular face (coverage in ninths, as
    // rendered) in a light ink on a dark block inside a white page, softened
    // 1 4 1 twice. The letters' blurred strokes found no colour of their own
    // (a stroke's core was sought as its darkest pixel only), so each was
    // drawn in the page's colour where most of the way to it and in the
    // block elsewhere: the colon, the i's dots and the stops went into the
    // block. Each such mark is drawn at least half-way to the ink. On a
    // large page the word is a small share of the picture, and its cores'
    // colour was refused as too few: the same marks went into the block.
    static constexpr std::string_view kWord[] = {
        "43005300000005200000000000520000000000000000000000006201610000000000000",
        "65007400000008400000000000730000000000000000000000008201810000000000000",
        "65000000000008400000000000000000000000000000000000000000000000000000000",
        "65005300057628400220000000520000000267630000000000006201610016762600000",
        "65007400683378400670000000840000002952493000000000009201910186348910000",
        "65007402920029400340000000840000007500047000000000009201910580004910000",
        "65007403800008400000000000840000009655569000000000009201910650002910000",
        "65007404800008400000000000840000009644444000000000009201910650002910000",
        "65007402910019400000000000840000008400000000000000009201910570004910000",
        "65007400860069400550000000840054004920013005500000009201910194128910172",
        "65007400289958400670000000840076000599895006600000009201910027973900193",
        "00000000001100000000000000000000000001100000000000009200000000004800000",
        "00000000000000000000000000000000000000000000000000149100000042138400000",
        "00000000000000000000000000000000000000000000000000573000000057874000000",
    };
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* what;
        Rgb block, ink;
        std::uint32_t page_w, page_h; // the block is 200 x 44 at its top left
    };
    const Case cases[] = {
        {"cream on dark green", {30, 65, 23}, {229, 239, 228}, 200, 60},
        {"white on navy", {28, 44, 100}, {255, 255, 255}, 200, 60},
        {"cream on dark green, a large page", {30, 65, 23}, {229, 239, 228}, 400, 300},
    };
    constexpr std::uint32_t kWordX = 10, kWordY = 22;
    const std::uint32_t word_w = std::uint32_t(kWord[0].size()), word_h = std::uint32_t(std::size(kWord));
    for (const Case& c : cases) {
        const std::uint32_t kW = c.page_w, kH = c.page_h;
        std::vector<double> cover(std::size_t(kW) * kH, 0.0);
        for (std::uint32_t r = 0; r < word_h; ++r)
            for (std::uint32_t k = 0; k < word_w; ++k)
                cover[(kWordY + r) * kW + kWordX + k] = double(kWord[r][k] - '0') / 9.0;
        const Image soft = soft_block(kW, kH, cover, c.block, c.ink, {0, 8, 200, 52});
        const RegionMap m = segment(soft.raster());
        expect_consistent(m);
        const auto along = [&](const Rgb& got) { return along_blend(got, c.block, c.ink); };
        const auto drawn = [&](std::uint32_t x, std::uint32_t y) {
            return m.palette[m.region_colour_index[m.labels[std::size_t(y) * kW + x]]].rgb;
        };
        // The marks: pieces of the word at least half covered whose box fits
        // in 3 x 3 (the colon's two dots, the i's and j's dots, the stops);
        // each is judged at its most covered pixel. The word has nine.
        std::vector<int> seen(std::size_t(word_w) * word_h, 0);
        const auto inked = [&](std::int64_t k, std::int64_t r) {
            return k >= 0 && r >= 0 && k < word_w && r < word_h && kWord[r][k] - '0' >= 5;
        };
        int marks = 0;
        for (std::uint32_t r0 = 0; r0 < word_h; ++r0)
            for (std::uint32_t k0 = 0; k0 < word_w; ++k0) {
                if (!inked(k0, r0) || seen[r0 * word_w + k0])
                    continue;
                std::vector<std::pair<std::int64_t, std::int64_t>> piece{{k0, r0}};
                seen[r0 * word_w + k0] = 1;
                for (std::size_t i = 0; i < piece.size(); ++i)
                    for (std::int64_t dr = -1; dr <= 1; ++dr)
                        for (std::int64_t dk = -1; dk <= 1; ++dk) {
                            const std::int64_t k = piece[i].first + dk, r = piece[i].second + dr;
                            if (inked(k, r) && !seen[std::size_t(r) * word_w + std::size_t(k)]) {
                                seen[std::size_t(r) * word_w + std::size_t(k)] = 1;
                                piece.emplace_back(k, r);
                            }
                        }
                std::int64_t kx0 = word_w, kx1 = 0, ry0 = word_h, ry1 = 0;
                auto best = piece.front();
                for (const auto& [k, r] : piece) {
                    kx0 = std::min(kx0, k), kx1 = std::max(kx1, k), ry0 = std::min(ry0, r), ry1 = std::max(ry1, r);
                    if (kWord[r][k] > kWord[best.second][best.first])
                        best = {k, r};
                }
                if (kx1 - kx0 > 2 || ry1 - ry0 > 2)
                    continue;
                ++marks;
                const std::uint32_t x = kWordX + std::uint32_t(best.first), y = kWordY + std::uint32_t(best.second);
                EXPECT_GE(along(drawn(x, y)), 0.5) << c.what << ": the mark at column " << best.first << ", row "
                                                   << best.second << " of the word";
            }
        EXPECT_EQ(marks, 9) << c.what;
        EXPECT_EQ(drawn(150, 30), c.block) << c.what << ", the block";
    }
}

TEST(SegmentImage, TheStopOfALightFaceStaysByItsLetter)
{
    // The stop of a "7." in a light face at 12-16 px, as rendered. The 7
    // leans away from its stop: its foot ends on the row above the stop's
    // lower half when the stop falls across two rows, each a third of the
    // way to the ink, or, in a wide face, stands eight or nine columns off,
    // past the reach of a monospace cell, while its stroke passes within a
    // few columns above. Each stop went as a speck ("7." read "7"). So did
    // the stop of an "e." across two rows, two fifths of the way in each,
    // one colour in both: a region of two pixels was judged as a whole dot,
    // not as the stop either pixel is. The same pixels three rows under the
    // 7's foot, or alone, are a speck still.
    // Each fixture is the cover of the ink over white per pixel, in tenths.
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* what;
        Rgb ink;
        std::vector<const char*> cover;
        std::array<std::uint32_t, 2> stop; // the stop's upper pixel in the fixture
        bool stays;
    };
    const Rgb grey{92, 92, 92}, blue{31, 95, 168}, violet{171, 71, 188}, indigo{57, 73, 171};
    const std::vector<const char*> grey_seven{".111111.....", ".455565.....", ".....51.....", ".....6......",
                                              "....42......", "....7.......", "...34.......", "...7........",
                                              "..25....31..", "..21....41..", "............", "............",
                                              "............", "............"};
    // The same 7 with its stop's pixels three rows lower.
    const std::vector<const char*> grey_low{".111111.....", ".455565.....", ".....51.....", ".....6......",
                                            "....42......", "....7.......", "...34.......", "...7........",
                                            "..25........", "..21........", "............", "........31..",
                                            "........41..", "............"};
    const std::vector<const char*> grey_alone{"............", "........31..", "........41..", "............"};
    const std::vector<const char*> blue_seven{"666663.......", "....53.......", "....8........", "...35........",
                                              "...71........", "..17.........", "..43.........", "..7..........",
                                              ".26..........", ".62..........", ".7.......5...", "12.......3...",
                                              "............."};
    const std::vector<const char*> violet_seven{"555555........", "111118........", "....26........",
                                                "....62........", "...18.........", "...44.........",
                                                "...81.........", "..27..........", "..63..........",
                                                "..8...........", ".35...........", ".71.......7...",
                                                ".1........1...", ".............."};
    const std::vector<const char*> indigo_e{"..............", "..26665.......", ".171..35......", ".52....7......",
                                            ".72111171.....", ".75555551.....", ".6............", ".42...........",
                                            "..73..24...4..", "...46641...4..", ".............."};
    for (const Case& c : {Case{"a grey 7. whose foot ends on its stop's upper row", grey, grey_seven, {8, 8}, true},
                          Case{"a blue 7. whose foot stands eight columns off", blue, blue_seven, {9, 10}, true},
                          Case{"a violet 7. whose foot stands nine columns off", violet, violet_seven, {10, 11}, true},
                          Case{"an indigo e. whose stop falls across two rows", indigo, indigo_e, {11, 8}, true},
                          Case{"grey pixels three rows under a 7's foot", grey, grey_low, {8, 11}, false},
                          Case{"grey pixels alone", grey, grey_alone, {8, 1}, false}}) {
        Image img(900, 540, {255, 255, 255});
        // Other text of the ink far away, in the ink and in a light shade
        // of it, so that both are colours of the picture.
        img.rect(600, 300, 24, 24, c.ink);
        for (std::uint32_t x = 660; x < 740; x += 8)
            img.rect(x, 304, 1, 9, on_white(c.ink, 0.6));
        const std::uint32_t x0 = 300, y0 = 200;
        paint_cover(img, x0, y0, c.cover, c.ink);
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto ground = m.region_colour_index[m.labels[0]];
        const auto kept = [&](std::uint32_t x, std::uint32_t y) {
            return m.region_colour_index[m.labels[(y0 + y) * 900 + x0 + x]] != ground;
        };
        EXPECT_EQ(kept(c.stop[0], c.stop[1]) || kept(c.stop[0], c.stop[1] + 1), c.stays) << c.what;
    }
}

TEST(SegmentImage, AOneColumnStemIsDrawnInItsOwnShadeNotItsRims)
{
    // A light face's "1" or "l" at 12 px is a stem one pixel wide, half-way
    // to the ink, with a pixel or two of a paler shade where it bends at the
    // top. The stem is most of the mark: merged into the shade of those few
    // rim pixels it was drawn paler than the picture shows it, too pale to
    // read. Each fixture is the cover of the ink over white per pixel, in
    // tenths; the text far away has both shades. A speck of the two shades
    // alone still goes.
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* what;
        Rgb ink;
        std::vector<const char*> cover;
        std::array<std::uint32_t, 2> darkest; // a pixel of the fixture's darkest shade
        bool in_word;                         // letters of the ink just before and after it
        bool stays;
    };
    const Rgb grey{85, 85, 85}, teal{0, 95, 107};
    const std::vector<const char*> one{"....35..", "...525..", ".....5..", ".....5..", ".....5..",
                                       ".....5..", ".....5..", ".....5..", ".....5..", ".....1.."};
    const std::vector<const char*> speck{"....", ".35.", ".2..", "...."};
    for (const Case& c : {Case{"a grey 1 of a light face in a word", grey, one, {5, 5}, true, true},
                          Case{"a teal 1 of a light face in a word", teal, one, {5, 5}, true, true},
                          Case{"a grey speck alone", grey, speck, {2, 1}, false, false}}) {
        Image img(900, 560, {255, 255, 255});
        // Other text of the ink far away, in both shades: strokes of one
        // column in each.
        for (std::uint32_t x = 600; x < 840; x += 6) {
            img.rect(x, 400, 1, 9, on_white(c.ink, 0.52));
            img.rect(x, 440, 1, 9, on_white(c.ink, 0.3));
        }
        const std::uint32_t x0 = 300, y0 = 200;
        if (c.in_word)
            for (const std::uint32_t x : {x0 - 6, x0 - 3, x0 + 9, x0 + 12}) {
                img.rect(x, y0 + 3, 1, 6, on_white(c.ink, 0.52));
                img.rect(x + 1, y0 + 3, 1, 6, on_white(c.ink, 0.2));
            }
        paint_cover(img, x0, y0, c.cover, c.ink);
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto ground = m.region_colour_index[m.labels[0]];
        const auto drawn = m.region_colour_index[m.labels[(y0 + c.darkest[1]) * 900 + x0 + c.darkest[0]]];
        EXPECT_EQ(drawn != ground, c.stays) << c.what;
        if (c.stays) {
            const Rgb rgb = m.palette[drawn].rgb;
            EXPECT_LT(0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2], 200.0) << c.what << ", drawn too pale";
        }
    }
}

constexpr double kPaleOtherText = 0.3;

// Segments a rendered mark `cover` (of `ink` over white per pixel, in
// hundredths) beside a bar of the ink and other text's strokes in a shade of
// it (`shade` of the way, a mid shade unless told), so that both are colours
// of the picture, and expects each pixel of `marks` (in the cover's own
// place) drawn apart from the ground when `stays`, and then no paler than
// luma 200; or in the ground when not.
void expect_marks_of_cover(const std::array<std::uint8_t, 3>& ink, const std::vector<std::vector<int>>& cover,
                           const std::vector<std::array<std::uint32_t, 2>>& marks, bool stays, const std::string& what,
                           double shade = 0.45)
{
    Image img(200, 80, {255, 255, 255});
    img.rect(20, 60, 160, 8, ink);
    for (std::uint32_t x = 120; x < 190; x += 4)
        img.rect(x, 16, 1, 9, on_white(ink, shade));
    // Strokes that pale are too few to make a colour of the picture alone,
    // as a page of such text makes it: a panel of the shade beside them does.
    if (shade < kPaleOtherText)
        img.rect(120, 30, 70, 20, on_white(ink, shade));
    constexpr std::uint32_t x0 = 60, y0 = 12;
    for (std::uint32_t y = 0; y < cover.size(); ++y)
        for (std::uint32_t x = 0; x < cover[y].size(); ++x)
            if (cover[y][x] > 0)
                img.set(x0 + x, y0 + y, on_white(ink, cover[y][x] / 100.0));
    const RegionMap m = segment(img.raster());
    expect_consistent(m);
    const auto ground = m.region_colour_index[m.labels[0]];
    for (const auto& [x, y] : marks) {
        const auto drawn = m.region_colour_index[m.labels[(y0 + y) * 200 + x0 + x]];
        EXPECT_EQ(drawn != ground, stays) << what << ", the mark at (" << x << ", " << y << ")";
        if (stays && drawn != ground) {
            const auto& rgb = m.palette[drawn].rgb;
            EXPECT_LT(0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2], 200.0) << what << ", drawn too pale";
        }
    }
}

// The same, beside other text in a mid shade and beside other text as pale
// as the mark's own strokes.
void expect_marks_beside_both_shades(const std::array<std::uint8_t, 3>& ink, const std::vector<std::vector<int>>& cover,
                                     const std::vector<std::array<std::uint32_t, 2>>& marks, bool stays,
                                     const std::string& what)
{
    for (const double shade : {0.45, 0.15})
        expect_marks_of_cover(ink, cover, marks, stays,
                              what + (shade > kPaleOtherText ? ", other text in a mid shade"
                                                             : ", other text as pale as its strokes"),
                              shade);
}

TEST(SegmentImage, TheDotsAndStopsOfAHairlineFaceStay)
{
    // A hairline face's strokes cover a pixel a fifth of the way to the ink
    // or less, too pale to take a colour of their own, while its dots and
    // stops, wider than they are, reach a third of the way or more. As
    // rendered (cover of the ink over white per pixel, in hundredths): the
    // "i j" of such a face at 16 px, the j's dot two clean rows over the
    // stem's paler tip, went as a speck, judged by a light face's stems;
    // and the stop of its "e." at 14 px went for want of letters beside it,
    // its e having gone into the ground. The same dot or stop alone is a
    // speck still.
    using Rgb = std::array<std::uint8_t, 3>;
    using Cover = std::vector<std::vector<int>>;
    const Cover i_j{
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 30, 24, 0, 0, 0, 0, 0, 0, 40, 15, 0}, {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},    {0, 0, 6, 3, 0, 0, 0, 0, 0, 0, 9, 0, 0},
        {0, 0, 14, 6, 0, 0, 0, 0, 0, 0, 21, 0, 0},  {0, 0, 14, 6, 0, 0, 0, 0, 0, 0, 21, 0, 0},
        {0, 0, 14, 6, 0, 0, 0, 0, 0, 0, 21, 0, 0},  {0, 0, 14, 6, 0, 0, 0, 0, 0, 0, 21, 0, 0},
        {0, 0, 14, 6, 0, 0, 0, 0, 0, 0, 21, 0, 0},  {0, 0, 14, 6, 0, 0, 0, 0, 0, 0, 21, 0, 0},
        {0, 0, 14, 6, 0, 0, 0, 0, 0, 0, 21, 0, 0},  {0, 0, 5, 3, 0, 0, 0, 0, 0, 0, 21, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 21, 0, 0},   {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 19, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 4, 15, 5, 0, 0},   {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    const Cover e_stop{
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},      {0, 0, 2, 15, 14, 15, 0, 0, 0, 0, 0, 0},
        {0, 1, 18, 0, 0, 2, 17, 0, 0, 0, 0, 0},    {0, 15, 1, 0, 0, 0, 15, 0, 0, 0, 0, 0},
        {0, 18, 14, 14, 14, 14, 17, 2, 0, 0, 0, 0}, {0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 14, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0},     {0, 0, 21, 1, 0, 0, 10, 0, 0, 24, 0, 0},
        {0, 0, 1, 15, 15, 15, 3, 0, 0, 34, 0, 0},  {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    // Only the mark at (`x`, `y`) and the pixel beside or over it of its own.
    const auto alone = [](Cover cover, std::uint32_t x, std::uint32_t y, std::uint32_t ox, std::uint32_t oy) {
        for (std::uint32_t yy = 0; yy < cover.size(); ++yy)
            for (std::uint32_t xx = 0; xx < cover[yy].size(); ++xx)
                if ((xx != x || yy != y) && (xx != ox || yy != oy))
                    cover[yy][xx] = 0;
        return cover;
    };
    struct Case {
        const char* what;
        Rgb ink;
        Cover cover;
        std::array<std::uint32_t, 2> mark;
        bool stays;
    };
    const Rgb grey{85, 85, 85}, purple{123, 31, 162};
    for (const Case& c : {Case{"a grey j's dot", grey, i_j, {10, 2}, true},
                          Case{"a purple j's dot", purple, i_j, {10, 2}, true},
                          Case{"a purple e's stop", purple, e_stop, {9, 8}, true},
                          Case{"the grey j's dot alone", grey, alone(i_j, 10, 2, 11, 2), {10, 2}, false},
                          Case{"the purple stop alone", purple, alone(e_stop, 9, 8, 9, 7), {9, 8}, false}})
        expect_marks_of_cover(c.ink, c.cover, {c.mark}, c.stays, c.what);
}

// The dots of a page drawn by rsvg-convert with them as dots.png and
// without them as none.png in `scratch`, each found where the two differ
// (its pixels joined at sides or corners), and how many of them the
// segmentation of the first, JPEG'd at `jpeg_quality` (0: as drawn), puts
// wholly in its ground, the colour of its first pixel; nothing where a step
// failed.
struct DotsLost {
    std::size_t dots = 0, lost = 0;
};
std::optional<DotsLost> dots_in_the_ground(const peer::Scratch& scratch, int jpeg_quality)
{
    std::string traced = scratch.path("dots.png");
    if (jpeg_quality > 0) {
        if (peer::run_quiet({"convert", traced, "-alpha", "off", "-quality", std::to_string(jpeg_quality),
                             scratch.path("dots.jpg")}) != 0 ||
            peer::run_quiet({"convert", scratch.path("dots.jpg"), "PNG24:" + scratch.path("jpeg.png")}) != 0) {
            ADD_FAILURE() << "the page could not be JPEG'd";
            return std::nullopt;
        }
        traced = scratch.path("jpeg.png");
    }
    const auto with = testing_images::load_png(scratch.path("dots.png"));
    const auto without = testing_images::load_png(scratch.path("none.png"));
    const auto picture = testing_images::load_png(traced);
    if (!with || !without || !picture || without->width != with->width || without->height != with->height) {
        ADD_FAILURE() << "the pages could not be read";
        return std::nullopt;
    }
    const std::uint32_t w = with->width, h = with->height;
    std::vector<std::uint8_t> dot(std::size_t(w) * h, 0);
    for (std::size_t p = 0; p < dot.size(); ++p)
        for (std::size_t k = 0; k < 3; ++k)
            dot[p] = dot[p] || std::abs(int(with->data[3 * p + k]) - int(without->data[3 * p + k])) > 24;
    const RegionMap m = segment(*picture);
    expect_consistent(m);
    const auto colour_at = [&](std::size_t p) { return m.region_colour_index[m.labels[p]]; };
    const auto ground = colour_at(0);
    DotsLost found;
    for (std::size_t start = 0; start < dot.size(); ++start) {
        if (dot[start] != 1)
            continue;
        // Kept if any of its pixels is drawn.
        bool kept = false;
        std::vector<std::size_t> stack{start};
        dot[start] = 2;
        while (!stack.empty()) {
            const std::size_t q = stack.back();
            stack.pop_back();
            kept = kept || colour_at(q) != ground;
            const std::int64_t qx = std::int64_t(q % w), qy = std::int64_t(q / w);
            for (std::int64_t y = std::max<std::int64_t>(qy - 1, 0); y <= std::min<std::int64_t>(qy + 1, h - 1); ++y)
                for (std::int64_t x = std::max<std::int64_t>(qx - 1, 0); x <= std::min<std::int64_t>(qx + 1, w - 1); ++x)
                    if (const std::size_t m8 = std::size_t(y) * w + std::size_t(x); dot[m8] == 1) {
                        dot[m8] = 2;
                        stack.push_back(m8);
                    }
        }
        ++found.dots;
        found.lost += !kept;
    }
    return found;
}

// The page `dots` and the same page without its dots, `none`, written to
// `scratch` and drawn by rsvg-convert, `width` px wide where given, and how
// many of the dots dots_in_the_ground finds and how many it finds in the
// ground; nothing where a step failed.
// blur: a Gaussian's sigma in px, applied to both drawn pages, as a scan's
// optics blur the whole page.
std::optional<DotsLost> dots_of_page_in_the_ground(const peer::Scratch& scratch, const std::string& dots,
                                                   const std::string& none, int jpeg_quality,
                                                   std::optional<int> width = std::nullopt,
                                                   const char* blur = nullptr)
{
    scratch.write("dots.svg", dots);
    scratch.write("none.svg", none);
    for (const char* name : {"dots", "none"}) {
        std::vector<std::string> args{"rsvg-convert"};
        if (width)
            args.insert(args.end(), {"-w", std::to_string(*width)});
        args.insert(args.end(), {"-o", scratch.path(std::string(name) + ".png"),
                                 scratch.path(std::string(name) + ".svg")});
        if (peer::run_quiet(args) != 0 ||
            (blur && peer::run_quiet({"convert", scratch.path(std::string(name) + ".png"), "-blur",
                                      std::string("0x") + blur, "-alpha", "off",
                                      "PNG24:" + scratch.path(std::string(name) + ".png")}) != 0)) {
            ADD_FAILURE() << "the page " << name << ".svg could not be drawn";
            return std::nullopt;
        }
    }
    return dots_in_the_ground(scratch, jpeg_quality);
}

// A line of a page as drawn without its dots, for the page's twin: dotless
// i's and j's, umlauts' vowels without their dots, and stops and colons laid
// out but not drawn, as asked.
struct Dotless {
    bool ij = true, umlauts = false, stops = false;
};
std::string without_dots(std::string_view line, Dotless which)
{
    std::string text;
    for (std::size_t k = 0; k < line.size(); ++k) {
        const char c = line[k];
        const char next = k + 1 < line.size() ? line[k + 1] : '\0';
        if (which.ij && c == 'i')
            text += "\xc4\xb1";
        else if (which.ij && c == 'j')
            text += "\xc8\xb7";
        else if (which.umlauts && c == '\xc3' && (next == '\xa4' || next == '\xb6' || next == '\xbc'))
            text += next == '\xa4' ? 'a' : next == '\xb6' ? 'o' : 'u', ++k;
        else if (which.stops && (c == '.' || c == ':'))
            text += std::string("<tspan fill-opacity=\"0\">") + c + "</tspan>";
        else
            text += c;
    }
    return text;
}

TEST(SegmentImage, TheDotsOfALightFaceStayBesideAHeadingInADarkerInk)
{
    // Lines of a light face (olive, Lato at weight 200) on a pale tint,
    // scaled down so its strokes come out a pale blend of the ink, under a
    // bold heading in a darker blue. The strokes' blend lies near the blend
    // of the tint and the blue, so they were taken for the blue's light
    // shade, and the blue, not they, was the palette's farthest colour from
    // the ground: judged by neither, the face's i's and j's dots, colons and
    // stops went into the tint one by one. Each dot is found where the page
    // drawn with them differs from the page drawn without them.
    const auto page = [](bool heading, bool dots) {
        const char* lines[] = {"bikini: mini iris tipi. ij", "fijn: jij kiwi. limit: digit.",
                               "mini. visit: pixel ink. lid"};
        std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"340\" height=\"150\">"
                          "<rect width=\"100%\" height=\"100%\" fill=\"#d3eae1\"/>";
        if (heading)
            svg += "<text x=\"8\" y=\"26\" font-family=\"Lato\" font-weight=\"700\" font-size=\"26\" "
                   "fill=\"#1f69ab\">Heading</text>";
        for (int k = 0; k < 3; ++k) {
            const std::string text = dots ? lines[k] : without_dots(lines[k], {.stops = true});
            svg += "<text x=\"8\" y=\"" + std::to_string(62 + 30 * k) +
                   "\" font-family=\"Lato\" font-weight=\"200\" font-size=\"20\" fill=\"#696b24\">" + text + "</text>";
        }
        return svg + "</svg>";
    };
    struct Case {
        const char* what;
        bool heading;
        int jpeg_quality; // 0: the render as it is
        std::size_t most_lost;
    };
    const peer::Scratch scratch("kl-light-face-heading");
    for (const Case& c : {Case{"under a darker heading", true, 0, 2}, Case{"with no heading", false, 0, 2},
                          Case{"under a darker heading, JPEG'd", true, 85, 8}}) {
        const auto found =
            dots_of_page_in_the_ground(scratch, page(c.heading, true), page(c.heading, false), c.jpeg_quality, 238);
        ASSERT_TRUE(found);
        const auto [dots, lost] = *found;
        // Twenty-nine i's and j's, four colons and five stops: 42 dots.
        EXPECT_GE(dots, 40u) << c.what;
        EXPECT_LE(lost, c.most_lost) << c.what << ": " << lost << " of " << dots << " dots in the ground";
    }
}

TEST(SegmentImage, TheUmlautsOfAnExtraLightFaceStay)
{
    // Lines of an extra-light face (DejaVu Sans at weight 200, 13 px) in a
    // dark blue on a pale cyan, JPEG'd: each dot of an umlaut is one pixel a
    // third to four fifths of the way to what the letter's stroke holds,
    // with hardly a halo, too faint for any rule by the face's inks, and the
    // pairs went into the ground. Each dot is found where the page drawn with
    // them differs from the page drawn without them.
    const auto page = [](bool dots) {
        const char* lines[] = {"m\xc3\xbc" "de \xc3\xbc" "ber sch\xc3\xb6n f\xc3\xbcr k\xc3\xa4se",
                               "\xc3\xb6l m\xc3\xa4" "dchen \xc3\xbc" "ber m\xc3\xbc" "de",
                               "f\xc3\xbcr sch\xc3\xb6n \xc3\xb6l k\xc3\xa4se \xc3\xbc" "ber"};
        std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"90\">"
                          "<rect width=\"100%\" height=\"100%\" fill=\"#d8f8f8\"/>";
        for (int k = 0; k < 3; ++k) {
            const std::string text = dots ? lines[k] : without_dots(lines[k], {.ij = false, .umlauts = true});
            svg += "<text x=\"6\" y=\"" + std::to_string(22 + 25 * k) +
                   "\" font-family=\"DejaVu Sans\" font-weight=\"200\" font-size=\"13\" fill=\"#193667\">" + text +
                   "</text>";
        }
        return svg + "</svg>";
    };
    struct Case {
        const char* what;
        int jpeg_quality; // 0: the render as it is
        std::size_t most_lost;
    };
    const peer::Scratch scratch("kl-extra-light-umlauts");
    // Before, 8, 6 and 6 of the 24 went.
    for (const Case& c : {Case{"the render as it is", 0, 3}, Case{"JPEG'd at 86", 86, 3},
                          Case{"JPEG'd at 80", 80, 4}}) {
        const auto found = dots_of_page_in_the_ground(scratch, page(true), page(false), c.jpeg_quality);
        ASSERT_TRUE(found);
        const auto [dots, lost] = *found;
        // Fifteen umlauts: 30 dots, a few of which touch their letters.
        EXPECT_GE(dots, 22u) << c.what;
        EXPECT_LE(lost, c.most_lost) << c.what << ": " << lost << " of " << dots << " dots in the ground";
    }
}

TEST(SegmentImage, TheUmlautsOfALightFaceStayWithAHaloOverEachDot)
{
    // Lines of a light face's umlauts (Cantarell at weight 300, 11 to 13 px)
    // whose dots, one pixel each two columns apart, carry a faint halo into
    // the row over them, over the partner as over the dot itself: the
    // partner's halo took each pair for a stroke's debris and the dots went
    // into the ground. Each dot is found where the page drawn with them
    // differs from the page drawn without them.
    const auto page = [](int size, const char* ground, const char* ink, bool dots) {
        const char* lines[] = {"m\xc3\xb6glich K\xc3\xbc" "che T\xc3\xbcr L\xc3\xb6we sch\xc3\xb6n",
                               "\xc3\xa4hnlich F\xc3\xa4hre H\xc3\xb6he Gl\xc3\xbc" "ck m\xc3\xbc" "de",
                               "B\xc3\xa4ume M\xc3\xa4" "dchen \xc3\xb6" "ffnen \xc3\xbc" "ber j\xc3\xa4ten"};
        std::string svg = std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"240\" height=\"80\">"
                                      "<rect width=\"100%\" height=\"100%\" fill=\"") +
                          ground + "\"/>";
        for (int k = 0; k < 3; ++k) {
            const std::string text = dots ? lines[k] : without_dots(lines[k], {.ij = false, .umlauts = true});
            svg += "<text x=\"4\" y=\"" + std::to_string(20 + 22 * k) +
                   "\" font-family=\"Cantarell\" font-weight=\"300\" font-size=\"" + std::to_string(size) +
                   "\" fill=\"" + ink + "\">" + text + "</text>";
        }
        return svg + "</svg>";
    };
    struct Case {
        const char* what;
        int size;
        const char* ground;
        const char* ink;
        std::size_t most_lost;
    };
    const peer::Scratch scratch("kl-light-umlauts-halo");
    // Before, 2, 5, 7 and 3 went.
    for (const Case& c : {Case{"green on a pale blue, 12 px", 12, "#e8f0f8", "#145a28", 1},
                          Case{"green on a pale blue, 11 px", 11, "#e8f0f8", "#145a28", 2},
                          Case{"grey on white, 13 px", 13, "#ffffff", "#3c3c3c", 5},
                          Case{"navy on white, 12 px", 12, "#ffffff", "#14286e", 1}}) {
        const auto found = dots_of_page_in_the_ground(scratch, page(c.size, c.ground, c.ink, true),
                                                      page(c.size, c.ground, c.ink, false), 0);
        ASSERT_TRUE(found);
        const auto [dots, lost] = *found;
        // Fifteen umlauts: 30 dots.
        EXPECT_GE(dots, 26u) << c.what;
        EXPECT_LE(lost, c.most_lost) << c.what << ": " << lost << " of " << dots << " dots in the ground";
    }
}

// Whether each dot of a small letter drawn alone, cover of `ink` over
// `ground` per pixel in hundredths, keeps a colour other than the ground's at
// any of its columns on row `row`.
using UmlautRgb = std::array<std::uint8_t, 3>;
using UmlautCover = std::vector<std::vector<int>>;
void expect_dots_kept(const char* what, const UmlautRgb& ground, const UmlautRgb& ink, const UmlautCover& cover,
                      std::uint32_t row, const std::vector<std::vector<std::uint32_t>>& dots)
{
    constexpr std::uint32_t x0 = 12, y0 = 10, w = 40, h = 36;
    Image img(w, h, ground);
    for (std::uint32_t y = 0; y < cover.size(); ++y)
        for (std::uint32_t x = 0; x < cover[y].size(); ++x) {
            UmlautRgb rgb;
            for (std::size_t k = 0; k < 3; ++k)
                rgb[k] = std::uint8_t(std::lround(ground[k] + cover[y][x] / 100.0 * (ink[k] - ground[k])));
            img.set(x0 + x, y0 + y, rgb);
        }
    const RegionMap m = segment(img.raster());
    expect_consistent(m);
    const auto drawn_in = m.region_colour_index[m.labels[0]];
    for (const auto& dot : dots)
        EXPECT_TRUE(std::ranges::any_of(dot, [&](std::uint32_t x) {
            return m.region_colour_index[m.labels[(y0 + row) * w + x0 + x]] != drawn_in;
        })) << what << ", the dot at (" << dot.front() << ", " << row << ")";
}

TEST(SegmentImage, TheUmlautsOfACrispFaceStayAsDarkAsTheirLetters)
{
    // A crisp mono or serif face's umlaut at 12 and 13 px: each dot a single
    // pixel about as dark as the letter's stroke under it, with hardly a
    // halo, too little ink for an anti-aliased dot and too dark for a faint
    // one, and the pair went into the ground ("\xc3\xa4" read "a"). Cover of
    // the ink per pixel, in hundredths, the pair on the second row.
    const UmlautCover mono_a{{0, 0, 0, 0, 0, 0, 0, 0, 0},      {0, 13, 85, 0, 83, 14, 0, 0, 0},
                             {0, 0, 0, 0, 0, 0, 0, 0, 0},       {0, 24, 80, 80, 79, 18, 0, 0, 0},
                             {0, 79, 30, 0, 42, 71, 0, 0, 0},   {0, 0, 0, 0, 22, 86, 0, 0, 0},
                             {0, 42, 80, 74, 79, 86, 0, 0, 0},  {13, 98, 10, 0, 28, 86, 0, 0, 0},
                             {18, 96, 3, 2, 66, 90, 0, 0, 0},   {0, 65, 86, 74, 22, 85, 58, 0, 0},
                             {0, 0, 0, 0, 0, 0, 0, 0, 0}};
    const UmlautCover mono_a_grey{{0, 0, 0, 0, 0, 0, 0, 0, 0},      {0, 0, 99, 6, 49, 55, 0, 0, 0},
                                  {0, 0, 0, 0, 0, 0, 0, 0, 0},       {0, 16, 76, 88, 88, 48, 0, 0, 0},
                                  {0, 68, 52, 0, 13, 97, 19, 0, 0},  {0, 0, 0, 0, 0, 84, 34, 0, 0},
                                  {0, 33, 80, 80, 79, 96, 35, 0, 0}, {7, 99, 28, 0, 0, 86, 35, 0, 0},
                                  {12, 100, 16, 1, 42, 91, 39, 0, 0}, {0, 56, 92, 86, 41, 46, 91, 25, 0},
                                  {0, 0, 0, 0, 0, 0, 0, 0, 0}};
    const UmlautCover serif_u{{0, 0, 0, 0, 0, 0, 0, 0, 0},        {0, 11, 86, 6, 58, 46, 0, 0, 0},
                              {0, 0, 0, 0, 0, 0, 0, 0, 0},         {0, 0, 0, 0, 0, 0, 0, 0, 0},
                              {66, 100, 58, 0, 39, 100, 79, 0, 0}, {0, 60, 58, 0, 0, 38, 79, 0, 0},
                              {0, 60, 58, 0, 0, 38, 79, 0, 0},     {0, 60, 58, 0, 0, 38, 79, 0, 0},
                              {0, 57, 62, 0, 0, 46, 79, 0, 0},     {0, 43, 86, 10, 14, 79, 79, 0, 0},
                              {0, 0, 0, 0, 0, 0, 0, 0, 0}};
    expect_dots_kept("mono, black on a pale grey", {235, 236, 229}, {0, 0, 0}, mono_a, 1, {{2}, {4}});
    expect_dots_kept("mono, mid grey on white", {255, 255, 255}, {120, 120, 120}, mono_a_grey, 1, {{2}, {4, 5}});
    expect_dots_kept("serif, navy on a pale green", {219, 237, 228}, {20, 40, 120}, serif_u, 1, {{2}, {4, 5}});
}

TEST(SegmentImage, TheUmlautsWhoseDotsStraddleTwoRowsStay)
{
    // An umlaut whose dots each straddle two rows, the upper half as deep as
    // the lower or nearly: a crisp extra-light face's at 15 px, its stem split
    // over two columns, and a blurred bold face's at 14 px between its
    // neighbours' strokes. The upper halves were taken for a halo too deep
    // over the pair and the dots went into the ground. Cover of the ink per
    // pixel, in hundredths, the dots' darker halves on the third or fourth row.
    const UmlautCover extra_light_u{
        {0, 0, 0, 0, 0, 0, 0, 0, 0},   {0, 0, 25, 0, 25, 1, 0, 0, 0}, {0, 0, 35, 0, 34, 2, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0},   {8, 5, 0, 0, 0, 0, 13, 0, 0},  {39, 28, 0, 0, 0, 0, 67, 0, 0},
        {39, 28, 0, 0, 0, 0, 67, 0, 0}, {39, 28, 0, 0, 0, 0, 67, 0, 0}, {39, 28, 0, 0, 0, 0, 67, 0, 0},
        {39, 29, 0, 0, 0, 0, 68, 0, 0}, {31, 36, 0, 0, 0, 2, 77, 0, 0}, {11, 58, 0, 0, 0, 37, 75, 0, 0},
        {0, 43, 58, 44, 57, 32, 67, 0, 0}, {0, 0, 6, 16, 2, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}};
    const UmlautCover blurred_bold_o{{0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0},
                                     {0, 0, 0, 1, 4, 8, 5, 8, 4, 1, 0, 0, 0},
                                     {2, 0, 0, 3, 16, 31, 20, 32, 16, 3, 0, 0, 0},
                                     {4, 2, 1, 5, 24, 43, 29, 44, 23, 5, 1, 2, 2},
                                     {18, 17, 10, 6, 15, 26, 23, 26, 14, 5, 8, 17, 18},
                                     {56, 63, 40, 19, 36, 54, 51, 54, 36, 15, 29, 65, 67},
                                     {43, 78, 68, 41, 65, 59, 38, 61, 64, 27, 28, 77, 77},
                                     {29, 78, 80, 57, 76, 55, 27, 56, 74, 40, 29, 78, 77},
                                     {25, 78, 83, 62, 78, 53, 25, 54, 76, 44, 30, 78, 77},
                                     {26, 78, 82, 58, 76, 55, 27, 56, 74, 40, 29, 78, 77},
                                     {29, 77, 78, 47, 67, 60, 37, 61, 64, 27, 28, 77, 76},
                                     {34, 66, 65, 36, 40, 54, 50, 53, 35, 15, 29, 65, 65},
                                     {10, 17, 17, 9, 10, 14, 15, 14, 8, 4, 8, 17, 17},
                                     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    expect_dots_kept("extra-light, navy on a grey tint, crisp", {226, 225, 230}, {20, 40, 120}, extra_light_u, 2,
                     {{2}, {4}});
    expect_dots_kept("bold, dark grey on a pale mint, blurred", {216, 228, 227}, {30, 30, 30}, blurred_bold_o, 3,
                     {{5}, {7}});
}

TEST(SegmentImage, TheLoneDotsOfAnExtraLightFacesIsAndJsStayOverTheirStems)
{
    // Lines of i's and j's in an extra-light face (DejaVu Sans at weight
    // 200, 10 px), dark inks on tints and a light ink on a dark ground: each
    // dot is one pixel or two, a fifth to a third of the darkest stroke near
    // or darker than its own stem, with no partner beside it as an umlaut's
    // dot has, and went into the ground. A hairline face (Lato at weight
    // 100) drawn crisp covers so little of its pixels that its stems and
    // dots lie under 50 from the ground, and its dots went while its stems
    // were drawn. Each dot is found where the page drawn with them differs
    // from the page drawn without them.
    const auto page = [](const char* family, int weight, const char* ground, const char* ink, int size,
                         bool dots) {
        const char* lines[] = {"mini bikini iris jinx tipi", "fiji ninja digit jig kiwi",
                               "limit inking visit ij lid"};
        std::string svg = std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"100\">"
                                      "<rect width=\"100%\" height=\"100%\" fill=\"") +
                          ground + "\"/>";
        for (int k = 0; k < 3; ++k) {
            const std::string text = dots ? lines[k] : without_dots(lines[k], {});
            svg += "<text x=\"6\" y=\"" + std::to_string(22 + 28 * k) +
                   "\" font-family=\"" + family + "\" font-weight=\"" + std::to_string(weight) +
                   "\" font-size=\"" + std::to_string(size) +
                   "\" fill=\"" + ink + "\">" + text + "</text>";
        }
        return svg + "</svg>";
    };
    struct Case {
        const char* what;
        const char* family;
        int weight;
        const char* ground;
        const char* ink;
        int size;
        int jpeg_quality; // 0: the render as it is
        std::size_t most_lost;
    };
    const peer::Scratch scratch("kl-extra-light-lone-dots");
    // Before, 5, 10, 10 and 10 went, and 9 of the hairline face's.
    const char* dejavu = "DejaVu Sans";
    for (const Case& c :
         {Case{"cream on a dark ground, 10 px", dejavu, 200, "#2a2f33", "#f0e6c8", 10, 0, 3},
          Case{"navy on a sea green, 10 px", dejavu, 200, "#9fd3c7", "#16324f", 10, 0, 8},
          Case{"cream on a dark ground, 10 px, JPEG'd at 88", dejavu, 200, "#2a2f33", "#f0e6c8", 10, 88, 7},
          Case{"brown on a cream, 10 px, JPEG'd at 88", dejavu, 200, "#f3e3c3", "#6a2a1a", 10, 88, 7},
          Case{"a hairline face, green on a yellow, 12 px", "Lato", 100, "#e7f043", "#084736", 12, 0, 3}}) {
        const auto found = dots_of_page_in_the_ground(scratch, page(c.family, c.weight, c.ground, c.ink, c.size, true),
                                                      page(c.family, c.weight, c.ground, c.ink, c.size, false),
                                                      c.jpeg_quality);
        ASSERT_TRUE(found);
        const auto [dots, lost] = *found;
        // Thirty-one i's and j's.
        EXPECT_GE(dots, 28u) << c.what;
        EXPECT_LE(lost, c.most_lost) << c.what << ": " << lost << " of " << dots << " dots in the ground";
    }
}

TEST(SegmentImage, TheDotsOfABlurredHairlineFaceStayBesideItsStrokes)
{
    // Lines of a hairline face (Lato at weight 100, 13 and 14 px), blurred by
    // about half a pixel: the smoothed strokes, not the picture's, give the
    // faint colour, which only pixels on the strokes and beside them take,
    // and the umlauts', i's and j's dots and the stops, as deep as the
    // strokes but a few pixels off them, went to the ground. In black on a
    // cream page the round dots and stops keep more of their depth than the
    // hairline strokes: too dark to be the strokes' floors, they took no
    // reach and went to the ground. Each dot is found where the page drawn
    // with them differs from the page drawn without them.
    static constexpr const char* kWords[] = {"gr\xc3\xbcn. Miete Bild j\xc3\xa4ten: jij f\xc3\xbcr Kiste",
                                             "initial h\xc3\xb6ren: B\xc3\xa4ume m\xc3\xb6glich F\xc3\xa4hre",
                                             "M\xc3\xa4" "dchen \xc3\xbc" "ber Insel. z\xc3\xa4hlen: Licht"};
    static constexpr const char* kStops[] = {"leicht ja H\xc3\xbctte Gr\xc3\xbcn jeder, aus.",
                                             "ja M\xc3\xb6we. Jahr M\xc3\xb6we, K\xc3\xb6ln",
                                             "B\xc3\xa4ume: immer. j\xc3\xa4h. \xc3\xbc" "ber. ist:"};
    struct Case {
        int size;
        const char* ink;
        const char* paper;
        const char* blur;
        std::size_t least_dots, most_lost;
        const char* const* lines = kWords;
        double row = 22.0;
        bool scanned = false;
    };
    const auto page = [](const Case& c, bool dots) {
        // Blurred after drawing, as a scan is, the page is drawn sharp.
        std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"260\" height=\"150\">";
        if (!c.scanned)
            svg += std::string("<filter id=\"soft\"><feGaussianBlur stdDeviation=\"") + c.blur + "\"/></filter>";
        svg += std::string("<rect width=\"100%\" height=\"100%\" fill=\"") + c.paper + "\"/>" +
               (c.scanned ? "<g>" : "<g filter=\"url(#soft)\">");
        for (int k = 0; k < 6; ++k)
            svg += "<text x=\"4\" y=\"" + std::to_string(20.0 + c.row * k) +
                   "\" font-family=\"Lato\" font-weight=\"100\" font-size=\"" + std::to_string(c.size) +
                   "\" fill=\"" + c.ink + "\">" +
                   (dots ? std::string(c.lines[k % 3]) : without_dots(c.lines[k % 3], {.umlauts = true, .stops = true})) +
                   "</text>";
        return svg + "</g></svg>";
    };
    const peer::Scratch scratch("kl-blurred-hairline-dots");
    // Grey on white, before, 60 of 80 and 48 of 70 went: most still do, but
    // the dots a few pixels off the strokes' joined floors now keep to their
    // reach. Black on cream, blurred as scanned, before, 24 of 48 went.
    for (const Case& c : {Case{13, "#6a6a6a", "#ffffff", "0.5", 76, 53}, Case{14, "#6a6a6a", "#ffffff", "0.5", 66, 44},
                          Case{13, "#000000", "#f6f0e0", "0.6", 44, 16, kStops, 22.4, true}}) {
        const auto found = dots_of_page_in_the_ground(scratch, page(c, true), page(c, false), 0, std::nullopt,
                                                      c.scanned ? c.blur : nullptr);
        ASSERT_TRUE(found);
        const auto [dots, lost] = *found;
        EXPECT_GE(dots, c.least_dots) << c.size << " px in " << c.ink;
        EXPECT_LE(lost, c.most_lost) << c.size << " px in " << c.ink << ": " << lost << " of " << dots
                                     << " dots in the ground";
    }
}

TEST(SegmentImage, TheLoneDotsOfASmallExtraLightFaceStayWithTheLetterBeforeThemNear)
{
    // Six lines of an extra-light face (Inter at weight 200, 9 px) in a dark
    // grey on a warm grey: the letters stand so close that the stroke of the
    // one before an i or a j (an f's hook, an l's top) reaches the dot's rows
    // two or three columns off, past a clean column, and the faint dots, half
    // their stems' ink over a paler row, went as specks among marks. Each dot
    // is found where the page drawn with them differs from the page drawn
    // without them.
    const auto page = [](bool dots) {
        const char* lines[] = {
            "juice J\xc3\xa4ger initial jinx \xc3\xb6" "ffnen: wir Ziel Miete Kiste T\xc3\xbcr \xc3\x96l bitte",
            "Zimmer m\xc3\xb6glich K\xc3\xbc" "che T\xc3\xbcr. wir L\xc3\xb6we L\xc3\xb6we K\xc3\xbc"
            "che J\xc3\xbcngling j\xc3\xa4ten: \xc3\xa4hnlich",
            "L\xc3\xb6we Spiel \xc3\xbc" "ber Gl\xc3\xbc" "ck \xc3\x96l initial initial Kiste sch\xc3\xb6n "
            "j\xc3\xa4ten. Lilie",
            "m\xc3\xb6glich J\xc3\xbcngling \xc3\x96l tijd Miete fjord. Ziel: F\xc3\xa4hre \xc3\x96l Miete jij "
            "\xc3\xb6" "ffnen",
            "J\xc3\xbcngling. Ijssel mijn bitte T\xc3\xbcr \xc3\xa4hnlich juice m\xc3\xb6glich H\xc3\xb6he jinx Blitz",
            "ihr ijs. Zimmer Gl\xc3\xbc" "ck. \xc3\xb6" "ffnen. jung L\xc3\xb6we nicht tijd H\xc3\xb6he Ijssel Gl\xc3\xbc"
            "ck"};
        std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"320\" height=\"90\">"
                          "<rect width=\"100%\" height=\"100%\" fill=\"#dcdcd7\"/>";
        for (int k = 0; k < 6; ++k) {
            const std::string text = dots ? lines[k] : without_dots(lines[k], {});
            svg += "<text x=\"4\" y=\"" + std::to_string(17 + 13 * k) +
                   "\" font-family=\"Inter\" font-weight=\"200\" font-size=\"9\" fill=\"#3c3c3c\">" + text +
                   "</text>";
        }
        return svg + "</svg>";
    };
    const peer::Scratch scratch("kl-small-extra-light-lone-dots");
    const auto found = dots_of_page_in_the_ground(scratch, page(true), page(false), 0);
    ASSERT_TRUE(found);
    const auto [dots, lost] = *found;
    // Before, 5 of the 41 went.
    EXPECT_GE(dots, 38u);
    EXPECT_LE(lost, 1u) << lost << " of " << dots << " dots in the ground";
}

TEST(SegmentImage, TheDotsOfAnExtraLightFacesIiStayInAJpegOnADarkGround)
{
    // Three lines of an extra-light face (DejaVu Sans at weight 200, 10 px)
    // in a pale green on a dark green, JPEG'd at 89, as a page of text laid
    // out with its lines 14 px apart leaves them: the dots of "skiing"'s
    // "ii" stand three columns apart over stems that start in a paler tip,
    // and the grain two rows over a dot is faint. Such dots went into the
    // ground, three of the page's. Each dot, an umlaut's too, is found where
    // the page drawn with them differs from the page drawn without them.
    const auto page = [](bool dots) {
        const std::pair<int, std::string> lines[] = {
            {181, "skiing skiing lighting biscuit fiji media it liquid to to"},
            {195, "m\xc3\xbc"
                  "de is skiing on swim m\xc3\xb6"
                  "glich \xc3\xb6"
                  "l design and gr\xc3\xbc"
                  "n"},
            {251, "w\xc3\xa4hrend quiz jitter injury media limit initial quiz minimal jolly"}};
        std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"420\" height=\"300\" "
                          "viewBox=\"0 0 420 300\"><rect width=\"420\" height=\"300\" fill=\"#193d1a\"/>";
        for (const auto& [y, line] : lines) {
            const std::string text = dots ? line : without_dots(line, {.umlauts = true});
            svg += "<text x=\"6\" y=\"" + std::to_string(y) +
                   "\" font-family=\"DejaVu Sans\" font-weight=\"200\" font-size=\"10\" fill=\"#d6ebc1\">" + text +
                   "</text>";
        }
        return svg + "</svg>";
    };
    const peer::Scratch scratch("kl-extra-light-ii-dots");
    const auto found = dots_of_page_in_the_ground(scratch, page(true), page(false), 89);
    ASSERT_TRUE(found);
    const auto [dots, lost] = *found;
    // Thirty-six i's and j's and five umlauts.
    EXPECT_GE(dots, 40u);
    EXPECT_LE(lost, 1u) << lost << " of " << dots << " dots in the ground";
}

TEST(SegmentImage, TheColonOfAThinOrHairlineFaceStays)
{
    // A thin or hairline face's colon at 12-13 px is two pixels a quarter to
    // a third of the way to the ink, lone or with the lighter half of a dot
    // over two rows, no darker than a speck of grain: both dots went as
    // specks ("4:3" read "43"). As rendered (cover of the ink over white per
    // pixel, in hundredths): "4:3" of a thin face at 13 px and "a: b" of a
    // hairline face at 12.5 px. The same dots alone, or beside a regular
    // face's letters far darker than they are, are specks still.
    using Rgb = std::array<std::uint8_t, 3>;
    using Cover = std::vector<std::vector<int>>;
    const Cover four_three{
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 5, 13, 1, 0},
        {0, 0, 0, 0, 0, 56, 0, 0, 0, 0, 0, 0, 0, 27, 27, 16, 32, 16},
        {0, 0, 0, 0, 28, 37, 0, 0, 0, 0, 0, 0, 8, 23, 0, 0, 0, 32},
        {0, 0, 0, 7, 29, 30, 0, 0, 0, 32, 0, 0, 7, 3, 0, 0, 0, 32},
        {0, 0, 0, 35, 0, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 31},
        {0, 0, 20, 16, 0, 30, 0, 0, 0, 0, 0, 0, 0, 0, 2, 41, 50, 0},
        {0, 2, 35, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 36},
        {0, 38, 17, 14, 14, 39, 14, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 24},
        {0, 15, 20, 20, 20, 44, 20, 1, 0, 28, 0, 0, 27, 1, 0, 0, 0, 26},
        {0, 0, 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 5, 37, 2, 0, 9, 33},
        {0, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 4, 30, 30, 23, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    const Cover a_colon_b{
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 14, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 14, 0, 0, 0},
        {5, 9, 12, 14, 0, 0, 34, 1, 0, 0, 0, 0, 14, 9, 14, 12},
        {3, 0, 0, 16, 1, 0, 12, 0, 0, 0, 0, 0, 15, 9, 0, 0},
        {0, 0, 0, 7, 9, 0, 0, 0, 0, 0, 0, 0, 14, 0, 0, 0},
        {7, 12, 12, 18, 9, 0, 0, 0, 0, 0, 0, 0, 14, 0, 0, 0},
        {15, 0, 0, 6, 9, 0, 0, 0, 0, 0, 0, 0, 14, 0, 0, 0},
        {14, 0, 1, 18, 9, 0, 16, 0, 0, 0, 0, 0, 15, 11, 0, 0},
        {10, 13, 14, 1, 4, 0, 30, 1, 0, 0, 0, 0, 5, 6, 18, 13},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    using Dots = std::array<std::array<std::uint32_t, 2>, 2>;
    // The dots with their halves only, or the letters beside them darker.
    const auto alone = [](Cover cover, const Dots& dots) {
        for (std::uint32_t y = 0; y < cover.size(); ++y)
            for (std::uint32_t x = 0; x < cover[y].size(); ++x)
                if (x != dots[0][0])
                    cover[y][x] = 0;
        return cover;
    };
    const auto darker_letters = [](Cover cover, const Dots& dots) {
        for (std::uint32_t y = 0; y < cover.size(); ++y)
            for (std::uint32_t x = 0; x < cover[y].size(); ++x)
                if (x != dots[0][0])
                    cover[y][x] = std::min(100, 3 * cover[y][x]);
        return cover;
    };
    struct Case {
        const char* what;
        Rgb ink;
        Cover cover;
        Dots dots;
        bool stays;
    };
    const Rgb near_black{33, 33, 33}, grey{85, 85, 85}, blue{26, 35, 126};
    const Dots thin{{{9, 4}, {9, 9}}}, hairline{{{6, 5}, {6, 11}}};
    for (const Case& c : {Case{"a near-black thin face's 4:3", near_black, four_three, thin, true},
                          Case{"a blue thin face's 4:3", blue, four_three, thin, true},
                          Case{"a grey hairline face's a: b", grey, a_colon_b, hairline, true},
                          Case{"the thin colon's dots alone", near_black, alone(four_three, thin), thin, false},
                          Case{"the hairline colon's dots alone", grey, alone(a_colon_b, hairline), hairline, false},
                          Case{"the thin colon's dots beside darker letters", near_black,
                               darker_letters(four_three, thin), thin, false}})
        expect_marks_of_cover(c.ink, c.cover, {c.dots[0], c.dots[1]}, c.stays, c.what);
}

TEST(SegmentImage, TheColonAndStopOfADarkHairlineFaceStay)
{
    // A hairline face in a dark ink draws its strokes a sixth of the way to
    // the ink or less, too pale to be a shade of that ink, and its colon's
    // dots and stops a little over a quarter of the way: they took the
    // strokes' pale shade and went into the ground with it ("4:3 a." read
    // "43 a"). As rendered (cover of the ink over white per pixel, in
    // hundredths): "4:3 a." of a hairline face at 12 px and at 13 px. The
    // same dots and stop alone, with no letters beside them, are specks still.
    using Rgb = std::array<std::uint8_t, 3>;
    using Cover = std::vector<std::vector<int>>;
    const Cover at_12{
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 19, 7, 0, 0, 0, 0, 0, 8, 13, 7, 14, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 9, 13, 7, 0, 0, 0, 0, 0, 13, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 4, 10, 7, 7, 0, 0, 16, 0, 0, 1, 0, 0, 0, 14, 0, 0, 0, 0, 0, 2, 10, 11, 9, 0, 0, 0, 0, 0},
        {0, 0, 0, 14, 0, 7, 7, 0, 0, 27, 0, 0, 0, 0, 2, 13, 9, 0, 0, 0, 0, 0, 6, 0, 0, 16, 0, 0, 0, 0, 0},
        {0, 0, 14, 0, 0, 7, 7, 0, 0, 0, 0, 0, 0, 0, 12, 13, 11, 0, 0, 0, 0, 0, 0, 0, 0, 11, 4, 0, 0, 0, 0},
        {0, 9, 18, 13, 13, 20, 19, 11, 0, 0, 0, 0, 0, 0, 0, 0, 15, 1, 0, 0, 0, 0, 4, 13, 11, 19, 5, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 7, 7, 0, 0, 0, 0, 5, 4, 0, 0, 0, 10, 3, 0, 0, 0, 0, 17, 0, 0, 9, 5, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 7, 7, 0, 0, 14, 0, 0, 18, 0, 0, 1, 17, 0, 0, 0, 0, 0, 14, 0, 0, 22, 5, 0, 14, 0, 0},
        {0, 0, 0, 0, 0, 3, 3, 0, 0, 29, 0, 0, 2, 15, 13, 12, 0, 0, 0, 0, 0, 0, 8, 13, 15, 3, 2, 0, 29, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    const Cover at_13{
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 2, 17, 0, 0, 0, 0, 0, 0, 3, 14, 12, 13, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 17, 14, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 15, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 14, 4, 14, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 5, 10, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 9, 9, 0, 14, 0, 0, 2, 48, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 10, 9, 10, 19, 0, 0, 0, 0, 0},
        {0, 0, 3, 15, 0, 0, 14, 0, 0, 0, 1, 0, 0, 0, 0, 13, 26, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 13, 4, 0, 0, 0, 0},
        {0, 0, 18, 0, 0, 0, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 22, 2, 0, 0, 0, 0, 0, 0, 0, 0, 4, 11, 0, 0, 0, 0},
        {0, 10, 16, 13, 13, 13, 25, 13, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 11, 13, 12, 16, 12, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 14, 0, 0, 0, 0, 0, 10, 2, 0, 0, 0, 0, 15, 0, 0, 0, 0, 9, 7, 0, 0, 4, 12, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 14, 0, 0, 0, 18, 0, 0, 21, 0, 0, 0, 18, 2, 0, 0, 0, 0, 9, 7, 0, 0, 18, 12, 0, 16, 2, 0},
        {0, 0, 0, 0, 0, 0, 5, 0, 0, 1, 31, 0, 0, 2, 16, 15, 15, 1, 0, 0, 0, 0, 0, 0, 11, 14, 14, 0, 4, 0, 27, 5, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    using Marks = std::vector<std::array<std::uint32_t, 2>>;
    const Marks marks_12{{9, 6}, {9, 11}, {28, 11}}, marks_13{{10, 5}, {10, 11}, {30, 11}};
    // The marks and the pixels over them only: their letters gone.
    const auto alone = [](Cover cover, const Marks& marks) {
        for (std::uint32_t y = 0; y < cover.size(); ++y)
            for (std::uint32_t x = 0; x < cover[y].size(); ++x)
                if (std::ranges::none_of(marks, [&](const auto& m) { return m[0] == x; }))
                    cover[y][x] = 0;
        return cover;
    };
    struct Case {
        const char* what;
        Rgb ink;
        const Cover& cover;
        const Marks& marks;
        bool stays;
    };
    const Rgb black{0, 0, 0}, near_black{20, 20, 20}, navy{26, 35, 126};
    const Cover alone_12 = alone(at_12, marks_12), alone_13 = alone(at_13, marks_13);
    for (const Case& c : {Case{"a black 4:3 a. at 12 px", black, at_12, marks_12, true},
                          Case{"a near-black 4:3 a. at 12 px", near_black, at_12, marks_12, true},
                          Case{"a navy 4:3 a. at 12 px", navy, at_12, marks_12, true},
                          Case{"a black 4:3 a. at 13 px", black, at_13, marks_13, true},
                          Case{"a near-black 4:3 a. at 13 px", near_black, at_13, marks_13, true},
                          Case{"the black marks at 12 px alone", black, alone_12, marks_12, false},
                          Case{"the near-black marks at 13 px alone", near_black, alone_13, marks_13, false}})
        expect_marks_beside_both_shades(c.ink, c.cover, c.marks, c.stays, c.what);
}

TEST(SegmentImage, TheStopAfterAHairlineLetterWhoseStrokesMeetStays)
{
    // A hairline face at 12.5-13 px draws the a of "a." with strokes a
    // tenth to a fifth of the way to the ink, but where its bowl meets its
    // stem, or its arch turns down, a pixel and its neighbour hold a
    // quarter or more, and a curve's step between two pixels leaves each
    // under a tenth: the letter was no hairline letter, and its stop a
    // little under a third of the way went as a speck ("a." read "a"). As
    // rendered (cover of the ink over white per pixel, in hundredths). The
    // same stop alone, or beside the letter's shades scattered as grain
    // (no two of its pixels touching), is a speck still.
    using Rgb = std::array<std::uint8_t, 3>;
    using Cover = std::vector<std::vector<int>>;
    const Cover at_12_5{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   {0, 0, 0, 5, 9, 13, 14, 0, 0, 0, 0, 0, 0},
                        {0, 0, 0, 3, 0, 0, 16, 1, 0, 0, 0, 0, 0},  {0, 0, 0, 0, 0, 0, 7, 9, 0, 0, 0, 0, 0},
                        {0, 0, 0, 7, 13, 12, 18, 9, 0, 0, 0, 0, 0}, {0, 0, 2, 15, 0, 0, 6, 9, 0, 0, 0, 0, 0},
                        {0, 0, 2, 14, 0, 0, 18, 9, 0, 16, 0, 0, 0}, {0, 0, 0, 10, 13, 14, 1, 4, 0, 30, 0, 0, 0},
                        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    const Cover at_13{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                      {0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0},    {0, 0, 0, 10, 9, 10, 19, 0, 0, 0, 0, 0, 0},
                      {0, 0, 0, 0, 0, 0, 13, 4, 0, 0, 0, 0, 0},   {0, 0, 0, 0, 0, 0, 4, 11, 0, 0, 0, 0, 0},
                      {0, 0, 0, 11, 13, 12, 16, 12, 0, 0, 0, 0, 0}, {0, 0, 9, 7, 0, 0, 4, 12, 0, 0, 0, 0, 0},
                      {0, 0, 9, 7, 0, 0, 18, 12, 0, 16, 2, 0, 0},  {0, 0, 0, 11, 14, 14, 0, 4, 0, 27, 5, 0, 0},
                      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    using Marks = std::vector<std::array<std::uint32_t, 2>>;
    const Marks stop{{9, 9}};
    // The letter gone, or only its pixels in even rows and columns kept.
    const auto without_letter = [](Cover cover, bool scattered) {
        for (std::uint32_t y = 0; y < cover.size(); ++y)
            for (std::uint32_t x = 0; x < 9; ++x)
                if (!scattered || x % 2 != 0 || y % 2 != 0)
                    cover[y][x] = 0;
        return cover;
    };
    struct Case {
        const char* what;
        Rgb ink;
        Cover cover;
        bool stays;
    };
    const Rgb black{0, 0, 0}, near_black{20, 20, 20}, navy{26, 35, 126};
    for (const Case& c : {Case{"a black a. at 12.5 px", black, at_12_5, true},
                          Case{"a near-black a. at 12.5 px", near_black, at_12_5, true},
                          Case{"a navy a. at 12.5 px", navy, at_12_5, true},
                          Case{"a black a. at 13 px", black, at_13, true},
                          Case{"a navy a. at 13 px", navy, at_13, true},
                          Case{"the black stop at 12.5 px alone", black, without_letter(at_12_5, false), false},
                          Case{"the black stop at 12.5 px beside grain", black, without_letter(at_12_5, true), false},
                          Case{"the navy stop at 13 px beside grain", navy, without_letter(at_13, true), false}})
        expect_marks_beside_both_shades(c.ink, c.cover, stop, c.stays, c.what);
}

TEST(SegmentImage, TheDotOfAHairlineJOverItsSteadyStemStays)
{
    // A dark ink's hairline face at 12 px draws the dot of its j a little
    // under a third of the way to the ink, one pixel with no halo, and the
    // stem under it a seventh of the way: under both the dot's and the
    // stem's limits, the dot went as a speck ("ij" lost the j's dot). As
    // rendered (cover of the ink over white per pixel, in hundredths): "ij"
    // of such a face at 12 px. The same dot alone, or over a column of grain
    // as dark but uneven, is a speck still, and a stroke's darker joint over
    // its stem is no dot.
    using Rgb = std::array<std::uint8_t, 3>;
    using Cover = std::vector<std::vector<int>>;
    const Cover i_j{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 21, 11, 0, 32, 0, 0, 0, 0},
                    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 7, 0, 0, 7, 0, 0, 0, 0},
                    {0, 0, 0, 0, 14, 0, 0, 14, 0, 0, 0, 0}, {0, 0, 0, 0, 14, 0, 0, 14, 0, 0, 0, 0},
                    {0, 0, 0, 0, 14, 0, 0, 14, 0, 0, 0, 0}, {0, 0, 0, 0, 14, 0, 0, 14, 0, 0, 0, 0},
                    {0, 0, 0, 0, 14, 0, 0, 14, 0, 0, 0, 0}, {0, 0, 0, 0, 5, 0, 0, 14, 0, 0, 0, 0},
                    {0, 0, 0, 0, 0, 0, 0, 14, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 2, 13, 5, 0, 0, 0, 0},
                    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    const std::vector<std::array<std::uint32_t, 2>> dot{{7, 3}};
    const auto alone = [](Cover cover) {
        for (std::uint32_t y = 0; y < cover.size(); ++y)
            for (std::uint32_t x = 0; x < cover[y].size(); ++x)
                if (x != 7 || y != 3)
                    cover[y][x] = 0;
        return cover;
    };
    const auto over_grain = [](Cover cover) {
        for (std::uint32_t y = 5; y < 13; ++y)
            cover[y][7] = y % 2 == 0 ? 20 : 4;
        return cover;
    };
    // The darker joint of a stroke over the rest of its stem (the crossbar
    // of a 4) has no clean row under it.
    const auto joined = [](Cover cover) {
        for (std::uint32_t y = 4; y < 6; ++y)
            cover[y][7] = 14;
        return cover;
    };
    struct Case {
        const char* what;
        Rgb ink;
        Cover cover;
        bool stays;
    };
    const Rgb black{0, 0, 0}, near_black{20, 20, 20}, navy{26, 35, 126};
    for (const Case& c : {Case{"a black ij at 12 px", black, i_j, true},
                          Case{"a near-black ij at 12 px", near_black, i_j, true},
                          Case{"a navy ij at 12 px", navy, i_j, true},
                          Case{"the black j's dot alone", black, alone(i_j), false},
                          Case{"the black j's dot over uneven grain", black, over_grain(i_j), false},
                          Case{"the navy j's dot over uneven grain", navy, over_grain(i_j), false}})
        expect_marks_beside_both_shades(c.ink, c.cover, dot, c.stays, c.what);
    // Beside other text as pale as the strokes, the whole stem takes that
    // shade and the joint is drawn with it: asked beside a mid shade only.
    expect_marks_of_cover(black, joined(i_j), dot, false, "a black joint over its stem");
}

TEST(SegmentImage, TheDotOfAJpegdIBesideAColonStaysOverItsStem)
{
    // A JPEG'd light face draws an i's dot darker than its stem: judged by
    // the dot's shade, the stem holds a little under half-way, steady in one
    // column under a paler tip. The colon beside it, its upper dot a row
    // under the stem's top and darker than any stroke there, counted as the
    // darkest stroke near: the bar for the stem rose to half-way and the dot
    // went ("in:" read "ın:"). As JPEG'd (cover of the grey over white per
    // pixel, in hundredths): the colon, the i and the next i. A stem a
    // little short of the fixed light-face floor, steady at what the next
    // i's stem holds, is that face's stem too: judged against the floor
    // alone, its dot went. A column fainter than a light font's stems is no
    // stem beside the colon either.
    using Cover = std::vector<std::vector<int>>;
    const Cover in_colon{{7, 0, 3, 0, 0, 1, 1, 0, 0, 5, 0, 8, 3, 0, 6},   {0, 0, 2, 4, 0, 0, 1, 2, 1, 0, 13, 0, 0, 8, 0},
                         {0, 0, 0, 3, 1, 0, 0, 3, 0, 0, 8, 0, 7, 3, 0},   {2, 2, 0, 0, 2, 0, 0, 2, 0, 3, 100, 19, 0, 88, 42},
                         {2, 4, 0, 0, 2, 5, 3, 1, 0, 1, 0, 0, 5, 0, 0},   {0, 0, 4, 1, 0, 2, 1, 0, 0, 1, 0, 0, 3, 0, 0},
                         {0, 0, 30, 27, 0, 0, 0, 0, 0, 0, 27, 0, 1, 22, 0}, {0, 0, 62, 59, 9, 0, 3, 0, 3, 0, 54, 0, 1, 42, 2},
                         {0, 0, 1, 0, 0, 2, 0, 0, 0, 3, 44, 0, 4, 39, 4},  {0, 0, 5, 4, 0, 0, 2, 1, 1, 1, 44, 0, 2, 41, 0},
                         {21, 0, 5, 2, 0, 2, 3, 0, 0, 0, 43, 1, 0, 46, 0}, {9, 1, 0, 0, 0, 5, 1, 0, 0, 0, 43, 1, 0, 51, 0},
                         {3, 0, 9, 9, 0, 0, 0, 0, 1, 0, 43, 0, 1, 46, 2},  {0, 2, 38, 42, 10, 0, 0, 4, 0, 0, 44, 0, 3, 32, 3}};
    const auto stem_of = [](Cover cover, int share) {
        for (std::uint32_t y = 7; y < cover.size(); ++y)
            cover[y][10] = share;
        return cover;
    };
    // Asked of the dot itself, by the cover of the dot's own shade.
    const auto dot_stays = [](const Cover& cover) {
        constexpr std::uint32_t w = 24, h = 20, x0 = 4, y0 = 2;
        std::vector<std::uint8_t> rgb(3 * w * h, 255);
        for (std::uint32_t y = 0; y < cover.size(); ++y)
            for (std::uint32_t x = 0; x < cover[y].size(); ++x)
                for (std::uint32_t k = 0; k < 3; ++k)
                    rgb[3 * ((y0 + y) * w + x0 + x) + k] = std::uint8_t(std::lround(255 - cover[y][x] * 0.99));
        const InkCover by_dot({255.0, 255.0, 255.0}, {156.0, 156.0, 156.0});
        return is_dot_over_stem(rgb, w, h, (y0 + 3) * w + x0 + 10, by_dot, true);
    };
    struct Case {
        const char* what;
        int stem;
        bool stays;
    };
    for (const Case& c : {Case{"a light face's stem", 47, true}, Case{"a stem as faint as the next i's", 43, true},
                          Case{"a column fainter than a light face's", 38, false}})
        EXPECT_EQ(dot_stays(stem_of(in_colon, c.stem)), c.stays) << c.what << " beside the colon";
}

TEST(SegmentImage, TheApexOfABlurredFourIsNoDotOverItsStem)
{
    // A blurred 4 in a light face: its apex is darker than the stem that
    // runs on down from it, with no lighter row between them. Taken for an
    // i's dot over its stem, the apex kept a darker shade of its own and the
    // digit's pieces came out darker than the picture shows. An i blurred
    // as much has a lighter gap under its dot, and its dot stays. As blurred
    // (cover of the grey over white per pixel, in hundredths), the apex in
    // the fourth row.
    using Cover = std::vector<std::vector<int>>;
    const Cover four{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1, 3, 1, 1, 0},
                     {0, 0, 0, 0, 1, 4, 22, 8, 1, 0}, {0, 0, 0, 1, 2, 19, 54, 17, 2, 0},
                     {0, 0, 0, 1, 9, 37, 40, 15, 2, 1}, {0, 0, 1, 6, 30, 19, 34, 14, 2, 2},
                     {0, 1, 3, 21, 24, 8, 32, 14, 2, 3}, {0, 2, 12, 31, 7, 5, 32, 14, 2, 1},
                     {1, 7, 37, 16, 6, 9, 36, 18, 5, 1}, {2, 17, 44, 37, 36, 38, 55, 43, 28, 4},
                     {1, 3, 6, 5, 5, 9, 36, 18, 5, 1}, {0, 0, 0, 0, 0, 4, 30, 13, 2, 3},
                     {0, 0, 0, 0, 0, 2, 14, 6, 1, 2}};
    // A light N beside an r, crisp: the top of its stem, two columns wide,
    // meets its diagonal, darker than the stem below; judged by a darker ink
    // of the picture (the N's and the r's strokes a third of the way, about
    // as the stem holds) and looked for in the dot's column alone, the row
    // over the stem's right column passed for a gap.
    const Cover n_letter{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                         {0, 0, 0, 0, 0, 13, 10, 0, 0, 0, 11, 10, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 40, 60, 0, 0, 0, 32, 28, 0, 0, 0, 0},
                         {0, 0, 0, 0, 0, 40, 60, 23, 0, 0, 32, 28, 0, 0, 0, 4}, {0, 0, 0, 0, 0, 40, 24, 59, 1, 0, 32, 28, 0, 7, 58, 52},
                         {0, 0, 0, 0, 0, 40, 21, 31, 32, 0, 32, 28, 0, 48, 18, 0}, {0, 0, 0, 0, 0, 40, 21, 1, 58, 4, 32, 28, 0, 59, 0, 0},
                         {0, 0, 0, 0, 0, 40, 21, 0, 21, 41, 32, 28, 0, 60, 0, 0}, {0, 0, 0, 0, 0, 40, 21, 0, 0, 54, 40, 28, 0, 59, 0, 0},
                         {0, 0, 0, 0, 0, 40, 21, 0, 0, 13, 75, 28, 0, 44, 22, 0}, {0, 0, 0, 0, 0, 34, 18, 0, 0, 0, 45, 24, 0, 4, 53, 56},
                         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    // The dot over a light face's stem, with a lighter row between them.
    Cover i = four;
    for (std::uint32_t y = 4; y < i.size(); ++y)
        for (std::uint32_t x = 0; x < i[y].size(); ++x)
            i[y][x] = x != 6 ? 0 : y == 4 ? 8 : 46;
    const auto dot_stays = [](const Cover& cover, double judged_by) {
        constexpr std::uint32_t w = 24, h = 20, x0 = 4, y0 = 2;
        constexpr double ink = 132.0;
        std::vector<std::uint8_t> rgb(3 * w * h, 255);
        for (std::uint32_t y = 0; y < cover.size(); ++y)
            for (std::uint32_t x = 0; x < cover[y].size(); ++x)
                for (std::uint32_t k = 0; k < 3; ++k)
                    rgb[3 * ((y0 + y) * w + x0 + x) + k] = std::uint8_t(std::lround(255 - cover[y][x] * (255 - ink) / 100));
        const InkCover by_ink({255.0, 255.0, 255.0}, {judged_by, judged_by, judged_by});
        return is_dot_over_stem(rgb, w, h, (y0 + 3) * w + x0 + 6, by_ink, true);
    };
    struct Case {
        const char* what;
        const Cover& cover;
        bool stays;
        double judged_by = 132.0; // the ink the cover is judged by
    };
    for (const Case& c : {Case{"the apex of a 4", four, false}, Case{"the top of an N's stem", n_letter, false, 48.0},
                          Case{"the dot of an i", i, true}})
        EXPECT_EQ(dot_stays(c.cover, c.judged_by), c.stays) << c.what;
}

TEST(SegmentImage, TheStemOfAnIUnderItsDotStays)
{
    // At 12 px the stem of an i can be one column of its ink, under a clean
    // row and the dot, with the letters beside it in a paler shade that the
    // ink's marks do not count as theirs: alone among them, the stem went as
    // a speck ("lilt" read "lt"). Each fixture is the cover of the ink over
    // white per pixel, in tenths. Without its dot the same column alone is
    // a speck still.
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* what;
        std::vector<const char*> cover;
        bool stays;
    };
    const Rgb grey{85, 85, 85};
    const std::vector<const char*> i{"381", ".6.", "...", ".7.", ".9.", ".9.", ".9.", ".9.", ".9.", ".9.", ".2."};
    const std::vector<const char*> column{"...", "...", "...", ".7.", ".9.", ".9.", ".9.", ".9.", ".9.", ".9.", ".2."};
    for (const Case& c : {Case{"an i", i, true}, Case{"a column with no dot over it", column, false}}) {
        Image img(1100, 680, {255, 255, 255});
        // Text far away in the ink and its pale shade, so that both are colours.
        for (std::uint32_t x = 600; x < 840; x += 6) {
            img.rect(x, 400, 1, 9, grey);
            img.rect(x, 440, 2, 9, on_white(grey, 0.3));
        }
        const std::uint32_t x0 = 300, y0 = 200;
        // The letters before and after it, in the pale shade.
        for (const std::uint32_t x : {x0 - 5, x0 + 5}) {
            img.rect(x, y0 + 3, 2, 7, on_white(grey, 0.3));
        }
        paint_cover(img, x0, y0, c.cover, grey);
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto ground = m.region_colour_index[m.labels[0]];
        EXPECT_EQ(m.region_colour_index[m.labels[(y0 + 6) * 1100 + x0 + 1]] != ground, c.stays) << c.what;
    }
}

TEST(SegmentImage, TheFullStopOfALightFontInItsFullInkStays)
{
    // A light font draws its letters in a pale shade of its ink, less than
    // half-way to it; a full stop at 12 px takes a pixel of the full ink at
    // the foot of the letter before it. The letters beside such a stop are
    // its own ink's: counted as another colour, the stop had no letters
    // near it and went as a speck ("fig." read "fig"). A speck of the ink
    // with no letter before it still goes, and so does a stop beside
    // letters of a much paler shade, the text of a pale ink of its own.
    const std::array<std::uint8_t, 3> violet{101, 104, 188};
    struct Case {
        const char* what;
        double shade; // the cover of the letters' pale shade
        bool stem;    // the letter before the stop comes down to its row
        bool stays;
    };
    for (const Case c : {Case{"after a stem of the pale shade", 0.46, true, true},
                         Case{"after a stem of a little paler shade", 0.42, true, true},
                         Case{"after a stem of a much paler shade", 0.3, true, false},
                         Case{"pale letters beside it, no stem", 0.46, false, false}}) {
        Image img(640, 640, {255, 255, 255});
        // The ink and its pale shade are colours of the picture, far off.
        img.rect(300, 300, 24, 24, violet);
        img.rect(400, 400, 24, 24, on_white(violet, c.shade));
        // Letters of the pale shade before the stop, and one after it.
        img.rect(26, 12, 6, 9, on_white(violet, c.shade));
        img.rect(50, 12, 6, 9, on_white(violet, c.shade));
        if (c.stem) {
            img.rect(40, 14, 1, 7, on_white(violet, c.shade));
            img.rect(41, 14, 1, 7, on_white(violet, 0.12));
        }
        img.set(43, 20, on_white(violet, 0.86));
        img.set(43, 21, on_white(violet, 0.3));
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto ground = m.region_colour_index[m.labels[0]];
        EXPECT_EQ(m.region_colour_index[m.labels[20 * 640 + 43]] != ground, c.stays) << c.what;
    }
}

TEST(SegmentImage, AFaintMarkSplitAcrossTwoPixelsStays)
{
    // A full stop or a colon's dot of a light face at 12 px can fall across
    // two pixels side by side, each only a third of the way to the ink: in
    // one pixel it would be a mark, but halved, each half was too faint for
    // one and the ground around took both ("fig." read "fig", "10:45" read
    // "1045"). So can an i's dot, one half above the other, the lower half
    // half-way to the ink ("lilt" read "lllt"). By itself,
    // amid grain, or too faint even as a whole, it is a speck.
    using Rgb = std::array<std::uint8_t, 3>;
    enum class Around { stem, colon, nothing, grain, i_stem };
    struct Case {
        const char* what;
        Rgb ink;
        std::array<double, 2> dot; // the cover of its two pixels, left to right (top to bottom when upright)
        Around around;
        bool stays;
        bool upright = false;
    };
    const Rgb grey{80, 80, 80}, red{179, 55, 58};
    for (const Case& c : {Case{"grey stop at a stem's foot", grey, {0.31, 0.35}, Around::stem, true},
                          Case{"red stop at a stem's foot", red, {0.36, 0.33}, Around::stem, true},
                          Case{"grey colon", grey, {0.34, 0.31}, Around::colon, true},
                          Case{"red colon", red, {0.33, 0.35}, Around::colon, true},
                          Case{"grey pair alone", grey, {0.31, 0.35}, Around::nothing, false},
                          Case{"grey pair amid grain", grey, {0.31, 0.35}, Around::grain, false},
                          Case{"grey pair too faint at a stem's foot", grey, {0.2, 0.22}, Around::stem, false},
                          Case{"grey i's dot over its stem", grey, {0.6, 0.53}, Around::i_stem, true, true},
                          Case{"red i's dot over its stem", red, {0.6, 0.53}, Around::i_stem, true, true},
                          Case{"grey upright pair alone", grey, {0.6, 0.53}, Around::nothing, false, true},
                          Case{"grey upright pair too faint over a stem", grey, {0.12, 0.14}, Around::i_stem, false,
                               true}}) {
        Image img = small_text_ground(c.ink, 28, 52);
        // Text of the light face in a shade of its ink, so that the shade is
        // a colour of the picture, as the dot's pixels are nearest it.
        for (std::uint32_t x = 120; x < 400; x += 12)
            img.rect(x, 100, 2, 12, on_white(c.ink, 0.6));
        const std::uint32_t x0 = 43, y0 = 20;
        if (c.around == Around::stem || c.around == Around::grain)
            img.rect(x0 - 3, y0 - 7, 1, 8, on_white(c.ink, 0.6));
        if (c.around == Around::grain)
            for (std::uint32_t y = y0 - 4; y <= y0 + 4; ++y)
                for (std::uint32_t x = x0 - 2; x <= x0 + 5; ++x)
                    if ((x + 2 * y) % 3 == 0 && (y + 1 < y0 || y > y0 + 1 || x + 1 < x0 || x > x0 + 2))
                        img.set(x, y, on_white(c.ink, 0.18));
        if (c.around == Around::i_stem)
            img.rect(x0, y0 + 3, 1, 7, c.ink);
        std::vector<std::uint32_t> rows{y0};
        if (c.around == Around::colon)
            rows.push_back(y0 - 5);
        const auto dot_pixel = [&](std::uint32_t y, std::uint32_t k) {
            return c.upright ? (y + k) * 640 + x0 : y * 640 + x0 + k;
        };
        for (const std::uint32_t y : rows)
            for (std::uint32_t k = 0; k < 2; ++k)
                img.set(dot_pixel(y, k) % 640, dot_pixel(y, k) / 640, on_white(c.ink, c.dot[k]));
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto ground = m.region_colour_index[m.labels[0]];
        for (const std::uint32_t y : rows) {
            bool kept = false;
            for (std::uint32_t k = 0; k < 2; ++k)
                kept = kept || m.region_colour_index[m.labels[dot_pixel(y, k)]] != ground;
            EXPECT_EQ(kept, c.stays) << c.what << ", row " << y;
        }
    }
}

TEST(SegmentImage, TheFaintEndOfALightLettersStrokeStaysWithTheLetter)
{
    // The top arc of a light face's s at 12 px: the stem's top pixel is
    // dark, the pixel where the arc turns toward its end is covered 0.4 of
    // the way, and the end beyond is a few pixels a third of the way. The
    // turning pixel lies nearer the ground and took it, and the majority
    // filter then wore the cut-off end away pixel by pixel. The pixel
    // between two strokes side by side, as light along the gap as across
    // it, links nothing and stays in the ground.
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* what;
        Rgb ink;
        bool gap; // two strokes a column apart instead of the arc
    };
    const Rgb teal{53, 139, 147}, grey{91, 91, 91}, red{183, 28, 28};
    for (const Case c : {Case{"teal arc", teal, false}, Case{"grey arc", grey, false}, Case{"red arc", red, false},
                         Case{"grey strokes a faint column apart", grey, true}}) {
        // Letters' stems 1 px wide elsewhere, so that the ink is a colour of
        // thin artwork, as small text's is.
        Image img(640, 640, {255, 255, 255});
        for (std::uint32_t x = 100; x < 160; x += 5)
            img.rect(x, 12, 1, 20, c.ink);
        const std::uint32_t top = 14;
        if (!c.gap) {
            // The stem, dark from its top down.
            for (std::uint32_t y = top; y < top + 14; ++y)
                img.set(42, y, on_white(c.ink, 0.8));
            img.set(43, top - 1, on_white(c.ink, 0.4)); // where the arc turns
            img.set(42, top - 1, on_white(c.ink, 0.15));
            img.set(44, top - 1, on_white(c.ink, 0.32));
            img.set(44, top, on_white(c.ink, 0.33));
            img.set(45, top, on_white(c.ink, 0.48));
            img.set(45, top - 1, on_white(c.ink, 0.13));
            img.set(45, top + 1, on_white(c.ink, 0.16));
        } else {
            for (std::uint32_t y = top; y < top + 14; ++y) {
                img.set(41, y, on_white(c.ink, 0.8));
                img.set(42, y, on_white(c.ink, 0.4));
                img.set(43, y, on_white(c.ink, 0.8));
            }
        }
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto at = [&](std::uint32_t x, std::uint32_t y) { return m.labels[y * 640 + x]; };
        const auto ground = m.region_colour_index[at(0, 0)];
        if (!c.gap) {
            // The stem, the turn and the end are inked.
            for (const auto& [x, y] : {std::pair{42u, top + 4}, std::pair{43u, top - 1}, std::pair{45u, top}})
                EXPECT_NE(m.region_colour_index[at(x, y)], ground) << c.what << " at " << x << "," << y;
        } else {
            std::uint32_t inked = 0;
            for (std::uint32_t y = top + 1; y + 1 < top + 14; ++y)
                inked += m.region_colour_index[at(42, y)] != ground;
            EXPECT_EQ(inked, 0u) << c.what;
            EXPECT_NE(at(41, top + 4), at(43, top + 4)) << c.what;
        }
    }
}

TEST(SegmentImage, AStrokeInTwoShadesOfItsInkStaysWhole)
{
    // A stroke 1 px wide of small text changes shade with its cover of the
    // pixels: pieces of a darker and a lighter shade of the ink, each below
    // the smallest region kept. Each piece touches the ground on both sides
    // and the other shade at its ends only, so the ground's majority took
    // every piece and the stroke was gone.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb white{255, 255, 255}, dark{24, 24, 24}, light{72, 72, 72};
    Image img(120, 40, white);
    // Letters of each shade, so that both are colours of the picture.
    img.rect(10, 8, 8, 24, dark);
    img.rect(96, 8, 8, 24, light);
    for (std::uint32_t y = 8; y < 32; ++y)
        img.set(56, y, (y - 8) / 3 % 2 ? light : dark);
    const RegionMap m = segment(img.raster());
    expect_consistent(m);
    const auto ground = m.region_colour_index[m.labels[0]];
    std::uint32_t inked = 0;
    for (std::uint32_t y = 8; y < 32; ++y)
        inked += m.region_colour_index[m.labels[y * 120 + 56]] != ground;
    EXPECT_EQ(inked, 24u);
}

TEST(SegmentImage, AThinSlantedLineOfAFlatInkStaysInOnePiece)
{
    // A hairline ring beside a disc of its ink: where it runs at a slant it
    // covers a pixel most of the way, then the pixel beside it a third of the
    // way and the one below it hardly at all, step after step. Its darker
    // pixels touch at corners only, so each was a region of one pixel, merged
    // away or traced as a dot of its own: the ring came out in dashes.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb white{255, 255, 255}, ink{26, 79, 160};
    const auto blend = [&](double cover) {
        Rgb c;
        for (std::size_t k = 0; k < 3; ++k)
            c[k] = std::uint8_t(std::lround(255.0 + cover * (double(ink[k]) - 255.0)));
        return c;
    };
    Image img(80, 60, white);
    img.disc(14, 30, 10, ink);
    for (std::uint32_t i = 0; i < 30; ++i) {
        img.set(40 + i, 15 + i, blend(0.8));
        img.set(41 + i, 15 + i, blend(0.35));
        img.set(40 + i, 16 + i, blend(0.05));
    }
    const RegionMap m = segment(img.raster());
    expect_consistent(m);
    const auto line = m.labels[15 * 80 + 40];
    const auto ground = m.region_colour_index[m.labels[0]];
    ASSERT_NE(m.region_colour_index[line], ground);
    for (std::uint32_t i = 0; i < 30; ++i) {
        EXPECT_EQ(m.labels[(15 + i) * 80 + 40 + i], line) << "step " << i;
        EXPECT_EQ(m.region_colour_index[m.labels[(16 + i) * 80 + 40 + i]], ground) << "step " << i;
    }
}

// A pale page with rounded corners on white, ringed by a soft shadow whose
// darkest ring is a faint line 1 px wide (the profile of a desktop icon's
// page): each pixel takes the profile at its distance from the page's edge,
// so the straight sides are crisp and the corners anti-aliased. A mark on the
// page in the line's grey puts that grey in the palette.
Image shadowed_page(std::array<std::uint8_t, 3> page, std::uint32_t radius)
{
    using Rgb = std::array<std::uint8_t, 3>;
    constexpr std::uint32_t kSize = 120, kInset = 16;
    // Grey levels 0 to 6 px out from the edge; a pixel inward takes the page.
    constexpr std::array<double, 7> kRing{239, 217, 234, 245, 251, 254, 255};
    Image img(kSize, kSize, Rgb{255, 255, 255});
    const double lo = kInset + radius, hi = kSize - 1 - kInset - radius;
    for (std::uint32_t y = 0; y < kSize; ++y)
        for (std::uint32_t x = 0; x < kSize; ++x) {
            const double dx = std::max({lo - x, x - hi, 0.0}), dy = std::max({lo - y, y - hi, 0.0});
            const double out = std::hypot(dx, dy) - radius;
            if (out >= 6.0)
                continue;
            Rgb c = page;
            const double at = std::max(out, -1.0);
            const auto i = std::size_t(std::floor(at) + 1.0); // 0: between the page and the ring
            const double f = at - std::floor(at);
            for (std::size_t k = 0; k < 3; ++k) {
                const double from = i == 0 ? page[k] : kRing[i - 1];
                c[k] = std::uint8_t(std::lround(from + (kRing[std::min(i, kRing.size() - 1)] - from) * f));
            }
            img.set(x, y, c);
        }
    img.rect(40, 50, 40, 20, Rgb{222, 221, 218});
    return img;
}

// The pixels of a shadowed page's line (darker than 226 in the picture,
// outside the mark), and how many of them took a colour clearly darker than
// the page's.
struct ShadowLineCount {
    std::uint32_t line = 0, kept = 0;
};

ShadowLineCount count_shadow_line(const Image& img, const RegionMap& m)
{
    const auto rgb_at = [&](std::size_t p) { return m.palette[m.region_colour_index[m.labels[p]]].rgb; };
    const auto page_colour = rgb_at(60 * 120 + 30);
    ShadowLineCount n;
    for (std::size_t p = 0; p < std::size_t(120) * 120; ++p) {
        if (img.raster().data[3 * p] > 226)
            continue;
        const std::uint32_t x = std::uint32_t(p % 120), y = std::uint32_t(p / 120);
        if (x >= 36 && x < 84 && y >= 46 && y < 74)
            continue; // the mark
        ++n.line;
        n.kept += rgb_at(p)[0] + 8 < page_colour[0];
    }
    return n;
}

TEST(SegmentImage, APalePageKeepsItsFaintShadowLine)
{
    // The darkest ring of the shadow is 10 L*a*b* darker than the page, and
    // the page is only 3 L*a*b* from white: beside colours that close, the
    // line is no rim between them and keeps the palette's grey, on the
    // straight sides and round the corners. It went to the page, most of it
    // on the sides where its flat pixels lie farther out than the page's.
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* what;
        Rgb page;
        std::uint32_t radius;
    };
    for (const Case c : {Case{"a grey page, round corners", {246, 245, 244}, 8},
                         Case{"a warm page, round corners", {247, 244, 238}, 8},
                         Case{"a grey page, square corners", {246, 245, 244}, 0}}) {
        const Image img = shadowed_page(c.page, c.radius);
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto [line, kept] = count_shadow_line(img, m);
        ASSERT_GT(line, 300u) << c.what;
        EXPECT_GE(kept, line * 9 / 10) << c.what << ": " << kept << " of " << line;
    }
}

TEST(SegmentImage, APageAsPaleAsItsGroundKeepsItsRimRoundTheCorners)
{
    // The page and the white are one palette colour, so the only thing that
    // tells the page from its ground is the faint line round it. Round the
    // corners the line is partly covered, its pixels within the usual limit
    // of the white beside them: they took the white and the line broke into
    // pieces. Every pixel of it keeps a colour darker than the page, on every
    // curve.
    for (const std::uint32_t radius : {8u, 20u, 32u}) {
        const Image img = shadowed_page({252, 252, 252}, radius);
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto rgb_at = [&](std::size_t p) { return m.palette[m.region_colour_index[m.labels[p]]].rgb; };
        ASSERT_EQ(rgb_at(60 * 120 + 30), rgb_at(0)) << radius << ": the page and its ground are one colour";
        const auto [line, kept] = count_shadow_line(img, m);
        ASSERT_GT(line, 250u) << radius;
        EXPECT_EQ(kept, line) << radius << ": " << kept << " of " << line;
    }
}

TEST(SegmentImage, PaleSeparatorsStayButPaleRimsGo)
{
    // A #ddd separator 1 px wide that falls between two pixel rows is two
    // rows of #eee: within the merge radius of white and flat nowhere, so it
    // vanished into the page. The same pale rows along a dark bar are its
    // rim, with the ink on one side: they go to the page.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb white{255, 255, 255}, ink{45, 45, 48}, pale{238, 238, 238};
    struct Case {
        const char* what;
        bool bar;
        bool stays;
    };
    for (const Case c : {Case{"a separator between two rows", false, true},
                         Case{"the rim along a dark bar", true, false}}) {
        Image img(160, 60, white);
        for (std::uint32_t x : {10u, 40u, 70u, 100u})
            img.rect(x, 8, 12, 14, ink); // letters, far from the rows
        img.rect(0, 30, 160, 2, pale);
        if (c.bar)
            img.rect(0, 32, 160, 3, ink);
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto ground = m.region_colour_index[m.labels[0]];
        std::uint32_t kept = 0;
        for (std::uint32_t y = 30; y < 32; ++y)
            for (std::uint32_t x = 0; x < 160; ++x)
                kept += m.region_colour_index[m.labels[y * 160 + x]] != ground;
        EXPECT_EQ(kept, c.stays ? 320u : 0u) << c.what;
    }
}

TEST(SegmentImage, ALineBetweenTwoPixelRowsKeepsItsInk)
{
    // A black line 1 px wide that falls between two pixel columns (or rows)
    // is two pixels of mid grey, too few for a colour of their own, and nearer
    // white than black: it must still come out black, whether the ink is
    // elsewhere a line or a flat fill. A black line of the same width with
    // grey rims keeps its width: its rims stay white.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb white{255, 255, 255}, black{0, 0, 0}, grey{140, 140, 140};
    struct Case {
        const char* what;
        bool across; // a row instead of a column
        bool rims;
        bool flat_ink = false;
    };
    for (const Case c : {Case{"between two columns", false, false}, Case{"between two rows", true, false},
                         Case{"a black line with rims", false, true},
                         Case{"between two columns, the ink flat elsewhere", false, false, true}}) {
        Image img(40, 40, white);
        if (c.flat_ink)
            img.rect(26, 4, 10, 32, black);
        else
            img.rect(30, 4, 1, 32, black); // the ink's colour, crisp, elsewhere
        // Beside a flat fill of its ink the line is one of that colour's
        // regions: a long one, as the smallest region kept grows with the
        // fill's soft edges.
        const std::uint32_t length = c.flat_ink ? 28 : 7;
        const auto line = [&](std::uint32_t offset, std::uint32_t thickness, Rgb colour) {
            if (c.across)
                img.rect(6, 14 + offset, length, thickness, colour);
            else
                img.rect(14 + offset, 6, thickness, length, colour);
        };
        if (c.rims) {
            img.rect(14, 5, 3, 9, grey); // the rim goes round the ends too
            line(1, 1, black);
        } else {
            line(0, 2, grey);
        }
        const RegionMap m = segment(img.raster(), std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        std::uint64_t inked = 0;
        for (std::uint32_t along = 6; along < 13; ++along)
            for (std::uint32_t offset = 0; offset < 3; ++offset) {
                const std::uint32_t x = c.across ? along : 14 + offset, y = c.across ? 14 + offset : along;
                const auto& rgb = m.palette[m.region_colour_index[m.labels[std::size_t(y) * 40 + x]]].rgb;
                inked += rgb[0] < 60;
            }
        EXPECT_GE(inked, c.rims ? 7u : 12u) << c.what;
        EXPECT_LE(inked, c.rims ? 7u : 14u) << c.what;
    }
}

TEST(SegmentImage, AGridOfGreyHairlinesStaysGreyAndThin)
{
    // Construction lines: rules 1 px wide of one grey on white, with darker
    // artwork drawn over them, so that rules cross the artwork, end at it and
    // run in short pieces between its parts. Every pixel of a rule keeps the
    // rule's grey (none turns black or white, none at a crossing grows into
    // a blob) and the white beside the rules stays white.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb white{255, 255, 255}, black{0, 0, 0};
    struct Case {
        const char* what;
        Rgb rule;
        Rgb ink;
        bool filled; // the artwork is filled shapes, not outlines
    };
    for (const Case& c : {Case{"mid grey under black outlines", {150, 150, 150}, black, false},
                          Case{"dark grey under black outlines", {100, 100, 100}, black, false},
                          Case{"light grey under navy shapes", {185, 185, 185}, {29, 53, 87}, true}}) {
        Image img(300, 240, white);
        for (std::uint32_t k = 10; k < 300; k += 20)
            img.rect(k, 0, 1, 240, c.rule);
        for (std::uint32_t k = 10; k < 240; k += 20)
            img.rect(0, k, 300, 1, c.rule);
        if (c.filled) {
            img.rect(35, 35, 90, 50, c.ink);
            img.disc(200, 160, 40, c.ink);
        } else {
            img.rect(35, 35, 120, 3, c.ink);
            img.rect(35, 115, 120, 3, c.ink);
            img.rect(35, 35, 3, 83, c.ink);
            img.rect(152, 35, 3, 83, c.ink);
        }
        // A label's strokes between two rules, cutting the rules across it
        // into short pieces.
        for (std::uint32_t k = 0; k < 8; ++k)
            img.rect(44 + 12 * k, 184, 3, 12, black);
        const RgbRaster& source = img.raster();
        const RegionMap m = segment(source, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        std::uint64_t rules = 0, kept = 0, beside = 0, white_beside = 0;
        for (std::size_t p = 0; p < source.pixel_count(); ++p) {
            const Rgb drawn{source.data[3 * p], source.data[3 * p + 1], source.data[3 * p + 2]};
            const auto& got = m.palette[m.region_colour_index[m.labels[p]]].rgb;
            const int off = std::abs(int(got[0]) - drawn[0]) + std::abs(int(got[1]) - drawn[1]) +
                            std::abs(int(got[2]) - drawn[2]);
            if (drawn == c.rule) {
                ++rules;
                kept += off <= 24;
            } else if (drawn == white && p % 300 % 20 != 9 && p % 300 % 20 != 11 && p / 300 % 20 != 9 &&
                       p / 300 % 20 != 11) {
                continue;
            } else if (drawn == white) {
                ++beside;
                white_beside += off <= 24;
            }
        }
        EXPECT_GE(double(kept), 0.97 * double(rules)) << c.what << ": " << kept << " of " << rules;
        EXPECT_GE(double(white_beside), 0.97 * double(beside)) << c.what << ": " << white_beside << " of " << beside;
    }
}

TEST(SegmentImage, RulesAlongThePicturesEdgeKeepTheirGrey)
{
    // A grid whose rules start at the picture's edge: the first column and
    // row are rules with the ground on one side only. They keep the grey of
    // the rules inside, however the other colours fall (a second grid of a
    // colour, a dark frame whose ink is the nearest colour to the grey).
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb white{255, 255, 255}, grey{68, 68, 68}, blue{127, 167, 217}, ink{34, 34, 34};
    struct Case {
        const char* what;
        bool coloured_rules;
    };
    for (const Case& c : {Case{"grey rules beside a dark frame", false},
                          Case{"grey rules crossing blue ones, beside a dark frame", true}}) {
        Image img(200, 200, white);
        if (c.coloured_rules)
            for (const std::uint32_t k : {30u, 90u}) {
                img.rect(k, 0, 1, 200, blue);
                img.rect(0, k, 200, 1, blue);
            }
        for (const std::uint32_t k : {0u, 120u}) {
            img.rect(k, 0, 1, 200, grey);
            img.rect(0, k, 200, 1, grey);
        }
        img.rect(38, 38, 124, 4, ink);
        img.rect(38, 158, 124, 4, ink);
        img.rect(38, 38, 4, 124, ink);
        img.rect(158, 38, 4, 124, ink);
        const RegionMap m = segment(img.raster(), std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        const RgbRaster& source = img.raster();
        for (const std::uint32_t rule : {0u, 120u}) {
            std::uint32_t rules = 0, kept = 0;
            for (std::uint32_t k = 0; k < 200; ++k)
                for (const std::size_t p : {std::size_t(k) * 200 + rule, std::size_t(rule) * 200 + k}) {
                    if (Rgb{source.data[3 * p], source.data[3 * p + 1], source.data[3 * p + 2]} != grey)
                        continue;
                    const auto& got = m.palette[m.region_colour_index[m.labels[p]]].rgb;
                    ++rules;
                    kept += std::abs(int(got[0]) - grey[0]) + std::abs(int(got[1]) - grey[1]) +
                                std::abs(int(got[2]) - grey[2]) <=
                            24;
                }
            EXPECT_GE(double(kept), 0.97 * double(rules)) << c.what << ", the rules at " << rule << ": " << kept
                                                          << " of " << rules;
        }
    }
}

TEST(SegmentImage, AFrameAlongThePicturesEdgeKeepsItsGrey)
{
    // A screenshot's 1 px frame at the picture's edge, in a grey that lies on
    // the blend of its light ground and a dark fill elsewhere, with no rule
    // of that grey inside: the frame keeps its grey rather than going into
    // the ground (or, over a dark title bar, into the bar).
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb ground{243, 243, 243}, grey{153, 153, 153}, dark{43, 43, 43};
    constexpr std::uint32_t kW = 240, kH = 180;
    struct Case {
        const char* what;
        bool title_bar; // a dark bar across the top, under the frame's top row
        bool all_round; // else a rule along the bottom edge only
    };
    for (const Case& c : {Case{"a frame round a form with a dark title bar", true, true},
                          Case{"a frame round a form with a dark button", false, true},
                          Case{"a rule along the bottom edge, a dark button above", false, false}}) {
        Image img(kW, kH, ground);
        if (c.title_bar)
            img.rect(0, 0, kW, 28, dark);
        else
            img.rect(60, 70, 100, 24, dark);
        img.rect(0, kH - 1, kW, 1, grey);
        if (c.all_round) {
            img.rect(0, 0, kW, 1, grey);
            img.rect(0, 0, 1, kH, grey);
            img.rect(kW - 1, 0, 1, kH, grey);
        }
        const RegionMap m = segment(img.raster(), std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        const RgbRaster& source = img.raster();
        std::uint32_t frame = 0, kept = 0;
        for (std::size_t p = 0; p < std::size_t(kW) * kH; ++p) {
            if (Rgb{source.data[3 * p], source.data[3 * p + 1], source.data[3 * p + 2]} != grey)
                continue;
            const auto& got = m.palette[m.region_colour_index[m.labels[p]]].rgb;
            ++frame;
            kept += std::abs(int(got[0]) - grey[0]) + std::abs(int(got[1]) - grey[1]) +
                        std::abs(int(got[2]) - grey[2]) <=
                    24;
        }
        EXPECT_GE(double(kept), 0.97 * double(frame)) << c.what << ": " << kept << " of " << frame;
    }
}

TEST(SegmentImage, AGroundKeepsItsShadeOnceAPaleFillLeavesIt)
{
    // A pale fill a few L*a*b* from the ground is clustered with it, then
    // taken out as a colour of its own: the ground is drawn in its own shade,
    // not in the mean of both.
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* what;
        Rgb ground, fill;
        std::uint32_t x, y, w, h;
    };
    for (const Case& c : {Case{"a light title bar over a form", {243, 243, 243}, {232, 232, 232}, 0, 0, 240, 28},
                          Case{"a pale panel on white", {255, 255, 255}, {236, 236, 236}, 40, 50, 120, 70}}) {
        Image img(240, 180, c.ground);
        img.rect(c.x, c.y, c.w, c.h, c.fill);
        const RegionMap m = segment(img.raster(), std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        for (const auto& [what, p, want] : {std::tuple{"ground", std::size_t(179) * 240 + 200, c.ground},
                                            std::tuple{"fill", (std::size_t(c.y) + 10) * 240 + c.x + 10, c.fill}}) {
            const auto& got = m.palette[m.region_colour_index[m.labels[p]]].rgb;
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_LE(std::abs(int(got[k]) - int(want[k])), 1) << c.what << ", the " << what << "'s channel " << k;
        }
    }
}

// A straight stroke of a rendered hairline picture.
struct GreyLineCase {
    std::array<double, 4> from_to;
    double width;
    testing_images::Rgb ink;
};

void draw_line(Image& img, const GreyLineCase& l, std::vector<double>* cover)
{
    img.stroke(l.from_to[0], l.from_to[1], l.from_to[2], l.from_to[3], l.width, l.ink, cover);
}

// Of the pixels `counted` picks, how many there are and how many are drawn
// within 24 levels of their own shade (grey pictures: red stands for all).
std::pair<std::uint64_t, std::uint64_t> drawn_in_own_shade(const RegionMap& m, const RgbRaster& source,
                                                           const std::function<bool(std::size_t)>& counted)
{
    std::uint64_t cores = 0, kept = 0;
    for (std::size_t p = 0; p < std::size_t(source.width) * source.height; ++p) {
        if (!counted(p))
            continue;
        const auto& got = m.palette[m.region_colour_index[m.labels[p]]].rgb;
        ++cores;
        kept += std::abs(int(got[0]) - int(source.data[3 * p])) <= 24;
    }
    return {cores, kept};
}

// A grid of 1 px rules across a square picture, every `pitch` px from `first`.
void draw_rules(Image& img, std::uint32_t size, const testing_images::Rgb& rule, std::uint32_t first,
                std::uint32_t pitch)
{
    for (std::uint32_t k = first; k < size; k += pitch) {
        img.rect(k, 0, 1, size, rule);
        img.rect(0, k, size, 1, rule);
    }
}

// How many of a line's best covered pixels (cover 0.75 and more, but those
// `skip` leaves out) there are, and how many of them the segmentation drew
// within 48 of the source in every channel.
struct CoresKept {
    std::uint64_t cores = 0, kept = 0;
};

template <typename Skip>
CoresKept line_cores_kept(const RgbRaster& source, const RegionMap& m, const std::vector<double>& cover,
                          const Skip& skip)
{
    CoresKept n;
    for (std::size_t p = 0; p < cover.size(); ++p) {
        if (cover[p] < 0.75 || skip(std::uint32_t(p % source.width), std::uint32_t(p / source.width), p))
            continue;
        const auto& got = m.palette[m.region_colour_index[m.labels[p]]].rgb;
        const std::uint8_t* was = source.data.data() + 3 * p;
        ++n.cores;
        n.kept += std::abs(int(got[0]) - was[0]) <= 48 && std::abs(int(got[1]) - was[1]) <= 48 &&
                  std::abs(int(got[2]) - was[2]) <= 48;
    }
    return n;
}

// `line` drawn on white with `others`, segmented: how many of its best
// covered pixels away from the others are kept (as `line_cores_kept`).
CoresKept line_on_white_kept(const GreyLineCase& line, const std::vector<GreyLineCase>& others)
{
    constexpr std::uint32_t kSize = 300;
    Image img(kSize, kSize, testing_images::Rgb{255, 255, 255});
    std::vector<double> cover(std::size_t(kSize) * kSize, 0.0), elsewhere = cover;
    draw_line(img, line, &cover);
    for (const GreyLineCase& l : others)
        draw_line(img, l, &elsewhere);
    const RgbRaster& source = img.raster();
    const RegionMap m = segment(source, std::nullopt, std::nullopt, 2);
    expect_consistent(m);
    return line_cores_kept(source, m, cover, [&](std::uint32_t, std::uint32_t, std::size_t p) { return elsewhere[p] > 0.0; });
}

TEST(SegmentImage, AGreyLineOverAGridKeepsItsGreyAndStrokeRimsTakeNoneOfTheirOwn)
{
    // Lines drawn anti-aliased over a grid of grey rules on white, beside
    // dark ink. A 1 px grey line's colour lies between that ink and the
    // grid's grey, as the rims of a dark stroke 2 px wide do: the line must
    // keep a grey near its own where it covers a pixel most, and the
    // strokes' rims must take no shade of their own, only the ink's, the
    // ground's or a rule's colour, even where the grey line has its colour.
    using Rgb = testing_images::Rgb;
    const Rgb white{255, 255, 255}, dark{17, 17, 17}, grey{90, 90, 90};
    using Line = GreyLineCase;
    struct Case {
        const char* what;
        std::vector<Rgb> rules; // a grid of each, every 40 px from its own offset
        std::vector<std::vector<Line>> lines;
    };
    constexpr std::uint32_t kSize = 300;
    const std::vector<Line> frame{{{200.0, 40.0, 270.0, 40.0}, 3.0, dark}, {{200.0, 90.0, 270.0, 90.0}, 3.0, dark},
                                  {{200.0, 40.0, 200.0, 90.0}, 3.0, dark}, {{270.0, 40.0, 270.0, 90.0}, 3.0, dark}};
    const std::vector<Line> frame_left{{{30.0, 40.0, 100.0, 40.0}, 3.0, dark}, {{30.0, 90.0, 100.0, 90.0}, 3.0, dark},
                                       {{30.0, 40.0, 30.0, 90.0}, 3.0, dark}, {{100.0, 40.0, 100.0, 90.0}, 3.0, dark}};
    const std::vector<Line> strokes{{{20.0, 280.0, 280.0, 40.0}, 2.0, dark},
                                    {{30.0, 30.0, 270.0, 200.0}, 2.0, dark},
                                    {{150.0, 10.0, 175.0, 290.0}, 2.0, dark},
                                    {{40.0, 150.0, 260.0, 165.0}, 2.0, dark}};
    const std::vector<Line> grey_line{{{60.0, 0.0, 233.0, 300.0}, 1.0, grey}};
    const std::vector<Line> steeper_other_way{{{250.0, 0.0, 140.0, 300.0}, 1.0, grey}};
    const std::vector<Line> strokes_apart{{{10.0, 290.0, 150.0, 170.0}, 2.0, dark},
                                          {{120.0, 280.0, 290.0, 200.0}, 2.0, dark}};
    const Rgb light_rule{181, 181, 181}, pale_rule{192, 192, 192}, mid_rule{111, 111, 111};
    for (const Case& c : {Case{"a dark grey line over light grey rules, beside a dark frame", {light_rule}, {frame, grey_line}},
                          Case{"the same, steeper, the other way", {light_rule}, {frame_left, steeper_other_way}},
                          Case{"a dark grey line over light grey rules alone", {light_rule}, {grey_line}},
                          Case{"a dark grey line over light grey rules, beside dark strokes", {light_rule},
                               {frame, grey_line, strokes_apart}},
                          Case{"dark strokes slanting over pale and mid grey rules", {pale_rule, mid_rule}, {strokes}},
                          Case{"dark strokes slanting over pale rules, beside a dark frame", {pale_rule},
                               {strokes, frame}}}) {
        Image img(kSize, kSize, white);
        for (std::size_t g = 0; g < c.rules.size(); ++g)
            draw_rules(img, kSize, c.rules[g], 20 + 13 * std::uint32_t(g), 40);
        // The cover of the grey line and of the 2 px strokes.
        std::vector<double> line_cover(std::size_t(kSize) * kSize, 0.0), stroke_cover = line_cover;
        for (const auto& group : c.lines)
            for (const Line& l : group)
                draw_line(img, l, l.ink == grey ? &line_cover : l.width == 2.0 ? &stroke_cover : nullptr);
        const RgbRaster& source = img.raster();
        const RegionMap m = segment(source, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        const auto near = [](const Rgb& a, const Rgb& b, int by) {
            return std::abs(int(a[0]) - b[0]) <= by && std::abs(int(a[1]) - b[1]) <= by &&
                   std::abs(int(a[2]) - b[2]) <= by;
        };
        std::uint64_t cores = 0, grey_cores = 0, rims = 0, clean_rims = 0;
        for (std::size_t p = 0; p < line_cover.size(); ++p) {
            const std::uint32_t x = std::uint32_t(p % kSize), y = std::uint32_t(p / kSize);
            const auto& got = m.palette[m.region_colour_index[m.labels[p]]].rgb;
            const Rgb drawn{got[0], got[1], got[2]};
            // The pixels the grey line covers most, away from the rules it
            // crosses and from the strokes.
            if (line_cover[p] >= 0.75 && stroke_cover[p] == 0.0 && (x + 22) % 40 > 4 && (y + 22) % 40 > 4) {
                ++cores;
                grey_cores += near(drawn, grey, 40);
            }
            // The strokes' rims, away from the grey line.
            if (stroke_cover[p] >= 0.2 && stroke_cover[p] <= 0.9 && line_cover[p] == 0.0) {
                ++rims;
                clean_rims += near(drawn, dark, 30) || near(drawn, white, 30) ||
                              std::ranges::any_of(c.rules, [&](const Rgb& r) { return near(drawn, r, 30); });
            }
        }
        ASSERT_GT(cores + rims, 100u) << c.what;
        EXPECT_GE(double(grey_cores), 0.8 * double(cores)) << c.what << ": " << grey_cores << " of " << cores;
        EXPECT_GE(double(clean_rims), 0.98 * double(rims)) << c.what << ": " << clean_rims << " of " << rims;
    }
}

TEST(SegmentImage, TwoGreyLinesACloseShadeApartOverAGridEachKeepTheirOwnGrey)
{
    // Two 1 px grey lines whose greys lie about a line colour's distance
    // apart, drawn anti-aliased over a grid of pale rules beside dark ink.
    // The shades of both run from their inks toward the ground and overlap,
    // so one colour between them may stand for both, and the paler line is
    // drawn too dark, or in the ink, where it covers its pixels most. Each
    // line's best covered pixels, away from the rules and the ink, must be
    // drawn near the source there.
    using Rgb = testing_images::Rgb;
    const Rgb white{255, 255, 255}, dark{20, 20, 20};
    using Line = GreyLineCase;
    struct Case {
        const char* what;
        Rgb rule;
        std::uint32_t pitch;
        std::vector<Line> greys, ink;
    };
    const std::vector<Line> strokes{{{180.0, 290.0, 290.0, 230.0}, 2.5, dark}, {{200.0, 20.0, 290.0, 60.0}, 2.5, dark}};
    for (const Case& c :
         {Case{"#404040 and #707070 over #c4c4c4 rules, beside dark strokes", {196, 196, 196}, 32,
               {{{250.0, 0.0, 120.0, 300.0}, 1.0, {112, 112, 112}}, {{300.0, 90.0, 0.0, 190.0}, 1.0, {64, 64, 64}}},
               strokes},
          Case{"#484848 and #787878 over #cccccc rules, beside dark strokes", {204, 204, 204}, 28,
               {{{240.0, 0.0, 130.0, 300.0}, 1.0, {120, 120, 120}}, {{300.0, 80.0, 0.0, 200.0}, 1.0, {72, 72, 72}}},
               strokes},
          Case{"#505050 and #828282 over #c8c8c8 rules, beside dark strokes", {200, 200, 200}, 30,
               {{{230.0, 0.0, 110.0, 300.0}, 1.0, {130, 130, 130}}, {{300.0, 70.0, 0.0, 230.0}, 1.0, {80, 80, 80}}},
               strokes}}) {
        constexpr std::uint32_t kSize = 300;
        Image img(kSize, kSize, white);
        draw_rules(img, kSize, c.rule, 10, c.pitch);
        std::vector<std::vector<double>> cover(c.greys.size(), std::vector<double>(std::size_t(kSize) * kSize, 0.0));
        std::vector<double> ink_cover(std::size_t(kSize) * kSize, 0.0);
        for (std::size_t i = 0; i < c.greys.size(); ++i)
            draw_line(img, c.greys[i], &cover[i]);
        for (const Line& l : c.ink)
            draw_line(img, l, &ink_cover);
        const RgbRaster& source = img.raster();
        const RegionMap m = segment(source, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        for (std::size_t i = 0; i < c.greys.size(); ++i) {
            const auto [cores, kept] = line_cores_kept(source, m, cover[i], [&](std::uint32_t x, std::uint32_t y, std::size_t p) {
                const bool on_rule = (x + c.pitch - 10 + 2) % c.pitch <= 4 || (y + c.pitch - 10 + 2) % c.pitch <= 4;
                return on_rule || ink_cover[p] > 0.0 || cover[1 - i][p] > 0.0;
            });
            ASSERT_GT(cores, 50u) << c.what;
            EXPECT_GE(double(kept), 0.85 * double(cores))
                << c.what << ", the line of grey " << int(c.greys[i].ink[0]) << ": " << kept << " of " << cores;
        }
    }
}

TEST(SegmentImage, AGreyLinePassingADarkStrokeKeepsItsOwnColour)
{
    // A 1 px grey line that meets a dark stroke at one place only, near its
    // end, is a line of its own: none of it is a shade of the stroke's ink,
    // though its colour lies on the blend of that ink and the ground. The
    // speck where it crosses another grey line is no stroke to join either.
    using Rgb = testing_images::Rgb;
    const Rgb white{255, 255, 255}, dark{20, 20, 20};
    using Line = GreyLineCase;
    struct Case {
        const char* what;
        std::optional<Rgb> rule;
        Line grey;
        std::vector<Line> others;
    };
    const Line stroke{{180.0, 290.0, 290.0, 230.0}, 2.5, dark}, far_stroke{{200.0, 20.0, 290.0, 60.0}, 2.5, dark};
    const Line grey_line{{0.0, 100.0, 300.0, 250.0}, 1.0, {60, 60, 60}};
    const Line other_grey{{60.0, 0.0, 170.0, 300.0}, 1.0, {108, 108, 108}};
    // A pale line crossing a stroke a little way from its end goes on beyond it.
    const Line pale_grey{{230.0, 0.0, 50.0, 300.0}, 1.0, {142, 142, 142}};
    const Line crossed_stroke{{0.0, 262.0, 300.0, 232.0}, 2.5, dark}, crossed_near_top{{0.0, 40.0, 300.0, 60.0}, 2.5, dark};
    for (const Case& c :
         {Case{"over pale rules, crossing a paler grey line", Rgb{212, 212, 212}, grey_line, {stroke, far_stroke, other_grey}},
          Case{"over pale rules", Rgb{212, 212, 212}, grey_line, {stroke, far_stroke}},
          Case{"on white", std::nullopt, grey_line, {stroke, far_stroke}},
          Case{"on white, crossing a paler grey line", std::nullopt, grey_line, {stroke, far_stroke, other_grey}},
          Case{"on white, the paler line crossing a darker one", std::nullopt, other_grey, {stroke, far_stroke, grey_line}},
          Case{"on white, crossing a dark stroke near its end", std::nullopt, pale_grey, {crossed_stroke, far_stroke}},
          Case{"on white, crossing a dark stroke near each end", std::nullopt, pale_grey,
               {crossed_stroke, crossed_near_top, far_stroke}},
          Case{"on white, a darker line crossing a dark stroke near its end", std::nullopt, grey_line,
               {Line{{250.0, 300.0, 280.0, 0.0}, 2.5, dark}, far_stroke}}}) {
        constexpr std::uint32_t kSize = 300, kPitch = 26, kFirst = 10;
        Image img(kSize, kSize, white);
        if (c.rule)
            draw_rules(img, kSize, *c.rule, kFirst, kPitch);
        std::vector<double> cover(std::size_t(kSize) * kSize, 0.0), elsewhere = cover;
        draw_line(img, c.grey, &cover);
        for (const Line& l : c.others)
            draw_line(img, l, &elsewhere);
        const RgbRaster& source = img.raster();
        const RegionMap m = segment(source, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        const auto [cores, kept] = line_cores_kept(source, m, cover, [&](std::uint32_t x, std::uint32_t y, std::size_t p) {
            const bool on_rule = c.rule && ((x + kPitch - kFirst + 2) % kPitch <= 4 || (y + kPitch - kFirst + 2) % kPitch <= 4);
            return on_rule || elsewhere[p] > 0.0;
        });
        ASSERT_GT(cores, 100u) << c.what;
        EXPECT_GE(double(kept), 0.85 * double(cores)) << c.what << ": " << kept << " of " << cores;
    }
}

TEST(SegmentImage, AGreyLineInTheShadeOfBlackLinesRimsKeepsItsGrey)
{
    // Black outlines 2 px wide set half a pixel off the grid have rims half
    // way to white all along them, and a 1 px line of a dark grey covering
    // three quarters of its pixels shows that same mid grey. The rims far
    // outnumber the line, and the shade went as their colour: the line was
    // drawn black, or in the dark grey of a wider line of its ink nearby,
    // which lies between it and black. It must keep its own shade.
    using Rgb = testing_images::Rgb;
    using Line = GreyLineCase;
    const Rgb white{255, 255, 255}, black{0, 0, 0}, grey{85, 85, 85};
    const std::vector<Line> outlines{{{20.5, 20.5, 140.5, 20.5}, 2.0, black},
                                     {{140.5, 20.5, 140.5, 200.5}, 2.0, black},
                                     {{140.5, 200.5, 20.5, 200.5}, 2.0, black},
                                     {{20.5, 200.5, 20.5, 20.5}, 2.0, black}};
    const Line wide{{180.0, 10.0, 180.0, 230.0}, 2.0, grey}, inner{{40.5, 40.5, 120.5, 40.5}, 2.0, black};
    struct Case {
        const char* what;
        std::vector<Line> others;
    };
    for (const Case& c : {Case{"beside black outlines", {}}, Case{"beside black outlines, one inside the other", {inner}},
                          Case{"beside black outlines and a 2 px line of its ink", {wide}}}) {
        Image img(320, 240, white);
        std::vector<double> cover(std::size_t(320) * 240, 0.0), elsewhere = cover;
        draw_line(img, {{240.25, 10.0, 240.25, 230.0}, 1.0, grey}, &cover);
        for (const Line& l : outlines)
            draw_line(img, l, &elsewhere);
        for (const Line& l : c.others)
            draw_line(img, l, &elsewhere);
        const RgbRaster& source = img.raster();
        const RegionMap m = segment(source, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        const auto [cores, kept] =
            drawn_in_own_shade(m, source, [&](std::size_t p) { return cover[p] >= 0.7 && elsewhere[p] <= 0.0; });
        ASSERT_GT(cores, 200u) << c.what;
        EXPECT_GE(double(kept), 0.9 * double(cores)) << c.what << ": " << kept << " of " << cores;
    }
}

TEST(SegmentImage, AGreyLineKeepsItsGreyBetweenTwoBlackLinesThatCrossIt)
{
    // A 1 px grey line crossed by two black lines, drawn a little wider than
    // a pixel as rasterisers draw them (a faint column beside it): the
    // stretch between the crossings is thin, in a shade between black and
    // the white ground, and meets the black at both its ends, as a paler
    // stretch of a black stroke does. It goes on beyond both crossings in its
    // own grey, so it is the grey line's, and must keep its shade.
    using Rgb = testing_images::Rgb;
    using Line = GreyLineCase;
    const Rgb white{255, 255, 255}, black{0, 0, 0};
    struct Case {
        const char* what;
        std::uint8_t grey;
        double over;  // px the grey line is drawn wider than a pixel
        double black; // px wide, the black lines
    };
    for (const Case& c : {Case{"a mid grey", 119, 0.07, 2.0}, Case{"a dark grey", 85, 0.07, 2.0},
                          Case{"a mid grey, all drawn wider", 119, 0.14, 2.12}}) {
        Image img(480, 360, white);
        std::vector<double> cover(std::size_t(480) * 360, 0.0), elsewhere = cover;
        const double x = 364.5 + c.over / 2.0;
        draw_line(img, {{x, 102.0, x, 291.0}, 1.0 + c.over, {c.grey, c.grey, c.grey}}, &cover);
        for (const Line& l : {Line{{220.0, 113.0, 454.0, 113.0}, c.black, black},
                              Line{{304.8, 96.3, 375.7, 212.8}, c.black, black}})
            draw_line(img, l, &elsewhere);
        const RgbRaster& source = img.raster();
        const RegionMap m = segment(source, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        // The stretch between the crossings, off the black lines' rims.
        const auto [cores, kept] = drawn_in_own_shade(m, source, [&](std::size_t p) {
            const std::size_t y = p / 480;
            return cover[p] >= 0.7 && y >= 117 && y <= 185 && elsewhere[p] <= 0.0;
        });
        ASSERT_GT(cores, 50u) << c.what;
        EXPECT_GE(double(kept), 0.9 * double(cores)) << c.what << ": " << kept << " of " << cores;
    }
}

TEST(SegmentImage, TheDashesOfAGreyRuleAFewLevelsOffItsShadeKeepItsGrey)
{
    // A dashed construction line beside a solid rule of its grey, in a
    // drawing whose black is flat somewhere (a filled block) and so the
    // palette's colour for every blend of black and white: the dashes are
    // too short for runs of a line of their own, and a JPEG's blocks shift
    // each of them a few levels off the rule's shade. They must keep the
    // rule's grey, not take the black.
    using Rgb = testing_images::Rgb;
    using Line = GreyLineCase;
    const Rgb white{255, 255, 255}, black{0, 0, 0}, grey{136, 136, 136};
    struct Case {
        const char* what;
        int shift; // levels each other dash lies above the rule's shade, the rest as far below
    };
    for (const Case& c : {Case{"dashes in the rule's own shade", 0}, Case{"dashes 5 levels off it", 5}}) {
        Image img(320, 240, white);
        std::vector<double> dashes(std::size_t(320) * 240, 0.0);
        draw_line(img, {{200.5, 10.0, 200.5, 230.0}, 1.0, grey}, nullptr);
        for (std::uint32_t k = 0; k < 13; ++k) {
            const auto level = std::uint8_t(136 + (k % 2 ? c.shift : -c.shift));
            const double y = 10.0 + 18.0 * k;
            draw_line(img, {{100.5, y, 100.5, y + 11.0}, 1.0, {level, level, level}}, &dashes);
        }
        for (const Line& l : {Line{{20.5, 20.5, 300.5, 20.5}, 3.0, black}, Line{{300.5, 20.5, 300.5, 220.5}, 3.0, black},
                              Line{{300.5, 220.5, 20.5, 220.5}, 3.0, black}, Line{{20.5, 220.5, 20.5, 20.5}, 3.0, black}})
            draw_line(img, l, nullptr);
        img.rect(230, 150, 60, 50, black);
        const RgbRaster& source = img.raster();
        const RegionMap m = segment(source, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        // Not where the frame crosses them.
        const auto [cores, kept] = drawn_in_own_shade(
            m, source, [&](std::size_t p) { return dashes[p] >= 0.7 && p / 320 >= 24 && p / 320 <= 216; });
        ASSERT_GT(cores, 100u) << c.what;
        EXPECT_GE(double(kept), 0.9 * double(cores)) << c.what << ": " << kept << " of " << cores;
    }
}

TEST(SegmentImage, APaleRuleKeepsItsGreyBetweenCrossingRulesOfOtherColours)
{
    // A grid of crisp rules in a pale grey, a darker grey and a colour: the
    // pale rule is cut by the others into pieces, some only a little longer
    // than the gap between a rule of the colour and a darker grey one. Each
    // piece, lying on the blend of the white ground and the darker grey,
    // must still keep the pale grey, as the rule does on either side.
    using Rgb = testing_images::Rgb;
    const Rgb white{255, 255, 255}, pale{200, 200, 200}, grey{102, 102, 102}, amber{224, 160, 32};
    struct Case {
        const char* what;
        std::uint32_t width; // of every rule, px
        std::uint32_t gap;   // px between a crossing amber rule and the grey one after it
    };
    for (const Case& c : {Case{"2 px rules, pieces of 10 px", 2, 10}, Case{"2 px rules, pieces of 16 px", 2, 16},
                          Case{"1 px rules, pieces of 10 px", 1, 10}, Case{"1 px rules, pieces of 14 px", 1, 14}}) {
        for (const bool across : {false, true}) {
            constexpr std::uint32_t kSize = 240;
            Image img(kSize, kSize, white);
            // (x, y, w, h) along the pale rules' way, turned when `across`.
            const auto rect = [&](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, const Rgb& ink) {
                if (across)
                    img.rect(y, x, h, w, ink);
                else
                    img.rect(x, y, w, h, ink);
            };
            std::vector<std::uint8_t> on_pale(std::size_t(kSize) * kSize, 0);
            for (const std::uint32_t x : {40u, 120u, 200u}) {
                rect(x, 0, c.width, kSize, pale);
                for (std::uint32_t y = 0; y < kSize; ++y)
                    for (std::uint32_t k = 0; k < c.width; ++k)
                        on_pale[across ? std::size_t(x + k) * kSize + y : std::size_t(y) * kSize + x + k] = 1;
            }
            // The crossing rules, drawn over the pale ones, and the dark
            // grey's own rules between the pale ones.
            for (const std::uint32_t y : {30u, 110u, 170u}) {
                rect(0, y, kSize, c.width, amber);
                rect(0, y + c.width + c.gap, kSize, c.width, grey);
            }
            for (const std::uint32_t x : {80u, 160u})
                rect(x, 0, c.width, kSize, grey);
            const RgbRaster& source = img.raster();
            const RegionMap m = segment(source, std::nullopt, std::nullopt, 2);
            expect_consistent(m);
            std::size_t cores = 0, kept = 0;
            for (std::uint32_t y = 0; y < kSize; ++y)
                for (std::uint32_t x = 0; x < kSize; ++x) {
                    const std::size_t p = std::size_t(y) * kSize + x;
                    // Leave out the crossings and the pixels next to them.
                    bool near_other = false;
                    for (std::int64_t dy = -2; dy <= 2; ++dy)
                        for (std::int64_t dx = -2; dx <= 2; ++dx) {
                            const std::int64_t qx = std::int64_t(x) + dx, qy = std::int64_t(y) + dy;
                            if (qx < 0 || qy < 0 || qx >= kSize || qy >= kSize)
                                continue;
                            const std::uint8_t* q = source.data.data() + 3 * (std::size_t(qy) * kSize + std::size_t(qx));
                            near_other = near_other || (q[0] != pale[0] && q[0] != white[0]) || q[2] != q[0];
                        }
                    if (!on_pale[p] || near_other)
                        continue;
                    ++cores;
                    const auto& got = m.palette[m.region_colour_index[m.labels[p]]].rgb;
                    kept += std::abs(int(got[0]) - pale[0]) <= 24 && std::abs(int(got[1]) - pale[1]) <= 24 &&
                            std::abs(int(got[2]) - pale[2]) <= 24;
                }
            ASSERT_GT(cores, 300u) << c.what;
            EXPECT_EQ(kept, cores) << c.what << (across ? ", rules across" : ", rules down");
        }
    }
}

TEST(SegmentImage, AGreyLineKeepsItsGreyWhereItCutsACornerOfADarkFrame)
{
    // A grey line at a slant across the corner of a crisp frame of dark
    // strokes: its short piece inside the frame meets the ink at both its
    // ends, as a paler stretch of a stroke does, but the ink runs across it
    // there. That piece must keep the line's grey, not take the frame's ink.
    using Rgb = testing_images::Rgb;
    const Rgb dark{16, 16, 16};
    using Line = GreyLineCase;
    struct Case {
        const char* what;
        double sum; // x + y along the line, which runs at 45 degrees
        double width;
        Rgb grey;
    };
    for (const Case& c : {Case{"a 2 px line, 14 px inside", 396.0, 2.0, {140, 140, 140}},
                          Case{"a 2 px line, 22 px inside", 390.0, 2.0, {140, 140, 140}},
                          Case{"a 1.5 px darker line, 18 px inside", 393.0, 1.5, {96, 96, 96}}}) {
        constexpr std::uint32_t kSize = 300;
        Image img(kSize, kSize, testing_images::Rgb{255, 255, 255});
        std::vector<double> cover(std::size_t(kSize) * kSize, 0.0);
        draw_line(img, Line{{c.sum - 300.0, 300.0, 300.0, c.sum - 300.0}, c.width, c.grey}, &cover);
        // The frame, on whole pixels over the line: its inner sides at 152
        // and 228 across, 102 and 178 down.
        img.rect(150, 100, 80, 2, dark);
        img.rect(150, 178, 80, 2, dark);
        img.rect(150, 100, 2, 80, dark);
        img.rect(228, 100, 2, 80, dark);
        const RgbRaster& source = img.raster();
        const RegionMap m = segment(source, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        // The line's pixels inside the frame, a pixel away from its sides.
        const auto [cores, kept] = line_cores_kept(source, m, cover, [&](std::uint32_t x, std::uint32_t y, std::size_t) {
            return x <= 153 || x >= 227 || y <= 103 || y >= 177;
        });
        ASSERT_GT(cores, 3u) << c.what;
        EXPECT_GE(double(kept), 0.85 * double(cores)) << c.what << ": " << kept << " of " << cores;
    }
}

TEST(SegmentImage, HatchesEndingOnAFrameKeepTheirGreyWhereTheyCutItsCorners)
{
    // A section hatched in a mid grey inside a frame of an ink dark enough
    // to have rims of its own, at several slants: the hatch lines across
    // the frame's corners are short, and meet the frame's two sides at
    // their two ends as a paler stretch of a stroke meets the stroke; a
    // steep hatch meets the frame's upright sides at a slant. The frame
    // runs across them there, so they keep the hatch's grey rather than
    // take the frame's ink, also where a line of the hatch's grey across
    // the section joins them all into one.
    using Rgb = testing_images::Rgb;
    const Rgb white{255, 255, 255}, frame{60, 60, 60}, grey{90, 90, 90};
    struct Case {
        const char* what;
        double degrees;
        double width;
        bool joined; // by a line across the hatch
    };
    for (const Case& c : {Case{"at 45 degrees", 45.0, 1.2, false}, Case{"at 45 degrees, 1.6 px", 45.0, 1.6, false},
                          Case{"at 40 degrees, 1.4 px", 40.0, 1.4, false}, Case{"at 135 degrees", 135.0, 1.2, false},
                          Case{"at 30 degrees", 30.0, 1.2, false}, Case{"at 60 degrees, 1.6 px", 60.0, 1.6, false},
                          Case{"at 80 degrees, joined", 80.0, 1.2, true}}) {
        constexpr std::uint32_t kSize = 200, kX0 = 40, kY0 = 40, kSide = 120;
        Image img(kSize, kSize, white);
        std::vector<double> cover(std::size_t(kSize) * kSize, 0.0);
        const double a = c.degrees * std::numbers::pi / 180.0, dx = std::cos(a), dy = -std::sin(a);
        for (double k = -150.0; k <= 150.0; k += 7.0) {
            const double cx = 100.0 - dy * k, cy = 100.0 + dx * k;
            draw_line(img, GreyLineCase{{cx - 200.0 * dx, cy - 200.0 * dy, cx + 200.0 * dx, cy + 200.0 * dy}, c.width, grey},
                      &cover);
        }
        if (c.joined)
            draw_line(img, GreyLineCase{{30.0, 80.0, 170.0, 130.0}, 1.2, grey}, nullptr);
        // Nothing outside the frame, and the frame over the hatches' ends.
        img.rect(0, 0, kSize, kY0, white);
        img.rect(0, kY0 + kSide, kSize, kSize - kY0 - kSide, white);
        img.rect(0, 0, kX0, kSize, white);
        img.rect(kX0 + kSide, 0, kSize - kX0 - kSide, kSize, white);
        img.rect(kX0, kY0, kSide, 2, frame);
        img.rect(kX0, kY0 + kSide - 2, kSide, 2, frame);
        img.rect(kX0, kY0, 2, kSide, frame);
        img.rect(kX0 + kSide - 2, kY0, 2, kSide, frame);
        const RgbRaster& source = img.raster();
        const RegionMap m = segment(source, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        // The hatches' best covered pixels inside the frame, two pixels
        // clear of it, within the corners' triangles where the lines are
        // short: none may be drawn as dark as the frame.
        std::uint64_t cores = 0, frame_dark = 0;
        for (std::uint32_t y = kY0 + 4; y < kY0 + kSide - 4; ++y)
            for (std::uint32_t x = kX0 + 4; x < kX0 + kSide - 4; ++x) {
                const std::size_t p = std::size_t(y) * kSize + x;
                const std::uint32_t to_x = std::min(x - kX0, kX0 + kSide - 1 - x), to_y = std::min(y - kY0, kY0 + kSide - 1 - y);
                if (cover[p] < 0.75 || to_x + to_y > 30)
                    continue;
                ++cores;
                frame_dark += m.palette[m.region_colour_index[m.labels[p]]].rgb[0] < frame[0] + 12;
            }
        ASSERT_GT(cores, 20u) << c.what;
        EXPECT_EQ(frame_dark, 0u) << c.what << ": " << frame_dark << " of " << cores;
    }
}

// `image` under a Gaussian blur of `sigma` px, one way and then the other,
// as a scan or a soft export blurs artwork.
RgbRaster gaussian_blurred(RgbRaster image, double sigma)
{
    const int reach = int(std::ceil(3.0 * sigma));
    const int w = int(image.width), h = int(image.height);
    std::vector<double> weights;
    for (int k = -reach; k <= reach; ++k)
        weights.push_back(std::exp(-0.5 * k * k / (sigma * sigma)));
    for (const bool down : {false, true}) {
        const RgbRaster before = image;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (std::size_t ch = 0; ch < 3; ++ch) {
                    double sum = 0.0, total = 0.0;
                    for (int k = -reach; k <= reach; ++k) {
                        const int qx = x + (down ? 0 : k), qy = y + (down ? k : 0);
                        if (qx < 0 || qy < 0 || qx >= w || qy >= h)
                            continue;
                        sum += weights[std::size_t(k + reach)] *
                               before.data[3 * (std::size_t(qy) * std::size_t(w) + std::size_t(qx)) + ch];
                        total += weights[std::size_t(k + reach)];
                    }
                    image.data[3 * (std::size_t(y) * std::size_t(w) + std::size_t(x)) + ch] =
                        std::uint8_t(std::lround(sum / total));
                }
    }
    return image;
}

TEST(SegmentImage, AScansBlurredEdgeKeepsItsShadesThoughItsBlurGrowsTheSmallestRegion)
{
    // A scanned-looking mark: a disc on white with grain, then blurred, as
    // a scan is. The blur widens the measured edge, and so the automatic
    // smallest region; the soft edge's shades, a pixel or two wide and cut
    // into short pieces by the grain, must still draw most of its ramp.
    struct Case {
        const char* name;
        double blur;  // sigma, px
        double grain; // the spread of a channel's offset, drawn at random
        std::array<double, 3> ink;
        unsigned seed;
    };
    const Case cases[] = {
        {"a dark blue disc", 1.0, 10.0, {40.0, 50.0, 150.0}, 3},
        {"a red disc, heavier grain", 1.0, 12.0, {200.0, 30.0, 60.0}, 5},
        {"a dark grey disc, lighter grain", 1.0, 8.0, {70.0, 70.0, 70.0}, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr std::uint32_t kSize = 600;
        constexpr double kRadius = 220.0;
        Image img(kSize, kSize, {250, 250, 250});
        std::vector<double> inside(std::size_t(kSize) * kSize, 0.0);
        std::mt19937 random(c.seed);
        std::normal_distribution<double> offset(0.0, c.grain);
        for (std::uint32_t y = 0; y < kSize; ++y)
            for (std::uint32_t x = 0; x < kSize; ++x) {
                const double d = std::hypot(x + 0.5 - kSize / 2.0, y + 0.5 - kSize / 2.0);
                const double disc = std::clamp(kRadius - d + 0.5, 0.0, 1.0);
                // The blurred cover, near enough to find the ramp's middle by.
                inside[std::size_t(y) * kSize + x] = std::clamp((kRadius - d) / (2.5 * c.blur) + 0.5, 0.0, 1.0);
                const auto level = [&](double ink) {
                    return std::uint8_t(std::lround(std::clamp(250.0 + (ink - 250.0) * disc + offset(random), 0.0, 255.0)));
                };
                img.set(x, y, {level(c.ink[0]), level(c.ink[1]), level(c.ink[2])});
            }
        const RgbRaster raster = gaussian_blurred(img.raster(), c.blur);
        const RegionMap m = segment(raster);
        expect_consistent(m);
        ASSERT_GT(m.min_region_size, auto_min_region_size(kSize, kSize, 3.0));
        const std::uint16_t ground = m.region_colour_index[m.labels[0]];
        const std::uint16_t disc = m.region_colour_index[m.labels[std::size_t(kSize / 2) * kSize + kSize / 2]];
        std::size_t ramp = 0, shaded = 0;
        for (std::size_t p = 0; p < inside.size(); ++p) {
            if (inside[p] < 0.3 || inside[p] > 0.7)
                continue;
            const std::uint16_t colour = m.region_colour_index[m.labels[p]];
            ++ramp;
            shaded += colour != ground && colour != disc;
        }
        EXPECT_GE(shaded, ramp * 85 / 100);
    }
}

TEST(SegmentImage, AScansTwoPixelEdgeIsShadedOnTheSideOfTheShapeUnderneath)
{
    // A scan's edge blends over about two pixels. Drawn as one step between
    // its sides, every pixel of the ramp is off by a quarter of the step or
    // more; drawn in shades on both sides of its middle, the mark over the
    // ground lost a pixel all round, and its outline (which cut lines follow)
    // moved in by it. The ramp's half on the ground's side is drawn in a
    // shade, standing for the ground where the mark's edge is placed; the
    // mark keeps every pixel more than half its ink.
    struct Case {
        const char* name;
        double blur; // sigma, px
        double grain;
        std::array<double, 3> ink, ground;
        unsigned seed;
    };
    const Case cases[] = {
        {"a black disc on white", 0.7, 3.0, {10.0, 10.0, 10.0}, {250.0, 250.0, 250.0}, 3},
        {"a red disc on white, more blur", 0.9, 4.0, {200.0, 30.0, 60.0}, {250.0, 250.0, 250.0}, 5},
        {"a yellow disc on teal", 0.8, 3.0, {233.0, 196.0, 106.0}, {42.0, 157.0, 143.0}, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr std::uint32_t kSize = 400;
        constexpr double kRadius = 140.0;
        Image img(kSize, kSize, {0, 0, 0});
        std::mt19937 random(c.seed);
        std::normal_distribution<double> offset(0.0, c.grain);
        std::vector<double> cover(std::size_t(kSize) * kSize, 0.0);
        for (std::uint32_t y = 0; y < kSize; ++y)
            for (std::uint32_t x = 0; x < kSize; ++x) {
                const double d = std::hypot(x + 0.5 - kSize / 2.0, y + 0.5 - kSize / 2.0);
                const double disc = std::clamp(kRadius - d + 0.5, 0.0, 1.0);
                // The blurred cover, near enough to tell the ramp's halves by.
                cover[std::size_t(y) * kSize + x] = std::clamp((kRadius - d) / (2.5 * c.blur) + 0.5, 0.0, 1.0);
                const auto level = [&](std::size_t k) {
                    return std::uint8_t(std::lround(
                        std::clamp(c.ground[k] + (c.ink[k] - c.ground[k]) * disc + offset(random), 0.0, 255.0)));
                };
                img.set(x, y, {level(0), level(1), level(2)});
            }
        const RegionMap m = segment(gaussian_blurred(img.raster(), c.blur));
        expect_consistent(m);
        const std::uint16_t ground = m.region_colour_index[m.labels[0]];
        const std::uint16_t disc = m.region_colour_index[m.labels[std::size_t(kSize / 2) * kSize + kSize / 2]];
        std::size_t inner = 0, kept = 0, outer = 0, shaded = 0;
        for (std::size_t p = 0; p < cover.size(); ++p) {
            const std::uint16_t colour = m.region_colour_index[m.labels[p]];
            if (cover[p] > 0.6) {
                ++inner;
                kept += colour == disc;
            } else if (cover[p] > 0.15 && cover[p] < 0.4) {
                ++outer;
                const bool for_ground = colour < m.edge_side.size() && m.edge_side[colour] == ground;
                shaded += colour != ground && colour != disc && for_ground;
            }
        }
        EXPECT_GE(kept, inner - inner / 500) << "of the disc's pixels more than half its ink";
        EXPECT_GE(shaded, outer / 3) << "of the pixels on the ground's half of the ramp";
    }
}

TEST(SegmentImage, AScannedRingsInkKeepsItsPixelsAndThePaperInsideIsShaded)
{
    // A ring's ink is drawn first, under the paper inside it. Its inner ramp
    // was shaded on the ink's side: a stroke of four to six pixels kept a
    // core of two or three, which grain broke into pieces of shade, and the
    // pale half of the ramp inside was drawn flat paper. Every pixel of the
    // ink more than half its ink keeps the ink's colour, in one piece per
    // ring, and the pale half of the ramp inside is shaded for the paper.
    struct Case {
        const char* name;
        double radius, width; // px, of the stroke's middle line and across it
        double blur, grain;
        std::array<double, 3> ink;
        unsigned seed;
    };
    const Case cases[] = {
        {"a black ring 5 px wide", 40.0, 5.0, 0.9, 4.0, {20.0, 20.0, 20.0}, 3},
        {"a small blue ring 6 px wide", 16.0, 6.0, 0.8, 5.0, {0.0, 61.0, 165.0}, 7},
        {"a black ring 4 px wide, little blur", 30.0, 4.0, 0.7, 3.0, {10.0, 10.0, 10.0}, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr std::uint32_t kCell = 120, kCells = 3, kSize = kCell * kCells;
        Image img(kSize, kSize, {0, 0, 0});
        std::mt19937 random(c.seed);
        std::normal_distribution<double> offset(0.0, c.grain);
        // Per pixel: the blurred cover, near enough to tell the ramp's halves
        // by, which ring it is nearest and whether it lies inside that ring.
        std::vector<double> cover(std::size_t(kSize) * kSize, 0.0);
        std::vector<std::uint32_t> ring(cover.size(), 0);
        std::vector<std::uint8_t> inside(cover.size(), 0);
        for (std::uint32_t y = 0; y < kSize; ++y)
            for (std::uint32_t x = 0; x < kSize; ++x) {
                const std::size_t p = std::size_t(y) * kSize + x;
                ring[p] = (y / kCell) * kCells + x / kCell;
                const double d = std::hypot(x % kCell + 0.5 - kCell / 2.0, y % kCell + 0.5 - kCell / 2.0);
                inside[p] = d < c.radius;
                const double across = c.width / 2.0 - std::abs(d - c.radius);
                const double ink = std::clamp(across + 0.5, 0.0, 1.0);
                cover[p] = std::clamp(across / (2.5 * c.blur) + 0.5, 0.0, 1.0);
                const auto level = [&](std::size_t k) {
                    return std::uint8_t(
                        std::lround(std::clamp(250.0 + (c.ink[k] - 250.0) * ink + offset(random), 0.0, 255.0)));
                };
                img.set(x, y, {level(0), level(1), level(2)});
            }
        const RegionMap m = segment(gaussian_blurred(img.raster(), c.blur));
        expect_consistent(m);
        const std::uint16_t paper = m.region_colour_index[m.labels[0]];
        const std::size_t on_ink = std::size_t(kCell / 2) * kSize + kCell / 2 + std::size_t(c.radius);
        const std::uint16_t ink = m.region_colour_index[m.labels[on_ink]];
        ASSERT_NE(ink, paper);
        std::size_t core = 0, kept = 0, pale = 0, shaded = 0;
        std::vector<std::set<std::uint32_t>> pieces(kCells * kCells);
        for (std::size_t p = 0; p < cover.size(); ++p) {
            const std::uint16_t colour = m.region_colour_index[m.labels[p]];
            if (cover[p] > 0.6) {
                ++core;
                kept += colour == ink;
                if (colour == ink)
                    pieces[ring[p]].insert(m.labels[p]);
            } else if (inside[p] && cover[p] > 0.15 && cover[p] < 0.4) {
                ++pale;
                const bool for_paper = colour < m.edge_side.size() && m.edge_side[colour] == paper;
                shaded += colour != paper && colour != ink && for_paper;
            }
        }
        EXPECT_GE(kept, core - core / 500) << "of the ink's pixels more than half its ink";
        for (const auto& regions : pieces)
            EXPECT_EQ(regions.size(), 1u) << "pieces of one ring's ink";
        EXPECT_GE(shaded, pale / 3) << "of the pixels on the paper's half of the ramp inside";
    }
}

TEST(SegmentImage, ALightWordsBlurredCoresKeepTheirOwnColour)
{
    // Five badges of three lines each (13-15 px), light words on darker
    // blocks, blurred 0.7 px. A light word's cores lie on the blend from its
    // block to the page's white, beside the block: their colour was judged
    // the pale rim of the block and dropped, and the word was drawn in
    // another badge's light ink (a lilac word on brown in the lavender of
    // the words on navy, three in four of its inner pixels; white words on
    // plum, near half). Five in six of each word's inner pixels, at least,
    // are drawn on the blend of its block and ink.
    using Rgb = std::array<std::uint8_t, 3>;
    struct Pair {
        const char* block;
        const char* ink;
        Rgb block_rgb, ink_rgb;
    };
    const Pair pairs[] = {{"#64311a", "#dbddf0", {100, 49, 26}, {219, 221, 240}},
                          {"#898934", "#cff2c1", {137, 137, 52}, {207, 242, 193}},
                          {"#1d1250", "#e4d2fb", {29, 18, 80}, {228, 210, 251}},
                          {"#321255", "#ffffff", {50, 18, 85}, {255, 255, 255}},
                          {"#3b6f83", "#ffffff", {59, 111, 131}, {255, 255, 255}}};
    const char* labels[] = {"lid: i.e. jig.", "Fig. 3: edge j-k", "lot 4.2 / bin j", "Mix: 1:2 gloss",
                            "qty 16 pcs. ok", "begin: j, i, g"};
    constexpr std::uint32_t kW = 740;
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="740" height="400">)"
                      R"(<rect width="100%" height="100%" fill="#ffffff"/>)";
    const auto at = [](std::size_t k) { return std::array<std::uint32_t, 2>{10 + 310 * std::uint32_t(k % 2), 10 + 130 * std::uint32_t(k / 2)}; };
    for (std::size_t k = 0; k < std::size(pairs); ++k) {
        const auto [x, y] = at(k);
        svg += R"(<rect x=")" + std::to_string(x + 6) + R"(" y=")" + std::to_string(y + 10) +
               R"(" width="280" height="96" rx="8" fill=")" + pairs[k].block + R"("/>)";
        for (std::size_t i = 0; i < 3; ++i)
            svg += R"(<text x=")" + std::to_string(x + 16) + R"(" y=")" + std::to_string(y + 34 + 22 * i) +
                   R"(" font-family="Liberation Sans" font-size=")" + std::to_string(13 + i) + R"(" fill=")" +
                   pairs[k].ink + R"(">)" + labels[(k + i) % 6] + "</text>";
    }
    svg += "</svg>";
    const peer::Scratch scratch("kl-light-cores");
    scratch.write("badges.svg", svg);
    const auto clean = testing_images::render_svg(scratch.path("badges.svg"), int(kW));
    ASSERT_TRUE(clean.has_value());
    const RgbRaster picture = gaussian_blurred(*clean, 0.7);
    const RegionMap m = segment(picture);
    expect_consistent(m);
    const auto drawn = [&](std::uint32_t x, std::uint32_t y) {
        return m.palette[m.region_colour_index[m.labels[std::size_t(y) * kW + x]]].rgb;
    };
    const auto off_blend = [](const Rgb& got, const Rgb& block, const Rgb& ink) {
        const double t = std::clamp(along_blend(got, block, ink), 0.0, 1.0);
        double sq = 0.0;
        for (std::size_t j = 0; j < 3; ++j) {
            const double d = double(got[j]) - (block[j] + t * (double(ink[j]) - block[j]));
            sq += d * d;
        }
        return std::sqrt(sq);
    };
    constexpr double kInner = 0.5;     // of the way from the block to the ink, in the picture: a word's inner pixel
    constexpr double kOffBlend = 16.0; // RGB, from the word's own blend: another colour
    for (std::size_t k = 0; k < std::size(pairs); ++k) {
        const Pair& c = pairs[k];
        const auto [x0, y0] = at(k);
        int inner = 0, other = 0;
        for (std::uint32_t y = y0 + 16; y < y0 + 100; ++y)
            for (std::uint32_t x = x0 + 12; x < x0 + 280; ++x) {
                const std::size_t p = 3 * (std::size_t(y) * kW + x);
                const Rgb src{picture.data[p], picture.data[p + 1], picture.data[p + 2]};
                if (along_blend(src, c.block_rgb, c.ink_rgb) < kInner)
                    continue;
                ++inner;
                other += off_blend(drawn(x, y), c.block_rgb, c.ink_rgb) > kOffBlend;
            }
        EXPECT_GT(inner, 300) << c.ink << " on " << c.block;
        EXPECT_LT(6 * other, inner) << c.ink << " on " << c.block << ": " << other << " of " << inner
                                    << " inner pixels drawn off the word's blend";
    }
}

TEST(SegmentImage, ABlurredRuleOfASecondGreyKeepsItsOwnGrey)
{
    // Rules of two greys a little apart, with darker rules among them, all
    // blurred a little as a scan or a soft export is: the second grey's
    // rules, never flat and near the first grey, must not take the first
    // grey's colour (nor the dark ink's) but a grey of their own.
    using Rgb = testing_images::Rgb;
    const Rgb white{255, 255, 255};
    struct Case {
        const char* what;
        Rgb first, second, dark;
        double sigma; // of the blur, px
    };
    for (const Case& c : {Case{"a darker second grey", {200, 200, 200}, {168, 168, 168}, {71, 71, 71}, 0.7},
                          Case{"a paler second grey", {150, 150, 150}, {180, 180, 180}, {40, 40, 40}, 0.7},
                          Case{"a darker second grey, more blur", {200, 200, 200}, {168, 168, 168}, {71, 71, 71}, 0.9}}) {
        constexpr std::uint32_t kSize = 240;
        Image img(kSize, kSize, white);
        for (const std::uint32_t x : {40u, 120u, 200u})
            img.rect(x, 0, 2, kSize, c.first);
        for (const std::uint32_t y : {60u, 140u, 200u})
            img.rect(0, y, kSize, 2, c.second);
        for (const std::uint32_t x : {80u, 160u})
            img.rect(x, 0, 2, kSize, c.dark);
        const RgbRaster source = gaussian_blurred(img.raster(), c.sigma);
        const RegionMap m = segment(source, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        // The second grey's rules away from the crossings: the colour each
        // pixel takes must be nearer its own than the first grey's rules
        // show, and be no dark ink.
        const int first_shown = source.data[3 * (10 * std::size_t(kSize) + 40)];
        std::size_t cores = 0, kept = 0;
        for (const std::uint32_t y : {60u, 140u, 200u})
            for (std::uint32_t x = 0; x < kSize; ++x) {
                if (std::ranges::any_of(std::array{40u, 80u, 120u, 160u, 200u},
                                        [&](std::uint32_t r) { return x + 5 > r && x < r + 7; }))
                    continue;
                for (const std::uint32_t row : {y, y + 1}) {
                    ++cores;
                    const auto& got = m.palette[m.region_colour_index[m.labels[std::size_t(row) * kSize + x]]].rgb;
                    const int shown = source.data[3 * (std::size_t(row) * kSize + x)];
                    const int to_own = std::abs(int(got[0]) - shown);
                    kept += to_own < std::abs(int(got[0]) - first_shown) &&
                            to_own < std::abs(int(got[0]) - c.dark[0]) && to_own <= 16;
                }
            }
        ASSERT_GT(cores, 800u) << c.what;
        EXPECT_GE(double(kept), 0.9 * double(cores)) << c.what << ": " << kept << " of " << cores;
    }
}

TEST(SegmentImage, ABlurredScansSmallLettersStay)
{
    // A scanned page: a bold heading and small letters, all blurred. The
    // heading's soft band is wide, and so is the smallest region it sets;
    // the small letters' strokes, of the heading's ink and thinner than that
    // band, fell below it and went into the ground, whole words at a time.
    using Rgb = testing_images::Rgb;
    const Rgb ground{247, 247, 242};
    struct Case {
        const char* what;
        Rgb ink;
        double sigma; // of the blur, px
    };
    for (const Case& c : {Case{"black letters", {0, 0, 0}, 1.0},
                          Case{"dark blue letters, more blur", {10, 30, 90}, 1.2}}) {
        constexpr std::uint32_t kSize = 640;
        Image img(kSize, kSize, ground);
        for (std::uint32_t x = 40; x < 600; x += 90)
            img.rect(x, 40, 60, 60, c.ink); // the heading's bold letters
        // Small letters of strokes 2 px wide, 12 px tall: an l, an L, a T,
        // an n and an o; `probes` are pixels on their strokes.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> probes;
        const auto letter = [&](std::uint32_t x, std::uint32_t y, char kind) {
            switch (kind) {
            case 'l':
                img.rect(x, y, 2, 12, c.ink);
                probes.push_back({x, y + 6});
                break;
            case 'L':
                img.rect(x, y, 2, 12, c.ink);
                img.rect(x, y + 10, 7, 2, c.ink);
                probes.insert(probes.end(), {{x, y + 5}, {x + 5, y + 10}});
                break;
            case 'T':
                img.rect(x, y, 8, 2, c.ink);
                img.rect(x + 3, y, 2, 12, c.ink);
                probes.insert(probes.end(), {{x + 1, y}, {x + 3, y + 8}});
                break;
            case 'n':
                img.rect(x, y + 4, 2, 8, c.ink);
                img.rect(x, y + 4, 7, 2, c.ink);
                img.rect(x + 5, y + 4, 2, 8, c.ink);
                probes.insert(probes.end(), {{x, y + 9}, {x + 5, y + 9}});
                break;
            case 'o':
                img.rect(x, y + 4, 7, 2, c.ink);
                img.rect(x, y + 10, 7, 2, c.ink);
                img.rect(x, y + 4, 2, 8, c.ink);
                img.rect(x + 5, y + 4, 2, 8, c.ink);
                probes.insert(probes.end(), {{x, y + 7}, {x + 5, y + 7}});
                break;
            }
        };
        std::uint32_t x = 60;
        for (const char kind : std::string_view("lLTnoLTno"))
            letter(std::exchange(x, x + 40), 240, kind);
        const RgbRaster source = gaussian_blurred(img.raster(), c.sigma);
        const RegionMap m = segment(source, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        ASSERT_GT(m.edge_width, 3.0) << c.what << ": the heading's band must be wider than a crisp edge's";
        const auto ground_index = m.region_colour_index[m.labels[0]];
        const auto drawn = [&](std::uint32_t px, std::uint32_t py) {
            return m.region_colour_index[m.labels[std::size_t(py) * kSize + px]] != ground_index;
        };
        // A stroke 2 px wide: either of its columns or rows may hold its core.
        for (const auto& [px, py] : probes)
            EXPECT_TRUE(drawn(px, py) || drawn(px + 1, py) || drawn(px, py + 1))
                << c.what << ", the stroke at " << px << ", " << py;
    }
}

TEST(SegmentImage, PaleRulesBetweenCrossingsKeepTheirGrey)
{
    // Pale grey rules in a grid of dark ones, each stretch between two
    // crossings shorter than a run across the picture: a crisp grey is a
    // blend of white and the flat black beside it, a blurred pale rule's
    // centre lies within the line-colour distance of white, and either went
    // into the ground or the ink.
    using Rgb = testing_images::Rgb;
    const Rgb white{255, 255, 255}, black{0, 0, 0};
    struct Case {
        const char* what;
        Rgb down, along;                      // the pale rules' greys
        std::uint32_t down_width, along_width; // px
        double sigma;                         // of the blur, px; none when 0
        bool flat_black;                      // a black panel, so black is a flat colour
    };
    for (const Case& c : {Case{"crisp greys beside a black panel", {210, 210, 210}, {177, 177, 177}, 2, 2, 0.0, true},
                          Case{"blurred greys near white", {204, 204, 204}, {220, 220, 220}, 1, 2, 0.7, false}}) {
        constexpr std::uint32_t kSize = 480, kStep = 80, kFirst = 10, kApart = 40;
        Image img(kSize, kSize, white);
        if (c.flat_black)
            img.rect(400, 0, 40, kSize, black);
        for (std::uint32_t p = kFirst; p < kSize; p += kStep) {
            img.rect(p, 0, 2, kSize, black);
            img.rect(0, p, kSize, 2, black);
            img.rect(p + kApart, 0, c.down_width, kSize, c.down);
            img.rect(0, p + kApart, kSize, c.along_width, c.along);
        }
        const RgbRaster source = c.sigma > 0.0 ? gaussian_blurred(img.raster(), c.sigma) : img.raster();
        const RegionMap m = segment(source, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        // Each pale rule's pixels away from the crossings (and the panel)
        // take a grey near the one they show, neither white nor the ink.
        const auto near_a_rule = [&](std::uint32_t v) {
            for (std::uint32_t p = kFirst; p < kSize; p += kStep)
                if ((v + 6 > p && v < p + 8) || (v + 6 > p + kApart && v < p + kApart + 8))
                    return true;
            return v + 6 > 400 && v < 446;
        };
        for (const bool down : {true, false}) {
            std::size_t cores = 0, kept = 0;
            for (std::uint32_t p = kFirst + kApart; p < kSize; p += kStep)
                for (std::uint32_t k = 0; k < (down ? c.down_width : c.along_width); ++k)
                    for (std::uint32_t t = 0; t < kSize; ++t) {
                        if (near_a_rule(t))
                            continue;
                        const std::size_t q = down ? std::size_t(t) * kSize + p + k : std::size_t(p + k) * kSize + t;
                        if (c.flat_black && down && p + k >= 400 && p + k < 440)
                            continue;
                        ++cores;
                        const int got = m.palette[m.region_colour_index[m.labels[q]]].rgb[0];
                        const int shown = source.data[3 * q];
                        kept += std::abs(got - shown) <= 12 && got <= 255 - 12;
                    }
            ASSERT_GT(cores, 1000u) << c.what;
            EXPECT_GE(double(kept), 0.9 * double(cores))
                << c.what << (down ? ", rules down" : ", rules along") << ": " << kept << " of " << cores;
        }
    }
}

TEST(SegmentImage, AGreyRuleKeepsItsGreyBetweenADarkRuleAndALetterSetOverIt)
{
    // A crisp grey rule runs down under a dark rule and on into a small
    // letter drawn over it (a ring, as an o at about 14 px). Its piece between
    // the two meets the rule across it at one end and the letter's curve at
    // the other: that piece must keep its grey, not take the ink.
    using Rgb = testing_images::Rgb;
    const Rgb dark{20, 20, 20}, grey{102, 102, 102};
    struct Case {
        const char* what;
        std::uint32_t gap; // px from the dark rule to the top of the ring
        double radius;     // of the ring's middle
    };
    for (const Case& c : {Case{"a piece of 10 px above a small ring", 10, 4.5}, Case{"a piece of 14 px above a ring", 14, 6.0},
                          Case{"a piece of 18 px above a larger ring", 18, 7.5}}) {
        constexpr std::uint32_t kSize = 120, kRuleX = 60, kDarkY = 30;
        Image img(kSize, kSize, testing_images::Rgb{255, 255, 255});
        img.rect(kRuleX, 0, 2, kSize, grey);
        img.rect(0, kDarkY, kSize, 2, dark);
        const double cx = double(kRuleX) + 1.0, cy = double(kDarkY + 2 + c.gap) + c.radius;
        constexpr int kSteps = 32;
        for (int k = 0; k < kSteps; ++k) {
            const double a0 = 2.0 * std::numbers::pi * k / kSteps, a1 = 2.0 * std::numbers::pi * (k + 1) / kSteps;
            img.stroke(cx + c.radius * std::cos(a0), cy + c.radius * std::sin(a0), cx + c.radius * std::cos(a1),
                       cy + c.radius * std::sin(a1), 1.6, dark);
        }
        const RgbRaster& source = img.raster();
        const RegionMap m = segment(source, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        // The rule's pixels between the dark rule and the ring, a pixel or
        // two away from both.
        std::size_t cores = 0, kept = 0;
        for (std::uint32_t y = kDarkY + 4; double(y) + 3.0 < cy - c.radius; ++y)
            for (std::uint32_t x = kRuleX; x < kRuleX + 2; ++x) {
                const auto& got = m.palette[m.region_colour_index[m.labels[std::size_t(y) * kSize + x]]].rgb;
                ++cores;
                kept += std::abs(int(got[0]) - grey[0]) <= 24 && std::abs(int(got[1]) - grey[1]) <= 24 &&
                        std::abs(int(got[2]) - grey[2]) <= 24;
            }
        ASSERT_GT(cores, 4u) << c.what;
        EXPECT_EQ(kept, cores) << c.what;
    }
}

TEST(SegmentImage, AGreyLineOnWhiteKeepsOneShadeOfItsOwnAlongItsCentre)
{
    // A 1 px grey line on white, beside dark ink and a paler grey line: where
    // it covers one pixel its centre is darkest, where it runs between two
    // pixel rows or columns a shade paler, so its centre falls among the
    // shades of both lines in pieces of a pixel or two. It must still be
    // drawn near its own grey where it covers a pixel most, not in the paler
    // grey of the rims beside it, and the paler line must keep its grey too.
    using Rgb = testing_images::Rgb;
    const Rgb dark{16, 16, 16};
    using Line = GreyLineCase;
    struct Case {
        const char* what;
        Line grey;
        std::vector<Line> others;
    };
    const std::vector<Line> frame{{{40.0, 210.0, 140.0, 210.0}, 2.0, dark}, {{40.0, 270.0, 140.0, 270.0}, 2.0, dark},
                                  {{40.0, 210.0, 40.0, 270.0}, 2.0, dark}, {{140.0, 210.0, 140.0, 270.0}, 2.0, dark}};
    const auto with = [&](std::vector<Line> lines) {
        lines.insert(lines.end(), frame.begin(), frame.end());
        return lines;
    };
    const Line shallow{{0.0, 50.0, 300.0, 162.0}, 1.0, {74, 74, 74}}, steep{{20.0, 0.0, 210.0, 300.0}, 1.0, {122, 122, 122}};
    const Line shallower{{0.0, 140.0, 300.0, 60.0}, 1.0, {86, 86, 86}}, steeper{{280.0, 0.0, 170.0, 300.0}, 1.0, {136, 136, 136}};
    for (const Case& c : {Case{"a shallow darker line beside a steep paler one", shallow, with({steep})},
                          Case{"the steep paler line beside a shallow darker one", steep, with({shallow})},
                          Case{"a shallower mid grey beside a steeper pale one", shallower, with({steeper})},
                          Case{"the steeper pale line beside a shallower mid grey", steeper, with({shallower})}}) {
        const auto [cores, kept] = line_on_white_kept(c.grey, c.others);
        ASSERT_GT(cores, 100u) << c.what;
        EXPECT_GE(double(kept), 0.85 * double(cores)) << c.what << ": " << kept << " of " << cores;
    }
}

TEST(SegmentImage, AGreyRingCrossedByADarkerGreyLineKeepsItsOwnGrey)
{
    // A crisp 2 px grey ring on white among black lines, crossed near its top
    // and bottom by a darker grey rule: the rule's centre pixels lie beside
    // the ring's where they cross, darker than the ring's own, and the ring
    // must not be drawn in the rule's grey.
    using Rgb = testing_images::Rgb;
    const Rgb white{255, 255, 255}, black{0, 0, 0}, ring{130, 130, 130}, rule{101, 101, 101};
    struct Case {
        int radius, off; // the ring's centre lies `off` px left of the rule
    };
    for (const Case& c : {Case{45, 10}, Case{45, 5}, Case{40, 12}, Case{48, 8}}) {
        constexpr std::uint32_t kW = 400, kH = 300;
        Image img(kW, kH, white);
        img.rect(20, 40, 360, 2, black);
        img.rect(30, 240, 340, 1, black);
        img.disc(315, 140, 60, black);
        img.disc(315, 140, 58, white);
        const int cx = 120 - c.off, cy = 150;
        img.disc(cx, cy, c.radius, ring);
        img.disc(cx, cy, c.radius - 2, white);
        img.rect(120, 5, 2, kH - 10, rule);
        const RgbRaster& source = img.raster();
        const RegionMap m = segment(source, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        const auto [pixels, kept] =
            drawn_in_own_shade(m, source, [&](std::size_t p) { return source.data[3 * p] == ring[0]; });
        ASSERT_GT(pixels, 300u) << c.radius << "/" << c.off;
        EXPECT_GE(double(kept), 0.9 * double(pixels)) << c.radius << "/" << c.off << ": " << kept << " of " << pixels;
    }
}

TEST(SegmentImage, AMidGreyLineAtASlantOnWhiteIsNotDrawnInTheInk)
{
    // A mid-grey line 1.5 px wide at 45° on white, beside a darker grey line
    // and dark ink: its rims lie on the blend of white and the ink too, each
    // in the corner of a step of the line's full pixels. They must stay the
    // line's rims, not become the ink, which would join the line's middle
    // into the ink and draw the whole line in it.
    using Rgb = testing_images::Rgb;
    const Rgb dark{23, 23, 23};
    using Line = GreyLineCase;
    struct Case {
        const char* what;
        Line grey;
        Line darker;
    };
    const std::vector<Line> frame{{{190.0, 200.0, 280.0, 200.0}, 3.0, dark}, {{190.0, 270.0, 280.0, 270.0}, 3.0, dark},
                                  {{190.0, 200.0, 190.0, 270.0}, 3.0, dark}, {{280.0, 200.0, 280.0, 270.0}, 3.0, dark},
                                  {{120.0, 20.0, 170.0, 40.0}, 4.0, dark}};
    const Line level{{0.0, 150.0, 300.0, 190.0}, 1.0, {83, 83, 83}};
    for (const Case& c : {Case{"a mid grey going down to the right", {{20.0, 0.0, 300.0, 280.0}, 1.5, {127, 127, 127}}, level},
                          Case{"a mid grey going up to the right", {{0.0, 290.0, 290.0, 0.0}, 1.5, {127, 127, 127}}, level},
                          Case{"a darker mid grey going down to the right", {{10.0, 0.0, 300.0, 290.0}, 1.5, {120, 120, 120}}, level}}) {
        std::vector<Line> others = frame;
        others.push_back(c.darker);
        const auto [cores, kept] = line_on_white_kept(c.grey, others);
        ASSERT_GT(cores, 200u) << c.what;
        EXPECT_GE(double(kept), 0.75 * double(cores)) << c.what << ": " << kept << " of " << cores;
    }
}

TEST(SegmentImage, AGreyLineAmongThinBlackLinesKeepsItsGreyAndTheyKeepTheirInk)
{
    // A mid-grey line on white among black lines 0.8 and 1.5 px wide and a
    // blue one: its colour lies on the blend of white and black, where the
    // black lines' rims lie too, and they outnumber its pixels. It must keep
    // a grey near its own where it covers a pixel most, not the shade of
    // the thin black lines' cores, while the black lines keep their ink.
    using Rgb = testing_images::Rgb;
    using Line = GreyLineCase;
    const Rgb black{0, 0, 0}, blue{26, 61, 143};
    struct Case {
        const char* what;
        Line grey;
        std::vector<Line> others;
    };
    const std::vector<Line> drawing{{{117.5, 72.0, 210.0, 263.5}, 0.8, black},
                                    {{93.3, 240.1, 167.7, 112.9}, 1.5, black},
                                    {{60.8, 188.7, 198.5, 33.6}, 1.0, blue},
                                    {{100.0, 103.6, 152.6, -13.5}, 0.8, black},
                                    {{81.3, 240.4, 189.5, 89.4}, 1.5, black}};
    // The same drawing mirrored left to right.
    const auto mirrored = [](const Line& l) {
        return Line{{300.0 - l.from_to[0], l.from_to[1], 300.0 - l.from_to[2], l.from_to[3]}, l.width, l.ink};
    };
    std::vector<Line> mirror;
    for (const Line& l : drawing)
        mirror.push_back(mirrored(l));
    const Rgb mid{119, 119, 119}, paler{136, 136, 136};
    const Line across{{136.6, 103.8, 282.1, 255.0}, 1.5, mid};
    for (const Case& c : {Case{"a 1.5 px mid grey among them", across, drawing},
                          Case{"the same, mirrored", mirrored(across), mirror},
                          Case{"a 2 px paler grey", {across.from_to, 2.0, paler}, drawing},
                          Case{"a 1.5 px mid grey, steeper", {{150.0, 60.0, 250.0, 290.0}, 1.5, mid}, drawing},
                          Case{"a 1.5 px mid grey, shallower", {{120.0, 150.0, 290.0, 230.0}, 1.5, mid}, drawing}}) {
        constexpr std::uint32_t kSize = 300;
        Image img(kSize, kSize, testing_images::Rgb{255, 255, 255});
        std::vector<double> cover(std::size_t(kSize) * kSize, 0.0), black_cover = cover, elsewhere = cover;
        draw_line(img, c.grey, &cover);
        for (const Line& l : c.others)
            draw_line(img, l, l.ink == black ? &black_cover : &elsewhere);
        const RgbRaster& source = img.raster();
        const RegionMap m = segment(source, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        const auto [cores, kept] = line_cores_kept(source, m, cover, [&](std::uint32_t, std::uint32_t, std::size_t p) {
            return black_cover[p] > 0.0 || elsewhere[p] > 0.0;
        });
        ASSERT_GT(cores, 100u) << c.what;
        EXPECT_GE(double(kept), 0.8 * double(cores)) << c.what << ": " << kept << " of " << cores;
        // The black lines' best covered pixels, away from the grey line and
        // the blue one, keep a shade of their ink.
        const auto black_kept = line_cores_kept(source, m, black_cover, [&](std::uint32_t, std::uint32_t, std::size_t p) {
            return cover[p] > 0.0 || elsewhere[p] > 0.0;
        });
        ASSERT_GT(black_kept.cores, 100u) << c.what;
        EXPECT_GE(double(black_kept.kept), 0.7 * double(black_kept.cores))
            << c.what << ", the black lines: " << black_kept.kept << " of " << black_kept.cores;
    }
}

TEST(SegmentImage, AJpegdGreyLineAmongManyBlackLinesKeepsItsGrey)
{
    // Drawings of a dozen and more black lines 1-3 px wide with grey lines
    // among them, JPEG'd at 89-95. JPEG spreads every grey's shade over the
    // black lines' rims, which outnumber the grey line's own pixels: no
    // grey was a line colour, each was dropped as those rims, and the
    // grey lines were drawn black. The grey lines' centres keep their
    // shade, and the black lines their ink.
    struct Stroke {
        std::array<double, 4> from_to;
        double width;
        int level; // grey, 0 for black
    };
    struct Case {
        const char* what;
        const char* quality;
        std::vector<Stroke> strokes;
    };
    const Case cases[] = {
        {"a 1.5 px #777 line among fourteen black ones",
         "95",
         {{{313.0, 15.0, 313.0, 200.0}, 2, 0},        {{270.35, 75.14, 268.53, 335.48}, 3, 0},
          {{239.5, 33.0, 239.5, 306.0}, 1, 0},        {{340.34, 205.28, 117.12, 331.87}, 2, 0},
          {{112.5, 140.0, 112.5, 249.0}, 1, 0},       {{111.0, 120.0, 288.0, 120.0}, 2, 0},
          {{292.48, 308.98, 105.58, 320.76}, 2, 0},   {{219.94, 163.94, 71.24, 305.36}, 1.5, 0},
          {{192.5, 33.0, 192.5, 306.0}, 3, 0},        {{402.64, 19.24, 250.21, 21.56}, 1.5, 0},
          {{216.53, 193.24, 10.45, 332.62}, 1.5, 0x77}, {{117.5, 108.0, 117.5, 336.0}, 1, 0},
          {{389.22, 107.78, 454.54, 327.73}, 3, 0},   {{214.53, 180.03, 402.36, 225.51}, 3, 0}}},
        {"a 1.5 px #444 line and a 2 px #888 one among thirteen black ones",
         "89",
         {{{62.0, 320.5, 184.0, 320.5}, 1, 0},        {{160.44, 100.41, 253.59, 248.04}, 2, 0},
          {{237.55, 17.46, 436.7, 317.46}, 1.5, 0x44}, {{77.0, 145.5, 240.0, 145.5}, 1, 0},
          {{211.1, 108.74, 8.31, 238.25}, 1.5, 0},    {{423.49, 290.77, 267.22, 316.0}, 3, 0},
          {{156.0, 283.0, 470.0, 283.0}, 2, 0},       {{296.11, 29.7, 434.02, 145.59}, 3, 0},
          {{150.0, 15.0, 150.0, 161.0}, 2, 0},        {{190.5, 86.0, 190.5, 249.0}, 1, 0},
          {{155.18, 214.52, 417.57, 271.6}, 2, 0},    {{364.23, 146.52, 106.09, 321.95}, 1.5, 0},
          {{106.0, 67.0, 106.0, 271.0}, 2, 0},        {{239.39, 222.49, 76.16, 303.65}, 2, 0x88},
          {{345.0, 120.0, 345.0, 234.0}, 2, 0}}},
    };
    constexpr std::uint32_t kWidth = 480, kHeight = 360;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The drawing, and each line alone: a line's centres are where it
        // alone shows its own shade, with no other line within 3 px.
        const peer::Scratch scratch("kl-jpeg-grey-among-black");
        const auto render = [&](const std::string& name, const std::function<bool(const Stroke&)>& drawn) {
            std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"480\" height=\"360\">"
                              "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>";
            for (const Stroke& s : c.strokes)
                if (drawn(s)) {
                    char line[200];
                    std::snprintf(line, sizeof line,
                                  "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#%02x%02x%02x\" "
                                  "stroke-width=\"%.1f\"/>",
                                  s.from_to[0], s.from_to[1], s.from_to[2], s.from_to[3], s.level, s.level, s.level,
                                  s.width);
                    svg += line;
                }
            svg += "</svg>";
            scratch.write(name + ".svg", svg);
            EXPECT_EQ(peer::run_quiet({"rsvg-convert", "-b", "white", "-o", scratch.path(name + ".png"),
                                       scratch.path(name + ".svg")}),
                      0);
            auto png = testing_images::load_png(scratch.path(name + ".png"));
            EXPECT_TRUE(png.has_value());
            return png;
        };
        const auto all = render("all", [](const Stroke&) { return true; });
        ASSERT_TRUE(all.has_value());
        ASSERT_EQ(peer::run_quiet({"convert", scratch.path("all.png"), "-alpha", "off", "-quality", c.quality,
                                   scratch.path("all.jpg")}),
                  0);
        ASSERT_EQ(peer::run_quiet({"convert", scratch.path("all.jpg"), "PNG24:" + scratch.path("drawing.png")}), 0);
        const auto picture = testing_images::load_png(scratch.path("drawing.png"));
        ASSERT_TRUE(picture.has_value());
        const RegionMap m = segment(*picture);
        expect_consistent(m);
        std::vector<int> levels;
        for (const Stroke& s : c.strokes)
            if (std::ranges::find(levels, s.level) == levels.end())
                levels.push_back(s.level);
        for (const int level : levels) {
            const auto own = render("own", [&](const Stroke& s) { return s.level == level; });
            const auto rest = render("rest", [&](const Stroke& s) { return s.level != level; });
            ASSERT_TRUE(own.has_value() && rest.has_value());
            const auto clear = [&](std::size_t p) {
                const std::int64_t x = std::int64_t(p % kWidth), y = std::int64_t(p / kWidth);
                for (std::int64_t dy = -3; dy <= 3; ++dy)
                    for (std::int64_t dx = -3; dx <= 3; ++dx)
                        if (x + dx >= 0 && y + dy >= 0 && x + dx < kWidth && y + dy < kHeight &&
                            rest->data[3 * std::size_t((y + dy) * kWidth + x + dx)] < 250)
                            return false;
                return true;
            };
            const auto [centres, kept] = drawn_in_own_shade(m, *own, [&](std::size_t p) {
                return std::abs(int(own->data[3 * p]) - level) <= 12 && clear(p);
            });
            ASSERT_GT(centres, 100u) << "level " << level;
            EXPECT_GE(double(kept), (level == 0 ? 0.9 : 0.8) * double(centres))
                << "the lines of level " << level << ": " << kept << " of " << centres;
        }
    }
}

TEST(SegmentImage, AGreyLineCrossedByBlackLinesAtSeveralPlacesKeepsItsGrey)
{
    // A grey line on white crossed by thin black lines at two or three
    // places along it, at shallow angles. The filters broke its core into
    // pieces a pixel apart where it steps across a pixel row, or the
    // crossings met it over many pixels at places far apart, and the line
    // shade merge took its pieces one after another for paler stretches of
    // the black lines: the whole line was drawn black. The black lines keep
    // their ink.
    using Rgb = testing_images::Rgb;
    using Line = GreyLineCase;
    const Rgb black{2, 2, 2};
    struct Case {
        const char* what;
        Line grey;
        std::vector<Line> others;
    };
    for (const Case& c :
         {Case{"a 2.5 px dark grey crossed by a 1.25 px black line",
               {{208.8, 108.8, 437.4, 295.3}, 2.5, {88, 88, 88}},
               {{{121.4, 118.3, 495.0, 303.1}, 1.25, black},
                {{128.5, 13.4, 279.8, 190.8}, 2.0, black},
                {{4.0, 156.7, 371.0, 254.0}, 1.25, black}}},
          Case{"the same, mirrored",
               {{291.2, 108.8, 62.6, 295.3}, 2.5, {88, 88, 88}},
               {{{378.6, 118.3, 5.0, 303.1}, 1.25, black},
                {{371.5, 13.4, 220.2, 190.8}, 2.0, black},
                {{496.0, 156.7, 129.0, 254.0}, 1.25, black}}}}) {
        constexpr std::uint32_t kWidth = 500, kHeight = 320;
        Image img(kWidth, kHeight, Rgb{255, 255, 255});
        std::vector<double> cover(std::size_t(kWidth) * kHeight, 0.0), black_cover = cover, elsewhere = cover;
        draw_line(img, c.grey, &cover);
        for (const Line& l : c.others)
            draw_line(img, l, &black_cover);
        const RgbRaster& source = img.raster();
        const RegionMap m = segment(source, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        // Away from the crossings (the other lines' pixels and three more
        // either side).
        std::vector<std::uint8_t> near_others(cover.size(), 0);
        for (std::size_t p = 0; p < cover.size(); ++p)
            if (black_cover[p] > 0.0 || elsewhere[p] > 0.0) {
                const std::int64_t x = std::int64_t(p % kWidth), y = std::int64_t(p / kWidth);
                for (std::int64_t dy = -3; dy <= 3; ++dy)
                    for (std::int64_t dx = -3; dx <= 3; ++dx)
                        if (x + dx >= 0 && y + dy >= 0 && x + dx < kWidth && y + dy < kHeight)
                            near_others[std::size_t((y + dy) * kWidth + x + dx)] = 1;
            }
        const auto [cores, kept] = line_cores_kept(
            source, m, cover, [&](std::uint32_t, std::uint32_t, std::size_t p) { return near_others[p] != 0; });
        ASSERT_GT(cores, 150u) << c.what;
        EXPECT_GE(double(kept), 0.8 * double(cores)) << c.what << ": " << kept << " of " << cores;
        const auto black_kept = line_cores_kept(source, m, black_cover, [&](std::uint32_t, std::uint32_t, std::size_t p) {
            return cover[p] > 0.0 || elsewhere[p] > 0.0;
        });
        ASSERT_GT(black_kept.cores, 100u) << c.what;
        EXPECT_GE(double(black_kept.kept), 0.7 * double(black_kept.cores))
            << c.what << ", the black lines: " << black_kept.kept << " of " << black_kept.cores;
    }
}

TEST(SegmentImage, GreyRulesThatCrossEachOtherKeepTheirGreyWhereBlackLinesCrossThemBoth)
{
    // A plan's two rules of one grey, 2 px, crossing each other, each
    // crossed in turn by black lines, square and at a slant, six places
    // apiece. The two rules are one region, whose box spans the longer
    // only, while the black lines cross both: counted against that span
    // the crossings were too many for a line of its own, and both rules
    // were drawn black. Either rule alone kept its grey.
    using Rgb = testing_images::Rgb;
    const Rgb white{255, 255, 255}, black{0, 0, 0};
    struct Case {
        const char* what;
        std::uint8_t grey;
        std::uint32_t width; // of the square black lines
    };
    for (const Case& c : {Case{"#393939 rules, 2 px black lines", 0x39, 2},
                          Case{"#555555 rules, 1 px black lines", 0x55, 1},
                          Case{"#555555 rules, 2 px black lines", 0x55, 2}}) {
        constexpr std::uint32_t kWidth = 640, kHeight = 480;
        Image img(kWidth, kHeight, white);
        std::vector<double> black_cover(std::size_t(kWidth) * kHeight, 0.0);
        const auto square = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
            img.rect(x0, y0, w, h, black);
            for (std::uint32_t y = y0; y < y0 + h; ++y)
                for (std::uint32_t x = x0; x < x0 + w; ++x)
                    black_cover[std::size_t(y) * kWidth + x] = 1.0;
        };
        for (const std::uint32_t x : {150u, 200u, 450u, 500u})
            square(x, 260, c.width, 80);
        for (const std::uint32_t y : {50u, 100u, 150u, 200u, 380u, 420u})
            square(290, y, 80, c.width);
        img.stroke(80.0, 340.0, 240.0, 250.0, 1.5, black, &black_cover);
        img.stroke(380.0, 250.0, 560.0, 350.0, 1.5, black, &black_cover);
        // The grey rules over them.
        const Rgb grey{c.grey, c.grey, c.grey};
        img.rect(60, 300, 520, 2, grey);
        img.rect(330, 20, 2, 440, grey);
        const RgbRaster& source = img.raster();
        const RegionMap m = segment(source, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        const auto near_black = [&](std::int64_t x, std::int64_t y) {
            for (std::int64_t dy = -3; dy <= 3; ++dy)
                for (std::int64_t dx = -3; dx <= 3; ++dx)
                    if (x + dx >= 0 && y + dy >= 0 && x + dx < kWidth && y + dy < kHeight &&
                        black_cover[std::size_t((y + dy) * kWidth + x + dx)] > 0.0)
                        return true;
            return false;
        };
        for (const bool across : {true, false}) {
            const auto [centres, kept] = drawn_in_own_shade(m, source, [&](std::size_t p) {
                const std::int64_t x = std::int64_t(p % kWidth), y = std::int64_t(p / kWidth);
                const bool on = across ? (y == 300 || y == 301) && x >= 60 && x < 580
                                       : (x == 330 || x == 331) && y >= 20 && y < 460;
                return on && !near_black(x, y);
            });
            ASSERT_GT(centres, 600u) << c.what;
            EXPECT_GE(double(kept), 0.9 * double(centres))
                << c.what << (across ? ", the rule across: " : ", the rule down: ") << kept << " of " << centres;
        }
        // The black lines keep their ink.
        const auto [inked, black_kept] = drawn_in_own_shade(m, source, [&](std::size_t p) {
            return black_cover[p] >= 1.0 && source.data[3 * p] == 0;
        });
        ASSERT_GT(inked, 400u) << c.what;
        EXPECT_GE(double(black_kept), 0.9 * double(inked))
            << c.what << ", the black lines: " << black_kept << " of " << inked;
    }
}

// Marks of a picture: 4-connected sets of its pixels that `is_mark` holds
// for, within `box` (x0, y0, x1, y1), and how many of them the segmentation
// lost (no pixel of the mark has a region colour `is_mark` holds for). Sets of
// more than `largest` pixels (the ground around the marks) are not counted.
struct MarkCount {
    std::size_t marks = 0, lost = 0;
};

template <typename IsMark>
MarkCount count_marks(const RgbRaster& picture, const RegionMap& m, std::array<std::uint32_t, 4> box,
                      const IsMark& is_mark, std::size_t largest = std::numeric_limits<std::size_t>::max())
{
    const std::size_t w = picture.width;
    const auto mark_at = [&](std::size_t p) {
        const std::uint32_t x = std::uint32_t(p % w), y = std::uint32_t(p / w);
        return x >= box[0] && x < box[2] && y >= box[1] && y < box[3] && is_mark(picture.data.data() + 3 * p);
    };
    std::vector<std::uint8_t> seen(picture.pixel_count(), 0);
    MarkCount count;
    for (std::uint32_t y = box[1]; y < box[3]; ++y)
        for (std::uint32_t x = box[0]; x < box[2]; ++x) {
            const std::size_t start = std::size_t(y) * w + x;
            if (seen[start] || !mark_at(start))
                continue;
            std::vector<std::size_t> stack{start}, pixels;
            seen[start] = 1;
            bool kept = false;
            while (!stack.empty()) {
                const std::size_t p = stack.back();
                stack.pop_back();
                pixels.push_back(p);
                kept = kept || is_mark(m.palette[m.region_colour_index[m.labels[p]]].rgb.data());
                for (const std::size_t q : {p - 1, p + 1, p - w, p + w})
                    if (!seen[q] && mark_at(q)) {
                        seen[q] = 1;
                        stack.push_back(q);
                    }
            }
            if (pixels.size() > largest)
                continue;
            ++count.marks;
            count.lost += !kept;
        }
    return count;
}

bool is_dark(const std::uint8_t* c) { return int(c[0]) + c[1] + c[2] < 3 * 128; }

// A diagram of 1200 x 720 px, a box of 1.5 px lines and a label per line of
// `labels` (font, size in px, text, ink: near-black unless given), rendered.
struct Label {
    const char *font, *size, *text;
    const char* fill = "#111";
};

std::optional<RgbRaster> labelled_diagram(const std::vector<Label>& labels)
{
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="1200" height="720">)"
                      R"(<rect width="1200" height="720" fill="#fff"/>)"
                      R"(<rect x="40" y="40" width="600" height="400" fill="none" stroke="#222" stroke-width="1.5"/>)";
    for (std::size_t k = 0; k < labels.size(); ++k)
        svg += std::string(R"(<text x="60" y=")") + std::to_string(90 + 60 * k) + R"(" font-family=")" +
               labels[k].font + R"(" fill=")" + labels[k].fill + R"(" font-size=")" + labels[k].size + R"(">)" + labels[k].text + "</text>";
    svg += "</svg>";
    const peer::Scratch scratch("kl-diagram");
    scratch.write("diagram.svg", svg);
    return testing_images::render_svg(scratch.path("diagram.svg"), 1200);
}

TEST(SegmentImage, SmallTextInALargeDiagramKeepsItsDotsAndColons)
{
    // Labels of 12 to 16 px in a diagram of 1200 x 720 px, whose smallest
    // region is larger than a colon's dot or an i's stem: runs of such marks
    // ("ii: i:") stand beside no letter of that size, and their marks must
    // stay. A dark mark of the picture (4-connected pixels darker than mid
    // grey) stays when it keeps a dark pixel.
    const auto picture = labelled_diagram({{"DejaVu Sans", "12", "i: ii: i: iii: i: ii:"},
                                           {"DejaVu Sans", "13", "i: ii: i: iii: i: ii:"},
                                           {"DejaVu Sans", "14", "i: ii: i: iii: i: ii:"},
                                           {"DejaVu Sans", "16", "i: ii: i: iii: i: ii:"}});
    ASSERT_TRUE(picture.has_value());
    const RegionMap m = segment(*picture, std::nullopt, std::nullopt, 2);
    expect_consistent(m);
    const auto [marks, lost] = count_marks(*picture, m, {50, 60, 630, 300}, is_dark);
    // Whole runs went (35 of 127 marks). A dot split over two pixels of
    // half cover, each nearer the ground in L*a*b* than the ink, may still
    // go: one in fifty at most.
    EXPECT_GT(marks, 60u);
    EXPECT_LE(50 * lost, marks) << lost << " of " << marks << " marks";
}

TEST(SegmentImage, SmallTextKeepsItsThinStrokesAndCounters)
{
    // Labels of 12 to 14 px in a diagram whose smallest region is larger than
    // the slash of "i/j", a j's stem or the counter of a b: the strokes, drawn
    // in lighter shades of the ink than the letters, went into the ground,
    // and the counters into the letters (a b or a g became a blot). Every
    // dark mark keeps a dark pixel and every counter (a set of light pixels
    // enclosed by ink, clean white for the most part) a light one.
    const auto picture = labelled_diagram({{"DejaVu Sans", "12", "Ratio 1:20; fig. ii: i/j jig: b, g, d, q"},
                                           {"DejaVu Sans", "12.8", "Unit i: ii; list: a, b, c jig: b, g, d, q"},
                                           {"DejaVu Serif", "12", "Ratio 1:20; fig. ii: i/j jig: b, g, d, q"},
                                           {"DejaVu Serif", "12.8", "Unit i: ii; list: a, b, c jig: b, g, d, q"}});
    ASSERT_TRUE(picture.has_value());
    const RegionMap m = segment(*picture, std::nullopt, std::nullopt, 2);
    expect_consistent(m);
    const std::array<std::uint32_t, 4> text{50, 60, 630, 300};
    const auto [marks, lost] = count_marks(*picture, m, text, is_dark);
    // Ten of 289 marks went, and seven of 45 counters. A dot split over two
    // pixels of half cover may still go, and so may a counter of four pixels.
    EXPECT_GT(marks, 200u);
    EXPECT_LE(50 * lost, marks) << lost << " of " << marks << " marks";
    const auto light = [](const std::uint8_t* c) { return int(c[0]) + c[1] + c[2] > 3 * 225; };
    const auto [counters, filled] = count_marks(*picture, m, text, light, 64);
    EXPECT_GT(counters, 30u);
    EXPECT_LE(20 * filled, counters) << filled << " of " << counters << " counters";
}

// The marks of a picture as the text bench counts them: 8-connected sets of
// pixels that `inked` holds for, within `box` (x0, y0, x1, y1), each fitting
// in 9 x 9 px; a mark is lost when no pixel within a pixel of it is drawn
// (in its region's colour) in a colour `inked` holds for. The top-left
// pixels of the lost ones.
template <typename Inked>
std::pair<std::size_t, std::vector<std::array<std::uint32_t, 2>>> lost_marks(const RgbRaster& picture,
                                                                            const RegionMap& m,
                                                                            std::array<std::uint32_t, 4> box,
                                                                            const Inked& inked)
{
    const std::uint32_t w = std::uint32_t(picture.width);
    const auto at = [&](std::uint32_t x, std::uint32_t y) { return picture.data.data() + 3 * (std::size_t(y) * w + x); };
    const auto drawn = [&](std::uint32_t x, std::uint32_t y) {
        return inked(m.palette[m.region_colour_index[m.labels[std::size_t(y) * w + x]]].rgb.data());
    };
    std::vector<std::uint8_t> seen(picture.pixel_count(), 0);
    std::size_t marks = 0;
    std::vector<std::array<std::uint32_t, 2>> lost;
    for (std::uint32_t y = box[1]; y < box[3]; ++y)
        for (std::uint32_t x = box[0]; x < box[2]; ++x) {
            if (seen[std::size_t(y) * w + x] || !inked(at(x, y)))
                continue;
            std::vector<std::array<std::uint32_t, 2>> stack{{x, y}}, pixels;
            seen[std::size_t(y) * w + x] = 1;
            while (!stack.empty()) {
                const auto [px, py] = stack.back();
                stack.pop_back();
                pixels.push_back({px, py});
                for (std::uint32_t ny = py - 1; ny <= py + 1; ++ny)
                    for (std::uint32_t nx = px - 1; nx <= px + 1; ++nx)
                        if (nx >= box[0] && nx < box[2] && ny >= box[1] && ny < box[3] &&
                            !seen[std::size_t(ny) * w + nx] && inked(at(nx, ny))) {
                            seen[std::size_t(ny) * w + nx] = 1;
                            stack.push_back({nx, ny});
                        }
            }
            std::uint32_t x0 = x, x1 = x, y0 = y, y1 = y;
            for (const auto& [px, py] : pixels)
                x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
            if (x1 - x0 >= 9 || y1 - y0 >= 9)
                continue;
            ++marks;
            const bool shown = std::ranges::any_of(pixels, [&](const auto& p) {
                for (std::uint32_t ny = p[1] - 1; ny <= p[1] + 1; ++ny)
                    for (std::uint32_t nx = p[0] - 1; nx <= p[0] + 1; ++nx)
                        if (drawn(nx, ny))
                            return true;
                return false;
            });
            if (!shown)
                lost.push_back({x0, y0});
        }
    return {marks, lost};
}

TEST(SegmentImage, TheMarksOfLabelsStandingAloneOnTheirPageStay)
{
    // Diagrams of labels at 12 to 16 px in many faces and inks, on white, on
    // pale tinted boxes and on coloured panels, 1370 and 1390 px wide: their
    // smallest region is larger than a stop, a comma or an i's dot, and so
    // are the pieces the palette cuts the letters beside them into. A mark
    // standing alone on its page went into the ground as a speck, or into a
    // shade too pale to show it; on a dark slate panel whole light letters
    // went so ("till jet" read "ti l je").
    const auto luma = [](const std::uint8_t* c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; };
    struct Case {
        const char *what, *file;
        std::uint32_t width;
        std::array<std::uint32_t, 4> box;
        bool light;                                    // light marks on a dark page
        std::vector<std::array<std::uint32_t, 2>> kept; // marks main lost, by their boxes' top-left pixels
        std::size_t share;                             // at most one mark in this many lost
    };
    for (const Case& c : {
             // The dot of an i in "pin." on white, the stem of the b in "bij"
             // beside a grey frame, the i and n of "pin:" on an orange panel.
             // A single pixel of a light face at luma 199, or a light frame's
             // corner, may still go: main lost 9 of 1,460.
             Case{"dark marks on white, tints and panels", "labels_on_tints.svg", 1370, {0, 0, 1370, 822}, false,
                  {{760, 42}, {940, 395}, {96, 365}, {107, 365}}, 250},
             // Letters of a light face on the slate panel: main lost 3 of 84.
             Case{"light letters on a dark slate panel", "labels_on_panels.svg", 1390, {326, 26, 602, 162}, true,
                  {{370, 105}, {389, 105}, {340, 133}}, 40},
             // The dots of "!" and "?" in light faces, a pixel or two under
             // their stroke (past a gap of three rows at 16 px), on white,
             // tints and framed boxes: the majority filter took them for
             // specks. Main lost 56 of 923.
             Case{"dots of exclamation and question marks", "labels_with_exclamations.svg", 1240, {0, 0, 1240, 496},
                  false, {{59, 51}, {61, 111}, {126, 141}, {979, 51}, {351, 111}, {118, 51}, {398, 371}}, 100},
             // The same marks in an extra-light face on tinted grounds: a
             // dot the render half covers is paler than its stroke, and
             // every shade its letters took lay past it. Main lost 21 of 413.
             Case{"dots of an extra-light face's exclamation and question marks",
                  "exclamations_in_extralight_faces.svg", 640, {0, 0, 640, 400}, false, {}, 100},
         }) {
        SCOPED_TRACE(c.what);
        const auto picture =
            testing_images::render_svg(tracer::testing::source_dir() + "/tracer/tests/segment/data/" + c.file, c.width);
        ASSERT_TRUE(picture.has_value());
        const RegionMap m = segment(*picture, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        const auto inked = [&](const std::uint8_t* rgb) { return c.light ? luma(rgb) > 150.0 : luma(rgb) < 200.0; };
        const auto [marks, lost] = lost_marks(*picture, m, c.box, inked);
        EXPECT_GT(marks, 40u);
        for (const auto& p : c.kept)
            EXPECT_EQ(std::ranges::count(lost, p), 0) << "the mark at " << p[0] << ", " << p[1] << " went";
        EXPECT_LE(c.share * lost.size(), marks) << lost.size() << " of " << marks << " marks lost";
    }
}

TEST(SegmentImage, LabelsInHairlineFacesAreDrawnWholeNotAsTheirStemsAlone)
{
    // Labels of 12 to 16 px in Thin and ExtraLight faces, greys and colours,
    // in sixteen boxes (on white, on pale tints, in hairline frames) of a
    // diagram 1300 px wide, whose smallest region is 13 px. Their strokes
    // are thinner than a pixel: the stems, on the pixel grid, come out in a
    // pale shade of the ink, but a crossbar, a bowl's foot or an i's dot
    // spreads over two rows paler still, nearer the ground than that shade,
    // and went into the ground: "fig. 4 jolt" read as its stems. A pixel of
    // the picture 24 or more from its box's ground is a stroke's; it is
    // drawn when its region's colour lies as far from the ground.
    const auto picture = testing_images::render_svg(
        tracer::testing::source_dir() + "/tracer/tests/segment/data/labels_in_hairline_faces.svg", 1300);
    ASSERT_TRUE(picture.has_value());
    const RegionMap m = segment(*picture, std::nullopt, std::nullopt, 2);
    expect_consistent(m);
    const std::uint32_t w = std::uint32_t(picture->width);
    const auto apart_sq = [](const std::uint8_t* a, const std::uint8_t* b) {
        int sum = 0;
        for (int k = 0; k < 3; ++k)
            sum += (int(a[k]) - int(b[k])) * (int(a[k]) - int(b[k]));
        return sum;
    };
    std::size_t strokes = 0, lost = 0, pieces = 0;
    for (std::uint32_t row = 0; row < 4; ++row)
        for (std::uint32_t col = 0; col < 4; ++col) {
            const std::uint32_t x0 = 24 + 320 * col, y0 = 24 + 160 * row, x1 = x0 + 282, y1 = y0 + 138;
            const std::uint8_t* ground = picture->data.data() + 3 * (std::size_t(y0) * w + x0);
            std::vector<std::uint8_t> drawn(std::size_t(x1 - x0) * (y1 - y0), 0);
            for (std::uint32_t y = y0; y < y1; ++y)
                for (std::uint32_t x = x0; x < x1; ++x) {
                    const std::size_t p = std::size_t(y) * w + x;
                    const bool stroke = apart_sq(picture->data.data() + 3 * p, ground) >= 24 * 24;
                    const bool shown =
                        apart_sq(m.palette[m.region_colour_index[m.labels[p]]].rgb.data(), ground) > 24 * 24;
                    strokes += stroke;
                    lost += stroke && !shown;
                    drawn[std::size_t(y - y0) * (x1 - x0) + (x - x0)] = shown;
                }
            // The pieces the letters are drawn in, 8-connected.
            const std::int64_t bw = x1 - x0, bh = y1 - y0;
            std::vector<std::int64_t> stack;
            for (std::int64_t start = 0; start < bw * bh; ++start) {
                if (drawn[std::size_t(start)] != 1)
                    continue;
                ++pieces;
                drawn[std::size_t(start)] = 2;
                stack.assign(1, start);
                while (!stack.empty()) {
                    const std::int64_t q = stack.back();
                    stack.pop_back();
                    for (std::int64_t dy = -1; dy <= 1; ++dy)
                        for (std::int64_t dx = -1; dx <= 1; ++dx) {
                            const std::int64_t x = q % bw + dx, y = q / bw + dy;
                            if (x >= 0 && y >= 0 && x < bw && y < bh && drawn[std::size_t(y * bw + x)] == 1) {
                                drawn[std::size_t(y * bw + x)] = 2;
                                stack.push_back(y * bw + x);
                            }
                        }
                }
            }
        }
    // Before, 3,646 of 17,362 stroke pixels (21.0 %) went into the ground
    // and the letters were drawn in 1,000 pieces; then 3,435 (19.8 %) and
    // 954; now 3,254 (18.7 %) and 990, the more pieces being colons, stops
    // and pale bits of strokes a box's face draws where another box's ink
    // is darker, which went into the ground before. The palest pixels at
    // the strokes' far sides may still go.
    EXPECT_GT(strokes, 15000u);
    EXPECT_LE(1000 * lost, 192 * strokes) << lost << " of " << strokes << " stroke pixels in the ground";
    EXPECT_LE(pieces, 1005u);
}

// Boxes of labels at 12 to 14 px, as large as a diagram (1300 x 780 px),
// whose smallest region is larger than a letter: box k is framed in ink
// k + 1 and its four labels are set in ink k, in fonts k to k + 3.
std::optional<RgbRaster> label_boxes(const std::vector<const char*>& fonts, const std::vector<const char*>& inks)
{
    const char* lines[] = {"Unit i: 12 mm; lid: j/k", "fig. iii, ill; jig: 4/5", "Min: 3; list: a, b, c/d",
                           "Shift 10:45; skill, jill", "Site: iii; tilt: 7, jig", "lil; if: 8/9; quiz: j"};
    const char* sizes[] = {"12", "12.5", "13", "13.5", "14"};
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="1300" height="780">)"
                      R"(<rect width="1300" height="780" fill="#fff"/>)";
    std::size_t k = 0;
    for (int x = 30; x < 1060; x += 260)
        for (int y = 30; y < 640; y += 150, ++k) {
            svg += R"(<rect x=")" + std::to_string(x) + R"(" y=")" + std::to_string(y) +
                   R"(" width="230" height="120" rx="5" fill="none" stroke=")" + inks[(k + 1) % inks.size()] +
                   R"(" stroke-width="1.2"/>)";
            for (std::size_t line = 0; line < 4; ++line)
                svg += R"(<text x=")" + std::to_string(x + 8) + R"(" y=")" + std::to_string(y + 24 + 26 * int(line)) +
                       R"(" font-family=")" + fonts[(k + line) % fonts.size()] + R"(" font-size=")" +
                       sizes[(k + line) % 5] + R"(" fill=")" + inks[k % inks.size()] + R"(">)" +
                       lines[(3 * k + line) % 6] + "</text>";
        }
    svg += "</svg>";
    const peer::Scratch scratch("kl-label-boxes");
    scratch.write("labels.svg", svg);
    return testing_images::render_svg(scratch.path("labels.svg"), 1300);
}

// Boxes of labels as the text bench's diagrams lay them out: each box in
// one font, each of its four lines in the next of `inks`, `width` wide and
// three fifths as high.
std::optional<RgbRaster> diagram_labels(std::uint32_t width, const std::vector<const char*>& fonts,
                                        const std::vector<const char*>& inks)
{
    const char* lines[] = {"Ratio 1:20; fig. ii: i/j", "min: 12 mm; max: 40 mm", "Unit i: ii; list: a, b, c",
                           "Time 10:45 - jig: fit",    "fill; lilt: jill, till", "Slit 3/4 i; jib: nil",
                           "Axis j: 1/2; ink: lilac",  "Grid i, ii, iii; off: 0.5"};
    const char* sizes[] = {"12", "12.5", "13", "13.5", "14"};
    const std::uint32_t height = width * 3 / 5;
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" + std::to_string(width) + R"(" height=")" +
                      std::to_string(height) + R"("><rect width="100%" height="100%" fill="#fff"/>)";
    std::size_t k = 0;
    for (std::uint32_t x = 30; x + 250 < width; x += 280)
        for (std::uint32_t y = 30; y + 140 < height; y += 150, ++k) {
            std::string family = fonts[k % fonts.size()], weight = "400";
            for (const auto& [style, value] : {std::pair{" Extra Light", "200"}, {" Light", "300"}, {" Thin", "100"}})
                if (family.ends_with(style)) {
                    family.resize(family.size() - std::string_view(style).size());
                    weight = value;
                    break;
                }
            svg += R"(<rect x=")" + std::to_string(x) + R"(" y=")" + std::to_string(y) +
                   R"(" width="250" height="130" rx="6" fill="none" stroke="#222" stroke-width="1.5"/>)";
            for (std::size_t line = 0; line < 4; ++line) {
                const std::size_t n = k * 4 + line;
                svg += R"(<text x=")" + std::to_string(x + 10) + R"(" y=")" + std::to_string(y + 26 + 28 * line) +
                       R"(" font-family=")" + family + R"(" font-weight=")" + weight + R"(" font-size=")" +
                       sizes[n % 5] + R"(" fill=")" + inks[(k + line) % inks.size()] + R"(">)" + lines[n % 8] +
                       "</text>";
            }
        }
    svg += "</svg>";
    const peer::Scratch scratch("kl-diagram-labels");
    scratch.write("labels.svg", svg);
    return testing_images::render_svg(scratch.path("labels.svg"), width);
}

bool is_inked(const std::uint8_t* c) { return 299 * c[0] + 587 * c[1] + 114 * c[2] < 200000; }
bool is_light(const std::uint8_t* c) { return 299 * c[0] + 587 * c[1] + 114 * c[2] >= 230000; }

TEST(SegmentImage, PaleAndHairlineTextAloneOnWhiteIsDrawn)
{
    // Lines of text whose every pixel lies near the ground: a hairline
    // face's mid grey, whose anti-aliased strokes never get dark, and a
    // pale grey, crisp or blurred. No line colour was found for them and
    // whole lines traced to the ground alone. A stroke pixel (darker than
    // the ground by a few levels) counts as drawn when its region is not
    // the ground's.
    struct Case {
        const char* what;
        const char* family;
        const char* weight;
        const char* ink;
        const char* size;
        double sigma; // of a blur, px; none when 0
    };
    // A hairline face's light grey at 13 px peaks a few levels of L*a*b*
    // off the ground only, nearer it than a blurred rule's floor may be; a
    // thin face's pale grey blurred is smoothed flatter still.
    for (const Case& c : {Case{"a hairline face's mid grey, 14 px", "Lato", "100", "#666666", "14", 0.0},
                          Case{"a thin face's pale grey, 14 px", "Inter", "100", "#b8b8b8", "14", 0.0},
                          Case{"a light face's pale grey, 16 px, blurred", "Inter", "200", "#c8c8c8", "16", 0.6},
                          Case{"a hairline face's light grey, 13 px", "Lato Hairline", "400", "#999999", "13", 0.0},
                          Case{"a thin face's paler grey, 15 px, blurred", "Cantarell", "100", "#c8c8c8", "15", 0.5}}) {
        std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="600" height="200">)"
                          R"(<rect width="100%" height="100%" fill="#fff"/>)";
        for (int line = 0; line < 5; ++line)
            svg += R"(<text x="12" y=")" + std::to_string(30 + 34 * line) + R"(" font-family=")" + c.family +
                   R"(" font-weight=")" + c.weight + R"(" font-size=")" + c.size + R"(" fill=")" + c.ink +
                   R"(">open window: 12.5 quiet line, e.g. minimum</text>)";
        svg += "</svg>";
        const peer::Scratch scratch("kl-faint-lines");
        scratch.write("lines.svg", svg);
        auto picture = testing_images::render_svg(scratch.path("lines.svg"), 600);
        ASSERT_TRUE(picture.has_value()) << c.what;
        if (c.sigma > 0.0)
            picture = gaussian_blurred(*picture, c.sigma);
        const RegionMap m = segment(*picture);
        expect_consistent(m);
        const auto ground = m.region_colour_index[m.labels[0]];
        std::size_t strokes = 0, drawn = 0;
        for (std::size_t p = 0; p < std::size_t(600) * 200; ++p) {
            const std::uint8_t* px = picture->data.data() + 3 * p;
            if (int(px[0]) + px[1] + px[2] > 3 * (255 - 12))
                continue;
            ++strokes;
            drawn += m.region_colour_index[m.labels[p]] != ground;
        }
        ASSERT_GT(strokes, 1000u) << c.what;
        EXPECT_GE(10 * drawn, 7 * strokes) << c.what << ": " << drawn << " of " << strokes << " stroke pixels drawn";
    }
}

TEST(SegmentImage, TheThinnestFacesOfAColouredInkKeepItsHue)
{
    // Lines of weight-100 and -200 faces in two greys and two colours. A
    // coloured stroke's pixels a third of the way to their ink lie nearer in
    // L*a*b* to the pale shade of another ink (a mid grey's, a pale blue's)
    // than to any shade of their own, and within the slack of that shade's
    // blend with the ground: they took it, and the thinnest letters were
    // drawn in another ink or broke into specks that went into the ground.
    // A stroke pixel here lies on its ink's blend with the ground, a fifth
    // of the way or more; it is drawn in its hue when its colour lies on
    // that blend too.
    struct Case {
        const char* what;
        const char* ground;
        std::array<const char*, 4> inks; // the third is the one looked at
        std::array<std::pair<const char*, const char*>, 4> faces;
    };
    for (const Case& c :
         {Case{"violet beside a blue and two greys", "#f3f6fa", {"#646464", "#737373", "#7b3fa0", "#4d5fa8"},
               {{{"Lato", "100"}, {"Roboto", "100"}, {"Inter", "200"}, {"URW Bookman", "300"}}}},
          Case{"green beside a red and two greys", "#fffef5", {"#555555", "#8a8a8a", "#43a047", "#e53935"},
               {{{"Inter", "200"}, {"Inter", "100"}, {"Liberation Sans", "400"}, {"DejaVu Sans", "200"}}}}}) {
        const char* lines[] = {"lilac ink; fill it", "jill, till: lilt",   "Slit 3/4 in vinyl",
                               "Unit list: a, b, c", "Quiet brown fox", "Grid iii off 0.5"};
        const char* sizes[] = {"12", "13", "14"};
        constexpr std::uint32_t kW = 420, kLines = 32, kH = 24 * kLines + 20;
        std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" + std::to_string(kW) +
                          R"(" height=")" + std::to_string(kH) + R"("><rect width="100%" height="100%" fill=")" +
                          c.ground + R"("/>)";
        std::vector<std::uint32_t> looked_at; // baselines of the third ink's lines
        for (std::uint32_t n = 0; n < kLines; ++n) {
            const auto& [family, weight] = c.faces[n / 8];
            const std::uint32_t y = 24 + 24 * n;
            if (n % 4 == 2)
                looked_at.push_back(y);
            svg += R"(<text x="12" y=")" + std::to_string(y) + R"(" font-family=")" + family +
                   R"(" font-weight=")" + weight + R"(" font-size=")" + sizes[n % 3] + R"(" fill=")" +
                   c.inks[n % 4] + R"(">)" + lines[n % 6] + "</text>";
        }
        svg += "</svg>";
        const peer::Scratch scratch("kl-thinnest-faces");
        scratch.write("lines.svg", svg);
        const auto picture = testing_images::render_svg(scratch.path("lines.svg"), int(kW));
        ASSERT_TRUE(picture.has_value()) << c.what;
        const RegionMap m = segment(*picture);
        expect_consistent(m);
        const auto rgb_of = [](const char* hex) {
            const unsigned long v = std::strtoul(hex + 1, nullptr, 16);
            return std::array<double, 3>{double(v >> 16), double((v >> 8) & 0xff), double(v & 0xff)};
        };
        const auto ground = rgb_of(c.ground), ink = rgb_of(c.inks[2]);
        // Where a colour lies along the blend from the ground to the ink, and how far off it.
        const auto on_blend = [&](const auto& q) {
            double t = 0.0, span = 0.0;
            for (std::size_t i = 0; i < 3; ++i) {
                t += (q[i] - ground[i]) * (ink[i] - ground[i]);
                span += (ink[i] - ground[i]) * (ink[i] - ground[i]);
            }
            t /= span;
            double off = 0.0;
            for (std::size_t i = 0; i < 3; ++i) {
                const double d = q[i] - ground[i] - t * (ink[i] - ground[i]);
                off += d * d;
            }
            return std::pair{t, std::sqrt(off)};
        };
        const auto ground_index = m.region_colour_index[m.labels[0]];
        std::size_t strokes = 0, other_hue = 0;
        for (const std::uint32_t base : looked_at)
            for (std::uint32_t y = base - 14; y < base + 5; ++y)
                for (std::uint32_t x = 0; x < kW; ++x) {
                    const std::size_t p = std::size_t(y) * kW + x;
                    const std::uint8_t* px = picture->data.data() + 3 * p;
                    const auto [t, off] = on_blend(std::array<double, 3>{double(px[0]), double(px[1]), double(px[2])});
                    if (t < 0.2 || off > 6.0)
                        continue;
                    ++strokes;
                    const auto k = m.region_colour_index[m.labels[p]];
                    if (k == ground_index)
                        continue;
                    const auto& drawn = m.palette[k].rgb;
                    const auto [dt, doff] =
                        on_blend(std::array<double, 3>{double(drawn[0]), double(drawn[1]), double(drawn[2])});
                    other_hue += dt < 0.1 || doff > 12.0;
                }
        ASSERT_GT(strokes, 1000u) << c.what;
        // 15 of 1,545 and 11 of 1,892 before; hardly any now.
        EXPECT_LE(400 * other_hue, strokes) << c.what << ": " << other_hue << " of " << strokes
                                           << " stroke pixels drawn in another hue";
    }
}

TEST(SegmentImage, APaleGreyWordBesideAPaleBlueWordsLineColourIsDrawn)
{
    // Light faces in a pale grey, a pale blue and a pale tan on white. The
    // blue words' line colour, a pale blend of the blue, was taken first and
    // lay within the distance kept between line colours of the grey words'
    // own, so the grey got no colour; its pixels could not take the blue
    // either, and whole grey strokes went into the ground (88 of 452 grey
    // stroke pixels; some of a hairline's rims still may). A stroke pixel is
    // one darker than the ground by a few levels; grey when its channels are
    // within 6.
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="320">)"
                      R"(<rect width="100%" height="100%" fill="#fff"/>)";
    struct Line {
        const char* x;
        const char* y;
        const char* family;
        const char* size;
        const char* ink;
        const char* text;
    };
    for (const Line& l : {Line{"29.25", "30", "Roboto Condensed", "14", "#a4a4a4", "jij. lili. i.e."},
                          Line{"29.31", "60.39", "Roboto Condensed", "15", "#9fb8c8", "lili. St. 12: 12:30"},
                          Line{"28.89", "90.61", "Roboto Condensed", "13.5", "#c8b894", "ij: ee: ee. a: b"},
                          Line{"29.01", "120.34", "Roboto Condensed", "12.5", "#a4a4a4", "jij. v2.1: lili."},
                          Line{"29.26", "190.51", "Inter", "12.5", "#9fb8c8", "re: j. jij. ee: ee."},
                          Line{"28.42", "220.72", "Inter", "14", "#c8b894", "ee: ee. a.m. No. 8"},
                          Line{"28.31", "250.26", "Inter", "13", "#a4a4a4", "fig. 3: mini: i. jij."},
                          Line{"30.36", "280.73", "Inter", "12", "#9fb8c8", "12:30 i.e. No. 8"}})
        svg += std::string(R"(<text x=")") + l.x + R"(" y=")" + l.y + R"(" font-family=")" + l.family +
               R"(" font-weight="300" font-size=")" + l.size + R"(" fill=")" + l.ink + R"(">)" + l.text + "</text>";
    svg += "</svg>";
    const peer::Scratch scratch("kl-pale-grey-beside-blue");
    scratch.write("lines.svg", svg);
    const auto picture = testing_images::render_svg(scratch.path("lines.svg"), 300);
    ASSERT_TRUE(picture.has_value());
    const RegionMap m = segment(*picture);
    expect_consistent(m);
    const auto ground = m.region_colour_index[m.labels[0]];
    std::size_t grey = 0, grey_drawn = 0, tinted = 0, tinted_drawn = 0;
    for (std::size_t p = 0; p < picture->pixel_count(); ++p) {
        const std::uint8_t* px = picture->data.data() + 3 * p;
        if (int(px[0]) + px[1] + px[2] > 3 * (255 - 24))
            continue;
        const bool drawn = m.region_colour_index[m.labels[p]] != ground;
        if (std::max({px[0], px[1], px[2]}) - std::min({px[0], px[1], px[2]}) < 6) {
            ++grey;
            grey_drawn += drawn;
        } else {
            ++tinted;
            tinted_drawn += drawn;
        }
    }
    ASSERT_GT(grey, 400u);
    ASSERT_GT(tinted, 900u);
    EXPECT_GE(10 * grey_drawn, 9 * grey) << grey_drawn << " of " << grey << " grey stroke pixels drawn";
    EXPECT_GE(100 * tinted_drawn, 85 * tinted) << tinted_drawn << " of " << tinted << " tinted stroke pixels drawn";
}

// A pale tint and its ground, for the crisp tint tests.
struct PaleTint {
    const char* what;
    const char* family;
    const char* ink;
    const char* ground;
    std::array<float, 3> ink_rgb;
    std::array<float, 3> ground_rgb;
};

// The 8-connected sets of `on` pixels of a W x H picture whose box fits in
// `box` x `box`: its dots, stops and colons' dots.
std::vector<std::vector<std::int64_t>> small_marks(const std::vector<std::uint8_t>& on, std::int64_t W, std::int64_t H,
                                                   std::int64_t box)
{
    std::vector<std::vector<std::int64_t>> marks;
    std::vector<std::uint8_t> seen(on.size(), 0);
    for (std::int64_t start = 0; start < W * H; ++start) {
        if (!on[std::size_t(start)] || seen[std::size_t(start)])
            continue;
        std::vector<std::int64_t> stack{start}, mark;
        seen[std::size_t(start)] = 1;
        while (!stack.empty()) {
            const std::int64_t q = stack.back();
            stack.pop_back();
            mark.push_back(q);
            for (std::int64_t dy = -1; dy <= 1; ++dy)
                for (std::int64_t dx = -1; dx <= 1; ++dx) {
                    const std::int64_t x = q % W + dx, y = q / W + dy;
                    if (x >= 0 && y >= 0 && x < W && y < H && on[std::size_t(y * W + x)] &&
                        !seen[std::size_t(y * W + x)]) {
                        seen[std::size_t(y * W + x)] = 1;
                        stack.push_back(y * W + x);
                    }
                }
        }
        std::int64_t x0 = W, x1 = 0, y0 = H, y1 = 0;
        for (const std::int64_t q : mark) {
            x0 = std::min(x0, q % W), x1 = std::max(x1, q % W);
            y0 = std::min(y0, q / W), y1 = std::max(y1, q / W);
        }
        if (x1 - x0 < box && y1 - y0 < box)
            marks.push_back(std::move(mark));
    }
    return marks;
}

// `lines` lines of `text` in the tint at 15 px on its ground, 600 px wide and
// `height` tall, each line `indent` px further in than the one above.
std::string tint_lines_svg(const PaleTint& c, const std::string& text, int height, int lines, int indent)
{
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="600" height=")" + std::to_string(height) +
                      R"("><rect width="100%" height="100%" fill=")" + std::string(c.ground) + R"("/>)";
    for (int line = 0; line < lines; ++line)
        svg += R"(<text x=")" + std::to_string(12 + indent * line) + R"(" y=")" + std::to_string(30 + 34 * line) +
               R"(" font-family=")" + c.family + R"(" font-size="15" fill=")" + c.ink + R"(">)" + text + "</text>";
    return svg + "</svg>";
}

std::optional<RgbRaster> tint_lines(const PaleTint& c, const std::string& text, int height, int lines, int indent)
{
    const peer::Scratch scratch("kl-pale-tint");
    scratch.write("lines.svg", tint_lines_svg(c, text, height, lines, indent));
    return testing_images::render_svg(scratch.path("lines.svg"), 600);
}


// How a tint's 600 x 200 lines came out: the pixels `shown` has most of the
// way to the tint, and how many of them are drawn nearer the tint than the
// ground; the ground pixels with nothing but the ground within `reach` px,
// and how many of those are drawn in the tint.
struct TintDrawn {
    std::size_t strokes = 0, drawn = 0, plain = 0, smeared = 0;
};

TintDrawn tint_drawn(const RegionMap& m, const RgbRaster& shown, const PaleTint& c, std::size_t reach)
{
    const Lab ink = srgb_to_lab(c.ink_rgb[0], c.ink_rgb[1], c.ink_rgb[2]);
    const Lab ground = srgb_to_lab(c.ground_rgb[0], c.ground_rgb[1], c.ground_rgb[2]);
    const float contrast = std::sqrt(lab_distance(ink, ground));
    const auto lab_at = [&](std::size_t p) {
        const std::uint8_t* px = shown.data.data() + 3 * p;
        return srgb_to_lab(float(px[0]), float(px[1]), float(px[2]));
    };
    const auto tinted = [&](std::size_t p) {
        const Lab& drawn = m.palette[m.region_colour_index[m.labels[p]]].lab;
        return lab_distance(drawn, ink) < lab_distance(drawn, ground);
    };
    TintDrawn t;
    for (std::size_t y = 0; y < 200; ++y)
        for (std::size_t x = 0; x < 600; ++x) {
            const std::size_t p = y * 600 + x;
            if (std::sqrt(lab_distance(lab_at(p), ground)) >= 0.75f * contrast) {
                ++t.strokes;
                t.drawn += tinted(p);
                continue;
            }
            bool clear = true;
            for (std::size_t ny = y < reach ? 0 : y - reach; clear && ny <= std::min<std::size_t>(199, y + reach); ++ny)
                for (std::size_t nx = x < reach ? 0 : x - reach; clear && nx <= std::min<std::size_t>(599, x + reach);
                     ++nx)
                    clear = lab_distance(lab_at(ny * 600 + nx), ground) < 1.0f;
            t.plain += clear;
            t.smeared += clear && tinted(p);
        }
    return t;
}

TEST(SegmentImage, CrispPaleTintTextIsDrawnInItsTint)
{
    // Crisp words in a pale tint a few L*a*b* off their ground. The smoothing
    // evens their thin strokes to within a few levels of the ground, where
    // no floor of a stroke showed, and their pixels, labelled from the
    // smoothed picture, went to the ground: whole lines traced to the ground
    // alone. A stroke pixel (most of the way from the ground to the tint in
    // the picture) counts as drawn when its colour lies nearer the tint than
    // the ground; the plain ground away from the words stays the ground.
    for (const PaleTint& c : {PaleTint{"a pale grey on a light grey, 15 px", "Noto Sans", "#e5e5e5", "#f2f2f2",
                                   {229, 229, 229}, {242, 242, 242}},
                              PaleTint{"a pale blue on white, 15 px", "DejaVu Sans", "#ecf4f8", "#ffffff",
                                   {236, 244, 248}, {255, 255, 255}},
                              PaleTint{"a pale brown on cream, 15 px", "Liberation Sans", "#f3ebdf", "#fdf8ee",
                                   {243, 235, 223}, {253, 248, 238}},
                              // A hue more than a shade: its strokes step a few
                              // levels below the ground only.
                              PaleTint{"a pale pink on white, 15 px", "Lato", "#faf1f7", "#ffffff",
                                   {250, 241, 247}, {255, 255, 255}},
                              // Under 3 L*a*b* off the ground: the strokes'
                              // floors join, yet their colour lies nearer the
                              // ground than a grainy ground's would be let.
                              PaleTint{"a pale blue-grey on a bluish white, 2.8 L*a*b*, 15 px", "Liberation Sans",
                                   "#eaf0f3", "#f4f6f8", {234, 240, 243}, {244, 246, 248}},
                              PaleTint{"a pale grey on white, 2.8 L*a*b*, 15 px", "Roboto", "#f7f7f7", "#ffffff",
                                   {247, 247, 247}, {255, 255, 255}},
                              // Nearer still: the strokes' middles step less
                              // than the finer floors' steps below the ground.
                              PaleTint{"a pale blue-grey on a light grey, 2.6 L*a*b*, 15 px", "Noto Sans", "#e1e2e6",
                                   "#e8e8e8", {225, 226, 230}, {232, 232, 232}}}) {
        const auto picture = tint_lines(c, "open window: 12.5 quiet line, e.g. minimum", 200, 5, 0);
        ASSERT_TRUE(picture.has_value()) << c.what;
        const RegionMap m = segment(*picture);
        expect_consistent(m);
        const TintDrawn t = tint_drawn(m, *picture, c, 3);
        ASSERT_GT(t.strokes, 1000u) << c.what;
        EXPECT_GE(10 * t.drawn, 7 * t.strokes) << c.what << ": " << t.drawn << " of " << t.strokes << " stroke pixels drawn";
        EXPECT_EQ(t.smeared, 0u) << c.what << ": of " << t.plain << " plain ground pixels";
    }
}

TEST(SegmentImage, JpegdPaleTintTextOnATintedGroundIsDrawnInItsTint)
{
    // Crisp words in a pale tint on a tinted ground, JPEG'd: the ringing
    // beside their strokes lightens the ground here and there, so the look
    // in the picture did not count them crisp, and the smoothed picture
    // shows no floors: every line traced to the ground alone. The clean
    // render tells the strokes (most of the way to the tint) and the ground
    // well away from them, which must stay the ground despite the grain.
    struct Case {
        PaleTint tint;
        int quality;
    };
    for (const Case& c : {Case{{"a pale blue-grey on a bluish white", "Noto Sans", "#e7eaf0", "#f4f6f8",
                                {231, 234, 240}, {244, 246, 248}}, 84},
                          Case{{"a pale brown on cream", "Liberation Serif", "#f1e5d6", "#f8f4e6",
                                {241, 229, 214}, {248, 244, 230}}, 84},
                          Case{{"a pale pink on cream", "DejaVu Sans", "#f3e6e0", "#fdf8ee",
                                {243, 230, 224}, {253, 248, 238}}, 86}}) {
        const peer::Scratch scratch("kl-jpeg-tint");
        scratch.write("lines.svg", tint_lines_svg(c.tint, "open window: 12.5 quiet line, e.g. minimum", 200, 5, 0));
        ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-w", "600", "-o", scratch.path("clean.png"), scratch.path("lines.svg")}), 0);
        ASSERT_EQ(peer::run_quiet({"convert", scratch.path("clean.png"), "-quality", std::to_string(c.quality),
                                   scratch.path("lines.jpg")}),
                  0);
        ASSERT_EQ(peer::run_quiet({"convert", scratch.path("lines.jpg"), "PNG24:" + scratch.path("lines.png")}), 0);
        const auto clean = testing_images::load_png(scratch.path("clean.png"));
        const auto picture = testing_images::load_png(scratch.path("lines.png"));
        ASSERT_TRUE(clean.has_value() && picture.has_value()) << c.tint.what;
        const RegionMap m = segment(*picture);
        expect_consistent(m);
        // The clean render tells strokes from ground: the JPEG'd one rings.
        const TintDrawn t = tint_drawn(m, *clean, c.tint, 4);
        ASSERT_GT(t.strokes, 1000u) << c.tint.what;
        EXPECT_GE(10 * t.drawn, 6 * t.strokes)
            << c.tint.what << ": " << t.drawn << " of " << t.strokes << " stroke pixels drawn";
        EXPECT_EQ(t.smeared, 0u) << c.tint.what << ": of " << t.plain << " plain ground pixels";
    }
}

// `svg` rendered `width` px wide, and that render saved as JPEG of `quality`
// with its colour halved (4:2:0, as most cameras and web images are) and read
// back; both empty where a step failed.
struct JpegdRender {
    std::optional<RgbRaster> clean, picture;
};

JpegdRender jpegd_render(const peer::Scratch& scratch, const std::string& svg, int width, int quality)
{
    scratch.write("words.svg", svg);
    if (peer::run_quiet({"rsvg-convert", "-w", std::to_string(width), "-o", scratch.path("clean.png"),
                         scratch.path("words.svg")}) != 0 ||
        peer::run_quiet({"convert", scratch.path("clean.png"), "-quality", std::to_string(quality), "-sampling-factor",
                         "4:2:0", scratch.path("words.jpg")}) != 0 ||
        peer::run_quiet({"convert", scratch.path("words.jpg"), "PNG24:" + scratch.path("words.png")}) != 0)
        return {};
    return {testing_images::load_png(scratch.path("clean.png")), testing_images::load_png(scratch.path("words.png"))};
}

TEST(SegmentImage, WhiteRoadsOnAPaleGroundStayWhiteBesideALabelsInk)
{
    // A street map: white roads 1.5-3 px wide at slants across a pale ground
    // about 6 L*a*b* from white, a block and a park, and a label in a dark
    // ink. The roads lie within the usual distance of the ground; with no
    // ink in the picture they were looked for nearer it and kept, but the
    // label's ink, found at the usual distance, stopped that look and the
    // roads went into the ground, crisp or JPEG'd. Light words on a dark
    // block, whose nearest fill is a page far off, are no such roads (see
    // JpegdLightWordsOnASaturatedBlockStayLight).
    struct Case {
        const char* what;
        const char* ground;
        const char* width;
        int quality; // of a JPEG; none when 0
    };
    for (const Case& c : {Case{"a grey ground, 2 px", "#eeecea", "2", 0}, Case{"a warm ground, 3 px", "#f0ebe6", "3", 0},
                          Case{"a grey ground, 1.5 px", "#edecea", "1.5", 0},
                          Case{"a grey ground, 3 px, JPEG'd", "#efefea", "3", 85}}) {
        const std::string svg =
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="240" height="180">)"
            R"(<rect width="240" height="180" fill=")" + std::string(c.ground) + R"("/>)"
            R"(<rect x="20" y="110" width="60" height="40" fill="#dcd4cf"/><rect x="150" y="20" width="50" height="30" fill="#c4e2b4"/>)"
            R"(<g stroke="#ffffff" stroke-width=")" + std::string(c.width) + R"(">)"
            R"(<line x1="0" y1="30" x2="240" y2="150"/><line x1="40" y1="0" x2="90" y2="180"/>)"
            R"(<line x1="0" y1="170" x2="240" y2="60"/><line x1="170" y1="0" x2="130" y2="180"/></g>)"
            R"(<text x="100" y="100" font-family="DejaVu Sans" font-size="11" fill="#46464f">Mill Ln</text></svg>)";
        const peer::Scratch scratch("kl-white-roads");
        JpegdRender drawn;
        if (c.quality > 0) {
            drawn = jpegd_render(scratch, svg, 240, c.quality);
        } else {
            scratch.write("map.svg", svg);
            drawn.clean = drawn.picture = testing_images::render_svg(scratch.path("map.svg"), 240);
        }
        ASSERT_TRUE(drawn.clean.has_value() && drawn.picture.has_value()) << c.what;
        const RegionMap m = segment(*drawn.picture);
        expect_consistent(m);
        // A road's middle: a pixel as white as the road, well off the label.
        std::size_t middles = 0, kept = 0;
        for (std::uint32_t y = 0; y < 180; ++y)
            for (std::uint32_t x = 0; x < 240; ++x) {
                const std::size_t p = std::size_t(y) * 240 + x;
                const std::uint8_t* c0 = drawn.clean->data.data() + 3 * p;
                if (*std::min_element(c0, c0 + 3) < 252 || (x >= 95 && x <= 150 && y >= 85 && y <= 105))
                    continue;
                ++middles;
                const auto& got = m.palette[m.region_colour_index[m.labels[p]]].rgb;
                kept += *std::min_element(got.begin(), got.end()) >= 248;
            }
        ASSERT_GT(middles, 400u) << c.what;
        EXPECT_GE(10 * kept, 9 * middles) << c.what << ": " << kept << " of " << middles << " road middles drawn white";
    }
}

TEST(SegmentImage, JpegdPaleRoadsOnAPaleGroundKeepTheirColour)
{
    // A street map saved as JPEG: white and cream roads 1-2.5 px wide at
    // slants across a pale ground 4-7 L*a*b* below them, over a block and a
    // park, and a label in a dark ink. Blurred by the compression the roads'
    // middles lie a few L*a*b* off the ground and no pixel of them is flat,
    // and they went into the ground. A road's middle is kept when it is
    // drawn 3 levels and more nearer the road's colour than the ground is
    // (its JPEG'd middle lies between them). Without roads the label's
    // ringing on the ground takes no lighter colour.
    struct Case {
        const char* what;
        const char* ground;
        const char* road;
        const char* width;
        int quality;
    };
    for (const Case& c : {Case{"white on grey, 1.5 px, q 70", "#f0f1ed", "#ffffff", "1.5", 70},
                          Case{"white on warm, 2 px, q 80", "#f2efe9", "#ffffff", "2", 80},
                          Case{"white on grey, 1 px, q 90", "#eeeeea", "#ffffff", "1", 90},
                          Case{"cream on beige, 2.5 px, q 62", "#eee9dc", "#fcf8e8", "2.5", 62},
                          Case{"no roads, q 70", "#f0f1ed", nullptr, "2", 70}}) {
        const std::string roads =
            c.road ? R"(<g stroke=")" + std::string(c.road) + R"(" stroke-width=")" + std::string(c.width) + R"(">)"
                     R"(<line x1="0" y1="30" x2="240" y2="150"/><line x1="40" y1="0" x2="90" y2="180"/>)"
                     R"(<line x1="0" y1="170" x2="240" y2="60"/><line x1="170" y1="0" x2="130" y2="180"/></g>)"
                   : std::string();
        const std::string svg =
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="240" height="180">)"
            R"(<rect width="240" height="180" fill=")" + std::string(c.ground) + R"("/>)"
            R"(<rect x="20" y="110" width="60" height="40" fill="#ddd6d2"/><rect x="150" y="20" width="50" height="30" fill="#c8e4b8"/>)" +
            roads +
            R"(<text x="100" y="100" font-family="DejaVu Sans" font-size="11" fill="#3c3c46">Mill Ln</text></svg>)";
        const peer::Scratch scratch("kl-jpegd-roads");
        const JpegdRender drawn = jpegd_render(scratch, svg, 240, c.quality);
        ASSERT_TRUE(drawn.clean.has_value() && drawn.picture.has_value()) << c.what;
        const RegionMap m = segment(*drawn.picture);
        expect_consistent(m);
        const auto level = [](const char* hex, int k) { return std::stoi(std::string(hex + 1 + 2 * k, 2), nullptr, 16); };
        const auto apart = [&](const auto& rgb, const char* hex) {
            int most = 0;
            for (int k = 0; k < 3; ++k)
                most = std::max(most, std::abs(int(rgb[std::size_t(k)]) - level(hex, k)));
            return most;
        };
        const std::array<int, 3> ground{level(c.ground, 0), level(c.ground, 1), level(c.ground, 2)};
        std::size_t middles = 0, kept = 0, lighter = 0;
        for (std::uint32_t y = 0; y < 180; ++y)
            for (std::uint32_t x = 0; x < 240; ++x) {
                const std::size_t p = std::size_t(y) * 240 + x;
                const auto& got = m.palette[m.region_colour_index[m.labels[p]]].rgb;
                const std::uint8_t* clean = drawn.clean->data.data() + 3 * p;
                lighter += !c.road && got[0] + got[1] + got[2] > ground[0] + ground[1] + ground[2] + 6;
                // A road's middle on the ground: its clean render the road's colour, well off the label and the fills.
                const bool on_ground = !((x >= 95 && x <= 150 && y >= 85 && y <= 105) ||
                                         (x >= 17 && x <= 83 && y >= 107 && y <= 153) ||
                                         (x >= 147 && x <= 203 && y >= 17 && y <= 53));
                if (!c.road || !on_ground || 3 * apart(clean, c.road) > apart(ground, c.road))
                    continue;
                ++middles;
                kept += apart(got, c.road) + 3 <= apart(ground, c.road);
            }
        if (!c.road) {
            EXPECT_EQ(lighter, 0u) << c.what << ": pixels drawn lighter than the ground";
            continue;
        }
        ASSERT_GT(middles, 150u) << c.what;
        EXPECT_GE(10 * kept, 6 * middles) << c.what << ": " << kept << " of " << middles << " road middles kept";
    }
}

TEST(SegmentImage, ShortPaleGreyRulesAmongBlackLinesKeepTheirGrey)
{
    // Line drawings on white: black lines, some slanted and anti-aliased, a
    // black label, and a few short 1-2 px rules of a pale grey, 40-70 px
    // long. The greys hold fewer pixels than a line colour's share, or hold
    // it only with the black lines' rims of their shade, and lines that
    // short are no lines of their own across the picture: the rules went
    // into the ground, or took the other grey's colour. Their centres keep
    // their grey, and the black lines their ink, crisp or JPEG'd.
    struct Rule {
        int x, y, w, h; // a crisp rect
        int level;
    };
    struct Case {
        const char* what;
        int width, height, quality; // quality 0: crisp
        std::vector<Rule> rules;
        bool aliased = false; // black lines drawn aliased, with no label: no rim shades between the greys
    };
    const Case cases[] = {
        {"a 1 px #969696 rule of 56 px, crisp", 800, 600, 0, {{120, 200, 56, 1, 0x96}}},
        {"1 px #8c8c8c rules of 60 and 48 px, JPEG'd at 92", 900, 660, 92,
         {{140, 420, 60, 1, 0x8c}, {620, 80, 1, 48, 0x8c}}},
        {"a 2 px #a0a0a0 rule of 64 px and a 1 px one of 44 px, JPEG'd at 88", 1000, 720, 88,
         {{520, 560, 64, 2, 0xa0}, {300, 120, 1, 44, 0xa0}}},
        // Beside a long rule of a grey nearer than line colours are kept.
        {"a 1 px #868686 rule of 56 px and a #a0a0a0 one of 280 px, crisp", 800, 600, 0,
         {{120, 200, 56, 1, 0x86}, {560, 60, 1, 280, 0xa0}}, true},
        {"a 1 px #868686 rule of 60 px and a #a0a0a0 one of 200 px, JPEG'd at 92", 900, 660, 92,
         {{140, 420, 60, 1, 0x86}, {620, 60, 1, 200, 0xa0}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const peer::Scratch scratch("kl-short-grey-rules");
        // Black lines that keep clear of the rules, two of them slanted.
        const auto svg = [&](bool black, bool grey) {
            char head[200];
            std::snprintf(head, sizeof head,
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\"%s>"
                          "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>",
                          c.width, c.height, c.aliased ? " shape-rendering=\"crispEdges\"" : "");
            std::string s = head;
            if (black) {
                char lines[900];
                const int w = c.width, h = c.height;
                std::snprintf(lines, sizeof lines,
                              "<rect x=\"40\" y=\"40\" width=\"%d\" height=\"2\" fill=\"#000\"/>"
                              "<rect x=\"40\" y=\"%d\" width=\"%d\" height=\"1\" fill=\"#000\"/>"
                              "<rect x=\"40\" y=\"40\" width=\"1\" height=\"%d\" fill=\"#000\"/>"
                              "<rect x=\"%d\" y=\"40\" width=\"2\" height=\"%d\" fill=\"#000\"/>"
                              "<rect x=\"%d\" y=\"40\" width=\"1\" height=\"%d\" fill=\"#000\"/>"
                              "<line x1=\"60\" y1=\"%d\" x2=\"%d\" y2=\"300\" stroke=\"#000\" stroke-width=\"1.5\"/>"
                              "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#000\" stroke-width=\"1\"/>"
                              "<text x=\"70\" y=\"%d\" font-family=\"DejaVu Sans\" font-size=\"15\">KITCHEN 3.20 m</text>",
                              w - 80, h - 40, w - 80, h - 80, w - 40, h - 80, w / 2 - 20, h / 2 - 40, h - 60,
                              w / 2 - 60, w / 2 + 40, h / 2, w - 60, h - 120, h - 60);
                s += lines;
                if (c.aliased)
                    s.erase(s.find("<text"));
            }
            if (grey)
                for (const Rule& r : c.rules) {
                    char rect[160];
                    std::snprintf(rect, sizeof rect,
                                  "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#%02x%02x%02x\"/>", r.x,
                                  r.y, r.w, r.h, r.level, r.level, r.level);
                    s += rect;
                }
            return s + "</svg>";
        };
        const JpegdRender drawn = jpegd_render(scratch, svg(true, true), c.width, c.quality ? c.quality : 95);
        ASSERT_TRUE(drawn.clean.has_value() && drawn.picture.has_value());
        const RgbRaster& picture = c.quality ? *drawn.picture : *drawn.clean;
        const RegionMap m = segment(picture);
        expect_consistent(m);
        // Each rule's centres: inside it, 3 px from its ends.
        const auto on = [&](const Rule& r, std::size_t p) {
            const int x = int(p % std::size_t(c.width)), y = int(p / std::size_t(c.width));
            const bool across_x = r.w > r.h;
            const int along = across_x ? x : y, from = across_x ? r.x : r.y, to = across_x ? r.x + r.w : r.y + r.h;
            return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h && along >= from + 3 && along < to - 3;
        };
        const auto on_rule = [&](std::size_t p) {
            return std::ranges::any_of(c.rules, [&](const Rule& r) { return on(r, p); });
        };
        for (const Rule& r : c.rules) {
            const auto [centres, kept] = drawn_in_own_shade(m, *drawn.clean, [&](std::size_t p) { return on(r, p); });
            ASSERT_GT(centres, 30u);
            EXPECT_GE(double(kept), 0.8 * double(centres))
                << "the rule at " << r.x << ", " << r.y << ": " << kept << " of " << centres;
        }
        // The black lines' darkest pixels keep their ink.
        const auto [inked, black] = drawn_in_own_shade(m, *drawn.clean, [&](std::size_t p) {
            return drawn.clean->data[3 * p] < 40 && !on_rule(p);
        });
        ASSERT_GT(inked, 1000u);
        EXPECT_GE(double(black), 0.9 * double(inked)) << "the black lines: " << black << " of " << inked;
    }
}

TEST(SegmentImage, ShortCrispRulesOnALargePageKeepTheirGrey)
{
    // A plan of 720 px and more has a smallest region of 14 px and more:
    // crisp grey rules 1 px thick and 8-13 px long (a dimension line's
    // ticks, a rule's pieces between two black lines crossing it) went into
    // the white ground, though a long rule of the same grey stayed.
    struct Rule {
        std::uint32_t x, y, w, h;
    };
    struct Case {
        const char* what;
        std::uint32_t size;
        std::uint8_t level;
        std::vector<Rule> rules;
    };
    const Case cases[] = {
        {"1 px #646464 ticks of 8-12 px", 720, 0x64,
         {{40, 30, 1, 10}, {80, 30, 1, 12}, {120, 30, 12, 1}, {40, 100, 8, 1}}},
        {"pieces of a #505050 rule between black lines 10 px apart", 800, 0x50,
         {{301, 500, 9, 1}, {312, 500, 9, 1}, {323, 500, 9, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testing_images::Rgb grey{c.level, c.level, c.level};
        Image img(c.size, c.size, {255, 255, 255});
        // A long rule of the grey, a black frame, and black lines 2 px wide
        // 11 px apart across the third case's rule.
        img.rect(20, c.size - 60, c.size - 40, 1, grey);
        img.rect(150, 260, 400, 2, {0, 0, 0});
        img.rect(150, 660, 400, 2, {0, 0, 0});
        img.rect(150, 260, 2, 400, {0, 0, 0});
        img.rect(548, 260, 2, 400, {0, 0, 0});
        for (std::uint32_t x = 299; x <= 332; x += 11)
            img.rect(x, 480, 2, 40, {0, 0, 0});
        for (const Rule& r : c.rules)
            img.rect(r.x, r.y, r.w, r.h, grey);
        const RgbRaster& picture = img.raster();
        const RegionMap m = segment(picture);
        expect_consistent(m);
        ASSERT_GE(m.min_region_size, 14u);
        for (const Rule& r : c.rules) {
            const auto [centres, kept] = drawn_in_own_shade(m, picture, [&](std::size_t p) {
                const std::uint32_t x = std::uint32_t(p % c.size), y = std::uint32_t(p / c.size);
                return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
            });
            EXPECT_EQ(kept, centres) << "the rule at " << r.x << "," << r.y;
        }
    }
}

TEST(SegmentImage, ADarkGreysRulesBesideAPalerGreysKeepTheirShade)
{
    // A plan in black, a mid grey (#686868), a darker one 20 levels below it
    // (#545454) and a paler one (#898989), a few lines of each. The darker
    // grey lies between the paler one and black, and the paler one between
    // the darker one and white: each was held back as the other's possible
    // rims, neither was taken, and the darker grey's rules took the mid grey.
    const peer::Scratch scratch("kl-two-greys-waiting");
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1200\" height=\"900\">"
        "<rect width=\"1200\" height=\"900\" fill=\"#fff\"/><g fill=\"none\">"
        "<path d=\"M392.5 478.5L392.5 344.5\" stroke=\"#000\" stroke-width=\"3\"/>"
        "<path d=\"M1125.5 258.5H1172.5M335.5 378.5V444.5M293.5 205.5H341.5M121.5 618.5H133.5\" "
        "stroke=\"#898989\" stroke-width=\"1\"/>"
        "<path d=\"M828.5 612.5V881.5M1087.5 83.5L1124.57 95.61M898.5 714.5H1197.5\" stroke=\"#686868\" "
        "stroke-width=\"1\"/>"
        "<path d=\"M509 327L481.51 367.56M377 756H407M926 726H1000\" stroke=\"#545454\" stroke-width=\"2\"/>"
        "</g></svg>";
    const JpegdRender drawn = jpegd_render(scratch, svg, 1200, 95);
    ASSERT_TRUE(drawn.clean.has_value());
    const RgbRaster& picture = *drawn.clean;
    const RegionMap m = segment(picture);
    expect_consistent(m);
    struct Rule {
        std::uint32_t x0, x1, y; // two rows, y and y + 1, 3 px in from the ends
        std::uint8_t level;
    };
    for (const Rule& r : {Rule{380, 404, 755, 0x54}, Rule{929, 997, 725, 0x54}}) {
        std::uint64_t centres = 0, kept = 0;
        for (std::uint32_t y = r.y; y <= r.y + 1; ++y)
            for (std::uint32_t x = r.x0; x < r.x1; ++x) {
                const auto& got = m.palette[m.region_colour_index[m.labels[std::size_t(y) * 1200 + x]]].rgb;
                ++centres;
                kept += std::abs(int(got[0]) - int(r.level)) <= 8;
            }
        EXPECT_EQ(kept, centres) << "the rule at " << r.x0 << "," << r.y;
    }
}

TEST(SegmentImage, DownscaledGreyLinesKeepTheirShadeOverTheirPartCoveredPixels)
{
    // Grey (#909090) rules 1 and 2 px wide and a black frame, drawn at three
    // quarters of their size and JPEG'd at 90: most of the rules' pixels are
    // only partly covered, and their paler shade outnumbers the rules' own.
    // Taken first, that shade kept the rules' own out as too near it, and
    // the rules were drawn some 30 levels paler than they are.
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"600\">"
        "<rect width=\"800\" height=\"600\" fill=\"#fff\"/><g fill=\"none\">"
        "<path d=\"M668.65 227.39V399.91M204.51 160.17H414.09M621.36 90.99V275.85M363.25 348.36H604.74"
        "M229.83 226.74V442.78M363.90 155.29H758.39M641.97 270.65V418.88M359.54 433.30H658.41"
        "M378.27 30.21V205.73M365.20 364.31H754.52M382.07 259.59V396.90M219.48 476.92H303.97\" "
        "stroke=\"#909090\" stroke-width=\"1\"/>"
        "<path d=\"M571.37 119.65V381.11M0.46 397.53H238.40M686.73 73.17V224.72M76.43 514.87H338.03"
        "M196.12 290.26V546.96M32.18 269.82H214.60M406.19 279.85V383.84M282.62 329.74H537.81"
        "M645.28 162.09V454.13M235.05 359.85H457.44M475.10 115.47V322.11M75.76 178.39H215.51\" "
        "stroke=\"#909090\" stroke-width=\"2\"/>"
        "<path d=\"M100.5 100.5H400.5V300.5H100.5Z\" stroke=\"#000\" stroke-width=\"2\"/></g></svg>";
    const peer::Scratch scratch("kl-downscaled-grey-lines");
    const auto [clean, picture] = jpegd_render(scratch, svg, 600, 90);
    ASSERT_TRUE(clean.has_value() && picture.has_value());
    const RegionMap m = segment(*picture);
    expect_consistent(m);
    constexpr int kGrey = 0x90;
    const std::int64_t W = clean->width, H = clean->height;
    const auto level = [&](std::int64_t x, std::int64_t y) { return int(clean->data[3 * std::size_t(y * W + x)]); };
    // The rules' fully covered pixels, away from the black frame.
    std::uint64_t centres = 0, kept = 0;
    for (std::int64_t y = 3; y < H - 3; ++y)
        for (std::int64_t x = 3; x < W - 3; ++x) {
            if (std::abs(level(x, y) - kGrey) > 12)
                continue;
            bool near_black = false;
            for (std::int64_t dy = -3; dy <= 3 && !near_black; ++dy)
                for (std::int64_t dx = -3; dx <= 3 && !near_black; ++dx)
                    near_black = level(x + dx, y + dy) < 100;
            if (near_black)
                continue;
            ++centres;
            const auto& got = m.palette[m.region_colour_index[m.labels[std::size_t(y * W + x)]]].rgb;
            kept += std::abs(int(got[0]) - kGrey) <= 20;
        }
    ASSERT_GT(centres, 1000u);
    EXPECT_GT(10 * kept, 9 * centres) << kept << " of " << centres << " rule centres drawn within 20 levels of their grey";
}

TEST(SegmentImage, JpegdLightWordsOnASaturatedBlockStayLight)
{
    // White, cream and pale cyan lines of small text (12-16 px) on a blue
    // block, JPEG'd at 90 with its colour halved: the smear tints the
    // letters' cores towards cyan, so each letter comes out in two light
    // shades (the page's white and the cyan ink's), and their small pieces,
    // touching the block's halo more than the other light shade, merged into
    // it: one in 17 of the letters' inner pixels went to the block's blues.
    const std::string svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="150">)"
        R"(<rect width="100%" height="100%" fill="#eef3f6"/><rect x="10" y="10" width="280" height="130" fill="#1565c0"/>)"
        R"(<g font-family="DejaVu Sans"><text x="20" y="34" font-size="14" fill="#b2ebf2">Studio Open SALE Price</text>)"
        R"(<text x="20" y="58" font-size="16" fill="#ffffff">Vinyl Kitchen Coffee</text>)"
        R"(<text x="20" y="80" font-size="13" fill="#fff8e1">Office Price Today</text>)"
        R"(<text x="20" y="104" font-size="15" fill="#ffffff">Tea Label Best Open</text>)"
        R"(<text x="20" y="128" font-size="12" fill="#b2ebf2">Fresh Menu Call Now</text></g></svg>)";
    const peer::Scratch scratch("kl-jpeg-light-words");
    const auto [clean, picture] = jpegd_render(scratch, svg, 300, 90);
    ASSERT_TRUE(clean.has_value() && picture.has_value());
    const RegionMap m = segment(*picture);
    expect_consistent(m);
    const auto luma = [](const auto& c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; };
    constexpr double kInner = 200.0; // luma in the clean render: most of the way from the block to the ink
    constexpr double kBlocks = 150.0; // luma drawn: the block or its halo
    int inner = 0, dark = 0;
    for (std::uint32_t y = 12; y < 138; ++y)
        for (std::uint32_t x = 12; x < 288; ++x) {
            const std::size_t p = std::size_t(y) * 300 + x;
            const std::uint8_t* c = clean->data.data() + 3 * p;
            if (luma(c) < kInner)
                continue;
            ++inner;
            dark += luma(m.palette[m.region_colour_index[m.labels[p]]].rgb) < kBlocks;
        }
    ASSERT_GT(inner, 1000);
    EXPECT_LT(40 * dark, inner) << dark << " of " << inner << " inner pixels drawn in the block's shades";
}

TEST(SegmentImage, AJpegdWordsInkIsNoRimOfAPanelsShadeOnItsOwnBoldInside)
{
    // Magenta words on white below purple panels with pale yellow words,
    // JPEG'd at 94 with its colour halved. The bold word's inside gives a flat
    // magenta of a few pixels, the thin words' strokes a darker magenta line
    // colour, and the panels' yellow rims a dark purple shade of about its
    // hue. The words' colour lay half way from that shade to the bold
    // inside, as a pale rim lies between its ink and its ground: it went as
    // a rim, and the words were drawn in the panels' dark purple. A rim's
    // ground shows broadly, and the bold inside is no ground.
    std::string words;
    const auto word = [&](const char* at, const char* face, const char* ink, std::string_view text) {
        words += std::string("<text ") + at + " font-family=\"" + face + "\" fill=\"" + ink + "\">";
        for (const char c : text) // one span a letter, as the page was made
            words += std::string("<tspan>") + c + "</tspan>";
        words += "</text>";
    };
    word(R"(x="601.2" y="116.8" font-size="16" font-weight="bold")", "URW Bookman", "#ffe082", "ocean");
    word(R"(x="386" y="154.2" font-size="28")", "Carlito", "#ffe082", "Quality");
    word(R"(x="234.8" y="421" font-size="24")", "DejaVu Sans", "#ad1457", "Harbour");
    word(R"(x="377" y="467.6" font-size="40" font-weight="bold")", "DejaVu Serif", "#ad1457", "harbour");
    word(R"(x="371" y="496.1" font-size="18")", "C059", "#ad1457", "local");
    const std::string svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="720" height="540"><rect width="720" height="540" fill="#fff"/>)"
        R"(<rect x="6" y="6" width="348" height="168" fill="#6a1b9a"/><rect x="366" y="6" width="348" height="168" fill="#6a1b9a"/>)"
        R"(<rect x="6" y="186" width="348" height="168" fill="#1976d2"/><rect x="366" y="186" width="348" height="168" fill="#b71c1c"/>)" +
        words + "</svg>";
    const peer::Scratch scratch("kl-jpeg-magenta-words");
    const auto [clean, picture] = jpegd_render(scratch, svg, 720, 94);
    ASSERT_TRUE(clean.has_value() && picture.has_value());
    const RegionMap m = segment(*picture);
    expect_consistent(m);
    // The words' pixels in the clean render, and those drawn near their ink.
    const auto [own, kept] = ink_pixels_kept(m, *clean, {0xad, 0x14, 0x57}, 0, 360, 720, 540, 30.0, 60.0);
    EXPECT_GT(own, 1000u);
    EXPECT_GE(10 * kept, 9 * own) << kept << " of " << own << " magenta pixels drawn near magenta";
}

TEST(SegmentImage, JpegdPaleTintTextWhoseFloorsHardlyJoinIsDrawn)
{
    // Lines of words in a pale hue a few L*a*b* off their ground, JPEG'd
    // hard: the JPEG washes their thin strokes' hue towards the ground and
    // breaks their floors apart, too few joined to be told from grain by
    // their joins, and every line traced to the ground alone. Their floors
    // all lie one way off the ground in hue, as grain's do not. The clean
    // render tells the strokes (most of the way to the tint) from the ground
    // well away from them, which stays the ground.
    struct Case {
        PaleTint tint;
        int quality;
    };
    for (const Case& c : {Case{{"a pale green on white", "", "#f7fcf9", "#ffffff", {247, 252, 249}, {255, 255, 255}}, 80},
                          Case{{"a pale green on a bluish white", "", "#eef2ec", "#f4f6f8", {238, 242, 236},
                                {244, 246, 248}},
                               75}}) {
        const int W = 600, H = 400;
        std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="600" height="400"><rect width="100%" height="100%" fill=")" +
                          std::string(c.tint.ground) + R"("/>)";
        // A light face and a bold one, 12-16 px.
        const char* sizes[] = {"14", "15", "13", "16", "16", "14", "15", "13", "14", "12", "16"};
        for (int line = 0; line < 11; ++line)
            svg += R"(<text x="12" y=")" + std::to_string(30 + 34 * line) + R"(" font-family=")" +
                   (line % 2 ? R"(Inter" font-weight="600)" : R"(Lato" font-weight="300)") + R"(" font-size=")" +
                   sizes[line] + R"(" fill=")" + c.tint.ink + R"(">quiet line: 12.5 open window, e.g. order no. 7</text>)";
        svg += "</svg>";
        const peer::Scratch scratch("kl-jpeg-hue");
        scratch.write("lines.svg", svg);
        ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-w", "600", "-o", scratch.path("clean.png"), scratch.path("lines.svg")}), 0);
        ASSERT_EQ(peer::run_quiet({"convert", scratch.path("clean.png"), "-quality", std::to_string(c.quality),
                                   scratch.path("lines.jpg")}),
                  0);
        ASSERT_EQ(peer::run_quiet({"convert", scratch.path("lines.jpg"), "PNG24:" + scratch.path("lines.png")}), 0);
        const auto clean = testing_images::load_png(scratch.path("clean.png"));
        const auto picture = testing_images::load_png(scratch.path("lines.png"));
        ASSERT_TRUE(clean.has_value() && picture.has_value()) << c.tint.what;
        const RegionMap m = segment(*picture);
        expect_consistent(m);
        const Lab ink = srgb_to_lab(c.tint.ink_rgb[0], c.tint.ink_rgb[1], c.tint.ink_rgb[2]);
        const Lab ground = srgb_to_lab(c.tint.ground_rgb[0], c.tint.ground_rgb[1], c.tint.ground_rgb[2]);
        const float contrast = std::sqrt(lab_distance(ink, ground));
        const auto shown = [&](std::int64_t p) {
            const std::uint8_t* px = clean->data.data() + 3 * p;
            return srgb_to_lab(float(px[0]), float(px[1]), float(px[2]));
        };
        const auto tinted = [&](std::int64_t p) {
            const Lab& drawn = m.palette[m.region_colour_index[m.labels[std::size_t(p)]]].lab;
            return lab_distance(drawn, ink) < lab_distance(drawn, ground);
        };
        std::size_t strokes = 0, drawn = 0, plain = 0, smeared = 0;
        for (std::int64_t y = 0; y < H; ++y)
            for (std::int64_t x = 0; x < W; ++x) {
                const std::int64_t p = y * W + x;
                if (std::sqrt(lab_distance(shown(p), ground)) >= 0.75f * contrast) {
                    ++strokes;
                    drawn += tinted(p);
                    continue;
                }
                bool clear = true;
                for (std::int64_t ny = std::max<std::int64_t>(y - 4, 0); clear && ny <= std::min<std::int64_t>(H - 1, y + 4); ++ny)
                    for (std::int64_t nx = std::max<std::int64_t>(x - 4, 0); clear && nx <= std::min<std::int64_t>(W - 1, x + 4); ++nx)
                        clear = lab_distance(shown(ny * W + nx), ground) < 1.0f;
                plain += clear;
                smeared += clear && tinted(p);
            }
        ASSERT_GT(strokes, 3000u) << c.tint.what;
        EXPECT_GE(10 * drawn, 3 * strokes) << c.tint.what << ": " << drawn << " of " << strokes << " stroke pixels drawn";
        // The JPEG's grain may leave a lone pixel of the tint; no smear.
        EXPECT_LE(10000 * smeared, plain) << c.tint.what << ": " << smeared << " of " << plain << " plain ground pixels";
    }
}

TEST(SegmentImage, TheDotsOfCrispPaleTintTextStay)
{
    // The i's dots, colons and stops of crisp words in a pale tint: each is a
    // few pixels of the tint on the ground alone, too near the ground for a
    // mark's contrast, and the majority filter and the merge of small regions
    // took them for specks while their letters stayed. A dot (a set of the
    // picture's tinted pixels, 8-connected, whose box fits in 4 x 4) stays
    // when a pixel of it is drawn nearer the tint than the ground.
    for (const PaleTint& c : {PaleTint{"a pale violet on white, 15 px", "Lato", "#f4ecf8", "#ffffff",
                                   {244, 236, 248}, {255, 255, 255}},
                              PaleTint{"a pale grey on a light grey, 14 px", "DejaVu Sans", "#e5e5e5", "#f2f2f2",
                                   {229, 229, 229}, {242, 242, 242}}}) {
        const auto picture = tint_lines(c, "Time: 9:15 lili. i.e. mini: 4.5 in", 160, 4, 3);
        ASSERT_TRUE(picture.has_value()) << c.what;
        const RegionMap m = segment(*picture);
        expect_consistent(m);
        const Lab ink = srgb_to_lab(c.ink_rgb[0], c.ink_rgb[1], c.ink_rgb[2]);
        const Lab ground = srgb_to_lab(c.ground_rgb[0], c.ground_rgb[1], c.ground_rgb[2]);
        const std::int64_t W = 600, H = 160;
        std::vector<std::uint8_t> tinted_px(std::size_t(W * H), 0);
        for (std::size_t p = 0; p < tinted_px.size(); ++p) {
            const std::uint8_t* px = picture->data.data() + 3 * p;
            tinted_px[p] = lab_distance(srgb_to_lab(float(px[0]), float(px[1]), float(px[2])), ground) >= 1.0f;
        }
        std::size_t dots = 0, kept = 0;
        for (const std::vector<std::int64_t>& mark : small_marks(tinted_px, W, H, 4)) {
            ++dots;
            kept += std::ranges::any_of(mark, [&](std::int64_t q) {
                const Lab& drawn = m.palette[m.region_colour_index[m.labels[std::size_t(q)]]].lab;
                return lab_distance(drawn, ink) < lab_distance(drawn, ground);
            });
        }
        ASSERT_GE(dots, 40u) << c.what;
        EXPECT_EQ(kept, dots) << c.what << ": " << kept << " of " << dots << " dots drawn";
    }
}

TEST(SegmentImage, TheDotsOfBlurredPaleWordsOnWhiteStay)
{
    // Pale words on white, blurred as a soft export blurs them: taken from
    // the picture, their tint is their stems' colour, and blurred a dot, a
    // stop or a colon keeps less of its depth than a stem does. Its darkest
    // pixels lay nearer the ground than that tint, and it lay beyond the
    // stems' reach: every stop and colon went to the ground while the words
    // stayed. A dot of the crisp words (a set of tinted pixels, 8-connected,
    // whose box fits in 4 x 4) stays when a pixel of it is drawn darker than
    // the ground.
    struct Case {
        PaleTint tint;
        double sigma;
    };
    for (const Case& c : {Case{{"a pale blue-grey, Lato Light, blurred 0.9", "Lato Light", "#e0e6ea", "#ffffff",
                                {224, 230, 234}, {255, 255, 255}}, 0.9},
                          Case{{"a pale grey, Inter Light, blurred 1.0", "Inter Light", "#e3e3e3", "#ffffff",
                                {227, 227, 227}, {255, 255, 255}}, 1.0},
                          Case{{"a pale green, Roboto Light, blurred 0.8", "Roboto Light", "#dcebe0", "#ffffff",
                                {220, 235, 224}, {255, 255, 255}}, 0.8}}) {
        const auto crisp = tint_lines(c.tint, "Min: 2.5 lili. Ref: 7. fig. 3: Qty: 14.", 160, 4, 3);
        ASSERT_TRUE(crisp.has_value()) << c.tint.what;
        const RgbRaster picture = gaussian_blurred(*crisp, c.sigma);
        const RegionMap m = segment(picture);
        expect_consistent(m);
        const Lab ground = srgb_to_lab(c.tint.ground_rgb[0], c.tint.ground_rgb[1], c.tint.ground_rgb[2]);
        const std::int64_t W = 600, H = 160;
        std::vector<std::uint8_t> tinted_px(std::size_t(W * H), 0);
        for (std::size_t p = 0; p < tinted_px.size(); ++p) {
            const std::uint8_t* px = crisp->data.data() + 3 * p;
            tinted_px[p] = lab_distance(srgb_to_lab(float(px[0]), float(px[1]), float(px[2])), ground) >= 1.0f;
        }
        std::size_t dots = 0, kept = 0;
        for (const std::vector<std::int64_t>& mark : small_marks(tinted_px, W, H, 4)) {
            ++dots;
            kept += std::ranges::any_of(mark, [&](std::int64_t q) {
                return m.palette[m.region_colour_index[m.labels[std::size_t(q)]]].lab[0] < ground[0] - 1.0f;
            });
        }
        ASSERT_GE(dots, 30u) << c.tint.what;
        EXPECT_EQ(kept, dots) << c.tint.what << ": " << kept << " of " << dots << " dots drawn";
    }
}

TEST(SegmentImage, FlecksOfAPlainGroundJoinItAndPaleMarksStay)
{
    // A plain page with a line of dark words, flecked as a scan's dust or a
    // JPEG's blotches fleck it: spots of 2-5 px a few levels (under 3
    // L*a*b*) below the ground. Each fleck's pixels are darker than the
    // ground all round and join one another, as a pale tint's strokes do,
    // so their colour was taken and every fleck drawn as a shape of its own.
    // Beside them, real pale marks (a light grey dot, a 1 px pale rule, a
    // pale square's outline), plainly off the ground, must stay.
    struct Case {
        const char* what;
        std::array<std::uint8_t, 3> ground;
        int fleck; // levels below the ground
        int quality; // JPEG quality, 0 for none
    };
    for (const Case& c : {Case{"white, 7 levels", {255, 255, 255}, 7, 0},
                          Case{"white, 6 levels, JPEG 95", {255, 255, 255}, 6, 95},
                          Case{"cream, 6 levels, JPEG 95", {252, 249, 240}, 6, 95},
                          Case{"light grey, 7 levels, JPEG 95", {240, 240, 240}, 7, 95}}) {
        const int W = 360, H = 220;
        const auto hex = [](std::array<std::uint8_t, 3> rgb, int less) {
            char out[8];
            std::snprintf(out, sizeof out, "#%02x%02x%02x", std::max(0, rgb[0] - less), std::max(0, rgb[1] - less),
                          std::max(0, rgb[2] - less));
            return std::string(out);
        };
        const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="360" height="220"><rect width="100%" height="100%" fill=")" +
                                hex(c.ground, 0) +
                                R"("/><text x="10" y="24" font-family="DejaVu Sans" font-size="16" fill="#1e1e1e">quality print labels 12.50</text>)" +
                                R"(<circle cx="30.5" cy="200.5" r="2" fill=")" + hex(c.ground, 40) + R"("/>)" +
                                R"(<rect x="80" y="200" width="60" height="1" fill=")" + hex(c.ground, 48) + R"("/>)" +
                                R"(<rect x="300.5" y="195.5" width="9" height="9" fill="none" stroke=")" + hex(c.ground, 40) +
                                R"("/></svg>)";
        const peer::Scratch scratch("kl-flecks");
        scratch.write("page.svg", svg);
        ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-w", "360", "-o", scratch.path("clean.png"), scratch.path("page.svg")}), 0);
        auto clean = testing_images::load_png(scratch.path("clean.png"));
        ASSERT_TRUE(clean.has_value()) << c.what;
        // Flecks in the open ground between the words and the marks, 2-5 px across.
        std::vector<std::uint8_t> fleck(std::size_t(W * H), 0);
        for (int k = 0; k < 36; ++k) {
            const int x0 = 12 + (k % 9) * 38 + (k * 7) % 11, y0 = 50 + (k / 9) * 34 + (k * 5) % 9;
            const int w = 2 + k % 4, h = 2 + (k / 3) % 4;
            for (int y = y0; y < y0 + h; ++y)
                for (int x = x0; x < x0 + w; ++x) {
                    fleck[std::size_t(y * W + x)] = 1;
                    for (std::size_t j = 0; j < 3; ++j)
                        clean->data[3 * std::size_t(y * W + x) + j] = std::uint8_t(c.ground[j] - c.fleck);
                }
        }
        RgbRaster picture = *clean;
        if (c.quality) {
            std::string ppm = "P6\n360 220\n255\n";
            ppm.append(reinterpret_cast<const char*>(clean->data.data()), clean->data.size());
            scratch.write("flecked.ppm", ppm);
            ASSERT_EQ(peer::run_quiet({"convert", scratch.path("flecked.ppm"), "-quality", std::to_string(c.quality),
                                       scratch.path("flecked.jpg")}),
                      0);
            ASSERT_EQ(peer::run_quiet({"convert", scratch.path("flecked.jpg"), "PNG24:" + scratch.path("flecked.png")}), 0);
            const auto jpegd = testing_images::load_png(scratch.path("flecked.png"));
            ASSERT_TRUE(jpegd.has_value()) << c.what;
            picture = *jpegd;
        }
        const RegionMap m = segment(picture);
        expect_consistent(m);
        const auto colour_at = [&](int x, int y) { return m.region_colour_index[m.labels[std::size_t(y * W + x)]]; };
        const std::uint32_t ground = colour_at(W - 2, H / 2);
        std::size_t fleck_pixels = 0, drawn = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (fleck[std::size_t(y * W + x)]) {
                    ++fleck_pixels;
                    drawn += colour_at(x, y) != ground;
                }
        EXPECT_EQ(drawn, 0u) << c.what << ": " << drawn << " of " << fleck_pixels << " fleck pixels drawn off the ground";
        // Each pale mark: some of its pixels drawn darker than the ground by
        // half the mark's step at least.
        const float ground_l = m.palette[ground].lab[0];
        for (const auto& [what, x0, y0, x1, y1] : {std::tuple{"dot", 28, 198, 33, 203}, std::tuple{"rule", 80, 200, 140, 201},
                                                   std::tuple{"square", 300, 195, 311, 206}}) {
            std::size_t dark = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    dark += m.palette[colour_at(x, y)].lab[0] < ground_l - 6.0f;
            EXPECT_GE(dark, 3u) << c.what << ": the pale " << what << " is lost";
        }
    }
}

TEST(SegmentImage, JpegdPaleWordsWhoseFloorsFallApartAreNoFlecks)
{
    // Pale words a couple of L*a*b* off white, JPEG'd: their floors fall
    // apart into pieces of a few pixels, some of them farther from the next
    // than a letter's width, and each such piece, small and near the ground,
    // looks like a fleck of the ground's grain. Taken for flecks, too few
    // joined floors were left and whole lines traced to the ground alone.
    // A stroke pixel (most of the way to the tint in the clean render) counts
    // as drawn when it is drawn nearer the tint than the ground.
    const PaleTint tint{"a pale blue-grey on white", "Liberation Sans", "#f5f8fa", "#ffffff", {245, 248, 250},
                        {255, 255, 255}};
    // Five lines at 14 px, 600 x 200 (the size tint_drawn reads).
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="600" height="200"><rect width="100%" height="100%" fill="#ffffff"/>)";
    for (int line = 0; line < 5; ++line)
        svg += R"(<text x="12" y=")" + std::to_string(30 + 34 * line) +
               R"(" font-family="Liberation Sans" font-size="14" fill="#f5f8fa">quiet line: 12.5 open window, e.g. minimum</text>)";
    svg += "</svg>";
    for (const int quality : {85}) {
        const peer::Scratch scratch("kl-jpeg-pale-words");
        scratch.write("lines.svg", svg);
        ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-w", "600", "-o", scratch.path("clean.png"), scratch.path("lines.svg")}), 0);
        ASSERT_EQ(peer::run_quiet({"convert", scratch.path("clean.png"), "-quality", std::to_string(quality),
                                   scratch.path("lines.jpg")}),
                  0);
        ASSERT_EQ(peer::run_quiet({"convert", scratch.path("lines.jpg"), "PNG24:" + scratch.path("lines.png")}), 0);
        const auto clean = testing_images::load_png(scratch.path("clean.png"));
        const auto picture = testing_images::load_png(scratch.path("lines.png"));
        ASSERT_TRUE(clean.has_value() && picture.has_value());
        const RegionMap m = segment(*picture);
        expect_consistent(m);
        const TintDrawn t = tint_drawn(m, *clean, tint, 4);
        ASSERT_GT(t.strokes, 1000u) << quality;
        EXPECT_GE(10 * t.drawn, 5 * t.strokes) << "JPEG " << quality << ": " << t.drawn << " of " << t.strokes << " stroke pixels drawn";
    }
}

TEST(SegmentImage, ABlurredPalePageOfTwoFacesIsDrawn)
{
    // Pale words blurred, line by line in a regular serif and a light sans:
    // found in the picture itself, the serif lines' floors join along their
    // strokes, the light lines' are too few to join. Counted from the joined
    // floors alone, the light lines' letters seemed a grainy ground's stray
    // pixels, the tint was refused, and the whole page traced to its ground.
    // A stroke pixel (most of the way to the tint in the crisp render) is
    // drawn when its colour is darker than the ground; the plain ground, with
    // nothing but the ground within 3 px, stays the ground.
    struct Case {
        PaleTint tint;
        double sigma;
    };
    for (const Case& c : {Case{{"a pale green on white", "", "#f0f9eb", "#ffffff", {240, 249, 235}, {255, 255, 255}}, 0.9},
                          Case{{"a pale yellow on cream", "", "#f2eacd", "#f8f4e6", {242, 234, 205}, {248, 244, 230}},
                               0.9}}) {
        std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="600" height="200">)"
                          R"(<rect width="100%" height="100%" fill=")" +
                          std::string(c.tint.ground) + R"("/>)";
        for (int line = 0; line < 5; ++line)
            svg += R"(<text x="12" y=")" + std::to_string(28 + 36 * line) + R"(" font-family=")" +
                   (line % 2 ? "Inter" : "Liberation Serif") + R"(" font-weight=")" + (line % 2 ? "300" : "400") +
                   R"(" font-size=")" + (line % 2 ? "13" : "15") + R"(" fill=")" + c.tint.ink +
                   R"(">quiet Qty: 14. order no. sample 6:05. junction</text>)";
        svg += "</svg>";
        const peer::Scratch scratch("kl-two-faces");
        scratch.write("lines.svg", svg);
        const auto crisp = testing_images::render_svg(scratch.path("lines.svg"), 600);
        ASSERT_TRUE(crisp.has_value()) << c.tint.what;
        const RegionMap m = segment(gaussian_blurred(*crisp, c.sigma));
        expect_consistent(m);
        const Lab ink = srgb_to_lab(c.tint.ink_rgb[0], c.tint.ink_rgb[1], c.tint.ink_rgb[2]);
        const Lab ground = srgb_to_lab(c.tint.ground_rgb[0], c.tint.ground_rgb[1], c.tint.ground_rgb[2]);
        const float contrast = std::sqrt(lab_distance(ink, ground));
        const auto shown_off = [&](std::int64_t p) {
            const std::uint8_t* px = crisp->data.data() + 3 * p;
            return std::sqrt(lab_distance(srgb_to_lab(float(px[0]), float(px[1]), float(px[2])), ground));
        };
        const auto drawn_at = [&](std::int64_t p) { return m.palette[m.region_colour_index[m.labels[std::size_t(p)]]].lab; };
        std::size_t strokes = 0, drawn = 0, plain = 0, smeared = 0;
        for (std::int64_t y = 0; y < 200; ++y)
            for (std::int64_t x = 0; x < 600; ++x) {
                const std::int64_t p = y * 600 + x;
                if (shown_off(p) >= 0.75f * contrast) {
                    ++strokes;
                    drawn += drawn_at(p)[0] < ground[0] - 1.0f;
                    continue;
                }
                bool clear = true;
                for (std::int64_t ny = std::max<std::int64_t>(y - 3, 0); clear && ny <= std::min<std::int64_t>(199, y + 3); ++ny)
                    for (std::int64_t nx = std::max<std::int64_t>(x - 3, 0); clear && nx <= std::min<std::int64_t>(599, x + 3); ++nx)
                        clear = shown_off(ny * 600 + nx) < 1.0f;
                plain += clear;
                smeared += clear && lab_distance(drawn_at(p), ground) >= 1.0f;
            }
        ASSERT_GT(strokes, 1000u) << c.tint.what;
        EXPECT_GE(2 * drawn, strokes) << c.tint.what << ": " << drawn << " of " << strokes << " stroke pixels drawn";
        EXPECT_EQ(smeared, 0u) << c.tint.what << ": of " << plain << " plain ground pixels";
    }
}

TEST(SegmentImage, PaleTintsSideBySideAreEachDrawnInTheirOwnColour)
{
    // Panels and table rows in two or three pale tints a few L*a*b* apart, on
    // white, lightly blurred and grainy as a scan or a re-saved file is, with
    // dark strokes of text on them. A mint 5 dE off white, one panel of
    // three, each too small a share of the page to start a colour of its
    // own, shared the white's colour and went white. Each tint's flat inside
    // is drawn in its own colour, the ground stays white and the strokes stay
    // dark; so too for a small panel 3.7 dE from a large one and for touching
    // rows of two tints, which the split of a joined colour must not smear.
    using Rgb = std::array<std::uint8_t, 3>;
    struct Panel {
        std::uint32_t x0, y0, x1, y1;
        Rgb tint;
    };
    struct Case {
        const char* name;
        std::vector<Panel> panels;
    };
    const Rgb blush{247, 232, 231}, peach{250, 234, 226};
    const Rgb mint{240, 253, 249}, cream{249, 243, 225}, rose{243, 235, 230};
    const Rgb sage{236, 244, 237}, sky{241, 250, 253};
    std::vector<Panel> rows;
    for (std::uint32_t k = 0; k < 8; ++k)
        rows.push_back({20, 20 + 24 * k, 340, 44 + 24 * k, k % 2 ? sky : sage});
    const Case cases[] = {
        {"a small peach panel 3.7 dE from a large blush one", {{10, 10, 250, 230, blush}, {262, 120, 350, 200, peach}}},
        {"a mint 5 dE off white beside a cream and a rose",
         {{10, 10, 110, 110, mint}, {130, 10, 230, 110, cream}, {250, 10, 350, 110, rose}}},
        {"table rows in two tints 5.6 dE apart, touching", rows},
    };
    constexpr std::uint32_t W = 360, H = 240;
    const Rgb ink{30, 32, 40};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image img(W, H, Rgb{255, 255, 255});
        std::vector<std::uint8_t> stroke(W * H, 0);
        std::vector<Rgb> fills(W * H, Rgb{255, 255, 255});
        for (const Panel& panel : c.panels)
            for (std::uint32_t y = panel.y0; y < panel.y1; ++y)
                for (std::uint32_t x = panel.x0; x < panel.x1; ++x) {
                    // Strokes of text: 2 px stems in short runs, a line of
                    // them in each panel or row.
                    const std::uint32_t dx = x - panel.x0, dy = y - panel.y0;
                    const bool on_stroke = dy >= 6 && dy < 18 && dx >= 8 && dx + 8 < panel.x1 - panel.x0 &&
                                           dx % 9 < 2 && (dx / 45) % 2 == 0;
                    stroke[y * W + x] = on_stroke;
                    fills[y * W + x] = panel.tint;
                    img.set(x, y, on_stroke ? ink : panel.tint);
                }
        RgbRaster picture = gaussian_blurred(img.raster(), 0.6);
        std::mt19937 random(41);
        std::normal_distribution<double> grain(0.0, 3.0);
        for (std::uint8_t& v : picture.data)
            v = std::uint8_t(std::clamp(std::lround(v + grain(random)), 0L, 255L));
        const RegionMap m = segment(picture);
        expect_consistent(m);
        const auto drawn = [&](std::uint32_t x, std::uint32_t y) {
            const auto& got = m.palette[m.region_colour_index[m.labels[std::size_t(y) * W + x]]].rgb;
            return srgb_to_lab(got[0], got[1], got[2]);
        };
        const auto of = [](const Rgb& rgb) { return srgb_to_lab(rgb[0], rgb[1], rgb[2]); };
        // A pixel 5 px or more from any stroke and any change of fill.
        const auto inside = [&](std::uint32_t x, std::uint32_t y, const Rgb& fill) {
            for (std::uint32_t ny = y - 5; ny <= y + 5; ++ny)
                for (std::uint32_t nx = x - 5; nx <= x + 5; ++nx)
                    if (stroke[ny * W + nx] || fills[ny * W + nx] != fill)
                        return false;
            return true;
        };
        std::vector<std::size_t> seen(c.panels.size() + 1, 0), right(c.panels.size() + 1, 0);
        std::size_t strokes = 0, dark = 0;
        for (std::uint32_t y = 5; y + 5 < H; ++y)
            for (std::uint32_t x = 5; x + 5 < W; ++x) {
                if (stroke[y * W + x]) {
                    ++strokes;
                    dark += drawn(x, y)[0] < 60.0f;
                    continue;
                }
                const Rgb fill = fills[y * W + x];
                if (!inside(x, y, fill))
                    continue;
                std::size_t k = c.panels.size();
                for (std::size_t i = 0; i < c.panels.size(); ++i)
                    if (c.panels[i].tint == fill)
                        k = i;
                ++seen[k];
                right[k] += std::sqrt(lab_distance(drawn(x, y), of(fill))) <= 2.0f;
            }
        for (std::size_t k = 0; k < seen.size(); ++k) {
            if (!seen[k])
                continue;
            EXPECT_GE(right[k] * 20, seen[k] * 19)
                << (k == c.panels.size() ? std::string("the white ground") : "panel " + std::to_string(k)) << ": "
                << right[k] << " of " << seen[k] << " flat pixels in their own colour";
        }
        ASSERT_GT(strokes, 100u);
        EXPECT_GE(dark * 10, strokes * 9) << dark << " of " << strokes << " stroke pixels drawn dark";
    }
}

TEST(SegmentImage, TheCountersOfLightSmallLettersStayOpen)
{
    // Labels of 12 to 14 px full of closed counters (o, e, a, b, d, g, p, 4,
    // 6, 8, 9, 0). A light face's bowl is drawn mostly in its palest shade,
    // a hairline face's in that shade alone: its counter, clean ground inside,
    // was merged into the letter, which became a blot of the ink or a pale
    // smear. Blurred light grey letters beside darker grey ones join into
    // whole words through their pale halo: a counter's letter then seemed a
    // shape far too large for one, and the words became smears. A counter
    // here is a set of light pixels enclosed by the letter; it stays open
    // when a pixel of it keeps a light colour. Thin faces blurred and then
    // JPEG'd are drawn in one light shade of their ink, too near the ground
    // for a mark's ink, and the grain leaves a bowl one clean pixel: each
    // word was a smear of that shade. Light faces JPEG'd alone step round a
    // bowl in a pale shade beside the darker core, and the grain leaves a
    // counter pixel nearer that shade than the core: the steps were joined
    // through the counter, pixel by pixel, until the bowl was filled.
    struct Case {
        const char* what;
        std::vector<const char*> fonts; // family and weight
        std::vector<const char*> inks;  // by turns, a label each
        const char* ground;
        double sigma = 0.0; // of a blur, px; none when 0
        int quality = 0;    // of a JPEG after the blur; none when 0
    };
    const char* lines[] = {"apogee 4690 bog", "good dope: 0.96", "deep bog 8.04 dab", "Boa: 46.8 pq odd"};
    for (const Case& c : {Case{"thin faces, a colour", {"Roboto 100", "Inter 100"}, {"#7921b0"}, "#ffffff"},
                          Case{"thin faces, a colour on a tint", {"Roboto 100", "Inter 100"}, {"#7921b0"}, "#f4eafa"},
                          Case{"regular faces", {"DejaVu Sans 400", "Noto Serif 400"}, {"#222222"}, "#ffffff"},
                          Case{"light faces, a light grey beside a darker, blurred", {"Roboto 300", "Inter 300"},
                               {"#6c6c6c", "#363636"}, "#f3f3f3", 0.7},
                          Case{"thin faces, a dark teal, blurred and JPEG'd", {"Cantarell 100", "DejaVu Sans 200"},
                               {"#09636d"}, "#f2f2ee", 0.7, 75},
                          Case{"light faces, a teal and a grey on a tint, JPEG'd", {"Cantarell 300", "Roboto 300"},
                               {"#1c6f80", "#3b3b3b"}, "#f6e4ef", 0.0, 65}}) {
        // As large as a sheet of labels, whose smallest region is larger
        // than a counter.
        std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="960" height="560">)"
                          R"(<rect width="100%" height="100%" fill=")" + std::string(c.ground) + R"("/>)";
        const char* sizes[] = {"12", "12.5", "13", "14"};
        for (std::size_t k = 0; k < 27; ++k) {
            const std::string font = c.fonts[k % 2];
            const std::size_t space = font.rfind(' ');
            svg += R"(<text x=")" + std::to_string(20 + 310 * int(k / 9)) + R"(" y=")" +
                   std::to_string(40 + 58 * int(k % 9)) + R"(" font-family=")" + font.substr(0, space) +
                   R"(" font-weight=")" + font.substr(space + 1) + R"(" font-size=")" + sizes[k % 4] + R"(" fill=")" +
                   c.inks[k % c.inks.size()] + R"(">)" + lines[(k + k / 9) % 4] + "</text>";
        }
        svg += "</svg>";
        const peer::Scratch scratch("kl-light-counters");
        scratch.write("labels.svg", svg);
        auto picture = testing_images::render_svg(scratch.path("labels.svg"), 960);
        if (c.quality > 0) {
            ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-w", "960", "-o", scratch.path("labels.png"),
                                       scratch.path("labels.svg")}),
                      0);
            std::vector<std::string> convert = {"convert", scratch.path("labels.png")};
            if (c.sigma > 0.0)
                convert.insert(convert.end(), {"-gaussian-blur", "0x" + std::to_string(c.sigma)});
            convert.insert(convert.end(), {"-quality", std::to_string(c.quality), scratch.path("labels.jpg")});
            ASSERT_EQ(peer::run_quiet(convert), 0);
            ASSERT_EQ(peer::run_quiet({"convert", scratch.path("labels.jpg"), "PNG24:" + scratch.path("labels.png")}), 0);
            picture = testing_images::load_png(scratch.path("labels.png"));
        }
        ASSERT_TRUE(picture.has_value()) << c.what;
        if (c.sigma > 0.0 && c.quality == 0)
            picture = gaussian_blurred(*picture, c.sigma);
        const RegionMap m = segment(*picture, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        // Clean ground, as near the ground's own colour as a palette's
        // colour for it: a hairline's palest pixels are lighter than a
        // light grey.
        const std::uint8_t* g = picture->data.data();
        const int ground = int(g[0]) + g[1] + g[2];
        const auto light = [&](const std::uint8_t* p) { return int(p[0]) + p[1] + p[2] >= ground - 3 * 4; };
        const auto [counters, filled] = count_marks(*picture, m, {0, 0, 960, 560}, light, 64);
        EXPECT_GT(counters, 60u) << c.what;
        EXPECT_LE(20 * filled, counters) << c.what << ": " << filled << " of " << counters << " counters filled";
    }
}

TEST(SegmentImage, ACounterOfTwoCleanPixelsStaysOpen)
{
    // The bowl of an e or an a at 12 px can be two clean pixels side by
    // side, each with the ink on six of its eight sides or more: the filter
    // that clears anti-aliasing speckles gave them the ink, and the letter
    // was drawn filled. Rows of such letters (a digit is a pixel that many
    // tenths of the way to the ink, c a pixel of the counter), crisp in a
    // regular face, and in a light face's shades with a JPEG's faint grain
    // in the counter: clean beside the ink, but more than a tenth of the way
    // to the light shade around it.
    struct Case {
        const char* what;
        std::array<const char*, 7> letter;
        std::array<double, 3> ink;
        double counter; // cover of the counter's pixels
    };
    for (const Case& c : {Case{"a regular face, a dark grey",
                               {"0000000", "0399930", "09cc900", "0399990", "0090000", "0039930", "0000000"},
                               {51, 51, 51}, 0.0},
                          Case{"a regular face, a colour",
                               {"0000000", "0399930", "09cc900", "0399990", "0090000", "0039930", "0000000"},
                               {144, 24, 80}, 0.0},
                          Case{"a light face's shades, grain in the counter",
                               {"0000000", "0255520", "05cc500", "0255590", "0050000", "0025520", "0000000"},
                               {120, 60, 50}, 0.07}}) {
        const std::uint32_t width = 8 * 7, height = 3 * 7;
        RgbRaster picture;
        picture.width = width;
        picture.height = height;
        picture.data.resize(3 * std::size_t(width) * height);
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                const char d = c.letter[y % 7][x % 7];
                const double t = d == 'c' ? c.counter : (d - '0') / 10.0;
                for (std::size_t k = 0; k < 3; ++k)
                    picture.data[3 * (std::size_t(y) * width + x) + k] =
                        std::uint8_t(std::lround(255 + t * (c.ink[k] - 255)));
            }
        const RegionMap m = segment(picture, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        std::size_t filled = 0, counters = 0;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                if (c.letter[y % 7][x % 7] == 'c') {
                    ++counters;
                    filled += !is_light(m.palette[m.region_colour_index[m.labels[std::size_t(y) * width + x]]].rgb.data());
                }
        EXPECT_EQ(filled, 0u) << c.what << ": " << filled << " of " << counters << " counter pixels filled";
    }
}

TEST(SegmentImage, TheInkOfASmallLetterStaysAroundItsCounter)
{
    // A logo's small light label ("signs & print" at 8 px): the foot of the
    // & is a pair of light orange pixels amid the white. Two clean pixels
    // side by side stay amid the ink only when they are the ground's, a
    // counter's: kept as a pair amid the ground, that foot closed the lower
    // counter, one clean pixel and a half-inked one, which the merge then
    // filled with the orange.
    const std::string svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 300 129">)"
        R"(<rect width="300" height="129" fill="#fff"/><circle cx="62" cy="64" r="50" fill="#d62828"/>)"
        R"(<path d="M62 26 L72 54 L102 54 L78 72 L87 100 L62 83 L37 100 L46 72 L22 54 L52 54 Z" fill="#fff"/>)"
        R"(<text x="122" y="62" font-family="DejaVu Sans" font-weight="bold" font-size="32" fill="#003049">Kestrel</text>)"
        R"(<text x="123" y="94" font-family="DejaVu Sans" font-size="19" fill="#f77f00">signs &amp; print</text></svg>)";
    const peer::Scratch scratch("kl-ampersand");
    scratch.write("logo.svg", svg);
    const auto picture = testing_images::render_svg(scratch.path("logo.svg"), 120);
    ASSERT_TRUE(picture.has_value());
    const RegionMap m = segment(*picture, std::nullopt, std::nullopt, 2);
    expect_consistent(m);
    // The lower counter's clean pixel.
    const std::size_t q = 36 * std::size_t(picture->width) + 73;
    ASSERT_TRUE(is_light(picture->data.data() + 3 * q));
    EXPECT_TRUE(is_light(m.palette[m.region_colour_index[m.labels[q]]].rgb.data()));
}

TEST(SegmentImage, LettersAndDotsOfAHairlineFontStay)
{
    // A monospaced font of hairline strokes, in a grey and a red: most
    // pixels of its letters are a shade half-way to the ink. An i or an l
    // with its serifs is wider than a stroke and larger than a dot, and whole
    // words ("ill, jill") went into the ground; a colon's round dot, whose
    // all but clean corners had joined its square, went too. A mark here is
    // a set of pixels darker than a light grey; it stays when a pixel of it
    // keeps such a colour.
    const auto picture = label_boxes({"Nimbus Mono PS"}, {"#707070", "#c0392b"});
    ASSERT_TRUE(picture.has_value());
    const RegionMap m = segment(*picture, std::nullopt, std::nullopt, 2);
    expect_consistent(m);
    const auto [marks, lost] = count_marks(*picture, m, {0, 0, 1300, 780}, is_inked, 81);
    // 156 of 3612 went (marks here are 4-connected, so a letter is several).
    // A stroke of one pixel in a quarter of the ink may still go.
    EXPECT_GT(marks, 3000u);
    EXPECT_LE(30 * lost, marks) << lost << " of " << marks << " marks";
}

TEST(SegmentImage, MarksDrawnLighterThanTheirLettersStay)
{
    // Monospaced text in near-black inks: a j's dot or a small c at 12 px
    // covers its pixels by three quarters at most, so it takes a mid grey of
    // its own while the letters beside it keep the ink. Judged as a grey
    // mark among letters of another colour, it went into the ground ("jig"
    // lost its dots, "a, b, c" its c).
    const auto picture = label_boxes({"DejaVu Sans Mono", "Nimbus Mono PS"}, {"#111111", "#262626", "#1b2a6b"});
    ASSERT_TRUE(picture.has_value());
    const RegionMap m = segment(*picture, std::nullopt, std::nullopt, 2);
    expect_consistent(m);
    const auto [marks, lost] = count_marks(*picture, m, {0, 0, 1300, 780}, is_inked, 81);
    // 47 of 2325 went; a stroke of one pixel in a quarter of the ink may still go.
    EXPECT_GT(marks, 2000u);
    EXPECT_LE(75 * lost, marks) << lost << " of " << marks << " marks";
}

TEST(SegmentImage, RimsOfColouredTextKeepToTheirInk)
{
    // Text in a brown and a teal beside text in a grey: the rims of the
    // coloured letters, blends of their ink and the white, lie nearer in
    // L*a*b* to the grey of the other text than to either, and took it. The
    // small marks of the coloured text, ringed by that grey, were judged
    // the rims of some shape and went into the ground. In the boxes of
    // coloured text, hardly a pixel takes a grey, and the marks stay.
    const auto picture =
        label_boxes({"Nimbus Roman", "Liberation Serif", "Nimbus Sans Narrow"}, {"#7a7a7a", "#a0522d", "#006d77"});
    ASSERT_TRUE(picture.has_value());
    const RegionMap m = segment(*picture, std::nullopt, std::nullopt, 2);
    expect_consistent(m);
    std::size_t inked = 0, grey = 0, marks = 0, lost = 0;
    std::size_t k = 0;
    for (std::uint32_t x = 30; x < 1060; x += 260)
        for (std::uint32_t y = 30; y < 640; y += 150, ++k) {
            if (k % 3 == 0)
                continue; // grey text
            // Inside the frame, which is in another ink.
            const std::array<std::uint32_t, 4> box{x + 3, y + 3, x + 227, y + 117};
            for (std::uint32_t py = box[1]; py < box[3]; ++py)
                for (std::uint32_t px = box[0]; px < box[2]; ++px) {
                    const std::size_t p = std::size_t(py) * 1300 + px;
                    const auto& c = m.palette[m.region_colour_index[m.labels[p]]].rgb;
                    const std::uint8_t* source = picture->data.data() + 3 * p;
                    if (source[0] == 255 && source[1] == 255 && source[2] == 255)
                        continue;
                    ++inked;
                    grey += c[0] < 250 && std::abs(int(c[0]) - c[1]) < 8 && std::abs(int(c[1]) - c[2]) < 8;
                }
            const auto [in_box, lost_in_box] = count_marks(*picture, m, box, is_inked, 81);
            marks += in_box;
            lost += lost_in_box;
        }
    // 1323 of 25590 pixels took a grey, and 79 of 1713 marks went.
    EXPECT_GT(inked, 20000u);
    EXPECT_LE(100 * grey, inked) << grey << " of " << inked << " pixels took a grey";
    EXPECT_GT(marks, 1500u);
    EXPECT_LE(25 * lost, marks) << lost << " of " << marks << " marks";
}

TEST(SegmentImage, PaleRimsOfAVioletLightFaceTakeNoPaleBlue)
{
    // Labels in a violet and a blue beside two greys: most pixels of a light
    // face in the violet are blends of the violet and the white, and lie
    // nearer in L*a*b* to the blue's pale shade than to any shade of the
    // violet. They took the pale blue, the region merge then gave whole
    // letters to it, and the majority filter dropped the violet's dots
    // ringed by it. Hardly a pixel that shows the violet plainly is drawn in
    // a colour nearer the blue's hue.
    const auto picture = diagram_labels(1220, {"Roboto Condensed Light", "DejaVu Sans Light", "DejaVu Sans", "Inter Light"},
                                        {"#bb50cb", "#787878", "#4446b5", "#636363"});
    ASSERT_TRUE(picture.has_value());
    const RegionMap m = segment(*picture, std::nullopt, std::nullopt, 2);
    expect_consistent(m);
    using Vec = std::array<double, 3>;
    const auto chroma = [](const auto& c) {
        const double mean = (double(c[0]) + double(c[1]) + double(c[2])) / 3.0;
        return Vec{double(c[0]) - mean, double(c[1]) - mean, double(c[2]) - mean};
    };
    const auto dot = [](const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const auto cos_of = [&](const Vec& a, const Vec& b) { return dot(a, b) / std::sqrt(dot(a, a) * dot(b, b)); };
    const Vec violet = chroma(std::array<int, 3>{0xbb, 0x50, 0xcb}), blue = chroma(std::array<int, 3>{0x44, 0x46, 0xb5});
    std::size_t shown = 0, bluer = 0;
    for (std::size_t p = 0; p < m.labels.size(); ++p) {
        const Vec source = chroma(picture->data.data() + 3 * p);
        if (dot(source, source) < 24.0 * 24.0 || cos_of(source, violet) < cos_of(source, blue) + 0.2)
            continue;
        ++shown;
        const Vec drawn = chroma(m.palette[m.region_colour_index[m.labels[p]]].rgb);
        bluer += dot(drawn, drawn) >= 12.0 * 12.0 && cos_of(drawn, blue) > cos_of(drawn, violet);
    }
    // Before, 802 of 4335 were drawn bluer.
    EXPECT_GT(shown, 4000u);
    EXPECT_LE(40 * bluer, shown) << bluer << " of " << shown << " violet pixels drawn bluer";
}

TEST(SegmentImage, ALighterGreyInkBesideADarkerOneKeepsItsMarks)
{
    // Labels in a dark and a light grey on white: the light ink lies on the
    // blend from the dark one to the white, so its letters were taken for the
    // dark ink's rims and earned no colour of their own, and their thin
    // strokes and dots, nearer the white than the dark grey, went into the
    // ground. Every other box holds the light ink and is framed in the dark.
    {
        const auto picture = label_boxes({"DejaVu Sans", "Liberation Sans", "Nimbus Sans"}, {"#4e4e4e", "#8a8a8a"});
        ASSERT_TRUE(picture.has_value());
        const RegionMap m = segment(*picture, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        std::size_t marks = 0, lost = 0, k = 0;
        for (std::uint32_t x = 30; x < 1060; x += 260)
            for (std::uint32_t y = 30; y < 640; y += 150, ++k) {
                if (k % 2 == 0)
                    continue;
                const auto [in_box, lost_in_box] =
                    count_marks(*picture, m, {x + 3, y + 3, x + 227, y + 117}, is_inked, 81);
                marks += in_box;
                lost += lost_in_box;
            }
        // 25 of 1425 went; a stroke of one pixel in a quarter of the ink may still go.
        EXPECT_GT(marks, 1200u);
        EXPECT_LE(100 * lost, marks) << lost << " of " << marks << " marks";
    }
    // Beside labels in two colours too, whose rims' shades lie nearer the
    // light grey than the white does.
    struct Case {
        const char* what;
        std::uint32_t width;
        std::vector<const char*> fonts;
        std::vector<const char*> inks;
    };
    for (const Case& c : {
             // Among the colours nearest to it the light grey was no blend of
             // two, and a light font's letters went.
             Case{"no blend of two among the nearest colours", 1240,
                  {"Roboto Light", "C059", "Noto Sans", "DejaVu Sans Light"},
                  {"#5a5a5a", "#828282", "#a03a90", "#137a70"}},
             // The light grey lay near a rim shade taken just before it and
             // dropped after, so nothing stood for it: 55 of 1717 went.
             Case{"refused beside a rim shade dropped after", 1300,
                  {"DejaVu Sans Light", "Roboto Light", "Nimbus Sans"},
                  {"#585858", "#888888", "#a03090", "#107868"}},
         }) {
        SCOPED_TRACE(c.what);
        const auto picture = diagram_labels(c.width, c.fonts, c.inks);
        ASSERT_TRUE(picture.has_value());
        const RegionMap m = segment(*picture, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        const auto [marks, lost] = count_marks(*picture, m, {0, 0, picture->width, picture->height}, is_inked, 81);
        EXPECT_GT(marks, 1500u);
        EXPECT_LE(100 * lost, marks) << lost << " of " << marks << " marks";
    }
}

TEST(SegmentImage, APaleGreyThinFaceBesideADarkerGreyKeepsItsLetters)
{
    // Labels of 12 to 14 px in thin and hairline faces in two pale greys,
    // beside labels in a dark grey: a pale grey lies on the blend from the
    // dark grey to the white, as any grey does, so its letters were judged
    // as that grey's pale shade only, and a thin face's stems, dots and
    // stops in it, each a region of a few pixels, went as specks ("fit"
    // read "f", "ii:" read nothing). A mark of the picture (4-connected
    // pixels darker than luma 200) stays when it keeps such a pixel.
    const auto picture = diagram_labels(1140, {"Inter Thin", "Lato Hairline", "Roboto Thin", "Open Sans"},
                                        {"#3c3c3c", "#bcbcbc", "#c0c0c0"});
    ASSERT_TRUE(picture.has_value());
    const RegionMap m = segment(*picture, std::nullopt, std::nullopt, 2);
    expect_consistent(m);
    const auto [marks, lost] = count_marks(*picture, m, {0, 0, picture->width, picture->height}, is_inked, 81);
    // 198 of 1093 went, and 94 with the stems kept but the lone dots and
    // stops still judged as the dark grey's shade; a hairline face's
    // faintest strokes may still go. So may a piece of a stroke, but the
    // marks of a few pixels are the dots and stops.
    EXPECT_GT(marks, 1000u);
    EXPECT_LE(12 * lost, marks) << lost << " of " << marks << " marks";
    const auto [small, small_lost] = count_marks(*picture, m, {0, 0, picture->width, picture->height}, is_inked, 4);
    EXPECT_GT(small, 700u);
    EXPECT_LE(12 * small_lost, small) << small_lost << " of " << small << " marks of four pixels or fewer";
}

TEST(SegmentImage, ColonsAndStopsSetTightAgainstAThinLetterStay)
{
    // Labels in thin and light faces at 12 to 14 px, set tight: the colon
    // of "a:" and the stop of "e." stand one clean column from their
    // letter. The colon's dots were refused for the letter's ink in the
    // column past that (a thin a's stem, broken or no taller than the
    // colon, does not run past both dots), and the stop for the e's
    // crossbar reaching over the column beside it; both went as specks
    // ("a:" read "a", "e." read "e").
    // A mark here is 4-connected pixels darker than luma 200, of four
    // pixels or fewer (the dots and stops); it stays when a pixel of it
    // keeps such a colour.
    struct Case {
        const char* what;
        std::vector<const char*> fonts; // family and weight
        const char* ink;
        std::size_t share; // at most one mark in this many lost
        int quality = 0;   // of a JPEG; none when 0
    };
    const char* lines[] = {"ea: se. la: ce. na:", "area: ie. data: ca.", "see: a. use: ne. pa:",
                           "re: a. la: le. ea."};
    // Before, 8 of 507 marks went in the crisp labels. A JPEG'd thin
    // face's faintest dots may still go (33 of 399 and 25 of 960, before
    // and now), but no more of them.
    for (const Case& c :
         {Case{"a hairline and a light face, a mid grey", {"Lato 100", "Roboto Condensed 300"}, "#5e5e5e", 100},
          Case{"light faces, a dark ink, JPEG'd", {"Lato 100", "Open Sans 300"}, "#3a1a1a", 12, 80},
          Case{"light faces, a grey, JPEG'd", {"Roboto Condensed 300", "Lato 300"}, "#666666", 32, 80}}) {
        std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="720" height="400">)"
                          R"(<rect width="100%" height="100%" fill="#ffffff"/>)";
        const char* sizes[] = {"12", "12.5", "13", "14"};
        const char* spacing[] = {"-0.6", "-0.4", "-0.3"};
        for (std::size_t k = 0; k < 36; ++k) {
            const std::string font = c.fonts[k % 2];
            const std::size_t space = font.rfind(' ');
            svg += R"(<text x=")" + std::to_string(20 + 240 * int(k / 12)) + R"(" y=")" +
                   std::to_string(30 + 30 * int(k % 12)) + R"(" font-family=")" + font.substr(0, space) +
                   R"(" font-weight=")" + font.substr(space + 1) + R"(" font-size=")" + sizes[k % 4] +
                   R"(" letter-spacing=")" + spacing[k % 3] + R"(" fill=")" + c.ink + R"(">)" + lines[(k + k / 12) % 4] +
                   "</text>";
        }
        svg += "</svg>";
        const peer::Scratch scratch("kl-tight-marks");
        scratch.write("labels.svg", svg);
        ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-w", "720", "-o", scratch.path("labels.png"), scratch.path("labels.svg")}),
                  0);
        if (c.quality > 0) {
            ASSERT_EQ(peer::run_quiet({"convert", scratch.path("labels.png"), "-quality", std::to_string(c.quality),
                                       scratch.path("labels.jpg")}),
                      0);
            ASSERT_EQ(peer::run_quiet({"convert", scratch.path("labels.jpg"), "PNG24:" + scratch.path("labels.png")}), 0);
        }
        const auto picture = testing_images::load_png(scratch.path("labels.png"));
        ASSERT_TRUE(picture.has_value()) << c.what;
        const RegionMap m = segment(*picture, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        const auto [marks, lost] = count_marks(*picture, m, {0, 0, 720, 400}, is_inked, 4);
        EXPECT_GT(marks, 100u) << c.what;
        EXPECT_LE(c.share * lost, marks) << c.what << ": " << lost << " of " << marks << " marks lost";
    }
}

TEST(SegmentImage, AStopKeptByItsThinLetterStaysWhenTheLetterTakesAPalerShade)
{
    // Crisp black labels in light and thin faces at 13 to 16 px ("Ref: a.
    // ea."): a stop one pixel of the ink, kept in the first round of the
    // merge of small regions for the a's small pieces beside it, went in a
    // later round once those pieces had merged into a paler shade of the
    // ink, no longer counted as its letter; the a itself was drawn. A dot
    // here is 8-connected pixels darker than luma 200 within a box of 2 x 2
    // (stops, the dots of colons and of i); it is gone when nothing within a
    // pixel of it keeps a colour darker than luma 250 (it went into the
    // ground).
    const char* fonts[] = {"Cantarell 300", "Inter 300", "Inter Display 100", "Inter 200"};
    const char* lines[] = {"Ref: a. ea. la: a.", "data: a. na. ca.", "ea. Ref: a. na. ca.", "la: a. data: a. ea."};
    const char* sizes[] = {"13", "14", "15", "16"};
    struct Case {
        const char* spacing;
        double step; // of the lines' starts across a pixel
    };
    for (const Case& c : {Case{"-0.2", 0.25}, Case{"-0.1", 0.4}}) {
        std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="720" height="460">)"
                          R"(<rect width="100%" height="100%" fill="#ffffff"/>)";
        for (int k = 0; k < 48; ++k) {
            const std::string font = fonts[k % 4];
            const std::size_t space = font.rfind(' ');
            char at[64];
            std::snprintf(at, sizeof at, R"(x="%.2f" y="%.2f")", 20 + 240 * (k / 16) + (k % 7) * c.step,
                          24 + 28 * (k % 16) + (k % 5) * 0.2);
            svg += std::string("<text ") + at + R"( font-family=")" + font.substr(0, space) + R"(" font-weight=")" +
                   font.substr(space + 1) + R"(" font-size=")" + sizes[(k / 4) % 4] + R"(" letter-spacing=")" +
                   c.spacing + R"(" fill="#000000">)" + lines[(k + k / 16) % 4] + "</text>";
        }
        svg += "</svg>";
        const peer::Scratch scratch("kl-stop-paler-letter");
        scratch.write("labels.svg", svg);
        const auto picture = testing_images::render_svg(scratch.path("labels.svg"), 720);
        ASSERT_TRUE(picture.has_value()) << c.spacing;
        const RegionMap m = segment(*picture, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        const auto luma = [](const std::uint8_t* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; };
        const std::size_t w = picture->width, h = picture->height;
        std::vector<std::uint8_t> seen(picture->pixel_count(), 0);
        const auto inked = [&](std::size_t p) { return luma(picture->data.data() + 3 * p) < 200; };
        const auto drawn = [&](std::size_t p) { return luma(m.palette[m.region_colour_index[m.labels[p]]].rgb.data()); };
        std::size_t stops = 0, gone = 0;
        for (std::size_t y = 2; y + 2 < h; ++y)
            for (std::size_t x = 2; x + 2 < w; ++x) {
                const std::size_t start = y * w + x;
                if (seen[start] || !inked(start))
                    continue;
                std::vector<std::size_t> stack{start}, pixels;
                seen[start] = 1;
                std::size_t x0 = x, x1 = x, y0 = y, y1 = y;
                while (!stack.empty()) {
                    const std::size_t p = stack.back();
                    stack.pop_back();
                    pixels.push_back(p);
                    x0 = std::min(x0, p % w), x1 = std::max(x1, p % w), y0 = std::min(y0, p / w), y1 = std::max(y1, p / w);
                    for (const std::size_t q : {p - 1, p + 1, p - w, p + w, p - w - 1, p - w + 1, p + w - 1, p + w + 1})
                        if (q % w >= 1 && q % w + 1 < w && q / w >= 1 && q / w + 1 < h && !seen[q] && inked(q)) {
                            seen[q] = 1;
                            stack.push_back(q);
                        }
                }
                if (x1 - x0 > 1 || y1 - y0 > 1)
                    continue;
                ++stops;
                double darkest = 255.0;
                for (const std::size_t p : pixels)
                    for (const std::size_t q : {p, p - 1, p + 1, p - w, p + w, p - w - 1, p - w + 1, p + w - 1, p + w + 1})
                        darkest = std::min(darkest, drawn(q));
                gone += darkest >= 250.0;
            }
        EXPECT_GT(stops, 100u) << c.spacing;
        EXPECT_EQ(gone, 0u) << c.spacing << ": " << gone << " of " << stops << " dots gone";
    }
}

TEST(SegmentImage, ALightFontsGreyInkGetsAColourBesideADarkerGreyAsDarkAsTheFrames)
{
    // A light font in a mid grey has hardly a flat pixel, and its colour lies
    // on the blend from the white to the darker grey of the other labels,
    // which is the shade of the boxes' edges too. Beside labels in violets it
    // was judged a shade between that grey and a violet's pale rim and got
    // no colour: its letters took the darker grey or the violet's rim. It
    // gets a colour of its own, near its ink.
    const auto picture = diagram_labels(1450, {"Lato Medium", "Noto Serif", "Z003", "Inter Light"},
                                        {"#3d3d3d", "#868686", "#9a72e3", "#3e259b"});
    ASSERT_TRUE(picture.has_value());
    const RegionMap m = segment(*picture, std::nullopt, std::nullopt, 2);
    expect_consistent(m);
    const std::array<int, 3> light{0x86, 0x86, 0x86};
    int nearest = 255;
    for (const auto& colour : m.palette) {
        if (colour.pixel_count < 500)
            continue;
        int apart = 0;
        for (std::size_t k = 0; k < 3; ++k)
            apart = std::max(apart, std::abs(int(colour.rgb[k]) - light[k]));
        nearest = std::min(nearest, apart);
    }
    // Before, the nearest colour of a real share was the darker grey, 42 off.
    EXPECT_LE(nearest, 12);
}

TEST(SegmentImage, ALightFontsDotsSplitAcrossTwoPixelsStay)
{
    // A light font's i dot at 12 px falls across two pixels, each covered by
    // half or so, and both take a pale shade of its ink, too near the white
    // to mark apart by itself: judged by that shade, no rule of marks held
    // the dot, and the dots of "iii" in the mid grey went into the ground.
    // Kept in that shade, a crisp dot on a clean ground was drawn fainter
    // than it is. A dot here is two 8-connected pixels darker than a light
    // grey, the darker well inked; it stays when a pixel of it keeps a colour
    // darker than that light grey, and a crisp one (its ring all but white)
    // is drawn when a pixel of it takes a colour about as dark as its darker.
    const auto picture = diagram_labels(1200, {"Roboto Light", "Lato Light", "Inter Light", "Cantarell Light"},
                                        {"#6a6a6a", "#808080", "#a32020", "#3a5fb0"});
    ASSERT_TRUE(picture.has_value());
    const RegionMap m = segment(*picture, std::nullopt, std::nullopt, 2);
    expect_consistent(m);
    const auto luma = [](const std::uint8_t* c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; };
    const std::size_t w = picture->width, n = picture->pixel_count();
    const auto source = [&](std::size_t p) { return picture->data.data() + 3 * p; };
    const auto drawn = [&](std::size_t p) { return m.palette[m.region_colour_index[m.labels[p]]].rgb.data(); };
    std::vector<std::uint8_t> seen(n, 0);
    std::size_t dots = 0, lost = 0, crisp = 0, faint = 0;
    for (std::size_t start = 2 * w + 2; start + 2 * w + 2 < n; ++start) {
        if (seen[start] || !is_inked(source(start)))
            continue;
        std::vector<std::size_t> stack{start}, pixels;
        seen[start] = 1;
        while (!stack.empty() && pixels.size() <= 2) {
            const std::size_t p = stack.back();
            stack.pop_back();
            pixels.push_back(p);
            for (const std::size_t q : {p - w - 1, p - w, p - w + 1, p - 1, p + 1, p + w - 1, p + w, p + w + 1})
                if (!seen[q] && is_inked(source(q))) {
                    seen[q] = 1;
                    stack.push_back(q);
                }
        }
        if (pixels.size() != 2 || !stack.empty())
            continue;
        const double darkest = std::min(luma(source(pixels[0])), luma(source(pixels[1])));
        if (darkest >= 180.0)
            continue;
        ++dots;
        lost += !is_inked(drawn(pixels[0])) && !is_inked(drawn(pixels[1]));
        const std::size_t xa = pixels[0] % w, xb = pixels[1] % w, ya = pixels[0] / w, yb = pixels[1] / w;
        bool clean = true;
        for (std::size_t y = std::min(ya, yb) - 1; y <= std::max(ya, yb) + 1; ++y)
            for (std::size_t x = std::min(xa, xb) - 1; x <= std::max(xa, xb) + 1; ++x)
                if (const std::size_t p = y * w + x; p != pixels[0] && p != pixels[1])
                    clean = clean && luma(source(p)) >= 240.0;
        if (!clean)
            continue;
        ++crisp;
        faint += std::min(luma(drawn(pixels[0])), luma(drawn(pixels[1]))) > darkest + 12.0;
    }
    // 3 of 410 went, the dots of "iii" among them; kept in their pale shade,
    // 5 of the 26 crisp ones were drawn fainter than they are. A dot another
    // rule keeps may still keep its shade.
    EXPECT_GT(dots, 300u);
    EXPECT_EQ(lost, 0u) << lost << " of " << dots << " dots went";
    EXPECT_GT(crisp, 0u);
    EXPECT_LE(10 * faint, crisp) << faint << " of " << crisp << " crisp dots drawn fainter than they are";
}

TEST(SegmentImage, ALightFontsLoneMarksOnCleanGroundTakeTheirInk)
{
    // A light font's mark of one pixel on clean ground (a dot, a comma's
    // head) takes a pale shade of its ink, and the trace drew it fainter
    // than it is; kept through that ink, it takes the ink. A mark of a mid
    // grey font that its shade already draws as dark as it is, beside a
    // pale rim, keeps its shade: taking the darkest ink of the picture,
    // which the grey is a shade of, turned its letter black.
    const auto luma = [](const std::uint8_t* c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; };
    struct Counts {
        std::size_t lone = 0, faint = 0, darkened = 0;
    };
    const auto count = [&](const RgbRaster& picture, const RegionMap& m) {
        Counts n;
        const std::size_t w = picture.width, h = picture.height;
        const auto source = [&](std::size_t p) { return picture.data.data() + 3 * p; };
        const auto drawn = [&](std::size_t p) { return m.palette[m.region_colour_index[m.labels[p]]].rgb.data(); };
        for (std::size_t y = 2; y + 2 < h; ++y)
            for (std::size_t x = 2; x + 2 < w; ++x) {
                const std::size_t p = y * w + x;
                // A pixel drawn near black with no dark pixel about it took
                // the near black ink.
                double darkest = 255.0;
                for (std::size_t yy = y - 2; yy <= y + 2; ++yy)
                    for (std::size_t xx = x - 2; xx <= x + 2; ++xx)
                        darkest = std::min(darkest, luma(source(yy * w + xx)));
                n.darkened += luma(drawn(p)) < 60.0 && darkest > 90.0;
                if (!is_inked(source(p)))
                    continue;
                bool clean = true;
                for (std::size_t yy = y - 1; yy <= y + 1; ++yy)
                    for (std::size_t xx = x - 1; xx <= x + 1; ++xx)
                        if (const std::size_t q = yy * w + xx; q != p)
                            clean = clean && luma(source(q)) >= 240.0;
                if (!clean)
                    continue;
                ++n.lone;
                n.faint += luma(drawn(p)) > luma(source(p));
            }
        return n;
    };
    const auto light = diagram_labels(1250, {"Cantarell Light", "Inter Display Extra Light", "Roboto Thin", "Lato Light"},
                                      {"#848484", "#6e6e6e", "#9c2740", "#4a4ac0"});
    ASSERT_TRUE(light.has_value());
    const RegionMap lm = segment(*light, std::nullopt, std::nullopt, 2);
    expect_consistent(lm);
    const Counts l = count(*light, lm);
    EXPECT_GT(l.lone, 20u);
    // 36 of 118 were drawn paler than they are; a mark kept in its shade by
    // another rule may still be.
    EXPECT_LE(4 * l.faint, l.lone) << l.faint << " of " << l.lone << " lone marks drawn paler than they are";
    // Small text in mid and pale greys and a near black, of which the greys
    // are shades.
    struct Line {
        const char *x, *y, *font, *size, *fill, *text;
    };
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="480" height="480">)"
                      R"(<rect width="100%" height="100%" fill="#fff"/>)"
                      R"(<path d="M0 166.5H480" stroke="#6d6d6d" stroke-width="1" shape-rendering="crispEdges"/>)";
    for (const Line& line : std::initializer_list<Line>{
             {"48", "24", "Liberation Serif", "14", "#6d6d6d", "Ø12 jig jig Ø12 a.b jig R1.5 dim. R1.5"},
             {"57", "47", "DejaVu Sans Mono", "12", "#b3b3b3", "x;y e.g. x;y i:j x;y i:j fig. ill."},
             {"9", "65", "DejaVu Sans Mono", "12", "#1b1b1b", "x;y dim. e.g. e.g. x;y R1.5 jig ill. e.g."},
             {"58", "85", "Liberation Sans", "13", "#b3b3b3", "x;y dim. Ø12 jig Ø12 jig"},
             {"17", "109", "Liberation Serif", "13", "#6d6d6d", "e.g. i:j e.g. ill. fig. dim. x;y"},
             {"25", "135", "DejaVu Sans", "16", "#6d6d6d", "ill. ill. dim. fig. e.g. e.g. ill."},
             {"60", "163", "Liberation Sans", "16", "#6d6d6d", "R1.5 Ø12 Ø12 a.b"},
             {"36", "186", "DejaVu Sans", "14", "#1b1b1b", "R1.5 dim. ill. Ø12 ill. jig e.g."},
             {"37", "215", "DejaVu Serif", "13", "#6d6d6d", "a.b i:j fig. ill. Ø12 fig. a.b i:j e.g."},
             {"51", "244", "DejaVu Serif", "12", "#6d6d6d", "i:j ill. R1.5 i:j e.g. dim. Ø12 x;y fig."},
             {"53", "268", "DejaVu Serif", "13", "#1b1b1b", "e.g. ill. ill. x;y Ø12 x;y jig jig"},
             {"42", "297", "DejaVu Serif", "13", "#1b1b1b", "i:j Ø12 R1.5 fig. Ø12 i:j dim."},
             {"40", "325", "DejaVu Serif", "13", "#b3b3b3", "dim. fig. a.b i:j"},
             {"57", "348", "DejaVu Sans", "12", "#1b1b1b", "x;y x;y jig fig."},
             {"45", "368", "Liberation Sans", "12", "#6d6d6d", "dim. a.b dim. ill. fig."},
             {"55", "393", "Liberation Sans", "14", "#6d6d6d", "dim. fig. a.b ill. dim. e.g. e.g. Ø12"},
             {"43", "420", "DejaVu Sans Mono", "16", "#6d6d6d", "fig. e.g. e.g. fig. i:j"},
             {"8", "448", "Liberation Serif", "14", "#6d6d6d", "fig. x;y jig x;y"}})
        svg += std::string(R"(<text x=")") + line.x + R"(" y=")" + line.y + R"(" font-family=")" + line.font +
               R"(" font-size=")" + line.size + R"(" fill=")" + line.fill + R"(">)" + line.text + "</text>";
    svg += "</svg>";
    const peer::Scratch scratch("kl-mid-grey-text");
    scratch.write("text.svg", svg);
    const auto grey = testing_images::render_svg(scratch.path("text.svg"), 480);
    ASSERT_TRUE(grey.has_value());
    const RegionMap gm = segment(*grey, std::nullopt, std::nullopt, 2);
    expect_consistent(gm);
    // 79 pixels went near black, the g of "fig." among them; a few rim
    // pixels between close letters may.
    EXPECT_LE(count(*grey, gm).darkened, 20u);
}

// The small marks of `picture` (8-connected sets of pixels of luma under 200
// whose box fits in 9 x 9: dots, stops, thin letters) and how many of them
// `m` draws faint, with no pixel within a pixel of the mark drawn under 200.
struct SmallMarkCount {
    std::size_t marks = 0, faint = 0;
};

SmallMarkCount faint_small_marks(const RgbRaster& picture, const RegionMap& m)
{
    const auto luma = [](const std::uint8_t* c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; };
    const std::size_t w = picture.width, h = picture.height;
    const auto source = [&](std::size_t p) { return luma(picture.data.data() + 3 * p); };
    const auto drawn = [&](std::size_t p) { return luma(m.palette[m.region_colour_index[m.labels[p]]].rgb.data()); };
    // Calls `visit` with each pixel within a pixel of p, p among them.
    const auto around = [&](std::size_t p, const auto& visit) {
        const std::size_t x = p % w, y = p / w;
        for (std::size_t yy = y ? y - 1 : 0; yy <= std::min(y + 1, h - 1); ++yy)
            for (std::size_t xx = x ? x - 1 : 0; xx <= std::min(x + 1, w - 1); ++xx)
                visit(yy * w + xx);
    };
    std::vector<std::uint8_t> seen(w * h, 0);
    SmallMarkCount count;
    for (std::size_t start = 0; start < w * h; ++start) {
        if (seen[start] || source(start) >= 200.0)
            continue;
        std::vector<std::size_t> pixels, stack{start};
        seen[start] = 1;
        while (!stack.empty()) {
            const std::size_t p = stack.back();
            stack.pop_back();
            pixels.push_back(p);
            around(p, [&](std::size_t q) {
                if (!seen[q] && source(q) < 200.0) {
                    seen[q] = 1;
                    stack.push_back(q);
                }
            });
        }
        std::size_t x0 = w, x1 = 0, y0 = h, y1 = 0;
        for (const std::size_t p : pixels) {
            x0 = std::min(x0, p % w), x1 = std::max(x1, p % w);
            y0 = std::min(y0, p / w), y1 = std::max(y1, p / w);
        }
        if (x1 - x0 >= 9 || y1 - y0 >= 9)
            continue;
        ++count.marks;
        double darkest = 255.0;
        for (const std::size_t p : pixels)
            around(p, [&](std::size_t q) { darkest = std::min(darkest, drawn(q)); });
        count.faint += darkest >= 200.0;
    }
    return count;
}

TEST(SegmentImage, MarksOfBlurredSmallTextAreDrawnInTheirInk)
{
    // Small text blurred as a scan blurs it has more pixels in the pale outer
    // rims of its strokes than in their cores, and the rims' shade, nearer
    // the ground than the ink, was taken as a colour of its own: whole marks
    // (dots, stops, thin letters) took it and were drawn fainter than they
    // are.
    struct Case {
        const char* what;
        std::uint32_t width, height;
        const char* ink;
        double sigma; // of the blur, px
    };
    for (const Case& c : {Case{"a dark grey, a little blurred", 400, 300, "#333333", 0.9},
                          Case{"a dark grey, more blurred", 400, 300, "#333333", 1.1},
                          Case{"a blue, a little blurred", 480, 240, "#1f4e9a", 0.8},
                          Case{"a blue, more blurred", 480, 240, "#1f4e9a", 1.0}}) {
        const char* lines[] = {"Size: 12 x 4.  Note: fill; tilt  Qty: 1, 2, 3", "Ph: 555-0199  Ink: jill, lilt  i.e. j; ii",
                               "Batch: 77.3  Cut line: 0.25  Lot 7.1.9", "Item no. 3.5  Fig. 7.  min. 0.5 mm"};
        const std::pair<const char*, const char*> faces[] = {{"Lato", "16"},        {"DejaVu Serif", "15"},
                                                             {"C059", "17"},        {"Lato", "13"},
                                                             {"DejaVu Sans", "14"}, {"Liberation Serif", "15"}};
        std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" + std::to_string(c.width) +
                          R"(" height=")" + std::to_string(c.height) + R"("><rect width="100%" height="100%" fill="#fff"/>)";
        for (std::uint32_t y = 30, k = 0; y + 10 < c.height; y += 30, ++k)
            svg += std::string(R"(<text x="20" y=")") + std::to_string(y) + R"(" font-family=")" + faces[k % 6].first +
                   R"(" font-size=")" + faces[k % 6].second + R"(" fill=")" + c.ink + R"(">)" + lines[k % 4] + "</text>";
        svg += "</svg>";
        const peer::Scratch scratch("kl-blurred-small-text");
        scratch.write("text.svg", svg);
        const auto crisp = testing_images::render_svg(scratch.path("text.svg"), c.width);
        ASSERT_TRUE(crisp.has_value()) << c.what;
        const RgbRaster picture = gaussian_blurred(*crisp, c.sigma);
        const RegionMap m = segment(picture, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        const SmallMarkCount count = faint_small_marks(picture, m);
        // Up to a quarter of them were drawn faint; a stray speck may be.
        EXPECT_GT(count.marks, 50u) << c.what;
        EXPECT_LE(20 * count.faint, count.marks)
            << c.what << ": " << count.faint << " of " << count.marks << " marks drawn faint";
    }
}

TEST(SegmentImage, TheDarkerCoresOfBlurredPaleTextKeepTheirShade)
{
    // A light face's pale or mid grey, blurred: its strokes got one pale
    // colour, the mean of their pixels, and the cores inside them, darker
    // than luma 200 in the picture, were drawn in it: every small mark
    // (dots, stops, thin letters) went faint.
    struct Case {
        const char* what;
        const char* family;
        const char* ink;
        const char* size;
        double sigma; // of the blur, px
    };
    for (const Case& c : {Case{"a light face's grey, 14 px", "Roboto", "#8f8f8f", "14", 0.8},
                          Case{"a light face's pale blue-grey, 15 px", "Noto Sans", "#a0a8b8", "15", 0.8}}) {
        std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="480" height="200">)"
                          R"(<rect width="100%" height="100%" fill="#fff"/>)";
        for (int line = 0; line < 5; ++line)
            svg += R"(<text x="12" y=")" + std::to_string(30 + 34 * line) + R"(" font-family=")" + c.family +
                   R"(" font-weight="300" font-size=")" + c.size + R"(" fill=")" + c.ink +
                   R"(">Note: 12.5 mm, i.e. jig; fill 3:4 lilt.</text>)";
        svg += "</svg>";
        // ImageMagick's blur, whose kernel a scan's softness is nearer than
        // gaussian_blurred's: with that the cores stayed dark enough.
        const peer::Scratch scratch("kl-blurred-pale-cores");
        scratch.write("text.svg", svg);
        ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-w", "480", "-o", scratch.path("text.png"), scratch.path("text.svg")}),
                  0);
        ASSERT_EQ(peer::run_quiet({"convert", scratch.path("text.png"), "-blur", "0x" + std::to_string(c.sigma),
                                   "PNG24:" + scratch.path("text.png")}),
                  0);
        const auto blurred = testing_images::load_png(scratch.path("text.png"));
        ASSERT_TRUE(blurred.has_value()) << c.what;
        const RgbRaster& picture = *blurred;
        const RegionMap m = segment(picture);
        expect_consistent(m);
        const SmallMarkCount count = faint_small_marks(picture, m);
        // Every one of them was faint; the thinnest joints still may be.
        EXPECT_GE(count.marks, 20u) << c.what;
        EXPECT_LE(3 * count.faint, 2 * count.marks)
            << c.what << ": " << count.faint << " of " << count.marks << " marks drawn faint";
    }
}

TEST(SegmentImage, PaleSmallTextBelowABlurredHeadingIsDrawn)
{
    // Blurred small text in the ink of a bold heading above it is far paler
    // than the heading: its marks lie on the heading's rim shade, and none
    // of their pixels is nearer the ink than the ground. The shade, mostly
    // the heading's rims, went, and with it whole marks went into the ground.
    struct Case {
        const char* what;
        const char* ink;
        double sigma; // of the blur, px
    };
    for (const Case& c : {Case{"a dark grey", "#444444", 1.3}, Case{"a mid grey", "#555555", 1.3},
                          Case{"a dark grey, more blurred", "#444444", 1.5}}) {
        std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="480" height="150">)"
                          R"(<rect width="100%" height="100%" fill="#fff"/>)";
        const std::pair<const char*, const char*> lines[] = {
            {"40", "Cafe Wraps Jig"}, {"84", "Farm Bakery Garage"}};
        for (const auto& [y, text] : lines)
            svg += std::string(R"(<text x="16" y=")") + y +
                   R"(" font-family="Nimbus Roman" font-weight="bold" font-size="34" fill=")" + c.ink + R"(">)" + text +
                   "</text>";
        const std::pair<const char*, const char*> small[] = {
            {"106", "labels v2.1 - 12:30 no. 42, main st. i.e. j; ii"}, {"126", "surf www.example.com hair."}};
        for (const auto& [y, text] : small)
            svg += std::string(R"(<text x="16" y=")") + y + R"(" font-family="Nimbus Roman" font-size="12" fill=")" +
                   c.ink + R"(">)" + text + "</text>";
        svg += "</svg>";
        const peer::Scratch scratch("kl-pale-text-below-heading");
        scratch.write("text.svg", svg);
        const auto crisp = testing_images::render_svg(scratch.path("text.svg"), 480);
        ASSERT_TRUE(crisp.has_value()) << c.what;
        const RgbRaster picture = gaussian_blurred(*crisp, c.sigma);
        const RegionMap m = segment(picture, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        // The small text's pixels of luma under 200, and how many of them
        // are drawn in the ground, the lightest colour drawn.
        const auto luma = [](const std::uint8_t* v) { return 0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2]; };
        double ground = 0.0;
        for (const PaletteColour& colour : m.palette)
            if (colour.pixel_count > 0)
                ground = std::max(ground, luma(colour.rgb.data()));
        std::size_t inked = 0, in_ground = 0;
        for (std::size_t y = 92; y < 132; ++y)
            for (std::size_t x = 0; x < picture.width; ++x) {
                const std::size_t p = y * picture.width + x;
                if (luma(picture.data.data() + 3 * p) >= 200.0)
                    continue;
                ++inked;
                in_ground += luma(m.palette[m.region_colour_index[m.labels[p]]].rgb.data()) >= ground;
            }
        EXPECT_GT(inked, 300u) << c.what;
        // Over half of them were.
        EXPECT_LE(8 * in_ground, inked) << c.what << ": " << in_ground << " of " << inked << " drawn in the ground";
    }
}

// A 480 x 300 label as a scan blurs it: the bold word "Lot 7" in `bold`
// over six rows of small text with dots, stops and colons in `ink`, in faces
// of 13-17 px; nothing when the faces cannot be rendered.
std::optional<RgbRaster> blurred_label_below_bold_word(const char* bold, const char* ink, double sigma,
                                                       const char* scratch_name)
{
    const char* lines[] = {"Size: 12 x 4.  Note: fill; tilt  Qty: 1, 2, 3", "Ph: 555-0199  Ink: jill, lilt  i.e. j; ii",
                           "Batch: 77.3  Cut line: 0.25  Lot 7.1.9", "Item no. 3.5  Fig. 7.  min. 0.5 mm"};
    const std::pair<const char*, const char*> faces[] = {{"Lato", "16"},        {"DejaVu Serif", "15"},
                                                         {"C059", "17"},        {"Lato", "13"},
                                                         {"DejaVu Sans", "14"}, {"Liberation Serif", "15"}};
    constexpr std::uint32_t kWidth = 480, kHeight = 300;
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="480" height="300">)"
                      R"(<rect width="100%" height="100%" fill="#fff"/><text x="20" y="70" )"
                      R"(font-family="DejaVu Sans" font-weight="bold" font-size="60" fill=")" +
                      std::string(bold) + R"(">Lot 7</text>)";
    for (std::uint32_t y = 110, k = 0; y + 10 < kHeight; y += 30, ++k)
        svg += std::string(R"(<text x="20" y=")") + std::to_string(y) + R"(" font-family=")" + faces[k % 6].first +
               R"(" font-size=")" + faces[k % 6].second + R"(" fill=")" + ink + R"(">)" + lines[k % 4] + "</text>";
    svg += "</svg>";
    const peer::Scratch scratch(scratch_name);
    scratch.write("text.svg", svg);
    const auto crisp = testing_images::render_svg(scratch.path("text.svg"), kWidth);
    if (!crisp)
        return std::nullopt;
    return gaussian_blurred(*crisp, sigma);
}

TEST(SegmentImage, BlurredSmallTextInADarkColourBesideAGreyKeepsItsHue)
{
    // A bold word in a dark grey gives the picture a grey ink; the small text
    // below it is in a dark blue, green or brown of little chroma. Blurred,
    // the cores of its strokes lie within the blend distance of the blend of
    // that grey and the ground, and were refused as its rims: the text was
    // drawn grey, or its marks went into the ground.
    struct Case {
        const char* what;
        const char* ink;
        double sigma; // of the blur, px
    };
    constexpr std::uint32_t kTextFrom = 90; // rows of the small text from here
    for (const Case& c : {Case{"a dark blue", "#1c2a4a", 1.1}, Case{"a dark green", "#123d1c", 1.0},
                          Case{"a brown", "#4a3424", 1.0}}) {
        const auto label = blurred_label_below_bold_word("#333333", c.ink, c.sigma, "kl-dark-colour-beside-grey");
        ASSERT_TRUE(label.has_value()) << c.what;
        const RgbRaster& picture = *label;
        const RegionMap m = segment(picture, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        const SmallMarkCount count = faint_small_marks(picture, m);
        EXPECT_GT(count.marks, 40u) << c.what;
        EXPECT_LE(20 * count.faint, count.marks)
            << c.what << ": " << count.faint << " of " << count.marks << " marks drawn faint or lost";
        // The strokes' cores (luma under 170) are drawn in a colour of the
        // ink's hue, not in the grey or the ground.
        const std::array<double, 3> ink = chroma_of({double(std::stoi(std::string(c.ink + 1, 2), nullptr, 16)),
                                                     double(std::stoi(std::string(c.ink + 3, 2), nullptr, 16)),
                                                     double(std::stoi(std::string(c.ink + 5, 2), nullptr, 16))});
        std::size_t cores = 0, in_hue = 0;
        for (std::size_t p = std::size_t(kTextFrom) * picture.width; p < picture.pixel_count(); ++p) {
            const std::uint8_t* s = picture.data.data() + 3 * p;
            if (0.299 * s[0] + 0.587 * s[1] + 0.114 * s[2] >= 170.0)
                continue;
            ++cores;
            const auto& rgb = m.palette[m.region_colour_index[m.labels[p]]].rgb;
            const std::array<double, 3> own = chroma_of({double(rgb[0]), double(rgb[1]), double(rgb[2])});
            double dot = 0.0, own_sq = 0.0, ink_sq = 0.0;
            for (std::size_t k = 0; k < 3; ++k) {
                dot += own[k] * ink[k];
                own_sq += own[k] * own[k];
                ink_sq += ink[k] * ink[k];
            }
            in_hue += own_sq >= 5.0 * 5.0 && dot > 0.0 && dot * dot >= 0.75 * own_sq * ink_sq;
        }
        ASSERT_GT(cores, 500u) << c.what;
        EXPECT_GE(double(in_hue), 0.8 * double(cores)) << c.what << ": " << in_hue << " of " << cores << " core pixels in the ink's hue";
    }
}

TEST(SegmentImage, BlurredGreySmallTextBesideADarkerGreyKeepsItsMarks)
{
    // A bold word in a dark grey, small text below it in a lighter grey.
    // Blurred, the text's stroke cores lie on the blend of the dark grey and
    // the ground, as the bold word's rims do, and no colour told them apart:
    // the text was refused as rims and its marks went into the ground. By
    // position they differ: a rim has its darker ink beside it, a core none.
    struct Case {
        const char* what;
        const char* ink;
        const char* bold;
        double sigma; // of the blur, px
    };
    for (const Case& c : {Case{"#555 beside #333", "#555555", "#333333", 1.0},
                          Case{"#777 beside #333", "#777777", "#333333", 1.0},
                          Case{"#666 beside #222", "#666666", "#222222", 0.9}}) {
        const auto label = blurred_label_below_bold_word(c.bold, c.ink, c.sigma, "kl-grey-text-beside-darker-grey");
        ASSERT_TRUE(label.has_value()) << c.what;
        const RgbRaster& picture = *label;
        const RegionMap m = segment(picture, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        const SmallMarkCount count = faint_small_marks(picture, m);
        EXPECT_GT(count.marks, 80u) << c.what;
        EXPECT_LE(20 * count.faint, count.marks)
            << c.what << ": " << count.faint << " of " << count.marks << " marks drawn faint or lost";
    }
}

TEST(SegmentImage, BlurredLightGreySmallTextAloneIsDrawnAsDarkAsItsCores)
{
    // Light grey small text, blurred, with no darker ink in the picture: the
    // ground is its one flat colour, and the text's line colour is the mean
    // of its strokes' pixels, most of them pale halos. The marks were drawn
    // in that shade, paler than their cores, and went faint.
    struct Case {
        const char* what;
        const char* ink;
        const char* ground;
        double sigma; // of the blur, px
    };
    const char* lines[] = {"Ref. 12:40  i.e. j; ii  Fig. 7.", "Qty: 1, 2, 3  min. 0.5 mm  v. 2.1.0",
                           "Ink: jill, lilt  See p. 9.  No. 18; 19.", "Time 9:15  Lot 7.1.9  Dept. i/j"};
    const std::pair<const char*, const char*> faces[] = {{"DejaVu Sans", "14"}, {"Lato", "15"},
                                                         {"Liberation Sans", "14"}, {"DejaVu Serif", "15"}};
    for (const Case& c : {Case{"#a0a0a0 on white", "#a0a0a0", "#ffffff", 0.9},
                          Case{"#aaaaaa on cream", "#aaaaaa", "#f4f1e8", 0.8},
                          Case{"a pale blue on white", "#8c9bb4", "#ffffff", 1.0}}) {
        std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="420" height="200">)";
        svg += std::string(R"(<rect width="100%" height="100%" fill=")") + c.ground + R"("/>)";
        for (std::size_t k = 0; k < 6; ++k)
            svg += std::string(R"(<text x="14" y=")") + std::to_string(28 + 30 * k) + R"(" font-family=")" +
                   faces[k % 4].first + R"(" font-size=")" + faces[k % 4].second + R"(" fill=")" + c.ink + R"(">)" +
                   lines[k % 4] + "</text>";
        svg += "</svg>";
        const peer::Scratch scratch("kl-light-grey-text-alone");
        scratch.write("text.svg", svg);
        const auto crisp = testing_images::render_svg(scratch.path("text.svg"), 420);
        ASSERT_TRUE(crisp.has_value()) << c.what;
        const RgbRaster picture = gaussian_blurred(*crisp, c.sigma);
        const RegionMap m = segment(picture, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        const SmallMarkCount count = faint_small_marks(picture, m);
        EXPECT_GT(count.marks, 40u) << c.what;
        EXPECT_LE(10 * count.faint, count.marks)
            << c.what << ": " << count.faint << " of " << count.marks << " marks drawn faint or lost";
    }
}

TEST(SegmentImage, BlurredStrokesOfOneFlatInkAreDrawnInTheirSoftShade)
{
    // A heading of one flat ink blurred as a scan blurs it has wide soft
    // sides of blends of the ink and the ground, no line colour's candidates
    // (each is a blend of the two), so they went into the ink or the ground:
    // half of each side was drawn in the ground and the strokes' outlines
    // came out thinner and harder than the picture's. A crisp heading's
    // anti-aliasing is one pixel, the ink's or the ground's.
    const auto luma = [](const std::uint8_t* c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; };
    struct Case {
        const char* what;
        const char* ink;
        const char* ground;
        double sigma; // of the blur, px; none for a crisp picture
        bool shaded;  // the sides are drawn in a shade of their own
    };
    for (const Case& c : {Case{"black on white, blurred", "#000", "#fff", 1.2, true},
                          Case{"a dark blue on a pale ground, blurred", "#1d3557", "#f7f4ea", 1.4, true},
                          Case{"black on white, crisp", "#000", "#fff", 0.0, false}}) {
        std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="520" height="260">)";
        svg += std::string(R"(<rect width="100%" height="100%" fill=")") + c.ground + R"("/>)";
        svg += std::string(R"(<text x="16" y="60" font-family="Liberation Serif" font-weight="bold" font-size="56" fill=")") +
               c.ink + R"(">Market Garage</text>)";
        // A bar under the heading, where the ink is flat.
        svg += std::string(R"(<rect x="16" y="76" width="440" height="10" fill=")") + c.ink + R"("/>)";
        const char* lines[] = {"est. 1987 tel. 0123 456 789 www.", "no. 42, main st. v2.1 - 12:30 tattoo.",
                               "design garage hand made open 7 days.", "bakery bistro surf quality cafe."};
        for (int k = 0; k < 4; ++k)
            svg += std::string(R"(<text x="16" y=")") + std::to_string(120 + 34 * k) +
                   R"(" font-family="Liberation Serif" font-size="22" fill=")" + c.ink + R"(">)" + lines[k] + "</text>";
        svg += "</svg>";
        const peer::Scratch scratch("kl-blurred-heading");
        scratch.write("text.svg", svg);
        const auto crisp = testing_images::render_svg(scratch.path("text.svg"), 520);
        ASSERT_TRUE(crisp.has_value()) << c.what;
        // A scan's grain, laid on before its blur as a scanner's is.
        RgbRaster grainy = *crisp;
        std::mt19937 random(7);
        std::normal_distribution<double> grain(0.0, 6.0);
        for (std::uint8_t& v : grainy.data)
            v = std::uint8_t(std::clamp(std::lround(v + grain(random)), 0L, 255L));
        const RgbRaster picture = c.sigma > 0.0 ? gaussian_blurred(grainy, c.sigma) : grainy;
        const RegionMap m = segment(picture, std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        double ink = 255.0, ground = 0.0;
        for (const auto& colour : m.palette) {
            ink = std::min(ink, luma(colour.rgb.data()));
            ground = std::max(ground, luma(colour.rgb.data()));
        }
        // The sides' middle: pixels a third to two thirds of the way from the
        // ink to the ground, and of them those drawn in a shade between.
        std::size_t sides = 0, shaded = 0;
        for (std::size_t p = 0; p < std::size_t(picture.width) * picture.height; ++p) {
            const double t = (luma(picture.data.data() + 3 * p) - ink) / (ground - ink);
            if (t < 1.0 / 3.0 || t > 2.0 / 3.0)
                continue;
            ++sides;
            const double drawn = (luma(m.palette[m.region_colour_index[m.labels[p]]].rgb.data()) - ink) / (ground - ink);
            shaded += drawn > 0.15 && drawn < 0.85;
        }
        ASSERT_GT(sides, 0u) << c.what;
        if (c.shaded)
            EXPECT_GE(2 * shaded, sides) << c.what << ": " << shaded << " of " << sides << " drawn in a shade";
        else
            EXPECT_EQ(m.palette.size(), 2u) << c.what;
    }
}

TEST(SegmentImage, MarksOfGreyAndColouredSmallTextStay)
{
    // Small text in a grey or a colour is drawn mostly in a shade half-way to
    // its ink, with a few pixels of the full ink where a stroke covers them:
    // the i's stem of full ink stood beside no letter of its ink and went into
    // the ground. A few small strokes in a colour of no other text ("l, i" in
    // red) were each below the smallest region, with no letter beside them,
    // and went too. A lone stroke, or letters nowhere near the ink, still
    // leave a speck to the ground.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb white{255, 255, 255}, grey{64, 64, 64}, red{176, 58, 46};
    const Rgb half_grey{133, 133, 133}, pale_grey{200, 200, 200};
    struct Case {
        const char* what;
        Rgb ink;
        std::optional<Rgb> letters; // beside the strokes, in this colour
        std::vector<std::uint32_t> strokes; // lengths, 1 px wide, 3 px apart
        bool stays;
    };
    for (const Case& c : {Case{"a stem beside letters half-way to its ink", grey, half_grey, {6}, true},
                          Case{"a stem beside letters of a pale shade", grey, pale_grey, {6}, false},
                          Case{"a few strokes in a colour of their own", red, std::nullopt, {9, 8, 3}, true},
                          Case{"a lone stroke", red, std::nullopt, {9}, false}}) {
        // As large as a diagram, whose smallest region is larger than a stem.
        Image img(720, 720, white);
        img.rect(600, 600, 60, 60, c.ink); // the ink, far off
        if (c.letters) {
            img.rect(500, 600, 60, 60, *c.letters); // a colour of the picture
            for (std::uint32_t x : {20u, 30u, 56u, 66u})
                img.rect(x, 14, 6, 9, *c.letters);
        }
        std::uint32_t x = 42;
        for (const std::uint32_t length : c.strokes) {
            img.rect(x, 23 - length, 1, length, c.ink);
            x += 4;
        }
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto ground = m.region_colour_index[m.labels[0]];
        x = 42;
        for (const std::uint32_t length : c.strokes) {
            std::uint32_t inked = 0;
            for (std::uint32_t y = 23 - length; y < 23; ++y)
                inked += m.region_colour_index[m.labels[y * 720 + x]] != ground;
            EXPECT_EQ(inked, c.stays ? length : 0u) << c.what << ", stroke at x " << x;
            x += 4;
        }
    }
}

TEST(SegmentImage, DotsThatFallAcrossPixelCornersStay)
{
    // At 13 and 14 px in some fonts the dot of an i or a colon falls across
    // the corner of four pixels and covers each under half: they take two
    // shades of the ink, a pixel or two each, and the majority filter and
    // the merge of small regions, judging one shade at a time, took the dot
    // into the ground. A mark here is a set of pixels a fifth of the way to
    // the ink or more, of nine pixels at most (a dot, a full stop); it stays
    // when a pixel of it keeps such a colour.
    const auto picture = labelled_diagram({{"Liberation Sans", "12.8", "Unit i: ii; list: a, b, c"},
                                           {"Liberation Sans", "13", "Ratio 1:20; fig. ii: i/j"},
                                           {"DejaVu Sans Mono", "13", "min: 12 mm; max: 40 mm"},
                                           {"DejaVu Sans", "14", "Time 10:45 - jig: fit"}});
    ASSERT_TRUE(picture.has_value());
    const RegionMap m = segment(*picture, std::nullopt, std::nullopt, 2);
    expect_consistent(m);
    const auto inked = [](const std::uint8_t* c) { return int(c[0]) + c[1] + c[2] < 3 * 205; };
    const auto [marks, lost] = count_marks(*picture, m, {50, 60, 630, 300}, inked, 9);
    // Seven of 44 went. A dot centred on a pixel corner covers its four
    // pixels alike, as an even crumb does, and may still go.
    EXPECT_GT(marks, 30u);
    EXPECT_LE(20 * lost, marks) << lost << " of " << marks << " dots";
}

TEST(SegmentImage, ADotCentredOnAPixelCornerStays)
{
    // At 12 px a dot centred on the corner of four pixels covers each of them
    // alike, under half: a square of one light shade ringed by clean ground,
    // which the merge of small regions took for an even crumb. Beside
    // letters of the ink it is a dot and stays, one region; the same square
    // with no letters near, or a lighter one, is a crumb.
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb white{255, 255, 255}, ink{17, 17, 17}, half{146, 146, 146}, faint{224, 224, 224};
    struct Case {
        const char* what;
        Rgb shade;
        bool letters;
        bool stays;
    };
    for (const Case c : {Case{"a dot beside letters", half, true, true},
                         Case{"the same square with no letters near", half, false, false},
                         Case{"a faint square beside letters", faint, true, false}}) {
        // As large as a diagram, whose smallest region is larger than the dot.
        Image img(600, 600, white);
        // Letters with a soft edge of that shade (anti-aliased strokes), here
        // or far off.
        const std::uint32_t at = c.letters ? 0 : 400;
        for (std::uint32_t x : {20u, 30u, 60u, 70u}) {
            img.rect(x + at, 14, 2, 10, ink);
            img.rect(x + at + 2, 14, 1, 10, half);
        }
        // An i: its stem, a clean row, then the dot over it.
        img.rect(44 + at, 17, 2, 7, ink);
        img.rect(44, 13, 2, 2, c.shade);
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto ground = m.region_colour_index[m.labels[0]];
        std::uint32_t inked = 0;
        for (const std::uint32_t p : {13u * 600 + 44, 13u * 600 + 45, 14u * 600 + 44, 14u * 600 + 45}) {
            const auto colour = m.region_colour_index[m.labels[p]];
            inked += colour != ground;
            if (c.stays) {
                EXPECT_EQ(m.labels[p], m.labels[13 * 600 + 44]) << c.what << ": one region";
            }
        }
        EXPECT_EQ(inked, c.stays ? 4u : 0u) << c.what;
    }
}

TEST(SegmentImage, BlurredEdgesOfAScanGoToTheColoursTheyLieBetween)
{
    // A scanned-looking badge: rendered at 800 px, grain, a slight blur and
    // a JPEG of quality 70, so every edge is a soft band several pixels wide.
    // The band between the teal square and the yellow disc on it took a
    // colour of its own, traced as a ring round the disc, whose middle the
    // disc's outline then followed; its pixels take teal or yellow, or a
    // shade that stands for the teal outside the disc's edge, so the disc's
    // outline stays on the edge.
    const peer::Scratch scratch("kl-scan");
    scratch.write("badge.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">)"
                               R"(<rect width="100" height="100" fill="#fff"/><rect x="6" y="6" width="88" height="88" )"
                               R"(rx="16" fill="#2a9d8f"/><circle cx="50" cy="50" r="26" fill="#e9c46a"/></svg>)");
    ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-w", "800", "-o", scratch.path("badge.png"), scratch.path("badge.svg")}), 0);
    ASSERT_EQ(peer::run_quiet({"convert", scratch.path("badge.png"), "-seed", "1", "-attenuate", "0.3", "+noise",
                               "Gaussian", "-blur", "0x0.8", "-quality", "70", scratch.path("scan.jpg")}),
              0);
    ASSERT_EQ(peer::run_quiet({"convert", scratch.path("scan.jpg"), scratch.path("scan.png")}), 0);
    const auto scan = testing_images::load_png(scratch.path("scan.png"));
    ASSERT_TRUE(scan.has_value());
    const RegionMap m = segment(*scan, std::nullopt, std::nullopt, 2);
    expect_consistent(m);
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb teal{42, 157, 143}, yellow{233, 196, 106};
    const auto distance = [](const std::array<std::uint8_t, 3>& a, const Rgb& b) {
        return std::abs(int(a[0]) - b[0]) + std::abs(int(a[1]) - b[1]) + std::abs(int(a[2]) - b[2]);
    };
    std::size_t band = 0, ring = 0, inside = 0;
    for (std::uint32_t y = 0; y < scan->height; ++y)
        for (std::uint32_t x = 0; x < scan->width; ++x) {
            const double r = std::hypot(double(x) - 400.0, double(y) - 400.0);
            if (r < 200.0 || r > 216.0)
                continue;
            ++band;
            const std::uint16_t colour = m.region_colour_index[m.labels[std::size_t(y) * scan->width + x]];
            const bool shade = colour < m.edge_side.size() && m.edge_side[colour] != colour;
            const auto& got = m.palette[shade ? m.edge_side[colour] : colour].rgb;
            ring += distance(got, teal) > 30 && distance(got, yellow) > 30;
            // The disc's edge lies at 208 px from the pixels' corners.
            inside += shade && r < 206.5;
        }
    EXPECT_EQ(ring, 0u) << "of " << band << " pixels of the band between disc and square";
    EXPECT_EQ(inside, 0u) << "shaded pixels inside the disc's edge";
}

TEST(SegmentImage, AScansThinWordInAnInkShownNowhereFlatIsDrawnInThatInk)
{
    // A scanned page (grain, blur, a JPEG of low quality) with a word in an
    // ink no flat pixel shows: its thin strokes ramp from the page to their
    // cores, and their colours fell into several small clusters along that
    // ramp, none of a line colour's share. The word took its palest shade,
    // or the colour of another ink on the page. Its cores take a colour of
    // the ink's own ramp, nearer the ink than the page. The blurred rim
    // between a black shape and a yellow one is a ramp of a new hue too, with
    // no ground beside it: joined, it displaced the pale colour a mauve word
    // had, and the word went to the rim's dark brown.
    struct Case {
        const char* name;
        const char* art; // drawn on a white page of `size` px
        int size;
        std::array<double, 3> ink;
        double least; // of the blend from the page to the ink, where the cores' colour lies
        unsigned seed;
        const char* grain;
        const char* blur;
        const char* quality;
    };
    const Case cases[] = {
        {"a dark blue serif word beside a green ring",
         R"(<circle cx="325.6" cy="454.4" r="283.7" fill="none" stroke="#8ac926" stroke-width="6.3"/>)"
         R"(<text x="462" y="829" font-family="DejaVu Serif" font-size="29.7" fill="#0b3d91" )"
         R"(text-anchor="middle">ORGANIC</text>)",
         924, {11.0, 61.0, 145.0}, 0.5, 53158, "0.40", "0x0.63", "63"},
        {"a slate bold serif word among cyan and red strokes",
         R"(<line x1="500.7" y1="811.2" x2="161.7" y2="375.9" stroke="#00bbf9" stroke-width="15.5" )"
         R"(stroke-linecap="round"/><path d="M812.2,889.5 Q360.1,342.7 586.9,338.5" fill="none" )"
         R"(stroke="#c8102e" stroke-width="11.8"/><text x="498.5" y="871.3" font-family="Liberation Serif" )"
         R"(font-size="20.5" font-weight="bold" fill="#3d5a80" text-anchor="middle">NORTH</text>)",
         997, {61.0, 90.0, 128.0}, 0.5, 53002, "0.35", "0x0.81", "60"},
        {"a mauve word below a black star over a yellow one",
         R"(<polygon points="102.66,678.65 173.60,641.16 160.73,561.96 234.27,594.04 288.17,534.60 308.94,612.10 )"
         R"(389.02,617.18 341.37,681.74 387.33,747.51 307.15,750.51 284.38,827.45 232.04,766.63 157.69,796.81 )"
         R"(172.61,717.97" fill="#6a4c93"/><polygon points="311.45,739.44 270.31,707.51 220.75,691.49 227.83,639.90 )"
         R"(216.93,588.97 265.15,569.31 303.80,534.40 344.94,566.33 394.50,582.35 387.42,633.95 398.32,684.87 )"
         R"(350.10,704.54" fill="#1a1a1a"/><polygon points="686.26,754.39 530.68,690.65 494.84,854.92 447.67,693.54 )"
         R"(296.90,767.94 393.66,630.44 241.48,558.95 409.31,548.87 370.33,385.32 482.85,510.25 586.41,377.80 )"
         R"(558.89,543.66 727.01,542.05 580.18,623.95" fill="#fcbf49"/><text x="480" y="912.9" )"
         R"(font-family="Liberation Serif" font-size="23.7" font-weight="bold" fill="#9a6a6a" )"
         R"(text-anchor="middle">OPEN</text>)",
         960, {154.0, 106.0, 106.0}, 0.0, 53054, "0.30", "0x0.95", "70"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const peer::Scratch scratch("kl-scan-thin-word");
        ASSERT_TRUE(fixture::scan_page(scratch, c.art, c.size, {c.seed, c.grain, c.blur, c.quality}));
        ASSERT_EQ(peer::run_quiet({"convert", scratch.path("page.png"), "-background", "white", "-flatten",
                                   scratch.path("clean.png")}),
                  0);
        const auto scan = testing_images::load_png(scratch.path("scan.png"));
        const auto clean = testing_images::load_png(scratch.path("clean.png"));
        ASSERT_TRUE(scan.has_value() && clean.has_value());
        const RegionMap m = segment(*scan);
        expect_consistent(m);
        // The word's cores: the clean page's pixels of its ink.
        const std::array<double, 3> page{252.0, 252.0, 252.0};
        std::size_t cores = 0, inked = 0;
        for (std::size_t p = 0; p < m.labels.size(); ++p) {
            const std::uint8_t* q = clean->data.data() + 3 * p;
            if (std::abs(q[0] - c.ink[0]) + std::abs(q[1] - c.ink[1]) + std::abs(q[2] - c.ink[2]) > 12.0)
                continue;
            ++cores;
            const fixture::BlendPlace at =
                fixture::place_on_blend(m.palette[m.region_colour_index[m.labels[p]]].rgb, page, c.ink);
            inked += at.along >= c.least && at.off_sq <= 40.0 * 40.0;
        }
        ASSERT_GT(cores, 200u);
        EXPECT_GE(inked, cores * 8 / 10) << "of " << cores << " pixels of the word's ink";
    }
}

TEST(SegmentImage, ACleanSmallWordOfAnInkNeverFlatKeepsItsInkOnTheGround)
{
    // A large logo drawn clean: a cream panel, big words and a disc in other
    // inks, and one small bold word whose ink is nowhere flat. Its colour
    // holds too few pixels for a line colour of its own on so large a page,
    // and its letters went whole into the panel.
    struct Case {
        const char* name;
        const char* art;
        std::array<int, 3> ink;
    };
    const Case cases[] = {
        {"violet word beside a blue one",
         R"(<rect x="50" y="50" width="900" height="900" fill="#fff1d6"/><path d="M150,306 Q500,284 850,306" )"
         R"(fill="none" stroke="#3a6fd8" stroke-width="7"/><circle cx="504" cy="700" r="60" fill="#3a6fd8" )"
         R"(stroke="#ff0090" stroke-width="5"/><text x="500" y="500" font-family="Liberation Sans" font-size="70" )"
         R"(font-weight="bold" text-anchor="middle" fill="#3a6fd8">FRESH</text><text x="561" y="580" )"
         R"(font-family="Liberation Serif" font-size="13" font-weight="bold" text-anchor="middle" )"
         R"(fill="#e0002a">PRINT</text><text x="286" y="650" font-family="DejaVu Sans" font-size="14" )"
         R"(font-weight="bold" text-anchor="middle" fill="#7a00e0">EST</text><text x="392" y="720" )"
         R"(font-family="Liberation Serif" font-size="14" text-anchor="middle" fill="#ff0090">MARKET</text>)",
         {0x7a, 0x00, 0xe0}},
        {"red word among blue and green ones",
         R"(<rect x="100" y="150" width="800" height="700" rx="80" fill="#fff1d6" stroke="#b8862a" )"
         R"(stroke-width="12"/><path d="M150,825 Q500,781 850,825" fill="none" stroke="#2f5fbf" stroke-width="6"/>)"
         R"(<path d="M150,351 Q500,334 850,351" fill="none" stroke="#0090ff" stroke-width="6"/><circle cx="530" )"
         R"(cy="700" r="60" fill="#2f5fbf" stroke="#2f5fbf" stroke-width="5"/><text x="500" y="500" )"
         R"(font-family="Liberation Sans" font-size="78" font-weight="bold" text-anchor="middle" )"
         R"(fill="#0090ff">GOODS</text><text x="304" y="580" font-family="DejaVu Serif" font-size="12" )"
         R"(font-weight="bold" text-anchor="middle" fill="#2f5fbf">SALE</text><text x="494" y="650" )"
         R"(font-family="Liberation Sans" font-size="16" font-weight="bold" text-anchor="middle" )"
         R"(fill="#e0002a">CO.</text><text x="537" y="720" font-family="DejaVu Sans" font-size="12" )"
         R"(font-weight="bold" text-anchor="middle" fill="#00a040">CO.</text>)",
         {0xe0, 0x00, 0x2a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const peer::Scratch scratch("kl-clean-small-word");
        // The page alone, before the scan's grain, blur and JPEG.
        ASSERT_TRUE(fixture::scan_page(scratch, c.art, 1000, {73001, "0.2", "0x0.6", "80"}));
        const auto page = testing_images::load_png(scratch.path("page.png"));
        ASSERT_TRUE(page.has_value());
        const RegionMap m = segment(*page);
        expect_consistent(m);
        const auto off = [](const auto& q, const std::array<int, 3>& ink) {
            int sum = 0;
            for (int i = 0; i < 3; ++i)
                sum += (int(q[i]) - ink[i]) * (int(q[i]) - ink[i]);
            return sum;
        };
        std::size_t cores = 0, inked = 0;
        for (std::size_t p = 0; p < m.labels.size(); ++p) {
            const std::uint8_t* q = page->data.data() + 3 * p;
            if (off(q, c.ink) > 6 * 6)
                continue;
            ++cores;
            inked += off(m.palette[m.region_colour_index[m.labels[p]]].rgb, c.ink) <= 40 * 40;
        }
        ASSERT_GT(cores, 50u);
        EXPECT_GE(inked, cores * 8 / 10) << "of " << cores << " pixels of the word's ink";
    }
}

TEST(SegmentImage, AScansMidInkWordCrossedByADarkStrokeKeepsItsLettersOnBothSides)
{
    // A scanned grey page with two thick dark green strokes, one across a
    // small word in a mid teal that no flat pixel shows. The word's cores lie
    // on the blend from the page to the green: the letters beside the stroke
    // read as a blurred green word's lighter strokes, darker ones near them,
    // and refused the word its colour; and where the stroke's pale rim took
    // the word's colour, the letters it joined went into the page with the
    // rim. The letters on both sides of the stroke are drawn off the page,
    // toward their ink.
    const peer::Scratch scratch("kl-scan-crossed-word");
    ASSERT_TRUE(fixture::scan_page(
        scratch,
        R"(<rect width="800" height="800" fill="#eeeeee"/>)"
        R"(<path d="M575.7 167.4 Q309.0 793.7 185.1 191.7" fill="none" stroke="#0e3b2a" )"
        R"(stroke-width="8.0" stroke-linecap="round"/><path d="M245.6 435.5 Q768.1 106.6 677.3 571.2" )"
        R"(fill="none" stroke="#0e3b2a" stroke-width="14.0" stroke-linecap="round"/><text x="553.6" )"
        R"(y="226.5" font-family="DejaVu Sans Mono" font-size="16" text-anchor="middle" )"
        R"(fill="#4a90a4">hand made</text>)",
        800, {57045, "0.20", "0x0.87", "63"}));
    ASSERT_EQ(peer::run_quiet({"convert", scratch.path("page.png"), "-background", "white", "-flatten",
                               scratch.path("clean.png")}),
              0);
    const auto scan = testing_images::load_png(scratch.path("scan.png"));
    const auto clean = testing_images::load_png(scratch.path("clean.png"));
    ASSERT_TRUE(scan.has_value() && clean.has_value());
    const RegionMap m = segment(*scan);
    expect_consistent(m);
    // The word's cores (the clean page's pixels of its ink), left of the
    // stroke ("han") and right of it ("made"), clear of the stroke's rim.
    const std::array<double, 3> page{238.0, 238.0, 238.0}, ink{74.0, 144.0, 164.0};
    struct Side {
        const char* name;
        std::uint32_t from, to; // columns
    };
    for (const Side& side : {Side{"left of the stroke", 490, 538}, Side{"right of the stroke", 562, 620}}) {
        SCOPED_TRACE(side.name);
        std::size_t cores = 0, inked = 0;
        for (std::uint32_t y = 200; y < 235; ++y)
            for (std::uint32_t x = side.from; x < side.to; ++x) {
                const std::size_t p = std::size_t(y) * 800 + x;
                const std::uint8_t* q = clean->data.data() + 3 * p;
                if (std::abs(q[0] - ink[0]) + std::abs(q[1] - ink[1]) + std::abs(q[2] - ink[2]) > 24.0)
                    continue;
                ++cores;
                const auto& got = m.palette[m.region_colour_index[m.labels[p]]].rgb;
                double along = 0.0, span = 0.0;
                for (std::size_t k = 0; k < 3; ++k) {
                    along += (got[k] - page[k]) * (ink[k] - page[k]);
                    span += (ink[k] - page[k]) * (ink[k] - page[k]);
                }
                inked += along / span >= 0.25;
            }
        ASSERT_GT(cores, 40u);
        EXPECT_GE(inked, cores * 7 / 10) << "of " << cores << " pixels of the word's ink";
    }
}

TEST(SegmentImage, AScansLetterEdgesTakeNoShadesOfTheirOwn)
{
    // The scanned badge again, with white letters on it. A few of the
    // letters' blurred edges ramp over three pixels where grain and the JPEG
    // widen them; drawn as strips of shades on both sides, they pulled the
    // letters' outlines off their place. Every pixel takes the white, teal
    // or yellow, or a shade that stands for the teal or yellow beside a
    // letter: none between a letter and the square round it stands for
    // the letters' white (a letter's counter, drawn over the letter, may
    // have the letter's shade round it).
    const peer::Scratch scratch("kl-scan-letters");
    scratch.write("badge.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">)"
                               R"(<rect width="100" height="100" fill="#fff"/><rect x="6" y="6" width="88" height="88" )"
                               R"(rx="16" fill="#2a9d8f"/><circle cx="50" cy="42" r="22" fill="#e9c46a"/>)"
                               R"(<text x="50" y="86" text-anchor="middle" font-family="DejaVu Sans" font-weight="bold" )"
                               R"(font-size="18" fill="#fff">SALE</text></svg>)");
    ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-w", "800", "-b", "white", "-o", scratch.path("badge.png"),
                               scratch.path("badge.svg")}),
              0);
    ASSERT_EQ(peer::run_quiet({"convert", scratch.path("badge.png"), "-seed", "1", "-attenuate", "0.3", "+noise",
                               "Gaussian", "-blur", "0x0.8", "-quality", "70", scratch.path("scan.jpg")}),
              0);
    ASSERT_EQ(peer::run_quiet({"convert", scratch.path("scan.jpg"), scratch.path("scan.png")}), 0);
    const auto scan = testing_images::load_png(scratch.path("scan.png"));
    ASSERT_TRUE(scan.has_value());
    const RegionMap m = segment(*scan, std::nullopt, std::nullopt, 2);
    expect_consistent(m);
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb inks[] = {{255, 255, 255}, {42, 157, 143}, {233, 196, 106}};
    const auto nearest_ink = [&](const std::array<std::uint8_t, 3>& got) -> int {
        for (std::size_t k = 0; k < std::size(inks); ++k)
            if (std::abs(int(got[0]) - inks[k][0]) + std::abs(int(got[1]) - inks[k][1]) +
                    std::abs(int(got[2]) - inks[k][2]) <=
                30)
                return int(k);
        return -1;
    };
    // The square's teal round the letters, left of the disc.
    const std::uint32_t square = m.labels[400 * std::size_t(scan->width) + 80];
    std::size_t shaded = 0, for_letters = 0;
    for (std::size_t r = 0; r < m.region_sizes.size(); ++r) {
        const std::uint16_t colour = m.region_colour_index[r];
        const bool shade = colour < m.edge_side.size() && m.edge_side[colour] != colour;
        const int ink = nearest_ink(m.palette[shade ? m.edge_side[colour] : colour].rgb);
        if (ink < 0)
            shaded += m.region_sizes[r];
        else if (shade && ink == 0) {
            for (std::size_t p = 0; p < m.labels.size(); ++p) {
                if (m.labels[p] != r)
                    continue;
                const std::size_t x = p % scan->width, y = p / scan->width;
                bool beside = false;
                for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
                    const std::size_t nx = x + std::size_t(dx), ny = y + std::size_t(dy);
                    beside = beside || (nx < scan->width && ny < scan->height && m.labels[ny * scan->width + nx] == square);
                }
                // The page round the square is white too.
                for_letters += beside && x > 100 && x < 700 && y > 100 && y < 720;
            }
        }
    }
    EXPECT_EQ(shaded, 0u) << "pixels drawn in no colour of the badge";
    EXPECT_EQ(for_letters, 0u) << "pixels drawn in a shade of the letters' side";
}

TEST(SegmentImage, ShortLinesKeepTheirEnds)
{
    // The majority filter spares lines 1 px wide; it must spare their tips
    // too, or each pass shortens every line by a pixel at both ends and the
    // strokes of small text fall apart. Each shape is drawn three times, so
    // that its colour holds enough of the picture to be a colour at all.
    struct Bar {
        std::uint32_t x, y, w, h;
    };
    struct Case {
        const char* what;
        std::vector<Bar> bars;
    };
    for (const Case& c : {Case{"down", {{2, 6, 1, 6}}}, Case{"across", {{0, 8, 6, 1}}},
                          Case{"an L", {{0, 4, 1, 6}, {0, 10, 6, 1}}}}) {
        Image img(40, 30, {255, 255, 255});
        std::uint64_t drawn = 0;
        for (std::uint32_t copy = 0; copy < 3; ++copy)
            for (const Bar& b : c.bars) {
                img.rect(4 + 12 * copy + b.x, 4 + b.y, b.w, b.h, {0, 0, 0});
                drawn += b.w * b.h;
            }
        const RegionMap m = segment(img.raster(), std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        std::uint64_t inked = 0;
        for (std::size_t p = 0; p < m.labels.size(); ++p)
            inked += m.palette[m.region_colour_index[m.labels[p]]].rgb[0] < 60;
        EXPECT_EQ(inked, drawn) << c.what;
    }
}

TEST(SegmentImage, SlantedLinesStayWhole)
{
    // A line 1 px wide at 45 degrees touches itself only at pixel corners: as
    // 4-connected regions it is a row of single pixels, each merged away as
    // noise. A shallower slant steps in runs of two pixels, whose ends touch
    // the next run only at a corner, with neither neighbour opposite the
    // other. Each must come out whole, as one region, in either direction and
    // round a bend.
    struct Case {
        const char* what;
        int dx1, dx2; // the step across per row, before and after the bend
    };
    for (const Case c : {Case{"down to the right", 1, 1}, Case{"down to the left", -1, -1}, Case{"a bend", 1, -1},
                         Case{"two across per row", 2, 2}, Case{"two back per row", -2, -2},
                         Case{"a bend in steps of two", 2, -2}}) {
        Image img(170, 48, {255, 255, 255});
        std::vector<std::size_t> drawn;
        const int run = std::abs(c.dx1);
        for (std::uint32_t copy = 0; copy < 2; ++copy) {
            int x = (c.dx1 > 0 ? 4 : 40 * run) + 84 * int(copy);
            for (int y = 4; y < 40; ++y) {
                const int step = y < 22 ? c.dx1 : c.dx2;
                for (int k = 0; k < run; ++k) {
                    const int at = x + (step > 0 ? k : -k);
                    img.set(std::uint32_t(at), std::uint32_t(y), {20, 20, 20});
                    drawn.push_back(std::size_t(y) * 170 + std::size_t(at));
                }
                x += step;
            }
        }
        const RegionMap m = segment(img.raster(), std::nullopt, std::nullopt, 2);
        expect_consistent(m);
        std::vector<std::uint32_t> regions;
        std::uint64_t inked = 0;
        for (const std::size_t p : drawn) {
            const std::uint32_t r = m.labels[p];
            if (m.palette[m.region_colour_index[r]].rgb[0] > 60)
                continue;
            ++inked;
            if (std::find(regions.begin(), regions.end(), r) == regions.end())
                regions.push_back(r);
        }
        EXPECT_EQ(inked, drawn.size()) << c.what;
        EXPECT_EQ(regions.size(), 2u) << c.what << ": one region per line";
    }
}

TEST(SegmentImage, FaintHairlineCirclesStayWhole)
{
    // A circle drawn with a stroke thinner than a pixel: round its slanted
    // stretches each pixel is partly covered, in steps of one to three pixels
    // of darker and lighter shades that touch only at corners or through a
    // pixel of the ground's shade. Each circle must stay one ring, not arcs.
    struct Circle {
        double cx, cy, radius;
    };
    const std::array<Circle, 2> circles{Circle{40.5, 40.5, 30.0}, Circle{115.3, 40.2, 24.6}};
    constexpr double kHalfWidth = 0.18;
    constexpr std::uint32_t kSub = 8;
    Image img(150, 82, {255, 255, 255});
    std::vector<double> cover(150 * 82, 0.0);
    for (std::uint32_t y = 0; y < 82; ++y)
        for (std::uint32_t x = 0; x < 150; ++x) {
            std::uint32_t hits = 0;
            for (std::uint32_t sy = 0; sy < kSub; ++sy)
                for (std::uint32_t sx = 0; sx < kSub; ++sx) {
                    const double px = x + (sx + 0.5) / kSub, py = y + (sy + 0.5) / kSub;
                    for (const Circle& c : circles)
                        hits += std::abs(std::hypot(px - c.cx, py - c.cy) - c.radius) <= kHalfWidth;
                }
            cover[std::size_t(y) * 150 + x] = double(hits) / (kSub * kSub);
            const auto v = std::uint8_t(std::lround(255.0 - cover[std::size_t(y) * 150 + x] * (255.0 - 27.0)));
            img.set(x, y, {v, v, v});
        }
    const RegionMap m = segment(img.raster(), std::nullopt, std::nullopt, 2);
    expect_consistent(m);
    for (std::size_t k = 0; k < circles.size(); ++k) {
        std::vector<std::uint32_t> regions;
        std::uint64_t inked = 0, dark = 0;
        for (std::size_t p = 0; p < cover.size(); ++p) {
            const double d = std::hypot(double(p % 150) + 0.5 - circles[k].cx, double(p / 150) + 0.5 - circles[k].cy);
            if (cover[p] < 0.25 || std::abs(d - circles[k].radius) > 2.0)
                continue;
            ++dark;
            const std::uint32_t r = m.labels[p];
            if (m.palette[m.region_colour_index[r]].rgb[0] > 235)
                continue;
            ++inked;
            if (std::find(regions.begin(), regions.end(), r) == regions.end())
                regions.push_back(r);
        }
        EXPECT_GE(inked, dark * 9 / 10) << "circle " << k;
        EXPECT_EQ(regions.size(), 1u) << "circle " << k << ": one ring";
    }
}

TEST(SegmentImage, AFaintLineWhoseShadeChangesStaysALine)
{
    // A hairline thinner than a pixel covers each pixel a little more or less
    // along its length, so it comes out as short pieces of two colours, each
    // below the smallest region kept. Merged into the ground beside them (the
    // colour most of their neighbours carry), the line would vanish; merged
    // along the line, it stays.
    Image img(60, 40, {255, 255, 255});
    const std::array<std::uint8_t, 3> shades[2] = {{170, 190, 230}, {196, 196, 196}};
    for (std::uint32_t row : {10u, 25u})
        for (std::uint32_t x = 6; x < 54; ++x)
            img.set(x, row, shades[(x / 3) % 2]);
    const RegionMap m = segment(img.raster(), std::nullopt, std::nullopt, 2);
    expect_consistent(m);
    ASSERT_GT(m.min_region_size, 3u) << "each piece must be below the smallest region kept";
    std::uint64_t kept = 0;
    for (std::uint32_t row : {10u, 25u})
        for (std::uint32_t x = 6; x < 54; ++x)
            kept += m.palette[m.region_colour_index[m.labels[std::size_t(row) * 60 + x]]].rgb[0] < 235;
    EXPECT_GE(kept, 2u * 48 * 3 / 4);
}

TEST(SegmentImage, ThinArtworkIsNotMergedForSoftEdgesElsewhere)
{
    // Soft edges widen the smallest region kept, to merge their slivers; short
    // dashes 1 px wide in a colour that nothing flat has are artwork, not
    // slivers, and stay.
    Image img(120, 100, {255, 255, 255});
    for (std::uint32_t y = 0; y < 100; ++y)
        for (std::uint32_t x = 0; x < 120; ++x) {
            const double d = std::hypot(x - 60.0, y - 50.0);
            const double t = std::clamp((30.0 - d) / 8.0 + 0.5, 0.0, 1.0);
            const auto v = std::uint8_t(std::lround(255 - 235 * t));
            img.set(x, y, {v, v, std::uint8_t(255 - (255 - v) / 2)});
        }
    const std::array<std::uint8_t, 3> ink{200, 20, 20};
    for (std::uint32_t k = 0; k < 8; ++k)
        img.rect(4 + 12 * (k % 2), 4 + 11 * (k / 2), 1, 9, ink);
    const RegionMap m = segment(img.raster());
    expect_consistent(m);
    ASSERT_GT(m.min_region_size, 9u) << "the soft disc must widen the smallest region for this case";
    std::uint64_t kept = 0;
    for (std::uint32_t k = 0; k < 8; ++k) {
        const std::size_t p = std::size_t(4 + 11 * (k / 2) + 4) * 120 + 4 + 12 * (k % 2);
        const auto& rgb = m.palette[m.region_colour_index[m.labels[p]]].rgb;
        kept += rgb[0] > 150 && rgb[1] < 80;
    }
    EXPECT_EQ(kept, 8u);
}

TEST(SegmentImage, ColourCountAboveTheAutomaticPaletteAddsColours)
{
    // A light grey patch too small for the automatic palette (9 flat pixels,
    // fewer than 16) and too close to white to count as a line colour: asking
    // for more colours than the automatic palette has brings it in.
    Image img(60, 60, {255, 255, 255});
    img.rect(0, 0, 30, 60, {200, 30, 30});
    img.rect(44, 20, 7, 7, {229, 229, 229});
    const RegionMap automatic = segment(img.raster());
    const RegionMap asked = segment(img.raster(), 8);
    expect_consistent(asked);
    EXPECT_EQ(automatic.palette.size(), 2u);
    EXPECT_EQ(asked.palette.size(), 3u);
    EXPECT_EQ(segment(img.raster(), 2).palette.size(), 2u);
}

TEST(FindRegions, FloodFillOrderAndIds)
{
    // 0 0 1
    // 1 0 1
    // 1 1 1
    // 0 1 0
    // 0 1 0   three regions, numbered by their first pixels
    const RegionSet columns = find_regions(std::vector<std::uint16_t>{0, 1, 0, 0, 1, 0}, 3, 2);
    EXPECT_EQ(columns.labels, (std::vector<std::uint32_t>{0, 1, 2, 0, 1, 2}));
    EXPECT_EQ(columns.region_sizes, (std::vector<std::uint32_t>{2, 2, 2}));
    EXPECT_EQ(columns.region_pixels, (std::vector<std::vector<std::uint32_t>>{{0, 3}, {1, 4}, {2, 5}}));

    // One region: the stack visits left, right, up, down pushes in reverse.
    const RegionSet one = find_regions(std::vector<std::uint16_t>(6, 4), 3, 2);
    EXPECT_EQ(one.region_pixels, (std::vector<std::vector<std::uint32_t>>{{0, 3, 4, 5, 2, 1}}));

    // Diagonal contact does not connect.
    const RegionSet diagonal = find_regions(std::vector<std::uint16_t>{1, 0, 0, 1}, 2, 2);
    EXPECT_EQ(diagonal.labels, (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(find_regions({}, 0, 0).region_sizes.empty());
}

TEST(FindRegions, RowRunLabellingAgreesWithTheFloodFill)
{
    // Random maps of 2 to 4 colours make winding regions, U shapes that join
    // below, and holes; the run labelling used inside segmentation must give
    // the flood fill's ids and sizes, and fill_order its pixel order.
    std::mt19937 rng(11);
    for (int trial = 0; trial < 40; ++trial) {
        const std::uint32_t w = 1 + rng() % 40, h = 1 + rng() % 30;
        const unsigned colours = 2 + trial % 3;
        std::vector<std::uint16_t> map(std::size_t(w) * h);
        for (auto& v : map)
            v = std::uint16_t(rng() % colours);
        const RegionSet expected = find_regions(map, w, h);
        const RegionLabels labels = label_regions(map, w, h);
        ASSERT_EQ(labels.labels, expected.labels) << w << " x " << h;
        ASSERT_EQ(labels.sizes, expected.region_sizes);
        PixelMarks visited;
        visited.assign(map.size());
        std::vector<std::uint32_t> stack, pixels;
        for (std::uint32_t r = 0; r < labels.sizes.size(); ++r) {
            EXPECT_EQ(labels.first_pixel[r], expected.region_pixels[r].front());
            fill_order(labels, r, w, visited, stack, pixels);
            ASSERT_EQ(pixels, expected.region_pixels[r]) << "region " << r;
            // The merges share one buffer from pass to pass, and rely on this.
            ASSERT_TRUE(visited.none()) << "region " << r << " left pixels marked";
        }
    }
}

TEST(FindRegions, RowRunLabellingIsTheSameOnAnyThreadCount)
{
    // Maps large enough to be cut into bands of rows: blobs whose regions
    // cross many bands, and noise with a run at almost every pixel.
    std::mt19937 rng(29);
    struct Case {
        std::uint32_t w, h, cell;
    };
    for (const Case c : {Case{700, 300, 37}, Case{513, 411, 1}, Case{1, 140000, 5}, Case{140000, 2, 3}}) {
        std::vector<std::uint16_t> map(std::size_t(c.w) * c.h);
        const std::size_t coarse_w = c.w / c.cell + 1;
        std::vector<std::uint16_t> coarse(coarse_w * (c.h / c.cell + 1));
        for (auto& v : coarse)
            v = std::uint16_t(rng() % 3);
        for (std::size_t y = 0; y < c.h; ++y)
            for (std::size_t x = 0; x < c.w; ++x)
                map[y * c.w + x] = coarse[(y / c.cell) * coarse_w + x / c.cell];
        const RegionSet expected = find_regions(map, c.w, c.h);
        for (const std::uint64_t threads : {1u, 3u, 8u}) {
            RegionLabels labels;
            labels.labels.assign(map.size(), 12345); // a reused buffer holds stale labels
            label_regions(map, c.w, c.h, labels, threads);
            ASSERT_EQ(labels.labels, expected.labels) << c.w << " x " << c.h << ", " << threads << " threads";
            ASSERT_EQ(labels.sizes, expected.region_sizes);
            for (std::size_t r = 0; r < labels.sizes.size(); ++r)
                ASSERT_EQ(labels.first_pixel[r], expected.region_pixels[r].front());
        }
    }
}

// A photo's smooth shading under grain: its cells follow the shading (each
// painted near the mean of its own pixels, the palette cut finer than for
// artwork) instead of showing it in bands of a few shared shades.
TEST(SegmentImage, APhotosShadingIsFollowedCellByCell)
{
    const std::uint32_t w = 400, h = 300;
    Image image(w, h, {0, 0, 0});
    std::vector<std::array<double, 3>> clean(std::size_t(w) * h);
    std::mt19937 random(11);
    std::normal_distribution<double> grain(0.0, 4.0);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const double fx = x, fy = y;
            std::array<double, 3>& c = clean[std::size_t(y) * w + x];
            c = {128 + 100 * std::sin(fx / 61 + fy / 97), 128 + 90 * std::cos(fy / 53 - fx / 113),
                 128 + 80 * std::sin((fx + fy) / 71)};
            testing_images::Rgb px;
            for (std::size_t k = 0; k < 3; ++k)
                px[k] = std::uint8_t(std::clamp(std::lround(c[k] + grain(random)), 0L, 255L));
            image.set(x, y, px);
        }
    const RegionMap m = segment(image.raster());
    expect_consistent(m);
    double squared = 0.0;
    for (std::size_t p = 0; p < clean.size(); ++p) {
        const auto& rgb = m.palette[m.region_colour_index[m.labels[p]]].rgb;
        for (std::size_t k = 0; k < 3; ++k)
            squared += (rgb[k] - clean[p][k]) * (rgb[k] - clean[p][k]);
    }
    const double rms = std::sqrt(squared / double(3 * clean.size()));
    EXPECT_LT(rms, 7.0) << m.region_sizes.size() << " regions"; // 7.6 in shared shades
}

// A photograph whose shades are few in common (a sky over fine detail) is
// traced as a photo, and a photo keeps the shades of its detail and grain,
// cell by cell, instead of colours borrowed from flat pixels nearby; shaded
// artwork with as many shades and no texture keeps its few flat regions.
TEST(SegmentImage, PhotographsKeepTheShadesOfTheirDetail)
{
    struct Case {
        const char* name;
        RgbRaster picture;
        std::uint32_t measured_from; // row
        double most_rms;
        std::size_t most_regions; // 0: no limit
        std::size_t least_regions = 0;
    };
    const std::uint32_t w = 480, h = 360, detail_from = 200;
    const Case cases[] = {
        {"sky over fine detail", fixture::textured_photo(w, h, detail_from), detail_from, 17.0, 0},
        // Texture all over leaves a few flat pixels of a few shades: taken
        // for artwork, its leaves were drawn in those.
        {"foliage", fixture::foliage(w, h), 0, 12.5, 0},
        // Its pixels in a few shades near one: one surface's texture, not a
        // page's inks on their ground. As artwork it was drawn in those few.
        {"fabric of one dye", fixture::fabric(w, h), 0, 4.3, 0},
        // Flat over most of its weave's blocks, in a few shades close
        // together: few pixels change, yet it is one surface's shading.
        {"smooth weave of one dye", fixture::smooth_weave(w, h), 0, 2.6, 0},
        // Most of its pixels change about its stones' flat hearts, which
        // share a few shades: as artwork its stones were drawn in those.
        {"gravel of small shaded stones", fixture::gravel(w, h), 0, 8.4, 0},
        {"smooth fields under grain", fixture::photo_like(w, h), 0, 11.5, 0},
        // Its slow ramps are drawn in bands a step of colour apart: a few
        // hundred regions, against a photo's thousands of cells.
        {"shaded artwork", fixture::textured_photo(w, h, detail_from, 0.0), 0, 8.0, 300},
        // More cells than a colour index can tell apart: the largest are
        // painted in their own shades, the rest in the palette's.
        {"fine detail in more cells than colour indices", fixture::textured_photo(1400, 1100, 100), 100, 18.0, 0, 1 << 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RgbRaster& image = c.picture;
        const RegionMap m = segment(image);
        expect_consistent(m);
        double squared = 0.0;
        const std::size_t first = std::size_t(c.measured_from) * image.width, pixels = image.pixel_count();
        for (std::size_t p = first; p < pixels; ++p) {
            const auto& rgb = m.palette[m.region_colour_index[m.labels[p]]].rgb;
            for (std::size_t k = 0; k < 3; ++k) {
                const double d = double(rgb[k]) - double(image.data[3 * p + k]);
                squared += d * d;
            }
        }
        EXPECT_LT(std::sqrt(squared / double(3 * (pixels - first))), c.most_rms) << m.region_sizes.size() << " regions";
        if (c.most_regions) {
            EXPECT_LE(m.region_sizes.size(), c.most_regions);
        }
        EXPECT_GE(m.region_sizes.size(), c.least_regions);
    }
}

// How far (RMS per channel) the map draws every pixel from the picture's.
double picture_rms(const RegionMap& m, const RgbRaster& image)
{
    double squared = 0.0;
    for (std::size_t p = 0; p < image.pixel_count(); ++p) {
        const auto& rgb = m.palette[m.region_colour_index[m.labels[p]]].rgb;
        for (std::size_t k = 0; k < 3; ++k) {
            const double d = double(rgb[k]) - double(image.data[3 * p + k]);
            squared += d * d;
        }
    }
    return std::sqrt(squared / double(3 * image.pixel_count()));
}

// Clean artwork of small flat dots in several inks changes at most of its
// sampled pixels, as gravel does, but most of them lie in inks far from its
// commonest shade: it stays artwork, each dot one region in its own ink and
// the picture in about its inks' colours. Taken for a photo, its dots were
// painted in the means of their rims, up to 18 levels off their inks, in
// some 25 to 50 colours.
TEST(SegmentImage, SmallFlatDotsInSeveralInksStayArtworkInTheirInks)
{
    struct Case {
        const char* name;
        double spacing, radius; // px
    };
    for (const Case& c : {Case{"dots eleven pixels across", 13.0, 5.5}, Case{"dots eighteen pixels across", 20.0, 9.0}}) {
        SCOPED_TRACE(c.name);
        std::vector<fixture::InkedDot> dots;
        const RgbRaster image = fixture::inked_dots(240, 180, c.spacing, c.radius, &dots);
        const RegionMap m = segment(image);
        expect_consistent(m);
        std::set<std::uint32_t> dot_regions;
        std::size_t off_ink = 0;
        double farthest = 0.0; // RGB, of a dot's colour from its ink
        for (const fixture::InkedDot& dot : dots) {
            const std::uint32_t region = m.labels[std::size_t(dot.y) * image.width + std::size_t(dot.x)];
            dot_regions.insert(region);
            const auto& rgb = m.palette[m.region_colour_index[region]].rgb;
            double squared = 0.0;
            for (std::size_t k = 0; k < 3; ++k) {
                const double d = double(rgb[k]) - double(fixture::kDotInks[dot.ink][k]);
                squared += d * d;
            }
            farthest = std::max(farthest, std::sqrt(squared));
            off_ink += squared > 6.0 * 6.0;
        }
        EXPECT_EQ(off_ink, 0u) << "of " << dots.size() << " dots, the farthest " << farthest << " off its ink";
        // No two dots in one region, and hardly a region besides the dots
        // and their ground.
        EXPECT_EQ(dot_regions.size(), dots.size());
        EXPECT_LE(m.region_sizes.size(), dots.size() + dots.size() / 20 + 1);
        std::set<std::array<std::uint8_t, 3>> colours;
        for (std::size_t r = 0; r < m.region_sizes.size(); ++r) {
            const auto& rgb = m.palette[m.region_colour_index[r]].rgb;
            colours.insert({std::uint8_t(rgb[0]), std::uint8_t(rgb[1]), std::uint8_t(rgb[2])});
        }
        EXPECT_LE(colours.size(), fixture::kDotInks.size() + 3) << "the inks and white";
    }
}

// A photo's grain on a smooth field joins the field around it, where each
// grain patch was a shape of its own a fine shade off the field, and the
// picture stays about as near its pixels.
TEST(SegmentImage, GrainOnASmoothFieldJoinsItsField)
{
    const RgbRaster image = fixture::photo_like(960, 720);
    const RegionMap m = segment(image);
    expect_consistent(m);
    // Some 45,000 regions when each grain patch stays.
    EXPECT_LE(m.region_sizes.size(), 32000u);
    // 9.5 per channel with every grain patch kept.
    EXPECT_LT(picture_rms(m, image), 10.8);
}

// A photo's grain patch joins the nearest shade beside it that stays, so
// two patches side by side no longer each take the other's shade and stay
// shapes: the picture comes out in fewer shapes (26,189 and 59,844 when
// each joined the shade most of its border meets), about as near its pixels.
TEST(SegmentImage, GrainPatchesJoinAShadeThatStays)
{
    struct Case {
        std::uint32_t w, h;
        std::size_t most_regions;
    };
    for (const Case& c : {Case{960, 720, 23500}, Case{1500, 1000, 54000}}) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        const RgbRaster image = fixture::photo_like(c.w, c.h);
        const RegionMap m = segment(image);
        expect_consistent(m);
        EXPECT_LE(m.region_sizes.size(), c.most_regions);
        // 10.2 per channel before.
        EXPECT_LT(picture_rms(m, image), 10.6);
    }
}

// A photo's smooth shading, cut into many cells a few levels apart, each
// painted in its own mean: neighbours of nearly one shade are one cell,
// which hardly moves a pixel's colour yet is one shape fewer. A photo's
// grained field is joined so in its shades and patches; a continuous tone
// under light grain, drawn in fine bands, in its bands.
TEST(SegmentImage, APhotosCellsOfNearlyOneShadeAreJoined)
{
    // Slow swells of several hues over the frame, as a blurred plasma or a
    // soft-focus background shows, under `grain`.
    const auto swells = [](std::uint32_t w, std::uint32_t h, double grain) {
        RgbRaster image{w, h, FreshBytes(std::size_t(w) * h * 3, 0)};
        std::mt19937 random(53);
        std::normal_distribution<double> offset(0.0, grain);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const double u = x / 97.0, v = y / 83.0;
                const double f[3] = {std::sin(u) * std::cos(v * 0.8), std::cos(u * 0.7 - v * 0.9),
                                     std::sin(u * 0.5 + v * 0.6)};
                for (std::size_t k = 0; k < 3; ++k)
                    image.data[(std::size_t(y) * w + x) * 3 + k] =
                        std::uint8_t(std::clamp(std::lround(128 + 60 * f[k] + offset(random)), 0L, 255L));
            }
        return image;
    };
    // Regions and RMS per channel before: 21,632 and 10.42; 3,667 and 2.40;
    // 2,735 and 3.16.
    struct Case {
        const char* name;
        RgbRaster picture;
        std::size_t most_regions;
        double most_rms; // per channel, against the picture's pixels
    };
    const Case cases[] = {
        {"a grained photo of smooth fields", fixture::photo_like(960, 720), 19500, 10.6},
        {"soft swells of colour under light grain", swells(900, 700, 1.5), 3610, 2.45},
        {"the same under a little more", swells(900, 700, 2.5), 2550, 3.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RegionMap m = segment(c.picture);
        expect_consistent(m);
        EXPECT_LE(m.region_sizes.size(), c.most_regions);
        EXPECT_LE(picture_rms(m, c.picture), c.most_rms);
    }
}

// A photo's sky over fine detail is a few wide cells of its fine palette:
// each painted flat, its shading showed as contours a palette step apart.
// Its slow ramps are drawn in bands as artwork's are, whatever the detail
// below it; the detail keeps its cells.
TEST(SegmentImage, APhotosSkyOverDetailIsDrawnInBandsNotContours)
{
    struct Case {
        const char* name;
        std::uint32_t w, h, detail_from;
        double most_sky_rms; // per channel, against the clean sky
    };
    const Case cases[] = {
        {"a sky over a band of detail", 480, 360, 200, 2.5},
        {"a tall sky over a strip of detail", 420, 520, 420, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RgbRaster image = fixture::textured_photo(c.w, c.h, c.detail_from);
        const RegionMap m = segment(image);
        expect_consistent(m);
        double sky = 0.0, detail = 0.0;
        for (std::uint32_t y = 0; y < c.h; ++y)
            for (std::uint32_t x = 0; x < c.w; ++x) {
                const std::size_t p = std::size_t(y) * c.w + x;
                const auto& rgb = m.palette[m.region_colour_index[m.labels[p]]].rgb;
                // The sky's shading as the fixture draws it, before its grain.
                const double u = x / double(c.w), v = y / double(c.h);
                const double clean[3] = {70 + 150 * u, 110 + 110 * v, 230 - 120 * u * v};
                for (std::size_t k = 0; k < 3; ++k) {
                    const double d = y < c.detail_from ? double(rgb[k]) - clean[k]
                                                       : double(rgb[k]) - double(image.data[3 * p + k]);
                    (y < c.detail_from ? sky : detail) += d * d;
                }
            }
        EXPECT_LT(std::sqrt(sky / (3.0 * c.w * c.detail_from)), c.most_sky_rms) << m.region_sizes.size() << " regions";
        EXPECT_LT(std::sqrt(detail / (3.0 * c.w * (c.h - c.detail_from))), 17.0);
    }
}

TEST(SegmentImage, ABusyPhotographTakesLargerPatchesToFitItsBudgetAndIsArtworkFarPastIt)
{
    // Fine detail under a sky, large enough to be estimated from tiles. Just
    // past the budget, its patches are counted in full and it is segmented
    // again in larger ones; a few times past it, the estimate finds the
    // larger patches that fit. Either way it keeps its own shades within the
    // budget. Far past it, it is segmented in fewer shades and artwork's
    // smallest region.
    const RgbRaster busy = fixture::textured_photo(2048, 2048, 300);
    const CancelProbe never = [] { return false; };
    const auto patches = segment_image_polling(busy, 8.0f, std::nullopt, std::nullopt, 4, never);
    ASSERT_TRUE(patches.has_value() && patches->has_value());
    const std::uint64_t small_patches = (*patches)->region_sizes.size();
    struct Case {
        const char* name;
        std::uint64_t budget;
        bool photo;
    };
    const Case cases[] = {
        {"just under its count", small_patches - 1, true},
        {"a fifth of its count", small_patches / 5, true},
        {"a fortieth of its count", small_patches / 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fewer = segment_image_polling(busy, 8.0f, std::nullopt, std::nullopt, 4, never, std::nullopt,
                                                 c.budget);
        ASSERT_TRUE(fewer.has_value() && fewer->has_value());
        const RegionMap& m = **fewer;
        expect_consistent(m);
        EXPECT_GT(m.min_region_size, (*patches)->min_region_size);
        if (c.photo) {
            EXPECT_LE(m.region_sizes.size(), c.budget);
            EXPECT_GT(m.region_sizes.size() * 8, small_patches);
        } else {
            EXPECT_LT(m.region_sizes.size() * 8, small_patches);
        }
    }
}

TEST(SegmentImage, RefusesWhatIndicesCannotHold)
{
    CancelFlag cancel{false};
    RgbRaster huge;
    huge.width = 50'000;
    huge.height = 50'000; // no data: the size is refused before anything is read
    const auto refused = segment_image(huge, 8.0f, std::nullopt, std::nullopt, 1, cancel);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message.find("too large to trace"), std::string::npos);
    EXPECT_NE(refused.error().message.find("50000 × 50000"), std::string::npos);

    EXPECT_TRUE(check_traceable_size(46'340, 46'340).has_value());
    EXPECT_FALSE(check_traceable_size(46'341, 46'341).has_value());
    EXPECT_FALSE(check_traceable_size(4'294'967'295ull, 1).has_value());
    EXPECT_TRUE(check_traceable_size(4'294'967'295ull, 0).has_value());

    RgbRaster short_data;
    short_data.width = 4;
    short_data.height = 4;
    short_data.data.resize(47, 0);
    const auto incomplete = segment_image(short_data, 8.0f, std::nullopt, std::nullopt, 1, cancel);
    ASSERT_FALSE(incomplete.has_value());
    EXPECT_NE(incomplete.error().message.find("incomplete"), std::string::npos);
}

TEST(SegmentImage, CancelledBeforeTheStartReturnsNothing)
{
    CancelFlag cancel{true};
    const auto r = segment_image(Image(50, 50, {1, 2, 3}).raster(), 8.0f, std::nullopt, std::nullopt, 4, cancel);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
}

} // namespace
} // namespace tracer

namespace tracer {
namespace {

// The smoothing filter and the flat mask written out as plainly as possible.
std::vector<std::uint8_t> reference_smooth(const RgbRaster& img)
{
    const int w = int(img.width), h = int(img.height);
    std::vector<std::uint8_t> out(img.data.size());
    const float k = 1.0f / 392.0f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* c = &img.data[3 * std::size_t(y * w + x)];
            bool uniform = true;
            float sr = 0, sg = 0, sb = 0, sw = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    if (x + dx < 0 || y + dy < 0 || x + dx >= w || y + dy >= h)
                        continue;
                    const std::uint8_t* p = &img.data[3 * std::size_t((y + dy) * w + x + dx)];
                    uniform = uniform && p[0] == c[0] && p[1] == c[1] && p[2] == c[2];
                    const float d = float((c[0] - p[0]) * (c[0] - p[0]) + (c[1] - p[1]) * (c[1] - p[1]) +
                                          (c[2] - p[2]) * (c[2] - p[2]));
                    const float wt = float(std::exp(-double(dx * dx + dy * dy) / 4.5)) * std::exp(-d * k);
                    sr += wt * float(p[0]);
                    sg += wt * float(p[1]);
                    sb += wt * float(p[2]);
                    sw += wt;
                }
            std::uint8_t* o = &out[3 * std::size_t(y * w + x)];
            if (uniform) {
                std::copy(c, c + 3, o);
                continue;
            }
            o[0] = std::uint8_t(std::clamp(std::round(sr / sw), 0.0f, 255.0f));
            o[1] = std::uint8_t(std::clamp(std::round(sg / sw), 0.0f, 255.0f));
            o[2] = std::uint8_t(std::clamp(std::round(sb / sw), 0.0f, 255.0f));
        }
    return out;
}

std::vector<std::uint8_t> reference_flat(const RgbRaster& img)
{
    const int w = int(img.width), h = int(img.height);
    std::vector<std::uint8_t> out(img.pixel_count());
    const int offsets[8][2] = {{2, 0}, {-2, 0}, {0, 2}, {0, -2}, {2, 2}, {-2, -2}, {2, -2}, {-2, 2}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int largest = 0;
            for (const auto& o : offsets) {
                const int nx = x + o[0], ny = y + o[1];
                if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                    continue;
                int d = 0;
                for (int c = 0; c < 3; ++c)
                    d += std::abs(int(img.data[3 * std::size_t(y * w + x) + std::size_t(c)]) -
                                  int(img.data[3 * std::size_t(ny * w + nx) + std::size_t(c)]));
                largest = std::max(largest, d);
            }
            out[std::size_t(y * w + x)] = largest < 19;
        }
    return out;
}

TEST(SegmentPasses, SmoothingAndFlatMaskFollowTheirFormulas)
{
    // Noise over flat patches, so both the copied and the weighted paths run,
    // at the border and inside; 200 x 120 runs the smoothing in row chunks.
    std::mt19937 rng(5);
    for (const auto& [w, h] : {std::pair{200u, 120u}, std::pair{3u, 2u}, std::pair{1u, 9u}}) {
        RgbRaster img{w, h, tracer::FreshBytes(3 * std::size_t(w) * h, 0)};
        for (std::size_t p = 0; p < img.pixel_count(); ++p) {
            const bool patch = (p % w / 8 + p / w / 8) % 2 == 0;
            for (std::size_t c = 0; c < 3; ++c)
                img.data[3 * p + c] = patch ? std::uint8_t(90 + 40 * c) : std::uint8_t(rng() % 256);
        }
        const std::vector<std::uint8_t> smoothed = smooth_image(img, 4);
        ASSERT_EQ(smoothed, reference_smooth(img)) << w << " x " << h;
        const RgbRaster smoothed_image{w, h, FreshBytes(smoothed.begin(), smoothed.end())};
        EXPECT_EQ(flat_mask_of(smoothed_image, 4), reference_flat(smoothed_image)) << w << " x " << h;
    }
}

} // namespace
} // namespace tracer

namespace tracer {
namespace {

TEST(NearestColour, AgreesWithTheFullScan)
{
    // Palettes with repeated colours and repeated L* (exact ties), queried at
    // palette colours, between them and far outside.
    std::mt19937 rng(9);
    for (int trial = 0; trial < 60; ++trial) {
        const std::size_t n = std::size_t(trial % 7 == 0 ? 1 : 2 + rng() % 300);
        std::vector<Lab> palette;
        for (std::size_t k = 0; k < n; ++k) {
            if (k > 0 && rng() % 5 == 0) {
                palette.push_back(palette[rng() % k]); // a duplicate
                continue;
            }
            const int coarse = 1 + trial % 3; // coarse grids make equal L* and equal distances
            palette.push_back(srgb_to_lab(float(rng() % 256 / coarse * coarse), float(rng() % 256 / coarse * coarse),
                                          float(rng() % 256 / coarse * coarse)));
        }
        const NearestColour nearest(palette);
        for (int q = 0; q < 400; ++q) {
            const Lab lab = q % 4 == 0 ? palette[rng() % n]
                                       : srgb_to_lab(float(rng() % 300) - 20.0f, float(rng() % 256), float(rng() % 256));
            std::size_t best = 0;
            for (std::size_t k = 1; k < n; ++k)
                if (lab_distance(lab, palette[k]) < lab_distance(lab, palette[best]))
                    best = k;
            ASSERT_EQ(nearest(lab), best) << "trial " << trial << " query " << q;
        }
    }
    EXPECT_EQ(NearestColour(std::vector<Lab>{})(Lab{50, 0, 0}), 0);
}

} // namespace
} // namespace tracer


namespace tracer {
namespace {

TEST(SegmentImage, TheColonAndStopOfALightFaceDrawnInAPaleBlendStay)
{
    // A light face in a mid grey at 14 px is drawn mostly in a pale blend of
    // its ink, which with no darker text about is the darkest colour of the
    // picture: its colon and stop are single pixels far darker than that
    // blend, with hardly a halo, and went into the ground ("ee: e." read
    // "ee e"). As rendered (cover of the ink per pixel, in hundredths). So
    // did a mauve face's on a grey-pink ground, whose darkest pixels lie
    // less than the usual contrast from that ground. Grain as dark, a pixel
    // alone with no letters about it, is no mark; nor are a neutral grey's
    // dots beside a blue word, of which the word's colour is no blend: they
    // are no marks of its face.
    using Rgb = std::array<std::uint8_t, 3>;
    using Cover = std::vector<std::vector<int>>;
    const Cover ee_colon_e_stop{
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 12, 25, 7, 0, 0, 0, 0, 2, 18, 20, 2, 0, 0, 0, 0, 0, 0, 0, 2, 18, 20, 2, 0, 0, 0, 0},
        {0, 2, 63, 51, 36, 67, 26, 0, 0, 13, 71, 42, 42, 69, 7, 0, 15, 78, 0, 0, 13, 71, 42, 42, 69, 7, 0, 0, 0},
        {0, 39, 33, 0, 0, 2, 72, 0, 0, 64, 8, 0, 0, 20, 54, 0, 2, 18, 0, 0, 64, 8, 0, 0, 20, 54, 0, 0, 0},
        {0, 70, 2, 0, 0, 0, 61, 9, 6, 66, 0, 0, 0, 0, 70, 0, 0, 0, 0, 0, 66, 0, 0, 0, 0, 70, 0, 0, 0},
        {0, 80, 60, 60, 60, 60, 64, 11, 17, 81, 60, 60, 60, 60, 56, 0, 0, 0, 0, 0, 81, 60, 60, 60, 60, 56, 0, 0, 0},
        {0, 70, 0, 0, 0, 0, 0, 0, 8, 63, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 63, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 54, 27, 0, 0, 0, 0, 0, 0, 75, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 75, 4, 0, 0, 0, 0, 0, 0, 0},
        {0, 6, 71, 43, 22, 29, 46, 0, 0, 22, 72, 33, 22, 34, 33, 0, 13, 69, 0, 0, 22, 72, 33, 22, 34, 33, 0, 15, 78},
        {0, 0, 1, 24, 38, 33, 8, 0, 0, 0, 7, 30, 39, 27, 3, 0, 3, 27, 0, 0, 0, 7, 30, 39, 27, 3, 0, 2, 22},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    const auto alone = [](Cover cover) {
        for (auto& row : cover)
            for (std::uint32_t x = 0; x < row.size(); ++x)
                if (x != 17)
                    row[x] = 0;
        return cover;
    };
    struct Case {
        const char* what;
        Rgb ground, ink, dot_ink;
        Cover cover;
        std::vector<std::array<std::uint32_t, 2>> marks;
        bool stays;
    };
    const Rgb cream{247, 244, 238}, white{255, 255, 255}, grey{158, 158, 158}, blue_grey{120, 130, 150},
        blue{170, 175, 235}, dark_grey{152, 152, 152}, grey_pink{175, 156, 150}, mauve{102, 83, 80};
    const std::vector<std::array<std::uint32_t, 2>> colon_and_stop{{17, 2}, {17, 8}, {28, 8}};
    for (const Case& c :
         {Case{"grey on cream", cream, grey, grey, ee_colon_e_stop, colon_and_stop, true},
          Case{"blue-grey on white", white, blue_grey, blue_grey, ee_colon_e_stop, colon_and_stop, true},
          Case{"the colon's dots alone", cream, grey, grey, alone(ee_colon_e_stop), {{17, 2}, {17, 8}}, false},
          Case{"mauve on grey-pink", grey_pink, mauve, mauve, ee_colon_e_stop, colon_and_stop, true},
          Case{"the colon's dots alone on grey-pink", grey_pink, mauve, mauve, alone(ee_colon_e_stop),
               {{17, 2}, {17, 8}}, false},
          Case{"a grey colon and stop by a blue word", white, blue, dark_grey, ee_colon_e_stop, colon_and_stop,
               false}}) {
        constexpr std::uint32_t x0 = 12, y0 = 10, w = 60, h = 32;
        Image img(w, h, c.ground);
        for (std::uint32_t y = 0; y < c.cover.size(); ++y)
            for (std::uint32_t x = 0; x < c.cover[y].size(); ++x) {
                const bool dot = x == 16 || x == 17 || x == 27 || x == 28;
                const Rgb& ink = dot ? c.dot_ink : c.ink;
                Rgb rgb;
                for (std::size_t k = 0; k < 3; ++k)
                    rgb[k] = std::uint8_t(std::lround(c.ground[k] + c.cover[y][x] / 100.0 * (ink[k] - c.ground[k])));
                img.set(x0 + x, y0 + y, rgb);
            }
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto ground = m.region_colour_index[m.labels[0]];
        for (const auto& [x, y] : c.marks)
            EXPECT_EQ(m.region_colour_index[m.labels[(y0 + y) * w + x0 + x]] != ground, c.stays)
                << c.what << ", the mark at (" << x << ", " << y << ")";
    }
}

TEST(SegmentImage, TheDotsOfALightFaceOverNoStemOrAsPaleAsItsStrokesStay)
{
    // A light face scaled down on a tint never reaches its ink: its strokes
    // take one pale blend, the picture's farthest colour from the ground and
    // nearer it than marks usually stand. An umlaut's dots, single pixels
    // darker than that blend over a bowl, fit no colon, stop or stem, and a
    // dot no darker than the strokes had no darker pixel to be judged by:
    // both went into the ground ("ëe" read "ee"). Cover of the ink per pixel,
    // in hundredths: an ë, then an e beside it.
    using Rgb = std::array<std::uint8_t, 3>;
    using Cover = std::vector<std::vector<int>>;
    const auto e_umlaut_e = [](int dot, int halo) {
        return Cover{
            {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            {0, 0, halo, 0, 0, halo, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            {0, halo, dot, 0, halo, dot, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            {0, 0, halo, 0, 0, halo, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            {0, 0, 0, 12, 25, 7, 0, 0, 0, 0, 2, 18, 20, 2, 0, 0},
            {0, 2, 63, 51, 36, 67, 26, 0, 0, 13, 71, 42, 42, 69, 7, 0},
            {0, 39, 33, 0, 0, 2, 72, 0, 0, 64, 8, 0, 0, 20, 54, 0},
            {0, 70, 2, 0, 0, 0, 61, 9, 6, 66, 0, 0, 0, 0, 70, 0},
            {0, 80, 60, 60, 60, 60, 64, 11, 17, 81, 60, 60, 60, 60, 56, 0},
            {0, 70, 0, 0, 0, 0, 0, 0, 8, 63, 0, 0, 0, 0, 0, 0},
            {0, 54, 27, 0, 0, 0, 0, 0, 0, 75, 4, 0, 0, 0, 0, 0},
            {0, 6, 71, 43, 22, 29, 46, 0, 0, 22, 72, 33, 22, 34, 33, 0},
            {0, 0, 1, 24, 38, 33, 8, 0, 0, 0, 7, 30, 39, 27, 3, 0},
            {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    };
    struct Case {
        const char* what;
        Rgb ground, ink;
        Cover cover;
    };
    const Rgb cream{247, 244, 238}, grey{158, 158, 158}, grey_pink{175, 156, 150}, mauve{102, 83, 80};
    const Rgb magenta_tint{200, 68, 216}, magenta{140, 40, 160};
    for (const Case& c : {Case{"grey on cream, dots darker than the strokes", cream, grey, e_umlaut_e(90, 20)},
                          Case{"mauve on grey-pink, dots darker than the strokes", grey_pink, mauve,
                               e_umlaut_e(90, 20)},
                          Case{"mauve on grey-pink, dots as pale as the strokes", grey_pink, mauve,
                               e_umlaut_e(66, 25)},
                          Case{"a thin magenta face on a magenta tint, its strokes under 60 from it", magenta_tint,
                               magenta, e_umlaut_e(66, 25)}}) {
        constexpr std::uint32_t x0 = 12, y0 = 10, w = 44, h = 34;
        Image img(w, h, c.ground);
        for (std::uint32_t y = 0; y < c.cover.size(); ++y)
            for (std::uint32_t x = 0; x < c.cover[y].size(); ++x) {
                Rgb rgb;
                for (std::size_t k = 0; k < 3; ++k)
                    rgb[k] = std::uint8_t(std::lround(c.ground[k] + c.cover[y][x] / 100.0 * (c.ink[k] - c.ground[k])));
                img.set(x0 + x, y0 + y, rgb);
            }
        const RegionMap m = segment(img.raster());
        expect_consistent(m);
        const auto ground = m.region_colour_index[m.labels[0]];
        for (const std::uint32_t x : {2u, 5u})
            EXPECT_NE(m.region_colour_index[m.labels[(y0 + 2) * w + x0 + x]], ground)
                << c.what << ", the dot at (" << x << ", 2)";
    }
}

// The kept answers are the ones shade_ink gives for each pair of ground and
// shade, whichever pair was asked first: a pink is a shade of red on white,
// a mid grey of black on white, and neither is one on the other's ground.
TEST(ShadeInks, KeepShadeInksAnswerForEachPair)
{
    const std::vector<std::array<double, 3>> palette = {
        {255, 255, 255}, {0, 0, 0}, {128, 128, 128}, {220, 0, 0}, {240, 150, 150}, {30, 60, 200}};
    ShadeInks kept;
    std::size_t shades_found = 0;
    for (const bool backwards : {false, true})
        for (std::uint16_t a = 0; a < palette.size(); ++a)
            for (std::uint16_t b = 0; b < palette.size(); ++b) {
                const std::uint16_t ground = backwards ? std::uint16_t(palette.size() - 1 - a) : a;
                const std::uint16_t shade = backwards ? std::uint16_t(palette.size() - 1 - b) : b;
                const auto expected = shade_ink(palette, ground, shade);
                EXPECT_EQ(kept.of(palette, ground, shade), expected) << ground << " " << shade;
                shades_found += expected.has_value();
            }
    EXPECT_EQ(kept.of(palette, 0, 4), std::optional<std::uint16_t>(3));
    EXPECT_EQ(kept.of(palette, 0, 2), std::optional<std::uint16_t>(1));
    EXPECT_EQ(kept.of(palette, 2, 0), shade_ink(palette, 2, 0));
    EXPECT_GT(shades_found, 0u);
}

// A faint hairline of an ink, a column of pixels fainter than the ink is
// drawn, goes on into the ground for up to three pixels, each fainter than
// the last: they join it. The pixels are judged in bands of rows on the
// threads, so columns that end beside the bands' edges are laid where
// every thread count cuts them; the map comes out the same for all.
TEST(ContinueFaintStrokes, TailsJoinTheirHairlineOnAnyThreadCount)
{
    constexpr std::uint32_t kW = 120, kH = 330;
    const std::vector<std::array<double, 3>> palette{{255, 255, 255}, {40, 40, 40}};
    const std::vector<std::uint8_t> line_colours{0, 1};
    std::vector<std::uint16_t> map(std::size_t(kW) * kH, 0);
    std::vector<std::uint8_t> rgb(3 * map.size(), 255);
    const auto set = [&](std::uint32_t x, std::uint32_t y, std::uint16_t colour, std::uint8_t level) {
        map[std::size_t(y) * kW + x] = colour;
        std::fill_n(rgb.begin() + std::ptrdiff_t(3 * (std::size_t(y) * kW + x)), 3, level);
    };
    // Each column's last row, about every edge of the bands the rows are cut
    // in (from 1 to 15 threads).
    const std::uint32_t ends[] = {36, 66, 67, 68, 99, 131, 132, 133, 197, 198, 262, 263, 290, 305};
    std::vector<std::size_t> tails;
    for (std::size_t k = 0; k < std::size(ends); ++k) {
        const std::uint32_t x = 6 + 8 * std::uint32_t(k), last = ends[k];
        for (std::uint32_t y = last - 30; y <= last; ++y)
            set(x, y, 1, 150);
        for (std::uint32_t step = 1; step <= 3; ++step) {
            set(x, last + step, 0, std::uint8_t(190 + 10 * step));
            tails.push_back(std::size_t(last + step) * kW + x);
        }
    }
    SmallMarks marks{rgb, palette, std::nullopt};
    marks.block_marks = true;
    std::vector<std::uint16_t> one = map;
    ASSERT_TRUE(continue_faint_strokes(one, kW, marks, line_colours, 1));
    for (const std::size_t p : tails)
        EXPECT_EQ(one[p], 1u) << "tail pixel at " << p % kW << ", " << p / kW;
    for (const std::uint64_t threads : {2u, 3u, 8u, 15u}) {
        std::vector<std::uint16_t> many = map;
        continue_faint_strokes(many, kW, marks, line_colours, threads);
        EXPECT_EQ(many, one) << threads << " threads";
    }
}

} // namespace
} // namespace tracer
