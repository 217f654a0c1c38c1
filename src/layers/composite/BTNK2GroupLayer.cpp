#include "layers/composite/BTNK2GroupLayer.h"

#include "base/Fatal.h"
#include "layers/LayerDesc.h"
#include "layers/basic/ActiveLayer.h"
#include "layers/basic/BatchNormLayer.h"
#include "layers/basic/ConvLayer.h"

BTNK2GroupLayer::BTNK2GroupLayer(const BottleneckBranch& branch, ActiveLayer* act3, int kerNum)
    : mConv1(branch.mConv1), mNorm1(branch.mNorm1), mAct1(branch.mAct1), mConv2(branch.mConv2),
      mNorm2(branch.mNorm2), mAct2(branch.mAct2), mConv3(branch.mConv3), mNorm3(branch.mNorm3), mAct3(act3),
      mKerNum(kerNum) {
    buildChain({mConv1, mNorm1, mAct1, mConv2, mNorm2, mAct2, mConv3, mNorm3, mAct3});
    mEntries = {mAct3, mConv1};
    mFreeOrder = WalkOrder::kAdded;
}

VexFatherLayer* BTNK2GroupLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    int k = desc.getInt("kerNum");
    // Separate statements: the inner identifiers follow creation order.
    BottleneckBranch branch = createBottleneckBranch(desc, k / 4, 1, k);
    ActiveLayer* act3 = createInnerActive(desc);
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
