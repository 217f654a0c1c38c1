#!/usr/bin/python3
"""Fine-tunes the imported ResNet-18 on the texture crops and trains the same network from random weights
for the same iterations, then measures both on the held-out crops with vorn-eval after every save.

  ./compare.py [model.safetensors]

Without an argument the model is timm/resnet18.a1_in1k, downloaded from the model hub into this folder
once. The binaries are taken from ../../build/release (VORN_BIN overrides the folder). Writes runs/, prints
the two curves as a table and draws them in curves.svg."""
import os
import shutil
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("VORN_BIN", os.path.join(HERE, "..", "..", "build", "release"))
HUB_URL = "https://huggingface.co/timm/resnet18.a1_in1k/resolve/main/model.safetensors"
ITERATIONS = 60
SAVE_EVERY = 10
IMPORT = ["--size", "64", "--batch", "16", "--classes", "6", "--lr", "0.01", "--iterations", str(ITERATIONS),
          "--save-every", str(SAVE_EVERY)]


def tool(name):
    return os.path.join(BIN, name)


def model_file():
    if len(sys.argv) > 1:
        return os.path.abspath(sys.argv[1])
    path = os.path.join(HERE, "resnet18.a1_in1k.safetensors")
    if not os.path.exists(path):
        print("downloading " + HUB_URL)
        with urllib.request.urlopen(HUB_URL, timeout=300) as response, open(path + ".part", "wb") as out:
            shutil.copyfileobj(response, out)
        os.replace(path + ".part", path)
    return path


def accuracy(folder, weights):
    done = subprocess.run([tool("vorn-eval"), "1", "net.xml", "--weights", weights], cwd=folder,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True)
    line = next(l for l in done.stdout.splitlines() if l.startswith("accuracy "))
    return float(line.split()[1])


def train(name, load, model):
    """One run in runs/<name>: vorn <load> 1 net.xml, then the held-out accuracy of every save."""
    folder = os.path.join(HERE, "runs", name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for item in ("img", "train.txt", "test.txt"):
        os.symlink(os.path.join(HERE, item), os.path.join(folder, item))
    subprocess.run([tool("vorn-model"), "import", model, "net.xml"] + IMPORT, cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)
    env = dict(os.environ, VORN_SEED="1")
    start = time.time()
    with open(os.path.join(folder, "train.log"), "w") as log:
        subprocess.run([tool("vorn"), str(load), "1", "net.xml"], cwd=folder, env=env, stdout=log, check=True)
    seconds = time.time() - start
    curve = [(it, accuracy(folder, "net.dat_%d" % it)) for it in range(SAVE_EVERY, ITERATIONS + 1, SAVE_EVERY)]
    return seconds, curve


def svg(curves, path):
    width, height, left, bottom = 480, 300, 50, 40
    def x(it):
        return left + (width - left - 20) * it / ITERATIONS
    def y(acc):
        return height - bottom - (height - bottom - 20) * acc
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" '
             'font-size="12">' % (width, height),
             '<rect width="100%" height="100%" fill="white"/>']
    for acc in (0.0, 0.25, 0.5, 0.75, 1.0):
        parts.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#ddd"/>' % (left, y(acc), width - 20, y(acc)))
        parts.append('<text x="%d" y="%.1f" text-anchor="end">%.2f</text>' % (left - 5, y(acc) + 4, acc))
    for it in range(0, ITERATIONS + 1, 2 * SAVE_EVERY):
        parts.append('<text x="%.1f" y="%d" text-anchor="middle">%d</text>' % (x(it), height - bottom + 16, it))
    parts.append('<text x="%d" y="%d" text-anchor="middle">iteration (batch of 16)</text>' %
                 ((width + left) // 2, height - 6))
    for (name, colour), (_, curve) in zip((("imported ResNet-18", "#1f77b4"), ("random weights", "#d62728")),
                                          curves):
        points = " ".join("%.1f,%.1f" % (x(it), y(acc)) for it, acc in curve)
        parts.append('<polyline fill="none" stroke="%s" stroke-width="2" points="%s"/>' % (colour, points))
        last = curve[-1]
        parts.append('<text x="%.1f" y="%.1f" fill="%s" text-anchor="end">%s</text>' %
                     (x(last[0]), y(last[1]) - 8, colour, name))
    parts.append('<text x="%d" y="14">held-out accuracy (vorn-eval, 180 crops)</text>' % left)
    parts.append("</svg>")
    with open(path, "w") as out:
        out.write("\n".join(parts) + "\n")


def main():
    os.chdir(HERE)
    if not os.path.exists("train.txt"):
        subprocess.run([sys.executable, "make_textures.py"], check=True)
    model = model_file()
    pretrained = train("pretrained", 1, model)
    scratch = train("random", 0, model)
    print("| iteration | imported ResNet-18 | random weights |")
    print("|---|---|---|")
    for (it, a), (_, b) in zip(pretrained[1], scratch[1]):
        print("| %d | %.3f | %.3f |" % (it, a, b))
    print("training time: imported %.0f s, random %.0f s" % (pretrained[0], scratch[0]))
    svg([pretrained, scratch], "curves.svg")


if __name__ == "__main__":
    main()
