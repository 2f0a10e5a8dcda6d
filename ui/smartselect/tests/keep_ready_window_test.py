"""The Settings window's "Keep Smart Select ready in the background" switch, in the real
window, with the AI package installed.

1. Stored: switched off and on again with real clicks, the settings file follows each
   click (its "smart_select_ready" key), and the switch shows the new state.
2. Refused: a folder stands where the settings file would go, so the click's save
   fails: the status line says "Could not save the setting: " with the reason, the
   switch keeps the new state and the folder stays.
"""
import os
import sys
import tempfile

# Nothing is written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import smart_select_window as ssw  # noqa: E402
from realwindow import RealWindow  # noqa: E402

SWITCH = "Keep Smart Select ready in the background"
FAILED = "Could not save the setting: "


def settings_file(w):
    return w.preference_file("settings.json")


def stored_ready(w):
    return w.stored_preference("settings.json", "smart_select_ready")


def switch(w):
    return w.find(name=SWITCH, role="checkbox")


def checked(w):
    item = switch(w)
    return item is not None and "checked" in item.states


def window_with_package(folder):
    run = os.path.join(folder, "run")
    ssw.install_ai_package(os.path.join(run, "data"))
    return RealWindow(ssw.PROGRAM, env={"TESSAVAL_AI_SIDECAR": ssw.HELPER},
                      keep=os.environ.get("KL_REALWINDOW_KEEP"), tmp=run)


def click_switch(w):
    """The switch clicked; returns the state it shows afterwards."""
    before = checked(w)
    w.click(w.wait_item(name=SWITCH, role="checkbox", enabled=True, stable=0.5, timeout=60))
    w.wait_until(lambda: checked(w) != before, 20, "the switch to change")
    return not before


def open_settings(w):
    w.click(w.wait_item(name="Settings", role="button", timeout=60))
    w.wait_item(name=SWITCH, role="checkbox", timeout=60)


def stored(folder):
    with window_with_package(folder) as w:
        open_settings(w)
        for _ in range(2):
            now = click_switch(w)
            w.wait_until(lambda: stored_ready(w) is now, 60, f"settings.json to hold smart_select_ready {now}")
        ssw.close(w)


def refused(folder):
    window = window_with_package(folder)
    os.makedirs(settings_file(window))
    with window as w:
        open_settings(w)
        now = click_switch(w)
        note = w.wait_item(contains=FAILED, timeout=60)
        if len(note.name) <= len(FAILED):
            raise AssertionError(f"the failure gives no reason: {note.name!r}")
        if checked(w) is not now:
            raise AssertionError("the switch did not keep the new state after the failed save")
        ssw.close(w)
    if not os.path.isdir(settings_file(window)):
        raise AssertionError("the folder in the settings file's place was replaced")


def main():
    with tempfile.TemporaryDirectory() as folder:
        stored(os.path.join(folder, "stored"))
        refused(os.path.join(folder, "refused"))
    print("2 passed, 0 failed")


if __name__ == "__main__":
    main()
