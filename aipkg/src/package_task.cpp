/*
 * Runs the install-and-check job on a detached thread and lets its owner follow it by polling. The
 * worker writes progress into a mutex-guarded status object that both sides share, and sends one
 * final result through a channel. The cancel flag is shared in the same way and is read by the
 * install steps. The job installs, verifies the model files, self-tests each device and then saves
 * the settings, and a failed install, verification or save ends it early.
 */
#include "aipkg/package_task.h"
#include "tracer/task_thread.h"
#include "aipkg/device_choice.h"
#include "aipkg/package_folder.h"
#include "aipkg/package_settings.h"

#include <array>
#include <system_error>
#include <thread>

namespace aipkg {

void AiPackageStatus::set(float progress, std::string text)
{
    std::lock_guard lock(mutex_);
    progress_ = progress;
    text_ = std::move(text);
}

std::pair<float, std::string> AiPackageStatus::copy() const
{
    std::lock_guard lock(mutex_);
    return {progress_, text_};
}

std::string install_progress_text(const InstallProgress& p)
{
    static constexpr std::array<const char*, 4> verbs = {"Downloading", "Verifying", "Extracting", "Finishing"};
    // The stage value indexes the array directly, so the enumerators must run from 0 to 3 in the
    // order of these four words.
    return std::string(verbs[static_cast<std::size_t>(p.stage)]) + " Smart Select — " + size_text(p.done) + " of " +
           size_text(p.total);
}

float install_progress_fraction(const InstallProgress& p)
{
    // A total of 0 is divided as 1, so 0 of 0 gives 0.0 instead of NaN; 50 of 200 gives 0.25.
    return static_cast<float>(static_cast<double>(p.done) / static_cast<double>(p.total == 0 ? 1 : p.total));
}

AiPackageTaskResult ai_package_task(const AiPackageTaskInputs& in)
{
    auto& status = *in.status;
    const InstallSink sink = [&](const InstallProgress& p) {
        status.set(install_progress_fraction(p), install_progress_text(p));
    };
    // A check-only run skips both installs but still verifies, tests and saves.
    if (!in.check_only) {
        if (!load_install_marker(in.runtime).installed())
            if (auto r = install_ai_package(component_ref(in.runtime), sink, *in.cancel); !r)
                return {false, r.error()};
        if (auto r = install_ai_package(component_ref(in.model), sink, *in.cancel); !r)
            return {false, r.error()};
    }
    status.set(1.0f, "Checking Smart Select's files…");
    if (auto r = verify_component_files(component_ref(in.model)); !r)
        return {false, r.error() + " — use Reinstall / repair"};

    std::vector<SelfTest> tests = load_ai_package_settings().tests;
    std::vector<std::string> devices;
    if (in.gpu_device)
        devices.push_back(*in.gpu_device);
    // The processor is tested last and even when the graphics device failed. A failed self-test
    // goes into the summary and the saved list; it does not make the task fail.
    devices.emplace_back("cpu");
    std::string summary;
    for (const auto& device : devices) {
        status.set(1.0f, std::string("Testing Smart Select on ") +
                             (device == "cpu" ? "the processor" : "the graphics card") + "…");
        const SelfTest result = in.self_test ? in.self_test(in.model, device, std::chrono::seconds(300))
                                             : run_helper_self_test(in.model, device, std::chrono::seconds(300));
        summary += (summary.empty() ? "" : "; ") + device + ": " + (result.ok ? "ok" : "failed") + " " + result.detail;
        remove_self_tests(tests, result.model, result.device);
        tests.push_back(result);
    }
    // The self-tests take minutes; re-read the settings so that a device choice
    // saved from the page meanwhile is kept, and change only the model and tests.
    PkgSettings settings = load_ai_package_settings();
    settings.model = in.model.key;
    settings.tests = std::move(tests);
    if (auto r = save_ai_package_settings(settings); !r)
        return {false, r.error()};
    return {true, summary};
}

AiPackageTaskOutcome describe_ai_package_result(const AiPackageTaskResult& result)
{
    // The pause message depends on the error text being exactly "cancelled"; a changed wording
    // would be shown as an ordinary failure.
    if (!result.ok)
        return {false, "[ai] install: " + result.text,
                result.text == "cancelled" ? "Download paused — Install resumes it." : "Smart Select: " + result.text};
    return {true, "[ai] package ready; self-test " + result.text, "Smart Select is ready."};
}

AiPackageTask::AiPackageTask(std::shared_ptr<AiPackageStatus> status, std::shared_ptr<std::atomic<bool>> cancel,
                             tracer::Receiver<AiPackageTaskResult> results)
    : status_(std::move(status)), cancel_(std::move(cancel)), results_(std::move(results))
{
}

std::optional<AiPackageTask> AiPackageTask::start(AiPackageTaskInputs inputs)
{
    auto channel = tracer::make_channel<AiPackageTaskResult>();
    // The task takes its copies of the shared pointers here, before the inputs are moved into the
    // thread.
    AiPackageTask task(inputs.status, inputs.cancel, std::move(channel.receiver));
    try {
        tracer::spawn_detached([in = std::move(inputs), tx = std::move(channel.sender)]() mutable {
            tx.send(ai_package_task(in));
        });
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    return task;
}

// Does not wait for the worker. A channel that closed without a value means the worker ended
// without sending, which becomes a failed result. Stop polling at the first result, since a later
// call finds the channel drained.
AiPackageTask::Tick AiPackageTask::poll()
{
    Tick tick;
    std::tie(tick.progress, tick.text) = status_->copy();
    auto received = results_.try_recv();
    if (received.has_value())
        tick.result = std::move(*received.value);
    else if (received.closed())
        tick.result = AiPackageTaskResult{false, "the installer stopped"};
    return tick;
}

} // namespace aipkg
