"""Picking a shape of opened PDF artwork where a clip hides another one above it.

A PDF holds a blue square and, over it, a red square clipped to a circle: only the
red circle shows, the blue square around it. In Advanced, a click on the blue just
outside the circle, but inside the red square's hidden corner, must pick the blue
square: "Remove" takes the blue away and leaves the red circle, in the VECTOR pane
and in the SVG that Ctrl+S saves. (A pick that went by the red square's own outline
removed the red circle the user never clicked.)

Usage: remove_clipped_shape_test.py <kestraline program> <folder of realwindow.py>
"""
import glob
import os
import re
import sys
import tempfile

PROGRAM = sys.argv[1]
sys.path.insert(0, sys.argv[2] if len(sys.argv) > 2
                else os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tools/realwindow"))
from realwindow import Image, RealWindow  # noqa: E402
from steps import circle_clip, pdf_bytes  # noqa: E402
from sidebar import into_view, to_advanced  # noqa: E402

RED, BLUE = (217, 26, 26), (26, 64, 204)
CENTRE, RADIUS, HALF = 100, 30, 40  # the circle clip and the red square's half side, in points


def clipped_pdf(path):
    circle = circle_clip(CENTRE, RADIUS)
    content = (f"0.1 0.25 0.8 rg 20 20 160 160 re f q {circle}"
               f"0.85 0.1 0.1 rg {CENTRE - HALF} {CENTRE - HALF} {2 * HALF} {2 * HALF} re f Q").encode()
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << >> >>",
               b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"]
    with open(path, "wb") as f:
        f.write(pdf_bytes(objects))


def near(a, b, tolerance=40):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def red_circle(w, pane):
    """The red circle's centre and radius on screen, in the pane."""
    screen = Image(w.screenshot("pane.png"))
    red = [(x, y) for y in range(pane.y + 10, pane.y + pane.h - 10, 2)
           for x in range(pane.x + 10, pane.x + pane.w - 10, 2) if near(screen.pixel(x, y), RED)]
    assert red, "no red circle in the VECTOR pane"
    xs, ys = [p[0] for p in red], [p[1] for p in red]
    return (min(xs) + max(xs)) / 2, (min(ys) + max(ys)) / 2, (max(xs) - min(xs)) / 2


def fills(svg_text):
    return {tuple(int(f[i:i + 2], 16) for i in (0, 2, 4)) for f in re.findall(r'fill="#([0-9A-Fa-f]{6})"', svg_text)}


def main():
    keep = os.environ.get("KL_REALWINDOW_KEEP")
    with tempfile.TemporaryDirectory() as folder:
        pdf = os.path.join(folder, "clipped.pdf")
        clipped_pdf(pdf)
        with RealWindow(PROGRAM, args=[pdf], keep=keep) as w:
            to_advanced(w, "clipped.pdf")
            w.wait_item(object="source_heading", name="SOURCE ARTWORK", timeout=30)
            # Shapes are picked for removal with "Remove background" on.
            w.click(into_view(w, object="remove_background", enabled=True))
            w.wait_until(lambda: "checked" in w.find(object="remove_background", shown=False).states, 30,
                         "Remove background to be ticked")
            pane = w.wait_item(object="VectorPreviewPane", timeout=10)
            w.wait_until(lambda: any(near(Image(w.screenshot("pane.png")).pixel(x, pane.y + pane.h // 2), RED)
                                     for x in range(pane.x, pane.x + pane.w, 3)), 30, "the red circle in the VECTOR pane")
            cx, cy, r = red_circle(w, pane)
            # Inside the red square's corner, which the clip hides: blue shows there.
            corner = (HALF - 5) / RADIUS * r
            spot = (int(cx - corner), int(cy - corner))
            centre = (int(cx), int(cy))
            assert near(w.pixel(w.screenshot("before.png"), *spot), BLUE), "the spot to click is not blue"
            w.click_at(*spot)
            w.click(into_view(w, name="Remove", role="button"))
            w.wait_until(lambda: not near(w.pixel(w.screenshot("after.png"), *spot), BLUE), 30,
                         "the blue square to go from the VECTOR pane")
            # The pick's tint lies over the pane: the circle stays red under it.
            r, g, b = w.pixel(w.screenshot("after.png"), *centre)
            assert r > g + 60 and r > b + 40, \
                f"the red circle went, though the click was on the blue around it: {(r, g, b)}"

            out_folder = os.path.join(w.home, "Pictures", "Kestraline")
            w.key("ctrl+s")
            w.wait_until(lambda: glob.glob(os.path.join(out_folder, "*.svg")), 30, "the saved SVG")
            saved = glob.glob(os.path.join(out_folder, "*.svg"))[0]
            w.wait_until(lambda: os.path.getsize(saved) > 0, 10, "the saved SVG's bytes")
            w.wait_item(object="saved_file_caption", name="SAVED", timeout=20)
            with open(saved, encoding="utf-8") as f:
                text = f.read()
            w.close_window()
            code = w.wait_exit(60)
            assert code == 0, f"the program ended with code {code}:\n{w.output()[-3000:]}"
        colours = fills(text)
        assert any(near(c, RED) for c in colours), f"the red circle is not in the saved SVG: {colours}"
        assert not any(near(c, BLUE) for c in colours), f"the removed blue square is still in the saved SVG: {colours}"
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
