// The handlers that write the prepared job out of the program (SVG, PDF and EPS
// exports, the Print & Cut hot folder, the prepared design file, the PNG rendered
// from the vector result, the saved log, the way back to a written file) and the
// three preview-render callbacks through which the panes get their pictures.
//
// install_export_handlers covers on_render_preview_a, on_render_preview_b,
// on_render_preview_c, on_save_prepared_design, on_save_prepared_design_as,
// on_export_svg, on_export_pdf, on_export_eps, on_send_to_hot_folder,
// on_reveal_saved_file, on_export_png and on_save_log.
#pragma once

#include "document/export.h"
#include "handlers/frame.h"

#include <cstdint>

namespace kl {

void install_export_handlers(MainWindow& window, const HandlerContext& ctx);

// The export command's save dialog, shown through the context's dialogs.
SaveDialog save_dialog_of(const HandlerContext& ctx);

// The PNG export's pixel width: twice the source's width, the source's width for a
// traced image that keeps its own pixels, within 1..8192.
std::uint32_t png_export_width(std::uint32_t source_width, bool raster_content, bool imported_artwork);

} // namespace kl
