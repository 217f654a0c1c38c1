// The input layer: its shape comes from the configuration, forward hands the batch on and drops its own
// reference, and it writes no weight record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layers/LayerDesc.h"
#include "layers/VexFatherLayer.h"
#include "layers/WeightFile.h"
#include "layers/LayerFactory.h"
#include "layers/basic/InputLayer.h"
#include "memory/MemoryPool.h"
#include "support/LayerRig.h"
#include "support/RunVorn.h"

namespace {

// A batch of 4 samples of 3 x 2 x 5, 120 values in all, over two sequence steps.
LayerDesc inputDesc() {
    LayerDesc desc;
    desc.mType = "INPT";
    desc.mLayerId = 11;
    desc.mMaxSeq = 2;
    desc.mInts = {{"batchNum", 4}, {"channels", 3}, {"height", 2}, {"width", 5}};
    return desc;
}

// Walks the used list of the first sub-pool and counts one per node, so 0 means no range there is
// still held.
int usedRanges(const MemoryPool* pool) {
    int count = 0;
    for (RangeNode* node = pool->mSubPools[0].mUsedList.mHead; node != nullptr; node = node->mNext) ++count;
    return count;
}

// Test-only consumer that only receives (base receiveInput).
class Sink : public VexFatherLayer {};

TEST(InputLayerTest, ShapeComesFromTheConfigurationAndStays) {
    VexFatherLayer* layer = createLayer(inputDesc(), {});
    EXPECT_EQ(layer->mLayerType, 0);
    EXPECT_EQ(layer->mLayerId, 11);
    EXPECT_EQ(layer->mMaxSeq, 2);
    // These values must be ignored: the configured 4 x 3 x 2 x 5 has to survive the call.
    layer->setInputShape(9, 9, 9, 9);
    const std::vector<int> in = {layer->mInN, layer->mInC, layer->mInH, layer->mInW};
    const std::vector<int> out = {layer->mOutC, layer->mOutH, layer->mOutW};
    EXPECT_EQ(in, (std::vector<int>{4, 3, 2, 5}));
    EXPECT_EQ(out, (std::vector<int>{3, 2, 5}));
    LayerRig rig(1 << 12);
    rig.attach(layer);
    layer->initLayer();
    // Index 1 is the second of the two steps; it is sized for a full batch as well.
    EXPECT_EQ(layer->mOutput[1].mCount, 4 * 3 * 2 * 5);
    delete layer;
}

struct ConsumerCase {
    int mConsumers;
    int mRangesAfterForward;  // the shared batch, or one copy per consumer
};

TEST(InputLayerTest, ForwardHandsTheBatchOnAndKeepsNoBlock) {
    const ConsumerCase cases[] = {{1, 1}, {2, 2}};
    for (const ConsumerCase& t : cases) {
        SCOPED_TRACE(t.mConsumers);
        LayerRig rig(1 << 12);
        VexFatherLayer* layer = createLayer(inputDesc(), {});
        rig.attach(layer);
        layer->initLayer();
        // Sized once and never grown, so the element addresses given to the rig and to links stay
        // valid.
        std::vector<Sink> sinks(t.mConsumers);
        std::vector<VexFatherLayer*> links;
        for (Sink& s : sinks) {
            rig.attach(&s);
            s.mInLayerNum = 1;
            s.mMaxSeq = 1;
            s.mInN = 4;
            // 30 = 3 * 2 * 5: the sink takes the batch flattened, with the same 120 values.
            s.mInC = 30;
            s.mInH = s.mInW = 1;
            s.allocStepTensors();
            links.push_back(&s);
        }
        layer->mOutLayerNum = t.mConsumers;
        layer->mOutLayers = new VexFatherLayer*[t.mConsumers];
        for (int i = 0; i < t.mConsumers; ++i) layer->mOutLayers[i] = links[i];

        std::vector<float> batch(120);
        for (int i = 0; i < 120; ++i) batch[i] = 0.5f * i;
        // The batch is placed in the layer's own output, which is where forward takes it from.
        writeBlock(layer->mOutput[0].mBlock, batch);
        layer->forward();
        EXPECT_EQ(layer->mOutput[0].mBlock->mData, nullptr);
        EXPECT_EQ(usedRanges(rig.mMainPool), t.mRangesAfterForward);
        for (Sink& s : sinks) EXPECT_EQ(readBlock(s.mInput[0].mBlock), batch);
        // Dropping the sinks' blocks must bring the count to 0, which shows that the input layer
        // kept no further reference.
        for (Sink& s : sinks) releaseBlock(s.mInput[0].mBlock);
        EXPECT_EQ(usedRanges(rig.mMainPool), 0);
        delete layer;
    }
}

TEST(InputLayerTest, SavesNoRecordAndLoadsNothing) {
    TempDir dir;
    // The weight file name is shared by the whole process, so it is kept here and put back at the
    // end for later tests.
    std::string old = weightFileName();
    setWeightFileName(dir.path("w").c_str());
    VexFatherLayer* layer = createLayer(inputDesc(), {});
    // The save is opened and committed around saveWeight as for any layer; with no record written,
    // no file w_1 may appear.
    beginWeightSave(1);
    layer->saveWeight(1);
    commitWeightSave(1);
    EXPECT_FALSE(fileExists(dir.path("w_1")));
    testing::internal::CaptureStdout();
    layer->loadWeight();
    // Pushes out text still buffered in stdio, so that the capture would see it.
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // not even the missing file is looked at
    setWeightFileName(old.c_str());
    delete layer;
}

}  // namespace
