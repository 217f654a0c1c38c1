#!/usr/bin/env python3
"""Generates the detection example: simple shapes pasted onto textured backgrounds, in the VOC 2007 layout.

Run from this folder: /usr/bin/python3 make_scenes.py. Writes VOC2007/JPEGImages/NNNNNN.jpg (128 x 128
baseline JPEGs, written by the small encoder below), VOC2007/Annotations/NNNNNN.xml (one object element
per shape, with name and bndbox in pixels) and VOC2007/ImageSets/Main/train.txt (one id per line). Each
scene has one to three shapes of the classes circle, square and triangle, of random size, position and
colour, on a background of a colour gradient with stripes and noise. Needs numpy."""
import os
import random
import struct

import numpy as np

SIDE = 128
COUNT = 200
CLASSES = ("circle", "square", "triangle")
SEED = 20240801

# ---------------------------------------------------------------------------------------------------------
# Baseline JPEG encoder: 4:4:4 YCbCr, one quantisation table, and Huffman tables in which every DC symbol
# has a 4-bit code and every AC symbol an 8-bit code (valid canonical tables, a little larger than the
# usual ones, and nothing to copy from a standard).

QUANT = np.array([
    16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
    14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99], dtype=np.float64).reshape(8, 8)
QUANT = np.clip(np.floor(QUANT * 0.5 + 0.5), 1, 255)  # quality about 75


def zigzag_order():
    order = sorted(((y, x) for y in range(8) for x in range(8)),
                   key=lambda p: (p[0] + p[1], p[0] if (p[0] + p[1]) % 2 else p[1]))
    return [y * 8 + x for y, x in order]


ZIGZAG = zigzag_order()
DCT = np.array([[(np.sqrt(0.5) if u == 0 else 1.0) * 0.5 * np.cos((2 * x + 1) * u * np.pi / 16)
                 for x in range(8)] for u in range(8)])
DC_SYMBOLS = list(range(12))
AC_SYMBOLS = [0x00, 0xF0] + [(run << 4) | size for run in range(16) for size in range(1, 11)]
DC_CODES = {s: (i, 4) for i, s in enumerate(DC_SYMBOLS)}
AC_CODES = {s: (i, 8) for i, s in enumerate(AC_SYMBOLS)}


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.count = 0

    def write(self, value, length):
        for k in range(length - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> k) & 1)
            self.count += 1
            if self.count == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)
                self.acc = 0
                self.count = 0

    def flush(self):
        while self.count:
            self.write(1, 1)


def magnitude(v):
    size = int(abs(v)).bit_length()
    return size, (v if v >= 0 else v + (1 << size) - 1)


def encode_block(bits, coeffs, previous_dc):
    diff = coeffs[0] - previous_dc
    size, value = magnitude(diff)
    bits.write(*DC_CODES[size])
    bits.write(value, size)
    run = 0
    for v in coeffs[1:]:
        if v == 0:
            run += 1
            continue
        while run > 15:
            bits.write(*AC_CODES[0xF0])
            run -= 16
        size, value = magnitude(v)
        bits.write(*AC_CODES[(run << 4) | size])
        bits.write(value, size)
        run = 0
    if run:
        bits.write(*AC_CODES[0x00])
    return coeffs[0]


def segment(marker, payload):
    return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload


def huffman_table(table_class, table_id, symbols, length):
    counts = [0] * 16
    counts[length - 1] = len(symbols)
    return bytes([(table_class << 4) | table_id]) + bytes(counts) + bytes(symbols)


def write_jpeg(path, rgb):
    h, w, _ = rgb.shape
    r, g, b = (rgb[:, :, k].astype(np.float64) for k in range(3))
    planes = [0.299 * r + 0.587 * g + 0.114 * b,
              -0.168736 * r - 0.331264 * g + 0.5 * b + 128,
              0.5 * r - 0.418688 * g - 0.081312 * b + 128]
    bits = BitWriter()
    dc = [0, 0, 0]
    for by in range(0, h, 8):
        for bx in range(0, w, 8):
            for k, plane in enumerate(planes):
                block = plane[by:by + 8, bx:bx + 8] - 128.0
                coeffs = np.round((DCT @ block @ DCT.T) / QUANT).astype(int).flatten()[ZIGZAG]
                dc[k] = encode_block(bits, [int(c) for c in coeffs], dc[k])
    bits.flush()
    quant = bytes([0]) + bytes(int(QUANT.flatten()[z]) for z in ZIGZAG)
    frame = struct.pack(">BHHB", 8, h, w, 3) + bytes([1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0])
    tables = (huffman_table(0, 0, DC_SYMBOLS, 4) + huffman_table(1, 0, AC_SYMBOLS, 8))
    scan = bytes([3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0])
    data = (b"\xFF\xD8" + segment(0xDB, quant) + segment(0xC0, frame) + segment(0xC4, tables) +
            segment(0xDA, scan) + bytes(bits.out) + b"\xFF\xD9")
    with open(path, "wb") as f:
        f.write(data)

# ---------------------------------------------------------------------------------------------------------
# Scenes


def background(rng, noise):
    y, x = np.mgrid[0:SIDE, 0:SIDE].astype(np.float64)
    base = np.array([rng.uniform(40, 200) for _ in range(3)])
    tilt = np.array([rng.uniform(-0.5, 0.5) for _ in range(3)])
    angle = rng.uniform(0, np.pi)
    period = rng.uniform(6, 20)
    stripes = 18 * np.sin((x * np.cos(angle) + y * np.sin(angle)) * 2 * np.pi / period)
    image = base + tilt * (x + y)[:, :, None] + stripes[:, :, None]
    return image + noise.normal(0.0, 6.0, size=(SIDE, SIDE, 3))


def shape_mask(kind, size):
    y, x = np.mgrid[0:size, 0:size].astype(np.float64) + 0.5
    if kind == "circle":
        r = size / 2
        return (x - r) ** 2 + (y - r) ** 2 <= r * r
    if kind == "square":
        return np.ones((size, size), dtype=bool)
    # An upright triangle filling the box: apex at the top centre, base along the bottom.
    return np.abs(x - size / 2) <= (y / size) * (size / 2)


def overlaps(box, boxes):
    return any(box[0] < b[2] and b[0] < box[2] and box[1] < b[3] and b[1] < box[3] for b in boxes)


def make_scene(rng, noise):
    """The scene's pixels and its objects (class name, xmin, ymin, xmax, ymax)."""
    image = background(rng, noise)
    boxes = []
    objects = []
    for _ in range(rng.randint(1, 3)):
        for _attempt in range(20):
            size = rng.randint(20, 56)
            x0, y0 = rng.randint(0, SIDE - size), rng.randint(0, SIDE - size)
            box = (x0, y0, x0 + size, y0 + size)
            if not overlaps(box, boxes):
                break
        else:
            continue
        kind = rng.choice(CLASSES)
        mask = shape_mask(kind, size)
        colour = np.array([rng.choice((rng.uniform(0, 60), rng.uniform(195, 255))) for _ in range(3)])
        region = image[y0:y0 + size, x0:x0 + size]
        region[mask] = colour
        boxes.append(box)
        objects.append((kind,) + box)
    return np.clip(image, 0, 255).astype(np.uint8), objects


def annotation(name, objects):
    lines = ["<annotation>", "  <folder>VOC2007</folder>", "  <filename>%s.jpg</filename>" % name,
             "  <size>", "    <width>%d</width>" % SIDE, "    <height>%d</height>" % SIDE,
             "    <depth>3</depth>", "  </size>"]
    for kind, x0, y0, x1, y1 in objects:
        lines += ["  <object>", "    <name>%s</name>" % kind, "    <difficult>0</difficult>", "    <bndbox>",
                  "      <xmin>%d</xmin>" % x0, "      <ymin>%d</ymin>" % y0,
                  "      <xmax>%d</xmax>" % x1, "      <ymax>%d</ymax>" % y1, "    </bndbox>", "  </object>"]
    return "\n".join(lines + ["</annotation>", ""])


def main():
    rng = random.Random(SEED)
    noise = np.random.default_rng(SEED)
    for folder in ("VOC2007/JPEGImages", "VOC2007/Annotations", "VOC2007/ImageSets/Main"):
        os.makedirs(folder, exist_ok=True)
    ids = []
    for k in range(COUNT):
        name = "%06d" % (k + 1)
        image, objects = make_scene(rng, noise)
        write_jpeg("VOC2007/JPEGImages/%s.jpg" % name, image)
        with open("VOC2007/Annotations/%s.xml" % name, "w") as f:
            f.write(annotation(name, objects))
        ids.append(name)
    with open("VOC2007/ImageSets/Main/train.txt", "w") as f:
        f.write("\n".join(ids) + "\n")


if __name__ == "__main__":
    main()
