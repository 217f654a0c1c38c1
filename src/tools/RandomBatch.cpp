/*
 * Fills a batch with seeded random inputs and targets that fit a network, and runs a training step
 * on it with times per layer. makeRandomBatch looks at the last layer to choose the kind of
 * targets; targets() exposes them as raw pointers, which timedTrainingStep hands to the loss head.
 * The pointers lead into the batch's own vectors, so the batch must outlive their use and stay
 * unchanged meanwhile.
 */
#include "tools/RandomBatch.h"

#include <chrono>
#include <random>

#include "base/Fatal.h"
#include "config/Network.h"
#include "layers/heads/MultiRegressLayer.h"
#include "layers/heads/OneStageDetLayer.h"
#include "layers/heads/SoftMaxImgLayer.h"
#include "layers/heads/SoftMaxVecLayer.h"
#include "memory/MemType.h"

namespace {

// The steady clock never runs backwards, so a difference can't be negative.
double nanosSince(std::chrono::steady_clock::time_point start) {
    return static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

BatchTargets RandomBatch::targets() const {
    BatchTargets t;
    t.mLabels = mLabels.empty() ? nullptr : mLabels.data();
    t.mRows = mValues.empty() ? nullptr : mValues.data();
    t.mLabelMaps = t.mRows;
    t.mDetections = mRecords.empty() ? nullptr : mRecords.data();
    // Labels give the count when there are any, otherwise the detection records do. That is why
    // heads fed from mValues still get a list of zero labels.
    t.mCount = static_cast<int>(mLabels.empty() ? mRecords.size() : mLabels.size());
    return t;
}

RandomBatch makeRandomBatch(Network* network, unsigned int seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    const VexFatherLayer* first = network->mGraph.front();
    VexFatherLayer* last = network->mGraph.back();
    RandomBatch batch;
    batch.mInputs.resize(static_cast<size_t>(first->mInN) * first->mOutC * first->mOutH * first->mOutW);
    for (float& v : batch.mInputs) v = unit(generator);
    const int n = network->mBatchNum;
    if (auto* vec = dynamic_cast<SoftMaxVecLayer*>(last)) {
        // Both bounds are inclusive and classes count from 1 here: 10 channels give labels 1 to
        // 10, whereas the label maps below use 0 to 9.
        std::uniform_int_distribution<int> classes(1, vec->mInC);
        for (int i = 0; i < n; ++i) batch.mLabels.push_back(classes(generator));
    } else if (auto* img = dynamic_cast<SoftMaxImgLayer*>(last)) {
        std::uniform_int_distribution<int> classes(0, img->mInC - 1);
        batch.mValues.resize(static_cast<size_t>(n) * img->mInH * img->mInW);
        for (float& v : batch.mValues) v = static_cast<float>(classes(generator));
        batch.mLabels.assign(static_cast<size_t>(n), 0);  // carries the count only
    } else if (auto* reg = dynamic_cast<MultiRegressLayer*>(last)) {
        batch.mValues.resize(static_cast<size_t>(n) * reg->mOutC);
        for (float& v : batch.mValues) v = unit(generator);
        batch.mLabels.assign(static_cast<size_t>(n), 0);
    } else if (auto* det = dynamic_cast<OneStageDetLayer*>(last)) {
        // Class 0 is never drawn, and mClassCount has to be at least 2 for the range to be valid.
        std::uniform_int_distribution<int> classes(1, det->mClassCount - 1);
        // Boxes stay inside the unit square: the extremes are 0.3 - 0.25 = 0.05 and 0.7 + 0.25 =
        // 0.95.
        std::uniform_real_distribution<float> centre(0.3f, 0.7f), size(0.1f, 0.5f);
        batch.mBoxes.resize(static_cast<size_t>(n) * 4);
        batch.mClasses.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            float* box = batch.mBoxes.data() + static_cast<size_t>(i) * 4;
            box[0] = centre(generator);
            box[1] = centre(generator);
            box[2] = size(generator);
            box[3] = size(generator);
            batch.mClasses[static_cast<size_t>(i)] = classes(generator);
        }
        // The records keep addresses into mBoxes and mClasses, so both vectors need their final
        // size before this loop.
        for (int i = 0; i < n; ++i)
            batch.mRecords.push_back({batch.mBoxes.data() + static_cast<size_t>(i) * 4,
                                      batch.mClasses.data() + i, 1});
    } else {
        fatalError("the last layer (ID %d) is no loss head this build can give random targets to "
                   "(SFMVEC, SFMIMG, REGRESS, YOLO3 or SSD)\n", last->mLayerId);
    }
    return batch;
}

double timedTrainingStep(Network* network, const RandomBatch& batch, std::vector<LayerStepTimes>* times) {
    LayerGraph& graph = network->mGraph;
    // Existing entries are kept and the times below are added to them, so several steps with one
    // vector accumulate.
    times->resize(static_cast<size_t>(graph.size()));
    auto stepStart = std::chrono::steady_clock::now();
    VexFatherLayer* first = graph.front();
    DataBlock* in = first->mOutput[first->mStep].mBlock;
    allocBlock(in);
    // in->mCount values are read, so the batch must come from a network with the same input size.
    copyFloats(in->mData, in->mMemType, 0, batch.mInputs.data(), kMemTypeCpu, 0, in->mCount);
    // The cast is unchecked and relies on the last layer being a loss head, as makeRandomBatch
    // requires.
    static_cast<LossHeadLayer*>(graph.back())->takeTargets(batch.targets());
    graph.skipUnusedInputDeltas();  // as the training step
    for (int i = 0; i < graph.size(); ++i) {
        auto start = std::chrono::steady_clock::now();
        graph.at(i)->forward();
        graph.at(i)->freeForwardBuf();
        (*times)[static_cast<size_t>(i)].mForward += nanosSince(start);
    }
    for (int i = graph.size() - 1; i >= 0; --i) {
        auto start = std::chrono::steady_clock::now();
        graph.at(i)->backward();
        graph.at(i)->freeBackwardBuf();
        (*times)[static_cast<size_t>(i)].mBackward += nanosSince(start);
    }
    // Weights change only after the whole backward pass, so every layer's backward still sees
    // those of the forward pass.
    for (int i = graph.size() - 1; i >= 0; --i) {
        auto start = std::chrono::steady_clock::now();
        graph.at(i)->updateWeight();
        (*times)[static_cast<size_t>(i)].mUpdate += nanosSince(start);
    }
    // Covers the input copy and the target setup too, so it exceeds the sum of this step's layer
    // times.
    return nanosSince(stepStart);
}
