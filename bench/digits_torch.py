#!/usr/bin/python3
"""One training iteration of the digits example network in PyTorch for CPU, to compare with
DigitsTrainBench: Linear(64, 64) + ReLU, Linear(64, 10) + LeakyReLU(0.01), softmax cross-entropy (batch
mean gradients), every parameter's gradient clipped to an L2 norm of 5, then SGD with momentum 0.9
(v = g + 0.9 v, w -= lr v), batch 32. Prints iterations per second single-threaded and with every core.

Run from the repository root: /usr/bin/python3 bench/digits_torch.py [threads]
"""
import os
import sys
import time

import torch

from torch_training import clipped_step

HERE = os.path.dirname(os.path.abspath(__file__))


def load_digits():
    rows = []
    with open(os.path.join(HERE, "..", "examples", "digits", "train.txt")) as f:
        for line in f:
            if line.strip():
                rows.append([float(v) for v in line.split(" ")])
    data = torch.tensor(rows, dtype=torch.float32)
    return data[:, :64].contiguous(), (data[:, 64].long() - 1).contiguous()


def run(threads, inputs, labels, seconds=2.0, batch=32):
    torch.set_num_threads(threads)
    torch.manual_seed(0)
    model = torch.nn.Sequential(torch.nn.Linear(64, 64), torch.nn.ReLU(), torch.nn.Linear(64, 10),
                                torch.nn.LeakyReLU(0.01))
    params = list(model.parameters())
    opt = torch.optim.SGD(params, lr=0.01, momentum=0.9)
    loss_fn = torch.nn.CrossEntropyLoss()
    order = torch.randperm(inputs.shape[0])
    n = inputs.shape[0]

    def step(pos):
        idx = order[pos:pos + batch]
        x = inputs.index_select(0, idx)
        y = labels.index_select(0, idx)
        return clipped_step(model, loss_fn, opt, params, x, y)

    pos = 0
    for _ in range(200):  # warm-up
        step(pos)
        pos = pos + batch if pos + 2 * batch <= n else 0
    count = 0
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        step(pos)
        pos = pos + batch if pos + 2 * batch <= n else 0
        count += 1
    elapsed = time.perf_counter() - start
    return count / elapsed


def main():
    inputs, labels = load_digits()
    if len(sys.argv) > 1:  # DigitsTrainBench: one thread count, seconds per iteration only
        print("%.9f" % (1.0 / run(int(sys.argv[1]), inputs, labels)))
        return
    for threads in (1, os.cpu_count()):
        rate = run(threads, inputs, labels)
        print("torch threads %d: %.0f iterations/s (%.1f us per iteration)" % (threads, rate, 1e6 / rate))


if __name__ == "__main__":
    main()
