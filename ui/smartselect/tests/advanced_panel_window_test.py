"""The Smart Select panel in the Advanced sidebar, in the real window, on the AI helper's
stand-in models.

Starts a session in the Wizard with one click on the photo's disk, goes on with "More
options in Advanced…": the sidebar shows the panel with the clicked object. "+ Object" adds
an empty second object and names it in the status line, "Delete object" removes it again,
"Apply" builds the mask and ends the session (the panel goes), and Ctrl+S saves the design
as SVG into the output folder: its cut path runs round the disk at the disk's radius moved
by the job's cut-line offset, within one mask cell.
"""
import glob
import os
import shutil
import sys
import tempfile
import time

# Nothing is written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import smart_select_window as ssw  # noqa: E402

WINDOW_HEIGHT = 940


def reveal(w, enabled=None, **query):
    """The item (enabled or not, when asked), scrolled into the sidebar's view with the mouse
    wheel when it lies above or below."""
    seen = []

    def shown():
        items = [i for i in w.find_all(shown=False, **query) if i.w > 0 and i.h > 0 and "invisible" not in i.states]
        seen[:] = [(i.x, i.y, i.w, i.h, sorted(i.states)) for i in items]
        for item in items:
            if item.y >= 60 and item.y + item.h <= WINDOW_HEIGHT - 10:
                return item if enabled is None or item.enabled == enabled else None
        if items:
            # In the sidebar's left margin, where no slider takes the wheel.
            w.wheel(8, 600, clicks=1, up=items[0].y < 60)
            # The item map is rewritten every 200 ms: wheel again only once it shows the move.
            time.sleep(0.6)
        return None
    try:
        return w.wait_until(shown, 30, f"{query} in the sidebar's view")
    except AssertionError:
        w.screenshot("reveal_failed.png")
        raise AssertionError(f"{query} not brought into view; last seen at {seen}") from None


def main():
    with tempfile.TemporaryDirectory() as folder:
        png = os.path.join(folder, "disk.png")
        ssw.photo_png(png)
        with ssw.start(folder, png) as w:
            offset_mm = ssw.click_subject_in_wizard(w)
            w.click(w.wait_item(name="More options in Advanced\u2026", role="button", stable=1.0))

            reveal(w, name="Smart Select", role="statictext")
            reveal(w, name="Objects \u2014 editing Object 1", role="statictext")
            reveal(w, name="Object 1 \u00b7 +1 \u22120", role="button")
            reveal(w, name="Apply", role="button")
            w.screenshot("panel.png")

            w.click(reveal(w, name="+ Object", role="button"))
            reveal(w, name="Object 2", role="button")
            reveal(w, name="Objects \u2014 editing Object 2", role="statictext")
            reveal(w, name="Object 2: click the next thing to keep (e.g. a cup or bag). Other objects are not "
                   "changed.", role="statictext")
            # The new object has no clicks: "+ Object" and "Reset object" wait for one.
            reveal(w, name="+ Object", role="button", enabled=False)
            reveal(w, name="Reset object", role="button", enabled=False)
            time.sleep(0.7)  # the frame on the screen follows the map
            w.screenshot("second_object.png")

            w.click(reveal(w, name="Delete object", role="button", enabled=True))
            w.wait_until(lambda: w.find(name="Object 2", role="button", shown=False) is None, 20,
                         "the second object to go")
            reveal(w, name="Objects \u2014 editing Object 1", role="statictext")
            reveal(w, name="Object 1 \u00b7 +1 \u22120", role="button")

            w.click(reveal(w, name="Apply", role="button", enabled=True))
            w.wait_until(lambda: w.find(object="smart_select_panel", shown=False) is None, 120,
                         "the mask to be applied and the panel to go")
            w.screenshot("applied_in_advanced.png")
            # Advanced saves the design as SVG into the output folder.
            out_folder = os.path.join(w.home, "Pictures", "Kestraline")
            w.key("ctrl+s")
            saved = w.wait_until(lambda: glob.glob(os.path.join(out_folder, "*.svg")), 30, "the saved SVG")[0]
            w.wait_until(lambda: os.path.getsize(saved) > 0, 10, "the saved SVG's bytes")
            time.sleep(0.5)
            shutil.copy(saved, folder)
            ssw.close(w)
        keep = os.environ.get("KL_REALWINDOW_KEEP")
        if keep:
            shutil.copy(saved, keep)
        with open(os.path.join(folder, os.path.basename(saved)), encoding="utf-8") as f:
            ssw.check_svg_cut_follows_disk(f.read(), offset_mm)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
