/*
 * Owns a list of layers, links them into a network and runs passes over them. linkByIds turns
 * producer IDs into pointers in both directions, after which passShapes carries shapes from
 * producers to consumers, so linking has to come first. The passes are built on walk and
 * walkForward, which fix the visiting order, and on observedPass, which brackets forward, backward
 * and update work with an optional global observer. Backward passes use the reversed node list
 * even when a separate forward order is set.
 */
#include "layers/LayerGraph.h"

#include <climits>
#include <utility>

#include "base/Fatal.h"
#include "layers/VexFatherLayer.h"

namespace {

bool listsLayer(VexFatherLayer* const* layers, int count, const VexFatherLayer* layer) {
    for (int i = 0; i < count; ++i)
        if (layers[i] == layer) return true;
    return false;
}

// Appends to an owned link array of count entries (the base class's producer and consumer lists).
void appendLink(VexFatherLayer**& links, int& count, VexFatherLayer* layer) {
    VexFatherLayer** grown = new VexFatherLayer*[count + 1];
    for (int i = 0; i < count; ++i) grown[i] = links[i];
    grown[count] = layer;
    delete[] links;
    links = grown;
    count += 1;
}

}  // namespace

LayerGraph::~LayerGraph() {
    for (VexFatherLayer* layer : mNodes) delete layer;
}

void LayerGraph::add(VexFatherLayer* layer) { mNodes.push_back(layer); }

// Call this after the last add and connect: the checks see only the nodes and links present now,
// and a node added later would not be visited by walkForward.
void LayerGraph::setForwardOrder(std::vector<VexFatherLayer*> order) {
    std::vector<VexFatherLayer*> placed;
    for (VexFatherLayer* layer : order) {
        bool known = false;
        for (VexFatherLayer* node : mNodes) known = known || node == layer;
        if (!known || listsLayer(placed.data(), static_cast<int>(placed.size()), layer))
            fatalError("layer ID %d: a forward order must name each node of its graph once\n", layer->mLayerId);
        // Producers are sought among the layers placed so far, so each one must stand earlier in
        // the order, not merely belong to the graph.
        for (int p = 0; p < layer->mInLayerNum; ++p)
            if (!listsLayer(placed.data(), static_cast<int>(placed.size()), layer->mInLayers[p]))
                fatalError("layer ID %d runs before its producer ID %d in a forward order\n", layer->mLayerId,
                           layer->mInLayers[p]->mLayerId);
        placed.push_back(layer);
    }
    // Each placed layer is a distinct node of this graph, so equal sizes prove that none was left
    // out. An order of two layers for a graph of three stops here.
    if (placed.size() != mNodes.size()) fatalError("a forward order must name every node of its graph\n");
    mForwardOrder = std::move(order);
}

// A producer may appear several times among a consumer's inputs, and each mention is kept because
// merging goes through them one by one. The reverse link is stored once: a consumer that names the
// same producer twice has two entries in mInLayers, but the producer has one in mOutLayers.
void LayerGraph::connect(VexFatherLayer* producer, VexFatherLayer* consumer) {
    appendLink(consumer->mInLayers, consumer->mInLayerNum, producer);
    if (!listsLayer(producer->mOutLayers, producer->mOutLayerNum, consumer))
        appendLink(producer->mOutLayers, producer->mOutLayerNum, consumer);
}

namespace {

// Producers are found by ID and weight records are keyed by it: two nodes of one ID cannot be told apart.
void rejectDuplicateIds(const std::vector<VexFatherLayer*>& nodes) {
    for (size_t i = 0; i < nodes.size(); ++i)
        for (size_t k = 0; k < i; ++k)
            if (nodes[k]->mLayerId == nodes[i]->mLayerId)
                fatalError("layer %d and layer %d have the same ID %d: every layer needs its own ID\n",
                           static_cast<int>(k), static_cast<int>(i), nodes[i]->mLayerId);
}

// The backward pass starts from the last node; an earlier node nobody consumes would get no output delta.
void rejectUnconsumed(const std::vector<VexFatherLayer*>& nodes) {
    // Written as i + 1 < size() because size() - 1 would wrap to a huge value for an empty graph.
    for (size_t i = 0; i + 1 < nodes.size(); ++i)
        if (nodes[i]->mOutLayerNum == 0)
            fatalError("layer ID %d (layer %d): no later layer names it in inputLayers; only the last layer may "
                       "end the network\n",
                       nodes[i]->mLayerId, static_cast<int>(i));
}

long long countOf(int n, int c, int h, int w) {
    // The cast on the first factor makes the whole product 64-bit. 64 x 512 x 300 x 300 gives
    // 2949120000, which an int could not hold.
    return static_cast<long long>(n) * c * h * w;
}

// Step tensors count their floats in an int; a shape past that is refused before anything is allocated.
void rejectOversizedShapes(const VexFatherLayer* layer, int position) {
    const struct {
        const char* mWhat;
        int mC, mH, mW;
    } shapes[] = {{"input", layer->mInC, layer->mInH, layer->mInW}, {"output", layer->mOutC, layer->mOutH, layer->mOutW}};
    for (const auto& s : shapes) {
        // The batch size mInN applies to the output as well; only channels, height and width
        // differ between the two shapes.
        long long count = countOf(layer->mInN, s.mC, s.mH, s.mW);
        if (count > INT_MAX)
            fatalError("layer ID %d (layer %d): its %s of %d x %d x %d x %d needs %lld floats, too large for the "
                       "pools\n",
                       layer->mLayerId, position, s.mWhat, layer->mInN, s.mC, s.mH, s.mW, count);
    }
}

}  // namespace

// The forward pass runs in node order, so a producer must come before its consumer; only the first node has
// no producer.
void LayerGraph::linkByIds() {
    rejectDuplicateIds(mNodes);
    // Producers are gathered here first, because mInLayerNum is both the length of mInLayerIds and
    // the length of mInLayers, and the reset further down sets it to 0.
    std::vector<std::vector<VexFatherLayer*>> producers(mNodes.size());
    for (int i = 0; i < size(); ++i) {
        VexFatherLayer* layer = at(i);
        if (i == 0) {
            if (layer->mInLayerNum > 0)
                fatalError("layer ID %d is the first layer and takes no producers, but names %d in inputLayers\n",
                           layer->mLayerId, layer->mInLayerNum);
            continue;
        }
        if (layer->mInLayerNum <= 0)
            fatalError("layer ID %d (layer %d) has no producer: inputLayers must name an earlier layer\n",
                       layer->mLayerId, i);
        for (int p = 0; p < layer->mInLayerNum; ++p) {
            int id = layer->mInLayerIds[p];
            int found = -1;
            for (int k = 0; k < size() && found < 0; ++k)
                if (at(k)->mLayerId == id) found = k;
            if (found < 0)
                fatalError("layer ID %d (layer %d): producer ID %d names no layer\n", layer->mLayerId, i, id);
            // found == i means the layer names itself, which is refused along with later layers.
            if (found >= i)
                fatalError("layer ID %d (layer %d): producer ID %d must come before it in the file\n",
                           layer->mLayerId, i, id);
            producers[static_cast<size_t>(i)].push_back(at(found));
        }
    }
    // connect appends at index mInLayerNum, so the count must be 0 before linking; left at the
    // number of IDs, it would make appendLink copy entries that mInLayers may not have. Connecting
    // once per ID brings the count back to its old value, and clearing both directions lets the
    // linking be repeated without doubling links.
    for (VexFatherLayer* layer : mNodes) {
        delete[] layer->mInLayers;
        layer->mInLayers = nullptr;
        layer->mInLayerNum = 0;
        delete[] layer->mOutLayers;
        layer->mOutLayers = nullptr;
        layer->mOutLayerNum = 0;
    }
    // Inputs end up in the order of mInLayerIds, which matters because inputShapeFromProducers
    // treats the first and last producer specially.
    for (size_t i = 0; i < mNodes.size(); ++i)
        for (VexFatherLayer* producer : producers[i]) connect(producer, mNodes[i]);
    // This has to follow the linking, since mOutLayerNum is filled by connect.
    rejectUnconsumed(mNodes);
}

namespace {

// A concatenated channel count that passes the int range cannot be a step tensor's shape.
int concatenatedChannels(const VexFatherLayer* layer, long long channels) {
    if (channels > INT_MAX)
        fatalError("layer ID %d: its producers give %lld channels together, too large for the pools\n",
                   layer->mLayerId, channels);
    return static_cast<int>(channels);
}

}  // namespace

// Needs at least one linked producer, and the producers' output shapes must already be set. The
// modes are the values of FusionMode.
void inputShapeFromProducers(VexFatherLayer* layer) {
    VexFatherLayer* first = layer->mInLayers[0];
    VexFatherLayer* last = layer->mInLayers[layer->mInLayerNum - 1];
    if (layer->mMergeMode == 2) {
        // Each producer's whole sample becomes channels: outputs of 8 x 4 x 4 and 16 x 2 x 2 give
        // 128 + 64 = 192 channels of 1 x 1. The sum is 64-bit so that it can be checked before it
        // is narrowed to int.
        long long c = 0;
        for (int p = 0; p < layer->mInLayerNum; ++p) {
            const VexFatherLayer* in = layer->mInLayers[p];
            c += countOf(1, in->mOutC, in->mOutH, in->mOutW);
        }
        layer->setInputShape(last->mInN, concatenatedChannels(layer, c), 1, 1);
    } else if (layer->mMergeMode == 3) {
        // Only channels add up: 8 and 16 give 24. Height, width and batch size come from the last
        // producer.
        long long c = 0;
        for (int p = 0; p < layer->mInLayerNum; ++p) c += layer->mInLayers[p]->mOutC;
        layer->setInputShape(last->mInN, concatenatedChannels(layer, c), last->mOutH, last->mOutW);
    } else {
        // Element-wise merging keeps the shape, so the first producer's is used; this also serves
        // a layer with a single producer.
        layer->setInputShape(first->mInN, first->mOutC, first->mOutH, first->mOutW);
    }
}

void LayerGraph::passShapes() {
    // Node order guarantees that a producer has been given its input shape before a consumer reads
    // its output shape. A node without producers keeps the shape it already has.
    for (int i = 0; i < size(); ++i) {
        VexFatherLayer* layer = at(i);
        if (layer->mInLayerNum > 0) inputShapeFromProducers(layer);
        rejectOversizedShapes(layer, i);
    }
}

void LayerGraph::skipUnusedInputDeltas() {
    for (VexFatherLayer* node : mNodes) {
        // One producer of another type is enough to keep the input delta, since that producer
        // needs it for its own backward pass. A node without producers is not marked either.
        bool fedByInputs = node->mInLayerNum > 0;
        for (int i = 0; i < node->mInLayerNum; ++i)
            if (node->mInLayers[i] == nullptr || node->mInLayers[i]->mLayerType != kInputLayerType) fedByInputs = false;
        if (fedByInputs) node->setInputDeltaUnused();
    }
}

void LayerGraph::checkProducerShapes() const {
    for (const VexFatherLayer* layer : mNodes) layer->checkProducerShapes();
}

void LayerGraph::setPools(MemoryPool* mainPool, MemoryPool* backPool, MemoryPool* apiPool) {
    // The pools are shared by all nodes and not owned by the graph, whose destructor deletes only
    // the layers.
    for (VexFatherLayer* layer : mNodes) {
        layer->mMainPool = mainPool;
        layer->mBackPool = backPool;
        layer->mApiPool = apiPool;
    }
}

void LayerGraph::walk(WalkOrder order, const std::function<void(VexFatherLayer*)>& visit) {
    if (order == WalkOrder::kAdded) {
        for (VexFatherLayer* layer : mNodes) visit(layer);
    } else {
        for (auto it = mNodes.rbegin(); it != mNodes.rend(); ++it) visit(*it);
    }
}

void LayerGraph::initLayers(const std::function<void(VexFatherLayer*)>& afterEach) {
    for (VexFatherLayer* layer : mNodes) {
        layer->initLayer();
        // The callback may be empty, and calling an empty std::function would throw.
        if (afterEach) afterEach(layer);
    }
}

namespace {

// One observer serves all graphs. The pointer is not owned, so the observer must stay alive until
// it is replaced or set to null.
LayerPassObserver* gPassObserver = nullptr;

// Runs one pass of a layer, between the observer's two calls when one is set.
template <class Pass>
void observedPass(VexFatherLayer* layer, LayerPass kind, const Pass& pass) {
    if (gPassObserver == nullptr) {
        pass();
        return;
    }
    gPassObserver->beforePass(layer, kind);
    pass();
    gPassObserver->afterPass(layer, kind);
}

}  // namespace

void setLayerPassObserver(LayerPassObserver* observer) { gPassObserver = observer; }

void LayerGraph::walkForward(const std::function<void(VexFatherLayer*)>& visit) {
    if (mForwardOrder.empty()) {
        walk(WalkOrder::kAdded, visit);
    } else {
        for (VexFatherLayer* layer : mForwardOrder) visit(layer);
    }
}

void LayerGraph::forward() {
    walkForward(
        [](VexFatherLayer* layer) { observedPass(layer, LayerPass::kForward, [layer] { layer->forward(); }); });
}

void LayerGraph::backward() {
    walk(WalkOrder::kReversed,
         [](VexFatherLayer* layer) { observedPass(layer, LayerPass::kBackward, [layer] { layer->backward(); }); });
}

void LayerGraph::forwardAndFree(const std::function<void(VexFatherLayer*)>& afterForward) {
    walkForward([&afterForward](VexFatherLayer* layer) {
        // afterForward runs before the buffers are freed, so it can still read what the layer just
        // computed. The callback and the freeing both fall between the observer's two calls.
        observedPass(layer, LayerPass::kForward, [layer, &afterForward] {
            layer->forward();
            if (afterForward) afterForward(layer);
            layer->freeForwardBuf();
        });
    });
}

void LayerGraph::backwardAndFree(const std::function<void(VexFatherLayer*)>& afterEach) {
    walk(WalkOrder::kReversed, [&afterEach](VexFatherLayer* layer) {
        observedPass(layer, LayerPass::kBackward, [layer] {
            layer->backward();
            layer->freeBackwardBuf();
        });
        // Unlike the forward callback, this one runs after the layer's backward buffers are freed
        // and after the observer's closing call, so it must not rely on those buffers.
        if (afterEach) afterEach(layer);
    });
}

void LayerGraph::freeForward(WalkOrder order) {
    walk(order, [](VexFatherLayer* layer) { layer->freeForwardBuf(); });
}

void LayerGraph::freeBackward(WalkOrder order) {
    walk(order, [](VexFatherLayer* layer) { layer->freeBackwardBuf(); });
}

void LayerGraph::updateWeights(WalkOrder order) {
    walk(order, [](VexFatherLayer* layer) {
        observedPass(layer, LayerPass::kUpdate, [layer] { layer->updateWeight(); });
    });
}

void LayerGraph::saveWeights(int iteration) {
    walk(WalkOrder::kAdded, [iteration](VexFatherLayer* layer) { layer->saveWeight(iteration); });
}

void LayerGraph::loadWeights(int firstNode) {
    // firstNode is an index into the node list, not a layer ID. Passing 2 leaves nodes 0 and 1
    // untouched, and a value of size() or more loads nothing.
    for (int i = firstNode; i < size(); ++i) at(i)->loadWeight();
}

void LayerGraph::setInference(bool on) {
    walk(WalkOrder::kAdded, [on](VexFatherLayer* layer) { layer->setInference(on); });
}

void LayerGraph::visitParams(WalkOrder order, const ParamVisitor& visit) {
    walk(order, [&visit](VexFatherLayer* layer) { layer->visitParams(visit); });
}

// A layer is visited before the layers inside it. For nodes A, B and C, where B holds b1 and b2,
// the order is A, B, b1, b2, C; a null innerGraph ends the descent.
void visitLayersDeep(const LayerGraph& graph, const std::function<void(VexFatherLayer*)>& visit) {
    for (int i = 0; i < graph.size(); ++i) {
        VexFatherLayer* layer = graph.at(i);
        visit(layer);
        if (LayerGraph* inner = layer->innerGraph()) visitLayersDeep(*inner, visit);
    }
}
