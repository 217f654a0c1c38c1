#include "tools/ResNetImport.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "base/Fatal.h"
#include "base/SafeOutput.h"
#include "data/ImageDecode.h"
#include "tools/NetFileWriter.h"
#include "tools/SafeTensors.h"

namespace {

// The tensors of one model file, taken by name with the shape the architecture needs.
class ModelTensors {
public:
    explicit ModelTensors(const std::string& path) : mPath(path) {
        std::string error;
        if (!mFile.open(path, &error)) fatalError("vorn-model import: %s\n", error.c_str());
    }

    bool has(const std::string& name) const { return mFile.find(name) != nullptr; }

    const std::vector<long long>& shapeOf(const std::string& name) const { return find(name).mShape; }

    std::vector<float> take(const std::string& name, const std::vector<long long>& shape) const {
        const SafeTensor& tensor = find(name);
        if (!isFloatDtype(tensor.mDtype))
            fatalError("vorn-model import: %s: tensor %s has dtype %s, parameters need F32, F16, BF16 or F64\n",
                       mPath.c_str(), name.c_str(), tensor.mDtype.c_str());
        if (tensor.mShape != shape)
            fatalError("vorn-model import: %s: tensor %s has shape %s, %s expected\n", mPath.c_str(), name.c_str(),
                       shapeText(tensor.mShape).c_str(), shapeText(shape).c_str());
        std::vector<float> values = mFile.floats(tensor);
        for (size_t i = 0; i < values.size(); ++i)
            if (!std::isfinite(values[i]))
                fatalError("vorn-model import: %s: tensor %s holds a value that is not finite at element %zu\n",
                           mPath.c_str(), name.c_str(), i);
        return values;
    }

private:
    const SafeTensor& find(const std::string& name) const {
        const SafeTensor* tensor = mFile.find(name);
        if (tensor == nullptr)
            fatalError("vorn-model import: %s: tensor %s is missing (a ResNet as torchvision or timm names it "
                       "needs it)\n",
                       mPath.c_str(), name.c_str());
        return *tensor;
    }

    std::string mPath;
    SafeTensorFile mFile;
};

// Convolution weights from (out, in, k, k) to vorn's (in, out, k, k).
std::vector<float> convWeights(const std::vector<float>& torch, int out, int in, int k) {
    std::vector<float> vorn(torch.size());
    const int kk = k * k;
    for (int o = 0; o < out; ++o)
        for (int i = 0; i < in; ++i)
            for (int t = 0; t < kk; ++t)
                vorn[(static_cast<size_t>(i) * out + o) * kk + t] = torch[(static_cast<size_t>(o) * in + i) * kk + t];
    return vorn;
}

struct BlockPlan {
    bool mBottleneck = false;
    std::vector<int> mBlocks;  // per stage
};

BlockPlan planOf(const ModelTensors& model) {
    BlockPlan plan;
    plan.mBottleneck = model.has("layer1.0.conv3.weight");
    for (int stage = 1; model.has("layer" + std::to_string(stage) + ".0.conv1.weight"); ++stage) {
        int blocks = 0;
        while (model.has("layer" + std::to_string(stage) + "." + std::to_string(blocks) + ".conv1.weight")) ++blocks;
        plan.mBlocks.push_back(blocks);
    }
    if (plan.mBlocks.empty()) model.shapeOf("layer1.0.conv1.weight");  // names the missing tensor
    return plan;
}

std::string architectureName(const BlockPlan& plan) {
    struct Known {
        const char* mName;
        bool mBottleneck;
        std::vector<int> mBlocks;
    };
    const Known kKnown[] = {
        {"ResNet-18", false, {2, 2, 2, 2}},  {"ResNet-34", false, {3, 4, 6, 3}},
        {"ResNet-50", true, {3, 4, 6, 3}},   {"ResNet-101", true, {3, 4, 23, 3}},
        {"ResNet-152", true, {3, 8, 36, 3}},
    };
    for (const Known& k : kKnown)
        if (k.mBottleneck == plan.mBottleneck && k.mBlocks == plan.mBlocks) return k.mName;
    std::string name = plan.mBottleneck ? "ResNet of bottleneck blocks" : "ResNet of basic blocks";
    for (size_t s = 0; s < plan.mBlocks.size(); ++s) name += (s ? "-" : " ") + std::to_string(plan.mBlocks[s]);
    return name;
}

class ResNetBuilder {
public:
    ResNetBuilder(const ModelTensors& model, const ResNetImportRequest& request, NetFileWriter* net)
        : mModel(model), mRequest(request), mNet(*net) {}

    // Convolution `name`.weight (out, in, k, k) after layer from; its record in vorn's order.
    int conv(int from, const std::string& name, int k, int stride, int pad) {
        const int in = mNet.shape(from).mC;
        const std::vector<long long>& shape = mModel.shapeOf(name + ".weight");
        const int out = shape.empty() ? 0 : static_cast<int>(shape[0]);
        if (out < 1) mModel.take(name + ".weight", {1, in, k, k});  // names the unusable shape
        std::vector<float> w = mModel.take(name + ".weight", {out, in, k, k});
        int id = mNet.conv(from, out, k, stride, pad);
        mNet.record(id, convWeights(w, out, in, k));
        return id;
    }

    // Batch normalisation `name`: weight, bias, running_mean, running_var of the producer's channels.
    int batchNorm(int from, const std::string& name) {
        const long long c = mNet.shape(from).mC;
        std::vector<float> values;
        for (const char* part : {"weight", "bias", "running_mean", "running_var"}) {
            std::vector<float> v = mModel.take(name + "." + part, {c});
            values.insert(values.end(), v.begin(), v.end());
        }
        for (long long k = 3 * c; k < 4 * c; ++k)
            if (values[static_cast<size_t>(k)] < 0.0f)
                fatalError("vorn-model import: %s: tensor %s.running_var holds a negative variance at element %lld\n",
                           mRequest.mModelPath.c_str(), name.c_str(), k - 3 * c);
        const std::string elements = "    <eps>" + floatText(mRequest.mBnEps) +
                                     "</eps>\n    <epsInSqrt>1</epsInSqrt>\n    <movingFactor>0.9</movingFactor>\n";
        int id = mNet.batchNorm(from, elements);
        mNet.record(id, values);
        return id;
    }

    // The stem: mean off, the normalising convolution, its batch norm, activation and the max pool.
    int stem() {
        // vorn's input is byte * kImageByteScale per blue, green, red plane; the model's is byte / 255 per
        // red, green, blue plane, normalised. In vorn units the model's mean is mean * 255 * scale, and the
        // convolution takes the rest of the factor.
        const float unit = 255.0f * kImageByteScale;
        std::vector<float> negMean(3);
        for (int c = 0; c < 3; ++c) negMean[static_cast<size_t>(c)] = -mRequest.mMean[2 - c] * unit;
        int id = mNet.bias(mNet.input(), "    <learnRate>0</learnRate>\n");
        mNet.record(id, negMean);

        const std::vector<long long>& shape = mModel.shapeOf("conv1.weight");
        const int out = shape.empty() ? 0 : static_cast<int>(shape[0]);
        std::vector<float> w = mModel.take("conv1.weight", {out < 1 ? 1 : out, 3, 7, 7});
        std::vector<float> folded(w.size());
        for (int o = 0; o < out; ++o)
            for (int vc = 0; vc < 3; ++vc) {  // vorn channel vc is the model's channel 2 - vc
                const int mc = 2 - vc;
                const float factor = 1.0f / (mRequest.mStd[mc] * unit);
                for (int t = 0; t < 49; ++t)
                    folded[(static_cast<size_t>(vc) * out + o) * 49 + t] =
                        w[(static_cast<size_t>(o) * 3 + mc) * 49 + t] * factor;
            }
        id = mNet.conv(id, out, 7, 2, 3);
        mNet.record(id, folded);
        id = mNet.relu(batchNorm(id, "bn1"));
        return mNet.maxPool(id, 3, 2, 1);
    }

    int basicBlock(int from, const std::string& name, int stride) {
        int x = mNet.relu(batchNorm(conv(from, name + ".conv1", 3, stride, 1), name + ".bn1"));
        x = batchNorm(conv(x, name + ".conv2", 3, 1, 1), name + ".bn2");
        return mNet.relu(mNet.add(x, shortcut(from, name, stride, mNet.shape(x))));
    }

    // torchvision's and timm's bottleneck: the stride sits on the 3x3 convolution.
    int bottleneck(int from, const std::string& name, int stride) {
        int x = mNet.relu(batchNorm(conv(from, name + ".conv1", 1, 1, 0), name + ".bn1"));
        x = mNet.relu(batchNorm(conv(x, name + ".conv2", 3, stride, 1), name + ".bn2"));
        x = batchNorm(conv(x, name + ".conv3", 1, 1, 0), name + ".bn3");
        return mNet.relu(mNet.add(x, shortcut(from, name, stride, mNet.shape(x))));
    }

    // The block's input itself, or its 1x1 projection where the model has one (it must where the shape
    // changes).
    int shortcut(int from, const std::string& name, int stride, const NetShape& out) {
        const NetShape& in = mNet.shape(from);
        const bool same = in.mC == out.mC && in.mH == out.mH && in.mW == out.mW;
        if (!mModel.has(name + ".downsample.0.weight")) {
            if (!same) mModel.shapeOf(name + ".downsample.0.weight");  // names the missing projection
            return from;
        }
        return batchNorm(conv(from, name + ".downsample.0", 1, stride, 0), name + ".downsample.1");
    }

    // The model's classifier, or a fresh one of `classes` classes under IDs no record of the file carries.
    int head(int from, ResNetImportSummary* summary) {
        int x = mNet.globalAvePool(from);
        const long long features = mNet.shape(x).mC;
        if (mRequest.mClasses > 0 && !mModel.has("fc.weight") && !mModel.has("fc.bias")) {
            // A backbone saved without its classifier: the fresh one is all there is.
            return freshHead(x, summary);
        }
        const std::vector<long long>& shape = mModel.shapeOf("fc.weight");
        const int modelClasses = shape.empty() ? 0 : static_cast<int>(shape[0]);
        std::vector<float> w = mModel.take("fc.weight", {modelClasses < 1 ? 1 : modelClasses, features});
        std::vector<float> b = mModel.take("fc.bias", {modelClasses});
        summary->mModelClasses = modelClasses;
        if (mRequest.mClasses > 0) return freshHead(x, summary);
        x = mNet.fullConnect(x, modelClasses);
        summary->mFirstHeadId = x;
        summary->mClasses = modelClasses;
        mNet.record(x, w);
        x = mNet.bias(x);
        mNet.record(x, b);
        return mNet.softmaxHead(x);
    }

private:
    // FC and BIAS of mClasses outputs without records, two IDs above where the model's classifier would
    // be, so that no record of an imported file ever fits them.
    int freshHead(int from, ResNetImportSummary* summary) {
        mNet.skipIds(2);
        int x = mNet.fullConnect(from, mRequest.mClasses);
        summary->mFirstHeadId = x;
        summary->mClasses = mRequest.mClasses;
        return mNet.softmaxHead(mNet.bias(x));
    }

    const ModelTensors& mModel;
    const ResNetImportRequest& mRequest;
    NetFileWriter& mNet;
};

// Pool sizes that hold one training step: parameters with their momenta and gradients, the step tensors of
// every layer (input, output and both deltas) and the convolutions' column matrices, with room to spare.
// The pools take address space only; pages are used as the network touches them.
double poolUnits(const NetFileWriter& net, int batch) {
    const double floats = 4.0 * static_cast<double>(net.parameterCount()) +
                          6.0 * static_cast<double>(net.activationFloats()) * batch +
                          2.0 * static_cast<double>(net.largestColumnFloats()) * batch;
    const double units = floats * 1.5 / 1.024e9;
    return std::ceil(units * 100.0) / 100.0;  // two decimals, rounded up
}

std::string fileNameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ResNetImportSummary importResNet(const ResNetImportRequest& request) {
    ModelTensors model(request.mModelPath);
    const BlockPlan plan = planOf(model);
    ResNetImportSummary summary;
    summary.mArchitecture = architectureName(plan);

    NetFileWriter net(3, request.mSize);
    ResNetBuilder builder(model, request, &net);
    int x = builder.stem();
    for (size_t s = 0; s < plan.mBlocks.size(); ++s) {
        for (int b = 0; b < plan.mBlocks[s]; ++b) {
            const std::string name = "layer" + std::to_string(s + 1) + "." + std::to_string(b);
            const int stride = s > 0 && b == 0 ? 2 : 1;
            x = plan.mBottleneck ? builder.bottleneck(x, name, stride) : builder.basicBlock(x, name, stride);
        }
    }
    builder.head(x, &summary);

    summary.mLayers = 0;
    for (int id = 1; id <= net.lastId(); ++id) summary.mLayers += net.shape(id).mC > 0 ? 1 : 0;
    summary.mRecords = net.recordCount();
    summary.mParameters = net.parameterCount();
    summary.mPoolUnits = poolUnits(net, request.mBatch);
    char units[32];
    snprintf(units, sizeof(units), "%.2f", summary.mPoolUnits);
    const std::string root = "batchNum=\"" + std::to_string(request.mBatch) + "\" weightFile=\"" +
                             fileNameOf(request.mWeightPath) + "\" maxIterNum=\"" + std::to_string(request.mMaxIter) +
                             "\" saveIterNum=\"" + std::to_string(request.mSaveIter) +
                             "\" minStopError=\"0\" lrBase=\"" + floatText(request.mLrBase) +
                             "\" lrDecay=\"1\" lrStep=\"0\" apiMem=\"" + units + "\" apiParaType=\"CPU\" mainParaMem=\"" +
                             units + "\" mainParaType=\"CPU\" backParaMem=\"" + units + "\" backParaType=\"CPU\"";
    // Both targets are checked before either is written, so a refused one leaves no half import behind.
    for (const std::string& path : {request.mWeightPath, request.mConfPath}) {
        const std::string problem = outputTargetProblem(path);
        if (!problem.empty()) fatalError("vorn-model import: %s\n", problem.c_str());
    }
    std::string problem;
    if (!writeWholeFile(request.mWeightPath, net.weightBytes(), true, &problem))
        fatalError("vorn-model import: can not write the weight file %s: %s\n", request.mWeightPath.c_str(),
                   problem.c_str());
    if (!writeWholeFile(request.mConfPath, net.configText(root), true, &problem))
        fatalError("vorn-model import: can not write the configuration %s: %s\n", request.mConfPath.c_str(),
                   problem.c_str());
    return summary;
}
