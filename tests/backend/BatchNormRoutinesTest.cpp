#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "backend/BatchNormRoutines.h"
#include "backend/LayoutTransforms.h"
#include "backend/Reductions.h"

namespace {

float waveValue(int i, float phase) { return std::sin(0.37f * static_cast<float>(i) + phase) * 0.5f + 0.1f; }

std::vector<float> wave(int count, float phase) {
    std::vector<float> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) v[static_cast<size_t>(i)] = waveValue(i, phase);
    return v;
}

struct BnResults {
    std::vector<float> mMean, mVar, mY, mXhat, mDx, mDGamma, mDBeta;
};

// The forward and backward routines of one batch, every array in layout b (x and dy given plain; y, x̂
// and dx returned plain); eps under the root or on the deviation.
BnResults runBatchNorm(int n, int C, int hw, int b, bool underRoot, const std::vector<float>& x,
                       const std::vector<float>& dy, const std::vector<float>& gamma, const std::vector<float>& beta) {
    const float eps = 1e-5f;
    size_t count = x.size();
    std::vector<float> xb(count), dyb(count), y(count), xhat(count), dx(count);
    convertChannelBlocks(xb.data(), b, x.data(), 1, n, C, hw);
    convertChannelBlocks(dyb.data(), b, dy.data(), 1, n, C, hw);
    BnResults r;
    r.mMean.resize(C);
    r.mVar.resize(C);
    int blocks = reduceBlocks(n * hw);
    std::vector<float> scratch(static_cast<size_t>(2 * C * blocks));
    bnBatchStats(r.mMean.data(), r.mVar.data(), xb.data(), scratch.data(), n, C, hw, b);
    bnCompYTrain(y.data(), xhat.data(), xb.data(), r.mMean.data(), r.mVar.data(), gamma.data(), beta.data(), n, C, hw,
                 eps, underRoot, b);
    std::vector<float> work(static_cast<size_t>(4 * C)), partial(static_cast<size_t>(bnDeltaPartialFloats(n, C, hw)));
    bnCompD(dx.data(), dyb.data(), xb.data(), r.mMean.data(), r.mVar.data(), gamma.data(), work.data(),
            partial.data(), n, C, hw, eps, b);
    r.mDGamma.resize(C);
    r.mDBeta.resize(C);
    bnParamGradSums(r.mDGamma.data(), r.mDBeta.data(), dyb.data(), xhat.data(), scratch.data(), n, C, hw, b);
    r.mY.resize(count);
    r.mXhat.resize(count);
    r.mDx.resize(count);
    convertChannelBlocks(r.mY.data(), 1, y.data(), b, n, C, hw);
    convertChannelBlocks(r.mXhat.data(), 1, xhat.data(), b, n, C, hw);
    convertChannelBlocks(r.mDx.data(), 1, dx.data(), b, n, C, hw);
    return r;
}

void expectSameBits(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(memcmp(&got[i], &want[i], sizeof(float)), 0) << what << " at " << i << ": " << got[i] << " vs "
                                                               << want[i];
}

// On channel blocks of 8 and 16 batch normalisation gives the plain results bit for bit: statistics,
// outputs, input delta and parameter gradients; planes shorter and longer than a reduction stretch, and
// planes of whole stretches (read in place).
TEST(BatchNormRoutinesTest, ChannelBlocksGiveThePlainResultsBitForBit) {
    struct BnCase {
        int mN, mC, mHw, mB;
    };
    const BnCase cases[] = {{2, 8, 9, 8},      {4, 16, 64, 8}, {3, 32, 300, 16},
                            {32, 16, 16, 16}, {1, 8, 1, 8},   {2, 16, 512, 8}};
    for (const BnCase& t : cases) {
        SCOPED_TRACE(testing::Message() << t.mN << "x" << t.mC << "x" << t.mHw << " b" << t.mB);
        int count = t.mN * t.mC * t.mHw;
        std::vector<float> x = wave(count, 0.3f), dy = wave(count, 1.7f);
        std::vector<float> gamma = wave(t.mC, 2.2f), beta = wave(t.mC, 0.9f);
        for (bool underRoot : {false, true}) {
            BnResults plain = runBatchNorm(t.mN, t.mC, t.mHw, 1, underRoot, x, dy, gamma, beta);
            BnResults blocked = runBatchNorm(t.mN, t.mC, t.mHw, t.mB, underRoot, x, dy, gamma, beta);
            expectSameBits(blocked.mMean, plain.mMean, "mean");
            expectSameBits(blocked.mVar, plain.mVar, "variance");
            expectSameBits(blocked.mY, plain.mY, "output");
            expectSameBits(blocked.mXhat, plain.mXhat, "normalised input");
            expectSameBits(blocked.mDx, plain.mDx, "input delta");
            expectSameBits(blocked.mDGamma, plain.mDGamma, "scale gradient");
            expectSameBits(blocked.mDBeta, plain.mDBeta, "shift gradient");
        }
    }
}

}  // namespace
