#pragma once
// The loss layer of one-stage object detection. Its input holds, per image, for each default box of its
// table 4 regression values and mClassCount class scores (class 0 the background). forward matches the
// truth boxes to default boxes, mines hard negatives, sums the loss and writes the input delta; backward
// only hands that delta on. The concrete heads differ in their default-box table only. Host arithmetic.
#include <vector>

#include "layers/heads/LossHeadLayer.h"

struct LayerDesc;

class OneStageDetLayer : public LossHeadLayer {
public:
    // classCount = configured classNum + 1 (the background); boxCount: the size of the head's table.
    OneStageDetLayer(int classCount, int keepTopMatchNum, int lossType, int boxCount);
    ~OneStageDetLayer() override;

    void forward() override;
    void backward() override;  // hands on the delta forward made
    void freeBackwardBuf() override;
    void initLayer() override;
    // Output shape = input shape. Fatal, giving both sizes, when an image's input is not
    // mBoxCount x (mClassCount + 4) values.
    void setInputShape(int n, int c, int h, int w) override;

    void takeTargets(const BatchTargets& targets) override;  // the records' pointers and counts are copied
    float batchLoss() const override;                        // mTotalLoss / n

    // Slots 14 ... 16. The base builds no table; matching (both rules, then the positives) and hard negative
    // mining are common to every head.
    virtual void buildDefaultBoxes();
    virtual int matchImage(int image);                      // returns the image's positives
    virtual void mineNegatives(int image, int positives);

    // The keyword the configuration names this head by, for messages.
    virtual const char* keyword() const { return "one-stage head"; }

    TensorOwner mDefaultBoxes;        // mBoxCount x kBoxRecordLength floats in the main pool (back pool backup)
    DetectionSample* mGtRecords = nullptr;  // n records of the batch's truth boxes; arrays not owned
    int* mPosCount = nullptr;               // n
    int* mNegCount = nullptr;               // n
    int mClassCount = 0;
    int mKeepTopMatchNum = 10;
    int mBoxCount = 0;
    float mTotalLoss = 0.f;
    int mLossType = 0;                      // 0 cross-entropy, 1 focal loss

protected:
    float* tableData() const { return mDefaultBoxes->mBlock->mData; }
    // Creates mDefaultBoxes for mBoxCount records in pool memory (the matching kernels read it) and returns its floats.
    float* newDefaultBoxTable();

private:
    float* mPredictions = nullptr;  // host view of the current step's predictions during forward
    int mPerImage = 0;              // prediction values per image
    std::vector<float> mMiningLosses;
    std::vector<float> mMiningBoxes;
};

// The three values every one-stage head reads from its description.
struct OneStageDetDesc {
    int mClassCount;
    int mKeepTopMatchNum;
    int mLossType;
};
OneStageDetDesc readOneStageDetDesc(const LayerDesc& desc);

// The create function of every concrete head (Head takes classCount, keepTopMatchNum, lossType).
template <class Head>
VexFatherLayer* createOneStageDet(const LayerDesc& desc) {
    OneStageDetDesc d = readOneStageDetDesc(desc);
    return new Head(d.mClassCount, d.mKeepTopMatchNum, d.mLossType);
}
