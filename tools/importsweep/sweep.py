#!/usr/bin/python3
"""Corpus sweep of the artwork import.

Every SVG and PDF found on this machine, and PDFs made from them by other
producers, is opened through the program's import (import_sweep); the scene of
what came of it is written by our SVG writer, rendered by rsvg-convert and
compared with the reader's own render of the source (rsvg-convert for SVG,
pdftoppm for PDF, and MuPDF's where poppler's differs) at the same size.
Refusals are grouped by their message, crashes and hangs are counted, and
renders that differ on more than a small share of their pixels are listed
worst first.

The producers: cairo (rsvg-convert), Ghostscript (from cairo's PostScript, and
from the PostScript cases, as they come, with fonts embedded, made CMYK and
as PDF/A), qpdf, MuPDF and pdftocairo re-writes, damaged cross-references,
turned and cropped pages, ImageMagick pictures, mutool create text pages and
an update appended by hand.

    tools/importsweep/sweep.py --tool build/tools/importsweep/import_sweep \
        --work /tmp/sweep [--sample 200] [--jobs 3] [--only svg|pdf] [--keep]

The work folder keeps the made PDFs between runs (they are made once); a
report (report.tsv) is written there, one line a file.
"""
import argparse
import collections
import concurrent.futures
import gzip
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time

RENDER_MAX = 400      # longest side of the compared renders, in pixels
PIXEL_LIMIT = 64      # a pixel differs when a channel is further apart than this
SHARE_LIMIT = 0.01    # a render differs when more than this share of its pixels do
TIMEOUT = 120


def run(args, timeout=60, **kw):
    try:
        return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, **kw)
    except subprocess.TimeoutExpired:
        return None


def key_of(path):
    return hashlib.sha1(path.encode()).hexdigest()[:12]


CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cases")


def find_sources():
    svgs, pdfs, ps, contents = [], [], [], []
    for root in (CASES, "/usr/share", "/usr/lib", "/root/.rustup/toolchains/stable-x86_64-unknown-linux-gnu/share"):
        for folder, _, names in os.walk(root):
            for name in names:
                full = os.path.join(folder, name)
                lower = name.lower()
                if folder == CASES and lower.endswith(".mutool"):
                    contents.append(full)
                elif lower.endswith((".svg", ".svgz")):
                    svgs.append(full)
                elif lower.endswith((".pdf", ".pdf.gz")) and folder.startswith("/usr/share/doc"):
                    pdfs.append(full)
                elif lower.endswith(".ai"):
                    # Illustrator files: PDF inside, or PostScript in older ones.
                    with open(full, "rb") as f:
                        (pdfs if f.read(1024).find(b"%PDF-") >= 0 else ps).append(full)
                elif (lower.endswith((".ps.gz", ".eps")) or (folder == CASES and lower.endswith(".ps"))) \
                        and "/ghostscript/" not in folder:
                    ps.append(full)
    return sorted(set(svgs)), sorted(pdfs), sorted(ps), sorted(contents)


# Re-writes of a PDF by other programs, each in its own style: object and
# cross-reference streams, linearized, encrypted with an empty user password,
# every stream left plain or packed again, the QDF form, garbage-collected and
# compacted, and a second render pass through cairo.
REWRITES = [
    ("qpdf-encrypt", 'qpdf --encrypt "" owner 256 -- "$1" "$2"'),
    ("qpdf-rc4", 'qpdf --allow-weak-crypto --encrypt "" owner 128 --use-aes=n -- "$1" "$2"'),
    ("qpdf-qdf", 'qpdf --qdf --object-streams=disable "$1" "$2"'),
    ("qpdf-plain", 'qpdf --stream-data=uncompress --decode-level=all "$1" "$2"'),
    ("qpdf-packed", 'qpdf --object-streams=generate --stream-data=compress --recompress-flate '
                    '--compression-level=9 "$1" "$2"'),
    ("mutool-clean", 'mutool clean -z -g "$1" "$2"'),
    ("mutool-ggg", 'mutool clean -ggg -d "$1" "$2"'),
    ("mutool-sanitize", 'mutool clean -s -a "$1" "$2"'),
    ("pdftocairo", 'pdftocairo -pdf "$1" "$2"'),
    ("update", None),
]

# Pictures as ImageMagick writes them into a PDF: JPEG, Flate, CMYK JPEG (which
# it marks as Adobe-inverted), gray, 16 bits a channel and JPEG 2000.
PICTURES = [
    ("im-jpeg", "-compress jpeg"),
    ("im-zip", "-compress zip"),
    ("im-cmyk", "-colorspace cmyk -compress jpeg"),
    ("im-cmykzip", "-colorspace cmyk -compress zip"),
    ("im-gray", "-colorspace gray -compress jpeg"),
    ("im-16", "-depth 16 -compress zip"),
    ("im-jp2", "-compress JPEG2000"),
]


def append_update(src, out):
    """An incremental update appended by hand: the page gets a second content
    stream (a magenta square near its corner) through a new version of its page
    object, after a cross-reference section that points back at the first."""
    plain = out + ".qdf"
    r = run(["qpdf", "--qdf", "--object-streams=disable", src, plain])
    if r is None or r.returncode not in (0, 3):
        return False
    data = open(plain, "rb").read()
    # The QDF form numbers the objects anew.
    pages = run(["qpdf", "--show-pages", plain])
    os.remove(plain)
    m = pages and re.search(rb"page 1: (\d+) (\d+) R", pages.stdout)
    if not m:
        return False
    num, gen = int(m.group(1)), int(m.group(2))
    obj = re.search(rb"\n%d %d obj\n(.*?)\nendobj" % (num, gen), data, re.S)
    size = re.search(rb"/Size (\d+)", data[data.rfind(b"trailer"):])
    root = re.search(rb"/Root (\d+ \d+ R)", data[data.rfind(b"trailer"):])
    prev = re.search(rb"startxref\s+(\d+)", data[data.rfind(b"startxref"):])
    if not (obj and size and root and prev):
        return False
    page = obj.group(1)
    new = int(size.group(1))
    contents = re.search(rb"/Contents\s+(\[[^\]]*\]|\d+ \d+ R)", page)
    if not contents:
        return False
    old = contents.group(1).strip(b"[] \n")
    page = page[:contents.start()] + b"/Contents [ " + old + b" %d 0 R ]" % new + page[contents.end():]
    body = b"q 1 0 1 rg 4 4 16 16 re f Q\n"
    if not data.endswith(b"\n"):
        data += b"\n"
    at_stream = len(data)
    data += b"%d 0 obj\n<< /Length %d >>\nstream\n" % (new, len(body)) + body + b"endstream\nendobj\n"
    at_page = len(data)
    data += b"%d %d obj\n" % (num, gen) + page + b"\nendobj\n"
    at_xref = len(data)
    data += b"xref\n0 1\n0000000000 65535 f \n%d 1\n%010d %05d n \n%d 1\n%010d 00000 n \n" % (
        num, at_page, gen, new, at_stream)
    data += b"trailer\n<< /Size %d /Root %s /Prev %s >>\nstartxref\n%d\n%%%%EOF\n" % (
        new + 1, root.group(1), prev.group(1), at_xref)
    with open(out, "wb") as f:
        f.write(data)
    return True


def made_pdfs(work, svgs, pdfs, ps, contents):
    """PDFs made by other producers, made once into work/made."""
    made_dir = os.path.join(work, "made")
    os.makedirs(made_dir, exist_ok=True)
    jobs = []
    plain_pdfs = []
    for src in pdfs:
        if src.endswith(".gz"):
            out = os.path.join(made_dir, key_of(src) + "-doc.pdf")
            if not os.path.exists(out):
                with gzip.open(src, "rb") as f, open(out, "wb") as o:
                    o.write(f.read())
            plain_pdfs.append((src, out))
        else:
            plain_pdfs.append((src, src))
    for i, src in enumerate(svgs):
        # The drawings of cases/ go every road, and are made again when they change.
        every = src.startswith(CASES)
        k = key_of(src + (str(os.path.getmtime(src)) if every else ""))
        jobs.append(("cairo", src, os.path.join(made_dir, k + "-cairo.pdf"),
                     ["rsvg-convert", "-f", "pdf", "-o", "{out}", src]))
        # Every fourth drawing also reaches PDF through PostScript and Ghostscript,
        # and its cairo PDF is rewritten by qpdf and by MuPDF.
        if every or i % 4 == 0:
            jobs.append(("gs", src, os.path.join(made_dir, k + "-gs.pdf"),
                         ["sh", "-c", 'rsvg-convert -f ps "$1" | gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite '
                          '-sOutputFile="$2" -', "sh", src, "{out}"]))
        if every or i % 4 == 1:
            jobs.append(("qpdf", src, os.path.join(made_dir, k + "-qpdf.pdf"),
                         ["sh", "-c", 'rsvg-convert -f pdf "$1" > "$2.tmp" && qpdf --object-streams=generate '
                          '--linearize "$2.tmp" "$2"; rm -f "$2.tmp"', "sh", src, "{out}"]))
        if every or i % 4 == 2:
            jobs.append(("mutool", src, os.path.join(made_dir, k + "-mutool.pdf"),
                         ["sh", "-c", 'rsvg-convert -f pdf "$1" > "$2.tmp" && mutool convert -o "$2" "$2.tmp"; '
                          'rm -f "$2.tmp"', "sh", src, "{out}"]))
        # A damaged copy: the cross-reference offsets all wrong, so the reader
        # has to find the objects by itself.
        if every or i % 8 == 5:
            jobs.append(("xref", src, os.path.join(made_dir, k + "-xref.pdf"),
                         ["sh", "-c", 'rsvg-convert -f pdf "$1" | sed -e "s/^\\([0-9]\\{10\\}\\) 00000 n/0000000009 00000 n/" '
                          '> "$2"', "sh", src, "{out}"]))
        # Turned pages, and a crop box inside a media box that starts below zero.
        if every or i % 8 == 6:
            jobs.append(("rotate", src, os.path.join(made_dir, k + "-rotate.pdf"),
                         ["sh", "-c", 'rsvg-convert -f pdf "$1" > "$2.tmp" && qpdf --rotate=+90:1 "$2.tmp" "$2"; '
                          'rm -f "$2.tmp"', "sh", src, "{out}"]))
        if every or i % 8 == 7:
            jobs.append(("crop", src, os.path.join(made_dir, k + "-crop.pdf"),
                         ["sh", "-c", 'rsvg-convert -f pdf "$1" | sed -e "s|/MediaBox \\[ 0 0 \\([0-9.]*\\) '
                          '\\([0-9.]*\\) \\]|/MediaBox [ -30 -20 \\1 \\2 ] /CropBox [ 4 3 \\1 \\2 ] /Rotate 180|" '
                          '> "$2.tmp" && qpdf "$2.tmp" "$2"; rm -f "$2.tmp"', "sh", src, "{out}"]))
        # ImageMagick's own PDF coder is barred by this machine's policy; its
        # encapsulated-PDF coder writes the same file.
        if every or i % 16 == 3:
            jobs.append(("raster", src, os.path.join(made_dir, k + "-raster.pdf"),
                         ["sh", "-c", 'rsvg-convert -w 96 -o "$2.png" "$1" && convert "$2.png" "EPDF:$2"; '
                          'rm -f "$2.png"', "sh", src, "{out}"]))
        if every:
            for kind, options in PICTURES:
                jobs.append((kind, src, os.path.join(made_dir, k + "-" + kind + ".pdf"),
                             ["sh", "-c", 'rsvg-convert -w 120 -o "$2.png" "$1" && convert "$2.png" %s "EPDF:$2"; '
                              'rm -f "$2.png"' % options, "sh", src, "{out}"]))
        if every or i % 16 == 9:
            cairo = os.path.join(made_dir, k + "-cairo.pdf")
            for kind, command in REWRITES:
                jobs.append((kind, src, os.path.join(made_dir, k + "-" + kind + ".pdf"), (cairo, command)))
    for src in ps:
        k = key_of(src + (str(os.path.getmtime(src)) if src.startswith(CASES) else ""))
        jobs.append(("ps2pdf", src, os.path.join(made_dir, k + "-ps2pdf.pdf"),
                     ["sh", "-c", '(case "$1" in *.gz) zcat "$1";; *) cat "$1";; esac) | ps2pdf -dEPSCrop - "$2"',
                      "sh", src, "{out}"]))
        # Fonts embedded, as a print shop's settings ask, and that file re-written.
        embedded = os.path.join(made_dir, k + "-gsembed.pdf")
        jobs.append(("gsembed", src, embedded,
                     ["sh", "-c", '(case "$1" in *.gz) zcat "$1";; *) cat "$1";; esac) | ps2pdf -dEPSCrop '
                      '-dPDFSETTINGS=/prepress -dEmbedAllFonts=true - "$2"', "sh", src, "{out}"]))
        if src.startswith(CASES):
            # Every colour made CMYK, LZW and JPEG in place of Flate, and a PDF/A file (its
            # colours RGB under an output intent).
            for kind, options in (("gscmyk", "-sColorConversionStrategy=CMYK"),
                                  ("gslzw", "-dUseFlateCompression=false"),
                                  ("gsdct", "-dAutoFilterColorImages=false -dAutoFilterGrayImages=false "
                                            "-dColorImageFilter=/DCTEncode -dGrayImageFilter=/DCTEncode"),
                                  ("gspdfa", "-dPDFA=2 -dPDFACompatibilityPolicy=1 -sColorConversionStrategy=RGB")):
                jobs.append((kind, src, os.path.join(made_dir, k + "-" + kind + ".pdf"),
                             ["sh", "-c", 'gs -q -dNOPAUSE -dBATCH -dSAFER -dEPSCrop -sDEVICE=pdfwrite %s '
                              '-sOutputFile="$2" "$1"' % options, "sh", src, "{out}"]))
            for kind, command in REWRITES:
                jobs.append((kind, src, os.path.join(made_dir, k + "-gs-" + kind + ".pdf"), (embedded, command)))
    for src in contents:
        k = key_of(src + str(os.path.getmtime(src)))
        created = os.path.join(made_dir, k + "-create.pdf")
        jobs.append(("create", src, created, ["mutool", "create", "-o", "{out}", src]))
        for kind, command in REWRITES:
            jobs.append((kind, src, os.path.join(made_dir, k + "-create-" + kind + ".pdf"), (created, command)))
    for src, plain in plain_pdfs:
        k = key_of(src)
        jobs.append(("qpdf", src, os.path.join(made_dir, k + "-docqpdf.pdf"),
                     ["qpdf", "--object-streams=generate", "--linearize", "--pages", plain, "1", "--", plain, "{out}"]))
    todo = [j for j in jobs if not os.path.exists(j[2]) and not os.path.exists(j[2] + ".failed")]

    def make(job):
        kind, src, out, args = job
        if isinstance(args, tuple):
            # A re-write of a file made first.
            base, command = args
            if not os.path.exists(base):
                ok = False
            elif command is None:
                ok = append_update(base, out)
            else:
                r = run(["sh", "-c", command, "sh", base, out], timeout=120)
                # qpdf exits 3 when it wrote the file with warnings.
                ok = r is not None and r.returncode in (0, 3)
        else:
            r = run([a.replace("{out}", out) for a in args], timeout=120)
            ok = r is not None and r.returncode == 0
        if not ok or not os.path.exists(out) or os.path.getsize(out) == 0:
            open(out + ".failed", "w").close()
            if os.path.exists(out):
                os.remove(out)
    # The files others are made from come first, so that no two threads make one.
    firsts = [j for j in todo if not isinstance(j[3], tuple)]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(make, firsts))
        list(pool.map(make, [j for j in todo if isinstance(j[3], tuple)]))
    out = [("doc", src, plain) for src, plain in plain_pdfs]
    out += [(kind, src, made) for kind, src, made, _ in jobs if os.path.exists(made)]
    return out


def read_pnm(path):
    with open(path, "rb") as f:
        data = f.read()
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    if not m:
        return None
    w, h = int(m.group(1)), int(m.group(2))
    return w, h, data[m.end():m.end() + w * h * 3]


def png_to_ppm(png, ppm):
    r = run(["convert", png, "-background", "white", "-flatten", "-depth", "8", "ppm:" + ppm])
    return r is not None and r.returncode == 0


def render_svg(src, out_ppm, width, height):
    png = out_ppm + ".png"
    r = run(["rsvg-convert", "-b", "white", "-w", str(width), "-h", str(height), "-o", png, src])
    if r is None or r.returncode != 0:
        return False
    ok = png_to_ppm(png, out_ppm)
    os.remove(png)
    return ok


def render_pdf(src, out_ppm, dpi):
    # By resolution: pdftoppm's -scale-to sizes are those of the page before its rotation.
    base = out_ppm[:-4]
    r = run(["pdftoppm", "-cropbox", "-f", "1", "-l", "1", "-singlefile", "-r", "%.4f" % dpi, src, base], timeout=90)
    return r is not None and r.returncode == 0 and os.path.exists(out_ppm)


def render_pdf_mupdf(src, out_ppm, dpi):
    # MuPDF without colour management turns CMYK into RGB by the plain
    # complement, as the program shows it; poppler's own mix tells CMYK files
    # apart from our render even where both agree on every ink.
    r = run(["mutool", "draw", "-q", "-F", "pnm", "-c", "rgb", "-r", "%.4f" % dpi, "-o", out_ppm, src, "1"], timeout=90)
    return r is not None and r.returncode == 0 and os.path.exists(out_ppm)


def diff_share(a, b):
    """The share of pixels of a that no pixel of b at most one pixel away matches
    (renderers place edges and thin lines a pixel apart)."""
    if a is None or b is None:
        return None
    if abs(a[0] - b[0]) > 2 or abs(a[1] - b[1]) > 2:
        return 1.0
    w, h = min(a[0], b[0]), min(a[1], b[1])
    pa, pb, wa, wb = a[2], b[2], a[0], b[0]

    def near(x, y):
        i = (y * wa + x) * 3
        for yy in (y - 1, y, y + 1):
            if yy < 0 or yy >= h:
                continue
            for xx in (x - 1, x, x + 1):
                if xx < 0 or xx >= w:
                    continue
                j = (yy * wb + xx) * 3
                if (abs(pa[i] - pb[j]) <= PIXEL_LIMIT and abs(pa[i + 1] - pb[j + 1]) <= PIXEL_LIMIT
                        and abs(pa[i + 2] - pb[j + 2]) <= PIXEL_LIMIT):
                    return True
        return False

    differ = 0
    for y in range(h):
        ra = pa[y * wa * 3:(y * wa + w) * 3]
        rb = pb[y * wb * 3:(y * wb + w) * 3]
        if ra == rb:
            continue
        for x in range(w):
            i = x * 3
            if (abs(ra[i] - rb[i]) > PIXEL_LIMIT or abs(ra[i + 1] - rb[i + 1]) > PIXEL_LIMIT
                    or abs(ra[i + 2] - rb[i + 2]) > PIXEL_LIMIT) and not near(x, y):
                differ += 1
    return differ / float(w * h) if w * h else 0.0


def page_size_of_svg(svg_text):
    m = re.search(r'<svg[^>]*\bwidth="([0-9.]+)[a-z]*"[^>]*\bheight="([0-9.]+)[a-z]*"', svg_text)
    if not m:
        return None
    return float(m.group(1)), float(m.group(2))


def sweep_one(tool, work, kind, src, path, keep, pictures_kept):
    k = key_of(kind + path)
    out_dir = os.path.join(work, "out")
    prefix = os.path.join(out_dir, k)
    for ext in (".svg", ".pdf"):
        if os.path.exists(prefix + ext):
            os.remove(prefix + ext)
    t = time.monotonic()
    r = run([tool] + (["--pictures"] if pictures_kept else []) + [path, prefix], timeout=TIMEOUT)
    elapsed = time.monotonic() - t
    row = {"kind": kind, "src": src, "file": path, "status": "", "detail": "", "share": "", "ms": "", "reader": ""}
    if r is None:
        row["status"] = "hang"
        return row
    if r.returncode != 0:
        row["status"] = "crash"
        row["detail"] = "exit %d %s" % (r.returncode, r.stderr.decode(errors="replace").strip()[-200:])
        return row
    lines = r.stdout.decode(errors="replace").splitlines()
    if not lines:
        row["status"] = "crash"
        return row
    head = lines[0].split(" ", 2)
    fields = lines[0].split()
    transparent = head[0] == "ok" and len(fields) > 4 and fields[4] != "0"
    pictures = not pictures_kept and head[0] == "ok" and len(fields) > 5 and fields[5] != "0"
    row["ms"] = head[1] if len(head) > 1 else ""
    if head[0] == "refused":
        row["status"] = "refused"
        row["detail"] = head[2] if len(head) > 2 else ""
        return row
    warnings = [l[8:] for l in lines[1:] if l.startswith("warning ")]
    row["detail"] = " | ".join(warnings)
    if any(l.startswith("svg-refused") or l.startswith("pdf-refused") for l in lines):
        row["status"] = "write-refused"
        row["detail"] = " | ".join(l for l in lines if "refused" in l)
        return row
    # Ours is always the SVG writer's text rendered by librsvg: the scene PDF
    # writer is made for traced scenes and leaves gradients and images out.
    ours = prefix + ".svg"
    if "empty" in lines or not os.path.exists(ours):
        # Nothing remained: right when the reader's render is blank too.
        row["status"] = "empty"
        peer_ppm = prefix + "-peer.ppm"
        if kind == "svg":
            blank = render_svg(path, peer_ppm, 64, 64)
        else:
            blank = render_pdf(path, peer_ppm, 24)
        peer = read_pnm(peer_ppm) if blank else None
        if peer is not None and min(peer[2]) >= 255 - PIXEL_LIMIT:
            row["status"] = "same"
        return row
    size = page_size_of_svg(open(ours, encoding="utf-8", errors="replace").read(4096))
    if size is None or size[0] <= 0 or size[1] <= 0:
        row["status"] = "no-size"
        return row
    scale = RENDER_MAX / max(size)
    width, height = max(1, round(size[0] * scale)), max(1, round(size[1] * scale))
    peer_ppm, ours_ppm = prefix + "-peer.ppm", prefix + "-ours.ppm"
    if kind == "svg":
        peer_ok = render_svg(path, peer_ppm, width, height)
    else:
        peer_ok = render_pdf(path, peer_ppm, 96 * scale)
    peer = read_pnm(peer_ppm) if peer_ok else None
    if peer is None:
        row["status"] = "peer-failed"
        return row
    if not render_svg(ours, ours_ppm, peer[0], peer[1]):
        row["status"] = "render-failed"
        return row
    share = diff_share(peer, read_pnm(ours_ppm))
    if kind != "svg" and share is not None and share > SHARE_LIMIT:
        # A second reader: what one of the two renders as we do is not counted as a fault.
        second_ppm = prefix + "-mupdf.ppm"
        second = read_pnm(second_ppm) if render_pdf_mupdf(path, second_ppm, 96 * scale) else None
        if second is not None and render_svg(ours, ours_ppm, second[0], second[1]):
            again = diff_share(second, read_pnm(ours_ppm))
            if again is not None and again < share:
                share = again
                row["reader"] = "mupdf"
        if os.path.exists(second_ppm):
            os.remove(second_ppm)
    if transparent and kind == "svg" and share is not None and share > SHARE_LIMIT:
        # Compared again with the drawing's opacities set to 1: what still
        # differs is not the transparency the scene has no room for.
        opaque_svg, opaque_ppm = prefix + "-opaque.svg", prefix + "-opaque.ppm"
        text = open(path, encoding="utf-8", errors="replace").read()
        text = re.sub(r'((?:fill-|stroke-|stop-)?opacity\s*[:=]\s*["\']?)[-+0-9.eE%]+', r"\g<1>1", text)
        with open(opaque_svg, "w", encoding="utf-8") as f:
            f.write(text)
        if render_svg(opaque_svg, opaque_ppm, peer[0], peer[1]):
            opaque = diff_share(read_pnm(opaque_ppm), read_pnm(ours_ppm))
            if opaque is not None and opaque > SHARE_LIMIT:
                transparent = False
                row["detail"] = ("opaque %.4f " % opaque) + row["detail"]
        for f in (opaque_svg, opaque_ppm):
            if os.path.exists(f):
                os.remove(f)
    row["share"] = "%.4f" % share if share is not None else ""
    # What the scene has no room for (transparency) and traced images, which
    # keep two colours, are told apart from the rest.
    row["status"] = "same" if share is not None and share <= SHARE_LIMIT else \
        "differ-transparent" if transparent else "differ-image" if pictures else "differ"
    if not keep and row["status"] != "differ":
        for f in (peer_ppm, ours_ppm, prefix + ".svg", prefix + ".pdf"):
            if os.path.exists(f):
                os.remove(f)
    return row


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--sample", type=int, default=0, help="every n-th file only (0: all)")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--only", choices=["svg", "pdf"])
    ap.add_argument("--match", help="only files whose path (or source's path) holds this text")
    ap.add_argument("--keep", action="store_true", help="keep the renders of files that match too")
    ap.add_argument("--trace", action="store_true",
                    help="trace images as the program does (by default they are kept as pictures, so that their "
                         "decoding is compared)")
    args = ap.parse_args()
    tool = os.path.abspath(args.tool)
    os.makedirs(os.path.join(args.work, "out"), exist_ok=True)
    svgs, pdfs, ps, contents = find_sources()
    if args.match:
        # Only the matching sources are made into PDFs.
        svgs, pdfs, ps, contents = ([f for f in group if args.match in f] for group in (svgs, pdfs, ps, contents))
    corpus = []
    if args.only != "pdf":
        corpus += [("svg", s, s) for s in svgs]
    if args.only != "svg":
        corpus += made_pdfs(args.work, svgs, pdfs, ps, contents)
    if args.match:
        corpus = [c for c in corpus if args.match in c[1] or args.match in c[2]]
    if args.sample > 1:
        corpus = corpus[::args.sample]
    print("%d files" % len(corpus), file=sys.stderr)
    rows = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = [pool.submit(sweep_one, tool, args.work, kind, src, path, args.keep, not args.trace) for kind, src, path in corpus]
        for n, f in enumerate(concurrent.futures.as_completed(futures)):
            rows.append(f.result())
            if (n + 1) % 100 == 0:
                print("%d done" % (n + 1), file=sys.stderr)
    rows.sort(key=lambda r: (r["kind"], r["file"]))
    with open(os.path.join(args.work, "report.tsv"), "w") as f:
        for r in rows:
            f.write("\t".join([r["kind"], r["status"], r["share"], r["ms"], r["file"], r["src"], r["detail"],
                               r["reader"]]) + "\n")
    by_kind = collections.defaultdict(collections.Counter)
    for r in rows:
        by_kind[r["kind"]][r["status"]] += 1
    print("%-8s %s" % ("kind", "counts"))
    for kind in sorted(by_kind):
        print("%-8s %s" % (kind, " ".join("%s=%d" % kv for kv in sorted(by_kind[kind].items()))))
    total = collections.Counter(r["status"] for r in rows)
    seconds = sum(1 for r in rows if r["reader"])
    if seconds:
        print("(%d PDF renders were compared with MuPDF's, where poppler's differed more)" % seconds)
    print("all      " + " ".join("%s=%d" % kv for kv in sorted(total.items())))
    refusals = collections.Counter(re.sub(r"\d+", "N", r["detail"])[:120] for r in rows if r["status"] == "refused")
    if refusals:
        print("\nrefusals:")
        for text, n in refusals.most_common(20):
            print("  %4d  %s" % (n, text))
    warnings = collections.Counter()
    for r in rows:
        if r["status"].startswith(("same", "differ")) and r["detail"]:
            for w in r["detail"].split(" | "):
                warnings[re.sub(r"\d+", "N", w)[:120]] += 1
    if warnings:
        print("\nwarnings:")
        for text, n in warnings.most_common(15):
            print("  %4d  %s" % (n, text))
    for status in ("crash", "hang", "peer-failed", "render-failed", "write-refused", "no-size", "empty"):
        listed = [r for r in rows if r["status"] == status]
        if listed:
            print("\n%s:" % status)
            for r in listed[:15]:
                print("  %s %s %s" % (r["kind"], r["file"], r["detail"][:150]))
    differ = sorted((r for r in rows if r["status"] == "differ"), key=lambda r: -float(r["share"] or 1))
    if differ:
        print("\ndiffer (worst first):")
        for r in differ[:40]:
            print("  %s %6s %s  %s" % (r["kind"], r["share"], r["file"], r["src"] if r["src"] != r["file"] else ""))
    times = sorted(int(r["ms"]) for r in rows if r["ms"].isdigit())
    if times:
        print("\nimport ms: total=%d median=%d max=%d" % (sum(times), times[len(times) // 2], times[-1]))


if __name__ == "__main__":
    main()
