#!/usr/bin/env python3
"""Converts part of Fashion-MNIST into grey 28 x 28 PNG files with a training and a held-out image list.

Run from this folder: /usr/bin/python3 make_fashion.py [DATA_DIR]. DATA_DIR defaults to the folder of Debian's
dataset-fashion-mnist package. Writes img/train/NNNN.png (the first TRAIN_PER_CLASS images of each class of the
training set), img/test/NNNN.png (the first TEST_PER_CLASS of each class of the test set), train.txt and
test.txt (image path and class label 1 ... 10, the label being the Fashion-MNIST class + 1). Standard library only.
"""
import gzip
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from pngio import png_grey  # noqa: E402

DATA_DIR = "/usr/share/datasets/fashion-mnist"
TRAIN_PER_CLASS = 300
TEST_PER_CLASS = 50
SIDE = 28


def read_idx(path):
    with gzip.open(path, "rb") as f:
        data = f.read()
    magic, count = struct.unpack(">II", data[:8])
    if magic == 2051:  # images: count, rows, columns, then bytes
        rows, cols = struct.unpack(">II", data[8:16])
        size = rows * cols
        return [data[16 + i * size:16 + (i + 1) * size] for i in range(count)]
    return list(data[8:8 + count])  # labels


def convert(images, labels, per_class, folder, list_name):
    os.makedirs(folder, exist_ok=True)
    taken = [0] * 10
    lines = []
    for image, label in zip(images, labels):
        if taken[label] >= per_class:
            continue
        taken[label] += 1
        name = "%s/%04d.png" % (folder, len(lines))
        png_grey(name, list(image), SIDE, SIDE)
        lines.append("%s %d\n" % (name, label + 1))
        if len(lines) == 10 * per_class:
            break
    with open(list_name, "w") as f:
        f.writelines(lines)


def main():
    data_dir = sys.argv[1] if len(sys.argv) > 1 else DATA_DIR
    train_images = read_idx(os.path.join(data_dir, "train-images-idx3-ubyte.gz"))
    train_labels = read_idx(os.path.join(data_dir, "train-labels-idx1-ubyte.gz"))
    test_images = read_idx(os.path.join(data_dir, "t10k-images-idx3-ubyte.gz"))
    test_labels = read_idx(os.path.join(data_dir, "t10k-labels-idx1-ubyte.gz"))
    convert(train_images, train_labels, TRAIN_PER_CLASS, "img/train", "train.txt")
    convert(test_images, test_labels, TEST_PER_CLASS, "img/test", "test.txt")


if __name__ == "__main__":
    main()
