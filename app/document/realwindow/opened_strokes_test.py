#!/usr/bin/python3
"""What the window shows of opened artwork's lines is what a reader renders, in the real
program: dashes and their phases, ends, joins, miter limits, lines painted with a
gradient or a tiling pattern, and shadings that stop at their ends, in PDFs written here, an SVG, a PDF drawn with cairo and one plotted with
matplotlib (strokes/README.md says how those two were made). Each file is opened at
start-up in Xvfb; the program's pane dump holds the window's preview, which must match a
reader's render of the file (poppler for PDF, rsvg-convert for SVG): the share of pixels
differing beyond a 10 % fuzz stays within what two readers differ by on the same file
(poppler against Ghostscript, on the PDF itself or the one rsvg-convert makes of the SVG),
or 1 % where they agree more closely than that.

    opened_strokes_test.py <kestraline program> <harness folder>
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# It puts the harness on the path, and runs the program it is given.
from opened_pictures_test import (differing_share, ghostscript_render, pane_preview, reader_render,  # noqa: E402
                                  run_each, verdict)
from steps import pdf_bytes  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "strokes")
LEAST_ALLOWED = 0.01


def stream(content, entries=b""):
    content = content.strip()
    return b"<< %s /Length %d >>\nstream\n" % (entries, len(content)) + content + b"\nendstream"


def page(width, height, content, resources=b"", more=()):
    """A one-page PDF; `more` are objects 5, 6 and on, for the resources to refer to."""
    return pdf_bytes([b"<< /Type /Catalog /Pages 2 0 R >>",
                      b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                      b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents 4 0 R /Resources << %s >> >>"
                      % (width, height, resources),
                      stream(content)] + list(more))


DASHES = page(240, 160, b"""
0 0 0.8 RG 4 w
[12 6] 0 d 20 145 m 220 145 l S
[12 6] 9 d 20 130 m 220 130 l S
[10] 0 d 20 115 m 220 115 l S
1 J [0 10] 0 d 6 w 20 100 m 215 100 l S
0 J /D gs 3 w 20 20 60 45 re S
[16 5] 2 d 1 j 8 w 110 20 m 150 60 l 190 20 l 220 60 l S
""", b"/ExtGState << /D << /D [[8 4 2 4] 3] >> >>")

# Dashes of no length with square ends print squares turned the way the line runs.
# poppler leaves them out, so this one file is held to Ghostscript's render.
SQUARE_DOTS = page(200, 100, b"""
0.5 0 0.5 RG 8 w 2 J [0 14] 0 d 20 80 m 185 80 l S
[0 16] 4 d 20 20 m 80 60 l 180 20 l S
""")

CAPS_AND_JOINS = page(300, 200, b"""
0.6 0 0 RG 12 w
0 J 20 175 m 80 175 l S 1 J 110 175 m 170 175 l S 2 J 200 175 m 260 175 l S
0 0.4 0 RG 10 w 0 J
0 j 20 100 m 45 140 l 70 100 l 95 140 l S
1 j 110 100 m 135 140 l 160 100 l 185 140 l S
2 j 200 100 m 225 140 l 250 100 l 275 140 l S
0 0 0.5 RG 6 w 0 j
40 20 m 60 75 l 80 20 l S
4 M 120 20 m 140 75 l 160 20 l S
/M gs 200 20 m 220 75 l 240 20 l S
""", b"/ExtGState << /M << /ML 1.5 >> >>")

SHADED_LINES = page(300, 220, b"""
/Pattern CS /P0 SCN 14 w 30 30 160 100 re S
/P1 SCN 10 w 1 J [20 10] 0 d 40 170 m 120 215 200 130 260 170 c S
""", b"/Pattern << /P0 << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [30 0 190 0] "
     b"/Function << /FunctionType 2 /Domain [0 1] /C0 [0.9 0.1 0.1] /C1 [0.1 0.1 0.9] /N 1 >> "
     b"/Extend [true true] >> >> "
     b"/P1 << /PatternType 2 /Shading << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [150 170 0 150 170 120] "
     b"/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0.9 0] /C1 [0 0.4 0] /N 1 >> /Extend [true true] >> >> >>")

# Lines painted with tiles: a coloured cell on a rectangle's edges, an uncoloured one
# turned and in the line's green on a dashed line with round ends.
TILED_LINES = page(300, 220, b"""
/Pattern CS /T SCN 16 w 30 30 160 100 re S
/UP CS 0 0.5 0 /U SCN 12 w 1 J [24 12] 0 d 30 180 m 270 180 l S
""", b"/Pattern << /T 5 0 R /U 6 0 R >> /ColorSpace << /UP [/Pattern /DeviceRGB] >>",
    [stream(b"0.9 0.1 0.1 rg 0 0 6 6 re f 0.1 0.1 0.8 rg 6 6 6 6 re f",
            b"/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 12 12] /XStep 12 /YStep 12 /Resources << >>"),
     stream(b"0 0 6 2 re f", b"/PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 6 6] /XStep 6 /YStep 6 "
                             b"/Matrix [0.7 0.7 -0.7 0.7 0 0] /Resources << >>")])

# Shadings that stop at their ends: by sh in a clip wider than the ramp, a radial one
# filling a rectangle, and one going on only past its start painting a line.
RAMP = b"/Function << /FunctionType 2 /Domain [0 1] /C0 [0.9 0.6 0] /C1 [0.1 0.2 0.7] /N 1 >>"
STOPPED_SHADINGS = page(300, 200, b"""
q 20 120 260 60 re W n /A sh Q
/Pattern cs /R scn 20 20 120 80 re f
/Pattern CS /L SCN 12 w 160 30 m 280 90 l S
""", b"/Shading << /A << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [80 0 220 0] " + RAMP + b" >> >> "
     b"/Pattern << /R << /PatternType 2 /Shading << /ShadingType 3 /ColorSpace /DeviceRGB "
     b"/Coords [80 60 10 80 60 35] " + RAMP + b" >> >> "
     b"/L << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [160 0 230 0] " + RAMP +
     b" /Extend [true false] >> >> >>")

SVG = """<svg xmlns="http://www.w3.org/2000/svg" width="320" height="200">
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="#d00"/>
<stop offset="1" stop-color="#00d"/></linearGradient>
<radialGradient id="r" cx="0.5" cy="0.5" r="0.5"><stop offset="0" stop-color="#ff0"/>
<stop offset="1" stop-color="#060"/></radialGradient></defs>
<path d="M20 30 H300" stroke="#333" stroke-width="6" stroke-dasharray="18 8 4 8" stroke-dashoffset="5"/>
<path d="M20 55 H300" stroke="#a00" stroke-width="10" stroke-linecap="round" stroke-dasharray="0 20"/>
<polyline points="20,140 60,80 100,140 140,80" fill="none" stroke="#050" stroke-width="12" stroke-linejoin="bevel"/>
<polyline points="160,140 180,80 200,140" fill="none" stroke="#005" stroke-width="8" stroke-miterlimit="2"/>
<polyline points="220,140 240,80 260,140" fill="none" stroke="#005" stroke-width="8" stroke-linecap="square"/>
<rect x="30" y="160" width="120" height="30" fill="none" stroke="url(#g)" stroke-width="8"/>
<circle cx="230" cy="175" r="18" fill="none" stroke="url(#r)" stroke-width="10" stroke-dasharray="10 5"/>
</svg>
"""


# The files whose reference is Ghostscript's render rather than the usual reader's.
HELD_TO_GHOSTSCRIPT = {"square dots PDF"}
# Tiles on a turned lattice are drawn near the render's scale and resampled onto the
# page, as such pattern fills are: their edges may differ by a point more than the
# readers' do.
TILED = {"lines painted with tiles PDF": 0.01}


def make_files(folder):
    files = {}
    for name, data in (("dashes PDF", DASHES), ("square dots PDF", SQUARE_DOTS),
                       ("caps and joins PDF", CAPS_AND_JOINS), ("lines painted with a gradient PDF", SHADED_LINES),
                       ("lines painted with tiles PDF", TILED_LINES), ("shadings stopped at their ends PDF", STOPPED_SHADINGS)):
        path = os.path.join(folder, name.replace(" ", "-") + ".pdf")
        with open(path, "wb") as f:
            f.write(data)
        files[name] = path
    svg = os.path.join(folder, "strokes.svg")
    with open(svg, "w") as f:
        f.write(SVG)
    files["strokes SVG"] = svg
    for name, fixture in (("cairo PDF", "cairo-strokes.pdf"), ("matplotlib PDF", "matplotlib-lines.pdf")):
        files[name] = shutil.copy(os.path.join(FIXTURES, fixture), os.path.join(folder, fixture))
    return files


def readers_floor(path, folder):
    """How far poppler and Ghostscript differ on the file (an SVG: on rsvg-convert's PDF of
    it), and Ghostscript's render."""
    pdf = path
    if path.endswith(".svg"):
        pdf = os.path.join(folder, "rsvg.pdf")
        subprocess.run(["rsvg-convert", "-f", "pdf", "-o", pdf, path], check=True)
    poppler, gs = os.path.join(folder, "poppler.png"), os.path.join(folder, "gs.png")
    reader_render(pdf, poppler)
    ghostscript_render(pdf, gs, smooth=True)
    return differing_share(poppler, gs, folder), gs


def check_strokes(name, path, work, reference):
    floor, gs = readers_floor(path, work)
    held_to_gs = name in HELD_TO_GHOSTSCRIPT
    if held_to_gs:
        reference = gs
    preview, opened = pane_preview(path, work)
    assert opened and opened[0].rstrip().endswith(" shapes)"), f"{name} did not open: {opened}"
    share = differing_share(preview, reference, work)
    # Where poppler leaves something out, the readers' difference is no allowance.
    allowed = LEAST_ALLOWED if held_to_gs else max(floor, LEAST_ALLOWED) + TILED.get(name, 0)
    return verdict(name, share, allowed, "Ghostscript's" if held_to_gs else "the reader's",
                   f" (poppler against Ghostscript: {floor:.2%})")


def main():
    run_each("kl-opened-strokes-", make_files, check_strokes)

if __name__ == "__main__":
    main()
