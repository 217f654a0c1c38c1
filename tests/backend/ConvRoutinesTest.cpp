#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "backend/ConvDnnl.h"
#include "backend/ConvRoutines.h"
#include "backend/LayoutTransforms.h"

namespace {

float waveValue(int i, float phase) { return std::sin(0.37f * static_cast<float>(i) + phase) * 0.5f; }

struct Passes {
    std::vector<float> mY, mDx, mG2;
};

// Forward, input delta and summed weight gradient of one shape, by the passes convUseOwnPasses chooses.
Passes runPasses(const ConvShape& s, const std::vector<float>& x, const std::vector<float>& w,
                 const std::vector<float>& dy) {
    int threads = convBatchThreads(s.mN);
    std::vector<float> cols(static_cast<size_t>(convColumnFloats(s) * threads));
    std::vector<float> wm(w.size());
    Passes p;
    p.mY.assign(static_cast<size_t>(s.mN) * s.mCout * s.mHo * s.mWo, 0.0f);
    p.mDx.assign(x.size(), 0.0f);
    p.mG2.assign(wm.size() * static_cast<size_t>(threads), 0.0f);
    convCompY(p.mY.data(), x.data(), w.data(), wm.data(), cols.data(), s, threads);
    convCompD(p.mDx.data(), dy.data(), w.data(), wm.data(), cols.data(), s, threads);
    convWeightGradSum(p.mG2.data(), x.data(), dy.data(), cols.data(), s, threads);
    p.mG2.resize(wm.size());
    return p;
}

void expectClose(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    double scale = 0.0;
    for (float v : want) scale = std::fmax(scale, std::fabs(v));
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], want[i], 1e-5 * (scale + 1.0)) << what << " at " << i;
}

// oneDNN's passes give what the own column-matrix passes give, on the shapes it serves: strides 1 and 2,
// with and without padding, a dilated kernel, single and odd batches, small and large planes, and three
// input channels in a layer fed by the input layer.
TEST(ConvRoutinesTest, OneDnnlPassesMatchTheOwnPasses) {
    //                 N   C   H   W  Cout Ho Wo  K  P  S  D si E block
    const ConvShape cases[] = {{2, 16, 9, 9, 8, 9, 9, 3, 1, 1, 1, 1, 0, 16},
                               {3, 16, 10, 10, 12, 5, 5, 3, 1, 2, 1, 1, 0, 16},
                               {1, 20, 7, 8, 5, 5, 6, 3, 0, 1, 1, 1, 0, 20},
                               {2, 16, 9, 9, 4, 5, 5, 3, 0, 1, 2, 1, 0, 16},
                               {4, 32, 4, 4, 16, 4, 4, 1, 0, 1, 1, 1, 0, 32},
                               {2, 16, 11, 11, 8, 5, 5, 3, 0, 2, 1, 1, 0, 4},
                               {5, 3, 28, 28, 16, 14, 14, 3, 1, 2, 1, 1, 0, 3}};
    for (ConvShape s : cases) {
        s.mNoInputDelta = s.mC < 16;
        SCOPED_TRACE(testing::Message() << s.mN << "x" << s.mC << "x" << s.mH << "x" << s.mW << " -> " << s.mCout
                                        << "x" << s.mHo << "x" << s.mWo << " k" << s.mK << " p" << s.mP << " s"
                                        << s.mS << " d" << s.mD);
        ASSERT_TRUE(convDnnlServes(s));
        std::vector<float> x(static_cast<size_t>(s.mN) * s.mC * s.mH * s.mW);
        std::vector<float> w(static_cast<size_t>(s.mC) * s.mCout * s.mK * s.mK);
        std::vector<float> dy(static_cast<size_t>(s.mN) * s.mCout * s.mHo * s.mWo);
        for (size_t i = 0; i < x.size(); ++i) x[i] = waveValue(static_cast<int>(i), 0.1f);
        for (size_t i = 0; i < w.size(); ++i) w[i] = waveValue(static_cast<int>(i), 1.3f);
        for (size_t i = 0; i < dy.size(); ++i) dy[i] = waveValue(static_cast<int>(i), 2.9f);
        convUseOwnPasses(true);
        EXPECT_FALSE(convDnnlServes(s));
        Passes own = runPasses(s, x, w, dy);
        convUseOwnPasses(false);
        Passes dnnl = runPasses(s, x, w, dy);
        expectClose(dnnl.mY, own.mY, "forward");
        expectClose(dnnl.mDx, own.mDx, "input delta");
        expectClose(dnnl.mG2, own.mG2, "weight gradient");
    }
}

// In channel blocks the oneDNN passes read and write the library's own layout without reorders, and the
// results are those of the plain arrays bit for bit (a reorder only moves values).
TEST(ConvRoutinesTest, ChannelBlocksGiveThePlainResultsBitForBit) {
    //                 N   C   H   W  Cout Ho Wo  K  P  S  D si E block
    const ConvShape cases[] = {{2, 16, 9, 9, 16, 9, 9, 3, 1, 1, 1, 1, 0, 16},
                               {3, 32, 10, 10, 64, 5, 5, 3, 1, 2, 1, 1, 0, 32},
                               {4, 16, 4, 4, 32, 4, 4, 1, 0, 1, 1, 1, 0, 16}};
    for (ConvShape s : cases) {
        SCOPED_TRACE(testing::Message() << s.mC << " -> " << s.mCout << " k" << s.mK << " s" << s.mS);
        std::vector<float> x(static_cast<size_t>(s.mN) * s.mC * s.mH * s.mW);
        std::vector<float> w(static_cast<size_t>(s.mC) * s.mCout * s.mK * s.mK);
        std::vector<float> dy(static_cast<size_t>(s.mN) * s.mCout * s.mHo * s.mWo);
        for (size_t i = 0; i < x.size(); ++i) x[i] = waveValue(static_cast<int>(i), 0.4f);
        for (size_t i = 0; i < w.size(); ++i) w[i] = waveValue(static_cast<int>(i), 1.1f);
        for (size_t i = 0; i < dy.size(); ++i) dy[i] = waveValue(static_cast<int>(i), 2.3f);
        Passes plain = runPasses(s, x, w, dy);
        int b = convOutputChannelBlock(s);
        if (b == 1) GTEST_SKIP() << "the library writes plain outputs on this processor";
        ASSERT_TRUE(convTakesChannelBlock(s, b));
        int hwIn = s.mH * s.mW, hwOut = s.mHo * s.mWo;
        std::vector<float> xb(x.size()), dyb(dy.size());
        convertChannelBlocks(xb.data(), b, x.data(), 1, s.mN, s.mC, hwIn);
        convertChannelBlocks(dyb.data(), b, dy.data(), 1, s.mN, s.mCout, hwOut);
        s.mXBlock = s.mYBlock = b;
        Passes blocked = runPasses(s, xb, w, dyb);
        std::vector<float> y(blocked.mY.size()), dx(blocked.mDx.size());
        convertChannelBlocks(y.data(), 1, blocked.mY.data(), b, s.mN, s.mCout, hwOut);
        convertChannelBlocks(dx.data(), 1, blocked.mDx.data(), b, s.mN, s.mC, hwIn);
        EXPECT_EQ(y, plain.mY);
        EXPECT_EQ(dx, plain.mDx);
        EXPECT_EQ(blocked.mG2, plain.mG2);
        convKeepPlainLayouts(true);
        EXPECT_EQ(convOutputChannelBlock(s), 1);
        EXPECT_FALSE(convTakesChannelBlock(s, b));
        convKeepPlainLayouts(false);
    }
}

// Shapes the library does not take stay on the own passes: zero insertion, zeroed last rows, few channels
// with an input delta. Few channels without one (a layer fed by the input layer) go to the library on any
// number of threads.
TEST(ConvRoutinesTest, OtherShapesStayOnTheOwnPasses) {
    const ConvShape inserted{2, 16, 5, 5, 8, 11, 11, 3, 1, 1, 1, 2, 0, 16};
    const ConvShape zeroedRows{2, 16, 8, 8, 8, 8, 8, 3, 1, 1, 1, 1, 1, 16};
    const ConvShape fewChannels{2, 3, 8, 8, 8, 8, 8, 3, 1, 1, 1, 1, 0, 3};
    const ConvShape plain{2, 16, 8, 8, 8, 8, 8, 3, 1, 1, 1, 1, 0, 16};
    EXPECT_FALSE(convDnnlServes(inserted));
    EXPECT_FALSE(convDnnlServes(zeroedRows));
    EXPECT_FALSE(convDnnlServes(fewChannels));
    EXPECT_TRUE(convDnnlServes(plain));
    ConvShape firstLayer = fewChannels;
    firstLayer.mNoInputDelta = true;
    const int saved = omp_get_max_threads();
    for (int threads : {1, 2, 4}) {
        omp_set_num_threads(threads);
        EXPECT_TRUE(convDnnlServes(firstLayer)) << threads << " threads";
    }
    omp_set_num_threads(saved);
}

}  // namespace
