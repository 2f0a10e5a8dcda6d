// The AI package task: on a worker thread it installs the runtime (when needed)
// and the chosen model, checks the model's files against their digests, tests
// the helper on the graphics card and on the processor, records the results in
// the package settings and sends one result. The UI thread polls it on every
// pump tick: a shared status (progress and a line of text) and the result.
#pragma once

#include "aipkg/catalogue.h"
#include "aipkg/install.h"
#include "aipkg/self_test.h"
#include "tracer/channel.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace aipkg {

class AiPackageStatus {
public:
    void set(float progress, std::string text);
    std::pair<float, std::string> copy() const;

private:
    mutable std::mutex mutex_;
    float progress_ = 0.0f;
    std::string text_ = "Starting…";
};

struct AiPackageTaskResult {
    bool ok = false;
    std::string text; // the summary, or the failure's message
};

using SelfTestRunner =
    std::function<SelfTest(const AiModelEntry& model, std::string_view device, std::chrono::nanoseconds limit)>;

struct AiPackageTaskInputs {
    std::optional<std::string> gpu_device; // "dml:N" of the preferred adapter
    std::shared_ptr<AiPackageStatus> status = std::make_shared<AiPackageStatus>();
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    AiModelEntry model;
    bool check_only = false;
    AiRuntimePackage runtime = ai_runtime_package();
    SelfTestRunner self_test; // the real helper's self-test when empty
};

// "Downloading Smart Select — 12 MB of 215 MB" and done / total.
std::string install_progress_text(const InstallProgress& progress);
float install_progress_fraction(const InstallProgress& progress);

// The worker's body; runs on the calling thread.
AiPackageTaskResult ai_package_task(const AiPackageTaskInputs& inputs);

// What the window shows and logs for a finished task.
struct AiPackageTaskOutcome {
    bool ok = false;
    std::string log_line;
    std::string status_message;
};
AiPackageTaskOutcome describe_ai_package_result(const AiPackageTaskResult& result);

// One running task: the worker is detached and reports over a channel.
class AiPackageTask {
public:
    // Starts the worker; none when the thread cannot be created.
    static std::optional<AiPackageTask> start(AiPackageTaskInputs inputs);
    // For a worker started elsewhere (and for tests).
    AiPackageTask(std::shared_ptr<AiPackageStatus> status, std::shared_ptr<std::atomic<bool>> cancel,
                  tracer::Receiver<AiPackageTaskResult> results);

    void cancel() const { cancel_->store(true); }

    struct Tick {
        float progress = 0.0f;
        std::string text;
        std::optional<AiPackageTaskResult> result; // the channel closing empty is "the installer stopped"
    };
    // Never waits.
    Tick poll();

private:
    std::shared_ptr<AiPackageStatus> status_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    tracer::Receiver<AiPackageTaskResult> results_;
};

} // namespace aipkg
