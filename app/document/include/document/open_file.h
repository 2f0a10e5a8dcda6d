// Opening a file: the kind decided from the extension and then the first bytes,
// the running trace and opening cancelled, a new job with its own channel and stop
// flag, and one background worker that answers with exactly one OpenResult. Also
// closing the document and emptying the result panels.
#pragma once

#include "document/document_state.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kl {

// Whether a file goes to the artwork importer: by its extension first, then by
// its first bytes. Anything unreadable counts as a raster image.
bool is_vector_file(const std::filesystem::path& path);

// The extension as the kind rule reads it: after the last dot that is not the
// name's first character, ASCII lower-cased; empty when there is none.
std::string file_extension_lower(const std::filesystem::path& path);

void open_file(const DocumentContext& ctx, const std::filesystem::path& path);

// Worker bodies; each sends one OpenResult (or none when it dies outright, which
// the receiver sees as a closed channel).
void open_raster_task(const tracer::Sender<OpenResult>& sender, const std::filesystem::path& path,
                      const StopFlag& stop, std::uint64_t job);
void import_vector_task(const tracer::Sender<OpenResult>& sender, const std::string& file_name,
                        const std::optional<std::string>& ghostscript, bool builtin_eps_reader,
                        const std::filesystem::path& path, const StopFlag& stop, std::uint64_t job,
                        const OpenDesign& design = {});

// The decode steps of the raster worker, without the channel.
OpenResult decode_raster(const std::filesystem::path& path, const StopFlag& stop, std::uint64_t job);

void clear_document(const DocumentContext& ctx);
void reset_result_view(MainWindow& window);

// Where the built-in sample image is put: in this user's local app-data folder.
std::filesystem::path sample_sticker_path(const platform::Environment& env);

// The configured Ghostscript program when it exists, else "gs" on the search path.
std::optional<std::string> find_ghostscript(const std::optional<std::filesystem::path>& configured,
                                            const platform::Environment& env);

} // namespace kl
