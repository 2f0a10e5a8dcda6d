"""Steps the real-window tests share: writing a test image, answering the program's
save dialog, keeping screenshots."""
import json
import os
import struct
import subprocess
import time
import zlib


def write_png(path, width, height, pixel, ppi=None):
    """Writes an 8-bit PNG whose pixel (x, y) is pixel(x, y): an (r, g, b) tuple for an
    opaque image, (r, g, b, a) for one with transparency. With `ppi`, the file states
    its resolution, which sets the artwork's size in millimetres."""
    channels = len(pixel(0, 0))
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    colour_type = 6 if channels == 4 else 2
    body = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    if ppi:
        ppm = round(ppi / 0.0254)
        body += chunk(b"pHYs", struct.pack(">IIB", ppm, ppm, 1))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + body + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def save_through_dialog(w, title, path):
    """Answers the program's save dialog (its own window) by typing the path."""
    env = dict(os.environ, DISPLAY=w.display)

    def dialog():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=env,
                               capture_output=True, text=True).stdout.split()
        return found[0] if found else None
    window = w.wait_until(dialog, 30, f"the dialog {title!r}")
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=True)
    time.sleep(0.5)
    w.key("ctrl+a")
    w.type_text(path)
    w.key("Return")


def shot(w, name):
    """Keeps a screenshot in $KL_REALWINDOW_SHOTS when it is set."""
    folder = os.environ.get("KL_REALWINDOW_SHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        os.replace(w.screenshot(name), os.path.join(folder, name))


def settled(w, locate, timeout=20):
    """The item `locate` finds once two map readings half a second apart agree on its
    place: a column that changes moves its rows while it lays itself out again."""
    last = None
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        item = locate()
        if item is not None and last is not None and (item.x, item.y, item.w, item.h) == (last.x, last.y, last.w, last.h):
            return item
        last = item
        time.sleep(0.5)
    raise AssertionError("the item did not settle")


def set_print_cut_folder(window, folder):
    """Names the Print & Cut folder in the settings of a window not started yet, as a
    user's earlier Settings left it; the program reads it at start-up."""
    settings = os.path.join(window.config_dir, "Tessaval")
    os.makedirs(settings, exist_ok=True)
    with open(os.path.join(settings, "settings.json"), "w") as f:
        json.dump({"print_cut_dir": folder}, f)
