#pragma once
// "CBA": convolution, batch normalisation and activation as one layer of the network. The three inner layers
// carry identifiers from nextInnerLayerId and write their own weight records; the group writes none.
#include <vector>

#include "layers/composite/GroupLayer.h"

class ActiveLayer;
class BatchNormLayer;
class ConvLayer;
struct LayerDesc;

class CBAGroupLayer : public GroupLayer {
public:
    // Takes ownership of the three inner layers and chains them in that order.
    CBAGroupLayer(ConvLayer* conv, BatchNormLayer* norm, ActiveLayer* act);
    // Creates the inner "CONV" or "DECONV" (by "conv"), "BN" and "ACTIVE" layers in that order from the group's
    // values; the update values go to the first two.
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);
    // An inner "CBA" of a composite (next nextInnerLayerId, then three for its inner layers): a convolution
    // (not a deconvolution) of square kernel kerSize, pad, stride, kerNum outputs, dilation 1, no extra
    // rows; gamma, beta, the update values and activeType from the composite's values.
    static CBAGroupLayer* createInner(const LayerDesc& values, int kerSize, int pad, int stride, int kerNum);

    ConvLayer* mConv = nullptr;
    BatchNormLayer* mNorm = nullptr;
    ActiveLayer* mAct = nullptr;
    // mGraph owns and runs mConv, mNorm, mAct in that order; the convolution decides the output shape.
};
