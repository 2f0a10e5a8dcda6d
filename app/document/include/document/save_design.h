// Saving the prepared design with one click: an SVG in the output folder under
// the first free name made from the opened file's stem, remembered so that a
// second click with nothing changed finds the same file. Also the bookkeeping
// after any saved design, the plain-language message of a failed save, and the
// error categories that the save and the Print & Cut messages tell apart.
#pragma once

#include "app/atomic_write.h"
#include "document/document_state.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kl {

// What went wrong with a file, as far as the user's next step differs.
enum class FileErrorCategory {
    not_found,
    permission_denied,
    already_exists,
    read_only_filesystem,
    storage_full,
    quota_exceeded,
    other,
};

FileErrorCategory file_error_category(std::error_code error);
// "NotFound", "PermissionDenied", "AlreadyExists", "ReadOnlyFilesystem",
// "StorageFull", "QuotaExceeded" or "Other": stable names for the log.
std::string_view file_error_category_name(FileErrorCategory category);

// The opened file's name without its last extension ("archive.tar.gz" gives
// "archive.tar", ".hidden" stays whole); "trace" without an opened file.
std::string source_file_stem(const PreviewDrawings& drawings);

// "cut" when imported artwork is open, "trace" otherwise.
std::string output_label(const DocumentState& document);

// The factor that takes the document's source pixels to CSS pixels: 96 / ppi of
// the opened source, 1 without one.
double export_scale(const PreviewDrawings& drawings);

// The output scene at physical size with the names a written file takes from the
// document; none without an output scene. Takes each cell's borrow only briefly.
struct ScaledOutput {
    tracer::Scene scene;
    std::string label; // output_label
    std::string stem;  // source_file_stem
};
std::optional<ScaledOutput> scaled_output(const DocumentContext& ctx);

// The same, with the output scene as stored (source pixels) and the factor to
// its physical size, so that the copy can be scaled on a worker.
struct OutputToWrite {
    std::shared_ptr<const tracer::Scene> scene;
    double scale = 1;
    std::string label;
    std::string stem;
};
std::optional<OutputToWrite> output_to_write(const DocumentContext& ctx);

// Records the path as the saved design of the current preparation, shows it in
// the export panel and logs "[save] {path}".
void note_saved_file(const DocumentContext& ctx, const std::filesystem::path& path);

// Logs the failure with its category and returns "Couldn't save {name}: {reason}.
// Nothing was written." for the caller to show.
std::string report_save_error(const DocumentContext& ctx, const std::filesystem::path& path, std::error_code error);

// Writes the output scene as SVG into the output folder (or finds the file saved
// for it before); the path, or none when nothing was saved. Failures are shown.
std::optional<std::filesystem::path> save_prepared_design(const DocumentContext& ctx,
                                                          AtomicWriteSystem& files = posix_atomic_write_system());

} // namespace kl
