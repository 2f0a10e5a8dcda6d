#!/usr/bin/python3
"""Diagrams of 12-14 px labels and how many of their small marks a trace loses.

    text_diagrams.py run TRACER DIR [NAME...]   makes the diagrams (all unless named) in DIR, traces each
                                               with `TRACER trace IN OUT.svg` (bench_trace_bench) and counts
    text_diagrams.py make DIR [NAME...]         only makes DIR/NAME.svg and DIR/NAME.png
    text_diagrams.py count SOURCE.png TRACED.svg  only counts

A diagram is boxes of four labels full of i, l, j, colons, semicolons, commas and
slashes, at 12, 12.5, 13, 13.5 and 14 px, each box in one of the diagram's fonts and
each label in one of its inks, rendered with rsvg-convert when it runs (nothing is
stored but this file). A missing font is an error: fontconfig would quietly put
another in its place and the count would measure something else. Besides the project's
own fonts they come from the Debian packages fonts-noto-core, fonts-open-sans,
fonts-roboto-unhinted, fonts-inter, fonts-cantarell and fonts-crosextra-carlito.

The count: a mark is an 8-connected set of source pixels with Rec601 luma below 200
whose box fits in 9 x 9 (dots, commas, small letters). It is lost when the trace
rendered on white at the source size has no pixel below 200 within 1 px of it:
"gone" when none is below 250 there either, "faint" when something is drawn but too
light. Each lost mark is listed under its diagram's line: the top-left pixel of its
box, the box's size and the darkest luma drawn within 1 px of it.
"""
import os
import subprocess
import sys

import numpy as np

# name: (width, fonts, inks)
DIAGRAMS = {
    "A1300": (1300, ["Noto Sans", "Open Sans", "Roboto", "P052"], ["#3a3a3a", "#5a5a5a", "#b03a2e", "#1f5fa8"]),
    "B1100": (1100, ["Nimbus Sans", "URW Gothic", "Noto Serif", "Liberation Mono"],
              ["#444444", "#666666", "#2e7d32", "#8e44ad"]),
    "C1500": (1500, ["URW Bookman", "Roboto Condensed", "Nimbus Mono PS", "Open Sans"],
              ["#4d4d4d", "#707070", "#c0392b", "#0b6e99"]),
    "D1250": (1250, ["Nimbus Sans Narrow", "Nimbus Roman", "DejaVu Sans Condensed", "Liberation Serif"],
              ["#505050", "#7a7a7a", "#a0522d", "#006d77"]),
    "E1350": (1350, ["Lato", "C059", "Carlito", "DejaVu Serif Condensed"], ["#606060", "#8a8a8a", "#d35400", "#27ae60"]),
    "F1150": (1150, ["Inter", "Cantarell", "Roboto Light", "Open Sans Condensed"],
              ["#454545", "#777777", "#c2185b", "#3949ab"]),
    "G1200": (1200, ["Noto Sans Display", "DejaVu Sans Light", "Z003", "Inter Light"],
              ["#565656", "#838383", "#e65100", "#00838f"]),
    "H1400": (1400, ["Lato Light", "Nimbus Roman", "Noto Serif Display", "Cantarell Light"],
              ["#4a4a4a", "#6e6e6e", "#ad1457", "#5d8a1c"]),
    "I1300": (1300, ["Open Sans Light", "Liberation Sans", "DejaVu Serif", "Inter Display Light"],
              ["#5b5b5b", "#7f7f7f", "#b71c1c", "#1565c0"]),
    "J1250": (1250, ["Roboto Condensed Light", "DejaVu Sans", "Open Sans Condensed Light", "Lato Medium"],
              ["#4f4f4f", "#757575", "#6a1b9a", "#ef6c00"]),
}

LABELS = [
    "Ratio 1:20; fig. ii: i/j", "min: 12 mm; max: 40 mm", "Unit i: ii; list: a, b, c", "Time 10:45 - jig: fit",
    "fill; lilt: jill, till", "Slit 3/4 i; jib: nil", "Axis j: 1/2; ink: lilac", "Grid i, ii, iii; off: 0.5",
]
SIZES = ["12", "12.5", "13", "13.5", "14"]


def font_attributes(family):
    # Fontconfig names a face by family and style; SVG needs the style as a weight.
    for style, weight in (("Light", "300"), ("Thin", "100")):
        if family.endswith(" " + style) and not family.startswith("Open Sans Condensed"):
            return family[: -len(style) - 1], weight
    return family, "400"


def check_fonts(fonts):
    for family in fonts:
        base, weight = font_attributes(family)
        pattern = f"{base}:weight={'light' if weight == '300' else 'thin' if weight == '100' else 'regular'}"
        found = subprocess.run(["fc-match", "-f", "%{family}", pattern], capture_output=True, text=True).stdout
        if base.lower() not in found.lower():
            sys.exit(f"font {family!r} is not installed (fontconfig gives {found!r}); see this script's help "
                     "for the packages that hold the diagrams' fonts")


def diagram_svg(width, fonts, inks):
    height = width * 3 // 5
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}">'
           '<rect width="100%" height="100%" fill="#fff"/>']
    k = 0
    for x in range(30, width - 250, 280):
        for y in range(30, height - 140, 150):
            family, weight = font_attributes(fonts[k % len(fonts)])
            out.append(f'<rect x="{x}" y="{y}" width="250" height="130" rx="6" fill="none" stroke="#222" '
                       'stroke-width="1.5"/>')
            for line in range(4):
                n = k * 4 + line
                out.append(f'<text x="{x + 10}" y="{y + 26 + 28 * line}" font-family="{family}" '
                           f'font-weight="{weight}" font-size="{SIZES[n % len(SIZES)]}" '
                           f'fill="{inks[(k + line) % len(inks)]}">{LABELS[n % len(LABELS)]}</text>')
            k += 1
    out.append("</svg>")
    return "".join(out)


def make(directory, names):
    os.makedirs(directory, exist_ok=True)
    for name in names:
        width, fonts, inks = DIAGRAMS[name]
        check_fonts(fonts)
        svg = os.path.join(directory, name + ".svg")
        with open(svg, "w") as f:
            f.write(diagram_svg(width, fonts, inks))
        subprocess.run(["rsvg-convert", "-b", "white", "-o", os.path.join(directory, name + ".png"), svg], check=True)


def luma(png, width=None, height=None, svg=None):
    """Rec601 luma of a PNG (or of an SVG rendered at the given size), flattened on white."""
    if svg is not None:
        cmd = ["rsvg-convert", "-w", str(width), "-h", str(height), "-b", "white", svg]
        png_bytes = subprocess.run(cmd, capture_output=True, check=True).stdout
    else:
        with open(png, "rb") as f:
            png_bytes = f.read()
    ppm = subprocess.run(["convert", "png:-", "-background", "white", "-flatten", "ppm:-"], input=png_bytes,
                         capture_output=True, check=True).stdout
    # P6 header: magic, width, height, maxval, each followed by whitespace.
    fields, pos = [], 0
    while len(fields) < 4:
        while ppm[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not ppm[pos:pos + 1].isspace():
            pos += 1
        fields.append(ppm[start:pos])
    w, h = int(fields[1]), int(fields[2])
    rgb = np.frombuffer(ppm, dtype=np.uint8, count=w * h * 3, offset=pos + 1).reshape(h, w, 3).astype(np.float64)
    return 0.299 * rgb[..., 0] + 0.587 * rgb[..., 1] + 0.114 * rgb[..., 2]


def small_marks(dark):
    """8-connected sets of `dark` whose box fits in 9 x 9, as lists of (y, x)."""
    h, w = dark.shape
    seen = np.zeros_like(dark)
    marks = []
    for y0, x0 in zip(*np.nonzero(dark)):
        if seen[y0, x0]:
            continue
        seen[y0, x0] = True
        stack, pixels = [(y0, x0)], []
        while stack:
            y, x = stack.pop()
            pixels.append((y, x))
            for ny in (y - 1, y, y + 1):
                for nx in (x - 1, x, x + 1):
                    if 0 <= ny < h and 0 <= nx < w and dark[ny, nx] and not seen[ny, nx]:
                        seen[ny, nx] = True
                        stack.append((ny, nx))
        ys = [p[0] for p in pixels]
        xs = [p[1] for p in pixels]
        if max(ys) - min(ys) < 9 and max(xs) - min(xs) < 9:
            marks.append(pixels)
    return marks


def count(source_png, traced_svg):
    source = luma(source_png)
    h, w = source.shape
    render = luma(None, w, h, traced_svg)
    marks = small_marks(source < 200)
    gone = faint = 0
    lost = []
    for pixels in marks:
        ys = np.array([p[0] for p in pixels])
        xs = np.array([p[1] for p in pixels])
        y0, y1 = max(ys.min() - 1, 0), min(ys.max() + 2, h)
        x0, x1 = max(xs.min() - 1, 0), min(xs.max() + 2, w)
        near = np.zeros((y1 - y0, x1 - x0), dtype=bool)
        for dy in (-1, 0, 1):
            for dx in (-1, 0, 1):
                yy, xx = ys + dy - y0, xs + dx - x0
                keep = (yy >= 0) & (yy < y1 - y0) & (xx >= 0) & (xx < x1 - x0)
                near[yy[keep], xx[keep]] = True
        drawn = render[y0:y1, x0:x1][near]
        if drawn.min() >= 250:
            gone += 1
            lost.append(("gone", xs.min(), ys.min(), xs.max() - xs.min() + 1, ys.max() - ys.min() + 1, drawn.min()))
        elif drawn.min() >= 200:
            faint += 1
            lost.append(("faint", xs.min(), ys.min(), xs.max() - xs.min() + 1, ys.max() - ys.min() + 1, drawn.min()))
    return len(marks), gone, faint, lost


def report(name, source_png, traced_svg):
    total, gone, faint, lost = count(source_png, traced_svg)
    print(f"{name}: {gone + faint} of {total} lost (gone {gone}, faint {faint})")
    for kind, x, y, w, h, least in lost:
        print(f"  {kind} at x {x} y {y}, {w} x {h} px, darkest drawn {least:.0f}")


def main(argv):
    if len(argv) >= 3 and argv[0] == "count":
        report(os.path.basename(argv[1]), argv[1], argv[2])
    elif len(argv) >= 2 and argv[0] == "make":
        make(argv[1], argv[2:] or list(DIAGRAMS))
    elif len(argv) >= 3 and argv[0] == "run":
        tracer, directory, names = argv[1], argv[2], argv[3:] or list(DIAGRAMS)
        make(directory, names)
        for name in names:
            png = os.path.join(directory, name + ".png")
            traced = os.path.join(directory, name + "-traced.svg")
            subprocess.run([tracer, "trace", png, traced], check=True, stdout=subprocess.DEVNULL)
            report(name, png, traced)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
