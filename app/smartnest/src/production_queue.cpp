/*
 * Turns the open document into an entry of the production queue and keeps the window's queue
 * display in step with SmartNestState. An add copies the document under short borrows, scales the
 * scene to 96 units per inch, writes a PDF, has a nest design prepared from both, and then either
 * replaces the entry being edited or appends a new one. Both endings discard the results of the
 * last optimisation before they refresh the list. The vectors designs and design_sources run in
 * parallel: index i must mean the same entry in both, so they are changed together.
 */
#include "smartnest/production_queue.h"

#include "document/export.h"
#include "document/save_design.h"
#include "document/scene_rebuild.h"
#include "document/texts.h"
#include "document/tracing.h"
#include "smartnest/queue_rows.h"
#include "tracer/nest/prepare.h"

#include <cmath>
#include <filesystem>

namespace kl {

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

void show_both(MainWindow& window, std::string_view text)
{
    window.set_nest_queue_message(q(text));
    window.set_nest_message(q(text));
}

std::string copies_word(std::uint64_t copies) { return copies == 1 ? "copy" : "copies"; }

PreparationSettings read_preparation_settings(const MainWindow& window)
{
    PreparationSettings s;
    s.smart_select_subject_text = window.get_smart_select_subject_text();
    s.source_name_text = window.get_source_name_text();
    s.source_info_text = window.get_source_info_text();
    s.source_dimensions_text = window.get_source_dimensions_text();
    s.artwork_note_text = window.get_artwork_note_text();
    s.source_image = window.get_source_image();
    s.cut_smooth_mm = window.get_cut_smooth_mm();
    s.shape_pick_mode = window.get_ink_pick_mode();
    s.ai_fill_pct = window.get_ai_fill_pct();
    s.ai_feather_px = window.get_ai_feather_px();
    s.ai_cleanup_px = window.get_ai_cleanup_px();
    // Outside the wizard the job is -1, so it cannot be mistaken for job 0, which
    // add_design_to_nest_queue reads as cut only.
    s.wizard_job = window.get_wizard_mode() ? window.get_wizard_job_type() : -1;
    s.bg_remove = window.get_bg_remove();
    s.cut_enabled = window.get_cut_enabled();
    s.cut_holes = window.get_cut_holes();
    s.show_inks_in_preview = window.get_show_inks_in_preview();
    s.pixel_output = window.get_pixel_output();
    s.smart_select_subject_set = window.get_smart_select_subject_set();
    s.vector_mode = window.get_vector_mode();
    s.edit_as_vector = window.get_edit_as_vector();
    s.background_flag = window.get_background_kept();
    s.use_file_cut_lines = window.get_use_file_cut_lines();
    return s;
}

// A layer without rings does not count, so a scene may have cut layers and still be reported as
// having no cut paths.
bool has_cut_paths(const tracer::Scene& scene)
{
    for (const tracer::CutLayer& layer : scene.cut_layers)
        if (!layer.rings.empty())
            return true;
    return false;
}

// What one add takes from the document, copied while the cells are borrowed so
// that no borrow is held while the writers run.
struct Capture {
    // Becomes the entry's shared, constant snapshot once the design has been prepared.
    QueuedDesignSource source;
    tracer::Scene scene;
    std::string name;
};

// Why a document cannot be captured; none means that the Capture has been filled.
enum class Refusal { none, nothing_open, updating, no_scene, smart_select };

// Holds all three borrows until it returns. Every check comes before the first write to out, so a
// refusal leaves out untouched.
Refusal capture_document(const DocumentContext& context, const MainWindow& window, Capture& out)
{
    const auto app = context.app.state->borrow();
    const auto doc = context.document->borrow();
    const auto drawings = context.drawings->borrow();
    if (!drawings->source_image)
        return Refusal::nothing_open;
    // While a job runs or a retrace is due, the output scene may not match the settings, and the
    // snapshot would pair values that do not belong together.
    if (doc->open_job || doc->trace_job || app->retrace_deadline || design_preparation_pending(*doc))
        return Refusal::updating;
    if (!doc->output_scene)
        return Refusal::no_scene;
    if (doc->smart_select_session)
        return Refusal::smart_select;

    QueuedDesignSource& s = out.source;
    // The stored settings are the base and the window's trace options are read over them, so this
    // order must stay.
    s.trace_options = app->settings;
    read_trace_options(window, s.trace_options);
    s.cut_editor = doc->cut_editor;
    s.source = *drawings->source_image;
    s.region_picks = app->background_picks;
    s.ink_picks = app->ink_picks;
    s.smart_select_overlay = app->smart_select_overlay_svg;
    s.cut_paths = doc->cut_path_entries;
    // A document can have an output scene without a trace result; the snapshot's field then keeps
    // its initial state.
    if (doc->trace_result)
        s.trace_result = *doc->trace_result;
    s.settings = read_preparation_settings(window);
    s.artwork = doc->artwork;
    s.vector_artwork = doc->vector_artwork;
    s.prepared = doc->prepared;
    s.original_pixels = doc->original_pixels;
    s.smart_select_subject = doc->smart_select_subject;
    s.trace_seamless = app->trace_seamless;

    out.scene = doc->output_scene->scene;
    out.name = source_file_stem(*drawings);
    return Refusal::none;
}

// Two refusals share one text, since in both cases there is no prepared output to add. For none
// the result is an empty view.
std::string_view refusal_text(Refusal refusal)
{
    switch (refusal) {
    case Refusal::nothing_open:
    case Refusal::no_scene:
        return kNothingPreparedText;
    case Refusal::updating:
        return kPreviewUpdatingText;
    case Refusal::smart_select:
        return kSmartSelectOpenText;
    case Refusal::none:
        break;
    }
    return {};
}

// The smaller side of the outline's bounds: the width when the height is not a
// number, negative infinity without points.
double smaller_outline_side(const tracer::Outline& outline)
{
    const tracer::OutlineBox box = tracer::outline_bounds(outline);
    const double width = box.max_x - box.min_x, height = box.max_y - box.min_y;
    if (std::isnan(height))
        return width;
    // If the width is not a number, the comparison is false and that width is returned. The
    // caller's test against the usable width then fails as well, so no warning about wider media
    // is shown.
    return std::min(width, height);
}

} // namespace

// Gives an empty text for an empty queue. Two designs with 2 and 3 copies give "Production queue:
// 2 designs · 5 copies", while a single design with one copy ends in "1 copy".
std::string nest_queue_summary(const SmartNestState& state)
{
    const std::size_t n = state.designs.size();
    if (n == 0)
        return {};
    std::uint64_t total = 0;
    for (const tracer::NestDesign& design : state.designs)
        total += design.copies;
    if (n == 1)
        return "Production queue: 1 design \u00b7 " + std::to_string(total) + " " + copies_word(total);
    return "Production queue: " + std::to_string(n) + " designs \u00b7 " + std::to_string(total) + " copies";
}

// Writes the queue's summary, the name of the edited entry and the summary rows, but neither the
// queue list nor the quantity field; refresh_nest_queue_list adds those.
void refresh_nest_queue(MainWindow& window, const SmartNestState& state)
{
    window.set_nest_queue_summary_text(q(nest_queue_summary(state)));
    // The index is checked against the list, so one that points past the end shows an empty name
    // instead of reading outside the vector.
    const bool editing = state.editing_index && *state.editing_index < state.designs.size();
    window.set_nest_editing_name_text(editing ? q(state.designs[*state.editing_index].name) : QString());
    // A negative row, meaning no selection, is treated as row 0. With an empty queue the bounds
    // test below still fails, and the row is not editable.
    const std::size_t selected = std::size_t(std::max(window.get_nest_selected_row(), 0));
    // An entry can only be edited if it has a snapshot to restore, so a null source makes the row
    // read-only.
    window.set_nest_row_editable(selected < state.design_sources.size() && state.design_sources[selected] != nullptr);
    window.set_nest_summary_rows(queue_rows_model(nest_queue_rows(nest_queue(state))));
}

void refresh_nest_queue_list(MainWindow& window, const SmartNestState& state)
{
    refresh_nest_queue(window, state);
    const NestQueue queue = nest_queue(state);
    window.set_nest_queue_rows(queue_labels_model(nest_queue_labels(queue), nest_queue_rows(queue)));
    // With no designs there is no count to show, and the quantity field keeps its text.
    if (state.designs.empty())
        return;
    const std::size_t selected = std::size_t(std::max(window.get_nest_selected_row(), 0));
    // A selection past the end falls back to the first design, which the check above guarantees to
    // exist.
    const tracer::NestDesign& shown = selected < state.designs.size() ? state.designs[selected] : state.designs[0];
    window.set_nest_quantity_text(QString::number(shown.copies));
}

// Must run after each change to the queued designs, because layouts refer to designs by index and
// would otherwise describe the old job. It may replace the nest message, so callers write their
// own message after it.
void stop_optimisation_for_job_change(MainWindow& window, SmartNestState& state)
{
    if (state.optimiser_receiver) {
        state.optimiser_receiver.reset(); // the task's remaining messages are dropped
        // The flag is shared with the running task, which can only notice the request when it next
        // reads it; this function does not wait for that.
        if (state.stop_requested)
            state.stop_requested->store(true);
        state.optimiser_started.reset();
        window.set_nest_optimising(false);
        window.set_nest_message(q(kJobChangedText));
    }
    // From here on the clearing happens whether or not an optimisation was running, since a
    // finished layout is just as outdated.
    state.preview_cache.borrow_mut()->clear();

    state.smart_layout.reset();
    state.comparison_rectangular.reset();
    state.comparison_conventional.reset();
    state.final_elapsed = 0;
    state.final_layouts_checked = 0;
    state.manual_adjustment = false;

    window.set_nest_comparison_image(Image{});
    window.set_nest_layout_image(Image{});
    // These setters share one signature, so they can be called through member pointers in a single
    // loop.
    for (auto set : {&MainWindow::set_nest_comparison_text_1, &MainWindow::set_nest_comparison_text_2,
                     &MainWindow::set_nest_optimiser_status, &MainWindow::set_nest_run_text,
                     &MainWindow::set_nest_comparison_text_3, &MainWindow::set_nest_savings_text_1,
                     &MainWindow::set_nest_savings_text_2, &MainWindow::set_nest_savings_text_3,
                     &MainWindow::set_nest_savings_text_4, &MainWindow::set_nest_savings_text_5,
                     &MainWindow::set_nest_savings_text_6})
        (window.*set)(QString());
    window.set_nest_has_comparison(false);
    window.set_nest_layout_stale(false);
    window.set_nest_usage_text(q(kNoLayoutUsageText));
    window.set_nest_layout_rows(Rows{});
}

// Expects a prepared design and adds it at the end of both vectors. The design is moved from part
// way through, so the message and the notes are built from it first.
void append_to_nest_queue(MainWindow& window, SmartNestState& state, tracer::NestDesign design,
                          std::shared_ptr<const QueuedDesignSource> source)
{
    const Media& media = state.media;
    // Both sides are compared in scene units. Media 500 mm wide with side margins of 10 mm each
    // leaves 480 mm, multiplied by the units per millimetre.
    const double usable = (media.width - media.left - media.right) * kPixelsPerMillimetre;
    const double side = smaller_outline_side(design.footprint);
    // Only the smaller side counts, as that side can lie across the media: a design of 600 by 300
    // mm gets no warning on 480 mm, one of 600 by 500 mm does. The note is advice, and the design
    // is added either way.
    const std::string_view note = side > usable ? " This design needs wider media or resizing during preparation."
                                                : " Set copies below, then optimise.";

    const tracer::Scene& scene = design.scene;
    double width = scene.page_size.width, height = scene.page_size.height;
    // The trim box, where there is one, gives the finished size, so it takes precedence over the
    // page size in the message.
    if (scene.trim_box) {
        width = scene.trim_box->max.x - scene.trim_box->min.x;
        height = scene.trim_box->max.y - scene.trim_box->min.y;
    }
    // Scene units are 1/96 inch: a width of 192 becomes 192 × 25.4 / 96 = 50.8 mm.
    window.set_nest_queue_message(q("Added " + design.name + " \u00b7 " + fixed_text(width * 25.4 / 96, 1)
                                    + " \u00d7 " + fixed_text(height * 25.4 / 96, 1) + " mm \u00b7 1 copy."
                                    + std::string(note)));

    // Copied now because the next line moves the design away, and the text is needed at the very
    // end.
    const std::string preparation_note = design.notes;
    state.designs.push_back(std::move(design));
    state.design_sources.push_back(std::move(source));
    stop_optimisation_for_job_change(window, state);
    // Set before the refresh, which reads the selected row to decide on editability and quantity.
    window.set_nest_selected_row(int(state.designs.size() - 1));
    refresh_nest_queue_list(window, state);
    window.set_nest_quantity_text(QStringLiteral("1"));
    window.set_nest_message(q("Design captured independently. " + preparation_note));
}

// Returns true only when an entry was added or replaced. Each failure returns before the queue is
// changed, with the reason shown in the window. With update_if_editing the edited entry is
// replaced if it comes from the open file; otherwise a new entry is appended.
bool add_design_to_nest_queue(const DocumentContext& context, MainWindow& window, SmartNestState& state,
                              bool cut_only_job, bool update_if_editing)
{
    // The queue must not change under a running search, so the request is turned down and the
    // search goes on.
    if (state.optimiser_receiver) {
        window.set_nest_queue_message(q(kOptimiserRunningText));
        return false;
    }
    if (!context.app.on_ui_thread() || !context.app.window.lock()) {
        show_both(window, kWindowClosingText);
        return false;
    }

    // The borrows end when capture_document returns. The export below takes the same context and
    // works beside this copy, with no borrow of ours in its way.
    Capture capture;
    if (const Refusal refusal = capture_document(context, window, capture); refusal != Refusal::none) {
        show_both(window, refusal_text(refusal));
        return false;
    }
    // Only cut type 0 requires a cut path; with another type a scene without one passes.
    if (!has_cut_paths(capture.scene) && window.get_cut_type() == 0) {
        show_both(window, kNoCutPathText);
        return false;
    }

    // The same design only when the edited entry's snapshot names the same file.
    std::optional<std::size_t> update_index;
    if (update_if_editing && state.editing_index && *state.editing_index < state.design_sources.size()) {
        const auto& edited = state.design_sources[*state.editing_index];
        // An entry without a snapshot cannot be matched to a file, so it is left alone and the
        // design is appended.
        if (edited && edited->source.path == capture.source.source.path)
            update_index = state.editing_index;
    }

    // Cut only sticks to an entry: updating it without asking for cut only keeps it that way. The
    // snapshot is known to be non-null here, because update_index is set only after that check.
    const bool kept_cut_only = update_index && state.design_sources[*update_index]->settings.wizard_job == 0;
    const bool cut_only = cut_only_job || kept_cut_only;
    // Recorded in the snapshot before it becomes constant, so that the next update of this entry
    // recognises it as cut only again.
    if (cut_only)
        capture.source.settings.wizard_job = 0;

    // A resolution that is no usable number counts as 96 ppi, as the exports read it.
    const double ppi = capture.source.source.ppi > 0 && std::isfinite(capture.source.source.ppi)
                           ? capture.source.source.ppi
                           : 96;
    // Converts source pixels to 1/96 inch. At 300 ppi the factor is 0.32, so 3000 pixels become
    // 960 units, which is 10 inches.
    const tracer::Scene scaled = tracer::scale_scene(capture.scene, 96 / ppi);
    const auto pdf = write_export_file(context, format_pdf, scaled, kQueuedPdfTitle, kQueuedPdfLabel, cut_only);
    if (!pdf) {
        window.set_nest_queue_message(q(kCaptureFailedText));
        return false;
    }

    // The scene is reduced to its cut lines under the same flag that was given to the PDF, so that
    // the placed shape and the exported bytes show the same content.
    auto design = tracer::prepare_nest_design(capture.name, cut_only ? cut_only_scene(scaled) : scaled, pdf->bytes);
    if (!design) {
        window.set_nest_queue_message(q("Could not add design: " + design.error().message));
        window.set_nest_message(q(design.error().message));
        return false;
    }

    // Takes the snapshot out of capture, which must not be read for its source after this line.
    auto source = std::make_shared<const QueuedDesignSource>(std::move(capture.source));
    if (update_index) {
        const std::size_t i = *update_index;
        // The new design replaces the old one completely, so the count the user had set has to be
        // carried over before the assignment below.
        design->copies = state.designs[i].copies;
        std::string message = "Updated " + design->name + " \u00b7 " + std::to_string(design->copies) + " cop"
                              + (design->copies == 1 ? "y" : "ies") + " kept.";
        // The explanation appears only when the entry's past made this cut only, not when the
        // caller asked for it.
        if (kept_cut_only && !cut_only_job)
            message += " It stays Cut Only (the cut line alone, no print). For a printed copy, use Add as a new "
                       "design instead.";
        window.set_nest_queue_message(q(message));
        state.designs[i] = std::move(*design);
        state.design_sources[i] = std::move(source);
        // Editing ends before the refresh, so that the list and the editing name no longer mark
        // this entry.
        state.editing_index.reset();
        stop_optimisation_for_job_change(window, state);
        window.set_nest_selected_row(int(i));
        refresh_nest_queue_list(window, state);
        window.set_nest_message(q("Design updated in the queue. Optimise again to arrange the new version."));
        return true;
    }

    // Remembered because the index is cleared before the append, whose refresh would otherwise
    // still show an entry as being edited.
    const bool was_editing = state.editing_index.has_value();
    state.editing_index.reset();
    append_to_nest_queue(window, state, std::move(*design), std::move(source));
    // The append has already written its own queue message, so the text is read back and extended;
    // setting it earlier would lose it.
    if (update_if_editing && was_editing)
        window.set_nest_queue_message(window.get_nest_queue_message()
                                      + q(" Added as a new design: the open file isn't the queued design you were "
                                          "editing."));
    return true;
}

} // namespace kl
