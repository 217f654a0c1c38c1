#pragma once
// Max pooling ("MAXPOOL": K x K windows, stride K unless `stride` sets another, the first maximum in scan
// order wins and its position is recorded) and max unpooling ("MAXUS": each value put back where a named earlier MAXPOOL layer found its
// maximum, every other output 0), with four independent pads. No parameters.
#include <vector>

#include "layers/VexFatherLayer.h"
#include "layers/basic/AvePoolLayer.h"

struct LayerDesc;

class MaxPoolLayer : public VexFatherLayer {
public:
    // "MAXUS" looks its partner up among the earlier layers by saveLayerId; none:
    // "Max encode layers is after decode layer\r\n", exit 1.
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);
    // mode MaxPool or MaxUnpool; saveLayer is the partner of a MaxUnpool and ignored otherwise.
    // strideIn 0 (or kerSizeIn) keeps windows side by side; another stride makes a MAXPOOL's windows
    // overlap (or leave gaps), as (pads + in - K) / S + 1 outputs per axis.
    MaxPoolLayer(PoolMode mode, VexFatherLayer* saveLayer, int kerSizeIn, int rtPadIn, int rbPadIn, int clPadIn,
                 int crPadIn, int strideIn = 0);
    ~MaxPoolLayer() override;  // a MAXUS only drops its share of the maps

    void computeD(DataBlock* dX, DataBlock* dY) override;
    // "MAXPOOL" with stride K takes any layout and keeps it for its output and its maps, unless a "MAXUS"
    // reads the maps (mUnpooled); the overlapping form and "MAXUS" take plain arrays.
    int inputChannelBlock(int offered) const override;
    void computeY(DataBlock* y, DataBlock* x) override;
    void forward() override;
    void backward() override;
    void freeForwardBuf() override;
    void freeBackwardBuf() override;
    void initLayer() override;  // MAXPOOL creates the maps; MAXUS shares its partner's
    // A MAXUS must mirror its partner: its input is the partner's output, its output the partner's input.
    void setInputShape(int n, int c, int h, int w) override;

    int kerSize = 2;
    int rtPad = 0, rbPad = 0, clPad = 0, crPad = 0;
    int mStride = 0;  // 0: the window side
    PoolMode mMode = PoolMode::MaxPool;
    // Windows at a stride other than their side: the overlapping routines serve them.
    bool strided() const { return mStride != 0 && mStride != kerSize; }
    TensorOwner mMaxRowIdx; // per MAXPOOL output element: row of the choice in the unpadded input
    TensorOwner mMaxColIdx; // and its column, as floats
    VexFatherLayer* mSaveLayer = nullptr;  // MAXUS: the MAXPOOL layer whose maps are used
    bool mUnpooled = false;                // MAXPOOL: a MAXUS reads the maps, which then stay plain
};
