/*
 * Turns the current design into SVG, EPS or PDF bytes, writes them to the path the user picks and
 * reports the outcome. The format is settled first, then a task takes copies of what the writers
 * need, so the file can be made on a worker without touching the document. Work handed to a worker
 * returns a landing, a function that pump_export later runs with the context to update log and
 * status. Exports and preference writes each wait in a line of their own in DocumentState, one job
 * at a time, and the next starts when pump_export collects the one before. Without workers, work
 * and landing run straight through in the caller.
 */
#include "document/export.h"

#include "app/log_status.h"
#include "app/utf8.h"
#include "document/scene_rebuild.h"
#include "document/save_design.h"
#include "document/texts.h"
#include "tracer/eps_writer.h"
#include "tracer/import/prepared.h"
#include "tracer/pdf_writer.h"
#include "tracer/svg_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace kl {

namespace {

using tracer::import::ArtworkKind;
using tracer::import::ImportedArtwork;

// Used for messages only; file access goes through the path itself.
std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

// The counters are summed, so a single item of any kind is enough. Annotations are not among them:
// choose_output_format tests those separately.
bool has_unkept_content(const ImportedArtwork& artwork)
{
    const auto& u = artwork.unkept;
    return u.images + u.shadings + u.text + u.patterns + u.transparency + u.images_not_kept > 0;
}

// Folds only A to Z, whatever the locale, so "PDF" equals "pdf" while all other bytes must match
// exactly.
bool ascii_iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// What a writer step needs of the document, copied so that no borrow is held
// while a writer runs.
struct ExportInputs {
    // Shared ownership keeps the artwork alive for a worker even if the document lets go of it
    // meanwhile.
    std::shared_ptr<const ImportedArtwork> artwork;
    // Empty when the document has nothing prepared.
    std::vector<std::uint8_t> removal_mask;
    bool uses_file_cut_lines = false;
    // Pixels per inch of the source image. 96 is also the number of scene units in an inch, so at
    // this value no conversion is needed.
    double ppi = 96;
};

// Borrows the document, the app state and the drawings one after the other, never two at once, and
// copies out what is needed.
ExportInputs export_inputs(const DocumentContext& ctx)
{
    ExportInputs in;
    {
        const auto doc = ctx.document->borrow();
        in.artwork = doc->artwork;
        if (doc->prepared)
            in.removal_mask = doc->prepared->removal_mask;
        in.uses_file_cut_lines = doc->output_scene.has_value();
    }
    // The file's own cut lines count only when there is an output scene and the app state says it
    // was prepared with them. The output scene is checked under the document's borrow, the flag
    // after that borrow has ended.
    in.uses_file_cut_lines = in.uses_file_cut_lines && ctx.app.state->borrow()->prepared_uses_file_cut_lines;
    {
        const auto drawings = ctx.drawings->borrow();
        // A missing or non-positive resolution leaves the default of 96, which also keeps the
        // later division by ppi defined.
        if (drawings->source_image && drawings->source_image->ppi > 0)
            in.ppi = drawings->source_image->ppi;
    }
    return in;
}

// A point of the page as shown (y down) in the page as stored, which a viewer
// shows turned clockwise by `degrees`; `shown` is the size of the page as shown.
tracer::Point unturned(tracer::Point p, int degrees, tracer::PageSize shown)
{
    // On a page shown as 200 by 100 with 90 degrees, (0, 0) becomes (0, 200) and (200, 100)
    // becomes (100, 0), both corners of the stored 100 by 200 page. Angles other than these three
    // leave the point as it is.
    switch (degrees) {
    case 90: return {p.y, shown.width - p.x};
    case 180: return {shown.width - p.x, shown.height - p.y};
    case 270: return {shown.height - p.y, p.x};
    default: return p;
    }
}

// Changes the path in place. The mapping is a turn plus a shift, so moving the control points
// along with the end points keeps each curve's shape exactly.
void unturn_path(tracer::ScenePath& path, int degrees, tracer::PageSize shown)
{
    path.start = unturned(path.start, degrees, shown);
    for (auto& segment : path.segments) {
        if (auto* line = std::get_if<tracer::LineSegment>(&segment.value)) {
            line->end = unturned(line->end, degrees, shown);
        } else {
            // std::get throws if the segment holds something other than a cubic, so a third kind
            // of segment would need a branch of its own.
            auto& cubic = std::get<tracer::CubicSegment>(segment.value);
            cubic.control1 = unturned(cubic.control1, degrees, shown);
            cubic.control2 = unturned(cubic.control2, degrees, shown);
            cubic.end = unturned(cubic.end, degrees, shown);
        }
    }
}

// The cut-only scene (drawn as the page is shown) laid out on the page as it is
// stored, so that the Rotate entry added afterwards turns it exactly like the
// artwork's own page; without this the turn would apply twice.
tracer::Scene unturned_cut_scene(tracer::Scene scene, int degrees)
{
    if (degrees == 0)
        return scene;
    // Kept from before page_size is swapped below: each point has to be mapped with the size as
    // shown.
    const tracer::PageSize shown = scene.page_size;
    for (auto& layer : scene.cut_layers) {
        for (auto& ring : layer.rings)
            unturn_path(ring, degrees, shown);
        // The clip rings lie on the same page as the cuts and must turn with them, or they would
        // clip the wrong area.
        if (layer.clip)
            for (auto& ring : *layer.clip)
                unturn_path(ring, degrees, shown);
    }
    if (scene.trim_box) {
        // Turning changes which corner is the smaller one, so minimum and maximum are worked out
        // anew. On a 200 by 100 page at 90 degrees, the box (10, 20) to (50, 80) gives the corners
        // (20, 190) and (80, 150), and becomes (20, 150) to (80, 190).
        const tracer::Point a = unturned(scene.trim_box->min, degrees, shown);
        const tracer::Point b = unturned(scene.trim_box->max, degrees, shown);
        scene.trim_box = tracer::TrimBox{{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
    }
    // A half turn keeps width and height as they are; 0 has already returned above.
    if (degrees != 180)
        scene.page_size = {shown.height, shown.width};
    return scene;
}

} // namespace

// Values other than SVG and EPS count as PDF, here and in the two functions below, in line with
// make_export_file, which writes PDF for them. The three must change together when a format is
// added.
std::string_view format_extension(int format)
{
    return format == format_svg ? "svg" : format == format_eps ? "eps" : "pdf";
}

std::string_view format_upper_name(int format)
{
    return format == format_svg ? "SVG" : format == format_eps ? "EPS" : "PDF";
}

std::string_view format_filter_name(int format)
{
    return format == format_svg ? "SVG image" : format == format_eps ? "Encapsulated PostScript" : "PDF document";
}

// Only gathers the places to look: an explicit setting from the environment, PATH, and two install
// roots. The search itself is find_ghostscript's work.
tracer::import::GhostscriptSearch ghostscript_search(const platform::Environment& env)
{
    tracer::import::GhostscriptSearch search;
    search.env_gs = env.get("TESSAVAL_GS");
    search.path_var = env.get("PATH");
    search.install_roots = {"/opt", "/usr/local"};
    return search;
}

// Without the developer tools variable the result is empty, so the format choice and the EPS
// writer both proceed as if there were no Ghostscript. A path from the settings is handed on only
// when it isn't empty; otherwise the search gets no configured path.
std::optional<std::string> export_ghostscript(const DocumentContext& ctx)
{
    const auto& env = ctx.environment();
    if (!env.get("TESSAVAL_DEV_TOOLS"))
        return std::nullopt;
    std::optional<std::string> configured;
    if (const auto& gs = ctx.app.state->borrow()->settings.ghostscript; gs && !gs->empty())
        configured = gs->string();
    return tracer::import::find_ghostscript(configured, ghostscript_search(env));
}

// True means the caller must stop, and the user has already been told why. A scheduled retrace, a
// running open or trace, and an outstanding design preparation each count as pending, since the
// scene could still change after the file was made.
bool refuse_while_updating(const DocumentContext& ctx)
{
    bool pending = ctx.app.state->borrow()->retrace_deadline.has_value();
    {
        const auto doc = ctx.document->borrow();
        pending = pending || doc->open_job.has_value() || doc->trace_job.has_value()
                  || design_preparation_pending(*doc);
    }
    if (pending)
        show_status(ctx.app,
                    "The preview is still updating. Export or send when it's ready, so the file matches your settings.");
    return pending;
}

// Trim box and page size stay, so the cuts keep their place and the written page its size.
// Everything else, ink layers and bleed included, is left at its default.
tracer::Scene cut_only_scene(const tracer::Scene& scene)
{
    tracer::Scene out;
    out.trim_box = scene.trim_box;
    out.page_size = scene.page_size;
    out.cut_layers = scene.cut_layers;
    return out;
}

// When the file's own cut lines are in use, the scene's cut layers are held back and
// program_cut_layers is false, so the writer isn't given a second set of cuts.
tracer::import::PreparedLayers prepared_layers_of(const tracer::Scene& scene, bool uses_file_cut_lines)
{
    tracer::import::PreparedLayers layers;
    layers.ink_layers = scene.ink_layers;
    if (!uses_file_cut_lines)
        layers.cut_layers = scene.cut_layers;
    layers.program_cut_layers = !uses_file_cut_lines;
    layers.bleed = scene.bleed;
    layers.bleed_sources = scene.bleed_sources;
    layers.trim_path = scene.trim_path;
    return layers;
}

// Only a full EPS export can be changed, and then only to PDF. The note is the explanation for the
// user and is empty when the requested format stands.
FormatChoice choose_output_format(const DocumentContext& ctx, int requested, const tracer::Scene& scene,
                                  bool cut_only)
{
    if (requested != format_eps || cut_only)
        return {requested, std::nullopt};
    const ExportInputs in = export_inputs(ctx);
    // Without opened artwork the scene is all there is to write, so there is nothing EPS could
    // lose.
    if (!in.artwork)
        return {requested, std::nullopt};
    const ImportedArtwork& art = *in.artwork;
    const bool ghostscript = export_ghostscript(ctx).has_value();
    // EPS stands in three cases: the artwork was traced; it has EPS text and is unchanged under
    // the current removals and layers; or it has no annotations and either Ghostscript is there or
    // nothing would be lost. For example, artwork with two images and no annotations stays EPS
    // with Ghostscript, but becomes PDF without it unless one of the first two cases applies.
    const bool keep_eps =
        art.kind == ArtworkKind::Traced
        || (!art.eps_text.empty()
            && tracer::import::artwork_unchanged(art, in.removal_mask,
                                                 prepared_layers_of(scene, in.uses_file_cut_lines)))
        || (art.annotations == 0 && (ghostscript || !has_unkept_content(art)));
    if (keep_eps)
        return {requested, std::nullopt};
    // Tested before the other message because annotations rule EPS out even where Ghostscript is
    // available.
    if (art.annotations > 0) {
        append_log(ctx.app,
                   "[export] EPS can't keep this PDF's printing stamps or markup (annotations): writing PDF instead",
                   ctx.environment());
        return {format_pdf, "It is a PDF, not EPS: EPS can't keep this file's printing stamps or markup (annotations). "
                            "VersaWorks prints and cuts the PDF the same way, with the cut line and spot colours."};
    }
    append_log(ctx.app,
               "[export] EPS can't keep this artwork's images, gradients or text without Ghostscript: writing PDF instead",
               ctx.environment());
    return {format_pdf, "It is a PDF, not EPS: EPS can't keep this artwork's images, gradients or text. VersaWorks "
                        "prints and cuts the PDF the same way, with the cut line and spot colours."};
}

FormatChoice choose_output_format(const DocumentContext& ctx, int requested, const OutputToWrite& output,
                                  bool cut_only)
{
    // Only an EPS of opened artwork reads the scene; it is scaled for that alone.
    const bool reads_scene = requested == format_eps && !cut_only && ctx.document->borrow()->artwork;
    // make_export_file scales the scene before handing its layers to a writer, so the comparison
    // with the artwork must see the scaled layers too.
    if (reads_scene && output.scale != 1)
        return choose_output_format(ctx, requested, tracer::scale_scene(*output.scene, output.scale), cut_only);
    return choose_output_format(ctx, requested, *output.scene, cut_only);
}

// Has to run where the context may be borrowed. The task then holds copies and shared pointers,
// and needs no context on the worker. The format is taken as final here, so callers go through
// choose_output_format first.
ExportTask export_task(const DocumentContext& ctx, int format, std::shared_ptr<const tracer::Scene> scene,
                       double scale, std::string title, std::filesystem::path path, bool cut_only)
{
    const ExportInputs in = export_inputs(ctx);
    ExportTask task;
    task.scene = std::move(scene);
    task.scale = scale;
    task.format = format;
    task.title = std::move(title);
    task.path = std::move(path);
    task.cut_only = cut_only;
    task.artwork = in.artwork;
    task.removal_mask = in.removal_mask;
    task.uses_file_cut_lines = in.uses_file_cut_lines;
    task.ppi = in.ppi;
    // The prepared EPS writer is the only one that may run Ghostscript.
    if (format == format_eps && !cut_only && in.artwork && !(in.artwork->kind == ArtworkKind::Traced && in.ppi != 96))
        task.ghostscript = export_ghostscript(ctx);
    return task;
}

// Works from the task alone, which is what lets it run on a worker. It brings the scene to its
// output scale, builds traced artwork into it where needed, and then picks a writer. The result
// holds either a file or a failure text; log lines are collected both ways and published later by
// report_export_made.
ExportMade make_export_file(const ExportTask& task)
{
    ExportMade made;
    // Moves the whole result out, so nothing may use it afterwards: each caller returns the value
    // at once.
    const auto failed = [&made, &task](int format, const std::string& error) {
        made.log.push_back("[export] " + path_text(task.path) + ": " + error);
        made.failure = "Could not export " + std::string(format_upper_name(format)) + ": " + error + ".";
        return std::move(made);
    };
    // The cut-only copy keeps the page and trim box, so it is cut first and scaled after.
    tracer::Scene to_write = task.cut_only ? tracer::scale_scene(cut_only_scene(*task.scene), task.scale)
                                           : tracer::scale_scene(*task.scene, task.scale);
    // Measured on the scaled scene, in units of 96 to the inch. The landings turn it into
    // millimetres for the log.
    made.page = written_page_size(to_write);
    // Read from the task's artwork rather than the pointer below, because that pointer is null in
    // a cut-only export, the one case where this rotation is applied.
    const int rotation = task.artwork && task.artwork->kind != ArtworkKind::Traced ? task.artwork->rotation : 0;
    // Null selects the plain scene writers. A cut-only file carries nothing of the artwork itself.
    const ImportedArtwork* artwork = task.cut_only ? nullptr : task.artwork.get();

    // Artwork made from the trace lives in the source's pixels: the scene is built
    // there and brought to its physical size, and then written as a scene, since
    // the prepared writers would take the artwork's own (source-pixel) page.
    if (artwork && artwork->kind == ArtworkKind::Traced && task.ppi != 96) {
        // At 300 ppi the factor is 3.125, so an inch of 96 units becomes 300 source pixels. After
        // the build, 96 / 300 = 0.32 brings it back to 96.
        const tracer::Scene source = tracer::scale_scene(to_write, task.ppi / 96);
        const tracer::Scene built = tracer::import::artwork_prepared_scene(
            *artwork, task.removal_mask, prepared_layers_of(source, task.uses_file_cut_lines), source.trim_box,
            source.page_size);
        to_write = tracer::scale_scene(built, 96 / task.ppi);
        // The built scene now contains the artwork, so the prepared EPS and PDF writers below must
        // not add it again.
        artwork = nullptr;
    }

    ExportFile file;
    // SVG is written from the scene alone; the artwork is looked at only for its annotation count,
    // to warn the user.
    if (task.format == format_svg) {
        if (!to_write.ink_layers.empty() || !to_write.cut_layers.empty()) {
            made.log.push_back("[export] SVG has no spot colours or overprint: cut and ink layers are only labelled "
                               "groups (inks hidden). Use PDF or EPS for VersaWorks.");
            file.note = "SVG keeps the cut and inks only as labelled groups — use PDF or EPS for VersaWorks.";
        }
        // When both notes apply, this one replaces the note on layers, while the log keeps both
        // lines.
        if (!task.cut_only && task.artwork && task.artwork->annotations > 0) {
            made.log.push_back("[export] SVG leaves out the PDF's printing stamps or markup (annotations)");
            file.note = "SVG leaves out this file's printing stamps or markup (annotations) — use PDF to keep them, "
                        "and for VersaWorks.";
        }
        auto svg = tracer::write_scene_svg(to_write, true);
        if (!svg)
            return failed(task.format, svg.error().message);
        file.bytes = std::move(*svg);
        made.file = std::move(file);
        return made;
    }

    if (task.format == format_eps) {
        // The prepared writer gets the artwork and the added layers separately and combines them
        // itself. The scene is used for its layers, trim box and page size.
        if (artwork) {
            auto eps = tracer::import::save_prepared_eps(*artwork, task.removal_mask,
                                                         prepared_layers_of(to_write, task.uses_file_cut_lines),
                                                         to_write.trim_box, to_write.page_size, task.ghostscript,
                                                         task.title);
            if (!eps)
                return failed(task.format, eps.error().message);
            made.log.push_back("[export] EPS from " + eps->description);
            // The warning arrives only as a word in the description. If the EPS writer changes
            // that word, the user's note disappears without an error.
            if (eps->description.find("WARNING") != std::string::npos)
                file.note = "The file's own spot colours became CMYK in this EPS (Ghostscript limitation) — use PDF to "
                            "keep them.";
            file.bytes = std::move(eps->bytes);
            made.file = std::move(file);
            return made;
        }
        // Reached without opened artwork, for cut-only files, and for traced artwork already built
        // into the scene above.
        auto eps = tracer::write_scene_eps(to_write, task.title);
        if (!eps)
            return failed(task.format, eps.error().message);
        file.bytes = std::move(*eps);
        made.file = std::move(file);
        return made;
    }

    // Brings the rotation into 0 to 359, as % keeps the sign in C++: -90 gives 270, and 450 gives
    // 90.
    const int turn = ((rotation % 360) + 360) % 360;
    // With artwork, the prepared writer makes the page. A cut-only file has no artwork page to
    // take the rotation from, so its shapes are first laid out on the stored page and the rotation
    // is set in a second step.
    tracer::Result<std::string> pdf =
        artwork ? tracer::import::save_prepared_pdf(*artwork, task.removal_mask,
                                                    prepared_layers_of(to_write, task.uses_file_cut_lines),
                                                    to_write.trim_box, to_write.page_size, task.title)
        : task.cut_only && turn != 0 ? tracer::write_scene_pdf(unturned_cut_scene(to_write, turn), task.title)
                                     : tracer::write_scene_pdf(to_write, task.title);
    // Goes with unturned_cut_scene above and must keep the same condition: either step without the
    // other would leave the cuts turned against the artwork.
    if (pdf && !artwork && task.cut_only && turn != 0)
        pdf = tracer::import::set_pdf_rotation(*pdf, turn);
    // Covers both steps, since the rotation replaces the writer's result.
    if (!pdf)
        return failed(format_pdf, pdf.error().message);
    file.bytes = std::move(*pdf);
    made.file = std::move(file);
    return made;
}

// Passes the collected log lines on, shows the failure text if there is no file, and hands the
// file to the caller. Lines, text and file are moved out, so a result can be reported only once,
// and a caller that gets nothing back needs no message of its own.
std::optional<ExportFile> report_export_made(const DocumentContext& ctx, ExportMade& made)
{
    for (auto& line : made.log)
        append_log_owned(ctx.app, std::move(line), ctx.environment());
    made.log.clear();
    if (!made.file)
        show_status_owned(ctx.app, std::move(made.failure));
    return std::move(made.file);
}

// Runs entirely in the caller, past the export line. Nothing reaches the disk here: the path
// serves only for messages, and the caller receives the bytes. The shared pointer made for the
// scene owns nothing and deletes nothing, so the scene must outlive the call, which it does
// because the task is gone before the return.
std::optional<ExportFile> write_export_file(const DocumentContext& ctx, int format, const tracer::Scene& scene,
                                            std::string_view title, const std::filesystem::path& path, bool cut_only)
{
    // Made here and now: the scene is only borrowed for the call.
    ExportMade made = make_export_file(export_task(ctx, format, std::shared_ptr<const tracer::Scene>(std::shared_ptr<void>(), &scene), 1,
                                                   std::string(title), path, cut_only));
    return report_export_made(ctx, made);
}

// Looks at the export line only, not at preference writes. It stays true after the worker has
// finished, until pump_export collects the landing.
bool export_pending(const DocumentState& doc) { return doc.exports.job.has_value(); }

namespace {

// The receiver is stored before the task starts, so the line counts as busy at once. The
// document's borrow ends with that statement and isn't held while the task is handed over. The
// line must be idle, since a job already stored would be overwritten.
void start_line_work(const DocumentContext& ctx, WorkLine DocumentState::*line, std::function<ExportLanding()> work)
{
    auto channel = tracer::make_channel<ExportLanding>();
    ((*ctx.document->borrow_mut()).*line).job = ExportJob{std::move(channel.receiver)};
    ctx.run_task([work = std::move(work), sender = std::move(channel.sender)] {
        // Anything that escapes ends the task without a message: the pump reports a lost write.
        try {
            sender.send(work());
        } catch (...) {
        }
    });
}

void run_line_work(const DocumentContext& ctx, WorkLine DocumentState::*line, std::function<ExportLanding()> work)
{
    if (!ctx.long_work_on_workers || !ctx.run_task) {
        // Without workers the write and its landing run back to back before this returns, and an
        // exception from either reaches the caller.
        work()(ctx);
        return;
    }
    {
        // This borrow has to end before start_line_work, which borrows the document mutably
        // itself.
        auto doc = ctx.document->borrow_mut();
        WorkLine& queue = (*doc).*line;
        if (queue.job) {
            // Added at the back and taken from the front, so work runs in the order it was asked
            // for.
            queue.waiting.push_back(std::move(work));
            return;
        }
    }
    start_line_work(ctx, line, std::move(work));
}

// Whether a write of the line ended: its landing (none when the worker lost it),
// with the next one asked for started.
std::optional<std::optional<ExportLanding>> take_line_landing(const DocumentContext& ctx,
                                                               WorkLine DocumentState::*line)
{
    // The return value has three states: empty while nothing has ended, set but holding nothing
    // when the worker lost the write, and set with a landing when there is a result to report.
    std::optional<ExportLanding> landing;
    std::function<ExportLanding()> next;
    {
        auto doc = ctx.document->borrow_mut();
        WorkLine& queue = (*doc).*line;
        if (!queue.job)
            return std::nullopt;
        // A closed channel without a value still counts as an end. Otherwise a worker that stopped
        // without a message would block its line for good.
        auto received = queue.job->receiver.try_recv();
        if (!received.has_value() && !received.closed())
            return std::nullopt;
        landing = std::move(received.value);
        queue.job.reset();
        if (!queue.waiting.empty()) {
            next = std::move(queue.waiting.front());
            queue.waiting.pop_front();
        }
    }
    // Done after the borrow has ended, because starting borrows again. The next write may
    // therefore already be running when the caller runs this landing.
    if (next)
        start_line_work(ctx, line, std::move(next));
    return landing;
}

} // namespace

void run_export_work(const DocumentContext& ctx, std::function<ExportLanding()> work)
{
    run_line_work(ctx, &DocumentState::exports, std::move(work));
}

// A line of its own means a long export doesn't delay preferences, while writes among themselves
// stay in order, so the latest one asked for lands last.
void run_preference_work(const DocumentContext& ctx, std::function<ExportLanding()> work)
{
    run_line_work(ctx, &DocumentState::preferences, std::move(work));
}

// Empties the preference line for the program's end: waits for the running write, then does the
// waiting ones in the calling thread. Both are taken out of the document first, so the borrow
// isn't held during the wait.
void finish_preference_writes(const DocumentContext& ctx)
{
    std::optional<ExportJob> running;
    std::deque<std::function<ExportLanding()>> waiting;
    {
        auto doc = ctx.document->borrow_mut();
        running = std::move(doc->preferences.job);
        // A moved-from optional still counts as holding a value, so without the reset the line
        // would look busy.
        doc->preferences.job.reset();
        waiting = std::move(doc->preferences.waiting);
        doc->preferences.waiting.clear();
    }
    // Their landings are dropped: nothing may start now, and there is nobody to tell.
    // A write held far longer than a disk's flush (a lost network folder) must not
    // keep the program from ending; those behind it are then not written either, as
    // the held one could still land over them.
    if (running && running->receiver.recv_for(std::chrono::seconds(20)).status == tracer::RecvStatus::Empty)
        return;
    // One write that throws doesn't keep those behind it from being tried.
    for (auto& work : waiting) {
        try {
            (void)work();
        } catch (...) {
        }
    }
}

// Polls without waiting and has to be called repeatedly, on the window's thread. Each call
// collects at most one result per line, and an unfinished preference write doesn't hold up the
// exports.
void pump_export(const DocumentContext& ctx)
{
    if (const auto preference = take_line_landing(ctx, &DocumentState::preferences)) {
        // The first test asks whether a landing came at all, the second whether that function can
        // be called.
        if (*preference && **preference)
            (**preference)(ctx);
        else
            append_log(ctx.app, "[settings] writing a preferences file stopped unexpectedly", ctx.environment());
    }
    const auto exported = take_line_landing(ctx, &DocumentState::exports);
    if (!exported)
        return;
    if (*exported && **exported) {
        (**exported)(ctx);
        return;
    }
    append_log(ctx.app, "[export] writing the file stopped unexpectedly", ctx.environment());
    show_status(ctx.app, "The export stopped unexpectedly. Nothing was written.");
}

// Speaks up only for an ink that is switched on and limited to picked shapes while none are
// picked. A cut-only file prints no ink, so it gets no text.
std::optional<std::string> ink_summary_text(const DocumentContext& ctx, bool cut_only)
{
    const auto window = ctx.window_here();
    if (!window || cut_only || !window->get_ink_shapes_available())
        return std::nullopt;
    std::vector<std::string> names;
    if (window->get_ink_white() && window->get_ink_white_scope() == 1 && window->get_ink_white_picks() == 0)
        names.push_back("White underprint");
    if (window->get_ink_gloss() && window->get_ink_gloss_scope() == 1 && window->get_ink_gloss_picks() == 0)
        names.push_back("Gloss");
    if (names.empty())
        return std::nullopt;
    std::string text = names[0];
    for (std::size_t i = 1; i < names.size(); ++i)
        text += " and " + names[i];
    return text + " is set to picked shapes, but none are picked, so none is printed.";
}

std::string format_file_size(std::uint64_t bytes) { return size_text(bytes); }

// Compares device and inode instead of path text, so symbolic links, hard links and other
// spellings of the original are recognised too. A target that doesn't exist yet fails stat and
// counts as a different file.
bool is_opened_original(const DocumentContext& ctx, const std::filesystem::path& path)
{
    std::filesystem::path source;
    {
        const auto drawings = ctx.drawings->borrow();
        if (!drawings->source_image)
            return false;
        source = drawings->source_image->path;
    }
    struct stat a{}, b{};
    if (::stat(source.c_str(), &a) != 0 || ::stat(path.c_str(), &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Adds the extension instead of replacing one, so a dot within a name survives: "logo.v2" becomes
// "logo.v2.pdf", while "logo.PDF" stays. A dot in first place doesn't begin an extension, so
// ".pdf" becomes ".pdf.pdf".
std::filesystem::path repair_export_extension(const std::filesystem::path& path, int format)
{
    const std::string_view ext = format_extension(format);
    const std::string name = path.filename().native();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0 && ascii_iequal(std::string_view(name).substr(dot + 1), ext))
        return path;
    std::filesystem::path repaired = path;
    repaired.replace_filename(name + "." + std::string(ext));
    return repaired;
}

// A trim box decides the size where there is one; its position on the page doesn't matter.
tracer::PageSize written_page_size(const tracer::Scene& scene)
{
    if (scene.trim_box)
        return {scene.trim_box->max.x - scene.trim_box->min.x, scene.trim_box->max.y - scene.trim_box->min.y};
    return scene.page_size;
}

// Everything that needs the user or a borrow happens here, in order: checks, output, format, path.
// Making and writing the file are then queued, and the returned landing reports the result. Each
// early return leaves the disk untouched.
void export_and_send(const DocumentContext& ctx, int format, bool cut_only, const SaveDialog& dialog,
                     AtomicWriteSystem& files)
{
    if (!ctx.window_here() || refuse_while_updating(ctx))
        return;
    auto output = output_to_write(ctx);
    if (!output)
        return;
    const std::string& label = output->label;
    const std::string& stem = output->stem;
    // Settled before the dialog opens, so that its title, filter and extension match the file that
    // will be written.
    const FormatChoice choice = choose_output_format(ctx, format, *output, cut_only);
    const std::string ext(format_extension(choice.format));

    std::filesystem::path path;
    const auto& env = ctx.environment();
    // With this variable set, no dialog is shown and the path is put together from the
    // environment.
    if (const auto dir = env.get("TESSAVAL_TEST_EXPORT_DIR")) {
        std::string name = "export";
        // The label names a file inside the folder, never a way out of it.
        if (const auto given = env.get("TESSAVAL_TEST_EXPORT_LABEL");
            given && is_valid_utf8(*given) && !given->empty() && given->find('/') == std::string::npos
            && *given != "." && *given != "..")
            name = *given;
        path = std::filesystem::path(*dir) / (name + "." + ext);
    } else {
        SaveDialogRequest request;
        request.title = choice.note ? "Export PDF (EPS can't keep everything in this artwork)"
                                    : "Export " + std::string(format_upper_name(choice.format));
        request.filter_name = format_filter_name(choice.format);
        request.extension = ext;
        {
            // The remembered folder is offered only if it is a directory now. With the error code,
            // a failed check counts as no instead of throwing.
            const auto state = ctx.app.state->borrow();
            std::error_code ec;
            if (!state->settings.output_dir.empty() && std::filesystem::is_directory(state->settings.output_dir, ec))
                request.folder = state->settings.output_dir;
        }
        request.default_name = stem + "-" + label + "." + ext;
        if (!dialog)
            return;
        const auto chosen = dialog(request);
        if (!chosen)
            return;
        path = *chosen;
    }
    // Has to come before the check for the original: "logo" may be a free name while the repaired
    // "logo.pdf" is the very file that was opened.
    path = repair_export_extension(path, choice.format);

    if (is_opened_original(ctx, path)) {
        show_status_owned(ctx.app, file_name_text(path)
                                       + " is the original file you opened. Choose a different name so your original "
                                         "artwork stays untouched.");
        return;
    }

    ExportTask task = export_task(ctx, choice.format, output->scene, output->scale, utf8_lossy(path.stem().native()),
                                  path, cut_only);
    // For the window's tests: an export held while this file exists stays "running"
    // for as long as a test needs to act beside it.
    std::optional<std::filesystem::path> hold;
    if (const auto held = env.get("TESSAVAL_TEST_EXPORT_HOLD"); held && !held->empty())
        hold = std::filesystem::path(*held);
    // The file system is captured by reference and must outlive the queued work; the rest is
    // copied or moved in, so later changes to the document don't affect this export.
    run_export_work(ctx, [task = std::move(task), choice, cut_only, &files, hold]() -> ExportLanding {
        std::error_code ignored;
        // An error while checking counts as "not there" and ends the wait.
        while (hold && std::filesystem::exists(*hold, ignored))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto started = std::chrono::steady_clock::now();
        // Shared so that the landing can still move text and file out of the result, although its
        // own captures are constant.
        auto made = std::make_shared<ExportMade>(make_export_file(task));
        std::optional<std::error_code> write_error;
        if (made->file)
            if (const auto written = write_file_atomically(task.path, made->file->bytes, files); !written)
                write_error = written.error();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        // The bytes are on disk: only their count goes back to the window's thread.
        const std::uint64_t size = made->file ? made->file->bytes.size() : 0;
        // Only the bytes go. The file entry stays set, as that is how the landing knows the file
        // was made.
        if (made->file)
            made->file->bytes = {};
        return [made, write_error, ms, size, choice, cut_only, path = task.path](const DocumentContext& ctx) {
            const auto file = report_export_made(ctx, *made);
            if (!file)
                return;
            // Making the file can succeed and writing it still fail, so this is checked separately
            // from the result above.
            if (write_error) {
                show_status_owned(ctx.app, report_save_error(ctx, path, *write_error));
                return;
            }
            set_saved_file_text(ctx.app.ui_thread, ctx.app.window, path);

            if (choice.format == format_svg && !cut_only) {
                note_saved_file(ctx, path);
            } else {
                const tracer::PageSize page = made->page;
                // Scene units are 96 to the inch: a width of 384 is logged as 101.60 mm and 288.0
                // pt.
                const double mm = 25.4 / 96, pt = 72.0 / 96;
                append_log_owned(ctx.app,
                                 "[export] " + path_text(path) + " · " + format_file_size(size) + " · "
                                     + fixed_text(page.width * mm, 2) + " × " + fixed_text(page.height * mm, 2)
                                     + " mm (" + fixed_text(page.width * pt, 1) + " × "
                                     + fixed_text(page.height * pt, 1) + " pt) · " + std::to_string(ms.count()) + " ms",
                                 ctx.environment());
            }

            // Up to three notes, in this order: why the format changed, what the writer left out,
            // and inks that print nothing.
            std::vector<std::string> notes;
            if (choice.note)
                notes.push_back(*choice.note);
            if (file->note)
                notes.push_back(*file->note);
            if (auto inks = ink_summary_text(ctx, cut_only))
                notes.push_back(std::move(*inks));
            std::string status = "Exported " + path_text(path);
            if (!notes.empty()) {
                status += ".";
                for (const auto& note : notes)
                    status += " " + note;
            }
            show_status_owned(ctx.app, std::move(status));
        };
    });
}

} // namespace kl
