// The reaction to files dragged onto the window: a drop opens the file once the
// event has been handled. (The writer of rendered pane pictures is in
// handlers/pixmap_file.h.)
//
// install_aux_handlers covers on_file_drag_event, which the window raises with the
// path of a dropped file (its view keeps drop_hover during the drag itself).
#pragma once

#include "handlers/frame.h"

#include <filesystem>

namespace kl {

void install_aux_handlers(MainWindow& window, const HandlerContext& ctx);

enum class FileDragKind { entered, left, dropped };

struct FileDragEvent {
    FileDragKind kind = FileDragKind::entered;
    std::filesystem::path path; // the dropped file
};

// Shows the hover while a file is over the window; a drop posts open_dropped_file
// as a zero-delay single shot (ignored when nothing can be posted).
void on_file_drag_event(const HandlerContext& ctx, const FileDragEvent& event);

// Opens the file dropped on the window.
void open_dropped_file(const HandlerContext& ctx, const std::filesystem::path& path);

} // namespace kl
