#pragma once
// A graph of layers: the nodes in walk order, each node's producers and consumers (the links of the base
// class), shape passing from producers to consumers, and the walks that drive every node's slots. The
// network is one graph; every composite layer owns one for its inner layers.
#include <functional>
#include <vector>

#include "layers/VexFatherLayer.h"

struct MemoryPool;

// Direction of a walk over the nodes: the order they were added in, or the reverse.
enum class WalkOrder { kAdded, kReversed };

// The passes a walk makes over a layer; a forward pass includes the freeForwardBuf that follows it in
// forwardAndFree, a backward pass likewise.
enum class LayerPass { kForward, kBackward, kUpdate };

// Sees every forward, backward and update pass that any graph walk makes (inner graphs of groups too), for
// timing tools. Nothing observes by default, and the walks then pay one test per layer.
class LayerPassObserver {
public:
    virtual ~LayerPassObserver() = default;
    virtual void beforePass(const VexFatherLayer* layer, LayerPass pass) = 0;
    virtual void afterPass(const VexFatherLayer* layer, LayerPass pass) = 0;
};
// Process-wide; null stops observing. The caller keeps the observer alive while it is set.
void setLayerPassObserver(LayerPassObserver* observer);

class LayerGraph {
public:
    LayerGraph() = default;
    ~LayerGraph();  // deletes the nodes in the order they were added
    LayerGraph(const LayerGraph&) = delete;
    LayerGraph& operator=(const LayerGraph&) = delete;

    // Takes ownership; the node's place in the walk order is the order of the calls.
    void add(VexFatherLayer* layer);
    // Runs the forward walks in this order instead of node order (every node once, producers before their
    // consumers): a group whose inner layers are numbered in one order but must run in another. The other
    // walks keep node order.
    void setForwardOrder(std::vector<VexFatherLayer*> order);
    // An edge: producer is appended to the consumer's producer list, and the consumer to the producer's
    // consumer list unless it is there already (a consumer naming a producer twice is one consumer).
    void connect(VexFatherLayer* producer, VexFatherLayer* consumer);
    // Resolves every node's producer IDs (mInLayerIds) to the node of that ID, then connects them in node
    // order, so each consumer list is in node order. Fatal, naming the layer, for two nodes of one ID, an
    // unknown ID, a producer that does not come earlier, a later node without producers, a first node with
    // producers and a node before the last that no node consumes.
    void linkByIds();
    // Every node that has producers, in node order, gets its input shape from them (inputShapeFromProducers);
    // nodes without producers keep the shape they have. A node whose input or output would count more
    // floats than an int holds is fatal, with the true count.
    void passShapes();
    // Marks every node whose producers are all input layers (which read no delta) so that it computes no
    // input delta (VexFatherLayer::setInputDeltaUnused). The training step asks for it; tests that read
    // such deltas do not.
    void skipUnusedInputDeltas();
    // After passShapes: every node's checkProducerShapes, in node order (a node that cannot take its
    // producers together is fatal).
    void checkProducerShapes() const;

    void setPools(MemoryPool* mainPool, MemoryPool* backPool, MemoryPool* apiPool);
    // initLayer of every node in node order; afterEach (if set) runs after each one.
    void initLayers(const std::function<void(VexFatherLayer*)>& afterEach = {});

    void forward();                // forward of every node, in the forward order
    void backward();               // backward of every node, in reverse node order
    // Per node in the forward order: forward, afterForward (if set) while the node's output is there, then
    // freeForwardBuf.
    void forwardAndFree(const std::function<void(VexFatherLayer*)>& afterForward = {});
    // Per node in reverse order: backward, then freeBackwardBuf, then afterEach (if set).
    void backwardAndFree(const std::function<void(VexFatherLayer*)>& afterEach = {});
    void freeForward(WalkOrder order);
    void freeBackward(WalkOrder order);
    void updateWeights(WalkOrder order);
    void saveWeights(int iteration);     // node order
    void loadWeights(int firstNode = 0);  // node order, from the given node on
    void setInference(bool on);           // every node's inference switch (and so their inner layers')
    // visitParams of every node in the given order (the update walk's order when it is the order given to
    // updateWeights).
    void visitParams(WalkOrder order, const ParamVisitor& visit);

    int size() const { return static_cast<int>(mNodes.size()); }
    VexFatherLayer* at(int i) const { return mNodes[static_cast<size_t>(i)]; }
    VexFatherLayer* front() const { return mNodes.front(); }
    VexFatherLayer* back() const { return mNodes.back(); }

private:
    void walk(WalkOrder order, const std::function<void(VexFatherLayer*)>& visit);
    void walkForward(const std::function<void(VexFatherLayer*)>& visit);

    std::vector<VexFatherLayer*> mNodes;
    std::vector<VexFatherLayer*> mForwardOrder;  // empty: node order
};

// The input shape a node takes from its producers, by its mMergeMode: 2 flattens and concatenates every
// producer's output per sample, (n, sum of c * h * w, 1, 1); 3 concatenates channels, (n, sum of c, h, w);
// any other mode takes the first producer's output shape. n (and h, w for mode 3) come from the last
// producer in the concatenating modes, from the first otherwise.
void inputShapeFromProducers(VexFatherLayer* layer);

// Every layer of the graph in node order, each composite followed by the layers of its innerGraph (depth
// first).
void visitLayersDeep(const LayerGraph& graph, const std::function<void(VexFatherLayer*)>& visit);
