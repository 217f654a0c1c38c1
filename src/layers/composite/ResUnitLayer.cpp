/*
 * Builds a residual unit's three-node graph in the first setInputShape call, because the group
 * widths depend on the input's channel count. Later calls keep that graph and pass the new shape
 * on to GroupLayer.
 */
#include "layers/composite/ResUnitLayer.h"

#include "base/Fatal.h"
#include "layers/composite/CBAGroupLayer.h"
#include "layers/composite/IdentityLayer.h"

ResUnitLayer::ResUnitLayer(const LayerDesc& values) : mValues(values) { mUpdateOrder = WalkOrder::kReversed; }

VexFatherLayer* ResUnitLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    return new ResUnitLayer(desc);
}

void ResUnitLayer::setInputShape(int n, int c, int h, int w) {
    if (c < 2)
        fatalError("RESU layer %d: the input has %d channel(s); a residual unit needs at least 2\r\n", mLayerId, c);
    // Integer division sets the narrow width: c = 64 gives groups of 32 and 64 channels, c = 5
    // gives 2 and 5.
    if (mGroup1 == nullptr) {
        // Separate statements: the inner identifiers follow creation order.
        mGroup1 = CBAGroupLayer::createInner(mValues, 1, 0, 1, c / 2);
        mGroup2 = CBAGroupLayer::createInner(mValues, 3, 1, 1, c);
        mSum = new IdentityLayer();
        mGraph.add(mGroup1);
        mGraph.add(mGroup2);
        mGraph.add(mSum);
        mGraph.connect(mGroup1, mGroup2);
        mGraph.connect(mGroup2, mSum);
        mEntries = {mSum, mGroup1};
        mExit = mSum;
    } else if (c != mGroup2->mOutC) {
        // The groups were created for the first c, so a later call may change n, h and w but not
        // c.
        fatalError("RESU layer %d: built for %d channels, reshaped to %d\r\n", mLayerId, mGroup2->mOutC, c);
    }
    GroupLayer::setInputShape(n, c, h, w);
}
