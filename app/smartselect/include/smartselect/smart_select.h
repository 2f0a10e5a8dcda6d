// Smart Select as the program runs it: the one session on the open photo with its
// helper, objects and overlay; Apply and the applied subject the document uses;
// the helper kept loaded between sessions; the AI package task and the package
// page of the Settings window. The window-free parts live in aipkg; everything
// here runs on the UI thread, reaches the window through the context and skips
// the window when it is called elsewhere or the window is gone.
//
// The handlers change the session's objects through smart_select_cell() and then
// call refresh_smart_select_objects, draw_smart_select_overlay and
// queue_object_mask_update.
#pragma once

#include "aipkg/device_choice.h"
#include "aipkg/package_task.h"
#include "aipkg/smart_select.h"
#include "aipkg/smart_select_objects.h"
#include "aipkg/smart_select_session.h"
#include "app/app_state.h"
#include "app/shared_cell.h"
#include "document/document_state.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kl::smartselect {

// Runs an action once after a delay on the UI thread.
using TimerScheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

struct SmartSelectData {
    SmartSelectData();
    SmartSelectData(const SmartSelectData&) = delete;
    SmartSelectData& operator=(const SmartSelectData&) = delete;

    std::optional<aipkg::SmartSelectSession> session;
    std::optional<aipkg::MaskTask> mask_task;              // Apply's worker
    std::shared_ptr<const aipkg::AppliedSubject> applied;  // the last Apply's result
    std::optional<aipkg::SystemSurvey> survey;              // the run's first survey
    std::optional<aipkg::AiPackageTask> package_task;
    aipkg::KeepReady keep_ready;                             // the kept helper and the preload block
    std::uint64_t overlay_drawings = 0;

    // Seams for tests; the defaults survey this machine, start the real package
    // worker and use a Qt single-shot timer.
    std::function<aipkg::SystemSurvey()> run_survey;
    std::function<std::optional<aipkg::AiPackageTask>(aipkg::AiPackageTaskInputs)> start_package_worker;
    TimerScheduler schedule;
};

using SmartSelectCell = SharedCell<SmartSelectData>;

// The run's Smart Select cell, made on first use. It borrows the AppState for a
// moment: take it before borrowing the state, not while the state is borrowed.
std::shared_ptr<SmartSelectCell> smart_select_cell(const AppContext& context);

// A copy of the run's survey; the first call surveys the machine.
aipkg::SystemSurvey system_survey_cached(const AppContext& context);

// Session and photo analysis.
void start_photo_analysis(const DocumentContext& ctx);
void pump_ai_results(const DocumentContext& ctx);
// keep asks for the helper to stay loaded; honoured only with smart_select_ready on.
void end_smart_select_session(const DocumentContext& ctx, bool keep);
// Removes the applied subject and ends the session; for a closed or replaced document.
void cancel_ai_tasks(const DocumentContext& ctx);
// The one path of a session's fatal errors: "Smart Select stopped: {}.{}".
void report_ai_error(const DocumentContext& ctx, const std::string& text);

// Clicks, masks and Apply.
void queue_object_mask_update(const DocumentContext& ctx, std::size_t index);
void request_next_object_mask(const DocumentContext& ctx);
void handle_helper_answer(const DocumentContext& ctx, const nlohmann::json& answer);
void start_mask_build(const DocumentContext& ctx);

// A click on the photo in photo pixels, as the preview's click handler passes it:
// outside the session's photo nothing happens; otherwise an undo entry, the click
// on the selected object (label 0 while the window's click mode is 1, else 1), the
// rows, the overlay and a new mask for that object. False when nothing happened.
bool add_smart_select_click(const DocumentContext& ctx, double x, double y);
// Restores the objects before the last change: the rows and the overlay follow and
// every object whose clicks changed gets a new mask. False with an empty stack.
bool undo_smart_select_objects(const DocumentContext& ctx);

// Objects and overlay.
void refresh_smart_select_objects(const DocumentContext& ctx);
void draw_smart_select_overlay(const DocumentContext& ctx);

// The kept helper and the preload block, for the package page's actions.
void release_kept_ai_helper(const DocumentContext& ctx);
void clear_ai_preload_block(const DocumentContext& ctx);

// The AI package task and the package page.
void start_ai_package_task(const DocumentContext& ctx, bool check_only);
// Sets the running task's cancel flag; nothing without a task.
void cancel_ai_package_task(const DocumentContext& ctx);
void refresh_ai_package_page(const DocumentContext& ctx);

// The steps of the document controller that these functions fill.
void install_smart_select_steps(DocumentSteps& steps);

} // namespace kl::smartselect
