#pragma once
// vorn-model import: a published ResNet in the safetensors format as a vorn configuration and weight file.
//   vorn-model import [options] model.safetensors conf.xml
// argv[0] is the subcommand's name.
#include <cstdio>

int runImportCommand(int argc, char** argv);
void printImportHelp(FILE* out);
