"""The Prepare step's bleed and white ink in the real window, checked on the written PDF.

Opens a PNG of a rectangle (straight edges, no anti-aliasing), picks the job
"Print, White & Cut", checks the white ink note, sets the cut-line smoothing to Off and the bleed to 2 mm with the slider
(a drag past its left end to 0 mm, then two Right keys), opens "More options" and
switches the cut between "Outer outline" (the join gaps setting appears) and
"Each shape" (it goes), exports with Ctrl+S through the program's save dialog and
leaves for the full controls.
Ghostscript's separations of the written PDF must hold a RUR_White plate with ink, and
the process plates must reach 2 mm past the cut line on each straight edge, within
0.1 mm.

Usage: bleed_white_window_test.py <kestraline program> <folder of realwindow.py>
"""
import os
import subprocess
import sys
import tempfile
import time

PROGRAM = sys.argv[1]
sys.path.insert(0, sys.argv[2])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from realwindow import RealWindow  # noqa: E402
from steps import export_with_ctrl_s, separate, smoothing_off, to_prepare  # noqa: E402
from cut_offset_window_test import DPI, PX_PER_MM, plate, rectangle_png, runs  # noqa: E402

BLEED_MM = 2.0
TOLERANCE_MM = 0.1
WHITE_TITLE = "White ink is included"
CAPTION = "Extra colour beyond the cut   "


def separations(pdf, folder):
    found = separate(pdf, folder, DPI)
    for spot in ("RUR_White", "CutContour"):
        assert spot in found, f"no {spot} plate: {sorted(found)}"
    return {name: plate(tif) for name, tif in found.items()}


def check_bleed(cut, process):
    """The process inks reach BLEED_MM past the centre of the cut stroke on each edge."""
    width, height, cut_ink = cut
    inked = [any(p[2][i] > 128 for p in process) for i in range(width * height)]
    cut_at = lambda x, y: cut_ink[y * width + x] > 64  # noqa: E731
    xs = [x for x in range(width) if any(inked[y * width + x] for y in range(0, height, 4))]
    ys = [y for y in range(height) if any(inked[y * width + x] for x in range(0, width, 4))]
    assert xs and ys, "the process plates are empty"
    left, right, top, bottom = xs[0], xs[-1] + 1, ys[0], ys[-1] + 1
    distances = {"left": [], "right": [], "top": [], "bottom": []}
    # The middle half of each straight edge, away from the rounded corners; on each
    # row (column) the colour's ends against the cut stroke's centres there.
    for y in range(top + (bottom - top) // 4, bottom - (bottom - top) // 4, 7):
        row = runs([cut_at(x, y) for x in range(width)])
        colour = runs([inked[y * width + x] for x in range(width)])
        assert len(row) >= 2 and colour, f"no cut on both sides or no colour on row {y}"
        distances["left"].append((row[0][0] + row[0][1]) / 2 - colour[0][0])
        distances["right"].append(colour[-1][1] - (row[-1][0] + row[-1][1]) / 2)
    for x in range(left + (right - left) // 4, right - (right - left) // 4, 7):
        column = runs([cut_at(x, y) for y in range(height)])
        colour = runs([inked[y * width + x] for y in range(height)])
        assert len(column) >= 2 and colour, f"no cut above and below or no colour in column {x}"
        distances["top"].append((column[0][0] + column[0][1]) / 2 - colour[0][0])
        distances["bottom"].append(colour[-1][1] - (column[-1][0] + column[-1][1]) / 2)
    for edge, values in distances.items():
        worst = max(abs(v / PX_PER_MM - BLEED_MM) for v in values)
        mean = sum(values) / len(values) / PX_PER_MM
        if os.environ.get("KL_REALWINDOW_KEEP"):
            print(edge, [round(v / PX_PER_MM, 3) for v in values])
        print(f"bleed {edge}: {mean:.3f} mm past the cut (worst deviation {worst:.3f} mm over {len(values)} samples)")
        assert worst <= TOLERANCE_MM, f"the colour reaches {mean:.3f} mm past the cut on the {edge}, not {BLEED_MM} mm"


def scrolled_to(w, **query):
    """The item, once the side column has been scrolled until it is in view and still."""
    column = w.wait_item(object="PrepareStepPanel")
    last = None
    for _ in range(30):
        item = w.find(**query)
        if item is not None and 200 < item.y and item.y + item.h < 840:
            if last is not None and (last.x, last.y) == (item.x, item.y):
                return item
            last = item
        else:
            last = None
            w.wheel(column.x + 150, 600, clicks=2, up=False)
        time.sleep(0.5)  # the map is written every 200 ms; a wheel scroll may still glide
    raise AssertionError(f"no {query} in view after scrolling the side column")


def main():
    with tempfile.TemporaryDirectory() as folder:
        png = os.path.join(folder, "rect.png")
        pdf = os.path.join(folder, "white.pdf")
        rectangle_png(png)
        with RealWindow(PROGRAM, args=[png], keep=os.environ.get("KL_REALWINDOW_KEEP")) as w:
            to_prepare(w, "rect.png", "Print, White & Cut")

            w.wait_item(name=WHITE_TITLE, role="statictext", timeout=60)
            # Smoothing off keeps the cut's edges straight where the band is measured.
            smoothing_off(w)
            slider = w.wait_item(object="bleed_slider", enabled=True, stable=1.0)
            w.drag((slider.cx, slider.cy), (max(0, slider.x - 20), slider.cy))
            w.wait_until(lambda: w.find(name=CAPTION + "0 mm", role="statictext"), 10,
                         "the bleed caption to read 0 mm")
            w.key("Right", "Right")
            w.wait_until(lambda: w.find(name=CAPTION + "2 mm", role="statictext"), 10,
                         "the bleed caption to read 2 mm")
            w.screenshot("prepare.png")

            # More options: the join setting comes with "Outer outline" and goes with "Each shape".
            w.click(scrolled_to(w, name="More options", role="button"))
            w.screenshot("more_options.png")
            w.wait_item(name="Fewer options", role="button", timeout=10)
            w.click(scrolled_to(w, name="Outer outline", role="pagetab"))
            w.wait_until(lambda: w.find(contains="Join gaps up to ", role="statictext"), 10,
                         "the join gaps setting to appear")
            w.screenshot("outer_outline.png")
            w.click(scrolled_to(w, name="Each shape", role="pagetab"))
            w.wait_until(lambda: w.find(contains="Join gaps up to ", role="statictext") is None, 10,
                         "the join gaps setting to go")
            w.wait_until(lambda: "checked" in w.find(name="Each shape", role="pagetab").states, 10,
                         "Each shape to be chosen")
            assert w.find(name=CAPTION + "2 mm", role="statictext"), "the bleed changed"
            w.screenshot("each_shape.png")

            export_with_ctrl_s(w, pdf)
            # "Open full controls" leaves the Wizard for the Advanced mode.
            w.click(scrolled_to(w, name="Open full controls", role="button"))
            w.wait_until(lambda: w.find(object="PrepareStepPanel") is None, 20, "the Wizard to give way")
            w.wait_until(lambda: (t := w.find(name="Advanced", role="pagetab")) is not None and "checked" in t.states,
                         10, "the Advanced mode to be chosen")
            w.screenshot("advanced.png")
            w.close_window()
            code = w.wait_exit(60)
            assert code == 0, f"the program ended with code {code}:\n{w.output()[-3000:]}"
        check = subprocess.run(["qpdf", "--check", pdf], capture_output=True, text=True)
        assert check.returncode == 0, check.stdout + check.stderr
        if os.environ.get("KL_REALWINDOW_KEEP"):
            subprocess.run(["cp", pdf, os.environ["KL_REALWINDOW_KEEP"]], check=True)
        plates = separations(pdf, folder)
        white = plates["RUR_White"][2]
        assert any(v > 128 for v in white), "the RUR_White plate holds no ink"
        process = [plates[n] for n in ("Cyan", "Magenta", "Yellow", "Black") if n in plates]
        check_bleed(plates["CutContour"], process)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
