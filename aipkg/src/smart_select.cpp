/*
 * Keeps a segmentation helper process loaded ahead of need and passes it between the background
 * keeper and an interactive session. A worker thread starts the helper and delivers it through a
 * channel; the photo then goes to it as a file of raw pixels plus a JSON request naming that file.
 * A PreloadedHelper record carries either the pending start or the running helper, together with
 * the identity of the photo that is being analysed or has been analysed. KeepReady advances this
 * record a step per tick, reuse_preloaded_helper turns it into a session, and keep_session_helper
 * turns a session back into a record.
 */
#include "aipkg/smart_select.h"
#include "tracer/task_thread.h"
#include "aipkg/device_choice.h"
#include "aipkg/mask.h"
#include "aipkg/package_folder.h"
#include "aipkg/package_settings.h"

#include "platform/environment.h"
#include "platform/folders.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace aipkg {

namespace fs = std::filesystem;

namespace {

// Must stay word for word the same as the text that describe_helper_error puts in front of a load
// error, because smart_select_stopped_text searches for it.
constexpr std::string_view kDamagedModelText = "the model files are damaged; open Settings and choose Reinstall / repair";

std::string errno_text(int err) { return std::generic_category().message(err); }

} // namespace

// An empty result means everything is installed; otherwise the text gives the reason. Damage is
// reported ahead of absence: with the runtime missing and the model damaged, the user reads about
// the damage, since repair is then the right step.
std::optional<std::string> check_smart_select_install(const AiModelEntry& model, bool helper_found)
{
    if (!helper_found)
        return "one of its files is missing; reinstall Kestraline";
    const auto runtime = load_install_marker(ai_runtime_package());
    if (runtime.damaged())
        return "it is damaged (" + runtime.message + "); use Reinstall / repair in Settings";
    const auto m = load_install_marker(model);
    if (runtime.installed() && m.installed())
        return std::nullopt;
    if (m.damaged())
        return "it is damaged (" + m.message + "); use Reinstall / repair in Settings";
    return "it is not installed";
}

std::expected<fs::path, std::string> encoder_file_path()
{
    const fs::path dir =
        platform::app_data_root(platform::process_environment(), "LOCALAPPDATA") / "Tessaval" / "Smart Select";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return std::unexpected(dir.string() + ": " + ec.message());
    // lstat looks at the entry itself, so a symbolic link in place of the folder fails the
    // directory test below instead of being followed.
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0)
        return std::unexpected(dir.string() + ": " + errno_text(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return std::unexpected(dir.string() + " is not a folder of this user");
    // 077 selects the group and other bits. A folder with mode 0755 leaves 055 and is narrowed to
    // 0700; one already at 0700 is left untouched.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return std::unexpected(dir.string() + ": " + errno_text(errno));
    // The process id keeps two running instances from overwriting each other's photo.
    return dir / ("tessaval-sam-" + std::to_string(::getpid()) + ".rgb");
}

// Returns the error text, or nothing on success. The buffer is taken by value so that it can be
// moved in and freed here, as the pixels are not needed once they are on disk.
std::optional<std::string> write_encoder_file(const fs::path& path, std::vector<std::uint8_t> bytes)
{
    // O_NOFOLLOW makes the open fail if the file name is a symbolic link, and O_CLOEXEC keeps the
    // descriptor out of programs started later.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return path.string() + ": " + errno_text(errno);
    std::size_t done = 0;
    std::optional<std::string> failure;
    // An older file keeps its mode through O_TRUNC; the photo is this user's alone.
    if (::fchmod(fd, 0600) != 0)
        failure = path.string() + ": " + errno_text(errno);
    while (!failure && done < bytes.size()) {
        // write may accept fewer bytes than asked, so the loop goes on from the new offset; a call
        // interrupted by a signal is repeated.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failure = path.string() + ": " + errno_text(errno);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a write error only at close. An earlier failure keeps its own text,
    // and the descriptor is closed either way.
    if (::close(fd) != 0 && !failure)
        failure = path.string() + ": " + errno_text(errno);
    bytes.clear();
    bytes.shrink_to_fit();
    return failure;
}

// Blocks until the helper has loaded or failed, for which it allows 300 seconds, so it belongs on
// a worker thread. Both outcomes are sent as a HelperStart.
void photo_analysis_task(const HelperFolders& folders, const std::string& device, tracer::Sender<HelperStart> sender)
{
    auto started = run_helper_session(folders, device, std::chrono::seconds(300));
    if (started)
        sender.send(HelperStart(std::move(*started))); // dropped with the value when nobody listens
    else
        sender.send(HelperStart(std::unexpected(started.error().message)));
}

tracer::Receiver<HelperStart> start_photo_analysis_worker(const HelperFolders& folders, std::string device)
{
    auto channel = tracer::make_channel<HelperStart>();
    // The lambda holds its own copies of the folders and device, because the detached thread can
    // outlive the caller's arguments.
    tracer::spawn_detached([folders, device = std::move(device), tx = std::move(channel.sender)]() mutable {
        photo_analysis_task(folders, device, std::move(tx));
    });
    return std::move(channel.receiver);
}

// The file must be complete before the request is written, since the helper is told to read it by
// path. An empty result means that the request was sent; the analysis answer arrives later on the
// helper's message channel.
std::optional<std::string> send_encode_request(HelperSession& helper, const Photo& photo, const fs::path& encoder_file)
{
    if (!photo.rgba)
        return std::string("there is no photo");
    auto prepared = prepare_encoder_image(*photo.rgba, photo.identity.width, photo.identity.height);
    if (auto failure = write_encoder_file(encoder_file, std::move(prepared)))
        return failure;
    Json request = Json::object();
    request["cmd"] = "encode";
    request["rgb"] = encoder_file.string();
    if (auto sent = write_helper_request(helper, request); !sent)
        return sent.error().message;
    return std::nullopt;
}

std::string smart_select_stopped_text(const std::string& text, const std::string& device)
{
    // The processor hint appears only for a device whose name starts with "dml", and not for
    // damaged model files, which would fail on any device.
    const bool hint = device.starts_with("dml") && text.find(kDamagedModelText) == std::string::npos;
    return "Smart Select stopped: " + text + "." + (hint ? " Try setting it to run on the processor in Settings." : "");
}

// Gives nothing when the chosen model or the runtime is not fully installed, which makes the
// keeper stop trying.
std::optional<PreloadPlan> plan_preload(const SystemSurvey& survey)
{
    const PkgSettings settings = load_ai_package_settings();
    const AiModelEntry& model = choose_smart_select_model(settings, survey);
    if (check_smart_select_install(model))
        return std::nullopt;
    const auto adapter = preferred_adapter(survey.adapters);
    const std::optional<std::string> gpu = adapter ? std::optional(graphics_device_text(*adapter)) : std::nullopt;
    const bool strong = adapter && adapter_qualifies(*adapter);
    return PreloadPlan{helper_folders(model), choose_backend(settings, model.key, gpu, strong), model.id};
}

// Does one step of the preload without waiting and returns the log lines it produced. The record
// passes from waiting for a start, to a loaded helper, to a helper with a photo. After a failure
// or a missing plan blocked_ is set, and nothing in this function clears it, so a broken helper is
// not restarted on each tick.
std::vector<std::string> KeepReady::tick(const KeepReadyConditions& now)
{
    std::vector<std::string> log;
    if (!now.setting_on) {
        if (record_) {
            record_.reset();
            log.emplace_back("[ai] background model released");
        }
        return log;
    }
    // Whole seconds: 2.9 seconds after start-up is still too early.
    const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.since_start);
    if (!now.session_exists && !record_ && !blocked_ && !now.task_running && whole_seconds > std::chrono::seconds(2)) {
        const auto plan = planner_();
        if (!plan) {
            blocked_ = true;
            return log;
        }
        PreloadedHelper record;
        // The start runs on its own thread; following ticks look for its result through the
        // receiver.
        record.start_receiver = start_photo_analysis_worker(plan->folders, plan->device);
        record.device = plan->device;
        record.model_id = plan->model_id;
        log.push_back("[ai] preloading " + plan->model_id + " on " + plan->device);
        record_ = std::move(record);
        return log;
    }
    if (!record_)
        return log;

    std::optional<std::string> failure;
    auto& rec = *record_;
    if (rec.start_receiver) {
        auto got = rec.start_receiver->try_recv();
        if (got.has_value()) {
            rec.start_receiver.reset();
            if (*got.value)
                rec.helper = std::move(**got.value);
            else
                failure = got.value->error();
        } else if (got.closed()) {
            rec.start_receiver.reset();
            failure = "start-up failed";
        }
    }
    if (!failure && rec.helper) {
        // Takes all waiting answers at once. One without ok equal to true is a failure, and an
        // "encode" answer moves the photo's identity from encoding to analysed.
        for (;;) {
            auto message = rec.helper->messages.try_recv();
            if (!message.has_value())
                break;
            const Json& answer = *message.value;
            const bool ok = answer.is_object() && answer.value("ok", Json()) == Json(true);
            if (!ok) {
                const Json error = answer.is_object() ? answer.value("error", Json()) : Json();
                failure = error.is_string() ? error.get<std::string>() : "unknown error";
                break;
            }
            if (answer.value("cmd", Json()) == Json("encode")) {
                rec.analysed = rec.encoding;
                rec.encoding.reset();
            }
        }
        // Checked after the queue is drained, so an error the helper sent before exiting is
        // reported in place of this general text.
        if (!failure && rec.helper->process.try_wait())
            failure = "the AI sidecar stopped";
    }
    if (failure) {
        record_.reset();
        blocked_ = true;
        log.push_back("[ai] background preload stopped: " + *failure);
        return log;
    }
    // A new photo waits while another is being encoded. If photo B is opened during the encoding
    // of A, the answer for A is taken first and B is sent afterwards.
    if (!now.window_busy && now.photo && now.photo->rgba && !now.session_exists && rec.helper && !rec.encoding &&
        rec.analysed != now.photo->identity) {
        if (auto error = send_encode_request(*rec.helper, *now.photo, encoder_file_)) {
            record_.reset();
            blocked_ = true;
            log.push_back("[ai] background analysis failed: " + *error);
        } else {
            rec.encoding = now.photo->identity;
            // The old photo's result no longer counts once a new encode is under way; otherwise a
            // session for the old photo would be told it is ready.
            rec.analysed.reset();
            log.emplace_back("[ai] analysing the photo in the background");
        }
    }
    return log;
}

// Has three outcomes: nothing if the record holds neither a helper nor a pending start, an error
// text if the image could not be handed over, or the start of a session. The record is taken by
// value, so the caller gives it up in each case.
std::optional<std::expected<ReusedStart, std::string>> reuse_preloaded_helper(PreloadedHelper record, const Photo& photo,
                                                                           const fs::path& encoder_file)
{
    if (record.helper) {
        ReusedStart start;
        std::string suffix;
        if (record.analysed == photo.identity) {
            start.state = SmartSelectState::Ready;
            start.photo_already_analysed = true;
            suffix = " (photo already analysed)";
        } else if (record.encoding == photo.identity) {
            start.state = SmartSelectState::Analysing;
        } else {
            // The helper holds a different photo or none, so this one is sent now. On failure the
            // helper is stopped here, because no session will take it over.
            if (auto error = send_encode_request(*record.helper, photo, encoder_file)) {
                stop_helper(*record.helper);
                return std::unexpected("Could not prepare the image: " + *error);
            }
            start.state = SmartSelectState::Analysing;
        }
        start.log_line = "[ai] using the preloaded model" + suffix;
        start.helper = std::move(record.helper);
        return start;
    }
    if (record.start_receiver) {
        if (!photo.rgba)
            return std::unexpected(std::string("Could not prepare the image: there is no photo"));
        // A helper that is still loading has no session to write to, so just the image file is
        // prepared; the encode request is not sent here.
        if (auto error = write_encoder_file(
                encoder_file, prepare_encoder_image(*photo.rgba, photo.identity.width, photo.identity.height)))
            return std::unexpected("Could not prepare the image: " + *error);
        ReusedStart start;
        start.start_receiver = std::move(record.start_receiver);
        start.state = SmartSelectState::Starting;
        return start;
    }
    return std::nullopt;
}

// The reverse of reuse_preloaded_helper: packs what a closing session leaves so that it can be
// used again. Nothing is kept when the process has already exited or when there is neither a
// helper nor a pending start.
std::optional<PreloadedHelper> keep_session_helper(std::optional<HelperSession> helper,
                                                   std::optional<tracer::Receiver<HelperStart>> start_receiver,
                                                   SmartSelectState state, const ImageIdentity& image,
                                                   std::string device, std::string model_id)
{
    PreloadedHelper record;
    record.device = std::move(device);
    record.model_id = std::move(model_id);
    if (helper) {
        if (helper->process.try_wait()) {
            stop_helper(*helper);
            return std::nullopt;
        }
        // Clicks are decoded against an analysed photo, so Decoding counts as analysed just as
        // Ready does. In a state other than these and Analysing, no identity is recorded and the
        // photo will be sent again.
        if (state == SmartSelectState::Ready || state == SmartSelectState::Decoding)
            record.analysed = image;
        if (state == SmartSelectState::Analysing)
            record.encoding = image;
        record.helper = std::move(helper);
        return record;
    }
    if (start_receiver) {
        record.start_receiver = std::move(start_receiver);
        return record;
    }
    return std::nullopt;
}

} // namespace aipkg
