#pragma once
// Changes the height and width of every plane without interpolation: "CROP" removes TC rows at the top, BC at
// the bottom, LC columns at the left and RC at the right; "EXPAND" adds rows and columns of zeros there.
#include <vector>

#include "layers/VexFatherLayer.h"

struct LayerDesc;

class ChangeSizeLayer : public VexFatherLayer {
public:
    ChangeSizeLayer(int top, int bottom, int left, int right);
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

    void computeD(DataBlock* dX, DataBlock* dY) override;  // the mirror image: the window back, 0 on the border
    void computeY(DataBlock* y, DataBlock* x) override;
    void forward() override;
    void backward() override;
    void freeForwardBuf() override;
    void freeBackwardBuf() override;
    void initLayer() override;
    // Rejects negative amounts, and a CROP that leaves no rows or columns, naming the layer and the shape.
    void setInputShape(int n, int c, int h, int w) override;

    bool expands() const;  // mode 14 ("EXPAND"); any other mode crops

    // mode is the layer type: 13 "CROP", 14 "EXPAND".
    int TC = 0;
    int BC = 0;
    int LC = 0;
    int RC = 0;
};
