#!/usr/bin/env python3
"""Generates small synthetic scenes for the segmentation example.

Run from this folder: python3 make_scenes.py. Each scene is a 16 x 16 picture of a noisy grey background
with a reddish rectangle and a greenish disc; its label image paints the background black, the rectangle
red (128, 0, 0) and the disc green (0, 128, 0), the three colours of conf.xml's colour list (classes 0, 1,
2). Writes img/sNN.png, label/sNN.png and train.txt, then held-out scenes drawn after them (the same
generator continued) as img/tNN.png, label/tNN.png and test.txt. Only the standard library is used."""
import os
import random
import struct
import zlib

SIDE = 16
COUNT = 40
TEST_COUNT = 20
COLOURS = [(0, 0, 0), (128, 0, 0), (0, 128, 0)]


def png_rgb(path, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    rows = b"".join(b"\x00" + bytes(v for px in pixels[y * SIDE:(y + 1) * SIDE] for v in px) for y in range(SIDE))
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIDE, SIDE, 8, 2, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def clamp(v):
    return max(0, min(255, int(v)))


def main():
    rng = random.Random(20240801)
    os.makedirs("img", exist_ok=True)
    os.makedirs("label", exist_ok=True)
    lists = {"train.txt": [], "test.txt": []}
    for s in range(COUNT + TEST_COUNT):
        classes = [0] * (SIDE * SIDE)
        x0, y0 = rng.randint(0, 8), rng.randint(0, 8)
        w, h = rng.randint(4, 8), rng.randint(4, 8)
        for y in range(y0, min(SIDE, y0 + h)):
            for x in range(x0, min(SIDE, x0 + w)):
                classes[y * SIDE + x] = 1
        cx, cy, r = rng.randint(3, 12), rng.randint(3, 12), rng.randint(2, 4)
        for y in range(SIDE):
            for x in range(SIDE):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    classes[y * SIDE + x] = 2
        picture = []
        for c in classes:
            g = rng.randint(60, 140)
            base = [(g, g, g), (200, 70, 60), (60, 190, 80)][c]
            picture.append(tuple(clamp(v + rng.gauss(0, 25)) for v in base))
        held_out = s >= COUNT
        name = ("t%02d.png" % (s - COUNT)) if held_out else ("s%02d.png" % s)
        png_rgb("img/" + name, picture)
        png_rgb("label/" + name, [COLOURS[c] for c in classes])
        lists["test.txt" if held_out else "train.txt"].append("img/%s label/%s\n" % (name, name))
    for list_name, lines in lists.items():
        with open(list_name, "w") as f:
            f.writelines(lines)


if __name__ == "__main__":
    main()
