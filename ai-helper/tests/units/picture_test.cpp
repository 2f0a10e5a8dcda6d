/*
 * Checks the arithmetic on both sides of the models: turning a picture into normalised planes, the
 * self-test's picture and truth mask, the overlap figure, and the choice of the best mask. The
 * inputs are small or uniform enough for the expected figures to be worked out by hand.
 */
#include "decode.h"
#include "encode.h"
#include "selftest.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessaval {
namespace {

TEST(HelperPlanes, NormalisedPerChannelInSinglePrecision)
{
    struct Case {
        std::uint8_t v;
        float r, g, b;
    };
    // For green, 0 gives (0 - 0.456) / 0.224 = -2.0357 and 255 gives (1 - 0.456) / 0.224 = 2.4286.
    const Case cases[] = {{0, -2.1179039f, -2.0357141f, -1.8044444f},
                          {255, 2.2489083f, 2.4285715f, 2.6400001f}};
    for (const auto& c : cases) {
        const auto planes = picture_to_planes(testing::flat_picture(c.v, c.v, c.v));
        ASSERT_EQ(planes.size(), 3u * 1024 * 1024);
        EXPECT_FLOAT_EQ(planes[0], c.r);
        EXPECT_FLOAT_EQ(planes[1024 * 1024], c.g);
        EXPECT_FLOAT_EQ(planes[2 * 1024 * 1024 + 777], c.b);
        // The exact order of operations: ((v / 255) + (-mean)) / std in floats.
        const float exact = ((static_cast<float>(c.v) / 255.0f) + (-0.456f)) / 0.224f;
        // EXPECT_FLOAT_EQ tolerates a few units in the last place; this exact comparison would
        // also catch a reordered calculation.
        EXPECT_EQ(planes[1024 * 1024 + 5], exact);
    }
}

TEST(HelperPlanes, ChannelPlanarInPixelOrder)
{
    auto rgb = testing::flat_picture(0, 0, 0);
    // The pixel is 3 * 1024 + 1000 = 4072, so its bytes start at 12,216. The input interleaves the
    // colours, while the output holds one whole plane after another.
    const std::size_t row = 3, column = 1000, pixel = row * 1024 + column;
    rgb[pixel * 3 + 0] = 255; // red only
    rgb[pixel * 3 + 2] = 255; // and blue
    const auto planes = picture_to_planes(rgb);
    const std::size_t plane = 1024 * 1024;
    EXPECT_FLOAT_EQ(planes[pixel], 2.2489083f);
    EXPECT_FLOAT_EQ(planes[plane + pixel], -2.0357141f);
    EXPECT_FLOAT_EQ(planes[2 * plane + pixel], 2.6400001f);
    EXPECT_FLOAT_EQ(planes[pixel + 1], -2.1179039f);
}

TEST(HelperSelfTestFigures, PictureAndTruth)
{
    const auto picture = selftest_picture();
    ASSERT_EQ(picture.size(), kPictureBytes);
    std::size_t disk = 0;
    for (std::size_t i = 0; i < picture.size(); i += 3)
        disk += picture[i] == 180 && picture[i + 1] == 40 && picture[i + 2] == 40;
    EXPECT_EQ(disk, 125609u);
    EXPECT_EQ(picture[0], 230);
    const auto truth = selftest_truth();
    // The truth has a sixteenth of the picture's pixels: 125,609 / 16 is about 7,851, close to the
    // 7,860 counted here.
    EXPECT_EQ(static_cast<std::size_t>(std::count(truth.begin(), truth.end(), true)), 7860u);
}

TEST(HelperSelfTestFigures, OverlapOfAMaskWithTheDisk)
{
    const auto truth = selftest_truth();
    std::vector<float> exact(kMaskPlane), none(kMaskPlane, 0.0f), all(kMaskPlane, 1.0f);
    for (std::size_t i = 0; i < kMaskPlane; ++i)
        exact[i] = truth[i] ? 3.0f : -3.0f;
    EXPECT_EQ(mask_iou_vs_truth(exact), 1.0);
    EXPECT_EQ(mask_iou_vs_truth(none), 0.0); // a logit of exactly 0 is outside
    // With the whole plane marked, the overlap is the disk and the union is the plane, about 0.12.
    EXPECT_EQ(mask_iou_vs_truth(all), 7860.0 / 65536.0);
}

TEST(HelperBestIndex, HighestScoreLastOfEqualOnlyScoredPlanes)
{
    struct Case {
        std::vector<float> scores;
        std::size_t planes;
        std::size_t best;
    };
    // A tie goes to the later index, and a single score is enough even when three planes are
    // announced. With no scores or no planes the answer is 0. The negative pair shows that the
    // search may not start from a best score of 0.
    const std::vector<Case> cases{
        {{0.8f, 0.95f, 0.95f}, 3, 2},
        {{0.8f, 0.95f, 0.6f}, 3, 1},
        {{0.9f}, 3, 0},
        {{0.1f, 0.2f, 0.3f, 0.9f}, 2, 1}, // only the first two planes compared
        {{}, 3, 0},
        {{0.5f, 0.7f}, 0, 0},
        {{-1.0f, -0.5f}, 2, 1},
    };
    for (const auto& c : cases) {
        auto best = choose_best_index(c.scores, c.planes);
        ASSERT_TRUE(best);
        EXPECT_EQ(*best, c.best);
    }
}

TEST(HelperBestIndex, NanScoreIsAnError)
{
    const std::vector<float> scores{0.5f, std::numeric_limits<float>::quiet_NaN()};
    EXPECT_FALSE(choose_best_index(scores, 2));
    EXPECT_TRUE(choose_best_index(scores, 1)); // the NaN is not compared
}

} // namespace
} // namespace tessaval
