// Reopening a queued design for editing: the snapshot taken when the design was
// queued becomes the working document again, with its settings and document
// properties, and the queue marks the row as the one being edited. Work still
// running for the previous document is cancelled and its late results ignored.
#include "handlers/nest_handlers.h"

#include "document/apply_open.h"
#include "document/open_file.h"
#include "document/view_refresh.h"
#include "document/wizard_flow.h"
#include "main_window/window_settings.h"
#include "smartnest/production_queue.h"

#include <memory>

namespace kl {

namespace {

using nest_detail::nest_handler;

// The wizard step a reopened design lands on.
constexpr int kPrepareStep = 2;

// Replaces the working document with the snapshot: cancel and clear what belongs to the old one
// first, then copy the stored parts in. The snapshot is only read, so the same row can be reopened
// again.
void restore_document(const HandlerContext& ctx, const QueuedDesignSource& s)
{
    {
        // Borrowed in a block of its own, so the drawings are released before the tasks are
        // cancelled and the other two states are borrowed.
        auto drawings = ctx.doc.drawings->borrow_mut();
        drawings->source_image = s.source;
        drawings->clear_trees();
        drawings->wizard_tree.reset();
    }
    cancel_ai_tasks(ctx.doc);
    auto state = ctx.app().state->borrow_mut();
    auto doc = ctx.doc.document->borrow_mut();
    // Comes before any field is replaced, so that work begun for the previous document does not
    // land in the restored one.
    abandon_running_work(*state, *doc);

    doc->output_scene.reset();
    doc->trace_result.reset();
    // Has to run before the stored parts are copied in, or it could clear what was just restored.
    clear_derived_state(*doc);
    // The document gets its own copy of the trace, separate from the one the queue holds. A design
    // queued without a trace leaves the result empty.
    if (s.trace_result)
        doc->trace_result = std::make_shared<const tracer::TraceResult>(*s.trace_result);
    doc->artwork = s.artwork;
    doc->vector_artwork = s.vector_artwork;
    doc->prepared = s.prepared;
    doc->original_pixels = s.original_pixels;
    doc->cut_editor = s.cut_editor;
    doc->cut_path_entries = s.cut_paths;
    doc->smart_select_session = false;
    doc->smart_select_subject = s.smart_select_subject;
    // The overlay and both caches were made from the previous document's shapes and would show or
    // cut the wrong outline if kept.
    doc->overlay_svg.reset();
    doc->silhouette_cache.reset();
    doc->bleed_cache.reset();
    doc->straighten = {};

    // The restored vector artwork belongs to the restored trace.
    ++state->trace_generation;
    // With the generation going from 7 to 8, restored vector artwork is marked 8 and counts as
    // current. Without any, the earlier mark stays behind the new generation.
    if (doc->vector_artwork)
        state->vector_artwork_generation = state->trace_generation;
    state->trace_seamless = s.trace_seamless;
    state->background_picks = s.region_picks;
    state->ink_picks = s.ink_picks;
    state->selected_point.reset();
    state->smart_select_overlay_svg = s.smart_select_overlay;
    // The path belonged to the replaced document, and keeping it would tie the reopened design to
    // another design's file.
    state->saved_design_path.reset();
    state->prepared_uses_file_cut_lines = false;
}

// The settings that describe the design, with the start-up transfer's rules; the
// mode, folders, Print & Cut, reader, theme and Smart Select readiness stay.
void write_design_settings(MainWindow& w, const Settings& s)
{
    namespace rule = window_setting;
    // For colours, smoothing, noise and simplify the automatic flag is written every time, but the
    // value only when the snapshot has one; otherwise the control keeps its last number.
    w.set_colors_auto(rule::colors_auto(s.colors));
    if (s.colors)
        w.set_colors(rule::colors(*s.colors));
    w.set_smoothing_auto(rule::smoothing_auto(s.smoothing));
    if (s.smoothing)
        w.set_smoothing(rule::smoothing(*s.smoothing));
    w.set_noise_auto(rule::noise_auto(s.noise));
    if (s.noise)
        w.set_noise(rule::noise(*s.noise));
    w.set_corners(rule::corners(s.corners));
    w.set_simplify_auto(rule::simplify_auto(s.simplify));
    if (s.simplify)
        w.set_simplify(rule::simplify(*s.simplify));
    w.set_output_style(rule::output_style(s.output_style));
    w.set_cut_offset_mm(rule::cut_offset_mm(s.cut_offset_mm));
    w.set_cut_corner(rule::cut_corner(s.cut_corner));
    w.set_cut_type(rule::cut_type(s.cut_type));
    w.set_ink_white(rule::ink_white(s.ink_white));
    w.set_ink_gloss(rule::ink_gloss(s.ink_gloss));
    w.set_ink_white_scope(rule::ink_white_scope(s.ink_white_scope));
    w.set_ink_gloss_scope(rule::ink_gloss_scope(s.ink_gloss_scope));
    w.set_cut_trim(rule::cut_trim(s.cut_trim));
    w.set_cut_bleed_mm(rule::cut_bleed_mm(s.cut_bleed_mm));
    w.set_cut_mode(rule::cut_mode(s.cut_mode));
    w.set_cut_join_mm(rule::cut_join_mm(s.cut_join_mm));
}

// Writes the document's properties as they were when queued. Passing states such as cut editing,
// an active or busy Smart Select and the busy flag are switched off instead of restored.
void write_document_flags(MainWindow& w, const PreparationSettings& p, std::uint32_t revision)
{
    w.set_bg_remove(p.bg_remove);
    w.set_cut_enabled(p.cut_enabled);
    w.set_use_file_cut_lines(p.use_file_cut_lines);
    w.set_cut_holes(p.cut_holes);
    w.set_cut_smooth_mm(p.cut_smooth_mm);
    w.set_cut_editing(false);
    w.set_show_inks_in_preview(p.show_inks_in_preview);
    w.set_ink_pick_mode(p.shape_pick_mode);
    w.set_pixel_output(p.pixel_output);
    w.set_smart_select_active(false);
    w.set_smart_select_busy(false);
    w.set_smart_select_subject_set(p.smart_select_subject_set);
    w.set_smart_select_subject_text(p.smart_select_subject_text);
    w.set_ai_fill_pct(p.ai_fill_pct);
    w.set_ai_feather_px(p.ai_feather_px);
    w.set_ai_cleanup_px(p.ai_cleanup_px);
    w.set_vector_mode(p.vector_mode);
    w.set_edit_as_vector(p.edit_as_vector);
    w.set_document_open(true);
    w.set_busy(false);
    w.set_source_name_text(p.source_name_text);
    w.set_source_info_text(p.source_info_text);
    w.set_source_image(p.source_image);
    w.set_source_dimensions_text(p.source_dimensions_text);
    w.set_artwork_note_text(p.artwork_note_text);
    // The queued design keeps no notice; the one shown belonged to the document it replaces.
    w.set_document_notice(QString());
    // The caller has just raised this number, so the view sees a different revision from the one
    // it last drew.
    w.set_render_revision(int(revision));
    // Zoom and pan are not taken from the snapshot; the view starts at zoom 1 with no offset.
    w.set_view_zoom(1);
    w.set_view_pan_x(0);
    w.set_view_pan_y(0);
}

void reopen(const HandlerContext& ctx, MainWindow& window, const NestCell& nest)
{
    std::shared_ptr<const QueuedDesignSource> snapshot;
    std::string name;
    {
        auto state = nest->borrow_mut();
        // While a run still has its receiver, the request is ignored without a message and the
        // open document stays.
        if (state->optimiser_receiver)
            return;
        const std::size_t row = std::size_t(std::max(window.get_nest_selected_row(), 0));
        // Both lists are checked, as the sources may be shorter: with three designs and two
        // sources, row 2 is refused. A sample's empty source ends here too.
        if (row >= state->designs.size() || row >= state->design_sources.size() || !state->design_sources[row]) {
            window.set_nest_message(qtext(kSampleNotEditableText));
            return;
        }
        // Sharing ownership keeps the snapshot alive after the borrow ends, even if its row leaves
        // the queue.
        snapshot = state->design_sources[row];
        name = state->designs[row].name;
        state->editing_index = row;
        refresh_nest_queue(window, *state);
    }
    window.set_nest_open(false);

    restore_document(ctx, *snapshot);
    std::uint32_t revision = 0;
    {
        // A short borrow just to take the next revision; it must be over before the window and the
        // scene are updated.
        auto state = ctx.app().state->borrow_mut();
        revision = ++state->preview_revision;
    }
    // The window's settings and flags are written before the scene is rebuilt, so that the rebuild
    // finds the reopened design's values and not those of the previous document.
    write_design_settings(window, snapshot->trace_options);
    write_document_flags(window, snapshot->settings, revision);

    reset_result_view(window);
    rebuild_scene(ctx.doc);
    // Comes before the job type and step are set, as a reset after them would undo them.
    reset_wizard_state(ctx.doc);
    // Zero or more is a stored wizard job. A negative one means none was stored: the design then
    // opens as print and cut if a result is ready, and otherwise the wizard stays as reset.
    if (snapshot->settings.wizard_job >= 0) {
        window.set_wizard_job_type(snapshot->settings.wizard_job);
        window.set_wizard_step(kPrepareStep);
    } else if (window.get_result_ready()) {
        window.set_wizard_job_type(wizard_job_print_cut);
        window.set_wizard_step(kPrepareStep);
    }
    // Last of the wizard calls, so the steps are worked out from the job type and step just
    // chosen.
    refresh_wizard_steps(ctx.doc);
    log_line(ctx, "[nest] reopened queued design " + name);
}

} // namespace

namespace nest_detail {

void install_reopen_handlers(MainWindow& window, const HandlerContext& ctx, const NestCell& nest,
                             const NestHandlerOptions&)
{
    window.on_reopen_nest_design(nest_handler(ctx, "reopen_nest_design", nest, reopen));
}

} // namespace nest_detail

// Connects all five groups to the same nest cell, so they work on one shared state. The progress
// timer is not started here; start_optimiser_progress_timer does that.
void install_nest_handlers(MainWindow& window, const HandlerContext& ctx, NestCell nest, NestHandlerOptions options)
{
    nest_detail::install_queue_handlers(window, ctx, nest, options);
    nest_detail::install_optimiser_handlers(window, ctx, nest, options);
    nest_detail::install_output_handlers(window, ctx, nest, options);
    nest_detail::install_layout_handlers(window, ctx, nest, options);
    nest_detail::install_reopen_handlers(window, ctx, nest, options);
}

} // namespace kl
