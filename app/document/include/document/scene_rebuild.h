// The scene rebuild: the base drawing made from the opened artwork, an applied
// Smart Select subject (its pixels, or the traced shapes limited to its mask) or
// the trace result, with background removal and the user's background picks
// resolved against it, stored as the prepared scene and shown in the preview; then the cut-preview refresh, which
// adds the output scene's bleed pieces and trim clip to the preview's drawing.
// Also which shapes a click hits, holes grouped under their outers, and the cut
// layers counted by spot colour.
#pragma once

#include "document/document_state.h"

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kl {

class SceneDrawing;

// The rebuild of this library (what rebuild_scene does unless a step replaces it).
// A design made from a trace with many shapes is prepared on a worker: the window
// is busy until the result pump has taken its result.
void rebuild_scene_now(const DocumentContext& ctx);

// The design of opened artwork, no shape picked, prepared on the open worker for
// a file of many shapes; none when `stop` is raised or it can't be made. Given
// the shapes of the page's scene, a design that removes nothing holds them
// instead of a second copy.
std::optional<PreparedDesign> prepare_opened_design(const tracer::import::ImportedArtwork& artwork,
                                                    const OpenDesign& settings, const std::atomic<bool>& stop,
                                                    const tracer::SceneShapes* page_shapes = nullptr);

// After the work on a drawing of `objects` objects: from 10,000 of them, the
// memory it freed is handed back, which the allocator keeps in the heap of each
// thread that freed it, beyond the reach of the threads that work next.
void return_freed_memory(std::size_t objects);

// Puts a design prepared on a worker in place, as a rebuild would: any
// preparation still asked for or running is dropped first.
void finish_prepared_design(const DocumentContext& ctx, PreparedDesign design);

// Waits for a design the open worker is still preparing as for a rebuild running
// on a worker: the result pump puts it in place when it lands, and until then
// the window is busy (for a design of many shapes), exports wait and a newer
// rebuild supersedes it. Any preparation still asked for or running is dropped
// first.
void await_prepared_design(const DocumentContext& ctx, PendingDesign pending, const OpenDesign& made_with);

// Moves the design's prepared scene into `shared` and makes the preview's
// drawing of it (or says why it could not be made), and the reduced picture of
// a scene that leads with one: what a worker does after
// preparing a large design, so that its arrival on the UI thread draws nothing.
// A drawing of the same scene already made (the opened page's, when the design
// removes nothing from it) serves instead of a new one. With the opened artwork
// the design was made from, what its kept objects bring is worked out too (a scan
// of every object, which held the window's thread when a large design landed).
void draw_prepared_design(PreparedDesign& design, std::shared_ptr<const SceneDrawing> same_scene = nullptr,
                          const std::shared_ptr<const tracer::import::ImportedArtwork>& artwork = nullptr);

// Whether a design preparation is asked for or running, or the output scene of
// the last view refresh is still being copied.
bool design_preparation_pending(const DocumentState& doc);

// Drops the design preparation asked for or running and raises its stop; whether
// there was one. Its result, should it still come, is not taken. An output copy
// still running lands as usual.
bool stop_design_preparation(const DocumentContext& ctx);

// For the result pump: starts the preparation asked for, or finishes the rebuild
// with the result of the one running.
void pump_design_preparation(const DocumentContext& ctx);

void refresh_cut_preview(const DocumentContext& ctx);

// The second half of refresh_cut_preview, once the output scene is in place: the
// preview's drawing with the output's bleed and trim (`drawn` when a worker made
// it already), and the preview revision.
void redraw_cut_preview(const DocumentContext& ctx, std::shared_ptr<const PreviewDrawing> drawn = nullptr);

// Shape indices hit by a point: the trace region under it, or with same_colour
// every kept region of its colour; empty when the region is removed or nothing is hit.
std::vector<std::uint32_t> shapes_at_point(const DocumentState& doc, const std::vector<std::uint8_t>& removal_mask,
                                           double x, double y, bool same_colour);

struct NestedRings {
    tracer::ScenePath outer;
    std::vector<tracer::ScenePath> holes;
};

// Each hole goes to the smallest outer containing its start point; holes outside
// every outer are dropped; outers keep their order.
std::vector<NestedRings> nest_holes_in_outers(const std::vector<tracer::ScenePath>& outers,
                                              const std::vector<tracer::ScenePath>& holes);

// (spot name, path count) per distinct name in first-seen order; a layer without
// a spot colour counts as "CutContour".
std::vector<std::pair<std::string, std::uint64_t>> cut_layer_path_counts(const std::vector<tracer::CutLayer>& layers);

// The highlight of a selected shape: two path elements over the rings.
std::string selection_overlay(const std::vector<tracer::ScenePath>& rings, double overlay_scale);

} // namespace kl
