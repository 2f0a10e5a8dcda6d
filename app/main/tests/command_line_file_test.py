#!/usr/bin/python3
"""The file named on the program's command line, in the real program: the program
starts reading it while its window is still being made, and the window then shows
it as if the user had chosen it: a picture and an EPS are shown, drawn on the
canvas, under their names; a file that is missing or that the importer refuses gets
its plain error, and the window stays ready for another file. Closed at once while
a long opening runs, the program still ends cleanly. Driven in Xvfb.

    command_line_file_test.py <kestraline program> <harness folder>
"""
import os
import sys

PROGRAM, HARNESS = sys.argv[1], sys.argv[2]
sys.path.insert(0, HARNESS)
from realwindow import RealWindow, scratch_folder  # noqa: E402
from steps import canvas_drawn, red_badge_png  # noqa: E402

# Far above what a free window takes to show anything, even on a loaded machine.
HANG = 120
TASKS_LEFT = "tasks did not end"


def shapes_eps(path):
    """Three coloured shapes, their edges soft on the canvas."""
    with open(path, "w", encoding="ascii") as out:
        out.write("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 300 200\n%%EndComments\n"
                  "0.9 0.1 0.1 setrgbcolor 20 20 moveto 140 20 lineto 140 120 lineto 20 120 lineto closepath fill\n"
                  "0.1 0.3 0.9 setrgbcolor 220 100 70 0 360 arc closepath fill\n"
                  "0.1 0.7 0.2 setrgbcolor 60 150 moveto 200 190 lineto 120 130 lineto closepath fill\n"
                  "showpage\n%%EOF\n")


def many_boxes_eps(path, boxes=200000):
    """Enough boxes that reading, drawing and preparing them take seconds."""
    with open(path, "w", encoding="ascii") as out:
        out.write("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 800 800\n%%EndComments\n")
        for i in range(boxes):
            out.write(f"{i % 7 / 7:.2f} 0.4 0.6 setrgbcolor {(i * 37) % 780} {(i * 91) % 780} moveto "
                      "15 0 rlineto 0 12 rlineto -15 0 rlineto closepath fill\n")
        out.write("showpage\n%%EOF\n")


def shown(w, name, shapes):
    w.wait_item(name=name, role="statictext", timeout=HANG)
    if shapes:
        w.wait_item(contains=f"{shapes} shapes", role="statictext", timeout=HANG)
    w.wait_until(lambda: canvas_drawn(w), HANG, "the file to be drawn on the canvas")


def refused(w, text):
    said = set()

    def seen():
        names = {i.name for i in w.items() if i.name and "couldn" in i.name}
        said.update(names)
        return any(n.startswith(text) for n in names)
    try:
        w.wait_until(seen, HANG, "the file's error")
    except Exception:
        raise AssertionError(f"the error reads {sorted(said)}")
    # Nothing stays half open: no artwork, and the window takes another file.
    assert w.find(name="Preparing your artwork\u2026") is None
    w.wait_item(name="Choose artwork", role="button", enabled=True, timeout=HANG)


def main():
    folder = scratch_folder("kl-command-line-file-")
    badge = os.path.join(folder, "badge.png")
    red_badge_png(badge)
    eps = os.path.join(folder, "three shapes.eps")
    shapes_eps(eps)
    broken = os.path.join(folder, "broken.eps")
    with open(broken, "w", encoding="ascii") as out:
        out.write("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n5 5 moveto } stroke\n")
    large = os.path.join(folder, "many boxes.eps")
    many_boxes_eps(large)

    cases = [
        ("a picture", [badge], lambda w: shown(w, "badge.png", None)),
        ("an EPS, a second file after it ignored", [eps, badge], lambda w: shown(w, "three shapes.eps", 3)),
        ("a missing file", [os.path.join(folder, "missing.png")],
         lambda w: refused(w, "\u201cmissing.png\u201d couldn't be opened as an image (file not found).")),
        ("an EPS the importer refuses", [broken], lambda w: refused(w, "\u201cbroken.eps\u201d couldn't be opened: ")),
        ("a long opening, the window closed as soon as it shows", [large], lambda w: None),
    ]
    failed = 0
    for name, args, check in cases:
        try:
            with RealWindow(PROGRAM, args=args, size=(1600, 1000)) as w:
                check(w)
                w.close_window()
                code = w.wait_exit(HANG)
                assert code == 0, f"the program ended with code {code}:\n{w.output()[-3000:]}"
                assert w.close_repeats == 0 and w.close_terminations == 0, "the window did not answer its close"
                assert TASKS_LEFT not in w.output(), f"a task outlived the end:\n{w.output()[-3000:]}"
            print(f"{name}: ok")
        except Exception as error:
            failed += 1
            print(f"{name}: FAILED: {error}")
    print(f"{len(cases) - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
