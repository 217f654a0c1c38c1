// The encoder-decoder segmentation example (CROP, EXPAND, MFL channel concatenation, L2N, LN, DROPOUT) trains
// through the real program with a fixed seed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GoldenRun.h"
#include "support/RunVorn.h"

namespace {
double mean(const std::vector<double>& v, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; ++i) s += v[i];
    return s / static_cast<double>(to - from);
}
}  // namespace

TEST(SegmentationUnet, LossFallsClearly) {
    // The example reads the scenes of ../segmentation: both folders side by side, as in the repository.
    TempDir dir;
    const std::string examples = VORN_SOURCE_DIR "/examples/";
    copyTree(examples + "segmentation", dir.path("segmentation"));
    copyTree(examples + "segmentation-unet", dir.path("segmentation-unet"));
    setenv("VORN_SEED", "7", 1);
    RunResult run = runVorn({"0", "2", "conf.xml"}, dir.path("segmentation-unet"));
    unsetenv("VORN_SEED");
    ASSERT_EQ(run.mExitCode, 0) << run.mStdout.substr(run.mStdout.size() > 2000 ? run.mStdout.size() - 2000 : 0);
    std::vector<double> got = printedLossValues(run.mStdout);
    ASSERT_EQ(got.size(), 200u);
    double first = mean(got, 0, 10), last = mean(got, 190, 200);
    EXPECT_GT(first, 0.4);
    // Most starting weights (drawn from the clock) end near 0.02 of the first loss; a few rest on a plateau
    // near 0.16 of it, which is still a clear fall.
    EXPECT_LT(last, 0.3 * first);
}
