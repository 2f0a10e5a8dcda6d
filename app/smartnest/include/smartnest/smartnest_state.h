// The Varov Azar controller's one state record: the production queue with the
// preparation snapshot of each user-added entry, the running optimisation's ends
// of its channel and shared values, the layouts of the last optimisation, the
// cached layout previews and the media in force. One instance lives for the whole
// run, in a single-thread shared cell that every Varov Azar handler borrows.
#pragma once

#include "app/app_state.h"
#include "app/media.h"
#include "app/settings.h"
#include "app/shared_cell.h"
#include "document/document_state.h"
#include "main_window/values.h"
#include "smartnest/optimiser_task.h"
#include "tracer/channel.h"
#include "tracer/cutedit.h"
#include "tracer/nest/design.h"
#include "tracer/nest/layout.h"
#include "tracer/topology.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kl {

// The main window's preparation settings at the moment a design is queued.
struct PreparationSettings {
    QString smart_select_subject_text;
    QString source_name_text;
    QString source_info_text;
    QString source_dimensions_text;
    QString artwork_note_text;
    Image source_image;
    float cut_smooth_mm = 0;
    std::int32_t shape_pick_mode = 0; // 0: no shape picking in progress
    float ai_fill_pct = 0;
    float ai_feather_px = 0;
    float ai_cleanup_px = 0;
    std::int32_t wizard_job = -1; // the Wizard job in Wizard mode, else -1; 0 also marks Cut Only
    bool bg_remove = false;
    bool cut_enabled = false;
    bool cut_holes = false;
    bool show_inks_in_preview = false;
    bool pixel_output = false;
    bool smart_select_subject_set = false;
    bool vector_mode = false;
    bool edit_as_vector = false;
    bool background_flag = false;
    bool use_file_cut_lines = true;
};

// What the document held for one queued design, taken when it was added, so the
// design can be reopened for editing later. Made once and never changed; the large
// results stay shared with the document instead of being copied.
struct QueuedDesignSource {
    Settings trace_options;                             // the document's options with the window's values read in
    tracer::CutEditState cut_editor;                    // the cut-line edits with undo and redo
    SourceImage source;                                 // the opened source: path, resolution, preview
    std::vector<ShapePick> region_picks;
    std::array<std::vector<ShapePick>, 2> ink_picks;    // 0 white ink, 1 gloss
    std::string smart_select_overlay;
    std::vector<tracer::CutPathEntry> cut_paths;        // the list the cut-line editor works on
    std::optional<tracer::TraceResult> trace_result;
    PreparationSettings settings;
    // Shared with the document, not copied.
    std::shared_ptr<const tracer::import::ImportedArtwork> artwork;
    std::shared_ptr<const tracer::import::ImportedArtwork> vector_artwork;
    std::shared_ptr<const PreparedScene> prepared;
    std::shared_ptr<const OriginalPixels> original_pixels;
    std::optional<SmartSelectSubject> smart_select_subject; // the applied subject, if any
    bool trace_seamless = true; // goes with the trace result when the scene is rebuilt
};

// The comparison preview with the footprints flag it was drawn with.
struct ComparisonPreview {
    Image image;
    bool footprints = false;
};

// The drawn layout previews, kept between refreshes that change nothing they show.
// The generation counts the clears, so a drawing started before one is known stale.
struct LayoutPreviewCache {
    std::optional<ComparisonPreview> comparison_preview_cache;
    std::optional<Image> smart_preview_cache;
    std::uint64_t generation = 0;

    void clear()
    {
        comparison_preview_cache.reset();
        smart_preview_cache.reset();
        ++generation;
    }
};

// The previews a worker drew, with the cache generation they were drawn for; an
// error in place of them when the drawing failed.
struct DrawnLayoutPreviews {
    std::uint64_t generation = 0;
    std::optional<ComparisonPreview> comparison;
    std::optional<Image> smart;
    std::optional<std::string> error;
};

struct SmartNestState {
    // The queue entry reopened for editing.
    std::optional<std::size_t> editing_index;
    // Present exactly while an optimisation runs.
    std::optional<OptimiserReceiver> optimiser_receiver;
    // Set while an Optimise waits for its media preferences to reach the disk.
    bool optimiser_start_pending = false;
    // The queue in display order, and parallel to it each entry's snapshot (null for
    // sample designs).
    std::vector<tracer::NestDesign> designs;
    std::vector<std::shared_ptr<const QueuedDesignSource>> design_sources;
    // The layouts of the last optimisation.
    std::optional<tracer::NestLayout> comparison_rectangular;
    std::optional<tracer::NestLayout> comparison_conventional;
    std::optional<tracer::NestLayout> smart_layout;
    std::optional<MonotonicTime> optimiser_started;
    Media media;
    // Borrowed on its own while a comparison refresh fills it.
    SharedCell<LayoutPreviewCache> preview_cache;
    // Where the previews are drawn off the UI thread; empty: drawn in the refresh.
    TaskRunner preview_runner;
    // Present while a worker draws previews: one at a time, so a search that
    // improves many times a second starts no pile of drawings.
    std::optional<tracer::Receiver<DrawnLayoutPreviews>> preview_job;
    // The shared values of the current or last optimisation; null before the first.
    OptimiserStopFlag stop_requested;
    OptimiserCounter layouts_checked;
    double final_elapsed = 0; // seconds
    std::uint64_t final_layouts_checked = 0;
    bool manual_adjustment = false;

    SmartNestState() = default;
    explicit SmartNestState(Media loaded) : media(loaded) {}
};

} // namespace kl
