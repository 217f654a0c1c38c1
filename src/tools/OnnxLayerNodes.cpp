/*
 * Turns one layer of a built network into ONNX nodes that compute its inference result.
 * emitBasicLayer picks an emitter by the layer's dynamic type; the emitter copies the layer's
 * arrays to the host, stores them as initializers and chains nodes by tensor name. It returns the
 * name of its last tensor with the layer's output sizes, the same kind of value it takes as x. A
 * max pooling layer and the unpooling layer paired with it also communicate through PoolLinks: the
 * first hands out the name of its indices, which the second reads, so the pooling layer has to be
 * emitted first.
 */
#include <cmath>

#include "layers/LayerTable.h"
#include "layers/basic/ActiveLayer.h"
#include "layers/basic/AvePoolLayer.h"
#include "layers/basic/BatchNormLayer.h"
#include "layers/basic/BiasLayer.h"
#include "layers/basic/ChangeSizeLayer.h"
#include "layers/basic/ConvLayer.h"
#include "layers/basic/DropoutLayer.h"
#include "layers/basic/FCLayer.h"
#include "layers/basic/L2NormLayer.h"
#include "layers/basic/LayerNormLayer.h"
#include "layers/basic/MaxPoolLayer.h"
#include "layers/composite/IdentityLayer.h"
#include "tools/Inference.h"
#include "tools/OnnxBuild.h"
#include "tools/ToolNetwork.h"

namespace {

// The epsilons layer normalisation adds to the variance and L2 normalisation to the norm.
constexpr float kLayerNormEps = 1e-5f;
constexpr float kL2NormEps = 1e-5f;
// Multiplies negative inputs only: -2 becomes -0.02.
constexpr float kLeakyReluSlope = 0.01f;

// A layer's array on the host (held by pointer or owned).
template <class TensorRef>
std::vector<float> values(const TensorRef& t) { return hostCopy(t->mBlock); }

// The sizes come from the layer and not from the nodes, so an emitter must make its last node
// yield exactly this shape, or the emitters that compute with x.mH and x.mW go wrong.
OnnxValue shaped(const std::string& name, const VexFatherLayer* layer) {
    return OnnxValue{name, layer->mOutC, layer->mOutH, layer->mOutW};
}

std::vector<int64_t> square(int v) { return {v, v}; }
// One pad for top, left, bottom and right.
std::vector<int64_t> four(int v) { return {v, v, v, v}; }

// CONV: vorn keeps the weights as (C_in, C_out, k, k), ONNX's Conv reads (C_out, C_in, k, k). DECONV is a
// transposed convolution whose kernel vorn applies unflipped: ONNX's ConvTranspose reads (C_in, C_out, k, k)
// and flips, so the kernel goes in rotated by 180 degrees. DECONV's last standPad rows and columns are 0.
OnnxValue emitConv(OnnxBuild& b, ConvLayer* conv, const OnnxValue& x) {
    const std::string stem = layerStem(conv);
    const int cin = conv->mInC, cout = conv->mOutC, k = conv->kerSize, kk = k * k;
    const std::vector<float> w = values(conv->mWeight);
    // The loops below touch cin * cout * kk elements, so the stored weight has to hold that many.
    // Neither node gets a group attribute, which means one group: every input channel feeds every
    // output channel.
    std::vector<float> onnx(w.size());
    const bool deconv = conv->mKind == ConvKind::Deconv;
    for (int ci = 0; ci < cin; ++ci)
        for (int co = 0; co < cout; ++co)
            for (int t = 0; t < kk; ++t) {
                // With cin 2, cout 3 and k 3, the kernel of ci 1, co 0 starts at (1 * 3 + 0) * 9 =
                // 27; for a Conv it moves to (0 * 2 + 1) * 9 = 9.
                const float v = w[(static_cast<size_t>(ci) * cout + co) * kk + t];
                // Reversing the kk values of a kernel is the rotation by 180 degrees: for k 3 the
                // top left value goes from 0 to 8 and the middle one stays at 4.
                if (deconv)
                    onnx[(static_cast<size_t>(ci) * cout + co) * kk + (kk - 1 - t)] = v;
                else
                    onnx[(static_cast<size_t>(co) * cin + ci) * kk + t] = v;
            }
    std::vector<int64_t> dims = deconv ? std::vector<int64_t>{cin, cout, k, k} : std::vector<int64_t>{cout, cin, k, k};
    std::string weight = b.graph().addFloats(stem + ".weight", dims, onnx);
    std::vector<OnnxAttribute> attrs = {attrInts("kernel_shape", square(k)), attrInts("pads", four(conv->pad)),
                                        attrInts("strides", square(conv->stride)),
                                        attrInts("dilations", square(conv->dilate))};
    if (!deconv) return shaped(b.node("Conv", {x.mName, weight}, stem, attrs), conv);
    // The output side is stride * (in - 1) + dilate * (k - 1) + 1 - 2 * pad. For in 4, stride 2, k
    // 3, dilate 1 and pad 1 that is 7, and a standPad of 1 makes it 8.
    std::string y = b.node("ConvTranspose", {x.mName, weight}, stem + ".transposed", attrs);
    if (conv->standPad == 0) return shaped(y, conv);
    const int e = conv->standPad;
    // Pad lists the begins of N, C, H, W and then their ends, so e lands at the bottom and the
    // right. ConvTranspose's own output_padding can put computed values there instead of zeros.
    std::string pads = b.ints(stem + ".pads", {0, 0, 0, 0, 0, 0, e, e});
    return shaped(b.node("Pad", {y, pads}, stem, {attrString("mode", "constant")}), conv);
}

// y = gamma * (x - mean) / (sqrt(var) + eps) + beta with the moving statistics, in the layer's order of
// operations (by default eps on the deviation, unlike ONNX's BatchNormalization; under the root with
// epsInSqrt).
OnnxValue emitBatchNorm(OnnxBuild& b, BatchNormLayer* bn, const OnnxValue& x) {
    const std::string stem = layerStem(bn);
    std::vector<float> deviation = values(bn->mMovingVar);
    const bool underRoot = bn->mEpsPlace == BnEpsPlace::UnderRoot;
    // The place of eps matters for small variances: with variance 0.0001 and eps 0.001 the divisor
    // is about 0.033 under the root, but 0.011 with eps added afterwards. Computing it here leaves
    // the graph a single constant to divide by.
    for (float& v : deviation) v = underRoot ? sqrtf(v + bn->mEps) : sqrtf(v) + bn->mEps;
    // For x 5, mean 1, deviation 2, gamma 3 and beta 0.5 the four nodes yield 4, 2, 6 and 6.5.
    std::string centred = b.node("Sub", {x.mName, b.channelConstant(stem + ".mean", values(bn->mMovingMean))},
                                 stem + ".centred");
    std::string normal = b.node("Div", {centred, b.channelConstant(stem + ".deviation", deviation)}, stem + ".normal");
    std::string scaled = b.node("Mul", {normal, b.channelConstant(stem + ".gamma", values(bn->mGamma))},
                                stem + ".scaled");
    return shaped(b.node("Add", {scaled, b.channelConstant(stem + ".beta", values(bn->mBeta))}, stem), bn);
}

OnnxValue emitActive(OnnxBuild& b, ActiveLayer* act, const OnnxValue& x) {
    const std::string stem = layerStem(act);
    switch (act->mActiveType) {
    case ActiveType::Sigmoid: return shaped(b.node("Sigmoid", {x.mName}, stem), act);
    case ActiveType::Tanh: return shaped(b.node("Tanh", {x.mName}, stem), act);
    case ActiveType::LeakyRelu:
        return shaped(b.node("LeakyRelu", {x.mName}, stem, {attrFloat("alpha", kLeakyReluSlope)}), act);
    case ActiveType::Relu: break;
    }
    // Relu leaves the switch and ends here, as would any value without a case of its own, so a new
    // activation needs its case above.
    return shaped(b.node("Relu", {x.mName}, stem), act);
}

// ONNX pads: begin of H and W, then their ends.
std::vector<int64_t> poolPads(int rt, int rb, int cl, int cr) { return {rt, cl, rb, cr}; }

OnnxValue emitAvePool(OnnxBuild& b, AvePoolLayer* pool, const OnnxValue& x) {
    const std::string stem = layerStem(pool);
    const int k = pool->kerSize;
    if (pool->mMode == PoolMode::AvePool && pool->mGlobal)
        return shaped(b.node("GlobalAveragePool", {x.mName}, stem), pool);
    // The stride equals k, so windows don't overlap. count_include_pad keeps the divisor at k * k
    // on the border too: for k 2, a corner window with three padded positions and the value 8
    // gives 2, not 8.
    if (pool->mMode == PoolMode::AvePool)
        return shaped(b.node("AveragePool", {x.mName}, stem,
                             {attrInts("kernel_shape", square(k)), attrInts("strides", square(k)),
                              attrInts("pads", poolPads(pool->rtPad, pool->rbPad, pool->clPad, pool->crPad)),
                              attrInt("count_include_pad", 1)}),
                      pool);
    // AVEUS: every value repeated over its k x k block, then the pads cut off.
    std::string split = b.node("Reshape", {x.mName, b.ints(stem + ".split", {0, x.mC, x.mH, 1, x.mW, 1})},
                               stem + ".split");
    // The reshape above put an axis of size 1 behind H and another behind W. Expand stretches both
    // to k, and merging them with their neighbours repeats the values: the row 1 2 with k 2
    // becomes 1 1 2 2, on two rows.
    std::string blocks = b.node("Expand", {split, b.ints(stem + ".block", {1, 1, 1, k, 1, k})}, stem + ".blocks");
    // A 0 in a Reshape target copies that dimension from the input, so the batch size needn't be
    // known here.
    std::string whole = b.node("Reshape", {blocks, b.ints(stem + ".whole", {0, x.mC, x.mH * k, x.mW * k})},
                               stem + ".whole");
    if (pool->rtPad + pool->rbPad + pool->clPad + pool->crPad == 0) return shaped(whole, pool);
    std::string starts = b.ints(stem + ".starts", {pool->rtPad, pool->clPad});
    // Ends are exclusive and count in the enlarged map: H 4, k 2 and rbPad 1 give 7, so row 6 is
    // the last one kept.
    std::string ends = b.ints(stem + ".ends", {x.mH * k - pool->rbPad, x.mW * k - pool->crPad});
    std::string axes = b.ints(stem + ".axes", {2, 3});
    return shaped(b.node("Slice", {whole, starts, ends, axes}, stem), pool);
}

OnnxValue emitMaxPool(OnnxBuild& b, MaxPoolLayer* pool, const OnnxValue& x, PoolLinks& links) {
    const std::string stem = layerStem(pool);
    const int k = pool->kerSize;
    // An overlapping MAXPOOL has a stride of its own; pads are skipped positions in both forms.
    const int stride = pool->strided() ? pool->mStride : k;
    // MaxPool and MaxUnpool share these attributes, so both describe their windows alike.
    std::vector<OnnxAttribute> attrs = {attrInts("kernel_shape", square(k)), attrInts("strides", square(stride)),
                                        attrInts("pads", poolPads(pool->rtPad, pool->rbPad, pool->clPad, pool->crPad))};
    if (pool->mMode == PoolMode::MaxPool) {
        if (!links.mWantIndices) return shaped(b.node("MaxPool", {x.mName}, stem, attrs), pool);
        // Ties keep the first maximum in scan order in both.
        std::string y = b.graph().uniqueName(stem);
        std::string indices = b.graph().uniqueName(stem + ".indices");
        // b.node returns a single name, so this node with two outputs is added to the graph
        // directly. addNode doesn't reserve output names, hence the uniqueName calls before it.
        b.graph().addNode("MaxPool", {x.mName}, {y, indices}, attrs);
        *links.mIndicesOut = indices;
        return shaped(y, pool);
    }
    // MAXUS: each value back where its partner found the maximum, 0 elsewhere.
    std::string outShape = b.node("Shape", {links.mPartnerInput}, stem + ".shape");
    // The output shape can't be derived from x alone: with k 2, a side of 8 and a side of 7 with
    // one pad both pool to 4. The indices are flat positions in the partner's whole input tensor,
    // so the shape has to be that tensor's, read at run time.
    return shaped(b.node("MaxUnpool", {x.mName, links.mIndices, outShape}, stem, attrs), pool);
}

OnnxValue emitChangeSize(OnnxBuild& b, ChangeSizeLayer* layer, const OnnxValue& x) {
    const std::string stem = layerStem(layer);
    // The same four margins mean zeros to add around the map when the layer expands, and rows and
    // columns to cut off otherwise.
    if (layer->expands()) {
        std::string pads = b.ints(stem + ".pads", {0, 0, layer->TC, layer->LC, 0, 0, layer->BC, layer->RC});
        return shaped(b.node("Pad", {x.mName, pads}, stem, {attrString("mode", "constant")}), layer);
    }
    std::string starts = b.ints(stem + ".starts", {layer->TC, layer->LC});
    // H 10 with TC 1 and BC 2 gives start 1 and end 8, which keeps 7 rows.
    std::string ends = b.ints(stem + ".ends", {x.mH - layer->BC, x.mW - layer->RC});
    std::string axes = b.ints(stem + ".axes", {2, 3});
    return shaped(b.node("Slice", {x.mName, starts, ends, axes}, stem), layer);
}

// Y = X W^T with W (outputNum x inputNum) as stored.
OnnxValue emitFullConnect(OnnxBuild& b, FCLayer* fc, const OnnxValue& x) {
    const std::string stem = layerStem(fc);
    std::string weight = b.graph().addFloats(stem + ".weight", {fc->outputNum, fc->inputNum}, values(fc->mWeight));
    // Each sample becomes one row, so C * H * W of x has to equal inputNum: 512 x 7 x 7 needs
    // 25088.
    std::string rows = b.flatten(x, stem + ".rows");
    std::string y = b.node("Gemm", {rows, weight}, stem + ".gemm", {attrInt("transB", 1)});
    // Gemm yields (N, outputNum); the two axes of size 1 bring back the four dimensions that the
    // other emitters work with.
    return shaped(b.node("Reshape", {y, b.ints(stem + ".shape", {0, fc->outputNum, 1, 1})}, stem), fc);
}

OnnxValue emitBias(OnnxBuild& b, BiasLayer* bias, const OnnxValue& x) {
    const std::string stem = layerStem(bias);
    return shaped(b.node("Add", {x.mName, b.channelConstant(stem + ".bias", values(bias->mBias))}, stem), bias);
}

// Per sample over all C*H*W values: (x - mean) / sqrt(var + eps) * gamma + beta, one gamma and beta.
OnnxValue emitLayerNorm(OnnxBuild& b, LayerNormLayer* ln, const OnnxValue& x) {
    const std::string stem = layerStem(ln);
    // Up to opset 17 ReduceMean takes its axes as an attribute; from 18 on they are an input, so a
    // higher opset needs a change here and in emitL2Norm. keepdims leaves (N, 1, 1, 1), which
    // broadcasts against x.
    const std::vector<OnnxAttribute> sample = {attrInts("axes", {1, 2, 3}), attrInt("keepdims", 1)};
    std::string mean = b.node("ReduceMean", {x.mName}, stem + ".mean", sample);
    std::string centred = b.node("Sub", {x.mName, mean}, stem + ".centred");
    std::string squares = b.node("Mul", {centred, centred}, stem + ".squares");
    // The mean of the squares divides by the full count: a sample of 1 and 3 has mean 2 and
    // variance 1.
    std::string var = b.node("ReduceMean", {squares}, stem + ".var", sample);
    std::string shifted = b.node("Add", {var, b.scalar(stem + ".eps", kLayerNormEps)}, stem + ".shifted");
    std::string deviation = b.node("Sqrt", {shifted}, stem + ".deviation");
    std::string inverse = b.node("Div", {b.scalar(stem + ".one", 1.0f), deviation}, stem + ".inverse");
    std::string normal = b.node("Mul", {centred, inverse}, stem + ".normal");
    // Only the first element is read, so the gamma and beta arrays must not be empty.
    std::string scaled = b.node("Mul", {normal, b.scalar(stem + ".gamma", values(ln->mGamma)[0])}, stem + ".scaled");
    return shaped(b.node("Add", {scaled, b.scalar(stem + ".beta", values(ln->mBeta)[0])}, stem), ln);
}

// y = (x * scale) / (|x| + eps), |x| over the channels at each position.
OnnxValue emitL2Norm(OnnxBuild& b, L2NormLayer* l2, const OnnxValue& x) {
    const std::string stem = layerStem(l2);
    // Axis 1 is the channel axis, so the result is (N, 1, H, W), one norm per position.
    std::string squares = b.node("ReduceSumSquare", {x.mName}, stem + ".squares",
                                 {attrInts("axes", {1}), attrInt("keepdims", 1)});
    std::string norm = b.node("Sqrt", {squares}, stem + ".norm");
    // eps keeps the divisor above zero, so a position whose channels are all 0 yields 0 and not
    // NaN. Channels 3 and 4 have norm 5, and with scale 10 they come out just below 6 and 8.
    std::string shifted = b.node("Add", {norm, b.scalar(stem + ".eps", kL2NormEps)}, stem + ".shifted");
    std::string inverse = b.node("Div", {b.scalar(stem + ".one", 1.0f), shifted}, stem + ".inverse");
    std::string scaled = b.node("Mul", {x.mName, b.scalar(stem + ".scale", l2->mScale)}, stem + ".scaled");
    return shaped(b.node("Mul", {scaled, inverse}, stem), l2);
}

}  // namespace

OnnxValue emitBasicLayer(OnnxBuild& b, VexFatherLayer* layer, const OnnxValue& x, PoolLinks& pool) {
    // The first cast that succeeds decides, so a class derived from another one in this list has
    // to be tested before its base.
    if (auto* conv = dynamic_cast<ConvLayer*>(layer)) return emitConv(b, conv, x);
    if (auto* bn = dynamic_cast<BatchNormLayer*>(layer)) return emitBatchNorm(b, bn, x);
    if (auto* act = dynamic_cast<ActiveLayer*>(layer)) return emitActive(b, act, x);
    if (auto* ave = dynamic_cast<AvePoolLayer*>(layer)) return emitAvePool(b, ave, x);
    if (auto* max = dynamic_cast<MaxPoolLayer*>(layer)) return emitMaxPool(b, max, x, pool);
    if (auto* size = dynamic_cast<ChangeSizeLayer*>(layer)) return emitChangeSize(b, size, x);
    if (auto* fc = dynamic_cast<FCLayer*>(layer)) return emitFullConnect(b, fc, x);
    if (auto* bias = dynamic_cast<BiasLayer*>(layer)) return emitBias(b, bias, x);
    if (auto* ln = dynamic_cast<LayerNormLayer*>(layer)) return emitLayerNorm(b, ln, x);
    if (auto* l2 = dynamic_cast<L2NormLayer*>(layer)) return emitL2Norm(b, l2, x);
    // Dropout keeps every channel in the inference form; an identity node only sums its deliveries.
    if (dynamic_cast<DropoutLayer*>(layer) != nullptr || dynamic_cast<IdentityLayer*>(layer) != nullptr)
        return shaped(b.node("Identity", {x.mName}, layerStem(layer)), layer);
    // Nothing is returned after this call, so refuseLayer must not come back.
    refuseLayer(layer, "it has no ONNX form here");
}
