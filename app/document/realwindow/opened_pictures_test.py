#!/usr/bin/python3
"""Pictures inside opened artwork are shown as themselves, in the real program: an EPS
picture made by pnmtops and a PDF picture made from it by ps2pdf (a smooth gradient and
a heat map, which a two-colour trace shows as two flat areas) are opened at start-up in
Xvfb; the program's pane dump then holds the window's preview of each, which must match
a reader's render of the same file (Ghostscript for the EPS, poppler for the PDF) up to
a small share of pixels differing beyond a 10 % fuzz. The log counts one shape: the picture
stays one object.

    opened_pictures_test.py <kestraline program> <harness folder>
"""
import os
import subprocess
import sys
import time

PROGRAM, HARNESS = sys.argv[1], sys.argv[2]
sys.path.insert(0, HARNESS)
from realwindow import RealWindow, scratch_folder  # noqa: E402

# The preview is drawn 4 px per page pixel for pages this small: 96 x 4 per inch.
DPI = 384
# The readers agree with each other on these files to the pixel; scaling the picture
# up with another filter moves a few pixels along its steepest changes.
MOST_DIFFERING = 0.01


def make_files(folder):
    grad, heat = os.path.join(folder, "grad.ppm"), os.path.join(folder, "heat.ppm")
    subprocess.run(["convert", "-size", "240x120", "gradient:red-blue", grad], check=True)
    subprocess.run(["convert", "-size", "240x120", "radial-gradient:white-black", "(", "-size", "1x256",
                    "gradient:yellow-navy", ")", "-clut", heat], check=True)
    files = {}
    for name, ppm in (("gradient", grad), ("heat map", heat)):
        eps = ppm[:-4] + ".eps"
        with open(eps, "wb") as out:
            subprocess.run(["pnmtops", "-noturn", "-nocenter", "-equalpixels", "-dpi", "72", ppm], check=True,
                           stdout=out, stderr=subprocess.DEVNULL)
        files[name + " EPS"] = eps
    pdf = os.path.join(folder, "heat.pdf")
    subprocess.run(["ps2pdf", "-dEPSCrop", files["heat map EPS"], pdf], check=True)
    files["heat map PDF"] = pdf
    return files


def reader_render(path, out):
    if path.endswith(".pdf"):
        subprocess.run(["pdftoppm", "-r", str(DPI), "-png", "-singlefile", path, out[:-4]], check=True)
    else:
        subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", f"-r{DPI}", "-dEPSCrop",
                        "-sOutputFile=" + out, path], check=True)


def size_of(png):
    r = subprocess.run(["identify", "-format", "%w %h", png], check=True, capture_output=True, text=True)
    return tuple(int(v) for v in r.stdout.split())


def differing_share(a, b, folder):
    """The share of pixels differing beyond a 10 % fuzz, over the area both cover."""
    (aw, ah), (bw, bh) = size_of(a), size_of(b)
    w, h = min(aw, bw), min(ah, bh)
    assert abs(aw - bw) <= 1 and abs(ah - bh) <= 1, f"the preview is {aw} x {ah} px, the reader's {bw} x {bh}"
    cropped = []
    for i, png in enumerate((a, b)):
        c = os.path.join(folder, f"cropped{i}.png")
        subprocess.run(["convert", png, "-background", "white", "-alpha", "remove", "-crop", f"{w}x{h}+0+0",
                        "+repage", c], check=True)
        cropped.append(c)
    r = subprocess.run(["compare", "-metric", "AE", "-fuzz", "10%"] + cropped + ["null:"], capture_output=True,
                       text=True)
    return float(r.stderr.split()[0]) / (w * h)


def preview_of(path, folder):
    dump = os.path.join(folder, "dump")
    os.makedirs(dump, exist_ok=True)
    log = os.path.join(folder, "program.log")
    env = {"TESSAVAL_TEST_PANE_DUMP": dump, "TESSAVAL_TEST_PANE_AFTER": "10000", "TESSAVAL_TEST_LOG_FILE": log}
    with RealWindow(PROGRAM, args=[path], env=env, keep=os.environ.get("KL_REALWINDOW_KEEP")):
        deadline = time.time() + 120
        while not os.path.exists(os.path.join(dump, "dump.log")):
            assert time.time() < deadline, "the program wrote no pane dump"
            time.sleep(0.2)
    with open(log, encoding="utf-8") as f:
        opened = [line for line in f if "[open]" in line]
    assert opened and "1 shapes" in opened[0], f"the picture did not open as one shape: {opened}"
    return os.path.join(dump, "src_original.png")


def main():
    folder = scratch_folder("kl-opened-pictures-")
    failed = 0
    for name, path in make_files(folder).items():
        work = os.path.join(folder, name.replace(" ", "-"))
        os.makedirs(work)
        reference = os.path.join(work, "reader.png")
        reader_render(path, reference)
        share = differing_share(preview_of(path, work), reference, work)
        print(f"{name}: {share:.2%} of the preview's pixels differ from the reader's render beyond a 10 % fuzz")
        if share > MOST_DIFFERING:
            print(f"FAILED {name}: more than {MOST_DIFFERING:.0%}")
            failed += 1
    print(f"{3 - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
