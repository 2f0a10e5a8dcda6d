"""The window's look at its first size (1480 x 940), in the dark and the light theme, read
from real screenshots of the real program driven with real pointer and key events.

A traced sticker (a round badge with a star, on transparency) is walked through the
Wizard to its Export step, queued and nested in Varov Azar, then shown in the Advanced
view. At known points the screenshots must show:
- the Wizard: the band between the side column's end and the footer, and the top of
  Varov Azar's action box, in one colour each (nothing of a scrolled column drawn there);
  the traced sticker's magenta cut line on the Export step's canvas;
- the Advanced view: the source card's rounded corners, the soft blue glow under the Retrace button and the export menu's
  dark blurred shadow, both fading outwards; the SVG source view's frame in the palette's
  canvas grey (not a warm beige).

With KL_README_SHOTS=<folder>, the Wizard's Export step, the Advanced view and the
nested job are kept there at half size as wizard.png, advanced.png and varov-azar.png.

Usage: look_window_test.py <kestraline program> <realwindow folder>
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, sys.argv[2])
from realwindow import RealWindow, RealWindowError  # noqa: E402
from steps import settled, shot, to_prepare, walk_to_export  # noqa: E402

# The palette's page background and canvas grey, and the beige the source view once had.
BACKGROUND = {"dark": (0x0B, 0x0C, 0x0F), "light": (0xF3, 0xF4, 0xF7)}
CANVAS = {"dark": (0x10, 0x11, 0x15), "light": (0xE9, 0xEB, 0xF0)}
VALIDATED = "\u25cf  VALIDATED"


def distance(a, b):
    return sum(abs(x - y) for x, y in zip(a, b))


def sticker_png(path):
    """A 600 x 600 px sticker at 300 ppi: a navy ring round an orange disc, a white star
    and a red centre, on transparency."""
    subprocess.run(["convert", "-size", "600x600", "xc:none",
                    "-fill", "#1d3557", "-draw", "circle 300,300 300,40",
                    "-fill", "#f4a261", "-draw", "circle 300,300 300,78",
                    "-fill", "white", "-draw",
                    "polygon 300,120 342,250 478,250 368,330 410,460 300,380 190,460 232,330 122,250 258,250",
                    "-fill", "#e63946", "-draw", "circle 300,300 300,262",
                    "-units", "PixelsPerInch", "-density", "300", path], check=True)


def readme_shot(w, name):
    folder = os.environ.get("KL_README_SHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["convert", w.screenshot(), "-crop", "1480x940+0+0", "+repage", "-resize", "50%",
                        os.path.join(folder, name)], check=True)


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, ok, what):
        print(("ok: " if ok else "FAILED: ") + what, flush=True)
        if not ok:
            self.failures.append(what)

    def one_colour(self, image, rows, x0, x1, what):
        """Every pixel of the rows from x0 to x1 has one colour: nothing drawn over them."""
        seen = {image.pixel(x, y) for y in rows for x in range(x0, x1)}
        self.expect(len(seen) == 1, f"{what}: rows {rows[0]}-{rows[-1]}, x {x0}-{x1} show {sorted(seen)[:4]}")
        return next(iter(seen)) if len(seen) == 1 else None

    def fades(self, image, points, what, tint=None):
        """Pixels from the shape outwards: each no darker than the one before (a blurred
        shadow fades), the first clearly apart from the last (the page), and with `tint`
        function of a colour that the shadow's own colour raises above the page's."""
        seen = [image.pixel(x, y) for x, y in points]
        page = seen[-1]
        steady = all(sum(b) >= sum(a) - 3 for a, b in zip(seen, seen[1:])) if tint is None else \
            all(tint(b) <= tint(a) + 3 for a, b in zip(seen, seen[1:]))
        apart = distance(seen[0], page) >= 6
        raised = tint is None or tint(seen[0]) > tint(page) + 4
        self.expect(steady and apart and raised, f"{what}: from the edge outwards {seen}")


def footer_band(w, checks, theme):
    """The strip between the side column's end and the footer is the page's colour."""
    image = w.grab(f"footer-{theme}.png")
    side = w.wait_item(object="side_column", shown=False)
    footer = w.wait_item(object="footer", shown=False)
    bottom = side.y + side.h
    checks.expect(bottom <= footer.y, f"{theme}: the side column ends at {bottom}, above the footer at {footer.y}")
    colour = checks.one_colour(image, list(range(bottom, footer.y)), side.x, side.x + side.w,
                               f"{theme}: the band above the footer")
    if colour is not None:
        checks.expect(distance(colour, BACKGROUND[theme]) <= 3,
                      f"{theme}: the band above the footer is {colour}, the page {BACKGROUND[theme]}")


def actions_box_top(w, checks, theme):
    box = w.wait_item(object="NestActionsBox", shown=False)
    image = w.grab(f"actions-{theme}.png")
    # The box's top padding, over the width its buttons leave free of their rounded ends.
    checks.one_colour(image, [box.y + 3, box.y + 4, box.y + 5], box.x + 16, box.x + box.w - 16, f"{theme}: the top of Varov Azar's action box")


def cut_line_on_canvas(w, checks):
    canvas = w.wait_item(object="canvas_frame", shown=False) if w.find(object="canvas_frame", shown=False) \
        else w.wait_item(object="canvas_column", shown=False)
    image = w.grab("export-canvas.png")
    # The line is thin and blends with what lies under it: reddish and bluish well
    # above green, which neither the navy, the orange, the red nor the checks are.
    magenta = sum(1 for x, y, (r, g, b) in image.region(canvas.x, canvas.y, canvas.x + canvas.w, canvas.y + canvas.h)
                  if r - g > 80 and b - g > 40)
    checks.expect(magenta > 100, f"the traced sticker's magenta cut line on the canvas ({magenta} sampled pixels)")


def switch_theme(w, theme):
    name = "Light theme" if theme == "light" else "Dark theme"
    w.click(w.wait_item(name=name, role="pagetab"))
    w.wait_until(lambda: "checked" in w.find(name=name, role="pagetab").states, 10, f"the {theme} theme")
    time.sleep(1.0)


def retrace_in_view(w):
    """The sidebar scrolled until the Retrace button and the room under it show."""
    deadline = time.monotonic() + 30
    while True:
        retrace = w.wait_item(object="retrace_button", shown=False, timeout=30)
        if retrace.y > 100 and retrace.y + retrace.h + 40 < 930:
            return retrace
        if time.monotonic() > deadline:
            raise AssertionError(f"the Retrace button stays out of view: {retrace}")
        w.wheel(150, 600, clicks=3, up=retrace.y <= 100)
        time.sleep(0.5)


def source_card_corners(w, checks, theme):
    """The source card's rounded corners: the page outside, the card's fill inside."""
    deadline = time.monotonic() + 30
    while (card := w.wait_item(object="source_card", shown=False)).y < 58:
        if time.monotonic() > deadline:
            raise AssertionError(f"the source card stays out of view: {card}")
        w.wheel(150, 400, clicks=5, up=True)
        time.sleep(0.5)
    image = w.grab(f"source-card-{theme}.png")
    corners = [(card.x + 1, card.y + 1), (card.x + card.w - 2, card.y + 1),
               (card.x + 1, card.y + card.h - 2), (card.x + card.w - 2, card.y + card.h - 2)]
    seen = [image.pixel(x, y) for x, y in corners]
    checks.expect(all(distance(c, BACKGROUND[theme]) <= 3 for c in seen),
                  f"{theme}: the source card's corners show the page {BACKGROUND[theme]}: {seen}")


def advanced_checks(w, checks, theme):
    source_card_corners(w, checks, theme)
    retrace_in_view(w)
    # The sidebar may glide on after the wheel: the picture is taken once the button
    # keeps its place, and again if it moved while the picture was taken.
    for _ in range(5):
        retrace = settled(w, lambda: w.find(object="retrace_button", shown=False))
        image = w.grab(f"retrace-{theme}.png")
        after = w.find(object="retrace_button", shown=False)
        if after is not None and (after.x, after.y) == (retrace.x, retrace.y):
            break
    # Below the button's middle: the glow lies 4 px down and fades over about 18 px.
    x = retrace.cx
    below = retrace.y + retrace.h
    checks.fades(image, [(x, below + d) for d in (2, 6, 10, 16, 34)], f"{theme}: the Retrace glow",
                 tint=lambda c: c[2] - (c[0] + c[1]) / 2)

    export = w.wait_item(name="Export\u2026", role="button", enabled=True, stable=0.5)
    w.click(export)
    card = w.wait_item(object="export_menu_card", shown=False, timeout=10)
    time.sleep(0.5)
    image = w.grab(f"menu-{theme}.png")
    y = card.cy
    checks.fades(image, [(card.x - d, y) for d in (2, 6, 12, 20, 40)], f"{theme}: the export menu's shadow")
    w.key("Escape")
    if w.find(name="EPS\u2026", role="button") is not None:
        w.click_at(export.x - 200, export.y + 400)
    w.wait_until(lambda: w.find(name="EPS\u2026", role="button") is None, 10, "the export menu to close")

    w.click(w.wait_item(name="Source", role="pagetab"))
    view = w.wait_item(object="SvgSourceView", shown=False, timeout=20)
    time.sleep(0.5)
    image = w.grab(f"source-{theme}.png")
    fill = image.pixel(view.x + view.w // 2, view.y + 6)
    checks.expect(distance(fill, CANVAS[theme]) <= 3,
                  f"{theme}: the SVG source view's frame is {fill}, the canvas grey {CANVAS[theme]}")
    w.click(w.wait_item(name="Compare", role="pagetab"))


def drive(w, checks):
    to_prepare(w, "sticker.png", "Print & Cut Sticker")
    slider = w.wait_item(object="cut_offset_slider", enabled=True, timeout=90, stable=1.0)
    footer_band(w, checks, "dark")
    # A cut line 2 mm or so outside the artwork, the usual white border of a sticker.
    w.click_at(slider.x + slider.w * 3 // 4, slider.cy)
    w.wait_until(lambda: w.find(contains="Cut line offset   -") is None, 10, "a positive cut line offset")
    walk_to_export(w)
    time.sleep(1.0)
    cut_line_on_canvas(w, checks)
    footer_band(w, checks, "dark")
    readme_shot(w, "wizard.png")
    shot(w, "look-wizard-export-dark.png")

    w.click(w.wait_item(name="Add to production queue", role="button", enabled=True, stable=0.5, timeout=60))
    w.wait_item(object="SmartNestPanel", timeout=30)
    w.wait_until(lambda: len(w.find_all(object="copies_spin_box", role="spinbox")) == 1, 30, "the queued design")
    spin = w.find(object="copies_spin_box", role="spinbox")
    w.click_at(spin.cx, spin.cy)
    w.key("ctrl+a")
    w.type_text("14")
    w.wait_until(lambda: w.find(contains="\u00b7 14 copies") is not None, 20, "fourteen copies")
    w.click(w.wait_item(name="Optimise Layout", role="button", enabled=True, stable=0.5))
    w.wait_until(lambda: (p := w.find(object="StatusPill", role="statictext")) is not None and p.name == VALIDATED,
                 300, "a validated layout")
    time.sleep(1.0)
    actions_box_top(w, checks, "dark")
    readme_shot(w, "varov-azar.png")
    shot(w, "look-varov-azar-dark.png")
    w.click(w.wait_item(name="Close Varov Azar", role="button"))

    w.click(w.wait_item(name="Advanced", role="pagetab", stable=1.0, timeout=30))
    w.wait_item(object="AdvancedView", timeout=30)
    w.wait_item(name="Save SVG", role="button", enabled=True, timeout=90, stable=0.5)
    time.sleep(1.0)
    readme_shot(w, "advanced.png")
    shot(w, "look-advanced-dark.png")
    advanced_checks(w, checks, "dark")

    switch_theme(w, "light")
    advanced_checks(w, checks, "light")
    shot(w, "look-advanced-light.png")
    w.click(w.wait_item(name="Wizard", role="pagetab"))
    w.wait_item(object="footer", shown=False, timeout=30)
    time.sleep(1.0)
    footer_band(w, checks, "light")
    shot(w, "look-wizard-export-light.png")
    w.click(w.wait_item(name="Varov Azar", role="button"))
    w.wait_item(object="NestActionsBox", shown=False, timeout=30)
    time.sleep(1.0)
    actions_box_top(w, checks, "light")
    shot(w, "look-varov-azar-light.png")

    w.close_window()
    if w.wait_exit(60) != 0:
        raise AssertionError("the program did not end cleanly")


def main():
    checks = Checks()
    with tempfile.TemporaryDirectory() as folder:
        png = os.path.join(folder, "sticker.png")
        sticker_png(png)
        with RealWindow(sys.argv[1], args=[png], keep=os.environ.get("KL_REALWINDOW_KEEP")) as w:
            try:
                drive(w, checks)
            except (Exception, RealWindowError):
                w.screenshot("failure.png")  # kept in the failed run's folder
                raise
    assert not checks.failures, "\n".join(checks.failures)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
