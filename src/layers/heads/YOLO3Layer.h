#pragma once
// One-stage detection head whose default boxes are YOLOv3 anchors on three grids (13, 26, 52 cells;
// 10647 boxes); matching, mining, loss and delta are those of OneStageDetLayer.
#include <vector>

#include "layers/heads/OneStageDetLayer.h"

class YOLO3Layer : public OneStageDetLayer {
public:
    YOLO3Layer(int classCount, int keepTopMatchNum, int lossType);
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

    void buildDefaultBoxes() override;
    const char* keyword() const override { return "YOLO3"; }
};
