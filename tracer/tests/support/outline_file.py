"""The outline files the engine's peer tests write for shapely: a line
"polygon", then per ring a line "ring" followed by one "x y" line per point.
"""


def parse(lines):
    """The polygons of the lines: per polygon its rings, per ring its points."""
    polygons = []
    for line in lines:
        word = line.split()
        if not word:
            continue
        if word[0] == "polygon":
            polygons.append([])
        elif word[0] == "ring":
            polygons[-1].append([])
        else:
            polygons[-1][-1].append((float(word[0]), float(word[1])))
    return polygons


def read(path):
    with open(path) as f:
        return parse(f.readlines())
