#!/usr/bin/env python3
"""Renders the 8 x 8 digit images of scikit-learn as grey PNG files and writes the image list.

Run from this folder: python3 make_digits.py. Writes img/dNNN.png and train.txt (image path and class
label 1 ... 10, the label being the digit + 1). Only the standard library and scikit-learn are used."""
import os
import struct
import zlib

from sklearn.datasets import load_digits

PER_CLASS = 30


def png_grey(path, pixels, width, height):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    rows = b"".join(b"\x00" + bytes(pixels[y * width:(y + 1) * width]) for y in range(height))
    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows, 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def main():
    digits = load_digits()
    os.makedirs("img", exist_ok=True)
    taken = [0] * 10
    lines = []
    for image, target in zip(digits.images, digits.target):
        if taken[target] >= PER_CLASS:
            continue
        taken[target] += 1
        name = "img/d%03d.png" % len(lines)
        png_grey(name, [min(255, int(v * 16)) for v in image.flatten()], 8, 8)
        lines.append("%s %d\n" % (name, target + 1))
    with open("train.txt", "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
