"""The TRACING sliders while the trace is edited as vector artwork, in the real window.

A PNG walked to the Wizard's Prepare step is edited as vector artwork; in Advanced the
banner says the tracing settings are locked, and the five TRACING sliders take no input.
Assistive technology must hear that too: each slider is reported disabled, not as a
live control that ignores every key. "Back to Tracing" unlocks them: they are reported
enabled again, and an arrow key moves one.

Usage: locked_tracing_sliders_test.py <kestraline program> <folder of realwindow.py>
"""
import os
import sys

sys.path.insert(0, sys.argv[2])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from realwindow import RealWindow, scratch_folder  # noqa: E402
from steps import open_to_prepare, red_badge_png  # noqa: E402
from sidebar import into_view  # noqa: E402

SLIDERS = ["Colours", "Trace smoothing", "Noise removal", "Corners", "Simplify"]


def sliders(w):
    return {name: w.find(name=name, role="slider", shown=False) for name in SLIDERS}


def main():
    folder = scratch_folder("kl-locked-sliders-")
    png = os.path.join(folder, "badge.png")
    red_badge_png(png)
    with RealWindow(sys.argv[1], keep=os.environ.get("KL_REALWINDOW_KEEP")) as w:
        open_to_prepare(w, png, "Print & Cut Sticker")
        w.click(w.wait_item(name="Advanced", role="pagetab", stable=1.0, timeout=30))
        w.wait_item(name="Editing the trace as vector artwork", role="statictext", shown=False, timeout=30)
        live = [name for name, s in sliders(w).items() if s is None or s.enabled]
        assert not live, f"locked TRACING sliders reported as live controls: {live}"

        w.click(into_view(w, name="Back to Tracing", role="button", enabled=True))
        w.wait_until(lambda: all(s is not None and s.enabled for s in sliders(w).values()), 30,
                     "the TRACING sliders to be reported enabled")
        corners = into_view(w, name="Corners", role="slider")
        before = w.find(name="Corners", role="slider", shown=False).value
        w.click_at(corners.cx, corners.cy)
        w.key("Left", "Left")
        w.wait_until(lambda: w.find(name="Corners", role="slider", shown=False).value != before, 10,
                     "an arrow key to move the unlocked Corners slider")

        w.close_window()
        assert w.wait_exit(60) == 0, "the program did not end cleanly"
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
