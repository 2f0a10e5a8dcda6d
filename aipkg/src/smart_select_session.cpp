#include "aipkg/smart_select_session.h"

#include "platform/environment.h"

#include <system_error>

namespace aipkg {

using Json = nlohmann::json;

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
    s.state = SmartSelectState::Decoding;
    s.decoding = request->first;
    events.set_busy(true);
}

void queue_object_mask_update(SmartSelectSession& s, SessionEvents& events, std::size_t index)
{
    queue_object(s.pending, index);
    request_next_object_mask(s, events);
}

bool handle_helper_answer(SmartSelectSession& s, const Json& answer, SessionEvents& events, const SessionHooks& hooks)
{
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
    std::vector<Json> answers;
    if (s.helper) {
        for (;;) {
            auto message = s.helper->messages.try_recv();
            if (!message.has_value())
                break;
            answers.push_back(std::move(*message.value));
        }
        if (answers.empty() && s.helper->process.try_wait())
            answers.push_back(Json{{"ok", false}, {"error", "the AI sidecar stopped unexpectedly"}});
    }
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

} // namespace aipkg
