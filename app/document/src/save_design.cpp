/*
 * Saves the current output scene as an SVG file and words the result for the log and the status
 * line. A save gathers scene, label, stem and scale from the document and the drawings, scales the
 * scene, turns it into SVG text and writes that under a free name in the output folder. The path
 * is then remembered in the app state, and a later save returns it while the file still exists.
 * Borrows of shared state are kept to short blocks, so none is still held when the state is
 * borrowed for writing.
 */
#include "document/save_design.h"

#include "app/log_status.h"
#include "app/utf8.h"
#include "document/texts.h"
#include "tracer/svg_writer.h"

#include <cerrno>

namespace kl {

namespace {

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

// Whether anything at all sits at the path, a dangling link included, so that a
// new name never lands on an entry that is already there.
bool entry_exists(const std::filesystem::path& path)
{
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    return status.type() != std::filesystem::file_type::not_found;
}

// Completes the sentence built by report_save_error, so each text starts in lower case and has no
// final full stop.
std::string_view save_reason(FileErrorCategory category)
{
    switch (category) {
    case FileErrorCategory::not_found: return "the folder is no longer there. Choose another folder";
    case FileErrorCategory::permission_denied:
        return "access was refused. The file may be open in another program (close it there), or the folder may be "
               "read-only (choose another folder)";
    case FileErrorCategory::read_only_filesystem: return "the drive is read-only. Choose another folder";
    case FileErrorCategory::storage_full:
    case FileErrorCategory::quota_exceeded: return "the drive is full. Free some space or choose another drive";
    case FileErrorCategory::already_exists:
    case FileErrorCategory::other: break;
    }
    return "the drive reported an error. Try again, or choose another folder";
}

} // namespace

FileErrorCategory file_error_category(std::error_code error)
{
    // The same number means different things in different error categories, so errno constants are
    // compared only for the two categories that carry them.
    if (error.category() != std::generic_category() && error.category() != std::system_category())
        return FileErrorCategory::other;
    switch (error.value()) {
    case ENOENT: return FileErrorCategory::not_found;
    case EACCES:
    case EPERM: return FileErrorCategory::permission_denied;
    case EEXIST: return FileErrorCategory::already_exists;
    case EROFS: return FileErrorCategory::read_only_filesystem;
    case ENOSPC: return FileErrorCategory::storage_full;
    case EDQUOT: return FileErrorCategory::quota_exceeded;
    default: return FileErrorCategory::other;
    }
}

std::string_view file_error_category_name(FileErrorCategory category)
{
    switch (category) {
    case FileErrorCategory::not_found: return "NotFound";
    case FileErrorCategory::permission_denied: return "PermissionDenied";
    case FileErrorCategory::already_exists: return "AlreadyExists";
    case FileErrorCategory::read_only_filesystem: return "ReadOnlyFilesystem";
    case FileErrorCategory::storage_full: return "StorageFull";
    case FileErrorCategory::quota_exceeded: return "QuotaExceeded";
    case FileErrorCategory::other: break;
    }
    return "Other";
}

std::string source_file_stem(const PreviewDrawings& drawings)
{
    if (drawings.source_image) {
        const auto name = drawings.source_image->path.filename();
        // Names without a usable stem fall through to the fixed fallback. Only the last extension
        // is removed: photo.final.jpg gives photo.final.
        if (!name.empty() && name != "." && name != "..")
            return utf8_lossy(name.stem().native());
    }
    return "trace";
}

std::string output_label(const DocumentState& document) { return document.artwork ? "cut" : "trace"; }

// Converts image pixels to SVG units, of which there are 96 to the inch. At 300 ppi the factor is
// 0.32, so 3000 pixels become 960 units, or 10 inches. Without an image or a positive ppi the
// scene keeps its size.
double export_scale(const PreviewDrawings& drawings)
{
    if (!drawings.source_image || !(drawings.source_image->ppi > 0))
        return 1;
    return 96 / drawings.source_image->ppi;
}

// Empty when the document has no output scene. The inner block ends the document borrow before the
// drawings are borrowed, so the two are never held together.
std::optional<OutputToWrite> output_to_write(const DocumentContext& ctx)
{
    OutputToWrite out;
    {
        const auto doc = ctx.document->borrow();
        out.scene = doc->output_scene.scene();
        if (!out.scene)
            return std::nullopt;
        out.label = output_label(*doc);
    }
    const auto drawings = ctx.drawings->borrow();
    out.stem = source_file_stem(*drawings);
    out.scale = export_scale(*drawings);
    return out;
}

std::optional<ScaledOutput> scaled_output(const DocumentContext& ctx)
{
    auto out = output_to_write(ctx);
    if (!out)
        return std::nullopt;
    return ScaledOutput{tracer::scale_scene(*out->scene, out->scale), std::move(out->label), std::move(out->stem)};
}

void note_saved_file(const DocumentContext& ctx, const std::filesystem::path& path)
{
    // The path is remembered for reuse only if there is an output scene; the window note,
    // statistics line and log entry are updated either way.
    const bool has_output = ctx.document->borrow()->output_scene.has_value();
    if (has_output)
        ctx.app.state->borrow_mut()->saved_design_path = path;
    if (const auto window = ctx.window_here())
        window->set_saved_path_note(QString::fromStdString(path_text(path)));
    // The statistics line names the file last written, by a save as by an export.
    set_saved_file_text(ctx.app.ui_thread, ctx.app.window, path);
    append_log_owned(ctx.app, "[save] " + path_text(path), ctx.environment());
}

// Splits the error between two readers: the log gets the full path, system message and category
// name, while the returned sentence has the file name and advice for the user.
std::string report_save_error(const DocumentContext& ctx, const std::filesystem::path& path, std::error_code error)
{
    const FileErrorCategory category = file_error_category(error);
    append_log_owned(ctx.app,
                     "[export] write failed for " + path_text(path) + ": " + error.message() + " ("
                         + std::string(file_error_category_name(category)) + ")",
                     ctx.environment());
    return "Couldn't save " + file_name_text(path) + ": " + std::string(save_reason(category)) + ". Nothing was written.";
}

std::optional<std::filesystem::path> save_prepared_design(const DocumentContext& ctx, AtomicWriteSystem& files)
{
    auto output = scaled_output(ctx);
    if (!output)
        return std::nullopt;
    const std::string& label = output->label;
    const std::string& stem = output->stem;
    // Runs before the check for an earlier save, so a scene that can't be written as SVG fails
    // even if a saved file exists.
    const auto svg = tracer::write_scene_svg(output->scene, true);
    if (!svg) {
        append_log_owned(ctx.app, "[export] " + svg.error().message, ctx.environment());
        show_status_owned(ctx.app, "Could not export SVG: " + svg.error().message + ".");
        return std::nullopt;
    }

    std::optional<std::filesystem::path> saved;
    std::filesystem::path folder;
    {
        // The block ends this borrow before note_saved_file needs the same state for writing.
        const auto state = ctx.app.state->borrow();
        saved = state->saved_design_path;
        folder = state->settings.output_dir;
    }
    if (saved) {
        std::error_code ec;
        const auto status = std::filesystem::status(*saved, ec);
        // An earlier file that is still there is returned as it stands, with no new write. If it
        // was deleted, or the path now leads to a folder, a new file is made.
        if (!ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status))
            return saved;
    }

    std::error_code ec;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        show_status_owned(ctx.app, "Could not create " + path_text(folder) + ": " + ec.message());
        return std::nullopt;
    }

    std::filesystem::path path;
    // The first name has no number, then counting starts at 2: photo-cut.svg, photo-cut-2.svg,
    // photo-cut-3.svg.
    for (std::uint64_t n = 1;; ++n) {
        const std::string name = stem + "-" + label + (n == 1 ? "" : "-" + std::to_string(n)) + ".svg";
        path = folder / name;
        if (!entry_exists(path))
            break;
    }

    if (const auto written = write_file_atomically(path, *svg, files); !written) {
        show_status_owned(ctx.app, report_save_error(ctx, path, written.error()));
        return std::nullopt;
    }
    // Comes after the write has succeeded, so a failed save never leaves its path in the state.
    note_saved_file(ctx, path);
    show_status_owned(ctx.app, "Saved " + file_name_text(path));
    return path;
}

} // namespace kl
