// The image classification reference run: CBA - MAXPOOL - CBA - FC - SFMVEC on five 8 x 8 PNG images
// over three iterations; printed losses and every saved weight file against the expected ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GoldenRun.h"

TEST(GoldenImage, CbaPoolCbaFcMatchesTheReference) {
    GoldenOutcome got = checkGoldenRun(VORN_SOURCE_DIR "/tests/fixtures/golden/i01_cba_pool_cba_fc_k3", "1");
    EXPECT_EQ(got.mLossCount, 3u);
    EXPECT_EQ(got.mSavedWeightFiles, (std::vector<std::string>{"w.dat_1", "w.dat_2", "w.dat_3"}));
}
