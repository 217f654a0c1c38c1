#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "backend/ActiveRoutines.h"
#include "backend/BatchNormRoutines.h"
#include "backend/LayoutTransforms.h"
#include "backend/kernels/ActiveKernels.h"
#include "backend/Reductions.h"

namespace {

float waveValue(int i, float phase) { return std::sin(0.37f * static_cast<float>(i) + phase) * 0.5f + 0.1f; }

std::vector<float> wave(int count, float phase) {
    std::vector<float> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) v[static_cast<size_t>(i)] = waveValue(i, phase);
    return v;
}

struct BnResults {
    std::vector<float> mMean, mVar, mY, mDx, mDGamma, mDBeta;
};

// The forward and backward routines of one batch, every array in layout b (x and dy given plain; y and dx
// returned plain); eps under the root or on the deviation; act the fused activation (-1 none), dy then
// the delta of the activated output.
BnResults runBatchNorm(int n, int C, int hw, int b, bool underRoot, const std::vector<float>& x,
                       const std::vector<float>& dy, const std::vector<float>& gamma, const std::vector<float>& beta,
                       int act = -1) {
    size_t count = x.size();
    std::vector<float> xb(count), dyb(count), y(count), dx(count);
    convertChannelBlocks(xb.data(), b, x.data(), 1, n, C, hw);
    convertChannelBlocks(dyb.data(), b, dy.data(), 1, n, C, hw);
    BnForm form;
    form.mN = n;
    form.mC = C;
    form.mHw = hw;
    form.mBlock = b;
    form.mEps = 1e-5f;
    form.mEpsUnderRoot = underRoot;
    form.mActive = act;
    BnResults r;
    r.mMean.resize(C);
    r.mVar.resize(C);
    std::vector<float> scratch(static_cast<size_t>(C * reduceBlocks(n * hw)));
    bnBatchStats(r.mMean.data(), r.mVar.data(), xb.data(), scratch.data(), n, C, hw, b);
    bnCompYTrain(y.data(), xb.data(), r.mMean.data(), r.mVar.data(), gamma.data(), beta.data(), form);
    std::vector<float> work(static_cast<size_t>(3 * C)), partial(static_cast<size_t>(bnBackwardPartialFloats(n, C, hw)));
    r.mDGamma.resize(C);
    r.mDBeta.resize(C);
    bnBackward(dx.data(), r.mDGamma.data(), r.mDBeta.data(), dyb.data(), xb.data(), r.mMean.data(), r.mVar.data(),
               gamma.data(), beta.data(), work.data(), partial.data(), form);
    r.mY.resize(count);
    r.mDx.resize(count);
    convertChannelBlocks(r.mY.data(), 1, y.data(), b, n, C, hw);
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
            expectSameBits(blocked.mDx, plain.mDx, "input delta");
            expectSameBits(blocked.mDGamma, plain.mDGamma, "scale gradient");
            expectSameBits(blocked.mDBeta, plain.mDBeta, "shift gradient");
        }
    }
}

// A fused activation gives what the activation routines give after and before the plain normalisation:
// the output, and the input delta and parameter gradients from the activation's input delta.
TEST(BatchNormRoutinesTest, FusedActivationGivesTheSeparateLayersResultsBitForBit) {
    const int n = 3, C = 16, hw = 100;
    const int count = n * C * hw;
    std::vector<float> x = wave(count, 0.3f), dz = wave(count, 1.7f);
    std::vector<float> gamma = wave(C, 2.2f), beta = wave(C, 0.9f);
    for (int act : {kActiveSigmoid, kActiveRelu, kActiveLeakyRelu, kActiveTanh}) {
        SCOPED_TRACE(act);
        BnResults bare = runBatchNorm(n, C, hw, 1, false, x, dz, gamma, beta);
        std::vector<float> z(static_cast<size_t>(count)), dy(static_cast<size_t>(count));
        activeCompY(z.data(), bare.mY.data(), act, count);
        activeCompD(dy.data(), dz.data(), z.data(), act, count);
        BnResults apart = runBatchNorm(n, C, hw, 1, false, x, dy, gamma, beta);
        for (int b : {1, 8, 16}) {
            SCOPED_TRACE(b);
            BnResults fused = runBatchNorm(n, C, hw, b, false, x, dz, gamma, beta, act);
            expectSameBits(fused.mY, z, "activated output");
            expectSameBits(fused.mDx, apart.mDx, "input delta");
            expectSameBits(fused.mDGamma, apart.mDGamma, "scale gradient");
            expectSameBits(fused.mDBeta, apart.mDBeta, "shift gradient");
        }
    }
}

}  // namespace
