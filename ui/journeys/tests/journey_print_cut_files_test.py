"""Print and cut from vector files, through the real window with real pointer and key events.

Two files go through the Advanced view and out as EPS and PDF:
- an EPS written by pdftocairo from a PDF of plain artwork: it brings no cut line, so the
  program makes one around the artwork;
- a PDF whose artwork comes with its own cut line in the CutContour spot colour: "Use the
  file's own cut lines" stays ticked, and the exported cut line is the file's.
Each is opened from the command line, shown in the Advanced view, and exported through the
output bar's Export… menu and the save dialog. Every written file is separated by
Ghostscript (tiffsep): its process plates match the source's within 1 px, and its
CutContour plate is the source's cut line (or, for the EPS, a line around the artwork).

With KL_JOURNEY_SHOTS=<folder> set, each step leaves a screenshot in
<folder>/print_cut_files/; every step prints its wall time.

Usage: journey_print_cut_files_test.py <kestraline program> <realwindow folder>
"""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, sys.argv[2])
from realwindow import RealWindow, RealWindowError  # noqa: E402
from journey import Journey  # noqa: E402
from steps import pdf_bytes, save_through_dialog, scroll_into_view, separate  # noqa: E402

PROCESS = ("Cyan", "Magenta", "Yellow", "Black")
DPI = 144


# --- fixtures ---------------------------------------------------------------------------

# Two shapes side by side, neither covering the other's box, so that none of them is
# taken for the page's background.
ARTWORK = (b"q 0.82 0.11 0.11 rg 20 20 40 104 re f\n"
           b"0.1 0.3 0.8 rg 66 50 m 88 50 l 77 94 l h f Q\n")
CUT_LINE = b"q /CutSpot CS 1 SCN 0.5 w 12 12 84 120 re S Q\n"


def write_pdf(path, content):
    """A one-page 108 x 144 pt PDF; the CutContour separation is there for a cut line."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 108 144] /Contents 4 0 R /Resources"
               b" << /ColorSpace << /CutSpot [/Separation /CutContour /DeviceCMYK << /FunctionType 2"
               b" /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>] >> >> >>",
               b"<< /Length %d >>\nstream\n" % len(content) + content + b"endstream"]
    with open(path, "wb") as f:
        f.write(pdf_bytes(objects))


# --- reading plates back ----------------------------------------------------------------

def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:pos + 1 + width * height]
    return [pixels[r * width:(r + 1) * width] for r in range(height)]


def plates(path, folder):
    """{plate name: rows of ink coverage 0..255} of the file's first page."""
    os.makedirs(folder)
    found = {}
    for name, tif in separate(path, folder, DPI, eps=path.endswith(".eps")).items():
        pgm = tif[:-4] + ".pgm"
        subprocess.run(["convert", tif, "-depth", "8", pgm], check=True, timeout=60)
        # tiffsep plates are white where there is no ink.
        found[name] = [bytes(255 - v for v in row) for row in read_pgm(pgm)]
    return found


def inked(rows, threshold=64):
    return {(x, y) for y, row in enumerate(rows) for x, v in enumerate(row) if v >= threshold}


def box(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return min(xs), min(ys), max(xs), max(ys)


def near(points, other, reach=1):
    """The points of `points` with no point of `other` within `reach` px."""
    return [(x, y) for x, y in points
            if not any((x + dx, y + dy) in other for dx in range(-reach, reach + 1) for dy in range(-reach, reach + 1))]


def compare(source, written, label, own_cut):
    """Raises when the written file's process plates differ from the source's by more than
    1 px, or its cut line is not the expected one. Pages may differ in size and origin, so
    both are aligned on the corner of the printed artwork."""
    problems = []
    art_src = {name: inked(source[name]) for name in PROCESS if name in source}
    art_out = {name: inked(written.get(name, [])) for name in PROCESS}
    every_src = set().union(*art_src.values())
    every_out = set().union(*art_out.values())
    if not every_out:
        raise AssertionError(f"{label}: nothing printed; plates {sorted(written)}")
    (sx0, sy0, sx1, sy1), (ox0, oy0, ox1, oy1) = box(every_src), box(every_out)
    if abs((sx1 - sx0) - (ox1 - ox0)) > 1 or abs((sy1 - sy0) - (oy1 - oy0)) > 1:
        problems.append(f"the artwork is {ox1 - ox0 + 1}x{oy1 - oy0 + 1} px, the source's "
                        f"{sx1 - sx0 + 1}x{sy1 - sy0 + 1} px")
    dx, dy = sx0 - ox0, sy0 - oy0

    def moved(points):
        return {(x + dx, y + dy) for x, y in points}
    for name in PROCESS:
        src, out = art_src.get(name, set()), moved(art_out[name])
        extra, missing = near(out, src), near(src, out)
        if extra or missing:
            problems.append(f"{name} plate: {len(extra)} px inked that the source leaves bare, "
                            f"{len(missing)} px of the source's ink missing (first {(extra + missing)[:3]})")
    cut = moved(inked(written.get("CutContour", []), 32))
    if own_cut:
        src_cut = inked(source["CutContour"], 32)
        extra, missing = near(cut, src_cut), near(src_cut, cut)
        if extra or missing:
            problems.append(f"the cut line is not the file's: {len(extra)} px off it, {len(missing)} px of it missing")
    elif not cut:
        problems.append("no CutContour cut line")
    else:
        # The program's line follows the artwork's edge (offset 0).
        cut_box = box(cut)
        if any(abs(a - b) > 1 for a, b in zip(cut_box, (sx0, sy0, sx1, sy1))):
            problems.append(f"the cut line {cut_box} does not follow the artwork's edge {(sx0, sy0, sx1, sy1)}")
    others = set(written) - set(PROCESS) - {"CutContour"}
    if others:
        problems.append(f"plates the job does not ask for: {sorted(others)}")
    if problems:
        raise AssertionError(f"{label}:\n  " + "\n  ".join(problems))


# --- the journey ------------------------------------------------------------------------

def settings_of(w):
    try:
        with open(os.path.join(w.config_dir, "Tessaval", "settings.json"), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}  # not written yet

KEEP = "Use the file's own cut lines"


def choose_standard_cut(w, timeout=60):
    """Clicks Cut type Standard until it is the chosen one: on a loaded machine the
    sidebar can still be laying itself out when the first click arrives."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        scroll_into_view(w, lambda: w.find(name="Standard", role="pagetab", shown=False))
        w.click(w.wait_item(name="Standard", role="pagetab", enabled=True, stable=0.5))
        try:
            w.wait_until(lambda: (b := w.find(name="Standard", role="pagetab")) is not None
                         and "checked" in b.states, 5, "Cut type Standard to be chosen")
            return
        except RealWindowError:
            pass
    raise AssertionError(f"Cut type Standard was never chosen: {w.find(name='Standard', role='pagetab')}")


def export(w, strip, fmt, path, tag):
    w.click(w.wait_item(name="Export\u2026", role="button", enabled=True, stable=0.5))
    w.click(w.wait_item(name=f"{fmt}\u2026", role="button", timeout=20, stable=0.3))
    save_through_dialog(w, f"Export {fmt}", path)
    w.wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 90, f"the exported {fmt}")
    strip.mark(w, f"{tag}-exported_{fmt.lower()}")


def journey(program, source, own_cut, out_folder, strip, tag):
    written = {fmt: os.path.join(out_folder, f"{tag} export.{fmt.lower()}") for fmt in ("EPS", "PDF")}
    with RealWindow(program, args=[source], keep=os.environ.get("KL_REALWINDOW_KEEP")) as w:
        try:
            w.wait_item(name=os.path.basename(source), role="statictext", timeout=90)
            strip.mark(w, f"{tag}-opened")
            w.click(w.wait_item(name="Advanced", role="pagetab", stable=1.0, timeout=30))
            w.wait_item(object="AdvancedView", timeout=30)
            # The chosen view is remembered in the settings file, written behind the window.
            w.wait_until(lambda: settings_of(w).get("wizard_mode") is False, 60,
                         "the settings file to remember the Advanced view")
            w.wait_item(name="Save SVG", role="button", enabled=True, timeout=120, stable=0.5)
            strip.mark(w, f"{tag}-advanced")
            # The Advanced view starts with no cut; a cut line is asked for with Cut type.
            choose_standard_cut(w)
            w.wait_item(name="Save SVG", role="button", enabled=True, timeout=120, stable=0.5)
            strip.mark(w, f"{tag}-cut_standard")
            keep = w.find(name=KEEP, role="checkbox", shown=False)
            if own_cut:
                scroll_into_view(w, lambda: w.find(name=KEEP, role="checkbox", shown=False))
                keep = w.wait_item(name=KEEP, role="checkbox", stable=0.5)
                if "checked" not in keep.states:
                    w.click(keep)
                    w.wait_until(lambda: "checked" in w.find(name=KEEP, role="checkbox").states, 20,
                                 "the box to be ticked")
                strip.mark(w, f"{tag}-own_cut_line_kept")
            elif keep is not None and keep.shown:
                raise AssertionError("a file without cut lines offers to use its own cut lines")
            for fmt in ("EPS", "PDF"):
                export(w, strip, fmt, written[fmt], tag)
            w.close_window()
            if w.wait_exit(60) != 0:
                raise AssertionError("the program did not end cleanly")
        except Exception:
            w.screenshot("failure.png")  # kept in the failed run's folder
            raise
    subprocess.run(["qpdf", "--check", written["PDF"]], check=True, stdout=subprocess.DEVNULL)
    return written


def main():
    program = sys.argv[1]
    strip = Journey("print_cut_files")
    with tempfile.TemporaryDirectory() as folder:
        art_pdf = os.path.join(folder, "artwork.pdf")
        write_pdf(art_pdf, ARTWORK)
        art_eps = os.path.join(folder, "artwork.eps")
        subprocess.run(["pdftocairo", "-eps", art_pdf, art_eps], check=True, timeout=60)
        cut_pdf = os.path.join(folder, "sticker with cut line.pdf")
        write_pdf(cut_pdf, ARTWORK + CUT_LINE)
        # (label, file opened, its reference rendering, whether it brings its own cut line)
        cases = [("eps", art_eps, art_eps, False), ("pdf", cut_pdf, cut_pdf, True)]
        failures = []
        for tag, source, reference, own_cut in cases:
            written = journey(program, source, own_cut, folder, strip, tag)
            src_plates = plates(reference, os.path.join(folder, f"{tag}-source"))
            for fmt, path in written.items():
                try:
                    compare(src_plates, plates(path, os.path.join(folder, f"{tag}-{fmt}")),
                            f"{os.path.basename(source)} exported as {fmt}", own_cut)
                except AssertionError as e:
                    failures.append(str(e))
        strip.report()
    if failures:
        raise AssertionError("\n".join(failures))
    print("2 passed, 0 failed")


if __name__ == "__main__":
    main()
