"""The Advanced sidebar's TRACING section and Retrace button in the real window.

Opens a 300 x 200 PNG of three stripes (red, green, blue) and switches to Advanced. The
automatic trace keeps all three colours. A click at the left end of the Colours slider
sets the colour count to its minimum (the row leaves automatic mode and shows the plain
number); a click on Retrace traces again (the label reads "Tracing…" meanwhile) and
Ctrl+S saves the design: the SVG written to the output folder has at most two fill
colours, where the first trace had three.

Usage: sections_window_test.py <kestraline program> <folder of realwindow.py>
"""
import glob
import os
import re
import sys
import tempfile

PROGRAM = sys.argv[1]
sys.path.insert(0, sys.argv[2] if len(sys.argv) > 2
                else os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tools/realwindow"))
from realwindow import RealWindow  # noqa: E402
from steps import write_png  # noqa: E402
from sidebar import into_view  # noqa: E402

STRIPES = [(220, 30, 40), (40, 180, 60), (30, 60, 210)]


def stripes_png(path, width=300, height=200):
    write_png(path, width, height, lambda x, y: STRIPES[min(2, x * 3 // width)])


def fills(svg_text):
    """The distinct fill colours of the written shapes (the background rectangle aside)."""
    return {f.lower() for f in re.findall(r'fill="(#[0-9A-Fa-f]{6})"', svg_text)}


def main():
    keep = os.environ.get("KL_REALWINDOW_KEEP")
    with tempfile.TemporaryDirectory() as folder:
        png = os.path.join(folder, "stripes.png")
        stripes_png(png)
        with RealWindow(PROGRAM, args=[png], keep=keep) as w:
            w.wait_item(name="stripes.png", role="statictext", timeout=60)

            # The header re-flows when the tracing status appears after the opened
            # file's trace: click the mode tab once it stays put.
            w.click(w.wait_item(name="Advanced", role="pagetab", stable=1.0, timeout=30))
            w.wait_item(object="tracing_section_body", timeout=30)
            # The first trace is done once Retrace can be used (it may be below the fold).
            w.wait_item(name="Retrace", role="button", enabled=True, shown=False, timeout=90)
            w.wait_item(contains="Auto \u00b7 ", role="statictext", timeout=30)
            w.screenshot("tracing_auto.png")

            row = w.wait_item(object="colors_row", timeout=10)
            w.click_at(row.x + 2, row.y + 34)
            w.wait_until(lambda: w.find(name="2", role="statictext") is not None, 20,
                         "the Colours row to show the plain minimum")
            w.screenshot("tracing_colours_2.png")
            # The change itself asks for a retrace after a pause; let it pass, then
            # scroll down to Retrace and use it by hand.
            w.wait_item(name="Retrace", role="button", enabled=True, shown=False, timeout=60)
            w.click(into_view(w, name="Retrace", role="button", enabled=True))
            w.wait_item(name="Retrace", role="button", enabled=True, timeout=60)
            w.screenshot("retraced.png")

            w.key("ctrl+s")
            out_folder = os.path.join(w.home, "Pictures", "Kestraline")
            w.wait_until(lambda: glob.glob(os.path.join(out_folder, "*.svg")), 30, "the saved SVG")
            saved = glob.glob(os.path.join(out_folder, "*.svg"))[0]
            w.wait_until(lambda: os.path.getsize(saved) > 0, 10, "the saved SVG's bytes")
            with open(saved, encoding="utf-8") as f:
                text = f.read()
            w.close_window()
            code = w.wait_exit(60)
            assert code == 0, f"the program ended with code {code}:\n{w.output()[-3000:]}"
        colours = fills(text)
        assert 1 <= len(colours) <= 2, f"two colours asked for, the SVG fills with {sorted(colours)}"
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
