// The production queue's intake and publishing: the current design of the working
// document enters the queue as a new entry or in place of the entry reopened for
// editing, with a message for every outcome; any change of the job stops a running
// optimisation and clears every layout result; the queue is published to the main
// window as its summary, its label and row lists and the selected entry's copies.
// Everything here runs on the UI thread.
#pragma once

#include "document/document_state.h"
#include "main_window/main_window.h"
#include "smartnest/smartnest_state.h"

#include <string_view>

namespace kl {

inline constexpr std::string_view kOptimiserRunningText = "Stop or wait for the optimiser before changing the queue.";
inline constexpr std::string_view kWindowClosingText = "The window is closing.";
inline constexpr std::string_view kNothingPreparedText = "Open and prepare artwork first.";
inline constexpr std::string_view kPreviewUpdatingText = "Wait for the preview to finish updating, then add the design.";
inline constexpr std::string_view kSmartSelectOpenText = "Apply or cancel Smart Select first.";
inline constexpr std::string_view kNoCutPathText =
    "Cut type is None, so this design has no cutting path and Varov Azar can't add it. Choose Standard or "
    "Perforated to cut and nest it.";
inline constexpr std::string_view kCaptureFailedText =
    "Could not capture the prepared PDF. Check the preparation error and try again.";
inline constexpr std::string_view kJobChangedText =
    "The job changed, so the running optimisation was stopped. Optimise again.";
inline constexpr std::string_view kNoLayoutUsageText = "Generate a layout to see media usage.";

// The title and label of the in-memory PDF of a queued design.
inline constexpr std::string_view kQueuedPdfTitle = "Varov Azar source";
inline constexpr std::string_view kQueuedPdfLabel = "smart-nest.pdf";

// Adds the document's current design to the queue, or replaces the entry being
// edited when `update_if_editing` is set and the same source file is open. True
// when an entry was added or updated; false after a refusal or a failure, whose
// message is then already shown. The document cells must not be borrowed by the
// caller.
bool add_design_to_nest_queue(const DocumentContext& context, MainWindow& window, SmartNestState& state,
                              bool cut_only_job, bool update_if_editing);

// Appends one entry, selects it and says what was added. `source` is null for
// designs without a snapshot.
void append_to_nest_queue(MainWindow& window, SmartNestState& state, tracer::NestDesign design,
                          std::shared_ptr<const QueuedDesignSource> source);

// After every change of the queue's contents or of a design: stops a running
// optimisation (its remaining messages are dropped) and clears all layout results
// and their outputs.
void stop_optimisation_for_job_change(MainWindow& window, SmartNestState& state);

// The summary, the edited entry's name, whether the selected entry can be
// reopened, and the design rows.
void refresh_nest_queue(MainWindow& window, const SmartNestState& state);
// refresh_nest_queue, then the label list and the selected entry's copies.
void refresh_nest_queue_list(MainWindow& window, const SmartNestState& state);

// "Production queue: 2 designs · 5 copies"; empty for an empty queue.
std::string nest_queue_summary(const SmartNestState& state);

} // namespace kl
