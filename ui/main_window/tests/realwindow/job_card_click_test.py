#!/usr/bin/python3
"""A click on a job card right after the "Choose a job" step appears is never lost, in
the real program (Xvfb, real pointer events).

An SVG of 6000 shapes is large enough that its design is prepared on a worker: entering
the step presets "Print & Cut Sticker" and starts that preparation, and the window is
busy with it for a moment. "Cut Only", clicked as soon as its card shows, must become
the chosen job (the choice supersedes the preparation under way). Three rounds, each
from a fresh opening of the file.

    job_card_click_test.py <kestraline program> <harness folder>
"""
import math
import os
import sys
import time

PROGRAM, HARNESS = sys.argv[1], sys.argv[2]
sys.path.insert(0, HARNESS)
from realwindow import RealWindow, scratch_folder  # noqa: E402
from steps import OPEN_DIALOG, save_through_dialog  # noqa: E402

ROUNDS = 3


def many_shapes_svg(path, count=6000):
    shapes = []
    for i in range(count):
        x, y = (i % 100) * 6, (i // 100) * 6
        points = " ".join(f"{x + 3 + 2.5 * math.cos(a * math.pi / 6):.2f},{y + 3 + 2.5 * math.sin(a * math.pi / 6):.2f}"
                          for a in range(12))
        shapes.append(f'<polygon points="{points}" fill="#{(i * 37) % 256:02x}{(i * 91) % 256:02x}'
                      f'{(i * 13) % 256:02x}"/>')
    with open(path, "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="600" height="360" viewBox="0 0 600 360">'
                + "".join(shapes) + "</svg>")


def chosen(w, name):
    card = w.find(name=name, role="pagetab")
    return card is not None and "checked" in card.states


def main():
    folder = scratch_folder("kl-job-card-")
    svg = os.path.join(folder, "many shapes.svg")
    many_shapes_svg(svg)
    with RealWindow(PROGRAM, args=[svg], keep=os.environ.get("KL_REALWINDOW_KEEP")) as w:
        for round in range(ROUNDS):
            if round:
                w.key("ctrl+o")
                save_through_dialog(w, OPEN_DIALOG, svg)
            # This round's opening has landed (the log says so) and Next is enabled again.
            w.wait_until(lambda: w.program_log().count("[open] ") == round + 1, 120, f"opening {round + 1}")
            w.wait_item(name=os.path.basename(svg), role="statictext", timeout=120)
            w.click(w.wait_item(name="Next", role="button", enabled=True, stable=0.5, timeout=120))
            # As soon as the card shows, as a user who knows what to make clicks.
            card = w.wait_item(name="Cut Only", role="pagetab", enabled=True, timeout=60)
            w.click(card)
            w.wait_until(lambda: chosen(w, "Cut Only"), 30, f"round {round + 1}: the clicked Cut Only to be chosen")
            w.click(w.wait_item(name="Back", role="button", enabled=True, timeout=60))
            time.sleep(0.5)
    print("ok")


if __name__ == "__main__":
    main()
