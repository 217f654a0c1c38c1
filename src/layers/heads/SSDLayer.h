#pragma once
// One-stage detection head whose default boxes are those of a 300 x 300 single-shot detector on six maps
// (8732 boxes); matching, mining, loss and delta are those of OneStageDetLayer.
#include <vector>

#include "layers/heads/OneStageDetLayer.h"

class SSDLayer : public OneStageDetLayer {
public:
    SSDLayer(int classCount, int keepTopMatchNum, int lossType);
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

    void buildDefaultBoxes() override;
    const char* keyword() const override { return "SSD"; }
};
