/*
 * Lets a test run a single layer without a network: the rig owns three memory pools and lends them
 * to the layer, and the helpers copy plain vectors in and out of its blocks. A pass writes the
 * input or output delta of the layer's current step, runs the layer, copies the result out and
 * then frees that pass's buffers. The gradient check builds on these passes, a forward coming
 * before the backward that depends on it.
 */
#include "support/LayerRig.h"

#include "layers/LayerTable.h"
#include "support/LayerDescs.h"

#include <gtest/gtest.h>

#include "backend/DeviceRuntime.h"
#include "layers/VexFatherLayer.h"
#include "memory/DataBlock.h"
#include "memory/Tensor.h"

static MemoryPool* makePool(const char* kind, int memType, long long floats) {
    // Pool sizes are given in units of 1.024e9 floats.
    char name[64];
    std::snprintf(name, sizeof(name), "%s pool %s", kind, memType == 1 ? "CPU" : "GPU");
    // The size is converted to the pool's unit: 1,024,000 floats become 0.001.
    return new MemoryPool(name, memType, static_cast<float>(floats) / 1.024e9f);
}

LayerRig::LayerRig(long long floats, int apiType, int mainType, int backType)
    : mApiPool(makePool("API", apiType, floats)),
      mMainPool(makePool("Main", mainType, floats)),
      mBackPool(makePool("Back", backType, floats)) {}

LayerRig::~LayerRig() {
    delete mApiPool;
    delete mMainPool;
    delete mBackPool;
}

// The layer gets plain pointers while the rig keeps ownership, so the rig must outlive the layer's
// use of its pools.
void LayerRig::attach(VexFatherLayer* layer) {
    layer->mApiPool = mApiPool;
    layer->mMainPool = mMainPool;
    layer->mBackPool = mBackPool;
}

LayerDesc layerDesc(int typeCode, int id, const std::map<std::string, float>& floats,
                    const std::map<std::string, int>& ints, int maxSeq) {
    LayerDesc desc = describeLayer(layerTypeName(typeCode), id);
    // Overrides come after the defaults: a key already in the description is replaced, a new one
    // is added.
    desc.mMaxSeq = maxSeq;
    for (const auto& value : floats) desc.mFloats[value.first] = value.second;
    for (const auto& value : ints) desc.mInts[value.first] = value.second;
    return desc;
}

std::vector<float> readBlock(const DataBlock* block) {
    std::vector<float> values(block->mCount);
    if (block->mData == nullptr) {
        ADD_FAILURE() << "reading a block without memory";
        // The failure does not stop the test; the caller gets mCount zeros.
        return values;
    }
    copyFloats(values.data(), 1, 0, block->mData, block->mMemType, 0, block->mCount);
    return values;
}

// The values must number exactly mCount: the check only records a mismatch, and the copy takes its
// length from the block. Memory type 1 in the copy is the vector's CPU side.
void writeBlock(DataBlock* block, const std::vector<float>& values) {
    EXPECT_EQ(static_cast<int>(values.size()), block->mCount);
    if (block->mData == nullptr) allocBlock(block);
    copyFloats(block->mData, block->mMemType, 0, values.data(), 1, 0, block->mCount);
}

void setLayerInput(VexFatherLayer* layer, const std::vector<float>& x) {
    DataBlock* block = layer->mInput[layer->mStep].mBlock;
    allocBlock(block);
    writeBlock(block, x);
}

std::vector<float> layerOutput(const VexFatherLayer* layer) { return readBlock(layer->mOutput[layer->mStep].mBlock); }

void setLayerOutDelta(VexFatherLayer* layer, const std::vector<float>& dy) {
    DataBlock* block = layer->mOutDelta[layer->mStep].mBlock;
    allocBlock(block);
    writeBlock(block, dy);
}

std::vector<float> layerInDelta(const VexFatherLayer* layer) { return readBlock(layer->mInDelta[layer->mStep].mBlock); }

std::vector<float> runLayerForward(VexFatherLayer* layer, const std::vector<float>& x) {
    setLayerInput(layer, x);
    layer->forward();
    // The output is copied out before the forward buffers are freed.
    std::vector<float> y = layerOutput(layer);
    layer->freeForwardBuf();
    return y;
}

std::vector<float> runLayerBackward(VexFatherLayer* layer, const std::vector<float>& dy) {
    setLayerOutDelta(layer, dy);
    layer->backward();
    std::vector<float> dx = layerInDelta(layer);
    layer->freeBackwardBuf();
    return dx;
}

// Frees the backward buffers first, for a forward that no backward has followed.
std::vector<float> runFreshLayerForward(VexFatherLayer* layer, const std::vector<float>& x) {
    layer->freeBackwardBuf();
    return runLayerForward(layer, x);
}

int checkParamGradient(const char* label, std::vector<float> values, int outCount, const GradCheck& cfg,
                       VexFatherLayer* layer, const std::vector<float>& x, Tensor* value, Tensor* grad,
                       LayerForwardFn forward) {
    return checkGradient(
        label, values, outCount, cfg,
        [&](const std::vector<float>& v, std::vector<float>& y) {
            writeBlock(value->mBlock, v);
            y = forward(layer, x);
        },
        [&](const std::vector<float>& dy, std::vector<float>& g) {
            // Dropping the old gradient block keeps an earlier pass's values out of the result.
            // The backward here has no forward of its own and works from the state the last one
            // left in the layer.
            releaseBlock(grad->mBlock);
            runLayerBackward(layer, dy);
            g = readBlock(grad->mBlock);
        });
}

// Looks at step 0 only; the trace adds the layer's ID to a failure message.
void expectStepTensorsEmpty(std::initializer_list<const VexFatherLayer*> layers) {
    for (const VexFatherLayer* layer : layers) {
        SCOPED_TRACE(layer->mLayerId);
        EXPECT_EQ(layer->mInput[0].mBlock->mData, nullptr);
        EXPECT_EQ(layer->mOutput[0].mBlock->mData, nullptr);
        EXPECT_EQ(layer->mInDelta[0].mBlock->mData, nullptr);
        EXPECT_EQ(layer->mOutDelta[0].mBlock->mData, nullptr);
    }
}
