"""Helpers shared by the import checks: torchvision ResNets with fixed-seed weights, safetensors writing,
photos at the network's size, and torchvision's logits for them in eval mode."""
import json
import os
import struct

import numpy as np


def write_safetensors(path, tensors):
    """8-byte little-endian header length, the JSON header, then the raw little-endian float32 data."""
    header = {}
    blobs = []
    offset = 0
    for name, array in tensors.items():
        integer = np.issubdtype(array.dtype, np.integer)
        data = np.ascontiguousarray(array, dtype="<i8" if integer else "<f4").tobytes()
        header[name] = {"dtype": "I64" if integer else "F32", "shape": list(array.shape),
                        "data_offsets": [offset, offset + len(data)]}
        blobs.append(data)
        offset += len(data)
    text = json.dumps(header).encode()
    with open(path, "wb") as out:
        out.write(struct.pack("<Q", len(text)))
        out.write(text)
        for blob in blobs:
            out.write(blob)


def read_safetensors(path):
    """name -> numpy array of a safetensors file of float tensors (F32, F16, BF16)."""
    with open(path, "rb") as f:
        length = struct.unpack("<Q", f.read(8))[0]
        header = json.loads(f.read(length))
        data = f.read()
    arrays = {}
    for name, entry in header.items():
        if name == "__metadata__" or entry["dtype"] not in ("F32", "F16", "BF16"):
            continue  # the batch counters and other integers are no parameters
        begin, end = entry["data_offsets"]
        raw = data[begin:end]
        if entry["dtype"] == "BF16":
            bits = np.frombuffer(raw, dtype="<u2").astype(np.uint32) << 16
            values = bits.view(np.float32)
        else:
            values = np.frombuffer(raw, dtype={"F32": "<f4", "F16": "<f2"}[entry["dtype"]]).astype(np.float32)
        arrays[name] = values.reshape(entry["shape"]).copy()
    return arrays


def generated_resnet(depth, seed, classes=1000):
    """torchvision's ResNet of that depth with seeded weights; batch norm's scale, shift and statistics are
    drawn too, so that the check does not pass with identity normalisations."""
    import torch
    import torchvision

    torch.manual_seed(seed)
    model = getattr(torchvision.models, "resnet%d" % depth)(weights=None, num_classes=classes)
    with torch.no_grad():
        for module in model.modules():
            if isinstance(module, torch.nn.BatchNorm2d):
                c = module.num_features
                module.weight.uniform_(0.5, 1.5)
                module.bias.uniform_(-0.2, 0.2)
                module.running_mean.uniform_(-0.2, 0.2)
                module.running_var.uniform_(0.5, 2.0)
        model.fc.bias.uniform_(-0.1, 0.1)
    return model.eval()


def state_arrays(model):
    """The parameters and buffers under their usual names, batch counters (int64) included, as a saved
    state dict holds them."""
    return {k: v.detach().numpy() for k, v in model.state_dict().items()}


PHOTOS = ["astronaut", "chelsea", "coffee", "rocket", "hubble_deep_field", "immunohistochemistry"]


def photo(name, size):
    """A skimage photo, centre-cropped to a square and resized to size x size, as 8-bit RGB."""
    from PIL import Image
    import skimage.data

    rgb = getattr(skimage.data, name)()
    if rgb.ndim == 2:
        rgb = np.stack([rgb] * 3, axis=-1)
    rgb = rgb[..., :3]
    h, w = rgb.shape[:2]
    side = min(h, w)
    top, left = (h - side) // 2, (w - side) // 2
    square = Image.fromarray(rgb[top:top + side, left:left + side])
    return np.asarray(square.resize((size, size), Image.BILINEAR), dtype=np.uint8)


def write_photos(folder, size, names=PHOTOS):
    """PNG files of the photos and a test.txt of them (label 1 each); returns the RGB arrays."""
    from PIL import Image

    arrays = []
    lines = []
    for name in names:
        rgb = photo(name, size)
        Image.fromarray(rgb).save(os.path.join(folder, name + ".png"))
        arrays.append(rgb)
        lines.append("%s.png 1" % name)
    with open(os.path.join(folder, "test.txt"), "w") as out:
        out.write("\n".join(lines) + "\n")
    return arrays


def torch_logits(model, arrays, mean=(0.485, 0.456, 0.406), std=(0.229, 0.224, 0.225)):
    """The model's eval-mode logits for 8-bit RGB arrays, normalised as torchvision's presets do."""
    import torch

    x = torch.tensor(np.stack(arrays), dtype=torch.float32).permute(0, 3, 1, 2) / 255.0
    x = (x - torch.tensor(mean).view(1, 3, 1, 1)) / torch.tensor(std).view(1, 3, 1, 1)
    with torch.no_grad():
        return model(x).double().numpy()


def read_logits(path):
    """vorn-eval's --logits file: image, label, then one column per class."""
    rows = []
    with open(path) as f:
        next(f)
        for line in f:
            rows.append([float(v) for v in line.strip().split(",")[2:]])
    return np.array(rows, dtype=np.float64)
