#!/usr/bin/python3
"""An EPS of many small objects in the real program: the artwork is shown (its
name, shape count and preview) while its design and cut line are still being
prepared, and the cut lands afterwards. Until it lands the window says it is
still at work (the busy panel with its Cancel), and what the user does in the
meantime uses no cut that is not there: Ctrl+S writes nothing and the Next
button waits for the design. The busy panel goes when the design lands; the
Wizard then goes on to its Prepare step and the exported PDF is valid and
carries the cut line's CutContour plate. Driven with real pointer and key
events in Xvfb.

    cut_after_shown_test.py <kestraline program> <harness folder>
"""
import os
import sys
import time

PROGRAM, HARNESS = sys.argv[1], sys.argv[2]
sys.path.insert(0, HARNESS)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
from realwindow import RealWindow, scratch_folder  # noqa: E402
from steps import BUSY, check_cut_export, export_with_ctrl_s, wait_artwork_shown, windows  # noqa: E402
from many_objects_eps import many_objects_eps  # noqa: E402

# Enough objects that the design's preparation takes seconds longer than drawing
# the page, on a fast machine too.
OBJECTS = 300000


def main():
    folder = scratch_folder("kl-cut-after-shown-")
    eps = os.path.join(folder, "mosaic.eps")
    many_objects_eps(eps, OBJECTS)
    keep = os.environ.get("KL_REALWINDOW_KEEP")

    with RealWindow(PROGRAM, args=[eps], size=(1600, 1000), keep=keep) as w:
        # Shown: the artwork's line and its preview drawn, while the design is
        # still to come: Next waits for it, and the busy panel says why.
        wait_artwork_shown(w, OBJECTS)
        next_button = w.find(name="Next", role="button")
        assert next_button is not None and not next_button.enabled, "the design had landed with the artwork"
        assert w.find(name=BUSY) is not None and w.find(name="Cancel", role="button") is not None, \
            "the artwork is shown without its cut and nothing says the design is still being prepared"
        w.screenshot("shown.png")

        # Acting before the cut has landed: Ctrl+S opens no save dialog and writes
        # nothing, a click on Next does not leave the Import step.
        w.key("ctrl+s")
        w.click_at(next_button.cx, next_button.cy)
        time.sleep(0.5)
        early = windows(w)
        assert early == [w.window_id], f"a dialog opened before the cut was made: {early}"
        assert getattr(w.find(object="wizard_heading"), "name", None) == "Let\u2019s prepare your artwork.", \
            "the Wizard moved on before the design was ready"

        # The design lands by itself and the busy panel goes with it, not before:
        # while it shows, Next still waits. The user goes on to the Prepare step.
        def landed():
            # Next first: the busy panel goes before Next is enabled, never after.
            ready = getattr(w.find(name="Next", role="button"), "enabled", False)
            busy = w.find(name=BUSY) is not None
            assert not (busy and ready), "Next was enabled while the busy panel still showed"
            return ready
        w.wait_until(landed, 600, "the design to land")
        w.click(w.wait_item(name="Next", role="button", enabled=True, timeout=60, stable=0.5))
        w.wait_item(name="Print & Cut Sticker", role="pagetab", timeout=60)
        w.click(w.wait_item(name="Next", role="button", enabled=True, timeout=600, stable=0.5))
        w.wait_until(lambda: getattr(w.find(object="wizard_heading"), "name", None) == "Make it yours.", 60,
                     "the Prepare step")
        w.wait_item(name="Preview artwork", role="button", enabled=True, timeout=600, stable=0.5)
        w.screenshot("prepare.png")

        pdf = os.path.join(folder, "mosaic job.pdf")
        export_with_ctrl_s(w, pdf)
        check_cut_export(pdf)
        print("shown before its cut, the busy panel showing until it landed; Ctrl+S and Next waited for it; the "
              "exported PDF passes qpdf --check and has its CutContour plate")
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
