"""Varov Azar's media preferences while an export is being written, in the real program.

An export of a sticker is started and held (TESSAVAL_TEST_EXPORT_HOLD) so that it is
still being written for as long as the test needs:

1. Optimise beside it: the left margin typed as 12 mm reaches "smart-nest.json", and
   Optimise starts a run that ends VALIDATED, while the export has still written
   nothing. Released, the export writes its PDF.
2. Quit right after a change: the left margin typed as 14 mm and the window closed at
   once, the export still held: once the program has ended, "smart-nest.json" holds
   the 14 mm margin.

Usage: realwindow_preferences_beside_export_test.py <kestraline program> <realwindow folder>
"""
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, sys.argv[2])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from realwindow import RealWindow, scratch_folder  # noqa: E402
from realwindow_media_preferences_test import (VALIDATED, sample_job_with_left_margin,  # noqa: E402
                                               saved_left_margin, status)
from steps import open_to_prepare, red_badge_png, windows  # noqa: E402


def focus(w, window):
    """The keyboard to `window`, as a click on it would give it (there is no window
    manager); a window just shown takes keys a moment after it has the focus."""
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=dict(os.environ, DISPLAY=w.display),
                   check=True)
    time.sleep(0.5)


def held_export(w, folder):
    """The sticker opened and exported with Ctrl+S to `folder`/sticker.pdf, which the
    held export does not write yet; returns the PDF's path."""
    png = os.path.join(folder, "badge.png")
    red_badge_png(png)
    open_to_prepare(w, png, "Print & Cut Sticker")
    pdf = os.path.join(folder, "sticker.pdf")
    w.key("ctrl+s")
    dialog = w.wait_until(lambda: [x for x in windows(w) if x != w.window_id], 30, "the save dialog")[-1]
    focus(w, dialog)
    w.key("ctrl+a")
    w.type_text(pdf)
    w.key("Return")
    w.wait_until(lambda: windows(w) == [w.window_id], 30, "the save dialog to close")
    focus(w, w.window_id)
    return pdf


def window_for(program, folder):
    hold = os.path.join(folder, "hold")
    with open(hold, "w"):
        pass
    env = {"TESSAVAL_NEST_SAMPLES": "", "TESSAVAL_TEST_EXPORT_HOLD": hold}
    return RealWindow(program, env=env), hold


def optimise_beside_export(program):
    folder = scratch_folder("kl-prefs-export-")
    window, hold = window_for(program, folder)
    with window as w:
        pdf = held_export(w, folder)
        sample_job_with_left_margin(w, "12")
        w.wait_until(lambda: saved_left_margin(w) == 12, 120,
                     "smart-nest.json to hold the 12 mm left margin while the export is written")
        w.click(w.wait_item(name="Optimise Layout", role="button", enabled=True, stable=0.5))
        w.wait_until(lambda: status(w) == VALIDATED, 300, "the optimiser to finish beside the running export")
        if os.path.exists(pdf):
            raise AssertionError("the held export wrote its file before it was released")
        os.remove(hold)
        w.wait_until(lambda: os.path.exists(pdf) and os.path.getsize(pdf) > 0, 120, "the released export's PDF")
        w.close_window()
        if w.wait_exit(60) != 0:
            raise AssertionError("the program did not end cleanly")


def quit_after_change(program):
    folder = scratch_folder("kl-prefs-quit-")
    window, hold = window_for(program, folder)
    with window as w:
        held_export(w, folder)
        sample_job_with_left_margin(w, "14")

        def release_once_closed():
            # The export is held through the quit and let go once the window is gone,
            # so that the program can end without waiting for it.
            try:
                w.wait_until(lambda: not windows(w), 120, "the window to close")
            finally:
                os.remove(hold)
        releaser = threading.Thread(target=release_once_closed, daemon=True)
        releaser.start()
        w.close_window()
        code = w.wait_exit(60)
        releaser.join(10)
        if code != 0:
            raise AssertionError(f"the program ended with code {code}")
        if saved_left_margin(w) != 14:
            raise AssertionError(f"the media change made before quitting was lost: smart-nest.json holds "
                                 f"{saved_left_margin(w)!r}")


def main():
    program = sys.argv[1]
    optimise_beside_export(program)
    quit_after_change(program)
    print("2 passed, 0 failed")


if __name__ == "__main__":
    main()
