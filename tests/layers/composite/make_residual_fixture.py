#!/usr/bin/python3
"""Writes tests/fixtures/composite/torch_residual.txt: the residual composites built from PyTorch modules.

Run from the repository root with Debian's python3-torch:
    /usr/bin/python3 tests/layers/composite/make_residual_fixture.py

Each block is made of nn.Conv2d (no bias), nn.BatchNorm2d in training mode (batch statistics) and nn.ReLU:
  BTNK1 K S:  relu(bn3(conv3 1x1 4K(relu(bn2(conv2 3x3 K(relu(bn1(conv1 1x1 stride S K(x))))))))
              + bn4(conv4 1x1 stride S 4K(x)))
  BTNK2 K:    relu(bn3(conv3 1x1 K(relu(bn2(conv2 3x3 K/4(relu(bn1(conv1 1x1 K/4(x)))))))) + x)
  RESU:       cba2 3x3 c(cba1 1x1 c/2(x)) + x,  cba = relu(bn(conv))
  RESN K R:   R units after cba 3x3 stride 2 K(x)
vorn keeps convolution weights as (C_in, C_out, k, k); torch's are (C_out, C_in, k, k), so the stored values are
torch's weights with the first two axes exchanged. The parameters are listed in the order the layers keep
them: per convolution its weight, per batch norm gamma then beta, inner layers in creation order. The
objective is L = sum(r * y); dx is dL/dx. vorn adds eps to the deviation, torch to the variance: the
difference is far below the tests' tolerance.

A case is one "case" line (name, n, c, h, w, kerNum, stride or resNum, parameter count), the lines x, one
line per parameter p, then r, y, dx: a name, the count, the values.
"""
import os

import torch
import torch.nn as nn


class Cba(nn.Module):
    def __init__(self, cin, cout, k, stride, relu=True):
        super().__init__()
        self.conv = nn.Conv2d(cin, cout, k, stride=stride, padding=k // 2, bias=False)
        self.bn = nn.BatchNorm2d(cout)
        self.relu = relu

    def forward(self, x):
        y = self.bn(self.conv(x))
        return torch.relu(y) if self.relu else y

    def params(self):
        return [self.conv.weight.permute(1, 0, 2, 3), self.bn.weight, self.bn.bias]


class Branch(nn.Module):
    """1x1 stride -> 3x3 -> 1x1, the last without activation."""

    def __init__(self, cin, width, stride, cout):
        super().__init__()
        self.parts = nn.ModuleList([Cba(cin, width, 1, stride), Cba(width, width, 3, 1), Cba(width, cout, 1, 1, False)])

    def forward(self, x):
        for p in self.parts:
            x = p(x)
        return x

    def params(self):
        return [t for p in self.parts for t in p.params()]


class Btnk1(nn.Module):
    def __init__(self, cin, k, stride):
        super().__init__()
        self.branch = Branch(cin, k, stride, 4 * k)
        self.shortcut = Cba(cin, 4 * k, 1, stride, False)

    def forward(self, x):
        return torch.relu(self.branch(x) + self.shortcut(x))

    def params(self):
        return self.branch.params() + self.shortcut.params()


class Btnk2(nn.Module):
    def __init__(self, k):
        super().__init__()
        self.branch = Branch(k, k // 4, 1, k)

    def forward(self, x):
        return torch.relu(self.branch(x) + x)

    def params(self):
        return self.branch.params()


class ResUnit(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.group1 = Cba(c, c // 2, 1, 1)
        self.group2 = Cba(c // 2, c, 3, 1)

    def forward(self, x):
        return self.group2(self.group1(x)) + x

    def params(self):
        return self.group1.params() + self.group2.params()


class ResN(nn.Module):
    def __init__(self, cin, k, res_num):
        super().__init__()
        self.down = Cba(cin, k, 3, 2)
        self.units = nn.ModuleList([ResUnit(k) for _ in range(res_num)])

    def forward(self, x):
        x = self.down(x)
        for u in self.units:
            x = u(x)
        return x

    def params(self):
        return self.down.params() + [t for u in self.units for t in u.params()]


CASES = [
    # name, n, c, h, w, kerNum, stride / resNum
    ("BTNK1", 2, 3, 6, 5, 2, 2),
    ("BTNK1", 2, 4, 4, 4, 2, 1),
    ("BTNK2", 2, 8, 4, 5, 8, 1),
    ("RESU", 2, 4, 4, 4, 0, 0),
    ("RESN", 2, 3, 7, 6, 4, 2),
]


def build(name, c, k, extra):
    if name == "BTNK1":
        return Btnk1(c, k, extra)
    if name == "BTNK2":
        return Btnk2(k)
    if name == "RESU":
        return ResUnit(c)
    return ResN(c, k, extra)


def line(name, t):
    values = t.detach().to(torch.float32).reshape(-1).tolist()
    return "%s %d %s\n" % (name, len(values), " ".join("%.9g" % v for v in values))


def main():
    torch.manual_seed(20261231)
    out_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "composite")
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "torch_residual.txt"), "w") as f:
        for name, n, c, h, w, k, extra in CASES:
            block = build(name, c, k, extra).double().train()
            with torch.no_grad():
                for m in block.modules():
                    if isinstance(m, nn.Conv2d):
                        m.weight.uniform_(-0.6, 0.6)
                    elif isinstance(m, nn.BatchNorm2d):
                        m.weight.uniform_(0.5, 1.5)
                        m.bias.uniform_(-0.5, 0.5)
            x = (torch.rand(n, c, h, w, dtype=torch.float64) * 2 - 1).requires_grad_(True)
            y = block(x)
            r = torch.rand(y.shape, dtype=torch.float64) * 2 - 1
            (y * r).sum().backward()
            params = block.params()
            f.write("case %s %d %d %d %d %d %d %d\n" % (name, n, c, h, w, k, extra, len(params)))
            f.write(line("x", x))
            for p in params:
                f.write(line("p", p))
            f.write(line("r", r))
            f.write(line("y", y))
            f.write(line("dx", x.grad))


if __name__ == "__main__":
    main()
