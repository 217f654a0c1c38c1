#pragma once
// vorn-model export: a configuration and its weight file as an ONNX model.
//   vorn-model export [options] confFile model.onnx
// argv[0] is "export".
int runOnnxExportCommand(int argc, char** argv);
