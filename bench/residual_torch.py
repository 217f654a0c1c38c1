#!/usr/bin/python3
"""One training iteration of ResidualTrainBench's network in PyTorch for CPU (bench/residual_conf.xml):
3 x 64 x 64 -> bottleneck with projection (16, stride 2) -> identity bottleneck (64) -> bottleneck with
projection (32, stride 2) -> identity bottleneck (128) -> Linear(128*16*16, 10), softmax cross-entropy, every
parameter's gradient clipped to an L2 norm of 5, SGD with momentum 0.9; batch 32. Convolutions without bias,
batch norm in training mode, ReLU. Prints iterations per second single-threaded and with every core.

Run from the repository root: /usr/bin/python3 bench/residual_torch.py [threads]
"""
import os
import sys
import time

import torch
import torch.nn as nn

from torch_training import clipped_step


def cbn(cin, cout, k, stride):
    return [nn.Conv2d(cin, cout, k, stride=stride, padding=k // 2, bias=False), nn.BatchNorm2d(cout)]


class Btnk1(nn.Module):
    def __init__(self, cin, k, stride):
        super().__init__()
        self.branch = nn.Sequential(*cbn(cin, k, 1, stride), nn.ReLU(), *cbn(k, k, 3, 1), nn.ReLU(),
                                    *cbn(k, 4 * k, 1, 1))
        self.shortcut = nn.Sequential(*cbn(cin, 4 * k, 1, stride))

    def forward(self, x):
        return torch.relu(self.branch(x) + self.shortcut(x))


class Btnk2(nn.Module):
    def __init__(self, k):
        super().__init__()
        q = k // 4
        self.branch = nn.Sequential(*cbn(k, q, 1, 1), nn.ReLU(), *cbn(q, q, 3, 1), nn.ReLU(), *cbn(q, k, 1, 1))

    def forward(self, x):
        return torch.relu(self.branch(x) + x)


def run(threads, seconds=4.0, batch=32):
    torch.set_num_threads(threads)
    torch.manual_seed(0)
    model = nn.Sequential(Btnk1(3, 16, 2), Btnk2(64), Btnk1(64, 32, 2), Btnk2(128), nn.Flatten(),
                          nn.Linear(128 * 16 * 16, 10, bias=False))
    params = list(model.parameters())
    opt = torch.optim.SGD(params, lr=0.01, momentum=0.9)
    loss_fn = nn.CrossEntropyLoss()
    x = torch.rand(batch, 3, 64, 64)
    y = torch.arange(batch) % 10

    def step():
        clipped_step(model, loss_fn, opt, params, x, y)

    for _ in range(3):  # warm-up
        step()
    count = 0
    start = time.perf_counter()
    while time.perf_counter() - start < seconds or count < 3:
        step()
        count += 1
    return count / (time.perf_counter() - start)


def main():
    if len(sys.argv) > 1:  # ResidualTrainBench: one thread count, seconds per iteration only
        print("%.9f" % (1.0 / run(int(sys.argv[1]))))
        return
    for threads in (1, os.cpu_count()):
        rate = run(threads)
        print("torch threads %d: %.2f iterations/s (%.1f ms per iteration)" % (threads, rate, 1e3 / rate))


if __name__ == "__main__":
    main()
