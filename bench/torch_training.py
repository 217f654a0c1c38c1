"""The training iteration the PyTorch references share: vorn's update rule, every parameter's gradient
clipped to an L2 norm of 5 on its own, then the optimiser's step (SGD with momentum 0.9: v = g + 0.9 v,
w -= lr v)."""
import torch


def clipped_step(model, loss_fn, opt, params, x, y):
    opt.zero_grad(set_to_none=True)
    loss = loss_fn(model(x), y)
    loss.backward()
    for p in params:
        torch.nn.utils.clip_grad_norm_([p], 5.0)
    opt.step()
    return loss
