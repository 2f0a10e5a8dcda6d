/*
 * Follows a preloaded helper from the installation check to its reuse in a session. KeepReady is
 * driven by repeated tick calls, which return log lines: it asks a callback for a plan, starts the
 * helper, and has the current photo analysed when the window is idle. Its state is one
 * PreloadedHelper record, which take hands over; reuse_preloaded_helper turns that into a session
 * start, and keep_session_helper makes a record again when the session ends. Pixels reach the
 * helper through a private file whose path is sent in the request. Shell scripts play the helper.
 */
#include "aipkg/package_folder.h"
#include "aipkg/smart_select.h"
#include "fake_helper.h"
#include "package_home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace aipkg;
using namespace aipkg::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Answers every "encode" request, and records each request line.
std::string encoding_helper(const fs::path& requests)
{
    // The loop ends when the helper's input is closed. Lines are written unchanged because read -r
    // and printf '%s' leave backslashes alone. The file path sits inside single quotes in the
    // script, so it must not contain one itself.
    return say(kReadyLine) + "\nwhile IFS= read -r line; do printf '%s\\n' \"$line\" >> '" + requests.string() +
           "'; case \"$line\" in *'\"encode\"'*) " + say(R"({"ok":true,"cmd":"encode","ms":5})") +
           ";; esac; done";
}

// An 8 × 4 picture with four bytes per pixel. All photos made here have the same size and pixels,
// so the number alone tells their identities apart.
Photo photo(std::uint64_t number)
{
    return {std::make_shared<const tracer::FreshBytes>(8 * 4 * 4, 200),
            {number, 8, 4}};
}

// The record lists no files, so there is nothing whose presence could be checked and the component
// counts as installed.
void mark_installed(const PackageHome& home, std::string_view id)
{
    write_text(home.package() / "components" / std::string(id) / "component.json",
               install_marker_to_json({std::string(id), {}}));
}

const HelperFolders kFolders{"/opt/runtime", "/opt/model"};

// Ticks until `done` holds or about ten seconds pass; the log lines of all ticks.
std::vector<std::string> tick_until(KeepReady& keep, const KeepReadyConditions& now, const std::function<bool()>& done)
{
    std::vector<std::string> log;
    // The condition is tested before each tick, so no tick runs once it holds. After 400 rounds of
    // 25 ms the loop gives up, and callers must assert the condition themselves.
    for (int i = 0; i < 400 && !done(); ++i) {
        for (auto& line : keep.tick(now))
            log.push_back(std::move(line));
        std::this_thread::sleep_for(25ms);
    }
    return log;
}

} // namespace

TEST(SmartSelectInstall, ReasonsInOrder)
{
    PackageHome home;
    const auto& model = *find_ai_model("small");
    const auto runtime_dir = home.package() / "components" / ai_runtime_package().id;
    // The first reason found is returned, so each step below removes one obstacle to reveal the
    // next. The flag is checked before the disk, then the runtime, then the model.
    EXPECT_EQ(check_smart_select_install(model, false), "one of its files is missing; reinstall Kestraline");
    EXPECT_EQ(check_smart_select_install(model, true), "it is not installed");
    // The folder now exists without its component.json, which counts as damage, whereas a missing
    // folder means not installed.
    fs::create_directories(runtime_dir);
    EXPECT_EQ(check_smart_select_install(model, true),
              "it is damaged (installation record missing); use Reinstall / repair in Settings");
    mark_installed(home, ai_runtime_package().id);
    // The same words as before, but now about the model: the runtime has just passed.
    EXPECT_EQ(check_smart_select_install(model, true), "it is not installed");
    // The record promises a file that was never written, so the check has to compare the record
    // with the folder and not merely find the record.
    write_text(home.package() / "components" / model.id / "component.json",
               install_marker_to_json({model.id, {{"vision_encoder.onnx", 5}}}));
    EXPECT_EQ(check_smart_select_install(model, true),
              "it is damaged (vision_encoder.onnx is missing); use Reinstall / repair in Settings");
    mark_installed(home, model.id);
    EXPECT_EQ(check_smart_select_install(model, true), std::nullopt);
}

TEST(SmartSelectEncoderFile, PrivateFolderAndWholeFile)
{
    PackageHome home;
    const auto path = encoder_file_path();
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(path->parent_path(), home.root() / "local" / "Tessaval" / "Smart Select");
    // The process id in the name keeps two running programs from writing to the same file.
    EXPECT_EQ(path->filename(), "tessaval-sam-" + std::to_string(::getpid()) + ".rgb");
    struct stat st{};
    ASSERT_EQ(::stat(path->parent_path().c_str(), &st), 0);
    // Access for the owner only, as the file in this folder holds the user's picture.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    write_text(*path, std::string(5'000'000, 'o')); // an older, longer file is replaced
    // 3,145,728 is 1024 × 1024 × 3. The old file is longer, so without truncation or replacement
    // its tail would remain and the size below would be 5,000,000.
    ASSERT_EQ(write_encoder_file(*path, std::vector<std::uint8_t>(3'145'728, 7)), std::nullopt);
    EXPECT_EQ(fs::file_size(*path), 3'145'728u);
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link planted at the file's place is not written through.
    const fs::path target = home.root() / "elsewhere";
    write_text(target, "keep");
    // create_symlink fails when something already exists at the path, so the earlier file has to
    // go first.
    fs::remove(*path);
    fs::create_symlink(target, *path);
    // The write must report an error, not just leave the target alone, so that the caller does not
    // send the helper a file without the new pixels.
    EXPECT_NE(write_encoder_file(*path, {1, 2, 3}), std::nullopt);
    EXPECT_EQ(read_text(target), "keep");
}

TEST(SmartSelectErrors, StoppedTextAndProcessorHint)
{
    const std::string damaged = "the model files are damaged; open Settings and choose Reinstall / repair";
    // The hint to use the processor appears only when it could help: not if the processor is
    // already in use, and not if the text reports damaged model files, which another device would
    // not repair.
    EXPECT_EQ(smart_select_stopped_text("the AI sidecar stopped unexpectedly", "dml:0"),
              "Smart Select stopped: the AI sidecar stopped unexpectedly. Try setting it to run on the processor in "
              "Settings.");
    EXPECT_EQ(smart_select_stopped_text("the AI sidecar stopped unexpectedly", "cpu"),
              "Smart Select stopped: the AI sidecar stopped unexpectedly.");
    EXPECT_EQ(smart_select_stopped_text("load: " + damaged, "dml:1"), "Smart Select stopped: load: " + damaged + ".");
}

TEST(KeepReady, PreloadAnalyseReuse)
{
    PackageHome home;
    const fs::path requests = home.root() / "requests.txt";
    FakeHelper helper(encoding_helper(requests));
    const fs::path encoder = home.root() / "photo.rgb";
    int planned = 0;
    // Counts its calls, so the test can tell that the two early ticks did not even ask for a plan.
    KeepReady keep([&]() -> std::optional<PreloadPlan> { ++planned; return PreloadPlan{kFolders, "dml:0", "m1"}; },
                   encoder);
    const Photo p = photo(1);
    KeepReadyConditions now;
    // The conditions hold a plain pointer, so the photo has to outlive every tick that uses them.
    now.photo = &p;

    now.since_start = 2s; // not more than 2 whole seconds
    EXPECT_TRUE(keep.tick(now).empty());
    // Elapsed time is cut to whole seconds: 2999 ms still counts as 2, and only 3 s exceeds the
    // limit.
    now.since_start = 2999ms;
    EXPECT_TRUE(keep.tick(now).empty());
    now.since_start = 3s;
    EXPECT_EQ(keep.tick(now), (std::vector<std::string>{"[ai] preloading m1 on dml:0"}));
    EXPECT_EQ(planned, 1);

    now.window_busy = true; // no background encode while the window is busy
    // A busy window holds back the analysis but not the start: the helper is still received during
    // these ticks.
    tick_until(keep, now, [&] { return keep.record()->helper.has_value(); });
    ASSERT_TRUE(keep.record()->helper.has_value());
    // The script creates this file on its first request line, so its absence proves that nothing
    // was sent.
    EXPECT_FALSE(fs::exists(requests));

    now.window_busy = false;
    const auto log = tick_until(keep, now, [&] { return keep.record()->analysed.has_value(); });
    EXPECT_EQ(log, (std::vector<std::string>{"[ai] analysing the photo in the background"}));
    EXPECT_EQ(keep.record()->analysed, p.identity);
    // The file has the encoder's fixed size of 1024 × 1024 × 3 bytes, although the photo is only 8
    // × 4.
    EXPECT_EQ(fs::file_size(encoder), 3'145'728u);
    EXPECT_NE(read_text(requests).find(encoder.string()), std::string::npos);

    // take moves the record out, so from here the session owns the helper and KeepReady no longer
    // does.
    auto reused = reuse_preloaded_helper(*keep.take(), p, encoder);
    ASSERT_TRUE(reused.has_value() && reused->has_value());
    // The photo's identity equals the analysed one, so no new request is needed and the session
    // can accept clicks at once.
    EXPECT_EQ((*reused)->state, SmartSelectState::Ready);
    EXPECT_TRUE((*reused)->photo_already_analysed);
    EXPECT_EQ((*reused)->log_line, "[ai] using the preloaded model (photo already analysed)");

    // The session ends normally while a new photo is being analysed: kept as encoding.
    auto kept = keep_session_helper(std::move((*reused)->helper), std::nullopt, SmartSelectState::Analysing,
                                    photo(2).identity, "dml:0", "m1");
    ASSERT_TRUE(kept.has_value());
    // The answer to the running encode request is still to come, so the photo is noted as being
    // encoded and must not yet count as analysed.
    EXPECT_EQ(kept->encoding, photo(2).identity);
    EXPECT_FALSE(kept->analysed.has_value());

    // Another photo: the kept helper is sent an encode request for it.
    const Photo q = photo(3);
    auto again = reuse_preloaded_helper(std::move(*kept), q, encoder);
    ASSERT_TRUE(again.has_value() && again->has_value());
    // The identity matches neither a finished nor a running analysis, so the session has to wait
    // for a fresh one.
    EXPECT_EQ((*again)->state, SmartSelectState::Analysing);
    EXPECT_EQ((*again)->log_line, "[ai] using the preloaded model");
}

TEST(KeepReady, FailuresBlockFurtherPreloads)
{
    PackageHome home;
    KeepReadyConditions now;
    now.since_start = 10s;
    {
        // A callback without a plan blocks further preloads silently: no log line and no record.
        KeepReady keep([] { return std::optional<PreloadPlan>(); }, home.root() / "p.rgb");
        EXPECT_TRUE(keep.tick(now).empty());
        EXPECT_TRUE(keep.blocked());
        EXPECT_FALSE(keep.record().has_value());
    }
    struct Case {
        const char* what;
        std::string script;
        std::string log;
    };
    // The second script sleeps after its answer so that the error text is what gets reported, not
    // the exit. For the failed start only the beginning of the message is fixed, hence the
    // starts_with below.
    const std::vector<Case> cases = {
        {"helper exits", say(kReadyLine) + "\nexit 0", "[ai] background preload stopped: the AI sidecar stopped"},
        {"error answer", say(kReadyLine) + "\n" + say(R"({"ok":false,"error":"out of memory"})") + "\nsleep 5",
         "[ai] background preload stopped: out of memory"},
        {"start fails", "exit 3", "[ai] background preload stopped: "},
    };
    for (const auto& c : cases) {
        FakeHelper helper(c.script);
        KeepReady keep([] { return std::optional(PreloadPlan{kFolders, "cpu", "m"}); }, home.root() / "p.rgb");
        // The first tick logs the preloading line and creates the record. Without a record the
        // wait below would end immediately and prove nothing.
        ASSERT_EQ(keep.tick(now).size(), 1u) << c.what;
        const auto log = tick_until(keep, now, [&] { return !keep.record().has_value(); });
        ASSERT_EQ(log.size(), 1u) << c.what;
        EXPECT_TRUE(log[0].starts_with(c.log)) << c.what << ": " << log[0];
        EXPECT_TRUE(keep.blocked()) << c.what;
        EXPECT_TRUE(keep.tick(now).empty()) << c.what; // blocked: no new preload
    }
}

TEST(KeepReady, TurningTheSettingOffReleasesTheHelper)
{
    PackageHome home;
    FakeHelper helper(say(kReadyLine) + "\nsleep 30");
    KeepReady keep([] { return std::optional(PreloadPlan{kFolders, "cpu", "m"}); }, home.root() / "p.rgb");
    KeepReadyConditions now;
    // No photo is set, which shows that preloading does not depend on one; only the analysis does.
    now.since_start = 3s;
    keep.tick(now);
    now.setting_on = false;
    EXPECT_EQ(keep.tick(now), (std::vector<std::string>{"[ai] background model released"}));
    EXPECT_FALSE(keep.record().has_value());
    // The release is logged once, and with the setting off the next tick starts nothing new.
    EXPECT_TRUE(keep.tick(now).empty());
}

TEST(KeepReady, StartingHelperIsHandedToTheSession)
{
    PackageHome home;
    // The sending end stays alive in this scope and never sends, so the start remains pending for
    // the whole test.
    auto channel = tracer::make_channel<HelperStart>();
    PreloadedHelper record;
    record.start_receiver = std::move(channel.receiver);
    const fs::path encoder = home.root() / "p.rgb";
    auto reused = reuse_preloaded_helper(std::move(record), photo(1), encoder);
    ASSERT_TRUE(reused.has_value() && reused->has_value());
    EXPECT_EQ((*reused)->state, SmartSelectState::Starting);
    EXPECT_TRUE((*reused)->start_receiver.has_value());
    // The pixels are written while the helper is still starting, so the file is ready when the
    // helper can take a request.
    EXPECT_EQ(fs::file_size(encoder), 3'145'728u);

    // A record with neither a helper nor a pending start offers nothing to reuse, so the caller
    // gets no value and must start a helper itself.
    EXPECT_FALSE(reuse_preloaded_helper(PreloadedHelper{}, photo(1), encoder).has_value());
    auto kept = keep_session_helper(std::nullopt, std::move((*reused)->start_receiver), SmartSelectState::Starting,
                                    photo(1).identity, "cpu", "m");
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->start_receiver.has_value());
    // The reverse direction follows the same rule: a session that holds neither leaves nothing to
    // keep.
    EXPECT_FALSE(keep_session_helper(std::nullopt, std::nullopt, SmartSelectState::Ready, {}, "cpu", "m"));
}
