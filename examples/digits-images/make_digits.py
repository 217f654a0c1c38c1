#!/usr/bin/env python3
"""Renders the 8 x 8 digit images of scikit-learn as grey PNG files and writes the image list.

Run from this folder: python3 make_digits.py. Writes img/dNNN.png and train.txt (image path and class
label 1 ... 10, the label being the digit + 1), the first PER_CLASS digits of each class; then the next
TEST_PER_CLASS of each class, held out, as img/tNNN.png and test.txt. Only the standard library and
scikit-learn are used."""
import os
import sys

from sklearn.datasets import load_digits

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from pngio import png_grey  # noqa: E402

PER_CLASS = 30
TEST_PER_CLASS = 10


def main():
    digits = load_digits()
    os.makedirs("img", exist_ok=True)
    taken = [0] * 10
    lines = []
    held_out = []
    for image, target in zip(digits.images, digits.target):
        if taken[target] >= PER_CLASS + TEST_PER_CLASS:
            continue
        taken[target] += 1
        pixels = [min(255, int(v * 16)) for v in image.flatten()]
        if taken[target] <= PER_CLASS:
            name = "img/d%03d.png" % len(lines)
            lines.append("%s %d\n" % (name, target + 1))
        else:
            name = "img/t%03d.png" % len(held_out)
            held_out.append("%s %d\n" % (name, target + 1))
        png_grey(name, pixels, 8, 8)
    with open("train.txt", "w") as f:
        f.writelines(lines)
    with open("test.txt", "w") as f:
        f.writelines(held_out)


if __name__ == "__main__":
    main()
