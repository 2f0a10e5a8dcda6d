// The frame every main-window handler is written in.
//
// A handler is a callable object holding its own copy of HandlerContext: the
// document context (the shell's AppContext with the weak window, the state cells,
// the controller's steps, task runner and clock) and the shared system services.
// It reaches the window only through with_window/read_window, which upgrade the
// weak handle on the UI thread and drop the strong one before returning; without
// the window the property part is skipped and the rest of the work goes on.
// Borrows of the state cells are scoped to a block that ends before any controller
// operation, status, log or dialog call, since those borrow the same cells again (a
// conflicting borrow stops the program).
//
// Registration: each group has install_<group>_handlers(MainWindow&, const
// HandlerContext&), which sets one handler() on each callback it serves,
// replacing whatever was installed there before.
#pragma once

#include "app/app_state.h"
#include "app/log_status.h"
#include "document/document_state.h"
#include "handlers/services.h"
#include "main_window/main_window.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kl {

struct HandlerContext {
    DocumentContext doc;
    std::shared_ptr<const HandlerServices> services;

    const AppContext& app() const { return doc.app; }
    // The window, on the UI thread and while it exists; null otherwise.
    std::shared_ptr<MainWindow> window() const { return doc.app.window_here(); }
    FileDialogs& dialogs() const { return *services->dialogs; }
    Timers& timers() const { return *services->timers; }
    platform::SystemShell& shell() const { return *services->shell; }
    platform::ProcessLauncher& launcher() const { return *services->launcher; }
};

HandlerContext make_handler_context(DocumentContext doc, HandlerServices services);

// Runs f(window) when the window can be reached; whether it ran.
template <class F>
bool with_window(const HandlerContext& ctx, F&& f)
{
    const std::shared_ptr<MainWindow> window = ctx.window();
    if (!window)
        return false;
    std::forward<F>(f)(*window);
    return true;
}

// f(window) when the window can be reached, else `otherwise`.
template <class F, class T>
auto read_window(const HandlerContext& ctx, F&& f, T otherwise)
{
    using R = std::decay_t<decltype(f(std::declval<MainWindow&>()))>;
    const std::shared_ptr<MainWindow> window = ctx.window();
    if (!window)
        return R(std::move(otherwise));
    return R(std::forward<F>(f)(*window));
}

// A UTF-8 text as the window's text type.
inline QString qtext(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
inline std::string utf8(const QString& text) { return text.toStdString(); }

// Appends the text to the log and shows it as status.
void log_and_status(const AppContext& context, std::string_view text);

// The log, status and both of them with the context's environment (whose
// TESSAVAL_TEST_LOG_FILE the log honours).
void log_line(const HandlerContext& ctx, std::string_view text);
void status(const HandlerContext& ctx, std::string_view text);
void log_and_status(const HandlerContext& ctx, std::string_view text);

// Writes "[app] <name> failed: <what>" to the log; used when a handler body throws,
// so nothing escapes into the UI toolkit.
void report_handler_failure(const HandlerContext& ctx, std::string_view name, std::string_view what) noexcept;

// The callable installed on a callback: a copy of the context and the body, which
// is called as body(ctx, arguments...). A body that throws is logged and the
// callback's empty result is returned.
template <class Body>
auto handler(const HandlerContext& ctx, std::string_view name, Body body)
{
    return [ctx, name = std::string(name), body = std::move(body)](auto&&... args) {
        using R = decltype(body(ctx, args...));
        try {
            return body(ctx, args...);
        } catch (const std::exception& e) {
            report_handler_failure(ctx, name, e.what());
        } catch (...) {
            report_handler_failure(ctx, name, "unknown error");
        }
        if constexpr (!std::is_void_v<R>)
            return R{};
    };
}

// The run-once form: calls the callable on the first call only, then drops it
// together with everything it captured.
template <class F>
std::function<void()> once(F f)
{
    auto slot = std::make_shared<std::function<void()>>(std::move(f));
    return [slot] {
        if (!*slot)
            return;
        auto run = std::exchange(*slot, nullptr);
        run();
    };
}

} // namespace kl
