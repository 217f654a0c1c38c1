/*
 * Makes a graph of inner layers behave as one layer. Going forward, the group's input is delivered
 * to the entries, the graph runs, and the exit's output becomes the group's; going backward,
 * deltas take the reverse path and the entries' input deltas are summed. Blocks are mostly shared
 * rather than copied, so references are released as soon as the next holder has its own. The group
 * and its inner layers each index tensors by their own mStep, which setStepDeep keeps equal.
 */
#include "layers/composite/GroupLayer.h"

GroupLayer::~GroupLayer() = default;

void GroupLayer::buildChain(const std::vector<VexFatherLayer*>& layers) {
    VexFatherLayer* previous = nullptr;
    for (VexFatherLayer* layer : layers) {
        mGraph.add(layer);
        if (previous != nullptr) mGraph.connect(previous, layer);
        previous = layer;
    }
    // An empty list leaves no entries and a null mExit; such a group can be constructed, but
    // shaping or running it needs an exit.
    if (mGraph.size() == 0) return;
    mEntries = {mGraph.front()};
    mExit = mGraph.back();
}

void GroupLayer::setInputShape(int n, int c, int h, int w) {
    // Entries come first because passShapes derives the other shapes from their producers; the
    // exit's shape is final only after that.
    for (VexFatherLayer* entry : mEntries) entry->setInputShape(n, c, h, w);
    mGraph.passShapes();
    setShapes(n, c, h, w, mExit->mOutC, mExit->mOutH, mExit->mOutW);
}

void GroupLayer::initLayer() {
    mGraph.setPools(mMainPool, mBackPool, mApiPool);
    allocStepTensors();
    mGraph.initLayers();
}

void GroupLayer::forward() {
    Tensor& input = mInput[mStep];
    for (VexFatherLayer* entry : mEntries) {
        DataBlock* entryInput = entry->mInput[entry->mStep].mBlock;
        // An entry block that already holds data keeps its layout; an empty one takes the layout
        // of the group's input.
        int layout = entryInput->mData != nullptr ? entryInput->mChannelBlock : input.mBlock->mChannelBlock;
        // An entry that no inner layer feeds shares the input, as on a one-to-one link.
        bool alone = entry->mInLayerNum == 0;
        deliverBlock(entryInput, input.mBlock, alone, layout, mInN, mInC, mInH * mInW);
    }
    // Dropped before the inner layers run; a sharing entry keeps the data alive through its own
    // reference.
    releaseBlock(input.mBlock);
    mGraph.forward();
    shareBlock(mOutput[mStep].mBlock, mExit->mOutput[mExit->mStep].mBlock);
    pushOutput(&mOutput[mStep]);
}

void GroupLayer::backward() {
    DataBlock* outDelta = mOutDelta[mStep].mBlock;
    shareBlock(mExit->mOutDelta[mExit->mStep].mBlock, outDelta);
    releaseBlock(outDelta);
    mGraph.backward();
    // What follows only forms and sends the input delta, so the work ends here when no producer
    // needs it.
    if (mInputDeltaUnused) return;
    DataBlock* inDelta = mInDelta[mStep].mBlock;
    const VexFatherLayer* last = mEntries.back();
    shareBlock(inDelta, last->mInDelta[last->mStep].mBlock);
    // Stops short of the last entry, whose delta is already in inDelta; with a single entry
    // nothing is added.
    for (size_t e = 0; e + 1 < mEntries.size(); ++e) {
        const DataBlock* skip = mEntries[e]->mInDelta[mEntries[e]->mStep].mBlock;
        deliverBlock(inDelta, skip, false, inDelta->mChannelBlock, mInN, mInC, mInH * mInW);
    }
    sendDeltaToInputs(&mInDelta[mStep]);
}

void GroupLayer::setInputDeltaUnused() {
    mInputDeltaUnused = true;
    // An entry that inner layers feed as well hands its delta to them.
    for (VexFatherLayer* entry : mEntries)
        if (entry->mInLayerNum == 0) entry->setInputDeltaUnused();
}

// All entries get the same input, so one refusal decides for the group: offered 8, answers of 8
// and 1 give 1.
int GroupLayer::inputChannelBlock(int offered) const {
    for (const VexFatherLayer* entry : mEntries)
        if (entry->inputChannelBlock(offered) != offered) return 1;
    return offered;
}

void GroupLayer::freeForwardBuf() {
    releaseBlock(mOutput[mStep].mBlock);
    mGraph.freeForward(mFreeOrder);
}

void GroupLayer::freeBackwardBuf() {
    releaseBlock(mInDelta[mStep].mBlock);
    mGraph.freeBackward(mFreeOrder);
}

void GroupLayer::updateWeight() { mGraph.updateWeights(mUpdateOrder); }
void GroupLayer::saveWeight(int iteration) { mGraph.saveWeights(iteration); }
void GroupLayer::loadWeight() { mGraph.loadWeights(); }

void GroupLayer::visitParams(const ParamVisitor& visit) { mGraph.visitParams(mUpdateOrder, visit); }

// For a GRU gate this goes from the gate to its last "FBA" group and on to that group's
// activation.
VexFatherLayer* GroupLayer::innermostExit() const {
    VexFatherLayer* exit = mExit;
    while (auto* group = dynamic_cast<GroupLayer*>(exit)) exit = group->mExit;
    return exit;
}

void setStepDeep(VexFatherLayer* layer, int step) {
    layer->mStep = step;
    // Only a GroupLayer is entered; a layer of another kind gets its own mStep set and nothing
    // below it.
    if (auto* group = dynamic_cast<GroupLayer*>(layer))
        for (int i = 0; i < group->mGraph.size(); ++i) setStepDeep(group->mGraph.at(i), step);
}

void setMaxSeqDeep(VexFatherLayer* layer, int maxSeq) {
    layer->mMaxSeq = maxSeq;
    if (auto* group = dynamic_cast<GroupLayer*>(layer))
        for (int i = 0; i < group->mGraph.size(); ++i) setMaxSeqDeep(group->mGraph.at(i), maxSeq);
}
