// The UI thread's side of an optimisation: the start, which copies what the
// task needs and hands it to a thread, and the drain, which takes the task's
// messages without waiting and keeps only layouts that validate against the
// queue as it is now.
#include <algorithm>
#include <utility>

#include "app/media.h"
#include "main_window/main_window.h"
#include "platform/environment.h"
#include "smartnest/layout_comparison.h"
#include "smartnest/optimiser_status.h"
#include "smartnest/optimiser_task.h"
#include "smartnest/smartnest_state.h"
#include "tracer/nest/sheet_pdf.h"

namespace kl {

using tracer::NestLayout;

namespace {

// Lets a new layout of practically equal length replace the held one.
constexpr double kAcceptTolerance = 0.000001;

QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The window's settings are in millimetres and the engine works in pixels. layout_staleness_notice
// multiplies by the same factor, so an unchanged setting compares as equal later.
tracer::NestMedia task_media(const Media& media, const MainWindow& window)
{
    tracer::NestMedia m;
    m.width = media.width * kPixelsPerMillimetre;
    m.end_margin = media.margin * kPixelsPerMillimetre;
    m.left_margin = media.left * kPixelsPerMillimetre;
    m.right_margin = media.right * kPixelsPerMillimetre;
    m.spacing = media.gap * kPixelsPerMillimetre;
    // The depth choice is 0..2; anything else is held to the nearest depth.
    m.quality = static_cast<std::uint64_t>(std::clamp(window.get_nest_quality(), 0, 2)) + 1;
    m.allow_rotation = window.get_nest_allow_rotation();
    m.free_angles = window.get_nest_free_rotation() && m.allow_rotation;
    return m;
}

void clear_previews(SmartNestState& state) { state.preview_cache.borrow_mut()->clear(); }

} // namespace

bool start_optimisation(SmartNestState& state, MainWindow& window)
{
    return start_optimisation(state, window, nest_optimiser_engine(), launch_optimiser_thread,
                              platform::process_environment());
}

// Three steps in a fixed order: check and read the inputs, save them, then start. The last two are
// separate functions so that the save can happen elsewhere, with its result passed in.
bool start_optimisation(SmartNestState& state, MainWindow& window, std::shared_ptr<OptimiserEngine> engine,
                        const OptimiserLauncher& launch, const platform::Environment& env)
{
    const std::optional<Media> media = media_to_save_before_optimising(state, window);
    if (!media)
        return false;
    return start_optimisation_after_save(state, window, save_media_preferences(*media, env), std::move(engine),
                                         launch);
}

// Returns nothing when no run may start. A run already going is refused silently, so its message
// stays on screen; an empty queue or unreadable input is explained in the window.
std::optional<Media> media_to_save_before_optimising(SmartNestState& state, MainWindow& window)
{
    if (state.optimiser_receiver)
        return std::nullopt;
    if (state.designs.empty()) {
        window.set_nest_message(text(kEmptyQueueText));
        return std::nullopt;
    }
    if (auto read = read_media_inputs(state.media, window); !read) {
        window.set_nest_message(QString::fromStdString(read.error()));
        return std::nullopt;
    }
    show_media_preferences(state.media, window);
    return state.media;
}

// A failed save stops the start. Nothing in the state is touched until the checks have passed.
bool start_optimisation_after_save(SmartNestState& state, MainWindow& window, const tracer::Result<void>& saved,
                                   std::shared_ptr<OptimiserEngine> engine, const OptimiserLauncher& launch)
{
    if (!saved) {
        window.set_nest_message(text(kSaveMediaFailedPrefix) + QString::fromStdString(saved.error().message));
        return false;
    }
    // While the file was written the queue may have been emptied or a run started.
    if (state.optimiser_receiver)
        return false;
    if (state.designs.empty()) {
        window.set_nest_message(text(kEmptyQueueText));
        return false;
    }

    OptimiserShared shared = make_optimiser_shared();
    auto channel = tracer::make_channel<OptimiserMessage>();
    // The task gets its own copies of the designs and the present layout, so the queue can be
    // edited during the run. That is why the drain validates what comes back against the queue of
    // that moment.
    OptimiserTask task{std::move(channel.sender), state.designs, state.smart_layout, task_media(state.media, window),
                       shared.control};

    state.final_elapsed = 0;
    state.final_layouts_checked = 0;
    state.stop_requested = std::move(shared.stop_requested);
    state.layouts_checked = std::move(shared.layouts_checked);
    // Read before the engine is moved into the launcher, and from the engine's clock, which the
    // drain also uses to work out the elapsed time.
    const MonotonicTime engine_now = engine->now();
    state.optimiser_started = engine_now;
    // From here on the receiver marks a run as going: a second start is refused, a stop request
    // takes effect and the status line shows a search.
    state.optimiser_receiver.emplace(std::move(channel.receiver));
    window.set_nest_optimising(true);
    window.set_nest_message(text(kPreparingText));

    if (!launch(std::move(task), std::move(engine))) {
        // Back to idle: no receiver waits for a task that never ran.
        state.optimiser_receiver.reset();
        state.optimiser_started.reset();
        window.set_nest_optimising(false);
        window.set_nest_message(text(kThreadStartFailedText));
        update_optimiser_status(window, state, engine_now);
        return false;
    }
    return true;
}

// Only raises the flag. The receiver stays until the task's last message is drained, so the status
// reads as stopping in the meantime.
void request_optimiser_stop(SmartNestState& state)
{
    if (state.optimiser_receiver && state.stop_requested)
        state.stop_requested->store(true);
}

void drain_optimiser_messages(SmartNestState& state, MainWindow& window)
{
    drain_optimiser_messages(state, window, *nest_optimiser_engine());
}

// Empties the channel in one go, gathering the best acceptable layout in candidate, and installs
// it once at the end. Ten improvements waiting in the channel thus cause one refresh of the
// comparison.
void drain_optimiser_messages(SmartNestState& state, MainWindow& window, const OptimiserEngine& engine)
{
    const auto valid = [&](const NestLayout& layout) {
        return engine.validate_layout(state.designs, layout).has_value();
    };
    std::optional<NestLayout> candidate;
    // Measured against this drain's candidate if there is one, otherwise against the held layout.
    // With 1000 as reference, 1000.0000005 is taken and 1000.01 is dropped.
    const auto offer = [&](NestLayout layout) {
        const NestLayout* reference = candidate ? &*candidate : state.smart_layout ? &*state.smart_layout : nullptr;
        if (!reference || layout.length <= reference->length + kAcceptTolerance)
            candidate = std::move(layout);
    };
    const auto finish = [&](const std::expected<NestLayout, std::string>& outcome) {
        // The elapsed time and the count are stored before the start time is cleared, since the
        // status line falls back on the stored time once the run is over.
        if (state.optimiser_started) {
            const auto now = engine.now();
            state.final_elapsed =
                now > *state.optimiser_started
                    ? std::chrono::duration<double>(now - *state.optimiser_started).count()
                    : 0.0;
        }
        state.final_layouts_checked = state.layouts_checked ? state.layouts_checked->load() : 0;
        state.optimiser_started.reset();
        state.optimiser_receiver.reset();
        window.set_nest_optimising(false);
        // An error shows its text and leaves the held layout, and any candidate gathered in this
        // drain, in place.
        if (!outcome) {
            window.set_nest_message(QString::fromStdString(outcome.error()));
        } else if (valid(*outcome)) {
            window.set_nest_message(QString());
            offer(*outcome);
        }
    };

    while (state.optimiser_receiver) {
        auto received = state.optimiser_receiver->try_recv();
        if (received.status == tracer::RecvStatus::Empty)
            break;
        // The task went away without a Finished message. It is ended as a failure, or the window
        // would stay in its optimising state.
        if (received.closed()) {
            finish(std::unexpected(std::string(kOptimiserDisconnectedText)));
            break;
        }
        OptimiserMessage::Value& value = received.value->value;
        if (auto* m = std::get_if<OptimiserMessage::ConventionalLayout>(&value)) {
            if (!valid(m->layout))
                continue;
            clear_previews(state);
            state.comparison_conventional = m->layout;
            state.comparison_rectangular.reset();
            // A new run starts from its own comparison unless the held layout
            // was made for exactly these settings, is shorter and still fits.
            const std::optional<NestLayout>& held = state.smart_layout;
            // Sets candidate directly and not through offer, so a new run may replace a shorter
            // layout made for other settings: held at 900 for old margins, it gives way to a
            // conventional 1000.
            if (held && held->media == m->layout.media && held->length < m->layout.length && valid(*held))
                candidate = *held;
            else
                candidate = std::move(m->layout);
        } else if (auto* r = std::get_if<OptimiserMessage::RectangularLayout>(&value)) {
            if (!valid(r->layout))
                continue;
            window.set_nest_message(QString());
            clear_previews(state);
            // Stored as a copy first, because offer takes the layout by move.
            state.comparison_rectangular = r->layout;
            offer(std::move(r->layout));
        } else if (auto* i = std::get_if<OptimiserMessage::ImprovedLayout>(&value)) {
            if (valid(i->layout))
                offer(std::move(i->layout));
        } else if (auto* f = std::get_if<OptimiserMessage::Finished>(&value)) {
            finish(f->outcome);
            break;
        }
    }

    // Layouts in candidate were validated during this drain, so the held one is replaced without a
    // further check. It comes from the optimiser, hence the manual mark is cleared.
    if (candidate) {
        clear_previews(state);
        state.smart_layout = std::move(candidate);
        state.manual_adjustment = false;
        // A page size problem is only reported; the layout is kept. Coming after the loop, this
        // text replaces any message set while draining.
        if (auto size = tracer::check_sheet_page_size(*state.smart_layout); !size)
            window.set_nest_message(QString::fromStdString(size.error().message));
        if (chosen_comparison(state, window.get_nest_layout_choice())) {
            if (auto refreshed = refresh_layout_comparison(window, state); !refreshed)
                window.set_nest_message(QString::fromStdString(refreshed.error().message));
        }
    }
    // Done even when no message arrived, so the elapsed time and the count keep moving between
    // layouts.
    update_optimiser_status(window, state, engine.now());
}

} // namespace kl
