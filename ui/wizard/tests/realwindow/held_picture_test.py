#!/usr/bin/python3
"""The Wizard canvas's picture is drawn on a worker, in the real program: with the
drawing held (TESSAVAL_TEST_PANE_HOLD), a PNG chosen in the open dialog is opened
(its name shows) while the canvas has no picture of it yet, and the window goes on
answering: Next reaches the job step and a click on a job card chooses it. Once let
go, the canvas shows the artwork's pixels. Then quitting while a picture is held:
the window's close ends the program cleanly though the drawing was never let go.
Driven with real pointer and key events in Xvfb; probes the pixels of screenshots.

    held_picture_test.py <kestraline program> <harness folder>
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from canvas_pixels_test import BLUE, RED, artwork_points, heading, near, write_png  # noqa: E402
from realwindow import RealWindow, scratch_folder  # noqa: E402
from steps import open_through_dialog  # noqa: E402

PROGRAM = sys.argv[1]
JOB = "Print & Cut Sticker"


def artwork_shown(w, canvas, name):
    shot = w.grab(name)
    red_at, blue_at = artwork_points(canvas)
    return near(shot.pixel(*red_at), RED) and near(shot.pixel(*blue_at), BLUE)


def held_window(folder):
    hold = os.path.join(folder, "hold")
    with open(hold, "w"):
        pass
    png = os.path.join(folder, "two-halves.png")
    write_png(png)
    return RealWindow(PROGRAM, env={"TESSAVAL_TEST_PANE_HOLD": hold}, size=(1600, 1000),
                      keep=os.environ.get("KL_REALWINDOW_KEEP")), hold, png


def open_held(w, png):
    """`png` chosen in the open dialog; returns the canvas once it is laid out (and
    has asked for its picture) with the file's name shown."""
    open_through_dialog(w, png)
    w.wait_item(name=os.path.basename(png), role="statictext", timeout=60)
    return w.wait_item(object="canvas_image", timeout=90)


def answers_while_held():
    folder = scratch_folder("kl-held-picture-")
    window, hold, png = held_window(folder)
    with window as w:
        canvas = open_held(w, png)
        if artwork_shown(w, canvas, "held-import.png"):
            raise AssertionError("the canvas showed the artwork while its drawing was held")

        # The window answers while the picture is pending.
        w.click(w.wait_item(name="Next", role="button", enabled=True, stable=0.5, timeout=60))
        w.wait_until(lambda: heading(w) == "What would you like to do?", 60, "the job step")
        w.click(w.wait_item(name=JOB, role="pagetab", stable=0.5, timeout=60))
        w.wait_until(lambda: (c := w.find(name=JOB, role="pagetab")) is not None and "checked" in c.states, 60,
                     "the job card to be chosen while the picture is held")
        canvas = w.wait_item(object="canvas_image", timeout=90)
        if artwork_shown(w, canvas, "held-job.png"):
            raise AssertionError("the canvas showed the artwork before its drawing was let go")

        os.remove(hold)
        w.wait_until(lambda: artwork_shown(w, canvas, "released.png"), 120,
                     "the artwork's pixels in the canvas once its drawing was let go")
        w.close_window()
        if w.wait_exit(60) != 0:
            raise AssertionError("the program did not end cleanly")
    print("the window answered while the picture was held, and showed it once let go")


def quits_while_held():
    folder = scratch_folder("kl-held-quit-")
    window, hold, png = held_window(folder)
    with window as w:
        open_held(w, png)
        w.close_window()
        code = w.wait_exit(60)
        if code != 0:
            raise AssertionError(f"the program ended with code {code} while a picture was held")
    if not os.path.exists(hold):
        raise AssertionError("the hold went before the program ended")
    os.remove(hold)
    print("the window's close ended the program while a picture was held")


def main():
    answers_while_held()
    quits_while_held()
    print("2 passed, 0 failed")


if __name__ == "__main__":
    main()
