// The shortcut rules of the main window, as one table: each case is run through the
// rule function on a bare window and through the real window's key handling.
#include "main_window_keys.h"
#include "view_harness.h"

#include <QQuickWindow>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kl::ui::test {
namespace {

// The defaults describe a bare window: {} means Wizard mode with no document, no result and no cut
// editing. Rows name just the fields that differ. Designated initialisers must follow the
// declaration order, so moving a field here can break rows that set two of them.
struct State {
    bool cut_editing = false;
    bool section_ready = false;
    int ink_pick_mode = 0;
    bool smart_select = false;
    bool document_open = false;
    bool result_ready = false;
    bool wizard_mode = true;
};

// accepted and calls are separate because a key can be taken without raising anything: Ctrl+S with
// no result expects true and an empty list. The name becomes part of the test's name, so it must
// be unique and made of letters, digits and underscores.
struct KeyCase {
    const char* name;
    State state;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool accepted;
    std::vector<std::string> calls; // callbacks raised, in order
};

constexpr auto none = Qt::NoModifier;
constexpr auto ctrl = Qt::ControlModifier;
constexpr auto shift = Qt::ShiftModifier;
const Qt::KeyboardModifiers ctrl_shift = Qt::ControlModifier | Qt::ShiftModifier;

State editing() { return State{.cut_editing = true}; }
State section() { return State{.cut_editing = true, .section_ready = true}; }

// Several rows pin which rule wins when more than one could apply. Escape ends ink picking before
// it cancels the cut tool, and Ctrl+Return on a ready section straightens it instead of tracing.
// Ctrl+Z goes to smart select when that is active, while Ctrl+Shift+Z redoes the cut edit even
// then.
const std::vector<KeyCase>& cases()
{
    static const std::vector<KeyCase> table = {
        {"delete_in_editor", editing(), Qt::Key_Delete, none, true, {"on_delete_cut_section"}},
        {"backspace_in_editor", editing(), Qt::Key_Backspace, none, true, {"on_delete_cut_section"}},
        {"delete_without_editor", {}, Qt::Key_Delete, none, false, {}},
        {"return_on_section", section(), Qt::Key_Return, none, true, {"on_straighten_section"}},
        {"enter_on_section", section(), Qt::Key_Enter, none, true, {"on_straighten_section"}},
        {"tab_on_section", section(), Qt::Key_Tab, none, true, {"on_toggle_cut_tool_option"}},
        {"tab_without_section", editing(), Qt::Key_Tab, none, false, {}},
        {"return_without_section", editing(), Qt::Key_Return, none, false, {}},
        {"escape_ends_ink_picking_first",
         State{.cut_editing = true, .ink_pick_mode = 1}, Qt::Key_Escape, none, true,
         {"on_refresh_cut_preview"}},
        {"escape_cancels_cut_tool", editing(), Qt::Key_Escape, none, true, {"on_cancel_cut_tool"}},
        {"escape_with_nothing_on", {}, Qt::Key_Escape, none, false, {}},
        {"ctrl_y_redoes", {}, Qt::Key_Y, ctrl, true, {"on_redo_cut_edit"}},
        {"ctrl_shift_y_redoes", {}, Qt::Key_Y, ctrl_shift, true, {"on_redo_cut_edit"}},
        {"ctrl_shift_z_redoes", State{.smart_select = true}, Qt::Key_Z, ctrl_shift, true,
         {"on_redo_cut_edit"}},
        {"ctrl_z_undoes_cut_edit", {}, Qt::Key_Z, ctrl, true, {"on_undo_cut_edit"}},
        {"ctrl_z_in_smart_select", State{.smart_select = true}, Qt::Key_Z, ctrl, true,
         {"on_smart_select_undo"}},
        {"ctrl_o_opens", {}, Qt::Key_O, ctrl, true, {"on_open_file"}},
        {"ctrl_shift_o_opens", {}, Qt::Key_O, ctrl_shift, true, {"on_open_file"}},
        {"ctrl_shift_s_wizard_exports", State{.result_ready = true}, Qt::Key_S, ctrl_shift, true,
         {"on_wizard_export"}},
        {"ctrl_shift_s_advanced_svg", State{.result_ready = true, .wizard_mode = false}, Qt::Key_S,
         ctrl_shift, true, {"on_export_svg"}},
        {"ctrl_s_wizard_exports", State{.result_ready = true}, Qt::Key_S, ctrl, true,
         {"on_wizard_export"}},
        {"ctrl_s_advanced_saves", State{.result_ready = true, .wizard_mode = false}, Qt::Key_S, ctrl,
         true, {"on_save_prepared_design"}},
        {"ctrl_s_without_result_is_consumed", State{.wizard_mode = false}, Qt::Key_S, ctrl, true, {}},
        {"ctrl_return_traces", State{.document_open = true}, Qt::Key_Return, ctrl, true, {"on_trace"}},
        {"ctrl_shift_return_traces", State{.document_open = true}, Qt::Key_Return, ctrl_shift, true,
         {"on_trace"}},
        {"ctrl_return_without_document", {}, Qt::Key_Return, ctrl, true, {}},
        {"ctrl_return_on_section_straightens", section(), Qt::Key_Return, ctrl, true,
         {"on_straighten_section"}},
        {"plain_return_rejected", {}, Qt::Key_Return, none, false, {}},
        {"plain_tab_rejected", {}, Qt::Key_Tab, none, false, {}},
        {"f_resets", {}, Qt::Key_F, none, true, {}},
        {"shift_f_resets", {}, Qt::Key_F, shift, true, {}},
        {"zero_resets", {}, Qt::Key_0, none, true, {}},
        {"ctrl_f_rejected", {}, Qt::Key_F, ctrl, false, {}},
        {"ctrl_zero_rejected", {}, Qt::Key_0, ctrl, false, {}},
        {"plus_zooms_in", {}, Qt::Key_Plus, none, true, {}},
        {"equal_zooms_in", {}, Qt::Key_Equal, none, true, {}},
        {"ctrl_minus_zooms_out", {}, Qt::Key_Minus, ctrl, true, {}},
        {"letter_rejected", {}, Qt::Key_A, none, false, {}},
    };
    return table;
}

// Writes every field of the state, defaults included, so a case does not depend on what the window
// held before. Callers clear the recorder afterwards, which leaves just what the key itself
// causes.
void apply(MainWindow& w, const State& s)
{
    w.set_cut_editing(s.cut_editing);
    w.set_cut_section_ready(s.section_ready);
    w.set_ink_pick_mode(s.ink_pick_mode);
    w.set_smart_select_active(s.smart_select);
    w.set_document_open(s.document_open);
    w.set_result_ready(s.result_ready);
    w.set_wizard_mode(s.wizard_mode);
    // A zoomed and panned view, so that the view keys visibly change it.
    w.set_view_zoom(2.0f);
    w.set_view_pan_x(10.0f);
    w.set_view_pan_y(-4.0f);
}

// Keeps the raised callbacks in order and drops other events. A key that merely changes the view,
// such as F, therefore gives an empty list.
std::vector<std::string> call_names(const RecordingMainWindow& w)
{
    std::vector<std::string> out;
    for (const auto& e : w.events())
        if (e.kind == RecordedEvent::Kind::call)
            out.push_back(e.name.toStdString());
    return out;
}

// What a case does to the view and the ink picking, beside the callbacks.
void expect_effects(const KeyCase& c, const MainWindow& w)
{
    const int key = c.key;
    const bool ctrl_held = c.modifiers.testFlag(Qt::ControlModifier);
    // accepted and Ctrl are tested because the same keys appear in rejected rows: Ctrl+F and
    // Ctrl+0 must fall through to the last branch, where the zoom is still 2.
    if (c.accepted && !ctrl_held && (key == Qt::Key_F || key == Qt::Key_0)) {
        EXPECT_EQ(w.get_view_zoom(), 1.0f);
        EXPECT_EQ(w.get_view_pan_x(), 0.0f);
        EXPECT_EQ(w.get_view_pan_y(), 0.0f);
    } else if (key == Qt::Key_Plus || key == Qt::Key_Equal) {
        // One step in multiplies zoom and pan by 1.25: 2 x 1.25 = 2.5 and 10 x 1.25 = 12.5.
        EXPECT_FLOAT_EQ(w.get_view_zoom(), 2.5f);
        EXPECT_FLOAT_EQ(w.get_view_pan_x(), 12.5f);
    } else if (key == Qt::Key_Minus) {
        // One step out divides by the same factor: 2 / 1.25 = 1.6 and -4 / 1.25 = -3.2.
        EXPECT_FLOAT_EQ(w.get_view_zoom(), 1.6f);
        EXPECT_FLOAT_EQ(w.get_view_pan_y(), -3.2f);
    } else {
        EXPECT_EQ(w.get_view_zoom(), 2.0f) << "the view moved";
    }
    if (c.state.ink_pick_mode != 0 && key == Qt::Key_Escape) {
        EXPECT_EQ(w.get_ink_pick_mode(), 0);
    }
}

class KeyRules : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyRules, RuleFunction)
{
    ensure_app();
    const KeyCase& c = GetParam();
    RecordingMainWindow w;
    apply(w, c.state);
    w.clear();
    // The return value is compared here alone; the run through the window sees just the callbacks
    // and the properties.
    EXPECT_EQ(main_window_key_pressed(w, c.key, c.modifiers), c.accepted);
    EXPECT_EQ(call_names(w), c.calls);
    expect_effects(c, w);
    // Both Ctrl+S and Ctrl+Shift+S lead to this callback in Wizard mode, and both must pass 0 as
    // the first argument.
    if (c.calls == std::vector<std::string>{"on_wizard_export"}) {
        EXPECT_EQ(w.calls(QStringLiteral("on_wizard_export")).at(0).at(0).toInt(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KeyRules, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// WindowTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class WindowKeys : public WindowTest, public ::testing::WithParamInterface<KeyCase> {};

// The same rules reached by a key press on the real window, with the focus on the
// shortcut scope as it is after start-up.
TEST_P(WindowKeys, ThroughTheWindow)
{
    const KeyCase& c = GetParam();
    apply(*mw_, c.state);
    settle();
    // A precondition: with the focus elsewhere the key press would go to another item first and
    // the case would not test these rules.
    ASSERT_EQ(view_->quick_window()->activeFocusItem(), find(QStringLiteral("shortcut_scope")));
    // Cleared after settling, so anything the new state raises on its own is not counted as the
    // key's work.
    mw_->clear();
    key(c.key, c.modifiers);
    EXPECT_EQ(calls(), c.calls);
    expect_effects(c, *mw_);
}

INSTANTIATE_TEST_SUITE_P(Table, WindowKeys, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Each step is a factor of 1.25, so from 1 the zoom is about 55.5 after 18 presses, and the 19th,
// which would give 69.4, stops at 64. The remaining presses are still accepted and change nothing.
// The pan ends near 8 x 64 = 512.
TEST(KeyRulesZoom, StopsAtTheBoundsAndKeepsTheCentre)
{
    ensure_app();
    RecordingMainWindow w;
    w.set_view_pan_x(8.0f);
    for (int i = 0; i < 30; ++i)
        EXPECT_TRUE(main_window_key_pressed(w, Qt::Key_Plus, Qt::NoModifier));
    EXPECT_EQ(w.get_view_zoom(), 64.0f);
    // The pan grew by the same ratio as the zoom: the centre point stayed.
    EXPECT_NEAR(w.get_view_pan_x() / w.get_view_zoom(), 8.0f, 1e-3f);

    // At the lower bound the zoom does not change, so the pan must stay at 3 too; scaling it
    // regardless would shift the picture.
    w.set_view_zoom(0.1f);
    w.set_view_pan_x(3.0f);
    EXPECT_TRUE(main_window_key_pressed(w, Qt::Key_Minus, Qt::NoModifier));
    EXPECT_EQ(w.get_view_zoom(), 0.1f);
    EXPECT_EQ(w.get_view_pan_x(), 3.0f);
}

TEST(KeyRulesEscape, SecondEscapeCancelsTheTool)
{
    ensure_app();
    RecordingMainWindow w;
    w.set_cut_editing(true);
    w.set_ink_pick_mode(2);
    // Drops what the setters above recorded, since the transcript is read from index 0 below.
    w.clear();
    EXPECT_TRUE(main_window_key_pressed(w, Qt::Key_Escape, Qt::NoModifier));
    EXPECT_TRUE(main_window_key_pressed(w, Qt::Key_Escape, Qt::NoModifier));
    EXPECT_EQ(call_names(w),
              (std::vector<std::string>{"on_refresh_cut_preview", "on_cancel_cut_tool"}));
    // The pick mode was written before the refresh was asked for.
    EXPECT_EQ(w.transcript().at(0).toStdString(), "set ink_pick_mode = 0");
}

struct ButtonKey {
    int key;
    Qt::KeyboardModifiers modifiers;
    bool activates;
};

// Shift and the keypad flag do not matter, while Control and Alt block the activation. The flag
// has to be tolerated because Qt sets it on the keypad's Enter.
TEST(HeaderButtonKeys, ReturnAndSpaceWithoutControlOrAlt)
{
    const ButtonKey table[] = {
        {Qt::Key_Return, Qt::NoModifier, true},  {Qt::Key_Enter, Qt::KeypadModifier, true},
        {Qt::Key_Space, Qt::NoModifier, true},   {Qt::Key_Space, Qt::ShiftModifier, true},
        {Qt::Key_Space, Qt::ControlModifier, false}, {Qt::Key_Space, Qt::AltModifier, false},
        {Qt::Key_Return, Qt::ControlModifier, false}, {Qt::Key_A, Qt::NoModifier, false},
    };
    for (const auto& c : table)
        EXPECT_EQ(header_button_key_activates(c.key, c.modifiers), c.activates)
            << "key " << c.key << " modifiers " << int(c.modifiers);
}

// asks holds the theme to request, true for dark, and is empty when the key is not for the switch
// or points at the theme already on. Left while dark gives false; Left while light gives nothing.
struct ThemeKey {
    int key;
    bool dark;
    std::optional<bool> asks;
};

TEST(ThemeSwitchKeys, ArrowsStopAtTheEndsSpaceAndReturnToggle)
{
    const ThemeKey table[] = {
        {Qt::Key_Left, true, false},    {Qt::Key_Left, false, std::nullopt},
        {Qt::Key_Right, false, true},   {Qt::Key_Right, true, std::nullopt},
        {Qt::Key_Space, true, false},   {Qt::Key_Space, false, true},
        {Qt::Key_Return, true, false},  {Qt::Key_Return, false, true},
        {Qt::Key_Enter, false, true},   {Qt::Key_Up, true, std::nullopt},
    };
    for (const auto& c : table)
        EXPECT_EQ(theme_switch_key_choice(c.key, c.dark), c.asks)
            << "key " << c.key << " dark " << c.dark;
}

} // namespace
} // namespace kl::ui::test
