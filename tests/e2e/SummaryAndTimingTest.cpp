// vorn-eval --summary and vorn-time through the real binaries on the bundled examples.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/ConfigText.h"
#include "support/RunVorn.h"

namespace {

const std::string kExamples = VORN_SOURCE_DIR "/examples/";

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The summary row of a layer ID (leading spaces of inner layers ignored).
std::vector<std::string> summaryRow(const std::string& report, const std::string& id) {
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> w = words(line);
        if (!w.empty() && w[0] == id) return w;
    }
    return {};
}

struct SummaryRowCase {
    const char* mExample;
    const char* mId;
    const char* mType;
    const char* mProducers;
    const char* mShape;
    const char* mParams;
    bool mInner;
};

// Parameter counts worked out by hand: FC in x out, bias out; CONV in x out x k x k; BN 4 x channels.
const SummaryRowCase kRows[] = {
        {"digits", "1", "INPT", "-", "32x64x1x1", "0", false},
        {"digits", "2", "FBA", "1", "32x64x1x1", "4160", false},
        {"digits", "1230000", "FC", "(group)", "32x64x1x1", "4096", true},
        {"digits", "1230001", "BIAS", "1230000", "32x64x1x1", "64", true},
        {"digits", "3", "FBA", "2", "32x10x1x1", "650", false},
        {"digits", "4", "SFMVEC", "3", "32x10x1x1", "0", false},
        {"segmentation", "2", "CBA", "1", "4x8x16x16", "248", false},
        {"segmentation", "1230000", "CONV", "(group)", "4x8x16x16", "216", true},
        {"segmentation", "1230001", "BN", "1230000", "4x8x16x16", "32", true},
        {"segmentation", "3", "CBA", "2", "4x8x16x16", "608", false},
        {"segmentation", "4", "CONV", "3", "4x3x16x16", "24", false},
        {"segmentation", "5", "SFMIMG", "4", "4x3x16x16", "0", false},
};

TEST(SummaryTest, RowsShowShapesAndParameterCountsOfTheExamples) {
    for (const char* example : {"digits", "segmentation"}) {
        SCOPED_TRACE(example);
        RunResult run = runEval({"--summary", "conf.xml"}, kExamples + example);
        ASSERT_EQ(run.mExitCode, 0) << run.mStdout << run.mStderr;
        long long total = 0;
        for (const SummaryRowCase& t : kRows) {
            if (std::string(t.mExample) != example) continue;
            SCOPED_TRACE(t.mId);
            std::vector<std::string> row = summaryRow(run.mStdout, t.mId);
            ASSERT_EQ(row.size(), 6u) << run.mStdout;
            EXPECT_EQ(row[1], t.mType);
            EXPECT_EQ(row[2], t.mProducers);
            EXPECT_EQ(row[3], t.mShape);
            EXPECT_EQ(row[4], t.mParams);
            if (!t.mInner) total += std::stoll(t.mParams);
        }
        EXPECT_NE(run.mStdout.find("total: " + std::to_string(total) + " parameters"), std::string::npos)
                << run.mStdout;
        for (const char* pool : {"API pool CPU", "Main pool CPU", "Back pool CPU", "the step fits"})
            EXPECT_NE(run.mStdout.find(pool), std::string::npos) << pool;
        // The start-up lines go to standard error: standard output is the summary alone.
        EXPECT_EQ(run.mStdout.find("LayerID"), std::string::npos);
    }
}

// A pool too small for a training step: the table on standard output, then the pools' reports on standard error
// (where the library's lines go during the step), the error message itself on standard output with every other
// error of the tool, and exit 1.
TEST(SummaryTest, APoolTooSmallForAStepIsReportedAfterTheTable) {
    TempDir dir;
    copyTree(kExamples + "digits-images", dir.mPath);
    ASSERT_NO_FATAL_FAILURE(setConfigKeys(dir.path("conf.xml"), {{"apiMem", "0.00001"}}));
    RunResult run = runEval({"--summary", "conf.xml"}, dir.mPath);
    EXPECT_EQ(run.mExitCode, 1);
    EXPECT_NE(run.mStdout.find("total: 10008 parameters"), std::string::npos) << run.mStdout;
    EXPECT_NE(run.mStdout.find("one training step on random data"), std::string::npos) << run.mStdout;
    EXPECT_NE(run.mStdout.find("Can't not alloc memory cache, need size"), std::string::npos) << run.mStdout;
    EXPECT_NE(run.mStderr.find("API pool CPU\r\n"), std::string::npos) << run.mStderr;
    EXPECT_EQ(run.mStderr.find("Can't not alloc"), std::string::npos) << run.mStderr;
}

// Counts are read whole: what atoi would read as 1 or 0 is refused, naming what was given.
TEST(TimingTest, CountsThatAreNotWholeNumbersAreRefused) {
    const struct {
        std::vector<std::string> mArgs;
        const char* mMessage;
    } cases[] = {
        {{"conf.xml", "1e3"}, "vorn-time: iterations must be a whole number of at least 1, not \"1e3\"\n"},
        {{"conf.xml", "4294967297"}, "vorn-time: iterations must be a whole number of at least 1, not \"4294967297\"\n"},
        {{"conf.xml", "0"}, "vorn-time: iterations must be a whole number of at least 1, not \"0\"\n"},
        {{"--warmup", "abc", "conf.xml"}, "vorn-time: --warmup must be a whole number of at least 0, not \"abc\"\n"},
        {{"--warmup=-1", "conf.xml"}, "vorn-time: --warmup must be a whole number of at least 0, not \"-1\"\n"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.mMessage);
        RunResult run = runTime(t.mArgs, kExamples + "digits-images");
        EXPECT_EQ(run.mExitCode, 1);
        EXPECT_EQ(run.mStdout, t.mMessage);
        EXPECT_EQ(run.mStderr, "");
    }
}

TEST(TimingTest, OneRowPerLayerWithThreeTimesAndTheIteration) {
    RunResult run = runProgram(VORN_TIME_BINARY, {"conf.xml", "3"}, kExamples + "segmentation", "",
                               {"OMP_NUM_THREADS=2", std::string("VORN_SEED=") + kTestSeed});
    ASSERT_EQ(run.mExitCode, 0) << run.mStdout << run.mStderr;
    std::istringstream in(run.mStdout);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header, "vorn-time: conf.xml, batch 4, 3 iterations after 2 warm-up, 2 threads");
    std::string columns;
    std::getline(in, columns);
    EXPECT_EQ(words(columns), (std::vector<std::string>{"ID", "type", "forward", "ms", "backward", "ms", "update", "ms"}));
    const char* kLayers[][2] = {{"1", "INPT"}, {"2", "CBA"}, {"3", "CBA"}, {"4", "CONV"}, {"5", "SFMIMG"}};
    double sum = 0.0;
    for (const auto& layer : kLayers) {
        std::string line;
        std::getline(in, line);
        std::vector<std::string> w = words(line);
        ASSERT_EQ(w.size(), 5u) << line;
        EXPECT_EQ(w[0], layer[0]);
        EXPECT_EQ(w[1], layer[1]);
        for (int k = 2; k < 5; ++k) {
            EXPECT_GE(std::stod(w[static_cast<size_t>(k)]), 0.0) << line;
            sum += std::stod(w[static_cast<size_t>(k)]);
        }
    }
    std::string layersLine, iterationLine;
    std::getline(in, layersLine);
    std::getline(in, iterationLine);
    EXPECT_EQ(words(layersLine)[0], "layers");
    double iteration = 0.0;
    ASSERT_EQ(sscanf(iterationLine.c_str(), "iteration %lf ms", &iteration), 1) << iterationLine;
    EXPECT_GT(sum, 0.0);
    // The step's time holds every layer's (printed to four decimals) and a little more.
    EXPECT_GE(iteration + 0.0005 * 16, sum);
    RunResult help = runProgram(VORN_TIME_BINARY, {"--help"}, "");
    EXPECT_EQ(help.mExitCode, 0);
    EXPECT_NE(help.mStdout.find("usage: vorn-time"), std::string::npos);
    EXPECT_EQ(runProgram(VORN_TIME_BINARY, {}, "").mExitCode, 1);
}

}  // namespace
