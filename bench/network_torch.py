#!/usr/bin/python3
"""PyTorch CPU reference for NetworkBench: complete training iterations (forward, backward, update) of the
whole networks at batch 32, with the layers vorn builds from the same configuration:

  mlp:   64 -> linear 128 (with bias), ReLU -> linear 10 (no bias) -> softmax cross-entropy

  small: 3x32x32 -> 3 x [conv 3x3 pad 1 (no bias), batch norm, ReLU, max pool 2] with 16, 32, 64
         channels -> linear 1024 -> 10 (no bias) -> softmax cross-entropy
  deep:  3x64x64 -> 4 x [conv 3x3 stride 2 pad 1, BN, ReLU, conv 3x3 pad 1, BN, ReLU] with 32, 64, 128,
         256 channels -> average pool 4 -> linear 256 -> 10 (no bias) -> softmax cross-entropy

Batch norm in training mode (batch statistics, running averages with momentum 0.1, eps 1e-5). The update is
vorn's: every parameter's gradient clipped to an L2 norm of 5 on its own, then SGD with momentum 0.9
(v = g + 0.9 v, w -= lr v).

Usage: network_torch.py mlp|small|deep THREADS [SECONDS]. Prints the mean seconds of one iteration and the
process's peak resident set in KiB.
"""
import resource
import sys
import time

import torch
from torch import nn

from torch_training import clipped_step


def cba(cin, cout, stride):
    return [nn.Conv2d(cin, cout, 3, stride=stride, padding=1, bias=False), nn.BatchNorm2d(cout), nn.ReLU()]


def mlp_network():
    return nn.Sequential(nn.Linear(64, 128), nn.ReLU(), nn.Linear(128, 10, bias=False)), None


def small_network():
    layers, cin = [], 3
    for cout in (16, 32, 64):
        layers += cba(cin, cout, 1) + [nn.MaxPool2d(2)]
        cin = cout
    return nn.Sequential(*layers, nn.Flatten(), nn.Linear(64 * 4 * 4, 10, bias=False)), 32


def deep_network():
    layers, cin = [], 3
    for cout in (32, 64, 128, 256):
        layers += cba(cin, cout, 2) + cba(cout, cout, 1)
        cin = cout
    return nn.Sequential(*layers, nn.AvgPool2d(4), nn.Flatten(), nn.Linear(256, 10, bias=False)), 64


NETWORKS = {"mlp": mlp_network, "small": small_network, "deep": deep_network}


def main():
    name, threads = sys.argv[1], int(sys.argv[2])
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 1.0
    torch.set_num_threads(threads)
    torch.manual_seed(0)
    model, side = NETWORKS[name]()
    model.train()
    params = list(model.parameters())
    opt = torch.optim.SGD(params, lr=0.01, momentum=0.9)
    loss_fn = nn.CrossEntropyLoss()
    x = torch.randn(32, 64) if side is None else torch.randn(32, 3, side, side)
    y = torch.randint(0, 10, (32,))

    def step():
        return clipped_step(model, loss_fn, opt, params, x, y)

    warm = 0
    start = time.perf_counter()
    while warm < 3 or time.perf_counter() - start < 0.2:  # warm-up
        step()
        warm += 1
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
