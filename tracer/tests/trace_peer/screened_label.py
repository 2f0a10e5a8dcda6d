#!/usr/bin/python3
"""Draws a scanned label of overprinted screens: screened_label.py OUT.png GRAIN_SEED [bare]

A pale green ink laid as a fine line screen over a rectangle, a cyan dot screen
printed over part of it, a second fine green line screen, three words and a
frame (none where "bare" is given); drawn at twice the size, halved, blurred,
grained and kept as a JPEG of quality 85."""
import io, math, sys
import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

W, H, SS = 1167, 914, 2
PAPER = (244, 246, 244)
# ink, period (px), angle (degrees), tint, lines, box (x0, y0, x1, y1), rectangle
SCREENS = [
    ((86, 236, 32), 2.298, 11.75, 0.286, True, (439.5, 274.5, 1122.0, 836.5), True),
    ((18, 227, 199), 5.362, 0.17, 0.215, False, (493.5, 86.5, 1336.0, 590.0), False),
    ((86, 236, 32), 2.129, 38.03, 0.493, True, (151.0, 330.0, 841.0, 917.0), True),
]
FONTS = "/usr/share/fonts/truetype/dejavu/"
# word, where (px of the drawing), face, size (px of the drawing), ink
WORDS = [
    ("BREW", (672, 699), "DejaVuSans.ttf", 163, (18, 227, 199)),
    ("Organic", (30, 116), "DejaVuSerif-Bold.ttf", 227, (86, 236, 32)),
    ("HONEY", (1365, 1059), "DejaVuSans.ttf", 103, (18, 227, 199)),
]


def mask(period, angle, tint, lines):
    yy, xx = np.mgrid[0:H * SS, 0:W * SS].astype(np.float32)
    a = math.radians(angle)
    u = (xx * math.cos(a) + yy * math.sin(a)) / period
    fu = u - np.floor(u) - 0.5
    if lines:
        return np.abs(fu) < tint / 2
    v = (-xx * math.sin(a) + yy * math.cos(a)) / period
    fv = v - np.floor(v) - 0.5
    r = math.sqrt(tint / math.pi)
    return fu * fu + fv * fv < r * r


def main():
    out, seed = sys.argv[1], int(sys.argv[2])
    bare = sys.argv[3:] == ["bare"]
    art = np.zeros((H * SS, W * SS, 3), np.float32) + np.array(PAPER, np.float32)
    for ink, period, angle, tint, lines, box, rect in SCREENS:
        shape = Image.new("L", (W * SS, H * SS), 0)
        draw = ImageDraw.Draw(shape)
        (draw.rectangle if rect else draw.ellipse)([int(v * SS) for v in box], fill=255)
        on = (np.asarray(shape) > 0) & mask(period * SS, angle, tint, lines)
        art[on] = art[on] * np.array(ink, np.float32) / 255.0  # overprinted
    im = Image.fromarray(np.clip(art, 0, 255).astype(np.uint8))
    draw = ImageDraw.Draw(im)
    for word, at, face, size, ink in [] if bare else WORDS:
        draw.text(at, word, font=ImageFont.truetype(FONTS + face, size), fill=ink)
    if not bare:
        draw.rectangle([25, 25, W * SS - 25, H * SS - 25], outline=(18, 227, 199), width=4)  # the label's frame
    im = im.resize((W, H), Image.BOX)
    im = im.filter(ImageFilter.GaussianBlur(0.94))
    rng = np.random.default_rng(seed)
    a = np.asarray(im, np.float32) + rng.normal(0, 3.6, (H, W, 3))
    im = Image.fromarray(np.clip(np.round(a), 0, 255).astype(np.uint8))
    buf = io.BytesIO()
    im.save(buf, "JPEG", quality=85)
    buf.seek(0)
    Image.open(buf).convert("RGB").save(out)


main()
