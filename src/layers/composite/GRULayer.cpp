/*
 * Runs a whole sequence within one forward and one backward. setInputShape derives the step count,
 * initLayer sizes the states by it, computeY walks the steps upwards, and computeD walks them
 * downwards, reading the states and gate outputs that computeY left. The gates' backward buffers
 * must therefore live until computeD is done. The gates are not linked to each other: runGate and
 * backGate carry values and deltas between them and the states.
 */
#include "layers/composite/GRULayer.h"

#include <utility>

#include "backend/GRURoutines.h"
#include "base/Fatal.h"
#include "layers/LayerDesc.h"
#include "layers/LayerHelpers.h"
#include "layers/composite/FBAGroupLayer.h"
#include "layers/composite/GRUGateLayer.h"

GRULayer::GRULayer(const LayerDesc& values, int hiddenLayNum, int hiddenDim, int inDim)
    : mHiddenLayNum(hiddenLayNum), mHiddenDim(hiddenDim), mInDim(inDim) {
    // A negative count builds empty gates instead of failing here; mHiddenLayNum keeps the raw
    // value for the message in setInputShape.
    int groups = hiddenLayNum > 0 ? hiddenLayNum : 0;
    // Separate statements: the inner identifiers follow creation order.
    mUpdateGate = GRUGateLayer::create(values, groups, hiddenDim, ActiveType::Sigmoid);
    mResetGate = GRUGateLayer::create(values, groups, hiddenDim, ActiveType::Sigmoid);
    mCandidate = GRUGateLayer::create(values, groups, hiddenDim, ActiveType::Tanh);
    mGates.add(mUpdateGate);
    mGates.add(mResetGate);
    mGates.add(mCandidate);
}

VexFatherLayer* GRULayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    return new GRULayer(desc, desc.getInt("hiddenLayNum"), desc.getInt("hiddenDim"), desc.getInt("inDim"));
}

GRULayer::~GRULayer() = default;

void GRULayer::setInputShape(int n, int c, int h, int w) {
    // Must come first, because the step count below divides by mInDim and the gates need at least
    // one group.
    if (mHiddenDim < 1 || mInDim < 1 || mHiddenLayNum < 1)
        fatalError("GRU layer %d: hiddenDim %d, inDim %d and hiddenLayNum %d must each be at least 1\r\n", mLayerId,
                   mHiddenDim, mInDim, mHiddenLayNum);
    // Widened before multiplying, so the product is not formed in int. With c 12, h and w 1, inDim
    // 4 gives 3 steps, while inDim 5 leaves a remainder of 2 and is fatal.
    long long values = static_cast<long long>(c) * h * w;
    if (values % mInDim != 0)
        fatalError("GRU layer %d: an input of %lld values per sample is not a whole number of steps of inDim %d\r\n",
                   mLayerId, values, mInDim);
    mSteps = static_cast<int>(values / mInDim);
    setShapes(n, c, h, w, mHiddenDim, 1, 1);
    for (int g = 0; g < mGates.size(); ++g) {
        setMaxSeqDeep(mGates.at(g), mSteps);
        // A gate sees one step's values joined with the state: inDim 4 and hiddenDim 8 make 12
        // channels.
        mGates.at(g)->setInputShape(n, mInDim + mHiddenDim, 1, 1);
    }
}

void GRULayer::initLayer() {
    allocStepTensors();
    mGates.setPools(mMainPool, mBackPool, mApiPool);
    mGates.initLayers();
    // mStates[t] is the state before step t and mStates[t + 1] the one after it, hence one more
    // than the steps. The blocks are allocated once here, and neither free method releases them.
    mStates.reset(new Tensor[mSteps + 1]);
    const int shape[2] = {mInN, mHiddenDim};
    for (int t = 0; t <= mSteps; ++t) {
        mStates[t].init(2, shape, mMainPool, mBackPool);
        allocBlock(mStates[t].mBlock);
    }
}

// Reads the innermost activation's tensor because runGate has already released the output
// references of the gate and its groups.
const float* GRULayer::gateOutput(GRUGateLayer* gate, int t) const {
    return gate->innermostExit()->mOutput[t].mBlock->mData;
}

const float* GRULayer::runGate(GRUGateLayer* gate, int t, const float* x, const float* h, const float* r) {
    // Each step has its own tensors in the inner layers, so the step must be set through the whole
    // gate before anything is read or run.
    setStepDeep(gate, t);
    DataBlock* in = gate->mInput[t].mBlock;
    // Allocated for each run, since the gate's forward releases its input block.
    allocBlock(in);
    gruGateInput(in->mData, x, h, r, mInN, mInC * mInH * mInW, t * mInDim, mInDim, mHiddenDim);
    gate->forward();
    // Freed at once, so forward buffers do not pile up over the steps; the last activation's
    // output stays for computeD.
    gate->freeForwardBuf();
    return gateOutput(gate, t);
}

void GRULayer::computeY(DataBlock* y, DataBlock* x) {
    const int count = mInN * mHiddenDim;
    zeroBlock(mStates[0].mBlock);
    for (int t = 0; t < mSteps; ++t) {
        const float* h = mStates[t].mBlock->mData;
        const float* z = runGate(mUpdateGate, t, x->mData, h, nullptr);
        const float* r = runGate(mResetGate, t, x->mData, h, nullptr);
        // The reset gate has to run before this, as its output r scales the state the candidate
        // sees.
        const float* hc = runGate(mCandidate, t, x->mData, h, r);
        gruNewState(mStates[t + 1].mBlock->mData, h, z, hc, count);
    }
    // A copy, so that freeing the layer's output leaves the last state alone.
    copyBlockData(y, mStates[mSteps].mBlock);
}

// Also moves the gate to step t, which backGate relies on: call this first for the same gate and
// step.
float* GRULayer::gateOutDelta(GRUGateLayer* gate, int t) {
    setStepDeep(gate, t);
    DataBlock* d = gate->mOutDelta[t].mBlock;
    allocBlock(d);
    return d->mData;
}

void GRULayer::backGate(GRUGateLayer* gate, int t, float* dX, float* dhPrev, float* dr, const float* h,
                        const float* r) {
    gate->backward();
    gruGateInputDelta(dX, dhPrev, dr, gate->mInDelta[t].mBlock->mData, h, r, mInN, mInC * mInH * mInW, t * mInDim,
                      mInDim, mHiddenDim);
}

void GRULayer::computeD(DataBlock* dX, DataBlock* dY) {
    const int count = mInN * mHiddenDim;
    // Cleared once, because the gates' contributions of all steps gather in it.
    zeroBlock(dX);
    BlockOwner dh = newApiBlock(count);          // dL/dh of the state after step t
    BlockOwner dhPrev = newApiBlock(count);      // dL/dh of the state before it
    copyBlockData(dh.get(), dY);
    for (int t = mSteps - 1; t >= 0; --t) {
        const float* h = mStates[t].mBlock->mData;
        const float* z = gateOutput(mUpdateGate, t);
        const float* r = gateOutput(mResetGate, t);
        const float* hc = gateOutput(mCandidate, t);
        float* dz = gateOutDelta(mUpdateGate, t);
        float* dhc = gateOutDelta(mCandidate, t);
        // dhPrev is not cleared between steps, so this call has to set it before the gates add
        // their parts.
        gruStateDelta(dz, dhc, dhPrev->mData, dh->mData, z, h, hc, count);
        float* dr = gateOutDelta(mResetGate, t);
        // The candidate goes back before the reset gate, because it fills dr, the output delta
        // from which the reset gate's backward starts.
        backGate(mCandidate, t, dX->mData, dhPrev->mData, dr, h, r);
        backGate(mUpdateGate, t, dX->mData, dhPrev->mData, nullptr, h, nullptr);
        backGate(mResetGate, t, dX->mData, dhPrev->mData, nullptr, h, nullptr);
        // The delta before step t is the delta after step t - 1. After step 0 the one for h0 is
        // left in dh and dropped, as h0 is a constant.
        std::swap(dh, dhPrev);
    }
    dh.reset();
    dhPrev.reset();
}

void GRULayer::forward() { forwardDefault(); }

void GRULayer::backward() { backwardNoWeight(); }

// With hiddenLayNum 2 the order is update, reset, candidate of group 1, then the same three of
// group 0. Saving and loading both go through here, so weight records are read in the order they
// were written.
template <class Visit>
void GRULayer::forEachGroupLastFirst(Visit visit) {
    GRUGateLayer* gates[3] = {mUpdateGate, mResetGate, mCandidate};
    for (int l = mHiddenLayNum - 1; l >= 0; --l)
        for (GRUGateLayer* gate : gates) visit(gate->mGroups[static_cast<size_t>(l)]);
}

void GRULayer::updateWeight() {
    forEachGroupLastFirst([](FBAGroupLayer* group) { group->updateWeight(); });
}

void GRULayer::saveWeight(int iteration) {
    forEachGroupLastFirst([iteration](FBAGroupLayer* group) { group->saveWeight(iteration); });
}

void GRULayer::loadWeight() {
    forEachGroupLastFirst([](FBAGroupLayer* group) { group->loadWeight(); });
}

void GRULayer::visitParams(const ParamVisitor& visit) {
    forEachGroupLastFirst([&visit](FBAGroupLayer* group) { group->visitParams(visit); });
}

void GRULayer::freeForwardBuf() { releaseStepBlocks({mInput, mOutput}); }

void GRULayer::freeBackwardBuf() {
    releaseStepBlocks({mInDelta, mOutDelta});
    for (int g = 0; g < mGates.size(); ++g) {
        // Freeing acts on the current step only, so each gate is moved through all steps. It ends
        // at the last one, which does no harm because runGate and gateOutDelta set the step again.
        for (int t = 0; t < mSteps; ++t) {
            setStepDeep(mGates.at(g), t);
            mGates.at(g)->freeBackwardBuf();
        }
    }
}
