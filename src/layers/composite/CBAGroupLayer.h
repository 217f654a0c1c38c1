#pragma once
// "CBA": convolution, batch normalisation and activation as one layer of the network. The three inner layers
// carry identifiers from nextInnerLayerId and write their own weight records; the group writes none.
#include <string>
#include <vector>

#include "layers/basic/ParamUpdate.h"
#include "layers/composite/GroupLayer.h"

class ActiveLayer;
class BatchNormLayer;
class ConvLayer;
struct LayerDesc;

// The inner convolution's settings; convType "DECONV" (any case) makes a deconvolution.
struct CBAConvParams {
    std::string mConvType = "CONV";
    int mKerSize = 3;
    int mKerNum = 1;
    int mPad = 0;
    int mStride = 1;
    int mDilate = 1;
    int mStandPad = 0;
};

class CBAGroupLayer : public GroupLayer {
public:
    // Creates ConvLayer, BatchNormLayer and ActiveLayer in that order, each with the next inner identifier;
    // the update values go to the first two.
    CBAGroupLayer(int layerId, int maxSeq, const CBAConvParams& conv, float gamma, float beta,
                  const UpdateParams& params, const std::string& activeType);
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

    ConvLayer* mConv = nullptr;
    BatchNormLayer* mNorm = nullptr;
    ActiveLayer* mAct = nullptr;
    // mGraph owns and runs mConv, mNorm, mAct in that order; the convolution decides the output shape.
};
