/*
 * Creates the eight layers of the residual branch and chains them into the group's graph, where
 * the derived groups then attach their shortcut and last activation. The create functions run
 * before the group exists, and the constructor takes over the finished branch.
 */
#include "layers/composite/BottleneckGroupLayer.h"

#include "layers/LayerDesc.h"
#include "layers/LayerFactory.h"
#include "layers/basic/ActiveLayer.h"
#include "layers/basic/BatchNormLayer.h"
#include "layers/basic/ConvLayer.h"

BottleneckGroupLayer::BottleneckGroupLayer(const BottleneckBranch& b)
    : mConv1(b.mConv1), mNorm1(b.mNorm1), mAct1(b.mAct1), mConv2(b.mConv2), mNorm2(b.mNorm2), mAct2(b.mAct2),
      mConv3(b.mConv3), mNorm3(b.mNorm3) {
    buildChain({mConv1, mNorm1, mAct1, mConv2, mNorm2, mAct2, mConv3, mNorm3});
    // The first two norms are each paired with the activation right behind them. mNorm3 is left
    // out because its output must first be summed with the shortcut, and only that sum is
    // activated.
    mNorm1->fuseActivation(mAct1);
    mNorm2->fuseActivation(mAct2);
    mFreeOrder = WalkOrder::kAdded;
}

ConvLayer* BottleneckGroupLayer::createConv(const LayerDesc& group, int kerSize, int pad, int stride, int kerNum) {
    LayerDesc conv = group;
    setPlainConvValues(conv, kerSize, pad, stride, kerNum);
    return static_cast<ConvLayer*>(createInnerLayer(conv, "CONV"));
}

BatchNormLayer* BottleneckGroupLayer::createNorm(const LayerDesc& group) {
    return static_cast<BatchNormLayer*>(createInnerLayer(group, "BN"));
}

ActiveLayer* BottleneckGroupLayer::createActive(const LayerDesc& group) {
    return static_cast<ActiveLayer*>(createInnerLayer(group, "ACTIVE"));
}

BottleneckBranch BottleneckGroupLayer::createBranch(const LayerDesc& group, int width, int stride, int outputs) {
    // Separate statements: the inner identifiers follow creation order.
    BottleneckBranch b;
    // Only this first convolution takes the group's stride, so the other two work on the reduced
    // size and leave H and W unchanged.
    b.mConv1 = createConv(group, 1, 0, stride, width);
    b.mNorm1 = createNorm(group);
    b.mAct1 = createActive(group);
    b.mConv2 = createConv(group, 3, 1, 1, width);
    b.mNorm2 = createNorm(group);
    b.mAct2 = createActive(group);
    b.mConv3 = createConv(group, 1, 0, 1, outputs);
    b.mNorm3 = createNorm(group);
    return b;
}
