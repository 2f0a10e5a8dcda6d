// The kestraline program: start-up in its fixed order, the event loop, and the
// settings saved when the window closes.
#include "app/log_status.h"
#include "app/media.h"
#include "app/settings.h"
#include "app/update_flow.h"
#include "app/update_recovery.h"
#include "automation_hooks.h"
#include "document/export.h"
#include "document/open_file.h"
#include "document/tracing.h"
#include "document/view_refresh.h"
#include "file_dialogs.h"
#include "handlers/controller_closures.h"
#include "handlers/nest_handlers.h"
#include "handlers/task_threads.h"
#include "main_window_view.h"
#include "platform/environment.h"
#include "program_wiring.h"
#include "smartnest/optimiser_task.h"
#include "smartnest/smartnest_state.h"
#include "startup.h"
#include "termination_signals.h"
#include "tracer/import/pdf_import.h"
#include "tracer/parallel_for.h"
#include "window_settings_transfer.h"

#include <QApplication>
#include <QQuickWindow>
#include <QThreadPool>
#include <QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;

[[noreturn]] void fatal(const char* text)
{
    std::fprintf(stderr, "%s\n", text);
    std::abort();
}

int cannot_show(const std::string& reason)
{
    std::fprintf(stderr, "%s\n", reason.c_str());
    std::fprintf(stderr, "To run without a display, start it under Xvfb (xvfb-run build/app/kestraline) "
                         "or set QT_QPA_PLATFORM=offscreen.\n");
    return 1;
}

// The window's thread allocates a pane's canvas of a few MB for every picture.
// Each time the allocator took that memory from the system or gave it back
// (mmap, brk) it waited for the process's memory-map lock, held 50-100 ms at a
// time while a trace's threads mapped and faulted in their own memory. Blocks up
// to 16 MB now come from the heap, which keeps up to 64 MB free before giving any
// back and grows 32 MB at a time.
void keep_memory_between_pictures()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 32 << 20);
#endif
}

// The toolkit scales and converts large images on its global thread pool, whose
// threads end after 30 s idle and are made again on the window's thread by the
// next picture: each one waited for the memory-map lock (about 40 ms while a
// photo was traced). They are made once, now, and kept.
void keep_toolkit_threads()
{
    QThreadPool& pool = *QThreadPool::globalInstance();
    pool.setExpiryTimeout(-1);
    const int count = std::max(1, pool.maxThreadCount());
    // Each task waits for all the others to start, so every thread is made.
    auto started = std::make_shared<std::latch>(count);
    // Not waited for (waiting for the pool to be done ends its threads).
    for (int i = 0; i < count; ++i)
        pool.start([started] { started->arrive_and_wait(); });
}

int run_app(int argc, char** argv)
{
    const platform::Environment& env = platform::process_environment();
    keep_memory_between_pictures();
    // SVG drawings are rendered by a fresh start of this program: a forked copy
    // of a process with the window's threads can hang on a lock one of them held.
    tracer::import::render_svg_pages_in("/proc/self/exe");
    // The helper threads every background task and parallel loop runs on, made
    // now rather than by the first trace.
    tracer::start_helpers();

    // 1. An interrupted update goes back to the updater before anything else exists.
    if (kl::offer_update_recovery(kl::recovery_setup()))
        return 0;

    // 2. The window, not shown yet, on a widgets application: the file dialogs need
    // one, and the window takes it as its platform.
    if (auto display = kl::ui::check_display(kl::ui::system_display_probe()); !display)
        return cannot_show(display.error().message);
    // The file named on the command line is read from now on, while the window is
    // built (most of a second); the window takes it over at step 19.
    kl::EarlyOpening command_line_file = kl::begin_command_line_file(argc, argv, env);
    QApplication application(argc, argv);
    keep_toolkit_threads();
    auto view = kl::ui::main_window_new();
    if (!view) {
        // Nothing is left reading the file when the program ends.
        command_line_file = {};
        kl::wait_for_tasks_to_end(5s);
        return cannot_show(view.error().message);
    }
    kl::MainWindow& window = (*view)->window();

    // 3. Settings, and what to tell the user about the file.
    kl::LoadedSettings loaded = kl::load_settings();
    const std::optional<std::string> notice = kl::settings_notice(loaded.outcome);

    // 4. The shared state on this thread, which is the UI thread from here on.
    const kl::AppContext app = kl::make_app_context((*view)->shared_window(), loaded.settings);
    kl::DocumentContext document = kl::make_document_context(app);
    // Every background task on a thread of its own, its failures caught there.
    document.run_task = kl::task_thread_runner();
    // No opened artwork's design is prepared on the UI thread, however few its shapes.
    document.long_work_on_workers = true;
    kl::install_document_steps(*document.steps);

    // 5, 6. Icon and version.
    window.set_logo_image(kl::render_window_icon());
    window.set_version_text(QString::fromUtf8(kl::program_version.data(), qsizetype(kl::program_version.size())));

    // 7. Leftovers of a finished self-update are removed in the background.
    auto update_setup = std::make_shared<const kl::UpdateTaskSetup>(kl::update_task_setup());
    try {
        if (update_setup->program_file)
            kl::spawn_cleanup_after_update(*update_setup->program_file);
    } catch (const std::system_error&) {
        fatal("failed to spawn thread");
    }

    // 8. The updater's last result, shown shortly after the window opens.
    kl::schedule_update_result(app, update_setup->updates_folder);

    // 9. Settings into the window, through its clamps; the theme to the theme object.
    {
        const kl::Settings settings = app.state->borrow()->settings;
        kl::hand_settings_to_window(window, settings, env);
        (*view)->set_dark(!settings.light_theme);
    }
    // The offset field shows the offset from here on, with or without a document.
    kl::keep_cut_offset_text(window);

    // 10. Handlers on the window's callbacks.
    QQuickWindow* quick = (*view)->quick_window();
    const kl::HandlerContext handlers =
        kl::make_handler_context(document, kl::make_system_services(kl::make_toolkit_file_dialogs()));
    kl::ProgramHandlerSetup setup;
    // Held weakly, as every handler holds the window.
    setup.settings.set_theme_dark = [view = std::weak_ptr<kl::ui::MainWindowView>(*view)](bool dark) {
        if (const auto shown = view.lock())
            shown->set_dark(dark);
    };
    setup.update = std::make_shared<const kl::UpdateHandlerSetup>(
        kl::update_handler_setup(update_setup, [quick] { quick->close(); }));
    const kl::StandIns stand_ins = kl::install_program_handlers(window, handlers, setup);

    // 11, 12. Varov Azar: the sample jobs switch, its state with the media
    // preferences of "smart-nest.json" (the defaults when it is missing or unusable).
    window.set_nest_samples_enabled(env.get("TESSAVAL_NEST_SAMPLES").has_value());
    const auto nest = std::make_shared<kl::SharedCell<kl::SmartNestState>>(kl::load_media_preferences(env));
    kl::show_media_preferences(nest->borrow()->media, window);
    // Layout previews are drawn on workers, so a search's improvements never hold the window.
    nest->borrow_mut()->preview_runner = document.run_task;

    // 13, 14. The Varov Azar handlers and their 100 ms progress poll.
    kl::install_nest_handlers(window, handlers, nest);
    const kl::Timers::Id nest_poll = kl::start_optimiser_progress_timer(handlers, nest);

    // 15. File drops arrive through the window's own file-drag callback.

    // 16. The worker-result pump.
    const kl::Timers::Id pump = kl::start_result_pump(handlers);

    // 17. The settings notice, in the log and the status line before the window shows.
    if (notice) {
        kl::append_log(app, std::string(kl::settings_notice_prefix) + *notice, env);
        kl::show_status(app, *notice);
    }
    if (const auto line = kl::unbuilt_actions_line(stand_ins.remaining()))
        kl::append_log(app, *line, env);

    // 18. The update hooks come before the command-line file, the others after it.
    const kl::HookContext hooks{app, kl::program_hook_services(handlers, setup.update), &env};
    kl::start_automation_hooks(hooks, kl::read_update_hooks(env), kl::qt_hook_timers());

    // 19. A file named on the command line opens as if the user had chosen it;
    // further arguments are ignored. Its reading began before the window was made.
    if (command_line_file.path())
        kl::open_file(document, std::move(command_line_file));
    else if (argc > 1)
        kl::open_file(document, std::filesystem::path(argv[1]));

    // 20. The remaining hooks.
    kl::start_automation_hooks(hooks, kl::read_automation_hooks(env), kl::qt_hook_timers());

    // 21. The export menu on request, and the window maximised once it shows.
    if (env.get("TESSAVAL_SHOW_EXPORT_MENU"))
        QTimer::singleShot(1500ms, quick, [app] {
            if (const auto window = app.window_here())
                window->invoke_request_export_menu();
        });
    QTimer::singleShot(50ms, quick, [app, quick] {
        if (app.window_here())
            quick->showMaximized();
    });

    // 22. The event loop, until the window closes (or the system asks us to end).
    kl::close_on_termination_signals([quick] { quick->close(); });
    const auto ran = kl::ui::main_window_run(**view);

    handlers.timers().stop(pump);
    handlers.timers().stop(nest_poll);
    // Optimisations still running are asked to stop and joined, within a bound.
    kl::shutdown_optimiser_threads();
    // An opening or a tracing still running is stopped and waited for: it must not
    // run on while the program's static objects are destroyed.
    kl::stop_document_tasks(document);
    // A media or settings change made just before the window closed is on disk
    // before the program ends.
    kl::finish_preference_writes(document);
    const bool tasks_ended = kl::wait_for_tasks_to_end(5s);
    int code = 0;
    if (!ran) {
        std::fprintf(stderr, "%s\n", ran.error().message.c_str());
        code = 1;
    } else {
        // A file left untouched at start-up is refused by the save itself; other
        // failures at exit have nobody to tell.
        const kl::Settings settings = app.state->borrow()->settings;
        (void)kl::save_settings(kl::settings_at_exit(window, settings), env);
    }
    if (!tasks_ended) {
        // A task that did not stop in time: the process ends without running the
        // exit-time destructors that task may still use. Said, so a task that
        // ignores its stop shows.
        std::fprintf(stderr, "tasks did not end within 5 s of the request to end; ending without cleanup\n");
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    // Started to render one SVG drawing for an import (see run_app).
    if (argc == 3 && std::string_view(argv[1]) == tracer::import::kSvgPageOption)
        return tracer::import::serve_svg_page(argv[2]);
    return run_app(argc, argv);
}
