// The one working document and UI-side state of a run (AppState), the preview
// render state beside it, and the context that every handler, timer and hook
// captures to reach them and the main window.
//
// This unit holds the fields of the shell (settings, log, status, counters, picks);
// the document controller, Smart Select and the update client add the fields whose
// types they define (the open and trace jobs, the artwork and scenes, the cut-line
// editor, the caches, the Smart Select session, the pending update offer).
#pragma once

#include "app/settings.h"
#include "app/shared_cell.h"
#include "app/update_offer.h"
#include "main_window/main_window.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kl {

namespace smartselect {
struct SmartSelectData; // defined by the Smart Select library
}

using MonotonicTime = std::chrono::steady_clock::time_point;

struct ScenePoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const ScenePoint&, const ScenePoint&) = default;
};

// A user's pick on the preview, kept as a position so it is resolved again against
// every new drawing.
struct ShapePick {
    ScenePoint point;
    bool keep = false; // true restores the shape, false removes it
    friend bool operator==(const ShapePick&, const ShapePick&) = default;
};

struct AppState {
    // Settings and log.
    Settings settings;
    std::vector<std::string> log_lines; // oldest first, at most 2000
    MonotonicTime start_time = std::chrono::steady_clock::now();
    std::optional<MonotonicTime> status_expiry;

    // Jobs and counters.
    std::uint64_t job_counter = 0;
    std::optional<MonotonicTime> retrace_deadline;
    bool trace_after_open = false;
    bool trace_seamless = true;
    std::uint32_t preview_revision = 0;

    // The document.
    std::uint64_t trace_generation = 0;
    std::uint64_t vector_artwork_generation = 0;
    std::optional<std::filesystem::path> saved_design_path;
    bool prepared_uses_file_cut_lines = false;
    bool file_bleed_found = false;
    double file_bleed_mm = 0; // read only while file_bleed_found

    // Picks.
    std::optional<ScenePoint> selected_point;
    std::vector<ShapePick> background_picks;
    std::array<std::vector<ShapePick>, 2> ink_picks; // 0 white ink, 1 gloss

    // Smart Select.
    std::string smart_select_overlay_svg;
    // The session, the kept helper, the package task and the applied subject, in a
    // cell of their own so that they can be changed while the state is lent out;
    // made by the Smart Select library on first use.
    std::shared_ptr<SharedCell<smartselect::SmartSelectData>> smart_select;

    // The offer of the last successful update check, kept until another replaces it.
    std::optional<UpdateOffer> pending_update;
    bool update_install_running = false;
};

// The render cell of the preview panes; its drawings are added by the preview
// renderer.
struct PreviewRenderState {
    bool overlays_shown = false;
};

// What every document, settings, Smart Select and update handler captures. Copies
// share the cells; the window is held weakly so no handler keeps it alive.
struct AppContext {
    std::thread::id ui_thread;
    std::weak_ptr<MainWindow> window;
    std::shared_ptr<SharedCell<AppState>> state;
    std::shared_ptr<SharedCell<PreviewRenderState>> preview;

    bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }
    // The window, when called on the UI thread and the window still exists.
    std::shared_ptr<MainWindow> window_here() const { return on_ui_thread() ? window.lock() : nullptr; }
};

// The state and context of a fresh start on the calling thread, which becomes the UI
// thread.
AppContext make_app_context(std::weak_ptr<MainWindow> window, Settings settings);

} // namespace kl
