// vorn-model export as a user would check it: one network of each task, trained briefly by the real trainer on
// the examples' data, evaluated by vorn-eval and exported; the model must pass onnx.checker (full check) and,
// run by onnxruntime on the samples vorn-eval read, give vorn's results within 1e-4: the inference form run in
// this process as vorn-eval runs it (every probability, box and class map) and vorn-eval's predictions file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/NetConfig.h"
#include "config/Network.h"
#include "data/ImageDecode.h"
#include "data/ImageList.h"
#include "data/VectorSamples.h"
#include "data/VocSamples.h"
#include "layers/composite/InnerLayerId.h"
#include "layers/heads/OneStageDetLayer.h"
#include "layers/heads/SoftMaxImgLayer.h"
#include "support/RunVorn.h"
#include "tools/DetectionDecode.h"
#include "tools/Inference.h"
#include "tools/ToolNetwork.h"

namespace {

// An absolute bound for the values compared in this process. For the regression rows of the
// predictions file it becomes a relative bound once the target is larger than 1.
constexpr double kTolerance = 1e-4;
const std::string kSource = VORN_SOURCE_DIR;
// Built from kSource, which has to stay above it: constants in one file are initialised in the
// order they are written.
const std::string kScript = kSource + "/tests/tools/onnx_model.py";
constexpr const char* kDebianPython = "/usr/bin/python3";

// --- the ONNX side ------------------------------------------------------------------------------------------

// The python of the test's own virtual environment with onnxruntime, made once per build folder; empty, with
// the reason, when pip cannot get it.
std::string onnxRuntimePython(std::string* reason) {
    // The outcome is kept for the whole process, a failure included, so later cases neither run
    // the script again nor wait for pip a second time. The flag is needed because an empty python
    // alone can not tell "not asked yet" from "asked and failed".
    static std::string python, why;
    static bool asked = false;
    if (!asked) {
        asked = true;
        RunResult r = runProgram(kSource + "/tests/tools/onnxruntime_venv.sh",
                                 {std::string(VORN_TEST_BUILD_DIR) + "/onnx-venv"}, ".");
        // The script prints one text: the interpreter's path when it exits with 0, otherwise the
        // reason. The line end is cut off because it would become part of the program name that is
        // run later.
        std::string out = r.mStdout;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        (r.mExitCode == 0 ? python : why) = out;
    }
    *reason = why;
    // The caller tests for the empty string; reason is set on each call, also when the kept answer
    // is returned.
    return python;
}

// The file holds bare floats in the machine's own byte order, with no header or shape. Bytes that
// do not fill a float at the end are dropped: 10 bytes give 2 values. A wrong length shows up
// later, where maxError compares the sizes.
std::vector<float> readFloats(const std::string& path) {
    std::vector<unsigned char> bytes = readBinaryFile(path);
    std::vector<float> values(bytes.size() / sizeof(float));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!values.empty()) memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// The counterpart of readFloats: no shape is stored, so whoever reads the file has to be told N,
// C, H and W separately.
void writeFloats(const std::string& path, const std::vector<float>& values) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

// --- vorn's side, in this process -----------------------------------------------------------------------------

// The samples the model is run on, N x C x H x W as vorn takes them, and vorn's results by output name.
struct Reference {
    // Sample after sample without gaps, so it holds mN * mC * mH * mW values and sample i begins
    // at i * mC * mH * mW.
    std::vector<float> mInput;
    int mN = 0, mC = 0, mH = 0, mW = 0;
    // Filled by loadImages only, so it stays empty for vector data. Its order is that of the
    // samples in mInput, which lets a detection row find its image's index by name.
    std::vector<std::string> mNames;  // the image of each sample, as the list names it
    // The key is the name of the model's output and also the stem of the file its values are read
    // back from: "boxes" is compared with boxes.raw.
    std::map<std::string, std::vector<float>> mOutputs;
};

// Runs the body with the current folder set to dir (image lists name their files relative to it).
void inFolder(const std::string& dir, const std::function<void()>& body) {
    // The current folder belongs to the whole process, so it is kept here and set back after the
    // body. A failed ASSERT inside the body only returns from the body, and the folder is still
    // restored. If the folder can not be entered, the body does not run at all.
    char kept[4096];
    ASSERT_NE(getcwd(kept, sizeof(kept)), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    body();
    ASSERT_EQ(chdir(kept), 0);
}

// The network of dir/conf.xml loaded from weights, and the input of its first layer.
struct LoadedNetwork {
    // The comma operator makes the reset run before the build. The inner layer ids are state
    // shared by the process, and several cases may build networks one after another in it. The
    // configuration is named relative to the current folder, so the object has to be made inside
    // inFolder.
    LoadedNetwork(const std::string& weights) : mNetwork((resetInnerLayerIds(), buildQuietly("conf.xml"))) {
        loadCheckedWeights(mNetwork, weights);
    }
    // The network and its blocks end with this object, so the results must have been copied into
    // the Reference before it goes out of scope.
    ~LoadedNetwork() { destroyNetwork(mNetwork); }
    Network* mNetwork;
};

// The shape is taken from what the first layer puts out. It must be called before
// runInferenceForm, which derives the size of a sample from these fields.
void setInputShape(Reference* ref, Network* network, int n) {
    VexFatherLayer* first = network->mGraph.front();
    ref->mN = n;
    ref->mC = first->mOutC;
    ref->mH = first->mOutH;
    ref->mW = first->mOutW;
}

// Runs the inference form over the reference's input; take(first, count) reads the head after each batch.
void runInferenceForm(Network* network, const Reference& ref, const std::function<void(int, int)>& take, bool headForward) {
    // For 3 x 8 x 8 images this is 192 floats, so sample 5 starts at float 960 of mInput. The cast
    // comes first so that the whole product is computed in size_t.
    const size_t perSample = static_cast<size_t>(ref.mC) * ref.mH * ref.mW;
    // headForward says whether the head layer itself is run. Classification and segmentation read
    // the head's output and pass true; detection reads the head's input and passes false.
    runInference(
            network, ref.mN,
            [&](int sample, float* slot) {
                // The sample index counts over the whole set, not within the batch, so it can be
                // used directly as an offset into mInput.
                memcpy(slot, ref.mInput.data() + perSample * sample, sizeof(float) * perSample);
            },
            take, headForward);
}

// Appends the images in list order, to mInput and mNames alike, so that index i means the same
// image in both.
void loadImages(Reference* ref, const ImageEntry* entries, int n) {
    for (int i = 0; i < n; ++i) {
        const char* reason = nullptr;
        float* image = loadImageForNet(entries[i].mPath, 1, entries[i].mHeight, &reason);
        ASSERT_NE(image, nullptr) << entries[i].mPath;
        // Three channels of height x width floats are copied, so the image can be freed right
        // after.
        ref->mInput.insert(ref->mInput.end(), image, image + 3 * entries[i].mHeight * entries[i].mWidth);
        ref->mNames.push_back(entries[i].mPath);
        free(image);
    }
}

// Copies count samples' rows of the head block into the named output.
void keepRows(Reference* ref, const char* name, const DataBlock* block, int count, size_t perSample) {
    // The block is copied whole, but only its first count rows are samples of this batch. If a
    // block has 8 rows of 10 classes and count is 4, the first 40 of the 80 values are kept.
    // Without the cut, rows beyond the last sample would make the output longer than the model's.
    std::vector<float> values = hostCopy(block);
    ref->mOutputs[name].insert(ref->mOutputs[name].end(), values.begin(), values.begin() + perSample * count);
}

// Both kinds of classification end in the same head, so only reading the samples differs. Images
// are loaded one by one from a list, vectors come as one block for all samples.
void classifyReference(Reference* ref, Network* network, bool images, const std::string& dataFile) {
    VexFatherLayer* head = network->mGraph.back();
    if (images) {
        int n = 0;
        ImageEntry* entries = readImageList(1, network->mGraph.front()->mInH, &n, dataFile.c_str());
        setInputShape(ref, network, n);
        loadImages(ref, entries, n);
        free(entries);
    } else {
        float* inputs = nullptr;
        float* labels = nullptr;
        // The width of a sample vector comes from the first layer, so the file is read as this
        // network expects it.
        const int dim = network->mGraph.front()->mInC;
        int n = readVectorSamples(dim, 1, &inputs, &labels, nullptr, dataFile.c_str());
        setInputShape(ref, network, n);
        // The vectors already lie one after another, so a single copy does; both arrays the reader
        // handed out are then freed here.
        ref->mInput.assign(inputs, inputs + static_cast<size_t>(n) * dim);
        free(inputs);
        free(labels);
    }
    runInferenceForm(network, *ref, [&](int, int count) {
        // One row per sample with a value for each class, the class count being the number of
        // channels that enter the head.
        keepRows(ref, "probabilities", head->mOutput[head->mStep].mBlock, count, static_cast<size_t>(head->mInC));
    }, true);
}

void segmentReference(Reference* ref, Network* network, const std::string& dataFile) {
    auto* head = dynamic_cast<SoftMaxImgLayer*>(network->mGraph.back());
    // On another head this returns with mN still 0, and the test then stops at its check of mN.
    ASSERT_NE(head, nullptr);
    int n = 0;
    ImageEntry* entries = readImageList(1, network->mGraph.front()->mInH, &n, dataFile.c_str());
    setInputShape(ref, network, n);
    loadImages(ref, entries, n);
    free(entries);
    // The class map has one value per pixel, the probabilities mInC values per pixel. A 4 x 4
    // image with 3 classes gives 16 and 48.
    const size_t pixels = static_cast<size_t>(head->mInH) * head->mInW;
    runInferenceForm(network, *ref, [&](int, int count) {
        keepRows(ref, "probabilities", head->mOutput[head->mStep].mBlock, count, pixels * head->mInC);
        // Taken from the same forward pass as the probabilities. The class map is compared as
        // floats with the same tolerance.
        keepRows(ref, "classes", head->mClassMap->mBlock, count, pixels);
    }, true);
}

// Boxes and the probabilities of classes 1 ... as vorn-eval decodes them, before suppression; the background
// column of "scores" is not decoded by vorn-eval and stays NaN (not compared).
void detectReference(Reference* ref, Network* network, const std::string& dataFile) {
    auto* head = dynamic_cast<OneStageDetLayer*>(network->mGraph.back());
    ASSERT_NE(head, nullptr);
    int n = 0;
    ImageEntry* entries = nullptr;
    // One call gives the image entries and the true boxes. The boxes are not compared here, only
    // released at the end, which needs the same n.
    DetectionSample* truth = readVocSamples(&entries, &n, network->mGraph.front()->mInH,
                                            readClassNames("conf.xml").c_str(), dataFile.c_str());
    setInputShape(ref, network, n);
    loadImages(ref, entries, n);
    const int boxes = head->mBoxCount, classes = head->mClassCount;
    // Each box takes one value per class and four for its position: 3 boxes with 21 classes make
    // 75 floats per image, and image k of the batch starts at 75 * k.
    const size_t perImage = static_cast<size_t>(boxes) * (classes + 4);
    std::vector<float>& corners = ref->mOutputs["boxes"];
    std::vector<float>& scores = ref->mOutputs["scores"];
    runInferenceForm(network, *ref, [&](int, int count) {
        // These are the values that enter the head, before it does anything with them, which is
        // why the head's own forward pass is not asked for below.
        std::vector<float> predictions = hostCopy(head->mInput[head->mStep].mBlock);
        for (int k = 0; k < count; ++k) {
            // With a threshold of 0 no pair of box and class is meant to be left out, so the
            // result can be indexed by position.
            std::vector<DetectedBox> found = decodeDetections(predictions.data() + perImage * k,
                                                              head->mDefaultBoxes->mBlock->mData, boxes, classes, 0.0f);
            // The index arithmetic below holds only if each box has exactly classes - 1 entries,
            // so the count is checked before any entry is read.
            ASSERT_EQ(found.size(), static_cast<size_t>(boxes) * (classes - 1));
            for (int b = 0; b < boxes; ++b) {
                // The entries go box by box, and within a box by class from 1. With 21 classes,
                // box 2 starts at 40 and its class 3 is entry 2 * 20 + 3 - 1 = 42. The position is
                // read from the box's first entry.
                const DetectedBox& d = found[static_cast<size_t>(b) * (classes - 1)];
                // From centre and size to left, top, right and bottom: centre 0.5, 0.5 with size
                // 0.2 x 0.4 gives 0.4, 0.3, 0.6, 0.7.
                corners.insert(corners.end(), {d.mBox[0] - d.mBox[2] / 2, d.mBox[1] - d.mBox[3] / 2,
                                               d.mBox[0] + d.mBox[2] / 2, d.mBox[1] + d.mBox[3] / 2});
                // Holds the place of class 0, so that each box has as many columns here as in the
                // model's output and the two arrays line up element by element.
                scores.push_back(NAN);
                for (int c = 1; c < classes; ++c) scores.push_back(found[static_cast<size_t>(b) * (classes - 1) + c - 1].mScore);
            }
        }
    }, false);
    free(entries);
    freeDetectionSamples(truth, n);
}

// Regression: the raw inputs of the sample file (the model scales them itself); vorn's values come from
// vorn-eval's predictions file.
void regressInput(Reference* ref, Network* network, const std::string& dataFile) {
    float* inputs = nullptr;
    float* targets = nullptr;
    const int dim = network->mGraph.front()->mInC;
    const int outDim = network->mGraph.back()->mOutC;
    // The targets are read because they are part of each line of the file, and freed without being
    // used.
    int n = readVectorSamples(dim, outDim, &inputs, &targets, nullptr, dataFile.c_str());
    setInputShape(ref, network, n);
    ref->mInput.assign(inputs, inputs + static_cast<size_t>(n) * dim);
    free(inputs);
    free(targets);
}

// --- the cases ------------------------------------------------------------------------------------------------

std::vector<std::vector<std::string>> csvRows(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(readTextFile(path));
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream fieldsIn(line);
        for (std::string f; std::getline(fieldsIn, f, ',');) fields.push_back(f);
        rows.push_back(fields);
    }
    return rows;
}

// A network that uses every layer type the other cases do not, on the 8 x 8 digits images: batch
// normalisation with its own eps under the root, a padded max pool and its unpooling, an overlapping max pool,
// a transposed convolution with standPad, average pooling, global average pooling, fusion by product and by
// flat concatenation, a fan-in sum, bias, both bottleneck groups, a residual unit, dropout, three activations.
const char* const kEveryLayer = R"(
<layer Type="INPT"><ID>1</ID><channels>3</channels><height>8</height><width>8</width></layer>
<layer Type="CONV"><ID>2</ID><inputLayers><inputLayer>1</inputLayer></inputLayers><kerSize>3</kerSize><kerNum>4</kerNum><pad>1</pad></layer>
<layer Type="BN"><ID>3</ID><inputLayers><inputLayer>2</inputLayer></inputLayers><eps>0.001</eps><epsInSqrt>1</epsInSqrt></layer>
<layer Type="ACTIVE"><ID>4</ID><inputLayers><inputLayer>3</inputLayer></inputLayers><activeType>LRELU</activeType></layer>
<layer Type="MAXPOOL"><ID>5</ID><inputLayers><inputLayer>4</inputLayer></inputLayers><kerSize>3</kerSize><rtPad>1</rtPad><clPad>1</clPad></layer>
<layer Type="MAXUS"><ID>6</ID><inputLayers><inputLayer>5</inputLayer></inputLayers><kerSize>3</kerSize><rtPad>1</rtPad><clPad>1</clPad><saveLayerId>5</saveLayerId></layer>
<layer Type="DECONV"><ID>7</ID><inputLayers><inputLayer>4</inputLayer></inputLayers><kerSize>3</kerSize><kerNum>4</kerNum><stride>2</stride><pad>1</pad><standPad>1</standPad></layer>
<layer Type="AVEPOOL"><ID>8</ID><inputLayers><inputLayer>7</inputLayer></inputLayers><kerSize>2</kerSize></layer>
<layer Type="MFL"><ID>9</ID><inputLayers><inputLayer>6</inputLayer><inputLayer>8</inputLayer></inputLayers><DATA_FUSION>DATA_DOT</DATA_FUSION></layer>
<layer Type="BIAS"><ID>10</ID><inputLayers><inputLayer>9</inputLayer><inputLayer>4</inputLayer></inputLayers></layer>
<layer Type="ACTIVE"><ID>11</ID><inputLayers><inputLayer>10</inputLayer></inputLayers><activeType>TANH</activeType></layer>
<layer Type="BTNK1"><ID>12</ID><inputLayers><inputLayer>11</inputLayer></inputLayers><kerNum>2</kerNum><stride>2</stride><activeType>RELU</activeType></layer>
<layer Type="BTNK2"><ID>13</ID><inputLayers><inputLayer>12</inputLayer></inputLayers><kerNum>8</kerNum><activeType>RELU</activeType></layer>
<layer Type="RESU"><ID>14</ID><inputLayers><inputLayer>13</inputLayer></inputLayers><activeType>RELU</activeType></layer>
<layer Type="ACTIVE"><ID>15</ID><inputLayers><inputLayer>14</inputLayer></inputLayers><activeType>SIGMOD</activeType></layer>
<layer Type="MAXPOOL"><ID>21</ID><inputLayers><inputLayer>11</inputLayer></inputLayers><kerSize>3</kerSize><stride>2</stride><rtPad>1</rtPad><rbPad>1</rbPad><clPad>1</clPad><crPad>1</crPad></layer>
<layer Type="AVEPOOL"><ID>22</ID><inputLayers><inputLayer>21</inputLayer></inputLayers><global>1</global></layer>
<layer Type="MFL"><ID>16</ID><inputLayers><inputLayer>15</inputLayer><inputLayer>12</inputLayer><inputLayer>22</inputLayer></inputLayers><DATA_FUSION>DATA_CAT_N_HW_C</DATA_FUSION></layer>
<layer Type="FBA"><ID>17</ID><inputLayers><inputLayer>16</inputLayer></inputLayers><outputNum>16</outputNum><activeType>TANH</activeType></layer>
<layer Type="DROPOUT"><ID>18</ID><inputLayers><inputLayer>17</inputLayer></inputLayers><keepProb>0.8</keepProb></layer>
<layer Type="FC"><ID>19</ID><inputLayers><inputLayer>18</inputLayer></inputLayers><outputNum>10</outputNum></layer>
<layer Type="SFMVEC"><ID>20</ID><inputLayers><inputLayer>19</inputLayer></inputLayers><LossType>SF</LossType></layer>
)";

// The numbers are passed on the command lines of the trainer and of vorn-eval as the type of the
// network, so they can not be renumbered here alone.
enum class Task { kImageClassify = 1, kSegmentation = 2, kDetection = 3, kRegression = 4, kVectorClassify = 5 };

struct ExportCase {
    // Used as the test's name by the export cases, so there it must be unique and made of letters,
    // digits and underscores.
    const char* mName;
    std::vector<const char*> mExamples;  // folders of examples/ copied side by side into the test folder
    const char* mRunIn;                  // the one the trainer runs in
    Task mTask;
    int mIterations;
    // A list with fewer lines is used whole. The refusal cases give 0 because they evaluate
    // nothing.
    int mSamples;                        // the first ones of the held-out list are evaluated
    const char* mLayers = nullptr;       // replaces the example's layers when set
};

const ExportCase kCases[] = {
        {"ImageClassifyResidualStages", {"fashion"}, "fashion", Task::kImageClassify, 2, 20},
        {"ImageClassifyEveryLayer", {"digits-images"}, "digits-images", Task::kImageClassify, 6, 100, kEveryLayer},
        {"SegmentationEncoderDecoder", {"segmentation", "segmentation-unet"}, "segmentation-unet",
         Task::kSegmentation, 4, 20},
        {"DetectionYolo3", {"detection/yolo3"}, "yolo3", Task::kDetection, 2, 4},
        {"DetectionSsd", {"detection/ssd"}, "ssd", Task::kDetection, 2, 4},
        {"Regression", {"diabetes"}, "diabetes", Task::kRegression, 20, 88},
        {"VectorClassify", {"iris"}, "iris", Task::kVectorClassify, 20, 30},
};

// The value of a root attribute (key="value") of the configuration text, and the text with another value.
size_t rootValueAt(const std::string& conf, const std::string& key) {
    // The space in front keeps the key from matching the end of a longer attribute name. The
    // result points behind the opening quote, past the space, the key, the equals sign and the
    // quote: in <net maxIterNum="500"> the space is at 4, so the value starts at 4 + 10 + 3 = 17.
    size_t at = conf.find(" " + key + "=\"");
    return at == std::string::npos ? at : at + key.size() + 3;
}

std::string rootKey(const std::string& conf, const std::string& key) {
    size_t at = rootValueAt(conf, key);
    // The value runs to the next quote; a missing key reads as an empty string, the same as an
    // empty value.
    return at == std::string::npos ? "" : conf.substr(at, conf.find('"', at) - at);
}

std::string setRootKey(std::string conf, const std::string& key, const std::string& value) {
    size_t at = rootValueAt(conf, key);
    // A key the text does not have is not added, so an example must already carry the attributes
    // that are shortened for the test.
    if (at == std::string::npos) return conf;
    return conf.replace(at, conf.find('"', at) - at, value);
}

// The configuration of the case: the example's root with a short run, saved at its end.
std::string caseConfig(const ExportCase& c, const std::string& exampleConf) {
    std::string conf = setRootKey(exampleConf, "maxIterNum", std::to_string(c.mIterations));
    // Saving at the same count as the last iteration gives the weight file the ending that
    // trainCase expects.
    conf = setRootKey(conf, "saveIterNum", std::to_string(c.mIterations));
    // The run has to reach its last iteration: ending earlier on a small error would leave no
    // weight file of the expected name.
    conf = setRootKey(conf, "minStopError", "0");
    if (c.mLayers == nullptr) return conf;
    // Everything from the first layer up to the last closing tag is replaced. The root's opening
    // tag with its attributes stays in front and its closing tag behind, so the layers must be the
    // last thing inside the root.
    size_t first = conf.find("<layer");
    size_t end = conf.rfind("</");
    return conf.substr(0, first) + c.mLayers + conf.substr(end);
}

std::string firstLines(const std::string& text, int count) {
    std::istringstream in(text);
    std::string kept;
    // The count is tested before a line is read, so exactly count lines are taken, or fewer if the
    // text ends first. Each kept line gets a line end, also one that had none.
    for (std::string line; count > 0 && std::getline(in, line); --count) kept += line + "\n";
    return kept;
}

double maxError(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
    // A wrong length fails the test but does not end the comparison: the part both have is still
    // measured, without reading past the shorter one.
    EXPECT_EQ(got.size(), want.size()) << what;
    double worst = 0.0;
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        // Marks a value vorn does not give, such as the background score, so there is nothing to
        // compare it with.
        if (std::isnan(want[i])) continue;
        double e = std::fabs(static_cast<double>(got[i]) - want[i]);
        if (!(e <= worst)) worst = e;  // NaN in got counts as the worst
    }
    return worst;
}

// Test names say which case failed; the parameters print as their names.
void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.mName; }

class OnnxExportTest : public ::testing::TestWithParam<ExportCase> {};

// The case's examples copied into tmp and its network trained there; the folder and the weight file.
struct Trained {
    // The programs are run with this as their current folder.
    std::string mDir;
    // Relative to mDir, as the programs are given it.
    std::string mWeights;
    std::string mConf;
};

Trained trainCase(const ExportCase& c, const TempDir& tmp) {
    for (const char* example : c.mExamples) {
        std::string name = example;
        // Only the last part of the name is kept: "detection/yolo3" becomes "yolo3". For "fashion"
        // rfind gives npos, and npos + 1 wraps round to 0, so the whole name is used.
        copyTree(kSource + "/examples/" + name, tmp.path(name.substr(name.rfind('/') + 1)));
    }
    Trained t;
    t.mDir = tmp.path(c.mRunIn);
    t.mConf = caseConfig(c, readTextFile(t.mDir + "/conf.xml"));
    // Written before training, so the trainer, vorn-eval, the export and the network built in this
    // process all read the same layers.
    writeTextFile(t.mDir + "/conf.xml", t.mConf);
    RunResult trained = runVorn({"0", std::to_string(static_cast<int>(c.mTask)), "conf.xml"}, t.mDir);
    // ASSERT can not be used in a function that returns a value, so a failure is only recorded
    // here and the callers stop on HasFailure().
    EXPECT_EQ(trained.mExitCode, 0) << trained.mStdout << trained.mStderr;
    // The trainer adds the iteration count to the name: iris.dat after 2 iterations is iris.dat_2.
    t.mWeights = rootKey(t.mConf, "weightFile") + "_" + std::to_string(c.mIterations);
    return t;
}

RunResult runExport(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<std::string> line = {"export"};
    line.insert(line.end(), args.begin(), args.end());
    return runModel(line, dir);
}

// Runs in stages that each need the one before: train, evaluate with vorn-eval, export, check the
// model, compute vorn's values in this process, run the model on the same input, then compare with
// both sets of values. A stage whose files the next one needs uses ASSERT.
TEST_P(OnnxExportTest, ModelPassesTheCheckerAndGivesVornsResults) {
    const ExportCase& c = GetParam();
    TempDir tmp;
    const Trained trained = trainCase(c, tmp);
    ASSERT_FALSE(HasFailure());
    const std::string& dir = trained.mDir;
    const std::string& weights = trained.mWeights;
    const std::string netType = std::to_string(static_cast<int>(c.mTask));
    const std::string heldOut = c.mTask == Task::kDetection ? "VOC2007/ImageSets/Main/test.txt" : "test.txt";
    const std::string dataFile = "held-out.txt";
    // vorn-eval and this process both read this one list, so sample i is the same on both sides
    // and row i of a classification or regression file belongs to it.
    writeTextFile(dir + "/" + dataFile, firstLines(readTextFile(dir + "/" + heldOut), c.mSamples));
    RunResult eval = runEval({"--weights", weights, "--data", dataFile, "--predictions", "predictions.csv", netType,
                              "conf.xml"},
                             dir);
    ASSERT_EQ(eval.mExitCode, 0) << eval.mStdout << eval.mStderr;

    RunResult exported = runExport({"--weights", weights, "conf.xml", "model.onnx"}, dir);
    ASSERT_EQ(exported.mExitCode, 0) << exported.mStdout << exported.mStderr;
    EXPECT_NE(exported.mStdout.find("vorn-model: wrote model.onnx (ONNX opset 17"), std::string::npos) << exported.mStdout;
    // Done before either of the skips below, so the model is checked even where its numbers are
    // not compared.
    RunResult checked = runProgram(kDebianPython, {kScript, "check", "model.onnx"}, dir);
    ASSERT_EQ(checked.mExitCode, 0) << checked.mStdout << checked.mStderr;
    EXPECT_NE(checked.mStdout.find("checked model.onnx: opset 17"), std::string::npos) << checked.mStdout;

#ifdef VORN_TEST_SANITIZED
    // Returns from the test here; the code below is still compiled in this build.
    GTEST_SKIP() << "the model passed onnx.checker; its numbers are compared with onnxruntime in the Release build "
                    "(the same numbers, in a fraction of the time)";
#endif
    std::string reason;
    const std::string python = onnxRuntimePython(&reason);
    // A machine that can not get onnxruntime skips the comparison instead of failing, and the
    // reason goes into the test's report.
    if (python.empty()) GTEST_SKIP() << "the model passed onnx.checker; onnxruntime is not run: " << reason;

    Reference ref;
    // The network is built, used and destroyed within this body, while the relative names of the
    // configuration, weights and images still resolve. Only the copies in ref leave it.
    inFolder(dir, [&] {
        LoadedNetwork loaded(weights);
        switch (c.mTask) {
        case Task::kImageClassify: classifyReference(&ref, loaded.mNetwork, true, dataFile); break;
        case Task::kVectorClassify: classifyReference(&ref, loaded.mNetwork, false, dataFile); break;
        case Task::kSegmentation: segmentReference(&ref, loaded.mNetwork, dataFile); break;
        case Task::kDetection: detectReference(&ref, loaded.mNetwork, dataFile); break;
        case Task::kRegression: regressInput(&ref, loaded.mNetwork, dataFile); break;
        }
    });
    // An ASSERT that fails in a helper returns from that helper only. One that returned before the
    // input shape was set leaves mN at 0, and the test ends here.
    ASSERT_GT(ref.mN, 0);
    writeFloats(dir + "/input.raw", ref.mInput);
    // The raw file has no shape, so the four dimensions go along as arguments. The last argument
    // is the folder where the outputs are read back from.
    RunResult ran = runProgram(python, {kScript, "run", "model.onnx", "input.raw", std::to_string(ref.mN),
                                        std::to_string(ref.mC), std::to_string(ref.mH), std::to_string(ref.mW), "."},
                               dir);
    ASSERT_EQ(ran.mExitCode, 0) << ran.mStdout << ran.mStderr;

    // Every output vorn gives in this process, element by element.
    for (const auto& [name, want] : ref.mOutputs) {
        double e = maxError(readFloats(dir + "/" + name + ".raw"), want, name);
        EXPECT_LE(e, kTolerance) << name;
        printf("[ %s ] max |onnxruntime - vorn| of \"%s\": %.3g over %zu values\n", c.mName, name.c_str(), e,
               want.size());
    }
    // vorn-eval's predictions file, as a user would compare.
    const std::vector<std::vector<std::string>> rows = csvRows(dir + "/predictions.csv");
    // The row count is a divisor below. For detection this also means that at least one box has to
    // be in the file.
    ASSERT_FALSE(rows.empty());
    double worst = 0.0;
    if (c.mTask == Task::kImageClassify || c.mTask == Task::kVectorClassify) {
        std::vector<float> probs = readFloats(dir + "/probabilities.raw");
        // Needs one row for each sample: 30 rows and 90 probabilities mean 3 classes.
        const size_t classes = probs.size() / rows.size();
        for (size_t i = 0; i < rows.size(); ++i) {
            int predicted = atoi(rows[i][2].c_str());
            // Classes are counted from 1 in the file and from 0 in the model's output. With 3
            // classes, row 4 with predicted class 2 is compared at 4 * 3 + 2 - 1 = 13.
            worst = std::max(worst, std::fabs(probs[i * classes + predicted - 1] - atof(rows[i][3].c_str())));
        }
    } else if (c.mTask == Task::kRegression) {
        std::vector<float> values = readFloats(dir + "/values.raw");
        const size_t outDim = values.size() / rows.size();
        for (size_t i = 0; i < rows.size(); ++i)
            for (size_t j = 0; j < outDim; ++j) {
                // The values of output j stand in column 2 + 2 * j, so a second output would be
                // read from column 4; the column between them is not used.
                double want = atof(rows[i][2 + 2 * j].c_str());
                // The error is divided by the size of the expected value, but never by less than
                // 1. For 150 against 150.003 it is 0.003 / 150 = 0.00002 and passes, where the
                // plain difference would not.
                worst = std::max(worst, std::fabs(values[i * outDim + j] - want) / std::max(1.0, std::fabs(want)));
            }
    } else if (c.mTask == Task::kDetection) {
        // Every box vorn-eval kept after suppression is one of the model's (image, box, class) with its score.
        std::vector<float> boxes = readFloats(dir + "/boxes.raw"), scores = readFloats(dir + "/scores.raw");
        // With 4 images, 1600 corner values give 1600 / 4 / 4 = 100 boxes per image; 8400 scores
        // then give 8400 / 100 / 4 = 21 classes, background included.
        const size_t boxCount = boxes.size() / 4 / static_cast<size_t>(ref.mN);
        const size_t classes = scores.size() / boxCount / static_cast<size_t>(ref.mN);
        for (const auto& row : rows) {
            const size_t n = static_cast<size_t>(
                    std::find(ref.mNames.begin(), ref.mNames.end(), row[0]) - ref.mNames.begin());
            // The image must be found by the exact name the list gave it; otherwise n would point
            // behind the last image.
            ASSERT_LT(n, ref.mNames.size()) << row[0];
            // Used as a column without subtracting 1, because column 0 of the scores is the
            // background.
            const int cls = atoi(row[1].c_str());
            const double score = atof(row[3].c_str());
            double corner[4];
            for (int k = 0; k < 4; ++k) corner[k] = atof(row[4 + k].c_str());
            double best = 1e9;
            for (size_t b = 0; b < boxCount; ++b) {
                const float* box = &boxes[(n * boxCount + b) * 4];
                // A candidate's error is the largest of five differences, its score and its four
                // corners, so a box with the right score in another place does not count as a
                // match.
                double e = std::fabs(scores[(n * boxCount + b) * classes + cls] - score);
                for (int k = 0; k < 4; ++k) e = std::max(e, std::fabs(box[k] - corner[k]));
                // The file does not say which of the model's boxes a row came from, so the closest
                // one is taken; worst then keeps the row with the poorest match.
                best = std::min(best, e);
            }
            worst = std::max(worst, best);
        }
    }
    // The segmentation file is not compared: its probabilities and class map were already checked
    // in the loop over mOutputs.
    if (c.mTask != Task::kSegmentation) {
        EXPECT_LE(worst, kTolerance);
        printf("[ %s ] max |onnxruntime - vorn-eval's predictions file|: %.3g over %zu rows\n", c.mName, worst,
               rows.size());
    }
}

// Without the name function the cases would be numbered; with it a single one can be picked by
// name in a test filter.
INSTANTIATE_TEST_SUITE_P(EachTask, OnnxExportTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ExportCase>& info) { return info.param.mName; });

// What cannot be exported: a message naming the layer or the file, exit 1, and no model file.
struct RefusalCase {
    const char* mName;
    ExportCase mNetwork;
    // A plain function pointer, so the lambdas in the table can not capture anything and take what
    // they need from the Trained they are given. It runs after training and before the arguments
    // are built.
    void (*mSpoil)(const Trained& t);            // what goes wrong before the export; null: nothing
    std::vector<std::string> (*mArgs)(const Trained& t);
    // A part of the expected standard output, not the whole text.
    const char* mMessage;
};

std::vector<std::string> plainArgs(const Trained& t) { return {"--weights", t.mWeights, "conf.xml", "model.onnx"}; }

// Each network is first trained normally for 2 iterations, so what the message names is the only
// thing wrong. The same count is behind the iris.dat_2 in the messages.
const RefusalCase kRefusals[] = {
        {"SequenceLayer", {"gru", {"sequence"}, "sequence", Task::kVectorClassify, 2, 0}, nullptr, plainArgs,
         "vorn-model: layer 2 (\"GRU\") can not be exported: a layer that runs a sequence"},
        {"WeightsOfAnotherNetwork", {"iris", {"iris"}, "iris", Task::kVectorClassify, 2, 0},
         [](const Trained& t) {
             std::string conf = readTextFile(t.mDir + "/conf.xml");
             size_t at = conf.find("<outputNum>16</outputNum>");
             // 25 is the length of the text that was found, 11 for the opening tag, 2 for the
             // number and 12 for the closing tag, and must change with it. The weights were
             // trained with 16 outputs in this layer, so they no longer fit the 12 of the
             // configuration. If the example loses this text, replace throws on the missing
             // position.
             writeTextFile(t.mDir + "/conf.xml", conf.replace(at, 25, "<outputNum>12</outputNum>"));
         },
         plainArgs, "weight file iris.dat_2"},
        {"WeightFileCutShort", {"iris", {"iris"}, "iris", Task::kVectorClassify, 2, 0},
         [](const Trained& t) {
             std::string bytes = readTextFile(t.mDir + "/" + t.mWeights);
             // Only the first 40 bytes stay, under the same name, so the file is found and opened
             // but ends too early.
             writeTextFile(t.mDir + "/" + t.mWeights, bytes.substr(0, 40));
         },
         plainArgs, "weight file iris.dat_2 is damaged"},
        {"MissingWeightFile", {"iris", {"iris"}, "iris", Task::kVectorClassify, 2, 0}, nullptr,
         [](const Trained&) { return std::vector<std::string>{"--weights", "none.dat", "conf.xml", "model.onnx"}; },
         "none.dat"},
        {"MissingNormaliser", {"diabetes", {"diabetes"}, "diabetes", Task::kRegression, 2, 0}, nullptr,
         [](const Trained& t) {
             return std::vector<std::string>{"--weights", t.mWeights, "--norm-out", "none.dat", "conf.xml",
                                             "model.onnx"};
         },
         "vorn-model: the normaliser file none.dat (targets)"},
        {"UnwritableModel", {"iris", {"iris"}, "iris", Task::kVectorClassify, 2, 0}, nullptr,
         [](const Trained& t) {
             return std::vector<std::string>{"--weights", t.mWeights, "conf.xml", "no-such-folder/model.onnx"};
         },
         "vorn-model: can not write the model file no-such-folder/model.onnx ("},
};

// gtest finds this through the type of its argument, so it has to stay in the namespace of
// RefusalCase.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.mName; }

// A fixture of its own, because a parameterised fixture has one parameter type.
class OnnxExportRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(OnnxExportRefusalTest, NamesWhatIsWrongAndWritesNothing) {
    const RefusalCase& c = GetParam();
    TempDir tmp;
    const Trained trained = trainCase(c.mNetwork, tmp);
    ASSERT_FALSE(HasFailure());
    // Cases that go wrong through their arguments alone have no spoil function.
    if (c.mSpoil != nullptr) c.mSpoil(trained);
    RunResult r = runExport(c.mArgs(trained), trained.mDir);
    EXPECT_EQ(r.mExitCode, 1) << r.mStdout << r.mStderr;
    EXPECT_NE(r.mStdout.find(c.mMessage), std::string::npos) << r.mStdout;
    // A refusal must leave neither the model nor a file of that name with .part added.
    EXPECT_FALSE(fileExists(trained.mDir + "/model.onnx"));
    EXPECT_FALSE(fileExists(trained.mDir + "/model.onnx.part"));
}

INSTANTIATE_TEST_SUITE_P(Each, OnnxExportRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.mName; });

TEST(OnnxExportCommandTest, HelpNamesTheOpsetAndEveryHead) {
    RunResult help = runExport({"--help"}, ".");
    EXPECT_EQ(help.mExitCode, 0);
    for (const char* text : {"usage: vorn-model export [options] confFile model.onnx", "opset 17", "SFMVEC",
                             "SFMIMG", "REGRESS", "YOLO3 and SSD", "--weights FILE", "--norm-in FILE"})
        EXPECT_NE(help.mStdout.find(text), std::string::npos) << text;
    // One argument is missing here, the model's name, so the usage is expected again, this time
    // with exit code 1.
    RunResult wrong = runExport({"conf.xml"}, ".");
    EXPECT_EQ(wrong.mExitCode, 1);
    EXPECT_NE(wrong.mStdout.find("usage: vorn-model export"), std::string::npos);
    // Calls runModel directly, because runExport would put "export" in front of the word under
    // test.
    RunResult unknown = runModel({"shrink"}, ".");
    EXPECT_EQ(unknown.mExitCode, 1);
    EXPECT_NE(unknown.mStdout.find("vorn-model: unknown subcommand \"shrink\""), std::string::npos);
}

}  // namespace
