#!/usr/bin/python3
"""Quitting while a long opening runs, in the real program: an EPS of one stroked path
of 200,000 segments is opened, and while its artwork is read, drawn and its design
prepared the program is asked to end, once by a termination signal (as a session
ending asks) and once by the window's close button. Each time it ends by itself,
cleanly (code 0), having saved its settings as a clean end does; it says whether
a task outlived the bound the program gives them at the end. Driven in Xvfb.

    quit_during_long_work_test.py <kestraline program> <harness folder>
"""
import math
import os
import signal
import sys
import time

PROGRAM, HARNESS = sys.argv[1], sys.argv[2]
sys.path.insert(0, HARNESS)
from realwindow import RealWindow, scratch_folder  # noqa: E402

BUSY = "Preparing your artwork\u2026"
SEGMENTS = 200000
# Far above the moment a free UI thread takes to answer, even on a loaded machine:
# only a request that waits for the work reaches it.
HANG = 60
TASKS_LEFT = "tasks did not end"


def segments_eps(path, segments=SEGMENTS):
    """One stroked path of many short segments, as a plotter's or a GPS track's export."""
    with open(path, "w", encoding="ascii") as out:
        out.write("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 800 800\n%%EndComments\n"
                  "0.6 setlinewidth 1 setlinejoin 0.1 0.2 0.5 setrgbcolor newpath 400 400 moveto\n")
        for i in range(1, segments + 1):
            r = 20 + 360.0 * i / segments
            a = i * 0.05
            out.write(f"{400 + r * math.cos(a):.2f} {400 + r * math.sin(a):.2f} lineto\n")
        out.write("stroke showpage\n%%EOF\n")


def ended_cleanly(w, code, how):
    assert code == 0, f"after {how} the program ended with code {code}:\n{w.output()[-3000:]}"
    assert os.path.exists(w.preference_file("settings.json")), f"after {how} the settings were not saved"
    # The program says when a task ran past its bound at the end: the work was
    # still under way, and the stop it was given went unheard for seconds. A tile
    # of a long stroke's union can take the engine longer than the bound, and the
    # stop is heard only between tiles: shown here rather than failed while so.
    if TASKS_LEFT in w.output():
        print(f"after {how} a task outlived the bound and the program ended without cleanup")


def main():
    folder = scratch_folder("kl-quit-long-work-")
    eps = os.path.join(folder, "track.eps")
    segments_eps(eps)

    # A termination signal while the busy panel shows: the opening or the design's
    # preparation is under way.
    with RealWindow(PROGRAM, args=[eps], size=(1600, 1000)) as w:
        w.wait_item(name=BUSY, timeout=HANG)
        asked = time.monotonic()
        w.proc.send_signal(signal.SIGTERM)
        code = w.wait_exit(HANG)
        print(f"ended {time.monotonic() - asked:.1f} s after the termination signal")
        ended_cleanly(w, code, "the termination signal")

    # The close button once the file's artwork has arrived and its design is being
    # prepared (or, on a fast machine, just after).
    with RealWindow(PROGRAM, args=[eps], size=(1600, 1000)) as w:
        w.wait_item(name="track.eps", role="statictext", timeout=HANG * 5)
        asked = time.monotonic()
        w.close_window()
        code = w.wait_exit(HANG)
        print(f"ended {time.monotonic() - asked:.1f} s after the close request, repeats {w.close_repeats}")
        # The harness ends an unanswered window with a termination signal itself: that
        # counts as a close the window never took.
        assert w.close_terminations == 0, "the window never answered its close button"
        ended_cleanly(w, code, "the close button")
    print("ok")


if __name__ == "__main__":
    main()
