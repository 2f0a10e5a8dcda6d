"""Journey: the output folder and the theme are kept after quitting with the close button.

First start: types a new output folder in the Settings window and saves it, then
switches the header's theme switch to the other theme; the window's background must
change with it. Quits with the window's close button (WM_DELETE_WINDOW). Second start:
the theme switch shows the chosen theme, the window's background is that theme's
colour again (a sampled pixel), and the Settings window reads the new output folder.

Usage: settings_theme_test.py <kestraline program> <realwindow folder>
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, sys.argv[2])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "settings", "tests",
                                "realwindow"))
from realwindow import RealWindow  # noqa: E402
from journey import Journey  # noqa: E402
from hot_folder_test import open_settings  # noqa: E402

# A point of the window's own background: below the Import page's left column.
BACKGROUND = (150, 700)


def chosen(w, name):
    return (t := w.find(name=name, role="pagetab")) is not None and "checked" in t.states


def background(w):
    return w.grab().pixel(*BACKGROUND)


def lightness(rgb):
    return sum(rgb) / 3


def main():
    journey = Journey("settings_and_theme")
    with tempfile.TemporaryDirectory() as folder:
        output = os.path.join(folder, "finished stickers")
        os.makedirs(output)
        tmp = tempfile.mkdtemp(prefix="kl-journey-", dir=folder)
        launched = time.monotonic()
        with RealWindow(sys.argv[1], tmp=tmp, keep=os.environ.get("KL_REALWINDOW_KEEP")) as w:
            with journey.step(w, "start", since=launched):
                w.wait_item(name="Drop your artwork here", role="statictext", timeout=60)
                w.wait_until(lambda: chosen(w, "Light theme") or chosen(w, "Dark theme"), 20, "a theme to be shown")
            dark = chosen(w, "Light theme")  # switch to the other one
            wanted = "Dark theme" if dark else "Light theme"
            before = background(w)

            with journey.step(w, "type the output folder in Settings"):
                field = open_settings(w)
                out = w.wait_item(name="Output folder", role="editabletext")
                w.click(out)
                w.key("ctrl+a")
                w.type_text(output)
                w.wait_until(lambda: (f := w.find(name="Output folder", role="editabletext")) is not None
                             and f.value == output, 10, "the typed output folder")
            with journey.step(w, "save the settings"):
                w.click(w.wait_item(name="Save", role="button"))
                w.wait_item(name="Settings saved.", role="statictext", timeout=15)
                w.wait_until(lambda: w.find(name=field.name, role="editabletext") is None, 10,
                             "the Settings window to close")

            with journey.step(w, "switch to the " + wanted.lower()):
                w.click(w.wait_item(name=wanted, role="pagetab"))
                w.wait_until(lambda: chosen(w, wanted), 10, f"{wanted} to be chosen")
                after = w.wait_until(lambda: (p := background(w)) != before and p, 10, "the background to change")
            print(f"background {before} -> {after}")
            assert (lightness(after) < lightness(before)) == dark, \
                f"the {wanted.lower()} shows a background of {after}, after {before}"

            with journey.step(w, "quit with the close button", shot=False):
                w.close_window()
                code = w.wait_exit(60)
                assert code == 0, f"the first run ended with code {code}:\n{w.output()[-3000:]}"

            with journey.step(w, "start again"):
                w.start()
                w.wait_item(name="Drop your artwork here", role="statictext", timeout=60)
                w.wait_until(lambda: chosen(w, wanted), 20, f"{wanted} to be chosen after the restart")
                again = w.wait_until(lambda: (p := background(w)) == after and p, 10,
                                     f"the background to be {after} again")
            print(f"background after the restart: {again}")

            with journey.step(w, "read the output folder back in Settings"):
                open_settings(w)
                kept = w.wait_item(name="Output folder", role="editabletext")
                assert kept.value == output, f"the output folder reads {kept.value!r} after the restart"
            with journey.step(w, "close Settings and quit", shot=False):
                w.click(w.wait_item(name="Cancel", role="button"))
                w.wait_until(lambda: w.find(name="Output folder", role="editabletext") is None, 10,
                             "the Settings window to close")
                w.close_window()
                code = w.wait_exit(60)
                assert code == 0, f"the second run ended with code {code}:\n{w.output()[-3000:]}"
    journey.report()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
