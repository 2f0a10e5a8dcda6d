#!/usr/bin/env python3
"""Writes strip-packing instances of the kinds sticker and sign shops nest.

    nest_class_instances.py DIR [SEED ...]

For every class below and every seed (default 1 2 3), DIR/CLASS-sSEED.json in the
shared JSON form that bench_nest_search_bench reads. The roll is strip_height
1000, so the numbers are millimetres. The same seed always gives the same file.

    smallbig   many small labels with a few large panels
    thin       long thin strips (banners, edge trims) with a few blocks
    boxes      rectangles of mixed sizes, quarter turns (labels, plates)
    flip       asymmetric shapes that may only be turned by 180 degrees
    sheet      one sticker shape in 150 to 220 identical copies, 3 mm apart
    round      circles and rounded rectangles of a few sizes, 2 mm apart
    letters    very concave cut letters (E, F, H, L, T, U, C, S) without rotation
"""
import json
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nest_mixed_instances import closed_ccw  # noqa: E402


def circle(r, k=40):
    return [(r * math.cos(2 * math.pi * i / k), r * math.sin(2 * math.pi * i / k)) for i in range(k)]


def rounded_rect(w, h, r, k=8):
    r = min(r, w / 2, h / 2)
    pts = []
    for cx, cy, a0 in ((w - r, r, -90), (w - r, h - r, 0), (r, h - r, 90), (r, r, 180)):
        for i in range(k + 1):
            a = math.radians(a0 + 90 * i / k)
            pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def star(r, k, inner):
    return [(r * (1 if i % 2 == 0 else inner) * math.cos(math.pi * i / k),
             r * (1 if i % 2 == 0 else inner) * math.sin(math.pi * i / k)) for i in range(2 * k)]


def rect(w, h):
    return [(0, 0), (w, 0), (w, h), (0, h)]


# Letters on a 5 x 7 grid of strokes t wide, scaled by s (cap height 7 s).
LETTERS = {
    'E': [(0, 0), (5, 0), (5, 1), (1, 1), (1, 3), (4, 3), (4, 4), (1, 4), (1, 6), (5, 6), (5, 7), (0, 7)],
    'F': [(0, 0), (1, 0), (1, 3), (4, 3), (4, 4), (1, 4), (1, 6), (5, 6), (5, 7), (0, 7)],
    'H': [(0, 0), (1, 0), (1, 3), (4, 3), (4, 0), (5, 0), (5, 7), (4, 7), (4, 4), (1, 4), (1, 7), (0, 7)],
    'L': [(0, 0), (5, 0), (5, 1), (1, 1), (1, 7), (0, 7)],
    'T': [(2, 0), (3, 0), (3, 6), (5, 6), (5, 7), (0, 7), (0, 6), (2, 6)],
    'U': [(0, 0), (5, 0), (5, 7), (4, 7), (4, 1), (1, 1), (1, 7), (0, 7)],
    'C': [(0, 0), (5, 0), (5, 1), (1, 1), (1, 6), (5, 6), (5, 7), (0, 7)],
    'S': [(0, 0), (5, 0), (5, 4), (1, 4), (1, 6), (5, 6), (5, 7), (0, 7), (0, 3), (4, 3), (4, 1), (0, 1)],
}


QUARTER = [0, 90, 180, 270]


def item(i, demand, points, angles):
    return {"id": i, "demand": demand, "allowed_orientations": angles,
            "shape": {"type": "simple_polygon", "data": closed_ccw(points)}}


def smallbig(rnd):
    items = []
    for _ in range(3):
        w, h = rnd.uniform(120, 250), rnd.uniform(80, 160)
        shape = rect(w, h) if rnd.random() < 0.5 else rounded_rect(w, h, rnd.uniform(10, 40))
        items.append((1, shape, QUARTER))
    for _ in range(12):
        s = rnd.uniform(12, 30)
        shape = rnd.choice([circle(s / 2), rect(s, s * rnd.uniform(0.5, 1)), star(s / 2, 5, 0.45)])
        items.append((rnd.randint(20, 40), shape, QUARTER))
    return items, {}


def thin(rnd):
    items = []
    for _ in range(10):
        a, b = rnd.uniform(250, 700), rnd.uniform(6, 20)
        items.append((rnd.randint(1, 3), rect(a, b), QUARTER))
    for _ in range(4):
        s = rnd.uniform(60, 150)
        items.append((rnd.randint(1, 2), rect(s, s * rnd.uniform(0.6, 1)), QUARTER))
    return items, {}


def boxes(rnd):
    items = []
    for _ in range(14):
        items.append((rnd.randint(1, 6), rect(rnd.uniform(30, 180), rnd.uniform(20, 120)), QUARTER))
    return items, {}


def flip(rnd):
    items = []
    for _ in range(10):
        s = rnd.uniform(40, 120)
        kind = rnd.choice('TLP')
        if kind == 'T':
            shape = [(0, 0), (s * rnd.uniform(0.8, 1.5), 0), (s * rnd.uniform(0, 0.4), s * rnd.uniform(0.5, 1.1))]
        elif kind == 'L':
            a, b = s, s * rnd.uniform(0.25, 0.5)
            shape = [(0, 0), (a, 0), (a, b), (b, b), (b, a * 0.8), (0, a * 0.8)]
        else:
            shape = [(0, 0), (s, 0), (s * 0.8, s * 0.6), (s * 0.3, s * 0.7), (0, s * 0.3)]
        items.append((rnd.randint(2, 8), shape, [0, 180]))
    return items, {}


def sheet(rnd):
    s = rnd.uniform(35, 60)
    shape = rnd.choice([circle(s / 2), rounded_rect(s, s * rnd.uniform(0.55, 0.8), s * 0.15),
                        star(s / 2, 5, 0.5), rect(s, s * 0.6)])
    return [(rnd.randint(150, 220), shape, QUARTER)], {"spacing_mm": 3.0}


def round_(rnd):
    items = []
    for _ in range(6):
        s = rnd.uniform(25, 90)
        if rnd.random() < 0.5:
            shape = circle(s / 2)
        else:
            shape = rounded_rect(s, s * rnd.uniform(0.4, 0.9), s * rnd.uniform(0.1, 0.25))
        items.append((rnd.randint(4, 16), shape, QUARTER))
    return items, {"spacing_mm": 2.0}


def letters(rnd):
    items = []
    for ch in rnd.sample(sorted(LETTERS), 6):
        s = rnd.uniform(12, 30)
        items.append((rnd.randint(2, 6), [(x * s, y * s) for x, y in LETTERS[ch]], [0]))
    return items, {"spacing_mm": 1.0}


CLASSES = {"smallbig": smallbig, "thin": thin, "boxes": boxes, "flip": flip, "sheet": sheet, "round": round_,
           "letters": letters}


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    folder = argv[1]
    seeds = [int(s) for s in argv[2:]] or [1, 2, 3]
    os.makedirs(folder, exist_ok=True)
    for name, make in CLASSES.items():
        for seed in seeds:
            rnd = random.Random(seed * 7919 + sum(map(ord, name)))
            parts, extra = make(rnd)
            doc = {"name": f"{name}-s{seed}", "strip_height": 1000,
                   "items": [item(i, d, p, a) for i, (d, p, a) in enumerate(parts)]}
            doc.update(extra)
            with open(os.path.join(folder, f"{name}-s{seed}.json"), "w") as out:
                json.dump(doc, out)


if __name__ == '__main__':
    main(sys.argv)
