#!/usr/bin/python3
"""Tiling patterns, mesh shadings and SVG patterns of opened artwork are shown as a reader
renders them, in the real program: small PDFs written here (a coloured pattern under a
matrix, an uncoloured one in two colours, free-form and lattice triangle meshes, a Coons
patch filling a shape with a hole and a tensor patch through a function), files made by
cairo, matplotlib, Inkscape (its SVG and PDF) and LibreOffice Draw (paint_files/), and an
SVG with patterns, opened at start-up in Xvfb.
The window's preview from the program's pane dump is compared with poppler's render of
each PDF (rsvg-convert's of the SVG): the share of pixels differing beyond a 10 % fuzz
may pass the readers' own disagreement on the file (Ghostscript's render against
poppler's; for an SVG, on rsvg-convert's PDF of it) by one point at most, as each reader smooths a pattern's and a mesh's edges
in its own way.

    opened_paint_test.py <kestraline program> <harness folder>
"""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from opened_pictures_test import (differing_share, ghostscript_render, pane_preview, reader_render,  # noqa: E402
                                  run_each, verdict)
from steps import pdf_bytes  # noqa: E402

FILES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "paint_files")
MARGIN = 0.01


def stream(head, data):
    return head + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def page(content, resources, extra):
    return pdf_bytes([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                      b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 240 160] /Contents 4 0 R /Resources %s >>"
                      % resources, stream(b"<<", content)] + extra)


def tiling(head, cell):
    return stream(b"<< /PatternType 1 /TilingType 1 " + head, cell)


def vertex(flag, x, y, r, g, b):
    return (bytes([flag]) if flag is not None else b"") + bytes([x, y, r, g, b])


def points(ps):
    return b"".join(struct.pack(">HH", int(x * 100), int(y * 100)) for x, y in ps)


def hand_written():
    cell = b"1 0 0 rg 0 0 6 6 re f 0 0 1 rg 6 6 4 4 re f 0 0.6 0 RG 1 w 0 10 m 10 0 l S"
    rgb8 = b"/ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 255 0 255 0 1 0 1 0 1]"
    patch = b"/ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 /BitsPerFlag 8"
    coons = b"\0" + points([(10, 10), (10, 50), (30, 90), (10, 130), (50, 150), (90, 110), (130, 130), (110, 90),
                            (140, 50), (130, 10), (90, 30), (50, 0)]) + bytes([255, 0, 0, 0, 255, 0, 0, 0, 255,
                                                                               255, 255, 0])
    tensor = b"\0" + points([(150, 10), (150, 50), (150, 90), (150, 130), (170, 130), (210, 130), (230, 130),
                             (230, 90), (230, 50), (230, 10), (210, 10), (170, 10), (200, 40), (160, 90),
                             (220, 120), (190, 60)]) + bytes([0, 128, 255, 0])
    return {
        "coloured tiling PDF": page(
            b"0.9 0.9 0.9 rg 0 0 240 160 re f /Pattern cs /P0 scn 20 20 90 120 re f "
            b"/P1 scn 130 20 m 220 20 l 175 140 l h f", b"<< /Pattern << /P0 5 0 R /P1 6 0 R >> >>",
            [tiling(b"/PaintType 1 /BBox [0 0 10 10] /XStep 12 /YStep 12 /Matrix [1.5 0 0 1.5 3 2]", cell),
             tiling(b"/PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Matrix [0.7 0.7 -0.7 0.7 0 0]", cell)]),
        "uncoloured tiling PDF": page(
            b"/CS0 cs 0 0.6 0 /U scn 20 20 90 120 re f 1 0 1 /U scn 130 20 90 120 re f",
            b"<< /ColorSpace << /CS0 [/Pattern /DeviceRGB] >> /Pattern << /U 5 0 R >> >>",
            [tiling(b"/PaintType 2 /BBox [0 0 8 8] /XStep 8 /YStep 8 /Resources << >>", b"0 0 4 8 re f 1 w 0 0 m 8 8 l S")]),
        "triangle meshes PDF": page(
            b"q 0 0 200 160 re W n /M4 sh Q /M5 sh", b"<< /Shading << /M4 5 0 R /M5 6 0 R >> >>",
            [stream(b"<< /ShadingType 4 /BitsPerFlag 8 " + rgb8,
                    vertex(0, 10, 10, 255, 0, 0) + vertex(0, 110, 10, 0, 255, 0) + vertex(0, 60, 100, 0, 0, 255)
                    + vertex(1, 150, 100, 255, 255, 0)),
             stream(b"<< /ShadingType 5 /VerticesPerRow 3 " + rgb8,
                    b"".join(vertex(None, *v) for v in [(160, 10, 255, 0, 0), (200, 10, 0, 255, 0),
                                                        (235, 10, 0, 0, 255), (160, 60, 255, 255, 0),
                                                        (200, 60, 0, 255, 255), (235, 60, 255, 0, 255)]))]),
        "patch meshes PDF": page(
            b"/Pattern cs /C scn 20 20 m 120 20 l 120 140 l 20 140 l h 60 80 m 90 80 l 90 100 l 60 100 l h f* /T sh",
            b"<< /Pattern << /C 7 0 R >> /Shading << /T 6 0 R >> >>",
            [stream(b"<< /ShadingType 6 " + patch + b" /Decode [0 655.35 0 655.35 0 1 0 1 0 1]", coons),
             stream(b"<< /ShadingType 7 " + patch + b" /Decode [0 655.35 0 655.35 0 1] /Function << "
                    b"/FunctionType 2 /Domain [0 1] /C0 [1 0.5 0] /C1 [0 0.2 0.8] /N 1 >>", tensor),
             b"<< /PatternType 2 /Shading 5 0 R >>"]),
    }


SVG = ('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="320" '
       'height="200"><defs><pattern id="dots" patternUnits="userSpaceOnUse" width="20" height="20" '
       'patternTransform="rotate(20) scale(1.2)"><rect width="20" height="20" fill="#ffe9a8"/>'
       '<circle cx="10" cy="10" r="6" fill="#d03030"/><path d="M0 0L20 20" stroke="#2050c0" stroke-width="2"/>'
       '</pattern><pattern id="stripes" patternUnits="objectBoundingBox" width="0.1" height="0.25">'
       '<rect width="6" height="12" fill="#208040"/></pattern>'
       '<pattern id="inherit" xlink:href="#dots" patternTransform="scale(0.6)"/></defs>'
       '<rect x="10" y="10" width="140" height="180" fill="url(#dots)" stroke="black" stroke-width="2"/>'
       '<ellipse cx="235" cy="60" rx="75" ry="50" fill="url(#stripes)"/>'
       '<circle cx="235" cy="150" r="45" fill="url(#inherit)"/></svg>')


def make_files(folder):
    files = {}
    for name, data in hand_written().items():
        path = os.path.join(folder, name.replace(" ", "-") + ".pdf")
        with open(path, "wb") as f:
            f.write(data)
        files[name] = path
    for name in sorted(os.listdir(FILES)):
        if name.endswith((".pdf", ".svg")):
            files[name] = os.path.join(FILES, name)
    svg = os.path.join(folder, "patterns.svg")
    with open(svg, "w") as f:
        f.write(SVG)
    files["SVG patterns"] = svg
    return files


def floor_of(path, reference, work):
    """How far the readers differ on the file: Ghostscript's render against poppler's (an
    SVG: on rsvg-convert's PDF of it)."""
    if path.endswith(".svg"):
        pdf, reference = os.path.join(work, "rsvg.pdf"), os.path.join(work, "rsvg-poppler.png")
        subprocess.run(["rsvg-convert", "-f", "pdf", "-o", pdf, path], check=True)
        reader_render(pdf, reference)
        path = pdf
    other = os.path.join(work, "ghostscript.png")
    ghostscript_render(path, other)
    return differing_share(other, reference, work)


def check_paint(name, path, work, reference):
    preview, opened = pane_preview(path, work)
    assert opened, f"{name} did not open"
    with open(os.path.join(work, "program.log"), encoding="utf-8") as f:
        shown_empty = [line for line in f if "shown empty" in line]
    share, floor = differing_share(preview, reference, work), floor_of(path, reference, work)
    return verdict(name, share, floor + MARGIN, note=f" (the readers differ by {floor:.2%})",
                   failure=shown_empty[0].strip() if shown_empty else "")


def main():
    run_each("kl-opened-paint-", make_files, check_paint)


if __name__ == "__main__":
    main()
