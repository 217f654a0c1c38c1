#pragma once
// A private chain of inner layers that a composite layer owns and drives from its own slots. To the network
// the composite is one layer; the chain's first layer has no producers and its last no consumers, and the
// composite hands data in and out of the chain itself.
#include <vector>

class VexFatherLayer;

class LayerChain {
public:
    LayerChain() = default;
    ~LayerChain();  // deletes the inner layers in chain order
    LayerChain(const LayerChain&) = delete;
    LayerChain& operator=(const LayerChain&) = delete;

    // Takes ownership and links the layer behind the previous one (producer and consumer lists of one).
    void append(VexFatherLayer* layer);

    // Each inner layer takes the previous one's output shape; the composite gets the input (n, c, h, w) and
    // the last inner layer's output shape.
    void setInputShape(VexFatherLayer* owner, int n, int c, int h, int w);
    // Pools to every inner layer, the owner's step tensors, then initLayer in chain order.
    void initLayer(VexFatherLayer* owner);
    // The owner's input is copied into the first inner layer and released; the chain runs forward; the
    // owner's output shares the last inner layer's output and goes to the owner's consumers.
    void forward(VexFatherLayer* owner);
    // The last inner layer's output delta shares the owner's (whose own reference is released); the chain
    // runs backward in reverse; the owner's input delta shares the first inner layer's and goes to the
    // owner's producers.
    void backward(VexFatherLayer* owner);
    // The owner's output, then every inner layer's buffers in reverse order.
    void freeForwardBuf(VexFatherLayer* owner);
    // The owner's input delta, then every inner layer's buffers in reverse order.
    void freeBackwardBuf(VexFatherLayer* owner);
    // In chain order; inner layers without parameters do nothing.
    void updateWeight();
    void saveWeight(int iteration);
    void loadWeight();

    std::vector<VexFatherLayer*> mLayers;
};
