#!/usr/bin/python3
"""EPS and PostScript from the programs a shop meets: makes a small corpus with
every producer installed here (gnuplot, matplotlib, graphviz, groff, enscript,
a2ps, fig2dev, ImageMagick, latex + dvips with TikZ, Inkscape, LibreOffice,
cairo, pdftops, pdftocairo, Ghostscript's eps2write), opens each file through
the import (import_sweep, one process per file) and converts it with
Ghostscript's pdfwrite, and prints per producer how many opened and were
refused (with the reasons), and per file the ratio of Ghostscript's
whole-process time (the best of --runs runs) to the time our import took to
open the file (as import_sweep reports it, the best of the same runs), with the
median. import_sweep goes on to write the scene as SVG and PDF for comparing
renders, which is no part of opening a file; its whole-process ratio is shown
beside for what it is. bench_postscript_vs_ghostscript [runs] <corpus folder>
times the same files in one process.

  tracer/bench/producer_sweep.py --tool build/tools/importsweep/import_sweep \
      [--work /tmp/producer-sweep] [--runs 3] [--only gnuplot,groff]

Producers that are not installed are skipped and named. The corpus is made
under --work/corpus once and reused; nothing of it belongs in the repository.
"""
import argparse
import collections
import os
import shutil
import statistics
import subprocess
import sys
import time

PYTHON = "/usr/bin/python3"

FIG = """#FIG 3.2  Produced by hand
Landscape
Center
Inches
Letter
100.00
Single
-2
1200 2
2 2 0 1 0 7 50 -1 41 0.000 0 0 -1 0 0 5
\t 1200 1200 3600 1200 3600 3000 1200 3000 1200 1200
2 2 0 2 4 1 50 -1 50 0.000 0 0 -1 0 0 5
\t 4200 1200 6000 1200 6000 3000 4200 3000 4200 1200
1 3 0 1 0 2 50 -1 20 0.000 1 0.0000 2400 4200 600 600 2400 4200 3000 4200
4 0 0 50 -1 0 24 0.0000 4 255 1260 1200 5400 Hello fig\\001
4 0 0 50 -1 16 18 0.0000 4 210 1500 3600 5400 Helvetica text\\001
"""

TIKZ = r"""\documentclass{article}
\usepackage{tikz}
\usetikzlibrary{patterns}
\pagestyle{empty}
\begin{document}
\begin{tikzpicture}
\draw[pattern=north east lines, pattern color=blue] (0,0) rectangle (3,2);
\fill[red!40] (4,0) circle (1);
\draw[thick,->] (0,-1) -- (5,-1) node[right] {$x^2$ axis};
\end{tikzpicture}
\end{document}
"""

MATPLOTLIB = """
import sys, matplotlib
matplotlib.use("ps")
import matplotlib.pyplot as plt
import numpy as np
kind, out = sys.argv[1], sys.argv[2]
fig, ax = plt.subplots(figsize=(5, 3.5))
x = np.linspace(0, 6.3, 200)
if kind == "line":
    ax.plot(x, np.sin(x), label="sin")
    ax.plot(x, np.cos(x), "--", label="cos")
    ax.legend(); ax.set_title("Lines")
elif kind == "hatch":
    ax.bar([1, 2, 3, 4], [3, 5, 2, 4], hatch="//", color="tab:orange", edgecolor="k")
    ax.bar([5, 6], [1, 2], hatch="xx", color="tab:blue")
    ax.set_title("Hatched bars")
else:
    ax.scatter(np.random.RandomState(1).rand(60), np.random.RandomState(2).rand(60), c=np.arange(60))
    ax.fill_between(x / 6.3, 0.2, 0.4 + 0.1 * np.sin(3 * x), alpha=0.4)
fig.savefig(out)
"""

DOT = """digraph G { rankdir=LR; node [style=filled, fillcolor="0.6 0.3 0.9"];
 a [label="Cutter"]; b [shape=box, label="Printer", fillcolor="#ffcc00"]; c [shape=ellipse];
 a -> b [label="job"]; b -> c; c -> a [color="0.0 1.0 1.0"]; }
"""

GROFF_MS = """.TL
A Shop Note
.AU
The Printer
.NH
Inks
.PP
White ink goes under the colour; gloss goes over it.
.I "Cut lines"
are named spots.
.TS
box;
l l.
Ink\tSpot
White\tRUR_White
.TE
"""


def run(argv, timeout=180, **kw):
    try:
        return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, **kw)
    except (subprocess.TimeoutExpired, FileNotFoundError):
        return None


def have(tool):
    return shutil.which(tool) is not None


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def make_corpus(work):
    """Returns [(producer, path)] and the producers skipped."""
    src = os.path.join(work, "src")
    out = os.path.join(work, "corpus")
    os.makedirs(src, exist_ok=True)
    os.makedirs(out, exist_ok=True)
    made, skipped = [], []

    def can(producer, *tools):
        # A producer no longer installed still counts with the files it made before.
        installed = bool(tools) and all(have(t) for t in tools)
        return installed or any(n.startswith(producer + "-") for n in os.listdir(out))

    def add(producer, name, make):
        path = os.path.join(out, producer + "-" + name)
        if not os.path.exists(path):
            make(path)
        if os.path.exists(path) and os.path.getsize(path) > 0:
            made.append((producer, path))

    # Sources other producers start from.
    svg = os.path.join(src, "drawing.svg")
    write(svg, '<svg xmlns="http://www.w3.org/2000/svg" width="400" height="300">'
               '<defs><linearGradient id="g"><stop offset="0" stop-color="#f00"/><stop offset="1" stop-color="#00f"/>'
               '</linearGradient></defs><rect x="10" y="10" width="200" height="120" fill="url(#g)"/>'
               '<circle cx="300" cy="150" r="80" fill="#0a0" stroke="#000" stroke-width="4"/>'
               '<text x="20" y="250" font-family="DejaVu Sans" font-size="28">Sticker 42</text></svg>')
    pdf = os.path.join(src, "drawing.pdf")
    if not os.path.exists(pdf):
        run(["rsvg-convert", "-f", "pdf", "-o", pdf, svg])
    doc_pdf = "/usr/share/doc/fig2dev/manual.pdf"
    listing = os.path.join(os.path.dirname(os.path.abspath(__file__)), "eps_sweep.py")

    if can("gnuplot", "gnuplot"):
        for name, term, plot in [
                ("sin.eps", "postscript eps color", "plot sin(x)"),
                ("bars.eps", "postscript eps color", "set style fill pattern 2 border; plot [0:5] x*x with boxes"),
                ("surface.ps", "postscript color", "set isosamples 20; splot x*y"),
                ("cairo.eps", "epscairo", "plot sin(x), cos(x)")]:
            add("gnuplot", name, lambda p, t=term, pl=plot: run(["gnuplot", "-e", "set terminal %s; set output '%s'; %s"
                                                                 % (t, p, pl)]))
    else:
        skipped.append("gnuplot")
    found = run([PYTHON, "-c", "import matplotlib"])
    if can("matplotlib") or (found is not None and found.returncode == 0):
        script = os.path.join(src, "mpl.py")
        write(script, MATPLOTLIB)
        for kind in ("line", "hatch", "scatter"):
            for ext in (".eps", ".ps"):
                add("matplotlib", kind + ext, lambda p, k=kind: run([PYTHON, script, k, p]))
    else:
        skipped.append("matplotlib")
    if can("graphviz", "dot"):
        dot = os.path.join(src, "graph.dot")
        write(dot, DOT)
        for fmt in ("eps", "ps", "ps2"):
            add("graphviz", "graph-" + fmt + (".eps" if fmt == "eps" else ".ps"),
                lambda p, f=fmt: run(["dot", "-T" + f, "-o", p, dot]))
    else:
        skipped.append("graphviz")
    if can("groff", "groff"):
        for page in ("/usr/share/man/man1/ls.1.gz", "/usr/share/man/man1/gzip.1.gz"):
            if os.path.exists(page):
                text = run(["zcat", page]).stdout
                add("groff", os.path.basename(page)[:-3] + ".ps",
                    lambda p, t=text: open(p, "wb").write(run(["groff", "-t", "-Tps", "-man"], input=t).stdout))
        ms = os.path.join(src, "note.ms")
        write(ms, GROFF_MS)
        add("groff", "note.ps", lambda p: open(p, "wb").write(run(["groff", "-t", "-ms", "-Tps", ms]).stdout))
    else:
        skipped.append("groff")
    if can("enscript", "enscript"):
        add("enscript", "listing.ps", lambda p: run(["enscript", "-q", "-p", p, listing]))
        add("enscript", "fancy.ps", lambda p: run(["enscript", "-q", "-G", "-2r", "-E", "-p", p, listing]))
    else:
        skipped.append("enscript")
    if can("a2ps", "a2ps"):
        add("a2ps", "listing.ps", lambda p: run(["a2ps", "-q", "-o", p, listing]))
        add("a2ps", "one.ps", lambda p: run(["a2ps", "-q", "-1", "--pages=1", "-o", p, listing]))
    else:
        skipped.append("a2ps")
    if can("fig2dev", "fig2dev"):
        fig = os.path.join(src, "drawing.fig")
        write(fig, FIG)
        add("fig2dev", "drawing.eps", lambda p: run(["fig2dev", "-L", "eps", fig, p]))
        add("fig2dev", "drawing.ps", lambda p: run(["fig2dev", "-L", "ps", fig, p]))
    else:
        skipped.append("fig2dev")
    if can("imagemagick", "convert"):
        png = "/work/shared/bench/images/printer.png"
        if os.path.exists(png):
            add("imagemagick", "printer-eps2.eps", lambda p: run(["convert", png, "eps2:" + p]))
            add("imagemagick", "printer-eps3.eps", lambda p: run(["convert", png, "eps3:" + p]))
    else:
        skipped.append("imagemagick")
    if can("dvips-tikz", "latex", "dvips"):
        tex = os.path.join(src, "tikz.tex")
        write(tex, TIKZ)

        def tikz(p):
            r = run(["latex", "-interaction=nonstopmode", "-output-directory", src, tex], timeout=300)
            if r is not None:
                run(["dvips", "-q", "-E", "-o", p, os.path.join(src, "tikz.dvi")])
        add("dvips-tikz", "picture.eps", tikz)
    else:
        skipped.append("latex + dvips")
    if can("inkscape", "inkscape"):
        add("inkscape", "drawing.eps", lambda p: run(["inkscape", svg, "--export-type=eps", "--export-filename=" + p]))
        add("inkscape", "drawing.ps", lambda p: run(["inkscape", svg, "--export-type=ps", "--export-filename=" + p]))
    else:
        skipped.append("inkscape")
    if can("libreoffice", "soffice"):
        def office(p):
            folder = os.path.join(src, "office")
            os.makedirs(folder, exist_ok=True)
            run(["soffice", "--headless", "--convert-to", "eps", "--outdir", folder, svg], timeout=300)
            made_eps = os.path.join(folder, "drawing.eps")
            if os.path.exists(made_eps):
                shutil.move(made_eps, p)
        add("libreoffice", "drawing.eps", office)
    else:
        skipped.append("libreoffice")
    if have("rsvg-convert"):
        add("cairo", "rsvg.eps", lambda p: run(["rsvg-convert", "-f", "eps", "-o", p, svg]))
        add("cairo", "rsvg.ps", lambda p: run(["rsvg-convert", "-f", "ps", "-o", p, svg]))
    if have("cairosvg") or os.path.exists(os.path.join(out, "cairo-cairosvg.eps")):
        add("cairo", "cairosvg.eps", lambda p: run(["cairosvg", "-f", "eps", "-o", p, svg]))
    if have("pdftops"):
        add("poppler", "pdftops.eps", lambda p: run(["pdftops", "-eps", pdf, p]))
        add("poppler", "pdftops-manual.eps", lambda p: run(["pdftops", "-eps", "-f", "1", "-l", "1", doc_pdf, p]))
        add("poppler", "pdftops-l3.ps", lambda p: run(["pdftops", "-level3", pdf, p]))
        add("poppler", "pdftocairo.eps", lambda p: run(["pdftocairo", "-eps", pdf, p]))
        add("poppler", "pdftocairo-manual.eps", lambda p: run(["pdftocairo", "-eps", "-f", "1", "-l", "1", doc_pdf, p]))
    else:
        skipped.append("poppler")
    if have("gs"):
        for name, source in (("drawing", pdf), ("manual", doc_pdf)):
            add("eps2write", name + ".eps", lambda p, s=source: run(
                ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=eps2write", "-dFirstPage=1", "-dLastPage=1",
                 "-sOutputFile=" + p, s]))
    return made, skipped


def best_time(argv, runs):
    """The best whole-process time, the best time the tool reports on its first
    line ("ok <ms> ..." or "refused <ms> ..."), and the last run."""
    best, reported, last = None, None, None
    for _ in range(runs):
        start = time.perf_counter()
        last = run(argv, timeout=120)
        took = time.perf_counter() - start
        best = took if best is None else min(best, took)
        words = last.stdout.decode(errors="replace").split(" ", 2) if last else []
        if len(words) >= 2 and words[1].isdigit():
            ms = int(words[1]) / 1000
            reported = ms if reported is None else min(reported, ms)
    return best, reported, last


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True, help="build/tools/importsweep/import_sweep")
    ap.add_argument("--work", default="/tmp/producer-sweep")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--only", default="", help="comma-separated producers")
    args = ap.parse_args()
    made, skipped = make_corpus(args.work)
    if args.only:
        wanted = set(args.only.split(","))
        made = [m for m in made if m[0] in wanted]
    scratch = os.path.join(args.work, "scratch")
    os.makedirs(scratch, exist_ok=True)
    per_producer = collections.OrderedDict()
    ratios, process_ratios = [], []
    print("%-36s %-8s %9s %9s %9s %7s %8s  %s" % ("file", "verdict", "open (s)", "tool (s)", "gs (s)", "ratio",
                                                 "process", "reason"))
    for producer, path in made:
        whole, opened, done = best_time([args.tool, path, os.path.join(scratch, "out")], args.runs)
        theirs, _, _ = best_time(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-sDEVICE=pdfwrite",
                                  "-sOutputFile=" + os.path.join(scratch, "gs.pdf"), path], args.runs)
        # A file opened within the clock's millisecond counts as one.
        ours = max(opened if opened is not None else whole, 0.001)
        line = done.stdout.decode(errors="replace").split("\n")[0] if done else "hung"
        verdict = "opened" if line.startswith("ok ") else "refused" if line.startswith("refused ") else "crashed"
        reason = line.split(" ", 2)[2] if verdict == "refused" and line.count(" ") >= 2 else ""
        stats = per_producer.setdefault(producer, collections.Counter())
        stats[verdict] += 1
        ratio = theirs / ours
        ratios.append(ratio)
        process_ratios.append(theirs / whole)
        print("%-36s %-8s %9.3f %9.3f %9.3f %6.1fx %7.1fx  %s" % (os.path.basename(path), verdict, ours, whole, theirs,
                                                                ratio, theirs / whole, reason))
    print()
    for producer, stats in per_producer.items():
        print("%-12s opened %d, refused %d%s" % (producer, stats["opened"], stats["refused"],
                                                  ", crashed %d" % stats["crashed"] if stats["crashed"] else ""))
    if skipped:
        print("not installed: " + ", ".join(skipped))
    if ratios:
        print("Ghostscript pdfwrite time / our opening: median %.1fx, lowest %.1fx over %d files"
              % (statistics.median(ratios), min(ratios), len(ratios)))
        print("Ghostscript pdfwrite time / import_sweep's whole process: median %.1fx, lowest %.1fx"
              % (statistics.median(process_ratios), min(process_ratios)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
