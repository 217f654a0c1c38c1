#pragma once
// The layer base class: links, shapes, update parameters, pools and the four per-step tensor arrays
// (input X, output Y, output delta dY, input delta dX), with the fourteen virtual operations in slot order.
#include <functional>
#include <initializer_list>
#include <vector>

#include "memory/Tensor.h"

class LayerGraph;
struct MemoryPool;

// How a gradient the backward pass accumulates depends on the batch: most are batch means, a few plain sums
// over the batch's samples; saved state that is not learned (batch normalisation's moving statistics) has none.
enum class GradientKind { kNone, kBatchMean, kBatchSum };
// One saved array of a layer: its values and the gradient its update reads (null for GradientKind::kNone).
using ParamVisitor = std::function<void(Tensor* values, Tensor* gradient, GradientKind kind)>;

// VexFatherLayer is the base-class name the system's interfaces use.
class VexFatherLayer {
public:
    VexFatherLayer() = default;
    VexFatherLayer(const VexFatherLayer&) = delete;
    VexFatherLayer& operator=(const VexFatherLayer&) = delete;

    // Slots 0 .. 13. computeY and computeD receive the result block first.
    virtual ~VexFatherLayer();
    virtual void computeD(DataBlock* dX, DataBlock* dY);
    virtual void computeY(DataBlock* y, DataBlock* x);
    virtual void forward();
    virtual void backward();
    virtual void updateWeight();
    virtual void freeForwardBuf();
    virtual void freeBackwardBuf();
    virtual void initLayer();
    virtual void sendDeltaToInputs(Tensor* dX);             // hand dX to every producer (add / share / copy)
    virtual void receiveInput(VexFatherLayer* producer, Tensor* t);  // take a producer's output into X
    virtual void saveWeight(int iteration);
    virtual void loadWeight();
    virtual void setInputShape(int n, int c, int h, int w);
    // Inference form on or off (off after construction): a layer whose forward differs between training and
    // use reads mInference (batch normalisation takes its moving statistics, dropout keeps every channel);
    // the switch reaches the inner layers of innerGraph.
    virtual void setInference(bool on);
    // The graph of inner layers a composite owns (groups, the GRU's gates); none by default.
    virtual LayerGraph* innerGraph();
    // What a continued run needs of this layer besides its weight record, in a fixed order, kept by the run's
    // state file: tensors (momenta; values the record stores changed), none by default, and counters, by
    // default mUpdateCount (the learning-rate schedule's position).
    virtual std::vector<Tensor*> runStateTensors();
    virtual std::vector<int*> runStateCounters();
    // Every array the layer saves, in the order its updateWeight walks them; a layer without any visits none.
    // Groups visit their inner layers in their update order. Tools that move parameters between copies of
    // one network (several training processes) use it; the training step does not.
    virtual void visitParams(const ParamVisitor& visit);
    // Beyond the slots, asked by network assembly once shapes are passed: fatal, naming this layer and two of
    // its producers with their output shapes, when it cannot take its producers together. The base adds the
    // producers' outputs into one input, so every producer must give the first one's shape; a layer that
    // joins them otherwise (MultiFusion) has its own rule.
    virtual void checkProducerShapes() const;
    // The layout (DataBlock::mChannelBlock) this layer takes its input in when a producer offers it in
    // `offered`: the offered one when the layer works on it, else 1 (plain NCHW, the default), and the input
    // is converted on arrival. A layer's input delta has the layout of its input, and an output delta that
    // of the output: a delta in another layout is converted on its way to the producer.
    virtual int inputChannelBlock(int offered) const;
    // Nothing reads this layer's input delta (its producers are input layers): a layer may then leave it
    // out (backwardDeltaIfUsed). A group passes it on to its entries.
    virtual void setInputDeltaUnused();
    // Beyond the slots, asked by network assembly once shapes are passed and before initLayer, so that a
    // network that cannot fit its pools is refused before anything is allocated: the floats of the large
    // parameter arrays initLayer and the first update allocate (values, momenta and gradients of weight
    // matrices and kernels; per-channel arrays are left out), in all and of the largest one. The base counts
    // the inner layers of innerGraph(); a layer with a weight matrix adds its own.
    struct ParamFloats {
        long long mTotal = 0;
        long long mLargest = 0;
    };
    virtual ParamFloats paramFloats();

    // Creates the four arrays of mMaxSeq empty tensors: X and dX (mInN, mInC, mInH, mInW), Y and dY
    // (mInN, mOutC, mOutH, mOutW), main pool primary and back pool backup.
    void allocStepTensors();
    void forwardDefault();
    // Computes and distributes dX; returns the working copy of dY.
    BlockOwner backwardDefault();
    // backwardDefault, or only the working copy of dY when the input delta is unused (see setInputDeltaUnused).
    BlockOwner backwardDeltaIfUsed();
    void backwardNoWeight();
    void pushOutput(Tensor* t);
    BlockOwner newBlockLike(const DataBlock* block) const;   // working copy in the API pool's memory type
    BlockOwner newBlockRange(const DataBlock* block, int offset, int count) const;
    // A temporary of count floats from the API pool alone, allocated.
    BlockOwner newApiBlock(int count) const;

    // Sets the input shape (n, c, h, w) and the output shape (n, outC, outH, outW).
    void setShapes(int n, int c, int h, int w, int outC, int outH, int outW);
    // Releases the current step's block of each given step array (mInput, mOutput, mOutDelta, mInDelta, ...).
    void releaseStepBlocks(std::initializer_list<Tensor*> stepArrays);

    int mInLayerNum = 0;
    int* mInLayerIds = nullptr;
    VexFatherLayer** mInLayers = nullptr;
    int mOutLayerNum = 0;
    VexFatherLayer** mOutLayers = nullptr;
    int mLayerType = 0;         // the keyword's type code (weight records carry it); set by the factory
    int mInN = 0, mInC = 0, mInH = 0, mInW = 0;
    int mOutC = 0, mOutH = 0, mOutW = 0;
    float mAlpha = 0.f;
    float mLambda = 0.f;
    int mMaxSeq = 1;            // set by the factory, as are mLayerId and the producer IDs
    int mStep = 0;
    int mLayerId = 0;
    int mMergeMode = 0;         // a FusionMode (layers/basic/MultiFusion.h): Add except in the fusion layer
    MemoryPool* mMainPool = nullptr;
    MemoryPool* mBackPool = nullptr;
    MemoryPool* mApiPool = nullptr;
    Tensor* mInput = nullptr;
    Tensor* mOutput = nullptr;
    Tensor* mOutDelta = nullptr;
    Tensor* mInDelta = nullptr;
    float mClipLimit = 5.0f;
    float mLearnRate = 0.f;
    float mLrDecay = 0.f;
    int mLrStep = 0;
    int mUpdateCount = 0;
    bool mInference = false;
    bool mInputDeltaUnused = false;  // see setInputDeltaUnused
};

constexpr int kInputLayerType = 0;  // "INPT"'s type code

// The three ways a tensor reaches a neighbour's block: added onto what earlier neighbours delivered, shared
// on a plain one-to-one link (no copy), or copied. The target takes the data in layout `layout`
// (DataBlock::mChannelBlock), converted when the source has another; (n, c, hw) is the array's shape.
void deliverBlock(DataBlock* target, const DataBlock* source, bool oneToOne, int layout, int n, int c, int hw);
