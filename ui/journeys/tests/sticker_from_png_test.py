"""Journey: a sticker from a PNG, from the empty window to the job in the Print & Cut folder.

Sets the Print & Cut folder in the Settings window, drags a PNG of a rectangle from a
small X drag source onto the window, picks "Print, White & Cut", sets the smoothing to
Off, the cut-line offset to +3 mm and the bleed to 2 mm, previews, and sends the job to
the folder, all with real pointer and key events. The job file must pass qpdf --check;
its Ghostscript separations must hold the CutContour and RUR_White plates; the white
plate covers the artwork (the PNG's rectangle, 15.24 x 10.16 mm) and the cut runs 3 mm
outside its straight edges, each within 0.1 mm. The bleed carries on the colour found at
the cut, and a 3 mm border leaves none there: the window's bleed note says the edge runs
through blank space, and no process ink lies beyond the artwork.

Usage: sticker_from_png_test.py <kestraline program> <realwindow folder>
"""
import glob
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, sys.argv[2])
TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(TESTS, "wizard_steps", "tests"))
sys.path.insert(0, os.path.join(TESTS, "settings", "tests", "realwindow"))
from realwindow import RealWindow  # noqa: E402
from steps import separate  # noqa: E402
from journey import Journey  # noqa: E402
from xdnd_source import DragSource  # noqa: E402
from cut_offset_window_test import (DPI, PX_PER_MM, check_offset, header, plate,  # noqa: E402
                                    rectangle_png, smoothing_off_offset_3mm)
from bleed_white_window_test import CAPTION  # noqa: E402
from hot_folder_test import open_settings  # noqa: E402

SEND = "Send to Print & Cut folder"
# The PNG's rectangle: 180 x 120 px at 300 ppi.
ART_MM = (180 / 300 * 25.4, 120 / 300 * 25.4)
TOLERANCE_MM = 0.1


def chosen(w, name):
    return (t := w.find(name=name, role="pagetab")) is not None and "checked" in t.states


def drive(w, journey, png, hot, launched):
    with journey.step(w, "start", since=launched):
        w.wait_item(name="Drop your artwork here", role="statictext", timeout=60)

    with journey.step(w, "set the Print & Cut folder in Settings"):
        field = open_settings(w)
        w.click(field)
        w.key("ctrl+a")
        w.type_text(hot)
        w.wait_item(name="OK", role="statictext", timeout=15)
        w.click(w.wait_item(name="Save", role="button"))
        w.wait_item(name="Settings saved.", role="statictext", timeout=15)
        # The status follows the write: the file holds the folder by now.
        with open(os.path.join(w.config_dir, "Tessaval", "settings.json"), encoding="utf-8") as f:
            if (kept := json.load(f).get("print_cut_dir")) != hot:
                raise AssertionError(f"the settings file holds the Print & Cut folder {kept!r}")
        w.wait_until(lambda: w.find(name="Print & Cut folder", role="editabletext") is None, 10,
                     "the Settings window to close")

    with journey.step(w, "drag the PNG onto the window"):
        with DragSource(w.display, png) as source:
            w.drag(source.centre, (740, 470), steps=20)
            verdict = source.wait(30)
        assert verdict == 0, f"the window did not accept the dropped file (drag source verdict {verdict})"
        w.wait_item(name=os.path.basename(png), role="statictext", timeout=60)

    with journey.step(w, "choose Print, White & Cut"):
        w.click(w.wait_item(name="Next", role="button", enabled=True, timeout=60))
        w.click(w.wait_item(name="Print, White & Cut", role="pagetab"))
        w.wait_until(lambda: chosen(w, "Print, White & Cut"), 10, "the job card to be chosen")

    with journey.step(w, "prepare: smoothing off, offset 3 mm, bleed 2 mm"):
        w.click(w.wait_item(name="Next", role="button", enabled=True, timeout=60))
        smoothing_off_offset_3mm(w)
        bleed = w.wait_item(object="bleed_slider", enabled=True, stable=1.0)
        w.drag((bleed.cx, bleed.cy), (max(0, bleed.x - 20), bleed.cy))
        w.wait_until(lambda: w.find(name=CAPTION + "0 mm", role="statictext"), 10, "the bleed caption to read 0 mm")
        w.key("Right", "Right")
        w.wait_until(lambda: w.find(name=CAPTION + "2 mm", role="statictext"), 10, "the bleed caption to read 2 mm")
        assert header(w, "Cut line offset") == "Cut line offset   3 mm", "setting the bleed changed the offset"

    with journey.step(w, "preview"):
        w.click(w.wait_item(name="Preview artwork", role="button", enabled=True, stable=0.5))
        w.wait_item(name="Cut line \u00b7 magenta", role="checkbox", timeout=60)
        # The 3 mm border between the artwork and the cut is blank: the bleed has no colour to carry on.
        note = w.wait_item(contains="Bleed 2.0 mm: ", timeout=30)
        print("bleed note:", note.name)
        assert " 0% of the cut edge continues" in note.name and "runs through blank space" in note.name, note.name

    with journey.step(w, "continue to export"):
        w.click(w.wait_item(name="Continue to export", role="button", enabled=True, stable=0.5))
        w.wait_item(object="ExportSidePanel", timeout=30)
        w.wait_item(contains="Goes to \u201c" + hot + "\u201d", role="statictext", timeout=30)

    with journey.step(w, "send to the Print & Cut folder"):
        w.click(w.wait_item(name=SEND, role="button", enabled=True, timeout=90, stable=0.5))
        w.wait_until(lambda: glob.glob(os.path.join(hot, "*.pdf")), 60, "a PDF in the Print & Cut folder")
        sent = glob.glob(os.path.join(hot, "*.pdf"))[0]
        w.wait_item(name="Saved: " + sent, role="statictext", timeout=20)

    with journey.step(w, "quit", shot=False):
        w.close_window()
        code = w.wait_exit(60)
        assert code == 0, f"the program ended with code {code}:\n{w.output()[-3000:]}"
    return sent


def extent(ink):
    """The inked bounding box of a plate in mm: (width, height)."""
    left, top, right, bottom = box(ink)
    return (right - left) / PX_PER_MM, (bottom - top) / PX_PER_MM


def box(ink):
    """The inked bounding box of a plate in pixels: (left, top, right, bottom), right and bottom exclusive."""
    width, height, data = ink
    xs = [x for x in range(width) if any(data[y * width + x] > 128 for y in range(0, height, 2))]
    ys = [y for y in range(height) if any(data[y * width + x] > 128 for x in range(0, width, 2))]
    assert xs and ys, "the plate is empty"
    return xs[0], ys[0], xs[-1] + 1, ys[-1] + 1


def check_blank_band(white, process):
    """No colour in the band beyond the artwork: the cut's 3 mm border and the bleed past it
    stay unprinted, as the artwork's edge colour does not reach the cut."""
    left, top, right, bottom = box(white)
    slack = round(TOLERANCE_MM * PX_PER_MM)
    for ink in process:
        l, t, r, b = box(ink) if any(v > 128 for v in ink[2]) else (left, top, right, bottom)
        assert l >= left - slack and t >= top - slack and r <= right + slack and b <= bottom + slack, \
            f"colour is printed beyond the artwork: {(l, t, r, b)} against {(left, top, right, bottom)}"


def check_job(pdf, folder):
    check = subprocess.run(["qpdf", "--check", pdf], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    found = separate(pdf, folder, DPI)
    for spot in ("CutContour", "RUR_White"):
        assert spot in found, f"no {spot} plate: {sorted(found)}"
    plates = {name: plate(tif) for name, tif in found.items()}
    white = plates["RUR_White"]
    size = extent(white)
    print(f"white plate: {size[0]:.3f} x {size[1]:.3f} mm")
    assert all(abs(a - b) <= TOLERANCE_MM for a, b in zip(size, ART_MM)), \
        f"the white plate is {size[0]:.3f} x {size[1]:.3f} mm, not the artwork's {ART_MM[0]:.2f} x {ART_MM[1]:.2f} mm"
    check_offset(plates["CutContour"], white)
    check_blank_band(white, [plates[n] for n in ("Cyan", "Magenta", "Yellow", "Black") if n in plates])


def main():
    journey = Journey("sticker_from_png")
    with tempfile.TemporaryDirectory() as folder:
        png = os.path.join(folder, "sticker.png")
        rectangle_png(png)
        hot = os.path.join(folder, "rip hot folder")
        os.makedirs(hot)
        launched = time.monotonic()
        with RealWindow(sys.argv[1], keep=os.environ.get("KL_REALWINDOW_KEEP")) as w:
            try:
                pdf = drive(w, journey, png, hot, launched)
            except Exception:
                w.screenshot("failure.png")
                raise
        plates = os.path.join(folder, "plates")
        os.makedirs(plates)
        check_job(pdf, plates)
    journey.report()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
