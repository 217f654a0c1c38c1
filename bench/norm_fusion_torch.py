#!/usr/bin/python3
"""PyTorch CPU reference for NormFusionBench: one forward + backward of the operation that matches a vorn
layer, on 32 x 64 x 32 x 32 (the fusion cases join two producers into that size).

Usage: norm_fusion_torch.py OP THREADS [REPEATS]. Prints the mean seconds of one forward + backward.
OP: ln, l2n, dropout, crop, expand, mfl_sum, mfl_product, mfl_cat, mfl_flat.
"""
import sys

import torch
import torch.nn.functional as F

from torch_timing import print_mean_step_seconds

N, C, H, W = 32, 64, 32, 32


def make(op):
    """Returns (inputs that need gradients, forward function, output shape)."""
    if op.startswith("mfl"):
        half = C // 2 if op in ("mfl_cat", "mfl_flat") else C
        a = torch.randn(N, half, H, W, requires_grad=True)
        b = torch.randn(N, half, H, W, requires_grad=True)
        forwards = {
            "mfl_sum": lambda: a + b,
            "mfl_product": lambda: a * b,
            "mfl_cat": lambda: torch.cat([a, b], dim=1),
            "mfl_flat": lambda: torch.cat([a.permute(0, 2, 3, 1).reshape(N, -1),
                                           b.permute(0, 2, 3, 1).reshape(N, -1)], dim=1),
        }
        return [a, b], forwards[op]
    x = torch.randn(N, C, H, W, requires_grad=True)
    gamma = torch.tensor(1.5, requires_grad=True)
    beta = torch.tensor(0.25, requires_grad=True)
    forwards = {
        "ln": lambda: F.layer_norm(x, (C, H, W), eps=1e-5) * gamma + beta,
        "l2n": lambda: F.normalize(x, p=2.0, dim=1) * 0.2,
        "dropout": lambda: F.dropout2d(x, p=0.1, training=True),
        # a crop is a view in torch; contiguous() makes it an array as vorn's is
        "crop": lambda: x[:, :, 1:H - 1, 1:W - 1].contiguous(),
        "expand": lambda: F.pad(x, (1, 1, 1, 1)),
    }
    return [x, gamma, beta] if op == "ln" else [x], forwards[op]


def main():
    op = sys.argv[1]
    threads = int(sys.argv[2])
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    torch.set_num_threads(threads)
    torch.manual_seed(1)
    inputs, forward = make(op)
    dy = torch.randn(forward().shape)

    def step():
        for t in inputs:
            t.grad = None
        forward().backward(dy)

    print_mean_step_seconds(step, repeats)


if __name__ == "__main__":
    main()
