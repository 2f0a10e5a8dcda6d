#!/usr/bin/python3
"""EPS/PS corpus sweep: makes EPS and PostScript files from the SVG drawings, PDF
documents and manual pages on this machine with every producer installed here, opens each one
through the import (bench_eps_sweep_open, one process per file, with a time
limit) and prints how many opened, how many were refused and why, how many
crashed or hung, and how many differ from Ghostscript's render of the same file.

  tracer/bench/eps_sweep.py --opener build/tracer/bench_eps_sweep_open \
      [--work /tmp/eps-sweep] [--sample 200] [--man 40] [--jobs 4] [--limit 0.01] [--list]

The generated corpus is kept under --work/corpus and reused on the next run;
--sample N takes every k-th SVG so that about N drawings are used (0: all).

The programs in eps_programs/ beside this script join the corpus too: drawings
with text in several fonts, gradients, pictures, clip paths, patterns, dashes and
transparency (through every SVG and PDF producer, MuPDF's PostScript writer
among them), PostScript written by hand as typesetters' and plotters' drivers
write it (opened as it is, and rewritten by Ghostscript), and operators.ps, one
small program per operator family ("%%%% name" starts each).
"""
import argparse
import collections
import concurrent.futures
import hashlib
import os
import re
import subprocess
import sys

SVG_PRODUCERS = [
    ("rsvg-eps", ".eps", lambda svg, pdf, png, out: ["rsvg-convert", "-f", "eps", "-o", out, svg]),
    ("rsvg-ps", ".ps", lambda svg, pdf, png, out: ["rsvg-convert", "-f", "ps", "-o", out, svg]),
]
PDF_PRODUCERS = [
    ("pdftops-eps", ".eps", lambda pdf, out: ["pdftops", "-f", "1", "-l", "1", "-eps", pdf, out]),
    ("pdftops-l3-eps", ".eps", lambda pdf, out: ["pdftops", "-f", "1", "-l", "1", "-level3", "-eps", pdf, out]),
    ("pdftocairo-eps", ".eps", lambda pdf, out: ["pdftocairo", "-f", "1", "-l", "1", "-eps", pdf, out]),
    ("pdftocairo-ps", ".ps", lambda pdf, out: ["pdftocairo", "-ps", pdf, out]),
    ("gs-eps2write", ".eps", lambda pdf, out: ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=eps2write",
                                              "-dFirstPage=1", "-dLastPage=1", "-sOutputFile=" + out, pdf]),
    ("gs-ps2write", ".ps", lambda pdf, out: ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ps2write",
                                            "-dFirstPage=1", "-dLastPage=1", "-sOutputFile=" + out, pdf]),
]
# For the programs of eps_programs/ only: MuPDF's writer gives a page picture, and
# PostScript is rewritten by Ghostscript as it is and through a PDF.
PROGRAM_PDF_PRODUCERS = PDF_PRODUCERS + [
    ("mutool-ps", ".ps", lambda pdf, out: ["mutool", "draw", "-q", "-F", "ps", "-o", out, pdf, "1"]),
]
PS_PRODUCERS = [
    ("gs-eps2write-ps", ".eps", lambda ps, out: ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=eps2write",
                                                "-sOutputFile=" + out, ps]),
]
PROGRAMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "eps_programs")
RASTER_PRODUCERS = [
    ("im-eps2", ".eps", lambda png, out: ["convert", png, "eps2:" + out]),
    ("im-eps3", ".eps", lambda png, out: ["convert", png, "eps3:" + out]),
]


def run(argv, timeout=60):
    try:
        return subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout).returncode
    except (subprocess.TimeoutExpired, OSError):
        return -1


def sources(sample):
    svgs = sorted(subprocess.run(["find", "/usr/share", "-name", "*.svg", "-type", "f"], capture_output=True,
                                 text=True).stdout.split())
    if sample and len(svgs) > sample:
        step = len(svgs) / sample
        svgs = [svgs[int(i * step)] for i in range(sample)]
    pdfs = sorted(subprocess.run(["find", "/usr/share/doc", "-name", "*.pdf", "-type", "f"], capture_output=True,
                                 text=True).stdout.split())
    return svgs, pdfs


def manual_pages(count):
    pages = sorted(subprocess.run(["find", "/usr/share/man/man1", "-name", "*.1.gz", "-type", "f"], capture_output=True,
                                  text=True).stdout.split())
    if count and len(pages) > count:
        step = len(pages) / count
        pages = [pages[int(i * step)] for i in range(count)]
    return pages if count else []


def make_from_svg(svg, corpus):
    key = hashlib.sha1(svg.encode()).hexdigest()[:10] + "-" + os.path.basename(svg)[:-4]
    made = []
    pdf = os.path.join(corpus, "src", key + ".pdf")
    png = os.path.join(corpus, "src", key + ".png")
    if not os.path.exists(pdf):
        run(["rsvg-convert", "-f", "pdf", "-o", pdf, svg])
    if not os.path.exists(png):
        run(["rsvg-convert", "-f", "png", "-w", "96", "-o", png, svg])
    for name, ext, argv in SVG_PRODUCERS:
        out = os.path.join(corpus, name, key + ext)
        if not os.path.exists(out):
            run(argv(svg, pdf, png, out))
        made.append((name, out))
    if os.path.exists(pdf):
        made += make_from_pdf(pdf, key, corpus)
    if os.path.exists(png):
        for name, ext, argv in RASTER_PRODUCERS:
            out = os.path.join(corpus, name, key + ext)
            if not os.path.exists(out):
                run(argv(png, out))
            made.append((name, out))
    return made


def make_from_man(page, corpus):
    # groff's PostScript of a manual page, and the PDF Ghostscript makes of it
    # (fonts embedded) through the PDF producers.
    key = "man-" + os.path.basename(page).split(".")[0][:40]
    ps = os.path.join(corpus, "groff-ps", key + ".ps")
    pdf = os.path.join(corpus, "src", key + ".pdf")
    if not os.path.exists(ps):
        try:
            text = subprocess.run(["zcat", "-f", page], capture_output=True, timeout=60).stdout
            out = subprocess.run(["groff", "-t", "-Tps", "-man"], input=text, capture_output=True, timeout=60).stdout
        except subprocess.TimeoutExpired:
            out = b""
        with open(ps, "wb") as f:
            f.write(out)
    if not os.path.exists(pdf) and os.path.getsize(ps) > 0:
        run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, ps])
    made = [("groff-ps", ps)]
    if os.path.exists(pdf):
        made += make_from_pdf(pdf, key, corpus)
    return made


def program_files(corpus):
    """The eps_programs/ drawings and PostScript, each as a file of its own under corpus/src."""
    out = []
    for name in sorted(os.listdir(PROGRAMS)):
        path = os.path.join(PROGRAMS, name)
        if name == "operators.ps":
            with open(path, encoding="latin-1") as f:
                parts = re.split(r"^%%%% (\S+)\n", f.read(), flags=re.M)[1:]
            for op, body in zip(parts[0::2], parts[1::2]):
                target = os.path.join(corpus, "src", "op-" + op + ".eps")
                with open(target, "w", encoding="latin-1") as f:
                    f.write("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 200 200\n%%EndComments\n" + body +
                            "\nshowpage\n%%EOF\n")
                out.append(target)
        else:
            out.append(path)
    return out


def make_from_program(path, corpus):
    key = "prog-" + os.path.splitext(os.path.basename(path))[0]
    if path.endswith(".svg"):
        made = []
        pdf = os.path.join(corpus, "src", key + ".pdf")
        if not os.path.exists(pdf):
            run(["rsvg-convert", "-f", "pdf", "-o", pdf, path])
        for name, ext, argv in SVG_PRODUCERS:
            out = os.path.join(corpus, name, key + ext)
            if not os.path.exists(out):
                run(argv(path, pdf, None, out))
            made.append((name, out))
        return made + make_from_pdf(pdf, key, corpus, PROGRAM_PDF_PRODUCERS)
    made = [("hand-ps", path)]
    for name, ext, argv in PS_PRODUCERS:
        out = os.path.join(corpus, name, key + ext)
        if not os.path.exists(out):
            run(argv(path, out))
        made.append((name, out))
    pdf = os.path.join(corpus, "src", key + ".pdf")
    if not os.path.exists(pdf):
        run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf,
             path])
    return made + make_from_pdf(pdf, key, corpus, PROGRAM_PDF_PRODUCERS)


def make_from_pdf(pdf, key, corpus, producers=PDF_PRODUCERS):
    made = []
    if not os.path.exists(pdf):
        return made
    for name, ext, argv in producers:
        out = os.path.join(corpus, name, key + ext)
        if not os.path.exists(out):
            run(argv(pdf, out))
        made.append((name, out))
    return made


def open_one(opener, path, scratch, timeout):
    try:
        done = subprocess.run([opener, path, scratch], capture_output=True, text=True, errors="replace", timeout=timeout)
    except subprocess.TimeoutExpired:
        return ("hung", "")
    if done.returncode != 0:
        return ("crashed", "exit %d: %s" % (done.returncode, done.stderr.strip()[-200:]))
    line = done.stdout.rstrip("\n").split("\n")[-1]
    parts = line.split("\t")
    if parts[0] == "refused":
        return ("refused", parts[1] if len(parts) > 1 else "", len(parts) > 2 and parts[2] == "gs fails")
    if parts[0] == "opened" and len(parts) >= 5:
        return ("opened", (parts[1:] + ["", ""])[:6])
    return ("crashed", "no verdict: " + line[:200])


def reason_group(message):
    # Numbers and quoted names vary by file; the reason is the sentence around them.
    return re.sub(r"\d+", "N", message)[:160]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--opener", required=True)
    ap.add_argument("--work", default="/tmp/eps-sweep")
    ap.add_argument("--sample", type=int, default=200)
    ap.add_argument("--man", type=int, default=40, help="manual pages typeset by groff (0: none)")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--limit", type=float, default=0.01, help="share of differing pixels counted as a difference")
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--list", action="store_true", help="print every file that is refused, crashed or differs")
    ap.add_argument("--programs", type=int, default=1, help="add the eps_programs/ files (0: leave them out)")
    ap.add_argument("--only-programs", action="store_true", help="the eps_programs/ files alone")
    args = ap.parse_args()

    corpus = os.path.join(args.work, "corpus")
    for d in ["src", "groff-ps"] + [p[0] for p in SVG_PRODUCERS + PROGRAM_PDF_PRODUCERS + PS_PRODUCERS +
                                      RASTER_PRODUCERS]:
        os.makedirs(os.path.join(corpus, d), exist_ok=True)
    svgs, pdfs = sources(args.sample) if not args.only_programs else ([], [])
    if args.only_programs:
        args.man = 0
    files = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for made in pool.map(lambda s: make_from_svg(s, corpus), svgs):
            files += made
        for made in pool.map(lambda m: make_from_man(m, corpus), manual_pages(args.man)):
            files += made
    for pdf in pdfs:
        files += make_from_pdf(pdf, "doc-" + os.path.basename(pdf)[:-4], corpus)
    if args.programs:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for made in pool.map(lambda p: make_from_program(p, corpus), program_files(corpus)):
                files += made
    files = [(producer, f) for producer, f in files if os.path.exists(f) and os.path.getsize(f) > 0]

    def job(item):
        index, (producer, path) = item
        # A folder of this run's own: two sweeps may share a corpus.
        scratch = os.path.join(args.work, "scratch-%d" % os.getpid(), str(index % (args.jobs * 4)))
        return producer, path, open_one(os.path.abspath(args.opener), path, scratch, args.timeout)

    results = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        # Scratch folders are shared by index modulo, so run in waves of one per folder.
        items = list(enumerate(files))
        wave = args.jobs * 4
        for start in range(0, len(items), wave):
            results += list(pool.map(job, items[start:start + wave]))

    by_producer = collections.defaultdict(collections.Counter)
    reasons = collections.Counter()
    listing = []
    for producer, path, (verdict, detail, *gs_fails) in results:
        if verdict == "opened":
            page, artwork = float(detail[0]), float(detail[1])
            differs = page > args.limit or artwork > args.limit
            by_producer[producer]["opened"] += 1
            if detail[5]:
                by_producer[producer]["spots"] += 1
            if differs:
                by_producer[producer]["differ"] += 1
                listing.append("differ  %.4f %.4f %s %s %s" % (page, artwork, detail[3], path, detail[4][:120]))
        else:
            by_producer[producer][verdict] += 1
            if verdict == "refused":
                reasons[reason_group(detail)] += 1
                if gs_fails and gs_fails[0]:
                    by_producer[producer]["gs too"] += 1
            listing.append("%s %s %s" % (verdict, path, detail[:200]))

    total = collections.Counter()
    # "gs too": refusals of files that Ghostscript cannot read either; "spots": files opened with a spot ink.
    print("%-16s %7s %7s %7s %7s %7s %7s %7s" % ("producer", "files", "opened", "refused", "gs too", "crash", "differ",
                                                "spots"))
    for producer in sorted(by_producer):
        c = by_producer[producer]
        total.update(c)
        print("%-16s %7d %7d %7d %7d %7d %7d %7d" % (producer, sum(c[k] for k in ("opened", "refused", "crashed", "hung")),
                                                    c["opened"], c["refused"], c["gs too"], c["crashed"] + c["hung"],
                                                    c["differ"], c["spots"]))
    print("%-16s %7d %7d %7d %7d %7d %7d %7d" % ("all", sum(total[k] for k in ("opened", "refused", "crashed", "hung")),
                                                total["opened"], total["refused"], total["gs too"],
                                                total["crashed"] + total["hung"], total["differ"], total["spots"]))
    if reasons:
        print("\nrefused, by reason:")
        for reason, n in reasons.most_common():
            print("%6d  %s" % (n, reason))
    if args.list:
        print()
        print("\n".join(sorted(listing)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
