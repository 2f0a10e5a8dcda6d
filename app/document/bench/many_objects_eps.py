#!/usr/bin/python3
"""An EPS of many small objects, as a drawing program exports a mosaic or a
pattern expanded to shapes: a short prolog of one-letter procedures, then one
object after another, each with its own colour (RGB, CMYK or grey), filled,
stroked or both; rectangles, triangles, stars, circles of four curves and short
open strokes, scattered over a sign-sized page.

    many_objects_eps.py out.eps [objects]     (600000 unless given)

The file is made at run time for the benchmarks; it is never committed.
"""
import math
import random
import sys

PROLOG = """%!PS-Adobe-3.0 EPSF-3.0
%%Creator: mosaic export
%%BoundingBox: 0 0 {w} {h}
%%HiResBoundingBox: 0 0 {w}.000 {h}.000
%%Pages: 1
%%EndComments
%%BeginProlog
/bd {{bind def}} bind def
/m {{moveto}} bd /l {{lineto}} bd /c {{curveto}} bd /h {{closepath}} bd
/f {{fill}} bd /S {{stroke}} bd /B {{gsave fill grestore stroke}} bd
/w {{setlinewidth}} bd /j {{setlinejoin}} bd
/rg {{setrgbcolor}} bd /k {{setcmykcolor}} bd /g {{setgray}} bd
/q {{gsave}} bd /Q {{grestore}} bd
%%EndProlog
%%Page: 1 1
"""


def fmt(v):
    return f"{v:.2f}".rstrip("0").rstrip(".")


def colour(rnd):
    kind = rnd.random()
    if kind < 0.45:
        return f"{rnd.random():.3f} {rnd.random():.3f} {rnd.random():.3f} rg"
    if kind < 0.9:
        return f"{rnd.random():.3f} {rnd.random():.3f} {rnd.random():.3f} {rnd.random() * 0.3:.3f} k"
    return f"{rnd.random():.3f} g"


def shape(rnd, x, y, s):
    kind = rnd.randrange(5)
    if kind == 0:  # a rectangle
        return f"{fmt(x)} {fmt(y)} m {fmt(x + s)} {fmt(y)} l {fmt(x + s)} {fmt(y + s * 0.7)} l {fmt(x)} {fmt(y + s * 0.7)} l h"
    if kind == 1:  # a triangle
        return f"{fmt(x)} {fmt(y)} m {fmt(x + s)} {fmt(y + s * 0.2)} l {fmt(x + s * 0.4)} {fmt(y + s)} l h"
    if kind == 2:  # a five-pointed star
        points = []
        for i in range(10):
            r = s * (0.5 if i % 2 == 0 else 0.2)
            a = math.pi / 2 + i * math.pi / 5
            points.append((x + s / 2 + r * math.cos(a), y + s / 2 + r * math.sin(a)))
        text = f"{fmt(points[0][0])} {fmt(points[0][1])} m"
        for px, py in points[1:]:
            text += f" {fmt(px)} {fmt(py)} l"
        return text + " h"
    if kind == 3:  # a circle of four curves
        r, cx, cy = s / 2, x + s / 2, y + s / 2
        k = r * 0.5523
        return (f"{fmt(cx + r)} {fmt(cy)} m {fmt(cx + r)} {fmt(cy + k)} {fmt(cx + k)} {fmt(cy + r)} {fmt(cx)} {fmt(cy + r)} c "
                f"{fmt(cx - k)} {fmt(cy + r)} {fmt(cx - r)} {fmt(cy + k)} {fmt(cx - r)} {fmt(cy)} c "
                f"{fmt(cx - r)} {fmt(cy - k)} {fmt(cx - k)} {fmt(cy - r)} {fmt(cx)} {fmt(cy - r)} c "
                f"{fmt(cx + k)} {fmt(cy - r)} {fmt(cx + r)} {fmt(cy - k)} {fmt(cx + r)} {fmt(cy)} c h")
    # a short open zig-zag, only ever stroked
    return (f"{fmt(x)} {fmt(y)} m {fmt(x + s * 0.3)} {fmt(y + s)} l {fmt(x + s * 0.6)} {fmt(y)} l "
            f"{fmt(x + s)} {fmt(y + s)} l")


def many_objects_eps(path, count=600000, seed=85):
    rnd = random.Random(seed)
    # About 3 square points of page for each object: they overlap as a mosaic does.
    side = int((count * 3.0) ** 0.5)
    width, height = side * 4 // 3, side * 3 // 4
    with open(path, "w", encoding="ascii") as out:
        out.write(PROLOG.format(w=width, h=height))
        made = 0
        while made < count:
            made += 1
            s = 2 + rnd.random() * 6
            x, y = rnd.random() * (width - s), rnd.random() * (height - s)
            d = shape(rnd, x, y, s)
            paint = colour(rnd)
            if d.endswith(" l"):  # open: a stroke
                out.write(f"{paint} {fmt(0.2 + rnd.random())} w {d} S\n")
            else:
                how = rnd.random()
                if how < 0.7:
                    out.write(f"{paint} {d} f\n")
                elif how < 0.85 or made == count:
                    out.write(f"{paint} {fmt(0.2 + rnd.random() * 0.8)} w {d} S\n")
                elif made < count:  # filled, then outlined in another colour: two objects
                    made += 1
                    out.write(f"q {paint} {d} f Q {colour(rnd)} 0.3 w 1 j {d} S\n")
        out.write("showpage\n%%Trailer\n%%EOF\n")


if __name__ == "__main__":
    many_objects_eps(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 600000)
