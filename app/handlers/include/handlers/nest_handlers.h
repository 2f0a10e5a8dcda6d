// The Varov Azar handlers: the production queue and the roll settings, the
// optimiser's start, progress step and stop, the sample jobs, the nested sheet's
// PDF export and Print & Cut send, the layout view's manual adjustments, and the
// reopening of a queued design for editing.
//
// Every handler works on the one SmartNestState cell shared by all of them. It
// runs only on the UI thread while the window exists (the stop request also sets
// the stop flag without the window). The optimiser state is followed by
// poll_optimiser_progress, which the program runs every 100 ms for its whole life
// (start_optimiser_progress_timer starts that timer).
//
// install_nest_handlers covers on_nest_queue_add, on_nest_queue_change,
// on_nest_add_current_design, on_nest_queue_remove, on_nest_selection_changed,
// on_nest_apply_copies, on_nest_stop_editing, on_nest_new_job,
// on_nest_media_changed, on_nest_cost_changed, on_optimise_nest, on_optimise,
// on_stop_optimise, on_load_nest_samples, on_export_nest_pdf,
// on_send_nest_to_hot_folder, on_nest_move_instance, on_nest_layout_choice,
// on_nest_redraw and on_reopen_nest_design.
#pragma once

#include "app/shared_cell.h"
#include "document/hot_folder.h"
#include "handlers/frame.h"
#include "smartnest/optimiser_task.h"
#include "smartnest/smartnest_state.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kl {

using NestCell = std::shared_ptr<SharedCell<SmartNestState>>;

// What the Varov Azar handlers reach beyond the window and the state; tests
// replace single parts.
struct NestHandlerOptions {
    // The nesting services the optimiser and the progress step's validation use.
    std::shared_ptr<OptimiserEngine> engine = nest_optimiser_engine();
    // Starts the optimiser's thread; false when none could be started.
    OptimiserLauncher launch = launch_optimiser_thread;
    // The folder of the supplied EPS sample artwork.
    std::string sample_folder = default_sample_folder();
    // The calls a Print & Cut publish is made of.
    HotFolderSystem* hot_folder = &posix_hot_folder_system();

    static std::string default_sample_folder();
};

void install_nest_handlers(MainWindow& window, const HandlerContext& ctx, NestCell nest,
                           NestHandlerOptions options = {});

// The progress step: takes every optimiser message already queued and keeps the
// best validated layout. Does nothing off the UI thread, without the window or
// while no optimisation runs.
void poll_optimiser_progress(const HandlerContext& ctx, const NestCell& nest, const NestHandlerOptions& options);
// The repeating 100 ms timer that runs the progress step; its id.
Timers::Id start_optimiser_progress_timer(const HandlerContext& ctx, NestCell nest, NestHandlerOptions options = {});

// The Optimise action; true when an optimiser thread was started. A thread that
// cannot start leaves the workspace idle with a message.
bool start_nest_optimisation(MainWindow& window, SmartNestState& state, const HandlerContext& ctx,
                             const NestHandlerOptions& options);

// The optimiser's message sink: the message goes into the channel, or is dropped
// without a word once nobody receives any more (the run was abandoned).
void post_optimiser_message(const OptimiserSender& sender, OptimiserMessage message);

// A typed media length, trimmed, back to millimetres: the current value when the
// text is exactly how that value is shown, else the decimal number (times 25.4 in
// inches), or "Enter valid media dimensions.".
std::expected<double, std::string> parse_media_length(std::string_view text, bool inches, double current_mm);

// A copy count as typed: trimmed, an optional "+", then decimal digits only.
std::optional<std::uint64_t> parse_copy_count(std::string_view text);

// The roll width of a preset 0..3 in millimetres; none for the custom preset.
std::optional<double> preset_width_mm(std::uint64_t preset);

// The Print & Cut file name of a nested sheet: the first design's name with every
// character that is neither a letter, a digit nor "_" made "-", then "-nest"
// ("smart-nest" without a design), as a free-name pattern with extension "pdf".
HotFolderName nest_hot_folder_name(const std::vector<tracer::NestDesign>& designs);

// The designs of a sample job (nest_sample_choice), or the reason it cannot be
// built (the supplied artwork is missing or unreadable).
tracer::Result<std::vector<tracer::NestDesign>> sample_job_designs(int choice, const std::string& sample_folder);

// Texts of these handlers.
inline constexpr std::string_view kQuantityRangeText = "Select a design and enter a quantity from 1 to 150.";
inline constexpr std::string_view kRollTooNarrowText = "Selected roll is narrower than its margins.";
inline constexpr std::string_view kMediaSaveFailedPrefix = "Media updated; could not save preferences: ";
inline constexpr std::string_view kStoppingText = "Stopping; keeping the best validated layout\u2026";
inline constexpr std::string_view kSampleLoadedText =
    "Sample job loaded. Choose a search budget and optimise the layout.";
inline constexpr std::string_view kSampleMissingPrefix = "The sample job could not be loaded, so the queue is unchanged: ";
inline constexpr std::string_view kNoHotFolderText = "Set a Print & Cut folder in Settings first.";
inline constexpr std::string_view kRotationsOffText = "Enable rotations and generate again before rotating.";
inline constexpr std::string_view kLongerRollText = "Move rejected: this would extend the generated roll length.";
inline constexpr std::string_view kMovedText = "Instance moved; spacing and media bounds verified.";
inline constexpr std::string_view kSampleNotEditableText =
    "Sample designs can't be edited; add your own prepared design.";

namespace nest_detail {

// The groups install_nest_handlers is made of.
void install_queue_handlers(MainWindow& window, const HandlerContext& ctx, const NestCell& nest,
                            const NestHandlerOptions& options);
void install_optimiser_handlers(MainWindow& window, const HandlerContext& ctx, const NestCell& nest,
                                const NestHandlerOptions& options);
void install_output_handlers(MainWindow& window, const HandlerContext& ctx, const NestCell& nest,
                             const NestHandlerOptions& options);
void install_layout_handlers(MainWindow& window, const HandlerContext& ctx, const NestCell& nest,
                             const NestHandlerOptions& options);
void install_reopen_handlers(MainWindow& window, const HandlerContext& ctx, const NestCell& nest,
                             const NestHandlerOptions& options);

// A handler that runs body(ctx, window, nest, arguments...) only on the UI thread
// while the window exists.
template <class Body>
auto nest_handler(const HandlerContext& ctx, std::string_view name, NestCell nest, Body body)
{
    return handler(ctx, name, [nest = std::move(nest), body = std::move(body)](const HandlerContext& c, auto&&... args) {
        const std::shared_ptr<MainWindow> window = c.window();
        if (!window)
            return;
        body(c, *window, nest, args...);
    });
}

} // namespace nest_detail

} // namespace kl
