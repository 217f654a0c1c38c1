// The step protocol of the layer base class: sharing in chains, copies and sums where links fan out or in,
// the per-step tensor arrays, and the working copies when the API pool's memory type differs.
#include <gtest/gtest.h>

#include <vector>

#include "config/Network.h"
#include "layers/VexFatherLayer.h"
#include "layers/basic/InputLayer.h"
#include "memory/MemoryPool.h"
#include "support/LayerRig.h"
#include "support/ScaleLayer.h"

namespace {

// Height and width are 1, so a batch is n * c floats: n = 2 and c = 3 take 6 values. The output
// shape is set by hand along with the input shape. The caller owns the layer until a graph takes
// it.
InputLayer* makeInput(int id, int n, int c, int maxSeq = 1) {
    InputLayer* layer = new InputLayer;
    layer->mLayerId = id;
    layer->mMaxSeq = maxSeq;
    layer->mInN = n;
    layer->mInC = layer->mOutC = c;
    layer->mInH = layer->mInW = layer->mOutH = layer->mOutW = 1;
    return layer;
}

// Links, shapes and initialises a hand-made network on the rig's pools; owns the layers.
struct TestNet {
    // The order matters. Pools are attached and all layers added first, then the producer IDs are
    // turned into links, then shapes travel along those links, and only then do the layers
    // initialise with known shapes and pools.
    TestNet(LayerRig& rig, const std::vector<VexFatherLayer*>& layers) {
        for (VexFatherLayer* layer : layers) {
            rig.attach(layer);
            mNet.mGraph.add(layer);
        }
        linkNetworkLayers(&mNet);
        passInputShapes(&mNet);
        mNet.mGraph.initLayers();
    }
    // The index is the position in the constructor's list and not the layer ID: net[1] is the
    // layer with ID 2.
    VexFatherLayer* operator[](int i) { return mNet.mGraph.at(i); }
    void forwardAll() { mNet.mGraph.forwardAndFree(); }
    Network mNet;  // its graph owns the layers
};

// Holders of the pool range that starts at ptr; 0 when the range is free.
int holders(const MemoryPool* pool, const float* ptr) {
    for (RangeNode* node = pool->mSubPools[0].mUsedList.mHead; node != nullptr; node = node->mNext)
        if (node->mData == ptr) return node->mRefCount;
    return 0;
}

std::vector<float> scaled(const std::vector<float>& v, float s) {
    std::vector<float> out(v);
    for (float& x : out) x *= s;
    return out;
}

// Fills the output tensor of the input layer's current step, so mStep has to be set before the
// call. The block needs memory before the batch is written to it.
void writeBatch(VexFatherLayer* input, const std::vector<float>& batch) {
    DataBlock* block = input->mOutput[input->mStep].mBlock;
    allocBlock(block);
    writeBlock(block, batch);
}

TEST(VexFatherLayerTest, ChainSharesInputsAndDeltasAndReleasesInOrder) {
    LayerRig rig(1 << 16);
    TestNet net(rig, {makeInput(1, 2, 3), new ScaleLayer(2, {1}, 2.f), new ScaleLayer(3, {2}, 3.f),
                      new ScaleLayer(4, {3}, 0.5f)});
    VexFatherLayer* a = net[1];
    VexFatherLayer* b = net[2];
    VexFatherLayer* c = net[3];
    const std::vector<float> x = {1, 2, 3, 4, 5, 6};

    writeBatch(net[0], x);
    // The address is saved now because forward clears this pointer; the later checks follow the
    // range through the pool by its address.
    float* batchMemory = net[0]->mOutput[0].mBlock->mData;
    net[0]->forward();
    EXPECT_EQ(net[0]->mOutput[0].mBlock->mData, nullptr);  // the input layer dropped its reference
    EXPECT_EQ(a->mInput[0].mBlock->mData, batchMemory);
    // The single holder is now A's input: the batch was handed on, not copied.
    EXPECT_EQ(holders(rig.mMainPool, batchMemory), 1);

    a->forward();
    float* aOut = a->mOutput[0].mBlock->mData;
    EXPECT_EQ(b->mInput[0].mBlock->mData, aOut);
    // The two holders are A's output and B's input, which share one range.
    EXPECT_EQ(holders(rig.mMainPool, aOut), 2);
    releaseBlock(a->mOutput[0].mBlock);
    EXPECT_EQ(holders(rig.mMainPool, aOut), 1);      // still allocated: B holds it
    EXPECT_EQ(readBlock(b->mInput[0].mBlock), scaled(x, 2.f));
    // A's input was the last holder of the batch, so this call returns the range to the pool.
    a->freeForwardBuf();
    EXPECT_EQ(holders(rig.mMainPool, batchMemory), 0);

    b->forward();
    b->freeForwardBuf();
    EXPECT_EQ(holders(rig.mMainPool, aOut), 0);      // B's release was the last one
    EXPECT_EQ(c->mInput[0].mBlock->mData, b->mOutput[0].mBlock->mData);
    c->forward();
    // The factors multiply to 2 * 3 * 0.5 = 3, so an input of 1 leaves the chain as 3.
    EXPECT_EQ(layerOutput(c), scaled(x, 3.f));

    const std::vector<float> g = {1, -1, 2, -2, 3, -3};
    // C has no consumer that could send it a delta, so the test supplies one. Each layer's
    // backward then shares its input delta with the producer before it.
    setLayerOutDelta(c, g);
    c->backward();
    EXPECT_EQ(b->mOutDelta[0].mBlock->mData, c->mInDelta[0].mBlock->mData);
    c->freeBackwardBuf();
    b->backward();
    EXPECT_EQ(a->mOutDelta[0].mBlock->mData, b->mInDelta[0].mBlock->mData);
    b->freeBackwardBuf();
    a->backward();
    EXPECT_EQ(net[0]->mOutDelta[0].mBlock->mData, a->mInDelta[0].mBlock->mData);
    // A delta of 1 becomes 0.5 after C, 1.5 after B and 3 after A.
    EXPECT_EQ(readBlock(net[0]->mOutDelta[0].mBlock), scaled(g, 0.5f * 3.f * 2.f));
}

// Memory types of the API pool and of the main pool. The four cases cover both equal and both
// mixed pairs; 1 is host memory and 0 device memory.
struct MemCase {
    int mApiType, mMainType;
};
const MemCase kMemCases[] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};

// in -> A; A -> B and A -> C; B and C -> D.
TEST(VexFatherLayerTest, FanOutCopiesAndFanInSumsOutputsAndDeltas) {
    for (const MemCase& m : kMemCases) {
        SCOPED_TRACE(testing::Message() << "api " << m.mApiType << " main " << m.mMainType);
        LayerRig rig(1 << 16, m.mApiType, m.mMainType, m.mMainType);
        TestNet net(rig, {makeInput(1, 2, 2), new ScaleLayer(2, {1}, 1.5f), new ScaleLayer(3, {2}, 2.f),
                          new ScaleLayer(4, {2}, 3.f), new ScaleLayer(5, {3, 4}, 0.5f)});
        VexFatherLayer *a = net[1], *b = net[2], *c = net[3], *d = net[4];
        ASSERT_EQ(a->mOutLayerNum, 2);
        EXPECT_EQ(a->mOutLayers[0], b);
        EXPECT_EQ(a->mOutLayers[1], c);
        ASSERT_EQ(d->mInLayerNum, 2);

        const std::vector<float> x = {1, -2, 4, 8};
        writeBatch(net[0], x);
        net[0]->forward();
        net[0]->freeForwardBuf();
        a->forward();
        float* aOut = a->mOutput[0].mBlock->mData;
        // With two consumers the output is copied and not shared: all three addresses must differ
        // while the values agree.
        EXPECT_NE(b->mInput[0].mBlock->mData, aOut);
        EXPECT_NE(c->mInput[0].mBlock->mData, aOut);
        EXPECT_NE(b->mInput[0].mBlock->mData, c->mInput[0].mBlock->mData);
        EXPECT_EQ(readBlock(b->mInput[0].mBlock), scaled(x, 1.5f));
        EXPECT_EQ(readBlock(c->mInput[0].mBlock), scaled(x, 1.5f));
        a->freeForwardBuf();
        for (VexFatherLayer* layer : {b, c}) {
            layer->forward();
            layer->freeForwardBuf();
        }
        // D's input is the sum over both producers. For x = 1, A gives 1.5, B gives 3 and C gives
        // 4.5, which makes 7.5; D halves that to 3.75.
        EXPECT_EQ(readBlock(d->mInput[0].mBlock), scaled(x, 1.5f * 2.f + 1.5f * 3.f));
        d->forward();
        d->freeForwardBuf();
        EXPECT_EQ(layerOutput(d), scaled(x, 3.75f));

        const std::vector<float> g = {2, 4, -6, 1};
        setLayerOutDelta(d, g);
        // Both consumers run before A, because A's output delta is complete only when B and C have
        // each added their share.
        for (VexFatherLayer* layer : {d, c, b, a}) {
            layer->backward();
            layer->freeBackwardBuf();
        }
        // D sends each producer its own copy; A receives B's delta (2 * 0.5 g) plus C's (3 * 0.5 g).
        EXPECT_EQ(readBlock(net[0]->mOutDelta[0].mBlock), scaled(g, 2.5f * 1.5f));
    }
}

TEST(VexFatherLayerTest, EveryStepArrayHoldsMaxSeqTensorsOfTheLayerShape) {
    LayerRig rig(1 << 16);
    TestNet net(rig, {makeInput(1, 4, 5, 3), new ScaleLayer(2, {1}, 1.f, 3)});
    VexFatherLayer* layer = net[1];
    const Tensor* arrays[] = {layer->mInput, layer->mOutput, layer->mOutDelta, layer->mInDelta};
    for (const Tensor* tensors : arrays) {
        // Three is the maxSeq given to both layers, so each array has one tensor per step.
        for (int s = 0; s < 3; ++s) {
            SCOPED_TRACE(s);
            ASSERT_EQ(tensors[s].mNdim, 4);
            EXPECT_EQ(std::vector<int>(tensors[s].mShape, tensors[s].mShape + 4), (std::vector<int>{4, 5, 1, 1}));
            // Initialising sets shapes and pools but takes no memory for the data; a block stays
            // empty until a pass fills it.
            EXPECT_EQ(tensors[s].mBlock->mData, nullptr);
            EXPECT_EQ(tensors[s].mBlock->mPrimaryPool, rig.mMainPool);
            EXPECT_EQ(tensors[s].mBlock->mBackupPool, rig.mBackPool);
        }
    }
    // Steps are independent: step 2's pass leaves step 0 untouched.
    net[0]->mStep = layer->mStep = 2;
    // 4 * 5 * 1 * 1 = 20 values, one full batch for step 2.
    std::vector<float> x(20, 1.f);
    writeBatch(net[0], x);
    net[0]->forward();
    layer->forward();
    EXPECT_EQ(readBlock(layer->mOutput[2].mBlock), x);
    EXPECT_EQ(layer->mOutput[0].mBlock->mData, nullptr);
}

TEST(VexFatherLayerTest, HostProducerIsAddedIntoADeviceInputThroughTheMapping) {
    // Two rigs give the layers separate pools, one set in host memory and one in device memory.
    // They are declared before the layers, so the layers are destroyed first.
    LayerRig hostRig(1 << 12, 1, 1, 1);
    LayerRig deviceRig(1 << 12, 1, 0, 0);
    ScaleLayer producer(1, {}, 1.f);
    // Naming ID 1 twice gives the consumer two producers, so an arriving output is added to its
    // input block instead of being shared with it.
    ScaleLayer consumer(2, {1, 1}, 1.f);
    hostRig.attach(&producer);
    deviceRig.attach(&consumer);
    // These layers are in no graph, so shape and initialisation are given to each directly, in
    // that order.
    for (ScaleLayer* layer : {&producer, &consumer}) {
        layer->setInputShape(1, 3, 1, 1);
        layer->initLayer();
    }
    writeBlock(producer.mOutput[0].mBlock, {1, 2, 3});
    // These values play the part of a contribution that has already arrived. Adding gives 11, 22,
    // 33, while overwriting would leave 1, 2, 3.
    writeBlock(consumer.mInput[0].mBlock, {10, 20, 30});
    // Makes sure that the target really lies in device memory; otherwise the sum below would not
    // cross from one memory type to the other.
    ASSERT_EQ(consumer.mInput[0].mBlock->mMemType, 0);
    consumer.receiveInput(&producer, &producer.mOutput[0]);
    EXPECT_EQ(readBlock(consumer.mInput[0].mBlock), (std::vector<float>{11, 22, 33}));
}

}  // namespace
