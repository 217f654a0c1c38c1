#!/usr/bin/python3
"""Writes the texture crops of this example: six surfaces from scikit-image's sample images (brick, grass,
gravel, the moon's craters, a deep-sky field, a printed page), grey, as 64 x 64 PNG crops. Training crops
come from the upper half of each image, held-out crops from the lower half, so no pixel is in both.
Needs python3-skimage and python3-pil."""
import os
import random

import numpy as np
from PIL import Image
import skimage.color
import skimage.data

SIZE = 64
TRAIN_PER_CLASS = 8
TEST_PER_CLASS = 30
SURFACES = ["brick", "grass", "gravel", "moon", "hubble_deep_field", "page"]


def grey(name):
    image = getattr(skimage.data, name)()
    if image.ndim == 3:
        image = (skimage.color.rgb2gray(image[..., :3]) * 255).astype(np.uint8)
    return image


def crops(image, rows, count, rng):
    """count SIZE x SIZE crops whose top row lies in rows (a range of the image's rows)."""
    out = []
    for _ in range(count):
        top = rng.randrange(rows.start, rows.stop - SIZE)
        left = rng.randrange(0, image.shape[1] - SIZE)
        out.append(image[top:top + SIZE, left:left + SIZE])
    return out


def main():
    rng = random.Random(7)
    os.makedirs("img", exist_ok=True)
    lists = {"train.txt": [], "test.txt": []}
    for label, name in enumerate(SURFACES, start=1):
        image = grey(name)
        half = image.shape[0] // 2
        parts = {"train.txt": crops(image, range(0, half), TRAIN_PER_CLASS, rng),
                 "test.txt": crops(image, range(half, image.shape[0]), TEST_PER_CLASS, rng)}
        for listName, pieces in parts.items():
            for k, piece in enumerate(pieces):
                path = "img/%s_%s_%02d.png" % (listName[:-4], name, k)
                Image.fromarray(piece).save(path)
                lists[listName].append("%s %d" % (path, label))
    for listName, lines in lists.items():
        with open(listName, "w") as out:
            out.write("\n".join(lines) + "\n")
    print("wrote %d training and %d held-out crops of %d surfaces" %
          (len(lists["train.txt"]), len(lists["test.txt"]), len(SURFACES)))


if __name__ == "__main__":
    main()
