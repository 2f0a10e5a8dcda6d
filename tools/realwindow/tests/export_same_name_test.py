"""Exporting twice to one name, typed without its extension, in the real program.

A sign shop types a job's name ("order", or "order 2.5" with a dot of its own) and lets
the program add ".pdf". The first export writes order.pdf. A second export of the same
job, with the same name typed, must not replace that file unasked: the program asks
first, as the save dialog does for a name typed with its extension. Answering No keeps
the first file (the same file, untouched) and leaves a save dialog open to choose
another name; answering Yes replaces it. The nest export takes a typed name the same
way: "roll" and "roll 2.5" are written as roll.pdf and roll 2.5.pdf.

Usage: export_same_name_test.py <kestraline program> <folder of realwindow.py>
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, sys.argv[2])
from realwindow import RealWindow, scratch_folder  # noqa: E402
from steps import export_with_ctrl_s, open_to_prepare, red_badge_png, windows  # noqa: E402

# Names typed into the save dialog, with no ".pdf" of their own.
TYPED = ["order", "order 2.5"]
NESTS = ["roll", "roll 2.5"]


def dialog_of(w, count):
    """The newest of the program's windows once it shows `count` of them."""
    return w.wait_until(lambda: (found := windows(w)) and len(found) >= count and found, 30,
                        f"{count} windows of the program")[-1]


def focus(w, window):
    """The keyboard to `window`, as a click on it would give it; a window just shown
    takes keys a moment after it has the focus."""
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=dict(os.environ, DISPLAY=w.display),
                   check=True)
    time.sleep(0.5)


def type_into_dialog(w, typed):
    focus(w, dialog_of(w, 2))
    w.key("ctrl+a")
    w.type_text(typed)
    w.key("Return")


def type_name_again(w, typed):
    """Ctrl+S and `typed` entered in the save dialog; the question that must come up,
    over the dialog or after it, gets the keyboard."""
    # No window manager gives the keyboard back to the main window when a dialog closes.
    focus(w, w.window_id)
    w.key("ctrl+s")
    dialog = dialog_of(w, 2)
    focus(w, dialog)
    w.key("ctrl+a")
    w.type_text(typed)
    w.key("Return")
    try:
        question = w.wait_until(lambda: [x for x in windows(w) if x not in (w.window_id, dialog)], 30,
                                "the question")[-1]
    except AssertionError:
        raise AssertionError(f"the second export as {typed!r} replaced the file without asking") from None
    focus(w, question)
    return question


def export_twice(w, folder, typed):
    written = os.path.join(folder, typed + ".pdf")
    focus(w, w.window_id)
    export_with_ctrl_s(w, os.path.join(folder, typed), written=written)
    subprocess.run(["qpdf", "--check", written], check=True, stdout=subprocess.DEVNULL)
    first = os.stat(written)

    # No: the first file stays, and a save dialog is open for another name.
    question = type_name_again(w, os.path.join(folder, typed))
    w.key("n")
    # The save dialog stays, or comes again, for another name.
    w.wait_until(lambda: (shown := windows(w)) and len(shown) == 2 and question not in shown, 20,
                 "the question to close")
    # Escape closes the dialog; a first one may only close the name field's list of
    # completions, as a user would see.
    for attempt in range(3):
        focus(w, windows(w)[-1])
        w.key("Escape")
        try:
            w.wait_until(lambda: windows(w) == [w.window_id], 5, "the save dialog to close")
            break
        except AssertionError:
            if attempt == 2:
                raise
    kept = os.stat(written)
    assert (kept.st_ino, kept.st_mtime_ns) == (first.st_ino, first.st_mtime_ns), \
        f"answering No still replaced {written}"

    # Yes: the file is replaced by the new export.
    type_name_again(w, os.path.join(folder, typed))
    w.key("y")
    w.wait_until(lambda: windows(w) == [w.window_id], 30, "the dialogs to close")
    w.wait_until(lambda: os.stat(written).st_ino != first.st_ino, 30, f"{written} to be replaced")
    subprocess.run(["qpdf", "--check", written], check=True, stdout=subprocess.DEVNULL)


def export_nest(w, typed):
    """The layout of the production queue optimised and exported as `typed`."""
    w.click(w.wait_item(name="Optimise Layout", role="button", enabled=True, timeout=60))
    w.wait_item(name="\u25cf  VALIDATED", timeout=240)
    w.click(w.wait_item(name="Export best layout PDF\u2026", role="button", enabled=True, stable=0.5))
    type_into_dialog(w, typed)
    w.wait_until(lambda: windows(w) == [w.window_id], 30, "the save dialog to close")


def main():
    folder = scratch_folder("kl-same-name-")
    png = os.path.join(folder, "badge.png")
    red_badge_png(png)
    with RealWindow(sys.argv[1], keep=os.environ.get("KL_REALWINDOW_KEEP")) as w:
        open_to_prepare(w, png, "Print & Cut Sticker")
        for typed in TYPED:
            export_twice(w, folder, typed)
        left = sorted(os.listdir(folder))
        wanted = sorted(["badge.png"] + [t + ".pdf" for t in TYPED])
        assert left == wanted, f"the folder holds {left}, not just the exports {wanted}"

        focus(w, w.window_id)
        w.click(w.wait_item(name="Varov Azar", role="button", enabled=True))
        w.click(w.wait_item(name="Add current design to production queue", role="button", enabled=True,
                            stable=0.5, timeout=60))
        for typed in NESTS:
            export_nest(w, os.path.join(folder, typed))
            roll = os.path.join(folder, typed + ".pdf")
            w.wait_until(lambda: os.path.exists(roll), 30, f"the nest written as {roll}: {os.listdir(folder)}")
            subprocess.run(["qpdf", "--check", roll], check=True, stdout=subprocess.DEVNULL)
            assert not os.path.exists(os.path.join(folder, typed)), f"the nest was written as {typed!r} too"

        w.close_window()
        assert w.wait_exit(60) == 0, "the program did not end cleanly"
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
