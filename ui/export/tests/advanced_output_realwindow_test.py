"""The Advanced view's output bar in the real program, driven with real pointer and key events.

Opens a PNG, switches to Advanced, waits for the result (Save SVG becomes enabled, the RESULT
card shows a swatch per traced colour), zooms in
with the zoom group (the readout reads 125%) and fits again, then opens the export format
menu with "Export…", chooses "EPS…" and answers the save dialog: the written EPS is read by
Ghostscript and draws the red artwork. Export… pressed twice leaves one menu on screen, and a
click outside closes it. "Remove image" on the source card closes the document: the drop zone
returns and the output buttons are disabled.

Screenshots go to $KL_REALWINDOW_SHOTS when it is set.

Usage: advanced_output_realwindow_test.py <kestraline program> <realwindow folder>
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, sys.argv[2])
from realwindow import RealWindow  # noqa: E402
from steps import check_red_ink, red_badge_png, save_through_dialog, shot  # noqa: E402


def check_eps(path):
    with open(path, "rb") as f:
        head = f.read(40)
    if not head.startswith(b"%!PS-Adobe-3.0 EPSF-3.0"):
        raise AssertionError(f"{path} does not start as an EPS file: {head!r}")
    check_red_ink(path, eps=True)


def menus(w):
    return w.find_all(name="EPS\u2026", role="button")


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        png = os.path.join(folder, "badge.png")
        red_badge_png(png)
        eps = os.path.join(folder, "badge export.eps")
        with RealWindow(program, args=[png], keep=os.environ.get("KL_REALWINDOW_KEEP")) as w:
            try:
                drive(w, eps)
            except Exception:
                w.screenshot("failure.png")  # kept in the failed run's folder
                raise
        check_eps(eps)
    print("1 passed, 0 failed")


def drive(w, eps):
    w.wait_item(name="badge.png", role="statictext", timeout=60)
    w.click(w.wait_item(name="Advanced", role="pagetab", stable=1.0, timeout=30))
    w.wait_item(object="AdvancedView", timeout=30)
    w.wait_item(name="Save SVG", role="button", enabled=True, timeout=90, stable=0.5)
    # The RESULT card shows one swatch per traced colour: the red and the transparent
    # surround of the badge.
    w.wait_until(lambda: len(w.find_all(object="colour_swatch", shown=False)) == 2, 20, "two colour swatches")

    w.click(w.wait_item(name="Zoom in", role="button", enabled=True))
    w.wait_item(name="125%", role="statictext", timeout=10)
    w.click(w.wait_item(name="Fit", role="button", enabled=True))
    w.wait_item(name="100%", role="statictext", timeout=10)
    shot(w, "realwindow-advanced_output_bar.png")

    export = w.wait_item(name="Export\u2026", role="button", enabled=True, stable=0.5)
    w.click(export)
    w.wait_until(lambda: len(menus(w)) == 1, 10, "the export menu")
    shot(w, "realwindow-export_menu.png")
    # A click outside closes the menu and exports nothing.
    w.click_at(export.x - 200, export.y + 400)
    w.wait_until(lambda: not menus(w), 10, "the export menu to close")

    w.click(export)
    row = w.wait_item(name="EPS\u2026", role="button", timeout=10, stable=0.3)
    w.click(row)
    w.wait_until(lambda: not menus(w), 10, "the export menu to close after the choice")
    save_through_dialog(w, "Export EPS", eps)
    w.wait_until(lambda: os.path.exists(eps) and os.path.getsize(eps) > 0, 60, "the exported EPS")
    time.sleep(0.5)

    # "Remove image" closes the document: the source card invites a drop again and the
    # output buttons have nothing to save.
    w.click(w.wait_item(name="Remove image", role="button", stable=0.5))
    w.wait_item(name="Drop an image, PDF, EPS or SVG", role="statictext", timeout=20)
    w.wait_until(lambda: (b := w.find(name="Save SVG", role="button")) is not None and not b.enabled, 20,
                 "Save SVG to be disabled")
    shot(w, "realwindow-advanced_closed.png")

    w.close_window()
    if w.wait_exit(60) != 0:
        raise AssertionError("the program did not end cleanly")


if __name__ == "__main__":
    main()
