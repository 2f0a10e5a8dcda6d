"""The Advanced action bar in a window at its smallest, in the real program.

At 1120 px the main area beside the sidebar is narrower than the action bar's cells, so
"Export…", "Open" and "Open output folder" lie past its right end. The bar scrolls
sideways: the wheel over it brings "Export…" whole into view, it is clicked, "PDF…" is
chosen and the save dialog answered; the written PDF passes qpdf and draws the red square.

Usage: narrow_window_action_bar_test.py <kestraline program> <folder of realwindow.py>
"""
import os
import subprocess
import sys
import time

PROGRAM = sys.argv[1]
sys.path.insert(0, sys.argv[2] if len(sys.argv) > 2
                else os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tools/realwindow"))
from realwindow import RealWindow, scratch_folder  # noqa: E402
from steps import check_red_ink, save_through_dialog, shot, write_png  # noqa: E402
from sidebar import to_advanced  # noqa: E402

EXPORT = "Export\u2026"


def inside(item, bar):
    return item is not None and item.x >= bar.x and item.x + item.w <= bar.x + bar.w


def main():
    folder = scratch_folder("narrow-action-bar")
    png = os.path.join(folder, "squares.png")
    write_png(png, 300, 200, lambda x, y: (220, 30, 40) if 60 <= y < 140 and 40 <= x < 120 else (255, 255, 255))
    pdf = os.path.join(folder, "squares narrow.pdf")
    with RealWindow(PROGRAM, args=[png], keep=os.environ.get("KL_REALWINDOW_KEEP")) as w:
        try:
            drive(w, pdf)
        except Exception:
            w.screenshot("failure.png")  # kept in the failed run's folder
            raise
    subprocess.run(["qpdf", "--check", pdf], check=True, capture_output=True, timeout=60)
    check_red_ink(pdf)
    print("1 passed, 0 failed")


def drive(w, pdf):
    w.resize(1120, 720)
    to_advanced(w, "squares.png")
    w.wait_item(name="Save SVG", role="button", enabled=True, timeout=90, stable=0.5)
    bar = w.wait_item(object="action_bar", shown=False, timeout=10)
    # What of the bar shows: the main area beside the sidebar.
    view = w.wait_item(object="main_area", shown=False, timeout=10)
    export = w.wait_item(name=EXPORT, role="button", enabled=True, shown=False)
    if inside(export, view):
        raise AssertionError("the action bar fits the smallest window: this test shows nothing")

    # The wheel over the bar moves it along until the button shows whole.
    for _ in range(20):
        if inside(w.find(name=EXPORT, role="button", shown=False), view):
            break
        w.wheel(view.x + 150, bar.cy, clicks=1, up=False)
        time.sleep(0.3)
    w.wait_until(lambda: inside(w.find(name=EXPORT, role="button", shown=False), view), 10,
                 "Export… to come into the bar's view")
    export = w.wait_item(name=EXPORT, role="button", enabled=True, stable=0.5)
    shot(w, "realwindow-advanced_narrow_action_bar.png")
    w.click(export)
    w.click(w.wait_item(name="PDF\u2026", role="button", timeout=10, stable=0.3))
    save_through_dialog(w, "Export PDF", pdf)
    w.wait_until(lambda: os.path.exists(pdf) and os.path.getsize(pdf) > 0, 60, "the exported PDF")
    time.sleep(0.5)
    w.close_window()
    if w.wait_exit(60) != 0:
        raise AssertionError("the program did not end cleanly")


if __name__ == "__main__":
    main()
