/*
 * Adds one activation to the shared residual branch and feeds it the group's input directly, so
 * the shortcut has no parameters. The shape is checked before the group passes it on to the inner
 * layers.
 */
#include "layers/composite/BTNK2GroupLayer.h"

#include "base/Fatal.h"
#include "layers/LayerDesc.h"
#include "layers/basic/ActiveLayer.h"
#include "layers/basic/BatchNormLayer.h"
#include "layers/basic/ConvLayer.h"

BTNK2GroupLayer::BTNK2GroupLayer(const BottleneckBranch& branch, ActiveLayer* act3, int kerNum)
    : BottleneckGroupLayer(branch), mAct3(act3), mKerNum(kerNum) {
    mGraph.add(mAct3);
    mGraph.connect(mNorm3, mAct3);
    mEntries = {mAct3, mConv1};
    mExit = mAct3;
}

VexFatherLayer* BTNK2GroupLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    int k = desc.getInt("kerNum");
    // Separate statements: the inner identifiers follow creation order.
    BottleneckBranch branch = createBranch(desc, k / 4, 1, k);
    ActiveLayer* act3 = createActive(desc);
    return new BTNK2GroupLayer(branch, act3, k);
}

void BTNK2GroupLayer::setInputShape(int n, int c, int h, int w) {
    if (mKerNum < 4)
        fatalError("BTNK2 layer %d: kerNum %d gives inner convolutions of kerNum / 4 = 0 channels; it must be at "
                   "least 4\r\n", mLayerId, mKerNum);
    if (c != mKerNum)
        fatalError("BTNK2 layer %d: the input has %d channels but the identity shortcut needs kerNum %d\r\n",
                   mLayerId, c, mKerNum);
    GroupLayer::setInputShape(n, c, h, w);
}
