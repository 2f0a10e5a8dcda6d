"""The ready-made sliders show how far they are filled, in both themes, in the real window.

Opens a PNG, walks the Wizard to its Prepare step and reads the cut line offset slider
from screenshots: left of its handle the filled part of the groove, right of it the
empty part, and the step's background just above the groove. The filled part must
stand out from both, in the dark theme the program starts in, after switching to the
light theme and after switching back; a filled part drawn in the page's own colour
leaves only the handle to tell the value.

Usage: slider_fill_window_test.py <kestraline program> <folder of realwindow.py>
"""
import os
import sys

sys.path.insert(0, sys.argv[2])
from realwindow import RealWindow, scratch_folder  # noqa: E402
from steps import to_prepare, write_png  # noqa: E402

# Sum of the three channel differences below which two colours read as one.
DISTINCT = 40
# Themes in the order they are shown: the first is the program's own at start.
THEMES = [("dark", None), ("light", "Light theme"), ("dark again", "Dark theme")]


def distance(a, b):
    return sum(abs(x - y) for x, y in zip(a, b))


def groove_colours(w, slider, name):
    """(filled, empty, background) of the slider's groove in a screenshot."""
    image = w.grab(name)
    # The groove runs along the slider's middle; its ends are rounded, so sample
    # a little way in. The offset starts below the middle of its range: the filled
    # part ends well right of the left end and the empty part well left of the right.
    y = slider.cy
    filled = image.pixel(slider.x + 18, y)
    empty = image.pixel(slider.x + slider.w - 18, y)
    background = image.pixel(slider.x + 18, slider.y + 2)
    return filled, empty, background


def main():
    folder = scratch_folder("kl-slider-fill-")
    png = os.path.join(folder, "badge.png")
    write_png(png, 240, 160, lambda x, y: (30, 110, 200, 255) if 40 <= x < 200 and 30 <= y < 130 else (0, 0, 0, 0),
              ppi=300)
    failures = []
    with RealWindow(sys.argv[1], args=[png], keep=os.environ.get("KL_REALWINDOW_KEEP")) as w:
        to_prepare(w, "badge.png", "Print & Cut Sticker")
        slider = w.wait_item(object="cut_offset_slider", enabled=True, timeout=90, stable=1.0)
        for theme, switch in THEMES:
            if switch:
                w.click(w.wait_item(name=switch, role="pagetab"))
                w.wait_until(lambda: "checked" in w.find(name=switch, role="pagetab").states, 10,
                             f"the {theme} theme to be chosen")
                # The palette reaches the widgets with the next frame.
                w.wait_until(lambda: groove_colours(w, slider, "probe.png")[2] != before, 10,
                             f"the {theme} theme to be drawn")
            filled, empty, background = groove_colours(w, slider, f"{theme.replace(' ', '_')}.png")
            before = background
            print(f"{theme}: filled {filled}, empty {empty}, background {background}")
            if distance(filled, background) < DISTINCT:
                failures.append(f"{theme}: the filled part {filled} is drawn in the background's colour {background}")
            if distance(filled, empty) < DISTINCT:
                failures.append(f"{theme}: the filled part {filled} looks like the empty part {empty}")
        w.close_window()
        assert w.wait_exit(60) == 0, "the program did not end cleanly"
    assert not failures, "\n".join(failures)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
