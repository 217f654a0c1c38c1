#pragma once
// The layer contract table: one row per layer keyword. A row with a class says how a user writes a small
// instance of it (a configuration fragment after an input layer), where its parameters live and what a
// changed shape prints when it loads the first shape's weights; LayerContractTest runs the same checks on
// every row. A row without a class says what the configuration must hold so that the reader gets as far as
// the factory, which refuses the keyword. Adding a layer class means adding its row here.
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "layers/heads/LossHeadLayer.h"
#include "support/GradCheck.h"

struct Network;
class VexFatherLayer;
struct Tensor;

// A parameter array and its gradient; the backward's gradient is mScale times the true derivative.
struct ContractParam {
    const char* mName;
    Tensor* mValue;
    Tensor* mGrad;
    float mScale;
};

using ContractParamsFn = std::vector<ContractParam> (*)(VexFatherLayer* layer);

// One batch's targets for a head, with the storage they point into.
struct ContractTargets {
    std::vector<int> mLabels;
    std::vector<float> mValues;
    std::vector<DetectionSample> mDetections;
    BatchTargets mTargets;
};

// A loss head: which targets one batch hands it, and the factor between its input delta and the derivative
// of the loss the iteration reports.
struct ContractHead {
    void (*mMakeTargets)(const VexFatherLayer* head, ContractTargets* out);
    float mScale;
};
struct LayerContract {
    const char* mKeyword;
    int mTypeCode;
    // Layers after the input layer (ID 1, mInput dimensions, batchNum mBatch): the layer under test is the
    // last one, ID 2 unless the fragment needs a partner before it.
    std::string mFragment;
    int mBatch;
    int mInC, mInH, mInW;
    // The same fragment with a shape whose parameter counts differ, and what its loadWeight prints on the
    // first shape's weight file (empty for a layer without parameters: it prints nothing and keeps nothing).
    std::string mChangedFragment;
    std::string mReInitLines;
    ContractParamsFn mParams;  // null: no parameters
    GradCheck mGrad;           // steps and tolerances of this layer's gradient checks
    ContractHead mHead{};      // set for a loss head: its delta comes from the targets, not from dY
    bool mHasBackward = true;  // false for the input layer
    int mChangedInC = 0;       // > 0: the changed shape's input channels (the fragment may stay the same)
    std::vector<std::pair<int, int>> mRecords = {};  // (ID, type code) of each weight record, in file order
    const char* mVariant = "";  // tells apart two rows of one keyword
    // Scrambled parameter values keep at least this magnitude (up to 0.9). Groups where a batch norm follows
    // a layer of few weights need it: after a nearly silent channel, the small difference between batch
    // norm's forward and backward placement of eps becomes a large gradient error.
    float mMinScramble = 0.f;
    // Set where the delta is not the derivative of what the layer reports: the reason, and the gradient row
    // is skipped (the layer's own tests check its stated objective).
    const char* mDeltaCheckedElsewhere = nullptr;
    // A group's inner layers, held to the same empty-step rule as the network's layers.
    std::vector<const VexFatherLayer*> (*mInnerLayers)(const VexFatherLayer* layer) = nullptr;
};

// Rows of every keyword with a class, in type-code order.
const std::vector<LayerContract>& layerContracts();

// Keywords without a class, each with the elements its reader needs.
struct UnsupportedKeyword {
    const char* mKeyword;
    std::string mBody;
};
const std::vector<UnsupportedKeyword>& unsupportedKeywords();

// The configuration text of a row or of its changed shape: pools of memory type poolType ("CPU" or "GPU"),
// its batch, the input layer, then the fragment.
std::string contractConfig(const LayerContract& row, bool changed, const std::string& poolType = "CPU");
bool isHead(const LayerContract& row);
// The training step's two calls on a head: take this batch's targets, report this batch's loss.
void giveHeadTargets(VexFatherLayer* head, const ContractTargets& targets);
float headBatchLoss(const VexFatherLayer* head);
// gtest names a row by its keyword and variant.
std::string contractName(const LayerContract& row);
void PrintTo(const LayerContract& row, std::ostream* os);

// The one way tests reach the layers of an assembled network, by position in the configuration.
int networkLayerCount(const Network* network);
VexFatherLayer* networkLayer(const Network* network, int index);
