// The Varov Azar optimisation task: the record handed to the background thread,
// the messages it sends back, the time budget of each search depth, the engine
// seam the task calls through, the start and the drain on the UI thread, and the
// shut-down that stops and joins every task still running.
//
// The UI thread and a task share only the stop flag, the layouts-checked counter
// (both inside one tracer::NestControl, which the engine polls and counts into)
// and the channel. Layouts cross the thread boundary by value.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tracer/channel.h"
#include "tracer/error.h"
#include "tracer/nest/design.h"
#include "tracer/nest/layout.h"
#include "tracer/nestsearch/model.h"

namespace platform {
class Environment;
}

namespace kl {

class MainWindow;
struct SmartNestState;
struct MediaPreferences;
using Media = MediaPreferences;

// One message of a task to the UI thread; every variant owns its payload.
struct OptimiserMessage {
    struct ConventionalLayout {
        tracer::NestLayout layout;
    };
    struct RectangularLayout {
        tracer::NestLayout layout;
    };
    struct ImprovedLayout {
        tracer::NestLayout layout;
    };
    // Always the last message of a task: its best layout or the text that ended it.
    struct Finished {
        std::expected<tracer::NestLayout, std::string> outcome;
    };
    using Value = std::variant<ConventionalLayout, RectangularLayout, ImprovedLayout, Finished>;
    Value value;
};

using OptimiserSender = tracer::Sender<OptimiserMessage>;
using OptimiserReceiver = tracer::Receiver<OptimiserMessage>;

// The two values the UI thread shares with a task. They point into one
// tracer::NestControl (`cancelled` is the stop flag, `evaluations` the counter),
// which keeps them alive as long as either side holds one.
using OptimiserStopFlag = std::shared_ptr<std::atomic<bool>>;
using OptimiserCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

struct OptimiserShared {
    std::shared_ptr<tracer::NestControl> control;
    OptimiserStopFlag stop_requested;  // aliases control->cancelled
    OptimiserCounter layouts_checked;  // aliases control->evaluations
};
// A fresh pair: not stopped, nothing checked.
OptimiserShared make_optimiser_shared();

// Everything one optimisation works on; moved into the task's thread, which owns it.
struct OptimiserTask {
    OptimiserSender sender;
    std::vector<tracer::NestDesign> designs;          // clones of the queue, with copies and names
    std::optional<tracer::NestLayout> previous_layout; // the Varov Azar layout held at the start
    tracer::NestMedia media;                           // CSS pixels; quality 1..3
    std::shared_ptr<tracer::NestControl> control;      // stop_requested and layouts_checked
};

// The search depths of the panel (index 0..2), their quality and time budget.
struct SearchDepth {
    std::string_view label;
    std::uint64_t quality = 1;
    std::chrono::milliseconds budget{0};
};
inline constexpr std::array<SearchDepth, 3> kSearchDepths{{
    {"Quick search", 1, std::chrono::milliseconds(2000)},
    {"Balanced search", 2, std::chrono::milliseconds(4000)},
    {"Deep search", 3, std::chrono::milliseconds(12000)},
}};
// The budget of a quality; below 1 counts as 1, above 3 as 3.
std::chrono::milliseconds optimiser_budget(std::uint64_t quality);

// Millimetres to the CSS pixels the engine works in.
inline constexpr double kPixelsPerMillimetre = 3.7795275590551185;

// The receiver of improved layouts for one reporting thread; the engine's
// report_nest_progress applies the length (0.01 px) and time throttle.
using ProgressReporter = tracer::NestProgressSink;

inline constexpr std::chrono::milliseconds kReportInterval{200};

// A reporter whose first improvement goes out at once: its last report is one
// second before `now`, its last length `best_length`.
ProgressReporter make_progress_reporter(std::function<void(tracer::NestLayout)> deliver, double best_length,
                                        std::shared_ptr<tracer::NestControl> control,
                                        std::chrono::steady_clock::duration min_interval,
                                        std::chrono::steady_clock::time_point now);

// What the search stage hands the parallel search.
struct NestSearchInputs {
    const std::vector<tracer::NestDesign>& designs;
    const tracer::NestMedia& media;
    tracer::SharedBest& shared;
    tracer::NestControl& control;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point deadline;
    std::size_t workers = 1;
    double baseline_length = 0.0;
};

// The nesting services the task calls. Every method does the real work by
// default; tests override single steps to script what the task sees. During the
// search stage methods are called from several threads at once.
class OptimiserEngine {
public:
    virtual ~OptimiserEngine() = default;

    virtual tracer::Result<tracer::NestLayout> layout_conventional(const std::vector<tracer::NestDesign>& designs,
                                                                   const tracer::NestMedia& media);
    virtual tracer::Result<tracer::NestLayout> layout_rectangular(const std::vector<tracer::NestDesign>& designs,
                                                                  const tracer::NestMedia& media);
    virtual tracer::Result<tracer::NestLayout> run_nest(const std::vector<tracer::NestDesign>& designs,
                                                        const tracer::NestMedia& media, tracer::NestLayout seed,
                                                        ProgressReporter* reporter, std::chrono::nanoseconds budget);
    virtual tracer::Result<tracer::NestLayout> search_rotations(const std::vector<tracer::NestDesign>& designs,
                                                                const tracer::NestMedia& media,
                                                                tracer::NestLayout layout, ProgressReporter& reporter);
    virtual tracer::Result<tracer::NestLayout> compact_gaps(const std::vector<tracer::NestDesign>& designs,
                                                            const tracer::NestLayout& layout);
    virtual tracer::Result<void> validate_layout(const std::vector<tracer::NestDesign>& designs,
                                                 const tracer::NestLayout& layout) const;
    virtual std::size_t thread_count();
    // The value of NEST_HANDOFF, absent when unset or not text.
    virtual std::optional<std::string> handoff_variable();
    virtual void run_nest_search(const NestSearchInputs& inputs, tracer::NestSearchSender sender,
                                 tracer::NestHandoffSlot& slot);
    virtual void handoff_nest_search(const NestSearchInputs& inputs, tracer::NestSearchSender sender,
                                     tracer::NestHandoffSlot& slot);
    virtual std::chrono::steady_clock::time_point now() const;
};

// The engine that does the real nesting.
std::shared_ptr<OptimiserEngine> nest_optimiser_engine();

// "1" on, "0" off; anything else, or nothing, on below four threads.
bool handoff_enabled(const std::optional<std::string>& variable, std::size_t thread_count);

// The thread body: every outcome, including an exception, ends in one Finished.
void run_optimisation_task(OptimiserTask task, std::shared_ptr<OptimiserEngine> engine);
void run_optimisation_task(OptimiserTask task);

// Texts the task and the drain send or show.
inline constexpr std::string_view kOptimiserFailedText =
    "Geometry operation failed safely; the last validated layout is retained.";
inline constexpr std::string_view kSearchThreadFailedText = "Varov Azar search thread failed";
inline constexpr std::string_view kOptimiserDisconnectedText =
    "Optimiser disconnected; last validated layout retained.";
inline constexpr std::string_view kEmptyQueueText = "Add at least one design to the job before optimising.";
inline constexpr std::string_view kPreparingText = "Preparing grouped and rectangular comparisons\u2026";
inline constexpr std::string_view kSaveMediaFailedPrefix = "Could not save media preferences: ";

// How a task thread is started; tests replace it to run the body in place or to
// make the start fail. It returns false when no thread could be started.
using OptimiserLauncher = std::function<bool(OptimiserTask, std::shared_ptr<OptimiserEngine>)>;

// The optimiser start of the panel's Optimise action, on the UI thread. True
// when a task was started. The media preferences are saved in the folder `env`
// names; a thread that cannot be started leaves the panel idle with a message.
bool start_optimisation(SmartNestState& state, MainWindow& window);
bool start_optimisation(SmartNestState& state, MainWindow& window, std::shared_ptr<OptimiserEngine> engine,
                        const OptimiserLauncher& launch, const platform::Environment& env);
// The same start in two halves, so the media preferences can be saved away from
// the UI thread in between: the first checks the queue and the media and shows
// them, giving the media to save (none when the start stops there, its message
// shown); the second, given the save's outcome, refuses the start when the save
// failed (no optimisation starts without saved preferences) and otherwise starts it.
std::optional<Media> media_to_save_before_optimising(SmartNestState& state, MainWindow& window);
bool start_optimisation_after_save(SmartNestState& state, MainWindow& window, const tracer::Result<void>& saved,
                                   std::shared_ptr<OptimiserEngine> engine, const OptimiserLauncher& launch);

inline constexpr std::string_view kThreadStartFailedText =
    "Could not start the optimiser. Close other programs and try again.";

// The progress handler's drain: every message already queued, without waiting.
void drain_optimiser_messages(SmartNestState& state, MainWindow& window);
void drain_optimiser_messages(SmartNestState& state, MainWindow& window, const OptimiserEngine& engine);

// The Stop action: sets the running optimisation's stop flag; the task still
// sends its Finished message.
void request_optimiser_stop(SmartNestState& state);

// Starts a tracked task thread; false when the system refuses a thread.
bool launch_optimiser_thread(OptimiserTask task, std::shared_ptr<OptimiserEngine> engine);
// At exit: sets the stop flag of every task still running and joins them,
// waiting at most `wait` in all. True when every task thread was joined.
bool shutdown_optimiser_threads(std::chrono::milliseconds wait = std::chrono::milliseconds(3000));
// Task threads started and not yet joined by the shut-down.
std::size_t running_optimiser_threads();

} // namespace kl
