#!/usr/bin/python3
"""Writes tests/fixtures/norm/torch_norm.txt: layer normalisation and L2 normalisation computed by PyTorch.

Run from the repository root with Debian's python3-torch:  /usr/bin/python3 tests/layers/basic/make_norm_fixture.py

LN: torch.nn.functional.layer_norm over (C, H, W) with eps 1e-5, then times the single gamma plus the single
beta. L2N: torch.nn.functional.normalize over the channels (dim 1), times the scale; vorn divides by
norm + 1e-5 where normalize divides by max(norm, eps), so the inputs keep every norm well above 0.1 and the
test allows for the difference.

Each case is one "case" line (kind, n, c, h, w, and gamma beta for LN or the scale for L2N) followed by the
lines x and y: a name, the count, the values.
"""
import os

import torch
import torch.nn.functional as F

LN_CASES = [  # n, c, h, w, gamma, beta
    (2, 3, 4, 5, 1.5, -0.25),
    (3, 1, 2, 2, 0.5, 2.0),
    (1, 1, 16, 17, 1.0, 0.0),
]
L2N_CASES = [  # n, c, h, w, scale
    (2, 3, 4, 5, 1.0),
    (1, 1, 3, 3, 0.2),
    (2, 2, 2, 2, 2.5),
    (1, 300, 2, 1, 0.5),
]


def values(name, t):
    flat = t.detach().reshape(-1).tolist()
    return "%s %d %s\n" % (name, len(flat), " ".join("%.9g" % v for v in flat))


def main():
    torch.manual_seed(7)
    out = []
    for n, c, h, w, gamma, beta in LN_CASES:
        x = torch.rand(n, c, h, w) * 4.0 - 1.5
        y = F.layer_norm(x.double(), (c, h, w), eps=1e-5) * gamma + beta
        out.append("case LN %d %d %d %d %.9g %.9g\n" % (n, c, h, w, gamma, beta))
        out.append(values("x", x))
        out.append(values("y", y))
    for n, c, h, w, scale in L2N_CASES:
        sign = torch.where(torch.rand(n, c, h, w) < 0.5, -1.0, 1.0)
        x = sign * (torch.rand(n, c, h, w) * 0.8 + 0.2)
        y = F.normalize(x.double(), p=2.0, dim=1) * scale
        out.append("case L2N %d %d %d %d %.9g\n" % (n, c, h, w, scale))
        out.append(values("x", x))
        out.append(values("y", y))
    path = os.path.join("tests", "fixtures", "norm", "torch_norm.txt")
    with open(path, "w") as f:
        f.writelines(out)


if __name__ == "__main__":
    main()
