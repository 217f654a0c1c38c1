#include "layers/heads/YOLO3Layer.h"

#include "layers/heads/DefaultBoxes.h"

YOLO3Layer::YOLO3Layer(int classCount, int keepTopMatchNum, int lossType)
    : OneStageDetLayer(classCount, keepTopMatchNum, lossType, kYolo3BoxCount) {}

VexFatherLayer* YOLO3Layer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    OneStageDetDesc d = readOneStageDetDesc(desc);
    YOLO3Layer* layer = new YOLO3Layer(d.mClassCount, d.mKeepTopMatchNum, d.mLossType);
    applyCommonDesc(layer, desc);
    return layer;
}

void YOLO3Layer::buildDefaultBoxes() { fillYolo3DefaultBoxes(newDefaultBoxTable(), mClassCount); }

int YOLO3Layer::matchImage(int image) { return matchImageByRules(image); }

void YOLO3Layer::mineNegatives(int image, int positives) { mineHardNegativesOf(image, positives); }
