// vorn-eval through the real binary on hand-made networks whose weights the test writes itself, so that
// every figure it prints can be computed here independently: the forward pass in double (batch
// normalisation with the stored moving statistics), then accuracy, confusion matrix, RMSE, MAE, R^2, pixel
// accuracy and IoU from those predictions. And every bad input: a clear message naming the file, exit 1,
// nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ConfigText.h"
#include "support/DetectionFolder.h"
#include "support/PngFile.h"
#include "support/RunVorn.h"

namespace {

// One weight record as the tests hand it to writeWeights: layer ID, layer type code and the
// floats. The error texts in kBadInputs show how the program names two of the codes: 1 as CONV and
// 10 as BN.
struct Record {
    int32_t mId;
    int32_t mType;
    std::vector<float> mValues;
};

// Records go out back to back with no file header: 4 bytes ID, 4 bytes type, 8 bytes float count,
// then the floats, all in the machine's own byte order. A record therefore takes 16 bytes plus 4
// per float; the expected messages for damaged files are derived from these sizes.
void writeWeights(const std::string& path, const std::vector<Record>& records) {
    std::ofstream out(path, std::ios::binary);
    for (const Record& r : records) {
        int64_t count = static_cast<int64_t>(r.mValues.size());
        out.write(reinterpret_cast<const char*>(&r.mId), 4);
        out.write(reinterpret_cast<const char*>(&r.mType), 4);
        out.write(reinterpret_cast<const char*>(&count), 8);
        out.write(reinterpret_cast<const char*>(r.mValues.data()), static_cast<std::streamsize>(count * 4));
    }
}

// Splits at line feeds, which are dropped. A closing line feed adds no empty last entry, so
// "a\nb\n" gives two lines; the checks on csv.size() and report.size() count on that. A carriage
// return would stay at the end of its line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// The line of the report that starts with prefix (empty when none).
std::string reportLine(const std::string& report, const std::string& prefix) {
    for (const std::string& line : lines(report))
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
    return "";
}

// One line per row of the table, its values as "%g" prints them, separated by single spaces.
template <size_t Columns, size_t Rows>
std::string sampleLines(const float (&rows)[Rows][Columns]) {
    std::string text;
    for (const auto& row : rows) {
        for (size_t c = 0; c < Columns; ++c) {
            char value[32];
            // The last column takes the line feed instead of the blank. With its six significant
            // digits "%g" writes 0.2f as 0.2, so the sample file holds the short decimal and not
            // the float's exact value.
            snprintf(value, sizeof(value), c + 1 < Columns ? "%g " : "%g\n", row[c]);
            text += value;
        }
    }
    return text;
}

// A field that is no number reads as 0 but still takes its place, so column positions hold even
// with a class name in the row. There is no quoting: a comma inside a field would shift everything
// after it.
std::vector<double> csvNumbers(const std::string& line) {
    std::vector<double> values;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ',');) values.push_back(atof(field.c_str()));
    return values;
}

// --- vector classification: INPT 2 -> CBA 3 (1 x 1 CONV, BN, RELU) -> SFMVEC ------------------------------------

// The convolution's weights as it stores them, input channel by input channel: kFc[c * 3 + k].
const float kFc[6] = {1.f, 0.f, 0.5f, 0.f, 1.f, 1.f};
// One value per kernel. Together with the two statistics below they make up the 12 floats of the
// BN record; classifyForward reads the same arrays, so a changed value reaches both the weight
// file and the expected figures.
const float kGamma[3] = {1.f, 2.f, 0.5f}, kBeta[3] = {0.1f, -0.2f, 0.3f};
// The second array holds variances, not deviations: classifyForward takes the root, which gives 2,
// 1 and 0.5.
const float kMovMean[3] = {1.f, -1.f, 0.5f}, kMovVar[3] = {4.f, 1.f, 0.25f};
// x1 x2 label: ten samples, so the last of the batches of four is filled up.
const float kSamples[10][3] = {{3, 0, 1}, {0, 2, 2}, {1, 1, 3}, {4, -2, 1}, {-1, 0.5f, 2}, {0.2f, 0.1f, 3},
                               {2, 2, 3}, {0, -3, 1}, {5, 1, 2},  {-2, 4, 2}};

// The default of 3 kernels fits classifyRecords. Any other count gives a valid configuration that
// no longer matches w.dat: 4 kernels on 2 inputs need 8 convolution weights where the file has 6,
// which the "another network" case uses.
std::string classifyConfig(int kernels = 3) {
    return ConfigText::hostRun()
            .key("batchNum", "4")
            .layers(inputLayerXml(1, 2, 1, 1) +
                    chainLayerXml("CBA", 2, 1, "<conv>CONV</conv><kerSize>1</kerSize><kerNum>" +
                                                       std::to_string(kernels) + "</kerNum><activeType>RELU</activeType>") +
                    chainLayerXml("SFMVEC", 3, 2, "<LossType>SF</LossType>"))
            .text();
}

// The CBA layer has two records in the file, one for its convolution and one for its batch
// normalisation, with IDs of their own instead of the layer's ID 2. Within the second record the
// order is scale, shift, moving mean, moving variance, three floats each; swapping parts would
// keep the size valid and change only the results.
std::vector<Record> classifyRecords() {
    std::vector<float> bn;
    for (const float* part : {kGamma, kBeta, kMovMean, kMovVar}) bn.insert(bn.end(), part, part + 3);
    return {{1230000, 1, std::vector<float>(kFc, kFc + 6)}, {1230001, 10, bn}};
}

// The probabilities the network gives sample s, in double: the 1 x 1 convolution, then batch normalisation with the moving
// statistics (eps on the deviation), RELU and softmax.
std::vector<double> classifyForward(const float* x) {
    // Sample 1 with inputs 3 and 0, leaving out the tiny eps: the convolution gives 3, 0, 1.5,
    // normalisation gives 1.1, 1.8, 1.3, RELU changes nothing and softmax gives about 0.24, 0.48,
    // 0.29. The prediction is class 2 while the label is 1, so this sample counts as a miss.
    std::vector<double> a(3);
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
        double y = kFc[k] * x[0] + kFc[3 + k] * x[1];
        double z = kGamma[k] * (y - kMovMean[k]) / (std::sqrt(kMovVar[k]) + 1e-5) + kBeta[k];
        // RELU and the exponential in one step. A negative z becomes 0 and still contributes
        // exp(0) = 1, so the sum is at least 3 and the division below can not fail.
        a[k] = std::exp(z > 0.0 ? z : 0.0);
        sum += a[k];
    }
    for (double& v : a) v /= sum;
    return a;
}

// A complete, valid evaluation folder. The cases that pass neither --weights nor --data still
// expect messages about w.dat and test.txt, so these file names must stay. Each test makes its own
// fixture, so what one case spoils does not reach the next.
struct ClassifyFixture {
    ClassifyFixture() {
        writeTextFile(dir.path("conf.xml"), classifyConfig());
        writeWeights(dir.path("w.dat"), classifyRecords());
        writeTextFile(dir.path("test.txt"), sampleLines(kSamples));
    }
    TempDir dir;
};

// Expected and printed figures share only the constants above: the test runs its own forward pass,
// counts its own hits and confusion matrix, and then compares them with the CSV and the report
// text.
TEST(EvalTest, VectorClassificationFiguresMatchAnIndependentForwardPass) {
    ClassifyFixture f;
    RunResult run = runEval({"5", "conf.xml", "--weights", "w.dat", "--predictions", "p.csv"}, f.dir.mPath);
    ASSERT_EQ(run.mExitCode, 0) << run.mStdout << run.mStderr;

    long long confusion[3][3] = {};
    int hits = 0;
    std::vector<std::string> csv = lines(readTextFile(f.dir.path("p.csv")));
    // A header and ten rows. Batches of four make twelve places for ten samples, and the two
    // filled places must not turn up as rows or in the figures.
    ASSERT_EQ(csv.size(), 11u);
    EXPECT_EQ(csv[0], "line,label,predicted,probability");
    for (int s = 0; s < 10; ++s) {
        std::vector<double> p = classifyForward(kSamples[s]);
        int predicted = 0;
        // The strict comparison keeps the first of equal classes. Sample 8 (0, -3) needs this: all
        // three values are negative before RELU, each class gets 1/3, and class 1, its label, is
        // the expected prediction.
        for (int k = 1; k < 3; ++k)
            if (p[k] > p[predicted]) predicted = k;
        int label = static_cast<int>(kSamples[s][2]);
        confusion[label - 1][predicted] += 1;
        hits += label - 1 == predicted;
        // Row 0 is the header, hence the + 1. The CSV counts lines and classes from 1, while s and
        // predicted count from 0.
        std::vector<double> row = csvNumbers(csv[static_cast<size_t>(s) + 1]);
        ASSERT_EQ(row.size(), 4u);
        EXPECT_EQ(row[0], s + 1);
        EXPECT_EQ(row[1], label);
        EXPECT_EQ(row[2], predicted + 1) << "sample " << s;
        EXPECT_NEAR(row[3], p[predicted], 1e-4) << "sample " << s;
    }
    char accuracy[64];
    // Worked by hand, samples 2, 4, 5, 8, 9 and 10 are hits, so the line is "accuracy 0.600000 (6
    // of 10)".
    snprintf(accuracy, sizeof(accuracy), "accuracy %.6f (%d of 10)", hits / 10.0, hits);
    EXPECT_EQ(reportLine(run.mStdout, "accuracy"), accuracy);
    EXPECT_EQ(reportLine(run.mStdout, "top-5"), "") << "three classes have no top-5 figure";
    for (int t = 0; t < 3; ++t) {
        char row[64];
        // Rows are true classes, columns predicted ones. Label 1 belongs to samples 1, 4 and 8,
        // predicted as 2, 1 and 1, so its row holds 2, 1, 0. The line feed added in the search
        // makes sure that no further column follows.
        snprintf(row, sizeof(row), "%5d %5lld %5lld %5lld", t + 1, confusion[t][0], confusion[t][1], confusion[t][2]);
        EXPECT_NE(run.mStdout.find(std::string(row) + "\n"), std::string::npos) << row << "\n" << run.mStdout;
    }
    // With batch statistics (the training form) these samples give other predictions and probabilities.
}

// --- regression: INPT 2 -> FC 2 -> REGRESS, with the normaliser files of a training run ---------------------

const float kRegW[4] = {0.5f, 0.25f, -0.3f, 0.8f};
// The ranges that map inputs to 0 ... 1 and outputs back to their units. The same numbers are
// written out as text in RegressFixture, so a change here has to be made there too.
const float kInMax[2] = {10.f, 4.f}, kInMin[2] = {0.f, -4.f};
const float kOutMax[2] = {100.f, 2.f}, kOutMin[2] = {50.f, 1.f};
const float kRegSamples[7][4] = {{1, 0, 60, 1.5f}, {5, 2, 80, 1.2f}, {9, -3, 70, 1.9f}, {2, 4, 55, 1.1f},
                                 {7, -1, 90, 1.6f}, {0, 0, 65, 1.3f}, {10, 4, 99, 1.0f}};

// Like ClassifyFixture, but with the two normaliser files beside the weights. Seven samples in
// batches of three leave a last batch with a single sample of its own.
struct RegressFixture {
    RegressFixture() {
        writeTextFile(dir.path("conf.xml"),
                      ConfigText::hostRun()
                              .key("batchNum", "3")
                              .layers(inputLayerXml(1, 2, 1, 1) + chainLayerXml("FC", 2, 1, "<outputNum>2</outputNum>") +
                                      chainLayerXml("REGRESS", 3, 2, "<LostFun>RMSE</LostFun>"))
                              .text());
        writeWeights(dir.path("w.dat"), {{2, 12, std::vector<float>(kRegW, kRegW + 4)}});
        // After the first line there is one line per input with the maximum before the minimum,
        // matching kInMax and kInMin. The output file below follows the same layout.
        writeTextFile(dir.path("mrNormIn.dat"), "1 2\n10.000000 0.000000\n4.000000 -4.000000\n");
        writeTextFile(dir.path("mrNormOut.dat"), "1 2\n100.000000 50.000000\n2.000000 1.000000\n");
        writeTextFile(dir.path("test.txt"), sampleLines(kRegSamples));
    }
    TempDir dir;
};

TEST(EvalTest, RegressionFiguresMatchAnIndependentComputationInOriginalUnits) {
    RegressFixture f;
    RunResult run = runEval({"4", "conf.xml", "--weights", "w.dat", "--predictions", "p.csv"}, f.dir.mPath);
    ASSERT_EQ(run.mExitCode, 0) << run.mStdout << run.mStderr;
    std::vector<std::string> csv = lines(readTextFile(f.dir.path("p.csv")));
    ASSERT_EQ(csv.size(), 8u);
    EXPECT_EQ(csv[0], "line,target_1,predicted_1,target_2,predicted_2");
    for (int j = 0; j < 2; ++j) {
        std::vector<double> t, p;
        for (int s = 0; s < 7; ++s) {
            double xn[2];
            // Sample 1 (1, 0) becomes 0.1 and 0.5. Output 1 is then 0.5 * 0.1 + 0.25 * 0.5 = 0.175
            // normalised, which is 0.175 * 50 + 50 = 58.75 in original units against a target of
            // 60.
            for (int i = 0; i < 2; ++i) xn[i] = (kRegSamples[s][i] - kInMin[i]) / (kInMax[i] - kInMin[i]);
            // The fully connected weights lie output by output: kRegW[2 * j + i] joins input i to
            // output j.
            double normalised = kRegW[2 * j] * xn[0] + kRegW[2 * j + 1] * xn[1];
            p.push_back(normalised * (kOutMax[j] - kOutMin[j]) + kOutMin[j]);
            t.push_back(kRegSamples[s][2 + j]);
            std::vector<double> row = csvNumbers(csv[static_cast<size_t>(s) + 1]);
            // Targets and predictions alternate after the line number, so the prediction of output
            // j stands in column 2 + 2 * j, that is 2 or 4. The tolerance grows with the value
            // because the two outputs differ widely in size.
            EXPECT_NEAR(row[static_cast<size_t>(2 + 2 * j)], p.back(), 1e-4 * std::fabs(p.back()) + 1e-6);
        }
        // Sums of squared errors, absolute errors and squared distances from the target's mean.
        // R^2 is one minus the first over the last, so it needs targets that are not all equal, as
        // in both columns of kRegSamples.
        double se = 0, ae = 0, mean = 0, tot = 0;
        for (int s = 0; s < 7; ++s) mean += t[s] / 7.0;
        for (int s = 0; s < 7; ++s) {
            se += (p[s] - t[s]) * (p[s] - t[s]);
            ae += std::fabs(p[s] - t[s]);
            tot += (t[s] - mean) * (t[s] - mean);
        }
        int column = 0;
        double rmse = 0, mae = 0, r2 = 0;
        // The leading blanks belong to the prefix: they select the table row of this output and
        // pass over lines that merely begin with the digit.
        std::string line = reportLine(run.mStdout, "     " + std::to_string(j + 1) + " ");
        ASSERT_EQ(sscanf(line.c_str(), "%d %lf %lf %lf", &column, &rmse, &mae, &r2), 4) << run.mStdout;
        EXPECT_NEAR(rmse, std::sqrt(se / 7), 1e-5 * std::sqrt(se / 7) + 1e-6);
        EXPECT_NEAR(mae, ae / 7, 1e-5 * ae / 7 + 1e-6);
        EXPECT_NEAR(r2, 1.0 - se / tot, 1e-5);
    }
}

// --- segmentation: INPT 3x4x4 -> CONV 1x1 (identity) -> SFMIMG, three colours ------------------------------

const unsigned char kColours[3][3] = {{0, 0, 0}, {200, 0, 0}, {0, 200, 0}};

// The identity convolution makes the expected class of each pixel a plain comparison of its three
// colour bytes, so predictions, figures and output images can all be stated without running a
// network here.
TEST(EvalTest, SegmentationFiguresAndLabelImagesMatchAnIndependentComputation) {
    TempDir dir;
    writeTextFile(dir.path("conf.xml"),
                  ConfigText::hostRun()
                          .layers(inputLayerXml(1, 3, 4, 4) +
                                  chainLayerXml("CONV", 2, 1, "<kerSize>1</kerSize><kerNum>3</kerNum>") +
                                  chainLayerXml("SFMIMG", 3, 2,
                                                "<LossType>SF</LossType><RGB_TYPE_COFF_LIST><rgbItem>0 0 0</rgbItem>"
                                                "<rgbItem>200 0 0</rgbItem><rgbItem>0 200 0</rgbItem>"
                                                "</RGB_TYPE_COFF_LIST>"))
                          .text());
    // Nine weights for a 1 x 1 kernel, three inputs to three outputs: each output channel copies
    // the input channel of the same index.
    writeWeights(dir.path("w.dat"), {{2, 1, {1, 0, 0, 0, 1, 0, 0, 0, 1}}});
    // Three samples (batches of two).
    const int kImages = 3, kPixels = 16;
    std::vector<int> predicted, truth;
    std::string list;
    for (int i = 0; i < kImages; ++i) {
        std::vector<unsigned char> image, label;
        for (int p = 0; p < kPixels; ++p) {
            // Fixed arithmetic instead of random numbers, so the images repeat from run to run;
            // the remainders keep the bytes between 0 and 251. Pixel 0 of image 0 is (0, 8, 5),
            // green is largest, class 1. Pixel 1 is (37, 61, 76), blue is largest, class 0.
            unsigned char r = static_cast<unsigned char>((p * 37 + i * 11) % 250);
            unsigned char g = static_cast<unsigned char>((p * 53 + i * 29 + 7) % 250 + 1);
            unsigned char b = static_cast<unsigned char>((p * 71 + i * 5 + 3) % 250 + 2);
            image.insert(image.end(), {r, g, b});
            // Channel k of the input is blue, green, red for k = 0, 1, 2: the identity picks the largest, the
            // first of equal ones.
            int k = b >= g && b >= r ? 0 : (g >= r ? 1 : 2);
            predicted.push_back(k);
            // The label ignores the image content and walks through the classes, so hits and
            // misses are mixed and all three classes occur in the truth of each image.
            int t = (p + i) % 3;
            truth.push_back(t);
            label.insert(label.end(), kColours[t], kColours[t] + 3);
        }
        std::string name = "s" + std::to_string(i);
        ASSERT_TRUE(writeRgbPng(dir.path(name + ".png"), 4, 4, image));
        ASSERT_TRUE(writeRgbPng(dir.path(name + "_label.png"), 4, 4, label));
        list += name + ".png " + name + "_label.png\n";
    }
    writeTextFile(dir.path("test.txt"), list);
    RunResult run = runEval({"2", "conf.xml", "--weights", "w.dat", "--out", "pred"}, dir.mPath);
    ASSERT_EQ(run.mExitCode, 0) << run.mStdout << run.mStderr;

    // Pixels where truth and prediction agree on the class, and pixels where at least one of them
    // names it: the intersection and union of the IoU. They are summed over all images before
    // dividing, not averaged per image.
    long long both[3] = {}, either[3] = {};
    int hits = 0;
    for (size_t p = 0; p < truth.size(); ++p) {
        hits += truth[p] == predicted[p];
        for (int k = 0; k < 3; ++k) {
            both[k] += truth[p] == k && predicted[p] == k;
            either[k] += truth[p] == k || predicted[p] == k;
        }
    }
    double meanIou = 0;
    int present = 0;
    for (int k = 0; k < 3; ++k) {
        // A class that neither truth nor prediction holds has no IoU (0 / 0) and must not enter
        // the mean, which is why the sum is divided by present and not by 3.
        if (either[k] == 0) continue;
        meanIou += static_cast<double>(both[k]) / either[k];
        ++present;
        char line[48];
        snprintf(line, sizeof(line), "%5d %9.6f", k, static_cast<double>(both[k]) / either[k]);
        EXPECT_NE(run.mStdout.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << run.mStdout;
    }
    char line[64];
    // 48 is the pixel total, 3 images of 16 pixels.
    snprintf(line, sizeof(line), "pixel accuracy %.6f", hits / 48.0);
    EXPECT_EQ(reportLine(run.mStdout, "pixel accuracy"), line);
    snprintf(line, sizeof(line), "mean IoU %.6f", meanIou / present);
    EXPECT_EQ(reportLine(run.mStdout, "mean IoU"), line);
    for (int i = 0; i < kImages; ++i) {
        int w = 0, h = 0;
        std::vector<unsigned char> rgb = readRgbPixels(dir.path("pred/s" + std::to_string(i) + ".png"), &w, &h);
        ASSERT_EQ(rgb.size(), 48u) << i;
        for (int p = 0; p < kPixels; ++p) {
            // predicted was filled image by image, so pixel p of image i lies at i * 16 + p. The
            // colours can be compared exactly because PNG keeps pixel values without loss.
            const unsigned char* want = kColours[predicted[static_cast<size_t>(i * kPixels + p)]];
            EXPECT_EQ(std::vector<unsigned char>(rgb.begin() + p * 3, rgb.begin() + p * 3 + 3),
                      std::vector<unsigned char>(want, want + 3))
                    << "image " << i << " pixel " << p;
        }
    }
}

// --- every bad input: a message naming the file, exit 1, no predictions file ----------------------------------

struct BadInputCase {
    // Each case starts from a valid ClassifyFixture, mSpoil breaks one thing in its folder, and
    // mExtraArgs go to the end of the command line. mMessage needs to be just a part of the
    // output. The lambdas in the table capture nothing, otherwise they would not convert to the
    // plain function pointer.
    const char* mName;
    const char* mNetType;
    void (*mSpoil)(const TempDir& dir);
    std::vector<std::string> mExtraArgs;
    const char* mMessage;
};

const BadInputCase kBadInputs[] = {
        {"missing weights", "5", [](const TempDir&) {}, {"--weights", "nothere.dat"},
         "weight file nothere.dat can not be opened"},
        {"damaged weights",
         "5",
         [](const TempDir& d) {
             // The intact file has 16 + 24 + 16 + 48 = 104 bytes. Without the last 6 there are 42
             // left after the second header, room for 10 whole floats where the header claims 12.
             std::string bytes = readTextFile(d.path("w.dat"));
             writeTextFile(d.path("w.dat"), bytes.substr(0, bytes.size() - 6));
         },
         {},
         "weight file w.dat is damaged: record 2 (layer ID 1230001) claims 12 floats, the file has room for 10"},
        {"trailing bytes",
         "5",
         [](const TempDir& d) { writeTextFile(d.path("w.dat"), readTextFile(d.path("w.dat")) + "xyz"); },
         {},
         "weight file w.dat is damaged: 3 bytes after record 2 are no whole record header"},
        {"another network",
         "5",
         [](const TempDir& d) { writeTextFile(d.path("conf.xml"), classifyConfig(4)); },
         {},
         "weight file w.dat does not fit the network: layer ID 1230000 (CONV) needs 8 floats, the file's record is "
         "CONV with 6"},
        {"record missing",
         "5",
         [](const TempDir& d) { writeWeights(d.path("w.dat"), {classifyRecords()[0]}); },
         {},
         "weight file w.dat has no record for layer ID 1230001 (BN): it was saved by another network"},
        {"empty weights", "5", [](const TempDir& d) { writeTextFile(d.path("w.dat"), ""); }, {},
         "weight file w.dat holds no weight record"},
        {"missing samples", "5", [](const TempDir&) {}, {"--data", "none.txt"}, "can not open the sample file none.txt"},
        {"no samples", "5", [](const TempDir& d) { writeTextFile(d.path("test.txt"), "\n\n"); }, {},
         "test.txt holds no sample"},
        {"short line", "5", [](const TempDir& d) { writeTextFile(d.path("test.txt"), "1 2 1\n3 1\n"); }, {},
         "test.txt line 2 has 2 fields, 3 are needed (2 inputs and 1 targets)"},
        {"label beyond classes", "5", [](const TempDir& d) { writeTextFile(d.path("test.txt"), "1 2 1\n\n3 1 4\n"); },
         {}, "test.txt line 3: class label 4 (read from 4) is outside 1 ... 3"},
        {"wrong task", "4", [](const TempDir&) {}, {},
         "netType 4 needs a \"REGRESS\" layer at the end of the network; the last layer (ID 3) is not one"},
        {"detection on vectors", "3", [](const TempDir&) {}, {},
         "netType 3 reads images as 3 x size x size; the input layer (ID 1) is 2 x 1 x 1"},
        {"missing configuration", "5", [](const TempDir& d) { std::remove(d.path("conf.xml").c_str()); }, {},
         "can not open the configuration file conf.xml"},
};

TEST(EvalTest, EveryBadInputNamesTheFileExitsWithOneAndWritesNothing) {
    for (const BadInputCase& t : kBadInputs) {
        SCOPED_TRACE(t.mName);
        ClassifyFixture f;
        // Spoiling has to come after the fixture has written its files and before the program
        // starts, otherwise the run would see a valid folder.
        t.mSpoil(f.dir);
        std::vector<std::string> args = {t.mNetType, "conf.xml", "--predictions", "p.csv"};
        args.insert(args.end(), t.mExtraArgs.begin(), t.mExtraArgs.end());
        RunResult run = runEval(args, f.dir.mPath);
        EXPECT_EQ(run.mExitCode, 1);
        // Every error of the tool on one stream, standard output, also those met while the network is built.
        EXPECT_NE(run.mStdout.find(t.mMessage), std::string::npos) << run.mStdout << run.mStderr;
        // Both the final name and the ".part" name are checked, so neither a finished nor a
        // half-written predictions file may stay behind after an error.
        EXPECT_FALSE(fileExists(f.dir.path("p.csv")));
        EXPECT_FALSE(fileExists(f.dir.path("p.csv.part")));
    }
}

// One normaliser file is removed at a time while everything else stays valid, so the message has
// to name exactly the one that is gone.
TEST(EvalTest, RegressionWithoutItsNormaliserFilesNamesTheMissingOne) {
    for (const char* name : {"mrNormIn.dat", "mrNormOut.dat"}) {
        SCOPED_TRACE(name);
        RegressFixture f;
        std::remove(f.dir.path(name).c_str());
        RunResult run = runEval({"4", "conf.xml", "--predictions", "p.csv"}, f.dir.mPath);
        EXPECT_EQ(run.mExitCode, 1);
        EXPECT_NE(run.mStdout.find(std::string("the normaliser file ") + name + " can not be opened"),
                  std::string::npos)
                << run.mStdout;
        EXPECT_FALSE(fileExists(f.dir.path("p.csv")));
    }
}

TEST(EvalTest, HelpNamesEveryOption) {
    RunResult run = runEval({"--help"}, "");
    EXPECT_EQ(run.mExitCode, 0);
    for (const char* option : {"--weights", "--data", "--predictions", "--out", "--summary", "usage: vorn-eval"})
        EXPECT_NE(run.mStdout.find(option), std::string::npos) << option;
    // This test prepares no folder and no conf.xml, so the complaint expected here is about the
    // option and not about the configuration.
    RunResult wrong = runEval({"--bogus", "5", "conf.xml"}, "");
    EXPECT_EQ(wrong.mExitCode, 1);
    EXPECT_NE(wrong.mStdout.find("unknown option --bogus"), std::string::npos);
}

}  // namespace

namespace {

// mWeightStem is the weight file name without its "_<iteration>" ending and has to match what the
// example's configuration saves under.
struct HeldOutCase {
    const char* mExample;
    const char* mNetType;
    const char* mWeightStem;
    double mAtLeast;  // with the test seed the run repeats; its accuracy lies well above this
};

class HeldOutTest : public testing::TestWithParam<HeldOutCase> {};

// The README's walk-through: train to the stop, keep the last weights (--save-last), evaluate test.txt.
TEST_P(HeldOutTest, TheDigitsExamplesTrainedToTheirStopScoreOnTheirHeldOutSamples) {
    const HeldOutCase& t = GetParam();
    TempDir dir;
    copyTree(std::string(VORN_SOURCE_DIR "/examples/") + t.mExample, dir.mPath);
    RunResult train = runVorn({"0", t.mNetType, "conf.xml", "--save-last"}, dir.mPath);
    ASSERT_EQ(train.mExitCode, 0) << train.mStdout.substr(0, 2000);
    EXPECT_EQ(train.mStdout.find("SAVE WEIGHT"), std::string::npos) << "the last save prints nothing";
    // The stopping iteration is not known in advance, so it is taken from the output: one progress
    // line per iteration, and the number of lines is the ending of the last weight file. After 120
    // lines, for instance, the file looked for is digits.dat_120.
    size_t steps = 0;
    for (size_t at = train.mStdout.find("] Iteration: ["); at != std::string::npos;
         at = train.mStdout.find("] Iteration: [", at + 1))
        ++steps;
    std::string weights = std::string(t.mWeightStem) + "_" + std::to_string(steps);
    ASSERT_TRUE(fileExists(dir.path(weights))) << weights;
    EXPECT_TRUE(fileExists(dir.path(weights + ".state")));
    RunResult eval = runEval({t.mNetType, "conf.xml", "--weights", weights}, dir.mPath);
    ASSERT_EQ(eval.mExitCode, 0) << eval.mStdout;
    double accuracy = 0;
    // Reads only the number after the word; the "(n of m)" part that follows is left alone.
    ASSERT_EQ(sscanf(reportLine(eval.mStdout, "accuracy").c_str(), "accuracy %lf", &accuracy), 1) << eval.mStdout;
    EXPECT_GE(accuracy, t.mAtLeast) << eval.mStdout;
}

INSTANTIATE_TEST_SUITE_P(Bundled, HeldOutTest,
                         testing::Values(HeldOutCase{"digits", "5", "digits.dat", 0.9},
                                         HeldOutCase{"digits-images", "1", "digits.dat", 0.8}),
                         [](const testing::TestParamInfo<HeldOutCase>& info) {
                             // Test names must differ within the suite. Everything that is not
                             // netType 5 is called "images", so a third case needs a name of its
                             // own here.
                             return std::string(info.param.mNetType) == "5" ? "vectors" : "images";
                         });

}  // namespace

// --- detection: the small fully connected detector of the detection tests, on held-out shapes ---------------

namespace {

// A ground truth object. mTaken is working state of the matching: curve sets it when a detection
// claims the box and clears it at the start of each pass.
struct TruthBox {
    int mClass;  // 1-based in the class list "circle;square;triangle"
    double mMin[2], mMax[2];
    bool mTaken = false;
};

// The objects of a VOC annotation as corners relative to the image, read here with plain string search.
std::vector<TruthBox> annotationBoxes(const std::string& xml) {
    // Finds the first such tag at or after from and reads the number behind it; the + 2 stands for
    // the angle brackets, and atof stops at the closing tag. It expects the tag to be there, as it
    // is in the bundled annotations.
    auto number = [&xml](const std::string& tag, size_t from) {
        size_t at = xml.find("<" + tag + ">", from);
        return atof(xml.c_str() + at + tag.size() + 2);
    };
    const double width = number("width", 0), height = number("height", 0);
    const char* kNames[] = {"circle", "square", "triangle"};
    std::vector<TruthBox> boxes;
    for (size_t at = xml.find("<object>"); at != std::string::npos; at = xml.find("<object>", at + 1)) {
        TruthBox box{};
        // The + 6 steps over "<name>". An object with another name keeps class 0 from the
        // initialisation and so matches no detection and enters no truth count, since those use
        // classes 1 to 3.
        for (int k = 0; k < 3; ++k)
            if (xml.compare(xml.find("<name>", at) + 6, strlen(kNames[k]), kNames[k]) == 0) box.mClass = k + 1;
        box.mMin[0] = number("xmin", at) / width;
        box.mMin[1] = number("ymin", at) / height;
        box.mMax[0] = number("xmax", at) / width;
        box.mMax[1] = number("ymax", at) / height;
        boxes.push_back(box);
    }
    return boxes;
}

double cornerIou(const double* aMin, const double* aMax, const double* bMin, const double* bMax) {
    double w = std::min(aMax[0], bMax[0]) - std::max(aMin[0], bMin[0]);
    double h = std::min(aMax[1], bMax[1]) - std::max(aMin[1], bMin[1]);
    // Without this exit two boxes apart in both directions would have a negative width and height
    // whose product is positive. Boxes that only touch also give 0. Example: (0, 0)-(0.5, 0.5) and
    // (0.25, 0)-(0.75, 0.5) share 0.125 of a union of 0.375, so the IoU is 1/3.
    if (w <= 0 || h <= 0) return 0;
    double both = w * h;
    return both / ((aMax[0] - aMin[0]) * (aMax[1] - aMin[1]) + (bMax[0] - bMin[0]) * (bMax[1] - bMin[1]) - both);
}

}  // namespace

// The detections come from the program's CSV, so what is checked is the matching and the
// averaging, not the network. Two training steps are enough for that; the quality of the detector
// does not matter.
TEST(EvalTest, DetectionAveragePrecisionMatchesAnIndependentComputationOnTheSamePredictions) {
    TempDir dir;
    const std::string voc = VORN_SOURCE_DIR "/examples/detection/VOC2007/";
    for (const char* d : {"VOC2007/JPEGImages", "VOC2007/Annotations", "VOC2007/ImageSets/Main"})
        std::filesystem::create_directories(dir.path(d));
    std::string trainList, testList;
    for (int k = 1; k <= 8; ++k) {
        char id[16];
        // k from 1 to 4 gives 000001 to 000004 for training, k from 5 to 8 gives 000201 to 000204
        // for the evaluation.
        snprintf(id, sizeof(id), "%06d", k <= 4 ? k : 196 + k);  // four training and four held-out scenes
        for (const std::string& file : {std::string("JPEGImages/") + id + ".jpg", std::string("Annotations/") + id + ".xml"})
            std::filesystem::copy_file(voc + file, dir.path("VOC2007/" + file));
        (k <= 4 ? trainList : testList) += std::string(id) + "\n";
    }
    writeTextFile(dir.path("VOC2007/ImageSets/Main/train.txt"), trainList);
    writeTextFile(dir.path("VOC2007/ImageSets/Main/test.txt"), testList);
    std::filesystem::copy_file(VORN_FIXTURE_DIR "/detection/ssd_fc.xml", dir.path("conf.xml"));
    // Saving at the second and last iteration produces det.dat_2, the file the evaluation below
    // asks for.
    setConfigKeys(dir.path("conf.xml"), {{"maxIterNum", "2"}, {"saveIterNum", "2"}});
    ASSERT_EQ(runVorn({"0", "3", "conf.xml"}, dir.mPath).mExitCode, 0);
    RunResult run = runEval({"3", "conf.xml", "--weights", "det.dat_2", "--predictions", "p.csv", "--out", "boxes"},
                            dir.mPath);
    ASSERT_EQ(run.mExitCode, 0) << run.mStdout << run.mStderr;

    // The detections as the CSV gives them, per class in falling score order (stable, as written).
    struct Found {
        int mImage;
        double mScore, mMin[2], mMax[2];
    };
    // Indexed by the class number 1 to 3; entry 0 stays empty.
    std::vector<std::vector<Found>> found(4);
    std::vector<std::string> csv = lines(readTextFile(dir.path("p.csv")));
    ASSERT_GE(csv.size(), 1u);
    EXPECT_EQ(csv[0], "image,class,name,score,x_min,y_min,x_max,y_max");
    std::vector<std::vector<TruthBox>> truth;
    std::vector<std::string> images;
    for (const std::string& id : lines(testList)) {
        truth.push_back(annotationBoxes(readTextFile(dir.path("VOC2007/Annotations/" + id + ".xml"))));
        // The doubled slashes are how the program writes these paths in the CSV; with single ones
        // the lookup below would find nothing.
        images.push_back("VOC2007//JPEGImages//" + id + ".jpg");
    }
    for (size_t i = 1; i < csv.size(); ++i) {
        // The image path is cut off first because csvNumbers would turn it into 0. Seven fields
        // remain, with the class name at index 1.
        std::string image = csv[i].substr(0, csv[i].find(','));
        std::vector<double> v = csvNumbers(csv[i].substr(csv[i].find(',') + 1));
        ASSERT_EQ(v.size(), 7u) << csv[i];  // class, name (reads 0), score, corners
        int cls = static_cast<int>(v[0]);
        ASSERT_TRUE(cls >= 1 && cls <= 3) << csv[i];
        // An unknown path gives the end position, 4, which the next check rejects. Images and
        // truth were filled in the same order, so this index serves for both.
        int index = static_cast<int>(std::find(images.begin(), images.end(), image) - images.begin());
        ASSERT_LT(index, 4) << image;
        EXPECT_GE(v[2], 0.01);
        found[static_cast<size_t>(cls)].push_back({index, v[2], {v[3], v[4]}, {v[5], v[6]}});
    }
    const char* kNames[] = {"", "circle", "square", "triangle"};
    double meanAp = 0, meanAllPoints = 0, meanCoco = 0;
    int counted = 0;
    // Precision and recall after each detection of the class, matched at the IoU threshold: VOC matching
    // (the best overlapping truth box, a hit when it reaches the threshold and is free) or COCO matching (the
    // best overlapping free truth box that reaches the threshold).
    auto curve = [&truth](const std::vector<Found>& list, int cls, long long truthCount, double threshold, bool coco,
                          std::vector<double>* precision, std::vector<double>* recall) {
        // The flags live in the shared truth list, and each class needs eleven passes, one for VOC
        // and ten for COCO. Flags left from an earlier pass would turn hits into misses.
        for (auto& image : truth)
            for (TruthBox& t : image) t.mTaken = false;
        int hits = 0;
        for (size_t d = 0; d < list.size(); ++d) {
            TruthBox* best = nullptr;
            double bestIou = 0;
            for (TruthBox& t : truth[static_cast<size_t>(list[d].mImage)]) {
                // This is where the two rules part. COCO passes over claimed boxes, so a second
                // detection may go to the next best one. VOC still considers them, so a duplicate
                // whose best box is claimed counts as wrong even if a free box overlaps enough.
                if (t.mClass != cls || (coco && t.mTaken)) continue;
                double iou = cornerIou(list[d].mMin, list[d].mMax, t.mMin, t.mMax);
                if (iou > bestIou) {
                    bestIou = iou;
                    best = &t;
                }
            }
            if (best != nullptr && bestIou >= threshold && !best->mTaken) {
                best->mTaken = true;
                ++hits;
            }
            // Misses lower the precision and leave the recall where it is. Hit, miss, hit on four
            // truth boxes gives precision 1, 0.5, 0.667 and recall 0.25, 0.25, 0.5.
            precision->push_back(static_cast<double>(hits) / static_cast<double>(d + 1));
            recall->push_back(truthCount > 0 ? static_cast<double>(hits) / truthCount : 0);
        }
    };
    // Averages, over evenly spaced recall levels, the best precision reached at that recall or
    // beyond. For the three detections above and 11 points, levels 0 to 0.2 give 1, levels 0.3 to
    // 0.5 give 0.667 and the rest 0, together 5 / 11 = 0.455. The 1e-12 keeps a level from being
    // missed through rounding. Without detections the result is 0.
    auto pointsAp = [](const std::vector<double>& precision, const std::vector<double>& recall, int points) {
        double ap = 0;
        for (int step = 0; step < points; ++step) {
            double top = 0;
            for (size_t d = 0; d < precision.size(); ++d)
                if (recall[d] >= static_cast<double>(step) / (points - 1) - 1e-12) top = std::max(top, precision[d]);
            ap += top / points;
        }
        return ap;
    };
    for (int cls = 1; cls <= 3; ++cls) {
        std::vector<Found>& list = found[static_cast<size_t>(cls)];
        // Precision after each detection depends on the order, so equal scores must keep the order
        // of the CSV; a plain sort could swap them and change the figure.
        std::stable_sort(list.begin(), list.end(), [](const Found& a, const Found& b) { return a.mScore > b.mScore; });
        long long truthCount = 0;
        for (auto& image : truth)
            for (TruthBox& t : image) truthCount += t.mClass == cls;
        std::vector<double> precision, recall;
        curve(list, cls, truthCount, 0.5, false, &precision, &recall);
        std::string row = reportLine(run.mStdout, "    " + std::to_string(cls) + " ");
        std::vector<std::string> fields;
        std::istringstream in(row);
        for (std::string f; in >> f;) fields.push_back(f);
        // The fields in order: class, name, 11-point AP, truth boxes, detections, all-point AP,
        // COCO AP.
        ASSERT_EQ(fields.size(), 7u) << run.mStdout;
        EXPECT_EQ(fields[1], kNames[cls]);
        EXPECT_EQ(fields[3], std::to_string(truthCount));
        EXPECT_EQ(fields[4], std::to_string(list.size()));
        // Without truth boxes there is no recall and so no AP. The report shows dashes, and the
        // class is left out of the three means, which divide by counted.
        if (truthCount == 0) {
            for (size_t f : {2u, 5u, 6u}) EXPECT_EQ(fields[f], "-");
            continue;
        }
        const double ap = pointsAp(precision, recall, 11);
        // All points: the area under the precision curve, each recall step at the best precision from there on.
        double allPoints = 0, previous = 0;
        // A miss leaves the recall unchanged and adds no area. Hit, miss, hit on four truth boxes
        // gives 0.25 * 1 + 0.25 * 0.667 = 0.417, where the 11-point form gives 0.455.
        for (size_t d = 0; d < precision.size(); ++d) {
            allPoints += (recall[d] - previous) * *std::max_element(precision.begin() + d, precision.end());
            previous = recall[d];
        }
        double coco = 0;
        // Ten thresholds from 0.50 to 0.95, each with 101 recall points and its own matching pass,
        // averaged with equal weight.
        for (int k = 0; k < 10; ++k) {
            std::vector<double> p, r;
            curve(list, cls, truthCount, 0.5 + 0.05 * k, true, &p, &r);
            coco += pointsAp(p, r, 101) / 10;
        }
        EXPECT_NEAR(atof(fields[2].c_str()), ap, 2e-6) << row;
        EXPECT_NEAR(atof(fields[5].c_str()), allPoints, 2e-6) << row;
        EXPECT_NEAR(atof(fields[6].c_str()), coco, 2e-6) << row;
        meanAp += ap;
        meanAllPoints += allPoints;
        meanCoco += coco;
        ++counted;
    }
    ASSERT_GT(counted, 0);
    double printed = 0;
    ASSERT_EQ(sscanf(reportLine(run.mStdout, "mAP@0.5").c_str(), "mAP@0.5 %lf", &printed), 1) << run.mStdout;
    EXPECT_NEAR(printed, meanAp / counted, 2e-6);
    std::string allPointsLine;
    for (const std::string& line : lines(run.mStdout))
        if (line.find("(VOC 2010, all points)") != std::string::npos) allPointsLine = line;
    ASSERT_EQ(sscanf(allPointsLine.c_str(), "mAP@0.5 %lf", &printed), 1) << run.mStdout;
    EXPECT_NEAR(printed, meanAllPoints / counted, 2e-6);
    // The brackets are plain text in the sscanf format, since no percent sign stands before them.
    ASSERT_EQ(sscanf(reportLine(run.mStdout, "mAP@[.5:.95]").c_str(), "mAP@[.5:.95] %lf", &printed), 1) << run.mStdout;
    EXPECT_NEAR(printed, meanCoco / counted, 2e-6);
    for (const std::string& id : lines(testList)) {
        int w = 0, h = 0;
        EXPECT_EQ(readRgbPixels(dir.path("boxes/" + id + ".png"), &w, &h).size(), 128u * 128u * 3u) << id;
    }
}

// --- --sweep: every saved weight file of a run, one line each, the same figure a single evaluation prints ----

namespace {

struct SweepCase {
    const char* mName;
    const char* mExample;     // a bundled example, or "" for the detection fixture below
    const char* mNetType;
    const char* mWeightStem;
    // Training runs for three times this many iterations, which leaves three weight files. Small
    // values keep the test short, as the figures are compared and not judged.
    int mSaveEvery;
    const char* mFigure;      // the headline figure as the single evaluation prints it
    bool mHigherIsBetter;
};

// The headline figure of a single evaluation's report: the number after the figure's name, or for
// regression the mean of the RMSE column.
double singleFigure(const std::string& report, const SweepCase& t) {
    // The regression report has one row per target and no single figure, so the rows are averaged.
    // The line mentioning "samples" is kept out because it may start with numbers too. With no row
    // at all the result is -1, which no RMSE can equal.
    if (std::string(t.mFigure) == "RMSE") {
        double sum = 0;
        int rows = 0;
        for (const std::string& line : lines(report)) {
            int target = 0;
            double rmse = 0;
            if (sscanf(line.c_str(), "%d %lf", &target, &rmse) == 2 && line.find("samples") == std::string::npos) {
                sum += rmse;
                ++rows;
            }
        }
        return rows > 0 ? sum / rows : -1;
    }
    double value = -1;
    sscanf(reportLine(report, t.mFigure).c_str() + strlen(t.mFigure), "%lf", &value);
    return value;
}

class SweepTest : public testing::TestWithParam<SweepCase> {};

// Trains once, lets --sweep evaluate all the saved files in one run, then evaluates each file by
// itself and expects the same figure. The test also works out the best file on its own and
// compares it with the last line.
TEST_P(SweepTest, EverySavedWeightFileGetsTheFigureItsOwnEvaluationPrints) {
    const SweepCase& t = GetParam();
    TempDir dir;
    // The detection case builds its own folder: four training scenes from copyDetectionScenes and
    // three held-out scenes with a matching test.txt.
    if (*t.mExample != '\0') {
        copyTree(std::string(VORN_SOURCE_DIR "/examples/") + t.mExample, dir.mPath);
    } else {
        copyDetectionScenes(dir, 4);
        const std::string voc = VORN_SOURCE_DIR "/examples/detection/VOC2007/";
        std::string testList;
        for (const char* id : {"000201", "000202", "000203"}) {
            for (const std::string& file : {std::string("JPEGImages/") + id + ".jpg", std::string("Annotations/") + id + ".xml"})
                std::filesystem::copy_file(voc + file, dir.path("VOC2007/" + file));
            testList += std::string(id) + "\n";
        }
        writeTextFile(dir.path("VOC2007/ImageSets/Main/test.txt"), testList);
        std::filesystem::copy_file(VORN_FIXTURE_DIR "/detection/ssd_fc.xml", dir.path("conf.xml"));
    }
    // For iris this means 60 iterations with a save after each 20, so iris.dat_20, iris.dat_40 and
    // iris.dat_60. A minStopError of 0 is there to keep the run from ending before the third save.
    setConfigKeys(dir.path("conf.xml"), {{"maxIterNum", std::to_string(3 * t.mSaveEvery)},
                                         {"saveIterNum", std::to_string(t.mSaveEvery)},
                                         {"minStopError", "0"}});
    ASSERT_EQ(runVorn({"0", t.mNetType, "conf.xml"}, dir.mPath).mExitCode, 0);
    // A decoy that shares the stem and a number but has another ending. If the sweep took it, the
    // title would not say 3 weight files and the report would have a line too many.
    writeTextFile(dir.path(std::string(t.mWeightStem) + "_7.part"), "not a weight file of the sweep");

    RunResult sweep = runEval({t.mNetType, "conf.xml", "--sweep"}, dir.mPath);
    ASSERT_EQ(sweep.mExitCode, 0) << sweep.mStdout << sweep.mStderr;
    std::vector<std::string> report = lines(sweep.mStdout);
    ASSERT_EQ(report.size(), 6u) << sweep.mStdout;  // title, header, three files, best
    EXPECT_NE(report[0].find(std::string("sweep of ") + t.mWeightStem + "_<iteration> (3 weight files)"),
              std::string::npos) << report[0];
    double best = 0;
    std::string bestFile;
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        const int iteration = k * t.mSaveEvery;
        const std::string file = std::string(t.mWeightStem) + "_" + std::to_string(iteration);
        int printedIteration = 0;
        char printedFile[256] = {};
        double figure = 0;
        ASSERT_EQ(sscanf(report[static_cast<size_t>(k) + 1].c_str(), "%d %255s %lf", &printedIteration, printedFile,
                         &figure), 3) << report[static_cast<size_t>(k) + 1];
        EXPECT_EQ(printedIteration, iteration);
        EXPECT_EQ(std::string(printedFile), file);
        RunResult single = runEval({t.mNetType, "conf.xml", "--weights", file}, dir.mPath);
        ASSERT_EQ(single.mExitCode, 0) << single.mStdout;
        EXPECT_NEAR(figure, singleFigure(single.mStdout, t), 2e-6) << single.mStdout;
        // The first file sets the mark, and later ones must beat it strictly, so the earliest of
        // equal files is expected as the best. For RMSE the smaller figure wins.
        if (k == 1 || (t.mHigherIsBetter ? figure > best : figure < best)) {
            best = figure;
            bestFile = file;
        }
    }
    // Compares only the start of the line: 6 characters for "best: ", the file name and 2 for "
    // (". The bracket after the name keeps iris.dat_2 from passing for iris.dat_20.
    EXPECT_EQ(report[5].compare(0, 6 + bestFile.size() + 2, "best: " + bestFile + " ("), 0) << report[5];
}

INSTANTIATE_TEST_SUITE_P(
        Tasks, SweepTest,
        testing::Values(SweepCase{"vectors", "iris", "5", "iris.dat", 20, "accuracy", true},
                        SweepCase{"regression", "diabetes", "4", "diabetes.dat", 20, "RMSE", false},
                        SweepCase{"images", "digits-images", "1", "digits.dat", 10, "accuracy", true},
                        SweepCase{"segmentation", "segmentation", "2", "scenes.dat", 4, "mean IoU", true},
                        SweepCase{"detection", "", "3", "det.dat", 2, "mAP@0.5", true}),
        [](const testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.mName); });

// The example is copied but not trained, so the folder holds no numbered weight file. A plain test
// beside the parameterised ones, which run under the name Tasks/SweepTest.
TEST(SweepTest, WithoutSavedWeightFilesItSaysSo) {
    TempDir dir;
    copyTree(VORN_SOURCE_DIR "/examples/iris", dir.mPath);
    RunResult sweep = runEval({"5", "conf.xml", "--sweep"}, dir.mPath);
    EXPECT_EQ(sweep.mExitCode, 1);
    EXPECT_NE(sweep.mStdout.find("no saved weight file iris.dat_<iteration>"), std::string::npos) << sweep.mStdout;
}

}  // namespace
