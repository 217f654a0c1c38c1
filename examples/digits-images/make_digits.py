#!/usr/bin/env python3
"""Renders the 8 x 8 digit images of scikit-learn as grey PNG files and writes the image list.

Run from this folder: python3 make_digits.py. Writes img/dNNN.png and train.txt (image path and class
label 1 ... 10, the label being the digit + 1). Only the standard library and scikit-learn are used."""
import os
import sys

from sklearn.datasets import load_digits

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from pngio import png_grey  # noqa: E402

PER_CLASS = 30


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
