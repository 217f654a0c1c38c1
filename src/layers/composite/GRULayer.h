#pragma once
// "GRU": a gated recurrent unit that runs a whole sequence inside one training step. Each sample's input
// (C x H x W values in NCHW order, for a vector task the C values of its line) is read as T = C*H*W / inDim
// consecutive steps of inDim values: step t is values t*inDim ... t*inDim + inDim - 1. From the zero state
// h0, each step computes
//   z = update gate([x_t, h]),  r = reset gate([x_t, h]),  hc = candidate([x_t, r ⊙ h]),
//   h' = (1 - z) ⊙ h + z ⊙ hc,
// each gate a chain of hiddenLayNum "FBA" groups to hiddenDim values (GRUGateLayer; sigmoid ends z and r,
// tanh ends hc). The output is the last state, (n, hiddenDim, 1, 1); the backward runs back through the T
// steps, and the input delta gathers the three gates' contributions at every step.
#include <vector>

#include "layers/LayerGraph.h"
#include "layers/VexFatherLayer.h"

class GRUGateLayer;
struct LayerDesc;

class GRULayer : public VexFatherLayer {
public:
    // Creates the update gate's groups, then the reset gate's, then the candidate's (hiddenLayNum each).
    GRULayer(const LayerDesc& values, int hiddenLayNum, int hiddenDim, int inDim);
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);
    ~GRULayer() override;

    void computeY(DataBlock* y, DataBlock* x) override;   // the T steps forward; y = the last state
    void computeD(DataBlock* dX, DataBlock* dY) override; // back through the T steps
    void forward() override;                              // forwardDefault
    void backward() override;                             // backwardDefault; the gates keep their gradients
    // The gates' groups together, group by group from the last to the first (update, reset, candidate).
    void updateWeight() override;
    void saveWeight(int iteration) override;
    void loadWeight() override;
    void visitParams(const ParamVisitor& visit) override;
    LayerGraph* innerGraph() override { return &mGates; }
    // The step's input and output; every gate layer already freed its forward buffers step by step.
    void freeForwardBuf() override;
    // The step's deltas, and every gate's buffers of every sequence step (also after a forward alone).
    void freeBackwardBuf() override;
    // Step tensors, the gates (their step arrays hold T steps) and the T + 1 states.
    void initLayer() override;
    // Fatal, naming the layer, when hiddenDim, inDim or hiddenLayNum is below 1 or c*h*w is not a multiple
    // of inDim.
    void setInputShape(int n, int c, int h, int w) override;

    int mHiddenLayNum = 0;
    int mHiddenDim = 0;
    int mInDim = 0;
    int mSteps = 0;                         // T
    GRUGateLayer* mUpdateGate = nullptr;    // z
    GRUGateLayer* mResetGate = nullptr;     // r
    GRUGateLayer* mCandidate = nullptr;     // hc
    LayerGraph mGates;                      // owns the three gates (not linked: the layer feeds them)
    std::unique_ptr<Tensor[]> mStates;              // T + 1 states of (n, hiddenDim): h0 = 0, then after each step

private:
    // Forms the gate's input of step t from x and h (r ⊙ h when r is not null), runs the gate at step t and
    // returns its output (kept by its last activation until freeBackwardBuf).
    const float* runGate(GRUGateLayer* gate, int t, const float* x, const float* h, const float* r);
    // The gate's output delta of step t, allocated (the gate's backward consumes it).
    float* gateOutDelta(GRUGateLayer* gate, int t);
    // Runs the gate's backward at step t and hands its input delta to dX and dhPrev (dr for the candidate).
    void backGate(GRUGateLayer* gate, int t, float* dX, float* dhPrev, float* dr, const float* h, const float* r);
    const float* gateOutput(GRUGateLayer* gate, int t) const;
    // Visits the gates' groups from the last group to the first, the three gates' groups of one depth together.
    template <class Visit>
    void forEachGroupLastFirst(Visit visit);
};
