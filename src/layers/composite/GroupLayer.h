#pragma once
// The base of the composite layers: to the network one layer, inside a graph of inner layers with entries
// and an exit. The group's input is handed to every entry, the exit's output is the group's output; the
// group itself has no parameters and writes no weight records. "CBA" and "FBA" are chains of three.
#include <functional>
#include <initializer_list>
#include <vector>

#include "layers/LayerGraph.h"
#include "layers/VexFatherLayer.h"

class GroupLayer : public VexFatherLayer {
public:
    ~GroupLayer() override;  // the graph deletes the inner layers in the order they were added
    // Each entry gets the group's input shape, the other inner layers theirs from their producers; the exit
    // decides the output shape.
    void setInputShape(int n, int c, int h, int w) override;
    // The group's pools to every inner layer, the group's step tensors, then initLayer in node order.
    void initLayer() override;
    // The group's input is handed to every entry and released; the inner layers run forward in the graph's
    // forward order; the group's output shares the exit's output and goes to the group's consumers. An entry
    // that no inner layer feeds shares the input (as a one-to-one link does); one that also sums inner
    // outputs (an identity path) gets a copy, or it would add them into the producer's output.
    void forward() override;
    // The exit's output delta shares the group's (whose own reference is released); the inner layers run
    // backward in reverse node order; the group's input delta shares the last entry's input delta, the
    // other entries' deltas are added into it in entry order, and it goes to the group's producers.
    void backward() override;
    // The group's output, then every inner layer's buffers in mFreeOrder.
    void freeForwardBuf() override;
    // The group's input delta, then every inner layer's buffers in mFreeOrder.
    void freeBackwardBuf() override;
    // The group's and that of every entry no inner layer feeds (such an entry's input delta is the group's).
    void setInputDeltaUnused() override;
    // The offered layout when every entry takes it, else plain.
    int inputChannelBlock(int offered) const override;
    // In mUpdateOrder; inner layers without parameters do nothing.
    void updateWeight() override;
    void saveWeight(int iteration) override;  // node order
    void loadWeight() override;               // node order
    LayerGraph* innerGraph() override { return &mGraph; }
    void visitParams(const ParamVisitor& visit) override;  // the inner layers in mUpdateOrder, as updateWeight

    LayerGraph mGraph;                       // owns the inner layers
    std::vector<VexFatherLayer*> mEntries;   // receive the group's input, in this order
    VexFatherLayer* mExit = nullptr;         // its output is the group's output
    WalkOrder mUpdateOrder = WalkOrder::kAdded;
    WalkOrder mFreeOrder = WalkOrder::kReversed;

    // The layer whose output is the group's output in the end: the exit, or the exit's own exit for a group.
    VexFatherLayer* innermostExit() const;

protected:
    // Takes ownership of the layers and links each to the next: the first is the entry, the last the exit.
    void buildChain(const std::vector<VexFatherLayer*>& layers);
};

// A layer's mStep, and for a group that of every inner layer (recursively): a layer that runs a sequence
// inside itself drives its inner layers step by step.
void setStepDeep(VexFatherLayer* layer, int step);
// Likewise mMaxSeq, before initLayer sizes the step tensor arrays.
void setMaxSeqDeep(VexFatherLayer* layer, int maxSeq);
