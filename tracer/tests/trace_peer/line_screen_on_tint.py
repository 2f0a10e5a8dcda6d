#!/usr/bin/python3
"""Draws a scanned patch of an ink's line screen over the ink's own light tint:
line_screen_on_tint.py OUT.png PERIOD ANGLE SEED

The patch (40..320 x 40..260 px of 360 x 300) holds the ink at a fifth of its
strength, with lines of the full ink over it, two fifths of each period wide;
drawn at twice the size, halved, blurred 0.6 px, grained and kept as a JPEG of
quality 80."""
import io, math, sys
import numpy as np
from PIL import Image, ImageFilter

W, H, SS = 360, 300, 2
PAPER = np.array([245.0, 244.0, 240.0])
INK = np.array([205.0, 40.0, 60.0])


def main():
    out, period, angle, seed = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
    rng = np.random.default_rng(seed)
    yy, xx = (np.mgrid[0:H * SS, 0:W * SS].astype(np.float64) + 0.5) / SS
    a = math.radians(angle)
    u = (xx * math.cos(a) + yy * math.sin(a)) / period
    patch = (xx >= 40) & (xx < 320) & (yy >= 40) & (yy < 260)
    lines = patch & (np.cos(2 * math.pi * u) > math.cos(math.pi * 0.4))
    ink = np.where(lines, 1.0, np.where(patch, 0.2, 0.0))[..., None]
    img = PAPER * (1 - ink) + PAPER * (INK / 255.0) * ink
    im = Image.fromarray(np.clip(img, 0, 255).astype(np.uint8)).resize((W, H), Image.BOX)
    im = im.filter(ImageFilter.GaussianBlur(0.6))
    px = np.asarray(im, np.float64) + rng.normal(0, 4, (H, W, 3))
    buf = io.BytesIO()
    Image.fromarray(np.clip(np.round(px), 0, 255).astype(np.uint8)).save(buf, "JPEG", quality=80)
    buf.seek(0)
    Image.open(buf).convert("RGB").save(out)


if __name__ == "__main__":
    main()
