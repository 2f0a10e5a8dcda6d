"""The cut-around choice in the real window, checked on two written PDFs.

Opens a PNG of two rectangles 2 mm apart, picks "Print & Cut Sticker", turns the
cut-line smoothing off, opens "More options" and exports with "Each shape" chosen,
then chooses "Outer outline" (joining gaps up to the default 3 mm) and exports again,
both with Ctrl+S through the program's save dialog. On the CutContour plates a line
across both rectangles must cross two closed cut lines (four crossings) in the first
file and one outline around both (two crossings) in the second.

Usage: cut_around_window_test.py <kestraline program> <folder of realwindow.py>
"""
import os
import subprocess
import sys
import tempfile

PROGRAM = sys.argv[1]
sys.path.insert(0, sys.argv[2])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from realwindow import RealWindow  # noqa: E402
from steps import export_with_ctrl_s, separate, smoothing_off, to_prepare, write_png  # noqa: E402
from cut_offset_window_test import DPI, plate, runs  # noqa: E402
from bleed_white_window_test import scrolled_to  # noqa: E402


def two_rectangles_png(path):
    """300 x 200 px at 300 ppi: two opaque blue rectangles, 24 px (2 mm) apart."""
    def pixel(x, y):
        inside = 40 <= y < 160 and (40 <= x < 138 or 162 <= x < 260)
        return (28, 60, 208, 255) if inside else (0, 0, 0, 0)
    write_png(path, 300, 200, pixel, ppi=300)


def cut_crossings(pdf, folder):
    """Crossings of the cut with the plate's middle row, and the plate's row count."""
    sub = os.path.join(folder, os.path.basename(pdf) + ".sep")
    found = separate(pdf, sub, DPI)
    assert "CutContour" in found, f"no CutContour plate: {sorted(found)}"
    width, height, ink = plate(found["CutContour"])
    rows_with_cut = [y for y in range(height) if any(ink[y * width + x] > 64 for x in range(0, width, 2))]
    assert rows_with_cut, "the CutContour plate is empty"
    middle = (rows_with_cut[0] + rows_with_cut[-1]) // 2
    return len(runs([ink[middle * width + x] > 64 for x in range(width)]))


def main():
    with tempfile.TemporaryDirectory() as folder:
        png = os.path.join(folder, "pair.png")
        each_pdf = os.path.join(folder, "each.pdf")
        outer_pdf = os.path.join(folder, "outer.pdf")
        two_rectangles_png(png)
        with RealWindow(PROGRAM, args=[png], keep=os.environ.get("KL_REALWINDOW_KEEP")) as w:
            to_prepare(w, "pair.png", "Print & Cut Sticker")
            smoothing_off(w)

            w.click(scrolled_to(w, name="More options", role="button"))
            w.wait_item(name="Fewer options", role="button", timeout=10)
            each = scrolled_to(w, name="Each shape", role="pagetab")
            if "checked" not in each.states:
                w.click(each)
                w.wait_until(lambda: "checked" in w.find(name="Each shape", role="pagetab").states, 10,
                             "Each shape to be chosen")
            w.screenshot("each_shape.png")
            export_with_ctrl_s(w, each_pdf)

            w.click(scrolled_to(w, name="Outer outline", role="pagetab"))
            w.wait_until(lambda: w.find(name="Join gaps up to 3 mm", role="statictext"), 10,
                         "the join gaps setting at 3 mm")
            w.screenshot("outer_outline.png")
            export_with_ctrl_s(w, outer_pdf)
            w.close_window()
            code = w.wait_exit(60)
            assert code == 0, f"the program ended with code {code}:\n{w.output()[-3000:]}"
        for pdf in (each_pdf, outer_pdf):
            check = subprocess.run(["qpdf", "--check", pdf], capture_output=True, text=True)
            assert check.returncode == 0, check.stdout + check.stderr
        each_crossings = cut_crossings(each_pdf, folder)
        outer_crossings = cut_crossings(outer_pdf, folder)
        print(f"Each shape: {each_crossings} crossings; Outer outline: {outer_crossings} crossings")
        assert each_crossings == 4, f"Each shape: {each_crossings} crossings of the cut, not 4 (two shapes)"
        assert outer_crossings == 2, f"Outer outline: {outer_crossings} crossings of the cut, not 2 (one outline)"
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
