#!/usr/bin/python3
"""Writes tests/fixtures/conv/torch_conv.txt: CONV and DECONV cases computed by PyTorch.

Run from the repository root with Debian's python3-torch:  /usr/bin/python3 tests/layers/basic/make_conv_fixture.py

vorn's weights are laid out (C_in, C_out, k, k) for both kinds. CONV is torch's conv2d with the first two weight
axes exchanged. DECONV is the plain convolution of the zero-inserted input with the kernel as stored, which is
torch's conv_transpose2d with the kernel rotated by 180 degrees; vorn's last standPad output rows and columns
are 0, so they are zeroed in y and left out of the objective. The objective is L = sum(r * y); dx is dL/dx and
dw is dL/dw divided by the batch size (vorn's weight gradient is a batch mean). Reference values are computed
in double precision from float32 data.

Each case is one "case" line followed by the lines x, w, r, y, dx, dw: a name, the count, the values.
"""
import os

import torch
import torch.nn.functional as F

CASES = [
    # kind, n, cin, h, w, cout, k, pad, stride, dilate, standPad
    ("CONV", 2, 3, 5, 7, 4, 3, 1, 2, 1, 0),
    ("CONV", 1, 2, 7, 6, 3, 3, 2, 1, 2, 0),
    ("CONV", 2, 2, 8, 8, 2, 3, 1, 2, 1, 0),
    ("DECONV", 2, 3, 3, 4, 2, 3, 1, 2, 1, 1),
    ("DECONV", 1, 2, 4, 3, 3, 2, 0, 3, 2, 1),
]


def forward(kind, x, w, pad, stride, dilate, stand_pad):
    if kind == "CONV":
        return F.conv2d(x, w.permute(1, 0, 2, 3), stride=stride, padding=pad, dilation=dilate)
    y = F.conv_transpose2d(x, w.flip(2, 3), stride=stride, padding=pad, output_padding=stand_pad, dilation=dilate)
    if stand_pad > 0:
        mask = torch.ones_like(y)
        mask[:, :, -stand_pad:, :] = 0
        mask[:, :, :, -stand_pad:] = 0
        y = y * mask
    return y


def line(name, t):
    values = t.detach().to(torch.float32).reshape(-1).tolist()
    return "%s %d %s\n" % (name, len(values), " ".join("%.9g" % v for v in values))


def main():
    torch.manual_seed(20240501)
    out_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "conv")
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "torch_conv.txt"), "w") as f:
        for kind, n, cin, h, w, cout, k, pad, stride, dilate, stand_pad in CASES:
            x = (torch.rand(n, cin, h, w) * 2 - 1).double().requires_grad_(True)
            wt = (torch.rand(cin, cout, k, k) * 2 - 1).double().requires_grad_(True)
            y = forward(kind, x, wt, pad, stride, dilate, stand_pad)
            r = (torch.rand(y.shape) * 2 - 1).double()
            if stand_pad > 0:
                r[:, :, -stand_pad:, :] = 0
                r[:, :, :, -stand_pad:] = 0
            (y * r).sum().backward()
            f.write("case %s %d %d %d %d %d %d %d %d %d %d\n"
                    % (kind, n, cin, h, w, cout, k, pad, stride, dilate, stand_pad))
            f.write(line("x", x))
            f.write(line("w", wt))
            f.write(line("r", r))
            f.write(line("y", y))
            f.write(line("dx", x.grad))
            f.write(line("dw", wt.grad / n))


if __name__ == "__main__":
    main()
