// The reference runs of the vector tasks: printed losses and every saved weight file against the expected
// ones, and the normaliser files byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GoldenRun.h"

namespace {

struct GoldenCase {
    const char* mFolder;
    const char* mNetType;
    std::vector<std::string> mExactFiles;
};

class GoldenTest : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenTest, LossesWeightFilesAndNormalisersMatchTheReference) {
    const GoldenCase& t = GetParam();
    GoldenOutcome got = checkGoldenRun(VORN_SOURCE_DIR "/tests/fixtures/golden/" + std::string(t.mFolder), t.mNetType,
                                       t.mExactFiles);
    EXPECT_GT(got.mLossCount, 0u);
    EXPECT_FALSE(got.mSavedWeightFiles.empty());
}

INSTANTIATE_TEST_SUITE_P(VectorRuns, GoldenTest,
                         testing::Values(GoldenCase{"v01_fc_softmax_k1", "5", {}},
                                         GoldenCase{"r01_fba_fba_rmse_k3", "4", {"mrNormIn.dat", "mrNormOut.dat"}}),
                         [](const testing::TestParamInfo<GoldenCase>& info) {
                             return std::string(info.param.mFolder).substr(0, 3);
                         });

}  // namespace
