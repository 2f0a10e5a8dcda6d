// The client against the real tessaval-ai on the helper's stand-in models: a photo
// and clicks go in, the object's mask and its cut shape come out; a helper killed
// mid-request is reported and a fresh one serves the next request.
#include "aipkg/client.h"
#include "aipkg/mask.h"
#include "aipkg/self_test.h"
#include "test_support.h"
#include "tracer/maskcut.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>

using namespace aipkg;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The photo is wider than it is high, so mixing up the axes moves the result. The disk covers x
// from 350 to 650 and y from 110 to 410, well inside the edges.
constexpr std::uint32_t kWidth = 800, kHeight = 600;
constexpr double kCx = 500, kCy = 260, kRadius = 150;

bool in_disk(double x, double y)
{
    return (x - kCx) * (x - kCx) + (y - kCy) * (y - kCy) < kRadius * kRadius;
}

// A grey photo with a red disk; the far corner is fully transparent.
std::vector<std::uint8_t> photo()
{
    std::vector<std::uint8_t> rgba(std::size_t(kWidth) * kHeight * 4);
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            std::uint8_t* p = &rgba[(std::size_t(y) * kWidth + x) * 4];
            // Sampling at the pixel's centre keeps the drawn disk symmetric; the overlap count
            // further down must use the same half-pixel offset to compare like with like.
            const bool disk = in_disk(x + 0.5, y + 0.5);
            p[0] = disk ? 180 : 230;
            p[1] = disk ? 40 : 230;
            p[2] = disk ? 40 : 230;
            // The transparent corner starts at x 701 and y 501, clear of the disk, so it cannot
            // change the expected outline.
            p[3] = x > 700 && y > 500 ? 0 : 255;
        }
    return rgba;
}

// Prepares what each test needs to start a helper: its executable through the environment, its
// folders, and the photo already converted to encoder input on disk.
class HelperEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("TESSAVAL_AI_SIDECAR", TESSAVAL_EXE, 1);
        folders_ = {tessaval::testing::ort_dir(), tessaval::testing::model_dir("good")};
        const auto rgb = prepare_encoder_image(photo(), kWidth, kHeight);
        rgb_path_ = scratch_.path() / "tessaval-sam-test.rgb";
        std::ofstream(rgb_path_, std::ios::binary).write(reinterpret_cast<const char*>(rgb.data()),
                                                         std::streamsize(rgb.size()));
    }

    // The request carries the path and not the pixels, so the file in the scratch folder has to
    // exist until the helper has answered.
    Json encode_request() const { return Json{{"cmd", "encode"}, {"rgb", rgb_path_.string()}}; }

    // A click at photo pixel (x, y), in the 1024 x 1024 frame of the encoded square.
    static Json decode_request(double x, double y)
    {
        // Each axis is scaled by itself because the photo is stretched to a square: the click at
        // (500, 260) becomes (640, 443.7). The coordinates are doubles, so the division does not
        // truncate.
        const double fx = x * kEncoderSide / kWidth, fy = y * kEncoderSide / kHeight;
        return Json{{"cmd", "decode"}, {"points", Json::array({Json::array({fx, fy, 1})})}};
    }

    tessaval::testing::ScratchDir scratch_;
    HelperFolders folders_;
    fs::path rgb_path_;
};

} // namespace

TEST_F(HelperEndToEnd, ClickGivesTheObjectMask)
{
    HelperClient client(folders_, "cpu", 300s, 120s);
    // Both requests go out before the first wait. Answers are then collected in the order of
    // sending, each paired with its own request.
    ASSERT_TRUE(client.send(encode_request()));
    ASSERT_TRUE(client.send(decode_request(kCx, kCy)));
    EXPECT_EQ(client.session()->device, "cpu");
    EXPECT_FALSE(client.session()->backend.empty());

    const auto encoded = client.wait();
    ASSERT_TRUE(encoded) << encoded.error().message;
    EXPECT_EQ(encoded->request["cmd"], "encode");
    EXPECT_EQ(encoded->answer["ok"], true) << encoded->answer.dump();
    EXPECT_EQ(encoded->answer["cmd"], "encode");

    const auto decoded = client.wait();
    ASSERT_TRUE(decoded) << decoded.error().message;
    const Json& answer = decoded->answer;
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["cmd"], "decode");

    const auto logits = decode_logits(answer["logits"].get<std::string>());
    const auto scores = answer["iou"].get<std::vector<float>>();
    // The logits of all candidate masks lie one after another, kMaskCells for each score.
    ASSERT_EQ(logits.size(), scores.size() * kMaskCells);
    // There is no earlier mask on the first click, hence the null pointer. The client's pick must
    // agree with the "best" the helper reports.
    const MaskChoice choice = select_best_mask(logits, kMaskSide, scores, nullptr);
    EXPECT_EQ(choice.index, answer["best"].get<std::size_t>());

    // Stretching the square mask to 800 x 600 undoes the scaling of the click, so mask and disk
    // can be compared pixel by pixel.
    auto mask = upscale_mask(choice.mask, kMaskSide, kWidth, kHeight);
    fill_small_holes(mask, kWidth, kHeight, 1000);
    // Overlap is the shared area divided by the combined area, so both missing and surplus pixels
    // lower it. A centred disk of radius 143 would score about 0.91 and pass; radius 142 gives
    // about 0.896 and fails.
    std::uint64_t both = 0, either = 0;
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            const bool a = mask[std::size_t(y) * kWidth + x] == 255;
            const bool b = in_disk(x + 0.5, y + 0.5);
            both += a && b;
            either += a || b;
        }
    EXPECT_GT(double(both) / double(either), 0.9);

    // The mask's cut shape: one ring around the disk, in photo pixels.
    const tracer::CutOutline cut = tracer::mask_to_cut_shape(kWidth, kHeight, mask, 2.0, 0.0005);
    ASSERT_EQ(cut.outers.size(), 1u);
    EXPECT_TRUE(cut.holes.empty());
    // The limits start inside out, so the first point sets all four.
    double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
    const auto extend = [&](const tracer::Point& p) {
        left = std::min(left, p.x), right = std::max(right, p.x);
        top = std::min(top, p.y), bottom = std::max(bottom, p.y);
    };
    extend(cut.outers[0].start);
    // Corners and points along each curve, so a bulging curve counts in full.
    tracer::Point from = cut.outers[0].start;
    for (const auto& segment : cut.outers[0].segments) {
        if (segment.is_cubic()) {
            const auto& c = segment.as_cubic();
            for (int k = 1; k < 16; ++k) {
                // Evaluates the cubic Bézier curve at fifteen inner points; its two ends are added
                // separately. At k = 8 the four points weigh 1/8, 3/8, 3/8 and 1/8.
                const double t = k / 16.0, u = 1.0 - t;
                extend({u * u * u * from.x + 3 * u * u * t * c.control1.x + 3 * u * t * t * c.control2.x + t * t * t * c.end.x,
                        u * u * u * from.y + 3 * u * u * t * c.control1.y + 3 * u * t * t * c.control2.y + t * t * t * c.end.y});
            }
        }
        extend(segment.end());
        // Each segment stores its end but not its start, so the start is carried over, after the
        // curve has been sampled.
        from = segment.end();
    }
    const double tolerance = 8.0; // a low-resolution cell is about 3 photo pixels
    EXPECT_NEAR(left, kCx - kRadius, tolerance);
    EXPECT_NEAR(right, kCx + kRadius, tolerance);
    EXPECT_NEAR(top, kCy - kRadius, tolerance);
    EXPECT_NEAR(bottom, kCy + kRadius, tolerance);

    // A second click keeps the object: the previous mask steers the choice.
    ASSERT_TRUE(client.send(decode_request(kCx + 60, kCy)));
    const auto again = client.wait();
    ASSERT_TRUE(again) << again.error().message;
    const auto next = select_best_mask(decode_logits(again->answer["logits"].get<std::string>()), kMaskSide,
                                       again->answer["iou"].get<std::vector<float>>(), &choice.mask);
    EXPECT_EQ(next.mask.size(), kMaskCells);
}

TEST_F(HelperEndToEnd, KilledMidRequestIsReportedNotWaitedOn)
{
    HelperClient client(folders_, "cpu", 300s, 120s);
    ASSERT_TRUE(client.send(encode_request()));
    ASSERT_TRUE(client.send(decode_request(kCx, kCy)));
    ::kill(client.session()->process.pid(), SIGKILL);
    // The clock starts after the kill. The limit of 20 seconds below is far under the client's 300
    // and 120 seconds, so passing means the exit was noticed rather than a timeout awaited.
    const auto start = std::chrono::steady_clock::now();
    auto answer = client.wait();
    // The encode may have been answered before the kill landed; the decode cannot
    // be taken for it.
    if (answer && answer->request["cmd"] == "encode")
        answer = client.wait();
    ASSERT_FALSE(answer);
    // A search with rfind from position 0 that returns 0 is a prefix test; whatever detail follows
    // is left open.
    EXPECT_EQ(answer.error().message.rfind("the AI sidecar stopped unexpectedly", 0), 0u) << answer.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_FALSE(client.running());

    // The next request starts a fresh helper, which needs the photo again.
    ASSERT_TRUE(client.send(encode_request()));
    ASSERT_TRUE(client.send(decode_request(kCx, kCy)));
    const auto encoded = client.wait();
    ASSERT_TRUE(encoded) << encoded.error().message;
    const auto decoded = client.wait();
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->answer["ok"], true);
}

TEST_F(HelperEndToEnd, SelfTestPassesAndBrokenModelsAreExplained)
{
    const SelfTest passed = run_helper_self_test(folders_, "tiny", "cpu", 300s);
    EXPECT_TRUE(passed.ok) << passed.detail;
    EXPECT_EQ(passed.detail.rfind("mask agreement ", 0), 0u) << passed.detail;
    EXPECT_FALSE(passed.backend.empty());

    // The runtime folder stays the working one, so the failure can only come from the model
    // folder.
    const HelperFolders broken{folders_.runtime, tessaval::testing::model_dir("no_decoder")};
    const SelfTest failed = run_helper_self_test(broken, "tiny", "cpu", 300s);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.detail.rfind("the model files are damaged; open Settings and choose Reinstall / repair (", 0),
              0u)
        << failed.detail;

    // The same damage is reported in two ways: the self-test returns a record with the text in its
    // detail, while opening a session returns an error.
    const auto session = run_helper_session(broken, "cpu", 300s);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message.rfind("the model files are damaged; open Settings and choose Reinstall / repair (", 0),
              0u)
        << session.error().message;
}
