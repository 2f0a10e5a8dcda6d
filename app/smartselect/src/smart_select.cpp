/*
 * Drives Smart Select from the UI thread: an open photo gets a session with a helper, clicks lead
 * to object masks, and Apply turns those masks into the subject stored in the document. The
 * session, the tasks and the kept helper sit in one cell held by AppState; borrows of it are kept
 * short, because the functions called next borrow it again. pump_ai_results is the recurring step
 * that collects finished package and Apply work, ticks the kept helper and advances the session.
 * Session steps go through with_session, which holds back effects that need the cell until the
 * step is over.
 */
#include "smartselect/smart_select.h"

#include "aipkg/package_folder.h"
#include "aipkg/package_settings.h"
#include "app/log_status.h"
#include "document/preview_render.h"
#include "document/scene_rebuild.h"
#include "document/settings_status.h"

#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kl::smartselect {

namespace {

using Json = nlohmann::json;

QString q(const std::string& text) { return QString::fromStdString(text); }

// Returns a reference into data, so it is valid only while the caller's borrow lasts;
// system_survey_cached copies it out for that reason.
aipkg::SystemSurvey& survey_of(SmartSelectData& data)
{
    // run_survey is consulted on the first call, not when the cell is made, so a test can set it
    // afterwards. Once a survey is stored, setting run_survey has no effect.
    if (!data.survey)
        data.survey = data.run_survey ? data.run_survey() : aipkg::survey_system();
    return *data.survey;
}

std::filesystem::path encoder_path_or_empty()
{
    auto path = aipkg::encoder_file_path();
    return path ? *path : std::filesystem::path(); // an empty path makes the background encode fail and stop
}

// The first hook carries the variable's value, the second only whether the variable exists: set to
// an empty text, it still counts as on.
aipkg::SessionHooks hooks_of(const DocumentContext& ctx)
{
    const auto& env = ctx.environment();
    return {env.get("TESSAVAL_TEST_AI"), env.get("TESSAVAL_TEST_AI_APPLY").has_value()};
}

// The open photo with its pixels shared, not copied; none for vector artwork.
struct CurrentPhoto {
    // Owns the whole raster, for callers such as Apply that need width, height and pixels
    // together; photo below refers to the same memory.
    std::shared_ptr<const tracer::RgbaRaster> raster;
    aipkg::Photo photo;
};

// Gives nothing for a missing source, for a source without pixels and for a raster of zero pixels,
// so callers can treat a returned photo as non-empty.
std::optional<CurrentPhoto> current_photo(const DocumentContext& ctx)
{
    const auto drawings = ctx.drawings->borrow();
    if (!drawings->source_image || !drawings->source_image->source_image)
        return std::nullopt;
    auto raster = drawings->source_image->source_image;
    if (raster->pixel_count() == 0)
        return std::nullopt;
    // The aliasing pointer points at the byte array but shares ownership of the raster, so the
    // pixels outlive a change of document while a worker reads them. It copies raster, which must
    // therefore happen before the move in the return.
    aipkg::Photo photo{std::shared_ptr<const tracer::FreshBytes>(raster, &raster->data),
                       {drawings->source_image->image_id, raster->width, raster->height}};
    return CurrentPhoto{std::move(raster), std::move(photo)};
}

// The window side of the session's events. Log, busy flag and status go to the
// window at once; what needs the session again (rows, overlay, the end of the
// session, the Apply hook) waits until the session's cell has been let go.
class WindowEvents final : public aipkg::SessionEvents {
public:
    // Keeps only a reference to the context, so the object must not outlive the call that made it;
    // with_session uses it as a local.
    explicit WindowEvents(const DocumentContext& ctx) : ctx_(ctx) {}

    void log(const std::string& line) override { append_log(ctx_.app, line, ctx_.environment()); }
    void set_busy(bool busy) override
    {
        if (auto window = ctx_.window_here())
            window->set_smart_select_busy(busy);
    }
    void set_status(const std::string& text) override
    {
        if (auto window = ctx_.window_here())
            window->set_ai_status_text(q(text));
    }
    void fatal(const std::string& text) override
    {
        // The first fatal text wins; later ones in the same step are dropped, so the user sees the
        // cause and not what followed from it.
        if (!fatal_)
            fatal_ = text;
    }
    void objects_changed() override { objects_ = true; }
    void overlay_changed() override { overlay_ = true; }
    void schedule_test_apply() override { test_apply_ = true; }

    // Must run after the step's borrow has ended, since the functions it calls borrow the cell
    // themselves. Several changes reported during one step lead to one refresh and one drawing.
    void finish(SmartSelectCell& cell)
    {
        // A fatal error ends the session, which leaves no rows, overlay or test Apply to follow
        // up, so the other flags are ignored.
        if (fatal_) {
            report_ai_error(ctx_, *fatal_);
            return;
        }
        if (objects_)
            refresh_smart_select_objects(ctx_);
        if (overlay_)
            draw_smart_select_overlay(ctx_);
        if (test_apply_) {
            // The scheduler is copied out so that no borrow is held while it runs. The action
            // captures a copy of the context, because ctx_ refers to the caller's object, which
            // may be gone after the 500 ms.
            TimerScheduler schedule = cell.borrow()->schedule;
            if (schedule)
                schedule(std::chrono::milliseconds(500), [ctx = ctx_] { start_mask_build(ctx); });
        }
    }

private:
    const DocumentContext& ctx_;
    std::optional<std::string> fatal_;
    bool objects_ = false;
    bool overlay_ = false;
    bool test_apply_ = false;
};

// Runs one step of the window-free session with the window's events, then their
// deferred effects. Nothing happens without a session.
template <class Step>
void with_session(const DocumentContext& ctx, Step step)
{
    if (!ctx.app.on_ui_thread())
        return;
    auto cell = smart_select_cell(ctx.app);
    WindowEvents events(ctx);
    {
        // The borrow covers the step alone; the closing brace releases it before finish borrows
        // again.
        auto data = cell->borrow_mut();
        if (!data->session)
            return;
        step(*data->session, events);
    }
    events.finish(*cell);
}

// Translates an Apply result into the form the document stores. Without a cutout the outline and
// the object count are still filled, while image, PNG and scales keep their defaults.
SmartSelectSubject document_subject(const aipkg::AppliedSubject& applied)
{
    SmartSelectSubject subject;
    subject.outline.outers = applied.cut.outers;
    subject.outline.holes = applied.cut.holes;
    subject.outline.page_edge = applied.cut.covers_image;
    subject.objects = applied.objects.size();
    if (applied.cutout) {
        // Shares ownership of the whole cutout while pointing at its image, so no pixels are
        // copied and the cutout lives as long as the document's subject needs it.
        subject.image = std::shared_ptr<const tracer::RgbaRaster>(applied.cutout, &applied.cutout->image);
        subject.png = applied.cutout->data_uri;
        subject.scale_x = applied.cutout->scale_x;
        subject.scale_y = applied.cutout->scale_y;
    }
    return subject;
}

// Gives the device text of the preferred graphics card, such as "dml:2" for a card of index 2, or
// nothing when no adapter qualifies.
std::optional<std::string> gpu_device_of(const aipkg::SystemSurvey& survey)
{
    const auto adapter = aipkg::preferred_adapter(survey.adapters);
    return adapter ? std::optional(aipkg::graphics_device_text(*adapter)) : std::nullopt;
}

// Stage 1: the AI package task's progress every tick, its result once.
void pump_package_task(const DocumentContext& ctx, SmartSelectCell& cell)
{
    aipkg::AiPackageTask::Tick tick;
    {
        auto data = cell.borrow_mut();
        if (!data->package_task)
            return;
        // poll and the reset share one borrow, so a result is taken exactly once and the task is
        // already gone when the page is refreshed below.
        tick = data->package_task->poll();
        if (tick.result)
            data->package_task.reset();
    }
    const auto window = ctx.window_here();
    if (window) {
        window->set_ai_package_progress(tick.progress);
        window->set_ai_package_progress_text(q(tick.text));
    }
    if (!tick.result)
        return;
    if (window)
        window->set_ai_package_busy(false);
    auto outcome = aipkg::describe_ai_package_result(*tick.result);
    append_log_owned(ctx.app, std::move(outcome.log_line), ctx.environment());
    show_status_owned(ctx.app, std::move(outcome.status_message));
    // Only success drops the kept helper and lifts the preload block. After a failed or cancelled
    // task both stay as they are.
    if (outcome.ok) {
        auto data = cell.borrow_mut();
        data->keep_ready.release();
        data->keep_ready.clear_block();
    }
    smartselect::refresh_ai_package_page(ctx);
}

// Stage 2: Apply's result.
void pump_mask_task(const DocumentContext& ctx, SmartSelectCell& cell)
{
    // Two layers: an empty optional means the worker is still busy, while the expected inside
    // tells success from an error text. Hence !result means wait, !*result means failed, and
    // **result is the subject.
    std::optional<std::expected<aipkg::AppliedSubject, std::string>> result;
    {
        auto data = cell.borrow_mut();
        if (!data->mask_task)
            return;
        result = data->mask_task->poll();
        if (!result)
            return;
        data->mask_task.reset();
    }
    // A failed Apply leaves the session and its objects in place; with the busy flag off the user
    // can change the clicks or settings and apply again.
    if (!*result) {
        if (auto window = ctx.window_here()) {
            window->set_smart_select_busy(false);
            window->set_ai_status_text(q("Could not apply: " + result->error()));
        }
        return;
    }
    auto applied = std::make_shared<const aipkg::AppliedSubject>(std::move(**result));
    const std::string summary = aipkg::applied_summary(*applied);
    append_log(ctx.app, "[ai] applied: " + summary, ctx.environment());
    // The result is kept in the cell as well as in the document: start_photo_analysis later hands
    // its objects to a new session and puts its cleanup, feather and fill back into the window.
    cell.borrow_mut()->applied = applied;
    ctx.document->borrow_mut()->smart_select_subject = document_subject(*applied);
    // Runs after the subject is stored, because ending the session discards the objects it was
    // made from. The scene is rebuilt last, when the document holds the subject and no longer
    // counts a session as open.
    end_smart_select_session(ctx, true);
    if (auto window = ctx.window_here()) {
        window->set_smart_select_subject_set(true);
        window->set_smart_select_subject_text(q(summary));
        window->set_bg_remove(true);
    }
    rebuild_scene(ctx);
}

// Stage 3: the helper kept loaded between sessions.
void pump_keep_ready(const DocumentContext& ctx, SmartSelectCell& cell)
{
    const auto window = ctx.window_here();
    // Collects what the tick needs from state, window, photo and cell. The state is read and
    // released before the cell is borrowed, so the two borrows never overlap.
    aipkg::KeepReadyConditions now;
    {
        const auto state = ctx.app.state->borrow();
        now.setting_on = state->settings.smart_select_ready;
        now.since_start = ctx.now() - state->start_time;
    }
    // Without the window nothing is known of its work: no background encode.
    now.window_busy = !window || window->get_busy();
    const auto photo = current_photo(ctx);
    // A pointer into the local photo above, which therefore has to stay alive until the tick has
    // returned.
    if (photo)
        now.photo = &photo->photo;
    std::vector<std::string> log;
    {
        auto data = cell.borrow_mut();
        now.session_exists = data->session.has_value();
        now.task_running = data->package_task.has_value();
        log = data->keep_ready.tick(now);
    }
    for (auto& line : log)
        append_log_owned(ctx.app, std::move(line), ctx.environment());
}

} // namespace

// The planning lambda captures this, which is one reason the data cannot be copied: a copy would
// plan with the original's survey. It reads the data directly, since tick calls happen while the
// cell is already borrowed. The encoder path, unlike the survey, is looked up once, here.
SmartSelectData::SmartSelectData()
    : keep_ready([this] { return aipkg::plan_preload(survey_of(*this)); }, encoder_path_or_empty()),
      schedule([](std::chrono::milliseconds delay, std::function<void()> action) {
          QTimer::singleShot(delay, Qt::PreciseTimer, [action = std::move(action)] { action(); });
      })
{
}

std::shared_ptr<SmartSelectCell> smart_select_cell(const AppContext& context)
{
    // The shared borrow is a temporary that ends with this condition's initialisation, so the
    // exclusive borrow below does not meet it. Later calls return here with the same cell.
    if (auto cell = context.state->borrow()->smart_select)
        return cell;
    auto state = context.state->borrow_mut();
    state->smart_select = std::make_shared<SmartSelectCell>();
    return state->smart_select;
}

aipkg::SystemSurvey system_survey_cached(const AppContext& context)
{
    auto cell = smart_select_cell(context);
    return survey_of(*cell->borrow_mut());
}

// Starts a session on the open photo, replacing a running one. The work goes in three steps:
// gather the inputs without touching the session, let the library accept or refuse them, and only
// after acceptance change cell, document and window. A refusal therefore leaves a running session
// untouched.
void start_photo_analysis(const DocumentContext& ctx)
{
    if (!ctx.window_here())
        return;
    auto cell = smart_select_cell(ctx.app);
    // Borrows the cell internally, so it has to come before the borrow that takes the kept helper.
    const auto survey = system_survey_cached(ctx.app);
    const auto photo = current_photo(ctx);
    const auto encoder_file = aipkg::encoder_file_path();
    const bool helper_found = aipkg::helper_program_path().has_value();

    if (!encoder_file) {
        // The same refusals come first as for any start; then the folder's failure.
        const auto& model = aipkg::choose_smart_select_model(aipkg::load_ai_package_settings(), survey);
        if (auto reason = aipkg::check_smart_select_install(model, helper_found)) {
            show_status_owned(ctx.app, "Smart Select: " + *reason + ".");
            refresh_settings_status(ctx);
        } else if (photo) {
            show_status_owned(ctx.app, "Could not prepare the image: " + encoder_file.error());
        }
        return;
    }

    aipkg::SessionStartInputs inputs;
    if (photo)
        inputs.photo = photo->photo;
    inputs.survey = survey;
    inputs.encoder_file = *encoder_file;
    inputs.helper_found = helper_found;
    std::shared_ptr<const aipkg::AppliedSubject> applied;
    {
        auto data = cell->borrow_mut();
        applied = data->applied;
        // take hands the kept helper over to the new session. It comes after the encoder path
        // check, so that early return cannot lose a loaded helper.
        inputs.kept = data->keep_ready.take();
    }
    // A raw pointer into applied; the local shared pointer keeps the objects alive during the
    // start, whatever happens to the cell's own copy.
    if (applied)
        inputs.applied_objects = &applied->objects;

    auto started = aipkg::start_smart_select_session(std::move(inputs));
    if (!started) {
        auto& refused = started.error();
        // The start consumed the inputs, so a helper it did not use comes back in the refusal and
        // is kept again instead of being stopped.
        if (refused.kept)
            cell->borrow_mut()->keep_ready.keep(std::move(*refused.kept));
        if (!refused.status.empty())
            show_status(ctx.app, refused.status);
        if (refused.not_installed)
            refresh_settings_status(ctx);
        return;
    }

    // Puts the sliders back to the values of the last Apply, so that the restored objects meet the
    // settings they were applied with. It precedes the overlay drawing, which reads the fill value
    // from the window.
    if (applied)
        if (auto window = ctx.window_here()) {
            window->set_ai_cleanup_px(float(applied->cleanup));
            window->set_ai_feather_px(float(applied->feather));
            window->set_ai_fill_pct(float(applied->fill));
        }
    {
        auto data = cell->borrow_mut();
        // The session it replaces is stopped, but the file it leaves is the new one's.
        if (data->session)
            data->session->keep_encoder_file();
        data->session = std::move(started->session);
    }
    ctx.document->borrow_mut()->smart_select_session = true;
    if (auto window = ctx.window_here()) {
        window->set_smart_select_active(true);
        window->set_smart_select_busy(true);
    }
    refresh_smart_select_objects(ctx);
    if (auto window = ctx.window_here())
        window->set_ai_status_text(q(started->status));
    draw_smart_select_overlay(ctx);
    for (auto& line : started->log)
        append_log_owned(ctx.app, std::move(line), ctx.environment());
    // Feeds the session a successful encode answer when the start asks for one. It goes through
    // the normal handler and has to come last: with_session does nothing until the session is in
    // the cell, and the answer may change the rows, status and overlay set above.
    if (started->feed_encode_answer)
        handle_helper_answer(ctx, Json{{"ok", true}, {"cmd", "encode"}, {"ms", 0}});
}

// The order matters: a finished Apply ends its session first, so the keep-ready tick already sees
// that session gone and the last step finds nothing to pump.
void pump_ai_results(const DocumentContext& ctx)
{
    if (!ctx.app.on_ui_thread())
        return;
    auto cell = smart_select_cell(ctx.app);
    pump_package_task(ctx, *cell);
    pump_mask_task(ctx, *cell);
    pump_keep_ready(ctx, *cell);
    const auto hooks = hooks_of(ctx);
    with_session(ctx, [&](aipkg::SmartSelectSession& session, aipkg::SessionEvents& events) {
        aipkg::pump_session(session, events, hooks);
    });
}

void end_smart_select_session(const DocumentContext& ctx, bool keep)
{
    if (!ctx.app.on_ui_thread())
        return;
    auto cell = smart_select_cell(ctx.app);
    const bool ready = ctx.app.state->borrow()->settings.smart_select_ready;
    std::optional<aipkg::SmartSelectSession> ended;
    {
        auto data = cell->borrow_mut();
        // Moves the session out and leaves the cell empty in one step, so its destruction can wait
        // until the borrow has ended. Without a session the rest still runs and clears overlay and
        // flags, which makes a second call harmless.
        ended = std::exchange(data->session, std::nullopt);
        // The helper survives only if the caller asks for it and the setting is on; otherwise it
        // stays in ended and stops with it.
        if (ended && keep && ready) {
            auto& s = *ended;
            auto record = aipkg::keep_session_helper(std::move(s.helper), std::move(s.start_receiver), s.state,
                                                     s.image, s.device, s.model_id);
            // A kept helper may not have read the photo yet: its file stays.
            if (record && record->encoding)
                s.keep_encoder_file();
            if (record)
                data->keep_ready.keep(std::move(*record));
        }
    }
    ended.reset(); // deletes the encoder file and stops a helper that was not kept
    {
        auto state = ctx.app.state->borrow_mut();
        state->smart_select_overlay_svg.clear();
    }
    // The overlay lives in two places, the text in the state and the parsed tree in the drawings;
    // both go, or one view would still show the old selection.
    ctx.drawings->borrow_mut()->original_overlay_tree.reset();
    ctx.document->borrow_mut()->smart_select_session = false;
    if (auto window = ctx.window_here()) {
        window->set_smart_select_active(false);
        window->set_smart_select_busy(false);
    }
}

void cancel_ai_tasks(const DocumentContext& ctx)
{
    if (!ctx.app.on_ui_thread())
        return;
    auto cell = smart_select_cell(ctx.app);
    {
        auto data = cell->borrow_mut();
        // Dropping the task means an Apply still running for the old photo can no longer deliver
        // its result into the next document.
        data->mask_task.reset();
        data->applied.reset();
    }
    ctx.document->borrow_mut()->smart_select_subject.reset();
    end_smart_select_session(ctx, true);
    if (auto window = ctx.window_here()) {
        window->set_smart_select_subject_set(false);
        window->set_smart_select_subject_text(QString());
    }
}

void report_ai_error(const DocumentContext& ctx, const std::string& text)
{
    if (!ctx.app.on_ui_thread())
        return;
    append_log(ctx.app, "[ai] " + text, ctx.environment());
    auto cell = smart_select_cell(ctx.app);
    // The device is read before the session ends, because the session holds the only copy and the
    // status text needs it.
    std::string device;
    {
        const auto data = cell->borrow();
        if (data->session)
            device = data->session->device;
    }
    end_smart_select_session(ctx, false);
    // Blocks preloading after the failed helper is gone. In this code a successful package task or
    // clear_ai_preload_block lifts the block.
    cell->borrow_mut()->keep_ready.block();
    show_status_owned(ctx.app, aipkg::smart_select_stopped_text(text, device));
}

void queue_object_mask_update(const DocumentContext& ctx, std::size_t index)
{
    with_session(ctx, [&](aipkg::SmartSelectSession& session, aipkg::SessionEvents& events) {
        aipkg::queue_object_mask_update(session, events, index);
    });
}

void request_next_object_mask(const DocumentContext& ctx)
{
    with_session(ctx, [&](aipkg::SmartSelectSession& session, aipkg::SessionEvents& events) {
        aipkg::request_next_object_mask(session, events);
    });
}

void handle_helper_answer(const DocumentContext& ctx, const Json& answer)
{
    const auto hooks = hooks_of(ctx);
    with_session(ctx, [&](aipkg::SmartSelectSession& session, aipkg::SessionEvents& events) {
        aipkg::handle_helper_answer(session, answer, events, hooks);
    });
}

// Copies the usable objects and starts the worker; the result arrives later through
// pump_mask_task. The session stays open meanwhile, and clicks made after this point do not reach
// the copied objects.
void start_mask_build(const DocumentContext& ctx)
{
    const auto window = ctx.window_here();
    if (!window)
        return;
    const auto photo = current_photo(ctx);
    if (!photo)
        return;
    auto cell = smart_select_cell(ctx.app);
    std::vector<aipkg::SmartSelectObject> objects;
    {
        const auto data = cell->borrow();
        if (!data->session)
            return;
        // Objects without clicks or without a finished mask are left out, so Apply can start while
        // another object's mask is still pending.
        for (const auto& object : data->session->objects)
            if (!object.clicks.empty() && object.mask)
                objects.push_back(object);
    }
    if (objects.empty()) {
        show_status(ctx.app, "Click the subject first.");
        return;
    }
    // NaN and negative values count as 0.
    const double fill = std::max(0.0, double(window->get_ai_fill_pct()));
    // The order of the arguments matters: std::max returns its first one when the comparison with
    // NaN is false, so 0.0 has to stand first.
    const double cleanup = std::max(0.0, std::round(double(window->get_ai_cleanup_px())));
    // The upper bound is the largest 32-bit value, because converting a larger double to
    // std::uint32_t is undefined. For example 2.6 becomes 3, -4 becomes 0 and 1e12 becomes
    // 4294967295.
    const double feather = std::min(4294967295.0, std::max(0.0, std::round(double(window->get_ai_feather_px()))));
    auto task = aipkg::MaskTask::start(std::move(objects), photo->raster, fill, cleanup, std::uint32_t(feather));
    {
        auto data = cell->borrow_mut();
        data->mask_task.reset(); // an older Apply's result is dropped
        data->mask_task = std::move(task);
    }
    window->set_smart_select_busy(true);
    window->set_ai_status_text(q("Building the full-resolution mask and cut line…"));
}

bool add_smart_select_click(const DocumentContext& ctx, double x, double y)
{
    const auto window = ctx.window_here();
    if (!window || !current_photo(ctx))
        return false;
    const std::int64_t label = window->get_smart_select_click_mode() == 1 ? 0 : 1;
    std::size_t index = 0;
    {
        auto data = smart_select_cell(ctx.app)->borrow_mut();
        if (!data->session)
            return false;
        auto& s = *data->session;
        // Also refuses NaN.
        if (!(x >= 0 && x < double(s.width) && y >= 0 && y < double(s.height)))
            return false;
        // The undo entry is taken before the click is added, so undo returns to the state without
        // it.
        aipkg::push_smart_select_undo(s);
        // Clamps a stale selection to the last object: with three objects, a selection of 5 gives
        // index 2. This relies on the session holding at least one object, as size() - 1 would
        // wrap on an empty list.
        index = std::min(s.selected, s.objects.size() - 1);
        s.objects[index].clicks.push_back({x, y, label});
    }
    refresh_smart_select_objects(ctx);
    draw_smart_select_overlay(ctx);
    queue_object_mask_update(ctx, index);
    return true;
}

bool undo_smart_select_objects(const DocumentContext& ctx)
{
    if (!ctx.app.on_ui_thread())
        return false;
    std::vector<std::size_t> changed;
    {
        auto data = smart_select_cell(ctx.app)->borrow_mut();
        if (!data->session || data->session->undo.empty())
            return false;
        auto& s = *data->session;
        auto entry = std::move(s.undo.back());
        s.undo.pop_back();
        // Has to run before the move below, which empties entry.objects and replaces the list it
        // is compared with.
        changed = aipkg::changed_object_indices(s.objects, entry.objects);
        s.objects = std::move(entry.objects);
        if (s.objects.empty()) // a session always holds one object
            s.objects.emplace_back();
        // The restored list can be shorter than the selection expects, so the index is clamped
        // after the list is in place.
        s.selected = std::min(entry.selected, s.objects.size() - 1);
    }
    refresh_smart_select_objects(ctx);
    draw_smart_select_overlay(ctx);
    for (const auto index : changed)
        queue_object_mask_update(ctx, index);
    return true;
}

// Reads everything from the session first and writes to the window after the borrow has ended. For
// two objects with 3 and 1 clicks and the second selected, it sets total 4, points 1 and count 2.
void refresh_smart_select_objects(const DocumentContext& ctx)
{
    const auto window = ctx.window_here();
    if (!window)
        return;
    auto cell = smart_select_cell(ctx.app);
    QStringList rows;
    std::size_t selected = 0, total = 0, selected_clicks = 0, count = 0;
    {
        const auto data = cell->borrow();
        if (!data->session)
            return;
        const auto& s = *data->session;
        for (auto& label : aipkg::format_smart_select_object_labels(s.objects))
            rows.push_back(q(label));
        for (const auto& object : s.objects)
            total += object.clicks.size();
        selected = s.selected;
        selected_clicks = selected < s.objects.size() ? s.objects[selected].clicks.size() : 0;
        count = s.objects.size();
    }
    // The rows go first, so that the index set next refers to the new list.
    window->set_smart_select_objects(Rows::of_strings(rows));
    window->set_smart_select_object_index(int(selected));
    window->set_smart_select_point_total(int(total));
    window->set_smart_select_object_points(int(selected_clicks));
    window->set_smart_select_object_count(int(count));
}

// Draws the markers and tints as SVG, stores the text in the state and the parsed tree in the
// drawings, then raises the preview revision. It also works without a window, using a fill of
// 0.05, but without a session it leaves the last overlay alone.
void draw_smart_select_overlay(const DocumentContext& ctx)
{
    if (!ctx.app.on_ui_thread())
        return;
    const auto window = ctx.window_here();
    const double fill = window ? double(window->get_ai_fill_pct()) : 0.05;
    auto cell = smart_select_cell(ctx.app);
    aipkg::SmartSelectOverlay overlay;
    {
        auto data = cell->borrow_mut();
        if (!data->session)
            return;
        const auto& s = *data->session;
        // A tint that cannot be encoded is not shown; the markers alone would hide that.
        overlay = aipkg::draw_overlay(s.objects, s.selected, s.width, s.height, fill).value_or(aipkg::SmartSelectOverlay{});
        ++data->overlay_drawings;
    }
    // Stays null for an empty or unparsable document, and storing the null removes the previous
    // overlay instead of leaving an outdated one.
    std::shared_ptr<const SvgTree> tree;
    if (!overlay.document.empty())
        if (auto parsed = parse_svg(overlay.document))
            tree = *parsed;
    ctx.drawings->borrow_mut()->original_overlay_tree = std::move(tree);
    std::uint32_t revision = 0;
    {
        auto state = ctx.app.state->borrow_mut();
        state->smart_select_overlay_svg = std::move(overlay.body);
        revision = ++state->preview_revision;
    }
    // The panes share one revision: the overlay's drawing raises it like every other redraw.
    if (window)
        window->set_render_revision(int(revision));
    refresh_cut_preview(ctx);
}

void release_kept_ai_helper(const DocumentContext& ctx)
{
    if (ctx.app.on_ui_thread())
        smart_select_cell(ctx.app)->borrow_mut()->keep_ready.release();
}

void clear_ai_preload_block(const DocumentContext& ctx)
{
    if (ctx.app.on_ui_thread())
        smart_select_cell(ctx.app)->borrow_mut()->keep_ready.clear_block();
}

// Order: release the kept helper, leave if a task is running, end the session, then start the
// worker. The release comes before the check, so even a refused second start drops the helper.
void start_ai_package_task(const DocumentContext& ctx, bool check_only)
{
    if (!ctx.app.on_ui_thread())
        return;
    auto cell = smart_select_cell(ctx.app);
    {
        auto data = cell->borrow_mut();
        data->keep_ready.release();
        if (data->package_task)
            return;
    }
    // The package is about to change under the helper, so none stays loaded.
    end_smart_select_session(ctx, false);
    const auto survey = system_survey_cached(ctx.app);
    aipkg::AiPackageTaskInputs inputs;
    inputs.gpu_device = gpu_device_of(survey);
    inputs.model = aipkg::choose_smart_select_model(aipkg::load_ai_package_settings(), survey);
    inputs.check_only = check_only;
    // The seam is copied out, so no borrow is held while the worker starts; an empty function
    // selects the real worker.
    std::function<std::optional<aipkg::AiPackageTask>(aipkg::AiPackageTaskInputs)> start =
        cell->borrow()->start_package_worker;
    auto task = start ? start(std::move(inputs)) : aipkg::AiPackageTask::start(std::move(inputs));
    if (!task) {
        show_status(ctx.app, "Smart Select: the installer could not be started.");
        return;
    }
    cell->borrow_mut()->package_task = std::move(*task);
    // The page shows the new task's start at once, not the last task's end until the pump runs.
    if (auto window = ctx.window_here()) {
        window->set_ai_package_progress(0.0f);
        window->set_ai_package_progress_text(QStringLiteral("Starting…"));
        window->set_ai_package_busy(true);
    }
}

// Only raises the flag: the task stays in the cell and the page stays busy until the pump receives
// the worker's result.
void cancel_ai_package_task(const DocumentContext& ctx)
{
    if (!ctx.app.on_ui_thread())
        return;
    const auto data = smart_select_cell(ctx.app)->borrow();
    if (data->package_task)
        data->package_task->cancel();
}

// Reads the settings and the helper's presence anew on each call, so it has to be called again
// after either changes; only the survey comes from the cache.
void refresh_ai_package_page(const DocumentContext& ctx)
{
    const auto window = ctx.window_here();
    if (!window)
        return;
    const auto survey = system_survey_cached(ctx.app);
    const auto settings = aipkg::load_ai_package_settings();
    aipkg::PageEnvironment env;
    env.helper_found = aipkg::helper_program_path().has_value();
    env.dev_tools = ctx.environment().get("TESSAVAL_DEV_TOOLS").has_value();
    const auto page = aipkg::ai_package_page(survey, settings, env);
    QStringList rows;
    for (const auto& row : page.model_choices)
        rows.push_back(q(row));
    window->set_ai_model_rows(Rows::of_strings(rows));
    window->set_ai_model_index(page.model_index);
    window->set_ai_device_index(page.device_index);
    window->set_ai_package_status_text(q(page.state));
    // Status and installed differ on purpose: the first follows the package alone, the second also
    // requires the page to report ready.
    window->set_ai_package_status_ok(page.installed);
    window->set_ai_package_installed(page.installed && page.ready);
    window->set_ai_package_absent(page.absent);
    window->set_ai_package_folder_exists(page.folder_exists);
    window->set_ai_package_note_text(q(page.info));
    window->set_ai_self_test_available(!settings.tests.empty());
}

void install_smart_select_steps(DocumentSteps& steps)
{
    // The qualified calls below switch off argument-dependent lookup, so a function of the same
    // name in the namespace of DocumentContext cannot compete.
    steps.pump_ai_results = [](const DocumentContext& ctx) { pump_ai_results(ctx); };
    steps.cancel_ai_tasks = [](const DocumentContext& ctx) { smartselect::cancel_ai_tasks(ctx); };
    steps.refresh_ai_package_page = [](const DocumentContext& ctx) { smartselect::refresh_ai_package_page(ctx); };
}

} // namespace kl::smartselect
