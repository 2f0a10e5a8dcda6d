// Exporting the prepared design to a file the user names, as SVG, PDF or EPS,
// and the steps that the Print & Cut send shares with it: the format really
// written (EPS becomes PDF when EPS can't carry the imported artwork), the writer
// step over the scene scaled to its physical size, and the sentence about special
// inks that print nothing. The commands run on the UI thread, which copies what
// the writer needs and, where the window keeps long work off its thread, leaves
// the writing (compressing a large picture takes seconds) and the disk write to a
// worker; the result pump reports the outcome, in the same order of log lines and
// messages. The state is only borrowed while values are copied, never across the
// dialog or a writer.
#pragma once

#include "app/atomic_write.h"
#include "document/document_state.h"
#include "document/save_design.h"
#include "tracer/import/artwork_scene.h"
#include "tracer/import/process.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kl {

inline constexpr int format_svg = 0;
inline constexpr int format_pdf = 1;
inline constexpr int format_eps = 2;

// "svg", "pdf", "eps"; "SVG", "PDF", "EPS"; "SVG image", "PDF document",
// "Encapsulated PostScript". Codes other than 0 and 2 read as PDF.
std::string_view format_extension(int format);
std::string_view format_upper_name(int format);
std::string_view format_filter_name(int format);

struct FormatChoice {
    int format = format_pdf;
    std::optional<std::string> note;
};

struct ExportFile {
    std::string bytes;
    std::optional<std::string> note;
};

// What the save dialog is asked with; the answer is the chosen path, or none when
// the user cancelled.
struct SaveDialogRequest {
    std::string title;
    std::string filter_name;
    std::string extension;
    std::optional<std::filesystem::path> folder; // only an existing folder
    std::string default_name;
};
using SaveDialog = std::function<std::optional<std::filesystem::path>(const SaveDialogRequest&)>;

// How the export finds and runs Ghostscript; the defaults are the process's
// environment and the real program runner.
tracer::import::GhostscriptSearch ghostscript_search(const platform::Environment& env);

// Ghostscript as the exports may use it: only while TESSAVAL_DEV_TOOLS is present,
// then the configured program or the one the search finds.
std::optional<std::string> export_ghostscript(const DocumentContext& ctx);

// True (and "The preview is still updating. …" shown) while an opening, a tracing
// run or a scheduled retrace is pending.
bool refuse_while_updating(const DocumentContext& ctx);

// The scene with the trim box, page size and cut layers of the source and nothing
// else.
tracer::Scene cut_only_scene(const tracer::Scene& scene);

// What the prepared-file writers receive beside the artwork: the scene's layers,
// with the cut layers left out when the cut follows the file's own lines.
tracer::import::PreparedLayers prepared_layers_of(const tracer::Scene& scene, bool uses_file_cut_lines);

FormatChoice choose_output_format(const DocumentContext& ctx, int requested, const tracer::Scene& scene,
                                  bool cut_only);

// What a writer step needs of the document, copied on the UI thread so that the
// bytes can be made on any thread. The scene is the output scene as stored; the
// copy written is scaled by `scale` where the bytes are made.
struct ExportTask {
    std::shared_ptr<const tracer::Scene> scene;
    double scale = 1;
    int format = format_pdf;
    std::string title;
    std::filesystem::path path; // names the file in log lines
    bool cut_only = false;
    std::shared_ptr<const tracer::import::ImportedArtwork> artwork;
    std::vector<std::uint8_t> removal_mask;
    bool uses_file_cut_lines = false;
    double ppi = 96;
    std::optional<std::string> ghostscript; // looked up only for an EPS of artwork
};

// What the writer step made: the log lines in the order it wrote them, then the
// file, or the status that explains why there is none; and the page of the
// scaled copy.
struct ExportMade {
    std::vector<std::string> log;
    std::optional<ExportFile> file;
    std::string failure;
    tracer::PageSize page;
};

// The same for the output about to be written, scaling its scene only where
// the choice reads it.
FormatChoice choose_output_format(const DocumentContext& ctx, int requested, const OutputToWrite& output,
                                  bool cut_only);

ExportTask export_task(const DocumentContext& ctx, int format, std::shared_ptr<const tracer::Scene> scene,
                       double scale, std::string title, std::filesystem::path path, bool cut_only);
// Touches nothing but the task: safe on a worker.
ExportMade make_export_file(const ExportTask& task);
// Logs the lines and, without a file, shows the failure; the file when there is one.
std::optional<ExportFile> report_export_made(const DocumentContext& ctx, ExportMade& made);

// Runs `work` on a worker where the window keeps long work off its thread, and
// the step it returns when the result pump takes it; both in place otherwise.
// One export or send at a time, in the order asked.
void run_export_work(const DocumentContext& ctx, std::function<ExportLanding()> work);
// The same for a preference file the window writes (settings, media, the AI
// package's choices), whose disk flush must not hold the window: one at a time,
// in the order asked, beside the exports rather than behind them.
void run_preference_work(const DocumentContext& ctx, std::function<ExportLanding()> work);
// At quit: waits for the preference write in progress (within a bound far above a
// disk's flush) and writes, in order, those still waiting, so that no change the
// user made is lost. Their outcomes are not shown.
void finish_preference_writes(const DocumentContext& ctx);
bool export_pending(const DocumentState& doc);
// For the result pump: reports a finished export or send.
void pump_export(const DocumentContext& ctx);

// The file's bytes, or none after the failure has been logged and shown. Writes
// nothing to disk; `path` only names the file in log lines.
std::optional<ExportFile> write_export_file(const DocumentContext& ctx, int format, const tracer::Scene& scene,
                                            std::string_view title, const std::filesystem::path& path, bool cut_only);

std::optional<std::string> ink_summary_text(const DocumentContext& ctx, bool cut_only);

// "{n} B", "{:.1} KB" or "{:.1} MB".
std::string format_file_size(std::uint64_t bytes);

// Whether the path names the opened source file, by its device and inode (so any
// spelling of the same file counts); false when either can't be looked up.
bool is_opened_original(const DocumentContext& ctx, const std::filesystem::path& path);

// The format's extension appended to the whole name unless the name already ends
// in it (ASCII letter case aside): logo.png becomes logo.png.pdf.
std::filesystem::path repair_export_extension(const std::filesystem::path& path, int format);

// The width and height that the page of a written scene measures: the trim box
// when it has one, else the page size (CSS px).
tracer::PageSize written_page_size(const tracer::Scene& scene);

// The export command. An unset dialog counts as a cancelled one.
void export_and_send(const DocumentContext& ctx, int format, bool cut_only, const SaveDialog& dialog,
                     AtomicWriteSystem& files = posix_atomic_write_system());

} // namespace kl
