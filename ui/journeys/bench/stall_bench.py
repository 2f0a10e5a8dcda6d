#!/usr/bin/python3
"""How long the window's UI thread is held up, over real journeys in the real program.

Runs kestraline in Xvfb with its UI-thread heartbeat on (KL_STALL_HEARTBEAT): a timer on
the UI thread whose late ticks are the hold-ups, and every frame timed from its update
request to its swap. First the journeys of ui/journeys/tests, then one journey per input
made here at run time:
  - a 35 MP JPEG photo, a 16 MP PNG with alpha (traced),
  - a three-page PDF of text and boxes, a 20,000-object EPS, an SVG logo (opened artwork),
each opened, taken through the Wizard (job, Prepare, a cut offset change, Preview,
export), and a nest of three designs of 50 copies each optimised in Varov Azar (Quick,
then Balanced) and exported. Prints one line per step: the longest hold-up of the UI
thread, the frames that took over 50 ms and the longest frame layout (polish), then the
worst hold-up of the run (quitting left out: it holds the thread once the window is gone).

Run on demand, never as a test (the figures depend on the machine and its load):

    stall_bench.py <kestraline program> <realwindow folder> [--only NAME[,NAME...]]

NAME: a journey script's name (sticker_from_png, settings_theme, journey_nest,
journey_print_cut_files) or an input (photo, alpha_png, pdf, eps, svg, nest).
"""
import os
import re
import subprocess
import sys
import tempfile
import time

PROGRAM, HARNESS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, HARNESS)
HERE = os.path.dirname(os.path.abspath(__file__))
JOURNEYS = os.path.join(HERE, "..", "tests")
sys.path.insert(0, JOURNEYS)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "app", "document", "realwindow"))
os.environ["KL_STALL_HEARTBEAT"] = "1"
from realwindow import RealWindow  # noqa: E402
from journey import Journey  # noqa: E402
from steps import export_with_ctrl_s  # noqa: E402
from large_artwork_test import clipped_boxes_eps as boxes_eps  # noqa: E402  (20,000 boxes under one clip)

BUSY = "Preparing your artwork\u2026"
STEP_LINE = re.compile(r"^\[(?P<journey>[^\]]+)\] step +\d+ (?P<step>.*): (?P<s>[\d.]+) s; longest stall "
                       r"(?P<stall>\d+) ms, (?P<frames>\d+) frames over 50 ms, longest layout (?P<layout>\d+) ms$")


# --- inputs ------------------------------------------------------------------------------

def photo_jpeg(path):
    """Smooth colour fields of 35 MP, as a camera's photo."""
    subprocess.run(["convert", "-seed", "7", "-size", "700x500", "plasma:fractal", "-resize", "7000x5000!",
                    "-quality", "90", path], check=True)


def alpha_png(path):
    """A 16 MP sticker on transparency: a few flat shapes, as a logo exported large."""
    subprocess.run(["convert", "-size", "4900x3265", "xc:none",
                    "-fill", "#d01c1c", "-draw", "roundrectangle 300,300 4600,2965 400,400",
                    "-fill", "#ffffff", "-draw", "circle 1500,1630 1500,2500",
                    "-fill", "#1c6cd0", "-draw", "polygon 2600,800 4300,1630 2600,2460", path], check=True)


def manual_pdf(path, folder):
    """Three pages of text and boxes, as a program's manual: made with rsvg-convert."""
    pages = []
    words = ("The cutter follows the contour line around each sticker while the printer lays down "
             "the inks; bleed carries the colour past the cut so that no white edge shows.").split()
    for n in range(3):
        body = [f'<rect x="40" y="40" width="515" height="60" fill="#1c6cd0"/>',
                f'<text x="60" y="80" font-family="DejaVu Sans" font-size="24" fill="#fff">Chapter {n + 1}</text>']
        for line in range(34):
            text = " ".join(words[(line + k) % len(words)] for k in range(11))
            body.append(f'<text x="50" y="{140 + line * 19}" font-family="DejaVu Serif" font-size="12">{text}</text>')
        for b in range(4):
            body.append(f'<rect x="{50 + b * 125}" y="790" width="110" height="30" fill="none" stroke="#333"/>')
        svg = os.path.join(folder, f"page{n}.svg")
        with open(svg, "w") as f:
            f.write('<svg xmlns="http://www.w3.org/2000/svg" width="595" height="842">'
                    '<rect width="595" height="842" fill="#fff"/>' + "".join(body) + "</svg>")
        pages.append(svg)
    subprocess.run(["rsvg-convert", "-f", "pdf", "-o", path] + pages, check=True)


def logo_svg(path):
    with open(path, "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="400" height="300" viewBox="0 0 400 300">'
                '<defs><linearGradient id="g" x1="0" x2="1"><stop offset="0" stop-color="#d01c1c"/>'
                '<stop offset="1" stop-color="#f0a020"/></linearGradient></defs>'
                '<path d="M40 150 C40 60 140 30 200 80 C260 30 360 60 360 150 C360 240 260 270 200 220 '
                'C140 270 40 240 40 150 Z" fill="url(#g)"/>'
                '<circle cx="200" cy="150" r="50" fill="#1c6cd0"/>'
                '<path d="M170 150 L200 110 L230 150 L200 190 Z" fill="#fff"/></svg>')


# --- the Wizard journey of one input -----------------------------------------------------

def heading(w):
    item = w.find(object="wizard_heading")
    return item.name if item else None


def offset_header(w):
    item = w.find(contains="Cut line offset   ", role="statictext")
    return item.name if item else None


def quiet(w, timeout):
    """The busy panel gone, and a second more for what lands after it."""
    w.wait_until(lambda: w.find(name=BUSY) is None, timeout, "the work to end")
    time.sleep(1.0)


def wizard_journey(name, path, folder, offsets=(0.8, 0.3), open_timeout=300):
    journey = Journey(name)
    base = os.path.basename(path)
    launched = time.monotonic()
    with RealWindow(PROGRAM, args=[path], size=(1600, 1000)) as w:
        with journey.step(w, "open", since=launched):
            w.wait_item(name=base, role="statictext", timeout=open_timeout)
            quiet(w, open_timeout)
            w.wait_item(name="Next", role="button", enabled=True, timeout=open_timeout)
        with journey.step(w, "choose the job"):
            w.click(w.wait_item(name="Next", role="button", enabled=True, stable=0.5))
            card = w.wait_item(name="Print & Cut Sticker", role="pagetab", timeout=60, stable=0.5)
            if "checked" not in card.states:
                w.click(card)
        with journey.step(w, "prepare"):
            w.click(w.wait_item(name="Next", role="button", enabled=True, stable=0.5))
            w.wait_until(lambda: heading(w) == "Make it yours.", 120, "the Prepare step")
            quiet(w, 600)
        for fraction in offsets:
            with journey.step(w, f"cut offset to {fraction:.0%} of its slider"):
                slider = w.wait_item(object="cut_offset_slider", enabled=True, stable=0.5, timeout=60)
                before = offset_header(w)
                w.click_at(slider.x + int(slider.w * fraction), slider.cy)
                w.wait_until(lambda: offset_header(w) != before, 120, "the offset header to change")
                quiet(w, 600)
        with journey.step(w, "preview"):
            w.click(w.wait_item(name="Preview artwork", role="button", enabled=True, stable=0.5))
            w.wait_until(lambda: heading(w) == "Check your finished artwork.", 120, "the Preview step")
            quiet(w, 600)
        with journey.step(w, "continue to export"):
            w.click(w.wait_item(name="Continue to export", role="button", enabled=True, stable=0.5))
            w.wait_until(lambda: heading(w) == "Ready to save.", 120, "the Export step")
            quiet(w, 600)
        with journey.step(w, "export the PDF"):
            export_with_ctrl_s(w, os.path.join(folder, name + " job.pdf"))
        with journey.step(w, "quit", shot=False):
            w.close_window()
            w.wait_exit(120)
    journey.report()
    return journey


def nest_journey(folder, copies=50):
    import journey_nest_test as nest  # noqa: E402  (its helpers drive Varov Azar)
    journey = Journey("nest_3x50")
    for file, size, colour, shape, _ in nest.DESIGNS:
        subprocess.run(["convert", "-size", size, "xc:none", "-fill", colour, "-draw", shape,
                        os.path.join(folder, file)], check=True)
    launched = time.monotonic()
    with RealWindow(PROGRAM, args=[os.path.join(folder, nest.DESIGNS[0][0])]) as w:
        with journey.step(w, "first design to Prepare", since=launched):
            nest.to_prepare(w, nest.DESIGNS[0][0])
        with journey.step(w, "queue it"):
            w.click(w.wait_item(name="Varov Azar", role="button", stable=0.5))
            w.wait_item(object="EmptyQueueNotice", timeout=30)
            nest.add_design(w, 1)
        for index, (file, *_rest) in enumerate(nest.DESIGNS[1:], 2):
            with journey.step(w, f"design {index} opened, prepared and queued"):
                nest.add_next_design(w, os.path.join(folder, file))
                nest.to_prepare(w, file)
                w.click(w.wait_item(name="Varov Azar", role="button", stable=0.5))
                w.wait_item(name=nest.ADD, role="button", timeout=30)
                nest.add_design(w, index)
        with journey.step(w, f"{copies} copies of each"):
            for index in range(len(nest.DESIGNS)):
                nest.set_copies(w, index, copies, copies * (index + 1) + len(nest.DESIGNS) - index - 1)
        with journey.step(w, "first optimisation (Quick)"):
            w.click(w.wait_item(name="Optimise Layout", role="button", enabled=True, stable=0.5))
            w.wait_until(lambda: nest.status(w) == nest.VALIDATED, 600, "a validated layout")
        with journey.step(w, "Balanced optimisation"):
            nest.pick_balanced(w)
            w.click(w.wait_item(name="Optimise Layout", role="button", enabled=True, stable=0.5))
            time.sleep(1.0)
            w.wait_until(lambda: nest.status(w) == nest.VALIDATED, 600, "a validated layout")
        with journey.step(w, "export the nest PDF"):
            w.click(w.wait_item(name="Export best layout PDF\u2026", role="button", enabled=True, stable=0.5))
            exported = os.path.join(folder, "nest.pdf")
            nest.save_through_dialog(w, "Export Varov Azar PDF", exported)
            w.wait_until(lambda: os.path.exists(exported) and os.path.getsize(exported) > 0, 120, "the nest PDF")
        with journey.step(w, "quit", shot=False):
            w.close_window()
            w.wait_exit(120)
    journey.report()
    return journey


# --- the run -----------------------------------------------------------------------------

def script_journey(script):
    """One journey test script run as it is, its step lines read back."""
    run = subprocess.run(["/usr/bin/python3", os.path.join(JOURNEYS, script), PROGRAM, HARNESS],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=os.environ)
    rows = []
    for line in run.stdout.splitlines():
        m = STEP_LINE.match(line)
        if m:
            rows.append((m["journey"], m["step"], float(m["stall"]), int(m["frames"]), int(m["layout"])))
    if run.returncode != 0:
        print(f"{script} failed (code {run.returncode}):\n{run.stdout[-2000:]}", flush=True)
    return rows


def rows_of(journey):
    return [(journey.name, label, s["stall_ms"], s["slow_frames"], s["layout_ms"]) for label, s in journey.stalls]


def main():
    only = None
    if "--only" in sys.argv:
        only = set(sys.argv[sys.argv.index("--only") + 1].split(","))
    wanted = lambda name: only is None or name in only  # noqa: E731
    rows = []
    for script in sorted(os.listdir(JOURNEYS)):
        if script.endswith("_test.py") and wanted(script[:-len("_test.py")]):
            rows += script_journey(script)
    folder = tempfile.mkdtemp(prefix="kl-stall-bench-")
    # The two cut offsets as fractions of the slider (-5 to 5 mm). The boxes are 4-5 mm
    # across, so an inward offset collapses their cut line and the step measures nothing:
    # both of theirs go outward.
    inward = (0.8, 0.3)
    inputs = [("photo", "35 MP photo.jpg", photo_jpeg, inward), ("alpha_png", "16 MP sticker.png", alpha_png, inward),
              ("pdf", "manual.pdf", lambda p: manual_pdf(p, folder), inward),
              ("eps", "20000 boxes.eps", boxes_eps, (0.8, 0.6)), ("svg", "logo.svg", logo_svg, inward)]
    for name, file, make, offsets in inputs:
        if not wanted(name):
            continue
        path = os.path.join(folder, file)
        make(path)
        try:
            rows += rows_of(wizard_journey(name, path, folder, offsets))
        except Exception as error:  # a journey that fails still leaves the others' figures
            print(f"{name} failed: {error}", flush=True)
    if wanted("nest"):
        try:
            rows += rows_of(nest_journey(folder))
        except Exception as error:
            print(f"nest failed: {error}", flush=True)

    print()
    print(f"{'journey':<22} {'step':<46} {'longest stall':>14} {'frames > 50 ms':>15} {'longest layout':>15}")
    for journey, step, stall, frames, layout in rows:
        print(f"{journey:<22} {step[:46]:<46} {stall:>11.0f} ms {frames:>15} {layout:>12} ms")
    # Quitting holds the thread while the window is taken down, after it is gone.
    held = [r for r in rows if not r[1].startswith("quit") and "and quit" not in r[1]]
    if held:
        worst = max(held, key=lambda r: r[2])
        print(f"\nworst stall of the run: {worst[2]:.0f} ms ({worst[0]}: {worst[1]}); "
              f"{sum(r[3] for r in rows)} frames over 50 ms in all; longest layout {max(r[4] for r in rows)} ms")


if __name__ == "__main__":
    main()
