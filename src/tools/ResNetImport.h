#pragma once
// A published ResNet (torchvision's and timm's parameter names: conv1, bn1, layerN.M.convK / bnK,
// layerN.0.downsample.0 / .1, fc) as a vorn configuration and weight file that compute the same network on
// vorn's image input (blue, green, red planes of the bytes times 0.00392):
//
//   INPT → BIAS (−mean, fixed) → CONV 7x7/2 (weights / std, channels reversed) → BN → RELU → MAXPOOL 3x3/2
//   → per block: CONV → BN → RELU → CONV → BN (→ RELU → CONV → BN for bottlenecks), MFL DATA_ADD with the
//     input or its projection (CONV 1x1 → BN), RELU
//   → AVEPOOL global → FC → BIAS → SFMVEC
//
// The input normalisation (x − mean) / std of the model is folded into the first two layers exactly: the
// mean is taken off before the zero-padded convolution (folding it into a bias after the convolution would
// be wrong at the borders) and the convolution weights absorb 1 / std and the byte scale. Batch
// normalisation keeps the model's statistics and eps under the root; the moving statistics move as the
// model's framework moves them (the new batch weighs 0.1), so that fine-tuning keeps the inference form
// sound.
#include <string>

struct ResNetImportRequest {
    std::string mModelPath;   // the safetensors file
    std::string mConfPath;    // the configuration to write
    std::string mWeightPath;  // the weight file to write; the configuration names its file name
    int mSize = 224;          // input side
    int mBatch = 8;           // batchNum
    int mClasses = 0;         // > 0: a fresh classifier of that many classes instead of the model's
    float mBnEps = 1e-5f;
    float mMean[3] = {0.485f, 0.456f, 0.406f};  // red, green, blue, of inputs in 0 .. 1
    float mStd[3] = {0.229f, 0.224f, 0.225f};
    float mLrBase = 0.01f;
    int mMaxIter = 1000;
    int mSaveIter = 1000;
};

struct ResNetImportSummary {
    std::string mArchitecture;  // "ResNet-18", or the block counts when no usual depth fits
    int mLayers = 0;
    int mRecords = 0;
    long long mParameters = 0;  // floats in the weight file
    int mModelClasses = 0;
    int mClasses = 0;           // of the written head
    int mFirstHeadId = 0;       // the classifier's FC
    double mPoolUnits = 0.0;    // each pool's size in units of 1.024e9 floats
};

// Writes both files (whole or not at all). A file that cannot be read or does not hold a ResNet ends the
// process with a message naming the file and the tensor or offset, exit 1.
ResNetImportSummary importResNet(const ResNetImportRequest& request);
