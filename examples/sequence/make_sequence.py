#!/usr/bin/env python3
"""Generates the marked-pair sequence task: which of two marked steps holds the larger value?

Run from this folder: python3 make_sequence.py. Each sample is a sequence of STEPS steps of two values, a random
value in 0 ... 1 and a marker (1 at exactly two steps, 0 elsewhere); the class is 1 when the earlier marked step
holds the larger value and 2 otherwise. One line per sample: the STEPS * 2 inputs step by step, then the class.
Which steps are marked changes from sample to sample, so no single step's inputs tell the answer.
Standard library only; a fixed seed makes the files repeatable.
"""
import random

STEPS = 8
TRAIN = 2000
TEST = 500


def sample(rng):
    values = [round(rng.random(), 3) for _ in range(STEPS)]
    first, second = sorted(rng.sample(range(STEPS), 2))
    while values[first] == values[second]:
        values[second] = round(rng.random(), 3)
    fields = []
    for step, value in enumerate(values):
        fields += [value, 1 if step in (first, second) else 0]
    label = 1 if values[first] > values[second] else 2
    return " ".join(str(v) for v in fields) + " %d\n" % label


def write(name, count, rng):
    with open(name, "w") as f:
        f.writelines(sample(rng) for _ in range(count))


def main():
    rng = random.Random(20261231)
    write("train.txt", TRAIN, rng)
    write("test.txt", TEST, rng)


if __name__ == "__main__":
    main()
