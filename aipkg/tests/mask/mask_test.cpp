#include "aipkg/mask.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <numeric>

using namespace aipkg;

namespace {

// A grid whose cells inside [r0, r1) x [c0, c1) hold `inside`, the rest `outside`.
std::vector<float> grid(std::uint32_t r0, std::uint32_t r1, std::uint32_t c0, std::uint32_t c1, float inside = 3.0f,
                        float outside = -3.0f)
{
    std::vector<float> g(kMaskCells, outside);
    for (std::uint32_t r = r0; r < r1; ++r)
        for (std::uint32_t c = c0; c < c1; ++c)
            g[r * kMaskSide + c] = inside;
    return g;
}

std::vector<float> concat(std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace

TEST(DecodeLogits, StandardTextsAndTolerances)
{
    struct Case {
        const char* text;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"AACAPw==", {1.0f}},             // 00 00 80 3F
        {"AACA Pw=\n=", {1.0f}},          // blanks and line breaks anywhere
        {"AACAPw", {1.0f}},               // padding left off
        {"AACAPwAAIMA=", {1.0f, -2.5f}},  // 00 00 80 3F 00 00 20 C0
        {"AAAA", {}},                     // three bytes: no whole float
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_logits(c.text), c.expected) << c.text;
    }
}

TEST(DecodeLogits, StrayCharactersCountAsZeroBitsAndNeverFail)
{
    // "!" stands where "A" (0) would: same bytes.
    EXPECT_EQ(decode_logits("!!CAPw=="), decode_logits("AACAPw=="));
    // A single trailing character still gives a byte, which completes nothing here.
    EXPECT_EQ(decode_logits("AACAPwQ").size(), 1u);
}

TEST(SelectBestMask, ScoresAloneWithTiesToTheLaterCandidate)
{
    const auto a = grid(0, 10, 0, 10), b = grid(0, 20, 0, 20), c = grid(100, 120, 100, 120);
    struct Case {
        std::vector<float> logits;
        std::vector<float> scores;
        std::size_t expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {a, {0.1f}, 0},                       // one candidate whatever the score
        {concat({a, b, c}), {0.5f, 0.9f, 0.9f}, 2},
        {concat({a, b, c}), {0.5f}, 0},        // missing scores count as 0
        {concat({a, b, c}), {0.5f, 0.0f}, 0},
        {concat({a, b, c}), {}, 2},            // all zero: the last tie wins
        {concat({a, b, c}), {nan, 0.1f, nan}, 1}, // not a number never wins
    };
    for (const auto& t : cases) {
        const MaskChoice choice = select_best_mask(t.logits, kMaskSide, t.scores, nullptr);
        EXPECT_EQ(choice.index, t.expected);
        ASSERT_EQ(choice.mask.size(), kMaskCells);
        EXPECT_TRUE(std::equal(choice.mask.begin(), choice.mask.end(), t.logits.begin() + long(t.expected * kMaskCells)));
    }
}

TEST(SelectBestMask, OverlapWithThePreviousMaskEarnsHalfABonus)
{
    const auto previous = grid(50, 100, 50, 100);
    const auto same = grid(50, 100, 50, 100);          // J = 1
    const auto disjoint = grid(0, 10, 0, 10);          // J = 0
    const auto half = grid(50, 100, 50, 75);           // J = 0.5
    // 0.90 + 0.5 = 1.40 beats 0.95 + 0 and 0.60 + 0.25.
    EXPECT_EQ(select_best_mask(concat({same, disjoint, half}), kMaskSide, std::vector<float>{0.90f, 0.95f, 0.60f},
                               &previous)
                  .index,
              0u);
    // Lifted by its own bonus to 1.15 + 0.25 = 1.40: the tie goes to it.
    EXPECT_EQ(select_best_mask(concat({same, disjoint, half}), kMaskSide, std::vector<float>{0.90f, 0.95f, 1.15f},
                               &previous)
                  .index,
              2u);
    // Two empty masks overlap by 0, not by 1.
    const auto empty = grid(0, 0, 0, 0);
    EXPECT_EQ(select_best_mask(concat({empty, disjoint}), kMaskSide, std::vector<float>{0.6f, 0.5f}, &empty).index, 0u);
    // A shorter previous mask is compared over its own cells only.
    const LowResMask top_rows(previous.begin(), previous.begin() + 60 * kMaskSide);
    EXPECT_EQ(select_best_mask(concat({disjoint, same}), kMaskSide, std::vector<float>{0.9f, 0.5f}, &top_rows).index,
              1u);
}

TEST(UpscaleMask, SamplesTheGridExactlyAtItsOwnSize)
{
    auto g = grid(10, 20, 30, 40);
    g[5 * kMaskSide + 5] = 0.0f;  // exactly 0 is outside
    g[6 * kMaskSide + 6] = std::numeric_limits<float>::quiet_NaN();
    g[7 * kMaskSide + 7] = 1e-6f;
    const auto out = upscale_mask(g, kMaskSide, kMaskSide, kMaskSide);
    ASSERT_EQ(out.size(), kMaskCells);
    for (std::size_t i = 0; i < kMaskCells; ++i)
        ASSERT_EQ(out[i], g[i] > 0.0f ? 255 : 0) << i;
}

TEST(UpscaleMask, SmallerAndLargerOutputs)
{
    // A 1 x 1 output samples the grid centre: (127.5, 127.5) between four cells.
    auto g = grid(0, 0, 0, 0);
    g[127 * kMaskSide + 127] = 1.0f;
    g[128 * kMaskSide + 128] = 1.0f;
    g[127 * kMaskSide + 128] = -1.5f;
    g[128 * kMaskSide + 127] = -0.4f;
    EXPECT_EQ(upscale_mask(g, kMaskSide, 1, 1), std::vector<std::uint8_t>{255}); // mean 0.025
    g[128 * kMaskSide + 127] = -0.6f;
    EXPECT_EQ(upscale_mask(g, kMaskSide, 1, 1), std::vector<std::uint8_t>{0}); // mean -0.025

    // 128 x 64: column c samples x = 2c + 0.5, row r samples y = 4r + 1.5.
    const auto right_half = grid(0, kMaskSide, 128, kMaskSide, 1.0f, -1.0f);
    const auto small = upscale_mask(right_half, kMaskSide, 128, 64);
    ASSERT_EQ(small.size(), 128u * 64u);
    EXPECT_EQ(small[10 * 128 + 63], 0);   // x = 126.5: both cells outside
    EXPECT_EQ(small[10 * 128 + 64], 255); // x = 128.5
    EXPECT_EQ(small[10 * 128 + 0], 0);

    // Stretching to a non-square photo keeps the region's place on it.
    const auto block = grid(64, 192, 64, 192);
    const auto wide = upscale_mask(block, kMaskSide, 1000, 500);
    EXPECT_EQ(wide[250 * 1000 + 500], 255);
    EXPECT_EQ(wide[250 * 1000 + 100], 0);
    EXPECT_EQ(wide[50 * 1000 + 500], 0);
}

TEST(PrepareEncoderImage, ExactSizeIsTheRgbBytes)
{
    const std::uint32_t side = kEncoderSide;
    std::vector<std::uint8_t> rgba(std::size_t(side) * side * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = std::uint8_t(i * 7 + i / 4096);
    const auto rgb = prepare_encoder_image(rgba, side, side);
    ASSERT_EQ(rgb.size(), 3145728u);
    for (std::size_t p = 0; p < std::size_t(side) * side; p += 997)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(rgb[p * 3 + c], rgba[p * 4 + c]);
}

TEST(PrepareEncoderImage, EmptyPhotoGivesBlack)
{
    const auto rgb = prepare_encoder_image({}, 0, 50);
    ASSERT_EQ(rgb.size(), 3145728u);
    EXPECT_TRUE(std::all_of(rgb.begin(), rgb.end(), [](std::uint8_t v) { return v == 0; }));
}

TEST(PrepareEncoderImage, StretchesWithoutLetterboxAndKeepsTransparentColour)
{
    // 300 x 100: left half red, right half blue; alpha 0 must not matter.
    const std::uint32_t w = 300, h = 100;
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &rgba[(std::size_t(y) * w + x) * 4];
            p[0] = x < 150 ? 200 : 0;
            p[2] = x < 150 ? 0 : 200;
            p[3] = 0;
        }
    const auto rgb = prepare_encoder_image(rgba, w, h);
    const auto px = [&](std::uint32_t x, std::uint32_t y) { return &rgb[(std::size_t(y) * 1024 + x) * 3]; };
    for (const std::uint32_t y : {0u, 511u, 1023u}) {
        EXPECT_EQ(px(0, y)[0], 200);
        EXPECT_EQ(px(1023, y)[2], 200);
        EXPECT_EQ(px(300, y)[0], 200);
        EXPECT_EQ(px(700, y)[2], 200);
    }
    // The boundary is blended, symmetric around the middle.
    EXPECT_GT(px(511, 500)[0], 0);
    EXPECT_GT(px(512, 500)[2], 0);
    EXPECT_EQ(px(511, 500)[0], px(512, 500)[2]);

    // Shrinking averages: a fine checkerboard becomes flat grey.
    const std::uint32_t big = 4096;
    std::vector<std::uint8_t> checker(std::size_t(big) * 8 * 4);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < big; ++x)
            for (int c = 0; c < 3; ++c)
                checker[(std::size_t(y) * big + x) * 4 + c] = (x + y) % 2 ? 255 : 0;
    const auto grey = prepare_encoder_image(checker, big, 8);
    EXPECT_NEAR(grey[(512 * 1024 + 512) * 3], 128, 1);
}

TEST(FillSmallHoles, HolesUpToTheLimitOnly)
{
    // 12 x 8 foreground with a 2 x 2 hole (4 px), a 5 px hole and a notch at the border.
    const std::uint32_t w = 12, h = 8;
    std::vector<std::uint8_t> m(w * h, 255);
    const auto clear = [&](std::uint32_t x, std::uint32_t y) { m[y * w + x] = 0; };
    clear(2, 2), clear(3, 2), clear(2, 3), clear(3, 3);          // 4 px hole
    clear(6, 2), clear(7, 2), clear(8, 2), clear(6, 3), clear(7, 3); // 5 px hole
    clear(11, 5), clear(10, 5);                                   // notch open to the border
    auto four = m;
    EXPECT_EQ(fill_small_holes(four, w, h, 4), 1u);
    EXPECT_EQ(four[2 * w + 2], 255);
    EXPECT_EQ(four[2 * w + 6], 0);
    EXPECT_EQ(four[5 * w + 11], 0);
    auto five = m;
    EXPECT_EQ(fill_small_holes(five, w, h, 5), 2u);
    EXPECT_EQ(five[3 * w + 7], 255);
    EXPECT_EQ(five[5 * w + 10], 0); // never filled, whatever the limit
    auto any = m;
    EXPECT_EQ(fill_small_holes(any, w, h, 1000), 2u);
}

TEST(FillSmallHoles, DiagonalNeighboursAreSeparateRegionsAndMidLevelsCount)
{
    const std::uint32_t w = 6, h = 6;
    std::vector<std::uint8_t> m(w * h, 200); // >= 128 is foreground
    m[2 * w + 2] = 0;
    m[3 * w + 3] = 127; // touches the first only at a corner
    EXPECT_EQ(fill_small_holes(m, w, h, 1), 2u);
    EXPECT_EQ(m[2 * w + 2], 255);
    EXPECT_EQ(m[3 * w + 3], 255);
    EXPECT_EQ(m[0], 200); // foreground is left as it was

    std::vector<std::uint8_t> none(w * h, 0);
    EXPECT_EQ(fill_small_holes(none, w, h, 1000), 0u);
    EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](std::uint8_t v) { return v == 0; }));
}

TEST(FillSmallHoles, LargeBackgroundNeedsNoRecursion)
{
    // A 3000 x 3000 background ring around a subject with one big enclosed lake.
    const std::uint32_t w = 3000, h = 3000;
    std::vector<std::uint8_t> m(std::size_t(w) * h, 0);
    for (std::uint32_t y = 100; y < 2900; ++y)
        for (std::uint32_t x = 100; x < 2900; ++x)
            m[std::size_t(y) * w + x] = (y > 200 && y < 2800 && x > 200 && x < 2800) ? 0 : 255;
    EXPECT_EQ(fill_small_holes(m, w, h, 2599ull * 2599ull), 1u);
    EXPECT_EQ(m[std::size_t(1500) * w + 1500], 255);
    EXPECT_EQ(m[0], 0);
}

TEST(FeatherMask, RunningBoxBlurPerPass)
{
    // One 255 pixel, radius 1: 85 after the row pass, 28 in its 3 x 3 block.
    const std::uint32_t w = 9, h = 9;
    std::vector<std::uint8_t> m(w * h, 0);
    m[4 * w + 4] = 255;
    feather_mask(m, w, h, 1);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const bool block = x >= 3 && x <= 5 && y >= 3 && y <= 5;
            ASSERT_EQ(m[y * w + x], block ? 28 : 0) << x << "," << y;
        }

    // A uniform mask is unchanged for any radius, edges included.
    for (const std::uint32_t r : {0u, 1u, 3u, 50u}) {
        std::vector<std::uint8_t> flat(w * h, 173);
        feather_mask(flat, w, h, r);
        EXPECT_TRUE(std::all_of(flat.begin(), flat.end(), [](std::uint8_t v) { return v == 173; })) << r;
    }
}

TEST(FeatherMask, RadiusBeyondTheImageAveragesRowThenColumn)
{
    const std::uint32_t w = 3, h = 2;
    std::vector<std::uint8_t> m{10, 20, 31, 255, 0, 0};
    feather_mask(m, w, h, 10);
    // Rows: 61 / 3 = 20, 255 / 3 = 85; columns: (20 + 85) / 2 = 52.
    EXPECT_EQ(m, std::vector<std::uint8_t>(6, 52));

    // At the edge the window shrinks: [0, 255, 255] with R = 1 -> 127, 170, 255.
    std::vector<std::uint8_t> row{0, 255, 255};
    feather_mask(row, 3, 1, 1);
    EXPECT_EQ(row, (std::vector<std::uint8_t>{127, 170, 255}));
}
