// The residual composites' forward and input delta against the same blocks built from PyTorch modules,
// stored by make_residual_fixture.py so that the suite needs no Python.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "layers/VexFatherLayer.h"
#include "support/CompositeRig.h"
#include "support/InnerParams.h"

namespace {

std::vector<float> readArray(std::istream& in, const char* name) {
    std::string word;
    int count = 0;
    in >> word >> count;
    EXPECT_EQ(word, name);
    std::vector<float> values(static_cast<size_t>(count > 0 ? count : 0));
    for (float& v : values) in >> v;
    return values;
}

// Relative above 1: batch norm adds eps to the deviation here and to the variance in torch, which moves the
// results of channels with a small deviation by about 1e-4 of their size.
void expectNear(const std::vector<float>& got, const std::vector<float>& want, float tol, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tol * std::max(1.0f, std::fabs(want[i]))) << what << " " << i;
}

}  // namespace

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
        std::vector<float> x = readArray(in, "x");
        std::vector<ParamRef> params = innerParams(rig.mLayer.get());
        ASSERT_EQ(static_cast<int>(params.size()), paramNum);
        for (const ParamRef& p : params) writeBlock(p.mValue->mBlock, readArray(in, "p"));
        std::vector<float> r = readArray(in, "r");
        std::vector<float> y = readArray(in, "y");
        std::vector<float> dx = readArray(in, "dx");
        ASSERT_TRUE(in.good());
        expectNear(runLayerForward(rig.mLayer.get(), x), y, 1e-3f, "forward");
        expectNear(runLayerBackward(rig.mLayer.get(), r), dx, 2e-3f, "input delta");
        ++cases;
    }
    EXPECT_EQ(cases, 5);
}
