#!/usr/bin/python3
"""Two cut outlines of one file laid over each other: how much of the area only
one of them covers, found by filling both (nonzero) at a high resolution, band
by band. The outlines are the SVG files that bench_artwork_open_stages writes
with `stages <file> <cut.svg>`, made by two builds.

    compare_cut_outlines.py a.svg b.svg [--scale N]     (8 pixels per px unless given)

Prints each outline's ring counts (outer, hole: by the sign of their area), the
covered area and the area covered by one only, in px and as a share of the first,
and the most of one square px of the page that one only covers (a ring lost or
gained shows as a whole square or more; where both follow one edge a hair
apart, it is a sliver of one).
"""
import re
import sys

import cairo
import numpy

NUMBER = r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?"


def read_outline(path):
    """The rings as lists of (command, numbers), with the page size."""
    text = open(path, encoding="ascii").read()
    width = float(re.search(r'width="(' + NUMBER + ')"', text)[1])
    height = float(re.search(r'height="(' + NUMBER + ')"', text)[1])
    data = re.search(r' d="([^"]*)"', text)[1]
    rings = []
    for piece in data.split("Z"):
        ops = re.findall(r"([MLC])([^MLC]*)", piece)
        if ops:
            rings.append([(op, [float(v) for v in re.findall(NUMBER, args)]) for op, args in ops])
    return width, height, rings


def ring_area(ring):
    """Shoelace over the ring with its curves flattened."""
    points = []
    for op, args in ring:
        if op == "C" and points:
            (x0, y0), (x1, y1, x2, y2, x3, y3) = points[-1], args
            for k in range(1, 9):
                t = k / 8
                u = 1 - t
                points.append((u * u * u * x0 + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x3,
                               u * u * u * y0 + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y3))
        else:
            points.append((args[-2], args[-1]))
    return sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1])) / 2


def ring_box(ring):
    ys = [v for _, args in ring for v in args[1::2]]
    return min(ys), max(ys)


def fill(rings, width, top, rows, scale):
    surface = cairo.ImageSurface(cairo.FORMAT_A8, width, rows)
    cr = cairo.Context(surface)
    cr.set_antialias(cairo.ANTIALIAS_NONE)
    cr.set_fill_rule(cairo.FILL_RULE_WINDING)
    cr.scale(scale, scale)
    cr.translate(0, -top / scale)
    for ring in rings:
        for op, args in ring:
            if op == "M":
                cr.move_to(*args)
            elif op == "L":
                cr.line_to(*args)
            else:
                cr.curve_to(*args)
        cr.close_path()
    cr.fill()
    surface.flush()
    stride = surface.get_stride()
    pixels = numpy.frombuffer(surface.get_data(), dtype=numpy.uint8).reshape(rows, stride)[:, :width]
    return pixels >= 128


def main():
    scale = float(sys.argv[sys.argv.index("--scale") + 1]) if "--scale" in sys.argv else 8.0
    outlines = [read_outline(path) for path in sys.argv[1:3]]
    for path, (_, _, rings) in zip(sys.argv[1:3], outlines):
        outers = sum(1 for r in rings if ring_area(r) > 0)
        print(f"{path}: {outers} outer and {len(rings) - outers} hole rings")
    width = int(max(o[0] for o in outlines) * scale) + 2
    height = int(max(o[1] for o in outlines) * scale) + 2
    band = 1024
    bands = [[[] for _ in range((height + band - 1) // band)] for _ in outlines]
    for k, (_, _, rings) in enumerate(outlines):
        for ring in rings:
            low, high = ring_box(ring)
            for b in range(max(0, int(low * scale) // band), min(len(bands[k]) - 1, int(high * scale) // band) + 1):
                bands[k][b].append(ring)
    first = either = only_one = 0
    worst = 0
    for b in range(len(bands[0])):
        rows = min(band, height - b * band)
        a = fill(bands[0][b], width, b * band, rows, scale)
        c = fill(bands[1][b], width, b * band, rows, scale)
        first += int(a.sum())
        either += int((a | c).sum())
        differ = a ^ c
        only_one += int(differ.sum())
        cells = int(scale)
        if cells >= 1:
            r, w = rows // cells * cells, width // cells * cells
            blocks = differ[:r, :w].reshape(r // cells, cells, w // cells, cells).sum(axis=(1, 3))
            worst = max(worst, int(blocks.max()) if blocks.size else 0)
    px = 1.0 / (scale * scale)
    print(f"area {first * px:.2f} px, covered by either {either * px:.2f} px, by one only {only_one * px:.4f} px "
          f"({100.0 * only_one / max(first, 1):.5f} % of the first); at most {worst * px:.3f} px of one square px")


if __name__ == "__main__":
    main()
