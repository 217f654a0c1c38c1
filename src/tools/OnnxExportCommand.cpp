/*
 * Runs the export subcommand: it parses the options, builds the network, loads its weights, has it
 * exported and writes the model file. The order counts, because the default weight file is known
 * only once the configuration has been read, and the network can be released only after the export
 * has copied what it needs. Errors along the way end the program, so the closing report appears
 * only after the file has been written.
 */
#include "tools/OnnxExportCommand.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/CommandOptions.h"
#include "base/Fatal.h"
#include "base/SafeOutput.h"
#include "config/Network.h"
#include "layers/WeightFile.h"
#include "tools/OnnxExport.h"
#include "tools/ToolNetwork.h"

namespace {

// Used for both parsing and the help text, so an option added here shows up in both.
const std::vector<OptionSpec> kExportOptions = {
        {"--weights", "FILE", "weight file to export (default: the configuration's weightFile)"},
        {"--norm-in", "FILE", "regression: the inputs' normaliser of the training run (default mrNormIn.dat)"},
        {"--norm-out", "FILE", "regression: the targets' normaliser of the training run (default mrNormOut.dat)"},
        {"--help", nullptr, "print this help"},
};

// Takes a stream because helpOrErrorExit receives it as a callback; the opset in the text comes
// from kOnnxOpset, so it follows the constant.
void printExportHelp(FILE* out) {
    fprintf(out,
            "usage: vorn-model export [options] confFile model.onnx\n"
            "Writes the network of confFile, loaded from its weight file, as an ONNX model (opset %d, IR version\n"
            "8) of the form vorn-eval runs: batch normalisation with its stored moving statistics, dropout off,\n"
            "the groups (CBA, FBA, BTNK1, BTNK2, RESU, RESN) as their inner layers. Input \"input\": N x C x H x W\n"
            "floats as vorn takes them (images: blue, green, red planes scaled to 0 ... 1), N free. Outputs by\n"
            "the loss head: SFMVEC \"probabilities\" (N x classes); SFMIMG \"probabilities\" (N x classes x H x W)\n"
            "and \"classes\" (N x H x W, int64); REGRESS \"values\" in the units of the sample file, and the\n"
            "input too in those units (the normaliser files of the training run); YOLO3 and SSD \"boxes\"\n"
            "(N x default boxes x 4: x_min, y_min, x_max, y_max relative to the image) and \"scores\" (N x\n"
            "default boxes x classes + 1, column 0 the background), before suppression; no head: \"output\".\n"
            "A layer that has no ONNX form (GRU) is refused by name. Exit 1 with a message naming the file\n"
            "when a file is missing, damaged, does not fit the network or can not be written.\n"
            "options:\n",
            kOnnxOpset);
    printOptionHelp(out, kExportOptions);
}

// {-1, 3, 32, 32} becomes "N x 3 x 32 x 32"; an empty list gives an empty text.
std::string dimsText(const std::vector<long long>& dims) {
    std::string text;
    for (long long d : dims) text += (text.empty() ? "" : " x ") + (d < 0 ? std::string("N") : std::to_string(d));
    return text;
}

void printPorts(const char* kind, const std::vector<OnnxPort>& ports) {
    for (const OnnxPort& p : ports)
        printf("  %s \"%s\": %s %s%s%s\n", kind, p.mName.c_str(), p.mType.c_str(), dimsText(p.mDims).c_str(),
               p.mMeaning.empty() ? "" : ", ", p.mMeaning.c_str());
}

}  // namespace

int runOnnxExportCommand(int argc, char** argv) {
    CommandLine line = parseCommandLine(argc, argv, kExportOptions, true);
    // A negative result means carry on; otherwise it is the exit code.
    int early = helpOrErrorExit(line, "vorn-model export", printExportHelp);
    if (early >= 0) return early;
    // argv[0] is the subcommand's own name, which the parser skips.
    if (line.mPositional.size() != 2) {
        // Too few and too many arguments both end here, with exit code 1.
        printExportHelp(stdout);
        return 1;
    }
    const std::string confFile = line.mPositional[0];
    const std::string modelFile = line.mPositional[1];
    OnnxExportRequest request;
    request.mNetwork = buildQuietly(confFile);
    // Must come after buildQuietly, since the default name is taken from the configuration it
    // reads.
    const std::string weights = line.value("--weights", weightFileName());
    loadCheckedWeights(request.mNetwork, weights);
    // The exporter opens the two normaliser files only when the network ends in a regression head,
    // so other networks do not need them.
    request.mNormInFile = line.value("--norm-in", "mrNormIn.dat");
    request.mNormOutFile = line.value("--norm-out", "mrNormOut.dat");
    OnnxExportResult result = exportOnnx(request);
    // The result holds its own strings and counts and nothing that points into the network.
    destroyNetwork(request.mNetwork);
    std::string problem;
    if (!writeWholeFile(modelFile, result.mBytes, true, &problem))
        fatalError("vorn-model: can not write the model file %s (%s)\n", modelFile.c_str(), problem.c_str());
    printf("vorn-model: wrote %s (ONNX opset %d, %d nodes, %d initializers, %lld weight floats) from %s and %s\n",
           modelFile.c_str(), kOnnxOpset, result.mNodes, result.mInitializers, result.mWeightFloats,
           confFile.c_str(), weights.c_str());
    // The regression ports name the normaliser file used, so this listing also shows which files
    // went into the model.
    printPorts("input", result.mInputs);
    printPorts("output", result.mOutputs);
    fflush(stdout);
    return 0;
}
