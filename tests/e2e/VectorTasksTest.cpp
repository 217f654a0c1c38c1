// The two vector tasks through the real binary: the bundled examples train until minStopError, and the
// sample checks that run before training reject what the network cannot use.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "support/ConfigText.h"
#include "support/GoldenRun.h"
#include "support/RunVorn.h"

namespace {

// Trains small vector networks as a separate process, netType 5 for classification and 4 for
// regression, and judges them by exit code, printed losses and the files left in a temporary
// directory. ExampleTest copies a bundled example and checks how its loss develops up to the stop.
// The remaining tests check the normaliser files and feed hand-written samples to a tiny network
// from smallConf, whose head has to suit the netType: kSoftmax with 5, kRegress with 4.
const std::string kExamples = VORN_SOURCE_DIR "/examples/";

// "1 dim\n" and dim lines of two numbers with six decimals.
bool isNormaliserFile(const std::string& text) {
    int method = 0, dim = 0, used = 0;
    // %n stores how many characters were read and does not count in the return value, so 2 means
    // both numbers were found. For "1 1\n346.000000 25.000000\n" used is 4, where the first
    // column's line starts.
    if (sscanf(text.c_str(), "%d %d\n%n", &method, &dim, &used) != 2 || method != 1 || dim <= 0) return false;
    std::string rest = text.substr(static_cast<size_t>(used));
    for (int c = 0; c < dim; ++c) {
        float hi, lo;
        char line[64];
        size_t end = rest.find('\n');
        if (end == std::string::npos || sscanf(rest.c_str(), "%f %f", &hi, &lo) != 2) return false;
        // Printing the parsed numbers again and comparing pins the exact format: "346.0 25.0"
        // parses but differs from "346.000000 25.000000".
        snprintf(line, sizeof(line), "%f %f", hi, lo);
        if (rest.substr(0, end) != line) return false;
        rest = rest.substr(end + 1);
    }
    // Text left after dim lines means the file has more lines than its header says.
    return rest.empty();
}

// Averages the half-open range [from, to), which must not be empty. The start value 0.0 makes the
// sum a double; a plain 0 would truncate it to int at each addition.
double mean(const std::vector<double>& v, size_t from, size_t to) {
    return std::accumulate(v.begin() + from, v.begin() + to, 0.0) / static_cast<double>(to - from);
}

struct ExampleCase {
    const char* mName;
    const char* mNetType;
    size_t mStepsPerEpoch;   // samples / batchNum
    size_t mMaxIter;         // maxIterNum of the example
    double mMinStopError;
    // With the test seed the run repeats: it stops well before these bounds (a few times what it needs).
    size_t mStopsWithin;     // iterations
    double mFallsTo;         // last epoch's mean loss over the first's
};

class ExampleTest : public testing::TestWithParam<ExampleCase> {};

TEST_P(ExampleTest, StopsByMinStopErrorBeforeMaxIterWithAFallingLoss) {
    const ExampleCase& t = GetParam();
    TempDir dir;
    copyTree(kExamples + t.mName, dir.mPath);
    RunResult run = runVorn({"0", t.mNetType, "conf.xml"}, dir.mPath);
    ASSERT_EQ(run.mExitCode, 0) << run.mStdout.substr(0, 2000);
    std::vector<double> losses = printedLossValues(run.mStdout);
    // Two whole epochs at least, so that the first and last windows averaged below do not overlap:
    // 112 losses for digits.
    ASSERT_GE(losses.size(), 2 * t.mStepsPerEpoch);
    // Fewer losses than maxIterNum show that the iteration limit did not end the run.
    EXPECT_LT(losses.size(), t.mMaxIter);
    EXPECT_LT(losses.size(), t.mStopsWithin);
    EXPECT_EQ(losses.size() % t.mStepsPerEpoch, 0u) << "the run ends with an epoch";
    double first = mean(losses, 0, t.mStepsPerEpoch);
    double last = mean(losses, losses.size() - t.mStepsPerEpoch, losses.size());
    // The printed losses are rounded, so their mean can land slightly above the bound; the small
    // margin absorbs that.
    EXPECT_LT(last, t.mMinStopError + 1e-5);
    EXPECT_LT(last, t.mFallsTo * first);
    // Weights are saved only at multiples of saveIterNum, which these short runs never reach.
    EXPECT_EQ(run.mStdout.find("SAVE WEIGHT"), std::string::npos);
    if (std::string(t.mNetType) == "4") {
        for (const char* name : {"mrNormIn.dat", "mrNormOut.dat"}) {
            SCOPED_TRACE(name);
            std::string text = readTextFile(dir.path(name));
            EXPECT_TRUE(isNormaliserFile(text)) << text;
        }
    }
}

// The integer division drops the incomplete last batch: 1797 / 32 gives 56 steps and 442 / 16
// gives 27. The example names become test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Bundled, ExampleTest,
                         testing::Values(ExampleCase{"digits", "5", 1797 / 32, 20000, 0.05, 3000, 0.05},
                                         ExampleCase{"diabetes", "4", 442 / 16, 20000, 0.14, 500, 0.7}),
                         [](const testing::TestParamInfo<ExampleCase>& info) { return std::string(info.param.mName); });

TEST(VectorTasksTest, DiabetesNormaliserFilesHoldEveryColumnsMaximumAndMinimum) {
    TempDir dir;
    copyTree(kExamples + "diabetes", dir.mPath);
    // Only the normaliser files are looked at: one iteration is enough.
    std::string conf = readTextFile(dir.path("conf.xml"));
    size_t at = conf.find("maxIterNum=\"");
    ASSERT_NE(at, std::string::npos);
    // The search text is 12 characters long, so the closing quote is looked for from at + 12. For
    // maxIterNum="20000" it stands at at + 17, and 18 characters are replaced, both quotes
    // included.
    conf.replace(at, conf.find('"', at + 12) + 1 - at, "maxIterNum=\"1\"");
    writeTextFile(dir.path("conf.xml"), conf);
    RunResult run = runVorn({"0", "4", "conf.xml"}, dir.mPath);
    ASSERT_EQ(run.mExitCode, 0) << run.mStdout;
    EXPECT_EQ(printedLossValues(run.mStdout).size(), 1u);
    EXPECT_EQ(readTextFile(dir.path("mrNormOut.dat")), "1 1\n346.000000 25.000000\n");
    std::string in = readTextFile(dir.path("mrNormIn.dat"));
    EXPECT_EQ(in.substr(0, in.find('\n') + 1), "1 10\n");
    // The newlines on both sides make this match a whole line, not part of a longer number.
    EXPECT_NE(in.find("\n79.000000 19.000000\n"), std::string::npos) << in;  // the age column
}

// A three-layer network of 2 inputs and C = 3 classes or 3 targets, and a train.txt made by the case.
std::string smallConf(const char* head, const char* height) {
    // head is the XML of layer 3 and must name layer 2 as its producer. height is normally "1";
    // "2" builds an input layer that vector tasks refuse. Saving every 100 iterations means that a
    // run of 4 saves no weights.
    return ConfigText::hostRun()
        .key("maxIterNum", "4")
        .key("saveIterNum", "100")
        .layers(inputLayerXml(1, 2, atoi(height), 1) + chainLayerXml("FC", 2, 1, "<outputNum>3</outputNum>") + head)
        .text();
}

const std::string kSoftmaxHead = chainLayerXml("SFMVEC", 3, 2, "<LossType>SF</LossType>");
const std::string kRegressHead = chainLayerXml("REGRESS", 3, 2, "<LostFun>MSE</LostFun>");
// The pointers refer to the text owned by the two strings above, which must stay defined first:
// objects in one file are initialised in order of definition.
const char* const kSoftmax = kSoftmaxHead.c_str();
const char* const kRegress = kRegressHead.c_str();

struct RejectCase {
    const char* mName;
    const char* mNetType;
    const char* mHead;
    const char* mHeight;
    const char* mSamples;
    const char* mMessage;   // the whole of the last line printed
};

TEST(VectorTasksTest, SamplesTheNetworkCannotUseAreRejectedBeforeTraining) {
    const RejectCase cases[] = {
        {"label 0", "5", kSoftmax, "1", "1 2 1\n\n3 4 0\n", "train.txt line 3: class label 0 (read from 0) is outside 1 ... 3\n"},
        {"label C + 1", "5", kSoftmax, "1", "1 2 4.5\n3 4 1\n", "train.txt line 1: class label 4 (read from 4.5) is outside 1 ... 3\n"},
        {"negative label truncates to 0", "5", kSoftmax, "1", "1 2 3\n3 4 -0.5\n",
         "train.txt line 2: class label 0 (read from -0.5) is outside 1 ... 3\n"},
        {"line too short", "4", kRegress, "1", "1 2 3 4 5\n1 2 3\n",
         "train.txt line 2 has 3 fields, 5 are needed (2 inputs and 3 targets)\n"},
        {"input layer not 1 x 1", "5", kSoftmax, "2", "1 2 1\n3 4 2\n",
         "netType 5 reads vectors: the input layer (ID 1) must have height 1 and width 1, not 2 x 1\n"},
        {"fewer samples than batchNum", "5", kSoftmax, "1", "1 2 1\n", "sample num less than batchNum\r\n"},
    };
    for (const RejectCase& t : cases) {
        SCOPED_TRACE(t.mName);
        TempDir dir;
        writeTextFile(dir.path("conf.xml"), smallConf(t.mHead, t.mHeight));
        writeTextFile(dir.path("train.txt"), t.mSamples);
        RunResult run = runVorn({"0", t.mNetType, "conf.xml"}, dir.mPath);
        EXPECT_EQ(run.mExitCode, 1);
        EXPECT_EQ(run.mStdout.find("Iteration"), std::string::npos);
        std::string message = t.mMessage;
        // Without this check a shorter output would make the unsigned subtraction below wrap
        // around, and substr would throw instead of showing what was printed.
        ASSERT_GE(run.mStdout.size(), message.size()) << run.mStdout;
        EXPECT_EQ(run.mStdout.substr(run.mStdout.size() - message.size()), message) << run.mStdout;
    }
}

TEST(VectorTasksTest, ClassificationTrainsOnGoodSamplesAndRegressionWritesItsFilesFirst) {
    struct Case {
        const char* mNetType;
        const char* mHead;
        const char* mSamples;
    };
    // The last classification sample has label 3, the highest one allowed, and a negative input,
    // which is accepted. Regression lines hold 2 inputs and 3 targets.
    const Case cases[] = {{"5", kSoftmax, "1 2 1\n3 4 2\n-1 0 3\n"}, {"4", kRegress, "1 2 3 4 5\n2 1 0 1 2\n7 7 1 1 1\n"}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.mNetType);
        TempDir dir;
        writeTextFile(dir.path("conf.xml"), smallConf(t.mHead, "1"));
        writeTextFile(dir.path("train.txt"), t.mSamples);
        RunResult run = runVorn({"0", t.mNetType, "conf.xml"}, dir.mPath);
        EXPECT_EQ(run.mExitCode, 0) << run.mStdout;
        EXPECT_EQ(printedLossValues(run.mStdout).size(), 4u);  // one step per epoch, maxIterNum 4
        // Checks both directions: regression must write the file and classification must not.
        EXPECT_EQ(fileExists(dir.path("mrNormIn.dat")), std::string(t.mNetType) == "4");
    }
}

}  // namespace
