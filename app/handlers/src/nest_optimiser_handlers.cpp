// The UI side of the Varov Azar optimiser: the Optimise action, the progress step
// that the 100 ms timer runs, the Stop action and the sink the nesting run posts
// its layouts through. The optimiser only proposes layouts; the progress step
// validates every one again on the UI thread before it is kept.
#include "handlers/nest_handlers.h"
#include "app/media.h"
#include "document/export.h"
#include "smartnest/layout_comparison.h"

#include <chrono>
#include <utility>

namespace kl {

namespace {

using nest_detail::nest_handler;

constexpr std::chrono::milliseconds kProgressPeriod{100};

void optimise(const HandlerContext& ctx, MainWindow& window, const NestCell& nest, const NestHandlerOptions& options)
{
    if (!ctx.doc.long_work_on_workers || !ctx.doc.run_task) {
        auto state = nest->borrow_mut();
        start_nest_optimisation(window, *state, ctx, options);
        return;
    }
    // The preferences' disk flush held the window up to 200 ms: they are written on
    // a worker, in line with the other preference files but never behind an export,
    // and the run starts when the pump brings the outcome back, or is refused if it failed.
    std::optional<Media> media;
    {
        auto state = nest->borrow_mut();
        if (state->optimiser_start_pending)
            return;
        media = media_to_save_before_optimising(*state, window);
        if (!media)
            return;
        state->optimiser_start_pending = true;
    }
    run_preference_work(ctx.doc, [media = *media, path = media_preferences_path(ctx.doc.environment()), ctx, nest,
                              options]() -> ExportLanding {
        auto saved = write_media_preferences(media, path);
        return [saved = std::move(saved), ctx, nest, options](const DocumentContext&) {
            auto state = nest->borrow_mut();
            state->optimiser_start_pending = false;
            if (const auto window = ctx.window())
                start_optimisation_after_save(*state, *window, saved, options.engine, options.launch);
        };
    });
}

// Also while idle: the last run's flag then makes the status read as stopped.
void stop(const HandlerContext& ctx, const NestCell& nest)
{
    {
        const auto state = nest->borrow();
        if (state->stop_requested)
            state->stop_requested->store(true);
    }
    with_window(ctx, [](MainWindow& w) { w.set_nest_message(qtext(kStoppingText)); });
}

} // namespace

bool start_nest_optimisation(MainWindow& window, SmartNestState& state, const HandlerContext& ctx,
                             const NestHandlerOptions& options)
{
    return start_optimisation(state, window, options.engine, options.launch, ctx.doc.environment());
}

void poll_optimiser_progress(const HandlerContext& ctx, const NestCell& nest, const NestHandlerOptions& options)
{
    const std::shared_ptr<MainWindow> window = ctx.window();
    if (!window)
        return;
    auto state = nest->borrow_mut();
    // Also after a search: its last layout's previews may still be drawing.
    pump_layout_previews(*window, *state);
    if (!state->optimiser_receiver)
        return;
    drain_optimiser_messages(*state, *window, *options.engine);
}

Timers::Id start_optimiser_progress_timer(const HandlerContext& ctx, NestCell nest, NestHandlerOptions options)
{
    return ctx.timers().start_repeating(
        kProgressPeriod, [ctx, nest = std::move(nest), options = std::move(options)] {
            try {
                poll_optimiser_progress(ctx, nest, options);
            } catch (const std::exception& e) {
                report_handler_failure(ctx, "poll_optimiser_progress", e.what());
            } catch (...) {
                report_handler_failure(ctx, "poll_optimiser_progress", "unknown error");
            }
        });
}

void post_optimiser_message(const OptimiserSender& sender, OptimiserMessage message)
{
    // A refused send means the run was abandoned: nobody wants the layout now.
    (void)sender.send(std::move(message));
}

namespace nest_detail {

void install_optimiser_handlers(MainWindow& window, const HandlerContext& ctx, const NestCell& nest,
                                const NestHandlerOptions& options)
{
    const auto start = [options](const HandlerContext& c, MainWindow& w, const NestCell& n) {
        optimise(c, w, n, options);
    };
    window.on_optimise_nest(nest_handler(ctx, "optimise_nest", nest, start));
    window.on_optimise(nest_handler(ctx, "optimise", nest, start));
    window.on_stop_optimise(handler(ctx, "stop_optimise", [nest](const HandlerContext& c) { stop(c, nest); }));
}

} // namespace nest_detail

} // namespace kl
