"""A trace stopped with Cancel on the Import step leaves the image open and Next shut.

Opens a large photo of noise (its trace takes a while; a larger one is refused at once by
the sampled shape estimate, before any trace runs: at 3500 px this noise is estimated right
at the refusal, so the size keeps well under it and the seed fixes the noise), presses the Import step's Cancel
while the trace runs, and checks the Wizard in the real window: the image stays open
with the stopped-tracing note, and Next is disabled, for assistive technology and on
screen, since there is no traced result to move on with (a Next that looks ready but
does nothing leaves the user stuck).

Usage: stopped_trace_test.py <kestraline program> <folder of realwindow.py>
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, sys.argv[2])
from realwindow import RealWindow, scratch_folder  # noqa: E402

STOPPED = "Tracing stopped"


def next_button(w):
    return w.find(name="Next", role="button")


def main():
    folder = scratch_folder("kl-stopped-trace-")
    photo = os.path.join(folder, "noise photo.jpg")
    subprocess.run(["convert", "-seed", "7", "-size", "2800x2800", "xc:gray", "+noise", "Random", "-quality", "85",
                    photo],
                   check=True)
    with RealWindow(sys.argv[1], args=[photo], keep=os.environ.get("KL_REALWINDOW_KEEP")) as w:
        w.wait_item(name=os.path.basename(photo), role="statictext", timeout=90)
        w.click(w.wait_item(name="Cancel", role="button", enabled=True, stable=0.6, timeout=90))
        w.wait_item(contains=STOPPED, role="statictext", timeout=60)
        w.wait_until(lambda: w.find(name="Cancel", role="button") is None, 30, "the Cancel button to go")
        button = next_button(w)
        assert button is not None, "the Import step has no Next button"
        assert not button.enabled, f"Next offers to go on without a traced result: {sorted(button.states)}"
        # Drawn as disabled too: the label is dimmed, not white.
        image = w.grab("stopped.png")
        label = w.find(name="Next", role="statictext")
        brightest = max(sum(image.pixel(x, label.cy)) for x in range(label.x, label.x + label.w))
        assert brightest < 600, f"Next is drawn as enabled (label brightness {brightest})"
        w.click_at(button.cx, button.cy)
        # Nothing is to happen: give a wrongly accepted click time to show.
        time.sleep(2)
        assert w.find(contains="What would you like to do?") is None, "Next moved on without a result"

        w.close_window()
        assert w.wait_exit(60) == 0, "the program did not end cleanly"
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
