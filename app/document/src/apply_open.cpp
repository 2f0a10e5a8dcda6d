/*
 * Puts the outcome of an opening in place as the current document, or reports why there is none.
 * pump_open_result takes the worker's message on the window's thread and passes it to the matching
 * apply function. Pictures and artwork then follow the same path: the source image is stored, the
 * old results are dropped, the window and log are written, and the AI tasks and the Wizard are
 * reset. After that a picture is traced, while artwork gets a design that is ready, awaited or
 * rebuilt. Borrows of the shared cells sit in short blocks, because the functions called after
 * them borrow the same cells again.
 */
#include "document/apply_open.h"
#include "document/view_refresh.h"

#include "app/log_status.h"
#include "app/utf8.h"
#include "document/open_file.h"
#include "document/scene_drawing.h"
#include "document/scene_rebuild.h"
#include "document/texts.h"
#include "tracer/import/artwork_scene.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <system_error>

namespace kl {
namespace {

// The number is raised before it is returned, so the first image gets 1 and 0 is not handed out at
// the start. Being atomic, it gives different numbers to callers on different threads.
std::atomic<std::uint64_t> image_id_counter{0};

std::uint64_t new_image_id() { return ++image_id_counter; }

QString q(const std::string& text) { return QString::fromStdString(text); }

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

// The error_code overload keeps a file that has vanished or can't be read from throwing; the size
// is only shown in the info text, so 0 will do.
std::uint64_t file_size_or_zero(const std::filesystem::path& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : std::uint64_t(size);
}

// Takes trace_after_open and retraces the image still open when it was set.
void resume_interrupted_trace(const DocumentContext& ctx)
{
    bool resume = false;
    {
        auto state = ctx.app.state->borrow_mut();
        // Reading and clearing in one step means one interruption leads to at most one retrace.
        // The flag is used up even when no source image is left to trace.
        resume = std::exchange(state->trace_after_open, false);
    }
    if (!resume)
        return;
    bool has_source = false;
    {
        auto drawings = ctx.drawings->borrow();
        has_source = drawings->source_image.has_value();
    }
    // Both borrows have ended by now, so the trace is free to borrow the state and the drawings
    // itself.
    if (has_source)
        start_trace(ctx);
}

// The window steps shared by both kinds of opened document.
void show_new_document(MainWindow& window, std::uint32_t revision)
{
    window.set_edit_as_vector(false);
    window.set_document_open(true);
    window.set_smart_select_active(false);
    window.set_smart_select_subject_set(false);
    reset_result_view(window);
    window.set_render_revision(int(revision));
    window.set_view_zoom(1.0f);
    window.set_view_pan_x(0.0f);
    window.set_view_pan_y(0.0f);
    // Mode 3 shows the output scene's SVG text, and the callers have just dropped that scene, so
    // the pane goes back to mode 0. Other modes are kept.
    if (window.get_preview_mode() == 3)
        window.set_preview_mode(0);
}

void reset_file_cut_line_view(const DocumentContext& ctx)
{
    if (auto window = ctx.window_here()) {
        window->set_use_file_cut_lines(true);
        window->set_file_cut_lines_found(false);
        window->set_other_spot_names_text(QString());
    }
}

// Rounds up so that a partly covered last pixel still gets room: 640.2 gives 641. The negated test
// also catches NaN, so zero, negative and NaN sides all give 1. The upper limit is applied before
// the cast, since converting a double that doesn't fit is undefined.
std::uint32_t canvas_side(double v)
{
    const double c = std::ceil(v);
    if (!(c >= 1))
        return 1;
    return c >= double(std::numeric_limits<std::uint32_t>::max()) ? std::numeric_limits<std::uint32_t>::max()
                                                                  : std::uint32_t(c);
}

// The same limits as canvas_side, but to the nearest whole number: 595.28 gives 595 here and 596
// there, and 0.4 gives 1. Used for the size reported for a page, not for the canvas it is drawn
// on.
std::uint32_t rounded_side(double v)
{
    const double r = std::round(v);
    if (!(r >= 1))
        return 1;
    return r >= double(std::numeric_limits<std::uint32_t>::max()) ? std::numeric_limits<std::uint32_t>::max()
                                                                  : std::uint32_t(r);
}

// EPS, SVG and traced artwork are named by their kind alone. The PDF kind leaves the switch and is
// told apart by the file's extension, so "logo.AI" is labelled AI and anything else PDF.
std::string kind_label(const tracer::import::ImportedArtwork& artwork, const std::filesystem::path& path)
{
    using tracer::import::ArtworkKind;
    switch (artwork.kind) {
    case ArtworkKind::Eps: return "EPS";
    case ArtworkKind::Svg: return "SVG";
    case ArtworkKind::Traced: return "traced";
    case ArtworkKind::Pdf: break;
    }
    return file_extension_lower(path) == "ai" ? "AI" : "PDF";
}

// Empty when no font was replaced, which also clears the note of the document before. Several
// replacements are joined with "; ", with none before the first.
std::string font_note(const tracer::import::ImportedArtwork& artwork)
{
    if (artwork.font_replacements.empty())
        return {};
    std::string note = artwork.font_replacements.size() == 1 ? "A font in this file was replaced"
                                                              : "Fonts in this file were replaced";
    note += ": ";
    const auto parts = format_font_replacements(artwork.font_replacements);
    for (std::size_t i = 0; i < parts.size(); ++i)
        note += (i ? "; " : "") + parts[i];
    note += ". Letter shapes and spacing may differ — check the text and its cut line before cutting, or convert the "
            "text to outlines in your design program.";
    return note;
}

} // namespace

// Drops the prepared scene together with the record of what it was made from, and the cut line
// edits that belong to it. The output scene and the trace result stay; forget_document_results
// drops those as well.
void clear_derived_state(DocumentState& state)
{
    state.prepared.reset();
    state.prepared_from.reset();
    state.cut_editor_has_edits = false;
    state.cut_paths.clear();
    state.straighten_active = false;
}

// Expects both cells to be borrowed by the caller, and leaves doc.artwork alone: a picture's
// opening clears it and an artwork's opening replaces it. The raised revision is returned so that
// the caller can hand it to the window once the borrows have ended.
std::uint32_t forget_document_results(AppState& app, DocumentState& doc)
{
    doc.output_scene.reset();
    drop_output_copy(doc);
    doc.trace_result.reset();
    doc.trace_notices = {};
    clear_derived_state(doc);
    doc.vector_artwork.reset();
    doc.rebuild_requested = false;
    cancel_job(doc.rebuild_job);
    app.background_picks.clear();
    for (auto& picks : app.ink_picks)
        picks.clear();
    app.selected_point.reset();
    return ++app.preview_revision;
}

// Ends what is running or due without touching the results, so the document on show stays as it
// is. Clearing trace_after_open as well means that a later failed opening won't start the
// abandoned trace again.
void abandon_running_work(AppState& app, DocumentState& doc)
{
    ++app.job_counter;
    cancel_job(doc.trace_job);
    cancel_job(doc.open_job);
    doc.rebuild_requested = false;
    cancel_job(doc.rebuild_job);
    drop_output_copy(doc);
    app.retrace_deadline.reset();
    app.trace_after_open = false;
}

// Does nothing on a thread other than the window's, so a message from a worker has to be brought
// over first. The window is held weakly and may already be gone.
void show_error_card(std::thread::id ui_thread, const std::weak_ptr<MainWindow>& window, const std::string& title,
                     const std::string& message, const std::string& detail)
{
    if (std::this_thread::get_id() != ui_thread)
        return;
    const auto w = window.lock();
    if (!w)
        return;
    w->set_notice_card(NoticeCard{q(title), q(message), q(detail), 0, true});
    w->set_notice_text(q(title));
}

// Reached when the worker's end of the channel closed without delivering a result. The document
// that was open has not been changed, so its interrupted trace can go on.
void apply_open_reader_lost(const DocumentContext& ctx)
{
    if (auto window = ctx.window_here())
        window->set_busy(false);
    show_error_card(ctx.app.ui_thread, ctx.app.window, "Opening failed", "The file reader stopped unexpectedly.", "");
    resume_interrupted_trace(ctx);
}

// Nothing has been stored at this point, so the former document remains. The reason goes to the
// notice, the log and the status line, and then a trace that the opening interrupted is taken up
// again.
void apply_open_failed(const DocumentContext& ctx, const std::filesystem::path& path, const std::string& text)
{
    if (auto window = ctx.window_here()) {
        window->set_busy(false);
        window->set_notice_text(q(text));
    }
    append_log(ctx.app, "[open] " + path_text(path) + ": " + text);
    show_status(ctx.app, text);
    resume_interrupted_trace(ctx);
}

void apply_raster_opened(const DocumentContext& ctx, const std::filesystem::path& path, OpenedRaster raster)
{
    {
        auto state = ctx.app.state->borrow_mut();
        // The flag refers to the image being replaced. The new one gets its own trace at the end
        // of this function, so a flag left standing would cause a needless second run after some
        // later failure.
        state->trace_after_open = false;
    }
    const std::string name = file_name_text(path);
    const Image thumbnail = Image::from(std::move(raster.thumbnail));
    const std::uint64_t bytes = file_size_or_zero(path);
    for (const auto& note : raster.load_notes)
        append_log(ctx.app, note);
    // 96 ppi is left out of the info text; the log line further down gives the figure in every
    // case.
    const std::string ppi_text = raster.ppi != 96 ? " · " + fixed_text(raster.ppi, 0) + " ppi" : "";
    const std::string alpha_text = raster.has_alpha ? " · alpha" : "";
    const std::uint32_t w = raster.width, h = raster.height;
    const double ppi = raster.ppi;
    const std::string label = raster.format_label;

    {
        auto drawings = ctx.drawings->borrow_mut();
        SourceImage source;
        source.path = path;
        source.preview = std::move(raster.preview);
        source.preview_drawing = std::move(raster.preview_drawing);
        source.working_image = std::make_shared<const tracer::RgbRaster>(std::move(raster.working_image));
        source.source_image = std::make_shared<const tracer::RgbaRaster>(std::move(raster.source_rgba));
        source.ppi = ppi;
        source.image_id = new_image_id();
        source.transparency_key = raster.transparency_key;
        source.width = w;
        source.height = h;
        drawings->source_image = std::move(source);
        drawings->clear_trees();
    }
    std::uint32_t revision = 0;
    {
        auto state = ctx.app.state->borrow_mut();
        auto doc = ctx.document->borrow_mut();
        // A picture takes the place of any artwork, so the artwork, the kept pixels and the
        // subject selection of the former document all go before its results are dropped.
        doc->artwork.reset();
        doc->original_pixels.reset();
        doc->smart_select_session = false;
        doc->smart_select_subject.reset();
        state->smart_select_overlay_svg.clear();
        revision = forget_document_results(*state, *doc);
    }
    if (auto window = ctx.window_here()) {
        window->set_vector_mode(false);
        window->set_artwork_note_text(QString());
        window->set_source_name_text(q(name));
        window->set_source_info_text(q(std::to_string(w) + " × " + std::to_string(h) + " px" + ppi_text + " · " + label
                                       + alpha_text + " · " + size_text(bytes)));
        window->set_source_image(thumbnail);
        window->set_source_dimensions_text(q(std::to_string(w) + " × " + std::to_string(h)));
        window->set_document_notice(QString());
        show_new_document(*window, revision);
    }
    // The printed size is pixels × 25.4 / ppi: 1200 px at 300 ppi is logged as 101.6 mm.
    append_log(ctx.app, "[load] " + path_text(path) + " (" + std::to_string(w) + "×" + std::to_string(h) + ", " + label
                            + ", " + fixed_text(ppi, 0) + " ppi: " + fixed_text(w * 25.4 / ppi, 1) + " × "
                            + fixed_text(h * 25.4 / ppi, 1) + " mm)");
    cancel_ai_tasks(ctx);
    reset_wizard_state(ctx);
    reset_file_cut_line_view(ctx);
    // Tracing comes last, when the new source image is stored and no result of the former document
    // is left to be mixed up with it.
    start_trace(ctx);
}

// Fails when there is no scene, when the scene can't be drawn, when the opening is stopped and
// when the pictures can't be made. `made` may be null and is filled only on success, so a caller
// must not read it after a failure.
tracer::Result<ArtworkDisplay> draw_opened_artwork(const tracer::import::ImportedArtwork& artwork,
                                                  std::optional<tracer::Scene> scene,
                                                  std::shared_ptr<const SceneDrawing>* made,
                                                  const tracer::StopProbe& stopped)
{
    if (!scene)
        return tracer::fail("its page has no printed artwork");
    // The scene is drawn as it stands, pictures from their decoded pixels: no SVG
    // text in between, which for a page of many objects cost far more than drawing.
    auto drawing = SceneDrawing::make(std::make_shared<const tracer::Scene>(std::move(*scene)));
    if (!drawing)
        return std::unexpected(std::move(drawing).error());
    // Making it looked every shape's colour up in tables it has let go; the
    // page is drawn beside the design's preparation, whose peak comes meanwhile.
    return_freed_memory(artwork.objects.size());

    const double w = artwork.page_size.width, h = artwork.page_size.height;
    // The longer side, or the other one when one of them is NaN, because std::max does not
    // reliably pass over a NaN.
    const double m = std::isnan(w) ? h : std::isnan(h) ? w : std::max(w, h);
    // Fits the longer side to 4096 pixels but enlarges at most four times: a page 2048 long is
    // drawn at 2, one 512 long at 4 instead of 8, giving 2048 pixels. The thumbnail works likewise
    // with 640, so 1024 gives 0.625.
    const double preview_scale = std::min(4096 / m, 4.0);
    const double thumb_scale = std::min(640 / m, 4.0);
    // The thumbnail is the preview reduced: drawing every object again at a
    // seventh of the size cost as much as the first drawing. It is reduced from
    // the preview's own pixels, with no converted copy of them beside it, band by
    // band as the preview's rows it reads are drawn: after the whole page it added
    // a quarter of a second on the way to showing it. The preview is held once, by
    // the source pane's drawing too: a copy of it was tens of MB.
    auto pictures = render_preview_and_thumbnail(**drawing, preview_scale, canvas_side(w * preview_scale),
                                                 canvas_side(h * preview_scale), thumb_scale,
                                                 canvas_side(w * thumb_scale), canvas_side(h * thumb_scale), stopped);
    // Missing pictures alone don't tell a stop from a page that is too large, so the probe is
    // asked again. It may be empty, hence the test before the call.
    if (!pictures && stopped && stopped())
        return tracer::fail("the opening was stopped");
    if (!pictures)
        return tracer::fail("too large to display");
    auto& preview = pictures->preview;
    auto& thumb = pictures->thumbnail;
    auto shown = std::make_shared<const Pixmap>(std::move(preview));
    // The drawing is given the page's own rounded size, not the enlarged canvas's, so it agrees
    // with the width and height stored for the source image.
    auto source = make_pixmap_drawing(shown, rounded_side(w), rounded_side(h));
    if (made)
        *made = std::move(*drawing);
    return ArtworkDisplay{std::move(shown), std::move(thumb), std::move(source)};
}

// For artwork that arrives without pictures: they are drawn here, on the calling thread, and the
// other overload does the rest. It is passed neither a finished nor a pending design, so that path
// ends in rebuild_scene.
void apply_artwork_opened(const DocumentContext& ctx, const std::filesystem::path& path,
                          tracer::import::ImportedArtwork artwork)
{
    std::optional<tracer::Scene> scene;
    if (ctx.steps && ctx.steps->artwork_to_scene)
        scene = ctx.steps->artwork_to_scene(artwork, {}, false);
    else
        scene = tracer::import::artwork_to_scene(artwork, {}, false);
    auto display = draw_opened_artwork(artwork, std::move(scene));
    // Returning here leaves the open document untouched, since nothing has been stored yet.
    if (!display) {
        report_open_failure(ctx, path, display.error().message);
        return;
    }
    apply_artwork_opened(ctx, path,
                         DrawnArtwork{std::make_shared<const tracer::import::ImportedArtwork>(std::move(artwork)),
                                      std::move(*display), std::nullopt, {}, std::nullopt});
}

// Stores artwork whose pictures are already drawn. The design is dealt with only after the
// document, the window and the resets are done, because finishing or rebuilding it works on the
// new document.
void apply_artwork_opened(const DocumentContext& ctx, const std::filesystem::path& path, DrawnArtwork drawn)
{
    const tracer::import::ImportedArtwork& artwork = *drawn.artwork;
    ArtworkDisplay& display = drawn.display;
    const std::string name = file_name_text(path);
    const double w = artwork.page_size.width, h = artwork.page_size.height;
    auto& preview = display.preview;
    auto& thumb = display.thumb;
    const std::string kind = kind_label(artwork, path);
    // Page units are 96 to the inch, so a page 96 wide is 25.4 mm and one 793.7 wide about 210 mm.
    const double w_mm = w * 25.4 / 96, h_mm = h * 25.4 / 96;
    const std::uint64_t bytes = file_size_or_zero(path);
    const std::vector<std::string> warnings = artwork.warnings;
    const std::string note = font_note(artwork);
    const std::size_t shapes = artwork.objects.size();

    {
        auto drawings = ctx.drawings->borrow_mut();
        SourceImage source;
        source.path = path;
        source.preview = std::move(preview);
        source.preview_drawing = std::move(display.preview_drawing);
        // Artwork is not traced, so its working image is a single white pixel; the real extent is
        // in width and height below.
        source.working_image = std::make_shared<const tracer::RgbRaster>(
            tracer::RgbRaster{1, 1, tracer::FreshBytes(3, 255)});
        source.ppi = 96;
        source.image_id = new_image_id();
        source.width = rounded_side(w);
        source.height = rounded_side(h);
        drawings->source_image = std::move(source);
        drawings->clear_trees();
    }
    std::uint32_t revision = 0;
    {
        auto state = ctx.app.state->borrow_mut();
        auto doc = ctx.document->borrow_mut();
        revision = forget_document_results(*state, *doc);
        // The pointer is copied, not moved: `artwork` above refers to the same object and must
        // stay valid.
        doc->artwork = drawn.artwork;
        state->trace_after_open = false;
    }
    const std::string mm = fixed_text(w_mm, 1) + " × " + fixed_text(h_mm, 1) + " mm";
    if (auto window = ctx.window_here()) {
        window->set_vector_mode(true);
        window->set_busy(false);
        window->set_source_name_text(q(name));
        window->set_source_info_text(
            q(kind + " · " + mm + " · " + std::to_string(shapes) + " shapes · " + size_text(bytes)));
        window->set_source_image(Image::from(unpremultiply(thumb)));
        window->set_artwork_note_text(q(note));
        window->set_source_dimensions_text(q(mm));
        show_new_document(*window, revision);
    }
    append_log(ctx.app, "[open] " + path_text(path) + " (" + kind + ", " + fixed_text(w_mm, 1) + "×"
                            + fixed_text(h_mm, 1) + " mm, " + std::to_string(shapes) + " shapes)");
    for (const auto& warning : warnings)
        append_log(ctx.app, "        note: " + warning);
    cancel_ai_tasks(ctx);
    reset_wizard_state(ctx);
    reset_file_cut_line_view(ctx);
    // The worker's design stands when the settings it was made with still hold;
    // one still being prepared is waited for as a rebuild's result.
    const auto now = ctx.window_here();
    // False as well when the window is gone. A design made with another background or cut setting
    // would not match what the window shows, so it is not used.
    const bool design_holds = now && now->get_bg_remove() == drawn.made_with.bg_remove
                              && now->get_cut_enabled() == drawn.made_with.cut_enabled;
    if (drawn.design && design_holds)
        finish_prepared_design(ctx, std::move(*drawn.design));
    else if (drawn.pending && design_holds)
        await_prepared_design(ctx, std::move(*drawn.pending), drawn.made_with);
    else {
        // Nobody will collect this design any more, so its worker is told to stop before the same
        // work begins anew.
        if (drawn.pending)
            drawn.pending->stop->store(true);
        rebuild_scene(ctx);
    }
    // Written after the design steps, so that this notice is the one left standing if they set one
    // of their own. Without warnings the document notice is set to an empty text.
    if (auto window = ctx.window_here()) {
        std::string notice = "Opened " + kind + " artwork: " + std::to_string(shapes)
                             + " shapes, used exactly as in the file — nothing is traced. Exports keep the original "
                               "artwork and add only the cut and special-ink layers you choose.";
        std::string warned;
        for (const auto& warning : warnings)
            warned += (warned.empty() ? "" : " ") + warning;
        if (!warned.empty())
            notice += " " + warned;
        window->set_notice_text(q(notice));
        window->set_document_notice(q(warned));
        window->set_result_stats_2(QStringLiteral("—"));
        window->set_result_stats_6(QStringLiteral("—"));
    }
}

// Handles at most one message per call. While the channel is empty the job stays in place for the
// next call; a closed channel counts as a lost reader.
void pump_open_result(const DocumentContext& ctx)
{
    if (!ctx.app.on_ui_thread())
        return;
    std::optional<OpenResult> message;
    bool lost = false;
    {
        // The document's borrow must end with this block, since the apply functions below borrow
        // it mutably themselves.
        auto doc = ctx.document->borrow_mut();
        if (!doc->open_job)
            return;
        auto received = doc->open_job->receiver.try_recv();
        if (received.status == tracer::RecvStatus::Empty)
            return;
        if (received.has_value()) {
            if (received.value->job == doc->open_job->job)
                message = std::move(received.value);
        } else {
            lost = true;
        }
        // The stop of an opening whose design is still being prepared goes with it.
        const auto* drawn = message ? std::get_if<DrawnArtwork>(&message->outcome) : nullptr;
        if (drawn && drawn->pending)
            doc->open_job.reset();
        else
            cancel_job(doc->open_job);
    }
    if (lost) {
        apply_open_reader_lost(ctx);
        return;
    }
    if (!message)
        return; // a superseded opening: dropped unread
    // Only the outcome is moved, so message->path can still be read in the branches. The last
    // branch gets artwork without pictures and picks the overload that draws them first.
    std::visit(
        [&](auto&& outcome) {
            using T = std::decay_t<decltype(outcome)>;
            if constexpr (std::is_same_v<T, OpenFailed>)
                apply_open_failed(ctx, message->path, outcome.text);
            else if constexpr (std::is_same_v<T, OpenedRaster>)
                apply_raster_opened(ctx, message->path, std::move(outcome));
            else if constexpr (std::is_same_v<T, DrawnArtwork>)
                apply_artwork_opened(ctx, message->path, std::move(outcome));
            else
                apply_artwork_opened(ctx, message->path, std::move(outcome));
        },
        std::move(message->outcome));
}

} // namespace kl
