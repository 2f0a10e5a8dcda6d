"""What the Smart Select real-window tests share: a photo of a red disk on grey, the AI
package installed from the AI helper's own stand-in model script, the walk to the Wizard's
Prepare step with a Smart Select session on the analysed photo and one click on the disk,
and the check that Ghostscript's CutContour
plate of the written PDF is a circle round the disk: its centre on the disk's centre and
every cut sample at the disk's radius (moved by the job's cut-line offset) within one mask
cell.

The tests are run as <test>.py <kestraline> <folder of realwindow.py> <folder of
make_models.py> <folder of libonnxruntime.so.1> <tessaval-ai>.
"""
import json
import math
import os
import re
import shutil
import subprocess
import sys

PROGRAM, HARNESS, MODEL_SCRIPTS, RUNTIME_DIR, HELPER = (os.path.abspath(a) for a in sys.argv[1:6])
sys.path.insert(0, HARNESS)
from realwindow import RealWindow  # noqa: E402
from steps import to_prepare, write_png  # noqa: E402

WIDTH, HEIGHT, PPI = 800, 600, 150
CX, CY, RADIUS = 500, 260, 150
DISK, GROUND = (180, 40, 40), (230, 230, 230)
RUNTIME_ID = "onnxruntime-linux-x64-1.30.0"
MODEL_ID = "sam2.1-hiera-tiny-de431c4-e1"
# The stand-in masks come in cells of a 256 x 256 grid over the photo.
CELL = max(WIDTH, HEIGHT) / 256


def photo_png(path):
    """A grey photo with a red disk, 150 ppi, so a page point is a photo pixel times 72/150."""
    write_png(path, WIDTH, HEIGHT,
              lambda x, y: DISK if (x + 0.5 - CX) ** 2 + (y + 0.5 - CY) ** 2 < RADIUS ** 2 else GROUND, ppi=PPI)


def install_ai_package(local):
    """The runtime and the tiny model's stand-in, recorded as installed, run on the processor."""
    sys.path.insert(0, MODEL_SCRIPTS)
    import make_models as models  # noqa: E402
    package = os.path.join(local, "Tessaval", "AI Package")
    runtime = os.path.join(package, "components", RUNTIME_ID)
    model = os.path.join(package, "components", MODEL_ID)
    os.makedirs(runtime)
    os.makedirs(model)
    os.symlink(os.path.join(RUNTIME_DIR, "libonnxruntime.so.1"), os.path.join(runtime, "libonnxruntime.so.1"))
    models.save(models.encoder(), model, "vision_encoder.onnx")
    models.save(models.decoder(), model, "prompt_encoder_mask_decoder.onnx")
    for folder, component in ((runtime, RUNTIME_ID), (model, MODEL_ID)):
        files = [[name, os.path.getsize(os.path.join(folder, name))] for name in sorted(os.listdir(folder))]
        with open(os.path.join(folder, "component.json"), "w") as f:
            json.dump({"id": component, "files": files}, f)
    with open(os.path.join(package, "settings.json"), "w") as f:
        json.dump({"model": "tiny", "backend": "cpu", "tests": []}, f)


def red_on_canvas(w, image):
    """Centre and radius, in screen pixels, of the red disk the canvas shows."""
    canvas = w.wait_item(object="canvas_image")
    xs, ys = [], []
    for x, y, (r, g, b) in image.region(canvas.x, canvas.y, canvas.x + canvas.w, canvas.y + canvas.h):
        if r > 140 and g < 90 and b < 90:
            xs.append(x)
            ys.append(y)
    assert len(xs) > 50, "the canvas shows no red disk"
    return sum(xs) / len(xs), sum(ys) / len(ys), (max(xs) - min(xs)) / 2


def idle(w):
    """The step shows no busy bar."""
    return w.find(object="smart_select_step_busy") is None


def cut_plate(pdf, folder):
    """The CutContour separation as a set of inked (x, y), at the photo's own resolution."""
    out = os.path.join(folder, "sep.tif")
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", f"-r{PPI}", "-sDEVICE=tiffsep",
                    "-sOutputFile=" + out, pdf], check=True, capture_output=True, timeout=120)
    cut = os.path.join(folder, "sep(CutContour).tif")
    assert os.path.exists(cut), f"no CutContour plate: {sorted(os.listdir(folder))}"
    size = subprocess.run(["identify", "-format", "%w %h", cut], check=True, capture_output=True, text=True)
    width, height = (int(v) for v in size.stdout.split())
    gray = subprocess.run(["convert", cut, "-depth", "8", "gray:-"], check=True, capture_output=True).stdout
    inked = {(i % width, i // width) for i, v in enumerate(gray) if v < 160}
    return width, height, inked


def check_cut_follows_disk(plate, offset_mm):
    """The cut runs round the disk at its radius moved by the job's cut-line offset."""
    width, height, inked = plate
    expected = RADIUS + offset_mm * PPI / 25.4
    assert (width, height) == (WIDTH, HEIGHT), f"the page is {width} x {height} px at {PPI} ppi, not the photo's size"
    # A one-sample line round a circle holds about 2 pi r / 1.2 samples.
    assert len(inked) > 4 * expected, f"the cut line is too short: {len(inked)} inked samples"
    cx = sum(x for x, _ in inked) / len(inked) + 0.5
    cy = sum(y for _, y in inked) / len(inked) + 0.5
    radii = [math.hypot(x + 0.5 - CX, y + 0.5 - CY) for x, y in inked]
    mean = sum(radii) / len(radii)
    worst = max(abs(r - expected) for r in radii)
    print(f"cut centre ({cx:.1f}, {cy:.1f}) for ({CX}, {CY}); radius {mean:.2f} px for {expected:.2f} px, "
          f"worst {worst:.2f} px off over {len(inked)} samples")
    assert math.hypot(cx - CX, cy - CY) <= CELL, "the cut line is not centred on the disk"
    assert worst <= CELL, f"a cut sample lies {worst:.2f} px off the disk's outline"
    # Every direction is cut: the line goes all the way round.
    sectors = {int((math.atan2(y + 0.5 - CY, x + 0.5 - CX) + math.pi) / (2 * math.pi) * 36) % 36 for x, y in inked}
    assert len(sectors) == 36, f"the cut line misses {36 - len(sectors)} of 36 directions"



def svg_cut_points(svg_text):
    """Points along the SVG's CutContour path: every segment's end and, for a curve, its
    middle."""
    group = re.search(r'<g id="CutContour"[^>]*>(.*?)</g>', svg_text, re.S)
    assert group, "no CutContour group in the saved SVG"
    data = re.findall(r' d="([^"]+)"', group.group(1))
    assert len(data) == 1, f"the CutContour group holds {len(data)} paths, not one"
    points, at = [], (0.0, 0.0)
    for command, args in re.findall(r"([MLCZ])([^MLCZ]*)", data[0]):
        numbers = [float(n) for n in re.findall(r"-?[\d.]+", args)]
        pairs = list(zip(numbers[0::2], numbers[1::2]))
        if command == "C":
            for i in range(0, len(pairs) - 2, 3):
                (x1, y1), (x2, y2), end = pairs[i], pairs[i + 1], pairs[i + 2]
                points.append(((at[0] + 3 * x1 + 3 * x2 + end[0]) / 8, (at[1] + 3 * y1 + 3 * y2 + end[1]) / 8))
                points.append(end)
                at = end
        elif pairs:
            points.extend(pairs)
            at = pairs[-1]
    return points


def check_svg_cut_follows_disk(svg_text, offset_mm):
    """The saved SVG's cut path (96 px per inch) runs round the disk at its radius moved by
    the cut-line offset, within one mask cell."""
    scale = 96 / PPI
    expected = (RADIUS + offset_mm * PPI / 25.4) * scale
    radii = [math.hypot(x - CX * scale, y - CY * scale) for x, y in svg_cut_points(svg_text)]
    worst = max(abs(r - expected) for r in radii)
    print(f"SVG cut: {len(radii)} points, radius {min(radii):.2f}..{max(radii):.2f} px for {expected:.2f} px")
    assert len(radii) >= 16, "the cut path has too few points to be round"
    assert worst <= CELL * scale, f"a cut point lies {worst:.2f} px off the disk's outline"


def start(folder, png):
    """The program on the photo, its AI package in place before it starts."""
    run = os.path.join(folder, "run")
    install_ai_package(os.path.join(run, "data"))
    return RealWindow(PROGRAM, args=[png], env={"TESSAVAL_AI_SIDECAR": HELPER},
                      keep=os.environ.get("KL_REALWINDOW_KEEP"), tmp=run)


def click_subject_in_wizard(w):
    """From the opened photo to a session with one keep click on the disk; the job's cut-line
    offset in mm."""
    to_prepare(w, "disk.png", "Print & Cut Sticker")

    offset = w.wait_item(contains="Cut line offset   ", role="statictext", timeout=60)
    offset_mm = float(offset.name.split("   ")[1].split()[0].replace("\u2212", "-"))
    w.click(w.wait_item(name="Select a photo subject\u2026", role="button", enabled=True, timeout=90, stable=1.0))
    w.wait_item(name="Select your photo subject", role="statictext", timeout=30)
    w.screenshot("analysing.png")
    apply_mask = w.wait_item(name="Apply mask", role="button")
    assert not apply_mask.enabled, "Apply mask is enabled before any click"
    w.wait_until(lambda: idle(w), 120, "the photo analysis to finish")
    w.wait_item(name="Keep (+)", role="pagetab", enabled=True, stable=0.5)

    x, y, shown_radius = red_on_canvas(w, w.grab("analysed.png"))
    assert shown_radius > 20, f"the disk is only {shown_radius} px on screen"
    w.click_at(round(x), round(y))
    w.wait_item(name="Undo last click", role="button", enabled=True, timeout=60)
    # The click's mask is shown once the status line says so.
    w.wait_item(contains="Mask updated in ", role="statictext", timeout=60)
    w.wait_until(lambda: idle(w), 60, "the AI helper to be idle")
    return offset_mm


def close(w):
    w.close_window()
    code = w.wait_exit(60)
    assert code == 0, f"the program ended with code {code}:\n{w.output()[-3000:]}"


def check_exported_cut(pdf, folder, offset_mm):
    check = subprocess.run(["qpdf", "--check", pdf], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    keep = os.environ.get("KL_REALWINDOW_KEEP")
    if keep:
        shutil.copy(pdf, keep)
    check_cut_follows_disk(cut_plate(pdf, folder), offset_mm)
