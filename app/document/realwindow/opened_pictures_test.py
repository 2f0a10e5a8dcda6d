#!/usr/bin/python3
"""What the window shows of opened artwork is what a reader renders, in the real program:
EPS pictures made by pnmtops and a PDF picture made from one by ps2pdf (a smooth gradient
and a heat map, which a two-colour trace shows as two flat areas), and shapes painted at
a constant opacity (a PDF written here, an SVG with fill- and stroke-opacity) are
opened at start-up in Xvfb; the program's pane dump then holds the window's preview of
each, which must match a reader's render of the same file (Ghostscript for EPS, poppler
for PDF, rsvg-convert for SVG) up to a small share of pixels differing beyond a 10 % fuzz.
The log counts one shape for each picture: it stays one object.

    opened_pictures_test.py <kestraline program> <harness folder>
"""
import os
import subprocess
import sys
import time

PROGRAM, HARNESS = sys.argv[1], sys.argv[2]
sys.path.insert(0, HARNESS)
from realwindow import RealWindow, scratch_folder  # noqa: E402
from steps import pdf_bytes  # noqa: E402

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
    # A blue box at 40 % over a red one, and its stroke at 25 %, as a PDF written here
    # and as an SVG.
    content = b"1 0 0 rg 20 20 120 80 re f /G gs 0 0 1 rg 0 0.6 0 RG 8 w 90 30 120 70 re B"
    transparent = os.path.join(folder, "transparent.pdf")
    with open(transparent, "wb") as f:
        f.write(pdf_bytes([b"<< /Type /Catalog /Pages 2 0 R >>",
                           b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 240 120] /Contents 4 0 R "
                           b"/Resources << /ExtGState << /G << /ca 0.4 /CA 0.25 >> >> >> >>",
                           b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"]))
    files["transparent PDF"] = transparent
    svg = os.path.join(folder, "transparent.svg")
    with open(svg, "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="320" height="160">'
                '<rect x="27" y="27" width="160" height="107" fill="red"/>'
                '<rect x="120" y="40" width="160" height="93" fill="blue" fill-opacity="0.4" '
                'stroke="#009900" stroke-width="10" stroke-opacity="0.25"/></svg>')
    files["transparent SVG"] = svg
    return files


def ghostscript_render(path, out, smooth=False):
    """Ghostscript's render of a PDF or EPS (an EPS cropped to its box); `smooth`
    antialiases lines and text as poppler does."""
    args = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", f"-r{DPI}"]
    if smooth:
        args += ["-dGraphicsAlphaBits=4", "-dTextAlphaBits=4"]
    if not path.endswith(".pdf"):
        args.append("-dEPSCrop")
    subprocess.run(args + ["-sOutputFile=" + out, path], check=True)


def reader_render(path, out):
    if path.endswith(".svg"):
        subprocess.run(["rsvg-convert", "-z", str(DPI // 96), "-o", out, path], check=True)
    elif path.endswith(".pdf"):
        subprocess.run(["pdftoppm", "-r", str(DPI), "-png", "-singlefile", path, out[:-4]], check=True)
    else:
        ghostscript_render(path, out)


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


def pane_preview(path, folder):
    """The program opened on `path` at start-up: the window's preview from its pane dump,
    and the log's "[open]" lines."""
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
    return os.path.join(dump, "src_original.png"), opened


def preview_of(name, path, folder, count_shapes=True):
    preview, opened = pane_preview(path, folder)
    assert opened, f"{name} was not opened"
    if count_shapes:
        assert ("1 shapes" in opened[0]) == ("transparent" not in name), f"{name} opened as {opened}"
    return preview


def run_each(prefix, make, check):
    """Each file `make(folder)` gives, with its reader's render, handed to
    `check(name, path, work, reference)`, which prints its figures and says whether
    the file passed; exits with the outcome."""
    folder = scratch_folder(prefix)
    failed = 0
    files = make(folder)
    for name, path in files.items():
        work = os.path.join(folder, name.replace(" ", "-"))
        os.makedirs(work)
        reference = os.path.join(work, "reader.png")
        reader_render(path, reference)
        if not check(name, path, work, reference):
            failed += 1
    print(f"{len(files) - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


def verdict(name, share, allowed, against="the reader's", note="", failure=""):
    """Prints how far the file's preview differs from the reference render and whether
    that is within `allowed`; `failure` fails it whatever the figure."""
    print(f"{name}: {share:.2%} of the preview's pixels differ from {against} render beyond a 10 % fuzz{note}")
    if share > allowed or failure:
        print(f"FAILED {name}: more than {allowed:.2%}" + (f", {failure}" if failure else ""))
        return False
    return True


def check_picture(name, path, work, reference):
    return verdict(name, differing_share(preview_of(name, path, work), reference, work), MOST_DIFFERING)


def main():
    run_each("kl-opened-pictures-", make_files, check_picture)


if __name__ == "__main__":
    main()
