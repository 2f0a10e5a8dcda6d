"""A nest of three designs, through the real window with real pointer and key events.

Three PNGs of different sizes are opened in turn (the first from the command line, the
others through the Wizard's Replace button and the program's open dialog), each is walked
to Prepare as a Print & Cut Sticker and added to the Varov Azar production queue; the
cards get 4, 3 and 2 copies. The search depth is set to "Balanced search", Optimise runs
until the layout is validated, and the nest PDF is exported through the save dialog.
Read back with qpdf --qdf: the page places 9 copies, each the form of one of the three
designs, no two placed copies' drawn boxes overlap, and
all lie on the page.

With KL_JOURNEY_SHOTS=<folder> set, each step leaves a screenshot in <folder>/nest/;
every step prints its wall time.

Usage: journey_nest_test.py <kestraline program> <realwindow folder>
"""
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, sys.argv[2])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from realwindow import RealWindow, RealWindowError  # noqa: E402
from journey import Journey  # noqa: E402
from steps import open_through_dialog, save_through_dialog, settled  # noqa: E402

VALIDATED = "\u25cf  VALIDATED"
ADD = "Add current design to production queue"
# The queue refuses a design while the preview is still being traced.
ADD_REFUSALS = ("Wait for the preview to finish updating", "Open and prepare artwork first")
# (file, size, colour, drawn shape, copies)
DESIGNS = [("badge.png", "300x200", "#d01c1c", "rectangle 50,40 250,160", 4),
           ("tag.png", "240x240", "#1c6cd0", "rectangle 30,30 210,150", 3),
           ("label.png", "200x300", "#1ca04c", "rectangle 40,40 160,260", 2)]


def cards(w):
    return w.find_all(object="copies_spin_box", role="spinbox")


def status(w):
    pill = w.find(object="StatusPill", role="statictext")
    return pill.name if pill else None


def to_prepare(w, name):
    """From a freshly opened design to the Wizard's Prepare step as a sticker."""
    w.wait_item(name=name, role="statictext", timeout=90)
    w.click(w.wait_item(name="Next", role="button", enabled=True, stable=0.5))
    card = w.wait_item(name="Print & Cut Sticker", role="pagetab", stable=0.5)
    if "checked" not in card.states:
        w.click(card)
        w.wait_until(lambda: "checked" in w.find(name="Print & Cut Sticker", role="pagetab").states, 20,
                     "the job card to be chosen")
    w.click(w.wait_item(name="Next", role="button", enabled=True, stable=0.5))


def add_design(w, expected, timeout=120):
    """Presses Add until the queue holds `expected` cards, again only after a refusal."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        w.click(w.wait_item(name=ADD, role="button", enabled=True, stable=0.5, timeout=60))
        try:
            w.wait_until(lambda: len(cards(w)) == expected, 5, f"{expected} design cards")
            return
        except RealWindowError:
            pass
        if not any(w.find(contains=r) is not None for r in ADD_REFUSALS):
            w.wait_until(lambda: len(cards(w)) == expected, max(1, deadline - time.monotonic()),
                         f"{expected} design cards")
            return
        time.sleep(1.0)
    raise AssertionError(f"the queue never took design {expected}")


def set_copies(w, index, copies, total):
    spin = settled(w, lambda: cards(w)[index] if len(cards(w)) > index else None)
    w.click_at(spin.cx, spin.cy)
    w.key("ctrl+a")
    w.type_text(str(copies))
    w.wait_until(lambda: w.find(contains=f"\u00b7 {total} copies") is not None, 20,
                 f"the queue summary to count {total} copies")


def add_next_design(w, path):
    """Varov Azar's Add design closes the panel and the document; the Wizard's import
    page then chooses the next file through the open dialog."""
    w.click(w.wait_item(name="Add design", role="button", enabled=True, stable=0.5))
    w.wait_until(lambda: w.find(object="SmartNestPanel") is None, 30, "Varov Azar to close")
    open_through_dialog(w, path, timeout=30)


def pick_balanced(w):
    """Brings the search depth choice into view and picks Balanced search from its list."""
    deadline = time.monotonic() + 30
    while True:
        choice = w.find(object="SearchDepthComboBox", role="combobox", shown=False)
        if choice is not None and choice.shown and choice.y + choice.h < 930:
            break
        if time.monotonic() > deadline:
            raise AssertionError(f"the search depth choice stays out of view: {choice}")
        list_box = w.find(object="JobSettingsList", shown=False)
        anchor = list_box if list_box is not None and list_box.shown else choice
        w.wheel(anchor.cx, min(anchor.cy, 900), clicks=3, up=False)
        time.sleep(0.5)
    choice = w.wait_item(object="SearchDepthComboBox", role="combobox", stable=0.5)
    w.click(choice)
    # The open list's rows are not in the accessibility map: the keys pick the row
    # under the current one, as a user would.
    time.sleep(0.5)
    w.key("Down")
    w.key("Return")
    w.wait_until(lambda: (c := w.find(object="SearchDepthComboBox", role="combobox", shown=False)) is not None
                 and c.value == "Balanced search", 10, "the search depth to read Balanced search")


def drawn_box(form):
    """(x0, y0, x1, y1) of what a form draws, in its own space. Its /BBox is the whole
    design page, transparent surround included; the copies nest by their shapes."""
    stream = form[form.index("stream\n") + 7:form.rindex("endstream")]
    matrix = [1.0, 0.0, 0.0, 1.0, 0.0, 0.0]
    points, operands = [], []
    for token in stream.split():
        try:
            operands.append(float(token))
            continue
        except ValueError:
            pass
        if token == "cm" and len(operands) >= 6:
            a, b, c, d, e, f = operands[-6:]
            m = matrix
            matrix = [a * m[0] + b * m[2], a * m[1] + b * m[3], c * m[0] + d * m[2], c * m[1] + d * m[3],
                      e * m[0] + f * m[2] + m[4], e * m[1] + f * m[3] + m[5]]
        elif token in ("m", "l", "c", "v", "y"):
            points += list(zip(operands[0::2], operands[1::2]))
        elif token == "re" and len(operands) >= 4:
            x, y, w, h = operands[-4:]
            points += [(x, y), (x + w, y + h)]
        operands = []
    if not points:
        raise AssertionError("a placed form draws nothing")
    page = [(matrix[0] * x + matrix[2] * y + matrix[4], matrix[1] * x + matrix[3] * y + matrix[5]) for x, y in points]
    xs, ys = [p[0] for p in page], [p[1] for p in page]
    return min(xs), min(ys), max(xs), max(ys)


def placements(path):
    """[(form name, (x0, y0, x1, y1) page box of what it draws)] of every placed form."""
    flat = path + ".qdf"
    subprocess.run(["qpdf", "--qdf", "--object-streams=disable", path, flat], check=True)
    with open(flat, "rb") as f:
        body = f.read().decode("latin-1")
    objects = {int(m.group(1)): m.group(2)
               for m in re.finditer(r"(?ms)^(\d+) 0 obj\n(.*?)^endobj", body)}
    pages = [o for o in objects.values() if re.search(r"/Type\s*/Page\b", o)]
    if len(pages) != 1:
        raise AssertionError(f"{path} has {len(pages)} pages")
    page = pages[0]
    media = [float(v) for v in re.search(r"/MediaBox\s*\[\s*([^\]]+)\]", page).group(1).split()]
    names = dict(re.findall(r"/(N\d+)\s+(\d+) 0 R", page))
    resources = re.search(r"/Resources\s+(\d+) 0 R", page)
    if resources:
        names.update(re.findall(r"/(N\d+)\s+(\d+) 0 R", objects[int(resources.group(1))]))
    contents = re.search(r"/Contents\s+(\d+) 0 R", page)
    stream = objects[int(contents.group(1))]
    number = r"(-?[0-9.]+)"
    placed = []
    matrix = None
    for token in re.finditer(r"(?:%s\s+){6}cm|/(N\d+)\s+Do|\bQ\b|\bq\b" % number, stream):
        text = token.group(0)
        if text.endswith("cm"):
            matrix = [float(v) for v in text.split()[:6]]
        elif text.endswith("Do"):
            bbox = drawn_box(objects[int(names[token.group(2)])])
            a, b, c, d, e, f = matrix or [1, 0, 0, 1, 0, 0]
            corners = [(a * x + c * y + e, b * x + d * y + f) for x in (bbox[0], bbox[2]) for y in (bbox[1], bbox[3])]
            xs, ys = [p[0] for p in corners], [p[1] for p in corners]
            placed.append((token.group(2), (min(xs), min(ys), max(xs), max(ys))))
        elif text == "Q":
            matrix = None
    for name, (x0, y0, x1, y1) in placed:
        if x0 < media[0] or y0 < media[1] or x1 > media[2] or y1 > media[3]:
            raise AssertionError(f"{path}: {name} at {(x0, y0, x1, y1)} leaves the page {media}")
    return placed


def check_nest(path, copies):
    subprocess.run(["qpdf", "--check", path], check=True, stdout=subprocess.DEVNULL)
    placed = placements(path)
    if len(placed) != copies:
        raise AssertionError(f"{path} places {len(placed)} copies, not {copies}")
    forms = {name for name, _ in placed}
    if len(forms) != len(DESIGNS):
        raise AssertionError(f"{path} places {len(forms)} different designs: {sorted(forms)}")
    per_form = sorted(sum(1 for n, _ in placed if n == name) for name in forms)
    if per_form != sorted(d[4] for d in DESIGNS):
        raise AssertionError(f"{path} places the designs {per_form} times")
    for i, (name_a, a) in enumerate(placed):
        for name_b, b in placed[i + 1:]:
            width = min(a[2], b[2]) - max(a[0], b[0])
            height = min(a[3], b[3]) - max(a[1], b[1])
            if width > 0.01 and height > 0.01:
                raise AssertionError(f"{path}: {name_a} at {a} overlaps {name_b} at {b}")


def drive(w, folder, strip, exported):
    first = DESIGNS[0][0]
    to_prepare(w, first)
    strip.mark(w, "first_design_prepared")
    w.click(w.wait_item(name="Varov Azar", role="button", stable=0.5))
    w.wait_item(object="EmptyQueueNotice", timeout=30)
    add_design(w, 1)
    strip.mark(w, "first_design_queued")
    for index, (name, *_rest) in enumerate(DESIGNS[1:], 2):
        add_next_design(w, os.path.join(folder, name))
        to_prepare(w, name)
        w.click(w.wait_item(name="Varov Azar", role="button", stable=0.5))
        w.wait_item(name=ADD, role="button", timeout=30)
        add_design(w, index)
        strip.mark(w, f"design_{index}_queued")
    total = 0
    for index, design in enumerate(DESIGNS):
        total += design[4]
        set_copies(w, index, design[4], total + sum(1 for _ in DESIGNS[index + 1:]))
    strip.mark(w, "copies_set")
    pick_balanced(w)
    strip.mark(w, "balanced_search")
    w.click(w.wait_item(name="Optimise Layout", role="button", enabled=True, stable=0.5))
    w.wait_until(lambda: status(w) == VALIDATED, 600, "the optimiser to finish with a validated layout")
    strip.mark(w, "optimised")
    w.click(w.wait_item(name="Export best layout PDF\u2026", role="button", enabled=True, stable=0.5))
    save_through_dialog(w, "Export Varov Azar PDF", exported)
    w.wait_until(lambda: os.path.exists(exported) and os.path.getsize(exported) > 0, 60, "the exported nest PDF")
    strip.mark(w, "exported")
    w.close_window()
    if w.wait_exit(60) != 0:
        raise AssertionError("the program did not end cleanly")


def main():
    program = sys.argv[1]
    strip = Journey("nest")
    with tempfile.TemporaryDirectory() as folder:
        for name, size, colour, shape, _copies in DESIGNS:
            subprocess.run(["convert", "-size", size, "xc:none", "-fill", colour, "-draw", shape,
                            os.path.join(folder, name)], check=True)
        exported = os.path.join(folder, "three designs nest.pdf")
        with RealWindow(program, args=[os.path.join(folder, DESIGNS[0][0])],
                        keep=os.environ.get("KL_REALWINDOW_KEEP")) as w:
            try:
                drive(w, folder, strip, exported)
            except Exception:
                w.screenshot("failure.png")  # kept in the failed run's folder
                raise
        check_nest(exported, sum(d[4] for d in DESIGNS))
        strip.report()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
