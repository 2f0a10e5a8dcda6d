#!/usr/bin/python3
"""A PDF page with a crop box whose one shape, a blue square, is clipped to a circle,
in the real program: chosen through the open dialog and walked to the Prepare step.
What prints is the circle, and the cut line goes round it, so the Prepare step's note
says nothing of a bleed of the file's own (the square's hidden corners are no bleed).
With the cut line moved 2 mm inside, the note says the artwork runs 2.0 mm past it,
and the exported PDF prints the blue ink 2.0 mm past its CutContour line; with 3 mm
of the program's bleed added, the note says it shows 1.0 mm past the file's own and
the export prints the ink 3.0 mm past the line. The exports are valid. Driven with
real pointer and key events in Xvfb.

    clipped_bleed_pdf_test.py <kestraline program> <harness folder>
"""
import os
import re
import subprocess
import sys
import tempfile
import time

PROGRAM, HARNESS = sys.argv[1], sys.argv[2]
sys.path.insert(0, HARNESS)
from realwindow import RealWindow, scratch_folder  # noqa: E402
from steps import circle_clip, export_with_ctrl_s, inked_box, open_to_prepare, pdf_bytes, separate  # noqa: E402

BUSY = "Preparing your artwork\u2026"
OWN = "This file has its own bleed"
DPI = 288
MM_PER_PX = 25.4 / DPI


def clipped_pdf(path):
    """A 300 pt page cropped to 260 pt; a 140 pt blue square under a clip to the
    circle of radius 50 pt at the page's centre: the square's corners run 20 pt
    (7.1 mm) past the circle, hidden."""
    circle = circle_clip(150, 50)
    content = ("q " + circle + "0.1 0.3 0.8 rg 80 80 140 140 re f Q").encode()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /CropBox [20 20 280 280] /Contents 4 0 R "
        b"/Resources << >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    ]
    with open(path, "wb") as f:
        f.write(pdf_bytes(objects))


def note(w):
    item = w.find(object="note_text")
    return item.name if item else ""


def set_slider(w, slider_object, header, lowest, wanted):
    """Drags the slider past its left end, to its `lowest` value and with the key
    focus, then moves it up a millimetre a key press until its header reads `wanted`."""
    slider = w.wait_item(object=slider_object, enabled=True, timeout=90, stable=1.0)
    caption = re.compile(re.escape(header) + r"\s+(-?[0-9.]+) mm")

    def reads(mm):
        item = w.find(contains=header, role="statictext")
        found = caption.search(item.name) if item else None
        return found is not None and abs(float(found.group(1)) - mm) < 0.05
    w.drag((slider.cx, slider.cy), (max(0, slider.x - 20), slider.cy))
    w.wait_until(lambda: reads(lowest), 10, f"{header!r} to read {lowest} mm")
    for step in range(lowest + 1, wanted + 1):
        w.key("Right")
        w.wait_until(lambda: reads(step), 10, f"{header!r} to read {step} mm")


def settled_note(w, what):
    """The Prepare step's note once the design is made again after the last change:
    nothing busy and the same text for three seconds."""
    deadline = time.monotonic() + 120
    last, since = None, time.monotonic()
    while time.monotonic() < deadline:
        now = note(w) if w.find(name=BUSY) is None else None
        if now != last:
            last, since = now, time.monotonic()
        elif now is not None and "cut line" in now and time.monotonic() - since >= 3:
            return now
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}; the note reads {last!r}")


def ink_past_cut_mm(pdf):
    """How far the blue ink reaches past the CutContour line on each side, in mm."""
    subprocess.run(["qpdf", "--check", pdf], check=True, stdout=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as folder:
        plates = separate(pdf, folder, DPI)
        cut = inked_box(plates["CutContour"])
        ink = inked_box(plates["Cyan"])
    assert cut and ink, f"plates: cut line {cut}, blue ink {ink}"
    # The line's box holds its stroke, a 0.25 pt line a pixel wide here: its middle
    # is half a pixel further in.
    stroke = 1
    cut = (cut[0] + stroke / 2, cut[1] + stroke / 2, cut[2] - stroke / 2, cut[3] - stroke / 2)
    return [(cut[0] - ink[0]) * MM_PER_PX, (cut[1] - ink[1]) * MM_PER_PX,
            (ink[2] - cut[2]) * MM_PER_PX, (ink[3] - cut[3]) * MM_PER_PX]


def expect_past(pdf, mm):
    sides = ink_past_cut_mm(pdf)
    assert all(abs(s - mm) <= 0.3 for s in sides), \
        f"{os.path.basename(pdf)}: the ink runs {', '.join(f'{s:.2f}' for s in sides)} mm past the cut, not {mm}"


def main():
    folder = scratch_folder("kl-clipped-bleed-")
    source = os.path.join(folder, "clipped.pdf")
    clipped_pdf(source)
    own_only = os.path.join(folder, "own bleed.pdf")
    with_bleed = os.path.join(folder, "with bleed.pdf")
    with RealWindow(PROGRAM, size=(1600, 1000), keep=os.environ.get("KL_REALWINDOW_KEEP")) as w:
        open_to_prepare(w, source, "Print & Cut Sticker")
        first = settled_note(w, "the design to be prepared")
        w.screenshot("clipped.png")
        assert OWN not in first, f"the clipped-away square is taken for the file's bleed: {first!r}"

        set_slider(w, "cut_offset_slider", "Cut line offset", -5, -2)
        inside = settled_note(w, "the note for the cut 2 mm inside")
        w.screenshot("cut inside.png")
        assert "its artwork runs 2.0 mm past the cut line and prints as designed. Kestraline adds no bleed of " \
               "its own." in inside, inside
        export_with_ctrl_s(w, own_only)

        set_slider(w, "bleed_slider", "Extra colour beyond the cut", 0, 3)
        bled = settled_note(w, "the note with the program's bleed")
        w.screenshot("with bleed.png")
        assert "its artwork runs 2.0 mm past the cut line and prints as designed. Kestraline's 3.0 mm bleed " \
               "goes under it and shows only past 2.0 mm: 1.0 mm more in the edge colour" in bled, bled
        export_with_ctrl_s(w, with_bleed)
    expect_past(own_only, 2.0)
    expect_past(with_bleed, 3.0)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
