#!/usr/bin/python3
"""Writes tests/fixtures/composite/torch_gru.txt: the GRU layer's sequences computed by PyTorch.

Run from the repository root with Debian's python3-torch:
    /usr/bin/python3 tests/layers/composite/make_gru_fixture.py

vorn's cell, from the zero state, for each step t of inDim values x_t:
    z = sigmoid(chain_z([x_t, h])),  r = sigmoid(chain_r([x_t, h])),  hc = tanh(chain_c([x_t, r * h])),
    h' = (1 - z) * h + z * hc,
each chain hiddenLayNum nn.Linear layers to hiddenDim with tanh between them; the output is the last state.

"cell" cases build exactly this from nn.Linear modules with arbitrary weights. "torch.nn.GRU" cases run
torch.nn.GRU itself (one layer, batch_first) and place its weights as vorn stores them, one fully connected
weight (hiddenDim x (inDim + hiddenDim), the input's columns first) and one bias per gate:
    update gate    -[W_iz | W_hz], -(b_iz + b_hz)    (torch's z keeps the old state, vorn's takes the new one)
    reset gate      [W_ir | W_hr],   b_ir + b_hr
    candidate       [W_in | W_hn],   b_in
torch's candidate is tanh(W_in x + b_in + r * (W_hn h + b_hn)), vorn's transforms r * h; the two agree when
W_hn is diagonal and b_hn is 0, which these cases use. The gradients of W_hn's off-diagonal entries then
still differ (vorn's is the derivative for its own form), so they are written as 1e30: not compared.

The objective is L = sum(r_obj * y). Gradients are stored as vorn keeps them: batch means (divided by n).
A case is one "case" line (kind, n, steps, inDim, hiddenDim, hiddenLayNum, parameter count), then the lines
x, one p per parameter (vorn's order: update gate, reset gate, candidate; per chain layer its weight, then its
bias), r, y, dx, and one g per parameter: a name, the count, the values.
"""
import os

import torch
import torch.nn as nn

UNKNOWN = 1e30


class Chain(nn.Module):
    def __init__(self, in_dim, hidden, layers, last):
        super().__init__()
        self.linears = nn.ModuleList(
            [nn.Linear(in_dim + hidden if i == 0 else hidden, hidden) for i in range(layers)])
        self.last = last

    def forward(self, v):
        for i, lin in enumerate(self.linears):
            v = lin(v)
            v = self.last(v) if i + 1 == len(self.linears) else torch.tanh(v)
        return v

    def params(self):
        return [t for lin in self.linears for t in (lin.weight, lin.bias)]


class Cell(nn.Module):
    def __init__(self, in_dim, hidden, layers):
        super().__init__()
        self.z = Chain(in_dim, hidden, layers, torch.sigmoid)
        self.r = Chain(in_dim, hidden, layers, torch.sigmoid)
        self.c = Chain(in_dim, hidden, layers, torch.tanh)
        self.hidden = hidden

    def forward(self, x, steps, in_dim):
        h = torch.zeros(x.shape[0], self.hidden, dtype=x.dtype)
        for t in range(steps):
            xt = x[:, t * in_dim:(t + 1) * in_dim]
            z = self.z(torch.cat([xt, h], 1))
            r = self.r(torch.cat([xt, h], 1))
            hc = self.c(torch.cat([xt, r * h], 1))
            h = (1 - z) * h + z * hc
        return h

    def params(self):
        return self.z.params() + self.r.params() + self.c.params()


def line(name, t):
    values = t.detach().to(torch.float32).reshape(-1).tolist()
    return "%s %d %s\n" % (name, len(values), " ".join("%.9g" % v for v in values))


def cell_case(n, steps, in_dim, hidden, layers):
    cell = Cell(in_dim, hidden, layers).double()
    with torch.no_grad():
        for p in cell.parameters():
            p.uniform_(-0.8, 0.8)
    x = (torch.rand(n, steps * in_dim, dtype=torch.float64) * 2 - 1).requires_grad_(True)
    y = cell(x, steps, in_dim)
    r = torch.rand(y.shape, dtype=torch.float64) * 2 - 1
    (y * r).sum().backward()
    params = cell.params()
    return x, [p.detach() for p in params], r, y, x.grad, [p.grad / n for p in params]


def torch_gru_case(n, steps, in_dim, hidden):
    gru = nn.GRU(in_dim, hidden, num_layers=1, batch_first=True).double()
    H = hidden
    with torch.no_grad():
        for p in gru.parameters():
            p.uniform_(-0.8, 0.8)
        # The candidate's recurrent weights diagonal, its recurrent bias 0 (see the module comment).
        gru.weight_hh_l0[2 * H:] = torch.diag(torch.diagonal(gru.weight_hh_l0[2 * H:]))
        gru.bias_hh_l0[2 * H:] = 0
    x = (torch.rand(n, steps * in_dim, dtype=torch.float64) * 2 - 1).requires_grad_(True)
    _, hn = gru(x.reshape(n, steps, in_dim), torch.zeros(1, n, H, dtype=torch.float64))
    y = hn[0]
    r = torch.rand(y.shape, dtype=torch.float64) * 2 - 1
    (y * r).sum().backward()

    wi, wh, bi, bh = gru.weight_ih_l0, gru.weight_hh_l0, gru.bias_ih_l0, gru.bias_hh_l0
    rows = {"r": slice(0, H), "z": slice(H, 2 * H), "n": slice(2 * H, 3 * H)}

    def placed(gate, values):
        w_in, w_hid, b_in, b_hid = (t[rows[gate]] for t in values)
        return torch.cat([w_in, w_hid], 1), b_in + b_hid

    def placed_grad(gate):
        g_in, g_hid = wi.grad[rows[gate]] / n, wh.grad[rows[gate]] / n
        if gate == "n":
            g_hid = torch.where(torch.eye(H, dtype=torch.bool), g_hid, torch.full_like(g_hid, UNKNOWN))
        return torch.cat([g_in, g_hid], 1), bi.grad[rows[gate]] / n

    wz, bz = placed("z", (wi, wh, bi, bh))
    wr, br = placed("r", (wi, wh, bi, bh))
    wc, bc = placed("n", (wi, wh, bi, bh))
    gwz, gbz = placed_grad("z")
    gwr, gbr = placed_grad("r")
    gwc, gbc = placed_grad("n")
    params = [-wz, -bz, wr, br, wc, bc]
    grads = [-gwz, -gbz, gwr, gbr, gwc, gbc]
    return x, [p.detach() for p in params], r, y, x.grad, grads


CASES = [
    # kind, n, steps, inDim, hiddenDim, hiddenLayNum
    ("cell", 3, 4, 2, 3, 1),
    ("cell", 2, 3, 3, 4, 2),
    ("torch.nn.GRU", 3, 5, 2, 4, 1),
]


def main():
    torch.manual_seed(20261231)
    out_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "composite")
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "torch_gru.txt"), "w") as f:
        for kind, n, steps, in_dim, hidden, layers in CASES:
            if kind == "cell":
                x, params, r, y, dx, grads = cell_case(n, steps, in_dim, hidden, layers)
            else:
                x, params, r, y, dx, grads = torch_gru_case(n, steps, in_dim, hidden)
            f.write("case %s %d %d %d %d %d %d\n" % (kind, n, steps, in_dim, hidden, layers, len(params)))
            f.write(line("x", x))
            for p in params:
                f.write(line("p", p))
            f.write(line("r", r))
            f.write(line("y", y))
            f.write(line("dx", dx))
            for g in grads:
                f.write(line("g", g))


if __name__ == "__main__":
    main()
