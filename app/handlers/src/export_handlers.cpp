#include "handlers/export_handlers.h"

#include "app/atomic_write.h"
#include "document/export.h"
#include "document/hot_folder.h"
#include "document/preview_render.h"
#include "document/save_design.h"
#include "document/scene_drawing.h"
#include "document/texts.h"
#include "tracer/svg_writer.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

namespace kl {

namespace {

using Drawings = std::shared_ptr<SharedCell<PreviewDrawings>>;

PreviewView view_of(const RenderRequest& r)
{
    return PreviewView{r.width, r.height, r.scale, r.zoom, r.pan_x, r.pan_y, int(r.backdrop)};
}

Image render_original(const Drawings& cell, const RenderRequest& request)
{
    {
        const auto drawings = cell->borrow();
        if (!drawings->source_image) {
            drawings->original_pane_cache->clear();
            return {};
        }
        const SourceImage& source = *drawings->source_image;
        // The source's preview kept between repaints as the vector pane's drawing
        // is: a pan is a copy, a zoom step draws only what shows.
        if (source.preview_drawing)
            return drawings->original_pane_cache->paint(
                {source.preview_drawing, drawings->original_overlay_tree, view_of(request)});
    }
    {
        // Made at the first repaint of this source.
        auto drawings = cell->borrow_mut();
        SourceImage& source = *drawings->source_image;
        source.preview_drawing = make_pixmap_drawing(source.preview, source.width, source.height);
    }
    const auto drawings = cell->borrow();
    const SourceImage& source = *drawings->source_image;
    if (source.preview_drawing)
        return drawings->original_pane_cache->paint(
            {source.preview_drawing, drawings->original_overlay_tree, view_of(request)});
    drawings->original_pane_cache->clear();
    static const Pixmap none;
    return render_raster_preview(source.preview ? *source.preview : none, source.width, source.height,
                                 drawings->original_overlay_tree.get(), view_of(request));
}

Image render_vector(const Drawings& cell, const RenderRequest& request)
{
    const auto drawings = cell->borrow();
    if (drawings->source_image && drawings->raster_preview) {
        // The raster kept between repaints as a tree's drawing is: a pan is a copy.
        if (drawings->raster_drawing)
            return drawings->vector_pane_cache->paint(
                {drawings->raster_drawing, drawings->vector_overlay_tree, view_of(request)});
        drawings->vector_pane_cache->clear();
        return render_raster_preview(*drawings->raster_preview, drawings->source_image->width,
                                     drawings->source_image->height, drawings->vector_overlay_tree.get(),
                                     view_of(request));
    }
    return drawings->vector_pane_cache->paint(
        {drawings->preview_tree, drawings->vector_overlay_tree, view_of(request)});
}

Image render_wizard(const Drawings& cell, const RenderRequest& request)
{
    const auto drawings = cell->borrow();
    return drawings->wizard_pane_cache->paint({drawings->wizard_tree, nullptr, view_of(request)});
}

// The render callbacks draw from the drawings cell alone; a drawing that fails is
// logged as a failing handler is, and the pane shows no picture.
template <class Render>
auto render_handler(const HandlerContext& ctx, std::string_view name, Render render)
{
    return handler(ctx, name, [cell = ctx.doc.drawings, render](const HandlerContext&, const RenderRequest& request) {
        return render(cell, request);
    });
}

std::optional<std::filesystem::path> existing_folder(const std::filesystem::path& folder)
{
    std::error_code ec;
    if (!folder.empty() && std::filesystem::is_directory(folder, ec))
        return folder;
    return std::nullopt;
}

void export_png(const HandlerContext& ctx)
{
    std::uint32_t source_width = 0;
    std::string stem;
    double design_ppi = 96;
    {
        const auto drawings = ctx.doc.drawings->borrow();
        if (!drawings->source_image)
            return;
        source_width = drawings->source_image->width;
        stem = source_file_stem(*drawings);
        // The scene is held in source pixels; the exported files are the design's
        // physical size, and the PNG prints at it too.
        design_ppi = 96 / export_scale(*drawings);
    }
    tracer::Scene scene;
    std::string label;
    bool imported = false;
    {
        const auto doc = ctx.doc.document->borrow();
        if (!doc->output_scene)
            return;
        scene = doc->output_scene->scene;
        label = output_label(*doc);
        imported = doc->artwork != nullptr;
    }
    const std::filesystem::path output_dir = ctx.app().state->borrow()->settings.output_dir;

    FileDialogRequest request;
    request.title = "Export PNG (rendered from the vector at 2× source size, transparent where removed)";
    request.filters = {{"PNG image", {"png"}}};
    request.proposed_name = stem + "-" + label + ".png";
    request.start_folder = existing_folder(output_dir);
    auto chosen = ctx.dialogs().save_file(request);
    if (!chosen)
        return;
    std::filesystem::path path = *chosen;
    if (!path.has_extension())
        path += ".png";
    if (is_opened_original(ctx.doc, path)) {
        status(ctx, file_name_text(path)
                        + " is the original file you opened. Choose a different name so your original artwork stays "
                          "untouched.");
        return;
    }
    const bool raster_content = std::any_of(scene.shapes.begin(), scene.shapes.end(),
                                            [](const tracer::SceneShape& s) { return s.image != nullptr; });
    const std::uint32_t width = png_export_width(source_width, raster_content, imported);

    // Drawn and written on a worker in line with the other exports: a large design's
    // raster, and the disk's flush, held the window. What it says lands in order.
    run_export_work(ctx.doc, [scene = std::move(scene), width, design_ppi, path, ctx]() mutable -> ExportLanding {
        std::string text;
        // Drawn the way the panes draw it, straight from the scene.
        if (auto drawing = SceneDrawing::make(std::make_shared<const tracer::Scene>(std::move(scene))); !drawing)
            text = "Could not export PNG: " + drawing.error().message;
        else if (auto png = render_export_raster(**drawing, width, design_ppi); !png)
            text = "Could not export PNG: " + png.error().message;
        else if (auto written = write_file_atomically(path, *png); !written)
            return [ctx, path, error = written.error()](const DocumentContext&) {
                status(ctx, report_save_error(ctx.doc, path, error));
            };
        else
            text = "Exported " + path.string();
        return [ctx, text](const DocumentContext&) { status(ctx, text); };
    });
}

void save_log(const HandlerContext& ctx)
{
    std::vector<std::string> lines = ctx.app().state->borrow()->log_lines;
    const auto folder = session_log_folder(ctx.doc.environment());
    run_export_work(ctx.doc, [lines = std::move(lines), when = ctx.services->local_time(), folder, ctx]() {
        auto written = write_session_log_in(folder, lines, when);
        return ExportLanding([ctx, written = std::move(written)](const DocumentContext&) {
            // A log that was not saved says so, rather than leaving the user believing it was.
            if (!written) {
                log_and_status(ctx, "Could not save the log: " + written.error().message);
                return;
            }
            log_and_status(ctx, written->string());
        });
    });
}

void reveal_saved_file(const HandlerContext& ctx)
{
    std::optional<std::filesystem::path> saved;
    std::filesystem::path output_dir;
    {
        const auto state = ctx.app().state->borrow();
        const auto doc = ctx.doc.document->borrow();
        if (doc->output_scene)
            saved = state->saved_design_path;
        output_dir = state->settings.output_dir;
    }
    std::error_code ec;
    if (saved && std::filesystem::exists(*saved, ec) && !std::filesystem::is_directory(*saved, ec)) {
        if (auto shown = ctx.shell().reveal(*saved); !shown)
            status(ctx, "Could not open folder: " + shown.error());
        return;
    }
    std::filesystem::create_directories(output_dir, ec);
    log_and_status(ctx, output_dir.string());
}

} // namespace

SaveDialog save_dialog_of(const HandlerContext& ctx)
{
    return [services = ctx.services](const SaveDialogRequest& r) {
        FileDialogRequest request;
        request.title = r.title;
        request.filters = {{r.filter_name, {r.extension}}};
        request.start_folder = r.folder;
        request.proposed_name = r.default_name;
        return services->dialogs->save_file(request);
    };
}

std::uint32_t png_export_width(std::uint32_t source_width, bool raster_content, bool imported_artwork)
{
    std::uint64_t width = std::uint64_t(source_width) * ((raster_content && !imported_artwork) ? 1 : 2);
    return std::uint32_t(std::clamp<std::uint64_t>(width, 1, 8192));
}

void install_export_handlers(MainWindow& window, const HandlerContext& ctx)
{
    window.on_render_preview_a(render_handler(ctx, "render_preview_a", render_original));
    window.on_render_preview_b(render_handler(ctx, "render_preview_b", render_vector));
    // A zoom step in the vector, ORIGINAL and Wizard panes shows the kept picture
    // stretched at once and the sharp one when it is drawn (the result pump asks the
    // panes again).
    ctx.doc.drawings->borrow()->vector_pane_cache->draw_behind(true);
    ctx.doc.drawings->borrow()->original_pane_cache->draw_behind(true);
    ctx.doc.drawings->borrow()->wizard_pane_cache->draw_behind(true);
    // The Wizard's first picture of a large design comes when the job is chosen or
    // the step changes, with no earlier picture of it to stand in.
    ctx.doc.drawings->borrow()->wizard_pane_cache->empty_page_first(true);
    window.on_save_prepared_design(
        handler(ctx, "save_prepared_design", [](const HandlerContext& c) { (void)save_prepared_design(c.doc); }));
    const auto export_as = [](int format) {
        return [format](const HandlerContext& c) { export_and_send(c.doc, format, false, save_dialog_of(c)); };
    };
    window.on_export_svg(handler(ctx, "export_svg", export_as(format_svg)));
    window.on_export_pdf(handler(ctx, "export_pdf", export_as(format_pdf)));
    window.on_export_eps(handler(ctx, "export_eps", export_as(format_eps)));
    window.on_save_prepared_design_as(handler(ctx, "save_prepared_design_as", [](const HandlerContext& c) {
        if (const auto path = save_prepared_design(c.doc))
            log_and_status(c, path->string());
    }));
    window.on_reveal_saved_file(handler(ctx, "reveal_saved_file", reveal_saved_file));
    window.on_export_png(handler(ctx, "export_png", export_png));
    window.on_save_log(handler(ctx, "save_log", save_log));
    window.on_send_to_hot_folder(
        handler(ctx, "send_to_hot_folder", [](const HandlerContext& c) { send_to_hot_folder(c.doc, false); }));
    window.on_render_preview_c(render_handler(ctx, "render_preview_c", render_wizard));
}

} // namespace kl
