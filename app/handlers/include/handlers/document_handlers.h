// The handlers that open, close, trace and stop the working document, react to the
// tracing options, and turn clicks on the preview into picks (Smart Select points,
// ink picks, cut-line edits, background and object picks).
//
// install_document_handlers covers on_open_file, on_open_sample, on_close_document,
// on_trace, on_stop, on_trace_option_changed, on_reset_trace_options,
// on_object_edit_done, on_clear_smart_select_subject, on_reset_background_edit,
// on_preview_clicked, on_artwork_object_clicked, on_reset_region_picks,
// on_reset_region_selection, on_edit_as_vector and on_back_to_tracing, and writes
// the SVG source view's text when preview_mode turns to the source view.
#pragma once

#include "handlers/frame.h"

#include <filesystem>
#include <string_view>

namespace kl {

void install_document_handlers(MainWindow& window, const HandlerContext& ctx);

// The drawing point under a pane point: the inverse of the preview panes' fit, a
// 36-pixel margin (times the scale factor) on each side and at least 16 pixels
// left, times the zoom, centred, plus the pan. The pan is given in pane pixels
// (the window's logical pan times the scale factor). Computed in 32-bit floats.
ScenePoint pane_to_image(float pane_width, float pane_height, float scale, float zoom, float pan_x, float pan_y,
                         float drawing_width, float drawing_height, float x, float y);

// The open dialog of on_open_file, with its start folder (none given here).
FileDialogRequest open_image_dialog_request();

// The sample image the program carries.
std::string_view sample_sticker_bytes();

} // namespace kl
