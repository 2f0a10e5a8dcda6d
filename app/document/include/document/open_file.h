// Opening a file: the kind decided from the extension and then the first bytes,
// the running trace and opening cancelled, a new job with its own channel and stop
// flag, and one background worker that answers with exactly one OpenResult. Also
// closing the document and emptying the result panels.
#pragma once

#include "document/document_state.h"

#include <filesystem>
#include <memory>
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

// An opening begun before the window exists: the file named on the command line is
// read while the window is being built. The window's design choices are not known
// then, so the worker waits for them where it first needs them (after the artwork
// is read); open_file(ctx, EarlyOpening&&) hands them over and takes the job as the
// document's opening, as if the user had chosen the file at that moment. Dropped
// before that, the opening is stopped and its worker ends without them.
class EarlyOpening {
public:
    EarlyOpening();
    EarlyOpening(EarlyOpening&&) noexcept;
    EarlyOpening& operator=(EarlyOpening&&) noexcept;
    ~EarlyOpening();

    // The file, none when there is nothing to open.
    const std::optional<std::filesystem::path>& path() const { return path_; }
    // Whether its worker was started (not under the developer tools).
    bool begun() const { return begun_ != nullptr; }
    // Whether its worker has read the artwork and now waits for the window.
    bool worker_waits() const;

private:
    struct Begun;
    friend EarlyOpening begin_opening(const TaskRunner& run_task, const std::filesystem::path& path,
                                      const platform::Environment& env);
    friend void open_file(const DocumentContext& ctx, EarlyOpening&& opening);
    std::optional<std::filesystem::path> path_;
    std::unique_ptr<Begun> begun_;
};

// Starts the worker for `path` on `run_task`. Under the developer tools how EPS is
// read follows the settings, which are not loaded yet: nothing starts then, and
// the file is opened when the window takes it.
EarlyOpening begin_opening(const TaskRunner& run_task, const std::filesystem::path& path,
                           const platform::Environment& env);

// The window takes over an early opening (or opens its file now when none began);
// the document's running trace and opening stop as for any other opening.
void open_file(const DocumentContext& ctx, EarlyOpening&& opening);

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
