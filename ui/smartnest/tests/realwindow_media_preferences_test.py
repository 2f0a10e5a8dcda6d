"""Varov Azar's media preferences in the real program, driven with real pointer and key events.

1. Saved: a sample job loaded, the left margin typed as 12 mm and accepted: the
   preferences file "smart-nest.json" holds it. The file removed, Optimise writes it
   again before the run, which ends VALIDATED.
2. Refused: the file's place is taken by a folder, so no save can succeed. The typed
   margin stays in use with "Media updated; could not save preferences: …", and
   Optimise is refused with "Could not save media preferences: …": no run starts and
   there is no layout to export.

Usage: realwindow_media_preferences_test.py <kestraline program> <realwindow folder>
"""
import os
import sys

sys.path.insert(0, sys.argv[2])
from realwindow import RealWindow  # noqa: E402
from steps import scroll_into_view  # noqa: E402

VALIDATED = "\u25cf  VALIDATED"
OPTIMISING = "\u25cf  OPTIMISING"
SAMPLES = {"TESSAVAL_NEST_SAMPLES": ""}


def status(w):
    pill = w.find(object="StatusPill", role="statictext")
    return pill.name if pill else None


def preferences_file(w):
    return w.preference_file("smart-nest.json")


def saved_left_margin(w):
    return w.stored_preference("smart-nest.json", "left")  # None: not there yet, or a folder in its place


def sample_job_with_left_margin(w, text):
    """Varov Azar opened, the first sample job loaded and the left margin typed."""
    w.click(w.wait_item(name="Varov Azar", role="button", timeout=60))
    w.click(w.wait_item(name="Load sample job (replaces queue)", role="button", enabled=True))
    w.wait_until(lambda: w.find_all(object="copies_spin_box", role="spinbox"), 60, "the sample job's design cards")
    # The media fields lie below the job list: wheeled into view first.
    scroll_into_view(w, lambda: w.find(name="Left margin", role="editabletext", shown=False))
    field = w.wait_item(name="Left margin", role="editabletext", enabled=True, stable=0.5)
    w.click(field)
    w.wait_until(lambda: "focused" in getattr(w.find(name="Left margin", role="editabletext"), "states", set()), 10,
                 "the left margin field to take the keyboard")
    w.key("ctrl+a")
    w.type_text(text)
    w.key("Return")


def saved(program):
    with RealWindow(program, env=SAMPLES) as w:
        sample_job_with_left_margin(w, "12")
        w.wait_until(lambda: saved_left_margin(w) == 12, 60, "smart-nest.json to hold the 12 mm left margin")
        os.remove(preferences_file(w))
        w.click(w.wait_item(name="Optimise Layout", role="button", enabled=True, stable=0.5))
        w.wait_until(lambda: status(w) == VALIDATED, 300, "the optimiser to finish with a validated layout")
        if saved_left_margin(w) != 12:
            raise AssertionError(f"Optimise did not save the media first: {preferences_file(w)} holds "
                                 f"{saved_left_margin(w)!r}")
        w.close_window()
        if w.wait_exit(60) != 0:
            raise AssertionError("the program did not end cleanly")


def refused(program):
    window = RealWindow(program, env=SAMPLES)
    os.makedirs(preferences_file(window))  # a folder where the file would go
    with window as w:
        sample_job_with_left_margin(w, "12")
        w.wait_item(contains="Media updated; could not save preferences: ", timeout=60)
        if (left := w.find(name="Left margin", role="editabletext")) is None or left.value not in ("12", "12.0"):
            raise AssertionError(f"the typed margin is not kept in use: {left}")
        w.click(w.wait_item(name="Optimise Layout", role="button", enabled=True, stable=0.5))
        # The refusal is the save's outcome: once it shows, no run can start any more.
        w.wait_item(contains="Could not save media preferences: ", timeout=60)
        if status(w) in (OPTIMISING, VALIDATED):
            raise AssertionError(f"an optimisation ran without saved preferences: {status(w)!r}")
        export = w.find(name="Export best layout PDF\u2026", role="button")
        if export is not None and export.enabled:
            raise AssertionError("a layout can be exported though no optimisation ran")
        if not os.path.isdir(preferences_file(w)):
            raise AssertionError("the folder in the preferences file's place was replaced")
        w.close_window()
        if w.wait_exit(60) != 0:
            raise AssertionError("the program did not end cleanly")


def main():
    program = sys.argv[1]
    saved(program)
    refused(program)
    print("2 passed, 0 failed")


if __name__ == "__main__":
    main()
