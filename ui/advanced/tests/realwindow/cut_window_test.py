"""The Advanced cut rows in the real window: a typed offset and the corner shape.

Opens a 300 x 300 PNG of a blue square on white and switches to Advanced. Picks the
"Standard" cut type, types an offset of 3 into the offset field and presses Enter (the
field then shows the window's formatted value), and for each corner shape (Round, Miter,
Bevel) clicks its card and saves with Ctrl+S. The cut path written into the SVG must
follow the chosen corners: round corners are curves, a mitred square has its four
sharp corners only, a bevelled one cuts each corner with a short straight edge.
A text that is not a number leaves the offset as it was.

Usage: cut_window_test.py <kestraline program> <folder of realwindow.py>
"""
import os
import re
import sys
import tempfile
import time

PROGRAM = sys.argv[1]
sys.path.insert(0, sys.argv[2] if len(sys.argv) > 2
                else os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tools/realwindow"))
from realwindow import RealWindow  # noqa: E402
from steps import write_png  # noqa: E402
from sidebar import choose_standard_cut, into_view, save_svg, to_advanced, type_offset  # noqa: E402


def square_png(path, size=300):
    write_png(path, size, size,
              lambda x, y: (30, 60, 210) if 100 <= x < 200 and 100 <= y < 200 else (255, 255, 255))


def main():
    keep = os.environ.get("KL_REALWINDOW_KEEP")
    with tempfile.TemporaryDirectory() as folder:
        png = os.path.join(folder, "square.png")
        square_png(png)
        with RealWindow(PROGRAM, args=[png], keep=keep) as w:
            to_advanced(w, "square.png")
            choose_standard_cut(w)
            # The rows of a new cut line appear and move the field, often below the
            # sidebar's end: use it once it is enabled and stays put.
            def settled_field():
                first = w.wait_item(name="Cut line offset in millimetres", role="editabletext", enabled=True,
                                    shown=False, timeout=20)
                time.sleep(0.8)
                again = w.wait_item(name="Cut line offset in millimetres", role="editabletext", shown=False,
                                    timeout=20)
                return again if (first.x, first.y) == (again.x, again.y) else None
            w.wait_until(settled_field, 30, "the offset field to take input")
            field = into_view(w, name="Cut line offset in millimetres", role="editabletext", enabled=True)
            w.screenshot("cut_standard.png")
            type_offset(w, field, "3", "+3.0")
            w.screenshot("cut_offset.png")
            # A text that is not a number changes nothing and says why.
            w.key("ctrl+a")
            w.type_text("abc")
            w.key("Return")
            w.wait_item(contains="Enter an offset in millimetres", timeout=10)
            w.screenshot("cut_offset_rejected.png")

            paths = {}
            for corner in ("Round", "Miter", "Bevel"):
                w.click(into_view(w, name=corner + " corners", role="pagetab"))
                w.wait_until(lambda: "checked" in w.find(name=corner + " corners", role="pagetab").states, 10,
                             f"the {corner} card to be chosen")
                time.sleep(1.0)  # the cut preview is rebuilt after the change
                _, paths[corner] = save_svg(w, f"with {corner} corners")
                w.screenshot(f"cut_{corner.lower()}.png")
            w.close_window()
            w.wait_exit(60)
        # 3 mm at 96 px per inch outside the 300 px artwork, on every side.
        outside = 300 + 3 / 25.4 * 96
        for corner, text in paths.items():
            d = cut_path(text)
            points = on_curve_points(d)
            xs = [p[0] for p in points]
            assert abs(max(xs) - outside) < 0.3 and abs(min(xs) + outside - 300) < 0.3, \
                f"{corner}: the cut path spans x {min(xs)}..{max(xs)}, not 3 mm around the artwork"
            at_corner = any(abs(x - outside) < 0.05 and abs(y - outside) < 0.05 for x, y in points)
            curved = "C" in d or "A" in d or "Q" in d
            if corner == "Round":
                assert curved and not at_corner, f"round corners: {d[:300]}"
            elif corner == "Miter":
                assert not curved and at_corner and len(points) <= 6, f"mitred corners: {d[:300]}"
            else:
                # Each corner cut by one straight edge: two points per corner, none at it.
                assert not curved and not at_corner and 8 <= len(points) <= 10, f"bevelled corners: {d[:300]}"
    print("1 passed, 0 failed")


def on_curve_points(d):
    """The end points of a path's segments (control points left out)."""
    points = []
    for command, args in re.findall(r"([MLCZ])([^MLCZ]*)", d):
        numbers = [float(n) for n in re.findall(r"-?[\d.]+", args)]
        pairs = list(zip(numbers[0::2], numbers[1::2]))
        if command == "C":
            pairs = pairs[2::3]
        points.extend(pairs)
    return points


def cut_path(svg_text):
    """The path data of the CutContour group's path."""
    group = re.search(r'<g id="CutContour"[^>]*>(.*?)</g>', svg_text, re.S)
    assert group, "no CutContour group in the saved SVG"
    d = re.search(r' d="([^"]+)"', group.group(1))
    assert d, "the CutContour group has no path"
    return d.group(1)


if __name__ == "__main__":
    main()
