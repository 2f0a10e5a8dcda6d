"""Offsets a polygon set with shapely (GEOS) and compares it with ours.

usage: offset_peer.py INPUT OURS JOIN DISTANCE
INPUT and OURS hold polygons: a line "polygon", then per ring a line "ring"
followed by one "x y" line per point. JOIN is round, mitre or bevel.
Prints: our area, the peer's area, and the Hausdorff distance of the boundaries.
"""
import os
import sys

from shapely.geometry import MultiPolygon, Point, Polygon
from shapely.ops import unary_union

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import outline_file  # noqa: E402


def read(path):
    polygons = outline_file.read(path)
    shapes = [Polygon(p[0], p[1:]) for p in polygons if p and len(p[0]) >= 3]
    return unary_union(shapes) if shapes else MultiPolygon()


def dense(boundary, step=0.4):
    parts = getattr(boundary, "geoms", [boundary])
    for part in parts:
        n = max(int(part.length / step), 1)
        for i in range(n):
            yield part.interpolate(i * part.length / n)


def one_way(a, b):
    return max((b.distance(p) for p in dense(a)), default=0.0)


def main():
    source, ours_path, join, distance = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    styles = {"round": 1, "mitre": 2, "bevel": 3}
    peer = read(source).buffer(distance, resolution=64, join_style=styles[join], mitre_limit=4.0)
    ours = read(ours_path)
    h = max(one_way(ours.boundary, peer.boundary), one_way(peer.boundary, ours.boundary))
    print(repr(ours.area), repr(peer.area), repr(h))


main()
