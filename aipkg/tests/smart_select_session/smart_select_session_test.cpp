/*
 * Drives a Smart Select session from helper start to finished mask with no real model: a shell
 * script plays the helper, a temporary folder plays the user's data, and a Recorder keeps what the
 * session reports. The session tests call pump_session in a loop until an expected event shows,
 * then compare events and state. The start tests cover which requests are refused and when a kept
 * helper is reused, and the last two poll a MaskTask. A FakeHelper has to exist before code that
 * launches a helper runs, since the script is found through the environment.
 */
#include "aipkg/package_folder.h"
#include "aipkg/package_settings.h"
#include "aipkg/smart_select_session.h"
#include "fake_helper.h"
#include "package_home.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using namespace aipkg;
using namespace aipkg::testing;
using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// These paths need not exist: the scripts ignore their arguments.
const HelperFolders kFolders{"/opt/runtime", "/opt/model"};

// No lock guards these fields, and the tests read them between pump_session calls, so the
// callbacks have to arrive on the pumping thread.
struct Recorder final : SessionEvents {
    std::vector<std::string> logs, statuses, fatals;
    std::vector<bool> busy;
    int objects = 0, overlays = 0, test_applies = 0;
    void log(const std::string& l) override { logs.push_back(l); }
    void set_busy(bool b) override { busy.push_back(b); }
    void set_status(const std::string& t) override { statuses.push_back(t); }
    void fatal(const std::string& t) override { fatals.push_back(t); }
    void objects_changed() override { ++objects; }
    void overlay_changed() override { ++overlays; }
    void schedule_test_apply() override { ++test_applies; }
};

// Answers "encode" and "decode" (with `decode` as the answer), records the requests.
std::string helper_script(const fs::path& requests, const std::string& decode)
{
    // The ready line goes out first, then one answer per request line. Each request is appended to
    // the file before it is answered, so a test that has seen the answer can already read the
    // request.
    return say(kReadyLine) + "\nwhile IFS= read -r line; do printf '%s\\n' \"$line\" >> '" + requests.string() +
           "'; case \"$line\" in *'\"encode\"'*) " + say(R"({"ok":true,"cmd":"encode","ms":5})") + ";; *'\"decode\"'*) " +
           say(decode) + ";; esac; done";
}

std::string decode_answer()
{
    // One positive logit per mask cell, so the answer has the full size of a mask.
    std::vector<float> logits(kMaskCells, 3.0f);
    return Json{{"ok", true}, {"cmd", "decode"}, {"ms", 7}, {"logits", base64_of(logits)}, {"iou", {0.9}}}.dump();
}

SmartSelectSession starting_session(const fs::path& encoder)
{
    SmartSelectSession s;
    // The worker starts here, before the caller's first pump. Clicks added to the returned session
    // therefore count as made while the helper is still loading.
    s.start_receiver = start_photo_analysis_worker(kFolders, "cpu");
    s.encoder_file = encoder;
    s.width = 400;
    s.height = 200;
    s.device = "cpu";
    write_text(encoder, "rgb");
    return s;
}

// Pumps until `done` or about ten seconds; false when the session ended.
bool pump_until(SmartSelectSession& s, Recorder& events, const SessionHooks& hooks, const std::function<bool()>& done)
{
    // 400 rounds of 25 ms make the ten seconds. `done` is checked before each pump, so a condition
    // that already holds pumps nothing.
    for (int i = 0; i < 400 && !done(); ++i) {
        if (!pump_session(s, events, hooks))
            return false;
        std::this_thread::sleep_for(25ms);
    }
    // Also reached on a timeout, so callers must still check the condition they waited for.
    return true;
}

} // namespace

TEST(SmartSelectSession, StartEncodeAndMaskForClicksMadeMeanwhile)
{
    PackageHome home;
    const fs::path requests = home.root() / "requests.txt";
    FakeHelper helper(helper_script(requests, decode_answer()));
    Recorder events;
    {
        // The inner scope ends the session while `home` still exists, so the file check after it
        // sees the session's own clean-up and not the removal of the whole folder.
        auto s = starting_session(home.root() / "photo.rgb");
        // Clicked before the helper is ready. No further call asks for a mask, so the session
        // itself has to pick this click up once the photo is encoded.
        s.objects[0].clicks.push_back({100, 50, 1});
        ASSERT_TRUE(pump_until(s, events, {}, [&] { return s.objects[0].mask.has_value(); }));
        ASSERT_TRUE(s.objects[0].mask.has_value());
        EXPECT_EQ(s.state, SmartSelectState::Ready);
        EXPECT_EQ(events.logs, (std::vector<std::string>{"[ai] image encoded in 5 ms"}));
        // The device text is the "backend" value of kReadyLine, while the 5 ms and 7 ms in the
        // other messages come from the scripted encode and decode answers.
        EXPECT_EQ(events.statuses.front(), "Analysing the photo on CPU (2 threads)…");
        EXPECT_EQ(events.statuses.back(), "Mask updated in 7 ms. Keep clicking to refine, then Apply.");
        EXPECT_EQ(events.overlays, 1);
        EXPECT_TRUE(events.fatals.empty());
        const std::string sent = aipkg::testing::read_text(requests);
        EXPECT_NE(sent.find(R"({"cmd":"encode","rgb":")" + (home.root() / "photo.rgb").string() + "\"}"),
                  std::string::npos);
        // Each axis is scaled by its own photo size: 100 of 400 and 50 of 200 are both a quarter
        // of the way, so both become 256.0 although the photo is twice as wide as high.
        EXPECT_NE(sent.find(R"({"cmd":"decode","points":[[256.0,256.0,1]]})"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(home.root() / "photo.rgb")); // discarded with the session
}

TEST(SmartSelectSession, TestHookDecodesEveryObjectThenAsksForApply)
{
    PackageHome home;
    FakeHelper helper(helper_script(home.root() / "r.txt", decode_answer()));
    Recorder events;
    auto s = starting_session(home.root() / "photo.rgb");
    s.keep_encoder_file();
    // The bar separates objects: two triples give the two objects checked below, each with its own
    // click.
    const SessionHooks hooks{"10,10,1|20,20,1", true};
    ASSERT_TRUE(pump_until(s, events, hooks, [&] { return events.test_applies > 0; }));
    EXPECT_EQ(events.test_applies, 1);
    ASSERT_EQ(s.objects.size(), 2u);
    EXPECT_EQ(s.selected, 1u);
    EXPECT_TRUE(s.objects[0].mask && s.objects[1].mask);
    EXPECT_EQ(events.objects, 1);
    // One overlay change per stored mask, against a single change of the object list.
    EXPECT_EQ(events.overlays, 2);
}

TEST(SmartSelectSession, FailuresEndOrKeepTheSession)
{
    // An empty `last_status` skips the status and state checks, which is how the cases that end
    // the session are marked.
    struct Case {
        const char* what;
        std::string script;
        std::vector<std::string> fatals;
        std::string last_status;
    };
    const std::string decode_failure = R"({"ok":false,"cmd":"decode","error":"bad points"})";
    // The last three scripts read one line first, so they fail after the session has sent a
    // request and not during start-up. The `sleep 5` keeps a script alive after its answer;
    // without it the exit could be reported instead of the answer's error. An answer with no error
    // text gives "unknown error", one with no "ok" counts as failed, and an exit is fatal even
    // with status 0.
    const std::vector<Case> cases = {
        {"decode fails", helper_script("/dev/null", decode_failure), {}, "Segmentation failed: bad points"},
        {"encode fails", say(kReadyLine) + "\nread -r line\n" + say(R"({"ok":false,"cmd":"encode"})") + "\nsleep 5",
         {"unknown error"}, ""},
        {"answer without ok", say(kReadyLine) + "\nread -r line\n" + say(R"({"cmd":"encode","error":"odd"})") + "\nsleep 5",
         {"odd"}, ""},
        {"helper exits", say(kReadyLine) + "\nread -r line\nexit 0", {"the AI sidecar stopped unexpectedly"}, ""},
    };
    for (const auto& c : cases) {
        PackageHome home;
        FakeHelper helper(c.script);
        Recorder events;
        auto s = starting_session(home.root() / "photo.rgb");
        s.objects[0].clicks.push_back({1, 1, 1});
        // The result is ignored because the fatal cases may end the session. A failed decode
        // raises no fatal, so there the third status message ends the wait.
        pump_until(s, events, {}, [&] { return !events.fatals.empty() || events.statuses.size() >= 3; });
        EXPECT_EQ(events.fatals, c.fatals) << c.what;
        if (!c.last_status.empty()) {
            EXPECT_EQ(events.statuses.back(), c.last_status) << c.what;
            EXPECT_EQ(s.state, SmartSelectState::Ready) << c.what;
        }
    }
}

TEST(SmartSelectSession, StartFailures)
{
    PackageHome home;
    {
        // This script quits before printing a ready line, so the failure has to come through the
        // start receiver. Only one non-empty message is required, not its wording.
        FakeHelper helper("echo 'no model' >&2; exit 2");
        Recorder events;
        auto s = starting_session(home.root() / "photo.rgb");
        pump_until(s, events, {}, [&] { return !events.fatals.empty(); });
        ASSERT_EQ(events.fatals.size(), 1u);
        EXPECT_FALSE(events.fatals[0].empty());
    }
    {
        Recorder events;
        SmartSelectSession s;
        // The sender is moved into a scope of its own and destroyed without sending, as if the
        // worker had vanished. The very first pump must notice the closed channel, so no loop is
        // needed.
        auto channel = tracer::make_channel<HelperStart>();
        s.start_receiver = std::move(channel.receiver);
        { auto gone = std::move(channel.sender); }
        EXPECT_FALSE(pump_session(s, events, {}));
        EXPECT_EQ(events.fatals, (std::vector<std::string>{"start-up failed"}));
    }
}

TEST(SmartSelectSession, QueueingWaitsForReadyAndSkipsDuplicates)
{
    SmartSelectSession s;
    Recorder events;
    s.objects = {SmartSelectObject{{{1, 1, 1}}, {}}};
    // While the photo is being analysed, a queued update may only be noted in `pending`; busy must
    // not be signalled yet.
    s.state = SmartSelectState::Analysing;
    queue_object_mask_update(s, events, 0);
    queue_object_mask_update(s, events, 0);
    // The braces build a vector holding the single index 0, not an empty one: two requests for the
    // same object leave one entry.
    EXPECT_EQ(s.pending, std::vector<std::size_t>{0});
    EXPECT_TRUE(events.busy.empty());
    // A decode answer for an object deleted meanwhile stores nothing and returns to ready.
    s.state = SmartSelectState::Decoding;
    // Only index 0 exists, so 9 stands for an object that is gone. The answer must be dropped
    // without touching object 0 and without ending the session.
    s.decoding = 9;
    EXPECT_TRUE(handle_helper_answer(s, Json::parse(decode_answer()), events, {}));
    EXPECT_EQ(s.state, SmartSelectState::Ready);
    EXPECT_FALSE(s.objects[0].mask.has_value());
}

namespace {

// Writes only the marker files, with empty file lists and none of the packages' content; that is
// enough for a start to count both components as installed.
void install_markers(const PackageHome& home)
{
    for (const std::string& id : {ai_runtime_package().id, find_ai_model("tiny")->id})
        write_text(home.package() / "components" / id / "component.json", install_marker_to_json({id, {}}));
}

// 16 by 8 pixels of four bytes, all 90. Two calls with the same number give separate buffers but
// the same identity, which lets a kept helper's record match a later photo.
Photo test_photo(std::uint64_t number)
{
    return {std::make_shared<const tracer::FreshBytes>(16 * 8 * 4, 90),
            {number, 16, 8}};
}

} // namespace

// The three starts build on each other in one home: nothing installed, then installed but without
// a photo, then complete. `in` is reset after each move so that no input carries over.
TEST(SmartSelectStart, RefusalsAndAFreshStart)
{
    PackageHome home;
    SessionStartInputs in;
    in.photo = test_photo(1);
    in.encoder_file = home.root() / "photo.rgb";
    auto r = start_smart_select_session(std::move(in));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().status, "Smart Select: it is not installed.");
    EXPECT_TRUE(r.error().not_installed);

    install_markers(home);
    ASSERT_TRUE(save_ai_package_settings({"tiny", "cpu", {}}));
    in = {};
    in.encoder_file = home.root() / "photo.rgb";
    // This record holds no helper; its model id is only a tag to show that a refusal hands the
    // same record back to the caller.
    in.kept = PreloadedHelper{};
    in.kept->model_id = "kept";
    r = start_smart_select_session(std::move(in));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().status, ""); // no photo: nothing shown
    ASSERT_TRUE(r.error().kept.has_value()); // and the kept helper stays kept
    EXPECT_EQ(r.error().kept->model_id, "kept");

    FakeHelper helper(say(kReadyLine) + "\nsleep 5");
    const std::vector<SmartSelectObject> applied = {SmartSelectObject{{{1, 1, 1}}, {}}, SmartSelectObject{}};
    in = {};
    in.photo = test_photo(1);
    in.encoder_file = home.root() / "photo.rgb";
    // Passed as a plain pointer, so `applied` has to stay alive during the call. The session takes
    // over both objects and selects the last, index 1.
    in.applied_objects = &applied;
    r = start_smart_select_session(std::move(in));
    ASSERT_TRUE(r.has_value()) << r.error().status;
    EXPECT_EQ(r->session.state, SmartSelectState::Starting);
    EXPECT_TRUE(r->session.start_receiver.has_value());
    EXPECT_EQ(r->status, "Loading Smart Select on the processor…");
    EXPECT_EQ(r->log, (std::vector<std::string>{"[ai] start " + find_ai_model("tiny")->id + " on cpu"}));
    EXPECT_EQ(r->session.objects.size(), 2u);
    EXPECT_EQ(r->session.selected, 1u);
    // 3,145,728 is 1024 × 1024 × 3, while the 16 by 8 photo has only 128 pixels, so the file holds
    // an enlarged copy and not the photo's own pixels.
    EXPECT_EQ(fs::file_size(home.root() / "photo.rgb"), 3'145'728u);
}

TEST(SmartSelectStart, KeptHelperIsReusedOnlyForTheSameModelAndDevice)
{
    PackageHome home;
    install_markers(home);
    ASSERT_TRUE(save_ai_package_settings({"tiny", "cpu", {}}));
    FakeHelper helper(say(kReadyLine) + "\nsleep 5");
    auto kept_helper = run_helper_session(kFolders, "cpu", 300s);
    ASSERT_TRUE(kept_helper.has_value());

    PreloadedHelper record;
    // Same number as the photo passed below, so the kept helper counts as having analysed it and
    // the session starts in Ready without a new encode.
    record.analysed = test_photo(4).identity;
    record.helper = std::move(*kept_helper);
    record.device = "cpu";
    record.model_id = find_ai_model("tiny")->id;

    SessionStartInputs in;
    in.photo = test_photo(4);
    in.encoder_file = home.root() / "photo.rgb";
    in.kept = std::move(record);
    auto r = start_smart_select_session(std::move(in));
    ASSERT_TRUE(r.has_value()) << r.error().status;
    EXPECT_EQ(r->session.state, SmartSelectState::Ready);
    EXPECT_TRUE(r->feed_encode_answer);
    EXPECT_TRUE(r->session.helper.has_value());
    EXPECT_EQ(r->log.front(), "[ai] using the preloaded model (photo already analysed)");

    // A record of another device is dropped and the helper started afresh.
    PreloadedHelper other;
    // Takes the running helper back out of the first result. Model and photo still fit, but the
    // settings say "cpu", so the device alone must rule the record out.
    other.helper = std::move(r->session.helper);
    other.device = "dml:0";
    other.model_id = find_ai_model("tiny")->id;
    in = {};
    in.photo = test_photo(4);
    in.encoder_file = home.root() / "photo.rgb";
    in.kept = std::move(other);
    r = start_smart_select_session(std::move(in));
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->session.helper.has_value());
    EXPECT_TRUE(r->session.start_receiver.has_value());
    EXPECT_EQ(r->log.size(), 1u);
}

namespace {

// The task's outcome, polled for about four seconds; nothing if none came.
std::optional<std::expected<AppliedSubject, std::string>> outcome_of(MaskTask& task)
{
    // Two layers: an empty optional means no outcome came in time, while an `expected` holding an
    // error means the task ended and reported a failure.
    std::optional<std::expected<AppliedSubject, std::string>> result;
    for (int i = 0; i < 400 && !result; ++i) {
        result = task.poll();
        std::this_thread::sleep_for(10ms);
    }
    return result;
}

} // namespace

TEST(SmartSelectApplyTask, ResultArrivesOverItsChannel)
{
    auto photo = std::make_shared<const tracer::RgbaRaster>(
        tracer::RgbaRaster{64, 64, tracer::FreshBytes(64 * 64 * 4, 255)});
    // Negative everywhere except a solid block of 128 by 128 cells, from 64 to 191 on both axes,
    // so the cut has an outline to find.
    LowResMask mask(kMaskCells, -1.0f);
    for (std::uint32_t y = 64; y < 192; ++y)
        for (std::uint32_t x = 64; x < 192; ++x)
            mask[y * kMaskSide + x] = 1.0f;
    auto task = MaskTask::start({SmartSelectObject{{{32, 32, 1}}, mask}}, photo, 0.05, 1.0, 0);
    const auto result = outcome_of(task);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value()) << result->error();
    EXPECT_EQ((*result)->objects.size(), 1u);
    EXPECT_FALSE((*result)->cut.outers.empty());
}

TEST(SmartSelectApplyTask, AFailureInsideTheBuildEndsTheTaskNotTheProgram)
{
    // A photo that claims a size nothing can hold: building its mask throws.
    auto photo = std::make_shared<const tracer::RgbaRaster>(tracer::RgbaRaster{4'000'000'000u, 4'000'000'000u, {}});
    LowResMask mask(kMaskCells, 1.0f);
    auto task = MaskTask::start({SmartSelectObject{{{32, 32, 1}}, mask}}, photo, 0.05, 1.0, 0);
    const auto result = outcome_of(task);
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    // The caller gets this fixed text, not the exception's own message. An exception leaving a
    // thread's function would call std::terminate and end the whole test program.
    EXPECT_EQ(result->error(), "mask processing stopped");
}
