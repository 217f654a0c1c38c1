// The residual composites' forward and input delta against the same blocks built from PyTorch modules,
// stored by make_residual_fixture.py so that the suite needs no Python. Tolerances are relative above 1:
// batch norm adds eps to the deviation here and to the variance in torch, which moves the results of
// channels with a small deviation by about 1e-4 of their size.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "layers/VexFatherLayer.h"
#include "support/CompositeRig.h"
#include "support/FixtureArrays.h"
#include "support/InnerParams.h"

TEST(ResidualTorchTest, ForwardAndInputDeltaMatchTorchModules) {
    std::ifstream in(std::string(VORN_FIXTURE_DIR) + "/composite/torch_residual.txt");
    ASSERT_TRUE(in.good());
    std::string word, keyword;
    int cases = 0;
    while (in >> word) {
        ASSERT_EQ(word, "case");
        int n, c, h, w, kerNum, extra, paramNum;
        in >> keyword >> n >> c >> h >> w >> kerNum >> extra >> paramNum;
        SCOPED_TRACE(keyword + " case " + std::to_string(cases));
        std::map<std::string, int> values = {{"activeType", 1}};  // RELU
        if (keyword == "BTNK1") values = {{"activeType", 1}, {"kerNum", kerNum}, {"stride", extra}};
        if (keyword == "BTNK2") values = {{"activeType", 1}, {"kerNum", kerNum}};
        if (keyword == "RESN") values = {{"activeType", 1}, {"kerNum", kerNum}, {"resNum", extra}};
        CompositeRig rig(keyword.c_str(), values, n, c, h, w);
        std::vector<ParamRef> params = innerParams(rig.mLayer.get());
        ASSERT_EQ(static_cast<int>(params.size()), paramNum);
        ReferenceCase ref = readReferenceCase(in, params);
        ASSERT_TRUE(in.good());
        expectNearFixture(runLayerForward(rig.mLayer.get(), ref.mX), ref.mY, 1e-3f, "forward");
        expectNearFixture(runLayerBackward(rig.mLayer.get(), ref.mR), ref.mDx, 2e-3f, "input delta");
        ++cases;
    }
    EXPECT_EQ(cases, 5);
}
