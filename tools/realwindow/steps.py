"""Steps the real-window tests share: writing a test image, walking the Wizard to its
Prepare step, answering the program's save dialog, keeping screenshots, writing a small
PDF by hand, reading a written PDF's plates and inks."""
import json
import os
import struct
import subprocess
import tempfile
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


def red_badge_png(path):
    """The first job of most tests: a 300 x 200 px PNG, a red box on transparency."""
    subprocess.run(["convert", "-size", "300x200", "xc:none", "-fill", "#d01c1c",
                    "-draw", "rectangle 50,40 250,160", path], check=True)


def circle_clip(centre, radius):
    """PDF operators that clip to a circle about the point (centre, centre), of four curves."""
    k, c, r = 0.5523 * radius, centre, radius
    return (f"{c + r} {c} m {c + r} {c + k:.3f} {c + k:.3f} {c + r} {c} {c + r} c "
            f"{c - k:.3f} {c + r} {c - r} {c + k:.3f} {c - r} {c} c "
            f"{c - r} {c - k:.3f} {c - k:.3f} {c - r} {c} {c - r} c "
            f"{c + k:.3f} {c - r} {c + r} {c - k:.3f} {c + r} {c} c h W n ")


def pdf_bytes(objects, version=b"1.4"):
    """A PDF of `objects` (each one's body, numbered from 1; the first is the catalog)
    with its cross-reference table."""
    out = bytearray(b"%PDF-" + version + b"\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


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


def windows(w):
    """The program's visible top-level windows (the main window, then any dialog)."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(w.proc.pid)],
                         env=dict(os.environ, DISPLAY=w.display), capture_output=True, text=True)
    return out.stdout.split()


def export_with_ctrl_s(w, path, dialog_shot=None, written=None):
    """Ctrl+S, the path typed into the program's save dialog; returns once the file is
    written and the dialog is gone. With `dialog_shot`, a screenshot of that name is taken
    of the open dialog. `written`: the file the program is to write, when it is not the
    path typed (a name typed without its extension)."""
    w.key("ctrl+s")
    # The save dialog, a window of its own: with no window manager it gets the
    # keyboard as a click on it would give it; its file name field has the focus.
    dialog = w.wait_until(lambda: [x for x in windows(w) if x != w.window_id], 20, "the save dialog")[-1]
    subprocess.run(["xdotool", "windowfocus", "--sync", dialog], env=dict(os.environ, DISPLAY=w.display),
                   check=True)
    if dialog_shot:
        w.screenshot(dialog_shot)
    w.key("ctrl+a")
    w.type_text(path)
    w.key("Return")
    written = written or path
    w.wait_until(lambda: os.path.exists(written) and os.path.getsize(written) > 0, 60, "the exported PDF")
    # The dialog's own event loop has ended once its window is gone; a close
    # request before that would be lost.
    w.wait_until(lambda: windows(w) == [w.window_id], 30, "the save dialog to close")


def to_prepare(w, file_name, job):
    """From the Wizard's first step with `file_name` opened to its Prepare step, with the
    job card `job` chosen on the way."""
    w.wait_item(name=file_name, role="statictext", timeout=60)
    w.click(w.wait_item(name="Next", role="button", enabled=True, timeout=60))
    w.click(w.wait_item(name=job, role="pagetab"))
    w.wait_until(lambda: (c := w.find(name=job, role="pagetab")) is not None
                 and "checked" in c.states, 10, "the job card to be chosen")
    # The job's cut lines may still be made on a worker, and Next waits for them: a
    # map read just before the button went grey shows it enabled, so a click that
    # leaves the step where it was is made again once the button is enabled.
    before = w.find(object="wizard_heading")
    heading = before.name if before is not None else None
    deadline = time.monotonic() + 300
    while True:
        w.click(w.wait_item(name="Next", role="button", enabled=True, stable=0.5, timeout=300))
        try:
            w.wait_until(lambda: (h := w.find(object="wizard_heading")) is not None and h.name != heading, 20,
                         "the Wizard to leave the job step")
            return
        except AssertionError:
            if time.monotonic() > deadline:
                raise


def walk_to_export(w, timeout=120):
    """Moves forward from whichever Wizard step shows until the Export step does."""
    forwards = ("Next", "Preview artwork", "Continue to export")
    deadline = time.monotonic() + timeout
    while w.find(object="ExportSidePanel") is None:
        if time.monotonic() > deadline:
            raise AssertionError("the Wizard did not reach the Export step")
        shown = [f for f in forwards if w.find(name=f, role="button")]
        if not shown:
            time.sleep(0.3)
            continue
        # Once enabled and still: the panel's column lays itself out again while the
        # job's texts arrive.
        w.click(w.wait_item(name=shown[0], role="button", enabled=True, timeout=90, stable=0.5))
        w.wait_until(lambda: w.find(name=shown[0], role="button") is None
                     or w.find(object="ExportSidePanel") is not None, 30, f"the step after {shown[0]!r}")


OPEN_DIALOG = "Choose an image to trace, or a PDF/AI/EPS/SVG to cut"


def open_through_dialog(w, path, timeout=60):
    """The Wizard's choose button clicked and `path` typed into the program's open dialog."""
    w.click(w.wait_item(object="choose_button", stable=0.5, timeout=timeout))
    save_through_dialog(w, OPEN_DIALOG, path)


def open_to_prepare(w, path, job):
    """`path` opened through the open dialog and the Wizard walked to its Prepare step
    with the job card `job` chosen on the way."""
    open_through_dialog(w, path)
    to_prepare(w, os.path.basename(path), job)
    w.wait_until(lambda: getattr(w.find(object="wizard_heading"), "name", None) == "Make it yours.", 60,
                 "the Prepare step")


def smoothing_off(w):
    """On Prepare: the cut line smoothing dragged past its slider's left end to Off; the
    slider unlocks once tracing has finished."""
    smoothing = w.wait_item(object="cut_smoothing_slider", enabled=True, timeout=90, stable=1.0)
    w.drag((smoothing.cx, smoothing.cy), (max(0, smoothing.x - 20), smoothing.cy))
    w.wait_until(lambda: w.find(name="Cut line smoothing   Off", role="statictext"), 10,
                 "the smoothing header to read Off")


def coloured_share(image, canvas):
    """The share of a grid of points in the middle of the canvas that show colour:
    the checkerboard behind an empty canvas is grey."""
    points = [(canvas.x + canvas.w * i // 12, canvas.y + canvas.h * j // 10) for i in range(3, 10) for j in range(3, 8)]
    coloured = 0
    for x, y in points:
        r, g, b = image.pixel(x, y)
        coloured += max(r, g, b) - min(r, g, b) > 25
    return coloured / len(points)


def canvas_drawn(w):
    """The canvas shows a drawing: more than a few colours over its face."""
    canvas = w.find(object="canvas_image")
    if canvas is None or canvas.w < 20 or canvas.h < 20:
        return False
    # Only the canvas's own pixels, read straight from the display: the whole screen
    # through an image file took a few tenths of a second a look.
    image = w.grab_region(canvas.x, canvas.y, canvas.w, canvas.h)
    seen = {image.pixel(x, y) for y in range(canvas.y + 2, canvas.y + canvas.h - 2, 7)
            for x in range(canvas.x + 2, canvas.x + canvas.w - 2, 7)}
    return len(seen) > 8


# What the window says while an artwork's design is being prepared.
BUSY = "Preparing your artwork\u2026"


def wait_artwork_shown(w, objects):
    """Waits until an opened artwork of `objects` objects is shown: its shape count
    stated and its preview drawn on the canvas."""
    w.wait_item(contains=f"{objects} shapes", role="statictext", timeout=300)
    w.wait_until(lambda: canvas_drawn(w), 120, "the artwork's preview to be drawn")


def shot(w, name):
    """Keeps a screenshot in $KL_REALWINDOW_SHOTS when it is set."""
    folder = os.environ.get("KL_REALWINDOW_SHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        os.replace(w.screenshot(name), os.path.join(folder, name))


def scroll_into_view(w, locate, timeout=30):
    """Wheels the left column (the Advanced sidebar, Varov Azar's job list) down until
    `locate` finds an item fully on screen. The column may glide on a moment after the
    last wheel: wait for the item to keep its place before clicking it."""
    deadline = time.monotonic() + timeout
    while True:
        item = locate()
        if item is not None and item.shown and item.y + item.h < 930:
            return item
        if time.monotonic() > deadline:
            raise AssertionError(f"scrolling the column never showed the item: {item}")
        w.wheel(150, 600, clicks=3, up=False)
        time.sleep(0.5)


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


def separate(path, folder, dpi=72, eps=False):
    """Ghostscript's tiffsep separation of the file (`eps`: cropped to its bounding box)
    into `folder`, as a printer's RIP would split it: {plate name: its TIFF}, e.g.
    "Cyan", "CutContour"; the composite is left out."""
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", f"-r{dpi}", "-sDEVICE=tiffsep"]
                   + (["-dEPSCrop"] if eps else []) + ["-sOutputFile=" + os.path.join(folder, "p.tif"), path],
                   check=True, capture_output=True, timeout=240)
    return {name[2:-5]: os.path.join(folder, name) for name in sorted(os.listdir(folder))
            if name.startswith("p(") and name.endswith(").tif")}


def ink_runs(samples):
    """The runs of ink along a line of a plate's samples (bytes, dark is ink), as
    [start, end) pairs."""
    runs, start = [], None
    for i, v in enumerate(bytes(samples) + b"\xff"):
        if v < 128 and start is None:
            start = i
        elif v >= 128 and start is not None:
            runs.append((start, i))
            start = None
    return runs


def plates(pdf):
    """The names of the PDF's separation plates, as Ghostscript's tiffsep writes them."""
    with tempfile.TemporaryDirectory() as folder:
        separate(pdf, folder, dpi=12)
        return sorted(os.listdir(folder))


def check_cut_export(pdf):
    """Fails unless the exported PDF passes qpdf --check and carries the cut line's
    CutContour plate."""
    subprocess.run(["qpdf", "--check", pdf], check=True, stdout=subprocess.DEVNULL)
    found = plates(pdf)
    assert any("CutContour" in name for name in found), f"no CutContour plate: {found}"


def check_red_ink(path, eps=False):
    """Fails unless Ghostscript finds magenta and yellow ink in the written PDF or EPS
    (`eps`: cropped to its bounding box): the red artwork the tests draw."""
    coverage = subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE"] + (["-dEPSCrop"] if eps else [])
                              + ["-sDEVICE=inkcov", "-sOutputFile=-", path],
                              check=True, capture_output=True, text=True, timeout=120).stdout.split()
    if float(coverage[1]) <= 0.01 or float(coverage[2]) <= 0.01:
        raise AssertionError(f"{path} prints no red artwork: ink coverage {coverage[:4]}")


def inked_box(tif):
    """The inked pixels' box (x0, y0, x1, y1) in one plate Ghostscript's tiffsep wrote, or None."""
    size = subprocess.run(["identify", "-format", "%w %h", tif], check=True, capture_output=True, text=True)
    width, _ = (int(v) for v in size.stdout.split())
    grey = subprocess.run(["convert", tif, "-depth", "8", "gray:-"], check=True, capture_output=True).stdout
    xs, ys = [], []
    for i, v in enumerate(grey):
        if v < 128:
            xs.append(i % width)
            ys.append(i // width)
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1) if xs else None
