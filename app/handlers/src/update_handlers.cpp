/*
 * Runs the update check and the update install from button press to result. Each starts a task
 * through a function of the setup, gives it the sending end of a channel and polls the receiving
 * end from a repeating timer until a report comes or the channel closes. A check that finds an
 * offer leaves it in the app state as pending_update; install_update takes it from there and does
 * nothing without one. The window's update state follows the check: 0 idle, 1 checking, 2 a
 * passing note, 3 an offer waiting, 4 a failed check.
 */
#include "handlers/update_handlers.h"

#include "app/log_status.h"
#include "app/settings.h"
#include "document/tracing.h"
#include "handlers/task_threads.h"
#include "update/program_names.h"

#include <unistd.h>

#include <exception>
#include <string_view>
#include <utility>
#include <variant>

namespace kl {

namespace {

// The id of a repeating timer, known to its own task once it has been started.
using TimerSlot = std::shared_ptr<std::optional<Timers::Id>>;

// The slot is filled only after start_repeating has returned the id, so an empty slot means there
// is no timer to stop yet. The callback holds its own copy of the shared pointer and sees the id
// once it is written.
void stop_timer(const HandlerContext& ctx, const TimerSlot& slot)
{
    if (*slot)
        ctx.timers().stop(**slot);
}

// Runs one tick of a poll. A tick that throws stops its timer and is logged, so it
// neither repeats every 100 ms nor escapes into the event loop.
template <class Tick>
void guarded_tick(const HandlerContext& ctx, const TimerSlot& timer, std::string_view name, Tick tick)
{
    try {
        tick();
    } catch (const std::exception& e) {
        stop_timer(ctx, timer);
        report_handler_failure(ctx, name, e.what());
    } catch (...) {
        stop_timer(ctx, timer);
        report_handler_failure(ctx, name, "unknown error");
    }
}

// The poll's log line goes straight into the state's lines: the check's outcome is
// shown in the header, so it takes neither the log view's refresh nor the test log.
void add_log_line(const HandlerContext& ctx, std::string line)
{
    // The mutable borrow lasts to the end of this function, so callers must not hold the state
    // borrowed when they call it.
    auto state = ctx.app().state->borrow_mut();
    auto& lines = state->log_lines;
    lines.push_back(std::move(line));
    // The subtraction is unsigned, so it may only run when there are more lines than the limit.
    // With three lines too many, the three oldest at the front go and the newest stay.
    if (lines.size() > log_line_limit)
        lines.erase(lines.begin(), lines.begin() + std::ptrdiff_t(lines.size() - log_line_limit));
}

// States 2 and 4 fall back to idle after a while, unless a newer state came meanwhile.
void reset_update_note(const HandlerContext& ctx, int state)
{
    // Only the state number is captured and compared when the time is up. If a note with state 2
    // has meanwhile given way to an offer with state 3, the late call finds 3 instead of 2 and
    // leaves the offer alone.
    ctx.timers().single_shot(update_note_time, [ctx, state] {
        with_window(ctx, [&](MainWindow& w) {
            if (w.get_update_state() != state)
                return;
            w.set_update_state(0);
            w.set_update_message(QString());
        });
    });
}

// One tick of the check's timer. It returns at once while the channel is empty; the first tick
// that finds a report or a closed channel stops the timer and turns the outcome into window texts,
// a log line and a state.
void poll_update_check(const HandlerContext& ctx, tracer::Receiver<UpdateCheckReport>& receiver, const TimerSlot& timer)
{
    auto received = receiver.try_recv();
    if (received.status == tracer::RecvStatus::Empty)
        return;
    // The timer stops before anything else is done with the report, so the outcome is handled
    // once, even when the window is gone and the function returns early below.
    stop_timer(ctx, timer);
    // A task that died closed its channel without a word: that is a failed check.
    UpdateCheckReport report = received.has_value()
                                   ? std::move(*received.value)
                                   : UpdateCheckReport(check_report::Failed{std::string(update_check_ended_text)});
    const std::shared_ptr<MainWindow> window = ctx.window();
    if (!window)
        return;
    const std::string running(program_version);
    std::string message;
    int state = 0;
    if (auto* available = std::get_if<check_report::Available>(&report)) {
        const UpdateOffer& offer = available->offer;
        window->set_update_version_text(qtext(offer_version_text(offer)));
        std::visit(
            [&](const auto& o) {
                // The two kinds of offer keep their notes in different places, and the choice is
                // made at compile time because neither type has the other's members.
                if constexpr (std::is_same_v<std::decay_t<decltype(o)>, StagedReleaseOffer>)
                    window->set_update_release_text(qtext(o.plan.release.notes));
                else
                    window->set_update_release_text(qtext(o.manifest.notes));
            },
            offer);
        window->set_update_details_text(qtext(format_update_summary(offer)));
        window->set_update_progress_text(QString());
        message = "Version " + offer_version_text(offer) + " is available — click to install";
        // The offer must be stored before the prompt opens, because install_update reads it from
        // the state and not from the window.
        ctx.app().state->borrow_mut()->pending_update = offer;
        window->set_update_prompt_open(true);
        state = 3;
    } else if (std::holds_alternative<check_report::UpToDate>(report)) {
        message = "You have the latest version (v" + running + ")";
        state = 2;
    } else if (std::holds_alternative<check_report::NothingPublished>(report)) {
        message = "No updates published yet (v" + running + ")";
        state = 2;
    } else {
        // The three other outcomes are tested above, so Failed is what remains. A further
        // alternative in the report type would make this std::get throw, which guarded_tick would
        // log as a failed tick.
        message = "Couldn't check for updates: " + std::get<check_report::Failed>(report).text;
        state = 4;
    }
    add_log_line(ctx, "[update] " + message);
    window->set_update_state(state);
    window->set_update_message(qtext(message));
    // State 3 is left out on purpose of the fallback: the offer has to stay until the user acts on
    // it, and check_for_updates relies on finding 3 to show it again.
    if (state == 2 || state == 4)
        reset_update_note(ctx, state);
}

// The install ended here with a text in the prompt; the user may try again.
void end_install(const HandlerContext& ctx, MainWindow& window, const std::string& text)
{
    // Clearing this flag is what lets install_update run again. The pending offer is not touched,
    // so another try uses the same one.
    ctx.app().state->borrow_mut()->update_install_running = false;
    window.set_update_installing(false);
    window.set_update_progress_text(qtext(text));
}

// Starts kestraline-updater from the installation folder on the staged release;
// the reason when it could not be started.
std::optional<std::string> start_updater(const UpdateHandlerSetup& setup, const install_report::Staged& staged)
{
    // The reasons returned here are sentence fragments without a capital or full stop, since the
    // caller sets them into "The update was downloaded but … . Nothing was changed." An empty
    // optional means the updater was started.
    const auto installation = find_installation_dir(setup.program_file);
    if (!installation)
        return "the Kestraline updater is missing";
    const std::filesystem::path updater = *installation / std::string(update::native_program_names.updater);
    // The updater gets this process's id along with the staging folder, and runs with the
    // installation folder as its working directory.
    auto started =
        setup.start_program(updater, updater_run_arguments(staged.staging_folder, setup.process_id, staged.development),
                            *installation);
    if (!started)
        return "couldn't start the updater (" + started.error().message + ")";
    return std::nullopt;
}

// One tick of the install's timer. It shows the download's progress, then looks for the report:
// Installed starts the new program and quits, Staged starts the updater and quits, Failed puts its
// text in the prompt. When a program can't be started, this process stays open and end_install
// gives the prompt back.
void poll_update_install(const HandlerContext& ctx, const UpdateHandlerSetup& setup,
                  tracer::Receiver<UpdateInstallReport>& receiver, const std::atomic<std::uint64_t>& received_bytes,
                  std::uint64_t total, const std::string& version, const TimerSlot& timer)
{
    const std::shared_ptr<MainWindow> window = ctx.window();
    if (!window)
        return;
    // Progress is written before the channel is read, so the last tick still shows the final byte
    // count. Relaxed order is enough because the number is only displayed; the result itself
    // travels through the channel.
    window->set_update_progress(update_progress_fraction(received_bytes.load(std::memory_order_relaxed), total));
    auto received = receiver.try_recv();
    if (received.status == tracer::RecvStatus::Empty)
        return;
    stop_timer(ctx, timer);
    UpdateInstallReport report =
        received.has_value() ? std::move(*received.value)
                             : UpdateInstallReport(install_report::Failed{std::string(update_install_ended_text)});

    if (const auto* installed = std::get_if<install_report::Installed>(&report)) {
        log_line(ctx, "[update] installed " + version + "; restarting");
        // The settings are written before the new program is started, so that it can't read the
        // file ahead of this save.
        save_settings_before_closing(ctx);
        auto started = setup.start_program(installed->program, {}, installed->program.parent_path());
        if (!started) {
            // The install itself has succeeded at this point and only the restart failed, so the
            // text asks for a manual start and doesn't call the update failed.
            end_install(ctx, *window,
                        "Version " + version + " is installed; start Kestraline again to use it (" +
                            started.error().message + ").");
            return;
        }
        // A setup may come without a quit function. On this path update_install_running stays set,
        // so no second install can begin while the program is closing.
        if (setup.quit)
            setup.quit();
        return;
    }
    if (const auto* staged = std::get_if<install_report::Staged>(&report)) {
        log_line(ctx, "[update] " + version + ", downloaded and verified; closing to install");
        save_settings_before_closing(ctx);
        // The returned optional holds a value on failure, so entering this branch means that the
        // updater did not start.
        if (auto reason = start_updater(setup, *staged)) {
            end_install(ctx, *window, "The update was downloaded but " + *reason + ". Nothing was changed.");
            return;
        }
        // The updater waits for this process to end before it touches anything.
        if (setup.quit)
            setup.quit();
        return;
    }
    const std::string& text = std::get<install_report::Failed>(report).text;
    log_line(ctx, "[update] failed: " + text);
    end_install(ctx, *window, text);
}

} // namespace

// Returns a reference into the offer, so the offer must outlive its use. install_update copies the
// text into a string because its timer needs it after the local offer is gone.
const std::string& offer_version_text(const UpdateOffer& offer)
{
    if (const auto* staged = std::get_if<StagedReleaseOffer>(&offer))
        return staged->plan.release.version;
    return std::get<ProgramFileOffer>(offer).manifest.version;
}

// Binds the setup's functions to the real tasks. The two start functions share ownership of the
// task setup, which must not be null since its program_file is read right here.
UpdateHandlerSetup update_handler_setup(std::shared_ptr<const UpdateTaskSetup> tasks, std::function<void()> quit)
{
    UpdateHandlerSetup setup;
    setup.program_file = tasks->program_file;
    setup.start_check = [tasks](tracer::Sender<UpdateCheckReport> sender) {
        spawn_update_check(*tasks, std::move(sender));
    };
    setup.start_install = [tasks](UpdateOffer offer, tracer::Sender<UpdateInstallReport> sender,
                                  std::shared_ptr<std::atomic<std::uint64_t>> progress) {
        spawn_update_install(std::move(offer), *tasks, std::move(sender), std::move(progress));
    };
    setup.start_program = &start_detached_program;
    setup.quit = std::move(quit);
    setup.process_id = static_cast<long>(::getpid());
    return setup;
}

void save_settings_before_closing(const HandlerContext& ctx)
{
    // Works on a copy, so the window is read without the state being borrowed, and the values go
    // to the file without being put back into the state.
    Settings settings = ctx.app().state->borrow()->settings;
    with_window(ctx, [&](MainWindow& w) {
        // In wizard mode the stored tracing options are written as they are and not replaced by
        // those in the window.
        if (!w.get_wizard_mode())
            read_trace_options(w, settings);
        settings.backdrop = w.get_backdrop();
    });
    // Nobody is left to tell: the program is about to close.
    (void)save_settings(settings, ctx.doc.environment());
}

void check_for_updates(const HandlerContext& ctx, const UpdateHandlerSetup& setup)
{
    const std::shared_ptr<MainWindow> window = ctx.window();
    if (!window)
        return;
    if (window->get_update_state() == 3) {
        // The offer is still here: show it again instead of asking the server.
        window->set_update_progress_text(QString());
        window->set_update_prompt_open(true);
        return;
    }
    window->set_update_state(1);
    window->set_update_message(qtext("Checking for updates…"));
    // The sender moves into the task, so the channel closes when the task ends. That is how the
    // poll notices a task that ended without a report.
    auto channel = tracer::make_channel<UpdateCheckReport>();
    setup.start_check(std::move(channel.sender));
    // The receiver is shared so that the timer's callback keeps it alive after this function has
    // returned.
    auto receiver = std::make_shared<tracer::Receiver<UpdateCheckReport>>(std::move(channel.receiver));
    auto timer = std::make_shared<std::optional<Timers::Id>>();
    *timer = ctx.timers().start_repeating(update_poll_period,
                                          [ctx, receiver, timer] {
        guarded_tick(ctx, timer, "update check poll", [&] { poll_update_check(ctx, *receiver, timer); });
    });
}

void install_update(const HandlerContext& ctx, const UpdateHandlerSetup& setup)
{
    const std::shared_ptr<MainWindow> window = ctx.window();
    if (!window)
        return;
    // The offer is copied out and the flag set under one borrow, which ends with the block, before
    // the window is changed and the task started.
    std::optional<UpdateOffer> offer;
    {
        auto state = ctx.app().state->borrow_mut();
        // A second install would download into the same staging folder and start a
        // second updater on it: one at a time.
        if (!state->pending_update || state->update_install_running)
            return;
        offer = state->pending_update;
        state->update_install_running = true;
    }
    window->set_update_installing(true);
    window->set_update_progress_text(QString());
    window->set_update_progress(0.0f);
    // The count of received bytes is shared by the task, which gets it to write, and the poll,
    // which turns it into a fraction of the offer's total.
    auto progress = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto channel = tracer::make_channel<UpdateInstallReport>();
    // The task gets its own copy of the offer, because the version, the summary and the total are
    // still read from it below.
    setup.start_install(*offer, std::move(channel.sender), progress);
    const std::string version = offer_version_text(*offer);
    log_line(ctx, "[update] downloading " + version + " (" + format_update_summary(*offer) + ")");
    auto receiver = std::make_shared<tracer::Receiver<UpdateInstallReport>>(std::move(channel.receiver));
    auto timer = std::make_shared<std::optional<Timers::Id>>();
    const std::uint64_t total = offer_total_bytes(*offer);
    *timer = ctx.timers().start_repeating(update_poll_period, [ctx, setup, receiver, progress, total, version, timer] {
        guarded_tick(ctx, timer, "update install poll",
                     [&] { poll_update_install(ctx, setup, *receiver, *progress, total, version, timer); });
    });
}

void install_update_handlers(MainWindow& window, const HandlerContext& ctx, UpdateHandlerSetup setup)
{
    // Both callbacks share one constant setup, which lives as long as either of them does.
    auto shared = std::make_shared<const UpdateHandlerSetup>(std::move(setup));
    window.on_check_for_updates(
        handler(ctx, "check_for_updates", [shared](const HandlerContext& c) { check_for_updates(c, *shared); }));
    window.on_install_update(
        handler(ctx, "install_update", [shared](const HandlerContext& c) { install_update(c, *shared); }));
}

} // namespace kl
