#!/usr/bin/python3
"""Writes examples/<name>/train.txt and test.txt from the data sets that Debian's python3-sklearn ships.

Every fifth sample of a set (the 5th, 10th, ...) is held out in test.txt, the others are train.txt, so the two
files share no sample. One sample per line, fields separated by single spaces: the inputs, then the targets. Classification
examples end each line with the class number counted from 1; the digits keep their pixel values 0 ... 16.
Regression examples keep their raw values: vorn scales them to 0 ... 1 itself.

Run from the repository root: /usr/bin/python3 examples/convert_sklearn.py
"""
import os

from sklearn import datasets

HERE = os.path.dirname(os.path.abspath(__file__))


def field(value):
    text = "%.6g" % value
    return "0" if text == "-0" else text


HELD_OUT_EVERY = 5


def write(name, inputs, targets):
    os.makedirs(os.path.join(HERE, name), exist_ok=True)
    with open(os.path.join(HERE, name, "train.txt"), "w", newline="\n") as train, \
            open(os.path.join(HERE, name, "test.txt"), "w", newline="\n") as test:
        for index, (row, target) in enumerate(zip(inputs, targets)):
            values = list(row) + (list(target) if hasattr(target, "__len__") else [target])
            out = test if index % HELD_OUT_EVERY == HELD_OUT_EVERY - 1 else train
            out.write(" ".join(field(v) for v in values) + "\n")


def main():
    iris = datasets.load_iris()
    write("iris", iris.data, [int(c) + 1 for c in iris.target])

    digits = datasets.load_digits()
    write("digits", digits.data, [int(c) + 1 for c in digits.target])

    diabetes = datasets.load_diabetes(scaled=False)
    write("diabetes", diabetes.data, diabetes.target)

    linnerud = datasets.load_linnerud()
    write("linnerud", linnerud.data, linnerud.target)


if __name__ == "__main__":
    main()
