#pragma once
// Average pooling ("AVEPOOL": K x K windows, stride K, divided by K*K) and its upsampling ("AVEUS": each value
// repeated over a K x K block), with four independent pads. No parameters.
#include <vector>

#include "layers/VexFatherLayer.h"

struct LayerDesc;

// What a pooling layer does, by its keyword: average or maximum, pooling or its upsampling ("poolMode").
enum class PoolMode { AvePool, AveUnpool, MaxPool, MaxUnpool };
// The keyword of a mode ("AVEPOOL", "AVEUS", "MAXPOOL", "MAXUS"), for messages.
const char* poolModeName(PoolMode mode);

// Output plane of a pooling kind (AVEPOOL, MAXPOOL: (pads + in) / K) or an upsampling kind (AVEUS, MAXUS:
// in*K - pads). Shapes the kernels cannot serve end the process with a message naming the layer: a pad
// outside 0 .. K - 1, a padded pooling input that is not a multiple of K, an empty output.
void poolOutputShape(PoolMode mode, int layerId, int K, int rt, int rb, int cl, int cr, int h, int w, int* outH,
                     int* outW);

class AvePoolLayer : public VexFatherLayer {
public:
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);
    // mode AvePool or AveUnpool.
    AvePoolLayer(PoolMode mode, int kerSizeIn, int rtPadIn, int rbPadIn, int clPadIn, int crPadIn);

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
};
