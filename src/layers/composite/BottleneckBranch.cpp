/*
 * Builds the layers of a residual branch from one group description, each through createInnerLayer
 * with its type tag. The result only carries the pointers on to its receiver.
 */
#include "layers/composite/BottleneckBranch.h"

#include "layers/LayerDesc.h"
#include "layers/LayerFactory.h"
#include "layers/basic/ActiveLayer.h"
#include "layers/basic/BatchNormLayer.h"
#include "layers/basic/ConvLayer.h"

ConvLayer* createInnerConv(const LayerDesc& group, int kerSize, int pad, int stride, int kerNum) {
    // The values are set on a copy, so the group's own "kerNum" and "stride" stay intact for the
    // layers created after this one. Setting "dilate" and "standPad" as well keeps the group's
    // values for them out of the inner convolution.
    LayerDesc conv = group;
    conv.mInts["kerSize"] = kerSize;
    conv.mInts["pad"] = pad;
    conv.mInts["stride"] = stride;
    conv.mInts["kerNum"] = kerNum;
    conv.mInts["dilate"] = 1;
    conv.mInts["standPad"] = 0;
    return static_cast<ConvLayer*>(createInnerLayer(conv, "CONV"));
}

BatchNormLayer* createInnerNorm(const LayerDesc& group) {
    return static_cast<BatchNormLayer*>(createInnerLayer(group, "BN"));
}

ActiveLayer* createInnerActive(const LayerDesc& group) {
    return static_cast<ActiveLayer*>(createInnerLayer(group, "ACTIVE"));
}

BottleneckBranch createBottleneckBranch(const LayerDesc& group, int width, int stride, int outputs) {
    // Separate statements: the inner identifiers follow creation order.
    BottleneckBranch b;
    b.mConv1 = createInnerConv(group, 1, 0, stride, width);
    b.mNorm1 = createInnerNorm(group);
    b.mAct1 = createInnerActive(group);
    // Pad 1 with kernel 3 and stride 1 keeps the size: H + 2 - 3 + 1 = H.
    b.mConv2 = createInnerConv(group, 3, 1, 1, width);
    b.mNorm2 = createInnerNorm(group);
    b.mAct2 = createInnerActive(group);
    b.mConv3 = createInnerConv(group, 1, 0, 1, outputs);
    b.mNorm3 = createInnerNorm(group);
    return b;
}
