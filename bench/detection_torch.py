#!/usr/bin/python3
"""PyTorch CPU reference for DetectionTrainBench: complete training iterations (forward, the detection loss,
backward, update) of a detection example's network, built from the same configuration file
(examples/detection/yolo3/conf.xml or ssd/conf.xml) and trained with the loss the YOLO3 and SSD heads
compute, on the batch the benchmark gives vorn (bench_batch below).

Layers: CBA = conv (no bias) + batch norm (training mode) + leaky ReLU 0.01; MAXPOOL kerSize k with bottom
and right pads; CONV without bias; MFL DATA_CAT_N_HW_C joins its producers per image channel last (rows,
columns, channels) in producer order.

The loss per image, with the default-box table of the head (YOLO3: 3 anchors on the 13, 26 and 52 grids,
centred at the cells' top-left corners; SSD: 4 or 6 boxes on the 38, 19, 10, 5, 3 and 1 maps, row by row):
- matching: every truth box in list order takes the default box of largest IoU not taken yet; every other
  default box whose best IoU with a truth box is at least 0.5 takes that box (a later one on ties);
- mining: of the other boxes, the 3 P (10 without positives) with the largest loss of calling them
  background;
- loss = sum over positives of softmax cross-entropy / P + over negatives / N + smooth L1 of the encoded
  regression error (centre offsets / 0.1 box sizes, log size ratios / 0.2) / P, whose gradient is the delta
  the heads write.
The update is vorn's (bench/torch_training.py: each gradient clipped to norm 5, SGD momentum 0.9).

Usage: detection_torch.py yolo3|ssd THREADS [SECONDS]. Prints the mean seconds of one iteration and the
process's peak resident set in KiB.
"""
import math
import os
import resource
import sys
import time
import xml.etree.ElementTree as ET

import torch
from torch import nn

CLASSES = 3  # classNum of the examples; class 0 is the background
BATCH = 8
VALUES = CLASSES + 5


def bench_batch(side):
    """The inputs and truth boxes DetectionTrainBench gives vorn: a fixed pseudo-random image batch (the same
    generator on both sides is not needed: the step's cost does not depend on the pixel values) and two
    truth boxes per image, (centre x, centre y, width, height, class)."""
    torch.manual_seed(0)
    x = torch.rand(BATCH, 3, side, side)
    truths = []
    for i in range(BATCH):
        truths.append([(0.25 + 0.05 * (i % 4), 0.3, 0.3, 0.25, 1 + i % 3),
                       (0.7, 0.65 - 0.03 * (i % 3), 0.2, 0.35, 1 + (i + 1) % 3)])
    return x, truths


def yolo3_boxes():
    scales = [(13, [(116, 90), (156, 198), (373, 326)]), (26, [(30, 61), (62, 45), (59, 119)]),
              (52, [(10, 13), (16, 30), (33, 23)])]
    boxes = []
    for g, anchors in scales:
        for r in range(g):
            for c in range(g):
                for w, h in anchors:
                    boxes.append((c / g, r / g, w / 416.0, h / 416.0))
    return torch.tensor(boxes)


def ssd_boxes():
    maps = [(38, 4), (19, 6), (10, 6), (5, 6), (3, 4), (1, 4)]
    boxes = []
    for j, (g, k) in enumerate(maps):
        s = 0.1 if j == 0 else (j - 1) * 0.7 * 0.25 + 0.2
        s_next = 1.05 if j == 5 else j * 0.7 * 0.25 + 0.2
        ratios = [1, 2, 3, 0.5, 0.3333] if k == 6 else [1, 2, 0.5]
        for r in range(g):
            for c in range(g):
                x, y = (c + 0.5) / g, (r + 0.5) / g
                boxes.append((x, y, math.sqrt(s * s_next), math.sqrt(s * s_next)))
                for q in ratios:
                    boxes.append((x, y, s / math.sqrt(q), s * math.sqrt(q)))
    return torch.tensor(boxes)


class ConfNetwork(nn.Module):
    """The layers of a vorn configuration file, run in file order."""

    def __init__(self, path):
        super().__init__()
        root = ET.parse(path).getroot()
        self.order, self.inputs, self.kinds = [], {}, {}
        self.mods = nn.ModuleDict()
        channels = {}
        for layer in root.findall("layer"):
            kind = layer.get("Type")
            lid = layer.findtext("ID").strip()
            producers = [e.text.strip() for e in layer.iter("inputLayer")]
            value = lambda name, default=0: int(layer.findtext(name, str(default)))
            if kind == "INPT":
                channels[lid] = value("channels")
                self.side = value("height")
            elif kind == "CBA" or kind == "CONV":
                cin, cout, k = channels[producers[0]], value("kerNum"), value("kerSize")
                conv = nn.Conv2d(cin, cout, k, stride=value("stride", 1), padding=value("pad"), bias=False)
                self.mods[lid] = nn.Sequential(conv, nn.BatchNorm2d(cout), nn.LeakyReLU(0.01)) if kind == "CBA" else conv
                channels[lid] = cout
            elif kind == "MAXPOOL":
                k, pad = value("kerSize", 2), value("rbPad")
                self.mods[lid] = nn.Sequential(nn.ZeroPad2d((0, value("crPad"), 0, pad)), nn.MaxPool2d(k))
                channels[lid] = channels[producers[0]]
            elif kind in ("YOLO3", "SSD"):
                self.head = kind
                self.last = producers[0]
                continue
            self.order.append(lid)
            self.kinds[lid] = kind
            self.inputs[lid] = producers

    def forward(self, x):
        out = {}
        for lid in self.order:
            kind = self.kinds[lid]
            if kind == "INPT":
                out[lid] = x
            elif kind == "MFL":
                parts = [out[p].permute(0, 2, 3, 1).reshape(x.shape[0], -1) for p in self.inputs[lid]]
                out[lid] = torch.cat(parts, 1)
            else:
                out[lid] = self.mods[lid](out[self.inputs[lid][0]])
        return out[self.last].reshape(x.shape[0], -1, VALUES)


def iou_matrix(boxes, truth):
    """IoU of every default box (rows) with every truth box (columns), centre-size form."""
    bl, br = boxes[:, None, 0] - boxes[:, None, 2] / 2, boxes[:, None, 0] + boxes[:, None, 2] / 2
    bt, bb = boxes[:, None, 1] - boxes[:, None, 3] / 2, boxes[:, None, 1] + boxes[:, None, 3] / 2
    tl, tr = truth[None, :, 0] - truth[None, :, 2] / 2, truth[None, :, 0] + truth[None, :, 2] / 2
    tt, tb = truth[None, :, 1] - truth[None, :, 3] / 2, truth[None, :, 1] + truth[None, :, 3] / 2
    iw = (torch.minimum(br, tr) - torch.maximum(bl, tl)).clamp(min=0)
    ih = (torch.minimum(bb, tb) - torch.maximum(bt, tt)).clamp(min=0)
    inter = iw * ih
    return inter / (boxes[:, None, 2] * boxes[:, None, 3] + truth[None, :, 2] * truth[None, :, 3] - inter)


def detection_loss(pred, defaults, truths):
    total = pred.new_zeros(())
    for i, objects in enumerate(truths):
        truth = torch.tensor([o[:4] for o in objects])
        classes = torch.tensor([o[4] for o in objects])
        scores, regress = pred[i, :, 4:], pred[i, :, :4]
        with torch.no_grad():
            iou = iou_matrix(defaults, truth)
            match = torch.full((defaults.shape[0],), -1, dtype=torch.long)
            for g in range(truth.shape[0]):  # first rule
                column = iou[:, g].clone()
                column[match >= 0] = -1
                match[int(torch.argmax(column))] = g
            flipped = torch.flip(iou, [1])  # second rule: the last truth box of largest IoU
            best, where = flipped.max(1)
            second = (match < 0) & (best >= 0.5)
            match[second] = truth.shape[0] - 1 - where[second]
            positive = match >= 0
            background = torch.logsumexp(scores, 1) - scores[:, 0]
            background[positive] = -1
            count = int(positive.sum())
            limit = 3 * count if count > 0 else 10
            negative = torch.topk(background, min(limit, defaults.shape[0])).indices
        log_probs = torch.log_softmax(scores, 1)
        pos = torch.nonzero(positive).squeeze(1)
        if count > 0:
            matched = truth[match[pos]]
            d = defaults[pos]
            target = torch.stack([(matched[:, 0] - d[:, 0]) / d[:, 2] / 0.1, (matched[:, 1] - d[:, 1]) / d[:, 3] / 0.1,
                                  torch.log(matched[:, 2] / d[:, 2]) / 0.2, torch.log(matched[:, 3] / d[:, 3]) / 0.2], 1)
            error = regress[pos] - target
            smooth = torch.where(error.abs() < 1, 0.5 * error * error, error.abs() - 0.5).sum()
            total = total - log_probs[pos, classes[match[pos]]].sum() / count + smooth / count
        total = total - log_probs[negative, 0].sum() / negative.shape[0]
    return total


def main():
    head, threads = sys.argv[1], int(sys.argv[2])
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 1.0
    torch.set_num_threads(threads)
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, here)
    from torch_training import clipped_step

    model = ConfNetwork(os.path.join(here, "..", "examples", "detection", head, "conf.xml"))
    model.train()
    defaults = yolo3_boxes() if model.head == "YOLO3" else ssd_boxes()
    x, truths = bench_batch(model.side)
    params = list(model.parameters())
    opt = torch.optim.SGD(params, lr=0.01, momentum=0.9)
    loss_fn = lambda pred, t: detection_loss(pred, defaults, t)

    def step():
        return clipped_step(model, loss_fn, opt, params, x, truths)

    for _ in range(2):  # warm-up
        step()
    count = 0
    start = time.perf_counter()
    while count < 3 or time.perf_counter() - start < seconds:
        step()
        count += 1
    elapsed = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print("%.9f %d" % (elapsed / count, peak))


if __name__ == "__main__":
    main()
