// Opening vector artwork: the first page of a PDF (and of a PDF-based .ai
// file) interpreted into the objects it paints, under limits that keep a
// hostile or broken file from running away with time or memory.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tracer/error.h"
#include "tracer/import/artwork.h"
#include "tracer/import/file_source.h"
#include "tracer/import/process.h"

class QPDF;

namespace tracer::import {

struct ImportLimits {
    std::size_t max_file_bytes = std::size_t{1} << 30;
    std::size_t max_operators = 20'000'000;       // over the page and every form it runs
    std::size_t max_path_points = 4'000'000;      // in one path
    std::size_t max_form_depth = 28;              // forms inside forms
    std::size_t max_graphics_depth = 4096;        // q without Q
    std::size_t max_stream_bytes = std::size_t{256} << 20;       // one decoded stream
    std::size_t max_total_stream_bytes = std::size_t{1} << 30;   // all decoded content
    std::size_t max_image_bytes = std::size_t{1} << 30;          // all images, decoded
    std::size_t max_objects = 2'000'000;
    std::chrono::milliseconds deadline{120'000};
    const std::atomic<bool>* cancel = nullptr;    // set from another thread to stop the import
};

// The text of an import that its cancel flag stopped.
inline constexpr std::string_view kImportStopped = "the import was stopped";

// How the warning about a PDF that needed repair begins.
inline constexpr std::string_view kRepairedPdfWarning = "This PDF has errors that were repaired while reading it";

// The first page of a PDF held in memory. Installed fonts that stand in for
// fonts the file does not include are read through `files` (plain POSIX reads
// when none is given).
Result<ImportedArtwork> import_pdf_bytes(std::string_view bytes, const ImportLimits& limits = {},
                                         FileSource* files = nullptr);

// The first page of an already loaded document, as artwork of `kind`.
Result<ImportedArtwork> import_pdf_page(QPDF& pdf, ArtworkKind kind, const ImportLimits& limits = {},
                                        FileSource* files = nullptr);

// Opens a PDF, .ai, EPS, SVG or SVGZ file and imports its first page.
// `ghostscript` and `builtin_eps_reader` choose how EPS is read; Ghostscript
// runs through `programs` (plain POSIX when none is given).
Result<ImportedArtwork> import_vector_file(const std::string& path, const std::optional<std::string>& ghostscript,
                                           bool builtin_eps_reader, FileSource& files,
                                           const ImportLimits& limits = {}, ProcessRunner* programs = nullptr);

// An EPS program (or a PostScript-based .ai file) run by the built-in
// interpreter, or turned into PDF by Ghostscript (`ghostscript` is the
// configured path, searched for by find_ghostscript), its page imported like a
// PDF page; the program is kept.
Result<ImportedArtwork> import_eps_bytes(std::string bytes, const std::optional<std::string>& ghostscript,
                                         bool builtin_eps_reader, FileSource& files, const ImportLimits& limits = {},
                                         ProcessRunner* programs = nullptr);

struct SvgLimits {
    std::size_t max_inflated_bytes = std::size_t{256} << 20; // an SVGZ file, inflated
};

// An SVG (or gzip-compressed SVGZ) drawing rendered at 96 per inch into a PDF
// page and imported from it. Files it refers to are read only from the folder
// of `path` and below.
Result<ImportedArtwork> import_svg_bytes(std::string_view bytes, const std::string& path,
                                         const ImportLimits& limits = {}, const SvgLimits& svg_limits = {},
                                         FileSource* files = nullptr);

// Where SVG drawings are rendered: in a fresh program started for each
// drawing with `kSvgPageOption` and the drawing's path, which answers through
// serve_svg_page. A program with threads names itself here ("/proc/self/exe"):
// a forked copy of it that is not a fresh program can hang on a lock another of
// its threads held (a font cache, a type registry). Left unset, a drawing is
// rendered in a forked child, which suits programs of one thread.
inline constexpr std::string_view kSvgPageOption = "--render-svg-page";
void render_svg_pages_in(std::string program);

// The started program's side: the drawing's bytes on standard input, the
// answer on standard output. Returns the program's exit code.
int serve_svg_page(const std::string& path);

// What a file's first bytes say it is.
enum class VectorFormat { Pdf, Eps, Unknown, Svg };
VectorFormat sniff_vector_format(std::string_view bytes);

} // namespace tracer::import
