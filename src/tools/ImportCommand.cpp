/*
 * Turns the command line of the import subcommand into a ResNetImportRequest, hands it to
 * importResNet and prints the returned summary. One option table feeds both the parser and the
 * help text. The small readers above runImportCommand convert option values strictly and report a
 * bad one through fatalError, and an option left out keeps the request's own default. Every value
 * is checked before importResNet is called, so a mistyped option stops the command ahead of the
 * conversion.
 */
#include "tools/ImportCommand.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/CommandOptions.h"
#include "base/Fatal.h"
#include "tools/ResNetImport.h"

namespace {

// Shared by parseCommandLine and printOptionHelp, so an option added here is accepted and listed
// at once, but has no effect until runImportCommand reads it. A null second field, as for --help,
// marks an option without a value. The defaults quoted in the texts are not taken from the
// request, so the two have to be changed together.
const std::vector<OptionSpec> kImportOptions = {
        {"--weights", "FILE", "the weight file to write (default: conf.xml's name with .dat)"},
        {"--size", "N", "input side in pixels, images are N x N (default 224)"},
        {"--batch", "N", "batchNum of the configuration (default 8)"},
        {"--classes", "N", "a fresh N-class classifier for fine-tuning instead of the model's"},
        {"--mean", "R,G,B", "the model's input mean of red, green, blue in 0 .. 1 (default 0.485,0.456,0.406)"},
        {"--std", "R,G,B", "the model's input standard deviation (default 0.229,0.224,0.225)"},
        {"--bn-eps", "E", "the model's batch-normalisation eps (default 1e-5)"},
        {"--lr", "R", "lrBase of the configuration (default 0.01)"},
        {"--iterations", "N", "maxIterNum of the configuration (default 1000)"},
        {"--save-every", "N", "saveIterNum of the configuration (default: the iterations)"},
        {"--help", nullptr, "print this help"},
};

// The fallback is returned unchecked, so a caller may pass a value the user could not type, such
// as the 0 for --classes.
int positiveInt(const CommandLine& line, const char* name, int fallback) {
    if (!line.has(name)) return fallback;
    const std::string text = line.value(name);
    // strtol reports overflow only through errno and leaves it alone on success, so an old error
    // would otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    // An end still at the start means no digits (an empty value), and a character left at the end
    // means trailing text, so "8x" is refused and not read as 8. The upper bound of 1000000000
    // keeps the cast to int in range.
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < 1 || v > 1000000000)
        fatalError("vorn-model import: %s needs a whole number of at least 1, not \"%s\"\n", name, text.c_str());
    return static_cast<int>(v);
}

float positiveFloat(const std::string& text, const char* name) {
    errno = 0;
    char* end = nullptr;
    float v = strtof(text.c_str(), &end);
    // The test is written as !(v > 0) because strtof accepts "nan", and every comparison with NaN
    // is false: v <= 0 would let it through. The bound of 1e30 also refuses "inf".
    if (errno != 0 || end == text.c_str() || *end != '\0' || !(v > 0.0f) || v > 1e30f)
        fatalError("vorn-model import: %s needs positive numbers, not \"%s\"\n", name, text.c_str());
    return v;
}

// Without the option the three values stay as the caller set them, which is how the request's
// defaults survive.
void readTriple(const CommandLine& line, const char* name, float* values) {
    if (!line.has(name)) return;
    const std::string text = line.value(name);
    // Starts with one empty part and opens another at each comma, so n commas give n + 1 parts.
    // "0.5,,0.5" has three parts and passes the count, but its empty middle part is then refused
    // by positiveFloat; "1,2,3," has four and is refused by the count.
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == ',') parts.emplace_back();
        else parts.back() += c;
    }
    if (parts.size() != 3) fatalError("vorn-model import: %s needs three numbers R,G,B, not \"%s\"\n", name, text.c_str());
    for (int k = 0; k < 3; ++k) values[k] = positiveFloat(parts[static_cast<size_t>(k)], name);
}

std::string defaultWeightPath(const std::string& confPath) {
    size_t slash = confPath.find_last_of('/');
    size_t dot = confPath.find_last_of('.');
    // A dot counts as the start of an extension only when it lies in the last path component and
    // is not that component's first character. "nets/res.xml" gives "nets/res.dat", while
    // "v1.2/conf" becomes "v1.2/conf.dat" and "nets/.conf" becomes "nets/.conf.dat".
    std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)
                               ? confPath.substr(0, dot)
                               : confPath;
    return stem + ".dat";
}

}  // namespace

void printImportHelp(FILE* out) {
    fprintf(out,
            "usage: vorn-model import [options] model.safetensors conf.xml\n"
            "Reads a ResNet (18, 34, 50, 101, 152 or other block counts; basic or bottleneck blocks) in the\n"
            "safetensors format with torchvision's or timm's parameter names (conv1, bn1, layerN.M.convK,\n"
            "layerN.M.bnK, layerN.0.downsample.0/.1, fc) and writes conf.xml and its weight file: a network of\n"
            "CONV, BN, ACTIVE, MFL DATA_ADD, MAXPOOL, AVEPOOL, FC and BIAS layers that computes the same logits on\n"
            "vorn's image input (blue, green, red planes of the bytes times 0.00392), the model's input\n"
            "normalisation folded into its first layers. In vorn-eval's inference form batch normalisation uses\n"
            "the model's stored statistics, as the model's eval mode does; in training, the batch's. Train it\n"
            "with `vorn 1 1 conf.xml` from the folder of both files (ifLoadWeight 1 loads the weight file).\n"
            "With --classes N the classifier is a fresh N-class one under layer IDs that no record of the file\n"
            "carries, so ifLoadWeight 1 loads the backbone and initialises the new classifier.\n"
            "A file that is not a readable ResNet (truncated, a header past the end, a missing tensor, a wrong\n"
            "shape) is named with the tensor or offset at fault; exit 1, nothing written.\n"
            "options:\n");
    printOptionHelp(out, kImportOptions);
}

int runImportCommand(int argc, char** argv) {
    CommandLine line = parseCommandLine(argc, argv, kImportOptions, true);
    // A result of 0 or more is the exit code of a run that ends here; a negative one means carry
    // on.
    int early = helpOrErrorExit(line, "vorn-model import", printImportHelp);
    if (early >= 0) return early;
    if (line.mPositional.size() != 2) {
        printImportHelp(stdout);
        return 1;
    }
    ResNetImportRequest request;
    request.mModelPath = line.mPositional[0];
    request.mConfPath = line.mPositional[1];
    // The default is derived from mConfPath, so that has to be set first.
    request.mWeightPath = line.value("--weights", defaultWeightPath(request.mConfPath));
    request.mSize = positiveInt(line, "--size", request.mSize);
    request.mBatch = positiveInt(line, "--batch", request.mBatch);
    // 0 stands for "option not given" and keeps the model's classifier. The user cannot ask for 0,
    // since positiveInt refuses anything below 1.
    request.mClasses = positiveInt(line, "--classes", 0);
    readTriple(line, "--mean", request.mMean);
    readTriple(line, "--std", request.mStd);
    if (line.has("--bn-eps")) request.mBnEps = positiveFloat(line.value("--bn-eps"), "--bn-eps");
    if (line.has("--lr")) request.mLrBase = positiveFloat(line.value("--lr"), "--lr");
    request.mMaxIter = positiveInt(line, "--iterations", request.mMaxIter);
    // The fallback is the mMaxIter just read, so this line must follow the one for --iterations:
    // with --iterations 500 alone, both become 500.
    request.mSaveIter = positiveInt(line, "--save-every", request.mMaxIter);
    // The defaults can clash too: a configuration named "net.dat" without --weights gives the
    // weight path "net.dat" again. The test comes before importResNet so that no output can
    // replace the model or the other output.
    if (request.mWeightPath == request.mConfPath || request.mWeightPath == request.mModelPath ||
        request.mConfPath == request.mModelPath)
        fatalError("vorn-model import: the model, the configuration and the weight file must be three files\n");

    ResNetImportSummary s = importResNet(request);
    printf("vorn-model import: %s from %s\n", s.mArchitecture.c_str(), request.mModelPath.c_str());
    printf("input 3 x %d x %d: blue, green, red planes of the bytes x 0.00392; the model's mean %g %g %g and std "
           "%g %g %g (red, green, blue) folded into layers 2 (BIAS) and 3 (CONV)\n",
           request.mSize, request.mSize, request.mMean[0], request.mMean[1], request.mMean[2], request.mStd[0],
           request.mStd[1], request.mStd[2]);
    printf("%d layers, %d weight records, %lld parameters\n", s.mLayers, s.mRecords, s.mParameters);
    // The request tells whether a fresh classifier was asked for, the summary whether the model
    // had one to replace. In all three messages the BIAS layer's ID is taken as the one right
    // after the FC layer's.
    if (request.mClasses > 0 && s.mModelClasses > 0)
        printf("classifier: fresh, %d classes (FC %d, BIAS %d; no record: ifLoadWeight 1 initialises them), "
               "replacing the model's %d\n",
               s.mClasses, s.mFirstHeadId, s.mFirstHeadId + 1, s.mModelClasses);
    else if (request.mClasses > 0)
        printf("classifier: fresh, %d classes (FC %d, BIAS %d; no record: ifLoadWeight 1 initialises them); "
               "the model has none\n",
               s.mClasses, s.mFirstHeadId, s.mFirstHeadId + 1);
    else
        printf("classifier: the model's, %d classes (FC %d, BIAS %d)\n", s.mClasses, s.mFirstHeadId,
               s.mFirstHeadId + 1);
    printf("wrote %s and %s (batchNum %d, pools of %.2f x 1.024e9 floats each)\n", request.mConfPath.c_str(),
           request.mWeightPath.c_str(), request.mBatch, s.mPoolUnits);
    return 0;
}
