#!/usr/bin/python3
"""What the window shows of transparent artwork is what a reader renders, in the real
program: soft masks (by luminosity, with a backdrop colour, by alpha), blend modes,
knockout (of a few shapes and of hundreds), isolated and faded groups, a mask and a blend
inside a pattern's cell in PDFs written here, the same drawn by cairo into
a PDF, a matplotlib figure of translucent areas, dots and a picture (made once, see
fixtures/README.md), an SVG with group opacity, masks and a blend mode, and an SVG of lettering
placed in the ways drawing programs place it, opened at start-up in
Xvfb. The program's pane dump of each must match poppler's render of the PDF (or
rsvg-convert's of the SVG) up to a small share of pixels differing beyond a 10 % fuzz;
where poppler draws a knockout group or a mask's backdrop colour otherwise than the
format says, Ghostscript's render is the reference. Each PDF's line also gives the
readers' own floor: how far poppler's render and Ghostscript's differ on it.

    opened_transparency_test.py <kestraline program> <harness folder>
"""
import os
import sys

PROGRAM, HARNESS = sys.argv[1], sys.argv[2]
sys.path.insert(0, HARNESS)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from steps import pdf_bytes  # noqa: E402
import opened_pictures_test as pictures  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")

# Masks and blends are drawn by another rasteriser than the reader's; their edges and
# a gradient mask's steps move a few pixels.
MOST_DIFFERING = 0.01
# Poppler smooths the edges inside a pattern's cell by a pixel where the cell's own
# drawing has them sharp (Ghostscript has them sharp too, but draws the mask darker);
# drawn plain, the cell differs by far more than this.
MOST_DIFFERING_IN_CELLS = 0.03

BACKGROUND = b"0.9 0.9 0.2 rg 10 10 220 100 re f "


def page(content, resources, extra=()):
    """A 240 x 120 pt page of `content` with `resources`; `extra` objects follow as 5, 6 ..."""
    return pdf_bytes([b"<< /Type /Catalog /Pages 2 0 R >>",
                      b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                      b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 240 120] /Contents 4 0 R "
                      b"/Resources " + resources + b" >>",
                      b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"] + list(extra))


def form(content, group=b"", resources=b"<< >>"):
    return (b"<< /Type /XObject /Subtype /Form /BBox [0 0 240 120] /Resources " + resources + group
            + b" /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")


# Files poppler draws otherwise than the format says: it composes a knockout group as
# a plain one and gives a luminosity mask's backdrop colour another weight.
BY_GHOSTSCRIPT = {"mask backdrop PDF", "knockout group PDF", "large knockout group PDF"}


def tiling(head, cell):
    return (b"<< /PatternType 1 /TilingType 1 /PaintType 1 " + head + b" /Length %d >>\nstream\n" % len(cell) + cell
            + b"\nendstream")


def hand_written(folder):
    """One small PDF per kind of transparency, each over a yellow background."""
    mask_group = b" /Group << /S /Transparency /CS /DeviceRGB >>"
    isolated = b" /Group << /S /Transparency /I true >>"
    knockout = b" /Group << /S /Transparency /I true /K true >>"
    boxes = b"1 0 0 rg 30 20 100 70 re f 0 0 1 rg 90 40 120 60 re f"
    files = {
        # The left half of the mask white, a band of it mid grey, the rest black.
        "luminosity mask": page(BACKGROUND + b"/M gs " + boxes,
                                b"<< /ExtGState << /M << /SMask << /S /Luminosity /G 5 0 R >> >> >> >>",
                                [form(b"1 g 0 0 120 120 re f 0.5 g 120 0 60 120 re f", mask_group)]),
        # Grey where the mask paints nothing: the boxes show at 30 % outside its circle-ish box.
        "mask backdrop": page(BACKGROUND + b"/M gs " + boxes,
                              b"<< /ExtGState << /M << /SMask << /S /Luminosity /BC [0.3] /G 5 0 R >> >> >> >>",
                              [form(b"1 g 60 30 120 60 re f", mask_group)]),
        # The mask turned around: the boxes show where the mask's group paints nothing.
        "mask transfer function": page(BACKGROUND + b"/M gs " + boxes,
                                       b"<< /ExtGState << /M << /SMask << /S /Luminosity /G 5 0 R /TR << "
                                       b"/FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >> >> >> >> >>",
                                       [form(b"1 g 60 30 120 60 re f", mask_group)]),
        "alpha mask": page(BACKGROUND + b"/M gs " + boxes,
                           b"<< /ExtGState << /M << /SMask << /S /Alpha /G 5 0 R >> >> >> >>",
                           [form(b"/H gs 0 g 20 0 200 120 re f", mask_group,
                                 b"<< /ExtGState << /H << /ca 0.35 >> >> >>")]),
        "multiply": page(BACKGROUND + b"1 0 0 rg 30 20 100 70 re f /B gs 0 1 1 rg 90 40 120 60 re f",
                         b"<< /ExtGState << /B << /BM /Multiply >> >> >>"),
        "screen and darken": page(BACKGROUND + b"/S gs 0 0 1 rg 30 20 100 70 re f /D gs 0.2 0.6 0.3 rg "
                                  b"90 40 120 60 re f",
                                  b"<< /ExtGState << /S << /BM /Screen >> /D << /BM [/Darken /Normal] >> >> >>"),
        # Half-clear boxes in a knockout group: the blue one takes the red one's place.
        "knockout group": page(BACKGROUND + b"/X Do", b"<< /XObject << /X 5 0 R >> >>",
                               [form(b"/H gs " + boxes, knockout, b"<< /ExtGState << /H << /ca 0.5 >> >> >>")]),
        # Multiply inside an isolated group meets nothing: the box keeps its colour.
        "isolated group": page(BACKGROUND + b"/X Do", b"<< /XObject << /X 5 0 R >> >>",
                               [form(b"/B gs 0 1 1 rg 40 30 160 60 re f", isolated,
                                     b"<< /ExtGState << /B << /BM /Multiply >> >> >>")]),
        # The group at 40 %: where the boxes overlap the red one does not show through.
        "faded group": page(BACKGROUND + b"/F gs /X Do", b"<< /ExtGState << /F << /ca 0.4 >> >> "
                            b"/XObject << /X 5 0 R >> >>", [form(boxes, isolated)]),
        # A group multiplied onto the page, and masked as a whole.
        "masked group": page(BACKGROUND + b"/M gs /X Do",
                             b"<< /ExtGState << /M << /BM /Multiply /SMask << /S /Luminosity /G 6 0 R >> >> >> "
                             b"/XObject << /X 5 0 R >> >>",
                             [form(boxes, isolated), form(b"0.6 g 0 0 160 120 re f", mask_group)]),
        # A pattern whose cell multiplies a box onto its red one and fades a band out
        # through a mask (the cell's edges on whole pixels, so that only its drawing
        # can differ). Drawn plain, the box would show cyan and the band solid.
        "pattern cell masks": page(BACKGROUND + b"/Pattern cs /P scn 21 15 198 90 re f",
                                   b"<< /Pattern << /P 5 0 R >> >>",
                                   [tiling(b"/BBox [0 0 36 36] /XStep 36 /YStep 36 /Resources << /ExtGState << "
                                           b"/B << /BM /Multiply >> /M << /SMask << /S /Luminosity /G 6 0 R >> >> >> >>",
                                           b"1 0 0 rg 0 0 27 27 re f /B gs 0 1 1 rg 6 6 15 15 re f /M gs 0 0 1 rg "
                                           b"0 24 36 12 re f"),
                                    form(b"/S sh", mask_group, b"<< /Shading << /S << /ShadingType 2 /ColorSpace "
                                         b"/DeviceGray /Coords [0 0 36 0] /Function << /FunctionType 2 /Domain [0 1] "
                                         b"/C0 [1] /C1 [0] /N 1 >> >> >> >>")]),
        # Three hundred half-clear squares overlapping in a knockout group: each takes
        # the place of those under it, the first ones too (with hundreds of shapes after them).
        "large knockout group": page(BACKGROUND + b"/X Do", b"<< /XObject << /X 5 0 R >> >>",
                                     [form(b"/H gs " + b"".join(
                                         b"%.2f %.2f %.2f rg %d %d 12 12 re f " % (
                                             (i % 7) / 6, (i % 5) / 4, (i % 3) / 2, 21 + (i % 25) * 6,
                                             15 + (i // 25) * 6) for i in range(300)),
                                         knockout, b"<< /ExtGState << /H << /ca 0.5 >> >> >>")]),
    }
    paths = {}
    for name, data in files.items():
        path = os.path.join(folder, name.replace(" ", "-") + ".pdf")
        with open(path, "wb") as f:
            f.write(data)
        paths[name + " PDF"] = path
    return paths


def drawn_by_cairo(folder):
    """The same kinds of transparency as cairo writes them into a PDF."""
    import cairo
    path = os.path.join(folder, "cairo.pdf")
    surface = cairo.PDFSurface(path, 240, 120)
    cr = cairo.Context(surface)
    cr.set_source_rgb(0.9, 0.9, 0.2)
    cr.rectangle(10, 10, 220, 100)
    cr.fill()
    # Two boxes faded together.
    cr.push_group()
    cr.set_source_rgb(1, 0, 0)
    cr.rectangle(20, 20, 60, 50)
    cr.fill()
    cr.set_source_rgb(0, 0, 1)
    cr.rectangle(50, 40, 50, 50)
    cr.fill()
    cr.pop_group_to_source()
    cr.paint_with_alpha(0.5)
    # A box seen through a gradient.
    cr.set_source_rgb(0, 0.5, 0)
    fade = cairo.LinearGradient(110, 0, 170, 0)
    fade.add_color_stop_rgba(0, 0, 0, 0, 1)
    fade.add_color_stop_rgba(1, 0, 0, 0, 0)
    cr.rectangle(110, 20, 60, 80)
    cr.clip()
    cr.mask(fade)
    cr.reset_clip()
    # A box multiplied onto the others.
    cr.set_operator(cairo.OPERATOR_MULTIPLY)
    cr.set_source_rgb(0.2, 0.8, 1)
    cr.rectangle(70, 60, 150, 40)
    cr.fill()
    surface.finish()
    return {"cairo PDF": path}


def written_svg(folder, file_name, name, text):
    path = os.path.join(folder, file_name)
    with open(path, "w") as f:
        f.write(text)
    return {name: path}


def svg_file(folder):
    return written_svg(folder, "transparency.svg", "transparency SVG",
                       '<svg xmlns="http://www.w3.org/2000/svg" width="320" height="160">'
                       '<defs><linearGradient id="g"><stop offset="0" stop-color="white"/>'
                       '<stop offset="1" stop-color="black"/></linearGradient>'
                       '<mask id="m"><rect x="170" y="10" width="140" height="140" fill="url(#g)"/></mask>'
                       '<mask id="c"><circle cx="90" cy="110" r="40" fill="white"/></mask></defs>'
                       '<rect x="10" y="10" width="300" height="140" fill="#e6e633"/>'
                       '<g opacity="0.5"><rect x="20" y="20" width="80" height="60" fill="red"/>'
                       '<rect x="60" y="40" width="80" height="60" fill="blue"/></g>'
                       '<rect x="170" y="20" width="130" height="120" fill="green" mask="url(#m)"/>'
                       '<rect x="40" y="80" width="100" height="70" fill="purple" mask="url(#c)"/>'
                       '<rect x="120" y="60" width="150" height="60" fill="#33ccff" style="mix-blend-mode:multiply"/>'
                       '</svg>')


def lettering_svg(folder):
    """Text placed as drawing programs write it: runs at given positions in a font the
    machine lacks (a tagline kerned by hand), positions and shifts per letter, kerning
    on and off, a stretched length, letter- and word-spacing."""
    return written_svg(folder, "lettering.svg", "lettering SVG",
                       '<svg xmlns="http://www.w3.org/2000/svg" width="420" height="250">'
                       '<text transform="matrix(1 0 0 1 10 40)" font-family="\'MyriadPro-Regular\'" font-size="30">'
                       '<tspan x="0" y="0">htt</tspan><tspan x="44.6" y="0">p for huma</tspan>'
                       '<tspan x="190.9" y="0">ns</tspan></text>'
                       '<text x="10 30 50 70 90 110" y="80" font-family="DejaVu Sans" font-size="30">http f</text>'
                       '<text x="10" y="120" dx="0 5 10 5" dy="0 -3 3 0" font-family="DejaVu Serif" font-size="30">'
                       'http</text>'
                       '<text x="10" y="160" font-family="DejaVu Sans" font-size="30" style="font-kerning:none">'
                       'AVAW Ty</text>'
                       '<text x="210" y="160" font-family="DejaVu Sans" font-size="30">AVAW Ty</text>'
                       '<text x="10" y="200" font-family="DejaVu Sans" font-size="30" textLength="380" '
                       'lengthAdjust="spacingAndGlyphs">http for humans</text>'
                       '<text x="10" y="240" font-family="DejaVu Sans" font-size="30" '
                       'style="letter-spacing:3px;word-spacing:12px">http for humans</text></svg>')


def make_files(folder):
    return {**hand_written(folder), **drawn_by_cairo(folder), **svg_file(folder), **lettering_svg(folder),
            "matplotlib PDF": os.path.join(FIXTURES, "matplotlib-alpha.pdf")}


def check_transparency(name, path, work, poppler):
    floor = ""
    ghostscript = os.path.join(work, "gs.png")
    if path.endswith(".pdf"):
        pictures.ghostscript_render(path, ghostscript)
        floor = f" (poppler and Ghostscript differ by {pictures.differing_share(poppler, ghostscript, work):.2%})"
    reference = ghostscript if name in BY_GHOSTSCRIPT else poppler
    share = pictures.differing_share(pictures.preview_of(name, path, work, count_shapes=False), reference, work)
    allowed = MOST_DIFFERING_IN_CELLS if name == "pattern cell masks PDF" else MOST_DIFFERING
    return pictures.verdict(name, share, allowed, "Ghostscript's" if name in BY_GHOSTSCRIPT else "the reader's",
                            floor)


def main():
    pictures.run_each("kl-opened-transparency-", make_files, check_transparency)

if __name__ == "__main__":
    main()
