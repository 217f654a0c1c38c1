/*
 * Extends the shared residual branch with a convolution and batch norm as shortcut, and an
 * activation where both paths meet. The base constructor has already added and chained the
 * branch's eight nodes, so only the three new ones are wired here.
 */
#include "layers/composite/BTNK1GroupLayer.h"

#include "layers/LayerDesc.h"
#include "layers/basic/ActiveLayer.h"
#include "layers/basic/BatchNormLayer.h"
#include "layers/basic/ConvLayer.h"

BTNK1GroupLayer::BTNK1GroupLayer(const BottleneckBranch& branch, ConvLayer* conv4, BatchNormLayer* norm4,
                                 ActiveLayer* act3)
    : BottleneckGroupLayer(branch), mConv4(conv4), mNorm4(norm4), mAct3(act3) {
    mGraph.add(mConv4);
    mGraph.add(mNorm4);
    mGraph.add(mAct3);
    mGraph.connect(mConv4, mNorm4);
    mGraph.connect(mNorm3, mAct3);
    mGraph.connect(mNorm4, mAct3);
    mGraph.setForwardOrder(
        {mConv4, mNorm4, mConv1, mNorm1, mAct1, mConv2, mNorm2, mAct2, mConv3, mNorm3, mAct3});
    mEntries = {mConv4, mConv1};
    mExit = mAct3;
}

VexFatherLayer* BTNK1GroupLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    int k = desc.getInt("kerNum");
    int stride = desc.getInt("stride");
    // Separate statements: the inner identifiers follow creation order.
    BottleneckBranch branch = createBranch(desc, k, stride, 4 * k);
    // Stride and output count must equal the branch's for the sum to fit: with K = 64 and S = 2,
    // both paths turn 56 rows into (56 - 1) / 2 + 1 = 28 and give 256 channels.
    ConvLayer* conv4 = createConv(desc, 1, 0, stride, 4 * k);
    BatchNormLayer* norm4 = createNorm(desc);
    ActiveLayer* act3 = createActive(desc);
    return new BTNK1GroupLayer(branch, conv4, norm4, act3);
}
