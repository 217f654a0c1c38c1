// The per-thread bodies a device launch runs must give what the host's bodies give. The device folds a block
// from one value per thread (the value bodies of kernels/); the host folds whole blocks (the block bodies).
// Here the device's fold is replayed on the host: values into 256 slots, then the same tree.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "backend/kernels/BatchNormKernels.h"
#include "backend/kernels/ConvKernels.h"
#include "backend/kernels/ReductionKernels.h"
#include "support/GradCheck.h"

namespace {

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

// Block (x, c) as the device forms it: thread t's Tables values for element x * 256 + t (0 past count), each
// table folded by the tree.
template <int Tables, class Value>
std::vector<float> deviceBlock(int x, int c, int count, const Value& value) {
    std::vector<std::vector<float>> slots(Tables, std::vector<float>(kReduceBlock, 0.0f));
    for (int t = 0; t < kReduceBlock; ++t) {
        int j = x * kReduceBlock + t;
        if (j >= count) continue;
        float v[Tables];
        value(c, j, v);
        for (int k = 0; k < Tables; ++k) slots[k][t] = v[k];
    }
    std::vector<float> sums;
    for (std::vector<float>& slot : slots) sums.push_back(reductionTree256(slot.data()));
    return sums;
}

// NCHW shapes whose channels span several blocks, end inside a plane, or hold less than one block.
struct NchwShape {
    int mN, mC, mHw;
};
const NchwShape kShapes[] = {{3, 2, 100}, {2, 3, 257}, {5, 1, 7}, {1, 4, 256}};

TEST(DeviceBodiesTest, NchwChannelValuesFoldToTheHostBlockSums) {
    for (const NchwShape& s : kShapes) {
        SCOPED_TRACE(s.mHw);
        const int count = s.mN * s.mHw;
        const int blocks = (count + kReduceBlock - 1) / kReduceBlock;
        std::vector<float> a = randomVector(s.mN * s.mC * s.mHw, 11u);
        std::vector<float> b = randomVector(s.mN * s.mC * s.mHw, 12u);
        std::vector<float> mean = randomVector(s.mC, 13u);
        std::vector<float> partial(static_cast<size_t>(s.mC * blocks));
        const float* pa = a.data();
        const float* pb = b.data();
        const float* pm = mean.data();
        for (int c = 0; c < s.mC; ++c) {
            for (int x = 0; x < blocks; ++x) {
                const size_t at = static_cast<size_t>(c * blocks + x);
                nchwChannelSumPartialElem(x, c, pa, partial.data(), s.mC, s.mHw, count, blocks);
                auto sum = [=](int ch, int j, float* v) { v[0] = nchwChannelValue(pa, ch, j, s.mC, s.mHw); };
                EXPECT_TRUE(sameBits(partial[at], deviceBlock<1>(x, c, count, sum)[0]));
                nchwChannelVariancePartialElem(x, c, pa, partial.data(), pm, s.mC, s.mHw, count, blocks);
                auto variance = [=](int ch, int j, float* v) {
                    v[0] = squaredDeviation(nchwChannelValue(pa, ch, j, s.mC, s.mHw), pm[ch]);
                };
                EXPECT_TRUE(sameBits(partial[at], deviceBlock<1>(x, c, count, variance)[0]));
                nchwChannelDotPartialElem(x, c, pa, pb, partial.data(), s.mC, s.mHw, count, blocks);
                auto dot = [=](int ch, int j, float* v) {
                    v[0] = nchwChannelValue(pa, ch, j, s.mC, s.mHw) * nchwChannelValue(pb, ch, j, s.mC, s.mHw);
                };
                EXPECT_TRUE(sameBits(partial[at], deviceBlock<1>(x, c, count, dot)[0]));
            }
        }
    }
}

TEST(DeviceBodiesTest, ChannelMajorValuesFoldToTheHostBlockSums) {
    for (int perChannel : {1, 255, 257, 600}) {
        SCOPED_TRACE(perChannel);
        const int channels = 3;
        const int blocks = (perChannel + kReduceBlock - 1) / kReduceBlock;
        std::vector<float> a = randomVector(channels * perChannel, 21u);
        std::vector<float> partial(static_cast<size_t>(channels * blocks));
        const float* pa = a.data();
        for (int c = 0; c < channels; ++c) {
            for (int x = 0; x < blocks; ++x) {
                channelSumPartialElem(x, c, pa, partial.data(), perChannel, blocks);
                auto sum = [=](int ch, int j, float* v) { v[0] = channelMajorValue(pa, ch, j, perChannel); };
                EXPECT_TRUE(sameBits(partial[static_cast<size_t>(c * blocks + x)],
                                     deviceBlock<1>(x, c, perChannel, sum)[0]));
            }
        }
    }
}

// The four backward sums, without an activation and through a fused RELU.
TEST(DeviceBodiesTest, BatchNormValuesFoldToTheHostBlockSums) {
    for (const NchwShape& s : kShapes) {
        SCOPED_TRACE(s.mHw);
        const int count = s.mN * s.mHw;
        const int blocks = (count + kReduceBlock - 1) / kReduceBlock;
        const int table = s.mC * blocks;
        std::vector<float> dz = randomVector(s.mN * s.mC * s.mHw, 31u);
        std::vector<float> x = randomVector(s.mN * s.mC * s.mHw, 32u);
        std::vector<float> gamma = randomVector(s.mC, 33u);
        std::vector<float> beta = randomVector(s.mC, 35u);
        std::vector<float> mean = randomVector(s.mC, 34u);
        std::vector<float> var = randomVector(s.mC, 36u, 0.5f, 2.0f);
        std::vector<float> partial(static_cast<size_t>(kBnBackwardTables * table));
        const float *pdz = dz.data(), *px = x.data(), *pg = gamma.data(), *pb = beta.data(), *pm = mean.data(),
                    *pv = var.data();
        const int C = s.mC, hw = s.mHw;
        const float eps = 1e-5f;
        for (int c = 0; c < s.mC; ++c) {
            for (int bx = 0; bx < blocks; ++bx) {
                const size_t at = static_cast<size_t>(c * blocks + bx);
                bnBackwardPartialsLanes<1, kNoActive>(bx, c, partial.data(), pdz, px, pg, pb, pm, pv, eps, false, C,
                                                      hw, count, blocks);
                std::vector<float> bare = deviceBlock<kBnBackwardTables>(bx, c, count, [=](int ch, int j, float* v) {
                    bnBackwardValues<kNoActive>(ch, j, v, pdz, px, pg, pb, pm, pv, eps, false, C, hw);
                });
                for (int k = 0; k < kBnBackwardTables; ++k)
                    EXPECT_TRUE(sameBits(partial[at + static_cast<size_t>(k * table)], bare[k]));
                bnBackwardPartialsLanes<1, kActiveRelu>(bx, c, partial.data(), pdz, px, pg, pb, pm, pv, eps, true,
                                                        C, hw, count, blocks);
                std::vector<float> relu = deviceBlock<kBnBackwardTables>(bx, c, count, [=](int ch, int j, float* v) {
                    bnBackwardValues<kActiveRelu>(ch, j, v, pdz, px, pg, pb, pm, pv, eps, true, C, hw);
                });
                for (int k = 0; k < kBnBackwardTables; ++k)
                    EXPECT_TRUE(sameBits(partial[at + static_cast<size_t>(k * table)], relu[k]));
            }
        }
    }
}

// The library convolution's weight gradient (output-major) must land where the own passes keep it: in the
// weight matrix, which convWeightMatrixElem forms from the weights.
TEST(DeviceBodiesTest, OutputMajorWeightsComeBackAsTheWeightMatrix) {
    const int cin = 3, cout = 2, kk = 4;
    const int count = cin * cout * kk;
    std::vector<float> w = randomVector(count, 41u);
    std::vector<float> outputMajor(static_cast<size_t>(count));
    std::vector<float> viaLibrary(static_cast<size_t>(count));
    std::vector<float> matrix(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) convWeightOutputMajorElem(i, outputMajor.data(), w.data(), cin, cout, kk);
    for (int i = 0; i < count; ++i) convGradToWeightMatrixElem(i, viaLibrary.data(), outputMajor.data(), cin, cout, kk);
    for (int i = 0; i < cin * cout; ++i) convWeightMatrixElem(i, matrix.data(), w.data(), cout, kk, 0);
    EXPECT_EQ(viaLibrary, matrix);
    // Output-major: output channel 1, input channel 2, tap 3 is the weight (2, 1, tap 3).
    EXPECT_EQ(outputMajor[static_cast<size_t>((1 * cin + 2) * kk + 3)], w[static_cast<size_t>((2 * cout + 1) * kk + 3)]);
}

}  // namespace
