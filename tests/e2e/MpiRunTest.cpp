// The real binary as two processes under mpirun against one process with the global batch: the same printed
// losses and saved files (networks without batch normalisation), one set of start-up lines, and a failure
// on rank 1 that stops both with its message. Every run saves every iteration, and every save checks that
// both processes hold the same weights (a difference would end the run with its own message).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/TrainingLoop.h"
#include "support/ConfigText.h"
#include "support/GoldenRun.h"
#include "support/RunVorn.h"

namespace {

const std::string kExamples = VORN_SOURCE_DIR "/examples/";

#define SKIP_WITHOUT_MPI() \
    if (mpirunPath().empty()) GTEST_SKIP() << kNoMpiReason

// The digit images through convolution without batch normalisation; weights in "w.dat_<iteration>".
std::string imageNetwork(int batchNum, int iterations, int saveIterNum) {
    return ConfigText::hostRun()
        .key("batchNum", std::to_string(batchNum))
        .key("maxIterNum", std::to_string(iterations))
        .key("saveIterNum", std::to_string(saveIterNum))
        .key("weightFile", "w.dat")
        .key("lrBase", "0.02")
        .layers(inputLayerXml(1, 3, 8, 8) +
                chainLayerXml("CONV", 2, 1, "<kerSize>3</kerSize><kerNum>8</kerNum><pad>1</pad>") +
                chainLayerXml("ACTIVE", 3, 2, "<activeType>RELU</activeType>") +
                chainLayerXml("MAXPOOL", 4, 3, "<kerSize>2</kerSize>") +
                chainLayerXml("FBA", 5, 4, "<outputNum>32</outputNum><activeType>RELU</activeType>") +
                chainLayerXml("FC", 6, 5, "<outputNum>10</outputNum>") +
                chainLayerXml("SFMVEC", 7, 6, "<LossType>SF</LossType>"))
        .text();
}

struct ParallelCase {
    const char* mName;
    const char* mExample;
    const char* mNetType;
    const char* mWeightFile;    // the configuration's weightFile
    int mBatchNum;              // of each of the two processes; one process runs twice as many
    bool mEditsExample;         // the example's configuration with other keys; else imageNetwork
    std::vector<std::string> mExactFiles;  // written once, by rank 0 alone, equal byte for byte
};

// A copy of an example whose run takes `iterations` steps of batchNum samples and saves after each.
void prepareExample(const ParallelCase& t, int batchNum, int iterations, const TempDir& dir) {
    copyTree(kExamples + t.mExample, dir.mPath);
    if (!t.mEditsExample) {
        writeTextFile(dir.path("conf.xml"), imageNetwork(batchNum, iterations, 1));
        return;
    }
    std::string conf = readTextFile(dir.path("conf.xml"));
    auto setKey = [&conf](const std::string& key, const std::string& value) {
        size_t at = conf.find(key + "=\"");
        ASSERT_NE(at, std::string::npos) << key;
        size_t end = conf.find('"', at + key.size() + 2);
        conf.replace(at, end + 1 - at, key + "=\"" + value + "\"");
    };
    setKey("batchNum", std::to_string(batchNum));
    setKey("maxIterNum", std::to_string(iterations));
    setKey("saveIterNum", "1");
    writeTextFile(dir.path("conf.xml"), conf);
}

// Every line but the iteration lines, whose time and last digits may differ.
std::vector<std::string> otherLines(const std::string& out) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
        if (line.find("] Iteration: [") == std::string::npos) lines.push_back(line);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

bool near(double a, double b, double tolerance) {
    return std::fabs(a - b) <= tolerance * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
}

}  // namespace

TEST(MpiRun, TwoProcessesOfBatchBTrainAsOneOfBatchTwoB) {
    SKIP_WITHOUT_MPI();
    const int kIterations = 4;
    const ParallelCase cases[] = {
        {"vector classification", "digits", "5", "digits.dat", 16, true, {}},
        {"regression", "diabetes", "4", "diabetes.dat", 8, true, {"mrNormIn.dat", "mrNormOut.dat"}},
        {"image classification", "digits-images", "1", "w.dat", 5, false, {}},
    };
    for (const ParallelCase& t : cases) {
        SCOPED_TRACE(t.mName);
        TempDir one, two;
        prepareExample(t, 2 * t.mBatchNum, kIterations, one);
        prepareExample(t, t.mBatchNum, kIterations, two);
        RunResult single = runVorn({"0", t.mNetType, "conf.xml"}, one.mPath);
        RunResult parallel = runVornUnderMpirun(2, {"0", t.mNetType, "conf.xml"}, two.mPath);
        ASSERT_EQ(single.mExitCode, 0) << single.mStdout;
        ASSERT_EQ(parallel.mExitCode, 0) << parallel.mStdout << parallel.mStderr;

        // Rank 0 alone prints: the start-up lines and banners once, one iteration line per step.
        EXPECT_EQ(otherLines(parallel.mStdout), otherLines(single.mStdout));
        std::vector<double> expected = printedLossValues(single.mStdout);
        std::vector<double> got = printedLossValues(parallel.mStdout);
        ASSERT_EQ(expected.size(), static_cast<size_t>(kIterations));
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(near(got[i], expected[i], 1e-4)) << "iteration " << i + 1 << ": " << got[i] << " against "
                                                         << expected[i];

        // The same weights after every update, within the summation order's rounding.
        for (int k = 1; k <= kIterations; ++k) {
            SCOPED_TRACE(k);
            const std::string name = std::string(t.mWeightFile) + "_" + std::to_string(k);
            std::vector<WeightFileRecord> a = readWeightRecords(one.path(name));
            std::vector<WeightFileRecord> b = readWeightRecords(two.path(name));
            ASSERT_EQ(a.size(), b.size());
            ASSERT_FALSE(a.empty());
            for (size_t r = 0; r < a.size(); ++r) {
                ASSERT_EQ(a[r].mId, b[r].mId);
                ASSERT_EQ(a[r].mValues.size(), b[r].mValues.size());
                int off = 0;
                for (size_t i = 0; i < a[r].mValues.size(); ++i)
                    if (!near(a[r].mValues[i], b[r].mValues[i], 2e-4)) ++off;
                EXPECT_EQ(off, 0) << "record of layer " << a[r].mId;
            }
        }
        for (const std::string& file : t.mExactFiles)
            EXPECT_EQ(readBinaryFile(two.path(file)), readBinaryFile(one.path(file))) << file;
    }
}

TEST(MpiRun, AFailureOnRankOneStopsBothWithItsMessage) {
    SKIP_WITHOUT_MPI();
    // Two processes of batch 5: in the first global batch rank 1 reads the samples at order positions 5 ... 9
    // of the first epoch. The image at position 5 is no image; rank 0's samples (and the batch its loader
    // reads ahead, positions 10 ... 14) are sound, so only rank 1 fails, while rank 0 waits for its sums.
    TempDir dir;
    copyTree(kExamples + "digits-images", dir.mPath);
    writeTextFile(dir.path("conf.xml"), imageNetwork(5, 50, 1));
    const int n = 300;
    int* order = identityOrder(n);
    shuffleOrder(order, n, 0);
    const int bad = order[5];
    free(order);
    char image[32];
    snprintf(image, sizeof(image), "img/d%03d.png", bad);
    writeTextFile(dir.path(image), "this is no image");

    RunResult run = runVornUnderMpirun(2, {"0", "1", "conf.xml"}, dir.mPath);
    EXPECT_EQ(run.mExitCode, 1) << run.mStdout << run.mStderr;
    const std::string message =
        "train.txt line " + std::to_string(bad + 1) + ": can not read image file " + image + " (";
    EXPECT_NE(run.mStdout.find(message), std::string::npos) << run.mStdout;
    EXPECT_EQ(run.mStdout.find("Iteration"), std::string::npos) << run.mStdout;
    EXPECT_FALSE(fileExists(dir.path("w.dat_1")));
    EXPECT_FALSE(fileExists(dir.path("w.dat_1.part")));
}

TEST(MpiRun, AFailureEveryRankMeetsIsPrintedOnce) {
    SKIP_WITHOUT_MPI();
    TempDir dir;
    copyTree(kExamples + "digits", dir.mPath);
    std::string conf = readTextFile(dir.path("conf.xml"));
    const std::string key = "<outputNum>64</outputNum>";
    ASSERT_NE(conf.find(key), std::string::npos);
    writeTextFile(dir.path("conf.xml"), conf.replace(conf.find(key), key.size(), ""));
    RunResult run = runVornUnderMpirun(2, {"0", "5", "conf.xml"}, dir.mPath);
    EXPECT_EQ(run.mExitCode, 1);
    const std::string message = "XML filed outputNum NULL Conf\n";
    size_t first = run.mStdout.find(message);
    ASSERT_NE(first, std::string::npos) << run.mStdout;
    EXPECT_EQ(run.mStdout.find(message, first + 1), std::string::npos) << run.mStdout;
}

TEST(MpiRun, RankZerosLoadedWeightsReachEveryProcess) {
    SKIP_WITHOUT_MPI();
    // Rank 1 builds with fresh weights (of the same seed) and never reads the file: only rank 0's weights,
    // sent at the start, make both train as one process that loaded them (without them the first save's
    // check stops the run: the weights of process 1 differ).
    const ParallelCase digits = {"loaded weights", "digits", "5", "start.dat_1", 16, true, {}};
    TempDir start, one, two;
    prepareExample(digits, 32, 1, start);
    ASSERT_EQ(runVorn({"0", "5", "conf.xml"}, start.mPath, "11").mExitCode, 0);
    const std::vector<unsigned char> weights = readBinaryFile(start.path("digits.dat_1"));
    ASSERT_FALSE(weights.empty());
    prepareExample(digits, 32, 3, one);
    prepareExample(digits, 16, 3, two);
    for (const TempDir* dir : {&one, &two}) {
        std::string conf = readTextFile(dir->path("conf.xml"));
        conf.replace(conf.find("digits.dat"), std::string("digits.dat").size(), "start.dat_1");
        writeTextFile(dir->path("conf.xml"), conf);
        FILE* f = fopen(dir->path("start.dat_1").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(weights.data(), 1, weights.size(), f), weights.size());
        fclose(f);
    }
    RunResult single = runVorn({"1", "5", "conf.xml"}, one.mPath);
    RunResult parallel = runVornUnderMpirun(2, {"1", "5", "conf.xml"}, two.mPath);
    ASSERT_EQ(single.mExitCode, 0) << single.mStdout;
    ASSERT_EQ(parallel.mExitCode, 0) << parallel.mStdout << parallel.mStderr;
    std::vector<double> expected = printedLossValues(single.mStdout);
    std::vector<double> got = printedLossValues(parallel.mStdout);
    ASSERT_EQ(got.size(), 3u);
    ASSERT_EQ(expected.size(), 3u);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(near(got[i], expected[i], 1e-4)) << got[i] << " against " << expected[i];
}
