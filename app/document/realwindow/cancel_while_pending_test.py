#!/usr/bin/python3
"""Cancel while a large opened artwork's design is still being prepared, in the
real program: the artwork without its design can be neither cut nor exported, so
the Cancel stops the opening. The window goes back to its first step with nothing
open and says the opening stopped, and the user goes on: another file opened
through the open dialog reaches the Prepare step and its exported PDF is valid and
carries the CutContour plate. Driven with real pointer and key events in Xvfb.

    cancel_while_pending_test.py <kestraline program> <harness folder>
"""
import os
import sys
import time

PROGRAM, HARNESS = sys.argv[1], sys.argv[2]
sys.path.insert(0, HARNESS)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
from realwindow import RealWindow, scratch_folder  # noqa: E402
from steps import BUSY, check_cut_export, export_with_ctrl_s, open_to_prepare, wait_artwork_shown  # noqa: E402
from many_objects_eps import many_objects_eps  # noqa: E402

# Enough objects that the design is still being prepared well after the page is
# drawn, on a fast machine too.
OBJECTS = 300000


def main():
    folder = scratch_folder("kl-cancel-while-pending-")
    large = os.path.join(folder, "mosaic.eps")
    many_objects_eps(large, OBJECTS)
    small = os.path.join(folder, "small.eps")
    many_objects_eps(small, 40)
    keep = os.environ.get("KL_REALWINDOW_KEEP")

    with RealWindow(PROGRAM, args=[large], size=(1600, 1000), keep=keep) as w:
        wait_artwork_shown(w, OBJECTS)
        w.click(w.wait_item(name="Cancel", role="button", timeout=60))

        # The opening stopped: the busy panel goes, nothing is left half-opened
        # (no artwork line, Next waits for a file) and the window says why.
        w.wait_until(lambda: w.find(name=BUSY) is None, 60, "the busy panel to go")
        time.sleep(1.0)
        assert w.find(contains=f"{OBJECTS} shapes") is None, \
            "Cancel left the artwork shown with no design and no way on"
        w.wait_item(contains="Opening stopped", timeout=30)
        next_button = w.find(name="Next", role="button")
        assert next_button is None or not next_button.enabled, "Next was enabled with nothing open"
        assert getattr(w.find(object="wizard_heading"), "name", None) == "Let\u2019s prepare your artwork.", \
            "the Wizard left its first step"
        w.screenshot("stopped.png")

        # The user goes on with another file to an export with its cut.
        open_to_prepare(w, small, "Print & Cut Sticker")
        w.wait_item(name="Preview artwork", role="button", enabled=True, timeout=300, stable=0.5)
        pdf = os.path.join(folder, "small job.pdf")
        export_with_ctrl_s(w, pdf)
        check_cut_export(pdf)
        print("Cancel while the design was pending stopped the opening and left nothing half-opened; another "
              "file then reached Prepare and its exported PDF passes qpdf --check and has its CutContour plate")
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
