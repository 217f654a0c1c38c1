/*
 * Ends a one-stage detector and does its training work in forward: while the predictions are
 * mapped to the host, it matches boxes, mines negatives, sums the loss and writes the input delta
 * image by image. backward then just sends that delta on. initLayer must have built the per-image
 * arrays and the box table, and takeTargets must have stored the truth boxes, before forward runs.
 * mPredictions and mPerImage are set by forward for matchImage and mineNegatives, which cannot be
 * used outside it.
 */
#include "layers/heads/OneStageDetLayer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend/DefaultBoxRecord.h"
#include "backend/DeviceRuntime.h"
#include "base/Fatal.h"
#include "layers/LayerDesc.h"
#include "layers/LayerHelpers.h"
#include "layers/heads/DetectionLoss.h"
#include "layers/heads/DetectionMatching.h"
#include "memory/MemType.h"

namespace {
const char* const kImageSeparator =
    "---------------------------------------------------------------------------------------\r\n";
}  // namespace

OneStageDetDesc readOneStageDetDesc(const LayerDesc& desc) {
    // The reader stores classNum one higher: the background is class 0.
    return OneStageDetDesc{desc.getInt("classNum"), desc.getInt("keepTopMatchNum"), desc.getInt("LossType")};
}

OneStageDetLayer::OneStageDetLayer(int classCount, int keepTopMatchNum, int lossType, int boxCount)
    : mClassCount(classCount), mKeepTopMatchNum(keepTopMatchNum), mBoxCount(boxCount), mLossType(lossType) {}

OneStageDetLayer::~OneStageDetLayer() {
    free(mGtRecords);
    free(mPosCount);
    free(mNegCount);
}

void OneStageDetLayer::setInputShape(int n, int c, int h, int w) {
    // The product is formed in 64 bits so that a large shape cannot overflow before the check. For
    // example, 8732 boxes and 21 classes need 8732 x 25 = 218300 values per image.
    const long long perImage = static_cast<long long>(c) * h * w;
    const long long needed = static_cast<long long>(mBoxCount) * (mClassCount + 4);
    if (perImage != needed)
        fatalError("\"%s\" layer ID %d: its input holds %lld values per image, but %d default boxes x (%d classes "
                   "+ 4) need %lld\r\n",
                   keyword(), mLayerId, perImage, mBoxCount, mClassCount, needed);
    setShapes(n, c, h, w, c, h, w);
}

void OneStageDetLayer::initLayer() {
    allocStepTensors();
    // The arrays depend on the batch size, so a repeated call frees the old ones before allocating
    // for the new mInN.
    free(mPosCount);
    free(mNegCount);
    free(mGtRecords);
    // A negative mInN would become a huge number as size_t, so it is taken as 0.
    const size_t n = static_cast<size_t>(mInN > 0 ? mInN : 0);
    mPosCount = static_cast<int*>(hostAlloc(sizeof(int) * n));
    mNegCount = static_cast<int*>(hostAlloc(sizeof(int) * n));
    mGtRecords = static_cast<DetectionSample*>(hostAlloc(sizeof(DetectionSample) * n));
    memset(mPosCount, 0, sizeof(int) * n);
    memset(mNegCount, 0, sizeof(int) * n);
    // hostAlloc'd memory is given a defined empty record per image, so forward has something valid
    // to read even before the first targets.
    for (size_t i = 0; i < n; ++i) mGtRecords[i] = DetectionSample{};
    // One pair of scratch arrays is enough, since the images are mined one after another.
    mMiningLosses.assign(static_cast<size_t>(mBoxCount), 0.0f);
    mMiningBoxes.assign(static_cast<size_t>(mBoxCount), 0.0f);
    buildDefaultBoxes();
}

// Builds no table here. forward reads one, so a head's own version has to obtain it from
// newDefaultBoxTable and fill it.
void OneStageDetLayer::buildDefaultBoxes() {}

float* OneStageDetLayer::newDefaultBoxTable() {
    const int shape[2] = {mBoxCount * kBoxRecordLength, 1};
    mDefaultBoxes.reset(new Tensor(2, shape, mMainPool, mBackPool));  // pool memory: the matching routines launch on it
    allocBlock(mDefaultBoxes->mBlock);
    return tableData();
}

void OneStageDetLayer::takeTargets(const BatchTargets& targets) {
    const int n = targets.mCount < mInN ? targets.mCount : mInN;
    // The record is copied with its pointers, not the arrays behind them, so the truth boxes and
    // classes must stay alive until forward is done.
    for (int i = 0; i < n; ++i) mGtRecords[i] = targets.mDetections[i];
    // A short batch leaves images without targets. Emptying their records keeps the previous
    // batch's boxes from being matched again; such images train on negatives alone.
    for (int i = n; i < mInN; ++i) mGtRecords[i] = DetectionSample{};
}

float OneStageDetLayer::batchLoss() const { return mTotalLoss / static_cast<float>(mInN); }

int OneStageDetLayer::matchImage(int image) {
    const DetectionSample& truth = mGtRecords[image];
    float* table = tableData();
    // The best-box rule goes first so that a truth box gets a box of its own even when its largest
    // IOU is below 0.5.
    matchBestBoxes(table, mBoxCount, truth);
    matchAboveThreshold(table, mBoxCount, truth);
    const float* predictions = mPredictions + static_cast<long long>(image) * mPerImage;
    // The count is kept because detectionImageDelta divides the positives' deltas by it; the
    // return value sets the limit for negatives.
    mPosCount[image] = takePositives(table, mBoxCount, predictions, truth, mClassCount, mLossType, image);
    return mPosCount[image];
}

void OneStageDetLayer::mineNegatives(int image, int positives) {
    const float* predictions = mPredictions + static_cast<long long>(image) * mPerImage;
    // The number actually found is stored, not the limit, since it is the divisor of the
    // negatives' class deltas.
    mNegCount[image] = mineHardNegatives(tableData(), mBoxCount, predictions, mClassCount, mLossType,
                                         negativeLimit(positives, mKeepTopMatchNum), mMiningLosses.data(),
                                         mMiningBoxes.data(), image);
}

void OneStageDetLayer::forward() {
    mTotalLoss = 0.0f;
    Tensor& input = mInput[mStep];
    Tensor& output = mOutput[mStep];
    // The predictions stay where the producer delivered them: the output shares the input's block.
    shareBlock(output.mBlock, input.mBlock);
    // The output already holds a reference to the block, so this gives up the input's share
    // without losing the data. Releasing first could free the predictions.
    releaseBlock(input.mBlock);
    Tensor& inDelta = mInDelta[mStep];
    allocBlock(inDelta.mBlock);
    // detectionImageDelta writes chosen boxes only, so the values of all others have to be 0
    // beforehand.
    zeroBlock(inDelta.mBlock);

    DataBlock* predictionBlock = output.mBlock;
    mPredictions = mapToHost(predictionBlock->mData, predictionBlock->mCount);
    float* delta = mapToHost(inDelta.mBlock->mData, inDelta.mBlock->mCount);
    mPerImage = predictionBlock->mCount / mInN;
    for (int i = 0; i < mInN; ++i) {
        // All images share one table, so an image's loss and delta must be finished before the
        // next one clears the states.
        clearBoxStates(tableData(), mBoxCount);
        int positives = matchImage(i);
        mineNegatives(i, positives);
        float* predictions = mPredictions + static_cast<long long>(i) * mPerImage;
        // Has to come before detectionImageDelta, which reads the regression errors stored here.
        // That call also changes the shared block, so after forward the output holds probabilities
        // for the chosen boxes.
        mTotalLoss += detectionImageLoss(tableData(), mBoxCount, predictions, mGtRecords[i]);
        detectionImageDelta(tableData(), mBoxCount, predictions, delta + static_cast<long long>(i) * mPerImage,
                            mGtRecords[i], mClassCount, mLossType, mPosCount[i], mNegCount[i]);
    }
    printf("%s", kImageSeparator);
    unmapFromHost(inDelta.mBlock->mData, inDelta.mBlock->mCount, delta);
    unmapFromHost(predictionBlock->mData, predictionBlock->mCount, mPredictions);
    // The host pointer is no longer valid after unmapping, so it is not kept.
    mPredictions = nullptr;
}

// The delta was completed in forward, so mInDelta must not be released between the two passes.
void OneStageDetLayer::backward() { sendDeltaToInputs(&mInDelta[mStep]); }

// The predictions and the delta stay until the backward pass is over, as with the other heads.
void OneStageDetLayer::freeBackwardBuf() { releaseStepBlocks({mOutput, mInDelta}); }
