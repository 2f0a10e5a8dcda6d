#!/usr/bin/env python3
"""Writes a generated strip-packing instance for bench_nest_search_bench.

    nest_mixed_instances.py SEED COUNT KINDS STRIP_HEIGHT NAME [DIR] [OPTION ...]

COUNT designs of the shape kinds in KINDS (L: L shape, T: triangle, C: open C
shape, R: rectangle, D: diamond, P: convex polygon, I: long thin bar, S: star
with deep notches, O: frame around a hole, written as a polygon with an inner
ring), sizes 8 to 20, demand 1 or 2, quarter turns allowed,
written to DIR/NAME.json in the shared JSON form. The same arguments always
give the same file, so layouts can be compared between builds. Options:

    --sizes=LO,HI     sizes of the designs instead of 8 to 20
    --angles=A,B,...  the allowed orientations in degrees instead of quarter
                      turns; --angles=15 means every 15 degrees
    --demand=LO,HI    copies per design, uniform, instead of 1 or 2
    --spacing=MM      spacing between designs on the 1000 mm roll the bench
    --margin=MM       scales the strip to; margin at every edge of the roll

The mixes the nest search is judged on:

    nest_mixed_instances.py 1 20 LTCRDP 60 mixA
    nest_mixed_instances.py 2 40 LTDP 80 mixB
    nest_mixed_instances.py 3 12 CLR 50 mixC
    nest_mixed_instances.py 4 30 LTCRDP 50 mixD
    nest_mixed_instances.py 5 16 LRT 40 mixE
    nest_mixed_instances.py 6 50 RPDT 60 small . --sizes=3,8
    nest_mixed_instances.py 7 7 LCRP 80 large . --sizes=22,45
    nest_mixed_instances.py 8 20 IRL 60 thin
    nest_mixed_instances.py 9 14 SC 60 concave
    nest_mixed_instances.py 10 24 PDR 50 convex
    nest_mixed_instances.py 11 20 LTCRDP 60 spaced . --spacing=5 --margin=10
    nest_mixed_instances.py 12 20 LTCRDP 60 upright . --angles=0
    nest_mixed_instances.py 13 18 LTRP 24 narrow . --sizes=5,14
    nest_mixed_instances.py 14 12 LTCP 50 steps15 . --angles=15
    nest_mixed_instances.py 15 6 LRTC 60 repeats . --demand=4,10
    nest_mixed_instances.py 16 16 OTRS 60 holed . --sizes=6,24
"""
import json
import math
import os
import random
import sys


def convex(r, k):
    angles = sorted(random.uniform(0, 2 * math.pi) for _ in range(k))
    return [(r * random.uniform(0.6, 1) * math.cos(a), r * random.uniform(0.6, 1) * math.sin(a)) for a in angles]


def shape(kind, s):
    if kind == 'L':
        a, b = s * random.uniform(0.8, 1.6), s * random.uniform(0.3, 0.6)
        return [(0, 0), (a, 0), (a, b), (b, b), (b, a * 0.9), (0, a * 0.9)]
    if kind == 'T':
        return [(0, 0), (s * random.uniform(0.8, 1.6), 0), (s * random.uniform(0, 1), s * random.uniform(0.5, 1.2))]
    if kind == 'C':
        w, h, t = s * 1.2, s, s * 0.3
        return [(0, 0), (w, 0), (w, t), (t, t), (t, h - t), (w, h - t), (w, h), (0, h)]
    if kind == 'R':
        return [(0, 0), (s * random.uniform(0.4, 1.5), 0), (s * random.uniform(0.4, 1.5), s * random.uniform(0.3, 1)),
                (0, s * random.uniform(0.3, 1))]
    if kind == 'I':
        a, b = s * random.uniform(1.8, 3.0), s * random.uniform(0.1, 0.2)
        return [(0, 0), (a, 0), (a, b), (0, b)]
    if kind == 'S':
        k, inner = random.randint(4, 7), random.uniform(0.25, 0.4)
        return [(s * 0.6 * (1 if i % 2 == 0 else inner) * math.cos(math.pi * i / k),
                 s * 0.6 * (1 if i % 2 == 0 else inner) * math.sin(math.pi * i / k)) for i in range(2 * k)]
    if kind == 'D':
        return [(0, -s * 0.6), (s * 0.4, 0), (0, s * 0.6), (-s * 0.4, 0)]
    return convex(s * 0.6, random.randint(5, 9))


def frame(s):
    """Outer ring and hole of a rectangular frame."""
    w, h = s * random.uniform(0.8, 1.4), s * random.uniform(0.6, 1.0)
    t = s * random.uniform(0.12, 0.22)
    return [(0, 0), (w, 0), (w, h), (0, h)], [(t, t), (w - t, t), (w - t, h - t), (t, h - t)]


def closed_ccw(points):
    """Counter-clockwise, closed, moved to non-negative coordinates."""
    n = len(points)
    area = sum(points[i][0] * points[(i + 1) % n][1] - points[(i + 1) % n][0] * points[i][1] for i in range(n))
    if area < 0:
        points = points[::-1]
    mx, my = min(x for x, _ in points), min(y for _, y in points)
    points = [[round(x - mx, 3), round(y - my, 3)] for x, y in points]
    return points + [points[0]]


def numbers(text):
    return [float(v) for v in text.split(',')]


def main(argv):
    options = dict(a[2:].split('=', 1) for a in argv[1:] if a.startswith('--') and '=' in a)
    argv = [a for a in argv if not a.startswith('--')]
    if len(argv) not in (6, 7) or not set(options) <= {'sizes', 'angles', 'demand', 'spacing', 'margin'}:
        sys.exit(__doc__)
    seed, count, kinds, height, name = int(argv[1]), int(argv[2]), argv[3], float(argv[4]), argv[5]
    folder = argv[6] if len(argv) == 7 else '.'
    lo, hi = numbers(options.get('sizes', '8,20'))
    angles = numbers(options.get('angles', '0,90,180,270'))
    if angles == [15.0]:
        angles = [15.0 * k for k in range(24)]
    random.seed(seed)
    items = []
    for i in range(count):
        kind = random.choice(kinds)
        if 'demand' in options:
            few, many = numbers(options['demand'])
            demand = random.randint(int(few), int(many))
        else:
            demand = random.choice([1, 1, 1, 2])
        size = random.uniform(lo, hi)
        if kind == 'O':
            # The outer ring starts at the origin, so the hole keeps its place
            # unmoved; it turns clockwise, against the outer ring.
            outer, hole = frame(size)
            hole = [[round(x, 3), round(y, 3)] for x, y in reversed(hole)]
            data = {"outer": closed_ccw(outer), "inner": [hole + [hole[0]]]}
            item_shape = {"type": "polygon", "data": data}
        else:
            item_shape = {"type": "simple_polygon", "data": closed_ccw(shape(kind, size))}
        items.append({"id": i, "demand": demand, "allowed_orientations": angles, "shape": item_shape})
    doc = {"name": name, "strip_height": height, "items": items}
    for key in ('spacing', 'margin'):
        if key in options:
            doc[key + '_mm'] = float(options[key])
    with open(os.path.join(folder, name + '.json'), 'w') as out:
        json.dump(doc, out)


if __name__ == '__main__':
    main(sys.argv)
