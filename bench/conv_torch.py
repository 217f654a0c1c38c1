#!/usr/bin/python3
"""PyTorch CPU reference for ConvBench: one forward + backward (input and weight gradients) of a 3x3
convolution, 64 -> 64 channels, 32 x 32 maps, pad 1, batch 32, no bias.

Usage: conv_torch.py THREADS [REPEATS]. Prints the mean seconds of one forward + backward.
"""
import sys

import torch
import torch.nn.functional as F

from torch_timing import print_mean_step_seconds


def main():
    threads = int(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    torch.set_num_threads(threads)
    torch.manual_seed(1)
    x = torch.randn(32, 64, 32, 32, requires_grad=True)
    w = torch.randn(64, 64, 3, 3, requires_grad=True)
    dy = torch.randn(32, 64, 32, 32)

    def step():
        x.grad = None
        w.grad = None
        y = F.conv2d(x, w, padding=1)
        y.backward(dy)

    print_mean_step_seconds(step, repeats)


if __name__ == "__main__":
    main()
