#include "program_wiring.h"

#include "document/export.h"
#include "document/hot_folder.h"
#include "document/preview_render.h"
#include "document/scene_rebuild.h"
#include "document/settings_status.h"
#include "document/vector_edit.h"
#include "document/wizard_flow.h"
#include "handlers/aux_handlers.h"
#include "handlers/controller_closures.h"
#include "handlers/cut_handlers.h"
#include "handlers/document_handlers.h"
#include "handlers/export_handlers.h"
#include "handlers/pixmap_file.h"
#include "handlers/smart_select_handlers.h"
#include "handlers/wizard_handlers.h"
#include "smartselect/smart_select.h"

#include <QImage>
#include <QString>

#include <fstream>
#include <string>

namespace kl {

namespace {

// Goes through UTF-8, so a name outside ASCII survives whatever encoding the platform uses for
// native paths.
QString path_qtext(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(text.data()), qsizetype(text.size()));
}

// An 8-bit RGBA PNG; false when it could not be written.
bool save_png(const tracer::RgbaRaster& raster, const std::filesystem::path& file)
{
    if (raster.pixel_count() == 0)
        return false;
    // The QImage only wraps the raster's bytes, so the raster must outlive it, as it does here.
    // The stride is stated because rows are packed without padding: 300 pixels take 1200 bytes.
    const QImage image(raster.data.data(), int(raster.width), int(raster.height), int(raster.width) * 4,
                       QImage::Format_RGBA8888);
    return image.save(path_qtext(file), "PNG");
}

// Gives the log words, where std::to_string would turn a bool into 1 or 0.
const char* flag(bool value) { return value ? "true" : "false"; }

} // namespace

void install_document_steps(DocumentSteps& steps)
{
    install_wizard_steps(steps);
    smartselect::install_smart_select_steps(steps);
    install_open_failure_report(steps);
}

namespace {

void paint_panes_on_workers(const DocumentContext& doc)
{
    // A large design's picture held the frame that asked for it; drawn on a worker,
    // the window shows the pane's last picture until the new one lands. For the
    // window's tests, the drawing waits while the held file exists.
    std::optional<std::filesystem::path> hold;
    // An unset or empty variable leaves `hold` without a value, and then no pane is told to wait.
    if (const auto held = doc.environment().get("TESSAVAL_TEST_PANE_HOLD"); held && !held->empty())
        hold = std::filesystem::path(*held);
    // A shared borrow is enough: the caches are reached through pointers, and the set of drawings
    // itself does not change.
    const auto drawings = doc.drawings->borrow();
    for (const auto& pane : {drawings->vector_pane_cache, drawings->original_pane_cache, drawings->wizard_pane_cache}) {
        pane->paint_on_worker(true);
        if (hold)
            pane->hold_while(*hold);
    }
}

} // namespace

StandIns install_program_handlers(MainWindow& window, const HandlerContext& ctx, const ProgramHandlerSetup& setup)
{
    StandIns stand_ins = install_unbuilt_handlers(window, ctx.app());
    // Each group replaces the stand-ins of the callbacks it serves. The export group
    // holds the preview renders, which go first.
    install_export_handlers(window, ctx);
    paint_panes_on_workers(ctx.doc);
    install_document_handlers(window, ctx);
    install_cut_handlers(window, ctx);
    install_wizard_handlers(window, ctx);
    install_aux_handlers(window, ctx);
    install_settings_handlers(window, ctx, setup.settings);
    install_smart_select_handlers(window, ctx);
    // The setup pointer is dereferenced here, so it must not be null; ProgramHandlerSetup starts
    // with a default object in it.
    install_update_handlers(window, ctx, *setup.update);
    return stand_ins;
}

void run_pane_dump(const DocumentContext& ctx, const std::filesystem::path& folder)
{
    std::optional<SourceImage> source;
    std::optional<Pixmap> raster_preview;
    // Shared ownership keeps the overlay alive after the borrow below has ended, even if the
    // document replaces its own.
    std::shared_ptr<const PreviewDrawing> overlay;
    {
        // This scope ends the borrow before the slow part, so the drawings are not held while
        // images are rendered and written.
        const auto drawings = ctx.drawings->borrow();
        // Leaves before anything is written, so without a source there is no "dump.log" either.
        if (!drawings->source_image)
            return;
        source = drawings->source_image;
        raster_preview = drawings->raster_preview;
        overlay = drawings->vector_overlay_tree;
    }
    // The flags stay false when the window is already gone; the dump still goes on.
    bool inks_shown = false, white = false, gloss = false;
    if (const auto window = ctx.window_here()) {
        inks_shown = window->get_show_inks_in_preview();
        white = window->get_ink_white();
        gloss = window->get_ink_gloss();
    }

    // The pixmaps are premultiplied, the renders below straight RGBA.
    const auto save_pixmap = [&](const Pixmap& pixmap, const std::string& name) {
        (void)save_pixmap_image(folder, name, PixmapImage{pixmap.width, pixmap.height, pixmap.data});
    };
    // Stands in for a missing preview. Being a named object, it lets the reference below bind to
    // either pixmap without a copy.
    static const Pixmap none;
    const Pixmap& preview = source->preview ? *source->preview : none;
    save_pixmap(preview, "src_original.png");
    if (raster_preview)
        save_pixmap(*raster_preview, "src_vector.png");

    // With an 800 by 600 preview, a vector picture of the same size and only the ink preview on,
    // the log reads "display 800x600 photo Some((800, 600)) ink (preview, white, gloss) (true,
    // false, false)", then "done" on its own line.
    std::string log = "display " + std::to_string(preview.width) + "x" + std::to_string(preview.height) + " photo ";
    log += raster_preview ? "Some((" + std::to_string(raster_preview->width) + ", " +
                                std::to_string(raster_preview->height) + "))"
                          : std::string("None");
    log += std::string(" ink (preview, white, gloss) (") + flag(inks_shown) + ", " + flag(white) + ", " + flag(gloss) +
           ")\n";

    // Each zoom gives up to three files, for example "render_original_z4.png",
    // "render_vector_z4_noov.png" and "render_vector_z4_ov.png"; without a vector picture only the
    // first is made.
    for (const int zoom : {1, 4}) {
        PreviewView view;
        view.width = 1200;
        view.height = 900;
        view.scale = 1;
        view.zoom = zoom;
        view.backdrop = 1;
        const std::string z = std::to_string(zoom);
        // The raster is dereferenced, so an empty image has to be skipped first. The result of the
        // save is dropped, and one failed file does not stop the rest.
        const auto save = [&](const Image& image, const std::string& name) {
            if (!image.empty())
                save_png(*image.raster(), folder / name);
        };
        // The source's width and height are passed for the vector picture too, whatever size its
        // pixmap has, so the renders share one set of dimensions.
        save(render_raster_preview(preview, source->width, source->height, nullptr, view),
             "render_original_z" + z + ".png");
        if (raster_preview) {
            save(render_raster_preview(*raster_preview, source->width, source->height, nullptr, view),
                 "render_vector_z" + z + "_noov.png");
            // Differs from the render above only in the overlay, so comparing the two files shows
            // what the overlay adds. With no overlay tree the pointer is null and both calls get
            // the same arguments.
            save(render_raster_preview(*raster_preview, source->width, source->height, overlay.get(), view),
                 "render_vector_z" + z + "_ov.png");
        }
    }
    log += "done";
    // Written after the images, so a complete log means every render was attempted, not that each
    // file was saved. Binary mode keeps the line end a single byte on every platform.
    std::ofstream out(folder / "dump.log", std::ios::binary | std::ios::trunc);
    out.write(log.data(), static_cast<std::streamsize>(log.size()));
}

std::shared_ptr<const HookServices> program_hook_services(const HandlerContext& handlers,
                                                          std::shared_ptr<const UpdateHandlerSetup> update)
{
    // Capturing this reference by value copies the context itself, so the closures stay valid
    // after `handlers` has gone.
    const DocumentContext& ctx = handlers.doc;
    auto s = std::make_shared<HookServices>();
    // The same check and install as the header's button and the update prompt.
    s->check_for_updates = [handlers, update] { check_for_updates(handlers, *update); };
    // The captured shared pointer keeps the update setup alive as long as the closure. It is
    // dereferenced only when the hook is called, and must not be null then.
    s->install_update = [handlers, update] { install_update(handlers, *update); };
    s->edit_as_vector = [ctx] { edit_as_vector(ctx); };
    s->back_to_tracing = [ctx] { back_to_tracing(ctx); };
    s->pick_straighten_point = [ctx](double x, double y, double tolerance, bool lock) {
        pick_straighten_point(ctx, x, y, tolerance, lock);
    };
    s->straighten_selected_section = [ctx] { straighten_selected_section(ctx); };
    s->edit_cut_at_point = [ctx](double x, double y, double tolerance, bool add) {
        edit_cut_at_point(ctx, x, y, tolerance, add);
    };
    s->pick_ink_shape_at_point = [ctx](std::uint32_t ink, double x, double y, bool same_colour) {
        pick_ink_shape_at_point(ctx, ink, x, y, same_colour);
    };
    s->refresh_settings_status = [ctx] { refresh_settings_status(ctx); };
    // Automation names its export folder (TESSAVAL_TEST_EXPORT_DIR); it never waits
    // on a save dialog, so without that folder an export counts as cancelled. Its
    // exports and sends are written before the hook goes on, since it copies the
    // log that reports them straight after.
    DocumentContext in_place = ctx;
    // Changes this copy alone; the hooks that captured `ctx` keep its own setting.
    in_place.long_work_on_workers = false;
    s->export_and_send = [in_place](HookServices::Format format) {
        // Translates the hooks' format into the handlers' integer code. Whatever is neither PDF
        // nor EPS is exported as SVG.
        const int code = format == HookServices::Format::pdf   ? format_pdf
                         : format == HookServices::Format::eps ? format_eps
                                                               : format_svg;
        export_and_send(in_place, code, false, SaveDialog{});
    };
    s->send_to_hot_folder = [in_place] { send_to_hot_folder(in_place, false); };
    s->start_photo_analysis = [ctx] { smartselect::start_photo_analysis(ctx); };
    // As the package page's retry action: check, install what is missing, self-test.
    s->start_ai_package_retry = [ctx] { smartselect::start_ai_package_task(ctx, true); };
    s->start_trace = [ctx] { start_trace(ctx); };
    s->rebuild_scene = [ctx] { rebuild_scene(ctx); };
    s->refresh_cut_preview = [ctx] { refresh_cut_preview(ctx); };
    // Flips the direction only while a straightening is under way, so two calls restore it; when
    // idle the call changes nothing.
    s->toggle_straighten_direction = [ctx] {
        auto doc = ctx.document->borrow_mut();
        if (doc->straighten.stage != StraightenState::Stage::idle)
            doc->straighten.direction = !doc->straighten.direction;
    };
    // Replaces the whole state, so the direction and any picked data return to their defaults
    // along with the stage.
    s->set_straighten_idle = [ctx] { ctx.document->borrow_mut()->straighten = StraightenState{}; };
    // The temporary borrow lasts until the full expression ends, so the document stays borrowed
    // throughout the undo; the redo below relies on the same.
    s->undo_cut_edit = [ctx] { return tracer::undo_cut_edit(ctx.document->borrow_mut()->cut_editor); };
    s->redo_cut_edit = [ctx] { return tracer::redo_cut_edit(ctx.document->borrow_mut()->cut_editor); };
    s->delete_selected_cut_section = [ctx] {
        auto doc = ctx.document->borrow_mut();
        // Recorded before the deletion, because afterwards the state to return to would be gone.
        tracer::push_cut_edit_undo(doc->cut_editor);
        return tracer::delete_selected_cut_section(doc->cut_editor);
    };
    s->remove_internal_cut_lines = [ctx] {
        auto doc = ctx.document->borrow_mut();
        tracer::push_cut_edit_undo(doc->cut_editor);
        // Turns the count into a yes or no: three lines removed gives true, none gives false. The
        // editor and the path entries come from one borrow, so they belong to the same moment.
        return tracer::remove_internal_cut_lines(doc->cut_editor, doc->cut_path_entries) > 0;
    };
    s->pane_dump = [ctx](const std::filesystem::path& folder) { run_pane_dump(ctx, folder); };
    return s;
}

} // namespace kl
