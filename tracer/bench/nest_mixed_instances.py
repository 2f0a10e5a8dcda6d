#!/usr/bin/env python3
"""Writes a generated strip-packing instance for bench_nest_search_bench.

    nest_mixed_instances.py SEED COUNT KINDS STRIP_HEIGHT NAME [DIR]

COUNT designs of the shape kinds in KINDS (L: L shape, T: triangle, C: open C
shape, R: rectangle, D: diamond, P: convex polygon), sizes 8 to 20, demand 1 or
2, quarter turns allowed, written to DIR/NAME.json in the shared JSON form. The
same arguments always give the same file, so layouts can be compared between
builds. The mixes the nest search is judged on:

    nest_mixed_instances.py 1 20 LTCRDP 60 mixA
    nest_mixed_instances.py 2 40 LTDP 80 mixB
    nest_mixed_instances.py 3 12 CLR 50 mixC
    nest_mixed_instances.py 4 30 LTCRDP 50 mixD
    nest_mixed_instances.py 5 16 LRT 40 mixE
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
    if kind == 'D':
        return [(0, -s * 0.6), (s * 0.4, 0), (0, s * 0.6), (-s * 0.4, 0)]
    return convex(s * 0.6, random.randint(5, 9))


def closed_ccw(points):
    """Counter-clockwise, closed, moved to non-negative coordinates."""
    n = len(points)
    area = sum(points[i][0] * points[(i + 1) % n][1] - points[(i + 1) % n][0] * points[i][1] for i in range(n))
    if area < 0:
        points = points[::-1]
    mx, my = min(x for x, _ in points), min(y for _, y in points)
    points = [[round(x - mx, 3), round(y - my, 3)] for x, y in points]
    return points + [points[0]]


def main(argv):
    if len(argv) not in (6, 7):
        sys.exit(__doc__)
    seed, count, kinds, height, name = int(argv[1]), int(argv[2]), argv[3], float(argv[4]), argv[5]
    folder = argv[6] if len(argv) == 7 else '.'
    random.seed(seed)
    items = []
    for i in range(count):
        kind = random.choice(kinds)
        items.append({"id": i, "demand": random.choice([1, 1, 1, 2]), "allowed_orientations": [0.0, 90.0, 180.0, 270.0],
                      "shape": {"type": "simple_polygon", "data": closed_ccw(shape(kind, random.uniform(8, 20)))}})
    with open(os.path.join(folder, name + '.json'), 'w') as out:
        json.dump({"name": name, "strip_height": height, "items": items}, out)


if __name__ == '__main__':
    main(sys.argv)
