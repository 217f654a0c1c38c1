// Sizes bounded before anything is allocated: counts of inner units have a limit, and a network whose arrays
// cannot fit its pools is refused at once, as its first failing allocation would be (the pools' reports and
// "Can't not alloc memory cache" on standard output), with the layer and its sizes on standard error.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/ConfigText.h"
#include "support/RunVorn.h"

namespace {

const std::string kCpuPools = "API mem is cpu\r\nMain para mem is cpu\r\nBack para mem is cpu\r\n";

// The report of one pool of 0.001 (1024000 floats) on the host.
std::string poolReportText(const char* name) {
    return std::string("mMemType is 1\r\nSub pool num is 1\r\nSub pool 0 length(float) is 1024000\r\n") + name +
           "\r\n";
}

std::string vectorNetwork(const std::string& middle) {
    return ConfigText::hostRun()
        .pools("0.001")
        .key("maxIterNum", "1")
        .key("saveIterNum", "1")
        .layers(inputLayerXml(1, 4, 1, 1) + middle + chainLayerXml("FC", 9, 2, "<outputNum>3</outputNum>") +
                chainLayerXml("SFMVEC", 10, 9, "<LossType>SF</LossType>"))
        .text();
}

struct FitCase {
    const char* mName;
    std::string mConf;
    std::string mStdoutTail;  // after the three pool lines
    std::string mStderr;
};

TEST(PoolFit, CountsAndSizesThatCannotFitAreRefusedAtOnce) {
    const std::string reports = poolReportText("Main pool CPU") + poolReportText("Back pool CPU");
    const FitCase cases[] = {
        {"a million residual units",
         ConfigText::hostRun()
             .layers(inputLayerXml(1, 3, 8, 8) +
                     chainLayerXml("RESN", 2, 1, "<kerNum>4</kerNum><resNum>1000000</resNum><activeType>RELU</activeType>") +
                     chainLayerXml("FC", 9, 2, "<outputNum>3</outputNum>") +
                     chainLayerXml("SFMVEC", 10, 9, "<LossType>SF</LossType>"))
             .text(),
         "XML filed resNum is 1000000, must be at most 1000 (layer 1, ID 2)\n", ""},
        {"a million groups per GRU gate",
         vectorNetwork(chainLayerXml("GRU", 2, 1, "<hiddenLayNum>1000000</hiddenLayNum><hiddenDim>4</hiddenDim>"
                                                  "<inDim>4</inDim>")),
         "XML filed hiddenLayNum is 1000000, must be at most 1000 (layer 1, ID 2)\n", ""},
        {"a step array larger than either pool",
         vectorNetwork(chainLayerXml("FBA", 2, 1, "<outputNum>1000000</outputNum><activeType>RELU</activeType>")),
         reports + "Can't not alloc memory cache, need size 2000000\r\n",
         "layer ID 2 (layer 1, FBA; outputNum 1000000): a step array of 2 x 1000000 x 1 x 1 needs 2000000 floats in "
         "one piece; the larger of the main and back pools holds 1024000 (mainParaMem 0.001, backParaMem 0.001)\n"},
        {"a weight matrix larger than either pool",
         vectorNetwork(chainLayerXml("FC", 2, 1, "<outputNum>300000</outputNum>")),
         reports + "Can't not alloc memory cache, need size 1200000\r\n",
         "layer ID 2 (layer 1, FC; outputNum 300000): a weight array of 1200000 floats does not fit in one piece; "
         "the larger of the main and back pools holds 1024000 (mainParaMem 0.001, backParaMem 0.001)\n"},
        // 3 x (4 x 100000) floats for the first layer's weights, momenta and gradients fit both pools together;
        // with the next layer's 3 x (100000 x 3) they do not.
        {"weights that together pass both pools",
         vectorNetwork(chainLayerXml("FC", 2, 1, "<outputNum>100000</outputNum>")),
         reports + "Can't not alloc memory cache, need size 300000\r\n",
         "layer ID 9 (layer 2, FC; outputNum 3): the weight arrays of the layers up to it (values, momenta, "
         "gradients) need 2100000 floats; the main and back pools hold 2048000 together (mainParaMem 0.001, "
         "backParaMem 0.001)\n"},
    };
    for (const FitCase& t : cases) {
        SCOPED_TRACE(t.mName);
        TempDir dir;
        writeTextFile(dir.path("conf.xml"), t.mConf);
        const auto start = std::chrono::steady_clock::now();
        RunResult run = runVorn({"0", "5", "conf.xml"}, dir.mPath);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(run.mExitCode, 1);
        EXPECT_EQ(run.mStdout, kCpuPools + t.mStdoutTail);
        EXPECT_EQ(run.mStderr, t.mStderr);
        RecordProperty(std::string(t.mName) + " seconds", std::to_string(seconds));
    }
}

// What fits is built as before: the estimate is a lower bound of what a training step holds.
TEST(PoolFit, ANetworkThatFitsIsBuilt) {
    TempDir dir;
    writeTextFile(dir.path("conf.xml"), vectorNetwork(chainLayerXml("FC", 2, 1, "<outputNum>50000</outputNum>")));
    writeTextFile(dir.path("train.txt"), "1 2 3 4 1\n4 3 2 1 2\n1 1 1 1 3\n2 2 2 2 1\n");
    RunResult run = runVorn({"0", "5", "conf.xml"}, dir.mPath);
    EXPECT_EQ(run.mExitCode, 0) << run.mStdout;
    EXPECT_NE(run.mStdout.find("Iteration: [1]: Lost is"), std::string::npos) << run.mStdout;
}

}  // namespace
