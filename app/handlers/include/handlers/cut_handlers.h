// The handlers of the cut-line options and of the hand editing of cut lines: the
// typed offset, the cut type and the other cut and bleed options, the cut editor's
// undo and redo, deleting or straightening a section, cancelling the straighten
// tool, removing internal cut lines and clearing the ink picks.
//
// install_cut_handlers covers on_cut_option_changed, on_cut_offset_entered,
// on_straighten_section, on_toggle_cut_tool_option, on_cut_type_changed,
// on_bleed_option_changed, on_delete_cut_section, on_cancel_cut_tool,
// on_undo_cut_edit, on_redo_cut_edit, on_remove_internal_cut_lines,
// on_refresh_cut_preview and on_clear_ink_picks.
#pragma once

#include "handlers/frame.h"

#include <optional>
#include <string_view>

namespace kl {

void install_cut_handlers(MainWindow& window, const HandlerContext& ctx);

// The offset typed into the cut-line field, in millimetres as the field keeps it
// (clamped to -50..50, to hundredths); none when the text holds no number. A comma
// reads as the decimal point and every character other than digits, signs and
// points is dropped first ("2,5 mm" is 2.5).
std::optional<float> parse_cut_offset(std::string_view text);

} // namespace kl
