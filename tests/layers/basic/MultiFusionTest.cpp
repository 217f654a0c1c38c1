/*
 * Drives the fusion layer through sum, product, channel concatenation and flat concatenation
 * without a network around it. FusionRig builds one plain layer per producer shape, links them to
 * the fusion layer and works out the merged input shape, so a bad set of shapes already fails
 * while the rig is constructed. A test then calls forward, which delivers producer outputs through
 * receiveInput, and afterwards backward, which seeds dY and collects what was left in the
 * producers' output deltas. Both calls release the blocks they used, so one rig can serve many
 * passes, as the finite-difference test needs.
 */
#include "layers/basic/MultiFusion.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/GradCheck.h"
#include "support/LayerRig.h"

namespace {

// The descriptor type that must make createLayer return a MultiFusion, because the rig casts the
// result without a check.
constexpr int kFusionType = 25;

struct Shape {
    int mC, mH, mW;
    // Floats in a batch of n such maps: {2, 4, 4} with n = 2 gives 64.
    int count(int n) const { return n * mC * mH * mW; }
};

// Producers are plain layers with an output shape and step tensors; the fusion layer is linked to them as
// network assembly links it, and receives the input shape assembly would give it.
struct FusionRig {
    FusionRig(FusionMode mode, int n, const std::vector<Shape>& shapes, int mainType = 1)
        : mRig(1 << 18, 1, mainType, mainType), mN(n), mShapes(shapes) {
        mFusion.reset(static_cast<MultiFusion*>(
            createLayer(layerDesc(kFusionType, 9, {}, {{"DATA_FUSION", static_cast<int>(mode)}}), {})));
        for (size_t i = 0; i < shapes.size(); ++i) {
            auto p = std::make_unique<VexFatherLayer>();
            // Identifiers run 20, 21, 22 in shape order; the expected texts of the rejection test
            // quote them.
            p->mLayerId = 20 + static_cast<int>(i);
            p->mMaxSeq = 1;
            p->mInN = n;
            p->mOutC = shapes[i].mC;
            p->mOutH = shapes[i].mH;
            p->mOutW = shapes[i].mW;
            p->mOutLayerNum = 1;
            p->mOutLayers = new VexFatherLayer*[1]{mFusion.get()};
            mRig.attach(p.get());
            p->allocStepTensors();
            // Moving the pointer does not move the layer, so the address already given to the rig
            // stays valid.
            mProducers.push_back(std::move(p));
        }
        mFusion->mInLayerNum = static_cast<int>(shapes.size());
        mFusion->mInLayers = new VexFatherLayer*[shapes.size()];
        // The position in mInLayers, not the time of arrival, fixes which channels of Y belong to
        // a producer.
        for (size_t i = 0; i < shapes.size(); ++i) mFusion->mInLayers[i] = mProducers[i].get();
        mRig.attach(mFusion.get());
        int c = 0;
        // Flat mode counts whole maps, so {2, 1, 2} and {1, 1, 1} give 4 + 1 = 5. Channel mode
        // adds channels, so 2 and 3 give 5.
        for (const Shape& s : shapes) c += mode == FusionMode::FlatConcat ? s.mC * s.mH * s.mW : s.mC;
        // Elementwise modes keep the channel count: three producers of 2 channels were summed to 6
        // above and go back to 2 here.
        if (mode == FusionMode::Add || mode == FusionMode::Product) c = shapes[0].mC;
        // With equal maps the choice of producer makes no difference. In the rejected
        // concatenation the last producer is 2 x 4, so the layer is handed 2 x 4 although the
        // first two are 4 x 4.
        const Shape& shapeOf = mode == FusionMode::ChannelConcat ? shapes.back() : shapes[0];
        bool flat = mode == FusionMode::FlatConcat;
        mFusion->setInputShape(n, c, flat ? 1 : shapeOf.mH, flat ? 1 : shapeOf.mW);
        mFusion->initLayer();
    }

    // Hands the producers' outputs over in the given order, runs the forward pass and returns Y.
    std::vector<float> forward(const std::vector<std::vector<float>>& outputs, const std::vector<int>& order) {
        // order holds producer indices by arrival, while outputs stays indexed by producer: {2, 0,
        // 1} delivers outputs[2] first.
        for (int i : order) {
            Tensor& out = mProducers[i]->mOutput[0];
            writeBlock(out.mBlock, outputs[i]);
            mFusion->receiveInput(mProducers[i].get(), &out);
        }
        mFusion->forward();
        // Y is copied out before the forward buffers are freed.
        std::vector<float> y = layerOutput(mFusion.get());
        mFusion->freeForwardBuf();
        // No producer runs a pass of its own here, so the rig releases their outputs. Backward
        // therefore starts after this release, and the product has to find its factors in what the
        // fusion layer kept.
        for (auto& p : mProducers) releaseBlock(p->mOutput[0].mBlock);
        return y;
    }
    std::vector<float> forward(const std::vector<std::vector<float>>& outputs) {
        std::vector<int> order;
        for (size_t i = 0; i < outputs.size(); ++i) order.push_back(static_cast<int>(i));
        return forward(outputs, order);
    }

    // Runs the backward pass from dy and returns every producer's output delta (then empties them).
    std::vector<std::vector<float>> backward(const std::vector<float>& dy) {
        setLayerOutDelta(mFusion.get(), dy);
        mFusion->backward();
        // The deltas read below sit in the producers' tensors, so freeing the fusion layer's own
        // buffers first does not lose them.
        mFusion->freeBackwardBuf();
        std::vector<std::vector<float>> deltas;
        for (auto& p : mProducers) {
            deltas.push_back(readBlock(p->mOutDelta[0].mBlock));
            // The layer adds its share to a delta that is already there, so a block left filled
            // would leak into the result of the next backward call.
            releaseBlock(p->mOutDelta[0].mBlock);
        }
        return deltas;
    }

    // Cuts one long vector into a batch per producer, in producer order. Shapes {3, 2, 2}, {1, 1,
    // 1}, {2, 1, 3} with n = 2 take 24, 2 and 12 floats. The input must hold at least
    // producerCount() values, or the iterators run past its end.
    std::vector<std::vector<float>> split(const std::vector<float>& flat) const {
        std::vector<std::vector<float>> parts;
        size_t at = 0;
        for (const Shape& s : mShapes) {
            parts.emplace_back(flat.begin() + at, flat.begin() + at + s.count(mN));
            at += s.count(mN);
        }
        return parts;
    }
    int producerCount() const {
        int total = 0;
        for (const Shape& s : mShapes) total += s.count(mN);
        return total;
    }

    // Declared first and so destroyed last: the rig outlives the layers attached to it.
    LayerRig mRig;
    int mN;
    std::vector<Shape> mShapes;
    std::unique_ptr<MultiFusion> mFusion;
    std::vector<std::unique_ptr<VexFatherLayer>> mProducers;
};

// Leaves garbage in the main pool's memory, so that a block allocated next does not start out as zeros.
void dirtyPool(MemoryPool* pool, int count) {
    DataBlock junk(count, pool, nullptr);
    allocBlock(&junk);
    writeBlock(&junk, std::vector<float>(count, 1e6f));
}

}  // namespace

// Arrival order 2, 0, 1 may round differently from a + b + c, hence the tolerant float comparison
// for Y. The derivative of a sum by each addend is 1, so the deltas must equal dY exactly.
TEST(MultiFusionTest, SumAddsAndGivesEveryProducerTheWholeDelta) {
    FusionRig f(FusionMode::Add, 2, {{2, 1, 3}, {2, 1, 3}, {2, 1, 3}});
    std::vector<float> a = randomVector(12, 81u), b = randomVector(12, 82u), c = randomVector(12, 83u);
    std::vector<float> y = f.forward({a, b, c}, {2, 0, 1});
    for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(y[i], a[i] + b[i] + c[i]);
    std::vector<float> dy = randomVector(12, 84u);
    for (const std::vector<float>& d : f.backward(dy)) EXPECT_EQ(d, dy);
    EXPECT_EQ(f.mFusion->mUpdateCount, 0);
}

// With y = a * b, the first producer's delta is dy * b and the second's is dy * a; swapped factors
// would show up here.
TEST(MultiFusionTest, ProductMultipliesAndGivesEachTheOthersTimesTheDelta) {
    for (int mainType : {1, 0}) {
        SCOPED_TRACE(mainType);
        FusionRig f(FusionMode::Product, 2, {{1, 2, 2}, {1, 2, 2}}, mainType);
        std::vector<float> a = randomVector(8, 85u), b = randomVector(8, 86u), dy = randomVector(8, 87u);
        std::vector<float> y = f.forward({a, b}, {1, 0});
        for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(y[i], a[i] * b[i]);
        std::vector<std::vector<float>> d = f.backward(dy);
        for (int i = 0; i < 8; ++i) {
            EXPECT_FLOAT_EQ(d[0][i], dy[i] * b[i]);
            EXPECT_FLOAT_EQ(d[1][i], dy[i] * a[i]);
        }
        EXPECT_EQ(f.mFusion->mProducerOut[0].mBlock->mData, nullptr);  // released with the backward buffers
    }
}

// 2 and 3 channels on one 4 x 4 map: 5 channels, the first two from the first producer whatever the order of
// arrival; each producer gets exactly its channels of dY, even from a pool whose memory is not zero.
TEST(MultiFusionTest, ChannelConcatenationPlacesAndReturnsEachProducersChannels) {
    for (int mainType : {1, 0}) {
        SCOPED_TRACE(mainType);
        FusionRig f(FusionMode::ChannelConcat, 2, {{2, 4, 4}, {3, 4, 4}}, mainType);
        EXPECT_EQ(f.mFusion->mOutC, 5);
        std::vector<float> a = randomVector(64, 88u), b = randomVector(96, 89u);
        std::vector<float> y = f.forward({a, b}, {1, 0});
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 80; ++k) {
                // Each sample of Y has 5 * 16 = 80 floats, 32 from a and then 48 from b. For s =
                // 1, k = 40 this compares y[120] with b[48 + 40 - 32] = b[56].
                float want = k < 32 ? a[s * 32 + k] : b[s * 48 + k - 32];
                EXPECT_EQ(y[s * 80 + k], want) << s << " " << k;
            }
        // 200 floats exceed the two deltas together (64 + 96 = 160). A share added onto uncleared
        // memory would be off by about 1e6.
        dirtyPool(f.mRig.mMainPool, 200);
        std::vector<float> dy = randomVector(160, 90u);
        std::vector<std::vector<float>> d = f.backward(dy);
        for (int s = 0; s < 2; ++s) {
            for (int k = 0; k < 32; ++k) EXPECT_EQ(d[0][s * 32 + k], dy[s * 80 + k]) << s << " " << k;
            for (int k = 0; k < 48; ++k) EXPECT_EQ(d[1][s * 48 + k], dy[s * 80 + 32 + k]) << s << " " << k;
        }
    }
}

// A producer whose delta already holds another consumer's share gets this layer's share added.
TEST(MultiFusionTest, ShareIsAddedOntoAnotherConsumersDelta) {
    FusionRig f(FusionMode::ChannelConcat, 2, {{1, 1, 2}, {1, 1, 2}});
    f.forward({randomVector(4, 91u), randomVector(4, 92u)});
    writeBlock(f.mProducers[0]->mOutDelta[0].mBlock, {10.f, 20.f, 30.f, 40.f});
    // Each sample of dY has two floats per producer, so the first one's share is {1, 2, 5, 6}.
    // Added to {10, 20, 30, 40} it gives {11, 22, 35, 46}; the second producer had no earlier
    // delta and gets its bare share.
    std::vector<std::vector<float>> d = f.backward({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(d[0], (std::vector<float>{11, 22, 35, 46}));
    EXPECT_EQ(d[1], (std::vector<float>{3, 4, 7, 8}));
}

// A (n, 2, 1, 2) producer followed by a (n, 1, 1, 1) one: per sample a[0][0][0], a[1][0][0], a[0][0][1],
// a[1][0][1], b[0][0][0] (channel fastest within the first producer).
TEST(MultiFusionTest, FlatConcatenationIsChannelLastPerProducer) {
    FusionRig f(FusionMode::FlatConcat, 2, {{2, 1, 2}, {1, 1, 1}});
    EXPECT_EQ(f.mFusion->mInC, 5);
    std::vector<float> a = {1, 2, 3, 4, 11, 12, 13, 14}, b = {5, 15};
    EXPECT_EQ(f.forward({a, b}), (std::vector<float>{1, 3, 2, 4, 5, 11, 13, 12, 14, 15}));
    // Feeding Y back as dY must undo the reordering, so the deltas come out as the original a and
    // b.
    std::vector<std::vector<float>> d = f.backward({1, 3, 2, 4, 5, 11, 13, 12, 14, 15});
    EXPECT_EQ(d[0], a);
    EXPECT_EQ(d[1], b);
}

TEST(MultiFusionTest, EveryModesDeltaMatchesFiniteDifferences) {
    struct Case {
        FusionMode mMode;
        std::vector<Shape> mShapes;
    };
    // The product has three factors here, so each delta is dY times two other inputs, which the
    // two-producer test does not reach.
    const Case kCases[] = {{FusionMode::Add, {{2, 2, 3}, {2, 2, 3}}},
                           {FusionMode::Product, {{2, 2, 3}, {2, 2, 3}, {2, 2, 3}}},
                           {FusionMode::ChannelConcat, {{1, 2, 3}, {3, 2, 3}, {2, 2, 3}}},
                           {FusionMode::FlatConcat, {{3, 2, 2}, {1, 1, 1}, {2, 1, 3}}}};
    for (const Case& t : kCases) {
        SCOPED_TRACE(static_cast<int>(t.mMode));
        FusionRig f(t.mMode, 2, t.mShapes);
        std::vector<float> x = randomVector(f.producerCount(), 93u);
        int outCount = 2 * f.mFusion->mOutC * f.mFusion->mOutH * f.mFusion->mOutW;
        checkGradient(
            "fusion delta", x, outCount, GradCheck(),
            [&](const std::vector<float>& in, std::vector<float>& y) { y = f.forward(f.split(in)); },
            [&](const std::vector<float>& dy, std::vector<float>& dx) {
                // Joins the deltas in producer order, the same layout split() cuts, so dx[i]
                // belongs to in[i].
                dx.clear();
                for (const std::vector<float>& d : f.backward(dy)) dx.insert(dx.end(), d.begin(), d.end());
            });
        expectStepTensorsEmpty({f.mFusion.get()});
    }
}

// Producers whose shapes break the mode's rule end the run naming the layer and both shapes.
TEST(MultiFusionTest, ProducersThatDoNotFitEndTheRun) {
    struct Reject {
        FusionMode mMode;
        std::vector<Shape> mShapes;
        const char* mMessage;
    };
    // The messages are regular expressions, which is why the parentheses of the shapes are
    // escaped.
    const Reject kRejects[] = {
        {FusionMode::Add, {{2, 4, 4}, {3, 4, 4}},
         "MFL layer 9: for the sum, producer 21 of shape \\(2, 3, 4, 4\\) does not fit producer 20 of shape "
         "\\(2, 2, 4, 4\\)"},
        {FusionMode::Product, {{2, 4, 4}, {2, 4, 5}}, "MFL layer 9: for the product, producer 21 of shape"},
        {FusionMode::ChannelConcat, {{2, 4, 4}, {3, 4, 4}, {1, 2, 4}},
         "MFL layer 9: for the channel concatenation, producer 22 of shape \\(2, 1, 2, 4\\)"},
    };
    for (const Reject& r : kRejects) {
        SCOPED_TRACE(r.mMessage);
        EXPECT_EXIT(
            {
                dup2(2, 1);
                FusionRig f(r.mMode, 2, r.mShapes);
            },
            testing::ExitedWithCode(1), r.mMessage);
    }
}
