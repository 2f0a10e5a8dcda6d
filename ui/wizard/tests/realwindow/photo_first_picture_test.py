#!/usr/bin/python3
"""A large photo chosen through the program's open dialog in the real program: the
window goes on answering while the photo opens and its first picture is drawn (the
map the window writes after each frame never falls behind), the canvas then shows
the photo, and the design made from it exports to a valid PDF. Driven with real
pointer and key events in Xvfb; probes the pixels of screenshots. How long the
window's frames take while the photo opens is reported by the stall benchmark
(ui/journeys/bench/stall_bench.py), not asserted here.

    photo_first_picture_test.py <kestraline program> <harness folder> [largest map age in s] [--progressive]

With --progressive the photo is a progressive JPEG, as images from the web often are.
"""
import json
import os
import subprocess
import sys
import threading
import time

PROGRESSIVE = "--progressive" in sys.argv[1:]
ARGS = [a for a in sys.argv[1:] if a != "--progressive"]
PROGRAM, HARNESS = ARGS[0], ARGS[1]
sys.path.insert(0, HARNESS)
from realwindow import RealWindow, scratch_folder  # noqa: E402
from steps import coloured_share, export_with_ctrl_s, save_through_dialog, to_prepare  # noqa: E402

OPEN_DIALOG = "Choose an image to trace, or a PDF/AI/EPS/SVG to cut"
BUSY = "Preparing your artwork\u2026"
# The map is asked for every 200 ms and made in the next frame. Only a window that
# stopped answering lets it grow seconds old: the bound is for a hang, not a figure
# of speed (a busy shared machine holds frames up for fractions of a second).
MAX_AGE = float(ARGS[2]) if len(ARGS) > 2 else 10.0


class MapWatch:
    """Reads the window's map every 30 ms on a thread of its own (screenshots take
    longer than a held-up frame) and keeps how old the oldest map it read was."""

    def __init__(self, path):
        self.path, self.oldest, self.reads = path, 0.0, 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            try:
                with open(self.path, "rb") as f:
                    made = json.load(f).get("time")
            except (OSError, ValueError):
                made = None
            if isinstance(made, (int, float)):
                self.oldest = max(self.oldest, time.time() - made / 1000.0)
                self.reads += 1
            self._stop.wait(0.03)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *_):
        self._stop.set()
        self._thread.join()


def main():
    folder = scratch_folder("kl-first-picture-")
    photo = os.path.join(folder, "big photo.jpg")
    # Smooth colour fields of 35 MP, as a camera's photo; made small and enlarged,
    # which is quick.
    subprocess.run(["convert", "-seed", "7", "-size", "700x500", "plasma:fractal", "-resize", "7000x5000!",
                    "-quality", "90"] + (["-interlace", "JPEG"] if PROGRESSIVE else []) + [photo], check=True)
    keep = os.environ.get("KL_REALWINDOW_KEEP")

    with RealWindow(PROGRAM, size=(1600, 1000), keep=keep) as w:
        w.click(w.wait_item(object="choose_button", stable=0.5, timeout=60))
        save_through_dialog(w, OPEN_DIALOG, photo)
        # From the file's choice until its picture shows and a while after: how old
        # the window's map got.
        seen, shown_at = {}, None
        with MapWatch(w.map_path) as watch:
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline:
                canvas = w.find(object="canvas_image")
                if shown_at is None and canvas is not None and w.find(name="big photo.jpg", role="statictext"):
                    seen["share"] = coloured_share(w.grab("canvas.png"), canvas)
                    if seen["share"] > 0.4:
                        shown_at = time.monotonic()
                if shown_at is not None and time.monotonic() - shown_at > 3:
                    break
                time.sleep(0.1)
        assert shown_at is not None, f"the photo never showed in the canvas: {seen}"
        print(f"the photo shows in the canvas ({seen['share']:.0%} of the probes coloured); "
              f"the window's map was at most {watch.oldest:.2f} s old over {watch.reads} reads "
              f"(allowed {MAX_AGE:.2f} s)")
        assert watch.oldest <= MAX_AGE, f"the window stopped answering for {watch.oldest:.2f} s while the photo opened"
        assert watch.reads > 0, "the window wrote no map while the photo opened"

        to_prepare(w, "big photo.jpg", "Print & Cut Sticker")
        w.wait_until(lambda: w.find(object="wizard_heading") is not None
                     and w.find(object="wizard_heading").name == "Make it yours.", 60, "the Prepare step")
        w.wait_until(lambda: w.find(name=BUSY) is None, 300, "the design to be prepared")
        w.wait_item(contains="cut line", role="statictext", timeout=120)
        pdf = os.path.join(folder, "big photo job.pdf")
        export_with_ctrl_s(w, pdf)
        subprocess.run(["qpdf", "--check", pdf], check=True, stdout=subprocess.DEVNULL)
        print("the exported PDF passes qpdf --check")
    print("2 passed, 0 failed")


if __name__ == "__main__":
    main()
