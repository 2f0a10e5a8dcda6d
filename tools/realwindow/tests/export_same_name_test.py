"""Exporting twice to one name, typed without its extension, in the real program.

A sign shop types a job's name ("order") and lets the program add ".pdf". The first
export writes order.pdf. A second export of the same job, with the same name typed,
must not replace that file unasked: the save dialog asks first, as it does for a name
typed with its extension. Answering No keeps the first file (the same file, untouched)
and leaves the dialog open to choose another name; answering Yes replaces it.
The nest export takes a typed name the same way: "roll" is written as roll.pdf.

Usage: export_same_name_test.py <kestraline program> <folder of realwindow.py>
"""
import os
import subprocess
import sys

sys.path.insert(0, sys.argv[2])
from realwindow import RealWindow, scratch_folder  # noqa: E402
from steps import export_with_ctrl_s, open_to_prepare, red_badge_png, windows  # noqa: E402


def dialog_of(w, count):
    """The newest of the program's windows once it shows `count` of them."""
    return w.wait_until(lambda: (found := windows(w)) and len(found) >= count and found, 30,
                        f"{count} windows of the program")[-1]


def focus(w, window):
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=dict(os.environ, DISPLAY=w.display),
                   check=True)


def type_name_again(w, name):
    """Ctrl+S, `name` typed into the save dialog and Return; returns the confirmation
    window that must come up over the dialog, and the dialog."""
    # No window manager gives the keyboard back to the main window when a dialog closes.
    focus(w, w.window_id)
    w.key("ctrl+s")
    dialog = dialog_of(w, 2)
    focus(w, dialog)
    w.key("ctrl+a")
    w.type_text(name)
    w.key("Return")
    try:
        question = dialog_of(w, 3)
    except AssertionError:
        raise AssertionError("the second export replaced the file without asking") from None
    focus(w, question)
    return question, dialog


def export_nest(w, typed):
    """The design queued in Varov Azar, its layout optimised and exported as `typed`."""
    focus(w, w.window_id)
    w.click(w.wait_item(name="Varov Azar", role="button", enabled=True))
    w.click(w.wait_item(name="Add current design to production queue", role="button", enabled=True,
                        stable=0.5, timeout=60))
    w.click(w.wait_item(name="Optimise Layout", role="button", enabled=True, timeout=60))
    w.wait_item(name="\u25cf  VALIDATED", timeout=240)
    w.click(w.wait_item(name="Export best layout PDF\u2026", role="button", enabled=True, stable=0.5))
    focus(w, dialog_of(w, 2))
    w.key("ctrl+a")
    w.type_text(typed)
    w.key("Return")
    w.wait_until(lambda: windows(w) == [w.window_id], 30, "the save dialog to close")


def main():
    folder = scratch_folder("kl-same-name-")
    png = os.path.join(folder, "badge.png")
    red_badge_png(png)
    typed = os.path.join(folder, "order")
    written = typed + ".pdf"
    with RealWindow(sys.argv[1], keep=os.environ.get("KL_REALWINDOW_KEEP")) as w:
        open_to_prepare(w, png, "Print & Cut Sticker")
        export_with_ctrl_s(w, typed, written=written)
        subprocess.run(["qpdf", "--check", written], check=True, stdout=subprocess.DEVNULL)
        first = os.stat(written)

        # No: the first file stays, and the dialog stays open for another name.
        _, dialog = type_name_again(w, typed)
        w.key("n")
        w.wait_until(lambda: len(windows(w)) == 2, 20, "the question to close")
        focus(w, dialog)
        w.key("Escape")
        w.wait_until(lambda: windows(w) == [w.window_id], 20, "the save dialog to close")
        kept = os.stat(written)
        assert (kept.st_ino, kept.st_mtime_ns) == (first.st_ino, first.st_mtime_ns), \
            "answering No still replaced the first export"

        # Yes: the file is replaced by the new export.
        type_name_again(w, typed)
        w.key("y")
        w.wait_until(lambda: windows(w) == [w.window_id], 30, "the dialogs to close")
        w.wait_until(lambda: os.stat(written).st_ino != first.st_ino, 30, "the file to be replaced")
        subprocess.run(["qpdf", "--check", written], check=True, stdout=subprocess.DEVNULL)
        left = sorted(os.listdir(folder))
        assert left == ["badge.png", "order.pdf"], f"the folder holds more than the one export: {left}"

        export_nest(w, os.path.join(folder, "roll"))
        roll = os.path.join(folder, "roll.pdf")
        w.wait_until(lambda: os.path.exists(roll), 30, f"the nest written as roll.pdf: {os.listdir(folder)}")
        subprocess.run(["qpdf", "--check", roll], check=True, stdout=subprocess.DEVNULL)
        assert not os.path.exists(os.path.join(folder, "roll")), "the nest was also written without its extension"

        w.close_window()
        assert w.wait_exit(60) == 0, "the program did not end cleanly"
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
