#!/usr/bin/env python3
"""What the export tests ask of the ONNX ecosystem about a model vorn-model wrote.

  onnx_model.py check MODEL                       onnx.checker with full_check (shape inference too)
  onnx_model.py run MODEL INPUT N C H W OUTDIR    onnxruntime on N x C x H x W float32 input read raw;
                                                  every output to OUTDIR/<name>.raw as float32
"""
import sys


def check(path):
    import onnx

    model = onnx.load(path)
    onnx.checker.check_model(model, full_check=True)
    opsets = ",".join(str(o.version) for o in model.opset_import)
    print(f"checked {path}: opset {opsets}, IR version {model.ir_version}, {len(model.graph.node)} nodes")


def run(path, input_path, dims, outdir):
    import numpy as np
    import onnxruntime as ort

    options = ort.SessionOptions()
    options.intra_op_num_threads = 1
    options.inter_op_num_threads = 1
    session = ort.InferenceSession(path, options, providers=["CPUExecutionProvider"])
    x = np.fromfile(input_path, dtype=np.float32).reshape(dims)
    names = [o.name for o in session.get_outputs()]
    for name, value in zip(names, session.run(None, {"input": x})):
        np.ascontiguousarray(value, dtype=np.float32).tofile(f"{outdir}/{name}.raw")
        print(f"{name} {'x'.join(str(d) for d in value.shape)}")


def main(argv):
    if len(argv) == 3 and argv[1] == "check":
        check(argv[2])
        return 0
    if len(argv) == 9 and argv[1] == "run":
        run(argv[2], argv[3], [int(d) for d in argv[4:8]], argv[8])
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
