"""Removing picked shapes in the real window, and the result's figures.

Opens a 300 x 200 PNG of a red, a green and a blue square on white, switches to Advanced
(the sidebar headed "SOURCE IMAGE") and ticks "Remove background". A click on the red
square in the VECTOR pane picks it (the selection panel appears) and "Remove" removes it;
the same for the green square. Ctrl+S
then saves an SVG without red or green shapes, the blue square still in it. The RESULT
section's and the statistics line's figures (paths, lines and curves, SVG size) agree
with the written file, and the saved-file line names it.

Usage: remove_shapes_window_test.py <kestraline program> <folder of realwindow.py>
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
from steps import write_png  # noqa: E402
from sidebar import into_view  # noqa: E402

RED, GREEN, BLUE = (220, 30, 40), (40, 180, 60), (30, 60, 210)
SQUARES = [(RED, 30), (GREEN, 120), (BLUE, 210)]  # colour, left edge; 60 px squares at y 70


def squares_png(path, width=300, height=200):
    def pixel(x, y):
        for colour, left in SQUARES:
            if left <= x < left + 60 and 70 <= y < 130:
                return colour
        return (255, 255, 255)
    write_png(path, width, height, pixel)


def near(a, b, tolerance=40):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def fills(svg_text):
    out = set()
    for f in re.findall(r'fill="#([0-9A-Fa-f]{6})"', svg_text):
        out.add(tuple(int(f[i:i + 2], 16) for i in (0, 2, 4)))
    return out


def size_text(n):
    """A byte count as the figures write it: B below 1 KB, else KB or MB to one decimal."""
    if n < 1024:
        return f"{n} B"
    if n < 1024 * 1024:
        return f"{n / 1024:.1f} KB"
    return f"{n / (1024 * 1024):.1f} MB"


def segments(svg_text):
    """Straight and curved segments of the written paths: each L/H/V or C/S/Q/T
    command counts once per coordinate group it carries."""
    lines = curves = 0
    for d in re.findall(r'\sd="([^"]*)"', svg_text):
        for command, args in re.findall(r"([A-Za-z])([^A-Za-z]*)", d):
            numbers = len(re.findall(r"-?\d*\.?\d+(?:e-?\d+)?", args))
            c = command.upper()
            if c in "LT":
                lines += max(1, numbers // 2) if c == "L" else 0
                curves += max(1, numbers // 2) if c == "T" else 0
            elif c in "HV":
                lines += max(1, numbers)
            elif c == "C":
                curves += max(1, numbers // 6)
            elif c in "SQ":
                curves += max(1, numbers // 4)
            elif c == "M" and numbers > 2:
                lines += numbers // 2 - 1
    return lines, curves


def main():
    keep = os.environ.get("KL_REALWINDOW_KEEP")
    with tempfile.TemporaryDirectory() as folder:
        png = os.path.join(folder, "squares.png")
        squares_png(png)
        with RealWindow(PROGRAM, args=[png], keep=keep) as w:
            w.wait_item(name="squares.png", role="statictext", timeout=60)
            # The header re-flows when the tracing status appears: click the mode tab
            # once it stays put.
            w.click(w.wait_item(name="Advanced", role="pagetab", stable=1.0, timeout=30))
            w.wait_item(name="Retrace", role="button", enabled=True, shown=False, timeout=90)
            # The sidebar starts with the source section, headed for a traced image.
            w.wait_item(object="source_heading", name="SOURCE IMAGE", timeout=10)
            w.click(into_view(w, object="remove_background", enabled=True))
            w.wait_item(contains="background removed", role="statictext", timeout=60)

            vector = w.wait_item(object="VectorPreviewPane", timeout=10)
            for (colour, _), left in zip(SQUARES[:2], (2, 1)):
                # Where the square is on screen: the picture is fitted in the pane.
                screen = Image(w.screenshot("before_pick.png"))
                spot = next(((x + 12, y + 12)
                             for y in range(vector.y + 20, vector.y + vector.h - 20, 6)
                             for x in range(vector.x + 20, vector.x + vector.w - 20, 6)
                             if near(screen.pixel(x, y), colour)), None)
                assert spot, f"no square of {colour} in the VECTOR pane"
                w.click_at(*spot)
                # The selection panel opens under "Remove background", often below the
                # sidebar's end.
                w.wait_item(name="Remove", role="button", shown=False, timeout=20)
                w.screenshot(f"picked_{colour[0]}.png")
                w.click(into_view(w, name="Remove", role="button"))
                # The pick's tint alone also differs from the square's colour: the
                # pane's own count must drop too.
                w.wait_until(lambda: not near(w.pixel(w.screenshot("after_remove.png"), *spot), colour), 30,
                             f"the square of {colour} to go from the VECTOR pane")
                w.wait_item(contains=f"{left} paths ·", role="statictext", timeout=30)
            w.wait_item(contains="1 paths", role="statictext", timeout=30)
            w.screenshot("removed_two.png")

            out_folder = os.path.join(w.home, "Pictures", "Kestraline")
            w.key("ctrl+s")
            w.wait_until(lambda: glob.glob(os.path.join(out_folder, "*.svg")), 30, "the saved SVG")
            saved = glob.glob(os.path.join(out_folder, "*.svg"))[0]
            w.wait_until(lambda: os.path.getsize(saved) > 0, 10, "the saved SVG's bytes")
            w.wait_item(object="saved_file_caption", name="SAVED", timeout=20)
            with open(saved, "rb") as f:
                data = f.read()
            figures = {name: w.wait_item(object=name + "_value", timeout=10, shown=False).name
                       for name in ("result_paths", "result_lines_curves", "result_svg_size",
                                    "stats_paths", "stats_svg_size", "stats_colours", "result_colours")}
            saved_line = w.wait_item(object="saved_file_value", timeout=10).name
            w.screenshot("saved.png")
            w.close_window()
            code = w.wait_exit(60)
            assert code == 0, f"the program ended with code {code}:\n{w.output()[-3000:]}"
        text = data.decode("utf-8")
        colours = fills(text)
        assert not any(near(c, RED) or near(c, GREEN) for c in colours), f"removed shapes still written: {colours}"
        assert any(near(c, BLUE) for c in colours), f"the blue square is gone too: {colours}"

        # The figures are the written file's.
        paths = str(len(re.findall(r"<path\b", text)))
        lines, curves = segments(text)
        assert figures["result_paths"] == figures["stats_paths"] == paths, (figures, paths)
        assert figures["result_lines_curves"] == f"{lines} / {curves}", (figures, lines, curves)
        assert figures["result_svg_size"] == figures["stats_svg_size"] == size_text(len(data)), (figures, len(data))
        # The trace's colour count is the trace's, not the remaining shapes'.
        assert figures["result_colours"] == figures["stats_colours"] and int(figures["result_colours"]) >= 3, figures
        assert saved_line == saved, (saved_line, saved)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
