#!/usr/bin/python3
"""An EPS of 20,000 boxes inside one clip in the real program: drawing it for the
preview and preparing its design take seconds, while the window goes on answering.
The busy panel shows, a click on its Cancel stops the opening at once, and quitting
while the opening runs ends the program cleanly. Left alone, the artwork
opens and the exported PDF is valid. Driven with real pointer and key events in Xvfb.

    large_artwork_test.py <kestraline program> <harness folder>
"""
import math
import os
import subprocess
import sys
import time

PROGRAM, HARNESS = sys.argv[1], sys.argv[2]
sys.path.insert(0, HARNESS)
from realwindow import RealWindow, scratch_folder  # noqa: E402
from steps import export_with_ctrl_s  # noqa: E402

BUSY = "Preparing your artwork\u2026"
BOXES = 20000


def clipped_boxes_eps(path):
    """Many filled boxes painted under one clip of 400 segments, as a drawing
    program exports a clip group."""
    lines = ["%!PS-Adobe-3.0 EPSF-3.0", "%%BoundingBox: 0 0 600 600", "%%EndComments", "newpath 580 300 moveto"]
    for i in range(1, 400):
        a = 2 * math.pi * i / 400
        r = 280 + 10 * math.sin(7 * a)
        lines.append(f"{300 + r * math.cos(a):.4f} {300 + r * math.sin(a):.4f} lineto")
    lines.append("closepath clip newpath")
    for i in range(BOXES):
        lines.append(f"{i % 7 / 7:.2f} 0.4 0.6 setrgbcolor {(i * 37) % 580} {(i * 91) % 580} moveto "
                     "15 0 rlineto 0 12 rlineto -15 0 rlineto closepath fill")
    lines += ["showpage", "%%EOF", ""]
    with open(path, "w") as f:
        f.write("\n".join(lines))


def log_text(w):
    path = w.env().get("TESSAVAL_TEST_LOG_FILE")
    if not path or not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def opened(w, timeout):
    """Waits for the artwork's line under its name and the busy panel gone."""
    w.wait_item(contains=f"{BOXES} shapes", role="statictext", timeout=timeout)
    w.wait_until(lambda: w.find(name=BUSY) is None, timeout, "the design to be prepared")


def main():
    folder = scratch_folder("kl-large-artwork-")
    eps = os.path.join(folder, "boxes.eps")
    clipped_boxes_eps(eps)
    keep = os.environ.get("KL_REALWINDOW_KEEP")

    # Cancel while the artwork is drawn: acted on at once, nothing opens.
    with RealWindow(PROGRAM, args=[eps], size=(1600, 1000), keep=keep) as w:
        w.wait_item(name=BUSY, timeout=60)
        cancel = w.wait_item(name="Cancel", role="button", enabled=True, timeout=10)
        time.sleep(1.0)
        clicked = time.monotonic()
        w.click(cancel)
        # A window busy on its UI thread would answer only once the drawing is made.
        w.wait_until(lambda: w.find(name=BUSY) is None, 2, "the busy panel to go after Cancel")
        answered = time.monotonic() - clicked
        w.wait_until(lambda: "[load] opening stopped by the user" in log_text(w), 10, "the stop in the log")
        time.sleep(8)
        assert w.find(contains=f"{BOXES} shapes") is None, "the stopped opening still arrived"
        w.screenshot("cancelled.png")
        print(f"Cancel was acted on in {answered:.2f} s while the artwork was being drawn")

    # Quitting while the artwork is drawn and its design prepared ends the program
    # cleanly.
    with RealWindow(PROGRAM, args=[eps], size=(1600, 1000), keep=keep) as w:
        w.wait_item(name=BUSY, timeout=60)
        time.sleep(1.0)
        assert w.find(contains=f"{BOXES} shapes") is None, "opened before the close request: nothing to stop"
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
        w.screenshot("prepare.png")
        pdf = os.path.join(folder, "boxes job.pdf")
        export_with_ctrl_s(w, pdf)
        subprocess.run(["qpdf", "--check", pdf], check=True, stdout=subprocess.DEVNULL)
        print("the exported PDF passes qpdf --check")
    print("3 passed, 0 failed")


if __name__ == "__main__":
    main()
