// Encoding and decoding on the stand-in models, through the real runtime.
#include "decode.h"
#include "encode.h"
#include "selftest.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessaval {
namespace {

using testing::flat_picture;
using testing::load_variant;

// A named object, because the tests pass a span of length 1 that points at it.
const Point kCentre{512.0f, 512.0f, 1};

// Tells which picture is kept: black gives about -2.118 and white about 2.249. at() throws when no
// features are stored, so a test fails instead of reading past the end.
float first_feature_value(const ModelSessions& s) { return s.image_features.at(0).tensor->values.at(0); }

TEST(HelperEncode, KeepsEveryEncoderOutputByName)
{
    auto s = load_variant("good");
    ASSERT_TRUE(helper_encode(s, flat_picture(0, 0, 0)));
    ASSERT_EQ(s.image_features.size(), 3u);
    EXPECT_EQ(s.image_features[0].name, "image_embeddings.0");
    EXPECT_EQ(s.image_features[2].name, "image_embeddings.2");
    EXPECT_EQ(s.image_features[1].tensor->dims, (std::vector<std::int64_t>{1, 64, 128, 128}));
    EXPECT_EQ(s.image_features[1].tensor->values.size(), 64u * 128 * 128);
    // The stand-in's first channel is the pooled red plane.
    EXPECT_FLOAT_EQ(first_feature_value(s), -2.1179039f);
}

TEST(HelperEncode, OnlyTheLatestPictureIsKept)
{
    auto s = load_variant("good");
    ASSERT_TRUE(helper_encode(s, flat_picture(0, 0, 0)));
    ASSERT_TRUE(helper_encode(s, flat_picture(255, 255, 255)));
    // White's value; with the features of the first picture still in front it would be -2.1179039.
    EXPECT_FLOAT_EQ(first_feature_value(s), 2.2489083f);
}

TEST(HelperEncode, AFailedEncodeKeepsThePreviousPicture)
{
    struct Case {
        std::string variant;
        std::size_t bytes;
        std::string error; // a part of the message
    };
    // The cases fail at different depths: a wrong byte count is refused by its size, bad_shape by
    // the runtime, and int_output when the encoder's output is read.
    const std::vector<Case> cases{
        {"good", kPictureBytes - 1, "expected 3145728 bytes of RGB, got 3145727"},
        {"good", 100, "expected 3145728 bytes of RGB, got 100"},
        {"good", 0, "expected 3145728 bytes of RGB, got 0"},
        {"bad_shape", kPictureBytes, "Got invalid dimensions for input: pixel_values"},
        {"int_output", kPictureBytes, "output image_embeddings.0 is not a tensor of 32-bit floats"},
    };
    for (const auto& c : cases) {
        // Loaded anew for each case, so no features carry over from the one before.
        auto s = load_variant(c.variant);
        // A first picture of the right size: bad_shape cannot take it, so it has none.
        const bool had_picture = c.variant == "good";
        if (had_picture) {
            ASSERT_TRUE(helper_encode(s, flat_picture(0, 0, 0)));
        }
        // White against the black first picture, so a replaced first feature would show in its
        // value. resize then cuts the bytes to the wrong length, or leaves a full picture as it
        // is.
        std::vector<std::uint8_t> bytes = flat_picture(255, 255, 255);
        bytes.resize(c.bytes);
        auto r = helper_encode(s, bytes);
        ASSERT_FALSE(r) << c.variant;
        EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
        if (had_picture) {
            EXPECT_FLOAT_EQ(first_feature_value(s), -2.1179039f);
            // The old features must still be usable, not merely present.
            EXPECT_TRUE(helper_decode(s, std::span(&kCentre, 1)));
        } else {
            // This holds for int_output as well, where the encoder does run: nothing is kept from
            // a run whose output cannot be read.
            EXPECT_TRUE(s.image_features.empty());
            EXPECT_EQ(helper_decode(s, std::span(&kCentre, 1)).error().message, "no image encoded");
        }
    }
}

TEST(HelperDecode, MasksScoresAndBestOfTheClick)
{
    auto s = load_variant("good");
    ASSERT_TRUE(helper_encode(s, selftest_picture()));
    auto r = helper_decode(s, std::span(&kCentre, 1));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->masks.size(), 3u * kMaskPlane);
    EXPECT_EQ(r->scores, (std::vector<float>{0.8f, 0.95f, 0.6f}));
    // The highest score, 0.95, stands at index 1, so the best plane covers values 65536 up to
    // 131071.
    EXPECT_EQ(r->best_index, 1u);
    EXPECT_EQ(s.last_object_score, 0.75f);
    const auto best = std::span(r->masks).subspan(kMaskPlane, kMaskPlane);
    EXPECT_GT(mask_iou_vs_truth(best), 0.9);
    // A click on the grey ground selects the ground, not the disk.
    const Point corner{10.0f, 10.0f, 1};
    auto ground = helper_decode(s, std::span(&corner, 1));
    ASSERT_TRUE(ground);
    // Near 0 because the ground and the disk share almost no cells, though the picture and the
    // plane index are the same as before.
    EXPECT_LT(mask_iou_vs_truth(std::span(ground->masks).subspan(kMaskPlane, kMaskPlane)), 0.01);
    // Decoding never changes the kept picture: the disk decodes the same again.
    auto again = helper_decode(s, std::span(&kCentre, 1));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->masks, r->masks);
}

TEST(HelperDecode, SeveralPointsReachTheDecoder)
{
    auto s = load_variant("good");
    ASSERT_TRUE(helper_encode(s, selftest_picture()));
    // The second point has label 0, but its colour still counts for this model. One click alone
    // would cover the disk or the ground, so a full plane needs both points to arrive.
    const Point both[] = {{512.0f, 512.0f, 1}, {10.0f, 10.0f, 0}};
    auto r = helper_decode(s, both);
    ASSERT_TRUE(r) << r.error().message;
    // The stand-in keeps cells near either clicked colour: disk and ground together.
    const auto plane = std::span(r->masks).subspan(kMaskPlane, kMaskPlane);
    EXPECT_EQ(std::count_if(plane.begin(), plane.end(), [](float v) { return v > 0; }),
              static_cast<long>(kMaskPlane));
}

TEST(HelperDecode, OutputSetsOfOtherExports)
{
    struct Case {
        std::string variant;
        std::size_t best;
        std::size_t scores;
        bool has_object_score;
    };
    // bare has no scores, so the best index falls back to 0 and the object score is expected to be
    // absent.
    const Case cases[] = {
        {"tie", 2, 3, true},
        {"bare", 0, 0, false},
        {"masks_style", 1, 3, true},
    };
    for (const auto& c : cases) {
        auto s = load_variant(c.variant);
        ASSERT_TRUE(helper_encode(s, selftest_picture()));
        // A marker from an imagined earlier decode. When the decoder gives no object score, a
        // successful decode has to overwrite it with NaN; a 5 left behind would pass for a real
        // score of this picture.
        s.last_object_score = 5.0f;
        auto r = helper_decode(s, std::span(&kCentre, 1));
        ASSERT_TRUE(r) << c.variant << ": " << r.error().message;
        EXPECT_EQ(r->best_index, c.best) << c.variant;
        EXPECT_EQ(r->scores.size(), c.scores) << c.variant;
        EXPECT_EQ(!std::isnan(s.last_object_score), c.has_object_score) << c.variant;
        // The best plane starts at best * 65536, so index 2 reads from value 131072.
        EXPECT_GT(mask_iou_vs_truth(std::span(r->masks).subspan(c.best * kMaskPlane, kMaskPlane)), 0.9);
    }
}

TEST(HelperDecode, FailuresLeaveTheSessionAsItWas)
{
    struct Case {
        std::string variant;
        std::string error;
    };
    // The first two are refused over input names the helper does not know; the others fail on what
    // the decoder gives back.
    const Case cases[] = {
        {"extra_input", "unexpected decoder input orig_im_size"},
        {"wrong_names", "unexpected decoder input image_embeddings.0"},
        {"no_masks", "decoder returned no masks"},
        {"flat_masks", "the decoder's masks have fewer than two dimensions"},
        {"nan_scores", "the decoder gave a mask score that is not a number"},
    };
    for (const auto& c : cases) {
        auto s = load_variant(c.variant);
        ASSERT_TRUE(helper_encode(s, selftest_picture()));
        s.last_object_score = 5.0f;
        auto r = helper_decode(s, std::span(&kCentre, 1));
        ASSERT_FALSE(r) << c.variant;
        EXPECT_EQ(r.error().message, c.error);
        // Unlike a successful decode without an object score, a failed one must leave the marker
        // alone, so the score may be stored only once nothing more can fail.
        EXPECT_EQ(s.last_object_score, 5.0f);
        // The three encoder outputs stay, so a failed decode does not force a new encode.
        EXPECT_EQ(s.image_features.size(), 3u);
    }
}

TEST(HelperDecode, NoPicturePrecedesNoPoints)
{
    auto s = load_variant("good");
    // Both the picture and the points are missing here, and the picture is reported first; once
    // one is encoded, the same call complains of the points.
    EXPECT_EQ(helper_decode(s, {}).error().message, "no image encoded");
    ASSERT_TRUE(helper_encode(s, selftest_picture()));
    EXPECT_EQ(helper_decode(s, {}).error().message, "no points");
}

TEST(HelperSelfTest, ReportOnTheStandInModels)
{
    auto s = load_variant("good");
    const auto line = run_selftest(s).text();
    EXPECT_TRUE(line.starts_with("{\"decode_ms\":")) << line;
    // The timings before this part vary from run to run and are not compared. The overlap is
    // pinned to its first decimal, so 0.93 and 0.99 would both match.
    EXPECT_NE(line.find(",\"iou_scores\":[0.800000011920929,0.949999988079071,0.6000000238418579],"
                        "\"mask_iou_vs_truth\":0.9"),
              std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(",\"ok\":true,\"stage\":\"selftest\"}")) << line;
}

TEST(HelperSelfTest, FailureLineCarriesTheDecodersText)
{
    // The encode succeeds with this model and the decode refuses it, so the line has to carry the
    // decoder's message unchanged and none of the timings already taken.
    auto s = load_variant("extra_input");
    EXPECT_EQ(run_selftest(s).text(),
              R"({"error":"unexpected decoder input orig_im_size","ok":false,"stage":"selftest"})");
}

} // namespace
} // namespace tessaval
