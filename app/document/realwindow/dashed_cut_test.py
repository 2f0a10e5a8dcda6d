#!/usr/bin/python3
"""The cut goes round what prints, piece by piece, in the real program: an SVG of one
thick line 95 mm long, dashed 12 mm on, 8 mm off (five dashes), one of a strip 95 mm
long filled with a pattern of 12 mm squares every 25 mm (four squares), and a PDF of two
linear shadings that stop at their ends, painted in one clip 95 mm long (two bands), are
each chosen through the open dialog, walked to the Prepare step of a Print & Cut Sticker
and saved as PDF with Ctrl+S. The written PDF's CutContour plate crosses the middle row twice for each
piece (its own closed cut), where a cut round the undashed line or the
whole strip would cross it twice in all; the ink prints the pieces too. Driven with real
pointer and key events in Xvfb.

    dashed_cut_test.py <kestraline program> <harness folder>
"""
import os
import subprocess
import sys
import tempfile

PROGRAM, HARNESS = sys.argv[1], sys.argv[2]
sys.path.insert(0, HARNESS)
from realwindow import RealWindow, scratch_folder  # noqa: E402
from steps import export_with_ctrl_s, ink_runs, inked_box, open_to_prepare, pdf_bytes, separate  # noqa: E402


def stopped_shadings():
    """A 120 x 40 mm page: a clip 95 mm long and 12 mm high, and in it two shadings that
    paint 29 mm and 35 mm of it, 30 mm apart, and nothing past their ends."""
    ramp = b"/Function << /FunctionType 2 /Domain [0 1] /C0 [0.9 0 0] /C1 [0.9 0 0.5] /N 1 >>"
    content = b"q 28.35 39.69 269.29 34.02 re W n /A sh /B sh Q"
    return pdf_bytes([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                      b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 340.16 113.39] /Contents 4 0 R /Resources "
                      b"<< /Shading << /A << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [28.35 0 110.55 0] " + ramp
                      + b" >> /B << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [195.59 0 294.8 0] " + ramp
                      + b" >> >> >> >>",
                      b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"])


CASES = {
    "dashed line": ("""<svg xmlns="http://www.w3.org/2000/svg" width="120mm" height="40mm" viewBox="0 0 120 40">
<path d="M10 20 H105" fill="none" stroke="#c00000" stroke-width="4" stroke-dasharray="12 8"/>
</svg>
""", 5),
    "pattern of squares": ("""<svg xmlns="http://www.w3.org/2000/svg" width="120mm" height="40mm" viewBox="0 0 120 40">
<defs><pattern id="squares" patternUnits="userSpaceOnUse" x="10" y="14" width="25" height="12">
<rect width="12" height="12" fill="#c00000"/></pattern></defs>
<rect x="10" y="14" width="95" height="12" fill="url(#squares)"/>
</svg>
""", 4),
    "shadings stopped at their ends": (stopped_shadings(), 2),
}


def runs_on_row(tif, y):
    """The inked runs (x0, x1) on row `y` of one plate Ghostscript's tiffsep wrote."""
    size = subprocess.run(["identify", "-format", "%w %h", tif], check=True, capture_output=True, text=True)
    width, _ = (int(v) for v in size.stdout.split())
    row = subprocess.run(["convert", tif, "-crop", f"{width}x1+0+{y}", "+repage", "-depth", "8", "gray:-"],
                         check=True, capture_output=True).stdout
    return ink_runs(row)


def check(name, data, pieces, folder):
    pdf = isinstance(data, bytes)
    source = os.path.join(folder, name + (".pdf" if pdf else ".svg"))
    with open(source, "wb" if pdf else "w") as f:
        f.write(data)
    written = os.path.join(folder, name.replace(" ", "-") + ".pdf")
    with RealWindow(PROGRAM, size=(1600, 1000), keep=os.environ.get("KL_REALWINDOW_KEEP")) as w:
        open_to_prepare(w, source, "Print & Cut Sticker")
        w.screenshot(name.replace(" ", "-") + "-prepare.png")
        export_with_ctrl_s(w, written)
    subprocess.run(["qpdf", "--check", written], check=True, stdout=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as plates_folder:
        plates = separate(written, plates_folder)
        ink_plate, cut_plate = plates["Magenta"], plates["CutContour"]
        ink = inked_box(ink_plate)
        assert ink, f"the {name} prints no ink"
        middle = (ink[1] + ink[3]) // 2
        printed = runs_on_row(ink_plate, middle)
        cut = runs_on_row(cut_plate, middle)
    assert len(printed) == pieces, f"the {name} prints {len(printed)} pieces on its middle row: {printed}"
    assert len(cut) == 2 * pieces, \
        f"the cut crosses the {name}'s middle row {len(cut)} times, not twice for each of {pieces} pieces: {cut}"
    # Each piece lies between the two crossings of its own cut; a cut along the ink's
    # edge may fall a pixel to either side of it at 72 dpi.
    for k, (x0, x1) in enumerate(printed):
        assert cut[2 * k][0] <= x0 + 1 and x1 <= cut[2 * k + 1][1] + 1, \
            f"piece {k} at {x0}-{x1} is outside its cut {cut}"


def main():
    folder = scratch_folder("kl-dashed-cut-")
    for name, (data, pieces) in CASES.items():
        check(name, data, pieces, folder)
        print(f"{name}: cut round each of its {pieces} pieces")
    print(f"{len(CASES)} passed, 0 failed")


if __name__ == "__main__":
    main()
