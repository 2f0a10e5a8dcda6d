#!/usr/bin/python3
"""An SVG drawn with strokes alone (an outlined triangle and an outlined circle, no
fill), in the real program: chosen through the open dialog, walked to the Prepare step
of a Print & Cut Sticker and saved as PDF with Ctrl+S. The cut line goes round what the
strokes print: the written PDF has a CutContour plate whose line follows the ink's
edge on every side within the step's cut offset (1 mm), not the strokes' middle.
Driven with real pointer and key events in Xvfb.

    stroked_artwork_test.py <kestraline program> <harness folder>
"""
import os
import subprocess
import sys
import tempfile

PROGRAM, HARNESS = sys.argv[1], sys.argv[2]
sys.path.insert(0, HARNESS)
from realwindow import RealWindow, scratch_folder  # noqa: E402
from steps import export_with_ctrl_s, inked_box, open_to_prepare, separate  # noqa: E402

SVG = """<svg xmlns="http://www.w3.org/2000/svg" width="100mm" height="60mm" viewBox="0 0 100 60">
<polygon points="10,50 30,10 50,50" fill="none" stroke="#c00000" stroke-width="3" stroke-linejoin="round"/>
<circle cx="75" cy="30" r="15" fill="none" stroke="#0050c0" stroke-width="3"/>
</svg>
"""


def main():
    folder = scratch_folder("kl-stroked-")
    source = os.path.join(folder, "outlined shapes.svg")
    with open(source, "w") as f:
        f.write(SVG)
    written = os.path.join(folder, "outlined.pdf")
    with RealWindow(PROGRAM, size=(1600, 1000), keep=os.environ.get("KL_REALWINDOW_KEEP")) as w:
        open_to_prepare(w, source, "Print & Cut Sticker")
        w.screenshot("prepare.png")
        export_with_ctrl_s(w, written)
    subprocess.run(["qpdf", "--check", written], check=True, stdout=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as folder:
        plates = separate(written, folder)
        cut = inked_box(plates["CutContour"])
        ink = inked_box(plates["Magenta"])
    assert ink, "the strokes print no ink"
    assert cut, "the outlined shapes got no cut line"
    # 1 mm of offset and a pixel at 72 dpi; the strokes are 1.5 mm wide either side of
    # their middle, so a cut round the middles misses the ink's edge by more.
    near = 1.0 * 72 / 25.4 + 1
    assert all(abs(c - i) <= near for c, i in zip(cut, ink)), \
        f"the cut line {cut} does not follow the strokes' ink {ink}"
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
