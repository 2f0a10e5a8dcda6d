"""The program's own start-up and shut-down, run as a process on the offscreen platform.

- An interrupted update is handed to kestraline-updater before any window exists,
  once per journal; the program then ends with success.
- Settings values out of range reach only the window: the file saved at a clean
  exit in Wizard mode keeps what it held, with the window's backdrop.
- A damaged settings file is reported in the log with the "[settings] " prefix and
  kept aside; one that cannot be read is left untouched by the save at exit.

Usage: startup_program_test.py <kestraline program>
"""
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

PROGRAM = sys.argv[1]


def base_env(home):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("TESSAVAL_") and k not in ("APPDATA", "LOCALAPPDATA", "USERPROFILE")}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_RUNTIME_DIR=home, XDG_CACHE_HOME=os.path.join(home, "cache"), TMPDIR=home)
    return env


def settings_file(home):
    return os.path.join(home, "config", "Tessaval", "settings.json")


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def run_until_started(home, extra=None):
    """Starts the program, waits until its hooks have run once, asks it to end.

    The export check of the hooks runs at 0.5 s and copies the log into a file;
    that file is the sign that start-up is complete. Returns the test log text."""
    marks = os.path.join(home, "marks")
    os.makedirs(marks, exist_ok=True)
    test_log = os.path.join(home, "test.log")
    env = base_env(home)
    env.update(QT_QPA_PLATFORM="offscreen", QT_QUICK_BACKEND="software", TESSAVAL_TEST_LOG_FILE=test_log,
               TESSAVAL_TEST_EXPORT_DIR=marks, TESSAVAL_TEST_EXPORT_LABEL="started", TESSAVAL_TEST_EXPORT_AFTER="500")
    env.update(extra or {})
    process = subprocess.Popen([PROGRAM], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        end = time.monotonic() + 60
        while not os.path.exists(os.path.join(marks, "started.log")) and process.poll() is None:
            assert time.monotonic() < end, "the program never finished starting"
            time.sleep(0.1)
        assert process.poll() is None, "the program ended by itself:\n" + process.communicate()[0]
        process.send_signal(signal.SIGTERM)
        output, _ = process.communicate(timeout=30)
    except BaseException:
        process.kill()
        raise
    assert process.returncode == 0, f"exit status {process.returncode}\n{output}"
    return read_text(test_log) if os.path.exists(test_log) else ""


def test_recovery_hand_off():
    with tempfile.TemporaryDirectory(prefix="kl-start-") as home:
        install = os.path.join(home, "install")
        os.mkdir(install)
        program = os.path.join(install, "kestraline")
        shutil.copy2(PROGRAM, program)
        with open(os.path.join(install, "payload-manifest.json"), "w") as f:
            f.write("{}")
        called = os.path.join(home, "updater-args")
        updater = os.path.join(install, "kestraline-updater")
        with open(updater, "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$PWD" "$@" > "' + called + '"\n')
        os.chmod(updater, os.stat(updater).st_mode | stat.S_IXUSR)
        os.makedirs(os.path.join(install, ".kestraline-update"))
        journal = os.path.join(install, ".kestraline-update", "journal.json")
        with open(journal, "w") as f:
            f.write("{}")
        os.utime(journal, (1700000000, 1700000000))

        # No display at all: the hand-off comes before the window is even tried.
        env = {k: v for k, v in base_env(home).items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        first = subprocess.run([program], env=env, capture_output=True, text=True, timeout=60)
        assert first.returncode == 0, first.stderr
        end = time.monotonic() + 10
        while not os.path.exists(called) and time.monotonic() < end:
            time.sleep(0.05)
        args = read_text(called).splitlines()
        updates = os.path.join(home, "data", "Tessaval", "updates")
        assert args[0] == install, args
        assert args[1:4] == ["--recover", "--staging", os.path.join(updates, "recovery")], args
        assert args[4] == "--pid" and args[5].isdigit(), args
        assert read_text(os.path.join(updates, "recovery-offered")) == "1700000000"
        assert not os.path.exists(settings_file(home)), "the hand-off must not touch the settings"

        # The same journal again: no second offer, so start-up goes on (and stops
        # for want of a display).
        os.remove(called)
        second = subprocess.run([program], env=env, capture_output=True, text=True, timeout=60)
        assert second.returncode != 0 and "display" in second.stderr, second.stderr
        assert not os.path.exists(called), "recovery was offered twice for one journal"
    print("recovery hand-off: ok")


def test_out_of_range_values_reach_only_the_window():
    with tempfile.TemporaryDirectory(prefix="kl-start-") as home:
        os.makedirs(os.path.dirname(settings_file(home)))
        with open(settings_file(home), "w") as f:
            json.dump({"backdrop": 7, "cut_type": -3, "cut_offset_mm": 80, "ai_cleanup_px": 45}, f)
        log = run_until_started(home)
        assert "[settings]" not in log, log
        saved = json.loads(read_text(settings_file(home)))
        assert saved["wizard_mode"] is True
        assert (saved["cut_type"], saved["cut_offset_mm"], saved["ai_cleanup_px"]) == (-3, 80, 45), saved
        assert saved["backdrop"] == 2, "the backdrop is saved as the window shows it"
    print("clamped values: ok")


def test_damaged_settings_are_reported_and_kept_aside():
    with tempfile.TemporaryDirectory(prefix="kl-start-") as home:
        folder = os.path.dirname(settings_file(home))
        os.makedirs(folder)
        with open(settings_file(home), "w") as f:
            f.write('{"wizard_mode": tru')
        log = run_until_started(home)
        lines = [l for l in log.splitlines() if "[settings] " in l]
        assert len(lines) == 1, log
        text = lines[0].split("[settings] ", 1)[1]
        assert text.startswith("Kestraline's settings file was damaged, so it started with default settings. "
                               "The old file was kept as settings.unreadable-"), text
        assert text.endswith(".json in " + folder + "."), text
        backups = [f for f in os.listdir(folder) if f.startswith("settings.unreadable-")]
        assert len(backups) == 1 and read_text(os.path.join(folder, backups[0])) == '{"wizard_mode": tru', backups
    print("damaged settings: ok")


def test_unreadable_settings_are_left_untouched():
    with tempfile.TemporaryDirectory(prefix="kl-start-") as home:
        # A folder where the file should be cannot be read as one, whoever runs the test.
        os.makedirs(os.path.join(settings_file(home), "keep"))
        log = run_until_started(home)
        assert "[settings] Kestraline couldn't open its settings file (" in log, log
        assert "Your saved settings are left untouched; restart Kestraline to use them." in log, log
        assert os.path.isdir(os.path.join(settings_file(home), "keep")), "the save at exit replaced it"
    print("unreadable settings: ok")


test_recovery_hand_off()
test_out_of_range_values_reach_only_the_window()
test_damaged_settings_are_reported_and_kept_aside()
test_unreadable_settings_are_left_untouched()
print("ok")
