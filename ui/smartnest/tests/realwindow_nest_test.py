"""The Varov Azar window in the real program, driven with real pointer and key events.

1. Opens a PNG, walks the Wizard to Prepare, opens Varov Azar, adds the current design
   to the production queue twice and sets 5 and 3 copies in the design cards, optimises
   with the quick search until the status reads VALIDATED, moves one placed copy with a
   move button, exports the nest PDF through the program's save dialog and sends it to
   the Print & Cut folder. Both files pass qpdf --check, hold 8 placed copies, and their
   page is as long as the roll length the panel shows. Then Edit reopens a queued design
   in the document and, back in Varov Azar, Stop editing returns to adding.
2. With TESSAVAL_NEST_SAMPLES set, loads the first sample job and optimises it.

Screenshots of the empty queue, an optimising run and the queue with its layout go to
$KL_REALWINDOW_SHOTS when it is set.

Usage: realwindow_nest_test.py <kestraline program> <realwindow folder>
"""
import glob
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, sys.argv[2])
from realwindow import RealWindow, RealWindowError  # noqa: E402
from steps import red_badge_png, save_through_dialog, set_print_cut_folder, settled, shot  # noqa: E402

VALIDATED = "\u25cf  VALIDATED"
OPTIMISING = "\u25cf  OPTIMISING"


def status(w):
    pill = w.find(object="StatusPill", role="statictext")
    return pill.name if pill else None


def footer(w):
    note = w.find(object="FooterNote", role="statictext")
    return note.name if note else ""


def cards(w):
    return w.find_all(object="copies_spin_box", role="spinbox")


# The queue refuses a design while the preview is still being traced; on a busy
# machine the job choice's retrace can still be running when Varov Azar opens.
ADD_REFUSALS = ("Wait for the preview to finish updating", "Open and prepare artwork first")


def add_design(w, expected, timeout=90):
    """Presses Add until the queue holds `expected` cards, again only after a refusal."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        w.click(w.wait_item(name="Add current design to production queue", role="button",
                            enabled=True, stable=0.5))
        try:
            w.wait_until(lambda: len(cards(w)) == expected, 5, f"{expected} design cards")
            return
        except RealWindowError:
            pass
        refused = any(w.find(contains=r) is not None for r in ADD_REFUSALS)
        if not refused:
            w.wait_until(lambda: len(cards(w)) == expected, max(1, deadline - time.monotonic()),
                         f"{expected} design cards")
            return
        time.sleep(1.0)
    raise AssertionError(f"the queue never took design {expected}")


def set_copies(w, index, copies, total):
    """Types a copy count into the index-th design card's spin box; the queue summary
    then counts `total` copies."""
    spin = settled(w, lambda: cards(w)[index] if len(cards(w)) > index else None)
    w.click_at(spin.cx, spin.cy)
    w.key("ctrl+a")
    w.type_text(str(copies))
    w.wait_until(lambda: w.find(contains=f"\u00b7 {total} copies") is not None, 20,
                 f"the queue summary to count {total} copies")


def optimise_until_validated(w, timeout=240):
    w.click(w.wait_item(name="Optimise Layout", role="button", enabled=True))
    w.wait_until(lambda: status(w) == VALIDATED, timeout, "the optimiser to finish with a validated layout")


MOVED = "Instance moved; spacing and media bounds verified."
# A refused move says why: it would overlap or break the spacing, leave the media, or
# make the roll longer.
REFUSALS = ("Move rejected: Production geometry overlaps or violates spacing",
            "Move rejected: this would extend the generated roll length.", "Move rejected: ")
MOVES = ("Move selected copy right", "Move selected copy down", "Move selected copy left",
         "Move selected copy up")


def move_some_copy(w, copies=8):
    """Tries the move buttons on each placed copy in turn until one move is kept."""
    for copy in range(copies):
        for name in MOVES:
            w.click(w.wait_item(name=name, role="button", enabled=True))
            time.sleep(1.0)
            text = footer(w)
            if MOVED in text:
                return True
            if not any(r in text for r in REFUSALS):
                raise AssertionError(f"a move was answered with {text!r}")
        # The next placed copy: the list takes the arrow keys once its popup is closed.
        picker = w.wait_item(object="SelectedCopyComboBox", role="combobox")
        w.click(picker)
        w.key("Escape")
        w.key("Down")
        time.sleep(0.5)
    return False


def nest_length_mm(w):
    # The Varov Azar card is the right-hand one of the two length lines.
    lines = sorted(w.find_all(object="card_length", role="statictext"), key=lambda i: i.x)
    text = lines[-1].name
    m = re.fullmatch(r"([0-9]+\.[0-9]{2}) mm roll length", text)
    if not m:
        raise AssertionError(f"the layout's length line reads {text!r}")
    return float(m.group(1))


def check_pdf(path, copies, length_mm):
    subprocess.run(["qpdf", "--check", path], check=True, stdout=subprocess.DEVNULL)
    flat = path + ".qdf"
    subprocess.run(["qpdf", "--qdf", "--object-streams=disable", path, flat], check=True)
    with open(flat, "rb") as f:
        body = f.read().decode("latin-1")
    placed = len(re.findall(r"/N[0-9]+ Do\b", body))
    if placed != copies:
        raise AssertionError(f"{path} places {placed} copies, not {copies}")
    box = re.search(r"/MediaBox\s*\[\s*([-0-9.]+)\s+([-0-9.]+)\s+([-0-9.]+)\s+([-0-9.]+)\s*\]", body)
    if not box:
        raise AssertionError(f"{path} has no MediaBox")
    height_mm = (float(box.group(4)) - float(box.group(2))) * 25.4 / 72
    if abs(height_mm - length_mm) > 0.01:
        raise AssertionError(f"{path} is {height_mm:.3f} mm long, the panel shows {length_mm:.2f} mm")


def own_design_job(program, folder):
    png = os.path.join(folder, "badge.png")
    red_badge_png(png)
    exported = os.path.join(folder, "nest.pdf")
    hot = os.path.join(folder, "hot")
    os.makedirs(hot)
    window = RealWindow(program, args=[png])
    set_print_cut_folder(window, hot)
    with window as w:
        try:
            drive_own_design_job(w, exported, hot)
        except Exception:
            w.screenshot("failure.png")  # kept in the failed run's folder
            raise


def drive_own_design_job(w, exported, hot):
    w.wait_item(name="badge.png", role="statictext", timeout=60)
    w.click(w.wait_item(name="Next", role="button", enabled=True))
    w.click(w.wait_item(name="Print & Cut Sticker", role="pagetab"))
    w.wait_until(lambda: (c := w.find(name="Print & Cut Sticker", role="pagetab")) is not None
                 and "checked" in c.states, 10, "the job card to be chosen")
    w.click(w.wait_item(name="Next", role="button", enabled=True))
    w.click(w.wait_item(name="Varov Azar", role="button"))
    w.wait_item(object="EmptyQueueNotice", timeout=30)
    shot(w, "realwindow-empty_queue.png")

    for expected in (1, 2):
        add_design(w, expected)
    set_copies(w, 0, 5, 6)
    set_copies(w, 1, 3, 8)

    search = w.find(object="SearchDepthComboBox", role="combobox", shown=False)
    if search.value not in ("", "Quick search"):
        raise AssertionError(f"the search depth reads {search.value!r}")
    w.click(w.wait_item(name="Optimise Layout", role="button", enabled=True))
    w.wait_until(lambda: status(w) in (OPTIMISING, VALIDATED), 30, "the optimiser to start")
    if status(w) == OPTIMISING:
        shot(w, "realwindow-optimising.png")
        for name in ("Add design", "Optimising\u2026", "Export best layout PDF\u2026"):
            button = w.find(name=name, role="button")
            if button is None or button.enabled:
                raise AssertionError(f"{name} is not disabled while optimising: {button}")
    w.wait_until(lambda: status(w) == VALIDATED, 240, "the optimiser to finish with a validated layout")

    # One placed copy moves one step; the panel answers in its footer. A refused move
    # repeats the same sentence, so each press gets a moment of its own.
    if not move_some_copy(w):
        raise AssertionError(f"no move was accepted: {footer(w)!r}")
    w.wait_until(lambda: status(w) == VALIDATED, 20, "the moved layout to be validated")
    length = nest_length_mm(w)
    shot(w, "realwindow-layout.png")

    w.click(w.wait_item(name="Export best layout PDF\u2026", role="button", enabled=True))
    save_through_dialog(w, "Export Varov Azar PDF", exported)
    w.wait_until(lambda: os.path.exists(exported), 30, "the exported nest PDF")
    check_pdf(exported, 8, length)

    w.click(w.wait_item(name="Send to Print & Cut folder", role="button", enabled=True))
    w.wait_until(lambda: glob.glob(os.path.join(hot, "*.pdf")), 30, "a PDF in the Print & Cut folder")
    sent = glob.glob(os.path.join(hot, "*.pdf"))
    if len(sent) != 1:
        raise AssertionError(f"the Print & Cut folder holds {sent}")
    check_pdf(sent[0], 8, length)

    # Edit reopens the queued design in the document and leaves Varov Azar; back in
    # Varov Azar the queue says which design is being edited, and Stop editing
    # returns to adding.
    w.click(w.wait_item(name="Edit badge", role="button", enabled=True))
    w.wait_until(lambda: w.find(object="SmartNestPanel") is None, 20, "Varov Azar to close")
    w.wait_item(name="badge.png", role="statictext", timeout=30)
    w.click(w.wait_item(name="Varov Azar", role="button"))
    w.wait_item(contains="You are editing \u201cbadge\u201d from the production queue.", timeout=30)
    w.wait_item(name="badge  \u00b7 editing", role="statictext")
    if w.find(name="Add current design to production queue", role="button"):
        raise AssertionError("the add button stays while a queued design is edited")
    w.click(w.wait_item(name="Stop editing (keep queued version)", role="button", enabled=True))
    w.wait_item(name="Add current design to production queue", role="button", timeout=20)
    w.wait_until(lambda: w.find(contains="You are editing") is None
                 and w.find(name="badge  \u00b7 editing") is None, 20, "the editing state to end")
    if not w.find(contains="\u00b7 8 copies"):
        raise AssertionError("stopping the edit changed the queue")

    w.close_window()
    if w.wait_exit(60) != 0:
        raise AssertionError("the program did not end cleanly")


def sample_job(program):
    with RealWindow(program, env={"TESSAVAL_NEST_SAMPLES": ""}) as w:
        w.click(w.wait_item(name="Varov Azar", role="button", timeout=60))
        w.click(w.wait_item(name="Load sample job (replaces queue)", role="button", enabled=True))
        w.wait_until(lambda: len(cards(w)) > 0, 60, "the sample job's design cards")
        optimise_until_validated(w)
        w.close_window()
        w.wait_exit(60)


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        own_design_job(program, folder)
        sample_job(program)
    print("2 passed, 0 failed")


if __name__ == "__main__":
    main()
