/*
 * Gives the shared one-stage head its YOLOv3 table; the records filled by buildDefaultBoxes must
 * match the kYolo3BoxCount that the constructor passes on.
 */
#include "layers/heads/YOLO3Layer.h"

#include "layers/heads/DefaultBoxes.h"

YOLO3Layer::YOLO3Layer(int classCount, int keepTopMatchNum, int lossType)
    : OneStageDetLayer(classCount, keepTopMatchNum, lossType, kYolo3BoxCount) {}

VexFatherLayer* YOLO3Layer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    return createOneStageDet<YOLO3Layer>(desc);
}

void YOLO3Layer::buildDefaultBoxes() { fillYolo3DefaultBoxes(newDefaultBoxTable(), mClassCount); }
