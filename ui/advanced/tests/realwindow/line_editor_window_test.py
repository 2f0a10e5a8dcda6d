"""The cut line editor in the real window: straighten a section between two clicks.

Opens a 300 x 300 PNG of a blue square on white, switches to Advanced, removes the
background (the artwork is then the square alone), picks the "Standard" cut with an
offset of 3 mm and round corners, and saves once with Ctrl+S. Then "Edit cut lines"
opens the line editor; with its Straighten tool two clicks in the VECTOR pane, one on
the cut line's top edge and one on its right edge, choose the round corner between
them (the shorter way round is the section offered first), and "Apply"
replaces it by a straight line. Ctrl+S saves again: the cut path
written the second time has a straight segment from the first clicked point to the
second and no corner point of that curve left, while the other three corners keep
their curves. rsvg-convert draws both files.

Usage: line_editor_window_test.py <kestraline program> <folder of realwindow.py>
"""
import os
import re
import subprocess
import sys
import tempfile
import time

PROGRAM = sys.argv[1]
sys.path.insert(0, sys.argv[2] if len(sys.argv) > 2
                else os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tools/realwindow"))
from realwindow import Image, RealWindow  # noqa: E402
from steps import write_png  # noqa: E402
from sidebar import choose_standard_cut, into_view, save_svg, to_advanced, type_offset  # noqa: E402

BLUE = (30, 60, 210)
OFFSET = 3 / 25.4 * 96          # 3 mm in scene pixels
# The two clicked points in scene pixels: on the top edge left of the top right
# corner's curve, and on the right edge below it.
FIRST = (180.0, 100 - OFFSET)
SECOND = (200 + OFFSET, 120.0)


def square_png(path, size=300):
    write_png(path, size, size, lambda x, y: BLUE if 100 <= x < 200 and 100 <= y < 200 else (255, 255, 255))


def blue_box(png, pane):
    """The screen box of the blue square inside `pane`, or None."""
    xs, ys = [], []
    for x, y, (r, g, b) in Image(png).region(int(pane.x), int(pane.y), int(pane.x + pane.w), int(pane.y + pane.h)):
        if abs(r - BLUE[0]) < 25 and abs(g - BLUE[1]) < 25 and abs(b - BLUE[2]) < 25:
            xs.append(x)
            ys.append(y)
    if len(xs) < 50:
        return None
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def main():
    keep = os.environ.get("KL_REALWINDOW_KEEP")
    with tempfile.TemporaryDirectory() as folder:
        png = os.path.join(folder, "square.png")
        square_png(png)
        with RealWindow(PROGRAM, args=[png], keep=keep) as w:
            to_advanced(w, "square.png")
            # Sidebar controls are clicked once scrolled into its view and settled there.
            w.click(into_view(w, name="Remove background", role="checkbox"))
            w.wait_until(lambda: "checked" in w.find(name="Remove background", role="checkbox").states, 10,
                         "Remove background to be on")
            choose_standard_cut(w)
            field = into_view(w, name="Cut line offset in millimetres", role="editabletext", enabled=True)
            type_offset(w, field, "3", "+3.0")
            w.click(into_view(w, name="Round corners", role="pagetab"))
            time.sleep(1.0)  # the cut preview is rebuilt after the change

            _, before = save_svg(w, "before the edit")

            # The edit bar opens the line editor under it.
            w.click(into_view(w, name="Edit cut lines", role="button"))
            w.wait_item(name="Done editing", role="button", shown=False, timeout=10)
            w.click(into_view(w, name="Straighten", role="pagetab"))
            w.wait_item(contains="Click the first point on a cut line", shown=False, timeout=10)
            w.screenshot("line_editor_open.png")

            # Scene pixels to screen pixels, from where the VECTOR pane draws the square.
            pane = w.wait_item(object="VectorPreviewPane", timeout=10)
            box = w.wait_until(lambda: blue_box(w.screenshot("pane.png"), pane), 30,
                               "the square in the VECTOR pane")
            scale = (box[2] - box[0]) / 100.0

            def screen(p):
                return round(box[0] + (p[0] - 100) * scale), round(box[1] + (p[1] - 100) * scale)
            w.click_at(*screen(FIRST))
            w.wait_item(contains="Click the second point on the same cut line", shown=False, timeout=10)
            w.click_at(*screen(SECOND))
            w.wait_item(name="Apply", role="button", enabled=True, shown=False, timeout=10)
            w.screenshot("section_chosen.png")
            # The section first offered is the shorter way round: the corner between
            # the two points, not the rest of the square.
            w.click(into_view(w, name="Apply", role="button", enabled=True))
            w.wait_item(contains="Hand edits: 0 cut line(s) deleted, 1 straightened", shown=False, timeout=20)
            w.screenshot("straightened.png")
            _, after = save_svg(w, "after the edit")
            w.close_window()
            w.wait_exit(60)

        # The program's folders go with the window: draw copies of the two files.
        for name, text in (("before.svg", before), ("after.svg", after)):
            with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                f.write(text)
            subprocess.run(["rsvg-convert", "-o", os.path.join(folder, name + ".png"), os.path.join(folder, name)],
                           check=True)
        tolerance = 8 / scale + 1    # a click lands within a few screen pixels
        old = segments(cut_path(before))
        new = segments(cut_path(after))
        corner = lambda p: p[0] > 200 and p[1] < 100   # noqa: E731 (beyond both edges: the top right curve)
        assert any(kind == "C" and corner(end) for kind, _, end in old), \
            f"the first file has no round top right corner: {cut_path(before)[:400]}"
        straight = [(a, b) for kind, a, b in new if kind == "L"
                    and near(a, FIRST, tolerance) and near(b, SECOND, tolerance)]
        assert straight, f"no straight segment between the clicked points: {cut_path(after)[:600]}"
        assert not any(corner(end) and not near(end, SECOND, tolerance) for _, _, end in new), \
            f"the top right corner still has points of its curve: {cut_path(after)[:600]}"
        others = [end for kind, _, end in new if kind == "C"]
        for name, inside in (("top left", lambda p: p[0] < 100 and p[1] < 100),
                             ("bottom left", lambda p: p[0] < 100 and p[1] > 200),
                             ("bottom right", lambda p: p[0] > 200 and p[1] > 200)):
            assert any(inside(p) for p in others), f"the {name} corner lost its curve: {cut_path(after)[:600]}"
    print("1 passed, 0 failed")


def near(p, q, tolerance):
    return abs(p[0] - q[0]) <= tolerance and abs(p[1] - q[1]) <= tolerance


def segments(d):
    """(command, start, end) of each drawn segment of a path; control points left out."""
    out = []
    start = current = None
    for command, args in re.findall(r"([MLCZ])([^MLCZ]*)", d):
        numbers = [float(n) for n in re.findall(r"-?[\d.]+(?:e-?\d+)?", args)]
        pairs = list(zip(numbers[0::2], numbers[1::2]))
        if command == "M":
            start = current = pairs[0]
            for p in pairs[1:]:
                out.append(("L", current, p))
                current = p
        elif command == "L":
            for p in pairs:
                out.append(("L", current, p))
                current = p
        elif command == "C":
            for p in pairs[2::3]:
                out.append(("C", current, p))
                current = p
        elif command == "Z" and current != start:
            out.append(("L", current, start))
            current = start
    return out


def cut_path(svg_text):
    """The path data of the CutContour group's paths, joined."""
    group = re.search(r'<g id="CutContour"[^>]*>(.*?)</g>', svg_text, re.S)
    assert group, "no CutContour group in the saved SVG"
    paths = re.findall(r' d="([^"]+)"', group.group(1))
    assert paths, "the CutContour group has no path"
    return " ".join(paths)


if __name__ == "__main__":
    main()
