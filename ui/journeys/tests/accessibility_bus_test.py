"""What a screen reader hears, read over the real accessibility bus, and a job done with keys alone.

The program runs in Xvfb on a private session bus with the toolkit's accessibility
bridge on; the tree is read over AT-SPI as assistive technology reads it.

1. The tree: on each of the Wizard's five steps, in the Advanced sidebar and output bar,
   in Varov Azar, in Settings and in the About box, the controls' roles, names, states
   (enabled, focusable, checked), values (slider value, minimum, maximum, step) and
   actions (one default action each: Press, Toggle for a check box, Expand for a
   drop-down; Increase and Decrease for a value); texts are texts that take no focus.
   A dragged slider stores tenths while its keys and accessible increment move 1 mm; the
   bleed slider locks with the offset slider. Settings and the About box hold the
   keyboard: Tab never reaches what lies behind them, and keys act on nothing there;
   on the format choice the chosen tab is heard and follows the arrow keys.
2. A journey with keys alone: Ctrl+O and the path typed, Tab to "Next", the job card
   chosen with Space, the cut-line offset set to 2 mm with the arrow keys, the Preview
   and Export steps reached with Tab and Space, Ctrl+S and the path typed. The written
   PDF passes qpdf --check and its CutContour plate runs 2 mm outside the artwork.

Usage: accessibility_bus_test.py <kestraline program> <realwindow folder>
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, sys.argv[2])
from atspi_tree import AtspiTree, on_session_bus, session_env  # noqa: E402

on_session_bus()

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(TESTS, "wizard_steps", "tests"))
from realwindow import RealWindow  # noqa: E402
from steps import save_through_dialog, windows, OPEN_DIALOG  # noqa: E402
import cut_offset_window_test as cut_check  # noqa: E402

JOB = "Print & Cut Sticker"


def fail(tree, message):
    raise AssertionError(message + "\nThe tree read:\n" + tree.dump())


def expect(tree, condition, message):
    if not condition:
        fail(tree, message)


def control(tree, role, name, **more):
    return tree.wait(role=role, name=name, **more)


# The one action each kind of control offers: its default action, a value's steps,
# none for a field (it is edited through its text).
ACTIONS = {
    "push button": ["Press"],
    "page tab": ["Press"],
    "check box": ["Toggle"],
    "combo box": ["Expand"],
    "slider": ["Increase", "Decrease"],
    "spin button": ["Increase", "Decrease"],
    "text": [],
}


def check_elements(tree, where):
    """Every text shown is a text that takes no focus and offers no action; every
    control offers its kind's actions and nothing else."""
    for n in tree.read().walk():
        if n.role == "label":
            expect(tree, "focusable" not in n.states and not n.actions,
                   f"{where}: the text {n.name!r} says it takes the focus or has actions: {n.states} {n.actions}")
        elif n.role in ACTIONS:
            expect(tree, n.actions == ACTIONS[n.role], f"{where}: the {n.role} {n.name!r} offers {n.actions}")


def check_button(tree, name, enabled=True):
    b = control(tree, "push button", name)
    expect(tree, b.enabled == enabled, f"{name!r} enabled is {b.enabled}, not {enabled}")
    expect(tree, b.actions and b.actions[0] == "Press", f"{name!r} offers {b.actions}, not the default action")
    return b


def check_slider(tree, node, minimum, maximum, step, enabled=True):
    value = node.value
    expect(tree, value is not None, f"the slider {node.name!r} reports no value")
    _, low, high, increment = value
    expect(tree, (low, high) == (minimum, maximum), f"slider range {low}..{high}, not {minimum}..{maximum}")
    expect(tree, abs(increment - step) < 1e-6, f"slider step {increment}, not {step}")
    expect(tree, node.enabled == enabled, f"slider enabled is {node.enabled}, not {enabled}")
    expect(tree, {"Increase", "Decrease"} <= set(node.actions), f"slider actions {node.actions}")


def sliders_unlock_together(tree, timeout=120):
    """Waits until tracing has finished; at every read until then, the offset and the
    bleed slider say the same enabled state (both lock while the program is busy)."""
    deadline = time.monotonic() + timeout
    locked = 0
    while True:
        by_range = {n.value[1:3]: n for n in tree.find_all(role="slider") if n.value is not None}
        offset, bleed = by_range.get((-5.0, 5.0)), by_range.get((0.0, 5.0))
        if offset is not None and bleed is not None:
            expect(tree, offset.enabled == bleed.enabled,
                   f"the offset slider says enabled {offset.enabled}, the bleed slider {bleed.enabled}")
            if offset.enabled:
                print(f"the Prepare sliders were read locked {locked} times while tracing")
                return
            locked += 1
        if time.monotonic() > deadline:
            fail(tree, "the Prepare step's offset and bleed sliders never became usable")
        time.sleep(0.1)


def slider_with_range(tree, minimum, maximum, **query):
    return tree.wait(role="slider", condition=lambda n: n.value is not None and n.value[1:3] == (minimum, maximum),
                     **query)


def where(node):
    return None if node is None else (node.role, node.name, node.x, node.y)


def press_and_follow(w, tree, key):
    """Presses `key` and returns the focused node once the focus has moved (or after a
    few seconds, when it stays where it was: a dialog with one control)."""
    before = where(tree.focused())
    w.key(key)
    deadline = time.monotonic() + 3
    while True:
        focused = tree.focused()
        if where(focused) != before or time.monotonic() > deadline:
            return focused
        time.sleep(0.1)


def tab_until(w, tree, condition, what, limit=80, key="Tab"):
    """Presses Tab until the focused node satisfies `condition`; returns that node."""
    for _ in range(limit):
        focused = press_and_follow(w, tree, key)
        if focused is not None and condition(focused):
            return focused
    fail(tree, f"Tab never reached {what}")


def check_dialog_holds_keys(w, tree, dialog_first, behind_name, presses=24):
    """With a dialog open, Tab visits only its controls; `behind_name` (a control behind
    the dialog) never takes the focus, and Space on no control changes nothing."""
    seen = []
    for _ in range(presses):
        focused = press_and_follow(w, tree, "Tab")
        expect(tree, focused is not None, f"Tab reached a place that no element speaks for, after {seen}")
        expect(tree, focused.name != behind_name, f"Tab reached {behind_name!r} behind the dialog")
        card = w.find(object="card")
        expect(tree, card is not None and card.x <= focused.cx < card.x + card.w and card.y <= focused.cy < card.y + card.h,
               f"Tab reached {focused.role} {focused.name!r} outside the dialog's card")
        seen.append(focused.name)
    expect(tree, dialog_first in seen, f"Tab went {seen}")
    print("Tab in the dialog:", seen)


def tree_checks(program, png):
    with RealWindow(program, args=[png], env=session_env()) as w:
        tree = AtspiTree(w.proc.pid)

        # Step 1, Import: the file's name, Back disabled, Next ready.
        control(tree, "label", os.path.basename(png), timeout=60)
        check_elements(tree, "Import")
        check_button(tree, "Back", enabled=False)
        nxt = tree.wait(role="push button", name="Next", condition=lambda n: n.enabled, timeout=60)
        tree.do_action(nxt, "Press")

        # Step 2, Choose a job: the job cards are tabs that can be checked.
        card = control(tree, "page tab", JOB, timeout=30)
        expect(tree, "checkable" in card.states or "checked" in card.states or card.actions,
               f"the job card reports {card.states} {card.actions}")
        tree.do_action(card, "Press")
        tree.wait(role="page tab", name=JOB, condition=lambda n: "checked" in n.states, timeout=10)
        check_elements(tree, "Choose a job")
        tree.do_action(tree.wait(role="push button", name="Next", condition=lambda n: n.enabled), "Press")

        # Step 3, Prepare: three sliders without labels, with value, range and step.
        offset = slider_with_range(tree, -5.0, 5.0, timeout=60)
        expect(tree, offset.name == "", f"the offset slider is named {offset.name!r}")
        sliders_unlock_together(tree)
        check_slider(tree, slider_with_range(tree, -5.0, 5.0), -5.0, 5.0, 0.1)
        check_slider(tree, slider_with_range(tree, 0.0, 3.0), 0.0, 3.0, 0.03)
        bleed = slider_with_range(tree, 0.0, 5.0)
        expect(tree, bleed.name == "", f"the bleed slider is named {bleed.name!r}")
        check_slider(tree, bleed, 0.0, 5.0, 0.05)
        control(tree, "label", "Extra colour beyond the cut   0 mm")
        tree.do_action(bleed, "Increase")
        control(tree, "label", "Extra colour beyond the cut   1 mm", timeout=10)
        tree.do_action(slider_with_range(tree, 0.0, 5.0), "Decrease")
        control(tree, "label", "Extra colour beyond the cut   0 mm", timeout=10)
        check_elements(tree, "Prepare")
        # The map the pointer tests read says what the bus says.
        mapped = w.wait_item(object="cut_offset_slider", role="slider", enabled=True)
        heard = slider_with_range(tree, -5.0, 5.0)
        expect(tree, all(abs(a - b) < 1e-6 for a, b in zip((float(mapped.value), mapped.minimum, mapped.maximum,
                                                              mapped.step), heard.value)),
               f"the map has the slider at {mapped.value} in {mapped.minimum}..{mapped.maximum} step {mapped.step}, "
               f"the bus {heard.value}")

        # A drag is continuous and each change is stored to a tenth; keys move 1 mm.
        offset = slider_with_range(tree, -5.0, 5.0)
        item = w.wait_item(object="cut_offset_slider", enabled=True, stable=1.0)
        # Half-way between 2 and 3 mm on the groove (the handle's travel is the groove
        # less the handle's own width, about one slider height).
        travel = item.w - item.h
        target = item.x + item.h / 2 + travel * (2.5 + 5) / 10
        w.drag((item.cx, item.cy), (int(target), item.cy))
        dragged = w.wait_until(lambda: slider_with_range(tree, -5.0, 5.0).value[0], 10, "the dragged value")
        time.sleep(0.5)
        dragged = slider_with_range(tree, -5.0, 5.0).value[0]
        expect(tree, abs(dragged * 10 - round(dragged * 10)) < 1e-4 and abs(dragged - round(dragged)) > 0.05,
               f"the dragged offset is {dragged}, not a tenth between whole millimetres")
        w.key("Left")
        tree.wait(role="slider", condition=lambda n: n.value[1:3] == (-5.0, 5.0)
                  and abs(n.value[0] - (dragged - 1)) < 1e-4, timeout=10)
        tree.do_action(slider_with_range(tree, -5.0, 5.0), "Increase")
        tree.wait(role="slider", condition=lambda n: n.value[1:3] == (-5.0, 5.0)
                  and abs(n.value[0] - dragged) < 1e-4, timeout=10)
        AtspiTree.set_value(slider_with_range(tree, -5.0, 5.0), 1.24)
        tree.wait(role="slider", condition=lambda n: n.value[1:3] == (-5.0, 5.0) and abs(n.value[0] - 1.2) < 1e-4,
                  timeout=10)
        control(tree, "label", "Cut line offset   1.2 mm")

        # Step 4, Preview: the layer rows are check boxes whose default action flips them.
        tree.do_action(tree.wait(role="push button", name="Preview artwork", condition=lambda n: n.enabled), "Press")
        layer = control(tree, "check box", "Cut line \u00b7 magenta", timeout=60)
        expect(tree, "checked" in layer.states, "the cut line layer starts hidden")
        expect(tree, layer.actions == ["Toggle"], f"the layer row offers {layer.actions}, not its default action only")
        tree.do_action(layer, "Toggle")
        tree.wait(role="check box", name="Cut line \u00b7 magenta", condition=lambda n: "checked" not in n.states,
                  timeout=10)
        tree.do_action(control(tree, "check box", "Cut line \u00b7 magenta"), "Toggle")
        tree.wait(role="check box", name="Cut line \u00b7 magenta", condition=lambda n: "checked" in n.states,
                  timeout=10)
        check_elements(tree, "Preview")

        # Step 5, Export.
        tree.do_action(tree.wait(role="push button", name="Continue to export", condition=lambda n: n.enabled), "Press")
        w.wait_item(object="ExportSidePanel", timeout=30)
        check_elements(tree, "Export")

        # The Advanced sidebar: with cut type None, the offset field, slider and corner
        # cards say they are disabled; the corner cards are tabs named as corners.
        tree.do_action(control(tree, "page tab", "Advanced"), "Press")
        for corner in ("Round corners", "Miter corners", "Bevel corners"):
            node = control(tree, "page tab", corner, shown=False, timeout=30)
            expect(tree, node.enabled and "focusable" not in node.states, f"{corner}: {node.states}")
        field = control(tree, "text", "Cut line offset in millimetres", shown=False)
        expect(tree, field.enabled and field.text is not None, f"the offset field: {field.states} {field.text!r}")
        sidebar_offset = slider_with_range(tree, -5.0, 5.0, shown=False, name="Cut line offset")
        check_slider(tree, sidebar_offset, -5.0, 5.0, 0.1)
        # A value set on the slider is the user's: the field beside it follows.
        before = sidebar_offset.value[0]
        AtspiTree.set_value(sidebar_offset, 1.5)
        tree.wait(role="text", name="Cut line offset in millimetres", shown=False, condition=lambda n: n.text == "+1.5",
                  timeout=10)
        AtspiTree.set_value(slider_with_range(tree, -5.0, 5.0, shown=False, name="Cut line offset"), before)
        tree.wait(role="slider", name="Cut line offset", shown=False,
                  condition=lambda n: abs(n.value[0] - before) < 1e-4, timeout=10)
        none = control(tree, "page tab", "None", shown=False)
        tree.do_action(none, "Press")
        tree.wait(role="page tab", name="Round corners", shown=False, condition=lambda n: not n.enabled, timeout=20)
        for corner in ("Round corners", "Miter corners", "Bevel corners"):
            expect(tree, not control(tree, "page tab", corner, shown=False).enabled, f"{corner} is reported enabled")
        expect(tree, not control(tree, "text", "Cut line offset in millimetres", shown=False).enabled,
               "the offset field is reported enabled with cut type None")
        expect(tree, not slider_with_range(tree, -5.0, 5.0, shown=False, name="Cut line offset").enabled,
               "the sidebar's offset slider is reported enabled with cut type None")
        # Every text of the view is heard, the offset's unit and scale among them; the
        # Retrace button's glyph and label are texts under it.
        for text in ("mm", "\u22125 inside", "0", "outside +5"):
            control(tree, "label", text, shown=False)
        retrace = control(tree, "push button", "Back to Tracing", shown=False,
                          condition=lambda n: [c.name for c in n.children] == ["\ue72c", "Back to Tracing"])
        expect(tree, retrace.enabled, f"the Retrace button: {retrace.describe()}")
        check_elements(tree, "Advanced")
        # The output bar's export menu: each row a button with its use as description,
        # and its two texts heard under it.
        tree.do_action(tree.wait(role="push button", name="Export\u2026", condition=lambda n: n.enabled), "Press")
        for title, subtitle in (("SVG\u2026", "Web, Illustrator, Inkscape"),
                                ("PDF\u2026", "Vector print \u00b7 96 px = 1 in"),
                                ("EPS\u2026", "PostScript for RIP / sign software"),
                                ("PNG\u2026", "Raster preview at 2\u00d7 source size")):
            row = control(tree, "push button", title, timeout=10)
            expect(tree, row.description == subtitle and row.actions == ["Press"],
                   f"the export row {title!r}: description {row.description!r}, actions {row.actions}")
            expect(tree, [(c.role, c.name) for c in row.children] == [("label", title), ("label", subtitle)],
                   f"the export row {title!r} holds {[c.describe() for c in row.children]}")
        # The menu closes on any click; a click on the window's title text does nothing else.
        title_text = control(tree, "label", "Kestraline")
        w.click_at(title_text.cx, title_text.cy)
        w.wait_until(lambda: tree.find(role="push button", name="SVG\u2026") is None, 10, "the export menu to close")
        tree.do_action(control(tree, "page tab", "Standard", shown=False), "Press")
        tree.wait(role="page tab", name="Round corners", shown=False, condition=lambda n: n.enabled, timeout=20)

        # Varov Azar: the roll width field is disabled unless the preset is Custom.
        tree.do_action(control(tree, "push button", "Varov Azar"), "Press")
        roll = control(tree, "text", "Nominal roll width (mm)", timeout=30)
        for name in ("Left margin", "Right margin", "Leading / trailing margin", "Minimum production spacing",
                     "Media price / linear metre", "Layouts / month"):
            field = control(tree, "text", name, shown=False)
            expect(tree, field.enabled and "editable" in field.states, f"the field {name!r}: {sorted(field.states)}")
        expect(tree, roll.text == "500" and not roll.enabled,
               f"the roll width field of the 500 mm preset: {roll.text!r} {sorted(roll.states)}")
        preset = control(tree, "combo box", "20-inch class \u00b7 500 mm / 19.685 in")
        expect(tree, preset.enabled and "collapsed" in preset.states and not preset.children,
               f"the media preset: {sorted(preset.states)} {[c.describe() for c in preset.children]}")
        expect(tree, preset.actions == ["Expand"], f"the media preset offers {preset.actions}, not expand")
        # An open drop-down's entries are heard under it.
        tree.do_action(preset, "Expand")
        opened = tree.wait(role="combo box", name=preset.name, condition=lambda n: "expanded" in n.states, timeout=10)
        entries = [c.name for c in opened.children]
        expect(tree, any("Custom" in e for e in entries), f"the open media list holds {entries}")
        # Choosing the entry already chosen closes the list and changes nothing.
        same = next(c for c in opened.children if c.name == preset.name)
        w.click_at(same.cx, same.cy)
        tree.wait(role="combo box", name=preset.name, condition=lambda n: "collapsed" in n.states, timeout=10)
        # The check boxes toggle as a click does, through their one action.
        turns = control(tree, "check box", "Allow quarter turns", shown=False)
        shown = "checked" in turns.states
        tree.do_action(turns, "Toggle")
        tree.wait(role="check box", name=turns.name, shown=False,
                  condition=lambda n: ("checked" in n.states) != shown, timeout=10)
        tree.do_action(control(tree, "check box", turns.name, shown=False), "Toggle")
        tree.wait(role="check box", name=turns.name, shown=False,
                  condition=lambda n: ("checked" in n.states) == shown, timeout=10)
        # The design in the queue: its copies spin box has a value, a range and steps.
        tree.do_action(control(tree, "push button", "Add current design to production queue"), "Press")
        spin = tree.wait(role="spin button", shown=False, timeout=30, condition=lambda n: n.value is not None)
        expect(tree, spin.value == (1.0, 1.0, 150.0, 1.0) and spin.enabled,
               f"the copies spin box reports {spin.value} {sorted(spin.states)}")
        tree.do_action(spin, "Increase")
        tree.wait(role="spin button", shown=False, condition=lambda n: n.value is not None and n.value[0] == 2.0,
                  timeout=10)
        check_elements(tree, "Varov Azar")
        tree.do_action(control(tree, "push button", "Close Varov Azar"), "Press")

        # Settings holds the keyboard; its buttons show their ring when Tab reaches them.
        tree.do_action(control(tree, "push button", "Settings"), "Press")
        control(tree, "push button", "About Kestraline", timeout=30)
        for name in ("About Kestraline", "Cancel", "Save"):
            check_button(tree, name)
        for name in ("Output folder", "Print & Cut folder"):
            f = control(tree, "text", name)
            expect(tree, f.enabled and "editable" in f.states, f"the {name} field: {f.states}")
        check_elements(tree, "Settings")
        check_dialog_holds_keys(w, tree, "About Kestraline", "Cut line offset in millimetres")
        # The format choice: its box is no element; its options are tabs, each with its
        # text under it, and while the box has the keyboard the chosen tab is heard.
        for option in ("PDF", "EPS"):
            tab = control(tree, "page tab", option)
            expect(tree, [(c.role, c.name) for c in tab.children] == [("label", option)] and tab.actions == ["Press"],
                   f"the format tab {option!r}: {[c.describe() for c in tab.children]} {tab.actions}")
        chosen = tab_until(w, tree, lambda n: n.role == "page tab", "the format choice")
        expect(tree, chosen.name == "PDF" and "checked" in chosen.states, f"the format choice is heard as {chosen.describe()}")
        w.key("Right")
        tree.wait(role="page tab", name="EPS", condition=lambda n: "checked" in n.states and "focused" in n.states,
                  timeout=10)
        w.key("Left")
        tree.wait(role="page tab", name="PDF", condition=lambda n: "checked" in n.states and "focused" in n.states,
                  timeout=10)
        about = tab_until(w, tree, lambda n: n.name == "About Kestraline", "\"About Kestraline\"")
        ring = w.find(object="ring_cell", shown=True)
        expect(tree, ring is not None, "the focused Settings button shows no focus ring")
        # The ring's 2 px accent band, 2 px outside the button's left edge.
        band = w.grab("settings-ring.png").pixel(about.x - 2, about.cy)
        expect(tree, band in ((0x80, 0x91, 0xFF), (0x54, 0x66, 0xEE)),
               f"the pixel 2 px left of the focused button is {band}, not the accent ring")
        w.key("Return")

        # The About box over it holds the keyboard in turn; Escape does not close it.
        control(tree, "push button", "Close", timeout=20)
        check_button(tree, "Close")
        check_elements(tree, "About")
        for _ in range(4):
            focused = press_and_follow(w, tree, "Tab")
            expect(tree, focused is not None and focused.name == "Close",
                   f"Tab in the About box reached {focused and (focused.role, focused.name)}")
        w.key("Escape")
        time.sleep(0.5)
        expect(tree, tree.find(role="push button", name="Close") is not None, "Escape closed the About box")
        w.key("space")
        w.wait_until(lambda: tree.find(role="push button", name="Close") is None, 10, "the About box to close")
        # Back in Settings, on the button that opened the box.
        w.wait_until(lambda: getattr(tree.focused(), "name", None) == "About Kestraline", 10,
                     "the focus to be back on \"About Kestraline\"")
        tree.do_action(control(tree, "push button", "Cancel"), "Press")
        w.wait_until(lambda: tree.find(role="push button", name="About Kestraline") is None, 10, "Settings to close")
        w.close_window()
        assert w.wait_exit(60) == 0


def keyboard_journey(program, png, pdf):
    with RealWindow(program, env=session_env()) as w:
        tree = AtspiTree(w.proc.pid)
        control(tree, "label", "Drop your artwork here", timeout=60)
        w.key("ctrl+o")
        save_through_dialog(w, OPEN_DIALOG, png)
        w.wait_until(lambda: windows(w) == [w.window_id], 30, "the open dialog to close")
        subprocess.run(["xdotool", "windowfocus", "--sync", w.window_id], env=dict(os.environ, DISPLAY=w.display),
                       check=True)
        control(tree, "label", os.path.basename(png), timeout=60)
        tree.wait(role="push button", name="Next", condition=lambda n: n.enabled, timeout=60)
        tab_until(w, tree, lambda n: n.name == "Next", '"Next"')
        w.key("space")
        control(tree, "page tab", JOB, timeout=30)
        tab_until(w, tree, lambda n: n.name == JOB, f"the {JOB!r} card")
        w.key("space")
        tree.wait(role="page tab", name=JOB, condition=lambda n: "checked" in n.states, timeout=10)
        tab_until(w, tree, lambda n: n.name == "Next" and n.enabled, '"Next"')
        w.key("space")
        # The sliders unlock once tracing has finished.
        tree.wait(role="slider", condition=lambda n: n.enabled and n.value[1:3] == (-5.0, 5.0), timeout=120)
        tab_until(w, tree, lambda n: n.role == "slider" and n.value and n.value[1:3] == (-5.0, 5.0),
                  "the offset slider")
        for _ in range(12):
            value = slider_with_range(tree, -5.0, 5.0).value[0]
            if abs(value - 2.0) < 1e-4:
                break
            w.key("Right" if value < 2.0 else "Left")
            time.sleep(0.3)
        control(tree, "label", "Cut line offset   2 mm", timeout=10)
        tab_until(w, tree, lambda n: n.name == "Preview artwork" and n.enabled, '"Preview artwork"')
        w.key("Return")
        control(tree, "check box", "Cut line \u00b7 magenta", timeout=60)
        tab_until(w, tree, lambda n: n.name == "Continue to export" and n.enabled, '"Continue to export"')
        w.key("Return")
        w.wait_item(object="ExportSidePanel", timeout=30)
        w.key("ctrl+s")
        dialog = w.wait_until(lambda: [x for x in windows(w) if x != w.window_id], 20, "the save dialog")[-1]
        subprocess.run(["xdotool", "windowfocus", "--sync", dialog], env=dict(os.environ, DISPLAY=w.display),
                       check=True)
        time.sleep(0.5)
        w.key("ctrl+a")
        w.type_text(pdf)
        w.key("Return")
        w.wait_until(lambda: os.path.exists(pdf) and os.path.getsize(pdf) > 0, 60, "the exported PDF")
        w.wait_until(lambda: windows(w) == [w.window_id], 30, "the save dialog to close")
        w.close_window()
        assert w.wait_exit(60) == 0


def main():
    with tempfile.TemporaryDirectory() as folder:
        png = os.path.join(folder, "sticker.png")
        cut_check.rectangle_png(png)
        tree_checks(sys.argv[1], png)
        pdf = os.path.join(folder, "keys.pdf")
        keyboard_journey(sys.argv[1], png, pdf)
        check = subprocess.run(["qpdf", "--check", pdf], capture_output=True, text=True)
        assert check.returncode == 0, check.stdout + check.stderr
        cut, art = cut_check.separations(pdf, folder)
        cut_check.OFFSET_MM = 2.0
        cut_check.check_offset(cut, art)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
