#!/usr/bin/python3
"""Opening a very large EPS: the real program against the import alone, in one run.

Makes an EPS of many small objects (many_objects_eps.py, 600,000 unless told), then
  1. opens it with the import alone (bench_artwork_open_stages import): wall time and
     peak resident memory, as /usr/bin/time -v reports them;
  2. starts the real program on it in Xvfb (tools/realwindow) and waits until the
     artwork is shown: its name and shape count in the window and the preview drawn
     (the canvas no longer one colour); then until the design with its cut line has
     landed, which the user sees as the busy panel gone and the Next button enabled
     ("cut ready"); time from the launch of each, the program's peak resident memory
     (VmHWM) when shown and when the cut is ready (the whole opening);
  3. walks on as a user does, each click as soon as its button is enabled: Next,
     "Print & Cut Sticker" (chosen by that Next), Next, until the Prepare step's
     "Preview artwork" is enabled: the job's design with its cut has landed
     ("prepare ready"), and the peak memory then;
and prints them with their ratios, for the artwork shown and for the cut ready.
With --heartbeat the UI thread's longest hold-up during the opening is printed too.

--input segments opens an EPS of one stroked path of 200,000 segments instead, and
--input picture a PDF holding one picture of 12,000 x 12,000 pixels (144 MP); both
are for the UI thread's hold-ups (with --heartbeat), the ratios being beside the point.

    large_eps_open.py <kestraline> <realwindow folder> <bench_artwork_open_stages>
                      [--objects N] [--input objects|segments|picture] [--heartbeat] [--rounds N]

Run on demand, never as a test: the figures depend on the machine and its load.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

PROGRAM, HARNESS, STAGES = (os.path.abspath(a) for a in sys.argv[1:4])
sys.path.insert(0, HARNESS)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
if "--heartbeat" in sys.argv:
    os.environ["KL_STALL_HEARTBEAT"] = "1"
from realwindow import RealWindow  # noqa: E402
from steps import canvas_drawn  # noqa: E402
from many_objects_eps import many_objects_eps  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "realwindow"))
from quit_during_long_work_test import segments_eps  # noqa: E402  (one stroked path of 200,000 segments)

BUSY = "Preparing your artwork\u2026"


def option(name, default):
    return int(sys.argv[sys.argv.index(name) + 1]) if name in sys.argv else default


def picture_pdf(path, side=12000):
    """A one-page PDF of one RGB picture of side x side pixels (Flate), as a scan saved as PDF."""
    row = bytes((x * 255 // side, (x * 7) % 256, 128)[k] for x in range(side) for k in range(3))
    packer = zlib.compressobj(1)
    data = bytearray()
    for y in range(side):
        data += packer.compress(row[y % 3 * 3:] + row[:y % 3 * 3])
    data += packer.flush()
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 720 720] /Resources << /XObject << /Im 5 0 R >> >> "
               b"/Contents 4 0 R >>"]
    content = b"q 720 0 0 720 0 0 cm /Im Do Q"
    objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
    objects.append(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                   b"/BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n" % (side, side, len(data))
                   + bytes(data) + b"\nendstream")
    with open(path, "wb") as out:
        out.write(b"%PDF-1.4\n")
        offsets = []
        for n, body in enumerate(objects, 1):
            offsets.append(out.tell())
            out.write(b"%d 0 obj\n" % n + body + b"\nendobj\n")
        xref = out.tell()
        out.write(b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1))
        for o in offsets:
            out.write(b"%010d 00000 n \n" % o)
        out.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref))


def import_alone(path):
    run = subprocess.run(["/usr/bin/time", "-v", STAGES, "import", path], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"the import failed: {run.stdout}{run.stderr}")
    wall = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)", run.stderr)
    seconds = (int(wall[1] or 0) * 3600 + int(wall[2]) * 60 + float(wall[3]))
    peak_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr)[1])
    return seconds, peak_kb / 1024.0, run.stdout.strip()


def peak_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def program_open(path, shapes):
    base = os.path.basename(path)
    launched = time.monotonic()
    marks = []
    with RealWindow(PROGRAM, args=[path], size=(1600, 1000), start_timeout=120) as w:
        marks.append(("window", time.monotonic() - launched))
        w.wait_item(name=base, role="statictext", timeout=900)
        w.wait_item(contains=f"{shapes} shapes", role="statictext", timeout=900)
        marks.append(("shape count shown", time.monotonic() - launched))
        w.wait_until(lambda: canvas_drawn(w), 900, "the preview to be drawn")
        shown = time.monotonic() - launched
        marks.append(("preview drawn", shown))
        shown_peak = peak_mb(w.proc.pid)
        w.wait_until(lambda: w.find(name=BUSY) is None, 900, "the busy panel to go")
        marks.append(("busy gone", time.monotonic() - launched))
        next_button = w.wait_item(name="Next", role="button", enabled=True, timeout=900)
        cut = time.monotonic() - launched
        marks.append(("cut ready (Next enabled)", cut))
        peak = peak_mb(w.proc.pid)
        stall = w.stalls(launched, time.monotonic()) if w.heartbeat_path else None
        # On to the Prepare step with the job that Next chooses. The job's design
        # makes the window busy a moment after the click: Next is taken once it has
        # stayed enabled for half a second.
        w.click(next_button)
        w.wait_item(name="Print & Cut Sticker", role="pagetab", timeout=900)
        w.click(w.wait_item(name="Next", role="button", enabled=True, timeout=900, stable=0.5))
        w.wait_item(name="Preview artwork", role="button", enabled=True, timeout=900)
        prepare = time.monotonic() - launched
        marks.append(("prepare ready (Preview artwork enabled)", prepare))
        prepare_peak = peak_mb(w.proc.pid)
        w.close_window()
        w.wait_exit(120)
    return shown, shown_peak, cut, peak, prepare, prepare_peak, marks, stall


def main():
    objects = option("--objects", 600000)
    rounds = option("--rounds", 1)
    kind = sys.argv[sys.argv.index("--input") + 1] if "--input" in sys.argv else "objects"
    folder = tempfile.mkdtemp(prefix="kl-large-eps-")
    try:
        if kind == "segments":
            path, objects = os.path.join(folder, "200000 segments.eps"), 1
            segments_eps(path)
        elif kind == "picture":
            path, objects = os.path.join(folder, "144 MP picture.pdf"), 1
            picture_pdf(path)
        else:
            path = os.path.join(folder, f"{objects} objects.eps")
            many_objects_eps(path, objects)
        print(f"input: {os.path.basename(path)}, {os.path.getsize(path) / 1e6:.1f} MB; load average "
              f"{' '.join(f'{v:.1f}' for v in os.getloadavg())}", flush=True)
        for round_ in range(rounds):
            import_s, import_mb, line = import_alone(path)
            print(f"import alone:   {import_s:7.2f} s  peak {import_mb:7.0f} MB   ({line})", flush=True)
            shown_s, shown_mb, cut_s, peak_mb_, prepare_s, prepare_mb, marks, stall = program_open(path, objects)
            print("program:        " + ", ".join(f"{what} {s:.2f} s" for what, s in marks), flush=True)
            print(f"program shown:  {shown_s:7.2f} s  peak {shown_mb:7.0f} MB (then)", flush=True)
            print(f"cut ready:      {cut_s:7.2f} s  peak {peak_mb_:7.0f} MB (whole opening)", flush=True)
            print(f"prepare ready:  {prepare_s:7.2f} s  peak {prepare_mb:7.0f} MB (to the Prepare step; "
                  f"{prepare_s - cut_s:.2f} s after the cut was ready)", flush=True)
            if stall:
                print(f"UI thread: longest stall {stall['stall_ms']:.0f} ms, {stall['slow_frames']} frames over 50 ms",
                      flush=True)
            print(f"ratios (program / import): shown time {shown_s / import_s:.2f}, cut ready time "
                  f"{cut_s / import_s:.2f}, whole-opening peak memory {peak_mb_ / import_mb:.2f}; "
                  f"load average {' '.join(f'{v:.1f}' for v in os.getloadavg())}", flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
