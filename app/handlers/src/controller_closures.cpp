/*
 * Ties the document code to the UI loop. A repeating timer takes in worker results, and a failed
 * opening ends the busy state, is logged with its full path, shown under its file name, and may
 * still be followed by a trace.
 */
#include "handlers/controller_closures.h"

#include "document/texts.h"

#include "document/tracing.h"

#include <utility>

namespace kl {

Timers::Id start_result_pump(const HandlerContext& ctx)
{
    return ctx.timers().start_repeating(result_pump_period, [doc = ctx.doc] {
        // A failing tick must not end the timer, nor escape into the event loop.
        try {
            pump_worker_results(doc);
        } catch (const std::exception& e) {
            append_log_owned(doc.app, std::string("[app] result pump failed: ") + e.what(), doc.environment());
        } catch (...) {
            append_log(doc.app, "[app] result pump failed", doc.environment());
        }
    });
}

void report_opening_failure(const DocumentContext& ctx, const std::filesystem::path& path,
                            const std::string& display_name, const std::string& error)
{
    if (auto window = ctx.window_here())
        window->set_busy(false);
    append_log_owned(ctx.app, "[open] " + path.string() + ": " + error, ctx.environment());
    show_status_owned(ctx.app, "“" + display_name + "” couldn't be opened (" + error + ").");
    // Read and cleared in one step, so the wish to trace can't outlive this failure. The borrow
    // ends with the statement, before start_trace runs; without a source image the wish is simply
    // dropped.
    const bool resume = std::exchange(ctx.app.state->borrow_mut()->trace_after_open, false);
    if (resume && ctx.drawings->borrow()->source_image)
        start_trace(ctx);
}

void install_open_failure_report(DocumentSteps& steps)
{
    steps.report_open_failure = [](const DocumentContext& ctx, const std::filesystem::path& path,
                                   const std::string& reason) {
        report_opening_failure(ctx, path, file_name_text(path), reason);
    };
}

std::string read_file_cut_lines_text(const MainWindow& window) { return utf8(window.get_file_cut_lines_text()); }

} // namespace kl
