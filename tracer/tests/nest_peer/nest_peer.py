"""Independent checks of nesting geometry with shapely (GEOS).

usage:
  nest_peer.py offset INPUT OURS DISTANCE   -> our area, peer area, Hausdorff distance
  nest_peer.py stroke LINE OURS DISTANCE    -> the same for a ring stroked and filled
  nest_peer.py distances PAIRS              -> one distance per pair of outlines
  nest_peer.py layout PLACED                -> the least distance between any two
                                               placed outlines, then the bounds of all
Outline files: a line "polygon", then per ring a line "ring" followed by one
"x y" line per point; PAIRS holds outlines separated by lines "pair" and "next".
"""
import os
import sys

from shapely.geometry import LineString, MultiPolygon, Polygon
from shapely.ops import unary_union

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from outline_file import parse, read  # noqa: E402


def area_of(polygons):
    shapes = [Polygon(p[0], p[1:]).buffer(0) for p in polygons if p and len(p[0]) >= 3]
    return unary_union(shapes) if shapes else MultiPolygon()


def compare(ours, peer):
    print(ours.area, peer.area, ours.boundary.hausdorff_distance(peer.boundary))


def main():
    mode = sys.argv[1]
    if mode == "offset":
        d = float(sys.argv[4])
        peer = area_of(read(sys.argv[2])).buffer(d, resolution=256, join_style=1)
        compare(area_of(read(sys.argv[3])), peer)
    elif mode == "stroke":
        d = float(sys.argv[4])
        ring = read(sys.argv[2])[0][0]
        band = LineString(ring + [ring[0]]).buffer(d, resolution=256, join_style=1)
        fill = Polygon(ring).buffer(0).buffer(d, resolution=256, join_style=1)
        compare(area_of(read(sys.argv[3])), band.union(fill))
    elif mode == "distances":
        with open(sys.argv[2]) as f:
            text = f.read()
        for pair in text.split("pair\n")[1:]:
            a, b = pair.split("next\n")
            print(area_of(parse(a.splitlines())).distance(area_of(parse(b.splitlines()))))
    elif mode == "layout":
        with open(sys.argv[2]) as f:
            parts = [area_of(parse(p.splitlines())) for p in f.read().split("next\n") if p.strip()]
        least = min((a.distance(b) for i, a in enumerate(parts) for b in parts[:i]), default=1e9)
        bounds = unary_union(parts).bounds
        print(least, *bounds)
    else:
        sys.exit("unknown mode " + mode)


main()
