// The parts of a Smart Select session that need no window: whether Smart Select
// can run, the photo handed to the helper (the encoder file), the worker that
// starts a helper, the user text of a fatal error, and the helper kept loaded
// between sessions with its background preload and photo analysis.
#pragma once

#include "aipkg/catalogue.h"
#include "aipkg/client.h"
#include "tracer/fresh_pages.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace aipkg {

// Two identities denote the same photo when all three fields are equal.
struct ImageIdentity {
    std::uint64_t number = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const ImageIdentity&, const ImageIdentity&) = default;
};

struct Photo {
    std::shared_ptr<const tracer::FreshBytes> rgba;
    ImageIdentity identity;
};

enum class SmartSelectState : std::uint8_t { Starting = 0, Analysing = 1, Ready = 2, Decoding = 3 };

// None when Smart Select can run with `model`, else the reason.
std::optional<std::string> check_smart_select_install(const AiModelEntry& model, bool helper_found);
inline std::optional<std::string> check_smart_select_install(const AiModelEntry& model)
{
    return check_smart_select_install(model, helper_program_path().has_value());
}

// "tessaval-sam-{pid}.rgb" in a folder only this user can read, created when
// missing: the photo must not sit in the shared temporary folder.
std::expected<std::filesystem::path, std::string> encoder_file_path();
// Writes the whole file, readable by this user only; the error's text on failure.
std::optional<std::string> write_encoder_file(const std::filesystem::path& path, std::vector<std::uint8_t> bytes);

using HelperStart = std::expected<HelperSession, std::string>;

// The worker that starts a helper: its started session or error text goes on
// the channel; when nobody receives any more, a started helper is stopped.
void photo_analysis_task(const HelperFolders& folders, const std::string& device, tracer::Sender<HelperStart> sender);
// Starts that worker on a detached thread; the receiving end.
tracer::Receiver<HelperStart> start_photo_analysis_worker(const HelperFolders& folders, std::string device);

// Prepares the photo, writes the encoder file and sends the "encode" request.
std::optional<std::string> send_encode_request(HelperSession& helper, const Photo& photo,
                                               const std::filesystem::path& encoder_file);

// "Smart Select stopped: {}.{}" with the processor hint for a graphics device.
std::string smart_select_stopped_text(const std::string& text, const std::string& device);

// The helper kept loaded between sessions.
struct PreloadedHelper {
    std::optional<ImageIdentity> analysed; // the photo whose encoding the helper holds
    std::optional<ImageIdentity> encoding; // the photo whose encode request is under way
    std::optional<HelperSession> helper;
    std::optional<tracer::Receiver<HelperStart>> start_receiver;
    std::string device;
    std::string model_id;
};

// What a tick of the keep-ready stage sees of the rest of the program.
struct KeepReadyConditions {
    bool setting_on = true;
    bool session_exists = false;
    bool task_running = false;
    bool window_busy = false;
    std::chrono::steady_clock::duration since_start{};
    const Photo* photo = nullptr;
};

// What to preload: none when Smart Select is not installed.
struct PreloadPlan {
    HelperFolders folders;
    std::string device;
    std::string model_id;
};
using PreloadPlanner = std::function<std::optional<PreloadPlan>()>;
// The model of the settings and the device of the survey and the tests.
std::optional<PreloadPlan> plan_preload(const SystemSurvey& survey);

class KeepReady {
public:
    explicit KeepReady(PreloadPlanner planner, std::filesystem::path encoder_file)
        : planner_(std::move(planner)), encoder_file_(std::move(encoder_file))
    {
    }

    // One pump tick; returns the log lines it produced.
    std::vector<std::string> tick(const KeepReadyConditions& now);

    bool blocked() const { return blocked_; }
    void clear_block() { blocked_ = false; }
    void block() { blocked_ = true; }
    // Stops and drops the kept helper, if any.
    void release() { record_.reset(); }
    const std::optional<PreloadedHelper>& record() const { return record_; }
    std::optional<PreloadedHelper> take() { return std::exchange(record_, std::nullopt); }
    void keep(PreloadedHelper record) { record_ = std::move(record); }

private:
    PreloadPlanner planner_;
    std::filesystem::path encoder_file_;
    std::optional<PreloadedHelper> record_;
    bool blocked_ = false;
};

// How a session starts from a kept helper of the same model and device.
struct ReusedStart {
    std::optional<HelperSession> helper;
    std::optional<tracer::Receiver<HelperStart>> start_receiver;
    SmartSelectState state = SmartSelectState::Starting;
    std::string log_line;           // empty when the record only handed over its starting helper
    bool photo_already_analysed = false; // feed a synthetic encode answer once stored
};
// None when the record holds neither a helper nor a starting one (a fresh start
// follows); the error is the status text to show, no session is made.
std::optional<std::expected<ReusedStart, std::string>> reuse_preloaded_helper(PreloadedHelper record, const Photo& photo,
                                                                           const std::filesystem::path& encoder_file);

// The record a normally ended session leaves behind; none for an exited helper.
std::optional<PreloadedHelper> keep_session_helper(std::optional<HelperSession> helper,
                                                   std::optional<tracer::Receiver<HelperStart>> start_receiver,
                                                   SmartSelectState state, const ImageIdentity& image,
                                                   std::string device, std::string model_id);

} // namespace aipkg
