"""The whole Wizard in the real program, Import to Export, driven with real pointer and key events.

Opens a PNG, chooses "Print & Cut Sticker", walks Prepare and Preview to the Export step,
checks the panel's texts, saves the PDF through the program's save dialog (the test types
the path), then sends the job to the Print & Cut folder twice. The saved file and both sent
files pass qpdf --check and their Ghostscript separations hold the CutContour plate and the
printed artwork; the two sends are two distinct files. "Other formats" opens and closes the EPS and SVG buttons,
the "Saved: " note names the file written last, and "Add to production queue" opens Varov
Azar with the design queued. Editing the queued design brings the card's editing state on
the Export step; "Stop editing (keep queued version)" ends it and "Open Varov Azar" returns
to the unchanged queue.

Screenshots go to $KL_REALWINDOW_SHOTS when it is set.

Usage: wizard_export_realwindow_test.py <kestraline program> <realwindow folder>
"""
import glob
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, sys.argv[2])
from realwindow import RealWindow  # noqa: E402
from steps import check_red_ink, red_badge_png, save_through_dialog, separate, set_print_cut_folder, shot, walk_to_export  # noqa: E402

SAVE = "Save Print & Cut File \u00b7 PDF\u2026"
SEND = "Send to Print & Cut folder"


def check_job(path):
    """A complete print-and-cut job: a valid PDF whose separations hold the CutContour
    plate and the printed red artwork (magenta and yellow ink)."""
    subprocess.run(["qpdf", "--check", path], check=True, stdout=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as folder:
        names = separate(path, folder, 36)
        if "CutContour" not in names:
            raise AssertionError(f"{path} has no CutContour plate: {sorted(names)}")
    check_red_ink(path)


def click_ready(w, name):
    """Clicks the button once it is enabled and has stopped moving; the panel's column
    lays itself out again while the job's texts arrive."""
    w.click(w.wait_item(name=name, role="button", enabled=True, timeout=90, stable=0.5))


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        png = os.path.join(folder, "badge.png")
        red_badge_png(png)
        saved = os.path.join(folder, "saved job.pdf")
        hot = os.path.join(folder, "hot")
        os.makedirs(hot)
        window = RealWindow(program, args=[png], keep=os.environ.get("KL_REALWINDOW_KEEP"))
        set_print_cut_folder(window, hot)
        with window as w:
            try:
                drive(w, saved, hot)
            except Exception:
                w.screenshot("failure.png")  # kept in the failed run's folder
                raise
    print("1 passed, 0 failed")


def drive(w, saved, hot):
    w.wait_item(name="badge.png", role="statictext", timeout=60)
    click_ready(w, "Next")
    w.click(w.wait_item(name="Print & Cut Sticker", role="pagetab"))
    w.wait_until(lambda: (c := w.find(name="Print & Cut Sticker", role="pagetab")) is not None
                 and "checked" in c.states, 10, "the job card to be chosen")
    # Prepare's forward button waits for the trace; then Preview and Export.
    for forward in ("Next", "Preview artwork", "Continue to export"):
        click_ready(w, forward)
    w.wait_item(object="ExportSidePanel", timeout=30)
    for text in ("Your print-ready artwork",
                 "Recommended for VersaWorks. Keeps the cut line as a separate production layer."):
        w.wait_item(name=text, role="statictext", timeout=30)
    w.wait_item(contains="Goes to \u201c" + hot + "\u201d", role="statictext", timeout=10)
    shot(w, "realwindow-export_step.png")

    # Other formats: the toggle opens the EPS and SVG buttons and closes them again.
    click_ready(w, "Other formats")
    w.wait_item(name="Save EPS\u2026", role="button", timeout=10)
    w.wait_item(name="Save editable SVG\u2026", role="button", timeout=10)
    shot(w, "realwindow-other_formats.png")
    click_ready(w, "Fewer formats")
    w.wait_until(lambda: w.find(name="Save EPS\u2026", role="button") is None, 10, "the other formats to close")

    click_ready(w, SAVE)
    save_through_dialog(w, "Export PDF", saved)
    w.wait_until(lambda: os.path.exists(saved) and os.path.getsize(saved) > 0, 60, "the saved PDF")
    check_job(saved)
    w.wait_item(name="Saved: " + saved, role="statictext", timeout=20)

    click_ready(w, SEND)
    w.wait_until(lambda: len(glob.glob(os.path.join(hot, "*.pdf"))) == 1, 60, "a PDF in the Print & Cut folder")
    first = glob.glob(os.path.join(hot, "*.pdf"))[0]
    w.wait_item(name="Saved: " + first, role="statictext", timeout=20)
    click_ready(w, SEND)
    w.wait_until(lambda: len(glob.glob(os.path.join(hot, "*.pdf"))) == 2, 60, "a second PDF in the folder")
    sent = sorted(glob.glob(os.path.join(hot, "*.pdf")))
    for path in sent:
        check_job(path)
    second = [p for p in sent if p != first][0]
    w.wait_item(name="Saved: " + second, role="statictext", timeout=20)
    if sorted(os.listdir(hot)) != sorted(os.path.basename(p) for p in sent):
        raise AssertionError(f"the Print & Cut folder holds more than the two jobs: {os.listdir(hot)}")
    shot(w, "realwindow-sent.png")

    # The production queue card hands the design to Varov Azar, which opens with it queued.
    click_ready(w, "Add to production queue")
    w.wait_item(object="SmartNestPanel", timeout=30)
    w.wait_until(lambda: len(w.find_all(object="copies_spin_box", role="spinbox")) == 1, 30,
                 "the design in the production queue")

    # Edit reopens the queued design in the Wizard; on the Export step the card offers to
    # update it, Stop editing keeps the queued version, and Open Varov Azar goes back.
    w.click(w.wait_item(name="Edit badge", role="button", enabled=True, stable=0.5))
    w.wait_until(lambda: w.find(object="SmartNestPanel") is None, 20, "Varov Azar to close")
    walk_to_export(w)
    w.wait_item(contains="You are editing \u201cbadge\u201d from the production queue.", role="statictext",
                timeout=20)
    w.wait_item(name="Update design in production queue", role="button", timeout=10)
    shot(w, "realwindow-queue_editing.png")
    click_ready(w, "Stop editing (keep queued version)")
    w.wait_item(name="Add to production queue", role="button", timeout=20)
    click_ready(w, "Open Varov Azar")
    w.wait_item(object="SmartNestPanel", timeout=30)
    if len(w.find_all(object="copies_spin_box", role="spinbox")) != 1:
        raise AssertionError("stopping the edit changed the queue")

    w.close_window()
    if w.wait_exit(60) != 0:
        raise AssertionError("the program did not end cleanly")


if __name__ == "__main__":
    main()
