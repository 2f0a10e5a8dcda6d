#!/usr/bin/python3
"""A photo of about 10 MP in the real program: the first Next after its trace makes
the design's outlines, which take seconds, while the window goes on answering. The
job step shows at once with the busy panel over it; a click on its Cancel is acted
on, the preparation's result never lands and the design stays the traced
image; quitting while another job's preparation runs ends the program cleanly.
Left alone, the preparation ends, the outline arrives (one cut line round the
photo) and the exported PDF holds the printed photo and its CutContour plate.
Driven with real pointer and key events in Xvfb.

    large_photo_test.py <kestraline program> <harness folder>
"""
import os
import subprocess
import sys
import time

PROGRAM, HARNESS = sys.argv[1], sys.argv[2]
sys.path.insert(0, HARNESS)
from realwindow import RealWindow, scratch_folder  # noqa: E402
from steps import export_with_ctrl_s, plates  # noqa: E402

BUSY = "Preparing your artwork\u2026"
JOB_HEADING = "What would you like to do?"
WIDTH, HEIGHT = 4000, 2650


def heading(w):
    item = w.find(object="wizard_heading")
    return item.name if item else None


def traced(w, name):
    """Waits until the picture is open and its trace is over: the busy panel gone for a
    few seconds and Next enabled."""
    w.wait_item(name=name, role="statictext", timeout=120)
    quiet = [None]

    def settled():
        if w.find(name=BUSY) is not None:
            quiet[0] = None
            return False
        quiet[0] = quiet[0] or time.monotonic()
        return time.monotonic() - quiet[0] > 2
    w.wait_until(settled, 240, "the trace to end")
    return w.wait_item(name="Next", role="button", enabled=True, timeout=30)


def next_while_preparing(w, name):
    """Next after the trace: the job step's heading shows while the busy panel does,
    so the window drew its new step while the outlines were still being made."""
    first = heading(w)
    w.click(traced(w, name))
    seen = {}

    def job_step_shown():
        seen["heading"], seen["busy"] = heading(w), w.find(name=BUSY) is not None
        return seen["heading"] not in (None, first)
    w.wait_until(job_step_shown, 30, "the job step's heading")
    assert seen["heading"] == JOB_HEADING, seen
    assert seen["busy"], f"the outlines were made before the window drew again: {seen}"


def main():
    folder = scratch_folder("kl-large-photo-")
    photo = os.path.join(folder, "photo.png")
    # Smooth colour fields with grain, which trace into tens of thousands of shapes
    # tiling the picture, as a photo does.
    subprocess.run(["convert", "-seed", "7", "-size", f"{WIDTH}x{HEIGHT}", "plasma:fractal", "-blur", "0x3",
                    "-attenuate", "0.4", "+noise", "Gaussian", photo], check=True)
    keep = os.environ.get("KL_REALWINDOW_KEEP")

    with RealWindow(PROGRAM, args=[photo], size=(1600, 1000), keep=keep) as w:
        next_while_preparing(w, "photo.png")
        cancel = w.wait_item(name="Cancel", role="button", enabled=True, timeout=10)
        clicked = time.monotonic()
        w.click(cancel)
        # "Preparing stopped." shows only when the Cancel stopped the preparation; had the
        # outlines been made first, there would be nothing to stop.
        w.wait_until(lambda: w.find(name=BUSY) is None, 60, "the busy panel to go after Cancel")
        answered = time.monotonic() - clicked
        w.wait_item(contains="Preparing stopped.", role="statictext", timeout=30)
        # The design went back to the traced image, whose cut line is there at once.
        w.wait_until(lambda: w.find(contains="No cut line remains") is None, 10, "no advice about a missing cut line")
        w.screenshot("cancelled.png")
        print(f"Cancel was acted on in {answered:.2f} s while the outlines were being made")

        # Another job prepares the design anew; quitting while that runs ends the
        # program cleanly.
        w.click(w.wait_item(name="Cut Only", role="pagetab", timeout=10))
        w.wait_item(name=BUSY, timeout=10)
        closing = time.monotonic()
        w.close_window()
        code = w.wait_exit(60)
        print(f"ended {time.monotonic() - closing:.1f} s after the close request, repeats {w.close_repeats}")
        assert code == 0, f"the program ended with code {code}:\n{w.output()[-3000:]}"
        print("quitting while the design was prepared ended the program cleanly")

    with RealWindow(PROGRAM, args=[photo], size=(1600, 1000), keep=keep) as w:
        next_while_preparing(w, "photo.png")
        started = time.monotonic()
        w.wait_until(lambda: w.find(name=BUSY) is None, 240, "the preparation to end")
        print(f"the design was prepared in {time.monotonic() - started:.1f} s")
        card = w.wait_item(name="Print & Cut Sticker", role="pagetab", timeout=10)
        assert "checked" in card.states, card
        w.click(w.wait_item(name="Next", role="button", enabled=True, timeout=30, stable=0.5))
        w.wait_until(lambda: heading(w) == "Make it yours.", 60, "the Prepare step")
        # The outline arrived: the design is cut once round the photo.
        w.wait_item(contains="mm \u00b7 1 cut line", role="statictext", timeout=120)
        w.screenshot("prepare.png")
        pdf = os.path.join(folder, "photo job.pdf")
        export_with_ctrl_s(w, pdf)
        subprocess.run(["qpdf", "--check", pdf], check=True, stdout=subprocess.DEVNULL)
        names = plates(pdf)
        assert "p(CutContour).tif" in names, names
        assert {"p(Cyan).tif", "p(Magenta).tif", "p(Yellow).tif"} <= set(names), names
        print("the exported PDF has the photo and its CutContour plate:", names)
    print("3 passed, 0 failed")


if __name__ == "__main__":
    main()
