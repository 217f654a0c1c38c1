#pragma once
// Average pooling ("AVEPOOL": K x K windows, stride K, divided by K*K) and its upsampling ("AVEUS": each value
// repeated over a K x K block), with four independent pads; an AVEPOOL with `global` 1 averages each whole
// plane to one value instead. No parameters.
#include <vector>

#include "layers/LayerHelpers.h"
#include "layers/VexFatherLayer.h"

struct LayerDesc;

class AvePoolLayer : public VexFatherLayer {
public:
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);
    // mode AvePool or AveUnpool.
    AvePoolLayer(PoolMode mode, int kerSizeIn, int rtPadIn, int rbPadIn, int clPadIn, int crPadIn,
                 bool globalIn = false);

    void computeD(DataBlock* dX, DataBlock* dY) override;
    void computeY(DataBlock* y, DataBlock* x) override;
    void forward() override;
    void backward() override;         // counts an update although there is nothing to learn
    void freeForwardBuf() override;   // the step's input and output
    void freeBackwardBuf() override;  // the step's input delta and output delta
    void initLayer() override;
    void setInputShape(int n, int c, int h, int w) override;

    int kerSize = 2;
    int rtPad = 0, rbPad = 0, clPad = 0, crPad = 0;
    PoolMode mMode = PoolMode::AvePool;
    bool mGlobal = false;  // AVEPOOL over the whole plane: output 1 x 1, divided by H*W
};
