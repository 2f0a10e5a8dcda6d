"""The Prepare step's offset and smoothing in the real window, checked on the written PDF.

Opens a PNG of a rectangle (straight edges, no anti-aliasing), walks to the Prepare step
with job "Print & Cut Sticker", sets the smoothing to Off (a drag past the slider's left
end) and the cut-line offset to +3 mm (a drag past the right end to 5 mm, then two Left
keys), goes on to the Preview step and switches the cut line layer off and on, and exports
with Ctrl+S through the program's save dialog. Ghostscript's
separations of the written PDF must show the CutContour plate's cut 3 mm outside each of
the artwork's four straight edges, within 0.1 mm.

Usage: cut_offset_window_test.py <kestraline program> <folder of realwindow.py>
"""
import os
import subprocess
import sys
import tempfile

PROGRAM = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from realwindow import RealWindow  # noqa: E402
from steps import export_with_ctrl_s, separate, smoothing_off, to_prepare, write_png  # noqa: E402

DPI = 600
PX_PER_MM = DPI / 25.4
OFFSET_MM = 3.0
TOLERANCE_MM = 0.1


def rectangle_png(path):
    """300 x 200 px at 300 ppi: an opaque red rectangle on a transparent background."""
    write_png(path, 300, 200,
              lambda x, y: (208, 28, 28, 255) if 60 <= x < 240 and 40 <= y < 160 else (0, 0, 0, 0), ppi=300)


def plate(path):
    """A separation as (width, height, ink bytes): 0 no ink, 255 full ink."""
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True, text=True)
    width, height = (int(v) for v in size.stdout.split())
    gray = subprocess.run(["convert", path, "-depth", "8", "gray:-"], check=True, capture_output=True).stdout
    return width, height, bytes(255 - v for v in gray)


def separations(pdf, folder):
    found = separate(pdf, folder, DPI)
    assert "CutContour" in found, f"no CutContour plate: {sorted(found)}"
    return plate(found["CutContour"]), plate(found["Magenta"])


def runs(line):
    """(start, end) of every run of inked samples, end exclusive."""
    out, start = [], None
    for i, v in enumerate(line + [False]):
        if v and start is None:
            start = i
        elif not v and start is not None:
            out.append((start, i))
            start = None
    return out


def check_offset(cut, art):
    width, height, cut_ink = cut
    aw, ah, art_ink = art
    assert (aw, ah) == (width, height)
    art_at = lambda x, y: art_ink[y * width + x] > 128  # noqa: E731
    cut_at = lambda x, y: cut_ink[y * width + x] > 64  # noqa: E731
    xs = [x for x in range(width) if any(art_at(x, y) for y in range(0, height, 4))]
    ys = [y for y in range(height) if any(art_at(x, y) for x in range(0, width, 4))]
    assert xs and ys, "the artwork plate is empty"
    left, right, top, bottom = xs[0], xs[-1] + 1, ys[0], ys[-1] + 1
    distances = {"left": [], "right": [], "top": [], "bottom": []}
    # Sample the middle half of each straight edge, away from the rounded corners.
    for y in range(top + (bottom - top) // 4, bottom - (bottom - top) // 4, 7):
        row = runs([cut_at(x, y) for x in range(width)])
        outside_left = [(a + b) / 2 for a, b in row if b <= left]
        outside_right = [(a + b) / 2 for a, b in row if a >= right]
        assert outside_left and outside_right, f"no cut beside the artwork on row {y}"
        distances["left"].append(left - outside_left[-1])
        distances["right"].append(outside_right[0] - right)
    for x in range(left + (right - left) // 4, right - (right - left) // 4, 7):
        column = runs([cut_at(x, y) for y in range(height)])
        above = [(a + b) / 2 for a, b in column if b <= top]
        below = [(a + b) / 2 for a, b in column if a >= bottom]
        assert above and below, f"no cut above or below the artwork in column {x}"
        distances["top"].append(top - above[-1])
        distances["bottom"].append(below[0] - bottom)
    for edge, values in distances.items():
        worst = max(abs(v / PX_PER_MM - OFFSET_MM) for v in values)
        mean = sum(values) / len(values) / PX_PER_MM
        print(f"{edge}: {mean:.3f} mm (worst deviation {worst:.3f} mm over {len(values)} samples)")
        assert worst <= TOLERANCE_MM, f"the cut lies {mean:.3f} mm outside the {edge} edge, not {OFFSET_MM} mm"


def header(w, caption):
    item = w.find(contains=caption + "   ", role="statictext")
    return item.name if item else None


def smoothing_off_offset_3mm(w):
    """On Prepare: cut line smoothing dragged to Off, the offset dragged to its 5 mm end
    and stepped back to 3 mm with the arrow keys; the sliders unlock once tracing ends."""
    smoothing_off(w)
    offset = w.wait_item(object="cut_offset_slider", enabled=True, stable=1.0)
    w.drag((offset.cx, offset.cy), (offset.x + offset.w + 40, offset.cy))
    w.wait_until(lambda: header(w, "Cut line offset") == "Cut line offset   5 mm", 10,
                 "the offset header to read 5 mm")
    w.key("Left", "Left")
    w.wait_until(lambda: header(w, "Cut line offset") == "Cut line offset   3 mm", 10,
                 "the offset header to read 3 mm")


def main():
    with tempfile.TemporaryDirectory() as folder:
        png = os.path.join(folder, "rect.png")
        pdf = os.path.join(folder, "exported.pdf")
        rectangle_png(png)
        with RealWindow(PROGRAM, args=[png]) as w:
            to_prepare(w, "rect.png", "Print & Cut Sticker")

            # The sliders unlock once tracing has finished.
            smoothing_off_offset_3mm(w)
            w.screenshot("prepare.png")

            # The Preview step lists the job's layers; a switch only changes the preview.
            w.click(w.wait_item(name="Preview artwork", role="button", enabled=True))
            # The step slides in: click the switch once it stays put.
            layer = w.wait_item(name="Cut line \u00b7 magenta", role="checkbox", timeout=30, stable=1.0)
            assert w.find(name="Printed artwork", role="checkbox") is not None, "no printed artwork row"
            w.click(layer)
            w.wait_until(lambda: (c := w.find(name="Cut line \u00b7 magenta", role="checkbox")) is not None
                         and "checked" not in c.states, 10, "the cut line switch to be off")
            w.click(w.wait_item(name="Cut line \u00b7 magenta", role="checkbox", stable=0.5))
            w.wait_until(lambda: "checked" in w.find(name="Cut line \u00b7 magenta", role="checkbox").states, 10,
                         "the cut line switch to be on again")
            w.screenshot("preview.png")

            export_with_ctrl_s(w, pdf, dialog_shot="dialog.png")
            w.screenshot("exported.png")
            w.close_window()
            code = w.wait_exit(60)
            assert code == 0, f"the program ended with code {code}:\n{w.output()[-3000:]}"
        check = subprocess.run(["qpdf", "--check", pdf], capture_output=True, text=True)
        assert check.returncode == 0, check.stdout + check.stderr
        cut, art = separations(pdf, folder)
        check_offset(cut, art)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
