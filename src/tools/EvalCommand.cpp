/*
 * Carries out the vorn-eval command line: it parses the options, then either prints a network
 * summary or builds the configured network, loads weights into it and hands it to the evaluation
 * of the chosen task. One EvalRequest carries the network, the sample file and the output paths to
 * that task. A sweep finds the numbered weight files beside a base name, loads them in turn into
 * the same network and remembers the one with the best first figure. Errors in the arguments are
 * settled before a network is built, and weights are loaded before each evaluation.
 */
#include "tools/EvalCommand.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/CommandOptions.h"
#include "base/Fatal.h"
#include "config/Network.h"
#include "config/UnknownElements.h"
#include "layers/WeightFile.h"
#include "tools/EvalTasks.h"
#include "tools/NetworkSummary.h"
#include "tools/ToolNetwork.h"
#include "tools/WeightFileCheck.h"

namespace {

// The same table feeds parseCommandLine and the help text, so an option added here is both
// accepted and documented. A null second field marks a switch without a value, which the code
// queries with has() rather than value().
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
        {"--sweep", nullptr,
         "evaluate every saved weight file of the run (<weightFile>_<iteration>, or the --weights name with "
         "_<iteration>) in iteration order, one line of the task's headline figures each, then the best"},
        {"--summary", nullptr, "print the network summary of confFile instead (no weights, no samples)"},
        {"--strict", nullptr, "names in the configuration that nothing reads are errors, not warnings"},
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
            "per class and their mean, on a list of the VOC tree (default VOC2007/ImageSets/Main/test.txt),\n"
            "beside VOC 2010 all-point AP and COCO-style mAP@[.5:.95].\n"
            "With --sweep, every weight file a run saved is evaluated in turn, so that the best checkpoint can be\n"
            "chosen: accuracy (1, 5), mean IoU (2), mAP@0.5 (3), RMSE (4).\n"
            "Paths in the sample file are read from the current folder, as the trainer reads them. Exit 1 with\n"
            "a message naming the file when a file is missing, damaged or does not fit the network; nothing is\n"
            "written then.\n"
            "options:\n");
    printOptionHelp(out, kEvalOptions);
}

// The weights must already be in request.mNetwork; runEvalCommand and sweepWeightFiles both call
// loadCheckedWeights just before this.
EvalFigures evaluate(int netType, const EvalRequest& request) {
    switch (static_cast<NetType>(netType)) {
    case NetType::kImageClassify: return evalImageClassify(request);
    case NetType::kSegmentation: return evalSegmentation(request);
    case NetType::kRegression: return evalRegression(request);
    case NetType::kVectorClassify: return evalVectorClassify(request);
    case NetType::kDetection: return evalDetection(request);
    }
    // Left for a number that names none of the five tasks; runEvalCommand refuses those before it
    // builds the network.
    return EvalFigures{};
}

// The weight files "<base>_<iteration>" beside base (digits only after the last '_'), by iteration.
std::vector<std::pair<int, std::string>> savedWeightFiles(const std::string& base) {
    // The base is cut after its last '/': runs/net gives the folder runs/ and the stem net_, so
    // runs/net_2000 is found as iteration 2000. A base without '/' is looked up in the current
    // folder.
    const size_t slash = base.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : base.substr(0, slash + 1);
    const std::string stem = (slash == std::string::npos ? base : base.substr(slash + 1)) + "_";
    std::vector<std::pair<int, std::string>> files;
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened counts as one without weight files; sweepWeightFiles turns
    // the empty list into a fatal message.
    if (dir == nullptr) return files;
    for (const dirent* e = readdir(dir); e != nullptr; e = readdir(dir)) {
        const std::string name = e->d_name;
        // The name has to be longer than the stem, because the digit test below would let an empty
        // rest through.
        if (name.size() <= stem.size() || name.compare(0, stem.size(), stem) != 0) continue;
        const std::string digits = name.substr(stem.size());
        // Nine digits at most keep atoi within int, since 999999999 is still below 2147483647. A
        // rest with other characters, as in net_2000.bak, is passed over.
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat info;
        const std::string path = slash == std::string::npos ? name : folder + name;
        // stat follows symbolic links, so a link to a regular file counts, while a folder with a
        // matching name does not.
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        files.emplace_back(atoi(digits.c_str()), path);
    }
    closedir(dir);
    // Pairs compare by the iteration as a number first, so 900 comes before 1000, which sorting
    // the names as text would reverse. Equal numbers, as in net_100 and net_0100, fall back to the
    // path.
    std::sort(files.begin(), files.end());
    return files;
}

// One line per saved weight file with the task's figures, then the best file by the first figure.
int sweepWeightFiles(int netType, EvalRequest request, const std::string& base) {
    // request is a copy, but its mNetwork still points to the caller's network, so that network
    // holds the weights of the last file when the sweep ends.
    const std::vector<std::pair<int, std::string>> files = savedWeightFiles(base);
    if (files.empty()) fatalError("vorn-eval: no saved weight file %s_<iteration>\n", base.c_str());
    // Every file is checked against the network before the first is evaluated.
    for (const std::pair<int, std::string>& file : files) {
        std::string mismatch = weightFileMismatch(file.second, request.mNetwork);
        // The message goes in as an argument, not as the format, so a '%' in a file name is
        // printed as it stands.
        if (!mismatch.empty()) fatalError("%s\n", mismatch.c_str());
    }
    printf("vorn-eval: netType %d, samples %s, sweep of %s_<iteration> (%zu weight files)\n", netType,
           request.mDataFile.c_str(), base.c_str(), files.size());
    request.mQuiet = true;
    size_t best = 0;
    double bestValue = 0.0;
    std::string bestName;
    for (size_t k = 0; k < files.size(); ++k) {
        loadCheckedWeights(request.mNetwork, files[k].second);
        EvalFigures figures = evaluate(netType, request);
        // The column names come with the figures, so the header has to wait until the first file
        // has been evaluated.
        if (k == 0) {
            printf("%9s  %-24s", "iteration", "weights");
            for (const EvalFigure& f : figures.mFigures) printf(" %14s", f.mName.c_str());
            printf("\n");
        }
        printf("%9d  %-24s", files[k].first, files[k].second.c_str());
        for (const EvalFigure& f : figures.mFigures) printf(" %14.6f", f.mValue);
        printf("\n");
        // A sweep can take long; flushing shows each line as soon as it is known, also when the
        // output goes to a pipe or file.
        fflush(stdout);
        // The first figure alone decides the ranking, so the list must not be empty; the other
        // figures are only printed.
        const double value = figures.mFigures.front().mValue;
        const bool better = figures.mHigherIsBetter ? value > bestValue : value < bestValue;
        // The first file is taken whatever its value, so the initial 0.0 never competes. With
        // lower being better, 0.8, 0.5, 0.6 select the second file. The comparison is strict, so
        // of equal values the earliest iteration stays.
        if (k == 0 || better) {
            best = k;
            bestValue = value;
            bestName = figures.mFigures.front().mName;
        }
    }
    printf("best: %s (%s %.6f)\n", files[best].second.c_str(), bestName.c_str(), bestValue);
    return 0;
}

}  // namespace

int runEvalCommand(int argc, char** argv) {
    CommandLine line = parseCommandLine(argc, argv, kEvalOptions, true);
    // A negative result means carry on; zero or more is the exit status to return at once.
    int early = helpOrErrorExit(line, "vorn-eval", printEvalHelp);
    if (early >= 0) return early;
    // Has to come before either call of buildQuietly below, because the policy concerns names in
    // the configuration.
    if (line.has("--strict")) setUnknownNamePolicy(UnknownNamePolicy::kFatal);
    if (line.has("--summary")) {
        if (line.mPositional.size() != 1) {
            printf("vorn-eval: --summary takes confFile alone, %zu arguments given\n", line.mPositional.size());
            printEvalHelp(stdout);
            return 1;
        }
        Network* network = buildQuietly(line.mPositional[0]);
        printNetworkSummary(stdout, network);
        destroyNetwork(network);
        return 0;
    }
    if (line.mPositional.size() != 2) {
        printf("vorn-eval: netType and confFile are needed, %zu arguments given\n", line.mPositional.size());
        printEvalHelp(stdout);
        return 1;
    }
    // Text that does not start with a number gives 0, which the range check refuses as well.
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
    // An output option that does not apply to the chosen task stops the run here, before the
    // network is built, instead of being silently ignored.
    if (!request.mLogitsFile.empty() && netType != static_cast<int>(NetType::kImageClassify) &&
        netType != static_cast<int>(NetType::kVectorClassify))
        fatalError("vorn-eval: --logits is for classification (netType 1 and 5)\n");
    if (!request.mOutDir.empty() && netType != static_cast<int>(NetType::kSegmentation) && !detection)
        fatalError("vorn-eval: --out is for segmentation and detection (netType 2 and 3)\n");
    // Each file of a sweep would write to the same output paths, so these options are refused
    // together with --sweep.
    if (line.has("--sweep") &&
        (!request.mOutDir.empty() || !request.mPredictionsFile.empty() || !request.mLogitsFile.empty()))
        fatalError("vorn-eval: --sweep prints figures only; --out, --predictions and --logits are for one weight "
                   "file\n");
    request.mNetwork = buildQuietly(request.mConfFile);
    // The default comes from the configuration, so weightFileName() is asked only after the
    // network has been built from it. In a sweep this name is the base to which _<iteration> is
    // added.
    const std::string weights = line.value("--weights", weightFileName());
    if (line.has("--sweep")) {
        sweepWeightFiles(netType, request, weights);
    } else {
        loadCheckedWeights(request.mNetwork, weights);
        printf("vorn-eval: netType %d, samples %s, weights %s\n", netType, request.mDataFile.c_str(),
               weights.c_str());
        evaluate(netType, request);
    }
    destroyNetwork(request.mNetwork);
    fflush(stdout);
    return 0;
}
