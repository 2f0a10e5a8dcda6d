#!/usr/bin/python3
"""The Wizard canvas in the real program: a PNG opened from the command line shows
its own pixels in the canvas on the Import and Choose a job steps, and the live
preview shows them on Prepare, Preview and Export. Driven with real pointer
events in Xvfb; probes the pixels of screenshots.

    canvas_pixels_test.py <source folder> <kestraline program>
"""
import os
import struct
import sys
import tempfile
import zlib

SOURCE, PROGRAM = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tools", "realwindow"))
from realwindow import RealWindow  # noqa: E402

# The artwork: 400 x 300, left half red, right half blue, fully opaque, so the
# canvas shows two flat areas whose colours survive tracing.
ART_W, ART_H = 400, 300
RED, BLUE = (220, 30, 40), (30, 60, 210)


def write_png(path):
    rows = bytearray()
    for _ in range(ART_H):
        rows.append(0)  # no filter
        for x in range(ART_W):
            rows.extend(RED if x < ART_W // 2 else BLUE)
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", ART_W, ART_H, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows)))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def near(colour, want, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, want))


def artwork_points(canvas):
    """Probe points inside the red and blue halves of the artwork as the canvas
    fits it: inside a 36 px margin, centred, at zoom 1 without pan."""
    scale = min((canvas.w - 72) / ART_W, (canvas.h - 72) / ART_H)
    drawn_w, drawn_h = ART_W * scale, ART_H * scale
    left = canvas.x + (canvas.w - drawn_w) / 2
    top = canvas.y + (canvas.h - drawn_h) / 2
    y = int(top + drawn_h / 2)
    return (int(left + drawn_w * 0.25), y), (int(left + drawn_w * 0.75), y)


def check_canvas(w, step_name):
    canvas = w.wait_item(object="canvas_image", timeout=90)
    # The picture is asked once per frame; give the preview a moment to arrive.
    red_at, blue_at = artwork_points(canvas)

    def shows_artwork():
        png = w.screenshot(f"canvas-{step_name}.png")
        return near(w.pixel(png, *red_at), RED) and near(w.pixel(png, *blue_at), BLUE)

    w.wait_until(shows_artwork, timeout=60, what=f"the artwork's pixels in the canvas on {step_name}")
    # Outside the artwork, within the margin, the canvas is not the artwork.
    png = w.screenshot(f"canvas-{step_name}-margin.png")
    margin = w.pixel(png, canvas.x + 10, canvas.y + canvas.h // 2)
    assert not near(margin, RED) and not near(margin, BLUE), (step_name, margin)


def click_next(w, label="Next"):
    button = w.wait_until(lambda: _enabled(w, label), timeout=90, what=f"{label} enabled")
    w.click(button)


def _enabled(w, label):
    item = w.find(name=label, role="button")
    if item and "disabled" not in item.states and "invisible" not in item.states:
        return item
    return None


def main():
    folder = tempfile.mkdtemp(prefix="kl-canvas-")
    png_path = os.path.join(folder, "two-halves.png")
    write_png(png_path)
    with RealWindow(PROGRAM, size=(1600, 1000), args=[png_path]) as w:
        check_canvas(w, "import")
        click_next(w)
        w.wait_item(name="What would you like to do?", timeout=30)
        check_canvas(w, "choose-a-job")
        w.click(w.wait_item(name="Print & Cut Sticker", timeout=30))
        click_next(w)
        w.wait_item(name="LIVE PREVIEW", timeout=30)
        check_canvas(w, "prepare")
        click_next(w, "Preview artwork")
        check_canvas(w, "preview")
        click_next(w, "Continue to export")
        w.wait_item(name="Ready to save.", timeout=30)
        check_canvas(w, "export")


if __name__ == "__main__":
    main()
