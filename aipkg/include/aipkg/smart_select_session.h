// One Smart Select session without its window: the helper (or the worker still
// starting it), the objects with their undo stack and mask queue, the encoder
// file and the session's state, the pump step that takes the helper's answers,
// and the handling of every answer. What the window shows goes through
// SessionEvents, which the main program implements.
#pragma once

#include "aipkg/smart_select.h"
#include "aipkg/smart_select_objects.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace aipkg {

struct SmartSelectSession {
    std::optional<HelperSession> helper;
    std::optional<tracer::Receiver<HelperStart>> start_receiver;
    std::vector<SmartSelectObject> objects{SmartSelectObject{}};
    std::vector<SmartSelectUndoEntry> undo;
    std::vector<std::size_t> pending;
    std::filesystem::path encoder_file;
    std::string device;
    std::string model_id;
    std::size_t selected = 0;
    std::size_t decoding = 0;
    ImageIdentity image;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    SmartSelectState state = SmartSelectState::Starting;

    SmartSelectSession() = default;
    SmartSelectSession(SmartSelectSession&&) noexcept = default;
    SmartSelectSession& operator=(SmartSelectSession&&) noexcept = default;
    // Discarding a session deletes its encoder file (unless handed on) and stops its helper.
    ~SmartSelectSession();
    // A new session wrote the same file: leave it in place.
    void keep_encoder_file() { encoder_file.clear(); }
};

class SessionEvents {
public:
    virtual ~SessionEvents() = default;
    virtual void log(const std::string& line) = 0;
    virtual void set_busy(bool busy) = 0;
    virtual void set_status(const std::string& text) = 0;
    // A fatal error: the program ends the session (report_ai_error); after this
    // call the session must not be used.
    virtual void fatal(const std::string& text) = 0;
    virtual void objects_changed() = 0;
    virtual void overlay_changed() = 0;
    // Both automation variables are set and the last mask arrived.
    virtual void schedule_test_apply() = 0;
};

// The automation hooks' values, read from the environment by the caller.
struct SessionHooks {
    std::optional<std::string> test_objects; // TESSAVAL_TEST_AI
    bool test_apply = false;                 // TESSAVAL_TEST_AI_APPLY
};
SessionHooks session_hooks_from_environment();

// An undo entry of the session's objects and selection.
inline void push_smart_select_undo(SmartSelectSession& session)
{
    push_smart_select_undo(session.undo, session.objects, session.selected);
}

// Sends at most one decode request, only in state ready.
void request_next_object_mask(SmartSelectSession& session, SessionEvents& events);
void queue_object_mask_update(SmartSelectSession& session, SessionEvents& events, std::size_t index);

// Returns false when the answer ended the session (events.fatal was called).
bool handle_helper_answer(SmartSelectSession& session, const nlohmann::json& answer, SessionEvents& events,
                          const SessionHooks& hooks);

// Stage 4 of the pump: the started helper, then every answer available now.
// Returns false when the session ended.
bool pump_session(SmartSelectSession& session, SessionEvents& events, const SessionHooks& hooks);

// What start_photo_analysis does without the window.
struct SessionStartInputs {
    Photo photo;                                            // no pixels: nothing happens
    std::optional<PreloadedHelper> kept;                    // the keep-ready record, taken out
    const std::vector<SmartSelectObject>* applied_objects = nullptr; // of the applied subject, if any
    SystemSurvey survey;
    std::filesystem::path encoder_file;
    bool helper_found = true;
};
struct StartedSession {
    SmartSelectSession session;
    std::string status;              // "Analysing the photo…" or "Loading Smart Select on {}…"
    std::vector<std::string> log;    // the reuse line, then "[ai] start {} on {}"
    bool feed_encode_answer = false; // the kept helper had analysed this photo already
};
struct SessionNotStarted {
    std::string status;          // empty: show nothing (no photo)
    bool not_installed = false;  // the Settings window's status lines need a refresh
    // The keep-ready record, untouched, when the start stopped before it was
    // looked at (not installed, no photo); it stays kept.
    std::optional<PreloadedHelper> kept;
};
std::expected<StartedSession, SessionNotStarted> start_smart_select_session(SessionStartInputs inputs);

// The Apply worker in flight; a newer one replaces it and its result is dropped.
class MaskTask {
public:
    static MaskTask start(std::vector<SmartSelectObject> objects, std::shared_ptr<const tracer::RgbaRaster> photo,
                          double fill, double cleanup, std::uint32_t feather);
    // None while it works; "mask processing stopped" when it ended without a result.
    std::optional<std::expected<AppliedSubject, std::string>> poll();

private:
    explicit MaskTask(tracer::Receiver<std::expected<AppliedSubject, std::string>> r) : results_(std::move(r)) {}
    tracer::Receiver<std::expected<AppliedSubject, std::string>> results_;
};

} // namespace aipkg
