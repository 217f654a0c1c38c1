#include "support/LayerContract.h"

#include <ostream>

#include "config/Network.h"
#include "layers/basic/ActiveLayer.h"
#include "layers/basic/BatchNormLayer.h"
#include "layers/basic/BiasLayer.h"
#include "layers/basic/ConvLayer.h"
#include "layers/basic/FCLayer.h"
#include "layers/basic/LayerNormLayer.h"
#include "layers/composite/CBAGroupLayer.h"
#include "layers/composite/FBAGroupLayer.h"
#include "layers/heads/MultiRegressLayer.h"
#include "layers/heads/OneStageDetLayer.h"
#include "layers/heads/SoftMaxImgLayer.h"
#include "layers/heads/SoftMaxVecLayer.h"
#include "support/ConfigText.h"
#include "support/InnerParams.h"

namespace {

float batchMean(const VexFatherLayer* layer) { return 1.0f / static_cast<float>(layer->mInN); }

std::vector<ContractParam> convParams(VexFatherLayer* layer) {
    auto* conv = static_cast<ConvLayer*>(layer);
    return {{"conv weight", conv->mWeight.get(), conv->mWeightGrad.get(), batchMean(layer)}};
}

std::vector<ContractParam> biasParams(VexFatherLayer* layer) {
    auto* bias = static_cast<BiasLayer*>(layer);
    return {{"bias", bias->mBias.get(), bias->mBiasGrad.get(), batchMean(layer)}};
}

std::vector<ContractParam> batchNormParams(VexFatherLayer* layer) {
    auto* norm = static_cast<BatchNormLayer*>(layer);
    // The beta gradient is a batch mean, the gamma gradient a batch sum.
    return {{"gamma", norm->mGamma.get(), norm->mGammaGrad.get(), 1.f},
            {"beta", norm->mBeta.get(), norm->mBetaGrad.get(), batchMean(layer)}};
}

std::vector<ContractParam> layerNormParams(VexFatherLayer* layer) {
    auto* norm = static_cast<LayerNormLayer*>(layer);
    return {{"ln gamma", norm->mGamma.get(), norm->mGammaGrad.get(), batchMean(layer)},
            {"ln beta", norm->mBeta.get(), norm->mBetaGrad.get(), batchMean(layer)}};
}

std::vector<ContractParam> fcParams(VexFatherLayer* layer) {
    auto* fc = static_cast<FCLayer*>(layer);
    return {{"fc weight", fc->mWeight.get(), fc->mWeightGrad.get(), batchMean(layer)}};
}

std::vector<ContractParam> cbaParams(VexFatherLayer* layer) {
    auto* group = static_cast<CBAGroupLayer*>(layer);
    std::vector<ContractParam> params = convParams(group->mConv);
    for (const ContractParam& p : batchNormParams(group->mNorm)) params.push_back(p);
    return params;
}

std::vector<ContractParam> fbaParams(VexFatherLayer* layer) {
    auto* group = static_cast<FBAGroupLayer*>(layer);
    std::vector<ContractParam> params = fcParams(group->mFC);
    params.push_back(biasParams(group->mBiasLayer)[0]);
    return params;
}

std::vector<const VexFatherLayer*> cbaInner(const VexFatherLayer* layer) {
    auto* group = static_cast<const CBAGroupLayer*>(layer);
    return {group->mConv, group->mNorm, group->mAct};
}

std::vector<const VexFatherLayer*> fbaInner(const VexFatherLayer* layer) {
    auto* group = static_cast<const FBAGroupLayer*>(layer);
    return {group->mFC, group->mBiasLayer, group->mAct};
}

// A composite's parameters: every inner layer's, in node order (support/InnerParams.h).
std::vector<ContractParam> compositeParams(VexFatherLayer* layer) {
    std::vector<ContractParam> params;
    for (const ParamRef& p : innerParams(layer))
        params.push_back({p.mName, p.mValue, p.mGrad, p.mBatchMean ? batchMean(layer) : 1.f});
    return params;
}

// "Conv.<id> re Init Weight\r\nBN.<id + 1> re Init Weight\r\n" for each convolution identifier given.
std::string convNormReInitLines(const std::vector<int>& convIds) {
    std::string lines;
    for (int id : convIds)
        lines += "Conv." + std::to_string(id) + " re Init Weight\r\nBN." + std::to_string(id + 1) +
                 " re Init Weight\r\n";
    return lines;
}

// (id, CONV) and (id + 1, BN) for each convolution identifier given.
std::vector<std::pair<int, int>> convNormRecords(const std::vector<int>& convIds) {
    std::vector<std::pair<int, int>> records;
    for (int id : convIds) {
        records.push_back({id, 1});
        records.push_back({id + 1, 10});
    }
    return records;
}

// A composite of convolution + batch-norm pairs with these convolution identifiers (each norm the next
// identifier): its re-initialisation lines, records, parameters, inner layers and scramble floor.
// The shape of a row: fragment, batch, input channels, height, width, the changed fragment.
struct RowShape {
    std::string mFragment;
    int mBatch, mInC, mInH, mInW;
    std::string mChangedFragment;
};
LayerContract convNormGroup(const char* keyword, int typeCode, const RowShape& shape, const std::vector<int>& convIds,
                            int changedInC = 0);

// Targets: class (i mod C) + 1 per sample, class maps of alternating classes at the head's size, rows in
// [-1, 1].
void vectorLabels(const VexFatherLayer* head, ContractTargets* out) {
    for (int i = 0; i < head->mInN; ++i) out->mLabels.push_back(1 + i % head->mInC);
    out->mTargets.mLabels = out->mLabels.data();
    out->mTargets.mCount = head->mInN;
}

void labelMaps(const VexFatherLayer* head, ContractTargets* out) {
    for (int p = 0; p < head->mInN * head->mInH * head->mInW; ++p)
        out->mValues.push_back(static_cast<float>((p * 2) % head->mInC));
    out->mTargets.mLabelMaps = out->mValues.data();
    out->mTargets.mCount = head->mInN;
}

void regressionRows(const VexFatherLayer* head, ContractTargets* out) {
    out->mValues = randomVector(head->mInN * head->mInC, 41u);
    out->mTargets.mRows = out->mValues.data();
    out->mTargets.mCount = head->mInN;
}

// One truth box per image, of class (i mod classes) + 1, in the middle of the image.
void detectionRecords(const VexFatherLayer* head, ContractTargets* out) {
    const int classes = static_cast<const OneStageDetLayer*>(head)->mClassCount - 1;
    out->mValues.assign(static_cast<size_t>(head->mInN) * 4, 0.f);
    for (int i = 0; i < head->mInN; ++i) {
        float* box = &out->mValues[static_cast<size_t>(i) * 4];
        box[0] = 0.5f, box[1] = 0.5f, box[2] = 0.3f, box[3] = 0.4f;
        out->mLabels.push_back(1 + i % classes);
    }
    for (int i = 0; i < head->mInN; ++i)
        out->mDetections.push_back({&out->mValues[static_cast<size_t>(i) * 4], &out->mLabels[i], 1});
    out->mTargets.mDetections = out->mDetections.data();
    out->mTargets.mCount = head->mInN;
}

GradCheck gradCheck(float step, float tol, float kinkRange = -1.f) {
    GradCheck cfg;
    cfg.mStep = step;
    cfg.mTol = tol;
    cfg.mKinkRange = kinkRange;
    return cfg;
}

const GradCheck kSmooth = gradCheck(1e-3f, 2e-3f);

std::string chain(const char* type, const std::string& body) { return chainLayerXml(type, 2, 1, body); }

std::string conv(const char* type, int kerNum) {
    return chain(type, "<kerSize>3</kerSize><kerNum>" + std::to_string(kerNum) + "</kerNum><pad>1</pad><stride>2</stride>");
}

std::string group(const char* type, const std::string& size) {
    return chain(type, size + "<activeType>TANH</activeType>");
}

// A pooling partner (ID 2) and its unpooling layer (ID 3).
std::string maxUnpool(int kerSize) {
    std::string size = "<kerSize>" + std::to_string(kerSize) + "</kerSize>";
    return chainLayerXml("MAXPOOL", 2, 1, size) + chainLayerXml("MAXUS", 3, 2, size + "<saveLayerId>2</saveLayerId>");
}

LayerContract convNormGroup(const char* keyword, int typeCode, const RowShape& shape, const std::vector<int>& convIds,
                            int changedInC) {
    LayerContract row{keyword, typeCode, shape.mFragment, shape.mBatch, shape.mInC, shape.mInH, shape.mInW,
                      shape.mChangedFragment, convNormReInitLines(convIds), compositeParams, kSmooth};
    row.mChangedInC = changedInC;
    row.mRecords = convNormRecords(convIds);
    row.mInnerLayers = innerLayers;
    row.mMinScramble = 0.3f;
    return row;
}

}  // namespace

const std::vector<LayerContract>& layerContracts() {
    static const std::vector<LayerContract> kRows = [] {
        std::vector<LayerContract> rows;
        auto add = [&rows](LayerContract row) { rows.push_back(std::move(row)); };
        LayerContract input{"INPT", 0, "", 2, 3, 2, 2, "", "", nullptr, kSmooth};
        input.mHasBackward = false;
        add(input);
        LayerContract convRow{"CONV", 1, conv("CONV", 3), 2, 2, 5, 4, conv("CONV", 4), "Conv.2 re Init Weight\r\n",
                              convParams, kSmooth};
        convRow.mRecords = {{2, 1}};
        add(convRow);
        LayerContract deconv{"DECONV", 2, conv("DECONV", 2), 2, 2, 3, 3, conv("DECONV", 3),
                             "Conv.2 re Init Weight\r\n", convParams, kSmooth};
        deconv.mRecords = {{2, 2}};
        add(deconv);
        LayerContract bias{"BIAS", 3, chain("BIAS", ""), 3, 2, 2, 1, chain("BIAS", ""), "Bias.2 re Init Weight.\r\n",
                           biasParams, kSmooth};
        bias.mChangedInC = 3;
        bias.mRecords = {{2, 3}};
        add(bias);
        add({"AVEPOOL", 4, chain("AVEPOOL", "<kerSize>2</kerSize>"), 2, 2, 4, 4,
             chain("AVEPOOL", "<kerSize>4</kerSize>"), "", nullptr, kSmooth});
        add({"AVEUS", 5, chain("AVEUS", "<kerSize>2</kerSize>"), 2, 2, 2, 3, chain("AVEUS", "<kerSize>3</kerSize>"),
             "", nullptr, kSmooth});
        add({"MAXPOOL", 6, chain("MAXPOOL", "<kerSize>2</kerSize>"), 2, 2, 4, 4,
             chain("MAXPOOL", "<kerSize>4</kerSize>"), "", nullptr, gradCheck(1e-3f, 2e-3f)});
        // Overlapping windows (3 x 3 at stride 2, pad 1 on every side): an input chosen by two windows takes
        // both deltas.
        const std::string strided = "<kerSize>3</kerSize><stride>2</stride><rtPad>1</rtPad><rbPad>1</rbPad>"
                                    "<clPad>1</clPad><crPad>1</crPad>";
        LayerContract stridedMax{"MAXPOOL", 6, chain("MAXPOOL", strided), 2, 2, 5, 6,
                                 chain("MAXPOOL", "<kerSize>2</kerSize><stride>1</stride>"), "", nullptr,
                                 gradCheck(1e-3f, 2e-3f)};
        stridedMax.mVariant = "_STRIDED";
        add(stridedMax);
        LayerContract globalAve{"AVEPOOL", 4, chain("AVEPOOL", "<global>1</global>"), 2, 2, 3, 4,
                                chain("AVEPOOL", "<global>1</global>"), "", nullptr, kSmooth};
        globalAve.mVariant = "_GLOBAL";
        add(globalAve);
        add({"MAXUS", 7, maxUnpool(2), 2, 2, 4, 4, maxUnpool(4), "", nullptr, gradCheck(1e-3f, 2e-3f)});
        add({"ACTIVE", 8, chain("ACTIVE", "<activeType>TANH</activeType>"), 2, 3, 2, 1,
             chain("ACTIVE", "<activeType>SIGMOD</activeType>"), "", nullptr, kSmooth});
        // One scale and one shift whatever the shape: the changed variant is a layer of another ID.
        const std::string lnValues = "<gamma>1.5</gamma><beta>0.2</beta>";
        LayerContract layerNorm{"LN", 9, chain("LN", lnValues), 2, 2, 3, 2, chainLayerXml("LN", 3, 1, lnValues),
                                "LN.3 re Init Weight.\r\n", layerNormParams, kSmooth};
        layerNorm.mRecords = {{2, 9}};
        add(layerNorm);
        LayerContract norm{"BN", 10, chain("BN", ""), 3, 2, 2, 3, chain("BN", ""), "BN.2 re Init Weight\r\n",
                           batchNormParams, kSmooth};
        norm.mChangedInC = 3;
        norm.mRecords = {{2, 10}};
        add(norm);
        // eps under the root, as published networks place it: the backward is then the exact derivative, so
        // a large eps does not loosen the check.
        const std::string rootEps = "<eps>0.05</eps><epsInSqrt>1</epsInSqrt><movingFactor>0.9</movingFactor>";
        LayerContract rootNorm{"BN", 10, chain("BN", rootEps), 3, 2, 2, 3, chain("BN", rootEps),
                               "BN.2 re Init Weight\r\n", batchNormParams, kSmooth};
        rootNorm.mChangedInC = 3;
        rootNorm.mRecords = {{2, 10}};
        rootNorm.mVariant = "_EPS_IN_SQRT";
        add(rootNorm);
        // The stated backward is the derivative of the forward at scale 1.
        add({"L2N", 11, chain("L2N", "<Scale>1</Scale>"), 2, 3, 2, 2, chain("L2N", "<Scale>1</Scale>"), "", nullptr,
             kSmooth});
        LayerContract fc{"FC", 12, chain("FC", "<outputNum>4</outputNum>"), 3, 2, 2, 3,
                         chain("FC", "<outputNum>5</outputNum>"), "FC.2 re Init Weight\r\n", fcParams,
                         gradCheck(1e-2f, 1e-3f)};
        fc.mRecords = {{2, 12}};
        add(fc);
        add({"CROP", 13, chain("CROP", "<TC>1</TC><LC>1</LC>"), 2, 2, 4, 4, chain("CROP", "<BC>2</BC>"), "", nullptr,
             kSmooth});
        add({"EXPAND", 14, chain("EXPAND", "<TC>1</TC><RC>1</RC>"), 2, 2, 3, 3, chain("EXPAND", "<LC>2</LC>"), "",
             nullptr, kSmooth});
        // Heads have no parameters; their changed shape is the same fragment.
        LayerContract softImg{"SFMIMG", 15, chain("SFMIMG", "<LossType>SF</LossType>"), 2, 3, 2, 2,
                              chain("SFMIMG", "<LossType>SF</LossType>"), "", nullptr, gradCheck(1e-2f, 2e-3f)};
        softImg.mHead = {labelMaps, 2.f};  // the loss is a mean over n*h*w, the delta one over h*w
        add(softImg);
        LayerContract softVec{"SFMVEC", 16, chain("SFMVEC", "<LossType>SF</LossType>"), 2, 3, 1, 1,
                              chain("SFMVEC", "<LossType>SF</LossType>"), "", nullptr, kSmooth};
        softVec.mHead = {vectorLabels, 2.f};  // the loss is a batch mean, the delta per sample
        add(softVec);
        LayerContract regress{"REGRESS", 18, chain("REGRESS", "<LostFun>MSE</LostFun>"), 2, 3, 1, 1,
                              chain("REGRESS", "<LostFun>MSE</LostFun>"), "", nullptr, kSmooth};
        regress.mHead = {regressionRows, 3.f};  // n C / 2: no 1/n, no 1/C, no factor 2
        add(regress);
        // Every channel kept: the delta of a kept channel is the derivative (a dropped one gets 0).
        add({"DROPOUT", 19, chain("DROPOUT", "<keepProb>1</keepProb>"), 2, 3, 2, 2,
             chain("DROPOUT", "<keepProb>1</keepProb>"), "", nullptr, kSmooth});
        // Three gates of one FBA group each over 3 steps of 2 values: per group an FC and a bias record, the
        // update, reset and candidate gate's in that order.
        const std::string gruSize = "<hiddenLayNum>1</hiddenLayNum><inDim>2</inDim><hiddenDim>";
        LayerContract gru{"GRU", 20, chain("GRU", gruSize + "3</hiddenDim>"), 2, 6, 1, 1,
                          chain("GRU", gruSize + "4</hiddenDim>"),
                          "FC.1230001 re Init Weight\r\nBias.1230002 re Init Weight.\r\n"
                          "FC.1230005 re Init Weight\r\nBias.1230006 re Init Weight.\r\n"
                          "FC.1230009 re Init Weight\r\nBias.1230010 re Init Weight.\r\n",
                          compositeParams, kSmooth};
        gru.mRecords = {{1230001, 12}, {1230002, 3}, {1230005, 12}, {1230006, 3}, {1230009, 12}, {1230010, 3}};
        gru.mInnerLayers = innerLayers;
        add(gru);
        // Inner layers save under the inner identifiers, nothing under the group's own ID.
        for (const char* kind : {"CONV", "DECONV"}) {
            std::string conv = std::string("<conv>") + kind + "</conv><pad>1</pad><stride>2</stride>";
            bool plain = std::string(kind) == "CONV";
            LayerContract cba{"CBA", 21, group("CBA", conv + "<kerNum>3</kerNum>"), 2, 2, plain ? 5 : 3, plain ? 4 : 3,
                              group("CBA", conv + "<kerNum>2</kerNum>"),
                              "Conv.1230000 re Init Weight\r\nBN.1230001 re Init Weight\r\n", cbaParams, kSmooth};
            cba.mRecords = {{1230000, plain ? 1 : 2}, {1230001, 10}};
            cba.mVariant = plain ? "" : "_DECONV";
            cba.mInnerLayers = cbaInner;
            add(cba);
        }
        LayerContract fba{"FBA", 22, group("FBA", "<outputNum>3</outputNum>"), 3, 2, 2, 1,
                          group("FBA", "<outputNum>4</outputNum>"),
                          "FC.1230000 re Init Weight\r\nBias.1230001 re Init Weight.\r\n", fbaParams, kSmooth};
        fba.mRecords = {{1230000, 12}, {1230001, 3}};
        fba.mInnerLayers = fbaInner;
        add(fba);
        // A unit's groups come with its input's channels: the changed shape is a wider input.
        add(convNormGroup("RESU", 23, {group("RESU", ""), 2, 2, 3, 3, group("RESU", "")}, {1230001, 1230005}, 4));
        add(convNormGroup("RESN", 24,
                          {group("RESN", "<kerNum>4</kerNum>"), 2, 2, 4, 4, group("RESN", "<kerNum>2</kerNum>")},
                          {1230001, 1230006, 1230010}));
        // The heads' class delta is normalised per kind of box, the reported loss over all chosen boxes.
        const char* kDetectionDelta = "the detection heads' delta is checked against its stated objective in "
                                      "OneStageDetLayerTest";
        const std::string detectBody = "<classNum>1</classNum><LossType>SF</LossType>";
        for (const auto& head : {std::make_pair("SSD", 17), std::make_pair("YOLO3", 28)}) {
            const int boxes = head.second == 17 ? 8732 : 10647;
            LayerContract row{head.first, head.second, chain(head.first, detectBody), 2, boxes * 6, 1, 1,
                              chain(head.first, detectBody), "", nullptr, kSmooth};
            row.mHead = {detectionRecords, 1.f};
            row.mDeltaCheckedElsewhere = kDetectionDelta;
            add(row);
        }
        // Two producers of the same input, joined along the channels.
        const std::string twoProducers = chainLayerXml("ACTIVE", 2, 1, "<activeType>TANH</activeType>") +
                                         chainLayerXml("ACTIVE", 3, 1, "<activeType>SIGMOD</activeType>");
        add({"MFL", 25, twoProducers + layerXml("MFL", 4, inputLayersXml({2, 3}) + "<DATA_FUSION>CAT</DATA_FUSION>"),
             2, 2, 2, 3, twoProducers + layerXml("MFL", 4, inputLayersXml({3, 2}) + "<DATA_FUSION>DATA_ADD</DATA_FUSION>"),
             "", nullptr, kSmooth});
        // Convolution and batch-norm records in member order; the shortcut's last.
        add(convNormGroup("BTNK1", 26,
                          {group("BTNK1", "<kerNum>2</kerNum><stride>2</stride>"), 2, 3, 4, 3,
                           group("BTNK1", "<kerNum>3</kerNum><stride>2</stride>")},
                          {1230000, 1230003, 1230006, 1230008}));
        add(convNormGroup("BTNK2", 27,
                          {group("BTNK2", "<kerNum>8</kerNum>"), 2, 8, 3, 3, group("BTNK2", "<kerNum>4</kerNum>")},
                          {1230000, 1230003, 1230006}, 4));
        return rows;
    }();
    return kRows;
}

const std::vector<UnsupportedKeyword>& unsupportedKeywords() {
    static const std::vector<UnsupportedKeyword> kKeywords = {
    };
    return kKeywords;
}

std::string contractConfig(const LayerContract& row, bool changed, const std::string& poolType) {
    int channels = changed && row.mChangedInC > 0 ? row.mChangedInC : row.mInC;
    return ConfigText::hostRun()
        .pools("0.001", poolType)
        .key("batchNum", std::to_string(row.mBatch))
        .layers(inputLayerXml(1, channels, row.mInH, row.mInW) + (changed ? row.mChangedFragment : row.mFragment))
        .text();
}

bool isHead(const LayerContract& row) { return row.mHead.mMakeTargets != nullptr; }

// The heads' own hand-over and loss, as the training step uses them.
void giveHeadTargets(VexFatherLayer* head, const ContractTargets& targets) {
    static_cast<LossHeadLayer*>(head)->takeTargets(targets.mTargets);
}

float headBatchLoss(const VexFatherLayer* head) { return static_cast<const LossHeadLayer*>(head)->batchLoss(); }

std::string contractName(const LayerContract& row) { return std::string(row.mKeyword) + row.mVariant; }

void PrintTo(const LayerContract& row, std::ostream* os) { *os << contractName(row); }

int networkLayerCount(const Network* network) { return network->mGraph.size(); }

VexFatherLayer* networkLayer(const Network* network, int index) { return network->mGraph.at(index); }
