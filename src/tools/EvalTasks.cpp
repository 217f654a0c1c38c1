/*
 * Evaluates a loaded network on a held-out sample file, with one function for each kind of task.
 * Each function checks the network's input and last layer, reads the samples and truth, and calls
 * runInference with two callbacks: one fills the input slot of a sample, the other reads a batch
 * of results from the head. The results go into a score object and a CSV text; the scores are
 * printed after the last batch, and only then are the requested files written. Both classification
 * tasks share one such run. Sample arrays must outlive runInference, because the callbacks read
 * them by reference.
 */
#include "tools/EvalTasks.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/ImageDrivers.h"
#include "app/ImageTaskChecks.h"
#include "app/VectorTaskChecks.h"
#include "base/Fatal.h"
#include "base/RegularFile.h"
#include "base/SafeOutput.h"
#include "config/NetConfig.h"
#include "config/Network.h"
#include "data/ColourMap.h"
#include "data/DataNormilize.h"
#include "data/ImageDecode.h"
#include "data/ImageList.h"
#include "data/VectorSamples.h"
#include "data/VocSamples.h"
#include "layers/heads/MultiRegressLayer.h"
#include "layers/heads/OneStageDetLayer.h"
#include "layers/heads/SoftMaxImgLayer.h"
#include "layers/heads/SoftMaxVecLayer.h"
#include "tools/BoxImageWriter.h"
#include "tools/ClassImageWriter.h"
#include "tools/DetectionDecode.h"
#include "tools/DetectionScores.h"
#include "tools/ClassifyScores.h"
#include "tools/Inference.h"
#include "tools/RegressScores.h"
#include "tools/SegmentScores.h"

namespace {

// The task's head must end the network.
template <class Head>
Head* requireHead(Network* network, const char* keyword, NetType task) {
    // The cast gives null when the last layer is of another type, which ends the run with the ID
    // of that layer. The keyword serves the message only and plays no part in the test.
    Head* head = dynamic_cast<Head*>(network->mGraph.back());
    if (head == nullptr)
        fatalError("netType %d needs a \"%s\" layer at the end of the network; the last layer (ID %d) is not one\n",
                   static_cast<int>(task), keyword, network->mGraph.back()->mLayerId);
    return head;
}

void requireSamples(const std::string& path, int count) {
    if (count <= 0) fatalError("%s holds no sample\n", path.c_str());
}

void requireReadable(const std::string& path) {
    std::string problem;
    bool refused = false;
    // Two failures are told apart: a path that was refused is reported with the reason in problem,
    // any other is reported as one that can not be opened.
    if (isReadableRegularFile(path, &problem, &refused)) return;
    if (refused) fatalError("the sample file %s %s\n", path.c_str(), problem.c_str());
    fatalError("can not open the sample file %s\n", path.c_str());
}

void writeCsv(const std::string& path, const char* what, const std::string& csv) {
    // An empty path means that the option was not given, so callers may pass their text without
    // testing for it.
    if (path.empty()) return;
    std::string problem;
    if (!writeWholeFile(path, csv, true, &problem))
        fatalError("can not write the %s file %s: %s\n", what, path.c_str(), problem.c_str());
}

void writePredictions(const EvalRequest& request, const std::string& csv) {
    writeCsv(request.mPredictionsFile, "predictions", csv);
}

std::string csvFloat(double value) {
    char text[48];
    // Six significant digits: 0.123456789 becomes 0.123457, and 1234567 becomes 1.23457e+06.
    snprintf(text, sizeof(text), "%.6g", value);
    return text;
}

// The shared part of both classification tasks: names[i] and labels[i] (1-based) of every sample.
void evalClassification(const EvalRequest& request, int n, const std::vector<std::string>& names,
                        const std::vector<int>& labels, const std::function<void(int, float*)>& fill,
                        const char* nameColumn) {
    // Both callers have already made this check with their own netType, so the task named here
    // does not reach a message.
    SoftMaxVecLayer* head = requireHead<SoftMaxVecLayer>(request.mNetwork, "SFMVEC", NetType::kVectorClassify);
    const int classCount = head->mInC;
    ClassifyScores scores(classCount);
    std::string csv = std::string(nameColumn) + ",label,predicted,probability\n";
    // The scores the softmax receives, at full float precision: what another framework's logits are
    // compared with.
    std::string logits = std::string(nameColumn) + ",label";
    for (int c = 1; c <= classCount; ++c) logits += ",logit_" + std::to_string(c);
    logits += "\n";
    // The logits header is built in any case, but the copy of the head's input and the rows are
    // made only on request.
    const bool wantLogits = !request.mLogitsFile.empty();
    runInference(request.mNetwork, n, fill, [&](int first, int count) {
        // The block holds classCount probabilities per sample, one sample after another.
        std::vector<float> probs = hostCopy(head->mOutput[head->mStep].mBlock);
        std::vector<float> scoresIn;
        if (wantLogits) scoresIn = hostCopy(head->mInput[head->mStep].mBlock);
        for (int k = 0; k < count; ++k) {
            // k counts within the batch and first + k within the whole sample file. With 10
            // classes, k = 3 reads the floats 30 to 39, while names and labels are indexed by
            // first + 3.
            const float* p = probs.data() + static_cast<size_t>(k) * classCount;
            int sample = first + k;
            // Labels are 1-based in the files and 0-based in the scores. Label 3 is added as 2,
            // and a predicted index of 2 is written to the CSV as 3, so both columns count alike.
            scores.add(labels[static_cast<size_t>(sample)] - 1, p);
            int predicted = ClassifyScores::predictedClass(p, classCount);
            csv += names[static_cast<size_t>(sample)] + "," + std::to_string(labels[static_cast<size_t>(sample)]) + "," +
                   std::to_string(predicted + 1) + "," + csvFloat(p[predicted]) + "\n";
            if (!wantLogits) continue;
            logits += names[static_cast<size_t>(sample)] + "," + std::to_string(labels[static_cast<size_t>(sample)]);
            char text[32];
            for (int c = 0; c < classCount; ++c) {
                // Nine significant digits are enough to get back the exact 32-bit float when the
                // text is read again.
                snprintf(text, sizeof(text), ",%.9g", scoresIn[static_cast<size_t>(k) * classCount + c]);
                logits += text;
            }
            logits += "\n";
        }
    });
    // The figures are printed before the files are written, so a file that can not be written does
    // not cost the user the result.
    scores.print(stdout);
    writePredictions(request, csv);
    writeCsv(request.mLogitsFile, "logits", logits);
}

// size x size x 3 floats of an image as the trainer's loader prepares it; fatal naming the list line.
void loadNetImage(const EvalRequest& request, const ImageEntry& entry, int scaleMode, float* slot) {
    // Preset so that the message below has a text even if the loader gives no reason.
    const char* reason = "unknown";
    float* image = loadImageForNet(entry.mPath, scaleMode, entry.mHeight, &reason);
    if (image == nullptr)
        fatalError("%s line %d: can not read image file %s (%s)\n", request.mDataFile.c_str(), entry.mListLine,
                   entry.mPath, reason);
    // The loader's buffer belongs to this function: it is copied into the caller's slot and then
    // freed. The slot must have room for mHeight x mWidth x 3 floats.
    memcpy(slot, image, sizeof(float) * static_cast<size_t>(entry.mHeight) * entry.mWidth * 3);
    free(image);
}

// The folder is cut off first, so a dot in a folder name does not count: set.v2/img gives img.
// Only the last extension goes, a.b.png gives a.b, and a name whose only dot comes first, such as
// .hidden, is kept whole.
std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

// Reads one class label per line beside the input values and turns the lines into the label and
// name lists that evalClassification takes.
void evalVectorClassify(const EvalRequest& request) {
    Network* network = request.mNetwork;
    checkVectorInput(network, NetType::kVectorClassify);
    const int classCount = requireHead<SoftMaxVecLayer>(network, "SFMVEC", NetType::kVectorClassify)->mInC;
    const int inDim = network->mGraph.front()->mInC;
    requireReadable(request.mDataFile);
    float* inputs = nullptr;
    float* values = nullptr;
    std::vector<int> lines;
    // One target value per sample is asked for, so values[i] is the label of sample i, and
    // lines[i] tells where the sample stands in the file.
    int n = readVectorSamples(inDim, 1, &inputs, &values, &lines, request.mDataFile.c_str());
    requireSamples(request.mDataFile, n);
    std::vector<int> labels(static_cast<size_t>(n));
    std::vector<std::string> names(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        labels[static_cast<size_t>(i)] = static_cast<int>(values[i]);
        // A vector has no name of its own, so its line number identifies it in the CSV, under the
        // column "line".
        names[static_cast<size_t>(i)] = std::to_string(lines[static_cast<size_t>(i)]);
        // All labels are checked before the first batch runs. The cast cuts off decimals, so 0.9
        // becomes 0 and is refused; the message shows both the label and the number it was read
        // from.
        if (labels[static_cast<size_t>(i)] < 1 || labels[static_cast<size_t>(i)] > classCount)
            fatalError("%s line %d: class label %d (read from %g) is outside 1 ... %d\n", request.mDataFile.c_str(),
                       lines[static_cast<size_t>(i)], labels[static_cast<size_t>(i)], values[i], classCount);
    }
    // The labels have been copied and values is done with, but inputs has to stay until
    // evalClassification returns, because the fill callback reads from it.
    free(values);
    evalClassification(request, n, names, labels,
                       [&](int sample, float* slot) {
                           memcpy(slot, inputs + static_cast<size_t>(sample) * inDim, sizeof(float) * inDim);
                       },
                       "line");
    free(inputs);
}

// The same list is read twice, once for the labels and once for the image paths, and both results
// are indexed by the same sample number. Images are loaded only when a batch needs them.
void evalImageClassify(const EvalRequest& request) {
    Network* network = request.mNetwork;
    checkImageInput(network, NetType::kImageClassify);
    const int classCount = requireHead<SoftMaxVecLayer>(network, "SFMVEC", NetType::kImageClassify)->mInC;
    const int size = network->mGraph.front()->mInH;
    requireReadable(request.mDataFile);
    const char* list = request.mDataFile.c_str();
    int n = 0;
    int* labelArray = readClassLabels(list);
    ImageEntry* entries = readImageList(1, size, &n, list);
    requireSamples(request.mDataFile, n);
    // The label array comes without a count, so this check has to wait for the n that
    // readImageList delivers.
    checkClassLabels(labelArray, n, classCount, list);
    std::vector<int> labels(labelArray, labelArray + n);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back(entries[i].mPath);
    free(labelArray);
    evalClassification(request, n, names, labels,
                       [&](int sample, float* slot) { loadNetImage(request, entries[sample], 1, slot); }, "image");
    // Freed only now, because the fill callback looks up the path of each image in entries.
    free(entries);
}

void evalRegression(const EvalRequest& request) {
    Network* network = request.mNetwork;
    checkVectorInput(network, NetType::kRegression);
    MultiRegressLayer* head = requireHead<MultiRegressLayer>(network, "REGRESS", NetType::kRegression);
    const int inDim = network->mGraph.front()->mInC;
    const int outDim = head->mOutC;
    // The scaling the training run wrote: inputs go in, predictions come back out through it.
    DataNormilize inNorm, outNorm;
    std::string problem;
    // Both files are looked up in the current folder, and the dimensions of the network are passed
    // along with them. A failure here ends the run before the samples are read.
    if (!inNorm.loadStats("mrNormIn.dat", inDim, &problem))
        fatalError("the normaliser file mrNormIn.dat %s\n", problem.c_str());
    if (!outNorm.loadStats("mrNormOut.dat", outDim, &problem))
        fatalError("the normaliser file mrNormOut.dat %s\n", problem.c_str());
    requireReadable(request.mDataFile);
    float* inputs = nullptr;
    float* targets = nullptr;
    std::vector<int> lines;
    int n = readVectorSamples(inDim, outDim, &inputs, &targets, &lines, request.mDataFile.c_str());
    requireSamples(request.mDataFile, n);
    // Only the inputs are scaled. The targets stay in original units, and the predictions are
    // brought to those units below.
    inNorm.normalizeRows(inputs, n);

    RegressScores scores(outDim);
    std::string csv = "line";
    for (int j = 1; j <= outDim; ++j) csv += ",target_" + std::to_string(j) + ",predicted_" + std::to_string(j);
    csv += "\n";
    // One buffer is overwritten for each sample, so its values count only until the scores.add
    // call of that sample.
    std::vector<float> original(static_cast<size_t>(outDim));
    runInference(
            network, n,
            [&](int sample, float* slot) {
                memcpy(slot, inputs + static_cast<size_t>(sample) * inDim, sizeof(float) * inDim);
            },
            [&](int first, int count) {
                std::vector<float> predictions = hostCopy(head->mPredictions->mBlock);
                for (int k = 0; k < count; ++k) {
                    // Targets are indexed over the whole file, predictions within the batch: with
                    // first = 64 and k = 2, target row 66 is compared with prediction row 2.
                    const float* target = targets + static_cast<size_t>(first + k) * outDim;
                    csv += std::to_string(lines[static_cast<size_t>(first + k)]);
                    for (int j = 0; j < outDim; ++j) {
                        float p = predictions[static_cast<size_t>(k) * outDim + j];
                        // Undoes the min-max scaling of target j: with a minimum of 10 and a
                        // maximum of 30, a prediction of 0.25 becomes 0.25 * 20 + 10 = 15.
                        original[static_cast<size_t>(j)] = p * (outNorm.mMax[j] - outNorm.mMin[j]) + outNorm.mMin[j];
                        csv += "," + csvFloat(target[j]) + "," + csvFloat(original[static_cast<size_t>(j)]);
                    }
                    csv += "\n";
                    scores.add(target, original.data());
                }
            });
    scores.print(stdout);
    writePredictions(request, csv);
    free(inputs);
    free(targets);
}

// Compares truth and prediction pixel by pixel at the size of the head's output, not of the input
// image. Both are kept for all samples, n x headPixels floats each, because scoring, CSV and label
// images follow after the inference.
void evalSegmentation(const EvalRequest& request) {
    Network* network = request.mNetwork;
    checkImageInput(network, NetType::kSegmentation);
    SoftMaxImgLayer* head = requireHead<SoftMaxImgLayer>(network, "SFMIMG", NetType::kSegmentation);
    const int size = network->mGraph.front()->mInH;
    const int classCount = head->mInC;
    const int headPixels = head->mInH * head->mInW;
    std::vector<ColourEntry> colours = readColourTable(request.mConfFile.c_str());
    // Classes are numbered by their place in the colour table, so the network needs at least as
    // many classes as there are colours; it may have more.
    if (classCount < static_cast<int>(colours.size()) || classCount < 1)
        fatalError("The colour list has %d colours but the network has %d classes\n",
                   static_cast<int>(colours.size()), classCount);
    requireReadable(request.mDataFile);
    const char* list = request.mDataFile.c_str();
    int n = 0;
    ImageEntry* images = readImageList(1, size, &n, list);
    // The second read takes the label images of the same list. It asks for no count, since
    // images[i] and labelImages[i] belong to the same sample.
    ImageEntry* labelImages = readImageList(2, size, nullptr, list);
    requireSamples(request.mDataFile, n);

    // Every label map first, at the head's size as the trainer hands them over: a label image that cannot be
    // read stops the run before anything is written.
    ReadSegImg table(colours.data(), static_cast<int>(colours.size()));
    // An entry's class is its position in the table, so the truth maps hold 0-based class numbers
    // like the predictions they are compared with.
    for (int k = 0; k < table.mCount; ++k) table.mTable[k].mClass = k;
    std::vector<float> truth(static_cast<size_t>(n) * headPixels);
    std::vector<float> labelImage(static_cast<size_t>(size) * size * 3);
    for (int i = 0; i < n; ++i) {
        // Label images are loaded with scale mode 0, the network's input pictures further down
        // with mode 1. The one buffer is reused for all label images.
        loadNetImage(request, labelImages[i], 0, labelImage.data());
        float* classes = colourToClassMap(&table, labelImage.data(), size, size);
        float* resized = nullptr;
        const float* map = labelMapsAtHeadSize(classes, 1, size, head->mInH, head->mInW, &resized);
        // The map is copied before classes and resized are freed, since it may point into either
        // of them. If no resized buffer was made, the pointer is still null and free does nothing.
        memcpy(truth.data() + static_cast<size_t>(i) * headPixels, map, sizeof(float) * headPixels);
        free(resized);
        free(classes);
    }

    SegmentScores scores(classCount);
    std::vector<float> predicted(static_cast<size_t>(n) * headPixels);
    runInference(
            network, n, [&](int sample, float* slot) { loadNetImage(request, images[sample], 1, slot); },
            [&](int first, int count) {
                std::vector<float> classes = hostCopy(head->mClassMap->mBlock);
                // Only count maps are copied, so a batch with fewer samples than the block has
                // room for does not write past the end of predicted.
                memcpy(predicted.data() + static_cast<size_t>(first) * headPixels, classes.data(),
                       sizeof(float) * static_cast<size_t>(count) * headPixels);
            });
    std::string csv = "image,pixels,correct,pixel_accuracy\n";
    for (int i = 0; i < n; ++i) {
        long long correct = 0;
        for (int p = 0; p < headPixels; ++p) {
            // Class numbers are stored as floats, so both are cast to int before they are compared
            // and counted.
            int t = static_cast<int>(truth[static_cast<size_t>(i) * headPixels + p]);
            int q = static_cast<int>(predicted[static_cast<size_t>(i) * headPixels + p]);
            scores.add(t, q);
            correct += t == q;
        }
        // With 3000 of 4096 pixels correct, the row ends in 4096,3000,0.732422.
        csv += std::string(images[i].mPath) + "," + std::to_string(headPixels) + "," + std::to_string(correct) + "," +
               csvFloat(static_cast<double>(correct) / headPixels) + "\n";
    }
    scores.print(stdout);
    writePredictions(request, csv);
    if (!request.mOutDir.empty()) {
        // The result is not looked at, because the folder may exist already; if it could not be
        // made, the first image written into it reports the failure. Parent folders are not
        // created.
        mkdir(request.mOutDir.c_str(), 0755);
        for (int i = 0; i < n; ++i) {
            std::string path = request.mOutDir + "/" + baseName(images[i].mPath) + ".png";
            std::string problem;
            if (!writeClassImage(path, predicted.data() + static_cast<size_t>(i) * headPixels, head->mInH, head->mInW,
                                 colours, &problem))
                fatalError("can not write the label image %s: %s\n", path.c_str(), problem.c_str());
        }
    }
    free(images);
    free(labelImages);
}

namespace {

// The ';'-separated class names of the configuration, white space around each name dropped.
std::vector<std::string> splitClassNames(const std::string& list) {
    std::vector<std::string> names;
    size_t start = 0;
    // The bound includes list.size(), so a list ending in ';' takes one more round with an empty
    // rest, which is dropped. "cat; dog;" gives cat and dog.
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        std::string name = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t first = name.find_first_not_of(" \t\r\n"), last = name.find_last_not_of(" \t\r\n");
        // Empty names are left out and take no number; the name at index i belongs to class i + 1.
        if (first != std::string::npos) names.push_back(name.substr(first, last - first + 1));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return names;
}

// Detections below this probability are not candidates; at most kKeepPerImage survive the suppression.
constexpr float kMinScore = 0.01f;
// Limit on the overlap of two boxes of one class. Two equal boxes of width 0.2, shifted sideways
// by 0.05, have an IoU of 0.15 / 0.25 = 0.6, so the lower-scoring one goes; shifted by 0.1, it is
// 0.1 / 0.3 = 0.33 and both stay.
constexpr float kOverlapLimit = 0.45f;
// Counted over all classes of an image together, not per class.
constexpr int kKeepPerImage = 100;
// The --out images show the boxes of at least this score.
constexpr float kDrawScore = 0.3f;

}  // namespace

// Decodes the raw predictions of each image, thins them out by overlap and uses the same remaining
// boxes for the scores, the CSV and the drawn images.
void evalDetection(const EvalRequest& request) {
    Network* network = request.mNetwork;
    checkImageInput(network, NetType::kDetection);
    // The message puts the keyword between quotes, so the inner quotes here make it read "YOLO3"
    // or "SSD".
    OneStageDetLayer* head = requireHead<OneStageDetLayer>(network, "YOLO3\" or \"SSD", NetType::kDetection);
    const std::string classList = readClassNames(request.mConfFile.c_str());
    const std::vector<std::string> names = splitClassNames(classList);
    // The head counts one class more than can be detected: an mClassCount of 21 means the classes
    // 1 to 20. The list may name fewer classes than that, but not more.
    const int classNum = head->mClassCount - 1;
    if (static_cast<int>(names.size()) > classNum)
        fatalError("\"%s\" layer ID %d: its class list names %d classes, but classNum is %d\n", head->keyword(),
                   head->mLayerId, static_cast<int>(names.size()), classNum);
    requireReadable(request.mDataFile);
    int n = 0;
    ImageEntry* entries = nullptr;
    // One call delivers both arrays, so truth[i] and entries[i] describe the same image; the
    // callbacks and the output below rely on this.
    DetectionSample* truth = readVocSamples(&entries, &n, network->mGraph.front()->mInH, classList.c_str(),
                                            request.mDataFile.c_str());
    requireSamples(request.mDataFile, n);

    DetectionScores scores(classNum);
    std::vector<std::vector<DetectedBox>> found(static_cast<size_t>(n));
    // Each box has one number per class and four for its position: with 100 boxes and an
    // mClassCount of 21, an image takes 100 * 25 = 2500 floats.
    const int perImage = head->mBoxCount * (head->mClassCount + 4);
    runInference(
            network, n, [&](int sample, float* slot) { loadNetImage(request, entries[sample], 1, slot); },
            [&](int first, int count) {
                // The head's input is read here, not its output; decodeDetections combines it with
                // the default boxes.
                std::vector<float> predictions = hostCopy(head->mInput[head->mStep].mBlock);
                for (int k = 0; k < count; ++k) {
                    std::vector<DetectedBox> boxes =
                            decodeDetections(predictions.data() + static_cast<size_t>(k) * perImage,
                                             head->mDefaultBoxes->mBlock->mData, head->mBoxCount, head->mClassCount,
                                             kMinScore);
                    // Kept beyond the batch, because the CSV and the images are written after the
                    // inference.
                    found[static_cast<size_t>(first + k)] = suppressOverlaps(boxes, kOverlapLimit, kKeepPerImage);
                    scores.addImage(truth[first + k], found[static_cast<size_t>(first + k)]);
                }
            },
            false);
    // Boxes are written by their corners, relative to the image: a centre x of 0.5 and a width of
    // 0.2 give 0.4 and 0.6. A class beyond the end of the name list gets an empty name, and an
    // image without detections gets no row.
    std::string csv = "image,class,name,score,x_min,y_min,x_max,y_max\n";
    for (int i = 0; i < n; ++i)
        for (const DetectedBox& b : found[static_cast<size_t>(i)])
            csv += std::string(entries[i].mPath) + "," + std::to_string(b.mClass) + "," +
                   (b.mClass - 1 < static_cast<int>(names.size()) ? names[static_cast<size_t>(b.mClass - 1)] : "") +
                   "," + csvFloat(b.mScore) + "," + csvFloat(b.mBox[0] - b.mBox[2] / 2) + "," +
                   csvFloat(b.mBox[1] - b.mBox[3] / 2) + "," + csvFloat(b.mBox[0] + b.mBox[2] / 2) + "," +
                   csvFloat(b.mBox[1] + b.mBox[3] / 2) + "\n";
    scores.print(stdout, names);
    writePredictions(request, csv);
    if (!request.mOutDir.empty()) {
        mkdir(request.mOutDir.c_str(), 0755);
        for (int i = 0; i < n; ++i) {
            // Scores and CSV keep the boxes down to kMinScore; the drawn image takes only those
            // from kDrawScore up. An image with none of these is still written, without boxes.
            std::vector<DetectedBox> shown;
            for (const DetectedBox& b : found[static_cast<size_t>(i)])
                if (b.mScore >= kDrawScore) shown.push_back(b);
            std::string path = request.mOutDir + "/" + baseName(entries[i].mPath) + ".png";
            std::string problem;
            if (!writeBoxImage(path, entries[i].mPath, shown, names, &problem))
                fatalError("can not write the detection image %s: %s\n", path.c_str(), problem.c_str());
        }
    }
    // Both arrays stay until the end: the image writer still needs the paths in entries, and
    // freeDetectionSamples needs the count n.
    free(entries);
    freeDetectionSamples(truth, n);
}
