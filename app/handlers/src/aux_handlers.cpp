/*
 * Turns file drags over the window into a hover flag and, on a drop, into opening the file.
 * Entering sets the flag; leaving or dropping clears it. A drop then queues open_dropped_file on a
 * zero-delay timer, with its own copies of the context and the path.
 */
#include "handlers/aux_handlers.h"

#include "document/open_file.h"


namespace kl {

void on_file_drag_event(const HandlerContext& ctx, const FileDragEvent& event)
{
    switch (event.kind) {
    case FileDragKind::entered:
        with_window(ctx, [](MainWindow& w) { w.set_drop_hover(true); });
        return;
    case FileDragKind::left:
        with_window(ctx, [](MainWindow& w) { w.set_drop_hover(false); });
        return;
    case FileDragKind::dropped:
        with_window(ctx, [](MainWindow& w) { w.set_drop_hover(false); });
        // The file opens after the window has finished with the drop event.
        ctx.timers().single_shot(std::chrono::milliseconds(0),
                                 once([ctx, path = event.path] { open_dropped_file(ctx, path); }));
        return;
    }
}

void open_dropped_file(const HandlerContext& ctx, const std::filesystem::path& path) { open_file(ctx.doc, path); }

void install_aux_handlers(MainWindow& window, const HandlerContext& ctx)
{
    // This callback carries just a path, so it is handled as a drop: it clears the hover flag and
    // doesn't set it.
    window.on_file_drag_event(handler(ctx, "file_drag_event", [](const HandlerContext& c, const QString& path) {
        on_file_drag_event(c, FileDragEvent{FileDragKind::dropped, std::filesystem::path(utf8(path))});
    }));
}

} // namespace kl
