"""A new user's first job on a laptop's 1366 x 768 screen, in the real program.

The window must open within the screen's free area, above the desktop's 40 px task bar (a
window taller than that hides the Wizard's Next and the action bars below its edge). Then, with real pointer and key events only: a PNG
opened from the command line goes through every Wizard step to the Export step, where "Save
Print & Cut File · PDF…" writes the file through the save dialog; the file passes qpdf --check
and its Ghostscript separations hold the CutContour plate and the red artwork. Last, the
controls at the far ends of the Advanced view (the sidebar's last box, the action bar's last
button) and of Varov Azar (its job list's last control) are brought on screen with the wheel.

On a 1280 x 720 screen, the window's smallest height, the window fills the screen, and the
Advanced action bar's "Export…" shows only in part at the bar's end: a click on it must
open the format menu wholly on screen, not past the window's right edge. The same screen
as a 1920 x 1080 one at 150 % scaling: the window, sized in scaled pixels, fills it.

Usage: laptop_screen_test.py <kestraline program> <realwindow folder>
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, sys.argv[2])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../advanced/tests/realwindow"))
from realwindow import RealWindow  # noqa: E402
from sidebar import into_view, to_advanced  # noqa: E402
from steps import check_red_ink, plates, red_badge_png, save_through_dialog  # noqa: E402

SCREEN = (1366, 768)
FREE = (0, 0, 1366, 728)  # the screen less a task bar along its bottom
SMALL_SCREEN = (1280, 720)
SCALED_SCREEN = (1920, 1080)  # at 150 %: SMALL_SCREEN in scaled pixels
SAVE = "Save Print & Cut File \u00b7 PDF\u2026"
EXPORT = "Export\u2026"
FORMATS = ("SVG\u2026", "PDF\u2026", "EPS\u2026", "PNG\u2026")


def on_screen(item, free=FREE):
    """Wholly within the screen's free area."""
    x, y, width, height = free
    return item is not None and item.x >= x and item.y >= y and \
        item.x + item.w <= x + width and item.y + item.h <= y + height


def check_on_screen(item, what, free=FREE):
    if not on_screen(item, free):
        raise AssertionError(f"{what} lies outside the screen's free area {free}: {item}")


def click_ready(w, name, role="button"):
    """Clicks the control once it is enabled, on screen and no longer moving."""
    item = w.wait_item(name=name, role=role, enabled=True, timeout=90, stable=0.5)
    check_on_screen(item, repr(name))
    w.click(item)


def scroll_into_screen(w, locate, at, what, shift=False):
    """Turns the wheel over `at` (down, or sideways with Shift) until `locate` finds the
    control wholly on screen, as a user would scroll to it."""
    deadline = time.monotonic() + 30
    while not on_screen(item := locate()):
        if time.monotonic() > deadline:
            raise AssertionError(f"the wheel does not bring {what} on screen: {item}")
        if shift:
            env = dict(os.environ, DISPLAY=w.display)
            subprocess.run(["xdotool", "mousemove", str(at[0]), str(at[1]), "keydown", "shift",
                            "click", "--repeat", "3", "5", "keyup", "shift"], env=env, check=True)
        else:
            w.wheel(at[0], at[1], clicks=3, up=False)
        time.sleep(0.5)
    return item


def heading(w):
    item = w.find(object="wizard_heading")
    return item.name if item else None


def wizard_to_file(w, saved):
    w.wait_item(name="badge.png", role="statictext", timeout=60)
    window = w.wait_item(object="main_window", timeout=30)
    check_on_screen(window, "the main window")
    first = heading(w)
    click_ready(w, "Next")
    w.wait_until(lambda: heading(w) not in (None, first), 30, "the job step's heading")
    card = w.wait_item(name="Print & Cut Sticker", role="pagetab")
    check_on_screen(card, "the job card")
    w.click(card)
    w.wait_until(lambda: (c := w.find(name="Print & Cut Sticker", role="pagetab")) is not None
                 and "checked" in c.states, 10, "the job card to be chosen")
    # Prepare's forward button waits for the trace.
    for forward in ("Next", "Preview artwork", "Continue to export"):
        click_ready(w, forward)
    w.wait_item(object="ExportSidePanel", timeout=30)
    click_ready(w, SAVE)
    save_through_dialog(w, "Export PDF", saved)
    w.wait_until(lambda: os.path.exists(saved) and os.path.getsize(saved) > 0, 60, "the saved PDF")
    w.wait_item(name="Saved: " + saved, role="statictext", timeout=20)


def far_ends(w):
    w.click(w.wait_item(name="Advanced", role="pagetab", stable=1.0))
    w.wait_item(name="Save SVG", role="button", stable=1.0, timeout=30)
    last_box = into_view(w, name="Show inks in preview", role="checkbox")
    check_on_screen(last_box, "the sidebar's last box")
    w.click(last_box)
    w.wait_until(lambda: (b := w.find(name="Show inks in preview", role="checkbox")) is not None
                 and "checked" not in b.states, 10, "the box to be cleared by its click")
    bar = w.wait_item(name="Save SVG", role="button", stable=0.5)
    scroll_into_screen(w, lambda: w.find(name="Open output folder", role="button"), (bar.cx, bar.cy),
                       "the action bar's last button", shift=True)
    click_ready(w, "Varov Azar")
    w.wait_item(object="SmartNestPanel", timeout=30)
    for name in ("Optimise Layout", "Send to Print & Cut folder"):
        check_on_screen(w.wait_item(name=name, role="button"), repr(name))
    column = w.wait_item(name="Add design", role="button")
    scroll_into_screen(w, lambda: w.find(object="SearchDepthComboBox"), (column.cx, column.cy + 200),
                       "the job list's last control")


def export_menu_on_small_screen(w):
    free = (0, 0) + SMALL_SCREEN
    window = w.wait_item(object="main_window", timeout=30)
    if (window.x, window.y, window.w, window.h) != free:
        raise AssertionError(f"the window does not fill the {SMALL_SCREEN} screen: {window}")
    to_advanced(w, "badge.png")
    export = w.wait_item(name=EXPORT, role="button", enabled=True, stable=0.5)
    if on_screen(export, free):
        raise AssertionError("Export… shows whole at the bar's end: this check shows nothing")
    w.click(export)
    rows = [w.wait_item(name=name, role="button", timeout=10, stable=0.3) for name in FORMATS]
    for row in rows:
        check_on_screen(row, f"the export menu's {row.name!r}", free)
    # The menu still hangs from the button, which the bar moved along.
    export = w.wait_item(name=EXPORT, role="button", stable=0.3)
    if not (on_screen(export, free) and rows[0].x < export.x + export.w <= rows[0].x + rows[0].w + 12):
        raise AssertionError(f"the export menu {rows[0]} does not hang from {export}")


def window_fills_scaled_screen(w):
    w.wait_item(name="badge.png", role="statictext", timeout=60)
    # The X server's own account, in device pixels: the map's are scaled ones.
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(w.window_id)],
                         env=dict(os.environ, DISPLAY=w.display), capture_output=True, text=True, check=True).stdout
    geometry = dict(line.split("=", 1) for line in out.split() if "=" in line)
    found = tuple(int(geometry[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
    if found != (0, 0) + SCALED_SCREEN:
        raise AssertionError(f"at 150 % the window is {found}, not the {SCALED_SCREEN} screen")


def run(program, png, size, drive, **options):
    with RealWindow(program, args=[png], size=size, keep=os.environ.get("KL_REALWINDOW_KEEP"), **options) as w:
        try:
            drive(w)
        except Exception:
            w.screenshot("failure.png")  # kept in the failed run's folder
            raise
        w.close_window()
        code = w.wait_exit(60)
        if code != 0:
            raise AssertionError(f"the program ended with code {code}:\n{w.output()[-3000:]}")


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        png = os.path.join(folder, "badge.png")
        red_badge_png(png)
        saved = os.path.join(folder, "laptop job.pdf")

        def first_job(w):
            wizard_to_file(w, saved)
            far_ends(w)
        run(program, png, SCREEN, first_job, work_area=FREE)
        subprocess.run(["qpdf", "--check", saved], check=True, stdout=subprocess.DEVNULL)
        separations = plates(saved)
        if "p(CutContour).tif" not in separations:
            raise AssertionError(f"the saved PDF has no CutContour plate: {separations}")
        check_red_ink(saved)
        run(program, png, SMALL_SCREEN, export_menu_on_small_screen)
        run(program, png, SCALED_SCREEN, window_fills_scaled_screen, env={"QT_SCALE_FACTOR": "1.5"})
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
