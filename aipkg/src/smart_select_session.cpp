/*
 * Runs one interactive selection, from loading a helper process to building the final masks.
 * start_smart_select_session either takes over a preloaded helper or starts a worker that delivers
 * one through start_receiver. Repeated pump_session calls then take in that helper, send it the
 * photo's path and pass its answers to handle_helper_answer. The session state allows one decode
 * at a time: request_next_object_mask sends only in Ready, and the answer brings Ready back.
 * MaskTask is separate and computes the applied subject on its own thread.
 */
#include "aipkg/smart_select_session.h"
#include "tracer/task_thread.h"

#include "aipkg/device_choice.h"
#include "aipkg/package_settings.h"

#include "platform/environment.h"

#include <thread>

#include <system_error>

namespace aipkg {

using Json = nlohmann::json;

// The error_code overload reports a failed removal through ec instead of throwing out of the
// destructor. The path stays empty until a start has succeeded.
SmartSelectSession::~SmartSelectSession()
{
    if (!encoder_file.empty()) {
        std::error_code ec;
        std::filesystem::remove(encoder_file, ec);
    }
    // The helper stops with its HelperSession.
}

SessionHooks session_hooks_from_environment()
{
    const auto& env = platform::process_environment();
    SessionHooks hooks;
    hooks.test_objects = env.get("TESSAVAL_TEST_AI");
    hooks.test_apply = env.get("TESSAVAL_TEST_AI_APPLY").has_value();
    return hooks;
}

// Calls made during analysis or another decode change nothing: the queue stays, and
// handle_helper_answer calls again after a successful answer.
void request_next_object_mask(SmartSelectSession& s, SessionEvents& events)
{
    if (s.state != SmartSelectState::Ready)
        return;
    auto request = next_decode_request(s.objects, s.pending, s.width, s.height);
    if (!request || !s.helper)
        return;
    if (auto sent = write_helper_request(*s.helper, request->second); !sent) {
        events.fatal(sent.error().message);
        return;
    }
    // The object is remembered here because handle_helper_answer takes the target for the mask
    // from s.decoding.
    s.state = SmartSelectState::Decoding;
    s.decoding = request->first;
    events.set_busy(true);
}

void queue_object_mask_update(SmartSelectSession& s, SessionEvents& events, std::size_t index)
{
    queue_object(s.pending, index);
    request_next_object_mask(s, events);
}

// Returns false only after events.fatal. A failed answer without a decode cmd, such as the one
// pump_session makes up when the process has exited, takes that path; a failed decode puts the
// session back to Ready.
bool handle_helper_answer(SmartSelectSession& s, const Json& answer, SessionEvents& events, const SessionHooks& hooks)
{
    // value() throws on anything but an object, hence the checks. Only the JSON boolean true
    // counts as ok; the string "true" and the number 1 do not.
    const bool ok = answer.is_object() && answer.value("ok", Json()) == Json(true);
    const Json cmd_value = answer.is_object() ? answer.value("cmd", Json()) : Json();
    const std::string cmd = cmd_value.is_string() ? cmd_value.get<std::string>() : std::string();
    const std::string ms = answer.is_object() && answer.contains("ms") ? answer["ms"].dump() : "null";
    if (ok && cmd == "encode") {
        s.state = SmartSelectState::Ready;
        events.log("[ai] image encoded in " + ms + " ms");
        events.set_busy(false);
        events.set_status("Click the subject to keep. Switch to Remove (−) and click to exclude parts; + Object adds "
                          "another separate subject.");
        if (!objects_with_clicks(s.objects, 0, s.objects.size()).empty()) {
            s.pending = objects_with_clicks(s.objects, 0, s.objects.size());
            request_next_object_mask(s, events);
        } else if (hooks.test_objects) {
            s.objects = parse_test_objects(*hooks.test_objects);
            // At least one object must exist, because size() - 1 on an empty vector would wrap to
            // the largest index.
            if (s.objects.empty())
                s.objects.emplace_back();
            s.selected = s.objects.size() - 1;
            s.pending.clear();
            for (std::size_t i = 0; i < s.objects.size(); ++i)
                s.pending.push_back(i);
            events.objects_changed();
            request_next_object_mask(s, events);
        }
        return true;
    }
    if (ok && cmd == "decode") {
        // The mask is stored first because the next request overwrites s.decoding. Busy is
        // likewise cleared before that request sets it again.
        store_decode_answer(s.objects, s.decoding, answer);
        s.state = SmartSelectState::Ready;
        events.set_busy(false);
        events.set_status("Mask updated in " + ms + " ms. Keep clicking to refine, then Apply.");
        events.overlay_changed();
        if (!s.pending.empty())
            request_next_object_mask(s, events);
        else if (hooks.test_apply && hooks.test_objects)
            events.schedule_test_apply();
        return true;
    }
    if (ok)
        return true;
    const Json error_value = answer.is_object() ? answer.value("error", Json()) : Json();
    const std::string error = error_value.is_string() ? error_value.get<std::string>() : "unknown error";
    if (cmd == "decode") {
        s.state = SmartSelectState::Ready;
        events.set_busy(false);
        events.set_status("Segmentation failed: " + error);
        return true;
    }
    events.fatal(error);
    return false;
}

bool pump_session(SmartSelectSession& s, SessionEvents& events, const SessionHooks& hooks)
{
    std::optional<HelperSession> arrived;
    if (s.start_receiver) {
        auto got = s.start_receiver->try_recv();
        if (got.has_value()) {
            if (!*got.value) {
                events.fatal(got.value->error());
                return false;
            }
            arrived = std::move(**got.value);
        } else if (got.closed()) {
            events.fatal("start-up failed");
            return false;
        }
    }
    // These come from the helper held on entry; one that arrives during this call is first read in
    // the next.
    std::vector<Json> answers;
    if (s.helper) {
        for (;;) {
            auto message = s.helper->messages.try_recv();
            if (!message.has_value())
                break;
            answers.push_back(std::move(*message.value));
        }
        // Exit is checked only when no answer was waiting, so messages already queued are handled
        // first.
        if (answers.empty() && s.helper->process.try_wait())
            answers.push_back(Json{{"ok", false}, {"error", "the AI sidecar stopped unexpectedly"}});
    }
    // Dropping the receiver keeps its later closing from being read as a failed start. The backend
    // text is copied before arrived is moved from.
    if (arrived) {
        s.start_receiver.reset();
        s.state = SmartSelectState::Analysing;
        const std::string backend = arrived->backend;
        s.helper = std::move(arrived);
        Json request = Json::object();
        request["cmd"] = "encode";
        request["rgb"] = s.encoder_file.string();
        if (auto sent = write_helper_request(*s.helper, request); !sent) {
            events.fatal(sent.error().message);
            return false;
        }
        events.set_status("Analysing the photo on " + backend + "…");
    }
    for (const auto& answer : answers)
        if (!handle_helper_answer(s, answer, events, hooks))
            return false;
    return true;
}

// Early refusals hand in.kept back inside the error, so the caller keeps its preloaded helper;
// from the reuse attempt on, it is used up or released.
std::expected<StartedSession, SessionNotStarted> start_smart_select_session(SessionStartInputs in)
{
    const PkgSettings settings = load_ai_package_settings();
    const AiModelEntry& model = choose_smart_select_model(settings, in.survey);
    if (auto reason = check_smart_select_install(model, in.helper_found))
        return std::unexpected(SessionNotStarted{"Smart Select: " + *reason + ".", true, std::move(in.kept)});
    if (!in.photo.rgba)
        return std::unexpected(SessionNotStarted{{}, false, std::move(in.kept)});
    const auto adapter = preferred_adapter(in.survey.adapters);
    const std::optional<std::string> gpu = adapter ? std::optional(graphics_device_text(*adapter)) : std::nullopt;
    const std::string device = choose_backend(settings, model.key, gpu, adapter && adapter_qualifies(*adapter));

    StartedSession started;
    auto& s = started.session;
    bool reused = false;
    if (in.kept && in.kept->model_id == model.id && in.kept->device == device) {
        auto reuse = reuse_preloaded_helper(std::move(*in.kept), in.photo, in.encoder_file);
        // An empty optional falls through to a fresh start, an error ends the attempt, and a value
        // hands over its helper, receiver and state.
        if (reuse) {
            if (!*reuse)
                return std::unexpected(SessionNotStarted{reuse->error(), false, std::nullopt});
            auto& r = **reuse;
            s.helper = std::move(r.helper);
            s.start_receiver = std::move(r.start_receiver);
            s.state = r.state;
            started.feed_encode_answer = r.photo_already_analysed;
            if (!r.log_line.empty())
                started.log.push_back(r.log_line);
            reused = true;
        }
    }
    in.kept.reset(); // a record for another model or device is stopped
    if (!reused) {
        const auto& id = in.photo.identity;
        // Written before the worker starts, because pump_session names this file in its encode
        // request once the helper arrives.
        if (auto error = write_encoder_file(in.encoder_file, prepare_encoder_image(*in.photo.rgba, id.width, id.height)))
            return std::unexpected(SessionNotStarted{"Could not prepare the image: " + *error, false, std::nullopt});
        s.start_receiver = start_photo_analysis_worker(helper_folders(model), device);
        s.state = SmartSelectState::Starting;
    }
    // An empty applied list is passed over, since size() - 1 below would wrap on an empty vector.
    if (in.applied_objects && !in.applied_objects->empty())
        s.objects = *in.applied_objects;
    s.selected = s.objects.size() - 1;
    s.encoder_file = in.encoder_file;
    s.device = device;
    s.model_id = model.id;
    s.image = in.photo.identity;
    s.width = in.photo.identity.width;
    s.height = in.photo.identity.height;
    started.status = s.state == SmartSelectState::Analysing
                         ? "Analysing the photo…"
                         : "Loading Smart Select on " + backend_device_name(device, in.survey) + "…";
    started.log.push_back("[ai] start " + model.id + " on " + device);
    return started;
}

// The detached thread may outlive the caller's data, so it owns the objects and shares the raster.
// photo must not be null, as the task dereferences it.
MaskTask MaskTask::start(std::vector<SmartSelectObject> objects, std::shared_ptr<const tracer::RgbaRaster> photo,
                         double fill, double cleanup, std::uint32_t feather)
{
    auto channel = tracer::make_channel<std::expected<AppliedSubject, std::string>>();
    tracer::spawn_detached([objects = std::move(objects), photo = std::move(photo), fill, cleanup, feather,
                            tx = std::move(channel.sender)]() mutable {
        tx.send(mask_build_task(objects, *photo, fill, cleanup, feather));
    });
    return MaskTask(std::move(channel.receiver));
}

// An empty optional means still working. A channel closed without a result becomes an error, so a
// caller that polls does not wait for ever.
std::optional<std::expected<AppliedSubject, std::string>> MaskTask::poll()
{
    auto got = results_.try_recv();
    if (got.has_value())
        return std::move(*got.value);
    if (got.closed())
        return std::expected<AppliedSubject, std::string>(std::unexpected(std::string("mask processing stopped")));
    return std::nullopt;
}

} // namespace aipkg
