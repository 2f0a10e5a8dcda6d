"""The harness's own check, and the Wizard's first steps in the real window.

Opens a PNG given on the command line; the canvas's pixels read straight from the display
must be the screenshot's, the picture's red among them. Walks from Import to Choose a job
with a click on Next, picks a job with a click on its card, goes on to Prepare, and closes the
window as its close button would: the program must end by itself with code 0 and print no
QML warning.

Usage: open_png_test.py <kestraline program>
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from realwindow import RealWindow  # noqa: E402


def heading(w):
    item = w.find(object="wizard_heading")
    return item.name if item else None


def region_as_screenshot(w):
    """Whether the canvas read straight from the display shows what a screenshot shows,
    pixel for pixel, and the picture's red rectangle is among its pixels."""
    canvas = w.find(object="canvas_image")
    if canvas is None or canvas.w < 20 or canvas.h < 20:
        return False
    region = w.grab_region(canvas.x, canvas.y, canvas.w, canvas.h)
    shot = w.grab()
    points = [(x, y) for y in range(canvas.y, canvas.y + canvas.h, 3) for x in range(canvas.x, canvas.x + canvas.w, 3)]
    if any(region.pixel(x, y) != shot.pixel(x, y) for x, y in points):
        return False  # a frame between the two reads, or the wrong bytes: looked at again
    return any(r > 150 and g < 80 and b < 80 for r, g, b in (region.pixel(x, y) for x, y in points))


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        png = os.path.join(folder, "rect.png")
        subprocess.run(["convert", "-size", "300x200", "xc:none", "-fill", "#d01c1c",
                        "-draw", "rectangle 50,40 250,160", png], check=True)
        with RealWindow(program, args=[png]) as w:
            w.wait_item(name="rect.png", role="statictext", timeout=60)
            w.wait_until(lambda: region_as_screenshot(w), 60, "the canvas read from the display to match its screenshot")
            first = heading(w)
            w.click(w.wait_item(name="Next", role="button", enabled=True))
            w.wait_until(lambda: heading(w) not in (None, first), 30, "the job step's heading")
            card = w.wait_item(name="Print & Cut Sticker", role="pagetab")
            w.click(card)
            w.wait_until(lambda: (c := w.find(name="Print & Cut Sticker", role="pagetab")) is not None
                         and "checked" in c.states, 10, "the job card to be chosen")
            job_heading = heading(w)
            w.click(w.wait_item(name="Next", role="button", enabled=True))
            w.wait_until(lambda: heading(w) not in (None, job_heading), 30, "the Prepare step's heading")
            w.close_window()
            code = w.wait_exit(60)
            if code != 0:
                raise AssertionError(f"the program ended with code {code}:\n{w.output()[-3000:]}")
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
