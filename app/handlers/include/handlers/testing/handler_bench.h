// A test bench for handlers: a recording main window, the context a handler
// captures (fixed environment, manual clock, queued background tasks), the
// scripted services, and checks that a handler holds no borrow while it calls out.
//
//     HandlerBench bench;
//     install_document_handlers(*bench.window, bench.ctx);
//     bench.window->invoke_on_trace();
//
// While a scripted dialog is open the bench takes an exclusive borrow of every
// state cell, as the worker-result pump of a nested event loop would: a handler
// that keeps a borrow across a dialog stops the test program.
#pragma once

#include "app/settings.h"
#include "document/document_state.h"
#include "handlers/frame.h"
#include "handlers/testing/scripted_services.h"
#include "main_window/recording_main_window.h"
#include "platform/environment.h"

#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kl::testing {

inline std::tm fixed_local_time()
{
    std::tm t{};
    t.tm_year = 127;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 3;
    t.tm_min = 4;
    t.tm_sec = 5;
    return t;
}

class HandlerBench {
public:
    HandlerBench()
    {
        window = std::make_shared<RecordingMainWindow>();
        DocumentContext doc = make_document_context(make_app_context(window, default_settings(env)));
        doc.env = &env;
        doc.clock = clock.reader();
        doc.run_task = [tasks = tasks](std::function<void()> task) { tasks->push_back(std::move(task)); };

        HandlerServices services;
        services.dialogs = dialogs;
        services.timers = timers;
        services.shell = shell;
        services.launcher = launcher;
        services.local_time = [this] { return local_time; };
        ctx = make_handler_context(std::move(doc), std::move(services));
        dialogs->while_open = [this] { take_every_borrow(); };
    }

    // Takes and releases an exclusive borrow of every state cell: stops the program
    // when a caller still holds one.
    void take_every_borrow() const
    {
        { auto s = ctx.doc.app.state->borrow_mut(); }
        { auto p = ctx.doc.app.preview->borrow_mut(); }
        { auto d = ctx.doc.document->borrow_mut(); }
        { auto r = ctx.doc.drawings->borrow_mut(); }
    }

    // Runs the queued background tasks, oldest first, including those they queue.
    void run_tasks()
    {
        while (!tasks->empty()) {
            auto task = std::move(tasks->front());
            tasks->pop_front();
            task();
        }
    }

    // The window goes away; handlers keep running without it.
    void drop_window() { window.reset(); }

    std::vector<std::string> log() const { return ctx.doc.app.state->borrow()->log_lines; }
    std::string last_log() const
    {
        auto lines = log();
        return lines.empty() ? std::string() : lines.back();
    }
    // The last text written to status_text, or "" when none was.
    std::string last_status() const
    {
        if (!window)
            return {};
        const auto writes = window->writes("status_text");
        return writes.isEmpty() ? std::string() : writes.back().toString().toStdString();
    }

    platform::FixedEnvironment env;
    ManualClock clock;
    std::shared_ptr<RecordingMainWindow> window;
    std::shared_ptr<std::deque<std::function<void()>>> tasks = std::make_shared<std::deque<std::function<void()>>>();
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>(clock);
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    std::tm local_time = fixed_local_time(); // 2027-01-02 03:04:05
    HandlerContext ctx;
};

} // namespace kl::testing
