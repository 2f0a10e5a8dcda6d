/*
 * Turns key presses into actions on the main window. The first matching branch wins, so the order
 * of the tests settles what a key means in each mode, and the result tells the caller whether the
 * key was consumed. The two smaller functions only decide and leave the acting to their caller.
 */
#include "main_window_keys.h"

namespace kl {

namespace {

// Qt reports the main Return key and the keypad's Enter as different keys.
bool is_return(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

// Shift+Tab arrives as Backtab; it is the same key for the section rule.
bool is_tab(int key) { return key == Qt::Key_Tab || key == Qt::Key_Backtab; }

} // namespace

bool main_window_key_pressed(MainWindow& w, int key, Qt::KeyboardModifiers modifiers)
{
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const bool editing = w.get_cut_editing();
    const bool section = editing && w.get_cut_section_ready();

    // Needs editing but no ready section, so these keys are consumed during the whole edit.
    if (editing && (key == Qt::Key_Delete || key == Qt::Key_Backspace)) {
        w.invoke_on_delete_cut_section();
    } else if (section && is_return(key)) {
        // Tested ahead of Ctrl+Return below, so with a section ready that chord straightens and
        // does not trace.
        w.invoke_on_straighten_section();
    } else if (section && is_tab(key)) {
        w.invoke_on_toggle_cut_tool_option();
    } else if (w.get_ink_pick_mode() != 0 && key == Qt::Key_Escape) {
        // Picking ends first; the cut-line tool stays until a second Escape.
        w.set_ink_pick_mode(0);
        w.invoke_on_refresh_cut_preview();
    } else if (editing && key == Qt::Key_Escape) {
        w.invoke_on_cancel_cut_tool();
    } else if (ctrl && (key == Qt::Key_Y || (shift && key == Qt::Key_Z))) {
        // Must come before plain Ctrl+Z, which would also match Ctrl+Shift+Z and undo.
        w.invoke_on_redo_cut_edit();
    } else if (ctrl && key == Qt::Key_Z) {
        if (w.get_smart_select_active())
            w.invoke_on_smart_select_undo();
        else
            w.invoke_on_undo_cut_edit();
    } else if (ctrl && key == Qt::Key_O) {
        w.invoke_on_open_file();
    } else if (ctrl && key == Qt::Key_S) {
        // Consumed even without a result, so Ctrl+S never reaches another handler.
        if (w.get_result_ready()) {
            // In wizard mode Shift makes no difference: both chords export through the wizard.
            if (w.get_wizard_mode())
                w.invoke_on_wizard_export(0);
            else if (shift)
                w.invoke_on_export_svg();
            else
                w.invoke_on_save_prepared_design();
        }
    } else if (ctrl && is_return(key)) {
        // Consumed with no document open too, though nothing is traced.
        if (w.get_document_open())
            w.invoke_on_trace();
    } else if (!ctrl && (key == Qt::Key_F || key == Qt::Key_0)) {
        w.reset_view();
    } else if (key == Qt::Key_Plus || key == Qt::Key_Equal) {
        // Equal shares a key with plus on many layouts, so no Shift is needed. 1.25 x 0.8 = 1, so
        // one step in and one out cancel.
        w.zoom_view(1.25f);
    } else if (key == Qt::Key_Minus) {
        w.zoom_view(0.8f);
    } else {
        return false;
    }
    return true;
}

// Shift is let through: Shift+Space still activates.
bool header_button_key_activates(int key, Qt::KeyboardModifiers modifiers)
{
    if (modifiers.testFlag(Qt::ControlModifier) || modifiers.testFlag(Qt::AltModifier))
        return false;
    return is_return(key) || key == Qt::Key_Space;
}

// The value is the new dark setting, and nullopt means the key changes nothing. With dark true,
// Left gives false; pressed again with dark false it gives nullopt. Callers must tell false, a
// real choice, from no value.
std::optional<bool> theme_switch_key_choice(int key, bool dark)
{
    if (key == Qt::Key_Left)
        return dark ? std::optional<bool>(false) : std::nullopt;
    if (key == Qt::Key_Right)
        return dark ? std::nullopt : std::optional<bool>(true);
    if (key == Qt::Key_Space || is_return(key))
        return !dark;
    return std::nullopt;
}

} // namespace kl
