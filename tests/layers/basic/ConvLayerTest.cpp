/*
 * Tests a convolution layer and its transposed form against a direct loop, stored PyTorch results
 * and finite differences. ConvFixture connects a layer to a rig, sets its shape and initialises
 * it; a test then writes the weights, runs forward, and runs backward with an output delta before
 * it reads the weight gradient. Cases are repeated with different pool types and column block
 * sizes, neither of which may change the results. Output sizes, one weight step and shapes that
 * give no output are checked apart.
 */
#include "layers/basic/ConvLayer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "layers/LayerFactory.h"
#include "support/GradCheck.h"
#include "support/LayerDescs.h"
#include "support/LayerRig.h"

namespace {

struct ConvCase {
    const char* mKind;  // "CONV" or "DECONV"
    int mN, mCin, mH, mW, mCout, mK, mPad, mStride, mDilate, mStandPad;
};

std::string caseName(const ConvCase& t) {
    std::ostringstream s;
    s << t.mKind << " n" << t.mN << " c" << t.mCin << " " << t.mH << "x" << t.mW << " -> " << t.mCout << " k"
      << t.mK << " pad" << t.mPad << " stride" << t.mStride << " dilate" << t.mDilate << " standPad"
      << t.mStandPad;
    return s.str();
}

// A convolution with the type code and ID the factory would give it; lambda 0, alpha 0.9, learnRate 0.1.
struct IdConv : ConvLayer {
    IdConv(int id, const char* kind, int pad, int stride, int dilate, int standPad, int kerNum, int kerSize)
        : ConvLayer(keywordPresetOf<ConvKind>(kind), pad, stride, dilate, standPad, kerNum, kerSize,
                    UpdateParams{0.f, 0.9f, 0.1f, 1.f, 0}) {
        setLayerIdentity(this, kind, id);
    }
};

struct ConvFixture {
    // Takes mainType before apiType, whereas LayerRig takes apiType first and the main type twice.
    // Shape and initLayer come after attach, and outCount is valid only once setInputShape has set
    // mOutH and mOutW.
    explicit ConvFixture(const ConvCase& t, int mainType = 1, int apiType = 1)
        : mCase(t),
          mRig(1 << 20, apiType, mainType, mainType),
          mLayer(7, t.mKind, t.mPad, t.mStride, t.mDilate, t.mStandPad, t.mCout, t.mK) {
        mRig.attach(&mLayer);
        mLayer.setInputShape(t.mN, t.mCin, t.mH, t.mW);
        mLayer.initLayer();
    }
    int inCount() const { return mCase.mN * mCase.mCin * mCase.mH * mCase.mW; }
    int outCount() const { return mCase.mN * mCase.mCout * mLayer.mOutH * mLayer.mOutW; }
    // Weights are stored input channel first, then output channel, then the k x k kernel, the
    // order directConv indexes them in.
    int weightCount() const { return mCase.mCin * mCase.mCout * mCase.mK * mCase.mK; }
    ConvCase mCase;
    // Declared before mLayer, so the rig is built first and outlives the layer attached to it.
    LayerRig mRig;
    IdConv mLayer;
};

// Reference without a column matrix. CONV: the cross-correlation of X. DECONV: the same over an explicit
// zero-inserted copy of X (stride - 1 zeros between rows and columns) padded by dilate*(k - 1) - pad, with the
// last standPad rows and columns of every output plane 0.
std::vector<float> directConv(const ConvCase& t, const std::vector<float>& x, const std::vector<float>& w, int ho,
                              int wo) {
    bool de = std::string(t.mKind) == "DECONV";
    // Zeros go only between rows, none after the last: 3 rows at stride 2 become 2 * 2 + 1 = 5.
    int hs = de ? t.mStride * (t.mH - 1) + 1 : t.mH;
    int ws = de ? t.mStride * (t.mW - 1) + 1 : t.mW;
    // With k = 3, dilate 1 and pad 1 the DECONV padding is 2 - 1 = 1. A larger pad means less
    // padding here and so a smaller output.
    int p = de ? t.mDilate * (t.mK - 1) - t.mPad : t.mPad;
    int s = de ? 1 : t.mStride;
    std::vector<double> z(static_cast<size_t>(t.mN) * t.mCin * hs * ws, 0.0);
    for (int i = 0; i < t.mN * t.mCin; ++i)
        for (int r = 0; r < t.mH; ++r)
            for (int q = 0; q < t.mW; ++q) {
                int zr = de ? r * t.mStride : r;
                int zq = de ? q * t.mStride : q;
                z[(static_cast<size_t>(i) * hs + zr) * ws + zq] = x[(static_cast<size_t>(i) * t.mH + r) * t.mW + q];
            }
    int e = de ? t.mStandPad : 0;
    std::vector<float> y(static_cast<size_t>(t.mN) * t.mCout * ho * wo, 0.f);
    for (int n = 0; n < t.mN; ++n)
        for (int co = 0; co < t.mCout; ++co)
            for (int oy = 0; oy < ho - e; ++oy)
                for (int ox = 0; ox < wo - e; ++ox) {
                    double sum = 0.0;
                    for (int ci = 0; ci < t.mCin; ++ci)
                        for (int ki = 0; ki < t.mK; ++ki)
                            for (int kj = 0; kj < t.mK; ++kj) {
                                // A 6-row CONV input with k = 3, stride 2 and no pad has output
                                // rows 0 and 1; the furthest read is r = 1 * 2 + 2 = 4, so row 5
                                // is never used.
                                int r = oy * s + ki * t.mDilate - p;
                                int q = ox * s + kj * t.mDilate - p;
                                if (r < 0 || r >= hs || q < 0 || q >= ws) continue;
                                sum += z[((static_cast<size_t>(n) * t.mCin + ci) * hs + r) * ws + q] *
                                       w[((ci * t.mCout + co) * t.mK + ki) * t.mK + kj];
                            }
                    y[((static_cast<size_t>(n) * t.mCout + co) * ho + oy) * wo + ox] = static_cast<float>(sum);
                }
    return y;
}

// The tolerance is absolute for expected values up to 1 in size and relative above, so 200 may
// differ by 0.002 at 1e-5. At most five elements are printed, while the final check reports the
// full count.
void expectNear(const std::vector<float>& got, const std::vector<float>& want, float tol, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    int bad = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::fabs(got[i] - want[i]) > tol * std::max(1.f, std::fabs(want[i]))) {
            if (++bad <= 5) ADD_FAILURE() << what << " element " << i << ": " << got[i] << " vs " << want[i];
        }
    }
    EXPECT_EQ(bad, 0) << what;
}

const ConvCase kForwardCases[] = {
    {"CONV", 2, 3, 5, 5, 4, 3, 1, 1, 1, 0},
    {"CONV", 2, 3, 5, 5, 4, 3, 1, 2, 1, 0},
    {"CONV", 1, 2, 6, 6, 3, 3, 0, 2, 1, 0},
    {"CONV", 3, 2, 9, 7, 2, 3, 0, 1, 2, 0},
    {"CONV", 2, 3, 5, 8, 5, 1, 0, 1, 1, 0},
    {"CONV", 1, 4, 7, 4, 2, 5, 2, 3, 1, 0},
    {"CONV", 2, 2, 6, 9, 3, 2, 1, 2, 3, 0},
    {"DECONV", 2, 3, 3, 3, 2, 3, 1, 2, 1, 1},
    {"DECONV", 1, 2, 4, 3, 3, 3, 0, 1, 1, 0},
    {"DECONV", 2, 2, 3, 5, 2, 2, 0, 2, 2, 1},
    {"DECONV", 1, 3, 2, 4, 2, 4, 1, 3, 1, 2},
};

}  // namespace

TEST(ConvLayerTest, OutputSizes) {
    struct SizeCase {
        ConvCase mCase;
        int mHo, mWo;
    };
    // Dilation 2 spreads a 3-wide kernel over 5 positions, so 9 x 7 gives 5 x 3. For 6 rows at
    // stride 2 the division rounds down: (6 - 3) / 2 + 1 = 2. In the first DECONV, 3 rows grow to
    // 5 and standPad adds one more, 6.
    const SizeCase kSizes[] = {
        {{"CONV", 1, 1, 5, 5, 1, 3, 1, 1, 1, 0}, 5, 5},
        {{"CONV", 1, 1, 5, 5, 1, 3, 1, 2, 1, 0}, 3, 3},
        {{"CONV", 1, 1, 6, 6, 1, 3, 0, 2, 1, 0}, 2, 2},
        {{"CONV", 1, 1, 9, 7, 1, 3, 0, 1, 2, 0}, 5, 3},
        {{"DECONV", 1, 1, 3, 3, 1, 3, 1, 2, 1, 1}, 6, 6},
        {{"DECONV", 1, 1, 3, 5, 1, 3, 1, 2, 1, 0}, 5, 9},
    };
    for (const SizeCase& s : kSizes) {
        SCOPED_TRACE(caseName(s.mCase));
        IdConv layer(1, s.mCase.mKind, s.mCase.mPad, s.mCase.mStride, s.mCase.mDilate, s.mCase.mStandPad, 4,
                     s.mCase.mK);
        // The output size is known after setInputShape alone, so no rig or initLayer is needed.
        // Batch 2, 3 input and 4 output channels are fixed here; the table supplies the rest.
        layer.setInputShape(2, 3, s.mCase.mH, s.mCase.mW);
        EXPECT_EQ(layer.mOutC, 4);
        EXPECT_EQ(layer.mOutH, s.mHo);
        EXPECT_EQ(layer.mOutW, s.mWo);
    }
    for (const char* keyword : {"CONV", "DECONV"}) {
        std::unique_ptr<VexFatherLayer> built(createLayer(describeLayer(keyword), {}));
        const bool de = std::string(keyword) == "DECONV";
        EXPECT_EQ(built->mLayerType, de ? 2 : 1);
        EXPECT_EQ(static_cast<ConvLayer*>(built.get())->mKind, de ? ConvKind::Deconv : ConvKind::Conv);
    }
}

TEST(ConvLayerTest, ForwardMatchesDirectLoop) {
    for (const ConvCase& t : kForwardCases) {
        // Memory types of the (main, API) pools: host and "GPU" pools, working copies or views.
        const int kTypes[3][2] = {{1, 1}, {0, 0}, {1, 0}};
        for (const int* types : kTypes) {
            SCOPED_TRACE(caseName(t) + " pools " + std::to_string(types[0]) + std::to_string(types[1]));
            ConvFixture f(t, types[0], types[1]);
            if (types[0] == 0) f.mLayer.mColumnBlockFloats = 1;  // one input channel per column block
            std::vector<float> w = randomVector(f.weightCount(), 11u);
            writeBlock(f.mLayer.mWeight->mBlock, w);
            std::vector<float> x = randomVector(f.inCount(), 12u);
            std::vector<float> y = runLayerForward(&f.mLayer, x);
            expectNear(y, directConv(t, x, w, f.mLayer.mOutH, f.mLayer.mOutW), 1e-5f, "forward");
        }
    }
}

// Forward, input delta and weight gradient against PyTorch (conv2d / conv_transpose2d), stored by
// make_conv_fixture.py so that the suite needs no Python.
TEST(ConvLayerTest, MatchesTorchFixture) {
    std::ifstream in(std::string(VORN_FIXTURE_DIR) + "/conv/torch_conv.txt");
    ASSERT_TRUE(in.good());
    std::string word;
    int cases = 0;
    while (in >> word) {
        ASSERT_EQ(word, "case");
        std::string kind;
        ConvCase t{};
        in >> kind >> t.mN >> t.mCin >> t.mH >> t.mW >> t.mCout >> t.mK >> t.mPad >> t.mStride >> t.mDilate >>
            t.mStandPad;
        t.mKind = kind == "DECONV" ? "DECONV" : "CONV";
        std::vector<float> arrays[6];
        const char* kNames[6] = {"x", "w", "r", "y", "dx", "dw"};
        // Each array is stored as its name, its length and its values; checking the name catches a
        // reader that has lost its place. r is the output delta given to backward.
        for (int a = 0; a < 6; ++a) {
            int count = 0;
            in >> word >> count;
            ASSERT_EQ(word, kNames[a]);
            arrays[a].resize(count);
            for (float& v : arrays[a]) in >> v;
        }
        // good() is also false once end of file is reached, so the last number in the file needs
        // whitespace after it.
        ASSERT_TRUE(in.good());
        SCOPED_TRACE(caseName(t));
        ConvFixture f(t);
        f.mLayer.mColumnBlockFloats = 1;
        writeBlock(f.mLayer.mWeight->mBlock, arrays[1]);
        expectNear(runLayerForward(&f.mLayer, arrays[0]), arrays[3], 1e-5f, "forward");
        expectNear(runLayerBackward(&f.mLayer, arrays[2]), arrays[4], 1e-5f, "input delta");
        expectNear(readBlock(f.mLayer.mWeightGrad->mBlock), arrays[5], 1e-5f, "weight gradient");
        ++cases;
    }
    // Without this count an empty file, which never enters the loop, would pass.
    EXPECT_EQ(cases, 5);
}

// The input delta is the exact adjoint of the forward and the weight gradient its batch-mean derivative, for
// every pad, stride, dilation and standPad; rows the forward never reads get 0.
TEST(ConvLayerTest, GradientsMatchFiniteDifferences) {
    const ConvCase kGradCases[] = {
        {"CONV", 2, 2, 5, 5, 3, 3, 1, 1, 1, 0},
        {"CONV", 2, 2, 5, 5, 2, 3, 1, 2, 1, 0},
        {"CONV", 1, 2, 7, 7, 2, 3, 0, 1, 2, 0},
        {"CONV", 2, 2, 5, 8, 2, 3, 1, 2, 1, 0},  // non-square
        {"CONV", 1, 2, 6, 6, 2, 3, 0, 2, 1, 0},  // last row and column never read
        {"CONV", 1, 1, 8, 8, 2, 3, 1, 2, 1, 0},  // the last row and column are read
        {"CONV", 2, 2, 6, 7, 2, 2, 1, 3, 2, 0},
        {"DECONV", 2, 2, 3, 3, 2, 3, 1, 2, 1, 1},
        {"DECONV", 1, 2, 3, 4, 2, 3, 2, 2, 2, 1},
        {"DECONV", 1, 2, 2, 3, 3, 2, 0, 3, 1, 2},
    };
    for (const ConvCase& t : kGradCases) {
        // Both settings run the same checks with the same seeds, so a failure in only one points
        // to the splitting into column blocks.
        for (int blockFloats : {131072, 1}) {
            SCOPED_TRACE(caseName(t) + " column block " + std::to_string(blockFloats));
            ConvFixture f(t);
            f.mLayer.mColumnBlockFloats = blockFloats;
            std::vector<float> w = randomVector(f.weightCount(), 21u);
            writeBlock(f.mLayer.mWeight->mBlock, w);
            std::vector<float> x = randomVector(f.inCount(), 22u);
            GradCheck cfg;
            checkGradient(
                "conv input delta", x, f.outCount(), cfg,
                [&](const std::vector<float>& in, std::vector<float>& y) { y = runLayerForward(&f.mLayer, in); },
                [&](const std::vector<float>& dy, std::vector<float>& dx) {
                    // Backward also fills the weight gradient, which this check does not look at;
                    // releasing it here keeps it from being carried into the next pass.
                    dx = runLayerBackward(&f.mLayer, dy);
                    releaseBlock(f.mLayer.mWeightGrad->mBlock);
                });

            GradCheck paramCfg = cfg;
            // The stored gradient is a batch mean, so for N = 2 the check scales by 0.5.
            paramCfg.mParamScale = 1.0f / static_cast<float>(t.mN);
            checkParamGradient("conv weight gradient", w, f.outCount(), paramCfg, &f.mLayer, x, f.mLayer.mWeight.get(),
                               f.mLayer.mWeightGrad.get());
        }
    }
}

// H = W = 6, k = 3, stride 2, no pad: the forward never reads the last row and column, so their delta is 0;
// with H = W = 8 and pad 1 the forward reads row 7 and its delta is not 0.
TEST(ConvLayerTest, UnreadRowsGetNoDelta) {
    struct Case {
        ConvCase mCase;
        bool mLastRead;
    };
    const Case kCases[] = {{{"CONV", 1, 1, 6, 6, 1, 3, 0, 2, 1, 0}, false}, {{"CONV", 1, 1, 8, 8, 1, 3, 1, 2, 1, 0}, true}};
    for (const Case& c : kCases) {
        const ConvCase& t = c.mCase;
        SCOPED_TRACE(caseName(t));
        ConvFixture f(t);
        // With weights and output deltas all 1, an input element's delta is the number of windows
        // that read it, so nothing cancels and 0 means unread. For 8 rows with pad 1 the windows
        // start at -1, 1, 3 and 5, and the last covers row 7.
        writeBlock(f.mLayer.mWeight->mBlock, std::vector<float>(9, 1.f));
        runLayerForward(&f.mLayer, randomVector(f.inCount(), 31u));
        std::vector<float> dx = runLayerBackward(&f.mLayer, std::vector<float>(f.outCount(), 1.f));
        int last = t.mH - 1;
        for (int j = 0; j < t.mH; ++j) {
            EXPECT_EQ(dx[last * t.mW + j] != 0.f, c.mLastRead) << "row " << last << " column " << j;
            EXPECT_EQ(dx[j * t.mW + last] != 0.f, c.mLastRead) << "row " << j << " column " << last;
        }
        EXPECT_NE(dx[0], 0.f);
    }
}

TEST(ConvLayerTest, DeconvLastStandPadRowsAndColumnsAreZero) {
    const ConvCase t{"DECONV", 1, 2, 3, 3, 3, 3, 1, 2, 1, 1};
    ConvFixture f(t);
    writeBlock(f.mLayer.mWeight->mBlock, randomVector(f.weightCount(), 41u));
    std::vector<float> y = runLayerForward(&f.mLayer, randomVector(f.inCount(), 42u));
    // Input and kernel give 5 rows and standPad adds 1; row and column 5 are therefore the ones
    // that must be 0.
    ASSERT_EQ(f.mLayer.mOutH, 6);
    for (int co = 0; co < 3; ++co)
        for (int j = 0; j < 6; ++j) {
            EXPECT_EQ(y[(co * 6 + 5) * 6 + j], 0.f);
            EXPECT_EQ(y[(co * 6 + j) * 6 + 5], 0.f);
        }
    EXPECT_NE(y[0], 0.f);
}

TEST(ConvLayerTest, UpdateIsMomentumStepAndEmptiesTheGradient) {
    const ConvCase t{"CONV", 2, 2, 4, 4, 2, 3, 1, 1, 1, 0};
    ConvFixture f(t);
    std::vector<float> w = randomVector(f.weightCount(), 51u);
    writeBlock(f.mLayer.mWeight->mBlock, w);
    runLayerForward(&f.mLayer, randomVector(f.inCount(), 52u));
    // The small deltas keep the gradient norm under 5, which the assertion below confirms, so the
    // expected step needs no clipping factor.
    runLayerBackward(&f.mLayer, randomVector(f.outCount(), 53u, -0.1f, 0.1f));
    // Read before updateWeight, which empties this block.
    std::vector<float> g = readBlock(f.mLayer.mWeightGrad->mBlock);
    double norm = 0.0;
    for (float v : g) norm += static_cast<double>(v) * v;
    ASSERT_LT(std::sqrt(norm), 5.0);  // no clipping in this case
    f.mLayer.updateWeight();
    std::vector<float> after = readBlock(f.mLayer.mWeight->mBlock);
    // Alpha is 0.9, yet the first step has no earlier one to carry over, so it is just 0.1 times
    // the gradient.
    for (size_t i = 0; i < w.size(); ++i) EXPECT_FLOAT_EQ(after[i], w[i] - g[i] * 0.1f);
    EXPECT_EQ(f.mLayer.mWeightGrad->mBlock->mData, nullptr);
    EXPECT_EQ(f.mLayer.mUpdateCount, 1);
}

TEST(ConvLayerDeathTest, ShapesWithoutOutputAreRejected) {
    struct Bad {
        const char* mKind;
        int mPad, mStride, mKerSize, mH, mW;
        const char* mMessage;
    };
    // A 5-wide kernel does not fit in 3 rows even though it fits in 8 columns. For the DECONV the
    // padding is 2 - 3 = -1, giving 1 - 2 - 2 = -3 rows.
    const Bad kBad[] = {
        {"CONV", 0, 1, 5, 3, 8, "CONV layer 9: input 3 x 8 gives no output with kerSize 5"},
        {"CONV", 0, 0, 3, 8, 8, "CONV layer 9: kerSize 3 and stride 0 must be at least 1"},
        {"DECONV", 3, 1, 3, 1, 1, "DECONV layer 9: input 1 x 1 gives no output with kerSize 3, pad 3"},
    };
    for (const Bad& b : kBad) {
        SCOPED_TRACE(b.mMessage);
        // Runs in a child process that must exit with code 1. EXPECT_EXIT matches stderr, so dup2
        // redirects stdout there before the layer is made; no rig is needed because the exit comes
        // in setInputShape at the latest.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                IdConv layer(9, b.mKind, b.mPad, b.mStride, 1, 0, 2, b.mKerSize);
                layer.setInputShape(1, 1, b.mH, b.mW);
            },
            ::testing::ExitedWithCode(1), b.mMessage);
    }
}
