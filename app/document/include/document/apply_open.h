// Applying the outcome of an opening on the UI thread: a lost reader or a failure
// is reported (and the interrupted trace of the previous image restarted), a
// decoded raster image becomes the document and is traced at once, and imported
// artwork becomes the document as it is, rendered for the preview.
#pragma once

#include "document/document_state.h"

#include <cstdint>
#include <string>

namespace kl {

class SceneDrawing;

void apply_open_reader_lost(const DocumentContext& ctx);
void apply_open_failed(const DocumentContext& ctx, const std::filesystem::path& path, const std::string& text);
void apply_raster_opened(const DocumentContext& ctx, const std::filesystem::path& path, OpenedRaster raster);
void apply_artwork_opened(const DocumentContext& ctx, const std::filesystem::path& path,
                          tracer::import::ImportedArtwork artwork);
// The same with the drawing, and maybe the design, the open worker already made.
void apply_artwork_opened(const DocumentContext& ctx, const std::filesystem::path& path, DrawnArtwork drawn);

// The opened artwork's scene drawn for the source pane and its thumbnail, or why
// it can't be; pure work, which the open worker does for a large file. The
// scene's drawing itself is handed to `drawing` when asked for, so that a design
// drawing just that scene need not be made again. Once `stopped` says yes, the
// page's drawing gives up between its bands.
tracer::Result<ArtworkDisplay> draw_opened_artwork(const tracer::import::ImportedArtwork& artwork,
                                                  std::optional<tracer::Scene> scene,
                                                  std::shared_ptr<const SceneDrawing>* drawing = nullptr,
                                                  const tracer::StopProbe& stopped = {});

// The opening channel's part of the worker-result pump: takes at most one message
// without waiting, drops one whose job number is no longer the current opening's,
// and applies the rest. Does nothing while the document state is borrowed.
void pump_open_result(const DocumentContext& ctx);

// Forgets what was derived from the document: the prepared scene, the cut edits,
// the cut paths and the straighten tool.
void clear_derived_state(DocumentState& state);

// Forgets, for a new document or none, the results of the old one: its output
// scene, its trace, what clear_derived_state forgets, the vector artwork and the
// preparation of its design, and the picks made on it (background and ink picks,
// the selected point). Returns the next preview revision, which the new
// document's preview is shown under.
std::uint32_t forget_document_results(AppState& app, DocumentState& doc);

// Stops the work still running for the old document: the trace, the opening and
// the preparation of its design are cancelled, a pending retrace and a trace
// after opening are dropped, and the job number moves on, so that late results
// of older jobs are ignored.
void abandon_running_work(AppState& app, DocumentState& doc);

// "{title}" on the error card and as the notice; UI thread and live window only.
void show_error_card(std::thread::id ui_thread, const std::weak_ptr<MainWindow>& window, const std::string& title,
                     const std::string& message, const std::string& detail);

} // namespace kl
