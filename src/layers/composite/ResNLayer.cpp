/*
 * Assembles a residual stage as one straight chain. create makes the down-sampling group first and
 * the units after it, and the constructor adds them to mGraph in that order, linking each to the
 * one before.
 */
#include "layers/composite/ResNLayer.h"

#include "base/Fatal.h"
#include "layers/LayerDesc.h"
#include "layers/LayerFactory.h"
#include "layers/composite/CBAGroupLayer.h"
#include "layers/composite/ResUnitLayer.h"

ResNLayer::ResNLayer(CBAGroupLayer* downGroup, const std::vector<ResUnitLayer*>& units)
    : mDownGroup(downGroup), mUnits(units) {
    VexFatherLayer* previous = mDownGroup;
    mGraph.add(mDownGroup);
    for (ResUnitLayer* unit : mUnits) {
        mGraph.add(unit);
        mGraph.connect(previous, unit);
        previous = unit;
    }
    // With resNum 0 the loop does not run and previous is still mDownGroup, so the group is both
    // the entry and the exit.
    mEntries = {mDownGroup};
    mExit = previous;
    mFreeOrder = WalkOrder::kAdded;
}

VexFatherLayer* ResNLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    int resNum = desc.getInt("resNum");
    if (resNum < 0) fatalError("RESN layer %d: resNum %d must not be negative\r\n", desc.mLayerId, resNum);
    CBAGroupLayer* down = CBAGroupLayer::createInner(desc, 3, 1, 2, desc.getInt("kerNum"));
    std::vector<ResUnitLayer*> units;
    for (int i = 0; i < resNum; ++i) units.push_back(static_cast<ResUnitLayer*>(createInnerLayer(desc, "RESU")));
    return new ResNLayer(down, units);
}
