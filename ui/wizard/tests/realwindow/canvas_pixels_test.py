#!/usr/bin/python3
"""The Wizard canvas in the real program: a PNG opened from the command line shows
its own pixels in the canvas on the Import and Choose a job steps, and the live
preview shows them on Prepare, Preview and Export. Then the busy panel: a large
noisy image keeps tracing long enough for a click on its Cancel, which stops the
trace (the alert row says so and the panel goes); left alone, the same image is
refused with a sentence the user sees, since it would trace to a shape per
pixel. Driven with real pointer events
in Xvfb; probes the pixels of screenshots.

    canvas_pixels_test.py <harness folder> <kestraline program>
"""
import os
import struct
import sys
import zlib

PROGRAM, HARNESS = sys.argv[1], sys.argv[2]
sys.path.insert(0, HARNESS)
from realwindow import RealWindow, scratch_folder  # noqa: E402

# The artwork: 400 x 300, left half red, right half blue, fully opaque, so the
# canvas shows two flat areas whose colours survive tracing.
ART_W, ART_H = 400, 300
RED, BLUE = (220, 30, 40), (30, 60, 210)


def halves_rows():
    rows = bytearray()
    for _ in range(ART_H):
        rows.append(0)  # no filter
        for x in range(ART_W):
            rows.extend(RED if x < ART_W // 2 else BLUE)
    return rows


def write_png(path, width=ART_W, height=ART_H, rows=None):
    rows = halves_rows() if rows is None else rows

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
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


def cut_line_in(shot, canvas, blue_at):
    """The x of a magenta cut-line pixel on the row through the blue half, right of
    the probe up to the canvas's edge: only the live preview draws the cut line."""
    for x in range(blue_at[0], canvas.x + canvas.w):
        r, g, b = shot.pixel(x, blue_at[1])
        if r > 120 and b > 100 and g < 100:
            return x
    return None


def check_canvas(w, step_name, live):
    canvas = w.wait_item(object="canvas_image", timeout=90)
    red_at, blue_at = artwork_points(canvas)
    seen = {}

    def shows_artwork():
        # The picture is asked for once per frame; from Prepare on it is the live
        # preview, which arrives when tracing ends.
        shot = w.grab(f"canvas-{step_name}.png")
        seen["red"], seen["blue"] = shot.pixel(*red_at), shot.pixel(*blue_at)
        seen["margin"] = shot.pixel(canvas.x + 8, canvas.y + canvas.h // 2)
        seen["cut line at"] = cut_line_in(shot, canvas, blue_at)
        return (near(seen["red"], RED) and near(seen["blue"], BLUE)
                and (seen["cut line at"] is not None) == live)

    try:
        w.wait_until(shows_artwork, timeout=60, what=f"the artwork's pixels in the canvas on {step_name}")
    except AssertionError as e:
        raise AssertionError(f"{e}: saw {seen} at {red_at} and {blue_at} in {canvas}") from None
    # Inside the canvas's 36 px margin the artwork is not drawn.
    assert not near(seen["margin"], RED) and not near(seen["margin"], BLUE), (step_name, seen)
    print(f"{step_name}: red {seen['red']} at {red_at}, blue {seen['blue']} at {blue_at}, "
          f"cut line at x {seen['cut line at']}")


def heading(w):
    item = w.find(object="wizard_heading")
    return item.name if item else None


def next_step(w, label, heading_text):
    w.click(w.wait_item(name=label, role="button", enabled=True, timeout=90))
    w.wait_until(lambda: heading(w) == heading_text, 30, f"the heading {heading_text!r}")


def main():
    folder = scratch_folder("kl-canvas-")
    png_path = os.path.join(folder, "two-halves.png")
    write_png(png_path)
    # KL_REALWINDOW_KEEP=<folder> keeps the screenshots for a look.
    with RealWindow(PROGRAM, args=[png_path], size=(1600, 1000),
                    keep=os.environ.get("KL_REALWINDOW_KEEP")) as w:
        w.wait_item(name="two-halves.png", role="statictext", timeout=60)
        check_canvas(w, "import", live=False)
        next_step(w, "Next", "What would you like to do?")
        check_canvas(w, "choose-a-job", live=False)
        w.click(w.wait_item(name="Print & Cut Sticker", role="pagetab"))
        w.wait_until(lambda: (c := w.find(name="Print & Cut Sticker", role="pagetab")) is not None
                     and "checked" in c.states, 10, "the job card to be chosen")
        next_step(w, "Next", "Make it yours.")
        check_canvas(w, "prepare", live=True)
        next_step(w, "Preview artwork", "Check your finished artwork.")
        check_canvas(w, "preview", live=True)
        next_step(w, "Continue to export", "Ready to save.")
        check_canvas(w, "export", live=True)

    # 9 MP of noise in 6 px cells (a quarter of a million of them) segments slowly,
    # long enough to reach Cancel once the file is open; every stage answers the
    # stop within a fraction of a second. Its sampled estimate stays under twice
    # the shape limit, so the whole segmentation runs.
    size = 3000
    cell = 6
    blocky = bytearray()
    for _ in range(size // cell):
        row = bytearray()
        for _ in range(size // cell):
            row.extend(os.urandom(3) * cell)
        for _ in range(cell):
            blocky.append(0)
            blocky.extend(row)
    blocky_path = os.path.join(folder, "cells.png")
    write_png(blocky_path, size, size, blocky)
    with RealWindow(PROGRAM, args=[blocky_path], size=(1600, 1000)) as w:
        w.wait_item(name="cells.png", role="statictext", timeout=120)
        w.wait_item(name="Preparing your artwork\u2026", role="statictext", timeout=60)
        w.click(w.wait_item(name="Cancel", role="button", enabled=True, stable=0.6, timeout=30))
        w.wait_item(contains="Tracing stopped", role="statictext", timeout=60)
        w.wait_until(lambda: w.find(name="Preparing your artwork\u2026") is None, 30, "the busy panel to go")
        print("Cancel stopped the trace")
    # Noise a pixel apart would be a shape per pixel: the trace refuses it, from a
    # sample long before its whole segmentation, with a sentence the user sees, and
    # the busy panel goes.
    noisy = bytearray()
    for _ in range(size):
        noisy.append(0)
        noisy.extend(os.urandom(size * 3))
    noisy_path = os.path.join(folder, "noise.png")
    write_png(noisy_path, size, size, noisy)
    with RealWindow(PROGRAM, args=[noisy_path], size=(1600, 1000),
                    keep=os.environ.get("KL_REALWINDOW_KEEP")) as w:
        w.wait_item(name="noise.png", role="statictext", timeout=120)
        refusal = w.wait_item(contains="shapes, more than Kestraline can handle; try fewer colours",
                              role="statictext", timeout=180)
        assert "This picture would trace to about " in refusal.name, refusal.name
        w.wait_until(lambda: w.find(name="Preparing your artwork\u2026") is None, 30, "the busy panel to go")
        w.screenshot("too-many-shapes.png")
        print("the picture of noise was refused:", refusal.name)
    print("3 passed, 0 failed")


if __name__ == "__main__":
    main()
