#!/usr/bin/python3
"""The notice of an opened document, in the real program (Xvfb, real pointer events).

A PDF whose page asks for a rotation of 45 degrees opens with the reader's warning. The
Wizard's notice card shows it above the canvas; the Advanced view's notice bar shows the
same notice, and its Dismiss empties it for both: back in the Wizard no card is left.
Opening a PNG afterwards (a raster image brings no notice) leaves the card away as well.

Then the production queue's refusal: with an optimisation running in Varov Azar, the
Wizard's "Add to production queue" is refused, and the refusal shows on the Wizard's
notice card (and in the status line) instead of going nowhere.

    document_notice_test.py <kestraline program> <harness folder>
"""
import os
import subprocess
import sys
import time

PROGRAM, HARNESS = sys.argv[1], sys.argv[2]
sys.path.insert(0, HARNESS)
from realwindow import RealWindow, scratch_folder  # noqa: E402
from steps import (OPEN_DIALOG, open_through_dialog, pdf_bytes, save_through_dialog,  # noqa: E402
                   scroll_into_view, to_prepare)

WARNING = "The page's rotation of 45 degrees is not a multiple of 90 and was ignored."
REFUSAL = "Stop or wait for the optimiser before changing the queue."
ADD = "Add to production queue"


def rotated_pdf(path):
    """A 200 pt page with /Rotate 45 and a red square on it."""
    content = b"0.8 0.1 0.1 rg 40 40 120 120 re f"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Rotate 45 /Contents 4 0 R /Resources << >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    ]
    with open(path, "wb") as f:
        f.write(pdf_bytes(objects))


def card_text(w):
    item = w.find(object="notice_message")
    return item.name if item else None


def to_mode(w, name, view):
    w.click(w.wait_item(name=name, role="pagetab", stable=1.0, timeout=30))
    w.wait_item(object=view, timeout=30)


def notice_card_and_bar(w, folder):
    pdf = os.path.join(folder, "rotated.pdf")
    rotated_pdf(pdf)
    open_through_dialog(w, pdf)
    w.wait_until(lambda: card_text(w) == WARNING, 60, "the Wizard's notice card with the PDF's warning")
    card = w.find(object="WizardNoticeCard")
    canvas = w.find(object="canvas_column", shown=False)
    assert card and canvas and card.y > canvas.y, f"the card sits in the canvas column: {card} {canvas}"
    w.screenshot("wizard-notice-card.png")

    to_mode(w, "Advanced", "AdvancedView")
    bar = w.wait_item(object="OutputNoticeBar", timeout=30)
    message = w.wait_item(object="notice_message", timeout=10)
    assert message.name == WARNING, f"the notice bar reads {message.name!r}"
    w.screenshot("advanced-notice-bar.png")
    w.click(w.wait_item(object="notice_dismiss_button", stable=0.5))
    w.wait_until(lambda: w.find(object="OutputNoticeBar") is None, 10, "the notice bar to go")
    del bar

    to_mode(w, "Wizard", "WizardView")
    time.sleep(1.0)
    assert w.find(object="WizardNoticeCard") is None, "the notice dismissed in Advanced is still on the Wizard's card"


def refusal_on_the_card(w, folder):
    png = os.path.join(folder, "badge.png")
    subprocess.run(["convert", "-size", "300x200", "xc:none", "-fill", "#d01c1c",
                    "-draw", "rectangle 50,40 250,160", png], check=True)
    w.key("ctrl+o")
    save_through_dialog(w, OPEN_DIALOG, png)
    # A raster image brings no notice.
    to_prepare(w, "badge.png", "Print & Cut Sticker")
    assert card_text(w) is None, f"a PNG shows a notice: {card_text(w)!r}"
    w.click(w.wait_item(name="Preview artwork", role="button", enabled=True, stable=0.5, timeout=120))
    w.click(w.wait_item(name="Continue to export", role="button", enabled=True, stable=0.5, timeout=60))
    w.click(w.wait_item(name=ADD, role="button", enabled=True, stable=0.5, timeout=60))
    w.wait_item(object="SmartNestPanel", timeout=60)

    # An optimisation that keeps running while the Wizard adds again: the sample job of
    # 36 copies, searched deeply.
    scroll_into_view(w, lambda: w.find(name="Load sample job (replaces queue)", role="button", shown=False))
    w.click(w.wait_item(name="Load sample job (replaces queue)", role="button", enabled=True, stable=0.5))
    w.wait_until(lambda: w.find(contains="36 copies") is not None, 30, "the sample job in the queue")
    scroll_into_view(w, lambda: w.find(object="SearchDepthComboBox", role="combobox", shown=False))
    w.click(w.wait_item(object="SearchDepthComboBox", role="combobox", stable=0.5))
    time.sleep(0.5)
    w.key("Down", "Down")
    w.key("Return")
    w.click(w.wait_item(name="Optimise Layout", role="button", enabled=True, stable=0.5, timeout=30))
    w.wait_item(name="Stop \u00b7 keep best layout", role="button", enabled=True, timeout=30)
    w.click(w.wait_item(name="Close Varov Azar", role="button", stable=0.5, timeout=30))
    w.wait_item(object="WizardView", timeout=30)
    w.click(w.wait_item(name=ADD, role="button", enabled=True, stable=0.5, timeout=30))
    w.wait_until(lambda: card_text(w) == REFUSAL, 20, "the refusal on the Wizard's notice card")
    w.screenshot("wizard-refusal-card.png")
    w.wait_until(lambda: (t := w.find(object="toast_text")) is not None and t.name == REFUSAL, 10,
                 "the refusal in the status line too")


def main():
    folder = scratch_folder("kl-document-notice-")
    env = {"TESSAVAL_NEST_SAMPLES": "1"}
    with RealWindow(PROGRAM, env=env, keep=os.environ.get("KL_REALWINDOW_KEEP")) as w:
        notice_card_and_bar(w, folder)
        refusal_on_the_card(w, folder)
    print("ok")


if __name__ == "__main__":
    main()
