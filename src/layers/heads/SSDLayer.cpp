#include "layers/heads/SSDLayer.h"

#include "layers/heads/DefaultBoxes.h"

SSDLayer::SSDLayer(int classCount, int keepTopMatchNum, int lossType)
    : OneStageDetLayer(classCount, keepTopMatchNum, lossType, kSsdBoxCount) {}

VexFatherLayer* SSDLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    OneStageDetDesc d = readOneStageDetDesc(desc);
    SSDLayer* layer = new SSDLayer(d.mClassCount, d.mKeepTopMatchNum, d.mLossType);
    applyCommonDesc(layer, desc);
    return layer;
}

void SSDLayer::buildDefaultBoxes() { fillSsdDefaultBoxes(newDefaultBoxTable(), mClassCount); }

int SSDLayer::matchImage(int image) { return matchImageByRules(image); }

void SSDLayer::mineNegatives(int image, int positives) { mineHardNegativesOf(image, positives); }
