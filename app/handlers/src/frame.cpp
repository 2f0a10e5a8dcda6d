/*
 * Builds the context handlers carry and routes their text to the log and the status display; the
 * HandlerContext overloads also give the log the document's environment.
 */
#include "handlers/frame.h"

#include <cstdio>

namespace kl {

HandlerContext make_handler_context(DocumentContext doc, HandlerServices services)
{
    // Copies of the context, such as those captured by worker lambdas, share this one const
    // services object.
    return HandlerContext{std::move(doc), std::make_shared<const HandlerServices>(std::move(services))};
}

void log_and_status(const AppContext& context, std::string_view text)
{
    append_log(context, text);
    show_status(context, text);
}

void log_line(const HandlerContext& ctx, std::string_view text) { append_log(ctx.app(), text, ctx.doc.environment()); }

void status(const HandlerContext& ctx, std::string_view text) { show_status(ctx.app(), text); }

void log_and_status(const HandlerContext& ctx, std::string_view text)
{
    log_line(ctx, text);
    status(ctx, text);
}

void report_handler_failure(const HandlerContext& ctx, std::string_view name, std::string_view what) noexcept
{
    // Joining the strings can throw, and an exception leaving a noexcept function ends the
    // program, so the fallback prints a fixed literal.
    try {
        append_log_owned(ctx.app(), "[app] " + std::string(name) + " failed: " + std::string(what),
                         ctx.doc.environment());
    } catch (...) {
        std::fputs("A handler failed and its failure could not be logged\n", stderr);
    }
}

} // namespace kl
