/*
 * Carries out the window's document commands: opening a file or the sample, stopping work,
 * resetting options and turning preview clicks into picks. A click is mapped from pane to drawing
 * coordinates by pane_to_image, then goes to the first mode that claims it: Wizard, Smart Select,
 * ink, cut line or background. Picks land in the shared app state, and rebuild_scene makes the
 * drawing follow them. Handlers copy what they need out of the state cells and let their borrows
 * end before they open a dialog, start a task or rebuild.
 */
#include "handlers/document_handlers.h"

#include "app/atomic_write.h"
#include "document/open_file.h"
#include "document/scene_rebuild.h"
#include "document/tracing.h"
#include "document/vector_edit.h"
#include "document/view_refresh.h"
#include "tracer/import/artwork.h"

#if KL_HANDLERS_SMART_SELECT
#include "smartselect/smart_select.h"
#endif

#include <QString>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kl {

namespace {

// The opened source's path and pixel size, when a document is open.
struct OpenedSource {
    std::filesystem::path path;
    float width = 0;
    float height = 0;
};

// Returns copies, so the borrow of the drawings ends here and a caller can open a dialog or start
// work while holding the result.
std::optional<OpenedSource> opened_source(const HandlerContext& ctx)
{
    const auto drawings = ctx.doc.drawings->borrow();
    if (!drawings->source_image)
        return std::nullopt;
    const SourceImage& source = *drawings->source_image;
    return OpenedSource{source.path, float(source.width), float(source.height)};
}

ScenePoint map_click(const PreviewClick& click, const MainWindow& window, float width, float height, float dx = 0)
{
    // The window's pan is multiplied by the click's scale to bring it into the same units as the
    // pane size and the click position. `dx` shifts the click sideways, which lets a caller
    // measure a pane distance in image units.
    const float s = click.scale;
    return pane_to_image(click.width, click.height, s, window.get_view_zoom(), window.get_view_pan_x() * s,
                         window.get_view_pan_y() * s, width, height, click.x + dx, click.y);
}

bool inside(const ScenePoint& p, double width, double height)
{
    // Half-open ranges: in a drawing 100 wide, x = 99.9 is inside and x = 100 is not. NaN fails
    // the comparisons and counts as outside.
    return p.x >= 0 && p.x < width && p.y >= 0 && p.y < height;
}

// Byte for byte first, then component by component.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b)
{
    if (a.native() == b.native())
        return true;
    // Catches different spellings of one path, such as /a//b and /a/b, which have equal
    // components. Nothing is looked up on disk, so links aren't followed.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

void open_file_handler(const HandlerContext& ctx)
{
    FileDialogRequest request = open_image_dialog_request();
    if (const auto source = opened_source(ctx)) {
        const std::filesystem::path folder = source->path.parent_path();
        // The dialog starts next to the open document, except when that is the sample: its folder
        // belongs to the program, so the start folder stays unset.
        if (!same_folder(folder, sample_sticker_path(ctx.doc.environment()).parent_path()))
            request.start_folder = folder;
    }
    const auto chosen = ctx.dialogs().open_file(request);
    if (chosen)
        open_file(ctx.doc, *chosen);
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // An empty file gives an empty string, which differs from the "nothing" returned when the file
    // can't be opened or read.
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (in.bad())
        return std::nullopt;
    return bytes;
}

void open_sample_handler(const HandlerContext& ctx)
{
    const std::filesystem::path path = sample_sticker_path(ctx.doc.environment());
    const std::string_view carried = sample_sticker_bytes();
    const auto existing = read_whole_file(path);
    // The sample is written when it is missing, unreadable or differs from the bytes the program
    // carries, so an edited copy is restored and an intact one isn't touched.
    if (!existing || *existing != carried) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        std::string failure;
        if (ec)
            failure = ec.message();
        else if (auto written = write_file_atomically(path, carried); !written)
            failure = written.error().message();
        // A folder that couldn't be made skips the write, so the message names the first cause.
        // Returning here leaves the current document open.
        if (!failure.empty()) {
            log_line(ctx, "[load] sample: " + failure);
            status(ctx, "The sample couldn't be prepared (" + failure + "). Choose a file of your own instead.");
            return;
        }
    }
    log_line(ctx, "[load] sample sticker");
    open_file(ctx.doc, path);
}

void stop_handler(const HandlerContext& ctx)
{
    bool stopped_opening = false;
    bool had_result = false;
    // Choosing a job on a traced image first converts the trace on a worker; a Cancel
    // then stops that conversion as it stops the preparation after it.
    const bool stopped_converting = stop_vector_conversion(ctx.doc);
    // Called in a statement of its own: joined to the call above with ||, it would be skipped
    // whenever a conversion had been stopped.
    const bool stopped_preparing = stop_design_preparation(ctx.doc);
    bool tracing = false;
    {
        const auto state = ctx.app().state->borrow();
        const auto doc = ctx.doc.document->borrow();
        // Wider than its name: a running opening and a retrace still waiting for its deadline
        // count too, and are cancelled further down.
        tracing = doc->trace_job || doc->open_job || state->retrace_deadline;
    }
    if (!tracing) {
        if (stopped_preparing || stopped_converting) {
            log_line(ctx, "[vector] preparing the design stopped by the user");
            with_window(ctx, [](MainWindow& w) { w.set_busy(false); });
            // The flags choose what to fall back on. No artwork means the conversion hadn't
            // landed, Traced artwork came out of a trace, and other artwork was opened as such.
            // They are copied out under a borrow that ends before the calls below change the
            // document.
            bool traced = false, opened = false, designed = false;
            {
                const auto doc = ctx.doc.document->borrow();
                traced = doc->artwork && doc->artwork->kind == tracer::import::ArtworkKind::Traced;
                opened = doc->artwork && !traced;
                designed = doc->prepared != nullptr;
            }
            if (opened && !designed) {
                // The opening's own design was still to come: without it the artwork
                // can be neither cut nor exported, so stopping it stops the opening.
                log_line(ctx, "[load] opening stopped by the user");
                clear_document(ctx.doc);
                with_window(ctx, [](MainWindow& w) { w.set_notice_text(QStringLiteral("Opening stopped")); });
                status(ctx, "Opening stopped. The artwork was not kept; open it again to go on.");
            } else if (traced) {
                // The shapes made from the trace have no outline yet: the design goes
                // back to the traced image, whose outline is ready at once.
                back_to_tracing(ctx.doc);
                status(ctx, "Preparing stopped. The design stays the traced image, ready to use as it is.");
            } else if (!opened) {
                // Stopped before the conversion landed: the job chosen meanwhile left
                // its rebuild to the conversion, so the traced image is rebuilt here.
                rebuild_scene(ctx.doc);
                status(ctx, "Preparing stopped. The design stays the traced image, ready to use as it is.");
            } else {
                // Opened artwork has no simpler form to fall back on: what was last
                // prepared stays shown and in use.
                status(ctx, "Preparing stopped. The design stays as it was last prepared; change a setting to "
                            "prepare it again.");
            }
        }
        return;
    }
    {
        // Both cells are borrowed together, so jobs, counter and deadline change as one step. The
        // borrows end before the window, the log or a new trace is touched.
        auto state = ctx.app().state->borrow_mut();
        auto doc = ctx.doc.document->borrow_mut();
        ++state->job_counter;
        cancel_job(doc->trace_job);
        // Noted before cancel_job is handed the job, because the choice of message below depends
        // on it.
        stopped_opening = doc->open_job.has_value();
        cancel_job(doc->open_job);
        // Without this a retrace that was merely scheduled would still start after the user
        // pressed stop.
        state->retrace_deadline.reset();
        had_result = doc->trace_result != nullptr;
    }
    // Checked ahead of the trace: if an opening and a trace were both stopped, the user hears
    // about the opening.
    if (stopped_opening) {
        log_line(ctx, "[load] opening stopped by the user");
        with_window(ctx, [](MainWindow& w) {
            w.set_busy(false);
            w.set_notice_text(QStringLiteral("Opening stopped"));
        });
        status(ctx, "Opening stopped. Nothing was changed.");
        // A trace that was waiting for this opening now applies to the image still open, if there
        // is one. Taking the flag and clearing it together keeps it from acting on a later
        // opening.
        const bool resume = std::exchange(ctx.app().state->borrow_mut()->trace_after_open, false);
        if (resume && opened_source(ctx))
            start_trace(ctx.doc);
        return;
    }
    log_line(ctx, "[trace] stopped by the user");
    // With an earlier result there is still a preview to show, so a short notice is enough.
    // Without one the pane has no trace to show, and the card further down explains how to go on.
    if (had_result) {
        with_window(ctx, [](MainWindow& w) {
            w.set_busy(false);
            w.set_notice_text(QStringLiteral("Update stopped. The preview shows the previous settings."));
        });
        status(ctx, "Update stopped. The preview still shows the previous settings; click Retrace to apply the new "
                    "ones.");
        return;
    }
    with_window(ctx, [](MainWindow& w) {
        w.set_busy(false);
        NoticeCard card;
        card.title = QStringLiteral("Tracing stopped");
        card.message = QStringLiteral(
            "Your image is still open. To trace it, open it again, or click Retrace in Advanced mode.");
        card.detail = QStringLiteral("Very large images take longer. A smaller copy of the image traces much faster.");
        card.kind = 1;
        card.shown = true;
        w.set_notice_card(card);
        w.set_notice_text(QStringLiteral("Tracing stopped. Your image is still open; open it again to trace it."));
    });
}

void reset_trace_options_handler(const HandlerContext& ctx)
{
    with_window(ctx, [](MainWindow& w) {
        w.set_colors_auto(true);
        w.set_smoothing_auto(true);
        w.set_noise_auto(true);
        w.set_simplify_auto(true);
        w.set_corners(76.0f);
        w.set_output_style(0);
    });
    // Scheduled once, after the values are written, so a single retrace covers the whole reset.
    schedule_retrace(ctx.doc);
}

void clear_smart_select_subject_handler(const HandlerContext& ctx)
{
    // The document's subject, the applied Smart Select result and the window's flag and text
    // describe the same thing, so they are cleared together. The rebuild comes last and therefore
    // no longer finds the subject.
    ctx.doc.document->borrow_mut()->smart_select_subject.reset();
#if KL_HANDLERS_SMART_SELECT
    // The initialiser ends the borrow of the app state before the Smart Select cell is borrowed in
    // the next statement.
    if (auto cell = ctx.app().state->borrow()->smart_select)
        cell->borrow_mut()->applied.reset();
#endif
    with_window(ctx, [](MainWindow& w) {
        w.set_smart_select_subject_set(false);
        w.set_smart_select_subject_text(QString());
    });
    rebuild_scene(ctx.doc);
}

// Clears the background pick (and with `objects` the object picks), then rebuilds.
void reset_picks(const HandlerContext& ctx, bool objects)
{
    {
        auto state = ctx.app().state->borrow_mut();
        state->selected_point.reset();
        if (objects)
            state->background_picks.clear();
    }
    // Runs after the exclusive borrow above has ended; the rebuild has to read the picks just
    // changed.
    rebuild_scene(ctx.doc);
}

// The Wizard's click picks the background in the drawing the Wizard shows.
void wizard_background_click(const HandlerContext& ctx, const MainWindow& window, const PreviewClick& click)
{
    if (window.get_smart_select_subject_set()) {
        status(ctx, "Use Advanced to edit the Smart Select subject.");
        return;
    }
    double ox = 0, oy = 0, w = 0, h = 0;
    {
        const auto doc = ctx.doc.document->borrow();
        // Without a drawing there is nothing to map the click onto, so it is ignored silently.
        if (!doc->output_scene)
            return;
        const tracer::Scene& scene = doc->output_scene->scene;
        // With a trim box the click is mapped against the box's size, otherwise against the page,
        // whose origin stays at 0, 0.
        if (scene.trim_box) {
            ox = scene.trim_box->min.x;
            oy = scene.trim_box->min.y;
            w = scene.trim_box->max.x - scene.trim_box->min.x;
            h = scene.trim_box->max.y - scene.trim_box->min.y;
        } else {
            w = scene.page_size.width;
            h = scene.page_size.height;
        }
    }
    ScenePoint p = map_click(click, window, float(w), float(h));
    // Mapping gives a position within the trim box; adding its corner turns that into scene
    // coordinates. For a box from (10, 20) to (110, 70), a click mapped to (5, 5) becomes (15,
    // 25).
    p.x += ox;
    p.y += oy;
    ctx.app().state->borrow_mut()->selected_point = p;
    rebuild_scene(ctx.doc);
}

#if KL_HANDLERS_SMART_SELECT
// A click of an open Smart Select session; false when no session is open.
bool smart_select_click(const HandlerContext& ctx, const MainWindow& window, const PreviewClick& click)
{
    // The cell is copied out so the app state isn't borrowed while the click is added.
    const auto cell = ctx.app().state->borrow()->smart_select;
    if (!cell || !cell->borrow()->session)
        return false;
    if (const auto source = opened_source(ctx)) {
        const ScenePoint p = map_click(click, window, source->width, source->height);
        smartselect::add_smart_select_click(ctx.doc, p.x, p.y);
    }
    // An open session consumes the click even when no source is open, so it can't fall through to
    // the ink, cut or background picks.
    return true;
}
#else
bool smart_select_click(const HandlerContext&, const MainWindow&, const PreviewClick&) { return false; }
#endif

void preview_clicked_handler(const HandlerContext& ctx, const PreviewClick& click)
{
    const auto window = ctx.window();
    if (!window)
        return;
    // The order of the checks from here on is the priority of the modes. An active Smart Select
    // takes clicks even in the Wizard.
    if (window->get_wizard_mode() && !window->get_smart_select_active()) {
        wizard_background_click(ctx, *window, click);
        return;
    }
    if (smart_select_click(ctx, *window, click))
        return;
    if (const int ink = window->get_ink_pick_mode(); ink != 0) {
        // Modes 1 (white) and 2 (gloss) name an ink; any other value picks nothing.
        const auto source = opened_source(ctx);
        // An unknown mode ends the click here instead of letting it reach the cut or background
        // picks, and keeps `ink - 1` below within 0 and 1.
        if (!source || (ink != 1 && ink != 2))
            return;
        const ScenePoint p = map_click(click, *window, source->width, source->height);
        // Modes count from 1 and the ink index from 0, so white (1) is passed as 0 and gloss (2)
        // as 1.
        pick_ink_shape_at_point(ctx.doc, std::uint32_t(ink - 1), p.x, p.y, click.shift);
        return;
    }
    if (window->get_cut_editing() && window->get_cut_enabled()) {
        const auto source = opened_source(ctx);
        if (!source)
            return;
        const ScenePoint p = map_click(click, *window, source->width, source->height);
        // The same click moved 8 scaled pane pixels to the right; its distance from `p` shows how
        // much of the image those pixels cover at the current zoom.
        const ScenePoint q = map_click(click, *window, source->width, source->height, 8 * click.scale);
        // Keeps the grab distance steady on screen: at 2 pane pixels per image unit and scale 1,
        // it is 4 units. The floor of 0.5 keeps it from shrinking towards zero at high zoom.
        const double tolerance = std::max(std::abs(q.x - p.x), 0.5);
        if (window->get_cut_edit_tool() == 1)
            pick_straighten_point(ctx.doc, p.x, p.y, tolerance, click.shift || window->get_straighten_hv_lock());
        else
            edit_cut_at_point(ctx.doc, p.x, p.y, tolerance, click.mode);
        return;
    }
    if (!window->get_bg_remove()) {
        status(ctx, "Turn on Remove background to select regions.");
        return;
    }
    // A Smart Select subject settles the background by itself, so a region pick is refused with a
    // hint instead of being stored.
    if (ctx.doc.document->borrow()->smart_select_subject) {
        status(ctx, "The Smart Select subject defines the background — use Edit Smart Select… to change it.");
        return;
    }
    const auto source = opened_source(ctx);
    if (!source)
        return;
    const ScenePoint p = map_click(click, *window, source->width, source->height);
    {
        auto state = ctx.app().state->borrow_mut();
        // A click beside the image is a way to clear the background pick; the rebuild follows in
        // both cases.
        if (inside(p, source->width, source->height))
            state->selected_point = p;
        else
            state->selected_point.reset();
    }
    rebuild_scene(ctx.doc);
}

// What a point hits: an object or region index, or nothing. Two picks that hit
// the same index, or both nothing, are the same pick.
std::optional<std::uint64_t> hit_at(const DocumentState& doc, const ScenePoint& p)
{
    // Artwork comes before the trace: shapes converted from a trace can exist together with its
    // result, and then the shapes are what gets picked.
    if (doc.artwork)
        return tracer::import::find_object_at_point(*doc.artwork, p.x, p.y);
    if (doc.trace_result) {
        const tracer::TraceResult& trace = *doc.trace_result;
        // Written as a negated "both at least 0" so that NaN is turned away too, before the
        // conversion to an index.
        if (!(p.x >= 0 && p.y >= 0))
            return std::nullopt;
        const double fx = std::floor(p.x), fy = std::floor(p.y);
        if (fx >= double(trace.width) || fy >= double(trace.height))
            return std::nullopt;
        // Labels are stored row by row: with a width of 100, the point (12.7, 3.2) lies in pixel
        // (12, 3) and reads label 3 * 100 + 12 = 312.
        const std::size_t at = std::size_t(fy) * std::size_t(trace.width) + std::size_t(fx);
        // Guards against a label list shorter than width times height.
        if (at >= trace.labels.size())
            return std::nullopt;
        return trace.labels[at];
    }
    return std::nullopt;
}

void artwork_object_clicked_handler(const HandlerContext& ctx)
{
    // An empty optional stands for a missing window, which keeps that case apart from a flag that
    // is really false.
    const auto removed = read_window(ctx, [](MainWindow& w) { return std::optional<bool>(w.get_picked_shape_removed()); },
                                     std::optional<bool>());
    if (!removed)
        return;
    {
        auto state = ctx.app().state->borrow_mut();
        // This handler gets no coordinates; it works on the point left by an earlier preview click
        // and does nothing if that was cleared.
        if (!state->selected_point)
            return;
        const ScenePoint point = *state->selected_point;
        const auto doc = ctx.doc.document->borrow();
        const auto hit = hit_at(*doc, point);
        auto& picks = state->background_picks;
        const auto before = picks.size();
        // Picks are compared by what they hit, not by position. If an earlier pick at (10, 10) and
        // the point (40, 12) both lie in region 7, the earlier pick is erased and none is added,
        // which undoes it.
        std::erase_if(picks, [&](const ShapePick& pick) { return hit_at(*doc, pick.point) == hit; });
        // A toggle: a shape shown as removed is picked back (keep), a kept one is picked away.
        if (picks.size() == before)
            picks.push_back(ShapePick{point, *removed});
    }
    // Both borrows have ended by now, so the rebuild can take its own.
    rebuild_scene(ctx.doc);
}

} // namespace

// Inverts the way the preview places a drawing: fitted into the pane, zoomed, centred, then
// panned. With an 872 by 672 pane, a 400 by 300 drawing and scale and zoom 1, the fit is 800 / 400
// = 2 and the drawing's corner lies at (36, 36), so a click at (136, 86) gives (50, 25).
ScenePoint pane_to_image(float pane_width, float pane_height, float scale, float zoom, float pan_x, float pan_y,
                         float drawing_width, float drawing_height, float x, float y)
{
    // The fit leaves 36 scaled pixels free on either side. The minimum of 16 keeps the factor
    // positive in a pane smaller than its margins.
    const float rw = std::max(pane_width - 72.0f * scale, 16.0f) / drawing_width;
    const float rh = std::max(pane_height - 72.0f * scale, 16.0f) / drawing_height;
    // The smaller ratio makes the whole drawing fit. A NaN ratio is passed over in favour of the
    // other one, because std::min would give a result that depends on the argument order.
    float fit = std::isnan(rw) ? rh : std::isnan(rh) ? rw : std::min(rw, rh);
    fit *= zoom;
    // The zoom is already part of `fit`, so the drawing grows around the pane's centre and the pan
    // then shifts it in pane pixels.
    const float ox = pane_width / 2 + pan_x - drawing_width * fit / 2;
    const float oy = pane_height / 2 + pan_y - drawing_height * fit / 2;
    // The result isn't limited to the drawing: a click in the margin gives a negative coordinate
    // or one past the edge, and callers check that themselves.
    return ScenePoint{double((x - ox) / fit), double((y - oy) / fit)};
}

FileDialogRequest open_image_dialog_request()
{
    FileDialogRequest request;
    request.title = "Choose an image to trace, or a PDF/AI/EPS/SVG to cut";
    // The first entry joins the two lists after it, so an extension added to one of those has to
    // be added here as well.
    request.filters = {
        {"Images and vector artwork",
         {"png", "jpg", "jpeg", "webp", "bmp", "gif", "tif", "tiff", "ico", "pdf", "ai", "eps", "svg", "svgz"}},
        {"Images", {"png", "jpg", "jpeg", "webp", "bmp", "gif", "tif", "tiff", "ico"}},
        {"Vector artwork (PDF, AI, EPS, SVG)", {"pdf", "ai", "eps", "svg", "svgz"}},
        {"All files", {"*"}},
    };
    return request;
}

// The window is both sender and context object of the signal connection at the end, so Qt drops
// that connection when the window is destroyed.
void install_document_handlers(MainWindow& window, const HandlerContext& ctx)
{
    window.on_open_file(handler(ctx, "open_file", open_file_handler));
    window.on_open_sample(handler(ctx, "open_sample", open_sample_handler));
    window.on_close_document(handler(ctx, "close_document", [](const HandlerContext& c) { clear_document(c.doc); }));
    window.on_trace(handler(ctx, "trace", [](const HandlerContext& c) { start_trace(c.doc); }));
    window.on_stop(handler(ctx, "stop", stop_handler));
    window.on_trace_option_changed(
        handler(ctx, "trace_option_changed", [](const HandlerContext& c) { schedule_retrace(c.doc); }));
    window.on_reset_trace_options(handler(ctx, "reset_trace_options", reset_trace_options_handler));
    window.on_object_edit_done(handler(ctx, "object_edit_done", [](const HandlerContext& c) { rebuild_scene(c.doc); }));
    window.on_clear_smart_select_subject(handler(ctx, "clear_smart_select_subject", clear_smart_select_subject_handler));
    window.on_reset_background_edit(
        handler(ctx, "reset_background_edit", [](const HandlerContext& c) { reset_picks(c, false); }));
    window.on_preview_clicked(handler(ctx, "preview_clicked", preview_clicked_handler));
    window.on_artwork_object_clicked(handler(ctx, "artwork_object_clicked", artwork_object_clicked_handler));
    window.on_reset_region_picks(
        handler(ctx, "reset_region_picks", [](const HandlerContext& c) { reset_picks(c, false); }));
    window.on_reset_region_selection(
        handler(ctx, "reset_region_selection", [](const HandlerContext& c) { reset_picks(c, true); }));
    window.on_edit_as_vector(handler(ctx, "edit_as_vector", [](const HandlerContext& c) { edit_as_vector(c.doc); }));
    window.on_back_to_tracing(handler(ctx, "back_to_tracing", [](const HandlerContext& c) { back_to_tracing(c.doc); }));
    // The SVG text is written only while the source view shows it.
    QObject::connect(&window, &MainWindow::preview_mode_changed, &window,
                     handler(ctx, "preview_mode_changed", [](const HandlerContext& c) { refresh_svg_source(c.doc); }));
}

} // namespace kl
