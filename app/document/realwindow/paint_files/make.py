#!/usr/bin/python3
"""Writes the producer-made files of the opened-paint real-window test into the current
folder: a cairo page (a Coons mesh and a repeated surface pattern) and two matplotlib
figures (hatched bars; a Gouraud-shaded triangulation)."""
import math

import cairo
import matplotlib

matplotlib.use("pdf")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

surface = cairo.PDFSurface("cairo-mesh-and-pattern.pdf", 300, 200)
cr = cairo.Context(surface)
mesh = cairo.MeshPattern()
mesh.begin_patch()
mesh.move_to(20, 20)
mesh.curve_to(60, 0, 100, 40, 140, 20)
mesh.curve_to(160, 60, 120, 100, 140, 180)
mesh.curve_to(100, 160, 60, 200, 20, 180)
mesh.curve_to(40, 140, 0, 60, 20, 20)
for corner, rgb in enumerate([(1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 0)]):
    mesh.set_corner_color_rgb(corner, *rgb)
mesh.end_patch()
cr.set_source(mesh)
cr.paint()
tile = cairo.RecordingSurface(cairo.CONTENT_COLOR_ALPHA, cairo.Rectangle(0, 0, 16, 16))
t = cairo.Context(tile)
t.set_source_rgb(0.1, 0.3, 0.9)
t.arc(8, 8, 5, 0, 2 * math.pi)
t.fill()
t.set_source_rgb(0.9, 0.5, 0)
t.rectangle(0, 0, 4, 16)
t.fill()
pattern = cairo.SurfacePattern(tile)
pattern.set_extend(cairo.EXTEND_REPEAT)
matrix = cairo.Matrix()
matrix.rotate(0.3)
pattern.set_matrix(matrix)
cr.set_source(pattern)
cr.arc(220, 100, 70, 0, 2 * math.pi)
cr.fill()
surface.finish()

fig, ax = plt.subplots(figsize=(4, 3))
ax.bar([0, 1, 2], [3, 5, 2], hatch="//", color="none", edgecolor="tab:blue")
ax.bar([3], [4], hatch="o.", color="tab:orange", edgecolor="k")
fig.savefig("matplotlib-hatches.pdf", metadata={"CreationDate": None})

fig, ax = plt.subplots(figsize=(4, 3))
x, y = np.meshgrid(np.linspace(0, 1, 6), np.linspace(0, 1, 5))
ax.tripcolor(x.ravel(), y.ravel(), np.sin(3 * x.ravel()) * np.cos(2 * y.ravel()), shading="gouraud")
fig.savefig("matplotlib-gouraud.pdf", metadata={"CreationDate": None})
