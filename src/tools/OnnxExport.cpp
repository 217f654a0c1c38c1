/*
 * Translates a network into an ONNX graph by walking its layers in node order and emitting nodes
 * for each. The OnnxBuild helpers create nodes and constants; OnnxExporter keeps the value each
 * layer produced, keyed by layer pointer, so that later layers can look up their inputs. Its run
 * first collects the max-pool layers whose indices an unpooling layer needs, then walks the graph,
 * descending into groups, and serialises the result last. A loss head declares the model's outputs
 * itself; without one, run adds a plain output.
 */
#include "tools/OnnxExport.h"

#include <cmath>
#include <map>
#include <set>

#include "base/Fatal.h"
#include "config/Network.h"
#include "data/DataNormilize.h"
#include "layers/LayerTable.h"
#include "layers/basic/InputLayer.h"
#include "layers/basic/MaxPoolLayer.h"
#include "layers/basic/MultiFusion.h"
#include "layers/composite/GroupLayer.h"
#include "layers/composite/IdentityLayer.h"
#include "layers/heads/MultiRegressLayer.h"
#include "layers/heads/OneStageDetLayer.h"
#include "layers/heads/SoftMaxImgLayer.h"
#include "layers/heads/SoftMaxVecLayer.h"
#include "backend/DefaultBoxRecord.h"
#include "tools/Inference.h"
#include "tools/OnnxBuild.h"

// Callers must go on with the returned name, not the stem: a stem may be used repeatedly, as in
// joinFusion's product chain, and uniqueName settles the final name.
std::string OnnxBuild::node(const std::string& opType, const std::vector<std::string>& inputs, const std::string& stem,
                            const std::vector<OnnxAttribute>& attributes) {
    std::string out = mGraph.uniqueName(stem);
    mGraph.addNode(opType, inputs, {out}, attributes);
    return out;
}

std::string OnnxBuild::channelConstant(const std::string& stem, const std::vector<float>& values) {
    return mGraph.addFloats(stem, {1, static_cast<int64_t>(values.size()), 1, 1}, values);
}

std::string OnnxBuild::scalar(const std::string& stem, float value) { return mGraph.addFloats(stem, {1}, {value}); }

std::string OnnxBuild::ints(const std::string& stem, const std::vector<int64_t>& values) {
    return mGraph.addInt64s(stem, {static_cast<int64_t>(values.size())}, values);
}

OnnxValue OnnxBuild::reshape(const OnnxValue& v, int c, int h, int w, const std::string& stem) {
    // No node is made here, so the result can carry a name unrelated to stem.
    if (v.mC == c && v.mH == h && v.mW == w) return v;
    // In an ONNX Reshape a 0 copies that dimension from the input, which keeps N free. Turning
    // 8x2x2 into 32x1x1 uses the shape constant {0, 32, 1, 1}; c * h * w must equal the sample's
    // float count.
    return OnnxValue{node("Reshape", {v.mName, ints(stem + ".shape", {0, c, h, w})}, stem), c, h, w};
}

std::string OnnxBuild::flatten(const OnnxValue& v, const std::string& stem) {
    // A 64x7x7 value gets the shape {0, 3136}; the cast makes the product 64-bit.
    return node("Reshape", {v.mName, ints(stem + ".shape", {0, static_cast<int64_t>(v.mC) * v.mH * v.mW})}, stem);
}

// An IdentityLayer gets "SUM" without an ID, so several of them share one stem and depend on
// uniqueName to keep their values apart.
std::string layerStem(const VexFatherLayer* layer) {
    if (dynamic_cast<const IdentityLayer*>(layer) != nullptr) return "SUM";
    return std::string(layerTypeName(layer->mLayerType)) + std::to_string(layer->mLayerId);
}

// Callers count on this not returning: exportGraph, for instance, dereferences its lookup right
// after the check.
void refuseLayer(const VexFatherLayer* layer, const std::string& why) {
    fatalError("vorn-model: layer %d (\"%s\") can not be exported: %s\n", layer->mLayerId,
               layerTypeName(layer->mLayerType), why.c_str());
}

namespace {

constexpr const char* kInputName = "input";
// vorn's softmax raises 2.71828 (not e) to the power; scaling the scores by its logarithm gives that base.
const float kSoftmaxBaseLog = static_cast<float>(std::log(static_cast<double>(2.71828f)));

std::vector<long long> dims(std::initializer_list<long long> d) { return std::vector<long long>(d); }
// Maps the -1 of the reported shapes to the graph's batch marker: {-1, 10} becomes {kBatchDim,
// 10}.
std::vector<int64_t> onnxDims(const std::vector<long long>& d) {
    std::vector<int64_t> out;
    for (long long v : d) out.push_back(v < 0 ? OnnxGraph::kBatchDim : v);
    return out;
}

// Holds the state of a single export: graph, result and maps all accumulate, so a second export
// needs a new object. The request is kept by reference and must outlive it. mBuild refers to
// mGraph, so a copied exporter would still build into the first one's graph.
class OnnxExporter {
public:
    OnnxExporter(const OnnxExportRequest& request) : mRequest(request), mGraph("vorn"), mBuild(mGraph) {}

    OnnxExportResult run();

private:
    void findUnpoolPartners(const LayerGraph& graph);
    // The nodes of every layer of graph in node order (producers come first); the entries of a group also get
    // the group's input.
    void exportGraph(const LayerGraph& graph, const OnnxValue* groupInput, const std::vector<VexFatherLayer*>& entries);
    OnnxValue exportLayer(VexFatherLayer* layer, std::vector<OnnxValue> inputs, bool last);
    OnnxValue joinFusion(MultiFusion* fusion, const std::vector<OnnxValue>& inputs);
    OnnxValue sumInputs(VexFatherLayer* layer, const std::vector<OnnxValue>& inputs);
    OnnxValue networkInput(VexFatherLayer* input);
    void exportHead(VexFatherLayer* head, const OnnxValue& x);
    void output(const std::string& name, const std::string& type, const std::vector<long long>& shape,
                const std::string& meaning);
    void loadNormaliser(DataNormilize* norm, const std::string& path, int dim, const char* what);

    const OnnxExportRequest& mRequest;
    OnnxGraph mGraph;
    OnnxBuild mBuild;
    OnnxExportResult mResult;
    // Filled as layers are exported; a missing entry means the layer has not run yet.
    std::map<const VexFatherLayer*, OnnxValue> mOutputs;
    std::map<const VexFatherLayer*, OnnxValue> mInputs;     // the (joined) input each layer took
    std::map<const VexFatherLayer*, std::string> mIndices;  // MAXPOOL partners of a MAXUS: their indices
    // Max pools that some MAXUS points to through mSaveLayer.
    std::set<const VexFatherLayer*> mPartners;
};

// Must finish before any node is emitted: a MAXPOOL comes before its MAXUS, and by then it has to
// know whether its indices are wanted.
void OnnxExporter::findUnpoolPartners(const LayerGraph& graph) {
    visitLayersDeep(graph, [this](VexFatherLayer* layer) {
        auto* pool = dynamic_cast<MaxPoolLayer*>(layer);
        if (pool != nullptr && pool->mMode == PoolMode::MaxUnpool) mPartners.insert(pool->mSaveLayer);
    });
}

// Ends the program on failure, so callers can read mMin and mMax straight away.
void OnnxExporter::loadNormaliser(DataNormilize* norm, const std::string& path, int dim, const char* what) {
    std::string problem;
    if (!norm->loadStats(path.c_str(), dim, &problem))
        fatalError("vorn-model: the normaliser file %s (%s) %s\n", path.c_str(), what, problem.c_str());
}

// Declares the model's input and returns the value the second layer onwards works on. The
// network's last layer decides the units: only a regression head puts scaling nodes between the
// two.
OnnxValue OnnxExporter::networkInput(VexFatherLayer* input) {
    if (dynamic_cast<InputLayer*>(input) == nullptr) refuseLayer(input, "the first layer must be \"INPT\"");
    const int c = input->mOutC, h = input->mOutH, w = input->mOutW;
    mGraph.addInput(kInputName, OnnxType::kFloat, {OnnxGraph::kBatchDim, c, h, w});
    OnnxPort port{kInputName, dims({-1, c, h, w}), "float", ""};
    OnnxValue x{kInputName, c, h, w};
    auto* regress = dynamic_cast<MultiRegressLayer*>(mRequest.mNetwork->mGraph.back());
    if (regress == nullptr) {
        port.mMeaning = h * w > 1 ? "the image as vorn reads it: blue, green, red planes scaled to 0 ... 1"
                                  : "the sample vector";
        mResult.mInputs.push_back(port);
        return x;
    }
    // Regression: the inputs in the units of the sample file, scaled as the training run scaled them:
    // (x - min) / (max - min), 1 for a column whose range is below 1e-5.
    DataNormilize norm;
    loadNormaliser(&norm, mRequest.mNormInFile, c * h * w, "inputs");
    // One entry per input float. The nodes below compute (x - minimum) / range * keep + fixed.
    std::vector<float> minimum(norm.mMin, norm.mMin + c * h * w), range(c * h * w), keep(c * h * w), fixed(c * h * w);
    for (int j = 0; j < c * h * w; ++j) {
        const float r = norm.mMax[j] - norm.mMin[j];
        // With min 2 and max 6, x = 5 gives 3 / 4 * 1 + 0 = 0.75. A flat column divides by 1
        // instead of its tiny range, is wiped by keep = 0 and then set to 1 by fixed.
        const bool flat = std::fabs(r) < 1e-5f;
        range[static_cast<size_t>(j)] = flat ? 1.0f : r;
        keep[static_cast<size_t>(j)] = flat ? 0.0f : 1.0f;
        fixed[static_cast<size_t>(j)] = flat ? 1.0f : 0.0f;
    }
    // The leading 1 broadcasts over the batch; the other three dimensions give every input element
    // its own constant.
    const std::vector<int64_t> shape = {1, c, h, w};
    std::string centred = mBuild.node("Sub", {x.mName, mGraph.addFloats("normIn.min", shape, minimum)}, "normIn.centred");
    std::string scaled = mBuild.node("Div", {centred, mGraph.addFloats("normIn.range", shape, range)}, "normIn.scaled");
    std::string kept = mBuild.node("Mul", {scaled, mGraph.addFloats("normIn.keep", shape, keep)}, "normIn.kept");
    // Only the name moves on to the scaled value; shape and declared input stay as they were.
    x.mName = mBuild.node("Add", {kept, mGraph.addFloats("normIn.fixed", shape, fixed)}, "normIn");
    port.mMeaning = "the sample vector in the units of the sample file (scaled inside by " + mRequest.mNormInFile + ")";
    mResult.mInputs.push_back(port);
    return x;
}

// Gives a layer one input in its own input shape. The sum takes the first value's shape, so all
// inputs are expected to share it; inputs must not be empty, which exportGraph checks. A single
// input needs no Sum node.
OnnxValue OnnxExporter::sumInputs(VexFatherLayer* layer, const std::vector<OnnxValue>& inputs) {
    OnnxValue x = inputs.front();
    if (inputs.size() > 1) {
        std::vector<std::string> names;
        for (const OnnxValue& v : inputs) names.push_back(v.mName);
        x.mName = mBuild.node("Sum", names, layerStem(layer) + ".in");
    }
    return mBuild.reshape(x, layer->mInC, layer->mInH, layer->mInW, layerStem(layer) + ".in");
}

// Joins the producers as the fusion mode says, instead of summing them as sumInputs does. Order
// matters for both concatenations.
OnnxValue OnnxExporter::joinFusion(MultiFusion* fusion, const std::vector<OnnxValue>& inputs) {
    const std::string stem = layerStem(fusion);
    std::vector<std::string> names;
    for (const OnnxValue& v : inputs) names.push_back(v.mName);
    std::string joined;
    switch (fusion->mode()) {
    case FusionMode::Add: joined = names.size() > 1 ? mBuild.node("Sum", names, stem) : names[0]; break;
    case FusionMode::Product:
        // ONNX Mul takes exactly two inputs, so three producers become (a * b) * c in two nodes.
        joined = names[0];
        for (size_t i = 1; i < names.size(); ++i) joined = mBuild.node("Mul", {joined, names[i]}, stem);
        break;
    case FusionMode::ChannelConcat: joined = mBuild.node("Concat", names, stem, {attrInt("axis", 1)}); break;
    case FusionMode::FlatConcat: {
        // Every producer's sample flattened in (H, W, C) order, one after another.
        std::vector<std::string> rows;
        // A sample with C=2, H=1, W=2 and planes [a b] and [c d] becomes the row a c b d. After
        // the transpose the value's fields hold H, W, C in that order; flatten only needs their
        // product.
        for (const OnnxValue& v : inputs) {
            std::string last = mBuild.node("Transpose", {v.mName}, stem + ".hwc", {attrInts("perm", {0, 2, 3, 1})});
            rows.push_back(mBuild.flatten(OnnxValue{last, v.mH, v.mW, v.mC}, stem + ".row"));
        }
        std::string flat = mBuild.node("Concat", rows, stem + ".flat", {attrInt("axis", 1)});
        joined = mBuild.node("Reshape", {flat, mBuild.ints(stem + ".shape", {0, fusion->mInC, 1, 1})}, stem);
        break;
    }
    }
    // With one producer, Add and Product emit nothing; the Identity still gives the fusion a value
    // of its own.
    if (joined == names[0]) joined = mBuild.node("Identity", {joined}, stem);
    return OnnxValue{joined, fusion->mOutC, fusion->mOutH, fusion->mOutW};
}

// The order of the tests matters: fusions leave before their inputs would be summed, and groups
// leave before the refusal of other layers with an inner graph. last is true only for the final
// layer of the outermost graph.
OnnxValue OnnxExporter::exportLayer(VexFatherLayer* layer, std::vector<OnnxValue> inputs, bool last) {
    if (auto* fusion = dynamic_cast<MultiFusion*>(layer)) return joinFusion(fusion, inputs);
    OnnxValue x = sumInputs(layer, inputs);
    // Kept because an unpooling layer later needs the input its MAXPOOL partner took.
    mInputs[layer] = x;
    if (dynamic_cast<LossHeadLayer*>(layer) != nullptr) {
        if (!last) refuseLayer(layer, "a loss head must be the last layer of the network");
        exportHead(layer, x);
        // Only fills the map entry; run does not read a head's value, since exportHead has
        // declared the outputs.
        return x;
    }
    // A group emits no node of its own: its entry layers receive x, and the value of its exit
    // layer becomes the group's output.
    if (auto* group = dynamic_cast<GroupLayer*>(layer)) {
        exportGraph(group->mGraph, &x, group->mEntries);
        return mOutputs.at(group->mExit);
    }
    if (layer->innerGraph() != nullptr)
        refuseLayer(layer, "a layer that runs a sequence through its inner layers has no ONNX form here");
    // exportGraph handles the first layer separately, so an input layer arriving here is
    // misplaced.
    if (dynamic_cast<InputLayer*>(layer) != nullptr) refuseLayer(layer, "only the first layer may be \"INPT\"");
    PoolLinks pool;
    pool.mWantIndices = mPartners.count(layer) != 0;
    // The subscript creates an empty entry if needed. Its address stays valid because inserting
    // into a std::map does not move existing elements.
    pool.mIndicesOut = &mIndices[layer];
    if (auto* unpool = dynamic_cast<MaxPoolLayer*>(layer)) {
        if (unpool->mMode == PoolMode::MaxUnpool) {
            // An empty name covers both a partner not yet exported and one that left no indices.
            // Past this check mInputs has the partner too, since its input is stored before its
            // nodes are emitted.
            if (mIndices[unpool->mSaveLayer].empty()) refuseLayer(layer, "its MAXPOOL partner does not run before it");
            pool.mIndices = mIndices[unpool->mSaveLayer];
            pool.mPartnerInput = mInputs.at(unpool->mSaveLayer).mName;
        }
    }
    return emitBasicLayer(mBuild, layer, x, pool);
}

// A null groupInput marks the outermost graph, whose layer 0 is the network's input. For a group,
// layer 0 is treated like any other, and groups inside groups come back here through exportLayer.
void OnnxExporter::exportGraph(const LayerGraph& graph, const OnnxValue* groupInput,
                               const std::vector<VexFatherLayer*>& entries) {
    for (int i = 0; i < graph.size(); ++i) {
        VexFatherLayer* layer = graph.at(i);
        if (groupInput == nullptr && i == 0) {
            mOutputs[layer] = networkInput(layer);
            continue;
        }
        std::vector<OnnxValue> inputs;
        const bool fusion = dynamic_cast<MultiFusion*>(layer) != nullptr;
        std::set<const VexFatherLayer*> seen;
        // A fusion layer joins every listed producer; any other layer takes each producer's output once.
        for (int p = 0; p < layer->mInLayerNum; ++p) {
            const VexFatherLayer* producer = layer->mInLayers[p];
            // Producers 3, 3, 5 give 3 + 5 for an ordinary layer, but all three reach a fusion.
            if (!fusion && !seen.insert(producer).second) continue;
            auto found = mOutputs.find(producer);
            if (found == mOutputs.end()) refuseLayer(layer, "it runs before one of its producers");
            inputs.push_back(found->second);
        }
        // The group's input goes after the listed producers, so in a concatenation it comes last.
        for (const VexFatherLayer* entry : entries)
            if (groupInput != nullptr && entry == layer) inputs.push_back(*groupInput);
        if (inputs.empty()) refuseLayer(layer, "it has no input");
        // Stays false inside a group, which makes exportLayer refuse a loss head there.
        const bool last = groupInput == nullptr && i + 1 == graph.size();
        mOutputs[layer] = exportLayer(layer, inputs, last);
    }
}

// Records the output in the graph and in the result together, keeping both lists in the same
// order. A node producing a value of exactly this name must be added as well.
void OnnxExporter::output(const std::string& name, const std::string& type, const std::vector<long long>& shape,
                          const std::string& meaning) {
    mGraph.addOutput(name, type == "int64" ? OnnxType::kInt64 : OnnxType::kFloat, onnxDims(shape), meaning);
    mResult.mOutputs.push_back(OnnxPort{name, shape, type, meaning});
}

// The output names are fixed and bypass uniqueName, which works because only the network's last
// layer can be a head. Each supported head returns from its own branch; any other falls through to
// the refusal.
void OnnxExporter::exportHead(VexFatherLayer* head, const OnnxValue& x) {
    const std::string stem = layerStem(head);
    if (dynamic_cast<SoftMaxVecLayer*>(head) != nullptr) {
        // flatten would otherwise mix pixel positions into the class columns.
        if (x.mH * x.mW != 1) refuseLayer(head, "its input must be (n, classes, 1, 1)");
        std::string logits = mBuild.flatten(x, stem + ".logits");
        std::string based = mBuild.node("Mul", {logits, mBuild.scalar(stem + ".base", kSoftmaxBaseLog)}, stem + ".based");
        mGraph.addNode("Softmax", {based}, {"probabilities"}, {attrInt("axis", 1)});
        output("probabilities", "float", dims({-1, x.mC}), "class probabilities, class k (1-based) in column k - 1");
        return;
    }
    if (dynamic_cast<SoftMaxImgLayer*>(head) != nullptr) {
        std::string based = mBuild.node("Mul", {x.mName, mBuild.scalar(stem + ".base", kSoftmaxBaseLog)}, stem + ".based");
        // ArgMax below can read the unscaled scores: a positive factor does not change which class
        // is largest. keepdims 0 drops the class axis, leaving N x H x W.
        mGraph.addNode("Softmax", {based}, {"probabilities"}, {attrInt("axis", 1)});
        // The first class of the largest score, as vorn's class map.
        mGraph.addNode("ArgMax", {x.mName}, {"classes"},
                       {attrInt("axis", 1), attrInt("keepdims", 0), attrInt("select_last_index", 0)});
        output("probabilities", "float", dims({-1, x.mC, x.mH, x.mW}), "per-pixel class probabilities");
        output("classes", "int64", dims({-1, x.mH, x.mW}), "per-pixel class (0-based), the segmentation map");
        return;
    }
    if (dynamic_cast<MultiRegressLayer*>(head) != nullptr) {
        if (x.mH * x.mW != 1) refuseLayer(head, "its input must be (n, targets, 1, 1)");
        DataNormilize norm;
        loadNormaliser(&norm, mRequest.mNormOutFile, x.mC, "targets");
        std::vector<float> range(static_cast<size_t>(x.mC)), minimum(norm.mMin, norm.mMin + x.mC);
        // Undoes the target scaling as value * (max - min) + min: with min 10 and max 30 an output
        // of 0.25 becomes 15. Nothing is divided, so a column with equal bounds simply gives min.
        for (int j = 0; j < x.mC; ++j) range[static_cast<size_t>(j)] = norm.mMax[j] - norm.mMin[j];
        std::string scaled = mBuild.flatten(x, stem + ".scaled");
        std::string spread = mBuild.node("Mul", {scaled, mGraph.addFloats("normOut.range", {1, x.mC}, range)},
                                         stem + ".spread");
        mGraph.addNode("Add", {spread, mGraph.addFloats("normOut.min", {1, x.mC}, minimum)}, {"values"});
        output("values", "float", dims({-1, x.mC}),
               "the predicted targets in the units of the sample file (through " + mRequest.mNormOutFile + ")");
        return;
    }
    if (auto* det = dynamic_cast<OneStageDetLayer*>(head)) {
        // Per default box 4 offsets and the class scores; decoded as vorn-eval decodes them, no suppression.
        const int boxes = det->mBoxCount, classes = det->mClassCount;
        // With 100 boxes and 21 classes, a sample's 2500 floats become 100 rows of 25. mClassCount
        // includes the background, which is column 0 of the scores.
        std::string perBox = mBuild.node("Reshape", {x.mName, mBuild.ints(stem + ".boxes", {0, boxes, classes + 4})},
                                         stem + ".perBox");
        // Takes columns from up to but not including to: 0-2 are the centre offsets, 2-4 the size
        // offsets, and the rest the class scores.
        auto part = [&](int from, int to, const char* name) {
            return mBuild.node("Slice", {perBox, mBuild.ints(stem + ".from", {from}), mBuild.ints(stem + ".to", {to}),
                                         mBuild.ints(stem + ".axis", {2})},
                               stem + name);
        };
        std::string scores = part(4, 4 + classes, ".scores");
        mGraph.addNode("Softmax", {scores}, {"scores"}, {attrInt("axis", 2)});
        std::vector<float> centre, size;
        // The default boxes are copied into the model as constants, so the network must still
        // exist here. Records are kBoxRecordLength floats apart, and four fields of each are used.
        const float* table = det->mDefaultBoxes->mBlock->mData;
        for (int b = 0; b < boxes; ++b) {
            const float* box = table + static_cast<size_t>(b) * kBoxRecordLength;
            centre.insert(centre.end(), {box[kBoxX], box[kBoxY]});
            size.insert(size.end(), {box[kBoxW], box[kBoxH]});
        }
        // The leading 1 lets one set of boxes broadcast over every sample of the batch.
        std::string centres = mGraph.addFloats(stem + ".centres", {1, boxes, 2}, centre);
        std::string sizes = mGraph.addFloats(stem + ".sizes", {1, boxes, 2}, size);
        // centre = default centre + offset * 0.1 * default size; size = default size * exp(0.2 * offset).
        std::string shift = mBuild.node("Mul", {part(0, 2, ".shift"), mBuild.scalar(stem + ".tenth", 0.1f)}, stem + ".tenths");
        std::string moved = mBuild.node("Add", {centres, mBuild.node("Mul", {shift, sizes}, stem + ".moved")}, stem + ".centre");
        std::string grow = mBuild.node("Mul", {part(2, 4, ".grow"), mBuild.scalar(stem + ".fifth", 0.2f)}, stem + ".fifths");
        std::string extent = mBuild.node("Mul", {sizes, mBuild.node("Exp", {grow}, stem + ".factor")}, stem + ".extent");
        // Default centre 0.5, size 0.2, centre offset 1 and size offset 0 give centre 0.52 and
        // extent 0.2, so the corners are 0.42 and 0.62.
        std::string half = mBuild.node("Div", {extent, mBuild.scalar(stem + ".two", 2.0f)}, stem + ".half");
        std::string low = mBuild.node("Sub", {moved, half}, stem + ".low");
        std::string high = mBuild.node("Add", {moved, half}, stem + ".high");
        // Both parts hold x then y, so joining low and high gives x_min, y_min, x_max, y_max.
        // Nothing clips them to 0 ... 1.
        mGraph.addNode("Concat", {low, high}, {"boxes"}, {attrInt("axis", 2)});
        output("boxes", "float", dims({-1, boxes, 4}),
               "per default box x_min, y_min, x_max, y_max relative to the image, before suppression");
        output("scores", "float", dims({-1, boxes, classes}),
               "per default box the class probabilities, column 0 the background, column k class k");
        return;
    }
    refuseLayer(head, "this loss head has no ONNX form here");
}

OnnxExportResult OnnxExporter::run() {
    const LayerGraph& graph = mRequest.mNetwork->mGraph;
    findUnpoolPartners(graph);
    exportGraph(graph, nullptr, {});
    VexFatherLayer* last = graph.back();
    if (dynamic_cast<LossHeadLayer*>(last) == nullptr) {
        // Without a loss head the last layer's value has a generated name; the Identity gives it
        // the fixed name "output".
        const OnnxValue& y = mOutputs.at(last);
        mGraph.addNode("Identity", {y.mName}, {"output"});
        output("output", "float", dims({-1, y.mC, y.mH, y.mW}), "the last layer's output");
    }
    // Serialised only once every node, constant and output has been added.
    mResult.mBytes = mGraph.modelBytes(kOnnxOpset, "vorn-model",
                                       "A vorn network in inference form (batch normalisation with its moving "
                                       "statistics, dropout off).");
    mResult.mNodes = mGraph.nodeCount();
    mResult.mInitializers = mGraph.initializerCount();
    mResult.mWeightFloats = mGraph.initializerFloats();
    return mResult;
}

}  // namespace

OnnxExportResult exportOnnx(const OnnxExportRequest& request) {
    OnnxExporter exporter(request);
    return exporter.run();
}
