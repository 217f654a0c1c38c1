#include "tools/EvalCommand.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/CommandOptions.h"
#include "base/Fatal.h"
#include "config/Network.h"
#include "layers/WeightFile.h"
#include "tools/EvalTasks.h"
#include "tools/NetworkSummary.h"
#include "tools/ToolNetwork.h"

namespace {

const std::vector<OptionSpec> kEvalOptions = {
        {"--weights", "FILE", "weight file to evaluate (default: the configuration's weightFile)"},
        {"--data", "FILE", "sample file or image list (default test.txt; detection VOC2007/ImageSets/Main/test.txt)"},
        {"--predictions", "FILE", "also write one CSV line per sample with its prediction"},
        {"--logits", "FILE",
         "classification (netType 1 and 5): also write one CSV line per sample with the class scores the softmax "
         "head receives"},
        {"--out", "DIR",
         "segmentation: the predicted label images in the colour table's colours; detection: the images with "
         "the boxes of score 0.3 or more and their class names"},
        {"--summary", nullptr, "print the network summary of confFile instead (no weights, no samples)"},
        {"--help", nullptr, "print this help"},
};

void printEvalHelp(FILE* out) {
    fprintf(out,
            "usage: vorn-eval [options] netType confFile\n"
            "       vorn-eval --summary confFile\n"
            "Runs the network of confFile, loaded from its weight file, in inference form (batch normalisation\n"
            "with its stored moving statistics, dropout off) over a held-out sample file of the task, in\n"
            "batches, and prints the task's figures: netType 1 and 5 accuracy, top-5 accuracy (more than five\n"
            "classes), per-class precision and recall and the confusion matrix; 2 pixel accuracy, per-class\n"
            "and mean IoU; 4 RMSE, MAE and R2 per target in original units (mrNormIn.dat and mrNormOut.dat of\n"
            "the training run, from the current folder); 3 average precision at IoU 0.5 (VOC 2007, 11 points)\n"
            "per class and their mean, on a list of the VOC tree (default VOC2007/ImageSets/Main/test.txt).\n"
            "Paths in the sample file are read from the current folder, as the trainer reads them. Exit 1 with\n"
            "a message naming the file when a file is missing, damaged or does not fit the network; nothing is\n"
            "written then.\n"
            "options:\n");
    printOptionHelp(out, kEvalOptions);
}

}  // namespace

int runEvalCommand(int argc, char** argv) {
    CommandLine line = parseCommandLine(argc, argv, kEvalOptions, true);
    int early = helpOrErrorExit(line, "vorn-eval", printEvalHelp);
    if (early >= 0) return early;
    if (line.has("--summary")) {
        if (line.mPositional.size() != 1) {
            printEvalHelp(stdout);
            return 1;
        }
        Network* network = buildQuietly(line.mPositional[0]);
        printNetworkSummary(stdout, network);
        destroyNetwork(network);
        return 0;
    }
    if (line.mPositional.size() != 2) {
        printEvalHelp(stdout);
        return 1;
    }
    const int netType = atoi(line.mPositional[0].c_str());
    if (netType < 1 || netType > 5)
        fatalError("vorn-eval: netType must be 1 ... 5, not %s\n", line.mPositional[0].c_str());

    EvalRequest request;
    request.mConfFile = line.mPositional[1];
    const bool detection = netType == static_cast<int>(NetType::kDetection);
    request.mDataFile = line.value("--data", detection ? "VOC2007/ImageSets/Main/test.txt" : "test.txt");
    request.mPredictionsFile = line.value("--predictions");
    request.mOutDir = line.value("--out");
    request.mLogitsFile = line.value("--logits");
    if (!request.mLogitsFile.empty() && netType != static_cast<int>(NetType::kImageClassify) &&
        netType != static_cast<int>(NetType::kVectorClassify))
        fatalError("vorn-eval: --logits is for classification (netType 1 and 5)\n");
    if (!request.mOutDir.empty() && netType != static_cast<int>(NetType::kSegmentation) && !detection)
        fatalError("vorn-eval: --out is for segmentation and detection (netType 2 and 3)\n");
    request.mNetwork = buildQuietly(request.mConfFile);
    const std::string weights = line.value("--weights", weightFileName());
    loadCheckedWeights(request.mNetwork, weights);
    printf("vorn-eval: netType %d, samples %s, weights %s\n", netType, request.mDataFile.c_str(), weights.c_str());
    switch (static_cast<NetType>(netType)) {
    case NetType::kImageClassify: evalImageClassify(request); break;
    case NetType::kSegmentation: evalSegmentation(request); break;
    case NetType::kRegression: evalRegression(request); break;
    case NetType::kVectorClassify: evalVectorClassify(request); break;
    case NetType::kDetection: evalDetection(request); break;
    }
    destroyNetwork(request.mNetwork);
    fflush(stdout);
    return 0;
}
