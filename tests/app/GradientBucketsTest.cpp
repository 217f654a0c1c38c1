// Gradient buckets: the update walk's order, a bucket's sum started as soon as its last layer's backward is
// done, and the sums scaled back (batch means by 1 / processes, batch sums as they are). A stand-in for the
// processes sums each bucket as if every process had computed the same gradients.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/DataParallel.h"
#include "app/GradientBuckets.h"
#include "config/Network.h"
#include "layers/VexFatherLayer.h"
#include "memory/DataBlock.h"
#include "support/ConfigText.h"
#include "support/LayerRig.h"

namespace {

// The sums of `processes` processes that all hold the same buffer: each started sum multiplies it.
class SameOnEveryProcess : public FloatSums {
public:
    explicit SameOnEveryProcess(int processes) : mProcesses(processes) {}
    void start(float* data, int count) override { mStarted.push_back({data, count}); }
    void progress() override { ++mProgressCalls; }
    void finish() override {
        for (const Started& s : mStarted)
            for (int i = 0; i < s.mCount; ++i) s.mData[i] *= static_cast<float>(mProcesses);
        mFinished += static_cast<int>(mStarted.size());
        mStarted.clear();
    }
    struct Started {
        float* mData;
        int mCount;
    };
    int mProcesses;
    std::vector<Started> mStarted;
    int mProgressCalls = 0;
    int mFinished = 0;
};

// INPT 2x3x3 -> CBA (conv 2 -> 2 kernels 3x3 pad 1: 36 weights; BN gamma and beta 2 each) -> FC 3 (54)
// -> BIAS (3) -> SFMVEC. Update walk: BIAS, FC, then the group's conv, BN gamma, BN beta.

std::string networkText() {
    return ConfigText::hostRun()
        .layers(inputLayerXml(1, 2, 3, 3) +
                chainLayerXml("CBA", 2, 1,
                              "<conv>CONV</conv><kerSize>3</kerSize><kerNum>2</kerNum><pad>1</pad>"
                              "<activeType>RELU</activeType>") +
                chainLayerXml("FC", 3, 2, "<outputNum>3</outputNum>") + chainLayerXml("BIAS", 4, 3) +
                chainLayerXml("SFMVEC", 5, 4, "<LossType>SF</LossType>"))
        .text();
}

class GradientBucketsTest : public testing::Test {
protected:
    void SetUp() override {
        ConfigFile file(networkText());
        testing::internal::CaptureStdout();
        mNet = buildNetwork(file.path(), 0);
        testing::internal::GetCapturedStdout();
        // Every gradient gets values 1, 2, 3, ... so that each one's place in a bucket shows.
        float next = 1.0f;
        mNet->mGraph.visitParams(WalkOrder::kReversed, [&](Tensor*, Tensor* gradient, GradientKind kind) {
            if (kind == GradientKind::kNone) return;
            allocBlock(gradient->mBlock);
            std::vector<float> values(static_cast<size_t>(gradient->mBlock->mCount));
            for (float& v : values) v = next++;
            writeBlock(gradient->mBlock, values);
            mGradients.push_back(gradient);
            mKinds.push_back(kind);
            mBefore.push_back(values);
        });
    }
    void TearDown() override { destroyNetwork(mNet); }
    void backward(GradientBuckets& buckets) {
        for (int i = mNet->mGraph.size() - 1; i >= 0; --i) buckets.layerDone(mNet->mGraph.at(i));
    }
    Network* mNet = nullptr;
    std::vector<Tensor*> mGradients;
    std::vector<GradientKind> mKinds;
    std::vector<std::vector<float>> mBefore;
};

TEST_F(GradientBucketsTest, GradientsComeInTheUpdateWalksOrderWithTheirKinds) {
    std::vector<int> counts;
    for (Tensor* g : mGradients) counts.push_back(g->mBlock->mCount);
    EXPECT_EQ(counts, (std::vector<int>{3, 9 * 3 * 2, 2 * 2 * 9, 2, 2}));
    EXPECT_EQ(mKinds, (std::vector<GradientKind>{GradientKind::kBatchMean, GradientKind::kBatchMean,
                                                  GradientKind::kBatchMean, GradientKind::kBatchSum,
                                                  GradientKind::kBatchMean}));
}

TEST_F(GradientBucketsTest, ABucketClosesAtItsSizeAndNeverSplitsALayer) {
    struct Case {
        long long mBucketFloats;
        std::vector<long long> mSizes;
    };
    // Layers with gradients, in backward order: BIAS 3, FC 54, CBA 36 + 2 + 2.
    const Case cases[] = {{1, {3, 54, 40}}, {50, {57, 40}}, {57, {57, 40}}, {58, {97}}, {1 << 20, {97}}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.mBucketFloats);
        SameOnEveryProcess sums(2);
        GradientBuckets buckets(mNet->mGraph, t.mBucketFloats, 2, sums);
        std::vector<long long> sizes;
        for (int b = 0; b < buckets.bucketCount(); ++b) sizes.push_back(buckets.bucketFloats(b));
        EXPECT_EQ(sizes, t.mSizes);
    }
}

TEST_F(GradientBucketsTest, EachBucketStartsWhenItsLastLayerIsDone) {
    SameOnEveryProcess sums(2);
    GradientBuckets buckets(mNet->mGraph, 1, 2, sums);
    const size_t startedAfter[] = {0, 1, 2, 3, 3};  // SFMVEC, BIAS, FC, CBA, INPT
    for (int i = mNet->mGraph.size() - 1, k = 0; i >= 0; --i, ++k) {
        buckets.layerDone(mNet->mGraph.at(i));
        EXPECT_EQ(sums.mStarted.size(), startedAfter[k]) << "after node " << i;
    }
    EXPECT_EQ(sums.mProgressCalls, 5);  // every finished layer lets the started sums move
    // The bias bucket holds the bias gradient as it was.
    ASSERT_GE(sums.mStarted.size(), 1u);
    EXPECT_EQ(std::vector<float>(sums.mStarted[0].mData, sums.mStarted[0].mData + 3), mBefore[0]);
    buckets.finish();
    EXPECT_EQ(sums.mFinished, 3);
}

TEST_F(GradientBucketsTest, SumsOfIdenticalProcessesGiveTheGlobalBatchsGradients) {
    for (int processes : {1, 2, 4}) {
        SCOPED_TRACE(processes);
        for (size_t k = 0; k < mGradients.size(); ++k) writeBlock(mGradients[k]->mBlock, mBefore[k]);
        SameOnEveryProcess sums(processes);
        GradientBuckets buckets(mNet->mGraph, 40, processes, sums);
        for (int step = 0; step < 2; ++step) {  // the buckets are ready again after finish
            SCOPED_TRACE(step);
            for (size_t k = 0; k < mGradients.size(); ++k) writeBlock(mGradients[k]->mBlock, mBefore[k]);
            backward(buckets);
            buckets.finish();
            for (size_t k = 0; k < mGradients.size(); ++k) {
                // A batch mean of processes identical shares is that mean; a batch sum grows with the batch.
                std::vector<float> expected = mBefore[k];
                if (mKinds[k] == GradientKind::kBatchSum)
                    for (float& v : expected) v *= static_cast<float>(processes);
                EXPECT_EQ(readBlock(mGradients[k]->mBlock), expected) << k;
            }
        }
    }
}

TEST_F(GradientBucketsTest, AnEmptyGradientTravelsAsZerosAndComesBackAllocated) {
    DataBlock* bias = mGradients[0]->mBlock;
    releaseBlock(bias);
    ASSERT_EQ(bias->mData, nullptr);
    SameOnEveryProcess sums(2);
    GradientBuckets buckets(mNet->mGraph, 1 << 20, 2, sums);
    backward(buckets);
    ASSERT_EQ(sums.mStarted.size(), 1u);
    EXPECT_EQ(std::vector<float>(sums.mStarted[0].mData, sums.mStarted[0].mData + 3), std::vector<float>(3, 0.0f));
    buckets.finish();
    ASSERT_NE(bias->mData, nullptr);
    EXPECT_EQ(readBlock(bias), std::vector<float>(3, 0.0f));
    EXPECT_EQ(readBlock(mGradients[1]->mBlock), mBefore[1]);
}

TEST_F(GradientBucketsTest, LayersWhoseBackwardDidNotRunAreSentByFinish) {
    SameOnEveryProcess sums(2);
    GradientBuckets buckets(mNet->mGraph, 1, 2, sums);
    buckets.layerDone(mNet->mGraph.at(3));  // BIAS only
    EXPECT_EQ(sums.mStarted.size(), 1u);
    buckets.finish();
    EXPECT_EQ(sums.mFinished, 3);
    EXPECT_EQ(readBlock(mGradients[1]->mBlock), mBefore[1]);
}

TEST_F(GradientBucketsTest, TheHashFollowsLearnedValuesOnly) {
    const uint64_t start = learnedParamHash(mNet->mGraph);
    EXPECT_EQ(learnedParamHash(mNet->mGraph), start);
    // The moving statistics are each process's own: not part of the hash.
    std::vector<Tensor*> learned, state;
    mNet->mGraph.visitParams(WalkOrder::kReversed, [&](Tensor* values, Tensor*, GradientKind kind) {
        (kind == GradientKind::kNone ? state : learned).push_back(values);
    });
    ASSERT_EQ(state.size(), 2u);
    std::vector<float> moving = readBlock(state[0]->mBlock);
    moving[0] += 1.0f;
    writeBlock(state[0]->mBlock, moving);
    EXPECT_EQ(learnedParamHash(mNet->mGraph), start);
    for (Tensor* values : learned) {
        std::vector<float> v = readBlock(values->mBlock);
        const std::vector<float> kept = v;
        v.back() = std::nextafter(v.back(), 1e30f);
        writeBlock(values->mBlock, v);
        EXPECT_NE(learnedParamHash(mNet->mGraph), start);
        writeBlock(values->mBlock, kept);
    }
    EXPECT_EQ(learnedParamHash(mNet->mGraph), start);
}

TEST(DataParallel, FirstDifferingRank) {
    struct Case {
        std::vector<uint64_t> mHashes;
        int mRank;
    };
    const Case cases[] = {{{7}, -1}, {{7, 7}, -1}, {{7, 8}, 1}, {{7, 7, 9, 8}, 2}, {{7, 7, 7, 7}, -1}};
    for (const Case& t : cases) EXPECT_EQ(firstDifferingRank(t.mHashes), t.mRank);
}

}  // namespace
