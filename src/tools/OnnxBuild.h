#pragma once
// What the ONNX exporter's parts share: values of the graph with their per-sample NCHW shape, and short
// forms of the nodes they are made of.
#include <string>
#include <vector>

#include "tools/OnnxWriter.h"

class VexFatherLayer;

// A value of the graph: N x mC x mH x mW floats.
struct OnnxValue {
    std::string mName;
    int mC = 0, mH = 0, mW = 0;
};

class OnnxBuild {
public:
    explicit OnnxBuild(OnnxGraph& graph) : mGraph(graph) {}

    OnnxGraph& graph() { return mGraph; }
    // One node with one output, named from stem; returns the output's name.
    std::string node(const std::string& opType, const std::vector<std::string>& inputs, const std::string& stem,
                     const std::vector<OnnxAttribute>& attributes = {});
    // Per-channel constants as a (1, C, 1, 1) initializer, to broadcast over NCHW values.
    std::string channelConstant(const std::string& stem, const std::vector<float>& values);
    std::string scalar(const std::string& stem, float value);   // a one-element float initializer
    std::string ints(const std::string& stem, const std::vector<int64_t>& values);  // a 1-D int64 initializer
    // v as N x c x h x w (the same floats per sample in the same order): v itself when it has that shape.
    OnnxValue reshape(const OnnxValue& v, int c, int h, int w, const std::string& stem);
    // v as a 2-D N x (c*h*w) value.
    std::string flatten(const OnnxValue& v, const std::string& stem);

private:
    OnnxGraph& mGraph;
};

// The stem of a layer's values: "<keyword><ID>" ("CONV3", "BN1230001").
std::string layerStem(const VexFatherLayer* layer);
// Fatal, naming the layer by keyword and ID: it cannot be written as ONNX, and why.
[[noreturn]] void refuseLayer(const VexFatherLayer* layer, const std::string& why);

// The nodes of one basic layer (not a group, not a head, not the input layer) on its input x; returns its
// output. unpoolIndices: MAXPOOL's flat indices when a MAXUS uses them (set by the MAXPOOL, read by the
// MAXUS together with partnerInput, the value its MAXPOOL partner took).
struct PoolLinks {
    bool mWantIndices = false;
    std::string* mIndicesOut = nullptr;     // MAXPOOL: where its indices name goes
    std::string mIndices;                   // MAXUS: its partner's indices
    std::string mPartnerInput;              // MAXUS: its partner's input value
};
OnnxValue emitBasicLayer(OnnxBuild& build, VexFatherLayer* layer, const OnnxValue& x, PoolLinks& pool);
