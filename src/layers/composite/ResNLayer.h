#pragma once
// "RESN": a residual stage. A 3x3 stride-2 "CBA" group halves the spatial size (rounding up) and sets the
// channel count to kerNum; resNum residual units ("RESU") follow in a chain. Output (kerNum, (H-1)/2 + 1,
// (W-1)/2 + 1).
#include <vector>

#include "layers/composite/GroupLayer.h"

class CBAGroupLayer;
class ResUnitLayer;
struct LayerDesc;

class ResNLayer : public GroupLayer {
public:
    // Takes ownership; nodes, forward, update, save, load and the frees in chain order, backward in reverse.
    ResNLayer(CBAGroupLayer* downGroup, const std::vector<ResUnitLayer*>& units);
    // "kerNum", "resNum": creates mDownGroup (one identifier for itself, three for its inner layers), then
    // the units (one identifier each; their groups come with their shapes).
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

    CBAGroupLayer* mDownGroup = nullptr;
    std::vector<ResUnitLayer*> mUnits;
};
