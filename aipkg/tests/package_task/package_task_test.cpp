/*
 * Runs the install, check and self-test task against a loopback server that serves a few short
 * byte strings instead of real model files. The fixture derives each file's digest, size and URL
 * from the bytes it will serve, and replaces the self-test with a function that records the
 * devices it is given. Some tests call ai_package_task directly; others start it as an
 * AiPackageTask and poll until a result arrives or a bounded wait ends. Results then pass through
 * describe_ai_package_result, which turns them into a log line and a status message.
 */
#include "aipkg/package_folder.h"
#include "aipkg/package_settings.h"
#include "aipkg/package_task.h"
#include "digests.h"
#include "loopback_server.h"
#include "package_home.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <zip.h>

#include <array>
#include <stdexcept>
#include <thread>

using namespace aipkg;
using namespace aipkg::testing;
namespace fs = std::filesystem;

namespace {

// Member order matters here: the server's reply handler reads content and stall, so both are
// declared before server. They therefore exist before it is built and outlive it when the fixture
// is destroyed.
struct TaskFixture : ::testing::Test {
    void SetUp() override
    {
        // sodium_init returns 1 when the library is already initialised, which happens from the
        // second test in the same process on, so anything not negative is accepted.
        ASSERT_GE(sodium_init(), 0);
        inputs.model.id = "task-model";
        inputs.model.key = "tiny";
        inputs.runtime.id = "task-runtime";
        inputs.runtime.packages = {plain("/rt/lib.so", "runtime library")};
        inputs.model.files = {plain("/m/enc.onnx", "encoder"), plain("/m/dec.onnx", "decoder")};
        // Stands in for the real helper run. The processor passes in every case, while other
        // devices follow gpu_passes, so a test can fail the GPU alone. Tests may change gpu_passes
        // after SetUp because it is read at call time.
        inputs.self_test = [this](const AiModelEntry& m, std::string_view device, std::chrono::nanoseconds) {
            tested.emplace_back(device);
            const bool ok = device == "cpu" || gpu_passes;
            return SelfTest{m.key, std::string(device), "x", ok, 10, 2, ok ? "" : "no device"};
        };
    }

    // Registers the bytes under the path and describes them in one step, so digest and size match
    // what the server sends. A path that was not registered here makes content.at throw in the
    // reply handler.
    AiPackageFile plain(const std::string& path, const std::string& bytes)
    {
        content[path] = bytes;
        AiPackageFile f;
        f.digest = sha256_hex(bytes);
        f.url = server.url(path);
        f.file_name = fs::path(path).filename().string();
        f.size = bytes.size();
        return f;
    }

    // Keeps the order in which the server recorded the requests, so tests can check the download
    // order as well as the set of files.
    std::vector<std::string> paths_requested() const
    {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            out.push_back(r.path);
        return out;
    }

    PackageHome home;
    std::map<std::string, std::string> content;
    // Read for each request, so it has to be set before the task starts to hold back the first
    // reply.
    bool stall = false;
    LoopbackServer server{[this](const SeenRequest& r) {
        Reply reply;
        reply.body = content.at(r.path);
        reply.stall = stall;
        return reply;
    }};
    AiPackageTaskInputs inputs;
    std::vector<std::string> tested;
    bool gpu_passes = true;
};

using PackageTask = TaskFixture;

} // namespace

TEST_F(PackageTask, InstallThenCheckAndTestOnBothDevices)
{
    inputs.gpu_device = "dml:0";
    // Stores a chosen backend and a failed processor result for the same model, so the run has
    // something to keep and something to replace.
    ASSERT_TRUE(save_ai_package_settings({std::nullopt, "gpu", {SelfTest{"tiny", "cpu", "", false, 1, 1, "old"}}}));
    const auto result = ai_package_task(inputs);
    ASSERT_TRUE(result.ok) << result.text;
    // Each device gives its name, the verdict and the detail, joined by "; ". A passing test has
    // an empty detail, which leaves the space after "ok".
    EXPECT_EQ(result.text, "dml:0: ok ; cpu: ok ");
    EXPECT_EQ(paths_requested(), (std::vector<std::string>{"/rt/lib.so", "/m/enc.onnx", "/m/dec.onnx"}));
    EXPECT_EQ(tested, (std::vector<std::string>{"dml:0", "cpu"}));
    const auto settings = load_ai_package_settings();
    EXPECT_EQ(settings.model, "tiny");
    EXPECT_EQ(settings.backend, "gpu"); // the device choice is kept
    ASSERT_EQ(settings.tests.size(), 2u); // the old cpu entry was replaced
    EXPECT_EQ(settings.tests[1].detail, "");
    // The processor is tested last, so its text is the one that stays in the shared status, with
    // the fraction at 1.
    EXPECT_EQ(inputs.status->copy(), (std::pair<float, std::string>{1.0f, "Testing Smart Select on the processor…"}));
}

TEST_F(PackageTask, InstalledRuntimeIsNotFetchedButTheModelIsFetchedAgain)
{
    ASSERT_TRUE(ai_package_task(inputs).ok);
    // The server's request list keeps growing across runs, so the second run is judged by the
    // entries after this count, which is 3 after the first install.
    const std::size_t before = server.requests().size();
    const auto again = ai_package_task(inputs);
    ASSERT_TRUE(again.ok) << again.text;
    const auto paths = paths_requested();
    EXPECT_EQ(std::vector<std::string>(paths.begin() + static_cast<std::ptrdiff_t>(before), paths.end()),
              (std::vector<std::string>{"/m/enc.onnx", "/m/dec.onnx"}));
    EXPECT_EQ(again.text, "cpu: ok "); // no preferred adapter: the processor only
}

TEST_F(PackageTask, CheckModeUsesNoNetworkAndReportsAlteredFiles)
{
    ASSERT_TRUE(ai_package_task(inputs).ok);
    const std::size_t before = server.requests().size();
    inputs.check_only = true;
    inputs.gpu_device = "dml:1";
    gpu_passes = false;
    auto result = ai_package_task(inputs);
    EXPECT_TRUE(result.ok); // a failed self-test is not a task failure
    EXPECT_EQ(result.text, "dml:1: failed no device; cpu: ok ");
    EXPECT_EQ(server.requests().size(), before);

    // The altered text has the same seven bytes in length as "decoder", so a size comparison
    // cannot notice it and the digest has to.
    write_text(home.package() / "components" / "task-model" / "dec.onnx", "decodeR");
    result = ai_package_task(inputs);
    ASSERT_FALSE(result.ok);
    EXPECT_EQ(result.text, "dec.onnx does not match its published hash — use Reinstall / repair");
    EXPECT_EQ(describe_ai_package_result(result).status_message,
              "Smart Select: dec.onnx does not match its published hash — use Reinstall / repair");
}

TEST_F(PackageTask, RunningTaskCanBeCancelledAndPolled)
{
    // With replies held back the download cannot complete, so the task can end only through the
    // cancel flag.
    stall = true;
    auto task = AiPackageTask::start(inputs);
    ASSERT_TRUE(task.has_value());
    std::optional<AiPackageTaskResult> result;
    task->cancel();
    // Waits at most 200 × 25 ms, about 5 seconds, so a cancel that has no effect fails the test
    // instead of hanging it.
    for (int i = 0; i < 200 && !result; ++i) {
        result = task->poll().result;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // Released before the assertion, because a failed ASSERT returns from the test at once and
    // would skip this call.
    server.release();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text, "cancelled");
    const auto outcome = describe_ai_package_result(*result);
    // The text "cancelled" is a case of its own: the status speaks of a paused download instead of
    // repeating the text after "Smart Select:".
    EXPECT_EQ(outcome.log_line, "[ai] install: cancelled");
    EXPECT_EQ(outcome.status_message, "Download paused — Install resumes it.");
}

TEST_F(PackageTask, AFailureThatEscapesTheWorkerIsReportedAndTheProgramGoesOn)
{
    // The install itself succeeds, and the exception is thrown on the worker during the self-test.
    // It has to reach the caller as a result, since an exception leaving a thread function would
    // end the process.
    inputs.self_test = [](const AiModelEntry&, std::string_view, std::chrono::nanoseconds) -> SelfTest {
        throw std::runtime_error("helper vanished");
    };
    auto task = AiPackageTask::start(inputs);
    ASSERT_TRUE(task.has_value());
    std::optional<AiPackageTaskResult> result;
    for (int i = 0; i < 400 && !result; ++i) {
        result = task->poll().result;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(describe_ai_package_result(*result).status_message, "Smart Select: the installer stopped");
}

TEST(PackageTaskPoll, WorkerThatEndsWithoutAResult)
{
    // The task is built by hand around a bare channel, so the test decides when the sending side
    // disappears and no worker is involved.
    auto channel = tracer::make_channel<AiPackageTaskResult>();
    AiPackageTask task(std::make_shared<AiPackageStatus>(), std::make_shared<std::atomic<bool>>(false),
                       std::move(channel.receiver));
    auto tick = task.poll();
    EXPECT_FALSE(tick.result.has_value());
    EXPECT_EQ(tick.text, "Starting…");
    { auto gone = std::move(channel.sender); }
    // The sender has just been destroyed without sending. From here on poll must report an ending,
    // or a caller would go on polling for ever.
    tick = task.poll();
    ASSERT_TRUE(tick.result.has_value());
    EXPECT_EQ(describe_ai_package_result(*tick.result).status_message, "Smart Select: the installer stopped");
}

TEST(PackageTaskProgress, TextAndFraction)
{
    // Units are decimal and megabytes are rounded to whole numbers: 12,458,649 bytes gives 12 MB
    // and 214,751,266 gives 215 MB. From a gigabyte upwards, as in the next case, two decimals are
    // shown.
    InstallProgress p{"rt", "a.nupkg", 12'458'649, 214'751'266, InstallStage::Downloading};
    EXPECT_EQ(install_progress_text(p), "Downloading Smart Select — 12 MB of 215 MB");
    p = {"m", "", 1'129'593'260, 1'129'593'260, InstallStage::Finishing};
    EXPECT_EQ(install_progress_text(p), "Finishing Smart Select — 1.13 GB of 1.13 GB");
    EXPECT_FLOAT_EQ(install_progress_fraction(p), 1.0f);
    // A total of zero yields the fraction 0 instead of a division by zero.
    p = {"m", "", 0, 0, InstallStage::Verifying};
    EXPECT_FLOAT_EQ(install_progress_fraction(p), 0.0f);
    const auto ok = describe_ai_package_result({true, "cpu: ok "});
    EXPECT_EQ(ok.log_line, "[ai] package ready; self-test cpu: ok ");
    EXPECT_EQ(ok.status_message, "Smart Select is ready.");
}
