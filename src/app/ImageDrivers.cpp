/*
 * Feeds image batches and their targets to trainStep for three kinds of network. Each train
 * function clears the wait report, builds an EpochTask on its stack and hands it to runEpochLoop.
 * prepare creates the loaders, startEpoch gives them the sample order, runBatch and skipBatch take
 * one batch from each loader, and release adds up the waits and deletes the loaders. Class labels
 * and boxes are found by order position while images arrive in sequence, so position and loader
 * must advance together.
 */
#include "app/ImageDrivers.h"

#include <cstdlib>
#include <vector>

#include "app/TrainingLoop.h"
#include "backend/Random.h"
#include "base/Fatal.h"
#include "config/Network.h"
#include "data/BatchLoader.h"
#include "data/ImageResize.h"
#include "data/DetectionAugment.h"
#include "data/VocSamples.h"
#include "layers/VexFatherLayer.h"

namespace {

// Filled when a task releases its loaders, so it still reads zero while a run is going on.
// Segmentation adds two loaders, so each of its batches counts as two takes.
LoaderWaitReport gLastWait;

// Reads the loader's counters, so it has to be called before the loader is deleted.
void recordWait(const BatchLoader* loader) {
    gLastWait.mWaitNanos += loader->mWaitNanos;
    gLastWait.mTakeCount += loader->mTakeCount;
}

int inputSize(const Network* network) { return network->mGraph.front()->mInH; }

// Order positions an epoch walks: whole global batches of every process's share.
int usableSamples(const Network* network, int n) {
    // With mBatchNum 8 and 4 shares a global batch is 32: 103 samples give 96 and the last 7 order
    // positions are left out, while fewer than 32 samples give 0.
    const int globalBatch = network->mBatchNum * batchShareCount();
    return n - n % globalBatch;
}

// The loader of one process of several reads only that process's share of every global batch.
void startSharedLoader(BatchLoader* loader, const Network* network, int n, const ImageEntry* entries, int channels) {
    const int batchNum = network->mBatchNum;
    startLoader(loader, usableSamples(network, n), batchNum, entries, channels, inputSize(network));
    // With mBatchNum 8, share 2 of 4 passes 16 and 32: where its part of a global batch begins and
    // how long the global batch is.
    setLoaderShare(loader, batchShareIndex() * batchNum, batchShareCount() * batchNum);
}

// Keeps pointers to the entries and labels, not copies, so the caller's arrays must outlive the
// run.
class ImageClassifyEpochs : public EpochTask {
public:
    ImageClassifyEpochs(Network* network, const ImageEntry* entries, const int* labels, int n)
        : mNetwork(network), mEntries(entries), mLabels(labels), mCount(n) {}
    void prepare() override {
        // Room for one batch of labels, overwritten by each runBatch.
        mLabelBuffer = static_cast<int*>(hostAlloc(sizeof(int) * static_cast<size_t>(mNetwork->mBatchNum)));
        mLoader = new BatchLoader();
        mLoader->mMode = LoaderMode::kImages;
        startSharedLoader(mLoader, mNetwork, mCount, mEntries, 3);
    }
    void startEpoch(const int* order, int) override {
        // The workers read through this pointer, so it is set before beginEpoch and the array must
        // stay alive while they run.
        mLoader->mOrder = order;
        beginEpoch(mLoader);
    }
    float runBatch(const int* order, int pos) override {
        // pos is a place in the epoch's order, not a sample number: at pos 16, label k is that of
        // sample order[16 + k], which must be image k of the batch taken next.
        for (int k = 0; k < mNetwork->mBatchNum; ++k) mLabelBuffer[k] = mLabels[order[pos + k]];
        float* batch = takeBatch(mLoader);
        return trainStep(mNetwork, batch, labelTargets(mLabelBuffer, mNetwork->mBatchNum));
    }
    // The batch is taken and dropped, so that the loader's next batch again belongs to the next
    // position.
    void skipBatch(const int*, int) override { takeBatch(mLoader); }
    void release() override {
        recordWait(mLoader);
        delete mLoader;  // joins the workers before the order they read is freed
        mLoader = nullptr;
        free(mLabelBuffer);
        mLabelBuffer = nullptr;
    }

private:
    Network* mNetwork;
    const ImageEntry* mEntries;
    const int* mLabels;
    int mCount;
    BatchLoader* mLoader = nullptr;
    int* mLabelBuffer = nullptr;
};

// Runs an image loader and a label-map loader side by side. They are paired only by getting the
// same order and the same number of takes, so whatever is done to one must be done to the other.
class SegmentationEpochs : public EpochTask {
public:
    SegmentationEpochs(Network* network, const ColourEntry* colours, int colourCount, const ImageEntry* images,
                       const ImageEntry* labelImages, int n)
        : mNetwork(network), mColours(colours), mColourCount(colourCount), mImages(images),
          mLabelImages(labelImages), mCount(n) {}
    void prepare() override {
        mImageLoader = new BatchLoader();
        mImageLoader->mMode = LoaderMode::kImages;
        startSharedLoader(mImageLoader, mNetwork, mCount, mImages, 3);
        // The label-map loader owns its copy of the table; entry k keeps class k.
        mLabelLoader = new BatchLoader();
        mLabelLoader->mMode = LoaderMode::kLabelMaps;
        mLabelLoader->mSegImg = new ReadSegImg(mColours, mColourCount);
        for (int k = 0; k < mLabelLoader->mSegImg->mCount; ++k) mLabelLoader->mSegImg->mTable[k].mClass = k;
        startSharedLoader(mLabelLoader, mNetwork, mCount, mLabelImages, 1);
    }
    void startEpoch(const int* order, int) override {
        mImageLoader->mOrder = order;
        mLabelLoader->mOrder = order;
        beginEpoch(mImageLoader);
        beginEpoch(mLabelLoader);
    }
    float runBatch(const int*, int) override {
        float* batch = takeBatch(mImageLoader);
        float* labels = takeBatch(mLabelLoader);
        const VexFatherLayer* head = mNetwork->mGraph.back();
        const int n = mNetwork->mBatchNum;
        float* resized = nullptr;
        // maps points either at the loader's batch or at the new array in resized, so resized is
        // freed only after trainStep has read it. Without a resize it is null and free does
        // nothing.
        const float* maps = labelMapsAtHeadSize(labels, n, inputSize(mNetwork), head->mInH, head->mInW, &resized);
        float loss = trainStep(mNetwork, batch, labelMapTargets(maps, n));
        free(resized);
        return loss;
    }
    void skipBatch(const int*, int) override {
        // Skipping must drain both loaders, or later images would meet the label maps of other
        // samples.
        takeBatch(mImageLoader);
        takeBatch(mLabelLoader);
    }
    void release() override {
        recordWait(mImageLoader);
        recordWait(mLabelLoader);
        delete mImageLoader;
        delete mLabelLoader;
        mImageLoader = mLabelLoader = nullptr;
    }

private:
    Network* mNetwork;
    const ColourEntry* mColours;
    int mColourCount;
    const ImageEntry* mImages;
    const ImageEntry* mLabelImages;
    int mCount;
    BatchLoader* mImageLoader = nullptr;
    BatchLoader* mLabelLoader = nullptr;
};

// Index i of mEpochRecords and mAugmentSeeds is an order position, not a sample number, which is
// why runBatch finds the boxes of its batch at mEpochRecords + pos.
class DetectionEpochs : public EpochTask {
public:
    DetectionEpochs(Network* network, const ImageEntry* entries, const DetectionSample* samples, int n)
        : mNetwork(network), mEntries(entries), mSamples(samples), mCount(n) {}
    void prepare() override {
        // The same figure startSharedLoader gives the loader, so records are copied for just the
        // positions an epoch walks.
        mUsable = usableSamples(mNetwork, mCount);
        mLoader = new BatchLoader();
        mLoader->mMode = LoaderMode::kImages;
        mLoader->mAugment = augmentLoaderShare;
        startSharedLoader(mLoader, mNetwork, mCount, mEntries, 3);
        mRunSeed = runSeed();  // once: without VORN_SEED it is the clock
        // Sized once here; startEpoch rewrites the values in place, so the array behind data()
        // does not move.
        mAugmentSeeds.assign(static_cast<size_t>(mCount), 0u);
    }
    void startEpoch(const int* order, int epoch) override {
        // The loader augments these copies in place; the records read at start-up stay as read.
        mEpochRecords = static_cast<DetectionSample*>(hostAlloc(sizeof(DetectionSample) * static_cast<size_t>(mCount)));
        // Only the first mUsable records receive copies, yet freeDetectionSamples is given all
        // mCount, so the rest must hold a blank record.
        for (int i = 0; i < mCount; ++i) mEpochRecords[i] = DetectionSample{};
        for (int i = 0; i < mUsable; ++i) mEpochRecords[i] = copyDetectionSample(mSamples[order[i]]);
        // Each seed is made from the run seed, the epoch and the position instead of a shared
        // generator, so it does not depend on which worker takes the sample or when.
        for (int i = 0; i < mCount; ++i) mAugmentSeeds[static_cast<size_t>(i)] = augmentSeed(mRunSeed, epoch, i);
        mTaken = 0;
        mLoader->mOrder = order;
        mLoader->mBoxes = mEpochRecords;
        mLoader->mAugmentSeeds = mAugmentSeeds.data();
        beginEpoch(mLoader);
    }
    float runBatch(const int*, int pos) override {
        float* batch = takeBatch(mLoader);
        ++mTaken;
        return trainStep(mNetwork, batch, detectionTargets(mEpochRecords + pos, mNetwork->mBatchNum));
    }
    void skipBatch(const int*, int) override {
        takeBatch(mLoader);
        ++mTaken;
    }
    void endEpoch() override {
        // After a stop in the middle of an epoch the workers may still augment the next share: the records
        // then live until the loader has ended (release).
        if (mTaken * mNetwork->mBatchNum * batchShareCount() >= mUsable) freeEpochRecords();
    }
    void release() override {
        recordWait(mLoader);
        // The loader goes before the records, because its workers may still be writing to them.
        delete mLoader;
        mLoader = nullptr;
        freeEpochRecords();
    }

private:
    void freeEpochRecords() {
        freeDetectionSamples(mEpochRecords, mCount);
        mEpochRecords = nullptr;
    }

    Network* mNetwork;
    const ImageEntry* mEntries;
    const DetectionSample* mSamples;
    int mCount;
    int mUsable = 0;
    int mTaken = 0;  // batches handed out in this epoch (this process's shares of global batches)
    BatchLoader* mLoader = nullptr;
    DetectionSample* mEpochRecords = nullptr;
    unsigned int mRunSeed = 0;
    std::vector<unsigned int> mAugmentSeeds;  // per order position of the epoch
};

}  // namespace

const float* labelMapsAtHeadSize(const float* maps, int n, int labelSize, int headH, int headW, float** resized) {
    *resized = resizeBilinearFloats(maps, n, labelSize, labelSize, headH, headW);
    return *resized != nullptr ? *resized : maps;
}

void trainImageClassify(Network* network, const ImageEntry* entries, const int* labels, int n) {
    // Cleared at the start of each driver, so the report covers the latest run alone.
    gLastWait = LoaderWaitReport{};
    ImageClassifyEpochs task(network, entries, labels, n);
    runEpochLoop(network, NetType::kImageClassify, n, task);
}

void trainSegmentation(Network* network, const ColourEntry* colours, int colourCount, const ImageEntry* images,
                       const ImageEntry* labelImages, int n) {
    gLastWait = LoaderWaitReport{};
    SegmentationEpochs task(network, colours, colourCount, images, labelImages, n);
    runEpochLoop(network, NetType::kSegmentation, n, task);
}

void trainDetection(Network* network, const ImageEntry* entries, const DetectionSample* samples, int n) {
    gLastWait = LoaderWaitReport{};
    DetectionEpochs task(network, entries, samples, n);
    runEpochLoop(network, NetType::kDetection, n, task);
}

LoaderWaitReport lastLoaderWait() { return gLastWait; }
