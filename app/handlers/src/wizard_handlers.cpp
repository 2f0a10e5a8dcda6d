/*
 * Connects the window's wizard events to the document's steps. Each handler reads the window's
 * present state, decides whether the action applies, changes the window and then asks the document
 * to refresh the steps or rebuild the scene. Going forward and exporting share one gate,
 * check_wizard_export, so a job it refuses can neither pass the later steps nor leave the program.
 * The window's job type, step and result flags are the state the handlers have in common.
 */
#include "handlers/wizard_handlers.h"

#include "app/settings.h"
#include "document/export.h"
#include "document/hot_folder.h"
#include "document/scene_rebuild.h"
#include "document/tracing.h"
#include "document/vector_edit.h"
#include "document/view_refresh.h"
#include "document/wizard_flow.h"
#include "handlers/export_handlers.h"
#include "handlers/settings_handlers.h"

#if KL_HANDLERS_SMART_SELECT
#include "smartselect/smart_select.h"
#endif

#include <algorithm>

namespace kl {

namespace {

void reset_view(MainWindow& w)
{
    w.set_view_zoom(1.0f);
    w.set_view_pan_x(0.0f);
    w.set_view_pan_y(0.0f);
}

// Switches between the wizard and the Advanced view. Switching on picks a step that fits the work
// already done, switching off drops the wizard's tree, and both store the new mode.
void wizard_mode_changed(const HandlerContext& ctx, bool on)
{
    const auto window = ctx.window();
    if (!window)
        return;
    if (on) {
        // When the window is in wizard mode already, its options must not overwrite the stored
        // ones, so a repeated switch-on skips this.
        if (!window->get_wizard_mode()) {
            // The Advanced tracing options become the stored ones the job presets start from.
            Settings settings = ctx.app().state->borrow()->settings;
            read_trace_options(*window, settings);
            ctx.app().state->borrow_mut()->settings = std::move(settings);
        }
        window->set_wizard_mode(true);
        // The order of the cases matters. A running Smart Select goes to step 2 whatever the
        // result, a result without a cut returns to the job choice at step 1, and a result with a
        // cut goes to step 2 with the job taken from the white ink setting. A finished cut-only
        // job with its cut on matches none and keeps its step and type.
        if (window->get_smart_select_active()) {
            window->set_wizard_step(2);
        } else if (window->get_result_ready() && !window->get_cut_enabled()) {
            window->set_wizard_job_type(wizard_job_none);
            window->set_wizard_step(1);
        } else if (window->get_result_ready() && window->get_wizard_job_type() != wizard_job_cut_only) {
            window->set_wizard_job_type(window->get_ink_white() ? wizard_job_print_white_cut : wizard_job_print_cut);
            window->set_wizard_step(2);
        }
        window->set_cut_editing(false);
        window->set_ink_pick_mode(0);
        refresh_wizard_steps(ctx.doc);
    } else {
        window->set_wizard_mode(false);
        ctx.doc.drawings->borrow_mut()->wizard_tree.reset();
        if (window->get_smart_select_active()) {
            window->set_advanced_section(1);
            window->set_advanced_scroll_y(-850.0f);
        }
    }
    reword_trace_notice(ctx.doc);
    Settings settings;
    {
        // The copy for the file is taken in the same borrow that sets the mode, and the borrow
        // ends before the save begins.
        auto state = ctx.app().state->borrow_mut();
        state->settings.wizard_mode = on;
        settings = state->settings;
    }
    // The view changes at once; the file follows.
    save_settings_for_window(ctx, std::move(settings), "Could not remember the interface mode: ");
}

// Moves by one step whatever the size of the direction, so 5 counts as 1 and 0 stays on the step.
// Going back needs no finished result; going forward must pass the checks below.
void wizard_next(const HandlerContext& ctx, int direction)
{
    const auto window = ctx.window();
    if (!window)
        return;
    if (window->get_busy() || window->get_smart_select_active() || window->get_smart_select_busy())
        return;
    const int step = window->get_wizard_step();
    const int sign = direction > 0 ? 1 : direction < 0 ? -1 : 0;
    if (sign > 0) {
        if (!window->get_result_ready())
            return;
        if (step == 1 && window->get_wizard_job_type() < 0)
            return;
        // From step 2 on, each move forward asks the export check again, since the job may have
        // changed since the last one.
        if (step >= 2 && !check_wizard_export(ctx.doc))
            return;
    }
    // The clamp holds both ends: forward from 4 gives 5 and stays at 4, back from 0 gives -1 and
    // stays at 0.
    window->set_wizard_step(std::clamp(step + sign, 0, 4));
    // Step 1 is entered from 0 going forward or from 2 going back. If no job is chosen by then,
    // print and cut is applied as the default.
    if (step + sign == 1 && window->get_wizard_job_type() < 0)
        apply_wizard_job(ctx.doc, wizard_job_print_cut);
    reset_view(*window);
    refresh_wizard_steps(ctx.doc);
}

// Pixel output and vector editing exclude each other. Turning pixels on leaves vector editing;
// turning them off enters it, unless the window is in vector mode or a Smart Select subject is
// set. The scene is rebuilt in either case.
void pixel_output_changed(const HandlerContext& ctx)
{
    const auto window = ctx.window();
    if (!window)
        return;
    if (window->get_pixel_output() && window->get_edit_as_vector())
        back_to_tracing(ctx.doc);
    else if (!window->get_pixel_output() && !window->get_vector_mode() && !window->get_smart_select_subject_set())
        edit_as_vector(ctx.doc);
    rebuild_scene(ctx.doc);
}

void wizard_subject_mode(const HandlerContext& ctx)
{
    // Read before the calls below can change it, because the fill default at the end is only for a
    // subject that was not set when the mode was entered.
    const bool subject_was_set =
        read_window(ctx, [](MainWindow& w) { return w.get_smart_select_subject_set(); }, true);
    if (read_window(ctx, [](MainWindow& w) { return w.get_edit_as_vector(); }, false))
        back_to_tracing(ctx.doc);
    with_window(ctx, [](MainWindow& w) { w.set_pixel_output(true); });
    rebuild_scene(ctx.doc);
#if KL_HANDLERS_SMART_SELECT
    smartselect::start_photo_analysis(ctx.doc);
#endif
    with_window(ctx, [&](MainWindow& w) {
        if (!subject_was_set)
            w.set_ai_fill_pct(3.0f);
        reset_view(w);
    });
}

bool cut_only_job(const HandlerContext& ctx)
{
    return read_window(ctx, [](MainWindow& w) { return w.get_wizard_job_type() == wizard_job_cut_only; }, false);
}

void wizard_export(const HandlerContext& ctx, int choice)
{
    if (!check_wizard_export(ctx.doc))
        return;
    // The check comes before the save dialog is handed over, so a refused job never gets as far as
    // asking for a file name.
    export_and_send(ctx.doc, wizard_export_format(choice), cut_only_job(ctx), save_dialog_of(ctx));
}

void wizard_send(const HandlerContext& ctx)
{
    if (check_wizard_export(ctx.doc))
        send_to_hot_folder(ctx.doc, cut_only_job(ctx));
}

} // namespace

// Choice 1 gives EPS and 2 gives SVG. Every other number, such as 0 or 7, falls back to PDF, so no
// choice is an error.
int wizard_export_format(int choice)
{
    switch (choice) {
    case 1: return format_eps;
    case 2: return format_svg;
    default: return format_pdf;
    }
}

void install_wizard_handlers(MainWindow& window, const HandlerContext& ctx)
{
    window.on_wizard_mode_changed(handler(ctx, "wizard_mode_changed", wizard_mode_changed));
    // The sign has to be tested before the cast: as an unsigned 32-bit number, -1 would become
    // 4294967295 and be passed on as a job.
    window.on_wizard_job_chosen(handler(ctx, "wizard_job_chosen", [](const HandlerContext& c, int job) {
        // Only the job cards' kinds are jobs; anything else is not a choice.
        if (job >= 0)
            apply_wizard_job(c.doc, std::uint32_t(job));
    }));
    window.on_wizard_next(handler(ctx, "wizard_next", wizard_next));
    window.on_wizard_step_changed(
        handler(ctx, "wizard_step_changed", [](const HandlerContext& c) { refresh_wizard_steps(c.doc); }));
    window.on_pixel_output_changed(handler(ctx, "pixel_output_changed", pixel_output_changed));
    window.on_wizard_subject_mode(handler(ctx, "wizard_subject_mode", wizard_subject_mode));
    window.on_wizard_export(handler(ctx, "wizard_export", wizard_export));
    window.on_wizard_send(handler(ctx, "wizard_send", wizard_send));
}

} // namespace kl
