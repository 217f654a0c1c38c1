#pragma once
// Joins the outputs of several producers into one tensor while they hand them over: element-wise sum,
// element-wise product, flat concatenation of every producer's sample in channel-last order, or concatenation
// along the channels. computeY then only copies; sendDeltaToInputs gives each producer its share of the delta.
// Input and deltas are always added or copied, never shared with a neighbour.
#include <vector>

#include "layers/VexFatherLayer.h"

struct LayerDesc;

// "DATA_FUSION", kept in mMergeMode: how the producers' outputs are joined (and, for the two concatenations,
// how network assembly forms the input shape).
enum class FusionMode {
    Add = 0,            // "DATA_ADD", and a missing or empty element: element-wise sum
    Product = 1,        // "DATA_DOT": element-wise product
    FlatConcat = 2,     // "DATA_CAT_N_HW_C": every producer's sample flattened, channel-last, one after another
    ChannelConcat = 3,  // any other text: concatenation along the channels
};

class MultiFusion : public VexFatherLayer {
public:
    explicit MultiFusion(FusionMode mode);
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

    ~MultiFusion() override;
    // The flat concatenation turns every producer's segment back from (H, W, C) to (C, H, W) order; the other
    // modes copy dY.
    void computeD(DataBlock* dX, DataBlock* dY) override;
    void computeY(DataBlock* y, DataBlock* x) override;  // Y is a copy of X
    // Y is X: the output holds a reference to the input's block (forwardDefault's copy when it cannot).
    void forward() override;
    // As forward: dX holds a reference to dY's block, except for the flat concatenation's reordering.
    void backward() override;
    void freeForwardBuf() override;
    void freeBackwardBuf() override;  // both deltas and, for the product, every producer's kept output
    void initLayer() override;
    // Sum: every producer gets dX. Product: dX times every other producer's output. Concatenations: each
    // producer gets exactly its segment of every sample. Added onto a producer's delta that already holds data
    // (another consumer's share), else copied.
    void sendDeltaToInputs(Tensor* dX) override;
    void receiveInput(VexFatherLayer* producer, Tensor* t) override;
    // The producers' shapes must fit the mode (sum and product: equal shapes; channel concatenation: equal n,
    // H and W; flat concatenation: equal n); otherwise the run ends naming the layer and both shapes.
    void setInputShape(int n, int c, int h, int w) override;
    // The rule of the mode, as setInputShape applies it.
    void checkProducerShapes() const override;

    FusionMode mode() const { return static_cast<FusionMode>(mMergeMode); }

    // Product only: each producer's output of the current step, in mInLayers order (a reference to the
    // producer's block, released with the backward buffers).
    std::unique_ptr<Tensor[]> mProducerOut;

private:
    void join(int index, const Tensor* t);            // producer index's output into X
    void sendShare(int index, const Tensor* dX);      // producer index's share of dX into its delta
    void concatJoin(int index, const DataBlock* src);
    int perSampleCount(int index) const;              // C * H * W of producer index's output
    int segmentOffset(int index) const;               // per-sample offset of producer index's segment in X
};
