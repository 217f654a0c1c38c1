/*
 * Gives the shared one-stage head its SSD table; buildDefaultBoxes must fill as many records as
 * the constructor passes to the base, kSsdBoxCount.
 */
#include "layers/heads/SSDLayer.h"

#include "layers/heads/DefaultBoxes.h"

SSDLayer::SSDLayer(int classCount, int keepTopMatchNum, int lossType)
    : OneStageDetLayer(classCount, keepTopMatchNum, lossType, kSsdBoxCount) {}

VexFatherLayer* SSDLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    return createOneStageDet<SSDLayer>(desc);
}

void SSDLayer::buildDefaultBoxes() { fillSsdDefaultBoxes(newDefaultBoxTable(), mClassCount); }
