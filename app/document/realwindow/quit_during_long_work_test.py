#!/usr/bin/python3
"""Quitting while a long opening runs, in the real program: an EPS of one stroked path
of 200,000 segments is opened, and at several moments while its artwork is read,
its page drawn and its design prepared (the line's outline united tile by tile)
the program is asked to end, by a termination signal (as a session ending asks)
and by the window's close button. Each time it ends by itself, cleanly (code 0),
having saved its settings as a clean end does, and no task outlives the bound
the program gives them at the end (it says so when one does). Driven in Xvfb.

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
    # The program says when a task ran past its bound at the end: the stop it
    # was given went unheard for seconds.
    assert TASKS_LEFT not in w.output(), f"after {how} a task outlived the bound:\n{w.output()[-3000:]}"


# When the end is asked, after the busy panel shows: at once (the reading), two
# seconds on (the page drawing, in bands), and late in the opening, as a share of
# the time this machine took from the busy panel to the artwork showing, which
# comes once the design is prepared: the design's preparation, the stroke's
# outline united tile by tile, is the last part of it.
MOMENTS = [
    ("the reading", 0.0, None, "signal"),
    ("the page drawing", 2.0, None, "signal"),
    ("the design's preparation", None, 0.75, "signal"),
    ("the design's preparation, later", None, 0.85, "signal"),
    ("the design's preparation", None, 0.8, "close"),
]


def main():
    folder = scratch_folder("kl-quit-long-work-")
    eps = os.path.join(folder, "track.eps")
    segments_eps(eps)

    # The opening to its end once: how long the artwork takes to show.
    with RealWindow(PROGRAM, args=[eps], size=(1600, 1000)) as w:
        w.wait_item(name=BUSY, timeout=HANG)
        shown = time.monotonic()
        w.wait_item(name="track.eps", role="statictext", timeout=HANG * 5)
        opening = time.monotonic() - shown
        print(f"the artwork showed {opening:.1f} s after the busy panel")

    for during, after, share, how in MOMENTS:
        with RealWindow(PROGRAM, args=[eps], size=(1600, 1000)) as w:
            w.wait_item(name=BUSY, timeout=HANG)
            delay = after if after is not None else share * opening
            time.sleep(delay)
            busy = w.find(name=BUSY) is not None
            asked = time.monotonic()
            if how == "signal":
                w.proc.send_signal(signal.SIGTERM)
            else:
                w.close_window()
            code = w.wait_exit(HANG)
            repeats = f", close repeats {w.close_repeats}" if how == "close" else ""
            print(f"{how} during {during} ({delay:.1f} s after the busy panel, which was "
                  f"{'still showing' if busy else 'gone'}): ended {time.monotonic() - asked:.1f} s later{repeats}")
            if how == "close":
                # The harness asks again after a close it saw go unanswered, and ends
                # the program with a termination signal after two: either is a close
                # the window did not take while it worked.
                assert w.close_repeats == 0 and w.close_terminations == 0, \
                    "the window did not answer its close button"
            ended_cleanly(w, code, f"the {how} during {during}")
    print("ok")


if __name__ == "__main__":
    main()
