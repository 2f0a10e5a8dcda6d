"""The Wizard's Smart Select step in the real window, on the AI helper's stand-in models.

Opens a photo of a red disk on grey, walks to the Prepare step with job "Print & Cut
Sticker", starts "Select a photo subject…", waits for the analysis, clicks the disk on the
canvas, presses "Apply mask" and exports with Ctrl+S: the written cut line follows the disk's
mask (smart_select_window.py says how it is checked). Screenshots of each state are kept in
the run's folder.
"""
import os
import sys
import tempfile

# Nothing is written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import smart_select_window as ssw  # noqa: E402  (it puts the harness on the path)
from steps import export_with_ctrl_s  # noqa: E402


def main():
    with tempfile.TemporaryDirectory() as folder:
        png = os.path.join(folder, "disk.png")
        pdf = os.path.join(folder, "subject.pdf")
        ssw.photo_png(png)
        with ssw.start(folder, png) as w:
            offset_mm = ssw.click_subject_in_wizard(w)
            w.screenshot("clicked.png")
            w.click(w.wait_item(name="Apply mask", role="button", enabled=True, timeout=30, stable=1.0))
            # The mask is built, the session ends and the Prepare options return.
            w.wait_item(name="Edit photo subject\u2026", role="button", timeout=120)
            assert w.find(name="Select your photo subject", role="statictext") is None
            w.screenshot("applied.png")
            export_with_ctrl_s(w, pdf)
            w.screenshot("exported.png")
            ssw.close(w)
        ssw.check_exported_cut(pdf, folder, offset_mm)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
