"""The Print & Cut folder set in the Settings window survives a restart, in the real window.

First start: opens Settings from the header; Save with an emptied output folder is refused
with its message and the window stays; then it types an output folder and a new Print & Cut
folder, picks EPS, saves, and quits with the window's close button. The settings file must
hold the folder. Second start: Settings shows the saved folder and format again; the About box
opens above it, ignores Escape and closes back to it; Cancel keeps the values; then the image
given is prepared in the Wizard, added to the Varov Azar queue and laid out, and its "Send to
Print & Cut folder" must write the job into the new folder and nothing into the old one.

Usage: hot_folder_test.py <kestraline program> <realwindow folder>
"""
import glob
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, sys.argv[2])
from realwindow import RealWindow  # noqa: E402


def settings_files(config_dir):
    return [p for p in glob.glob(os.path.join(config_dir, "**", "*.json"), recursive=True)]


def saved_hot_folder(config_dir):
    for path in settings_files(config_dir):
        try:
            with open(path, encoding="utf-8") as f:
                data = json.load(f)
        except (OSError, ValueError):
            continue
        if isinstance(data, dict) and "print_cut_dir" in data:
            return data.get("print_cut_dir"), data.get("print_cut_format"), data.get("output_dir")
    return None, None, None


def open_settings(w):
    w.click(w.wait_item(name="Settings", role="button", timeout=60))
    return w.wait_item(name="Print & Cut folder", role="editabletext", timeout=30)


def prepare_in_the_wizard(w):
    """Import, the Print & Cut Sticker job, then Prepare (which traces it)."""
    w.click(w.wait_item(name="Next", role="button", enabled=True, timeout=60))
    card = w.wait_item(name="Print & Cut Sticker", role="pagetab")
    w.click(card)
    w.wait_until(lambda: (c := w.find(name="Print & Cut Sticker", role="pagetab")) is not None
                 and "checked" in c.states, 10, "the job card to be chosen")
    w.click(w.wait_item(name="Next", role="button", enabled=True))


def send_from_varov_azar(w):
    """Adds the prepared design to the Varov Azar queue, optimises, and presses its Send."""
    w.click(w.wait_item(name="Varov Azar", role="button", timeout=30))
    # The design is added once its tracing is done; try again until it is. The panel
    # slides in and re-lays itself out: find the button afresh each time, settled.
    deadline = time.monotonic() + 90
    while w.find(contains="Added badge", role="statictext") is None:
        if time.monotonic() > deadline:
            raise AssertionError("the prepared design never reached the Varov Azar queue")
        w.click(w.wait_item(name="Add current design to production queue", role="button", stable=0.5,
                            timeout=30))
        time.sleep(2)
    w.click(w.wait_item(name="Optimise Layout", role="button", enabled=True, timeout=30))
    send = w.wait_item(name="Send to Print & Cut folder", role="button", enabled=True, timeout=120)
    w.click(send)


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        png = os.path.join(folder, "badge.png")
        subprocess.run(["convert", "-size", "300x200", "xc:none", "-fill", "#1c6cd0",
                        "-draw", "roundrectangle 40,30 260,170 30,30", png], check=True)
        old_hot = os.path.join(folder, "old-hot")
        new_hot = os.path.join(folder, "rip hot folder")
        output = os.path.join(folder, "saved designs")
        os.makedirs(old_hot)
        os.makedirs(new_hot)
        tmp = tempfile.mkdtemp(prefix="kl-hotfolder-", dir=folder)
        with RealWindow(program, tmp=tmp) as w:
            # First start: Save refuses an empty output folder and keeps the window open.
            field = open_settings(w)
            out = w.wait_item(name="Output folder", role="editabletext")
            w.click(out)
            w.key("ctrl+a")
            w.key("BackSpace")
            w.click(w.wait_item(name="Save", role="button"))
            w.wait_item(name="Choose a valid output folder.", role="statictext", timeout=15)
            w.wait_item(name="Required", role="statictext")
            w.click(out)
            w.type_text(output)

            # Type the new Print & Cut folder, pick EPS, save, close.
            w.click(field)
            w.key("ctrl+a")
            w.type_text(new_hot)
            w.wait_item(name="OK", role="statictext", timeout=15)  # refreshed with every keystroke
            w.click(w.wait_item(name="EPS", role="pagetab"))
            w.wait_until(lambda: (t := w.find(name="EPS", role="pagetab")) is not None
                         and "checked" in t.states, 10, "EPS to be chosen")
            w.screenshot("settings-edited.png")
            w.click(w.wait_item(name="Save", role="button"))
            w.wait_item(name="Settings saved.", role="statictext", timeout=15)
            w.wait_until(lambda: w.find(name="Print & Cut folder", role="editabletext") is None, 10,
                         "the Settings window to close")
            w.close_window()
            code = w.wait_exit(120)
            if code != 0:
                raise AssertionError(f"the first run ended with code {code}:\n{w.output()[-3000:]}")
            saved, fmt, saved_output = saved_hot_folder(w.config_dir)
            if (saved, fmt, saved_output) != (new_hot, 1, output):
                raise AssertionError(f"the settings file holds {saved!r} / {fmt!r} / {saved_output!r}: "
                                     f"{settings_files(w.config_dir)}")

            # Second start: the saved values come back.
            w.start(args=[png])
            field = open_settings(w)
            if field.value != new_hot:
                raise AssertionError(f"the Print & Cut field reads {field.value!r} after the restart")
            eps = w.wait_item(name="EPS", role="pagetab")
            if "checked" not in eps.states:
                raise AssertionError("EPS is not chosen after the restart")
            w.wait_item(name="OK", role="statictext", timeout=15)

            # "About Kestraline" opens the About box above the window; Escape leaves it,
            # Close returns to the Settings window as it was.
            w.click(w.wait_item(name="About Kestraline", role="button"))
            close = w.wait_item(name="Close", role="button")
            w.key("Escape")
            time.sleep(0.5)
            if w.find(name="Close", role="button") is None:
                raise AssertionError("Escape closed the About box")
            w.click(close)
            w.wait_until(lambda: w.find(name="Close", role="button") is None, 10, "the About box to close")
            if (f := w.find(name="Print & Cut folder", role="editabletext")) is None or f.value != new_hot:
                raise AssertionError("the Settings window did not stay as it was beneath the About box")
            w.click(w.wait_item(name="Cancel", role="button"))
            w.wait_until(lambda: w.find(name="Print & Cut folder", role="editabletext") is None, 10,
                         "the Settings window to close")

            # Send writes the job into the new folder.
            w.wait_item(name="badge.png", role="statictext", timeout=60)
            prepare_in_the_wizard(w)
            send_from_varov_azar(w)
            # The job shows under its own name once it is complete (a partial file is
            # written under a hidden name first).
            w.wait_until(lambda: [n for n in os.listdir(new_hot) if n.endswith(".pdf")], 60,
                         "a job in the new Print & Cut folder")
            if os.listdir(old_hot):
                raise AssertionError(f"the old folder received {os.listdir(old_hot)}")
            sent = sorted(os.listdir(new_hot))
            # Written complete and then renamed: no partial file is left, and a PDF reader takes it.
            if any(name.startswith(".") or name.endswith((".part", ".tmp")) for name in sent):
                raise AssertionError(f"a partial file was left in the Print & Cut folder: {sent}")
            for name in sent:
                if name.endswith(".pdf"):
                    subprocess.run(["qpdf", "--check", os.path.join(new_hot, name)], check=True,
                                   stdout=subprocess.DEVNULL)
            print("sent:", sent)
            w.close_window()
            code = w.wait_exit(120)
            if code != 0:
                raise AssertionError(f"the second run ended with code {code}:\n{w.output()[-3000:]}")
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
