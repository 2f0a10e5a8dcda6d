#!/usr/bin/python3
"""An EPS of 20,000 boxes inside one clip in the real program: drawing it for the
preview and preparing its design take seconds, while the window goes on answering.
The busy panel shows, a click on its Cancel stops the opening, and quitting
while the opening runs ends the program cleanly. Left alone, the artwork
opens; a change of the cut offset after that keeps the window answering clicks
while the design and its cut lines are made again, and the exported PDF is valid
and carries the cut line's CutContour plate. Driven with real pointer and key
events in Xvfb.

    large_artwork_test.py <kestraline program> <harness folder>
"""
import math
import os
import sys
import time

PROGRAM, HARNESS = sys.argv[1], sys.argv[2]
sys.path.insert(0, HARNESS)
from realwindow import RealWindow, scratch_folder  # noqa: E402
from steps import check_cut_export, coloured_share, export_with_ctrl_s  # noqa: E402

BUSY = "Preparing your artwork\u2026"
BOXES = 20000
# The stop and the quit need an opening still running when they are asked: ten
# times the boxes keep it running for seconds even on a fast machine.
STOPPED_BOXES = 200000
# Longer than any click takes to show on a loaded machine: only a hang reaches it.
HANG = 10.0


def clipped_boxes_eps(path, boxes=BOXES):
    """Many filled boxes painted under one clip of 400 segments, as a drawing
    program exports a clip group."""
    lines = ["%!PS-Adobe-3.0 EPSF-3.0", "%%BoundingBox: 0 0 600 600", "%%EndComments", "newpath 580 300 moveto"]
    for i in range(1, 400):
        a = 2 * math.pi * i / 400
        r = 280 + 10 * math.sin(7 * a)
        lines.append(f"{300 + r * math.cos(a):.4f} {300 + r * math.sin(a):.4f} lineto")
    lines.append("closepath clip newpath")
    for i in range(boxes):
        lines.append(f"{i % 7 / 7:.2f} 0.4 0.6 setrgbcolor {(i * 37) % 580} {(i * 91) % 580} moveto "
                     "15 0 rlineto 0 12 rlineto -15 0 rlineto closepath fill")
    lines += ["showpage", "%%EOF", ""]
    with open(path, "w") as f:
        f.write("\n".join(lines))


def opened(w, timeout):
    """Waits for the artwork's line under its name and the busy panel gone."""
    w.wait_item(contains=f"{BOXES} shapes", role="statictext", timeout=timeout)
    w.wait_until(lambda: w.find(name=BUSY) is None, timeout, "the design to be prepared")


def note(w):
    item = w.find(object="note_text")
    return item.name if item else None


def names(w):
    return sorted(item.name for item in w.items() if item.name)


def canvas_look(w):
    """A sample of the preview's pixels: it changes when the cut lines are drawn anew.
    The note need not change, as the cut keeps its count and the page its size."""
    canvas = w.find(object="canvas_image")
    image = w.grab()
    return tuple(image.pixel(x, y) for y in range(canvas.y, canvas.y + canvas.h, 3)
                 for x in range(canvas.x, canvas.x + canvas.w, 3))


def options_probe(w):
    """Clicks "More options" (or "Fewer options"), which shows or hides the further
    options; the seconds until the window shows the change."""
    shown = names(w)
    button = w.find(name="More options", role="button") or w.find(name="Fewer options", role="button")
    clicked = time.monotonic()
    w.click(button)
    try:
        w.wait_until(lambda: names(w) != shown, 30, "the further options to show or hide")
    except Exception:
        w.screenshot("probe_failed.png")
        raise
    return time.monotonic() - clicked


def main():
    folder = scratch_folder("kl-large-artwork-")
    eps = os.path.join(folder, "boxes.eps")
    clipped_boxes_eps(eps)
    many = os.path.join(folder, "many boxes.eps")
    clipped_boxes_eps(many, STOPPED_BOXES)
    keep = os.environ.get("KL_REALWINDOW_KEEP")

    # Cancel while the artwork is drawn: acted on at once, nothing opens.
    with RealWindow(PROGRAM, args=[many], size=(1600, 1000), keep=keep) as w:
        w.wait_item(name=BUSY, timeout=60)
        cancel = w.wait_item(name="Cancel", role="button", enabled=True, timeout=10)
        time.sleep(0.3)
        clicked = time.monotonic()
        w.click(cancel)
        # The log names the stop only when the opening was still running when Cancel
        # was taken.
        w.wait_until(lambda: w.find(name=BUSY) is None, 60, "the busy panel to go after Cancel")
        answered = time.monotonic() - clicked
        w.wait_until(lambda: "[load] opening stopped by the user" in w.program_log(), 30, "the stop in the log")
        time.sleep(8)
        assert w.find(contains=f"{STOPPED_BOXES} shapes") is None, "the stopped opening still arrived"
        w.screenshot("cancelled.png")
        print(f"Cancel was acted on in {answered:.2f} s while the artwork was being drawn")

    # Quitting while the artwork is drawn and its design prepared ends the program
    # cleanly.
    with RealWindow(PROGRAM, args=[many], size=(1600, 1000), keep=keep) as w:
        w.wait_item(name=BUSY, timeout=60)
        time.sleep(0.3)
        assert w.find(contains=f"{STOPPED_BOXES} shapes") is None, "opened before the close request: nothing to stop"
        closing = time.monotonic()
        w.close_window()
        code = w.wait_exit(60)
        print(f"ended {time.monotonic() - closing:.1f} s after the close request, repeats {w.close_repeats}")
        assert code == 0, f"the program ended with code {code}:\n{w.output()[-3000:]}"

    # Left alone: the artwork opens, its design is prepared, the export is valid.
    with RealWindow(PROGRAM, args=[eps], size=(1600, 1000), keep=keep) as w:
        opened(w, 180)
        w.click(w.wait_item(name="Next", role="button", enabled=True, timeout=30, stable=0.5))
        w.wait_item(name="Print & Cut Sticker", role="pagetab", timeout=30)
        w.click(w.wait_item(name="Next", role="button", enabled=True, timeout=30, stable=0.5))
        w.wait_until(lambda: getattr(w.find(object="wizard_heading"), "name", None) == "Make it yours.", 60,
                     "the Prepare step")
        w.wait_until(lambda: w.find(name=BUSY) is None, 120, "the design to be prepared")
        # The Wizard's first picture of so many boxes is drawn behind its empty page:
        # the boxes then show, without anything else being asked.
        w.wait_until(lambda: coloured_share(w.grab(), w.find(object="canvas_image")) >= 0.05, 120,
                     "the boxes to show in the Wizard's preview")
        w.screenshot("prepare.png")

        # A larger cut offset, set on the slider with the pointer: the design and
        # its cut lines are made again while clicks on "More options" go on being
        # taken. How long each click takes is a figure of the stall benchmark; here
        # only a window that stopped answering fails.
        idle = max(options_probe(w) for _ in range(4))
        before = note(w)
        slider = w.wait_item(object="cut_offset_slider", timeout=10, stable=0.5)
        looked = canvas_look(w)
        w.click_at(slider.x + int(slider.w * 0.8), slider.cy)
        slowest = 0.0
        probes = 0
        deadline = time.monotonic() + 120
        while (note(w) == before and canvas_look(w) == looked) or w.find(name=BUSY) is not None:
            assert time.monotonic() < deadline, "the new cut lines never arrived"
            slowest = max(slowest, options_probe(w))
            probes += 1
        w.screenshot("offset_changed.png")
        print(f"the offset change landed; {probes} clicks on More options, the slowest taken in {slowest:.2f} s "
              f"(idle: {idle:.2f} s)")
        assert slowest < HANG, f"the window stopped answering for {slowest:.2f} s"

        pdf = os.path.join(folder, "boxes job.pdf")
        export_with_ctrl_s(w, pdf)
        check_cut_export(pdf)
        print("the exported PDF passes qpdf --check and has its CutContour plate")
    print("3 passed, 0 failed")


if __name__ == "__main__":
    main()
