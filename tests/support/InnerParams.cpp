/*
 * Finds the trainable parameters inside nested layers, fills them with reproducible values and
 * checks their gradients numerically. Groups and GRU layers are walked recursively through their
 * graphs, and the resulting ParamRef list serves both the filling and the checking. The list order
 * is the walk order, which also decides the seed each parameter gets. The gradient check drives
 * the whole outer layer, so an inner parameter is judged by its effect on the final output.
 */
#include "support/InnerParams.h"

#include <gtest/gtest.h>

#include <string>

#include "layers/basic/BatchNormLayer.h"
#include "layers/basic/BiasLayer.h"
#include "layers/basic/ConvLayer.h"
#include "layers/basic/FCLayer.h"
#include "layers/composite/GRULayer.h"
#include "layers/composite/GroupLayer.h"
#include "support/GradCheck.h"
#include "support/LayerRig.h"

namespace {

// Depth-first walk in graph order; a layer of none of these types adds nothing. The pointers still
// belong to the layers, so the list must not outlive them.
void collect(VexFatherLayer* layer, std::vector<ParamRef>& out) {
    if (auto* group = dynamic_cast<GroupLayer*>(layer)) {
        for (int i = 0; i < group->mGraph.size(); ++i) collect(group->mGraph.at(i), out);
    } else if (auto* gru = dynamic_cast<GRULayer*>(layer)) {
        for (int i = 0; i < gru->mGates.size(); ++i) collect(gru->mGates.at(i), out);
    } else if (auto* conv = dynamic_cast<ConvLayer*>(layer)) {
        out.push_back({"conv weight", conv->mWeight.get(), conv->mWeightGrad.get(), true});
    } else if (auto* norm = dynamic_cast<BatchNormLayer*>(layer)) {
        // The last flag tells whether the gradient is a batch mean, and checkCompositeGradients
        // scales by it. Gamma is the one parameter here with false.
        out.push_back({"BN gamma", norm->mGamma.get(), norm->mGammaGrad.get(), false});
        out.push_back({"BN beta", norm->mBeta.get(), norm->mBetaGrad.get(), true});
    } else if (auto* fc = dynamic_cast<FCLayer*>(layer)) {
        out.push_back({"FC weight", fc->mWeight.get(), fc->mWeightGrad.get(), true});
    } else if (auto* bias = dynamic_cast<BiasLayer*>(layer)) {
        out.push_back({"bias", bias->mBias.get(), bias->mBiasGrad.get(), true});
    }
}

// Lists each inner layer before its own contents. The layer passed in is not listed itself, and a
// plain layer gives an empty result.
void collectLayers(const VexFatherLayer* layer, std::vector<const VexFatherLayer*>& out) {
    const LayerGraph* graph = nullptr;
    if (auto* group = dynamic_cast<const GroupLayer*>(layer)) graph = &group->mGraph;
    if (auto* gru = dynamic_cast<const GRULayer*>(layer)) graph = &gru->mGates;
    if (graph == nullptr) return;
    for (int i = 0; i < graph->size(); ++i) {
        out.push_back(graph->at(i));
        collectLayers(graph->at(i), out);
    }
}

}  // namespace

std::vector<const VexFatherLayer*> innerLayers(const VexFatherLayer* layer) {
    std::vector<const VexFatherLayer*> layers;
    collectLayers(layer, layers);
    return layers;
}

std::vector<ParamRef> innerParams(VexFatherLayer* layer) {
    std::vector<ParamRef> params;
    collect(layer, params);
    return params;
}

void fillInnerParams(VexFatherLayer* layer, unsigned seed) {
    for (const ParamRef& p : innerParams(layer)) {
        std::string name = p.mName;
        bool scale = name == "BN gamma";
        bool shift = name == "BN beta" || name == "bias";
        // Gamma is drawn from 0.5 to 1.5, around one, and the rest from -0.5 to 0.5. Weights are
        // then stretched away from zero below: 0.1 becomes 0.44 and -0.5 becomes -1.0. Each
        // parameter takes the next seed, so a parameter added in the middle changes the values of
        // those after it.
        std::vector<float> values = randomVector(p.mValue->mCount, seed++, scale ? 0.5f : -0.5f, scale ? 1.5f : 0.5f);
        // Weights keep a magnitude of at least 0.3: a batch norm after a nearly silent channel turns the small
        // difference between its forward and backward placement of eps into a large gradient error.
        if (!scale && !shift)
            for (float& v : values) v = v < 0.f ? v * 1.4f - 0.3f : v * 1.4f + 0.3f;
        writeBlock(p.mValue->mBlock, values);
    }
}

int checkCompositeGradients(const char* label, VexFatherLayer* layer, const std::vector<float>& x, int maxProbes,
                            float step, float tol) {
    // The objective covers the output of the whole batch, not of one sample.
    const int outCount = layer->mInN * layer->mOutC * layer->mOutH * layer->mOutW;
    GradCheck cfg;
    cfg.mStep = step;
    cfg.mTol = tol;
    // checkGradient changes its input in place, so it works on a copy.
    std::vector<float> input = x;
    int failures = checkGradient(
        (std::string(label) + " input delta").c_str(), input, outCount, cfg,
        [&](const std::vector<float>& in, std::vector<float>& y) { y = runFreshLayerForward(layer, in); },
        [&](const std::vector<float>& dy, std::vector<float>& dx) { dx = runLayerBackward(layer, dy); });
    int index = 0;
    for (const ParamRef& p : innerParams(layer)) {
        // The running index tells apart parameters of the same kind in failure messages.
        std::string name = std::string(label) + " " + p.mName + " " + std::to_string(index++);
        std::vector<float> all = readBlock(p.mValue->mBlock);
        // Probe a prefix: the other values stay as they are in every probe.
        int probes = static_cast<int>(all.size()) < maxProbes ? static_cast<int>(all.size()) : maxProbes;
        GradCheck paramCfg = cfg;
        // With a batch of 4 a mean gradient is a quarter of the derivative of the summed
        // objective, hence the scale 0.25.
        paramCfg.mParamScale = p.mBatchMean ? 1.0f / static_cast<float>(layer->mInN) : 1.0f;
        // Each probe costs two forward passes, so maxProbes bounds the time spent on a large
        // parameter. The forward callback puts the probed prefix back in front of the untouched
        // rest before it runs the layer.
        std::vector<float> head(all.begin(), all.begin() + probes);
        failures += checkGradient(
            name.c_str(), head, outCount, paramCfg,
            [&](const std::vector<float>& v, std::vector<float>& y) {
                std::vector<float> values = all;
                std::copy(v.begin(), v.end(), values.begin());
                writeBlock(p.mValue->mBlock, values);
                y = runFreshLayerForward(layer, x);
            },
            [&](const std::vector<float>& dy, std::vector<float>& g) {
                releaseBlock(p.mGrad->mBlock);
                // The input delta it returns is not needed here; the parameter's gradient is read
                // from its own block afterwards.
                runLayerBackward(layer, dy);
                g = readBlock(p.mGrad->mBlock);
                // Cut to the probed prefix so that it lines up with head.
                g.resize(static_cast<size_t>(probes));
            });
        // Leaves the parameter at its full original values before the next one is probed.
        writeBlock(p.mValue->mBlock, all);
    }
    return failures;
}
