// vorn-model: bringing published models into vorn's files and vorn's networks out to others, one subcommand
// per direction.
#include <cstdio>
#include <cstring>

#include "backend/HostThreads.h"
#include "tools/ImportCommand.h"
#include "tools/OnnxExportCommand.h"

namespace {

struct Subcommand {
    const char* mName;
    const char* mHelp;
    int (*mRun)(int argc, char** argv);  // argv[0] is the subcommand's name
};

const Subcommand kSubcommands[] = {
    {"import", "a ResNet in the safetensors format as a vorn configuration and weight file", runImportCommand},
    {"export", "a configuration and its weight file as an ONNX model", runOnnxExportCommand},
};

void printModelHelp(FILE* out) {
    fprintf(out, "usage: vorn-model <subcommand> [options] ...\n"
                 "       vorn-model <subcommand> --help\n"
                 "subcommands:\n");
    for (const Subcommand& s : kSubcommands) fprintf(out, "  %-8s %s\n", s.mName, s.mHelp);
}

}  // namespace

// The trainer's thread policy: a network that a subcommand builds and runs gets the threads training gets.
int main(int argc, char** argv) {
    applyHostThreadPolicy();
    if (argc < 2) {
        printModelHelp(stdout);
        return 1;
    }
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
        printModelHelp(stdout);
        return 0;
    }
    for (const Subcommand& s : kSubcommands)
        if (strcmp(argv[1], s.mName) == 0) return s.mRun(argc - 1, argv + 1);
    printf("vorn-model: unknown subcommand \"%s\"\n", argv[1]);
    printModelHelp(stdout);
    return 1;
}
