#!/usr/bin/python3
"""vorn-model import against torchvision, as a user would check it: the imported network's logits through
vorn-eval on photos, compared with torchvision's in eval mode on the same pixels.

  resnet_import_check.py generated VORN_MODEL VORN_EVAL   ResNet-18 of seeded weights (and 34, 50 once each
                                                          on a smaller input): relative error <= 1e-4
  resnet_import_check.py hub VORN_MODEL VORN_EVAL         timm/resnet18.a1_in1k from the model hub: the same
                                                          top-5 classes on every photo

Exit 0 when the check holds, 1 when it fails, 77 (skipped) with the reason when a package or the hub is
missing."""
import os
import subprocess
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

SKIP = 77
HUB_URL = "https://huggingface.co/timm/resnet18.a1_in1k/resolve/main/model.safetensors"


def skip(reason):
    print("skipped: " + reason)
    sys.exit(SKIP)


try:
    import numpy as np
    import torch  # noqa: F401
    import torchvision  # noqa: F401
    import skimage.data  # noqa: F401
    import PIL  # noqa: F401
except ImportError as missing:
    skip("needs python3-torch, python3-torchvision, python3-skimage and python3-pil (%s)" % missing)

import resnet_reference as ref  # noqa: E402


def run(args, folder):
    # One thread: these runs are small, and the test runner runs several tests side by side.
    env = dict(os.environ, OMP_NUM_THREADS="1")
    done = subprocess.run(args, cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        print(done.stdout + done.stderr)
        raise SystemExit("%s exited with %d" % (" ".join(args), done.returncode))
    return done.stdout


def vorn_logits(vorn_model, vorn_eval, model_path, folder, size, photos):
    """Imports the model, writes the photos and returns vorn-eval's logits (and the photos' pixels)."""
    arrays = ref.write_photos(folder, size, photos)
    print(run([vorn_model, "import", model_path, "net.xml", "--size", str(size), "--batch", "4"], folder), end="")
    run([vorn_eval, "1", "net.xml", "--logits", "logits.csv"], folder)
    return ref.read_logits(os.path.join(folder, "logits.csv")), arrays


def relative_error(vorn, torch_values):
    """Per photo: the largest difference of a logit over the largest logit magnitude."""
    return np.abs(vorn - torch_values).max(axis=1) / np.abs(torch_values).max(axis=1)


def check_generated(vorn_model, vorn_eval):
    cases = [(18, 64, ref.PHOTOS), (34, 32, ref.PHOTOS[:2]), (50, 32, ref.PHOTOS[:2])]
    failed = False
    for depth, size, photos in cases:
        with tempfile.TemporaryDirectory() as folder:
            model = ref.generated_resnet(depth, seed=depth)
            path = os.path.join(folder, "resnet%d.safetensors" % depth)
            ref.write_safetensors(path, ref.state_arrays(model))
            logits, arrays = vorn_logits(vorn_model, vorn_eval, path, folder, size, photos)
            expected = ref.torch_logits(model, arrays)
            errors = relative_error(logits, expected)
            top_same = (np.argsort(-logits, axis=1)[:, :5] == np.argsort(-expected, axis=1)[:, :5]).all()
            print("ResNet-%d at %d x %d, %d photos: largest relative error %.3g, top-5 %s" %
                  (depth, size, size, len(photos), errors.max(), "equal" if top_same else "DIFFERENT"))
            failed |= bool(errors.max() > 1e-4) or not top_same
    return 1 if failed else 0


def download(folder):
    path = os.path.join(folder, "resnet18.a1_in1k.safetensors")
    try:
        with urllib.request.urlopen(HUB_URL, timeout=120) as response, open(path, "wb") as out:
            out.write(response.read())
    except Exception as error:  # any failure to reach the hub means: not available here
        skip("the model hub cannot be reached (%s: %s)" % (HUB_URL, error))
    return path


def check_hub(vorn_model, vorn_eval):
    with tempfile.TemporaryDirectory() as folder:
        path = download(folder)
        model = torchvision.models.resnet18(weights=None)
        state = {k: torch.from_numpy(v) for k, v in ref.read_safetensors(path).items()}
        missing, unexpected = model.load_state_dict(state, strict=False)
        if unexpected or any(not k.endswith("num_batches_tracked") for k in missing):
            raise SystemExit("the hub's file does not fit torchvision's ResNet-18: missing %s, unexpected %s" %
                             (missing, unexpected))
        model.eval()
        logits, arrays = vorn_logits(vorn_model, vorn_eval, path, folder, 224, ref.PHOTOS)
        expected = ref.torch_logits(model, arrays)
        errors = relative_error(logits, expected)
        failed = False
        for name, v, t, e in zip(ref.PHOTOS, logits, expected, errors):
            top_vorn = list(np.argsort(-v)[:5])
            top_torch = list(np.argsort(-t)[:5])
            print("%-22s vorn top-5 %s, torchvision %s, relative error %.3g" % (name, top_vorn, top_torch, e))
            failed |= top_vorn != top_torch or bool(e > 1e-4)
        return 1 if failed else 0


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("generated", "hub"):
        raise SystemExit(__doc__)
    check = check_generated if sys.argv[1] == "generated" else check_hub
    sys.exit(check(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])))


if __name__ == "__main__":
    main()
