"""The Advanced sidebar used from the keyboard alone, in the real window.

Opens a PNG of two squares on white and switches to Advanced: the sidebar shows its
source and TRACING sections, and "Remove background" lies below its end. Tab walks
the controls from the window's header on; once the focus passes below the sidebar's
end, the sidebar scrolls so that the focused control shows. The first control of
BACKGROUND & CUT, "Remove background", comes into view whole, and Space ticks it (so
it is the control that holds the focus). Further Tabs keep each focused control in
view as the sidebar scrolls on; Shift+Tab walks back up to the source card's Replace,
the sidebar's first control.
Then "Standard" is chosen with the pointer and the design saved with Ctrl+S: the
saved SVG has the background removed (only the two squares' fills) and a CutContour.

Usage: keyboard_sidebar_window_test.py <kestraline program> <folder of realwindow.py>
"""
import os
import re
import sys
import time

PROGRAM = sys.argv[1]
sys.path.insert(0, sys.argv[2] if len(sys.argv) > 2
                else os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tools/realwindow"))
from realwindow import RealWindow, scratch_folder  # noqa: E402
from steps import write_png  # noqa: E402
from sidebar import choose_standard_cut, save_svg, to_advanced  # noqa: E402

BLUE, RED = (30, 60, 210), (220, 30, 40)


def squares_png(path):
    def pixel(x, y):
        if 60 <= y < 140 and 40 <= x < 120:
            return BLUE
        if 60 <= y < 140 and 180 <= x < 260:
            return RED
        return (255, 255, 255)
    write_png(path, 300, 200, pixel)


def whole_in(item, sidebar):
    return item is not None and item.y >= sidebar.y and item.y + item.h <= sidebar.y + sidebar.h


def main():
    keep = os.environ.get("KL_REALWINDOW_KEEP")
    folder = scratch_folder("kl-keyboard-sidebar-")
    png = os.path.join(folder, "squares.png")
    squares_png(png)
    with RealWindow(PROGRAM, args=[png], keep=keep) as w:
        to_advanced(w, "squares.png")
        sidebar = w.wait_item(object="sidebar_scroll", timeout=10)
        remove = lambda: w.find(name="Remove background", role="checkbox", shown=False)  # noqa: E731
        column = lambda: w.find(object="sidebar_column", shown=False)  # noqa: E731
        w.wait_until(lambda: remove() is not None and not whole_in(remove(), sidebar), 20,
                     "Remove background out of the sidebar's view")
        top = column().y

        # Tab from the header on until Remove background shows whole; a sidebar that
        # does not follow the focus never shows it.
        for _ in range(40):
            w.key("Tab")
            time.sleep(0.4)
            if whole_in(remove(), sidebar):
                break
        else:
            w.screenshot("focus_hidden.png")
            raise AssertionError("Tab moved the focus through the sidebar's hidden controls without bringing "
                                 f"them into view (Remove background stays at y {remove().y})")
        time.sleep(0.5)
        w.screenshot("remove_background_focused.png")
        w.key("space")
        w.wait_until(lambda: "checked" in remove().states, 10, "Space to tick the focused Remove background")
        w.wait_item(contains="background removed", role="statictext", timeout=60)

        # On down the sidebar, then back up to its top.
        ticked_at = lowest = column().y
        for _ in range(8):
            w.key("Tab")
            time.sleep(0.4)
            lowest = min(lowest, column().y)
        assert lowest < ticked_at - 50, f"the sidebar did not follow the focus further down (column at {lowest})"
        replace = lambda: w.find(name="Replace", role="button", shown=False)  # noqa: E731
        assert not whole_in(replace(), sidebar), "the source card's Replace still shows: nothing to walk back to"
        for _ in range(30):
            w.key("shift+Tab")
            time.sleep(0.4)
            if whole_in(replace(), sidebar):
                break
        else:
            raise AssertionError(f"Shift+Tab did not bring the source card's Replace back into view "
                                 f"(column at {column().y}, first at {top})")
        w.screenshot("back_at_top.png")

        choose_standard_cut(w)
        time.sleep(1.0)
        _, text = save_svg(w, "after the keyboard edits")
        w.close_window()
        code = w.wait_exit(60)
        assert code == 0, f"the program ended with code {code}:\n{w.output()[-3000:]}"

    fills = {f.lower() for f in re.findall(r'fill="#([0-9A-Fa-f]{6})"', text)}
    assert "ffffff" not in fills, f"the white background is still written: {sorted(fills)}"
    assert re.search(r'<g id="CutContour"', text), "the saved SVG has no CutContour group"
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
