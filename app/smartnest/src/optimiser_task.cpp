// The optimisation task's body: two comparison layouts, the timed search with
// its main-run and search threads, the final tightening and validation. Every
// outcome, a thrown failure included, ends in exactly one Finished message.
#include "smartnest/optimiser_task.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/environment.h"
#include "tracer/nest/box_layouts.h"
#include "tracer/nest/compaction.h"
#include "tracer/nest/rotation_search.h"
#include "tracer/nest/run.h"
#include "tracer/nestsearch/driver.h"

namespace kl {

using Clock = std::chrono::steady_clock;
using tracer::NestDesign;
using tracer::NestLayout;
using tracer::NestMedia;

// The stop flag and the counter both refer to members of the one control block. A stop stored
// through the UI's handle is therefore what the task reads as cancelled, and evaluations added by
// the task show in the status line. Both handles are built before control is moved from.
OptimiserShared make_optimiser_shared()
{
    auto control = std::make_shared<tracer::NestControl>();
    OptimiserStopFlag stop(control, &control->cancelled);
    OptimiserCounter counter(control, &control->evaluations);
    return OptimiserShared{std::move(control), std::move(stop), std::move(counter)};
}

// Quality is 1-based and the table 0-based: quality 0 is held to 1 and reads entry 0, quality 7 is
// held to 3 and reads entry 2.
std::chrono::milliseconds optimiser_budget(std::uint64_t quality)
{
    const std::uint64_t q = std::clamp<std::uint64_t>(quality, 1, 3);
    return kSearchDepths[q - 1].budget;
}

ProgressReporter make_progress_reporter(std::function<void(NestLayout)> deliver, double best_length,
                                        std::shared_ptr<tracer::NestControl> control, Clock::duration min_interval,
                                        Clock::time_point now)
{
    ProgressReporter reporter;
    reporter.deliver = std::move(deliver);
    reporter.best_reported = best_length;
    reporter.control = std::move(control);
    // Dating the last report one second back lets the first improvement through at once for
    // intervals of up to a second.
    reporter.last_report = now - std::chrono::seconds(1);
    reporter.min_interval = min_interval;
    return reporter;
}

// Only the exact texts "1" and "0" force the answer. Anything else, an unset variable included,
// leaves it to the thread count: 3 threads hand off, 4 do not.
bool handoff_enabled(const std::optional<std::string>& variable, std::size_t thread_count)
{
    if (variable && *variable == "1")
        return true;
    if (variable && *variable == "0")
        return false;
    return thread_count < 4;
}

// ---- the real engine -------------------------------------------------------

tracer::Result<NestLayout> OptimiserEngine::layout_conventional(const std::vector<NestDesign>& designs,
                                                                const NestMedia& media)
{
    return tracer::layout_conventional(designs, media);
}

tracer::Result<NestLayout> OptimiserEngine::layout_rectangular(const std::vector<NestDesign>& designs,
                                                               const NestMedia& media)
{
    return tracer::layout_rectangular(designs, media);
}

tracer::Result<NestLayout> OptimiserEngine::run_nest(const std::vector<NestDesign>& designs, const NestMedia& media,
                                                     NestLayout seed, ProgressReporter* reporter,
                                                     std::chrono::nanoseconds budget)
{
    return tracer::run_nest(designs, media, std::move(seed), reporter, budget);
}

tracer::Result<NestLayout> OptimiserEngine::search_rotations(const std::vector<NestDesign>& designs,
                                                             const NestMedia& media, NestLayout layout,
                                                             ProgressReporter& reporter)
{
    return tracer::search_rotations(designs, media, std::move(layout), reporter);
}

tracer::Result<NestLayout> OptimiserEngine::compact_gaps(const std::vector<NestDesign>& designs,
                                                         const NestLayout& layout)
{
    return tracer::compact_gaps(designs, layout);
}

tracer::Result<void> OptimiserEngine::validate_layout(const std::vector<NestDesign>& designs,
                                                      const NestLayout& layout) const
{
    return tracer::validate_layout(designs, layout);
}

std::size_t OptimiserEngine::thread_count() { return tracer::nest_thread_count(); }

std::optional<std::string> OptimiserEngine::handoff_variable()
{
    return platform::process_environment().get("NEST_HANDOFF");
}

void OptimiserEngine::run_nest_search(const NestSearchInputs& in, tracer::NestSearchSender sender,
                                      tracer::NestHandoffSlot& slot)
{
    tracer::run_nest_search(in.designs, in.media, in.shared, in.control, in.start, in.deadline, in.workers,
                            in.baseline_length, std::move(sender), slot);
}

void OptimiserEngine::handoff_nest_search(const NestSearchInputs& in, tracer::NestSearchSender sender,
                                          tracer::NestHandoffSlot& slot)
{
    // One more worker beside the search's own, numbered after them.
    tracer::handoff_nest_search(in.workers, in.designs, in.media, in.shared, in.control, in.deadline,
                                in.baseline_length, std::move(sender), slot);
}

// A steady clock, so changing the system time during a run neither shortens nor stretches the
// budget.
Clock::time_point OptimiserEngine::now() const { return Clock::now(); }

std::shared_ptr<OptimiserEngine> nest_optimiser_engine() { return std::make_shared<OptimiserEngine>(); }

// ---- the task --------------------------------------------------------------

namespace {

// A layout must be shorter by more than this to replace the best one, so rounding noise does not
// count as progress. Reports to the UI use the coarser step below.
constexpr double kLengthTolerance = 0.000001;
constexpr double kReportImprovement = 0.01;

using Outcome = std::expected<NestLayout, std::string>;

// Quality and the rotation settings are left out on purpose of the comparison: a layout from a run
// at another depth may still seed this one. The caller therefore puts the current media on the
// layout and validates it before use.
bool same_lengths(const NestMedia& a, const NestMedia& b)
{
    return a.width == b.width && a.end_margin == b.end_margin && a.left_margin == b.left_margin &&
           a.right_margin == b.right_margin && a.spacing == b.spacing;
}

NestMedia at_quality(NestMedia media, std::uint64_t quality)
{
    media.quality = quality;
    return media;
}

// The detour through floating-point seconds allows a fractional factor: 8 s scaled by 0.25 gives 2
// s.
std::chrono::nanoseconds seconds_scaled(Clock::duration d, double factor)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::chrono::duration<double>(d).count() * factor));
}

// Holds one run's working state. It borrows the task and the engine, so both must outlive it, and
// it dereferences task.control on construction, which run_optimisation_task checks for null
// beforehand. The start, deadline and budget are set in run() before any thread that reads them
// exists.
class Task {
public:
    Task(OptimiserTask& task, OptimiserEngine& engine) : task_(task), engine_(engine), control_(*task.control) {}

    Outcome run();

private:
    void send(OptimiserMessage::Value value) const { task_.sender.send(OptimiserMessage{std::move(value)}); }
    bool stopping() const { return control_.cancelled.load(); }
    void count_layout() { control_.evaluations.fetch_add(1); }
    bool valid(const NestLayout& layout) const { return engine_.validate_layout(task_.designs, layout).has_value(); }
    // Clamped at zero, so a pass that overran its share hands the next one an empty budget and not
    // a negative one.
    Clock::duration left_of_budget() const
    {
        const Clock::duration spent = engine_.now() - start_;
        return spent < budget_ ? budget_ - spent : Clock::duration::zero();
    }
    // The throttled report: more than 0.01 px shorter than the last report and
    // the reporter's interval passed; counted, then validated, then delivered.
    void report(ProgressReporter& reporter, const NestLayout& layout) const;

    // nullopt: no layout from the search (single thread); an error text ends the task.
    std::expected<std::optional<NestLayout>, std::string> search_stage(NestLayout& best, ProgressReporter& reporter,
                                                                       std::size_t threads);

    OptimiserTask& task_;
    OptimiserEngine& engine_;
    tracer::NestControl& control_;
    Clock::time_point start_{};
    Clock::time_point deadline_{};
    Clock::duration budget_{};
};

void Task::report(ProgressReporter& reporter, const NestLayout& layout) const
{
    // With 1000 last reported, 999.995 is held back and 999.98 goes on. Written as a negation so
    // that a NaN length is refused too.
    if (!(layout.length < reporter.best_reported - kReportImprovement))
        return;
    const Clock::time_point now = engine_.now();
    const Clock::duration since = now > reporter.last_report ? now - reporter.last_report : Clock::duration::zero();
    if (since < reporter.min_interval)
        return;
    // The count goes up before validation, so a layout that fails is still counted. It leaves
    // best_reported and last_report unchanged, though, and the next candidate is not held up by
    // it.
    if (reporter.control)
        reporter.control->evaluations.fetch_add(1);
    if (!valid(layout))
        return;
    if (reporter.deliver)
        reporter.deliver(layout);
    reporter.best_reported = layout.length;
    reporter.last_report = now;
}

// Works through the stages in order, with best holding the shortest layout accepted so far. An
// engine error in any stage returns at once and becomes the Finished outcome; a stop request
// instead skips the remaining search stages and still returns a validated best.
Outcome Task::run()
{
    const std::vector<NestDesign>& designs = task_.designs;
    const NestMedia& media = task_.media;

    auto conventional = engine_.layout_conventional(designs, media);
    if (!conventional)
        return std::unexpected(conventional.error().message);
    // Has to go out before the rectangular layout, because the UI's drain clears its rectangular
    // comparison when this message arrives.
    send(OptimiserMessage::ConventionalLayout{*conventional});
    NestLayout seed = std::move(*conventional);

    // The last run's layout seeds this one when it still fits the job as set now.
    if (task_.previous_layout && same_lengths(task_.previous_layout->media, media)) {
        NestLayout previous = *task_.previous_layout;
        // Validation has to judge the old placements against the present settings, not the ones
        // they were made with.
        previous.media = media;
        if (valid(previous) && seed.length > previous.length)
            seed = std::move(previous);
    }

    budget_ = optimiser_budget(media.quality);
    // Remembered for the compaction step: a stop already requested here skips it, while a stop
    // during the search still lets the best layout be tightened.
    const bool stop_at_start = stopping();
    start_ = engine_.now();
    // The clock starts after the conventional layout and the seed check, so their time is not
    // taken from the search budget. The rectangular layout's time is.
    deadline_ = start_ + budget_;

    auto rectangular = engine_.layout_rectangular(designs, media);
    if (!rectangular)
        return std::unexpected(rectangular.error().message);
    count_layout();
    send(OptimiserMessage::RectangularLayout{*rectangular});
    NestLayout best = std::move(*rectangular);

    seed.media = media;
    // With a rectangular length of 1200 and a seed of 1100, the seed becomes best and the UI hears
    // of it at once. The reporter created below then starts from 1100, so nothing longer is
    // reported.
    if (best.length > seed.length && valid(seed)) {
        best = seed;
        send(OptimiserMessage::ImprovedLayout{seed});
    }

    ProgressReporter reporter = make_progress_reporter(
        [this](NestLayout layout) { send(OptimiserMessage::ImprovedLayout{std::move(layout)}); }, best.length,
        task_.control, kReportInterval, engine_.now());
    const std::size_t threads = std::max<std::size_t>(engine_.thread_count(), 1);

    if (!stopping()) {
        // With a single thread the main run cannot go beside the search, so it goes first and
        // takes a share of the time. Of a 40 s budget the first pass may use 20 s; if it uses them
        // in full, the second gets a quarter of the remaining 20 s, that is 5 s, and the rest is
        // left for the search.
        if (threads == 1) {
            auto first = engine_.run_nest(designs, at_quality(media, 1), best, &reporter, budget_ / 2);
            if (!first)
                return std::unexpected(first.error().message);
            NestLayout last = std::move(*first);
            if (media.quality >= 2 && !stopping()) {
                auto second = engine_.run_nest(designs, at_quality(media, 2), last, &reporter,
                                               seconds_scaled(left_of_budget(), 0.25));
                if (!second)
                    return std::unexpected(second.error().message);
                last = std::move(*second);
            }
            best = std::move(last);
        }
        // Takes best by reference and shortens it as candidates arrive. What it returns is the
        // main run's own result, which is adopted only if it still beats that best and validates.
        auto searched = search_stage(best, reporter, threads);
        if (!searched)
            return std::unexpected(searched.error());
        if (*searched && (*searched)->length < best.length - kLengthTolerance && valid(**searched))
            best = std::move(**searched);
    }

    // The passes above were given media with quality 1 or 2, so the job's own settings are put
    // back before the later stages and the UI see the layout.
    best.media = media;
    if (media.free_angles && !stopping()) {
        auto turned = engine_.search_rotations(designs, media, std::move(best), reporter);
        if (!turned)
            return std::unexpected(turned.error().message);
        best = std::move(*turned);
    }
    if (!stop_at_start) {
        auto compacted = engine_.compact_gaps(designs, best);
        if (!compacted)
            return std::unexpected(compacted.error().message);
        best = std::move(*compacted);
        // The throttle may withhold this report, which loses nothing: the same layout reaches the
        // UI in the Finished message if it passes the check below.
        report(reporter, best);
    }
    // The last gate: whichever stage produced the layout, one that fails here ends the run as an
    // error.
    if (auto checked = engine_.validate_layout(designs, best); !checked)
        return std::unexpected(checked.error().message);
    count_layout();
    return best;
}

// Runs the search, and with more than one thread the main run beside it, while the calling thread
// receives candidates from both. Only the calling thread changes best and sends reports to the UI.
// Everything the two threads refer to is declared before them and outlives them.
std::expected<std::optional<NestLayout>, std::string> Task::search_stage(NestLayout& best, ProgressReporter& reporter,
                                                                         std::size_t threads)
{
    const std::vector<NestDesign>& designs = task_.designs;
    const NestMedia& media = task_.media;
    const bool handoff = handoff_enabled(engine_.handoff_variable(), threads);

    // The receiving loop below ends when the last sender is gone. The original is therefore moved
    // into the search and the main run owns a copy; a sender left in this scope would keep the
    // loop waiting for good.
    auto candidates = tracer::make_channel<tracer::NestSearchMessage>();
    tracer::SharedBest shared;
    shared.set_bound(best.length);
    tracer::NestHandoffSlot slot;
    // One thread is kept for the main run: 8 threads give 7 search workers. With 1 thread the
    // search still gets one worker, as the main run has already finished.
    const NestSearchInputs inputs{designs,  media,  shared, control_, start_, deadline_, std::max<std::size_t>(threads - 1, 1),
                                  best.baseline_length};

    // These three are written by the threads and read after the inner scope has joined them, so
    // they need no lock.
    std::optional<Outcome> main_result;
    bool main_failed = false;
    std::exception_ptr search_failure;
    {
        std::jthread main_run;
        if (threads > 1) {
            // seed is a copy because the receiving loop replaces best while this thread is still
            // working.
            main_run = std::jthread([&, seed = best, sender = candidates.sender] {
                try {
                    // Its improvements go into the candidate channel and not to the UI, with no
                    // minimum interval, so the receiving loop can validate them and decide.
                    ProgressReporter own = make_progress_reporter(
                        [&sender](NestLayout layout) { sender.send(tracer::NestSearchMessage{std::move(layout)}); },
                        seed.length, task_.control, Clock::duration::zero(), engine_.now());
                    auto first = engine_.run_nest(designs, at_quality(media, 1), seed, &own, budget_ / 2);
                    if (!first) {
                        main_result = std::unexpected(first.error().message);
                    } else if (media.quality < 2 || stopping()) {
                        main_result = std::move(*first);
                    } else if (handoff && shared.bound() < first->length - kLengthTolerance) {
                        engine_.handoff_nest_search(inputs, sender, slot);
                        main_result = std::move(*first);
                    } else {
                        // Gets all the time left, not a quarter as in the single-threaded case,
                        // because the search runs on its own threads and needs no share of it.
                        auto second = engine_.run_nest(designs, at_quality(media, 2), std::move(*first), &own,
                                                       std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                           left_of_budget()));
                        if (second)
                            main_result = std::move(*second);
                        else
                            main_result = std::unexpected(second.error().message);
                    }
                } catch (...) {
                    // An exception leaving a thread's function would end the program, so it is
                    // turned into a flag here and into an error text after the join.
                    main_failed = true;
                }
            });
        }
        std::jthread search([&, sender = std::move(candidates.sender)]() mutable {
            try {
                engine_.run_nest_search(inputs, std::move(sender), slot);
            } catch (...) {
                search_failure = std::current_exception();
            }
        });

        for (;;) {
            auto received = candidates.receiver.recv_for(std::chrono::milliseconds(50));
            if (received.closed())
                break;
            if (!received.has_value()) {
                // Nothing arrived for 50 ms. Trying again lets through a best layout that the
                // throttle held back earlier, even if no further candidate ever comes.
                report(reporter, best);
                continue;
            }
            NestLayout& candidate = received.value->layout;
            if (candidate.length < best.length - kLengthTolerance && valid(candidate)) {
                // Tells the workers and the handoff test the new length to beat. The length is
                // read before the candidate is moved from.
                shared.lower_bound(candidate.length);
                best = std::move(candidate);
                report(reporter, best);
            }
        }
    }
    // Raised again on the task's thread now that both threads are joined; run_optimisation_task
    // catches it and reports a general failure.
    if (search_failure)
        std::rethrow_exception(search_failure);
    // Must come before the next test: with one thread no main run was started, so an empty
    // main_result is expected and not a failure.
    if (threads <= 1)
        return std::optional<NestLayout>{};
    if (main_failed || !main_result)
        return std::unexpected(std::string(kSearchThreadFailedText));
    if (!*main_result)
        return std::unexpected(main_result->error());
    return std::optional<NestLayout>(std::move(**main_result));
}

} // namespace

// Keeps the task, and with it the sender, alive until the outcome has been sent. Exceptions from
// the run are caught here and turned into an error outcome, so the UI gets a Finished message for
// them as well.
void run_optimisation_task(OptimiserTask task, std::shared_ptr<OptimiserEngine> engine)
{
    Outcome outcome;
    try {
        // Tested before Task is built, since its constructor needs both; the throw lands in the
        // handler just below.
        if (!engine || !task.control)
            throw std::logic_error("optimiser task without engine or shared control");
        Task body(task, *engine);
        outcome = body.run();
    } catch (...) {
        outcome = std::unexpected(std::string(kOptimiserFailedText));
    }
    try {
        task.sender.send(OptimiserMessage{OptimiserMessage::Finished{std::move(outcome)}});
    } catch (...) {
        // Out of memory while sending: the dropped sender closes the channel, and
        // the UI thread treats that as the disconnection it is.
    }
}

void run_optimisation_task(OptimiserTask task) { run_optimisation_task(std::move(task), nest_optimiser_engine()); }

} // namespace kl
