#include "model_sessions.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessaval {
namespace {

using testing::load_variant;
using testing::model_dir;
using testing::shared_runtime;

// One thread is pinned so that the label is the same on any machine; tests change the other fields
// afterwards.
HelperOptions options_for(const std::string& variant)
{
    HelperOptions o;
    o.runtime_dir = testing::ort_dir();
    o.model_dir = model_dir(variant);
    o.threads = 1;
    return o;
}

TEST(HelperSessions, OpensBothModelsAndListsTheirPorts)
{
    // The two folders are left out because load_variant fills them in. It keeps a thread count
    // that is already set, hence 3 in the label and not its fallback of 1.
    auto s = load_variant("good", [] {
        HelperOptions o;
        o.threads = 3;
        return o;
    }());
    EXPECT_EQ(s.backend_label, "CPU (3 threads)");
    EXPECT_TRUE(s.image_features.empty());
    // NaN is unequal even to itself, so an equality check could not show that no score has been
    // stored yet.
    EXPECT_TRUE(std::isnan(s.last_object_score));
    EXPECT_EQ(describe_io(s.encoder.inputs),
              std::vector<std::string>{"pixel_values tensor(float)[batch_size,3,1024,1024]"});
    EXPECT_EQ(describe_io(s.encoder.outputs),
              (std::vector<std::string>{"image_embeddings.0 tensor(float)[batch_size,32,256,256]",
                                        "image_embeddings.1 tensor(float)[batch_size,64,128,128]",
                                        "image_embeddings.2 tensor(float)[batch_size,256,64,64]"}));
    EXPECT_EQ(describe_io(s.decoder.inputs)[1],
              "input_labels tensor(int64)[batch_size,point_batch_size,num_points]");
    EXPECT_EQ(describe_io(s.decoder.outputs),
              (std::vector<std::string>{"iou_scores tensor(float)[1,1,3]",
                                        "pred_masks tensor(float)[1,1,3,256,256]",
                                        "object_score_logits tensor(float)[1,1,1]"}));
}

TEST(HelperSessions, DefaultThreadCountIsCappedAtSixteen)
{
    const unsigned n = default_thread_count();
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, 16u);
    auto o = options_for("good");
    // Clearing the count set by options_for brings the default into play: with n = 8 the label
    // must read "CPU (8 threads)".
    o.threads.reset();
    auto chosen = choose_execution_provider(shared_runtime(), o.model_dir / kEncoderFile, o);
    ASSERT_TRUE(chosen) << chosen.error().message;
    EXPECT_EQ(chosen->label, "CPU (" + std::to_string(n) + " threads)");
}

TEST(HelperSessions, EveryNamedOptimisationLevelAndSessionSwitch)
{
    for (const char* level : {"disable", "basic", "extended", "layout", "all"}) {
        auto o = options_for("good");
        o.opt_level = level;
        o.arena = false;
        o.shrink = false;
        o.config = {{"session.intra_op.allow_spinning", "0"}};
        auto s = load_model_sessions(shared_runtime(), o);
        // The streamed text is evaluated when the check fails and not otherwise, so error() is not
        // called on a successful result.
        EXPECT_TRUE(s) << level << ": " << s.error().message;
    }
}

TEST(HelperSessions, FailuresGiveTheirTexts)
{
    struct Case {
        std::string variant;
        std::string device;
        std::optional<std::string> opt;
        std::string error; // exact, or a prefix when it ends with "*"
    };
    const std::string no_decoder =
        "File at `" + (model_dir("no_decoder") / kDecoderFile).string() + "` does not exist";
    // "dml:2147483648" is one past the largest signed 32-bit value and fails as an index, while
    // "-1" and "+0" parse as numbers and fail later, at the provider. "dml:0" with level "fast"
    // reports the level, so the level is checked before the provider is tried.
    const std::vector<Case> cases{
        {"good", "cpu", "fast", "unknown optimisation level fast"},
        {"good", "dml:", {}, "bad adapter index"},
        {"good", "dml:x", {}, "bad adapter index"},
        {"good", "dml:+", {}, "bad adapter index"},
        {"good", "dml: 1", {}, "bad adapter index"},
        {"good", "dml:1x", {}, "bad adapter index"},
        {"good", "dml:2147483648", {}, "bad adapter index"},
        {"good", "dml:-1", {}, "Specified provider is not supported."},
        {"good", "dml:+0", {}, "Specified provider is not supported."},
        {"good", "dml:0", "fast", "unknown optimisation level fast"},
        {"no_decoder", "cpu", {}, no_decoder},
        {"no_external_data", "cpu", {}, "*"},
    };
    for (const auto& c : cases) {
        auto o = options_for(c.variant);
        o.device = c.device;
        o.opt_level = c.opt;
        auto s = load_model_sessions(shared_runtime(), o);
        ASSERT_FALSE(s) << c.variant << " " << c.device;
        // A lone "*" asks that the message mention the encoder's data file, as the rest of that
        // text is not pinned. Other texts are compared whole.
        if (c.error == "*")
            EXPECT_NE(s.error().message.find("vision_encoder.onnx_data"), std::string::npos) << s.error().message;
        else
            EXPECT_EQ(s.error().message, c.error) << c.device;
    }
}

TEST(HelperSessions, OtherDeviceTextsRunOnTheProcessor)
{
    // The "dml:" prefix is matched by case, so "DML:0" falls through to the processor just as an
    // unknown or empty name does.
    for (const char* device : {"cpu", "DML:0", "gpu", ""}) {
        auto o = options_for("good");
        o.device = device;
        auto s = load_model_sessions(shared_runtime(), o);
        ASSERT_TRUE(s) << device;
        EXPECT_EQ(s->backend_label, "CPU (1 threads)");
    }
}

} // namespace
} // namespace tessaval
