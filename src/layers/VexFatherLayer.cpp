/*
 * Gives every layer its common behaviour: empty default passes, tensors per sequence step, and the
 * passing of outputs to consumers and of deltas back to producers. A default forward step runs
 * computeY on working blocks and pushes the result into each consumer's input; a default backward
 * step runs computeD and sends the input delta to the producers. Both directions end in
 * deliverBlock, which adds to a target that already has data, so step blocks must be released
 * before the next pass or old values would be added in.
 */
#include "layers/VexFatherLayer.h"

#include <cstdlib>
#include <cstring>

#include "base/Fatal.h"
#include "layers/LayerGraph.h"
#include "memory/MemoryPool.h"

// Frees the link arrays but not the layers they point to, which belong to their graph.
VexFatherLayer::~VexFatherLayer() {
    delete[] mInput;
    delete[] mOutput;
    delete[] mOutDelta;
    delete[] mInDelta;
    delete[] mInLayers;
    delete[] mOutLayers;
    delete[] mInLayerIds;
}

// Empty bodies let a layer override just the passes it has; forward and backward do not fall back
// on forwardDefault and backwardDefault, a layer has to call those itself.
void VexFatherLayer::computeD(DataBlock*, DataBlock*) {}
void VexFatherLayer::computeY(DataBlock*, DataBlock*) {}
void VexFatherLayer::forward() {}
void VexFatherLayer::backward() {}
void VexFatherLayer::updateWeight() {}
void VexFatherLayer::freeForwardBuf() {}
void VexFatherLayer::freeBackwardBuf() {}
void VexFatherLayer::initLayer() {}
void VexFatherLayer::saveWeight(int) {}
void VexFatherLayer::loadWeight() {}
void VexFatherLayer::setInputShape(int, int, int, int) {}
// Recurses through nested groups, as the inner graph calls this for each of its nodes.
void VexFatherLayer::setInference(bool on) {
    mInference = on;
    if (LayerGraph* inner = innerGraph()) inner->setInference(on);
}

LayerGraph* VexFatherLayer::innerGraph() { return nullptr; }

// Totals add up while the largest is a maximum: inner layers with totals 100 and 40 and the same
// largest values give 140 and 100.
VexFatherLayer::ParamFloats VexFatherLayer::paramFloats() {
    ParamFloats sum;
    LayerGraph* inner = innerGraph();
    for (int i = 0; inner != nullptr && i < inner->size(); ++i) {
        ParamFloats one = inner->at(i)->paramFloats();
        sum.mTotal += one.mTotal;
        sum.mLargest = one.mLargest > sum.mLargest ? one.mLargest : sum.mLargest;
    }
    return sum;
}
std::vector<Tensor*> VexFatherLayer::runStateTensors() { return {}; }
// The pointer refers to this object's own counter, so it must not be used after the layer is
// deleted.
std::vector<int*> VexFatherLayer::runStateCounters() { return {&mUpdateCount}; }
void VexFatherLayer::visitParams(const ParamVisitor&) {}

void VexFatherLayer::checkProducerShapes() const {
    // Starts at the second producer, so a layer with one or none passes. Comparing with the first
    // is enough, since equality carries over between the others.
    for (int p = 1; p < mInLayerNum; ++p) {
        const VexFatherLayer* first = mInLayers[0];
        const VexFatherLayer* other = mInLayers[p];
        if (other->mOutC != first->mOutC || other->mOutH != first->mOutH || other->mOutW != first->mOutW)
            fatalError("layer ID %d adds its producers' outputs, but layer ID %d gives %d x %d x %d and layer ID %d "
                       "gives %d x %d x %d\n",
                       mLayerId, first->mLayerId, first->mOutC, first->mOutH, first->mOutW, other->mLayerId,
                       other->mOutC, other->mOutH, other->mOutW);
    }
}

// 1 means plain order, whatever layout the producer offers; a layer that can work in another
// layout overrides this.
int VexFatherLayer::inputChannelBlock(int) const { return 1; }

// Brings source into target in the wanted layout: convert if the layouts differ, then add, share
// or copy.
void deliverBlock(DataBlock* target, const DataBlock* source, bool oneToOne, int layout, int n, int c,
                         int hw) {
    if (source->mChannelBlock != layout) {
        // Adding works float by float, so the source is converted into a temporary first. It is
        // passed with oneToOne false because it dies at the end of this block and must not be
        // shared.
        if (target->mData != nullptr) {
            DataBlock converted(source->mCount, target->mPrimaryPool, target->mBackupPool);
            allocBlock(&converted);
            convertBlockLayout(&converted, layout, source, n, c, hw);
            deliverBlock(target, &converted, false, layout, n, c, hw);
        } else {
            allocBlock(target);
            convertBlockLayout(target, layout, source, n, c, hw);
        }
        return;
    }
    // Data already present comes from another link in the same step, and contributions are summed:
    // 1.5 and then 2 leave 3.5.
    if (target->mData != nullptr) {
        blockAdd(target, 0, source->mData, 0, target->mCount, source->mMemType);
    } else if (oneToOne) {
        // Sharing saves a copy, but is limited to a single link on both sides: with more, a later
        // addition would change a block that others read.
        shareBlock(target, source);
    } else {
        // Shapes of producers are expected to agree; a larger source must still not run past the target.
        allocBlock(target);
        target->mChannelBlock = layout;
        int count = source->mCount < target->mCount ? source->mCount : target->mCount;
        copyFloats(target->mData, target->mMemType, 0, source->mData, source->mMemType, 0, count);
    }
}

// Runs after the input delta is computed; a producer with several consumers collects the sum of
// their deltas.
void VexFatherLayer::sendDeltaToInputs(Tensor* dX) {
    for (int i = 0; i < mInLayerNum; ++i) {
        VexFatherLayer* producer = mInLayers[i];
        if (producer == nullptr) continue;
        bool oneToOne = producer->mOutLayerNum == 1 && mInLayerNum == 1;
        // The delta follows the layout of the producer's output, so that the two match float for
        // float in its backward pass.
        int layout = producer->mOutput[producer->mStep].mBlock->mChannelBlock;
        deliverBlock(producer->mOutDelta[producer->mStep].mBlock, dX->mBlock, oneToOne, layout, mInN, mInC,
                     mInH * mInW);
    }
}

// Writes to the consumer's own current step, not the step of the producer.
void VexFatherLayer::receiveInput(VexFatherLayer* producer, Tensor* t) {
    bool oneToOne = producer->mOutLayerNum == 1 && mInLayerNum == 1;
    // Several producers are added in plain order.
    int layout = mInLayerNum == 1 ? inputChannelBlock(t->mBlock->mChannelBlock) : 1;
    deliverBlock(mInput[mStep].mBlock, t->mBlock, oneToOne, layout, mInN, mInC, mInH * mInW);
}

static Tensor* newStepArray(int count, const int* shape, MemoryPool* primary, MemoryPool* backup) {
    Tensor* tensors = new Tensor[count];
    for (int i = 0; i < count; ++i) tensors[i].init(4, shape, primary, backup);
    return tensors;
}

// Needs the shapes, mMaxSeq and the pools to be set. Old arrays are deleted first, so it may be
// called again after a shape change, but tensor pointers taken earlier become invalid.
void VexFatherLayer::allocStepTensors() {
    const int inShape[4] = {mInN, mInC, mInH, mInW};
    const int outShape[4] = {mInN, mOutC, mOutH, mOutW};
    delete[] mInput;
    delete[] mOutput;
    delete[] mOutDelta;
    delete[] mInDelta;
    mInput = newStepArray(mMaxSeq, inShape, mMainPool, mBackPool);
    mInDelta = newStepArray(mMaxSeq, inShape, mMainPool, mBackPool);
    mOutput = newStepArray(mMaxSeq, outShape, mMainPool, mBackPool);
    mOutDelta = newStepArray(mMaxSeq, outShape, mMainPool, mBackPool);
}

// The leading :: selects the free function; the plain name would find this member.
BlockOwner VexFatherLayer::newBlockLike(const DataBlock* block) const {
    return BlockOwner(::newBlockLike(block, mApiPool));
}

BlockOwner VexFatherLayer::newBlockRange(const DataBlock* block, int offset, int count) const {
    return BlockOwner(::newBlockRange(block, offset, count, mApiPool));
}

BlockOwner VexFatherLayer::newApiBlock(int count) const {
    BlockOwner block(new DataBlock(count, mApiPool, nullptr));
    allocBlock(block.get());
    return block;
}

// There is no output batch size: allocStepTensors uses n for both sides.
void VexFatherLayer::setShapes(int n, int c, int h, int w, int outC, int outH, int outW) {
    mInN = n;
    mInC = c;
    mInH = h;
    mInW = w;
    mOutC = outC;
    mOutH = outH;
    mOutW = outW;
}

// Releases the current step only; blocks of other steps stay for the backward pass through the
// sequence.
void VexFatherLayer::releaseStepBlocks(std::initializer_list<Tensor*> stepArrays) {
    for (Tensor* steps : stepArrays) releaseBlock(steps[mStep].mBlock);
}

void VexFatherLayer::forwardDefault() {
    Tensor& output = mOutput[mStep];
    BlockOwner x = newBlockLike(mInput[mStep].mBlock);
    allocBlock(output.mBlock);
    BlockOwner y = newBlockLike(output.mBlock);
    computeY(y.get(), x.get());
    // Released early so that the pool can reuse its memory before the output is passed on.
    x.reset();
    copyBlockData(output.mBlock, y.get());
    pushOutput(&output);
}

// Returns the working copy of the output delta, which a layer with weights can use for its
// gradients; the caller owns it.
BlockOwner VexFatherLayer::backwardDefault() {
    Tensor& inDelta = mInDelta[mStep];
    allocBlock(inDelta.mBlock);
    // Must be set before sendDeltaToInputs, which compares it with the layout each producer
    // expects.
    inDelta.mBlock->mChannelBlock = mInput[mStep].mBlock->mChannelBlock;  // the input's layout
    BlockOwner dX = newBlockLike(inDelta.mBlock);
    BlockOwner dY = newBlockLike(mOutDelta[mStep].mBlock);
    computeD(dX.get(), dY.get());
    copyBlockData(inDelta.mBlock, dX.get());
    dX.reset();
    sendDeltaToInputs(&inDelta);
    return dY;
}

// Skips computeD when no producer reads the delta, yet still returns the output delta, so callers
// handle both cases alike.
BlockOwner VexFatherLayer::backwardDeltaIfUsed() {
    if (!mInputDeltaUnused) return backwardDefault();
    return newBlockLike(mOutDelta[mStep].mBlock);
}

void VexFatherLayer::setInputDeltaUnused() { mInputDeltaUnused = true; }

// The returned block is dropped at once, which frees it.
void VexFatherLayer::backwardNoWeight() { backwardDefault(); }

// A layer without consumers, such as the last one, simply sends nothing.
void VexFatherLayer::pushOutput(Tensor* t) {
    for (int i = 0; i < mOutLayerNum; ++i) mOutLayers[i]->receiveInput(this, t);
}
