/*
 * Builds the document context and sends the document's main actions through its table of steps. An
 * installed step replaces the default; tracing, rebuilding and refreshing fall back to this
 * library's own functions, while the remaining actions do nothing when their step is unset.
 */
#include "document/document_state.h"
#include "document/view_refresh.h"

#include "document/scene_rebuild.h"
#include "document/tracing.h"
#include "platform/environment.h"
#include "tracer/task_thread.h"

namespace kl {

TaskRunner detached_thread_runner()
{
    return [](std::function<void()> task) { tracer::spawn_detached(std::move(task)); };
}

// An environment set in the context wins over the process's own, so a caller can supply different
// values.
const platform::Environment& DocumentContext::environment() const
{
    return env ? *env : platform::process_environment();
}

// Cells and steps are held by shared pointers, so copies of the context work on the same document,
// and a step installed later takes effect in all of them.
DocumentContext make_document_context(AppContext app)
{
    DocumentContext ctx;
    ctx.app = std::move(app);
    ctx.document = make_shared_cell<DocumentState>();
    ctx.drawings = make_shared_cell<PreviewDrawings>();
    ctx.steps = std::make_shared<DocumentSteps>();
    ctx.run_task = detached_thread_runner();
    return ctx;
}

void start_trace(const DocumentContext& ctx)
{
    if (ctx.steps && ctx.steps->start_trace)
        ctx.steps->start_trace(ctx);
    else
        start_trace_run(ctx);
}

void rebuild_scene(const DocumentContext& ctx)
{
    if (ctx.steps && ctx.steps->rebuild_scene)
        ctx.steps->rebuild_scene(ctx);
    else
        rebuild_scene_now(ctx);
}

void refresh_view(const DocumentContext& ctx)
{
    if (ctx.steps && ctx.steps->refresh_view)
        ctx.steps->refresh_view(ctx);
    else
        refresh_view_now(ctx);
}

// There is no fallback: without the step, the reason is not passed on.
void report_open_failure(const DocumentContext& ctx, const std::filesystem::path& path, const std::string& reason)
{
    if (ctx.steps && ctx.steps->report_open_failure)
        ctx.steps->report_open_failure(ctx, path, reason);
}

void cancel_ai_tasks(const DocumentContext& ctx)
{
    if (ctx.steps && ctx.steps->cancel_ai_tasks)
        ctx.steps->cancel_ai_tasks(ctx);
}

void reset_wizard_state(const DocumentContext& ctx)
{
    if (ctx.steps && ctx.steps->reset_wizard_state)
        ctx.steps->reset_wizard_state(ctx);
}

void refresh_ai_package_page(const DocumentContext& ctx)
{
    if (ctx.steps && ctx.steps->refresh_ai_package_page)
        ctx.steps->refresh_ai_package_page(ctx);
}

} // namespace kl
