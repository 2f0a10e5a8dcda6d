#!/usr/bin/python3
"""An EPS whose first shape is filled with a tiling pattern and whose next shape is a
plain fill, in the real program: chosen through the open dialog, walked to the Prepare
step and exported with Ctrl+S. The written PDF prints the pattern's yellow cells on
the square alone and the blue triangle alone: no blue over the patterned square (as
drawing programs' exports painted it when the pattern's path leaked into the next
fill), and the square keeps its bare cells. The window's preview agrees. Driven with
real pointer and key events in Xvfb.

    pattern_fill_eps_test.py <kestraline program> <harness folder>
"""
import os
import subprocess
import sys
import tempfile

PROGRAM, HARNESS = sys.argv[1], sys.argv[2]
sys.path.insert(0, HARNESS)
from realwindow import RealWindow, scratch_folder  # noqa: E402
from steps import export_with_ctrl_s, open_to_prepare, separate  # noqa: E402

BUSY = "Preparing your artwork\u2026"
DPI = 72  # one page point per plate pixel

# A 60 pt square of 20 pt cells, each with a yellow 10 pt square in its corner, then a
# blue triangle to its right, each painted by `fill`; as drawing programs write it, the
# triangle's path starts without a newpath, the square's fill having ended its path.
EPS = """%!PS-Adobe-3.0 EPSF-3.0
%%BoundingBox: 0 0 200 100
%%EndComments
<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20
   /PaintProc { pop 1 1 0 setrgbcolor 0 0 10 10 rectfill } >> matrix makepattern setpattern
newpath 20 20 moveto 80 20 lineto 80 80 lineto 20 80 lineto closepath fill
0 0 1 setrgbcolor
120 20 moveto 180 20 lineto 150 80 lineto closepath fill
showpage
%%EOF
"""


def inked_box_and_count(tif):
    """The inked pixels' box (x0, y0, x1, y1) and their number, in one plate."""
    size = subprocess.run(["identify", "-format", "%w %h", tif], check=True, capture_output=True, text=True)
    width, _ = (int(v) for v in size.stdout.split())
    grey = subprocess.run(["convert", tif, "-depth", "8", "gray:-"], check=True, capture_output=True).stdout
    points = [(i % width, i // width) for i, v in enumerate(grey) if v < 128]
    if not points:
        return None, 0
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1), len(points)


def plate_ink(pdf, folder):
    plates = separate(pdf, folder, DPI)
    return {name: inked_box_and_count(plates[name]) for name in ("Yellow", "Magenta")}


def blue_over_the_square(image, canvas):
    """Blue pixels no further right than the yellow cells, where only they are."""
    coloured = [(x, y, p) for x, y, p in image.region(canvas.x, canvas.y, canvas.x + canvas.w, canvas.y + canvas.h)
                if (p[0] > 200 and p[1] > 200 and p[2] < 80) or (p[2] > 180 and p[0] < 60 and p[1] < 60)]
    yellow = [x for x, _, p in coloured if p[2] < 80]
    blue = [(x, y) for x, y, p in coloured if p[2] >= 80]
    assert yellow and blue, f"the preview shows {len(yellow)} yellow and {len(blue)} blue pixels"
    right_of_square = max(yellow)
    return sum(1 for x, _ in blue if x <= right_of_square)


def main():
    folder = scratch_folder("kl-pattern-eps-")
    eps = os.path.join(folder, "patterned.eps")
    with open(eps, "w") as f:
        f.write(EPS)
    pdf = os.path.join(folder, "patterned out.pdf")
    with RealWindow(PROGRAM, size=(1600, 1000), keep=os.environ.get("KL_REALWINDOW_KEEP")) as w:
        open_to_prepare(w, eps, "Print & Cut Sticker")
        w.wait_until(lambda: w.find(name=BUSY) is None, 120, "the design to be prepared")
        w.wait_item(contains="cut line", role="statictext", timeout=120)
        canvas = w.wait_item(object="canvas_image", timeout=30)
        shown = blue_over_the_square(w.grab("prepare.png"), canvas)
        assert shown == 0, f"the preview paints {shown} blue pixels over the patterned square"
        export_with_ctrl_s(w, pdf)
    subprocess.run(["qpdf", "--check", pdf], check=True, stdout=subprocess.DEVNULL)

    with tempfile.TemporaryDirectory() as plates:
        ink = plate_ink(pdf, plates)
    (yx0, yy0, yx1, yy1), yellow = ink["Yellow"]
    blue_box, _ = ink["Magenta"]
    assert blue_box, "the blue triangle is not printed"
    # The page may be larger than the artwork (bleed, margins): positions are taken
    # from the yellow square's own box, 60 pt wide with the triangle 40 pt to its right.
    assert abs((yx1 - yx0) - 50) <= 2 and abs((yy1 - yy0) - 50) <= 2, \
        f"the yellow cells span {yx1 - yx0} x {yy1 - yy0} pt, not 50 x 50"
    assert yellow <= 0.45 * 50 * 50, f"{yellow} pt\u00b2 of yellow: the square lost its bare cells"
    assert blue_box[0] >= yx1 + 35, f"blue ink at x {blue_box[0]}, over the patterned square ending at {yx1}"
    assert abs((blue_box[2] - blue_box[0]) - 60) <= 2, f"the blue ink is {blue_box[2] - blue_box[0]} pt wide, not 60"
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
