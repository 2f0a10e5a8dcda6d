#!/usr/bin/python3
"""What the window shows after a trace, a closed document and a restart, in the real
program (Xvfb, real pointer and key events):

1. A PNG dropped on the Wizard's drop zone is traced and walked to Prepare as a sticker
   (the cut line 1 mm inside, as the first job choice sets it for a traced image): the
   job summary says nothing of a bleed of the file's own, which only opened vector
   artwork can have. The header's version badge is drawn as before the drop.
2. A second image traced in the Wizard, then the Advanced view: the RESULT card's notice
   line reports the trace ("Traced in …"), not the Wizard's "Click Next…".
3. Added to the production queue from the Export step, then Varov Azar's "Add design"
   closes the document: the Advanced view's VECTOR pane shows no summary of the old
   result, and "Edit cut lines" and "Remove internal" are disabled.
4. The cut line offset typed into the Advanced field with nothing open (2 mm) is what
   the field shows after quitting and starting again with no file open, and what the
   settings file holds.

    no_stale_state_test.py <kestraline program> <harness folder>
"""
import json
import os
import subprocess
import sys
import time

PROGRAM, HARNESS = sys.argv[1], sys.argv[2]
sys.path.insert(0, HARNESS)
from realwindow import RealWindow, RealWindowError, scratch_folder  # noqa: E402
from steps import OPEN_DIALOG, save_through_dialog, scroll_into_view  # noqa: E402
from xdnd_source import DragSource  # noqa: E402

OWN_BLEED = "This file has its own bleed"
ADD = "Add to production queue"


def chosen(w, name):
    card = w.find(name=name, role="pagetab")
    return card is not None and "checked" in card.states


def to_mode(w, name, view):
    w.click(w.wait_item(name=name, role="pagetab", stable=1.0, timeout=30))
    w.wait_item(object=view, timeout=30)


def settled_summary(w):
    """The Wizard's job summary once it has kept its text for two seconds."""
    last, since = None, time.monotonic()
    deadline = since + 120
    while time.monotonic() < deadline:
        rows = [i.name for i in w.find_all(object="note_text")]
        now = rows[0] if rows else None
        if now != last:
            last, since = now, time.monotonic()
        elif now and "cut line" in now and time.monotonic() - since >= 2:
            return rows
        time.sleep(0.2)
    raise AssertionError(f"the job summary did not settle: {last!r}")


def badge_pixels(w, image):
    badge = w.find(object="version_badge", shown=False)
    return [p for _, _, p in image.region(badge.x - 20, badge.y - 10, badge.x + badge.w + 60, badge.y + badge.h + 10)]


def traced_sticker(w, png):
    w.wait_item(object="import_card", stable=1.0, timeout=60)
    header_before = badge_pixels(w, w.grab("before-drop.png"))
    card = w.find(object="import_card")
    with DragSource(w.display, png) as source:
        w.drag(source.centre, (card.cx, card.cy), steps=20)
        verdict = source.wait(30)
    assert verdict == 0, f"the window did not take the dropped file (verdict {verdict})"
    w.wait_item(name=os.path.basename(png), role="statictext", timeout=90)
    w.click(w.wait_item(name="Next", role="button", enabled=True, stable=0.5, timeout=90))
    card = w.wait_item(name="Print & Cut Sticker", role="pagetab", stable=0.5)
    if not chosen(w, "Print & Cut Sticker"):
        w.click(card)
    w.wait_until(lambda: chosen(w, "Print & Cut Sticker"), 20, "the job card to be chosen")
    header_after = badge_pixels(w, w.grab("after-drop.png"))
    changed = sum(1 for a, b in zip(header_before, header_after) if a != b)
    assert changed <= 4, f"{changed} pixels around the version badge changed after the drop"
    w.click(w.wait_item(name="Next", role="button", enabled=True, stable=0.5, timeout=60))
    w.wait_until(lambda: getattr(w.find(object="wizard_heading"), "name", None) == "Make it yours.", 60,
                 "the Prepare step")
    rows = settled_summary(w)
    w.screenshot("traced-prepare.png")
    assert not any(OWN_BLEED in r for r in rows), f"a traced image is said to have its own bleed: {rows}"


def result_line_after_a_wizard_trace(w, png):
    # A second image, traced in the Wizard: its Import step shows it, ready for Next.
    w.key("ctrl+o")
    save_through_dialog(w, OPEN_DIALOG, png)
    w.wait_until(lambda: w.program_log().count("[trace] ") >= 2, 90, "the second image's trace")
    w.wait_item(name="Next", role="button", enabled=True, stable=0.5, timeout=60)
    to_mode(w, "Advanced", "AdvancedView")
    line = w.wait_item(object="result_notice", timeout=30, shown=False)
    assert line.name.startswith("Traced in "), f"the RESULT line reads {line.name!r}"


def closed_document_leaves_nothing(w):
    to_mode(w, "Wizard", "WizardView")
    w.click(w.wait_item(name="Preview artwork", role="button", enabled=True, stable=0.5, timeout=120))
    w.click(w.wait_item(name="Continue to export", role="button", enabled=True, stable=0.5, timeout=60))
    w.click(w.wait_item(name=ADD, role="button", enabled=True, stable=0.5, timeout=60))
    w.wait_item(object="SmartNestPanel", timeout=60)
    w.click(w.wait_item(name="Add design", role="button", enabled=True, stable=0.5, timeout=30))
    w.wait_until(lambda: w.find(object="SmartNestPanel") is None, 30, "Varov Azar to close")
    w.wait_item(object="import_card", timeout=30)
    to_mode(w, "Advanced", "AdvancedView")
    w.wait_item(object="ArtworkDropZone", timeout=30)
    time.sleep(1.0)
    summaries = [i.name for i in w.find_all(object="chip_info") if "paths" in i.name or "shapes" in i.name]
    assert not summaries, f"the VECTOR pane still shows the closed document's result: {summaries}"
    for name in ("Edit cut lines", "Remove internal"):
        button = w.find(name=name, role="button", shown=False)
        assert button is not None and not button.enabled, f"{name!r} acts on a closed document: {button}"
    w.screenshot("closed-document.png")


def offset_kept_over_a_restart(w):
    # The sidebar glides on after the wheel, longer on a loaded machine: the field's
    # place must hold, and the click must give it the keyboard, before typing.
    for attempt in range(3):
        scroll_into_view(w, lambda: w.find(object="cut_offset_field", shown=False))
        w.click(w.wait_item(object="cut_offset_field", enabled=True, stable=1.0))
        try:
            w.wait_until(lambda: "focused" in getattr(w.find(object="cut_offset_field"), "states", set()), 3,
                         "the offset field to take the keyboard")
            break
        except RealWindowError:
            if attempt == 2:
                raise
    w.key("ctrl+a")
    w.type_text("2")
    w.key("Return")
    w.wait_until(lambda: (f := w.find(object="cut_offset_field", shown=False)) is not None and f.value == "+2.0",
                 10, "the offset field to read +2.0")
    w.close_window()
    code = w.wait_exit(60)
    assert code == 0, f"the program ended with {code}"
    with open(os.path.join(w.config_dir, "Tessaval", "settings.json"), encoding="utf-8") as f:
        kept = json.load(f)
    assert abs(kept.get("cut_offset_mm", 0) - 2) < 1e-6, f"the settings hold {kept.get('cut_offset_mm')!r}"
    w.start()
    w.wait_item(object="AdvancedView", timeout=60)
    field = w.wait_item(object="cut_offset_field", timeout=30, shown=False)
    w.wait_until(lambda: (f := w.find(object="cut_offset_field", shown=False)) is not None and f.value == "+2.0",
                 10, f"the offset field to read +2.0 after the restart (it reads {field.value!r})")
    w.screenshot("restarted.png")


def main():
    folder = scratch_folder("kl-no-stale-state-")
    png = os.path.join(folder, "badge.png")
    subprocess.run(["convert", "-size", "300x200", "xc:none", "-fill", "#d01c1c",
                    "-draw", "rectangle 50,40 250,160", png], check=True)
    second = os.path.join(folder, "tag.png")
    subprocess.run(["convert", "-size", "240x240", "xc:none", "-fill", "#1c6cd0",
                    "-draw", "rectangle 30,30 210,150", second], check=True)
    with RealWindow(PROGRAM, keep=os.environ.get("KL_REALWINDOW_KEEP")) as w:
        traced_sticker(w, png)
        result_line_after_a_wizard_trace(w, second)
        closed_document_leaves_nothing(w)
        offset_kept_over_a_restart(w)
    print("ok")


if __name__ == "__main__":
    main()
