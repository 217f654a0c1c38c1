"""Shared timing of the PyTorch reference scripts: a few warm-up steps, then the mean seconds of one step,
printed for TorchReference.h to read."""
import time


def print_mean_step_seconds(step, repeats, warmup=3):
    for _ in range(warmup):
        step()
    start = time.perf_counter()
    for _ in range(repeats):
        step()
    print("%.9f" % ((time.perf_counter() - start) / repeats))
