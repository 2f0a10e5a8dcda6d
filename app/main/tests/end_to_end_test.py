"""The whole program, driven by its automation hooks on the offscreen platform.

For a PNG, an EPS, a PDF and an SVG given on the command line: the cut is switched on at an
offset, the job is exported as PDF, EPS and SVG into a folder and sent to a hot
folder; the files must appear and open cleanly in real readers (qpdf, Ghostscript's
separations with a CutContour plate that lies the offset outside the artwork, an
XML parser for the SVG), the logs must hold
the export lines, and the program must end cleanly when asked to.

Usage: end_to_end_test.py <kestraline program>
"""
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
import zlib

# The hand-made PDF is written as the real-window tests write theirs.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "realwindow"))
from steps import ink_runs, pdf_bytes  # noqa: E402

PROGRAM = sys.argv[1]
EXPORT_AFTER_MS = 9000   # long enough for opening and tracing on a busy machine (CI runs tests in parallel)
PRINT_CUT_AFTER_MS = 11000
RUN_LIMIT_S = 90


def png_bytes(width, height, pixel):
    """An 8-bit RGBA PNG; pixel(x, y) gives the four samples."""
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def sticker_png():
    # A red rectangle with a blue square in it, on a transparent background. Straight
    # edges: the cut line's smoothing rounds curves a little, never a straight side.
    def pixel(x, y):
        if 80 <= x < 120 and 60 <= y < 100:
            return (28, 92, 208, 255)
        if 40 <= x < 160 and 30 <= y < 130:
            return (208, 28, 28, 255)
        return (0, 0, 0, 0)
    return png_bytes(200, 160, pixel)


ARTWORK_EPS = b"""%!PS-Adobe-3.0 EPSF-3.0
%%BoundingBox: 0 0 144 108
%%EndComments
0.8 0.1 0.1 setrgbcolor
72 54 40 0 360 arc closepath fill
0.1 0.3 0.8 setrgbcolor
52 34 40 40 rectfill
showpage
%%EOF
"""


def artwork_pdf():
    """A one-page PDF with the same drawing, cross-reference table computed."""
    content = (b"0.8 0.1 0.1 rg 72 94 m 94 94 112 76 112 54 c 112 32 94 14 72 14 c "
               b"50 14 32 32 32 54 c 32 76 50 94 72 94 c f 0.1 0.3 0.8 rg 52 34 40 40 re f")
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 108] /Contents 4 0 R /Resources << >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    ]
    return pdf_bytes(objects, b"1.7")


ARTWORK_SVG = (b'<svg xmlns="http://www.w3.org/2000/svg" width="144" height="108">'
               b'<circle cx="72" cy="54" r="40" fill="#cc1a1a"/>'
               b'<rect x="52" y="34" width="40" height="40" fill="#1a4dcc"/></svg>')


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=120, **kw)


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def check_pdf(path):
    checked = run(["qpdf", "--check", path])
    assert checked.returncode == 0, f"qpdf --check {path}:\n{checked.stdout}{checked.stderr}"


def check_cut_plate(path, scratch, eps):
    """Ghostscript's separations of the file hold a CutContour plate with ink on it."""
    out = os.path.join(scratch, "sep-%s.tif" % os.path.basename(path).replace(".", "-"))
    args = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-r72", "-sDEVICE=tiffsep", "-sOutputFile=" + out]
    if eps:
        args.append("-dEPSCrop")
    rendered = run(args + [path])
    assert rendered.returncode == 0, f"gs {path}:\n{rendered.stdout}{rendered.stderr}"
    plate = out[:-4] + "(CutContour).tif"
    assert os.path.exists(plate), f"no CutContour plate for {path}: {sorted(os.listdir(scratch))}"
    # On a separation 0 is full ink and the maximum is none.
    lightest, darkest = run(["identify", "-format", "%[max] %[min]", plate]).stdout.split()
    assert float(darkest) < float(lightest), f"the CutContour plate of {path} is empty"


MEASURE_DPI = 600
OFFSET_MM = 2.0


def plate_samples(path):
    """A separation as (width, height, bytes): one 8-bit sample a pixel, 0 full ink, 255 none."""
    width, height = (int(v) for v in run(["identify", "-format", "%w %h", path]).stdout.split())
    raw = subprocess.run(["convert", path, "-depth", "8", "gray:-"], capture_output=True, timeout=120).stdout
    assert len(raw) == width * height, f"{path}: {len(raw)} samples for {width} x {height}"
    return width, height, raw


def check_cut_offset(path, scratch, eps, grown_mm=0.0):
    """The CutContour line lies OFFSET_MM outside the artwork, to within 0.1 mm.

    Measured on Ghostscript's separations along the artwork's middle row and column:
    the middle of the cut line's stroke on the CutContour plate against the
    artwork's edge on the Magenta plate, on each of the four sides. Traced shapes
    are drawn with a seam stroke that widens the print by grown_mm beyond the
    shapes the cut line is offset from."""
    out = os.path.join(scratch, "measure-%s.tif" % os.path.basename(path).replace(".", "-"))
    args = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-r%d" % MEASURE_DPI, "-sDEVICE=tiffsep",
            "-sOutputFile=" + out] + (["-dEPSCrop"] if eps else [])
    rendered = run(args + [path])
    assert rendered.returncode == 0, f"gs {path}:\n{rendered.stdout}{rendered.stderr}"
    width, height, art = plate_samples(out[:-4] + "(Magenta).tif")
    cut_width, cut_height, cut = plate_samples(out[:-4] + "(CutContour).tif")
    assert (cut_width, cut_height) == (width, height)
    rows = [y for y in range(height) if ink_runs(art[y * width:(y + 1) * width])]
    columns = [x for x in range(width) if ink_runs(art[x::width])]
    assert rows and columns, f"no artwork on the Magenta plate of {path}"
    middle_row, middle_column = (rows[0] + rows[-1] + 1) // 2, (columns[0] + columns[-1] + 1) // 2
    mm = 25.4 / MEASURE_DPI

    def sides(art_line, cut_line, what):
        art_runs, cut_runs = ink_runs(art_line), ink_runs(cut_line)
        assert art_runs and len(cut_runs) >= 2, f"{path}: {what}: artwork {art_runs}, cut line {cut_runs}"
        first, last = sum(cut_runs[0]) / 2, sum(cut_runs[-1]) / 2  # the middles of the two strokes
        return [(what + " start", (art_runs[0][0] - first) * mm), (what + " end", (last - art_runs[-1][1]) * mm)]

    measured = sides(art[middle_row * width:(middle_row + 1) * width], cut[middle_row * width:(middle_row + 1) * width],
                     "row") + \
        sides(art[middle_column::width], cut[middle_column::width], "column")
    for what, offset in measured:
        assert abs(offset + grown_mm - OFFSET_MM) <= 0.1, \
            f"{path}: the cut line lies {offset:.3f} mm out at the {what} (the print grown by {grown_mm:.3f} mm), " \
            f"not {OFFSET_MM} mm"


def check_svg(path):
    root = ET.parse(path).getroot()
    assert root.tag.endswith("svg"), root.tag
    assert "CutContour" in read_text(path), f"{path} has no CutContour layer"


def wait_for(path, process, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if os.path.exists(path):
            return True
        if process.poll() is not None:
            return False
        time.sleep(0.2)
    return False


def run_case(kind, name, data, label):
    with tempfile.TemporaryDirectory(prefix="kl-e2e-") as home:
        source = os.path.join(home, name)
        with open(source, "wb") as f:
            f.write(data)
        exports = os.path.join(home, "exports")
        os.mkdir(exports)
        hot = os.path.join(home, "hot", "folder")  # created by the send
        test_log = os.path.join(home, "test.log")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("TESSAVAL_") and k not in ("APPDATA", "LOCALAPPDATA", "USERPROFILE")}
        env.update(
            QT_QPA_PLATFORM="offscreen", QT_QUICK_BACKEND="software", HOME=home,
            XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
            XDG_RUNTIME_DIR=home, XDG_CACHE_HOME=os.path.join(home, "cache"), TMPDIR=home,
            TESSAVAL_TEST_LOG_FILE=test_log,
            TESSAVAL_TEST_CUT="", TESSAVAL_TEST_OFFSET=str(OFFSET_MM),
            TESSAVAL_TEST_EXPORT_DIR=exports, TESSAVAL_TEST_EXPORT_LABEL=label,
            TESSAVAL_TEST_EXPORT_AFTER=str(EXPORT_AFTER_MS),
            TESSAVAL_TEST_PRINT_CUT=hot, TESSAVAL_TEST_PRINT_CUT_AFTER=str(PRINT_CUT_AFTER_MS),
        )
        process = subprocess.Popen([PROGRAM, source, "ignored-second-argument"], env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            finished = wait_for(os.path.join(hot, "printcut-test.log"), process, RUN_LIMIT_S)
            running = process.poll() is None
            process.send_signal(signal.SIGTERM)
            output, _ = process.communicate(timeout=30)
        except BaseException:
            process.kill()
            raise
        log = read_text(test_log) if os.path.exists(test_log) else ""
        context = f"[{kind}] program output:\n{output}\ntest log:\n{log}"
        assert running, "the program ended before it was asked to\n" + context
        assert finished, "the Print & Cut check never ran\n" + context
        assert process.returncode == 0, f"exit status {process.returncode}\n" + context
        # A clean end goes through the shut-down, which saves the settings.
        assert os.path.exists(os.path.join(home, "config", "Tessaval", "settings.json")), context

        pdf, eps, svg = (os.path.join(exports, label + ext) for ext in (".pdf", ".eps", ".svg"))
        for path in (pdf, eps, svg):
            assert os.path.getsize(path) > 0, f"{path} missing\n" + context
        check_pdf(pdf)
        check_cut_plate(pdf, home, eps=False)
        check_cut_plate(eps, home, eps=True)
        # The sticker's transparent background stays unpainted, so its cut follows the artwork
        # too. Its traced shapes carry a 1 px seam stroke, but beside the transparency they lie
        # half of it inside their traced edge, so the print ends where the traced outline does.
        check_cut_offset(pdf, home, eps=False)
        check_cut_offset(eps, home, eps=True)
        check_svg(svg)

        # Two sends: the second one chose a free name beside the first.
        stem = os.path.splitext(name)[0] + ("-trace" if kind == "png" else "-cut")
        jobs = sorted(f for f in os.listdir(hot) if f.endswith(".pdf"))
        assert jobs == [stem + "-2.pdf", stem + ".pdf"], f"hot folder holds {jobs}\n" + context
        assert not [f for f in os.listdir(hot) if f.startswith(".")], "a temporary file was left in the hot folder"
        for job in jobs:
            check_pdf(os.path.join(hot, job))
            check_cut_plate(os.path.join(hot, job), home, eps=False)

        # The log copies and the test log hold the export lines, and no operation
        # the hooks pressed was missing.
        copy = read_text(os.path.join(exports, label + ".log"))
        for written in (pdf, eps):
            assert any(line.startswith("[export] " + written) for line in copy.splitlines()), \
                f"no [export] line for {written}\n" + context
        assert ("[export] " + pdf) in log and ("[export] " + eps) in log, context
        sends = read_text(os.path.join(hot, "printcut-test.log"))
        assert sends.count("[print & cut] ") >= 2, sends
        assert "is not available yet" not in "\n".join(
            l for l in log.splitlines() if "export_and_send" in l or "send_to_hot_folder" in l), context
        print(f"{kind}: ok")


run_case("png", "sticker.png", sticker_png(), "png")
run_case("eps", "artwork.eps", ARTWORK_EPS, "eps")
run_case("pdf", "artwork.pdf", artwork_pdf(), "pdf")
run_case("svg", "artwork.svg", ARTWORK_SVG, "svg")
print("ok")
