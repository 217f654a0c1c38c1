// VORN_SEED: the same seed repeats a run's losses exactly, another seed starts elsewhere, and a value that
// is no seed stops the run before anything is built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ConfigText.h"
#include "support/GoldenRun.h"
#include "support/RunVorn.h"

namespace {

// Three classes of two-number samples through FC -> SFMVEC, ten iterations.
struct SmallRun {
    SmallRun() {
        std::string layers = inputLayerXml(1, 2, 1, 1) + chainLayerXml("FC", 2, 1, "<outputNum>3</outputNum>") +
                             chainLayerXml("SFMVEC", 3, 2, "<LossType>SF</LossType>");
        writeTextFile(mDir.path("conf.xml"),
                      ConfigText::hostRun().key("maxIterNum", "10").key("saveIterNum", "100").layers(layers).text());
        writeTextFile(mDir.path("train.txt"), "1 2 1\n3 4 2\n-1 0 3\n2 -2 1\n");
    }
    RunResult run(const std::string& seed) { return runVorn({"0", "5", "conf.xml"}, mDir.mPath, seed); }
    TempDir mDir;
};

TEST(SeedTest, TheSameSeedRepeatsTheLossesAndAnotherChangesThem) {
    SmallRun small;
    RunResult first = small.run("7");
    RunResult again = small.run("7");
    RunResult other = small.run("8");
    ASSERT_EQ(first.mExitCode, 0) << first.mStdout;
    ASSERT_EQ(again.mExitCode, 0) << again.mStdout;
    ASSERT_EQ(other.mExitCode, 0) << other.mStdout;
    std::vector<double> losses = printedLossValues(first.mStdout);
    ASSERT_EQ(losses.size(), 10u);
    EXPECT_EQ(printedLossValues(again.mStdout), losses);
    EXPECT_NE(printedLossValues(other.mStdout), losses);
}

TEST(SeedTest, AValueThatIsNoSeedStopsBeforeAnythingIsBuilt) {
    SmallRun small;
    for (const char* text : {"seven", "-3", "12 "}) {
        SCOPED_TRACE(text);
        RunResult run = small.run(text);
        EXPECT_EQ(run.mExitCode, 1);
        EXPECT_EQ(run.mStdout,
                  "VORN_SEED must be a non-negative integer below 4294967296, it is \"" + std::string(text) + "\"\n");
    }
}

}  // namespace
